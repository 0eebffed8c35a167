// The real game driven through its settings without a player: for each Game.ini of a
// table (none, hand-set values, each key missing, values out of range or no numbers,
// Effects switched off; the file locked against writing, a folder in its place, the game in a
// folder whose name the ANSI code page cannot write) this program copies itself beside
// the file and runs again there. The copy starts the game as WinMain does, on its real
// main loop and engine, goes from the loading screen through the title to the settings
// screen, makes the case's changes with scripted keys (or none), leaves with BACK and
// ends; the file is then read back, and every box the copy showed is counted. A second
// table runs the main loop with HalfDraw 0 and 1 under each FpsControl and checks the
// game's updates per second of wall time against the pace the same copy's frames allow.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/korvex.h"
#include "engine/system/engine_state.h"
#include "game/framework/application.h"
#include "game/framework/scene_base.h"
#include "game/scenes/config_scene.h"
#include "game/scenes/title_scene.h"
#include "tests/game/support/message_box_watch.h"
#include "tests/game/support/scripted_keyboard.h"
#include "tests/support/time_scale.h"

namespace fs = std::filesystem;

namespace {

// What the parent hands the copy, through its environment.
constexpr char kGameEnv[] = "KORVEX_VISIT_GAME";    // folder with Resource: the copy's working folder
constexpr char kMovesEnv[] = "KORVEX_VISIT_MOVES";  // changes on the settings screen, e.g. "se+ fps+"
constexpr char kFpsEnv[] = "KORVEX_VISIT_FPS";      // set: measure updates a second instead
constexpr char kOutEnv[] = "KORVEX_VISIT_OUT";      // where the copy writes what it measured

// DirectInput key codes.
constexpr uint8_t kKeyZ = 0x2C, kKeyX = 0x2D, kKeyUp = 0xC8, kKeyDown = 0xD0, kKeyLeft = 0xCB, kKeyRight = 0xCD;

std::string Env(const char* name) {
  char value[1024] = {};
  const DWORD got = GetEnvironmentVariableA(name, value, sizeof value);
  return got > 0 && got < sizeof value ? value : "";
}

// ---- the copy: the game on its main loop ---------------------------------------------

// The pace the title kept, and the pace this machine allows it.
struct PaceMeasure {
  long long updates = 0;  // of the scene, in the paced windows
  long long frames = 0;   // let through by the main loop, in the paced windows
  double seconds = 0;     // of the paced windows
  double reachable = 0;   // updates a second at 60 frames a second or the frames' own cost, the slower
};
constexpr int kPacedWindowMs = 500, kFreeWindowMs = 200;
// Paced frames keep at least this share of the pace the machine allows (a busy emulated
// machine measured 0.82 to 1.2 of it; a pacing fault that halves the rate stays far below).
constexpr double kKeptPace = 0.7;

class GameCopy {
 public:
  // Starts the game as WinMain does. The settings file is read as it is; only the
  // screen (a window, drawn by the software renderer, whatever the file says) and, for
  // a visit, the pace (frames as fast as they come) are the copy's own, and none of
  // them is saved. Direct3D here runs on the processor through GL and takes longer
  // than a refresh for a frame of the title on a busy machine, which would hide the
  // pace that is measured; the software renderer draws it in a few milliseconds.
  bool Start(bool fast) {
    fs::current_path(Env(kGameEnv));
    if (app_.PreInitLibrary() != 0) return false;
    ChangeWindowMode(1);
    SetUseHardwareRendering(0);
    if (fast) {
      app_.pacingOff = true;
      app_.halfDraw = false;
      SetFlipVBlankWait(0);
    }
    SystemState().allowSecondCopy = 1;  // other games may run on this display
    if (app_.InitLibrary() != 0) return false;
    realKeyboard_ = TakeOverStartedGame(keyboard_);
    return realKeyboard_ != nullptr;
  }
  void Finish() {
    HandBackStartedGame(realKeyboard_);
    app_.EndLibrary();
  }

