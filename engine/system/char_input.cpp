#include "engine/system/char_input.h"

#include "engine/system/strings.h"

namespace {
struct CharInputRing {
  unsigned char bytes[kCharInputRingBytes];
  int readIndex;
  int writeIndex;
};
CharInputRing g_ring{};

int Next(int index) { return index == kCharInputRingBytes - 1 ? 0 : index + 1; }
int Previous(int index) { return index == 0 ? kCharInputRingBytes - 1 : index - 1; }
bool Empty() { return g_ring.readIndex == g_ring.writeIndex; }

struct ControlCode {
  int virtualKey;
  int code;
};
// Delete, Left, Right, Up, Down, Home, End, Page Up, Page Down.
constexpr ControlCode kControlCodeTable[] = {
    {0x2E, 0x10}, {0x25, 0x1D}, {0x27, 0x1C}, {0x26, 0x1E}, {0x28, 0x1F},
    {0x24, 0x1A}, {0x23, 0x19}, {0x21, 0x17}, {0x22, 0x15}, {0, 0},
};
}  // namespace

int IsCharInputRingFull() { return Next(g_ring.writeIndex) == g_ring.readIndex; }

void ClearCharInputRing() { g_ring = CharInputRing{}; }

int QueueInputChar(int byte) {
  if (IsCharInputRingFull()) return -1;
  g_ring.bytes[g_ring.writeIndex] = static_cast<unsigned char>(byte);
  g_ring.writeIndex = Next(g_ring.writeIndex);
  return 0;
}

int TakeInputChar(char* buffer, int take) {
  buffer[0] = buffer[1] = 0;
  if (Empty()) return 0;
  unsigned char lead = g_ring.bytes[g_ring.readIndex];
  g_ring.readIndex = Next(g_ring.readIndex);
  buffer[0] = static_cast<char>(lead);
  int size = 1;
  if (!IsControlCode(lead) && IsLeadByteInCharset(&lead, GetCurrentCharsetIndex())) {
    if (Empty()) {
      // The trail byte has not arrived yet.
      g_ring.readIndex = Previous(g_ring.readIndex);
      buffer[0] = 0;
      return 0;
    }
    buffer[1] = static_cast<char>(g_ring.bytes[g_ring.readIndex]);
    if (take) g_ring.readIndex = Next(g_ring.readIndex);
    size = 2;
  }
  if (!take) g_ring.readIndex = Previous(g_ring.readIndex);
  return size;
}

int IsControlCode(int byte) {
  for (const ControlCode& c : kControlCodeTable) {
    if (c.virtualKey != 0 && c.code == byte) return 1;
  }
  return 0;
}

int ControlCodeOfVirtualKey(int virtualKey) {
  for (const ControlCode& c : kControlCodeTable) {
    if (c.virtualKey != 0 && c.virtualKey == virtualKey) return c.code;
  }
  return 0;
}

void QueueControlKey(int virtualKey) {
  if (IsCharInputRingFull()) return;
  int code = ControlCodeOfVirtualKey(virtualKey);
  if (code != 0) QueueInputChar(code);
}

void QueueTypedChar(unsigned int character) {
  if (character == 0x0A) character = 0x0D;
  switch (character) {
    case 0x01: case 0x03: case 0x08: case 0x09: case 0x0D: case 0x10: case 0x16: case 0x18: case 0x1B:
      QueueInputChar(static_cast<int>(character));
      return;
    default:
      if (character >= 0x20) QueueInputChar(static_cast<int>(character & 0xFF));
      return;
  }
}

int CountCharsInBytes(const char* text, int n) {
  int charset = GetCurrentCharsetIndex();
  int count = 0;
  for (int at = 0; at < n && text[at] != '\0'; ++count) {
    at += (IsLeadByteInCharset(text + at, charset) && text[at + 1] != '\0') ? 2 : 1;
  }
  return count;
}
