// Music handles on a recording MusicPlatform: MCI command sequences, looping on
// notify, DirectMusic segments driven by a script.
#include <climits>
#include <cstring>
#include <set>

#include "engine/sound/music.h"
#include "engine/sound/sound_system.h"
#include "engine/sound/sound_table.h"
#include "tests/sound/sound_test_support.h"

namespace {

// Runs the music handle code on a table of lambdas that write each platform call into one string,
// so a test can compare whole call sequences in order. The lambdas capture nothing and reach the
// recording through g_fake, which SetUp points at the fixture's own member. A test picks the MIDI
// road with Start, loads and plays, then stands in for the system by sending MCI notices or by
// polling a scripted segment. Besides the call text the fake tracks what is still open, playing or
// on disk, so leftovers show even where the text is not compared. TearDown shuts the sound system
// down while the table and g_fake are still set.
struct FakeMusic {
  std::string calls;
  uint32_t nextDevice = 7;
  uint32_t port = kMidiMapperPort;
  int failOpen = 0, failStatus = 0, failPlay = 0, failSegment = 0;
  int segmentsAlive = 0;
  // Counts writes and does not fall on a delete; tempFileExists tells whether the file is there
  // now.
  int tempFiles = 0;
  // Scripted answers of IsPlaying, one per poll; the last repeats.
  std::vector<int> playingScript{1};
  // Restarted by playSegment, so a script is read from its first answer for each play.
  size_t pollIndex = 0;
  int32_t masterVolume = 12345;
  // Moves 100 ms per IsPlaying poll, so code that waits on this clock sees time pass without real
  // waiting.
  uint32_t clock = 0;
  Bytes tempBytes;
  // What the platform holds: open MCI devices, playing segments, the temporary file.
  std::set<uint32_t> openDevices;
  std::set<void*> playingSegments;
  // Only the addresses matter: they serve as distinct, non-null segment pointers. Eight more than
  // the table holds, then the ids repeat.
  int segmentIds[kMaxMusicHandles + 8] = {};
  int segmentsMade = 0;
  bool tempFileExists = false;
  // Closes of a device id that was not open at that moment, such as a second close of the same id.
  int staleCloses = 0;
};
FakeMusic* g_fake = nullptr;

void Add(const std::string& call) { g_fake->calls += call + ";"; }

MusicPlatform MakeFakePlatform() {
  MusicPlatform p{};
  // A refused open is still recorded but takes no device number. Numbers rise from 7 and are not
  // reused, so a late notice for an old device can be told from one for the current device.
  p.mciOpen = [](const char* name, uint32_t* device) {
    Add(std::string("open ") + name);
    if (g_fake->failOpen) return -1;
    *device = g_fake->nextDevice++;
    g_fake->openDevices.insert(*device);
    return 0;
  };
  // The port is filled in even when the status call fails, so the result code and a wrong port can
  // be tested apart.
  p.mciStatusPort = [](uint32_t device, uint32_t* port) {
    Add("status " + std::to_string(device));
    *port = g_fake->port;
    return g_fake->failStatus ? -1 : 0;
  };
  p.mciPlay = [](uint32_t device, int fromStart) {
    Add((fromStart ? "play-from-0 " : "play ") + std::to_string(device));
    return g_fake->failPlay ? -1 : 0;
  };
  p.mciClose = [](uint32_t device) {
    Add("close " + std::to_string(device));
    if (g_fake->openDevices.erase(device) == 0) ++g_fake->staleCloses;
    return 0;
  };
  // The name is the same for each write, so a later music replaces the file of an earlier one. The
  // bytes are copied so that a test can compare them after the caller's buffer is gone.
  p.writeTempFile = [](char* name, const void* data, int size) {
    std::strcpy(name, "tmpA.mid");
    ++g_fake->tempFiles;
    g_fake->tempFileExists = true;
    g_fake->tempBytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    Add("temp");
    return 0;
  };
  p.deleteFile = [](const char* name) {
    Add(std::string("delete ") + name);
    g_fake->tempFileExists = false;
  };
  // On failure the out pointer stays untouched and segmentsAlive does not rise, so no release is
  // owed.
  p.createSegment = [](const void*, int, void** segment) {
    Add("segment");
    if (g_fake->failSegment) return -1;
    ++g_fake->segmentsAlive;
    *segment = &g_fake->segmentIds[g_fake->segmentsMade++ % (kMaxMusicHandles + 8)];
    return 0;
  };
  p.playSegment = [](void* segment, int repeatForever) {
    Add(repeatForever ? "play-segment-repeat" : "play-segment");
    g_fake->playingSegments.insert(segment);
    g_fake->pollIndex = 0;
    return 0;
  };
  p.stopSegment = [](void* segment) {
    Add("stop-segment");
    g_fake->playingSegments.erase(segment);
    return 0;
  };
  // The index is held at the last entry: {1, 0} answers 1, 0, 0 and so on. The script must not be
  // empty, since size() - 1 would wrap around. The answer comes from the script alone and does not
  // look at playingSegments.
  p.isSegmentPlaying = [](void*) {
    auto& script = g_fake->playingScript;
    int answer = script[std::min(g_fake->pollIndex, script.size() - 1)];
    ++g_fake->pollIndex;
    g_fake->clock += 100;
    return answer;
  };
  // Also takes the segment out of the playing set, so releasing without a stop leaves no entry
  // behind.
  p.releaseSegment = [](void* segment) {
    Add("release-segment");
    g_fake->playingSegments.erase(segment);
    --g_fake->segmentsAlive;
  };
  p.setMasterVolume = [](int32_t level) {
    Add("volume " + std::to_string(level));
    return 0;
  };
  p.milliseconds = []() { return g_fake->clock; };
  return p;
}

class MusicTest : public ::testing::Test {
 protected:
  // Mode 0 is the MCI road, 1 the DirectMusic road. The road is chosen before the system starts,
  // and the master volume is set after it so that the volume test has a known base.
  void Start(int midiMode) {
    ChooseMidiBackend(midiMode);
    ASSERT_EQ(InitSoundSystem(), 0);
    SoundState().musicMasterVolume = fake.masterVolume;
  }
  // Installs the fake but does not start the sound system, which lets a test make calls in the
  // state before the start.
  void SetUp() override {
    g_fake = &fake;
    CurrentMusicPlatform() = MakeFakePlatform();
  }
  // The shutdown may still close devices, delete files and release segments, so it has to run
  // before the table is emptied and g_fake cleared. Its result is not checked here because some
  // tests have already shut down or never started.
  void TearDown() override {
    TerminateSoundSystem();
    ChooseMidiBackend(0);
    EXPECT_EQ(fake.segmentsAlive, 0);
    EXPECT_EQ(Music().liveCount, 0);
    CurrentMusicPlatform() = MusicPlatform{};
    g_fake = nullptr;
  }
  // The MIDI bytes die when this returns, so the handle has to keep a copy of its own for a later
  // play.
  int Load() {
    Bytes midi = MakeSmallMidi();
    return CreateMusicFromMemory(midi.data(), int(midi.size()));
  }
  FakeMusic fake;
  LeakWatch leaks{LeakWatch::Count::BlocksOnly};
};

}  // namespace

