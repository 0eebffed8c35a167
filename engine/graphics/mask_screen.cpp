/*
 * Redirects drawing into a screen-sized side surface and copies back to the real target just the
 * pixels an 8-bit mask lets through. SetMaskScreenUse switches the draw destination; from then on
 * the opening bracket seeds the side surface with the target's pixels and the closing bracket
 * merges the result. The merge is a per-pixel loop in software and one alpha-tested quad on
 * Direct3D, where a texture mirrors the mask bytes. All paths share one state record, whose byte
 * buffer is the source that texture is refilled from. Resources have to be created before use is
 * switched on, and device objects can be dropped and rebuilt while the bytes stay.
 */
#include "engine/graphics/mask_screen.h"

#include <cstring>

#include "engine/graphics/blend_state.h"
#include "engine/graphics/device_codes.h"
#include "engine/graphics/format_table.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/matrix_math.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/surface_copy.h"
#include "engine/graphics/texture_calls.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/image/pixel_image.h"
#include "engine/softrender/soft_screen.h"
#include "engine/system/handles.h"
#include "engine/system/int_range.h"
#include "engine/system/memory.h"

namespace {

MaskScreenState g_mask{};
MaskRecord g_records[kMaxMaskHandles]{};

// Indexes into the layer's format table. A zero entry there means no usable texture format was
// found, and creation stops.
constexpr uint32_t kFormatSlotDrawable = 16, kFormatSlotAlphaTest = 17;
constexpr uint32_t kUsageRenderTarget = 0x1;
constexpr int kCmpEqual = 3, kCmpNotEqual = 6;
// Has to match the field order of Vertex2DTex: position with rhw, colour, then one pair of texture
// coordinates.
constexpr uint32_t kFvfPretransformedTex = 0x144;  // XYZRHW | DIFFUSE | TEX1
constexpr uint32_t kTriangleStrip = 5;

bool Direct3D() { return GraphicsSystem().direct3DInUse != 0; }

// The rectangle inside the draw area; false when nothing is left.
bool ClipToDrawArea(const RECT* rect, RECT* out) {
  *out = *rect;
  // Clipping clamps edges instead of reporting a miss, so a rectangle wholly outside ends with two
  // equal edges and the comparison below turns that into false.
  ClipRectToRect(out, &Settings().drawArea);
  return out->left < out->right && out->top < out->bottom;
}

// The image software draws reach without a mask: the draw-target graphic's view if its handle is
// still valid, otherwise the primary surface.
MEMIMG* RealSoftTarget() {
  GraphicRecord* graphic = ValidGraphicRecord(Settings().drawTarget);
  if (graphic != nullptr) return &graphic->view;
  return &PrimarySurfaceMemImg;
}

// Takes the address of the pointer so that it can be cleared, which makes a second release of the
// same slot do nothing.
void ReleaseDeviceObject(void** object) {
  if (*object == nullptr) return;
  const TextureCallTable* t = G_D3D_TextureCalls();
  if (t != nullptr) t->release(t->context, *object);
  *object = nullptr;
}

// Fills `rect` of the mask image texture: the format's full alpha where the mask byte
// is set, nothing else. Without a buffer the rectangle is cleared.
int WriteMaskImageTexture(const RECT& rect) {
  const TextureCallTable* t = G_D3D_TextureCalls();
  // The format must be the one the image texture was created with, since its pixel size and alpha
  // bits decide how each texel is written.
  const ColorFormat* format = GetColorFormatForD3DFormat(D3DLayer().formatTable[kFormatSlotAlphaTest]);
  if (t == nullptr || format == nullptr || g_mask.imageTexture == nullptr) return -1;
  void* bits = nullptr;
  int pitch = 0;
  // Only `rect` is locked, so `bits` points at its top-left texel. Texture offsets below are
  // therefore relative to the rectangle, while mask offsets stay in screen coordinates.
  if (t->lockTexture(t->context, g_mask.imageTexture, 0, &rect, 0, &bits, &pitch) != 0) return -1;
  const int bytes = format->bytesPerPixel;
  for (int y = rect.top; y < rect.bottom; ++y) {
    uint8_t* row = static_cast<uint8_t*>(bits) + static_cast<size_t>(y - rect.top) * pitch;
    for (int x = rect.left; x < rect.right; ++x) {
      const bool set = g_mask.buffer != nullptr && g_mask.buffer[static_cast<size_t>(y) * g_mask.pitch + x] != 0;
      const uint32_t value = set ? format->alphaMask : 0;
      // Copies just the low bytes of the value, so 16-bit and 32-bit formats share this loop: with
      // 2 bytes per pixel an alpha mask of 0x8000 is written as 00 80.
      std::memcpy(row + static_cast<size_t>(x - rect.left) * bytes, &value, static_cast<size_t>(bytes));
    }
  }
  t->unlockTexture(t->context, g_mask.imageTexture, 0);
  return 0;
}

// Does nothing when the image already exists, so it can be called again on a restore.
int CreateSoftMaskScreen() {
  if (g_mask.softValid) return 0;
  const GraphicsSystemState& g = GraphicsSystem();
  if (CreateMemImgInScreenFormat(&g_mask.softScreen, g.screenWidth, g.screenHeight, -1) != 0) {
    GraphicFatal("マスク用 MEMIMG の作成に失敗しました");
    return -1;
  }
  g_mask.softValid = 1;
  return 0;
}

// Builds whichever device objects are still null and leaves the others alone, so a call after a
// partial failure resumes where the last one stopped.
int CreateDeviceMaskScreen() {
  const D3DLayerFlags& layer = D3DLayer();
  if (layer.formatTable[kFormatSlotDrawable] == 0) {
    GraphicFatal("マスク描画用カラーバッファで使用できるテクスチャフォーマットがありませんでした");
    return -1;
  }
  if (layer.formatTable[kFormatSlotAlphaTest] == 0) {
    GraphicFatal("マスク描画用アルファチャンネルバッファで使用できるテクスチャフォーマットがありませんでした");
    return -1;
  }
  const TextureCallTable* t = G_D3D_TextureCalls();
  if (t == nullptr) return -1;
  const GraphicsSystemState& g = GraphicsSystem();
  // Texture sides are rounded up to powers of two, so a 640 x 480 screen gets 1024 x 512. Only the
  // screen-sized corner is used, and texture coordinates must be divided by these sizes, not by
  // the screen's.
  g_mask.textureWidth = ClampToInt(PowerOfTwoAtLeast(g.screenWidth));
  g_mask.textureHeight = ClampToInt(PowerOfTwoAtLeast(g.screenHeight));
  if (g_mask.imageTexture == nullptr) {
    if (t->createTexture(t->context, g_mask.textureWidth, g_mask.textureHeight, 1, kUsageDynamic,
                         layer.formatTable[kFormatSlotAlphaTest], kPoolDefault, &g_mask.imageTexture) != 0) {
      // Kept null after a failure, because null is what marks the object as still to be created.
      g_mask.imageTexture = nullptr;
      GraphicFatal("マスク用イメージテクスチャの作成に失敗しました");
      return -1;
    }
    // A new texture has no defined contents, so it is filled from the mask bytes at once. This is
    // also how a mask survives the loss of the device.
    const RECT screen{0, 0, g.screenWidth, g.screenHeight};
    WriteMaskImageTexture(screen);
  }
  if (g_mask.screenTexture == nullptr) {
    if (t->createTexture(t->context, g_mask.textureWidth, g_mask.textureHeight, 1, kUsageRenderTarget,
                         layer.screenFormat, kPoolDefault, &g_mask.screenTexture) != 0) {
      g_mask.screenTexture = nullptr;
      GraphicFatal("マスク用スクリーンテクスチャの作成に失敗しました");
      return -1;
    }
  }
  if (g_mask.screenSurface == nullptr &&
      t->getSurfaceLevel(t->context, g_mask.screenTexture, 0, &g_mask.screenSurface) != 0) {
    g_mask.screenSurface = nullptr;
    return -1;
  }
  return 0;
}

// Sets the device and the state cache together; a cache entry left behind would make later texture
// changes compare against the wrong binding.
void BindStageTexture(const DeviceCallTable* d, int stage, DeviceTexture texture) {
  d->setTexture(d->context, static_cast<uint32_t>(stage), texture);
  StateCache().applied.stages[stage].texture = texture;
}

struct TargetOrigin {
  int x, y;
};

// The real target's top-left corner in its surface: a derived graphic or a cell lies
// away from its surface's origin, while the mask screen holds the target's pixels from
// its own.
TargetOrigin RealTargetOrigin() {
  // The back buffers and graphics without tiles start at their surface's own corner, hence the
  // zero origin.
  GraphicRecord* graphic = ValidGraphicRecord(Settings().drawTarget);
  if (graphic == nullptr || graphic->drawTileCount < 1) return TargetOrigin{0, 0};
  const GraphicDrawTile& first = GraphicDrawTiles(graphic)[0];
  return TargetOrigin{first.srcX, first.srcY};
}

// The render target and the origin draws are moved to go together (the target change
// flushes the batch, whose vertices move when they are drawn).
void UseRenderSurface(DeviceSurface surface, bool maskScreen) {
  // Has to come before the origin changes: vertices flushed by this call were queued for the old
  // target and still need the old offset.
  G_D3D_SetRenderTarget(surface);
  const TargetOrigin o = maskScreen ? TargetOrigin{0, 0} : RealTargetOrigin();
  StateCache().targetOriginX = o.x;
  StateCache().targetOriginY = o.y;
}

// The mask screen's pixels of `rect` onto the real target through the alpha test
// against the mask image texture, as one pre-transformed quad.
void DrawMaskedQuad(const RECT& rect) {
  const DeviceCallTable* d = G_D3D_DeviceCalls();
  DeviceStateCache& c = StateCache();
  const RECT& area = Settings().drawArea;
  // Switching to the real target first also flushes draws still queued for the mask screen, so its
  // texture is complete before the quad samples it.
  UseRenderSurface(g_mask.realTarget, false);
  const TargetOrigin origin{c.targetOriginX, c.targetOriginY};
  const int savedZ = c.zEnable;
  G_D3D_SetZEnable(0);
  // The quad relies on fixed-function stages, so bound shaders must go. The batch is flushed first
  // because its vertices were queued under those shaders, and the cache is cleared to match the
  // device.
  if (c.vertexShader != nullptr || c.pixelShader != nullptr) {
    G_D3D_FlushVertexBatch(0);
    d->clearShaders(d->context, 1, 1);
    c.vertexShader = c.pixelShader = c.vertexDeclaration = nullptr;
    c.userVertexShader = c.userPixelShader = 0;
  }
  // Direct3D 9 resets the viewport to the whole surface when the render target changes, so the
  // draw area has to be set again after each switch.
  G_D3D_SetViewportRect(area.left, area.top, area.right, area.bottom);

  CustomStageSet set{};
  set.alphaTestEnable = 1;
  set.alphaRef = 0;
  // With a reference of 0, "equal" passes texels whose mask byte is 0 and "not equal" passes those
  // whose byte is set. Blending is off, so a passing pixel replaces the target's pixel outright.
  set.alphaFunc = g_mask.reverse ? kCmpNotEqual : kCmpEqual;
  set.alphaBlendEnable = 0;
  set.textureFactor = -1;
  set.srcBlend = dc::kBlendOne;
  set.destBlend = dc::kBlendZero;
  set.blendOp = dc::kBlendOpAdd;
  set.stageCount = 2;
  // Stage 0 takes the mask screen's texel. Stage 1 replaces one of its two channel groups with the
  // mask image's and keeps the other, so the test sees the mask's alpha while the colour stays the
  // mask screen's.
  set.stages[0] = CustomStageEntry{0, 0, 0, dc::kTaTexture, dc::kTaDiffuse, dc::kTopSelectArg1,
                                   dc::kTaTexture, dc::kTaDiffuse, dc::kTopSelectArg1};
  set.stages[1] = CustomStageEntry{0, 0, 0, dc::kTaTexture, dc::kTaCurrent, dc::kTopSelectArg1,
                                   dc::kTaCurrent, dc::kTaDiffuse, dc::kTopSelectArg1};
  // A forced alpha-test setting must not replace the mask's own test.
  const int savedTestMode = c.alphaTestMode;
  // Lifted just for this one state change and put back straight after, so later draws still get
  // the forced setting.
  c.alphaTestMode = -1;
  G_D3D_ApplyRenderStateSet(&set, 0, 0);
  c.alphaTestMode = savedTestMode;
  BindStageTexture(d, 0, g_mask.screenTexture);
  BindStageTexture(d, 1, g_mask.imageTexture);

  // Positions get the target origin added but texture coordinates do not, because the mask screen
  // starts at its own corner. The half pixel lines texel centres up with pixel centres in Direct3D
  // 9. With a texture 1024 wide, x = 320 gives u = 0.3125 whatever the origin is.
  const float tw = static_cast<float>(g_mask.textureWidth), th = static_cast<float>(g_mask.textureHeight);
  const float x[2] = {static_cast<float>(rect.left), static_cast<float>(rect.right)};
  const float y[2] = {static_cast<float>(rect.top), static_cast<float>(rect.bottom)};
  Vertex2DTex quad[4];
  for (int i = 0; i < 4; ++i) {
    // Bit 0 of i picks left or right and bit 1 top or bottom, giving top-left, top-right,
    // bottom-left, bottom-right, the order a two-triangle strip needs.
    const float px = x[i & 1], py = y[i >> 1];
    quad[i] = Vertex2DTex{px + static_cast<float>(origin.x) - 0.5f, py + static_cast<float>(origin.y) - 0.5f, 0.0f,
                          1.0f, 0xFFFFFFFFu, px / tw, py / th};
  }
  if (c.fvf != kFvfPretransformedTex) {
    d->setFvf(d->context, kFvfPretransformedTex);
    c.fvf = kFvfPretransformedTex;
  }
  G_D3D_EnsureInScene();
  d->drawPrimitiveUp(d->context, kTriangleStrip, 2, quad, sizeof(Vertex2DTex));
  G_D3D_CloseScene();

  // The mask screen's texture is about to be the render target again, and a texture must not be
  // sampled and drawn into at the same time.
  BindStageTexture(d, 0, nullptr);
  BindStageTexture(d, 1, nullptr);
  // The stage and blend states were set behind the regular draw path, so it is told to send its
  // own again.
  c.blendDirty = c.textureDirty = 1;
  G_D3D_SetZEnable(savedZ);
  UseRenderSurface(g_mask.screenSurface, true);
  G_D3D_SetViewportRect(area.left, area.top, area.right, area.bottom);
}

// A pixel is copied when exactly one of "mask byte is 0" and "reverse is on" holds. Byte 0 copies
// in normal mode, byte 5 copies in reverse mode. No bounds are checked here, so `rect` must
// already lie inside the mask and both images.
template <typename Pixel>
void CopyWhereMaskAllows(const MEMIMG& from, MEMIMG* to, const RECT& rect) {
  for (int y = rect.top; y < rect.bottom; ++y) {
    const uint8_t* mask = g_mask.buffer + static_cast<size_t>(y) * g_mask.pitch;
    const Pixel* source = reinterpret_cast<const Pixel*>(from.pixels + static_cast<size_t>(y) * from.base->pitch);
    Pixel* dest = reinterpret_cast<Pixel*>(to->pixels + static_cast<size_t>(y) * to->base->pitch);
    for (int x = rect.left; x < rect.right; ++x)
      if ((mask[x] == 0) != (g_mask.reverse != 0)) dest[x] = source[x];
  }
}

// The software merge. It takes its rectangle by value because it narrows it further to the area
// that the target and the mask screen share.
void EndSoftRegion(RECT rect) {
  MEMIMG* target = RealSoftTarget();
  if (!IsMemImgValid(target) || g_mask.buffer == nullptr) return;
  // Draw areas of graphics larger than the screen reach past the mask.
  const RECT bounds{0, 0, target->width < g_mask.softScreen.width ? target->width : g_mask.softScreen.width,
                    target->height < g_mask.softScreen.height ? target->height : g_mask.softScreen.height};
  ClipRectToRect(&rect, &bounds);
  if (rect.left >= rect.right || rect.top >= rect.bottom) return;
  const int bytes = target->base->pixelBytes;
  // Pixels are moved as whole units without conversion, so both images need the same pixel size,
  // and only 2 and 4 bytes are handled.
  if (bytes != g_mask.softScreen.base->pixelBytes) return;
  if (bytes == 4) CopyWhereMaskAllows<uint32_t>(g_mask.softScreen, target, rect);
  else if (bytes == 2) CopyWhereMaskAllows<uint16_t>(g_mask.softScreen, target, rect);
}

}  // namespace

