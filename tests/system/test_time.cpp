// Clocks and the MT19937 generator.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <sstream>
#include <vector>

#include "engine/system/engine_state.h"
#include "engine/system/platform.h"
#include "engine/system/time.h"

namespace {

// The 1998 seeding, as an independent oracle for the state the generator starts from.
std::mt19937 ReferenceGenerator(uint32_t seed) {
  // The generator's 624 state words come from a simple linear step, x = x * 69069 + 1, taken
  // modulo 2^32. Two steps feed each word: the first x gives its high 16 bits, and the high half
  // of the next x becomes its low 16 bits.
  std::ostringstream words;
  uint32_t x = seed;
  for (int k = 0; k < 624; ++k) {
    uint32_t word = x & 0xFFFF0000u;
    x = x * 69069u + 1u;
    word |= x >> 16;
    x = x * 69069u + 1u;
    words << word << ' ';
  }
  words << 624;  // position: the next call generates a new block
  std::mt19937 reference;
  std::istringstream in(words.str());
  in >> reference;
  return reference;
}

TEST(Random, Seed4357MatchesTheReferenceTwister) {
  std::mt19937 reference = ReferenceGenerator(4357u);
  SeedRandom(4357u);
  // 2000 outputs run past three full blocks of 624 (1872), so block regeneration is compared as
  // well as the seeding.
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(NextRandomWord(), reference()) << "output " << i;
}

TEST(Random, OtherSeedsMatchToo) {
  // Seed 0 still gives a usable state because the + 1 in the recurrence moves x off zero. 700
  // outputs per seed reach into the second block.
  for (uint32_t seed : {1u, 0u, 0xFFFFFFFFu, 123456789u}) {
    std::mt19937 reference = ReferenceGenerator(seed);
    SeedRandom(seed);
    for (int i = 0; i < 700; ++i) ASSERT_EQ(NextRandomWord(), reference()) << seed << " output " << i;
  }
}

TEST(Random, UpToMapsByMultiplication) {
  const int maxima[] = {0, 1, 5, 99, 65535, INT_MAX - 1, INT_MAX};
  for (int max : maxima) {
    // Seeding twice with the same value replays the sequence: the raw words are recorded first,
    // then each GetRandomUpTo call is matched to one of them. This holds only if a call consumes
    // exactly one word.
    SeedRandom(99u);
    std::vector<uint32_t> words;
    for (int i = 0; i < 50; ++i) words.push_back(NextRandomWord());
    SeedRandom(99u);
    for (uint32_t word : words) {
      int got = GetRandomUpTo(max);
      // Widening max before adding 1 matters for INT_MAX, where an int sum would overflow. There
      // the factor is 2^31, so the result is word >> 1.
      uint64_t expected = (static_cast<uint64_t>(word) * (static_cast<uint64_t>(max) + 1u)) >> 32;
      ASSERT_EQ(static_cast<uint64_t>(got), expected) << "max " << max;
      ASSERT_GE(got, 0);
      ASSERT_LE(got, max);
    }
  }
  SeedRandom(5u);
  std::vector<uint32_t> words;
  for (int i = 0; i < 32; ++i) words.push_back(NextRandomWord());
  SeedRandom(5u);
  // With max 1 the product is word * 2, so the shift by 32 leaves just the word's top bit.
  for (uint32_t word : words) EXPECT_EQ(GetRandomUpTo(1), static_cast<int>(word >> 31));
}

// The clock readers are plain function pointers without a context argument, so the tests pass
// their values through these globals.
uint64_t g_fakeTsc, g_fakePerformance;
uint32_t g_fakeMilliseconds;
uint64_t FakeTsc() { return g_fakeTsc; }
uint64_t FakePerformance() { return g_fakePerformance; }
uint32_t FakeMilliseconds() { return g_fakeMilliseconds; }

TEST(Clock, MicrosecondSourcesInOrder) {
  const MicrosecondClockReaders fakes{FakeTsc, FakePerformance, FakeMilliseconds};
  SetMicrosecondClockReaders(&fakes);
  g_fakeTsc = 1ull << 62;                  // needs the 128-bit intermediate
  g_fakePerformance = 123456789012345ull;  // at 10 MHz
  g_fakeMilliseconds = 0xFFFFFFF0u;        // unmasked

  const uint64_t tscMicros = (1ull << 30) * 1000000ull;  // 2^62 ticks at 2^32 Hz
  // Whole microseconds are expected: the exact quotient is 12345678901234.5 and the half is
  // dropped.
  const uint64_t perfMicros = 12345678901234ull + 0;     // 123456789012345 / 10
  const uint64_t msMicros = 0xFFFFFFF0ull * 1000u;
  struct Case {
    int useTsc, initialised, tscPresent, usePerformance;
    MicrosecondClockSource source;
    uint64_t micros;
  };
  const Case cases[] = {
      {1, 1, 1, 1, ClockSourceTimeStampCounter, tscMicros},
      {0, 1, 1, 1, ClockSourcePerformanceCounter, perfMicros},  // (0) never uses the counter
      {2, 1, 1, 1, ClockSourcePerformanceCounter, perfMicros},
      {1, 0, 1, 1, ClockSourcePerformanceCounter, perfMicros},  // engine not started yet
      {1, 1, 0, 1, ClockSourcePerformanceCounter, perfMicros},
      {1, 1, 0, 0, ClockSourceMultimedia, msMicros},
      {0, 0, 0, 0, ClockSourceMultimedia, msMicros},
  };
  for (const auto& c : cases) {
    // The fixed frequencies are 2^32 Hz for the time stamp counter and 10 MHz for the performance
    // counter, matching the expected values above.
    MicrosecondClockFacts facts{c.initialised, c.tscPresent, 1ull << 32, c.usePerformance, 10000000ull};
    SetMicrosecondClockFacts(&facts);
    EXPECT_EQ(SelectMicrosecondClockSource(c.useTsc), c.source);
    EXPECT_EQ(GetMicrosecondCount(c.useTsc), c.micros);
  }
  // A frequency of 0 is never divided by: the next source takes over.
  MicrosecondClockFacts zero{1, 1, 0, 1, 0};
  SetMicrosecondClockFacts(&zero);
  EXPECT_EQ(GetMicrosecondCount(1), msMicros);

  // The overrides outlive this test unless cleared, and the next one expects its facts to come
  // from SystemState().
  SetMicrosecondClockReaders(nullptr);
  SetMicrosecondClockFacts(nullptr);
}

uint32_t HighClock() { return 0xFFFFFFFFu; }

TEST(Clock, FactsComeFromTheEngineState) {
  EngineSystemState& state = SystemState();
  // SystemState() returns shared state by reference, so a full copy is kept and written back at
  // the end. The checks between are EXPECTs, which do not return early and skip that.
  EngineSystemState saved = state;
  state.initialised = 1;
  state.tscPresent = 1;
  state.tscFrequency = 1000000;  // one tick per microsecond
  state.usePerformanceCounter = 1;
  state.perfFrequency = 1000;
  const MicrosecondClockReaders fakes{FakeTsc, FakePerformance, FakeMilliseconds};
  SetMicrosecondClockReaders(&fakes);
  g_fakeTsc = 777;
  g_fakePerformance = 5;
  EXPECT_EQ(GetMicrosecondCount(1), 777u);
  // Passing 0 skips the time stamp counter even though it is present; 5 ticks at 1000 Hz are 5 ms,
  // or 5000 microseconds.
  EXPECT_EQ(GetMicrosecondCount(0), 5000u);
  state.usePerformanceCounter = 0;
  g_fakeMilliseconds = 9;
  EXPECT_EQ(GetMicrosecondCount(0), 9000u);
  SetMicrosecondClockReaders(nullptr);
  state = saved;
}

TEST(Clock, MillisecondsAreNeverNegative) {
  SetPlatformMillisecondClock(HighClock);
  // The top bit is dropped so that the value fits a non-negative int: 0xFFFFFFFF becomes
  // 0x7FFFFFFF.
  EXPECT_EQ(GetMillisecondCount(), 0x7FFFFFFF);
  SetPlatformMillisecondClock(nullptr);
  EXPECT_GE(GetMillisecondCount(), 0);
  int first = GetMillisecondCount();
  PlatformSleep(20);
  // The 5 ms of slack below the requested 20 allows for a clock that advances in coarse steps.
  EXPECT_GE(GetMillisecondCount() - first, 15);
}

TEST(Clock, LocalDateTimeIsPlausible) {
  DateTimeRecord now{};
  EXPECT_EQ(ReadLocalDateTime(&now), 0);
  // The year is a full calendar year and the month counts from 1, unlike the fields of the C
  // struct tm.
  EXPECT_GE(now.year, 2020);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_LE(now.hour, 23);
}

}  // namespace