// No data behind a stated size, and no file name, make no music.
TEST_F(MusicTest, NoDataOrNoNameIsRefused) {
  Start(0);
  EXPECT_EQ(CreateMusicFromMemory(nullptr, 16), -1);
  EXPECT_EQ(LoadMusicMem(nullptr), -1);
  EXPECT_EQ(Music().liveCount, 0);
  EXPECT_EQ(fake.tempFiles, 0);
}

TEST_F(MusicTest, MciPlayStopSequence) {
  Start(0);
  int music = Load();
  ASSERT_NE(music, -1);
  // Bits 27 to 30 of a handle carry its kind, 8 for music: 0x40000000 >> 27 is 8.
  EXPECT_EQ((music >> 27) & 0xF, 8);
  ASSERT_EQ(PlayMusicHandle(music, kPlayBack), 0);
  EXPECT_EQ(fake.calls, "temp;open tmpA.mid;status 7;play 7;");
  // The temporary file is written at play time, after the buffer used by Load was freed, so equal
  // bytes show that the handle kept its data.
  EXPECT_EQ(fake.tempBytes, MakeSmallMidi());
  EXPECT_EQ(CheckMusicHandlePlaying(music), 1);
  fake.calls.clear();
  ASSERT_EQ(StopMusicHandle(music), 0);
  // The device is closed first, then the file it was playing is deleted.
  EXPECT_EQ(fake.calls, "close 7;delete tmpA.mid;");
  EXPECT_EQ(CheckMusicHandlePlaying(music), 0);
}

