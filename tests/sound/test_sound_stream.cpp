// Streamed sounds over a buffer the test moves by hand: what the refill writes where,
// and what a listener at the play cursor hears (wrap, repeats, chained sources, loops,
// the end of the data, stop and resume, bad data); and the stream thread's passes beside
// the calls a game makes on its sounds.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "engine/sound/sound_load.h"
#include "engine/sound/sound_play.h"
#include "engine/sound/sound_stream.h"
#include "engine/sound/sound_system.h"
#include "engine/sound/sound_table.h"
#include "tests/sound/sound_test_support.h"
#include "tests/sound/stream_buffer_probe.h"

namespace {

const PcmSpec kMono16{1, 22050, 16};  // R = 44100, A = 2
const PcmSpec kStereo16{2, 44100, 16};
const SoundLoadParams kParams{kSoundCreateStreamImage, 0, 2, 0};

struct SourceSpec {
  Bytes file;
  int repeat = 0;
};

Bytes Concat(std::initializer_list<const Bytes*> parts) {
  Bytes out;
  for (const Bytes* p : parts) out.insert(out.end(), p->begin(), p->end());
  return out;
}

bool AllZero(const Bytes& b, size_t from, size_t to) {
  return std::all_of(b.begin() + long(from), b.begin() + long(std::min(to, b.size())), [](uint8_t v) { return v == 0; });
}

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PrepareSoundPlatform();
    ASSERT_EQ(InitSoundSystem(), 0);
  }
  void TearDown() override { EXPECT_EQ(TerminateSoundSystem(), 0); }

  // A new streamed sound of these sources, primed on a probe buffer.
  int MakeStream(const std::vector<SourceSpec>& sources) {
    int sound = AddSoundData(-1);
    for (const SourceSpec& s : sources) {
      if (AddMemoryStreamSource(&kParams, s.file.data(), int(s.file.size()), s.repeat, sound, kSoundCreateStreamImage,
                                -1, 0) != 0)
        return -1;
    }
    InstallProbeBuffer(FindSoundRecord(sound));
    PrimeStreamSound(sound, 0);
    return sound;
  }

  // Moves the cursor on by `step` bytes at a time, refilling after each move, and
  // returns what passed under the cursor; stops when the stream stops.
  static Bytes Listen(int sound, uint32_t step, int maxSteps) {
    SoundHandleRecord* r = FindSoundRecord(sound);
    if (r->bufferOwner != -1) r = FindSoundRecord(r->bufferOwner);  // the buffer's record
    uint32_t size = uint32_t(r->streamBufferSize);
    Bytes heard;
    for (int i = 0; i < maxSteps && CheckStreamSoundPlaying(sound) == 1; ++i) {
      uint32_t cursor = ProbeCursor(r);
      const uint8_t* data = ProbeBytes(r);
      for (uint32_t k = 0; k < step; ++k) heard.push_back(data[(cursor + k) % size]);
      SetProbeCursor(r, (cursor + step) % size);
      RefillStreamSound(sound, 0);
    }
    return heard;
  }

  static Bytes Tone(double hz, int frames) { return MakeSinePcm(kMono16, hz, frames); }
  static Bytes Wave(const Bytes& pcm) { return MakePcmWave(kMono16, pcm); }

  LeakWatch leaks{LeakWatch::Count::BlocksOnly};
};

constexpr uint32_t kStep = 4410;  // a tenth of a second of kMono16

