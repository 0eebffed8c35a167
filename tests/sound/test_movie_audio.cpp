// A Theora movie with a Vorbis track on the native sound stand-in, whose buffers play by
// a clock the test moves: the track loads as a streamed sound, its play position picks
// the frame, and the movie ends on its last frame.
#include <gtest/gtest.h>

#include "engine/sound/movie/movie.h"
#include "engine/sound/movie/theora_decoder.h"
#include "engine/sound/sound_play.h"
#include "engine/sound/sound_stream.h"
#include "engine/sound/sound_system.h"
#include "engine/system/platform.h"
#include "tests/sound/movie_fixtures.h"
#include "tests/sound/sound_fixtures.h"
#include "tests/support/leak_watch.h"
#include "tests/system/log_capture.h"

namespace {

uint32_t g_nowMs = 5000;
uint32_t FakeMilliseconds() { return g_nowMs; }

TEST(MovieAudio, TheSoundTrackPicksTheFrame) {
  LogCapture log;
  SetPlatformMillisecondClock(FakeMilliseconds);
  InitYuvToRgbTables();
  ASSERT_EQ(0, InitSoundSystem());
  LeakWatch watch(LeakWatch::Count::BlocksOnly);
  TheoraSpec spec;
  spec.withVorbis = true;
  WriteFileBytes("sound.ogv", MakeTheoraMovie(spec));
  int setting = 0;
  const int movie = OpenMovie(&setting, "sound.ogv", nullptr, nullptr, 0);
  ASSERT_GE(movie, 0);
  MovieHandleRecord* r = GetMovieRecord(movie);
  ASSERT_GE(r->audio, 0) << "the movie's sound track was not opened";
  ASSERT_EQ(0, PlayMovie(movie, 1));
  EXPECT_EQ(1, CheckSoundHandlePlaying(r->audio));
  // 100 ms steps with a refill after each, as the stream thread would do. The track
  // reads 0 once it has ended: the picture stays on the last frame.
  int reached = 0;
  for (int step = 1; step <= 20; ++step) {
    g_nowMs += 100;
    RefillAllStreamSounds();
    UpdateMovie(movie);
    const int ms = GetSoundHandlePlayTime(r->audio);
    int expected = ms * 10 / 1000;  // ten frames a second
    if (expected > 11) expected = 11;
    if (expected < reached) expected = reached;
    reached = expected;
    EXPECT_EQ(expected, GetTheoraDisplayFrame(r->decoder)) << "at " << ms << " ms of sound";
    if (step == 4) EXPECT_EQ(4, expected) << "the sound keeps time with the clock";
  }
  EXPECT_EQ(11, GetTheoraDisplayFrame(r->decoder));
  EXPECT_EQ(1, r->stopped) << "a movie with sound ends on its last frame";
  EXPECT_EQ(0, r->playing);
  EXPECT_NE(1, CheckSoundHandlePlaying(r->audio));
  EXPECT_EQ(0, CloseMovie(movie));
  watch.Check();
  EXPECT_EQ(0, TerminateSoundSystem());
  SetPlatformMillisecondClock(nullptr);
}

}  // namespace
