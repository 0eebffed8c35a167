// One table of the public drawing operations (graphic plain, stretched, mirrored,
// rotated, turned, quad; each blend-mode group and the blend graphic; boxes, lines,
// circles; text), drawn into the screen and into a draw graphic on Direct3D and on the
// software renderer, read back through screen pixel access. Each result is held against
// the operation's formula, and the two renderers against each other, within 2 per
// channel; the largest difference per group is printed.
#include <gtest/gtest.h>

#include "engine/system/engine_state.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/graphics/screen_access.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/graphics_system.h"
#include "engine/graphics/texture_upload.h"
#include "engine/image/pixel_image.h"
#include "engine/korvex.h"
#include "engine/system/screen_settings.h"
#include "tests/graphics/device_fixture.h"
#include "tests/graphics/started_device_fixture.h"
#include "tests/graphics/graphic_fixtures.h"
#include "tests/graphics/filter_road.h"

namespace {

constexpr int kWindow = 64;  // the compared corner of each target
constexpr int kTolerance = 2;
constexpr int kSpriteW = 16, kSpriteH = 12;

struct Rgb {
  int r, g, b;
};
const Rgb kBackground{0x60, 0x90, 0xC0};
const Rgb kShape{0x30, 0x80, 0xF0};

bool IsKey(int i, int j) { return (i == 5 && j == 5) || (i == 10 && j == 7); }
Rgb Sprite(int i, int j) { return Rgb{i * 13 + 20, j * 17 + 10, (i ^ j) * 9 + 5}; }
// The blend graphic's byte at a sprite pixel (its red channel).
int BlendByte(int i, int j) { return std::min(255, i * 16 + j * 3); }

// What a case puts at a pixel: nothing, the source colour (with a blend weight),
// either the source or nothing (text), or unknown (an edge that the formula leaves open).
enum class Cover { None, Source, SourceOrNone, Open };
struct Coverage {
  Cover cover;
  Rgb source;
  int weight;  // 0..255, the blend graphic's weight
  std::vector<Coverage> alternatives;  // other values the formula allows (a texel-edge sample)
};
using CoverFn = std::function<Coverage(int x, int y)>;

Coverage Nothing() { return Coverage{Cover::None, {}, 255, {}}; }
Coverage Open() { return Coverage{Cover::Open, {}, 255, {}}; }
Coverage Colour(Rgb c) { return Coverage{Cover::Source, c, 255, {}}; }

// A sprite pixel (colour-keyed pixels draw nothing) or nothing outside the sprite.
Coverage SpritePixel(int i, int j, bool weighted = false) {
  if (i < 0 || j < 0 || i >= kSpriteW || j >= kSpriteH || IsKey(i, j)) return Nothing();
  return Coverage{Cover::Source, Sprite(i, j), weighted ? BlendByte(i, j) : 255, {}};
}

// The blend rules of the modes both renderers have, per channel (d destination, s source).
int Blend(int mode, int p, int s, int d, int weight) {
  auto clamp = [](int v) { return std::max(0, std::min(255, v)); };
  switch (mode) {
    case 0: return s;
    case 1: {
      const int a = p * weight / 255;
      return d + (s - d) * a / 255;
    }
    case 2: return clamp(d + s * p / 255);
    case 3: return clamp(d - s * p / 255);
    case 4: return d * s / 255;
    case 10: return d + ((255 - s) - d) * p / 255;
    case 11: return d * (s * p / 255 + 255 - p) / 255;
    default: return -1000;
  }
}

struct DrawCase {
  const char* group;
  const char* name;
  int mode, param;
  bool blendGraphic;
  std::function<int(int sprite)> draw;
  CoverFn cover;
  // Where the software renderer's own formula places the draw differently (its Part
  // puts a quarter turn of an even-sized image one pixel right of the device's).
  CoverFn softwareCover = nullptr;
  bool compareRenderers = true;
  bool checkDirect3D = true;
};

uint32_t ShapeColor() { return MakeScreenColor(kShape.r, kShape.g, kShape.b); }

CoverFn SpriteAt(int left, int top) { return [=](int x, int y) { return SpritePixel(x - left, y - top); }; }
CoverFn SpriteDoubled(int left, int top) {
  return [=](int x, int y) {
    if (x < left || y < top) return Nothing();
    return SpritePixel((x - left) / 2, (y - top) / 2);
  };
}
// A quad with whole-number corners, `scale` times the sprite: Direct3D puts its corners on
// pixel centres, so a pixel whose sample falls on a texel edge may show the texel before
// it on that axis; the software quad samples texel centres.
CoverFn SpriteQuad(int left, int top, int scale) {
  return [=](int x, int y) {
    if (x < left || y < top) return Nothing();
    const int i = (x - left) / scale, j = (y - top) / scale;
    Coverage c = SpritePixel(i, j);
    const bool edgeX = (x - left) % scale == 0, edgeY = (y - top) % scale == 0;
    if (edgeX) c.alternatives.push_back(SpritePixel(i - 1, j));
    if (edgeY) c.alternatives.push_back(SpritePixel(i, j - 1));
    if (edgeX && edgeY) c.alternatives.push_back(SpritePixel(i - 1, j - 1));
    return c;
  };
}
// Multiply ignores alpha on Direct3D (its blend factors read no alpha), so a colour-keyed
// pixel there multiplies by the key colour, where the software kernels skip it: those
// pixels are left open.
CoverFn KeyOpen(int left, int top, CoverFn inner) {
  return [=](int x, int y) { return IsKey(x - left, y - top) ? Open() : inner(x, y); };
}
CoverFn KeyOpenDoubled(int left, int top, CoverFn inner) {
  return [=](int x, int y) {
    return x >= left && y >= top && IsKey((x - left) / 2, (y - top) / 2) ? Open() : inner(x, y);
  };
}

CoverFn BoxCover(int x1, int y1, int x2, int y2, bool fill) {
  return [=](int x, int y) {
    const bool in = x >= x1 && x < x2 && y >= y1 && y < y2;
    const bool frame = x == x1 || x == x2 - 1 || y == y1 || y == y2 - 1;
    return in && (fill || frame) ? Colour(kShape) : Nothing();
  };
}

std::vector<DrawCase> Cases() {
  const double quarter = 1.5707963267948966;
  std::vector<DrawCase> c = {
      {"graphic plain", "at", 0, 255, false, [](int g) { return DrawGraphicAt(10, 12, g, 1); }, SpriteAt(10, 12)},
      {"graphic plain", "region", 0, 255, false, [](int g) { return DrawGraphicRegion(20, 20, 3, 2, 6, 5, g, 1, 0); },
       [](int x, int y) { return x >= 20 && x < 26 && y >= 20 && y < 25 ? SpritePixel(x - 17, y - 18) : Nothing(); }},
      {"graphic stretched", "stretched x2", 0, 255, false, [](int g) { return DrawGraphicStretched(3, 4, 35, 28, g, 1); },
       SpriteDoubled(3, 4)},
      {"graphic stretched", "mirrored", 0, 255, false, [](int g) { return DrawGraphicMirrored(10, 12, g, 1); },
       [](int x, int y) { return SpritePixel(kSpriteW - 1 - (x - 10), y - 12); }},
      {"graphic stretched", "reversed corners", 0, 255, false,
       [](int g) { return DrawGraphicStretched(35, 4, 3, 28, g, 1); },
       [](int x, int y) { return x < 3 || y < 4 ? Nothing() : SpritePixel(kSpriteW - 1 - (x - 3) / 2, (y - 4) / 2); }},
      // A quarter turn about (32, 30) on the device: sprite pixel (i, j) lands at
      // (32 + 6 - 1 - j, 30 - 8 + i); the software kernel shows ((W >> 1) + b, (H >> 1) - a)
      // at (32 + a, 30 + b), one column to the right.
      {"graphic rotated", "quarter turn", 0, 255, false,
       [=](int g) { return DrawGraphicRotated(32, 30, 1.0, quarter, g, 1, 0); },
       [](int x, int y) { return SpritePixel(y - 22, 37 - x); },
       [](int x, int y) { return SpritePixel(y - 22, 38 - x); }, false},
      {"graphic rotated", "scale 2", 0, 255, false, [](int g) { return DrawGraphicRotated(32, 30, 2.0, 0.0, g, 1, 0); },
       SpriteDoubled(16, 18)},
      // Turned, both renderers draw a quad whose corners lie on whole pixels: each column
      // samples on a texel edge and may show either texel beside it.
      {"graphic turned", "turned", 0, 255, false, [](int g) { return DrawGraphicRotated(32, 30, 1.0, 0.0, g, 1, 1); },
       [](int x, int y) {
         Coverage c = SpritePixel(39 - x, y - 24);
         c.alternatives.push_back(SpritePixel(40 - x, y - 24));
         return c;
       }},
      {"graphic quad", "quad x2", 0, 255, false,
       [](int g) { return DrawGraphicQuad(8, 6, 40, 6, 40, 30, 8, 30, g, 1); }, SpriteQuad(8, 6, 2)},
      {"graphic quad", "quad at size", 0, 255, false,
       [](int g) { return DrawGraphicQuad(20, 30, 36, 30, 36, 42, 20, 42, g, 1); }, SpriteQuad(20, 30, 1)},
      {"shapes", "box", 0, 255, false, [](int) { return DrawRectangle(5, 7, 40, 33, ShapeColor(), 1); },
       BoxCover(5, 7, 40, 33, true)},
      {"shapes", "outline", 0, 255, false, [](int) { return DrawRectangle(5, 7, 40, 33, ShapeColor(), 0); },
       BoxCover(5, 7, 40, 33, false)},
      {"shapes", "horizontal line", 0, 255, false, [](int) { return DrawLineSegment(6, 20, 50, 20, ShapeColor(), 1); },
       [](int x, int y) {
         if (y != 20 || x < 6 || x > 50) return Nothing();
         return x == 6 || x >= 49 ? Open() : Colour(kShape);
       }},
      {"shapes", "vertical line", 0, 255, false, [](int) { return DrawLineSegment(30, 5, 30, 50, ShapeColor(), 1); },
       [](int x, int y) {
         if (x != 30 || y < 5 || y > 50) return Nothing();
         return y == 5 || y >= 49 ? Open() : Colour(kShape);
       }},
      {"shapes", "thick line", 0, 255, false, [](int) { return DrawLineSegment(10, 30, 40, 30, ShapeColor(), 4); },
       [](int x, int y) {
         if (x < 9 || x > 41 || y < 27 || y > 32) return Nothing();
         return (y == 29 || y == 30) && x >= 11 && x <= 38 ? Colour(kShape) : Open();
       }},
      {"shapes", "disc", 0, 255, false, [](int) { return DrawCircleAt(32, 32, 12, ShapeColor(), 1); },
       [](int x, int y) {
         const int d2 = (x - 32) * (x - 32) + (y - 32) * (y - 32);
         return d2 <= 11 * 11 ? Colour(kShape) : d2 >= 13 * 13 ? Nothing() : Open();
       }},
      {"shapes", "circle", 0, 255, false, [](int) { return DrawCircleAt(32, 32, 12, ShapeColor(), 0); },
       [](int x, int y) {
         const double d = std::sqrt(double((x - 32) * (x - 32) + (y - 32) * (y - 32)));
         return std::fabs(d - 12.0) <= 1.5 ? Open() : Nothing();
       }},
      {"text", "default font", 0, 255, false,
       [](int) { return DrawTextWithDefaultFont(10, 10, "Kv#", MakeScreenColor(255, 255, 255), 0); },
       [](int x, int y) {
         return x >= 10 && x < 60 && y >= 4 && y < 34 ? Coverage{Cover::SourceOrNone, {255, 255, 255}, 255} : Nothing();
       }},
      // Both renderers weight by the blend byte itself, as the weight table gives for
      // parameter 128, range 255.
      {"blend graphic", "alpha by the blend graphic", 1, 255, true, [](int g) { return DrawGraphicAt(10, 12, g, 1); },
       [](int x, int y) { return SpritePixel(x - 10, y - 12, true); }, nullptr, true, true},
  };
  // Each blend-mode group of both renderers, on a graphic and on a box.
  const struct {
    const char* group;
    int mode;
  } modes[] = {{"mode 1 alpha", 1}, {"mode 2 add", 2}, {"mode 3 subtract", 3}, {"mode 4 multiply", 4},
               {"mode 10 inverted alpha", 10}, {"mode 11 faded multiply", 11}};
  // Subtract runs at 255: below it the software kernel's packed subtract rounds the
  // scaled source's lowest bits differently (up to 2) from the device's blend unit.
  for (const auto& m : modes) {
    const int p = m.mode == 3 ? 255 : 160;
    const bool multiply = m.mode == 4;
    c.push_back({m.group, "graphic", m.mode, p, false, [](int g) { return DrawGraphicAt(10, 12, g, 1); },
                 multiply ? KeyOpen(10, 12, SpriteAt(10, 12)) : SpriteAt(10, 12)});
    c.push_back({m.group, "stretched", m.mode, p, false, [](int g) { return DrawGraphicStretched(3, 4, 35, 28, g, 1); },
                 multiply ? KeyOpenDoubled(3, 4, SpriteDoubled(3, 4)) : SpriteDoubled(3, 4)});
    c.push_back({m.group, "box", m.mode, p, false, [](int) { return DrawRectangle(5, 7, 40, 33, ShapeColor(), 1); },
                 BoxCover(5, 7, 40, 33, true)});
  }
  return c;
}

using Pixels = std::vector<uint32_t>;

// The top-left w x h pixels of a target, read through screen pixel access.
Pixels ReadRect(int target, int w, int h) {
  RECT r{0, 0, w, h};
  PixelImage img{};
  Pixels out;
  if (BeginScreenPixelAccess(&r, &img, target, 1, 0) != 0) return out;
  if (img.format.bytesPerPixel == 4)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) out.push_back(reinterpret_cast<const uint32_t*>(img.pixels + y * img.pitch)[x] & 0xFFFFFF);
  EndScreenPixelAccess();
  return out;
}


