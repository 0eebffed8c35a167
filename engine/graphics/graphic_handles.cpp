#include "engine/graphics/graphic_handles.h"

#include <algorithm>
#include <atomic>
#include <cstddef>

#include "engine/graphics/graphics_imports.h"
#include "engine/graphics/graphics_log.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/system_link.h"
#include "engine/korvex.h"
#include "engine/system/async_load.h"
#include "engine/system/loader_threads.h"
#include "engine/system/memory.h"
#include "engine/system/platform.h"

namespace {

constexpr int kGraphicKindBits = 0x800;  // kind 1 above the 11 check bits
constexpr int kGraphicCheckLimit = 2046;

struct GraphicTable {
  GraphicRecord* slots[kGraphicTableSize];
  int liveCount;
  int areaEnd;
  int nextCheck;
};
GraphicTable g_table{};
GraphicFatalHook g_fatalHook = nullptr;

// The test switch that gives the next creation the value a deletion just freed.
struct FreedValue {
  int on;
  int slot;  // -1: none freed since the last creation
  uint32_t check;
};
FreedValue g_freed{0, -1, 0};

// Once graphics run, a loader thread's job moves its graphics' records: every read of a
// slot holds the table lock. A read without it is a locking fault; it is counted (tests
// check the count) and logged once.
std::atomic<int> g_unlockedSlotReads{0};

void CountUnlockedRead() {
  if (g_unlockedSlotReads.fetch_add(1) == 0) GLog("a graphic's record was read without the graphic table's lock\n");
}

// True before graphics run too: then the main thread is alone.
bool CallerHoldsTableLock() {
  auto* lock = static_cast<PlatformLock*>(GraphicsSystem().graphicTableLock);
  return lock == nullptr || PlatformLockHeldHere(lock);
}

GraphicRecord* SlotRecord(int slot) {
  if (!CallerHoldsTableLock()) CountUnlockedRead();
  return g_table.slots[slot];
}

// A look-up reads the slot under its own hold of the lock, but a loading graphic's job
// moves the record (a failed one deletes it) as soon as the look-up lets the lock go:
// a caller that keeps such a record holds the lock itself, unless it runs that job.
void CheckLoadingRecordHandedOut(const GraphicRecord* r, bool callerHeldLock) {
  if (callerHeldLock || r->pendingLoads <= 0) return;
  const int self = CurrentLoaderThread();
  if (self >= 0 && GetAsyncLoadJobThread(r->jobSlot) == self) return;
  CountUnlockedRead();
}

// The table lock exists only while graphics run; before that the main thread is alone.
struct TableLock {
  TableLock() : lock(static_cast<PlatformLock*>(GraphicsSystem().graphicTableLock)) {
    if (lock != nullptr) PlatformLockEnter(lock);
  }
  ~TableLock() { Leave(); }
  void Leave() {
    if (lock != nullptr) PlatformLockLeave(lock);
    lock = nullptr;
  }
  PlatformLock* lock;
};

size_t RecordSize(int drawTiles) { return sizeof(GraphicRecord) + static_cast<size_t>(drawTiles) * sizeof(GraphicDrawTile); }

int MakeGraphicHandle(int slot, int check) { return slot | ((check | kGraphicKindBits) << 16); }

bool Overlaps(int a0, int aLen, int b0, int bLen) { return a0 < b0 + bLen && b0 < a0 + aLen; }

// One axis of a draw tile: destination and source start and the overlapped length.
void TileAxis(int tile0, int tileLen, int graphic0, int graphicLen, int* dest, int* src, int* len) {
  if (tile0 > graphic0) {
    *dest = tile0 - graphic0;
    *src = 0;
  } else {
    *dest = 0;
    *src = graphic0 - tile0;
  }
  *len = std::min(tile0 + tileLen, graphic0 + graphicLen) - std::max(tile0, graphic0);
}

// Drops the graphic's reference; the storage to free when it was the last one. Freeing
// may call the device, so deletion does it after leaving its locks.
SharedImageRecord* ReleaseStorage(GraphicRecord* r) {
  SharedImageRecord* s = r->storage;
  if (s == nullptr) return nullptr;
  if (s->desc.software) ReleaseMemImg(&r->view);
  r->storage = nullptr;
  return --s->refCount == 0 ? s : nullptr;
}

void FreeStorage(SharedImageRecord* s) {
  if (s == nullptr) return;
  if (s->desc.software)
    ReleaseMemImg(&s->memImg);
  else
    Imports().releaseImageTextures(s);
  FreeMem(s);
}

using BothLocks = TableAndLoadLocks<EnterGraphicTableLock, LeaveGraphicTableLock>;

// Another pending graphic waits for the same job: the cells of one divided load.
bool JobShared(const GraphicRecord* r) {
  for (int i = 0; i < g_table.areaEnd; ++i) {
    const GraphicRecord* o = SlotRecord(i);
    if (o != nullptr && o != r && o->pendingLoads > 0 && o->jobSlot == r->jobSlot) return true;
  }
  return false;
}

// Removes the graphic's job when no thread has taken it yet and no other graphic waits
// for it; false when the deletion must wait for the job instead.
bool CancelPendingLoad(const GraphicRecord* r) {
  if (r->pendingLoads <= 0) return true;
  // The graphic's own job deletes it (a failed set-up): waiting for itself would wait
  // for ever.
  const int self = CurrentLoaderThread();
  if (self >= 0 && GetAsyncLoadJobThread(r->jobSlot) == self) return true;
  if (JobShared(r)) return false;
  return DeleteAsyncLoadJob(r->jobSlot, 1) != -2;
}

int PendingLoads(int handle) {
  TableLock lock;
  GraphicRecord* r = ValidGraphicRecord(handle);
  return r != nullptr ? r->pendingLoads : 0;
}

}  // namespace

