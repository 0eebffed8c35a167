// LZ decoding against a plain byte-at-a-time reference: random token streams and the
// edge cases of the wide copies (overlapping matches, distance 1, short periods, runs
// that end exactly at the declared size), truncated blocks and garbage. The decoder
// must give the reference's bytes on every block the reference accepts and refuse
// every block it refuses, writing nothing outside its exact-size output.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/system/archive.h"

namespace {

// The format read the slow way, one byte and one code at a time: every byte the codes
// give, whatever size the header declares; nothing for codes that are cut off or
// refer before the start.
std::optional<std::vector<uint8_t>> ReferenceRun(const std::vector<uint8_t>& block) {
  if (block.size() < 9) return std::nullopt;
  auto get32 = [&](size_t at) {
    return uint32_t(block[at]) | uint32_t(block[at + 1]) << 8 | uint32_t(block[at + 2]) << 16 |
           uint32_t(block[at + 3]) << 24;
  };
  const uint32_t inSize = get32(4);
  if (inSize < 9 || inSize > block.size()) return std::nullopt;
  const uint8_t escape = block[8];
  std::vector<uint8_t> out;
  size_t ip = 9, previous = 0;
  while (ip < inSize) {
    const uint8_t b = block[ip++];
    if (b != escape) {
      out.push_back(b);
    } else {
      if (ip >= inSize) return std::nullopt;
      const uint8_t code = block[ip++];
      if (code == escape) {
        out.push_back(escape);
      } else {
        const unsigned m = code > escape ? code - 1u : code;
        size_t length = (m >> 3) + 4;
        if (m & 4) {
          if (ip >= inSize) return std::nullopt;
          length += size_t(block[ip++]) << 5;
        }
        size_t distance = previous + 1;
        if ((m & 3) != 3) {
          distance = 0;
          for (unsigned i = 0; i <= (m & 3); ++i) {
            if (ip >= inSize) return std::nullopt;
            distance |= size_t(block[ip++]) << (8 * i);
          }
          ++distance;
        }
        if (distance > out.size()) return std::nullopt;
        for (size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
        previous = distance;
      }
    }
  }
  return out;
}

// A block decodes when its codes give exactly the declared size.
std::optional<std::vector<uint8_t>> ReferenceDecode(const std::vector<uint8_t>& block) {
  auto out = ReferenceRun(block);
  const uint32_t declared = uint32_t(block[0]) | uint32_t(block[1]) << 8 | uint32_t(block[2]) << 16 |
                            uint32_t(block[3]) << 24;
  if (!out || out->size() != declared) return std::nullopt;
  return out;
}

void SetSizes(std::vector<uint8_t>& block, size_t declared) {
  for (int i = 0; i < 4; ++i) {
    block[i] = uint8_t(declared >> (8 * i));
    block[4 + i] = uint8_t(block.size() >> (8 * i));
  }
}

// Builds blocks token by token; the header is written by Finish.
class BlockWriter {
 public:
  explicit BlockWriter(uint8_t escape) : bytes_(9, 0) { bytes_[8] = escape; }
  void Literal(uint8_t b) {
    bytes_.push_back(b);
    if (b == bytes_[8]) bytes_.push_back(b);
    ++produced_;
  }
  // mode 0 to 2: the distance in mode + 1 bytes; mode 3: the previous distance plus one.
  void Match(size_t length, size_t distance, unsigned mode) {
    const size_t low = (length - 4) & 31, high = (length - 4) >> 5;
    const unsigned m = unsigned(low << 3) | (high ? 4u : 0u) | mode;
    bytes_.push_back(bytes_[8]);
    bytes_.push_back(uint8_t(m < bytes_[8] ? m : m + 1));
    if (high) bytes_.push_back(uint8_t(high));
    for (unsigned i = 0; mode != 3 && i <= mode; ++i) bytes_.push_back(uint8_t((distance - 1) >> (8 * i)));
    produced_ += length;
  }
  size_t Produced() const { return produced_; }
  std::vector<uint8_t> Finish() const {
    std::vector<uint8_t> b = bytes_;
    SetSizes(b, produced_);
    return b;
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t produced_ = 0;
};

// A match code the format can express: m stays below 255.
bool Expressible(size_t length, unsigned mode) { return !(((length - 4) & 31) == 31 && ((length - 4) >> 5) && mode == 3); }

// Decodes into an output of exactly the declared size, so a stray write is caught (one
// spare byte for an empty output: a NULL destination would only ask for the size).
std::optional<std::vector<uint8_t>> FastDecode(const std::vector<uint8_t>& block) {
  const int declared = DecompressArchiveData(block.data(), nullptr);
  if (declared < 0) return std::nullopt;
  std::vector<uint8_t> out(static_cast<size_t>(declared) + (declared == 0 ? 1 : 0));
  if (DecompressArchiveBlock(block.data(), block.size(), out.data(), static_cast<size_t>(declared)) != declared) {
    return std::nullopt;
  }
  out.resize(static_cast<size_t>(declared));
  return out;
}

void ExpectSameAsReference(const std::vector<uint8_t>& block, const std::string& what) {
  const auto expected = ReferenceDecode(block);
  const auto got = FastDecode(block);
  ASSERT_EQ(expected.has_value(), got.has_value()) << what;
  if (expected) EXPECT_TRUE(*expected == *got) << what;
}

// Random tokens; one match in `longEvery` may run up to the longest length.
std::vector<uint8_t> RandomStream(std::mt19937& rng, uint8_t escape, size_t tokens, unsigned longEvery) {
  BlockWriter w(escape);
  size_t previous = 0;
  for (size_t t = 0; t < tokens; ++t) {
    const unsigned kind = rng() % 10;
    if (kind < 4 || w.Produced() == 0) {
      const unsigned run = 1 + rng() % 12;
      for (unsigned i = 0; i < run; ++i) w.Literal(rng() % 7 == 0 ? escape : uint8_t(rng()));
      continue;
    }
    size_t length = rng() % longEvery ? 4 + rng() % 40 : 4 + rng() % 8192;
    const unsigned pick = rng() % 6;
    size_t distance = pick == 0 ? 1 : pick == 1 ? 2 + rng() % 15 : pick == 2 ? 16 + rng() % 48 : 1 + rng() % 70000;
    if (distance > w.Produced()) distance = 1 + rng() % w.Produced();
    unsigned mode = distance <= 0x100 ? 0 : distance <= 0x10000 ? 1 : 2;
    if (rng() % 8 == 0 && previous + 1 <= w.Produced()) {
      mode = 3;
      distance = previous + 1;
    } else if (rng() % 8 == 0 && mode < 2) {
      ++mode;  // a wider distance field than needed is still valid
    }
    if (!Expressible(length, mode)) --length;
    w.Match(length, distance, mode);
    previous = distance;
  }
  return w.Finish();
}

TEST(ArchiveLzReference, RandomTokenStreamsDecodeAsTheReferenceDoes) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 150; ++round) {
    const uint8_t escape = round % 3 == 0 ? 0x00 : round % 3 == 1 ? 0xFF : uint8_t(rng());
    const std::vector<uint8_t> block = RandomStream(rng, escape, 1 + rng() % 400, 8);
    ASSERT_TRUE(ReferenceDecode(block).has_value()) << "round " << round;
    ExpectSameAsReference(block, "round " + std::to_string(round));
  }
}

TEST(ArchiveLzReference, OverlapsShortPeriodsAndRunsAtTheEnd) {
  struct Case {
    size_t distance, length, tail;  // tail: literals after the match
  } cases[] = {
      {1, 4, 0},    {1, 100, 0},  {1, 33, 40},  {2, 10, 0},   {3, 47, 0},   {5, 16, 20}, {7, 100, 0},
      {15, 31, 0},  {15, 64, 3},  {16, 16, 0},  {16, 17, 40}, {17, 200, 0}, {31, 32, 0}, {40, 8195, 0},
      {40, 8195, 1}, {300, 61, 0}, {300, 62, 9}, {20, 45, 30}, {64, 33, 17},
  };
  for (const auto& c : cases) {
    for (size_t lead : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(40)}) {
      BlockWriter w(0xE5);
      for (size_t i = 0; i < c.distance + lead; ++i) w.Literal(uint8_t(i * 37 + 11));
      w.Match(c.length, c.distance, c.distance <= 0x100 ? 0 : 1);
      const size_t matchEnd = w.Produced();
      for (size_t i = 0; i < c.tail; ++i) w.Literal(uint8_t(i + 1));
      const std::string what = "distance " + std::to_string(c.distance) + " length " + std::to_string(c.length) +
                               " tail " + std::to_string(c.tail) + " lead " + std::to_string(lead);
      std::vector<uint8_t> block = w.Finish();
      ExpectSameAsReference(block, what);
      // Declared to end with the match: the literals behind it overflow, and the block is
      // refused without a byte written past the declared end.
      SetSizes(block, matchEnd);
      ExpectSameAsReference(block, what + " declared to end with the match");
    }
  }
}

