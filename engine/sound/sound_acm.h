// The Audio Compression Manager as the decoders see it: eight entry points behind
// plain function pointers. The Windows back-end (acm/) loads msacm32.dll and fills
// the table with thin forwarders; tests may install their own codec. An entry left
// null fails its call.
#pragma once
#include <cstdint>

#include "engine/sound/sound_format.h"

using AcmStreamId = uintptr_t;  // HACMSTREAM

// Byte-for-byte the Windows ACMSTREAMHEADER (84 bytes in the 32-bit build, more reserved
// words with 64-bit pointers).
#pragma pack(push, 1)
struct AcmStreamHeader {
  uint32_t structSize;
  uint32_t status;
  uintptr_t user;
  uint8_t* source;
  uint32_t sourceLength;
  uint32_t sourceLengthUsed;
  uintptr_t sourceUser;
  uint8_t* destination;
  uint32_t destinationLength;
  uint32_t destinationLengthUsed;
  uintptr_t destinationUser;
  uint32_t reservedDriver[sizeof(void*) == 8 ? 15 : 10];
};
#pragma pack(pop)

constexpr uint32_t kAcmFormatSuggestTag = 0x00010000;  // ACM_FORMATSUGGESTF_WFORMATTAG
constexpr uint32_t kAcmOpenNonRealtime = 0x00000004;   // ACM_STREAMOPENF_NONREALTIME
constexpr uint32_t kAcmConvertBlockAlign = 0x00000004; // ACM_STREAMCONVERTF_BLOCKALIGN
constexpr uint32_t kAcmConvertEnd = 0x00000020;        // ACM_STREAMCONVERTF_END
constexpr uint32_t kAcmSizeSource = 0x00000000;        // ACM_STREAMSIZEF_SOURCE

// Each returns the ACM result code: 0 success, anything else failure.
struct AcmFunctions {
  uint32_t (*formatSuggest)(const SoundWaveFormat* source, SoundWaveFormat* destination,
                            uint32_t destinationBytes, uint32_t flags);
  uint32_t (*streamOpen)(AcmStreamId* stream, const SoundWaveFormat* source,
                         const SoundWaveFormat* destination, uint32_t flags);
  uint32_t (*streamClose)(AcmStreamId stream, uint32_t flags);
  uint32_t (*metrics)(uintptr_t object, uint32_t metric, void* value);
  uint32_t (*streamPrepareHeader)(AcmStreamId stream, AcmStreamHeader* header, uint32_t flags);
  uint32_t (*streamConvert)(AcmStreamId stream, AcmStreamHeader* header, uint32_t flags);
  uint32_t (*streamUnprepareHeader)(AcmStreamId stream, AcmStreamHeader* header, uint32_t flags);
  uint32_t (*streamSize)(AcmStreamId stream, uint32_t inputBytes, uint32_t* outputBytes,
                         uint32_t flags);
};

// The table in force (all null until the sound start-up loads msacm32.dll).
AcmFunctions& SoundAcm();
// Loads msacm32.dll and fills the table when it is not loaded yet (start-up step).
void LoadAcmLibrary();
// Unloads it and clears the table.
void UnloadAcmLibrary();
