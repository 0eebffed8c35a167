// Asynchronous loading with the whole engine running on the real device under Wine:
// jobs run on the loader threads, their device calls reach the main thread through
// message processing, graphics become usable when their job ends and then draw like
// synchronously loaded ones, sounds load in the background, deleting a queued or a
// running load, the fatal exit of a request from a thread that is not a loader thread,
// a shut-down with loads queued, and one that meets a device loss still under way.
#include <gtest/gtest.h>

#include "engine/system/engine_state.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/graphics/device_calls.h"
#include "engine/graphics/device_restore.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/forwarded_calls.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_load.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/movie_graphic.h"
#include "engine/graphics/restore_sources.h"
#include "engine/graphics/texture_calls.h"
#include "engine/korvex.h"
#include "engine/sound/sound_table.h"
#include "engine/system/archive_files.h"
#include "engine/system/async_load.h"
#include "engine/system/loader_threads.h"
#include "engine/graphics/texture_upload.h"
#include "engine/system/memory.h"
#include "engine/system/stream.h"
#include "tests/graphics/device_fixture.h"
#include "tests/graphics/graphic_fixtures.h"
#include "tests/image/image_fixtures.h"
#include "tests/sound/movie_fixtures.h"
#include "tests/support/call_deadline.h"
#include "tests/support/leak_watch.h"
#include "tests/support/watchdog.h"
#include "tests/system/engine_test_env.h"
#include "tools/kvapack/kva_writer.h"

namespace {

uint32_t CellColor(int k) { return static_cast<uint32_t>((k * 30 + 10) << 16 | (200 - k * 20) << 8 | (k * 25 + 5)); }
uint32_t SheetPixel(int x, int y) { return 0xFF000000u | CellColor((y / 32) * 4 + x / 32); }

// Waits until `done` holds, with or without message processing (which serves the
// main-thread requests); false after 30 s.
bool PollUntil(const std::function<bool()>& done, bool processMessages) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > 30000) return false;
    if (processMessages) ProcessEngineMessages();
    Sleep(1);
  }
  return true;
}

bool ProcessUntil(const std::function<bool()>& done) { return PollUntil(done, true); }

// Until every one of the graphics has been loaded.
bool ProcessUntilUsable(const int* graphics, int count) {
  return ProcessUntil([=] {
    for (int i = 0; i < count; ++i)
      if (!IsGraphicUsable(graphics[i])) return false;
    return true;
  });
}

// 0.1 s of 8-bit mono PCM at 22050 Hz, silent.
Bytes MakeSilentWave() {
  const uint32_t samples = 2205;
  Bytes out;
  auto put = [&out](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  put(36 + samples, 4);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(16, 4), put(1, 2), put(1, 2), put(22050, 4), put(22050, 4), put(1, 2), put(8, 2);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  put(samples, 4);
  out.insert(out.end(), samples, 0x80);
  return out;
}

bool ProcessUntilSet(HANDLE event) {
  return ProcessUntil([event] { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; });
}

// The file-access table of the loads, watched: an open on a loader thread sets the
// event and, when asked, first waits for the main thread to serve a request.
FileAccessTable g_plainFiles;
HANDLE g_openedOnLoader = nullptr;
bool g_openAsksMainThread = false;
std::mutex g_openersLock;
std::set<DWORD> g_loaderOpeners;  // the loader threads that opened files
// A gated file's open on a loader thread waits until the main thread opens the gate, and
// a little longer, so that the main thread's call is inside its locks when the job goes on.
std::string g_gatedName;
std::atomic<bool> g_atGate{false}, g_gateShut{false};
StreamHandle WatchedOpen(const char* name, int useCache, int unused, int asyncRead) {
  if (IsOnLoaderThread() && g_gateShut.load() && !g_gatedName.empty() && std::strstr(name, g_gatedName.c_str())) {
    g_atGate.store(true);
    while (g_gateShut.load()) Sleep(1);
    Sleep(50);
  }
  if (IsOnLoaderThread()) {
    {
      std::lock_guard<std::mutex> hold(g_openersLock);
      g_loaderOpeners.insert(GetCurrentThreadId());
    }
    SetEvent(g_openedOnLoader);
    MainThreadRequest request{};
    request.function = [](MainThreadRequest*) { return 0; };
    if (g_openAsksMainThread) RequestMainThreadCall(&request);
  }
  return g_plainFiles.open(name, useCache, unused, asyncRead);
}

class AsyncLoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GetMemTotals(&bytesBefore_, &blocksBefore_);
    dir_ = new EngineTestDir;
    running_ = StartWholeEngineWithDevices("KvAsyncLoad");
    g_openedOnLoader = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  static void TearDownTestSuite() {
    if (running_) EndEngine();
    SystemState().runWhileInactive = 0;
    CloseHandle(g_openedOnLoader);
    delete dir_;
  }
  void SetUp() override {
    ASSERT_TRUE(running_);
    SetColorKey(255, 0, 255);
    SelectDrawTarget(BackScreen);
    sheet_ = TempPath("kvx_async_sheet.png");
    ASSERT_TRUE(WriteFileBytes(sheet_, MakePng(128, 64, SheetPixel)));
    g_plainFiles = *GetFileAccessTable();
    FileAccessTable watched = g_plainFiles;
    watched.open = WatchedOpen;
    InstallFileAccessTable(&watched);
    ResetEvent(g_openedOnLoader);
    SetAsyncLoadSwitch(1);
  }
  void TearDown() override {
    SetAsyncLoadSwitch(0);
    g_openAsksMainThread = false;
    if (running_) {
      DeleteAllGraphics();
      InstallFileAccessTable(&g_plainFiles);
    }
    std::remove(sheet_.c_str());
  }
  int QueueGraphicFromFile() {
    GraphicLoadParams p;
    InitGraphicLoadParams(&p);
    p.fileName = sheet_.c_str();
    return LoadGraphicWithParams(&p, 1, 0);
  }
  static EngineTestDir* dir_;
  static bool running_;
  static int bytesBefore_, blocksBefore_;
  std::string sheet_;
};
EngineTestDir* AsyncLoad::dir_ = nullptr;
bool AsyncLoad::running_ = false;
int AsyncLoad::bytesBefore_ = 0, AsyncLoad::blocksBefore_ = 0;

