// Files inside archives read as streams, and archive directory listings.
#include <cstring>

#include "engine/system/archive_files.h"
#include "engine/system/memory.h"
#include "engine/system/platform.h"
#include "engine/system/strings.h"
#include "engine/system/win_file.h"

namespace {

// It lies outside the states 0 to 2 that the header lists. PollArchiveMemberLoad has no branch for
// it and returns 1, so waiting on a failed member ends at once.
constexpr int kFailedMember = 3;  // asyncState of a member whose data could not be read

// Serves both as an offset into the archive file and as an index into the in-memory image. It also
// fixes the key phase when bytes are unscrambled.
uint32_t DataAt(const ArchiveMemberStream* m) {
  return m->archive->header.dataStart + m->entry.dataOffset;
}

// Moves the archive file to `at` unless it is there already (the caller holds the lock).
int PlaceArchiveFile(ArchiveState* state, uint32_t at) {
  if (static_cast<uint32_t>(TellWinFile(state->file)) == at) return 0;
  return SeekWinFile(state->file, static_cast<int>(at), 0);
}

// Posts a read of count bytes at `at` without waiting; the bytes arrive scrambled once
// the archive file is idle. The file thread runs its commands in order, so a later
// user's seek waits until this read has landed.
int StartArchiveRead(ArchiveState* state, uint32_t at, void* dest, uint32_t count) {
  // The lock spans seek and post together; another user moving the file position in between would
  // make the read fetch the wrong bytes.
  ArchiveLockScope hold(state);
  if (PlaceArchiveFile(state, at) != 0) return -1;
  return ReadWinFile(dest, count, 1, state->file) == 1 ? 0 : -1;
}

// Reads and unscrambles count bytes at `at`, with no other thread's seek in between.
int ReadArchiveAt(ArchiveState* state, uint32_t at, void* dest, uint32_t count) {
  ArchiveLockScope hold(state);
  if (PlaceArchiveFile(state, at) != 0) return -1;
  return ReadArchiveBytes(-1, state->file, dest, count, state->key);
}

// Unscrambling and decompression happen inside the poll, on the calling thread, so a member's data
// must not be used before this returns. Members opened without async pass straight through.
void WaitForMember(ArchiveMemberStream* m) {
  while (!PollArchiveMemberLoad(m)) PlatformSleep(1);
}

// A lead byte directly before the terminator counts as a single byte, so two-byte steps cannot
// jump over the end of the string.
bool IsLead(const char* p, int charset) { return IsLeadByteInCharset(p, charset) && p[1] != '\0'; }

// Only ASCII letters change. Two-byte characters are skipped whole because their second byte can
// have the value of a lowercase letter.
void UpperCaseIn(char* text, int charset) {
  for (char* p = text; *p;) {
    if (IsLead(p, charset)) {
      p += 2;
      continue;
    }
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    ++p;
  }
}

void CopyBounded(char* out, const char* text, size_t length, size_t capacity) {
  if (length >= capacity) length = capacity - 1;
  std::memcpy(out, text, length);
  out[length] = '\0';
}

void FillDotInfo(FindFileInfo* info, const char* name) {
  std::memset(info, 0, sizeof(*info));
  CopyBounded(info->name, name, std::strlen(name), sizeof(info->name));
  info->isDirectory = 1;
}

}  // namespace

// ---- members ----

