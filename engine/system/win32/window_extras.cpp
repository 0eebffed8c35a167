/*
 * Handles what surrounds the engine's picture: menu bar, toolbar, mouse cursor and layered-window
 * output. The state lies in the engine-wide system state and its extras record, and the methods
 * affect one another through it: menu visibility is worked out from window mode, hidden flag and
 * mouse height, and the cursor stays on while the menu shows. Toolbar clicks are marked by one
 * method and taken by another. In windowed mode the mouse position is mapped through client
 * origin, toolbar height and scale. The layered bitmap is kept between calls until the image size
 * changes or EndLayeredWindow drops it.
 */
#include "engine/system/window_extras.h"

#include <windows.h>
#include <commctrl.h>

#include <cstring>

#include "engine/graphics/d3d/d3d_display.h"
#include "engine/graphics/graphics_state.h"
#include "engine/system/engine_state.h"
#include "engine/system/layered_pixels.h"
#include "engine/system/main_window.h"
#include "engine/system/screen_settings.h"

namespace {
EngineSystemState& S() { return SystemState(); }
WindowExtrasState& X() { return SystemState().extras; }
HWND MainWindow() { return static_cast<HWND>(S().window); }

constexpr UINT kToolbarDeleteButton = 0x416;  // TB_DELETEBUTTON
constexpr int kToolbarCommandBase = 0x500;

using UpdateLayeredWindowFn = BOOL(WINAPI*)(HWND, HDC, POINT*, SIZE*, HDC, POINT*, COLORREF, BLENDFUNCTION*, DWORD);

// Walks a menu depth first, each popup listed before its own items, and appends to the table
// without clearing it. Separators are not stored but still count as positions, so position fits
// GetMenuItemInfoA later. Only the low 16 bits of the id are kept. Once the table is full the walk
// goes on, and a read error there still returns -1.
int CollectInto(HMENU menu) {
  int count = GetMenuItemCount(menu);
  if (count < 0) return -1;
  for (int position = 0; position < count; ++position) {
    MENUITEMINFOA info{};
    char text[128] = {};
    info.dwTypeData = text;
    int kind = ReadMenuItemInfo(position, menu, &info);
    if (kind == -1) return -1;
    if (kind == 1) continue;
    WindowExtrasState& x = X();
    // The table holds 128 items; further items have no caption look-up.
    if (x.menuItemCount < kMenuItemMax) {
      MenuItemEntry& e = x.menuItems[x.menuItemCount++];
      e.menu = menu;
      e.position = static_cast<uint16_t>(position);
      e.id = static_cast<uint16_t>(info.wID & 0xFFFF);
      std::memcpy(e.text, text, sizeof(e.text));
      e.text[sizeof(e.text) - 1] = '\0';
    }
    if (info.hSubMenu && CollectInto(info.hSubMenu) == -1) return -1;
  }
  return 0;
}

void AttachMenu(bool attach) {
  HWND window = MainWindow();
  HMENU menu = static_cast<HMENU>(S().windowMenu);
  bool attached = GetMenu(window) != nullptr;
  if (attach && !attached) SetMenu(window, menu);
  if (!attach && attached) SetMenu(window, nullptr);
}
}  // namespace

// ---- window menu ----

int IsWindowMenuShown() {
  EngineSystemState& s = S();
  if (!s.window || !s.menuInUse || s.menuHidden) return 0;
  return (X().menuAlwaysShown || s.windowed || s.autoMenuCounter) ? 1 : 0;
}

// The caller passes a buffer of at least 128 bytes in dwTypeData. The first call asks for the type
// alone, without text, and a separator returns 1; the second fetches the rest. Pointer and length
// are set again in between because the first call works on the same structure. 0 means filled in,
// -1 failure.
int ReadMenuItemInfo(int position, void* menu, void* itemInfo) {
  MENUITEMINFOA& info = *static_cast<MENUITEMINFOA*>(itemInfo);
  char* text = info.dwTypeData;
  info.cbSize = sizeof(info);
  info.fMask = MIIM_TYPE;
  info.dwTypeData = nullptr;
  info.cch = 0;
  if (!GetMenuItemInfoA(static_cast<HMENU>(menu), static_cast<UINT>(position), TRUE, &info)) return -1;
  if (info.fType & MFT_SEPARATOR) return 1;
  info.fMask = MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_TYPE;
  info.dwTypeData = text;
  info.cch = 128;
  return GetMenuItemInfoA(static_cast<HMENU>(menu), static_cast<UINT>(position), TRUE, &info) ? 0 : -1;
}

