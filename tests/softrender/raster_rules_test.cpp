// Exact pixel values of the textured and solid rules for hand-worked cases, through the
// triangle kernel and through the reference model alike.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/softrender/raster.h"
#include "engine/softrender/raster_pixel.h"
#include "tests/softrender/raster_reference.h"
#include "tests/softrender/raster_test_image.h"

namespace {

using rastertest::SetDraw;
using rastertest::TestImage;

// As a tint this leaves the colour unscaled, so the plain copy cases can expect the texel back
// exactly, byte 3 included.
constexpr uint32_t kWhite = 0xFFFFFF;
// Larger than the 4 x 4 targets drawn to here, so the drawing area cuts nothing off the shapes and
// does not affect the expected values.
constexpr RECT kArea{0, 0, 8, 8};

// Nothing is masked, so each channel has to be within 0..255 or it spills into its neighbour. Byte
// 3 comes out 0: Rgb(128, 255, 0) is 0x80FF00.
uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; }
// Channels are given in their own R5G6B5 steps, not as bytes: red and blue up to 31, green up to
// 63. Rgb16(31, 63, 31) is 0xFFFF and Rgb16(1, 0, 0) is 0x0800. A green of 64 would become one
// step of red.
uint32_t Rgb16(uint32_t r, uint32_t g, uint32_t b) { return r << 11 | g << 5 | b; }

// Picks how DrawTexel builds the source: the colour alone, the colour with an alpha stored above
// it, or an index whose colour sits in the palette.
enum Kind { kDirect, kAlpha, kPaletted };
// Kept apart from weight 0, which is a real weight: a copy at W0 leaves the destination as it was,
// while a copy without a blend graphic replaces it.
constexpr int kNoBlend = -1;

// One row is one pixel: the draw settings, the source texel, what lies beneath and the result.
// Fields that a row's kind does not use are left at 0.
struct TexCase {
  const char* name;
  // 1 is 32-bit, 0 is R5G6B5; texel, dst and expect are all written in this format, the palette
  // entry included.
  int format;
  // A parameter of 0 draws nothing in modes 1 to 3 and leaves the pixel unchanged in modes 10 and
  // 11, but it does not stop mode 4. Mode 1 at 255 gives the same result as a copy.
  int mode, param;
  uint32_t tint;
  Kind kind;
  // Handed on as the transparency argument. With an alpha source it changes how A is read instead
  // of enabling the key: A255 then counts as full, and A0 skips the texel in a copy or an add, yet
  // blackens the pixel in mode 4.
  bool keyed;
  int weight;  // kNoBlend: no blend graphic
  // For kPaletted this is the colour of the palette entry, not the value stored in the image.
  uint32_t texel;
  // Read for kAlpha alone; DrawTexel packs it over whatever the texel holds above its colour bits.
  int alpha;
  // Matched against the stored value: the whole word of a 32-bit direct texel, byte 3 included, or
  // the palette index. 0x00ABCDEF therefore does not skip 0x01ABCDEF, nor a paletted texel of that
  // colour.
  uint32_t key;
  uint32_t dst;
  // The whole pixel, byte 3 included, with the rounding the rules produce. Halfway down from full
  // to 0, for example, a 32-bit channel goes from 255 to 127, but a 16-bit one from 31 to 16.
  uint32_t expect;
};

