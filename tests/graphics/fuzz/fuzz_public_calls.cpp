// Sequences of the public calls of engine/korvex.h on an engine started for each input,
// on the software renderer or over the recording device (with its memory-backed
// textures), with arguments drawn towards the edges: the ends of the int range, -1, 0, 1,
// sizes one past a table, NaN and infinities, deleted and never-made handles, null and
// short buffers with their sizes stated truly. A trap, a sanitizer report, the end of
// the program or a hang fails the run.
//
// The input: a road byte (bit 0: the recording device, bit 1: with the shaders on), then operations, each a byte
// choosing the call and one byte per argument choosing a value (see Reader). A seed
// corpus with every call is written beside the program at start and added to the run.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/graphics/graphics_state.h"
#include "engine/graphics/graphics_system.h"
#include "engine/graphics/host/d3d_host.h"
#include "engine/graphics/texture_upload.h"
#include "engine/korvex.h"
#include "engine/sound/music.h"
#include "engine/sound/sound_system.h"
#include "engine/system/engine_state.h"
#include "engine/system/key_input.h"
#include "engine/system/screen_settings.h"
#include "tests/graphics/device_recorder.h"
#include "tests/graphics/graphic_fixtures.h"

namespace {

// ---- argument values ----

const int kInts[] = {INT_MIN, INT_MIN + 1, -5, -4, -2, -1, 0, 1, 2, 3, 4, 7, 8, 9, 10, 11, 15, 16, 17, 40, 41,
                     100, 224, 225, 255, 256, 257, 480, 640, 1000, 4096, 65535, 65536, INT_MAX - 10, INT_MAX - 1,
                     INT_MAX};
const float kFloats[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), FLT_MAX, -FLT_MAX, FLT_MIN, -0.0f, 0.0f, 0.5f, 1.0f,
                         -1.0f, 10.0f, 100.5f, 320.0f, 639.5f, 2147483648.0f, -2147483904.0f, 1e20f, -1e20f};
const double kDoubles[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), DBL_MAX, -DBL_MAX, 1e300, 1e39, 3.5e38, 0.0,
                           -0.0, 1.0, 0.5, 2.0, -1.0, 3.14159, 1e-300, 1e9};

// Screen modes, size and depth together: every size here is either small or too big for
// any screen, never one that starts and fills half the memory.
struct ModeValue {
  int width, height, bits;
};
const ModeValue kModes[] = {{640, 480, 16}, {320, 240, 32}, {1, 1, 32}, {800, 600, 8},  {40000, 30000, 32},
                            {INT_MAX, INT_MAX, 16}, {INT_MAX, 1, 32}, {1, INT_MAX, 32}, {65536, 65536, 32},
                            {0, 480, 16}, {-1, -1, 32}, {INT_MIN, 480, 16}, {640, 480, 24}, {640, 480, -1}};

// Files the loads are given: real ones written at start, and names that are not files.
struct FileSet {
  std::string png, bmp, wav, mid, empty, truncated, dir, missing;
};
FileSet g_files;

using Bytes8 = std::vector<uint8_t>;

Bytes8 MakeWav(int samples) {
  Bytes8 b;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
  tag("RIFF");
  u32(static_cast<uint32_t>(36 + samples * 2));
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(1), u16(1), u32(8000), u32(16000), u16(2), u16(16);
  tag("data");
  u32(static_cast<uint32_t>(samples * 2));
  for (int i = 0; i < samples; ++i) u16(static_cast<uint16_t>((i % 16) * 1000));
  return b;
}

Bytes8 MakeMidi() {
  const uint8_t smf[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 12,
                         0, 0x90, 60, 100, 10, 0x80, 60, 0, 0, 0xFF, 0x2F, 0};
  return Bytes8(smf, smf + sizeof(smf));
}

// Blobs handed as memory images: each is copied into a block of exactly its size.
std::vector<Bytes8> g_blobs;

void WriteFiles(const std::string& dir) {
  const Bytes png = MakePng(8, 8, [](int x, int y) { return 0x80000000u | uint32_t(x * 30) << 16 | uint32_t(y * 30); }, true);
  const Bytes bmp = MakeBmp(5, 3, [](int x, int) { return 0xFF000000u | uint32_t(x * 50); });
  g_files = FileSet{dir + "/a.png", dir + "/b.bmp", dir + "/c.wav", dir + "/d.mid", dir + "/e.png",
                    dir + "/f.png", dir, dir + "/no such file.png"};
  WriteFileBytes(g_files.png, png);
  WriteFileBytes(g_files.bmp, bmp);
  WriteFileBytes(g_files.wav, MakeWav(80));
  WriteFileBytes(g_files.mid, MakeMidi());
  WriteFileBytes(g_files.empty, Bytes{});
  WriteFileBytes(g_files.truncated, Bytes(png.begin(), png.begin() + static_cast<long>(png.size() / 2)));
  g_blobs = {png, bmp, Bytes(png.begin(), png.begin() + 40), MakeWav(8), MakeMidi(), Bytes{0}, Bytes{}};
}

// ---- the input reader ----

enum Pool { Graphics, Fonts, Sounds, Music, Shaders, Movies, KeyInputs, PoolCount };