uint32_t g_fakeNow = 0;
int g_served = 0;

// What a job saw, handed back through its packed pointer.
struct Probe {
  HANDLE done;
  int onLoaderThread;
  DWORD jobThread, requestThread;
  int result;
  int expensive;  // its request moves the clock on by 2001 ms
};

struct ProbeRequest : MainThreadRequest {
  Probe* probe;
};

int RunProbeJob(AsyncLoadJob* job) {
  int offset = 0;
  Probe* probe = UnpackJobArgRecord<Probe*>(JobArgs(job), &offset);
  probe->jobThread = GetCurrentThreadId();
  probe->onLoaderThread = IsOnLoaderThread();
  ProbeRequest request{};
  request.function = [](MainThreadRequest* r) {
    Probe* p = static_cast<ProbeRequest*>(r)->probe;
    p->requestThread = GetCurrentThreadId();
    if (p->expensive) g_fakeNow += 2001;
    ++g_served;
    return 42;
  };
  request.probe = probe;
  probe->result = RequestMainThreadCall(&request);
  SetEvent(probe->done);
  return 0;
}

// Queues a job that runs RunProbeJob for `probe`.
void QueueProbeJob(Probe* probe) {
  int size = 0;
  PackJobArgBlock(nullptr, &size, &probe, sizeof(probe));
  AsyncLoadJob* job = AllocAsyncLoadJob(size);
  job->function = RunProbeJob;
  int offset = 0;
  PackJobArgBlock(JobArgs(job), &offset, &probe, sizeof(probe));
  AddAsyncLoadJob(job);
}

int WaitingLoaderThreads() {
  int waiting = 0;
  for (const LoaderThreadSlot& slot : SystemState().loaders) waiting += slot.waiting;
  return waiting;
}

TEST_F(AsyncLoad, JobsRunOnLoaderThreadsAndTheirRequestsOnTheMainThread) {
  Probe probe{CreateEventA(nullptr, TRUE, FALSE, nullptr), 0, 0, 0, 0, 0};
  QueueProbeJob(&probe);
  ASSERT_TRUE(ProcessUntilSet(probe.done));
  EXPECT_EQ(probe.onLoaderThread, 1);
  EXPECT_NE(probe.jobThread, GetCurrentThreadId());
  EXPECT_EQ(probe.requestThread, GetCurrentThreadId());
  EXPECT_EQ(probe.result, 42);
  EXPECT_TRUE(ProcessUntil([] { return GetAsyncLoadJobCount() == 0; }));
  CloseHandle(probe.done);
}

// Each served request costs more than the 2000 ms of one service pass on the clock.
TEST_F(AsyncLoad, RequestServiceStopsAfter2000MillisecondsAndGoesOnAtTheNextPass) {
  g_served = 0;
  SetPlatformMillisecondClock([] { return g_fakeNow; });
  Probe probes[2];
  for (Probe& p : probes) {
    p = Probe{CreateEventA(nullptr, TRUE, FALSE, nullptr), 0, 0, 0, 0, 0};
    p.expensive = 1;
    QueueProbeJob(&p);
  }
  ASSERT_TRUE(PollUntil([] { return WaitingLoaderThreads() == 2; }, false));
  EXPECT_EQ(ProcessMainThreadRequests(), 0);
  EXPECT_EQ(g_served, 1);
  EXPECT_EQ(ProcessMainThreadRequests(), 0);
  EXPECT_EQ(g_served, 2);
  for (Probe& p : probes) {
    EXPECT_EQ(WaitForSingleObject(p.done, 30000), WAIT_OBJECT_0);
    CloseHandle(p.done);
  }
  SetPlatformMillisecondClock(nullptr);
}

// The other threads find no job to take: they stop instead of waking each other.
TEST_F(AsyncLoad, LoaderThreadsRestWhileTheOnlyJobWaitsForTheMainThread) {
  Probe probe{CreateEventA(nullptr, TRUE, FALSE, nullptr), 0, 0, 0, 0, 0};
  QueueProbeJob(&probe);
  EXPECT_TRUE(PollUntil([] { return WaitingLoaderThreads() == 1 && CountRunningLoaderThreads() == 0; }, false));
  ASSERT_TRUE(ProcessUntilSet(probe.done));
  CloseHandle(probe.done);
}

TEST_F(AsyncLoad, DividedLoadIsValidButNotUsableUntilItsJobEndsThenDrawsLikeASynchronousOne) {
  int cells[8];
  ASSERT_EQ(LoadDivGraphicFromFile(sheet_.c_str(), 8, 4, 2, 32, 32, cells, 1), 0);
  // Its device calls wait for this thread's message processing: it cannot end yet.
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(IsValidGraphicHandle(cells[k]), 1) << k;
    EXPECT_EQ(IsGraphicUsable(cells[k]), 0) << k;
    // Not linked to the image yet: no size to give (never 0 with a size not the cell's).
    EXPECT_EQ(GetGraphicSize(cells[k], nullptr, nullptr), -1) << k;
    EXPECT_EQ(DrawGraphicAt(0, 0, cells[k], 1), -1) << k;
  }
  EXPECT_EQ(GetAsyncLoadJobCount(), 1);
  ASSERT_TRUE(ProcessUntilUsable(cells, 8));
  EXPECT_EQ(WaitForSingleObject(g_openedOnLoader, 0), WAIT_OBJECT_0);

  SetAsyncLoadSwitch(0);
  int direct[8];
  ASSERT_EQ(LoadDivGraphicFromFile(sheet_.c_str(), 8, 4, 2, 32, 32, direct, 1), 0);
  ClearDrawTarget(nullptr);
  for (int k = 0; k < 8; ++k) {
    DrawGraphicAt(k * 40, 0, cells[k], 1);
    DrawGraphicAt(k * 40, 40, direct[k], 1);
  }
  const std::vector<uint32_t> px = ReadBackBuffer(0, 0, 320, 72);
  ASSERT_EQ(px.size(), 320u * 72u);
  for (int k = 0; k < 8; ++k)
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        SCOPED_TRACE(k);
        ASSERT_EQ(px[static_cast<size_t>(y) * 320 + k * 40 + x], CellColor(k)) << x << "," << y;
        ASSERT_EQ(px[static_cast<size_t>(y + 40) * 320 + k * 40 + x], CellColor(k)) << x << "," << y;
      }
}

