// Native stand-in of the shader and buffer device: there is no device on the host.
#include "engine/graphics/shader_device.h"

void* G_D3D_CreateShaderObject(int, const void*) { return nullptr; }
void* G_D3D_CreateDeclarationObject(const VertexElement*) { return nullptr; }
void G_D3D_ReleaseDeviceObject(void*) {}
int G_D3D_BindShaderObject(int, void*) { return -1; }
int G_D3D_BindDeclarationObject(void*) { return -1; }
int G_D3D_SetShaderConstantsOf(int, int, int, const void*, int) { return -1; }
