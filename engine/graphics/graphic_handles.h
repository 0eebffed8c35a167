// Graphic handles: the graphic table, the records behind a GraphicHandle, the shared
// pixel storage they show, derived graphics and deletion.
#pragma once
#include <cstdint>

#include "engine/graphics/graphics_state.h"
#include "engine/softrender/memimg.h"

struct GraphicRestoreSource;

constexpr int kGraphicTableSize = 32768;
constexpr int kMaxStorageTiles = 16;

// One texture of a Direct3D storage.
struct OrigTextureTile {
  void* texture;       // IDirect3DTexture9
  void* surface;       // its level-0 surface
  void* renderTarget;  // multisampled drawable storage only
  void* depthSurface;  // multisampled drawable storage only
  int x, y;            // position in the image
  int width, height;   // part of the texture that holds image pixels
  int textureWidth, textureHeight;
};

// Reference-counted storage shared by a graphic and the graphics derived from it.
struct SharedImageRecord {
  int refCount;
  int textureFormat;  // TextureFormatIndex; software 18..21
  GraphicFormatDesc desc;
  uint32_t colorKey;  // 0x00RRGGBB
  int width, height;
  int mipLevels;
  int tileCount;
  OrigTextureTile tiles[kMaxStorageTiles];
  MEMIMG memImg;  // software storage
};

struct DrawTileCorner {
  float x, y, u, v;
};

// The part of one storage tile a graphic shows.
struct GraphicDrawTile {
  int destX, destY;  // within the graphic
  int srcX, srcY;    // within the tile's texture
  int width, height;
  DrawTileCorner corners[4];  // top-left, top-right, bottom-left, bottom-right
  OrigTextureTile* tile;
};

// The record behind a GraphicHandle. Direct3D draw tiles follow the record in the same
// block (see GraphicDrawTiles); the block is re-allocated when they are rebuilt, so
// code keeps handles, never record pointers, across such calls.
struct GraphicRecord {
  uint32_t check;
  int handle;
  int pendingLoads;
  int jobSlot;
  int* deletedFlag;
  int movie;
  GraphicRestoreSource* restore;
  int sourceX, sourceY;
  SharedImageRecord* storage;
  int storageX, storageY;
  int width, height;
  MEMIMG view;  // software storage: the graphic's rectangle of the storage image
  int drawTileCount;
};

inline GraphicDrawTile* GraphicDrawTiles(GraphicRecord* record) {
  return reinterpret_cast<GraphicDrawTile*>(reinterpret_cast<char*>(record) + sizeof(GraphicRecord));
}

// The graphic table's numbers, for tests and the reload walk.
struct GraphicTableInfo {
  int liveCount;
  int areaEnd;
  int nextCheck;
};
GraphicTableInfo GetGraphicTableInfo();
// Back to an empty table with the check counter at 0 (graphics start-up).
void ResetGraphicTable();
// The record in a slot, or null. Once graphics run, the caller holds the table's lock.
GraphicRecord* GetGraphicSlot(int slot);
// Reads of a slot made without the table's lock while graphics ran, and loading
// graphics' records handed by a look-up to a caller without the lock (other than the
// thread running their job), since the program started: locking faults, which the
// ownership tests expect never to see.
int UnlockedGraphicSlotReads();
// Copies the record in a slot under the table's lock: false when the slot is empty or
// its graphic is still loading (its job may move the record meanwhile).
bool CopyGraphicSlotIfLoaded(int slot, GraphicRecord* out);

// The GraphicTableLock (re-entrant; taken before the AsyncLoadLock, never after it). A
// loader thread never holds it across a call forwarded to the main thread.
void EnterGraphicTableLock();
void LeaveGraphicTableLock();
// Holds it for a look at records that a loader thread's job may move meanwhile.
struct GraphicTableLockScope {
  GraphicTableLockScope() { EnterGraphicTableLock(); }
  ~GraphicTableLockScope() { LeaveGraphicTableLock(); }
  GraphicTableLockScope(const GraphicTableLockScope&) = delete;
  GraphicTableLockScope& operator=(const GraphicTableLockScope&) = delete;
};

int AddGraphicHandle();
struct AsyncLoadJob;
// Queues a load job and marks its graphics (and `extraGraphic` unless -1) pending, under
// both locks, so that no loader thread can end the job and unmark them first. 0, or -1
// when the job table is full (the job stays the caller's, nothing is marked).
int AddGraphicLoadJob(AsyncLoadJob* job, const int* graphics, int count, int extraGraphic);
int IsGraphicLoading(int handle);
int MarkGraphicLoading(int handle, int jobSlot);
int UnmarkGraphicLoading(int handle);
// Usable graphic: its record, else null. `ValidGraphicRecord` accepts pending loads.
GraphicRecord* GetGraphicRecord(int handle);
GraphicRecord* ValidGraphicRecord(int handle);
GraphicRecord* LookupGraphic(int handle, int skipLoadCheck);
int IsGraphicUsable(int handle);
int IsValidGraphicHandle(int handle);
int SetGraphicDeletedFlagPointer(int handle, int* flag);
// A handle the engine keeps for its own use (the filters' work textures and tables, the
// white stage graphic, cached shaders). The deletion of what it names sets `deleted`,
// so the handle is forgotten then: a caller's object that later gets the same value
// (the check comes round) is never taken for the engine's own.
struct KeptHandle {
  int handle;   // 0: none
  int deleted;  // set by the deletion
};
// The kept graphic's handle, or 0 when none was kept or it has been deleted since.
int KeptGraphicHandle(KeptHandle* kept);
// Keeps `handle` (-1 or 0 keep none) and returns it.
int KeepGraphic(KeptHandle* kept, int handle);
int GetGraphicSize(int handle, int* width, int* height);
int GetGraphicTextureSize(int handle, int* width, int* height);
int BuildGraphicDrawTiles(int handle, int skipLoadCheck);
int CreateDerivedGraphic(int x, int y, int width, int height, int source);
int InitDerivedGraphic(int handle, int x, int y, int width, int height, int source, int skipLoadCheck);
int LinkDerivedGraphic(int source, int handle, int x, int y, int width, int height, int skipLoadCheck);
int DeleteGraphicHandle(int handle);
int DeleteAllGraphics();
void* GetGraphicFirstTileTexture(int handle);

// Test switch: with it on, the first creation after a deletion takes the deleted
// graphic's value (slot and check) at once, so that a value still kept anywhere names
// the new graphic then, not only once the check counter has come round.
void SetGraphicValueReuseForTests(int on);

// Ends the program for a full table or a failed record allocation. Tests may catch
// it: a hook that returns makes the creator return -1 instead.
using GraphicFatalHook = void (*)(const char* message);
void SetGraphicFatalHook(GraphicFatalHook hook);
void GraphicFatal(const char* message);