int OpenArchiveMember(ArchiveMemberStream* m, ArchiveState* state, const char* path, int async) {
  CompleteArchiveLoad(state);
  // Every failing return below leaves data and readBuffer null, so a later close finds no buffer
  // that was already freed.
  std::memset(m, 0, sizeof(*m));
  const uint8_t* bytes = FindArchiveFile(path, state);
  if (!bytes) return -1;
  ArchiveFileEntry entry;
  LoadArchiveEntry(state, bytes, &entry);
  if (CheckArchiveEntryData(state, &entry) != 0) return -1;
  m->archive = state;
  m->entry = entry;
  m->async = async;
  // A stored file keeps data null, which tells ReadArchiveMember to take its bytes from the image
  // or the archive file.
  if (!IsArchiveEntryCompressed(state, &entry)) return 0;

  // An empty file still gets one byte, because a non-null data pointer is what marks a member as
  // decompressed.
  uint8_t* data = static_cast<uint8_t*>(AllocMem(entry.size ? entry.size : 1, "archive_members.cpp", 0));
  if (!data) return -1;
  const uint32_t at = DataAt(m);
  if (state->inMemory) {
    if (DecompressArchiveBlock(state->image + at, entry.compressedSize, data, entry.size) != static_cast<int>(entry.size)) {
      FreeMem(data);
      return -1;
    }
    m->data = data;
    return 0;
  }
  uint8_t* block = static_cast<uint8_t*>(AllocMem(entry.compressedSize, "archive_members.cpp", 0));
  if (!block) {
    FreeMem(data);
    return -1;
  }
  m->data = data;
  if (async) {
    if (StartArchiveRead(state, at, block, entry.compressedSize) != 0) {
      FreeMem(block);
      FreeMem(data);
      std::memset(m, 0, sizeof(*m));
      return -1;
    }
    // The member owns the block from here on; PollArchiveMemberLoad frees it once the bytes have
    // landed and been decompressed.
    m->readBuffer = block;
    // The key phase depends on the file offset: with the 12-byte key, a block at offset 100 starts
    // with key byte 4.
    m->pendingOffset = at;
    m->asyncState = 1;
    return 0;
  }
  const bool ok = ReadArchiveAt(state, at, block, entry.compressedSize) == 0 &&
                  DecompressArchiveBlock(block, entry.compressedSize, data, entry.size) == static_cast<int>(entry.size);
  FreeMem(block);
  if (!ok) {
    FreeMem(data);
    std::memset(m, 0, sizeof(*m));
    return -1;
  }
  return 0;
}

// Returns 0 while a read is running and 1 once the member is settled, failed or not. Each branch
// leaves its state after unscrambling, since a second XOR would scramble the bytes again.
int PollArchiveMemberLoad(ArchiveMemberStream* m) {
  if (!m->async) return 1;
  if (m->asyncState == 1) {
    if (!CheckWinFileIdle(m->archive->file)) return 0;
    XorArchiveData(m->entry.compressedSize, m->readBuffer, m->pendingOffset, m->archive->key);
    const int size = DecompressArchiveBlock(m->readBuffer, m->entry.compressedSize, m->data, m->entry.size);
    FreeMem(m->readBuffer);
    m->readBuffer = nullptr;
    m->asyncState = size == static_cast<int>(m->entry.size) ? 0 : kFailedMember;
  } else if (m->asyncState == 2) {
    // The destination is the caller's own buffer; it must stay valid, and its contents count as
    // scrambled, until this poll returns 1.
    if (!CheckWinFileIdle(m->archive->file)) return 0;
    XorArchiveData(m->pendingLength, m->pendingDest, m->pendingOffset, m->archive->key);
    m->asyncState = 0;
  }
  return 1;
}

size_t ReadArchiveMember(ArchiveMemberStream* m, void* dest, size_t count) {
  WaitForMember(m);
  if (m->asyncState == kFailedMember) {
    m->endFlag = 1;
    return 0;
  }
  if (m->endFlag) return 0;
  // Only a read that starts at the end sets the flag. With size 10 and position 8, a request for 5
  // bytes returns 2 with the flag clear; the next read returns 0 and sets it.
  if (m->position >= m->entry.size) {
    m->endFlag = 1;
    return 0;
  }
  const uint32_t remain = m->entry.size - m->position;
  // Clamping comes before the narrowing to 32 bits, so a large request cannot lose its upper bits.
  if (count > remain) count = remain;
  const uint32_t n = static_cast<uint32_t>(count);
  ArchiveState* state = m->archive;
  if (m->data) {
    std::memcpy(dest, m->data + m->position, n);
  } else if (state->inMemory) {
    std::memcpy(dest, state->image + DataAt(m) + m->position, n);
  } else {
    const uint32_t at = DataAt(m) + m->position;
    if (m->async) {
      if (StartArchiveRead(state, at, dest, n) != 0) return 0;
      m->pendingDest = static_cast<uint8_t*>(dest);
      m->pendingLength = n;
      m->pendingOffset = at;
      m->asyncState = 2;
    } else if (ReadArchiveAt(state, at, dest, n) != 0) {
      return 0;
    }
  }
  // A posted read advances the position at once, although its bytes are still on their way; the
  // next call on the member waits for them first.
  m->position += n;
  m->endFlag = 0;
  return n;
}

