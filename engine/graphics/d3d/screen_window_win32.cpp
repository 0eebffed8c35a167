// The main window and system services of presenting, screen-mode changes and the device
// restore: GDI for the software screen, the FrontScreen window timer, the layered-window
// update, the on-screen log, input restart and the window style.
#include <windows.h>

#include "engine/graphics/graphics_log.h"
#include "engine/graphics/system_link.h"
#include "engine/graphics/screen_present.h"
#include "engine/graphics/screen_window.h"
#include "engine/korvex.h"
#include "engine/system/input.h"
#include "engine/system/log.h"
#include "engine/system/main_window.h"
#include "engine/system/message_pump.h"
#include "engine/system/window_extras.h"

namespace {

constexpr UINT_PTR kFrontScreenTimerId = 0x7FFF;

HWND MainWindow() { return static_cast<HWND>(EngineLink().mainWindow); }

// Window timers repeat, so killing it first makes this a single shot. Doing so before the tick
// also means that a timer armed during the tick survives.
void CALLBACK FrontScreenTimerProc(HWND window, UINT, UINT_PTR, DWORD) {
  KillTimer(window, kFrontScreenTimerId);
  FrontScreenTick();
}

}  // namespace

int ShowSoftwareScreen(const SoftwareScreenShow& show) {
  // BITMAPINFO declares room for one colour entry, but BI_BITFIELDS needs three masks directly
  // after the header, so the two are laid out together here and cast below.
  struct {
    BITMAPINFOHEADER header;
    DWORD masks[3];
  } info{};
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = show.screenWidth;
  info.header.biHeight = -show.screenHeight;  // top-down rows
  info.header.biPlanes = 1;
  info.header.biBitCount = static_cast<WORD>(show.bitDepth);
  info.header.biCompression = BI_BITFIELDS;
  info.masks[0] = show.redMask, info.masks[1] = show.greenMask, info.masks[2] = show.blueMask;
  HWND window = MainWindow();
  HDC dc = GetDC(window);
  if (dc == nullptr) return -1;
  const BITMAPINFO* bi = reinterpret_cast<const BITMAPINFO*>(&info);
  const int w = show.destWidth, h = show.destHeight;
  // The emulated case ignores the destination size and doubles a 320 x 240 part of the pixels to
  // 640 x 480. Otherwise equal sizes are copied unscaled, and differing ones stretch the whole
  // screen.
  if (show.emulated)
    StretchDIBits(dc, 0, 0, 640, 480, 0, 240, 320, 240, show.pixels, bi, DIB_RGB_COLORS, SRCCOPY);
  else if (w == show.screenWidth && h == show.screenHeight)
    SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(w), static_cast<DWORD>(h), 0, 0, 0, static_cast<UINT>(h), show.pixels, bi,
                      DIB_RGB_COLORS);
  else
    StretchDIBits(dc, 0, 0, w, h, 0, 0, show.screenWidth, show.screenHeight, show.pixels, bi, DIB_RGB_COLORS, SRCCOPY);
  ReleaseDC(window, dc);
  return 0;
}

void ShowLayeredWindowImage(const PixelImage* image) { UpdateLayeredWindowFromImage(image, nullptr, 0, 0); }
void NoteScreenPresented() { NoteFramePresented(); }
int IsMainWindowMinimised() { return IsIconic(MainWindow()) ? 1 : 0; }

void ArmFrontScreenTimer() {
  // Arming again with the same window and id restarts the running timer and does not add a second.
  // Without a window the system would choose its own id, and the kill in FrontScreenTimerProc
  // would miss it.
  if (MainWindow() != nullptr) SetTimer(MainWindow(), kFrontScreenTimerId, 32, FrontScreenTimerProc);
}

int DrawScreenLogLines() { return DrawScreenLog(); }

void RestartInputDevices() {
  EndInputDevices();
  StartInputDevices();
}

void ApplyScreenWindowStyle() { ApplyWindowStyle(); }
void GetDesktopSize(int* width, int* height) { GetDesktopMode(width, height, nullptr); }