MaskScreenState& MaskScreen() { return g_mask; }
MaskRecord& MaskRecordAt(int slot) { return g_records[slot]; }

// The check value must match as well as the slot, so an old handle to a slot that has since been
// reused is refused with -1.
int DeleteMaskHandle(int handle) {
  if (handle < 0 || HandleTypeOf(handle) != HandleTypeMask) return -1;
  const int slot = HandleSlotOf(handle);
  if (slot >= kMaxMaskHandles) return -1;
  MaskRecord& r = g_records[slot];
  if (!r.inUse || r.check != HandleCheckOf(handle)) return -1;
  // Freed before the record is reset, as the reset wipes the only pointer held here.
  if (r.pixels != nullptr) FreeMem(r.pixels);
  r = MaskRecord{};
  return 0;
}

int DeleteAllMaskHandles() {
  // Rebuilds each handle from its slot and check value, so the deletion passes the same validation
  // as a single one.
  for (int slot = 0; slot < kMaxMaskHandles; ++slot)
    if (g_records[slot].inUse == 1) DeleteMaskHandle(MakeHandleValue(slot, g_records[slot].check, HandleTypeMask));
  return 0;
}

int IsMaskScreenInUse() { return g_mask.use; }
int IsMaskScreenActive() { return g_mask.active; }

