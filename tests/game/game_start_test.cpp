// The real Game.exe in a folder of its own: a file of the game that is missing or
// cannot be read shows the player a box naming it (closed here from outside, as a
// player would), and the program then ends cleanly; a settings file that cannot be
// read or holds values that are no numbers falls back to the defaults and the game
// runs on; a start-up that the engine refuses shows "Init Error" and returns -1; without
// a sound device the game runs silent through the title to a stage.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "game/framework/application.h"
#include "game/framework/resource_tables.h"
#include "game/scenes/game_play_scene.h"
#include "tests/game/scenes/scene_fixture.h"
#include "tests/game/support/message_box_watch.h"
#include "tests/game/support/screen_check.h"
#include "tests/support/time_scale.h"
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

// The client area of a window as the display shows it, 0x00RRGGBB.
screencheck::Image GrabClient(HWND window) {
  screencheck::Image image;
  RECT client{};
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  image.width = client.right, image.height = client.bottom;
  if (image.width <= 0 || image.height <= 0) return screencheck::Image{};
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = image.width;
  info.bmiHeader.biHeight = -image.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, image.width, image.height, screen, origin.x, origin.y, SRCCOPY);
  GdiFlush();
  const auto* pixels = static_cast<const uint32_t*>(bits);
  image.pixels.assign(pixels, pixels + static_cast<size_t>(image.width) * image.height);
  for (uint32_t& p : image.pixels) p &= 0xFFFFFF;
  SelectObject(memory, previous);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return image;
}

// A window's class and process, for a failure's message.
std::string Describe(HWND window) {
  if (!window) return "no window";
  char className[64] = {};
  GetClassNameA(window, className, sizeof className);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  return std::string("a window of class ") + className + " of process " + std::to_string(owner);
}

// The virtual keys the system holds down now (its key state, which Wine brings in line
// with the X server's keyboard when a window of it takes the X focus), for a failure's
// message: a key an earlier program left down reaches the game too.
std::string KeysHeld() {
  std::string held;
  char code[8];
  for (int key = 1; key < 256; ++key) {
    if (key == VK_LBUTTON || key == VK_RBUTTON || key == VK_MBUTTON) continue;
    if (!(GetAsyncKeyState(key) & 0x8000)) continue;
    std::snprintf(code, sizeof code, " %02X", key);
    held += code;
  }
  return held.empty() ? " none" : held;
}

// One key pressed and released as the keyboard would, to the game's window brought to
// the front. It is held for a few of the game's frames, longer where the tests run
// slower (an emulated machine), so that a frame reads it down. False, with the holder
// named, when the window would not come to the front: the key would go elsewhere.
bool PressKey(HWND window, WORD key, std::string* holder) {
  for (int tries = 0; tries < 20 && GetForegroundWindow() != window; ++tries) {
    SetForegroundWindow(window);
    Sleep(50);
  }
  if (GetForegroundWindow() != window) {
    *holder = Describe(GetForegroundWindow());
    return false;
  }
  INPUT input[2] = {};
  for (INPUT& i : input) {
    i.type = INPUT_KEYBOARD;
    i.ki.wVk = key;
    i.ki.wScan = static_cast<WORD>(MapVirtualKeyA(key, MAPVK_VK_TO_VSC));
  }
  input[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(1, &input[0], sizeof(INPUT));
  Sleep(static_cast<DWORD>(std::min(150.0 * TestTimeScale(), 1500.0)));
  SendInput(1, &input[1], sizeof(INPUT));
  return true;
}

// The stage's time bar: the bar picture centred at (w/2, h/2 - 8) for a picture h high,
// the bar's 256 pixels filled green from the left through the picture's magenta, four
// rows from h/2 + 8. The band of the screen and the pixels of it that show the green of
// a bar still filled at least `filled` of 256 by the picture.
struct TimeBar {
  int x0 = 0, y0 = 0;
  std::vector<std::pair<int, int>> greenPixels;
};

TimeBar ExpectedTimeBar(const fs::path& resource, int screenWidth, int filled) {
  TimeBar bar;
  screencheck::Image picture;
  if (!screencheck::ReadPng((resource / "image" / "lifebar.png").string(), &picture)) return bar;
  bar.x0 = (screenWidth - 256) / 2;
  bar.y0 = picture.height / 2 + 8;
  const int left = screenWidth / 2 - picture.width / 2;
  for (int y = bar.y0; y < bar.y0 + 4; ++y)
    for (int x = bar.x0; x < bar.x0 + filled; ++x)
      if (picture.Inside(x - left, y) && picture.At(x - left, y) == 0xFF00FF) bar.greenPixels.emplace_back(x, y);
  return bar;
}

// How many of the bar's green pixels the screen shows green.
size_t GreenShown(const screencheck::Image& screen, const TimeBar& bar) {
  size_t shown = 0;
  for (const auto& [x, y] : bar.greenPixels)
    shown += screen.Inside(x, y) && screencheck::Near(screen.At(x, y), 0x00FF00, 2);
  return shown;
}

}  // namespace