// The result is clamped to the file: for size 100 and origin 2, offset -30 gives 70 and offset 5
// gives 100. An origin other than 1 or 2 counts from the start. The archive file itself moves only
// at the next read.
int SeekArchiveMember(ArchiveMemberStream* m, int64_t offset, int origin) {
  WaitForMember(m);
  int64_t position = offset;
  if (origin == 1) position += m->position;
  if (origin == 2) position += m->entry.size;
  if (position < 0) position = 0;
  if (position > m->entry.size) position = m->entry.size;
  m->position = static_cast<uint32_t>(position);
  m->endFlag = 0;
  return 0;
}

int64_t TellArchiveMember(ArchiveMemberStream* m) {
  WaitForMember(m);
  return m->position;
}

// Reports the flag, not the position, so an empty member gives 0 until a read has been tried.
int CheckArchiveMemberEof(ArchiveMemberStream* m) {
  WaitForMember(m);
  return m->endFlag ? -1 : 0;
}

int CloseArchiveMember(ArchiveMemberStream* m) {
  // A running read still writes into readBuffer or the caller's buffer, so it must land before
  // anything is freed.
  if (m->archive) WaitForMember(m);
  FreeMem(m->data);
  FreeMem(m->readBuffer);
  std::memset(m, 0, sizeof(*m));
  return 0;
}

// ---- wildcard names and listings ----

int MatchWildcardName(const char* name, const char* pattern, const ArchiveState* state) {
  const int charset = state ? state->charsetIndex : 0;
  const char* n = name;
  const char* p = pattern;
  for (;;) {
    if (*p == '\0') return *n == '\0' ? 0 : -1;
    if (IsLead(p, charset)) {
      // The second byte is looked at only when the first agrees, which keeps the comparison inside
      // the name.
      if (n[0] != p[0] || n[1] != p[1]) return -1;
      n += 2;
      p += 2;
      continue;
    }
    // The pattern *.TXT accepts A.TXT but not A.B.TXT, where the star stops at the first dot and B
    // then fails against T.
    if (*p == '*') {
      while (*p == '*') ++p;
      if (*p == '\0') return 0;
      // No backtracking: the first occurrence of the next pattern byte is taken.
      while (*n != '\0' && *n != *p) ++n;
      if (*n == '\0') return -1;
      ++n;
      ++p;
      continue;
    }
    if (*n == '\0') return -1;
    if (*p != '?' && *p != *n) return -1;
    ++n;
    ++p;
  }
}

int SplitArchivePath(const char* path, const ArchiveState* state, char* filePart, char* folderPart) {
  const int charset = state ? state->charsetIndex : 0;
  const size_t length = std::strlen(path);
  size_t split = 0;
  // Tells a separator at index 0 from none at all: "/a.png" and "a.png" both give an empty folder
  // and the file "a.png".
  bool found = false;
  for (size_t i = 0; i < length;) {
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') {
      split = i;
      found = true;
    }
    // Stepping by whole characters keeps a second byte with the value of a backslash from being
    // taken as a separator.
    i += IsLead(path + i, charset) ? 2 : 1;
  }
  if (folderPart) CopyBounded(folderPart, path, found ? split : 0, 260);
  if (filePart) {
    const size_t start = found ? split + 1 : 0;
    CopyBounded(filePart, path + start, length - start, 260);
  }
  return 0;
}

