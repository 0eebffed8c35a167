/*
 * Keeps the tables of model bases and instances and the device buffers and textures made from
 * them. A base owns copies of its mesh data and texture files, so buffers and graphics can be
 * dropped and made again without the loader. Each instance is linked into a list on its base and
 * holds one reference to it, which keeps the base alive until the last instance is gone. Deletion
 * runs under the model locks, looks parts up by handle while the record is still in the table, and
 * puts off deleting graphics until the locks are left.
 */
#include "engine/graphics/model_resources.h"

#include <cmath>
#include <cstring>

#include "engine/graphics/forwarded_calls.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_load.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/model_physics.h"
#include "engine/graphics/model_records.h"
#include "engine/graphics/shader_device.h"
#include "engine/image/image_load.h"
#include "engine/image/pixel_image.h"
#include "engine/image/pixel_transform.h"
#include "engine/system/async_load.h"
#include "engine/system/handles.h"
#include "engine/system/int_range.h"
#include "engine/system/loader_threads.h"
#include "engine/system/memory.h"
#include "engine/system/platform.h"
#include "engine/system/strings.h"

namespace {

// Limits for one shared buffer node: 786432 indices and 393216 vertices. AddModelBase refuses a
// single mesh above either, so a mesh never has to be split over nodes.
constexpr int kMaxNodeIndices = 0xC0000;
constexpr int kMaxNodeVertices = 0x60000;
constexpr uint32_t kUsageWriteOnly = 8, kUsageDynamicWriteOnly = 520;
constexpr uint32_t kIndex16 = 101, kIndex32 = 102;
// With 65536 vertices the highest index is 65535, the last one 16 bits can hold; one vertex more
// needs 32-bit indices.
constexpr int kMaxIndex16Vertices = 0x10000;

// The state shared by the functions below. An id carries an index into bases, and a freed base
// leaves a null slot that is not used again before the system ends. So baseCount is the end of the
// used slots, gaps included, while baseLive counts the bases that still exist.
struct ModelTables {
  int initialised;
  PlatformLock lock;
  int lockMade;
  ModelBaseRecord** bases;
  int baseCapacity, baseCount, baseLive;
  void* instanceSlots[kMaxModelInstances];
  HandleTable instances;
  float sine[65536];
  float nearRightAngle;
  int defaultTextures[3];  // white, four-band, toon ramp: never made in this engine
};
ModelTables g_models;

// Code below relies on the zero filling: fresh records start with null pointers and zero counts,
// which lets a half-built record go through the normal release.
void* Alloc(size_t size) { return AllocMemZeroed(size, "", 0); }

void Free(void* block) {
  if (block != nullptr) FreeMem(block);
}

// Strips the flag bit to get the index, so 0x8000003 names slot 3. An id without the flag is
// refused, and a released base gives null because its slot was cleared. It takes no lock.
ModelBaseRecord* Base(int baseId) {
  const int index = baseId & ~kModelBaseIdFlag;
  if (!(baseId & kModelBaseIdFlag) || index < 0 || index >= g_models.baseCount) return nullptr;
  return g_models.bases[index];
}

ModelInstanceRecord* Instance(int handle) {
  if (!g_models.initialised) return nullptr;
  return static_cast<ModelInstanceRecord*>(LookupHandleRecord(&g_models.instances, handle));
}

// Numbers the combinations without gaps: skinning 1, normal map 1 and 2 extra coordinates give (1
// * 2 + 1) * 9 + 2 = 29. The largest is (2 * 2 + 1) * 9 + 8 = 53, the last of the 54 buckets;
// AddModelBase checks the ranges that keep it so.
int BucketOf(const ModelMeshDesc& d) { return (d.skinning * 2 + d.normalMap) * 9 + d.extraTexCoords; }

// Meshes whose vertices are computed per instance get a buffer of their own unless the
// device skins them itself (shaders on hardware vertex processing, at most four bones).
bool NeedsDynamicBuffer(const ModelMeshDesc& d) {
  if (!d.perInstance) return false;
  const bool deviceSkinning = D3DLayer().shadersOn && D3DLayer().hardwareVertexProcessing;
  return !deviceSkinning || d.skinning == 2;
}

// Returns the base to the state before its buffers were built. The vertex and index copies of the
// meshes stay, so BuildModelBaseBuffers can run again afterwards.
void ClearBuckets(ModelBaseRecord* b) {
  for (ModelBufferNode*& head : b->buckets) {
    for (ModelBufferNode* n = head; n != nullptr;) {
      ModelBufferNode* next = n->next;
      G_D3D_ReleaseObject(n->vertexBuffer, 0);
      G_D3D_ReleaseObject(n->indexBuffer, 0);
      Free(n);
      n = next;
    }
    head = nullptr;
  }
  // The nodes are gone, so the meshes must not keep pointing at them.
  for (int i = 0; i < b->meshCount; ++i) b->meshes[i].node = nullptr;
  b->built = 0;
}

// The next link is read after the callback returns, so the callback must not unlink or delete the
// instance it is given. An unknown base simply has no instances to visit.
template <typename F>
void ForEachInstanceOf(int baseId, F f) {
  const ModelBaseRecord* b = Base(baseId);
  for (ModelInstanceRecord* r = b != nullptr ? b->firstInstance : nullptr; r != nullptr; r = r->nextOfBase) f(r);
}

void EnterModelLock() { PlatformLockEnter(&g_models.lock); }
void LeaveModelLock() { PlatformLockLeave(&g_models.lock); }
using ModelLocks = TableAndLoadLocks<EnterModelLock, LeaveModelLock>;

// Texture graphics that a deletion lets go. Deleting a graphic takes the graphic table's
// lock, which must never be waited for while the AsyncLoadLock is held (a loader thread
// deleting a graphic holds them the other way round), so they go once the model locks
// are left: declare the list before the locks.
class GraphicsToDelete {
 public:
  GraphicsToDelete() = default;
  // A copy would share the list, and both destructors would delete the same graphics and free the
  // same block.
  GraphicsToDelete(const GraphicsToDelete&) = delete;
  GraphicsToDelete& operator=(const GraphicsToDelete&) = delete;
  // Locals are destroyed in reverse order of declaration, so a list declared before the locks gets
  // here after they have been left.
  ~GraphicsToDelete() {
    for (int i = 0; i < count_; ++i) DeleteGraphicHandle(list_[i]);
    Free(list_);
  }
  void Add(int graphic) {
    // -1 marks a texture that was never made, so callers can pass a graphic field without checking
    // it.
    if (graphic == -1) return;
    if (count_ == capacity_ && !Grow()) {
      DeleteGraphicHandle(graphic);  // no room to wait: at worst a wait for the table lock
      return;
    }
    list_[count_++] = graphic;
  }

