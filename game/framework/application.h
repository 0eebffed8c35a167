// The game's spine: the one Application object with the settings and run-time state,
// the start-up phases around the engine's start, the frame pacing and the main loop.
#pragma once
#include <cstdint>
#include <string>

namespace Framework {

class SceneBase;
class InputControl;

// Paced frames: one frame is let through `interval` ms after the previous one was.
struct FrameTimer {
  int32_t interval = 16;
  int32_t framesThisSecond = 0;
  int32_t measuredFps = 0;
  int64_t secondMark = 0;
  int64_t lastFrameTime = 0;
  int64_t refreshMark = -1;  // microseconds: when the last frame held to the refresh was let go
};

// The pacing gate and the frames-per-second sample at clock value `now` (ms);
// true when a frame is due.
bool AdvanceFrameTimer(FrameTimer& timer, int64_t now, bool pacingOff);

// Microseconds of one frame of the game's 60 updates a second (the screen mode's rate).
constexpr int64_t kRefreshIntervalUs = (1000000 + 30) / 60;

// The refresh gate of half drawing at clock value `now` (ms): true when one refresh
// interval has passed since the last frame it let go. The frames keep to the interval's
// grid, so the millisecond clock's steps do not slow the game down; a frame late by more
// than a few intervals (the program stood still) starts the grid again.
bool HoldFrameToRefresh(FrameTimer& timer, int64_t now);

// Microseconds spent in each part of the frames since the record was last cleared;
// filled only while `Application::measurePhases` is set (the frame-rate benchmark).
struct FramePhaseTimes {
  int64_t update = 0;    // input refresh and the scene's update
  int64_t draw = 0;      // clear, the scene's drawing with its fade, the frame-rate text
  int64_t present = 0;   // PresentScreen
  int64_t messages = 0;  // ProcessEngineMessages
  int32_t frames = 0;
};

struct ScreenSize {
  int32_t width, height;
};

constexpr int kScreenSizeCount = 7;
constexpr int kSettingsPathSize = 260;

// "<folder of modulePath, its backslash kept>/<baseName>.ini" into `out`
// (kSettingsPathSize characters); false and empty when it does not fit.
bool MakeSettingsPath(const wchar_t* modulePath, const char* baseName, wchar_t* out);

// `text` in the ANSI code page, as the log and the player's boxes show it: characters
// the code page lacks become "?".
std::string AnsiText(const wchar_t* text);

class Application {
 public:
  static Application* GetInstance();

  Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  virtual ~Application();
  // Reads the settings file into the fields marked as settings below; 0.
  virtual int LoadSettings();
  // Settings that must precede the engine's start; 0.
  virtual int PreInitLibrary();
  // Starts the engine and the game's own objects and the first scene; 0 or -1.
  virtual int InitLibrary();

  // True when a frame is due now (reads the engine clock).
  bool UpdateFrameTiming();
  // Half drawing under the vertical-blank wait without the timer: the frames that are
  // not presented wait for no blank, so the game holds every frame to the refresh
  // itself and keeps its speed.
  bool HoldsFramesToRefresh() const { return halfDraw && pacingOff && vsyncWait; }
  // True when this frame is drawn and presented (every frame, or the even ones
  // with halfDraw).
  bool IsPresentedFrame() const;
  // Sets the music volume and notes whether sound runs: every sound call fails while
  // the engine runs silent (no sound device), and the game then goes on without sound.
  void ApplyStartVolume();
  // One pass of the main loop; false when the loop is to end.
  bool RunMainLoopPass();
  // Passes while mainLoopRunning is set and no pass ends the loop.
  void RunMainLoop();
  // After the loop: deletes the current scene and shuts the engine down.
  void EndLibrary();

  // The settings file: "<executable folder>/<settingsBaseName>.ini", at most
  // kSettingsPathSize characters with the terminator; false (and empty) when it does
  // not fit.
  bool GetSettingsPath(wchar_t* out) const;
  // The same path in the ANSI code page; false (and empty) also when the folder's name
  // has characters that code page lacks.
  bool GetSettingsPath(char* out) const;
  // The path as the log and the player's boxes show it (characters the ANSI code page
  // lacks as "?").
  std::string SettingsPathText() const;
  // Each save writes its key and stores the value where noted below, written or not;
  // false when the file was not written (a log line says so).
  bool SaveSeVolume(int volume);    // stored in seVolume
  bool SaveBgmVolume(int volume);   // stored in bgmVolume
  bool SaveFullScreen(bool flag);
  bool SaveHardware(bool flag);
  bool SaveFpsControl(int value);
  bool SaveHighScore(int score);    // stored in highScore
  // The box that tells the player the settings file was not written.
  void ReportUnsavedSettings() const;
  // What the last LoadSettings found wrong with the file (or that there was none), one
  // line each; it reads the file before the engine's log exists, so InitLibrary writes
  // these lines once the engine has started.
  const std::string& PendingSettingsLog() const { return settingsLog; }

  int32_t highScore = 0;  // setting
  int32_t lastStage = 0, lastSpawning = 0, lastInertia = 0;
  bool useSettingsFile = true;
  bool escapeQuits = true;
  bool useHardware = true;       // setting
  bool fullScreen = false;       // setting
  bool halfDraw = false;         // setting
  int32_t graphicDevice = 0;     // setting
  bool defaultPosition = true;   // setting
  int32_t positionX = 0, positionY = 0;  // settings
  int32_t fpsControl = 0;        // setting
  bool pacingOff = false;        // from fpsControl
  bool vsyncWait = true;         // from fpsControl
  bool bgmOn = true, seOn = true;         // settings
  int32_t bgmVolume = 0, seVolume = 0;    // settings, 0..255
  bool soundSilent = false;               // no sound system: sounds are not loaded
  bool debugLog = false, debugInfo = false, debugCheat = false;  // settings
  // What the settings file holds for the three settings that apply only at the next
  // start: read with the rest, renewed by each save, so the settings screen shows what
  // was saved last while the running values above stay as started.
  bool savedFullScreen = false, savedHardware = true;
  int32_t savedFpsControl = 3;
  int32_t screenWidth = 0, screenHeight = 0;
  int32_t colorBits = 32;
  char settingsBaseName[256] = {};
  ScreenSize screenSizes[kScreenSizeCount] = {};
  bool mainLoopRunning = true;
  int32_t lastSecondFps = 0;
  int32_t frameCounter = 0;
  SceneBase* currentScene = nullptr;   // owned
  FrameTimer* frameTimer = nullptr;    // owned
  InputControl* inputs = nullptr;      // owned array of two
  bool measurePhases = false;
  FramePhaseTimes phaseTimes;
  // The clock of the phase times: microseconds while measuring, else 0 (not read).
  int64_t PhaseClock() const;

 private:
  bool WriteSetting(const char* section, const char* key, int value) const;
  void WriteSettingsLog();

  std::string settingsLog;
};

}  // namespace Framework

// The one Application, set before WinMain runs.
extern Framework::Application* TheApplication;
