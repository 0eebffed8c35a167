/*
 * Builds test graphics from per-pixel formulas, reads them back and compares them with values
 * worked out here. A graphic's pixels are copied through a pixel image into a created graphic, or
 * packed into a PNG in memory and loaded, and Read turns any of them back into a row-by-row
 * vector. Cases pairs each filter or blend call with a formula in the integer steps the result
 * should follow, while GaussImage and TurnHue compute whole references. Functions taking a made or
 * fillers list append the handles they create, so the caller can delete them later.
 */
#include "tests/graphics/filter_road.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/graphics/draw_settings.h"
#include "engine/graphics/filter/image_filter.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_load.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/texture_upload.h"
#include "engine/image/pixel_image.h"
#include "tests/graphics/graphic_fixtures.h"

namespace filtertest {

// Alpha stays within 128 to 255, so formulas that divide by a mixed alpha never meet zero. Pixel
// (1, 2) is 59, 209, 159 with alpha 128 + 27 = 155.
Px SourcePixel(int x, int y) { return {(x * 37 + y * 11) & 255, (x * 13 + y * 53 + 90) & 255, (x * 71 + y * 29 + 30) & 255, 128 + ((x + y) * 9 & 127)}; }
// The mask 191 clears bit 6, so alpha falls in 64 to 127 or 192 to 255 and a blend always has some
// weight.
Px BlendPixel(int x, int y) { return {(x * 23 + 200) & 255, (y * 41 + 7) & 255, ((x ^ y) * 17) & 255, 64 + ((x * 3 + y * 5) & 191)}; }
// Brightness scaled by 4096: callers shift right by 12 or compare with a level times 4096. The
// weights add up to 4094, so white comes out as 254, not 255.
int Luma(Px p) { return 1224 * p.r + 2404 * p.g + 466 * p.b; }
int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// A tilingLimit of 0 or less keeps the default from the settings. The pixels always travel with
// alpha, even when the graphic itself is made without it. A failed transfer is recorded as a test
// failure, but the handle is still returned.
int MakeGraphic(int w, int h, const PixelFn& f, bool alpha, int tilingLimit) {
  GraphicCreateSettings s;
  InitGraphicCreateSettings(&s);
  s.drawable = 1;
  s.drawableAlpha = alpha ? 1 : 0;
  if (tilingLimit > 0) s.tilingLimit = tilingLimit;
  const int g = MakeEmptyGraphic(&s, w, h, 0, 0);
  PixelImage img{};
  CreateArgb8PixelImage(w, h, &img);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Px p = f(x, y);
      SetPixelImagePixel(&img, x, y, p.r, p.g, p.b, p.a);
    }
  EXPECT_EQ(0, TransferImageToGraphicAt(nullptr, nullptr, nullptr, 0, &img, nullptr, 0, 0, g, 0, 0));
  FreePixelImage(&img);
  return g;
}

// Runs one canvas test from a known state, the back screen with blending reset, and collects the
// pixels of every graphic the run lists in read. Only handles listed in made are deleted, so a
// canvas that should go away must be in both lists.
CanvasOutcome RunCanvasRow(const CanvasRun& run, int w, int h) {
  std::vector<int> read, made;
  SetBlendingMode(0, 255);
  EXPECT_EQ(0, SelectDrawTarget(BackScreen));
  CanvasOutcome o;
  o.returned = run(&read, &made);
  // The run may have left one of its own graphics as the draw target, and those are read and
  // deleted next.
  SelectDrawTarget(BackScreen);
  for (int g : read) o.canvases.push_back(Read(g, w, h));
  // Deleted from the back of the list, so a graphic goes before the ones listed ahead of it that
  // it may depend on.
  for (auto it = made.rbegin(); it != made.rend(); ++it) DeleteGraphicHandle(*it);
  return o;
}

