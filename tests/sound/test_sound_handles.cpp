// Sound handles, loading and playing on the native buffer stand-in.
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/sound/host/sound_buf_host.h"
#include "engine/sound/sound_load.h"
#include "engine/sound/sound_play.h"
#include "engine/sound/sound_stream.h"
#include "engine/sound/sound_system.h"
#include "engine/sound/sound_table.h"
#include "tests/sound/host_sound_test.h"
#include "tests/sound/sound_test_support.h"

namespace {

// Exercises sound handles from creation to deletion against a simulated sound device, so that
// buffer states, device calls and play positions can be read back and compared. Tests typically
// get a handle, fill it from a WAVE image in memory or a file on disk, play it and look at the
// record or the device buffers behind it. The handle table, creation type, decoder switches,
// device faults and clock are shared state, so several tests set one of them and put it back
// before going on.
const PcmSpec kMono16{1, 22050, 16};

class SoundHandleTest : public HostSoundTest {
 protected:
  // Loads through the memory road, which needs a handle made first with AddSoundData;
  // LoadSoundFile makes its own. The default 2205 frames at 22050 Hz are 100 ms, or 4410 bytes of
  // 16-bit mono. A failed load gives -1 in place of the handle.
  int LoadTone(int buffers = 3, int frames = 2205) {
    Bytes wave = MakePcmWave(kMono16, MakeSinePcm(kMono16, 440, frames));
    SoundLoadParams params{0, 0, 2, 0};
    int sound = AddSoundData(-1);
    if (LoadSoundFromMemory(&params, sound, wave.data(), int(wave.size()), buffers, -1, 0) != 0) return -1;
    return sound;
  }
  // Takes a snapshot of one device buffer, so it must be called again after each operation. The
  // handle must be live, because the record found is used without a check.
  static HostBufferView View(int sound, int index) {
    HostBufferView v{};
    HostInspectSoundBuf(&FindSoundRecord(sound)->buffers[index], &v);
    return v;
  }
  // Being a fixture member, it is constructed before SetUp runs and destroyed after TearDown, so
  // its lifetime encloses both.
  LeakWatch leaks{LeakWatch::Count::BlocksOnly};
};

}  // namespace

TEST_F(SoundHandleTest, TableHoldsExactly32768Sounds) {
  LogRecorder log;
  std::vector<int> handles;
  for (int i = 0; i < kMaxSoundHandles; ++i) handles.push_back(AddSoundData(-1));
  // The low 16 bits of a handle are the slot number. Slots are handed out from 0 here, so the last
  // of 32768 handles names slot 32767.
  EXPECT_EQ(handles.back() & 0xFFFF, kMaxSoundHandles - 1);
  EXPECT_EQ(AddSoundData(-1), -1);
  EXPECT_TRUE(log.Contains("サウンドの数が許容量を越えました\n"));
  // A freed slot is found again once the used area reaches the end.
  ASSERT_EQ(DeleteSoundHandle(handles[100]), 0);
  int again = AddSoundData(-1);
  EXPECT_EQ(again & 0xFFFF, 100);
  // The slot is the same but its check has moved on, which is what keeps the deleted handle from
  // naming the new sound.
  EXPECT_NE(again, handles[100]);
  DeleteAllSoundHandles();
  EXPECT_EQ(SoundHandles().liveCount, 0);
  // Deleting everything also pulls the used area back to 0, so later searches start from an empty
  // table.
  EXPECT_EQ(SoundHandles().areaEnd, 0);
}

