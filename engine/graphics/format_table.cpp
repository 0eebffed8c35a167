/*
 * Picks a device texture format for each logical slot and describes how pixels and screen colours
 * are laid out. G_D3D_FillFormatTable asks the caller's check about candidates and writes the
 * answers into the shared table in D3DLayer(). GetTextureFormatIndex maps a graphic's description
 * to slots 0 to 15 of the same numbering, and GetColorFormatForTextureFormat describes those slots
 * from fixed masks, whatever device format was chosen. The screen colour helpers read the current
 * colour depth on each call, so a packed colour is meaningful just for the depth it was made at.
 */
#include "engine/graphics/format_table.h"

#include <cstring>

#include "engine/graphics/device_codes.h"
#include "engine/graphics/graphics_log.h"
#include "engine/graphics/graphics_state.h"
#include "engine/image/pixel_image.h"

namespace {

struct Candidate {
  uint32_t format;
  const char* name;
};

// The order of the list is the order of preference, since the first accepted entry wins. Returns
// its index, or -1 when the check refuses them all.
int Accept(const Candidate* list, int count, uint32_t usage, FormatCheck check, void* ctx) {
  for (int i = 0; i < count; ++i)
    if (check(ctx, usage, list[i].format) == 0) return i;
  return -1;
}

}  // namespace

