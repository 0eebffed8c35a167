#include "game/framework/application.h"

#include <windows.h>

#include <cstdlib>
#include <new>

#include "engine/korvex.h"
#include "game/framework/input_control.h"
#include "game/framework/scene_base.h"
#include "game/scenes/loading_scene.h"

namespace Framework {

namespace {

constexpr ScreenSize kScreenSizeTable[kScreenSizeCount] = {
    {512, 384}, {640, 480}, {800, 600}, {1024, 768}, {640, 360}, {1280, 720}, {1920, 1080}};
// The screen is always this row of the table, whatever the settings file says.
constexpr int kScreenSizeRow = 3;
constexpr int kRefreshRate = 60;
constexpr int kEscapeKey = 1;  // DirectInput key code
constexpr int kFpsSampleMs = 1000;

}  // namespace

bool AdvanceFrameTimer(FrameTimer& timer, int64_t now, bool pacingOff) {
  if (!pacingOff) {
    // The clock wraps to 0 after 2^31 ms: a reading before the last frame lets the
    // frame through and restarts the pacing from it, so frames keep coming.
    const bool wrapped = now < timer.lastFrameTime;
    if (!wrapped && now < timer.lastFrameTime + timer.interval) return false;
    timer.lastFrameTime = now;
  }
  ++timer.framesThisSecond;
  if (now >= timer.secondMark + kFpsSampleMs || now < timer.secondMark) {
    timer.measuredFps = timer.framesThisSecond;
    timer.framesThisSecond = 0;
    timer.secondMark = now;
  }
  return true;
}

bool HoldFrameToRefresh(FrameTimer& timer, int64_t now) {
  constexpr int64_t kCatchUpIntervals = 4;
  const int64_t nowUs = now * 1000;
  // The first frame, and a clock that wrapped, start the grid (a frame let go keeps its
  // mark within the millisecond it was let go in).
  if (timer.refreshMark < 0 || nowUs + 1000 < timer.refreshMark) {
    timer.refreshMark = nowUs;
    return true;
  }
  const int64_t due = timer.refreshMark + kRefreshIntervalUs;
  // The clock counts whole milliseconds: a frame is due within the millisecond of its
  // moment, and the grid keeps the fraction.
  if (nowUs + 999 < due) return false;
  timer.refreshMark = nowUs - due < kCatchUpIntervals * kRefreshIntervalUs ? due : nowUs;
  return true;
}

namespace {

Application* g_application = nullptr;

void DestroyApplicationAtExit() {
  delete g_application;
  g_application = nullptr;
}

Application* InitApplicationPointer() { return Application::GetInstance(); }

}  // namespace

Application* Application::GetInstance() {
  if (!g_application) {
    g_application = new Application();
    std::atexit(&DestroyApplicationAtExit);
  }
  return g_application;
}

Application::Application() {
  for (int i = 0; i < kScreenSizeCount; ++i) screenSizes[i] = kScreenSizeTable[i];
  lstrcpynA(settingsBaseName, "Game", sizeof(settingsBaseName));
  SetMainWindowTitle("Tinselfall");
}

Application::~Application() {
  delete currentScene;
  currentScene = nullptr;
  delete frameTimer;
  frameTimer = nullptr;
  delete[] inputs;
  inputs = nullptr;
}

int Application::PreInitLibrary() {
  LoadSettings();
  ChangeWindowMode(fullScreen ? 0 : 1);
  SetUseHardwareRendering(useHardware ? 1 : 0);
  SetFlipVBlankWait(vsyncWait ? 1 : 0);
  screenWidth = screenSizes[kScreenSizeRow].width;
  screenHeight = screenSizes[kScreenSizeRow].height;
  SetScreenMode(screenWidth, screenHeight, colorBits, kRefreshRate);
  SetLogOutputEnabled(debugLog ? 1 : 0);
  if (!defaultPosition) SetWindowPositionXY(positionX, positionY);
  SetGraphicsAdapterIndex(graphicDevice);
  return 0;
}

int Application::InitLibrary() {
  if (InitEngine() != 0) return -1;
  WriteSettingsLog();
  SelectDrawTarget(BackScreen);
  SetColorKey(255, 0, 255);
  frameTimer = new (std::nothrow) FrameTimer();
  if (!frameTimer) return -1;
  inputs = new (std::nothrow) InputControl[2];
  if (!inputs) return -1;
  inputs[0].padId = 0x1001;
  inputs[1].padId = 0x1002;
  ChooseMidiBackend(1);
  ApplyStartVolume();
  SetDefaultFontSize(16);
  currentScene = Scene::CreateLoadResourceScene();
  currentScene->OnEnter();
  return 0;
}

bool Application::UpdateFrameTiming() {
  if (!frameTimer) return false;
  const int64_t now = GetMillisecondCount();
  if (HoldsFramesToRefresh() && !HoldFrameToRefresh(*frameTimer, now)) return false;
  if (!AdvanceFrameTimer(*frameTimer, now, pacingOff)) return false;
  lastSecondFps = frameTimer->measuredFps;
  return true;
}

void Application::ApplyStartVolume() { soundSilent = SetMusicPlayVolume(bgmVolume) == -1; }

bool Application::IsPresentedFrame() const { return !halfDraw || frameCounter % 2 == 0; }

int64_t Application::PhaseClock() const {
  if (!measurePhases) return 0;
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<int64_t>(now.QuadPart / frequency.QuadPart * 1000000 + now.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart);
}

bool Application::RunMainLoopPass() {
  // The sleep keeps the paced gates from spinning. Without pacing every pass is a
  // frame, held by the vertical-blank wait of its present or by nothing at all, and
  // a millisecond here would only cost frames.
  if (!pacingOff || HoldsFramesToRefresh()) Sleep(1);
  if (!UpdateFrameTiming()) return true;
  const int64_t clearStart = PhaseClock();
  ClearDrawTarget(nullptr);
  phaseTimes.draw += PhaseClock() - clearStart;
  if (currentScene) {
    SceneBase* next = currentScene->Step();
    if (!next) {
      mainLoopRunning = false;
      return false;
    }
    if (next != currentScene) {
      delete currentScene;
      currentScene = next;
      next->OnEnter();
    }
  }
  const int64_t textStart = PhaseClock();
  SetDrawTint(255, 255, 255);
  SetBlendingMode(0, 0);
  if (debugInfo) DrawFormatTextWithDefaultFont(screenWidth - 30, 0, MakeScreenColor(255, 0, 0), "%3d", lastSecondFps);
  const int64_t presentStart = PhaseClock();
  phaseTimes.draw += presentStart - textStart;
  if (IsPresentedFrame()) PresentScreen();
  // Counted without overflow: the parity test goes on across the wrap.
  frameCounter = static_cast<int32_t>(static_cast<uint32_t>(frameCounter) + 1u);
  const int64_t messagesStart = PhaseClock();
  phaseTimes.present += messagesStart - presentStart;
  const int processed = ProcessEngineMessages();
  phaseTimes.messages += PhaseClock() - messagesStart;
  if (measurePhases) ++phaseTimes.frames;
  if (processed != 0) return false;
  if (escapeQuits && TestKeyDown(kEscapeKey)) return false;
  return true;
}

void Application::RunMainLoop() {
  while (mainLoopRunning && RunMainLoopPass()) {
  }
}

void Application::EndLibrary() {
  delete currentScene;
  currentScene = nullptr;
  EndEngine();
}

}  // namespace Framework

// Constructed before WinMain runs.
Framework::Application* TheApplication = Framework::InitApplicationPointer();