// Counts pixels whose red, green or blue is off by more than the tolerance; alpha appears in the
// message but is not compared. A canvas of the wrong size, such as the empty result of a failed
// read, returns w * h at once and leaves first untouched.
int CountWrongCanvasPixels(const CanvasOutcome& got, const CanvasFormula& want, int w, int h, int tolerance,
                           std::string* first) {
  int wrong = 0;
  for (size_t c = 0; c < got.canvases.size(); ++c) {
    if (got.canvases[c].size() != size_t(w * h)) return w * h;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const Px p = got.canvases[c][size_t(y * w + x)], e = want(int(c), x, y);
        // A negative expected red marks a pixel the formula makes no claim about.
        if (e.r < 0) continue;
        const int d = std::max(std::abs(p.r - e.r), std::max(std::abs(p.g - e.g), std::abs(p.b - e.b)));
        // The increment runs only for a pixel out of tolerance. The first one finds wrong at 0 and
        // goes on to write the message; later ones are just counted.
        if (d <= tolerance || wrong++ > 0) continue;
        *first = "canvas " + std::to_string(c) + " pixel " + std::to_string(x) + "," + std::to_string(y) + " is " +
                 std::to_string(p.r) + " " + std::to_string(p.g) + " " + std::to_string(p.b) + " " +
                 std::to_string(p.a) + ", expected " + std::to_string(e.r) + " " + std::to_string(e.g) + " " +
                 std::to_string(e.b);
      }
  }
  return wrong;
}

// Pixel (x, y) lands at index y * w + x. A failed read gives an empty vector, which callers notice
// by its size.
std::vector<Px> Read(int g, int w, int h) {
  PixelImage img{};
  std::vector<Px> out;
  const RECT r{0, 0, w, h};
  if (ReadGraphicIntoPixelImage(g, &img, &r) != 0) return out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Px p{};
      GetPixelImagePixel(&img, x, y, &p.r, &p.g, &p.b, &p.a);
      out.push_back(p);
    }
  FreePixelImage(&img);
  return out;
}

// A caller's drawable graphic that takes exactly `value` (slot and check): the slots
// below are filled first, then the check is stepped round by creating and deleting a
// graphic in that slot. -1 when the table does not allow it.
int MakeGraphicWithValue(int value, const PixelFn& f, std::vector<int>* fillers) {
  // The slot is the low 16 bits and the check the 11 bits above them: 0x00050003 means slot 3 with
  // check 5. Higher bits are covered by the comparison of the whole value at the end.
  const int slot = value & 0xFFFF, check = (value >> 16) & 0x7FF;
  GraphicCreateSettings settings;
  InitGraphicCreateSettings(&settings);
  while (GetGraphicTableInfo().areaEnd < slot) fillers->push_back(MakeEmptyGraphic(&settings, 1, 1, 0, 0));
  // The table already reaches past the wanted slot, so the next graphic would not be the one that
  // extends it there.
  if (GetGraphicTableInfo().areaEnd != slot) return -1;
  // An 11-bit check has 2048 values, so 2100 tries cover a full round and the loop still ends if
  // the wanted one never comes up.
  for (int i = 0; i < 2100 && GetGraphicTableInfo().nextCheck != check; ++i)
    DeleteGraphicHandle(MakeEmptyGraphic(&settings, 1, 1, 0, 0));
  const int g = MakeGraphic(64, 64, f);
  return g == value ? g : -1;
}

const char* KindName(GraphicKind kind) {
  switch (kind) {
    case GraphicKind::Plain: return "plain";
    case GraphicKind::Cell: return "cell";
    case GraphicKind::SeveralTextures: return "several textures";
    default: return "drawable";
  }
}

namespace {

// Nothing is masked, so each channel must already be within 0 to 255. Red at alpha 128 packs to
// 0x80FF0000.
uint32_t Argb(Px p) { return uint32_t(p.a) << 24 | uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | uint32_t(p.b); }

// What lies around a cell in its divided load: never what the cell holds.
Px Elsewhere(int x, int y) { return Px{250, (x * 7 + y * 3) & 255, 60, 230}; }

// The largest power of two below the longer side, so that side cannot fit in one tile: 48 x 32
// gives 32, and 64 x 64 also gives 32 because the comparison is strict. A longer side of 1 gives
// 1.
int TilingLimit(int w, int h) {
  int limit = 1;
  while (limit * 2 < std::max(w, h)) limit *= 2;
  return limit;
}

int LoadWhole(int w, int h, const PixelFn& f) {
  const Bytes png = MakePng(w, h, [&](int x, int y) { return Argb(f(x, y)); }, true);
  GraphicLoadParams params;
  InitGraphicLoadParams(&params);
  return LoadGraphicFromMemoryWithParams(&params, 0, -1, png.data(), static_cast<int>(png.size()), nullptr, 0, 0, 0, 0);
}

// The wanted picture fills the bottom right quarter of an image twice as wide and high, so its
// cell starts at (w, h) in the load. Reading from the wrong origin or past the cell's edge picks
// up the Elsewhere pattern and shows as wrong pixels. The three other cells go into made; the last
// is left for the caller to add.
int LoadLastCell(int w, int h, const PixelFn& f, std::vector<int>* made) {
  const Bytes png = MakePng(2 * w, 2 * h, [&](int x, int y) {
    return Argb(x >= w && y >= h ? f(x - w, y - h) : Elsewhere(x, y));
  }, true);
  int cells[4] = {-1, -1, -1, -1};
  if (LoadDivGraphicFromMemory(png.data(), static_cast<int>(png.size()), 4, 2, 2, w, h, cells, 0, 0, nullptr, 0) != 0)
    return -1;
  made->insert(made->end(), cells, cells + 3);
  return cells[3];
}

}  // namespace

