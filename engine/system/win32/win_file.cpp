// Plain files through the Windows file functions, optionally served by a file thread
// of their own: the thread runs the owner's posted commands (open, read, seek, close,
// end) one at a time and, with the cache, reads ahead into 128 KB while idle.
#include <windows.h>

#include <cstring>

#include "engine/system/log.h"
#include "engine/system/memory.h"
#include "engine/system/platform.h"
#include "engine/system/win32/file_time.h"
#include "engine/system/win_file.h"

namespace {

enum FileCommand : int { kCmdOpen = 0, kCmdClose = 1, kCmdRead = 2, kCmdSeek = 3, kCmdEnd = 4 };

// Everything the file thread touches.
struct FileThreadBlock {
  DWORD threadId;
  HANDLE thread;
  HANDLE file;
  HANDLE commandEvent;  // manual reset, created clear
  HANDLE idleEvent;     // manual reset, created set; set whenever no command runs
  int command;
  volatile LONG ended;
  int openFailed;
  char name[kMaxPathBytes];
  uint8_t* readDest;
  DWORD readPosition;
  DWORD readCount;
  DWORD seekPosition;
  uint8_t* cache;  // kWinFileCacheSize bytes, or NULL
  // File offset of cache[0]; the cachedCount bytes from there on are valid, and read-ahead
  // continues at cacheOffset + cachedCount.
  DWORD cacheOffset;
  DWORD cachedCount;
};

}  // namespace

struct WinFileRecord {
  // Makes a read or seek one step: the position it starts from, the command it posts
  // and the position it leaves. Callers on several threads each get whole reads.
  PlatformLock lock;
  HANDLE file;  // plain mode only
  int threaded;
  int useCache;
  int asyncRead;
  int endFlag;
  // The logical position, moved when a command is posted, so it can run ahead of what the file
  // thread has done.
  int position;
  int size;
  FileThreadBlock thread;
};

