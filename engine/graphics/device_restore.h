// Losing the Direct3D device and getting it back. The device is never reset: the whole
// layer is released when a full-screen window loses the display and created from
// scratch on the way back, after which every device resource the engine owns is made
// again, the cached state is pushed, and the restore function puts the pixels back.
#pragma once

// Called with the user value before the device is released and after the restore
// function has run. Nothing in the engine sets them.
struct DeviceRestoreHooks {
  void (*beforeRelease)(int user);
  int beforeReleaseUser;
  void (*afterRestore)(int user);
  int afterRestoreUser;
};
void G_D3D_SetDeviceRestoreHooks(const DeviceRestoreHooks* hooks);  // null clears both

// NULL registers the default, ReloadGraphicsFromSources.
int RegisterRestoreFunction(int (*function)());
// The registered function, then model textures and fonts. -1 when the default reload
// could not give every graphic its pixels (a game's own function's result is ignored)
// or a font came back without its cache texture.
int RunRestoreFunction();
// Full-screen deactivation: textures, buffers and shaders go, then the whole layer.
int ReleaseGraphicsDevice();
int RecoverLostDevice();
// The retry of a recovery that left the device awaited: a device that could not be
// made is only asked for again (no release, no input restart, no display-mode change);
// once made, or when it was made but refused what it held, the recovery finishes. -1
// while there is still no device.
int RetryAwaitedGraphicsDevice();
// Counts the recoveries begun by a loss, an activation or the game (not the retries of
// an awaited device): each begins the retries' pace anew.
int RecoveriesBegun();
// Mode 0 keeps the screen settings; mode 1 (in-place mode change) takes the four values.
int RestoreGraphicsAfterDeviceLoss(int mode, int width, int height, int colorBits, int refreshRate);
int G_D3D_ReleaseAllTextures();
int G_D3D_RecreateDeviceResources();