// With no sound device (the sound server out of reach, as when it does not run, so the
// system finds no device) the game says once in its log that it runs silent, goes
// from the loading screen through the title and the stage selection to a stage, driven
// by the keyboard, and ends normally when its window is closed.
TEST(GameStart, WithoutASoundDeviceTheGameRunsSilentThroughTheTitleToAStage) {
  if (!NoOtherCopyRunning()) GTEST_SKIP() << "another copy of the game runs on this display";
  GameCopy game;
  const TimeBar bar = ExpectedTimeBar(game.Folder() / "Resource", 1024, 240);
  ASSERT_GT(bar.greenPixels.size(), 100u) << "the bar picture lets the green through";
  // The sound server's socket is looked for under the runtime folder: with one that does
  // not exist the game finds no server, as when none runs, and so no device. That
  // folder is the host's, so the game is started through Wine's loader as a program of
  // the host with the variable changed for it alone.
  char loader[MAX_PATH] = {};
  if (GetEnvironmentVariableA("WINELOADER", loader, sizeof loader) == 0 || loader[0] != '/')
    GTEST_SKIP() << "the game is started without a sound server only under Wine";
  std::string command = "Z:\\usr\\bin\\env XDG_RUNTIME_DIR=/nonexistent/korvex-no-sound " + std::string(loader) + " Game.exe";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION launcher{};
  ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             game.Folder().string().c_str(), &startup, &launcher))
      << GetLastError();
  CloseHandle(launcher.hThread);
  HWND window = nullptr;
  for (int waited = 0; waited < 60000 && !window; waited += 100) {
    Sleep(100);
    HWND found = FindWindowA("Tinselfall", nullptr);
    if (found && IsWindowVisible(found)) window = found;
  }
  DWORD processId = 0;
  if (window) GetWindowThreadProcessId(window, &processId);
  HANDLE process = processId ? OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, processId) : nullptr;
  MessageBoxWatch watch(processId);
  bool stage = false;
  size_t shownBefore = 0;
  // What the presses met, for the message should no stage come: presses the game's
  // window was not in front for (and who was), and how often the screen moved at all.
  int presses = 0, pressesAway = 0, looks = 0, screenMoved = 0;
  size_t mostGreen = 0;  // of the bar's pixels, the most any look showed green
  std::string holder, atBar, keysBefore;
  bool endedItself = false;  // the game's process ended before the stage came
  if (window) {
    Sleep(4000);  // loading and the title's fade-in
    keysBefore = KeysHeld();
    screencheck::Image seen = GrabClient(window);
    shownBefore = GreenShown(seen, bar);
    // Button 1 chooses PLAY on the title, then STAGE (stage 1) on the stage selection.
    for (; presses < 20 && !stage; ++presses) {
      endedItself = process && WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
      if (endedItself) break;
      pressesAway += !PressKey(window, 'Z', &holder);
      for (int look = 0; look < 10 && !stage; ++look, ++looks) {
        Sleep(200);
        screencheck::Image now = GrabClient(window);
        screenMoved += now.pixels != seen.pixels;
        seen = std::move(now);
        mostGreen = std::max(mostGreen, GreenShown(seen, bar));
        stage = mostGreen == bar.greenPixels.size();
      }
    }
    // The window on top where the bar would be, in the system's window order: the game's,
    // or one over it. Under Wine with no window manager the X display may stack its windows
    // otherwise (a window mapped later shows over one kept on top), so this is no picture.
    POINT barPlace{bar.x0 + 8, bar.y0};
    ClientToScreen(window, &barPlace);
    if (!stage) atBar = endedItself ? "nothing of the game's" : Describe(GetAncestor(WindowFromPoint(barPlace), GA_ROOT));
    PostMessageA(window, WM_CLOSE, 0, 0);
  }
  bool ended = false;
  DWORD exitCode = 99;
  if (process) {
    ended = WaitForSingleObject(process, 60000) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(process, 99);
    GetExitCodeProcess(process, &exitCode);
    CloseHandle(process);
  }
  WaitForSingleObject(launcher.hProcess, 10000);
  CloseHandle(launcher.hProcess);
  const std::string log = game.Log();
  ASSERT_TRUE(window) << "the game's window never showed\n" << log;
  ASSERT_NE(processId, 0u);
  EXPECT_EQ(shownBefore, 0u) << "the time bar shows before any stage";
  EXPECT_TRUE(stage) << "no stage came after " << presses << " presses of Z"
                     << (endedItself ? " (then the game had ended by itself)" : "")
                     << "; keys down before the first press:" << keysBefore << " (the game's window not in front for "
                     << pressesAway << (holder.empty() ? "" : ", the last held by " + holder) << "); the screen moved at "
                     << screenMoved << " of " << looks << " looks, and showed at most " << mostGreen << " of the bar's "
                     << bar.greenPixels.size() << " green pixels; at the bar's place the window order has on top " << atBar
                     << " (the game's is process " << processId << ")\n"
                     << log;
  EXPECT_TRUE(ended);
  EXPECT_EQ(exitCode, 0u);
  EXPECT_TRUE(watch.Boxes().empty()) << Texts(watch.Boxes());
  const std::string line = "サウンドデバイスが使えないため、音なしで続けます";
  const size_t first = log.find(line);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "logged more than once\n" << log;
}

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
  // A level one cell wider than positions can hold (2^22 pixels of 32-pixel cells).
  std::string tooWide = "FMF_";
  const uint32_t columns = (1u << 17) + 1;
  for (uint32_t v : {columns, columns, 1u})
    for (int i = 0; i < 4; ++i) tooWide += static_cast<char>(v >> (8 * i));
  tooWide += std::string{32, 32, 1, 8};
  tooWide += std::string(columns, '\0');
  struct Case {
    const char* what;
    int stage;
    std::string content;  // written over the level file; empty: the file removed
  };
  const Case cases[] = {{"missing", 3, ""}, {"damaged", 4, "FMFX not a level"}, {"too wide", 5, tooWide}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    scenetest::StageFolder stages;
    char path[32];
    std::snprintf(path, sizeof path, "Resource/level/%02d.fmf", c.stage);
    if (!c.content.empty()) {
      WriteText(path, c.content);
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
