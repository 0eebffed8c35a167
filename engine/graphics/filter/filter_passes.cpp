// One pass function per filter and blend type: the shader path draws one quad through
// a pixel shader of the built-in archive; the processor path computes the same result in
// fixed point from image copies.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "engine/graphics/screen_access.h"
#include "engine/graphics/draw_api.h"
#include "engine/graphics/filter/filter_pass.h"
#include "engine/graphics/filter/image_filter.h"
#include "engine/graphics/format_table.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/graphics_log.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/shaders.h"
#include "engine/graphics/texture_upload.h"
#include "engine/graphics/vertex_batch.h"

namespace {

constexpr float kLumR = 0.299f, kLumG = 0.587f, kLumB = 0.114f;
// The processor's 12-bit luminance weights, scaled so that a shader's sum over channels
// of 0..1 is that luminance / 4096: a threshold compared with it, or a table indexed by
// it, falls on the processor's side of every step.
constexpr float kStepR = 1224.0f * 255.0f / 4096.0f, kStepG = 2404.0f * 255.0f / 4096.0f,
                kStepB = 466.0f * 255.0f / 4096.0f;
// A fixed-point luminance threshold in those units, half a step below it: "below the
// threshold" on the processor is "below this" in the shader, whatever its rounding.
float StepBelow(int fixedThreshold) { return (static_cast<float>(fixedThreshold) - 0.5f) / 4096.0f; }
constexpr int kPrimitiveTriangleStrip = 5;

// Pixels of the processor path's ARGB8 images: bytes blue, green, red, alpha.
uint8_t* Px(PixelImage& image, int x, int y) {
  return image.pixels + static_cast<size_t>(y) * static_cast<size_t>(image.pitch) + static_cast<size_t>(x) * 4;
}

int Luma(const uint8_t* p) { return 1224 * p[2] + 2404 * p[1] + 466 * p[0]; }
int Trunc255(float v) { return static_cast<int>(v * 255.0f); }
float Clamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }
int ClampInt(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Runs `f(source pixel, destination pixel, x, y)` over the rectangle and stores it.
template <typename F>
int CpuPass(FilterPassContext* c, int newDestination, F f) {
  if (PrepareFilterCpuImages(c, newDestination, -1, -1) != 0) return -1;
  for (int y = 0; y < c->cpuHeight; ++y)
    for (int x = 0; x < c->cpuWidth; ++x) f(Px(c->source, x, y), Px(c->destination, x, y), x, y);
  return StoreFilterCpuResult(c) == 0 ? 0 : -1;
}

int ShaderPass(FilterPassContext* c, const char* file, const float (*constants)[4], int count, int second, int nearest,
               int ratio = 1) {
  const int shader = FilterShader(file);
  if (shader == -1) return -1;
  return DrawFilterPass(c, shader, constants != nullptr ? constants[0] : nullptr, count, second, nearest, ratio);
}

void SetColor(uint8_t* d, int r, int g, int b, int a) {
  d[0] = static_cast<uint8_t>(b), d[1] = static_cast<uint8_t>(g), d[2] = static_cast<uint8_t>(r), d[3] = static_cast<uint8_t>(a);
}

// A ScreenColor and an alpha (kept to 0..255) as four unit floats.
void UnitColor(int screenColor, int alpha, float* out) {
  int r = 0, g = 0, b = 0;
  SplitScreenColor(static_cast<uint32_t>(screenColor), &r, &g, &b);
  out[0] = static_cast<float>(r) / 255.0f, out[1] = static_cast<float>(g) / 255.0f, out[2] = static_cast<float>(b) / 255.0f;
  out[3] = static_cast<float>(ClampInt(alpha, 0, 255)) / 255.0f;
}

// ---- invert, premultiplied alpha, mono, two colour ----

int InvertPass(FilterPassContext* c) {
  if (FilterOnDevice()) return ShaderPass(c, "Invert.pso", nullptr, 0, 0, 1);
  return CpuPass(c, 1, [](const uint8_t* s, uint8_t* d, int, int) {
    SetColor(d, 255 - s[2], 255 - s[1], 255 - s[0], s[3]);
  });
}

int PremultipliedPass(FilterPassContext* c) {
  if (FilterOnDevice()) return ShaderPass(c, "PremultipliedAlpha.pso", nullptr, 0, 0, 1);
  return CpuPass(c, 1, [](const uint8_t* s, uint8_t* d, int, int) {
    SetColor(d, s[2] * s[3] >> 8, s[1] * s[3] >> 8, s[0] * s[3] >> 8, s[3]);
  });
}

int MonoPass(FilterPassContext* c) {
  const float cb = Clamp(static_cast<float>(c->params[0]) * 100.0f / 255.0f / 200.0f, -0.5f, 0.5f);
  const float cr = Clamp(static_cast<float>(c->params[1]) * 100.0f / 255.0f / 200.0f, -0.5f, 0.5f);
  const float k[3] = {1.402f * cr, 0.34414f * cb - 0.71414f * cr, 1.772f * cb};
  if (FilterOnDevice()) {
    const float constants[2][4] = {{kLumR, kLumG, kLumB, 0}, {k[0], k[1], k[2], 0}};
    return ShaderPass(c, "Mono.pso", constants, 2, 0, 1);
  }
  int fixed[3];
  for (int i = 0; i < 3; ++i) fixed[i] = static_cast<int>(k[i] * 255.0f * 4096.0f);
  return CpuPass(c, 1, [&](const uint8_t* s, uint8_t* d, int, int) {
    const int y = Luma(s);
    int out[3];
    for (int i = 0; i < 3; ++i) {
      const int v = y + fixed[i];
      out[i] = v < 0 ? 0 : v >= (1 << 20) ? 255 : v >> 12;
    }
    SetColor(d, out[0], out[1], out[2], s[3]);
  });
}

int TwoColorPass(FilterPassContext* c) {
  // Below 0 every pixel takes colour B, from 256 up every pixel colour A: the threshold
  // is kept to that range, where its fixed-point form fits an int.
  const int threshold = ClampInt(c->params[0], 0, 256);
  float a[4], b[4];
  UnitColor(c->params[1], c->params[2], a);
  UnitColor(c->params[3], c->params[4], b);
  const int fixedThreshold = threshold * 4096;
  if (FilterOnDevice()) {
    const float constants[3][4] = {{kStepR, kStepG, kStepB, StepBelow(fixedThreshold)},
                                   {a[0], a[1], a[2], a[3]},
                                   {b[0], b[1], b[2], b[3]}};
    return ShaderPass(c, "TwoColor.pso", constants, 3, 0, 1);
  }
  return CpuPass(c, 1, [&](const uint8_t* s, uint8_t* d, int, int) {
    const float* col = Luma(s) < fixedThreshold ? a : b;
    SetColor(d, Trunc255(col[0]), Trunc255(col[1]), Trunc255(col[2]), Trunc255(col[3]));
  });
}

// ---- bright clip ----

int BrightClipPass(FilterPassContext* c) {
  const int comparison = c->params[0];
  const int fill = c->params[2];
  if (comparison != 2 && comparison != 5) return -1;
  if (fill != 0 && c->paramCount < 5) return -1;
  const float t = Clamp(static_cast<float>(c->params[1]) / 255.0f, 0.0f, 1.0f);
  float fc[4] = {0, 0, 0, 0};
  if (fill) UnitColor(c->params[3], c->params[4], fc);
  const bool less = comparison == 2;
  const int threshold = static_cast<int>(t * 255.0f * 4096.0f);
  if (FilterOnDevice()) {
    const char* file = less ? (fill ? "BrightClipFillLess.pso" : "BrightClipLess.pso")
                            : (fill ? "BrightClipFillGreater.pso" : "BrightClipGreater.pso");
    // Greater hits from T + 1 up: its shader is negative above the step below T + 1.
    const float step = StepBelow(less ? threshold : threshold + 1);
    const float constants[3][4] = {{step, step, step, step}, {kStepR, kStepG, kStepB, 0}, {fc[0], fc[1], fc[2], fc[3]}};
    return ShaderPass(c, file, constants, 3, 0, 1);
  }
  return CpuPass(c, 0, [&](const uint8_t* s, uint8_t* d, int, int) {
    const int y = Luma(s);
    const bool hit = less ? y < threshold : y > threshold;
    if (fill && hit)
      SetColor(d, Trunc255(fc[0]), Trunc255(fc[1]), Trunc255(fc[2]), Trunc255(fc[3]));
    else if (!hit)
      std::memcpy(d, s, 4);
  });
}

// ---- level ----

float g_cpuGamma = -10000000.0f, g_graphicGamma = -10000000.0f;
uint8_t g_gammaTable[256];
KeptHandle g_gammaGraphic;
int g_gammaGeneration = 0;  // the device's generation the gamma graphic was filled on

void BuildGammaTable(float gamma, uint8_t* table) {
  for (int i = 0; i < 256; ++i) {
    const int v = static_cast<int>(std::pow(static_cast<double>(i) / 255.0, 1.0 / gamma) * 255.0);
    table[i] = static_cast<uint8_t>(v > 255 ? 255 : v);
  }
}

// A 256 x 1 graphic, made when `*graphic` is not one (a drawable one when it must keep
// alpha, which a drawable graphic with alpha does whatever the creation settings say),
// holding `row`'s ARGB8 pixels; -1 when it cannot be made or filled.
int StoreTableRow(KeptHandle* kept, bool alpha, const uint8_t (*row)[4]) {
  int graphic = KeptGraphicHandle(kept);
  if (!IsGraphicUsable(graphic)) {
    GraphicCreateSettings settings;
    InitGraphicCreateSettings(&settings);
    settings.colorBits = 32;
    settings.alphaTest = 0;
    settings.drawable = alpha ? 1 : 0;
    settings.drawableAlpha = alpha ? 1 : 0;
    graphic = KeepGraphic(kept, MakeEmptyGraphic(&settings, 256, 1, 0, 0));
    if (graphic == -1) return -1;
  }
  PixelImage image{};
  if (CreateArgb8PixelImage(256, 1, &image) != 0) return -1;
  for (int i = 0; i < 256; ++i) std::memcpy(Px(image, i, 0), row[i], 4);
  const int result = TransferImageToGraphicAt(nullptr, nullptr, nullptr, 0, &image, nullptr, 0, 0, graphic, 0, 0);
  FreePixelImage(&image);
  return result == 0 ? graphic : -1;
}

int GammaGraphic(float gamma) {
  const int kept = KeptGraphicHandle(&g_gammaGraphic);
  // A device made again since its fill gave it empty textures: filled again.
  const int generation = GraphicsSystem().deviceGeneration;
  if (IsGraphicUsable(kept) && std::fabs(gamma - g_graphicGamma) <= 0.0001f && generation == g_gammaGeneration)
    return kept;
  uint8_t table[256];
  BuildGammaTable(gamma, table);
  uint8_t row[256][4];
  for (int i = 0; i < 256; ++i) std::memset(row[i], table[i], 4);
  const int graphic = StoreTableRow(&g_gammaGraphic, false, row);
  if (graphic == -1) return -1;
  g_graphicGamma = gamma;
  g_gammaGeneration = generation;
  return graphic;
}

int LevelPass(FilterPassContext* c) {
  float m = Clamp(static_cast<float>(c->params[0]) / 255.0f, 0, 1), mx = Clamp(static_cast<float>(c->params[1]) / 255.0f, 0, 1);
  if (m > mx) m = mx;
  float om = Clamp(static_cast<float>(c->params[3]) / 255.0f, 0, 1), omx = Clamp(static_cast<float>(c->params[4]) / 255.0f, 0, 1);
  if (om > omx) om = omx;
  float gamma = static_cast<float>(c->params[2]) / 100.0f;
  if (gamma < 0.001f) gamma = 0.001f;
  if (FilterOnDevice()) {
    const int gammaGraphic = GammaGraphic(gamma);
    if (gammaGraphic == -1) return -1;
    // An empty input range is a step at its minimum instead of a division by zero.
    const float scale = mx > m ? 1.0f / (mx - m) : 65536.0f;
    int tw = 1, th = 1;
    GetGraphicTextureSize(gammaGraphic, &tw, &th);
    const float constants[2][4] = {{m, scale, om, omx}, {0, 0.5f / static_cast<float>(th), 0, 0}};
    return ShaderPass(c, "Level.pso", constants, 2, gammaGraphic, 0);
  }
  if (std::fabs(gamma - g_cpuGamma) > 0.0001f) {
    BuildGammaTable(gamma, g_gammaTable);
    g_cpuGamma = gamma;
  }
  const int m8 = Trunc255(m), mx8 = Trunc255(mx), om8 = Trunc255(om), omx8 = Trunc255(omx);
  return CpuPass(c, 1, [&](const uint8_t* s, uint8_t* d, int, int) {
    int out[3];
    for (int k = 0; k < 3; ++k) {
      const int ch = s[2 - k];
      const int i = mx8 > m8 ? (ch - m8) * 256 / (mx8 - m8) : (ch > m8 ? 255 : 0);
      const int v = g_gammaTable[ClampInt(i, 0, 255)];
      out[k] = ((om8 << 8) + (omx8 - om8) * v) >> 8;
    }
    SetColor(d, out[0], out[1], out[2], s[3]);
  });
}

// ---- gradient map ----

// Entry i is the gradient's first-row pixel at (i x gradient width) >> 8.
int BuildGradientTable(int gradient, uint8_t (*table)[4]) {
  int width = 0, height = 0;
  if (GetGraphicSize(gradient, &width, &height) != 0) return -1;
  const RECT row{0, 0, width, 1};
  PixelImage g{};
  if (ReadGraphicIntoPixelImage(gradient, &g, &row) != 0) return -1;
  for (int i = 0; i < 256; ++i) std::memcpy(table[i], Px(g, (i * g.width) >> 8, 0), 4);
  FreePixelImage(&g);
  return 0;
}

KeptHandle g_gradientGraphic;

// The table as a 256 x 1 graphic with alpha, which the shader looks up entry by entry:
// a gradient of any width, a cell of a larger texture or one in several textures reads
// as the processor reads it.
int GradientTableGraphic(const uint8_t (*table)[4]) { return StoreTableRow(&g_gradientGraphic, true, table); }

int GradientMapPass(FilterPassContext* c) {
  const int gradient = c->params[0];
  const int reverse = c->params[1];
  if (!IsGraphicUsable(gradient)) return -1;
  uint8_t table[256][4];
  if (BuildGradientTable(gradient, table) != 0) return -1;
  if (FilterOnDevice()) {
    const int tableGraphic = GradientTableGraphic(table);
    if (tableGraphic == -1) return -1;
    int tw = 1, th = 1;
    GetGraphicTextureSize(tableGraphic, &tw, &th);
    // Half a step more keeps the whole part on the processor's entry.
    const float constants[2][4] = {
        {kStepR, kStepG, kStepB, 0.5f / 4096.0f},
        {1.0f / static_cast<float>(tw), 0.5f / static_cast<float>(tw), 0.5f / static_cast<float>(th), 0}};
    return ShaderPass(c, reverse ? "GradientMapRev.pso" : "GradientMap.pso", constants, 2, tableGraphic, 1);
  }
  return CpuPass(c, 1, [&](const uint8_t* s, uint8_t* d, int, int) {
    const int i = Luma(s) >> 12;
    std::memcpy(d, table[reverse ? 255 - i : i], 4);
  });
}

// ---- down-scale ----

int DownScalePass(FilterPassContext* c) {
  const int r = DownScaleFactor(c->params[0]);
  if (FilterOnDevice()) {
    int tw = 1, th = 1;
    GetGraphicTextureSize(c->passSource, &tw, &th);
    float constants[16][4] = {};
    int count = 1;
    const float du = 1.0f / static_cast<float>(tw), dv = 1.0f / static_cast<float>(th);
    if (r == 4) {
      const float o[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
      for (int i = 0; i < 4; ++i) constants[i][0] = o[i][0] * du, constants[i][1] = o[i][1] * dv;
      count = 4;
    } else if (r == 8) {
      const float steps[4] = {-3, -1, 1, 3};
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) constants[y * 4 + x][0] = steps[x] * du, constants[y * 4 + x][1] = steps[y] * dv;
      count = 16;
    }
    const char* file = r == 2 ? "DownScaleX2.pso" : r == 4 ? "DownScaleX4.pso" : "DownScaleX8.pso";
    return ShaderPass(c, file, constants, count, 0, 0, r);
  }
  const int w = (c->x2 - c->x1) / r, h = (c->y2 - c->y1) / r;
  if (w <= 0 || h <= 0) return 0;
  if (PrepareFilterCpuImages(c, 1, w, h) != 0) return -1;
  const int shift = r == 2 ? 2 : r == 4 ? 4 : 6;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int sum[4] = {0, 0, 0, 0};
      for (int j = 0; j < r; ++j)
        for (int i = 0; i < r; ++i) {
          const uint8_t* p = Px(c->source, x * r + i, y * r + j);
          for (int k = 0; k < 4; ++k) sum[k] += p[k];
        }
      uint8_t* d = Px(c->destination, x, y);
      for (int k = 0; k < 4; ++k) d[k] = static_cast<uint8_t>(sum[k] >> shift);
    }
  return StoreFilterCpuResult(c) == 0 ? 0 : -1;
}