int Channel(uint32_t v, int shift) { return int(v >> shift & 0xFF); }

// The largest channel difference of one pixel from what a coverage puts there.
int CoverageDifference(const DrawCase& c, const Coverage& cov, uint32_t got) {
  const int d[3] = {kBackground.r, kBackground.g, kBackground.b};
  const int s[3] = {cov.source.r, cov.source.g, cov.source.b};
  int diffNone = 0, diffSource = 0;
  for (int k = 0; k < 3; ++k) {
    const int value = Channel(got, 16 - 8 * k);
    diffNone = std::max(diffNone, std::abs(value - d[k]));
    diffSource = std::max(diffSource, std::abs(value - Blend(c.mode, c.param, s[k], d[k], cov.weight)));
  }
  return cov.cover == Cover::None ? diffNone : cov.cover == Cover::Source ? diffSource : std::min(diffNone, diffSource);
}

// The largest channel difference from the formula over the window; -1 when a pixel
// that may hold either of two values holds neither, counted in `bad`.
int FormulaDifference(const DrawCase& c, const CoverFn& cover, const Pixels& px, int* bad, std::string* first) {
  int worst = 0;
  for (int y = 0; y < kWindow; ++y)
    for (int x = 0; x < kWindow; ++x) {
      const Coverage cov = cover(x, y);
      if (cov.cover == Cover::Open) continue;
      const uint32_t got = px[size_t(y) * kWindow + x];
      int diff = CoverageDifference(c, cov, got);
      for (const Coverage& alt : cov.alternatives) diff = std::min(diff, CoverageDifference(c, alt, got));
      worst = std::max(worst, diff);
      if (diff > kTolerance && (*bad)++ == 0) {
        static const char* const kCoverNames[] = {"nothing", "the source", "the source or nothing", "open"};
        char text[160];
        std::snprintf(text, sizeof(text), "pixel %d,%d is %06x, the formula's %s %02x%02x%02x (weight %d, %zu more)",
                      x, y, got, kCoverNames[int(cov.cover)], cov.source.r, cov.source.g, cov.source.b, cov.weight,
                      cov.alternatives.size());
        *first = text;
      }
    }
  return worst;
}