void EnterGraphicTableLock() {
  auto* lock = static_cast<PlatformLock*>(GraphicsSystem().graphicTableLock);
  if (lock != nullptr) PlatformLockEnter(lock);
}

void LeaveGraphicTableLock() {
  auto* lock = static_cast<PlatformLock*>(GraphicsSystem().graphicTableLock);
  if (lock != nullptr) PlatformLockLeave(lock);
}

void SetGraphicValueReuseForTests(int on) {
  TableLock lock;
  g_freed = FreedValue{on, -1, 0};
}

void SetGraphicFatalHook(GraphicFatalHook hook) { g_fatalHook = hook; }

void GraphicFatal(const char* message) {
  if (g_fatalHook != nullptr) {
    g_fatalHook(message);
    return;
  }
  GraphicPlatformFatal(message);
}

GraphicTableInfo GetGraphicTableInfo() {
  TableLock lock;  // a failed load job deletes its graphics on a loader thread
  return GraphicTableInfo{g_table.liveCount, g_table.areaEnd, g_table.nextCheck};
}

void ResetGraphicTable() {
  g_table.liveCount = 0;
  g_table.areaEnd = 0;
  g_freed.slot = -1;
}

int UnlockedGraphicSlotReads() { return g_unlockedSlotReads.load(); }

GraphicRecord* GetGraphicSlot(int slot) {
  if (slot < 0 || slot >= kGraphicTableSize) return nullptr;
  return SlotRecord(slot);
}

bool CopyGraphicSlotIfLoaded(int slot, GraphicRecord* out) {
  TableLock lock;
  const GraphicRecord* r = GetGraphicSlot(slot);
  if (r == nullptr || r->pendingLoads > 0) return false;
  *out = *r;
  return true;
}

int AddGraphicHandle() {
  TableLock lock;
  if (g_table.liveCount >= kGraphicTableSize) {
    lock.Leave();
    GraphicFatal("グラフィックの数が許容量を越えました終了します");
    return -1;
  }
  const bool reuse = g_freed.on && g_freed.slot >= 0 && SlotRecord(g_freed.slot) == nullptr;
  int slot = reuse ? g_freed.slot : g_table.areaEnd;
  if (slot >= kGraphicTableSize) {
    slot = 0;
    while (SlotRecord(slot) != nullptr) ++slot;
  }
  auto* r = static_cast<GraphicRecord*>(AllocMemZeroed(RecordSize(4), __FILE__, __LINE__));
  if (r == nullptr) {
    lock.Leave();
    GraphicFatal("メモリの確保に失敗しました");
    return -1;
  }
  if (reuse) {
    r->check = g_freed.check;
  } else {
    r->check = static_cast<uint32_t>(g_table.nextCheck);
    g_table.nextCheck = g_table.nextCheck + 1 > kGraphicCheckLimit ? 0 : g_table.nextCheck + 1;
  }
  g_freed.slot = -1;
  r->handle = MakeGraphicHandle(slot, static_cast<int>(r->check));
  r->movie = -1;
  g_table.slots[slot] = r;
  ++g_table.liveCount;
  if (slot >= g_table.areaEnd) g_table.areaEnd = slot + 1;
  return r->handle;
}