struct Handles {
  std::vector<int> live[PoolCount];
  std::vector<int> deleted;
  void Add(Pool p, int h) {
    if (h != -1) live[p].push_back(h);
  }
  void Drop(Pool p, int h) {
    auto& v = live[p];
    for (size_t i = 0; i < v.size(); ++i)
      if (v[i] == h) {
        deleted.push_back(h);
        v.erase(v.begin() + static_cast<long>(i));
        return;
      }
  }
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size, Handles* handles) : p_(data), n_(size), h_(handles) {}
  bool Empty() const { return n_ == 0; }
  uint8_t Byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  // A value of the edge table, or a small one near zero; 0xFF takes four raw bytes.
  int Int() {
    const uint8_t b = Byte();
    constexpr size_t edges = sizeof(kInts) / sizeof(kInts[0]);
    if (b < edges) return kInts[b];
    if (b == 0xFF) return static_cast<int>(uint32_t{Byte()} | uint32_t{Byte()} << 8 | uint32_t{Byte()} << 16 | uint32_t{Byte()} << 24);
    return static_cast<int>(b) - 128;
  }
  float Float() {
    const uint8_t b = Byte();
    constexpr size_t n = sizeof(kFloats) / sizeof(kFloats[0]);
    return b < n ? kFloats[b] : static_cast<float>(static_cast<int>(b) - 128) * 4.25f;
  }
  double Double() {
    const uint8_t b = Byte();
    constexpr size_t n = sizeof(kDoubles) / sizeof(kDoubles[0]);
    return b < n ? kDoubles[b] : static_cast<double>(static_cast<int>(b) - 128) / 16.0;
  }
  uint32_t Color() {
    const uint8_t b = Byte();
    const uint32_t colors[] = {0, 0xFFFFFFFFu, 0xFFFFFF, 0xFF0000, 0x80008000u, 0x12345678u};
    return colors[b % 6];
  }
  // A live handle of the pool, a deleted one, one never made, another pool's, or an edge value.
  int Handle(Pool pool) {
    const uint8_t b = Byte();
    const std::vector<int>& live = h_->live[pool];
    switch (b % 8) {
      case 0: case 1: case 2: case 3:
        if (!live.empty()) return live[(b / 8) % live.size()];
        return -1;
      case 4:
        if (!h_->deleted.empty()) return h_->deleted[(b / 8) % h_->deleted.size()];
        return 0;
      case 5: return live.empty() ? 0x03FFFFFF : live.back() + 1 + (b / 8) * 4096;
      case 6: {
        const std::vector<int>& other = h_->live[(pool + 1 + b / 8) % PoolCount];
        return other.empty() ? -1 : other[0];
      }
      default: return Int();
    }
  }
  const char* FileName() {
    const char* names[] = {nullptr, "", g_files.png.c_str(), g_files.bmp.c_str(), g_files.wav.c_str(), g_files.mid.c_str(),
                           g_files.empty.c_str(), g_files.truncated.c_str(), g_files.dir.c_str(), g_files.missing.c_str()};
    return names[Byte() % 10];
  }
  const char* Text() {
    static const std::string longText(400, 'W');
    const char* texts[] = {nullptr, "", "A", "Korvex 0123", "\x82\xa0\x82\xa2", "\x82", "\t\n\r", longText.c_str()};
    return texts[Byte() % 8];
  }
  // A block of exactly `size` bytes holding a blob, or null; the stated size comes back.
  const void* Blob(std::vector<uint8_t>* keep, int* size) {
    const uint8_t b = Byte();
    if (b % 9 == 8) {
      *size = Int();
      return nullptr;
    }
    *keep = g_blobs[b % g_blobs.size()];
    *size = static_cast<int>(keep->size());
    return keep->empty() ? nullptr : keep->data();
  }
  Handles& handles() { return *h_; }

 private:
  const uint8_t* p_;
  size_t n_;
  Handles* h_;
};

// An int buffer of `count` entries when that is a size one can make, else null.
std::vector<int> IntBuffer(int count) { return std::vector<int>(count > 0 && count <= 4096 ? static_cast<size_t>(count) : 0, -1); }
int* DataOrNull(std::vector<int>& v) { return v.empty() ? nullptr : v.data(); }

int RestoreNothing() { return 0; }

// ---- the calls ----

struct Call {
  const char* name;
  std::function<void(Reader&)> run;
};

void DrawGraphics(Reader& r, int which) {
  const int g = r.Handle(Graphics);
  switch (which) {
    case 0: DrawGraphicAt(r.Int(), r.Int(), g, r.Int()); break;
    case 1: DrawGraphicStretched(r.Int(), r.Int(), r.Int(), r.Int(), g, r.Int()); break;
    case 2: DrawGraphicStretchedFloat(r.Float(), r.Float(), r.Float(), r.Float(), g, r.Int()); break;
    case 3: DrawGraphicRotatedFloat(r.Float(), r.Float(), r.Double(), r.Double(), g, r.Int(), r.Int()); break;
    case 4: DrawGraphicRotated(r.Int(), r.Int(), r.Double(), r.Double(), g, r.Int(), r.Int()); break;
    case 5: DrawGraphicMirrored(r.Int(), r.Int(), g, r.Int()); break;
    case 6: DrawGraphicQuad(r.Float(), r.Float(), r.Float(), r.Float(), r.Float(), r.Float(), r.Float(), r.Float(), g, r.Int()); break;
    case 7: DrawGraphicRegion(r.Int(), r.Int(), r.Int(), r.Int(), r.Int(), r.Int(), g, r.Int(), r.Int()); break;
    default: DrawGraphicPartStretched(r.Float(), r.Float(), r.Float(), r.Float(), r.Int(), r.Int(), r.Int(), r.Int(), g, r.Int()); break;
  }
}

// A deletion of one handle of the pool (which the handles then count as deleted), and
// of every handle of it.
std::function<void(Reader&)> DeleteOne(Pool pool, int (*remove)(int)) {
  return [pool, remove](Reader& r) {
    const int h = r.Handle(pool);
    remove(h);
    r.handles().Drop(pool, h);
  };
}
std::function<void(Reader&)> DeleteAll(Pool pool, int (*removeAll)()) {
  return [pool, removeAll](Reader& r) {
    removeAll();
    for (int h : r.handles().live[pool]) r.handles().deleted.push_back(h);
    r.handles().live[pool].clear();
  };
}

