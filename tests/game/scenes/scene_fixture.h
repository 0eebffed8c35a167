// Scenes driven frame by frame from a scripted pad word, without the engine running:
// each frame folds the word into the first input control, runs the scene's update and
// then what the scene step does after it (fade clamp, frame count).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "game/framework/application.h"
#include "game/framework/input_control.h"
#include "game/framework/scene_base.h"

namespace scenetest {

// Pad state bits as the engine reports them.
constexpr uint32_t kDown = 1u << 0;
constexpr uint32_t kLeft = 1u << 1;
constexpr uint32_t kRight = 1u << 2;
constexpr uint32_t kUp = 1u << 3;
constexpr uint32_t kButton1 = 1u << 4;
constexpr uint32_t kButton2 = 1u << 5;
constexpr uint32_t kButton4 = 1u << 7;

class SceneFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // One frame with the given buttons down; the scene the update returned.
  Framework::SceneBase* Frame(Framework::SceneBase* scene, uint32_t bits = 0);
  // Frames without input until the update returns something else (at most `limit`);
  // the number of frames run and the result in `next`.
  int RunUntilHandover(Framework::SceneBase* scene, Framework::SceneBase** next, int limit = 20000);
  // A press in one frame and the release in the next.
  void Tap(Framework::SceneBase* scene, uint32_t bits);

  std::string SettingsPath() const;
  void RemoveSettingsFile() const;
  int ReadSetting(const char* section, const char* key) const;

  Framework::Application& app_ = *TheApplication;
  Framework::Application saved_;  // the fields the tests change, put back afterwards
};

// A folder of its own as current directory, with Resource/level/01.fmf to 05.fmf: a
// 48 x 24 cell stage walled by a floor, the player's start near the top middle and
// one people's door on the floor.
class StageFolder {
 public:
  StageFolder();
  ~StageFolder();
  static constexpr int kWidth = 48;
  static constexpr int kHeight = 24;
  static constexpr int kStartColumn = 24;
  static constexpr int kStartRow = 4;

 private:
  std::filesystem::path folder_, previous_;
};

}  // namespace scenetest
