// Raw sounds on the native buffer stand-in: the table, the player refill with its end
// tracking and silence, and the header of the WAVE capture file.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/sound/host/sound_buf_host.h"
#include "engine/sound/raw_sound.h"
#include "engine/sound/sound_system.h"
#include "tests/sound/sound_test_support.h"

namespace {

// Drives raw sound players on a host buffer whose play cursor the tests place by hand, and
// compares the bytes and positions each refill leaves behind. SetUp freezes the host clock, so the
// cursor stays put until MoveCursor sets it and runs one refill pass. Queued PCM goes into the
// buffer ahead of the cursor, followed by silence once the queue is empty. The last test lets the
// clock run and has a second thread do the refills. The capture test checks a WAVE file byte by
// byte.
const SoundWaveFormat kMono16Format{1, 1, 22050, 44100, 2, 16, 0};
const SoundWaveFormat kMono8Format{1, 1, 22050, 22050, 1, 8, 0};

// The values wrap at 256 and, as 7 is odd, repeat only after 256 bytes, so misplaced data shows
// up. Seed 1 gives 2, 9, 16.
Bytes Ramp(int bytes, uint8_t seed) {
  Bytes out(static_cast<size_t>(bytes));
  for (int i = 0; i < bytes; ++i) out[size_t(i)] = uint8_t(seed + i * 7 + 1);
  return out;
}

class RawSoundTest : public ::testing::Test {
 protected:
  // Faults are cleared and the clock frozen before the start, so nothing left by an earlier test
  // reaches the new system.
  void SetUp() override {
    HostFaults() = HostSoundFaults{};
    HostSoundFreezeClock(1);
    ASSERT_EQ(InitSoundSystem(), 0);
  }
  // Faults are cleared first so that a refused lock cannot disturb the shutdown. The buffer count
  // is read after it, when no player may still hold one.
  void TearDown() override {
    HostFaults() = HostSoundFaults{};
    EXPECT_EQ(TerminateSoundSystem(), 0);
    EXPECT_EQ(HostLiveSoundBuffers(), 0);
    HostSoundFreezeClock(0);
  }
  // The player must be live: FindRawSound gives null for a deleted handle, and the result is used
  // unchecked.
  static HostBufferView View(int player) {
    HostBufferView v{};
    HostInspectSoundBuf(&FindRawSound(player)->buffer, &v);
    return v;
  }
  static void MoveCursor(int player, uint32_t cursor) {
    RawSoundRecord* r = FindRawSound(player);
    HostSetPlayCursor(&r->buffer, cursor);
    EXPECT_EQ(RefillAllRawSoundPlayers(), 0);
  }
  LeakWatch leaks{LeakWatch::Count::BlocksOnly};
};

}  // namespace

TEST_F(RawSoundTest, EmptyTableAndKindChecks) {
  EXPECT_EQ(DeleteAllRawSoundData(), 0);
  EXPECT_EQ(DeleteAllRawSoundPlayers(), 0);
  EXPECT_EQ(RefillAllRawSoundPlayers(), 0);
  Bytes pcm = Ramp(100, 0);
  int data = AddRawSoundData(&kMono16Format, pcm.data(), int(pcm.size()));
  ASSERT_NE(data, -1);
  EXPECT_EQ((data >> 27) & 0xF, 13);
  // A delete that names the wrong kind is refused and leaves the record in place.
  EXPECT_EQ(DeleteRawSound(data, kRawSoundPlayer), -1);
  EXPECT_NE(FindRawSound(data), nullptr);
  EXPECT_EQ(DeleteRawSound(data, kRawSoundData), 0);
  EXPECT_EQ(DeleteRawSound(data, kRawSoundData), -1);

  int player = AddRawSoundPlayer(&kMono16Format, 8820, 2000);
  ASSERT_NE(player, -1);
  AddRawSoundData(&kMono16Format, pcm.data(), int(pcm.size()));
  // Data and players share one table, so clearing one kind must skip records of the other.
  EXPECT_EQ(DeleteAllRawSoundData(), 0);
  EXPECT_NE(FindRawSound(player), nullptr);
  EXPECT_EQ(DeleteAllRawSoundPlayers(), 0);
  EXPECT_EQ(FindRawSound(player), nullptr);
}

