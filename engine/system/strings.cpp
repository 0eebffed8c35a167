// String, memory and arithmetic routines; see strings.h.
#include "engine/system/strings.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>

static std::atomic<int> g_charsetIndex{0};

int GetCurrentCharsetIndex() { return g_charsetIndex.load(std::memory_order_relaxed); }
void SetCurrentCharsetIndex(int charsetIndex) { g_charsetIndex.store(charsetIndex, std::memory_order_relaxed); }

int IsLeadByteInCharset(const void* byte, int charsetIndex) {
  unsigned value = *static_cast<const unsigned char*>(byte);
  if (charsetIndex >= 2 && charsetIndex <= 4) return value >= 0x80 ? 1 : 0;
  return (value >= 0x81 && value <= 0x9F) || (value >= 0xE0 && value <= 0xFC) ? 1 : 0;
}

// Width of the character at `p`: 2 for a lead byte with its trail, else 1. A lead byte
// directly before the terminator counts as one byte so nothing reads past the end.
static int CharWidth(const char* p, int charsetIndex) {
  return IsLeadByteInCharset(p, charsetIndex) && p[1] != '\0' ? 2 : 1;
}

int ClassifyBytePosition(const char* text, int position, int charsetIndex) {
  int at = 0;
  while (text[at] != '\0') {
    int width = CharWidth(text + at, charsetIndex);
    if (width == 2) {
      if (position == at) return 1;
      if (position == at + 1) return 2;
    } else if (position == at) {
      return 0;
    }
    at += width;
  }
  return -1;
}

void CopyString(char* destination, const char* source) {
  while ((*destination++ = *source++) != '\0') {
  }
}

void CopyStringN(char* destination, const char* source, int count) {
  int i = 0;
  for (; i < count && source[i] != '\0'; ++i) destination[i] = source[i];
  destination[i] = '\0';
}

char* FindCharInString(const char* text, int value) {
  int charset = GetCurrentCharsetIndex();
  char wanted = static_cast<char>(value);
  for (const char* p = text; *p != '\0';) {
    int width = CharWidth(p, charset);
    if (width == 1 && *p == wanted) return const_cast<char*>(p);
    p += width;
  }
  return nullptr;
}

int CompareStrings(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return 1;
    if (*a == '\0') return 0;
  }
}

int CompareStringsN(const char* a, const char* b, int count) {
  for (int i = 0; i < count; ++i)
    if (a[i] != b[i]) return 1;
  return 0;
}