TEST_F(SoundHandleTest, StaleHandlesAndChecksThatWrap) {
  int first = AddSoundData(-1);
  ASSERT_NE(first, -1);
  // A handle packs the kind (2 for sounds) from bit 27, an 11-bit check from bit 16 and the slot
  // in the low 16 bits. Slot 0 with check 5 would be 0x10000000 + 0x50000 = 0x10050000.
  EXPECT_EQ((first >> 27) & 0xF, 2);
  int firstCheck = (first >> 16) & 0x7FF;
  ASSERT_EQ(DeleteSoundHandle(first), 0);
  EXPECT_EQ(DeleteSoundHandle(first), -1);
  // Every creation takes the next check; after 2047 of them the check is back.
  int last = -1;
  // Deleting each sound at once keeps every creation in the same slot, so only the check changes.
  // With a first check of c, these 2046 creations end on c + 2046 modulo 2047, one step short of c
  // again.
  for (int i = 0; i < 2046; ++i) {
    last = AddSoundData(-1);
    ASSERT_EQ(DeleteSoundHandle(last), 0);
  }
  EXPECT_EQ((last >> 16) & 0x7FF, (firstCheck + 2046) % 2047);
  int wrapped = AddSoundData(-1);
  EXPECT_EQ((wrapped >> 16) & 0x7FF, firstCheck);
  EXPECT_EQ(wrapped, first);  // same slot, same check: the old value names it again
  int reused = LoadTone();
  // Flipping bit 16 changes the lowest bit of the check and leaves slot and kind alone, so the
  // refusal can only come from the check.
  EXPECT_EQ(PlaySoundHandle(reused ^ (1 << 16), kPlayBack, 1), -1);  // wrong check
  EXPECT_EQ(PlaySoundHandle(-5, kPlayBack, 1), -1);
  EXPECT_EQ(PlaySoundHandle((reused & 0xFFFF) | (3 << 27), kPlayBack, 1), -1);  // wrong kind
}

// A play first steps to the next buffer and then starts it. The index begins at 0, so three
// buffers are used in the order 1, 2, 0, 1.
TEST_F(SoundHandleTest, PlaysGoRoundTheBufferSetStartingWithBufferOne) {
  int sound = LoadTone(3);
  ASSERT_NE(sound, -1);
  EXPECT_EQ(FindSoundRecord(sound)->bufferCount, 3);
  ASSERT_EQ(PlaySoundHandle(sound, kPlayBack, 1), 0);
  EXPECT_EQ(View(sound, 1).playing, 1);
  EXPECT_EQ(View(sound, 0).playing, 0);
  EXPECT_EQ(View(sound, 2).playing, 0);
  // A position other than 0 marks buffer 1, which shows that the next two plays leave it alone and
  // that the fourth one rewinds it.
  HostSetPlayCursor(&FindSoundRecord(sound)->buffers[1], 400);
  ASSERT_EQ(PlaySoundHandle(sound, kPlayBack, 1), 0);
  ASSERT_EQ(PlaySoundHandle(sound, kPlayBack, 1), 0);
  EXPECT_EQ(View(sound, 2).playing, 1);
  EXPECT_EQ(View(sound, 0).playing, 1);
  EXPECT_EQ(View(sound, 1).position, 400u);
  // The fourth play comes back to buffer 1 and restarts it from the beginning.
  HostClearSoundCallLog();
  ASSERT_EQ(PlaySoundHandle(sound, kPlayBack, 1), 0);
  // The buffer is still playing when its turn comes, so it is stopped and rewound before it starts
  // again.
  EXPECT_STREQ(HostSoundCallLog(), "stop;position;play;");
  EXPECT_EQ(View(sound, 1).position, 0u);
  EXPECT_EQ(View(sound, 1).playing, 1);
  EXPECT_EQ(CheckSoundHandlePlaying(sound), 1);
  EXPECT_EQ(StopSoundHandle(sound), 0);
  EXPECT_EQ(CheckSoundHandlePlaying(sound), 0);
  EXPECT_EQ(View(sound, 1).position, 0u);  // stopping does not rewind
}

TEST_F(SoundHandleTest, BusyNextBufferDropsThePlayWithoutFromStart) {
  int sound = LoadTone(3);
  // After these three plays the index stands at buffer 0 and all three buffers are busy, so the
  // next turn falls on buffer 1.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(PlaySoundHandle(sound, kPlayBack, 0), 0);
  HostSetPlayCursor(&FindSoundRecord(sound)->buffers[1], 600);
  HostClearSoundCallLog();
  // A dropped play still reports 0, so the caller cannot tell it from one that started; only the
  // empty call log shows that the device was left alone.
  EXPECT_EQ(PlaySoundHandle(sound, kPlayBack, 0), 0);
  EXPECT_STREQ(HostSoundCallLog(), "");
  EXPECT_EQ(View(sound, 1).position, 600u);
  // An idle buffer starts where the previously chosen one has got to.
  StopSoundHandle(sound);
  // The dropped play had still moved the index on to buffer 1. The next play therefore takes
  // buffer 2 and copies its position from buffer 1, which is why the cursor is set there.
  HostSetPlayCursor(&FindSoundRecord(sound)->buffers[1], 800);
  ASSERT_EQ(PlaySoundHandle(sound, kPlayBack, 0), 0);
  EXPECT_EQ(FindSoundRecord(sound)->currentBuffer, 2);
  EXPECT_EQ(View(sound, 2).position, 800u);
}