namespace {
// The record a handle names; the caller holds the table's lock.
GraphicRecord* RecordOf(int handle) {
  if (handle < 0 || ((handle >> 27) & 0xF) != 1) return nullptr;
  int slot = handle & 0xFFFF;
  if (slot >= kGraphicTableSize) return nullptr;
  GraphicRecord* r = SlotRecord(slot);
  if (r == nullptr || r->check != static_cast<uint32_t>((handle >> 16) & 0x7FF)) return nullptr;
  return r;
}
}  // namespace

GraphicRecord* ValidGraphicRecord(int handle) {
  // A loader thread's job moves its graphics' records (and a failed one deletes them):
  // the look-up reads the slot under the lock. A caller that reads a loading graphic's
  // record afterwards holds the lock itself.
  const bool held = CallerHoldsTableLock();
  TableLock lock;
  GraphicRecord* r = RecordOf(handle);
  if (r != nullptr) CheckLoadingRecordHandedOut(r, held);
  return r;
}

GraphicRecord* LookupGraphic(int handle, int skipLoadCheck) {
  const bool held = CallerHoldsTableLock();
  TableLock lock;  // the load mark is read with the slot
  GraphicRecord* r = RecordOf(handle);
  if (r == nullptr || (!skipLoadCheck && r->pendingLoads > 0)) return nullptr;
  CheckLoadingRecordHandedOut(r, held);
  return r;
}

GraphicRecord* GetGraphicRecord(int handle) { return LookupGraphic(handle, 0); }
// The answers read a record that a loader thread's job may move meanwhile.
int IsGraphicUsable(int handle) {
  TableLock lock;
  return GetGraphicRecord(handle) != nullptr ? 1 : 0;
}
int IsValidGraphicHandle(int handle) {
  TableLock lock;
  return ValidGraphicRecord(handle) != nullptr ? 1 : 0;
}

int AddGraphicLoadJob(AsyncLoadJob* job, const int* graphics, int count, int extraGraphic) {
  BothLocks locks;
  if (AddAsyncLoadJob(job) != 0) return -1;
  const int slot = job->slot;
  for (int k = 0; k < count; ++k) MarkGraphicLoading(graphics[k], slot);
  if (extraGraphic != -1) MarkGraphicLoading(extraGraphic, slot);
  return 0;
}

int IsGraphicLoading(int handle) {
  TableLock lock;
  GraphicRecord* r = ValidGraphicRecord(handle);
  if (r == nullptr) return -1;
  return r->pendingLoads > 0 ? 1 : 0;
}

int MarkGraphicLoading(int handle, int jobSlot) {
  TableLock lock;
  GraphicRecord* r = ValidGraphicRecord(handle);
  if (r == nullptr) return -1;
  ++r->pendingLoads;
  r->jobSlot = jobSlot;
  return 0;
}

int UnmarkGraphicLoading(int handle) {
  TableLock lock;
  GraphicRecord* r = ValidGraphicRecord(handle);
  if (r == nullptr) return -1;
  --r->pendingLoads;
  return 0;
}

int SetGraphicDeletedFlagPointer(int handle, int* flag) {
  TableLock lock;
  GraphicRecord* r = GetGraphicRecord(handle);
  if (r == nullptr) return -1;
  r->deletedFlag = flag;
  if (flag != nullptr) *flag = 0;
  return 0;
}

int KeptGraphicHandle(KeptHandle* kept) {
  if (kept->handle != 0 && kept->deleted) kept->handle = 0;
  return kept->handle;
}

int KeepGraphic(KeptHandle* kept, int handle) {
  *kept = KeptHandle{0, 1};
  if (handle != -1 && handle != 0 && SetGraphicDeletedFlagPointer(handle, &kept->deleted) == 0) kept->handle = handle;
  return handle;
}

int GetGraphicSize(int handle, int* width, int* height) {
  int w, h;
  if (handle == BackScreen || handle == FrontScreen) {
    w = GraphicsSystem().screenWidth;
    h = GraphicsSystem().screenHeight;
  } else {
    TableLock lock;  // asked of a loading graphic too, whose job moves the record
    GraphicRecord* r = ValidGraphicRecord(handle);
    if (r == nullptr) return -1;
    // A loading graphic's size is known once its job has set up its storage; before
    // that it has none to give.
    if (r->pendingLoads > 0 && r->storage == nullptr) return -1;
    w = r->width;
    h = r->height;
  }
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return 0;
}

int GetGraphicTextureSize(int handle, int* width, int* height) {
  TableLock lock;
  GraphicRecord* r = GetGraphicRecord(handle);
  if (r == nullptr || r->storage == nullptr) return -1;  // no storage: nothing to measure
  int w = r->width, h = r->height;
  if (!r->storage->desc.software) {
    w = r->storage->tiles[0].textureWidth;
    h = r->storage->tiles[0].textureHeight;
  }
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return 0;
}