namespace {

HANDLE OpenForReading(const char* name) {
  return CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs in the idle gaps of the file thread and appends behind what is cached: with cacheOffset
// 4096 and cachedCount 1024 it reads from file offset 5120 into cache + 1024. A missing file, as
// before the open command, or a full cache makes it return at once; a failed read leaves the count
// as it was.
void ReadIntoCache(FileThreadBlock& t) {
  if (!t.file || t.cachedCount >= static_cast<DWORD>(kWinFileCacheSize)) return;
  SetFilePointer(t.file, static_cast<LONG>(t.cacheOffset + t.cachedCount), nullptr, FILE_BEGIN);
  DWORD got = 0;
  if (ReadFile(t.file, t.cache + t.cachedCount, kWinFileCacheSize - t.cachedCount, &got, nullptr)) t.cachedCount += got;
}

// Serves a read from the cache, the file or both. With cacheOffset 1000, 300 bytes cached and a
// read of 500 at 1000, 300 bytes come from the cache, the other 200 from file offset 1300, and
// cacheOffset ends at 1500. A read of 100 would be met by the cache alone and leave 200 bytes
// cached from offset 1100.
void RunRead(FileThreadBlock& t) {
  uint8_t* dest = t.readDest;
  DWORD position = t.readPosition;
  DWORD count = t.readCount;
  if (t.cache && position == t.cacheOffset && t.cachedCount > 0) {
    const DWORD n = count < t.cachedCount ? count : t.cachedCount;
    std::memcpy(dest, t.cache, n);
    dest += n;
    position += n;
    t.cacheOffset += n;
    count -= n;
    t.cachedCount -= n;
    // The rest moves to the front because a hit is tested against the start of the cache only; the
    // two ranges may overlap, hence memmove.
    std::memmove(t.cache, t.cache + n, t.cachedCount);
  }
  if (count == 0) return;
  SetFilePointer(t.file, static_cast<LONG>(position), nullptr, FILE_BEGIN);
  DWORD got = 0;
  if (!ReadFile(t.file, dest, count, &got, nullptr)) got = 0;
  t.readCount = got;
  if (t.cache) {
    t.cacheOffset = position + got;
    t.cachedCount = 0;
  }
}

// Wakes anyone waiting for idle before the thread leaves; without the event such a wait would last
// forever.
void EndThread(FileThreadBlock& t) {
  SetEvent(t.idleEvent);
  InterlockedExchange(&t.ended, 1);
}

DWORD WINAPI FileThreadMain(void* parameter) {
  FileThreadBlock& t = static_cast<WinFileRecord*>(parameter)->thread;
  for (;;) {
    // Without a cache there is nothing to do between commands, so the wait has no limit. With one,
    // 100 ms without a command trigger a single read-ahead and the wait starts over.
    const DWORD wait = WaitForSingleObject(t.commandEvent, t.cache ? 100 : INFINITE);
    if (wait == WAIT_TIMEOUT) {
      ReadIntoCache(t);
      continue;
    }
    // commandEvent is manual reset and would run the same command again if left set. No signal is
    // lost here: a poster first waits for idleEvent, and the thread sets that after the command is
    // done.
    ResetEvent(t.commandEvent);
    ResetEvent(t.idleEvent);
    switch (t.command) {
      case kCmdOpen:
        t.file = OpenForReading(t.name);
        if (t.file == INVALID_HANDLE_VALUE) {
          t.file = nullptr;
          t.openFailed = 1;
          EndThread(t);
          return 0;
        }
        break;
      case kCmdClose:
        if (t.file) CloseHandle(t.file);
        t.file = nullptr;
        break;
      case kCmdRead:
        RunRead(t);
        break;
      case kCmdSeek:
        SetFilePointer(t.file, static_cast<LONG>(t.seekPosition), nullptr, FILE_BEGIN);
        if (t.cache) {
          t.cacheOffset = t.seekPosition;
          t.cachedCount = 0;
        }
        break;
      case kCmdEnd:
        if (t.file) CloseHandle(t.file);
        t.file = nullptr;
        EndThread(t);
        return 0;
      default:
        break;
    }
    SetEvent(t.idleEvent);
  }
}

// A command and its arguments as posted to the file thread.
struct FileCommandPost {
  int command;
  const char* name;  // open
  uint8_t* readDest;  // read
  DWORD readPosition;
  DWORD readCount;
  DWORD seekPosition;  // seek
};

// Hands one command to the file thread once the thread is idle. Under the record's
// lock the wait for idle, the writing of the arguments and the signal are one step, so
// two posting threads can neither both see the thread idle nor mix their arguments.
void PostCommand(WinFileRecord* r, const FileCommandPost& post) {
  // ReadWinFile and SeekWinFile already hold this lock when they post, so PlatformLock must let
  // the same thread enter it again.
  FileThreadBlock& t = r->thread;
  PlatformLockScope hold(&r->lock);
  WaitForSingleObject(t.idleEvent, INFINITE);
  t.command = post.command;
  if (post.name) std::memcpy(t.name, post.name, std::strlen(post.name) + 1);
  t.readDest = post.readDest;
  t.readPosition = post.readPosition;
  t.readCount = post.readCount;
  t.seekPosition = post.seekPosition;
  // Cleared here and not just in the thread: a caller that waits for idle right after posting
  // would otherwise find the event still set from the last command.
  ResetEvent(t.idleEvent);
  SetEvent(t.commandEvent);
}

void FreeRecord(WinFileRecord* r) {
  PlatformLockDelete(&r->lock);
  FreeMem(r);
}

// Polls until the exit code is no longer STILL_ACTIVE; FileThreadMain returns 0, so the two cannot
// be confused. The idle event alone is not enough, since the thread still writes ended after
// setting it.
void WaitForThreadExit(HANDLE thread) {
  DWORD code = STILL_ACTIVE;
  while (GetExitCodeThread(thread, &code) && code == STILL_ACTIVE) Sleep(0);
}

// Takes over r and frees it on each failure, so the caller must not touch it after a null result.
WinFileRecord* OpenThreaded(WinFileRecord* r, const char* name) {
  FileThreadBlock& t = r->thread;
  if (r->useCache) {
    t.cache = static_cast<uint8_t*>(AllocMem(kWinFileCacheSize, "win_file.cpp", 0));
    if (!t.cache) {
      FreeRecord(r);
      WriteLog("ファイル読み込みキャッシュ用メモリの確保に失敗しました\n");
      return nullptr;
    }
  }
  t.commandEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  t.idleEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  t.thread = (t.commandEvent && t.idleEvent) ? CreateThread(nullptr, 0, FileThreadMain, r, 0, &t.threadId) : nullptr;
  if (!t.thread) {
    FreeMem(t.cache);
    if (t.commandEvent) CloseHandle(t.commandEvent);
    if (t.idleEvent) CloseHandle(t.idleEvent);
    FreeRecord(r);
    WriteLog("ファイルアクセス専用スレッドの作成に失敗しました\n");
    return nullptr;
  }
  PostCommand(r, FileCommandPost{kCmdOpen, name, nullptr, 0, 0, 0});
  WaitForSingleObject(t.idleEvent, INFINITE);
  if (t.openFailed) {
    FreeMem(t.cache);
    CloseHandle(t.commandEvent);
    CloseHandle(t.idleEvent);
    // The thread's block lies inside the record, so the thread must be gone before FreeRecord. It
    // ends itself after a failed open, and no end command is needed.
    WaitForThreadExit(t.thread);
    CloseHandle(t.thread);
    FreeRecord(r);
    WriteLog("ファイルのオープンに失敗しました\n");
    return nullptr;
  }
  return r;
}

}  // namespace

WinFileRecord* OpenWinFile(const char* name, int useCache, int unused, int asyncRead) {
  // The file thread keeps the name in 260 bytes; a longer one cannot be opened.
  if (!name || std::strlen(name) >= static_cast<size_t>(kMaxPathBytes)) return nullptr;
  auto* r = static_cast<WinFileRecord*>(AllocMemZeroed(sizeof(WinFileRecord), "win_file.cpp", 0));
  if (!r) return nullptr;
  PlatformLockInit(&r->lock);
  r->threaded = (useCache || asyncRead) ? 1 : 0;
  r->useCache = useCache;
  r->asyncRead = asyncRead;
  // Opening here finds a missing file and the size without starting a thread. Plain mode keeps
  // this handle, threaded mode closes it and lets the thread open its own.
  HANDLE probe = OpenForReading(name);
  if (probe == INVALID_HANDLE_VALUE) {
    FreeRecord(r);
    return nullptr;
  }
  r->size = static_cast<int>(GetFileSize(probe, nullptr));
  if (!r->threaded) {
    r->file = probe;
    return r;
  }
  CloseHandle(probe);
  return OpenThreaded(r, name);
}

int CloseWinFile(WinFileRecord* r) {
  if (!r->threaded) {
    const BOOL closed = CloseHandle(r->file);
    FreeRecord(r);
    return closed ? 0 : -1;
  }
  FileThreadBlock& t = r->thread;
  PostCommand(r, FileCommandPost{kCmdEnd, nullptr, nullptr, 0, 0, 0});
  WaitForSingleObject(t.idleEvent, INFINITE);
  WaitForThreadExit(t.thread);
  FreeMem(t.cache);
  CloseHandle(t.thread);
  CloseHandle(t.commandEvent);
  CloseHandle(t.idleEvent);
  FreeRecord(r);
  return 0;
}

int TellWinFile(WinFileRecord* r) {
  PlatformLockScope hold(&r->lock);
  return r->position;
}

int SeekWinFile(WinFileRecord* r, int64_t offset, int origin) {
  PlatformLockScope hold(&r->lock);
  const int64_t position = ResolveWinFileSeek(r->position, r->size, offset, origin);
  if (position < 0) return -1;
  if (r->threaded) {
    PostCommand(r, FileCommandPost{kCmdSeek, nullptr, nullptr, 0, 0, static_cast<DWORD>(position)});
  } else if (SetFilePointer(r->file, static_cast<LONG>(position), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
             GetLastError() != NO_ERROR) {
    return -1;
  }
  r->position = static_cast<int>(position);
  r->endFlag = 0;
  return 0;
}

size_t ReadWinFile(void* buffer, size_t elementSize, size_t count, WinFileRecord* r) {
  if (elementSize == 0) return 0;
  PlatformLockScope hold(&r->lock);
  count = ClampWinFileRead(r->position, r->size, elementSize, count);
  if (count == 0) {
    // The flag is set by a read that finds nothing left, not by the one that takes the last bytes.
    r->endFlag = 1;
    return 0;
  }
  const DWORD bytes = static_cast<DWORD>(count * elementSize);
  size_t result = count;
  if (r->threaded) {
    PostCommand(r, FileCommandPost{kCmdRead, nullptr, static_cast<uint8_t*>(buffer), static_cast<DWORD>(r->position), bytes, 0});
    // With asyncRead the count is returned before the data is there; the caller must keep the
    // buffer and wait with WaitWinFileIdle or poll CheckWinFileIdle before using it.
    if (!r->asyncRead) WaitForSingleObject(r->thread.idleEvent, INFINITE);
  } else {
    DWORD got = 0;
    result = ReadFile(r->file, buffer, bytes, &got, nullptr) ? got / elementSize : 0;
  }
  r->position += static_cast<int>(bytes);
  return result;
}

int CheckWinFileEof(WinFileRecord* r) {
  PlatformLockScope hold(&r->lock);
  return r->endFlag ? -1 : 0;
}

// Read-ahead does not clear the idle event, so it counts as idle here; posted commands are what
// makes the file busy.
int CheckWinFileIdle(WinFileRecord* r) {
  if (!r->threaded) return 1;
  return WaitForSingleObject(r->thread.idleEvent, 0) == WAIT_OBJECT_0 ? 1 : 0;
}

void WaitWinFileIdle(WinFileRecord* r) {
  if (r->threaded) WaitForSingleObject(r->thread.idleEvent, INFINITE);
}

int GetWinFileSize(WinFileRecord* r) { return r->size; }

int SetWinCurrentDir(const char* path) { return SetCurrentDirectoryA(path); }

int GetWinCurrentDir(char* buffer) { return static_cast<int>(GetCurrentDirectoryA(kMaxPathBytes, buffer)); }

int GetProcessCurrentDir(char* buffer, int size) {
  const DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(size), buffer);
  // A buffer that is too small makes Windows return the size it needs, terminator included, so n
  // >= size means there is no usable path.
  if (n == 0 || n >= static_cast<DWORD>(size)) {
    if (size > 0) buffer[0] = '\0';
    return -1;
  }
  return 0;
}

void ConvertFileTimeToLocal(uint32_t low, uint32_t high, DateTimeRecord* out) {
  const FILETIME time{low, high};
  ConvertFileTimeToDateTime(&time, out);
}

void ConvertWinFindData(FindFileInfo* info, const WIN32_FIND_DATAA* data) {
  std::memset(info, 0, sizeof(*info));
  std::memcpy(info->name, data->cFileName, sizeof(info->name));
  info->name[sizeof(info->name) - 1] = '\0';
  info->isDirectory = (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
  info->sizeLow = data->nFileSizeLow;
  info->sizeHigh = data->nFileSizeHigh;
  ConvertFileTimeToLocal(data->ftCreationTime.dwLowDateTime, data->ftCreationTime.dwHighDateTime, &info->creationTime);
  ConvertFileTimeToLocal(data->ftLastWriteTime.dwLowDateTime, data->ftLastWriteTime.dwHighDateTime,
                         &info->lastWriteTime);
}

// The search handle travels as an integer and must be handed to CloseWinFind when done. info may
// be null to test just for a match.
intptr_t FindFirstWinFile(const char* pattern, FindFileInfo* info) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(pattern, &data);
  if (find == INVALID_HANDLE_VALUE) return -1;
  if (info) ConvertWinFindData(info, &data);
  return reinterpret_cast<intptr_t>(find);
}

int FindNextWinFile(intptr_t find, FindFileInfo* info) {
  WIN32_FIND_DATAA data;
  if (!FindNextFileA(reinterpret_cast<HANDLE>(find), &data)) return -1;
  if (info) ConvertWinFindData(info, &data);
  return 0;
}

int CloseWinFind(intptr_t find) { return FindClose(reinterpret_cast<HANDLE>(find)) ? 0 : -1; }

void* MakeTempFile(char* name) {
  char folder[kMaxPathBytes];
  char temp[kMaxPathBytes];
  char full[kMaxPathBytes];
  const DWORD n = GetTempPathA(256, folder);
  // A result of 256 or more means the buffer was too small. Below that, the longest path ends at
  // index 254, so the added backslash and terminator go to 255 and 256, inside the 260 bytes.
  if (n == 0 || n >= 256) return nullptr;
  if (folder[n - 1] != '\\') {
    folder[n] = '\\';
    folder[n + 1] = '\0';
  }
  if (GetTempFileNameA(folder, "tmp", 0, temp) == 0) return nullptr;
  if (MakeFullPath(temp, full, nullptr) != 0) return nullptr;
  // GetTempFileNameA with 0 has already created an empty file under this name; CREATE_NEW would
  // fail while it exists.
  DeleteFileA(full);
  HANDLE file = CreateFileA(full, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file && name) std::memcpy(name, full, std::strlen(full) + 1);
  return file;
}
