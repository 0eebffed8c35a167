// Plain files on disk: the functions of the plain Windows FileAccessTable, with optional
// file threads (asynchronous reads and a 128 KB read-ahead cache), directory search and
// the process's current directory. Implemented in engine/system/win32/win_file.cpp; the
// native tree has stand-ins in engine/system/host/host_file.cpp that behave the same
// (synchronously) over a "Z:" drive mapped onto the host's file system.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/system/stream_records.h"

struct WinFileRecord;  // owned by the back-end

constexpr int kWinFileCacheSize = 131072;
constexpr int kMaxPathBytes = 260;

WinFileRecord* OpenWinFile(const char* name, int useCache, int unused, int asyncRead);
int CloseWinFile(WinFileRecord* file);
int TellWinFile(WinFileRecord* file);
// A seek to a position outside 0..INT_MAX (files are below 2 GB) is refused, never cut.
int SeekWinFile(WinFileRecord* file, int64_t offset, int origin);
size_t ReadWinFile(void* buffer, size_t elementSize, size_t count, WinFileRecord* file);
int CheckWinFileEof(WinFileRecord* file);
int CheckWinFileIdle(WinFileRecord* file);
// Blocks until no read is pending on the file (at once for plain files).
void WaitWinFileIdle(WinFileRecord* file);
// Size of the file as measured at open.
int GetWinFileSize(WinFileRecord* file);

// Shared by both back-ends. The absolute position a seek asks for (origin 0 start,
// 1 current, 2 end), or -1 when it falls outside 0..INT_MAX.
inline int64_t ResolveWinFileSeek(int position, int size, int64_t offset, int origin) {
  if (offset < -0x100000000LL || offset > 0x100000000LL) return -1;  // keeps the sum in range
  int64_t target = offset;
  if (origin == 1) target += position;
  if (origin == 2) target += size;
  return (target < 0 || target > 0x7FFFFFFF) ? -1 : target;
}
// How many whole elements a read at `position` may take, at most `count`; 0 at the end
// (a tail shorter than one element is not read).
inline size_t ClampWinFileRead(int position, int size, size_t elementSize, size_t count) {
  if (elementSize == 0 || position >= size) return 0;
  const size_t remain = static_cast<size_t>(size - position);
  return count > remain / elementSize ? remain / elementSize : count;
}

int SetWinCurrentDir(const char* path);
int GetWinCurrentDir(char* buffer);  // 260 bytes
// The current directory into a buffer of `size` bytes; 0 on success, -1 when it does
// not fit (the buffer then holds an empty string).
int GetProcessCurrentDir(char* buffer, int size);

intptr_t FindFirstWinFile(const char* pattern, FindFileInfo* info);
int FindNextWinFile(intptr_t find, FindFileInfo* info);
int CloseWinFind(intptr_t find);

#if defined(_WIN32)
// Found-file data of FindFirstFileA / FindNextFileA as a FindFileInfo.
struct _WIN32_FIND_DATAA;
void ConvertWinFindData(FindFileInfo* info, const _WIN32_FIND_DATAA* data);
#endif

// A FILETIME (low word, high word) as a local date and time.
void ConvertFileTimeToLocal(uint32_t low, uint32_t high, DateTimeRecord* out);

// Full paths. The output holds `capacity` bytes (kMaxPathBytes for the plain
// functions); a path that does not fit gives -1 and an empty output.
int MakeFullPath(const char* path, char* out, const char* base);
int MakeFullPathForward(const char* path, char* out, const char* base);
int MakeFullPathSized(const char* path, char* out, size_t capacity, const char* base);
// The common builder. upperCase: ASCII letters upper-cased, only a backslash skipped
// after a drive, and the base (when NULL) read straight from the process (the
// archive layer's full paths); otherwise the base comes from the file-access table.
int BuildFullPath(const char* path, char* out, size_t capacity, const char* base, int upperCase);

// Creates a new temporary file for writing; the full name goes to `name` (260 bytes)
// when given. Returns the platform file handle (NULL or the invalid handle value on
// failure).
void* MakeTempFile(char* name);