 private:
  // Doubles the room: 16, then 32, then 64. The old list is freed after the copy, so a failed
  // allocation leaves the waiting graphics untouched.
  bool Grow() {
    const int capacity = capacity_ ? capacity_ * 2 : 16;
    auto* grown = static_cast<int*>(Alloc(sizeof(int) * static_cast<size_t>(capacity)));
    if (grown == nullptr) return false;
    if (list_ != nullptr) std::memcpy(grown, list_, sizeof(int) * static_cast<size_t>(count_));
    Free(list_);
    list_ = grown;
    capacity_ = capacity;
    return true;
  }
  int* list_ = nullptr;
  int count_ = 0, capacity_ = 0;
};

// Fills one node's buffers from the meshes placed in it.
int FillNode(ModelBaseRecord* b, ModelBufferNode* n) {
  for (int i = 0; i < b->meshCount; ++i) {
    const ModelMesh& m = b->meshes[i];
    // A bucket's nodes share the base's one mesh array, so the meshes of this node are picked out
    // by their node pointer.
    if (m.node != n) continue;
    const uint32_t vOffset = static_cast<uint32_t>(m.vertexStart * n->vertexSize);
    const uint32_t vSize = static_cast<uint32_t>(m.desc.vertexCount * n->vertexSize);
    if (G_D3D_FillBufferObject(n->vertexBuffer, vOffset, vSize, m.vertices, 0) != 0) return -1;
    // Indices are stored relative to the mesh and moved to its place in the node, in the
    // node's index width.
    const size_t count = static_cast<size_t>(m.desc.indexCount), bytes = static_cast<size_t>(n->indexBytes);
    // The extra element keeps the request above zero bytes for a mesh without indices, so null
    // here means a failed allocation.
    auto* moved = static_cast<uint8_t*>(Alloc(count * bytes + bytes));
    if (moved == nullptr) return -1;
    for (size_t k = 0; k < count; ++k) {
      // A mesh placed at vertex 100 has its index 5 written as 105.
      const uint32_t index = static_cast<uint32_t>(m.indices[k]) + static_cast<uint32_t>(m.vertexStart);
      if (bytes == 4) {
        std::memcpy(moved + k * 4, &index, 4);
      } else {
        // Nothing is lost for indices that stay within their mesh: two-byte nodes hold at most
        // 65536 vertices, so the moved index is at most 65535.
        const uint16_t narrow = static_cast<uint16_t>(index);
        std::memcpy(moved + k * 2, &narrow, 2);
      }
    }
    const int result = G_D3D_FillBufferObject(n->indexBuffer, static_cast<uint32_t>(static_cast<size_t>(m.indexStart) * bytes),
                                              static_cast<uint32_t>(count * bytes), moved, 0);
    // Freed before the result is looked at, so a failed fill does not leak the block.
    Free(moved);
    if (result != 0) return -1;
  }
  return 0;
}

}  // namespace

int InitModelSystem() {
  ModelTables& t = g_models;
  if (t.initialised) return 0;
  if (!t.lockMade) {
    PlatformLockInit(&t.lock);
    t.lockMade = 1;
  }
  // Without Direct3D just the lock is made and the call still reports success. The system stays
  // uninitialised, so adding a base or an instance fails, and a later call can finish the work.
  if (!GraphicsSystem().direct3DInUse) return 0;
  for (int i = 0; i < 65536; ++i) {
    float cosine = 0;
    // One full turn is cut into 65536 steps, so entry 16384 is a quarter turn with sine 1.
    // ModelSine reads this table.
    ComputeSinCos(static_cast<float>(i * 2.0 * 3.14159265358979323846 / 65536.0), &t.sine[i], &cosine);
  }
  t.nearRightAngle = 1.5620697f;
  t.bases = nullptr;
  t.baseCapacity = t.baseCount = t.baseLive = 0;
  std::memset(t.instanceSlots, 0, sizeof(t.instanceSlots));
  // The handle table works on the fixed slot array above. The check counter is taken over from the
  // previous table, so it carries on across an end and a new start.
  t.instances = HandleTable{t.instanceSlots, 0, 0, t.instances.nextCheck, kMaxModelInstances, HandleTypeModel};
  t.initialised = 1;
  return 0;
}

