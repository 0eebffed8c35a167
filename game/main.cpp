// Program entry: the settings before the engine, the engine and the game's objects,
// the main loop, and the shut-down.
#include <windows.h>

#include "engine/korvex.h"
#include "game/framework/application.h"

namespace {

int FailStart(const char* text) {
  MessageBoxA(nullptr, text, "Init Error", MB_ICONERROR);
  return -1;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  Framework::Application& app = *Framework::Application::GetInstance();
  if (app.PreInitLibrary() != 0) return FailStart("フレームワークの初期化に失敗しました(PreInitLibrary)");
  if (app.InitLibrary() != 0) {
    // The engine may be running when a later step failed; it does nothing otherwise.
    EndEngine();
    // The player closed the window before the game was up: an ordinary end.
    if (WasWindowClosedDuringStartUp()) return 0;
    return FailStart("DirectXの初期化に失敗しました");
  }
  app.RunMainLoop();
  app.EndLibrary();
  return 0;
}
