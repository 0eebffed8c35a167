// The public 2D drawing operations: validate, wait while inactive, advance a movie the
// graphic shows, bracket the draw
// with the subtract emulation where the device lacks reverse subtraction, then hand
// it to the Direct3D back ends or to the software kernels.
#include "engine/graphics/draw_api.h"

#include <cmath>
#include <cstdint>

#include "engine/graphics/blend_state.h"
#include "engine/graphics/d3d_draw.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/mask_screen.h"
#include "engine/graphics/matrix_math.h"
#include "engine/graphics/movie_graphic.h"
#include "engine/graphics/system_link.h"
#include "engine/korvex.h"
#include "engine/softrender/raster.h"
#include "engine/softrender/soft_screen.h"
#include "engine/system/engine_state.h"
#include "engine/system/int_range.h"

// Truncation toward zero; positions beyond the int range (and NaN) stop at its ends.
int SaturatingToInt(float v) {
  if (!(v > -2147483648.0f)) return INT32_MIN;
  if (!(v < 2147483648.0f)) return INT32_MAX;
  return static_cast<int>(v);
}

namespace {

bool Direct3DInUse() { return GraphicsSystem().direct3DInUse != 0; }
bool IsDirect3DGraphic(const GraphicRecord* r) { return r->storage->desc.direct3D != 0; }

void WaitIfInactive() {
  WaitForActiveWindow();
}

bool Emulates(bool direct3D) {
  return direct3D && Settings().blendMode == 3 && !D3DLayer().reverseSubtractCap;
}

// The graphic behind a handle, or null when it is not valid, has no storage (a cell
// of a divided load beyond the image) or its blend graphic does not cover it.
GraphicRecord* DrawableGraphic(int handle) {
  GraphicRecord* r = GetGraphicRecord(handle);
  if (r == nullptr || r->storage == nullptr || CheckBlendImageCovers(r) != 0) return nullptr;
  return r;
}

// The record again after a wait for the window: the wait's message pass may have let a
// handler or a load job delete the graphic (or move its record), so nothing taken
// before it is used after it. Then the movie the graphic shows is advanced.
GraphicRecord* DrawableAfterWait(int handle) {
  GraphicRecord* r = DrawableGraphic(handle);
  return r != nullptr ? AdvanceGraphicMovie(handle, r) : nullptr;
}

bool MaskActive() { return IsMaskScreenActive() != 0; }

template <typename Draw>
int SubtractBracketed(bool direct3D, const RECT& rect, Draw draw) {
  if (!Emulates(direct3D)) return draw();
  BeginSubtractEmulation(&rect);
  const int result = draw();
  EndSubtractEmulation(&rect);
  return result;
}

// Runs the draw inside the mask screen's brackets and the subtract emulation's, each
// when it applies.
template <typename Draw>
int Bracketed(bool direct3D, const RECT& rect, Draw draw) {
  if (!MaskActive()) return SubtractBracketed(direct3D, rect, draw);
  BeginMaskRegion(&rect);
  const int result = SubtractBracketed(direct3D, rect, draw);
  EndMaskRegion(&rect);
  return result;
}

RECT Ordered(int x1, int y1, int x2, int y2) {
  return RECT{x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1};
}

bool Finite(double v) { return std::isfinite(v); }

// The caller's transparency flag as the draw-state bit: any other bits it carries must
// not reach the internal draw flags.
int TransparencyBit(int transparency) { return transparency != 0 ? kDrawTransparent : 0; }

// The software kernels clip against their own copy of the draw area.
void SyncSoftArea() {
  const GraphicsSettings& s = Settings();
  const uint32_t tint = uint32_t{s.tintBlue} | uint32_t{s.tintGreen} << 8 | uint32_t{s.tintRed} << 16;
  SyncSoftSettings(s.drawArea, s.blendMode, s.blendParam, tint);
}

// Narrows the draw area to `area` (within the current one) for one draw and puts the
// caller's area back when it goes out of scope.
class NarrowedDrawArea {
 public:
  explicit NarrowedDrawArea(RECT area) : saved_(Settings().drawArea) {
    GraphicsSettings& s = Settings();
    for (int i = 0; i < 4; ++i) savedF_[i] = s.drawAreaF[i];
    ClipRectToRect(&area, &saved_);
    s.drawArea = area;
    s.drawAreaF[0] = static_cast<float>(area.left);
    s.drawAreaF[1] = static_cast<float>(area.top);
    s.drawAreaF[2] = static_cast<float>(area.right);
    s.drawAreaF[3] = static_cast<float>(area.bottom);
    SyncSoftArea();
  }
  ~NarrowedDrawArea() {
    GraphicsSettings& s = Settings();
    s.drawArea = saved_;
    for (int i = 0; i < 4; ++i) s.drawAreaF[i] = savedF_[i];
    SyncSoftArea();
  }
  NarrowedDrawArea(const NarrowedDrawArea&) = delete;
  NarrowedDrawArea& operator=(const NarrowedDrawArea&) = delete;

