// The filter roads held against each other: every filter and blend type over every kind
// of source graphic (plain, loaded from a file image; a cell of a divided load; a graphic
// in several textures; the drawable graphic selected as draw target), at sizes that are
// and are not powers of two, with every kind of blend graphic (and gradient graphic for
// the gradient map). The shader road's pixels equal the processor road's within
// kTolerance per channel (exactly for the RGBA mix's channel copies, within
// kHsbTolerance for HSB's hue and lightness steps), and the processor road over the
// device's graphics equals the software renderer's exactly; every road returns 0. The
// largest difference per type is printed.
#include <gtest/gtest.h>

#include "engine/system/engine_state.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "engine/graphics/filter/image_filter.h"
#include "engine/graphics/format_table.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/graphics_system.h"
#include "engine/korvex.h"
#include "tests/graphics/device_fixture.h"
#include "tests/graphics/filter_road.h"

namespace {

using filtertest::GraphicKind;
using filtertest::Px;

// Sources of every kind; blend graphics and gradients of the kinds a partner graphic has
// (one selected as draw target is a source's kind only).
constexpr GraphicKind kSourceKinds[] = {GraphicKind::Plain, GraphicKind::Cell, GraphicKind::SeveralTextures,
                                        GraphicKind::Drawable};
constexpr GraphicKind kPartnerKinds[] = {GraphicKind::Plain, GraphicKind::Cell, GraphicKind::SeveralTextures};
// Destinations: drawable with alpha in one texture, loaded (not drawable: the shader road
// works in a pool texture and copies back), drawable in several textures. Each case takes
// one in turn, so every type meets each kind at some size.
enum class DestKind { Drawable, Loaded, SeveralTextures };
constexpr int kDestKinds = 3;
const char* DestName(DestKind d) {
  return d == DestKind::Drawable ? "drawable" : d == DestKind::Loaded ? "loaded" : "several-texture";
}

struct Size {
  int w, h;
};
constexpr Size kSizes[] = {{1, 1}, {3, 1}, {12, 4}, {37, 29}, {64, 64}};

// The blend graphic is larger than the rectangle and read from (2, 1).
constexpr int kBlendX = 2, kBlendY = 1;

// The shader road rounds in floating point where the processor truncates in fixed point.
constexpr int kTolerance = 3;
constexpr int kHsbTolerance = 5;

struct Kind {
  const char* name;
  int blend, type, ratio;
  std::vector<int> params;  // the gradient map's first one is its gradient graphic
  int tolerance;
  bool usesPartner() const { return blend || type == FilterGradientMap; }
};

// Each type once, some twice with other parameters (the gauss's 8 and 32 taps, the
// down-scale's factors, bright clip with and without fill, the HSB's turn and lock, the
// gradient map reversed, the RGBA mix's shader choices).
std::vector<Kind> Kinds() {
  const int red = static_cast<int>(MakeScreenColor(255, 0, 0)), blue = static_cast<int>(MakeScreenColor(0, 0, 255));
  const int green = static_cast<int>(MakeScreenColor(0, 255, 0));
  std::vector<Kind> k = {
      {"invert", 0, FilterInvert, 0, {}, kTolerance},
      {"premultiplied alpha", 0, FilterPremultipliedAlpha, 0, {}, kTolerance},
      {"mono", 0, FilterMono, 0, {40, -30}, kTolerance},
      {"gauss 8", 0, FilterGauss, 0, {8, 150}, kTolerance},
      {"gauss 32", 0, FilterGauss, 0, {24, 900}, kTolerance},
      {"down-scale 2", 0, FilterDownScale, 0, {2}, kTolerance},
      {"down-scale 8", 0, FilterDownScale, 0, {8}, kTolerance},
      {"bright clip fill less", 0, FilterBrightClip, 0, {2, 128, 1, green, 200}, kTolerance},
      {"bright clip greater", 0, FilterBrightClip, 0, {5, 100, 0}, kTolerance},
      {"hsb turn", 0, FilterHsb, 0, {0, 120, 0, 0}, kHsbTolerance},
      {"hsb lock", 0, FilterHsb, 0, {1, 240, 60, -40}, kHsbTolerance},
      {"level", 0, FilterLevel, 0, {20, 230, 150, 10, 240}, kTolerance},
      {"two colour", 0, FilterTwoColor, 0, {100, red, 255, blue, 128}, kTolerance},
      {"gradient map", 0, FilterGradientMap, 0, {0, 0}, kTolerance},
      {"gradient map reversed", 0, FilterGradientMap, 0, {0, 1}, kTolerance},
      {"rgba mix", 1, BlendRgbaMix, 77, {2, 0, 5, 7}, 0},
      {"rgba mix source", 1, BlendRgbaMix, 0, {0, 1, 2, 3}, 0},
      {"rgba mix blend", 1, BlendRgbaMix, 255, {4, 5, 6, 7}, 0},
      {"rgba mix blend blue", 1, BlendRgbaMix, 255, {6, 6, 6, 0}, 0},
      {"rgba mix source colour", 1, BlendRgbaMix, 255, {0, 1, 2, 7}, 0},
  };
  static const char* const kBlendNames[17] = {"normal", "", "multiple", "difference", "add", "screen", "overlay",
                                              "dodge", "burn", "darken", "lighten", "soft light", "hard light",
                                              "exclusion", "normal alpha", "add alpha", "multiple alpha only"};
  for (int type = BlendNormal; type <= BlendMultipleAOnly; ++type) {
    if (type == BlendRgbaMix) continue;
    const int ratio = type == BlendNormal ? 128 : type >= BlendNormalAlphaCh ? 200 : 255;
    k.push_back({kBlendNames[type], 1, type, ratio, {}, kTolerance});
  }
  return k;
}

struct Case {
  int kind, size;
  GraphicKind source, partner;
  DestKind dest;
  int seed;  // varies the destination's pattern, so a pool texture's old contents never pass for it
};

std::string Describe(const std::vector<Kind>& kinds, const Case& c) {
  const Kind& k = kinds[static_cast<size_t>(c.kind)];
  std::string s = std::string(k.name) + ", " + filtertest::KindName(c.source) + " source " + std::to_string(kSizes[c.size].w) + "x" +
                  std::to_string(kSizes[c.size].h);
  if (k.usesPartner()) s += std::string(", ") + filtertest::KindName(c.partner) + (k.blend ? " blend graphic" : " gradient");
  return s + ", " + DestName(c.dest) + " destination";
}

// Every type at every size and source kind, with every partner kind where it takes one.
std::vector<Case> TableCases(const std::vector<Kind>& kinds) {
  std::vector<Case> cases;
  for (int k = 0; k < static_cast<int>(kinds.size()); ++k)
    for (int s = 0; s < static_cast<int>(std::size(kSizes)); ++s)
      for (GraphicKind source : kSourceKinds) {
        const bool partner = kinds[static_cast<size_t>(k)].usesPartner();
        for (GraphicKind p : kPartnerKinds) {
          const int n = static_cast<int>(cases.size());
          cases.push_back({k, s, source, p, static_cast<DestKind>((k + s + static_cast<int>(source) + static_cast<int>(p)) % kDestKinds), n});
          if (!partner) break;
        }
      }
  return cases;
}

Px GradientPixel(int x, int) {
  static const Px kThree[3] = {{255, 0, 0, 255}, {0, 255, 0, 190}, {0, 0, 255, 120}};
  if (x < 3) return kThree[x];
  return Px{(x * 53) & 255, (x * 97 + 40) & 255, (x * 31 + 200) & 255, 255 - x * 5};
}
Px Backdrop(int x, int y, int seed) { return Px{(x * 7 + seed) & 255, (y * 5 + seed * 3) & 255, (77 + seed * 11) & 255, 150 + seed % 100}; }

// The destination is larger than the rectangle by kMargin on every side and written at
// (kMargin, kMargin): the margin must keep its pattern.
constexpr int kMargin = 3;
Size DestSize(const Size& s) { return {s.w + 2 * kMargin, s.h + 2 * kMargin}; }
// The part of the destination a case writes: the rectangle, reduced by a down-scale.
RECT Written(const Kind& k, const Size& s) {
  const int factor = !k.blend && k.type == FilterDownScale ? k.params[0] : 1;
  return RECT{kMargin, kMargin, kMargin + s.w / factor, kMargin + s.h / factor};
}
bool Inside(const RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

int MakeDestination(DestKind d, const Size& s, int seed, std::vector<int>* made) {
  const filtertest::PixelFn f = [seed](int x, int y) { return Backdrop(x, y, seed); };
  const Size ds = DestSize(s);
  if (d == DestKind::Drawable) {
    made->push_back(filtertest::MakeGraphic(ds.w, ds.h, f));
    return made->back();
  }
  return filtertest::MakeGraphicOfKind(d == DestKind::Loaded ? GraphicKind::Plain : GraphicKind::SeveralTextures, ds.w,
                                       ds.h, f, made);
}

// The graphics of one size on one road: a source of each kind, a blend graphic and a
// gradient of each partner kind.
struct SizeInputs {
  int sources[4];
  int blends[3];
  int gradients[3];
  std::vector<int> handles;
};

// Sources and blend graphics with alpha 0 on every fourth diagonal, meeting where the
// blend graphic is read from (kBlendX + kBlendY = 3): there the alpha-channel blends'
// combined alpha is 0 and they leave the destination alone.
Px TableSource(int x, int y) {
  Px p = filtertest::SourcePixel(x, y);
  if ((x + y) % 4 == 0) p.a = 0;
  return p;
}
Px TableBlend(int x, int y) {
  Px p = filtertest::BlendPixel(x, y);
  if ((x + y + 1) % 4 == 0) p.a = 0;
  return p;
}
// A pixel of the rectangle (x, y from its corner) that the case leaves alone.
bool LeftAlone(const Kind& k, const Case& c, int x, int y) {
  const bool alphaBlend = k.blend && (k.type == BlendNormalAlphaCh || k.type == BlendAddAlphaCh);
  return alphaBlend && c.source != GraphicKind::Drawable && (x + y) % 4 == 0;
}

void MakeInputs(const Size& size, SizeInputs* in) {
  for (GraphicKind s : kSourceKinds)
    in->sources[static_cast<int>(s)] =
        filtertest::MakeGraphicOfKind(s, size.w, size.h, TableSource, &in->handles);
  for (GraphicKind p : kPartnerKinds) {
    const int kind = static_cast<int>(p);
    in->blends[kind] =
        filtertest::MakeGraphicOfKind(p, size.w + kBlendX, size.h + kBlendY, TableBlend, &in->handles);
    // Three entries in a wider texture, or twenty in two textures.
    const int width = p == GraphicKind::SeveralTextures ? 20 : 3;
    in->gradients[kind] = filtertest::MakeGraphicOfKind(p, width, 1, GradientPixel, &in->handles);
  }
}

struct Result {
  int returned = -2;
  std::vector<Px> pixels;
};

Result RunCase(const Kind& k, const Case& c, const SizeInputs& in) {
  const Size size = kSizes[c.size];
  const int source = in.sources[static_cast<int>(c.source)];
  Result r;
  // The drawable source is the draw target while it is filtered.
  EXPECT_EQ(0, SelectDrawTarget(c.source == GraphicKind::Drawable ? source : BackScreen));
  std::vector<int> made;
  const int dst = MakeDestination(c.dest, size, c.seed, &made);
  std::vector<int> params = k.params;
  if (!k.blend && k.type == FilterGradientMap) params[0] = in.gradients[static_cast<int>(c.partner)];
  r.returned = RunImageFilterArgs(k.blend, source, in.blends[static_cast<int>(c.partner)], dst, k.ratio, k.type, 0, 0,
                                  size.w, size.h, kBlendX, kBlendY, kMargin, kMargin, params.data(),
                                  static_cast<int>(params.size()));
  const Size ds = DestSize(size);
  r.pixels = filtertest::Read(dst, ds.w, ds.h);
  for (int g : made) DeleteGraphicHandle(g);
  return r;
}

int LargestDifference(const std::vector<Px>& a, const std::vector<Px>& b, size_t* at = nullptr) {
  int largest = a.size() == b.size() ? 0 : 256;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const int d = std::max(std::max(std::abs(a[i].r - b[i].r), std::abs(a[i].g - b[i].g)),
                           std::max(std::abs(a[i].b - b[i].b), std::abs(a[i].a - b[i].a)));
    if (d > largest) {
      largest = d;
      if (at != nullptr) *at = i;
    }
  }
  return largest;
}

enum class Road { Shader, Processor, Software };
const char* Name(Road r) { return r == Road::Shader ? "shader" : r == Road::Processor ? "processor" : "software"; }

class FilterTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { window_ = OpenTestWindow("KorvexFilterTableTest", "filter table"); }
  static void TearDownTestSuite() { CloseTestWindow(window_); }

