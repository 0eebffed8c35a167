// The drawing settings that every software kernel reads at each call. The graphics
// layer copies its current settings here whenever they change (draw area, blend
// mode and parameter, draw tint) and fills the screen description before start-up.
#pragma once
#include <cstdint>

#include "engine/system/platform_types.h"

struct SoftRenderSettings {
  RECT drawArea;       // destination pixels; right and bottom exclusive; inside the target
  int32_t blendMode;   // BlendingMode, stored without a range check
  int32_t blendParam;  // 0..255
  uint32_t tint;       // blue byte 0, green byte 1, red byte 2; 0xFFFFFF is white (byte 3 ignored)
  // Screen description read by SetupPrimarySurfaceMemImg and CreateMemImgInScreenFormat.
  int32_t screenWidth, screenHeight;
  int32_t screenColorBits;      // 16 selects R5G6B5
  uint8_t backgroundRed, backgroundGreen, backgroundBlue;
};

extern SoftRenderSettings SoftSettings;

inline int SoftTintBlue() { return SoftSettings.tint & 0xFF; }
inline int SoftTintGreen() { return (SoftSettings.tint >> 8) & 0xFF; }
inline int SoftTintRed() { return (SoftSettings.tint >> 16) & 0xFF; }
inline bool SoftTintIsWhite() { return (SoftSettings.tint & 0xFFFFFF) == 0xFFFFFF; }
