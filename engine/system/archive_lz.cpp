// The engine's LZ format: literals, an escape byte, and matches of 4 to 8195 bytes at
// distances of up to 2^24. Every read stays inside the block and every write inside
// the declared output; a block that does not decode into exactly its declared size
// is refused.
//
// Decoding runs in two gears. While both the input and the output have room to spare,
// tokens are decoded with wide loads and stores that may touch a few bytes past the
// token (bytes a later token overwrites); near either end every token is decoded
// with each bound checked byte by byte. Both gears accept and refuse the same blocks.
#include <climits>
#include <cstring>

#include "engine/system/archive.h"

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the wide loads read little-endian words");

constexpr size_t kWide = 16;             // bytes per wide copy step
constexpr size_t kInSlack = 16;          // a token and a literal scan read at most this far ahead
constexpr size_t kOutSlack = 2 * kWide;  // room the fast gear keeps free behind the output
constexpr uint32_t kDistanceMask[3] = {0xFFu, 0xFFFFu, 0xFFFFFFu};

uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

// Where decoding stands: input and output with their sizes and positions, the escape
// byte and the distance a distance-repeat code refers to.
struct LzCursor {
  const uint8_t* in;
  size_t inSize;
  size_t ip;
  uint8_t* out;
  size_t outSize;
  size_t op;
  size_t previousDistance;
  uint8_t escape;
};

// A match code's value m, the escape's value skipped: length (m >> 3) + 4, plus the
// next byte << 5 when bit 2 is set; distance mode m & 3.
unsigned MatchCode(uint8_t code, uint8_t escape) { return code > escape ? code - 1u : code; }

// Copies a match without writing past it; an overlapping run goes byte by byte in
// order, so it repeats with the period of the distance.
void CopyMatchExact(uint8_t* out, size_t distance, size_t length) {
  const uint8_t* from = out - distance;
  if (distance >= length) {
    std::memcpy(out, from, length);
    return;
  }
  if (distance == 1) {
    std::memset(out, *from, length);
    return;
  }
  for (size_t i = 0; i < length; ++i) out[i] = from[i];
}

// Copies in steps of kWide bytes, up to kWide - 1 bytes past the end. The source must
// lie at least kWide bytes behind the destination, so every step reads bytes already
// written.
void WideCopy(uint8_t* out, const uint8_t* from, size_t length) {
  for (size_t i = 0; i < length; i += kWide) std::memcpy(out + i, from + i, kWide);
}

// A match with `room` bytes of output left; room must exceed length by kWide to copy wide.
void CopyMatch(uint8_t* out, size_t distance, size_t length, size_t room) {
  if (length + kWide > room) {
    CopyMatchExact(out, distance, length);
    return;
  }
  const uint8_t* from = out - distance;
  if (distance >= kWide) {
    WideCopy(out, from, length);
    return;
  }
  if (distance == 1) {
    std::memset(out, *from, length);
    return;
  }
  // A short period: its first whole periods byte by byte, then the rest copied from one
  // multiple of the period back that is at least kWide.
  const size_t period = distance * ((kWide + distance - 1) / distance);
  const size_t head = length < period ? length : period;
  for (size_t i = 0; i < head; ++i) out[i] = from[i];
  if (length > head) WideCopy(out + period, out, length - period);
}

