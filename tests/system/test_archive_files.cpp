// Archive-aware file access: folders replaced by archives, the disk elsewhere, the
// archive's own path, 512 open files, listings, round trips through the table, and
// threads that use the table at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/system/archive_files.h"
#include "engine/system/platform.h"
#include "engine/system/stream.h"
#include "engine/system/win_file.h"
#include "tests/support/leak_watch.h"
#include "tests/system/files_fixture.h"
#include "tests/system/log_capture.h"

namespace {

std::vector<uint8_t> ReadWhole(const std::string& name, int async = 0, bool* opened = nullptr) {
  const FileAccessTable* t = GetFileAccessTable();
  const StreamHandle h = t->open(name.c_str(), 0, 1, async);
  if (opened) *opened = h != 0;
  std::vector<uint8_t> out;
  if (!h) return out;
  uint8_t piece[6007];
  for (;;) {
    const size_t n = t->read(piece, 1, sizeof(piece), h);
    while (!t->idle(h)) PlatformSleep(1);
    if (n == 0) break;
    out.insert(out.end(), piece, piece + n);
  }
  EXPECT_EQ(t->eof(h), -1) << name;
  EXPECT_EQ(t->close(h), 0);
  return out;
}

bool Opens(const std::string& name) {
  bool opened = false;
  ReadWhole(name, 0, &opened);
  return opened;
}

class ArchiveLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EndArchiveLayer();
    InstallFileAccessTable(nullptr);
    leaks_.Restart();
  }
  void TearDown() override {
    EXPECT_EQ(GetOpenArcFileCount(), 0);
    EndArchiveLayer();  // closes the cached archives so the folder can go
    leaks_.Check();
  }
  // GAME\DATA.KVA beside GAME\DATA\ on disk, and GAME\OTHER\ on disk only.
  void MakeGame(const kvapack::Options& options) {
    std::vector<kvapack::Entry> tree = MakeTestTree(1u << 20);
    kvapack::Entry a;
    a.path = "A.PNG";
    a.data = Bytes("from the archive");
    tree.push_back(a);
    std::string error;
    archive_ = kvapack::BuildArchive(tree, options, &error);
    ASSERT_FALSE(archive_.empty()) << error;
    tree_ = tree;
    folder_.Write("GAME/DATA.KVA", archive_);
    folder_.Write("GAME/DATA/A.PNG", Bytes("from the disk"));
    folder_.Write("GAME/DATA/MISSING.PNG", Bytes("only on disk"));
    folder_.Write("GAME/OTHER/B.PNG", Bytes("other folder"));
  }
  std::string Game(const std::string& relative) const { return folder_.Join("GAME\\" + relative); }

  TempFolder folder_;
  std::vector<uint8_t> archive_;
  std::vector<kvapack::Entry> tree_;
  LeakWatch leaks_;
};

TEST_F(ArchiveLayerTest, ArchiveReplacesItsFolderAndOnlyItsFolder) {
  MakeGame(kvapack::Options{});
  EXPECT_EQ(ReadWhole(Game("DATA\\A.PNG")), Bytes("from the archive"));
  EXPECT_EQ(ReadWhole(Game("data/a.png")), Bytes("from the archive"));
  EXPECT_FALSE(Opens(Game("DATA\\MISSING.PNG")));  // not in the archive: the disk is not tried
  EXPECT_EQ(ReadWhole(Game("OTHER\\B.PNG")), Bytes("other folder"));
  EXPECT_EQ(ReadWhole(Game("DATA.KVA")), archive_);  // the archive file itself, from disk
  EXPECT_FALSE(Opens(Game("OTHER\\NONE.PNG")));
  EXPECT_EQ(GetCachedArchiveCount(), 1);
  // A failed find inside the archive leaves it at its root: relative lookups still work.
  FindFileInfo info;
  EXPECT_EQ(-1, FindFirstArcFile(Game("DATA\\IMG\\nothing\\*").c_str(), &info));
  EXPECT_EQ(ReadWhole(Game("DATA\\IMG\\title.png")), MixedData(5000, 1));
}

