// Native stand-in of the clipboard: one process-local text.
#include <string>

#include "engine/system/clipboard.h"

namespace {
// Stores and fetches one string in these two globals, with g_hasText telling a stored empty text
// from none.
std::string g_text;
bool g_hasText = false;
}  // namespace

int FetchClipboardString(char* buffer, int bufferSize) {
  if (!g_hasText) return -1;
  // Size query: "abc" gives 4, terminator included.
  if (!buffer) return static_cast<int>(g_text.size()) + 1;
  if (bufferSize <= 0) return -1;
  // Five bytes hold four characters.
  size_t n = g_text.size() < static_cast<size_t>(bufferSize - 1) ? g_text.size() : static_cast<size_t>(bufferSize - 1);
  g_text.copy(buffer, n);
  buffer[n] = '\0';
  return 0;
}

int StoreClipboardString(const char* text) {
  g_text = text ? text : "";
  g_hasText = true;
  return 0;
}
