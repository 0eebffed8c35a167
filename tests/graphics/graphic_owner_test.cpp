// A graphic's record and its handle value have one owner while loader threads run jobs:
// every public call that takes a graphic, made over and over on graphics whose jobs run
// (whole loads, divided loads, loads that fail at the decode, at the linking of their
// cells and at the set-up), with 1, 2 and 3 loader threads, with and without the table's
// switch that hands a just-freed value to the next creation; a failed set-up on a
// loader thread that must not delete a value twice; a background load's colour key and
// size. Over the recording device and the memory-backed textures (also in the
// ThreadSanitizer tree, where any report fails the entry).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/graphics/blend_state.h"
#include "engine/graphics/depth_targets.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/filter/image_filter.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_load.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/screen_access.h"
#include "engine/graphics/screen_targets.h"
#include "engine/graphics/texture_upload.h"
#include "engine/korvex.h"
#include "engine/image/pixel_image_types.h"
#include "engine/softrender/memimg.h"
#include "engine/sound/movie/movie.h"
#include "engine/sound/movie/theora_decoder.h"
#include "engine/system/async_load.h"
#include "engine/system/engine_state.h"
#include "engine/system/loader_threads.h"
#include "engine/system/platform.h"
#include "engine/system/stream.h"
#include "tests/graphics/graphic_fixtures.h"
#include "tests/graphics/pure_fixture.h"
#include "tests/sound/movie_fixtures.h"
#include "tests/support/watchdog.h"
#ifdef _WIN32
#include "tests/graphics/device_fixture.h"
#include "tests/graphics/started_device_fixture.h"
#endif