TEST_F(AsyncLoad, DeletingALoadWhoseJobHasNotStartedRemovesTheJob) {
  LeakWatch leaks;
  EnterAsyncLoadLock();  // no loader thread can take a job meanwhile
  const int graphic = QueueGraphicFromFile();
  ASSERT_NE(graphic, -1);
  EXPECT_EQ(IsGraphicLoading(graphic), 1);
  EXPECT_EQ(GetAsyncLoadJobCount(), 1);
  EXPECT_EQ(DeleteGraphicHandle(graphic), 0);
  EXPECT_EQ(GetAsyncLoadJobCount(), 0);
  EXPECT_EQ(IsValidGraphicHandle(graphic), 0);
  LeaveAsyncLoadLock();
  EXPECT_EQ(WaitForSingleObject(g_openedOnLoader, 0), WAIT_TIMEOUT);
}

TEST_F(AsyncLoad, DeletingALoadWhoseJobRunsWaitsForItWhileServingItsRequests) {
  LeakWatch leaks;
  const int graphic = QueueGraphicFromFile();
  ASSERT_NE(graphic, -1);
  ASSERT_EQ(WaitForSingleObject(g_openedOnLoader, 30000), WAIT_OBJECT_0);  // started
  EXPECT_EQ(IsGraphicLoading(graphic), 1);
  EXPECT_EQ(DeleteGraphicHandle(graphic), 0);
  EXPECT_EQ(IsGraphicLoading(graphic), -1);
  EXPECT_TRUE(ProcessUntil([] { return GetAsyncLoadJobCount() == 0; }));
}

// One cell of a divided load whose job is still queued: the other cells still load.
TEST_F(AsyncLoad, DeletingOneCellOfAQueuedDividedLoadKeepsTheJobForTheOthers) {
  int cells[8];
  ASSERT_EQ(LoadDivGraphicFromFile(sheet_.c_str(), 8, 4, 2, 32, 32, cells, 1), 0);
  EXPECT_EQ(DeleteGraphicHandle(cells[0]), 0);
  ASSERT_TRUE(ProcessUntil([&] {
    for (int k = 1; k < 8; ++k)
      if (!IsGraphicUsable(cells[k])) return false;
    return true;
  }));
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  ASSERT_TRUE(ReadGraphic(cells[5], &px, &w, &h));
  EXPECT_EQ(px[0] & 0xFFFFFF, CellColor(5));
}

// A job whose set-up fails deletes its graphic on the loader thread without waiting
// for itself.
TEST_F(AsyncLoad, EmptyGraphicsAreMadeByJobsAndAFailedOneIsDeleted) {
  GraphicCreateSettings settings;
  InitGraphicCreateSettings(&settings);
  const int graphic = MakeEmptyGraphic(&settings, 40, 30, 0, 1);
  const int tooWide = MakeEmptyGraphic(&settings, 1 << 22, 1, 0, 1);  // more tiles than a storage holds
  ASSERT_NE(graphic, -1);
  ASSERT_NE(tooWide, -1);
  EXPECT_EQ(IsGraphicUsable(graphic), 0);
  ASSERT_TRUE(ProcessUntil([&] { return IsGraphicUsable(graphic) && !IsValidGraphicHandle(tooWide); }));
  int w = 0, h = 0;
  EXPECT_EQ(GetGraphicTextureSize(graphic, &w, &h), 0);
  EXPECT_GE(w, 40);
  EXPECT_GE(h, 30);
}

TEST_F(AsyncLoad, SoundLoadFinishesOnALoaderThread) {
  const std::string wave = TempPath("kvx_async_tone.wav");
  ASSERT_TRUE(WriteFileBytes(wave, MakeSilentWave()));
  const int sound = LoadSoundFile(wave.c_str(), 1, -1);
  ASSERT_NE(sound, -1);
  EXPECT_TRUE(ProcessUntil([sound] { return FindSoundRecord(sound) != nullptr; }));
  EXPECT_EQ(WaitForSingleObject(g_openedOnLoader, 0), WAIT_OBJECT_0);
  EXPECT_EQ(DeleteSoundHandle(sound), 0);
  std::remove(wave.c_str());
}

// The job fails and deletes the sound itself while the deletion waits for it.
TEST_F(AsyncLoad, DeletingASoundWhoseRunningJobFailsFindsItGone) {
  LeakWatch leaks(LeakWatch::Count::BlocksOnly);
  g_openAsksMainThread = true;
  const int sound = LoadSoundFile(TempPath("kvx_async_missing.wav").c_str(), 1, -1);
  ASSERT_NE(sound, -1);
  ASSERT_EQ(WaitForSingleObject(g_openedOnLoader, 30000), WAIT_OBJECT_0);  // runs, waits for us
  EXPECT_EQ(DeleteSoundHandle(sound), 0);
  EXPECT_EQ(FindSoundRecord(sound, true), nullptr);
  EXPECT_TRUE(ProcessUntil([] { return GetAsyncLoadJobCount() == 0; }));
}

// A movie graphic whose sound track's load fails on a loader thread, deleted while that
// job runs: the deletion closes the movie after leaving the graphic's locks, so the job
// can take the sound lock and then the AsyncLoadLock, delete its sound and end.
TEST_F(AsyncLoad, AMovieGraphicGoesWhileItsSoundTracksLoadFailsOnALoaderThread) {
  const std::string movie = TempPath("kvx_async_silent.ogv");
  TheoraSpec spec;
  spec.frames = 2;  // no sound track: its load fails
  ASSERT_TRUE(WriteFileBytes(movie, MakeTheoraMovie(spec)));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    g_gatedName = "kvx_async_silent.ogv";
    g_atGate.store(false);
    g_gateShut.store(true);
    GraphicLoadParams p;
    InitGraphicLoadParams(&p);
    p.fileName = movie.c_str();
    const int g = LoadGraphicWithParams(&p, 0, 0);  // the picture now, the sound track queued
    ASSERT_NE(g, -1);
    ASSERT_NE(GetGraphicMovie(g), -1);
    const bool held = PollUntil([] { return g_atGate.load(); }, false);
    g_gateShut.store(false);
    ASSERT_TRUE(held) << "no loader thread took the sound track's load";
    {
      Watchdog watch("DeleteGraphicHandle of a movie graphic whose sound track's load fails", std::chrono::seconds(20));
      EXPECT_EQ(0, DeleteGraphicHandle(g));
    }
    EXPECT_TRUE(ProcessUntil([] { return GetAsyncLoadJobCount() == 0; }));
  }
  g_gatedName.clear();
  std::remove(movie.c_str());
}

