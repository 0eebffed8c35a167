// Plain sound records shared by the decoders, the sound table and the DirectSound
// back-end. Nothing here touches a platform header; the back-end checks at compile
// time that the layouts match the Windows records they stand for.
#pragma once
#include <cstdint>

#include "engine/korvex.h"

// Byte-for-byte the Windows WAVEFORMATEX (18 bytes, packed).
#pragma pack(push, 1)
struct SoundWaveFormat {
  uint16_t formatTag;
  uint16_t channels;
  uint32_t samplesPerSec;
  uint32_t avgBytesPerSec;
  uint16_t blockAlign;
  uint16_t bitsPerSample;
  uint16_t extraSize;
};
#pragma pack(pop)
static_assert(sizeof(SoundWaveFormat) == 18, "SoundWaveFormat must match WAVEFORMATEX");

constexpr uint16_t kWaveFormatPcm = 1;

// How a load keeps its data.
enum SoundCreationType : int32_t {
  kSoundCreateMemory = 0,      // whole sound decoded to PCM in memory
  kSoundCreateStreamImage = 2, // file bytes in memory, decoded while playing
  kSoundCreateStreamFile = 3,  // decoded while playing from the open file
};

// Decoder-disable bits: each keeps the converter from trying one back end.
constexpr int kDisablePcmWave = 1;
constexpr int kDisableAcmWave = 2;
constexpr int kDisableOgg = 4;
constexpr int kDisableMp3Acm = 8;
constexpr int kDisableMp3DirectShow = 16;

// The four load settings, in this order (asynchronous jobs copy the record as bytes).
struct SoundLoadParams {
  int32_t creationType;
  int32_t decoderDisableBits;
  int32_t oggBytesPerSample;
  int32_t useOlderVorbisfile;
};
static_assert(sizeof(SoundLoadParams) == 16, "SoundLoadParams is packed into jobs as 16 bytes");

// Play types of sounds and music (kPlayNormal, kPlayBack, kPlayLoop) are public.

// Whole sounds longer than this are streamed instead.
constexpr int kMaxMemorySoundSeconds = 180;

// A format claiming more than this per second is corrupt (8 channels of 32-bit
// samples at 192 kHz need about 6 MB); refusing it keeps a damaged header from
// turning into a huge output block.
constexpr uint32_t kMaxAvgBytesPerSec = 16u * 1024u * 1024u;
