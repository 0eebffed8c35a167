/*
 * Changes the shared settings record and brings the values derived from it up to date. Many
 * setters compare with the stored value first and return 0 when nothing differs; some then wait
 * for an active window or flush the draw batch before they write. Blend, tint and clip area
 * changes meet in RefreshDrawDiffuse, which feeds the software copy and the packed vertex colour.
 * Matrix and fog changes go to the device, and the matrices also update the world-to-screen
 * matrix. The plain graphic flags near the end are stored with no further step.
 */
#include "engine/graphics/draw_settings.h"

#include <cstring>

#include "engine/graphics/device_codes.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/lights.h"
#include "engine/graphics/mask_screen.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/system_link.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/softrender/soft_screen.h"
#include "engine/softrender/soft_settings.h"
#include "engine/softrender/soft_tables.h"

namespace {

bool UsesDirect3D() { return GraphicsSystem().direct3DInUse != 0; }

int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

void WaitIfInactive() { WaitForActiveWindow(); }

// Must run after the new values are in the settings, since it reads them back from there. The
// software copy is refreshed even while Direct3D is in use; the packed diffuse colour only with
// Direct3D.
void RefreshDrawDiffuse() {
  const GraphicsSettings& s = Settings();
  SyncSoftSettings(s.drawArea, s.blendMode, s.blendParam,
                       (static_cast<uint32_t>(s.tintRed) << 16) | (static_cast<uint32_t>(s.tintGreen) << 8) | s.tintBlue);
  if (UsesDirect3D()) Settings().drawDiffuse = G_D3D_MakeDrawDiffuse();
}

}  // namespace

// Packs alpha, red, green and blue from the top byte down. Blend parameter 128 with blending on
// and tint 255, 128, 0 gives 0x80FF8000; with blending off and no forced vertex alpha the top byte
// is 255. Adding the parts works like OR only while blendParam stays within 0 to 255, which the
// clamp in SetBlendingMode ensures.
uint32_t G_D3D_MakeDrawDiffuse() {
  const GraphicsSettings& s = Settings();
  uint32_t alpha = (s.blendMode != 0 || s.forcedVertexAlpha) ? static_cast<uint32_t>(s.blendParam) : 255u;
  return (alpha << 24) + (static_cast<uint32_t>(s.tintRed) << 16) + (static_cast<uint32_t>(s.tintGreen) << 8) + s.tintBlue;
}

int SetBlendingMode(int mode, int parameter) {
  GraphicsSettings& s = Settings();
  if (s.blendMode == mode && s.blendParam == parameter) return 0;
  // Waiting comes before the writes, so this call's values are stored after anything the wait's
  // message pass may change.
  WaitIfInactive();
  s.blendMode = mode;
  s.blendParam = Clamp255(parameter);
  RefreshDrawDiffuse();
  return 0;
}

int SetAlphaTestMode(int mode, int reference) {
  GraphicsSettings& s = Settings();
  if (s.alphaTestMode == mode && s.alphaTestRef == reference) return 0;
  WaitIfInactive();
  s.alphaTestMode = mode;
  s.alphaTestRef = Clamp255(reference);
  RefreshDrawDiffuse();
  return 0;
}

int SetDrawTint(int red, int green, int blue) {
  GraphicsSettings& s = Settings();
  // Clamped before the comparison, so a red of 300 matches a stored 255 and counts as no change.
  uint8_t r = static_cast<uint8_t>(Clamp255(red)), g = static_cast<uint8_t>(Clamp255(green)),
          b = static_cast<uint8_t>(Clamp255(blue));
  if (s.tintRed == r && s.tintGreen == g && s.tintBlue == b) return 0;
  s.tintRed = r, s.tintGreen = g, s.tintBlue = b;
  RefreshDrawDiffuse();
  return 0;
}

// Takes red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7. The top byte is ignored:
// 0xFFFF8000 sets 255, 128, 0.
int SetDrawTintPacked(uint32_t rgb) {
  return SetDrawTint(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF), static_cast<int>(rgb & 0xFF));
}

int SetDrawFilterMode(int mode) {
  GraphicsSettings& s = Settings();
  if (s.drawFilterMode == mode) return 0;
  s.drawFilterMode = mode;
  if (UsesDirect3D()) G_D3D_SetSamplerFilterMode(mode);
  return 0;
}

int GetDrawFilterMode() { return Settings().drawFilterMode; }

