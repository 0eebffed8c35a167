// One lock order between graphics, movies, sounds and loader-thread loads, over the
// recording device, the memory-backed textures, the sound buffer stand-in and the host's
// loader threads. A movie graphic deleted while its sound track's load fails on a loader
// thread returns; the shut-down's walk of the sound table meets failed loads freeing
// their records; and one scenario takes every pair of locks the engine takes (graphic
// table, sound, AsyncLoadLock, movie, raw sound) so that ThreadSanitizer's lock-order
// detector sees each of them (the tsan.lock_order_tests entry fails on any report).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_load.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/movie_graphic.h"
#include "engine/graphics/texture_upload.h"
#include "engine/korvex.h"
#include "engine/sound/host/sound_buf_host.h"
#include "engine/sound/movie/movie.h"
#include "engine/sound/movie/theora_decoder.h"
#include "engine/sound/sound_load.h"
#include "engine/sound/sound_system.h"
#include "engine/sound/sound_table.h"
#include "engine/system/async_load.h"
#include "engine/system/engine_state.h"
#include "engine/system/loader_threads.h"
#include "engine/system/platform.h"
#include "engine/system/stream.h"
#include "tests/graphics/graphic_fixtures.h"
#include "tests/graphics/pure_fixture.h"
#include "tests/sound/movie_fixtures.h"
#include "tests/support/watchdog.h"

namespace {

// A PCM WAVE file: mono, 16 bits, 22050 Hz, `frames` samples of a square wave.
Bytes MakeWave(int frames) {
  Bytes b;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  auto put16 = [&](uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  };
  const uint32_t data = uint32_t(frames) * 2;
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  put32(36 + data);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(16);
  put16(1), put16(1), put32(22050), put32(44100), put16(2), put16(16);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  put32(data);
  for (int i = 0; i < frames; ++i) put16((i / 25) % 2 ? 0x2000 : 0xE000);
  return b;
}

class LockOrder : public RecordedDevice {
 protected:
  static void SetUpTestSuite() {
    InitYuvToRgbTables();
    silent_ = TempPath("kvx_lock_silent.ogv");
    voiced_ = TempPath("kvx_lock_voiced.ogv");
    wave_ = TempPath("kvx_lock_tone.wav");
    junk_ = TempPath("kvx_lock_junk.wav");
    picture_ = TempPath("kvx_lock_picture.png");
    TheoraSpec spec;
    spec.frames = 2;
    ASSERT_TRUE(WriteFileBytes(silent_, MakeTheoraMovie(spec)));  // no sound track: its load fails
    spec.withVorbis = true;
    ASSERT_TRUE(WriteFileBytes(voiced_, MakeTheoraMovie(spec)));
    ASSERT_TRUE(WriteFileBytes(wave_, MakeWave(2205)));
    ASSERT_TRUE(WriteFileBytes(junk_, Bytes(3000, 0x5A)));
    ASSERT_TRUE(WriteFileBytes(picture_, MakePng(24, 16, [](int x, int y) { return 0xFF000000u | uint32_t(x * 9) << 8 | uint32_t(y); })));
    ASSERT_EQ(0, StartOneLoaderThread());
  }
  static void TearDownTestSuite() {
    EndOneLoaderThread();
    for (const std::string* f : {&silent_, &voiced_, &wave_, &junk_, &picture_}) std::remove(f->c_str());
  }
  void SetUp() override {
    RecordedDevice::SetUp();
    PlatformLockInit(&tableLock_);
    GraphicsSystem().graphicTableLock = &tableLock_;
    InstallTestTextures(&textures_);
    SystemState().initialised = 1;
    SystemState().windowed = 1;
    SetColorKey(255, 0, 255);
    HostFaults() = HostSoundFaults{};
    HostSoundFreezeClock(1);
    ASSERT_EQ(0, InitSoundSystem());
    // A gated load waits a little after its gate opens, so that the game's call that
    // opened it is inside its locks when the job goes on.
    InstallFileOpenGate(std::chrono::milliseconds(50));
  }
  void TearDown() override {
    TheFileOpenGate().Open();
    SetAsyncLoadSwitch(0);
    EXPECT_TRUE(ServeUntilJobsEnd());
    DeleteAllGraphics();
    EXPECT_EQ(0, TerminateSoundSystem());
    EXPECT_EQ(0, GetOpenMovieCount());
    EXPECT_EQ(0, SoundHandles().liveCount);
    RemoveFileOpenGate();
    HostSoundFreezeClock(0);
    G_D3D_DestroyTempTexturePool();
    EXPECT_EQ(0, textures_.liveObjects);
    G_D3D_InstallTextureCalls(nullptr);
    ResetGraphicTable();
    GraphicsSystem().graphicTableLock = nullptr;
    PlatformLockDelete(&tableLock_);
    SystemState().initialised = 0;
    RecordedDevice::TearDown();
  }
  static int LoadGraphicFile(const std::string& name, int async) {
    GraphicLoadParams p;
    InitGraphicLoadParams(&p);
    p.fileName = name.c_str();
    return LoadGraphicWithParams(&p, async, 0);
  }