int EndModelSystem() {
  ModelTables& t = g_models;
  if (t.initialised) {
    // Instances go first because their references would make the release of their bases fail. The
    // initialised flag must stay set until both loops are done, since the delete and release calls
    // return -1 without it.
    for (int slot = 0; slot < t.instances.areaEnd; ++slot) {
      auto* r = static_cast<ModelInstanceRecord*>(t.instanceSlots[slot]);
      if (r != nullptr) DeleteModelInstance(r->handle);
    }
    for (int i = 0; i < t.baseCount; ++i)
      while (t.bases[i] != nullptr && ReleaseModelBase(kModelBaseIdFlag | i) == 0) {
      }
    Free(t.bases);
    t.bases = nullptr;
    t.baseCapacity = t.baseCount = t.baseLive = 0;
    t.initialised = 0;
  }
  // Kept outside the block above because InitModelSystem makes the lock even when it goes no
  // further.
  if (t.lockMade) PlatformLockDelete(&t.lock);
  t.lockMade = 0;
  return 0;
}

// Declared ahead because AddModelBase needs it, while its definition follows the texture loading
// it calls.
static void RestoreBaseTextures(ModelBaseRecord* b);

// Registers a base with copies of the given meshes and materials and returns its id, or -1.
// Frames, rigid bodies and joints are not set here and stay zero. The caller holds the first
// reference and gives it up with ReleaseModelBase.
int AddModelBase(const ModelMeshDesc* meshes, int meshCount, const ModelMaterialDesc* materials, int materialCount) {
  ModelTables& t = g_models;
  if (!t.initialised || meshCount < 0 || materialCount < 0 || (meshCount > 0 && meshes == nullptr)) return -1;
  // Every mesh is checked before anything is allocated, so bad input needs no clean-up. The ranges
  // also keep the bucket number inside the table.
  for (int i = 0; i < meshCount; ++i) {
    const ModelMeshDesc& d = meshes[i];
    if (d.vertexCount <= 0 || d.vertexSize <= 0 || d.indexCount < 0 || d.vertices == nullptr ||
        (d.indexCount > 0 && d.indices == nullptr) || d.skinning < 0 || d.skinning > 2 || d.normalMap < 0 ||
        d.normalMap > 1 || d.extraTexCoords < 0 || d.extraTexCoords > 8 || d.vertexCount > kMaxNodeVertices ||
        d.indexCount > kMaxNodeIndices)
      return -1;
  }
  if (t.baseCount == t.baseCapacity) {
    const int capacity = t.baseCapacity ? t.baseCapacity * 2 : 16;
    auto** grown = static_cast<ModelBaseRecord**>(Alloc(sizeof(ModelBaseRecord*) * static_cast<size_t>(capacity)));
    if (grown == nullptr) return -1;
    if (t.bases != nullptr) std::memcpy(grown, t.bases, sizeof(ModelBaseRecord*) * static_cast<size_t>(t.baseCount));
    Free(t.bases);
    t.bases = grown;
    t.baseCapacity = capacity;
  }
  auto* b = static_cast<ModelBaseRecord*>(Alloc(sizeof(ModelBaseRecord)));
  if (b == nullptr) return -1;
  b->refCount = 1;
  // The extra byte keeps the size above zero for a base without meshes or materials, so null can
  // be read as a failure.
  b->meshes = static_cast<ModelMesh*>(Alloc(sizeof(ModelMesh) * static_cast<size_t>(meshCount) + 1));
  b->materials = static_cast<ModelMaterial*>(Alloc(sizeof(ModelMaterial) * static_cast<size_t>(materialCount) + 1));
  bool ok = b->meshes != nullptr && b->materials != nullptr;
  for (int i = 0; ok && i < meshCount; ++i) {
    // The count rises with each mesh begun, so after a failure the release visits just the entries
    // that were reached; blocks not yet allocated are null there.
    ModelMesh& m = b->meshes[b->meshCount++];
    m.desc = meshes[i];
    const size_t vBytes = static_cast<size_t>(m.desc.vertexCount) * static_cast<size_t>(m.desc.vertexSize);
    m.vertices = static_cast<uint8_t*>(Alloc(vBytes));
    m.indices = static_cast<uint16_t*>(Alloc(static_cast<size_t>(m.desc.indexCount) * 2 + 2));
    ok = m.vertices != nullptr && m.indices != nullptr;
    if (!ok) break;
    std::memcpy(m.vertices, meshes[i].vertices, vBytes);
    if (m.desc.indexCount > 0) std::memcpy(m.indices, meshes[i].indices, static_cast<size_t>(m.desc.indexCount) * 2);
    // The stored description now points at the base's own copies, so the caller's arrays are not
    // needed after this call.
    m.desc.vertices = m.vertices;
    m.desc.indices = m.indices;
  }
  for (int i = 0; ok && i < materialCount; ++i) {
    ModelMaterial& mat = b->materials[b->materialCount++];
    ModelTextureFiles& f = mat.files;
    const ModelMaterialDesc& d = materials[i];
    // The graphic is set to -1 before an allocation can fail, so releasing a half-built base does
    // not delete graphic 0.
    f.normalMap = d.normalMap, f.normalScale = d.normalScale, mat.graphic = -1;
    if (d.colorFile != nullptr && d.colorSize > 0) {
      f.colorFile = static_cast<uint8_t*>(Alloc(static_cast<size_t>(d.colorSize)));
      ok = f.colorFile != nullptr;
      if (ok) std::memcpy(f.colorFile, d.colorFile, static_cast<size_t>(d.colorSize)), f.colorSize = d.colorSize;
    }
    if (ok && d.alphaFile != nullptr && d.alphaSize > 0) {
      f.alphaFile = static_cast<uint8_t*>(Alloc(static_cast<size_t>(d.alphaSize)));
      ok = f.alphaFile != nullptr;
      if (ok) std::memcpy(f.alphaFile, d.alphaFile, static_cast<size_t>(d.alphaSize)), f.alphaSize = d.alphaSize;
    }
  }
  // Even a failed base enters the table first, because ReleaseModelBase finds what it frees by id.
  // The failed id stays used up.
  const int id = kModelBaseIdFlag | t.baseCount;
  t.bases[t.baseCount++] = b;
  ++t.baseLive;
  if (!ok) {
    ReleaseModelBase(id);
    return -1;
  }
  // The result is not checked: a base whose buffers could not be made is still added, with built
  // at 0, and RebuildAllModelBaseBuffers tries it again.
  if (GraphicsSystem().direct3DInUse) BuildModelBaseBuffers(id, 0, 0);
  RestoreBaseTextures(b);
  return id;
}