// ---- gauss ----

struct GaussWeights {
  float strength;
  int taps;
  float w[16];
};
GaussWeights g_gauss{-1.0f, 0, {}};

const GaussWeights& Weights(int taps, float p) {
  if (g_gauss.taps == taps && std::fabs(g_gauss.strength - p) <= 0.0002f) return g_gauss;
  float sum = 0;
  for (int j = 0; j < taps / 2; ++j) {
    g_gauss.w[j] = std::exp(-static_cast<float>(j * j) / (2.0f * p));
    sum += j == 0 ? g_gauss.w[j] : 2.0f * g_gauss.w[j];
  }
  for (int j = 0; j < 16; ++j) g_gauss.w[j] = j < taps / 2 ? g_gauss.w[j] / sum : 0.0f;
  g_gauss.taps = taps;
  g_gauss.strength = p;
  return g_gauss;
}

// One axis of the processor blur: `count` pixels `stride` bytes apart.
void GaussLine(const uint8_t* in, uint8_t* out, int count, size_t inStride, size_t outStride, const int* w, int pairs) {
  for (int i = 0; i < count; ++i)
    for (int k = 0; k < 4; ++k) {
      auto at = [&](int n) { return static_cast<int64_t>(in[static_cast<size_t>(ClampInt(n, 0, count - 1)) * inStride + k]); };
      int64_t side = 0;
      for (int j = 1; j < pairs; ++j) side += w[j] * (at(i - (2 * j - 1)) + at(i - 2 * j) + at(i + 2 * j - 1) + at(i + 2 * j));
      out[static_cast<size_t>(i) * outStride + k] = static_cast<uint8_t>((at(i) * w[0] + (side >> 1)) >> 16);
    }
}