TEST_F(StreamTest, BufferQuantitiesAndTopUpsFollowTheLead) {
  StreamSizes z = StreamSizesOf(SoundWaveFormat{1, 2, 44100, 176400, 4, 16, 0});
  EXPECT_EQ(z.bufferBytes, 176400);
  EXPECT_EQ(z.firstFill, 132300);
  EXPECT_EQ(z.zoneBytes, 132300);
  EXPECT_EQ(z.step, 22048);

  int sound = MakeStream({{MakePcmWave(kStereo16, MakeSinePcm(kStereo16, 440, 44100 * 4))}});
  ASSERT_NE(sound, -1);
  SoundHandleRecord* r = FindSoundRecord(sound);
  EXPECT_EQ(r->writePosition, 132300);
  EXPECT_EQ(r->refillZoneStart, 0);
  ASSERT_EQ(PlayStreamSound(sound, kPlayBack, 1), 0);

  // The cursor only ever moves forward, by less than the lead: it never overtakes W.
  struct Case {
    int32_t cursorBehindWrite;
    int result;
    int32_t written;
  };
  const Case cases[] = {
      {132300, 0, 22048},  // the first fill's 0.75 s of lead: one eighth of a second
      {154348, -1, 0},     // 0.875 s: the cursor is in the quarter second beyond W, enough is queued
      {88200, 0, 22048},   // half a second of lead: one eighth of a second
      {35280, 0, 31004},   // 0.2 s of lead: (192 - 102) / 512 s, whole blocks
  };
  for (const Case& c : cases) {
    int32_t before = r->writePosition;
    SetProbeCursor(r, uint32_t((before - c.cursorBehindWrite + 176400) % 176400));
    EXPECT_EQ(RefillStreamSound(sound, 0), c.result) << c.cursorBehindWrite;
    EXPECT_EQ((r->writePosition - before + 176400) % 176400, c.written) << c.cursorBehindWrite;
  }
  EXPECT_EQ(DeleteSoundHandle(sound), 0);
}

TEST_F(StreamTest, OneShotPlaysItsDataThenSilenceThenStopsAndRewinds) {
  Bytes pcm = Tone(440, 22050 * 2 + 777);  // 2 s: the buffer wraps twice
  int sound = MakeStream({{Wave(pcm)}});
  ASSERT_EQ(FindSoundRecord(sound)->writePosition, 33074);
  ASSERT_EQ(PlaySoundHandle(sound, kPlayBack, 1), 0);
  EXPECT_EQ(CheckSoundHandlePlaying(sound), 1);
  Bytes heard = Listen(sound, kStep, 100);
  ASSERT_GT(heard.size(), pcm.size());
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), heard.begin()));
  EXPECT_TRUE(AllZero(heard, pcm.size(), heard.size()));
  EXPECT_LT(heard.size(), pcm.size() + 44100 + kStep);  // stopped within a buffer's length
  EXPECT_EQ(CheckSoundHandlePlaying(sound), 0);
  EXPECT_EQ(FindSoundRecord(sound)->primed, 0);

  // A new play, even without from-start, begins at the beginning.
  ASSERT_EQ(PlaySoundHandle(sound, kPlayBack, 0), 0);
  Bytes again = Listen(sound, kStep, 100);
  ASSERT_GE(again.size(), pcm.size());
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), again.begin()));
}

TEST_F(StreamTest, ChainedSourcesPlayInOrderWithTheirRepeats) {
  Bytes a = Tone(300, 9000), b = Tone(500, 30000), c = Tone(700, 5001);
  int sound = MakeStream({{Wave(a), 1}, {Wave(b)}, {Wave(c)}});
  ASSERT_NE(sound, -1);
  EXPECT_EQ(GetSoundTotalSamples(sound), (9000 + 30000 + 5001));
  ASSERT_EQ(PlayStreamSound(sound, kPlayBack, 1), 0);
  Bytes heard = Listen(sound, kStep, 200);
  Bytes expected = Concat({&a, &a, &b, &c});
  ASSERT_GT(heard.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), heard.begin()));
  EXPECT_TRUE(AllZero(heard, expected.size(), heard.size()));
}