TEST_F(SoundHandleTest, LoopingPlayAndPlayRefusal) {
  int sound = LoadTone(1);
  ASSERT_EQ(PlaySoundHandle(sound, kPlayLoop, 1), 0);
  EXPECT_EQ(View(sound, 0).looping, 1);
  // With a set of one buffer the index comes back to 0 on every play. When the device refuses to
  // start it, the play must pass the failure on as -1.
  HostFaults().refusePlays = 1;
  EXPECT_EQ(PlaySoundHandle(sound, kPlayBack, 1), -1);
}

// Levels are in DirectSound's hundredths of a decibel, where -10000 is silence. Volume 128 gives
// 1000 log10(128 / 255) = -299.3, cut toward zero to -299. Volumes above 255 count as 255, and
// those of 0 or below give silence, since the logarithm has no value there.
TEST_F(SoundHandleTest, VolumeTable) {
  const struct {
    int volume;
    int level;
  } table[] = {{300, 0}, {255, 0}, {254, -1}, {128, -299}, {1, -2406}, {0, -10000}, {-5, -10000}};
  int sound = LoadTone(3);
  for (const auto& row : table) {
    SCOPED_TRACE(row.volume);
    EXPECT_EQ(SoundVolumeToDecibels(row.volume), row.level);
    ASSERT_EQ(SetSoundHandleVolume(row.volume, sound), 0);
    EXPECT_EQ(FindSoundRecord(sound)->volume, row.level);
    // A new volume goes to each buffer of the set at once, so sounds already playing change too,
    // not just the next play.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(View(sound, i).volume, row.level);
  }
  // Every level follows the formula trunc(1000 log10(v / 255)).
  for (int v = 1; v <= 255; ++v) EXPECT_EQ(SoundVolumeToDecibels(v), int(std::log10(v / 255.0) * 1000.0)) << v;
  // A play hands the stored level, pan and frequency to the chosen buffer.
  SetSoundHandleVolume(128, sound);
  PlaySoundHandle(sound, kPlayBack, 1);
  EXPECT_EQ(View(sound, 1).volume, -299);
  EXPECT_EQ(View(sound, 1).frequency, 22050);
}

TEST_F(SoundHandleTest, RefusedDuplicatesLeaveAShorterSet) {
  // The buffers after the first are duplicates of it. When the device refuses them the load still
  // succeeds with the buffers it has, and plays then reuse buffer 0.
  HostFaults().refuseDuplicates = 1;
  int sound = LoadTone(3);
  ASSERT_NE(sound, -1);
  EXPECT_EQ(FindSoundRecord(sound)->bufferCount, 1);
  ASSERT_EQ(PlaySoundHandle(sound, kPlayBack, 1), 0);
  EXPECT_EQ(View(sound, 0).playing, 1);
}

TEST_F(SoundHandleTest, BufferFlagsFallBackAndAFullRefusalFailsTheLoad) {
  // The first choice of flags is refused, and the buffer is created with 0xC2 instead, which is
  // the same set without bits 0x8000 and 0x20.
  HostFaults().refuseCreateFlags = 0x80E2;
  int sound = LoadTone(2);
  ASSERT_NE(sound, -1);
  EXPECT_EQ(View(sound, 0).flags, 0xC2u);
  // This sound has to go before the second half, which expects no live handles after the failed
  // load.
  DeleteSoundHandle(sound);

  HostFaults().refuseAllCreates = 1;
  LogRecorder log;
  std::string path = File("tone.wav", MakePcmWave(kMono16, MakeSinePcm(kMono16, 440, 500)));
  EXPECT_EQ(LoadSoundFile(path.c_str(), 3, -1), -1);
  EXPECT_TRUE(log.Contains("DirectSoundBuffer の作成に失敗しました\n"));
  EXPECT_EQ(SoundHandles().liveCount, 0);
}