  // Every case on one road, in the table's order; graphics started for the road and
  // stopped after it with nothing left allocated.
  static std::vector<Result> RunRoad(Road road, const std::vector<Kind>& kinds, const std::vector<Case>& cases) {
    UseTestWindow(window_, road == Road::Software ? 0 : 1);
    SystemState().quit = 0;
    LeakWatch leaks;
    std::vector<Result> results(cases.size());
    if (StartGraphicsSystem() != 0) {
      ADD_FAILURE() << Name(road) << ": graphics did not start";
      return results;
    }
    EXPECT_EQ(road == Road::Software ? 0 : 1, GraphicsSystem().direct3DInUse) << Name(road);
    if (road != Road::Software) {
      EXPECT_EQ(1, D3DLayer().shadersOn) << Name(road);
    }
    if (road == Road::Processor) D3DLayer().shadersOn = 0;
    const std::vector<Result> first = RunAll(kinds, cases);
    // What is left is the engine's own (work textures, table graphics). After
    // DeleteAllGraphics a caller's graphic on each of their values must come through the
    // table untouched, and the table give the same results.
    std::vector<int> engines;
    {
      const GraphicTableLockScope lock;
      for (int slot = 0; slot < GetGraphicTableInfo().areaEnd; ++slot)
        if (const GraphicRecord* g = GetGraphicSlot(slot)) engines.push_back(g->handle);
    }
    if (road != Road::Software) {
      EXPECT_LE(1u, engines.size()) << Name(road);
    }
    EXPECT_EQ(0, DeleteAllGraphics()) << Name(road);
    const filtertest::PixelFn marker = [](int x, int y) { return Px{(x * 3) & 255, 200, (y * 3) & 255, 255}; };
    std::vector<int> fillers, callers;
    for (const int value : engines) {
      const int g = filtertest::MakeGraphicWithValue(value, marker, &fillers);
      EXPECT_EQ(value, g) << Name(road);
      callers.push_back(g);
    }
    results = RunAll(kinds, cases);
    int differing = 0;
    for (size_t i = 0; i < cases.size(); ++i)
      differing += results[i].returned != first[i].returned || LargestDifference(results[i].pixels, first[i].pixels) != 0;
    EXPECT_EQ(0, differing) << Name(road) << ": cases that differ after DeleteAllGraphics";
    std::vector<Px> want;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) want.push_back(marker(x, y));
    for (const int g : callers) filtertest::ExpectNear(filtertest::Read(g, 64, 64), want, 0, "a caller's graphic on an engine graphic's value");
    for (const int g : callers) DeleteGraphicHandle(g);
    for (const int g : fillers) DeleteGraphicHandle(g);
    if (road == Road::Processor) D3DLayer().shadersOn = 1;
    StopGraphicsSystem();
    leaks.Check();
    return results;
  }

  static std::vector<Result> RunAll(const std::vector<Kind>& kinds, const std::vector<Case>& cases) {
    std::vector<Result> results(cases.size());
    for (int s = 0; s < static_cast<int>(std::size(kSizes)); ++s) {
      SizeInputs in{};
      MakeInputs(kSizes[s], &in);
      for (size_t i = 0; i < cases.size(); ++i)
        if (cases[i].size == s) results[i] = RunCase(kinds[static_cast<size_t>(cases[i].kind)], cases[i], in);
      EXPECT_EQ(0, SelectDrawTarget(BackScreen));
      for (int g : in.handles) DeleteGraphicHandle(g);
    }
    return results;
  }

  static inline HWND window_ = nullptr;
};

