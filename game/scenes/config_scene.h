// The settings screen: effect and music volumes (heard at once), screen, drawing and
// frame pacing (next start); BACK saves all five and returns to the title.
#pragma once
#include <cstdint>

#include "game/framework/menu_list.h"
#include "game/framework/scene_base.h"
#include "game/scenes/menu_screen.h"

namespace Scene {

constexpr int kConfigRowSeVolume = 0;
constexpr int kConfigRowBgmVolume = 1;
constexpr int kConfigRowScreen = 2;
constexpr int kConfigRowDraw = 3;
constexpr int kConfigRowFps = 4;
constexpr int kConfigRowBack = 5;
constexpr int kConfigRowCount = 6;

extern const int32_t VolumeStepTable[6];
constexpr int32_t kMaxVolume = 255;

// The highest volume step at or below the volume (255 is the top step).
int32_t VolumeStepOf(int32_t volume);

class Config : public Framework::SceneBase {
 public:
  Config();
  ~Config() override;
  Framework::SceneBase* Update() override;
  void Draw() override;

  Framework::MenuList menuList;
  int32_t options[kMenuOptionSlots] = {};

 private:
  // What a volume row showed and the volume it stood for when the screen opened.
  struct EnteredVolume {
    int32_t step = 0;
    int32_t volume = 0;
  };
  void Confirm();
  void ApplyVolumes();
  int32_t VolumeOf(int row) const;

  EnteredVolume entered[2];
};

}  // namespace Scene
