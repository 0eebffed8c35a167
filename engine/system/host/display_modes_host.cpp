// Native stand-in: the host has no display driver to list modes; tests give their own
// list through the override.
#include "engine/system/screen_settings.h"

const DisplayModeInfo* SystemDisplayModes(int* count) {
  *count = 0;
  return nullptr;
}

void ReleaseDisplayModeList() {}
int IsDisplayModeListBuilt() { return 0; }