// Returns at once when no mask screen is wanted; the argument is not stored, so callers keep
// `created` themselves.
int CreateMaskScreenResources(int created) {
  if (!created) return 0;
  const GraphicsSystemState& g = GraphicsSystem();
  // An existing buffer is kept with its bytes. A new one is zeroed, which lets every draw show
  // until the mask is written, unless reverse is on.
  if (g_mask.buffer == nullptr) {
    // Rounds up to a multiple of 4: a width of 640 stays 640, and 641 becomes 644.
    g_mask.pitch = (g.screenWidth + 3) / 4 * 4;
    g_mask.buffer = static_cast<uint8_t*>(
        AllocMemZeroed(static_cast<size_t>(g_mask.pitch) * static_cast<size_t>(g.screenHeight), __FILE__, __LINE__));
    if (g_mask.buffer == nullptr) return -1;
  }
  if (!Direct3D()) return CreateSoftMaskScreen();
  return CreateDeviceMaskScreen();
}

// The remembered real target is only forgotten, not released, because it belongs to the graphic or
// the screen surfaces.
int ReleaseMaskScreenDeviceObjects() {
  ReleaseDeviceObject(&g_mask.imageTexture);
  ReleaseDeviceObject(&g_mask.screenSurface);
  ReleaseDeviceObject(&g_mask.screenTexture);
  g_mask.realTarget = nullptr;
  return 0;
}