 private:
  RECT saved_;
  float savedF_[4];
};

}  // namespace

int CheckBlendImageCovers(const GraphicRecord* record) {
  const int blend = Settings().blendGraphic;
  if (blend < 0) return 0;
  int w = 0, h = 0;
  if (GetGraphicSize(blend, &w, &h) != 0) return -1;
  return (w < record->width || h < record->height) ? -1 : 0;
}

int DrawGraphicAt(int x, int y, int graphic, int transparency) {
  if (!SystemState().initialised) return -1;
  if (Settings().drawAreaEmpty) return 0;
  GraphicRecord* r = DrawableGraphic(graphic);
  if (r == nullptr) return -1;
  WaitIfInactive();
  r = DrawableAfterWait(graphic);
  if (r == nullptr) return -1;
  const RECT rect{x, y, SaturatingAdd(x, r->width), SaturatingAdd(y, r->height)};
  const bool d3d = IsDirect3DGraphic(r);
  return Bracketed(d3d, rect, [&] {
    if (d3d) return G_D3D_DrawGraphicAt(r, x, y, static_cast<float>(x), static_cast<float>(y), TransparencyBit(transparency), 1);
    return RenderGraphicToSoftTarget(&r->view, x, y, transparency);
  });
}

namespace {

int StretchedCommon(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2, int graphic,
                    int transparency, int keepAlphaTest) {
  if (Settings().drawAreaEmpty) return 0;
  GraphicRecord* r = DrawableGraphic(graphic);
  if (r == nullptr) return -1;
  WaitIfInactive();
  r = DrawableAfterWait(graphic);
  if (r == nullptr) return -1;
  const RECT rect = Ordered(x1, y1, x2, y2);
  const bool d3d = IsDirect3DGraphic(r);
  return Bracketed(d3d, rect, [&] {
    if (d3d)
      return G_D3D_DrawGraphicStretched(r, x1, y1, x2, y2, fx1, fy1, fx2, fy2, TransparencyBit(transparency), keepAlphaTest);
    return RenderGraphicStretchedToSoftTarget(&r->view, x1, y1, x2, y2, transparency);
  });
}

}  // namespace

int DrawGraphicStretched(int x1, int y1, int x2, int y2, int graphic, int transparency) {
  return StretchedCommon(x1, y1, x2, y2, static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
                         static_cast<float>(y2), graphic, transparency, 1);
}

int DrawGraphicStretchedFloat(float x1, float y1, float x2, float y2, int graphic, int transparency) {
  if (!Finite(x1) || !Finite(y1) || !Finite(x2) || !Finite(y2)) return -1;
  return StretchedCommon(SaturatingToInt(x1), SaturatingToInt(y1), SaturatingToInt(x2), SaturatingToInt(y2), x1, y1, x2, y2, graphic, transparency, 0);
}

