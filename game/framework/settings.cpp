// The settings file: a private-profile file beside the executable, read once before
// the engine starts and written one key at a time.
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "game/framework/application.h"

namespace Framework {

namespace {

// Without a usable path (null) every key reads as its default, as for a missing file.
int ReadInt(const char* section, const char* key, int fallback, const char* path) {
  if (!path) return fallback;
  return static_cast<int>(GetPrivateProfileIntA(section, key, fallback, path));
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
  const char* file = GetSettingsPath(path) ? path : nullptr;
  auto flag = [file](const char* section, const char* key, int fallback) {
    return ReadInt(section, key, fallback, file) != 0;
  };
  highScore = ReadInt("Game", "HighScore", 0, file);
  fullScreen = flag("Window", "FullScreen", 0);
  ReadInt("Window", "WindowSize", 2, file);
  graphicDevice = ReadInt("Window", "GraphicDevice", 0, file);
  defaultPosition = flag("Window", "DefaultPosition", 1);
  positionX = ReadInt("Window", "PositionX", 0, file);
  positionY = ReadInt("Window", "PositionY", 0, file);
  useHardware = flag("Draw", "Hardware", 1);
  fpsControl = ReadInt("Draw", "FpsControl", 3, file);
  halfDraw = flag("Draw", "HalfDraw", 0);
  bgmOn = flag("Sound", "Bgm", 1);
  seOn = flag("Sound", "Se", 1);
  seVolume = ReadInt("Sound", "SeVolume", 255, file);
  bgmVolume = ReadInt("Sound", "BgmVolume", 255, file);
  ReadInt("Input", "Device", 0, file);
  debugLog = flag("Debug", "Log", 0);
  debugInfo = flag("Debug", "Info", 0);
  debugCheat = flag("Debug", "Cheat", 0);
  // 0 timer pacing only, 1 pacing and vertical-blank wait, 2 neither, else the wait only.
  pacingOff = fpsControl != 0 && fpsControl != 1;
  vsyncWait = fpsControl != 0 && fpsControl != 2;
  bgmVolume = ClampVolume(bgmVolume);
  seVolume = ClampVolume(seVolume);
  return 0;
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

void Application::SaveFullScreen(bool flag) { WriteSetting("Window", "FullScreen", flag ? 1 : 0); }

void Application::SaveHardware(bool flag) { WriteSetting("Draw", "Hardware", flag ? 1 : 0); }

void Application::SaveFpsControl(int value) { WriteSetting("Draw", "FpsControl", std::clamp(value, 0, 3)); }

void Application::SaveHighScore(int score) {
  WriteSetting("Game", "HighScore", score);
  highScore = score;
}

}  // namespace Framework
