/*
 * Receives the main window's messages and turns them into engine state, queued input or direct
 * calls to other engine modules. A message passes first to the previous procedure of a
 * user-supplied window, then to the message hook, then to the switch, whose cases either return
 * their own answer or fall through to the default ending. Much of the work is only recorded here,
 * as flags, counters and small bounded lists in the shared engine state. Move and size messages
 * keep the stored window and client rectangles current, which the placement code also relies on.
 */
#include "engine/system/win32/window_proc.h"

#include <mmsystem.h>
#include <shellapi.h>

#include "engine/graphics/d3d/d3d_display.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/mask_screen.h"
#include "engine/sound/movie/movie.h"
#include "engine/sound/music.h"
#include "engine/system/engine_state.h"
#include "engine/system/input.h"
#include "engine/system/log.h"
#include "engine/system/main_window.h"
#include "engine/system/memory.h"
#include "engine/system/message_pump.h"
#include "engine/system/network.h"
#include "engine/system/platform.h"
#include "engine/system/screen_settings.h"
#include "engine/system/strings.h"
#include "engine/system/text_input.h"
#include "engine/system/window_extras.h"
#include "engine/system/window_sizing.h"

namespace {
constexpr int kBackScreen = -2;
constexpr int kFrontScreen = -4;
constexpr UINT kSocketMessage = 0x505;
constexpr UINT kInputMessageA = 0x46F;
constexpr UINT kInputMessageB = 0x470;

EngineSystemState& S() { return SystemState(); }
HWND Window() { return static_cast<HWND>(S().window); }

void StoreWindowRect(HWND window) { GetWindowRect(window, &S().windowRect); }

int ClientWidth() { return S().clientRect.right - S().clientRect.left; }
int ClientHeight() { return S().clientRect.bottom - S().clientRect.top; }

// Chooses by state between the held image, a plain background fill before initialisation, and a
// repaint of the back screen.
void OnPaint(HWND window) {
  EngineSystemState& s = S();
  PAINTSTRUCT ps;
  // This pair with EndPaint also runs in full-screen mode, where nothing is drawn: it validates
  // the update region, and without that Windows would go on sending WM_PAINT.
  HDC dc = BeginPaint(window, &ps);
  if (!dc) return;
  if (s.windowed) {
    s.painting = 1;
    if (!s.active && s.heldScreenImage && !s.runWhileInactive) {
      if (!s.minimised) RepaintHeldScreen(dc);
    } else if (!s.initialised && !s.windowRegion) {
      HBRUSH brush = nullptr;
      if (s.backgroundSet) brush = CreateSolidBrush(RGB(s.backgroundR, s.backgroundG, s.backgroundB));
      FillRect(dc, &ps.rcPaint, brush ? brush : static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      // Only the brush created here is deleted. The stock black brush, used when no background is
      // set or creation fails, belongs to the system.
      if (brush) DeleteObject(brush);
    } else if (GetDrawTarget() == kBackScreen) {
      int savedWait = GetFlipVBlankWait();
      // The wait for the vertical blank is off during the repaint, so the message handler is not
      // held up by it, and the caller's setting is restored afterwards.
      SetFlipVBlankWait(0);
      RECT client;
      GetClientRect(window, &client);
      int now = static_cast<int>(PlatformMillisecondClock());
      if (s.presentedSincePaint) {
        // A frame reached the window after the last paint: this paint is the window
        // system's echo of that Present (under Wine every Present exposes the window),
        // or an uncovering that the running frames renew. Presenting again here would
        // echo once more. Left pending, the inactive wait repaints it if frames stop.
        s.presentedSincePaint = 0;
        if (!s.paintPending) {
          s.paintPending = 1;
          s.lastPaintTime = now;
        }
      } else if (EqualRect(&ps.rcPaint, &client)) {
        RunRepaintService();
      } else if (!s.paintPending) {
        s.paintPending = 1;
        s.lastPaintTime = now;
      } else if (now - s.lastPaintTime > 64) {
        RunRepaintService();
        s.lastPaintTime = now;
      }
      SetFlipVBlankWait(savedWait);
    }
    s.painting = 0;
  }
  EndPaint(window, &ps);
}

void OnSetCursorOrMouse(UINT message, LPARAM lParam) {
  EngineSystemState& s = S();
  // In full-screen mode the bar is drawn when the pointer reaches the menu or caption area, at
  // most five times in a row. Moving to another area resets the counter and withdraws the GDI
  // permission.
  if (message == WM_SETCURSOR && IsDirect3DInUse() && !s.windowed && s.menuInUse) {
    int hit = LOWORD(lParam);
    if ((hit == HTMENU || hit == HTCAPTION) && s.autoMenuCounter < 5) {
      G_D3D_AllowGdiDialogs(1);
      DrawMenuBar(Window());
      ++s.autoMenuCounter;
      ShowMouseCursor(-1);
    } else if (hit != HTNOWHERE && s.autoMenuCounter > 0) {
      G_D3D_AllowGdiDialogs(0);
      s.autoMenuCounter = 0;
    }
  }
  if (message == WM_LBUTTONDOWN) RecordMouseClick(1);
  if (message == WM_RBUTTONDOWN) RecordMouseClick(2);
  if (message == WM_MBUTTONDOWN) RecordMouseClick(4);
  if (!s.cursorDisplaySetting) {
    SetCursor(nullptr);
    // ShowCursor changes a counter and the pointer disappears only below zero. From a count of 2
    // the calls return 1, 0 and -1, and the loop stops.
    while (ShowCursor(FALSE) >= 0) {
    }
  }
}

void OnDisplayChange(WPARAM wParam, LPARAM lParam) {
  EngineSystemState& s = S();
  if (!s.windowed || s.modeChangeUnderWay) return;
  int bits = static_cast<int>(wParam), w = LOWORD(lParam), h = HIWORD(lParam);
  int sw, sh, sb;
  GetScreenInfo(&sw, &sh, &sb);
  if (bits == sb && w == sw && h == sh) return;
  // Going on needs a restore function, a desktop at least as large as the screen, and a depth that
  // is neither 24 bits nor a change to 8. A 640x480 screen in 32 bits survives a switch to
  // 1280x720 in 16 bits, but not one to 24 bits.
  if (!HasRestoreFunction() || bits == 24 || (bits != sb && bits == 8) || w < sw || h < sh) {
    WriteLog("復元関数が登録されていないためか画面が２４ビットカラーに変更されたため終了します\n");
    WriteLog("またはスクリーンが小さすぎるためか色ビット数の違いが大きいためか終了します\n");
    PostCloseOnce();
    return;
  }
  ResumeAllMovies();
  s.displayChanged = 1;
}

void OnSizing(HWND window, WPARAM edge, LPARAM lParam) {
  EngineSystemState& s = S();
  StoreWindowRect(window);
  if (!s.windowed || s.userWindow) return;
  RECT windowRect, clientRect;
  GetWindowRect(window, &windowRect);
  GetClientRect(window, &clientRect);
  SizingContext c{};
  c.frameWidth = (windowRect.right - windowRect.left) - (clientRect.right - clientRect.left);
  c.frameHeight = (windowRect.bottom - windowRect.top) - (clientRect.bottom - clientRect.top);
  GetScreenSize(&c.screenWidth, &c.screenHeight);
  c.desktopWidth = s.desktopWidth;
  c.desktopHeight = s.desktopHeight;
  // With a fixed or set client size, the scale that comes back from the sizing rule is not stored.
  c.keepSize = s.clientSizeFixed || s.clientSizeSet;
  ReadWindowScale(&c.scaleX, &c.scaleY);
  // lParam points to the drag rectangle that Windows reads back after the message, so the rule
  // gets that rectangle itself and not a copy.
  ApplySizingRule(reinterpret_cast<RECT*>(lParam), static_cast<int>(edge), &c);
  if (!c.keepSize) {
    s.scaleX = c.scaleX;
    s.scaleY = c.scaleY;
  }
}

// Appends the dropped names to the state's list, up to 1000 in total. The allocated strings stay
// with that list and are not released here.
void OnDropFiles(HDROP drop) {
  EngineSystemState& s = S();
  UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count && s.droppedFileCount < 1000; ++i) {
    UINT length = DragQueryFileA(drop, i, nullptr, 0);
    // The reported length leaves out the terminating zero, hence the extra byte.
    char* name = static_cast<char*>(AllocMem(length + 1, "window_proc", __LINE__));
    if (!name) break;
    DragQueryFileA(drop, i, name, length + 1);
    s.droppedFiles[s.droppedFileCount++] = name;
  }
  // Reached after a failed allocation and a full list too, so the drop handle is released in those
  // cases as well.
  DragFinish(drop);
}

void OnCommand(WPARAM wParam) {
  EngineSystemState& s = S();
  int id = LOWORD(wParam);
  // Toolbar buttons use ids from 0x500 up, so 0x503 marks button 3. Such ids never reach the menu
  // callbacks.
  if (HasToolbar() && id >= 0x500) {
    MarkToolbarButtonClicked(id - 0x500);
    return;
  }
  if (!s.menuInUse) return;
  // This callback gets the whole wParam, including the notification code in its high word; the
  // name callback and the list below get only the id.
  if (s.menuCallback) s.menuCallback(static_cast<int>(wParam));
  if (s.menuNameCallback) {
    char caption[128];
    if (LookUpMenuCaption(id, caption) == 0) s.menuNameCallback(caption, id);
  }
  // An id already waiting in the list is not added twice, and beyond 64 entries new ones are
  // dropped.
  for (int i = 0; i < s.selectedMenuCount; ++i) {
    if (s.selectedMenuIds[i] == id) return;
  }
  if (s.selectedMenuCount < 64) s.selectedMenuIds[s.selectedMenuCount++] = id;
}

// For a user-supplied window the previous procedure has already answered, so its result is
// returned and DefWindowProc does not process the message again.
LRESULT DefaultEnding(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT kept) {
  if (S().userWindow) return kept;
  return DefWindowProcA(window, message, wParam, lParam);
}
}  // namespace