// Slots are filled in ascending order because later ones copy earlier ones. When a required slot
// fails, the slots before it have already been written.
int G_D3D_FillFormatTable(uint32_t screenFormat, int screenColorBits, FormatCheck check, void* ctx) {
  using namespace dc;
  uint32_t* table = D3DLayer().formatTable;
  const Candidate a8{kFmtA8R8G8B8, "D_D3DFMT_A8R8G8B8"}, a4{kFmtA4R4G4B4, "D_D3DFMT_A4R4G4B4"},
      a1{kFmtA1R5G5B5, "D_D3DFMT_A1R5G5B5"}, x8{kFmtX8R8G8B8, "D_D3DFMT_X8R8G8B8"};

  const Candidate slot0[] = {{kFmtR5G6B5, "D_D3DFMT_R5G6B5"}, {kFmtX1R5G5B5, "D_D3DFMT_X1R5G5B5"}};
  const Candidate slot1[] = {x8};
  const Candidate slot2[] = {a4, a8};
  const Candidate slot3[] = {a8, a4};
  const Candidate slot4[] = {a1, a8, a4};
  const Candidate slot5[] = {a8, a1, a4};
  struct Plain {
    const Candidate* list;
    int count;
    const char* line;
    const char* none;
  } plain[] = {
      {slot0, 2, "16bit カラーフォーマットは %s です", "使用できる 16bit カラーフォーマットが見つかりませんでした\n"},
      {slot1, 1, "32bit カラーフォーマットは %s です", nullptr},
      {slot2, 2, "アルファ付き 16bit カラーフォーマットは %s です", "使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした\n"},
      {slot3, 2, "アルファ付き 32bit カラーフォーマットは %s です", "使用できるアルファ付き 32bit カラーフォーマットが見つかりませんでした\n"},
      {slot4, 3, "アルファテスト用 16bit カラーフォーマットは %s です", "使用できるアルファテスト用 16bit カラーフォーマットが見つかりませんでした\n"},
      {slot5, 3, "アルファテスト用 32bit カラーフォーマットは %s です", "使用できるアルファテスト用 32bit カラーフォーマットが見つかりませんでした\n"},
  };
  const char* slot0Name = "";
  for (int slot = 0; slot < 6; ++slot) {
    const Plain& p = plain[slot];
    int i = Accept(p.list, p.count, 0, check, ctx);
    // The 32-bit slot has a single candidate and falls back to the 16-bit format found for slot 0.
    // That is why its entry has no failure text and why slot 0 must come first.
    if (i < 0 && slot == 1) {
      table[1] = table[0];
      GLogFormat(p.line, slot0Name);
      continue;
    }
    if (i < 0) return GLog(p.none);
    table[slot] = p.list[i].format;
    if (slot == 0) slot0Name = p.list[i].name;
    GLogFormat(p.line, p.list[i].name);
  }

  struct Dxt {
    uint32_t format;
    const char* name;
    const char* line;
    int fallback;
  } dxt[] = {
      {kFmtDxt1, " D_D3DFMT_DXT1 です", "ＤＸＴ１テクスチャフォーマットは%s", 4},
      {kFmtDxt2, " D_D3DFMT_DXT2 です", "ＤＸＴ２テクスチャフォーマットは%s", 3},
      {kFmtDxt3, " D_D3DFMT_DXT3 です", "ＤＸＴ３テクスチャフォーマットは%s", 3},
      {kFmtDxt4, " D_D3DFMT_DXT4 です", "ＤＸＴ４テクスチャフォーマットは%s", 3},
      {kFmtDxt5, " D_D3DFMT_DXT5 です", "ＤＸＴ５テクスチャフォーマットは%s", 3},
  };
  for (int k = 0; k < 5; ++k) {
    bool ok = check(ctx, 0, dxt[k].format) == 0;
    // Slots 6 to 10. A refused DXT1 takes the format of slot 4 and the other kinds take that of
    // slot 3; both are filled by now, as the loop above returns if either has no candidate.
    table[6 + k] = ok ? dxt[k].format : table[dxt[k].fallback];
    GLogFormat(dxt[k].line, ok ? dxt[k].name : "使えません");
  }

  // On an R5G6B5 screen the 16-bit drawable slot tries that layout first; on other screens
  // X1R5G5B5 leads. The 32-bit format is the last resort in both lists.
  const Candidate d16Screen565[] = {{kFmtR5G6B5, "D3DFMT_R5G6B5"}, {kFmtX1R5G5B5, "D3DFMT_R5G5B5"}, x8};
  const Candidate d16Other[] = {{kFmtX1R5G5B5, "D_D3DFMT_R5G5B5"}, {kFmtR5G6B5, "D_D3DFMT_R5G6B5"}, x8};
  const Candidate d32[] = {x8, {kFmtR5G6B5, "D3DFMT_R5G6B5"}, {kFmtX1R5G5B5, "D3DFMT_R5G5B5"}};
  const Candidate d32a[] = {a8, {kFmtA4R4G4B4, "D3DFMT_A4R4G4B4"}};
  const Candidate f16[] = {{kFmtA16B16G16R16F, "D_D3DFMT_A16B16G16R16F"}};
  const Candidate f32[] = {{kFmtA32B32G32R32F, "D_D3DFMT_A32B32G32R32F"}, {kFmtA16B16G16R16F, "D_D3DFMT_A16B16G16R16F"}};
  Plain drawable[] = {
      {screenFormat == kFmtR5G6B5 ? d16Screen565 : d16Other, 3, "描画用 16bit カラーフォーマットは %s です",
       "使用できる描画用 16bit カラーフォーマットがありませんでした\n"},
      {d32, 3, "描画用 32bit カラーフォーマットは %s です", "使用できる描画用 32bit カラーフォーマットがありませんでした\n"},
      {d32a, 2, "描画用アルファ付き 32bit カラーフォーマットは %s です",
       "使用できる描画用アルファ付き 32bit カラーフォーマットがありませんでした\n"},
      {f16, 1, "描画用ABGR浮動小数点16ビット型カラーフォーマットは %s です",
       "使用できる描画用ABGR浮動小数点16ビット型カラーフォーマットがありませんでした\n"},
      {f32, 2, "描画用ABGR浮動小数点32ビット型カラーフォーマットは %s です",
       "使用できる描画用ABGR浮動小数点32ビット型カラーフォーマットがありませんでした\n"},
  };
  for (int k = 0; k < 5; ++k) {
    const Plain& p = drawable[k];
    int i = Accept(p.list, p.count, kUsageRenderTarget, check, ctx);
    if (i < 0) {
      // Drawable formats are optional: 0 marks the slot as unavailable and the loop goes on.
      table[11 + k] = 0;
      GLog(p.none);
      continue;
    }
    table[11 + k] = p.list[i].format;
    GLogFormat(p.line, p.list[i].name);
  }
  // The last two slots follow the screen's depth. Slot 16 can also end up 0, when the drawable
  // slot it copies was refused.
  table[16] = screenColorBits == 32 ? table[12] : table[11];
  table[17] = screenColorBits == 32 ? table[5] : table[4];
  return 0;
}

