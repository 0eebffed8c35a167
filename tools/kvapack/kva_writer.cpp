// KVA archive writer and LZ encoder. Key building, scrambling and search names come
// from the engine's own reader code, so writer and reader cannot drift apart.
#include "tools/kvapack/kva_writer.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "engine/system/archive.h"
#include "engine/system/strings.h"

namespace kvapack {

namespace {

// Hash4 reads this many bytes, and match codes store the length less this amount.
constexpr size_t kMinMatch = 4;
// The longest length a code can hold: 4 + 255 * 32 + 31, with 255 in the extension byte and 31 in
// the mode byte.
constexpr size_t kMaxMatch = 8195;
// Distance less one then fits in three bytes.
constexpr size_t kMaxDistance = size_t(1) << 24;
constexpr int kHashBits = 17;
// Bounds the search time on repetitive data, at the price of sometimes missing a longer match.
constexpr int kChainDepth = 32;

// Overwrites four existing bytes, lowest first; the vector must already reach at + 4.
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Push32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Push16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// Multiplicative hash of four readable bytes; the top 17 bits index Matcher's head table.
// Different bytes can share a hash, so Find still compares the data.
uint32_t Hash4(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return (v * 2654435761u) >> (32 - kHashBits);
}

// Finds earlier copies through hash chains. head holds the newest position for each hash and prev
// links each position to the next older one, with -1 as the end. Positions are kept as int32_t,
// which limits the size of the data. Calls to Find must not go backwards, because a chain may then
// hold positions at or after the one searched.
struct Matcher {
  const uint8_t* data;
  size_t size;
  std::vector<int32_t> head;
  std::vector<int32_t> prev;
  size_t inserted = 0;  // positions below this are in the chains

  Matcher(const uint8_t* d, size_t n) : data(d), size(n), head(size_t(1) << kHashBits, -1), prev(n, -1) {}

  void InsertUpTo(size_t pos) {
    // Position pos itself stays out, so it cannot match itself. The last three positions have too
    // few bytes to hash and are only skipped.
    for (; inserted < pos && inserted + kMinMatch <= size; ++inserted) {
      const uint32_t h = Hash4(data + inserted);
      prev[inserted] = head[h];
      head[h] = static_cast<int32_t>(inserted);
    }
    if (inserted < pos) inserted = pos;
  }

  // Longest match at pos among earlier positions: length (0 when below 4) and distance.
  size_t Find(size_t pos, size_t* distance) {
    InsertUpTo(pos);
    if (pos + kMinMatch > size) return 0;
    const size_t limit = std::min(kMaxMatch, size - pos);
    size_t best = 0;
    int32_t candidate = head[Hash4(data + pos)];
    for (int depth = 0; candidate >= 0 && depth < kChainDepth; ++depth, candidate = prev[candidate]) {
      const size_t c = static_cast<size_t>(candidate);
      // Chains run from newest to oldest, so every further candidate would be farther away still.
      if (pos - c > kMaxDistance) break;
      // A candidate that cannot beat the best so far fails on its byte at `best`.
      if (best && (best >= limit || data[c + best] != data[pos + best])) continue;
      // The copy may overlap its target: in ten equal bytes, position 1 matches position 0 over
      // nine bytes at distance 1.
      size_t n = 0;
      while (n < limit && data[c + n] == data[pos + n]) ++n;
      // Strictly longer only, so the nearest of equal matches wins and its distance takes no more
      // bytes than the others.
      if (n > best) {
        best = n;
        *distance = pos - c;
        if (n == limit) break;
      }
    }
    // Candidates that merely share the hash can agree on fewer than four bytes.
    return best >= kMinMatch ? best : 0;
  }
};

// Writes literals and match codes to a buffer it does not own. A match is the escape byte, a mode
// byte, an optional length extension and zero to three distance bytes. The mode byte holds five
// length bits, the extension flag and two bits for the form of the distance.
struct Encoder {
  std::vector<uint8_t>& out;
  uint8_t escape;
  // Starting at 0 lets a first match at distance 1 go without distance bytes.
  size_t previousDistance = 0;