std::string PixelText(const std::vector<Px>& pixels, size_t i) {
  if (i >= pixels.size()) return "none";
  const Px p = pixels[i];
  return std::to_string(p.r) + " " + std::to_string(p.g) + " " + std::to_string(p.b) + " " + std::to_string(p.a);
}

constexpr int kReported = 12;  // failing cases described per comparison

// One road against another: the same result and pixels within `tolerance` (the type's
// when it is -1). Returns the largest difference per type.
std::vector<int> Compare(const std::vector<Kind>& kinds, const std::vector<Case>& cases, const std::vector<Result>& a,
                         const std::vector<Result>& b, Road ra, Road rb, int tolerance) {
  std::vector<int> largest(kinds.size(), 0);
  int failures = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Kind& k = kinds[static_cast<size_t>(c.kind)];
    const int allowed = tolerance < 0 ? k.tolerance : tolerance;
    size_t at = 0;
    const int d = LargestDifference(a[i].pixels, b[i].pixels, &at);
    largest[static_cast<size_t>(c.kind)] = std::max(largest[static_cast<size_t>(c.kind)], d);
    if ((d <= allowed && a[i].returned == 0 && b[i].returned == 0) || ++failures > kReported) continue;
    const int w = DestSize(kSizes[c.size]).w;
    ADD_FAILURE() << Describe(kinds, c) << ": " << Name(ra) << " returned " << a[i].returned << ", " << Name(rb)
                  << " returned " << b[i].returned << "; differ by " << d << " (allowed " << allowed << ") at "
                  << at % static_cast<size_t>(w) << "," << at / static_cast<size_t>(w) << ": " << PixelText(a[i].pixels, at)
                  << " against " << PixelText(b[i].pixels, at);
  }
  if (failures > kReported)
    ADD_FAILURE() << Name(ra) << " against " << Name(rb) << ": " << failures - kReported << " more cases differ";
  return largest;
}

