// Device loss and refusal at every step, on the recording device with the memory-backed
// textures. One scenario holds every kind of device object the host has: graphics from
// files, memory and pixel images, divided loads, a drawable target with depth, a movie
// graphic, the mask screen, the glyph cache, filter work, vertex and index buffers,
// loaded on the main thread and on a loader thread, with a loss and recovery of its own
// half-way (and a load while the device is away, which must keep its graphic). It is run
// again with (a) the device lost from call k on, recovered at the next step as window
// mode does, and (b) creation or lock call k refused. After the last recovery every
// graphic shows its own pixels and draws with a live texture, or its load reported -1 (a
// job's graphic is then gone), and the device was never handed an object it no longer
// held nor kept one past its release. Every run hands a just-freed graphic value to the
// next creation, with a caller's marker graphic made after each step: a value the engine
// kept past a deletion names a marker then, and every marker must live with its pixels.
//
// The sweep takes every call served for the loader thread, every device start and a
// sample of the rest of each kind (KORVEX_SWEEP_SAMPLES, 12 unless the test command
// says), drawn with a fixed seed; KORVEX_FULL_SWEEP=1 takes every call. A step of a run
// that does not end within a minute ends the program, naming the run, the step and the
// loader threads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/graphics/device_restore.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/filter/image_filter.h"
#include "engine/graphics/font/font_handles.h"
#include "engine/graphics/font/host/font_host.h"
#include "engine/graphics/forwarded_calls.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_load.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/graphics_system.h"
#include "engine/graphics/host/d3d_host.h"
#include "engine/graphics/lights.h"
#include "engine/graphics/mask_screen.h"
#include "engine/graphics/movie_graphic.h"
#include "engine/graphics/shader_buffers.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/state_sync.h"
#include "engine/graphics/texture_upload.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/image/pixel_image.h"
#include "engine/korvex.h"
#include "engine/sound/movie/movie.h"
#include "engine/sound/movie/theora_decoder.h"
#include "engine/system/async_load.h"
#include "engine/system/engine_state.h"
#include "engine/system/loader_threads.h"
#include "engine/system/platform.h"
#include "engine/system/strings.h"
#include "tests/graphics/device_recorder.h"
#include "tests/graphics/graphic_fixtures.h"
#include "tests/sound/movie_fixtures.h"
#include "tests/support/step_watchdog.h"
#include "tests/support/leak_watch.h"

namespace {

enum class Injection { kNone, kLoss, kRefusal };

// One call the device was asked to make, as the undisturbed run saw it.
struct CallSite {
  long index;
  std::string name;
  bool served;  // for the loader thread
};

// The device of one run: the recorder and the memory textures behind one gate that
// counts every call, loses the device from the chosen call on, or refuses the chosen
// creation or lock. Only the main thread calls the device.
class SweepDevice {
 public:
  DeviceRecorder rec;
  FakeDevice fake;
  Injection injection = Injection::kNone;
  long target = -1;  // index among all calls (loss) or among creations and locks (refusal)
  bool lost = false;
  bool serving = false;   // the test serves the loader thread's requests
  bool counting = false;  // the scenario runs (its set-up and the checks are not swept)
  long calls = 0, makesOrLocks = 0;
  std::vector<CallSite> lossSites, refusalSites;
  std::vector<std::string> faults;

  SweepDevice() {
    fake.gate = [this](const char* call, bool makes) { return Pass(call, makes); };
    rec.gate = [this](const char* kind, const void* object) { return PassRecorded(kind, object); };
  }

  // 0 lets the call through, non-zero refuses it.
  int Pass(const char* call, bool makes) {
    if (!counting) return 0;
    if (injection == Injection::kNone) {
      lossSites.push_back(CallSite{calls, call, serving});
      if (makes) refusalSites.push_back(CallSite{makesOrLocks, call, serving});
    }
    const long index = calls++;
    const long making = makes ? makesOrLocks++ : -1;
    if (injection == Injection::kLoss && index == target) lost = true;
    if (lost) return -1;
    return injection == Injection::kRefusal && making == target ? -1 : 0;
  }