// ---- device tables that note the thread of every call and pass it on ----
DWORD g_mainThread = 0;
std::atomic<int> g_deviceCalls{0}, g_offMainCalls{0};

template <typename Table, typename Member, Member M>
struct Noted;
template <typename Table, typename R, typename... A, R (*Table::*M)(void*, A...)>
struct Noted<Table, R (*Table::*)(void*, A...), M> {
  // The context is the real table.
  static R Call(void* ctx, A... args) {
    ++g_deviceCalls;
    if (GetCurrentThreadId() != g_mainThread) ++g_offMainCalls;
    const Table* real = static_cast<const Table*>(ctx);
    return (real->*M)(real->context, args...);
  }
};
template <typename Table, auto M>
void Note(Table* noting, const Table& real) {
  if (real.*M != nullptr) noting->*M = &Noted<Table, decltype(M), M>::Call;
}

// Installed for its lifetime over the device of the running engine.
class NotingDevice {
 public:
  NotingDevice() : realDevice_(*G_D3D_DeviceCalls()), realTextures_(*G_D3D_TextureCalls()) {
    g_mainThread = GetCurrentThreadId();
    g_deviceCalls = g_offMainCalls = 0;
    device_ = DeviceCallTable{};
    device_.context = &realDevice_;
    using D = DeviceCallTable;
    const D& d = realDevice_;
    Note<D, &D::setRenderState>(&device_, d), Note<D, &D::setSamplerState>(&device_, d);
    Note<D, &D::setTextureStageState>(&device_, d), Note<D, &D::setTexture>(&device_, d);
    Note<D, &D::setTransform>(&device_, d), Note<D, &D::setViewport>(&device_, d);
    Note<D, &D::setScissorRect>(&device_, d), Note<D, &D::setFvf>(&device_, d);
    Note<D, &D::drawPrimitiveUp>(&device_, d), Note<D, &D::beginScene>(&device_, d);
    Note<D, &D::endScene>(&device_, d), Note<D, &D::setVertexShaderConstantF>(&device_, d);
    Note<D, &D::setPixelShaderConstantF>(&device_, d), Note<D, &D::setVertexShaderConstantB>(&device_, d);
    Note<D, &D::clearShaders>(&device_, d), Note<D, &D::setLight>(&device_, d);
    Note<D, &D::lightEnable>(&device_, d), Note<D, &D::setMaterial>(&device_, d);
    Note<D, &D::getMaterial>(&device_, d), Note<D, &D::clear>(&device_, d);
    Note<D, &D::setRenderTarget>(&device_, d), Note<D, &D::setDepthStencilSurface>(&device_, d);
    Note<D, &D::stretchRect>(&device_, d);
    using T = TextureCallTable;
    const T& t = realTextures_;
    textures_ = T{};
    textures_.context = &realTextures_;
    textures_.extendedDevice = t.extendedDevice, textures_.squareOnly = t.squareOnly;
    Note<T, &T::createTexture>(&textures_, t), Note<T, &T::getSurfaceLevel>(&textures_, t);
    Note<T, &T::lockTexture>(&textures_, t), Note<T, &T::unlockTexture>(&textures_, t);
    Note<T, &T::updateTexture>(&textures_, t), Note<T, &T::colorFill>(&textures_, t);
    Note<T, &T::createRenderTarget>(&textures_, t), Note<T, &T::createDepthSurface>(&textures_, t);
    Note<T, &T::createOffscreenSurface>(&textures_, t), Note<T, &T::lockSurface>(&textures_, t);
    Note<T, &T::unlockSurface>(&textures_, t), Note<T, &T::updateSurface>(&textures_, t);
    Note<T, &T::readSurface>(&textures_, t), Note<T, &T::chooseMultiSample>(&textures_, t);
    Note<T, &T::release>(&textures_, t), Note<T, &T::createBuffer>(&textures_, t);
    Note<T, &T::lockBuffer>(&textures_, t), Note<T, &T::unlockBuffer>(&textures_, t);
    G_D3D_InstallDeviceCalls(&device_);
    G_D3D_InstallTextureCalls(&textures_);
  }
  ~NotingDevice() {
    G_D3D_InstallTextureCalls(nullptr);
    G_D3D_InstallDeviceCalls(realDevicePointer_);
  }

 private:
  const DeviceCallTable* realDevicePointer_ = G_D3D_DeviceCalls();
  DeviceCallTable realDevice_, device_{};
  TextureCallTable realTextures_, textures_{};
};

// A 16 x 16 ARGB DDS with three levels, each of one colour: red, green, blue.
Bytes MakeMipDds() {
  fixture::DdsSpec spec;
  spec.width = spec.height = 16;
  spec.flags = 0x1007 | 0x20000;
  spec.mipCount = 3;
  spec.pfFlags = 0x41;
  spec.rgbBits = 32;
  spec.masks[0] = 0xFF0000, spec.masks[1] = 0xFF00, spec.masks[2] = 0xFF, spec.masks[3] = 0xFF000000;
  spec.caps = 0x1000 | 0x8 | 0x400000;
  Bytes data;
  const uint32_t colours[3] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
  for (int level = 0, side = 16; level < 3; ++level, side /= 2)
    for (int i = 0; i < side * side; ++i) fixture::Put32(data, colours[level]);
  return fixture::BuildDds(spec, data);
}

int LoadFile(const std::string& path, int drawable) {
  GraphicLoadParams p;
  InitGraphicLoadParams(&p);
  p.fileName = path.c_str();
  p.create.drawable = drawable;
  return LoadGraphicWithParams(&p, GetAsyncLoadSwitch(), 0);
}

