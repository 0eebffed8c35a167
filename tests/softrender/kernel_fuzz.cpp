// Fuzz target of the software kernels over storage at its edges: plain, stretched and
// rotated blits, triangles, quads, rectangles, lines and circles, and the rectangle
// copy, fill and run table of MEMIMG storage. Images and views reach 100,000 pixels on
// a side; the source may be the destination's own storage; positions, rectangles and
// vertices reach the ends of the int range, stretched ratios their limits.
//
// Besides any sanitizer report, a run fails when a kernel writes outside its draw area
// (or a copy outside its destination view), changes a storage it only reads, draws a
// source of the destination's own storage otherwise than from a copy taken first, or
// when a blit differs from the reference model.
//
// The input: a header (formats, storage sizes, views, draw area, settings), then
// operations, each a byte choosing it and its arguments (see Reader). A seed corpus is
// written beside the program at start and added to the run.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/softrender/raster.h"
#include "engine/softrender/soft_blit.h"
#include "engine/softrender/soft_settings.h"
#include "engine/softrender/soft_tables.h"
#include "tests/softrender/blit_reference.h"

namespace {

// ---- argument values ----

const int32_t kInts[] = {INT_MIN, INT_MIN + 1, INT_MAX, INT_MAX - 1, -65536, -32768, -32767, 32767, 32768, 65535,
                         65536,   65537,       67261,   -67261,      99999,  100000, 1 << 29, -(1 << 29), 8191, 8192};
constexpr int kIntCount = sizeof(kInts) / sizeof(kInts[0]);
const float kFloats[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), FLT_MAX, -FLT_MAX, 0.0f, -0.0f, 1e-30f, 1e30f,
                         65536.0f, 1.0f, -1.0f, 1.5707964f, 3.1415927f, 0.001f, 2048.0f};
constexpr int kFloatCount = sizeof(kFloats) / sizeof(kFloats[0]);
// Storage sides besides the small ones: the limits of the stretch ratio, the rotated and
// textured kernels' largest sources, and the largest side made here.
const int kSides[] = {65535, 65536, 65537, 67261, 99999, 100000, 32767, 32768, 8191, 8192, 8193, 4096, 4097};
constexpr int kSideCount = sizeof(kSides) / sizeof(kSides[0]);
constexpr int64_t kMaxStoragePixels = 1 << 17;
const int kModes[] = {0, 1, 2, 3, 4, 10, 11, 7, -5, 12};
const int kParams[] = {0, 1, 127, 128, 129, 254, 255};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  bool Empty() const { return n_ == 0; }
  uint8_t Byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v | uint32_t{Byte()} << (8 * i);
    return v;
  }
  // 0: a value of the edge table (next byte), 1: four raw bytes, else the byte - 128.
  int32_t Int() {
    const uint8_t tag = Byte();
    if (tag == 0) return kInts[Byte() % kIntCount];
    if (tag == 1) return int32_t(U32());
    return int32_t(tag) - 128;
  }
  // 0: a value of the edge table (next byte), else (byte - 128) / 16.
  float Float() {
    const uint8_t tag = Byte();
    if (tag == 0) return kFloats[Byte() % kFloatCount];
    return float(int(tag) - 128) / 16.0f;
  }
  // A storage side: 1 to 128, or one of the large sides (byte 128 + index).
  int Side() {
    const uint8_t b = Byte();
    return b < 128 ? b + 1 : kSides[(b - 128) % kSideCount];
  }
  // 0 .. n (n >= 0), from four bytes.
  int Within(int n) { return int(U32() % uint32_t(n + 1)); }

 private:
  const uint8_t* p_;
  size_t n_;
};

// ---- the world of one input ----

struct Flags {
  bool is32, alpha, paletted, runTable, shared, blend;
};

struct World {
  Flags f{};
  MEMIMG a{}, b{}, blend{};  // destination storage, source storage (or a again), blend graphic
  MEMIMG dest{}, source{};   // views
  MEMIMG other{};            // a third view of the source's storage, for its run table
  int tableOn = -1;          // the table's view: 0 the source view, 1 the whole storage, 2 the other view
  RECT area{};               // draw area in destination view coordinates
  ~World() {
    for (MEMIMG* m : {&dest, &source, &other, &blend, &b, &a}) ReleaseMemImg(m);
  }
  MEMIMG* SourceStorage() { return f.shared ? &a : &b; }
  MEMIMG* TableView() { return tableOn == 0 ? &source : tableOn == 1 ? SourceStorage() : &other; }
};