TEST_F(SoundHandleTest, LoadFromFileCopiesThePcmIntoEveryBuffer) {
  Bytes pcm = MakeSinePcm(kMono16, 440, 3000);
  std::string path = File("tone.wav", MakePcmWave(kMono16, pcm));
  int sound = LoadSoundFile(path.c_str(), 12, -1);  // 12 buffers are taken as 10
  ASSERT_NE(sound, -1);
  SoundHandleRecord* r = FindSoundRecord(sound);
  EXPECT_EQ(r->bufferCount, 10);
  EXPECT_EQ(r->pcmSize, int(pcm.size()));
  // All ten buffers belong to one sound, so the PCM has a single holder however large the set is.
  EXPECT_EQ(*r->pcmRefCount, 1);
  EXPECT_EQ(r->frequency, 22050);
  EXPECT_EQ(View(sound, 9).bytes, uint32_t(pcm.size()));
  EXPECT_EQ(std::memcmp(View(sound, 0).data, pcm.data(), pcm.size()), 0);
  EXPECT_EQ(GetSoundTotalSamples(sound), 3000);
  // The integer division drops the rest: 3,000,000 / 22050 is 136.05, so the length is 136 ms.
  EXPECT_EQ(GetSoundTotalTime(sound), 3000 * 1000 / 22050);
}

TEST_F(SoundHandleTest, LoadFailuresLogTheirLinesAndDeleteTheHandle) {
  {
    LogRecorder log;
    // A missing file fails on opening and logs the line ending in _1. The junk file below opens
    // but cannot be converted, which logs _2, so the two lines tell the stages apart.
    std::string missing = (folder_ / "missing.wav").string();
    EXPECT_EQ(LoadSoundFile(missing.c_str(), 3, -1), -1);
    EXPECT_TRUE(log.Contains("右記のファイルのオープンに失敗しました：" + missing));
    EXPECT_TRUE(log.Contains("右記の音声ファイルのロードに失敗しました_1：" + missing));
  }
  {
    LogRecorder log;
    std::string junk = File("junk.wav", Bytes(3000, 0x33));
    EXPECT_EQ(LoadSoundFile(junk.c_str(), 3, -1), -1);
    EXPECT_TRUE(log.Contains("音声ファイルのＰＣＭへの変換に失敗しました"));
    EXPECT_TRUE(log.Contains("右記の音声ファイルのロードに失敗しました_2：" + junk));
  }
  EXPECT_EQ(SoundHandles().liveCount, 0);
}

TEST_F(SoundHandleTest, OneHundredEightySecondsStayInMemoryAndLongerIsStreamed) {
  const PcmSpec narrow{1, 8000, 8};
  // One byte is one sample here, so 1,447,999 bytes at 8000 Hz last 180.99 seconds. The limit is
  // compared in whole seconds: this counts as 180 and stays in memory, while one sample more makes
  // 181 and is streamed. The fill of 128 is silence in 8-bit PCM.
  std::string exact = File("exact.wav", MakePcmWave(narrow, Bytes(8000 * 180 + 7999, 128)));
  int sound = LoadSoundFile(exact.c_str(), 1, -1);
  ASSERT_NE(sound, -1);
  EXPECT_EQ(FindSoundRecord(sound)->streamed, 0);
  EXPECT_EQ(GetSoundTotalTime(sound), 180999);

  // Longer sounds become streams over the file's bytes.
  std::string longer = File("longer.wav", MakePcmWave(narrow, Bytes(8000 * 181, 128)));
  int streamed = LoadSoundFile(longer.c_str(), 1, -1);
  ASSERT_NE(streamed, -1);
  EXPECT_EQ(FindSoundRecord(streamed)->streamed, 1);
  EXPECT_EQ(FindSoundRecord(streamed)->primed, 1);
  EXPECT_EQ(GetSoundTotalTime(streamed), 181000);
  EXPECT_EQ(SoundHandles().liveCount, 2);
}

