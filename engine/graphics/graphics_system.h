// Start-up and shut-down of the graphics subsystem.
#pragma once

int StartGraphicsSystem();
int StopGraphicsSystem();
