/*
 * Builds the sound and movie files in memory: the three wave files wrap one shared PCM tone, the
 * Ogg and movies come from fixture makers, and the MP3s are copied from arrays in mp3_tone.inc.
 */
#include "tests/graphics/load_threads_agree_files.h"

#include "tests/sound/avi_fixture.h"
#include "tests/sound/movie_fixtures.h"
#include "tests/sound/sound_fixtures.h"

namespace {
#include "mp3_tone.inc"

// The ADPCM makers are given 22050 Hz separately, so the default PcmSpec must agree with it: 11025
// / 22050 = 0.5 s.
Bytes Tone() { return MakeSinePcm(PcmSpec{}, 440.0, 11025); }
}  // namespace

namespace agree {
Bytes PcmWave() { return MakePcmWave(PcmSpec{}, Tone()); }
Bytes ImaWave() { return MakeImaAdpcmWave(1, 22050, Tone()); }
Bytes MsWave() { return MakeMsAdpcmWave(22050, Tone()); }
Bytes Ogg() { return MakeOggSine(1, 22050, 440.0, 11025); }

Bytes Mp3Tone() { return Bytes(mp3_tone_mp3, mp3_tone_mp3 + mp3_tone_mp3_len); }

Bytes Mpeg25Tone(int rate) {
  if (rate == 11025) return Bytes(mp3_tone_11025_mp3, mp3_tone_11025_mp3 + mp3_tone_11025_mp3_len);
  if (rate == 12000) return Bytes(mp3_tone_12000_mp3, mp3_tone_12000_mp3 + mp3_tone_12000_mp3_len);
  // Any other rate also ends here without an error: 44100 would return the 8000 tone.
  return Bytes(mp3_tone_8000_mp3, mp3_tone_8000_mp3 + mp3_tone_8000_mp3_len);
}

Bytes TheoraWithSound() {
  TheoraSpec spec;
  spec.width = 48;
  spec.height = 32;
  spec.withVorbis = true;
  return MakeTheoraMovie(spec);
}

Bytes Avi() { return MakeRgbAvi(32, 16, 4, 10); }
}  // namespace agree