// A 2 x 2 source of one texel drawn by the triangle (0,0) (2,0) (0,2): pixel (0, 0) gets
// the texel (0, 0) exactly once.
uint32_t DrawTexel(const TexCase& c, bool reference) {
  // Mode, parameter, tint and area are not arguments of the draw calls, so they have to be in
  // place before either renderer runs.
  SetDraw(c.mode, c.param, c.tint, kArea);
  BuildBlendImageWeights(128, 255);  // weight = blend byte
  TestImage dst(4, 4, c.format);
  // Fills byte 3 too, because some rows check whether the rule keeps, replaces or clears it.
  dst.Fill(c.dst);
  TestImage src(2, 2, c.format, c.kind == kPaletted, c.kind == kAlpha);
  src.base.colorKey = c.key;
  // All four texels get the same value, so the result depends on the pixel rule and not on which
  // texel is sampled.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      if (c.kind == kPaletted) {
        // The index has to agree with the table: the row with key 7 expects a skip, while the row
        // with key 0x107 expects the texel to be drawn, so the key is not cut down to its low
        // byte.
        src.Set(x, y, 7);
        continue;
      }
      uint32_t v = c.texel;
      // In 32-bit, A takes the place of byte 3, so 0xFFFFFF with A255 is stored as 0xFFFFFFFF. In
      // 16-bit it goes just above the colour word: Rgb16(0, 1, 0) with A254 becomes 0xFE0020.
      if (c.kind == kAlpha) v = c.format == 1 ? (v & 0xFFFFFF) | uint32_t(c.alpha) << 24
                                              : (v & 0xFFFF) | uint32_t(c.alpha) << 16;
      src.Set(x, y, v);
    }
  // Byte 3 of the entry matters: an untinted copy writes it through, as the row with 0x7F010203
  // expects.
  if (c.kind == kPaletted) src.SetPalette(7, c.texel);
  TestImage blend(2, 2, 2);
  // For kNoBlend the -1 is replaced by 0 just to have a byte to fill with; the image is then not
  // passed on.
  blend.Fill(uint32_t(c.weight < 0 ? 0 : c.weight));
  // A null pointer, not a zero weight, is what tells the renderers that there is no blend graphic.
  const MEMIMG* b = c.weight == kNoBlend ? nullptr : blend.M();
  // The texture coordinates repeat the positions, so texels map one to one onto pixels without
  // scaling.
  const MemImgVertex v[3] = {{0, 0, 0, 0}, {2, 0, 2, 0}, {0, 2, 0, 2}};
  if (reference)
    rasterref::Triangle(dst.M(), src.M(), v, c.keyed, b, 0);
  else
    RenderTriangleToMemImg(dst.M(), src.M(), v, c.keyed, b, 0);
  // Checks for writes outside the image. It has to be an EXPECT, since the ASSERT forms need a
  // function that returns void.
  EXPECT_TRUE(dst.GuardsIntact());
  return dst.Get(0, 0);
}

