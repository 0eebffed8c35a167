// Archive-aware file access, the default FileAccessTable: any folder on a file's full
// path may be replaced by a ".KVA" archive of the same name beside it, and a file under
// such a folder is read only from the archive. Archives are opened streamed and cached
// (512, reference counted); at most 512 files are open at once.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/system/archive.h"
#include "engine/system/stream_records.h"

constexpr int kMaxArchiveCache = 512;
constexpr int kMaxArchiveOpenFiles = 512;
constexpr uint32_t kArchiveFileHandleTag = 0xF0000000u;
constexpr int kArchivePathBytes = 256;

// A stream over one file inside an archive.
struct ArchiveMemberStream {
  ArchiveState* archive;
  ArchiveFileEntry entry;
  uint8_t* data;        // decompressed data; NULL for stored files
  uint8_t* readBuffer;  // compressed bytes while an asynchronous read runs
  int endFlag;
  uint32_t position;
  int async;
  int asyncState;  // 0 none, 1 compressed data being read, 2 stored data being read
  uint32_t pendingOffset;
  uint8_t* pendingDest;
  uint32_t pendingLength;
};

struct ArchiveListing {
  ArchiveState* archive;
  char pattern[260];
  uint32_t directory;  // offset of the listed directory in the directory table
  uint32_t index;
};

// ---- table functions (slots 0 to 11) ----
StreamHandle OpenArcFile(const char* name, int useCache, int unused, int asyncRead);
int CloseArcFile(StreamHandle handle);
int64_t TellArcFile(StreamHandle handle);
int SeekArcFile(StreamHandle handle, int64_t position, int origin);
size_t ReadArcFile(void* buffer, size_t elementSize, size_t count, StreamHandle handle);
int CheckArcFileEof(StreamHandle handle);
int CheckArcFileIdle(StreamHandle handle);
int SetArcCurrentDir(const char* path);
int GetArcCurrentDir(char* buffer);
intptr_t FindFirstArcFile(const char* pattern, FindFileInfo* info);
int FindNextArcFile(intptr_t find, FindFileInfo* info);
int CloseArcFind(intptr_t find);

// ---- the layer ----
int InitArchiveLayer();
int EndArchiveLayer();
int OpenCachedArchive(int hint, const char* path, int wholeLoad, int async);
void CloseUnusedArchives();
void ReleaseCachedArchive(int index);
int MapPathToArchive(const char* path, int* index, char* archivePath, char* innerPath);
// output holds 256 bytes; returns 0, or -1 when the full path does not fit.
int MakeArchiveFullPath(char* output, const char* path);
int SplitArchivePath(const char* path, const ArchiveState* state, char* filePart, char* folderPart);
int MatchWildcardName(const char* name, const char* pattern, const ArchiveState* state);
// Open archives and files, for tests and diagnostics.
int GetCachedArchiveCount();
int GetOpenArcFileCount();

// ---- members ----
int OpenArchiveMember(ArchiveMemberStream* member, ArchiveState* state, const char* path, int async);
int CloseArchiveMember(ArchiveMemberStream* member);
size_t ReadArchiveMember(ArchiveMemberStream* member, void* dest, size_t count);
int SeekArchiveMember(ArchiveMemberStream* member, int64_t offset, int origin);
int64_t TellArchiveMember(ArchiveMemberStream* member);
int CheckArchiveMemberEof(ArchiveMemberStream* member);
int PollArchiveMemberLoad(ArchiveMemberStream* member);

// ---- listings ----
ArchiveListing* FindFirstArchiveEntry(ArchiveState* state, const char* pattern, FindFileInfo* info);
int FindNextArchiveEntry(ArchiveListing* listing, FindFileInfo* info);
void CloseArchiveListing(ArchiveListing* listing);
