// Plain platform types that pure engine code shares with the Windows back-ends.
// On Windows they come from the SDK's type header (no API declarations); the native
// tree, which builds only pure code, gets layout-compatible definitions.
#pragma once
#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#include <windef.h>
#else
using LONG = int32_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = unsigned int;
using BOOL = int;
struct RECT {
  LONG left, top, right, bottom;
};
struct POINT {
  LONG x, y;
};
#endif
