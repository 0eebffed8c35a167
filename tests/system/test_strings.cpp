// String, memory and arithmetic routines, mostly as tables of cases.
#include <gtest/gtest.h>

#include <cfenv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/system/int_range.h"
#include "engine/system/strings.h"

namespace {

// Runs the body with a given CharsetIndex and puts the previous one back.
class CharsetScope {
 public:
  // saved_ is initialised before the body runs, so it holds the index from before the change.
  // Scopes may nest, since the inner one is destroyed first and gives the outer one its charset
  // back.
  explicit CharsetScope(int charset) : saved_(GetCurrentCharsetIndex()) { SetCurrentCharsetIndex(charset); }
  ~CharsetScope() { SetCurrentCharsetIndex(saved_); }

 private:
  int saved_;
};

TEST(Charset, LeadBytesByCharsetIndex) {
  struct Case {
    int charset;
    unsigned char byte;
    int lead;
  };
  // Charset 1 has two lead ranges, 0x81 to 0x9F and 0xE0 to 0xFC, and the rows probe their edges.
  // Charsets 2 to 4 lead from 0x80 upward. The other indices, even -1 and 99, answer like charset
  // 1 for the bytes tried here.
  const Case cases[] = {
      {1, 0x81, 1}, {1, 0x9F, 1}, {1, 0xE0, 1}, {1, 0xFC, 1}, {1, 0x80, 0}, {1, 0xA0, 0}, {1, 0xDF, 0},
      {1, 0xFD, 0}, {1, 0x5C, 0}, {2, 0x80, 1}, {2, 0xFF, 1}, {2, 0x7F, 0}, {3, 0x80, 1}, {3, 0xFF, 1},
      {4, 0x80, 1}, {4, 0xFF, 1}, {0, 0x81, 1}, {0, 0x80, 0}, {0, 0xFD, 0}, {5, 0x80, 0}, {5, 0x81, 1},
      {-1, 0xFF, 0}, {-1, 0xE0, 1}, {99, 0xA0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsLeadByteInCharset(&c.byte, c.charset), c.lead) << c.charset << " " << int(c.byte);
}

TEST(Charset, ClassifyBytePosition) {
  const char* text = "a\x82\xA0";  // a, then one double-byte character
  // 0 is a single byte, 1 a lead, 2 a trail, and -1 the terminator or anything after it. Index 4
  // lies outside the literal, so the scan must go from the start and stop at the terminator.
  const int expected[] = {0, 1, 2, -1, -1};
  for (int n = 0; n < 5; ++n) EXPECT_EQ(ClassifyBytePosition(text, n, 1), expected[n]) << n;
  EXPECT_EQ(ClassifyBytePosition("", 0, 1), -1);
  EXPECT_EQ(ClassifyBytePosition("\x95\x5C\x5C", 2, 1), 0);  // a real backslash after the pair
  EXPECT_EQ(ClassifyBytePosition("\x95\x5C\x5C", 1, 1), 2);
}

TEST(Strings, TrailByte5CIsNeverABackslash) {
  CharsetScope sjis(1);
  // 0x95 0x5C is one Shift-JIS character whose trail byte equals '\\'.
  EXPECT_EQ(FindCharInString("\x95\x5C" "abc", '\\'), nullptr);
  // The literal is split because a hex escape would otherwise swallow the "ab" after it. The pair
  // takes 2 bytes and "ab" 2 more, so the real backslash is at offset 4.
  const char* withReal = "\x95\x5C" "ab\\c";
  EXPECT_EQ(FindCharInString(withReal, '\\'), withReal + 4);
  const char* plain = "xyz";
  EXPECT_EQ(FindCharInString(plain, 'z'), plain + 2);
  // The same bytes under Hangeul: 0x95 still leads, the pair is skipped.
  {
    // Under charset 1, 0xB0 is a one-byte character and the backslash would be found, so this
    // result depends on the inner scope.
    CharsetScope hangeul(2);
    EXPECT_EQ(FindCharInString("\xB0\x5C", '\\'), nullptr);
  }
  // Under charset 1, 0xA0 is a one-byte character and 0x5C after it is a real backslash.
  const char* single = "\xA0\x5C";
  EXPECT_EQ(FindCharInString(single, '\\'), single + 1);
}

TEST(Strings, UpperCaseLeavesDoubleByteCharactersAlone) {
  CharsetScope sjis(1);
  // The trail byte equals the letter 'a', so upper-casing byte by byte would turn the character
  // into a different one.
  char text[] = "ab\x82" "a" "c\x82\xA0z";  // 0x82 'a' is one character: its trail stays
  UpperCaseString(text);
  EXPECT_STREQ(text, "AB\x82" "a" "C\x82\xA0Z");
}

TEST(Strings, CopyAndCompare) {
  char out[16];
  std::memset(out, '#', sizeof(out));
  // The '#' fill shows that the terminator is written by the call, even when the count cuts the
  // source. Counts of zero and below give an empty string.
  CopyStringN(out, "abcdef", 3);
  EXPECT_STREQ(out, "abc");
  CopyStringN(out, "ab", 10);
  EXPECT_STREQ(out, "ab");
  CopyStringN(out, "ab", 0);
  EXPECT_STREQ(out, "");
  CopyStringN(out, "ab", -5);
  EXPECT_STREQ(out, "");
  CopyString(out, "hello");
  EXPECT_STREQ(out, "hello");
  EXPECT_EQ(StringLength("hello"), 5);

  EXPECT_EQ(CompareStrings("abc", "abc"), 0);
  EXPECT_EQ(CompareStrings("abc", "abd"), 1);
  EXPECT_EQ(CompareStrings("abc", "ab"), 1);
  EXPECT_EQ(CompareStrings("b", "a"), 1);  // equality test, not an ordering
  const char a[8] = {'a', 'b', 0, 'x', 0, 0, 0, 0};
  const char b[8] = {'a', 'b', 0, 'y', 0, 0, 0, 0};
  EXPECT_EQ(CompareStringsN(a, b, 3), 0);
  // The arrays first differ at index 3, behind the terminator at index 2. strncmp would stop there
  // and call them equal.
  EXPECT_EQ(CompareStringsN(a, b, 4), 1);  // bytes after the terminators still count
  EXPECT_EQ(CompareStringsN(a, b, 0), 0);
}

TEST(Strings, IntToString) {
  struct Case {
    int value;
    int radix;
    const char* text;
  };
  // The sign is written in every radix, so INT_MIN in hex is -80000000 and not a bit pattern. Its
  // magnitude, 2^31, does not fit an int, so a plain negation would overflow. In radix 2 it needs
  // 34 bytes with sign and terminator, which the 40-byte buffer holds.
  const Case cases[] = {
      {INT_MIN, 10, "-2147483648"}, {INT_MAX, 10, "2147483647"}, {255, 16, "ff"},   {0, 10, "0"},
      {-1, 10, "-1"},               {5, 2, "101"},               {35, 36, "z"},      {INT_MIN, 16, "-80000000"},
      {INT_MIN, 2, "-10000000000000000000000000000000"},
  };
  for (const auto& c : cases) {
    char buffer[40];
    EXPECT_EQ(IntToString(c.value, buffer, c.radix), buffer);
    EXPECT_STREQ(buffer, c.text) << c.value << " radix " << c.radix;
  }
}

TEST(Memory, FillCompareCopy) {
  unsigned char block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  FillBytes(block + 2, 0x1FF, 3);  // only the low byte is used
  const unsigned char filled[8] = {1, 2, 0xFF, 0xFF, 0xFF, 6, 7, 8};
  EXPECT_EQ(CompareBytes(block, filled, 8), 0);
  FillBytes(block, 0, 0);
  EXPECT_EQ(block[0], 1);
  EXPECT_EQ(CompareBytes(block, filled, 0), 0);
  EXPECT_EQ(CompareBytes("ab", "ac", 2), 1);
  unsigned char out[8] = {};
  EXPECT_EQ(CopyBytes(out, block, 8), 8u);
  EXPECT_EQ(CompareBytes(out, block, 8), 0);
}

TEST(Memory, MoveBytesMatchesACopyThroughATemporary) {
  struct Case {
    int from, to, count;
  };
  // Covers overlap in both directions, a shift by one, a move onto itself, a count of zero and
  // separate ranges. For 0 to 5, an ascending byte copy would overwrite byte 5 before reading it
  // and repeat the first five bytes.
  const Case cases[] = {{0, 5, 20}, {5, 0, 20}, {3, 4, 25}, {4, 3, 25}, {7, 7, 10}, {0, 1, 0}, {10, 0, 5}};
  for (const auto& c : cases) {
    unsigned char block[40];
    for (int i = 0; i < 40; ++i) block[i] = static_cast<unsigned char>(i * 7 + 1);
    unsigned char expected[40];
    std::memcpy(expected, block, 40);
    std::vector<unsigned char> temporary(block + c.from, block + c.from + c.count);
    std::copy(temporary.begin(), temporary.end(), expected + c.to);
    EXPECT_EQ(MoveBytes(block + c.to, block + c.from, static_cast<size_t>(c.count)), static_cast<size_t>(c.count));
    // Comparing all 40 bytes also catches writes outside the target range.
    EXPECT_EQ(std::memcmp(block, expected, 40), 0) << c.from << "->" << c.to;
  }
}

TEST(Arithmetic, FloatToIntTruncatesWhateverTheRoundingMode) {
  const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
  struct Case {
    double value;
    int expected;
  };
  // Values whose whole part does not fit an int, such as 3e9 and -3e9, give INT_MIN whatever their
  // sign.
  const Case cases[] = {{-1.7, -1}, {2.9, 2}, {-2.5, -2}, {2.5, 2}, {0.9999, 0}, {-0.5, 0},
                        {16777215.0, 16777215}, {-2147483648.0, INT_MIN}, {3e9, INT_MIN}, {-3e9, INT_MIN}};
  int saved = std::fegetround();
  for (int mode : modes) {
    ASSERT_EQ(std::fesetround(mode), 0);
    for (const auto& c : cases) {
      // volatile makes the conversion happen at run time under the mode just set, instead of being
      // folded by the compiler.
      volatile float f = static_cast<float>(c.value);
      volatile double d = c.value;
      EXPECT_EQ(FloatToInt(f), c.expected) << c.value << " mode " << mode;
      EXPECT_EQ(DoubleToInt(d), c.expected) << c.value << " mode " << mode;
    }
    const float fours[4] = {-1.7f, 2.9f, -0.2f, 7.99f};
    const double dfours[4] = {-1.7, 2.9, -0.2, 7.99};
    int out[4];
    FloatsToInts4(fours, out);
    EXPECT_EQ(out[0], -1);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 7);
    DoublesToInts4(dfours, out);
    EXPECT_EQ(out[0], -1);
    EXPECT_EQ(out[3], 7);
  }
  std::fesetround(saved);
  EXPECT_EQ(FloatToInt(std::numeric_limits<float>::quiet_NaN()), INT_MIN);
  EXPECT_EQ(DoubleToInt(std::numeric_limits<double>::infinity()), INT_MIN);
  // The range applies to the truncated value: this one is above INT_MAX but truncates to it. Only
  // the double routine can be asked, as a float would round the input to 2^31.
  EXPECT_EQ(DoubleToInt(2147483647.9), INT_MAX);
}

TEST(Arithmetic, SmallRoutines) {
  EXPECT_EQ(AbsInt(-5), 5);
  EXPECT_EQ(AbsInt(7), 7);
  EXPECT_EQ(AbsFloat(-2.5f), 2.5f);
  EXPECT_TRUE(std::signbit(AbsFloat(-0.0f)));  // -0.0 comes back unchanged
  EXPECT_TRUE(std::isnan(AbsFloat(std::numeric_limits<float>::quiet_NaN())));
  EXPECT_EQ(SqrtFloat(16.0f), 4.0f);
  float s = 0, c = 0;
  ComputeSinCos(0.5f, &s, &c);
  EXPECT_FLOAT_EQ(s, std::sin(0.5f));
  EXPECT_FLOAT_EQ(c, std::cos(0.5f));
}

// Sizes past 2^30 have no power of two in an int: the 64-bit answer still comes.
TEST(Arithmetic, PowerOfTwoAtLeastReachesPastTheIntRange) {
  // Anything up to 1 gives 1. The last row is the ceiling: 2^62 is the largest power of two an
  // int64_t holds, so there the answer is smaller than n.
  const struct {
    int64_t n, want;
  } cases[] = {{INT_MIN, 1},       {-1, 1},           {0, 1},
               {1, 1},             {2, 2},            {3, 4},
               {640, 1024},        {1 << 30, 1 << 30}, {(1 << 30) + 1, int64_t{1} << 31},
               {2000000000, int64_t{1} << 31}, {INT_MAX, int64_t{1} << 31}, {INT64_MAX, int64_t{1} << 62}};
  for (const auto& c : cases) EXPECT_EQ(c.want, PowerOfTwoAtLeast(c.n)) << c.n;
}

TEST(Arithmetic, MulU64To128) {
  struct Case {
    uint64_t a, b;
    // Least significant word first: 2^32 x 2^32 is 2^64, which sets only word 2.
    uint32_t words[4];
  };
  const Case cases[] = {
      {0, 12345, {0, 0, 0, 0}},
      {UINT64_MAX, UINT64_MAX, {1, 0, 0xFFFFFFFEu, 0xFFFFFFFFu}},
      {0x100000000ull, 0x100000000ull, {0, 0, 1, 0}},
      {0xFFFFFFFFull, 0xFFFFFFFFull, {1, 0xFFFFFFFEu, 0, 0}},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    uint32_t product[4];
    MulU64To128(&cases[i].a, &cases[i].b, product);
    for (int w = 0; w < 4; ++w) EXPECT_EQ(product[w], cases[i].words[w]) << i << " word " << w;
  }
#if defined(__SIZEOF_INT128__)
  // A fixed seed repeats the same 200 products on every run, checked against the compiler's own
  // 128-bit type.
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 200; ++i) {
    uint64_t a = x, b = x * 0xBF58476D1CE4E5B9ull + static_cast<uint64_t>(i);
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    uint32_t product[4];
    MulU64To128(&a, &b, product);
    unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    for (int w = 0; w < 4; ++w) EXPECT_EQ(product[w], static_cast<uint32_t>(p >> (32 * w)));
  }
#endif
}