// A graphic of -1 deselects the blend image. Any other handle must pass the check below, and
// without Direct3D its storage must also be a software one.
int SelectBlendImage(int graphic, int borderParam, int borderRange) {
  GraphicsSettings& s = Settings();
  if (s.blendGraphic == graphic && s.blendBorderParam == borderParam && s.blendBorderRange == borderRange) return 0;
  // A blend graphic must be loaded and hold pixels (a cell beyond a divided image has
  // none). Asked again after the wait: its message pass may have deleted the graphic.
  auto usable = [&](GraphicRecord* record) {
    if (graphic != -1 && (record == nullptr || record->storage == nullptr)) return false;
    return record == nullptr || UsesDirect3D() || record->storage->desc.software;
  };
  // Checked before the wait too, so a bad handle fails at once and leaves the settings untouched.
  if (!usable(graphic != -1 ? GetGraphicRecord(graphic) : nullptr)) return -1;
  WaitIfInactive();
  GraphicRecord* record = graphic != -1 ? GetGraphicRecord(graphic) : nullptr;
  if (!usable(record)) return -1;
  s.blendBorderParam = Clamp255(borderParam);
  s.blendBorderRange = Clamp255(borderRange);
  s.blendGraphic = graphic;
  if (!UsesDirect3D()) {
    // Points into the graphic's own record rather than at a copy, so it holds only as long as that
    // record does.
    SoftBlendImage = record != nullptr ? &record->view : nullptr;
    BuildBlendImageWeights(s.blendBorderParam, s.blendBorderRange);
    return 0;
  }
  if (!G_D3D_HasDevice()) return -1;
  if (graphic == -1) return G_D3D_SetBlendTexture(nullptr, s.blendBorderParam, s.blendBorderRange) < 0 ? -1 : 0;
  void* texture = GetGraphicFirstTileTexture(graphic);
  if (texture == nullptr) return -1;
  G_D3D_SetBlendTexture(texture, s.blendBorderParam, s.blendBorderRange);
  return 0;
}

int SetDepthTest2D(int enable) {
  if (Settings().zDepth2D.enable == enable) return 0;
  // Flushed before the change, so that draws already batched go out under the old setting.
  FlushDrawBatch();
  Settings().zDepth2D.enable = enable;
  return 0;
}

int SetDrawClipArea(int left, int top, int right, int bottom) {
  GraphicsSettings& s = Settings();
  CloseMaskRegion();
  // Keeps the corners as the caller gave them, before the swap and clamp below.
  s.requestedArea = RECT{left, top, right, bottom};
  int width = GraphicsSystem().screenWidth, height = GraphicsSystem().screenHeight;
  if (s.drawTarget != BackScreen && s.drawTarget != FrontScreen) {
    // A graphic still being loaded has no size to clip to yet.
    const GraphicRecord* target = LookupGraphic(s.drawTarget, 0);
    if (target == nullptr) return -1;
    width = target->width, height = target->height;
  }
  if (right < left) {
    int t = left;
    left = right, right = t;
  }
  if (bottom < top) {
    int t = top;
    top = bottom, bottom = t;
  }
  // The upper limit is the full size, not size minus one, because right and bottom lie just past
  // the area. On a 640 wide target, left 700 and right -10 are swapped to -10 and 700, then
  // clamped to 0 and 640.
  auto clampTo = [](int v, int hi) { return v < 0 ? 0 : v > hi ? hi : v; };
  left = clampTo(left, width), right = clampTo(right, width);
  top = clampTo(top, height), bottom = clampTo(bottom, height);
  s.drawArea = RECT{left, top, right, bottom};
  s.drawAreaF[0] = static_cast<float>(left), s.drawAreaF[1] = static_cast<float>(top);
  s.drawAreaF[2] = static_cast<float>(right), s.drawAreaF[3] = static_cast<float>(bottom);
  RefreshDrawDiffuse();
  // An area wholly off the target ends up here: 700 to 800 on a width of 640 becomes 640 to 640.
  // The flag makes vertex draws return early, and the device keeps its previous viewport and
  // scissor.
  if (left == right || top == bottom) {
    s.drawAreaEmpty = 1;
    return 0;
  }
  s.drawAreaEmpty = 0;
  if (!UsesDirect3D()) return 0;
  if (!G_D3D_HasDevice()) return -1;
  G_D3D_SetViewportRect(left, top, right, bottom);
  G_D3D_SetScissorRect(&s.drawArea);
  // Both sizes are above zero here, as empty areas have returned. The matrix takes the centre and
  // size: left 100 and right 300 give centre 200 and width 200. The inverse is built from the new
  // viewport matrix, so it has to follow it.
  float w = static_cast<float>(right - left), h = static_cast<float>(bottom - top);
  Mat4Viewport(&s.viewportMatrix, left + w * 0.5f, top + h * 0.5f, w, h);
  Mat4Inverse(&s.inverseViewportMatrix, &s.viewportMatrix);
  SendDeviceProjection();
  return 0;
}

