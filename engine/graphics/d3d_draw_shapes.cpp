// Untextured shapes through Direct3D: boxes, outlines and lines share the vertex batch
// with graphics; circles and caller vertices go to the device themselves.
#include <cstdint>
#include <algorithm>
#include <cstring>

#include "engine/graphics/blend_state.h"
#include "engine/graphics/d3d_draw.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/format_table.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/matrix_math.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/system_link.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/system/memory.h"

namespace {

constexpr uint32_t kPointList = 1, kLineList = 2, kTriangleList = 4;
constexpr uint32_t kFvfXyzRhwDiffuse = 0x44;
constexpr uint32_t kFvfXyzRhwDiffuseTex1 = 0x144;

void UntexturedPrepare(bool filledBox) {
  G_D3D_EnsureInScene();
  DeviceStateCache& cache = StateCache();
  if (cache.stage0Texture != nullptr || (filledBox && cache.force)) {
    G_D3D_FlushVertexBatch(0);
    cache.textureDirty = 1;
    if (cache.stage0Texture != nullptr) cache.blendDirty = 1;
    cache.stage0Texture = nullptr;
  }
  G_D3D_PrepareDrawState(nullptr, nullptr, kDrawForceColorMod);
}

void ApplyDirtyBlend() {
  const DeviceStateCache& cache = StateCache();
  if (cache.blendDirty || cache.textureDirty) G_D3D_ApplyBlendState(1, nullptr, 0);
}

void SetFvfCached(const DeviceCallTable* calls, uint32_t fvf) {
  DeviceStateCache& cache = StateCache();
  if (cache.fvf == fvf) return;
  calls->setFvf(calls->context, fvf);
  cache.fvf = fvf;
}

Vertex2D ShapeVertex(float x, float y, uint32_t color) {
  return Vertex2D{x, y, Settings().vertexZ2D, 1.0f, color};
}

// Six triangle-list vertices of the rectangle (l, t)-(r, b) at the write pointer.
void WriteBoxVertices(Vertex2D* v, float l, float t, float r, float b, uint32_t color) {
  v[0] = ShapeVertex(l, t, color);
  v[1] = ShapeVertex(r, t, color);
  v[2] = ShapeVertex(l, b, color);
  v[3] = ShapeVertex(r, b, color);
  v[4] = ShapeVertex(l, b, color);
  v[5] = ShapeVertex(r, t, color);
}

void OrderAxes(int& x1, int& y1, int& x2, int& y2) {
  if (x1 > x2) {
    const int t = x1;
    x1 = x2;
    x2 = t;
  }
  if (y1 > y2) {
    const int t = y1;
    y1 = y2;
    y2 = t;
  }
}

// Collects circle points or spans and sends them in groups.
struct CircleSender {
  const DeviceCallTable* calls;
  uint32_t primitive;
  int groupSize;   // vertices per call
  int perPrim;     // vertices per primitive
  Vertex2D vertices[40];
  int pending;

  void Add(float x, float y) {
    vertices[pending].x = x;
    vertices[pending].y = y;
    if (++pending == groupSize) Flush();
  }
  void Flush() {
    if (pending == 0) return;
    G_D3D_MoveToTargetOrigin(vertices, pending, sizeof(Vertex2D));
    calls->drawPrimitiveUp(calls->context, primitive, static_cast<uint32_t>(pending / perPrim), vertices,
                           sizeof(Vertex2D));
    pending = 0;
  }
};

// Moves the midpoint walk ahead to the step just before the first one that can reach the
// area, for circles whose arc enters it late. The walk keeps, for each x, the largest
// y with 2x^2 + y^2 + (y - 1)^2 < 2r^2, and its decision variable is
// 2(x + 1)^2 + y^2 + (y - 1)^2 - 2r^2; both are set here directly (all terms fit
// unsigned 64 bits for any int radius).
void JumpAhead(int64_t cx, int64_t cy, int64_t r, const RECT& a, int64_t* x, int64_t* y, int64_t* d) {
  const int64_t distH = std::max<int64_t>({0, a.left - cx, cx - a.right});
  const int64_t distV = std::max<int64_t>({0, a.top - cy, cy - a.bottom});
  const int64_t target = std::min(distH, distV) - 1;
  if (target < 64 || target <= *x) return;
  const uint64_t r2 = 2 * static_cast<uint64_t>(r) * static_cast<uint64_t>(r);
  const uint64_t tx = static_cast<uint64_t>(target);
  auto below = [&](uint64_t yy) { return 2 * tx * tx + yy * yy + (yy - 1) * (yy - 1) < r2; };
  if (!below(1)) {
    *x = r + 1;  // the walk has ended before the target: nothing left to draw
    *y = 0;
    return;
  }
  uint64_t lo = 1, hi = static_cast<uint64_t>(r);  // below(lo) holds
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo + 1) / 2;
    if (below(mid)) lo = mid; else hi = mid - 1;
  }
  const uint64_t next = tx + 1;
  *x = target;
  *y = static_cast<int64_t>(lo);
  *d = static_cast<int64_t>(2 * next * next + lo * lo + (lo - 1) * (lo - 1) - r2);
}

// The midpoint walk of one octant from (0, r) with decision variable d, skipped ahead
// past what the area cannot show: visit(x, y, d) at each point up to the diagonal, d as
// it stands after that step.
template <class Visit>
void WalkOctant(int64_t cx, int64_t cy, int64_t r, const RECT& a, int64_t d, Visit&& visit) {
  int64_t x = 0, y = r;
  JumpAhead(cx, cy, r, a, &x, &y, &d);
  while (true) {
    if (d >= 0) {
      --y;
      d -= 4 * y;
    }
    ++x;
    d += 4 * x + 2;
    if (x > y) return;
    visit(x, y, d);
  }
}

// Whether every corner pixel of the area lies well inside the circle (no outline point
// can fall in the area then).
bool CircleCoversArea(int64_t cx, int64_t cy, int64_t r, const RECT& a) {
  if (r < 4) return false;
  const double limit = static_cast<double>(r - 2) * static_cast<double>(r - 2);
  const int64_t xs[2] = {a.left, a.right}, ys[2] = {a.top, a.bottom};
  for (int64_t x : xs)
    for (int64_t y : ys) {
      const double dx = static_cast<double>(x - cx), dy = static_cast<double>(y - cy);
      if (dx * dx + dy * dy >= limit) return false;
    }
  return true;
}

}  // namespace

uint32_t ShapeVertexColor(uint32_t screenColor) {
  int r = 0, g = 0, b = 0;
  SplitScreenColor(screenColor, &r, &g, &b);
  const uint32_t d = Settings().drawDiffuse;
  const uint32_t dr = (d >> 16) & 0xFF, dg = (d >> 8) & 0xFF, db = d & 0xFF;
  return (d & 0xFF000000u) | ((dr * static_cast<uint32_t>(r) / 255) << 16) |
         ((dg * static_cast<uint32_t>(g) / 255) << 8) | (db * static_cast<uint32_t>(b) / 255);
}

int G_D3D_DrawBoxFilled(int x1, int y1, int x2, int y2, uint32_t color, int) {
  if (!G_D3D_HasDevice()) return -1;
  OrderAxes(x1, y1, x2, y2);
  RECT box{x1, y1, x2, y2};
  ClipRectToRect(&box, &Settings().drawArea);
  if (box.right - box.left <= 0 || box.bottom - box.top <= 0) return 0;
  UntexturedPrepare(true);
  const uint32_t c = ShapeVertexColor(color);
  ApplyDirtyBlend();
  G_D3D_ReserveBatchVertices(6, kTriangleList);
  if (Batch().writePointer == nullptr) return 0;
  WriteBoxVertices(reinterpret_cast<Vertex2D*>(Batch().writePointer), static_cast<float>(box.left),
                   static_cast<float>(box.top), static_cast<float>(box.right), static_cast<float>(box.bottom), c);
  G_D3D_CommitBatchVertices(6);
  return 0;
}

