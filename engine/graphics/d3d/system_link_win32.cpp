// The system core's Windows services that the graphics layer calls.
#include <windows.h>

#include "engine/graphics/system_link.h"
#include "engine/system/main_window.h"
#include "engine/system/message_pump.h"
#include "engine/system/startup.h"

void GraphicPlatformFatal(const char* message) { ExitOnFatalError(message); }
int GraphicPumpMessages() { return ProcessWindowMessages(); }
// The value from entering is kept and handed back on leaving, so the hold lasts as long as the
// object and ends on any return path of the scope.
ActivationHoldScope::ActivationHoldScope() : entered_(EnterActivationHoldingCall()) {}
ActivationHoldScope::~ActivationHoldScope() { LeaveActivationHoldingCall(entered_); }
void GraphicWaitWhileInactive() {
  if (ShouldWaitWhileInactive()) WaitWhileInactive();
}
// Unlike GraphicWaitWhileInactive, this waits without asking first whether it should.
int WaitWhileWindowInactive() {
  WaitWhileInactive();
  return 0;
}
void GraphicSleep(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }
