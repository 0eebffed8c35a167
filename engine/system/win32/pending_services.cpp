// Placeholders for services whose parts are not in the tree yet (see
// engine/system/pending_services.h). Each behaves as the service does before it has
// started. Delete a placeholder when its part lands.
#include <windows.h>

#include "engine/system/pending_services.h"

// ---- graphics ------------------------------------------------------------------------
namespace {
int g_restoreRegistered = 0;
int g_drawTarget = -4;
int g_vblankWait = 0;
}  // namespace

int StartGraphicsSystem() { return 0; }
int StopGraphicsSystem() { return 0; }
int RegisterRestoreFunction(void (*)()) {
  g_restoreRegistered = 1;  // NULL installs the default restore function
  return 0;
}
int HasRestoreFunction() { return g_restoreRegistered; }
int ReleaseGraphicsDevice() { return 0; }
int RecoverLostDevice() { return 0; }
int RepaintScreen() { return 0; }
int SelectDrawTarget(int target) {
  g_drawTarget = target;
  return -1;  // before graphics start
}
int GetDrawTarget() { return g_drawTarget; }
int GetFlipVBlankWait() { return g_vblankWait; }
int SetFlipVBlankWait(int flag) {
  g_vblankWait = flag;
  return 0;
}
int IsDirect3DInUse() { return 0; }
int IsDirect3DDeviceLost() { return 0; }
void* GetDirectDrawObject() { return nullptr; }
int G_D3D_AllowGdiDialogs(int) { return 0; }
int AllowGdiDialogsForMenu(int) { return 0; }
int ChangeScreenMode(int, int, int, int, int) { return 0; }
int InitModelSystem() { return 0; }
int EndModelSystem() { return 0; }
int DeleteFontHandle(int) { return -1; }

// ---- sound and movie -----------------------------------------------------------------
void InitYuvToRgbTables() {}
int ResumeAllMovies() { return 0; }
int PauseAllMovies() { return 0; }
int RefreshAllMovieOverlays() { return 0; }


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