TEST_F(SoundHandleTest, CreationTypesSetterAndStreamingTypes) {
  EXPECT_EQ(SetSoundCreationType(1), 0);
  // Type 1 is accepted but reads back as 0. The refused values 4 and -1 further down leave the
  // type set before them in force.
  EXPECT_EQ(GetSoundCreationType(), 0);
  EXPECT_EQ(SetSoundCreationType(2), 0);
  EXPECT_EQ(SetSoundCreationType(4), -1);
  EXPECT_EQ(SetSoundCreationType(-1), -1);
  EXPECT_EQ(GetSoundCreationType(), 2);
  std::string path = File("tone.wav", MakePcmWave(kMono16, MakeSinePcm(kMono16, 440, 500)));
  for (int type : {2, 3}) {
    SetSoundCreationType(type);
    int sound = LoadSoundFile(path.c_str(), 3, -1);
    ASSERT_NE(sound, -1) << type;
    EXPECT_EQ(FindSoundRecord(sound)->streamed, 1);
    EXPECT_EQ(FindSoundRecord(sound)->engineOpened[0], 1);
    EXPECT_EQ(PlaySoundHandle(sound, kPlayBack, 1), 0);
    EXPECT_EQ(CheckSoundHandlePlaying(sound), 1);
    EXPECT_EQ(DeleteSoundHandle(sound), 0);  // closes the file a type-3 source keeps open
  }
  // Type 3 is still set from the loop, so this load takes the streaming road, which logs a
  // different line for a missing file than the whole-sound road does.
  LogRecorder log;
  std::string missing = (folder_ / "missing.wav").string();
  EXPECT_EQ(LoadSoundFile(missing.c_str(), 3, -1), -1);
  EXPECT_TRUE(log.Contains("右記のＷＡＶファイルのロードに失敗しました：" + missing));
  SetSoundCreationType(0);
  EXPECT_EQ(SetSoundDecoderDisableBits(kDisablePcmWave | kDisableAcmWave), 0);
  EXPECT_EQ(LoadSoundFile(path.c_str(), 3, -1), -1);  // no back end left for a WAVE
  // The switches act on every later load, so they are cleared again, and the same file then loads
  // as proof that only they caused the failure.
  SetSoundDecoderDisableBits(0);
  EXPECT_NE(LoadSoundFile(path.c_str(), 3, -1), -1);
}

TEST_F(SoundHandleTest, PlayTimeAndLengths) {
  const PcmSpec stereo{2, 44100, 16};
  Bytes wave = MakePcmWave(stereo, Bytes(2 * 44100 * 4, 0));
  SoundLoadParams params{0, 0, 2, 0};
  int sound = AddSoundData(-1);
  ASSERT_EQ(LoadSoundFromMemory(&params, sound, wave.data(), int(wave.size()), 2, -1, 0), 0);
  EXPECT_EQ(GetSoundTotalSamples(sound), 88200);
  EXPECT_EQ(GetSoundTotalTime(sound), 2000);
  PlaySoundHandle(sound, kPlayBack, 1);
  // The first play uses buffer 1, so the cursor is set there. Half a second of 4-byte frames is
  // 88,200 bytes, or 22,050 frames, which makes 500 ms.
  HostSetPlayCursor(&FindSoundRecord(sound)->buffers[1], 44100 * 4 / 2);
  EXPECT_EQ(GetSoundHandlePlayTime(sound), 500);
}

TEST_F(SoundHandleTest, SamplesToMillisecondsIsExact) {
  EXPECT_EQ(SamplesToMilliseconds(44100, 44100), 1000);
  EXPECT_EQ(SamplesToMilliseconds(1, 44100), 0);
  EXPECT_EQ(SamplesToMilliseconds(44099, 44100), 999);
  // 2^31 - 1 samples at 1 Hz: the product needs more than 32 bits; the low 32 bits of
  // the exact quotient come back.
  uint64_t exact = uint64_t(0x7FFFFFFF) * 1000;
  // The exact result is 2,147,483,647,000, which does not fit an int. Its low 32 bits read as a
  // signed number are -1000, and that is what must come back.
  EXPECT_EQ(SamplesToMilliseconds(0x7FFFFFFF, 1), int(uint32_t(exact)));
  EXPECT_EQ(SamplesToMilliseconds(0x7FFFFFFF, 48000), int(uint64_t(0x7FFFFFFF) * 1000 / 48000));
}