TEST_F(StreamTest, SourcesBeyondThreeOrOfAnotherFormatAreRefused) {
  Bytes a = Wave(Tone(300, 3000));
  int sound = MakeStream({{a}, {a}, {a}});
  LogRecorder log;
  EXPECT_EQ(AddMemoryStreamSource(&kParams, a.data(), int(a.size()), 0, sound, 2, -1, 0), -1);
  EXPECT_TRUE(log.Contains("ストリーム風サウンドの制御データ領域がいっぱいです\n"));

  int other = MakeStream({{a}});
  Bytes stereo = MakePcmWave(kStereo16, MakeSinePcm(kStereo16, 300, 3000));
  EXPECT_EQ(AddMemoryStreamSource(&kParams, stereo.data(), int(stereo.size()), 0, other, 2, -1, 0), -1);
  EXPECT_TRUE(log.Contains("フォーマットの違う音声データは同時に使うことは出来ません"));
  EXPECT_EQ(FindSoundRecord(other)->sourceCount, 1);

  ASSERT_EQ(PlayStreamSound(other, kPlayBack, 1), 0);
  EXPECT_EQ(AddMemoryStreamSource(&kParams, a.data(), int(a.size()), 0, other, 2, -1, 0), -1);
  EXPECT_TRUE(log.Contains("既に再生中のストリームサウンドデータにデータを追加しようとしました\n"));
}

TEST_F(StreamTest, LoopingStreamRepeatsAndItsPlayTimeRestartsAtTheBoundary) {
  Bytes a = Tone(440, 15000);  // 0.68 s
  int sound = MakeStream({{Wave(a)}});
  ASSERT_EQ(PlayStreamSound(sound, kPlayLoop, 1), 0);
  int total = GetSoundTotalTime(sound);
  Bytes heard;
  int previous = -1;
  int restarts = 0;
  for (int i = 0; i < 40; ++i) {
    Bytes piece = Listen(sound, kStep, 1);
    heard.insert(heard.end(), piece.begin(), piece.end());
    int now = GetStreamSoundPlayTime(sound);
    EXPECT_LE(now, total);
    if (now < previous) ++restarts;
    previous = now;
  }
  EXPECT_GE(restarts, 4);
  for (size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(heard[i], a[i % a.size()]) << i;
  EXPECT_EQ(CheckStreamSoundPlaying(sound), 1);
}

TEST_F(StreamTest, ForeverLoopingSourceRestartsFromItsLoopStart) {
  Bytes a = Tone(440, 12000);
  int sound = AddSoundData(-1);
  Bytes file = Wave(a);
  ASSERT_EQ(AddMemoryStreamSource(&kParams, file.data(), int(file.size()), -1, sound, 2, -1, 0), 0);
  SoundHandleRecord* r = FindSoundRecord(sound);
  r->sources[0].loopStart = 5000;
  InstallProbeBuffer(r);
  PrimeStreamSound(sound, 0);
  ASSERT_EQ(PlayStreamSound(sound, kPlayBack, 1), 0);
  Bytes heard = Listen(sound, kStep, 30);
  Bytes tail(a.begin() + 10000, a.end());
  Bytes expected = Concat({&a, &tail, &tail, &tail, &tail, &tail, &tail, &tail, &tail});
  ASSERT_EQ(heard.size(), size_t(kStep) * 30);
  EXPECT_TRUE(std::equal(heard.begin(), heard.end(), expected.begin()));
}

// A short stream whose data ended in the first fill waits to be played: the passes
// that run meanwhile must not write silence over its data.
TEST_F(StreamTest, ShortPrimedStreamKeepsItsDataWhileItWaits) {
  Bytes a = Tone(440, 6000);
  int sound = MakeStream({{Wave(a)}});
  for (int i = 0; i < 40; ++i) EXPECT_EQ(RefillAllStreamSounds(), 0);
  ASSERT_EQ(PlayStreamSound(sound, kPlayBack, 1), 0);
  Bytes heard = Listen(sound, kStep, 40);
  ASSERT_GT(heard.size(), a.size());
  EXPECT_TRUE(std::equal(a.begin(), a.end(), heard.begin()));
  EXPECT_TRUE(AllZero(heard, a.size(), heard.size()));
}

// A sound that holds no PCM ends in its first fill with nothing queued: a play does not
// start it, it reports not playing at once, and passes and later plays keep it so.
TEST_F(StreamTest, SoundsWithoutPcmPlayNothing) {
  for (const NamedBytes& file : MakeFilesWithoutPcm(kMono16)) {
    SCOPED_TRACE(file.name);
    int sound = MakeStream({{file.bytes}});
    ASSERT_NE(sound, -1);
    EXPECT_EQ(GetSoundTotalSamples(sound), 0);
    for (int fromStart : {1, 0}) {
      ASSERT_EQ(PlayStreamSound(sound, kPlayBack, fromStart), 0);
      EXPECT_EQ(CheckStreamSoundPlaying(sound), 0);
      for (int i = 0; i < 3; ++i) RefillStreamSound(sound, 0);
      EXPECT_EQ(CheckStreamSoundPlaying(sound), 0);
      EXPECT_EQ(GetStreamSoundPlayTime(sound), 0);
    }
    EXPECT_EQ(DeleteSoundHandle(sound), 0);
  }
}

// A stream shorter than the converter's seek tolerance plays again after its end.
TEST_F(StreamTest, AStreamOfFourBytesPlaysAgain) {
  const Bytes pcm = {1, 2, 3, 4};
  int sound = MakeStream({{Wave(pcm)}});
  for (int play = 0; play < 2; ++play) {
    ASSERT_EQ(PlayStreamSound(sound, kPlayBack, 1), 0);
    Bytes heard = Listen(sound, kStep, 5);
    ASSERT_GE(heard.size(), pcm.size()) << play;
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), heard.begin())) << play;
    EXPECT_EQ(CheckStreamSoundPlaying(sound), 0) << play;
  }
}