int Format(const Flags& f) { return f.is32 ? MemImgFormat_XRGB8 : MemImgFormat_R5G6B5; }

// Sides whose product stays within the pixels one storage may have here.
void LimitSides(int* w, int* h) {
  if (int64_t{*w} * *h > kMaxStoragePixels) *h = int(kMaxStoragePixels / *w) > 0 ? int(kMaxStoragePixels / *w) : 1;
  if (int64_t{*w} * *h > kMaxStoragePixels) *w = int(kMaxStoragePixels);
}

// Pixel bytes from a xorshift generator seeded by the input.
struct Noise {
  uint64_t state;
  uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

void FillRandom(MEMIMG* m, Noise* noise) {
  const size_t bytes = size_t(m->base->pitch) * size_t(m->base->height);
  for (size_t i = 0; i < bytes; i += 8) {
    const uint64_t v = noise->Next();
    std::memcpy(m->base->pixelBlock + i, &v, bytes - i < 8 ? bytes - i : 8);
  }
}

// Key pixels sprinkled over a storage (about one in four) so that keyed drawing and run
// tables meet them.
void SprinkleKeys(MEMIMG* m, Noise* noise) {
  const MemImgBase* base = m->base;
  const int bytes = base->pixelBytes;
  for (int y = 0; y < base->height; ++y)
    for (int x = 0; x < base->width; x += 1 + int(noise->Next() % 7))
      std::memcpy(base->pixelBlock + size_t(y) * base->pitch + size_t(x) * bytes, &base->colorKey,
                  size_t(bytes > 4 ? 4 : bytes));
}

MEMIMG View(MEMIMG* storage, Reader& in) {
  const int x = in.Within(storage->width - 1), y = in.Within(storage->height - 1);
  const int w = 1 + in.Within(storage->width - x - 1), h = 1 + in.Within(storage->height - y - 1);
  MEMIMG v{};
  CreateSubMemImg(&v, storage, x, y, w, h);
  return v;
}

bool MakeWorld(Reader& in, World* w) {
  const uint8_t bits = in.Byte();
  w->f = Flags{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0, (bits & 16) != 0, (bits & 32) != 0};
  Noise rng{0x9E3779B97F4A7C15ull ^ in.U32()};
  int aw = in.Side(), ah = in.Side();
  LimitSides(&aw, &ah);
  const int format = Format(w->f);
  // A source sharing the destination's storage gives that storage its kind.
  const bool sharedKind = w->f.shared;
  if (CreateMemImg(&w->a, aw, ah, -1, uint32_t(rng.Next()) & 0xFFFF, format, sharedKind && w->f.paletted, sharedKind && w->f.alpha,
                   sharedKind && w->f.runTable, nullptr) < 0)
    return false;
  FillRandom(&w->a, &rng);
  if (!w->f.shared) {
    int bw = in.Side(), bh = in.Side();
    LimitSides(&bw, &bh);
    if (CreateMemImg(&w->b, bw, bh, -1, uint32_t(rng.Next()) & 0xFFFF, format, w->f.paletted, w->f.alpha, w->f.runTable, nullptr) < 0)
      return false;
    FillRandom(&w->b, &rng);
  }
  MEMIMG* s = w->SourceStorage();
  if (s->base->paletted) {
    s->base->colorsUsed = 256;
    for (int i = 0; i < 2048; ++i) s->base->paletteBlock[i] = uint8_t(rng.Next());
    s->base->colorKey &= 0xFF;
  } else if (!w->f.is32 && !s->base->alpha) {
    s->base->colorKey &= 0xFFFF;
  }
  SprinkleKeys(s, &rng);
  w->dest = View(&w->a, in);
  w->source = View(s, in);
  if (w->dest.magic != MemImgMagic || w->source.magic != MemImgMagic) return false;
  const int left = in.Within(w->dest.width), top = in.Within(w->dest.height);
  w->area = RECT{left, top, left + in.Within(w->dest.width - left), top + in.Within(w->dest.height - top)};
  SoftSettings.drawArea = w->area;
  SoftSettings.blendMode = kModes[in.Byte() % 10];
  const uint8_t p = in.Byte();
  SoftSettings.blendParam = p < 7 ? kParams[p] : p;
  SoftSettings.tint = in.Byte() & 1 ? 0xFFFFFFu : in.U32() & 0xFFFFFF;
  if (w->f.blend && int64_t{w->source.width} * w->source.height <= kMaxStoragePixels) {
    if (CreateMemImg(&w->blend, w->source.width, w->source.height, -1, 0, MemImgFormat_Byte, 0, 0, 0, nullptr) < 0)
      return false;
    FillRandom(&w->blend, &rng);
    BuildBlendImageWeights(int(rng.Next() & 0xFF), int(rng.Next() & 0xFF));
  }
  if (s->base->runTable) {
    w->other = View(s, in);
    if (w->other.magic != MemImgMagic) return false;
    w->tableOn = in.Byte() % 3;
    BuildMemImgRunTable(w->TableView());
  }
  return true;
}

// ---- checks ----

using Bytes = std::vector<uint8_t>;

Bytes Snapshot(const MEMIMG& m) {
  const uint8_t* p = m.base->pixelBlock;
  return Bytes(p, p + size_t(m.base->pitch) * size_t(m.base->height));
}
void Restore(MEMIMG* m, const Bytes& b) { std::memcpy(m->base->pixelBlock, b.data(), b.size()); }
// True when the storage holds the snapshot's bytes.
bool Holds(const MEMIMG& m, const Bytes& b) { return std::memcmp(m.base->pixelBlock, b.data(), b.size()) == 0; }

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "kernel fuzz: %s\n", what);
  std::abort();
}

