// What presenting, screen-mode changes and the device restore need of the main window
// and the rest of the system, behind one boundary so their logic builds in both trees
// (engine/graphics/d3d/screen_window_win32.cpp; host stand-ins in engine/graphics/host/).
#pragma once
#include <cstdint>

struct PixelImage;

// The software screen as GDI shows it in the main window: the whole screen image into
// the destination size, or with `emulated` its top-left 320 x 240 doubled to 640 x 480.
struct SoftwareScreenShow {
  const uint8_t* pixels;
  int bitDepth;
  uint32_t redMask, greenMask, blueMask;
  int screenWidth, screenHeight;
  int destWidth, destHeight;
  int emulated;
};
// 0 shown, -1 when the window gave no device context.
int ShowSoftwareScreen(const SoftwareScreenShow& show);
// A layered window takes the finished picture as pixels.
void ShowLayeredWindowImage(const PixelImage* image);
// The message pump repaints only what was not presented since the last paint.
void NoteScreenPresented();
int IsMainWindowMinimised();

// The 32 ms FrontScreen timer on the main window: each tick stops it and runs
// FrontScreenTick (screen_present.h), which arms it again while it is wanted.
void ArmFrontScreenTimer();

// The on-screen log, drawn over the finished picture.
int DrawScreenLogLines();

// Keyboard, mouse and pads are started again after the device came back.
void RestartInputDevices();
// The main window's style and size for the current window or full-screen mode.
void ApplyScreenWindowStyle();
// The desktop's size in pixels.
void GetDesktopSize(int* width, int* height);