// A refill that comes when the cursor has caught up with the write position, right as
// the data runs out: the device may still be playing the data's last bytes, so the
// stream plays on until the cursor lies beyond the end, and the pass that finds it there
// stops the stream.
TEST_F(StreamTest, DataEndingRightAtTheCursorStopsOnceTheCursorIsBeyondIt) {
  Bytes a = Tone(440, 33074 / 2);  // exactly the first fill
  int sound = MakeStream({{Wave(a)}});
  SoundHandleRecord* r = FindSoundRecord(sound);
  ASSERT_EQ(r->writePosition, 33074);
  ASSERT_EQ(PlayStreamSound(sound, kPlayBack, 1), 0);
  SetProbeCursor(r, 33074);
  ASSERT_EQ(RefillStreamSound(sound, 0), 0);
  EXPECT_EQ(CheckStreamSoundPlaying(sound), 1) << "stopped while the cursor stood at the end";
  EXPECT_EQ(r->dataEnded, 1);
  SetProbeCursor(r, 33076);
  ASSERT_EQ(RefillStreamSound(sound, 0), 0);
  EXPECT_EQ(CheckStreamSoundPlaying(sound), 0);
  EXPECT_EQ(r->primed, 0);
  EXPECT_EQ(r->dataEnded, 0);
}

TEST_F(StreamTest, StopResumesWhereItStoppedAndFromStartBeginsAgain) {
  Bytes a = Tone(440, 22050 * 3);
  int sound = MakeStream({{Wave(a)}});
  ASSERT_EQ(PlayStreamSound(sound, kPlayBack, 1), 0);
  Bytes first = Listen(sound, kStep, 7);
  ASSERT_EQ(StopStreamSound(sound), 0);
  EXPECT_EQ(CheckStreamSoundPlaying(sound), 0);
  EXPECT_EQ(RefillStreamSound(sound, 0), 0);  // a stopped stream is left alone
  ASSERT_EQ(PlayStreamSound(sound, kPlayBack, 0), 0);
  EXPECT_EQ(PlayStreamSound(sound, kPlayBack, 0), -1);  // already playing
  Bytes second = Listen(sound, kStep, 8);
  Bytes both = Concat({&first, &second});
  EXPECT_TRUE(std::equal(both.begin(), both.end(), a.begin()));
  EXPECT_EQ(GetStreamSoundPlayTime(sound), 1500);

  ASSERT_EQ(PlayStreamSound(sound, kPlayBack, 1), 0);
  EXPECT_EQ(GetStreamSoundPlayTime(sound), 0);
  Bytes restart = Listen(sound, kStep, 3);
  EXPECT_TRUE(std::equal(restart.begin(), restart.end(), a.begin()));
}