// Roads that agree by doing nothing prove nothing: every case changes its written part
// but a down-scale whose reduced rectangle is empty (or an alpha-channel blend of 1 x 1
// that leaves its one pixel alone). And every pixel outside that part,
// or in it but left alone, keeps the destination's pattern, on every road.
void ExpectWrittenAndLeftAlone(const std::vector<Kind>& kinds, const std::vector<Case>& cases,
                               const std::vector<Result>& r, Road road) {
  int failures = 0;
  for (size_t i = 0; i < cases.size() && failures <= kReported; ++i) {
    const Case& c = cases[i];
    const Kind& k = kinds[static_cast<size_t>(c.kind)];
    const Size ds = DestSize(kSizes[c.size]);
    const RECT written = Written(k, kSizes[c.size]);
    if (r[i].pixels.size() != static_cast<size_t>(ds.w * ds.h)) {
      ADD_FAILURE() << Describe(kinds, c) << ": " << Name(road) << " read back " << r[i].pixels.size() << " pixels";
      ++failures;
      continue;
    }
    bool changed = false, wrote = false;
    int strayAt = -1;
    for (int y = 0; y < ds.h; ++y)
      for (int x = 0; x < ds.w; ++x) {
        const Px got = r[i].pixels[static_cast<size_t>(y * ds.w + x)], was = Backdrop(x, y, c.seed);
        const bool same = got.r == was.r && got.g == was.g && got.b == was.b && got.a == was.a;
        const bool kept = !Inside(written, x, y) || LeftAlone(k, c, x - kMargin, y - kMargin);
        if (!kept) changed = changed || !same, wrote = true;
        else if (!same && strayAt < 0) strayAt = y * ds.w + x;
      }
    if (changed == wrote && strayAt < 0) continue;
    ++failures;
    ADD_FAILURE() << Describe(kinds, c) << ": " << Name(road) << (wrote ? " should change" : " should not change")
                  << " its written part and " << (changed ? "did" : "did not")
                  << (strayAt < 0 ? std::string()
                                  : "; a pixel it leaves alone changed at " + std::to_string(strayAt % ds.w) + "," +
                                        std::to_string(strayAt / ds.w) + " to " +
                                        PixelText(r[i].pixels, static_cast<size_t>(strayAt)));
  }
}