// Compared where the formula decides the pixel: at the edges it leaves open and on texel
// edges the two renderers follow their own fill and sampling rules.
int CrossDifference(const DrawCase& c, const Pixels& a, const Pixels& b, int* bad, std::string* first) {
  int worst = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const Coverage cov = c.cover(int(i % kWindow), int(i / kWindow));
    if (cov.cover == Cover::Open || !cov.alternatives.empty()) continue;
    int diff = 0;
    for (int shift = 0; shift < 24; shift += 8) diff = std::max(diff, std::abs(Channel(a[i], shift) - Channel(b[i], shift)));
    worst = std::max(worst, diff);
    if (diff > kTolerance && (*bad)++ == 0) {
      char text[96];
      std::snprintf(text, sizeof(text), "pixel %d,%d: Direct3D %06x, software %06x", int(i % kWindow), int(i / kWindow), a[i], b[i]);
      *first = text;
    }
  }
  return worst;
}

class DrawTable : public BothRenderersTest {
 protected:
  static void SetUpTestSuite() { OpenWindow("KorvexDrawTableTest", "draw table"); }
  static void StartRenderer(int hardware) {
    BothRenderersTest::StartRenderer(hardware);
    SetColorKey(255, 0, 255);
    SetDrawFilterMode(0);
  }
  static int LoadSprite() {
    Bytes png = MakePng(kSpriteW, kSpriteH, [](int i, int j) {
      if (IsKey(i, j)) return 0xFFFF00FFu;
      const Rgb s = Sprite(i, j);
      return 0xFF000000u | uint32_t(s.r) << 16 | uint32_t(s.g) << 8 | uint32_t(s.b);
    });
    int g = -1;
    LoadDivGraphicFromMemory(png.data(), int(png.size()), 1, 1, 1, kSpriteW, kSpriteH, &g, 0, 0, nullptr, 0);
    return g;
  }
  // A blend graphic of the sprite's size whose bytes are BlendByte (taken from red).
  static int MakeBlendGraphic() {
    GraphicCreateSettings s;
    InitGraphicCreateSettings(&s);
    s.blendImage = 1;
    const int g = MakeEmptyGraphic(&s, kSpriteW, kSpriteH, 0, 0);
    PixelImage img{};
    CreateXrgb8PixelImage(kSpriteW, kSpriteH, &img);
    for (int j = 0; j < kSpriteH; ++j)
      for (int i = 0; i < kSpriteW; ++i) SetPixelImagePixel(&img, i, j, BlendByte(i, j), 0, 0, 255);
    TransferImageToGraphicAt(nullptr, nullptr, nullptr, 0, &img, nullptr, 0, 0, g, 0, 0);
    FreePixelImage(&img);
    return g;
  }
  static int MakeDrawGraphic() {
    GraphicCreateSettings s;
    InitGraphicCreateSettings(&s);
    s.drawable = 1;
    s.drawableAlpha = 0;
    return MakeEmptyGraphic(&s, kWindow, kWindow, 0, 0);
  }
  // Every case into the screen and into a draw graphic: [target][case].
  static std::vector<std::vector<Pixels>> RunAll(const std::vector<DrawCase>& cases) {
    const int sprite = LoadSprite(), blend = MakeBlendGraphic(), drawGraphic = MakeDrawGraphic();
    EXPECT_NE(-1, sprite);
    EXPECT_NE(-1, blend);
    EXPECT_NE(-1, drawGraphic);
    std::vector<std::vector<Pixels>> out;
    for (int target : {static_cast<int>(BackScreen), drawGraphic}) {
      std::vector<Pixels> results;
      EXPECT_EQ(0, SelectDrawTarget(target));
      for (const DrawCase& c : cases) {
        SetBlendingMode(0, 255);
        SystemState().backgroundR = kBackground.r, SystemState().backgroundG = kBackground.g;
        SystemState().backgroundB = kBackground.b;
        ClearDrawTarget(nullptr);
        SetBlendingMode(c.mode, c.param);
        if (c.blendGraphic) {
          EXPECT_EQ(0, SelectBlendImage(blend, 128, 255)) << c.name;
        }
        EXPECT_EQ(0, c.draw(sprite)) << c.group << " / " << c.name;
        SelectBlendImage(-1, 0, 0);
        SetBlendingMode(0, 255);
        results.push_back(ReadRect(target, kWindow, kWindow));
      }
      out.push_back(results);
    }
    SelectDrawTarget(BackScreen);
    DeleteAllGraphics();
    return out;
  }
};

TEST_F(DrawTable, BothRenderersFollowTheFormulasAndAgree) {
  const std::vector<DrawCase> cases = Cases();
  StartRenderer(1);
  const auto d3d = RunAll(cases);
  StartRenderer(0);
  const auto soft = RunAll(cases);
  StartRenderer(1);
  const char* const targets[2] = {"screen", "draw graphic"};
  const char* const renderers[2] = {"Direct3D", "software"};
  struct Worst {
    int formula[2] = {0, 0};
    int cross = 0;
  };
  std::map<std::string, Worst> groups;
  for (int t = 0; t < 2; ++t)
    for (size_t i = 0; i < cases.size(); ++i) {
      const DrawCase& c = cases[i];
      SCOPED_TRACE(std::string(c.group) + " / " + c.name + " into the " + targets[t]);
      const Pixels* results[2] = {&d3d[size_t(t)][i], &soft[size_t(t)][i]};
      Worst& w = groups[c.group];
      for (int r = 0; r < 2; ++r) {
        ASSERT_EQ(size_t(kWindow * kWindow), results[r]->size()) << renderers[r];
        if (r == 0 && !c.checkDirect3D) continue;
        const CoverFn& cover = r == 1 && c.softwareCover ? c.softwareCover : c.cover;
        int bad = 0;
        std::string first;
        w.formula[r] = std::max(w.formula[r], FormulaDifference(c, cover, *results[r], &bad, &first));
        EXPECT_EQ(0, bad) << renderers[r] << " against the formula; first " << first;
      }
      if (!c.compareRenderers) continue;
      int bad = 0;
      std::string first;
      w.cross = std::max(w.cross, CrossDifference(c, *results[0], *results[1], &bad, &first));
      EXPECT_EQ(0, bad) << "Direct3D against software; first " << first;
    }
  std::printf("draw table: %zu operations x 2 targets x 2 renderers = %zu draws\n", cases.size(), cases.size() * 4);
  std::printf("%-24s %9s %9s %9s\n", "group", "Direct3D", "software", "between");
  for (const auto& g : groups)
    std::printf("%-24s %9d %9d %9d\n", g.first.c_str(), g.second.formula[0], g.second.formula[1], g.second.cross);
}

}  // namespace

