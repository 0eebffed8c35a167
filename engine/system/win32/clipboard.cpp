/*
 * Copies plain CF_TEXT between the Windows clipboard and caller memory, with the engine's main
 * window as the one that opens the clipboard. Both directions keep it open only for the transfer
 * and close it on every path that opened it. Reading reports a size or success and -1 on failure,
 * while writing returns 0 whatever happens.
 */
#include "engine/system/clipboard.h"

#include <windows.h>

#include <cstring>

#include "engine/system/engine_state.h"

namespace {
HWND MainWindow() { return static_cast<HWND>(SystemState().window); }
}  // namespace

int FetchClipboardString(char* buffer, int bufferSize) {
  if (!OpenClipboard(MainWindow())) return -1;
  int result = -1;
  HANDLE data = IsClipboardFormatAvailable(CF_TEXT) ? GetClipboardData(CF_TEXT) : nullptr;
  if (data) {
    SIZE_T blockSize = GlobalSize(data);
    if (!buffer) {
      // A null buffer asks for the size to allocate: a 6-byte block gives 7, which leaves room for
      // the added terminator.
      result = static_cast<int>(blockSize) + 1;
    } else if (bufferSize > 0) {
      const char* text = static_cast<const char*>(GlobalLock(data));
      if (text) {
        // The block need not end in a terminator: never read past it.
        size_t n = strnlen(text, blockSize);
        if (n > static_cast<size_t>(bufferSize - 1)) n = static_cast<size_t>(bufferSize - 1);
        std::memcpy(buffer, text, n);
        buffer[n] = '\0';
        GlobalUnlock(data);
        result = 0;
      }
    }
  }
  CloseClipboard();
  return result;
}

int StoreClipboardString(const char* text) {
  if (!text) text = "";
  size_t size = std::strlen(text) + 1;
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, size);
  if (!block) return 0;
  std::memcpy(static_cast<void*>(block), text, size);
  if (!OpenClipboard(MainWindow())) {
    GlobalFree(block);
    return 0;
  }
  EmptyClipboard();
  // A successful SetClipboardData hands the block to the system, so it is freed here only on
  // failure.
  if (!SetClipboardData(CF_TEXT, block)) GlobalFree(block);
  CloseClipboard();
  return 0;
}