std::vector<Call> MakeCalls() {
  std::vector<Call> c;
  auto add = [&](const char* name, std::function<void(Reader&)> run) { c.push_back(Call{name, std::move(run)}); };
  // System
  add("SetLogOutputEnabled", [](Reader& r) { SetLogOutputEnabled(r.Int()); });
  add("WriteLogFormat", [](Reader& r) {
    const int n = r.Int();
    WriteLogFormat("%d %s %%\n", n, r.Text() ? "text" : "null");
  });
  add("GetMillisecondCount", [](Reader&) { GetMillisecondCount(); });
  add("GetRandomUpTo", [](Reader& r) { GetRandomUpTo(r.Int()); });
  add("SetScreenMode", [](Reader& r) {
    const ModeValue& m = kModes[r.Byte() % (sizeof(kModes) / sizeof(kModes[0]))];
    SetScreenMode(m.width, m.height, m.bits, r.Int());
  });
  add("GetScreenSize", [](Reader& r) {
    int w = 0, h = 0;
    const uint8_t b = r.Byte();
    GetScreenSize(b & 1 ? &w : nullptr, b & 2 ? &h : nullptr);
  });
  add("SetUseHardwareRendering", [](Reader& r) { SetUseHardwareRendering(r.Int()); });
  add("MakeKeyInput", [](Reader& r) { r.handles().Add(KeyInputs, MakeKeyInput(r.Int(), r.Int(), r.Int(), r.Int(), r.Int())); });
  add("SetActiveKeyInput", [](Reader& r) { SetActiveKeyInput(r.Handle(KeyInputs)); });
  add("CheckKeyInputEnded", [](Reader& r) { CheckKeyInputEnded(r.Handle(KeyInputs)); });
  add("GetKeyInputText", [](Reader& r) {
    const int h = r.Handle(KeyInputs), size = r.Int();
    std::vector<char> buffer(size > 0 && size <= 4096 ? static_cast<size_t>(size) : 0);
    GetKeyInputText(h, buffer.empty() ? nullptr : buffer.data(), buffer.empty() ? size : static_cast<int>(buffer.size()));
  });
  add("FetchClipboardString", [](Reader& r) {
    const int size = r.Int();
    std::vector<char> buffer(size > 0 && size <= 4096 ? static_cast<size_t>(size) : 0);
    FetchClipboardString(buffer.empty() ? nullptr : buffer.data(), buffer.empty() ? size : static_cast<int>(buffer.size()));
  });
  add("StoreClipboardString", [](Reader& r) { StoreClipboardString(r.Text()); });
  add("SetAsyncLoadSwitch", [](Reader& r) { SetAsyncLoadSwitch(r.Int()); });
  add("GetAsyncLoadSwitch", [](Reader&) { GetAsyncLoadSwitch(); });
  add("GetAsyncLoadJobCount", [](Reader&) { GetAsyncLoadJobCount(); });
  // Graphics: targets and settings
  add("SelectDrawTarget", [](Reader& r) { SelectDrawTarget(r.Handle(Graphics)); });
  add("ClearDrawTarget", [](Reader& r) {
    const RECT rect{r.Int(), r.Int(), r.Int(), r.Int()};
    ClearDrawTarget(r.Byte() & 1 ? &rect : nullptr);
  });
  add("PresentScreen", [](Reader&) { PresentScreen(); });
  add("SetBlendingMode", [](Reader& r) { SetBlendingMode(r.Int(), r.Int()); });
  add("SetDrawTint", [](Reader& r) { SetDrawTint(r.Int(), r.Int(), r.Int()); });
  add("SetAlphaTestMode", [](Reader& r) { SetAlphaTestMode(r.Int(), r.Int()); });
  add("SetDrawFilterMode", [](Reader& r) { SetDrawFilterMode(r.Int()); });
  add("SetDrawClipArea", [](Reader& r) { SetDrawClipArea(r.Int(), r.Int(), r.Int(), r.Int()); });
  add("MakeScreenColor", [](Reader& r) { MakeScreenColor(r.Int(), r.Int(), r.Int()); });
  add("SplitScreenColor", [](Reader& r) {
    int red, green, blue;
    const uint32_t color = r.Color();
    const uint8_t b = r.Byte();
    SplitScreenColor(color, b & 1 ? &red : nullptr, b & 2 ? &green : nullptr, b & 4 ? &blue : nullptr);
  });
  add("SetColorKey", [](Reader& r) { SetColorKey(r.Int(), r.Int(), r.Int()); });
  add("SetFlipVBlankWait", [](Reader& r) { SetFlipVBlankWait(r.Int()); });
  add("SetGraphicsAdapterIndex", [](Reader& r) { SetGraphicsAdapterIndex(r.Int()); });
  // Graphics: handles
  add("LoadDivGraphicFromFile", [](Reader& r) {
    const char* name = r.FileName();
    const int count = r.Int(), across = r.Int(), down = r.Int(), w = r.Int(), h = r.Int();
    std::vector<int> out = IntBuffer(count);
    LoadDivGraphicFromFile(name, count, across, down, w, h, DataOrNull(out), r.Int());
    for (int g : out) r.handles().Add(Graphics, g);
  });
  add("LoadDivGraphicFromMemory", [](Reader& r) {
    std::vector<uint8_t> image, alpha;
    int size = 0, alphaSize = 0;
    const void* p = r.Blob(&image, &size);
    const int count = r.Int(), across = r.Int(), down = r.Int(), w = r.Int(), h = r.Int();
    const int reverse = r.Int();
    const void* a = r.Byte() & 1 ? r.Blob(&alpha, &alphaSize) : nullptr;
    std::vector<int> out = IntBuffer(count);
    LoadDivGraphicFromMemory(p, size, count, across, down, w, h, DataOrNull(out), 0, reverse, a, alphaSize);
    for (int g : out) r.handles().Add(Graphics, g);
  });
  add("GetGraphicSize", [](Reader& r) {
    int w, h;
    const int g = r.Handle(Graphics);
    const uint8_t b = r.Byte();
    GetGraphicSize(g, b & 1 ? &w : nullptr, b & 2 ? &h : nullptr);
  });
  add("DeleteGraphicHandle", DeleteOne(Graphics, DeleteGraphicHandle));
  add("DeleteAllGraphics", DeleteAll(Graphics, DeleteAllGraphics));
  add("ReloadGraphicsFromSources", [](Reader&) { ReloadGraphicsFromSources(); });
  add("RegisterRestoreFunction", [](Reader& r) { RegisterRestoreFunction(r.Byte() & 1 ? RestoreNothing : nullptr); });
  // Graphics: drawing
  const char* draws[] = {"DrawGraphicAt", "DrawGraphicStretched", "DrawGraphicStretchedFloat", "DrawGraphicRotatedFloat",
                         "DrawGraphicRotated", "DrawGraphicMirrored", "DrawGraphicQuad", "DrawGraphicRegion",
                         "DrawGraphicPartStretched"};
  for (int i = 0; i < 9; ++i) add(draws[i], [i](Reader& r) { DrawGraphics(r, i); });
  add("DrawBoxFilled", [](Reader& r) { DrawBoxFilled(r.Int(), r.Int(), r.Int(), r.Int(), r.Color()); });
  add("DrawBoxOutline", [](Reader& r) { DrawBoxOutline(r.Int(), r.Int(), r.Int(), r.Int(), r.Color()); });
  add("DrawRectangle", [](Reader& r) { DrawRectangle(r.Int(), r.Int(), r.Int(), r.Int(), r.Color(), r.Int()); });
  add("DrawCircleAt", [](Reader& r) { DrawCircleAt(r.Int(), r.Int(), r.Int(), r.Color(), r.Int()); });
  add("DrawLineSegment", [](Reader& r) { DrawLineSegment(r.Int(), r.Int(), r.Int(), r.Int(), r.Color(), r.Int()); });
  add("DrawThickLine", [](Reader& r) { DrawThickLine(r.Int(), r.Int(), r.Int(), r.Int(), r.Color(), r.Int()); });
  add("DrawVertexTriangles", [](Reader& r) {
    const int count = r.Int();
    std::vector<UserVertex2D> v(count > 0 && count <= 4096 ? static_cast<size_t>(count) : 0);
    for (size_t i = 0; i < v.size(); ++i) {
      const float x = r.Float(), y = r.Float();
      v[i] = UserVertex2D{x, y, r.Float(), r.Float(), 255, 128, 0, static_cast<uint8_t>(i * 40)};
    }
    DrawVertexTriangles(v.empty() ? nullptr : v.data(), count, r.Int(), r.Handle(Graphics), r.Int(), r.Int());
  });
  // Fonts and text
  add("CreateFontToHandle", [](Reader& r) {
    const char* face = r.Text();
    const int size = r.Int(), thick = r.Int(), type = r.Int(), charset = r.Int(), edge = r.Int(), italic = r.Int();
    r.handles().Add(Fonts, CreateFontToHandle(face, size, thick, type, charset, edge, italic, r.Int(), r.Int()));
  });
  add("DeleteFontHandle", DeleteOne(Fonts, DeleteFontHandle));
  add("GetFontHandleSize", [](Reader& r) { GetFontHandleSize(r.Handle(Fonts)); });
  add("SetFontHandleSpacing", [](Reader& r) { SetFontHandleSpacing(r.Int(), r.Handle(Fonts)); });
  add("DrawTextWithFontHandle", [](Reader& r) {
    const int x = r.Int(), y = r.Int();
    const char* text = r.Text();
    const uint32_t color = r.Color();
    DrawTextWithFontHandle(x, y, text, color, r.Handle(Fonts), r.Color(), r.Int());
  });
  add("SetDefaultFontSize", [](Reader& r) { SetDefaultFontSize(r.Int()); });
  add("SetDefaultFontType", [](Reader& r) { SetDefaultFontType(r.Int()); });
  add("SetDefaultFontSizeThickness", [](Reader& r) { SetDefaultFontSizeThickness(r.Text(), r.Int(), r.Int()); });
  add("GetDefaultFontSize", [](Reader&) { GetDefaultFontSize(); });
  add("MeasureTextWithDefaultFont", [](Reader& r) { MeasureTextWithDefaultFont(r.Text(), r.Int(), r.Int()); });
  add("DrawTextWithDefaultFont", [](Reader& r) { DrawTextWithDefaultFont(r.Int(), r.Int(), r.Text(), r.Color(), r.Color()); });
  add("DrawFormatTextWithDefaultFont", [](Reader& r) {
    const int x = r.Int(), y = r.Int();
    const uint32_t color = r.Color();
    const int n = r.Int();
    const char* text = r.Text();
    DrawFormatTextWithDefaultFont(x, y, color, "%d:%s", n, text ? text : "(null)");
  });
  // Filters and shaders
  add("RunImageFilter", [](Reader& r) {
    const int blend = r.Int(), source = r.Handle(Graphics), blendGraphic = r.Handle(Graphics), dest = r.Handle(Graphics);
    const int ratio = r.Int(), type = r.Int(), x1 = r.Int(), y1 = r.Int(), x2 = r.Int(), y2 = r.Int();
    const int bx = r.Int(), by = r.Int(), dx = r.Int(), dy = r.Int();
    const int p[6] = {r.Int(), r.Int(), r.Int(), r.Int(), r.Int(), r.Int()};
    RunImageFilter(blend, source, blendGraphic, dest, ratio, type, x1, y1, x2, y2, bx, by, dx, dy, p[0], p[1], p[2], p[3],
                   p[4], p[5]);
  });
  add("ApplyImageFilter", [](Reader& r) {
    const int g = r.Handle(Graphics), type = r.Int();
    const int p[6] = {r.Int(), r.Int(), r.Int(), r.Int(), r.Int(), r.Int()};
    ApplyImageFilter(g, type, p[0], p[1], p[2], p[3], p[4], p[5]);
  });
  add("CreateShaderHandle", [](Reader& r) {
    const int vertex = r.Int();
    std::vector<uint8_t> code;
    int size = 0;
    const void* p = r.Blob(&code, &size);
    r.handles().Add(Shaders, CreateShaderHandle(vertex, p, size));
  });
  add("DeleteShaderHandle", DeleteOne(Shaders, DeleteShaderHandle));
  add("SetUserPixelShader", [](Reader& r) { SetUserPixelShader(r.Handle(Shaders)); });
  add("SetUserShaderTexture", [](Reader& r) { SetUserShaderTexture(r.Int(), r.Handle(Graphics)); });
  for (int vertex = 0; vertex < 2; ++vertex)
    add(vertex ? "SetUserVertexShaderConstants" : "SetUserPixelShaderConstants", [vertex](Reader& r) {
      const int start = r.Int(), count = r.Int();
      // The data holds `count` registers when that is a size one can make, else four.
      std::vector<float> data(count > 0 && count <= 4096 ? static_cast<size_t>(count) * 4 : 16, 1.0f);
      const float* p = r.Byte() % 5 == 4 ? nullptr : data.data();
      if (vertex)
        SetUserVertexShaderConstants(start, p, count);
      else
        SetUserPixelShaderConstants(start, p, count);
    });
  // Sound and music
  add("ChooseMidiBackend", [](Reader& r) { ChooseMidiBackend(r.Int()); });
  add("LoadSoundFile", [](Reader& r) {
    const char* name = r.FileName();
    const int buffers = r.Int();
    r.handles().Add(Sounds, LoadSoundFile(name, buffers, r.Byte() & 1 ? r.Handle(Sounds) : -1));
  });
  add("PlaySoundHandle", [](Reader& r) { PlaySoundHandle(r.Handle(Sounds), r.Int(), r.Int()); });
  add("StopSoundHandle", [](Reader& r) { StopSoundHandle(r.Handle(Sounds)); });
  add("SetSoundHandleVolume", [](Reader& r) { SetSoundHandleVolume(r.Int(), r.Handle(Sounds)); });
  add("CheckSoundHandlePlaying", [](Reader& r) { CheckSoundHandlePlaying(r.Handle(Sounds)); });
  add("GetSoundTotalSamples", [](Reader& r) { GetSoundTotalSamples(r.Handle(Sounds)); });
  add("GetSoundTotalTime", [](Reader& r) { GetSoundTotalTime(r.Handle(Sounds)); });
  add("GetSoundHandlePlayTime", [](Reader& r) { GetSoundHandlePlayTime(r.Handle(Sounds)); });
  add("DeleteSoundHandle", DeleteOne(Sounds, DeleteSoundHandle));
  add("DeleteAllSoundHandles", DeleteAll(Sounds, DeleteAllSoundHandles));
  add("SetSoundCreationType", [](Reader& r) { SetSoundCreationType(r.Int()); });
  add("GetSoundCreationType", [](Reader&) { GetSoundCreationType(); });
  add("SetSoundDecoderDisableBits", [](Reader& r) { SetSoundDecoderDisableBits(r.Int()); });
  add("GetSoundDecoderDisableBits", [](Reader&) { GetSoundDecoderDisableBits(); });
  add("LoadMusicMem", [](Reader& r) { r.handles().Add(Music, LoadMusicMem(r.FileName())); });
  add("CreateMusicFromMemory", [](Reader& r) {
    std::vector<uint8_t> data;
    int size = 0;
    const void* p = r.Blob(&data, &size);
    r.handles().Add(Music, CreateMusicFromMemory(p, size));
  });
  add("PlayMusicHandle", [](Reader& r) { PlayMusicHandle(r.Handle(Music), r.Int()); });
  add("StopMusicHandle", [](Reader& r) { StopMusicHandle(r.Handle(Music)); });
  add("CheckMusicHandlePlaying", [](Reader& r) { CheckMusicHandlePlaying(r.Handle(Music)); });
  add("SetMusicPlayVolume", [](Reader& r) { SetMusicPlayVolume(r.Int()); });
  add("DeleteMusicHandle", DeleteOne(Music, DeleteMusicHandle));
  add("DeleteAllMusicHandles", DeleteAll(Music, DeleteAllMusicHandles));
  // Movies
  add("OpenMovie", [](Reader& r) {
    const int setting[4] = {r.Int(), r.Int(), r.Int(), r.Int()};
    const char* name = r.FileName();
    int w = 0, h = 0;
    const uint8_t b = r.Byte();
    r.handles().Add(Movies, OpenMovie(b & 1 ? setting : nullptr, name, b & 2 ? &w : nullptr, b & 4 ? &h : nullptr, r.Int()));
  });
  add("GetGraphicMovie", [](Reader& r) { GetGraphicMovie(r.Handle(Graphics)); });
  add("PlayMovie", [](Reader& r) { PlayMovie(r.Handle(Movies), r.Int()); });
  add("PauseMovie", [](Reader& r) { PauseMovie(r.Handle(Movies), r.Int()); });
  add("CloseMovie", DeleteOne(Movies, CloseMovie));
  return c;
}

