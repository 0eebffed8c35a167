// The archive-aware FileAccessTable: archive mapping of paths, the archive cache and
// the open-file table.
#include <cstring>

#include "engine/system/archive_files.h"
#include "engine/system/log.h"
#include "engine/system/memory.h"
#include "engine/system/platform.h"
#include "engine/system/strings.h"
#include "engine/system/win_file.h"

namespace {

// Provides file access that looks inside archives: a folder in a path may be replaced by an
// archive of the same name plus extension. Opening a file maps its path to a cached archive and an
// inner path, or falls back to the disk, and stores the result in a slot whose number becomes the
// handle. Reads, seeks and closes find the record through that handle and pass on to the archive
// member or the disk file. A mapping takes a reference on its archive, which the matching close
// gives back. The layer's lock guards the cache and the slot table and must exist before either is
// used.
constexpr int kPathTooLong = -2;

// An open archive and the full path it was opened under. At refCount 0 it stays open for the next
// lookup until CloseUnusedArchives removes it.
struct ArchiveCacheEntry {
  int refCount;
  ArchiveState state;
  char path[kArchivePathBytes];
};

// inArchive decides which fields count: cacheIndex and member for an archive member, winFile for a
// disk file.
struct ArcFileRecord {
  int inArchive;
  WinFileRecord* winFile;
  int cacheIndex;
  ArchiveMemberStream member;
};

// State of one search; its address is the handle given to the caller. inArchive selects listing
// and cacheIndex, otherwise winFind is used.
struct ArcFindRecord {
  int inArchive;
  int cacheIndex;
  ArchiveListing* listing;
  intptr_t winFind;
};

struct ArchiveLayer {
  int initialised;
  PlatformLock lock;
  ArchiveCacheEntry* cache[kMaxArchiveCache];
  int cacheCount;
  ArcFileRecord* files[kMaxArchiveOpenFiles];
  int fileCount;
  // Length of the folder part of lastPath: for C:\DATA.KVA it is 7, the length of C:\DATA.
  int lastPrefixLength;  // 0: no archive remembered
  int lastIndex;
  char lastPath[kArchivePathBytes];
  // Settings that nothing changes: built-in key, "KVA", archives before the disk.
  int useKeyString;
  char keyString[64];
  char extension[64];
  int plainFirst;
};

ArchiveLayer g_layer;

void Lock() { PlatformLockEnter(&g_layer.lock); }
void Unlock() { PlatformLockLeave(&g_layer.lock); }

const char* Extension() { return g_layer.extension[0] ? g_layer.extension : "KVA"; }

// The low 28 bits of a handle are the slot; the bits above are the tag added by OpenArcFile.
// Returns NULL for a slot out of range or empty.
ArcFileRecord* FileRecord(StreamHandle handle) {
  const uint32_t slot = static_cast<uint32_t>(handle) & 0x0FFFFFFFu;
  if (slot >= static_cast<uint32_t>(kMaxArchiveOpenFiles)) return nullptr;
  return g_layer.files[slot];
}

// Component length at p (up to a backslash or the end), double-byte aware.
size_t ComponentLength(const char* p) {
  // Uses the process's charset, since this path comes from the program; names inside an archive go
  // by the archive's own code page.
  const int charset = GetCurrentCharsetIndex();
  size_t i = 0;
  while (p[i] != '\0' && p[i] != '\\') {
    i += (IsLeadByteInCharset(p + i, charset) && p[i + 1] != '\0') ? 2 : 1;
  }
  return i;
}

// Fills in the results of a successful mapping. archivePath must have room for kArchivePathBytes,
// as the whole buffer is copied; either path may be NULL.
int FinishMapping(int index, const char* full, size_t innerStart, int* indexOut, char* archivePath, char* innerPath) {
  *indexOut = index;
  if (archivePath) std::memcpy(archivePath, g_layer.cache[index]->path, kArchivePathBytes);
  if (innerPath) {
    const size_t n = std::strlen(full + innerStart);
    std::memcpy(innerPath, full + innerStart, n + 1);
  }
  return 0;
}

// Opens a file record's target: the archive member, or the disk file.
int OpenFromArchive(ArcFileRecord* record, const char* name, int async, int* mapped) {
  int index = -1;
  char inner[kArchivePathBytes];
  const int result = MapPathToArchive(name, &index, nullptr, inner);
  *mapped = result == 0;
  // Kept apart from a plain miss, so that OpenRecord does not go on to try the disk.
  if (result == kPathTooLong) return kPathTooLong;
  if (result != 0) return -1;
  if (OpenArchiveMember(&record->member, &g_layer.cache[index]->state, inner, async) != 0) {
    // The mapping took a reference. It is given back when the member does not open, and otherwise
    // kept until CloseArcFile.
    ReleaseCachedArchive(index);
    return -1;
  }
  record->inArchive = 1;
  record->cacheIndex = index;
  return 0;
}

int OpenFromDisk(ArcFileRecord* record, const char* name, int useCache, int async) {
  record->winFile = OpenWinFile(name, useCache, 1, async);
  return record->winFile ? 0 : -1;
}

// Tries archives first and then the disk, or the reverse with plainFirst. In the usual order a
// file missing from an archive that was found is a failure, even if the disk has one at that path.
int OpenRecord(ArcFileRecord* record, const char* name, int useCache, int async) {
  int mapped = 0;
  if (g_layer.plainFirst) {
    if (OpenFromDisk(record, name, useCache, async) == 0) return 0;
    return OpenFromArchive(record, name, async, &mapped);
  }
  const int result = OpenFromArchive(record, name, async, &mapped);
  if (result == 0) return 0;
  // Under a folder replaced by an archive the disk is never tried.
  if (mapped || result == kPathTooLong) return -1;
  return OpenFromDisk(record, name, useCache, async);
}

}  // namespace