namespace {

size_t Count(int n) { return static_cast<size_t>(n); }

// The instance's blocks sized by its base: a part per frame, an override slot per
// material, a dynamic buffer slot per mesh and, with physics, its bodies, joints and world.
bool AllocInstanceBlocks(ModelInstanceRecord* r, const ModelBaseRecord* b) {
  r->frames = static_cast<ModelFramePart*>(Alloc(sizeof(ModelFramePart) * Count(b->frameCount) + 1));
  r->overrides = static_cast<ModelTextureOverride*>(Alloc(sizeof(ModelTextureOverride) * Count(b->materialCount) + 1));
  r->dynamicBuffers = static_cast<void**>(Alloc(sizeof(void*) * Count(b->meshCount) + 1));
  if (r->frames == nullptr || r->overrides == nullptr || r->dynamicBuffers == nullptr) return false;
  // The zero filling would read as graphic handle 0, so the empty state has to be written out.
  for (int i = 0; i < b->materialCount; ++i) r->overrides[i].graphic = -1;
  if (!b->physics) return true;
  r->bodies = static_cast<ModelRigidBody*>(Alloc(sizeof(ModelRigidBody) * Count(b->rigidBodyCount) + 1));
  r->joints = static_cast<ModelJoint*>(Alloc(sizeof(ModelJoint) * Count(b->jointCount) + 1));
  r->world = static_cast<ModelPhysicsWorld*>(Alloc(sizeof(ModelPhysicsWorld)));
  return r->bodies != nullptr && r->joints != nullptr && r->world != nullptr;
}

// Frees the arrays themselves, so it runs after FreeInstanceParts has released what their entries
// point to. Overrides and attachments are already freed there.
void FreeInstanceBlocks(ModelInstanceRecord* r) {
  Free(r->frames);
  Free(r->dynamicBuffers);
  Free(r->bodies);
  Free(r->joints);
  Free(r->world);
  r->frames = nullptr, r->dynamicBuffers = nullptr, r->bodies = nullptr, r->joints = nullptr, r->world = nullptr;
}

// Puts the instance at the head of the base's list and counts it twice: in refCount, which keeps
// the base alive, and in instanceCount, which tells how many of those references belong to
// instances.
void LinkToBase(ModelInstanceRecord* r, ModelBaseRecord* b) {
  r->previousOfBase = nullptr;
  r->nextOfBase = b->firstInstance;
  if (b->firstInstance != nullptr) b->firstInstance->previousOfBase = r;
  b->firstInstance = r;
  ++b->refCount;
  ++b->instanceCount;
}

// Lowers instanceCount but not refCount; the instance's reference is dropped by ReleaseBase
// afterwards. The reverse order could free the base while its list is still being changed.
void UnlinkFromBase(ModelInstanceRecord* r, ModelBaseRecord* b) {
  if (r->previousOfBase != nullptr)
    r->previousOfBase->nextOfBase = r->nextOfBase;
  else
    b->firstInstance = r->nextOfBase;
  if (r->nextOfBase != nullptr) r->nextOfBase->previousOfBase = r->previousOfBase;
  r->previousOfBase = r->nextOfBase = nullptr;
  --b->instanceCount;
}

void FreeTextureOverride(ModelTextureOverride* o, GraphicsToDelete* graphics) {
  for (void*& block : o->blocks) {
    Free(block);
    block = nullptr;
  }
  graphics->Add(o->graphic);
  // With the blocks nulled and the graphic at -1, a second pass over the same override finds
  // nothing left to free.
  o->graphic = -1;
}

// Everything the instance holds besides its own blocks, in the order the parts depend
// on each other: attachments and buffers first, the physics, then the texture overrides.
void FreeInstanceParts(ModelInstanceRecord* r, const ModelBaseRecord* b, GraphicsToDelete* graphics) {
  const int h = r->handle;
  // The part functions look the record up by handle and check the index against attachmentCount,
  // so the array and the count are cleared after this loop, and the record must still be in the
  // handle table.
  for (int i = 0; i < r->attachmentCount; ++i) FreeInstanceAttachment(h, i);
  ReleaseInstanceDynamicBuffers(h);
  Free(r->attachments);
  r->attachments = nullptr;
  r->attachmentCount = 0;
  // Counting starts at -1, which names the instance's own part; the frames follow from 0.
  for (int n = -1; n < b->frameCount; ++n) FreeInstanceFrameBuffer(h, n, 0), FreeInstanceFrameBuffer(h, n, 1);
  for (int n = -1; n < b->frameCount; ++n) FreeInstanceFrameList(h, n);
  if (b->physics) ReleaseModelPhysics(r);
  for (int i = 0; r->overrides != nullptr && i < b->materialCount; ++i) FreeTextureOverride(&r->overrides[i], graphics);
  Free(r->overrides);
  r->overrides = nullptr;
}

// Drops one reference to the base (under the model locks) and frees it with the last.
// A release that would leave only its instances' references is refused: they still use it.
int ReleaseBase(int baseId, bool byInstance, GraphicsToDelete* graphics) {
  ModelBaseRecord* b = Base(baseId);
  if (b == nullptr) return -1;
  // An example: a new base has one reference, and two instances make it 3. The first outside
  // release leaves 2, and another is refused because 2 <= 2. Deleting the instances brings it to 1
  // and then 0, which frees the base.
  if (!byInstance && b->refCount <= b->instanceCount) return -1;
  if (--b->refCount > 0) return 0;
  // Needs the base still in its slot, as it looks it up by id; that is why the slot is cleared at
  // the end.
  ReleaseModelBaseBuffers(baseId);
  for (int i = 0; i < b->meshCount; ++i) Free(b->meshes[i].vertices), Free(b->meshes[i].indices);
  for (int i = 0; i < b->materialCount; ++i) {
    ModelMaterial& m = b->materials[i];
    Free(m.files.colorFile);
    Free(m.files.alphaFile);
    graphics->Add(m.graphic);
  }
  Free(b->meshes);
  Free(b->materials);
  Free(b->frames);
  Free(b->rigidBodies);
  Free(b->joints);
  Free(b);
  g_models.bases[baseId & ~kModelBaseIdFlag] = nullptr;
  --g_models.baseLive;
  return 0;
}

// Takes the instance's load job out of the table when no thread has taken it yet; false
// when the deletion must wait for the running job instead.
bool CancelInstanceLoad(ModelInstanceRecord* r) {
  if (r->pendingLoads <= 0) return true;
  // The instance's own job deletes it (a failed load): waiting would wait for ever.
  const int self = CurrentLoaderThread();
  if (self >= 0 && GetAsyncLoadJobThread(r->jobSlot) == self) return true;
  // -2 is the one result that makes the caller wait. After any other the job counts as gone and
  // the pending count is cleared.
  if (DeleteAsyncLoadJob(r->jobSlot, 1) == -2) return false;
  r->pendingLoads = 0;
  return true;
}

// Handed to the wait in DeleteModelInstance, so it takes the model lock for each reading. A handle
// that no longer names an instance reads as 0, which also covers a job that deleted its instance.
int PendingInstanceLoads(int handle) {
  EnterModelLock();
  const ModelInstanceRecord* r = Instance(handle);
  const int pending = r != nullptr ? r->pendingLoads : 0;
  LeaveModelLock();
  return pending;
}

}  // namespace