// Puts both pictures side by side in one image, so the two cells come from the same load and each
// borders on the other's pixels. Both handles go into made as well as into the result.
std::vector<int> LoadCellPair(int w, int h, const PixelFn& first, const PixelFn& second, std::vector<int>* made) {
  const Bytes png = MakePng(2 * w, h, [&](int x, int y) { return Argb(x < w ? first(x, y) : second(x - w, y)); }, true);
  int cells[2] = {-1, -1};
  LoadDivGraphicFromMemory(png.data(), static_cast<int>(png.size()), 2, 2, 1, w, h, cells, 0, 0, nullptr, 0);
  for (int c : cells) EXPECT_NE(-1, c) << "a cell of a divided load " << 2 * w << "x" << h;
  made->insert(made->end(), cells, cells + 2);
  return {cells[0], cells[1]};
}

// Appends the new graphic to made after any neighbouring cells, and does so even when creation
// failed and the handle is -1. Only the drawable kind is made without an alpha channel. The check
// for more than one texture applies only with Direct3D in use.
int MakeGraphicOfKind(GraphicKind kind, int w, int h, const PixelFn& f, std::vector<int>* made) {
  int g = -1;
  switch (kind) {
    case GraphicKind::Plain: g = LoadWhole(w, h, f); break;
    case GraphicKind::Cell: g = LoadLastCell(w, h, f, made); break;
    case GraphicKind::SeveralTextures:
      g = MakeGraphic(w, h, f, true, TilingLimit(w, h));
      // A texture is at least 8 texels long: a graphic no longer than that is one texture.
      if (g != -1 && GraphicsSystem().direct3DInUse && std::max(w, h) > 8) {
        EXPECT_LT(1, GetGraphicRecord(g)->storage->tileCount) << w << "x" << h;
      }
      break;
    case GraphicKind::Drawable: g = MakeGraphic(w, h, f, false); break;
  }
  EXPECT_NE(-1, g) << KindName(kind) << " graphic " << w << "x" << h;
  made->push_back(g);
  return g;
}

namespace {

// Blends of the processor path: s + (f - s) x m >> 16 with m = blend alpha x R.
Formula Mix(int ratio, int (*f)(int s, int b)) {
  // The ratio is rescaled from 255 to 256 and truncated, so 255 becomes 256 and 128 stays 128.
  // Even at full alpha m is 65280, just short of 65536: going from 100 towards 200 gives 100 + 99
  // = 199. The shift rounds negative steps down, so 200 towards 100 does reach 100. The source
  // alpha is kept.
  return [ratio, f](Px s, Px b) {
    const int m = b.a * static_cast<int>(ratio / 255.0f * 256.0f);
    auto ch = [&](int sc, int bc) { return sc + ((f(sc, bc) - sc) * m >> 16); };
    return Px{ch(s.r, b.r), ch(s.g, b.g), ch(s.b, b.b), s.a};
  };
}


}  // namespace

// Truncates rather than rounds: entry 128 at gamma 1.5 is 161. The gamma must not be 0, since it
// is a divisor.
uint8_t GammaEntry(int i, float g) { return static_cast<uint8_t>(std::min(255, static_cast<int>(std::pow(i / 255.0, 1.0 / g) * 255.0))); }