TEST_F(ArchiveLayerTest, EveryVersionReadsBackThroughTheTable) {
  struct Case {
    int version;
    kvapack::Compression compression;
    bool secondKey;
    uint32_t codePage;
  } cases[] = {
      {0, kvapack::Compression::None, false, 932}, {1, kvapack::Compression::None, true, 932},
      {2, kvapack::Compression::Always, false, 932}, {3, kvapack::Compression::WhenSmaller, false, 932},
      {4, kvapack::Compression::Always, false, 949}, {4, kvapack::Compression::None, true, 936},
  };
  for (const auto& c : cases) {
    kvapack::Options o;
    o.version = c.version;
    o.compression = c.compression;
    o.secondKey = c.secondKey;
    o.codePage = c.codePage;
    MakeGame(o);
    for (int async : {0, 1}) {
      for (const auto& e : tree_) {
        if (e.isDirectory) continue;
        bool opened = false;
        const std::vector<uint8_t> got = ReadWhole(Game("DATA\\" + ArchivePath(e.path)), async, &opened);
        EXPECT_TRUE(opened) << "v" << c.version << " " << e.path;
        EXPECT_TRUE(got == e.data) << "v" << c.version << " async " << async << " " << e.path;
      }
    }
    EndArchiveLayer();  // the next case rewrites the archive file
  }
}

// The open-file table and the archive cache are shared: threads that each read their own
// archive's members and their own disk files at the same time, plainly and with
// asynchronous reads, each get their own bytes.
TEST_F(ArchiveLayerTest, ThreadsReadingTheirOwnFilesAtOnceGetTheirBytes) {
  MakeGame(kvapack::Options{});
  constexpr int kThreads = 3;
  constexpr int kRounds = 30;
  for (int t = 0; t < kThreads; ++t) {
    folder_.Write("GAME/T" + std::to_string(t) + ".KVA", archive_);
    folder_.Write("GAME/OTHER/T" + std::to_string(t) + ".BIN", MixedData(70000, t + 2));
  }
  std::atomic<int> wrong{0};
  std::atomic<int> waiting{kThreads};  // the threads' first opens start together
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string member = Game("T" + std::to_string(t) + "\\IMG\\title.png");
      const std::string disk = Game("OTHER\\T" + std::to_string(t) + ".BIN");
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        wrong += ReadWhole(member, round % 2) != MixedData(5000, 1);
        wrong += ReadWhole(disk, round % 2) != MixedData(70000, t + 2);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ArchiveLayerTest, MembersSeekAndTell) {
  MakeGame(kvapack::Options{});
  const FileAccessTable* t = GetFileAccessTable();
  for (const char* name : {"DATA\\big\\large.bin", "DATA\\big\\noise.bin"}) {
    const std::vector<uint8_t>& expected = name[9] == 'l' ? tree_[6].data : tree_[7].data;
    const StreamHandle h = t->open(Game(name).c_str(), 0, 1, 0);
    ASSERT_NE(h, 0u);
    uint8_t buffer[64];
    EXPECT_EQ(t->seek(h, 1000, 0), 0);
    EXPECT_EQ(t->read(buffer, 8, 8, h), 8u);
    EXPECT_EQ(0, std::memcmp(buffer, expected.data() + 1000, 64));
    EXPECT_EQ(t->tell(h), 1064);
    EXPECT_EQ(t->seek(h, -10, 2), 0);
    EXPECT_EQ(t->read(buffer, 4, 4, h), 2u);  // 10 bytes copied, 2 whole elements
    EXPECT_EQ(0, std::memcmp(buffer, expected.data() + expected.size() - 10, 10));
    EXPECT_EQ(t->seek(h, 5, 2), 0);  // clamped to the end
    EXPECT_EQ(t->tell(h), static_cast<int64_t>(expected.size()));
    EXPECT_EQ(t->seek(h, -5, 0), 0);
    EXPECT_EQ(t->tell(h), 0);
    EXPECT_EQ(t->read(buffer, 0, 4, h), 0u);
    EXPECT_EQ(t->seek(h, -3, 2), 0);
    std::memset(buffer, '#', sizeof(buffer));
    EXPECT_EQ(t->read(buffer, 2, SIZE_MAX / 2 + 2, h), 1u);  // size x count wraps to 2 unchecked
    EXPECT_EQ(0, std::memcmp(buffer, expected.data() + expected.size() - 3, 3));
    EXPECT_EQ(buffer[3], '#');
    t->close(h);
  }
}