const std::vector<Call>& Calls() {
  static const std::vector<Call> calls = MakeCalls();
  return calls;
}

// ---- the engine, started for each input ----

DeviceRecorder* g_recorder = nullptr;
FakeDevice* g_textures = nullptr;
int g_backBuffer = 0;

bool g_shadersOn = false;

// The recording device with memory-backed textures, the shaders on or off.
int StartRecordedDevice() {
  GraphicsSystemState& g = GraphicsSystem();
  g.direct3DInUse = 1;
  D3DLayerFlags& d = D3DLayer();
  d.maxTextureWidth = d.maxTextureHeight = d.textureSizeLimit = 2048;
  d.pow2OnlyCap = 1;
  d.reverseSubtractCap = 1;
  d.shadersOn = g_shadersOn ? 1 : 0;
  FillTestFormatTable();
  ScreenSurfaces().backBuffer = &g_backBuffer;
  g_recorder->Install();
  g_textures->Install(true, false);
  return 0;
}

// Music over a platform that accepts every command and whose pieces end at once.
MusicPlatform QuietMusicPlatform() {
  static int segment = 0;
  static uint32_t clock = 0;
  MusicPlatform p{};
  p.mciOpen = [](const char*, uint32_t* device) { return *device = 1, 0; };
  p.mciStatusPort = [](uint32_t, uint32_t* port) { return *port = kMidiMapperPort, 0; };
  p.mciPlay = [](uint32_t, int) { return 0; };
  p.mciClose = [](uint32_t) { return 0; };
  p.writeTempFile = [](char* name, const void*, int) { return std::strcpy(name, "music.mid"), 0; };
  p.deleteFile = [](const char*) {};
  p.createSegment = [](const void*, int, void** s) { return *s = &segment, 0; };
  p.playSegment = [](void*, int) { return 0; };
  p.stopSegment = [](void*) { return 0; };
  p.isSegmentPlaying = [](void*) { return 0; };
  p.releaseSegment = [](void*) {};
  p.setMasterVolume = [](int32_t) { return 0; };
  p.milliseconds = []() { return clock += 100; };
  return p;
}