// The graphic drawn at 1, 1/2 and 1/4 of its size with mip filtering, read back.
std::vector<uint32_t> DrawnAtThreeScales(int graphic) {
  ClearDrawTarget(nullptr);
  SetDrawFilterMode(2);
  int w = 0, h = 0;
  GetGraphicSize(graphic, &w, &h);
  DrawGraphicStretched(0, 0, w, h, graphic, 0);
  DrawGraphicStretched(0, 40, w / 2, 40 + h / 2, graphic, 0);
  DrawGraphicStretched(0, 80, w / 4, 80 + h / 4, graphic, 0);
  SetDrawFilterMode(0);
  return ReadBackBuffer(0, 0, 64, 120);
}

// Loaded on loader threads, a PNG, a DDS with mip levels and a PNG into a draw graphic
// hold what the same loads on the main thread hold, and the device saw every call of
// theirs on the main thread.
TEST_F(AsyncLoad, LoadsOnLoaderThreadsGiveTheSynchronousPixelsWithEveryDeviceCallOnTheMainThread) {
  const std::string dds = TempPath("kvx_async_mips.dds");
  ASSERT_TRUE(WriteFileBytes(dds, MakeMipDds()));
  int async[3], sync[3];
  {
    NotingDevice noting;
    async[0] = LoadFile(sheet_, 0);
    async[1] = LoadFile(dds, 0);
    async[2] = LoadFile(sheet_, 1);
    for (int g : async) ASSERT_NE(g, -1);
    EXPECT_EQ(GetAsyncLoadJobCount(), 3);
    ASSERT_TRUE(ProcessUntilUsable(async, 3));
    EXPECT_EQ(WaitForSingleObject(g_openedOnLoader, 0), WAIT_OBJECT_0);
    EXPECT_GT(g_deviceCalls.load(), 0);
    EXPECT_EQ(g_offMainCalls.load(), 0);
  }
  SetAsyncLoadSwitch(0);
  sync[0] = LoadFile(sheet_, 0);
  sync[1] = LoadFile(dds, 0);
  sync[2] = LoadFile(sheet_, 1);
  std::remove(dds.c_str());
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    ASSERT_NE(sync[k], -1);
    std::vector<uint32_t> a, b;
    int aw = 0, ah = 0, bw = 0, bh = 0;
    ASSERT_TRUE(ReadGraphic(async[k], &a, &aw, &ah));
    ASSERT_TRUE(ReadGraphic(sync[k], &b, &bw, &bh));
    EXPECT_EQ(aw, bw);
    EXPECT_EQ(ah, bh);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[0] & 0xFFFFFFu, k == 1 ? 0xFF0000u : SheetPixel(0, 0) & 0xFFFFFFu);
  }
  EXPECT_EQ(GetGraphicRecord(async[1])->storage->mipLevels, 3);
  const std::vector<uint32_t> drawnAsync = DrawnAtThreeScales(async[1]);
  const std::vector<uint32_t> drawnSync = DrawnAtThreeScales(sync[1]);
  EXPECT_EQ(drawnAsync, drawnSync);
  // At a quarter of its size the graphic shows its smallest level, not the first.
  const uint32_t quarter = drawnAsync[82 * 64 + 2];
  EXPECT_GT(quarter & 0xFF, (quarter >> 16) & 0xFF);
}

// Graphics loaded on loader threads keep where their pixels came from: after a device
// loss the default restore function gives every one of them its pixels again, the cells
// of a divided file, a whole file, a reversed file and an image file in memory.
TEST_F(AsyncLoad, DeviceLossAfterLoadsOnLoaderThreadsRestoresEveryGraphic) {
  const Bytes memoryPng = MakePng(24, 16, [](int x, int y) { return 0xFF000000u | uint32_t(x * 10) << 16 | uint32_t(y * 15); });
  int cells[8], reversed[8], memory = -1;
  ASSERT_EQ(LoadDivGraphicFromFile(sheet_.c_str(), 8, 4, 2, 32, 32, cells, 1), 0);
  ASSERT_EQ(LoadDivGraphicFromFileEx(sheet_.c_str(), 8, 4, 2, 32, 32, reversed, 1, 1), 0);
  const int whole = LoadFile(sheet_, 0);
  ASSERT_NE(whole, -1);
  ASSERT_EQ(LoadDivGraphicFromMemory(memoryPng.data(), static_cast<int>(memoryPng.size()), 1, 1, 1, 24, 16, &memory, 0, 0,
                                     nullptr, 0), 0);
  EXPECT_EQ(GetAsyncLoadJobCount(), 4);
  std::vector<int> all(cells, cells + 8);
  all.insert(all.end(), reversed, reversed + 8);
  all.push_back(whole);
  all.push_back(memory);
  ASSERT_TRUE(ProcessUntilUsable(all.data(), static_cast<int>(all.size())));
  ASSERT_TRUE(ProcessUntil([] { return GetAsyncLoadJobCount() == 0; }));
  EXPECT_EQ(WaitForSingleObject(g_openedOnLoader, 0), WAIT_OBJECT_0);

  ASSERT_EQ(RecoverLostDevice(), 0);
  ASSERT_EQ(GraphicsSystem().direct3DInUse, 1);
  auto expect = [](int graphic, int width, int height, const std::function<uint32_t(int, int)>& pixel) {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(ReadGraphic(graphic, &px, &w, &h));
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(px[static_cast<size_t>(y) * w + x] & 0xFFFFFFu, pixel(x, y)) << x << "," << y;
  };
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    expect(cells[k], 32, 32, [k](int, int) { return CellColor(k); });
    // Reversed: the image is decoded mirrored and the cells counted from the right, so
    // each cell shows its own colour again.
    expect(reversed[k], 32, 32, [k](int, int) { return CellColor(k); });
  }
  expect(whole, 128, 64, [](int x, int y) { return SheetPixel(x, y) & 0xFFFFFFu; });
  expect(memory, 24, 16, [](int x, int y) { return uint32_t(x * 10) << 16 | uint32_t(y * 15); });
}