ModelBaseRecord* FindModelBaseRecord(int baseId) { return g_models.initialised ? Base(baseId) : nullptr; }
ModelInstanceRecord* FindModelInstanceRecord(int handle) { return Instance(handle); }

// Makes an instance of the base and returns its handle, or -1. The record is registered and linked
// first, under the locks, so that a failure in the later steps can be undone by the ordinary
// DeleteModelInstance.
int AddModelInstance(int baseId) {
  ModelBaseRecord* b = FindModelBaseRecord(baseId);
  if (b == nullptr) return -1;
  ModelInstanceRecord* r = nullptr;
  int handle = -1;
  {
    ModelLocks locks;
    handle = AddHandleRecord(&g_models.instances, sizeof(ModelInstanceRecord), "", 0);
    if (handle == -1) return -1;
    r = Instance(handle);
    r->base = baseId;
    LinkToBase(r, b);
  }
  if (!AllocInstanceBlocks(r, b) || (b->physics && BuildModelPhysics(r) != 0)) {
    DeleteModelInstance(handle);
    return -1;
  }
  // A failure here does not fail the instance; BuildModelBaseBuffers tries again for each instance
  // of the base.
  if (GraphicsSystem().direct3DInUse) CreateInstanceDynamicBuffers(handle, 0);
  return handle;
}

int DeleteModelInstance(int handle) {
  if (!g_models.initialised) return -1;
  GraphicsToDelete graphics;  // deleted after the locks are left
  ModelLocks locks;
  ModelInstanceRecord* r = Instance(handle);
  if (r == nullptr) return -1;
  if (!CancelInstanceLoad(r)) {
    // The job runs: let it end, serving the device calls it hands to the main thread.
    locks.WaitForLoad(PendingInstanceLoads, handle);
    // The record must be looked up again, because the pointer from before the wait may refer to a
    // record the job has deleted.
    r = Instance(handle);
    if (r == nullptr) return 0;  // its job deleted it already
  }
  const int baseId = r->base;
  ModelBaseRecord* b = Base(baseId);
  // The order matters: the parts need the record, its arrays and the base's counts; the unlinking
  // needs the base alive; the release may free the base. The handle is removed last because the
  // part functions search by it.
  FreeInstanceParts(r, b, &graphics);
  UnlinkFromBase(r, b);
  ReleaseBase(baseId, true, &graphics);
  FreeInstanceBlocks(r);
  RemoveHandleRecord(&g_models.instances, handle, nullptr);
  return 0;
}

// Gives up one reference held outside the instances. It returns -1 for an unknown id or when just
// the instances' references are left, and otherwise 0, whether or not the base was freed.
int ReleaseModelBase(int baseId) {
  if (!g_models.initialised) return -1;
  GraphicsToDelete graphics;  // deleted after the locks are left
  ModelLocks locks;
  return ReleaseBase(baseId, false, &graphics);
}

// Counts a load begun for the instance and remembers its job slot, which a deletion uses to cancel
// the job. A second mark raises the count and replaces the slot. While the count is above 0,
// CreateInstanceDynamicBuffers refuses to work.
int MarkModelInstanceLoading(int handle, int jobSlot) {
  if (!g_models.initialised) return -1;
  EnterModelLock();
  ModelInstanceRecord* r = Instance(handle);
  if (r != nullptr) ++r->pendingLoads, r->jobSlot = jobSlot;
  LeaveModelLock();
  return r != nullptr ? 0 : -1;
}