int StartSoftware() {
  GraphicsSystem().direct3DInUse = 0;
  return 0;
}

bool StartEngine(bool device) {
  EngineSystemState& e = SystemState();
  e.initialised = 1, e.active = 1, e.windowed = 1, e.quit = 0;
  ScreenSettingsState() = ScreenSettings{640, 480, 32, 0, 0, 0};
  SetHostDeviceStart(device ? StartRecordedDevice : StartSoftware);
  if (StartGraphicsSystem() != 0) return false;
  InitSoundSystem();
  return true;
}

void StopEngine() {
  SetAsyncLoadSwitch(0);
  DeleteAllSoundHandles();
  DeleteAllMusicHandles();
  TerminateSoundSystem();
  ReleaseAllKeyInputRecords();
  StopGraphicsSystem();
  G_D3D_InstallTextureCalls(nullptr);
  SetHostDeviceStart(nullptr);
  std::memset(&D3DLayer(), 0, sizeof(D3DLayerFlags));
  ScreenSettingsState() = ScreenSettings{};
  SystemState().initialised = 0;
  g_recorder->calls.clear();
}

constexpr int kMaxCallsPerInput = 48;

// ---- the seed corpus ----

// Byte values of Reader::Int that give the listed ints.
uint8_t IntByte(int v) {
  for (size_t i = 0; i < sizeof(kInts) / sizeof(kInts[0]); ++i)
    if (kInts[i] == v) return static_cast<uint8_t>(i);
  return static_cast<uint8_t>(v + 128);
}