// ---- the layer ----

namespace {

// The table starts the layer on first use, and the first uses may come from several
// threads at once: the start runs exactly once, and every caller sees it finished.
PlatformOnceGuard g_layerStart;

void StartArchiveLayer(void* started) {
  std::memset(&g_layer, 0, sizeof(g_layer));
  PlatformLockInit(&g_layer.lock);
  // Slot 0 is a real cache index, so the zero left by memset would not mean "none".
  g_layer.lastIndex = -1;
  g_layer.initialised = 1;
  if (started) *static_cast<bool*>(started) = true;
}

void EnsureArchiveLayer() { PlatformRunOnce(&g_layerStart, StartArchiveLayer, nullptr); }

}  // namespace

// Returns 0 only to the call that actually started the layer. StartArchiveLayer sets the flag when
// it runs, so a call on a layer already started gets -1.
int InitArchiveLayer() {
  bool started = false;
  PlatformRunOnce(&g_layerStart, StartArchiveLayer, &started);
  return started ? 0 : -1;
}

int EndArchiveLayer() {
  if (!g_layer.initialised) return -1;
  CloseUnusedArchives();
  PlatformLockDelete(&g_layer.lock);
  g_layer.initialised = 0;
  g_layer.lastPrefixLength = 0;
  g_layer.lastIndex = -1;
  // Lets the next use start the layer again; otherwise it would go on with a deleted lock.
  PlatformResetOnce(&g_layerStart);
  return 0;
}

int GetCachedArchiveCount() { return g_layer.cacheCount; }
int GetOpenArcFileCount() { return g_layer.fileCount; }

int MakeArchiveFullPath(char* output, const char* path) {
  return BuildFullPath(path, output, kArchivePathBytes, nullptr, 1);
}