namespace {

struct MaskRow {
  uint32_t format;
  int bits;
  uint32_t r, g, b, a;
};
// Rows 113 and 116 carry no channel masks; DeviceFormatTable tells them apart by setting
// storageKind.
constexpr MaskRow kDeviceFormats[] = {
    {20, 24, 0xFF0000, 0xFF00, 0xFF, 0},        {21, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {22, 32, 0xFF0000, 0xFF00, 0xFF, 0},        {23, 16, 0xF800, 0x7E0, 0x1F, 0},
    {24, 16, 0x7C00, 0x3E0, 0x1F, 0},           {25, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
    {26, 16, 0xF00, 0xF0, 0xF, 0xF000},         {27, 8, 0xE0, 0x1C, 0x3, 0},
    {29, 16, 0xE0, 0x1C, 0x3, 0xFF00},          {30, 16, 0xF00, 0xF0, 0xF, 0},
    {31, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000}, {32, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
    {33, 32, 0xFF, 0xFF00, 0xFF0000, 0},        {113, 64, 0, 0, 0, 0},
    {116, 128, 0, 0, 0, 0},
};
constexpr int kDeviceFormatCount = sizeof(kDeviceFormats) / sizeof(kDeviceFormats[0]);

// Entry i describes row i of kDeviceFormats, so an index found by searching the rows is valid for
// both arrays.
struct DeviceFormatTable {
  ColorFormat formats[kDeviceFormatCount];
  DeviceFormatTable() {
    for (int i = 0; i < kDeviceFormatCount; ++i) {
      const MaskRow& r = kDeviceFormats[i];
      std::memset(&formats[i], 0, sizeof(ColorFormat));
      SetColorFormatFromMasks(&formats[i], r.bits, r.r, r.g, r.b, r.a);
      if (r.format == 113) formats[i].storageKind = 6;
      if (r.format == 116) formats[i].storageKind = 7;
    }
  }
};

struct TextureFormatTable {
  ColorFormat formats[16];
  TextureFormatTable() {
    for (int i = 0; i < 16; ++i) {
      ColorFormat& f = formats[i];
      std::memset(&f, 0, sizeof(ColorFormat));
      switch (i) {
        case 0: case 11: SetColorFormatFromMasks(&f, 16, 0xF800, 0x7E0, 0x1F, 0); break;
        case 1: case 12: SetColorFormatFromMasks(&f, 32, 0xFF0000, 0xFF00, 0xFF, 0); break;
        case 2: SetColorFormatFromMasks(&f, 16, 0xF00, 0xF0, 0xF, 0xF000); break;
        case 4: SetColorFormatFromMasks(&f, 16, 0x7C00, 0x3E0, 0x1F, 0x8000); break;
        case 14: SetColorFormatFromMasks(&f, 64, 0, 0, 0, 0); f.storageKind = 6; break;
        case 15: SetColorFormatFromMasks(&f, 128, 0, 0, 0, 0); f.storageKind = 7; break;
        default:  // 3, 5, 13 and the DXT kinds
          SetColorFormatFromMasks(&f, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
          // Compressed slots 6 to 10 get storageKind 1 to 5, the reverse of the mapping in
          // GetTextureFormatIndex. The depth is the compressed one: a DXT1 block stores 16 pixels
          // in 64 bits, hence 4 bits each, and the other kinds use twice that.
          if (i >= 6 && i <= 10) {
            f.bitDepth = static_cast<uint16_t>(i == 6 ? 4 : 8);
            f.bytesPerPixel = 4;
            f.storageKind = static_cast<uint32_t>(i - 5);
          }
          break;
      }
    }
  }
};

}  // namespace

const ColorFormat* GetColorFormatForD3DFormat(uint32_t format) {
  static const DeviceFormatTable table;
  for (int i = 0; i < kDeviceFormatCount; ++i)
    if (kDeviceFormats[i].format == format) return &table.formats[i];
  return nullptr;
}

const ColorFormat* GetColorFormatForTextureFormat(int index) {
  static const TextureFormatTable table;
  // Slots 16 and 17 of the device table have no description of their own and give null.
  if (index < 0 || index > 15) return nullptr;
  return &table.formats[index];
}

namespace {

int ChannelShift(uint32_t mask) {
  // Without this test the loop below would never end, since shifting zero never brings up a set
  // bit.
  if (mask == 0) return 0;
  int s = 0;
  while (!(mask & 1u)) mask >>= 1, ++s;
  return s;
}
// Counts the unbroken run of ones above the shift: 0x7E0 becomes 0x3F, so the width is 6.
int ChannelWidth(uint32_t mask) {
  mask >>= ChannelShift(mask);
  int w = 0;
  while (mask & 1u) mask >>= 1, ++w;
  return w;
}

}  // namespace

// Every depth other than 16 is treated as 32 bits. The spare bits are then 0xFF000000, while the
// 16-bit masks use all the bits and leave 0.
void GetScreenColorMasks(uint32_t* red, uint32_t* green, uint32_t* blue, uint32_t* spare) {
  bool is16 = GraphicsSystem().colorBits == 16;
  *red = is16 ? 0xF800u : 0xFF0000u;
  *green = is16 ? 0x07E0u : 0xFF00u;
  *blue = is16 ? 0x001Fu : 0xFFu;
  uint32_t all = is16 ? 0xFFFFu : 0xFFFFFFFFu;
  *spare = all & ~(*red | *green | *blue);
}

uint32_t MakeScreenColor(int red, int green, int blue) {
  uint32_t rm, gm, bm, spare;
  GetScreenColorMasks(&rm, &gm, &bm, &spare);
  auto pack = [](int v, uint32_t mask) {
    // Keeps the channel's top bits. On a 16-bit screen a red of 200 becomes 200 >> 3 = 25, shifted
    // by 11 to 0xC800. The channels don't overlap, so adding them acts like an OR.
    return (static_cast<uint32_t>(v & 0xFF) >> (8 - ChannelWidth(mask))) << ChannelShift(mask);
  };
  return pack(blue, bm) + pack(green, gm) + pack(red, rm) + spare;
}

int SplitScreenColor(uint32_t color, int* red, int* green, int* blue) {
  uint32_t rm, gm, bm, spare;
  GetScreenColorMasks(&rm, &gm, &bm, &spare);
  auto split = [color](uint32_t mask) {
    // Rescales so that a full channel gives 255. The red of 25 from a 16-bit colour comes back as
    // 25 * 255 / 31 = 205, so a colour that started as 200 doesn't survive the round trip exactly.
    return static_cast<int>(((color & mask) >> ChannelShift(mask)) * 255u / ((1u << ChannelWidth(mask)) - 1u));
  };
  if (red) *red = split(rm);
  if (green) *green = split(gm);
  if (blue) *blue = split(bm);
  return 0;
}

// The tests run from most to least specific: special kind, drawable, alpha channel, alpha test,
// plain. A 32-bit drawable without alpha gives 11 + 1 = 12, while a drawable with alpha gives 13
// at either depth.
int GetTextureFormatIndex(const GraphicFormatDesc* desc, int* is32Bit) {
  int w = desc->colorBits != 16 ? 1 : 0;
  if (is32Bit) *is32Bit = w;
  if (desc->specialKind >= 1 && desc->specialKind <= 5) return 5 + desc->specialKind;
  if (desc->specialKind == 6) return 14;
  if (desc->specialKind == 7) return 15;
  if (desc->drawable) return (desc->alphaChannel || desc->alphaTest) ? 13 : 11 + w;
  if (desc->alphaChannel) return 2 + w;
  if (desc->alphaTest) return 4 + w;
  return w;
}