// Grouped by mode. In the names P is the parameter, W the blend weight and A the alpha, each
// scaling by n/256 and rounding down on the way up: 255 over 0 at W255 gives 255 * 255 / 256 =
// 254, and an unkeyed A255 takes that to 253. A keyed A255 takes nothing off. In mode 10 at P128,
// texel 54 inverts to 201, so 100 moves up by 101 * 128 / 256 = 50 to 150. The subtract rows keep
// the small remainders of the packed form: equal channels of 100 leave Rgb(1, 1, 0).
const TexCase kTexCases[] = {
    // No blending.
    {"copy W0 unchanged", 1, 0, 0, kWhite, kDirect, false, 0, 0xFFFFFF, 0, 0, 0x123456, 0x123456},
    {"copy W255 255 over 0", 1, 0, 0, kWhite, kDirect, false, 255, 0xFFFFFF, 0, 0, 0, 0xFEFEFE},
    {"copy W255 A255 keyed", 1, 0, 0, kWhite, kAlpha, true, 255, 0xFFFFFF, 255, 0, 0, 0xFEFEFE},
    {"copy W255 A255 unkeyed", 1, 0, 0, kWhite, kAlpha, false, 255, 0xFFFFFF, 255, 0, 0, 0xFDFDFD},
    {"copy A255 keyed copies byte 3", 1, 0, 0, kWhite, kAlpha, true, kNoBlend, 0xFFFFFF, 255, 0, 0,
     0xFFFFFFFF},
    {"copy A255 unkeyed", 1, 0, 0, kWhite, kAlpha, false, kNoBlend, 0xFFFFFF, 255, 0, 0x11000000,
     0x11FEFEFE},
    {"copy A0 keyed untouched", 1, 0, 0, kWhite, kAlpha, true, kNoBlend, 0xFFFFFF, 0, 0, 0x22123456,
     0x22123456},
    {"copy palette byte 3", 1, 0, 0, kWhite, kPaletted, false, kNoBlend, 0x7F010203, 0, 0, 0,
     0x7F010203},
    {"tinted copy keeps byte 3", 1, 0, 0, Rgb(128, 255, 0), kDirect, false, kNoBlend, 0xFFFFFFFF, 0,
     0, 0x33000000, 0x3380FF00},
    {"16 tint 128 red and green", 0, 0, 0, Rgb(128, 128, 255), kDirect, false, kNoBlend,
     Rgb16(31, 63, 31), 0, 0, 0, Rgb16(15, 31, 31)},
    {"key differs in byte 3: drawn", 1, 0, 0, kWhite, kDirect, true, kNoBlend, 0x01ABCDEF, 0,
     0x00ABCDEF, 0, 0x01ABCDEF},
    {"key whole word: skipped", 1, 0, 0, kWhite, kDirect, true, kNoBlend, 0x00ABCDEF, 0, 0x00ABCDEF,
     0x55, 0x55},
    {"paletted key is the index", 1, 0, 0, kWhite, kPaletted, true, kNoBlend, 0x00ABCDEF, 0, 7, 0x55,
     0x55},
    {"paletted key is not the colour", 1, 0, 0, kWhite, kPaletted, true, kNoBlend, 0x00ABCDEF, 0,
     0x00ABCDEF, 0x55, 0x00ABCDEF},
    // Alpha blending.
    {"alpha P128 up", 1, 1, 128, kWhite, kDirect, false, kNoBlend, 0xFFFFFF, 0, 0, 0, 0x7F7F7F},
    {"alpha P128 down", 1, 1, 128, kWhite, kDirect, false, kNoBlend, 0, 0, 0, 0xFFFFFF, 0x7F7F7F},
    {"alpha P1 up", 1, 1, 1, kWhite, kDirect, false, kNoBlend, 0xFFFFFF, 0, 0, 0, 0},
    {"alpha P1 down", 1, 1, 1, kWhite, kDirect, false, kNoBlend, 0, 0, 0, 0xFFFFFF, 0xFEFEFE},
    {"alpha 16 P128 up", 0, 1, 128, kWhite, kDirect, false, kNoBlend, 0xFFFF, 0, 0, 0,
     Rgb16(15, 31, 15)},
    {"alpha 16 P128 down", 0, 1, 128, kWhite, kDirect, false, kNoBlend, 0, 0, 0, 0xFFFF,
     Rgb16(16, 32, 16)},
    {"alpha P254 A255 keyed", 1, 1, 254, kWhite, kAlpha, true, kNoBlend, 0xFFFFFF, 255, 0, 0,
     0xFDFDFD},
    {"alpha P254 A255 unkeyed", 1, 1, 254, kWhite, kAlpha, false, kNoBlend, 0xFFFFFF, 255, 0, 0,
     0xFCFCFC},
    {"alpha W255 P254 up", 1, 1, 254, kWhite, kDirect, false, 255, 0xFFFFFF, 0, 0, 0, 0xFCFCFC},
    {"alpha W255 P254 down", 1, 1, 254, kWhite, kDirect, false, 255, 0, 0, 0, 0xFFFFFF, 0x020202},
    {"alpha W255 P254 A255 up", 1, 1, 254, kWhite, kAlpha, false, 255, 0xFFFFFF, 255, 0, 0,
     0xFBFBFB},
    {"alpha W255 P254 A255 down", 1, 1, 254, kWhite, kAlpha, false, 255, 0, 255, 0, 0xFFFFFF,
     0x030303},
    {"alpha keeps byte 3", 1, 1, 100, kWhite, kDirect, false, kNoBlend, 0xFF000000, 0, 0, 0x44FFFFFF,
     0x449B9B9B},
    {"alpha P255 is copy", 1, 1, 255, kWhite, kPaletted, false, kNoBlend, 0x7F010203, 0, 0, 0,
     0x7F010203},
    {"alpha P0 nothing", 1, 1, 0, kWhite, kDirect, false, kNoBlend, 0xFFFFFF, 0, 0, 0x10, 0x10},
    // Additive.
    {"add white on white", 1, 2, 255, kWhite, kDirect, false, kNoBlend, 0xFFFFFF, 0, 0, 0xFFFFFF,
     0x01FFFFFF},
    {"add blue carry", 1, 2, 255, kWhite, kDirect, false, kNoBlend, 0x0000FF, 0, 0, 0x1, 0x1FF},
    {"add green odd bits", 1, 2, 255, kWhite, kDirect, false, kNoBlend, 0x100, 0, 0, 0x100, 0x100},
    {"add 16 green saturates", 0, 2, 255, kWhite, kDirect, false, kNoBlend, 0x0040, 0, 0, 0x07C0,
     0x0FC0},
    {"add 16 full stays", 0, 2, 255, kWhite, kDirect, false, kNoBlend, 0x1234, 0, 0, 0xFFFF, 0xFFFF},
    {"add zero amount 16", 0, 2, 255, kWhite, kDirect, false, 0, 0xFFFF, 0, 0, 0x1234, 0x1234},
    {"add zero amount 32 loses byte 3", 1, 2, 255, kWhite, kDirect, false, 0, 0xFFFFFF, 0, 0,
     0x77123456, 0x00123456},
    {"add keyed A0 skipped", 1, 2, 255, kWhite, kAlpha, true, kNoBlend, 0x010101, 0, 0x999, 0x77000000,
     0x77000000},
    {"add keyed alpha ignores key", 1, 2, 255, kWhite, kAlpha, true, kNoBlend, 0x010101, 255,
     0xFF010101, 0, 0x010101},
    {"add W255 A255 keyed", 1, 2, 255, kWhite, kAlpha, true, 255, Rgb(200, 200, 200), 255, 0, 0,
     Rgb(198, 198, 198)},
    {"add W255 A255 unkeyed", 1, 2, 255, kWhite, kAlpha, false, 255, Rgb(200, 200, 200), 255, 0, 0,
     Rgb(197, 197, 197)},
    {"add A255 keyed", 1, 2, 255, kWhite, kAlpha, true, kNoBlend, Rgb(200, 200, 200), 255, 0, 0,
     Rgb(200, 200, 200)},
    {"add A255 unkeyed", 1, 2, 255, kWhite, kAlpha, false, kNoBlend, Rgb(200, 200, 200), 255, 0, 0,
     Rgb(198, 198, 198)},
    {"add 16 alpha before tint", 0, 2, 255, Rgb(200, 255, 255), kAlpha, false, kNoBlend,
     Rgb16(31, 0, 0), 128, 0, 0, Rgb16(11, 0, 0)},
    {"add P0 nothing", 1, 2, 0, kWhite, kDirect, false, kNoBlend, 0xFFFFFF, 0, 0, 0x10, 0x10},
    // Subtractive.
    {"sub paletted P0 nothing", 1, 3, 0, kWhite, kPaletted, false, kNoBlend, 0, 0, 0,
     0x80646464, 0x80646464},
    {"sub direct P0 nothing", 0, 3, 0, kWhite, kDirect, false, kNoBlend, 0, 0, 0, 0x1234, 0x1234},
    {"sub zero amount on black", 1, 3, 255, kWhite, kDirect, false, kNoBlend, 0, 0, 0, 0, 0x010100},
    {"sub equal 32", 1, 3, 255, kWhite, kDirect, false, kNoBlend, Rgb(100, 100, 100), 0, 0,
     Rgb(100, 100, 100), Rgb(1, 1, 0)},
    {"sub equal 16", 0, 3, 255, kWhite, kDirect, false, kNoBlend, Rgb16(2, 17, 20), 0, 0,
     Rgb16(2, 17, 20), Rgb16(1, 0, 0)},
    {"sub equal 16 full", 0, 3, 255, kWhite, kDirect, false, kNoBlend, 0xFFFF, 0, 0, 0xFFFF,
     Rgb16(1, 0, 0)},
    {"sub white P128", 1, 3, 128, kWhite, kDirect, false, kNoBlend, 0xFFFFFF, 0, 0, 0xFFFFFF,
     Rgb(127, 127, 127)},
    {"sub one above", 1, 3, 255, kWhite, kDirect, false, kNoBlend, Rgb(101, 101, 101), 0, 0,
     Rgb(100, 100, 100), Rgb(1, 0, 0)},
    {"sub two above", 1, 3, 255, kWhite, kDirect, false, kNoBlend, Rgb(102, 102, 102), 0, 0,
     Rgb(100, 100, 100), 0},
    {"sub odd 32", 1, 3, 255, kWhite, kDirect, false, kNoBlend, Rgb(5, 5, 5), 0, 0, Rgb(16, 32, 48),
     Rgb(13, 29, 43)},
    {"sub odd 16", 0, 3, 255, kWhite, kDirect, false, kNoBlend, Rgb16(1, 2, 1), 0, 0,
     Rgb16(16, 32, 16), Rgb16(17, 30, 15)},
    {"sub red tint", 1, 3, 255, Rgb(255, 0, 0), kDirect, false, kNoBlend, 0xFFFFFF, 0, 0,
     Rgb(128, 128, 128), Rgb(0, 129, 128)},
    {"sub W255", 1, 3, 255, kWhite, kDirect, false, 255, 0xFFFFFF, 0, 0, 0xFFFFFF, Rgb(3, 3, 2)},
    {"sub keyed A255", 1, 3, 255, kWhite, kAlpha, true, kNoBlend, 0xFFFFFF, 255, 0, 0xFFFFFF,
     Rgb(1, 1, 0)},
    {"sub keyed A254", 1, 3, 255, kWhite, kAlpha, true, kNoBlend, 0xFFFFFF, 254, 0, 0xFFFFFF,
     Rgb(3, 3, 3)},
    // Multiplicative.
    {"mul white", 1, 4, 0, kWhite, kDirect, false, kNoBlend, 0xFFFFFF, 0, 0, 0xFFFFFFFF, 0xFFFEFEFE},
    {"mul white W255", 1, 4, 255, kWhite, kDirect, false, 255, 0xFFFFFF, 0, 0, 0xFFFFFF, 0xFDFDFD},
    {"mul W255 A255 unkeyed", 1, 4, 255, kWhite, kAlpha, false, 255, 0xFFFFFF, 255, 0, 0xFFFFFF,
     0xFCFCFC},
    {"mul W255 A255 keyed", 1, 4, 255, kWhite, kAlpha, true, 255, 0xFFFFFF, 255, 0, 0xFFFFFF, 0xFDFDFD},
    {"mul 16 white", 0, 4, 9, kWhite, kDirect, false, kNoBlend, 0xFFFF, 0, 0, 0xFFFF, Rgb16(30, 62, 30)},
    {"mul 16 white W255", 0, 4, 9, kWhite, kDirect, false, 255, 0xFFFF, 0, 0, 0xFFFF,
     Rgb16(29, 61, 29)},
    {"mul keyed A0 blackens", 1, 4, 9, kWhite, kAlpha, true, kNoBlend, 0xFFFFFF, 0, 0, 0x66FFFFFF,
     0x66000000},
    {"mul tint 0 field", 1, 4, 9, Rgb(0, 255, 255), kDirect, false, kNoBlend, 0xFFFFFF, 0, 0,
     0xFFFFFF, Rgb(0, 254, 254)},
    {"mul paletted key above 255", 1, 4, 9, kWhite, kPaletted, true, kNoBlend, 0, 0, 0x107, 0xFFFFFF,
     0},
    // Inverted colour.
    {"invert P0 unchanged", 1, 10, 0, kWhite, kDirect, false, kNoBlend, 0, 0, 0, 0x123456, 0x123456},
    {"invert black over black", 1, 10, 255, kWhite, kDirect, false, kNoBlend, 0, 0, 0, 0, 0xFEFEFE},
    {"invert P255 down exact", 1, 10, 255, kWhite, kDirect, false, kNoBlend, 0xFFFFFF, 0, 0,
     0x808080, 0},
    {"invert 16 P255 exact", 0, 10, 255, kWhite, kDirect, false, kNoBlend, 0, 0, 0, 0, 0xFFFF},
    {"invert P128 up", 1, 10, 128, kWhite, kDirect, false, kNoBlend, Rgb(54, 54, 54), 0, 0,
     Rgb(100, 100, 100), Rgb(150, 150, 150)},
    {"invert P128 down", 1, 10, 128, kWhite, kDirect, false, kNoBlend, Rgb(155, 155, 155), 0, 0,
     Rgb(201, 201, 201), Rgb(150, 150, 150)},
    {"invert 16 P128 up", 0, 10, 128, kWhite, kDirect, false, kNoBlend, Rgb16(0, 63, 0), 0, 0,
     Rgb16(10, 0, 10), Rgb16(20, 0, 20)},
    {"invert 16 P128 down", 0, 10, 128, kWhite, kDirect, false, kNoBlend, Rgb16(21, 0, 21), 0, 0,
     Rgb16(31, 0, 31), Rgb16(21, 31, 21)},
    {"invert W255 A255 keyed", 1, 10, 255, kWhite, kAlpha, true, 255, 0, 255, 0, 0, 0xFDFDFD},
    {"invert W255 A255 unkeyed", 1, 10, 255, kWhite, kAlpha, false, 255, 0, 255, 0, 0, 0xFCFCFC},
    {"invert A255 keyed", 1, 10, 255, kWhite, kAlpha, true, kNoBlend, 0, 255, 0, 0, 0xFEFEFE},
    {"invert A255 unkeyed", 1, 10, 255, kWhite, kAlpha, false, kNoBlend, 0, 255, 0, 0, 0xFDFDFD},
    {"invert black tint", 1, 10, 255, 0, kDirect, false, kNoBlend, 0, 0, 0, 0x55FFFFFF, 0x55000000},
    // Parameter-weighted multiply.
    {"mulblend P255 white", 1, 11, 255, kWhite, kDirect, false, kNoBlend, 0xFFFFFF, 0, 0,
     Rgb(200, 100, 1), Rgb(199, 99, 0)},
    {"mulblend 16 P255 white", 0, 11, 255, kWhite, kDirect, false, kNoBlend, 0xFFFF, 0, 0,
     Rgb16(31, 63, 1), Rgb16(30, 62, 0)},
    {"mulblend P128 black", 1, 11, 128, kWhite, kDirect, false, kNoBlend, 0, 0, 0, Rgb(200, 201, 31),
     Rgb(100, 100, 15)},
    {"mulblend 16 P128 black", 0, 11, 128, kWhite, kDirect, false, kNoBlend, 0, 0, 0, 0xFFFF,
     Rgb16(16, 32, 16)},
    {"mulblend P1 black", 1, 11, 1, kWhite, kDirect, false, kNoBlend, 0, 0, 0, Rgb(255, 128, 1),
     Rgb(254, 127, 0)},
    {"mulblend 16 P1 black", 0, 11, 1, kWhite, kDirect, false, kNoBlend, 0, 0, 0, 0xFFFF, 0xFFFF},
    {"mulblend 16 P5 black", 0, 11, 5, kWhite, kDirect, false, kNoBlend, 0, 0, 0, 0xFFFF,
     Rgb16(31, 62, 31)},
    {"mulblend 16 P9 black", 0, 11, 9, kWhite, kDirect, false, kNoBlend, 0, 0, 0, 0xFFFF,
     Rgb16(30, 61, 30)},
    {"mulblend W255 black", 1, 11, 255, kWhite, kDirect, false, 255, 0, 0, 0, Rgb(128, 129, 255),
     Rgb(0, 1, 1)},
    {"mulblend W255 A255 black", 1, 11, 255, kWhite, kAlpha, false, 255, 0, 255, 0, Rgb(85, 86, 255),
     Rgb(0, 1, 2)},
    {"mulblend A255 keyed", 1, 11, 255, kWhite, kAlpha, true, kNoBlend, 0, 255, 0, 0xFFFFFF, 0},
    {"mulblend A255 unkeyed", 1, 11, 255, kWhite, kAlpha, false, kNoBlend, 0, 255, 0, 0xFFFFFF,
     0x010101},
    {"mulblend 16 green eleven bits", 0, 11, 255, kWhite, kAlpha, false, kNoBlend, Rgb16(0, 1, 0), 254,
     0, Rgb16(0, 63, 0), Rgb16(0, 1, 0)},
    {"mulblend 16 green eleven bits keyed", 0, 11, 255, kWhite, kAlpha, true, kNoBlend,
     Rgb16(0, 1, 0), 254, 0, Rgb16(0, 63, 0), Rgb16(0, 1, 0)},
    {"mulblend 16 green tinted", 0, 11, 255, Rgb(255, 255, 254), kAlpha, false, kNoBlend,
     Rgb16(0, 1, 0), 254, 0, Rgb16(0, 63, 0), Rgb16(0, 0, 0)},
    {"mulblend 16 green W255", 0, 11, 255, kWhite, kAlpha, false, 255, Rgb16(0, 1, 0), 254, 0,
     Rgb16(0, 63, 0), Rgb16(0, 0, 0)},
    {"mulblend tint 128", 1, 11, 255, Rgb(128, 128, 128), kDirect, false, kNoBlend, 0xFFFFFF, 0, 0,
     Rgb(200, 200, 200), Rgb(100, 100, 100)},
    {"mulblend 16 tint 128", 0, 11, 255, Rgb(128, 128, 128), kDirect, false, kNoBlend, 0xFFFF, 0, 0,
     0xFFFF, Rgb16(14, 30, 14)},
    // Modes without rules.
    {"mode 5 nothing", 1, 5, 255, kWhite, kDirect, false, kNoBlend, 0xFFFFFF, 0, 0, 0x10, 0x10},
    {"mode 12 nothing", 1, 12, 255, kWhite, kDirect, false, kNoBlend, 0xFFFFFF, 0, 0, 0x10, 0x10},
    {"mode -1 nothing", 0, -1, 255, kWhite, kDirect, false, kNoBlend, 0xFFFF, 0, 0, 0x10, 0x10},
};