// True when no byte of the view's storage outside `box` of the view (in view
// coordinates) differs from the snapshot.
bool OnlyBoxChanged(const MEMIMG& view, const RECT& box, const Bytes& before) {
  const MemImgBase* base = view.base;
  const uint8_t* after = base->pixelBlock;
  const int64_t offset = view.pixels - base->pixelBlock;
  const int64_t x0 = (offset % base->pitch) / base->pixelBytes, y0 = offset / base->pitch;
  const size_t pitch = size_t(base->pitch);
  for (int64_t row = 0; row < base->height; ++row) {
    const size_t start = size_t(row) * pitch;
    if (std::memcmp(after + start, before.data() + start, pitch) == 0) continue;
    const int64_t y = row - y0;
    if (y < box.top || y >= box.bottom) return false;
    // The row's bytes left and right of the box.
    const int64_t left = (x0 + box.left) * base->pixelBytes, right = (x0 + box.right) * base->pixelBytes;
    if (std::memcmp(after + start, before.data() + start, size_t(left)) != 0) return false;
    if (std::memcmp(after + start + right, before.data() + start + right, pitch - size_t(right)) != 0) return false;
  }
  return true;
}

// A separate image holding what a view shows, with its storage's kind and palette.
struct Copy {
  MEMIMG image{};
  explicit Copy(const MEMIMG& view) {
    const MemImgBase* b = view.base;
    if (CreateMemImg(&image, view.width, view.height, -1, b->colorKey, b->format, b->paletted, b->alpha, 0, nullptr) < 0)
      Fail("no copy of the source could be made");
    for (int y = 0; y < view.height; ++y)
      std::memcpy(image.pixels + size_t(y) * image.base->pitch, view.pixels + size_t(y) * b->pitch,
                  size_t(view.width) * size_t(b->pixelBytes));
    if (b->paletted) {
      std::memcpy(image.base->paletteBlock, b->paletteBlock, 2048);
      image.base->colorsUsed = b->colorsUsed;
    }
  }
  ~Copy() { ReleaseMemImg(&image); }
};

bool SharesStorage(const MEMIMG& a, const MEMIMG& b) { return a.base == b.base; }

using DrawFn = std::function<void(MEMIMG* dest, const MEMIMG* source)>;
// The reference model of a blit, or null.
using RefFn = std::function<void(MEMIMG* dest, const MEMIMG* source)>;