TEST_F(MusicTest, MciLoopRestartsOnlyOnASuccessfulEndOfItsOwnDevice) {
  Start(0);
  int music = Load();
  ASSERT_EQ(PlayMusicHandle(music, kPlayLoop), 0);
  fake.calls.clear();
  // The first device opened is 7, so this notice belongs to the looping music, which restarts on
  // the open device without a new open or a new file.
  HandleMidiNotify(kMciNotifySuccessful, 7);
  EXPECT_EQ(fake.calls, "play-from-0 7;");
  HandleMidiNotify(kMciNotifySuccessful, 99);  // another device: stale
  HandleMidiNotify(kMciNotifySuperseded, 7);
  EXPECT_EQ(fake.calls, "play-from-0 7;");
  EXPECT_EQ(CheckMusicHandlePlaying(music), 1);
  HandleMidiNotify(kMciNotifyFailure, 7);  // a failed play ends the loop
  // The failure notice closes the device but leaves the temporary file in place; no delete is
  // recorded here.
  EXPECT_EQ(fake.calls, "play-from-0 7;close 7;");
  EXPECT_EQ(CheckMusicHandlePlaying(music), 0);
}

TEST_F(MusicTest, MciBackPlayClosesAtItsEndAndSecondMusicIgnoresTheOldNotice) {
  Start(0);
  int first = Load();
  int second = Load();
  ASSERT_EQ(PlayMusicHandle(first, kPlayBack), 0);
  ASSERT_EQ(PlayMusicHandle(second, kPlayLoop), 0);  // stops the first (device 7)
  fake.calls.clear();
  // Device 8 now plays the second music, so a notice for 7 must neither close it nor clear its
  // playing flag.
  HandleMidiNotify(kMciNotifyAborted, 7);  // the closed device's late notice
  EXPECT_EQ(fake.calls, "");
  EXPECT_EQ(CheckMusicHandlePlaying(second), 1);
  ASSERT_EQ(StopMusicHandle(second), 0);
  ASSERT_EQ(PlayMusicHandle(first, kPlayBack), 0);
  fake.calls.clear();
  // The third open gave device 9. Its successful end closes it instead of replaying, because this
  // play was BACK and not LOOP.
  HandleMidiNotify(kMciNotifySuccessful, 9);
  EXPECT_EQ(fake.calls, "close 9;");
  EXPECT_EQ(CheckMusicHandlePlaying(first), 0);
  EXPECT_EQ(CheckMusicHandlePlaying(second), 0);
}

TEST_F(MusicTest, MciFailuresCloseTheDeviceAndLog) {
  Start(0);
  int music = Load();
  {
    LogRecorder log;
    // First failure: the status call itself returns an error. The device is already open by then
    // and has to be closed again.
    fake.failStatus = 1;
    EXPECT_EQ(PlayMusicHandle(music, kPlayBack), -1);
    EXPECT_TRUE(log.Contains("ＭＩＤＩ演奏開始処理でエラーが起きました１\n"));
    EXPECT_NE(fake.calls.find("close 7;delete tmpA.mid;"), std::string::npos);
  }
  {
    LogRecorder log;
    fake.failStatus = 0;
    // Second failure: the status call succeeds but reports a port other than kMidiMapperPort,
    // which is logged with a message of its own.
    fake.port = 3;
    fake.calls.clear();
    EXPECT_EQ(PlayMusicHandle(music, kPlayBack), -1);
    EXPECT_TRUE(log.Contains("ＭＩＤＩ演奏開始処理でエラーが起きました２\n"));
    // The new play starts by deleting the old temporary name, although the failure before had
    // deleted it already. This failure closes device 8 and leaves its file for later.
    EXPECT_EQ(fake.calls, "delete tmpA.mid;temp;open tmpA.mid;status 8;close 8;");
  }
  {
    LogRecorder log;
    fake.port = kMidiMapperPort;
    fake.failPlay = 1;
    EXPECT_EQ(PlayMusicHandle(music, kPlayBack), -1);
    EXPECT_TRUE(log.Contains("ＭＩＤＩ演奏に失敗しました\n"));
  }
  EXPECT_EQ(CheckMusicHandlePlaying(music), 0);
}

