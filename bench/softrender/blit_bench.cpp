// Blit kernels on 1024x768 buffers against memcpy and pixman's nearest equivalents.
// Prints Mpixel/s of destination pixels and the ratio ours / baseline.
#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "engine/softrender/memimg.h"
#include "engine/softrender/soft_blit.h"
#include "engine/softrender/soft_settings.h"
#include "engine/softrender/soft_tables.h"

namespace {

constexpr int W = 1024, H = 768;

// Best of `reps` single runs: the machine may be shared, and the fastest run is the
// one least disturbed.
double Seconds(const std::function<void()>& fn, int reps) {
  fn();  // warm up
  double best = 1e9;
  for (int i = 0; i < reps; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

struct Image {
  MEMIMG m{};
  pixman_image_t* pix = nullptr;
  Image(int w, int h, int alpha, uint32_t seed) {
    CreateMemImg(&m, w, h, -1, 0, MemImgFormat_XRGB8, 0, alpha, 0, nullptr);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(m.pixels + size_t(y) * m.base->pitch);
      for (int x = 0; x < w; ++x) {
        uint32_t v = rng();
        if (alpha) {
          // Premultiplied for pixman's OVER; about a third each of 0, 255 and between.
          const uint32_t a = (v >> 24) % 3 == 0 ? 0 : (v >> 24) % 3 == 1 ? 255 : (v >> 24);
          const uint32_t r = ((v >> 16 & 0xFF) * a) / 255, g = ((v >> 8 & 0xFF) * a) / 255, b = ((v & 0xFF) * a) / 255;
          v = a << 24 | r << 16 | g << 8 | b;
        }
        row[x] = v;
      }
    }
    pix = pixman_image_create_bits(alpha ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8, w, h,
                                   reinterpret_cast<uint32_t*>(m.pixels), m.base->pitch);
  }
  ~Image() {
    pixman_image_unref(pix);
    ReleaseMemImg(&m);
  }
};

void Report(const char* name, double ours, const char* baseName, double base, double pixels) {
  std::printf("%-34s %9.1f Mpix/s   %-34s %9.1f Mpix/s   ratio %.2f\n", name, pixels / ours / 1e6, baseName,
              pixels / base / 1e6, base / ours);
}

void SetTransform(pixman_image_t* img, double scale, double angle, double srcW, double srcH) {
  // Destination -> source: translate to centre, rotate back, scale down, back to source centre.
  pixman_f_transform_t f;
  pixman_f_transform_init_identity(&f);
  pixman_f_transform_translate(&f, nullptr, -W / 2.0, -H / 2.0);
  pixman_f_transform_rotate(&f, nullptr, std::cos(-angle), std::sin(-angle));
  pixman_f_transform_scale(&f, nullptr, 1.0 / scale, 1.0 / scale);
  pixman_f_transform_translate(&f, nullptr, srcW / 2.0, srcH / 2.0);
  pixman_transform_t t;
  pixman_transform_from_pixman_f_transform(&t, &f);
  pixman_image_set_transform(img, &t);
  pixman_image_set_filter(img, PIXMAN_FILTER_NEAREST, nullptr, 0);
}

}  // namespace

int main() {
  BuildMemImgLookupTables();
  SoftSettings.drawArea = RECT{0, 0, W, H};
  SoftSettings.tint = 0xFFFFFF;
  Image dst(W, H, 0, 1), src(W, H, 0, 2), alphaSrc(W, H, 1, 3);
  const double pixels = double(W) * H;
  const int reps = 40;

  std::vector<uint8_t> copyDst(size_t(dst.m.base->pitch) * H);
  const double tMemcpy = Seconds([&] {
    for (int y = 0; y < H; ++y)
      std::memcpy(copyDst.data() + size_t(y) * dst.m.base->pitch, src.m.pixels + size_t(y) * src.m.base->pitch, W * 4);
  }, reps);
  SoftSettings.blendMode = 0;
  SoftSettings.blendParam = 0;
  const double tPlain = Seconds([&] { RenderMemImg(&dst.m, &src.m, 0, 0, 0, nullptr); }, reps);
  Report("plain blit, mode 0", tPlain, "memcpy per row", tMemcpy, pixels);

  SoftSettings.blendMode = 1;
  SoftSettings.blendParam = 255;
  const double tAlpha = Seconds([&] { RenderMemImg(&dst.m, &alphaSrc.m, 0, 0, 1, nullptr); }, reps);
  const double tOver = Seconds([&] {
    pixman_image_composite32(PIXMAN_OP_OVER, alphaSrc.pix, nullptr, dst.pix, 0, 0, 0, 0, 0, 0, W, H);
  }, reps);
  Report("alpha blit, mode 1, alpha source", tAlpha, "pixman OVER (premultiplied)", tOver, pixels);

  SoftSettings.blendMode = 2;
  SoftSettings.blendParam = 255;
  const double tAdd = Seconds([&] { RenderMemImg(&dst.m, &src.m, 0, 0, 0, nullptr); }, reps);
  SoftSettings.blendParam = 200;
  const double tAddP = Seconds([&] { RenderMemImg(&dst.m, &src.m, 0, 0, 0, nullptr); }, reps);
  const double tPixAdd = Seconds([&] {
    pixman_image_composite32(PIXMAN_OP_ADD, src.pix, nullptr, dst.pix, 0, 0, 0, 0, 0, 0, W, H);
  }, reps);
  Report("additive blit, mode 2, p 255", tAdd, "pixman ADD", tPixAdd, pixels);
  Report("additive blit, mode 2, p 200", tAddP, "pixman ADD", tPixAdd, pixels);

  SoftSettings.blendMode = 0;
  SoftSettings.blendParam = 0;
  Image half(W / 2, H / 2, 0, 4), twice(W * 2, H * 2, 0, 5);
  const RECT full{0, 0, W, H};
  const double tUp = Seconds([&] { RenderMemImgStretched(&dst.m, &half.m, &full, 0, nullptr); }, reps);
  SetTransform(half.pix, 2.0, 0.0, W / 2, H / 2);
  const double tPixUp = Seconds([&] {
    pixman_image_composite32(PIXMAN_OP_SRC, half.pix, nullptr, dst.pix, 0, 0, 0, 0, 0, 0, W, H);
  }, reps);
  Report("stretched x2, mode 0", tUp, "pixman SRC nearest x2", tPixUp, pixels);
  const double tDown = Seconds([&] { RenderMemImgStretched(&dst.m, &twice.m, &full, 0, nullptr); }, reps);
  SetTransform(twice.pix, 0.5, 0.0, W * 2, H * 2);
  const double tPixDown = Seconds([&] {
    pixman_image_composite32(PIXMAN_OP_SRC, twice.pix, nullptr, dst.pix, 0, 0, 0, 0, 0, 0, W, H);
  }, reps);
  Report("stretched x0.5, mode 0", tDown, "pixman SRC nearest x0.5", tPixDown, pixels);

  // Rotated 30 degrees at 1.5 about the screen centre: a 640x480 source covers most of
  // the screen; both sides scan the whole 1024x768 destination.
  Image rot(640, 480, 0, 6);
  const float angle = float(30.0 * 3.14159265358979323846 / 180.0);
  const double tRot = Seconds([&] { RenderMemImgRotated(&dst.m, &rot.m, W / 2, H / 2, angle, 1.5f, 0, 0, nullptr); }, reps);
  SetTransform(rot.pix, 1.5, angle, 640, 480);
  const double tPixRot = Seconds([&] {
    pixman_image_composite32(PIXMAN_OP_SRC, rot.pix, nullptr, dst.pix, 0, 0, 0, 0, 0, 0, W, H);
  }, reps);
  Report("rotated 30 deg x1.5, mode 0", tRot, "pixman SRC nearest affine", tPixRot, pixels);
  return 0;
}
