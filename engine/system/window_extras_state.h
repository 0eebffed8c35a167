// The window-menu item table, toolbar, cursor and layered-window state of the main
// window; part of EngineSystemState and reset with it at window creation.
#pragma once
#include <cstdint>

constexpr int kMenuItemMax = 128;
constexpr int kToolbarButtonMax = 64;
constexpr int kToolbarSeparator = 3;
constexpr int kToolbarPlainButton = 0;

struct MenuItemEntry {
  void* menu;  // HMENU the item sits in
  uint16_t position;
  uint16_t id;
  char text[128];
};

struct ToolbarButtonEntry {
  int id;
  int image;
  int type;  // kToolbarSeparator or kToolbarPlainButton
  int state;
  int clicked;
};

struct WindowExtrasState {
  int menuAlwaysShown;
  int menuShownApplied;  // what ShowWindowMenu last attached (1) or detached (0)
  MenuItemEntry menuItems[kMenuItemMax];
  int menuItemCount;
  int toolbarPresent;
  void* toolbarWindow;
  ToolbarButtonEntry toolbarButtons[kToolbarButtonMax];
  int toolbarButtonCount;
  void* layeredDib;  // HBITMAP, 32-bit top-down
  uint32_t* layeredBits;
  int layeredWidth, layeredHeight;
};