int DrawGraphicRotatedFloat(float x, float y, double scale, double angle, int graphic, int transparency, int turn) {
  // A position, scale or angle that is not a finite number has no place to draw.
  if (!Finite(x) || !Finite(y) || !Finite(scale) || !Finite(angle)) return -1;
  // A scale no float can hold is as unusable as an infinite one.
  if (std::fabs(scale) > 3.4028234663852886e38) return -1;
  const int ix = SaturatingToInt(x), iy = SaturatingToInt(y);
  if (Settings().drawAreaEmpty) return 0;
  GraphicRecord* r = DrawableGraphic(graphic);
  if (r == nullptr) return -1;
  RECT rect{0, 0, 0, 0};
  if (Emulates(IsDirect3DGraphic(r)) || MaskActive()) {
    const int w = r->width, h = r->height;
    const float cx[4] = {static_cast<float>(-(w / 2)), static_cast<float>(w - w / 2),
                         static_cast<float>(-(w / 2)), static_cast<float>(w - w / 2)};
    const float cy[4] = {static_cast<float>(-(h / 2)), static_cast<float>(-(h / 2)),
                         static_cast<float>(h - h / 2), static_cast<float>(h - h / 2)};
    const float s = std::sin(static_cast<float>(angle)), c = std::cos(static_cast<float>(angle));
    const float sc = static_cast<float>(scale);
    float minX = 1e30f, minY = 1e30f, maxX = -1e30f, maxY = -1e30f;
    for (int i = 0; i < 4; ++i) {
      const float px = (cx[i] * c - cy[i] * s) * sc + static_cast<float>(ix);
      const float py = (cx[i] * s + cy[i] * c) * sc + static_cast<float>(iy);
      minX = std::fmin(minX, px);
      maxX = std::fmax(maxX, px);
      minY = std::fmin(minY, py);
      maxY = std::fmax(maxY, py);
    }
    rect = RECT{SaturatingToInt(minX - 5.0f), SaturatingToInt(minY - 5.0f), SaturatingToInt(maxX + 5.0f), SaturatingToInt(maxY + 5.0f)};
  }
  WaitIfInactive();
  r = DrawableAfterWait(graphic);
  if (r == nullptr) return -1;
  const bool d3d = IsDirect3DGraphic(r);
  return Bracketed(d3d, rect, [&] {
    if (d3d) return G_D3D_DrawGraphicRotated(r, x, y, scale, angle, TransparencyBit(transparency), turn);
    return RenderGraphicRotatedToSoftTarget(&r->view, x, y, scale, angle, transparency, turn);
  });
}

int DrawGraphicRotated(int x, int y, double scale, double angle, int graphic, int transparency, int turn) {
  return DrawGraphicRotatedFloat(static_cast<float>(x), static_cast<float>(y), scale, angle, graphic, transparency,
                                 turn);
}

int DrawGraphicQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graphic,
                    int transparency) {
  const float all[8] = {x1, y1, x2, y2, x3, y3, x4, y4};
  for (float v : all)
    if (!Finite(v)) return -1;
  if (Settings().drawAreaEmpty) return 0;
  GraphicRecord* r = DrawableGraphic(graphic);
  if (r == nullptr) return -1;
  RECT rect{16777215, 16777215, 0, 0};
  for (int i = 0; i < 4; ++i) {
    const int x = SaturatingToInt(all[i * 2]), y = SaturatingToInt(all[i * 2 + 1]);
    rect.left = x < rect.left ? x : rect.left;
    rect.top = y < rect.top ? y : rect.top;
    rect.right = x > rect.right ? x : rect.right;
    rect.bottom = y > rect.bottom ? y : rect.bottom;
  }
  WaitIfInactive();
  r = DrawableAfterWait(graphic);
  if (r == nullptr) return -1;
  const bool d3d = IsDirect3DGraphic(r);
  // Corners arrive clockwise; the back ends take top-left, top-right, bottom-left, bottom-right.
  return Bracketed(d3d, rect, [&] {
    if (d3d) return G_D3D_DrawGraphicQuadTiled(x1, y1, x2, y2, x4, y4, x3, y3, r, TransparencyBit(transparency));
    return RenderGraphicQuadFToSoftTarget(&r->view, x1, y1, x2, y2, x4, y4, x3, y3, transparency);
  });
}

int DrawGraphicMirrored(int x, int y, int graphic, int transparency) {
  const GraphicRecord* r = GetGraphicRecord(graphic);
  if (r == nullptr) return -1;
  // A far edge beyond the int range lies beyond every draw area: nothing to draw.
  if (int64_t{x} + r->width > INT32_MAX || int64_t{y} + r->height > INT32_MAX) return 0;
  return DrawGraphicStretched(x + r->width, y, x, y + r->height, graphic, transparency);
}