  bool Pass() { return app_.RunMainLoopPass(); }
  // Passes until the condition holds; false when it never did.
  bool RunUntil(const std::function<bool()>& done, int limit = 3000) {
    for (int i = 0; i < limit && !done(); ++i)
      if (!Pass()) return false;
    return done();
  }
  bool Tap(uint8_t code) {
    keyboard_.Set(code, true);
    const bool going = Pass();
    keyboard_.Set(code, false);
    return going && Pass();
  }
  template <typename T>
  T* Current() {
    return dynamic_cast<T*>(app_.currentScene);
  }
  // A menu scene that takes input (it does from its first frame, while it fades in).
  template <typename T>
  bool UntilMenuRests() {
    return RunUntil([&] {
      const T* s = Current<T>();
      return s && !s->leaving && s->frameCount > 0 && s->menuList.IsSettled();
    });
  }
  template <typename T>
  bool TapAndSettle(uint8_t code) {
    return Tap(code) && RunUntil([&] { return Current<T>() && Current<T>()->menuList.IsSettled(); });
  }

  // From the loading screen to the settings screen, the moves, BACK, and the title again.
  bool Visit(const std::string& moves) {
    if (!UntilMenuRests<Scene::Title>() || !TapAndSettle<Scene::Title>(kKeyDown)) return false;
    if (Current<Scene::Title>()->menuList.selected != Scene::kTitleConfig || !Tap(kKeyZ)) return false;
    if (!UntilMenuRests<Scene::Config>()) return false;
    char name[16];
    for (const char* p = moves.c_str(); std::sscanf(p, "%15s", name) == 1; p = std::strstr(p, name) + std::strlen(name)) {
      if (!Move(name)) return false;
    }
    if (!TapAndSettle<Scene::Config>(kKeyX) || !Tap(kKeyZ) || !Current<Scene::Config>()->leaving) return false;
    return RunUntil([&] { return Current<Scene::Title>() != nullptr; });
  }
  // "se+" / "se-", "bgm", "screen", "draw", "fps": the row, then right (+) or left (-).
  bool Move(const std::string& move) {
    static const char* const kRows[] = {"se", "bgm", "screen", "draw", "fps"};
    const std::string row = move.substr(0, move.size() - 1);
    const int target = static_cast<int>(std::find(std::begin(kRows), std::end(kRows), row) - std::begin(kRows));
    if (target >= 5) return false;
    for (int n = 0; n < 8 && Current<Scene::Config>()->menuList.selected != target; ++n) {
      const bool down = Current<Scene::Config>()->menuList.selected < target;
      if (!TapAndSettle<Scene::Config>(down ? kKeyDown : kKeyUp)) return false;
    }
    return TapAndSettle<Scene::Config>(move.back() == '+' ? kKeyRight : kKeyLeft);
  }

