// Archive keys and scrambling. The built-in key bytes and the key transform live here
// and only here: the archive writer (tools/kvapack) links this same code, so archives
// made for the engine are always scrambled the way the reader unscrambles them.
#include <cstring>

#include "engine/system/archive.h"

namespace {

constexpr uint8_t kBuiltInKeyByte = 0xA7;  // 12 copies, then the transform
constexpr uint8_t kSecondKeyByte = 0x5D;   // 12 copies, no transform

uint8_t RotateLeft(uint8_t b, int n) { return static_cast<uint8_t>((b << n) | (b >> (8 - n))); }
uint8_t SwapNibbles(uint8_t b) { return static_cast<uint8_t>((b << 4) | (b >> 4)); }

// One operation per key position.
uint8_t TransformKeyByte(int position, uint8_t b) {
  switch (position) {
    case 0: return static_cast<uint8_t>(~b);
    case 1: return RotateLeft(b, 3);
    case 2: return SwapNibbles(b);
    case 3: return static_cast<uint8_t>(b ^ 0x3C);
    case 4: return RotateLeft(b, 6);
    case 5: return static_cast<uint8_t>(~b ^ 0x5A);
    case 6: return static_cast<uint8_t>(SwapNibbles(b) ^ 0x96);
    case 7: return RotateLeft(static_cast<uint8_t>(b ^ 0xC3), 1);
    case 8: return static_cast<uint8_t>(~RotateLeft(b, 5));
    case 9: return static_cast<uint8_t>(b ^ 0x71);
    case 10: return RotateLeft(SwapNibbles(b), 2);
    default: return static_cast<uint8_t>(~(b ^ 0xE8));
  }
}

}  // namespace

void MakeArchiveKey(const char* keyString, uint8_t key[kArchiveKeySize]) {
  // An empty key string would repeat nothing; it counts as no key string.
  const size_t length = keyString ? std::strlen(keyString) : 0;
  for (int i = 0; i < kArchiveKeySize; ++i) {
    key[i] = length ? static_cast<uint8_t>(keyString[i % length]) : kBuiltInKeyByte;
  }
  for (int i = 0; i < kArchiveKeySize; ++i) key[i] = TransformKeyByte(i, key[i]);
}

void MakeArchiveSecondKey(uint8_t key[kArchiveKeySize]) {
  for (int i = 0; i < kArchiveKeySize; ++i) key[i] = kSecondKeyByte;
}

void XorArchiveData(size_t count, void* data, uint32_t fileOffset, const uint8_t key[kArchiveKeySize]) {
  uint8_t* bytes = static_cast<uint8_t*>(data);
  int k = static_cast<int>(fileOffset % kArchiveKeySize);
  size_t i = 0;
  for (; i < count && k != 0; ++i) {
    bytes[i] ^= key[k];
    if (++k == kArchiveKeySize) k = 0;
  }
  // Whole key periods, four at a time, in a loop the compiler can widen.
  constexpr size_t kWide = 4 * kArchiveKeySize;
  uint8_t wide[kWide];
  for (size_t j = 0; j < kWide; ++j) wide[j] = key[j % kArchiveKeySize];
  for (; i + kWide <= count; i += kWide) {
    for (size_t j = 0; j < kWide; ++j) bytes[i + j] ^= wide[j];
  }
  for (size_t j = 0; i < count; ++i, ++j) bytes[i] ^= wide[j];
}

int ArchiveCharsetFromCodePage(uint32_t codePage) {
  switch (codePage) {
    case 932: return 1;
    case 949: return 2;
    case 950: return 3;
    case 936: return 4;
    default: return 0;
  }
}