// The loader threads read the limit under the job lock when they pick a thread to wake.
void SetLoaderLimit(int limit) {
  EnterAsyncLoadLock();
  SystemState().loaderMaxRunning = limit;
  LeaveAsyncLoadLock();
}

// 96 loads queued on the real loader threads and, while they run, a loss (a full-screen
// window deactivated). Threads that take their next job during the loss give their
// running places up, so the jobs the loss waits for get places and end: the loss ends,
// and after the recovery every load draws its pixels or reported failure. With 1, 2 and
// 7 running places.
TEST_F(AsyncLoad, ALossDuringNinetySixQueuedLoadsEnds) {
  const Bytes png = MakePng(256, 256, SheetPixel);
  const int limit = SystemState().loaderMaxRunning;
  for (const int places : {1, 2, 7}) {
    SCOPED_TRACE("running places " + std::to_string(places));
    SetLoaderLimit(places);
    GraphicLoadParams settings;
    InitGraphicLoadParams(&settings);
    std::vector<int> loads;
    for (int i = 0; i < 96; ++i)
      loads.push_back(LoadGraphicFromMemoryWithParams(&settings, 0, -1, png.data(), static_cast<int>(png.size()), nullptr,
                                                      0, 0, 0, 1));
    {
      const CallDeadline bound("a loss during 96 loads with " + std::to_string(places) + " running place(s)",
                               std::chrono::seconds(30));
      ReleaseGraphicsDevice();
    }
    ASSERT_EQ(RecoverLostDevice(), 0);
    ASSERT_TRUE(ProcessUntil([] { return GetAsyncLoadJobCount() == 0; }));
    int drawn = 0;
    for (const int g : loads) {
      if (g == -1 || !IsValidGraphicHandle(g)) continue;  // the load reported failure
      std::vector<uint32_t> px;
      int w = 0, h = 0;
      ASSERT_TRUE(ReadGraphic(g, &px, &w, &h));
      ASSERT_EQ(w, 256);
      for (int y = 0; y < h; y += 37)
        for (int x = 0; x < w; x += 41)
          ASSERT_EQ(px[static_cast<size_t>(y) * w + x] & 0xFFFFFFu, SheetPixel(x, y) & 0xFFFFFFu) << x << "," << y;
      ++drawn;
    }
    std::printf("%d running place(s): %d of 96 loads drawn\n", places, drawn);
    DeleteAllGraphics();
  }
  SetLoaderLimit(limit);
}

// Loads on 1 to 3 loader threads while the main thread presents: the presents let the
// idle staging textures go once a group of loads is over, and the next group's jobs make
// theirs anew on the device. Every load (a sheet, a graphic whose size is no power of
// two, a DDS with its own levels) shows its pixels, and the pool ends empty.
TEST_F(AsyncLoad, LoadsWhileThePresentsLetTheStagingTexturesGoShowTheirPixels) {
  const Bytes odd = MakePng(37, 23, [](int x, int y) { return 0xFF000000u | uint32_t(x * 6) << 16 | uint32_t(y * 9); });
  const std::string dds = TempPath("kvx_async_staging_mips.dds");
  ASSERT_TRUE(WriteFileBytes(dds, MakeMipDds()));
  const int limit = SystemState().loaderMaxRunning;
  for (const int places : {1, 2, 3}) {
    SCOPED_TRACE("running places " + std::to_string(places));
    SetLoaderLimit(places);
    std::vector<int> loads;
    int lettings = 0;
    for (int group = 0; group < 3; ++group) {
      GraphicLoadParams settings;
      InitGraphicLoadParams(&settings);
      for (int i = 0; i < 3; ++i) {
        loads.push_back(LoadFile(sheet_, 0));
        loads.push_back(LoadGraphicFromMemoryWithParams(&settings, 0, -1, odd.data(), static_cast<int>(odd.size()),
                                                        nullptr, 0, 0, 0, 1));
        loads.push_back(LoadFile(dds, 0));
      }
      ASSERT_TRUE(ProcessUntil([&] {
        const int before = GetTempTexturePoolCount();
        PresentScreen();
        if (GetTempTexturePoolCount() < before) ++lettings;
        return GetAsyncLoadJobCount() == 0 && GetTempTexturePoolCount() == 0;
      }));
    }
    EXPECT_GE(lettings, 3);
    int wrong = 0;
    for (size_t i = 0; i < loads.size(); ++i) {
      std::vector<uint32_t> px;
      int w = 0, h = 0;
      ASSERT_TRUE(ReadGraphic(loads[i], &px, &w, &h)) << i;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const uint32_t want = i % 3 == 0   ? SheetPixel(x, y)
                                : i % 3 == 1 ? uint32_t(x * 6) << 16 | uint32_t(y * 9)
                                             : 0xFF0000u;
          wrong += (px[static_cast<size_t>(y) * w + x] & 0xFFFFFFu) != (want & 0xFFFFFFu);
        }
    }
    EXPECT_EQ(wrong, 0) << "pixels of " << loads.size() << " loads";
    const std::vector<uint32_t> drawn = DrawnAtThreeScales(loads[2]);
    const uint32_t quarter = drawn[82 * 64 + 2];  // the smallest level's blue
    EXPECT_GT(quarter & 0xFF, (quarter >> 16) & 0xFF);
    DeleteAllGraphics();
  }
  SetLoaderLimit(limit);
  std::remove(dds.c_str());
}

// Noise that hardly compresses, different for every sheet: its PNG is read in many
// pieces, and bytes of one sheet read into another sheet's load show. Never the colour
// key.
uint32_t NoisePixel(int sheet, int x, int y) {
  uint32_t h = static_cast<uint32_t>(sheet) * 73856093u ^ static_cast<uint32_t>(x) * 19349663u ^
               static_cast<uint32_t>(y) * 83492791u;
  h ^= h >> 13;
  h *= 0x5BD1E995u;
  h ^= h >> 15;
  h &= 0xFFFFFFu;
  return 0xFF000000u | (h == 0xFF00FFu ? 0xFE00FFu : h);
}

