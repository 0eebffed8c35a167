// Native stand-ins of the system core's services: no window, no messages; a fatal
// error ends the process.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "engine/graphics/system_link.h"

void GraphicPlatformFatal(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::exit(-1);
}
int GraphicPumpMessages() { return 0; }
ActivationHoldScope::ActivationHoldScope() : entered_(0) {}
ActivationHoldScope::~ActivationHoldScope() = default;
void GraphicWaitWhileInactive() {}
int WaitWhileWindowInactive() { return 0; }
void GraphicSleep(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