// Literals before the next escape byte among the 8 at p (the first is not one): 1 to 8.
size_t LiteralRun(const uint8_t* p, uint64_t escapes) {
  const uint64_t x = Load64(p) ^ escapes;
  // The lowest byte of x that is zero marks the first escape; bytes above it may give
  // false marks, the lowest never does.
  const uint64_t marks = (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
  return marks ? static_cast<size_t>(__builtin_ctzll(marks) >> 3) : 8;
}

// The fast gear: tokens while the input has kInSlack bytes left and the output
// kOutSlack. False for a block that refers before its start or past its declared size.
bool DecodeWide(LzCursor& c) {
  const uint64_t escapes = 0x0101010101010101ull * c.escape;
  while (c.inSize - c.ip >= kInSlack && c.outSize - c.op >= kOutSlack) {
    const uint8_t* p = c.in + c.ip;
    if (p[0] != c.escape) {
      const size_t n = LiteralRun(p, escapes);
      std::memcpy(c.out + c.op, p, 8);
      c.ip += n;
      c.op += n;
      continue;
    }
    if (p[1] == c.escape) {
      c.out[c.op++] = c.escape;
      c.ip += 2;
      continue;
    }
    const unsigned m = MatchCode(p[1], c.escape);
    size_t at = 2;
    size_t length = (m >> 3) + 4;
    if (m & 4) length += static_cast<size_t>(p[at++]) << 5;
    size_t distance;
    const unsigned mode = m & 3;
    if (mode == 3) {
      distance = c.previousDistance + 1;
    } else {
      distance = static_cast<size_t>(Load32(p + at) & kDistanceMask[mode]) + 1;
      at += mode + 1;
    }
    c.ip += at;
    if (distance > c.op || length > c.outSize - c.op) return false;
    CopyMatch(c.out + c.op, distance, length, c.outSize - c.op);
    c.op += length;
    c.previousDistance = distance;
  }
  return true;
}

bool PutLiteral(LzCursor& c, uint8_t byte) {
  if (c.op >= c.outSize) return false;
  c.out[c.op++] = byte;
  return true;
}

// The careful gear: one token, every bound checked before it is relied on.
bool DecodeToken(LzCursor& c) {
  const uint8_t first = c.in[c.ip++];
  if (first != c.escape) return PutLiteral(c, first);
  if (c.ip >= c.inSize) return false;
  const uint8_t code = c.in[c.ip++];
  if (code == c.escape) return PutLiteral(c, code);
  const unsigned m = MatchCode(code, c.escape);
  size_t length = (m >> 3) + 4;
  if (m & 4) {
    if (c.ip >= c.inSize) return false;
    length += static_cast<size_t>(c.in[c.ip++]) << 5;
  }
  size_t distance;
  const unsigned mode = m & 3;
  if (mode == 3) {
    distance = c.previousDistance + 1;
  } else {
    const size_t bytes = mode + 1;
    if (c.inSize - c.ip < bytes) return false;
    size_t value = 0;
    for (size_t i = 0; i < bytes; ++i) value |= static_cast<size_t>(c.in[c.ip + i]) << (8 * i);
    c.ip += bytes;
    distance = value + 1;
  }
  if (distance > c.op || length > c.outSize - c.op) return false;
  CopyMatchExact(c.out + c.op, distance, length);
  c.op += length;
  c.previousDistance = distance;
  return true;
}

int Decode(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize) {
  LzCursor c{in, inSize, kCompressedBlockHeaderSize, out, outSize, 0, 0, in[8]};
  if (!DecodeWide(c)) return kDecompressFailed;
  while (c.ip < c.inSize) {
    if (!DecodeToken(c)) return kDecompressFailed;
  }
  return c.op == outSize ? static_cast<int>(outSize) : kDecompressFailed;
}

}  // namespace

int DecompressArchiveBlock(const void* source, size_t sourceSize, void* dest, size_t destSize) {
  if (!source || sourceSize < static_cast<size_t>(kCompressedBlockHeaderSize)) return kDecompressFailed;
  const uint8_t* in = static_cast<const uint8_t*>(source);
  const uint32_t outSize = Read32(in);
  const uint32_t inSize = Read32(in + 4);
  if (outSize > static_cast<uint32_t>(INT_MAX)) return kDecompressFailed;
  if (!dest) return static_cast<int>(outSize);
  if (inSize < static_cast<uint32_t>(kCompressedBlockHeaderSize) || inSize > sourceSize || outSize > destSize) {
    return kDecompressFailed;
  }
  return Decode(in, inSize, static_cast<uint8_t*>(dest), outSize);
}

int DecompressArchiveData(const void* source, void* dest) {
  if (!source) return kDecompressFailed;
  const uint8_t* in = static_cast<const uint8_t*>(source);
  if (!dest) return Read32(in) > static_cast<uint32_t>(INT_MAX) ? kDecompressFailed : static_cast<int>(Read32(in));
  // The caller's block holds what its header declares; nothing more is known of it.
  return DecompressArchiveBlock(source, Read32(in + 4), dest, Read32(in));
}