// After the vertical pass into a work texture, its texture below the rectangle, down to
// its bottom edge and across the rectangle's columns, repeats the rectangle's last row,
// so that bilinear reads past the bottom edge of the result find that row, not stale
// texels. A destination graphic keeps its pixels outside the rectangle.
void FillGaussStrip(const FilterPassContext& c) {
  int tw = 0, th = 0;
  if (GetGraphicTextureSize(c.passOutput, &tw, &th) != 0) return;
  const int left = c.destX, right = c.destX + (c.x2 - c.x1), top = c.destY + (c.y2 - c.y1);
  if (top >= th || top < 1 || c.passOutput == c.destination_) return;
  const float u1 = static_cast<float>(left) / static_cast<float>(tw), u2 = static_cast<float>(right) / static_cast<float>(tw);
  const float v = (static_cast<float>(top) - 0.5f) / static_cast<float>(th);
  const float x1 = static_cast<float>(left) - 0.5f, x2 = static_cast<float>(right) - 0.5f;
  const float y1 = static_cast<float>(top) - 0.5f, y2 = static_cast<float>(th) - 0.5f;
  const Vertex2DTex strip[4] = {{x1, y1, 0, 1, 0xFFFFFFFFu, u1, v},
                                {x2, y1, 0, 1, 0xFFFFFFFFu, u2, v},
                                {x1, y2, 0, 1, 0xFFFFFFFFu, u1, v},
                                {x2, y2, 0, 1, 0xFFFFFFFFu, u2, v}};
  DrawVertexTrianglesPlain(strip, 4, kPrimitiveTriangleStrip, c.passOutput, 0);
  FlushDrawBatch();
}