int UnmarkModelInstanceLoading(int handle) {
  if (!g_models.initialised) return -1;
  EnterModelLock();
  ModelInstanceRecord* r = Instance(handle);
  // Checking for a positive count keeps it from falling below 0 when there are more unmarks than
  // marks.
  const bool loading = r != nullptr && r->pendingLoads > 0;
  if (loading) --r->pendingLoads;
  LeaveModelLock();
  return loading ? 0 : -1;
}

int ReleaseModelBaseBuffers(int baseId) {
  ModelBaseRecord* b = Base(baseId);
  if (b == nullptr) return -1;
  ClearBuckets(b);
  ForEachInstanceOf(baseId, [](ModelInstanceRecord* r) { ReleaseInstanceDynamicBuffers(r->handle); });
  return 0;
}

// Empties the slots but keeps the array, so CreateInstanceDynamicBuffers can fill it again. An
// instance whose array was not allocated is accepted and returns 0.
int ReleaseInstanceDynamicBuffers(int handle) {
  ModelInstanceRecord* r = Instance(handle);
  ModelBaseRecord* b = r != nullptr ? Base(r->base) : nullptr;
  if (b == nullptr) return -1;
  for (int i = 0; r->dynamicBuffers != nullptr && i < b->meshCount; ++i) {
    G_D3D_ReleaseObject(r->dynamicBuffers[i], 0);
    r->dynamicBuffers[i] = nullptr;
  }
  return 0;
}

// Rebuilds the shared buffers of a base from its mesh copies. Each bucket takes two passes: the
// first gives the meshes their places and adds up the totals, the second creates buffers of those
// sizes and fills them. Instances then get the dynamic buffers they lack.
int BuildModelBaseBuffers(int baseId, int flag, int data) {
  ModelBaseRecord* b = Base(baseId);
  if (b == nullptr || !GraphicsSystem().direct3DInUse) return -1;
  ClearBuckets(b);
  // Meshes of one bucket share buffers until a node would reach its index or vertex limit.
  for (int bucket = 0; bucket < kModelBuckets; ++bucket) {
    ModelBufferNode* node = nullptr;
    for (int i = 0; i < b->meshCount; ++i) {
      ModelMesh& m = b->meshes[i];
      if (BucketOf(m.desc) != bucket) continue;
      // Just the newest node of the bucket is tried. A fresh node takes its first mesh without
      // this test, so a mesh of exactly the limit still fits, alone.
      if (node == nullptr || node->indexTotal + m.desc.indexCount >= kMaxNodeIndices ||
          node->vertexTotal + m.desc.vertexCount >= kMaxNodeVertices || node->vertexSize != m.desc.vertexSize) {
        auto* fresh = static_cast<ModelBufferNode*>(Alloc(sizeof(ModelBufferNode)));
        if (fresh == nullptr) return -1;
        fresh->vertexSize = m.desc.vertexSize;
        fresh->next = b->buckets[bucket];
        b->buckets[bucket] = fresh;
        node = fresh;
      }
      m.node = node;
      // The mesh starts where the node ended so far: after 40000 vertices, a mesh of 30000 starts
      // at 40000 and raises the total to 70000, which gives the node four-byte indices below.
      m.vertexStart = node->vertexTotal;
      m.indexStart = node->indexTotal;
      node->vertexTotal += m.desc.vertexCount;
      node->indexTotal += m.desc.indexCount;
    }
    for (ModelBufferNode* n = b->buckets[bucket]; n != nullptr; n = n->next) {
      G_D3D_CreateVertexBuffer(static_cast<uint32_t>(n->vertexTotal * n->vertexSize), kUsageWriteOnly, 0, 0,
                               &n->vertexBuffer, 0);
      n->indexBytes = n->vertexTotal > kMaxIndex16Vertices ? 4 : 2;
      // At least one index is asked for, so a node whose meshes have no indices does not request
      // an empty buffer.
      G_D3D_CreateIndexBuffer(static_cast<uint32_t>((n->indexTotal > 0 ? n->indexTotal : 1) * n->indexBytes),
                              kUsageWriteOnly, n->indexBytes == 4 ? kIndex32 : kIndex16, 0, &n->indexBuffer, 0);
      // Success is judged by the buffer pointers. One failure drops the buffers of all buckets, so
      // the base is not left half built.
      if (n->vertexBuffer == nullptr || n->indexBuffer == nullptr || FillNode(b, n) != 0) {
        ClearBuckets(b);
        return -1;
      }
    }
  }
  b->built = 1;
  ForEachInstanceOf(baseId, [data](ModelInstanceRecord* r) { CreateInstanceDynamicBuffers(r->handle, data); });
  return 0;
}

int CreateInstanceDynamicBuffers(int handle, int) {
  ModelInstanceRecord* r = Instance(handle);
  ModelBaseRecord* b = r != nullptr && r->pendingLoads == 0 ? Base(r->base) : nullptr;
  if (b == nullptr || r->dynamicBuffers == nullptr) return -1;
  for (int i = 0; i < b->meshCount; ++i) {
    const ModelMeshDesc& d = b->meshes[i].desc;
    // Slots already filled are skipped, so repeated calls add just the missing buffers.
    if (!NeedsDynamicBuffer(d) || r->dynamicBuffers[i] != nullptr) continue;
    G_D3D_CreateVertexBuffer(static_cast<uint32_t>(d.vertexCount * d.vertexSize), kUsageDynamicWriteOnly, d.fvf, 0,
                             &r->dynamicBuffers[i], 0);
    r->changed = 1;
  }
  return 0;
}