  static inline std::string silent_, voiced_, wave_, junk_, picture_;
  FakeDevice textures_;
  PlatformLock tableLock_;
};

// The movie's sound track loads on a loader thread and fails there while the graphic is
// deleted: the deletion closes the movie after leaving the graphic's locks, so the failed
// job can take the sound lock and then the AsyncLoadLock, delete its sound and end.
TEST_F(LockOrder, AMovieGraphicGoesWhileItsSoundTracksLoadFails) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    TheFileOpenGate().Shut(silent_);
    SetAsyncLoadSwitch(1);
    const int g = LoadGraphicFile(silent_, 0);
    ASSERT_NE(g, -1);
    const int movie = GetGraphicMovie(g);
    ASSERT_NE(movie, -1);
    const MovieHandleRecord* record = GetMovieRecord(movie);
    ASSERT_NE(nullptr, record);
    ASSERT_NE(-1, record->audio) << "the sound track's load is queued and gives its handle";
    ASSERT_TRUE(TheFileOpenGate().WaitReached(std::chrono::seconds(10))) << "no loader thread took the sound track's load";
    TheFileOpenGate().Open();
    {
      Watchdog watch("DeleteGraphicHandle of a movie graphic whose sound track's load fails",
                     std::chrono::seconds(20));
      EXPECT_EQ(0, DeleteGraphicHandle(g));
    }
    EXPECT_EQ(0, GetOpenMovieCount());
    SetAsyncLoadSwitch(0);
    ASSERT_TRUE(ServeUntilJobsEnd());
    EXPECT_EQ(0, SoundHandles().liveCount) << "the failed load deleted its sound";
  }
}

// The walk of the shut-down (and of a MIDI restart) over the sound table while failed
// loads free their records on the loader thread: it reads each slot under the sound lock.
TEST_F(LockOrder, DeletingAllSoundsMeetsFailedLoadsFreeingTheirRecords) {
  SetAsyncLoadSwitch(1);
  for (int round = 0; round < 6; ++round) {
    // Odd rounds fail every load: the walk then finds nothing to delete and takes no
    // lock of its own unless it reads the slots under the sound lock.
    for (int i = 0; i < 12; ++i)
      ASSERT_NE(-1, LoadSoundFile(i % 3 == 2 && round % 2 == 0 ? wave_.c_str() : junk_.c_str(), 2, -1));
    // The loader thread in the middle of the jobs, or (a plain sleep, which orders
    // nothing between the threads) done with them: the walk then reads slots whose
    // records it freed.
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 20));
    Watchdog watch("DeleteAllSoundHandles beside failing loads", std::chrono::seconds(20));
    EXPECT_EQ(0, DeleteAllSoundHandles());
    EXPECT_EQ(0, SoundHandles().liveCount);
  }
  SetAsyncLoadSwitch(0);
  ASSERT_TRUE(ServeUntilJobsEnd());
}

// Every kind of load and deletion at once: graphics loading (and failing) on the loader
// thread while the game's thread deletes graphics, sounds and movie graphics, and then
// ends as EndEngine does (all graphics, then the sound system).
TEST_F(LockOrder, EveryLoadAndDeletionTogetherKeepsOneLockOrder) {
  SetAsyncLoadSwitch(1);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Watchdog watch("a round of loads and deletions", std::chrono::seconds(60));
    const int picture = LoadGraphicFile(picture_, 1);
    const int missing = LoadGraphicFile(picture_ + ".missing", 1);
    const int voicedMovie = LoadGraphicFile(voiced_, 0);
    const int silentMovie = LoadGraphicFile(silent_, 0);
    const int queuedMovie = LoadGraphicFile(voiced_, 1);
    const int tone = LoadSoundFile(wave_.c_str(), 2, -1);
    const int junk = LoadSoundFile(junk_.c_str(), 2, -1);
    for (int h : {picture, missing, voicedMovie, silentMovie, queuedMovie, tone, junk}) ASSERT_NE(-1, h);
    // A divided load links its cells on the loader thread, one after another.
    int cells[6];
    ASSERT_EQ(0, LoadDivGraphicFromFile(picture_.c_str(), 6, 3, 2, 8, 8, cells, 1));
    ProcessMainThreadRequests();
    int w = 0, h = 0;
    GetGraphicSize(cells[5], &w, &h);
    EXPECT_EQ(0, DeleteGraphicHandle(cells[round]));  // waits for the job its other cells share
    EXPECT_EQ(0, DeleteGraphicHandle(voicedMovie));
    DeleteSoundHandle(junk);  // 0, or -1 once its failed load deleted it
    EXPECT_EQ(0, DeleteGraphicHandle(silentMovie));
    if (round == 0) {
      EXPECT_EQ(0, DeleteGraphicHandle(picture));
      EXPECT_EQ(0, DeleteGraphicHandle(queuedMovie));
    }
    if (round == 1) EXPECT_EQ(0, DeleteAllSoundHandles());
    ASSERT_TRUE(ServeUntilJobsEnd());
    EXPECT_EQ(-1, DeleteGraphicHandle(missing)) << "the failed load deleted its graphic";
    EXPECT_EQ(0, GetGraphicSize(cells[5], &w, &h));
    EXPECT_EQ(8, w);
    if (round == 2) {
      EXPECT_EQ(0, DeleteAllGraphics());
      EXPECT_EQ(0, TerminateSoundSystem());
      EXPECT_EQ(0, GetOpenMovieCount());
      ASSERT_EQ(0, InitSoundSystem());
    }
  }
}

}  // namespace
