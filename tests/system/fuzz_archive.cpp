// Fuzzing the in-memory archive reader: the input is either a whole archive (plain
// bytes, scrambled here) or a list of byte edits on a valid writer archive. The reader
// opens it, walks every directory, lists it and reads every member. Any tracked block
// left behind aborts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/system/archive.h"
#include "engine/system/archive_files.h"
#include "engine/system/memory.h"
#include "tools/kvapack/kva_writer.h"

namespace {

// XOR with the same key undoes itself, so running it over the finished image gives plain bytes, on
// which the fuzzer's edits land directly.
std::vector<uint8_t> PlainBase() {
  std::vector<kvapack::Entry> tree;
  auto add = [&](const char* path, std::string text, int repeat) {
    kvapack::Entry e;
    e.path = path;
    for (int i = 0; i < repeat; ++i) e.data.insert(e.data.end(), text.begin(), text.end());
    tree.push_back(e);
  };
  add("a.txt", "hello", 1);
  add("D/b.bin", "abcabcabd", 40);
  add("D/E/c.bin", "\xFF\x00\xFF", 30);
  add("D/\x95\x5C.txt", "x", 3);
  add("F/g", "", 0);
  kvapack::Options o;
  o.version = 4;
  o.compression = kvapack::Compression::Always;
  std::vector<uint8_t> image = kvapack::BuildArchive(tree, o, nullptr);
  uint8_t key[kArchiveKeySize];
  MakeArchiveKey(nullptr, key);
  XorArchiveData(image.size(), image.data(), 0, key);  // back to plain bytes
  return image;
}

// Shared by the whole recursion and reset for each input; directories count towards the limit of
// 200 as well as files.
int g_members = 0;

// Damaged directory data can nest without end, so three limits bound the work: depths 0 to 6, 64
// entries a listing and 200 names an input.
void Walk(ArchiveState* s, const std::string& prefix, int depth) {
  if (depth > 6) return;
  FindFileInfo info;
  ArchiveListing* l = FindFirstArchiveEntry(s, (prefix + "*").c_str(), &info);
  if (!l) return;
  std::vector<FindFileInfo> found;
  do {
    found.push_back(info);
    if (FindNextArchiveEntry(l, &info) != 0) break;
    // The caller moves the listing on; without this the next search would start from the same
    // index.
    ++l->index;
  } while (found.size() < 64);
  // Entries are copied out first, so no listing stays open while the recursion opens others.
  CloseArchiveListing(l);
  for (const FindFileInfo& f : found) {
    const std::string name = f.name;
    if (name == "." || name == ".." || name.empty() || ++g_members > 200) continue;
    if (f.isDirectory) {
      Walk(s, prefix + name + "\\", depth + 1);
      continue;
    }
    ArchiveMemberStream m;
    if (OpenArchiveMember(&m, s, (prefix + name).c_str(), 0) != 0) continue;
    uint8_t buffer[4096];
    while (ReadArchiveMember(&m, buffer, sizeof(buffer)) != 0) {
    }
    CloseArchiveMember(&m);
  }
  uint32_t offset = 0, size = 0;
  GetArchiveFileLocation(s, (prefix + "a.txt").c_str(), &offset, &size);
  ChangeArchiveDir(s, (prefix + "..").c_str(), 1, nullptr);
  // Prefixes have no leading backslash, so the walk goes back to the root before the caller uses
  // its own prefix again.
  ChangeArchiveDir(s, "\\", 1, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built before the totals are read, so that nothing it allocates on the first run counts as a
  // leak.
  static const std::vector<uint8_t> base = PlainBase();
  int bytes0 = 0, blocks0 = 0;
  GetMemTotals(&bytes0, &blocks0);
  std::vector<uint8_t> image;
  if (size > 0 && (data[0] & 1)) {
    image.assign(data + 1, data + size);
  } else {
    image = base;
    // Each edit is four bytes, a little-endian offset and a value: 05 01 00 AA puts AA at 261,
    // wrapped to the image's size. An incomplete last edit is ignored.
    for (size_t i = 1; i + 4 <= size; i += 4) {
      const size_t at = (data[i] | data[i + 1] << 8 | data[i + 2] << 16) % image.size();
      image[at] = data[i + 3];
    }
    // Bit 0 is clear here, so the factor is at most 254/256 and always shortens: 0x82 keeps
    // 130/256, about half.
    if (size > 0 && (data[0] & 2)) image.resize(data[0] * image.size() / 256);
  }
  uint8_t key[kArchiveKeySize];
  MakeArchiveKey(nullptr, key);
  XorArchiveData(image.size(), image.data(), 0, key);
  const std::vector<uint8_t> scrambled = image;
  ArchiveState s;
  ClearArchiveState(&s);
  if (OpenArchiveFromMemory(&s, image.data(), image.size(), nullptr) == 0) {
    g_members = 0;
    Walk(&s, "", 0);
    FindArchiveFile("D\\E\\c.bin", &s);
    CloseArchive(&s);
  }
  if (image != scrambled) abort();  // the caller's image comes back unchanged
  int bytes = 0, blocks = 0;
  GetMemTotals(&bytes, &blocks);
  if (bytes != bytes0 || blocks != blocks0) abort();
  return 0;
}