 private:
  int PassRecorded(const char* kind, const void* object) {
    const std::string k = kind;
    if (object != nullptr && (k == "tex" || k == "rt" || k == "ds" || k == "stretch")) {
      const char* stale = fake.Stale(object);
      if (stale != nullptr) faults.push_back(k + " named " + stale);
    }
    return Pass(kind, false);
  }
};

SweepDevice* g_device = nullptr;
int g_backBuffer = 0;

// The host's device start: a creation the sweep may refuse, after which the engine runs
// without Direct3D (and without a software screen) until a later recovery.
int StartSweepDevice() {
  GraphicsSystem().direct3DInUse = 0;
  g_device->lost = false;  // a new device is not lost, unless its creation is where the loss falls
  if (g_device->Pass("CreateDevice", true) != 0) return 0;
  g_device->fake.NewDevice();
  g_device->fake.Install(true, false);
  g_device->rec.Install();
  ScreenSurfaces().backBuffer = &g_backBuffer;
  GraphicsSystem().direct3DInUse = 1;
  return 0;
}

// The layer goes: no device until the next start.
void ReleaseSweepDevice() { G_D3D_InstallTextureCalls(nullptr); }

uint32_t Sheet(int x, int y) { return 0xFF000000u | uint32_t(x * 7 + 20) << 16 | uint32_t(y * 9 + 10) << 8 | uint32_t((x ^ y) * 5); }
uint32_t Photo(int x, int y) { return 0xFF000000u | uint32_t(200 - x * 3) << 16 | uint32_t(y * 6) << 8 | 0x40u; }
uint32_t Late(int x, int y) { return 0xFF000000u | uint32_t(x * 11) << 16 | 0x8000u | uint32_t(y * 13); }

// A graphic the scenario made and what it must show.
struct Made {
  std::string what;
  int handle;     // -1: the load reported failure
  int width, height;
  std::function<uint32_t(int, int)> pixel;  // 0x00RRGGBB; empty: no pixels of its own
  int tolerance;
  int sourceX, sourceY;  // where the graphic's pixels start in `pixel`
  bool kept = false;     // no failure allowed: the load has nothing the device can refuse
};

constexpr int kCell = 16;

class DeviceLossSweep : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitYuvToRgbTables();
    // Names of this process's own: another run of the sweep (another work tree's) may
    // write and delete its files at the same moment.
    const std::string own = std::to_string(getpid());
    sheetFile_ = TempPath("kvx_sweep_sheet_" + own + ".png");
    lateFile_ = TempPath("kvx_sweep_late_" + own + ".png");
    movieFile_ = TempPath("kvx_sweep_movie_" + own + ".ogv");
    TheoraSpec spec;
    spec.frames = 2;
    ASSERT_TRUE(WriteFileBytes(sheetFile_, MakePng(2 * kCell, 2 * kCell, Sheet)));
    ASSERT_TRUE(WriteFileBytes(lateFile_, MakePng(24, 8, Late)));
    ASSERT_TRUE(WriteFileBytes(movieFile_, MakeTheoraMovie(spec)));
    memoryPng_ = new Bytes(MakePng(2 * kCell, kCell, Photo));
    ASSERT_EQ(0, StartOneLoaderThread());
  }
  static void TearDownTestSuite() {
    EndOneLoaderThread();
    std::remove(sheetFile_.c_str());
    std::remove(lateFile_.c_str());
    std::remove(movieFile_.c_str());
    delete memoryPng_;
  }

  // A started layer over a new device.
  void Start(SweepDevice* device) {
    g_device = device;
    GraphicsSystemState& g = GraphicsSystem();
    g.screenWidth = 128, g.screenHeight = 96, g.colorBits = 32;  // small screen-sized objects
    g.running = 1;
    g.deviceAwaited = 0;
    PlatformLockInit(&tableLock_);  // the loader thread looks graphics up beside the main thread
    g.graphicTableLock = &tableLock_;
    std::memset(&D3DLayer(), 0, sizeof(D3DLayerFlags));
    std::memset(&StateCache(), 0, sizeof(DeviceStateCache));
    D3DLayer().hardwareVertexProcessing = 1;
    SystemState().quit = 0;
    SystemState().active = 1;
    SystemState().initialised = 1;
    SystemState().windowed = 1;
    InstallTestTextures(&device->fake);
    // The mask screen's refused textures end the program by design (no game makes a
    // mask screen); here the creation reports its failure instead, and the run goes on.
    SetGraphicFatalHook([](const char*) {});
    SetHostDeviceStart(StartSweepDevice);
    SetHostDeviceRelease(ReleaseSweepDevice);
    ASSERT_EQ(0, StartSweepDevice());
    ASSERT_EQ(0, G_D3D_InitStateCache());
    ASSERT_EQ(0, ResetGraphicsSettings());
    SetColorKey(255, 0, 255);
    FontHost() = FontHostControls{};
    SetCurrentCharsetIndex(1);
    ASSERT_EQ(0, StartFontSystem());
  }

  void Stop() {
    SetAsyncLoadSwitch(0);
    markers_.End();
    EndFontSystem();
    DeleteAllGraphics();
    DeleteAllVertexBuffers();
    DeleteAllIndexBuffers();
    EndMaskScreen();
    DeleteAllMaskHandles();
    DeleteAllLights();
    CloseAllMovies();
    G_D3D_DestroyTempTexturePool();
    FlushDrawBatch();
    G_D3D_InstallDeviceCalls(nullptr);
    G_D3D_InstallTextureCalls(nullptr);
    SetHostDeviceStart(nullptr);
    SetHostDeviceRelease(nullptr);
    SetGraphicFatalHook(nullptr);
    ScreenSurfaces().backBuffer = nullptr;
    ResetGraphicTable();
    GraphicsSystemState& g = GraphicsSystem();
    g.running = 0, g.direct3DInUse = 0, g.deviceAwaited = 0;
    g.graphicTableLock = nullptr;
    PlatformLockDelete(&tableLock_);
    D3DLayer().inScene = 0;
    SystemState().initialised = 0;
    g_device = nullptr;
  }

  // Window mode's answer to a lost device at the next message pass.
  void Settle(SweepDevice* d) {
    if (d->lost) RecoverLostDevice();
  }
  // After a step, which may have deleted graphics (a refused creation, a failed job, a
  // recovery): a caller's marker takes the value freed last.
  void SettleAndMark(SweepDevice* d) {
    Settle(d);
    markers_.Mark();
  }

  // Serves the loader thread until every graphic is usable or gone.
  void WaitForLoads(SweepDevice* d, const std::vector<int>& graphics) {
    for (;;) {
      bool pending = false;
      for (int g : graphics) pending = pending || IsGraphicLoading(g) == 1;
      if (!pending && GetAsyncLoadJobCount() == 0) return;
      d->serving = true;
      ProcessMainThreadRequests();
      d->serving = false;
      Settle(d);
      std::this_thread::yield();
    }
  }

  int LoadFile(const std::string& name, int async) {
    GraphicLoadParams p;
    InitGraphicLoadParams(&p);
    p.fileName = name.c_str();
    return LoadGraphicWithParams(&p, async, 0);
  }

  void Note(const std::string& what, int handle, int w, int h, std::function<uint32_t(int, int)> pixel, int sx = 0,
            int sy = 0, int tolerance = 0) {
    made_.push_back(Made{what, handle, w, h, std::move(pixel), tolerance, sx, sy});
  }

  void NoteCells(const std::string& what, const int* cells, int result, int across, int down,
                 uint32_t (*pixel)(int, int)) {
    for (int k = 0; k < across * down; ++k)
      Note(what + " cell " + std::to_string(k), result == 0 ? cells[k] : -1, kCell, kCell, pixel, (k % across) * kCell,
           (k / across) * kCell);
  }

  void Step(const char* what) {
    if (watch_ != nullptr) watch_->Begin(runName_, what);
  }

  void RunScenario(SweepDevice* d) {
    made_.clear();
    // Phase one: every kind of object, on the main thread.
    Step("loads and objects on the main thread");
    int cells[4];
    int r = LoadDivGraphicFromMemory(memoryPng_->data(), int(memoryPng_->size()), 2, 2, 1, kCell, kCell, cells, 0, 0,
                                     nullptr, 0);
    NoteCells("divided memory", cells, r, 2, 1, Photo);
    SettleAndMark(d);
    Note("file", LoadFile(sheetFile_, 0), 2 * kCell, 2 * kCell, Sheet);
    SettleAndMark(d);
    PixelImage image{};
    ASSERT_EQ(0, CreateXrgb8PixelImage(12, 10, &image));
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 12; ++x) {
        const uint32_t c = Late(x, y);
        SetPixelImagePixel(&image, x, y, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, 255);
      }
    Note("pixel image", CreateGraphicFromPixelImages(&image, nullptr, 0), 12, 10, Late);
    FreePixelImage(&image);
    SettleAndMark(d);
    GraphicCreateSettings drawable;
    InitGraphicCreateSettings(&drawable);
    drawable.drawable = 1;
    drawable.multiSampleCount = 2;
    target_ = MakeEmptyGraphic(&drawable, 32, 32, 0, 0);
    if (target_ != -1 && SelectDrawTarget(target_) == 0) {
      DrawGraphicAt(0, 0, made_[0].handle, 1);
      SelectDrawTarget(BackScreen);
    }
    SettleAndMark(d);
    // A filter in place goes through the filters' work textures (on the processor here).
    if (target_ != -1) ApplyImageFilter(target_, FilterInvert);
    SettleAndMark(d);
    {
      const int movie = LoadFile(movieFile_, 0);
      int bgr[3];
      TheoraRgb(FrameColour(0), bgr);
      const uint32_t colour = uint32_t(bgr[2]) << 16 | uint32_t(bgr[1]) << 8 | uint32_t(bgr[0]);
      Note("movie", movie, 64, 48, [colour](int, int) { return colour; }, 0, 0, 8);
    }
    SettleAndMark(d);
    MaskScreen().created = 1;
    if (CreateMaskScreenResources(1) == 0 && SetMaskScreenUse(1) == 0) {
      DrawGraphicAt(4, 4, made_[1].handle, 1);
      SetMaskScreenUse(0);
    }
    SettleAndMark(d);
    font_ = CreateFontToHandle(nullptr, 16, 3, 0, -1, -1, 0, -1, -1);
    if (font_ != -1) DrawTextWithFontHandle(0, 40, "Ab", 0xFFFFFF, font_, 0, 0);
    SettleAndMark(d);
    vertices_ = CreateVertexBufferHandle(0, 4);
    indices_ = CreateIndexBufferHandle(0, 6);
    std::vector<uint8_t> vertexBytes(4 * 72), indexBytes(6 * 2);
    for (size_t i = 0; i < vertexBytes.size(); ++i) vertexBytes[i] = uint8_t(i * 3 + 1);
    for (size_t i = 0; i < indexBytes.size(); ++i) indexBytes[i] = uint8_t(i + 1);
    // A write the device refused reports it: that buffer's contents are not the data.
    if (vertices_ != -1 && WriteVertexBufferData(0, vertexBytes.data(), 4, vertices_) != 0) vertices_ = -1;
    if (indices_ != -1 && WriteIndexBufferData(0, indexBytes.data(), 6, indices_) != 0) indices_ = -1;
    SettleAndMark(d);
    // The same loads on the loader thread, the movie among them.
    Step("loads on the loader thread");
    SetAsyncLoadSwitch(1);
    int asyncCells[4];
    r = LoadDivGraphicFromFile(sheetFile_.c_str(), 4, 2, 2, kCell, kCell, asyncCells, 1);
    NoteCells("divided file on the loader thread", asyncCells, r, 2, 2, Sheet);
    int bgr[3];
    TheoraRgb(FrameColour(0), bgr);
    const uint32_t colour = uint32_t(bgr[2]) << 16 | uint32_t(bgr[1]) << 8 | uint32_t(bgr[0]);
    Note("movie on the loader thread", LoadFile(movieFile_, 1), 64, 48, [colour](int, int) { return colour; }, 0, 0, 8);
    // More jobs than running places: a loss meets threads taking their next job while
    // the jobs it waits for need a place.
    for (int i = 0; i < 3; ++i)
      Note("file " + std::to_string(i) + " queued on the loader thread", LoadFile(lateFile_, 1), 24, 8, Late);
    SetAsyncLoadSwitch(0);
    WaitForAll(d);
    markers_.Mark();
    GraphicLoadParams awayLoad;
    InitGraphicLoadParams(&awayLoad);
    // Phase two: the scenario's own loss, as a full-screen window going and coming
    // back; when the device does not come back the loads below fall into the gap.
    Step("the scenario's own loss and the loads after it");
    ReleaseGraphicsDevice();
    // A load while the device is away keeps its graphic: the recovery gives it its pixels.
    Note("memory while the device is away",
         LoadGraphicFromMemoryWithParams(&awayLoad, 0, -1, memoryPng_->data(), int(memoryPng_->size()), nullptr, 0, 0,
                                         0, 0),
         2 * kCell, kCell, Photo);
    made_.back().kept = true;
    RecoverLostDevice();
    SettleAndMark(d);
    int late = -1;
    r = LoadDivGraphicFromMemory(memoryPng_->data(), int(memoryPng_->size()), 1, 1, 1, 2 * kCell, kCell, &late, 0, 0,
                                 nullptr, 0);
    Note("memory after the loss", r == 0 ? late : -1, 2 * kCell, kCell, Photo);
    SettleAndMark(d);
    SetAsyncLoadSwitch(1);
    Note("file on the loader thread after the loss", LoadFile(lateFile_, 1), 24, 8, Late);
    SetAsyncLoadSwitch(0);
    WaitForAll(d);
    markers_.Mark();
    // The last recovery: a lost device, or a recovery still due, as the next message pass.
    Step("the last recovery");
    for (int tries = 0; tries < 2 && (d->lost || !GraphicsSystem().direct3DInUse || GraphicsSystem().deviceAwaited); ++tries)
      RecoverLostDevice();
  }

  void WaitForAll(SweepDevice* d) {
    std::vector<int> handles;
    for (const Made& m : made_) handles.push_back(m.handle);
    WaitForLoads(d, handles);
  }

  // What the run left: a list of what is wrong, empty when all is well.
  std::vector<std::string> Verify(SweepDevice* d) {
    std::vector<std::string> wrong = d->faults;
    for (const std::string& f : d->fake.faults) wrong.push_back(f);
    if (!GraphicsSystem().direct3DInUse) {
      wrong.push_back("the device did not come back");
      return wrong;
    }
    for (const Made& m : made_) {
      // The load reported -1, or its job failed: then a marker may hold its value now.
      if (m.handle == -1 || !IsValidGraphicHandle(m.handle) || markers_.IsMarker(m.handle)) {
        if (m.kept) wrong.push_back(m.what + ": its graphic is gone");
        continue;
      }
      const std::string problem = CheckGraphic(d, m);
      if (!problem.empty()) wrong.push_back(m.what + ": " + problem);
    }
    CheckBuffers(d, &wrong);
    const std::string markers = markers_.Check();
    if (!markers.empty()) wrong.push_back(markers);
    if (MaskScreen().created && MaskScreen().imageTexture != nullptr && !Live(d, MaskScreen().imageTexture))
      wrong.push_back("mask screen: its texture is not the device's");
    if (font_ != -1) {
      const size_t from = d->rec.calls.size();
      if (DrawTextWithFontHandle(0, 60, "Ab", 0xFFFFFF, font_, 0, 0) != 0) wrong.push_back("text: the draw failed");
      FlushDrawBatch();
      bool drawn = false;
      for (size_t i = from; i < d->rec.calls.size(); ++i) drawn = drawn || d->rec.calls[i].kind == "draw";
      if (!drawn) wrong.push_back("text: nothing was drawn");
    }
    return wrong;
  }

  static bool Live(SweepDevice* d, const void* object) {
    return object != nullptr && d->fake.live.count(object) != 0 && d->fake.Stale(object) == nullptr;
  }

  std::string CheckGraphic(SweepDevice* d, const Made& m) {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    if (!ReadGraphic(m.handle, &px, &w, &h)) return "cannot be read back";
    if (w != m.width || h != m.height) return "has the wrong size";
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t got = px[size_t(y) * w + x] & 0xFFFFFF, want = m.pixel(x + m.sourceX, y + m.sourceY) & 0xFFFFFF;
        for (int shift = 0; shift < 24; shift += 8)
          if (std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > m.tolerance) {
            char text[96];
            std::snprintf(text, sizeof(text), "pixel (%d, %d) is %06x, not %06x", x, y, unsigned(got), unsigned(want));
            return text;
          }
      }
    void* texture = GetGraphicFirstTileTexture(m.handle);
    if (!Live(d, texture)) return "its texture is not the device's";
    const size_t from = d->rec.calls.size();
    if (DrawGraphicAt(0, 0, m.handle, 1) != 0) return "the draw failed";
    FlushDrawBatch();
    return DrewWith(d, from, texture) ? "" : "the draw did not use its texture";
  }

  // Whether the first draw since call `from` had `texture` on stage 0: the last binding
  // of the stage before it, however long ago (the state cache binds only changes). With
  // the mask screen in use a second draw copies the mask screen back.
  static bool DrewWith(SweepDevice* d, size_t from, const void* texture) {
    const std::vector<RecordedCall>& calls = d->rec.calls;
    for (size_t i = from; i < calls.size(); ++i) {
      if (calls[i].kind != "draw") continue;
      for (size_t j = i; j-- > 0;)
        if (calls[j].kind == "tex" && calls[j].a == 0) return calls[j].p == texture;
      return false;
    }
    return false;
  }

  void CheckBuffers(SweepDevice* d, std::vector<std::string>* wrong) {
    for (const auto& [handle, object, count] :
         {std::tuple{vertices_, vertices_ != -1 ? GetVertexBufferObject(vertices_) : nullptr, 4 * 72},
          std::tuple{indices_, indices_ != -1 ? GetIndexBufferObject(indices_) : nullptr, 6 * 2}}) {
      if (handle == -1) continue;
      if (!Live(d, object)) {
        wrong->push_back("buffer " + std::to_string(handle) + ": no device buffer");
        continue;
      }
      const Bytes* bytes = FakeDevice::BufferBytes(object, nullptr);
      const bool vertex = count == 4 * 72;
      for (int i = 0; bytes != nullptr && i < count && size_t(i) < bytes->size(); ++i)
        if ((*bytes)[size_t(i)] != uint8_t(vertex ? i * 3 + 1 : i + 1)) {
          wrong->push_back("buffer " + std::to_string(handle) + ": its contents are lost");
          break;
        }
    }
  }

  // One run; its faults, with the run named for the report.
  std::vector<std::string> Run(SweepDevice* d, const std::string& name) {
    runName_ = name;
    LeakWatch leaks;
    Step("the start");
    Start(d);
    markers_.Begin();
    d->counting = true;
    RunScenario(d);
    d->counting = false;
    Step("the checks");
    std::vector<std::string> wrong = Verify(d);
    Step("the stop");
    Stop();
    if (watch_ != nullptr) watch_->End();
    if (d->fake.liveObjects != 0) wrong.push_back("objects left after everything was deleted");
    leaks.Check();
    return wrong;
  }

  static std::vector<long> Sample(const std::vector<CallSite>& sites, bool all, size_t others) {
    std::vector<long> chosen, rest;
    for (const CallSite& s : sites) (s.served || s.name == "CreateDevice" ? chosen : rest).push_back(s.index);
    if (all || rest.size() <= others) {
      chosen.insert(chosen.end(), rest.begin(), rest.end());
    } else {
      std::mt19937 random(20240611u);
      std::shuffle(rest.begin(), rest.end(), random);
      chosen.insert(chosen.end(), rest.begin(), rest.begin() + long(others));
    }
    std::sort(chosen.begin(), chosen.end());
    return chosen;
  }

  static inline StepWatchdog* watch_ = nullptr;
  std::string runName_;
  static inline std::string sheetFile_, lateFile_, movieFile_;
  static inline Bytes* memoryPng_ = nullptr;
  std::vector<Made> made_;
  ReusedValueMarkers markers_;  // every run with values reused at once
  PlatformLock tableLock_;
  int target_ = -1, font_ = -1, vertices_ = -1, indices_ = -1;
};

