// The sound and movie files of the loads-on-both-threads table, made by the sound
// fixtures (kept apart from the graphic fixtures, whose file writer is declared
// differently).
#pragma once
#include <cstdint>
#include <vector>

namespace agree {
using Bytes = std::vector<uint8_t>;
// Half a second of a 440 Hz tone, mono, 22050 Hz: plain PCM, IMA ADPCM, MS ADPCM, Ogg.
Bytes PcmWave();
Bytes ImaWave();
Bytes MsWave();
Bytes Ogg();
// One second of the tone as MP3 at 44100 Hz, and as MPEG-2.5 at `rate` (8000, 11025 or
// 12000).
Bytes Mp3Tone();
Bytes Mpeg25Tone(int rate);
// A small Ogg Theora movie with a Vorbis sound track, and an uncompressed AVI.
Bytes TheoraWithSound();
Bytes Avi();
}  // namespace agree