namespace {

uint32_t Pattern(int x, int y) { return 0xFF000000u | uint32_t(x * 6) << 16 | uint32_t(y * 8) << 8 | 0x40; }

// The files the loads read: a picture, one too wide for a storage of 8-texel tiles, a file
// that is no image, and a movie. The process's id in the names: two work trees' runs
// share one temporary folder.
struct OwnerFiles {
  std::string picture, wide, junk, movie;
};
OwnerFiles g_files;

void WriteOwnerFiles() {
  const std::string own = "kvx_owner_" + std::to_string(getpid());
  g_files = OwnerFiles{TempPath(own + "_picture.png"), TempPath(own + "_wide.png"), TempPath(own + "_junk.png"),
                       TempPath(own + "_movie.ogv")};
  InitYuvToRgbTables();
  TheoraSpec spec;
  spec.frames = 2;
  ASSERT_TRUE(WriteFileBytes(g_files.movie, MakeTheoraMovie(spec)));
  ASSERT_TRUE(WriteFileBytes(g_files.picture, MakePng(40, 30, Pattern)));
  ASSERT_TRUE(WriteFileBytes(g_files.wide, MakePng(200, 8, Pattern)));
  ASSERT_TRUE(WriteFileBytes(g_files.junk, Bytes(600, 0x5A)));
}

void RemoveOwnerFiles() {
  for (const std::string* f : {&g_files.picture, &g_files.wide, &g_files.junk, &g_files.movie}) std::remove(f->c_str());
}

GraphicLoadParams Params(int tilingLimit = 0) {
  GraphicLoadParams p;
  InitGraphicLoadParams(&p);
  p.create.tilingLimit = tilingLimit;
  return p;
}

int LoadWhole(const std::string& name, int async, int tilingLimit = 0, int drawable = 0) {
  GraphicLoadParams p = Params(tilingLimit);
  p.create.drawable = drawable;
  p.fileName = name.c_str();
  return LoadGraphicWithParams(&p, async, 0);
}

int LoadCells(const std::string& name, int count, int across, int size, int* cells, int tilingLimit = 0) {
  const GraphicLoadParams p = Params(tilingLimit);
  return LoadDivGraphicFromFileWithParams(&p, 0, name.c_str(), count, across, (count + across - 1) / across, size,
                                          size, cells, 0, 0, 1);
}

// A drawable graphic of the caller's, made on the game's thread.
int MakeDrawable() {
  GraphicCreateSettings s;
  InitGraphicCreateSettings(&s);
  s.drawable = 1;
  return MakeEmptyGraphic(&s, 4, 4, 0, 0);
}

class GraphicOwner : public RecordedDevice {
 protected:
  static void SetUpTestSuite() { WriteOwnerFiles(); }
  static void TearDownTestSuite() { RemoveOwnerFiles(); }
  void SetUp() override {
    RecordedDevice::SetUp();
    PlatformLockInit(&tableLock_);
    GraphicsSystem().graphicTableLock = &tableLock_;
    InstallTestTextures(&textures_);
    SystemState().initialised = 1;
    SystemState().windowed = 1;
    SetColorKey(255, 0, 255);
    InstallFileOpenGate(std::chrono::milliseconds(0));
  }
  void TearDown() override {
    TheFileOpenGate().Open();
    SetAsyncLoadSwitch(0);
    EXPECT_TRUE(ServeUntilJobsEnd());
    if (threads_) EndOneLoaderThread();
    SetGraphicValueReuseForTests(0);
    GraphicsSystem().direct3DInUse = 1;
    DeleteAllGraphics();
    RemoveFileOpenGate();
    G_D3D_DestroyTempTexturePool();
    G_D3D_InstallTextureCalls(nullptr);
    EXPECT_EQ(0, textures_.liveObjects);
    ResetGraphicTable();
    GraphicsSystem().graphicTableLock = nullptr;
    PlatformLockDelete(&tableLock_);
    SystemState().initialised = 0;
    RecordedDevice::TearDown();
  }
  void StartThreads(int places) {
    ASSERT_EQ(0, StartLoaderThreadsWithPlaces(places));
    threads_ = true;
  }
  FakeDevice textures_;
  PlatformLock tableLock_;
  bool threads_ = false;
};

// One graphic of a round: its handle, the size it has once loaded (0 x 0: never known),
// whether its load fails, and whether calls may write its pixels (not the graphic whose
// pixels are held against the game thread's load).
struct Watched {
  int handle;
  int width, height;
  bool fails;
  bool writable = true;
};

// A call on a graphic that is loading before and after it refuses; otherwise it answers
// as on the loaded graphic (the round's end checks what the loads left).
template <class Call>
void RefusedWhileLoading(int handle, const char* call, Call&& make) {
  const bool before = IsGraphicLoading(handle) > 0;
  const int result = make();
  if (before && IsGraphicLoading(handle) > 0) {
    ASSERT_EQ(-1, result) << call << " took a loading graphic";
  }
}

// Every public call that takes a graphic, on a graphic whose job may run: each refuses
// or answers as it does on the loaded graphic. A failed load's graphic is never usable.
// `other` is a loaded drawable graphic of the caller's, the second graphic of copies and
// filters.
// With values reused at once a failed load's value names another graphic from the moment
// its job deletes it (one a loader thread makes too), so its answers are not checked
// (`answers` false); the calls are still made.
void CallEverything(const Watched& g, int other, int* flag, bool answers) {
  int w = -5, h = -5;
  const int sized = GetGraphicSize(g.handle, &w, &h);
  if (answers && sized == 0) {
    ASSERT_EQ(g.width, w) << "a loading graphic answered a size that is not its image's";
    ASSERT_EQ(g.height, h);
  } else if (answers) {
    ASSERT_EQ(-1, sized);
  }
  if (g.fails && answers) {
    ASSERT_EQ(0, IsGraphicUsable(g.handle)) << "a failed load's graphic was usable";
  }
  const int x = 3, y = 5, gh = g.handle;
  DrawGraphicAt(x, y, gh, 1);
  DrawGraphicStretched(0, 0, 17, 9, gh, 1);
  DrawGraphicStretchedFloat(0.5f, 0.5f, 9.5f, 11.5f, gh, 0);
  DrawGraphicRotated(20, 20, 1.5, 0.3, gh, 1, 1);
  DrawGraphicMirrored(x, y, gh, 1);
  DrawGraphicQuad(0, 0, 10, 0, 10, 10, 0, 10, gh, 1);
  DrawGraphicRegion(x, y, 1, 1, 5, 5, gh, 1, 1);
  DrawGraphicPartStretched(0, 0, 6, 6, 0, 0, 2, 2, gh, 1);
  const UserVertex2D v[3] = {{0, 0, 0, 0, 255, 255, 255, 255}, {8, 0, 1, 0, 255, 255, 255, 255}, {0, 8, 0, 1, 255, 255, 255, 255}};
  DrawVertexTriangles(v, 3, 4, gh, 1, 0);
  GetGraphicTextureSize(gh, &w, &h);
  const int movie = GetGraphicMovie(gh);
  if (movie != -1) {
    PlayMovie(movie, kPlayBack);
    PauseMovie(movie, 0);
  }
  if (SetGraphicDeletedFlagPointer(gh, flag) == 0) SetGraphicDeletedFlagPointer(gh, nullptr);
  RefusedWhileLoading(gh, "SelectDrawTarget", [&] {
    const int r = SelectDrawTarget(gh);
    if (r == 0) SelectDrawTarget(BackScreen);
    return r;
  });
  if (SelectBlendImage(gh, 0, 0) == 0) SelectBlendImage(-1, 0, 0);
  RefusedWhileLoading(gh, "SetDepthBufferGraphic", [&] {
    const int r = SetDepthBufferGraphic(gh);
    SetDepthBufferGraphic(-1);
    return r;
  });
  // Pixel access: reads of the graphic, and copies out of it.
  const RECT two{0, 0, 2, 2};
  RefusedWhileLoading(gh, "BeginScreenPixelAccess", [&] {
    PixelImage image{};
    const int r = BeginScreenPixelAccess(&two, &image, gh, 1, 0);
    if (r == 0) EndScreenPixelAccess();
    return r;
  });
  RefusedWhileLoading(gh, "CopyGraphicRectToGraphic", [&] { return CopyGraphicRectToGraphic(gh, &two, 0, 0, other); });
  RefusedWhileLoading(gh, "CopyScreenRectToGraphic", [&] { return CopyScreenRectToGraphic(gh, 0, 0, 2, 2, 0, 0, other); });
  // Filters: out of the graphic, and with it as the blend graphic.
  RefusedWhileLoading(gh, "RunImageFilter", [&] {
    return RunImageFilter(0, gh, -1, other, 0, FilterInvert, 0, 0, 2, 2, 0, 0, 0, 0);
  });
  RefusedWhileLoading(gh, "RunImageFilter's blend", [&] {
    return RunImageFilter(1, other, gh, other, 128, BlendNormal, 0, 0, 2, 2, 0, 0, 0, 0);
  });
  if (g.writable) {
    // Writes into the graphic's pixels.
    RefusedWhileLoading(gh, "ApplyImageFilter", [&] { return ApplyImageFilter(gh, FilterMono, 0, 0); });
    RefusedWhileLoading(gh, "RunImageFilter into it", [&] {
      return RunImageFilter(0, other, -1, gh, 0, FilterInvert, 0, 0, 1, 1, 0, 0, 0, 0);
    });
    RefusedWhileLoading(gh, "FillGraphicColor", [&] { return FillGraphicColor(gh, 1, 2, 3, 255); });
    RefusedWhileLoading(gh, "CopyGraphicRectToGraphic into it", [&] {
      const RECT one{0, 0, 1, 1};
      return CopyGraphicRectToGraphic(other, &one, 0, 0, gh);
    });
    RefusedWhileLoading(gh, "CaptureDrawScreenToGraphic", [&] { return CaptureDrawScreenToGraphic(0, 0, 1, 1, gh); });
  }
  IsValidGraphicHandle(gh);
}

// (loader threads, the value switch)
class EveryCallOnLoadingGraphics : public GraphicOwner, public ::testing::WithParamInterface<std::tuple<int, int>> {};

// Rounds of loads on the loader threads (whole, divided, failing at the decode, at the
// linking of cells and at the set-up; drawable; a movie) with every call made on their
// graphics over and over while their jobs run; the caller's markers are made as
// deletions free values (a round's own deletions, failed jobs).
// Fails the test when a record was read without the table's lock meanwhile: a look-up
// or a walk of the table that a job moving its record may meet. Seen whenever such a
// read runs, whatever the threads' timing.
struct UnlockedReadWatch {
  const int before = UnlockedGraphicSlotReads();
  ~UnlockedReadWatch() {
    EXPECT_EQ(before, UnlockedGraphicSlotReads()) << "graphic records read without the graphic table's lock";
  }
};

void RunCallRounds(int rounds, ReusedValueMarkers* markers, bool valuesReused) {
  const UnlockedReadWatch unlockedReads;
  // The same load on the game's thread: the pixels the background loads must give.
  std::vector<uint32_t> expected;
  {
    const int sync = LoadWhole(g_files.picture, 0);
    int w = 0, h = 0;
    ASSERT_TRUE(ReadGraphic(sync, &expected, &w, &h));
    ASSERT_EQ(0, DeleteGraphicHandle(sync));
  }
  static int flags[64];
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    Watchdog watch("a round of calls on loading graphics", std::chrono::seconds(60));
    SetAsyncLoadSwitch(1);
    std::vector<Watched> watched;
    const int whole = LoadWhole(g_files.picture, 1);
    watched.push_back({whole, 40, 30, false, false});
    int cells[6], linkFails[41], setUpFails[4];
    ASSERT_EQ(0, LoadCells(g_files.picture, 6, 3, 8, cells));
    for (int c : cells) watched.push_back({c, 8, 8, false});
    // 41 cells of one pixel across a picture 40 wide: the last starts outside it.
    ASSERT_EQ(0, LoadCells(g_files.picture, 41, 41, 1, linkFails));
    for (int c : linkFails) watched.push_back({c, 1, 1, true});
    // 25 tiles of 8 are more than a graphic's storage holds: the whole image's set-up fails.
    ASSERT_EQ(0, LoadCells(g_files.wide, 4, 4, 8, setUpFails, 8));
    for (int c : setUpFails) watched.push_back({c, 0, 0, true});
    watched.push_back({LoadWhole(g_files.wide, 1, 8), 200, 8, true});
    watched.push_back({LoadWhole(g_files.junk, 1), 0, 0, true});
    // A drawable graphic (a draw target, a depth graphic, pixels to lock) and a movie.
    watched.push_back({LoadWhole(g_files.picture, 1, 0, 1), 40, 30, false});
    watched.push_back({LoadWhole(g_files.movie, 1), 64, 48, false});
    SetAsyncLoadSwitch(0);
    const int other = MakeDrawable();
    ASSERT_NE(-1, other);
    for (const Watched& g : watched) ASSERT_NE(-1, g.handle);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int turn = 0;
    do {
      for (size_t i = 0; i < watched.size(); ++i) {
        SCOPED_TRACE(i);
        // A failed load's graphic is gone once its job has ended: its value may name a
        // graphic made since (with the switch, at once; the filters make their own).
        if (watched[i].fails && IsGraphicLoading(watched[i].handle) <= 0) watched[i].handle = -1;
        ASSERT_NO_FATAL_FAILURE(CallEverything(watched[i], other, &flags[i % 64], !(valuesReused && watched[i].fails)));
      }
      ReloadGraphicsFromSources();
      if (turn == 1) {
        // A cell deleted while the job its other cells share runs (it waits for the job).
        EXPECT_EQ(0, DeleteGraphicHandle(cells[round]));
        watched[1 + round] = Watched{-1, 0, 0, true};  // its value may be a marker's now
      }
      if (markers->markers().size() < 60) markers->Mark();
      ProcessMainThreadRequests();
      ++turn;
    } while (GetAsyncLoadJobCount() != 0 && std::chrono::steady_clock::now() < end);
    ASSERT_TRUE(ServeUntilJobsEnd());
    for (const Watched& g : watched) {
      if (g.fails) {  // gone, its value perhaps another graphic's by now
        EXPECT_GE(0, IsGraphicLoading(g.handle)) << g.handle;
        continue;
      }
      EXPECT_EQ(1, IsGraphicUsable(g.handle)) << g.handle;
      int w = 0, h = 0;
      EXPECT_EQ(0, GetGraphicSize(g.handle, &w, &h));
      EXPECT_EQ(g.width, w);
      EXPECT_EQ(g.height, h);
    }
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    ASSERT_TRUE(ReadGraphic(whole, &pixels, &w, &h));
    EXPECT_EQ(expected, pixels) << "the loader thread's load differs from the game thread's";
    ASSERT_EQ("", markers->Check());
    for (const Watched& g : watched)
      if (!g.fails) DeleteGraphicHandle(g.handle);
    EXPECT_EQ(0, DeleteGraphicHandle(other));
    markers->Mark();
  }
  ASSERT_EQ("", markers->Check());
  markers->End();
}

