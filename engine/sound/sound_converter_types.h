// The records of the SoundConverter: its kind, the state of each back end and the
// converter itself. The converter's operations (sound_converter.h) and the MP3 back end
// (sound_mp3.h) both build on these.
#pragma once
#include <cstdint>

#include "engine/sound/sound_acm.h"
#include "engine/sound/sound_format.h"
#include "engine/system/stream.h"

struct OggVorbis_File;

enum SoundConverterKind : int32_t {
  kConverterPcmWave = 0,
  kConverterAcm = 1,
  kConverterOgg = 2,
  kConverterRawPcm = 3,
};

struct AcmConverterState {
  SoundWaveFormat* sourceFormat;  // owned, fmt chunk size (at least 18 bytes)
  AcmStreamId mainStream;
  AcmStreamId spareStream;        // fresh stream swapped in by a backward seek
  uint8_t* sourceBlock;           // owned: the whole compressed data
  int32_t sourceSize;
  int32_t sourcePosition;         // bytes consumed by the main stream
  int32_t totalSamples;           // -1 when not counted
  int32_t drained;                // 1 once the codec gave nothing more after the source's end
};

struct OggConverterState {
  int32_t oggOpen;
  OggVorbis_File* file;  // owned
  int32_t bytesPerSample;
  // 0 when vorbisfile could not map the links (a cut or damaged tail): the data is
  // then read forward only, and a seek decodes again from the start.
  int32_t seekable;
  int32_t totalFrames;   // frames of the leading links that share the first link's format
};

struct RawPcmState {
  uint8_t* block;  // owned
  int32_t capacity;
  int32_t size;
  int32_t position;
};

struct SoundConverter {
  int32_t open;
  int32_t endFlag;
  int32_t kind;
  DataStream stream;
  int32_t dataStart;
  int32_t dataSize;
  SoundWaveFormat format;
  AcmConverterState acm;
  OggConverterState ogg;
  RawPcmState raw;
  uint8_t* outBuffer;  // owned
  int32_t outBufferSize;
  int32_t available;
  int32_t readOffset;
  int32_t position;
  int32_t useOlderVorbisfile;
  int32_t oggBytesPerSample;
};
