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
    for (int slot = 0; slot < GetGraphicTableInfo().areaEnd; ++slot)
      if (const GraphicRecord* g = GetGraphicSlot(slot)) engines.push_back(g->handle);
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

}  // namespace