void UpperCaseString(char* text) {
  int charset = GetCurrentCharsetIndex();
  for (char* p = text; *p != '\0';) {
    int width = CharWidth(p, charset);
    if (width == 1 && *p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    p += width;
  }
}

char* IntToString(int value, char* buffer, int radix) {
  if (radix < 2 || radix > 36) radix = 10;
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  char digits[33];
  int count = 0;
  do {
    unsigned digit = magnitude % static_cast<unsigned>(radix);
    digits[count++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
    magnitude /= static_cast<unsigned>(radix);
  } while (magnitude != 0);
  char* out = buffer;
  if (value < 0) *out++ = '-';
  while (count > 0) *out++ = digits[--count];
  *out = '\0';
  return buffer;
}

int StringLength(const char* text) {
  int length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

// The block routines run on pixel rows and file buffers: they use the compiler's block
// operations, which a byte loop with possibly aliasing pointers does not become.
void FillBytes(void* destination, int value, size_t count) {
  if (count != 0) std::memset(destination, value & 0xFF, count);
}

int CompareBytes(const void* a, const void* b, size_t count) {
  return count != 0 && std::memcmp(a, b, count) != 0 ? 1 : 0;
}

size_t CopyBytes(void* destination, const void* source, size_t count) {
  if (count != 0) std::memcpy(destination, source, count);
  return count;
}

// Correct for overlapping blocks in either direction; equal pointers copy nothing.
size_t MoveBytes(void* destination, const void* source, size_t count) {
  if (count != 0 && destination != source) std::memmove(destination, source, count);
  return count;
}

int AbsInt(int value) { return value < 0 ? static_cast<int>(0u - static_cast<unsigned>(value)) : value; }

float AbsFloat(float value) { return value < 0.0f ? -value : value; }

// C++ conversion truncates toward zero whatever the rounding mode; only the range needs
// guarding, since an out-of-range conversion is undefined rather than 0x80000000.
int FloatToInt(float value) {
  if (!(value >= -2147483648.0f && value < 2147483648.0f)) return INT_MIN;
  return static_cast<int>(value);
}

int DoubleToInt(double value) {
  if (!(value > -2147483649.0 && value < 2147483648.0)) return INT_MIN;
  return static_cast<int>(value);
}

void FloatsToInts4(const float* values, int* out) {
  for (int i = 0; i < 4; ++i) out[i] = FloatToInt(values[i]);
}

void DoublesToInts4(const double* values, int* out) {
  for (int i = 0; i < 4; ++i) out[i] = DoubleToInt(values[i]);
}

float SqrtFloat(float value) { return std::sqrt(value); }

void ComputeSinCos(float angle, float* sine, float* cosine) {
  double a = angle;
  *sine = static_cast<float>(std::sin(a));
  *cosine = static_cast<float>(std::cos(a));
}

void MulU64To128(const uint64_t* a, const uint64_t* b, uint32_t* product) {
  uint32_t x[2] = {static_cast<uint32_t>(*a), static_cast<uint32_t>(*a >> 32)};
  uint32_t y[2] = {static_cast<uint32_t>(*b), static_cast<uint32_t>(*b >> 32)};
  for (int i = 0; i < 4; ++i) product[i] = 0;
  for (int i = 0; i < 2; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < 2; ++j) {
      uint64_t sum = static_cast<uint64_t>(x[i]) * y[j] + product[i + j] + carry;
      product[i + j] = static_cast<uint32_t>(sum);
      carry = sum >> 32;
    }
    for (int k = i + 2; k < 4 && carry != 0; ++k) {
      uint64_t sum = static_cast<uint64_t>(product[k]) + carry;
      product[k] = static_cast<uint32_t>(sum);
      carry = sum >> 32;
    }
  }
}

namespace {
struct U128 {
  uint64_t low, high;
};
bool Below(const U128& a, const U128& b) { return a.high < b.high || (a.high == b.high && a.low < b.low); }
U128 Twice(const U128& a) { return {a.low << 1, (a.high << 1) | (a.low >> 63)}; }
U128 Half(const U128& a) { return {(a.low >> 1) | (a.high << 63), a.high >> 1}; }
U128 Minus(const U128& a, const U128& b) { return {a.low - b.low, a.high - b.high - (a.low < b.low ? 1u : 0u)}; }
}  // namespace

// Binary long division. Only a non-zero divisor with a quotient below 2^64 is meaningful;
// a zero divisor gives 0 instead of looping.
void DivU128ByU64(const uint32_t* dividend, const uint64_t* divisor, uint64_t* quotient) {
  *quotient = 0;
  if (*divisor == 0) return;
  U128 remainder{dividend[0] | (static_cast<uint64_t>(dividend[1]) << 32),
                 dividend[2] | (static_cast<uint64_t>(dividend[3]) << 32)};
  U128 d{*divisor, 0};
  uint64_t q = 0;
  for (;;) {
    U128 copy = d;
    int k = 0;
    // Double until the copy exceeds the remainder. Within the defined range (quotient
    // below 2^64) the copy never needs more than 128 bits; outside it the top bit stops
    // the doubling so the loop still ends.
    while (!Below(remainder, copy) && (copy.high >> 63) == 0) {
      copy = Twice(copy);
      ++k;
    }
    if (k == 0) break;
    if (k - 1 < 64) q |= uint64_t{1} << (k - 1);
    copy = Half(copy);
    remainder = Minus(remainder, copy);
  }
  *quotient = q;
}
