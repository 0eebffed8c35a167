// Vertex and index buffers named by handles: a memory copy of the contents and, while
// the device exists, the device buffer made from it.
#pragma once
#include <cstdint>

constexpr int kMaxBufferHandles = 16384;
constexpr int kPolygonVertexSize = 44;   // element type 0 of vertex buffers
constexpr uint32_t kPolygonVertexFvf = 0x2D2;

// Element type 0: vertex buffers of 3D polygon vertices; index buffers of 16-bit
// indices (type 1: 32-bit). -1 for a bad type or count.
int CreateVertexBufferHandle(int elementType, int count);
int CreateIndexBufferHandle(int elementType, int count);
int DeleteVertexBufferHandle(int handle);
int DeleteIndexBufferHandle(int handle);
int DeleteAllVertexBuffers();
int DeleteAllIndexBuffers();
int WriteVertexBufferData(int first, const void* source, int count, int handle);
int WriteIndexBufferData(int first, const void* source, int count, int handle);
// The memory copy and the device buffer of a live handle (null otherwise).
const void* GetVertexBufferCopy(int handle);
const void* GetIndexBufferCopy(int handle);
void* GetVertexBufferObject(int handle);
void* GetIndexBufferObject(int handle);

// Around device loss: device buffers and user shader objects go and come back; a
// record's device buffer is made again from its memory copy (0, or -1 with a log line).
struct BufferRecord;
int G_D3D_RecreateVertexBuffer(BufferRecord* record);
int G_D3D_RecreateIndexBuffer(BufferRecord* record);
int G_D3D_ReleaseBufferAndShaderObjects();
int G_D3D_RecreateBufferAndShaderObjects();
