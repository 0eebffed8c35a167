// Physics of model instances: each instance of a base with physics owns a world of the
// physics library with one rigid body per body of its base and one constraint per
// joint. Only this unit includes the library's headers; the records hold its objects
// by pointer.
#pragma once

#include "engine/graphics/model_records.h"

// Builds the instance's world, bodies and joints from its base's descriptions (the
// instance's physics blocks must be allocated, zeroed); 0, or -1 after undoing what was
// made when a description is unusable.
int BuildModelPhysics(ModelInstanceRecord* instance);
int ReleaseModelPhysics(ModelInstanceRecord* instance);
int DestroyModelPhysicsWorld(ModelPhysicsWorld* world);  // 0, or -1 without a world
int DeleteModelRigidBody(ModelRigidBody* body);
int ClearModelJoint(ModelJoint* joint);