// Returns the slot of the archive at this path with one more reference, opening it if needed, or
// -1. OpenArcFile and FindFirstArcFile reach it through MapPathToArchive with the layer's lock
// held, which protects the counts and slots.
int OpenCachedArchive(int hint, const char* path, int wholeLoad, int async) {
  // The hint only saves the search. Its path is compared because the slot may have been emptied or
  // given to another archive since.
  if (hint >= 0 && hint < kMaxArchiveCache && g_layer.cache[hint] && std::strcmp(g_layer.cache[hint]->path, path) == 0) {
    ++g_layer.cache[hint]->refCount;
    return hint;
  }
  int freeSlot = -1;
  // Goes on after finding a free slot, since the same archive may sit in a later one and must not
  // be opened twice.
  for (int i = 0; i < kMaxArchiveCache; ++i) {
    ArchiveCacheEntry* entry = g_layer.cache[i];
    if (!entry) {
      freeSlot = i;
      continue;
    }
    if (std::strcmp(entry->path, path) == 0) {
      ++entry->refCount;
      return i;
    }
  }
  if (std::strlen(path) >= static_cast<size_t>(kArchivePathBytes)) return -1;
  // Only a full cache makes unused archives close. When all of them are referenced the open fails.
  if (g_layer.cacheCount >= kMaxArchiveCache) {
    CloseUnusedArchives();
    if (g_layer.cacheCount >= kMaxArchiveCache) return -1;
    freeSlot = -1;
  }
  if (freeSlot < 0) {
    for (int i = 0; i < kMaxArchiveCache && freeSlot < 0; ++i) {
      if (!g_layer.cache[i]) freeSlot = i;
    }
  }
  auto* entry = static_cast<ArchiveCacheEntry*>(AllocMemZeroed(sizeof(ArchiveCacheEntry), "archive_files.cpp", 0));
  if (!entry) return -1;
  const char* key = g_layer.useKeyString ? g_layer.keyString : nullptr;
  const int opened = wholeLoad ? OpenArchiveFromFile(&entry->state, path, key, async)
                               : OpenArchiveStreamed(&entry->state, path, key);
  // A failure is not remembered: the next lookup of this path tries to open it again.
  if (opened != 0) {
    FreeMem(entry);
    return -1;
  }
  entry->refCount = 1;
  std::memcpy(entry->path, path, std::strlen(path) + 1);
  g_layer.cache[freeSlot] = entry;
  ++g_layer.cacheCount;
  return freeSlot;
}

// Only lowers the count; the archive stays open. An index out of range or an empty slot is
// ignored.
void ReleaseCachedArchive(int index) {
  if (index < 0 || index >= kMaxArchiveCache || !g_layer.cache[index]) return;
  if (g_layer.cache[index]->refCount > 0) --g_layer.cache[index]->refCount;
}

void CloseUnusedArchives() {
  for (int i = 0; i < kMaxArchiveCache; ++i) {
    ArchiveCacheEntry* entry = g_layer.cache[i];
    if (!entry || entry->refCount > 0) continue;
    CloseArchive(&entry->state);
    FreeMem(entry);
    g_layer.cache[i] = nullptr;
    --g_layer.cacheCount;
  }
}

