// ConvertPixelRect: every dedicated loop against a per-pixel reference written from its
// own rule, widths 1 to 9, plus the special cases and the general path.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/image/pixel_convert.h"
#include "engine/image/pixel_image.h"

namespace {

// Checks pixel conversion and rectangle copies in two ways. The broad tests build a Harness from
// fixed random seeds, let a reference rule write the expected destination codes, run the
// conversion, then compare whole buffers, so a stray write into a border or row padding fails as
// surely as a wrong pixel. The narrow tests convert a few hand-made pixels and compare them with
// literal results, mostly for keys, alpha sources and clipping. Both lean on small helpers that
// build formats by name and move pixel codes as little-endian integers, which lets one rule serve
// 8, 16, 24 and 32 bits.
ColorFormat Masked(int depth, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  ColorFormat f{};
  SetColorFormatFromMasks(&f, depth, r, g, b, a);
  return f;
}

// The seed fixes the palette. The three draws sit in a braced list, which C++ evaluates left to
// right, so the same seed gives the same colours on each run.
ColorFormat RandomPalette(uint32_t seed) {
  ColorFormat f{};
  SetPaletteColorFormat(&f);
  std::mt19937 rng(seed);
  for (auto& e : f.palette)
    e = PaletteEntry{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), 0};
  return f;
}

// P8 returns early with seed 7, so two separate calls give equal palettes. A name that matches
// nothing yields a zeroed format rather than an error, so a new name needs its own line here.
ColorFormat Fmt(const char* name) {
  ColorFormat f{};
  if (!std::strcmp(name, "P8")) return RandomPalette(7);
  if (!std::strcmp(name, "RGB24")) SetRgb24ColorFormat(&f);
  if (!std::strcmp(name, "XRGB8")) SetXrgb8ColorFormat(&f);
  if (!std::strcmp(name, "ARGB8")) SetArgb8ColorFormat(&f);
  if (!std::strcmp(name, "565")) f = Masked(16, 0xF800, 0x7E0, 0x1F, 0);
  if (!std::strcmp(name, "X555")) f = Masked(16, 0x7C00, 0x3E0, 0x1F, 0);
  if (!std::strcmp(name, "A555")) f = Masked(16, 0x7C00, 0x3E0, 0x1F, 0x8000);
  if (!std::strcmp(name, "4444")) f = Masked(16, 0xF00, 0xF0, 0xF, 0xF000);
  return f;
}

// Assembles the code byte by byte, so it works for 3-byte pixels and at the unaligned addresses
// that Harness's odd pitches produce. With more than 4 bytes the shift would exceed the 32-bit
// value.
uint32_t Read(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}
// Bits of v above the pixel size are dropped, so a rule may hand over a wider value than the
// destination holds.
void Write(uint8_t* p, int bytes, uint32_t v) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Gives the colour as 0x00RRGGBB, the same form as a key, which lets the rules compare the two
// directly. The entry's fourth byte is left out for that reason.
uint32_t Entry(const ColorFormat& f, uint32_t index) {
  const PaletteEntry& e = f.palette[index & 0xFF];
  return (uint32_t{e.red} << 16) | (uint32_t{e.green} << 8) | e.blue;
}

// A source image with its rectangle at (1, 1), a destination with a sentinel border;
// the reference maps each source code to the expected destination code.
struct Harness {
  ColorFormat src, dest;
  int w, h = 3;
  // expected begins as a copy of the sentinel-filled destPixels and is changed only through
  // Expect; destPixels is changed only by Run. Equality at the end therefore covers untouched
  // bytes too.
  std::vector<uint8_t> srcPixels, destPixels, expected;
  int srcPitch, destPitch;
  // The destination origin differs from the source's (1, 1), so a conversion that mixed up the two
  // would land in the wrong place.
  static constexpr int kDestX = 2, kDestY = 1;