int FreeMaskScreenResources() {
  if (g_mask.buffer != nullptr) FreeMem(g_mask.buffer);
  g_mask.buffer = nullptr;
  if (g_mask.softValid) ReleaseMemImg(&g_mask.softScreen);
  g_mask.softValid = 0;
  return ReleaseMaskScreenDeviceObjects();
}

DeviceSurface MaskRealTargetSurface() {
  GraphicRecord* graphic = ValidGraphicRecord(Settings().drawTarget);
  // A multisampled graphic is drawn through its own render target, as the draw target
  // selection sets it; its texture's surface gets the pixels only when it is resolved.
  if (graphic != nullptr && graphic->drawTileCount > 0) {
    const OrigTextureTile* tile = GraphicDrawTiles(graphic)[0].tile;
    return tile->renderTarget != nullptr ? tile->renderTarget : tile->surface;
  }
  const ScreenSurfaceSet& s = ScreenSurfaces();
  return s.subBackBuffer != nullptr ? s.subBackBuffer : s.backBuffer;
}

void SelectMaskRenderTarget(int maskScreen) {
  UseRenderSurface(maskScreen ? g_mask.screenSurface : MaskRealTargetSurface(), maskScreen != 0);
}

// `use` is stored even when no mask screen has been created, so the request can be applied again
// on a restore, while `active` tells whether masking really happens.
int SetMaskScreenUse(int flag) {
  if (g_mask.buffer == nullptr) return -1;
  g_mask.use = flag;
  g_mask.active = (flag && g_mask.created) ? 1 : 0;
  if (!Direct3D()) {
    // Software draws follow this pointer, so swapping it is the whole redirection.
    SoftDrawTarget = g_mask.active && g_mask.softValid ? &g_mask.softScreen : RealSoftTarget();
    return 0;
  }
  if (!G_D3D_HasDevice()) return 0;
  // Queued draws belong to the target that is still selected, so they go out before it changes.
  G_D3D_FlushVertexBatch(0);
  SelectMaskRenderTarget(g_mask.active && g_mask.screenSurface != nullptr ? 1 : 0);
  const RECT& area = Settings().drawArea;
  G_D3D_SetViewportRect(area.left, area.top, area.right, area.bottom);
  return 0;
}