int GaussTaps(int width) { return width <= 8 ? 8 : width <= 16 ? 16 : 32; }

// How far the farthest tap pair reaches from its pixel: pixels 2j - 1 and 2j for the
// last pair j.
int GaussReach(int taps) { return 2 * (taps / 2 - 1); }

// The shader passes read `reach` pixels to either side of each pixel. The horizontal
// pass reads a copy of the rectangle whose edge columns and rows repeat outwards, and
// blurs the repeated rows above and below it too: so the vertical pass finds the
// blurred edge rows beyond the rectangle's ends, and both passes take the end pixel
// beyond an end as the processor does.
int GaussShaderPass(FilterPassContext* c, int taps, const GaussWeights& g) {
  const int reach = GaussReach(taps);
  FilterPassContext pass = *c;
  if (c->passIndex == 0) {
    const int padded = CopyFilterSourceWithMargin(c, reach);
    if (padded == -1) return -1;
    const int w = c->x2 - c->x1, h = c->y2 - c->y1;
    pass.passSource = padded;
    pass.x1 = reach, pass.y1 = 0, pass.x2 = reach + w, pass.y2 = h + 2 * reach;
    pass.destX = reach, pass.destY = 0;
    c->resultX = reach, c->resultY = reach;
  }
  int tw = 1, th = 1;
  GetGraphicTextureSize(pass.passSource, &tw, &th);
  float constants[21][4] = {};
  constants[0][0] = static_cast<float>(tw), constants[0][1] = static_cast<float>(th);
  for (int j = 0; j < 16; ++j) constants[1 + j / 4][j % 4] = g.w[j];
  for (int j = 0; j < 16; ++j) {
    const float offset = j == 0 ? 0.0f : 2.0f * static_cast<float>(j) - 0.5f;
    constants[5 + j][c->passIndex == 0 ? 0 : 1] = offset / static_cast<float>(c->passIndex == 0 ? tw : th);
  }
  const char* file = taps == 8 ? "Gauss_08Pixel_PS.pso" : taps == 16 ? "Gauss_16Pixel_PS.pso" : "Gauss_32Pixel_PS.pso";
  if (ShaderPass(&pass, file, constants, 21, 0, 0) != 0) return -1;
  if (c->passIndex == 1) FillGaussStrip(*c);
  return 0;
}