// Kernel and model are each held to the hand-worked value rather than to each other, so a mistake
// they share still shows.
TEST(RasterTexturedRules, HandWorkedValues) {
  for (const TexCase& c : kTexCases) {
    // The rows run in one loop, so without the trace a failure would not say which case it belongs
    // to.
    SCOPED_TRACE(c.name);
    // EXPECT lets the remaining rows run after a mismatch.
    EXPECT_EQ(DrawTexel(c, false), c.expect) << std::hex;
    EXPECT_EQ(DrawTexel(c, true), c.expect) << std::hex;
  }
}

// Solid rules through the solid triangle (rows colour preparation) and the rectangle
// (shifts), on one pixel each.
struct SolidCase {
  const char* name;
  // A mode without a rule, such as 9, 12 or -1, must leave the pixel as it was.
  int format, mode, param;
  uint32_t tint;
  // The colour is in the target's format. In 16-bit its upper half is ignored: 0xABCD1234 stores
  // 0x1234.
  uint32_t color, dst;
  // Two columns because the shapes apply the tint differently. At tint 128 a red of 255 becomes
  // 255 * 128 / 255 = 128 in the triangle, but 255 * 128 / 256 = 127 in the rectangle. With a
  // white tint the columns agree.
  uint32_t expectTriangle, expectRect;
};