// ---- Every kind of target and source ----
// The same formula check on each kind of draw target (the back screen, a drawable
// graphic, a derived rectangle of one at an odd place, a cell at a whole tile's place),
// read back through the target itself and, for a derived target, through its parent
// (whose pixels outside the rectangle must stay untouched); sources loaded whole, as a
// cell, derived from a larger graphic and held in several textures, at odd and even
// sizes; quarter turns, the turn flag and scales 1-3; reversed and degenerate box
// corners; the blend graphic at borders 0 and 255; copies out of cells and derived
// graphics; and a layered-window present while a small graphic is the draw target.
namespace kinds {

using filtertest::GraphicKind;
using filtertest::Px;

enum class Source { Plain, Cell, Derived, SeveralTextures };
const char* SourceName(Source s) {
  switch (s) {
    case Source::Plain: return "plain";
    case Source::Cell: return "cell";
    case Source::Derived: return "derived";
    default: return "several textures";
  }
}

// The sprite of any size: opaque, every texel unlike its neighbours.
Rgb Texel(int i, int j) { return Rgb{(i * 29 + 20) & 255, (j * 37 + 10) & 255, ((i ^ j) * 9 + 5) & 255}; }
const Rgb kOutside{0x20, 0xE0, 0x40};  // a derived target's parent around it

struct SpriteSize {
  int w, h;
};

Coverage TexelOf(SpriteSize s, int i, int j) {
  if (i < 0 || j < 0 || i >= s.w || j >= s.h) return Nothing();
  return Colour(Texel(i, j));
}

CoverFn TexelsAt(SpriteSize s, int left, int top) {
  return [=](int x, int y) { return TexelOf(s, x - left, y - top); };
}

// Floor without the library's: in the 32-bit build that one runs on the x87 unit, whose
// precision the Direct3D device sets to single, and the emulated processor the 32-bit
// tests run on elsewhere rounds even its argument there (13 - 1e-9 becomes 13). The
// integer conversion stays in SSE2.
int FloorOf(double v) {
  const int i = static_cast<int>(v);
  return v < i ? i - 1 : i;
}

// A texel coordinate exactly on an edge between two texels may show either.
Coverage Sample(SpriteSize s, double u, double v) {
  const int i = FloorOf(u), j = FloorOf(v);
  Coverage c = TexelOf(s, i, j);
  const bool edgeU = u == i && i > 0, edgeV = v == j && j > 0;
  if (edgeU) c.alternatives.push_back(TexelOf(s, i - 1, j));
  if (edgeV) c.alternatives.push_back(TexelOf(s, i, j - 1));
  if (edgeU && edgeV) c.alternatives.push_back(TexelOf(s, i - 1, j - 1));
  return c;
}

// The rotated draw at a whole (cx, cy) by `quarters` quarter turns clockwise: an odd-sized
// sprite unscaled turns about the centre of pixel (cx, cy); an even-sized one, or any
// sprite scaled, about that pixel's top-left corner. The turn flag mirrors the sprite
// left to right before it turns.
CoverFn Rotated(SpriteSize s, int cx, int cy, int scale, int quarters, bool turn) {
  static const int kCos[4] = {1, 0, -1, 0}, kSin[4] = {0, 1, 0, -1};
  // One odd and one even side, unscaled: about the centre of pixel (cx, cy), which shows
  // texel (w >> 1, h >> 1), turned or not (turned, column w - 1 - (w >> 1)).
  const bool mixed = scale == 1 && (s.w & 1) != (s.h & 1);
  const double anchor = scale == 1 && ((s.w & 1) != 0 || mixed) ? 0.5 : 0.0;
  const double midU = mixed ? (turn ? s.w - 1 - (s.w >> 1) : s.w >> 1) + 0.5 : s.w / 2.0;
  const double midV = mixed ? (s.h >> 1) + 0.5 : s.h / 2.0;
  auto source = [=](double px, double py, double* u, double* v) {
    const double dx = px - (cx + anchor), dy = py - (cy + anchor);
    const int c = kCos[quarters & 3], n = kSin[quarters & 3];
    const double a = (c * dx + n * dy) / scale, b = (-n * dx + c * dy) / scale;
    *u = (turn ? -a : a) + midU;
    *v = b + midV;
  };
  return [=](int x, int y) {
    // A pixel centre on the picture's edge: in on the screen's left and top edges, out on
    // its right and bottom ones (the point just below and right of it decides).
    double u, v, nu, nv;
    source(x + 0.5, y + 0.5, &u, &v);
    source(x + 0.5 + 1e-6, y + 0.5 + 1e-6, &nu, &nv);
    if (nu < 0 || nv < 0 || nu >= s.w || nv >= s.h) return Nothing();
    return Sample(s, std::min(u, s.w - 1e-9), std::min(v, s.h - 1e-9));
  };
}

// A quad of the sprite's own size: its corners lie on pixel centres on Direct3D, so each
// pixel samples on a texel edge and may show the texel before it.
CoverFn QuadTexels(SpriteSize s, int left, int top) {
  return [=](int x, int y) { return Sample(s, x - left, y - top); };
}

struct Context {
  int sprite, scratch, blend, target;
};

struct KindCase {
  const char* name;
  Source source;
  SpriteSize size;
  std::function<int(const Context&)> draw;
  CoverFn cover;
  int border = -1;  // the blend graphic's border parameter, -1: none
  int range = 255;  // and its border range (at most 1: a hard border)
};

CoverFn Box(int x1, int y1, int x2, int y2, bool fill) { return BoxCover(x1, y1, x2, y2, fill); }

std::vector<KindCase> Cases() {
  const double quarter = 1.5707963267948966;
  const SpriteSize odd{17, 13}, even{16, 12}, wide{41, 27}, square{33, 33};
  std::vector<KindCase> c;
  for (Source src : {Source::Plain, Source::Cell, Source::Derived, Source::SeveralTextures})
  {
    for (SpriteSize s : {odd, even})
      c.push_back({"at", src, s, [](const Context& k) { return DrawGraphicAt(5, 7, k.sprite, 1); }, TexelsAt(s, 5, 7)});
    c.push_back({"quarter turn", src, odd,
                 [=](const Context& k) { return DrawGraphicRotated(32, 30, 1.0, quarter, k.sprite, 1, 0); },
                 Rotated(odd, 32, 30, 1, 1, false)});
  }
  // Quarter turns of odd sizes (one texture, the fast path), the turn flag, scales.
  for (SpriteSize s : {odd, wide, square})
    for (int q = 1; q < 4; ++q)
      c.push_back({"turned by quarters", Source::Plain, s,
                   [=](const Context& k) { return DrawGraphicRotated(32, 32, 1.0, q * quarter, k.sprite, 1, 0); },
                   Rotated(s, 32, 32, 1, q, false)});
  for (Source src : {Source::Plain, Source::SeveralTextures})
    for (int q = 0; q < 4; ++q)
      c.push_back({"turn flag", src, odd,
                   [=](const Context& k) { return DrawGraphicRotated(32, 30, 1.0, q * quarter, k.sprite, 1, 1); },
                   Rotated(odd, 32, 30, 1, q, true)});
  // One odd and one even side at every quarter, turned and not.
  for (SpriteSize s : {SpriteSize{12, 17}, SpriteSize{17, 12}})
    for (int q = 0; q < 4; ++q)
      c.push_back({"odd and even sides", Source::Plain, s,
                   [=](const Context& k) { return DrawGraphicRotated(32, 30, 1.0, q * quarter, k.sprite, 1, s.w == 17); },
                   Rotated(s, 32, 30, 1, q, s.w == 17)});
  for (SpriteSize s : {odd, even})
    for (int scale : {2, 3})
      for (int q : {0, 1}) {
        if (scale == 3 && s.w * 3 > 60) continue;
        c.push_back({"scaled", Source::Plain, s,
                     [=](const Context& k) { return DrawGraphicRotated(32, 32, scale, q * quarter, k.sprite, 1, 0); },
                     Rotated(s, 32, 32, scale, q, false)});
      }
  c.push_back({"scaled", Source::Cell, odd,
               [=](const Context& k) { return DrawGraphicRotated(32, 32, 2.0, 0.0, k.sprite, 1, 1); },
               Rotated(odd, 32, 32, 2, 0, true)});
  // Box corners reversed, one and two pixels across, and empty.
  c.push_back({"outline reversed", Source::Plain, even,
               [](const Context&) { return DrawRectangle(30, 30, 10, 12, ShapeColor(), 0); }, Box(10, 12, 30, 30, false)});
  c.push_back({"box reversed", Source::Plain, even,
               [](const Context&) { return DrawRectangle(30, 30, 10, 12, ShapeColor(), 1); }, Box(10, 12, 30, 30, true)});
  c.push_back({"outline 1 x 1, 2 x 5 and empty", Source::Plain, even,
               [](const Context&) {
                 return DrawRectangle(5, 5, 6, 6, ShapeColor(), 0) | DrawRectangle(42, 45, 40, 40, ShapeColor(), 0) |
                        DrawRectangle(50, 5, 50, 20, ShapeColor(), 0) | DrawRectangle(20, 50, 30, 50, ShapeColor(), 0);
               },
               [](int x, int y) {
                 return (x == 5 && y == 5) || (x >= 40 && x < 42 && y >= 40 && y < 45) ? Colour(kShape) : Nothing();
               }});
  // The blend graphic (the sprite's size): border 0 lets everything through, 255 nothing,
  // also on a quad that is no parallelogram (the device draws it directly, not through
  // the batch), with a soft and a hard border.
  c.push_back({"blend border 0 quad", Source::Plain, even,
               [](const Context& k) { return DrawGraphicQuad(20, 30, 36, 30, 36, 42, 20, 42, k.sprite, 1); },
               QuadTexels(even, 20, 30), 0});
  for (int range : {255, 0})
    c.push_back({range == 0 ? "blend border 255 hard quad" : "blend border 255 quad", Source::Plain, even,
                 [](const Context& k) { return DrawGraphicQuad(10, 8, 50, 14, 44, 40, 6, 30, k.sprite, 0); },
                 [](int, int) { return Nothing(); }, 255, range});
  // Copies out of the source (a cell, a derived graphic) into a graphic drawn back.
  for (Source src : {Source::Cell, Source::Derived}) {
    c.push_back({"graphic copy", src, odd,
                 [](const Context& k) {
                   const RECT r{0, 0, 17, 13};
                   if (CopyGraphicRectToGraphic(k.sprite, &r, 0, 0, k.scratch) != 0) return -1;
                   return DrawGraphicAt(9, 20, k.scratch, 1);
                 },
                 TexelsAt(odd, 9, 20)});
    c.push_back({"screen copy", src, odd,
                 [](const Context& k) {
                   if (CopyScreenRectToGraphic(k.sprite, 0, 0, 17, 13, 0, 0, k.scratch) != 0) return -1;
                   return DrawGraphicAt(9, 20, k.scratch, 1);
                 },
                 TexelsAt(odd, 9, 20)});
  }
  // A copy out of the draw target itself (a derived target's own place in its tile).
  c.push_back({"screen copy of the target", Source::Plain, odd,
               [](const Context& k) {
                 if (DrawGraphicAt(3, 4, k.sprite, 1) != 0) return -1;
                 if (CopyScreenRectToGraphic(k.target, 3, 4, 20, 17, 0, 0, k.scratch) != 0) return -1;
                 return DrawGraphicAt(30, 40, k.scratch, 1);
               },
               [=](int x, int y) { return x < 25 && y < 25 ? TexelOf(odd, x - 3, y - 4) : TexelOf(odd, x - 30, y - 40); }});
  // A layered window presents the screen while a small graphic is the draw target; the
  // target itself is left alone.
  c.push_back({"layered present", Source::Plain, even,
               [](const Context& k) {
                 EngineSystemState& e = SystemState();
                 const int layered = e.layeredWindow, initialised = e.initialised;
                 e.layeredWindow = 1, e.initialised = 1;
                 GraphicCreateSettings s;
                 InitGraphicCreateSettings(&s);
                 s.drawable = 1;
                 const int small = MakeEmptyGraphic(&s, 16, 16, 0, 0);
                 int result = SelectDrawTarget(small);
                 if (result == 0) result = PresentScreen();
                 SelectDrawTarget(k.target);
                 DeleteGraphicHandle(small);
                 e.layeredWindow = layered, e.initialised = initialised;
                 return result;
               },
               [](int, int) { return Nothing(); }});
  return c;
}

struct Target {
  const char* name;
  int parentW, parentH;  // 0: the back screen; a drawable graphic
  int x, y;              // a derived target's place in its parent (-1: the graphic itself)
};
const Target kTargets[] = {{"back screen", 0, 0, -1, -1},
                           {"drawable graphic", kWindow, kWindow, -1, -1},
                           {"derived rectangle", 100, 90, 29, 13},
                           {"cell", 128, 128, 64, 64}};

void SetBackground(Rgb c) {
  SystemState().backgroundR = c.r, SystemState().backgroundG = c.g, SystemState().backgroundB = c.b;
}

Px Opaque(int i, int j) {
  const Rgb t = Texel(i, j);
  return Px{t.r, t.g, t.b, 255};
}

int MakeSource(Source kind, SpriteSize s, std::vector<int>* made) {
  if (kind != Source::Derived) {
    const GraphicKind k = kind == Source::Plain ? GraphicKind::Plain
                          : kind == Source::Cell ? GraphicKind::Cell
                                                 : GraphicKind::SeveralTextures;
    return filtertest::MakeGraphicOfKind(k, s.w, s.h, Opaque, made);
  }
  // Derived at (7, 5) of a larger graphic whose other pixels are never the sprite's.
  const int parent = filtertest::MakeGraphicOfKind(GraphicKind::Plain, s.w + 11, s.h + 8, [=](int x, int y) {
    return x >= 7 && y >= 5 && x < 7 + s.w && y < 5 + s.h ? Opaque(x - 7, y - 5) : Px{250, 60, (x * 7 + y) & 255, 255};
  }, made);
  const int g = CreateDerivedGraphic(7, 5, s.w, s.h, parent);
  EXPECT_NE(-1, g);
  made->push_back(g);
  return g;
}

// One readout per case: the target through itself, and for a derived target its
// parent's pixels too.
struct Readout {
  Pixels own, parent;
};

std::vector<std::vector<Readout>> RunAll(const std::vector<KindCase>& cases, int blend) {
  std::vector<std::vector<Readout>> out;
  for (const Target& t : kTargets) {
    std::vector<int> made;
    GraphicCreateSettings s;
    InitGraphicCreateSettings(&s);
    s.drawable = 1;
    s.drawableAlpha = 0;
    int parent = BackScreen, target = BackScreen;
    if (t.parentW > 0) parent = target = MakeEmptyGraphic(&s, t.parentW, t.parentH, 0, 0);
    if (t.x >= 0) target = CreateDerivedGraphic(t.x, t.y, kWindow, kWindow, parent);
    EXPECT_NE(-1, target) << t.name;
    std::vector<Readout> results;
    for (const KindCase& c : cases) {
      std::vector<int> sources;
      const int sprite = MakeSource(c.source, c.size, &sources);
      // The copies' destination: an ordinary graphic (a loaded cell's texture cannot be
      // copied into a render target on the device).
      GraphicCreateSettings plain;
      InitGraphicCreateSettings(&plain);
      const int scratch = MakeEmptyGraphic(&plain, c.size.w, c.size.h, 0, 0);
      SetBlendingMode(0, 255);
      if (t.x >= 0) {
        EXPECT_EQ(0, SelectDrawTarget(parent));
        SetBackground(kOutside);
        ClearDrawTarget(nullptr);
      }
      EXPECT_EQ(0, SelectDrawTarget(target));
      SetBackground(kBackground);
      ClearDrawTarget(nullptr);
      if (c.border >= 0) {
        EXPECT_EQ(0, SelectBlendImage(blend, c.border, c.range)) << c.name;
      }
      EXPECT_EQ(0, c.draw(Context{sprite, scratch, blend, target}))
          << c.name << " from a " << SourceName(c.source) << " source into the " << t.name;
      SelectBlendImage(-1, 0, 0);
      Readout r;
      r.own = ReadRect(target, kWindow, kWindow);
      if (t.x >= 0) {
        SelectDrawTarget(parent);
        r.parent = ReadRect(parent, t.parentW, t.parentH);
      }
      results.push_back(r);
      SelectDrawTarget(BackScreen);
      DeleteGraphicHandle(scratch);
      for (int g : sources) DeleteGraphicHandle(g);
    }
    out.push_back(results);
    SelectDrawTarget(BackScreen);
    if (target != BackScreen) DeleteGraphicHandle(target);
    if (parent != target) DeleteGraphicHandle(parent);
  }
  return out;
}

}  // namespace kinds

