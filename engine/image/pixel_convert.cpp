// Format-converting rectangle copy. The options are settled first, then the first
// matching case runs: palette remap, 8-bit destinations, same-layout copies, key
// handling on equal layouts, the dedicated loops of common pairs, and the general
// per-pixel conversion.
#include "engine/image/pixel_convert.h"

#include <cstring>

#include "engine/image/color_format.h"
#include "engine/image/dxt.h"

namespace {

// ---- pixel access ----

template <int Bytes>
inline uint32_t Load(const uint8_t* p) {
  if constexpr (Bytes == 1) return p[0];
  if constexpr (Bytes == 2) return static_cast<uint32_t>(p[0] | (p[1] << 8));
  if constexpr (Bytes == 3) return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
  if constexpr (Bytes == 4) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
}

template <int Bytes>
inline void Store(uint8_t* p, uint32_t v) {
  if constexpr (Bytes == 1) p[0] = static_cast<uint8_t>(v);
  if constexpr (Bytes == 2) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
  }
  if constexpr (Bytes == 3) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
  }
  if constexpr (Bytes == 4) std::memcpy(p, &v, 4);
}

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

inline uint32_t EntryRgb(const PaletteEntry& e) { return (uint32_t{e.red} << 16) | (uint32_t{e.green} << 8) | e.blue; }

// ---- format tests ----

bool Masks(const ColorFormat& f, int depth, uint32_t r, uint32_t g, uint32_t b) {
  return f.bitDepth == depth && f.redMask == r && f.greenMask == g && f.blueMask == b;
}
bool IsPalette8(const ColorFormat& f) { return f.bitDepth == 8 && f.bytesPerPixel == 1; }
bool IsRgb24(const ColorFormat& f) { return Masks(f, 24, 0xFF0000, 0xFF00, 0xFF) && f.alphaMask == 0; }
bool IsRgb32(const ColorFormat& f) { return Masks(f, 32, 0xFF0000, 0xFF00, 0xFF); }
bool IsXrgb8(const ColorFormat& f) { return IsRgb32(f) && f.alphaMask == 0; }
bool IsArgb8(const ColorFormat& f) { return IsRgb32(f) && f.alphaMask == 0xFF000000u; }
bool Is565(const ColorFormat& f) { return Masks(f, 16, 0xF800, 0x7E0, 0x1F) && f.alphaMask == 0; }
bool IsX555(const ColorFormat& f) { return Masks(f, 16, 0x7C00, 0x3E0, 0x1F) && f.alphaMask == 0; }
bool IsA555(const ColorFormat& f) { return Masks(f, 16, 0x7C00, 0x3E0, 0x1F) && f.alphaMask == 0x8000; }

// ---- the rectangle ----

struct Rect {
  const uint8_t* src;  // first source pixel of the rectangle
  int srcPitch;
  uint8_t* dest;  // first destination pixel
  int destPitch;
  const uint8_t* alpha;  // first alpha-image pixel, or null
  int alphaPitch;
  int w, h;
};

// One loop per (source size, destination size, pixel rule) combination.
template <int SrcBytes, int DestBytes, typename PixelFn>
void RunRows(const Rect& r, PixelFn fn) {
  const uint8_t* s = r.src;
  uint8_t* d = r.dest;
  for (int y = 0; y < r.h; ++y, s += r.srcPitch, d += r.destPitch) {
    for (int x = 0; x < r.w; ++x) Store<DestBytes>(d + x * DestBytes, fn(Load<SrcBytes>(s + x * SrcBytes)));
  }
}

// Palette sources: a 256-entry table of destination codes, then a byte lookup loop.
template <int DestBytes>
void RunPaletteTable(const Rect& r, const uint32_t* table) {
  RunRows<1, DestBytes>(r, [table](uint32_t i) { return table[i]; });
}

template <typename EntryFn>
void BuildPaletteTable(const ColorFormat& src, uint32_t* table, EntryFn fn) {
  for (int i = 0; i < 256; ++i) table[i] = fn(EntryRgb(src.palette[i]));
}

