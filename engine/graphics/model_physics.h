// Physics of model instances: each instance of a base with physics owns a world of the
// physics library with one rigid body per body of its base and one constraint per
// joint. Only this unit includes the library's headers; the records hold its objects
// by pointer.
#pragma once

class btCollisionShape;
class btRigidBody;
class btTypedConstraint;
class btDefaultCollisionConfiguration;
class btCollisionDispatcher;
class btHashedOverlappingPairCache;
class btDbvtBroadphase;
class btSequentialImpulseConstraintSolver;
class btDiscreteDynamicsWorld;
struct ModelInstanceRecord;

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

// Builds the instance's world, bodies and joints from its base's descriptions (the
// instance's physics blocks must be allocated, zeroed); 0, or -1 after undoing what was
// made when a description is unusable.
int BuildModelPhysics(ModelInstanceRecord* instance);
int ReleaseModelPhysics(ModelInstanceRecord* instance);
int DestroyModelPhysicsWorld(ModelPhysicsWorld* world);  // 0, or -1 without a world
int DeleteModelRigidBody(ModelRigidBody* body);
int ClearModelJoint(ModelJoint* joint);