  // width must be at least 1, since forced pixels are placed modulo it. The height stays 3.
  Harness(const ColorFormat& s, const ColorFormat& d, int width, uint32_t seed,
          const std::vector<uint32_t>& forced = {})
      : src(s), dest(d), w(width) {
    // Room for one source pixel on each side of the rectangle, plus 3 bytes of padding. With 2- or
    // 4-byte pixels the pitch is then no whole number of pixels: width 5 at 16 bits gives 7 * 2 +
    // 3 = 17, so code that steps rows in pixels instead of bytes goes wrong.
    srcPitch = (w + 2) * s.bytesPerPixel + 3;
    destPitch = (w + 4) * d.bytesPerPixel + 1;
    srcPixels.assign(static_cast<size_t>(srcPitch) * (h + 2), 0);
    destPixels.assign(static_cast<size_t>(destPitch) * (h + 2), 0x5A);
    std::mt19937 rng(seed);
    for (auto& b : srcPixels) b = static_cast<uint8_t>(rng());
    // Seed some pixels with given codes (keys) so that both branches run.
    for (size_t i = 0; i < forced.size(); ++i) {
      // The first code goes to (0, 0) and the second to (2 % w, 1), which is column 0 for widths 1
      // and 2 and column 2 from width 3 on. This must follow the random fill, or the codes would
      // be overwritten.
      const int x = static_cast<int>(i * 2) % w;
      const int y = static_cast<int>(i) % h;
      Write(SrcAt(x, y), s.bytesPerPixel, forced[i]);
    }
    expected = destPixels;
  }
  // Coordinates count from the rectangle's corner, not the buffer's; the + 1 terms match the left
  // and top of the RECT built in Run.
  uint8_t* SrcAt(int x, int y) { return srcPixels.data() + (y + 1) * srcPitch + (x + 1) * src.bytesPerPixel; }
  uint8_t* ExpectedAt(int x, int y) {
    return expected.data() + (y + kDestY) * destPitch + (x + kDestX) * dest.bytesPerPixel;
  }
  // ref receives the raw source code. It either fills the output and returns true, or returns
  // false to leave the sentinel in place, in which case the output is not read. With mirror set,
  // source column x is expected at w - 1 - x.
  void Expect(const std::function<bool(uint32_t, uint32_t*)>& ref, bool mirror = false) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uint32_t out;
        if (!ref(Read(SrcAt(x, y), src.bytesPerPixel), &out)) continue;
        Write(ExpectedAt(mirror ? w - 1 - x : x, y), dest.bytesPerPixel, out);
      }
    }
  }
  // Right and bottom of the rectangle are exclusive. The result is written into destPixels, so a
  // second conversion on the same Harness would start from converted pixels instead of the
  // sentinel.
  int Run(const ConvertOptions& o, const uint8_t* alpha = nullptr, int alphaPitch = 0,
          const ColorFormat* af = nullptr) {
    RECT r{1, 1, 1 + w, 1 + h};
    return ConvertPixelRectWith(destPixels.data(), destPitch, &dest, srcPixels.data(), srcPitch, &src, alpha,
                                alphaPitch, af, kDestX, kDestY, &r, o);
  }
};

// Channels are cut, not rounded. 0xC08040 has red 192 >> 3 = 24, green 128 >> 2 = 32 and blue 64
// >> 3 = 8, which packs to 0xC408.
uint32_t To565(uint32_t rgb) { return (((rgb >> 19) & 31) << 11) | (((rgb >> 10) & 63) << 5) | ((rgb >> 3) & 31); }
// Green loses one more bit than in To565, so 0xC08040 becomes 0x6208.
uint32_t To555(uint32_t rgb) { return (((rgb >> 19) & 31) << 10) | (((rgb >> 11) & 31) << 5) | ((rgb >> 3) & 31); }
// Shifts each channel to the top of its byte and leaves the low bits zero, so white 0xFFFF becomes
// 0xF8FCF8 and not 0xFFFFFF. Red is not masked, so v must fit in 16 bits.
uint32_t From565(uint32_t v) { return ((v >> 11) << 19) | (((v >> 5) & 63) << 10) | ((v & 31) << 3); }

struct DedicatedRow {
  const char* src;
  const char* dest;
  // Passed on as keyToAlpha: 1 makes a pixel of the key colour transparent.
  int o1;
  // Maps one source code to the full destination code, spare bits included.
  std::function<uint32_t(const ColorFormat& src, uint32_t code, uint32_t key)> rule;
};

