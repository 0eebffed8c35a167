// Triangles from caller vertices: the draw tint and blend parameter are folded into
// the vertex colours, then the vertices go to the device in one call. Without
// Direct3D they draw nothing.
#include <cstdint>
#include <cstring>

#include "engine/graphics/blend_state.h"
#include "engine/graphics/d3d_draw.h"
#include "engine/graphics/draw_api.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/mask_screen.h"
#include "engine/graphics/movie_graphic.h"
#include "engine/graphics/system_link.h"
#include "engine/korvex.h"
#include "engine/system/memory.h"

static_assert(sizeof(UserVertex2D) == 20, "caller vertex layout");
static_assert(sizeof(Vertex2DTex) == 28, "device vertex layout");

namespace {

constexpr int kMaxVertexCount = 0x7FFFFFFF / static_cast<int>(sizeof(Vertex2DTex));

bool ColorsUnchanged() {
  const GraphicsSettings& s = Settings();
  const bool white = s.tintRed == 255 && s.tintGreen == 255 && s.tintBlue == 255;
  return white && (s.blendMode == 0 || s.blendParam == 255);
}

uint32_t ConvertColor(uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  if (ColorsUnchanged()) return (uint32_t{a} << 24) | (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
  const GraphicsSettings& s = Settings();
  const uint32_t nb = uint32_t{b} * s.tintBlue / 255, ng = uint32_t{g} * s.tintGreen / 255;
  const uint32_t nr = uint32_t{r} * s.tintRed / 255;
  const uint32_t na = s.blendMode != 0 ? uint32_t{a} * static_cast<uint32_t>(s.blendParam) / 255 : a;
  return (na << 24) | (nr << 16) | (ng << 8) | nb;
}

bool ValidRequest(int count, int primitiveType) {
  return count >= 0 && count <= kMaxVertexCount && primitiveType >= 1 && primitiveType <= 6;
}

// The record to texture from (null for NoGraphic), or an error.
struct Source {
  GraphicRecord* record;
  bool ok;
  bool direct3D;
};

Source ResolveSource(int graphic) {
  if (graphic == NoGraphic) return Source{nullptr, true, GraphicsSystem().direct3DInUse != 0};
  GraphicRecord* r = GetGraphicRecord(graphic);
  // A cell beyond the image of a divided load has no storage to texture from.
  if (r == nullptr || r->storage == nullptr) return Source{nullptr, false, false};
  return Source{r, true, r->storage->desc.direct3D != 0};
}

// The start of both vertex draws: 1 to draw from *src; 0 when there is nothing to draw
// (no vertices, an empty draw area, or a source without Direct3D; a draw with vertices first waits while the
// window is inactive); -1 for a bad request or graphic.
int BeginVertexDraw(const void* vertices, int count, int primitiveType, int graphic, Source* src) {
  if (!ValidRequest(count, primitiveType) || (count > 0 && vertices == nullptr)) return -1;
  *src = ResolveSource(graphic);
  if (!src->ok) return -1;
  // An empty draw area takes every draw, as the other draw calls' checks do.
  if (count == 0 || Settings().drawAreaEmpty) return 0;
  WaitForActiveWindow();
  if (src->record != nullptr) {
    // Looked up again: the wait's message pass may have deleted the graphic.
    *src = ResolveSource(graphic);
    if (!src->ok) return -1;
    src->record = AdvanceGraphicMovie(graphic, src->record);
    if (src->record == nullptr) return -1;
  }
  if (!src->direct3D) return 0;
  return 1;
}

template <typename Draw>
int SubtractBracketed(const RECT& rect, Draw draw) {
  if (Settings().blendMode != 3 || D3DLayer().reverseSubtractCap) return draw();
  BeginSubtractEmulation(&rect);
  const int result = draw();
  EndSubtractEmulation(&rect);
  return result;
}

// The mask screen's brackets outside the subtract emulation's, each when it applies.
template <typename Draw>
int WithDrawBrackets(const RECT& rect, Draw draw) {
  if (!IsMaskScreenActive()) return SubtractBracketed(rect, draw);
  BeginMaskRegion(&rect);
  const int result = SubtractBracketed(rect, draw);
  EndMaskRegion(&rect);
  return result;
}

}  // namespace

int DrawVertexTriangles(const UserVertex2D* vertices, int count, int primitiveType, int graphic, int transparency,
                        int textureRemap) {
  Source src{};
  const int begin = BeginVertexDraw(vertices, count, primitiveType, graphic, &src);
  if (begin <= 0) return begin;

  const GraphicDrawTile* first = src.record != nullptr ? GraphicDrawTiles(src.record) : nullptr;
  if (first != nullptr && src.record->drawTileCount == 1 && first->tile->textureWidth == first->width &&
      first->tile->textureHeight == first->height)
    textureRemap = 0;
  if (src.record == nullptr) textureRemap = 0;

  Vertex2DTex* out = static_cast<Vertex2DTex*>(AllocMem(static_cast<size_t>(count) * sizeof(Vertex2DTex), __FILE__, __LINE__));
  if (out == nullptr) return -1;
  float minX = vertices[0].x, minY = vertices[0].y, maxX = minX, maxY = minY;
  const float z = Settings().vertexZ2D;
  for (int i = 0; i < count; ++i) {
    const UserVertex2D& in = vertices[i];
    Vertex2DTex& v = out[i];
    v.x = in.x;
    v.y = in.y;
    v.z = z;
    v.rhw = 1.0f;
    v.diffuse = ConvertColor(in.b, in.g, in.r, in.a);
    v.u = in.u;
    v.v = in.v;
    if (textureRemap) {
      const OrigTextureTile& t = *first->tile;
      const float tw = static_cast<float>(t.textureWidth), th = static_cast<float>(t.textureHeight);
      v.u = in.u * static_cast<float>(first->width) / tw + static_cast<float>(first->srcX) / tw;
      v.v = in.v * static_cast<float>(first->height) / th + static_cast<float>(first->srcY) / th;
    }
    minX = in.x < minX ? in.x : minX;
    maxX = in.x > maxX ? in.x : maxX;
    minY = in.y < minY ? in.y : minY;
    maxY = in.y > maxY ? in.y : maxY;
  }
  // Caller positions may be anything: the bracket rectangle saturates instead of overflowing.
  const RECT rect{SaturatingToInt(minX - 1.0f), SaturatingToInt(minY - 1.0f), SaturatingToInt(maxX + 1.0f),
                  SaturatingToInt(maxY + 1.0f)};
  const int result = WithDrawBrackets(
      rect, [&] { return G_D3D_DrawUserVertices(src.record, out, count, primitiveType, transparency != 0 ? kDrawTransparent : 0); });
  FreeMem(out);
  return result;
}

int DrawVertexTrianglesPlain(const Vertex2DTex* vertices, int count, int primitiveType, int graphic,
                             int transparency) {
  Source src{};
  const int begin = BeginVertexDraw(vertices, count, primitiveType, graphic, &src);
  if (begin <= 0) return begin;

  const Vertex2DTex* send = vertices;
  if (!ColorsUnchanged()) {
    GraphicsSettings& s = Settings();
    const size_t bytes = static_cast<size_t>(count) * sizeof(Vertex2DTex);
    if (static_cast<size_t>(s.workBufferSize) < bytes) {
      if (s.workBuffer != nullptr) FreeMem(s.workBuffer);
      s.workBuffer = AllocMem(bytes, __FILE__, __LINE__);
      // A failed growth leaves no buffer behind, so no later call writes into freed memory.
      s.workBufferSize = s.workBuffer != nullptr ? static_cast<int>(bytes) : 0;
      if (s.workBuffer == nullptr) return -1;
    }
    Vertex2DTex* out = static_cast<Vertex2DTex*>(s.workBuffer);
    for (int i = 0; i < count; ++i) {
      out[i] = vertices[i];
      const uint32_t c = vertices[i].diffuse;
      out[i].diffuse = ConvertColor(static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                                    static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 24));
    }
    send = out;
  }
  const RECT& area = Settings().drawArea;
  return WithDrawBrackets(
      area, [&] { return G_D3D_DrawUserVertices(src.record, send, count, primitiveType, transparency); });
}
