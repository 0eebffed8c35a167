// Tracked allocator: block lines, header checks, reallocation, refused sizes, threads.
#include <gtest/gtest.h>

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

struct Totals {
  int bytes = 0, blocks = 0;
};
Totals CurrentTotals() {
  Totals t;
  GetMemTotals(&t.bytes, &t.blocks);
  return t;
}

std::string Hex8(const void* p) {
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)));
  return buffer;
}

std::string PadLeft(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}
std::string PadRight(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

struct LineCase {
  int size;
  std::string bytes;  // the first bytes stored in the block (the rest stays zero)
  const char* kilobytes;
  std::string shown;  // the text part between < and >
  const char* hex;    // the byte part between [ and ], empty for a zero-byte block
};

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
    void* block = AllocMemZeroed(static_cast<size_t>(c.size), "src/abc.cpp", 77);
    ASSERT_NE(block, nullptr);
    std::memcpy(block, c.bytes.data(), c.bytes.size());
    const MemBlockHeader* header = GetMemBlockHeader(block);
    LogMemBlock(header);
    std::string tail = c.size == 0 ? std::string("> ]") : "> [" + std::string(c.hex) + "]";
    std::string expected = "\tsize:" + PadLeft(std::to_string(c.size), 10) + "(" + PadLeft(c.kilobytes, 10) +
                           "kb)  file:" + PadRight("src/abc.cpp", 26) + "  line:" + PadRight("77", 5) +
                           "  ID:" + PadRight(std::to_string(header->serialId), 5) + "  addr:" + Hex8(block) +
                           "  data:<" + c.shown + tail + "\r\n";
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
  header->size = 12345;
  EXPECT_EQ(CheckMemBlocks(), -1);
  std::string all = log.Joined();
  EXPECT_NE(all.find("以下のメモリ確保情報が破損しました"), std::string::npos);
  EXPECT_NE(all.find("size:     12345"), std::string::npos);
  EXPECT_NE(all.find("file:damaged.cpp"), std::string::npos);
  header->size = saved;
  EXPECT_EQ(CheckMemBlocks(), 0);
  FreeMem(b);
  FreeMem(a);
}

TEST(MemRealloc, GrowsZeroFilledAndKeepsZeroByteBlock) {
  Totals before = CurrentTotals();
  unsigned char* block = static_cast<unsigned char*>(AllocMem(8, "r.cpp", 1));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xAA, 8);
  block = static_cast<unsigned char*>(ReallocMem(block, 64, "r2.cpp", 2));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(block[i], 0xAA);
  for (int i = 8; i < 64; ++i) EXPECT_EQ(block[i], 0) << i;
  EXPECT_STREQ(GetMemBlockHeader(block)->sourceName, "r2.cpp");
  EXPECT_EQ(CurrentTotals().bytes, before.bytes + 64);
  EXPECT_EQ(CurrentTotals().blocks, before.blocks + 1);

  void* empty = ReallocMem(block, 0, "z.cpp", 3);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(GetMemBlockHeader(empty)->size, 0);
  EXPECT_EQ(CurrentTotals().bytes, before.bytes);
  EXPECT_EQ(CurrentTotals().blocks, before.blocks + 1);
  EXPECT_EQ(CheckMemBlocks(), 0);
  FreeMem(empty);

  void* fresh = ReallocMem(nullptr, 24, "n.cpp", 4);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(CurrentTotals().bytes, before.bytes + 24);
  FreeMem(fresh);
  FreeMem(nullptr);
  EXPECT_EQ(CurrentTotals().bytes, before.bytes);
  EXPECT_EQ(CurrentTotals().blocks, before.blocks);
}

TEST(MemRefusal, SizesThatWouldWrapGiveNull) {
  const size_t sizes[] = {SIZE_MAX, SIZE_MAX - 10, SIZE_MAX - 63, static_cast<size_t>(-1000),
                          static_cast<size_t>(INT_MAX), static_cast<size_t>(INT_MAX) + 1u};
  Totals before = CurrentTotals();
  void* keep = AllocMem(4, "keep.cpp", 1);
  ASSERT_NE(keep, nullptr);
  std::memcpy(keep, "abc", 4);
  for (size_t size : sizes) {
    EXPECT_EQ(AllocMem(size, "big.cpp", 1), nullptr) << size;
    EXPECT_EQ(AllocMemZeroed(size, "big.cpp", 1), nullptr) << size;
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
  size_t posB = all.find("file:dump_b.cpp", head);
  size_t posA = all.find("file:dump_a.cpp", head);
  ASSERT_NE(posA, std::string::npos);
  ASSERT_NE(posB, std::string::npos);
  EXPECT_LT(posB, posA);  // newest first
  char totals[128];
  std::snprintf(totals, sizeof(totals), "\tTotal size:%d(%.3fkb)  Alloc num:%d\r\n", before.bytes + 1539,
                (before.bytes + 1539) / 1024.0, before.blocks + 2);
  EXPECT_NE(all.find(totals, posA), std::string::npos) << all;
  FreeMem(a);
  FreeMem(b);
}

TEST(MemDump, WritesNothingWithTheLogOff) {
  LogCapture log;
  void* block = AllocMem(0, "off.cpp", 1);  // zero-byte blocks are traced by default
  EXPECT_FALSE(log.pieces.empty());
  log.pieces.clear();
  std::string before = log.FileText();
  SetLogOutputEnabled(0);
  FreeMem(block);
  DumpMemBlocks();
  EXPECT_TRUE(log.pieces.empty());
  EXPECT_EQ(log.FileText(), before);
  SetLogOutputEnabled(1);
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
        x = x * 1664525u + 1013904223u;
        size_t size = (x >> 8) % 200;
        if (held.size() < 16 && (x & 1)) {
          void* p = AllocMem(size, "stress.cpp", t);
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
      for (void* p : held) FreeMem(p);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(CheckMemBlocks(), 0);
  EXPECT_EQ(CurrentTotals().bytes, before.bytes);
  EXPECT_EQ(CurrentTotals().blocks, before.blocks);
}

}  // namespace