// The gradient graphic passed in must hold i, 255 - i, i / 2 and alpha 255 at position i, because
// the gradient map formulas assume exactly that.
std::vector<FilterCase> Cases(int gradient) {
  std::vector<FilterCase> cases;
  cases.push_back({"invert", 0, FilterInvert, 0, {}, 1, [](Px s, Px) { return Px{255 - s.r, 255 - s.g, 255 - s.b, s.a}; }});
  // The shift divides by 256, so even alpha 255 darkens slightly: 200 becomes 199.
  cases.push_back({"premultiplied", 0, FilterPremultipliedAlpha, 0, {}, 2,
                   [](Px s, Px) { return Px{s.r * s.a >> 8, s.g * s.a >> 8, s.b * s.a >> 8, s.a}; }});
  cases.push_back({"mono", 0, FilterMono, 0, {40, -30}, 2, [](Px s, Px) {
                     const float cb = std::max(-0.5f, std::min(0.5f, 40 * 100 / 255.0f / 200.0f));
                     const float cr = std::max(-0.5f, std::min(0.5f, -30 * 100 / 255.0f / 200.0f));
                     // Offsets in the same 4096 scale as Luma. With 40 and -30, cb * 255 is 20 and
                     // cr * 255 is -15, so red drops by about 21 levels while green rises by about
                     // 17.6 and blue by about 35.4.
                     const int k[3] = {int(1.402f * cr * 255 * 4096), int((0.34414f * cb - 0.71414f * cr) * 255 * 4096),
                                       int(1.772f * cb * 255 * 4096)};
                     int o[3];
                     for (int i = 0; i < 3; ++i) {
                       const int v = Luma(s) + k[i];
                       // Clamped before the shift: 1 << 20 is level 256 in this scale.
                       o[i] = v < 0 ? 0 : v >= (1 << 20) ? 255 : v >> 12;
                     }
                     return Px{o[0], o[1], o[2], s.a};
                   }});
  const int red = static_cast<int>(MakeScreenColor(255, 0, 0)), blue = static_cast<int>(MakeScreenColor(0, 0, 255));
  // Strictly below brightness 100 a pixel turns opaque red; at 100 or above it turns blue with
  // alpha 128. The source alpha is not used.
  cases.push_back({"two colour", 0, FilterTwoColor, 0, {100, red, 255, blue, 128}, 1,
                   [](Px s, Px) { return Luma(s) < 100 * 4096 ? Px{255, 0, 0, 255} : Px{0, 0, 255, 128}; }});
  const int green = static_cast<int>(MakeScreenColor(0, 255, 0));
  cases.push_back({"bright clip fill less", 0, FilterBrightClip, 0, {2, 128, 1, green, 200}, 1, [](Px s, Px) {
                     return Luma(s) < int(128 / 255.0f * 255 * 4096) ? Px{0, 255, 0, 200} : s;
                   }});
  cases.push_back({"level", 0, FilterLevel, 0, {20, 230, 150, 10, 240}, 4, [](Px s, Px) {
                     auto ch = [](int c) {
                       // Stretches 20 to 230 over the table, applies the gamma, then squeezes the
                       // result into 10 to 240. For 125 the index is 105 * 256 / 210 = 128, the
                       // gamma entry 161 and the output 39590 >> 8 = 154. The top output is 239,
                       // because entry 255 is divided by 256.
                       const int i = Clamp((c - 20) * 256 / (230 - 20), 0, 255);
                       return ((10 << 8) + (240 - 10) * GammaEntry(i, 1.5f)) >> 8;
                     };
                     return Px{ch(s.r), ch(s.g), ch(s.b), s.a};
                   }});
  cases.push_back({"gradient map", 0, FilterGradientMap, 0, {gradient, 0}, 3, [](Px s, Px) {
                     const int i = Luma(s) >> 12;
                     return Px{i, 255 - i, i / 2, 255};
                   }});
  cases.push_back({"blend normal", 1, BlendNormal, 128, {}, 2, Mix(128, [](int, int b) { return b; })});
  cases.push_back({"blend multiple", 1, BlendMultiple, 255, {}, 2, Mix(255, [](int s, int b) { return b * s >> 8; })});
  cases.push_back({"blend add", 1, BlendAdd, 200, {}, 2, Mix(200, [](int s, int b) { return std::min(255, s + b); })});
  cases.push_back({"blend screen", 1, BlendScreen, 255, {}, 2,
                   Mix(255, [](int s, int b) { return 255 - ((255 - b) * (255 - s) >> 8); })});
  // One-sided, not an absolute difference: a source of 50 under a blend of 200 gives 0.
  cases.push_back({"blend difference", 1, BlendDifference, 255, {}, 2, Mix(255, [](int s, int b) { return std::max(0, s - b); })});
  cases.push_back({"blend darken", 1, BlendDarken, 255, {}, 2, Mix(255, [](int s, int b) { return std::min(s, b); })});
  cases.push_back({"blend exclusion", 1, BlendExclusion, 255, {}, 2,
                   Mix(255, [](int s, int b) { return std::min(255, (((128 - s) * b + s * 128) * 2) >> 8); })});
  cases.push_back({"blend lighten", 1, BlendLighten, 255, {}, 2, Mix(255, [](int s, int b) { return std::max(s, b); })});
  // The source picks the branch. With a blend value of 100, a source of 64 gives 50 and a source
  // of 200 gives 443 - 255 = 188.
  cases.push_back({"blend overlay", 1, BlendOverlay, 255, {}, 3, Mix(255, [](int s, int b) {
                     return std::min(255, s < 128 ? b * s / 128 : ((((256 - s) * b + s * 256) * 2) >> 8) - 255);
                   })});
  // Same arithmetic as overlay, which is symmetric in s and b; only the branch test moves from the
  // source to the blend value.
  cases.push_back({"blend hard light", 1, BlendHardLight, 255, {}, 3, Mix(255, [](int s, int b) {
                     return std::min(255, b < 128 ? b * s / 128 : ((((256 - s) * b + s * 256) * 2) >> 8) - 255);
                   })});
  cases.push_back({"blend soft light", 1, BlendSoftLight, 255, {}, 3, Mix(255, [](int s, int b) {
                     // The exponent runs from 2 at b = 0 through about 1 in the middle to 0.5 at b
                     // = 255, so dark blend pixels darken and bright ones lighten. Splitting at
                     // 128 also keeps b = 0 out of the division.
                     const double e = b >= 128 ? 0.5 / (b / 255.0) : (1.0 - b / 255.0) * 2.0;
                     return Clamp(static_cast<int>(255.0 * std::pow(s / 255.0, e)), 0, 255);
                   })});
  // A blend value of 255 is handled first because the divisor 255 - b would be zero.
  cases.push_back({"blend dodge", 1, BlendDodge, 255, {}, 3,
                   Mix(255, [](int s, int b) { return b == 255 ? 255 : std::min(255, s * 256 / (255 - b)); })});
  // The + 1 keeps the divisor above zero for a black blend pixel. A source of 200 with b = 127
  // gives 255 - 110 = 145.
  cases.push_back({"blend burn", 1, BlendBurn, 255, {}, 3,
                   Mix(255, [](int s, int b) { return std::max(0, 255 + ((s - 255) * 256) / (b + 1)); })});
  cases.push_back({"blend normal alpha", 1, BlendNormalAlphaCh, 200, {}, 3, [](Px s, Px b) {
                     const int m = b.a * static_cast<int>(200 / 255.0f * 256.0f), a = m >> 8;
                     // The result alpha times 256, and also the sum of the two weights used below,
                     // so each channel is a true weighted mean. Source alpha 128 with blend alpha
                     // 255 gives a = 199 and A = 7296 + 50944 = 58240, stored as alpha 227.
                     const int A = s.a * (256 - a) + (m & ~0xFF);
                     auto ch = [&](int sc, int bc) { return (s.a * sc * (256 - a) + a * bc * 256) / A; };
                     return Px{ch(s.r, b.r), ch(s.g, b.g), ch(s.b, b.b), A >> 8};
                   }});
  cases.push_back({"blend add alpha", 1, BlendAddAlphaCh, 200, {}, 3, [](Px s, Px b) {
                     const int m = b.a * static_cast<int>(200 / 255.0f * 256.0f), a = m >> 8;
                     const int A = ((256 - a) * s.a + (m & ~0xFF)) >> 8;
                     // The source counts with its full alpha here, not with the share left by the
                     // blend, so the quotient can pass 255 and needs the cap.
                     auto ch = [&](int sc, int bc) { return std::min(255, (a * bc + sc * s.a) / A); };
                     return Px{ch(s.r, b.r), ch(s.g, b.g), ch(s.b, b.b), A};
                   }});
  cases.push_back({"blend multiple alpha only", 1, BlendMultipleAOnly, 180, {}, 2, [](Px s, Px b) {
                     const int R = static_cast<int>(180 / 255.0f * 256.0f);
                     // Only alpha moves, part of the way towards the product of both alphas: 200
                     // with blend alpha 128 aims at 100 and ends at 200 - 71 = 129.
                     return Px{s.r, s.g, s.b, s.a + ((((b.a * s.a) >> 8) - s.a) * (R * 255) >> 16)};
                   }});
  cases.push_back({"gradient map reversed", 0, FilterGradientMap, 0, {gradient, 1}, 3, [](Px s, Px) {
                     const int i = 255 - (Luma(s) >> 12);
                     return Px{i, 255 - i, i / 2, 255};
                   }});
  // The output is only ever 0 or 254, since 255 * 255 >> 8 is 254.
  cases.push_back({"level gamma 0, maximum below minimum", 0, FilterLevel, 0, {200, 100, 0, 0, 255}, 3, [](Px s, Px) {
                     // minimum lowered to 100: a step above 100 through a gamma of 0.001
                     auto ch = [](int c) { return (255 * GammaEntry(c > 100 ? 255 : 0, 0.001f)) >> 8; };
                     return Px{ch(s.r), ch(s.g), ch(s.b), s.a};
                   }});
  // Selectors 0 to 3 take red, green, blue and alpha of the source, 4 to 7 those of the blend
  // graphic. The ratio, 77 here, has no part in the expected result.
  cases.push_back({"rgba mix", 1, BlendRgbaMix, 77, {2, 0, 5, 7}, 0, [](Px s, Px b) { return Px{s.b, s.r, b.g, b.a}; }});
  cases.push_back({"rgba mix source", 1, BlendRgbaMix, 0, {0, 1, 2, 3}, 0, [](Px s, Px) { return s; }});
  cases.push_back({"rgba mix blend", 1, BlendRgbaMix, 255, {4, 5, 6, 7}, 0, [](Px, Px b) { return b; }});
  // GaussImage cannot supply this reference, because strength 0 would make it divide by zero.
  cases.push_back({"gauss strength 0 copies", 0, FilterGauss, 0, {8, 0}, 0, [](Px s, Px) { return s; }});
  return cases;
}