TEST_F(SoundHandleTest, WaitingPlayReturnsWhenTheSoundEnds) {
  // The play below waits for the sound to end, which needs a device clock that runs.
  HostSoundFreezeClock(0);
  int sound = LoadTone(1, 1102);  // 50 ms
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(PlaySoundHandle(sound, kPlayNormal, 1), 0);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(CheckSoundHandlePlaying(sound), 0);
  // The lower bound stays well under the sound's 50 ms to allow for timing slack, yet still
  // catches a play that did not wait at all.
  EXPECT_GE(took, std::chrono::milliseconds(30));
  EXPECT_LT(took, std::chrono::milliseconds(2000));
}

// Files without PCM on every creation type, with the clock running and the stream passes
// the stream thread would run: a waiting play returns and a background play reports
// stopped within a second. The stand-in refuses a 0-byte buffer as DirectSound does, so
// creation type 0 streams them too. A 4-byte sound is the yardstick.
TEST_F(SoundHandleTest, SoundsWithoutPcmEndAtOnceOnEveryRoad) {
  HostSoundFreezeClock(0);
  std::vector<NamedBytes> files = MakeFilesWithoutPcm(kMono16);
  files.push_back({"4-byte WAVE", MakePcmWave(kMono16, Bytes(4, 0))});
  const auto second = std::chrono::milliseconds(1000);
  for (const NamedBytes& file : files) {
    // The yardstick is recognised by its address as the last element, so it must stay last, and
    // the loop must take the elements by reference.
    const bool yardstick = &file == &files.back();
    for (int type : {0, 2, 3}) {
      SCOPED_TRACE(std::string(file.name) + ", creation type " + std::to_string(type));
      ASSERT_EQ(SetSoundCreationType(type), 0);
      int sound = LoadSoundFile(File("nothing.snd", file.bytes).c_str(), 3, -1);
      ASSERT_NE(sound, -1);
      // Only the 4-byte sound on type 0 is held as a whole buffer; every other pairing is a
      // stream.
      EXPECT_EQ(FindSoundRecord(sound)->streamed, yardstick && type == 0 ? 0 : 1);
      EXPECT_TRUE(NormalPlayReturnsWithin(sound, second, RunSoundStreamPass));
      EXPECT_EQ(CheckSoundHandlePlaying(sound), 0);

      ASSERT_EQ(PlaySoundHandle(sound, kPlayBack, 1), 0);
      auto deadline = std::chrono::steady_clock::now() + second;
      // The stream passes are run by hand between the checks. The deadline keeps a sound that
      // never stops from hanging the test, and the check after the loop reports it.
      while (CheckSoundHandlePlaying(sound) == 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        RunSoundStreamPass();
      }
      EXPECT_EQ(CheckSoundHandlePlaying(sound), 0);
      EXPECT_EQ(DeleteSoundHandle(sound), 0);
    }
  }
}

TEST_F(SoundHandleTest, WaitingPlayReturnsAtOnceWhenQuitIsRequested) {
  int sound = LoadTone(1, 22050 * 5);  // five seconds, clock frozen: it never ends
  // The wait runs the message pump, and a result of -1 asks it to quit. The play then returns 0
  // and the sound goes on playing, since only the waiting is given up.
  HostSetPumpResult(-1);
  ASSERT_EQ(PlaySoundHandle(sound, kPlayNormal, 1), 0);
  HostSetPumpResult(0);
  EXPECT_EQ(CheckSoundHandlePlaying(sound), 1);
}

TEST_F(SoundHandleTest, WaveImageRoundTrip) {
  Bytes fmt = MakePcmFmt(kMono16);
  Bytes pcm = MakeSinePcm(kMono16, 440, 100);
  void* image = nullptr;
  int size = 0;
  ASSERT_EQ(BuildWaveFileImage(&image, &size, fmt.data(), int(fmt.size()), pcm.data(), int(pcm.size())), 0);
  // The 28 bytes are the 12-byte RIFF and WAVE header plus an 8-byte header for each of the fmt
  // and data chunks. The 200 bytes of PCM are even, so no pad byte follows.
  EXPECT_EQ(size, int(fmt.size() + pcm.size() + 28));
  Bytes expected = MakePcmWave(kMono16, pcm);
  ASSERT_EQ(size, int(expected.size()));
  EXPECT_EQ(std::memcmp(image, expected.data(), expected.size()), 0);
  // The image is allocated by the builder and belongs to the caller, who frees it with FreeMem.
  FreeMem(image);
}

