// RingBuffer: a growable byte ring from the tracked allocator. A position equal to the
// size stands for 0 until the next wrap.
#pragma once
#include <cstdint>

struct RingBuffer {
  uint8_t* buffer;
  int32_t readPosition;
  int32_t writePosition;
  int32_t stored;
  int32_t size;
};

RingBuffer* WrapRingBufferPositions(RingBuffer* ring);
// Copies `length` bytes out (peek leaves the ring unchanged); -1 when fewer are stored.
int ReadRingBuffer(RingBuffer* ring, void* destination, int length, int peek);
// Makes room for `length` more bytes; -1 (the ring emptied) when it cannot grow.
int ReserveRingBuffer(RingBuffer* ring, int length);
// Appends `length` bytes, growing the ring; -1 when it cannot grow.
int WriteRingBuffer(RingBuffer* ring, const void* source, int length);
int ReleaseRingBuffer(RingBuffer* ring);