int GaussPass(FilterPassContext* c) {
  const int width = c->params[0];
  const int taps = GaussTaps(width);
  const float p = static_cast<float>(c->params[1]) / 100.0f;
  if (p < 0.0000001f) {
    if (FilterOnDevice()) {
      const RECT rect{c->x1, c->y1, c->x2, c->y2};
      return CopyGraphicRectToGraphic(c->passSource, &rect, c->destX, c->destY, c->passOutput) == 0 ? 0 : -1;
    }
    return CpuPass(c, 1, [](const uint8_t* s, uint8_t* d, int, int) { std::memcpy(d, s, 4); });
  }
  const GaussWeights& g = Weights(taps, p);
  if (FilterOnDevice()) return GaussShaderPass(c, taps, g);
  int w[16];
  for (int j = 0; j < 16; ++j) w[j] = static_cast<int>(g.w[j] * 65536.0f);
  if (PrepareFilterCpuImages(c, 1, -1, -1) != 0) return -1;
  PixelImage temp{};
  if (CreateArgb8PixelImage(c->cpuWidth, c->cpuHeight, &temp) != 0) {
    FreeFilterCpuImages(c);
    return -1;
  }
  for (int y = 0; y < c->cpuHeight; ++y) GaussLine(Px(c->source, 0, y), Px(temp, 0, y), c->cpuWidth, 4, 4, w, taps / 2);
  for (int x = 0; x < c->cpuWidth; ++x)
    GaussLine(Px(temp, x, 0), Px(c->destination, x, 0), c->cpuHeight, static_cast<size_t>(temp.pitch),
              static_cast<size_t>(c->destination.pitch), w, taps / 2);
  FreePixelImage(&temp);
  return StoreFilterCpuResult(c) == 0 ? 0 : -1;
}