// A disk file's seek takes the whole 64-bit position: one past 2^32 must not land at its
// low 32 bits (the old cut made 2^32 + 5 land at byte 5). It lands past the end where
// the file's positions reach, and is refused (-1, position kept) beyond them.
TEST_F(ArchiveLayerTest, DiskFileSeeksAreNeverCutTo32Bits) {
  MakeGame(kvapack::Options{});
  constexpr int64_t k4G = int64_t{1} << 32;
  const struct {
    int64_t offset;
    int origin;
    int64_t landsAt;  // -1: refused
  } cases[] = {
      {k4G + 5, 0, -1}, {k4G, 1, -1}, {k4G - 7, 2, -1}, {-k4G + 3, 1, -1}, {-k4G + 3, 2, -1},
      {INT64_MAX, 0, -1}, {INT64_MIN, 1, -1}, {0x7FFFFFFF, 0, 0x7FFFFFFF}, {40, 2, 52},
  };
  for (const FileAccessTable* t : {GetFileAccessTable(), GetWinFileAccessTable()}) {
    for (const auto& c : cases) {
      const StreamHandle h = t->open(Game("OTHER\\B.PNG").c_str(), 0, 1, 0);
      ASSERT_NE(h, 0u);
      ASSERT_EQ(t->seek(h, 3, 0), 0);
      const int result = t->seek(h, c.offset, c.origin);
      EXPECT_EQ(result, c.landsAt < 0 ? -1 : 0) << c.offset << " from " << c.origin;
      EXPECT_EQ(t->tell(h), c.landsAt < 0 ? 3 : c.landsAt) << c.offset << " from " << c.origin;
      uint8_t byte = 0;
      if (c.landsAt < 0) {
        EXPECT_EQ(t->read(&byte, 1, 1, h), 1u);
        EXPECT_EQ(byte, 'e') << "a refused seek leaves the file where it was";
      } else {
        EXPECT_EQ(t->read(&byte, 1, 1, h), 0u);
      }
      EXPECT_EQ(t->close(h), 0);
    }
  }
}

TEST_F(ArchiveLayerTest, ListingsOverArchivesAndTheDisk) {
  MakeGame(kvapack::Options{});
  auto list = [](const std::string& pattern) {
    FindFileInfo info;
    const intptr_t f = FindFirstArcFile(pattern.c_str(), &info);
    if (f == -1) return std::string("(none)");
    std::string all;
    do {
      all += info.name;
      all += info.isDirectory ? "/ " : " ";
    } while (FindNextArcFile(f, &info) == 0);
    EXPECT_EQ(CloseArcFind(f), 0);
    return all;
  };
  EXPECT_EQ(list(Game("DATA\\*")),
            "./ readme.txt empty.dat IMG/ \x89\xE6\x91\x9C/ big/ emptyfolder/ A.PNG ");
  EXPECT_EQ(list(Game("DATA\\IMG\\*")), "./ ../ title.png sub/ \x89\xE6\x91\x9C/ ");
  EXPECT_EQ(list(Game("DATA\\*.PNG")), "A.PNG ");
  EXPECT_EQ(list(Game("DATA\\IMG\\*.png")), "title.png ");
  EXPECT_EQ(list(Game("OTHER\\*.PNG")), "B.PNG ");  // from the disk
  EXPECT_EQ(list(Game("DATA\\none\\*")), "(none)");
  FindFileInfo info;
  const intptr_t f = FindFirstArcFile(Game("DATA\\big\\large.bin").c_str(), &info);
  ASSERT_NE(f, -1);
  EXPECT_EQ(info.sizeLow, 1u << 20);
  EXPECT_EQ(info.sizeHigh, 0u);
  EXPECT_EQ(info.lastWriteTime.year > 1900, true);
  CloseArcFind(f);
}