TEST_F(DrawTable, EveryTargetAndSourceKindFollowsTheFormulaOnBothRenderers) {
  using namespace kinds;
  const std::vector<KindCase> cases = kinds::Cases();
  std::vector<std::vector<Readout>> results[2];
  for (int r = 0; r < 2; ++r) {
    StartRenderer(r == 0 ? 1 : 0);
    const int blend = MakeBlendGraphic();
    results[r] = kinds::RunAll(cases, blend);
    DeleteAllGraphics();
  }
  StartRenderer(1);
  const char* const renderers[2] = {"Direct3D", "software"};
  int worst[2] = {0, 0}, cross = 0;
  for (size_t t = 0; t < std::size(kTargets); ++t) {
    const Target& target = kTargets[t];
    for (size_t i = 0; i < cases.size(); ++i) {
      const KindCase& k = cases[i];
      SCOPED_TRACE("case " + std::to_string(i) + ", " + k.name + " from a " + SourceName(k.source) + " " +
                   std::to_string(k.size.w) + "x" + std::to_string(k.size.h) + " source into the " + target.name);
      const DrawCase formula{"", k.name, 0, 255, false, nullptr, k.cover};
      // The parent shows the case at the derived target's place, and its own background
      // around it.
      const DrawCase outside{"", k.name, 0, 255, false, nullptr, [&](int x, int y) {
        const int dx = x - target.x, dy = y - target.y;
        if (dx >= 0 && dy >= 0 && dx < kWindow && dy < kWindow) return k.cover(dx, dy);
        return Coverage{Cover::Source, kOutside, 255, {}};
      }};
      for (int r = 0; r < 2; ++r) {
        const Readout& got = results[r][t][i];
        ASSERT_EQ(size_t(kWindow * kWindow), got.own.size()) << renderers[r];
        int bad = 0;
        std::string first;
        worst[r] = std::max(worst[r], FormulaDifference(formula, k.cover, got.own, &bad, &first));
        EXPECT_EQ(0, bad) << renderers[r] << " read through the target, against the formula; first " << first;
        if (target.x < 0) continue;
        ASSERT_EQ(size_t(target.parentW * target.parentH), got.parent.size()) << renderers[r];
        bad = 0;
        for (int y = 0; y < target.parentH; ++y)
          for (int x = 0; x < target.parentW; ++x) {
            const Coverage cov = outside.cover(x, y);
            if (cov.cover == Cover::Open) continue;
            const uint32_t px = got.parent[size_t(y) * target.parentW + x];
            int diff = CoverageDifference(outside, cov, px);
            for (const Coverage& alt : cov.alternatives) diff = std::min(diff, CoverageDifference(outside, alt, px));
            if (diff > kTolerance && bad++ == 0) {
              char text[96];
              std::snprintf(text, sizeof(text), "pixel %d,%d is %06x", x, y, px);
              first = text;
            }
          }
        EXPECT_EQ(0, bad) << renderers[r] << " read through the parent, against the formula; first " << first;
      }
      int bad = 0;
      std::string first;
      cross = std::max(cross, CrossDifference(formula, results[0][t][i].own, results[1][t][i].own, &bad, &first));
      EXPECT_EQ(0, bad) << "Direct3D against software; first " << first;
    }
  }
  std::printf("target and source kinds: %zu cases x %zu targets x 2 renderers; largest difference from the formula "
              "Direct3D %d, software %d; between them %d\n",
              cases.size(), std::size(kTargets), worst[0], worst[1], cross);
}

