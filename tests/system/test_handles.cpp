// Handle values, tables and lists.
#include <gtest/gtest.h>

#include <vector>

#include "engine/system/handles.h"
#include "engine/system/memory.h"

namespace {

// Checks how handle values are built and how a table creates, finds and removes the records behind
// them. A handle packs a kind, a check number and a slot, and a lookup succeeds only when they
// match a live record, so a handle kept after removal is refused until the check number comes
// round again. The fixture gives each test its own four-slot table, while the last two tests cover
// a table ended and started again and the linked list of handles.
struct Record {
  // The header has to stay the first member: creation is told only the record's size, so the table
  // can reach the header only at the record's start.
  HandleRecordHeader header;
  int payload;
};

class HandleTableTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitHandleTable(&table, HandleTypeSound, 4), 0); }
  // Handles are read back from the records still present, so a test may leave records behind
  // without keeping their handles. They are removed before the table itself ends.
  void TearDown() override {
    for (int slot = 0; slot < table.maximum; ++slot)
      if (table.records[slot]) RemoveHandleRecord(&table, static_cast<Record*>(table.records[slot])->header.handle, nullptr);
    EndHandleTable(&table);
  }
  HandleValue Create() { return AddHandleRecord(&table, sizeof(Record), "test", 1); }
  HandleTable table{};
};

TEST(HandleValueLayout, BitsOfKindCheckAndSlot) {
  // The slot fills the low 16 bits, the check the 11 bits from bit 16 and the kind the 4 bits from
  // bit 27: 1 << 27 is 0x08000000, 3 << 16 is 0x00030000, and slot 5 completes 0x08030005.
  EXPECT_EQ(MakeHandleValue(5, 3, 1), 0x08030005);
  EXPECT_EQ(MakeHandleValue(0xFFFF, 2046, 15), 0x7FFEFFFF);
  HandleValue h = MakeHandleValue(1234, 777, HandleTypeModel);
  EXPECT_EQ(HandleSlotOf(h), 1234);
  EXPECT_EQ(HandleCheckOf(h), 777);
  EXPECT_EQ(HandleTypeOf(h), HandleTypeModel);
  EXPECT_GE(MakeHandleValue(0xFFFF, 2046, 15), 0);  // bit 31 stays clear
  EXPECT_EQ(NextHandleCheck(2045), 2046);
  EXPECT_EQ(NextHandleCheck(2046), 0);
}

TEST_F(HandleTableTest, CreationFillsRecordAndHandle) {
  HandleValue h = Create();
  ASSERT_NE(h, -1);
  EXPECT_EQ(h, MakeHandleValue(0, 0, HandleTypeSound));
  auto* record = static_cast<Record*>(LookupHandleRecord(&table, h));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->header.handle, h);
  EXPECT_EQ(record->header.check, 0);
  EXPECT_EQ(record->payload, 0);  // zeroed
  EXPECT_EQ(table.liveCount, 1);
  EXPECT_EQ(table.areaEnd, 1);
  // The check number counts creations in the whole table, not per slot, so the second record gets
  // check 1 although slot 1 was never used.
  EXPECT_EQ(Create(), MakeHandleValue(1, 1, HandleTypeSound));
}

TEST_F(HandleTableTest, RefusedLookups) {
  HandleValue h = Create();
  ASSERT_NE(LookupHandleRecord(&table, h), nullptr);
  // The table has slots 0 to 3 and only slot 0 is filled, with check 0. Slot 0x8000 would turn
  // negative if it were read as a signed 16-bit number.
  const HandleValue refused[] = {
      -1,
      h | static_cast<int>(0x80000000u),                                   // negative
      MakeHandleValue(0, 0, HandleTypeGraphic),                             // right slot and check, other kind
      MakeHandleValue(0, 1, HandleTypeSound),                               // other check
      MakeHandleValue(1, 0, HandleTypeSound),                               // empty slot
      MakeHandleValue(4, 0, HandleTypeSound),                               // slot beyond the maximum
      MakeHandleValue(0x8000, 0, HandleTypeSound),
  };
  for (HandleValue bad : refused) EXPECT_EQ(LookupHandleRecord(&table, bad), nullptr) << std::hex << bad;
  EXPECT_EQ(RemoveHandleRecord(&table, MakeHandleValue(0, 5, HandleTypeSound), nullptr), -1);
  EXPECT_EQ(table.liveCount, 1);
}

TEST_F(HandleTableTest, StaleHandleToAReusedSlotIsRefused) {
  HandleValue first = Create();
  int deleted = 0;
  ASSERT_EQ(RemoveHandleRecord(&table, first, &deleted), 0);
  EXPECT_EQ(deleted, 1);
  HandleValue second = Create();
  // Both handles name slot 0; only the check, 0 and then 1, tells them apart.
  EXPECT_EQ(HandleSlotOf(second), HandleSlotOf(first));
  EXPECT_NE(second, first);
  EXPECT_EQ(LookupHandleRecord(&table, first), nullptr);
  EXPECT_NE(LookupHandleRecord(&table, second), nullptr);
  EXPECT_EQ(RemoveHandleRecord(&table, first, nullptr), -1);
}