TEST_F(ArchiveLayerTest, FiveHundredTwelveOpenFilesThenTheLogLine) {
  MakeGame(kvapack::Options{});
  const std::string inArchive = Game("DATA\\readme.txt");
  const std::string onDisk = Game("OTHER\\B.PNG");
  std::vector<StreamHandle> handles;
  for (int i = 0; i < kMaxArchiveOpenFiles; ++i) {
    const StreamHandle h = OpenArcFile((i % 2 ? inArchive : onDisk).c_str(), 0, 1, 0);
    ASSERT_NE(h, 0u) << i;
    EXPECT_EQ(h & 0xF0000000u, 0xF0000000u);
    handles.push_back(h);
  }
  {
    LogCapture log;
    EXPECT_EQ(OpenArcFile(inArchive.c_str(), 0, 1, 0), 0u);
    EXPECT_NE(log.Joined().find("同時に開けるファイルの数が限界を超えました"), std::string::npos) << log.Joined();
  }
  EXPECT_EQ(CloseArcFile(handles.back()), 0);
  handles.pop_back();
  const StreamHandle again = OpenArcFile(inArchive.c_str(), 0, 1, 0);
  EXPECT_NE(again, 0u);
  handles.push_back(again);
  for (StreamHandle h : handles) EXPECT_EQ(CloseArcFile(h), 0);
  EXPECT_EQ(CloseArcFile(handles.front()), -1);  // already closed
}

TEST_F(ArchiveLayerTest, TheTableWorksBeforeTheLayerIsStarted) {
  MakeGame(kvapack::Options{});
  EndArchiveLayer();
  EXPECT_EQ(EndArchiveLayer(), -1);
  EXPECT_EQ(ReadWhole(Game("DATA\\A.PNG")), Bytes("from the archive"));  // starts the layer
  EXPECT_EQ(InitArchiveLayer(), -1);
}

TEST_F(ArchiveLayerTest, DamagedArchivesCountAsAbsentOrFailTheirMembers) {
  MakeGame(kvapack::Options{});
  EndArchiveLayer();
  // Junk where the archive should be: treated as no archive, the disk is read.
  folder_.Write("GAME/DATA.KVA", RandomData(3000, 8));
  EXPECT_EQ(ReadWhole(Game("DATA\\A.PNG")), Bytes("from the disk"));
  EndArchiveLayer();
  // An archive cut short in its data: the open works, members past the cut fail.
  std::vector<uint8_t> image = archive_;
  ArchiveState s;
  ClearArchiveState(&s);
  ASSERT_EQ(0, OpenArchiveFromMemory(&s, image.data(), image.size(), nullptr));
  uint32_t noiseAt = 0;
  ASSERT_EQ(0, GetArchiveFileLocation(&s, "big\\noise.bin", &noiseAt, nullptr));
  CloseArchive(&s);
  folder_.Write("GAME/DATA.KVA", std::vector<uint8_t>(archive_.begin(), archive_.begin() + noiseAt + 100));
  EXPECT_EQ(ReadWhole(Game("DATA\\readme.txt")), Bytes("Hello, archive.\r\n"));
  EXPECT_FALSE(Opens(Game("DATA\\big\\noise.bin")));
  EXPECT_FALSE(Opens(Game("DATA\\IMG\\sub\\deep\\leaf.bin")));
}

