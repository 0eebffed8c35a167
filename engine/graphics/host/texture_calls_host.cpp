// Native stand-in: no Direct3D device on the host.
#include "engine/graphics/texture_calls.h"

const TextureCallTable* G_D3D_BackendTextureCalls() { return nullptr; }
