/*
 * Brings the finished picture to the window and lends out screen or graphic pixels for direct
 * access. PresentFrame is the hub: it closes the mask region, lays the log on top, then hands over
 * to GDI, to a layered window or to the swap chain, copying the sub back buffer into the back
 * buffer first where one exists. The timer and RepaintScreen both end in it. Pixel access goes
 * through one shared record, so each successful G_D3D_LockScreenRect must be followed by
 * G_D3D_UnlockScreenRect before the next lock.
 */
#include "engine/graphics/d3d/d3d_screen.h"

#include <cstring>

#include "engine/graphics/d3d/d3d_device.h"
#include "engine/graphics/d3d/d3d_layer.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/format_table.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/d3d/d3d_display.h"
#include "engine/graphics/graphics_log.h"
#include "engine/graphics/system_link.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/mask_screen.h"
#include "engine/graphics/screen_targets.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/image/pixel_image.h"
#include "engine/softrender/memimg.h"
#include "engine/softrender/soft_screen.h"
#include "engine/system/log.h"
#include "engine/system/message_pump.h"
#include "engine/system/time.h"
#include "engine/system/window_extras.h"

namespace {

constexpr UINT_PTR kFrontScreenTimerId = 0x7FFF;

// The single pixel access that can be open at a time. When a copy was needed, locked and temporary
// name the same surface; when the surface itself was locked, temporary is null and nothing is
// released at the end.
struct PixelAccess {
  int open;
  IDirect3DSurface9* locked;     // the surface LockRect was called on
  IDirect3DSurface9* temporary;  // a system-memory copy we own, or null
};
PixelAccess g_access{};
int g_drawingScreenLog = 0;

HWND MainWindow() { return static_cast<HWND>(EngineLink().mainWindow); }

// Once a sub back buffer exists it holds the picture being drawn, and the back buffer merely
// receives a copy at present time.
IDirect3DSurface9* ScreenSurface() {
  D3DObjects& o = D3DObj();
  return o.subBackBuffer != nullptr ? o.subBackBuffer : o.backBuffer;
}

// Works as a one-shot timer that arms itself again at the end, so the next 32 ms start only after
// the present is done. While the window is inactive it keeps ticking without presenting. Once
// drawing leaves FrontScreen or the window is layered it returns unarmed, and ArmFrontScreenTimer
// has to start it again.
void CALLBACK FrontScreenTimerProc(HWND, UINT, UINT_PTR, DWORD) {
  HWND window = MainWindow();
  KillTimer(window, kFrontScreenTimerId);
  if (Settings().drawTarget != FrontScreen || EngineLink().layeredWindow) return;
  if (EngineLink().windowActive) {
    if (!EngineLink().windowMode && GraphicsSystem().direct3DInUse) G_D3D_UseSubBackBuffer();
    PresentFrame(nullptr);
  }
  SetTimer(window, kFrontScreenTimerId, 32, FrontScreenTimerProc);
}

// Shows the software screen in the window with GDI.
int PresentSoftwareScreen(bool emulated, const RECT& dest) {
  MEMIMG& screen = PrimarySurfaceMemImg;
  if (!IsMemImgValid(&screen)) return 0;
  if (!Settings().vblankWaitOff) G_D3D_WaitVBlank();
  const ColorFormat* cf = screen.base->colorFormat;
  struct {
    BITMAPINFOHEADER header;
    DWORD masks[3];
  } info{};
  const GraphicsSystemState& sys = GraphicsSystem();
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = sys.screenWidth;
  // A negative height marks the rows as running from top to bottom, the order of the software
  // screen.
  info.header.biHeight = -sys.screenHeight;
  info.header.biPlanes = 1;
  info.header.biBitCount = static_cast<WORD>(cf->bitDepth);
  // BI_BITFIELDS makes GDI read the three channel masks straight after the header, hence the
  // struct that keeps them adjacent.
  info.header.biCompression = BI_BITFIELDS;
  info.masks[0] = cf->redMask, info.masks[1] = cf->greenMask, info.masks[2] = cf->blueMask;
  HDC dc = GetDC(MainWindow());
  if (dc == nullptr) return 0;
  const BITMAPINFO* bi = reinterpret_cast<const BITMAPINFO*>(&info);
  int w = dest.right - dest.left, h = dest.bottom - dest.top;
  if (emulated)
    StretchDIBits(dc, 0, 0, 640, 480, 0, 240, 320, 240, screen.pixels, bi, DIB_RGB_COLORS, SRCCOPY);
  else if (w == sys.screenWidth && h == sys.screenHeight)
    SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(w), static_cast<DWORD>(h), 0, 0, 0, static_cast<UINT>(h), screen.pixels, bi,
                      DIB_RGB_COLORS);
  else
    StretchDIBits(dc, 0, 0, w, h, 0, 0, sys.screenWidth, sys.screenHeight, screen.pixels, bi, DIB_RGB_COLORS, SRCCOPY);
  ReleaseDC(MainWindow(), dc);
  NoteFramePresented();
  return 0;
}

