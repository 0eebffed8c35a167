// Start-up and shut-down of the graphics subsystem.
#pragma once

int StartGraphicsSystem();
int StopGraphicsSystem();
// The drawing settings as graphics start them (the restore function and the settings
// made before start-up are kept).
int ResetGraphicsSettings();
// The software screen of the current screen size, depth and background colour. 0 or -1.
int SetUpSoftwareScreen();
