// The settings file through the real private-profile functions, beside this test's
// executable as beside the game's.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/graphics/graphics_state.h"
#include "engine/korvex.h"
#include "engine/system/engine_state.h"
#include "game/framework/application.h"
#include "tests/system/log_capture.h"

using Framework::Application;

namespace {

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app_.GetSettingsPath(path_));
    std::remove(path_);
  }
  void TearDown() override { std::remove(path_); }

  void Write(const char* section, const char* key, const char* value) {
    ASSERT_TRUE(WritePrivateProfileStringA(section, key, value, path_));
  }
  int Read(const char* section, const char* key) {
    return static_cast<int>(GetPrivateProfileIntA(section, key, -12345, path_));
  }
  std::string Text() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  Application app_;
  char path_[Framework::kSettingsPathSize] = {};
};

}  // namespace

TEST_F(SettingsFile, PathIsGameIniBesideTheExecutable) {
  char module[MAX_PATH];
  GetModuleFileNameA(nullptr, module, MAX_PATH);
  std::string folder(module);
  folder.erase(folder.rfind('\\') + 1);
  EXPECT_EQ(std::string(path_), folder + "/Game.ini");
}

TEST_F(SettingsFile, MissingFileGivesTheDefaults) {
  app_.highScore = 77;
  app_.fullScreen = true;
  app_.bgmVolume = app_.seVolume = 3;
  ASSERT_EQ(app_.LoadSettings(), 0);
  EXPECT_EQ(app_.highScore, 0);
  EXPECT_FALSE(app_.fullScreen);
  EXPECT_EQ(app_.graphicDevice, 0);
  EXPECT_TRUE(app_.defaultPosition);
  EXPECT_TRUE(app_.useHardware);
  EXPECT_EQ(app_.fpsControl, 3);
  EXPECT_TRUE(app_.pacingOff);
  EXPECT_TRUE(app_.vsyncWait);
  EXPECT_FALSE(app_.halfDraw);
  EXPECT_TRUE(app_.bgmOn);
  EXPECT_TRUE(app_.seOn);
  EXPECT_EQ(app_.bgmVolume, 255);
  EXPECT_EQ(app_.seVolume, 255);
  EXPECT_FALSE(app_.debugLog);
  EXPECT_FALSE(app_.debugInfo);
  EXPECT_FALSE(app_.debugCheat);
}

TEST_F(SettingsFile, ValuesAreReadFromTheirSections) {
  Write("Game", "HighScore", "4321");
  Write("Window", "FullScreen", "2");
  Write("Window", "GraphicDevice", "1");
  Write("Window", "DefaultPosition", "0");
  Write("Window", "PositionX", "-40");
  Write("Window", "PositionY", "30");
  Write("Draw", "Hardware", "0");
  Write("Draw", "HalfDraw", "1");
  Write("Sound", "Bgm", "0");
  Write("Sound", "Se", "0");
  Write("Sound", "BgmVolume", "300");
  Write("Sound", "SeVolume", "-4");
  Write("Debug", "Log", "1");
  Write("Debug", "Info", "1");
  Write("Debug", "Cheat", "1");
  // Keys in the wrong section are not seen.
  Write("Game", "FpsControl", "0");
  app_.LoadSettings();
  EXPECT_EQ(app_.highScore, 4321);
  EXPECT_TRUE(app_.fullScreen);
  EXPECT_EQ(app_.graphicDevice, 1);
  EXPECT_FALSE(app_.defaultPosition);
  EXPECT_EQ(app_.positionX, -40);
  EXPECT_EQ(app_.positionY, 30);
  EXPECT_FALSE(app_.useHardware);
  EXPECT_TRUE(app_.halfDraw);
  EXPECT_FALSE(app_.bgmOn);
  EXPECT_FALSE(app_.seOn);
  EXPECT_EQ(app_.bgmVolume, 255);
  EXPECT_EQ(app_.seVolume, 0);
  EXPECT_TRUE(app_.debugLog);
  EXPECT_TRUE(app_.debugInfo);
  EXPECT_TRUE(app_.debugCheat);
  EXPECT_EQ(app_.fpsControl, 3);
}