int CollectMenuItems(void* menu) {
  if (!menu) return -1;
  return CollectInto(static_cast<HMENU>(menu));
}

int LookUpMenuItemCaption(int id, char* buffer) {
  if (!S().menuInUse) return -1;
  const WindowExtrasState& x = X();
  // The table only finds the item; the caption is read afresh from the menu, so a later text
  // change is seen. Ids are compared in 16 bits, and buffer must hold 128 bytes.
  for (int i = 0; i < x.menuItemCount; ++i) {
    const MenuItemEntry& e = x.menuItems[i];
    if (e.id != static_cast<uint16_t>(id)) continue;
    MENUITEMINFOA info{};
    char text[128] = {};
    info.dwTypeData = text;
    if (ReadMenuItemInfo(e.position, e.menu, &info) != 0) return -1;
    // A popup's id is its submenu handle, which may match a command id by chance.
    if (info.hSubMenu) continue;
    std::memcpy(buffer, text, sizeof(text));
    buffer[127] = '\0';
    return 0;
  }
  return -1;
}

int ShowWindowMenu(int show) {
  EngineSystemState& s = S();
  if (!s.menuInUse) return 0;
  // The wish is stored even without a window. What gets applied also depends on IsWindowMenuShown,
  // and menuShownApplied keeps an unchanged state from touching the window again.
  s.menuHidden = show == 0;
  if (!s.window) return 0;
  int shown = IsWindowMenuShown();
  if (shown == X().menuShownApplied) return 0;
  AttachMenu(shown != 0);
  if (s.windowed) ApplyWindowStyle();
  UpdateWindow(MainWindow());
  X().menuShownApplied = shown;
  return 0;
}

int UpdateAutoMenuVisibility() {
  EngineSystemState& s = S();
  if (s.windowed || !s.window) return 0;
  int y = 0;
  ReadMousePosition(nullptr, &y);
  if (IsDirect3DInUse()) {
    if (s.windowMenu) AttachMenu(true);
    if (y > 60) ShowMouseCursor(-1);
    return 0;
  }
  // Set before the calls below, since ShowMouseCursor and ShowWindowMenu both go through
  // IsWindowMenuShown. The mouse at y 59 brings the menu in; at 60 it goes, unless menuAlwaysShown
  // is set.
  s.autoMenuCounter = y < 60;
  AllowGdiDialogsForMenu(0);
  ShowMouseCursor(-1);
  ShowWindowMenu(s.menuHidden == 0);
  return 0;
}

// ---- toolbar ----

