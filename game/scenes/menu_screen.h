// The menu screen shared by the stage selection and the settings: the input rules
// (cursor, confirm, jump to BACK, option values stepping over missing labels) and the
// drawing (backdrop, pulsing bar, sliding labels and values, description, header).
#pragma once
#include <cstdint>

#include "game/framework/menu_list.h"
#include "game/framework/scene_base.h"

namespace Scene {

constexpr double kMenuScrollSpeed = 0.2;
constexpr int kMenuRowPixels = 48;
constexpr int kMenuOptionSlots = 8;

// Menu set-up as every menu scene does it: rows and heights from the table, wrapping,
// the cursor sound, settled on row 0.
void InitMenuList(Framework::MenuList& menu, const Framework::MenuItemDef* table, int rows);

enum class MenuAction { kNone, kConfirm, kChanged };

// One frame of menu input while not leaving and settled: up/down move the cursor,
// button 1 asks for the confirm action, button 2 jumps to backRow, left/right step the
// selected row's value. Returns what the scene must act on.
MenuAction StepMenuInput(Framework::MenuList& menu, const Framework::MenuItemDef* table, int32_t* options,
                         int backRow, bool leaving);

// The next value of an option row stepped by delta (-1 or +1), wrapping over the eight
// slots and skipping values without a label.
int32_t StepOptionValue(const Framework::MenuItemDef& row, int32_t value, int delta);

// Writes the shown text of row `row` for its value into out (256 bytes).
using OptionTextFunc = void (*)(int row, int32_t value, const Framework::MenuItemDef& def, char* out);

void DrawMenuScreen(const Framework::SceneBase& scene, const Framework::MenuList& menu,
                    const Framework::MenuItemDef* table, int rows, const int32_t* options, OptionTextFunc optionText,
                    int headerCell);

}  // namespace Scene