// ---- HSB ----

// Hue 0..1535 (six sectors of 256 from red), saturation 0..256, lightness 0..255 to RGB.
void HslToRgb(int hue, int sat, int light, int* rgb) {
  const int chroma = (light < 128 ? light * 2 : (255 - light) * 2) * sat >> 8;  // full range width
  const int mn = light - chroma / 2;
  const int sector = hue >> 8, f = hue & 255;
  const int up = mn + chroma * f / 256, down = mn + chroma * (256 - f) / 256, mx = mn + chroma;
  const int table[6][3] = {{mx, up, mn}, {down, mx, mn}, {mn, mx, up}, {mn, down, mx}, {up, mn, mx}, {mx, mn, down}};
  for (int k = 0; k < 3; ++k) rgb[k] = ClampInt(table[sector % 6][k], 0, 255);
}

int HsbPass(FilterPassContext* c) {
  const int mode = c->params[0];
  float h = static_cast<float>(c->params[1]) / 360.0f;
  h = mode == 1 ? Clamp(h, 0.0f, 1.0f) : Clamp(h, -0.5f, 0.5f);
  float s = Clamp(static_cast<float>(c->params[2]) * 100.0f / 255.0f / 100.0f, -1.0f, 1.0f);
  if (s > 0) s *= 5.0f;
  // Brightness beyond +-1 would push channels out of 0..255 (and the saturation's
  // divisor to 0): it is kept to the range the formula takes.
  const float b = Clamp(static_cast<float>(c->params[3]) * 100.0f / 255.0f / 100.0f, -1.0f, 1.0f);
  if (FilterOnDevice()) {
    const float constants[3][4] = {{6.0f * h, s, b, 0}, {0.5f, 0.5f, 0.5f, 0.5f}, {1, 1, 1, 1}};
    if (mode == 1) return ShaderPass(c, "Hsb_HSB_HLOCK.pso", constants, 3, 0, 1);
    return ShaderPass(c, c->passIndex == 0 ? "Hsb_RGB_TO_HSB.pso" : "Hsb_HSB_TO_RGB.pso", constants, 3, 0, 1);
  }
  const int H = static_cast<int>(6.0f * h * 256.0f), S = static_cast<int>(s * 256.0f) + 256, B = static_cast<int>(b * 256.0f);
  return CpuPass(c, 1, [&](const uint8_t* px, uint8_t* d, int, int) {
    int ch[3] = {px[2], px[1], px[0]};
    for (int& v : ch) v = B < 1 ? v * (B + 256) >> 8 : v + ((255 - v) * B >> 8);
    const int mx = ch[0] > ch[1] ? (ch[0] > ch[2] ? ch[0] : ch[2]) : (ch[1] > ch[2] ? ch[1] : ch[2]);
    const int mn = ch[0] < ch[1] ? (ch[0] < ch[2] ? ch[0] : ch[2]) : (ch[1] < ch[2] ? ch[1] : ch[2]);
    int sat = 0, hue = 0;
    if (mx != mn) {
      sat = ((mx - mn) << 8) / (mx + mn < 258 ? mx + mn : 512 - mx - mn);
      const int span = mx - mn;
      if (mx == ch[0]) hue = (ch[1] - ch[2]) * 256 / span;
      else if (mx == ch[1]) hue = 512 + (ch[2] - ch[0]) * 256 / span;
      else hue = 1024 + (ch[0] - ch[1]) * 256 / span;
      if (hue < 0) hue += 1536;
    }
    sat = ClampInt(sat * S >> 8, 0, 256);
    hue = mode == 1 ? H : hue + H;
    hue %= 1536;
    if (hue < 0) hue += 1536;
    int rgb[3];
    HslToRgb(hue, sat, (mx + mn) / 2, rgb);
    SetColor(d, rgb[0], rgb[1], rgb[2], px[3]);
  });
}