TEST_F(HandleTableTest, CheckWrapsAfter2047Creations) {
  HandleValue first = Create();
  RemoveHandleRecord(&table, first, nullptr);
  // Removing each record before the next creation keeps every handle in slot 0, so only the check
  // moves, from 1 up to 2046.
  for (int i = 1; i < 2047; ++i) {
    HandleValue h = Create();
    ASSERT_EQ(HandleCheckOf(h), i);
    RemoveHandleRecord(&table, h, nullptr);
  }
  HandleValue again = Create();  // the 2048th creation: check 0 again
  EXPECT_EQ(again, first);
  EXPECT_NE(LookupHandleRecord(&table, first), nullptr);  // an old handle is accepted again
}

TEST_F(HandleTableTest, AreaEndMovesDown) {
  HandleValue h0 = Create(), h1 = Create(), h2 = Create();
  ASSERT_EQ(table.areaEnd, 3);
  RemoveHandleRecord(&table, h1, nullptr);  // a lower slot: the area end stays
  EXPECT_EQ(table.areaEnd, 3);
  // New records go in at the area end while it is below the maximum, so the gap at slot 1 is
  // passed over.
  HandleValue h3 = Create();
  EXPECT_EQ(HandleSlotOf(h3), 3);  // not the freed slot 1
  RemoveHandleRecord(&table, h3, nullptr);  // the highest: trimmed to 3
  EXPECT_EQ(table.areaEnd, 3);
  EXPECT_EQ(HandleSlotOf(Create()), 3);  // the highest slot is reused at once
  RemoveHandleRecord(&table, static_cast<Record*>(table.records[3])->header.handle, nullptr);
  RemoveHandleRecord(&table, h2, nullptr);  // down past the empty slot 1
  EXPECT_EQ(table.areaEnd, 1);
  EXPECT_EQ(HandleSlotOf(Create()), 1);
  RemoveHandleRecord(&table, h0, nullptr);
  EXPECT_EQ(table.areaEnd, 2);
  RemoveHandleRecord(&table, static_cast<Record*>(table.records[1])->header.handle, nullptr);
  EXPECT_EQ(table.areaEnd, 0);  // no handle left
  EXPECT_EQ(table.liveCount, 0);
}

TEST_F(HandleTableTest, FullTableAndFirstFreeSlotAtTheEnd) {
  std::vector<HandleValue> handles;
  for (int i = 0; i < 4; ++i) handles.push_back(Create());
  EXPECT_EQ(IsHandleTableFull(&table), 1);
  EXPECT_EQ(FindHandleSlot(&table), -1);
  EXPECT_EQ(Create(), -1);
  RemoveHandleRecord(&table, handles[1], nullptr);
  EXPECT_EQ(table.areaEnd, 4);
  // Contrast with the eight-slot case above
  EXPECT_EQ(HandleSlotOf(Create()), 1);  // area end at the maximum: first empty slot
}

TEST(HandleTableLife, CheckSurvivesATableRestart) {
  HandleTable table{};
  ASSERT_EQ(InitHandleTable(&table, HandleTypeMusic, 8), 0);
  HandleValue old = AddHandleRecord(&table, sizeof(Record), "t", 1);
  RemoveHandleRecord(&table, old, nullptr);
  EndHandleTable(&table);
  ASSERT_EQ(InitHandleTable(&table, HandleTypeMusic, 8), 0);
  HandleValue fresh = AddHandleRecord(&table, sizeof(Record), "t", 1);
  EXPECT_NE(fresh, old);
  EXPECT_EQ(LookupHandleRecord(&table, old), nullptr);
  RemoveHandleRecord(&table, fresh, nullptr);
  EndHandleTable(&table);
}

TEST(HandleChain, NewestFirstAndRemoval) {
  HandleChainNode head, tail, a, b, c;
  InitHandleChain(&head, &tail);
  EXPECT_EQ(head.next, &tail);
  EXPECT_EQ(tail.previous, &head);
  EXPECT_EQ(head.handle, -1);
  int data = 7;
  AddHandleChainNode(&head, &a, 1, &data);
  AddHandleChainNode(&head, &b, 2, nullptr);
  AddHandleChainNode(&head, &c, 3, nullptr);
  std::vector<int> order;
  for (HandleChainNode* n = head.next; n != &tail; n = n->next) order.push_back(n->handle);
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(a.data, &data);
  RemoveHandleChainNode(&b);
  EXPECT_EQ(c.next, &a);
  EXPECT_EQ(a.previous, &c);
  RemoveHandleChainNode(&c);
  RemoveHandleChainNode(&a);
  EXPECT_EQ(head.next, &tail);  // the only node removed: head and tail linked again
  EXPECT_EQ(tail.previous, &head);
#if !defined(_WIN64) && defined(_WIN32)
  static_assert(sizeof(HandleChainNode) == 16, "16-byte list nodes");
#endif
}

}  // namespace
