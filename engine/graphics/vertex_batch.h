// The pending vertices of Direct3D 2D drawing: five preallocated user-memory buffers,
// drawn with one DrawPrimitiveUP per run of compatible primitives.
#pragma once
#include <cstdint>

struct Vertex2D {
  float x, y, z, rhw;
  uint32_t diffuse;
};
struct Vertex2DTex {
  float x, y, z, rhw;
  uint32_t diffuse;
  float u, v;
};
struct Vertex2DBlend {
  float x, y, z, rhw;
  uint32_t diffuse, specular;
  float blendU, blendV, u, v;
};
// Untransformed (world space) vertices.
struct Vertex3D {
  float x, y, z;
  uint32_t diffuse;
};
struct Vertex3DTex {
  float x, y, z;
  uint32_t diffuse;
  float u, v;
};
static_assert(sizeof(Vertex2D) == 20 && sizeof(Vertex2DTex) == 28 && sizeof(Vertex2DBlend) == 40, "2D vertex layout");
static_assert(sizeof(Vertex3D) == 16 && sizeof(Vertex3DTex) == 24, "3D vertex layout");

struct VertexBatch {
  uint8_t* buffers[6];  // kind * 3 + sub-format
  int vertexCount;
  int kind;       // 0 2D, 1 3D
  int subFormat;  // 0 untextured, 1 one texture, 2 blend graphic + drawn graphic
  int primitiveType;
  uint8_t* writePointer;
};

VertexBatch& Batch();
int BatchMaxVertices(int index);
int BatchStride(int index);
uint32_t BatchFvf(int index);

// Builds the buffer table and writes z 0, rhw 1 (and white specular) into every slot.
void G_D3D_InitVertexBatch();
// Makes room for n vertices of a 2D primitive group of the given type.
void G_D3D_ReserveBatchVertices(int n, int primitiveType);
// Ends a group of n vertices written at the write pointer.
void G_D3D_CommitBatchVertices(int n);
int G_D3D_FlushVertexBatch(int forward);
int FlushDrawBatch();
// Points the write pointer at the start of the current format's buffer.
void G_D3D_ResetBatchWritePointer();
