// Native stand-ins of the main window and system services of presenting and screen-mode
// changes: no window to show a picture in, no timer, no input devices. What was asked
// of them is counted, for the tests of the logic above them.
#include "engine/graphics/host/screen_window_host.h"

#include "engine/graphics/screen_window.h"

namespace {
HostScreenWindow g_window{0, 1920, 1080, {}, 0, 0, 0, 0, 0, 0};
}  // namespace

HostScreenWindow& HostScreenWindowState() { return g_window; }

int ShowSoftwareScreen(const SoftwareScreenShow& show) {
  g_window.lastShow = show;
  ++g_window.softwareShows;
  return 0;
}
void ShowLayeredWindowImage(const PixelImage*) { ++g_window.layeredShows; }
void NoteScreenPresented() { ++g_window.presentsNoted; }
int IsMainWindowMinimised() { return g_window.minimised; }
void ArmFrontScreenTimer() { ++g_window.timerArms; }
int DrawScreenLogLines() { return 0; }
void RestartInputDevices() { ++g_window.inputRestarts; }
void ApplyScreenWindowStyle() { ++g_window.styleApplications; }
void GetDesktopSize(int* width, int* height) {
  *width = g_window.desktopWidth;
  *height = g_window.desktopHeight;
}