// ---- Two names for one surface ----
// Calls given two names for pixels that share a surface: a graphic copied into itself,
// a parent and a graphic derived from it, overlapping and touching derived siblings, two
// cells of one divided load, a graphic in several textures; a derived graphic as blend
// graphic; a pixel read past a derived graphic; a target in several textures; and every
// draw call once with an empty draw area. Each row reads back every pixel of the graphics
// it touches, held against the row's formula on both renderers and the renderers against
// each other.
namespace alias {

using filtertest::Px;

constexpr int kW = 40, kH = 30;  // every canvas's size
constexpr int kAliasTolerance = 2;

Px Base(int x, int y) { return Px{(x * 23 + 7) & 255, (y * 41 + 3) & 255, ((x * 5) ^ (y * 3)) & 255, 255}; }
Px Other(int x, int y) { return Px{(x * 11 + 90) & 255, (y * 13 + 140) & 255, ((x + y) * 7 + 30) & 255, 255}; }
Px SpritePx(int x, int y) { return Px{(x * 17 + 40) & 255, 250 - ((y * 7) & 127), (x * y + 60) & 255, 255}; }
int Weight(int x, int y) { return (x * 6 + y * 5 + 20) & 255; }
const Px kBox{0x30, 0x80, 0xF0, 255};

// A rectangle of a canvas that holds another pixel function moved by (dx, dy).
using Formula = std::function<Px(int canvas, int x, int y)>;
Formula Untouched() {
  return [](int, int x, int y) { return Base(x, y); };
}
Formula Moved(int left, int top, int right, int bottom, int dx, int dy) {
  return [=](int, int x, int y) {
    return x >= left && x < right && y >= top && y < bottom ? Base(x - dx, y - dy) : Base(x, y);
  };
}
Formula Boxed(int left, int top, int right, int bottom) {
  return [=](int, int x, int y) { return x >= left && x < right && y >= top && y < bottom ? kBox : Base(x, y); };
}

struct Row {
  const char* group;
  const char* name;
  // The call(s) into canvases that hold Base (one for most rows); the canvases read
  // afterwards go into `read`. Returns what the call under test returned.
  std::function<int(std::vector<int>* read, std::vector<int>* made)> run;
  Formula expected;
  int direct3DResult = 0, softwareResult = 0;
  Formula softwareExpected = nullptr;  // where the device refuses what software does
};

int Canvas(std::vector<int>* made, int tilingLimit = 0, const filtertest::PixelFn& f = Base) {
  made->push_back(filtertest::MakeGraphic(kW, kH, f, false, tilingLimit));
  return made->back();
}
int Derived(int x, int y, int w, int h, int parent, std::vector<int>* made) {
  made->push_back(CreateDerivedGraphic(x, y, w, h, parent));
  EXPECT_NE(-1, made->back());
  return made->back();
}

// A graphic that is not drawable (a loaded one's storage) holding f's pixels, in textures
// no longer than `tilingLimit` when it is given, with or without alpha.
int Loaded(std::vector<int>* made, int tilingLimit, const filtertest::PixelFn& f, int colorBits = 0) {
  GraphicCreateSettings s;
  InitGraphicCreateSettings(&s);
  if (tilingLimit > 0) s.tilingLimit = tilingLimit;
  if (colorBits > 0) s.colorBits = colorBits;
  made->push_back(MakeEmptyGraphic(&s, kW, kH, 0, 0));
  PixelImage img{};
  CreateXrgb8PixelImage(kW, kH, &img);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const Px p = f(x, y);
      SetPixelImagePixel(&img, x, y, p.r, p.g, p.b, 255);
    }
  EXPECT_EQ(0, TransferImageToGraphicAt(nullptr, nullptr, nullptr, 0, &img, nullptr, 0, 0, made->back(), 0, 0));
  FreePixelImage(&img);
  return made->back();
}

// A blend graphic whose bytes are Weight at (x, y) of a w x h place (0 around it): a
// derived graphic of a larger one when (x, y) is not the corner.
int BlendGraphicAt(int x, int y, int parentW, int parentH, std::vector<int>* made) {
  GraphicCreateSettings s;
  InitGraphicCreateSettings(&s);
  s.blendImage = 1;
  const int parent = MakeEmptyGraphic(&s, parentW, parentH, 0, 0);
  made->push_back(parent);
  PixelImage img{};
  CreateXrgb8PixelImage(parentW, parentH, &img);
  for (int j = 0; j < parentH; ++j)
    for (int i = 0; i < parentW; ++i) {
      const bool in = i >= x && j >= y && i < x + kW && j < y + kH;
      SetPixelImagePixel(&img, i, j, in ? Weight(i - x, j - y) : 0, 0, 0, 255);
    }
  EXPECT_EQ(0, TransferImageToGraphicAt(nullptr, nullptr, nullptr, 0, &img, nullptr, 0, 0, parent, 0, 0));
  FreePixelImage(&img);
  return x == 0 && y == 0 ? parent : Derived(x, y, kW, kH, parent, made);
}

// The sprite drawn over the canvas, weighted by the blend graphic (mode 1 at 255).
Formula Weighted() {
  return [](int, int x, int y) {
    const Px d = Base(x, y), s = SpritePx(x, y);
    const int a = Weight(x, y);
    return Px{d.r + (s.r - d.r) * a / 255, d.g + (s.g - d.g) * a / 255, d.b + (s.b - d.b) * a / 255, 255};
  };
}

// Draws into the canvas with an empty draw area (a zero-wide one inside it).
Row EmptyArea(const char* name, std::function<int(int sprite, int blend)> draw, bool withBlend = false) {
  return Row{"empty draw area", name,
             [=](std::vector<int>* read, std::vector<int>* made) {
               const int canvas = Canvas(made);
               read->push_back(canvas);
               const int sprite = filtertest::MakeGraphicOfKind(filtertest::GraphicKind::Plain, kW, kH, SpritePx, made);
               const int blend = withBlend ? BlendGraphicAt(0, 0, kW, kH, made) : -1;
               if (SelectDrawTarget(canvas) != 0) return -2;
               if (withBlend && SelectBlendImage(blend, 128, 255) != 0) return -3;
               SetDrawClipArea(6, 4, 6, 26);
               const int result = draw(sprite, blend);
               SelectBlendImage(-1, 0, 0);
               return result;
             },
             Untouched()};
}