// Divided loads of sheets in a stored and a compressed archive, queued together so that
// every loader thread that may run reads its sheets while the others read theirs from
// the same archives: each cell holds what the same load made on the main thread holds,
// and that is the sheet's own pixels.
TEST_F(AsyncLoad, DividedLoadsFromArchivesOnEveryLoaderThreadEqualSynchronousLoads) {
  // A machine of one or two processors lets one loader thread run at a time; the test
  // lets three run so that they share the archives on any machine.
  const int machineLimit = SystemState().loaderMaxRunning;
  const int threads = std::max(machineLimit, 3);
  SetLoaderLimit(threads);
  struct RestoreLimit {
    int limit;
    ~RestoreLimit() { SetLoaderLimit(limit); }
  } restore{machineLimit};
  constexpr int kSheets = 4, kCells = 8, kWidth = 256, kHeight = 128;
  const char* archives[] = {"kvx_async_stored", "kvx_async_packed"};
  const kvapack::Compression compressions[] = {kvapack::Compression::None, kvapack::Compression::Always};
  for (int a = 0; a < 2; ++a) {
    std::vector<kvapack::Entry> tree;
    for (int sheet = 0; sheet < kSheets; ++sheet) {
      kvapack::Entry e;
      e.path = "SHEET" + std::to_string(sheet) + ".PNG";
      const int id = a * kSheets + sheet;
      e.data = MakePng(kWidth, kHeight, [id](int x, int y) { return NoisePixel(id, x, y); });
      tree.push_back(std::move(e));
    }
    kvapack::Options options;
    options.compression = compressions[a];
    std::string error;
    const Bytes image = kvapack::BuildArchive(tree, options, &error);
    ASSERT_FALSE(image.empty()) << error;
    ASSERT_TRUE(WriteFileBytes(TempPath(std::string(archives[a]) + ".KVA"), image));
  }
  auto sheetPath = [&](int id) {
    return TempPath(archives[id / kSheets]) + "\\SHEET" + std::to_string(id % kSheets) + ".PNG";
  };
  // Several loads per thread that may run, over every sheet of both archives.
  const int loads = std::max(4 * threads, 4 * kSheets);
  std::vector<std::vector<int>> async(static_cast<size_t>(loads), std::vector<int>(kCells));
  {
    std::lock_guard<std::mutex> hold(g_openersLock);
    g_loaderOpeners.clear();
  }
  for (int i = 0; i < loads; ++i) {
    ASSERT_EQ(LoadDivGraphicFromFile(sheetPath(i % (2 * kSheets)).c_str(), kCells, 4, 2, 64, 64, async[i].data(), 1), 0);
  }
  ASSERT_TRUE(ProcessUntil([] { return GetAsyncLoadJobCount() == 0; }));
  int failedLoads = 0;  // a load that fails deletes its cells
  for (const std::vector<int>& cells : async) {
    if (std::any_of(cells.begin(), cells.end(), [](int cell) { return IsGraphicUsable(cell) != 1; })) ++failedLoads;
  }
  EXPECT_EQ(failedLoads, 0) << "of " << loads << " loads";
  {
    std::lock_guard<std::mutex> hold(g_openersLock);
    EXPECT_GE(static_cast<int>(g_loaderOpeners.size()), threads);
  }

  SetAsyncLoadSwitch(0);
  int wrongCells = 0;
  for (int id = 0; id < 2 * kSheets; ++id) {
    int sync[kCells];
    ASSERT_EQ(LoadDivGraphicFromFile(sheetPath(id).c_str(), kCells, 4, 2, 64, 64, sync, 1), 0) << id;
    for (int k = 0; k < kCells; ++k) {
      std::vector<uint32_t> want;
      int w = 0, h = 0;
      ASSERT_TRUE(ReadGraphic(sync[k], &want, &w, &h));
      ASSERT_EQ(w * h, 64 * 64);
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
          ASSERT_EQ(want[static_cast<size_t>(y) * 64 + x] & 0xFFFFFFu,
                    NoisePixel(id, (k % 4) * 64 + x, (k / 4) * 64 + y) & 0xFFFFFFu)
              << "sheet " << id << " cell " << k << " at " << x << "," << y;
      for (int i = id; i < loads; i += 2 * kSheets) {
        std::vector<uint32_t> got;
        if (!ReadGraphic(async[i][k], &got, &w, &h) || got != want) ++wrongCells;
      }
    }
  }
  EXPECT_EQ(wrongCells, 0) << "of " << loads * kCells << " cells loaded on loader threads";
  CloseUnusedArchives();  // the archive files are closed once no file of theirs is open
  for (const char* archive : archives) std::remove(TempPath(std::string(archive) + ".KVA").c_str());
}

// Last: it ends the engine.
TEST_F(AsyncLoad, ShutDownWithLoadsStillQueuedEndsCleanly) {
  int cells[3][8];
  for (auto& c : cells) ASSERT_EQ(LoadDivGraphicFromFile(sheet_.c_str(), 8, 4, 2, 32, 32, c, 1), 0);
  ASSERT_NE(QueueGraphicFromFile(), -1);
  InstallFileAccessTable(&g_plainFiles);
  SetAsyncLoadSwitch(0);
  EXPECT_EQ(EndEngine(), 0);
  running_ = false;
  EXPECT_EQ(GetAsyncLoadJobCount(), 0);
  for (const LoaderThreadSlot& slot : SystemState().loaders) {
    EXPECT_EQ(slot.exited, 1);
    EXPECT_EQ(slot.thread, nullptr);
  }
  int bytes = 0, blocks = 0;
  GetMemTotals(&bytes, &blocks);
  EXPECT_EQ(blocks, blocksBefore_);
  EXPECT_EQ(bytes, bytesBefore_);
}

