// GDI behind the font boundary: fonts, a memory device context per batch of glyphs,
// text metrics and glyph bitmaps.
#include <windows.h>

#include "engine/graphics/font/font_backend.h"
#include "engine/system/memory.h"

namespace {

// What FontBackendOpen hands out as an opaque pointer: the device context and the font it held
// before ours.
struct GdiContext {
  HDC dc;
  HGDIOBJ oldFont;
};

// The transformation GetGlyphOutlineA requires, here leaving the glyph unchanged. Only the whole
// parts of the fixed-point diagonal are set.
MAT2 Identity() {
  MAT2 m{};
  m.eM11.value = 1;
  m.eM22.value = 1;
  return m;
}

void CopyGlyph(const GLYPHMETRICS& gm, FontBackendGlyph* glyph) {
  glyph->blackBoxX = static_cast<int>(gm.gmBlackBoxX);
  glyph->blackBoxY = static_cast<int>(gm.gmBlackBoxY);
  glyph->originX = gm.gmptGlyphOrigin.x;
  glyph->originY = gm.gmptGlyphOrigin.y;
  glyph->cellIncX = gm.gmCellIncX;
}

}  // namespace

// A positive height asks GDI for a cell height including the internal leading, which is why the
// caller corrects for it. Width 0 lets GDI choose the matching width.
void* FontBackendCreate(const char* face, int height, int weight, int italic, int charset) {
  return CreateFontA(height, 0, 0, 0, weight, static_cast<DWORD>(italic), FALSE, FALSE, static_cast<DWORD>(charset), 0,
                     0, NONANTIALIASED_QUALITY, FIXED_PITCH, face);
}

void FontBackendDelete(void* font) {
  if (font != nullptr) DeleteObject(static_cast<HFONT>(font));
}

// The caller keeps ownership of the font and must close the context before deleting it. Of the
// failures, only a refused selection sets selectFailed to 1; a missing device context or memory
// leaves it 0.
void* FontBackendOpen(void* font, FontBackendMetrics* metrics, int* selectFailed) {
  if (selectFailed != nullptr) *selectFailed = 0;
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr) return nullptr;
  HGDIOBJ old = SelectObject(dc, static_cast<HFONT>(font));
  if (old == nullptr || old == HGDI_ERROR) {
    DeleteDC(dc);
    if (selectFailed != nullptr) *selectFailed = 1;
    return nullptr;
  }
  auto* context = static_cast<GdiContext*>(AllocMem(sizeof(GdiContext), "font_gdi", __LINE__));
  if (context == nullptr) {
    // Puts the old font back before the context goes, so the caller's font is not left selected.
    SelectObject(dc, old);
    DeleteDC(dc);
    return nullptr;
  }
  context->dc = dc;
  context->oldFont = old;
  if (metrics != nullptr) {
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    metrics->height = tm.tmHeight;
    metrics->ascent = tm.tmAscent;
    metrics->internalLeading = tm.tmInternalLeading;
    metrics->externalLeading = tm.tmExternalLeading;
    metrics->maxCharWidth = tm.tmMaxCharWidth;
  }
  return context;
}

// Accepts null. The first font is selected back so that ours can be deleted afterwards.
void FontBackendClose(void* context) {
  if (context == nullptr) return;
  auto* c = static_cast<GdiContext*>(context);
  SelectObject(c->dc, c->oldFont);
  DeleteDC(c->dc);
  FreeMem(c);
}

// A null buffer of size 0 makes GDI return the needed byte count and fill in the metrics.
int FontBackendGlyphSize(void* context, unsigned code, int format, FontBackendGlyph* glyph) {
  auto* c = static_cast<GdiContext*>(context);
  GLYPHMETRICS gm{};
  const MAT2 m = Identity();
  const DWORD size = GetGlyphOutlineA(c->dc, code, static_cast<UINT>(format), &gm, 0, nullptr, &m);
  // Compared as a DWORD before the conversion to int; on failure the caller's glyph is left
  // unchanged.
  if (size == GDI_ERROR) return -1;
  CopyGlyph(gm, glyph);
  return static_cast<int>(size);
}

// The buffer must hold the size that FontBackendGlyphSize gave for the same code and format.
int FontBackendGlyphFetch(void* context, unsigned code, int format, FontBackendGlyph* glyph, void* buffer, int size) {
  auto* c = static_cast<GdiContext*>(context);
  GLYPHMETRICS gm{};
  const MAT2 m = Identity();
  const DWORD r =
      GetGlyphOutlineA(c->dc, code, static_cast<UINT>(format), &gm, static_cast<DWORD>(size), buffer, &m);
  if (r == GDI_ERROR) return -1;
  CopyGlyph(gm, glyph);
  return 0;
}