int SetWorldMatrix(const Matrix44* matrix) {
  GraphicsSettings& s = Settings();
  FlushDrawBatch();
  s.worldMatrix = *matrix;
  // Marked out of date before the update call, so the combined matrix made from the old world
  // matrix is not taken as current.
  s.worldToScreenValid = 0;
  UpdateWorldToScreenMatrix();
  if (UsesDirect3D() && G_D3D_HasDevice()) {
    const DeviceCallTable* d = G_D3D_DeviceCalls();
    d->setTransform(d->context, dc::kTsWorld, &s.worldMatrix);
    s.worldSet = 1;
  }
  return 0;
}

int SetViewMatrix(const Matrix44* matrix) {
  GraphicsSettings& s = Settings();
  FlushDrawBatch();
  s.viewMatrix = *matrix;
  s.worldToScreenValid = 0;
  UpdateWorldToScreenMatrix();
  if (UsesDirect3D()) {
    G_D3D_SetViewTransform(&s.viewMatrix);
    s.viewSet = 1;
  }
  return 0;
}

int SetFogFormula(int mode) {
  GraphicsSettings& s = Settings();
  // With Direct3D the device state cache must agree as well, so a mode that was recorded but
  // differs on the device is sent again.
  if (s.fogMode == mode && (!UsesDirect3D() || StateCache().fogMode == mode)) return 0;
  FlushDrawBatch();
  s.fogMode = mode;
  if (UsesDirect3D()) G_D3D_SetFogFormula(mode);
  return 0;
}

int SetFogRGB(int red, int green, int blue) {
  GraphicsSettings& s = Settings();
  // Components wrap to their low 8 bits instead of being clamped as the tint is: 256 becomes 0.
  // The alpha byte is fixed at 255.
  uint32_t color = 0xFF000000u | (static_cast<uint32_t>(red & 0xFF) << 16) | (static_cast<uint32_t>(green & 0xFF) << 8) |
                   static_cast<uint32_t>(blue & 0xFF);
  if (s.fogColor == color && (!UsesDirect3D() || StateCache().fogColor == color)) return 0;
  FlushDrawBatch();
  s.fogColor = color;
  if (UsesDirect3D()) G_D3D_SetFogColor(color);
  return 0;
}

int SetFogDistanceRange(float start, float end) {
  GraphicsSettings& s = Settings();
  if (s.fogStart == start && s.fogEnd == end &&
      (!UsesDirect3D() || (StateCache().fogStart == start && StateCache().fogEnd == end)))
    return 0;
  FlushDrawBatch();
  s.fogStart = start, s.fogEnd = end;
  if (UsesDirect3D()) G_D3D_SetFogRange(start, end);
  return 0;
}

int SetColorKey(int red, int green, int blue) {
  // With 8 colour bits the call succeeds but leaves the key as it was.
  if (GraphicsSystem().colorBits == 8) return 0;
  Settings().colorKey = (static_cast<uint32_t>(red & 0xFF) << 16) | (static_cast<uint32_t>(green & 0xFF) << 8) |
                        static_cast<uint32_t>(blue & 0xFF);
  return 0;
}

int SetGraphicColorBits(int bits) { Settings().graphicColorBits = bits; return 0; }
int GetGraphicColorBits() { return Settings().graphicColorBits; }
int SetGraphicAlphaTestFlag(int flag) { Settings().graphicAlphaTest = flag; return 0; }
int GetGraphicAlphaTestFlag() { return Settings().graphicAlphaTest; }
int SetGraphicAlphaChannelFlag(int flag) { Settings().graphicAlphaChannel = flag; return 0; }
int GetGraphicAlphaChannelFlag() { return Settings().graphicAlphaChannel; }
// Stored inverted, so a zero field means waiting is on. Any nonzero argument reads back as 1.
int SetFlipVBlankWait(int wait) { Settings().vblankWaitOff = !wait; return 0; }
int GetFlipVBlankWait() { return Settings().vblankWaitOff ? 0 : 1; }
int GetDrawTarget() { return Settings().drawTarget; }
int HasRestoreFunction() { return Settings().restoreFunction != nullptr ? 1 : 0; }

// Returns the pointer it was given, so the call can stand directly as an argument.
FloatColor* MakeFloatColor(FloatColor* out, float r, float g, float b, float a) {
  *out = FloatColor{r, g, b, a};
  return out;
}

// Replaces all four values together, so a caller changing one must pass the current values of the
// others.
void SyncSoftSettings(const RECT& drawArea, int blendMode, int blendParam, uint32_t tint) {
  SoftSettings.drawArea = drawArea;
  SoftSettings.blendMode = blendMode;
  SoftSettings.blendParam = blendParam;
  SoftSettings.tint = tint;
}
