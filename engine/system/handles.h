// Handle values, handle tables and handle lists. Every object the application can name
// is a HandleValue: kind in bits 27-30, a check number in bits 16-26 and the slot in
// bits 0-15; a stale handle to a reused slot fails its check. Each kind owns a
// HandleTable and builds its creator, lookup and deleter on the helpers below.
#pragma once
#include <cstddef>

using HandleValue = int;

enum HandleType : int {
  HandleTypeGraphic = 1,
  HandleTypeSound = 2,
  HandleTypeMovie = 3,
  HandleTypeFont = 4,
  HandleTypeMask = 5,
  HandleTypeNetwork = 6,
  HandleTypeKeyInput = 7,
  HandleTypeMusic = 8,
  HandleTypeLight = 9,
  HandleTypeModel = 10,
  HandleTypePixelImage = 11,
  HandleTypeShader = 12,
  HandleTypeRawSound = 13,
  HandleTypeVertexBuffer = 14,
  HandleTypeIndexBuffer = 15,
};

constexpr int kHandleCheckMax = 2046;  // checks run 0..2046

constexpr HandleValue MakeHandleValue(int slot, int check, int type) { return slot | ((check | type << 11) << 16); }
constexpr int HandleSlotOf(HandleValue handle) { return handle & 0xFFFF; }
constexpr int HandleCheckOf(HandleValue handle) { return (handle >> 16) & 0x7FF; }
constexpr int HandleTypeOf(HandleValue handle) { return (handle >> 27) & 0xF; }
// The check that follows `check` (past 2046 back to 0).
constexpr int NextHandleCheck(int check) { return check + 1 > kHandleCheckMax ? 0 : check + 1; }

// Records kept by pointer in a HandleTable begin with these two members.
struct HandleRecordHeader {
  int check;
  HandleValue handle;
};

struct HandleTable {
  void** records;  // [maximum]; NULL marks an empty slot
  int liveCount;
  int areaEnd;  // one past the highest slot in use and not yet trimmed
  int nextCheck;
  int maximum;
  int type;
};

// Allocates the slot array (tracked). 0, or -1 when memory runs out.
int InitHandleTable(HandleTable* table, int type, int maximum);
// Frees the slot array; the kind deletes its records first. nextCheck is kept, so
// handles from an earlier run stay invalid when the table is set up again.
void EndHandleTable(HandleTable* table);
int IsHandleTableFull(const HandleTable* table);
// The slot a creation takes: the area end, or the first empty slot once the area end has
// reached the maximum; -1 when the table is full.
int FindHandleSlot(const HandleTable* table);
// Creates a zeroed record of recordSize bytes (at least a HandleRecordHeader) in the
// next slot, stores check and handle in it and returns the handle; -1 when the table is
// full or memory runs out (the kind applies its own policy for either).
HandleValue AddHandleRecord(HandleTable* table, size_t recordSize, const char* sourceName, int line);
// The record, or NULL when the handle is negative, of another kind, out of range, empty
// or stale.
void* LookupHandleRecord(const HandleTable* table, HandleValue handle);
// Frees the record of a valid handle (after the kind has freed what it owns), trims the
// area end and sets *deletedFlag to 1 when given. 0, or -1 for an invalid handle.
int RemoveHandleRecord(HandleTable* table, HandleValue handle, int* deletedFlag);

// Intrusive list of (handle, data) pairs between a head and a tail node; newest first.
struct HandleChainNode {
  int handle;
  void* data;
  HandleChainNode* previous;
  HandleChainNode* next;
};

int InitHandleChain(HandleChainNode* head, HandleChainNode* tail);
int AddHandleChainNode(HandleChainNode* head, HandleChainNode* node, int handle, void* data);
int RemoveHandleChainNode(HandleChainNode* node);
