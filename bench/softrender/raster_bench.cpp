// Rasteriser benchmarks on a 1024x768 32-bit screen, each against a named baseline in
// the same run: the filled rectangle against memset, textured triangles and quads against
// pixman's affine-transformed composite of the same area (pixman rasterises triangles
// only as coverage masks, so its textured counterpart is an affine image composite), and
// discs and line lists in pixels per second.
#include <pixman.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "engine/softrender/memimg.h"
#include "engine/softrender/raster.h"
#include "engine/softrender/soft_settings.h"
#include "engine/softrender/soft_tables.h"

namespace {

constexpr int W = 1024, H = 768;

// Seconds per call: the best of five batches, so that a busy machine disturbs less.
double Seconds(const std::function<void()>& fn, int reps) {
  fn();  // warm up
  double best = 1e30;
  for (int batch = 0; batch < 5; ++batch) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) fn();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps;
    best = s < best ? s : best;
  }
  return best;
}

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
};

void Report(const char* name, double ours, const char* baseName, double base, double pixels) {
  std::printf("%-36s %9.1f Mpix/s   %-40s %9.1f Mpix/s   ours/base time %.2f\n", name, pixels / ours / 1e6,
              baseName, pixels / base / 1e6, ours / base);
}

void ReportAlone(const char* name, double seconds, double pixels) {
  std::printf("%-36s %9.1f Mpix/s  (%.3g pixels/s)\n", name, pixels / seconds / 1e6, pixels / seconds);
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

}  // namespace

int main() {
  BuildMemImgLookupTables();
  Image screen(W, H, 1);
  Image texture(256, 256, 2);
  const double screenPixels = double(W) * H;
  std::printf("Rasteriser benchmarks, %dx%d 32-bit destination\n\n", W, H);

  // Filled rectangle.
  {
    SetMode(0, 0);
    const double ours = Seconds([&] { RenderRectToMemImg(&screen.m, nullptr, 0x123456); }, 200);
    const double base = Seconds(
        [&] { std::memset(screen.m.pixels, 0x12, size_t(screen.m.base->pitch) * H); }, 200);
    Report("rect mode 0 (fill)", ours, "memset of the same rows", base, screenPixels);
    SetMode(1, 128);
    const double fade = Seconds([&] { RenderRectToMemImg(&screen.m, nullptr, int(0xFF000000)); }, 50);
    pixman_color_t black{0, 0, 0, 0x8080};
    pixman_image_t* solid = pixman_image_create_solid_fill(&black);
    const double pfade = Seconds(
        [&] { pixman_image_composite32(PIXMAN_OP_OVER, solid, nullptr, screen.pix, 0, 0, 0, 0, 0, 0, W, H); }, 50);
    pixman_image_unref(solid);
    Report("rect mode 1 P=128 (scene fade)", fade, "pixman OVER 50% black solid", pfade, screenPixels);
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
  pixman_transform_t scale;
  pixman_transform_init_scale(&scale, pixman_double_to_fixed(256.0 / W), pixman_double_to_fixed(256.0 / H));
  pixman_image_set_transform(texture.pix, &scale);
  pixman_image_set_filter(texture.pix, PIXMAN_FILTER_NEAREST, nullptr, 0);
  pixman_color_t half{0, 0, 0, 0x8080};
  pixman_image_t* halfMask = pixman_image_create_solid_fill(&half);
  struct ModeCase {
    int mode, param;
    const char* quadName;
    const char* triName;
    pixman_op_t op;
    bool mask;
    const char* baseName;
  } modes[] = {
      {0, 0, "quad mode 0 (copy)", "triangle mode 0 (copy)", PIXMAN_OP_SRC, false,
       "pixman affine SRC, nearest"},
      {1, 128, "quad mode 1 P=128 (alpha)", "triangle mode 1 P=128 (alpha)", PIXMAN_OP_OVER, true,
       "pixman affine OVER 50% mask, nearest"},
      {2, 255, "quad mode 2 P=255 (add)", "triangle mode 2 P=255 (add)", PIXMAN_OP_ADD, false,
       "pixman affine ADD, nearest"},
  };
  for (const ModeCase& m : modes) {
    auto pix = [&] {
      pixman_image_composite32(m.op, texture.pix, m.mask ? halfMask : nullptr, screen.pix, 0, 0, 0, 0, 0, 0, W, H);
    };
    const double base = Seconds(pix, 20);
    SetMode(m.mode, m.param);
    const double quad = Seconds([&] { RenderMemImgQuad(&screen.m, &texture.m, corners, 0, nullptr); }, 20);
    Report(m.quadName, quad, m.baseName, base * quadPixels / screenPixels, quadPixels);
    const double t = Seconds([&] { RenderTriangleToMemImg(&screen.m, &texture.m, tri, 0, nullptr, 0); }, 20);
    Report(m.triName, t, m.baseName, base * triPixels / screenPixels, triPixels);
  }
  pixman_image_unref(halfMask);
  std::printf("  (pixman time scaled to the same pixel count; the quad draws its diagonal twice)\n");

  // Discs and line lists.
  {
    SetMode(1, 128);
    const double discPixels = CountPixels([&](MEMIMG* d) { RenderCircleToMemImg(d, 512, 384, 300, 1, 1); });
    const double disc = Seconds([&] { RenderCircleToMemImg(&screen.m, 512, 384, 300, 0x00FF00, 1); }, 100);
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
    const double list = Seconds([&] { RenderLinesToMemImg(&screen.m, lines.data(), int(lines.size())); }, 20);
    ReportAlone("line list (1000 lines) mode 0", list, linePixels);
    SetMode(1, 128);
    const double listBlend = Seconds([&] { RenderLinesToMemImg(&screen.m, lines.data(), int(lines.size())); }, 20);
    ReportAlone("line list (1000 lines) mode 1 P=128", listBlend, linePixels);
  }
  return 0;
}