  // The title's pace over `ms` of frames paced as the settings file says, in windows
  // between which the same frames run unpaced (no timer, no vertical-blank wait, the
  // same half drawing): what a frame costs this machine, measured beside the pace it
  // keeps, so that a slow or busy machine is not taken for a pacing fault. Empty when
  // the title did not come up.
  std::optional<PaceMeasure> MeasurePace(int ms) {
    if (!RunUntil([&] { return Current<Scene::Title>() && Current<Scene::Title>()->fade >= 255; })) return std::nullopt;
    using Clock = std::chrono::steady_clock;
    const bool pacingOff = app_.pacingOff, vsyncWait = app_.vsyncWait;
    PaceMeasure m;
    double work[2] = {}, frames[2] = {};  // unpaced, by presented (1) or not (0)
    Clock::duration paced{};
    while (paced < std::chrono::milliseconds(ms)) {
      const int32_t updates = Current<Scene::Title>()->frameCount, counter = app_.frameCounter;
      const auto start = Clock::now();
      do {
        if (!Pass() || !Current<Scene::Title>()) return std::nullopt;
      } while (Clock::now() - start < std::chrono::milliseconds(kPacedWindowMs));
      paced += Clock::now() - start;
      m.updates += Current<Scene::Title>()->frameCount - updates;
      m.frames += app_.frameCounter - counter;
      // Unpaced, every pass is a frame: its time is the frame's own cost.
      app_.pacingOff = true;
      app_.vsyncWait = false;
      SetFlipVBlankWait(0);
      const auto freeStart = Clock::now();
      while (Clock::now() - freeStart < std::chrono::milliseconds(kFreeWindowMs)) {
        const bool presented = app_.IsPresentedFrame();
        const auto passStart = Clock::now();
        if (!Pass() || !Current<Scene::Title>()) return std::nullopt;
        work[presented] += std::chrono::duration<double>(Clock::now() - passStart).count();
        ++frames[presented];
      }
      app_.pacingOff = pacingOff;
      app_.vsyncWait = vsyncWait;
      SetFlipVBlankWait(vsyncWait ? 1 : 0);
    }
    m.seconds = std::chrono::duration<double>(paced).count();
    // Paced, a frame takes one refresh, or its own cost when that is longer; a frame
    // that late and presented with the vertical-blank wait waits up to one refresh more
    // for the next blank. With half drawing presented and skipped frames alternate.
    constexpr double kRefresh = 1.0 / 60;
    double period = 0;
    int kinds = 0;
    for (int presented = 0; presented < 2; ++presented) {
      if (frames[presented] == 0) continue;
      const double cost = work[presented] / frames[presented];
      period += cost <= kRefresh ? kRefresh : cost + (presented && vsyncWait ? kRefresh : 0);
      ++kinds;
    }
    m.reachable = kinds > 0 ? kinds / period : 0;
    return m;
  }

 private:
  Framework::Application& app_ = *TheApplication;
  ScriptedKeyboard keyboard_;
  IDirectInputDevice8A* realKeyboard_ = nullptr;
};

// ---- the parent: the tables -----------------------------------------------------------

fs::path ThisProgram() {
  wchar_t module[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  return fs::path(module);
}
fs::path BuiltGameFolder() { return ThisProgram().parent_path() / ".." / ".." / "game"; }

bool FullSweep() { return Env("KORVEX_FULL_SWEEP") == "1"; }

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One folder for the whole run: the game's Resource (the copies' working folder) and
// one folder per case.
class VisitRoot {
 public:
  VisitRoot() {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    root_ = fs::temp_directory_path() / ("korvex-visit-" + std::to_string(stamp));
    fs::create_directories(root_ / "game");
    fs::copy(BuiltGameFolder() / "Resource", root_ / "game" / "Resource", fs::copy_options::recursive);
  }
  ~VisitRoot() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const fs::path& Root() const { return root_; }

