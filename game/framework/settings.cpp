// The settings file: a private-profile file beside the executable, read once before
// the engine starts and written one key at a time.
#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>

#include "engine/korvex.h"
#include "game/framework/application.h"
#include "game/framework/file_failure.h"

namespace Framework {

namespace {

constexpr const char* kSections[] = {"Game", "Window", "Draw", "Sound", "Input", "Debug"};
constexpr int kNoteSize = 512;
constexpr int kNameSize = 64;

enum class FileState { kMissing, kReadable, kUnreadable };

FileState ProbeFile(const wchar_t* path) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return FileState::kReadable;
  }
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileState::kMissing : FileState::kUnreadable;
}

// Section and key names are plain ASCII.
struct WideName {
  explicit WideName(const char* name) {
    int i = 0;
    for (; name[i] != '\0' && i < kNameSize - 1; ++i) text[i] = static_cast<wchar_t>(static_cast<unsigned char>(name[i]));
    text[i] = L'\0';
  }
  wchar_t text[kNameSize];
};

// The value of a digit in a base, -1 when it is none.
int DigitValue(wchar_t c, int base) {
  int value = -1;
  if (c >= L'0' && c <= L'9') value = c - L'0';
  if (c >= L'a' && c <= L'z') value = c - L'a' + 10;
  if (c >= L'A' && c <= L'Z') value = c - L'A' + 10;
  return value < base ? value : -1;
}

// The base a number's prefix names, as the profile reader takes it (0x, 0o, 0b), moving
// past the prefix; 10 without one.
int TakeBasePrefix(const wchar_t** text) {
  const wchar_t* t = *text;
  if (t[0] != L'0') return 10;
  int base = 10;
  if (t[1] == L'x' || t[1] == L'X') base = 16;
  if (t[1] == L'o' || t[1] == L'O') base = 8;
  if (t[1] == L'b' || t[1] == L'B') base = 2;
  if (base != 10) *text += 2;
  return base;
}

// The number a value starts with: blanks, a sign, then digits up to the first other
// character (decimal, or in the base a 0x, 0o or 0b prefix names, as the profile reader
// takes them). Read in 64 bits and held at the int range there, so a value past it is
// the nearest int rather than whatever 32 bits of it happen to be; false when the value
// starts with no number at all.
bool ReadLeadingNumber(const wchar_t* text, int* out) {
  while (*text == L' ' || *text == L'\t') ++text;
  const bool negative = *text == L'-';
  if (*text == L'-' || *text == L'+') ++text;
  if (*text < L'0' || *text > L'9') return false;
  const int base = TakeBasePrefix(&text);
  constexpr int64_t kPast = int64_t{INT32_MAX} + 1;  // the magnitude of INT32_MIN
  int64_t magnitude = 0;
  for (int digit; (digit = DigitValue(*text, base)) >= 0; ++text) magnitude = std::min(magnitude * base + digit, kPast);
  const int64_t value = negative ? -magnitude : magnitude;
  *out = static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
  return true;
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
  SettingsReader(const wchar_t* path, std::string& notes) : path_(path), shown_(path ? AnsiText(path) : ""), notes_(notes) {}

  int Int(const char* section, const char* key, int fallback) const {
    if (!path_) return fallback;
    const WideName wideSection(section), wideKey(key);
    wchar_t text[256];
    GetPrivateProfileStringW(wideSection.text, wideKey.text, L"", text, 256, path_);
    if (text[0] == L'\0') return fallback;
    int value = 0;
    if (!ReadLeadingNumber(text, &value)) {
      AddNote(notes_, "設定ファイル %s の [%s] %s の値 \"%s\" は数値ではありません。既定値 %d を使います", shown_.c_str(),
              section, key, AnsiText(text).c_str(), fallback);
      return fallback;
    }
    return value;
  }
  bool Flag(const char* section, const char* key, int fallback) const { return Int(section, key, fallback) != 0; }

  // True when the file holds at least one of the game's sections.
  bool HasAnySection() const {
    for (const char* section : kSections) {
      wchar_t keys[8];
      if (GetPrivateProfileSectionW(WideName(section).text, keys, 8, path_) > 0) return true;
    }
    return false;
  }

 private:
  const wchar_t* path_;
  std::string shown_;
  std::string& notes_;
};

bool FileIsEmpty(const wchar_t* path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return true;
  return data.nFileSizeHigh == 0 && data.nFileSizeLow == 0;
}

// The path to read, or null when the file cannot be read: a missing file is an ordinary
// first start, one that exists but cannot be opened is reported to the player.
const wchar_t* UsableSettingsFile(const wchar_t* path, std::string& notes) {
  if (path[0] == L'\0') return nullptr;
  const std::string shown = AnsiText(path);
  switch (ProbeFile(path)) {
    case FileState::kReadable:
      return path;
    case FileState::kMissing:
      AddNote(notes, "設定ファイル %s がありません。既定値を使います", shown.c_str());
      return nullptr;
    case FileState::kUnreadable:
      AddNote(notes, kUnreadFileLogFormat, shown.c_str());
      ShowUnreadFileBox(shown.c_str());
      return nullptr;
  }
  return nullptr;
}