int G_D3D_DrawBoxOutline(int x1, int y1, int x2, int y2, uint32_t color) {
  if (!G_D3D_HasDevice()) return -1;
  OrderAxes(x1, y1, x2, y2);
  // An empty box has no frame; one at most two pixels across is all frame, and its
  // strips would overlap (or turn inside out) and blend some pixels twice.
  const int64_t w = int64_t{x2} - x1, h = int64_t{y2} - y1;
  if (w <= 0 || h <= 0) return 0;
  const bool solid = w <= 2 || h <= 2;
  const int count = solid ? 6 : 24;
  UntexturedPrepare(false);
  const uint32_t c = ShapeVertexColor(color);
  ApplyDirtyBlend();
  G_D3D_ReserveBatchVertices(count, kTriangleList);
  if (Batch().writePointer == nullptr) return 0;
  Vertex2D* v = reinterpret_cast<Vertex2D*>(Batch().writePointer);
  const float l = static_cast<float>(x1), t = static_cast<float>(y1);
  const float r = static_cast<float>(x2), b = static_cast<float>(y2);
  if (solid) {
    WriteBoxVertices(v, l, t, r, b, c);
  } else {
    WriteBoxVertices(v, l, t, r, t + 1.0f, c);                     // top
    WriteBoxVertices(v + 6, r - 1.0f, t + 1.0f, r, b, c);          // right
    WriteBoxVertices(v + 12, l, t + 1.0f, l + 1.0f, b, c);         // left
    WriteBoxVertices(v + 18, l + 1.0f, b - 1.0f, r - 1.0f, b, c);  // bottom
  }
  G_D3D_CommitBatchVertices(count);
  return 0;
}

int G_D3D_DrawLineSegment(int x1, int y1, int x2, int y2, uint32_t color) {
  if (!G_D3D_HasDevice()) return -1;
  if (x1 == x2 && y1 == y2) return 0;
  UntexturedPrepare(false);
  const uint32_t c = ShapeVertexColor(color);
  ApplyDirtyBlend();
  G_D3D_ReserveBatchVertices(2, kLineList);
  if (Batch().writePointer == nullptr) return 0;
  float ex = static_cast<float>(x2), ey = static_cast<float>(y2);
  // The rasteriser leaves out a line's last pixel; pull the end in so the pixel before
  // it is the last one drawn, in either direction.
  if (x1 == x2) ey += y1 < y2 ? -0.1f : 0.1f;
  if (y1 == y2) ex += x1 < x2 ? -0.1f : 0.1f;
  Vertex2D* v = reinterpret_cast<Vertex2D*>(Batch().writePointer);
  v[0] = ShapeVertex(static_cast<float>(x1), static_cast<float>(y1), c);
  v[1] = ShapeVertex(ex, ey, c);
  G_D3D_CommitBatchVertices(2);
  return 0;
}

