// The device side of shaders, vertex declarations and vertex/index buffers, behind one
// narrow boundary: the Direct3D 9 back-end (d3d/d3d_shaders.cpp) creates and binds the
// objects; the native tree has no device (host/shader_device_host.cpp).
#pragma once
#include <cstdint>

// Layout of one vertex declaration element as the device takes it; a stream of 0xFF
// ends the list.
struct VertexElement {
  uint16_t stream, offset;
  uint8_t type, method, usage, usageIndex;
};

constexpr uint8_t kDeclFloat2 = 1, kDeclFloat3 = 2, kDeclFloat4 = 3, kDeclColor = 4, kDeclUByte4 = 5;
constexpr uint8_t kUsagePosition = 0, kUsageBlendWeight = 1, kUsageBlendIndices = 2, kUsageNormal = 3,
                  kUsageTexCoord = 5, kUsageTangent = 6, kUsageBinormal = 7, kUsageColor = 10;

// Each creator returns the device object, or null without a device or on refusal.
void* G_D3D_CreateShaderObject(int vertex, const void* code);
void* G_D3D_CreateDeclarationObject(const VertexElement* elements);
void G_D3D_ReleaseDeviceObject(void* object);
// Binds a shader (null: none) or a vertex declaration on the device.
int G_D3D_BindShaderObject(int vertex, void* shader);
int G_D3D_BindDeclarationObject(void* declaration);
// kind 0 float4, 1 int4, 2 bool registers.
int G_D3D_SetShaderConstantsOf(int vertex, int kind, int start, const void* data, int count);