// Drops the device buffers but keeps records and mesh copies, from which
// RebuildAllModelBaseBuffers can make new ones.
int ReleaseAllModelBuffers() {
  if (!g_models.initialised) return 0;
  for (int i = 0; i < g_models.baseCount; ++i)
    if (g_models.bases[i] != nullptr) ReleaseModelBaseBuffers(kModelBaseIdFlag | i);
  for (int slot = 0; slot < g_models.instances.areaEnd; ++slot) {
    auto* r = static_cast<ModelInstanceRecord*>(g_models.instanceSlots[slot]);
    if (r != nullptr) ReleaseInstanceDynamicBuffers(r->handle);
  }
  return 0;
}

int RebuildAllModelBaseBuffers(int data) {
  if (!g_models.initialised) return 0;
  // The result of each base is ignored, so one failure does not keep the others from being
  // rebuilt.
  for (int i = 0; i < g_models.baseCount; ++i)
    if (g_models.bases[i] != nullptr) BuildModelBaseBuffers(kModelBaseIdFlag | i, 0, data);
  return 0;
}

namespace {

// A texture from its file images, into its graphic (made on first load).
void LoadModelTexture(const ModelTextureFiles& m, int* graphic) {
  // With no file images, or with images that cannot be prepared, the graphic keeps its value.
  if (m.colorFile == nullptr && m.alphaFile == nullptr) return;
  PixelImage image{}, alpha{};
  if (PrepareModelTextureImage(&image, &alpha, m.colorFile, m.colorSize, m.alphaFile, m.alphaSize, m.normalMap,
                               m.normalScale, 0) != 0)
    return;
  GraphicLoadParams params;
  InitGraphicLoadParams(&params);
  params.restorePolicy = 1;
  // A valid handle is loaded into again, so whatever holds its number need not be updated. A new
  // number is stored just when one was made and the load succeeded.
  const int reuse = IsValidGraphicHandle(*graphic) ? 1 : 0;
  const int loaded = LoadGraphicFromPixelImageWithParams(&params, reuse, reuse ? *graphic : -1, &image,
                                                         alpha.pixels != nullptr ? &alpha : nullptr, 0, 0, 0, 0);
  if (!reuse && loaded != -1) *graphic = loaded;
  FreePixelImage(&image);
  FreePixelImage(&alpha);
}

// An instance's replaced texture, from the file images it holds.
void LoadOverrideTexture(ModelTextureOverride& o) {
  // The struct borrows the override's blocks for the call; they still belong to the override.
  ModelTextureFiles files{static_cast<uint8_t*>(o.blocks[kOverrideColorFile]), o.colorSize,
                          static_cast<uint8_t*>(o.blocks[kOverrideAlphaFile]), o.alphaSize, o.normalMap, o.normalScale};
  LoadModelTexture(files, &o.graphic);
}

}  // namespace

int RestoreModelTextures() {
  if (!g_models.initialised) return 0;
  // The default textures are reloaded only where they exist: this engine never makes them,
  // and a reload must not leave graphics nothing refers to.
  if (IsValidGraphicHandle(g_models.defaultTextures[2])) MakeToonRampTexture(g_models.defaultTextures[2]);
  for (int i = 0; i < g_models.baseCount; ++i) {
    ModelBaseRecord* b = g_models.bases[i];
    if (b != nullptr) RestoreBaseTextures(b);
  }
  for (int slot = 0; slot < g_models.instances.areaEnd; ++slot) {
    auto* r = static_cast<ModelInstanceRecord*>(g_models.instanceSlots[slot]);
    // An instance without an override array is skipped, as its base is then taken as null and the
    // loop does not run.
    const ModelBaseRecord* b = r != nullptr && r->overrides != nullptr ? Base(r->base) : nullptr;
    for (int k = 0; b != nullptr && k < b->materialCount; ++k) LoadOverrideTexture(r->overrides[k]);
  }
  return 0;
}

static void RestoreBaseTextures(ModelBaseRecord* b) {
  for (int k = 0; k < b->materialCount; ++k) LoadModelTexture(b->materials[k].files, &b->materials[k].graphic);
}

namespace {

// A power-of-two copy of an image (each side the next power of two, limited to half the
// device's maximum texture size), scaled with bilinear filtering.
int MakePow2(PixelImage* image) {
  auto pow2 = [](int n, int limit) {
    const int64_t p = PowerOfTwoAtLeast(n);
    // With a maximum texture size of 4096 the limit is 2048: 300 becomes 512, and 3000 would
    // become 4096 but is held at 2048. A limit of 1 or less means no limit.
    return limit > 1 && p > limit ? limit : ClampToInt(p);
  };
  const int w = pow2(image->width, D3DLayer().maxTextureWidth / 2);
  const int h = pow2(image->height, D3DLayer().maxTextureHeight / 2);
  if (w == image->width && h == image->height) return 0;
  PixelImage scaled{};
  if (CreatePixelImageWithFormat(w, h, &image->format, &scaled) != 0) return -1;
  ScalePixelImageRect(0, 0, image->width, image->height, image, 0, 0, w, h, &scaled, 1);
  // The original is freed once the scaled copy is ready, so on failure the caller still owns an
  // intact image.
  FreePixelImage(image);
  *image = scaled;
  return 0;
}

// Replaces a height image, read from its red channel, with a normal map of the same size. Slopes
// come from the differences to the right and lower neighbours. As z is s * s and the slopes are
// multiplied by s, a larger scale gives a flatter map.
int NormalMapFromHeights(PixelImage* image, float scale) {
  // A floor above zero keeps z positive, so a flat area does not lead to a division by a zero
  // length.
  const float s = scale > 0.000001f ? scale : 0.000001f;
  PixelImage out{};
  if (CreateXrgb8PixelImage(image->width, image->height, &out) != 0) return -1;
  auto height = [image](int x, int y) {
    int r = 0, g = 0, b = 0, a = 0;
    GetPixelImagePixel(image, x, y, &r, &g, &b, &a);
    return r;
  };
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x) {
      const int h = height(x, y);
      // The last column and row compare with the first ones, so the map continues smoothly when
      // the texture repeats.
      const float gx = static_cast<float>(height(x + 1 < image->width ? x + 1 : 0, y) - h);
      const float gy = static_cast<float>(height(x, y + 1 < image->height ? y + 1 : 0) - h);
      float n[3] = {-s * gx / 255.0f, -s * gy / 255.0f, s * s};
      const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      for (float& v : n) v /= length;
      // Maps -1..1 to 0..255: a flat pixel (0, 0, 1) becomes 127, 127, 255. With s = 1 and a rise
      // of 255 to the right, the normal (-0.707, 0, 0.707) becomes 37, 127, 217.
      SetPixelImagePixel(&out, x, y, static_cast<int>((n[0] + 1) * 127.5f), static_cast<int>((n[1] + 1) * 127.5f),
                         static_cast<int>((n[2] + 1) * 127.5f), 0);
    }
  FreePixelImage(image);
  *image = out;
  return 0;
}

}  // namespace