// The on-screen log goes over the finished picture with plain drawing settings, which
// are put back afterwards.
void DrawScreenLogOnTop() {
  // The setters below overwrite these settings, so they are copied by value before the first call.
  GraphicsSettings& s = Settings();
  const RECT area = s.drawArea;
  const int mode = s.blendMode, param = s.blendParam;
  const int red = s.tintRed, green = s.tintGreen, blue = s.tintBlue;
  SetDrawClipArea(0, 0, GraphicsSystem().screenWidth, GraphicsSystem().screenHeight);
  SetBlendingMode(0, 0);
  SetDrawTint(255, 255, 255);
  // A present requested while the log is being drawn returns at once in PresentFrame instead of
  // drawing the log again without end.
  g_drawingScreenLog = 1;
  DrawScreenLog();
  g_drawingScreenLog = 0;
  SetDrawClipArea(area.left, area.top, area.right, area.bottom);
  SetBlendingMode(mode, param);
  SetDrawTint(red, green, blue);
}

// A layered window takes the finished picture as pixels (read from the back buffer, or
// the software screen itself) instead of a Present.
int PresentToLayeredWindow() {
  if (!Settings().vblankWaitOff) G_D3D_WaitVBlank();
  const GraphicsSystemState& sys = GraphicsSystem();
  // The view borrows the software screen's own pixels, so nothing has to be closed or freed
  // afterwards.
  if (!sys.direct3DInUse) {
    const MEMIMG& screen = PrimarySurfaceMemImg;
    PixelImage view{};
    view.format = *screen.base->colorFormat;
    view.width = screen.width;
    view.height = screen.height;
    view.pitch = screen.base->pitch;
    view.pixels = screen.pixels;
    UpdateLayeredWindowFromImage(&view, nullptr, 0, 0);
    return 0;
  }
  RECT whole{0, 0, sys.screenWidth, sys.screenHeight};
  PixelImage image{};
  if (BeginScreenPixelAccess(&whole, &image, BackScreen, 1, 0) != 0) return -1;
  UpdateLayeredWindowFromImage(&image, nullptr, 0, 0);
  EndScreenPixelAccess();
  return 0;
}

// Tied to a scope so that whichever of PresentFrame's many returns is taken also clears the flag.
struct PresentingFlag {
  PresentingFlag() { Settings().presenting = 1; }
  ~PresentingFlag() { Settings().presenting = 0; }
};

}  // namespace

void ArmFrontScreenTimer() {
  if (MainWindow() != nullptr) SetTimer(MainWindow(), kFrontScreenTimerId, 32, FrontScreenTimerProc);
}

int PresentScreen() { return PresentFrame(nullptr); }

// In full screen the picture is moved to a sub back buffer first: presenting only copies from it,
// so it is still there for the next repaint.
int RepaintScreen() {
  if (!EngineLink().windowMode && GraphicsSystem().direct3DInUse) G_D3D_UseSubBackBuffer();
  return PresentFrame(nullptr);
}

