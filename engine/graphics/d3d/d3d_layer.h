// The Direct3D 9 layer's objects. Only engine/graphics/d3d/ includes the device headers.
#pragma once
#include <windows.h>
#include <d3d9.h>
#include <ddraw.h>

struct D3DObjects {
  HMODULE module;
  IDirectDraw7* directDraw;
  IDirect3D9* direct3D;
  IDirect3D9Ex* direct3DEx;  // the same object as direct3D when the extended API is used
  IDirect3DDevice9* device;
  IDirect3DDevice9Ex* deviceEx;
  IDirect3DSwapChain9* swapChain;
  IDirect3DSurface9* backBuffer;
  IDirect3DSurface9* subBackBuffer;
  IDirect3DSurface9* zBuffer;
  IDirect3DVolumeTexture9* brightnessVolume;
  D3DCAPS9 caps;
  // Reference counts the last Release of the device and the Direct3D object returned
  // (0 when nothing else held them), kept for the shut-down checks.
  ULONG finalDeviceRefs, finalDirect3DRefs;
};
D3DObjects& D3DObj();

// Lowers the multisample type and quality to what the device takes for a colour format
// of `format` with a 16-bit depth buffer (0 and 0 without one).
int G_D3D_ChooseMultiSample(int format, int* type, int* quality, int loaderThread);

// Entry points of d3d9.dll. Tests replace them to inject failures; a null member means
// "look it up in the module" and `exMissing` makes the extended entry absent.
using Direct3DCreate9Func = IDirect3D9*(WINAPI*)(UINT);
using Direct3DCreate9ExFunc = HRESULT(WINAPI*)(UINT, IDirect3D9Ex**);
// Makes the DirectDraw object of the vertical-blank wait (S_OK with the object).
using DirectDrawCreateFunc = HRESULT (*)(IDirectDraw7** out);
// The steps of a device start that a test may refuse (see D3DCreateHooks::refuse).
enum class D3DStartStep { kLibrary, kDirectDraw, kDirect3D, kDevice, kModeChange };
struct D3DCreateHooks {
  Direct3DCreate9Func create9;
  Direct3DCreate9ExFunc create9Ex;
  int exMissing;
  DirectDrawCreateFunc createDirectDraw;
  // Asked before each step (loading d3d9.dll, the DirectDraw object, the Direct3D
  // object, each device creation, a display mode change through GDI); non-zero makes
  // the step fail as the platform's refusal would.
  int (*refuse)(D3DStartStep step);
};
void G_D3D_SetCreateHooks(const D3DCreateHooks* hooks);

// Installs (or removes, with null) the device-call table over the device.
void G_D3D_InstallDeviceTable(IDirect3DDevice9* device);

// The brightness volume, made on the first request while the shaders are on; null when
// it cannot be.
IDirect3DVolumeTexture9* G_D3D_BrightnessVolume();
// A system-memory volume holding the brightness texels (the caller releases it); 0 or -1.
int G_D3D_MakeBrightnessVolumeTwin(IDirect3DVolumeTexture9** out);
