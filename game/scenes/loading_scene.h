// The first scene: loads the game's resources and hands over to the title.
#pragma once
#include "game/framework/scene_base.h"

namespace Scene {

class LoadResource : public Framework::SceneBase {
 public:
  LoadResource();
  Framework::SceneBase* Update() override;
  void Draw() override;
};

// Allocates and constructs the loading scene.
Framework::SceneBase* CreateLoadResourceScene();

}  // namespace Scene
