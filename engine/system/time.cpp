// Clocks and the MT19937 random generator; see time.h.
#include "engine/system/time.h"

#include "engine/system/engine_state.h"
#include "engine/system/platform.h"
#include "engine/system/strings.h"

// ---- clocks --------------------------------------------------------------------------

namespace {

MicrosecondClockFacts g_clockFacts{};
bool g_clockFactsForced = false;
MicrosecondClockReaders g_clockReaders{};

// What start-up measured, unless a test has forced other facts.
MicrosecondClockFacts CurrentClockFacts() {
  // Forced facts replace the whole set, engineInitialised included, so nothing of the system state
  // shows through.
  if (g_clockFactsForced) return g_clockFacts;
  const EngineSystemState& state = SystemState();
  MicrosecondClockFacts facts{};
  facts.engineInitialised = state.initialised;
  facts.timeStampCounterPresent = state.tscPresent;
  // A zero or negative stored frequency becomes 0, the value SelectSource takes as unknown.
  facts.timeStampFrequency = state.tscFrequency > 0 ? static_cast<uint64_t>(state.tscFrequency) : 0u;
  facts.usePerformanceCounter = state.usePerformanceCounter;
  facts.performanceFrequency = state.perfFrequency > 0 ? static_cast<uint64_t>(state.perfFrequency) : 0u;
  return facts;
}

uint64_t ReadTscTicks() {
  // Each reader falls back on its own, so a test may fake one counter and leave the others null.
  return g_clockReaders.timeStampCounter ? g_clockReaders.timeStampCounter() : PlatformReadTimeStampCounter();
}
uint64_t ReadPerformanceTicks() {
  return g_clockReaders.performanceCounter ? g_clockReaders.performanceCounter() : PlatformPerformanceCounter();
}
uint32_t ReadMultimediaTicks() {
  return g_clockReaders.multimediaMilliseconds ? g_clockReaders.multimediaMilliseconds() : PlatformMillisecondClock();
}

// count x 1000000 / frequency through a 128-bit intermediate product.
uint64_t ScaleToMicroseconds(uint64_t count, uint64_t frequency) {
  // A 64-bit product would overflow once count passes about 1.8e13, which a 3 GHz counter reaches
  // in under two hours.
  const uint64_t million = 1000000u;
  uint32_t product[4];
  MulU64To128(&count, &million, product);
  uint64_t quotient = 0;
  DivU128ByU64(product, &frequency, &quotient);
  return quotient;
}

}  // namespace

int GetMillisecondCount() { return static_cast<int>(PlatformMillisecondClock() & 0x7FFFFFFFu); }

void SetMicrosecondClockFacts(const MicrosecondClockFacts* facts) {
  g_clockFactsForced = facts != nullptr;
  if (facts) g_clockFacts = *facts;
}
void GetMicrosecondClockFacts(MicrosecondClockFacts* facts) { *facts = CurrentClockFacts(); }

void SetMicrosecondClockReaders(const MicrosecondClockReaders* readers) {
  // The empty record holds null pointers, which sends every Read...Ticks function back to the
  // platform.
  g_clockReaders = readers ? *readers : MicrosecondClockReaders{};
}

// A source whose frequency is unknown (0) is passed over rather than divided by.
static MicrosecondClockSource SelectSource(const MicrosecondClockFacts& facts, int useTsc) {
  // Only the exact value 1 asks for the time-stamp counter; any other value goes on to the
  // performance counter test.
  if (useTsc == 1 && facts.timeStampCounterPresent && facts.engineInitialised && facts.timeStampFrequency != 0)
    return ClockSourceTimeStampCounter;
  if (facts.usePerformanceCounter && facts.performanceFrequency != 0) return ClockSourcePerformanceCounter;
  return ClockSourceMultimedia;
}

MicrosecondClockSource SelectMicrosecondClockSource(int useTsc) { return SelectSource(CurrentClockFacts(), useTsc); }