TEST(Arithmetic, DivU128ByU64) {
  struct Case {
    // Least significant word first. The upper 64 bits stay below the divisor in every row, which
    // is what makes the quotient fit 64 bits.
    uint32_t dividend[4];
    uint64_t divisor;
    uint64_t quotient;
  };
  const Case cases[] = {
      {{0, 0, 0x40, 0}, 256, 1ull << 62},                        // 2^70 / 2^8
      {{5, 0, 1, 0}, 2, (1ull << 63) + 2},                       // (2^64 + 5) / 2, remainder dropped
      {{7, 0, 0, 0}, 7, 1},
      {{6, 0, 0, 0}, 7, 0},
      {{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu}, UINT64_MAX, UINT64_MAX},  // largest in range
      {{0, 0, 0, 0x40000000u}, 1ull << 63, 1ull << 63},  // 2^126 / 2^63
  };
  for (const auto& c : cases) {
    // A non-zero start shows that a quotient of 0, as for 6 / 7, is really stored.
    uint64_t q = 123;
    DivU128ByU64(c.dividend, &c.divisor, &q);
    EXPECT_EQ(q, c.quotient) << c.divisor;
  }
#if defined(__SIZEOF_INT128__)
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 300; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // The changing shift gives divisors of many widths, and the set low bit keeps them from being
    // zero.
    uint64_t divisor = (x >> (i % 63)) | 1;
    unsigned __int128 q = static_cast<unsigned __int128>(x * 0x9E3779B97F4A7C15ull);
    // Built backwards from a known answer: the remainder is below the divisor, so the quotient is
    // exactly q, and the sum stays below 2^64 x divisor and cannot overflow 128 bits.
    unsigned __int128 dividend = q * divisor + (x % divisor);
    uint32_t words[4];
    for (int w = 0; w < 4; ++w) words[w] = static_cast<uint32_t>(dividend >> (32 * w));
    uint64_t got = 0;
    DivU128ByU64(words, &divisor, &got);
    EXPECT_EQ(got, static_cast<uint64_t>(q));
  }
#endif
}

}  // namespace