int G_D3D_DrawCircle(int cx, int cy, int r, uint32_t color, int fill) {
  G_D3D_FlushVertexBatch(0);
  const DeviceCallTable* calls = G_D3D_DeviceCalls();
  if (calls == nullptr) return -1;
  G_D3D_EnsureInScene();
  G_D3D_PrepareDrawState(nullptr, nullptr, kDrawForceColorMod);
  const uint32_t c = ShapeVertexColor(color);
  SetFvfCached(calls, kFvfXyzRhwDiffuse);
  CircleSender s{};
  s.calls = calls;
  for (Vertex2D& v : s.vertices) v = ShapeVertex(0.0f, 0.0f, c);

  // Decision variable and extents in 64 bits so that huge radii do not overflow.
  const int64_t d0 = 3 - 2 * static_cast<int64_t>(r);
  const int64_t X = cx, Y = cy;
  const RECT& a = Settings().drawArea;
  const int64_t left = a.left, right = a.right, top = a.top, bottom = a.bottom;
  if (X + r < left - 1 || X - r > right + 1 || Y + r < top - 1 || Y - r > bottom + 1) return 0;
  if (CircleCoversArea(X, Y, r, a)) {
    // The outline lies wholly outside the area; the disc fills all of it.
    if (!fill) return 0;
    s.primitive = kLineList;
    s.groupSize = 20;
    s.perPrim = 2;
    for (int row = a.top; row < a.bottom; ++row) {
      s.Add(static_cast<float>(a.left), static_cast<float>(row));
      s.Add(static_cast<float>(a.right), static_cast<float>(row));
    }
    s.Flush();
    return 0;
  }
  if (!fill) {
    s.primitive = kPointList;
    s.groupSize = 40;
    s.perPrim = 1;
    auto point = [&](int64_t px, int64_t py) {
      if (px < 0 || px > a.right || py < a.top || py > a.bottom) return;
      s.Add(static_cast<float>(px), static_cast<float>(py));
    };
    point(X - r, Y);
    point(X + r, Y);
    point(X, Y + r);
    point(X, Y - r);
    WalkOctant(X, Y, r, a, d0, [&](int64_t x, int64_t y, int64_t) {
      point(X + x, Y + y);
      point(X - x, Y + y);
      point(X + x, Y - y);
      point(X - x, Y - y);
      point(X + y, Y + x);
      point(X - y, Y + x);
      point(X + y, Y - x);
      point(X - y, Y - x);
    });
    s.Flush();
    return 0;
  }

  s.primitive = kLineList;
  s.groupSize = 20;
  s.perPrim = 2;
  const int rowCount = a.bottom > 0 ? a.bottom : 0;
  uint8_t* rows = static_cast<uint8_t*>(AllocMem(static_cast<size_t>(rowCount) + 1, __FILE__, __LINE__));
  if (rows == nullptr) {
    GraphicFatal("メモリの確保に失敗しました in G_D3D_DrawCircle");
    return -1;
  }
  std::memset(rows, 0, static_cast<size_t>(rowCount) + 1);
  auto span = [&](int64_t py, int64_t left, int64_t right) {
    if (py < a.top || py >= a.bottom || rows[py] != 0) return;
    if (right < a.left || left > a.right) return;
    if (left < a.left) left = a.left;
    if (right > a.right - 1) right = a.right - 1;
    s.Add(static_cast<float>(left), static_cast<float>(py));
    s.Add(static_cast<float>(right + 1), static_cast<float>(py));
    rows[py] = 1;
  };
  span(Y, X - r, X + r);
  if (d0 >= 0) {
    span(Y + r, X, X);
    span(Y - r, X, X);
  }
  WalkOctant(X, Y, r, a, d0, [&](int64_t x, int64_t y, int64_t d) {
    span(Y + x, X - y, X + y);
    span(Y - x, X - y, X + y);
    if (d >= 0) {
      span(Y + y, X - x, X + x);
      span(Y - y, X - x, X + x);
    }
  });
  s.Flush();
  FreeMem(rows);
  return 0;
}

int G_D3D_DrawUserVertices(GraphicRecord* record, const Vertex2DTex* vertices, int count, int primitiveType,
                           int transparency) {
  const DeviceCallTable* calls = G_D3D_DeviceCalls();
  if (calls == nullptr) return -1;
  G_D3D_FlushVertexBatch(0);
  G_D3D_EnsureInScene();
  DeviceStateCache& cache = StateCache();
  if (cache.blendTexture != nullptr || cache.force) {
    G_D3D_FlushVertexBatch(0);
    cache.blendTexture = nullptr;
    cache.blendDirty = 1;
  }
  const GraphicFormatDesc* desc = nullptr;
  DeviceTexture texture = nullptr;
  if (record != nullptr) {
    texture = record->storage->tiles[0].texture;
    desc = &record->storage->desc;
    G_D3D_SetStage0Texture(texture);
  }
  G_D3D_PrepareDrawState(desc, texture, transparency | 0x1078);
  SetFvfCached(calls, kFvfXyzRhwDiffuseTex1);
  uint32_t primitives = 0;
  switch (primitiveType) {
    case 1: primitives = static_cast<uint32_t>(count); break;
    case 2: primitives = static_cast<uint32_t>(count / 2); break;
    case 3: primitives = static_cast<uint32_t>(count - 1); break;
    case 4: primitives = static_cast<uint32_t>(count / 3); break;
    default: primitives = count >= 2 ? static_cast<uint32_t>(count - 2) : 0; break;
  }
  if (primitives == 0) return 0;
  // The caller's vertices stay as given: a target away from its surface's origin draws
  // a moved copy.
  Vertex2DTex* moved = nullptr;
  if (cache.targetOriginX != 0 || cache.targetOriginY != 0) {
    moved = static_cast<Vertex2DTex*>(AllocMem(sizeof(Vertex2DTex) * static_cast<size_t>(count), __FILE__, __LINE__));
    if (moved == nullptr) return -1;
    std::memcpy(moved, vertices, sizeof(Vertex2DTex) * static_cast<size_t>(count));
    G_D3D_MoveToTargetOrigin(moved, count, sizeof(Vertex2DTex));
  }
  calls->drawPrimitiveUp(calls->context, static_cast<uint32_t>(primitiveType), primitives,
                         moved != nullptr ? moved : vertices, sizeof(Vertex2DTex));
  FreeMem(moved);
  return 0;
}

