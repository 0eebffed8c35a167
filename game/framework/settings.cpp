// The settings file: a private-profile file beside the executable, read once before
// the engine starts and written one key at a time.
#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "engine/korvex.h"
#include "game/framework/application.h"
#include "game/framework/file_failure.h"

namespace Framework {

namespace {

constexpr const char* kSections[] = {"Game", "Window", "Draw", "Sound", "Input", "Debug"};
constexpr int kNoteSize = 512;

enum class FileState { kMissing, kReadable, kUnreadable };

FileState ProbeFile(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return FileState::kReadable;
  }
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileState::kMissing : FileState::kUnreadable;
}

// A value the profile reader would turn into a number: blanks, a sign, then a digit.
bool StartsWithNumber(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  if (*text == '-' || *text == '+') ++text;
  return *text >= '0' && *text <= '9';
}

void AddNote(std::string& notes, const char* format, ...) {
  char line[kNoteSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  notes += line;
  notes += '\n';
}

// Reads keys of one settings file. Without a usable path (null) every key reads as its
// default, as for a missing file; a key whose value is no number takes its default too,
// with a note, instead of whatever the profile reader makes of it.
class SettingsReader {
 public:
  SettingsReader(const char* path, std::string& notes) : path_(path), notes_(notes) {}

  int Int(const char* section, const char* key, int fallback) const {
    if (!path_) return fallback;
    char text[64];
    GetPrivateProfileStringA(section, key, "", text, sizeof text, path_);
    if (text[0] == '\0') return fallback;
    if (!StartsWithNumber(text)) {
      AddNote(notes_, "設定ファイル %s の [%s] %s の値 \"%s\" は数値ではありません。既定値 %d を使います", path_,
              section, key, text, fallback);
      return fallback;
    }
    return static_cast<int>(GetPrivateProfileIntA(section, key, fallback, path_));
  }
  bool Flag(const char* section, const char* key, int fallback) const { return Int(section, key, fallback) != 0; }

  // True when the file holds at least one of the game's sections.
  bool HasAnySection() const {
    for (const char* section : kSections) {
      char keys[8];
      if (GetPrivateProfileSectionA(section, keys, sizeof keys, path_) > 0) return true;
    }
    return false;
  }

 private:
  const char* path_;
  std::string& notes_;
};

bool FileIsEmpty(const char* path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return true;
  return data.nFileSizeHigh == 0 && data.nFileSizeLow == 0;
}

// The path to read, or null when the file cannot be read: a missing file is an ordinary
// first start, one that exists but cannot be opened is reported to the player.
const char* UsableSettingsFile(const char* path, std::string& notes) {
  if (path[0] == '\0') return nullptr;
  switch (ProbeFile(path)) {
    case FileState::kReadable:
      return path;
    case FileState::kMissing:
      AddNote(notes, "設定ファイル %s がありません。既定値を使います", path);
      return nullptr;
    case FileState::kUnreadable:
      AddNote(notes, kUnreadFileLogFormat, path);
      ShowUnreadFileBox(path);
      return nullptr;
  }
  return nullptr;
}

int ClampVolume(int volume) { return std::clamp(volume, 0, 255); }

// The length of the executable's folder, its last backslash included; double-byte
// characters are stepped over whole, so a trail byte 0x5C is no separator.
int FolderLength(const char* path) {
  int length = 0;
  for (int i = 0; path[i] != '\0'; ++i) {
    if (IsDBCSLeadByte(static_cast<BYTE>(path[i])) && path[i + 1] != '\0') {
      ++i;
      continue;
    }
    if (path[i] == '\\') length = i + 1;
  }
  return length;
}

}  // namespace

bool MakeSettingsPath(const char* modulePath, const char* baseName, char* out) {
  out[0] = '\0';
  const int folder = FolderLength(modulePath);
  // A path that does not fit is no path at all: a cut one would name another file.
  const int written = std::snprintf(out, kSettingsPathSize, "%.*s/%s.ini", folder, modulePath, baseName);
  if (written < 0 || written >= kSettingsPathSize) {
    out[0] = '\0';
    return false;
  }
  return true;
}

bool Application::GetSettingsPath(char* out) const {
  char module[kSettingsPathSize] = {};
  out[0] = '\0';
  const DWORD got = GetModuleFileNameA(nullptr, module, sizeof(module));
  if (got == 0 || got >= sizeof(module)) return false;
  return MakeSettingsPath(module, settingsBaseName, out);
}

int Application::LoadSettings() {
  if (!useSettingsFile) return 0;
  char path[kSettingsPathSize];
  if (!GetSettingsPath(path)) path[0] = '\0';
  settingsLog.clear();
  const char* file = UsableSettingsFile(path, settingsLog);
  const SettingsReader in(file, settingsLog);
  if (file && !FileIsEmpty(file) && !in.HasAnySection())
    AddNote(settingsLog, "設定ファイル %s に設定が見つかりません。既定値を使います", file);
  highScore = in.Int("Game", "HighScore", 0);
  fullScreen = in.Flag("Window", "FullScreen", 0);
  in.Int("Window", "WindowSize", 2);
  graphicDevice = in.Int("Window", "GraphicDevice", 0);
  defaultPosition = in.Flag("Window", "DefaultPosition", 1);
  positionX = in.Int("Window", "PositionX", 0);
  positionY = in.Int("Window", "PositionY", 0);
  useHardware = in.Flag("Draw", "Hardware", 1);
  fpsControl = in.Int("Draw", "FpsControl", 3);
  halfDraw = in.Flag("Draw", "HalfDraw", 0);
  bgmOn = in.Flag("Sound", "Bgm", 1);
  seOn = in.Flag("Sound", "Se", 1);
  seVolume = in.Int("Sound", "SeVolume", 255);
  bgmVolume = in.Int("Sound", "BgmVolume", 255);
  in.Int("Input", "Device", 0);
  debugLog = in.Flag("Debug", "Log", 0);
  debugInfo = in.Flag("Debug", "Info", 0);
  debugCheat = in.Flag("Debug", "Cheat", 0);
  // 0 timer pacing only, 1 pacing and vertical-blank wait, 2 neither, else the wait only.
  pacingOff = fpsControl != 0 && fpsControl != 1;
  vsyncWait = fpsControl != 0 && fpsControl != 2;
  bgmVolume = ClampVolume(bgmVolume);
  seVolume = ClampVolume(seVolume);
  savedFullScreen = fullScreen;
  savedHardware = useHardware;
  savedFpsControl = fpsControl;
  return 0;
}

void Application::WriteSettingsLog() {
  size_t start = 0;
  while (start < settingsLog.size()) {
    const size_t end = settingsLog.find('\n', start);
    WriteLogFormat("%s", settingsLog.substr(start, end - start).c_str());
    start = end + 1;
  }
  settingsLog.clear();
}

void Application::WriteSetting(const char* section, const char* key, int value) const {
  if (!useSettingsFile) return;
  char path[kSettingsPathSize];
  if (!GetSettingsPath(path)) return;
  char text[256];
  std::snprintf(text, sizeof(text), "%d", value);
  WritePrivateProfileStringA(section, key, text, path);
}

void Application::SaveSeVolume(int volume) {
  volume = ClampVolume(volume);
  WriteSetting("Sound", "SeVolume", volume);
  seVolume = volume;
}

void Application::SaveBgmVolume(int volume) {
  volume = ClampVolume(volume);
  WriteSetting("Sound", "BgmVolume", volume);
  bgmVolume = volume;
}

// The running values stay as started; the new ones apply at the next start.
void Application::SaveFullScreen(bool flag) {
  WriteSetting("Window", "FullScreen", flag ? 1 : 0);
  savedFullScreen = flag;
}

void Application::SaveHardware(bool flag) {
  WriteSetting("Draw", "Hardware", flag ? 1 : 0);
  savedHardware = flag;
}

void Application::SaveFpsControl(int value) {
  value = std::clamp(value, 0, 3);
  WriteSetting("Draw", "FpsControl", value);
  savedFpsControl = value;
}

void Application::SaveHighScore(int score) {
  WriteSetting("Game", "HighScore", score);
  highScore = score;
}

}  // namespace Framework
