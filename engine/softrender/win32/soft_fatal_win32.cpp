// A software screen that cannot be made is fatal for the engine.
#include "engine/system/startup.h"

void SoftScreenFatal(const char* message) { ExitOnFatalError(message); }
