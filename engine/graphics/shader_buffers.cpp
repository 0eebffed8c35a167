/*
 * Keeps vertex and index buffers in two handle tables served by one shared set of functions, each
 * of which takes the buffer kind that holds the slots, the table and the log texts. A record and a
 * memory copy of its contents share one allocation, while the device buffer is an extra that can
 * be dropped and made anew. Writes reach the device buffer first and then the copy, so after a
 * device loss the copy can refill a new buffer. The release call comes before the loss is handled
 * and the recreate call after it; both take the user shader objects along.
 */
#include "engine/graphics/shader_buffers.h"

#include <cstdint>
#include <cstring>

#include "engine/graphics/forwarded_calls.h"
#include "engine/graphics/graphics_log.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/shader_device.h"
#include "engine/graphics/shaders.h"
#include "engine/system/handles.h"
#include "engine/system/memory.h"

struct BufferRecord {
  int check;
  int handle;
  int elementType;
  int elementSize;
  int count;
  uint8_t* copy;  // follows the record
  void* object;
};

namespace {

constexpr uint32_t kUsageWriteOnly = 8;
constexpr uint32_t kIndex16 = 101, kIndex32 = 102;

struct BufferKind {
  int index;  // 0 vertex, 1 index
  const char* lockMessage;
  const char* createMessage;
  void* slots[kMaxBufferHandles];
  HandleTable table;
};

BufferKind g_vertex{0, "頂点バッファのロックに失敗しました\n", "頂点バッファの作成に失敗しました\n", {}, {}};
BufferKind g_index{1, "インデックスバッファのロックに失敗しました\n", "インデックスバッファの作成に失敗しました\n", {}, {}};

HandleTable& Table(BufferKind& k) {
  // The static initialisers leave the table empty, so the first call ties it to this kind's slots.
  // Code that walks the slots calls this first as well, since the end of the used area is read
  // from the table.
  if (k.table.records == nullptr) {
    k.table.records = k.slots;
    k.table.maximum = kMaxBufferHandles;
    k.table.type = k.index ? HandleTypeIndexBuffer : HandleTypeVertexBuffer;
  }
  return k.table;
}

BufferRecord* Lookup(BufferKind& k, int handle) { return static_cast<BufferRecord*>(LookupHandleRecord(&Table(k), handle)); }

int ElementSize(const BufferKind& k, int type) {
  // The -1 makes Create refuse the type before anything is allocated.
  if (k.index) return type == 0 ? 2 : type == 1 ? 4 : -1;
  return type == 0 ? kPolygonVertexSize : -1;
}

// Vertex buffers live on the device only with hardware vertex processing; index
// buffers always.
int CreateDeviceBuffer(BufferKind& k, BufferRecord* r) {
  // This is a success with the object still null, so a caller that goes on to fill the device
  // buffer must test the object too, as Recreate does.
  if (k.index == 0 && !D3DLayer().hardwareVertexProcessing) return 0;
  const uint32_t format = k.index ? (r->elementType == 0 ? kIndex16 : kIndex32) : kPolygonVertexFvf;
  // The int product cannot overflow, because Create bounds the count by the element size.
  const uint32_t length = static_cast<uint32_t>(r->elementSize * r->count);
  const int result = k.index ? G_D3D_CreateIndexBuffer(length, kUsageWriteOnly, format, 0, &r->object, 0)
                             : G_D3D_CreateVertexBuffer(length, kUsageWriteOnly, format, 0, &r->object, 0);
  if (result != 0 || r->object == nullptr) return GLog(k.createMessage);
  return 0;
}

int WriteData(BufferKind& k, int first, const void* source, int count, int handle) {
  BufferRecord* r = Lookup(k, handle);
  // In a buffer of 100 elements, first 90 with count 20 is refused because 90 > 100 - 20.
  // Subtracting avoids the overflow that first + count could have with large arguments.
  if (r == nullptr || first < 0 || count < 0 || first > r->count - count || (count > 0 && source == nullptr)) return -1;
  const size_t offset = static_cast<size_t>(first) * static_cast<size_t>(r->elementSize);
  const size_t size = static_cast<size_t>(count) * static_cast<size_t>(r->elementSize);
  // The device buffer is filled before the copy, so a failed fill returns with the copy unchanged.
  // A write of no elements touches neither.
  if (r->object != nullptr && size > 0 &&
      G_D3D_FillBufferObject(r->object, static_cast<uint32_t>(offset), static_cast<uint32_t>(size), source, 0) != 0)
    return GLog(k.lockMessage);
  // Recreate passes the copy itself as the source, so source and destination can be the same
  // bytes, which memcpy does not allow.
  if (size > 0) std::memmove(r->copy + offset, source, size);
  return 0;
}

int Create(BufferKind& k, int type, int count) {
  const int elementSize = ElementSize(k, type);
  // The last test keeps the byte size within an int: for 44-byte vertices the largest count is
  // 48806446, which is 2147483624 bytes.
  if (elementSize < 0 || count <= 0 || count > 0x7FFFFFFF / elementSize) return -1;
  HandleTable& t = Table(k);
  const size_t bytes = static_cast<size_t>(elementSize) * static_cast<size_t>(count);
  // The contents are placed right behind the record in the same block, so a pointer from the copy
  // getters is good only as long as the handle lives.
  const int handle = AddHandleRecord(&t, sizeof(BufferRecord) + bytes, "", 0);
  if (handle == -1) return -1;
  BufferRecord* r = Lookup(k, handle);
  r->elementType = type;
  r->elementSize = elementSize;
  r->count = count;
  r->copy = reinterpret_cast<uint8_t*>(r + 1);
  if (GraphicsSystem().direct3DInUse) CreateDeviceBuffer(k, r);
  return handle;
}

int Delete(BufferKind& k, int handle) {
  BufferRecord* r = Lookup(k, handle);
  if (r == nullptr) return -1;
  // The object pointer lives in the record, so it has to be released before the record is removed.
  G_D3D_ReleaseObject(r->object, 0);
  r->object = nullptr;
  return RemoveHandleRecord(&Table(k), handle, nullptr);
}

int DeleteAll(BufferKind& k) {
  HandleTable& t = Table(k);
  for (int slot = 0; slot < t.areaEnd; ++slot) {
    auto* r = static_cast<BufferRecord*>(k.slots[slot]);
    if (r != nullptr) Delete(k, r->handle);
  }
  return 0;
}

void ReleaseObjects(BufferKind& k) {
  HandleTable& t = Table(k);
  for (int slot = 0; slot < t.areaEnd; ++slot) {
    auto* r = static_cast<BufferRecord*>(k.slots[slot]);
    if (r == nullptr) continue;
    G_D3D_ReleaseObject(r->object, 0);
    // The null marks the buffer as missing: Recreate skips records that still have an object, and
    // until then WriteData updates the copy alone.
    r->object = nullptr;
  }
}

// The device buffer of a record made again after device loss, with its memory copy.
int Recreate(BufferKind& k, BufferRecord* r) {
  if (r->object != nullptr) return 0;
  if (CreateDeviceBuffer(k, r) != 0) return -1;
  // A null object here means the kind has no device buffer in this mode, so there is nothing to
  // fill. Otherwise the whole copy is written back.
  if (r->object != nullptr && WriteData(k, 0, r->copy, r->count, r->handle) != 0) return -1;
  return 0;
}

// A buffer that cannot be made again stays without a device buffer; the rest go on. -1
// when one could not be made.
int RecreateObjects(BufferKind& k, int (*recreate)(BufferRecord*)) {
  HandleTable& t = Table(k);
  int result = 0;
  for (int slot = 0; slot < t.areaEnd; ++slot)
    if (auto* r = static_cast<BufferRecord*>(k.slots[slot]); r != nullptr && recreate(r) != 0) result = -1;
  return result;
}

}  // namespace