// Runs a kernel from the source view (if it reads one) into the destination view and
// checks it.
void CheckDraw(World& w, bool readsSource, const DrawFn& draw, const RefFn& ref) {
  const Bytes beforeA = Snapshot(w.a);
  const Bytes beforeB = w.f.shared ? Bytes{} : Snapshot(w.b);
  const Bytes beforeBlend = w.blend.magic == MemImgMagic ? Snapshot(w.blend) : Bytes{};
  // A source of the destination's storage is drawn as a copy of it taken first would be
  // (a run table does not come along to the copy: such sources are left out).
  const bool shared = readsSource && SharesStorage(w.dest, w.source);
  const bool sharedChecked = shared && !MemImgRunTableDescribes(&w.source);
  std::unique_ptr<Copy> copy;
  if (sharedChecked) copy = std::make_unique<Copy>(w.source);
  draw(&w.dest, &w.source);
  if (!OnlyBoxChanged(w.dest, w.area, beforeA)) Fail("a kernel wrote outside its draw area");
  if (!w.f.shared && !Holds(w.b, beforeB)) Fail("a kernel changed its source's storage");
  if (!beforeBlend.empty() && !Holds(w.blend, beforeBlend)) Fail("a kernel changed the blend graphic");
  if (!readsSource && !ref) return;
  const Bytes got = Snapshot(w.a);

  if (shared && !sharedChecked) return;
  if (shared) {
    Restore(&w.a, beforeA);
    draw(&w.dest, &copy->image);
    if (!Holds(w.a, got)) Fail("a source of the destination's storage was not read as before the call");
  }
  // The reference model, on draw areas small enough for its per-pixel pace.
  const int64_t areaPixels = int64_t{w.area.right - w.area.left} * (w.area.bottom - w.area.top);
  if (!ref || areaPixels > (1 << 14)) return;
  Restore(&w.a, beforeA);
  ref(&w.dest, shared ? &copy->image : &w.source);
  if (!Holds(w.a, got)) Fail("a blit differs from the reference model");
  Restore(&w.a, got);
}

// Copies or fills into a view: nothing outside the view changes.
void CheckWriteInto(World& w, MEMIMG* into, const std::function<void()>& write) {
  const Bytes beforeA = Snapshot(w.a);
  const Bytes beforeB = w.f.shared ? Bytes{} : Snapshot(w.b);
  write();
  const RECT whole{0, 0, into->width, into->height};
  const bool inA = into->base == w.a.base;
  if (!OnlyBoxChanged(*into, whole, inA ? beforeA : beforeB)) Fail("a copy or fill wrote outside its view");
  if (!inA && !Holds(w.a, beforeA)) Fail("a copy or fill into one storage changed another");
  if (inA && !w.f.shared && !Holds(w.b, beforeB)) Fail("a copy or fill into one storage changed another");
}

// ---- operations ----

enum Op {
  OpPlain, OpStretch, OpRotate, OpTriangle, OpQuad, OpRect, OpLine, OpLines, OpCircle, OpCopyRect, OpFillRect,
  OpBuildRuns, OpCount
};

RECT ReadRect(Reader& in) {
  const int32_t l = in.Int(), t = in.Int(), r = in.Int(), b = in.Int();
  return RECT{l, t, r, b};
}

