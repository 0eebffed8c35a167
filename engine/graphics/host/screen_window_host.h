// What the native stand-ins of the screen window services were asked, and the answers
// they give (tests set and read them).
#pragma once
#include "engine/graphics/screen_window.h"

struct HostScreenWindow {
  int minimised;
  int desktopWidth, desktopHeight;
  SoftwareScreenShow lastShow;
  int softwareShows, layeredShows, presentsNoted, timerArms, inputRestarts, styleApplications;
};
HostScreenWindow& HostScreenWindowState();