TEST(ConvertPixelRectTest, DedicatedLoopsMatchTheirRules) {
  const uint32_t key = 0x00C08040;
  // The rules pin down spare bits as well: P8 and RGB24 sources set them in X555 and XRGB8, while
  // 5-6-5 leaves them clear. From X555 to 5-6-5 the mask 0x3F keeps bit 5, so green's lowest bit
  // is also repeated as the new sixth bit: green 1 (0x0020) becomes 0x0060, green 3.
  const std::vector<DedicatedRow> rows = {
      {"P8", "565", 0, [](const ColorFormat& s, uint32_t c, uint32_t) { return To565(Entry(s, c)); }},
      {"P8", "X555", 0, [](const ColorFormat& s, uint32_t c, uint32_t) { return To555(Entry(s, c)) | 0x8000; }},
      {"P8", "XRGB8", 0, [](const ColorFormat& s, uint32_t c, uint32_t) { return Entry(s, c) | 0xFF000000u; }},
      {"RGB24", "565", 0, [](const ColorFormat&, uint32_t c, uint32_t) { return To565(c); }},
      {"RGB24", "X555", 0, [](const ColorFormat&, uint32_t c, uint32_t) { return To555(c) | 0x8000; }},
      {"RGB24", "XRGB8", 0, [](const ColorFormat&, uint32_t c, uint32_t) { return c | 0xFF000000u; }},
      {"RGB24", "ARGB8", 0, [](const ColorFormat&, uint32_t c, uint32_t) { return c | 0xFF000000u; }},
      {"XRGB8", "565", 0, [](const ColorFormat&, uint32_t c, uint32_t) { return To565(c & 0xFFFFFF); }},
      {"565", "RGB24", 0, [](const ColorFormat&, uint32_t c, uint32_t) { return From565(c); }},
      {"565", "XRGB8", 0, [](const ColorFormat&, uint32_t c, uint32_t) { return From565(c); }},
      {"565", "X555", 0, [](const ColorFormat&, uint32_t c, uint32_t) { return ((c & 0xFFC0) >> 1) | (c & 0x1F); }},
      {"X555", "565", 0, [](const ColorFormat&, uint32_t c, uint32_t) { return ((c & 0x7FE0) << 1) | (c & 0x3F); }},
      {"P8", "A555", 1,
       [](const ColorFormat& s, uint32_t c, uint32_t k) {
         // The comparison uses the full 24-bit palette colour, before the cut to 5 bits. Colours
         // that merely share the key's 5-5-5 code stay opaque, and a key pixel loses only its
         // alpha bit.
         return To555(Entry(s, c)) | (Entry(s, c) == k ? 0 : 0x8000);
       }},
      {"P8", "ARGB8", 1,
       [](const ColorFormat& s, uint32_t c, uint32_t k) { return Entry(s, c) | (Entry(s, c) == k ? 0 : 0xFF000000u); }},
      {"RGB24", "A555", 1, [](const ColorFormat&, uint32_t c, uint32_t k) { return To555(c) | (c == k ? 0 : 0x8000); }},
      {"RGB24", "ARGB8", 1, [](const ColorFormat&, uint32_t c, uint32_t k) { return c | (c == k ? 0 : 0xFF000000u); }},
      {"565", "A555", 1,
       [](const ColorFormat&, uint32_t c, uint32_t k) {
         // Removes green's low bit to get a 5-5-5 code, because the key is compared at that
         // precision. For the key 0xC08040, both 0xC408 and 0xC428 reduce to 0x6208 and match.
         const uint32_t reduced = ((c & 0xFFC0) >> 1) | (c & 0x1F);
         return reduced | (reduced == To555(k) ? 0 : 0x8000);
       }},
      {"565", "ARGB8", 1,
       [](const ColorFormat&, uint32_t c, uint32_t k) {
         const uint32_t reduced = ((c & 0xFFC0) >> 1) | (c & 0x1F);
         // Only the comparison uses the reduced code; the colour comes from all 16 bits. 0xC428
         // therefore becomes 0x00C08440, transparent but with its sixth green bit kept.
         return From565(c) | (reduced == To555(k) ? 0 : 0xFF000000u);
       }},
  };
  for (const DedicatedRow& row : rows) {
    ColorFormat s = Fmt(row.src);
    ColorFormat d = Fmt(row.dest);
    // Entries are laid out blue, green, red, so these bytes read back as 0xC08040. The change has
    // to come before the Harness is built, because that copies the format.
    if (!std::strcmp(row.src, "P8")) s.palette[17] = PaletteEntry{0x40, 0x80, 0xC0, 0};  // the key colour
    // Stays empty for XRGB8 and X555 sources, whose rows do not use the key.
    std::vector<uint32_t> forced;
    if (!std::strcmp(row.src, "P8")) forced = {17, 17};
    if (!std::strcmp(row.src, "RGB24")) forced = {key, key};
    if (!std::strcmp(row.src, "565")) forced = {To565(key), To565(key) | 0x20};  // green's low bit ignored
    // A loop that takes pixels in groups has to finish the leftovers separately. Widths 1 to 9
    // give each possible remainder for groups of up to 8, and also a row too short for one group.
    for (int w = 1; w <= 9; ++w) {
      Harness t(s, d, w, static_cast<uint32_t>(w * 131), forced);
      t.Expect([&](uint32_t c, uint32_t* out) {
        *out = row.rule(s, c, key);
        return true;
      });
      ConvertOptions o;
      o.keyToAlpha = row.o1;
      o.key = key;
      EXPECT_EQ(t.Run(o), 0);
      ASSERT_EQ(t.destPixels, t.expected) << row.src << " -> " << row.dest << " o1 " << row.o1 << " width " << w;
    }
  }
}

