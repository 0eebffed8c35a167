// The records behind model bases and instances, shared by the model tables, the model
// physics and whatever fills them (a loader; the tests build them directly). Every
// block a record points to comes from the tracked allocator and is freed by the tables.
#pragma once
#include <cstdint>

// ---- the descriptions a loader hands over ----
constexpr int kModelBuckets = 54;  // 3 skinning kinds x 2 normal-map variants x 9 extra texture coordinates
constexpr int kMaxModelInstances = 65536;
constexpr int kModelBaseIdFlag = 0x8000000;
// A base is named internally by kModelBaseIdFlag | index; an instance by a handle value
// of type 10.
using ModelBaseId = int;
using ModelHandle = int;

// One mesh as a loader hands it over: vertices of `vertexSize` bytes and 16-bit indices.
struct ModelMeshDesc {
  int vertexCount, vertexSize, indexCount;
  int skinning;        // 0 none, 1 four bones, 2 eight bones
  int normalMap;       // 0 or 1
  int extraTexCoords;  // 0..8
  int perInstance;     // vertices computed per instance (skinned on the processor)
  uint32_t fvf;
  const void* vertices;
  const uint16_t* indices;
};

// A material's texture sources (file images in memory) as a loader hands them over.
struct ModelMaterialDesc {
  const void* colorFile;
  int colorSize;
  const void* alphaFile;
  int alphaSize;
  int normalMap;
  float normalScale;
};

// ---- physics objects of an instance (made and deleted by model_physics.cpp) ----
class btCollisionShape;
class btRigidBody;
class btTypedConstraint;
class btDefaultCollisionConfiguration;
class btCollisionDispatcher;
class btHashedOverlappingPairCache;
class btDbvtBroadphase;
class btSequentialImpulseConstraintSolver;
class btDiscreteDynamicsWorld;

// A rigid body of a base: its shape (0 sphere of radius size[0], 1 box of half extents
// size[0..2], 2 capsule of radius size[0] and height size[1]), mass (0: static), start
// position, and its collision group bit (0..15) with the mask of groups it meets.
struct ModelRigidBodyDesc {
  int shape;
  float size[3];
  float mass;
  float position[3];
  int group;
  int mask;
};

// A joint of a base: two of its bodies held together at a point given in world space.
struct ModelJointDesc {
  int bodyA, bodyB;
  float pivot[3];
};

// An instance's rigid body: the shape is the body's own; the body itself belongs to the
// world, which deletes it.
struct ModelRigidBody {
  btCollisionShape* shape;
  btRigidBody* body;
};

// An instance's joint: the constraint belongs to the world.
struct ModelJoint {
  btTypedConstraint* constraint;
};

// The six objects of an instance's world, deleted last field first.
struct ModelPhysicsWorld {
  btDefaultCollisionConfiguration* configuration;
  btCollisionDispatcher* dispatcher;
  btHashedOverlappingPairCache* pairCache;
  btDbvtBroadphase* broadphase;
  btSequentialImpulseConstraintSolver* solver;
  btDiscreteDynamicsWorld* world;
};

struct ModelBufferNode {
  void* vertexBuffer;
  void* indexBuffer;
  int vertexTotal, indexTotal;
  int vertexSize;
  int indexBytes;  // 2, or 4 once the node's vertices pass what 16 bits can name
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
