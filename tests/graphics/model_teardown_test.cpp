// Model teardown: a base with two instances, each with a physics world (rigid bodies
// and a joint in the physics library), attachments, frame parts, texture overrides and
// a load job, deleted in every order; nothing of the tracked allocator or of the physics
// library is left afterwards. Runs over the memory-backed texture device.
#include <gtest/gtest.h>

#include <btBulletDynamicsCommon.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/model_physics.h"
#include "engine/graphics/model_records.h"
#include "engine/graphics/model_resources.h"
#include "engine/korvex.h"
#include "engine/system/async_load.h"
#include "engine/system/loader_threads.h"
#include "engine/system/memory.h"
#include "engine/system/platform.h"
#include "tests/graphics/graphic_fixtures.h"

namespace {

// Every block the physics library takes goes through these, so its live objects are counted.
std::atomic<int> g_physicsBlocks{0};
void* CountedAlloc(size_t size) {
  ++g_physicsBlocks;
  return std::malloc(size);
}
void CountedFree(void* block) {
  if (block == nullptr) return;
  --g_physicsBlocks;
  std::free(block);
}
struct PhysicsCounting : ::testing::Environment {
  void SetUp() override { btAlignedAllocSetCustom(CountedAlloc, CountedFree); }
};
::testing::Environment* const g_counting = ::testing::AddGlobalTestEnvironment(new PhysicsCounting);

template <typename T>
T* Block(size_t count = 1) {
  return static_cast<T*>(AllocMemZeroed(sizeof(T) * count, "model test", __LINE__));
}

void* Copy(const void* data, size_t size) {
  void* block = AllocMem(size, "model test", __LINE__);
  std::memcpy(block, data, size);
  return block;
}

int TrackedBlocks() {
  int bytes = 0, blocks = 0;
  GetMemTotals(&bytes, &blocks);
  return blocks;
}

struct Vertex {
  float x, y, z;
  uint32_t color;
};

// A ground box, two spheres above it held together by a joint, and a third sphere that
// falls onto the ground beside them.
const ModelRigidBodyDesc kBodies[4] = {
    {1, {10, 0.5f, 10}, 0, {0, -0.5f, 0}, 0, 0xFFFF},
    {0, {0.5f, 0, 0}, 1, {0, 2, 0}, 1, 0xFFFF},
    {0, {0.5f, 0, 0}, 1, {0, 3, 0}, 1, 0xFFFF},
    {2, {0.3f, 1, 0}, 2, {3, 1, 0}, 2, 0xFFFF},
};
const ModelJointDesc kJoint{1, 2, {0, 2.5f, 0}};

class ModelTeardown : public ::testing::Test {
 protected:
  void SetUp() override {
    startBlocks_ = TrackedBlocks();
    StartTestGraphics(true, &device_);
    ASSERT_EQ(0, InitModelSystem());
    png_ = MakePng(8, 8, [](int x, int) { return 0xFF000000u | static_cast<uint32_t>(x * 30); });
  }
  void TearDown() override {
    EndModelSystem();
    StopTestGraphics();
    EXPECT_EQ(0, GetAsyncLoadJobCount());
    // Nothing else in this program holds tracked memory: the shut-down dump would be empty.
    EXPECT_EQ(0, startBlocks_);
    EXPECT_EQ(0, TrackedBlocks()) << "tracked blocks left";
    EXPECT_EQ(0, g_physicsBlocks.load()) << "physics objects left";
  }

