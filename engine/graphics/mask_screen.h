// Mask screens: drawing limited by an 8-bit mask of the screen's size. While mask use
// is on, draws go into a mask screen that first receives a copy of the real target's
// pixels; after each draw the drawn rectangle is copied back to the real target where
// the mask byte is 0. Drawing operations bracket each draw with BeginMaskRegion and
// EndMaskRegion; the nesting count makes a draw that calls other draws copy once.
#pragma once
#include <cstdint>

#include "engine/graphics/device_calls.h"
#include "engine/softrender/memimg.h"
#include "engine/system/platform_types.h"

constexpr int kMaxMaskHandles = 512;
// A handle value of type 5: slot | ((check | 0x2800) << 16).
using MaskHandle = int;

struct MaskRecord {
  int check;
  void* pixels;  // tracked block, freed with the record
  int inUse;
};

struct MaskScreenState {
  uint8_t* buffer;  // screen height rows of `pitch` mask bytes, 0 = the draw shows
  int pitch;        // screen width rounded up to a multiple of 4
  int created;      // mask screen wanted
  int use;          // mask use requested
  int active;       // use requested and created
  int reverse;      // the draw shows where the mask byte is not 0
  int nesting;      // open draw brackets
  // software renderer
  MEMIMG softScreen;
  int softValid;
  // Direct3D
  void* imageTexture;   // mask bytes as alpha (0 or the format's full alpha)
  void* screenTexture;  // render-target texture the draws go into
  DeviceSurface screenSurface;
  int textureWidth, textureHeight;
  DeviceSurface realTarget;  // remembered by the opening bracket
};

MaskScreenState& MaskScreen();
// Slot `slot` (0..511) of the mask handle table.
MaskRecord& MaskRecordAt(int slot);

int DeleteMaskHandle(MaskHandle handle);
int DeleteAllMaskHandles();
int IsMaskScreenInUse();
int IsMaskScreenActive();
int CreateMaskScreenResources(int created);
int FreeMaskScreenResources();
// Before the device goes for a while (a loss): its objects only. The mask's bytes stay,
// and RestoreMaskScreen puts them into the new device's image texture.
int ReleaseMaskScreenDeviceObjects();
int SetMaskScreenUse(int flag);
int BeginMaskRegion(const RECT* rect);
int EndMaskRegion(const RECT* rect);
// Closes an open bracket at once (over the draw area), before the target, the draw
// area or the picture changes under it.
int CloseMaskRegion();
int RestoreMaskScreen();
int EndMaskScreen();
// Brings the mask image texture in line with the mask bytes of `rect` (null: all).
int UpdateMaskImageTexture(const RECT* rect);
// The surface draws land in when the mask is not in the way: the draw-target graphic's
// first tile, the sub back buffer or the back buffer.
DeviceSurface MaskRealTargetSurface();
// Makes the mask screen (1) or the real target (0) the device's render target, with the
// origin draws are moved to: the real target's place in its surface, the mask screen's 0.
void SelectMaskRenderTarget(int maskScreen);