// B plays through A's buffer and takes it over; A, resumed, takes it back and goes on
// from the place its cursor had reached, with its own samples and its own play time.
TEST_F(StreamTest, ASoundWhoseBufferWasTakenResumesFromItsOwnPlace) {
  Bytes a = Tone(433, 22050 * 3);  // not whole cycles in a tenth: places differ
  Bytes b = Tone(1250, 22050 * 3);
  int first = MakeStream({{Wave(a)}});
  ASSERT_GE(first, 0);
  int second = AddSoundData(-1);
  Bytes bFile = Wave(b);
  ASSERT_EQ(AddMemoryStreamSource(&kParams, bFile.data(), int(bFile.size()), 0, second, kSoundCreateStreamImage, first,
                                  0),
            0);
  ASSERT_EQ(FindSoundRecord(second)->bufferOwner, first) << "B plays through A's buffer";
  ASSERT_EQ(PlayStreamSound(first, kPlayBack, 1), 0);
  Bytes heardA = Listen(first, kStep, 5);
  ASSERT_EQ(GetStreamSoundPlayTime(first), 500);
  ASSERT_EQ(PlayStreamSound(second, kPlayBack, 1), 0);
  EXPECT_EQ(CheckStreamSoundPlaying(first), 0) << "the buffer is B's now";
  Bytes heardB = Listen(second, kStep, 3);
  EXPECT_TRUE(std::equal(heardB.begin(), heardB.end(), b.begin())) << "B plays its own samples";
  ASSERT_EQ(PlayStreamSound(first, kPlayBack, 0), 0);
  EXPECT_EQ(GetStreamSoundPlayTime(first), 500) << "A's play time goes on from where it was";
  EXPECT_EQ(CheckStreamSoundPlaying(second), 0);
  Bytes again = Listen(first, kStep, 5);
  ASSERT_EQ(again.size(), size_t(kStep) * 5);
  size_t fromA = 0;
  for (size_t i = 0; i < again.size(); ++i) fromA += again[i] == a[heardA.size() + i] ? 1 : 0;
  EXPECT_EQ(fromA, again.size()) << "A goes on with its own samples from its place";
  EXPECT_EQ(GetStreamSoundPlayTime(first), 1000);
  EXPECT_EQ(DeleteSoundHandle(second), 0);
  EXPECT_EQ(DeleteSoundHandle(first), 0);
}

// The same with A looping a tone shorter than the data written ahead of its cursor: the
// cursor is still in a pass before the last one written when B takes the buffer, and A
// goes on from its place in that pass, not from the start of the last.
TEST_F(StreamTest, ALoopingSoundWhoseBufferWasTakenResumesWithinItsPass) {
  Bytes a = Tone(433, 22050 * 3 / 10);  // not whole cycles in a tenth: places differ
  Bytes b = Tone(1250, 22050 * 3);
  int first = MakeStream({{Wave(a)}});
  ASSERT_GE(first, 0);
  int second = AddSoundData(-1);
  Bytes bFile = Wave(b);
  ASSERT_EQ(AddMemoryStreamSource(&kParams, bFile.data(), int(bFile.size()), 0, second, kSoundCreateStreamImage, first,
                                  0),
            0);
  ASSERT_EQ(PlayStreamSound(first, kPlayLoop, 1), 0);
  Bytes heardA = Listen(first, kStep, 5);
  ASSERT_EQ(GetStreamSoundPlayTime(first), 200) << "500 ms into a 300 ms loop";
  ASSERT_EQ(PlayStreamSound(second, kPlayBack, 1), 0);
  Listen(second, kStep, 3);
  ASSERT_EQ(PlayStreamSound(first, kPlayLoop, 0), 0);
  EXPECT_EQ(GetStreamSoundPlayTime(first), 200) << "A's play time goes on from its place in the pass";
  Bytes again = Listen(first, kStep, 5);
  ASSERT_EQ(again.size(), size_t(kStep) * 5);
  size_t fromA = 0;
  for (size_t i = 0; i < again.size(); ++i) fromA += again[i] == a[(heardA.size() + i) % a.size()] ? 1 : 0;
  EXPECT_EQ(fromA, again.size()) << "A goes on with its own samples from its place in the loop";
  EXPECT_EQ(GetStreamSoundPlayTime(first), 100);
  EXPECT_EQ(DeleteSoundHandle(second), 0);
  EXPECT_EQ(DeleteSoundHandle(first), 0);
}