 private:
  fs::path root_;
};

struct ChildRun {
  bool ended = false;
  DWORD exitCode = 0xFFFFFFFF;
  std::vector<MessageBoxWatch::Box> boxes;
  std::string out;  // what the copy wrote
};

// Runs this program's copy in `folder` as the child test, with the variables set for it
// alone; its boxes are closed as a player would.
ChildRun RunCopy(const fs::path& root, const fs::path& folder, const std::string& moves, bool fps) {
  ChildRun run;
  const fs::path exe = folder / "Game.exe";
  std::error_code error;
  fs::copy_file(ThisProgram(), exe, fs::copy_options::overwrite_existing, error);
  if (error) {
    ADD_FAILURE() << "copy: " << error.message();
    return run;
  }
  const fs::path out = root / "out.txt";
  fs::remove(out, error);
  SetEnvironmentVariableA(kGameEnv, (root / "game").string().c_str());
  SetEnvironmentVariableA(kMovesEnv, moves.c_str());
  SetEnvironmentVariableA(kFpsEnv, fps ? "1" : nullptr);
  SetEnvironmentVariableA(kOutEnv, out.string().c_str());
  std::wstring command = L"\"" + exe.wstring() + L"\" --gtest_brief=1 --gtest_also_run_disabled_tests "
                         L"--gtest_filter=SettingsVisitCopy.DISABLED_Run";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(exe.wstring().c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  for (const char* name : {kGameEnv, kMovesEnv, kFpsEnv, kOutEnv}) SetEnvironmentVariableA(name, nullptr);
  if (!started) {
    ADD_FAILURE() << "the copy did not start: " << GetLastError();
    return run;
  }
  {
    MessageBoxWatch watch(process.dwProcessId);
    const auto bound = ScaledHangBound(std::chrono::milliseconds(180000));
    run.ended = WaitForSingleObject(process.hProcess, static_cast<DWORD>(bound.count())) == WAIT_OBJECT_0;
    if (!run.ended) TerminateProcess(process.hProcess, 99);
    WaitForSingleObject(process.hProcess, 10000);
    run.boxes = watch.Boxes();
  }
  GetExitCodeProcess(process.hProcess, &run.exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  run.out = ReadText(out);
  return run;
}

// The keys BACK writes, in the order of the expectations below.
struct Written {
  const char* section;
  const char* key;
};
constexpr Written kWritten[] = {
    {"Sound", "SeVolume"}, {"Sound", "BgmVolume"}, {"Window", "FullScreen"}, {"Draw", "Hardware"}, {"Draw", "FpsControl"}};
constexpr int kWrittenCount = 5;
using Values = std::array<int, kWrittenCount>;

int ReadKey(const fs::path& ini, const char* section, const char* key) {
  const std::wstring s(section, section + std::strlen(section)), k(key, key + std::strlen(key));
  return static_cast<int>(GetPrivateProfileIntW(s.c_str(), k.c_str(), -12345, ini.wstring().c_str()));
}

// A file of the keys given, one section after another.
struct Line {
  const char* section;
  const char* key;
  std::string value;
};
std::string IniText(const std::vector<Line>& lines) {
  std::string text, section;
  for (const Line& l : lines) {
    if (section != l.section) text += std::string("[") + (section = l.section) + "]\r\n";
    text += std::string(l.key) + "=" + l.value + "\r\n";
  }
  return text;
}

// Hand-set values of every key the game reads; BACK writes the first five.
std::vector<Line> HandSet() {
  return {{"Game", "HighScore", "1234"},   {"Window", "FullScreen", "1"},   {"Window", "WindowSize", "3"},
          {"Window", "GraphicDevice", "0"}, {"Window", "DefaultPosition", "1"}, {"Window", "PositionX", "7"},
          {"Window", "PositionY", "9"},    {"Draw", "Hardware", "0"},       {"Draw", "FpsControl", "1"},
          {"Draw", "HalfDraw", "1"},       {"Sound", "Bgm", "1"},           {"Sound", "Se", "1"},
          {"Sound", "SeVolume", "100"},    {"Sound", "BgmVolume", "37"},    {"Input", "Device", "0"},
          {"Debug", "Log", "0"},           {"Debug", "Info", "0"},          {"Debug", "Cheat", "0"}};
}
constexpr Values kHandSet = {100, 37, 1, 0, 1};
constexpr Values kDefaults = {255, 255, 0, 1, 3};

std::vector<Line> With(std::vector<Line> lines, const char* key, const std::string& value) {
  for (Line& l : lines)
    if (std::strcmp(l.key, key) == 0) l.value = value;
  return lines;
}
std::vector<Line> Without(std::vector<Line> lines, const char* key) {
  lines.erase(std::remove_if(lines.begin(), lines.end(), [&](const Line& l) { return std::strcmp(l.key, key) == 0; }),
              lines.end());
  return lines;
}

// kLocked: another program holds the file open, sharing it only for reading.
enum class Place { kNone, kFile, kLocked, kFolder };

struct VisitCase {
  std::string what;
  Place place;
  std::string ini;
  std::string moves;
  Values expected;  // the five keys afterwards
  int boxes;        // boxes the player saw
  bool nonAnsiFolder = false;
};

std::vector<VisitCase> VisitCases() {
  const std::string hand = IniText(HandSet());
  std::vector<VisitCase> cases = {
      {"no file: the defaults", Place::kNone, "", "", kDefaults, 0},
      {"hand-set, no change", Place::kFile, hand, "", kHandSet, 0},
      {"hand-set, effects up", Place::kFile, hand, "se+", {128, 37, 1, 0, 1}, 0},
      {"hand-set, music down", Place::kFile, hand, "bgm-", {100, 0, 1, 0, 1}, 0},
      {"hand-set, screen", Place::kFile, hand, "screen+", {100, 37, 0, 0, 1}, 0},
      {"hand-set, drawing", Place::kFile, hand, "draw+", {100, 37, 1, 1, 1}, 0},
      {"hand-set, pacing", Place::kFile, hand, "fps+", {100, 37, 1, 0, 2}, 0},
      {"hand-set, every row", Place::kFile, hand, "se- bgm+ screen- draw- fps-", {16, 64, 0, 1, 0}, 0},
      {"out of range", Place::kFile,
       IniText(With(With(With(With(With(HandSet(), "SeVolume", "300"), "BgmVolume", "-4"), "FullScreen", "2"),
                         "Hardware", "5"),
                    "FpsControl", "7")),
       "", {255, 0, 1, 1, 3}, 0},
      {"no numbers", Place::kFile,
       IniText(With(With(With(With(With(HandSet(), "SeVolume", "loud"), "BgmVolume", "\x01"), "FullScreen", "yes"),
                         "Hardware", "no"),
                    "FpsControl", "#3")),
       "", kDefaults, 0},
      {"effects and music off", Place::kFile,
       IniText(With(With(With(HandSet(), "Se", "0"), "Bgm", "0"), "SeVolume", "192")), "", {192, 37, 1, 0, 1}, 0},
      {"a file locked against writing", Place::kLocked, hand, "se+", kHandSet, 1},
      {"a folder in its place", Place::kFolder, "", "se+", {-12345, -12345, -12345, -12345, -12345}, 2},
      {"a folder the ANSI code page cannot name", Place::kFile, hand, "se+", {128, 37, 1, 0, 1}, 0, true},
  };
  // Each key missing: the written ones take their defaults; the others leave the
  // written values as they were (all keys with the full sweep, the switches otherwise).
  const std::vector<Line> all = HandSet();
  for (size_t i = 0; i < all.size(); ++i) {
    Values expected = kHandSet;
    bool written = false;
    for (int k = 0; k < kWrittenCount; ++k) {
      if (std::strcmp(all[i].key, kWritten[k].key) != 0) continue;
      expected[k] = kDefaults[k];
      written = true;
    }
    const bool aSwitch = std::strcmp(all[i].key, "Se") == 0 || std::strcmp(all[i].key, "Bgm") == 0;
    if (!written && !aSwitch && !FullSweep()) continue;
    cases.push_back({std::string("without ") + all[i].key, Place::kFile, IniText(Without(all, all[i].key)), "",
                     expected, 0});
  }
  return cases;
}

fs::path CaseFolder(const fs::path& root, int index, bool nonAnsi) {
  // U+00E9 and U+0416 have no form in code page 932 (nor U+0416 in 1252).
  const std::wstring name = (nonAnsi ? L"jeu-\u00e9\u0416-" : L"case-") + std::to_wstring(index);
  return root / name;
}

}  // namespace

// The copy's side, started by the tests below in a folder of its own.
TEST(SettingsVisitCopy, DISABLED_Run) {
  GameCopy game;
  const bool fps = !Env(kFpsEnv).empty();
  ASSERT_TRUE(game.Start(!fps)) << "the game did not start";
  std::string result;
  if (fps) {
    const std::optional<PaceMeasure> m = game.MeasurePace(3000);
    char text[128];
    if (m) std::snprintf(text, sizeof text, "%lld %lld %.3f %.1f", m->updates, m->frames, m->seconds, m->reachable);
    result = m ? text : "lost on the way";
  } else {
    result = game.Visit(Env(kMovesEnv)) ? "visited" : "lost on the way";
  }
  game.Finish();
  std::ofstream(Env(kOutEnv), std::ios::binary) << result;
}

// Every case of the table through one visit; the five keys afterwards, the keys BACK
// does not write left as they were, and the boxes.
TEST(SettingsVisit, EachSettingsFileThroughTheSettingsScreen) {
  VisitRoot root;
  const std::vector<VisitCase> cases = VisitCases();
  for (size_t i = 0; i < cases.size(); ++i) {
    const VisitCase& c = cases[i];
    SCOPED_TRACE(c.what + (c.moves.empty() ? "" : " (" + c.moves + ")"));
    const fs::path folder = CaseFolder(root.Root(), static_cast<int>(i), c.nonAnsiFolder);
    fs::create_directories(folder);
    const fs::path ini = folder / "Game.ini";
    if (c.place == Place::kFolder) fs::create_directory(ini);
    if (c.place == Place::kFile || c.place == Place::kLocked) std::ofstream(ini, std::ios::binary) << c.ini;
    HANDLE lock = INVALID_HANDLE_VALUE;
    if (c.place == Place::kLocked) {
      lock = CreateFileW(ini.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    }

    const ChildRun run = RunCopy(root.Root(), folder, c.moves, false);
    if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
    ASSERT_TRUE(run.ended) << "the copy did not end";
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.out, "visited");
    std::string texts;
    for (const auto& box : run.boxes) texts += box.caption + ": " + box.text + "\n";
    EXPECT_EQ(static_cast<int>(run.boxes.size()), c.boxes) << texts;
    for (const auto& box : run.boxes) EXPECT_NE(box.text.find("Game.ini"), std::string::npos) << box.text;

    for (int k = 0; k < kWrittenCount; ++k)
      EXPECT_EQ(ReadKey(ini, kWritten[k].section, kWritten[k].key), c.expected[k]) << kWritten[k].key;
    if (c.place == Place::kLocked) {
      EXPECT_EQ(ReadText(ini), c.ini);
    }
    if (c.place == Place::kFile && c.ini == IniText(HandSet())) {
      for (const Line& l : HandSet()) {
        bool written = false;
        for (const Written& w : kWritten) written = written || std::strcmp(w.key, l.key) == 0;
        if (!written) {
          EXPECT_EQ(ReadKey(ini, l.section, l.key), std::atoi(l.value.c_str())) << l.key;
        }
      }
    }
  }
}

// The game's speed does not depend on half drawing: with HalfDraw 0 and 1 under each
// FpsControl, every frame the main loop lets through updates the scene once, and paced
// (0, 1 and 3) the title keeps to the 60 frames a second of the screen mode, or, where
// this machine cannot draw that many, to the pace the frames' own cost allows, measured
// in the same copy. Unpaced (2) it runs as fast as the machine goes and is only reported.
TEST(SettingsVisit, HalfDrawKeepsTheGameSpeedUnderEachFpsControl) {
  VisitRoot root;
  for (int fpsControl = 0; fpsControl <= 3; ++fpsControl) {
    for (int halfDraw = 0; halfDraw <= 1; ++halfDraw) {
      const std::string what = "FpsControl " + std::to_string(fpsControl) + " HalfDraw " + std::to_string(halfDraw);
      const fs::path folder = CaseFolder(root.Root(), fpsControl * 2 + halfDraw, false);
      fs::create_directories(folder);
      std::ofstream(folder / "Game.ini", std::ios::binary)
          << "[Draw]\r\nFpsControl=" << fpsControl << "\r\nHalfDraw=" << halfDraw << "\r\n";
      const ChildRun run = RunCopy(root.Root(), folder, "", true);
      ASSERT_TRUE(run.ended) << what;
      EXPECT_EQ(run.exitCode, 0u) << what;
      PaceMeasure m;
      ASSERT_TRUE(std::istringstream(run.out) >> m.updates >> m.frames >> m.seconds >> m.reachable) << what << ": " << run.out;
      const double ups = m.updates / m.seconds;
      std::printf("%s: %.1f updates a second; the frames' own cost allows %.1f\n", what.c_str(), ups, m.reachable);
      EXPECT_EQ(m.updates, m.frames) << what;
      if (fpsControl == 2) continue;
      EXPECT_LT(ups, 70.0) << what;
      EXPECT_GT(ups, kKeptPace * m.reachable) << what;
    }
  }
}