TEST_F(SoundHandleTest, EverythingRefusesWhileSoundIsOff) {
  // The handle is made while sound is on, so the calls below are refused because the system is off
  // and not because the handle was bad from the start.
  int sound = LoadTone();
  ASSERT_EQ(TerminateSoundSystem(), 0);
  EXPECT_EQ(TerminateSoundSystem(), -1);
  EXPECT_EQ(PlaySoundHandle(sound, kPlayBack, 1), -1);
  EXPECT_EQ(StopSoundHandle(sound), -1);
  EXPECT_EQ(SetSoundHandleVolume(100, sound), -1);
  EXPECT_EQ(CheckSoundHandlePlaying(sound), -1);
  EXPECT_EQ(GetSoundTotalTime(sound), -1);
  EXPECT_EQ(DeleteSoundHandle(sound), -1);
  EXPECT_EQ(LoadSoundFile("x.wav", 3, -1), -1);
  ASSERT_EQ(InitSoundSystem(), 0);
  EXPECT_EQ(PlaySoundHandle(sound, kPlayBack, 1), -1);  // the restart emptied the table
}

TEST_F(SoundHandleTest, StartTwiceAndMidiBackendChoice) {
  EXPECT_EQ(InitSoundSystem(), -1);
  int sound = LoadTone();
  // Choosing the back end already in use changes nothing, so the sound survives. A real change
  // restarts the sound system, which empties the table and ends every handle.
  EXPECT_EQ(ChooseMidiBackend(0), 0);
  EXPECT_NE(FindSoundRecord(sound), nullptr);
  EXPECT_EQ(ChooseMidiBackend(1), 0);  // restart
  EXPECT_EQ(SoundState().midiMode, 1);
  EXPECT_EQ(FindSoundRecord(sound), nullptr);
  EXPECT_EQ(ChooseMidiBackend(0), 0);
}

// Damages valid files with a fixed-seed generator, so each run makes the same 120 files and a
// failure can be repeated. A load may be refused, but a sound that does load must play and delete
// without error.
TEST_F(SoundHandleTest, MutatedFilesThroughLoadSoundFileNeitherCrashNorLeak) {
  Bytes pcm = MakeSinePcm(kMono16, 440, 3000);
  const Bytes seeds[] = {MakePcmWave(kMono16, pcm), MakeOggSine(1, 22050, 440, 3000),
                         MakeRiffWave({{"bext", Bytes(3, 9), 0xFFFFFFFF, false},
                                       {"fmt ", MakePcmFmt(kMono16, true)},
                                       {"junk", Bytes(5, 1)},
                                       {"data", pcm}})};
  // This watch starts once the seeds are built and is checked by hand at the end, after every
  // loaded sound has been deleted.
  LeakWatch mutated{LeakWatch::Count::BlocksOnly};
  uint32_t state = 777;
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  std::string path = (folder_ / "mutated.snd").string();
  int loaded = 0;
  for (int round = 0; round < 120; ++round) {
    Bytes file = seeds[round % 3];
    int edits = 1 + int(next() % 4);
    for (int e = 0; e < edits; ++e) {
      // Odd rounds confine the edits to the first 64 bytes, where the headers are, so every seed
      // must be at least that long. As the seeds change every third round, each one gets both
      // kinds of damage.
      size_t span = round % 2 ? 64 : file.size();  // header bytes half of the time
      // The shift skips the generator's low bits, which repeat after short cycles and would make
      // the positions follow a pattern.
      file[(next() >> 8) % span] = uint8_t(next() >> 20);
    }
    // Every seventh round also cuts the file to a length from 0 up to one byte less than it had,
    // so an empty file is possible.
    if (round % 7 == 6) file.resize((next() >> 8) % file.size());
    WriteFileBytes(path, file);
    int sound = LoadSoundFile(path.c_str(), 2, -1);
    if (sound != -1) {
      ++loaded;
      EXPECT_EQ(PlaySoundHandle(sound, kPlayBack, 1), 0);
      EXPECT_EQ(DeleteSoundHandle(sound), 0);
    }
  }
  // Without at least one load that succeeds, the play and delete checks in the loop would never
  // have run.
  EXPECT_GT(loaded, 0);
  EXPECT_EQ(SoundHandles().liveCount, 0);
  mutated.Check();
}
