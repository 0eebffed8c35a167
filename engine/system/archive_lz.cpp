// The engine's LZ format: literals, an escape byte, and matches of 4 to 8195 bytes at
// distances of up to 2^24. Every read stays inside the block and every write inside
// the declared output; a block that does not decode into exactly its declared size
// is refused.
#include <climits>
#include <cstring>

#include "engine/system/archive.h"

namespace {

uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Copies a match; overlapping runs repeat with the period of the distance.
void CopyMatch(uint8_t* out, size_t distance, size_t length) {
  const uint8_t* from = out - distance;
  if (length <= 16) {  // short matches: a plain loop beats a library call
    for (size_t i = 0; i < length; ++i) out[i] = from[i];
    return;
  }
  if (distance >= length) {
    std::memcpy(out, from, length);
    return;
  }
  if (distance == 1) {
    std::memset(out, *from, length);
    return;
  }
  // Whole periods never overlap their source: copy them a period at a time.
  size_t done = 0;
  while (done < length) {
    const size_t n = length - done < distance ? length - done : distance;
    std::memcpy(out + done, from + done, n);
    done += n;
  }
}

int Decode(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize) {
  const uint8_t escape = in[8];
  size_t ip = kCompressedBlockHeaderSize;
  size_t op = 0;
  size_t previousDistance = 0;
  while (ip < inSize) {
    const uint8_t literal = in[ip++];
    if (literal != escape) {
      if (op >= outSize) return kDecompressFailed;
      out[op++] = literal;
      continue;
    }
    if (ip >= inSize) return kDecompressFailed;
    const uint8_t code = in[ip++];
    if (code == escape) {
      if (op >= outSize) return kDecompressFailed;
      out[op++] = escape;
      continue;
    }
    const unsigned m = code > escape ? code - 1u : code;
    size_t length = (m >> 3) + 4;
    if (m & 4) {
      if (ip >= inSize) return kDecompressFailed;
      length += static_cast<size_t>(in[ip++]) << 5;
    }
    size_t distance;
    const unsigned mode = m & 3;
    if (mode == 3) {
      distance = previousDistance + 1;
    } else {
      const size_t bytes = mode + 1;
      if (inSize - ip < bytes) return kDecompressFailed;
      size_t value = 0;
      for (size_t i = 0; i < bytes; ++i) value |= static_cast<size_t>(in[ip + i]) << (8 * i);
      ip += bytes;
      distance = value + 1;
    }
    if (distance > op || length > outSize - op) return kDecompressFailed;
    CopyMatch(out + op, distance, length);
    op += length;
    previousDistance = distance;
  }
  return op == outSize ? static_cast<int>(outSize) : kDecompressFailed;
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
