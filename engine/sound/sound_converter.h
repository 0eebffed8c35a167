// SoundConverter: turns WAVE (PCM or ACM-compressed) and Ogg Vorbis data read through
// a DataStream into PCM, block by block, with sample-accurate seeking. The converter
// copies the caller's DataStream record and never closes it.
#pragma once
#include <cstdint>

#include "engine/sound/sound_converter_types.h"
#include "engine/sound/sound_format.h"
#include "engine/system/stream.h"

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