TEST_F(FilterTable, ShaderProcessorAndSoftwareRoadsGiveThePixels) {
  // The kinds' colour parameters are screen colours of the 32-bit screen every road uses.
  UseTestWindow(window_, 0);
  ASSERT_EQ(0, StartGraphicsSystem());
  const std::vector<Kind> kinds = Kinds();
  StopGraphicsSystem();
  const std::vector<Case> cases = TableCases(kinds);
  std::printf("filter table: %zu cases per road\n", cases.size());
  const std::vector<Result> shader = RunRoad(Road::Shader, kinds, cases);
  const std::vector<Result> processor = RunRoad(Road::Processor, kinds, cases);
  const std::vector<Result> software = RunRoad(Road::Software, kinds, cases);
  const std::vector<int> roads = Compare(kinds, cases, shader, processor, Road::Shader, Road::Processor, -1);
  const std::vector<int> renderers = Compare(kinds, cases, processor, software, Road::Processor, Road::Software, 0);
  ExpectWrittenAndLeftAlone(kinds, cases, shader, Road::Shader);
  ExpectWrittenAndLeftAlone(kinds, cases, processor, Road::Processor);
  ExpectWrittenAndLeftAlone(kinds, cases, software, Road::Software);
  for (size_t k = 0; k < kinds.size(); ++k)
    std::printf("  %-24s shader/processor %3d (allowed %d), processor/software %3d\n", kinds[k].name, roads[k],
                kinds[k].tolerance, renderers[k]);
}