TEST_F(RawSoundTest, PlayerWritesQueuedDataThenSilenceAndTracksTheEnd) {
  int player = AddRawSoundPlayer(&kMono16Format, 8820, 2000);
  Bytes first = Ramp(3000, 1);
  ASSERT_EQ(QueueRawSoundPlayer(player, first.data(), int(first.size())), 0);
  ASSERT_EQ(StartRawSoundPlayer(player), 0);
  RawSoundRecord* r = FindRawSound(player);
  // Cursor 0 lies in the zone: two write-aheads, 3000 bytes of data and 1000 of silence.
  EXPECT_EQ(r->writePosition, 4000);
  EXPECT_EQ(r->endPosition, 3000);
  EXPECT_EQ(r->queuedFrames, 0);
  HostBufferView v = View(player);
  EXPECT_EQ(v.looping, 1);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), v.data));
  for (int i = 3000; i < 4000; ++i) ASSERT_EQ(v.data[i], 0) << i;

  // The write position is 1500 bytes ahead, less than one write-ahead of 2000, so a refill is due.
  // It fills up to the cursor plus two write-aheads: 2500 + 4000 = 6500.
  MoveCursor(player, 2500);  // before the end: 2500 bytes more of silence
  EXPECT_EQ(r->writePosition, 6500);
  EXPECT_EQ(r->ended, 0);
  // Here 6500 - 3500 leaves 3000 bytes of lead, more than one write-ahead. The end at 3000 is
  // still noticed, so end tracking does not depend on a write.
  MoveCursor(player, 3500);  // past the end, outside the zone: nothing written
  EXPECT_EQ(r->ended, 1);
  EXPECT_EQ(r->writePosition, 6500);

  Bytes more = Ramp(1000, 9);
  ASSERT_EQ(QueueRawSoundPlayer(player, more.data(), int(more.size())), 0);
  MoveCursor(player, 5000);  // new data after the end, then silence across the wrap
  EXPECT_EQ(r->ended, 0);
  EXPECT_EQ(r->endPosition, -1);
  // The target 5000 + 4000 = 9000 lies past the 8820-byte buffer and wraps to 180.
  EXPECT_EQ(r->writePosition, 180);
  v = View(player);
  EXPECT_TRUE(std::equal(more.begin(), more.end(), v.data + 6500));
  for (int i = 7500; i < 8820; ++i) ASSERT_EQ(v.data[i], 0) << i;
  EXPECT_EQ(DeleteRawSound(player, kRawSoundPlayer), 0);
}

TEST_F(RawSoundTest, EightBitSilenceAndRefusedLock) {
  int player = AddRawSoundPlayer(&kMono8Format, 4000, 1000);
  ASSERT_EQ(StartRawSoundPlayer(player), 0);
  HostBufferView v = View(player);
  // Silence for 8-bit sound is 0x7F rather than 0, and with nothing queued the start writes two
  // write-aheads of 1000 bytes.
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(v.data[i], 0x7F) << i;
  HostFaults().refuseLocks = 1;
  HostSetPlayCursor(&FindRawSound(player)->buffer, 1500);  // in the zone: a write is due
  EXPECT_EQ(RefillRawSoundPlayer(FindRawSound(player)), -1);
  HostFaults().refuseLocks = 0;
}

// The stereo frame sizes are 2, 4, 6 and 8 bytes; 1200 and 4800 divide evenly by all of them, so
// no width ends in a partial frame.
TEST_F(RawSoundTest, SilenceOverwritesStaleBytesAtEverySampleWidth) {
  struct WidthCase {
    uint16_t bits;
    uint8_t silence;
  } cases[] = {{8, 0x7F}, {16, 0}, {24, 0}, {32, 0}};
  for (const WidthCase& c : cases) {
    SCOPED_TRACE(c.bits);
    uint16_t align = uint16_t(2 * c.bits / 8);
    SoundWaveFormat format{1, 2, 22050, 22050u * align, align, c.bits, 0};
    int player = AddRawSoundPlayer(&format, 4800, 1200);
    ASSERT_NE(player, -1);
    // Whatever the buffer held before must not be played where silence belongs.
    SoundBuf* buffer = &FindRawSound(player)->buffer;
    void* first = nullptr;
    void* second = nullptr;
    uint32_t firstBytes = 0, secondBytes = 0;
    // A lock from offset 0 over the whole buffer does not wrap, so the first part covers all 4800
    // bytes.
    ASSERT_EQ(LockSoundBuf(buffer, 0, 4800, &first, &firstBytes, &second, &secondBytes), 0);
    std::memset(first, 0xA5, firstBytes);
    UnlockSoundBuf(buffer, first, firstBytes, second, secondBytes);

    ASSERT_EQ(StartRawSoundPlayer(player), 0);  // nothing queued: two write-aheads of silence
    HostBufferView v = View(player);
    for (int i = 0; i < 2400; ++i) ASSERT_EQ(v.data[i], c.silence) << i;
    // Bytes beyond the two write-aheads must keep the old pattern, which shows that the refill
    // stops where it should.
    for (int i = 2400; i < 4800; ++i) ASSERT_EQ(v.data[i], 0xA5) << i;
    EXPECT_EQ(DeleteRawSound(player, kRawSoundPlayer), 0);
  }
}

