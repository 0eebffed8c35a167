// Device loss against movie graphics and loader-thread loads, over the recording device
// and the memory-backed textures (which take YV12 movie surfaces) with the host's loader
// threads: a movie graphic's YUV surface goes with the device and comes back on the new
// one with the frame; a loss asked for in the middle of a job's upload waits for the job;
// a movie loaded on a loader thread gets its movie, and every device call of that load
// runs on the main thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/graphics/depth_targets.h"
#include "engine/graphics/device_restore.h"
#include "engine/graphics/forwarded_calls.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_load.h"
#include "engine/graphics/graphics_log.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/host/d3d_host.h"
#include "engine/graphics/movie_graphic.h"
#include "engine/graphics/screen_targets.h"
#include "engine/graphics/texture_upload.h"
#include "engine/image/pixel_image.h"
#include "engine/korvex.h"
#include "engine/sound/movie/movie.h"
#include "engine/sound/movie/theora_decoder.h"
#include "engine/system/async_load.h"
#include "engine/system/engine_state.h"
#include "engine/system/loader_threads.h"
#include "engine/system/platform.h"
#include "tests/graphics/graphic_fixtures.h"
#include "tests/graphics/pure_fixture.h"
#include "tests/sound/movie_fixtures.h"
#include "tests/support/call_deadline.h"
#include "tests/support/leak_watch.h"

namespace {

DeviceRecorder* g_recorder = nullptr;
FakeDevice* g_textures = nullptr;
int g_backBuffer = 0;

// The host's device start after a loss: a new device of the same two tables (none while
// g_refuseStart is set, as when d3d9.dll cannot be had).
bool g_refuseStart = false;
int StartAgain() {
  if (g_refuseStart) {
    GraphicsSystem().direct3DInUse = 0;
    return -1;
  }
  g_textures->NewDevice();
  g_textures->Install(true, false);
  g_recorder->Install();
  ScreenSurfaces().backBuffer = &g_backBuffer;
  GraphicsSystem().direct3DInUse = 1;
  return 0;
}
void ReleaseTextures() { G_D3D_InstallTextureCalls(nullptr); }

uint32_t Photo(int x, int y) { return 0xFF000000u | uint32_t(200 - x * 3) << 16 | uint32_t(y * 6) << 8 | 0x40u; }

// The colour of the movie's first frame, 0x00RRGGBB.
uint32_t FirstFrameColour() {
  int bgr[3];
  TheoraRgb(FrameColour(0), bgr);
  return uint32_t(bgr[2]) << 16 | uint32_t(bgr[1]) << 8 | uint32_t(bgr[0]);
}

class DeviceLoss : public RecordedDevice {
 protected:
  static void SetUpTestSuite() {
    InitYuvToRgbTables();
    movie_ = TempPath("kvx_loss_movie.ogv");
    TheoraSpec spec;
    spec.frames = 2;
    ASSERT_TRUE(WriteFileBytes(movie_, MakeTheoraMovie(spec)));
    ASSERT_EQ(0, StartOneLoaderThread());
  }
  static void TearDownTestSuite() {
    EndOneLoaderThread();
    std::remove(movie_.c_str());
  }
  void SetUp() override {
    leaks_.Restart();
    RecordedDevice::SetUp();
    // Loader threads look graphics up beside the main thread.
    PlatformLockInit(&tableLock_);
    GraphicsSystem().graphicTableLock = &tableLock_;
    InstallTestTextures(&textures_);
    g_recorder = &rec;
    g_textures = &textures_;
    SystemState().initialised = 1;
    SystemState().windowed = 1;
    SetHostDeviceStart(StartAgain);
    SetHostDeviceRelease(ReleaseTextures);
    SetColorKey(255, 0, 255);
  }
  void TearDown() override {
    SetAsyncLoadSwitch(0);
    DeleteAllGraphics();
    G_D3D_DestroyTempTexturePool();
    EXPECT_EQ(0, textures_.liveObjects);
    for (const std::string& f : textures_.faults) ADD_FAILURE() << f;
    G_D3D_InstallTextureCalls(nullptr);
    SetHostDeviceStart(nullptr);
    SetHostDeviceRelease(nullptr);
    ResetGraphicTable();
    GraphicsSystem().graphicTableLock = nullptr;
    PlatformLockDelete(&tableLock_);
    SystemState().initialised = 0;
    RecordedDevice::TearDown();
    leaks_.Check();
  }
  // Serves the loader threads (with *serving set meanwhile, when given) until `done`
  // holds, running `eachPass` after each pass; false after 20 s.
  static bool ServeUntil(const std::function<bool()>& done, const std::function<void()>& eachPass = nullptr,
                         bool* serving = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) return false;
      if (serving != nullptr) *serving = true;
      ProcessMainThreadRequests();
      if (serving != nullptr) *serving = false;
      if (eachPass) eachPass();
      std::this_thread::yield();
    }
    return true;
  }
  static int LoadFile(const std::string& name, int async) {
    GraphicLoadParams p;
    InitGraphicLoadParams(&p);
    p.fileName = name.c_str();
    return LoadGraphicWithParams(&p, async, 0);
  }
  // Every pixel of the graphic within `tolerance` of `pixel`, or the first that is not.
  static std::string Mismatch(int graphic, int width, int height, const std::function<uint32_t(int, int)>& pixel,
                              int tolerance) {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    if (!ReadGraphic(graphic, &px, &w, &h)) return "cannot be read back";
    if (w != width || h != height) return "has the wrong size";
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t got = px[size_t(y) * w + x] & 0xFFFFFF, want = pixel(x, y) & 0xFFFFFF;
        for (int shift = 0; shift < 24; shift += 8)
          if (std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > tolerance) {
            char text[80];
            std::snprintf(text, sizeof(text), "(%d, %d) is %06x, not %06x", x, y, unsigned(got), unsigned(want));
            return text;
          }
      }
    return "";
  }
  static inline std::string movie_;
  FakeDevice textures_;
  PlatformLock tableLock_;
  LeakWatch leaks_;
};