// ---- Two names for one surface ----
// Filters whose source, blend graphic and destination are names for pixels of one
// surface (the same graphic moved, a parent and a graphic derived from it, overlapping
// and touching derived siblings, the blend graphic as destination, a down-scale in place,
// a graphic in several textures, two cells of one divided load) and filters of a
// multisampled graphic just drawn into under another name. Every pixel of the graphics
// a row touches is held against the row's formula on each road, and the roads against
// each other.
namespace alias {

constexpr int kW = 40, kH = 30;
constexpr int kAliasTolerance = 3;

Px Base(int x, int y) { return Px{(x * 23 + 7) & 255, (y * 41 + 3) & 255, ((x * 5) ^ (y * 3)) & 255, 255}; }
Px Other(int x, int y) { return Px{(x * 11 + 90) & 255, (y * 13 + 140) & 255, ((x + y) * 7 + 30) & 255, 255}; }
Px Invert(Px p) { return Px{255 - p.r, 255 - p.g, 255 - p.b, p.a}; }
const Px kBackground{0x50, 0xA0, 0x30, 255};
const Px kBox{0xE0, 0x20, 0x90, 255};
const Px kOpen{-1, -1, -1, -1};  // a pixel the formula leaves open

using Expected = std::function<Px(int canvas, int x, int y)>;
struct Row {
  const char* name;
  std::function<int(std::vector<int>* read, std::vector<int>* made)> run;
  Expected expected;
};

// Base outside the rectangle, inside it f of the point moved back by (dx, dy).
Expected Inside(int l, int t, int r, int b, int dx, int dy, Px (*f)(Px)) {
  return [=](int, int x, int y) { return x >= l && x < r && y >= t && y < b ? f(Base(x - dx, y - dy)) : Base(x, y); };
}

int Canvas(std::vector<int>* made, int tilingLimit = 0, bool alpha = true) {
  made->push_back(filtertest::MakeGraphic(kW, kH, Base, alpha, tilingLimit));
  return made->back();
}
int Derived(int x, int y, int w, int h, int parent, std::vector<int>* made) {
  made->push_back(CreateDerivedGraphic(x, y, w, h, parent));
  EXPECT_NE(-1, made->back());
  return made->back();
}
int Filter(int blend, int source, int blendGraphic, int destination, int ratio, int type, RECT r, int bx, int by, int dx,
           int dy, std::vector<int> params = {}) {
  return RunImageFilterArgs(blend, source, blendGraphic, destination, ratio, type, r.left, r.top, r.right, r.bottom, bx,
                            by, dx, dy, params.data(), static_cast<int>(params.size()));
}

filtertest::Formula MultiplyFormula() {
  for (const filtertest::FilterCase& c : filtertest::Cases(0))
    if (std::string(c.name) == "blend multiple") return c.expected;
  ADD_FAILURE() << "no blend multiple formula";
  return [](Px s, Px) { return s; };
}

// A multisampled graphic (no alpha: software draws into it too), cleared to the
// background and a box drawn into it through `target` (it, or a graphic derived from it
// at (2, 3)), then inverted whole into a canvas: the filter reads what was just drawn.
int FilterJustDrawn(bool throughDerived, std::vector<int>* read, std::vector<int>* made) {
  GraphicCreateSettings s;
  InitGraphicCreateSettings(&s);
  s.drawable = 1;
  s.drawableAlpha = 0;
  s.multiSampleCount = 4;
  const int m = MakeEmptyGraphic(&s, kW, kH, 0, 0);
  made->push_back(m);
  const int out = Canvas(made);
  read->push_back(out);
  const GraphicRecord* r = GetGraphicRecord(m);
  if (r == nullptr) return -2;
  if (GraphicsSystem().direct3DInUse && r->storage->tiles[0].renderTarget == nullptr) return -3;  // no multisampling
  if (SelectDrawTarget(m) != 0) return -4;
  SystemState().backgroundR = kBackground.r, SystemState().backgroundG = kBackground.g;
  SystemState().backgroundB = kBackground.b;
  ClearDrawTarget(nullptr);
  const int target = throughDerived ? Derived(2, 3, 30, 20, m, made) : m;
  if (SelectDrawTarget(target) != 0) return -5;
  // The box covers (2, 3) to (12, 13) of the multisampled graphic either way.
  const int dx = throughDerived ? 2 : 0, dy = throughDerived ? 3 : 0;
  DrawBoxFilled(2 - dx, 3 - dy, 12 - dx, 13 - dy, MakeScreenColor(kBox.r, kBox.g, kBox.b));
  return Filter(0, m, -1, out, 0, FilterInvert, RECT{0, 0, kW, kH}, 0, 0, 0, 0);
}
// The pixels on either side of the box's edges are left open: multisampled, the device
// covers them in part.
Px JustDrawn(int, int x, int y) {
  const bool aroundBox = x >= 1 && x <= 12 && y >= 2 && y <= 13, inner = x >= 3 && x < 11 && y >= 4 && y < 12;
  if (aroundBox && !inner) return kOpen;
  return Invert(x >= 2 && x < 12 && y >= 3 && y < 13 ? kBox : kBackground);
}

std::vector<Row> Rows() {
  const filtertest::Formula multiply = MultiplyFormula();
  return {
      {"invert: a graphic into itself, moved",
       [](std::vector<int>* read, std::vector<int>* made) {
         const int p = Canvas(made);
         read->push_back(p);
         return Filter(0, p, -1, p, 0, FilterInvert, RECT{0, 0, 20, 16}, 0, 0, 5, 3);
       },
       Inside(5, 3, 25, 19, 5, 3, Invert)},
      {"invert: a graphic in place",
       [](std::vector<int>* read, std::vector<int>* made) {
         const int p = Canvas(made);
         read->push_back(p);
         return ApplyImageFilter(p, FilterInvert);
       },
       Inside(0, 0, kW, kH, 0, 0, Invert)},
      {"invert: a parent into a graphic derived from it",
       [](std::vector<int>* read, std::vector<int>* made) {
         const int p = Canvas(made);
         read->push_back(p);
         return Filter(0, p, -1, Derived(6, 4, 30, 24, p, made), 0, FilterInvert, RECT{0, 0, 20, 16}, 0, 0, 2, 1);
       },
       Inside(8, 5, 28, 21, 8, 5, Invert)},
      {"invert: a derived graphic into its parent",
       [](std::vector<int>* read, std::vector<int>* made) {
         const int p = Canvas(made);
         read->push_back(p);
         return Filter(0, Derived(5, 3, 30, 24, p, made), -1, p, 0, FilterInvert, RECT{0, 0, 20, 16}, 0, 0, 9, 7);
       },
       Inside(9, 7, 29, 23, 4, 4, Invert)},
      {"invert: a derived graphic at the corner in place of its parent",
       [](std::vector<int>* read, std::vector<int>* made) {
         const int p = Canvas(made);
         read->push_back(p);
         return Filter(0, p, -1, Derived(0, 0, 30, 24, p, made), 0, FilterInvert, RECT{2, 2, 22, 18}, 0, 0, 2, 2);
       },
       Inside(2, 2, 22, 18, 0, 0, Invert)},
      {"invert: a parent into a derived graphic at its corner, moved",
       [](std::vector<int>* read, std::vector<int>* made) {
         const int p = Canvas(made);
         read->push_back(p);
         return Filter(0, p, -1, Derived(0, 0, 30, 24, p, made), 0, FilterInvert, RECT{0, 0, 20, 16}, 0, 0, 5, 3);
       },
       Inside(5, 3, 25, 19, 5, 3, Invert)},
      {"invert: overlapping derived siblings",
       [](std::vector<int>* read, std::vector<int>* made) {
         const int p = Canvas(made);
         read->push_back(p);
         const int a = Derived(0, 0, 24, 20, p, made), b = Derived(5, 4, 24, 20, p, made);
         return Filter(0, a, -1, b, 0, FilterInvert, RECT{0, 0, 18, 14}, 0, 0, 2, 1);
       },
       Inside(7, 5, 25, 19, 7, 5, Invert)},
      {"invert: touching derived siblings",
       [](std::vector<int>* read, std::vector<int>* made) {
         const int p = Canvas(made);
         read->push_back(p);
         const int a = Derived(0, 0, 20, kH, p, made), b = Derived(20, 0, 20, kH, p, made);
         return Filter(0, a, -1, b, 0, FilterInvert, RECT{0, 0, 20, kH}, 0, 0, 0, 0);
       },
       Inside(20, 0, 40, kH, 20, 0, Invert)},
      {"invert: a graphic in several textures into itself",
       [](std::vector<int>* read, std::vector<int>* made) {
         const int p = Canvas(made, 16);
         read->push_back(p);
         return Filter(0, p, -1, p, 0, FilterInvert, RECT{3, 2, 33, 22}, 0, 0, 7, 6);
       },
       Inside(7, 6, 37, 26, 4, 4, Invert)},
      {"invert: two cells of one divided load",
       [](std::vector<int>* read, std::vector<int>* made) {
         *read = filtertest::LoadCellPair(kW, kH, Base, Other, made);
         return Filter(0, (*read)[0], -1, (*read)[1], 0, FilterInvert, RECT{0, 0, kW - 4, kH - 6}, 0, 0, 4, 6);
       },
       [](int canvas, int x, int y) {
         if (canvas == 0) return Base(x, y);
         return x >= 4 && y >= 6 ? Invert(Base(x - 4, y - 6)) : Other(x, y);
       }},
      {"down-scale 2 in place",
       [](std::vector<int>* read, std::vector<int>* made) {
         const int p = Canvas(made);
         read->push_back(p);
         return ApplyImageFilter(p, FilterDownScale, 2);
       },
       [](int, int x, int y) {
         if (x >= kW / 2 || y >= kH / 2) return Base(x, y);
         const Px a = Base(2 * x, 2 * y), b = Base(2 * x + 1, 2 * y), c = Base(2 * x, 2 * y + 1),
                  d = Base(2 * x + 1, 2 * y + 1);
         return Px{(a.r + b.r + c.r + d.r) >> 2, (a.g + b.g + c.g + d.g) >> 2, (a.b + b.b + c.b + d.b) >> 2, 255};
       }},
      {"blend multiple: the blend graphic is the destination",
       [](std::vector<int>* read, std::vector<int>* made) {
         const int p = Canvas(made);
         read->push_back(p);
         made->push_back(filtertest::MakeGraphic(kW, kH, Other));
         return Filter(1, made->back(), p, p, 255, BlendMultiple, RECT{0, 0, 20, 16}, 0, 0, 4, 3);
       },
       [=](int, int x, int y) {
         return x >= 4 && x < 24 && y >= 3 && y < 19 ? multiply(Other(x - 4, y - 3), Base(x - 4, y - 3)) : Base(x, y);
       }},
      {"blend multiple: the blend graphic derived from the destination",
       [](std::vector<int>* read, std::vector<int>* made) {
         const int p = Canvas(made);
         read->push_back(p);
         made->push_back(filtertest::MakeGraphic(kW, kH, Other));
         const int source = made->back();
         return Filter(1, source, Derived(2, 2, 30, 24, p, made), p, 255, BlendMultiple, RECT{0, 0, 20, 16}, 0, 0, 2, 2);
       },
       [=](int, int x, int y) {
         return x >= 2 && x < 22 && y >= 2 && y < 18 ? multiply(Other(x - 2, y - 2), Base(x, y)) : Base(x, y);
       }},
      {"invert: a multisampled graphic just drawn into",
       [](std::vector<int>* read, std::vector<int>* made) { return FilterJustDrawn(false, read, made); }, JustDrawn},
      {"invert: a multisampled graphic just drawn into through a derived graphic",
       [](std::vector<int>* read, std::vector<int>* made) { return FilterJustDrawn(true, read, made); }, JustDrawn},
  };
}

using filtertest::CanvasOutcome;

std::vector<CanvasOutcome> RunRows(const std::vector<Row>& rows) {
  std::vector<CanvasOutcome> out;
  for (const Row& row : rows) out.push_back(filtertest::RunCanvasRow(row.run, kW, kH));
  return out;
}

// Another road's pixels, open where the row's formula is.
Expected From(const CanvasOutcome& o, const Expected& formula) {
  return [&o, &formula](int c, int x, int y) {
    if (formula(c, x, y).r < 0) return kOpen;
    if (c >= int(o.canvases.size()) || o.canvases[size_t(c)].size() != size_t(kW * kH)) return Px{-999, -999, -999, 0};
    return o.canvases[size_t(c)][size_t(y * kW + x)];
  };
}

}  // namespace alias