// Finds the archive that stands in for one of the path's folders. Returns 0 with a reference the
// caller must release, -1 when there is none, or kPathTooLong. For C:\DATA\BG\A.PNG it tries
// C:.KVA, C:\DATA.KVA and C:\DATA\BG.KVA; if the second opens, the inner path is BG\A.PNG. The
// outermost archive wins.
int MapPathToArchive(const char* path, int* index, char* archivePath, char* innerPath) {
  char full[kArchivePathBytes];
  if (MakeArchiveFullPath(full, path) != 0) return kPathTooLong;

  const int prefix = g_layer.lastPrefixLength;
  // Shortcut for files from the same archive as last time. The backslash test keeps C:\DATA2\A.PNG
  // from matching a remembered C:\DATA.
  if (prefix > 0 && std::strncmp(full, g_layer.lastPath, static_cast<size_t>(prefix)) == 0 && full[prefix] == '\\') {
    const int found = OpenCachedArchive(g_layer.lastIndex, g_layer.lastPath, 0, 0);
    if (found < 0) return -1;
    g_layer.lastIndex = found;
    return FinishMapping(found, full, static_cast<size_t>(prefix) + 1, index, archivePath, innerPath);
  }

  // Try the folders from the root down; the file name itself never.
  char candidate[kArchivePathBytes];
  char archive[kArchivePathBytes];
  const char* extension = Extension();
  size_t length = 0;
  size_t pos = 0;
  // A network path starts with two backslashes. They are copied first, as they would otherwise
  // read as an empty component and end the search.
  if (full[0] == '\\' && full[1] == '\\') {
    candidate[0] = candidate[1] = '\\';
    length = pos = 2;
  }
  for (;;) {
    const size_t n = ComponentLength(full + pos);
    // A component that ends the string is the file name, so the search is over; so is it at an
    // empty component.
    if (n == 0 || full[pos + n] == '\0') return -1;
    // The 2 is for the dot and the terminator.
    if (length + n + 2 + std::strlen(extension) > sizeof(archive)) return -1;
    std::memcpy(candidate + length, full + pos, n);
    length += n;
    candidate[length] = '\0';
    std::memcpy(archive, candidate, length);
    archive[length] = '.';
    std::memcpy(archive + length + 1, extension, std::strlen(extension) + 1);
    pos += n + 1;  // past the backslash
    const int found = OpenCachedArchive(-1, archive, 0, 0);
    if (found >= 0) {
      g_layer.lastPrefixLength = static_cast<int>(length);
      g_layer.lastIndex = found;
      std::memcpy(g_layer.lastPath, archive, std::strlen(archive) + 1);
      return FinishMapping(found, full, pos, index, archivePath, innerPath);
    }
    // Overwrites the terminator, so that the next component is appended to the folders already
    // tried.
    candidate[length++] = '\\';
  }
}

// ---- table functions ----

StreamHandle OpenArcFile(const char* name, int useCache, int unused, int asyncRead) {
  // Must come before Lock(), because the start of the layer is what initialises the lock.
  EnsureArchiveLayer();
  Lock();
  if (g_layer.fileCount >= kMaxArchiveOpenFiles) {
    Unlock();
    WriteLog("同時に開けるファイルの数が限界を超えました\n");
    return 0;
  }
  // The count checked above is below the maximum, so the loop stops at a free slot.
  int slot = 0;
  while (slot < kMaxArchiveOpenFiles && g_layer.files[slot]) ++slot;
  auto* record = static_cast<ArcFileRecord*>(AllocMemZeroed(sizeof(ArcFileRecord), "archive_files.cpp", 0));
  if (!record) {
    Unlock();
    WriteLog("ファイルの情報を格納するメモリの確保に失敗しました\n");
    return 0;
  }
  if (OpenRecord(record, name, useCache, asyncRead) != 0) {
    FreeMem(record);
    Unlock();
    return 0;
  }
  g_layer.files[slot] = record;
  ++g_layer.fileCount;
  Unlock();
  return static_cast<StreamHandle>(static_cast<uint32_t>(slot) | kArchiveFileHandleTag);
}

int CloseArcFile(StreamHandle handle) {
  Lock();
  ArcFileRecord* record = FileRecord(handle);
  if (!record) {
    Unlock();
    return -1;
  }
  if (record->inArchive) {
    // The archive stays open at a count of 0, and the lock held here keeps OpenCachedArchive from
    // closing it before the member below is done with it.
    ReleaseCachedArchive(record->cacheIndex);
    CloseArchiveMember(&record->member);
  } else {
    CloseWinFile(record->winFile);
  }
  FreeMem(record);
  g_layer.files[static_cast<uint32_t>(handle) & 0x0FFFFFFFu] = nullptr;
  --g_layer.fileCount;
  Unlock();
  return 0;
}

int64_t TellArcFile(StreamHandle handle) {
  ArcFileRecord* r = FileRecord(handle);
  if (!r) return -1;
  return r->inArchive ? TellArchiveMember(&r->member) : TellWinFile(r->winFile);
}

