// Fuzzes the double-byte walkers and the log's line-end conversion with arbitrary bytes
// under every CharsetIndex: nothing may read past a terminator or overflow a buffer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/system/log.h"
#include "engine/system/platform.h"
#include "engine/system/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static bool prepared = false;
  if (!prepared) {
    SetLogOutputEnabled(1);
    SetLogFolder("/nonexistent-korvex-fuzz");  // file writes fail; the debugger pieces still flow
    SetDebugOutputSink([](const char*, void*) {}, nullptr);
    prepared = true;
  }
  int charset = data[0] % 6;
  SetCurrentCharsetIndex(charset);
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text = text.c_str();  // up to the first zero byte, like the engine's strings

  for (int n = 0; n <= static_cast<int>(text.size()) + 1; ++n) ClassifyBytePosition(text.c_str(), n, charset);
  FindCharInString(text.c_str(), '\\');
  std::string upper = text;
  UpperCaseString(&upper[0]);
  WriteLog(text.c_str());
  WriteLogFormat("%s", text.c_str());
  return 0;
}