TEST_P(EveryCallOnLoadingGraphics, RefusesOrAnswersAsOnTheLoadedGraphic) {
  const int places = std::get<0>(GetParam());
  StartThreads(places);
  ReusedValueMarkers markers;
  if (std::get<1>(GetParam())) markers.Begin();
  // Fewer rounds under Wine, whose loader threads make each round several times slower.
#ifdef _WIN32
  RunCallRounds(2, &markers, std::get<1>(GetParam()) != 0);
#else
  RunCallRounds(6, &markers, std::get<1>(GetParam()) != 0);
#endif
}

INSTANTIATE_TEST_SUITE_P(Threads, EveryCallOnLoadingGraphics,
                         ::testing::Combine(::testing::Values(1, 2, 3), ::testing::Values(0, 1)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                           return std::to_string(std::get<0>(info.param)) + "Threads" +
                                  (std::get<1>(info.param) ? "ValuesReusedAtOnce" : "");
                         });

#ifdef _WIN32
// The same rounds on the real device under Wine, whose loader threads make their
// textures through the engine's own forwarding to the game's thread, with 1, 2 and 3
// loader threads and values reused at once.
class EveryCallOnTheDevice : public StartedDeviceTest<::testing::TestWithParam<int>> {
 protected:
  static void SetUpTestSuite() {
    StartedDeviceTest::SetUpTestSuite();
    WriteOwnerFiles();
  }
  static void TearDownTestSuite() {
    RemoveOwnerFiles();
    StartedDeviceTest::TearDownTestSuite();
  }
  void SetUp() override {
    SystemState().quit = 0;
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    ASSERT_EQ(0, StartLoaderThreadsWithPlaces(GetParam()));
    threads_ = true;
    SetColorKey(255, 0, 255);
    ASSERT_EQ(0, SelectDrawTarget(BackScreen));
  }
  void TearDown() override {
    SetAsyncLoadSwitch(0);
    EXPECT_TRUE(ServeUntilJobsEnd());
    if (threads_) EndOneLoaderThread();
    SetGraphicValueReuseForTests(0);
    DeleteAllGraphics();
    StopDevice();
  }
  bool threads_ = false;
};