ArchiveListing* FindFirstArchiveEntry(ArchiveState* state, const char* pattern, FindFileInfo* info) {
  CompleteArchiveLoad(state);
  auto* listing = static_cast<ArchiveListing*>(AllocMemZeroed(sizeof(ArchiveListing), "archive_members.cpp", 0));
  if (!listing) return nullptr;
  char filePart[260];
  char folderPart[260];
  SplitArchivePath(pattern, state, filePart, folderPart);
  // Entries are compared by their upper-case names, so the pattern must be upper case too.
  UpperCaseIn(filePart, state->charsetIndex);
  UpperCaseIn(folderPart, state->charsetIndex);
  uint32_t listed = 0;
  int changed = 0;
  {
    // The change and its undoing are one step for the archive's other users.
    ArchiveLockScope hold(state);
    // ChangeArchiveDir works on the archive's shared current directory, so it is borrowed to
    // resolve the folder and put back even on failure. An empty folder part lists the current
    // directory.
    const uint32_t saved = state->currentDir;
    if (folderPart[0] != '\0') changed = ChangeArchiveDir(state, folderPart, 0, nullptr);
    listed = state->currentDir;
    state->currentDir = saved;
  }
  if (changed != 0) {
    FreeMem(listing);
    return nullptr;
  }
  listing->archive = state;
  CopyBounded(listing->pattern, filePart, std::strlen(filePart), sizeof(listing->pattern));
  listing->directory = listed;
  listing->index = 0;
  if (FindNextArchiveEntry(listing, info) != 0) {
    FreeMem(listing);
    return nullptr;
  }
  ++listing->index;
  return listing;
}

// On success the index stays on the entry found; the caller must step it before the next call, as
// FindFirstArchiveEntry does, or the same entry comes back.
int FindNextArchiveEntry(ArchiveListing* listing, FindFileInfo* info) {
  const ArchiveState* state = listing->archive;
  ArchiveDirectory dir;
  if (LoadArchiveDirectory(state, listing->directory, &dir) != 0) return -1;
  // A directory without a parent lists only "."; others list "." and ".." first. With 3 entries
  // and a parent, indexes 0 and 1 are the dots and 2 to 4 are entries 0 to 2.
  const uint32_t dots = dir.parent == kArchiveNoParent ? 1 : 2;
  // The sum is 64-bit because a large entry count plus the dots could wrap in 32 bits.
  const uint64_t end = static_cast<uint64_t>(dots) + dir.entryCount;
  char name[kArchiveSearchNameBytes + 1];
  for (uint64_t index = listing->index; index < end; ++index) {
    if (index < dots) {
      const char* dotName = index == 0 ? "." : "..";
      if (MatchWildcardName(dotName, listing->pattern, state) != 0) continue;
      listing->index = static_cast<uint32_t>(index);
      if (info) FillDotInfo(info, dotName);
      return 0;
    }
    const uint8_t* bytes = GetArchiveDirEntry(state, &dir, static_cast<uint32_t>(index - dots));
    if (!bytes) break;  // the rest of the directory lies outside the table
    ArchiveFileEntry entry;
    LoadArchiveEntry(state, bytes, &entry);
    if (GetArchiveEntryUpperName(state, &entry, name, sizeof(name)) != 0) continue;
    if (MatchWildcardName(name, listing->pattern, state) != 0) continue;
    listing->index = static_cast<uint32_t>(index);
    if (info) {
      std::memset(info, 0, sizeof(*info));
      GetArchiveEntryStoredName(state, &entry, info->name, sizeof(info->name));
      info->isDirectory = (entry.attributes & kArchiveDirAttribute) ? 1 : 0;
      info->sizeLow = entry.size;
      info->sizeHigh = 0;
      ConvertFileTimeToLocal(entry.creationTime[0], entry.creationTime[1], &info->creationTime);
      ConvertFileTimeToLocal(entry.lastWriteTime[0], entry.lastWriteTime[1], &info->lastWriteTime);
    }
    return 0;
  }
  // Parking the index at the end makes further calls fail as well instead of scanning the
  // directory again.
  listing->index = end > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(end);
  return -1;
}

void CloseArchiveListing(ArchiveListing* listing) { FreeMem(listing); }
