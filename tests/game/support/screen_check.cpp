/*
 * Reads back the rendered frame as plain RGB pixels and measures how far it lies from an
 * expectation or from another frame. ReadScreen yields an Image from whichever renderer is in use,
 * and the PNG functions carry such images to and from disk. Lettering first gathers expected
 * pixels in a map through Add or AddCentred, reading the glyph image it points to but does not
 * own, and Mismatches then holds a screen against that map. The comparisons share one measure, the
 * largest gap in a colour channel.
 */
#include "tests/game/support/screen_check.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "engine/graphics/screen_access.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/image/pixel_image.h"
#include "engine/korvex.h"
#include "engine/softrender/memimg.h"
#include "engine/softrender/soft_screen.h"

namespace screencheck {

namespace {

constexpr uint32_t kGlyphWhite = 0xFFFFFF;
// Texels of this colour put nothing on the screen, so they create no expectation.
constexpr uint32_t kGlyphKey = 0xFF00FF;
constexpr int kCell = 8;

void Describe(std::string* why, int x, int y, uint32_t want, uint32_t got) {
  char line[96];
  std::snprintf(line, sizeof line, "(%d,%d) want %06X got %06X; ", x, y, unsigned(want), unsigned(got));
  *why += line;
}

}  // namespace

Image ReadScreen() {
  // Draws still held in the batch must reach the target before its pixels are read.
  FlushDrawBatch();
  int width = 0, height = 0;
  GetScreenSize(&width, &height);
  Image out;
  if (GraphicsSystem().direct3DInUse == 0) {
    const MEMIMG* target = SoftDrawTarget;
    // The image returned here is still 0 x 0, which tells the caller that nothing was read; the
    // loop below needs four-byte pixels.
    if (!target || target->base->pixelBytes != 4) return out;
    out.width = width, out.height = height;
    for (int y = 0; y < height; ++y) {
      // The pitch is applied before the cast to 32-bit pixels, because a row in memory may be
      // longer than the visible width.
      const uint32_t* row = reinterpret_cast<const uint32_t*>(target->pixels + y * target->base->pitch);
      for (int x = 0; x < width; ++x) out.pixels.push_back(row[x] & 0xFFFFFF);
    }
    return out;
  }
  RECT r{0, 0, width, height};
  PixelImage img{};
  // The size is set only after access succeeds, so a refusal also gives a 0 x 0 image, and
  // EndScreenPixelAccess is reached only when access began.
  if (BeginScreenPixelAccess(&r, &img, -1, 1, 0) != 0) return out;
  out.width = width, out.height = height;
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(img.pixels + y * img.pitch);
    for (int x = 0; x < width; ++x) out.pixels.push_back(row[x] & 0xFFFFFF);
  }
  EndScreenPixelAccess();
  return out;
}

bool WritePng(const std::string& path, const Image& image) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point, so a failure in the calls below cleans
  // up here. A 0 x 0 image ends here too, as libpng rejects zero dimensions.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(static_cast<size_t>(image.width) * 3);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint32_t c = image.At(x, y);
      row[size_t(x) * 3] = uint8_t(c >> 16), row[size_t(x) * 3 + 1] = uint8_t(c >> 8), row[size_t(x) * 3 + 2] = uint8_t(c);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes the buffered bytes, so a disk that fills up at the end still gives false.
  return std::fclose(file) == 0;
}

bool ReadPng(const std::string& path, Image* image) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  // These transforms leave one byte per channel whatever the file holds: 16-bit samples are cut to
  // 8, packed ones spread out, palettes turned into RGB. The image is written to only after this
  // call, so a false result leaves it as it was.
  png_read_png(png, info, PNG_TRANSFORM_STRIP_16 | PNG_TRANSFORM_PACKING | PNG_TRANSFORM_EXPAND, nullptr);
  const int width = int(png_get_image_width(png, info)), height = int(png_get_image_height(png, info));
  const int channels = png_get_channels(png, info);
  png_bytepp rows = png_get_rows(png, info);
  image->width = width, image->height = height;
  image->pixels.assign(size_t(width) * height, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const png_bytep p = rows[y] + size_t(x) * channels;
      // One or two channels mean grey, repeated in all three colours: 0x80 becomes 0x808080. Alpha
      // is dropped.
      image->pixels[size_t(y) * width + x] = channels >= 3 ? uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]
                                                           : uint32_t(p[0]) * 0x010101u;
    }
  // The row buffers belong to the info struct and go with it, so the pixels are copied out first.
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return true;
}

