// The title: the title picture under falling snow, the best score and the four-row
// menu PLAY / CONFIG / CREDIT / EXIT.
#pragma once
#include <memory>

#include "game/framework/menu_list.h"
#include "game/framework/scene_base.h"

class SnowPool;

namespace Scene {

constexpr int kTitleRowCount = 4;
constexpr int kTitlePlay = 0;
constexpr int kTitleConfig = 1;
constexpr int kTitleCredit = 2;
constexpr int kTitleExit = 3;

class Title : public Framework::SceneBase {
 public:
  Title();
  ~Title() override;
  Framework::SceneBase* Update() override;
  void Draw() override;

  std::unique_ptr<SnowPool> snow;
  Framework::MenuList menuList;

 private:
  void HandleInput();
  Framework::SceneBase* Successor();
};

}  // namespace Scene
