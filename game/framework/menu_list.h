// The selection model of the menus: items of individual heights, the selected item
// and a scroll position that glides toward it at a fixed speed.
#pragma once
#include <cstdint>
#include <vector>

#include "game/framework/rc_loader.h"

namespace Framework {

// One row of a menu table: height in menu rows (48 pixels), label, description
// (or none) and up to eight option labels (a null label ends the list).
constexpr int kMenuOptionCount = 8;
struct MenuItemDef {
  double height;
  const char* label;
  const char* description;
  const char* options[kMenuOptionCount];
};

struct MenuList {
  // Sizes the list (at least one item), every height 1.
  void Init(int count);
  // Offset of an index: the sum of the heights before it, continued periodically.
  double GetOffset(int index) const;
  void SetItemHeight(int index, double height);
  // Moves the selection by -1 or +1 while settled; 0 when it changed, else -1.
  int Move(int delta);
  // One frame of scrolling; true in the call that settles the list.
  bool Animate(double speed);
  // True when the scroll rests on the selected item.
  bool IsSettled() const;

  int32_t itemCount = 1;
  int32_t selected = 0;
  double scrollPos = 0.0;
  uint8_t wrapAround = 0;
  uint8_t wrapScroll = 0;
  int32_t scrollTarget = 0;
  const Rc::SoundResource* cursorSound = nullptr;
  std::vector<double> itemHeights;
};

}  // namespace Framework
