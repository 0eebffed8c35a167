// Changing the screen mode after start-up (screen_mode.cpp).
#pragma once

int ChangeScreenMode(int width, int height, int colorBits, int modeSwitch, int refreshRate);