  // A base of two meshes and one textured material, with two frames and physics.
  int MakeBase(const ModelRigidBodyDesc* bodies = kBodies, int bodyCount = 4, const ModelJointDesc* joint = &kJoint) {
    std::vector<Vertex> vertices(3, Vertex{0, 0, 0, 0});
    const uint16_t indices[3] = {0, 1, 2};
    ModelMeshDesc meshes[2] = {{3, sizeof(Vertex), 3, 0, 0, 0, 0, 0x42, vertices.data(), indices},
                               {3, sizeof(Vertex), 3, 2, 0, 0, 1, 0x42, vertices.data(), indices}};
    const ModelMaterialDesc material{png_.data(), static_cast<int>(png_.size()), nullptr, 0, 0, 1.0f};
    const int id = AddModelBase(meshes, 2, &material, 1);
    ModelBaseRecord* b = FindModelBaseRecord(id);
    if (b == nullptr) return -1;
    b->frameCount = 2;
    b->frames = Block<ModelFrame>(2);
    b->physics = 1;
    b->rigidBodyCount = bodyCount;
    b->rigidBodies = Block<ModelRigidBodyDesc>(static_cast<size_t>(bodyCount));
    std::memcpy(b->rigidBodies, bodies, sizeof(ModelRigidBodyDesc) * static_cast<size_t>(bodyCount));
    b->jointCount = 1;
    b->joints = Block<ModelJointDesc>();
    *b->joints = *joint;
    return id;
  }

  // An instance with what playing and hit-testing leave on it: an attached animation, the
  // work buffers and block lists of the instance and of a frame, and a replaced texture.
  int MakeInstance(int base) {
    const int h = AddModelInstance(base);
    ModelInstanceRecord* r = FindModelInstanceRecord(h);
    if (r == nullptr) return -1;
    r->attachmentCount = 2;
    r->attachments = Block<ModelAttachment*>(2);
    r->attachments[1] = Block<ModelAttachment>();
    r->attachments[1]->frameStates = Block<float>(32);
    for (ModelFramePart* part : {&r->own, &r->frames[1]}) {
      part->buffers[0] = Block<float>(12);
      part->buffers[1] = Block<float>(12);
      for (int i = 0; i < 2; ++i) {
        auto* node = static_cast<ModelBlock*>(AllocMemZeroed(sizeof(ModelBlock) + 40, "model test", __LINE__));
        node->next = part->blocks;
        part->blocks = node;
      }
    }
    ModelTextureOverride& o = r->overrides[0];
    o.blocks[kOverrideColorFile] = Copy(png_.data(), png_.size());
    o.colorSize = static_cast<int>(png_.size());
    o.blocks[kOverrideColorName] = Copy("face.png", 9);
    o.blocks[kOverrideColorPath] = Copy("model\\face.png", 15);
    return h;
  }

  static btDiscreteDynamicsWorld* World(int instance) {
    const ModelInstanceRecord* r = FindModelInstanceRecord(instance);
    return r != nullptr && r->world != nullptr ? r->world->world : nullptr;
  }

