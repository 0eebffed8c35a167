// The work parts of a model instance that its deletion frees one by one: attached
// animations, the two work buffers and the block list of the instance and of each frame.
// Called with the model locks held.
#include "engine/graphics/model_records.h"
#include "engine/system/memory.h"

namespace {

void Free(void* block) {
  if (block != nullptr) FreeMem(block);
}

// The part of frame n, or the instance's own for -1; NULL when there is none.
ModelFramePart* FramePart(ModelInstanceRecord* r, int n) {
  if (n == -1) return &r->own;
  const ModelBaseRecord* b = FindModelBaseRecord(r->base);
  if (b == nullptr || r->frames == nullptr || n < 0 || n >= b->frameCount) return nullptr;
  return &r->frames[n];
}

}  // namespace

int FreeInstanceAttachment(int handle, int n) {
  ModelInstanceRecord* r = FindModelInstanceRecord(handle);
  if (r == nullptr || r->attachments == nullptr || n < 0 || n >= r->attachmentCount) return -1;
  ModelAttachment* a = r->attachments[n];
  if (a == nullptr) return 0;
  Free(a->frameStates);
  Free(a);
  r->attachments[n] = nullptr;
  return 0;
}

int FreeInstanceFrameList(int handle, int n) {
  ModelInstanceRecord* r = FindModelInstanceRecord(handle);
  ModelFramePart* part = r != nullptr ? FramePart(r, n) : nullptr;
  if (part == nullptr) return -1;
  for (ModelBlock* block = part->blocks; block != nullptr;) {
    ModelBlock* next = block->next;
    Free(block);
    block = next;
  }
  part->blocks = nullptr;
  return 0;
}

int FreeInstanceFrameBuffer(int handle, int n, int which) {
  ModelInstanceRecord* r = FindModelInstanceRecord(handle);
  ModelFramePart* part = r != nullptr ? FramePart(r, n) : nullptr;
  if (part == nullptr || which < 0 || which > 1) return -1;
  Free(part->buffers[which]);
  part->buffers[which] = nullptr;
  return 0;
}
