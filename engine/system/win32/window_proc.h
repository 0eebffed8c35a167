// The main window's window procedure and its helpers.
#pragma once
#include <windows.h>

LRESULT CALLBACK EngineWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// 1 while the window procedure handles WM_CLOSE or WM_DESTROY: a shut-down begun from
// inside it (a fatal error there) cannot wait for the destroy, which only ends after it.
int IsWindowCloseUnderWay();
int UpdateClientOrigin(LPARAM lParam);
int RecordMouseClick(int button);
int LookUpMenuCaption(int id, char* buffer);
int RepaintHeldScreen(HDC dc);
