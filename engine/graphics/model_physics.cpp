/*
 * Gives a model instance its own rigid body simulation and takes it apart again. Building runs in
 * a fixed order: the world, then the bodies, then the joints, which look up the bodies they
 * connect. A failure part way goes through the same release as a normal deletion, so the release
 * has to cope with blocks that are partly filled. It deletes the shapes itself and leaves
 * constraints and bodies to the teardown of the world.
 */
#include "engine/graphics/model_physics.h"

#include <btBulletDynamicsCommon.h>

#include "engine/graphics/model_records.h"

namespace {

btCollisionShape* MakeShape(const ModelRigidBodyDesc& d) {
  // The negated comparison refuses a NaN along with negative sizes. Zero passes here and is
  // refused below for the sizes the shape uses.
  for (int i = 0; i < 3; ++i)
    if (!(d.size[i] >= 0)) return nullptr;
  switch (d.shape) {
    case 0:
      return d.size[0] > 0 ? new btSphereShape(d.size[0]) : nullptr;
    case 1:
      if (d.size[0] <= 0 || d.size[1] <= 0 || d.size[2] <= 0) return nullptr;
      return new btBoxShape(btVector3(d.size[0], d.size[1], d.size[2]));
    case 2:
      // The library measures a capsule's height between the centres of its end caps, so radius 1
      // and height 2 make a capsule 4 units long.
      return d.size[0] > 0 && d.size[1] > 0 ? new btCapsuleShape(d.size[0], d.size[1]) : nullptr;
    default:
      return nullptr;
  }
}

int CreateWorld(ModelPhysicsWorld* w) {
  w->configuration = new btDefaultCollisionConfiguration();
  w->dispatcher = new btCollisionDispatcher(w->configuration);
  // The pair cache is the block's own, so the broadphase does not free it.
  w->pairCache = new btHashedOverlappingPairCache();
  w->broadphase = new btDbvtBroadphase(w->pairCache);
  w->solver = new btSequentialImpulseConstraintSolver();
  w->world = new btDiscreteDynamicsWorld(w->dispatcher, w->broadphase, w->solver, w->configuration);
  return 0;
}

int AddBody(ModelPhysicsWorld* w, const ModelRigidBodyDesc& d, ModelRigidBody* out) {
  if (!(d.mass >= 0) || d.group < 0 || d.group > 15) return -1;
  btCollisionShape* shape = MakeShape(d);
  if (shape == nullptr) return -1;
  btVector3 inertia(0, 0, 0);
  if (d.mass > 0) shape->calculateLocalInertia(d.mass, inertia);
  btTransform start;
  start.setIdentity();
  start.setOrigin(btVector3(d.position[0], d.position[1], d.position[2]));
  // The motion state belongs to the body; the world's teardown deletes it with the body.
  btRigidBody::btRigidBodyConstructionInfo info(d.mass, new btDefaultMotionState(start), shape, inertia);
  out->shape = shape;
  out->body = new btRigidBody(info);
  // The group number becomes a single bit, so group 3 is passed as 8; the mask is cut to the 16
  // bits that groups 0 to 15 can occupy.
  w->world->addRigidBody(out->body, 1 << d.group, d.mask & 0xFFFF);
  return 0;
}

int AddJoint(ModelPhysicsWorld* w, const ModelJointDesc& d, const ModelRigidBody* bodies, int bodyCount,
             ModelJoint* out) {
  if (d.bodyA < 0 || d.bodyA >= bodyCount || d.bodyB < 0 || d.bodyB >= bodyCount || d.bodyA == d.bodyB) return -1;
  btRigidBody* a = bodies[d.bodyA].body;
  btRigidBody* b = bodies[d.bodyB].body;
  const btVector3 pivot(d.pivot[0], d.pivot[1], d.pivot[2]);
  // The world-space pivot is converted to each body's own coordinates: for a body at (1, 0, 0) and
  // a pivot at (3, 0, 0), that body gets (2, 0, 0).
  const btVector3 inA = a->getCenterOfMassTransform().inverse() * pivot;
  const btVector3 inB = b->getCenterOfMassTransform().inverse() * pivot;
  out->constraint = new btPoint2PointConstraint(*a, *b, inA, inB);
  // Bodies held by a joint do not collide with each other.
  w->world->addConstraint(out->constraint, true);
  return 0;
}

int BuildParts(ModelInstanceRecord* r, const ModelBaseRecord* b) {
  if (CreateWorld(r->world) != 0) return -1;
  for (int i = 0; i < b->rigidBodyCount; ++i)
    if (AddBody(r->world, b->rigidBodies[i], &r->bodies[i]) != 0) return -1;
  for (int i = 0; i < b->jointCount; ++i)
    if (AddJoint(r->world, b->joints[i], r->bodies, b->rigidBodyCount, &r->joints[i]) != 0) return -1;
  return 0;
}

template <typename T>
void DeleteField(T*& field) {
  delete field;
  field = nullptr;
}

}  // namespace

int BuildModelPhysics(ModelInstanceRecord* instance) {
  const ModelBaseRecord* b = FindModelBaseRecord(instance->base);
  if (b == nullptr || instance->world == nullptr) return -1;
  if (BuildParts(instance, b) == 0) return 0;
  ReleaseModelPhysics(instance);
  return -1;
}

int ReleaseModelPhysics(ModelInstanceRecord* instance) {
  const ModelBaseRecord* b = FindModelBaseRecord(instance->base);
  if (b == nullptr) return -1;
  // Null arrays are skipped and zeroed entries hold nothing to delete, so this also serves an
  // instance whose blocks were not all allocated.
  for (int i = 0; instance->bodies != nullptr && i < b->rigidBodyCount; ++i) DeleteModelRigidBody(&instance->bodies[i]);
  for (int i = 0; instance->joints != nullptr && i < b->jointCount; ++i) ClearModelJoint(&instance->joints[i]);
  DestroyModelPhysicsWorld(instance->world);
  return 0;
}

int DeleteModelRigidBody(ModelRigidBody* body) {
  delete body->shape;
  body->shape = nullptr;
  body->body = nullptr;
  return 0;
}

int ClearModelJoint(ModelJoint* joint) {
  joint->constraint = nullptr;
  return 0;
}

// Constraints go before bodies because each one refers to the two bodies it joins. Both loops run
// from the end, since a removal shrinks the list and would move entries under a rising index.
int DestroyModelPhysicsWorld(ModelPhysicsWorld* w) {
  if (w == nullptr || w->world == nullptr) return -1;
  btDiscreteDynamicsWorld* world = w->world;
  for (int i = world->getNumConstraints() - 1; i >= 0; --i) {
    btTypedConstraint* c = world->getConstraint(i);
    world->removeConstraint(c);
    delete c;
  }
  for (int i = world->getNumCollisionObjects() - 1; i >= 0; --i) {
    btCollisionObject* object = world->getCollisionObjectArray()[i];
    btRigidBody* body = btRigidBody::upcast(object);
    if (body != nullptr) {
      delete body->getMotionState();
      body->setMotionState(nullptr);
    }
    world->removeCollisionObject(object);
    delete object;
  }
  // The world goes first because it uses the solver, broadphase and dispatcher; likewise the
  // broadphase goes before its pair cache and the dispatcher before its configuration.
  DeleteField(w->world);
  DeleteField(w->solver);
  DeleteField(w->broadphase);
  DeleteField(w->pairCache);
  DeleteField(w->dispatcher);
  DeleteField(w->configuration);
  return 0;
}
