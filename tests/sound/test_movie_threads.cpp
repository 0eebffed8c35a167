// Movies opened on two threads at once, as movie graphics loaded on loader threads are,
// while the game's thread loads WAVE sounds with its own settings: every open gets a
// handle of its own with its sound track, the game's loads all succeed, and the
// sound-load defaults are the game's afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/sound/movie/movie.h"
#include "engine/sound/movie/theora_decoder.h"
#include "engine/sound/sound_load.h"
#include "engine/sound/sound_table.h"
#include "tests/sound/host_sound_test.h"
#include "tests/sound/movie_fixtures.h"
#include "tests/sound/sound_fixtures.h"
#include "tests/support/leak_watch.h"
#include "tests/system/log_capture.h"

namespace {

constexpr int kOpeners = 2;
constexpr int kMoviesEach = 6;

class MovieThreads : public HostSoundTest {
 protected:
  // A Theora movie with a Vorbis sound track.
  std::string MovieWithSound(const char* name) {
    TheoraSpec spec;
    spec.withVorbis = true;
    return File(name, MakeTheoraMovie(spec));
  }
};

TEST_F(MovieThreads, OpensOnTwoThreadsEachGetAHandleAndLeaveTheSoundDefaultsAlone) {
  LogCapture log;
  InitYuvToRgbTables();
  LeakWatch watch(LeakWatch::Count::BlocksOnly);
  const std::string movie = MovieWithSound("track.ogv");
  const std::string wave = File("tone.wav", MakePcmWave(PcmSpec{}, MakeSinePcm(PcmSpec{}, 440.0, 2205)));
  const int defaultType = SoundState().creationType, defaultDisabled = SoundState().decoderDisableBits,
            defaultOlderVorbisfile = SoundState().useOlderVorbisfile;

  std::atomic<bool> go{false};
  std::atomic<int> opening{kOpeners};
  std::vector<int> handles[kOpeners];
  std::vector<std::thread> openers;
  for (int t = 0; t < kOpeners; ++t) {
    openers.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kMoviesEach; ++i) {
        int setting = 0;
        handles[t].push_back(OpenMovie(&setting, movie.c_str(), nullptr, nullptr, 0));
      }
      --opening;
    });
  }
  go = true;
  int waveLoads = 0, waveFailures = 0;
  while (opening.load() > 0 || waveLoads < 4) {
    const int sound = LoadSoundFile(wave.c_str(), 1, -1);
    ++waveLoads;
    if (sound == -1) {
      ++waveFailures;
    } else {
      DeleteSoundHandle(sound);
    }
  }
  for (std::thread& t : openers) t.join();

  EXPECT_EQ(waveFailures, 0) << "of " << waveLoads << " WAVE loads on the game's thread";
  EXPECT_EQ(SoundState().creationType, defaultType);
  EXPECT_EQ(SoundState().decoderDisableBits, defaultDisabled);
  EXPECT_EQ(SoundState().useOlderVorbisfile, defaultOlderVorbisfile);
  std::set<int> distinct;
  for (const std::vector<int>& list : handles) {
    for (int h : list) {
      ASSERT_NE(h, -1);
      distinct.insert(h);
      const MovieHandleRecord* r = GetMovieRecord(h);
      ASSERT_NE(r, nullptr);
      EXPECT_GE(r->audio, 0) << "a movie without its sound track";
    }
  }
  EXPECT_EQ(distinct.size(), size_t{kOpeners * kMoviesEach});
  EXPECT_EQ(GetOpenMovieCount(), kOpeners * kMoviesEach);
  CloseAllMovies();
  EXPECT_EQ(GetOpenMovieCount(), 0);
  watch.Check();
}

// A movie graphic whose set-up fails closes its movie again on the loader thread, while
// the game's thread walks every movie (pausing and resuming them as the window loses and
// gains focus, their surfaces going and coming back with the device): a walk must never
// act on a movie that a close is tearing down or has freed.
TEST_F(MovieThreads, WalksOverAllMoviesMeetNoMovieBeingClosed) {
  LogCapture log;
  InitYuvToRgbTables();
  LeakWatch watch(LeakWatch::Count::BlocksOnly);
  const std::string movie = MovieWithSound("closing.ogv");
  constexpr int kCycles = 60;

  std::atomic<bool> closing{true};
  int failedOpens = 0;
  std::thread loader([&] {
    for (int i = 0; i < kCycles; ++i) {
      int setting = 0;
      const int handle = OpenMovie(&setting, movie.c_str(), nullptr, nullptr, 0);
      if (handle == -1 || CloseMovie(handle) != 0) ++failedOpens;
    }
    closing = false;
  });
  while (closing.load()) {
    PauseAllMovies();
    ResumeAllMovies();
    ReleaseAllMovieSurfaces();
    RecreateAllMovieSurfaces();
  }
  loader.join();

  EXPECT_EQ(failedOpens, 0);
  EXPECT_EQ(GetOpenMovieCount(), 0);
  watch.Check();
}

}  // namespace