// Compares all four channels and stops after four bad pixels to keep the log short. A size
// mismatch ends only this function; the calling test carries on.
void ExpectNear(const std::vector<Px>& got, const std::vector<Px>& want, int tolerance, const char* name) {
  ASSERT_EQ(want.size(), got.size()) << name;
  int bad = 0;
  for (size_t i = 0; i < want.size() && bad < 4; ++i) {
    const Px g = got[i], w = want[i];
    if (std::abs(g.r - w.r) > tolerance || std::abs(g.g - w.g) > tolerance || std::abs(g.b - w.b) > tolerance ||
        std::abs(g.a - w.a) > tolerance) {
      ++bad;
      ADD_FAILURE() << name << " pixel " << i % kSize << "," << i / kSize << ": got " << g.r << " " << g.g << " " << g.b
                    << " " << g.a << ", want " << w.r << " " << w.g << " " << w.b << " " << w.a;
    }
  }
}

// Reference blur: every row is filtered into mid, then every column of mid into out, with
// truncation after each pass. The kernel width is raised to 8, 16 or 32, and strength must be
// above 0. Each channel, alpha included, is blurred on its own without weighting colours by alpha.
std::vector<Px> GaussImage(const std::vector<Px>& in, int w, int h, int kernelWidth, int strength) {
  const int taps = kernelWidth <= 8 ? 8 : kernelWidth <= 16 ? 16 : 32, pairs = taps / 2;
  const float p = static_cast<float>(strength) / 100.0f;
  float weight[16] = {}, sum = 0;
  for (int j = 0; j < pairs; ++j) {
    weight[j] = std::exp(-static_cast<float>(j * j) / (2.0f * p));
    // Every weight but the centre one applies on both sides, so it counts twice. For width 8 and
    // strength 100 the sum is about 2.506, which leaves the centre about 0.399.
    sum += j == 0 ? weight[j] : 2.0f * weight[j];
  }
  int W[16] = {};
  for (int j = 0; j < pairs; ++j) W[j] = static_cast<int>(weight[j] / sum * 65536.0f);
  // One line of `count` channel values.
  auto line = [&](const std::vector<int>& v) {
    const int count = static_cast<int>(v.size());
    // Positions beyond either end repeat the edge pixel.
    auto at = [&](int i) { return static_cast<int64_t>(v[static_cast<size_t>(Clamp(i, 0, count - 1))]); };
    std::vector<int> out(v.size());
    for (int i = 0; i < count; ++i) {
      int64_t side = 0;
      // Each weight covers two neighbours per side, at distances 2j - 1 and 2j; the later halving
      // of side turns each pair into its average. With four pairs the blur reaches 6 pixels.
      for (int j = 1; j < pairs; ++j) side += W[j] * (at(i - (2 * j - 1)) + at(i - 2 * j) + at(i + 2 * j - 1) + at(i + 2 * j));
      out[static_cast<size_t>(i)] = static_cast<int>((at(i) * W[0] + (side >> 1)) >> 16);
    }
    return out;
  };
  auto channel = [](Px& px, int k) -> int& { return k == 0 ? px.r : k == 1 ? px.g : k == 2 ? px.b : px.a; };
  std::vector<Px> source(in), mid(in.size()), out(in.size());
  for (int k = 0; k < 4; ++k) {
    for (int y = 0; y < h; ++y) {
      std::vector<int> v;
      for (int x = 0; x < w; ++x) v.push_back(channel(source[static_cast<size_t>(y * w + x)], k));
      const std::vector<int> r = line(v);
      for (int x = 0; x < w; ++x) channel(mid[static_cast<size_t>(y * w + x)], k) = r[static_cast<size_t>(x)];
    }
    for (int x = 0; x < w; ++x) {
      std::vector<int> v;
      for (int y = 0; y < h; ++y) v.push_back(channel(mid[static_cast<size_t>(y * w + x)], k));
      const std::vector<int> r = line(v);
      for (int y = 0; y < h; ++y) channel(out[static_cast<size_t>(y * w + x)], k) = r[static_cast<size_t>(y)];
    }
  }
  return out;
}

