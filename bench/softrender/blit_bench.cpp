// Blit kernels on 1024x768 32-bit buffers against memcpy and pixman's nearest
// equivalents, one row per kernel. Before anything is timed each kernel's output is
// checked: against the baseline's where both compute the same thing, otherwise against
// the kernel's own one-pixel rule applied to the same inputs.
#include <pixman.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "bench/support/bench_report.h"
#include "engine/softrender/blit_pixel.h"
#include "engine/softrender/memimg.h"
#include "engine/softrender/soft_blit.h"
#include "engine/softrender/soft_settings.h"
#include "engine/softrender/soft_tables.h"

namespace {

constexpr int W = 1024, H = 768;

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
  uint32_t At(int x, int y) const { return softrender::Load32(m.pixels + size_t(y) * m.base->pitch + size_t(x) * 4); }
  std::vector<uint32_t> Pixels() const {
    std::vector<uint32_t> v;
    v.reserve(size_t(m.width) * m.height);
    for (int y = 0; y < m.height; ++y)
      for (int x = 0; x < m.width; ++x) v.push_back(At(x, y));
    return v;
  }
};

void SetMode(int mode, int param) {
  SoftSettings.blendMode = mode;
  SoftSettings.blendParam = param;
  SoftSettings.tint = 0xFFFFFF;
  SoftSettings.drawArea = RECT{0, 0, W, H};
}

// Draws once and compares every destination pixel with rule(destination before, source
// pixel at the same position): the one-pixel rule of the kernel's variant.
void RequireRule(const char* kernel, Image& dst, const Image& src, const std::function<void()>& draw,
                 const std::function<uint32_t(uint32_t, uint32_t)>& rule) {
  const std::vector<uint32_t> before = dst.Pixels(), s = src.Pixels();
  draw();
  const std::vector<uint32_t> after = dst.Pixels();
  bool same = true;
  for (size_t i = 0; i < after.size() && same; ++i) same = after[i] == rule(before[i], s[i]);
  bench::RequireSame(same, kernel, "(one-pixel rule)");
}

// The nearest-neighbour kernels sample where pixman samples except on the few columns and
// rows where the two position roundings fall on different sides of a source pixel edge
// (14.18 or 16.16 counters against pixman's pixel centres): the colour of each pixel is
// copied unchanged, so the colour channels of nearly every pixel must agree exactly.
void RequireSampledLikePixman(const char* kernel, const Image& ours, const Image& theirs, double share) {
  const std::vector<uint32_t> a = ours.Pixels(), b = theirs.Pixels();
  size_t equal = 0;
  for (size_t i = 0; i < a.size(); ++i) equal += (a[i] & 0xFFFFFFu) == (b[i] & 0xFFFFFFu);
  char detail[96];
  std::snprintf(detail, sizeof detail, "(%.4f of the pixels equal, %.4f needed)", double(equal) / double(a.size()),
                share);
  bench::RequireSame(double(equal) >= share * double(a.size()), kernel, detail);
}

// The shifts move pixman's sample points (by source or destination pixels) so that both
// sides read the same source pixels: pixman samples at destination pixel centres, while
// the counters of our halving copy land on the odd source columns after the first, and
// our rotation maps the destination pixels' corners.
void SetTransform(pixman_image_t* img, double scale, double angle, double srcW, double srcH, double shift = 0.0,
                  double dstShift = 0.0) {
  // Destination -> source: translate to centre, rotate back, scale down, back to source centre.
  pixman_f_transform_t f;
  pixman_f_transform_init_identity(&f);
  pixman_f_transform_translate(&f, nullptr, -W / 2.0 + dstShift, -H / 2.0 + dstShift);
  pixman_f_transform_rotate(&f, nullptr, std::cos(-angle), std::sin(-angle));
  pixman_f_transform_scale(&f, nullptr, 1.0 / scale, 1.0 / scale);
  pixman_f_transform_translate(&f, nullptr, srcW / 2.0 + shift, srcH / 2.0 + shift);
  pixman_transform_t t;
  pixman_transform_from_pixman_f_transform(&t, &f);
  pixman_image_set_transform(img, &t);
  pixman_image_set_filter(img, PIXMAN_FILTER_NEAREST, nullptr, 0);
}

void Composite(pixman_op_t op, const Image& src, Image& dst) {
  pixman_image_composite32(op, src.pix, nullptr, dst.pix, 0, 0, 0, 0, 0, 0, W, H);
}

}  // namespace

