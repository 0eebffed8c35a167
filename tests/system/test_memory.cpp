// Tracked allocator: block lines, header checks, reallocation, refused sizes, threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/system/memory.h"
#include "tests/system/log_capture.h"

namespace {

// A snapshot of the tracked totals. Tests compare it with a later one instead of with fixed
// numbers, so blocks that were already live before a test do not disturb it.
struct Totals {
  int bytes = 0, blocks = 0;
};
Totals CurrentTotals() {
  Totals t;
  GetMemTotals(&t.bytes, &t.blocks);
  return t;
}

// The cast to unsigned keeps the low 32 bits, so on a 64-bit build an address such as
// 0x7f0012345678 becomes "12345678", the same eight digits the log line carries.
std::string Hex8(const void* p) {
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)));
  return buffer;
}

// Like a printf minimum width: text already as wide as the field comes back uncut.
std::string PadLeft(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}
std::string PadRight(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// One block and the variable parts of its log line. The line shows at most 16 bytes, as text and
// as hex, so the 20-byte case loses its last four.
struct LineCase {
  int size;
  std::string bytes;  // the first bytes stored in the block (the rest stays zero)
  const char* kilobytes;
  std::string shown;  // the text part between < and >
  const char* hex;    // the byte part between [ and ], empty for a zero-byte block
};

// Compares the whole line, spacing included. Kilobytes are size / 1024 to three places: 5 gives
// 0.005 and 20 gives 0.020. In the text part 0x01, 0x80, 0xff and zero bytes become dots while
// 0x7f is kept, so the 2048-byte case shows a space, 0x7f and 14 dots.
TEST(MemBlockLine, GoldenFormats) {
  const LineCase cases[] = {
      {5, std::string("Hi\x01\xffZ"), "0.005", "Hi..Z", "48 69 01 ff 5a"},
      {20, "0123456789ABCDEF~~~~", "0.020", "0123456789ABCDEF", "30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46"},
      {0, "", "0.000", "", ""},
      {2048, std::string(" \x7f\x80"), "2.000", std::string(" \x7f") + std::string(14, '.'),
       "20 7f 80 00 00 00 00 00 00 00 00 00 00 00 00 00"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    // The block must start zeroed: the 2048-byte case stores three bytes and expects the other 13
    // shown to be 00.
    void* block = AllocMemZeroed(static_cast<size_t>(c.size), "src/abc.cpp", 77);
    ASSERT_NE(block, nullptr);
    std::memcpy(block, c.bytes.data(), c.bytes.size());
    const MemBlockHeader* header = GetMemBlockHeader(block);
    LogMemBlock(header);
    // A zero-byte block has a closing bracket without an opening one.
    std::string tail = c.size == 0 ? std::string("> ]") : "> [" + std::string(c.hex) + "]";
    // The serial number and the address differ from run to run, so they are taken from the live
    // block; the rest is fixed by the case.
    std::string expected = "\tsize:" + PadLeft(std::to_string(c.size), 10) + "(" + PadLeft(c.kilobytes, 10) +
                           "kb)  file:" + PadRight("src/abc.cpp", 26) + "  line:" + PadRight("77", 5) +
                           "  ID:" + PadRight(std::to_string(header->serialId), 5) + "  addr:" + Hex8(block) +
                           "  data:<" + c.shown + tail + "\r\n";
    // Calling back() on an empty vector is undefined, so an empty capture has to stop the test
    // here.
    ASSERT_FALSE(log.pieces.empty());
    EXPECT_EQ(log.pieces.back(), expected) << "size " << c.size;
    FreeMem(block);
  }
}

TEST(MemBlockLine, LongSourceNameKeepsLastFifteen) {
  const char* name = "engine/graphics/some_long_file_name.cpp!";  // 40 characters
  ASSERT_EQ(std::strlen(name), 40u);
  void* block = AllocMem(4, name, 0);
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(GetMemBlockHeader(block)->sourceName, "_file_name.cpp!");
  FreeMem(block);

  const char* fifteen = "abcdefghijklmno";
  block = AllocMem(4, fifteen, 0);
  EXPECT_STREQ(GetMemBlockHeader(block)->sourceName, fifteen);
  FreeMem(block);
  block = AllocMem(4, nullptr, 0xFFFF);
  EXPECT_STREQ(GetMemBlockHeader(block)->sourceName, "");
  EXPECT_EQ(GetMemBlockHeader(block)->line, 0xFFFF);
  FreeMem(block);
}

TEST(MemCheck, HeaderDamageIsFoundAndNamed) {
  LogCapture log;
  void* a = AllocMem(16, "damaged.cpp", 5);
  void* b = AllocMem(16, "neighbour.cpp", 6);
  ASSERT_EQ(CheckMemBlocks(), 0);
  MemBlockHeader* header = GetMemBlockHeader(a);
  int saved = header->size;
  // Changes a header field behind the allocator's back. The check must return -1 and log the block
  // with the damaged value, right-aligned in ten columns, hence the five spaces before 12345
  // below.
  header->size = 12345;
  EXPECT_EQ(CheckMemBlocks(), -1);
  std::string all = log.Joined();
  EXPECT_NE(all.find("以下のメモリ確保情報が破損しました"), std::string::npos);
  EXPECT_NE(all.find("size:     12345"), std::string::npos);
  EXPECT_NE(all.find("file:damaged.cpp"), std::string::npos);
  // With the old value back the check passes again, so a reported fault leaves no lasting mark,
  // and the block is whole before it is freed.
  header->size = saved;
  EXPECT_EQ(CheckMemBlocks(), 0);
  FreeMem(b);
  FreeMem(a);
}

TEST(MemRealloc, GrowsZeroFilledAndKeepsZeroByteBlock) {
  Totals before = CurrentTotals();
  unsigned char* block = static_cast<unsigned char*>(AllocMem(8, "r.cpp", 1));
  ASSERT_NE(block, nullptr);
  // A non-zero pattern tells the eight carried bytes from the zero fill that must follow them.
  std::memset(block, 0xAA, 8);
  block = static_cast<unsigned char*>(ReallocMem(block, 64, "r2.cpp", 2));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(block[i], 0xAA);
  for (int i = 8; i < 64; ++i) EXPECT_EQ(block[i], 0) << i;
  EXPECT_STREQ(GetMemBlockHeader(block)->sourceName, "r2.cpp");
  // The old 8 bytes leave the total as the new 64 enter it, and the block count does not grow a
  // second time.
  EXPECT_EQ(CurrentTotals().bytes, before.bytes + 64);
  EXPECT_EQ(CurrentTotals().blocks, before.blocks + 1);

  // Size 0 does not free: the caller gets a live block of zero bytes that still counts as one
  // block and must be freed.
  void* empty = ReallocMem(block, 0, "z.cpp", 3);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(GetMemBlockHeader(empty)->size, 0);
  EXPECT_EQ(CurrentTotals().bytes, before.bytes);
  EXPECT_EQ(CurrentTotals().blocks, before.blocks + 1);
  EXPECT_EQ(CheckMemBlocks(), 0);
  FreeMem(empty);

  // A null block makes ReallocMem a plain allocation, and freeing null below leaves the totals
  // alone.
  void* fresh = ReallocMem(nullptr, 24, "n.cpp", 4);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(CurrentTotals().bytes, before.bytes + 24);
  FreeMem(fresh);
  FreeMem(nullptr);
  EXPECT_EQ(CurrentTotals().bytes, before.bytes);
  EXPECT_EQ(CurrentTotals().blocks, before.blocks);
}

// Large freed blocks are kept and handed out again; the tracked totals and the list see
// only the user sizes, whatever block serves them.
TEST(MemSpare, LargeFreedBlockServesTheNextRequestItFits) {
  // Spares outlive the test that freed them, so they are dropped first; otherwise the counts below
  // would depend on what ran earlier.
  ReleaseSpareMemBlocks();
  const Totals before = CurrentTotals();
  constexpr size_t kMb = size_t{1} << 20;
  void* first = AllocMem(kMb, "spare.cpp", 1);
  ASSERT_NE(first, nullptr);
  FreeMem(first);
  EXPECT_EQ(GetSpareMemBlockCount(), 1);
  void* again = AllocMem(kMb - 4096, "spare2.cpp", 2);
  EXPECT_EQ(again, first);
  EXPECT_EQ(GetSpareMemBlockCount(), 0);
  // The header carries the size asked for, 1048576 - 4096 = 1044480, and not the full megabyte of
  // the block that serves it.
  EXPECT_EQ(GetMemBlockHeader(again)->size, static_cast<int32_t>(kMb - 4096));
  EXPECT_STREQ(GetMemBlockHeader(again)->sourceName, "spare2.cpp");
  EXPECT_EQ(CurrentTotals().bytes, before.bytes + static_cast<int>(kMb - 4096));
  EXPECT_EQ(CurrentTotals().blocks, before.blocks + 1);
  EXPECT_EQ(CheckMemBlocks(), 0);
  FreeMem(again);
  // The block is a spare again at this point, and spares count neither as bytes nor as blocks.
  EXPECT_EQ(CurrentTotals().bytes, before.bytes);
  EXPECT_EQ(CurrentTotals().blocks, before.blocks);
  ReleaseSpareMemBlocks();
  EXPECT_EQ(GetSpareMemBlockCount(), 0);
}

TEST(MemSpare, KeepsMediumAndLargeBlocksApartWithinTheLimits) {
  ReleaseSpareMemBlocks();
  constexpr size_t kKb = 1024;
  // Each case frees some blocks, counts the spares, then makes one request and looks at which
  // spare, if any, it took.
  struct Case {
    const char* what;
    std::vector<size_t> freed;  // freed in this order
    size_t request;             // then asked for
    int kept;                   // spares after the frees
    int servedBy;               // index in `freed` of the block that serves the request, -1 none
    bool anyKept;               // any kept one may serve (several of one size)
  };
  // Medium and large blocks have separate places: one of 2048 KB and five of 100 KB leave five
  // spares, the large one and four medium. A request must also use at least half of a spare: 900
  // KB is under half of 2048 KB and takes a new block, while 1800 KB takes the 2048 KB spare ahead
  // of 2560 and 3072. Two 20 MB blocks exceed 32 MB together, so the older one goes and index 1
  // serves.
  const Case cases[] = {
      {"small blocks go back to the heap", {16 * kKb, 60 * kKb}, 16 * kKb, 0, -1, false},
      {"a medium block serves the next request it fits", {176 * kKb}, 172 * kKb, 1, 0, false},
      {"medium frees leave the large spares", {2048 * kKb, 100 * kKb, 100 * kKb, 100 * kKb, 100 * kKb, 100 * kKb},
       2000 * kKb, 5, 0, false},
      {"a request under half a spare takes a new block", {2048 * kKb}, 900 * kKb, 1, -1, false},
      {"a request larger than every spare takes a new block", {600 * kKb, 700 * kKb}, 800 * kKb, 2, -1, false},
      {"the smallest spare that fits serves", {3072 * kKb, 2048 * kKb, 2560 * kKb}, 1800 * kKb, 3, 1, false},
      {"at most four are kept, the newest", {600 * kKb, 600 * kKb, 600 * kKb, 600 * kKb, 600 * kKb}, 600 * kKb, 4, -1,
       true},
      {"a block over 32 MB is never kept", {33 * 1024 * kKb}, 33 * 1024 * kKb, 0, -1, false},
      {"together they stay within 32 MB", {20 * 1024 * kKb, 20 * 1024 * kKb}, 20 * 1024 * kKb, 1, 1, false},
  };
  for (const Case& c : cases) {
    std::vector<void*> blocks;
    // All blocks are allocated before the first is freed. Freeing in between would let a later
    // allocation take an earlier spare, and the indices would no longer name distinct blocks.
    for (size_t size : c.freed) blocks.push_back(AllocMem(size, "keep.cpp", 1));
    for (void* b : blocks) ASSERT_NE(b, nullptr) << c.what;
    for (void* b : blocks) FreeMem(b);
    EXPECT_EQ(GetSpareMemBlockCount(), c.kept) << c.what;
    void* served = AllocMem(c.request, "take.cpp", 2);
    ASSERT_NE(served, nullptr) << c.what;
    // When no spare serves, only the unchanged count is checked. The address proves nothing, since
    // the heap may return one it has used before.
    const bool taken = c.servedBy >= 0 || c.anyKept;
    EXPECT_EQ(GetSpareMemBlockCount(), c.kept - (taken ? 1 : 0)) << c.what;
    if (c.servedBy >= 0) { EXPECT_EQ(served, blocks[static_cast<size_t>(c.servedBy)]) << c.what; }
    // The oldest was given back when the fifth came.
    if (c.anyKept) { EXPECT_NE(std::find(blocks.begin() + 1, blocks.end(), served), blocks.end()) << c.what; }
    // The served block may itself become a spare, so the spares are released after it to start the
    // next case from none.
    FreeMem(served);
    ReleaseSpareMemBlocks();
  }
  EXPECT_EQ(CheckMemBlocks(), 0);
}

// A spare larger than its new user size holds the earlier user's bytes past that size;
// growing the block must still give zeros there.
TEST(MemSpare, GrowingAServedBlockGivesZeros) {
  ReleaseSpareMemBlocks();
  // 2 MB, 1.5 MB and 2 MB less 4096. The middle size is over half of the first, so the spare
  // serves it, and the grown size still lies within the first block, where the old bytes are.
  constexpr size_t kBig = size_t{2} << 20, kSmall = size_t{3} << 19, kGrown = kBig - 4096;
  auto* first = static_cast<unsigned char*>(AllocMem(kBig, "old.cpp", 1));
  ASSERT_NE(first, nullptr);
  std::memset(first, 0xAA, kBig);
  FreeMem(first);
  auto* block = static_cast<unsigned char*>(AllocMem(kSmall, "new.cpp", 2));
  ASSERT_EQ(block, first);
  // A second pattern, so that bytes carried over by the growth can be told from the first owner's
  // 0xAA.
  std::memset(block, 0x55, kSmall);
  block = static_cast<unsigned char*>(ReallocMem(block, kGrown, "grow.cpp", 3));
  ASSERT_NE(block, nullptr);
  // Counted rather than expected one by one: the range is 520192 bytes, and a failure would
  // otherwise print a message for each.
  size_t nonZero = 0;
  for (size_t i = kSmall; i < kGrown; ++i) nonZero += block[i] != 0;
  EXPECT_EQ(nonZero, 0u);
  EXPECT_EQ(block[0], 0x55);
  EXPECT_EQ(block[kSmall - 1], 0x55);
  FreeMem(block);
  ReleaseSpareMemBlocks();
}

TEST(MemRefusal, SizesThatWouldWrapGiveNull) {
  // Near SIZE_MAX, adding a header to the size would wrap to a small number and yield a block far
  // too short. INT_MAX fits an int, but not with anything added to it.
  const size_t sizes[] = {SIZE_MAX, SIZE_MAX - 10, SIZE_MAX - 63, static_cast<size_t>(-1000),
                          static_cast<size_t>(INT_MAX), static_cast<size_t>(INT_MAX) + 1u};
  Totals before = CurrentTotals();
  void* keep = AllocMem(4, "keep.cpp", 1);
  ASSERT_NE(keep, nullptr);
  std::memcpy(keep, "abc", 4);
  for (size_t size : sizes) {
    EXPECT_EQ(AllocMem(size, "big.cpp", 1), nullptr) << size;
    EXPECT_EQ(AllocMemZeroed(size, "big.cpp", 1), nullptr) << size;
    // A refused reallocation returns null and leaves the old block intact and still the caller's,
    // which is why it is freed at the end.
    EXPECT_EQ(ReallocMem(keep, size, "big.cpp", 1), nullptr) << size;
    EXPECT_STREQ(static_cast<char*>(keep), "abc");
  }
  EXPECT_EQ(CheckMemBlocks(), 0);
  FreeMem(keep);
  EXPECT_EQ(CurrentTotals().bytes, before.bytes);
  EXPECT_EQ(CurrentTotals().blocks, before.blocks);
}

TEST(MemDump, ListsLiveBlocksAndTotals) {
  LogCapture log;
  Totals before = CurrentTotals();
  void* a = AllocMem(1536, "dump_a.cpp", 10);
  void* b = AllocMem(3, "dump_b.cpp", 11);
  DumpMemBlocks();
  std::string all = log.Joined();
  size_t head = all.find("Alloc memory dump\r\n");
  ASSERT_NE(head, std::string::npos);
  // Searching from the heading skips anything logged before the dump.
  size_t posB = all.find("file:dump_b.cpp", head);
  size_t posA = all.find("file:dump_a.cpp", head);
  ASSERT_NE(posA, std::string::npos);
  ASSERT_NE(posB, std::string::npos);
  EXPECT_LT(posB, posA);  // newest first
  char totals[128];
  // The dump covers blocks that were live before the test too, so their totals are added to 1536 +
  // 3 = 1539 bytes and two blocks.
  std::snprintf(totals, sizeof(totals), "\tTotal size:%d(%.3fkb)  Alloc num:%d\r\n", before.bytes + 1539,
                (before.bytes + 1539) / 1024.0, before.blocks + 2);
  EXPECT_NE(all.find(totals, posA), std::string::npos) << all;
  FreeMem(a);
  FreeMem(b);
}

// A refused allocation lists every block's size and place, not its bytes: other threads
// may be writing them at that moment.
TEST(MemDump, ARefusedAllocationListsPlacesWithoutContents) {
  LogCapture log;
  char* block = static_cast<char*>(AllocMem(12, "refused_by.cpp", 12));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "do not show", 12);
  // With 0 no further allocation succeeds first: the next one is refused, and the refusal writes
  // the dump.
  SetMemFailAfter(0);
  EXPECT_EQ(AllocMem(8, "refused.cpp", 1), nullptr);
  const std::string all = log.Joined();
  const size_t head = all.find("Alloc memory dump\r\n");
  ASSERT_NE(head, std::string::npos) << all;
  // The line must end right after the address, where the full form goes on with the data part.
  const std::string line = "file:" + PadRight("refused_by.cpp", 26) + "  line:" + PadRight("12", 5) + "  ID:" +
                           PadRight(std::to_string(GetMemBlockHeader(block)->serialId), 5) + "  addr:" + Hex8(block) +
                           "\r\n";
  EXPECT_NE(all.find(line, head), std::string::npos) << all;
  EXPECT_EQ(all.find("data:<", head), std::string::npos) << all;
  EXPECT_EQ(all.find("do not show"), std::string::npos) << all;
  FreeMem(block);
}

TEST(MemDump, WritesNothingWithTheLogOff) {
  LogCapture log;
  void* block = AllocMem(0, "off.cpp", 1);  // zero-byte blocks are traced by default
  EXPECT_FALSE(log.pieces.empty());
  // Emptied so that any piece found later must have been written after the log went off.
  log.pieces.clear();
  std::string before = log.FileText();
  SetLogOutputEnabled(0);
  FreeMem(block);
  DumpMemBlocks();
  EXPECT_TRUE(log.pieces.empty());
  EXPECT_EQ(log.FileText(), before);
  // The switch is shared by the whole process, so later tests would lose their log output if it
  // stayed off.
  SetLogOutputEnabled(1);
}

// Threads write their own blocks while another thread's allocation is refused: the
// failure's dump must not read those bytes (ThreadSanitizer reports the read otherwise).
TEST(MemThreads, ARefusedAllocationDoesNotReadBlocksOtherThreadsWrite) {
  LogCapture log;
  constexpr int kWriters = 4;
  constexpr size_t kBytes = 64;
  std::vector<unsigned char*> blocks;
  for (int t = 0; t < kWriters; ++t) blocks.push_back(static_cast<unsigned char*>(AllocMem(kBytes, "written.cpp", t)));
  for (unsigned char* b : blocks) ASSERT_NE(b, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int> started{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < kWriters; ++t) {
    writers.emplace_back([&, t] {
      // The main thread waits until all the writers have counted themselves in, so every refusal
      // happens while they run.
      started.fetch_add(1);
      for (unsigned char value = 0; !stop.load(std::memory_order_relaxed); ++value)
        std::memset(blocks[static_cast<size_t>(t)], value, kBytes);
    });
  }
  while (started.load() != kWriters) std::this_thread::yield();
  for (int i = 0; i < 20; ++i) {
    // Set again on every turn, so that each of the 20 allocations is refused and dumps the list.
    SetMemFailAfter(0);
    EXPECT_EQ(AllocMem(16, "refused.cpp", i), nullptr);
  }
  stop = true;
  // The writers use the blocks until they are joined, so freeing comes only after this.
  for (auto& w : writers) w.join();
  EXPECT_EQ(log.Joined().find("data:<"), std::string::npos);
  for (unsigned char* b : blocks) FreeMem(b);
}

TEST(MemThreads, ConcurrentAllocAndFreeKeepTheListConsistent) {
  Totals before = CurrentTotals();
  constexpr int kThreads = 8;
  constexpr int kRounds = 3000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      std::vector<void*> held;
      uint32_t x = 12345u + static_cast<uint32_t>(t);
      for (int i = 0; i < kRounds; ++i) {
        // Unsigned arithmetic wraps, and seeds that differ by thread repeat in every run; only the
        // interleaving varies. The two low bits of x step through 0, 3, 2, 1, so while fewer than
        // 16 blocks are held the rounds go free, allocate, reallocate, allocate. The list thus
        // gains one block every four rounds until it is full.
        x = x * 1664525u + 1013904223u;
        size_t size = (x >> 8) % 200;
        if (held.size() < 16 && (x & 1)) {
          void* p = AllocMem(size, "stress.cpp", t);
          // Fills the block to its last byte, so that if two threads were ever given overlapping
          // memory, a neighbour's header would be overwritten and the final check would report it.
          if (p) std::memset(p, t, size);
          held.push_back(p);
        } else if (!held.empty()) {
          size_t pick = (x >> 16) % held.size();
          if (x & 2) {
            held[pick] = ReallocMem(held[pick], size, "stress2.cpp", t);
          } else {
            FreeMem(held[pick]);
            held.erase(held.begin() + static_cast<long>(pick));
          }
        }
      }
      // Each thread frees what it still holds, which lets the totals return exactly to the earlier
      // snapshot.
      for (void* p : held) FreeMem(p);
    });
  }
  // The check and the totals mean something only once no thread is still changing the list.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(CheckMemBlocks(), 0);
  EXPECT_EQ(CurrentTotals().bytes, before.bytes);
  EXPECT_EQ(CurrentTotals().blocks, before.blocks);
}

}  // namespace