  void Literal(uint8_t b) {
    out.push_back(b);
    // A doubled escape stands for the byte itself, so Match must never write the escape value as
    // its mode byte.
    if (b == escape) out.push_back(escape);
  }

  static size_t DistanceBytes(size_t distance) {
    // Distance 256 is stored as 255 in one byte, distance 257 as 256 in two.
    const size_t v = distance - 1;
    return v < 0x100 ? 1 : v < 0x10000 ? 2 : 3;
  }

  // Bytes a match code takes.
  size_t MatchCost(size_t length, size_t distance) const {
    const size_t ext = (length - kMinMatch) >> 5;
    const size_t low = (length - kMinMatch) & 31;
    // Must stay the same test as in Match, or CompressBlock would decide on a wrong cost.
    const bool repeat = distance == previousDistance + 1 && !(low == 31 && ext > 0);
    return 2 + (ext ? 1 : 0) + (repeat ? 0 : DistanceBytes(distance));
  }

  // For example, length 40 at distance 300 after an unrelated distance: 36 splits into ext 1 and
  // low 4, and 299 needs two bytes, so m is 4 * 8 + 4 + 1 = 37. With escape 200 the output is 200,
  // 37, 1, 0x2B, 0x01: five bytes, as MatchCost says.
  void Match(size_t length, size_t distance) {
    const unsigned ext = static_cast<unsigned>((length - kMinMatch) >> 5);
    const unsigned low = static_cast<unsigned>((length - kMinMatch) & 31);
    // m == 255 cannot be coded: such a repeat distance is written out instead.
    const bool repeat = distance == previousDistance + 1 && !(low == 31 && ext > 0);
    const size_t bytes = DistanceBytes(distance);
    const unsigned mode = repeat ? 3u : static_cast<unsigned>(bytes - 1);
    const unsigned m = low << 3 | (ext ? 4u : 0u) | mode;
    out.push_back(escape);
    // Values from the escape upwards move up by one to keep clear of it: with escape 7, 6 stays 6
    // and 7 becomes 8. A mode of 255 would overflow the byte.
    out.push_back(static_cast<uint8_t>(m < escape ? m : m + 1));
    if (ext) out.push_back(static_cast<uint8_t>(ext));
    if (!repeat) {
      const size_t v = distance - 1;
      for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    previousDistance = distance;
  }
};

// The rarest byte makes the best escape since each literal use of it costs two bytes. Ties go to
// the lowest value, and empty data gives 0.
uint8_t LeastFrequentByte(const uint8_t* data, size_t size) {
  size_t counts[256] = {};
  for (size_t i = 0; i < size; ++i) ++counts[data[i]];
  return static_cast<uint8_t>(std::min_element(counts, counts + 256) - counts);
}

// ---- the archive tree ----

struct Node {
  std::string name;  // stored name
  bool isDirectory = false;
  const Entry* entry = nullptr;  // NULL for folders made as parents
  // Nodes are held by pointer, so the raw Node pointers used while building stay valid when this
  // vector grows.
  std::vector<std::unique_ptr<Node>> children;
  uint32_t entryOffset = 0;  // in the file-entry table
  uint32_t dirOffset = 0;    // in the directory table (folders)
  uint32_t nameOffset = 0;
};

// Only version 4 records a code page; older versions use charset 0.
int CharsetFor(const Options& o) { return o.version == 4 ? ArchiveCharsetFromCodePage(o.codePage) : 0; }

// Splits a path into components, double-byte aware by the archive's charset.
std::vector<std::string> SplitPath(const std::string& path, int charset) {
  std::vector<std::string> parts;
  std::string current;
  for (size_t i = 0; i < path.size();) {
    const char c = path[i];
    // The second byte of a double-byte character can equal a backslash, as in code page 932, so
    // both bytes are copied together before the separator test.
    if (IsLeadByteInCharset(&path[i], charset) && i + 1 < path.size()) {
      current += path.substr(i, 2);
      i += 2;
      continue;
    }
    if (c == '\\' || c == '/') {
      // Empty components are dropped: "a//b/" gives "a" and "b".
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
    ++i;
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

// Compares search names instead of the stored spelling, so two names that give the same search
// name count as the same child.
Node* ChildNamed(Node* parent, const std::string& name, int charset) {
  ArchiveState probe{};
  probe.charsetIndex = charset;
  ArchiveSearchName a{}, b{};
  if (MakeArchiveSearchName(&a, &probe, name.c_str(), nullptr) != 0) return nullptr;
  for (auto& child : parent->children) {
    MakeArchiveSearchName(&b, &probe, child->name.c_str(), nullptr);
    if (a.units == b.units && a.parity == b.parity && std::memcmp(a.name, b.name, a.units * 4u) == 0) return child.get();
  }
  return nullptr;
}

// Entries may come in any order: a folder can be listed before or after the files inside it. Nodes
// keep pointers into entries, which must therefore outlive the tree.
bool BuildTree(const std::vector<Entry>& entries, int charset, Node* root, std::string* error) {
  for (const Entry& e : entries) {
    const std::vector<std::string> parts = SplitPath(e.path, charset);
    if (parts.empty()) {
      *error = "empty path";
      return false;
    }
    Node* at = root;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (parts[i].size() >= static_cast<size_t>(kArchiveSearchNameBytes)) {
        *error = "name too long: " + parts[i];
        return false;
      }
      const bool last = i + 1 == parts.size();
      Node* child = ChildNamed(at, parts[i], charset);
      if (child && (!child->isDirectory && !last)) {
        *error = "a file is used as a folder: " + parts[i];
        return false;
      }
      if (child && last) {
        if (child->isDirectory != e.isDirectory) {
          *error = "file and folder of the same name: " + parts[i];
          return false;
        }
        // A folder first made as a parent gets its entry, and with it its times, here. A folder
        // listed again keeps the first entry, while a repeated file is an error.
        if (!child->entry) child->entry = &e;
        else if (!e.isDirectory) {
          *error = "file listed twice: " + e.path;
          return false;
        }
      }
      if (!child) {
        auto node = std::make_unique<Node>();
        node->name = parts[i];
        node->isDirectory = last ? e.isDirectory : true;
        node->entry = last ? &e : nullptr;
        child = node.get();
        at->children.push_back(std::move(node));
      }
      at = child;
    }
  }
  return true;
}

}  // namespace

// Greedy encoder with an optional look one position ahead. The header is reserved first and filled
// in last, once the total size is known.
std::vector<uint8_t> CompressBlock(const uint8_t* data, size_t size, bool lazy) {
  std::vector<uint8_t> out(kCompressedBlockHeaderSize, 0);
  out.reserve(size + size / 16 + 64);
  const uint8_t escape = LeastFrequentByte(data, size);
  Encoder enc{out, escape};
  Matcher matcher(data, size);
  size_t pos = 0;
  while (pos < size) {
    size_t distance = 0;
    size_t length = matcher.Find(pos, &distance);
    if (length && lazy && pos + 1 < size) {
      size_t nextDistance = 0;
      const size_t next = matcher.Find(pos + 1, &nextDistance);
      // Waiting costs a literal, so the later match must gain at least two bytes: after a match of
      // 5, one of 6 is passed over and one of 7 is taken.
      if (next > length + 1) {
        enc.Literal(data[pos]);
        ++pos;
        length = next;
        distance = nextDistance;
      }
    }
    // A code must be strictly shorter than the bytes it replaces: length 4 at distance 70000 costs
    // five bytes, so a literal goes out instead. The extra one counts the doubling if the first
    // byte is the escape.
    if (length && enc.MatchCost(length, distance) < length + (data[pos] == escape ? 1 : 0)) {
      enc.Match(length, distance);
      pos += length;
    } else {
      enc.Literal(data[pos]);
      ++pos;
    }
  }
  Put32(out, 0, static_cast<uint32_t>(size));
  // This size includes the header.
  Put32(out, 4, static_cast<uint32_t>(out.size()));
  out[8] = escape;
  return out;
}

std::vector<uint8_t> BuildArchive(const std::vector<Entry>& entries, const Options& options, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (options.version < 0 || options.version > kArchiveMaxVersion) {
    *error = "version must be 0 to 4";
    return {};
  }
  const int charset = CharsetFor(options);
  Node root;
  root.isDirectory = true;
  if (!BuildTree(entries, charset, &root, error)) return {};

  // Folders breadth first, so that each folder's entries are consecutive.
  std::vector<Node*> folders{&root};
  // Indexed because the vector grows during the loop, which would invalidate iterators.
  for (size_t i = 0; i < folders.size(); ++i) {
    for (auto& child : folders[i]->children) {
      if (child->isDirectory) folders.push_back(child.get());
    }
  }
  const uint32_t entrySize = static_cast<uint32_t>(ArchiveEntrySize(options.version));
  std::vector<uint8_t> names;
  uint32_t entryCount = 0;
  for (size_t i = 0; i < folders.size(); ++i) {
    folders[i]->dirOffset = static_cast<uint32_t>(i * kArchiveDirSize);
    // Children are numbered folder by folder, so a folder's record needs only its first entry
    // offset and a count. The root has no entry of its own.
    for (auto& child : folders[i]->children) child->entryOffset = entrySize * entryCount++;
  }
  ArchiveState probe{};
  probe.charsetIndex = charset;
  for (Node* folder : folders) {
    for (auto& child : folder->children) {
      ArchiveSearchName search{};
      MakeArchiveSearchName(&search, &probe, child->name.c_str(), nullptr);
      // Each name record holds the unit count, the parity, the search name, the stored name and a
      // terminator, padded to four bytes.
      child->nameOffset = static_cast<uint32_t>(names.size());
      Push16(names, search.units);
      Push16(names, search.parity);
      names.insert(names.end(), search.name, search.name + search.units * 4u);
      names.insert(names.end(), child->name.begin(), child->name.end());
      names.push_back(0);
      while (names.size() % 4) names.push_back(0);
    }
  }

  // Member data, compressed where asked.
  std::vector<uint8_t> dataArea;
  // Zero-filled, so times of folders without an entry and sizes of folders stay 0.
  std::vector<uint8_t> fileTable(static_cast<size_t>(entrySize) * entryCount, 0);
  for (Node* folder : folders) {
    for (auto& child : folder->children) {
      const size_t at = child->entryOffset;
      const Entry* e = child->entry;
      Put32(fileTable, at, child->nameOffset);
      Put32(fileTable, at + 4, child->isDirectory ? kArchiveDirAttribute : 0x20u);
      if (e) {
        Put32(fileTable, at + 8, e->creationTime.low);
        Put32(fileTable, at + 12, e->creationTime.high);
        Put32(fileTable, at + 16, e->lastAccessTime.low);
        Put32(fileTable, at + 20, e->lastAccessTime.high);
        Put32(fileTable, at + 24, e->lastWriteTime.low);
        Put32(fileTable, at + 28, e->lastWriteTime.high);
      }
      if (child->isDirectory) {
        // For a folder this field points into the directory table; for a file it is an offset into
        // the data area.
        Put32(fileTable, at + 32, child->dirOffset);
        // Only 44-byte entries have room for a compressed size; the mark says the member is not
        // compressed.
        if (entrySize == 44) Put32(fileTable, at + 40, kArchiveStoredMark);
        continue;
      }
      const std::vector<uint8_t>& data = e->data;
      if (data.size() > 0x7FFFFFFFu) {
        *error = "file too large: " + e->path;
        return {};
      }
      uint32_t compressed = kArchiveStoredMark;
      const size_t offset = dataArea.size();
      if (options.version >= 2 && options.compression != Compression::None) {
        std::vector<uint8_t> block = CompressBlock(data.data(), data.size());
        if (options.compression == Compression::Always || block.size() < data.size()) {
          compressed = static_cast<uint32_t>(block.size());
          dataArea.insert(dataArea.end(), block.begin(), block.end());
        }
      }
      // Also taken when a block was made but turned out no smaller than the data.
      if (compressed == kArchiveStoredMark) dataArea.insert(dataArea.end(), data.begin(), data.end());
      Put32(fileTable, at + 32, static_cast<uint32_t>(offset));
      Put32(fileTable, at + 36, static_cast<uint32_t>(data.size()));
      if (entrySize == 44) Put32(fileTable, at + 40, compressed);
    }
  }

  std::vector<uint8_t> dirTable;
  for (Node* folder : folders) {
    uint32_t parent = kArchiveNoParent;
    // Searches all folders for the one that owns this node, using the directory offsets set
    // earlier. The root is nobody's child and keeps kArchiveNoParent.
    for (Node* f : folders) {
      for (auto& c : f->children) {
        if (c.get() == folder) parent = f->dirOffset;
      }
    }
    Push32(dirTable, folder == &root ? kArchiveNoParent : folder->entryOffset);
    Push32(dirTable, parent);
    Push32(dirTable, static_cast<uint32_t>(folder->children.size()));
    Push32(dirTable, folder->children.empty() ? 0 : folder->children.front()->entryOffset);
  }

  const uint32_t headerSize = options.version == 4 ? kArchiveHeaderSizeV4 : kArchiveHeaderSizeOld;
  std::vector<uint8_t> table = names;
  // Both table offsets count from the start of the names, not from the start of the image.
  const uint32_t fileTableOffset = static_cast<uint32_t>(table.size());
  table.insert(table.end(), fileTable.begin(), fileTable.end());
  const uint32_t dirTableOffset = static_cast<uint32_t>(table.size());
  table.insert(table.end(), dirTable.begin(), dirTable.end());

  // Summed in 64 bits so that the limit test itself cannot wrap.
  const uint64_t total = uint64_t(headerSize) + table.size() + dataArea.size();
  if (total > 0xFFFFFFFFull) {
    *error = "archive larger than 4 GB";
    return {};
  }
  std::vector<uint8_t> image(headerSize, 0);
  image[0] = 'K';
  image[1] = 'V';
  image[2] = static_cast<uint8_t>(options.version);
  Put32(image, 4, static_cast<uint32_t>(table.size()));
  Put32(image, 8, headerSize + static_cast<uint32_t>(table.size()));  // data start
  Put32(image, 12, headerSize);                                        // table offset
  Put32(image, 16, fileTableOffset);
  Put32(image, 20, dirTableOffset);
  if (options.version == 4) Put32(image, 24, options.codePage);
  image.insert(image.end(), table.begin(), table.end());
  image.insert(image.end(), dataArea.begin(), dataArea.end());

  uint8_t key[kArchiveKeySize];
  if (options.secondKey) {
    MakeArchiveSecondKey(key);
  } else {
    MakeArchiveKey(options.keyString.empty() ? nullptr : options.keyString.c_str(), key);
  }
  // Must come last: it covers the whole image, header included, and any later change would be
  // written unscrambled.
  XorArchiveData(image.size(), image.data(), 0, key);
  return image;
}

bool ReadTree(const std::string& folder, std::vector<Entry>* entries, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path base(folder);
  if (!fs::is_directory(base, ec)) {
    *error = "not a folder: " + folder;
    return false;
  }
  std::vector<fs::path> paths;
  // A listing error ends the loop through ec, which is tested right after it.
  for (fs::recursive_directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) paths.push_back(it->path());
  if (ec) {
    *error = "cannot list " + folder + ": " + ec.message();
    return false;
  }
  // The host lists files in no fixed order; sorting makes equal trees give equal archives. The
  // entry times are left at zero, so file dates do not matter either.
  std::sort(paths.begin(), paths.end());
  for (const fs::path& p : paths) {
    Entry e;
    e.path = fs::relative(p, base, ec).string();
    e.isDirectory = fs::is_directory(p, ec);
    if (!e.isDirectory) {
      std::ifstream in(p, std::ios::binary);
      if (!in) {
        *error = "cannot read " + p.string();
        return false;
      }
      e.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    entries->push_back(std::move(e));
  }
  return true;
}

}  // namespace kvapack
