// The records behind model bases and instances, shared by the model tables, the model
// physics and whatever fills them (a loader; the tests build them directly). Every
// block a record points to comes from the tracked allocator and is freed by the tables.
#pragma once
#include <cstdint>

#include "engine/graphics/model_physics.h"
#include "engine/graphics/model_resources.h"

struct ModelBufferNode {
  void* vertexBuffer;
  void* indexBuffer;
  int vertexTotal, indexTotal;
  int vertexSize;
  ModelBufferNode* next;
};

struct ModelMesh {
  ModelMeshDesc desc;
  uint8_t* vertices;
  uint16_t* indices;
  ModelBufferNode* node;
  int vertexStart, indexStart;
};

// Where a texture's pixels come from: file images in memory, turned into a texture by
// PrepareModelTextureImage.
struct ModelTextureFiles {
  uint8_t* colorFile;
  int colorSize;
  uint8_t* alphaFile;
  int alphaSize;
  int normalMap;
  float normalScale;
};

struct ModelMaterial {
  ModelTextureFiles files;
  int graphic;
};

struct ModelFrame {
  char name[32];
  int parent;
  float transform[16];
};

struct ModelInstanceRecord;

struct ModelBaseRecord {
  int refCount;
  int instanceCount;
  ModelInstanceRecord* firstInstance;
  int meshCount;
  ModelMesh* meshes;
  int materialCount;
  ModelMaterial* materials;
  int frameCount;
  ModelFrame* frames;
  ModelBufferNode* buckets[kModelBuckets];
  int built;
  int physics;
  int rigidBodyCount;
  ModelRigidBodyDesc* rigidBodies;
  int jointCount;
  ModelJointDesc* joints;
};

// A linked list of work blocks (collision polygons of a frame); the payload follows
// each node in the same block.
struct ModelBlock {
  ModelBlock* next;
};

// The instance itself (frame -1) and each frame keep two work buffers (positions as
// posed, and the polygons built from them) and a block list.
struct ModelFramePart {
  void* buffers[2];
  ModelBlock* blocks;
};

// An animation attached to an instance: the base it plays from and one state per frame.
struct ModelAttachment {
  int source;
  void* frameStates;
};

// A material's texture replaced on one instance: the file images and their names, each
// a block of its own, and the graphic made from them.
enum ModelOverrideBlock : int {
  kOverrideColorFile,
  kOverrideAlphaFile,
  kOverrideColorName,
  kOverrideAlphaName,
  kOverrideColorPath,
  kOverrideAlphaPath,
  kOverrideBlockCount
};

struct ModelTextureOverride {
  void* blocks[kOverrideBlockCount];
  int colorSize, alphaSize;
  int normalMap;
  float normalScale;
  int graphic;  // -1 while none was made
};

struct ModelInstanceRecord {
  int check;
  int handle;
  int pendingLoads;
  int jobSlot;
  int base;
  ModelInstanceRecord* previousOfBase;
  ModelInstanceRecord* nextOfBase;
  ModelFramePart own;
  ModelFramePart* frames;  // one per frame of the base
  int attachmentCount;
  ModelAttachment** attachments;  // slots, NULL where nothing is attached
  ModelTextureOverride* overrides;  // one per material of the base
  void** dynamicBuffers;  // one per mesh of the base
  int changed;
  ModelRigidBody* bodies;  // one per body of the base, when it has physics
  ModelJoint* joints;      // one per joint of the base
  ModelPhysicsWorld* world;
};

// The live records, or NULL for an id or handle that names none.
ModelBaseRecord* FindModelBaseRecord(int baseId);
ModelInstanceRecord* FindModelInstanceRecord(int handle);
