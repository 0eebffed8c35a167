// Byte quantities of a stream buffer.
#include "engine/sound/stream_sizes.h"

// Derives whole-block sizes from a format, taking block align 0 as 1: 176400 bytes per second at
// align 4 give 176400, 132300, 132300 and 22048.
StreamSizes StreamSizesOf(const SoundWaveFormat& f) {
  int32_t align = f.blockAlign ? f.blockAlign : 1;
  int64_t rate = f.avgBytesPerSec;
  return StreamSizes{RoundUpToBlock(rate, align), RoundDownToBlock(rate * 192 / 256, align),
                     RoundUpToBlock(rate * 192 / 256, align), RoundDownToBlock(rate / 8, align)};
}
