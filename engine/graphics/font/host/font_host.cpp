// Synthetic fonts for the host build: every glyph is a box whose size and pixels are
// a function of its code, so tests can work out what the cache must hold.
#include "engine/graphics/font/host/font_host.h"

#include <cstring>

#include "engine/graphics/font/font_backend.h"
#include "engine/system/memory.h"

namespace {

// FontBackendCreate hands this out as the font handle and keeps the height exactly as requested;
// the lower limit is applied later, whenever the FontHost functions turn it into metrics.
struct HostFont {
  int height;
};

// FontBackendOpen copies the height in here, so an open context does not depend on its font
// staying alive.
struct HostContext {
  int height;
};

FontHostControls g_controls{};

bool IsSpace(unsigned code) { return code == 0x20 || code == 0x8140; }

// Bytes per row, padded to a multiple of four: a bitmap row 33 pixels wide takes 8, and so does a
// grey row 5 wide. The size query and the fetch must share this, or the buffer size and the row
// offsets disagree.
int RowPitch(int width, int format) {
  return format == kGlyphFormatBitmap ? (width + 31) / 32 * 4 : (width + 3) & ~3;
}

}  // namespace

FontHostControls& FontHost() { return g_controls; }

// Heights below 4, zero and negatives included, count as 4, which keeps the ascent positive: 4 * 7
// / 8 is 3.
int FontHostCellHeight(int height) { return height < 4 ? 4 : height; }
int FontHostInternalLeading(int height) {
  // fullLeading wins when both switches are set.
  if (g_controls.fullLeading) return FontHostCellHeight(height);
  return g_controls.noLeading ? 0 : FontHostCellHeight(height) / 8;
}
int FontHostAscent(int height) { return FontHostCellHeight(height) * 7 / 8; }
int FontHostMaxCharWidth(int height) { return FontHostCellHeight(height) / 2 + 2; }

// Code 65 at height 16 gives width 2 + 0, box height 3 + 1, origin x 1, origin y 14 - 1 - 2 = 11
// and advance 4.
void FontHostGlyphBox(unsigned code, int height, int* width, int* boxHeight, int* originX, int* originY,
                      int* advance) {
  const int h = FontHostCellHeight(height);
  if (IsSpace(code)) {
    *width = 1, *boxHeight = 1, *originX = 0, *originY = 0, *advance = h / 2;
    return;
  }
  *width = 2 + static_cast<int>(code % 5);
  *boxHeight = 3 + static_cast<int>(code % 4);
  *originX = static_cast<int>(code % 2);
  *originY = FontHostAscent(height) - 1 - static_cast<int>(code % 3);
  *advance = *width + 2;
}

int FontHostGlyphPixel(unsigned code, int format, int i, int j) {
  if (format == kGlyphFormatBitmap) return ((i * 7 + j * 3 + static_cast<int>(code)) % 4) != 0 ? 1 : 0;
  return (i * 5 + j * 3 + static_cast<int>(code)) % 17;
}

void* FontBackendCreate(const char*, int height, int, int, int) {
  // Counted ahead of the failure switch, so forced failures count too.
  ++g_controls.createCalls;
  if (g_controls.failCreates > 0) {
    --g_controls.failCreates;
    return nullptr;
  }
  auto* font = static_cast<HostFont*>(AllocMem(sizeof(HostFont), "font_host", __LINE__));
  if (font != nullptr) font->height = height;
  return font;
}

void FontBackendDelete(void* font) {
  if (font != nullptr) FreeMem(font);
}

void* FontBackendOpen(void* font, FontBackendMetrics* metrics, int* selectFailed) {
  if (selectFailed != nullptr) *selectFailed = 0;
  // A null font sets selectFailed, while a failed allocation below returns null with it still 0,
  // so a caller can tell the two apart.
  if (font == nullptr) {
    if (selectFailed != nullptr) *selectFailed = 1;
    return nullptr;
  }
  auto* context = static_cast<HostContext*>(AllocMem(sizeof(HostContext), "font_host", __LINE__));
  if (context == nullptr) return nullptr;
  const int h = static_cast<HostFont*>(font)->height;
  context->height = h;
  if (metrics != nullptr) {
    metrics->height = FontHostCellHeight(h);
    metrics->ascent = FontHostAscent(h);
    metrics->internalLeading = FontHostInternalLeading(h);
    metrics->externalLeading = 0;
    metrics->maxCharWidth = FontHostMaxCharWidth(h);
  }
  return context;
}

void FontBackendClose(void* context) {
  if (context != nullptr) FreeMem(context);
}

int FontBackendGlyphSize(void* context, unsigned code, int format, FontBackendGlyph* glyph) {
  if (g_controls.failGlyphCode != 0 && code == g_controls.failGlyphCode) return -1;
  const int h = static_cast<HostContext*>(context)->height;
  FontHostGlyphBox(code, h, &glyph->blackBoxX, &glyph->blackBoxY, &glyph->originX, &glyph->originY,
                   &glyph->cellIncX);
  // Spaces get their metrics filled in but report 0 bytes of pixels.
  if (IsSpace(code)) return 0;
  return RowPitch(glyph->blackBoxX, format) * glyph->blackBoxY;
}

int FontBackendGlyphFetch(void* context, unsigned code, int format, FontBackendGlyph* glyph, void* buffer,
                          int size) {
  const int need = FontBackendGlyphSize(context, code, format, glyph);
  if (need < 0 || size < need) return -1;
  ++g_controls.glyphFetches;
  const int pitch = RowPitch(glyph->blackBoxX, format);
  auto* bytes = static_cast<unsigned char*>(buffer);
  // Bitmap pixels are OR-ed in below, so the bytes must start at zero; this also clears the row
  // padding.
  std::memset(bytes, 0, static_cast<size_t>(need));
  for (int j = 0; j < glyph->blackBoxY; ++j)
    for (int i = 0; i < glyph->blackBoxX; ++i) {
      const int v = FontHostGlyphPixel(code, format, i, j);
      if (format == kGlyphFormatBitmap) {
        // The leftmost pixel is the highest bit: i = 9 sets 0x40 in the row's second byte.
        if (v) bytes[j * pitch + i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
      } else {
        bytes[j * pitch + i] = static_cast<unsigned char>(v);
      }
    }
  return 0;
}
