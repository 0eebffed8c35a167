// A real Direct3D 9 HAL device on a real window: clear the back buffer to a colour and
// read it back through a system-memory surface.
#include <windows.h>
#include <d3d9.h>

#include <gtest/gtest.h>

namespace {

// Clears the back buffer of a hardware device to a known colour, copies it into memory the CPU can
// read and compares two opposite corners. ProbeWindow owns the window the device is created on.
// The test declares it before anything else, so its destructor destroys the window after the
// interfaces are released at the end of the body.
struct ProbeWindow {
  HWND hwnd = nullptr;
  ProbeWindow(int w, int h) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "KorvexD3DProof";
    RegisterClassA(&wc);
    hwnd = CreateWindowA(wc.lpszClassName, "proof", WS_POPUP | WS_VISIBLE, 0, 0, w, h, nullptr, nullptr,
                         wc.hInstance, nullptr);
  }
  ~ProbeWindow() {
    if (hwnd) DestroyWindow(hwnd);
  }
};

using CreateFn = IDirect3D9*(WINAPI*)(UINT);

TEST(Direct3D9, ClearedBackBufferReadsBackAsTheClearColour) {
  ProbeWindow window(320, 240);
  ASSERT_NE(window.hwnd, nullptr);
  HMODULE module = LoadLibraryA("d3d9.dll");
  ASSERT_NE(module, nullptr);
  auto create = reinterpret_cast<CreateFn>(reinterpret_cast<void*>(GetProcAddress(module, "Direct3DCreate9")));
  ASSERT_NE(create, nullptr);
  IDirect3D9* d3d = create(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);

  D3DPRESENT_PARAMETERS pp{};
  pp.Windowed = TRUE;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferWidth = 320;
  pp.BackBufferHeight = 240;
  pp.hDeviceWindow = window.hwnd;
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window.hwnd,
                              D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE, &pp, &device),
            D3D_OK);

  const D3DCOLOR colour = D3DCOLOR_XRGB(12, 200, 34);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0), D3D_OK);

  IDirect3DSurface9* back = nullptr;
  IDirect3DSurface9* copy = nullptr;
  ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  // GetRenderTargetData needs a system-memory surface with the size and format of the render
  // target, so 320, 240 and X8R8G8B8 must match the values in pp.
  ASSERT_EQ(device->CreateOffscreenPlainSurface(320, 240, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr), D3D_OK);
  ASSERT_EQ(device->GetRenderTargetData(back, copy), D3D_OK);
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  const auto* row = static_cast<const DWORD*>(locked.pBits);
  // Pitch counts bytes and may exceed 320 * 4 = 1280, so the last row is reached by a byte offset
  // before the cast back to pixels.
  const auto* lastRow = reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(locked.pBits) + 239 * locked.Pitch);
  // The top byte of an X8R8G8B8 pixel is undefined, so only the low 24 bits are compared: XRGB(12,
  // 200, 34) leaves 0x0CC822.
  EXPECT_EQ(row[0] & 0xFFFFFF, colour & 0xFFFFFF);
  EXPECT_EQ(lastRow[319] & 0xFFFFFF, colour & 0xFFFFFF);
  copy->UnlockRect();

  copy->Release();
  back->Release();
  device->Release();
  d3d->Release();
}

}  // namespace