std::vector<Row> Rows() {
  const uint32_t box = MakeScreenColor(kBox.r, kBox.g, kBox.b);
  std::vector<Row> rows = {
      // Copies whose source and destination share a surface.
      {"copy", "a graphic into itself, overlapping",
       [](std::vector<int>* read, std::vector<int>* made) {
         const int p = Canvas(made);
         read->push_back(p);
         const RECT r{2, 3, 22, 18};
         return CopyGraphicRectToGraphic(p, &r, 6, 5, p);
       },
       Moved(6, 5, 26, 20, 4, 2)},
      {"copy", "a graphic into itself as screen copy",
       [](std::vector<int>* read, std::vector<int>* made) {
         const int p = Canvas(made);
         read->push_back(p);
         return CopyScreenRectToGraphic(p, 2, 3, 22, 18, 6, 5, p);
       },
       Moved(6, 5, 26, 20, 4, 2)},
      {"copy", "the derived draw target into itself",
       [](std::vector<int>* read, std::vector<int>* made) {
         const int p = Canvas(made);
         read->push_back(p);
         const int d = Derived(4, 2, 30, 24, p, made);
         if (SelectDrawTarget(d) != 0) return -2;
         return CopyScreenRectToGraphic(d, 0, 0, 20, 15, 3, 2, d);
       },
       Moved(7, 4, 27, 19, 3, 2)},
      {"copy", "a parent into a graphic derived from it",
       [](std::vector<int>* read, std::vector<int>* made) {
         const int p = Canvas(made);
         read->push_back(p);
         const int d = Derived(10, 8, 30, 22, p, made);
         const RECT r{0, 0, 25, 18};
         return CopyGraphicRectToGraphic(p, &r, 0, 0, d);
       },
       Moved(10, 8, 35, 26, 10, 8)},
      {"copy", "overlapping derived siblings",
       [](std::vector<int>* read, std::vector<int>* made) {
         const int p = Canvas(made);
         read->push_back(p);
         const int a = Derived(0, 0, 24, 20, p, made), b = Derived(5, 4, 24, 20, p, made);
         const RECT r{0, 0, 18, 14};
         return CopyGraphicRectToGraphic(a, &r, 2, 1, b);
       },
       Moved(7, 5, 25, 19, 7, 5)},
      {"copy", "touching derived siblings",
       [](std::vector<int>* read, std::vector<int>* made) {
         const int p = Canvas(made);
         read->push_back(p);
         const int a = Derived(0, 0, 20, kH, p, made), b = Derived(20, 0, 20, kH, p, made);
         const RECT r{0, 0, 20, kH};
         return CopyGraphicRectToGraphic(a, &r, 0, 0, b);
       },
       Moved(20, 0, 40, kH, 20, 0)},
      {"copy", "a graphic in several textures into itself",
       [](std::vector<int>* read, std::vector<int>* made) {
         const int p = Canvas(made, 16);
         read->push_back(p);
         const RECT r{3, 2, 33, 22};
         return CopyGraphicRectToGraphic(p, &r, 7, 6, p);
       },
       Moved(7, 6, 37, 26, 4, 4)},
      // A copy out of a graphic that is not drawable, held in one texture or several.
      {"copy", "a loaded graphic in several textures into a drawable graphic",
       [](std::vector<int>* read, std::vector<int>* made) {
         const int p = Canvas(made);
         read->push_back(p);
         const RECT r{3, 2, 33, 22};
         return CopyGraphicRectToGraphic(Loaded(made, 16, Other), &r, 5, 4, p);
       },
       [](int, int x, int y) { return x >= 5 && x < 35 && y >= 4 && y < 24 ? Other(x - 2, y - 2) : Base(x, y); }},
      {"copy", "a loaded graphic in several textures into a loaded graphic",
       [](std::vector<int>* read, std::vector<int>* made) {
         const int p = Loaded(made, 0, Base);
         read->push_back(p);
         const RECT r{3, 2, 33, 22};
         return CopyGraphicRectToGraphic(Loaded(made, 16, Other), &r, 5, 4, p);
       },
       [](int, int x, int y) { return x >= 5 && x < 35 && y >= 4 && y < 24 ? Other(x - 2, y - 2) : Base(x, y); }},
      {"copy", "a loaded graphic in one texture into a drawable graphic",
       [](std::vector<int>* read, std::vector<int>* made) {
         const int p = Canvas(made);
         read->push_back(p);
         const RECT r{3, 2, 33, 22};
         return CopyGraphicRectToGraphic(Loaded(made, 0, Other), &r, 5, 4, p);
       },
       [](int, int x, int y) { return x >= 5 && x < 35 && y >= 4 && y < 24 ? Other(x - 2, y - 2) : Base(x, y); }},
      {"copy", "a loaded graphic in several textures into itself",
       [](std::vector<int>* read, std::vector<int>* made) {
         const int p = Loaded(made, 16, Base);
         read->push_back(p);
         const RECT r{3, 2, 33, 22};
         return CopyGraphicRectToGraphic(p, &r, 7, 6, p);
       },
       Moved(7, 6, 37, 26, 4, 4)},
      {"copy", "two cells of one divided load",
       [](std::vector<int>* read, std::vector<int>* made) {
         const std::vector<int> cells = filtertest::LoadCellPair(kW, kH, Base, Other, made);
         *read = cells;
         const RECT r{0, 0, kW - 4, kH - 6};
         return CopyGraphicRectToGraphic(cells[0], &r, 4, 6, cells[1]);
       },
       [](int canvas, int x, int y) {
         if (canvas == 0) return Base(x, y);
         return x >= 4 && y >= 6 ? Base(x - 4, y - 6) : Other(x, y);
       }},
      // A derived graphic as blend graphic, at an odd place and at a cell's place.
      {"blend graphic", "derived at (5, 7)",
       [](std::vector<int>* read, std::vector<int>* made) {
         const int p = Canvas(made);
         read->push_back(p);
         const int sprite = filtertest::MakeGraphicOfKind(filtertest::GraphicKind::Plain, kW, kH, SpritePx, made);
         const int blend = BlendGraphicAt(5, 7, kW + 9, kH + 11, made);
         if (SelectDrawTarget(p) != 0 || SelectBlendImage(blend, 128, 255) != 0) return -2;
         SetBlendingMode(1, 255);
         const int result = DrawGraphicAt(0, 0, sprite, 0);
         SetBlendingMode(0, 255);
         SelectBlendImage(-1, 0, 0);
         return result;
       },
       Weighted()},
      {"blend graphic", "derived at a cell's place",
       [](std::vector<int>* read, std::vector<int>* made) {
         const int p = Canvas(made);
         read->push_back(p);
         const int sprite = filtertest::MakeGraphicOfKind(filtertest::GraphicKind::Plain, kW, kH, SpritePx, made);
         const int blend = BlendGraphicAt(kW, kH, 2 * kW, 2 * kH, made);
         if (SelectDrawTarget(p) != 0 || SelectBlendImage(blend, 128, 255) != 0) return -2;
         SetBlendingMode(1, 255);
         const int result = DrawGraphicStretched(0, 0, kW, kH, sprite, 0);
         SetBlendingMode(0, 255);
         SelectBlendImage(-1, 0, 0);
         return result;
       },
       Weighted()},
      // A pixel read of a derived graphic: inside it its own pixels, past it a refusal.
      {"pixel read", "past a derived graphic",
       [](std::vector<int>* read, std::vector<int>* made) {
         const int p = Canvas(made);
         read->push_back(p);
         const int d = Derived(3, 2, 20, 20, p, made);
         PixelImage img{};
         const RECT inside{0, 0, 20, 20};
         if (BeginScreenPixelAccess(&inside, &img, d, 1, 0) != 0) return -2;
         int wrong = 0;
         for (int y = 0; y < 20; ++y)
           for (int x = 0; x < 20; ++x) {
             const uint32_t v = reinterpret_cast<const uint32_t*>(img.pixels + y * img.pitch)[x];
             const Px want = Base(x + 3, y + 2);
             wrong += (v & 0xFFFFFF) != (uint32_t(want.r) << 16 | uint32_t(want.g) << 8 | uint32_t(want.b));
           }
         EndScreenPixelAccess();
         if (wrong != 0) return -3;
         const RECT past{10, 10, 25, 22};  // inside the parent's surface, past the graphic
         const int result = BeginScreenPixelAccess(&past, &img, d, 1, 0);
         if (result == 0) EndScreenPixelAccess();
         return result;
       },
       Untouched(), -1, -1},
      // A target held in several textures: the device refuses it (and a derived graphic
      // across its textures) rather than draw into its first texture alone; a derived
      // graphic inside one of them is drawn into.
      {"target in several textures", "the graphic",
       [=](std::vector<int>* read, std::vector<int>* made) {
         const int t = Canvas(made, 16);
         read->push_back(t);
         const int selected = SelectDrawTarget(t);
         if (selected != 0) return selected;
         return DrawBoxFilled(2, 3, 38, 27, box);
       },
       Untouched(), -1, 0, Boxed(2, 3, 38, 27)},
      {"target in several textures", "a derived graphic across them",
       [=](std::vector<int>* read, std::vector<int>* made) {
         const int t = Canvas(made, 16);
         read->push_back(t);
         const int selected = SelectDrawTarget(Derived(4, 4, 30, 20, t, made));
         if (selected != 0) return selected;
         return DrawBoxFilled(0, 0, 30, 20, box);
       },
       Untouched(), -1, 0, Boxed(4, 4, 34, 24)},
      {"target in several textures", "a derived graphic inside one",
       [=](std::vector<int>* read, std::vector<int>* made) {
         const int t = Canvas(made, 16);
         read->push_back(t);
         const int selected = SelectDrawTarget(Derived(17, 16, 14, 13, t, made));
         if (selected != 0) return selected;
         return DrawBoxFilled(1, 2, 12, 13, box);
       },
       Boxed(18, 18, 29, 29)},
  };
  // Every draw call once with an empty draw area.
  const auto v = [](float x, float y) { return UserVertex2D{x, y, 0.0f, 0.0f, 0xF0, 0x80, 0x30, 0xFF}; };
  const std::vector<Row> empty = {
      EmptyArea("graphic at", [](int s, int) { return DrawGraphicAt(0, 0, s, 0); }),
      EmptyArea("graphic stretched", [](int s, int) { return DrawGraphicStretched(0, 0, kW, kH, s, 0); }),
      EmptyArea("graphic stretched float", [](int s, int) { return DrawGraphicStretchedFloat(0, 0, kW, kH, s, 0); }),
      EmptyArea("graphic rotated", [](int s, int) { return DrawGraphicRotated(20, 15, 1.0, 0.3, s, 0, 0); }),
      EmptyArea("graphic rotated float", [](int s, int) { return DrawGraphicRotatedFloat(20, 15, 1.0, 0.3, s, 0, 1); }),
      EmptyArea("graphic mirrored", [](int s, int) { return DrawGraphicMirrored(0, 0, s, 0); }),
      EmptyArea("graphic quad", [](int s, int) { return DrawGraphicQuad(0, 0, kW, 2, kW - 3, kH, 1, kH - 1, s, 0); }),
      EmptyArea("graphic region", [](int s, int) { return DrawGraphicRegion(0, 0, 2, 2, 30, 20, s, 0, 0); }),
      EmptyArea("graphic part stretched",
                [](int s, int) { return DrawGraphicPartStretched(0, 0, kW, kH, 2, 2, 20, 15, s, 0); }),
      EmptyArea("graphic with a blend graphic", [](int s, int) { return DrawGraphicAt(0, 0, s, 0); }, true),
      EmptyArea("box filled", [=](int, int) { return DrawBoxFilled(0, 0, kW, kH, box); }),
      EmptyArea("box outline", [=](int, int) { return DrawBoxOutline(0, 0, kW, kH, box); }),
      EmptyArea("rectangle", [=](int, int) { return DrawRectangle(1, 1, kW - 1, kH - 1, box, 1); }),
      EmptyArea("circle", [=](int, int) { return DrawCircleAt(20, 15, 12, box, 1); }),
      EmptyArea("line", [=](int, int) { return DrawLineSegment(0, 15, kW, 15, box, 1); }),
      EmptyArea("thick line", [=](int, int) { return DrawLineSegment(0, 15, kW, 15, box, 6); }),
      EmptyArea("thick line call", [=](int, int) { return DrawThickLine(2, 2, kW - 2, kH - 2, box, 5); }),
      EmptyArea("vertex triangles",
                [=](int, int) {
                  const UserVertex2D t[6] = {v(0, 0), v(kW, 0), v(0, kH), v(kW, 0), v(kW, kH), v(0, kH)};
                  return DrawVertexTriangles(t, 6, 4, NoGraphic, 0, 0);
                }),
      EmptyArea("vertex triangles of a graphic",
                [=](int s, int) {
                  UserVertex2D t[4] = {v(0, 0), v(kW, 0), v(0, kH), v(kW, kH)};
                  t[1].u = t[3].u = t[2].v = t[3].v = 1.0f;
                  return DrawVertexTriangles(t, 4, 5, s, 0, 0);
                }),
      EmptyArea("text", [](int, int) { return DrawTextWithDefaultFont(2, 2, "Kv#", MakeScreenColor(255, 255, 255), 0); }),
  };
  rows.insert(rows.end(), empty.begin(), empty.end());
  return rows;
}