// The YUV surface lives in the default pool: it goes with the device, the new device
// gets one of its own, and the graphic shows the frame on show again.
TEST_F(DeviceLoss, AMovieGraphicShowsItsFrameAgainAfterALoss) {
  const int g = LoadFile(movie_, 0);
  ASSERT_NE(g, -1);
  MovieHandleRecord* movie = GetMovieRecord(GetGraphicMovie(g));
  ASSERT_NE(nullptr, movie);
  void* before = GetTheoraYuvSurface(movie->decoder);
  ASSERT_NE(nullptr, before) << "the memory device takes YV12 surfaces";
  EXPECT_EQ("", Mismatch(g, 64, 48, [](int, int) { return FirstFrameColour(); }, 8));

  ASSERT_EQ(0, RecoverLostDevice());
  EXPECT_TRUE(textures_.faults.empty()) << textures_.faults.front();
  void* after = GetTheoraYuvSurface(movie->decoder);
  ASSERT_NE(nullptr, after);
  EXPECT_EQ(nullptr, textures_.Stale(after)) << "the surface is not the new device's";
  EXPECT_EQ("", Mismatch(g, 64, 48, [](int, int) { return FirstFrameColour(); }, 8));
  ASSERT_EQ(0, DeleteGraphicHandle(g));
  EXPECT_EQ(0, GetOpenMovieCount());
}

// Loader threads with `places` running places for one test; the suite's one thread
// again at its end.
class LoaderPlaces {
 public:
  explicit LoaderPlaces(int places) {
    EndOneLoaderThread();
    started_ = StartLoaderThreadsWithPlaces(places) == 0;
  }
  ~LoaderPlaces() {
    EndOneLoaderThread();
    StartOneLoaderThread();
  }
  bool started() const { return started_; }

 private:
  bool started_ = false;
};