TEST_F(RawSoundTest, CaptureFileGetsItsHeaderWhenFinished) {
  EXPECT_EQ(FinishWaveCapture(), -1);
  std::string path = (std::filesystem::temp_directory_path() / "korvex-capture.wav").string();
  ASSERT_EQ(StartWaveCapture(path.c_str()), 0);
  Bytes pcm = Ramp(400, 3);
  // The count is in frames: 100 stereo 16-bit frames of 4 bytes are the 400 bytes of PCM.
  ASSERT_EQ(WriteWaveCaptureFrames(pcm.data(), 100), 0);
  ASSERT_EQ(FinishWaveCapture(), 0);
  EXPECT_EQ(FinishWaveCapture(), -1);
  std::ifstream in(path, std::ios::binary);
  Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::remove(path.c_str());
  ASSERT_EQ(file.size(), size_t(46 + 400));
  // The sizes are little-endian: 0x01B6 is 438, the 446-byte file less the first 8, and 0x0190 is
  // the 400 bytes of data. The format chunk is 18 bytes long, giving a header of 46. 0x2B110 is
  // 176400 bytes a second, 44100 * 4.
  const uint8_t header[46] = {'R', 'I', 'F', 'F', 0xB6, 0x01, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                              18,  0,   0,   0,   1,    0,    2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0,
                              4,   0,   16,  0,   0,    0,    'd', 'a', 't', 'a', 0x90, 0x01, 0, 0};
  EXPECT_TRUE(std::equal(header, header + 46, file.begin()));
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), file.begin() + 46));
}

// The program queues PCM into players and deletes them while the stream thread's passes
// refill their buffers from the rings, with cursors that move with the clock.
TEST_F(RawSoundTest, PlayersTakeQueuedDataBesideTheStreamThread) {
  HostSoundFreezeClock(0);
  StreamPassThread streamThread;
  const Bytes chunk = Ramp(88, 3);  // 1 ms
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
  int rounds = 0;
  // Runs for at least a second and until 100 passes were made, but gives up after 20 seconds so
  // that a stuck thread fails the test instead of hanging it.
  while ((elapsed() < std::chrono::milliseconds(1000) || streamThread.Passes() < 100) &&
         elapsed() < std::chrono::seconds(20)) {
    // A lead of 5 ms: the passes take from the ring every few milliseconds.
    const int player = AddRawSoundPlayer(&kMono16Format, 8820, 220);
    ASSERT_NE(player, -1);
    ASSERT_EQ(QueueRawSoundPlayer(player, chunk.data(), int(chunk.size())), 0);
    ASSERT_EQ(StartRawSoundPlayer(player), 0);
    for (int i = 0; i < 40; ++i) {
      PlatformSleep(1);
      EXPECT_EQ(QueueRawSoundPlayer(player, chunk.data(), int(chunk.size())), 0);
    }
    // The player is deleted while passes may be running, so the delete and the refill have to keep
    // out of each other's way.
    EXPECT_EQ(DeleteRawSound(player, kRawSoundPlayer), 0);
    ++rounds;
  }
  // The thread is stopped before TearDown ends the sound system its passes work on.
  streamThread.Stop();
  EXPECT_GE(streamThread.Passes(), 100);
  EXPECT_GT(rounds, 0);
}