// The rectangle is ignored; the destination comes from the screen size and window scale. Gives -1
// when the engine is not running or is quitting, or when a copy or Present fails, and 0 otherwise,
// even if nothing could be shown.
int PresentFrame(const RECT*) {
  PresentingFlag presenting;
  if (g_drawingScreenLog) return 0;
  if (!EngineLink().engineRunning || EngineLink().quitFlag) return -1;
  CloseMaskRegion();
  if (GetScreenLogShown()) DrawScreenLogOnTop();
  GraphicsSystemState& sys = GraphicsSystem();
  RECT source{0, 0, sys.screenWidth, sys.screenHeight};
  bool emulated = false;
  // The 320 x 240 picture occupies the top left quarter of a 640 x 480 screen, so only that
  // quarter is taken as the source.
  if ((Settings().emulation320 || D3DLayer().emulation320) && sys.screenWidth == 640 && sys.screenHeight == 480) {
    source = RECT{0, 0, 320, 240};
    emulated = true;
  }
  RECT dest{0, 0, sys.screenWidth, sys.screenHeight};
  if (EngineLink().windowMode) {
    // The window scale stretches the destination only: a 640 x 480 screen at scale 1.5 is shown at
    // 960 x 720.
    dest.right = static_cast<LONG>(sys.screenWidth * EngineLink().windowScaleX);
    dest.bottom = static_cast<LONG>(sys.screenHeight * EngineLink().windowScaleY);
    if (emulated) dest = RECT{0, 0, 320, 240};
  }
  if (!sys.direct3DInUse) {
    if (EngineLink().layeredWindow && IsMemImgValid(&PrimarySurfaceMemImg)) return PresentToLayeredWindow();
    return PresentSoftwareScreen(emulated, dest);
  }

  D3DObjects& o = D3DObj();
  // Queued vertices must reach the device while drawing is still possible, so the flush comes
  // before the scene is closed; the copy and the Present then run outside a scene.
  FlushDrawBatch();
  G_D3D_CloseScene();
  if (EngineLink().layeredWindow) return PresentToLayeredWindow();
  if (emulated) dest = RECT{0, 0, 640, 480};
  if (o.subBackBuffer != nullptr && o.device != nullptr &&
      FAILED(o.device->StretchRect(o.subBackBuffer, nullptr, o.backBuffer, nullptr, D3DTEXF_NONE)))
    return -1;
  if (o.swapChain == nullptr) return 0;
  uint64_t t0 = GetMicrosecondCount(0);
  // A minimised window skips the Present and is not counted as a presented frame, yet still
  // reaches the wait below.
  if (!IsIconic(MainWindow())) {
    HRESULT hr;
    if (EngineLink().windowMode || emulated)
      hr = o.swapChain->Present(&source, &dest, MainWindow(), nullptr, 0);
    else
      hr = o.swapChain->Present(nullptr, nullptr, MainWindow(), nullptr, 0);
    if (FAILED(hr)) return -1;
    NoteFramePresented();
  }
  // A Present that returned within 500 microseconds was not held by the vertical blank, so the
  // wait is made here; one that took 16000 has already waited. A skipped Present counts as quick
  // too, which keeps a minimised program from spinning.
  if (EngineLink().runWhileInactive && !Settings().vblankWaitOff && GetMicrosecondCount(0) - t0 < 500) G_D3D_WaitVBlank();
  return 0;
}

// Does nothing once the sub back buffer exists. On the first call the back buffer's content is
// copied over, so what was drawn so far is kept, and further drawing is directed to the new
// surface.
int G_D3D_UseSubBackBuffer() {
  D3DObjects& o = D3DObj();
  if (o.subBackBuffer != nullptr) return 0;
  FlushDrawBatch();
  G_D3D_CloseScene();
  if (G_D3D_SetupSubBackBuffer() != 0) return -1;
  o.device->StretchRect(o.backBuffer, nullptr, o.subBackBuffer, nullptr, D3DTEXF_NONE);
  DeviceStateCache& c = StateCache();
  // Raised for this one call and put back to its earlier value, so a caller that had it set keeps
  // it set.
  int saved = c.force;
  c.force = 1;
  G_D3D_SetRenderTarget(o.subBackBuffer);
  c.force = saved;
  return 0;
}

namespace {

// The surface behind a pixel access and its format: a graphic's draw tile (its
// render-target surface, else its level-0 surface), else the screen.
struct LockSource {
  IDirect3DSurface9* surface;
  uint32_t format;
  int width, height;  // the surface's size, which the rectangle must fit
};

// A null graphic means the screen. Fails for graphics held in software, for a tile index outside 0
// to drawTileCount - 1, and where there is no surface.
bool FindLockSource(const GraphicRecord* graphic, int tile, LockSource* out) {
  if (graphic == nullptr) {
    const GraphicsSystemState& sys = GraphicsSystem();
    *out = LockSource{ScreenSurface(), D3DLayer().screenFormat, sys.screenWidth, sys.screenHeight};
    return out->surface != nullptr;
  }
  const SharedImageRecord* storage = graphic->storage;
  if (storage == nullptr || storage->desc.software || tile < 0 || tile >= graphic->drawTileCount) return false;
  const OrigTextureTile* t = GraphicDrawTiles(const_cast<GraphicRecord*>(graphic))[tile].tile;
  void* surface = t->renderTarget != nullptr ? t->renderTarget : t->surface;
  *out = LockSource{static_cast<IDirect3DSurface9*>(surface), D3DLayer().formatTable[storage->textureFormat],
                    t->textureWidth, t->textureHeight};
  return out->surface != nullptr;
}

}  // namespace

