// One open file read by several threads at once, in every mode (plain, served by a file
// thread, with the read-ahead cache, asynchronous): each read is a whole command of its
// own, so the pieces the threads get are the file's pieces, each exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/system/platform.h"
#include "engine/system/win_file.h"
#include "tests/system/files_fixture.h"

namespace {

constexpr int kThreads = 4;
constexpr int kPieces = 256;
constexpr size_t kPiece = 4096;
constexpr int kPasses = 2;

// Every 32-bit word of piece p holds p * 65536 + its index in the piece: a piece read
// whole names itself, and any mixture or unfilled byte shows.
std::vector<uint8_t> NumberedPieces() {
  std::vector<uint8_t> out(kPieces * kPiece);
  for (size_t w = 0; w < out.size() / 4; ++w) {
    const uint32_t value = static_cast<uint32_t>((w * 4 / kPiece) << 16 | (w % (kPiece / 4)));
    std::memcpy(out.data() + w * 4, &value, 4);
  }
  return out;
}

// The piece a buffer holds whole, or -1.
int WholePiece(const uint8_t* bytes) {
  uint32_t first = 0;
  std::memcpy(&first, bytes, 4);
  const int piece = static_cast<int>(first >> 16);
  if (piece >= kPieces) return -1;
  for (size_t w = 0; w < kPiece / 4; ++w) {
    uint32_t value = 0;
    std::memcpy(&value, bytes + w * 4, 4);
    if (value != (static_cast<uint32_t>(piece) << 16 | static_cast<uint32_t>(w))) return -1;
  }
  return piece;
}

struct Mode {
  const char* name;
  int useCache;
  int async;
};

TEST(SharedFileRecord, ThreadsReadingOneFileEachGetWholePiecesEachPieceOnce) {
  TempFolder folder;
  folder.Write("numbered.bin", NumberedPieces());
  const std::string path = folder.Join("numbered.bin");
  const Mode modes[] = {{"plain", 0, 0}, {"file thread", 0, 1}, {"cached", 1, 0}, {"cached async", 1, 1}};
  for (const Mode& mode : modes) {
    WinFileRecord* file = OpenWinFile(path.c_str(), mode.useCache, 1, mode.async);
    ASSERT_NE(file, nullptr) << mode.name;
    int wrong = 0;
    int duplicate = 0;
    int missing = 0;
    for (int pass = 0; pass < kPasses; ++pass) {
      ASSERT_EQ(SeekWinFile(file, 0, 0), 0);
      std::vector<std::atomic<int>> seen(kPieces);
      std::atomic<int> wrongReads{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
          std::vector<uint8_t> buffer(kPiece);
          for (int i = 0; i < kPieces; ++i) {  // bounded: all the pieces there are
            std::memset(buffer.data(), 0xEE, kPiece);
            if (ReadWinFile(buffer.data(), kPiece, 1, file) != 1) break;  // the end
            WaitWinFileIdle(file);
            const int piece = WholePiece(buffer.data());
            if (piece < 0) {
              ++wrongReads;
            } else {
              ++seen[piece];
            }
          }
        });
      }
      for (std::thread& thread : threads) thread.join();
      wrong += wrongReads;
      for (const std::atomic<int>& count : seen) {
        if (count > 1) duplicate += count - 1;
        if (count == 0) ++missing;
      }
    }
    EXPECT_EQ(wrong, 0) << mode.name << ": reads not a whole piece, of " << kPasses * kPieces;
    EXPECT_EQ(duplicate, 0) << mode.name << ": pieces read again";
    EXPECT_EQ(missing, 0) << mode.name << ": pieces never read";
    EXPECT_EQ(TellWinFile(file), kPieces * static_cast<int>(kPiece)) << mode.name;
    EXPECT_EQ(CloseWinFile(file), 0);
  }
}

}  // namespace
