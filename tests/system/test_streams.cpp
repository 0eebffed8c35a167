// Streams and the file-access table: memory streams, the three different short-tail
// reads, table installation, DataStreams over memory and files, full paths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/system/archive_files.h"
#include "engine/system/engine_state.h"
#include "engine/system/stream.h"
#include "engine/system/strings.h"
#include "engine/system/win_file.h"
#include "tests/system/files_fixture.h"

namespace {

// Runs the stream layer through its function sets, so memory, plain files and archive members get
// the same calls and their answers can be compared. A stream is a handle plus function pointers: a
// test opens the handle, passes it to the matching set and closes it there or with the stream's
// own close call. The file-access table, the plainFileAccess flag and the charset index outlive a
// single test, so a test that changes one sets it back at its end. LeakWatch stands first where it
// is used, so it is destroyed after the other locals.
const char kTen[] = "0123456789";

TEST(MemoryStreams, ReadsSeeksAndTheEndFlag) {
  LeakWatch leaks;
  MemoryStream* m = OpenMemoryStream(kTen, 10);
  ASSERT_NE(m, nullptr);
  DataStream s = MakeMemoryDataStream(m);
  char buffer[16];
  std::memset(buffer, '#', sizeof(buffer));
  EXPECT_EQ(s.functions.read(buffer, 4, 0, s.handle), 0u);  // nothing asked, nothing written
  EXPECT_EQ(buffer[0], '#');
  // Seeks outside the data succeed and are clamped: five before the start lands on 0, five past
  // the end on 10.
  EXPECT_EQ(s.functions.seek(s.handle, -5, 0), 0);
  EXPECT_EQ(s.functions.tell(s.handle), 0);
  EXPECT_EQ(s.functions.seek(s.handle, 5, 2), 0);
  EXPECT_EQ(s.functions.tell(s.handle), 10);
  // The end flag is raised by a read that finds nothing left.
  EXPECT_EQ(s.functions.read(buffer, 1, 1, s.handle), 0u);
  EXPECT_EQ(s.functions.eof(s.handle), 1);
  EXPECT_EQ(s.functions.seek(s.handle, -3, 1), 0);  // clears the end flag
  EXPECT_EQ(s.functions.eof(s.handle), 0);
  EXPECT_EQ(s.functions.tell(s.handle), 7);
  EXPECT_EQ(s.functions.idle(s.handle), 1);
  // A count so large that count x size wraps must still be cut, not wrapped.
  EXPECT_EQ(s.functions.seek(s.handle, 0, 0), 0);
  // With a 64-bit size_t the count is 2^63 + 1, so count x 2 wraps to 2 bytes, or one item. The
  // right answer is the 10 bytes that exist, which are 5 items.
  EXPECT_EQ(s.functions.read(buffer, 2, SIZE_MAX / 2 + 2, s.handle), 5u);
  EXPECT_EQ(std::string(buffer, 10), kTen);
  EXPECT_EQ(s.functions.close(s.handle), 0);
}

// The three short tails: 10 bytes read as 4 x 3, then 4 x 1, then 4 x 1 again.
struct TailRow {
  size_t result;
  size_t copied;  // bytes written into the buffer
  int eof;        // the stream's own end value after the read
};
struct TailCase {
  const char* source;
  TailRow rows[3];
};

// Asks for 12, 4 and 4 bytes in turn without seeking, so each row depends on where the read before
// it left the stream. The buffer is refilled with '#' before each read, and the length of the run
// without '#' is the number of bytes delivered. This works because the source holds no '#' and 12
// bytes leave part of the 16 untouched.
std::vector<TailRow> ReadTails(const StreamFunctionSet& f, StreamHandle h) {
  std::vector<TailRow> rows;
  const size_t counts[3] = {3, 1, 1};
  for (size_t count : counts) {
    char buffer[16];
    std::memset(buffer, '#', sizeof(buffer));
    const size_t result = f.read(buffer, 4, count, h);
    size_t copied = 0;
    while (copied < sizeof(buffer) && buffer[copied] != '#') ++copied;
    rows.push_back({result, copied, f.eof(h)});
  }
  return rows;
}

TEST(StreamTails, MemoryPlainFileAndArchiveMemberAnswerDifferently) {
  LeakWatch leaks;
  TempFolder folder;
  folder.Write("plain/ten.bin", Bytes(kTen));
  kvapack::Options o;
  o.version = 2;
  o.compression = kvapack::Compression::None;
  kvapack::Entry e;
  e.path = "ten.bin";
  e.data = Bytes(kTen);
  std::string error;
  folder.Write("packed.kva", kvapack::BuildArchive({e}, o, &error));
  EndArchiveLayer();

  // After two whole items, 2 of the 10 bytes remain. The memory stream leaves them for the next
  // read, which counts the 2 bytes as one item. The plain file answers 2 with 8 bytes copied, and
  // the next read gets nothing. The archive member also answers 2 but has put all 10 bytes in the
  // buffer. Callers that need the tail must therefore read with item size 1.
  const TailCase expected[] = {
      {"memory stream", {{2, 8, 0}, {1, 2, 0}, {0, 0, 1}}},
      {"plain file", {{2, 8, 0}, {0, 0, -1}, {0, 0, -1}}},
      {"archive member", {{2, 10, 0}, {0, 0, -1}, {0, 0, -1}}},
  };
  std::vector<std::vector<TailRow>> got;
  MemoryStream* m = OpenMemoryStream(kTen, 10);
  got.push_back(ReadTails(*GetMemoryStreamFunctions(), reinterpret_cast<StreamHandle>(m)));
  CloseMemoryStream(m);
  // The folder "packed" exists only as packed.kva, so the second name has to resolve into the
  // archive. The order here must match the rows of expected.
  for (const std::string& name : {folder.Join("plain/ten.bin"), folder.Join("packed/ten.bin")}) {
    const StreamHandle h = OpenStreamFile(name.c_str(), 0, 1, 0);
    ASSERT_NE(h, 0u) << name;
    got.push_back(ReadTails(*GetFileStreamFunctions(), h));
    GetFileStreamFunctions()->close(h);
  }
  for (size_t i = 0; i < 3; ++i) {
    for (size_t r = 0; r < 3; ++r) {
      EXPECT_EQ(got[i][r].result, expected[i].rows[r].result) << expected[i].source << " read " << r;
      EXPECT_EQ(got[i][r].copied, expected[i].rows[r].copied) << expected[i].source << " read " << r;
      EXPECT_EQ(got[i][r].eof, expected[i].rows[r].eof) << expected[i].source << " read " << r;
    }
  }
  EndArchiveLayer();
}

// ---- the table ----------------------------------------------------------------------

int g_calls[12];
StreamHandle TOpen(const char*, int, int, int) { return ++g_calls[0], 77; }
int TClose(StreamHandle) { return ++g_calls[1], 0; }
int64_t TTell(StreamHandle) { return ++g_calls[2], 5; }
int TSeek(StreamHandle, int64_t, int) { return ++g_calls[3], 0; }
size_t TRead(void*, size_t, size_t, StreamHandle) { return ++g_calls[4], 0; }
int TEof(StreamHandle) { return ++g_calls[5], -1; }
int TIdle(StreamHandle) { return ++g_calls[6], 1; }
int TSetDir(const char*) { return ++g_calls[7], 0; }
int TGetDir(char* b) { return b[0] = 'Q', b[1] = 0, ++g_calls[8], 0; }
intptr_t TFindFirst(const char*, FindFileInfo*) { return ++g_calls[9], 3; }
int TFindNext(intptr_t, FindFileInfo*) { return ++g_calls[10], -1; }
int TFindClose(intptr_t) { return ++g_calls[11], 0; }

TEST(FileAccessTable, DefaultIsArchiveAwareAndACallersTableReplacesEverySlot) {
  EXPECT_EQ(GetFileAccessTable()->open, &OpenArcFile);
  const FileAccessTable custom = {TOpen, TClose, TTell, TSeek, TRead, TEof, TIdle,
                                  TSetDir, TGetDir, TFindFirst, TFindNext, TFindClose};
  ASSERT_EQ(0, InstallFileAccessTable(&custom));
  // Cleared after the install, so that only the calls below are counted.
  std::memset(g_calls, 0, sizeof(g_calls));
  const StreamFunctionSet& f = *GetFileStreamFunctions();
  const StreamHandle h = OpenStreamFile("x", 0, 1, 0);
  EXPECT_EQ(h, 77u);
  char buffer[8];
  EXPECT_EQ(f.tell(h), 5);
  f.seek(h, 0, 0);
  f.read(buffer, 1, 1, h);
  EXPECT_EQ(f.eof(h), -1);
  f.idle(h);
  f.close(h);
  const FileAccessTable* t = GetFileAccessTable();
  t->setCurrentDir("y");
  t->getCurrentDir(buffer);
  // findFirst runs first, and its handle 3 goes straight into findNext.
  t->findNext(t->findFirst("*", nullptr), nullptr);
  t->findClose(3);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(g_calls[i], 1) << "slot " << i;
  char full[260];
  // This comes after the count check because it calls getCurrentDir once more, which would make
  // slot 8 read 2.
  ASSERT_EQ(0, MakeFullPath("a", full, nullptr));  // the base comes through slot 8
  EXPECT_STREQ(full, "Q\\a");
  // Installing null selects a built-in table: the Windows one while this flag is 1, the
  // archive-aware one while it is 0. The second install also leaves the default in place for later
  // tests.
  SystemState().plainFileAccess = 1;
  ASSERT_EQ(0, InstallFileAccessTable(nullptr));
  EXPECT_EQ(GetFileAccessTable()->getCurrentDir, &GetWinCurrentDir);
  SystemState().plainFileAccess = 0;
  ASSERT_EQ(0, InstallFileAccessTable(nullptr));
  EXPECT_EQ(GetFileAccessTable()->open, &OpenArcFile);
  EXPECT_EQ(GetFileAccessTable()->findClose, &CloseArcFind);
  EXPECT_EQ(GetWinFileAccessTable()->getCurrentDir, &GetWinCurrentDir);
}

// A loader reads the same bytes through a memory DataStream and a file DataStream.
std::vector<uint8_t> LoadAll(DataStream s) {
  std::vector<uint8_t> out;
  // 37 does not divide 10000, so the last piece is short: 270 full pieces give 9990 bytes, then 10
  // remain. Item size 1 makes the result a byte count, so the tail is not lost.
  uint8_t piece[37];
  s.functions.seek(s.handle, 0, 0);
  for (;;) {
    const size_t n = s.functions.read(piece, 1, sizeof(piece), s.handle);
    if (n == 0) break;
    out.insert(out.end(), piece, piece + n);
  }
  return out;
}

TEST(DataStreams, MemoryAndFileGiveTheSameBytes) {
  LeakWatch leaks;
  TempFolder folder;
  const std::vector<uint8_t> data = MixedData(10000, 21);
  folder.Write("image.bin", data);
  MemoryStream* m = OpenMemoryStream(data.data(), static_cast<int>(data.size()));
  const std::vector<uint8_t> fromMemory = LoadAll(MakeMemoryDataStream(m));
  CloseMemoryStream(m);
  const StreamHandle h = OpenStreamFile(folder.Join("image.bin").c_str(), 0, 1, 0);
  ASSERT_NE(h, 0u);
  const std::vector<uint8_t> fromFile = LoadAll(DataStream{*GetFileStreamFunctions(), h});
  GetFileStreamFunctions()->close(h);
  EXPECT_TRUE(fromMemory == data);
  EXPECT_TRUE(fromFile == data);
  EndArchiveLayer();
}

// ---- full paths ---------------------------------------------------------------------

TEST(FullPaths, MakeFullPathTable) {
  const int saved = GetCurrentCharsetIndex();
  SetCurrentCharsetIndex(1);
  // "." and a closing separator disappear, and ".." followed by a separator removes one folder but
  // stops at the drive, so three of them from C:\x give C:\q. A ".." at the very end with no
  // separator after it is kept as text. A null path gives the base itself.
  const struct {
    const char* path;
    const char* base;
    const char* full;
  } cases[] = {
      {"../b", "C:\\x\\y", "C:\\x\\b"},
      {"/a", "C:\\x", "C:\\a"},
      {"d:e", "C:\\x", "d:\\e"},
      {"d:\\e\\f", "C:\\x", "d:\\e\\f"},
      {"a/./b/", "C:\\", "C:\\a\\b"},
      {"a/..", "C:\\x", "C:\\x\\a\\.."},
      {"../", "C:", "C:"},
      {"..\\..\\..\\q", "C:\\x", "C:\\q"},
      {"\\\\server\\share\\f", "C:\\x", "\\\\server\\share\\f"},
      {"a//b", "C:\\x\\", "C:\\x\\a\\b"},
      {nullptr, "C:\\base", "C:\\base"},
      {"\x95\x5C\\b", "C:\\x", "C:\\x\\\x95\x5C\\b"},               // the trail 0x5C splits nothing
      {"\x95\x5C\\..\\c", "C:\\x", "C:\\x\\c"},                    // ".." removes the whole character
      {"..\\z", "C:\\\x95\x5C", "C:\\z"},
  };
  for (const auto& c : cases) {
    char out[260];
    ASSERT_EQ(0, MakeFullPath(c.path, out, c.base)) << (c.path ? c.path : "(null)");
    EXPECT_STREQ(out, c.full) << (c.path ? c.path : "(null)");
  }
  SetCurrentCharsetIndex(saved);
}

TEST(FullPaths, OverLongPathsFailWithoutWritingPastTheBuffer) {
  const std::string longPath = std::string(300, 'p');
  char out[270];
  std::memset(out, '#', sizeof(out));
  EXPECT_EQ(-1, MakeFullPath(longPath.c_str(), out, "C:\\x"));
  EXPECT_EQ(out[0], '\0');
  // The ten bytes past the 260 a full path may use must still hold the fill.
  for (size_t i = 260; i < sizeof(out); ++i) ASSERT_EQ(out[i], '#');
  char small[8];
  EXPECT_EQ(-1, MakeFullPathSized("abcdef", small, sizeof(small), "C:\\x"));
  // Exactly full: 4 characters of base, a separator, 2 of name and the terminator make 8. "abcdef"
  // would need 12.
  EXPECT_EQ(0, MakeFullPathSized("ab", small, sizeof(small), "C:\\x"));
  EXPECT_STREQ(small, "C:\\x\\ab");
  char archivePath[256];
  EXPECT_EQ(-1, MakeArchiveFullPath(archivePath, longPath.c_str()));
}

}  // namespace