TEST_F(SettingsFile, FpsControlSetsPacingAndVBlankWait) {
  struct Case {
    const char* stored;
    bool pacingOff, vsyncWait;
  };
  for (const Case& c : {Case{"0", false, false}, Case{"1", false, true}, Case{"2", true, false},
                        Case{"3", true, true}, Case{"7", true, true}, Case{"-1", true, true}}) {
    Write("Draw", "FpsControl", c.stored);
    app_.LoadSettings();
    EXPECT_EQ(app_.fpsControl, std::stoi(c.stored)) << c.stored;
    EXPECT_EQ(app_.pacingOff, c.pacingOff) << c.stored;
    EXPECT_EQ(app_.vsyncWait, c.vsyncWait) << c.stored;
  }
}

TEST_F(SettingsFile, PreInitLibraryHandsTheStartUpSettingsToTheEngine) {
  Write("Window", "WindowSize", "6");  // read and not used
  Write("Window", "FullScreen", "1");
  Write("Window", "GraphicDevice", "1");
  Write("Window", "DefaultPosition", "0");
  Write("Window", "PositionX", "40");
  Write("Window", "PositionY", "30");
  ASSERT_EQ(app_.PreInitLibrary(), 0);
  EXPECT_EQ(app_.screenWidth, 1024);
  EXPECT_EQ(app_.screenHeight, 768);
  int width = 0, height = 0;
  GetScreenSize(&width, &height);
  EXPECT_EQ(width, 1024);
  EXPECT_EQ(height, 768);
  EXPECT_EQ(SystemState().windowed, 0);
  EXPECT_EQ(SystemState().windowPosSet, 1);
  EXPECT_EQ(SystemState().windowX, 40);
  EXPECT_EQ(SystemState().windowY, 30);
  EXPECT_EQ(D3DLayer().adapterSet, 1);
  EXPECT_EQ(D3DLayer().adapterIndex, 1);
  ChangeWindowMode(1);
  SetGraphicsAdapterIndex(0);
}

