// The first scene: loads the game's resources one per frame behind a progress bar and
// hands over to the title.
#pragma once
#include <cstdint>

#include "game/framework/scene_base.h"

namespace Scene {

class LoadResource : public Framework::SceneBase {
 public:
  LoadResource();
  Framework::SceneBase* Update() override;
  void Draw() override;

  uint8_t imagesDone = 0;
  uint8_t soundEffectsDone = 0;
  uint8_t bgmDone = 0;
  int32_t shownPercent = 0;

 private:
  void LoadOne();
};

// Allocates and constructs the loading scene.
Framework::SceneBase* CreateLoadResourceScene();

}  // namespace Scene