// Rotates the hue while keeping lightness, chroma and alpha. Red turned by 120 degrees has hue 2,
// so the third row of the table applies and the result is green.
Px TurnHue(Px p, int degrees) {
  const double r = p.r / 255.0, g = p.g / 255.0, b = p.b / 255.0;
  const double mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
  const double light = (mx + mn) / 2, chroma = mx - mn;
  // A grey has no hue, and the divisions below would be by zero.
  if (chroma == 0) return p;
  double hue = mx == r ? std::fmod((g - b) / chroma + 6.0, 6.0) : mx == g ? (b - r) / chroma + 2.0 : (r - g) / chroma + 4.0;
  // Adding 6 before the remainder keeps the hue from going negative for turns down to -360
  // degrees.
  hue = std::fmod(hue + degrees / 60.0 + 6.0, 6.0);
  const double x = chroma * (1.0 - std::fabs(std::fmod(hue, 2.0) - 1.0)), m = light - chroma / 2;
  const double rgb[6][3] = {{chroma, x, 0}, {x, chroma, 0}, {0, chroma, x}, {0, x, chroma}, {x, 0, chroma}, {chroma, 0, x}};
  const double* c = rgb[static_cast<int>(hue) % 6];
  auto to8 = [](double v) { return Clamp(static_cast<int>(std::lround(v * 255.0)), 0, 255); };
  return Px{to8(c[0] + m), to8(c[1] + m), to8(c[2] + m), p.a};
}

}  // namespace filtertest

// Supplies the suffix of each parameterised test's name, which GoogleTest requires to be unique
// and made of letters, digits or underscores.
std::string RoadName(const ::testing::TestParamInfo<FilterRoad>& info) {
  return info.param == FilterRoad::Device ? "Device" : info.param == FilterRoad::Processor ? "Processor" : "Software";
}