TEST_F(SettingsFile, SavesWriteOneKeyEachAndClamp) {
  app_.fpsControl = 1;
  app_.pacingOff = false;
  app_.SaveBgmVolume(256);
  app_.SaveSeVolume(-9);
  app_.SaveFpsControl(7);
  app_.SaveFullScreen(true);
  app_.SaveHardware(false);
  app_.SaveHighScore(-5);
  EXPECT_EQ(Read("Sound", "BgmVolume"), 255);
  EXPECT_EQ(Read("Sound", "SeVolume"), 0);
  EXPECT_EQ(Read("Draw", "FpsControl"), 3);
  EXPECT_EQ(Read("Window", "FullScreen"), 1);
  EXPECT_EQ(Read("Draw", "Hardware"), 0);
  EXPECT_EQ(Read("Game", "HighScore"), -5);
  // The volumes and the score are stored; the start-up settings wait for the next start.
  EXPECT_EQ(app_.bgmVolume, 255);
  EXPECT_EQ(app_.seVolume, 0);
  EXPECT_EQ(app_.highScore, -5);
  EXPECT_EQ(app_.fpsControl, 1);
  EXPECT_FALSE(app_.pacingOff);
  EXPECT_FALSE(app_.fullScreen);
  EXPECT_TRUE(app_.useHardware);
  const std::string text = Text();
  for (const char* line : {"[Sound]", "BgmVolume=255", "[Draw]", "FpsControl=3", "[Window]", "FullScreen=1",
                           "[Game]", "HighScore=-5"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST_F(SettingsFile, OffSwitchKeepsTheFileAlone) {
  Write("Game", "HighScore", "10");
  app_.useSettingsFile = false;
  app_.highScore = 3;
  app_.LoadSettings();
  EXPECT_EQ(app_.highScore, 3);
  app_.SaveHighScore(99);
  app_.SaveSeVolume(400);
  EXPECT_EQ(app_.highScore, 99);
  EXPECT_EQ(app_.seVolume, 255);
  EXPECT_EQ(Read("Game", "HighScore"), 10);
  EXPECT_EQ(Read("Sound", "SeVolume"), -12345);
}

TEST(SettingsPath, TooLongAFolderGivesNoPath) {
  Application app;
  std::fill(app.settingsBaseName, app.settingsBaseName + 250, 'x');
  app.settingsBaseName[250] = '\0';
  char path[Framework::kSettingsPathSize];
  EXPECT_FALSE(app.GetSettingsPath(path));
  EXPECT_STREQ(path, "");
  // Loading then gives the defaults and saving writes nothing.
  app.LoadSettings();
  EXPECT_EQ(app.bgmVolume, 255);
  app.SaveHighScore(5);
  EXPECT_EQ(app.highScore, 5);
}

// The path is built from the executable's wide name: folder names outside the ANSI code
// page stay whole, and a character whose code page 932 form ends in a backslash byte
// (U+8868, 0x95 0x5C) is no separator.
TEST(SettingsPath, KeepsTheFolderBackslashBeforeTheSlash) {
  struct Case {
    const wchar_t* module;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {L"C:\\Games\\App\\Game.exe", L"C:\\Games\\App\\/Game.ini"},
      {L"C:\\App\\\x8868Game.exe", L"C:\\App\\/Game.ini"},
      {L"C:\\jeu-\x00E9\\Game.exe", L"C:\\jeu-\x00E9\\/Game.ini"},
      {L"C:\\\x0416\x00E9\\\x8868\\Game.exe", L"C:\\\x0416\x00E9\\\x8868\\/Game.ini"},
  };
  for (const Case& c : cases) {
    wchar_t path[Framework::kSettingsPathSize];
    ASSERT_TRUE(Framework::MakeSettingsPath(c.module, "Game", path));
    EXPECT_EQ(std::wstring(path), std::wstring(c.expected));
  }
}

// The path as the log and the boxes show it: a character code page 932 lacks is "?",
// never a look-alike that names another folder, and a path of double-byte characters
// (two bytes each) is shown whole.
TEST(SettingsPath, ShownTextNamesNoOtherFolder) {
  const std::wstring longFolder(250, L'\x8868');
  const std::string longShown = [] {
    std::string s;
    for (int i = 0; i < 250; ++i) s += "\x95\x5C";
    return s;
  }();
  struct Case {
    std::wstring path;
    std::string shown;
  };
  const Case cases[] = {
      {L"C:\\jeu-\x00E9\\/Game.ini", "C:\\jeu-?\\/Game.ini"},
      {L"C:\\\x0416\\/Game.ini", "C:\\\x84\x47\\/Game.ini"},
      {L"C:\\" + longFolder + L"\\/Game.ini", "C:\\" + longShown + "\\/Game.ini"},
  };
  for (const Case& c : cases) EXPECT_EQ(Framework::AnsiText(c.path.c_str()), c.shown);
}

// A save that does not land (a folder where the file should be, a file another program
// holds shared only for reading) says so, leaves a log line naming the file and the key,
// and the value is still taken where the save stores it.
TEST_F(SettingsFile, ASaveThatCannotBeWrittenFailsWithALogLine) {
  struct Case {
    const char* what;
    bool folder;  // else a locked file
  };
  for (const Case& c : {Case{"a folder", true}, Case{"a file locked against writing", false}}) {
    SCOPED_TRACE(c.what);
    HANDLE lock = INVALID_HANDLE_VALUE;
    if (c.folder) {
      ASSERT_TRUE(CreateDirectoryA(path_, nullptr));
    } else {
      Write("Game", "HighScore", "10");
      lock = CreateFileA(path_, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    }
    {
      LogCapture log;
      EXPECT_FALSE(app_.SaveHighScore(50));
      EXPECT_FALSE(app_.SaveSeVolume(300));
      EXPECT_EQ(app_.highScore, 50);
      EXPECT_EQ(app_.seVolume, 255);
      const std::string lines = log.Joined();
      EXPECT_NE(lines.find("HighScore=50"), std::string::npos) << lines;
      EXPECT_NE(lines.find("SeVolume=255"), std::string::npos) << lines;
      EXPECT_NE(lines.find("Game.ini"), std::string::npos) << lines;
    }
    if (c.folder) {
      EXPECT_TRUE(RemoveDirectoryA(path_));
    } else {
      EXPECT_EQ(Read("Game", "HighScore"), 10);
      CloseHandle(lock);
      std::remove(path_);
    }
  }
  // Written again once the file can be.
  EXPECT_TRUE(app_.SaveHighScore(60));
  EXPECT_EQ(Read("Game", "HighScore"), 60);
}

// A value that is no number takes the key's default (not the 0 the profile reader would
// make of it) and leaves a line for the log; numbers, also with a sign or trailing text,
// read as before. A file with none of the game's sections is reported as a whole.
TEST_F(SettingsFile, ValuesThatAreNoNumbersTakeTheirDefaultsWithALogLine) {
  struct Case {
    const char* section;
    const char* key;
    const char* stored;
    int (*read)(const Application&);
    int expected;
    bool noted;
  };
  const Case cases[] = {
      {"Draw", "Hardware", "yes", [](const Application& a) { return int(a.useHardware); }, 1, true},
      {"Sound", "SeVolume", "loud", [](const Application& a) { return a.seVolume; }, 255, true},
      {"Draw", "FpsControl", "#3", [](const Application& a) { return a.fpsControl; }, 3, true},
      {"Window", "DefaultPosition", "-", [](const Application& a) { return int(a.defaultPosition); }, 1, true},
      {"Game", "HighScore", " -40", [](const Application& a) { return a.highScore; }, -40, false},
      {"Sound", "BgmVolume", "90 points", [](const Application& a) { return a.bgmVolume; }, 90, false},
  };
  for (const Case& c : cases) {
    std::remove(path_);
    Write(c.section, c.key, c.stored);
    app_.LoadSettings();
    EXPECT_EQ(c.read(app_), c.expected) << c.key << "=" << c.stored;
    const std::string& log = app_.PendingSettingsLog();
    EXPECT_EQ(log.find(c.key) != std::string::npos, c.noted) << c.key << ": " << log;
  }

  std::remove(path_);
  {
    std::ofstream out(path_, std::ios::binary);
    out << std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  }
  app_.highScore = 5;
  app_.LoadSettings();
  EXPECT_EQ(app_.highScore, 0);
  EXPECT_NE(app_.PendingSettingsLog().find("Game.ini"), std::string::npos);
}

TEST_F(SettingsFile, AMissingFileIsNotedForTheLogOnly) {
  app_.LoadSettings();
  const std::string& log = app_.PendingSettingsLog();
  EXPECT_NE(log.find(path_), std::string::npos) << log;
  Write("Game", "HighScore", "12");
  app_.LoadSettings();
  EXPECT_EQ(app_.PendingSettingsLog(), "");
}

// Every key with numbers at and past the int32 and int64 limits, with signs, leading
// zeros, blanks and trailing text: each reads as the nearest int (a volume then clamped
// to 0..255, a flag true when that int is not 0), and saving back what was read (as the
// settings screen's BACK does for values the player left alone) writes that value.
TEST_F(SettingsFile, NumbersPastTheIntRangeReadAsTheNearestInt) {
  enum class Kind { kAsIs, kFlag, kVolume };
  struct Key {
    const char* section;
    const char* key;
    Kind kind;
    int (*read)(const Application&);
  };
  const Key keys[] = {
      {"Game", "HighScore", Kind::kAsIs, [](const Application& a) { return a.highScore; }},
      {"Window", "FullScreen", Kind::kFlag, [](const Application& a) { return int(a.fullScreen); }},
      {"Window", "GraphicDevice", Kind::kAsIs, [](const Application& a) { return a.graphicDevice; }},
      {"Window", "DefaultPosition", Kind::kFlag, [](const Application& a) { return int(a.defaultPosition); }},
      {"Window", "PositionX", Kind::kAsIs, [](const Application& a) { return a.positionX; }},
      {"Window", "PositionY", Kind::kAsIs, [](const Application& a) { return a.positionY; }},
      {"Draw", "Hardware", Kind::kFlag, [](const Application& a) { return int(a.useHardware); }},
      {"Draw", "FpsControl", Kind::kAsIs, [](const Application& a) { return a.fpsControl; }},
      {"Draw", "HalfDraw", Kind::kFlag, [](const Application& a) { return int(a.halfDraw); }},
      {"Sound", "Bgm", Kind::kFlag, [](const Application& a) { return int(a.bgmOn); }},
      {"Sound", "Se", Kind::kFlag, [](const Application& a) { return int(a.seOn); }},
      {"Sound", "SeVolume", Kind::kVolume, [](const Application& a) { return a.seVolume; }},
      {"Sound", "BgmVolume", Kind::kVolume, [](const Application& a) { return a.bgmVolume; }},
      {"Debug", "Log", Kind::kFlag, [](const Application& a) { return int(a.debugLog); }},
      {"Debug", "Info", Kind::kFlag, [](const Application& a) { return int(a.debugInfo); }},
      {"Debug", "Cheat", Kind::kFlag, [](const Application& a) { return int(a.debugCheat); }},
  };
  struct Value {
    const char* stored;
    int nearest;  // the nearest int to the number the text starts with
  };
  const Value values[] = {
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"4294967296", INT32_MAX},
      {"-4294967000", INT32_MIN},
      {"4294967297", INT32_MAX},
      {"99999999999", INT32_MAX},
      {"9223372036854775807", INT32_MAX},
      {"9223372036854775808", INT32_MAX},
      {"-9223372036854775809", INT32_MIN},
      {"18446744073709551616", INT32_MAX},
      {"-340282366920938463463374607431768211456", INT32_MIN},
      {"+0000000000000000000000000000000000000042", 42},
      {"-0000000000000000000000004294967296", INT32_MIN},
      {"  \t 7 lives", 7},
      {"+12", 12},
      {"-0", 0},
      {"0", 0},
      {"1e9", 1},
      // A prefix names the base, as the profile reader takes it.
      {"0x10", 16},
      {"-0x10", -16},
      {"0X7fffFFFF", INT32_MAX},
      {"0x100000005", INT32_MAX},
      {"-0x80000001", INT32_MIN},
      {"0o17", 15},
      {"0b101", 5},
      {"0x1G", 1},
      {"0xG", 0},
      {"010", 10},
  };
  for (const Key& k : keys) {
    for (const Value& v : values) {
      SCOPED_TRACE(std::string(k.key) + "=" + v.stored);
      std::remove(path_);
      Write(k.section, k.key, v.stored);
      app_.LoadSettings();
      int expected = v.nearest;
      if (k.kind == Kind::kFlag) expected = v.nearest != 0;
      if (k.kind == Kind::kVolume) expected = std::clamp(v.nearest, 0, 255);
      EXPECT_EQ(k.read(app_), expected);
      // Inside the int range the profile reader itself gives the same number (it reads
      // no more than 29 characters of a value).
      if (v.nearest != INT32_MAX && v.nearest != INT32_MIN && std::string(v.stored).size() < 30) {
        EXPECT_EQ(static_cast<int>(GetPrivateProfileIntA(k.section, k.key, -12345, path_)), v.nearest);
      }
      EXPECT_EQ(app_.PendingSettingsLog().find(k.key), std::string::npos) << app_.PendingSettingsLog();
      if (std::string(k.key) == "FpsControl") {
        // Outside 0..3 acts like 3: the wait alone.
        EXPECT_EQ(app_.pacingOff, v.nearest != 0 && v.nearest != 1);
        EXPECT_EQ(app_.vsyncWait, v.nearest != 0 && v.nearest != 2);
      }
      if (k.kind == Kind::kVolume) {
        app_.SaveSeVolume(app_.seVolume);
        app_.SaveBgmVolume(app_.bgmVolume);
        EXPECT_EQ(Read(k.section, k.key), expected);
      }
      if (std::string(k.key) == "HighScore") {
        app_.SaveHighScore(app_.highScore);
        EXPECT_EQ(Read(k.section, k.key), expected);
      }
    }
  }
}