void RunOp(World& w, Reader& in) {
  const MEMIMG* blend = w.blend.magic == MemImgMagic ? &w.blend : nullptr;
  switch (in.Byte() % OpCount) {
    case OpPlain: {
      const int x = in.Int(), y = in.Int(), t = in.Byte() % 3;
      CheckDraw(
          w, true, [&](MEMIMG* d, const MEMIMG* s) { RenderMemImg(d, s, x, y, t, blend); },
          [&](MEMIMG* d, const MEMIMG* s) { RefRenderMemImg(d, s, x, y, t, blend); });
      break;
    }
    case OpStretch: {
      const RECT r = ReadRect(in);
      const int t = in.Byte() % 3;
      CheckDraw(
          w, true, [&](MEMIMG* d, const MEMIMG* s) { RenderMemImgStretched(d, s, &r, t, blend); },
          [&](MEMIMG* d, const MEMIMG* s) { RefRenderMemImgStretched(d, s, &r, t, blend); });
      break;
    }
    case OpRotate: {
      const int cx = in.Int(), cy = in.Int();
      const float angle = in.Float(), scale = in.Float();
      const int t = in.Byte() % 3, turn = in.Byte() & 1;
      RefFn ref;
      if (!turn)
        ref = [&](MEMIMG* d, const MEMIMG* s) { RefRenderMemImgRotated(d, s, cx, cy, angle, scale, t, blend); };
      CheckDraw(
          w, true, [&](MEMIMG* d, const MEMIMG* s) { RenderMemImgRotated(d, s, cx, cy, angle, scale, t, turn, blend); }, ref);
      break;
    }
    case OpTriangle: {
      MemImgVertex v[3];
      for (MemImgVertex& p : v) p = MemImgVertex{in.Int(), in.Int(), in.Int(), in.Int()};
      const bool textured = in.Byte() & 1;
      const int t = in.Byte() % 3, color = int(in.U32());
      CheckDraw(
          w, textured,
          [&](MEMIMG* d, const MEMIMG* s) { RenderTriangleToMemImg(d, textured ? s : nullptr, v, t, blend, color); },
          nullptr);
      break;
    }
    case OpQuad: {
      int32_t c[8];
      for (int32_t& v : c) v = in.Int();
      const int t = in.Byte() % 3;
      CheckDraw(w, true, [&](MEMIMG* d, const MEMIMG* s) { RenderMemImgQuad(d, s, c, t, blend); }, nullptr);
      break;
    }
    case OpRect: {
      const RECT r = ReadRect(in);
      const bool whole = in.Byte() % 8 == 0;
      const int color = int(in.U32());
      CheckDraw(w, false, [&](MEMIMG* d, const MEMIMG*) { RenderRectToMemImg(d, whole ? nullptr : &r, color); }, nullptr);
      break;
    }
    case OpLine: {
      const RECT r = ReadRect(in);
      const int color = int(in.U32());
      CheckDraw(w, false, [&](MEMIMG* d, const MEMIMG*) { RenderLineToMemImg(d, r.left, r.top, r.right, r.bottom, color); },
                nullptr);
      break;
    }
    case OpLines: {
      std::vector<MemImgLineSpec> lines(in.Byte() % 6);
      for (MemImgLineSpec& l : lines) l = MemImgLineSpec{in.Int(), in.Int(), in.Int(), in.Int(), int32_t(in.U32()), 0};
      CheckDraw(
          w, false, [&](MEMIMG* d, const MEMIMG*) { RenderLinesToMemImg(d, lines.data(), int(lines.size())); }, nullptr);
      break;
    }
    case OpCircle: {
      const int cx = in.Int(), cy = in.Int(), r = in.Int(), color = int(in.U32()), fill = in.Byte() & 1;
      CheckDraw(w, false, [&](MEMIMG* d, const MEMIMG*) { RenderCircleToMemImg(d, cx, cy, r, color, fill); }, nullptr);
      break;
    }
    case OpCopyRect: {
      // Between the two views, either way, or within one.
      const uint8_t which = in.Byte();
      MEMIMG* to = which & 1 ? &w.source : &w.dest;
      const MEMIMG* from = which & 2 ? &w.source : &w.dest;
      const RECT r = ReadRect(in);
      const bool whole = in.Byte() % 8 == 0;
      const int x = in.Int(), y = in.Int();
      CheckWriteInto(w, to, [&] { CopyMemImgRect(to, from, whole ? nullptr : &r, x, y); });
      break;
    }
    case OpFillRect: {
      MEMIMG* to = in.Byte() & 1 ? &w.source : &w.dest;
      const RECT r = ReadRect(in);
      const uint32_t value = in.U32();
      CheckWriteInto(w, to, [&] { FillMemImgRect(to, &r, value); });
      break;
    }
    default:  // the run table built over another view of the source's storage
      if (w.tableOn < 0) break;
      w.tableOn = in.Byte() % 3;
      BuildMemImgRunTable(w.TableView());
      break;
  }
  // Pixels written after the table was built: it is built again over its view, as a
  // fill of the whole image would (a table the pixels have left behind is no fault).
  if (w.tableOn >= 0) BuildMemImgRunTable(w.TableView());
}

constexpr int kMaxOps = 6;

// ---- the seed corpus ----