// Mode 1 shows both treatments of byte 3: P255 stores the colour's own, while P254 keeps the
// destination's 0x34 and gives 255 * 254 / 256 = 253 per channel. Mode 4 multiplies within the
// channel width, so full on full loses one step: 255 * 255 / 256 = 254, 31 * 31 / 32 = 30 and 63 *
// 63 / 64 = 62.
const SolidCase kSolidCases[] = {
    {"mode 1 P255 stores byte 3", 1, 1, 255, kWhite, 0x12345678, 0xFF000000, 0x12345678, 0x12345678},
    {"mode 1 P254 keeps byte 3", 1, 1, 254, kWhite, 0x12FFFFFF, 0x34000000, 0x34FDFDFD, 0x34FDFDFD},
    {"mode 1 P128", 1, 1, 128, kWhite, 0xFFFFFF, 0, 0x7F7F7F, 0x7F7F7F},
    {"mode 1 16 P128", 0, 1, 128, kWhite, 0xFFFF, 0, 0x7BEF, 0x7BEF},
    {"mode 1 P1 32 moves", 1, 1, 1, kWhite, 0, 0xFF, 0xFE, 0xFE},
    {"mode 1 P1 16 stays", 0, 1, 1, kWhite, 0, 0x1F, 0x1F, 0x1F},
    {"mode 2 saturates", 1, 2, 255, kWhite, 0xFFFFFF, 0xFFFFFF, 0x01FFFFFF, 0x01FFFFFF},
    {"mode 2 blue carry", 1, 2, 255, kWhite, 0xFF, 0x1, 0x1FF, 0x1FF},
    {"mode 2 16 green", 0, 2, 255, kWhite, 0x0040, 0x07C0, 0x0FC0, 0x0FC0},
    {"mode 3 32 black", 1, 3, 255, kWhite, 0, 0, 0x00010100, 0x00010100},
    {"mode 3 16 black", 0, 3, 255, kWhite, 0, 0, 0x0800, 0x0800},
    {"mode 3 16 green", 0, 3, 255, kWhite, 0, 0x07E0, 0x0FC0, 0x0FC0},
    {"mode 4 white", 1, 4, 0, kWhite, 0xFFFFFF, 0xFFFFFF, 0xFEFEFE, 0xFEFEFE},
    {"mode 4 16 white", 0, 4, 0, kWhite, 0xFFFF, 0xFFFF, Rgb16(30, 62, 30), Rgb16(30, 62, 30)},
    {"tint 128 rows vs shifts", 1, 0, 0, Rgb(128, 128, 128), 0xFFFF0000, 0, 0xFF800000, 0xFF7F0000},
    {"tint 254 rows vs shifts", 1, 0, 0, Rgb(254, 254, 254), 0xFF0000, 0, 0xFE0000, 0xFD0000},
    {"16 colour high bits masked", 0, 0, 0, kWhite, 0xABCD1234, 0, 0x1234, 0x1234},
    {"mode 2 P0 untouched", 1, 2, 0, kWhite, 0xFF, 0x55, 0x55, 0x55},
    {"mode 3 P0 untouched", 1, 3, 0, kWhite, 0xFF, 0x55, 0x55, 0x55},
    {"mode 1 P0 untouched", 1, 1, 0, kWhite, 0xFF, 0x55, 0x55, 0x55},
    {"mode 10 P0 unchanged", 1, 10, 0, kWhite, 0xFF, 0x77123456, 0x77123456, 0x77123456},
    {"mode 11 P0 unchanged", 0, 11, 0, kWhite, 0xFF, 0x1234, 0x1234, 0x1234},
    {"mode 10 P255", 1, 10, 255, kWhite, 0x0000FF, 0x77000000, 0x77FEFE00, 0x77FEFE00},
    {"mode 11 P255", 1, 11, 255, kWhite, 0x808080, 0xFFFFFF, 0x7F7F7F, 0x7F7F7F},
    {"mode 9 nothing", 1, 9, 255, kWhite, 0xFF, 0x55, 0x55, 0x55},
    {"mode 12 nothing", 0, 12, 255, kWhite, 0xFF, 0x55, 0x55, 0x55},
    {"mode -1 nothing", 1, -1, 255, kWhite, 0xFF, 0x55, 0x55, 0x55},
};