namespace {

// The device table has no indexed draw; the pending strip is sent with its vertices
// laid out in index order, which gives the same triangles.
void DrawGridStrip(const DeviceCallTable* calls, const Vertex2DTex* vertices, const uint16_t* indices, int count) {
  if (count < 3) return;
  static Vertex2DTex expanded[1000];
  for (int i = 0; i < count; ++i) expanded[i] = vertices[indices[i]];
  G_D3D_MoveToTargetOrigin(expanded, count, sizeof(Vertex2DTex));
  SetFvfCached(calls, kFvfXyzRhwDiffuseTex1);
  calls->drawPrimitiveUp(calls->context, 5, static_cast<uint32_t>(count - 2), expanded, sizeof(Vertex2DTex));
}

}  // namespace

int G_D3D_DrawVertexGridStrips(int w, const Vertex2DTex* vertices, int h) {
  const DeviceCallTable* calls = G_D3D_DeviceCalls();
  if (calls == nullptr) return 0;
  // One row pair and its joins must fit the index array.
  if (w < 2 || h < 2 || w > 499 || vertices == nullptr) return -1;
  G_D3D_FlushVertexBatch(0);
  uint16_t indices[1000];
  int pending = 0;
  for (int r = 0; r + 1 < h; ++r) {
    const int base = r * w;
    if (pending + 2 * w + 2 > 1000) {
      DrawGridStrip(calls, vertices, indices, pending);
      pending = 0;
    } else if (pending > 0) {
      indices[pending++] = static_cast<uint16_t>(base + w);
    }
    for (int c = 0; c < w; ++c) {
      indices[pending++] = static_cast<uint16_t>(base + w + c);
      indices[pending++] = static_cast<uint16_t>(base + c);
    }
    if (r + 2 < h) {
      indices[pending] = indices[pending - 1];
      ++pending;
    }
  }
  DrawGridStrip(calls, vertices, indices, pending);
  return 0;
}

namespace {
int g_savedParam = 0;
uint8_t g_savedTint[3] = {255, 255, 255};

int SubtractEmulationStep(const RECT* rect, int finalMode) {
  GraphicsSettings& s = Settings();
  g_savedParam = s.blendParam;
  g_savedTint[0] = s.tintRed, g_savedTint[1] = s.tintGreen, g_savedTint[2] = s.tintBlue;
  s.tintRed = s.tintGreen = s.tintBlue = 255;
  if (s.blendMode != 3 || s.blendParam != 255) {
    WaitForActiveWindow();
    s.blendMode = 3;
    s.blendParam = 255;
    s.drawDiffuse = G_D3D_MakeDrawDiffuse();
  }
  G_D3D_DrawBoxFilled(rect->left, rect->top, rect->right, rect->bottom, MakeScreenColor(255, 255, 255), 1);
  s.tintRed = g_savedTint[0], s.tintGreen = g_savedTint[1], s.tintBlue = g_savedTint[2];
  s.drawDiffuse = G_D3D_MakeDrawDiffuse();
  return SetBlendingMode(finalMode, g_savedParam);
}
}  // namespace

int BeginSubtractEmulation(const RECT* rect) { return SubtractEmulationStep(rect, 5); }
int EndSubtractEmulation(const RECT* rect) { return SubtractEmulationStep(rect, 3); }
