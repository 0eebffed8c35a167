// The one way up through the tiers of engine/graphics. A unit includes only headers of
// its own tier or below (records and state < device layer < storage and loading <
// drawing < public calls). Where a lower tier must start work of a higher one (a state
// change that first draws the pending vertices, a handle deletion that stops a movie
// and drops its restore source), it calls through this table, which the top tier fills
// in graphics_system.cpp: a constant, so it is in place before graphics start and is
// never half-filled. docs/architecture.md shows who calls which slot.
#pragma once

struct GraphicRecord;
struct SharedImageRecord;

struct GraphicsImports {
  // state cache, handle table, storage -> vertex batch (drawing)
  int (*flushVertexBatch)(int forward);
  // state cache -> shaders (device layer)
  int (*uploadShaderConstants)(int mode);
  // handle table -> storage and loading
  int (*releaseImageTextures)(SharedImageRecord* storage);
  int (*shareRestoreSource)(int graphic, const char* fileName, int flags, int shareFrom, int skipLoadCheck);
  void (*dropRestoreSource)(GraphicRecord* record);
  void (*closeGraphicMovie)(int movie);
  // handle table -> drawing
  int (*selectDrawTarget)(int target);
  int (*selectBlendImage)(int graphic, int borderParam, int borderRange);
  int (*applyDepthBuffer)();
  // texture upload -> drawing
  int (*resolveDrawTargetGraphic)(int handle);
};

const GraphicsImports& Imports();
