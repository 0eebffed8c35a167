// Archive state, opening from a caller's image, names, directories and lookups.
#include <cstring>

#include "engine/system/archive.h"
#include "engine/system/memory.h"
#include "engine/system/platform.h"
#include "engine/system/strings.h"
#include "engine/system/win_file.h"

namespace {

// Opens scrambled directory-tree archives from a caller's image and finds their directories and
// files by name. OpenArchiveFromMemory picks the fitting key, unscrambles the image in place and
// points the state at its tables; ReleaseArchive reverses that. A lookup turns one path component
// into an ArchiveSearchName and compares it with the entries of state->currentDir, which the
// directory walk moves. FindArchiveFile, FindArchiveSubdir and ChangeArchiveDir therefore finish a
// pending load and then hold the archive's lock while they use that shared position. Table offsets
// pass through Inside as 64-bit values before the bytes behind them are read.
uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// 8195 / 3 rounded up: the most output bytes that one byte of codes can account for on average.
constexpr uint32_t kMaxArchiveExpansion = 2732;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A lead byte right before the terminator counts as a single byte, so that a step of two never
// jumps over the end of the string.
bool IsLead(const char* p, int charset) { return IsLeadByteInCharset(p, charset) && p[1] != '\0'; }

// Whether [offset, offset + length) lies inside a block of `size` bytes.
bool Inside(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// The component at the start of path: its length in bytes (double-byte aware).
size_t ComponentLength(const char* path, size_t limit, int charset) {
  size_t i = 0;
  while (i < limit && path[i] != '\0' && !IsSeparator(path[i])) {
    // A pair cut in half by limit counts as one byte, which keeps i from running past limit.
    i += (IsLead(path + i, charset) && i + 1 < limit) ? 2 : 1;
  }
  return i;
}

// Position of the first separator in path[0..limit), or limit when there is none.
size_t FindSeparator(const char* path, size_t limit, int charset) { return ComponentLength(path, limit, charset); }

// Builds the form in which names are compared: upper case, zero padded, with a 16-bit byte sum.
// For "ab.png" that is "AB.PNG" plus two zero bytes, units 2 and parity 65+66+46+80+78+71 = 406.
// Only the first component of path is used; its length goes to lengthOut, so a caller can step on
// to the next one.
int BuildSearchName(ArchiveSearchName* out, const char* path, size_t limit, int charset, int* lengthOut) {
  const size_t n = ComponentLength(path, limit, charset);
  // At most 1023 bytes pass, so the padding below always fits into the 1024-byte buffer.
  if (n >= static_cast<size_t>(kArchiveSearchNameBytes)) return -1;
  uint16_t sum = 0;
  for (size_t i = 0; i < n;) {
    // Both bytes of a pair are copied as they are: the second may have the value of a lower-case
    // letter and must not be folded.
    if (IsLead(path + i, charset) && i + 1 < n) {
      out->name[i] = static_cast<uint8_t>(path[i]);
      out->name[i + 1] = static_cast<uint8_t>(path[i + 1]);
      sum = static_cast<uint16_t>(sum + out->name[i] + out->name[i + 1]);
      i += 2;
      continue;
    }
    char c = path[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out->name[i] = static_cast<uint8_t>(c);
    sum = static_cast<uint16_t>(sum + out->name[i]);
    ++i;
  }
  // There is always at least one zero byte: 3 bytes take 1 unit, 4 bytes take 2. An empty
  // component gives one unit of zeros.
  const size_t units = n / 4 + 1;
  std::memset(out->name + n, 0, units * 4 - n);
  out->units = static_cast<uint16_t>(units);
  out->parity = sum;
  if (lengthOut) *lengthOut = static_cast<int>(n);
  return 0;
}

uint32_t TableSize(const ArchiveState* s) { return s->header.tableSize; }

// Finds a name record: u16 unit count, u16 parity, the upper-case name in 4-byte units, then the
// stored name. Returns NULL, with units untouched, when the record's header or upper-case part
// leaves the table.
const uint8_t* NameRecord(const ArchiveState* s, uint32_t nameOffset, uint32_t* units) {
  // The 4 header bytes must be inside the table before the unit count can be read from them.
  if (!Inside(nameOffset, 4, TableSize(s))) return nullptr;
  const uint8_t* record = s->table + nameOffset;
  const uint32_t u = Read16(record);
  if (!Inside(static_cast<uint64_t>(nameOffset) + 4, static_cast<uint64_t>(u) * 4, TableSize(s))) return nullptr;
  *units = u;
  return record;
}

// Compares the cheap fields first: kind, then unit count and parity, and the name bytes only when
// those agree. Equal unit counts also keep memcmp within the 1024 bytes of the search name.
bool EntryMatches(const ArchiveState* s, const ArchiveFileEntry& entry, const ArchiveSearchName* name, bool wantDir) {
  if (((entry.attributes & kArchiveDirAttribute) != 0) != wantDir) return false;
  uint32_t units = 0;
  const uint8_t* record = NameRecord(s, entry.nameOffset, &units);
  if (!record) return false;
  if (units != name->units || Read16(record + 2) != name->parity) return false;
  return std::memcmp(record + 4, name->name, static_cast<size_t>(units) * 4) == 0;
}

// The first entry of the current directory of the wanted kind with this name.
const uint8_t* FindInCurrentDir(const ArchiveState* s, const ArchiveSearchName* name, bool wantDir,
                                ArchiveFileEntry* found) {
  ArchiveDirectory dir;
  if (LoadArchiveDirectory(s, s->currentDir, &dir) != 0) return nullptr;
  for (uint32_t i = 0; i < dir.entryCount; ++i) {
    const uint8_t* bytes = GetArchiveDirEntry(s, &dir, i);
    if (!bytes) return nullptr;  // the rest of the directory lies outside the table
    ArchiveFileEntry entry;
    LoadArchiveEntry(s, bytes, &entry);
    if (EntryMatches(s, entry, name, wantDir)) {
      if (found) *found = entry;
      return bytes;
    }
  }
  return nullptr;
}

// Walks a directory path of `limit` bytes; see ChangeArchiveDir.
int WalkArchiveDir(ArchiveState* s, const char* path, size_t limit, int restoreOnFailure,
                   ArchiveSearchName* lastName) {
  ArchiveSearchName name;
  const int charset = s->charsetIndex;
  const uint32_t start = s->currentDir;
  // Done before the special cases so that an overlong first component fails with nothing moved,
  // and so that each of them has a name to hand to lastName.
  if (BuildSearchName(&name, path, limit, charset, nullptr) != 0) return -1;

  // "." and ".." have a special meaning only as the whole path; as one component of a longer path
  // they are looked up like any other name.
  if (limit == 1 && path[0] == '.') {
    if (lastName) *lastName = name;
    return 0;
  }
  if (limit == 1 && IsSeparator(path[0])) {
    s->currentDir = 0;
    if (lastName) *lastName = name;
    return 0;
  }
  if (limit == 2 && path[0] == '.' && path[1] == '.') {
    if (lastName) *lastName = name;
    ArchiveDirectory dir;
    if (LoadArchiveDirectory(s, s->currentDir, &dir) != 0 || dir.parent == kArchiveNoParent) return -1;
    ArchiveDirectory parent;
    // Loaded only to prove that the parent's offset lies inside the table before it becomes the
    // current directory.
    if (LoadArchiveDirectory(s, dir.parent, &parent) != 0) return -1;
    s->currentDir = dir.parent;
    return 0;
  }
  // A single name needs no restoring: FindArchiveSubdir moves the current directory only when it
  // succeeds.
  if (FindSeparator(path, limit, charset) == limit) {
    if (lastName) *lastName = name;
    return FindArchiveSubdir(s, &name);
  }

  size_t pos = 0;
  while (pos < limit) {
    // Covers a leading separator as well as a doubled one. With A\\B the walk enters A, skips one
    // separator, meets the second here, returns to the root and looks for B there.
    if (IsSeparator(path[pos])) {  // empty component: back to the root
      s->currentDir = 0;
      ++pos;
      continue;
    }
    int length = 0;
    if (BuildSearchName(&name, path + pos, limit - pos, charset, &length) != 0 || FindArchiveSubdir(s, &name) != 0) {
      // Earlier components have already moved the current directory. Without restoreOnFailure it
      // stays at the last directory reached.
      if (restoreOnFailure) s->currentDir = start;
      if (lastName) *lastName = name;
      return -1;
    }
    pos += static_cast<size_t>(length);
    if (pos >= limit) break;
    ++pos;  // the separator; a single trailing one ends the walk
  }
  if (lastName) *lastName = name;
  return 0;
}

}  // namespace

void EnterArchiveLock(ArchiveState* state) {
  if (state->lockReady) PlatformLockEnter(&state->lock);
}

void LeaveArchiveLock(ArchiveState* state) {
  if (state->lockReady) PlatformLockLeave(&state->lock);
}

// A second call changes nothing, so an existing lock is never initialised over. lockReady is set
// last because Enter and Leave go by it.
void MakeArchiveLock(ArchiveState* state) {
  if (state->lockReady) return;
  PlatformLockInit(&state->lock);
  state->lockReady = 1;
}

// Only zeroes the fields. Buffers, file and lock are not released here, so an open state has to go
// through ReleaseArchive first.
int ClearArchiveState(ArchiveState* state) {
  std::memset(state, 0, sizeof(*state));
  return 0;
}

int IsArchiveOpen(const ArchiveState* state) { return (state->image || state->file) ? 1 : 0; }

void LoadArchiveEntry(const ArchiveState* state, const uint8_t* bytes, ArchiveFileEntry* out) {
  out->nameOffset = Read32(bytes);
  out->attributes = Read32(bytes + 4);
  for (int i = 0; i < 2; ++i) {
    out->creationTime[i] = Read32(bytes + 8 + 4 * i);
    out->lastAccessTime[i] = Read32(bytes + 16 + 4 * i);
    out->lastWriteTime[i] = Read32(bytes + 24 + 4 * i);
  }
  out->dataOffset = Read32(bytes + 32);
  out->size = Read32(bytes + 36);
  // Entries of versions 0 and 1 end at byte 40; reading on would take the next entry's bytes. They
  // get the stored mark, so later code sees a plain member.
  out->compressedSize = state->header.version >= 2 ? Read32(bytes + 40) : kArchiveStoredMark;
}

int LoadArchiveDirectory(const ArchiveState* state, uint32_t dirOffset, ArchiveDirectory* out) {
  // Added in 64 bits, since two large 32-bit offsets could wrap round to a small one that looks
  // valid.
  const uint64_t at = static_cast<uint64_t>(state->dirTable) + dirOffset;
  if (!Inside(at, kArchiveDirSize, TableSize(state))) return -1;
  const uint8_t* p = state->table + at;
  out->unused = Read32(p);
  out->parent = Read32(p + 4);
  out->entryCount = Read32(p + 8);
  out->firstEntry = Read32(p + 12);
  return 0;
}

const uint8_t* GetArchiveDirEntry(const ArchiveState* state, const ArchiveDirectory* dir, uint32_t index) {
  if (index >= dir->entryCount) return nullptr;
  const uint64_t size = static_cast<uint64_t>(ArchiveEntrySize(state->header.version));
  // firstEntry is in bytes, not entries: in version 2 and later, index 3 lies 3 * 44 = 132 bytes
  // after it.
  const uint64_t at = static_cast<uint64_t>(state->fileTable) + dir->firstEntry + index * size;
  if (!Inside(at, size, TableSize(state))) return nullptr;
  return state->table + at;
}

int GetArchiveEntryUpperName(const ArchiveState* state, const ArchiveFileEntry* entry, char* out, size_t capacity) {
  uint32_t units = 0;
  const uint8_t* record = NameRecord(state, entry->nameOffset, &units);
  if (!record || capacity == 0) return -1;
  size_t n = 0;
  const size_t bytes = static_cast<size_t>(units) * 4;
  // Stops at the padding, at the end of the units, or with one byte left for the terminator. A
  // longer name is cut and still returns 0.
  while (n < bytes && record[4 + n] != 0 && n + 1 < capacity) {
    out[n] = static_cast<char>(record[4 + n]);
    ++n;
  }
  out[n] = '\0';
  return 0;
}

int GetArchiveEntryStoredName(const ArchiveState* state, const ArchiveFileEntry* entry, char* out, size_t capacity) {
  uint32_t units = 0;
  if (!NameRecord(state, entry->nameOffset, &units) || capacity == 0) return -1;
  // The stored name follows the upper-case units: a record at 16 with 2 units has it at 16 + 4 + 8
  // = 28. It has no length field, so the loop below ends at a zero byte or at the end of the
  // table.
  const uint64_t start = static_cast<uint64_t>(entry->nameOffset) + 4 + static_cast<uint64_t>(units) * 4;
  size_t n = 0;
  while (start + n < TableSize(state) && state->table[start + n] != 0 && n + 1 < capacity) {
    out[n] = static_cast<char>(state->table[start + n]);
    ++n;
  }
  out[n] = '\0';
  return 0;
}

int IsArchiveEntryCompressed(const ArchiveState* state, const ArchiveFileEntry* entry) {
  return state->header.version >= 2 && entry->compressedSize != kArchiveStoredMark;
}

// Directories are refused, because their dataOffset points into the directory table and not at
// member data.
int CheckArchiveEntryData(const ArchiveState* state, const ArchiveFileEntry* entry) {
  if (entry->attributes & kArchiveDirAttribute) return -1;
  const uint64_t at = static_cast<uint64_t>(state->header.dataStart) + entry->dataOffset;
  if (!IsArchiveEntryCompressed(state, entry)) return Inside(at, entry->size, state->imageSize) ? 0 : -1;
  if (entry->compressedSize < static_cast<uint32_t>(kCompressedBlockHeaderSize)) return -1;
  if (!Inside(at, entry->compressedSize, state->imageSize)) return -1;
  // The decompressor returns the size as an int, with -1 meaning failure.
  if (entry->size > 0x7FFFFFFFu) return -1;
  // Three bytes of codes make at most 8195 bytes: a larger size cannot be genuine, and
  // is refused before anything of that size is allocated.
  if (entry->size / kMaxArchiveExpansion > entry->compressedSize - kCompressedBlockHeaderSize) return -1;
  // The block's own header can be compared only when the image is in memory and completely loaded.
  if (state->inMemory && !state->loadPending) {
    const uint8_t* block = state->image + at;
    if (Read32(block) != entry->size || Read32(block + 4) != entry->compressedSize) return -1;
  }
  return 0;
}

int MakeArchiveSearchName(ArchiveSearchName* out, const ArchiveState* state, const char* path, int* length) {
  // The limit is the largest size_t, so the component ends at a separator or at the terminator.
  return BuildSearchName(out, path, static_cast<size_t>(-1), state->charsetIndex, length);
}

int FindArchiveSubdir(ArchiveState* state, const ArchiveSearchName* name) {
  CompleteArchiveLoad(state);
  ArchiveLockScope hold(state);
  ArchiveFileEntry entry;
  if (!FindInCurrentDir(state, name, true, &entry)) return -1;
  ArchiveDirectory dir;
  // For a directory entry dataOffset is an offset in the directory table. The record is loaded to
  // check that offset; its contents are not needed here.
  if (LoadArchiveDirectory(state, entry.dataOffset, &dir) != 0) return -1;
  state->currentDir = entry.dataOffset;
  return 0;
}

int ChangeArchiveDir(ArchiveState* state, const char* path, int restoreOnFailure, ArchiveSearchName* lastName) {
  CompleteArchiveLoad(state);
  ArchiveLockScope hold(state);
  return WalkArchiveDir(state, path, std::strlen(path), restoreOnFailure, lastName);
}

const uint8_t* FindArchiveFile(const char* path, ArchiveState* state) {
  CompleteArchiveLoad(state);
  // The walk moves the current directory and puts it back: one step for other threads.
  ArchiveLockScope hold(state);
  const uint32_t remembered = state->currentDir;
  const int charset = state->charsetIndex;
  const size_t length = std::strlen(path);

  // The folder part is everything up to the last separator, the file name the rest.
  size_t fileStart = 0;
  for (size_t i = 0; i < length;) {
    if (IsSeparator(path[i])) fileStart = i + 1;
    // Pairs are skipped whole, because in some charsets the second byte can equal a backslash and
    // would split the name in the wrong place.
    i += IsLead(path + i, charset) ? 2 : 1;
  }
  const uint8_t* result = nullptr;
  ArchiveSearchName name;
  bool folderReached = true;
  // The folder part keeps its trailing separator: "DIR\A.PNG" walks "DIR\", and "\A.PNG" walks
  // "\", the root. No restoring is asked for, since the position is put back below in every case.
  if (fileStart > 0) folderReached = WalkArchiveDir(state, path, fileStart, 0, nullptr) == 0;
  // A path whose folder part names a file (A\B.PNG with A a file) finds nothing.
  if (folderReached && fileStart < length && BuildSearchName(&name, path + fileStart, length - fileStart, charset, nullptr) == 0) {
    result = FindInCurrentDir(state, &name, false, nullptr);
  }
  state->currentDir = remembered;
  return result;
}

uint8_t* GetArchiveImage(ArchiveState* state) {
  CompleteArchiveLoad(state);
  return state->inMemory ? state->image : nullptr;
}

int GetArchiveFileLocation(ArchiveState* state, const char* path, uint32_t* offset, uint32_t* size) {
  const uint8_t* bytes = FindArchiveFile(path, state);
  if (!bytes) return -1;
  ArchiveFileEntry entry;
  LoadArchiveEntry(state, bytes, &entry);
  if (CheckArchiveEntryData(state, &entry) != 0) return -1;
  // The sum cannot wrap: the check above proved that it lies within imageSize, itself a 32-bit
  // value.
  if (offset) *offset = state->header.dataStart + entry.dataOffset;
  // This is the decompressed size, even when the bytes at offset are a compressed block.
  if (size) *size = entry.size;
  return 0;
}

// ---- opening from memory and the header -----------------------------------------------

// Decodes and checks a header from its unscrambled bytes (at least 8 available; the
// rest of the 28 read when present). fileSize bounds the tables.
int ParseArchiveHeader(const uint8_t* bytes, size_t available, uint64_t fileSize, ArchiveHeader* out) {
  std::memset(out, 0, sizeof(*out));
  if (available < 8 || bytes[0] != 'K' || bytes[1] != 'V') return -1;
  out->magic[0] = 'K';
  out->magic[1] = 'V';
  out->version = Read16(bytes + 2);
  if (out->version > kArchiveMaxVersion) return -1;
  // Version 4 adds the code page as a seventh field; earlier versions leave it 0.
  const size_t headerSize = out->version == 4 ? kArchiveHeaderSizeV4 : kArchiveHeaderSizeOld;
  if (available < headerSize || fileSize < headerSize) return -1;
  out->tableSize = Read32(bytes + 4);
  out->dataStart = Read32(bytes + 8);
  out->tableOffset = Read32(bytes + 12);
  out->fileTableOffset = Read32(bytes + 16);
  out->dirTableOffset = Read32(bytes + 20);
  out->codePage = out->version == 4 ? Read32(bytes + 24) : 0;
  if (!Inside(out->tableOffset, out->tableSize, fileSize)) return -1;
  // Only the start is checked, and it may equal the table's size. GetArchiveDirEntry checks each
  // entry as it is asked for.
  if (out->fileTableOffset > out->tableSize) return -1;
  if (!Inside(out->dirTableOffset, kArchiveDirSize, out->tableSize)) return -1;  // the root
  if (out->dataStart > fileSize) return -1;
  return 0;
}

// Points the state at its table block; the root becomes current.
void SetArchiveTables(ArchiveState* state, uint8_t* table) {
  state->table = table;
  // Read from state->header, which must be filled in before this call.
  state->fileTable = state->header.fileTableOffset;
  state->dirTable = state->header.dirTableOffset;
  state->currentDir = 0;
  state->charsetIndex = ArchiveCharsetFromCodePage(state->header.codePage);
}

int OpenArchiveFromMemory(ArchiveState* state, void* image, size_t imageSize, const char* keyString) {
  if (IsArchiveOpen(state) || !image) return -1;
  if (imageSize > 0xFFFFFFFFu) return -1;
  uint8_t* bytes = static_cast<uint8_t*>(image);
  // The keys are tried on a copy of the header, so the caller's image stays unchanged when neither
  // fits.
  uint8_t head[kArchiveHeaderSizeV4] = {};
  const size_t available = imageSize < sizeof(head) ? imageSize : sizeof(head);
  ArchiveHeader header;
  int opened = -1;
  for (int attempt = 0; attempt < 2 && opened != 0; ++attempt) {
    if (attempt == 0) {
      MakeArchiveKey(keyString, state->key);
    } else {
      // Derived in place from the first key, which is still in state->key.
      MakeArchiveSecondKey(state->key);
    }
    // Copied afresh for each attempt, because the XOR of the previous one has changed head.
    std::memcpy(head, bytes, available);
    XorArchiveData(available, head, 0, state->key);
    if (available < 8 || head[0] != 'K' || head[1] != 'V') continue;
    opened = ParseArchiveHeader(head, available, imageSize, &header);
    if (opened != 0) break;  // the magic matched: a bad header is not retried
  }
  if (opened != 0) {
    std::memset(state->key, 0, sizeof(state->key));
    return -1;
  }
  // Applied to the whole image from offset 0. The same call in ReleaseArchive scrambles it back,
  // as a second XOR with the same key restores each byte.
  XorArchiveData(imageSize, bytes, 0, state->key);
  state->header = header;
  state->image = bytes;
  state->imageSize = static_cast<uint32_t>(imageSize);
  SetArchiveTables(state, bytes + header.tableOffset);
  state->inMemory = 1;
  state->callerImage = 1;
  MakeArchiveLock(state);
  return 0;
}

int ReleaseArchive(ArchiveState* state) {
  if (!IsArchiveOpen(state)) return 0;
  // A load still running uses the buffers and the file that are given up below.
  CompleteArchiveLoad(state);
  // A caller's image is scrambled back and left to its owner; its table lies inside it, so there
  // is nothing to free. An image read from a file is freed with its table block, and a streamed
  // archive closes its file instead.
  if (state->inMemory && state->callerImage) {
    XorArchiveData(state->imageSize, state->image, 0, state->key);
  } else if (state->inMemory) {
    FreeMem(state->image);
    FreeMem(state->ownTable);
  } else {
    CloseWinFile(state->file);
    FreeMem(state->ownTable);
  }
  // Comes before the clearing, which resets lockReady and would lose track of the lock.
  if (state->lockReady) PlatformLockDelete(&state->lock);
  ClearArchiveState(state);
  return 0;
}

int CloseArchive(ArchiveState* state) {
  ReleaseArchive(state);
  // ReleaseArchive returns early for a state that is not open; clearing again leaves that one
  // zeroed too.
  return ClearArchiveState(state);
}
