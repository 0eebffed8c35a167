// Test helpers for streams, files and archives: a temporary folder and a generated tree
// of files for archives (and the allocator's leak watch, for the tests' own use).
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/system/memory.h"
#include "tests/support/leak_watch.h"
#include "tools/kvapack/kva_writer.h"

class TempFolder {
 public:
  TempFolder() {
    static int serial = 0;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    folder_ = std::filesystem::temp_directory_path() /
              ("kvfiles-" + std::to_string(stamp) + "-" + std::to_string(++serial));
    std::filesystem::create_directories(folder_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder as the engine sees it (the host's own spelling in both trees).
  std::string Path() const { return folder_.string(); }
  std::string Join(const std::string& relative) const {
    std::string p = Path();
    if (!p.empty() && p.back() != '/' && p.back() != '\\') p += Separator();
    return p + relative;
  }
  static char Separator() {
#if defined(_WIN32)
    return '\\';
#else
    return '/';
#endif
  }
  void Write(const std::string& relative, const std::vector<uint8_t>& bytes) const {
    const std::filesystem::path p = folder_ / std::filesystem::path(relative);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  std::filesystem::path folder_;
};

inline std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Data that compresses somewhat: words from a small vocabulary, with random bytes mixed in.
inline std::vector<uint8_t> MixedData(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  static const char* words[] = {"snow ", "present ", "bomb ", "walker ", "\xFF\xFF", "stage ", "score "};
  std::vector<uint8_t> out;
  out.reserve(size);
  while (out.size() < size) {
    if (rng() % 5 == 0) {
      out.push_back(static_cast<uint8_t>(rng()));
      continue;
    }
    for (const char* w = words[rng() % 7]; *w && out.size() < size; ++w) out.push_back(static_cast<uint8_t>(*w));
  }
  return out;
}

inline std::vector<uint8_t> RandomData(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(size);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// A large file that compresses fast: a random head, a long stretch of a repeated
// block with sparse changes, and the head again far behind (three-byte distances).
inline std::vector<uint8_t> LargeData(size_t size, uint32_t seed) {
  std::vector<uint8_t> out = RandomData(std::min<size_t>(size, 100000), seed);
  const std::vector<uint8_t> block = MixedData(4096, seed + 1);
  std::mt19937 rng(seed);
  while (out.size() + 100000 < size) {
    out.insert(out.end(), block.begin(), block.end());
    out[out.size() - 1 - rng() % 4096] = static_cast<uint8_t>(rng());
  }
  const std::vector<uint8_t> head(out.begin(), out.begin() + std::min<size_t>(out.size(), size - out.size()));
  out.insert(out.end(), head.begin(), head.end());
  out.resize(size);
  return out;
}

// Shift-JIS names; 0x95 0x5C is a character whose trail byte is the backslash code.
constexpr const char* kJapaneseFolder = "\x89\xE6\x91\x9C";        // 画像
constexpr const char* kTrail5CName = "\x95\x5C\x8E\xA6.txt";        // 表示.txt
constexpr const char* kJapaneseFile = "\x83\x5C\x83\x74\x83\x67.bin";  // ソフト.bin

// A tree with nested folders, Japanese names, an empty file and a file of a few MB.
inline std::vector<kvapack::Entry> MakeTestTree(size_t bigSize = 3u << 20) {
  std::vector<kvapack::Entry> tree;
  auto add = [&](const std::string& path, std::vector<uint8_t> data) {
    kvapack::Entry e;
    e.path = path;
    e.data = std::move(data);
    e.lastWriteTime = {0x12345678u, 0x01D00000u};
    e.creationTime = {0x9ABCDEF0u, 0x01C00000u};
    tree.push_back(std::move(e));
  };
  add("readme.txt", Bytes("Hello, archive.\r\n"));
  add("empty.dat", {});
  add("IMG/title.png", MixedData(5000, 1));
  add("IMG/sub/deep/leaf.bin", RandomData(777, 2));
  add(std::string("IMG\\") + kJapaneseFolder + "\\" + kTrail5CName, Bytes("\x93\xFA\x96\x7B\x8C\xEA"));
  add(std::string(kJapaneseFolder) + "/" + kJapaneseFile, MixedData(20000, 3));
  add("big/large.bin", LargeData(bigSize, 4));
  add("big/noise.bin", RandomData(70000, 5));
  kvapack::Entry folder;
  folder.path = "emptyfolder";
  folder.isDirectory = true;
  tree.push_back(folder);
  return tree;
}

// The archive path of an entry: backslashes between components.
inline std::string ArchivePath(const std::string& path) {
  std::string out = path;
  for (auto& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}