TEST_F(ArchiveLayerTest, ArchiveFullPathsAreUpperCaseWithBackslashes) {
  char saved[260];
  ASSERT_EQ(0, GetProcessCurrentDir(saved, sizeof(saved)));
  folder_.Write("cwd/x.bin", Bytes("x"));
  ASSERT_NE(SetWinCurrentDir(folder_.Join("cwd").c_str()), 0);
  char cwd[260];
  ASSERT_EQ(0, GetProcessCurrentDir(cwd, sizeof(cwd)));
  std::string base = cwd;
  for (auto& c : base) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  const std::string drive = base.substr(0, 2);
  const struct {
    const char* path;
    std::string full;
  } cases[] = {
      {"sub/./File.png", base + "\\SUB\\FILE.PNG"},
      {"..\\up.png", base.substr(0, base.rfind('\\')) + "\\UP.PNG"},
      {"/root.png", drive + "\\ROOT.PNG"},
      {"d:x/y", "D:\\X\\Y"},
      {"d:/x", "D:\\X"},
      {"a/..", base + "\\A\\.."},
  };
  for (const auto& c : cases) {
    char out[256];
    ASSERT_EQ(0, MakeArchiveFullPath(out, c.path)) << c.path;
    EXPECT_EQ(std::string(out), c.full) << c.path;
  }
  char out[256];
  ASSERT_EQ(0, MakeArchiveFullPath(out, nullptr));
  EXPECT_EQ(std::string(out), base);
  EXPECT_EQ(ReadWhole("x.bin"), Bytes("x"));  // relative names go through the mapping too
  SetWinCurrentDir(saved);
}

#if !defined(_WIN32)
// Every cached archive keeps a file thread on Windows; the cache rules are checked on
// the host, where archive files are read without threads.
TEST_F(ArchiveLayerTest, TheCacheHolds512ArchivesAndDropsUnusedOnes) {
  kvapack::Entry e;
  e.path = "x.txt";
  e.data = Bytes("x");
  const std::vector<uint8_t> archive = kvapack::BuildArchive({e}, kvapack::Options{}, nullptr);
  InitArchiveLayer();
  std::vector<std::string> paths;
  for (int i = 0; i <= kMaxArchiveCache; ++i) {
    const std::string name = "A" + std::to_string(i) + ".KVA";
    folder_.Write(name, archive);
    char full[256];
    ASSERT_EQ(0, MakeArchiveFullPath(full, folder_.Join(name).c_str()));
    paths.push_back(full);
  }
  std::vector<int> held;
  for (int i = 0; i < kMaxArchiveCache; ++i) {
    const int index = OpenCachedArchive(-1, paths[i].c_str(), 0, 0);
    ASSERT_GE(index, 0) << i;
    held.push_back(index);
  }
  EXPECT_EQ(OpenCachedArchive(-1, paths[3].c_str(), 0, 0), held[3]);  // the same path: one more reference
  EXPECT_EQ(OpenCachedArchive(held[5], paths[5].c_str(), 0, 0), held[5]);
  EXPECT_EQ(OpenCachedArchive(-1, paths[kMaxArchiveCache].c_str(), 0, 0), -1);  // full, all referenced
  ReleaseCachedArchive(held[3]);
  ReleaseCachedArchive(held[5]);
  for (int i = 0; i < kMaxArchiveCache; ++i) {
    if (i != 7) ReleaseCachedArchive(held[i]);
  }
  EXPECT_EQ(GetCachedArchiveCount(), kMaxArchiveCache);  // unreferenced archives stay cached
  const int last = OpenCachedArchive(-1, paths[kMaxArchiveCache].c_str(), 0, 0);
  EXPECT_GE(last, 0);
  EXPECT_EQ(GetCachedArchiveCount(), 2);  // the unused ones were closed to make room
  ReleaseCachedArchive(last);
  ReleaseCachedArchive(held[7]);
  ReleaseCachedArchive(held[7]);  // not below zero
}
#endif

TEST_F(ArchiveLayerTest, OverLongPathsFailTheOpen) {
  MakeGame(kvapack::Options{});
  const std::string deep = Game("DATA\\" + std::string(400, 'x') + "\\A.PNG");
  EXPECT_FALSE(Opens(deep));
  FindFileInfo info;
  EXPECT_EQ(-1, FindFirstArcFile(deep.c_str(), &info));
}

}  // namespace