std::vector<filtertest::CanvasOutcome> RunRows(const std::vector<Row>& rows) {
  std::vector<filtertest::CanvasOutcome> out;
  for (const Row& row : rows) out.push_back(filtertest::RunCanvasRow(row.run, kW, kH));
  return out;
}

}  // namespace alias

TEST_F(DrawTable, TwoNamesForOneSurfaceWorkOrAreRefusedOnBothRenderers) {
  using namespace alias;
  const std::vector<Row> rows = Rows();
  std::vector<filtertest::CanvasOutcome> results[2];
  for (int r = 0; r < 2; ++r) {
    StartRenderer(r == 0 ? 1 : 0);
    results[r] = RunRows(rows);
    DeleteAllGraphics();
  }
  StartRenderer(1);
  const char* const renderers[2] = {"Direct3D", "software"};
  int failing = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(std::string(row.group) + " / " + row.name);
    bool ok = true;
    for (int r = 0; r < 2; ++r) {
      const filtertest::CanvasOutcome& got = results[r][i];
      EXPECT_EQ(r == 0 ? row.direct3DResult : row.softwareResult, got.returned) << renderers[r];
      ok = ok && got.returned == (r == 0 ? row.direct3DResult : row.softwareResult);
      const Formula& want = r == 1 && row.softwareExpected ? row.softwareExpected : row.expected;
      std::string first;
      const int wrong = filtertest::CountWrongCanvasPixels(got, want, kW, kH, kAliasTolerance, &first);
      EXPECT_EQ(0, wrong) << renderers[r] << " against the formula; first " << first;
      ok = ok && wrong == 0;
    }
    if (!row.softwareExpected) {
      const filtertest::CanvasOutcome& d3d = results[0][i];
      std::string first;
      const int wrong = filtertest::CountWrongCanvasPixels(results[1][i], [&](int c, int x, int y) {
        return c < int(d3d.canvases.size()) && d3d.canvases[size_t(c)].size() == size_t(kW * kH)
                   ? d3d.canvases[size_t(c)][size_t(y * kW + x)]
                   : Px{-999, -999, -999, 0};
      }, kW, kH, kAliasTolerance, &first);
      EXPECT_EQ(0, wrong) << "software against Direct3D; first " << first;
      ok = ok && wrong == 0;
    }
    failing += ok ? 0 : 1;
  }
  std::printf("two names for one surface: %zu rows x 2 renderers, every pixel of %d x %d canvases; %d rows failing\n",
              rows.size(), kW, kH, failing);
}