TEST_F(FilterTable, TwoNamesForOneSurfaceFilterThroughAWorkTextureOnEveryRoad) {
  using namespace alias;
  std::vector<CanvasOutcome> results[3];
  std::vector<Row> rows;
  const Road roads[3] = {Road::Shader, Road::Processor, Road::Software};
  for (int r = 0; r < 3; ++r) {
    UseTestWindow(window_, roads[r] == Road::Software ? 0 : 1);
    SystemState().quit = 0;
    LeakWatch leaks;
    ASSERT_EQ(0, StartGraphicsSystem()) << Name(roads[r]);
    ASSERT_EQ(roads[r] == Road::Software ? 0 : 1, GraphicsSystem().direct3DInUse) << Name(roads[r]);
    if (roads[r] == Road::Processor) D3DLayer().shadersOn = 0;
    rows = Rows();
    results[r] = RunRows(rows);
    if (roads[r] == Road::Processor) D3DLayer().shadersOn = 1;
    DeleteAllGraphics();
    StopGraphicsSystem();
    leaks.Check();
  }
  int failing = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    bool ok = true;
    for (int r = 0; r < 3; ++r) {
      EXPECT_EQ(0, results[r][i].returned) << Name(roads[r]);
      std::string first;
      const int wrong = filtertest::CountWrongCanvasPixels(results[r][i], rows[i].expected, kW, kH, kAliasTolerance, &first);
      EXPECT_EQ(0, wrong) << Name(roads[r]) << " against the formula; first " << first;
      ok = ok && wrong == 0 && results[r][i].returned == 0;
    }
    std::string first;
    int wrong = filtertest::CountWrongCanvasPixels(results[0][i], From(results[1][i], rows[i].expected), kW, kH, kAliasTolerance, &first);
    EXPECT_EQ(0, wrong) << "shader against processor; first " << first;
    ok = ok && wrong == 0;
    wrong = filtertest::CountWrongCanvasPixels(results[1][i], From(results[2][i], rows[i].expected), kW, kH, 0, &first);
    EXPECT_EQ(0, wrong) << "processor against software; first " << first;
    failing += ok && wrong == 0 ? 0 : 1;
  }
  std::printf("two names for one surface: %zu filter rows x 3 roads, every pixel of %d x %d canvases; %d rows failing\n",
              rows.size(), kW, kH, failing);
}

}  // namespace
