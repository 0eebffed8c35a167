// Sound test fixtures, made here: WAVE files of any layout, sine tones, Ogg Vorbis
// encoded with libvorbisenc, small Standard MIDI files.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"

using Bytes = std::vector<uint8_t>;

struct PcmSpec {
  int channels = 1;
  int rate = 22050;
  int bits = 16;
};

// Interleaved PCM of a sine tone (8-bit unsigned or 16-bit signed little-endian).
Bytes MakeSinePcm(const PcmSpec& spec, double hz, int frames, double amplitude = 0.5);

// A RIFF/WAVE chunk list: each chunk is {id, contents}; odd contents get a pad byte.
struct WaveChunk {
  std::string id;
  Bytes contents;
  uint32_t declaredSize = 0xFFFFFFFF;  // overrides the size field when set
  bool pad = true;
};
Bytes MakeRiffWave(const std::vector<WaveChunk>& chunks);
// The 16-byte (or 18 with extra size 0) PCM fmt contents.
Bytes MakePcmFmt(const PcmSpec& spec, bool withExtraSize = false);
// A plain PCM WAVE file.
Bytes MakePcmWave(const PcmSpec& spec, const Bytes& pcm);

// IMA ADPCM WAVE (format tag 0x11) encoded here from 16-bit PCM, 4 bits per sample.
Bytes MakeImaAdpcmWave(int channels, int rate, const Bytes& pcm16, int blockAlign = 512);

// Microsoft ADPCM WAVE (format tag 2, mono) encoded here from 16-bit PCM.
Bytes MakeMsAdpcmWave(int rate, const Bytes& pcm16, int blockAlign = 256);

// Ogg Vorbis of a sine tone (libvorbisenc, quality 0.4).
// With `otherStreamFirst` a beginning-of-stream page of another codec comes first.
Bytes MakeOggSine(int channels, int rate, double hz, int frames, bool otherStreamFirst = false);

// A chained Ogg Vorbis stream: logical streams of sine tones joined end to end.
struct OggLinkSpec {
  int channels;
  int rate;
  double hz;
  int frames;
  int packetsPerPage;  // an audio page after this many packets; 0 leaves it to libogg
};
struct OggPageMark {
  size_t end;      // byte offset just past the page
  int64_t frames;  // frames of the whole chain complete once this page is read
};
struct OggChain {
  Bytes bytes;
  std::vector<OggPageMark> pages;  // audio pages in file order
  std::vector<size_t> linkEnds;    // byte offset just past each link
};
OggChain MakeOggChain(const std::vector<OggLinkSpec>& links);

// Files every decoder opens that hold no PCM: a WAVE whose empty data chunk has another
// chunk behind it, and an Ogg Vorbis stream of its headers only.
struct NamedBytes {
  const char* name;
  Bytes bytes;
};
std::vector<NamedBytes> MakeFilesWithoutPcm(const PcmSpec& spec);

// A type-0 Standard MIDI file with a few notes.
Bytes MakeSmallMidi();

// Dominant frequency of 16-bit mono PCM by zero crossings.
double MeasureFrequency(const int16_t* samples, size_t count, int rate);