// The bytes of Reader values.
struct Writer {
  Bytes b;
  void Byte(int v) { b.push_back(uint8_t(v)); }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  }
  void Near(int v) { Byte(v + 128); }  // -126 .. 127
  void Edge(int32_t v) {
    for (int i = 0; i < kIntCount; ++i)
      if (kInts[i] == v) return Byte(0), Byte(i);
    Byte(1), U32(uint32_t(v));
  }
  void Int(int32_t v) { v >= -126 && v <= 127 ? Near(v) : Edge(v); }
  void Float(float f) {
    for (int i = 0; i < kFloatCount; ++i)
      if (std::memcmp(&kFloats[i], &f, 4) == 0) return Byte(0), Byte(i);
    Byte(int(f * 16.0f) + 128);
  }
  void Side(int s) {
    for (int i = 0; i < kSideCount; ++i)
      if (kSides[i] == s) return Byte(128 + i);
    Byte(s - 1);
  }
  void Rect(int32_t l, int32_t t, int32_t r, int32_t bottom) { Int(l), Int(t), Int(r), Int(bottom); }
};

struct SeedWorld {
  int bits;            // Flags: 1 32-bit, 2 alpha, 4 paletted, 8 run table, 16 shared, 32 blend graphic
  int aw, ah, bw, bh;  // storage sides (b unused when shared)
  RECT destView, sourceView;  // x, y, width, height
  RECT area;                  // left, top, right, bottom in the destination view
  int mode, paramByte;
  int tableOn;      // with a run table: 0 the source view, 1 the whole storage, 2 `other`
  RECT other;       // x, y, width, height
};

Writer Header(const SeedWorld& s) {
  Writer w;
  w.Byte(s.bits);
  w.U32(12345);
  w.Side(s.aw), w.Side(s.ah);
  if (!(s.bits & 16)) w.Side(s.bw), w.Side(s.bh);
  // Within(n) takes the value modulo n + 1: the value itself where it fits.
  auto view = [&](const RECT& v) { w.U32(uint32_t(v.left)), w.U32(uint32_t(v.top)), w.U32(uint32_t(v.right - 1)), w.U32(uint32_t(v.bottom - 1)); };
  view(s.destView);
  view(s.sourceView);
  w.U32(uint32_t(s.area.left)), w.U32(uint32_t(s.area.top));
  w.U32(uint32_t(s.area.right - s.area.left)), w.U32(uint32_t(s.area.bottom - s.area.top));
  int mode = 0;
  for (int i = 0; i < 10; ++i)
    if (kModes[i] == s.mode) mode = i;
  w.Byte(mode);
  w.Byte(s.paramByte);
  w.Byte(1);  // white tint
  if (s.bits & 8) view(s.other), w.Byte(s.tableOn);
  return w;
}

