// Archives shared between threads: readers of members of one stored and one compressed
// archive, each with its own members, while another thread lists folders inside the
// same archives. Every piece read must be the member's own bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/system/archive_files.h"
#include "engine/system/platform.h"
#include "engine/system/stream.h"
#include "tests/system/files_fixture.h"

namespace {

constexpr int kReaders = 4;
constexpr int kPasses = 6;
constexpr size_t kPiece = 4096;
constexpr size_t kMemberSize = 256 * 1024;

struct SharedArchive {
  const char* name;
  kvapack::Compression compression;
};
constexpr SharedArchive kArchives[] = {{"STORED", kvapack::Compression::None},
                                       {"PACKED", kvapack::Compression::Always}};

// What the threads found wrong, and how much they did.
struct Tally {
  std::atomic<int> pieces{0};
  std::atomic<int> wrongPieces{0};
  std::atomic<int> failedOpens{0};
  std::atomic<int> listings{0};
  std::atomic<int> wrongListings{0};
};

// Member k of either archive, in the root and in SUB: the stored archive's bytes are
// random, the compressed archive's compress.
std::vector<uint8_t> MemberData(int archive, bool sub, int k) {
  const uint32_t seed = static_cast<uint32_t>(100 * archive + (sub ? 50 : 0) + k);
  return archive == 0 ? RandomData(sub ? kMemberSize / 4 : kMemberSize, seed)
                      : MixedData(sub ? kMemberSize / 4 : kMemberSize, seed);
}

std::string MemberName(bool sub, int k) { return std::string(sub ? "SUB\\S" : "M") + std::to_string(k) + ".BIN"; }

class SharedArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EndArchiveLayer();
    InitArchiveLayer();  // as start-up does, before any thread opens a file
    InstallFileAccessTable(nullptr);
    for (int a = 0; a < 2; ++a) {
      std::vector<kvapack::Entry> tree;
      for (int k = 0; k < kReaders; ++k) {
        for (bool sub : {false, true}) {
          kvapack::Entry e;
          e.path = MemberName(sub, k);
          e.data = MemberData(a, sub, k);
          tree.push_back(std::move(e));
        }
      }
      kvapack::Options options;
      options.compression = kArchives[a].compression;
      std::string error;
      const std::vector<uint8_t> image = kvapack::BuildArchive(tree, options, &error);
      ASSERT_FALSE(image.empty()) << error;
      folder_.Write(std::string(kArchives[a].name) + ".KVA", image);
      for (int k = 0; k < kReaders; ++k) {
        expected_[a][0][k] = MemberData(a, false, k);
        expected_[a][1][k] = MemberData(a, true, k);
      }
    }
    leaks_.Restart();
  }
  void TearDown() override {
    EXPECT_EQ(GetOpenArcFileCount(), 0);
    EndArchiveLayer();
    leaks_.Check();
  }

  std::string Path(int archive, const std::string& inner) const {
    return folder_.Join(std::string(kArchives[archive].name) + "\\" + inner);
  }

  // Reads one member in pieces, comparing each piece with the member's bytes.
  void ReadMember(int archive, bool sub, int k, int async, Tally* tally) const {
    const FileAccessTable* t = GetFileAccessTable();
    const StreamHandle h = t->open(Path(archive, MemberName(sub, k)).c_str(), 0, 1, async);
    if (!h) {
      ++tally->failedOpens;
      return;
    }
    const std::vector<uint8_t>& expected = expected_[archive][sub ? 1 : 0][k];
    std::vector<uint8_t> piece(kPiece);
    for (size_t at = 0; at < expected.size(); at += kPiece) {
      std::fill(piece.begin(), piece.end(), 0xA5);
      const size_t want = std::min(kPiece, expected.size() - at);
      const size_t n = t->read(piece.data(), 1, kPiece, h);
      while (!t->idle(h)) PlatformSleep(0);
      ++tally->pieces;
      if (n != want || std::memcmp(piece.data(), expected.data() + at, want) != 0) ++tally->wrongPieces;
    }
    t->close(h);
  }

  // Lists SUB of an archive: ".", "..", then the readers' members.
  static bool ListsSub(const std::string& pattern) {
    FindFileInfo info;
    const intptr_t f = FindFirstArcFile(pattern.c_str(), &info);
    if (f == -1) return false;
    int count = 1;
    while (FindNextArcFile(f, &info) == 0) ++count;
    CloseArcFind(f);
    return count == 2 + kReaders;
  }

  TempFolder folder_;
  std::vector<uint8_t> expected_[2][2][kReaders];
  LeakWatch leaks_;
};

TEST_F(SharedArchiveTest, ThreadsReadTheirOwnMembersOfStoredAndCompressedArchives) {
  Tally tally;
  std::atomic<int> readersLeft{kReaders};
  std::vector<std::thread> threads;
  for (int k = 0; k < kReaders; ++k) {
    threads.emplace_back([&, k] {
      for (int pass = 0; pass < kPasses; ++pass) {
        const int async = pass % 2;
        for (int a = 0; a < 2; ++a) {
          ReadMember(a, false, k, async, &tally);
          ReadMember(a, true, k, async, &tally);
        }
      }
      --readersLeft;
    });
  }
  // Listing a subfolder moves the archive's current directory while readers look up
  // their members from it.
  threads.emplace_back([&] {
    while (readersLeft > 0) {
      for (int a = 0; a < 2; ++a) {
        ++tally.listings;
        if (!ListsSub(Path(a, "SUB\\*"))) ++tally.wrongListings;
      }
    }
  });
  for (std::thread& thread : threads) thread.join();

  const int piecesPerPass = 2 * static_cast<int>((kMemberSize + kMemberSize / 4) / kPiece);
  EXPECT_EQ(tally.failedOpens, 0);
  EXPECT_EQ(tally.pieces, kReaders * kPasses * piecesPerPass);
  EXPECT_EQ(tally.wrongPieces, 0) << "of " << tally.pieces << " pieces";
  EXPECT_GT(tally.listings, 0);
  EXPECT_EQ(tally.wrongListings, 0) << "of " << tally.listings << " listings";
  // The archives' current directories are back at their roots.
  for (int a = 0; a < 2; ++a) EXPECT_TRUE(ListsSub(Path(a, "SUB\\*"))) << kArchives[a].name;
}

}  // namespace
