// Tracked allocator under AddressSanitizer: a block written after FreeMem is reported,
// whether the heap took it back or the allocator keeps it for the next request it fits.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/system/memory.h"

namespace {

struct StaleWriteCase {
  const char* what;
  size_t size;
  int kept;            // spare blocks after the free
  const char* report;  // AddressSanitizer's words for it
};

// Writes one byte through a pointer its block no longer owns.
void WriteThroughStalePointer(volatile unsigned char* stale) { stale[1000] = 0x5A; }

TEST(MemSanitizer, WritesToFreedBlocksAreReportedKeptOrNot) {
  if (!KeptMemBlocksPoisoned()) GTEST_SKIP() << "this build has no AddressSanitizer";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const StaleWriteCase cases[] = {
      {"a small block goes back to the heap", size_t{32} << 10, 0, "AddressSanitizer: heap-use-after-free"},
      {"a medium block is kept for reuse", size_t{256} << 10, 1, "AddressSanitizer: use-after-poison"},
      {"a large block is kept for reuse", size_t{1} << 20, 1, "AddressSanitizer: use-after-poison"},
  };
  for (const StaleWriteCase& c : cases) {
    ReleaseSpareMemBlocks();
    auto* block = static_cast<unsigned char*>(AllocMem(c.size, "stale.cpp", 1));
    ASSERT_NE(block, nullptr) << c.what;
    FreeMem(block);
    ASSERT_EQ(GetSpareMemBlockCount(), c.kept) << c.what;
    EXPECT_DEATH(WriteThroughStalePointer(block), c.report) << c.what;
    ReleaseSpareMemBlocks();
  }
}

// Handed out again, a kept block is the new owner's to use whole.
TEST(MemSanitizer, AKeptBlockHandedOutAgainIsUsableWhole) {
  if (!KeptMemBlocksPoisoned()) GTEST_SKIP() << "this build has no AddressSanitizer";
  ReleaseSpareMemBlocks();
  constexpr size_t kMb = size_t{1} << 20;
  void* first = AllocMem(kMb, "first.cpp", 1);
  ASSERT_NE(first, nullptr);
  FreeMem(first);
  auto* again = static_cast<unsigned char*>(AllocMem(kMb, "again.cpp", 2));
  ASSERT_EQ(again, first);
  std::memset(again, 0x33, kMb);
  EXPECT_EQ(again[kMb - 1], 0x33);
  EXPECT_EQ(CheckMemBlocks(), 0);
  FreeMem(again);
  ReleaseSpareMemBlocks();
}

}  // namespace
