/*
 * Drives scenes one frame at a time against the global application object and builds a throwaway
 * stage folder for them. The fixture saves selected application fields before each test and puts
 * them back afterwards, removing the settings file at both ends. Frame is the single step on which
 * the tapping and handover helpers are built. StageFolder works on its own, switching the
 * process's current directory for its lifetime.
 */
#include "tests/game/scenes/scene_fixture.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

#include "game/framework/resource_tables.h"

namespace scenetest {

namespace {

// Runs in both directions, to save and to restore, so an application field that a test changes
// must be listed here or its value leaks into the next test.
void CopyChangedFields(const Framework::Application& from, Framework::Application& to) {
  to.highScore = from.highScore;
  to.lastStage = from.lastStage;
  to.lastSpawning = from.lastSpawning;
  to.lastInertia = from.lastInertia;
  to.useHardware = from.useHardware;
  to.fullScreen = from.fullScreen;
  to.fpsControl = from.fpsControl;
  to.savedFullScreen = from.savedFullScreen;
  to.savedHardware = from.savedHardware;
  to.savedFpsControl = from.savedFpsControl;
  to.bgmOn = from.bgmOn;
  to.seOn = from.seOn;
  to.bgmVolume = from.bgmVolume;
  to.seVolume = from.seVolume;
  to.debugCheat = from.debugCheat;
  to.screenWidth = from.screenWidth;
  to.screenHeight = from.screenHeight;
  to.mainLoopRunning = from.mainLoopRunning;
}

}  // namespace

void SceneFixture::SetUp() {
  CopyChangedFields(app_, saved_);
  app_.screenWidth = 1024;
  app_.screenHeight = 768;
  // Allocated only when the application has none, and kept after TearDown for later tests to
  // reuse.
  if (!app_.inputs) app_.inputs = new Framework::InputControl[2];
  app_.inputs[0] = Framework::InputControl();
  // The stage map takes its cell size from the map chip image.
  Framework::Rc::MapchipImage[0] = {-1, 32, 32};
  RemoveSettingsFile();
}

void SceneFixture::TearDown() {
  CopyChangedFields(saved_, app_);
  RemoveSettingsFile();
}

// The file, or the folder a test put in its place.
void SceneFixture::RemoveSettingsFile() const {
  std::remove(SettingsPath().c_str());
  // Removes only an empty folder; whichever of the two calls does not apply simply fails.
  RemoveDirectoryA(SettingsPath().c_str());
}

Framework::SceneBase* SceneFixture::Frame(Framework::SceneBase* scene, uint32_t bits) {
  app_.inputs[0].Update(bits);
  Framework::SceneBase* next = scene->Update();
  // The scene is still touched after its update, so it must outlive the frame in which it hands
  // over.
  scene->fade = std::clamp(scene->fade, 0, 255);
  ++scene->frameCount;
  return next;
}

int SceneFixture::RunUntilHandover(Framework::SceneBase* scene, Framework::SceneBase** next, int limit) {
  for (int n = 1; n <= limit; ++n) {
    *next = Frame(scene);
    if (*next != scene) return n;
  }
  // The limit ran out; the count returned above includes the handover frame itself.
  return -1;
}

void SceneFixture::Tap(Framework::SceneBase* scene, uint32_t bits) {
  EXPECT_EQ(Frame(scene, bits), scene);
  EXPECT_EQ(Frame(scene), scene);
}

std::string SceneFixture::SettingsPath() const {
  char path[Framework::kSettingsPathSize] = {};
  app_.GetSettingsPath(path);
  return path;
}

int SceneFixture::ReadSetting(const char* section, const char* key) const {
  // The fallback marks a missing key or file; the cast turns the API's unsigned result back into
  // that negative number.
  return static_cast<int>(GetPrivateProfileIntA(section, key, -12345, SettingsPath().c_str()));
}

StageFolder::StageFolder() {
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  folder_ = std::filesystem::temp_directory_path() / ("korvex-stage-" + std::to_string(stamp));
  std::filesystem::create_directories(folder_ / "Resource" / "level");
  std::vector<uint8_t> cells(kWidth * kHeight, 0);
  for (int x = 0; x < kWidth; ++x) cells[(kHeight - 1) * kWidth + x] = 16;  // the floor
  cells[kStartRow * kWidth + kStartColumn] = 240;
  cells[(kHeight - 2) * kWidth + 3] = 10;
  std::vector<uint8_t> file = {'F', 'M', 'F', '_'};
  auto put32 = [&file](uint32_t v) {
    // Low byte first: the 1152 cells (0x480) become 80 04 00 00.
    for (int s = 0; s < 32; s += 8) file.push_back(uint8_t(v >> s));
  };
  put32(uint32_t(cells.size()));
  put32(kWidth);
  put32(kHeight);
  file.insert(file.end(), {32, 32, 1, 8});
  file.insert(file.end(), cells.begin(), cells.end());
  for (const char* name : {"01", "02", "03", "04", "05"}) {
    std::ofstream out(folder_ / "Resource" / "level" / (std::string(name) + ".fmf"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  }
  previous_ = std::filesystem::current_path();
  std::filesystem::current_path(folder_);
}

StageFolder::~StageFolder() {
  std::error_code ignored;
  // Leave the folder first, since Windows will not remove a process's current directory.
  std::filesystem::current_path(previous_, ignored);
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace scenetest
