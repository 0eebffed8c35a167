/*
 * Keeps the one codec table that callers share by reference.
 */
#include "engine/sound/sound_acm.h"

// Built on first call, so start-up order cannot matter.
AcmFunctions& SoundAcm() {
  static AcmFunctions table{};
  return table;
}
