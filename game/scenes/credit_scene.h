// The credits: one row of the credits table every 240 frames, each new text sliding in
// from the right while the one it replaces slides out to the left.
#pragma once
#include "game/framework/scene_base.h"

namespace Scene {

struct CreditEntry {
  const char* role;
  const char* name;  // a row has a name and a note together, or neither
  const char* note;
};

constexpr int kCreditRowCount = 6;
extern const CreditEntry CreditTable[kCreditRowCount];

class Credit : public Framework::SceneBase {
 public:
  Credit();
  Framework::SceneBase* Update() override;
  void Draw() override;

  const char* role = nullptr;
  const char* name = nullptr;
  const char* note = nullptr;
  const char* previousRole = nullptr;
  const char* previousName = nullptr;
  const char* previousNote = nullptr;
  double roleFade = 0.0;
  double nameFade = 0.0;

 private:
  void Advance();
};

}  // namespace Scene