namespace {
// Depth of WM_CLOSE / WM_DESTROY handling under way on the main thread.
int g_closeHandling = 0;
// Counts in the constructor and undoes it in the destructor, so each return path of the window
// procedure is covered. It is a depth and not a flag because DestroyWindow inside WM_CLOSE sends
// WM_DESTROY: the depth goes to 2 and must come back to 1, not 0.
struct CloseHandlingMark {
  bool counts;
  explicit CloseHandlingMark(UINT message) : counts(message == WM_CLOSE || message == WM_DESTROY) {
    if (counts) ++g_closeHandling;
  }
  ~CloseHandlingMark() {
    if (counts) --g_closeHandling;
  }
};
}  // namespace

int IsWindowCloseUnderWay() { return g_closeHandling > 0; }

LRESULT CALLBACK EngineWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  EngineSystemState& s = S();
  const CloseHandlingMark closing(message);
  LRESULT kept = 0;
  if (s.userWindow && s.previousWindowProc) {
    kept = CallWindowProcA(reinterpret_cast<WNDPROC>(s.previousWindowProc), window, message, wParam, lParam);
  }
  if (s.messageHook) s.messageHook(window, message, wParam, lParam);

  switch (message) {
    case WM_CREATE:
      // Once SetWindowRgn succeeds the system owns the region, so the engine may not delete this
      // handle.
      if (s.windowRegion) SetWindowRgn(window, static_cast<HRGN>(s.windowRegion), FALSE);
      break;
    case WM_DESTROY:
      if (s.userWindow) break;
      WriteLog("ウインドウが破棄されようとしています\n");
      s.windowDestroyed = 1;
      // With noQuitMessage set, the message loop gets no WM_QUIT and the end is signalled only
      // through the flags.
      if (!s.noQuitMessage) PostQuitMessage(0);
      s.quit = 1;
      WriteLog("ソフトを終了する準備が整いました\n");
      break;
    case WM_MOVE:
      StoreWindowRect(window);
      if (s.windowed && !s.modeChangeUnderWay) UpdateClientOrigin(lParam);
      break;
    case WM_SIZE:
      StoreWindowRect(window);
      s.minimised = wParam == SIZE_MINIMIZED;
      if (wParam == SIZE_MAXIMIZED) {
        // Maximising is taken as a wish for full-screen mode. It is only recorded here, and not
        // while the window is being created or its mode is changing.
        if (s.userModeSwitch && !s.modeChangeUnderWay && !s.creating && s.windowed) s.modeSwitchRequest = 1;
      } else {
        PlaceWindow();
      }
      // A toolbar sizes itself to its parent only when told of the new size.
      if (HasToolbar() && s.extras.toolbarWindow)
        SendMessageA(static_cast<HWND>(s.extras.toolbarWindow), WM_SIZE, wParam, lParam);
      break;
    case WM_ACTIVATE:
    case WM_ACTIVATEAPP: {
      int isApp = message == WM_ACTIVATEAPP;
      // Of WM_ACTIVATEAPP only the loss of activation is used; WM_ACTIVATE passes in both
      // directions.
      if (isApp && wParam != 0) break;
      // The event is handled on the spot only when the queue does not take it.
      if (!QueueActivationEvent(static_cast<int>(wParam), isApp)) HandleActivation(static_cast<int>(wParam), isApp);
      break;
    }
    case WM_PAINT:
      OnPaint(window);
      break;
    case WM_CLOSE:
      if (s.userWindow) break;
      WriteLog("ウインドウを閉じようとしています\n");
      if (!s.appHandlesClose || s.engineEnding) DestroyWindow(Window() ? Window() : window);
      // Returning here keeps DefWindowProc from destroying the window when the application handles
      // the close itself.
      return 0;
    case WM_SETCURSOR:
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
      OnSetCursorOrMouse(message, lParam);
      break;
    case WM_DISPLAYCHANGE:
      OnDisplayChange(wParam, lParam);
      break;
    case WM_NCHITTEST:
      // The top eight pixel rows count as menu in full-screen mode, which is how
      // OnSetCursorOrMouse comes to see HTMENU there. The cast keeps coordinates above the primary
      // monitor negative.
      if (IsDirect3DInUse() && !s.windowed && static_cast<short>(HIWORD(lParam)) < 8) return HTMENU;
      break;
    case WM_KEYDOWN:
      QueueControlKey(static_cast<int>(wParam));
      break;
    case WM_CHAR:
      QueueTypedChar(static_cast<unsigned>(wParam));
      break;
    case WM_SYSCHAR:
      // This is Alt+Enter. Returning 0 keeps the key from the default handling.
      if (wParam == 13 && s.userModeSwitch) {
        s.modeSwitchRequest = 1;
        return 0;
      }
      break;
    case WM_IME_STARTCOMPOSITION:
    case WM_IME_ENDCOMPOSITION:
    case WM_IME_COMPOSITION:
    case WM_IME_SETCONTEXT:
    case WM_IME_NOTIFY:
      return HandleImeMessage(message, wParam, window, lParam);
    case WM_COMMAND:
      OnCommand(wParam);
      break;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of this wParam internally, so they are masked off before
      // the comparison.
      switch (wParam & 0xFFF0) {
        case SC_KEYMENU:
          if (s.blockSystemKeys) return 0;
          break;
        case SC_SCREENSAVE:
        case SC_MONITORPOWER:
          // Not passing these on to DefWindowProc stops the screen saver and the monitor's power
          // saving from starting.
          return 1;
        default:
          break;
      }
      break;
    case WM_MOUSEWHEEL:
      // Each message counts as one step in its direction whatever its size: a delta of 240 adds 1,
      // just like 120.
      s.wheel += static_cast<short>(HIWORD(wParam)) > 0 ? 1 : -1;
      break;
    case WM_MOUSEHWHEEL:
      s.hwheel += static_cast<short>(HIWORD(wParam)) > 0 ? 1 : -1;
      break;
    case WM_SIZING:
      OnSizing(window, wParam, lParam);
      break;
    case WM_MOVING:
      StoreWindowRect(window);
      // Writing the current rectangle back over the proposed one pins the window in place in
      // full-screen mode.
      if (!s.windowed) *reinterpret_cast<RECT*>(lParam) = s.windowRect;
      break;
    case WM_DROPFILES:
      OnDropFiles(reinterpret_cast<HDROP>(wParam));
      break;
    case MM_MCINOTIFY:
      HandleMidiNotify(static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam));
      break;
    case kInputMessageA:
      if (wParam == 1) SetInputMessageFlagAOn(); else SetInputMessageFlagAOff();
      break;
    case kInputMessageB:
      if (wParam == 1) SetInputMessageFlagBOn(); else SetInputMessageFlagBOff();
      break;
    case kSocketMessage:
      return DispatchSocketEvent(wParam, lParam);
    default:
      break;
  }
  return DefaultEnding(window, message, wParam, lParam, kept);
}

