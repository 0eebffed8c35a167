// The few engine-system services graphic handles, storage and upload call, behind one
// boundary so the pure code builds in both trees (win32: the engine's own; host: stand-ins).
#pragma once

[[noreturn]] void GraphicPlatformFatal(const char* message);
// One pass of window-message processing; -1 once the program quits.
int GraphicPumpMessages();
void GraphicWaitWhileInactive();
void GraphicSleep(int milliseconds);
