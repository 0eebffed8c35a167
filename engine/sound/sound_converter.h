// SoundConverter: turns WAVE (PCM or ACM-compressed) and Ogg Vorbis data read through
// a DataStream into PCM, block by block, with sample-accurate seeking. The converter
// copies the caller's DataStream record and never closes it.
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

int OpenSoundConverter(const SoundLoadParams* params, const DataStream* stream,
                       SoundConverter* converter);
int ReadSoundConverter(SoundConverter* converter, void* destination, int count);
int SeekSoundConverter(SoundConverter* converter, int sample);
int GetSoundConverterSize(SoundConverter* converter);
int GetSoundConverterFormat(const SoundConverter* converter, SoundWaveFormat* format);
int CloseSoundConverter(SoundConverter* converter);
int DecodeSoundToMemory(SoundConverter* converter, SoundWaveFormat* format, void** pcm,
                        int* bytes);

// Back ends (called by the operations above).
int OpenPcmWaveConverter(SoundConverter* converter);
int OpenAcmWaveConverter(SoundConverter* converter);
int ReadPcmWaveBlock(SoundConverter* converter);
int ConvertAcmBlock(SoundConverter* converter);
int ReadRawPcmBlock(SoundConverter* converter);
void SeekPcmWave(SoundConverter* converter, int target);
void SeekAcmConverter(SoundConverter* converter, int target);
void CloseAcmConverter(SoundConverter* converter);

int OpenOggConverter(SoundConverter* converter);
int DecodeOggBlock(SoundConverter* converter);
int SeekOggConverter(SoundConverter* converter, int sample);
int GetOggConverterSize(SoundConverter* converter);
int CloseOggConverter(SoundConverter* converter);

// The RIFF/WAVE header walk shared by both WAVE back ends. On success the stream
// stands at the first data byte; `fmtOut` is a new block (FreeMem) of `fmtSize`
// bytes, padded with zeros to at least 18.
struct WaveHeaderInfo {
  uint8_t* fmt;
  int32_t fmtSize;
  int32_t dataStart;
  int32_t dataSize;  // clamped to the bytes present
};
int WalkWaveHeader(const DataStream* stream, WaveHeaderInfo* info);