// Bits 24 to 31 are ignored. For 0x102030 and 0x122A30 the gaps are 2, 10 and 0, so the result is
// 10.
int LargestChannelGap(uint32_t a, uint32_t b) {
  int gap = 0;
  for (int shift = 0; shift < 24; shift += 8) gap = std::max(gap, std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)));
  return gap;
}

bool Near(uint32_t a, uint32_t b, int tolerance) { return LargestChannelGap(a, b) <= tolerance; }

int ExactTexel(int pixel, int centre, int size, int scale) {
  const int first = centre - size * scale / 2;
  // The range is tested before dividing because integer division rounds towards zero. With size 8,
  // scale 2 and centre 20 the glyph covers 12 to 27: pixel 15 shows texel 1, while pixel 11 would
  // otherwise pass for texel 0.
  if (pixel < first || pixel >= first + size * scale) return -1;
  return (pixel - first) / scale;
}

void Lettering::Add(int x, int y, int stepX, int scale, const std::string& text, bool additive) {
  const int half = kCell * scale / 2;
  for (unsigned char c : text) {
    // Spaces and codes outside this range expect nothing but still advance x by one step.
    if (c >= 33 && c <= 126) {
      // 'A' (65) is cell 33: column 1, row 2, so its texels start at (8, 16). Code 126 lies in row
      // 5, so the glyph image must be at least 128 x 48.
      const int cellX = (c - 32) % 16 * kCell, cellY = (c - 32) / 16 * kCell;
      const int cx = x + half, cy = y + half;
      for (int sy = y - 4; sy < y + 2 * half + 4; ++sy)
        for (int sx = x - 4; sx < x + 2 * half + 4; ++sx) {
          // Both renderers centre the picture and sample under each pixel's centre.
          const int gx = ExactTexel(sx, cx, kCell, scale), gy = ExactTexel(sy, cy, kCell, scale);
          if (gx < 0 || gy < 0) continue;
          const uint32_t texel = glyphs_->At(cellX + gx, cellY + gy);
          // An earlier character's expectation at this pixel stays in force under a keyed texel.
          if (texel == kGlyphKey) continue;
          const std::pair<int, int> at{sx, sy};
          if (!additive) {
            expected_[at] = texel;
          } else if (texel == kGlyphWhite) {
            expected_[at] = kGlyphWhite;
          }
        }
    }
    x += stepX;
  }
}

void Lettering::AddCentred(int x, int y, int stepX, int scale, const std::string& text, bool additive) {
  const int n = static_cast<int>(text.size());
  // Only x is centred; y is passed on as the top of the cells. Five characters of step 16 around
  // 320 start at 280.
  Add(x - n * stepX / 2, y, stepX, scale, text, additive);
}

int Lettering::Mismatches(const Image& screen, int tolerance, std::string* why) const {
  int bad = 0;
  for (const auto& [at, want] : expected_) {
    const uint32_t got = screen.Inside(at.first, at.second) ? screen.At(at.first, at.second) : 0xFFFFFFFFu;
    if (Near(got, want, tolerance)) continue;
    // The count goes on past the four pixels described, which keeps the message short.
    if (bad++ < 4) Describe(why, at.first, at.second, want, got);
  }
  return bad;
}

// The rectangle is not clipped, so it must lie within the image.
int BoxMismatches(const Image& screen, int x1, int y1, int x2, int y2, uint32_t colour, int tolerance) {
  int bad = 0;
  for (int y = y1; y < y2; ++y)
    for (int x = x1; x < x2; ++x) bad += !Near(screen.At(x, y), colour, tolerance);
  return bad;
}

int CountColour(const Image& screen, int x1, int y1, int x2, int y2, uint32_t colour) {
  int count = 0;
  // Clipping lets the rectangle reach past the screen; one wholly outside counts 0.
  for (int y = std::max(y1, 0); y < std::min(y2, screen.height); ++y)
    for (int x = std::max(x1, 0); x < std::min(x2, screen.width); ++x) count += Near(screen.At(x, y), colour, 2);
  return count;
}

int CompareScreens(const Image& a, const Image& b, int tolerance, const std::vector<Rect>& allowed, std::string* why) {
  // Different sizes give -1, apart from any count, and leave `why` untouched.
  if (a.width != b.width || a.height != b.height) return -1;
  int bad = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      if (Near(a.At(x, y), b.At(x, y), tolerance)) continue;
      bool excused = false;
      for (const Rect& r : allowed) excused = excused || r.Holds(x, y);
      if (excused) continue;
      // The first screen's pixel is reported as wanted, the second's as got.
      if (bad++ < 4) Describe(why, x, y, a.At(x, y), b.At(x, y));
    }
  return bad;
}

}  // namespace screencheck
