/*
 * Runs and draws a table-driven menu for scenes that own the MenuList and the array of option
 * values. StepMenuInput takes at most one action per frame and reports what the scene must act on,
 * while cursor moves are dealt with here. DrawMenuScreen only reads that state and paints from
 * back to front, placing things by the scene's frame count and the list's scroll position.
 */
#include "game/scenes/menu_screen.h"

#include <algorithm>

#include "engine/korvex.h"
#include "game/framework/application.h"
#include "game/framework/resource_tables.h"
#include "game/scenes/scene_common.h"

namespace Scene {

namespace {

constexpr int kRepeatFrom = 32;
constexpr int kRepeatEvery = 16;
constexpr int kOptionTextSize = 256;

// A held direction acts at once, then from the 32nd held frame every 16 frames.
bool DirectionCounts(int slot) {
  const int held = Button(slot).heldFrames;
  return held == 1 || (held >= kRepeatFrom && (held - kRepeatFrom) % kRepeatEvery == 0);
}

// Slot 0 decides for the whole row, so a row with options must have a label there; that also
// guarantees that the search in StepOptionValue ends.
bool HasOptions(const Framework::MenuItemDef& row) { return row.options[0] != nullptr; }

}  // namespace

void InitMenuList(Framework::MenuList& menu, const Framework::MenuItemDef* table, int rows) {
  menu.selected = 0;
  menu.Init(rows);
  menu.scrollTarget = menu.selected;
  menu.wrapAround = 1;
  menu.scrollPos = menu.selected;
  menu.wrapScroll = 0;
  menu.cursorSound = &Framework::Rc::Cursor18Sound;
  for (int i = 0; i < rows; ++i) menu.SetItemHeight(i, table[i].height);
}

int32_t StepOptionValue(const Framework::MenuItemDef& row, int32_t value, int delta) {
  if (!HasOptions(row)) return value;
  do {
    // The added 8 keeps the remainder from going negative: stepping -1 from 0 gives 7, and with
    // labels in 0 to 3 the search goes on through 6, 5 and 4 to 3.
    value = ((value + delta) % kMenuOptionSlots + kMenuOptionSlots) % kMenuOptionSlots;
  } while (!row.options[value]);
  return value;
}

MenuAction StepMenuInput(Framework::MenuList& menu, const Framework::MenuItemDef* table, int32_t* options,
                         int backRow, bool leaving) {
  // Ignoring input while leaving freezes the choice, so the successor is built from the values
  // that were confirmed.
  if (leaving || !menu.IsSettled()) return MenuAction::kNone;
  if (DirectionCounts(Framework::kInputUp)) {
    menu.Move(-1);
    return MenuAction::kNone;
  }
  if (DirectionCounts(Framework::kInputDown)) {
    menu.Move(+1);
    return MenuAction::kNone;
  }
  if (Pressed(Framework::kInputButton1)) return MenuAction::kConfirm;
  if (Pressed(Framework::kInputButton2)) {
    // Only moves the cursor; going back still takes a press of button 1.
    menu.selected = backRow;
    return MenuAction::kNone;
  }
  const Framework::MenuItemDef& row = table[menu.selected];
  if (!HasOptions(row)) return MenuAction::kNone;
  int delta = 0;
  if (DirectionCounts(Framework::kInputLeft)) {
    delta = -1;
  } else if (DirectionCounts(Framework::kInputRight)) {
    delta = +1;
  }
  if (delta == 0) return MenuAction::kNone;
  const int32_t old = options[menu.selected];
  options[menu.selected] = StepOptionValue(row, old, delta);
  // A row with a single label wraps back to it, which is reported as no change.
  return options[menu.selected] != old ? MenuAction::kChanged : MenuAction::kNone;
}

void DrawMenuScreen(const Framework::SceneBase& scene, const Framework::MenuList& menu,
                    const Framework::MenuItemDef* table, int rows, const int32_t* options, OptionTextFunc optionText,
                    int headerCell) {
  const int w = TheApplication->screenWidth, h = TheApplication->screenHeight;
  const int frame = scene.frameCount;
  const int fh = FontLineHeight(), bh = fh / 2;
  SetBlendingMode(0, 0);
  DrawCell(Framework::Rc::TitleImage[1], w / 2, h / 2, 2.0, 0.0, false);

  SetBlendingMode(1, HighlightPulse(frame));
  const int s = static_cast<int>(kMenuRowPixels * menu.scrollPos);
  DrawRectangle(0, 126 + s - bh, w, 126 + s + bh, MakeScreenColor(255, 255, 255), 1);

  const bool settled = menu.IsSettled();
  // Once a choice is made, the selected label is shown for 8 frames and hidden for the next 8. Its
  // value, drawn in the second loop, does not blink.
  const bool blinkOff = scene.leaving && (frame / 8) % 2 != 0;
  SetBlendingMode(0, 0);
  for (int i = 0; i < rows; ++i) {
    const int o = static_cast<int>(kMenuRowPixels * menu.GetOffset(i));
    const bool highlighted = i == menu.selected && settled;
    if (highlighted && blinkOff) continue;
    const uint32_t text = highlighted ? MakeScreenColor(255, 255, 0) : MakeScreenColor(175, 175, 175);
    const uint32_t edge = highlighted ? MakeScreenColor(255, 0, 0) : MakeScreenColor(0, 0, 0);
    DrawTextWithDefaultFont(384 - RowSlide(frame, i), 128 + o - bh, table[i].label, text, edge);
  }

  for (int i = 0; i < rows; ++i) {
    if (!HasOptions(table[i])) continue;
    const int o = static_cast<int>(kMenuRowPixels * menu.GetOffset(i));
    const bool highlighted = i == menu.selected && settled;
    SetBlendingMode(1, highlighted ? 255 : 128);
    const uint32_t text = highlighted ? MakeScreenColor(255, 255, 0) : MakeScreenColor(255, 255, 255);
    const uint32_t edge = highlighted ? MakeScreenColor(255, 0, 0) : MakeScreenColor(0, 0, 0);
    // The callback is not told the size: LevelOptionText writes up to 256 bytes, so this must not
    // become smaller.
    char buffer[kOptionTextSize];
    optionText(i, options[i], table[i], buffer);
    DrawTextWithDefaultFont(w / 2 - RowSlide(frame, i) + 256, 128 + o - bh, buffer, text, edge);
  }

  SetBlendingMode(1, 128);
  DrawRectangle(0, h - 136, w, h + fh - 120, MakeScreenColor(0, 0, 0), 1);
  const char* description = table[menu.selected].description;
  if (description && settled) {
    SetBlendingMode(0, 0);
    DrawTextWithDefaultFont(32, h - 128, description, MakeScreenColor(255, 255, 255), 0);
  }

  // Serves as both blend strength and position: over 32 frames it rises from 0 to 256 and carries
  // the header from w / 2 - 512 to w / 2 - 256.
  const int a = HeaderSlide(frame);
  SetBlendingMode(2, a);
  DrawCell(Framework::Rc::MessageImage[headerCell], w / 2 + a - 512, 64, 1.0, 0.0, false);
}

}  // namespace Scene