int G_D3D_RecreateVertexBuffer(BufferRecord* record) { return Recreate(g_vertex, record); }
int G_D3D_RecreateIndexBuffer(BufferRecord* record) { return Recreate(g_index, record); }

int CreateVertexBufferHandle(int elementType, int count) { return Create(g_vertex, elementType, count); }
int CreateIndexBufferHandle(int elementType, int count) { return Create(g_index, elementType, count); }
int DeleteVertexBufferHandle(int handle) { return Delete(g_vertex, handle); }
int DeleteIndexBufferHandle(int handle) { return Delete(g_index, handle); }
int DeleteAllVertexBuffers() { return DeleteAll(g_vertex); }
int DeleteAllIndexBuffers() { return DeleteAll(g_index); }
int WriteVertexBufferData(int first, const void* source, int count, int handle) {
  return WriteData(g_vertex, first, source, count, handle);
}
int WriteIndexBufferData(int first, const void* source, int count, int handle) {
  return WriteData(g_index, first, source, count, handle);
}

const void* GetVertexBufferCopy(int handle) {
  const BufferRecord* r = Lookup(g_vertex, handle);
  return r != nullptr ? r->copy : nullptr;
}
const void* GetIndexBufferCopy(int handle) {
  const BufferRecord* r = Lookup(g_index, handle);
  return r != nullptr ? r->copy : nullptr;
}
void* GetVertexBufferObject(int handle) {
  const BufferRecord* r = Lookup(g_vertex, handle);
  return r != nullptr ? r->object : nullptr;
}
void* GetIndexBufferObject(int handle) {
  const BufferRecord* r = Lookup(g_index, handle);
  return r != nullptr ? r->object : nullptr;
}

int G_D3D_ReleaseBufferAndShaderObjects() {
  ReleaseObjects(g_vertex);
  ReleaseObjects(g_index);
  G_D3D_ReleaseUserShaderObjects();
  return 0;
}

int G_D3D_RecreateBufferAndShaderObjects() {
  int result = RecreateObjects(g_vertex, G_D3D_RecreateVertexBuffer);
  // Index buffers are tried even when a vertex buffer failed. The result speaks for the buffers
  // alone, not for the user shaders.
  if (RecreateObjects(g_index, G_D3D_RecreateIndexBuffer) != 0) result = -1;
  G_D3D_RecreateUserShaderObjects();
  return result;
}