// ---- blends ----

const char* const kBlendFiles[17] = {
    "BasBF_Normal.pso", nullptr, "BasBF_Multiple.pso", "BasBF_Difference.pso", "BasBF_Add.pso",
    "BasBF_Screen.pso", "BasBF_Overlay.pso", "BasBF_Dodge.pso", "BasBF_Burn.pso", "BasBF_Darken.pso",
    "BasBF_Lighten.pso", "BasBF_SoftLight.pso", "BasBF_HardLight.pso", "BasBF_Exclusion.pso",
    "BasBF_Normal_AlphaCh.pso", "BasBF_Add_AlphaCh.pso", "BasBF_Multiple_AOnly.pso"};

int BlendChannel(int type, int s, int b) {
  switch (type) {
    case BlendNormal: return b;
    case BlendMultiple: return b * s >> 8;
    case BlendDifference: return s - b < 0 ? 0 : s - b;
    case BlendAdd: return s + b > 255 ? 255 : s + b;
    case BlendScreen: return 255 - ((255 - b) * (255 - s) >> 8);
    case BlendOverlay: case BlendHardLight: {
      const int key = type == BlendOverlay ? s : b;
      const int v = key < 128 ? b * s / 128 : ((((256 - s) * b + s * 256) * 2) >> 8) - 255;
      return v > 255 ? 255 : v;
    }
    case BlendDodge: return b == 255 ? 255 : ClampInt(s * 256 / (255 - b), 0, 255);
    case BlendBurn: { const int v = 255 + ((s - 255) * 256) / (b + 1); return v < 0 ? 0 : v; }
    case BlendDarken: return s < b ? s : b;
    case BlendLighten: return s > b ? s : b;
    case BlendSoftLight: {
      const double fb = b / 255.0;
      const double e = b >= 128 ? 0.5 / fb : (1.0 - fb) * 2.0;
      return ClampInt(static_cast<int>(255.0 * std::pow(s / 255.0, e)), 0, 255);
    }
    case BlendExclusion: { const int v = (((128 - s) * b + s * 128) * 2) >> 8; return v > 255 ? 255 : v; }
    default: return s;
  }
}

void BlendPixel(int type, int R, const uint8_t* s, const uint8_t* b, uint8_t* d) {
  const int m = b[3] * R;
  if (type == BlendNormalAlphaCh || type == BlendAddAlphaCh) {
    const int a = m >> 8;
    if (type == BlendNormalAlphaCh) {
      const int A = s[3] * (256 - a) + (m & ~0xFF);
      if (A == 0) return;
      for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>(ClampInt((s[3] * s[k] * (256 - a) + a * b[k] * 256) / A, 0, 255));
      d[3] = static_cast<uint8_t>(ClampInt(A >> 8, 0, 255));
      return;
    }
    const int A = ((256 - a) * s[3] + (m & ~0xFF)) >> 8;
    if (A == 0) return;
    for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>(ClampInt((a * b[k] + s[k] * s[3]) / A, 0, 255));
    d[3] = static_cast<uint8_t>(ClampInt(A, 0, 255));
    return;
  }
  if (type == BlendMultipleAOnly) {
    std::memcpy(d, s, 3);
    d[3] = static_cast<uint8_t>(ClampInt(s[3] + ((((b[3] * s[3]) >> 8) - s[3]) * (R * 255) >> 16), 0, 255));
    return;
  }
  for (int k = 0; k < 3; ++k) {
    const int f = BlendChannel(type, s[k], b[k]);
    d[k] = static_cast<uint8_t>(ClampInt(s[k] + ((f - s[k]) * m >> 16), 0, 255));
  }
  d[3] = s[3];
}

int BlendPass(FilterPassContext* c) {
  if (FilterOnDevice()) {
    const float r = c->ratio;
    const float constants[2][4] = {{r, r, r, r}, {1, 1, 1, 1}};
    return ShaderPass(c, kBlendFiles[c->type], constants, 2, 0, 1);
  }
  const int R = static_cast<int>(c->ratio * 256.0f);
  const int type = c->type;
  // The alpha-channel blends leave a pixel whose combined alpha is 0 unwritten: it keeps
  // the destination's pixel, so they start from a read-back.
  const int newDestination = type == BlendNormalAlphaCh || type == BlendAddAlphaCh ? 0 : 1;
  return CpuPass(c, newDestination, [&](const uint8_t* s, uint8_t* d, int x, int y) { BlendPixel(type, R, s, Px(c->blendImage, x, y), d); });
}

// ---- RGBA mix ----

KeptHandle g_mixPackShaders[256];

