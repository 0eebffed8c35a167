// Small services of the main window: the window menu's item table and visibility, the
// toolbar, showing and hiding the mouse cursor, the mouse position in screen-image
// pixels and the layered window. Windows back-end: engine/system/win32/window_extras.cpp.
// Main thread only.
#pragma once
#include <cstdint>

#include "engine/system/clipboard.h"
#include "engine/system/window_extras_state.h"

struct PixelImage;

// ---- window menu ----
// 1 when the menu is to be visible now.
int IsWindowMenuShown();
// Reads the item at `position` of `menu` into a MENUITEMINFOA (its text buffer must hold
// 128 bytes). 0, 1 for a separator, -1 on failure.
int ReadMenuItemInfo(int position, void* menu, void* itemInfo);
// Appends the items of `menu` and of its submenus to the item table (at most 128).
// 0, or -1 on failure.
int CollectMenuItems(void* menu);
// The caption of the menu item with this id into buffer (128 bytes); 0, or -1 when the
// menu is not in use or no item has the id.
int LookUpMenuItemCaption(int id, char* buffer);
// Attaches or detaches the menu as its visibility rule says (menu-hidden = !show).
int ShowWindowMenu(int show);
// Full screen: shows the menu while the mouse is near the top.
int UpdateAutoMenuVisibility();

// ---- toolbar ----
struct ToolbarButtonSpec {
  int id;    // WM_COMMAND id 0x500 + id
  int type;  // kToolbarPlainButton or kToolbarSeparator
};
// Creates the toolbar strip at the top of the client area with these buttons (at most
// 64). 0, or -1 when it cannot be made or one already exists.
int SetupToolbar(const ToolbarButtonSpec* buttons, int count);
int HasToolbar();
int FindToolbarButtonIndex(int id);
// WM_COMMAND of a toolbar button: a plain button is marked clicked.
int MarkToolbarButtonClicked(int id);
// 1 when the button was clicked since the last call (and clears the mark), 0 when not,
// -1 without such a button.
int TakeToolbarButtonClick(int id);
int MeasureToolbarStrip();
int ClearToolbarButtons();
// Window shut-down: clears the buttons and destroys the toolbar window.
int EndToolbar();

// ---- cursor and mouse ----
int ShowMouseCursor(int setting);  // 1 show, 0 hide, -1 re-apply
int ReadMousePosition(int* x, int* y);

// ---- layered window ----
void UpdateLayeredWindowFromImage(const PixelImage* image, void* sourceDc, int perPixelAlpha, int premultiplied);
// Window shut-down: deletes the layered window's DIB.
void EndLayeredWindow();
