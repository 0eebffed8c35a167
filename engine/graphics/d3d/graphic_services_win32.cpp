/*
 * Passes the graphics layer's fatal exit, message pumping and inactive wait to the system core,
 * and its sleep to the Win32 call.
 */
#include <windows.h>

#include "engine/graphics/graphic_services.h"
#include "engine/system/message_pump.h"
#include "engine/system/startup.h"

void GraphicPlatformFatal(const char* message) { ExitOnFatalError(message); }
int GraphicPumpMessages() { return ProcessWindowMessages(); }
void GraphicWaitWhileInactive() {
  if (ShouldWaitWhileInactive()) WaitWhileInactive();
}
void GraphicSleep(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }
