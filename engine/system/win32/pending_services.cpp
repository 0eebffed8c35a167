// Placeholders for services whose parts are not in the tree yet (see
// engine/system/pending_services.h). Each behaves as the service does before it has
// started. Delete a placeholder when its part lands.
#include <windows.h>

#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graphics_state.h"
#include "engine/system/pending_services.h"

// ---- graphics ------------------------------------------------------------------------
int IsDirect3DInUse() { return GraphicsSystem().direct3DInUse; }
int InitModelSystem() { return 0; }
int EndModelSystem() { return 0; }


// ---- text input and IME --------------------------------------------------------------
int InitKeyInputSystem() { return 0; }
int ProcessKeyInput() { return 0; }
int DeleteAllKeyInputs() { return 0; }
int QueueInputChar(int) { return 0; }
int IsCharInputRingFull() { return 0; }
int GetImeUseFlag() { return 0; }
int GetImeOpenStatus() { return 0; }
void SetImeRefreshStep(int) {}
intptr_t HandleImeMessage(unsigned message, uintptr_t wParam, void* window, intptr_t lParam) {
  return DefWindowProcA(static_cast<HWND>(window), message, wParam, lParam);
}

// ---- network -------------------------------------------------------------------------
int EndNetWork() { return 0; }
int PumpNetWorkMessages(int) { return 0; }
intptr_t DispatchSocketEvent(uintptr_t, intptr_t) { return 0; }

// ---- cursor, menus, toolbar ----------------------------------------------------------
int ShowMouseCursor(int) { return 0; }
int ReadMousePosition(int* x, int* y) {
  POINT p{0, 0};
  GetCursorPos(&p);
  if (x) *x = p.x;
  if (y) *y = p.y;
  return 0;
}
int CollectMenuItems() { return 0; }
int IsWindowMenuShown() { return 0; }
int ShowWindowMenu(int) { return 0; }
int UpdateAutoMenuVisibility() { return 0; }
int HasToolbar() { return 0; }
int MeasureToolbarStrip() { return 0; }
int FindToolbarButtonIndex(int) { return -1; }
int EndToolbar() { return 0; }