void* GetGraphicFirstTileTexture(int handle) {
  GraphicRecord* r = GetGraphicRecord(handle);
  if (r == nullptr || r->storage == nullptr || r->storage->desc.software || r->drawTileCount < 1) return nullptr;
  return GraphicDrawTiles(r)[0].tile->texture;
}

int BuildGraphicDrawTiles(int handle, int skipLoadCheck) {
  TableLock lock;  // the record moves: a loader thread's job may build while others look up
  GraphicRecord* r = LookupGraphic(handle, skipLoadCheck);
  if (r == nullptr || r->storage == nullptr) return -1;
  int slot = handle & 0xFFFF;
  SharedImageRecord* s = r->storage;
  if (s->desc.software) {
    auto* grown = static_cast<GraphicRecord*>(ReallocMem(r, RecordSize(0), __FILE__, __LINE__));
    if (grown == nullptr) return GLog("画像描画情報格納用メモリの確保に失敗しました\n");
    g_table.slots[slot] = r = grown;
    if (IsMemImgValid(&r->view)) ReleaseMemImg(&r->view);
    CreateSubMemImg(&r->view, &s->memImg, r->storageX, r->storageY, r->width, r->height);
    r->drawTileCount = 0;
    return 0;
  }
  int count = 0;
  for (int i = 0; i < s->tileCount; ++i) {
    const OrigTextureTile& t = s->tiles[i];
    if (Overlaps(r->storageX, r->width, t.x, t.width) && Overlaps(r->storageY, r->height, t.y, t.height)) ++count;
  }
  if (count == 0) return GLog("テクスチャ描画情報の作成に失敗しました\n");
  auto* grown = static_cast<GraphicRecord*>(ReallocMem(r, RecordSize(count), __FILE__, __LINE__));
  if (grown == nullptr) return GLog("画像描画情報格納用メモリの確保に失敗しました\n");
  g_table.slots[slot] = r = grown;
  r->drawTileCount = count;
  GraphicDrawTile* d = GraphicDrawTiles(r);
  for (int i = 0; i < s->tileCount; ++i) {
    OrigTextureTile& t = s->tiles[i];
    if (!Overlaps(r->storageX, r->width, t.x, t.width) || !Overlaps(r->storageY, r->height, t.y, t.height)) continue;
    TileAxis(t.x, t.width, r->storageX, r->width, &d->destX, &d->srcX, &d->width);
    TileAxis(t.y, t.height, r->storageY, r->height, &d->destY, &d->srcY, &d->height);
    const float x0 = static_cast<float>(d->destX), x1 = static_cast<float>(d->destX + d->width);
    const float y0 = static_cast<float>(d->destY), y1 = static_cast<float>(d->destY + d->height);
    const float tw = static_cast<float>(t.textureWidth), th = static_cast<float>(t.textureHeight);
    const float u0 = static_cast<float>(d->srcX) / tw, u1 = static_cast<float>(d->srcX + d->width) / tw;
    const float v0 = static_cast<float>(d->srcY) / th, v1 = static_cast<float>(d->srcY + d->height) / th;
    d->corners[0] = DrawTileCorner{x0, y0, u0, v0};
    d->corners[1] = DrawTileCorner{x1, y0, u1, v0};
    d->corners[2] = DrawTileCorner{x0, y1, u0, v1};
    d->corners[3] = DrawTileCorner{x1, y1, u1, v1};
    d->tile = &t;
    ++d;
  }
  return 0;
}

int CreateDerivedGraphic(int x, int y, int width, int height, int source) {
  if (width < 1 || height < 1) return -1;  // an empty graphic is no graphic
  if (IsValidGraphicHandle(source) == 0) return -1;  // under the lock: a loading source's record moves
  int handle = AddGraphicHandle();
  if (handle == -1) return -1;
  if (InitDerivedGraphic(handle, x, y, width, height, source, 0) != 0) {
    DeleteGraphicHandle(handle);
    return -1;
  }
  return handle;
}

int InitDerivedGraphic(int handle, int x, int y, int width, int height, int source, int skipLoadCheck) {
  {
    TableLock lock;  // the source's record may move under another thread's build
    GraphicRecord* s = LookupGraphic(source, skipLoadCheck);
    if (s == nullptr || s->storage == nullptr) return -1;
    if (x < 0 || y < 0 || x >= s->width || y >= s->height) return -1;
    if (width < 1 || height < 1) return -1;
    width = std::min(width, s->width - x);
    height = std::min(height, s->height - y);
  }
  return LinkDerivedGraphic(source, handle, x, y, width, height, skipLoadCheck) != 0 ? -1 : 0;
}

