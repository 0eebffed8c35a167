// Graphic table, records, derived graphics, tile splitting and storage layouts, on the
// memory-backed texture device (and the software renderer where noted).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_load.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/graphics_state.h"
#include "engine/korvex.h"
#include "engine/softrender/soft_screen.h"
#include "engine/graphics/system_link.h"
#include "engine/system/loader_threads.h"
#include "engine/system/engine_state.h"
#include "engine/system/platform.h"
#include "tests/graphics/graphic_fixtures.h"
#include "tests/support/leak_watch.h"

namespace {

class GraphicHandles : public ::testing::Test {
 protected:
  // The totals are taken around the whole start and stop, so a block that graphics
  // start-up makes and shut-down forgets shows up as well.
  void SetUp() override {
    leaks_.Restart();
    StartTestGraphics(true, &device_);
  }
  void TearDown() override {
    StopTestGraphics();
    leaks_.Check();
    EXPECT_EQ(device_.liveObjects, 0);
  }
  int Empty(int w, int h) {
    GraphicCreateSettings s;
    InitGraphicCreateSettings(&s);
    return MakeEmptyGraphic(&s, w, h, 0, 0);
  }
  FakeDevice device_;
  LeakWatch leaks_;
};

struct SplitCase {
  int limit, length, oneTile, pow2, devicePow2;
  std::vector<int> lengths;
};

TEST_F(GraphicHandles, SplitTextureLengthTable) {
  const SplitCase cases[] = {
      {0, 800, 0, 1, 1, {512, 256, 32}},    // wider than the screen: power-of-two pieces
      {0, 600, 0, 1, 1, {1024}},            // below the screen width: one doubled length
      {0, 100, 0, 1, 1, {128}},
      {0, 50, 0, 1, 1, {64}},
      {0, 6, 0, 1, 1, {8}},
      {0, 300, 1, 0, 0, {300}},             // drawable, device without the power-of-two rule
      {0, 300, 1, 0, 1, {512}},             // the same where the device insists on powers of two
      {256, 1000, 0, 1, 1, {256, 256, 256, 256}},
      {0, 1000, 0, 1, 1, {1024}},           // the remainder is over three quarters: doubled
      {0, 1536, 0, 1, 1, {1024, 512}},
      {512, 768, 0, 1, 1, {512, 256}},
      {0, 2048, 0, 1, 1, {2048}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.length);
    D3DLayer().pow2OnlyCap = c.devicePow2;
    int out[16] = {};
    int n = SplitTextureLength(c.limit, c.length, out, c.oneTile, c.pow2);
    ASSERT_EQ(n, static_cast<int>(c.lengths.size()));
    for (int i = 0; i < n; ++i) EXPECT_EQ(out[i], c.lengths[i]) << i;
    EXPECT_EQ(SplitTextureLength(c.limit, c.length, nullptr, c.oneTile, c.pow2), n);
  }
}

TEST_F(GraphicHandles, TileLayouts) {
  // 800 x 600 on a 640 x 480 screen: three columns of one 1024 row.
  int g = Empty(800, 600);
  ASSERT_NE(g, -1);
  GraphicRecord* r = GetGraphicRecord(g);
  ASSERT_EQ(r->storage->tileCount, 3);
  const int xs[3] = {0, 512, 768}, ws[3] = {512, 256, 32}, iw[3] = {512, 256, 32};
  for (int i = 0; i < 3; ++i) {
    const OrigTextureTile& t = r->storage->tiles[i];
    EXPECT_EQ(t.x, xs[i]);
    EXPECT_EQ(t.y, 0);
    EXPECT_EQ(t.textureWidth, ws[i]);
    EXPECT_EQ(t.textureHeight, 1024);
    EXPECT_EQ(t.width, iw[i]);
    EXPECT_EQ(t.height, 600);
    EXPECT_NE(t.texture, nullptr);
  }
  EXPECT_EQ(r->drawTileCount, 3);
  DeleteGraphicHandle(g);

  // 100 x 50: one 128 x 64 tile; a 6-wide image gets 8.
  g = Empty(100, 50);
  r = GetGraphicRecord(g);
  ASSERT_EQ(r->storage->tileCount, 1);
  EXPECT_EQ(r->storage->tiles[0].textureWidth, 128);
  EXPECT_EQ(r->storage->tiles[0].textureHeight, 64);
  DeleteGraphicHandle(g);
  g = Empty(6, 6);
  EXPECT_EQ(GetGraphicRecord(g)->storage->tiles[0].textureWidth, 8);
  DeleteGraphicHandle(g);

  // Drawable on a device without the power-of-two rule: one tile of exactly the size.
  D3DLayer().pow2OnlyCap = 0;
  GraphicCreateSettings s;
  InitGraphicCreateSettings(&s);
  s.drawable = 1;
  g = MakeEmptyGraphic(&s, 300, 200, 0, 0);
  r = GetGraphicRecord(g);
  ASSERT_EQ(r->storage->tileCount, 1);
  EXPECT_EQ(r->storage->tiles[0].textureWidth, 300);
  EXPECT_EQ(r->storage->tiles[0].textureHeight, 200);
  EXPECT_EQ(r->storage->desc.mipLevels, 1);
  EXPECT_EQ(r->storage->desc.alphaTest, 0);
  DeleteGraphicHandle(g);

  // Full mip chain of 64 x 16: 7 levels.
  InitGraphicCreateSettings(&s);
  s.mipLevels = -1;
  g = MakeEmptyGraphic(&s, 64, 16, 0, 0);
  EXPECT_EQ(GetGraphicRecord(g)->storage->mipLevels, 7);
  DeleteGraphicHandle(g);
}

TEST_F(GraphicHandles, SquareOnlyDeviceCutsTilesIntoSquares) {
  StopTestGraphics();
  StartTestGraphics(true, &device_, true, true);
  int g = Empty(512, 128);
  GraphicRecord* r = GetGraphicRecord(g);
  ASSERT_EQ(r->storage->tileCount, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(r->storage->tiles[i].x, 128 * i);
    EXPECT_EQ(r->storage->tiles[i].textureWidth, 128);
    EXPECT_EQ(r->storage->tiles[i].textureHeight, 128);
  }
  EXPECT_EQ(r->drawTileCount, 4);
}

TEST_F(GraphicHandles, MoreThanSixteenTilesIsRefused) {
  GraphicCreateSettings s;
  InitGraphicCreateSettings(&s);
  s.tilingLimit = 8;
  const int live = GetGraphicTableInfo().liveCount;
  EXPECT_EQ(MakeEmptyGraphic(&s, 200, 8, 0, 0), -1);
  EXPECT_EQ(GetGraphicTableInfo().liveCount, live);
  EXPECT_EQ(device_.texturesCreated, 0);
}

TEST_F(GraphicHandles, EmptySizesAreRefusedBeforeCreation) {
  const int live = GetGraphicTableInfo().liveCount;
  EXPECT_EQ(Empty(0, 0), -1);
  EXPECT_EQ(Empty(10, 0), -1);
  EXPECT_EQ(Empty(-5, 10), -1);
  int g = Empty(64, 64);
  EXPECT_EQ(CreateDerivedGraphic(0, 0, 0, 10, g), -1);
  EXPECT_EQ(CreateDerivedGraphic(0, 0, 10, -1, g), -1);
  EXPECT_EQ(GetGraphicTableInfo().liveCount, live + 1);
}

TEST_F(GraphicHandles, HandleLayoutChecksAndAreaEnd) {
  ResetGraphicTable();
  int first = AddGraphicHandle();
  const int check0 = (first >> 16) & 0x7FF;
  EXPECT_EQ(first & 0xFFFF, GetGraphicTableInfo().areaEnd - 1);
  EXPECT_EQ((first >> 27) & 0xF, 1);
  EXPECT_EQ(first & 0x8000, 0);
  EXPECT_EQ(first, (first & 0xFFFF) | ((check0 | 0x800) << 16));
  // Checks run 0..2046: 2047 creations later the same check comes round again.
  int h = first;
  for (int i = 0; i < 2047; ++i) {
    DeleteGraphicHandle(h);
    EXPECT_EQ(IsValidGraphicHandle(h), 0);
    h = AddGraphicHandle();
    if (i < 2046) {
      EXPECT_NE(h, first);
    }
  }
  EXPECT_EQ((h >> 16) & 0x7FF, check0);
  EXPECT_EQ(h, first);  // same slot, same check: indistinguishable by design
  EXPECT_EQ(GetGraphicSize(h + 1, nullptr, nullptr), -1);  // an unused slot
  EXPECT_EQ(GetGraphicRecord(-1), nullptr);
  EXPECT_EQ(GetGraphicRecord((h & ~(0xF << 27)) | (2 << 27)), nullptr);  // wrong kind

  // Area end: deleting the highest lowers it past empty slots; the last one clears it.
  int a = AddGraphicHandle(), b = AddGraphicHandle(), c = AddGraphicHandle();
  DeleteGraphicHandle(b);
  EXPECT_EQ(GetGraphicTableInfo().areaEnd, (c & 0xFFFF) + 1);
  DeleteGraphicHandle(c);
  EXPECT_EQ(GetGraphicTableInfo().areaEnd, (a & 0xFFFF) + 1);
  DeleteGraphicHandle(a);
  DeleteGraphicHandle(h);
  EXPECT_EQ(GetGraphicTableInfo().areaEnd, 0);
  EXPECT_EQ(GetGraphicTableInfo().liveCount, 0);
}

std::string g_fatal;
void CatchFatal(const char* message) { g_fatal = message; }

TEST_F(GraphicHandles, FullTableIsFatalAndSlotsAreReused) {
  std::vector<int> handles;
  handles.reserve(kGraphicTableSize);
  for (int i = 0; i < kGraphicTableSize; ++i) handles.push_back(AddGraphicHandle());
  EXPECT_EQ(GetGraphicTableInfo().areaEnd, kGraphicTableSize);
  SetGraphicFatalHook(CatchFatal);
  g_fatal.clear();
  EXPECT_EQ(AddGraphicHandle(), -1);
  EXPECT_EQ(g_fatal, "グラフィックの数が許容量を越えました終了します");
  SetGraphicFatalHook(nullptr);
  // With the area end at the top, a new graphic takes the lowest empty slot.
  DeleteGraphicHandle(handles[100]);
  DeleteGraphicHandle(handles[50]);
  int h = AddGraphicHandle();
  EXPECT_EQ(h & 0xFFFF, 50);
  DeleteAllGraphics();
  EXPECT_EQ(GetGraphicTableInfo().liveCount, 0);
}

TEST_F(GraphicHandles, DerivedGraphicsShareAndOutliveTheirSource) {
  int g = Empty(800, 600);  // three tiles
  ASSERT_NE(g, -1);
  // Clipped to the source; refused at or past the edge or at negative positions.
  int d = CreateDerivedGraphic(700, 500, 300, 300, g);
  ASSERT_NE(d, -1);
  int w, h;
  GetGraphicSize(d, &w, &h);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 100);
  EXPECT_EQ(CreateDerivedGraphic(800, 0, 10, 10, g), -1);
  EXPECT_EQ(CreateDerivedGraphic(0, 600, 10, 10, g), -1);
  EXPECT_EQ(CreateDerivedGraphic(-1, 0, 10, 10, g), -1);
  // (700, 500, 100, 100) overlaps the 256 and the 32 column: two draw tiles, in order.
  GraphicRecord* r = GetGraphicRecord(d);
  ASSERT_EQ(r->drawTileCount, 2);
  GraphicDrawTile* t = GraphicDrawTiles(r);
  EXPECT_EQ(t[0].destX, 0);
  EXPECT_EQ(t[0].srcX, 700 - 512);
  EXPECT_EQ(t[0].width, 68);
  EXPECT_EQ(t[1].destX, 68);
  EXPECT_EQ(t[1].srcX, 0);
  EXPECT_EQ(t[1].width, 32);
  EXPECT_EQ(t[0].srcY, 500);
  EXPECT_FLOAT_EQ(t[0].corners[3].u, 256.0f / 256.0f);
  EXPECT_FLOAT_EQ(t[1].corners[1].x, 100.0f);
  EXPECT_FLOAT_EQ(t[1].corners[3].v, 600.0f / 1024.0f);
  // A derived graphic of a derived graphic adds the positions.
  int dd = CreateDerivedGraphic(10, 20, 5, 5, d);
  EXPECT_EQ(GetGraphicRecord(dd)->storageX, 710);
  EXPECT_EQ(GetGraphicRecord(dd)->storageY, 520);
  SharedImageRecord* storage = r->storage;
  EXPECT_EQ(storage->refCount, 3);
  DeleteGraphicHandle(g);
  EXPECT_EQ(device_.textureReleases, 0);
  EXPECT_EQ(GetGraphicRecord(d)->storage->refCount, 2);
  DeleteGraphicHandle(d);
  EXPECT_EQ(device_.textureReleases, 0);
  DeleteGraphicHandle(dd);
  EXPECT_EQ(device_.textureReleases, 3);  // freed with the last reference
  EXPECT_EQ(device_.liveObjects, 0);
}