TEST_F(DeviceLossSweep, EveryStepSurvivesALossOrARefusal) {
  StepWatchdog watch(std::chrono::seconds(60), LoaderThreadsText);
  watch_ = &watch;
  struct Unwatch {
    ~Unwatch() { watch_ = nullptr; }
  } unwatch;
  SweepDevice plain;
  const std::vector<std::string> undisturbed = Run(&plain, "the undisturbed scenario");
  ASSERT_TRUE(undisturbed.empty()) << "the undisturbed scenario: " << undisturbed.front();
  ASSERT_FALSE(plain.lossSites.empty());
  // One case again, as a failure below names it: KORVEX_SWEEP_CASE=loss:66 or refusal:12.
  if (const char* only = std::getenv("KORVEX_SWEEP_CASE")) {
    const char* colon = std::strchr(only, ':');
    ASSERT_NE(nullptr, colon) << "KORVEX_SWEEP_CASE=loss:k or refusal:k";
    SweepDevice d;
    d.injection = only[0] == 'l' ? Injection::kLoss : Injection::kRefusal;
    d.target = std::atol(colon + 1);
    for (const std::string& w : Run(&d, only)) ADD_FAILURE() << w;
    return;
  }
  const bool all = std::getenv("KORVEX_FULL_SWEEP") != nullptr;
  const char* samples = std::getenv("KORVEX_SWEEP_SAMPLES");
  const size_t others = samples != nullptr ? size_t(std::max(0, std::atoi(samples))) : 12;
  int runs = 0, failures = 0;
  // The loader threads' running places as on 2, 3 and 8 processors: a job served for
  // the loader thread resumes only into a free place.
  for (const int places : {1, 2, 7})
  for (const Injection injection : {Injection::kLoss, Injection::kRefusal}) {
    if (injection == Injection::kLoss) {
      EndOneLoaderThread();
      ASSERT_EQ(0, StartLoaderThreadsWithPlaces(places));
    }
    const auto& sites = injection == Injection::kLoss ? plain.lossSites : plain.refusalSites;
    const char* kind = injection == Injection::kLoss ? "loss" : "refusal";
    for (const long k : Sample(sites, all, others)) {
      SweepDevice d;
      d.injection = injection;
      d.target = k;
      const CallSite& site = *std::find_if(sites.begin(), sites.end(), [k](const CallSite& s) { return s.index == k; });
      const std::string name = (injection == Injection::kLoss ? "device lost from call " : "refused call ") +
                               std::to_string(k) + " (" + site.name + (site.served ? ", for the loader thread" : "") +
                               ", " + std::to_string(places) + " running place(s); KORVEX_SWEEP_CASE=" + kind + ":" +
                               std::to_string(k) + ")";
      const std::vector<std::string> wrong = Run(&d, name);
      ++runs;
      if (wrong.empty()) continue;
      ADD_FAILURE() << name << ": " << wrong.front()
                    << (wrong.size() > 1 ? " (and " + std::to_string(wrong.size() - 1) + " more)" : "");
      if (++failures >= 10) return;
    }
  }
  std::printf("%d runs of %zu calls (%zu creations and locks), with 1, 2 and 7 running places\n", runs,
              plain.lossSites.size(), plain.refusalSites.size());
}

}  // namespace