TEST_F(MusicTest, DeletingAnotherMusicKeepsTheCurrentOnePlaying) {
  Start(0);
  int playing = Load();
  int other = Load();
  ASSERT_EQ(PlayMusicHandle(playing, kPlayLoop), 0);
  fake.calls.clear();
  ASSERT_EQ(DeleteMusicHandle(other), 0);
  // The other music never played, so removing it must make no platform call at all.
  EXPECT_EQ(fake.calls, "");
  EXPECT_EQ(CheckMusicHandlePlaying(playing), 1);
  ASSERT_EQ(DeleteMusicHandle(playing), 0);  // the playing one is stopped first
  EXPECT_EQ(fake.calls, "close 7;delete tmpA.mid;");
  // The handle went stale with the first delete, so a second one is refused.
  EXPECT_EQ(DeleteMusicHandle(playing), -1);
}

TEST_F(MusicTest, TableHolds256MusicsAndEmptiesWhole) {
  Start(0);
  LogRecorder log;
  std::vector<int> handles;
  for (int i = 0; i < kMaxMusicHandles; ++i) handles.push_back(Load());
  EXPECT_NE(handles.back(), -1);
  // One load beyond kMaxMusicHandles fails and logs, while the musics already in the table stay.
  EXPECT_EQ(Load(), -1);
  EXPECT_TRUE(log.Contains("ミュージックデータの数が許容量を越えました終了します"));
  DeleteAllMusicHandles();
  EXPECT_EQ(Music().liveCount, 0);
  // Deleting them all also brings the used range of the table back to zero, not just the live
  // count.
  EXPECT_EQ(Music().areaEnd, 0);
  EXPECT_EQ(PlayMusicHandle(handles[0], kPlayBack), -1);
}

TEST_F(MusicTest, DirectMusicSegmentPlayAndPoll) {
  Start(1);
  int music = Load();
  ASSERT_NE(music, -1);
  EXPECT_EQ(fake.calls, "segment;");
  // Polls 1 and 2 answer 0 before the segment has started, 3 and 4 answer 1, and 5 answers 0
  // again, which is the real end.
  fake.playingScript = {0, 0, 1, 1, 0};
  ASSERT_EQ(PlayMusicHandle(music, kPlayLoop), 0);
  EXPECT_EQ(fake.calls, "segment;play-segment-repeat;");
  // The flag falls only after the segment was once seen playing.
  PollDirectMusicPlayState();
  PollDirectMusicPlayState();
  EXPECT_EQ(CheckMusicHandlePlaying(music), 1);
  PollDirectMusicPlayState();
  PollDirectMusicPlayState();
  EXPECT_EQ(CheckMusicHandlePlaying(music), 1);
  PollDirectMusicPlayState();
  EXPECT_EQ(CheckMusicHandlePlaying(music), 0);
  fake.calls.clear();
  ASSERT_EQ(DeleteMusicHandle(music), 0);
  // The segment had ended by itself, so deleting the handle releases it without a stop.
  EXPECT_EQ(fake.calls, "release-segment;");
}

TEST_F(MusicTest, DirectMusicNormalPlayWaitsForStartAndEnd) {
  Start(1);
  int music = Load();
  fake.playingScript = {0, 1, 1, 1, 0};
  ASSERT_EQ(PlayMusicHandle(music, kPlayNormal), 0);
  // NORMAL blocks inside the play call: one poll before the start, three while playing and one
  // that sees the end make five.
  EXPECT_EQ(fake.pollIndex, 5u);
  EXPECT_EQ(CheckMusicHandlePlaying(music), 0);
}

