// A Theora movie's life beside its sound track: natively on the buffer stand-in with a
// clock the test moves, under Wine on the real DirectSound device and the real clock.
// Whatever becomes of the track (still loading, its load failed, deleted with every
// sound, the sound system restarted for the other MIDI road, shorter or longer than the
// picture), the picture follows the movie's clock to its last frame, the movie ends once
// per run, and no sound plays while the movie is paused or ended.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/korvex.h"
#include "engine/sound/movie/movie.h"
#include "engine/sound/movie/theora_decoder.h"
#include "engine/sound/sound_lock.h"
#include "engine/sound/sound_play.h"
#include "engine/sound/sound_stream.h"
#include "engine/sound/sound_system.h"
#include "engine/sound/sound_table.h"
#include "engine/system/async_load.h"
#include "engine/system/platform.h"
#include "engine/system/time.h"
#include "tests/sound/movie_fixtures.h"
#include "tests/sound/sound_fixtures.h"
#include "tests/sound/stream_buffer_probe.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

constexpr int kFrames = 20;
constexpr int kFps = 20;  // a picture of one second
constexpr int kFrameMs = 1000 / kFps;
constexpr int kStepMs = 25;
// How long a movie that should end may still take after its picture's second: under
// Wine a track, which the picture follows, may play slower than the clock.
constexpr int kEndBoundMs = 3000;

// Natively the test moves the clock the buffers and the movie read; under Wine time
// passes.
#ifdef _WIN32
constexpr bool kRealTime = true;
void PassTime(int ms) { Sleep(DWORD(ms)); }
#else
constexpr bool kRealTime = false;
uint32_t g_nowMs = 10000;
uint32_t FakeMilliseconds() { return g_nowMs; }
void PassTime(int ms) { g_nowMs += uint32_t(ms); }
#endif

enum class Track { None, Equal, Short, Long };
const char* Name(Track t) {
  switch (t) {
    case Track::None: return "no track";
    case Track::Equal: return "track as long";
    case Track::Short: return "short track";
    case Track::Long: return "long track";
  }
  return "?";
}

// The movie file of each kind, made once.
std::string MovieFile(Track track) {
  static std::string names[4];
  std::string& name = names[int(track)];
  if (!name.empty()) return name;
  TheoraSpec spec;
  spec.width = 32;
  spec.height = 16;
  spec.frames = kFrames;
  spec.fps = kFps;
  spec.withVorbis = track != Track::None;
  spec.vorbisSeconds = track == Track::Short ? 0.4 : track == Track::Long ? 1.5 : 0;
  name = std::string("life_") + std::to_string(int(track)) + ".ogv";
  WriteFileBytes(name, MakeTheoraMovie(spec));
  return name;
}

enum class Event { DeleteAllSounds, MidiRoad, PauseResumeAll, Play, PauseAndPlay, Seek, DeviceLoss };
const char* Name(Event e) {
  switch (e) {
    case Event::DeleteAllSounds: return "deletion of all sounds";
    case Event::MidiRoad: return "MIDI road switch";
    case Event::PauseResumeAll: return "pause and resume of all";
    case Event::Play: return "PlayMovie";
    case Event::PauseAndPlay: return "PauseMovie then PlayMovie";
    case Event::Seek: return "seek while paused";
    case Event::DeviceLoss: return "device loss";
  }
  return "?";
}
enum class Phase { Before, During, After };
const char* Name(Phase p) { return p == Phase::Before ? "before" : p == Phase::During ? "during" : "after the end"; }
enum class Load { Sync, Async };

struct Case {
  Track track;
  bool loop;
  Load load;
  Event event;
  Phase phase;
};

std::string Describe(const Case& c) {
  return std::string(Name(c.track)) + (c.loop ? ", looping" : "") +
         (c.load == Load::Async ? (c.track == Track::None ? ", async (track job fails)" : ", async") : "") + ": " +
         Name(c.event) + " " + Name(c.phase);
}

class MovieLifeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PrepareSoundPlatform();
    SetProbeClockRunning(true);
#ifndef _WIN32
    SetPlatformMillisecondClock(FakeMilliseconds);
    MicrosecondClockFacts facts{};
    SetMicrosecondClockFacts(&facts);
#endif
    InitYuvToRgbTables();
    ASSERT_EQ(InitSoundSystem(), 0);
  }
  void TearDown() override {
    CloseAllMovies();
    SetAsyncLoadSwitch(0);
    while (RunNextAsyncLoadJob(0) == 1) {
    }
    EXPECT_EQ(TerminateSoundSystem(), 0);
    SetProbeClockRunning(false);
#ifndef _WIN32
    SetMicrosecondClockFacts(nullptr);
    SetPlatformMillisecondClock(nullptr);
#endif
  }
};

// Watches one movie: after every look the picture shows its clock's frame, a movie that
// does not loop never goes back within a run and ends at most once in it, and its track
// is silent while the movie is stopped.
class Watch {
 public:
  Watch(int movie, bool loop) : movie_(movie), loop_(loop) {
    r_ = GetMovieRecord(movie);
    track_ = r_->audio;
  }
  MovieHandleRecord* record() const { return r_; }
  int track() const { return track_; }
  int ends() const { return ends_; }
  int runs() const { return runs_; }
  int shown() const { return GetTheoraDisplayFrame(r_->decoder); }
  bool ended() const { return r_->stopped && !r_->playing && shown() == kFrames - 1; }

  // Calls that may start the movie go through here, so its runs are counted: the first
  // start and every start after an end (a resume from a pause goes on with its run).
  template <typename Call>
  void Starting(Call call) {
    const bool wasStopped = r_->stopped;
    call();
    if (wasStopped && !r_->stopped && (runs_ == 0 || endedThisRun_)) {
      ++runs_;
      endedThisRun_ = false;
      last_ = shown();
      if (shown() == 0 && track_ != -1 && GetSoundLoadState(track_) == kSoundLoaded &&
          CheckSoundHandlePlaying(track_) != 1)
        ADD_FAILURE() << "run " << runs_ << " starts from the first frame without its track";
    }
    Look("after a start", true);
  }

  // Passes time until the movie has ended, at most `boundMs`: a picture that follows its
  // track goes at the device's pace, which under Wine may be slower than the clock's.
  void PassUntilEnded(int boundMs) {
    for (int at = 0; at < boundMs && !ended(); at += kStepMs) Pass(kStepMs);
  }

  // Time passes in steps; after each the stream refill and the movie's update run.
  void Pass(int ms, int runJobAtMs = -1) {
    for (int at = 0; at < ms; at += kStepMs) {
      if (runJobAtMs >= 0 && at >= runJobAtMs) {
        while (RunNextAsyncLoadJob(0) == 1) {
        }
        runJobAtMs = -1;
      }
      PassTime(kStepMs);
      RefillAllStreamSounds();
      UpdateMovie(movie_);
      Look("after an update", true);
    }
  }

  // `moved`: the movie has just been updated or started, so its picture is due to show
  // its clock's frame (between updates the clock goes on alone).
  void Look(const char* when, bool moved = false) {
    const int frame = shown();
    if (moved && !r_->stopped && !r_->trackWaiting) {
      const int64_t elapsed = static_cast<int64_t>(GetMicrosecondCount(0)) - r_->startTime;
      int64_t due = elapsed * kFps / 1000000;
      if (due < 0) due = 0;
      if (due >= kFrames) due = loop_ ? due % kFrames : kFrames - 1;
      const int64_t off = (frame - due + kFrames) % kFrames;
      if (kRealTime ? !(off <= 1 || off == kFrames - 1) : off != 0) {
        ADD_FAILURE() << when << ": frame " << frame << " shown, the movie's clock is at frame " << due;
      }
    }
    if (!loop_ && !r_->stopped && frame < last_) ADD_FAILURE() << when << ": the picture went back to " << frame;
    if (!r_->stopped) last_ = frame;
    if (ended() && !sawEnd_) {
      ++ends_;
      if (endedThisRun_) ADD_FAILURE() << when << ": the movie ended twice in one run";
      endedThisRun_ = true;
    }
    sawEnd_ = ended();
    if (r_->stopped && track_ != -1 && CheckSoundHandlePlaying(track_) == 1)
      ADD_FAILURE() << when << ": the track plays while the movie is " << (r_->playing ? "paused" : "ended");
  }

