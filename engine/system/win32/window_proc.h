// The main window's window procedure and its helpers.
#pragma once
#include <windows.h>

LRESULT CALLBACK EngineWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int UpdateClientOrigin(LPARAM lParam);
int RecordMouseClick(int button);
int LookUpMenuCaption(int id, char* buffer);
int RepaintHeldScreen(HDC dc);