TEST_P(EveryCallOnTheDevice, RefusesOrAnswersAsOnTheLoadedGraphic) {
  ReusedValueMarkers markers;
  markers.Begin();
  RunCallRounds(1, &markers, true);
}

INSTANTIATE_TEST_SUITE_P(Threads, EveryCallOnTheDevice, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "Threads"; });
#endif

// The device's texture table with a release that, once armed, tells the game's thread
// to make a caller's graphic before it serves the next request: the failed job's
// storage is released (one forwarded call per object) after its graphic was deleted,
// so the new graphic takes that value (at once with the table's switch, else once the
// check counter has come round) while the job still waits for the game's thread.
FakeDevice* g_device = nullptr;
TextureCallTable g_wrapped{};
bool g_armed = false, g_released = false;
int g_creations = 0;
uint32_t ReleaseAndTell(void* c, void* object) {
  if (g_armed) g_armed = false, g_released = true;
  return g_device->table.release(c, object);
}

class FailedSetUpOnALoaderThread : public GraphicOwner, public ::testing::WithParamInterface<bool> {};

// The whole image of a divided load is refused its second texture on the loader
// thread: its graphics go once, and the value of the whole image, which a caller's new
// graphic may hold by then, is never deleted again.
TEST_P(FailedSetUpOnALoaderThread, DeletesEachOfItsValuesOnce) {
  StartThreads(1);
  ReusedValueMarkers markers;
  if (GetParam()) markers.Begin();
  g_device = &textures_;
  g_wrapped = textures_.table;
  g_wrapped.release = ReleaseAndTell;
  G_D3D_InstallTextureCalls(&g_wrapped);
  g_creations = 0;
  g_released = false;
  textures_.gate = [](const char* call, bool) {
    if (std::strcmp(call, "CreateTexture") != 0 || ++g_creations != 2) return 0;
    g_armed = true;
    return 1;
  };
  int cells[4];
  SetAsyncLoadSwitch(1);
  ASSERT_EQ(0, LoadCells(g_files.picture, 4, 2, 8, cells, 16));
  SetAsyncLoadSwitch(0);
  int marker = -1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (GetAsyncLoadJobCount() != 0 && std::chrono::steady_clock::now() < end) {
    ProcessMainThreadRequests();
    if (!g_released) continue;
    g_released = false;
    if (!GetParam())
      for (int i = 0; i < 2046; ++i) DeleteGraphicHandle(AddGraphicHandle());
    marker = markers.Mark();
  }
  ASSERT_TRUE(ServeUntilJobsEnd());
  textures_.gate = nullptr;
  ASSERT_NE(-1, marker) << "no texture of the failed storage was released";
  ASSERT_EQ("", markers.Check());
  EXPECT_EQ(0, IsGraphicLoading(marker));
  for (int c : cells) EXPECT_EQ(0, IsGraphicUsable(c));
  markers.End();
  G_D3D_InstallTextureCalls(&textures_.table);
}

