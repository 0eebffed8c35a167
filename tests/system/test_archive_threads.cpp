// Archives shared between threads: every thread reads its own members of one stored and
// one compressed streamed archive (all through the archive's one file) while another
// thread lists a folder inside the same archives, which moves the archive's current
// directory. Every piece read must be the member's own bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/system/archive_files.h"
#include "tests/system/files_fixture.h"

namespace {

constexpr int kReaders = 4;
constexpr int kPasses = 4;
constexpr size_t kPiece = 512;
constexpr size_t kStoredSize = 64 * 1024;
constexpr size_t kPackedSize = 16 * 1024;  // compressing is slow: the packed members are small
constexpr int kOpensPerPass = 6;          // and opened again and again instead

enum { kStored, kPacked };

// What the threads found wrong, and how much they did.
struct Tally {
  std::atomic<int> pieces{0};
  std::atomic<int> wrongPieces{0};
  std::atomic<int> opens{0};
  std::atomic<int> failedOpens{0};
  std::atomic<int> listings{0};
  std::atomic<int> wrongListings{0};
};

// Member k of an archive, in its root or in SUB: random bytes in the stored archive,
// words that compress in the compressed one.
std::vector<uint8_t> MemberData(int archive, bool sub, int k) {
  const uint32_t seed = static_cast<uint32_t>(100 * archive + (sub ? 50 : 0) + k);
  return archive == kStored ? RandomData(kStoredSize, seed) : MixedData(kPackedSize, seed);
}

std::string MemberName(bool sub, int k) { return std::string(sub ? "SUB\\S" : "M") + std::to_string(k) + ".BIN"; }

class SharedArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    leaks_.Restart();
    for (int a : {kStored, kPacked}) {
      std::vector<kvapack::Entry> tree;
      for (int k = 0; k < kReaders; ++k) {
        for (bool sub : {false, true}) {
          kvapack::Entry e;
          e.path = MemberName(sub, k);
          e.data = MemberData(a, sub, k);
          expected_[a][sub ? 1 : 0][k] = e.data;
          tree.push_back(std::move(e));
        }
      }
      kvapack::Options options;
      options.compression = a == kStored ? kvapack::Compression::None : kvapack::Compression::Always;
      std::string error;
      const std::vector<uint8_t> image = kvapack::BuildArchive(tree, options, &error);
      ASSERT_FALSE(image.empty()) << error;
      const std::string path = folder_.Join(a == kStored ? "STORED.KVA" : "PACKED.KVA");
      folder_.Write(a == kStored ? "STORED.KVA" : "PACKED.KVA", image);
      ClearArchiveState(&archives_[a]);
      ASSERT_EQ(OpenArchiveStreamed(&archives_[a], path.c_str(), nullptr), 0);
    }
  }
  void TearDown() override {
    for (ArchiveState& a : archives_) CloseArchive(&a);
    leaks_.Check();
  }

  // Opens one member and reads it in pieces, comparing each with the member's bytes.
  void ReadMember(int archive, bool sub, int k, int async, Tally* tally) {
    ArchiveMemberStream m;
    ++tally->opens;
    if (OpenArchiveMember(&m, &archives_[archive], MemberName(sub, k).c_str(), async) != 0) {
      ++tally->failedOpens;
      return;
    }
    const std::vector<uint8_t>& expected = expected_[archive][sub ? 1 : 0][k];
    std::vector<uint8_t> piece(kPiece);
    for (size_t at = 0; at < expected.size(); at += kPiece) {
      std::fill(piece.begin(), piece.end(), 0xA5);
      const size_t want = std::min(kPiece, expected.size() - at);
      const size_t n = ReadArchiveMember(&m, piece.data(), kPiece);
      while (!PollArchiveMemberLoad(&m)) std::this_thread::yield();
      ++tally->pieces;
      if (n != want || std::memcmp(piece.data(), expected.data() + at, want) != 0) ++tally->wrongPieces;
    }
    CloseArchiveMember(&m);
  }

  // SUB lists ".", "..", then the readers' members.
  bool ListsSub(int archive) {
    FindFileInfo info;
    ArchiveListing* listing = FindFirstArchiveEntry(&archives_[archive], "SUB\\*", &info);
    if (!listing) return false;
    int count = 1;
    while (FindNextArchiveEntry(listing, &info) == 0) {
      ++listing->index;
      ++count;
    }
    CloseArchiveListing(listing);
    return count == 2 + kReaders;
  }

  TempFolder folder_;
  ArchiveState archives_[2];
  std::vector<uint8_t> expected_[2][2][kReaders];
  LeakWatch leaks_;
};

TEST_F(SharedArchiveTest, ThreadsReadTheirOwnMembersOfAStoredAndACompressedArchive) {
  Tally tally;
  std::atomic<int> readersLeft{kReaders};
  std::vector<std::thread> threads;
  for (int k = 0; k < kReaders; ++k) {
    threads.emplace_back([&, k] {
      for (int pass = 0; pass < kPasses; ++pass) {
        const int async = pass % 2;
        ReadMember(kStored, pass % 3 == 0, k, async, &tally);
        for (int i = 0; i < kOpensPerPass; ++i) ReadMember(kPacked, i % 2 == 1, k, async, &tally);
      }
      --readersLeft;
    });
  }
  // Listing SUB moves an archive's current directory while readers look their members
  // up from it.
  threads.emplace_back([&] {
    while (readersLeft > 0) {
      for (int a : {kStored, kPacked}) {
        ++tally.listings;
        if (!ListsSub(a)) ++tally.wrongListings;
      }
    }
  });
  for (std::thread& thread : threads) thread.join();

  const int storedPieces = static_cast<int>(kStoredSize / kPiece);
  const int packedPieces = static_cast<int>(kPackedSize / kPiece);
  EXPECT_EQ(tally.failedOpens, 0) << "of " << tally.opens << " opens";
  EXPECT_EQ(tally.pieces, kReaders * kPasses * (storedPieces + kOpensPerPass * packedPieces));
  EXPECT_EQ(tally.wrongPieces, 0) << "of " << tally.pieces << " pieces";
  EXPECT_GT(tally.listings, 0);
  EXPECT_EQ(tally.wrongListings, 0) << "of " << tally.listings << " listings";
  // Both archives' current directories are back at their roots.
  for (int a : {kStored, kPacked}) {
    EXPECT_TRUE(ListsSub(a)) << a;
    EXPECT_NE(FindArchiveFile("M0.BIN", &archives_[a]), nullptr) << a;
  }
}

}  // namespace