// The same white pixel ends differently by destination. Into XRGB8 the channels are only shifted
// up and the spare byte is 0; into ARGB8 without a key they are widened to the full 255 and made
// opaque. Merging the two paths would change one of these results.
TEST(ConvertPixelRectTest, DedicatedAndGeneralPathsDifferOnPurpose) {
  ColorFormat s = Fmt("565");
  uint16_t white = 0xFFFF;
  uint32_t out = 0;
  RECT r{0, 0, 1, 1};
  ColorFormat x = Fmt("XRGB8");
  // The eight values after the rectangle are what the comments here call o0 to o7. As the tests
  // use them, o0 mirrors, o1 clears alpha on the key colour, o2 is the key, o4 and o5 select the
  // alpha source, and o6 keeps the destination on the key.
  ConvertPixelRect(&out, 4, &x, &white, 2, &s, nullptr, 0, nullptr, 0, 0, &r, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(out, 0x00F8FCF8u);
  ColorFormat a = Fmt("ARGB8");
  ConvertPixelRect(&out, 4, &a, &white, 2, &s, nullptr, 0, nullptr, 0, 0, &r, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(out, 0xFFFFFFFFu);
}

TEST(ConvertPixelRectTest, TransparentColourCases) {
  ColorFormat a = Fmt("ARGB8");
  RECT r{0, 0, 2, 1};
  // 24-bit key pixel: alpha 0, colour bytes kept.
  ColorFormat rgb = Fmt("RGB24");
  // Bytes are stored blue, green, red: the first pixel is 0xFF00FF, the key, and the second is
  // 0xFF0001, which differs from it in blue alone.
  const uint8_t px24[6] = {0xFF, 0x00, 0xFF, 0x01, 0x00, 0xFF};
  uint32_t out[2] = {};
  ConvertPixelRect(out, 8, &a, px24, 6, &rgb, nullptr, 0, nullptr, 0, 0, &r, 0, 1, 0xFF00FF, 0, 0, 0, 0, 0);
  EXPECT_EQ(out[0], 0x00FF00FFu);
  EXPECT_EQ(out[1], 0xFFFF0001u);
  // 5-6-5: 0xF81F and 0xF83F both match (255, 0, 255) at 5-5-5 precision.
  ColorFormat f565 = Fmt("565");
  // The second code has green 1 instead of 0. That bit vanishes at 5-5-5, where both codes and the
  // key are 0x7C1F.
  const uint16_t px16[2] = {0xF81F, 0xF83F};
  ConvertPixelRect(out, 8, &a, px16, 4, &f565, nullptr, 0, nullptr, 0, 0, &r, 0, 1, 0xFF00FF, 0, 0, 0, 0, 0);
  EXPECT_EQ(out[0] >> 24, 0u);
  EXPECT_EQ(out[1] >> 24, 0u);
  // Same RGB layout (XRGB8 -> ARGB8): the key pixel loses its alpha.
  ColorFormat x = Fmt("XRGB8");
  const uint32_t px32[2] = {0xFF123456, 0xFF654321};
  ConvertPixelRect(out, 8, &a, px32, 8, &x, nullptr, 0, nullptr, 0, 0, &r, 0, 1, 0x123456, 0, 0, 0, 0, 0);
  EXPECT_EQ(out[0], 0x00123456u);
  EXPECT_EQ(out[1], 0xFF654321u);
  // Mirrored.
  ConvertPixelRect(out, 8, &a, px32, 8, &x, nullptr, 0, nullptr, 0, 0, &r, 1, 1, 0x123456, 0, 0, 0, 0, 0);
  // Mirroring puts source pixel 0 at column 1, and the key is still judged on the source pixel.
  EXPECT_EQ(out[1], 0x00123456u);
  EXPECT_EQ(out[0], 0xFF654321u);
  // o1 is dropped when the destination has no alpha: plain copy.
  ConvertPixelRect(out, 8, &x, px32, 8, &x, nullptr, 0, nullptr, 0, 0, &r, 0, 1, 0x123456, 0, 0, 0, 0, 0);
  EXPECT_EQ(out[0], 0xFF123456u);
}

TEST(ConvertPixelRectTest, KeepDestinationOnKey) {
  ColorFormat x = Fmt("XRGB8");
  ColorFormat a = Fmt("ARGB8");
  // The first and third pixels differ only in the top byte, which tells a comparison of all 32
  // bits from one of the low 24.
  const uint32_t px[3] = {0xFF111111, 0xFF222222, 0x00111111};
  RECT r{0, 0, 3, 1};
  // Same layout: whole 32-bit value compared.
  uint32_t out[3] = {7, 7, 7};
  ConvertPixelRect(out, 12, &x, px, 12, &x, nullptr, 0, nullptr, 0, 0, &r, 0, 0, 0xFF111111, 0, 0, 0, 1, 0);
  EXPECT_EQ(out[0], 7u);
  EXPECT_EQ(out[1], 0xFF222222u);
  EXPECT_EQ(out[2], 0x00111111u);
  // XRGB8 into ARGB8: low 24 bits compared, others written opaque.
  uint32_t out2[3] = {7, 7, 7};
  ConvertPixelRect(out2, 12, &a, px, 12, &x, nullptr, 0, nullptr, 0, 0, &r, 0, 0, 0x111111, 0, 0, 0, 1, 0);
  EXPECT_EQ(out2[0], 7u);
  EXPECT_EQ(out2[1], 0xFF222222u);
  EXPECT_EQ(out2[2], 7u);
  // o0 cancels o6: mirrored plain copy.
  uint32_t out3[3] = {7, 7, 7};
  ConvertPixelRect(out3, 12, &x, px, 12, &x, nullptr, 0, nullptr, 0, 0, &r, 1, 0, 0xFF111111, 0, 0, 0, 1, 0);
  EXPECT_EQ(out3[2], 0xFF111111u);
  EXPECT_EQ(out3[0], 0x00111111u);
  // General path: 5-6-5 into 4-4-4-4, key cut to 16 bits and masked.
  ColorFormat f565 = Fmt("565");
  ColorFormat f4444 = Fmt("4444");
  // 0xABCD1234 cut to 16 bits equals the first pixel. The second is white, and as 5-6-5 has no
  // alpha it arrives opaque, giving 0xFFFF.
  const uint16_t p16[2] = {0x1234, 0xFFFF};
  uint16_t o16[2] = {9, 9};
  RECT r2{0, 0, 2, 1};
  ConvertPixelRect(o16, 4, &f4444, p16, 4, &f565, nullptr, 0, nullptr, 0, 0, &r2, 0, 0, 0xABCD1234, 0, 0, 0, 1, 0);
  EXPECT_EQ(o16[0], 9);
  EXPECT_EQ(o16[1], 0xFFFF);
}

// Same-layout copies keep the destination where the source pixel is the key cut to the
// pixel's size: bits of the key above it take no part, at every depth below 32.
TEST(ConvertPixelRectTest, SameLayoutKeyIsCutToThePixelSize) {
  struct Case {
    const char* format;
    uint32_t pixel;  // the keyed pixel; the other one is pixel ^ 1
    uint32_t key;
  };
  const Case cases[] = {
      {"P8", 0x34, 0xABCDEF34},
      {"565", 0x1234, 0xABCD1234},
      {"X555", 0x7C1F, 0xFFFF7C1F},
      {"RGB24", 0x123456, 0xAB123456},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const ColorFormat f = Fmt(c.format);
    const int bytes = f.bytesPerPixel;
    // Two pixels of at most 3 bytes fit in the 8 bytes, which also serve as the pitch.
    uint8_t src[8] = {}, dest[8];
    Write(src, bytes, c.pixel);
    Write(src + bytes, bytes, c.pixel ^ 1);
    std::memset(dest, 0x5A, sizeof(dest));
    RECT r{0, 0, 2, 1};
    ConvertPixelRect(dest, 8, &f, src, 8, &f, nullptr, 0, nullptr, 0, 0, &r, 0, 0, c.key, 0, 0, 0, 1, 0);
    // The shift trims the sentinel to the pixel size: 24 leaves 0x5A for one byte, 8 leaves
    // 0x5A5A5A for three. It would have to change for a case wider than 32 bits.
    EXPECT_EQ(Read(dest, bytes), 0x5A5A5A5Au >> (32 - 8 * bytes)) << "the keyed pixel leaves the destination";
    EXPECT_EQ(Read(dest + bytes, bytes), c.pixel ^ 1) << "the other pixel is copied";
  }
}

// The transparent colour on the same RGB layout: bits outside the colour channels take
// no part in the comparison, at 16 bits as at 32, so a key pixel is transparent whatever
// its spare bits hold, as the same colour is from a 24-bit source.
TEST(ConvertPixelRectTest, TransparentColourIgnoresSpareBits) {
  struct Case {
    const char* name;
    ColorFormat src, dest;
    uint32_t pixel, want;
  };
  // The colour bits sit where 4444 has them, but the top nibble is spare here and alpha there. A
  // key pixel must therefore have that nibble cleared and another colour must have it filled, as
  // in 0x0F1F to 0xFF1F.
  const ColorFormat x444 = Masked(16, 0xF00, 0xF0, 0xF, 0);
  const Case cases[] = {
      {"X555, spare bit clear", Fmt("X555"), Fmt("A555"), 0x7C1F, 0x7C1F},
      {"X555, spare bit set", Fmt("X555"), Fmt("A555"), 0xFC1F, 0x7C1F},
      {"X555, other colour", Fmt("X555"), Fmt("A555"), 0x7C1E, 0xFC1E},
      {"X444, spare bits clear", x444, Fmt("4444"), 0x0F0F, 0x0F0F},
      {"X444, spare bits mixed", x444, Fmt("4444"), 0x5F0F, 0x0F0F},
      {"X444, other colour", x444, Fmt("4444"), 0x0F1F, 0xFF1F},
      {"XRGB8, spare byte clear", Fmt("XRGB8"), Fmt("ARGB8"), 0x00FF00FF, 0x00FF00FF},
      {"XRGB8, spare byte set", Fmt("XRGB8"), Fmt("ARGB8"), 0xFFFF00FF, 0x00FF00FF},
      {"RGB24", Fmt("RGB24"), Fmt("ARGB8"), 0xFF00FF, 0x00FF00FF},
  };
  for (const Case& c : cases) {
    // Both entry points must give the same literal result, so a change to the comparison in one
    // has to be made in the other.
    for (const bool accelerated : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (accelerated ? ", accelerated" : ", unaccelerated"));
      uint8_t src[4] = {}, dest[4] = {};
      Write(src, c.src.bytesPerPixel, c.pixel);
      const RECT r{0, 0, 1, 1};
      ConvertOptions o;
      o.keyToAlpha = 1;
      o.key = 0xFF00FF;
      const auto convert = accelerated ? ConvertPixelRectWith : ConvertPixelRectUnaccelerated;
      EXPECT_EQ(0, convert(dest, 4, &c.dest, src, 4, &c.src, nullptr, 0, nullptr, 0, 0, &r, o));
      EXPECT_EQ(c.want, Read(dest, c.dest.bytesPerPixel));
    }
  }
}

TEST(ConvertPixelRectTest, PaletteDestinationsAndCopies) {
  // A 24-bit source at left 5 reads its first pixel at byte 15.
  ColorFormat rgb = Fmt("RGB24");
  ColorFormat grey{};
  SetGrayColorFormat(&grey);
  uint8_t row[24] = {};
  // Pixel 5 of a 3-byte row starts at 5 * 3 = 15. The rest of the row is black, so a wrong offset
  // would give 0 and not 40.
  row[15] = 40;
  row[16] = 40;
  row[17] = 40;
  uint8_t out = 0;
  RECT r{5, 0, 6, 1};
  EXPECT_EQ(ConvertPixelRect(&out, 4, &grey, row, 24, &rgb, nullptr, 0, nullptr, 0, 0, &r, 0, 0, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(out, 40);

  // 8-bit to 8-bit: bytes copied, the result is the largest index.
  const uint8_t idx[4] = {3, 200, 7, 9};
  uint8_t dst[4] = {};
  RECT r4{0, 0, 4, 1};
  EXPECT_EQ(ConvertPixelRect(dst, 4, &grey, idx, 4, &grey, nullptr, 0, nullptr, 0, 0, &r4, 0, 0, 0, 0, 0, 0, 0, 0),
            200);
  EXPECT_EQ(dst[1], 200);

  // o4 + o5 on a grey source into an 8-bit alpha-only destination: the grey level as alpha.
  ColorFormat alphaOnly = Masked(8, 0, 0, 0, 0xFF);
  uint8_t alpha[4] = {};
  EXPECT_EQ(
      ConvertPixelRect(alpha, 4, &alphaOnly, idx, 4, &grey, nullptr, 0, nullptr, 0, 0, &r4, 0, 0, 0, 0, 1, 1, 0, 0), 0);
  EXPECT_EQ(std::vector<uint8_t>(alpha, alpha + 4), std::vector<uint8_t>(idx, idx + 4));
}

TEST(ConvertPixelRectTest, PaletteRemapThroughCopyPixelImageRect) {
  ColorFormat grey{};
  SetGrayColorFormat(&grey);
  PixelImage src{}, same{}, other{};
  ASSERT_EQ(CreatePixelImageWithFormat(3, 1, &grey, &src), 0);
  ASSERT_EQ(CreatePixelImageWithFormat(3, 1, &grey, &same), 0);
  ColorFormat inverted = grey;
  // Level v sits at index 255 - v in this palette, so a copy that matches colours has to change
  // each index: 100 becomes 155.
  for (int i = 0; i < 256; ++i) {
    const uint8_t v = static_cast<uint8_t>(255 - i);
    inverted.palette[i] = PaletteEntry{v, v, v, 0};
  }
  ASSERT_EQ(CreatePixelImageWithFormat(3, 1, &inverted, &other), 0);
  src.pixels[0] = 0;
  src.pixels[1] = 100;
  src.pixels[2] = 255;
  // Equal palettes keep the index. The result is 0 even though indices up to 255 were copied,
  // unlike the direct 8-bit conversion, which returns the largest index.
  EXPECT_EQ(CopyPixelImageRect(0, 0, 3, 1, 0, 0, &src, &same), 0);
  EXPECT_EQ(same.pixels[1], 100);
  EXPECT_EQ(CopyPixelImageRect(0, 0, 3, 1, 0, 0, &src, &other), 0);
  EXPECT_EQ(other.pixels[0], 255);
  EXPECT_EQ(other.pixels[1], 155);
  EXPECT_EQ(other.pixels[2], 0);
  FreePixelImage(&src);
  FreePixelImage(&same);
  FreePixelImage(&other);
}

TEST(ConvertPixelRectTest, CopyPixelImageRectClips) {
  PixelImage src{}, dst{};
  ASSERT_EQ(CreateXrgb8PixelImage(8, 2, &src), 0);
  ASSERT_EQ(CreateXrgb8PixelImage(8, 2, &dst), 0);
  // Each pixel holds its own running number, so row 1 starts at 8 and a copied value tells which
  // source pixel it came from.
  for (int i = 0; i < 16; ++i) reinterpret_cast<uint32_t*>(src.pixels)[i] = 0xFF000000u | static_cast<uint32_t>(i);
  std::memset(dst.pixels, 0, 64);
  // Arguments run source x, y, width, height, then destination x, y. Cutting 3 columns on the left
  // moves the destination start by the same 3, so source 0 to 2 land at 3 to 5.
  EXPECT_EQ(CopyPixelImageRect(-3, 0, 6, 1, 0, 0, &src, &dst), 0);
  const auto* d = reinterpret_cast<const uint32_t*>(dst.pixels);
  EXPECT_EQ(d[2], 0u);
  EXPECT_EQ(d[3], 0xFF000000u);  // source x 0 lands at 3
  EXPECT_EQ(d[5], 0xFF000002u);
  EXPECT_EQ(d[6], 0u);  // width 6 - 3 = 3
  // Past the right edges: cut to both images.
  EXPECT_EQ(CopyPixelImageRect(6, 1, 10, 5, 7, 0, &src, &dst), 0);
  // The source has two columns left from x 6 and the destination one from x 7, so a single pixel
  // is copied in that row: source (6, 1), number 8 + 6 = 14.
  EXPECT_EQ(d[7], 0xFF00000Eu);
  // Nothing left: 0, nothing written.
  EXPECT_EQ(CopyPixelImageRect(0, 0, 4, 4, 8, 0, &src, &dst), 0);
  FreePixelImage(&src);
  FreePixelImage(&dst);
}

// Positions and sizes at the int limits against a clip worked out pixel by pixel in 64
// bits: the pixels a rectangle covers in both images are copied, nothing else changes,
// and no sum wraps (a wrapped one brings an off-image rectangle back onto the images).
TEST(ConvertPixelRectTest, CopyPixelImageRectClipsAtTheIntLimits) {
  constexpr int kW = 8, kH = 3;
  PixelImage src{}, dst{};
  ASSERT_EQ(CreateXrgb8PixelImage(kW, kH, &src), 0);
  ASSERT_EQ(CreateXrgb8PixelImage(kW, kH, &dst), 0);
  auto* sp = reinterpret_cast<uint32_t*>(src.pixels);
  auto* dp = reinterpret_cast<uint32_t*>(dst.pixels);
  // Values are distinct and never 0, so a 0 in the destination means nothing was written there.
  for (int i = 0; i < kW * kH; ++i) sp[i] = 0xFF000000u | static_cast<uint32_t>(i + 1);
  // These serve as source x, destination x and width alike, 1000 combinations for each of the two
  // vertical setups.
  const int values[] = {INT_MIN, INT_MIN + 1, INT_MIN + 5, -5, -1, 0, 2, 7, INT_MAX - 4, INT_MAX};
  int copied = 0;
  for (int sx : values)
    for (int dx : values)
      for (int w : values)
        for (int y : {0, 1}) {
          // The first setup hangs over the top of the source and the bottom of the destination, so
          // only destination row 2 can be filled, from source row 0. The second covers no row in
          // both images, but its offsets add up to nearly 2^32, far beyond an int.
          const int sy = y ? INT_MAX : -1, dy = y ? INT_MIN + 2 : 1, h = y ? INT_MAX : 3;
          std::memset(dst.pixels, 0, sizeof(uint32_t) * kW * kH);
          ASSERT_EQ(CopyPixelImageRect(sx, sy, w, h, dx, dy, &src, &dst), 0);
          for (int py = 0; py < kH; ++py)
            for (int px = 0; px < kW; ++px) {
              // Finds the source pixel that would land on this destination pixel. Starting from
              // int64_t keeps the whole expression in 64 bits; in int it could overflow, which is
              // undefined.
              const int64_t fx = int64_t{px} - dx + sx, fy = int64_t{py} - dy + sy;
              // The first four tests ask whether the pixel lies in the requested rectangle, the
              // last four whether it lies in the source image. A zero or negative width fails the
              // second one, so nothing is expected.
              const bool in = fx >= sx && fx < int64_t{sx} + w && fy >= sy && fy < int64_t{sy} + h &&
                              fx >= 0 && fx < kW && fy >= 0 && fy < kH;
              const uint32_t want = in ? sp[fy * kW + fx] : 0u;
              copied += in;
              ASSERT_EQ(dp[py * kW + px], want)
                  << "src " << sx << "," << sy << " size " << w << "x" << h << " dest " << dx << "," << dy << " pixel "
                  << px << "," << py;
            }
        }
  // Guards against a sweep in which no combination overlaps and the comparisons only ever see
  // zeros.
  EXPECT_GT(copied, 0);
  FreePixelImage(&src);
  FreePixelImage(&dst);
}

TEST(ConvertPixelRectTest, EmptyRectangleWritesNothing) {
  ColorFormat x = Fmt("XRGB8");
  uint32_t src = 1, dst = 7;
  RECT r{0, 0, 0, 1};
  // An empty rectangle gives -1 here, whereas CopyPixelImageRect gives 0 when clipping leaves
  // nothing.
  EXPECT_EQ(ConvertPixelRect(&dst, 4, &x, &src, 4, &x, nullptr, 0, nullptr, 0, 0, &r, 0, 0, 0, 0, 0, 0, 0, 0), -1);
  EXPECT_EQ(dst, 7u);
}

// Reference for the general path into 4-4-4-4 from ARGB8 with the three dither settings.
TEST(ConvertPixelRectTest, GeneralPathDithering) {
  const ColorFormat s = Fmt("ARGB8");
  const ColorFormat d = Fmt("4444");
  // Thresholds 0 to 15, each once, repeated every 4 pixels in both directions.
  const int matrix[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
  for (int dither = 0; dither <= 2; ++dither) {
    for (int w = 1; w <= 9; ++w) {
      Harness t(s, d, w, static_cast<uint32_t>(900 + w));
      // One remainder per channel, declared outside the row loop: it carries over from the end of
      // one row to the start of the next and starts at zero only for a new conversion.
      uint32_t carry[4] = {0, 0, 0, 0};
      // Row order, as the conversion visits pixels.
      for (int y = 0; y < t.h; ++y) {
        for (int x = 0; x < w; ++x) {
          const uint32_t c = Read(t.SrcAt(x, y), 4);
          uint32_t out = 0;
          // Channel order is red, green, blue, alpha in both shift tables, so alpha is dithered
          // like the colours.
          const int shifts[4] = {16, 8, 0, 24};
          const int dshift[4] = {8, 4, 0, 12};
          for (int k = 0; k < 4; ++k) {
            const uint32_t v = (c >> shifts[k]) & 0xFF;
            uint32_t r = v >> 4;
            const uint32_t dropped = v & 15;
            // Position counts from the rectangle's corner. For v = 0x5A the nibble is 5 and 10 is
            // dropped: at (0, 0) the threshold 0 is exceeded and the result is 6, while at (3, 0)
            // the threshold is 10, which is not exceeded, and it stays 5.
            if (dither == 1 && dropped > static_cast<uint32_t>((16 * matrix[(y & 3) * 4 + (x & 3)]) >> 4)) ++r;
            if (dither == 2) {
              // With 10 dropped at each pixel the sum goes 10, 20, 14, 24, so the second and
              // fourth pixels are raised and 4, then 8, is carried on.
              carry[k] += dropped;
              if (carry[k] >= 16) {
                ++r;
                carry[k] -= 16;
              }
            }
            // 0xFF can be raised to 16, which would spill into the neighbouring channel's bits.
            if (r > 15) r = 15;
            out |= r << dshift[k];
          }
          Write(t.ExpectedAt(x, y), 2, out);
        }
      }
      ConvertOptions o;
      o.dither = dither;
      EXPECT_EQ(t.Run(o), 0);
      ASSERT_EQ(t.destPixels, t.expected) << "dither " << dither << " width " << w;
    }
  }
}

TEST(ConvertPixelRectTest, GeneralPathAlphaSources) {
  // Alpha from a separate 5-6-5 alpha image: its red channel, 5 bits widened to 8.
  const ColorFormat x = Fmt("XRGB8");
  const ColorFormat a = Fmt("ARGB8");
  const ColorFormat f565 = Fmt("565");
  const uint32_t src[3] = {0xFF102030, 0xFF405060, 0xFF708090};
  // Red codes 31, 16 and 0. Widening scales and cuts: 16 * 255 / 31 = 131.6 gives 131, where
  // repeating the top bits would give 132.
  const uint16_t alpha[3] = {0xF800, 0x8000, 0x0000};
  uint32_t out[3] = {};
  RECT r{0, 0, 3, 1};
  ConvertPixelRect(out, 12, &a, src, 12, &x, alpha, 6, &f565, 0, 0, &r, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(out[0], 0xFF102030u);
  EXPECT_EQ(out[1], 0x83405060u);  // 16 -> 131
  EXPECT_EQ(out[2], 0x00708090u);
  // A grey palette alpha image.
  ColorFormat grey{};
  SetGrayColorFormat(&grey);
  const uint8_t galpha[3] = {0, 77, 255};
  ConvertPixelRect(out, 12, &a, src, 12, &x, galpha, 3, &grey, 0, 0, &r, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(out[1], 0x4D405060u);
  // o5: red as alpha.
  ConvertPixelRect(out, 12, &a, src, 12, &x, nullptr, 0, nullptr, 0, 0, &r, 0, 0, 0, 0, 0, 1, 0, 0);
  EXPECT_EQ(out[2], 0x70708090u);
  // Source alpha narrowed: ARGB8 -> 4444 keeps the top nibble.
  const ColorFormat f4444 = Fmt("4444");
  // The top nibbles of the four bytes are 9, B, D and F; without dithering the low ones are simply
  // dropped.
  const uint32_t s2 = 0x9ABCDEF0;
  uint16_t o16 = 0;
  RECT r1{0, 0, 1, 1};
  ConvertPixelRect(&o16, 2, &f4444, &s2, 4, &a, nullptr, 0, nullptr, 0, 0, &r1, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(o16, 0x9BDF);
}

TEST(ConvertPixelRectTest, EveryChannelWhoseWidthDiffersIsBrought) {
  // Red and green widths equal, only blue differs: 5 bits to 8 and 8 bits to 5.
  const ColorFormat f565 = Fmt("565");
  // Red has 5 bits and green 6, as in 5-6-5, but blue has 8, so a check of red and green alone
  // would wrongly find nothing to rescale.
  const ColorFormat wideBlue = Masked(32, 0xF8000000, 0x07E00000, 0xFF, 0);
  const uint16_t white = 0xFFFF;
  uint32_t out = 0;
  RECT r{0, 0, 1, 1};
  ConvertPixelRect(&out, 4, &wideBlue, &white, 2, &f565, nullptr, 0, nullptr, 0, 0, &r, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(out & 0xFF, 0xFFu);
  // The top 11 bits are red and green together, all set because white's codes pass through
  // unchanged.
  EXPECT_EQ(out >> 21, 0x7FFu);
  const uint32_t back = 0xF80000FF;  // red 31, green 0, blue 255
  uint16_t o16 = 0;
  ConvertPixelRect(&o16, 2, &f565, &back, 4, &wideBlue, nullptr, 0, nullptr, 0, 0, &r, 0, 0, 0, 0, 0, 0, 0, 0);
  // Blue 255 must be narrowed to 31. Left as it was, its upper three bits would run into green and
  // give 0xF8FF.
  EXPECT_EQ(o16, 0xF81F);  // blue kept within its 5 bits, green untouched
}

}  // namespace
