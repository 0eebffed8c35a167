// Stand-in until the loading scene is built: a scene that stays where it is.
#include "game/scenes/loading_scene.h"

namespace Scene {

LoadResource::LoadResource() = default;

Framework::SceneBase* LoadResource::Update() {
  if (fade < 255) fade += 64;
  return this;
}

void LoadResource::Draw() {}

Framework::SceneBase* CreateLoadResourceScene() { return new LoadResource(); }

}  // namespace Scene