int main(int argc, char** argv) {
  bench::ParseArgs(argc, argv);
  BuildMemImgLookupTables();
  Image dst(W, H, 0, 1), src(W, H, 0, 2), alphaSrc(W, H, 1, 3), theirs(W, H, 0, 1);
  const int reps = 40;

  // Plain copy: both sides copy the rows unchanged.
  SetMode(0, 0);
  RequireRule("plain blit, mode 0", dst, src, [&] { RenderMemImg(&dst.m, &src.m, 0, 0, 0, nullptr); },
              [](uint32_t, uint32_t s) { return s; });
  std::vector<uint8_t> copyDst(size_t(dst.m.base->pitch) * H);
  const double tMemcpy = bench::BestSeconds(reps, [&] {
    for (int y = 0; y < H; ++y)
      std::memcpy(copyDst.data() + size_t(y) * dst.m.base->pitch, src.m.pixels + size_t(y) * src.m.base->pitch, W * 4);
  });
  const double tPlain = bench::BestSeconds(reps, [&] { RenderMemImg(&dst.m, &src.m, 0, 0, 0, nullptr); });
  bench::Row("plain blit, mode 0", "memcpy per row", tPlain, tMemcpy);

  // Alpha source, keyed (mode 1 at 255 draws as mode 0): pixman's OVER reads the same
  // bytes as premultiplied colour, so its result differs by design; ours is held to its
  // rule: alpha 0 keeps, 255 copies, the rest step toward the source by alpha / 256.
  SetMode(1, 255);
  RequireRule("alpha blit, mode 1, alpha source", dst, alphaSrc,
              [&] { RenderMemImg(&dst.m, &alphaSrc.m, 0, 0, 1, nullptr); },
              [](uint32_t d, uint32_t s) {
                const uint32_t a = s >> 24;
                return a == 0 ? d : a == 255 ? s : softrender::StepToward32(d, s, a);
              });
  const double tAlpha = bench::BestSeconds(reps, [&] { RenderMemImg(&dst.m, &alphaSrc.m, 0, 0, 1, nullptr); });
  const double tOver = bench::BestSeconds(reps, [&] { Composite(PIXMAN_OP_OVER, alphaSrc, theirs); });
  bench::Row("alpha blit, mode 1, alpha source", "pixman OVER", tAlpha, tOver);

  // Additive: pixman's ADD saturates each byte; ours keeps its packed add (the lowest
  // green and red bits and byte 3 follow its own rule), so ours is held to that rule.
  const double tPixAdd = bench::BestSeconds(reps, [&] { Composite(PIXMAN_OP_ADD, src, theirs); });
  SetMode(2, 255);
  RequireRule("additive blit, mode 2, p 255", dst, src, [&] { RenderMemImg(&dst.m, &src.m, 0, 0, 0, nullptr); },
              softblit::Add32Full);
  const double tAdd = bench::BestSeconds(reps, [&] { RenderMemImg(&dst.m, &src.m, 0, 0, 0, nullptr); });
  bench::Row("additive blit, mode 2, p 255", "pixman ADD", tAdd, tPixAdd);
  SetMode(2, 200);
  const softblit::PixelCtx px = softblit::MakePixelCtx();
  RequireRule("additive blit, mode 2, p 200", dst, src, [&] { RenderMemImg(&dst.m, &src.m, 0, 0, 0, nullptr); },
              [&](uint32_t d, uint32_t s) {
                return softrender::AddRule::Pixel<softrender::Fmt32, false, false, false>(px, d, s, 0, 0);
              });
  const double tAddP = bench::BestSeconds(reps, [&] { RenderMemImg(&dst.m, &src.m, 0, 0, 0, nullptr); });
  bench::Row("additive blit, mode 2, p 200", "pixman ADD", tAddP, tPixAdd);

  // Stretched copies, both sides sampling the nearest source pixel.
  SetMode(0, 0);
  Image half(W / 2, H / 2, 0, 4), twice(W * 2, H * 2, 0, 5);
  const RECT full{0, 0, W, H};
  SetTransform(half.pix, 2.0, 0.0, W / 2, H / 2);
  SetTransform(twice.pix, 0.5, 0.0, W * 2, H * 2, -1.5);
  auto stretched = [&](const char* kernel, const Image& source) {
    RenderMemImgStretched(&dst.m, &source.m, &full, 0, nullptr);
    Composite(PIXMAN_OP_SRC, source, theirs);
    RequireSampledLikePixman(kernel, dst, theirs, 0.99);
    const double ours = bench::BestSeconds(reps, [&] { RenderMemImgStretched(&dst.m, &source.m, &full, 0, nullptr); });
    const double base = bench::BestSeconds(reps, [&] { Composite(PIXMAN_OP_SRC, source, theirs); });
    bench::Row(kernel, "pixman SRC nearest", ours, base);
  };
  stretched("stretched x2, mode 0", half);
  stretched("stretched x0.5, mode 0", twice);

  // Rotated 30 degrees at 1.5 about the screen centre: a 640x480 source covers most of
  // the screen; both sides scan the whole 1024x768 destination. Outside the source both
  // leave the destination alone (ours) or write zero (pixman's SRC): the check starts
  // from a zero destination on both sides. Scaled, ours centres the picture on the centre
  // pixel's top-left corner and samples under each pixel's centre, as pixman does.
  Image rot(640, 480, 0, 6);
  const float angle = float(30.0 * 3.14159265358979323846 / 180.0);
  SetTransform(rot.pix, 1.5, angle, 640, 480);
  std::memset(dst.m.pixels, 0, size_t(dst.m.base->pitch) * H);
  RenderMemImgRotated(&dst.m, &rot.m, W / 2, H / 2, angle, 1.5f, 0, 0, nullptr);
  Composite(PIXMAN_OP_SRC, rot, theirs);
  RequireSampledLikePixman("rotated 30 deg x1.5, mode 0", dst, theirs, 0.97);
  const double tRot =
      bench::BestSeconds(reps, [&] { RenderMemImgRotated(&dst.m, &rot.m, W / 2, H / 2, angle, 1.5f, 0, 0, nullptr); });
  const double tPixRot = bench::BestSeconds(reps, [&] { Composite(PIXMAN_OP_SRC, rot, theirs); });
  bench::Row("rotated 30 deg x1.5, mode 0", "pixman SRC nearest affine", tRot, tPixRot);
  return 0;
}
