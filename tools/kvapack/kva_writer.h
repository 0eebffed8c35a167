// KVA archive writer: packs a tree of files into an archive image of any version the
// engine reads (0 to 4), scrambled with the engine's key or the second key, members
// stored or in the engine's LZ format (from version 2). Used by the kvapack program,
// by the build for built-in archives, and by tests to make fixture archives.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvapack {

struct FileTime {
  uint32_t low = 0;
  uint32_t high = 0;
};

// One file or folder of the tree. The path is relative to the archive's root, with
// backslashes or slashes between folders, in the archive's code page. Folders named
// only as parents of files are created as needed.
struct Entry {
  std::string path;
  bool isDirectory = false;
  std::vector<uint8_t> data;
  FileTime creationTime;
  FileTime lastAccessTime;
  FileTime lastWriteTime;
};

enum class Compression {
  None,        // every member stored
  WhenSmaller, // LZ when the block is smaller than the data
  Always,      // LZ for every file, even when it does not pay
};

struct Options {
  int version = 4;           // 0 to 4; compression needs 2 or later
  uint32_t codePage = 932;   // stored in version 4 only
  Compression compression = Compression::WhenSmaller;
  bool secondKey = false;    // scramble with the second key instead of the built-in one
  std::string keyString;     // non-empty: the key built from this string
};

// The scrambled archive image, or an empty vector with `error` set.
std::vector<uint8_t> BuildArchive(const std::vector<Entry>& entries, const Options& options, std::string* error);

// One LZ block (9-byte header and codes) of the data; `lazy` tries one position ahead
// before taking a match.
std::vector<uint8_t> CompressBlock(const uint8_t* data, size_t size, bool lazy = true);

// Reads a folder of the host file system into entries (names as the host stores them).
bool ReadTree(const std::string& folder, std::vector<Entry>* entries, std::string* error);

}  // namespace kvapack
