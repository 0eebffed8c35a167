/*
 * Collects vertices in static buffers and hands them to Direct3D from user memory in one draw per
 * run. A 2D group reserves room, is written at the write pointer and is then committed; reserving
 * draws the pending run first when the group cannot join it. One global batch holds all the state,
 * and kind * 3 + sub-format picks the buffer, stride, capacity and vertex format together. That
 * index is worked out at draw time, so pending vertices must be flushed before kind or sub-format
 * changes.
 */
#include "engine/graphics/vertex_batch.h"

#include "engine/graphics/device_calls.h"
#include "engine/graphics/device_codes.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/system_link.h"

namespace {

// Whole vertices that fit each buffer: 65536 / 28 = 2340 for textured 2D, 65536 / 24 = 2730 for
// textured 3D. A change to a buffer size or vertex layout has to be repeated here.
constexpr int kMax[6] = {3225, 2340, 1638, 4096, 2730, 0};
constexpr int kStride[6] = {sizeof(Vertex2D), sizeof(Vertex2DTex), sizeof(Vertex2DBlend), sizeof(Vertex3D),
                            sizeof(Vertex3DTex), 0};
constexpr uint32_t kFvf[6] = {0x044, 0x144, 0x2C4, 0x042, 0x142, 0};

alignas(16) uint8_t g_buffer0[64512];
alignas(16) uint8_t g_buffer1[65536];
alignas(16) uint8_t g_buffer2[65536];
alignas(16) uint8_t g_buffer3[65536];  // shared by the two 3D formats

VertexBatch g_batch{{g_buffer0, g_buffer1, g_buffer2, g_buffer3, g_buffer3, nullptr}, 0, 0, 1, 0, g_buffer1};

int CurrentIndex() { return g_batch.kind * 3 + g_batch.subFormat; }

// Turns a vertex count into the primitive count the draw call wants: 6 vertices are 2 primitives
// of type 4 (separate triangles) but 4 of type 5 or 6, where each vertex after the second adds
// one.
int PrimitiveCount(int type, int n) {
  switch (type) {
    case 1: return n;
    case 2: return n / 2;
    case 3: return n - 1;
    case 4: return n / 3;
    case 5:
    case 6: return n - 2;
    default: return 0;
  }
}

void DrawPending(const DeviceCallTable* calls) {
  int index = CurrentIndex();
  if (StateCache().borderIsOpaque) return;
  if (kFvf[index] != StateCache().fvf) {
    calls->setFvf(calls->context, kFvf[index]);
    StateCache().fvf = kFvf[index];
    // Setting an FVF code replaces the device's vertex declaration, so the cached one no longer
    // describes the device.
    StateCache().vertexDeclaration = nullptr;
  }
  if (g_batch.kind == 0) G_D3D_MoveToTargetOrigin(g_batch.buffers[index], g_batch.vertexCount, kStride[index]);
  // 3D vertices are already in world space; the world matrix is identity for this draw only and is
  // put back from the settings below.
  if (g_batch.kind == 1) {
    Matrix44 identity;
    Mat4Identity(&identity);
    calls->setTransform(calls->context, dc::kTsWorld, &identity);
  }
  calls->drawPrimitiveUp(calls->context, static_cast<uint32_t>(g_batch.primitiveType),
                         static_cast<uint32_t>(PrimitiveCount(g_batch.primitiveType, g_batch.vertexCount)),
                         g_batch.buffers[index], static_cast<uint32_t>(kStride[index]));
  if (g_batch.kind == 1) calls->setTransform(calls->context, dc::kTsWorld, &Settings().worldMatrix);
}

}  // namespace

VertexBatch& Batch() { return g_batch; }
int BatchMaxVertices(int index) { return (index >= 0 && index < 6) ? kMax[index] : 0; }
int BatchStride(int index) { return (index >= 0 && index < 6) ? kStride[index] : 0; }
uint32_t BatchFvf(int index) { return (index >= 0 && index < 6) ? kFvf[index] : 0; }

void G_D3D_InitVertexBatch() {
  auto* v0 = reinterpret_cast<Vertex2D*>(g_buffer0);
  for (int i = 0; i < kMax[0]; ++i) v0[i].z = 0.0f, v0[i].rhw = 1.0f;
  auto* v1 = reinterpret_cast<Vertex2DTex*>(g_buffer1);
  for (int i = 0; i < kMax[1]; ++i) v1[i].z = 0.0f, v1[i].rhw = 1.0f;
  auto* v2 = reinterpret_cast<Vertex2DBlend*>(g_buffer2);
  for (int i = 0; i < kMax[2]; ++i) v2[i].z = 0.0f, v2[i].rhw = 1.0f, v2[i].specular = 0xFFFFFFFFu;
  g_batch.vertexCount = 0;
  g_batch.kind = 0;
  g_batch.subFormat = 1;
  g_batch.primitiveType = 0;
  g_batch.writePointer = g_batch.buffers[1];
}

void G_D3D_ResetBatchWritePointer() { g_batch.writePointer = g_batch.buffers[CurrentIndex()]; }

void G_D3D_ReserveBatchVertices(int n, int primitiveType) {
  int index = g_batch.kind * 3 + g_batch.subFormat;
  // The >= keeps one slot unused, so a textured run ends at 2339 vertices. A null pointer left by
  // a refused group also enters here, which lets the next group start afresh.
  if (g_batch.kind != 0 || g_batch.primitiveType != primitiveType || g_batch.vertexCount + n >= kMax[index] ||
      g_batch.writePointer == nullptr) {
    const DeviceCallTable* calls = G_D3D_DeviceCalls();
    if (g_batch.vertexCount != 0 && calls != nullptr) {
      G_D3D_EnsureInScene();
      // Must come before kind and primitiveType change, because the draw reads both from the
      // batch.
      DrawPending(calls);
    }
    g_batch.vertexCount = 0;
    g_batch.kind = 0;
    g_batch.writePointer = g_batch.buffers[g_batch.subFormat];
  }
  g_batch.kind = 0;
  g_batch.primitiveType = primitiveType;
  // A group that cannot fit even an empty buffer is refused: the caller sees a null
  // write pointer and writes nothing.
  if (n < 0 || n >= kMax[g_batch.subFormat]) g_batch.writePointer = nullptr;
}

void G_D3D_CommitBatchVertices(int n) {
  // Pairs with a refused reservation: nothing was written, so nothing is counted.
  if (g_batch.writePointer == nullptr) return;
  g_batch.vertexCount += n;
  g_batch.writePointer += n * kStride[CurrentIndex()];
}

// A nonzero `forward` reruns this on the main thread with 0, which takes the direct path. Without
// a device it returns -1 and keeps the pending vertices; once the quit flag is set they are
// dropped undrawn.
int G_D3D_FlushVertexBatch(int forward) {
  if (forward) return G_D3D_RunOnMainThread(&G_D3D_FlushVertexBatch, 0);
  const DeviceCallTable* calls = G_D3D_DeviceCalls();
  if (calls == nullptr) return -1;
  if (g_batch.vertexCount != 0 && !EngineLink().quitFlag) {
    G_D3D_EnsureInScene();
    DrawPending(calls);
  }
  g_batch.vertexCount = 0;
  g_batch.writePointer = g_batch.buffers[CurrentIndex()];
  return 0;
}

int FlushDrawBatch() { return G_D3D_FlushVertexBatch(0); }
