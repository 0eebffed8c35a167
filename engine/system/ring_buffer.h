// Growable byte rings of the network layer: received and unsent data. Memory comes from
// the tracked allocator. Positions run 0..size; a position equal to the size means 0.
#pragma once
#include <cstddef>

struct RingBuffer {
  unsigned char* buffer;
  int readPosition;
  int writePosition;
  int stored;  // bytes held
  int size;    // bytes of buffer
};

// A read or write position equal to the size becomes 0. Returns the ring.
RingBuffer* WrapRingBufferPositions(RingBuffer* ring);
// Copies n bytes from the read position (across the end when they wrap); without peek
// they are consumed. 0, or -1 when fewer than n bytes are stored.
int ReadRingBuffer(RingBuffer* ring, void* destination, int n, int peek);
// Makes room for n more bytes, keeping what is stored (moved to the start when the
// buffer is re-made). 0, or -1 when the ring cannot grow; the ring is then unchanged.
int ReserveRingBuffer(RingBuffer* ring, int n);
// Appends n bytes, growing the ring when needed. 0, or -1 when it cannot grow.
int WriteRingBuffer(RingBuffer* ring, const void* source, int n);
// The free bytes after the write position up to the end of the buffer, and those at its
// start (before the read position) when the free space wraps.
void RingBufferFreeSpans(const RingBuffer* ring, int* first, int* second);
// Counts n bytes written straight into the free space (after RingBufferFreeSpans).
void CommitRingBufferWrite(RingBuffer* ring, int n);
// Frees the buffer and clears the record.
int ReleaseRingBuffer(RingBuffer* ring);