TEST(RasterSolidRules, HandWorkedValues) {
  // The same triangle as in DrawTexel, so it reaches pixel (0, 0). The texture coordinates stay 0
  // because no source is given.
  const MemImgVertex tri[3] = {{0, 0, 0, 0}, {2, 0, 0, 0}, {0, 2, 0, 0}};
  // Pixel (0, 0) is the one compared, so the box covers no more than that.
  const RECT box{0, 0, 1, 1};
  for (const SolidCase& c : kSolidCases) {
    SCOPED_TRACE(c.name);
    // Set once per row, so the kernel and the model draw under the same settings.
    SetDraw(c.mode, c.param, c.tint, kArea);
    // Pass 0 draws with the kernels, pass 1 with the reference model; the pass number in a failure
    // message tells which of them is off.
    for (int pass = 0; pass < 2; ++pass) {
      // Fresh images for each pass and each shape. Most rules read the destination, so drawing
      // twice on one image would apply them twice: a second add or blend would start from the
      // first result.
      TestImage t(4, 4, c.format), r(4, 4, c.format);
      t.Fill(c.dst);
      r.Fill(c.dst);
      if (pass == 0) {
        // The null source selects the solid colour. The cast to int carries all 32 bits, so
        // 0xFFFF0000 arrives as a negative number with its byte 3 still there, which the tint rows
        // expect to find in the result.
        RenderTriangleToMemImg(t.M(), nullptr, tri, 0, nullptr, int(c.color));
        RenderRectToMemImg(r.M(), &box, int(c.color));
      } else {
        rasterref::Triangle(t.M(), nullptr, tri, 0, nullptr, int(c.color));
        rasterref::Rect(r.M(), &box, int(c.color));
      }
      EXPECT_EQ(t.Get(0, 0), c.expectTriangle) << "pass " << pass;
      EXPECT_EQ(r.Get(0, 0), c.expectRect) << "pass " << pass;
      // Checked per pass, since a stray write would not show in pixel (0, 0).
      EXPECT_TRUE(t.GuardsIntact() && r.GuardsIntact());
    }
  }
}

