// Native stand-ins: no window, no messages; a fatal error ends the process.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "engine/graphics/graphic_services.h"

void GraphicPlatformFatal(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::exit(-1);
}
int GraphicPumpMessages() { return 0; }
void GraphicWaitWhileInactive() {}
void GraphicSleep(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