TEST_F(GraphicHandles, DeletingTheDrawTargetAndDepthGraphic) {
  int g = Empty(32, 32);
  Settings().drawTarget = g;
  Settings().depthGraphic = g;
  int flag = -1;
  EXPECT_EQ(SetGraphicDeletedFlagPointer(g, &flag), 0);
  EXPECT_EQ(flag, 0);
  DeleteGraphicHandle(g);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(Settings().depthGraphic, -2);
  EXPECT_NE(Settings().drawTarget, g);
  EXPECT_EQ(DeleteGraphicHandle(g), -1);
}

// Deleting the draw target while the window is inactive: the selection of the screen
// waits, and another thread (a load job) must be able to take the table and job locks
// meanwhile.
PlatformLock g_tableLock;
std::thread g_job;
bool g_locksFreeDuringWait = false;
int TakeLocksFromAnotherThread() {
  static std::atomic<bool> taken;
  taken = false;
  g_job = std::thread([] {
    PlatformLockEnter(&g_tableLock);
    EnterAsyncLoadLock();
    taken = true;
    LeaveAsyncLoadLock();
    PlatformLockLeave(&g_tableLock);
  });
  for (int waited = 0; waited < 2000 && !taken; waited += 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  g_locksFreeDuringWait = taken;
  SystemState().active = 1;  // the window comes back
  return 0;
}

TEST_F(GraphicHandles, DeletingTheDrawTargetWhileInactiveWaitsWithoutTheLocks) {
  PlatformLockInit(&g_tableLock);
  GraphicsSystem().graphicTableLock = &g_tableLock;
  const int g = Empty(32, 32);
  Settings().drawTarget = g;
  g_locksFreeDuringWait = false;
  SystemState().active = 0;
  SetInactiveWaitHook(TakeLocksFromAnotherThread);
  EXPECT_EQ(0, DeleteGraphicHandle(g));
  SetInactiveWaitHook(nullptr);
  SystemState().active = 1;
  g_job.join();  // it gets the locks once the deletion lets them go, if not before
  GraphicsSystem().graphicTableLock = nullptr;
  PlatformLockDelete(&g_tableLock);
  EXPECT_TRUE(g_locksFreeDuringWait);
  EXPECT_EQ(FrontScreen, Settings().drawTarget);
}

// Selecting a blend graphic while the window is inactive: the wait's message pass may
// delete the graphic (a handler), and the selection must then refuse it rather than
// keep its value (and, in software, a view into its freed record).
int g_blendVictim = -1;
int DeleteBlendVictim() {
  DeleteGraphicHandle(g_blendVictim);
  SystemState().active = 1;  // the window comes back
  return 0;
}

TEST_F(GraphicHandles, BlendGraphicDeletedDuringTheSelectionsWaitIsRefused) {
  for (const bool direct3D : {true, false}) {
    SCOPED_TRACE(direct3D ? "Direct3D" : "software");
    StopTestGraphics();
    StartTestGraphics(direct3D, &device_);
    g_blendVictim = Empty(32, 32);
    ASSERT_NE(-1, g_blendVictim);
    SystemState().active = 0;
    SetInactiveWaitHook(DeleteBlendVictim);
    EXPECT_EQ(-1, SelectBlendImage(g_blendVictim, 64, 0));
    SetInactiveWaitHook(nullptr);
    SystemState().active = 1;
    EXPECT_EQ(0, IsValidGraphicHandle(g_blendVictim));
    EXPECT_EQ(-1, Settings().blendGraphic);
    EXPECT_EQ(nullptr, SoftBlendImage);
  }
}

TEST_F(GraphicHandles, PendingLoadsAndScreenSizes) {
  int g = Empty(16, 8);
  EXPECT_EQ(MarkGraphicLoading(g, 3), 0);
  EXPECT_EQ(IsGraphicLoading(g), 1);
  EXPECT_EQ(GetGraphicRecord(g), nullptr);
  int w = 0, h = 0;
  EXPECT_EQ(GetGraphicSize(g, &w, &h), 0);  // answers while pending
  EXPECT_EQ(w, 16);
  EXPECT_EQ(UnmarkGraphicLoading(g), 0);
  EXPECT_EQ(IsGraphicUsable(g), 1);
  EXPECT_EQ(GetGraphicSize(BackScreen, &w, &h), 0);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(GetGraphicTextureSize(g, &w, &h), 0);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 8);
}

