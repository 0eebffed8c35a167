// Stage selection: stage, people spawning and drop inertia, then OK starts the game
// with them or BACK returns to the title.
#pragma once
#include <cstdint>

#include "game/framework/menu_list.h"
#include "game/framework/scene_base.h"
#include "game/scenes/menu_screen.h"

namespace Scene {

constexpr int kStageCount = 5;
constexpr int kLevelRowStage = 0;
constexpr int kLevelRowSpawning = 1;
constexpr int kLevelRowInertia = 2;
constexpr int kLevelRowOk = 3;
constexpr int kLevelRowBack = 4;
constexpr int kLevelRowCount = 5;

extern const char* const StageNameTable[kStageCount];
extern const int32_t SpawnOffsetTable[8];
extern const double DropInertiaTable[8];

class LevelSetting : public Framework::SceneBase {
 public:
  LevelSetting();
  ~LevelSetting() override;
  Framework::SceneBase* Update() override;
  void Draw() override;

  Framework::MenuList menuList;
  int32_t options[kMenuOptionSlots] = {};
  uint8_t cheatChosen = 0;

 private:
  void Confirm();
  Framework::SceneBase* Successor();
};

}  // namespace Scene
