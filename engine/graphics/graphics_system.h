// Start-up and shut-down of the graphics subsystem.
#pragma once

int StartGraphicsSystem();
int StopGraphicsSystem();
// The software screen of the current screen size, depth and background colour. 0 or -1.
int SetUpSoftwareScreen();
