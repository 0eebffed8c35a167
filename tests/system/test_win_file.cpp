// Plain Windows files and file threads: element reads, unclamped seeks, the read-ahead
// cache, asynchronous reads, failed opens, directory search and temporary files.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/system/platform.h"
#include "engine/system/win_file.h"
#include "tests/support/leak_watch.h"
#include "tests/system/files_fixture.h"
#include "tests/system/log_capture.h"

namespace {

// Reads to the end in pieces of the given size. Elements are one byte, so the count returned is a
// byte count and a short last piece is kept; the loop ends on the read that returns 0.
std::vector<uint8_t> ReadInPieces(WinFileRecord* f, size_t piece) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buffer(piece);
  for (;;) {
    const size_t n = ReadWinFile(buffer.data(), 1, piece, f);
    while (!CheckWinFileIdle(f)) PlatformSleep(1);
    if (n == 0) break;
    // Copying has to follow the idle wait, since an asynchronous read can return its count before
    // the bytes are in the buffer.
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return out;
}

class WinFileTest : public ::testing::Test {
 protected:
  // The fixture's members are built before SetUp and destroyed after TearDown, so the leak check
  // spans the test body without counting the setup or removal of folder_.
  void SetUp() override { leaks_.Restart(); }
  void TearDown() override { leaks_.Check(); }
  TempFolder folder_;
  LeakWatch leaks_;
};

TEST_F(WinFileTest, ShortTailsAndUnclampedSeeksInEveryMode) {
  folder_.Write("ten.bin", Bytes("0123456789"));
  const std::string name = folder_.Join("ten.bin");
  // The four combinations run the same steps with the same expected results: neither the cache nor
  // asynchronous reading may change counts, positions or the end-of-file flag.
  const struct {
    int useCache, async;
  } modes[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (const auto& mode : modes) {
    WinFileRecord* f = OpenWinFile(name.c_str(), mode.useCache, 1, mode.async);
    ASSERT_NE(f, nullptr);
    char buffer[16];
    // The filler shows how far a read wrote: the '#' expected at index 8 proves the tail bytes
    // were not copied.
    std::memset(buffer, '#', sizeof(buffer));
    // Three 4-byte elements would need 12 bytes and the file has 10, so two whole elements (8
    // bytes) are delivered.
    EXPECT_EQ(ReadWinFile(buffer, 4, 3, f), 2u);
    while (!CheckWinFileIdle(f)) PlatformSleep(1);
    EXPECT_EQ(std::string(buffer, 9), "01234567#");
    // A short read alone does not raise the flag while the tail remains; the next read, which
    // delivers nothing, does.
    EXPECT_EQ(CheckWinFileEof(f), 0);
    EXPECT_EQ(ReadWinFile(buffer, 4, 1, f), 0u);  // the 2-byte tail is not read
    EXPECT_EQ(CheckWinFileEof(f), -1);
    // The position stays at 8, after the last whole element, rather than moving over the tail.
    EXPECT_EQ(TellWinFile(f), 8);
    EXPECT_EQ(SeekWinFile(f, 20, 0), 0);  // past the end: allowed, not clamped
    // A successful seek clears the end-of-file flag, even when it lands past the end; the flag
    // returns with the next empty read.
    EXPECT_EQ(CheckWinFileEof(f), 0);
    EXPECT_EQ(TellWinFile(f), 20);
    EXPECT_EQ(ReadWinFile(buffer, 1, 1, f), 0u);
    EXPECT_EQ(CheckWinFileEof(f), -1);
    // Origin 2 counts from the end, so the position becomes 10 - 3 = 7 and three bytes are left to
    // read.
    EXPECT_EQ(SeekWinFile(f, -3, 2), 0);
    EXPECT_EQ(ReadWinFile(buffer, 1, 8, f), 3u);
    while (!CheckWinFileIdle(f)) PlatformSleep(1);
    EXPECT_EQ(std::string(buffer, 3), "789");
    EXPECT_EQ(ReadWinFile(buffer, 0, 8, f), 0u);
    EXPECT_EQ(SeekWinFile(f, -1, 0), -1);  // before the start
    // The rejected seek leaves the position where the last read ended, 7 + 3 = 10.
    EXPECT_EQ(TellWinFile(f), 10);
    EXPECT_EQ(ReadWinFile(buffer, 2, SIZE_MAX / 2 + 2, f), 0u);  // size x count must not wrap to 2
    EXPECT_EQ(CloseWinFile(f), 0);
  }
}

TEST_F(WinFileTest, CachedThreadReadsMatchPlainReads) {
  const std::vector<uint8_t> data = RandomData(150000, 31);
  folder_.Write("data.bin", data);
  const std::string name = folder_.Join("data.bin");
  WinFileRecord* plain = OpenWinFile(name.c_str(), 0, 1, 0);
  WinFileRecord* cached = OpenWinFile(name.c_str(), 1, 1, 0);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(cached, nullptr);
  PlatformSleep(250);  // the thread fills its cache while idle
  EXPECT_TRUE(ReadInPieces(cached, 100) == data);
  EXPECT_TRUE(ReadInPieces(plain, 100) == data);
  // Out-of-order reads restart the read-ahead where they land.
  for (int offset : {140000, 5, 131072 - 50, 149990}) {
    // The jumps go both ways. The one at 131072 - 50 reads 64 bytes across the 128 KiB mark, and
    // the one at 149990 has only 10 bytes left, so both files must return 10.
    uint8_t a[64], b[64];
    SeekWinFile(cached, offset, 0);
    SeekWinFile(plain, offset, 0);
    const size_t na = ReadWinFile(a, 1, 64, cached);
    const size_t nb = ReadWinFile(b, 1, 64, plain);
    EXPECT_EQ(na, nb);
    // Only the na bytes that were read are compared; the rest of both arrays is uninitialised.
    EXPECT_EQ(0, std::memcmp(a, b, na)) << offset;
    // The pause gives the thread time to read ahead from the new position before the next jump
    // discards it.
    PlatformSleep(120);
  }
  EXPECT_EQ(CloseWinFile(cached), 0);
  EXPECT_EQ(CloseWinFile(plain), 0);
}

TEST_F(WinFileTest, AsynchronousReadsCompleteWhenIdle) {
  const std::vector<uint8_t> data = RandomData(2u << 20, 32);
  folder_.Write("big.bin", data);
  WinFileRecord* f = OpenWinFile(folder_.Join("big.bin").c_str(), 0, 1, 1);
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> buffer(data.size());
  // The whole 2 MiB is requested as a single element, so success is 1, not a byte count. The
  // buffer must stay alive and untouched until the file reports idle.
  EXPECT_EQ(ReadWinFile(buffer.data(), data.size(), 1, f), 1u);
  // The position already counts the full request, whether or not the data has arrived.
  EXPECT_EQ(TellWinFile(f), static_cast<int>(data.size()));
  while (!CheckWinFileIdle(f)) PlatformSleep(1);
  EXPECT_TRUE(buffer == data);
  EXPECT_EQ(CloseWinFile(f), 0);
}

TEST_F(WinFileTest, MissingFilesFailWithoutALogLine) {
  LogCapture log;
  const std::string missing = folder_.Join("none.bin");
  EXPECT_EQ(OpenWinFile(missing.c_str(), 0, 1, 0), nullptr);
  EXPECT_EQ(OpenWinFile(missing.c_str(), 1, 1, 0), nullptr);
  EXPECT_EQ(OpenWinFile(missing.c_str(), 0, 1, 1), nullptr);
  // At 304 characters the name is longer than the 260 of MAX_PATH, so this covers overlong input
  // as well as a missing file.
  EXPECT_EQ(OpenWinFile((std::string(300, 'x') + ".bin").c_str(), 1, 1, 1), nullptr);
  EXPECT_EQ(log.Joined(), "");
}

TEST_F(WinFileTest, FindFilesAndTheirInfo) {
  folder_.Write("find/one.png", Bytes("12345"));
  // 70000 does not fit in 16 bits, so a size cut to a short would show up.
  folder_.Write("find/two.png", std::vector<uint8_t>(70000, 1));
  folder_.Write("find/sub/x.txt", Bytes("x"));
  FindFileInfo info;
  const intptr_t f = FindFirstWinFile(folder_.Join("find\\*").c_str(), &info);
  ASSERT_NE(f, -1);
  std::string all;
  // The first search call already fills info, so the body must run before FindNextWinFile
  // overwrites it.
  do {
    // The space after each size ends the entry, so searching for "one.png:5 " cannot match a size
    // such as 50. Substring searches also make the listing order irrelevant.
    all += std::string(info.name) + (info.isDirectory ? "/" : "") + ":" + std::to_string(info.sizeLow) + " ";
    EXPECT_EQ(info.sizeHigh, 0u);
  } while (FindNextWinFile(f, &info) == 0);
  EXPECT_EQ(CloseWinFind(f), 0);
  EXPECT_NE(all.find("one.png:5 "), std::string::npos) << all;
  EXPECT_NE(all.find("two.png:70000 "), std::string::npos) << all;
  EXPECT_NE(all.find("sub/"), std::string::npos) << all;
  EXPECT_EQ(FindFirstWinFile(folder_.Join("find\\*.none").c_str(), &info), -1);
  SYSTEMTIME now;
  GetLocalTime(&now);
  const intptr_t g = FindFirstWinFile(folder_.Join("find\\one.png").c_str(), &info);
  ASSERT_NE(g, -1);
  EXPECT_EQ(info.lastWriteTime.year, now.wYear);
  CloseWinFind(g);
}

TEST_F(WinFileTest, TemporaryFilesAndTheCurrentDirectory) {
  char name[260] = {};
  void* handle = MakeTempFile(name);
  // Both values are ruled out because Windows file creation reports failure as
  // INVALID_HANDLE_VALUE, not as null.
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  ASSERT_NE(handle, nullptr);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(static_cast<HANDLE>(handle), "abc", 3, &written, nullptr));
  // The raw handle is closed before the file is reopened by name, so its sharing mode cannot
  // affect OpenWinFile.
  CloseHandle(static_cast<HANDLE>(handle));
  EXPECT_NE(std::strstr(name, "tmp"), nullptr) << name;
  WinFileRecord* f = OpenWinFile(name, 0, 1, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(GetWinFileSize(f), 3);
  CloseWinFile(f);
  // The file was not created through folder_, so the test deletes it itself, after closing it.
  DeleteFileA(name);

  // The current directory belongs to the whole process, so it is saved here and put back at the
  // end.
  char saved[260];
  ASSERT_GT(GetWinCurrentDir(saved), 0);
  ASSERT_NE(SetWinCurrentDir(folder_.Path().c_str()), 0);
  folder_.Write("rel.bin", Bytes("relative"));
  char full[260];
  // The relative name is resolved against the directory just set, so opening the result proves
  // that the change took effect.
  ASSERT_EQ(0, MakeFullPath("rel.bin", full, nullptr));
  WinFileRecord* r = OpenWinFile(full, 0, 1, 0);
  EXPECT_NE(r, nullptr) << full;
  if (r) CloseWinFile(r);
  // Restoring must come before folder_ is destroyed, because Windows does not remove a directory
  // that is a process's current one.
  SetWinCurrentDir(saved);
}

}  // namespace
