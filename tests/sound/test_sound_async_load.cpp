// Asynchronous sound loads that fail on a loader thread delete their sounds there, while
// the game's thread goes on calling the whole-sound operations on the handles it was
// given: every call sees the sound either still loading or gone, never half freed.
#include <chrono>
#include <string>
#include <vector>

#include "engine/sound/sound_load.h"
#include "engine/sound/sound_play.h"
#include "tests/sound/loader_thread_sound_test.h"

namespace {

const PcmSpec kMono16{1, 22050, 16};

// What a game does with a sound it has loaded; the results are not looked at while the
// load may still run.
void CallWholeSoundOperations(int sound) {
  SetSoundHandleVolume(200, sound);
  PlaySoundHandle(sound, kPlayBack, 1);
  CheckSoundHandlePlaying(sound);
  GetSoundHandlePlayTime(sound);
  GetSoundTotalTime(sound);
  StopSoundHandle(sound);
}

using AsyncSoundLoadTest = LoaderThreadSoundTest;

TEST_F(AsyncSoundLoadTest, FailedLoadsGoWhileTheGameCallsTheirHandles) {
  const std::string good = File("tone.wav", MakePcmWave(kMono16, MakeSinePcm(kMono16, 440, 2205)));
  const std::string undecodable = File("noise.wav", Bytes(3000, 0x5A));
  const std::string missing = (folder_ / "missing.wav").string();
  const std::string names[] = {undecodable, missing, undecodable, good};
  TestLoaderThreads loaders(2);
  const auto start = std::chrono::steady_clock::now();
  int rounds = 0;
  while (rounds < 20 || std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300)) {
    std::vector<int> sounds;
    for (int i = 0; i < 8; ++i) {
      sounds.push_back(LoadSoundFile(names[i % 4].c_str(), 3, -1));
      ASSERT_NE(sounds.back(), -1) << "a queued load gives its handle at once";
    }
    ASSERT_TRUE(WhileJobsRun(std::chrono::seconds(20), [&] {
      for (int sound : sounds) CallWholeSoundOperations(sound);
    })) << "round " << rounds;
    for (size_t i = 0; i < sounds.size(); ++i) {
      const int sound = sounds[i];
      SCOPED_TRACE(names[i % 4]);
      if (names[i % 4] != good) {
        EXPECT_EQ(SetSoundHandleVolume(200, sound), -1);
        EXPECT_EQ(PlaySoundHandle(sound, kPlayBack, 1), -1);
        EXPECT_EQ(GetSoundTotalTime(sound), -1);
        EXPECT_EQ(DeleteSoundHandle(sound), -1) << "the failed load deleted the sound";
        continue;
      }
      EXPECT_EQ(SetSoundHandleVolume(200, sound), 0);
      EXPECT_EQ(PlaySoundHandle(sound, kPlayBack, 1), 0);
      EXPECT_EQ(GetSoundTotalTime(sound), 100);
      EXPECT_EQ(DeleteSoundHandle(sound), 0);
    }
    ++rounds;
  }
}

}  // namespace
