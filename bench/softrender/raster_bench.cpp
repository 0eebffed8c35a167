// Rasteriser benchmarks on a 1024x768 32-bit screen, one row per kernel against a named
// baseline of the same run: the filled rectangle against memset and pixman's solid OVER,
// textured triangles and quads against pixman's affine-transformed composite of the same
// area (pixman rasterises triangles only as coverage masks, so its textured counterpart
// is an affine image composite). Before anything is timed each kernel's output is
// checked against the baseline's, within what the two roundings allow, or against the
// kernel's own one-pixel rule. Discs and line lists have no baseline: they print their
// pixel rates only.
#include <pixman.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "bench/support/bench_report.h"
#include "engine/softrender/blend_rules.h"
#include "engine/softrender/memimg.h"
#include "engine/softrender/raster.h"
#include "engine/softrender/soft_settings.h"
#include "engine/softrender/soft_tables.h"

namespace {

constexpr int W = 1024, H = 768;

struct Image {
  MEMIMG m{};
  pixman_image_t* pix = nullptr;
  Image(int w, int h, uint32_t seed) {
    CreateMemImg(&m, w, h, -1, 0, MemImgFormat_XRGB8, 0, 0, 0, nullptr);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(m.pixels + size_t(y) * m.base->pitch);
      for (int x = 0; x < w; ++x) row[x] = rng() | 0xFF000000u;
    }
    pix = pixman_image_create_bits(PIXMAN_x8r8g8b8, w, h, reinterpret_cast<uint32_t*>(m.pixels),
                                   m.base->pitch);
  }
  ~Image() {
    pixman_image_unref(pix);
    ReleaseMemImg(&m);
  }
  std::vector<uint32_t> Pixels() const {
    std::vector<uint32_t> v(size_t(m.width) * m.height);
    for (int y = 0; y < m.height; ++y)
      std::memcpy(&v[size_t(y) * m.width], m.pixels + size_t(y) * m.base->pitch, size_t(m.width) * 4);
    return v;
  }
  void Set(const std::vector<uint32_t>& v) {
    for (int y = 0; y < m.height; ++y)
      std::memcpy(m.pixels + size_t(y) * m.base->pitch, &v[size_t(y) * m.width], size_t(m.width) * 4);
  }
};

void ReportAlone(const char* name, double seconds, double pixels) {
  std::printf("%-40s %10.3f ms   %9.1f Mpix/s (no baseline)\n", name, seconds * 1e3, pixels / seconds / 1e6);
}

void SetMode(int mode, int param) {
  SoftSettings.blendMode = mode;
  SoftSettings.blendParam = param;
  SoftSettings.tint = 0xFFFFFF;
  SoftSettings.drawArea = RECT{0, 0, W, H};
}

// Counts the pixels a kernel call touches (mode 2 adds 1 to blue each time).
double CountPixels(const std::function<void(MEMIMG*)>& draw) {
  Image img(W, H, 1);
  std::memset(img.m.pixels, 0, size_t(img.m.base->pitch) * H);
  SetMode(2, 255);
  draw(&img.m);
  double n = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) n += img.m.pixels[size_t(y) * img.m.base->pitch + size_t(x) * 4];
  return n;
}

// Largest difference of the colour channels of two pixels.
int ChannelDistance(uint32_t a, uint32_t b) {
  int most = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = std::abs(int((a >> shift) & 255) - int((b >> shift) & 255));
    most = d > most ? d : most;
  }
  return most;
}

}  // namespace