int ClampVolume(int volume) { return std::clamp(volume, 0, 255); }

// The length of the executable's folder, its last backslash included.
int FolderLength(const wchar_t* path) {
  int length = 0;
  for (int i = 0; path[i] != L'\0'; ++i)
    if (path[i] == L'\\') length = i + 1;
  return length;
}

}  // namespace

// No best fit: a look-alike ("e" for U+00E9) would name another folder, "?" names none.
// Sized to the text: a path of double-byte characters is longer in bytes than in
// characters.
std::string AnsiText(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string out(static_cast<size_t>(size), '\0');
  if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, &out[0], size, nullptr, nullptr) == 0) return std::string();
  out.resize(static_cast<size_t>(size - 1));
  return out;
}

bool MakeSettingsPath(const wchar_t* modulePath, const char* baseName, wchar_t* out) {
  out[0] = L'\0';
  wchar_t base[kSettingsPathSize];
  if (MultiByteToWideChar(CP_ACP, 0, baseName, -1, base, kSettingsPathSize) == 0) return false;
  const std::wstring path = std::wstring(modulePath, FolderLength(modulePath)) + L"/" + base + L".ini";
  // A path that does not fit is no path at all: a cut one would name another file.
  if (path.size() >= static_cast<size_t>(kSettingsPathSize)) return false;
  std::wmemcpy(out, path.c_str(), path.size() + 1);
  return true;
}

// Through the wide-character calls: a folder whose name holds characters outside the
// ANSI code page has no ANSI name to find the file by.
bool Application::GetSettingsPath(wchar_t* out) const {
  wchar_t module[kSettingsPathSize] = {};
  out[0] = L'\0';
  const DWORD got = GetModuleFileNameW(nullptr, module, kSettingsPathSize);
  if (got == 0 || got >= kSettingsPathSize) return false;
  return MakeSettingsPath(module, settingsBaseName, out);
}

bool Application::GetSettingsPath(char* out) const {
  wchar_t path[kSettingsPathSize];
  out[0] = '\0';
  if (!GetSettingsPath(path)) return false;
  BOOL lost = FALSE;
  if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path, -1, out, kSettingsPathSize, nullptr, &lost) == 0 || lost) {
    out[0] = '\0';
    return false;
  }
  return true;
}

std::string Application::SettingsPathText() const {
  wchar_t path[kSettingsPathSize];
  if (!GetSettingsPath(path)) return settingsBaseName + std::string(".ini");
  return AnsiText(path);
}

int Application::LoadSettings() {
  if (!useSettingsFile) return 0;
  wchar_t path[kSettingsPathSize];
  if (!GetSettingsPath(path)) path[0] = L'\0';
  settingsLog.clear();
  const wchar_t* file = UsableSettingsFile(path, settingsLog);
  const SettingsReader in(file, settingsLog);
  if (file && !FileIsEmpty(file) && !in.HasAnySection())
    AddNote(settingsLog, "設定ファイル %s に設定が見つかりません。既定値を使います", AnsiText(file).c_str());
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

bool Application::WriteSetting(const char* section, const char* key, int value) const {
  if (!useSettingsFile) return true;
  wchar_t path[kSettingsPathSize];
  const std::wstring text = std::to_wstring(value);
  const bool written = GetSettingsPath(path) &&
                       WritePrivateProfileStringW(WideName(section).text, WideName(key).text, text.c_str(), path);
  if (!written) WriteLogFormat(kUnsavedSettingLogFormat, SettingsPathText().c_str(), section, key, value);
  return written;
}

void Application::ReportUnsavedSettings() const { ShowUnsavedFileBox(SettingsPathText().c_str()); }

bool Application::SaveSeVolume(int volume) {
  volume = ClampVolume(volume);
  const bool written = WriteSetting("Sound", "SeVolume", volume);
  seVolume = volume;
  return written;
}

bool Application::SaveBgmVolume(int volume) {
  volume = ClampVolume(volume);
  const bool written = WriteSetting("Sound", "BgmVolume", volume);
  bgmVolume = volume;
  return written;
}

// The running values stay as started; the new ones apply at the next start.
bool Application::SaveFullScreen(bool flag) {
  savedFullScreen = flag;
  return WriteSetting("Window", "FullScreen", flag ? 1 : 0);
}

bool Application::SaveHardware(bool flag) {
  savedHardware = flag;
  return WriteSetting("Draw", "Hardware", flag ? 1 : 0);
}

bool Application::SaveFpsControl(int value) {
  value = std::clamp(value, 0, 3);
  savedFpsControl = value;
  return WriteSetting("Draw", "FpsControl", value);
}

bool Application::SaveHighScore(int score) {
  highScore = score;
  return WriteSetting("Game", "HighScore", score);
}

}  // namespace Framework
