#include "engine/system/char_input.h"

#include <cstring>

#include "engine/system/memory.h"
#include "engine/system/strings.h"

namespace {
struct CharInputRing {
  unsigned char bytes[kCharInputRingBytes];
  // 1 where the byte came from pasted or composed text rather than a key.
  unsigned char fromText[kCharInputRingBytes];
  int readIndex;
  int writeIndex;
};
CharInputRing g_ring{};

// Text longer than the ring's room waits here, whole characters in order, and moves into
// the ring as the ring is taken. While it holds anything, later characters queue behind
// it, so nothing overtakes the text.
struct Overflow {
  unsigned char* bytes;     // capacity bytes, then one text flag per byte
  int size, capacity, readAt;
};
Overflow g_overflow{};
// The most the overflow holds: the longest key-input string.
constexpr int kOverflowLimit = 0x100000;

// A typed lead byte waits here for its trail byte, so the ring only ever holds whole
// characters: a lead byte alone would pair with whatever comes next (Return included).
int g_pendingLead = -1;

int Next(int index) { return index == kCharInputRingBytes - 1 ? 0 : index + 1; }
int Previous(int index) { return index == 0 ? kCharInputRingBytes - 1 : index - 1; }
bool Empty() { return g_ring.readIndex == g_ring.writeIndex; }
int RingCount() { return (g_ring.writeIndex - g_ring.readIndex + kCharInputRingBytes) % kCharInputRingBytes; }
int RingRoom() { return kCharInputRingBytes - 1 - RingCount(); }

bool IsLead(unsigned char byte) { return byte >= 0x20 && IsLeadByteInCharset(&byte, GetCurrentCharsetIndex()); }

void PutInRing(const unsigned char* c, int size, bool fromText) {
  for (int i = 0; i < size; ++i) {
    g_ring.bytes[g_ring.writeIndex] = c[i];
    g_ring.fromText[g_ring.writeIndex] = fromText ? 1 : 0;
    g_ring.writeIndex = Next(g_ring.writeIndex);
  }
}

bool OverflowEmpty() { return g_overflow.readAt == g_overflow.size; }

void ReleaseOverflow() {
  if (g_overflow.bytes) FreeMem(g_overflow.bytes);
  g_overflow = Overflow{};
}

bool PutInOverflow(const unsigned char* c, int size, bool fromText) {
  if (g_overflow.size - g_overflow.readAt + size > kOverflowLimit) return false;
  if (g_overflow.size + size > g_overflow.capacity) {
    // Compact first; grow only when the live bytes need it.
    const int live = g_overflow.size - g_overflow.readAt;
    int capacity = g_overflow.capacity;
    if (live + size > capacity) capacity = live + size > 4096 ? (live + size) * 2 : 4096;
    auto* bytes = static_cast<unsigned char*>(AllocMem(static_cast<size_t>(capacity) * 2, "char_input", __LINE__));
    if (!bytes) return false;
    if (live > 0) {
      std::memcpy(bytes, g_overflow.bytes + g_overflow.readAt, static_cast<size_t>(live));
      std::memcpy(bytes + capacity, g_overflow.bytes + g_overflow.capacity + g_overflow.readAt, static_cast<size_t>(live));
    }
    if (g_overflow.bytes) FreeMem(g_overflow.bytes);
    g_overflow = Overflow{bytes, live, capacity, 0};
  }
  std::memcpy(g_overflow.bytes + g_overflow.size, c, static_cast<size_t>(size));
  std::memset(g_overflow.bytes + g_overflow.capacity + g_overflow.size, fromText ? 1 : 0, static_cast<size_t>(size));
  g_overflow.size += size;
  return true;
}

// Moves whole characters from the overflow into the ring while they fit.
void RefillFromOverflow() {
  while (!OverflowEmpty()) {
    const unsigned char* c = g_overflow.bytes + g_overflow.readAt;
    const bool fromText = g_overflow.bytes[g_overflow.capacity + g_overflow.readAt] != 0;
    const int size = (IsLead(c[0]) && g_overflow.readAt + 1 < g_overflow.size) ? 2 : 1;
    if (size > RingRoom()) return;
    PutInRing(c, size, fromText);
    g_overflow.readAt += size;
  }
  ReleaseOverflow();
}

// Text filled the ring up to its last byte: a key typed after it waits behind it.
bool TextAtRingEnd() { return !Empty() && g_ring.fromText[Previous(g_ring.writeIndex)]; }

// One whole character into the ring, or behind the overflow when it holds text. Text
// that finds the ring full starts the overflow, and so does a key typed right after
// such text; any other key finds a full ring and is dropped.
int QueueWholeChar(const unsigned char* c, int size, bool fromText) {
  if (!OverflowEmpty()) return PutInOverflow(c, size, fromText) ? 0 : -1;
  if (size <= RingRoom()) {
    PutInRing(c, size, fromText);
    return 0;
  }
  if (!fromText && !TextAtRingEnd()) return -1;
  return PutInOverflow(c, size, fromText) ? 0 : -1;
}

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

void ClearCharInputRing() {
  g_ring = CharInputRing{};
  ReleaseOverflow();
  g_pendingLead = -1;
}

int QueueInputChar(int byte) {
  const auto c = static_cast<unsigned char>(byte);
  if (!OverflowEmpty()) return PutInOverflow(&c, 1, false) ? 0 : -1;
  if (IsCharInputRingFull()) return -1;
  PutInRing(&c, 1, false);
  return 0;
}

int QueueInputText(const char* text, int size) {
  int queued = 0;
  for (int at = 0; at < size;) {
    const auto* c = reinterpret_cast<const unsigned char*>(text + at);
    if (c[0] < 0x20) {
      // Text is text: its control bytes would act as editing keys. No trail byte lies
      // below 0x20.
      ++at;
      continue;
    }
    if (IsLead(c[0]) && (at + 1 >= size || c[1] < 0x20)) {
      ++at;  // a lead byte without its trail is not a character
      continue;
    }
    const int charSize = IsLead(c[0]) ? 2 : 1;
    if (QueueWholeChar(c, charSize, true) != 0) break;
    at += charSize;
    queued += charSize;
  }
  return queued;
}

int TakeInputChar(char* buffer, int take) { return TakeInputCharFrom(buffer, take, nullptr); }

int TakeInputCharFrom(char* buffer, int take, int* fromText) {
  buffer[0] = buffer[1] = 0;
  if (fromText) *fromText = 0;
  if (Empty()) return 0;
  const int start = g_ring.readIndex;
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
  if (fromText) *fromText = g_ring.fromText[start];
  if (!take) {
    g_ring.readIndex = Previous(g_ring.readIndex);
  } else {
    RefillFromOverflow();
  }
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
  int code = ControlCodeOfVirtualKey(virtualKey);
  if (code != 0) QueueInputChar(code);
}

void QueueTypedChar(unsigned int character) {
  if (character == 0x0A) character = 0x0D;
  const auto byte = static_cast<unsigned char>(character & 0xFF);
  if (g_pendingLead != -1) {
    const unsigned char pair[2] = {static_cast<unsigned char>(g_pendingLead), byte};
    g_pendingLead = -1;
    if (character >= 0x20) {
      QueueWholeChar(pair, 2, false);  // both bytes or neither
      return;
    }
    // A control key after a lone lead byte: the lead byte goes, the key stays.
  }
  switch (character) {
    case 0x01: case 0x03: case 0x08: case 0x09: case 0x0D: case 0x10: case 0x16: case 0x18: case 0x1B:
      QueueWholeChar(&byte, 1, false);
      return;
    default:
      if (character < 0x20) return;
      if (IsLead(byte)) {
        g_pendingLead = byte;
        return;
      }
      QueueWholeChar(&byte, 1, false);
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