// Once graphics run, a slot is read under the table's lock, and a loading graphic's
// record is kept only under it: its job moves the record (a failed one deletes it) as
// soon as a look-up lets the lock go. The look-ups take the lock themselves, so what
// counts is whether their caller holds it. Each breach is counted, whatever the timing.
TEST_F(GraphicHandles, RecordsReadOrKeptWithoutTheTableLockAreCounted) {
  PlatformLock lock;
  PlatformLockInit(&lock);
  GraphicsSystem().graphicTableLock = &lock;
  const int loading = Empty(16, 8), loaded = Empty(16, 8);
  EXPECT_EQ(0, MarkGraphicLoading(loading, 3));
  using LookUp = GraphicRecord* (*)(int handle);
  const LookUp slot = [](int handle) { return GetGraphicSlot(handle & 0xFFFF); };
  const LookUp skippingLoadCheck = [](int handle) { return LookupGraphic(handle, 1); };
  struct Case {
    const char* name;
    LookUp lookUp;
    int handle;
    bool lockHeld;
    int counted;
  };
  const Case cases[] = {
      {"a slot", slot, loaded, false, 1},
      {"a slot, lock held", slot, loaded, true, 0},
      {"ValidGraphicRecord of a loading graphic", ValidGraphicRecord, loading, false, 1},
      {"LookupGraphic of a loading graphic", skippingLoadCheck, loading, false, 1},
      {"ValidGraphicRecord of a loading graphic, lock held", ValidGraphicRecord, loading, true, 0},
      {"LookupGraphic of a loading graphic, lock held", skippingLoadCheck, loading, true, 0},
      {"GetGraphicRecord of a loading graphic (refused)", GetGraphicRecord, loading, false, 0},
      {"ValidGraphicRecord of a loaded graphic", ValidGraphicRecord, loaded, false, 0},
      {"GetGraphicRecord of a loaded graphic", GetGraphicRecord, loaded, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = UnlockedGraphicSlotReads();
    if (c.lockHeld) {
      const GraphicTableLockScope held;
      c.lookUp(c.handle);
    } else {
      c.lookUp(c.handle);
    }
    EXPECT_EQ(c.counted, UnlockedGraphicSlotReads() - before);
  }
  EXPECT_EQ(0, UnmarkGraphicLoading(loading));
  GraphicsSystem().graphicTableLock = nullptr;
  PlatformLockDelete(&lock);
}

// A loading graphic is no draw target: its job moves the record (or deletes it) while
// draws into the target (a software clear, the mask, a present) read it without the
// table's lock. The selection refuses it and leaves the target as it was, on both
// renderers; once loaded it is taken.
TEST_F(GraphicHandles, ALoadingGraphicIsRefusedAsDrawTarget) {
  for (const bool direct3D : {true, false}) {
    SCOPED_TRACE(direct3D ? "Direct3D" : "software");
    StopTestGraphics();
    StartTestGraphics(direct3D, &device_);
    PlatformLock lock;
    PlatformLockInit(&lock);
    GraphicsSystem().graphicTableLock = &lock;
    GraphicCreateSettings s;
    InitGraphicCreateSettings(&s);
    s.drawable = 1;
    const int g = MakeEmptyGraphic(&s, 16, 8, 0, 0);
    ASSERT_NE(-1, g);
    EXPECT_EQ(0, SelectDrawTarget(BackScreen));
    EXPECT_EQ(0, MarkGraphicLoading(g, 3));
    const int unlockedBefore = UnlockedGraphicSlotReads();
    EXPECT_EQ(-1, SelectDrawTarget(g));
    EXPECT_EQ(BackScreen, Settings().drawTarget);
    ClearDrawTarget(nullptr);
    EXPECT_EQ(unlockedBefore, UnlockedGraphicSlotReads());
    EXPECT_EQ(0, UnmarkGraphicLoading(g));
    EXPECT_EQ(0, SelectDrawTarget(g));
    EXPECT_EQ(0, SelectDrawTarget(BackScreen));
    GraphicsSystem().graphicTableLock = nullptr;
    PlatformLockDelete(&lock);
  }
}

TEST_F(GraphicHandles, TextureCreationFailureDeletesTheGraphic) {
  const int live = GetGraphicTableInfo().liveCount;
  device_.failCreateTexture = 1;
  EXPECT_EQ(Empty(800, 600), -1);
  EXPECT_EQ(GetGraphicTableInfo().liveCount, live);
  EXPECT_EQ(device_.liveObjects, 0);
}

// The 8 x 8 white graphic of the untextured modes 12 and 13 is opaque white; a texture
// that cannot be made leaves no graphic behind.
TEST_F(GraphicHandles, WhiteStageGraphicIsOpaqueWhite) {
  const int live = GetGraphicTableInfo().liveCount;
  device_.failCreateTexture = 1;
  EXPECT_EQ(CreateWhiteStageGraphic(), -1);
  EXPECT_EQ(GetGraphicTableInfo().liveCount, live);
  device_.failCreateTexture = 0;
  const int g = CreateWhiteStageGraphic();
  ASSERT_NE(g, -1);
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  ASSERT_TRUE(ReadGraphic(g, &px, &w, &h));
  ASSERT_EQ(w, 8);
  ASSERT_EQ(h, 8);
  for (uint32_t v : px) ASSERT_EQ(v & 0xFFFFFFu, 0xFFFFFFu);
  EXPECT_EQ(DeleteGraphicHandle(g), 0);
  EXPECT_EQ(GetGraphicTableInfo().liveCount, live);
}

}  // namespace