int UpdateClientOrigin(LPARAM lParam) {
  EngineSystemState& s = S();
  if (s.userWindow) return 0;
  // The size is taken before left and top change, so the rectangle moves without being resized.
  int w = ClientWidth(), h = ClientHeight();
  // WM_MOVE packs the client origin into two signed 16-bit halves: 0xFFF6 means -10, as can occur
  // on a monitor to the left of the primary one.
  s.clientRect.left = static_cast<short>(LOWORD(lParam));
  s.clientRect.top = static_cast<short>(HIWORD(lParam));
  s.clientRect.right = s.clientRect.left + w;
  s.clientRect.bottom = s.clientRect.top + h;
  // The front screen is shown from the window's place; the mask screen takes the
  // target again so that it follows the move.
  if (GetDrawTarget() == kFrontScreen) {
    int use = IsMaskScreenInUse();
    SetMaskScreenUse(0);
    SetMaskScreenUse(use);
  }
  return 0;
}

int RecordMouseClick(int button) {
  EngineSystemState& s = S();
  // When 32 clicks are waiting, further ones are dropped and the result is still 0.
  if (s.clickCount >= 32) return 0;
  int x = 0, y = 0;
  ReadMousePosition(&x, &y);
  s.clicks[s.clickCount++] = MouseClick{button, x, y};
  return 0;
}

int LookUpMenuCaption(int id, char* buffer) { return LookUpMenuItemCaption(id, buffer); }

// Draws nothing; the result is -1 only when no image is held and the engine is not ending.
int RepaintHeldScreen(HDC) {
  if (S().engineEnding) return 0;
  if (!S().heldScreenImage) return -1;
  return 0;  // nothing in this program holds a screen image
}
