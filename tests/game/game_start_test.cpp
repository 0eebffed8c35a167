// The real Game.exe in a folder of its own: a file of the game that is missing or
// cannot be read shows the player a box naming it (closed here from outside, as a
// player would), and the program then ends cleanly; a settings file that cannot be
// read or holds values that are no numbers falls back to the defaults and the game
// runs on; a start-up that the engine refuses shows "Init Error" and returns -1.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "game/framework/application.h"
#include "game/scenes/game_play_scene.h"
#include "tests/game/scenes/scene_fixture.h"
#include "tests/game/support/message_box_watch.h"
#include "tests/system/log_capture.h"

namespace fs = std::filesystem;

namespace {

// The game's build folder (Game.exe and Resource) relative to this test's: build/game.
fs::path BuiltGameFolder() {
  char module[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, module, MAX_PATH);
  return fs::path(module).parent_path() / ".." / ".." / "game";
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A copy of Game.exe and its Resource folder, with the log switched on.
class GameCopy {
 public:
  GameCopy() {
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    folder_ = fs::temp_directory_path() / ("korvex-game-" + std::to_string(stamp));
    fs::create_directories(folder_);
    fs::copy_file(BuiltGameFolder() / "Game.exe", folder_ / "Game.exe");
    fs::copy(BuiltGameFolder() / "Resource", folder_ / "Resource", fs::copy_options::recursive);
    WriteText(Settings(), "[Debug]\r\nLog=1\r\n");
  }
  ~GameCopy() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  GameCopy(const GameCopy&) = delete;
  GameCopy& operator=(const GameCopy&) = delete;

  const fs::path& Folder() const { return folder_; }
  fs::path Settings() const { return folder_ / "Game.ini"; }
  std::string Log() const { return ReadText(folder_ / "Log.txt"); }

 private:
  fs::path folder_;
};

struct GameRun {
  bool ended = false;
  DWORD exitCode = 0;
  std::vector<MessageBoxWatch::Box> boxes;
};

struct WindowSearch {
  DWORD processId;
  HWND found;
};

BOOL CALLBACK ConsiderGameWindow(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<WindowSearch*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  char className[32] = {};
  GetClassNameA(window, className, sizeof className);
  if (owner != search->processId || std::string(className) != "Tinselfall") return TRUE;
  search->found = window;
  return FALSE;
}

// The first top-level window of the process with the game's class.
HWND FindGameWindow(DWORD processId) {
  WindowSearch search{processId, nullptr};
  EnumWindows(&ConsiderGameWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Runs Game.exe in the folder; its boxes are closed as they come. With closeWindow the
// game's window is closed (as by its close button) a few seconds after it shows. Waits
// at most `seconds` for the end.
GameRun RunGame(const fs::path& folder, bool closeWindow, int seconds = 300) {
  GameRun run;
  const std::string exe = (folder / "Game.exe").string();
  const std::string dir = folder.string();
  std::string command = "\"" + exe + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &startup,
                      &process)) {
    ADD_FAILURE() << "Game.exe did not start: " << GetLastError();
    return run;
  }
  MessageBoxWatch watch(process.dwProcessId);
  bool closed = !closeWindow;
  // When the window first showed: the moment of play is counted from there, not from
  // the process's creation, however long a slow machine takes to start it.
  int shownAt = -1;
  for (int waited = 0; waited < seconds * 1000; waited += 50) {
    if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) {
      run.ended = true;
      break;
    }
    if (closed) continue;
    HWND window = FindGameWindow(process.dwProcessId);
    if (!window || !IsWindowVisible(window)) continue;
    if (shownAt < 0) shownAt = waited;
    // Once it shows, the game runs its frames: give it a moment of play first.
    if (waited - shownAt >= 3000) closed = PostMessageA(window, WM_CLOSE, 0, 0) != 0;
  }
  if (!run.ended) {
    TerminateProcess(process.hProcess, 99);
    WaitForSingleObject(process.hProcess, 5000);
  }
  GetExitCodeProcess(process.hProcess, &run.exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  run.boxes = watch.Boxes();
  return run;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Texts(const std::vector<MessageBoxWatch::Box>& boxes) {
  std::string all;
  for (const auto& box : boxes) all += box.caption + ": " + box.text + "\n";
  return all;
}

// The engine refuses a second copy of the game on one display: these runs need the
// display to themselves. True once no other copy shows (waiting up to two minutes).
bool NoOtherCopyRunning() {
  for (int waited = 0; waited < 120000; waited += 500) {
    if (!FindWindowA("Tinselfall", nullptr)) return true;
    Sleep(500);
  }
  return false;
}

}  // namespace

// Every kind of file the loading screen reads: its box names the file, the log says the
// same, and the program ends by itself with the normal shut-down.
TEST(GameStart, AFileThatCannotBeReadIsNamedAndTheProgramEndsCleanly) {
  if (!NoOtherCopyRunning()) GTEST_SKIP() << "another copy of the game runs on this display";
  struct Case {
    const char* what;
    std::vector<const char*> remove;  // files taken away
    const char* damage;               // a file overwritten with bytes of no format
    const char* named;                // the name the box and the log give
  };
  const Case cases[] = {
      {"bitmap font image missing", {"image/ascii8.png"}, nullptr, "ascii8.img"},
      {"bitmap font image damaged", {}, "image/ascii8.png", "ascii8.img"},
      {"title picture missing", {"image/title.img"}, nullptr, "title.img"},
      {"sound effect missing", {"sound/cursor18.wav"}, nullptr, "cursor18"},
      {"sound effect damaged", {}, "sound/bell02.wav", "bell02"},
      {"music missing", {"sound/morobito_l.mid"}, nullptr, "morobito_l"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(NoOtherCopyRunning());
    GameCopy game;
    for (const char* file : c.remove) ASSERT_TRUE(fs::remove(game.Folder() / "Resource" / file)) << file;
    if (c.damage) WriteText(game.Folder() / "Resource" / c.damage, std::string(600, '\x5A'));
    const GameRun run = RunGame(game.Folder(), false);
    ASSERT_TRUE(run.ended) << "the game did not end by itself";
    EXPECT_EQ(run.exitCode, 0u);
    ASSERT_EQ(run.boxes.size(), 1u) << Texts(run.boxes);
    EXPECT_EQ(run.boxes[0].caption, "Error");
    EXPECT_TRUE(Contains(run.boxes[0].text, std::string("-> ") + c.named)) << run.boxes[0].text;
    EXPECT_TRUE(Contains(game.Log(), c.named)) << game.Log();
  }
}

// A settings file that cannot be opened (here a folder of that name) is named in a box;
// one with values that are no numbers is logged; in both the game starts with the
// defaults and runs until its window is closed.
TEST(GameStart, ASettingsFileThatCannotBeReadFallsBackToTheDefaults) {
  if (!NoOtherCopyRunning()) GTEST_SKIP() << "another copy of the game runs on this display";
  {
    SCOPED_TRACE("unreadable");
    GameCopy game;
    fs::remove(game.Settings());
    fs::create_directory(game.Settings());
    const GameRun run = RunGame(game.Folder(), true);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0u);
    ASSERT_EQ(run.boxes.size(), 1u) << Texts(run.boxes);
    EXPECT_EQ(run.boxes[0].caption, "Error");
    EXPECT_TRUE(Contains(run.boxes[0].text, "Game.ini")) << run.boxes[0].text;
  }
  {
    SCOPED_TRACE("damaged");
    ASSERT_TRUE(NoOtherCopyRunning());
    GameCopy game;
    WriteText(game.Settings(), "[Debug]\r\nLog=1\r\n[Draw]\r\nHardware=yes\r\n[Sound]\r\nSeVolume=\x01\x02\r\n");
    const GameRun run = RunGame(game.Folder(), true);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(run.boxes.empty());
    const std::string log = game.Log();
    EXPECT_TRUE(Contains(log, "Hardware")) << log;
    EXPECT_TRUE(Contains(log, "SeVolume")) << log;
    EXPECT_TRUE(Contains(log, "Game.ini")) << log;
  }
}

// With a window of the game's class already open (a second copy), the engine refuses
// to start: the box "Init Error" comes and the program returns -1.
TEST(GameStart, AStartTheEngineRefusesShowsInitErrorAndReturnsMinusOne) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "Tinselfall";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND first = CreateWindowA("Tinselfall", "first copy", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                             wc.hInstance, nullptr);
  ASSERT_NE(first, nullptr);
  GameCopy game;
  const GameRun run = RunGame(game.Folder(), false);
  DestroyWindow(first);
  UnregisterClassA("Tinselfall", wc.hInstance);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, static_cast<DWORD>(-1));
  ASSERT_EQ(run.boxes.size(), 1u);
  EXPECT_EQ(run.boxes[0].caption, "Init Error");
}

// A stage whose level file is missing or is no level: the box and the log name the
// file, and the main loop is told to end (the program then shuts down normally).
class StageStart : public scenetest::SceneFixture {};

TEST_F(StageStart, ALevelFileThatCannotBeReadIsNamedAndTheProgramEnds) {
  struct Case {
    const char* what;
    int stage;
    bool damage;  // overwritten with bytes of no level instead of removed
  };
  for (const Case& c : {Case{"missing", 3, false}, Case{"damaged", 4, true}}) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    scenetest::StageFolder stages;
    char path[32];
    std::snprintf(path, sizeof path, "Resource/level/%02d.fmf", c.stage);
    if (c.damage) {
      WriteText(path, "FMFX not a level");
    } else {
      ASSERT_TRUE(fs::remove(path));
    }
    app_.mainLoopRunning = true;
    MessageBoxWatch watch;
    Scene::GamePlay game(c.stage, 0, 0.2);
    EXPECT_FALSE(app_.mainLoopRunning);
    EXPECT_FALSE(game.player);
    const auto boxes = watch.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_TRUE(Contains(boxes[0].text, std::string("-> ") + path)) << boxes[0].text;
    EXPECT_TRUE(Contains(log.Joined(), path)) << log.Joined();
  }
}