// The engine's end inside a device loss (a fatal error in the middle of a recovery has
// the same loss left open; so has EndEngine called inside one): the load job that waits
// for the loss to be over, parked, must be let go, or the end's wait for its graphic
// never ends. Run in a child copy of this program, whose log shows the whole shut-down.
TEST(AsyncLoadEnd, AnEndInsideALossLetsGoTheJobsWaitingForIt) {
  if (std::getenv("KORVEX_LOSS_END_CHILD")) {
    if (!StartWholeEngineWithDevices("KvLossEnd")) ExitProcess(3);
    const Bytes png = MakePng(64, 32, SheetPixel);  // read by the job: kept until the end
    int cells[2] = {-1, -1};
    SetAsyncLoadSwitch(1);
    const DeviceLossScope loss;  // never closed before the end
    if (LoadDivGraphicFromMemory(png.data(), int(png.size()), 2, 2, 1, 32, 32, cells, 0, 0, nullptr, 0) != 0)
      ExitProcess(4);
    const DWORD start = GetTickCount();
    while (CountParkedLoaderThreads() == 0 && GetTickCount() - start < 10000) Sleep(1);
    if (CountParkedLoaderThreads() == 0) ExitProcess(5);
    const Watchdog bound("EndEngine inside a device loss with a load job waiting for it", std::chrono::seconds(20));
    ExitProcess(EndEngine() == 0 ? 0 : 6);
  }
  EngineTestDir dir;
  const DWORD code = RunChildCopy("AsyncLoadEnd.*", "KORVEX_LOSS_END_CHILD", dir.Folder().string());
  EXPECT_EQ(code, 0u) << "3: no start, 4: no load, 5: the job never waited for the loss, 1: the end hung";
  const std::string log = dir.LogFile();
  EXPECT_EQ(FindInOrder(log, {"Alloc memory dump\r\n", "\tTotal size:0(0.000kb)  Alloc num:0\r\n"}), -1) << log;
}

// A restore function that ends the engine, or that puts the pixels back and then switches
// the window mode (a recovery of its own inside the one that called it), while 96 loads
// run on the loader threads: no hang, the end's dump is empty, and after the switch
// every load still valid draws its own pixels. Each case in a child copy of this program.
int g_restoreCase = 0;
int g_round = 0;
int RestoreThatEndsOrSwitches() {
  RegisterRestoreFunction(nullptr);  // once a round
  if (g_restoreCase == 0) return EndEngine();
  ReloadGraphicsFromSources();  // the pixels back, as the default would
  return ChangeWindowMode(g_round % 2);
}

TEST(AsyncLoadRestore, ARestoreFunctionThatEndsOrSwitchesTheWindowModeWithLoadsRunning) {
  if (const char* value = std::getenv("KORVEX_RESTORE_SWITCH_CHILD")) {
    g_restoreCase = std::atoi(value);
    if (!StartWholeEngineWithDevices("KvRestoreSwitch")) ExitProcess(3);
    static const Bytes png = MakePng(256, 256, SheetPixel);  // read by the jobs and the recovery
    SetAsyncLoadSwitch(1);
    const Watchdog bound("a restore function that ends or switches with loads running", std::chrono::seconds(80));
    int drawn = 0, wrong = 0;
    // Full screen and back: the loads meet the switch at a different moment each time.
    for (g_round = 0; g_round < 2; ++g_round) {
      GraphicLoadParams settings;
      InitGraphicLoadParams(&settings);
      std::vector<int> loads;
      for (int i = 0; i < 96; ++i)
        loads.push_back(
            LoadGraphicFromMemoryWithParams(&settings, 0, -1, png.data(), int(png.size()), nullptr, 0, 0, 0, 1));
      RegisterRestoreFunction(RestoreThatEndsOrSwitches);
      ReleaseGraphicsDevice();
      RecoverLostDevice();
      if (g_restoreCase == 0) ExitProcess(SystemState().initialised ? 7 : 0);
      for (int i = 0; i < 5000 && GetAsyncLoadJobCount() != 0; ++i) {
        ProcessEngineMessages();
        Sleep(1);
      }
      if (GetAsyncLoadJobCount() != 0) ExitProcess(8);
      for (const int g : loads) {
        if (g == -1 || !IsValidGraphicHandle(g)) continue;  // the load reported failure
        std::vector<uint32_t> px;
        int w = 0, h = 0;
        bool own = ReadGraphic(g, &px, &w, &h) && w == 256 && h == 256;
        for (int y = 0; own && y < h; y += 37)
          for (int x = 0; own && x < w; x += 41)
            own = (px[size_t(y) * w + x] & 0xFFFFFFu) == (SheetPixel(x, y) & 0xFFFFFFu);
        own ? ++drawn : ++wrong;
      }
      DeleteAllGraphics();
    }
    std::printf("%d of 2 x 96 loads draw their pixels, %d valid ones do not\n", drawn, wrong);
    EndEngine();
    ExitProcess(wrong == 0 ? 0 : 9);
  }
  for (const char* which : {"0", "1"}) {
    SCOPED_TRACE(which[0] == '0' ? "EndEngine in the restore function" : "ChangeWindowMode (0) in the restore function");
    EngineTestDir dir;
    const ChildRun run =
        RunChildCopyWithin("AsyncLoadRestore.*", "KORVEX_RESTORE_SWITCH_CHILD", dir.Folder().string(), 90000, which);
    const std::string log = dir.LogFile();
    EXPECT_EQ(run.code, 0u) << "3: no start, 7: the engine still runs, 8: loads never ended, 9: a valid load draws "
                               "other pixels, 1: hung";
    EXPECT_EQ(FindInOrder(log, {"Alloc memory dump\r\n", "\tTotal size:0(0.000kb)  Alloc num:0\r\n"}), -1) << log;
  }
}

int ForwardedCall() { return 0; }

// A device call forwarded from a thread that is no loader thread ends the program:
// run in a child copy of this program.
TEST(AsyncLoadFatal, RequestFromAThreadThatIsNotALoaderThreadEndsTheProgram) {
  if (std::getenv("KORVEX_ASYNC_FATAL_CHILD")) {
    PrepareWindowedStart("KvAsyncFatal");
    if (InitEngine() != 0) ExitProcess(3);
    G_D3D_RunOnMainThread(&ForwardedCall);
    ExitProcess(4);
  }
  EngineTestDir dir;
  const DWORD code = RunChildCopy("AsyncLoadFatal.*", "KORVEX_ASYNC_FATAL_CHILD", dir.Folder().string());
  EXPECT_EQ(code, 0xFFFFFFFFu);
  const std::string log = dir.LogFile();
  EXPECT_EQ(FindInOrder(log, {"非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました\r\n",
                              "ソフトを終了する準備が整いました\r\n"}),
            -1)
      << log;
}

}  // namespace