int main(int argc, char** argv) {
  bench::ParseArgs(argc, argv);
  BuildMemImgLookupTables();
  Image screen(W, H, 1), theirs(W, H, 1);
  Image texture(256, 256, 2);
  const std::vector<uint32_t> start = screen.Pixels();

  // Filled rectangle: the colour's four bytes equal memset's byte, so both write the same.
  {
    SetMode(0, 0);
    RenderRectToMemImg(&screen.m, nullptr, 0x12121212);
    std::vector<uint8_t> filled(size_t(screen.m.base->pitch) * H, 0x12);
    bench::RequireSame(std::memcmp(screen.m.pixels, filled.data(), filled.size()) == 0, "rect mode 0 (fill)");
    const double ours = bench::BestSeconds(200, [&] { RenderRectToMemImg(&screen.m, nullptr, 0x12121212); });
    const double base = bench::BestSeconds(
        200, [&] { std::memset(theirs.m.pixels, 0x12, size_t(theirs.m.base->pitch) * H); });
    bench::Row("rect mode 0 (fill)", "memset of the same rows", ours, base);
  }
  // Scene fade: ours halves each channel (d + floor((0 - d) 128 / 256)), pixman's OVER of
  // 50% black rounds d 127 / 255 to nearest: the two differ by at most 1, and ours is
  // held to its rule exactly as well.
  {
    pixman_color_t black{0, 0, 0, 0x8080};
    pixman_image_t* solid = pixman_image_create_solid_fill(&black);
    auto pixmanFade = [&] {
      pixman_image_composite32(PIXMAN_OP_OVER, solid, nullptr, theirs.pix, 0, 0, 0, 0, 0, 0, W, H);
    };
    screen.Set(start);
    theirs.Set(start);
    SetMode(1, 128);
    RenderRectToMemImg(&screen.m, nullptr, int(0xFF000000));
    pixmanFade();
    const std::vector<uint32_t> ours = screen.Pixels(), base = theirs.Pixels();
    bool close = true, exact = true;
    for (size_t i = 0; i < ours.size() && close && exact; ++i) {
      close = ChannelDistance(ours[i], base[i]) <= 1;
      exact = ours[i] == softrender::StepToward32(start[i], 0xFF000000u, 128);  // and exactly its own rule
    }
    bench::RequireSame(close, "rect mode 1 P=128 (scene fade)", "(by more than 1)");
    bench::RequireSame(exact, "rect mode 1 P=128 (scene fade)", "(one-pixel rule)");
    const double fade = bench::BestSeconds(50, [&] { RenderRectToMemImg(&screen.m, nullptr, int(0xFF000000)); });
    const double pfade = bench::BestSeconds(50, pixmanFade);
    pixman_image_unref(solid);
    bench::Row("rect mode 1 P=128 (scene fade)", "pixman OVER 50% black", fade, pfade);
  }

  // Textured quad over the whole screen, and a triangle of half of it: a 256x256 texture
  // scaled to 1024x768.
  const int32_t corners[8] = {0, 0, W, 0, 0, H, W, H};
  const MemImgVertex tri[3] = {{0, 0, 0, 0}, {W, 0, 256, 0}, {0, H, 0, 256}};
  // Pixel counts from the solid triangles of the same corners.
  const MemImgVertex q1[3] = {{0, 0, 0, 0}, {W, 0, 0, 0}, {0, H, 0, 0}};
  const MemImgVertex q2[3] = {{W, 0, 0, 0}, {0, H, 0, 0}, {W, H, 0, 0}};
  const double quadPixels = CountPixels([&](MEMIMG* d) {
    RenderTriangleToMemImg(d, nullptr, q1, 0, nullptr, 1);
    RenderTriangleToMemImg(d, nullptr, q2, 0, nullptr, 1);
  });
  const double triPixels = CountPixels([&](MEMIMG* d) { RenderTriangleToMemImg(d, nullptr, tri, 0, nullptr, 1); });
  const double screenPixels = double(W) * H;
  pixman_transform_t scale;
  pixman_transform_init_scale(&scale, pixman_double_to_fixed(256.0 / W), pixman_double_to_fixed(256.0 / H));
  pixman_image_set_transform(texture.pix, &scale);
  pixman_image_set_filter(texture.pix, PIXMAN_FILTER_NEAREST, nullptr, 0);
  pixman_color_t half{0, 0, 0, 0x8080};
  pixman_image_t* halfMask = pixman_image_create_solid_fill(&half);

  // The texel each pixel samples, per triangle (mode 0 onto a zero screen: the texture's
  // byte 3 is 0xFF, so a drawn pixel has it set). Nearest sampling: pixman reads the
  // texel under the destination pixel's centre, ((x + 0.5) 256 / W, (y + 0.5) 256 / H);
  // ours steps truncated 14.18 gradients from the corners, so the two positions may fall
  // on the two sides of a texel edge: each drawn pixel must be the texel pixman reads or
  // one of its eight neighbours (the texels are random 24-bit colours).
  const std::vector<uint32_t> texels = texture.Pixels();
  using Layer = std::vector<uint32_t>;
  auto sample = [&](const MemImgVertex* v, const char* kernel) {
    std::memset(screen.m.pixels, 0, size_t(screen.m.base->pitch) * H);
    SetMode(0, 0);
    RenderTriangleToMemImg(&screen.m, &texture.m, v, 0, nullptr, 0);
    Layer out = screen.Pixels();
    size_t drawn = 0, near = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const uint32_t p = out[size_t(y) * W + x];
        if ((p >> 24) == 0) continue;
        ++drawn;
        const int col = (2 * x + 1) * 256 / (2 * W), row = (2 * y + 1) * 256 / (2 * H);
        bool found = false;
        for (int r = row - 1; r <= row + 1 && !found; ++r)
          for (int c = col - 1; c <= col + 1 && !found; ++c)
            found = r >= 0 && r < 256 && c >= 0 && c < 256 && texels[size_t(r) * 256 + c] == p;
        near += found;
      }
    char detail[96];
    std::snprintf(detail, sizeof detail, "(%zu of %zu pixels away from pixman's texel)", drawn - near, drawn);
    bench::RequireSame(drawn > 0 && near == drawn, kernel, detail);
    return out;
  };
  // The quad's two triangles, as the quad kernel forms them from its corners.
  const MemImgVertex quadFirst[3] = {{0, 0, 0, 0}, {W, 0, 256, 0}, {0, H, 0, 256}};
  const MemImgVertex quadSecond[3] = {{W, 0, 256, 0}, {0, H, 0, 256}, {W, H, 256, 256}};
  const std::vector<Layer> quadTexels = {sample(quadFirst, "quad mode 0 (copy)"),
                                         sample(quadSecond, "quad mode 0 (copy)")};
  const std::vector<Layer> triTexels = {sample(tri, "triangle mode 0 (copy)")};
  auto drawQuad = [&] { RenderMemImgQuad(&screen.m, &texture.m, corners, 0, nullptr); };
  auto drawTri = [&] { RenderTriangleToMemImg(&screen.m, &texture.m, tri, 0, nullptr, 0); };
  {  // the quad in copy mode is its second triangle over its first
    std::memset(screen.m.pixels, 0, size_t(screen.m.base->pitch) * H);
    SetMode(0, 0);
    drawQuad();
    const Layer q = screen.Pixels();
    bool same = true;
    for (size_t i = 0; i < q.size() && same; ++i)
      same = q[i] == ((quadTexels[1][i] >> 24) ? quadTexels[1][i] : quadTexels[0][i]);
    bench::RequireSame(same, "quad mode 0 (copy)", "(its two triangles)");
  }

  // A blending kernel against its one-pixel rule on the sampled texels, applied once per
  // triangle that draws the pixel (the quad's two triangles share the diagonal).
  auto requireRule = [&](const char* kernel, const std::vector<Layer>& layers, const std::function<void()>& draw,
                         const std::function<uint32_t(uint32_t, uint32_t)>& rule) {
    screen.Set(start);
    draw();
    const std::vector<uint32_t> after = screen.Pixels();
    bool same = true;
    for (size_t i = 0; i < after.size() && same; ++i) {
      uint32_t expected = start[i];
      for (const Layer& l : layers)
        if (l[i] >> 24) expected = rule(expected, l[i]);
      same = after[i] == expected;
    }
    bench::RequireSame(same, kernel, "(one-pixel rule)");
  };
  softrender::RuleCtx ctx{};
  for (int i = 0; i < 3; ++i) ctx.tintRow[i] = MemImgMulTable[255];
  ctx.paramRow = MemImgMulTable[128];
  ctx.delta = MemImgDeltaRow(128);
  ctx.param = 128;
  auto alphaRule = [&](uint32_t d, uint32_t t) {
    return softrender::AlphaRule::Pixel<softrender::Fmt32, false, false, false>(ctx, d, t, 0, 0);
  };
  auto addRule = [&](uint32_t d, uint32_t t) { return softrender::PackedAdd32(d, t & 0xFFFFFFu); };

  struct ModeCase {
    int mode, param;
    const char* quadName;
    const char* triName;
    pixman_op_t op;
    bool mask;
    const char* baseName;
    std::function<uint32_t(uint32_t, uint32_t)> rule;
  } modes[] = {
      {0, 0, "quad mode 0 (copy)", "triangle mode 0 (copy)", PIXMAN_OP_SRC, false, "pixman affine SRC", nullptr},
      {1, 128, "quad mode 1 P=128 (alpha)", "triangle mode 1 P=128 (alpha)", PIXMAN_OP_OVER, true,
       "pixman affine OVER 50% mask", alphaRule},
      {2, 255, "quad mode 2 P=255 (add)", "triangle mode 2 P=255 (add)", PIXMAN_OP_ADD, false, "pixman affine ADD",
       addRule},
  };
  for (const ModeCase& m : modes) {
    SetMode(m.mode, m.param);
    if (m.rule) {
      requireRule(m.quadName, quadTexels, drawQuad, m.rule);
      requireRule(m.triName, triTexels, drawTri, m.rule);
    }
    auto pix = [&] {
      pixman_image_composite32(m.op, texture.pix, m.mask ? halfMask : nullptr, theirs.pix, 0, 0, 0, 0, 0, 0, W, H);
    };
    // pixman fills the whole screen: its time is scaled to the pixels each kernel draws
    // (the quad draws its diagonal twice).
    const double base = bench::BestSeconds(20, pix);
    const double quad = bench::BestSeconds(20, drawQuad);
    bench::Row(m.quadName, m.baseName, quad, base * quadPixels / screenPixels);
    const double t = bench::BestSeconds(20, drawTri);
    bench::Row(m.triName, m.baseName, t, base * triPixels / screenPixels);
  }
  pixman_image_unref(halfMask);

  // Discs and line lists.
  {
    SetMode(1, 128);
    const double discPixels = CountPixels([&](MEMIMG* d) { RenderCircleToMemImg(d, 512, 384, 300, 1, 1); });
    SetMode(1, 128);
    const double disc = bench::BestSeconds(100, [&] { RenderCircleToMemImg(&screen.m, 512, 384, 300, 0x00FF00, 1); });
    ReportAlone("disc r=300 mode 1 P=128", disc, discPixels);
    std::vector<MemImgLineSpec> lines;
    std::mt19937 rng(5);
    for (int i = 0; i < 1000; ++i)
      lines.push_back(MemImgLineSpec{int(rng() % W), int(rng() % H), int(rng() % W), int(rng() % H), 0xFF00FF, 255});
    std::vector<MemImgLineSpec> counting = lines;
    for (MemImgLineSpec& l : counting) l.color = 1;
    const double linePixels =
        CountPixels([&](MEMIMG* d) { RenderLinesToMemImg(d, counting.data(), int(counting.size())); });
    SetMode(0, 0);
    const double list =
        bench::BestSeconds(20, [&] { RenderLinesToMemImg(&screen.m, lines.data(), int(lines.size())); });
    ReportAlone("line list (1000 lines) mode 0", list, linePixels);
    SetMode(1, 128);
    const double listBlend =
        bench::BestSeconds(20, [&] { RenderLinesToMemImg(&screen.m, lines.data(), int(lines.size())); });
    ReportAlone("line list (1000 lines) mode 1 P=128", listBlend, linePixels);
  }
  return 0;
}