int BeginMaskRegion(const RECT* rect) {
  // Counted before any early return, so each begin pairs with an end even while masking is off. An
  // outer draw takes the count from 0 to 1 and copies; a draw nested in it goes from 1 to 2 and
  // skips the copy.
  if (g_mask.nesting++ != 0) return 0;
  RECT r;
  if (!g_mask.active || !ClipToDrawArea(rect, &r)) return 0;
  if (Direct3D()) {
    if (g_mask.screenSurface == nullptr || !G_D3D_HasDevice()) return 0;
    // Queued draws belong to the mask screen and must land before it is overwritten.
    G_D3D_FlushVertexBatch(0);
    G_D3D_CloseScene();
    // Kept for the closing bracket, which draws its quad into this surface.
    g_mask.realTarget = MaskRealTargetSurface();
    // The target's pixels from its place in the surface to the mask screen's own.
    const TargetOrigin o = RealTargetOrigin();
    // With an origin of (64, 32), a rectangle at (10, 10) is read from (74, 42) and lands at (10,
    // 10) on the mask screen.
    const RECT from{r.left + o.x, r.top + o.y, r.right + o.x, r.bottom + o.y};
    G_D3D_CopySurfaceRect(g_mask.realTarget, g_mask.screenSurface, &from, r.left, r.top);
    return 0;
  }
  if (g_mask.softValid) {
    MEMIMG* target = RealSoftTarget();
    if (IsMemImgValid(target)) CopyMemImgRect(&g_mask.softScreen, target, &r, r.left, r.top);
  }
  return 0;
}