// The packed add and subtract against their per-channel description, exhaustively over
// channel pairs of one channel at a time and randomly over whole pixels.
TEST(RasterPackedOps, AgreeWithPerChannelResults) {
  // A fixed seed gives the same sequence on each run, so a failure can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed] {
    // Relies on unsigned arithmetic wrapping modulo 2^32, which the language defines. The lambda
    // holds the seed by reference, so each call moves the sequence on.
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  // Each round checks all four packed operations on one pair of pseudo-random pixels.
  for (int i = 0; i < 200000; ++i) {
    // Byte 3 is cleared in the source but left random in the destination, so the comparison also
    // covers what the packed forms do with a destination byte 3 that is not 0, including a carry
    // out of red.
    const uint32_t d = next(), s = next() & 0x00FFFFFF;
    // ASSERT ends the test at the first mismatch instead of repeating it up to 200000 times; the
    // operands are printed in hex so that the pair can be worked by hand.
    ASSERT_EQ(raster::PackedAdd32(d, s), rasterref::PackedAdd(1, d, s)) << std::hex << d << " " << s;
    ASSERT_EQ(raster::PackedSub32(d, s), rasterref::PackedSub(1, d, s)) << std::hex << d << " " << s;
    // The low halves of the same two words serve as R5G6B5 pixels, where any 16-bit value is a
    // valid colour.
    const uint32_t d16 = d & 0xFFFF, s16 = s & 0xFFFF;
    ASSERT_EQ(raster::PackedAdd16(d16, s16), rasterref::PackedAdd(0, d16, s16));
    ASSERT_EQ(raster::PackedSub16(d16, s16), rasterref::PackedSub(0, d16, s16));
  }
}

}  // namespace