 private:
  int movie_;
  bool loop_;
  MovieHandleRecord* r_;
  int track_;
  int runs_ = 0;
  int ends_ = 0;
  int last_ = 0;
  bool endedThisRun_ = false;
  bool sawEnd_ = false;
};

int OpenLifeMovie(Track track, Load load) {
  SetAsyncLoadSwitch(load == Load::Async ? 1 : 0);
  int setting = 0;
  const int movie = OpenMovie(&setting, MovieFile(track).c_str(), nullptr, nullptr, 0);
  SetAsyncLoadSwitch(0);
  return movie;
}

void RunCase(const Case& c) {
  SCOPED_TRACE(Describe(c));
  const int movie = OpenLifeMovie(c.track, c.load);
  ASSERT_GE(movie, 0);
  Watch w(movie, c.loop);
  if (c.track != Track::None || c.load == Load::Async) ASSERT_NE(w.track(), -1) << "the track is loaded or queued";
  const int type = c.loop ? 3 : 1;
  const int jobAt = c.load == Load::Async ? 150 : -1;
  w.Starting([&] { PlayMovie(movie, type); });
  // The track's job runs 150 ms into the play (in the phase's wait, or after the event).
  int jobLeft = jobAt;
  auto pass = [&](int ms) {
    w.Pass(ms, jobLeft);
    jobLeft = jobLeft >= 0 && jobLeft >= ms ? jobLeft - ms : -1;
  };
  if (c.phase == Phase::During) pass(400);
  if (c.phase == Phase::After && c.loop) pass(1300);
  if (c.phase == Phase::After && !c.loop) {
    pass(1000);
    w.PassUntilEnded(kEndBoundMs);
    ASSERT_TRUE(w.ended()) << "the movie ended";
  }
  switch (c.event) {
    case Event::DeleteAllSounds:
      DeleteAllSoundHandles();
      w.Look("after the deletion");
      break;
    case Event::MidiRoad:
      ASSERT_EQ(ChooseMidiBackend(SoundState().midiMode ^ 1), 0);
      w.Look("after the restart");
      break;
    case Event::PauseResumeAll:
      PauseAllMovies();
      w.Look("after the pause");
      pass(200);
      w.Starting([] { ResumeAllMovies(); });
      break;
    case Event::Play:
      w.Starting([&] { PlayMovie(movie, type); });
      break;
    case Event::PauseAndPlay:
      PauseMovie(movie, 0);
      w.Look("after the pause");
      pass(200);
      w.Starting([&] { PlayMovie(movie, type); });
      break;
    case Event::Seek:
      PauseMovie(movie, 0);
      SeekTheoraDecoder(w.record()->decoder, kFrames / 2);
      w.Starting([&] { PlayMovie(movie, type); });
      break;
    case Event::DeviceLoss:
      ReleaseAllMovieSurfaces();
      RecreateAllMovieSurfaces();
      w.Look("after the device loss");
      break;
  }
  // Long enough for the longest road to the end: the track's job, the long track.
  pass(1300);
  if (!c.loop) {
    w.PassUntilEnded(kEndBoundMs);
    pass(300);  // and a while after its end
  }
  if (c.loop) {
    EXPECT_EQ(w.record()->stopped, 0) << "a looping movie goes on";
  } else {
    EXPECT_TRUE(w.ended()) << "the movie ends on its last frame; frame " << w.shown() << ", stopped "
                           << w.record()->stopped;
    EXPECT_EQ(w.ends(), w.runs()) << "each run of the movie ends once";
  }
  CloseMovie(movie);
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (Track track : {Track::None, Track::Equal, Track::Short, Track::Long})
    for (bool loop : {false, true})
      for (Load load : {Load::Sync, Load::Async})
        for (Event event : {Event::DeleteAllSounds, Event::MidiRoad, Event::PauseResumeAll, Event::Play,
                            Event::PauseAndPlay, Event::Seek, Event::DeviceLoss})
          for (Phase phase : {Phase::Before, Phase::During, Phase::After})
            cases.push_back(Case{track, loop, load, event, phase});
  return cases;
}

