// Clocks and the MT19937 random generator; see time.h.
#include "engine/system/time.h"

#include "engine/system/platform.h"

int GetMillisecondCount() { return static_cast<int>(PlatformMillisecondClock() & 0x7FFFFFFFu); }

int ReadLocalDateTime(DateTimeRecord* record) {
  PlatformLocalDateTime(record);
  return 0;
}