// Decodes the file images and makes them ready for a texture. On 0 the caller owns both images,
// and alphaOut has no pixels if there was no alpha file; on -1 both have been freed. Colour and
// alpha are sized separately, each from its own dimensions.
int PrepareModelTextureImage(PixelImage* out, PixelImage* alphaOut, const void* colorFile, int colorSize,
                             const void* alphaFile, int alphaSize, int normalMap, float normalScale, int turn) {
  *out = PixelImage{};
  *alphaOut = PixelImage{};
  if (colorFile == nullptr && alphaFile == nullptr) return -1;
  if (colorFile != nullptr && DecodeImageWithDefaultParams(nullptr, colorFile, colorSize, 1, out, 0) != 0) return -1;
  if (alphaFile != nullptr && DecodeImageWithDefaultParams(nullptr, alphaFile, alphaSize, 1, alphaOut, 0) != 0) {
    FreePixelImage(out);
    return -1;
  }
  bool ok = true;
  if (colorFile == nullptr) {
    ok = CreateXrgb8PixelImage(alphaOut->width, alphaOut->height, out) == 0;
    // An alpha file alone gets a white colour image of its size, so the alpha shapes plain white.
    if (ok) std::memset(out->pixels, 0xFF, static_cast<size_t>(out->pitch) * static_cast<size_t>(out->height));
  }
  // The normals are computed at the decoded size, before the scaling, so the slopes come from the
  // original pixels.
  if (ok && normalMap) ok = NormalMapFromHeights(out, normalScale) == 0;
  if (ok) ok = MakePow2(out) == 0;
  // The alpha image turns with the colour image so that they stay aligned.
  if (ok && turn) TurnPixelImage180(out);
  if (ok && alphaOut->pixels != nullptr) {
    ok = MakePow2(alphaOut) == 0;
    if (ok && turn) TurnPixelImage180(alphaOut);
  }
  if (ok) return 0;
  FreePixelImage(out);
  FreePixelImage(alphaOut);
  return -1;
}

// Loads a grey ramp into an existing graphic: column x has the value x in each channel, from 0 at
// the left to 255 at the right, the same in all 8 rows. The handle passed in is returned even when
// the load fails.
int MakeToonRampTexture(int graphic) {
  PixelImage image{};
  if (CreateXrgb8PixelImage(256, 8, &image) != 0) return graphic;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 256; ++x) SetPixelImagePixel(&image, x, y, x, x, x, 255);
  GraphicLoadParams params;
  InitGraphicLoadParams(&params);
  params.restorePolicy = 1;
  LoadGraphicFromPixelImageWithParams(&params, 1, graphic, &image, nullptr, 0, 0, 0, 0);
  FreePixelImage(&image);
  return graphic;
}

int GetModelBaseCount() { return g_models.baseLive; }
int GetModelInstanceCount() { return g_models.instances.liveCount; }

int GetModelBaseBufferNodeCount(int baseId) {
  const ModelBaseRecord* b = Base(baseId);
  if (b == nullptr) return -1;
  int n = 0;
  for (const ModelBufferNode* head : b->buckets)
    for (const ModelBufferNode* node = head; node != nullptr; node = node->next) n += node->vertexBuffer != nullptr ? 1 : 0;
  return n;
}

// Null can mean an unknown handle, a mesh index out of range, or a mesh that has no buffer of its
// own.
void* GetModelInstanceDynamicBuffer(int handle, int mesh) {
  ModelInstanceRecord* r = Instance(handle);
  const ModelBaseRecord* b = r != nullptr ? Base(r->base) : nullptr;
  if (b == nullptr || r->dynamicBuffers == nullptr || mesh < 0 || mesh >= b->meshCount) return nullptr;
  return r->dynamicBuffers[mesh];
}

// -1 stands both for an unknown base or material and for a material whose texture was not made.
int GetModelMaterialGraphic(int baseId, int material) {
  const ModelBaseRecord* b = Base(baseId);
  return b != nullptr && material >= 0 && material < b->materialCount ? b->materials[material].graphic : -1;
}

// The mask wraps the angle, so 65536 reads entry 0 and -1 reads entry 65535. The table is filled
// by InitModelSystem and reads as 0 before that.
float ModelSine(int index) { return g_models.sine[index & 0xFFFF]; }