TEST_F(MusicTest, DirectMusicNormalPlayOfASegmentThatNeverStartsEnds) {
  Start(1);
  int music = Load();
  // The one answer repeats, so the wait for a start can finish only by giving up; the fake clock's
  // 100 ms per poll lets a time limit pass.
  fake.playingScript = {0};
  ASSERT_EQ(PlayMusicHandle(music, kPlayNormal), 0);
  EXPECT_EQ(CheckMusicHandlePlaying(music), 0);
  EXPECT_NE(fake.calls.find("stop-segment"), std::string::npos);
}

TEST_F(MusicTest, DirectMusicVolumeScalesFromTheMasterVolume) {
  Start(1);
  const int32_t base = fake.masterVolume;
  // Level 0 maps to -10000 and 255 to the master level itself. For 128 with a base of 12345, 22345
  // / 256 * 128 is 11172.5, cut to 11172, giving 1172. The same formula at 255 would give 12257,
  // so full volume is a case of its own.
  const struct {
    int volume;
    int32_t level;
  } table[] = {
      {255, base},
      {0, -10000},
      {128, int32_t((base + 10000) / 256.0 * 128) - 10000},
      // Volumes beyond 0..255 are clamped, as sound volumes are.
      {300, base},
      {1000, base},
      {INT_MAX, base},
      {-5, -10000},
      {INT_MIN, -10000},
  };
  for (const auto& row : table) {
    fake.calls.clear();
    ASSERT_EQ(SetMusicPlayVolume(row.volume), 0);
    EXPECT_EQ(fake.calls, "volume " + std::to_string(row.level) + ";");
  }
}

TEST_F(MusicTest, SegmentFailureDeletesTheHandle) {
  Start(1);
  LogRecorder log;
  fake.failSegment = 1;
  EXPECT_EQ(Load(), -1);
  EXPECT_TRUE(log.Contains("ミュージックデータから DirectMusicSegment8 を取得する処理が失敗しました\n"));
  // The handle taken before the segment was made must be given back, or the failed load would use
  // up a table slot.
  EXPECT_EQ(Music().liveCount, 0);
}

TEST_F(MusicTest, ShutDownDeletesHandlesAndTheTemporaryFile) {
  Start(0);
  int music = Load();
  PlayMusicHandle(music, kPlayLoop);
  fake.calls.clear();
  ASSERT_EQ(TerminateSoundSystem(), 0);
  // Stopping the playing music gives the close and the first delete; the shutdown then deletes the
  // temporary name once more.
  EXPECT_EQ(fake.calls, "close 7;delete tmpA.mid;delete tmpA.mid;");
  EXPECT_EQ(Music().liveCount, 0);
  EXPECT_EQ(PlayMusicHandle(music, kPlayBack), -1);
  EXPECT_EQ(SetMusicPlayVolume(100), -1);
}

// Before the sound system starts every music call but the MCI notice and the engine-end
// stop refuses at once.
TEST_F(MusicTest, EveryCallRefusesBeforeTheSoundSystemStarts) {
  Bytes midi = MakeSmallMidi();
  // The calls run while this array is filled, before the loop checks them. The handle 0x40000000
  // carries the music kind in its bits.
  const struct {
    const char* name;
    int result;
  } calls[] = {
      {"AddMusicData", AddMusicData()},
      {"CreateMusicFromMemory", CreateMusicFromMemory(midi.data(), int(midi.size()))},
      {"PlayMusicHandle", PlayMusicHandle(0x40000000, kPlayBack)},
      {"StopMusicHandle", StopMusicHandle(0x40000000)},
      {"CheckMusicHandlePlaying", CheckMusicHandlePlaying(0x40000000)},
      {"SetMusicPlayVolume", SetMusicPlayVolume(100)},
      {"DeleteMusicHandle", DeleteMusicHandle(0x40000000)},
      {"DeleteAllMusicHandles", DeleteAllMusicHandles()},
      {"PollDirectMusicPlayState", PollDirectMusicPlayState()},
  };
  for (const auto& call : calls) EXPECT_EQ(call.result, -1) << call.name;
  EXPECT_EQ(StopCurrentMusic(), 0);
  EXPECT_EQ(fake.calls, "");
}

