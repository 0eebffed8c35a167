// Format-converting rectangle copy. The options are settled first; a plain conversion of
// a common pair then takes its fast path, anything else the first matching case:
// palette remap, 8-bit destinations, same-layout copies, key handling on equal layouts,
// the dedicated loops of common pairs, and the general per-pixel conversion.
#include "engine/image/pixel_convert.h"

#include <algorithm>
#include <cstring>

#include "engine/image/color_format.h"
#include "engine/image/convert_fast_paths.h"
#include "engine/image/convert_pixels.h"
#include "engine/image/dxt.h"
#include "engine/system/memory.h"

namespace {

using namespace convert_pixels;

// Picks the pixel size at run time for loops that are not templates. Sizes outside 1 to 3 read
// four bytes, so callers rely on PixelSizeSupported having limited the size to 1 to 4.
inline uint32_t LoadN(const uint8_t* p, int bytes) {
  switch (bytes) {
    case 1:
      return Load<1>(p);
    case 2:
      return Load<2>(p);
    case 3:
      return Load<3>(p);
    default:
      return Load<4>(p);
  }
}

// One loop per (source size, destination size, pixel rule) combination.
template <int SrcBytes, int DestBytes, typename PixelFn>
void RunRows(const ConvertRect& r, PixelFn fn) {
  const uint8_t* s = r.src;
  uint8_t* d = r.dest;
  for (int y = 0; y < r.h; ++y, s += r.srcPitch, d += r.destPitch) {
    // Pixels go left to right with nothing skipped or mirrored and no position passed to the rule,
    // so Convert sends a job here only when mirroring, dithering and key skipping are off.
    for (int x = 0; x < r.w; ++x) Store<DestBytes>(d + x * DestBytes, fn(Load<SrcBytes>(s + x * SrcBytes)));
  }
}

// Palette sources: a 256-entry table of destination codes, then a byte lookup loop.
template <int DestBytes>
void RunPaletteTable(const ConvertRect& r, const uint32_t* table) {
  // The source byte is the index with no range check, so the table must have all 256 entries
  // filled, including those the palette does not really use.
  RunRows<1, DestBytes>(r, [table](uint32_t i) { return table[i]; });
}

// Runs the 24-bit colour rule once per palette entry, 256 times in all, so the pixel loop needs no
// colour arithmetic or key test: the key's entry already holds its transparent code.
template <typename EntryFn>
void BuildPaletteTable(const ColorFormat& src, uint32_t* table, EntryFn fn) {
  for (int i = 0; i < 256; ++i) table[i] = fn(EntryRgb(src.palette[i]));
}

// The dedicated loops; false when the pair has none.
bool RunDedicated(const ConvertRect& r, const ColorFormat& src, const ColorFormat& dest, int o1, uint32_t key) {
  uint32_t table[256];
  // A three-byte pixel has no top byte. A key such as 0xFF00FF00 has to become 0x00FF00 here or it
  // would never equal a loaded pixel.
  const uint32_t key24 = key & 0xFFFFFF;
  if (IsPalette8(src)) {
    if (o1 == 0 && Is565(dest)) {
      BuildPaletteTable(src, table, Rgb24To565);
      RunPaletteTable<2>(r, table);
    } else if (o1 == 0 && IsX555(dest)) {
      // Bit 15 lies outside the three five-bit channels of this layout and is kept set in each
      // written pixel.
      BuildPaletteTable(src, table, [](uint32_t v) { return Rgb24To555(v) | 0x8000; });
      RunPaletteTable<2>(r, table);
    } else if (o1 == 0 && IsXrgb8(dest)) {
      BuildPaletteTable(src, table, [](uint32_t v) { return v | 0xFF000000u; });
      RunPaletteTable<4>(r, table);
    } else if (o1 == 1 && IsA555(dest)) {
      // Here bit 15 is the alpha bit: the entry equal to the key gets it clear, the others get it
      // set. The colour bits of the key entry are kept.
      BuildPaletteTable(src, table, [key](uint32_t v) { return Rgb24To555(v) | (v == key ? 0u : 0x8000u); });
      RunPaletteTable<2>(r, table);
    } else if (o1 == 1 && IsArgb8(dest)) {
      BuildPaletteTable(src, table, [key](uint32_t v) { return v | (v == key ? 0u : 0xFF000000u); });
      RunPaletteTable<4>(r, table);
    } else {
      return false;
    }
    return true;
  }
  if (IsRgb24(src)) {
    if (o1 == 0 && Is565(dest)) {
      RunRows<3, 2>(r, Rgb24To565);
    } else if (o1 == 0 && IsX555(dest)) {
      RunRows<3, 2>(r, [](uint32_t v) { return Rgb24To555(v) | 0x8000; });
    } else if (o1 == 0 && IsRgb32(dest)) {
      RunRows<3, 4>(r, [](uint32_t v) { return v | 0xFF000000u; });
    } else if (o1 == 1 && IsA555(dest)) {
      RunRows<3, 2>(r, [key24](uint32_t v) { return Rgb24To555(v) | (v == key24 ? 0u : 0x8000u); });
    } else if (o1 == 1 && IsArgb8(dest)) {
      RunRows<3, 4>(r, [key24](uint32_t v) { return v | (v == key24 ? 0u : 0xFF000000u); });
    } else {
      return false;
    }
    return true;
  }
  if (IsXrgb8(src) && o1 == 0 && Is565(dest)) {
    RunRows<4, 2>(r, Rgb24To565);
    return true;
  }
  if (Is565(src)) {
    // The key is reduced to 555 because 565 pixels are compared in that reduced form. Source
    // colours that reduce to the same 555 code therefore all count as the key.
    const uint32_t key555 = Rgb24To555(key24);
    if (o1 == 0 && IsRgb24(dest)) {
      RunRows<2, 3>(r, R565To888);
    } else if (o1 == 0 && IsXrgb8(dest)) {
      RunRows<2, 4>(r, R565To888);
    } else if (o1 == 0 && IsX555(dest)) {
      RunRows<2, 2>(r, R565To555);
    } else if (o1 == 1 && IsA555(dest)) {
      RunRows<2, 2>(r, [key555](uint32_t v) {
        uint32_t c = R565To555(v);
        return c | (c == key555 ? 0u : 0x8000u);
      });
    } else if (o1 == 1 && IsArgb8(dest)) {
      // The comparison uses the reduced pixel, but the written colour comes from the full 565
      // value, so the match costs no colour precision.
      RunRows<2, 4>(r, [key555](uint32_t v) { return R565To888(v) | (R565Reduced(v) == key555 ? 0u : 0xFF000000u); });
    } else {
      return false;
    }
    return true;
  }
  if (IsX555(src) && o1 == 0 && Is565(dest)) {
    RunRows<2, 2>(r, R555To565);
    return true;
  }
  return false;
}

// ---- the general path ----

constexpr uint8_t kDitherMatrix[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

// How one channel travels from the source width to the destination width. SetupChannel fills it
// once per conversion; AdjustChannel then reads it for each pixel and changes just the carry,
// which runs on across pixels and row ends of the whole rectangle.
struct Channel {
  uint32_t srcMask = 0;
  int srcShift = 0;
  int srcWidth = 0;  // width of the value handed to the adjustment
  int destWidth = 0;
  int destShift = 0;
  int drop = 0;        // bits lost (> 0) or gained (< 0)
  uint64_t carry = 0;  // running error of the error-carry dither
};

// Where the destination alpha comes from, chosen once per conversion. AlphaImage, SourceAlpha and
// SourceRed give a value at its source width that AdjustChannel must still scale; KeyToAlpha, Full
// and Zero are already at destination width and skip that step.
enum class AlphaSource { KeyToAlpha, AlphaImage, Full, Zero, SourceAlpha, SourceRed };

// The sign of drop selects the work in AdjustChannel: 8 bits to 5 gives 3 (bits lost, dithering
// possible), 5 bits to 8 gives -3 (bits to fill in). The carry is not reset here; it starts at
// zero because the setup is freshly initialised.
void SetupChannel(Channel* c, uint32_t srcMask, int srcShift, int srcWidth, int destWidth, int destShift) {
  c->srcMask = srcMask;
  c->srcShift = srcShift;
  c->srcWidth = srcWidth;
  c->destWidth = destWidth;
  c->destShift = destShift;
  c->drop = srcWidth - destWidth;
}

// Brings a channel to its destination width (with dithering when bits are lost) and
// keeps it within the destination's channel range.
inline uint32_t AdjustChannel(uint32_t value, Channel* c, int dither, int x, int y) {
  uint64_t v = value;  // channels may be up to 32 bits wide
  if (c->drop > 0) {
    const uint64_t range = uint64_t{1} << c->drop;
    const uint64_t dropped = v & (range - 1);
    v >>= c->drop;
    if (dither == 1) {
      // Ordered dither: the 4 x 4 matrix value is scaled to the dropped range. Going from 8 to 5
      // bits the range is 8; at x 3, y 0 the matrix holds 10, so the threshold is 80 >> 4 = 5. A
      // value of 166 is 20 with 6 dropped, and 6 > 5 rounds it up to 21.
      const uint64_t threshold = (range * kDitherMatrix[(y & 3) * 4 + (x & 3)]) >> 4;
      if (dropped > threshold) ++v;
    } else if (dither == 2) {
      // The lost part is saved until it amounts to one destination step. With a range of 8 and 5
      // dropped twice, the carry goes 5, then 10: the second pixel is raised by one and 2 remains.
      // Carry and dropped part are each below the range, so one subtraction is enough.
      c->carry += dropped;
      if (c->carry >= range) {
        ++v;
        c->carry -= range;
      }
    }
  } else if (c->drop < 0) {
    const int k = -c->drop;
    // A channel the source does not have reads as zero. Without this return srcMax would be 0 and
    // the division below would fail.
    if (c->srcWidth == 0) return 0;
    const uint64_t srcMax = (uint64_t{1} << c->srcWidth) - 1;
    // Widening fills the new low bits in proportion to the value, so both ends of the range are
    // kept. From 5 to 8 bits, 31 becomes 248 + 31 * 7 / 31 = 255, 16 becomes 128 + 3 = 131, and 0
    // stays 0.
    v = (v << k) + v * ((uint64_t{1} << k) - 1) / srcMax;
  }
  // Dithering can round a full channel past its top: 255 taken to 5 bits is 31 and may become 32,
  // which would spill into the neighbouring channel once shifted. A destination width of 0 gives a
  // maximum of 0, so a missing channel contributes nothing.
  const uint64_t max = (uint64_t{1} << c->destWidth) - 1;
  return static_cast<uint32_t>(v > max ? max : v);
}

// Everything RunGeneral needs, worked out by PrepareGeneral before the first pixel. The formats
// are borrowed and must outlive the run. It is passed as non-const because the channels hold the
// running dither carry.
struct GeneralSetup {
  const ColorFormat* src;
  const ColorFormat* dest;
  const ColorFormat* alphaFormat;
  int srcBytes, destBytes, alphaBytes;
  Channel red, green, blue, alpha;
  AlphaSource alphaSource;
  uint32_t destFullAlpha;
  int keyToAlpha;
  uint32_t keyR, keyG, keyB;  // key split with the source format (o1)
  int keepOnKey;
  uint32_t keepKey;  // compared value for o6
  uint32_t srcUnionMask;
  int dither, alphaOnly, mirror;
};

// For a one-byte source the code is the palette entry's colour, not the index, so the masks and
// shifts applied afterwards work on that colour.
inline uint32_t ReadSourceCode(const ColorFormat& f, int bytes, const uint8_t* p) {
  if (bytes == 1) return EntryRgb(f.palette[*p]);
  return LoadN(p, bytes);
}

// Handles each pixel on its own: key skip first, then split into channels, choice of alpha,
// scaling, and merging into a destination code. The transparent-colour test has to come before
// scaling, because keyR, keyG and keyB are held at the source widths.
void RunGeneral(const ConvertRect& r, GeneralSetup& g) {
  const ColorFormat& s = *g.src;
  const ColorFormat& d = *g.dest;
  for (int y = 0; y < r.h; ++y) {
    const uint8_t* sp = r.src + int64_t{y} * r.srcPitch;
    // A null row is harmless to carry along: it is read just in the AlphaImage case, which
    // PrepareGeneral selects only when Convert has set r.alpha.
    const uint8_t* ap = r.alpha ? r.alpha + int64_t{y} * r.alphaPitch : nullptr;
    uint8_t* dp = r.dest + int64_t{y} * r.destPitch;
    for (int x = 0; x < r.w; ++x) {
      const uint32_t code = ReadSourceCode(s, g.srcBytes, sp + x * g.srcBytes);
      if (g.keepOnKey) {
        // Bits that belong to no channel are masked off the pixel, since their content would
        // otherwise decide whether it matches. A palette pixel is compared by its looked-up
        // colour.
        const uint32_t cmp = g.srcBytes == 1 ? code : (code & g.srcUnionMask);
        // Skipping leaves the destination pixel as it was. It also passes over the channel
        // adjustment, so a skipped pixel adds nothing to the dither carry.
        if (cmp == g.keepKey) continue;
      }
      uint32_t rv = (code & s.redMask) >> s.redShift;
      uint32_t gv = (code & s.greenMask) >> s.greenShift;
      uint32_t bv = (code & s.blueMask) >> s.blueShift;
      uint32_t av = 0;
      bool adjustAlpha = false;
      switch (g.alphaSource) {
        case AlphaSource::KeyToAlpha:
          av = (rv == g.keyR && gv == g.keyG && bv == g.keyB) ? 0 : g.destFullAlpha;
          break;
        case AlphaSource::AlphaImage: {
          const ColorFormat& af = *g.alphaFormat;
          const uint32_t acode = ReadSourceCode(af, g.alphaBytes, ap + x * g.alphaBytes);
          // The alpha image's red channel supplies the alpha; its other channels are ignored. This
          // suits a grey image, where the channels are equal.
          av = (acode & af.redMask) >> af.redShift;
          adjustAlpha = true;
          break;
        }
        case AlphaSource::Full:
          av = g.destFullAlpha;
          break;
        case AlphaSource::Zero:
          av = 0;
          break;
        case AlphaSource::SourceAlpha:
          av = (code & s.alphaMask) >> s.alphaShift;
          adjustAlpha = true;
          break;
        case AlphaSource::SourceRed:
          av = rv;
          adjustAlpha = true;
          break;
      }
      rv = AdjustChannel(rv, &g.red, g.dither, x, y);
      gv = AdjustChannel(gv, &g.green, g.dither, x, y);
      bv = AdjustChannel(bv, &g.blue, g.dither, x, y);
      if (adjustAlpha) av = AdjustChannel(av, &g.alpha, g.dither, x, y);
      // The colour is written as zero, not preserved from the destination. It is cleared after
      // adjustment, so dithering cannot bring it back.
      if (g.alphaOnly) rv = gv = bv = 0;
      uint32_t out = (rv << d.redShift) | (gv << d.greenShift) | (bv << d.blueShift);
      if (d.alphaWidth != 0) out |= av << d.alphaShift;
      // Mirroring changes just the place written: with a width of 4, source column 0 lands in
      // column 3. Reading order, dither pattern and carry still follow the source column.
      const int dx = g.mirror ? r.w - 1 - x : x;
      uint8_t* o = dp + dx * g.destBytes;
      switch (g.destBytes) {
        case 1:
          Store<1>(o, out);
          break;
        case 2:
          Store<2>(o, out | d.spareMask);
          break;
        case 3:
          Store<3>(o, out);
          break;
        default:
          Store<4>(o, out | d.spareMask);
          break;
      }
    }
  }
}

// `o` holds the settled options.
void PrepareGeneral(GeneralSetup& g, const ColorFormat& s, const ColorFormat& d, const ColorFormat& af,
                    bool alphaFromImage, const ConvertOptions& o) {
  const int o0 = o.mirror, o1 = o.keyToAlpha, o3 = o.dither, o4 = o.alphaOnly, o5 = o.redAsAlpha,
            o6 = o.keepOnKey;
  const uint32_t o2 = o.key;
  g.src = &s;
  g.dest = &d;
  g.alphaFormat = &af;
  g.srcBytes = s.bytesPerPixel;
  g.destBytes = d.bytesPerPixel;
  g.alphaBytes = af.bytesPerPixel;
  // Shifting a 32-bit value by 32 is undefined, hence the separate case. A width of 8 gives 255,
  // and a width of 0 gives 0.
  g.destFullAlpha = d.alphaWidth >= 32 ? 0xFFFFFFFFu : (1u << d.alphaWidth) - 1;
  g.dither = o3;
  g.alphaOnly = o4;
  g.mirror = o0;
  SetupChannel(&g.red, s.redMask, s.redShift, s.redWidth, d.redWidth, d.redShift);
  SetupChannel(&g.green, s.greenMask, s.greenShift, s.greenWidth, d.greenWidth, d.greenShift);
  SetupChannel(&g.blue, s.blueMask, s.blueShift, s.blueWidth, d.blueWidth, d.blueShift);

  // Must be the width of the value that really becomes alpha, or AdjustChannel would scale it
  // wrongly. It follows the source chosen below: the red width for SourceRed, the alpha image's
  // red width for AlphaImage.
  int alphaSrcWidth = s.alphaWidth;
  // The order of these tests is the priority: red as alpha, transparent colour, alpha image, then
  // the source's own alpha. Convert has already cleared keyToAlpha when one of the other sources
  // applies.
  if (o5 == 1) {
    g.alphaSource = AlphaSource::SourceRed;
    alphaSrcWidth = s.redWidth;
  } else if (o1) {
    g.alphaSource = AlphaSource::KeyToAlpha;
  } else if (alphaFromImage) {
    g.alphaSource = AlphaSource::AlphaImage;
    alphaSrcWidth = af.redWidth;
  } else if (s.alphaWidth == 0) {
    g.alphaSource = AlphaSource::Full;
  } else if (d.alphaMask == 0) {
    g.alphaSource = AlphaSource::Zero;
  } else {
    g.alphaSource = AlphaSource::SourceAlpha;
  }
  SetupChannel(&g.alpha, s.alphaMask, s.alphaShift, alphaSrcWidth, d.alphaWidth, d.alphaShift);

  g.keyToAlpha = o1;
  if (o1) {
    // The 24-bit key is packed into the source format and split again below, so it loses the same
    // precision as the pixels did and can be compared with them exactly.
    uint32_t k = PackColorCode(&s, (o2 >> 16) & 0xFF, (o2 >> 8) & 0xFF, o2 & 0xFF, 255);
    // The packed key is an index for a palette source, while ReadSourceCode delivers colours.
    // Looking the entry up puts both in the same form, and entries with the same colour all match.
    if (s.bytesPerPixel == 1) k = EntryRgb(s.palette[k & 0xFF]);
    g.keyR = (k & s.redMask) >> s.redShift;
    g.keyG = (k & s.greenMask) >> s.greenShift;
    g.keyB = (k & s.blueMask) >> s.blueShift;
  }
  g.srcUnionMask = s.redMask | s.greenMask | s.blueMask | s.alphaMask;
  g.keepOnKey = o6 == 1;
  g.keepKey = o2;
  if (g.keepOnKey && !o1) {
    // At 24 bits this keeps 0xFFFFFF. A 32-bit key needs no cut, and the shift by 32 would be
    // undefined.
    if (s.bitDepth < 32) g.keepKey &= (1u << s.bitDepth) - 1;
    // RunGeneral applies the same mask to the pixel, so both sides must lose their channel-free
    // bits or a key with such a bit set would never match.
    if (s.bitDepth >= 16) g.keepKey &= g.srcUnionMask;
  }
}

// The loops step by whole bytes and LoadN treats unknown sizes as four, so block-compressed
// storage and depths that differ from the byte size are turned away before any pixel is touched.
bool PixelSizeSupported(const ColorFormat& f) {
  return f.storageKind == StoragePlain && f.bytesPerPixel >= 1 && f.bytesPerPixel <= 4 &&
         f.bitDepth == f.bytesPerPixel * 8;
}

// ---- the earlier cases ----

void RunPaletteRemap(const ConvertRect& r, const ColorFormat& src, const ColorFormat& dest) {
  uint32_t map[256];
  for (int i = 0; i < 256; ++i) {
    const PaletteEntry& e = src.palette[i];
    // With a palette destination the packed code is the index to store. Resolving it for 256
    // entries up front saves a PackColorCode call per pixel.
    map[i] = PackColorCode(&dest, e.red, e.green, e.blue, 0);
  }
  RunPaletteTable<1>(r, map);
}

// Calls PackColorCode for each pixel, with no table as in the palette remap, so its cost grows
// with the area. Convert comes here only for unmirrored jobs whose source is not 8-bit.
void RunToPalette(const ConvertRect& r, const ColorFormat& src, const ColorFormat& dest) {
  const int bytes = src.bytesPerPixel;
  for (int y = 0; y < r.h; ++y) {
    const uint8_t* s = r.src + int64_t{y} * r.srcPitch;
    uint8_t* d = r.dest + int64_t{y} * r.destPitch;
    for (int x = 0; x < r.w; ++x) {
      const uint32_t c = LoadN(s + x * bytes, bytes);
      d[x] = static_cast<uint8_t>(PackColorCode(&dest, static_cast<int>((c & src.redMask) >> src.redShift),
                                                static_cast<int>((c & src.greenMask) >> src.greenShift),
                                                static_cast<int>((c & src.blueMask) >> src.blueShift),
                                                static_cast<int>((c & src.alphaMask) >> src.alphaShift)));
    }
  }
}

// Copies the bytes without consulting a palette and returns the largest one. Convert hands that on
// as its own result, so a successful conversion can return 0 to 255 and only a negative value
// means failure.
int RunByteCopy(const ConvertRect& r) {
  int largest = 0;
  for (int y = 0; y < r.h; ++y) {
    const uint8_t* s = r.src + int64_t{y} * r.srcPitch;
    uint8_t* d = r.dest + int64_t{y} * r.destPitch;
    for (int x = 0; x < r.w; ++x) {
      d[x] = s[x];
      if (s[x] > largest) largest = s[x];
    }
  }
  return largest;
}

// Moves whole pixel codes without splitting them. The plain case copies a row at a time because
// the pitches may differ from the row length; memcpy needs separate memory, which SourceRowsCopy
// has arranged. The key is compared with the whole code, alpha bits included.
template <int Bytes>
void RunSameLayout(const ConvertRect& r, int mirror, int keepOnKey, uint32_t key) {
  for (int y = 0; y < r.h; ++y) {
    const uint8_t* s = r.src + int64_t{y} * r.srcPitch;
    uint8_t* d = r.dest + int64_t{y} * r.destPitch;
    if (!mirror && !keepOnKey) {
      std::memcpy(d, s, static_cast<size_t>(r.w) * Bytes);
      continue;
    }
    for (int x = 0; x < r.w; ++x) {
      const uint32_t v = Load<Bytes>(s + x * Bytes);
      if (keepOnKey && v == key) continue;
      Store<Bytes>(d + (mirror ? r.w - 1 - x : x) * Bytes, v);
    }
  }
}

// The key is a raw pixel code here, not a 24-bit colour. It is cut to the pixel size because a
// loaded pixel has nothing above it: for two bytes, 0x1F81F becomes 0xF81F.
void RunSameLayoutN(const ConvertRect& r, int bytes, int mirror, int keepOnKey, uint32_t key) {
  switch (bytes) {
    case 1:
      RunSameLayout<1>(r, mirror, keepOnKey, key & 0xFF);
      break;
    case 2:
      RunSameLayout<2>(r, mirror, keepOnKey, key & 0xFFFF);
      break;
    case 3:
      RunSameLayout<3>(r, mirror, keepOnKey, key & 0xFFFFFF);
      break;
    default:
      RunSameLayout<4>(r, mirror, keepOnKey, key);
      break;
  }
}

// Compares the low 24 bits, so the unused top byte of an XRGB8 pixel cannot hide a match. Key
// pixels leave the destination alone; the others are written fully opaque.
void RunKeySkipToArgb8(const ConvertRect& r, uint32_t key) {
  const uint32_t key24 = key & 0xFFFFFF;
  for (int y = 0; y < r.h; ++y) {
    const uint8_t* s = r.src + int64_t{y} * r.srcPitch;
    uint8_t* d = r.dest + int64_t{y} * r.destPitch;
    for (int x = 0; x < r.w; ++x) {
      const uint32_t v = Load<4>(s + x * 4);
      if ((v & 0xFFFFFF) != key24) Store<4>(d + x * 4, v | 0xFF000000u);
    }
  }
}

// Sets or clears alpha on pixels whose colour bits already fit the destination, so no channel is
// scaled. It replaces whatever the alpha bits held, which is why Convert allows it only when no
// alpha is being transferred.
template <int Bytes>
void RunKeyToAlphaSameRgb(const ConvertRect& r, const ColorFormat& dest, uint32_t key, int mirror) {
  // Packed with full alpha so that the alpha bits of the key code are set, matching the pixel
  // after its outside bits have been set.
  const uint32_t keyCode = PackColorCode(&dest, (key >> 16) & 0xFF, (key >> 8) & 0xFF, key & 0xFF, 255);
  // The bits outside the colour channels (a 16-bit pixel's spare bit as much as a 32-bit
  // pixel's spare byte) say nothing about the colour: they are set before comparing.
  const uint32_t pixelBits = Bytes == 2 ? 0xFFFFu : Bytes == 4 ? 0xFFFFFFFFu : 0u;
  const uint32_t outside = ~(dest.redMask | dest.greenMask | dest.blueMask) & pixelBits;
  const uint32_t alphaMask = dest.alphaMask;
  for (int y = 0; y < r.h; ++y) {
    const uint8_t* s = r.src + int64_t{y} * r.srcPitch;
    uint8_t* d = r.dest + int64_t{y} * r.destPitch;
    for (int x = 0; x < r.w; ++x) {
      uint32_t v = Load<Bytes>(s + x * Bytes) | outside;
      // With 1-5-5-5 pixels and a pure red key, the key code is 0xFC00. A source pixel 0x7C00
      // becomes 0xFC00, matches and is stored as 0x7C00; 0x7C01 does not match and is stored as
      // 0xFC01.
      v = v == keyCode ? (v & ~alphaMask) : (v | alphaMask);
      Store<Bytes>(d + (mirror ? r.w - 1 - x : x) * Bytes, v);
    }
  }
}

// The span of memory from a rectangle's first row to the end of its last.
struct Span {
  uintptr_t begin, end;
};
// Handles bottom-up images, whose last row has the lowest address. Four rows of 12 bytes span from
// start - 48 to start + 12 at a pitch of -16, and from start to start + 60 at a pitch of 16. The
// row count must be at least 1.
Span RowsSpan(const uint8_t* first, int64_t pitch, int rows, int64_t rowBytes) {
  const int64_t last = int64_t{rows - 1} * pitch;
  const uintptr_t start = reinterpret_cast<uintptr_t>(first);
  return Span{start + static_cast<uintptr_t>(std::min<int64_t>(last, 0)),
              start + static_cast<uintptr_t>(std::max<int64_t>(last, 0) + rowBytes)};
}

// The source rectangle read from a copy of its own when it shares memory with the
// destination rectangle (a graphic copied within itself): every loop reads pixels in
// an order of its own, so without the copy each would read pixels it had already
// written, and each differently.
class SourceRowsCopy {
 public:
  SourceRowsCopy() = default;
  // The object owns block_ and frees it in its destructor; a copied object would free the same
  // block again.
  SourceRowsCopy(const SourceRowsCopy&) = delete;
  SourceRowsCopy& operator=(const SourceRowsCopy&) = delete;
  ~SourceRowsCopy() { FreeMem(block_); }
  // False when a copy was needed and could not be made.
  bool Take(ConvertRect* r, int srcBytes, int destBytes) {
    const int64_t rowBytes = int64_t{r->w} * srcBytes;
    const Span read = RowsSpan(r->src, r->srcPitch, r->h, rowBytes);
    const Span written = RowsSpan(r->dest, r->destPitch, r->h, int64_t{r->w} * destBytes);
    // The ends are exclusive, so spans that merely touch are separate. The test is coarse: two
    // rectangles side by side in one image share no pixel, yet their spans overlap and a copy is
    // made, which costs time but not correctness.
    if (read.end <= written.begin || written.end <= read.begin) return true;
    // The copy is packed without gaps, so its row length becomes srcPitch, which is an int.
    if (rowBytes > INT32_MAX) return false;
    block_ = static_cast<uint8_t*>(AllocMem(static_cast<size_t>(rowBytes) * static_cast<size_t>(r->h), "", 0));
    if (block_ == nullptr) return false;
    for (int y = 0; y < r->h; ++y) {
      std::memcpy(block_ + y * rowBytes, r->src + int64_t{y} * r->srcPitch, static_cast<size_t>(rowBytes));
    }
    // Redirected only after the rows are copied, since the loop above still needs the old address
    // and pitch. The rectangle now borrows block_, so this object must outlive each loop that
    // reads it.
    r->src = block_;
    r->srcPitch = static_cast<int>(rowBytes);
    return true;
  }

 private:
  uint8_t* block_ = nullptr;
};

}  // namespace

namespace {

// One conversion's images and rectangle, as the public calls receive them.
struct ConvertJob {
  void* dest;
  int destPitch;
  const ColorFormat* destFormat;
  const void* src;
  int srcPitch;
  const ColorFormat* srcFormat;
  // Optional. The alpha image is read at the same srcRect position as the source, so the two must
  // line up from their origins.
  const void* alpha;
  int alphaPitch;
  const ColorFormat* alphaFormat;
  // Neither the position nor srcRect is clipped to an image here; the job carries no image sizes
  // to check against.
  int destX, destY;
  const RECT* srcRect;
};

// The converter's cases in order, with the fast-path table in front of them unless the
// options leave it out.
int Convert(const ConvertJob& job, ConvertOptions o) {
  const ColorFormat& d = *job.destFormat;
  const ColorFormat& s = *job.srcFormat;
  static const ColorFormat kNoFormat{};
  const ColorFormat& af = job.alphaFormat ? *job.alphaFormat : kNoFormat;

  const bool destHasAlpha = d.alphaWidth != 0;
  const bool hasAlphaImage = job.alpha != nullptr;
  // Alpha counts as transferred when the destination can hold it and either image supplies it. The
  // alpha image is used only for a source without alpha of its own.
  const bool alphaTransferred = destHasAlpha && (hasAlphaImage || s.alphaWidth != 0);
  const bool alphaFromImage = destHasAlpha && hasAlphaImage && s.alphaWidth == 0;
  // Settled before any case is tested, because the cases below trust these values. A transparent
  // colour has no meaning if alpha comes from elsewhere or the destination has none.
  if (alphaTransferred || !destHasAlpha || o.redAsAlpha == 1) o.keyToAlpha = 0;
  if (o.mirror == 1) o.keepOnKey = 0;
  const int o0 = o.mirror, o1 = o.keyToAlpha, o3 = o.dither, o4 = o.alphaOnly, o5 = o.redAsAlpha,
            o6 = o.keepOnKey, o7 = o.paletteRemap;
  const uint32_t o2 = o.key;

  const RECT& rect = *job.srcRect;
  const int w = rect.right - rect.left;
  const int h = rect.bottom - rect.top;
  // Rejected before the address arithmetic: RowsSpan and the row loops depend on at least one row
  // and one column.
  if (w <= 0 || h <= 0) return -1;
  if (!PixelSizeSupported(s) || !PixelSizeSupported(d)) return -1;
  if (alphaFromImage && !PixelSizeSupported(af)) return -1;

  ConvertRect r;
  // Computed in 64 bits so that a large row offset cannot overflow an int. With top 2, left 3, a
  // pitch of 64 and four-byte pixels the offset is 128 + 12 = 140.
  r.src = static_cast<const uint8_t*>(job.src) + int64_t{rect.top} * job.srcPitch +
          int64_t{rect.left} * s.bytesPerPixel;
  r.srcPitch = job.srcPitch;
  r.dest = static_cast<uint8_t*>(job.dest) + int64_t{job.destY} * job.destPitch + int64_t{job.destX} * d.bytesPerPixel;
  r.destPitch = job.destPitch;
  r.alpha = alphaFromImage ? static_cast<const uint8_t*>(job.alpha) + int64_t{rect.top} * job.alphaPitch +
                                 int64_t{rect.left} * af.bytesPerPixel
                           : nullptr;
  r.alphaPitch = job.alphaPitch;
  r.w = w;
  r.h = h;
  // Declared at this level so the copied rows live until Convert returns, by whichever path. It is
  // taken before the fast paths because they too read while they write.
  SourceRowsCopy copy;
  if (!copy.Take(&r, s.bytesPerPixel, d.bytesPerPixel)) return -1;

  // Fast paths: plain conversions of the common pairs.
  FastConvert fast;
  // The lower of the caller's limit and the level WidestSimdLevel reports, so options can reduce
  // acceleration but not request more than is available.
  const SimdLevel level = std::min(o.widest, WidestSimdLevel());
  const bool stringCopy = o.stringCopy != 0 && HasFastStringCopy();
  if (level != SimdLevel::None && o0 == 0 && o3 == 0 && o4 == 0 && o5 == 0 && o6 != 1 && !hasAlphaImage &&
      FindFastConvert(FastConvertKey{&s, &d, o1, o2, level, stringCopy}, &fast)) {
    // The run gets just the rectangle and the looked-up entry, with no mirror, dither or alpha
    // options, which is why the condition above demands that those be off. The transparent colour
    // is part of the lookup key.
    fast.run(r, fast);
    return 0;
  }
  // Palette remap.
  if (o7 != 0 && s.bytesPerPixel == 1 && d.bytesPerPixel == 1 && o0 == 0 &&
      std::memcmp(s.palette, d.palette, sizeof(s.palette)) != 0) {
    // Has to come before the 8-bit case, whose byte copy would keep the indexes although they
    // stand for other colours in the destination palette.
    RunPaletteRemap(r, s, d);
    return 0;
  }
  // 8-bit destinations.
  if (d.bitDepth == 8) {
    if (s.bitDepth != 8 && o5 == 0 && o0 == 0) {
      RunToPalette(r, s, d);
      return 0;
    }
    if (s.bitDepth == 8 && o4 == 0 && o5 == 0 && o6 == 0 && o0 == 0) return RunByteCopy(r);
  }
  // Same layout: unchanged copy.
  if (o1 == 0 && !alphaFromImage && o4 == 0 && o5 == 0 && s.bitDepth == d.bitDepth && s.redMask == d.redMask &&
      s.greenMask == d.greenMask && s.blueMask == d.blueMask && s.alphaMask == d.alphaMask) {
    // Handles mirroring and key skipping itself, so neither keeps a job out of this case.
    RunSameLayoutN(r, d.bytesPerPixel, o0, o6 == 1, o2);
    return 0;
  }
  // Key skip from XRGB8 into ARGB8.
  if (o6 == 1 && o4 == 0 && o5 == 0 && o1 == 0 && o0 == 0 && !alphaTransferred && !alphaFromImage && IsXrgb8(s) &&
      IsArgb8(d)) {
    RunKeySkipToArgb8(r, o2);
    return 0;
  }
  // Transparent colour on the same RGB layout.
  if (o6 != 1 && destHasAlpha && o1 == 1 && o4 == 0 && o5 == 0 && s.bitDepth == d.bitDepth && s.redMask == d.redMask &&
      s.greenMask == d.greenMask && s.blueMask == d.blueMask) {
    // keyToAlpha is still 1 only if the source has no alpha and no alpha image was given, so
    // overwriting the alpha bits loses nothing.
    switch (d.bytesPerPixel) {
      case 1:
        RunKeyToAlphaSameRgb<1>(r, d, o2, o0);
        break;
      case 2:
        RunKeyToAlphaSameRgb<2>(r, d, o2, o0);
        break;
      case 3:
        RunKeyToAlphaSameRgb<3>(r, d, o2, o0);
        break;
      default:
        RunKeyToAlphaSameRgb<4>(r, d, o2, o0);
        break;
    }
    return 0;
  }
  // Dedicated loops of the common pairs.
  if (o6 != 1 && o3 == 0 && o4 == 0 && o5 == 0 && o0 == 0 && !hasAlphaImage && RunDedicated(r, s, d, o1, o2)) {
    // RunDedicated writes nothing when it returns false, so the general path below starts from an
    // untouched destination.
    return 0;
  }
  // The braces zero the whole setup, which gives each conversion a dither carry of its own
  // starting at 0.
  GeneralSetup g{};
  PrepareGeneral(g, s, d, af, alphaFromImage, o);
  RunGeneral(r, g);
  return 0;
}

}  // namespace

// Puts the numbered options into a ConvertOptions and leaves its remaining fields at their
// defaults. The result is negative on failure, otherwise 0 or, for a plain 8-bit copy, the largest
// byte. The caller must keep both rectangles inside their images.
int ConvertPixelRect(void* dest, int destPitch, const ColorFormat* destFormat, const void* src, int srcPitch,
                     const ColorFormat* srcFormat, const void* alpha, int alphaPitch, const ColorFormat* alphaFormat,
                     int destX, int destY, const RECT* srcRect, int o0, int o1, uint32_t o2, int o3, int o4, int o5,
                     int o6, int o7) {
  ConvertOptions o;
  o.mirror = o0;
  o.keyToAlpha = o1;
  o.key = o2;
  o.dither = o3;
  o.alphaOnly = o4;
  o.redAsAlpha = o5;
  o.keepOnKey = o6;
  o.paletteRemap = o7;
  return ConvertPixelRectWith(dest, destPitch, destFormat, src, srcPitch, srcFormat, alpha, alphaPitch, alphaFormat,
                              destX, destY, srcRect, o);
}

// The options are passed on by value, so the settling done in Convert does not show in the
// caller's structure.
int ConvertPixelRectWith(void* dest, int destPitch, const ColorFormat* destFormat, const void* src, int srcPitch,
                         const ColorFormat* srcFormat, const void* alpha, int alphaPitch,
                         const ColorFormat* alphaFormat, int destX, int destY, const RECT* srcRect,
                         const ConvertOptions& options) {
  const ConvertJob job{dest, destPitch, destFormat, src, srcPitch, srcFormat, alpha, alphaPitch, alphaFormat,
                       destX, destY, srcRect};
  return Convert(job, options);
}

// Runs the same cases with the fast-path lookup switched off through the level limit, whatever
// limit the caller's options carry.
int ConvertPixelRectUnaccelerated(void* dest, int destPitch, const ColorFormat* destFormat, const void* src,
                                  int srcPitch, const ColorFormat* srcFormat, const void* alpha, int alphaPitch,
                                  const ColorFormat* alphaFormat, int destX, int destY, const RECT* srcRect,
                                  const ConvertOptions& options) {
  const ConvertJob job{dest, destPitch, destFormat, src, srcPitch, srcFormat, alpha, alphaPitch, alphaFormat,
                       destX, destY, srcRect};
  ConvertOptions general = options;
  general.widest = SimdLevel::None;
  return Convert(job, general);
}

// Copies between two images with clipping to both, converting formats on the way. A rectangle that
// misses either image is not an error and returns 0; failed decompression or absent pixels return
// -1.
int CopyPixelImageRect(int srcX, int srcY, int width, int height, int destX, int destY, PixelImage* src,
                       PixelImage* dest) {
  // Convert refuses anything but plain storage, so both images are brought to that form first, the
  // destination included.
  if (DecompressDxtPixelImage(src) != 0) return -1;
  if (DecompressDxtPixelImage(dest) != 0) return -1;
  // Clipped in 64 bits: coordinates near the int limits would wrap, and a rectangle off
  // both images could come back onto them.
  int64_t sx = srcX, sy = srcY, w = width, h = height, dx = destX, dy = destY;
  // Cutting columns off the left moves the other side along: source x -5, width 20 and destination
  // x 10 become 0, 15 and 15.
  if (sx < 0) {
    dx -= sx;
    w += sx;
    sx = 0;
  }
  if (sy < 0) {
    dy -= sy;
    h += sy;
    sy = 0;
  }
  // Done after the source clip, which may have moved dx. Subtracting a negative dx can only raise
  // sx, so the source start stays inside its left edge.
  if (dx < 0) {
    sx -= dx;
    w += dx;
    dx = 0;
  }
  if (dy < 0) {
    sy -= dy;
    h += dy;
    dy = 0;
  }
  // A start beyond the right edge makes the remaining width negative, which the test below treats
  // as nothing to copy.
  w = std::min({w, int64_t{dest->width} - dx, int64_t{src->width} - sx});
  h = std::min({h, int64_t{dest->height} - dy, int64_t{src->height} - sy});
  if (w <= 0 || h <= 0) return 0;
  // Inside both images now, so every value fits an int again.
  srcX = int(sx), srcY = int(sy), destX = int(dx), destY = int(dy), width = int(w), height = int(h);
  if (!src->pixels || !dest->pixels) return -1;
  RECT rect{srcX, srcY, srcX + width, srcY + height};
  ConvertOptions remap;
  // Without this, indexes would be copied unchanged between images with different palettes and
  // show other colours.
  remap.paletteRemap = 1;
  ConvertPixelRectWith(dest->pixels, dest->pitch, &dest->format, src->pixels, src->pitch, &src->format, nullptr, 0,
                       nullptr, destX, destY, &rect, remap);
  return 0;
}
