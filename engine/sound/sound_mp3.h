// MP3 (MPEG audio) for the SoundConverter: the frames handed to the Audio Compression
// Manager as Layer 3 and decoded while read, or, when that fails, the whole file
// decoded to PCM through a DirectShow graph before the first read.
#pragma once
#include <cstdint>

struct SoundConverter;

struct Mp3FrameInfo {
  uint8_t layerIndex;       // 0 Layer I, 1 Layer II, 2 Layer III
  uint8_t versionIndex;     // 0 MPEG-1, 1 MPEG-2 (lower sampling frequencies)
  uint8_t bitrateIndex;
  uint8_t sampleRateIndex;
  uint8_t padding;
  uint8_t channels;
  uint32_t sampleRate;      // Hz
  uint32_t bitrate;         // kbit/s
  uint32_t frameLength;     // bytes, header included
  int32_t samplesPerFrame;
};

// 0; -2 no frame sync; -1 a reserved layer, bitrate index 15 or sample-rate index 3.
int ParseMp3FrameHeader(Mp3FrameInfo* info, const uint8_t* header);
// True when the data holds an MPEG audio frame followed by a like one or by the end
// (after an ID3v2 tag, within the first 64 KiB): a DirectShow graph is only built for
// such data.
bool LooksLikeMpegAudio(const uint8_t* data, int32_t size);
// Each takes a converter whose stream is set; 0 opened, -1 refused.
int OpenMp3AcmConverter(SoundConverter* converter);
int OpenMp3DirectShowConverter(SoundConverter* converter);