// The MIDI road switched with music of the old road in each state: the music is stopped
// through its own road (an MCI device closed, a segment stopped, never a stale device id
// closed), nothing of it plays or answers after the restart, and music loaded after the
// switch plays on the new road; choosing the road in use leaves the music alone. Music
// handles have no pause: a music stopped mid-play is the held state.
TEST_F(MusicTest, SwitchingTheMidiRoadStopsEachMusicOnItsOwnRoad) {
  enum class State { Loaded, Playing, StoppedMidPlay, Ended };
  const struct {
    const char* name;
    State state;
  } states[] = {{"loaded, never played", State::Loaded},
                {"playing (LOOP)", State::Playing},
                {"stopped mid-play", State::StoppedMidPlay},
                {"ended on its own (BACK)", State::Ended}};
  for (int from = 0; from <= 1; ++from) {
    for (const auto& row : states) {
      SCOPED_TRACE(std::string(from == 0 ? "MCI" : "DirectMusic") + " to the other road, music " + row.name);
      // Assigned in place, so g_fake stays valid, and device numbers start at 7 again for this
      // round.
      fake = FakeMusic{};
      Start(from);
      const int old = Load();
      ASSERT_NE(old, -1);
      if (row.state != State::Loaded) {
        // An ended music is seen playing once and then silent. It is played with BACK, since LOOP
        // would restart on the end notice.
        fake.playingScript = row.state == State::Ended ? std::vector<int>{1, 0} : std::vector<int>{1};
        ASSERT_EQ(PlayMusicHandle(old, row.state == State::Ended ? kPlayBack : kPlayLoop), 0);
      }
      if (row.state == State::StoppedMidPlay) ASSERT_EQ(StopMusicHandle(old), 0);
      if (row.state == State::Ended) {
        if (from == 0) {
          HandleMidiNotify(kMciNotifySuccessful, 7);
        } else {
          // The fake does not drop a segment when its script reaches 0, so the set is emptied by
          // hand.
          fake.playingSegments.clear();  // the segment ran out
          PollDirectMusicPlayState();
          PollDirectMusicPlayState();
        }
        ASSERT_EQ(CheckMusicHandlePlaying(old), 0);
      }
      const bool wasPlaying = row.state == State::Playing;
      fake.calls.clear();
      // Choosing the road in use changes nothing: the music plays on.
      ASSERT_EQ(ChooseMidiBackend(from), 0);
      EXPECT_EQ(fake.calls, "");
      EXPECT_EQ(CheckMusicHandlePlaying(old), wasPlaying ? 1 : 0);
      ASSERT_EQ(ChooseMidiBackend(1 - from), 0);
      if (wasPlaying) {
        EXPECT_NE(fake.calls.find(from == 0 ? "close 7;" : "stop-segment;"), std::string::npos)
            << "not stopped on its own road: " << fake.calls;
      }
      EXPECT_EQ(fake.staleCloses, 0) << "an MCI close of a device that was not open: " << fake.calls;
      EXPECT_TRUE(fake.openDevices.empty()) << "the sequencer still holds the old music";
      EXPECT_TRUE(fake.playingSegments.empty()) << "a segment of the old music still plays";
      EXPECT_FALSE(fake.tempFileExists) << "the old music's temporary file is left";
      EXPECT_EQ(fake.segmentsAlive, 0);
      // The answer is -1 and not 0: the switch deletes the old handles instead of merely stopping
      // them.
      EXPECT_EQ(CheckMusicHandlePlaying(old), -1);
      fake.calls.clear();
      HandleMidiNotify(kMciNotifySuccessful, 7);  // the old device's late notice
      EXPECT_EQ(fake.calls, "") << "the old device's notice was answered";

      const int next = Load();
      ASSERT_NE(next, -1);
      fake.playingScript = {1};
      ASSERT_EQ(PlayMusicHandle(next, kPlayLoop), 0);
      PollDirectMusicPlayState();
      EXPECT_EQ(CheckMusicHandlePlaying(next), 1);
      // The new music is on the opposite road, so after MCI a segment must be playing, and after
      // DirectMusic a device must be open.
      EXPECT_EQ(from == 0 ? fake.playingSegments.size() : fake.openDevices.size(), 1u) << "the new music does not play";
      // Everything must be released before the next round replaces the fake and starts on its own
      // road.
      TerminateSoundSystem();
      ChooseMidiBackend(0);
    }
  }
}