std::vector<Bytes> SeedInputs() {
  std::vector<Bytes> seeds;
  auto add = [&](const SeedWorld& s, const std::function<void(Writer&)>& ops) {
    Writer w = Header(s);
    ops(w);
    seeds.push_back(w.b);
  };
  // A small destination and a separate small source; the draw area the whole view.
  const SeedWorld small{1, 64, 16, 24, 12, {0, 0, 64, 16}, {0, 0, 24, 12}, {0, 0, 64, 16}, 0, 6, 0, {0, 0, 1, 1}};
  // The same storage as destination and source.
  SeedWorld self = small;
  self.bits = 1 | 16;
  self.sourceView = RECT{0, 0, 64, 16};

  // Sources beyond the stretch ratio's reach: 67,261 wide or tall, drawn 39 pixels.
  SeedWorld wide = small;
  wide.bw = 67261, wide.bh = 1, wide.sourceView = RECT{0, 0, 67261, 1};
  add(wide, [](Writer& w) { w.Byte(OpStretch), w.Rect(0, 0, 39, 1), w.Byte(0); });
  add(wide, [](Writer& w) { w.Byte(OpStretch), w.Rect(39, 2, 0, 3), w.Byte(1); });
  SeedWorld tall = small;
  tall.bw = 1, tall.bh = 67261, tall.sourceView = RECT{0, 0, 1, 67261};
  tall.destView = RECT{0, 0, 8, 16}, tall.aw = 8, tall.ah = 64, tall.area = RECT{0, 0, 8, 16};
  add(tall, [](Writer& w) { w.Byte(OpStretch), w.Rect(0, 0, 1, 15), w.Byte(0); });
  // A cell of a wider storage: columns outside it must not show.
  SeedWorld cell = wide;
  cell.bw = 99999, cell.sourceView = RECT{1000, 0, 67261, 1};
  add(cell, [](Writer& w) { w.Byte(OpStretch), w.Rect(0, 0, 39, 1), w.Byte(0), w.Byte(OpStretch), w.Rect(39, 1, 0, 2), w.Byte(0); });
  // Ratios at their limits: 32,767 and 32,768 wide, mirrored, from one pixel and a wide
  // storage 100,000 pixels across.
  SeedWorld limits = small;
  limits.aw = 100000, limits.ah = 2, limits.destView = RECT{0, 0, 100000, 2}, limits.area = RECT{0, 0, 100000, 2};
  limits.bw = 1, limits.bh = 1, limits.sourceView = RECT{0, 0, 1, 1};
  add(limits, [](Writer& w) {
    w.Byte(OpStretch), w.Rect(0, 0, 32767, 2), w.Byte(0);
    w.Byte(OpStretch), w.Rect(32767, 0, 0, 1), w.Byte(0);
    w.Byte(OpStretch), w.Rect(0, 0, 32768, 1), w.Byte(0);
    w.Byte(OpStretch), w.Rect(-32767, 0, 0, 1), w.Byte(2);
  });

  // An image drawn into itself: plain copies both ways, a blend mode, stretched,
  // rotated and turned, triangles and quads; and views of one storage overlapping.
  add(self, [](Writer& w) { w.Byte(OpPlain), w.Int(1), w.Int(0), w.Byte(0), w.Byte(OpPlain), w.Int(-2), w.Int(1), w.Byte(0); });
  SeedWorld selfAdd = self;
  selfAdd.mode = 2, selfAdd.paramByte = 6;
  add(selfAdd, [](Writer& w) { w.Byte(OpPlain), w.Int(3), w.Int(0), w.Byte(1); });
  SeedWorld views = self;
  views.destView = RECT{2, 4, 40, 10}, views.sourceView = RECT{0, 1, 48, 12}, views.area = RECT{0, 0, 40, 10};
  add(views, [](Writer& w) {
    w.Byte(OpPlain), w.Int(0), w.Int(0), w.Byte(0);
    w.Byte(OpStretch), w.Rect(40, 0, 0, 10), w.Byte(0);
    w.Byte(OpRotate), w.Int(20), w.Int(5), w.Float(1.5707964f), w.Float(1.0f), w.Byte(0), w.Byte(0);
    w.Byte(OpRotate), w.Int(20), w.Int(5), w.Float(3.1415927f), w.Float(1.0f), w.Byte(0), w.Byte(1);
    w.Byte(OpQuad), w.Int(30), w.Int(0), w.Int(39), w.Int(9), w.Int(0), w.Int(2), w.Int(12), w.Int(9), w.Byte(0);
    w.Byte(OpTriangle);
    for (int v : {0, 0, 0, 0, 39, 2, 47, 0, 5, 9, 0, 11}) w.Int(v);
    w.Byte(1), w.Byte(0), w.U32(0x123456);
  });

  // Run tables of a storage shared by views: built over the top half, drawn through
  // the bottom half (the same size elsewhere) and through the whole (taller); then the
  // view it was built over.
  SeedWorld runs = small;
  runs.bits = 1 | 8, runs.bw = 16, runs.bh = 8, runs.destView = RECT{0, 0, 16, 8}, runs.area = RECT{0, 0, 16, 8};
  runs.other = RECT{0, 0, 16, 4}, runs.tableOn = 2;
  for (const RECT& view : {RECT{0, 4, 16, 4}, RECT{0, 0, 16, 8}, RECT{0, 0, 16, 4}}) {
    runs.sourceView = view;
    add(runs, [](Writer& w) { w.Byte(OpPlain), w.Int(0), w.Int(0), w.Byte(1), w.Byte(OpBuildRuns), w.Byte(1); });
  }

  // Rectangle copies with empty and huge rectangles, and positions at the int ends.
  add(self, [](Writer& w) {
    w.Byte(OpCopyRect), w.Byte(0), w.Rect(INT_MIN, 5, INT_MAX, 0), w.Byte(1), w.Int(0), w.Int(0);
    w.Byte(OpCopyRect), w.Byte(0), w.Rect(INT_MIN, 0, INT_MAX, 1), w.Byte(1), w.Int(0), w.Int(0);
    w.Byte(OpCopyRect), w.Byte(3), w.Rect(0, 0, 8, 8), w.Byte(1), w.Int(INT_MAX), w.Int(INT_MIN);
    w.Byte(OpCopyRect), w.Byte(0), w.Rect(0, 0, 20, 6), w.Byte(1), w.Int(1), w.Int(1);
    w.Byte(OpFillRect), w.Byte(0), w.Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX), w.U32(7);
  });

  // Every kernel with its arguments at the int ends, on both formats.
  for (int bits : {1, 0, 1 | 2, 1 | 4, 32 | 1}) {
    SeedWorld edges = small;
    edges.bits = bits;
    edges.area = RECT{3, 2, 60, 14};
    add(edges, [](Writer& w) {
      w.Byte(OpPlain), w.Int(INT_MAX), w.Int(INT_MIN), w.Byte(1);
      w.Byte(OpPlain), w.Int(-5), w.Int(-3), w.Byte(0);
      w.Byte(OpStretch), w.Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX), w.Byte(0);
      w.Byte(OpStretch), w.Rect(60, 14, -2, -1), w.Byte(1);
      w.Byte(OpRotate), w.Int(INT_MAX), w.Int(INT_MIN), w.Float(3.1415927f), w.Float(2048.0f), w.Byte(0), w.Byte(0);
      w.Byte(OpRotate), w.Int(30), w.Int(8), w.Float(0.5f), w.Float(1.0f), w.Byte(1), w.Byte(0);
    });
    add(edges, [](Writer& w) {
      w.Byte(OpTriangle);
      for (int32_t v : {INT_MIN, INT_MIN, 0, 0, INT_MAX, 5, 24, 0, 3, INT_MAX, 0, 12}) w.Int(v);
      w.Byte(1), w.Byte(0), w.U32(0xFFFFFFFF);
      w.Byte(OpQuad);
      for (int32_t v : {INT_MIN, INT_MIN, INT_MAX, INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MAX}) w.Int(v);
      w.Byte(1);
      w.Byte(OpRect), w.Rect(INT_MAX, INT_MIN, INT_MIN, INT_MAX), w.Byte(1), w.U32(0x55);
      w.Byte(OpLine), w.Rect(INT_MIN, INT_MAX, INT_MAX, INT_MIN), w.U32(0x77);
      w.Byte(OpLines), w.Byte(2);
      for (int32_t v : {INT_MIN, 0, INT_MAX, 15}) w.Int(v);
      w.U32(1);
      for (int32_t v : {5, INT_MAX, 5, INT_MIN}) w.Int(v);
      w.U32(2);
      w.Byte(OpCircle), w.Int(INT_MAX), w.Int(INT_MIN), w.Int(INT_MAX), w.U32(3), w.Byte(1);
    });
  }
  return seeds;
}

