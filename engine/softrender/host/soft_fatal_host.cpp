// Native stand-in: a software screen that cannot be made ends the test process.
#include <cstdio>
#include <cstdlib>

void SoftScreenFatal(const char* message) {
  std::fputs(message, stderr);
  std::abort();
}