int DrawGraphicRegion(int x, int y, int sourceX, int sourceY, int width, int height, int graphic, int transparency,
                      int mirror) {
  NarrowedDrawArea narrowed(RECT{x, y, SaturatingAdd(x, width), SaturatingAdd(y, height)});
  if (!mirror) return DrawGraphicAt(SaturatingSub(x, sourceX), SaturatingSub(y, sourceY), graphic, transparency);
  const GraphicRecord* r = GetGraphicRecord(graphic);
  if (r == nullptr) return -1;
  const int mirroredX = ClampToInt(int64_t{x} + sourceX + width - r->width);
  return DrawGraphicMirrored(mirroredX, SaturatingSub(y, sourceY), graphic, transparency);
}

int DrawGraphicPartStretched(float x1, float y1, float x2, float y2, int sourceX, int sourceY, int width, int height,
                             int graphic, int transparency) {
  if (!Finite(x1) || !Finite(y1) || !Finite(x2) || !Finite(y2) || width <= 0 || height <= 0) return -1;
  if (GetGraphicRecord(graphic) == nullptr) return -1;
  // The part as a graphic of its own: clipped to the source, refused when it starts
  // outside it, and stretched whole into the rectangle.
  const int part = CreateDerivedGraphic(sourceX, sourceY, width, height, graphic);
  if (part == -1) return -1;
  const int result = DrawGraphicStretchedFloat(x1, y1, x2, y2, part, transparency);
  DeleteGraphicHandle(part);
  return result;
}

int DrawBoxFilled(int x1, int y1, int x2, int y2, uint32_t color) {
  if (Settings().drawAreaEmpty) return 0;
  WaitIfInactive();
  const bool d3d = Direct3DInUse();
  return Bracketed(d3d, Ordered(x1, y1, x2, y2), [&] {
    if (d3d) return G_D3D_DrawBoxFilled(x1, y1, x2, y2, color, 1);
    return FillBoxOnSoftTarget(x1, y1, x2, y2, color);
  });
}

int DrawBoxOutline(int x1, int y1, int x2, int y2, uint32_t color) {
  if (Settings().drawAreaEmpty) return 0;
  WaitIfInactive();
  const bool d3d = Direct3DInUse();
  return Bracketed(d3d, Ordered(x1, y1, x2, y2), [&] {
    if (d3d) return G_D3D_DrawBoxOutline(x1, y1, x2, y2, color);
    return DrawBoxOutlineSoftware(x1, y1, x2, y2, color);
  });
}

int DrawRectangle(int x1, int y1, int x2, int y2, uint32_t color, int fill) {
  return fill ? DrawBoxFilled(x1, y1, x2, y2, color) : DrawBoxOutline(x1, y1, x2, y2, color);
}

int DrawLineSegment(int x1, int y1, int x2, int y2, uint32_t color, int thickness) {
  if (thickness > 1) return DrawThickLine(x1, y1, x2, y2, color, thickness);
  if (Settings().drawAreaEmpty) return 0;
  WaitIfInactive();
  RECT rect = Ordered(x1, y1, x2, y2);
  rect.right = SaturatingAdd(rect.right, 1);
  rect.bottom = SaturatingAdd(rect.bottom, 1);
  const bool d3d = Direct3DInUse();
  return Bracketed(d3d, rect, [&] {
    if (d3d) return G_D3D_DrawLineSegment(x1, y1, x2, y2, color);
    if (SoftDrawTarget == nullptr) return -1;
    RenderLineToMemImg(SoftDrawTarget, x1, y1, x2, y2, static_cast<int>(color));
    return 0;
  });
}