// 96 background loads and, while they run, a loss. Threads that take their next job
// while the loss is under way give their running places up until it is over, so the
// jobs the loss waits for (suspended until a place is free once their requests were
// served) get places and end: the loss ends, and after the recovery every load shows its
// pixels or reported failure. With 1, 2 and 7 places, as on 2, 3 and 8 processors.
TEST_F(DeviceLoss, ALossDuringABatchOfLoadsEnds) {
  const Bytes png = MakePng(96, 64, Photo);
  GraphicLoadParams settings;
  InitGraphicLoadParams(&settings);
  for (const int places : {1, 2, 7}) {
    SCOPED_TRACE("running places " + std::to_string(places));
    const LoaderPlaces threads(places);
    ASSERT_TRUE(threads.started());
    std::vector<int> loads;
    for (int i = 0; i < 96; ++i)
      loads.push_back(
          LoadGraphicFromMemoryWithParams(&settings, 0, -1, png.data(), int(png.size()), nullptr, 0, 0, 0, 1));
    {
      const CallDeadline bound("the loss during 96 loads with " + std::to_string(places) + " running place(s)",
                               std::chrono::seconds(30));
      ReleaseGraphicsDevice();
    }
    ASSERT_EQ(0, RecoverLostDevice());
    ASSERT_TRUE(ServeUntil([&] { return GetAsyncLoadJobCount() == 0; }));
    int drawn = 0;
    for (const int g : loads) {
      if (g == -1 || !IsValidGraphicHandle(g)) continue;  // the load reported failure
      EXPECT_EQ("", Mismatch(g, 96, 64, Photo, 0)) << "graphic " << g;
      ++drawn;
    }
    std::printf("%d running place(s): %d of 96 loads drawn\n", places, drawn);
    EXPECT_EQ(0, CountLoaderDeviceHolds());
    DeleteAllGraphics();
  }
}

// Loads made while the device is away (full screen was left) keep their graphics: their
// storage waits without textures, and the recovery gives them their pixels from the
// source the load recorded. On the main thread and on a loader thread.
TEST_F(DeviceLoss, LoadsWhileTheDeviceIsAwayGetTheirPixelsAtTheRecovery) {
  const Bytes png = MakePng(40, 24, Photo);
  GraphicLoadParams settings;
  InitGraphicLoadParams(&settings);
  for (const int async : {0, 1}) {
    SCOPED_TRACE(async ? "on a loader thread" : "on the main thread");
    ReleaseGraphicsDevice();
    std::vector<int> loads;
    for (int i = 0; i < 4; ++i)
      loads.push_back(
          LoadGraphicFromMemoryWithParams(&settings, 0, -1, png.data(), int(png.size()), nullptr, 0, 0, 0, async));
    ASSERT_TRUE(ServeUntil([&] { return GetAsyncLoadJobCount() == 0; }));
    ASSERT_EQ(0, RecoverLostDevice());
    for (const int g : loads) {
      ASSERT_NE(-1, g);
      ASSERT_TRUE(IsValidGraphicHandle(g)) << "a load made while the device was away lost its graphic";
      EXPECT_EQ("", Mismatch(g, 40, 24, Photo, 0));
    }
    DeleteAllGraphics();
  }
}

// Loads on a loader thread made while the device is awaited, and the device made again
// by the message pass's retry while they run: a job that found no device when it set up
// its storage must not find one when it fills it (the storage would have no textures to
// fill), so the retry makes the device only once no job holds it. Every load gets its
// pixels; under ThreadSanitizer the jobs' look at the device is ordered after its making.
TEST_F(DeviceLoss, LoadsWhileTheDeviceIsAwaitedMeetTheRetryWhole) {
  const Bytes png = MakePng(96, 64, Photo);
  GraphicLoadParams settings;
  InitGraphicLoadParams(&settings);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    g_refuseStart = true;
    ASSERT_EQ(-1, RecoverLostDevice());
    g_refuseStart = false;
    ASSERT_EQ(1, GraphicsSystem().deviceAwaited);
    std::vector<int> loads;
    for (int i = 0; i < 6; ++i)
      loads.push_back(LoadGraphicFromMemoryWithParams(&settings, 0, -1, png.data(), int(png.size()), nullptr, 0, 0, 0, 1));
    // Let the first job start, then ask for the device as the message pass does.
    for (int i = 0; i < 2000 && CountLoaderDeviceHolds() == 0 && GetAsyncLoadJobCount() != 0; ++i)
      std::this_thread::yield();
    EXPECT_EQ(0, RetryAwaitedGraphicsDevice());
    ASSERT_TRUE(ServeUntil([&] { return GetAsyncLoadJobCount() == 0; }));
    EXPECT_EQ(0, GraphicsSystem().deviceAwaited);
    for (const int g : loads) {
      ASSERT_NE(-1, g);
      ASSERT_TRUE(IsValidGraphicHandle(g)) << "a load made while the device was awaited lost its graphic";
      EXPECT_EQ("", Mismatch(g, 96, 64, Photo, 0));
    }
    DeleteAllGraphics();
    if (HasFailure()) return;
  }
}

