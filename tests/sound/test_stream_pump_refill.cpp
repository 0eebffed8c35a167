// On a one-processor machine the message pump refills the streamed sounds itself, on the
// game's thread and holding no lock of its own, while loader threads load streamed
// sounds and link them into the list the refill walks.
#include <chrono>
#include <string>
#include <vector>

#include "engine/sound/sound_load.h"
#include "engine/sound/sound_play.h"
#include "engine/sound/sound_stream.h"
#include "tests/sound/loader_thread_sound_test.h"

namespace {

const PcmSpec kMono16{1, 22050, 16};

using StreamPumpTest = LoaderThreadSoundTest;

TEST_F(StreamPumpTest, ThePumpsRefillWalksTheStreamsWhileLoaderThreadsAddThem) {
  const std::string file = File("tone.wav", MakePcmWave(kMono16, MakeSinePcm(kMono16, 440, 22050 / 5)));
  ASSERT_EQ(SetSoundCreationType(kSoundCreateStreamImage), 0);
  HostSoundFreezeClock(0);  // the cursors of playing streams move with the clock
  TestLoaderThreads loaders(2);
  const auto start = std::chrono::steady_clock::now();
  int rounds = 0, refills = 0;
  while (rounds < 20 || std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300)) {
    std::vector<int> sounds;
    for (int i = 0; i < 6; ++i) {
      sounds.push_back(LoadSoundFile(file.c_str(), 1, -1));
      ASSERT_NE(sounds.back(), -1);
    }
    ASSERT_TRUE(WhileJobsRun(std::chrono::seconds(20), [&] {
      // The pump's service (FrameServices().refillStreamSounds) as it calls it.
      EXPECT_EQ(RefillAllStreamSounds(), 0);
      ++refills;
    })) << "round " << rounds;
    for (int sound : sounds) {
      ASSERT_EQ(PlaySoundHandle(sound, kPlayLoop, 1), 0);
      EXPECT_EQ(RefillAllStreamSounds(), 0);
      EXPECT_EQ(CheckSoundHandlePlaying(sound), 1);
    }
    for (int sound : sounds) EXPECT_EQ(DeleteSoundHandle(sound), 0);
    ++rounds;
  }
  EXPECT_GT(refills, 0) << "no refill ran while loads were under way";
}

}  // namespace
