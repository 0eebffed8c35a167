// Depth buffers and multisampled draw targets (depth_targets.cpp).
#pragma once

struct OrigTextureTile;
int G_D3D_ApplyDepthBuffer();
int G_D3D_ResolveRenderTarget(OrigTextureTile* tile);
// Resolves a multisampled graphic that is the current draw target, so that what was
// drawn into it can be read from its texture. 0.
int G_D3D_ResolveDrawTargetGraphic(int handle);
int HasGraphicOptionFlag(int handle);
// A drawable graphic whose depth surface serves as Z buffer; any other value: the screen's.
int SetDepthBufferGraphic(int graphic);