  FakeDevice device_;
  Bytes png_;
  int startBlocks_ = 0;
};

int g_queuedRuns = 0;
int QueuedLoad(AsyncLoadJob*) { return ++g_queuedRuns; }

// A load job no loader thread has taken yet, marked on the instance.
int QueueLoad(int instance) {
  AsyncLoadJob* job = AllocAsyncLoadJob(0);
  job->function = QueuedLoad;
  AddAsyncLoadJob(job);
  return MarkModelInstanceLoading(instance, job->slot);
}

enum class Step { DeleteFirst, DeleteSecond, ReleaseBase, EndSystem };

struct TeardownOrder {
  const char* name;
  std::vector<Step> steps;
};

TEST_F(ModelTeardown, EveryDeletionOrderFreesEverything) {
  const TeardownOrder orders[] = {
      {"instances, then the base", {Step::DeleteFirst, Step::DeleteSecond, Step::ReleaseBase}},
      {"the base, then the instances", {Step::ReleaseBase, Step::DeleteSecond, Step::DeleteFirst}},
      {"between the instances", {Step::DeleteSecond, Step::ReleaseBase, Step::DeleteFirst}},
      {"all at engine end", {Step::EndSystem}},
  };
  for (const TeardownOrder& order : orders) {
    SCOPED_TRACE(order.name);
    g_queuedRuns = 0;
    const int base = MakeBase();
    ASSERT_NE(-1, base);
    const int baseTexture = GetModelMaterialGraphic(base, 0);
    const int instances[2] = {MakeInstance(base), MakeInstance(base)};
    ASSERT_NE(-1, instances[0]);
    ASSERT_NE(-1, instances[1]);
    ASSERT_EQ(0, QueueLoad(instances[0]));
    ASSERT_EQ(1, GetAsyncLoadJobCount());
    ASSERT_EQ(0, RestoreModelTextures());
    int overrideTextures[2];
    for (int i = 0; i < 2; ++i) {
      overrideTextures[i] = FindModelInstanceRecord(instances[i])->overrides[0].graphic;
      ASSERT_EQ(1, IsValidGraphicHandle(overrideTextures[i]));
      btDiscreteDynamicsWorld* world = World(instances[i]);
      ASSERT_NE(nullptr, world);
      EXPECT_EQ(4, world->getNumCollisionObjects());
      EXPECT_EQ(1, world->getNumConstraints());
      for (int frame = 0; frame < 30; ++frame) world->stepSimulation(1.0f / 60);
    }
    EXPECT_GT(g_physicsBlocks.load(), 0);

    bool deleted[2] = {false, false};
    bool baseReleased = false;
    for (Step step : order.steps) {
      if (step == Step::EndSystem) {
        ASSERT_EQ(0, EndModelSystem());
        ASSERT_EQ(0, InitModelSystem());
        deleted[0] = deleted[1] = baseReleased = true;
      } else if (step == Step::ReleaseBase) {
        ASSERT_EQ(0, ReleaseModelBase(base));
        baseReleased = true;
        // Only the instances' references are left: a further release is refused.
        if (!deleted[0] || !deleted[1]) {
          EXPECT_EQ(-1, ReleaseModelBase(base));
        }
      } else {
        const int which = step == Step::DeleteFirst ? 0 : 1;
        ASSERT_EQ(0, DeleteModelInstance(instances[which]));
        EXPECT_EQ(-1, DeleteModelInstance(instances[which]));
        deleted[which] = true;
      }
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(deleted[i] ? 0 : 1, IsValidGraphicHandle(overrideTextures[i])) << i;
        if (!deleted[i]) World(instances[i])->stepSimulation(1.0f / 60);
      }
      const bool baseGone = baseReleased && deleted[0] && deleted[1];
      EXPECT_EQ(baseGone ? 0 : 1, GetModelBaseCount());
      EXPECT_EQ(baseGone ? 0 : 1, IsValidGraphicHandle(baseTexture));
      EXPECT_EQ(deleted[0] ? 0 : 1, GetAsyncLoadJobCount());
    }
    EXPECT_EQ(0, GetModelInstanceCount());
    EXPECT_EQ(0, g_queuedRuns);
    EXPECT_EQ(0, g_physicsBlocks.load());
  }
}

TEST_F(ModelTeardown, UnusablePhysicsIsRefusedWithoutLeftovers) {
  ModelRigidBodyDesc noSize[4];
  std::memcpy(noSize, kBodies, sizeof(noSize));
  noSize[3].size[0] = 0;
  ModelRigidBodyDesc badShape[4];
  std::memcpy(badShape, kBodies, sizeof(badShape));
  badShape[2].shape = 7;
  const ModelJointDesc outside{1, 4, {0, 0, 0}};
  const ModelJointDesc itself{2, 2, {0, 0, 0}};
  struct Case {
    const char* name;
    const ModelRigidBodyDesc* bodies;
    const ModelJointDesc* joint;
  } const cases[] = {
      {"a body without size", noSize, &kJoint},
      {"an unknown shape", badShape, &kJoint},
      {"a joint to a body that does not exist", kBodies, &outside},
      {"a joint of a body to itself", kBodies, &itself},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int base = MakeBase(c.bodies, 4, c.joint);
    ASSERT_NE(-1, base);
    EXPECT_EQ(-1, AddModelInstance(base));
    EXPECT_EQ(0, GetModelInstanceCount());
    EXPECT_EQ(0, g_physicsBlocks.load());
    EXPECT_EQ(0, ReleaseModelBase(base));
    EXPECT_EQ(0, GetModelBaseCount());
  }
}