// A recovery that the new device refused nothing is complete: no further recovery is
// due. Cells of a divided load past its grid (10 cells of 4 x 2) have no storage and get
// no pixels back, which is no refusal.
TEST_F(DeviceLoss, CellsPastTheGridLeaveTheRecoveryComplete) {
  const Bytes png = MakePng(64, 32, Photo);
  int cells[10];
  ASSERT_EQ(0, LoadDivGraphicFromMemory(png.data(), int(png.size()), 10, 4, 2, 16, 16, cells, 0, 0, nullptr, 0));
  ASSERT_EQ(0, RecoverLostDevice());
  EXPECT_EQ(0, GraphicsSystem().deviceAwaited) << "a clean recovery was counted incomplete";
  for (int k = 0; k < 8; ++k) {
    const int x0 = (k % 4) * 16, y0 = (k / 4) * 16;
    EXPECT_EQ("", Mismatch(cells[k], 16, 16, [x0, y0](int x, int y) { return Photo(x + x0, y + y0); }, 0)) << "cell " << k;
  }
  GraphicsSystem().deviceAwaited = 0;
}

// A file replaced by a smaller one after its divided load: the cells it no longer covers
// are logged and left as they are, as cells of a file that no longer decodes are, and
// the recovery is complete (no retry would fill them); the cell it still covers gets the
// new file's pixels.
std::vector<std::string> g_lossLog;
int CollectLossLog(const char* line) {
  g_lossLog.push_back(line);
  return 0;
}
uint32_t Shrunk(int x, int y) { return 0xFF000000u | uint32_t(x * 10) << 16 | 0x2000u | uint32_t(y * 12); }

TEST_F(DeviceLoss, CellsAReplacedFileNoLongerCoversAreLeftAndTheRecoveryIsComplete) {
  const std::string file = TempPath("kvx_loss_shrunk_" + std::to_string(getpid()) + ".png");
  ASSERT_TRUE(WriteFileBytes(file, MakePng(64, 32, Photo)));
  int cells[8];
  ASSERT_EQ(0, LoadDivGraphicFromFile(file.c_str(), 8, 4, 2, 16, 16, cells, 0));
  ASSERT_TRUE(WriteFileBytes(file, MakePng(16, 16, Shrunk)));
  g_lossLog.clear();
  SetGraphicsLogSink(CollectLossLog);
  ASSERT_EQ(0, RecoverLostDevice());
  SetGraphicsLogSink(nullptr);
  std::remove(file.c_str());
  EXPECT_EQ(0, GraphicsSystem().deviceAwaited) << "a cell no retry can fill made the recovery due again";
  EXPECT_EQ("", Mismatch(cells[0], 16, 16, Shrunk, 0));
  int logged = 0;
  for (const std::string& line : g_lossLog) logged += line.find("復帰できませんでした") != std::string::npos;
  EXPECT_EQ(7, logged) << "each cell left is named once in the log";
  GraphicsSystem().deviceAwaited = 0;
}

// A movie graphic after a loss whose frame on show has no picture: the new YUV surface
// holds nothing, and stretching it would paint the graphic with whatever it holds (the
// memory device's zero bytes give a green). The graphic draws nothing new instead: it
// keeps what its new texture holds (zero bytes on the memory device).
TEST_F(DeviceLoss, AMovieFrameWithoutAPictureAfterALossPaintsNothingNew) {
  const int g = LoadFile(movie_, 0);
  ASSERT_NE(g, -1);
  MovieHandleRecord* movie = GetMovieRecord(GetGraphicMovie(g));
  ASSERT_NE(nullptr, movie);
  ASSERT_NE(nullptr, GetTheoraYuvSurface(movie->decoder));
  ReleaseGraphicsDevice();
  TheoraDecoder* d = movie->decoder;
  int shown = 0;
  for (int i = 0; i < d->stockCount; ++i)
    if (d->stock[i].used && d->stock[i].frame == d->displayFrame) {
      d->stock[i].picture = 0;  // as a frame whose packet was rejected
      ++shown;
    }
  ASSERT_GE(shown, 1);
  ASSERT_EQ(0, RecoverLostDevice());
  EXPECT_EQ("", Mismatch(g, 64, 48, [](int, int) { return 0u; }, 0));
  ASSERT_EQ(0, DeleteGraphicHandle(g));
}