TEST_F(StreamTest, StreamedOggDeliversWhatItsConverterDecodes) {
  Bytes ogg = MakeOggSine(1, 22050, 440, 22050);
  ByteConverter reference(ogg);
  ASSERT_EQ(reference.result, 0);
  Bytes pcm = reference.ReadAll();
  int sound = MakeStream({{ogg}});
  ASSERT_NE(sound, -1);
  ASSERT_EQ(PlayStreamSound(sound, kPlayBack, 1), 0);
  Bytes heard = Listen(sound, kStep, 60);
  ASSERT_GE(heard.size(), pcm.size());
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), heard.begin()));
  EXPECT_EQ(CheckStreamSoundPlaying(sound), 0);
}

TEST_F(StreamTest, TruncatedAndCorruptDataFailCleanlyOrPlayWhatIsThere) {
  LogRecorder log;
  Bytes junk(5000, 0x5A);
  int sound = AddSoundData(-1);
  EXPECT_EQ(AddMemoryStreamSource(&kParams, junk.data(), int(junk.size()), 0, sound, 2, -1, 0), -1);
  EXPECT_TRUE(log.Contains("音声データのオープンに失敗しました"));
  EXPECT_TRUE(log.Contains("ＷＡＶファイルのストリームイメージのセットアップに失敗しました \n"));
  EXPECT_EQ(FindSoundRecord(sound)->sourceCount, 0);
  EXPECT_EQ(DeleteSoundHandle(sound), 0);

  for (int type : {0, 2, 3}) {
    int empty = AddSoundData(-1);
    SoundLoadParams params{type, 0, 2, 0};
    EXPECT_EQ(AddMemoryStreamSource(&params, junk.data(), 0, 0, empty, type, -1, 0), -1) << type;
    EXPECT_EQ(DeleteSoundHandle(empty), 0);
  }

  Bytes a = Tone(440, 20000);
  Bytes whole = Wave(a);
  Bytes cut(whole.begin(), whole.begin() + long(whole.size() / 2 + 1));  // mid-sample
  int truncated = MakeStream({{cut}});
  ASSERT_NE(truncated, -1);
  ASSERT_EQ(PlayStreamSound(truncated, kPlayBack, 1), 0);
  Bytes heard = Listen(truncated, kStep, 60);
  size_t present = cut.size() - 44;
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + long(present), heard.begin()));
  EXPECT_EQ(CheckStreamSoundPlaying(truncated), 0);
}

// A PCM WAVE whose stored byte rate is wrong plays by its sample rate: a rate of a few
// bytes a second would make 1,000 bytes look minutes long (streamed, not kept whole) and
// give the stream buffer and its fills a size of 0, so the data would never be heard.
TEST_F(StreamTest, APcmByteRateThatDisagreesWithTheSampleRateIsNotTrusted) {
  const Bytes pcm = MakeSinePcm(kStereo16, 440, 250);  // 1,000 bytes
  for (uint32_t stored : {5u, 0u, 0xFFFFFFFFu}) {
    SCOPED_TRACE("stored byte rate " + std::to_string(stored));
    Bytes file = MakePcmWave(kStereo16, pcm);
    for (int i = 0; i < 4; ++i) file[28 + i] = uint8_t(stored >> (8 * i));  // the fmt's byte rate
    ByteConverter conv(file);
    ASSERT_EQ(conv.result, 0);
    EXPECT_EQ(conv.converter.format.avgBytesPerSec, 176400u);

    SoundLoadParams whole{0, 0, 2, 0};
    int kept = AddSoundData(-1);
    ASSERT_EQ(LoadSoundFromMemory(&whole, kept, file.data(), int(file.size()), 1, -1, 0), 0);
    EXPECT_EQ(FindSoundRecord(kept)->streamed, 0);
    EXPECT_EQ(GetSoundTotalTime(kept), 5);
    EXPECT_EQ(DeleteSoundHandle(kept), 0);

    int sound = MakeStream({{file}});
    ASSERT_NE(sound, -1);
    SoundHandleRecord* r = FindSoundRecord(sound);
    EXPECT_EQ(r->streamBufferSize, 176400);
    ASSERT_EQ(PlayStreamSound(sound, kPlayBack, 1), 0);
    Bytes heard = Listen(sound, kStep, 10);
    ASSERT_GE(heard.size(), pcm.size());
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), heard.begin()));
    EXPECT_EQ(CheckStreamSoundPlaying(sound), 0);
    EXPECT_EQ(DeleteSoundHandle(sound), 0);
  }
}