int MixPackShader(int index) {
  const int kept = KeptShaderHandle(&g_mixPackShaders[index]);
  if (IsValidShaderHandle(kept, 0)) return kept;
  int size = 0;
  const void* code = RgbaMixShaderCode(index, &size);
  const int handle = code != nullptr ? CreateShaderHandle(0, code, size) : -1;
  if (handle == -1) return GLog("RGBAMixS フィルター用シェーダーの作成に失敗しました\n");
  return KeepShader(&g_mixPackShaders[index], handle);
}

int RgbaMixPass(FilterPassContext* c) {
  int sel[4];
  for (int k = 0; k < 4; ++k) sel[k] = ClampInt(c->params[k], 0, 7);
  if (!FilterOnDevice()) {
    return CpuPass(c, 1, [&](const uint8_t* s, uint8_t* d, int x, int y) {
      const uint8_t* b = Px(c->blendImage, x, y);
      int out[4];
      for (int k = 0; k < 4; ++k) {
        const uint8_t* p = sel[k] < 4 ? s : b;
        const int ch = sel[k] & 3;  // 0 red, 1 green, 2 blue, 3 alpha
        out[k] = p[ch == 3 ? 3 : 2 - ch];
      }
      SetColor(d, out[0], out[1], out[2], out[3]);
    });
  }
  bool allSource = true, allBlend = true;
  for (int v : sel) allSource = allSource && v < 4, allBlend = allBlend && v >= 4;
  FilterPassContext pass = *c;
  if (allBlend || (sel[0] >= 4 && sel[1] >= 4 && sel[2] >= 4)) {
    // The blend graphic's channels lead: source and blend graphic swap for this pass.
    std::swap(pass.passSource, pass.blendGraphic);
    std::swap(pass.x1, pass.blendX);
    std::swap(pass.y1, pass.blendY);
    pass.x2 = pass.x1 + (c->x2 - c->x1);
    pass.y2 = pass.y1 + (c->y2 - c->y1);
    for (int& v : sel) v = v >= 4 ? v - 4 : v + 4;
    allSource = allBlend;
  }
  const float r = c->ratio;
  float constants[2][4] = {{r, r, r, r}, {}};
  for (int k = 0; k < 4; ++k) constants[1][k] = static_cast<float>(sel[k]) + 0.5f;
  int shader;
  if (allSource) {
    shader = MixPackShader(sel[3] + 4 * sel[2] + 16 * sel[1] + 64 * sel[0]);
  } else {
    static const char kLetters[] = "RGBA";
    char name[64];
    const bool sameColor = sel[0] == sel[1] && sel[1] == sel[2] && sel[0] < 3;
    const bool plainColor = sel[0] == 0 && sel[1] == 1 && sel[2] == 2;
    if ((sameColor || plainColor) && sel[3] >= 4)
      std::snprintf(name, sizeof(name), "RGBAMix_S%cS%cS%cB%c.pso", kLetters[sel[0]], kLetters[sel[1]], kLetters[sel[2]],
                    kLetters[sel[3] - 4]);
    else
      std::snprintf(name, sizeof(name), "RGBAMix_Base.pso");
    shader = CreateShaderFromBuiltinArchive(name, 0);
    if (shader == -1) return GLogFormat("RGBAMixS フィルター用シェーダーの作成に失敗しました %s", name);
    const int result = DrawFilterPass(&pass, shader, constants[0], 2, 0, 1, 1);
    DeleteShaderHandle(shader);
    return result;
  }
  if (shader == -1) return -1;
  return DrawFilterPass(&pass, shader, constants[0], 2, 0, 1, 1);
}

}  // namespace

int FilterPassMargin(int blend, int type, const int* params) {
  return !blend && type == FilterGauss ? GaussReach(GaussTaps(params[0])) : 0;
}

int DownScaleFactor(int ratio) { return ratio <= 2 ? 2 : ratio <= 4 ? 4 : 8; }

int FilterPassCount(int blend, int type, const int* params) {
  if (blend) return 1;
  if (type == FilterGauss) return 2;
  if (type == FilterHsb) return params[0] == 1 ? 1 : 2;
  return 1;
}

int RunFilterPass(FilterPassContext* c) {
  if (c->blend) return c->type == BlendRgbaMix ? RgbaMixPass(c) : BlendPass(c);
  switch (c->type) {
    case FilterMono: return MonoPass(c);
    case FilterGauss: return GaussPass(c);
    case FilterDownScale: return DownScalePass(c);
    case FilterBrightClip: return BrightClipPass(c);
    case FilterHsb: return HsbPass(c);
    case FilterInvert: return InvertPass(c);
    case FilterLevel: return LevelPass(c);
    case FilterTwoColor: return TwoColorPass(c);
    case FilterGradientMap: return GradientMapPass(c);
    case FilterPremultipliedAlpha: return PremultipliedPass(c);
    default: return -1;
  }
}