// Queries on a graphic whose load job runs (and moves its record) take the table lock:
// the size, the draw target and depth graphic setters, the option flag and the deletion
// of every graphic. Every cell is asked, since the job links each in turn. Shown by
// ThreadSanitizer (the tsan entry) with the host loader thread.
TEST_F(DeviceLoss, QueriesOnALoadingGraphicTakeTheTableLock) {
  const Bytes png = MakePng(48, 32, Photo);
  GraphicLoadParams settings;
  InitGraphicLoadParams(&settings);
  for (int round = 0; round < 20; ++round) {
    int cells[6];
    ASSERT_EQ(0, LoadDivGraphicFromMemoryWithParams(&settings, 0, png.data(), int(png.size()), 6, 3, 2, 16, 16, cells,
                                                    0, 0, nullptr, 0, 1));
    const int g =
        LoadGraphicFromMemoryWithParams(&settings, 0, -1, png.data(), int(png.size()), nullptr, 0, 0, 0, 1);
    ASSERT_NE(-1, g);
    for (int pass = 0; pass < 40 && GetAsyncLoadJobCount() > 0; ++pass) {
      for (const int h : {g, cells[0], cells[1], cells[2], cells[3], cells[4], cells[5]}) {
        int w = 0, height = 0;
        GetGraphicSize(h, &w, &height);
        HasGraphicOptionFlag(h);
        SetDepthBufferGraphic(h);
        if (SelectDrawTarget(h) == 0) SelectDrawTarget(BackScreen);
      }
      ProcessMainThreadRequests();
      std::this_thread::yield();
    }
    if (round % 2 == 1) ASSERT_TRUE(ServeUntil([] { return GetAsyncLoadJobCount() == 0; }));
    DeleteAllGraphics();
    SetDepthBufferGraphic(-1);
    SelectDrawTarget(BackScreen);
  }
}

// A loss handled between the lock the main thread served for a job's upload and the
// job's update of the graphic's texture from that temporary texture: the loss waits
// until the job is done, so the device never gets a texture it released, and the
// restore gives the graphic its pixels on the new device.
TEST_F(DeviceLoss, ALossAskedForDuringAJobsUploadWaitsForTheJob) {
  const Bytes png = MakePng(32, 16, Photo);
  bool serving = false, lockServed = false, lossDone = false;
  textures_.gate = [&](const char* call, bool) {
    if (serving && std::string(call) == "LockRect") lockServed = true;
    return 0;
  };
  GraphicLoadParams settings;
  InitGraphicLoadParams(&settings);
  const int g = LoadGraphicFromMemoryWithParams(&settings, 0, -1, png.data(), int(png.size()), nullptr, 0, 0, 0, 1);
  ASSERT_NE(g, -1);
  const bool done = ServeUntil([&] { return IsGraphicLoading(g) != 1 && GetAsyncLoadJobCount() == 0; },
                               [&] {
                                 if (!lockServed || lossDone) return;
                                 lossDone = true;
                                 ReleaseGraphicsDevice();
                                 RecoverLostDevice();
                               },
                               &serving);
  ASSERT_TRUE(done);
  ASSERT_TRUE(lossDone) << "no lock was served for the job";
  for (const std::string& f : textures_.faults) ADD_FAILURE() << f;
  textures_.faults.clear();
  ASSERT_TRUE(IsValidGraphicHandle(g));
  EXPECT_EQ("", Mismatch(g, 32, 16, Photo, 0));
  EXPECT_EQ(0, CountLoaderDeviceHolds());
}