TEST(ArchiveLzReference, TruncatedBlocksFailEverywhere) {
  std::mt19937 rng(77);
  const std::vector<uint8_t> block = RandomStream(rng, 0x9C, 200, 1000);
  ASSERT_TRUE(FastDecode(block).has_value());
  // Cut at every length: the header then tells the shorter size, and the output can no
  // longer reach the declared size.
  for (size_t cut = 9; cut < block.size(); ++cut) {
    std::vector<uint8_t> part(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(cut));
    for (int i = 0; i < 4; ++i) part[4 + i] = uint8_t(cut >> (8 * i));  // the declared size stays
    ASSERT_FALSE(FastDecode(part).has_value()) << cut;
  }
  // Declared larger or smaller than what the codes produce.
  const size_t produced = FastDecode(block)->size();
  std::vector<uint8_t> bigger = block, smaller = block;
  SetSizes(bigger, produced + 1);
  SetSizes(smaller, produced - 1);
  EXPECT_FALSE(FastDecode(bigger).has_value());
  EXPECT_FALSE(FastDecode(smaller).has_value());
}

TEST(ArchiveLzReference, GarbageAgreesWithTheReference) {
  std::mt19937 rng(5);
  for (int round = 0; round < 2000; ++round) {
    // Mostly escapes and small codes, so matches and refusals both occur often.
    std::vector<uint8_t> block(9 + rng() % 300);
    block[8] = uint8_t(rng());
    for (size_t i = 9; i < block.size(); ++i) block[i] = rng() % 3 == 0 ? block[8] : uint8_t(rng() % 64);
    // Half the rounds declare exactly what the codes give, so some blocks decode.
    SetSizes(block, 0);
    const auto run = ReferenceRun(block);
    SetSizes(block, run && rng() % 2 ? run->size() : rng() % 2000);
    ExpectSameAsReference(block, "round " + std::to_string(round));
  }
}

}  // namespace