bool FullSweep() {
  const char* full = std::getenv("KORVEX_FULL_SWEEP");
  return full != nullptr && full[0] == '1';
}

// A fixed sample by default, by a stride prime to each of the table's sizes: every fifth
// case natively (every event at every phase among them), every 29th under Wine, where
// each case takes its seconds (every event, phase, kind of track and load among them).
// All of them with KORVEX_FULL_SWEEP=1.
TEST_F(MovieLifeTest, EveryEventAtEveryPhaseKeepsThePictureOnTheMoviesClock) {
  const std::vector<Case> cases = AllCases();
  const size_t stride = FullSweep() ? 1 : kRealTime ? 29 : 5;
  for (size_t i = 0; i < cases.size(); i += stride) {
    RunCase(cases[i]);
    if (HasFatalFailure()) return;
  }
}

// The picture follows a playing track wherever the track is (under Wine it may start
// late and play slower, on an emulated device by hundreds of milliseconds); without one
// playing, the movie's clock, which should have shown at least `clockFrame` - `slack`.
void ExpectPictureOnItsClock(const Watch& w, int clockFrame, int slack) {
  if (kRealTime && CheckSoundHandlePlaying(w.track()) == 1) {
    const int shown = w.shown(), trackMs = GetSoundHandlePlayTime(w.track());
    EXPECT_NEAR(shown, trackMs / kFrameMs, 2) << "the picture follows its track, at " << trackMs << " ms";
    return;
  }
  EXPECT_GE(w.shown(), clockFrame - slack) << "the picture goes on";
}