// Loads on 1 to 3 loader threads while the main thread presents: each present may let
// go of the idle staging textures (a batch seems over between two jobs) while a job is
// about to take one or has just taken one, and the main thread writes patches into
// graphics of the previous round through the same pool. Every load shows its pixels,
// every patch only its rectangle, and once the loads are over the pool is empty.
TEST_F(DeviceLoss, StagingTexturesLetGoBetweenJobsLeaveEveryLoadAndPatchWhole) {
  const int sizes[3][2] = {{40, 24}, {33, 17}, {61, 45}};
  Bytes pngs[3];
  for (int k = 0; k < 3; ++k) pngs[k] = MakePng(sizes[k][0], sizes[k][1], Photo);
  PixelImage patch{};
  ASSERT_EQ(CreateArgb8PixelImage(5, 3, &patch), 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) SetPixelImagePixel(&patch, x, y, 0x10, 0x20, 0x30, 255);
  auto patched = [](int x, int y) {
    return x >= 7 && x < 12 && y >= 5 && y < 8 ? 0xFF102030u : Photo(x, y);
  };
  GraphicLoadParams settings;
  InitGraphicLoadParams(&settings);
  for (const int places : {1, 2, 3}) {
    SCOPED_TRACE("running places " + std::to_string(places));
    const LoaderPlaces threads(places);
    ASSERT_TRUE(threads.started());
    std::vector<int> previous, released;
    for (int round = 0; round < 3; ++round) {
      // Three groups of four loads; after each the batch ends and the pool empties, so the
      // next group's jobs make their staging textures anew.
      std::vector<int> loads;
      size_t next = 0;
      RECT all{0, 0, 5, 3};
      for (int group = 0; group < 3; ++group) {
        for (int i = 0; i < 4; ++i) {
          const Bytes& png = pngs[loads.size() % 3];
          loads.push_back(
              LoadGraphicFromMemoryWithParams(&settings, 0, -1, png.data(), int(png.size()), nullptr, 0, 0, 0, 1));
          ASSERT_NE(loads.back(), -1);
        }
        ASSERT_TRUE(ServeUntil(
            [&] { return GetAsyncLoadJobCount() == 0 && GetTempTexturePoolCount() == 0; },
            [&] {
              released.push_back(G_D3D_ReleaseStagingAfterLoadBatch());
              if (next < previous.size() && released.size() % 2 == 0)
                EXPECT_EQ(0, TransferImageRectToGraphic(nullptr, nullptr, nullptr, 0, &patch, nullptr, &all, 7, 5,
                                                        previous[next++]));
            }));
      }
      ASSERT_EQ(next, previous.size());
      for (size_t i = 0; i < previous.size(); ++i)
        EXPECT_EQ("", Mismatch(previous[i], sizes[i % 3][0], sizes[i % 3][1], patched, 0)) << "patched " << i;
      for (size_t i = 0; i < loads.size(); ++i)
        EXPECT_EQ("", Mismatch(loads[i], sizes[i % 3][0], sizes[i % 3][1], Photo, 0)) << "round " << round << " load " << i;
      previous = loads;
    }
    int lettings = 0;
    for (const int r : released) lettings += r > 0 ? 1 : 0;
    std::printf("%d running place(s): the pool was let go at %d of %zu passes\n", places, lettings, released.size());
    for (const std::string& f : textures_.faults) ADD_FAILURE() << f;
    textures_.faults.clear();
    EXPECT_GE(lettings, 9);
    EXPECT_EQ(0, CountLoaderDeviceHolds());
    DeleteAllGraphics();
  }
  FreePixelImage(&patch);
}

// A movie file loaded as a graphic on a loader thread: the job's own graphic gets the
// movie (its frame callback, the first frame), every device call of the load, the YUV
// surface's creation and first frame among them, runs on the main thread, and deleting
// the graphic closes the movie.
TEST_F(DeviceLoss, AMovieLoadedOnALoaderThreadGetsItsMovie) {
  const uint32_t mainThread = PlatformCurrentThreadId();
  int offMain = 0;
  textures_.gate = [&](const char*, bool) {
    if (PlatformCurrentThreadId() != mainThread) ++offMain;
    return 0;
  };
  SetAsyncLoadSwitch(1);
  const int g = LoadFile(movie_, 1);
  SetAsyncLoadSwitch(0);
  ASSERT_NE(g, -1);
  ASSERT_TRUE(ServeUntil([&] { return IsGraphicLoading(g) != 1 && GetAsyncLoadJobCount() == 0; }));
  ASSERT_TRUE(IsGraphicUsable(g));
  EXPECT_EQ(0, offMain) << "device calls made on the loader thread";
  const int movie = GetGraphicMovie(g);
  ASSERT_NE(-1, movie);
  MovieHandleRecord* record = GetMovieRecord(movie);
  ASSERT_NE(nullptr, record);
  EXPECT_NE(nullptr, GetTheoraYuvSurface(record->decoder));
  EXPECT_EQ("", Mismatch(g, 64, 48, [](int, int) { return FirstFrameColour(); }, 8));
  ASSERT_EQ(0, DeleteGraphicHandle(g));
  EXPECT_EQ(0, GetOpenMovieCount());
}

}  // namespace