int EndMaskRegion(const RECT* rect) {
  // Nothing open: a stray end must not leave the count below zero.
  if (g_mask.nesting <= 0) return 0;
  // Only the outermost end goes on to merge; inner ends just lower the count.
  if (--g_mask.nesting != 0) return 0;
  RECT r;
  if (!g_mask.active || !ClipToDrawArea(rect, &r)) return 0;
  if (Direct3D()) {
    // The real target is null if no opening bracket has recorded one since the device objects were
    // released.
    if (g_mask.screenSurface != nullptr && g_mask.realTarget != nullptr && G_D3D_HasDevice()) DrawMaskedQuad(r);
    return 0;
  }
  if (g_mask.softValid) EndSoftRegion(r);
  return 0;
}

int CloseMaskRegion() {
  if (g_mask.nesting <= 0) return 0;
  // Forces the outermost case at any depth: a count of 3 becomes 1, and the call below takes it to
  // 0 and merges. Ends that still arrive from the abandoned brackets find 0 and do nothing.
  g_mask.nesting = 1;
  return EndMaskRegion(&Settings().drawArea);
}

// Recreates what is missing, then repeats the use request so that the render target is selected
// again.
int RestoreMaskScreen() {
  CreateMaskScreenResources(g_mask.created);
  if (g_mask.use) SetMaskScreenUse(1);
  return 0;
}

int EndMaskScreen() {
  // Turned off while the resources still exist, so drawing is back on the real target before the
  // mask surface is released.
  if (g_mask.use) SetMaskScreenUse(0);
  FreeMaskScreenResources();
  g_mask.created = 0;
  g_mask.active = 0;
  return 0;
}

int UpdateMaskImageTexture(const RECT* rect) {
  // Software masking reads the bytes directly and has no texture to bring up to date, hence -1.
  if (!Direct3D() || g_mask.imageTexture == nullptr) return -1;
  const GraphicsSystemState& g = GraphicsSystem();
  RECT r{0, 0, g.screenWidth, g.screenHeight};
  if (rect != nullptr) {
    const RECT screen = r;
    r = *rect;
    // The mask buffer covers only the screen although the texture may be larger, so the rectangle
    // must be cut to the screen before bytes are read.
    ClipRectToRect(&r, &screen);
  }
  if (r.left >= r.right || r.top >= r.bottom) return 0;
  return WriteMaskImageTexture(r);
}
