/*
 * Keeps a menu's selection as an index and its scroll position as a sum of item heights. Move
 * changes the selection only while the list is at rest and sets a scroll target; repeated Animate
 * calls then carry scrollPos there and snap it into place.
 */
#include "game/framework/menu_list.h"

#include "game/framework/rc_loader.h"

namespace Framework {

void MenuList::Init(int count) {
  itemCount = count < 1 ? 1 : count;
  itemHeights.assign(static_cast<size_t>(itemCount), 1.0);
}

double MenuList::GetOffset(int index) const {
  const int count = static_cast<int>(itemHeights.size());
  double whole = 0.0;
  for (double h : itemHeights) whole += h;
  // Offsets continue periodically on both sides of the list.
  double periods = 0.0;
  if (count > 0) {
    // With heights 1, 2, 1, index -1 becomes 2 in the period before: 1 + 2 - 4 = -1. An index
    // equal to the count stays, as the full sum is already one period.
    while (index > count) {
      index -= count;
      periods += 1.0;
    }
    while (index < 0) {
      index += count;
      periods -= 1.0;
    }
  }
  double offset = periods * whole;
  for (int i = 0; i < index && i < count; ++i) offset += itemHeights[i];
  return offset;
}

void MenuList::SetItemHeight(int index, double height) {
  if (index < 0 || index >= itemCount || index >= static_cast<int>(itemHeights.size())) return;
  itemHeights[index] = height;
}

// Exact comparison works because Animate ends by assigning this same GetOffset value.
bool MenuList::IsSettled() const { return GetOffset(selected) == scrollPos; }

int MenuList::Move(int delta) {
  const int old = selected;
  if (IsSettled()) {
    selected = old + delta;
    scrollTarget = selected;
    if (selected < 0) {
      selected = wrapAround ? selected + itemCount : 0;
    } else if (selected > itemCount - 1) {
      selected = wrapAround ? selected - itemCount : itemCount - 1;
    }
    // With both wrap flags set the target may stay outside the list: stepping down from item 3 of
    // 4 selects 0 but scrolls on to 4.
    if (!(wrapScroll && wrapAround)) scrollTarget = selected;
  }
  if (selected == old) return -1;
  if (cursorSound) Rc::PlaySoundEffect(*cursorSound);
  return 0;
}

bool MenuList::Animate(double speed) {
  const double target = GetOffset(scrollTarget);
  const double s = speed < 0.0 ? 0.0 : speed;
  if (target - s > scrollPos) {
    scrollPos += s;
    return false;
  }
  if (target + s < scrollPos) {
    scrollPos -= s;
    return false;
  }
  // Replaces a target outside the list by the real index, which moves scrollPos by a whole period.
  scrollTarget = selected;
  scrollPos = GetOffset(selected);
  return true;
}

}  // namespace Framework