size_t CallIndex(const char* name) {
  for (size_t i = 0; i < Calls().size(); ++i)
    if (std::strcmp(Calls()[i].name, name) == 0) return i;
  std::abort();
}

// One call's bytes: its index, then its argument bytes.
Bytes8 CallBytes(const char* name, std::initializer_list<uint8_t> args) {
  Bytes8 b{static_cast<uint8_t>(CallIndex(name))};
  b.insert(b.end(), args.begin(), args.end());
  return b;
}

// Byte values of the other readers: the handle of the pool's n-th live handle; Text's
// "A"; Color's white; Float's value of the table, or a multiple of 4.25.
uint8_t LiveHandle(int n) { return static_cast<uint8_t>(8 * n); }
constexpr uint8_t kTextA = 2, kWhite = 1;
uint8_t FloatByte(float v) {
  for (size_t i = 0; i < sizeof(kFloats) / sizeof(kFloats[0]); ++i)
    if (std::memcmp(&kFloats[i], &v, sizeof v) == 0) return static_cast<uint8_t>(i);
  return static_cast<uint8_t>(static_cast<int>(v / 4.25f) + 128);
}
// The index of a screen mode of the table.
uint8_t ModeByte(int width, int height, int bits) {
  for (size_t i = 0; i < sizeof(kModes) / sizeof(kModes[0]); ++i)
    if (kModes[i].width == width && kModes[i].height == height && kModes[i].bits == bits) return static_cast<uint8_t>(i);
  std::abort();
}