int SetupToolbar(const ToolbarButtonSpec* buttons, int count) {
  WindowExtrasState& x = X();
  if (x.toolbarPresent || !MainWindow() || count < 0 || count > kToolbarButtonMax || (count > 0 && !buttons)) return -1;
  using InitFn = void(WINAPI*)();
  InitFn init = reinterpret_cast<InitFn>(S().libs.comctl32Procs[0]);
  if (init) init();
  HWND bar = CreateWindowExA(0, TOOLBARCLASSNAMEA, "", WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT, 0, 0, 0, 0, MainWindow(),
                             nullptr, static_cast<HINSTANCE>(S().instance), nullptr);
  if (!bar) return -1;
  // Windows needs the structure size before the first button is added, to know which TBBUTTON
  // layout is used.
  SendMessageA(bar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  for (int i = 0; i < count; ++i) {
    TBBUTTON b{};
    b.iBitmap = I_IMAGENONE;
    b.idCommand = kToolbarCommandBase + buttons[i].id;
    b.fsState = TBSTATE_ENABLED;
    b.fsStyle = buttons[i].type == kToolbarSeparator ? BTNS_SEP : BTNS_BUTTON;
    SendMessageA(bar, TB_ADDBUTTONSA, 1, reinterpret_cast<LPARAM>(&b));
    x.toolbarButtons[i] = ToolbarButtonEntry{buttons[i].id, 0, buttons[i].type, TBSTATE_ENABLED, 0};
  }
  SendMessageA(bar, TB_AUTOSIZE, 0, 0);
  x.toolbarWindow = bar;
  x.toolbarButtonCount = count;
  x.toolbarPresent = 1;
  return 0;
}

int HasToolbar() { return X().toolbarPresent; }

int FindToolbarButtonIndex(int id) {
  const WindowExtrasState& x = X();
  if (!x.toolbarPresent) return -1;
  for (int i = 0; i < x.toolbarButtonCount; ++i) {
    if (x.toolbarButtons[i].type != kToolbarSeparator && x.toolbarButtons[i].id == id) return i;
  }
  return -1;
}

int MarkToolbarButtonClicked(int id) {
  int index = FindToolbarButtonIndex(id);
  if (index < 0) return -1;
  ToolbarButtonEntry& b = X().toolbarButtons[index];
  // A latch, not a counter: two clicks before the next TakeToolbarButtonClick count as one. Other
  // button types still return 0 but leave no mark.
  if (b.type == kToolbarPlainButton) b.clicked = 1;
  return 0;
}

int TakeToolbarButtonClick(int id) {
  int index = FindToolbarButtonIndex(id);
  if (index < 0) return -1;
  ToolbarButtonEntry& b = X().toolbarButtons[index];
  int clicked = b.clicked;
  b.clicked = 0;
  return clicked;
}

int MeasureToolbarStrip() {
  const WindowExtrasState& x = X();
  if (!x.toolbarPresent || !x.toolbarWindow) return 0;
  RECT r{};
  GetWindowRect(static_cast<HWND>(x.toolbarWindow), &r);
  return r.bottom - r.top;
}

int ClearToolbarButtons() {
  WindowExtrasState& x = X();
  if (!x.toolbarPresent) return -1;
  // Index 0 is deleted each time because the remaining buttons move down by one.
  for (int i = 0; i < x.toolbarButtonCount; ++i) SendMessageA(static_cast<HWND>(x.toolbarWindow), kToolbarDeleteButton, 0, 0);
  x.toolbarButtonCount = 0;
  return 0;
}

int EndToolbar() {
  WindowExtrasState& x = X();
  if (!x.toolbarPresent) return 0;
  ClearToolbarButtons();
  if (x.toolbarWindow) DestroyWindow(static_cast<HWND>(x.toolbarWindow));
  x.toolbarWindow = nullptr;
  x.toolbarPresent = 0;
  return 0;
}

// ---- cursor and mouse ----

int ShowMouseCursor(int setting) {
  EngineSystemState& s = S();
  // -1 keeps the stored setting and only works out again whether the cursor shows; it also skips
  // the early return, so the cursor is set even if nothing changed.
  if (setting != -1) s.cursorShown = setting;
  int show = (s.cursorShown == 1 || IsWindowMenuShown()) ? 1 : 0;
  if (setting != -1 && show == s.cursorDisplaySetting) return 0;
  // ShowCursor moves a counter, and the cursor is visible from 0 upwards. From 2, hiding takes
  // three calls, to 1, 0 and -1; from -3, showing takes three, up to 0.
  if (show) {
    while (ShowCursor(TRUE) < 0) {
    }
  } else {
    while (ShowCursor(FALSE) >= 0) {
    }
  }
  PostMessageA(MainWindow(), WM_SETCURSOR, reinterpret_cast<WPARAM>(MainWindow()), 0);
  s.cursorDisplaySetting = show;
  return 0;
}

int ReadMousePosition(int* x, int* y) {
  POINT p{0, 0};
  GetCursorPos(&p);
  EngineSystemState& s = S();
  if (!s.windowed) {
    if (x) *x = p.x;
    if (y) *y = p.y;
    return 0;
  }
  CursorMapping map{};
  map.originX = s.clientRect.left;
  map.originY = s.clientRect.top;
  map.toolbarHeight = HasToolbar() ? MeasureToolbarStrip() : 0;
  ReadWindowScale(&map.scaleX, &map.scaleY);
  MapCursorToImage(map, p.x, p.y, x, y);
  return 0;
}

// ---- layered window ----

void UpdateLayeredWindowFromImage(const PixelImage* image, void* sourceDc, int perPixelAlpha, int premultiplied) {
  EngineSystemState& s = S();
  auto update = reinterpret_cast<UpdateLayeredWindowFn>(s.libs.updateLayeredWindow);
  HWND window = MainWindow();
  if (!update || !window || (!sourceDc && !image)) return;
  HDC screenDc = GetDC(nullptr);
  HDC windowDc = GetDC(window);
  POINT destination{s.windowRect.left, s.windowRect.top};
  SIZE size{};
  int w = 0, h = 0;
  GetScreenSize(&w, &h);
  size.cx = w;
  size.cy = h;
  POINT source{0, 0};
  const uint32_t key = Settings().colorKey & 0xFFFFFF;
  // The key is held as 0xRRGGBB while COLORREF has red in the low byte: 0xFF8000 becomes 0x0080FF.
  const COLORREF keyRef = RGB((key >> 16) & 0xFF, (key >> 8) & 0xFF, key & 0xFF);
  if (sourceDc) {
    update(window, screenDc, &destination, &size, static_cast<HDC>(sourceDc), &source, keyRef, nullptr, ULW_COLORKEY);
  } else if (image->pixels && image->width > 0 && image->height > 0) {
    WindowExtrasState& x = X();
    const int frame = s.frameTopHeight > 0 ? s.frameTopHeight : 0;
    // The bitmap is built again when the image size differs or there is none. EndLayeredWindow
    // clears the fields first, so after a failed creation layeredDib is null, the drawing below is
    // skipped and the next call tries again.
    if (x.layeredWidth != image->width || x.layeredHeight != image->height || !x.layeredDib) {
      EndLayeredWindow();
      BITMAPINFO info{};
      info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
      info.bmiHeader.biWidth = image->width;
      // A negative height makes the rows run from the top down. An image of 480 rows with a frame
      // of 22 gives -502.
      info.bmiHeader.biHeight = -(image->height + frame);
      info.bmiHeader.biPlanes = 1;
      info.bmiHeader.biBitCount = 32;
      info.bmiHeader.biCompression = BI_RGB;
      void* bits = nullptr;
      HBITMAP dib = CreateDIBSection(windowDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
      if (dib && bits) {
        std::memset(bits, 0, static_cast<size_t>(image->width) * 4 * static_cast<size_t>(image->height + frame));
        x.layeredDib = dib;
        x.layeredBits = static_cast<uint32_t*>(bits);
        x.layeredWidth = image->width;
        x.layeredHeight = image->height;
      } else if (dib) {
        DeleteObject(dib);
      }
    }
    if (x.layeredDib) {
      LayeredFill fill{key, perPixelAlpha, premultiplied, s.osCode >= OsVista};
      FillLayeredPixels(*image, x.layeredBits, image->width * 4, frame, fill);
      GdiFlush();
      HDC memoryDc = CreateCompatibleDC(windowDc);
      HGDIOBJ old = SelectObject(memoryDc, static_cast<HBITMAP>(x.layeredDib));
      size.cy += frame;
      // With ULW_ALPHA no key goes to Windows, so what shows depends on the alpha that
      // FillLayeredPixels wrote; the other path leaves the key test to Windows.
      if (perPixelAlpha || s.osCode >= OsVista) {
        BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        update(window, screenDc, &destination, &size, memoryDc, &source, 0, &blend, ULW_ALPHA);
      } else {
        update(window, screenDc, &destination, &size, memoryDc, &source, keyRef, nullptr, ULW_COLORKEY);
      }
      // The old object goes back first because a bitmap still selected into a device context
      // cannot be deleted, and layeredDib outlives this one.
      SelectObject(memoryDc, old);
      DeleteDC(memoryDc);
    }
  }
  ReleaseDC(window, windowDc);
  ReleaseDC(nullptr, screenDc);
}

void EndLayeredWindow() {
  WindowExtrasState& x = X();
  if (x.layeredDib) DeleteObject(static_cast<HBITMAP>(x.layeredDib));
  x.layeredDib = nullptr;
  x.layeredBits = nullptr;
  x.layeredWidth = x.layeredHeight = 0;
}