int SeekArcFile(StreamHandle handle, int64_t position, int origin) {
  ArcFileRecord* r = FileRecord(handle);
  if (!r) return -1;
  return r->inArchive ? SeekArchiveMember(&r->member, position, origin)
                      : SeekWinFile(r->winFile, position, origin);
}

size_t ReadArcFile(void* buffer, size_t elementSize, size_t count, StreamHandle handle) {
  ArcFileRecord* r = FileRecord(handle);
  // An element size of 0 would divide by zero further down.
  if (!r || elementSize == 0) return 0;
  if (!r->inArchive) return ReadWinFile(buffer, elementSize, count, r->winFile);
  // Members are below 4 GB: a larger request is simply cut to what remains.
  const size_t bytes = count > static_cast<size_t>(0xFFFFFFFFu) / elementSize ? 0xFFFFFFFFu : count * elementSize;
  // Counts whole elements only: 10 bytes read as 4-byte elements return 2.
  return ReadArchiveMember(&r->member, buffer, bytes) / elementSize;
}

int CheckArcFileEof(StreamHandle handle) {
  ArcFileRecord* r = FileRecord(handle);
  if (!r) return -1;
  return r->inArchive ? CheckArchiveMemberEof(&r->member) : CheckWinFileEof(r->winFile);
}

int CheckArcFileIdle(StreamHandle handle) {
  ArcFileRecord* r = FileRecord(handle);
  if (!r) return -1;
  return r->inArchive ? PollArchiveMemberLoad(&r->member) : CheckWinFileIdle(r->winFile);
}

int SetArcCurrentDir(const char* path) {
  SetWinCurrentDir(path);
  return 0;
}

int GetArcCurrentDir(char* buffer) {
  GetProcessCurrentDir(buffer, kArchivePathBytes);
  return 0;
}

intptr_t FindFirstArcFile(const char* pattern, FindFileInfo* info) {
  EnsureArchiveLayer();
  auto* find = static_cast<ArcFindRecord*>(AllocMemZeroed(sizeof(ArcFindRecord), "archive_files.cpp", 0));
  if (!find) return -1;
  int index = -1;
  char inner[kArchivePathBytes];
  // The lock covers only the mapping. The reference taken there keeps the cache entry alive while
  // the listing uses its state without the lock.
  Lock();
  const int mapped = MapPathToArchive(pattern, &index, nullptr, inner);
  Unlock();
  if (mapped == 0) {
    find->inArchive = 1;
    find->cacheIndex = index;
    find->listing = FindFirstArchiveEntry(&g_layer.cache[index]->state, inner, info);
    // Once an archive was found, a pattern with no match in it fails here and the disk is not
    // searched.
    if (!find->listing) {
      Lock();
      ReleaseCachedArchive(index);
      Unlock();
      FreeMem(find);
      return -1;
    }
    return reinterpret_cast<intptr_t>(find);
  }
  find->winFind = mapped == kPathTooLong ? -1 : FindFirstWinFile(pattern, info);
  if (find->winFind == -1) {
    FreeMem(find);
    return -1;
  }
  return reinterpret_cast<intptr_t>(find);
}

int FindNextArcFile(intptr_t handle, FindFileInfo* info) {
  auto* find = reinterpret_cast<ArcFindRecord*>(handle);
  if (!find->inArchive) return FindNextWinFile(find->winFind, info);
  if (FindNextArchiveEntry(find->listing, info) != 0) return -1;
  // Reached only after a successful step; a failed one returns above without moving the index
  // here.
  ++find->listing->index;
  return 0;
}

int CloseArcFind(intptr_t handle) {
  auto* find = reinterpret_cast<ArcFindRecord*>(handle);
  int result = 0;
  if (find->inArchive) {
    // The listing is closed while the reference still holds its archive open; once released, the
    // archive may be closed by another thread.
    CloseArchiveListing(find->listing);
    Lock();
    ReleaseCachedArchive(find->cacheIndex);
    Unlock();
  } else {
    result = CloseWinFind(find->winFind);
  }
  FreeMem(find);
  return result;
}