// Writes the seeds beside the program and adds them to the run (-seed_inputs).
void AddSeedCorpus(int* argc, char*** argv) {
  const std::string dir = std::string((*argv)[0]) + ".seeds";
  if (std::system(("mkdir -p '" + dir + "'").c_str()) != 0) return;
  std::string names;
  const std::vector<Bytes> seeds = SeedInputs();
  for (size_t i = 0; i < seeds.size(); ++i) {
    const std::string name = dir + "/seed" + std::to_string(i);
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(seeds[i].data()), std::streamsize(seeds[i].size()));
    names += (names.empty() ? "" : ",") + name;
  }
  std::ofstream(dir + "/list") << names;
  static std::vector<char*> args;
  static std::string flag;
  flag = "-seed_inputs=@" + dir + "/list";
  args.assign(*argv, *argv + *argc);
  args.push_back(flag.data());
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  BuildMemImgLookupTables();
  // Only when the program runs its own corpus: a single input given to reproduce runs alone.
  bool files = false;
  for (int i = 1; i < *argc; ++i) files |= (*argv)[i][0] != '-';
  if (!files) AddSeedCorpus(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  World w;
  if (!MakeWorld(in, &w)) return 0;
  for (int i = 0; i < kMaxOps && !in.Empty(); ++i) RunOp(w, in);
  return 0;
}