inline uint32_t Rgb24To565(uint32_t v) { return ((v >> 8) & 0xF800) | ((v >> 5) & 0x7E0) | ((v >> 3) & 0x1F); }
inline uint32_t Rgb24To555(uint32_t v) { return ((v >> 9) & 0x7C00) | ((v >> 6) & 0x3E0) | ((v >> 3) & 0x1F); }
inline uint32_t R565To888(uint32_t v) { return ((v & 0xF800) << 8) | ((v & 0x7E0) << 5) | ((v & 0x1F) << 3); }
inline uint32_t R565To555(uint32_t v) { return ((v & 0xFFC0) >> 1) | (v & 0x1F); }
inline uint32_t R555To565(uint32_t v) { return ((v & 0x7FE0) << 1) | (v & 0x3F); }
inline uint32_t R565Reduced(uint32_t v) { return ((v >> 1) & 0x7C00) | ((v >> 1) & 0x3E0) | (v & 0x1F); }

// The dedicated loops; false when the pair has none.
bool RunDedicated(const Rect& r, const ColorFormat& src, const ColorFormat& dest, int o1, uint32_t key) {
  uint32_t table[256];
  const uint32_t key24 = key & 0xFFFFFF;
  if (IsPalette8(src)) {
    if (o1 == 0 && Is565(dest)) {
      BuildPaletteTable(src, table, Rgb24To565);
      RunPaletteTable<2>(r, table);
    } else if (o1 == 0 && IsX555(dest)) {
      BuildPaletteTable(src, table, [](uint32_t v) { return Rgb24To555(v) | 0x8000; });
      RunPaletteTable<2>(r, table);
    } else if (o1 == 0 && IsXrgb8(dest)) {
      BuildPaletteTable(src, table, [](uint32_t v) { return v | 0xFF000000u; });
      RunPaletteTable<4>(r, table);
    } else if (o1 == 1 && IsA555(dest)) {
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

struct Channel {
  uint32_t srcMask = 0;
  int srcShift = 0;
  int srcWidth = 0;  // width of the value handed to the adjustment
  int destWidth = 0;
  int destShift = 0;
  int drop = 0;        // bits lost (> 0) or gained (< 0)
  uint64_t carry = 0;  // running error of the error-carry dither
};

enum class AlphaSource { KeyToAlpha, AlphaImage, Full, Zero, SourceAlpha, SourceRed };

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
      const uint64_t threshold = (range * kDitherMatrix[(y & 3) * 4 + (x & 3)]) >> 4;
      if (dropped > threshold) ++v;
    } else if (dither == 2) {
      c->carry += dropped;
      if (c->carry >= range) {
        ++v;
        c->carry -= range;
      }
    }
  } else if (c->drop < 0) {
    const int k = -c->drop;
    if (c->srcWidth == 0) return 0;
    const uint64_t srcMax = (uint64_t{1} << c->srcWidth) - 1;
    v = (v << k) + v * ((uint64_t{1} << k) - 1) / srcMax;
  }
  const uint64_t max = (uint64_t{1} << c->destWidth) - 1;
  return static_cast<uint32_t>(v > max ? max : v);
}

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

inline uint32_t ReadSourceCode(const ColorFormat& f, int bytes, const uint8_t* p) {
  if (bytes == 1) return EntryRgb(f.palette[*p]);
  return LoadN(p, bytes);
}

