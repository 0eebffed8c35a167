// 3D model device resources: the tables of model bases (shared, reference-counted) and
// model instances, the static vertex and index buffers of each base, the dynamic vertex
// buffers of instances, and the material textures. The engine loads and draws no model;
// the tables start and stop with the engine and the routines release and rebuild what
// they hold around device loss.
#pragma once
#include <cstdint>

#include "engine/graphics/model_records.h"

struct PixelImage;

int InitModelSystem();
int EndModelSystem();
// The tables' own creators (what a model loader would call): a base of meshes and
// materials (reference count 1), and an instance of a base (which holds a reference and,
// when the base has physics, its own physics world).
int AddModelBase(const ModelMeshDesc* meshes, int meshCount, const ModelMaterialDesc* materials, int materialCount);
ModelHandle AddModelInstance(ModelBaseId baseId);
// Deletes the instance with everything it holds; a load job not yet taken is removed, a
// running one is waited for.
int DeleteModelInstance(ModelHandle handle);
// Drops one reference to the base; -1 when only its instances' references are left.
int ReleaseModelBase(ModelBaseId baseId);
// What a loader job marks while it fills an instance (the job's slot) and unmarks at its end.
int MarkModelInstanceLoading(int handle, int jobSlot);
int UnmarkModelInstanceLoading(int handle);
// Steps of instance deletion: attachment slot n; the block list and one of the two
// work buffers of frame n, or of the instance itself for -1.
int FreeInstanceAttachment(int handle, int n);
int FreeInstanceFrameList(int handle, int n);
int FreeInstanceFrameBuffer(int handle, int n, int which);
int ReleaseAllModelBuffers();
int RebuildAllModelBaseBuffers(int data = 0);
int RestoreModelTextures();
int BuildModelBaseBuffers(ModelBaseId baseId, int flag, int data);
int CreateInstanceDynamicBuffers(ModelHandle handle, int data);
int ReleaseModelBaseBuffers(ModelBaseId baseId);
int ReleaseInstanceDynamicBuffers(ModelHandle handle);
int PrepareModelTextureImage(PixelImage* out, PixelImage* alphaOut, const void* colorFile, int colorSize,
                             const void* alphaFile, int alphaSize, int normalMap, float normalScale, int turn);
int MakeToonRampTexture(int graphic);

// Inspection: live bases and instances, the static buffer nodes of a base, the dynamic
// buffer of an instance's mesh, a material's texture graphic, the sine table.
int GetModelBaseCount();
int GetModelInstanceCount();
int GetModelBaseBufferNodeCount(int baseId);
void* GetModelInstanceDynamicBuffer(int handle, int mesh);
int GetModelMaterialGraphic(int baseId, int material);
float ModelSine(int index);