int DrawCircleAt(int cx, int cy, int r, uint32_t color, int fill) {
  if (Settings().drawAreaEmpty) return 0;
  WaitIfInactive();
  if (r < 0) return 0;
  // The rectangle in 64 bits: a huge radius must not wrap it.
  const int64_t lo = static_cast<int64_t>(r) + 1;
  const RECT rect{ClampToInt(cx - lo), ClampToInt(cy - lo), ClampToInt(cx + lo), ClampToInt(cy + lo)};
  const bool d3d = Direct3DInUse();
  return Bracketed(d3d, rect, [&] {
    if (d3d) return G_D3D_DrawCircle(cx, cy, r, color, fill);
    if (SoftDrawTarget == nullptr) return -1;
    RenderCircleToMemImg(SoftDrawTarget, cx, cy, r, static_cast<int>(color), fill);
    return 0;
  });
}

int DrawThickLine(int x1, int y1, int x2, int y2, uint32_t color, int thickness) {
  if (Settings().drawAreaEmpty) return 0;
  // Equal ends have no direction to widen across.
  if (x1 == x2 && y1 == y2) return 0;
  const float ex = static_cast<float>(int64_t{x2} - x1), ey = static_cast<float>(int64_t{y2} - y1);
  const float length = std::sqrt(ex * ex + ey * ey);
  const float nx = ey * static_cast<float>(thickness) * 0.5f / length;
  const float ny = -ex * static_cast<float>(thickness) * 0.5f / length;
  const float px[4] = {x1 + nx, x2 + nx, x1 - nx, x2 - nx};
  const float py[4] = {y1 + ny, y2 + ny, y1 - ny, y2 - ny};
  if (Direct3DInUse()) {
    int red = 0, green = 0, blue = 0;
    SplitScreenColor(color, &red, &green, &blue);
    UserVertex2D v[4];
    for (int i = 0; i < 4; ++i) {
      v[i] = UserVertex2D{px[i], py[i], 0.0f, 0.0f, static_cast<uint8_t>(blue), static_cast<uint8_t>(green),
                          static_cast<uint8_t>(red), 255};
    }
    DrawVertexTriangles(v, 4, 5, NoGraphic, 0, 0);
    return 0;
  }
  int corners[8];
  for (int i = 0; i < 4; ++i) {
    corners[i * 2] = SaturatingToInt(px[i]);
    corners[i * 2 + 1] = SaturatingToInt(py[i]);
  }
  DrawQuadSoftware(corners, 1, color);
  return 0;
}

int DrawBoxOutlineSoftware(int x1, int y1, int x2, int y2, uint32_t color) {
  if (SoftDrawTarget == nullptr) return -1;
  // The frame of the box the corners span, whichever way round they come, as on Direct3D.
  const RECT box = Ordered(x1, y1, x2, y2);
  x1 = box.left, y1 = box.top, x2 = box.right, y2 = box.bottom;
  const int64_t w = int64_t(x2) - x1, h = int64_t(y2) - y1;
  if (w <= 0 || h <= 0) return 0;
  // At most two pixels across the box is all frame; its lines would draw nothing (one
  // pixel) or cover some pixels twice.
  if (w <= 2 || h <= 2) return FillBoxOnSoftTarget(x1, y1, x2, y2, color);
  const int X2 = x2 - 1, Y2 = y2 - 1;
  const int c = static_cast<int>(color), p = Settings().blendParam;
  const MemImgLineSpec lines[4] = {
      {x1, y1, X2, y1, c, p}, {X2, y1, X2, Y2, c, p}, {X2, Y2, x1, Y2, c, p}, {x1, Y2, x1, y1, c, p}};
  RenderLinesToMemImg(SoftDrawTarget, lines, 4);
  return 0;
}

int DrawQuadSoftware(const int corners[8], int fill, uint32_t color) {
  if (SoftDrawTarget == nullptr || fill != 1) return 0;
  const MemImgVertex first[3] = {
      {corners[0], corners[1], 0, 0}, {corners[2], corners[3], 0, 0}, {corners[4], corners[5], 0, 0}};
  const MemImgVertex second[3] = {
      {corners[6], corners[7], 0, 0}, {corners[4], corners[5], 0, 0}, {corners[2], corners[3], 0, 0}};
  RenderTriangleToMemImg(SoftDrawTarget, nullptr, first, 0, SoftBlendImage, static_cast<int>(color));
  RenderTriangleToMemImg(SoftDrawTarget, nullptr, second, 0, SoftBlendImage, static_cast<int>(color));
  return 0;
}
