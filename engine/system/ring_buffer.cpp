#include "engine/system/ring_buffer.h"

#include <cstdint>
#include <cstring>

#include "engine/system/log.h"
#include "engine/system/memory.h"

namespace {
// Copies n bytes out of the ring starting at `from`, wrapping at the end of the buffer.
void CopyOut(const RingBuffer& ring, int from, unsigned char* destination, int n) {
  int first = ring.size - from < n ? ring.size - from : n;
  std::memcpy(destination, ring.buffer + from, static_cast<size_t>(first));
  if (n > first) std::memcpy(destination + first, ring.buffer, static_cast<size_t>(n - first));
}

void CopyIn(RingBuffer& ring, const unsigned char* source, int n) {
  int first = ring.size - ring.writePosition < n ? ring.size - ring.writePosition : n;
  std::memcpy(ring.buffer + ring.writePosition, source, static_cast<size_t>(first));
  if (n > first) std::memcpy(ring.buffer, source + first, static_cast<size_t>(n - first));
}
}  // namespace

RingBuffer* WrapRingBufferPositions(RingBuffer* ring) {
  if (ring->readPosition == ring->size) ring->readPosition = 0;
  if (ring->writePosition == ring->size) ring->writePosition = 0;
  return ring;
}

int ReadRingBuffer(RingBuffer* ring, void* destination, int n, int peek) {
  if (n < 0 || ring->stored < n) return -1;
  if (n == 0) return 0;
  WrapRingBufferPositions(ring);
  CopyOut(*ring, ring->readPosition, static_cast<unsigned char*>(destination), n);
  if (peek) return 0;
  ring->readPosition = (ring->readPosition + n) % ring->size;
  ring->stored -= n;
  return 0;
}

int ReserveRingBuffer(RingBuffer* ring, int n) {
  WrapRingBufferPositions(ring);
  if (n < 0) return -1;
  if (static_cast<int64_t>(ring->size) >= static_cast<int64_t>(ring->stored) + n) return 0;
  // Sizes past the int range cannot be held (a length word of 2^31 and more included).
  const int64_t wanted = static_cast<int64_t>(n) + (3 * static_cast<int64_t>(ring->stored)) / 2 + 1000;
  unsigned char* grown = nullptr;
  if (wanted <= INT32_MAX) grown = static_cast<unsigned char*>(AllocMem(static_cast<size_t>(wanted), "ring_buffer", __LINE__));
  if (!grown) {
    // What is stored stays: the caller decides what a failed growth means for it.
    WriteLogFormat("リングバッファの再確保に失敗しました(確保しようとしたサイズ %.0f byte)", static_cast<double>(wanted));
    return -1;
  }
  if (ring->stored > 0) CopyOut(*ring, ring->readPosition, grown, ring->stored);
  FreeMem(ring->buffer);
  ring->buffer = grown;
  ring->size = static_cast<int>(wanted);
  ring->readPosition = 0;
  ring->writePosition = ring->stored;
  return 0;
}

int WriteRingBuffer(RingBuffer* ring, const void* source, int n) {
  if (n < 0 || ReserveRingBuffer(ring, n) != 0) return -1;
  if (n == 0) return 0;
  CopyIn(*ring, static_cast<const unsigned char*>(source), n);
  CommitRingBufferWrite(ring, n);
  return 0;
}

void RingBufferFreeSpans(const RingBuffer* ring, int* first, int* second) {
  int write = ring->writePosition == ring->size ? 0 : ring->writePosition;
  int free = ring->size - ring->stored;
  int toEnd = ring->size - write;
  *first = free < toEnd ? free : toEnd;
  *second = free - *first;
}

void CommitRingBufferWrite(RingBuffer* ring, int n) {
  if (n <= 0) return;
  WrapRingBufferPositions(ring);
  ring->writePosition = (ring->writePosition + n) % ring->size;
  ring->stored += n;
}

int ReleaseRingBuffer(RingBuffer* ring) {
  if (ring->buffer) FreeMem(ring->buffer);
  *ring = RingBuffer{};
  return 0;
}
