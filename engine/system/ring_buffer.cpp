/*
 * Keeps a byte queue in one circular block that grows on demand. Writing first reserves room,
 * which may move the data to a larger block, then copies in at most two pieces around the end;
 * reading copies out the same way. The stored count, not the positions, tells a full ring from an
 * empty one, since the positions are equal in both cases.
 */
#include "engine/system/ring_buffer.h"

#include <cstring>

#include "engine/system/log.h"
#include "engine/system/memory.h"

RingBuffer* WrapRingBufferPositions(RingBuffer* ring) {
  if (ring->readPosition == ring->size) ring->readPosition = 0;
  if (ring->writePosition == ring->size) ring->writePosition = 0;
  return ring;
}

int ReadRingBuffer(RingBuffer* ring, void* destination, int length, int peek) {
  if (length < 0 || ring->stored < length) return -1;
  WrapRingBufferPositions(ring);
  auto* out = static_cast<uint8_t*>(destination);
  int tail = ring->size - ring->readPosition;
  // With size 10, readPosition 8 and length 5, two bytes come from the end and three from the
  // start; the position then goes to 13 and wraps to 3.
  int first = length < tail ? length : tail;
  if (first > 0) std::memcpy(out, ring->buffer + ring->readPosition, size_t(first));
  if (length > first) std::memcpy(out + first, ring->buffer, size_t(length - first));
  if (peek) return 0;
  ring->readPosition += length;
  if (ring->readPosition >= ring->size && ring->size > 0) ring->readPosition -= ring->size;
  ring->stored -= length;
  return 0;
}

int ReserveRingBuffer(RingBuffer* ring, int length) {
  WrapRingBufferPositions(ring);
  if (ring->size >= ring->stored + length) return 0;
  // Computed in 64 bits so that an oversized result is caught before the allocation. For 100
  // stored bytes and a length of 50 this gives 50 + 150 + 1000 = 1200.
  int64_t grown = int64_t(length) + int64_t(ring->stored) * 3 / 2 + 1000;
  auto* fresh = grown <= INT32_MAX ? static_cast<uint8_t*>(AllocMem(size_t(grown), "", 0)) : nullptr;
  if (!fresh) {
    ReleaseRingBuffer(ring);
    WriteLogFormat("リングバッファの再確保に失敗しました(確保しようとしたサイズ %d byte)", int(grown));
    return -1;
  }
  // The peek straightens wrapped data to the front of the new block, so it must run before the old
  // buffer and positions are replaced.
  if (ring->stored > 0) ReadRingBuffer(ring, fresh, ring->stored, 1);
  FreeMem(ring->buffer);
  ring->buffer = fresh;
  ring->size = int32_t(grown);
  ring->readPosition = 0;
  ring->writePosition = ring->stored;
  return 0;
}

int WriteRingBuffer(RingBuffer* ring, const void* source, int length) {
  // Reserving comes before the tail is computed because growing changes both size and
  // writePosition. When it fails, the bytes already stored are lost too.
  if (length < 0 || ReserveRingBuffer(ring, length) != 0) return -1;
  const auto* in = static_cast<const uint8_t*>(source);
  int tail = ring->size - ring->writePosition;
  int first = length < tail ? length : tail;
  if (first > 0) std::memcpy(ring->buffer + ring->writePosition, in, size_t(first));
  if (length > first) std::memcpy(ring->buffer, in + first, size_t(length - first));
  ring->writePosition += length;
  if (ring->writePosition >= ring->size) ring->writePosition -= ring->size;
  ring->stored += length;
  return 0;
}

int ReleaseRingBuffer(RingBuffer* ring) {
  FreeMem(ring->buffer);
  *ring = RingBuffer{};
  return 0;
}
