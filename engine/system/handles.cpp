// Handle tables and handle lists; see handles.h.
#include "engine/system/handles.h"

#include "engine/system/memory.h"

// Maps integer handles to heap records through a fixed array of pointers. Adding picks a slot,
// allocates a zeroed record and stamps the table's next check into both record and handle; lookup
// compares the two stamps, and removal goes through that same lookup before freeing. The functions
// take no lock. The chain functions are independent of the tables: they link nodes owned by the
// caller between two end nodes.
int InitHandleTable(HandleTable* table, int type, int maximum) {
  // nextCheck is read here, so it must hold a valid value before the first call.
  int keptCheck = table->nextCheck;
  table->records = static_cast<void**>(AllocMemZeroed(sizeof(void*) * static_cast<size_t>(maximum), "handles.cpp", 0));
  table->liveCount = 0;
  table->areaEnd = 0;
  table->nextCheck = keptCheck;
  table->maximum = maximum;
  table->type = type;
  return table->records ? 0 : -1;
}

void EndHandleTable(HandleTable* table) {
  FreeMem(table->records);
  table->records = nullptr;
  table->liveCount = 0;
  table->areaEnd = 0;
}

int IsHandleTableFull(const HandleTable* table) { return table->liveCount >= table->maximum ? 1 : 0; }

int FindHandleSlot(const HandleTable* table) {
  if (!table->records || IsHandleTableFull(table)) return -1;
  // With maximum 4, slots 0 to 2 used and slot 1 then freed, areaEnd stays 3: the next record
  // takes slot 3, and the one after it slot 1.
  if (table->areaEnd < table->maximum) return table->areaEnd;
  for (int slot = 0; slot < table->maximum; ++slot)
    if (!table->records[slot]) return slot;
  return -1;
}

HandleValue AddHandleRecord(HandleTable* table, size_t recordSize, const char* sourceName, int line) {
  int slot = FindHandleSlot(table);
  if (slot < 0) return -1;
  if (recordSize < sizeof(HandleRecordHeader)) recordSize = sizeof(HandleRecordHeader);
  auto* record = static_cast<HandleRecordHeader*>(AllocMemZeroed(recordSize, sourceName, line));
  if (!record) return -1;
  record->check = table->nextCheck;
  // Advances on every successful add, whatever the slot, so a refilled slot gets a new check until
  // the counter wraps.
  table->nextCheck = NextHandleCheck(table->nextCheck);
  // Slot 5, check 3, type 1 gives 0x08030005.
  record->handle = MakeHandleValue(slot, record->check, table->type);
  table->records[slot] = record;
  table->liveCount += 1;
  if (slot == table->areaEnd) table->areaEnd += 1;
  return record->handle;
}

void* LookupHandleRecord(const HandleTable* table, HandleValue handle) {
  if (handle < 0 || !table->records) return nullptr;
  if (HandleTypeOf(handle) != table->type) return nullptr;
  int slot = HandleSlotOf(handle);
  if (slot >= table->maximum) return nullptr;
  auto* record = static_cast<HandleRecordHeader*>(table->records[slot]);
  if (!record) return nullptr;
  // Compared in place: check 3 must match 0x30000 in the handle.
  if ((record->check << 16) != (handle & (0x7FF << 16))) return nullptr;
  return record;
}

int RemoveHandleRecord(HandleTable* table, HandleValue handle, int* deletedFlag) {
  void* record = LookupHandleRecord(table, handle);
  if (!record) return -1;
  int slot = HandleSlotOf(handle);
  table->liveCount -= 1;
  if (slot == table->areaEnd - 1) {
    if (table->liveCount == 0) {
      table->areaEnd = 0;
    } else {
      // The removed slot still holds its pointer here, so trimming starts below it. With slots 0
      // and 3 live, removing 3 takes areaEnd to 3, then down to 1.
      table->areaEnd = slot;
      while (table->areaEnd > 0 && !table->records[table->areaEnd - 1]) table->areaEnd -= 1;
    }
  }
  if (deletedFlag) *deletedFlag = 1;
  FreeMem(record);
  table->records[slot] = nullptr;
  return 0;
}

int InitHandleChain(HandleChainNode* head, HandleChainNode* tail) {
  *head = HandleChainNode{-1, nullptr, nullptr, tail};
  *tail = HandleChainNode{-1, nullptr, head, nullptr};
  return 0;
}

int AddHandleChainNode(HandleChainNode* head, HandleChainNode* node, int handle, void* data) {
  *node = HandleChainNode{handle, data, head, head->next};
  head->next->previous = node;
  head->next = node;
  return 0;
}

int RemoveHandleChainNode(HandleChainNode* node) {
  // Both neighbours exist because the end nodes are never null; the node's memory stays with the
  // caller.
  node->previous->next = node->next;
  node->next->previous = node->previous;
  return 0;
}
