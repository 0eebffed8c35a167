// A software screen that cannot be made is fatal for the engine.
[[noreturn]] void ExitOnFatalError(const char* message);  // engine start-up (system core)

void SoftScreenFatal(const char* message) { ExitOnFatalError(message); }