TEST_F(ModelTeardown, PartStepsRefuseWhatTheInstanceDoesNotHave) {
  const int base = MakeBase();
  const int h = MakeInstance(base);
  ASSERT_NE(-1, h);
  EXPECT_EQ(-1, FreeInstanceAttachment(h, 2));
  EXPECT_EQ(-1, FreeInstanceFrameList(h, 2));
  EXPECT_EQ(-1, FreeInstanceFrameList(h, -2));
  EXPECT_EQ(-1, FreeInstanceFrameBuffer(h, 0, 2));
  EXPECT_EQ(-1, FreeInstanceFrameBuffer(h + 1, 0, 0));
  EXPECT_EQ(0, FreeInstanceFrameList(h, 1));
  EXPECT_EQ(nullptr, FindModelInstanceRecord(h)->frames[1].blocks);
  EXPECT_EQ(0, FreeInstanceFrameList(h, 1));  // an empty list stays empty
  EXPECT_EQ(-1, DestroyModelPhysicsWorld(nullptr));
  EXPECT_EQ(0, ReleaseModelBase(base));
}

// A job that a loader thread has started: the deletion waits for its end, with the model
// locks left so that the job can finish its work on the instance.
struct RunningLoad {
  int instance;
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  int unmarked = -2;
};

int SlowLoad(AsyncLoadJob* job) {
  RunningLoad* load = nullptr;
  std::memcpy(&load, JobArgs(job), sizeof(load));
  load->started = 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // What the load leaves on the instance: a block in its own list.
  ModelInstanceRecord* r = FindModelInstanceRecord(load->instance);
  if (r != nullptr) {
    auto* node = static_cast<ModelBlock*>(AllocMemZeroed(sizeof(ModelBlock) + 16, "model test", __LINE__));
    node->next = r->own.blocks;
    r->own.blocks = node;
  }
  load->unmarked = UnmarkModelInstanceLoading(load->instance);
  load->finished = 1;
  return 0;
}

TEST_F(ModelTeardown, DeletionWaitsForAStartedLoad) {
  const int base = MakeBase();
  RunningLoad load;
  load.instance = MakeInstance(base);
  ASSERT_NE(-1, load.instance);
  AsyncLoadJob* job = AllocAsyncLoadJob(sizeof(RunningLoad*));
  ASSERT_NE(nullptr, job);
  job->function = SlowLoad;
  RunningLoad* pointer = &load;
  std::memcpy(JobArgs(job), &pointer, sizeof(pointer));
  AddAsyncLoadJob(job);
  ASSERT_EQ(0, MarkModelInstanceLoading(load.instance, job->slot));
  std::thread loader([] { RunNextAsyncLoadJob(0); });
  while (!load.started) std::this_thread::yield();

  EXPECT_EQ(0, DeleteModelInstance(load.instance));
  EXPECT_EQ(1, load.finished.load()) << "the deletion returned while the job ran";
  EXPECT_EQ(0, load.unmarked);
  EXPECT_EQ(nullptr, FindModelInstanceRecord(load.instance));
  loader.join();
  EXPECT_EQ(0, GetAsyncLoadJobCount());
  EXPECT_EQ(0, ReleaseModelBase(base));
}