// On success `out` points into locked memory, valid until G_D3D_UnlockScreenRect, and its size is
// that of the rectangle, not of the surface. Fails with -1 while another access is open.
int G_D3D_LockScreenRect(const RECT* rect, PixelImage* out, const GraphicRecord* graphic, int readOnly, int tile) {
  if (g_access.open) return -1;
  D3DObjects& o = D3DObj();
  LockSource source{};
  if (o.device == nullptr || !FindLockSource(graphic, tile, &source)) return -1;
  // Right and bottom are exclusive: on a surface 640 wide a right edge of 640 passes and 641 is
  // refused.
  if (rect->right > source.width || rect->bottom > source.height) return -1;
  IDirect3DSurface9* surface = source.surface;
  const ColorFormat* format = GetColorFormatForD3DFormat(source.format);
  if (format == nullptr) return -1;
  DWORD flags = readOnly ? D3DLOCK_READONLY : 0;
  int width = rect->right - rect->left, height = rect->bottom - rect->top;
  D3DLOCKED_RECT locked{};
  // A refused direct lock is no error; it falls through to the copy below.
  if (D3DLayer().backBufferLock && SUCCEEDED(surface->LockRect(&locked, rect, flags))) {
    g_access.locked = surface;
    g_access.temporary = nullptr;
  } else {
    D3DFORMAT fmt = static_cast<D3DFORMAT>(source.format);
    IDirect3DSurface9* rt = nullptr;
    IDirect3DSurface9* sys = nullptr;
    if (FAILED(o.device->CreateRenderTarget(static_cast<UINT>(width), static_cast<UINT>(height), fmt, D3DMULTISAMPLE_NONE,
                                            0, FALSE, &rt, nullptr)))
      return GLog("バックバッファロック用描画可能サーフェスの作成に失敗しました\n");
    if (FAILED(o.device->CreateOffscreenPlainSurface(static_cast<UINT>(width), static_cast<UINT>(height), fmt,
                                                     D3DPOOL_SYSTEMMEM, &sys, nullptr))) {
      rt->Release();
      return GLog("バックバッファロック用システムメモリサーフェスの作成に失敗しました\n");
    }
    // Two steps, because GetRenderTargetData copies only a whole, non-multisampled render target
    // into a system-memory surface of equal size and format. The stretch first cuts the rectangle
    // out into such a target.
    HRESULT hr = o.device->StretchRect(surface, rect, rt, nullptr, D3DTEXF_NONE);
    if (SUCCEEDED(hr)) hr = o.device->GetRenderTargetData(rt, sys);
    if (SUCCEEDED(hr)) hr = sys->LockRect(&locked, nullptr, flags);
    // The pixels are in system memory by now, or the copy failed; either way the intermediate
    // target is finished with.
    rt->Release();
    if (FAILED(hr)) {
      sys->Release();
      return -1;
    }
    g_access.locked = sys;
    g_access.temporary = sys;
  }
  std::memcpy(&out->format, format, sizeof(ColorFormat));
  out->width = width;
  out->height = height;
  out->pitch = locked.Pitch;
  out->pixels = static_cast<uint8_t*>(locked.pBits);
  out->mipCount = 0;
  g_access.open = 1;
  return 0;
}

// Harmless without an open access. The unlock comes before the release because both may concern
// the same temporary surface; clearing the record lets the next lock in.
int G_D3D_UnlockScreenRect() {
  if (!g_access.open) return 0;
  if (g_access.locked != nullptr) g_access.locked->UnlockRect();
  if (g_access.temporary != nullptr) g_access.temporary->Release();
  g_access = PixelAccess{};
  return 0;
}
