// A test with the sound system started on the native buffer stand-in (clocks frozen, no
// refusals) and a fresh folder for its files; both are gone again at its end.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "engine/sound/host/sound_buf_host.h"
#include "engine/sound/sound_system.h"
#include "engine/sound/sound_table.h"
#include "tests/sound/sound_fixtures.h"

class HostSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostFaults() = HostSoundFaults{};
    HostSoundFreezeClock(1);
    ASSERT_EQ(InitSoundSystem(), 0);
    folder_ = std::filesystem::temp_directory_path() /
              ("korvex-sound-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    HostFaults() = HostSoundFaults{};
    EXPECT_EQ(TerminateSoundSystem(), 0);
    EXPECT_EQ(HostLiveSoundBuffers(), 0);
    SetSoundCreationType(0);
    HostSoundFreezeClock(0);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string File(const char* name, const Bytes& bytes) {
    std::string path = (folder_ / name).string();
    WriteFileBytes(path, bytes);
    return path;
  }

  std::filesystem::path folder_;
};