void RunGeneral(const Rect& r, GeneralSetup& g) {
  const ColorFormat& s = *g.src;
  const ColorFormat& d = *g.dest;
  for (int y = 0; y < r.h; ++y) {
    const uint8_t* sp = r.src + int64_t{y} * r.srcPitch;
    const uint8_t* ap = r.alpha ? r.alpha + int64_t{y} * r.alphaPitch : nullptr;
    uint8_t* dp = r.dest + int64_t{y} * r.destPitch;
    for (int x = 0; x < r.w; ++x) {
      const uint32_t code = ReadSourceCode(s, g.srcBytes, sp + x * g.srcBytes);
      if (g.keepOnKey) {
        const uint32_t cmp = g.srcBytes == 1 ? code : (code & g.srcUnionMask);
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
      if (g.alphaOnly) rv = gv = bv = 0;
      uint32_t out = (rv << d.redShift) | (gv << d.greenShift) | (bv << d.blueShift);
      if (d.alphaWidth != 0) out |= av << d.alphaShift;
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

void PrepareGeneral(GeneralSetup& g, const ColorFormat& s, const ColorFormat& d, const ColorFormat& af,
                    bool alphaFromImage, int o1, uint32_t o2, int o3, int o4, int o5, int o6, int o0) {
  g.src = &s;
  g.dest = &d;
  g.alphaFormat = &af;
  g.srcBytes = s.bytesPerPixel;
  g.destBytes = d.bytesPerPixel;
  g.alphaBytes = af.bytesPerPixel;
  g.destFullAlpha = d.alphaWidth >= 32 ? 0xFFFFFFFFu : (1u << d.alphaWidth) - 1;
  g.dither = o3;
  g.alphaOnly = o4;
  g.mirror = o0;
  SetupChannel(&g.red, s.redMask, s.redShift, s.redWidth, d.redWidth, d.redShift);
  SetupChannel(&g.green, s.greenMask, s.greenShift, s.greenWidth, d.greenWidth, d.greenShift);
  SetupChannel(&g.blue, s.blueMask, s.blueShift, s.blueWidth, d.blueWidth, d.blueShift);

  int alphaSrcWidth = s.alphaWidth;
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
    uint32_t k = PackColorCode(&s, (o2 >> 16) & 0xFF, (o2 >> 8) & 0xFF, o2 & 0xFF, 255);
    if (s.bytesPerPixel == 1) k = EntryRgb(s.palette[k & 0xFF]);
    g.keyR = (k & s.redMask) >> s.redShift;
    g.keyG = (k & s.greenMask) >> s.greenShift;
    g.keyB = (k & s.blueMask) >> s.blueShift;
  }
  g.srcUnionMask = s.redMask | s.greenMask | s.blueMask | s.alphaMask;
  g.keepOnKey = o6 == 1;
  g.keepKey = o2;
  if (g.keepOnKey && !o1) {
    if (s.bitDepth < 32) g.keepKey &= (1u << s.bitDepth) - 1;
    if (s.bitDepth >= 16) g.keepKey &= g.srcUnionMask;
  }
}

bool PixelSizeSupported(const ColorFormat& f) {
  return f.storageKind == StoragePlain && f.bytesPerPixel >= 1 && f.bytesPerPixel <= 4 &&
         f.bitDepth == f.bytesPerPixel * 8;
}

// ---- the earlier cases ----

void RunPaletteRemap(const Rect& r, const ColorFormat& src, const ColorFormat& dest) {
  uint32_t map[256];
  for (int i = 0; i < 256; ++i) {
    const PaletteEntry& e = src.palette[i];
    map[i] = PackColorCode(&dest, e.red, e.green, e.blue, 0);
  }
  RunPaletteTable<1>(r, map);
}

void RunToPalette(const Rect& r, const ColorFormat& src, const ColorFormat& dest) {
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

int RunByteCopy(const Rect& r) {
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

template <int Bytes>
void RunSameLayout(const Rect& r, int mirror, int keepOnKey, uint32_t key) {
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

void RunSameLayoutN(const Rect& r, int bytes, int mirror, int keepOnKey, uint32_t key) {
  switch (bytes) {
    case 1:
      RunSameLayout<1>(r, mirror, keepOnKey, key & 0xFF);
      break;
    case 2:
      RunSameLayout<2>(r, mirror, keepOnKey, key);
      break;
    case 3:
      RunSameLayout<3>(r, mirror, keepOnKey, key & 0xFFFFFF);
      break;
    default:
      RunSameLayout<4>(r, mirror, keepOnKey, key);
      break;
  }
}

void RunKeySkipToArgb8(const Rect& r, uint32_t key) {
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

template <int Bytes>
void RunKeyToAlphaSameRgb(const Rect& r, const ColorFormat& dest, uint32_t key, int mirror) {
  const uint32_t keyCode = PackColorCode(&dest, (key >> 16) & 0xFF, (key >> 8) & 0xFF, key & 0xFF, 255);
  const uint32_t outside = ~(dest.redMask | dest.greenMask | dest.blueMask);
  const uint32_t alphaMask = dest.alphaMask;
  for (int y = 0; y < r.h; ++y) {
    const uint8_t* s = r.src + int64_t{y} * r.srcPitch;
    uint8_t* d = r.dest + int64_t{y} * r.destPitch;
    for (int x = 0; x < r.w; ++x) {
      uint32_t v = Load<Bytes>(s + x * Bytes);
      if constexpr (Bytes == 4) v |= outside;
      v = v == keyCode ? (v & ~alphaMask) : (v | alphaMask);
      Store<Bytes>(d + (mirror ? r.w - 1 - x : x) * Bytes, v);
    }
  }
}

}  // namespace

int ConvertPixelRect(void* dest, int destPitch, const ColorFormat* destFormat, const void* src, int srcPitch,
                     const ColorFormat* srcFormat, const void* alpha, int alphaPitch, const ColorFormat* alphaFormat,
                     int destX, int destY, const RECT* srcRect, int o0, int o1, uint32_t o2, int o3, int o4, int o5,
                     int o6, int o7) {
  const ColorFormat& d = *destFormat;
  const ColorFormat& s = *srcFormat;
  static const ColorFormat kNoFormat{};
  const ColorFormat& af = alphaFormat ? *alphaFormat : kNoFormat;

  const bool destHasAlpha = d.alphaWidth != 0;
  const bool hasAlphaImage = alpha != nullptr;
  const bool alphaTransferred = destHasAlpha && (hasAlphaImage || s.alphaWidth != 0);
  const bool alphaFromImage = destHasAlpha && hasAlphaImage && s.alphaWidth == 0;
  if (alphaTransferred || !destHasAlpha || o5 == 1) o1 = 0;
  if (o0 == 1) o6 = 0;

  const int w = srcRect->right - srcRect->left;
  const int h = srcRect->bottom - srcRect->top;
  if (w <= 0 || h <= 0) return -1;
  if (!PixelSizeSupported(s) || !PixelSizeSupported(d)) return -1;
  if (alphaFromImage && !PixelSizeSupported(af)) return -1;

  Rect r;
  r.src =
      static_cast<const uint8_t*>(src) + int64_t{srcRect->top} * srcPitch + int64_t{srcRect->left} * s.bytesPerPixel;
  r.srcPitch = srcPitch;
  r.dest = static_cast<uint8_t*>(dest) + int64_t{destY} * destPitch + int64_t{destX} * d.bytesPerPixel;
  r.destPitch = destPitch;
  r.alpha = alphaFromImage ? static_cast<const uint8_t*>(alpha) + int64_t{srcRect->top} * alphaPitch +
                                 int64_t{srcRect->left} * af.bytesPerPixel
                           : nullptr;
  r.alphaPitch = alphaPitch;
  r.w = w;
  r.h = h;

  // Palette remap.
  if (o7 != 0 && s.bytesPerPixel == 1 && d.bytesPerPixel == 1 && o0 == 0 &&
      std::memcmp(s.palette, d.palette, sizeof(s.palette)) != 0) {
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
    return 0;
  }
  GeneralSetup g{};
  PrepareGeneral(g, s, d, af, alphaFromImage, o1, o2, o3, o4, o5, o6, o0);
  RunGeneral(r, g);
  return 0;
}

int ConvertPixelRectWith(void* dest, int destPitch, const ColorFormat* destFormat, const void* src, int srcPitch,
                         const ColorFormat* srcFormat, const void* alpha, int alphaPitch,
                         const ColorFormat* alphaFormat, int destX, int destY, const RECT* srcRect,
                         const ConvertOptions& o) {
  return ConvertPixelRect(dest, destPitch, destFormat, src, srcPitch, srcFormat, alpha, alphaPitch, alphaFormat, destX,
                          destY, srcRect, o.mirror, o.keyToAlpha, o.key, o.dither, o.alphaOnly, o.redAsAlpha,
                          o.keepOnKey, o.paletteRemap);
}

int CopyPixelImageRect(int srcX, int srcY, int width, int height, int destX, int destY, PixelImage* src,
                       PixelImage* dest) {
  if (DecompressDxtPixelImage(src) != 0) return -1;
  if (DecompressDxtPixelImage(dest) != 0) return -1;
  if (srcX < 0) {
    destX -= srcX;
    width += srcX;
    srcX = 0;
  }
  if (srcY < 0) {
    destY -= srcY;
    height += srcY;
    srcY = 0;
  }
  if (destX < 0) {
    srcX -= destX;
    width += destX;
    destX = 0;
  }
  if (destY < 0) {
    srcY -= destY;
    height += destY;
    destY = 0;
  }
  if (width > dest->width - destX) width = dest->width - destX;
  if (width > src->width - srcX) width = src->width - srcX;
  if (height > dest->height - destY) height = dest->height - destY;
  if (height > src->height - srcY) height = src->height - srcY;
  if (width <= 0 || height <= 0) return 0;
  if (!src->pixels || !dest->pixels) return -1;
  RECT rect{srcX, srcY, srcX + width, srcY + height};
  ConvertPixelRect(dest->pixels, dest->pitch, &dest->format, src->pixels, src->pitch, &src->format, nullptr, 0, nullptr,
                   destX, destY, &rect, 0, 0, 0, 0, 0, 0, 0, 1);
  return 0;
}