uint64_t GetMicrosecondCount(int useTsc) {
  // One snapshot serves both the choice and the division, so the frequency used is the one that
  // was checked as non-zero.
  MicrosecondClockFacts facts = CurrentClockFacts();
  switch (SelectSource(facts, useTsc)) {
    case ClockSourceTimeStampCounter:
      return ScaleToMicroseconds(ReadTscTicks(), facts.timeStampFrequency);
    case ClockSourcePerformanceCounter:
      return ScaleToMicroseconds(ReadPerformanceTicks(), facts.performanceFrequency);
    case ClockSourceMultimedia:
      break;
  }
  // Widened before multiplying: in 32 bits the product would overflow after 4,294,967 ms, about 72
  // minutes.
  return static_cast<uint64_t>(ReadMultimediaTicks()) * 1000u;
}

int ReadLocalDateTime(DateTimeRecord* record) {
  PlatformLocalDateTime(record);
  return 0;
}

// ---- random numbers (MT19937) --------------------------------------------------------

namespace {

constexpr int kStateWords = 624;
constexpr int kShift = 397;
constexpr uint32_t kMatrix = 0x9908B0DFu;
constexpr uint32_t kUpperMask = 0x80000000u;
constexpr uint32_t kLowerMask = 0x7FFFFFFFu;

struct RandomState {
  uint32_t state[kStateWords];
  uint32_t output[kStateWords];
  // Starts as used up, so the first NextRandomWord seeds or generates before it reads output.
  int index = kStateWords;
  int seeded = 0;
  int useMmx = 0;  // the MMX form computes the same words; kept as the flag only
};

RandomState g_random;

uint32_t Twist(uint32_t upper, uint32_t lower, uint32_t shifted) {
  // Joins the top bit of one word to the low 31 bits of the next; the lowest bit of the result
  // decides whether kMatrix is mixed in.
  uint32_t y = (upper & kUpperMask) | (lower & kLowerMask);
  return shifted ^ (y >> 1) ^ ((y & 1u) ? kMatrix : 0u);
}

void GenerateBlock() {
  uint32_t* mt = g_random.state;
  // Works in place and must run upwards: from k = 227 on, (k + 397) % 624 reaches words already
  // renewed in this pass, and k = 623 pairs with the new mt[0].
  for (int k = 0; k < kStateWords; ++k)
    mt[k] = Twist(mt[k], mt[(k + 1) % kStateWords], mt[(k + kShift) % kStateWords]);
  // The mixed words go to output only; state stays unmixed because the next block is computed from
  // it.
  for (int k = 0; k < kStateWords; ++k) {
    uint32_t y = mt[k];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    g_random.output[k] = y;
  }
  g_random.index = 0;
}

}  // namespace

void SeedRandom(uint32_t seed) {
  uint32_t x = seed;
  for (int k = 0; k < kStateWords; ++k) {
    // The upper half comes from x and the lower half from the upper half of the step after it,
    // hence two steps per word.
    g_random.state[k] = (x & 0xFFFF0000u) | ((x * 69069u + 1u) >> 16);
    x = x * 475559465u + 69070u;  // two steps of x = x * 69069 + 1
  }
  g_random.useMmx = PlatformHasMmx();
  g_random.seeded = 1;
  // Replaces any output left from an earlier seed and sets index back to 0.
  GenerateBlock();
}

uint32_t NextRandomWord() {
  if (g_random.index >= kStateWords) {
    if (!g_random.seeded) {
      // SeedRandom generates the first block itself, so only the seeded case calls GenerateBlock
      // here.
      SeedRandom(4357u);
    } else {
      GenerateBlock();
    }
  }
  return g_random.output[g_random.index++];
}

int GetRandomUpTo(int max) {
  int64_t range = static_cast<int64_t>(max) + 1;  // widened: max may be INT_MAX
  // Scales the word to 0..max by its high part: with max = 9, the word 0x80000000 gives 5 and
  // 0xFFFFFFFF gives 9. A max of 0 gives 0 but still uses up a word.
  int64_t product = static_cast<int64_t>(NextRandomWord()) * range;
  return static_cast<int>(product >> 32);
}