// The faults this table was made for, each on its own.
TEST_F(MovieLifeTest, TheTrackWhateverBecomesOfIt) {
  struct Row {
    const char* what;
    Track track;
    Load load;
    int runJobAtMs;
    Event event;
    int eventAtMs;
  };
  const Row rows[] = {
      {"a track still loading at the play, loaded later", Track::Equal, Load::Async, 300, Event::DeviceLoss, 0},
      {"a track job that fails (no Vorbis stream)", Track::None, Load::Async, 300, Event::DeviceLoss, 0},
      {"every sound deleted under the playing movie", Track::Equal, Load::Sync, -1, Event::DeleteAllSounds, 250},
      {"the sound system restarted for the other MIDI road", Track::Equal, Load::Sync, -1, Event::MidiRoad, 250},
      {"a track shorter than the picture", Track::Short, Load::Sync, -1, Event::DeviceLoss, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const int movie = OpenLifeMovie(row.track, row.load);
    ASSERT_GE(movie, 0);
    Watch w(movie, false);
    w.Starting([&] { PlayMovie(movie, 1); });
    if (row.runJobAtMs >= 0) {
      w.Pass(row.runJobAtMs);
      EXPECT_EQ(w.shown(), 0) << "the movie waits for its track's load";
      w.Pass(kStepMs, 0);
    }
    int shownAtEvent = 0;
    if (row.eventAtMs > 0) {
      w.Pass(row.eventAtMs);
      if (kRealTime)
        ExpectPictureOnItsClock(w, row.eventAtMs / kFrameMs, 3);
      else
        EXPECT_NEAR(w.shown(), row.eventAtMs / kFrameMs, 1);
      shownAtEvent = w.shown();
      if (row.event == Event::DeleteAllSounds) DeleteAllSoundHandles();
      if (row.event == Event::MidiRoad) ChooseMidiBackend(SoundState().midiMode ^ 1);
    }
    w.Pass(500);
    ExpectPictureOnItsClock(w, shownAtEvent + 500 / kFrameMs, kRealTime ? 6 : 1);
    // Under Wine the restart for the other MIDI road alone may take most of the picture's
    // second, which the clock counts.
    if (!kRealTime) EXPECT_FALSE(w.ended());
    w.PassUntilEnded(kEndBoundMs);
    EXPECT_TRUE(w.ended()) << "frame " << w.shown();
    CloseMovie(movie);
  }
}

// A track slower than the clock (played at half its rate, as an emulated machine's device
// may play): the picture follows the track, not the clock, natively and on the real device.
// Elsewhere the track keeps the clock's pace, where a picture on the clock alone looks the same.
TEST_F(MovieLifeTest, ThePictureFollowsATrackSlowerThanTheClock) {
  const int movie = OpenLifeMovie(Track::Long, Load::Sync);
  ASSERT_GE(movie, 0);
  Watch w(movie, false);
  {
    ScopedSoundLock lock(SoundState().soundLock);
    SoundHandleRecord* track = FindSoundRecord(w.track());
    ASSERT_NE(track, nullptr);
    track->frequency /= 2;
  }
  w.Starting([&] { PlayMovie(movie, 1); });
  w.Pass(600);
  ASSERT_EQ(CheckSoundHandlePlaying(w.track()), 1);
  const int trackMs = GetSoundHandlePlayTime(w.track());
  EXPECT_LE(trackMs, 400) << "the track plays at half its rate";
  EXPECT_NEAR(w.shown(), trackMs / kFrameMs, kRealTime ? 2 : 1) << "the picture follows its track, at " << trackMs
                                                                  << " ms of 600 ms of the clock";
  CloseMovie(movie);
}

// A movie with sound that has ended: an activation's pause and resume leave it ended and
// silent; PlayMovie starts picture and track again from the start.
TEST_F(MovieLifeTest, AnEndedMovieWithSoundStaysSilentAndPlaysAgain) {
  const int movie = OpenLifeMovie(Track::Equal, Load::Sync);
  ASSERT_GE(movie, 0);
  Watch w(movie, false);
  w.Starting([&] { PlayMovie(movie, 1); });
  w.Pass(1000);
  w.PassUntilEnded(kEndBoundMs);
  ASSERT_TRUE(w.ended());
  EXPECT_NE(CheckSoundHandlePlaying(w.track()), 1);
  PauseAllMovies();
  w.Starting([] { ResumeAllMovies(); });
  w.Pass(200);
  EXPECT_TRUE(w.ended());
  EXPECT_NE(CheckSoundHandlePlaying(w.track()), 1) << "the track is not played again over the last frame";
  EXPECT_EQ(w.runs(), 1);
  w.Starting([&] { EXPECT_EQ(PlayMovie(movie, 1), 0); });
  EXPECT_EQ(w.runs(), 2) << "PlayMovie starts the ended movie again";
  EXPECT_EQ(w.shown(), 0);
  EXPECT_EQ(CheckSoundHandlePlaying(w.track()), 1) << "with its track";
  w.Pass(500);
  // The picture follows the track, which under Wine may start late and play slower.
  if (!kRealTime) EXPECT_NEAR(w.shown(), 10, 1);
  EXPECT_GE(w.shown(), 3);
  EXPECT_NEAR(w.shown(), GetSoundHandlePlayTime(w.track()) / kFrameMs, 1) << "by the track";
  EXPECT_EQ(CheckSoundHandlePlaying(w.track()), 1);
  w.PassUntilEnded(kEndBoundMs);
  EXPECT_TRUE(w.ended()) << "frame " << w.shown() << ", track at " << GetSoundHandlePlayTime(w.track()) << " ms";
  EXPECT_EQ(w.ends(), 2);
  CloseMovie(movie);
}

}  // namespace