// A preamble that makes one of each handle: an 8 x 8 graphic from memory, 2 x 2 cells of
// 4 x 4 from the file, an anti-aliased font, a sound, music, a key input and a shader.
Bytes8 Preamble() {
  Bytes8 p;
  auto op = [&](const char* name, std::initializer_list<uint8_t> args) {
    const Bytes8 b = CallBytes(name, args);
    p.insert(p.end(), b.begin(), b.end());
  };
  op("LoadDivGraphicFromMemory", {0, IntByte(1), IntByte(1), IntByte(1), IntByte(8), IntByte(8), IntByte(0), 0});
  op("LoadDivGraphicFromFile", {2, IntByte(4), IntByte(2), IntByte(2), IntByte(4), IntByte(4), IntByte(0)});
  op("CreateFontToHandle", {3, IntByte(16), IntByte(-1), IntByte(2), IntByte(-1), IntByte(1), IntByte(0), IntByte(-1), IntByte(-1)});
  op("LoadSoundFile", {4, IntByte(2), 0});
  op("LoadMusicMem", {5});
  op("MakeKeyInput", {IntByte(10), IntByte(1), IntByte(0), IntByte(0), IntByte(0)});
  op("CreateShaderHandle", {IntByte(0), 0});
  return p;
}

// States a seed sets before its call: a screen mode of the table (before the handles
// are made: a mode change starts the graphics anew), then a draw target or a blend mode.
enum SeedTarget { KeepTarget, BackScreenTarget, GraphicTarget };
struct SeedState {
  int screenMode;  // index into kModes, or -1
  SeedTarget drawTarget;
  bool blendMode;
};

Bytes8 Seed(uint8_t road, const SeedState& state, const Bytes8& calls) {
  Bytes8 s{road};
  auto append = [&](const Bytes8& b) { s.insert(s.end(), b.begin(), b.end()); };
  if (state.screenMode >= 0) append(CallBytes("SetScreenMode", {static_cast<uint8_t>(state.screenMode), IntByte(0)}));
  append(Preamble());
  // A handle byte of 7 reads an int next: the back screen.
  if (state.drawTarget == BackScreenTarget) append(CallBytes("SelectDrawTarget", {7, IntByte(BackScreen)}));
  if (state.drawTarget == GraphicTarget) append(CallBytes("SelectDrawTarget", {LiveHandle(0)}));
  if (state.blendMode) append(CallBytes("SetBlendingMode", {IntByte(2), IntByte(100)}));
  append(calls);
  return s;
}

// Every call with each argument byte alike (the edges and a few others), then every call
// with distinct values per argument after a state, then shapes and positions at the
// edges of the calls that take them.
std::vector<Bytes8> SeedInputs() {
  std::vector<Bytes8> seeds;
  // Argument bytes alike: INT_MAX on each road, then one of small positives, INT_MIN,
  // zero (NaN for floats) and 257 (one past a table of 256), on the roads in turn.
  constexpr uint8_t kHigh = 0x23;
  const uint8_t others[] = {0x88, 0x00, 0x06, 0x1A};
  auto alike = [&](uint8_t road, size_t call, uint8_t fill) {
    Bytes8 b{static_cast<uint8_t>(call)};
    b.insert(b.end(), 24, fill);
    seeds.push_back(Seed(road, SeedState{-1, KeepTarget, false}, b));
  };
  for (size_t call = 0; call < Calls().size(); ++call) {
    for (uint8_t road : {0, 1, 3}) alike(road, call, kHigh);
    alike(call & 1 ? 3 : 0, call, others[(call / 2) % 4]);
  }

  // Argument bytes that differ: the edges paired (both ends of a shape at opposite
  // corners, or crossed), distinct small values, and two edges among small values. Each
  // call meets one pattern, on a road and after a state, the three turning with the call.
  const uint8_t kMin = IntByte(INT_MIN), kMax = IntByte(INT_MAX);
  const std::vector<std::vector<uint8_t>> patterns = {
      {kMin, kMin, kMax, kMax},
      {kMax, kMin, kMin, kMax, IntByte(INT_MIN + 1), IntByte(INT_MAX - 1)},
      {IntByte(3), IntByte(40), IntByte(17), IntByte(9), IntByte(100), IntByte(2), IntByte(1), IntByte(7)},
      {IntByte(INT_MAX - 10), IntByte(4), kMin, IntByte(9), IntByte(16), IntByte(1), IntByte(-5), IntByte(0)},
  };
  const SeedState states[] = {{-1, GraphicTarget, false}, {-1, BackScreenTarget, true},
                              {ModeByte(320, 240, 32), BackScreenTarget, true}, {ModeByte(INT_MAX, 1, 32), KeepTarget, false}};
  const uint8_t roads[] = {0, 1, 3};
  for (size_t call = 0; call < Calls().size(); ++call) {
    const std::vector<uint8_t>& pattern = patterns[call % patterns.size()];
    Bytes8 b{static_cast<uint8_t>(call)};
    for (int i = 0; i < 24; ++i) b.push_back(pattern[i % pattern.size()]);
    seeds.push_back(Seed(roads[call % 3], states[(call / 4) % 4], b));
  }

  // Shapes and positions at the edges: on the software road after the back screen was
  // selected and a blend mode set, and on the device road after a graphic was selected
  // and a blend mode set, or after nothing.
  const SeedState plain{-1, KeepTarget, false}, blended{-1, BackScreenTarget, true}, target{-1, GraphicTarget, true};
  const uint8_t c = kWhite;
  const std::vector<Bytes8> shapes = {
      CallBytes("DrawLineSegment", {kMin, kMin, kMax, kMax, c, IntByte(3)}),
      CallBytes("DrawLineSegment", {IntByte(-5), IntByte(3), IntByte(40), IntByte(17), c, IntByte(1)}),
      CallBytes("DrawThickLine", {IntByte(3), kMax, IntByte(100), kMin, c, IntByte(7)}),
      CallBytes("DrawBoxFilled", {kMin, IntByte(3), kMax, IntByte(17), c}),
      CallBytes("DrawBoxOutline", {IntByte(-5), kMin, IntByte(40), kMax, c}),
      CallBytes("DrawRectangle", {kMax, kMax, kMin, kMin, c, IntByte(1)}),
      CallBytes("DrawCircleAt", {kMin, kMax, kMax, c, IntByte(1)}),
      CallBytes("DrawCircleAt", {IntByte(5), IntByte(4), IntByte(3), c, IntByte(0)}),
      CallBytes("SetDrawClipArea", {kMin, kMin, kMax, kMax}),
      CallBytes("ClearDrawTarget", {IntByte(-5), kMin, IntByte(40), kMax, 1}),
      CallBytes("DrawGraphicStretched", {kMax, IntByte(3), kMin, IntByte(17), LiveHandle(0), IntByte(1)}),
      CallBytes("DrawGraphicRegion", {IntByte(3), IntByte(4), kMin, kMax, kMax, IntByte(2), LiveHandle(1), IntByte(1), IntByte(1)}),
      CallBytes("DrawGraphicQuad", {FloatByte(-1e20f), FloatByte(10.0f), FloatByte(1e20f), FloatByte(0.5f), FloatByte(639.5f),
                                    FloatByte(2147483648.0f), FloatByte(-2147483904.0f), FloatByte(100.5f), LiveHandle(0), IntByte(1)}),
      CallBytes("DrawVertexTriangles", {IntByte(3), FloatByte(10.0f), FloatByte(0.5f), FloatByte(0.0f), FloatByte(0.0f),
                                        FloatByte(320.0f), FloatByte(100.5f), FloatByte(1.0f), FloatByte(0.0f),
                                        FloatByte(-1e20f), FloatByte(1e20f), FloatByte(0.0f), FloatByte(1.0f), IntByte(4),
                                        LiveHandle(0), IntByte(1), IntByte(0)}),
      // Text at the right end of the int range: the memory-mode text of the software
      // road blends it through a scratch image under a blend mode or anti-aliasing.
      CallBytes("DrawTextWithFontHandle", {IntByte(INT_MAX - 1), IntByte(3), kTextA, c, LiveHandle(0), c, IntByte(0)}),
      CallBytes("DrawTextWithFontHandle", {IntByte(-5), kMax, kTextA, c, LiveHandle(0), c, IntByte(1)}),
      // A filtered rectangle from INT_MIN to INT_MAX, and a destination at INT_MIN.
      CallBytes("RunImageFilter", {IntByte(0), LiveHandle(0), LiveHandle(0), LiveHandle(1), IntByte(255), IntByte(1), kMin,
                                   IntByte(0), kMax, IntByte(4), IntByte(0), IntByte(0), IntByte(2), IntByte(1), IntByte(1),
                                   IntByte(2), IntByte(3), IntByte(4), IntByte(5), IntByte(6)}),
      CallBytes("RunImageFilter", {IntByte(1), LiveHandle(1), LiveHandle(0), LiveHandle(2), IntByte(100), IntByte(0),
                                   IntByte(-5), IntByte(1), IntByte(3), IntByte(4), kMax, IntByte(0), kMin, kMax,
                                   IntByte(1), IntByte(2), IntByte(3), IntByte(4), IntByte(5), IntByte(6)}),
  };
  for (size_t i = 0; i < shapes.size(); ++i) {
    seeds.push_back(Seed(0, blended, shapes[i]));
    seeds.push_back(Seed(1, i % 2 ? target : plain, shapes[i]));
  }
  // Circles on the device road after screen modes far larger than any screen, one of
  // them as wide as the int range: the draw area's right edge is INT_MAX.
  for (const ModeValue& m : {ModeValue{INT_MAX, 1, 32}, ModeValue{40000, 30000, 32}, ModeValue{65536, 65536, 32}}) {
    const SeedState huge{ModeByte(m.width, m.height, m.bits), KeepTarget, false};
    for (const Bytes8& shape : {shapes[6], shapes[7]}) seeds.push_back(Seed(1, huge, shape));
  }
  return seeds;
}