int LinkDerivedGraphic(int source, int handle, int x, int y, int width, int height, int skipLoadCheck) {
  SharedImageRecord* unused = nullptr;
  {
    // A loader thread's job links its cells while other threads read their records (and
    // the source's record may move); freeing may call the device, so it waits for the end.
    TableLock lock;
    GraphicRecord* s = LookupGraphic(source, skipLoadCheck);
    GraphicRecord* r = LookupGraphic(handle, skipLoadCheck);
    if (s == nullptr || r == nullptr || s->storage == nullptr) return -1;
    unused = ReleaseStorage(r);
    r->storage = s->storage;
    ++r->storage->refCount;
    r->sourceX = s->sourceX + x;
    r->sourceY = s->sourceY + y;
    r->storageX = s->storageX + x;
    r->storageY = s->storageY + y;
    r->width = width;
    r->height = height;
  }
  FreeStorage(unused);
  Imports().shareRestoreSource(handle, nullptr, 0, source, skipLoadCheck);
  BuildGraphicDrawTiles(handle, skipLoadCheck);
  return 0;
}

namespace {
// The selection writes the target under the table's lock; a load job deleting its
// graphics reads it from a loader thread.
bool IsDrawTarget(int handle) {
  const GraphicTableLockScope lock;
  return Settings().drawTarget == handle;
}
}  // namespace

int DeleteGraphicHandle(int handle) {
  // The screen takes the target's place before the locks: the selection waits while the
  // window is inactive, and a wait holding them would stop every load job that needs
  // them (and anything that wait serves) until the window came back.
  if (handle >= 0 && IsDrawTarget(handle)) Imports().selectDrawTarget(FrontScreen);
  BothLocks locks;
  GraphicRecord* r = ValidGraphicRecord(handle);
  if (r == nullptr) return -1;
  if (!CancelPendingLoad(r)) {
    // The job runs (or will, for its other graphics): let it end, serving the device
    // calls it hands to the main thread.
    locks.WaitForLoad(PendingLoads, handle);
    r = ValidGraphicRecord(handle);
    if (r == nullptr) return 0;  // a failed job deleted it already
  }
  // The movie closes once the locks are left: closing it deletes its sound, and the
  // sound lock is taken before the AsyncLoadLock, never after.
  const int movie = r->movie;
  r->movie = -1;
  // On a loader thread only a job's own loading graphic goes, which no selection takes:
  // the settings are the main thread's and are left alone (nor is the device called).
  const bool selectable = !IsOnLoaderThread();
  if (selectable && Settings().depthGraphic == handle) {
    // The device must not keep a depth surface that goes with the storage.
    Imports().flushVertexBatch(0);
    Settings().depthGraphic = -2;
    Imports().applyDepthBuffer();
  }
  // The blend source must not outlive its graphic (the software renderer reads its pixels).
  if (selectable && Settings().blendGraphic == handle) Imports().selectBlendImage(-1, 0, 0);
  SharedImageRecord* unused = ReleaseStorage(r);
  Imports().dropRestoreSource(r);
  int slot = handle & 0xFFFF;
  --g_table.liveCount;
  if (slot == g_table.areaEnd - 1) {
    int end = slot;
    while (end > 0 && SlotRecord(end - 1) == nullptr) --end;
    g_table.areaEnd = g_table.liveCount == 0 ? 0 : end;
  }
  if (r->deletedFlag != nullptr) *r->deletedFlag = 1;
  g_freed.slot = slot;
  g_freed.check = r->check;
  FreeMem(r);
  g_table.slots[slot] = nullptr;
  locks.Leave();
  FreeStorage(unused);
  Imports().closeGraphicMovie(movie);
  return 0;
}

int DeleteAllGraphics() {
  if (!GraphicsSystem().running) return 0;
  {
    BothLocks locks;
    for (int i = 0; i < g_table.areaEnd; ++i) {
      GraphicRecord* r = SlotRecord(i);
      if (r != nullptr && r->pendingLoads > 0 && DeleteAsyncLoadJob(r->jobSlot, 1) != -2) r->pendingLoads = 0;
    }
  }
  // Each slot looked at under the lock, each deletion made without it (it may wait for
  // a job, which needs the lock).
  for (int i = 0;; ++i) {
    int handle = -1;
    {
      TableLock lock;
      if (i >= g_table.areaEnd) break;
      if (const GraphicRecord* r = SlotRecord(i)) handle = MakeGraphicHandle(i, static_cast<int>(r->check));
    }
    if (handle != -1) DeleteGraphicHandle(handle);
  }
  return 0;
}