INSTANTIATE_TEST_SUITE_P(Reuse, FailedSetUpOnALoaderThread, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("ValueReusedAtOnce") : std::string("CheckCounterComeRound");
                         });

// A background load held before its decode: its graphic has no size to give yet (-1,
// never 0 with another size), and the software renderer's storage takes the colour key
// of the queue time, not the one set while the job waited; the same load on the game's
// thread under that key gives the same key and pixels.
TEST_F(GraphicOwner, ABackgroundLoadAnswersNoSizeBeforeItsImageAndKeepsItsQueuedKey) {
  StartThreads(1);
  GraphicsSystem().direct3DInUse = 0;  // the software renderer's storage
  SetColorKey(0, 0, 255);
  const int sync = LoadWhole(g_files.picture, 0);
  ASSERT_NE(-1, sync);
  TheFileOpenGate().Shut(g_files.picture);
  SetAsyncLoadSwitch(1);
  const int loading = LoadWhole(g_files.picture, 1);
  SetAsyncLoadSwitch(0);
  ASSERT_NE(-1, loading);
  SetColorKey(255, 0, 255);
  ASSERT_TRUE(TheFileOpenGate().WaitReached(std::chrono::seconds(10)));
  int w = -5, h = -5;
  EXPECT_EQ(-1, GetGraphicSize(loading, &w, &h)) << w << " x " << h;
  TheFileOpenGate().Open();
  ASSERT_TRUE(ServeUntilJobsEnd());
  ASSERT_EQ(0, GetGraphicSize(loading, &w, &h));
  EXPECT_EQ(40, w);
  EXPECT_EQ(30, h);
  const GraphicRecord* a = GetGraphicRecord(sync);
  const GraphicRecord* b = GetGraphicRecord(loading);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  ASSERT_TRUE(a->storage->desc.software && b->storage->desc.software);
  EXPECT_EQ(a->storage->memImg.base->colorKey, b->storage->memImg.base->colorKey)
      << "the loader thread took the colour key set after the load was queued";
  std::vector<uint32_t> pa, pb;
  int w2 = 0, h2 = 0;
  ASSERT_TRUE(ReadGraphic(sync, &pa, &w, &h));
  ASSERT_TRUE(ReadGraphic(loading, &pb, &w2, &h2));
  EXPECT_EQ(pa, pb);
}

}  // namespace