// Writes the seeds beside the program and adds them to the run (-seed_inputs).
void AddSeedCorpus(int* argc, char*** argv) {
  const std::string dir = std::string((*argv)[0]) + ".seeds";
  std::string list = dir + "/list";
  std::string names;
  const std::vector<Bytes8> seeds = SeedInputs();
  if (std::system(("mkdir -p '" + dir + "'").c_str()) != 0) return;
  for (size_t i = 0; i < seeds.size(); ++i) {
    const std::string name = dir + "/seed" + std::to_string(i);
    if (!WriteFileBytes(name, seeds[i])) return;
    names += (names.empty() ? "" : ",") + name;
  }
  if (!WriteFileBytes(list, Bytes(names.begin(), names.end()))) return;
  static std::vector<char*> args;
  static std::string flag;
  flag = "-seed_inputs=@" + list;
  args.assign(*argv, *argv + *argc);
  args.push_back(flag.data());
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static DeviceRecorder recorder;
  static FakeDevice textures;
  g_recorder = &recorder;
  g_textures = &textures;
  CurrentMusicPlatform() = QuietMusicPlatform();
  const std::string dir = TempPath("korvex_fuzz_calls");
  std::system(("mkdir -p '" + dir + "'").c_str());
  WriteFiles(dir);
  SetLogOutputEnabled(0);
  // Only when the program runs its own corpus: a single input given to reproduce runs alone.
  bool files = false;
  for (int i = 1; i < *argc; ++i) files |= (*argv)[i][0] != '-';
  if (!files) AddSeedCorpus(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Handles handles;
  Reader r(data + 1, size - 1, &handles);
  g_shadersOn = (data[0] & 2) != 0;
  if (!StartEngine((data[0] & 1) != 0)) std::abort();  // the start itself must work
  for (int i = 0; i < kMaxCallsPerInput && !r.Empty(); ++i) Calls()[r.Byte() % Calls().size()].run(r);
  StopEngine();
  return 0;
}