// A stream whose eighth of a second holds no whole sample block (a few samples a second)
// cannot be filled: the source is refused rather than streamed in fills of 0 bytes.
TEST_F(StreamTest, AFormatTooSlowToFillAStreamIsRefused) {
  int sound = AddSoundData(-1);
  const Bytes file = MakePcmWave(PcmSpec{2, 7, 16}, Bytes(64, 1));
  LogRecorder log;
  EXPECT_EQ(AddMemoryStreamSource(&kParams, file.data(), int(file.size()), 0, sound, 2, -1, 0), -1);
  EXPECT_TRUE(log.Contains("音声データのオープンに失敗しました"));
  EXPECT_FALSE(log.Contains("ストリーム風サウンドバッファの作成に失敗しました"));  // refused before the device is asked
  EXPECT_EQ(FindSoundRecord(sound)->sourceCount, 0);
  EXPECT_EQ(DeleteSoundHandle(sound), 0);
}

TEST_F(StreamTest, DecodedInAdvanceSourcePlaysTheSamePcm) {
  Bytes a = Tone(440, 9000);
  Bytes file = Wave(a);
  int sound = AddSoundData(-1);
  SoundLoadParams params{0, 0, 2, 0};
  ASSERT_EQ(AddMemoryStreamSource(&params, file.data(), int(file.size()), 0, sound, 0, -1, 0), 0);
  InstallProbeBuffer(FindSoundRecord(sound));
  PrimeStreamSound(sound, 0);
  ASSERT_EQ(PlayStreamSound(sound, kPlayBack, 1), 0);
  Bytes heard = Listen(sound, kStep, 40);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), heard.begin()));
}

// The stream thread refills every streamed sound while the game's thread loads, plays,
// queries, stops and deletes them, on buffers whose cursors move with the clock.
TEST_F(StreamTest, TheStreamThreadRefillsBesideLoadsPlaysStopsAndDeletions) {
  const Bytes file = Wave(Tone(440, 22050 / 5));
  SetProbeClockRunning(true);
  StreamPassThread streamThread;
  SoundLoadParams params = kParams;
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
  int rounds = 0;
  while ((elapsed() < std::chrono::milliseconds(1500) || streamThread.Passes() < 100) &&
         elapsed() < std::chrono::seconds(20)) {
    int sounds[2];
    for (int& sound : sounds) {
      sound = AddSoundData(-1);
      ASSERT_EQ(LoadSoundFromMemory(&params, sound, file.data(), int(file.size()), 1, -1, 0), 0);
    }
    ASSERT_EQ(PlaySoundHandle(sounds[0], kPlayLoop, 1), 0);
    ASSERT_EQ(PlaySoundHandle(sounds[1], kPlayBack, 1), 0);
    PlatformSleep(2);
    EXPECT_EQ(CheckSoundHandlePlaying(sounds[0]), 1);
    EXPECT_GE(GetSoundHandlePlayTime(sounds[1]), 0);
    EXPECT_EQ(StopSoundHandle(sounds[0]), 0);
    EXPECT_EQ(CheckSoundHandlePlaying(sounds[0]), 0);
    for (int sound : sounds) EXPECT_EQ(DeleteSoundHandle(sound), 0);
    ++rounds;
  }
  streamThread.Stop();
  SetProbeClockRunning(false);
  EXPECT_GE(streamThread.Passes(), 100);
  EXPECT_GT(rounds, 0);
}

}  // namespace