#ifndef _WIN32
// The graphic table's lock comes before the AsyncLoadLock. A thread that holds the
// graphic lock and then wants the AsyncLoadLock must not wait for ever on a model
// deletion that holds the AsyncLoadLock and wants the graphic lock for a texture.
// (The Windows tree has no AsyncLoadLock until its loader threads start.)
TEST_F(ModelTeardown, TexturesGoAfterTheModelLocksAreLeft) {
  PlatformLock graphicLock;
  PlatformLockInit(&graphicLock);
  GraphicsSystem().graphicTableLock = &graphicLock;
  const int base = MakeBase();
  const int h = MakeInstance(base);
  ASSERT_NE(-1, h);
  ASSERT_EQ(0, RestoreModelTextures());
  const int texture = FindModelInstanceRecord(h)->overrides[0].graphic;
  ASSERT_EQ(1, IsValidGraphicHandle(texture));

  std::atomic<int> holding{0};
  std::thread graphicUser([&] {
    EnterGraphicTableLock();
    holding = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EnterAsyncLoadLock();
    LeaveAsyncLoadLock();
    LeaveGraphicTableLock();
  });
  while (!holding) std::this_thread::yield();
  auto deletion = std::async(std::launch::async, [h] { return DeleteModelInstance(h); });
  if (deletion.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    std::fprintf(stderr, "deadlock: the model deletion waits for the graphic lock while holding the AsyncLoadLock\n");
    std::fflush(stderr);
    std::_Exit(1);
  }
  EXPECT_EQ(0, deletion.get());
  graphicUser.join();
  EXPECT_EQ(0, IsValidGraphicHandle(texture));
  EXPECT_EQ(0, ReleaseModelBase(base));
  GraphicsSystem().graphicTableLock = nullptr;
  PlatformLockDelete(&graphicLock);
}
#endif

}  // namespace

namespace {

// Meshes share a node's buffers up to 0x60000 vertices; indices moved past 65,535 need
// 32-bit indices. Two meshes of 40,000 vertices in one node: the second mesh's index
// 39,999 becomes 79,999, not 79,999 mod 65,536. A node within 16 bits keeps 16-bit ones.
TEST_F(ModelTeardown, NodesPastSixteenBitIndicesUseThirtyTwo) {
  struct Case {
    const char* name;
    int vertices;  // per mesh, two meshes
    uint32_t format;
    int bytes;
  } cases[] = {{"two of 40000", 40000, 102, 4}, {"two of 30000", 30000, 101, 2}, {"two of 32768", 32768, 101, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Vertex> vertices(static_cast<size_t>(c.vertices), Vertex{0, 0, 0, 0});
    const uint16_t last = static_cast<uint16_t>(c.vertices - 1);
    const uint16_t indices[3] = {0, last, 1};
    const ModelMeshDesc mesh{c.vertices, sizeof(Vertex), 3, 0, 0, 0, 0, 0x42, vertices.data(), indices};
    const ModelMeshDesc meshes[2] = {mesh, mesh};
    const int id = AddModelBase(meshes, 2, nullptr, 0);
    ASSERT_NE(-1, id);
    ASSERT_EQ(1, GetModelBaseBufferNodeCount(id));
    const ModelBaseRecord* b = FindModelBaseRecord(id);
    const ModelBufferNode* node = nullptr;
    for (const ModelBufferNode* n : b->buckets)
      if (n != nullptr) node = n;
    ASSERT_NE(nullptr, node);
    uint32_t format = 0;
    const Bytes* bytes = FakeDevice::BufferBytes(node->indexBuffer, &format);
    ASSERT_NE(nullptr, bytes);
    EXPECT_EQ(c.format, format);
    ASSERT_EQ(static_cast<size_t>(6 * c.bytes), bytes->size());
    std::vector<uint32_t> read(6);
    for (size_t k = 0; k < 6; ++k) {
      uint32_t v = 0;
      std::memcpy(&v, bytes->data() + k * static_cast<size_t>(c.bytes), static_cast<size_t>(c.bytes));
      read[k] = v;
    }
    const uint32_t n = static_cast<uint32_t>(c.vertices);
    EXPECT_EQ((std::vector<uint32_t>{0, n - 1, 1, n, 2 * n - 1, n + 1}), read);
    EXPECT_EQ(0, ReleaseModelBase(id));
  }
  EXPECT_EQ(0, device_.liveObjects);
}

}  // namespace
