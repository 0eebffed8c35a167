// Native stand-ins of the plain file functions for the sanitizer tree. They keep the
// Windows functions' results (element counts, end flag, unclamped seeks) but run every
// read on the calling thread, so a file is always idle. Windows-style paths are mapped
// onto the host: "Z:" is the host's root and backslashes separate folders.
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "engine/system/memory.h"
#include "engine/system/platform.h"
#include "engine/system/strings.h"
#include "engine/system/win_file.h"

// Opens, reads and searches host files through Windows-style names. Names pass through ToHostPath,
// which converts separators and then lets ResolveCase look for the real spelling. Opening creates
// a record that holds the stdio file, the logical position and the end flag; reads, seeks and
// position or end queries take its lock, and closing frees it. A search keeps its open folder and
// pattern in a HostFind, handed out as an integer until CloseWinFind releases it.
struct WinFileRecord {
  // A read or seek is one step (its position, the host file's pointer, the new
  // position), as on Windows, where the record's lock guards the file thread's post.
  PlatformLock lock;
  FILE* file;
  int threaded;
  int useCache;
  int asyncRead;
  int endFlag;
  int position;
  int size;
};

namespace {

void ResolveCase(char* path, size_t capacity);

// "Z:\A\B" -> "/A/B"; separators inside double-byte characters are kept.
void ToHostPath(const char* path, char* out, size_t capacity) {
  const char* p = path;
  if ((p[0] == 'Z' || p[0] == 'z') && p[1] == ':') p += 2;
  size_t n = 0;
  const int charset = GetCurrentCharsetIndex();
  // Leaves room for a two-byte character and the terminator, so neither can pass the end of out.
  while (*p && n + 2 < capacity) {
    if (IsLeadByteInCharset(p, charset) && p[1]) {
      out[n++] = *p++;
      out[n++] = *p++;
      continue;
    }
    out[n++] = *p == '\\' ? '/' : *p;
    ++p;
  }
  out[n] = '\0';
  ResolveCase(out, capacity);
}

// Windows file names ignore letter case; the host's do not. A path that does not exist
// as written is looked up folder by folder without regard to ASCII case.
void ResolveCase(char* path, size_t capacity) {
  struct stat st;
  // Relative paths are left as written, since the walk below starts at the root.
  if (stat(path, &st) == 0 || path[0] != '/') return;
  std::string resolved;
  const char* p = path + 1;
  while (*p) {
    const char* slash = std::strchr(p, '/');
    const std::string part(p, slash ? static_cast<size_t>(slash - p) : std::strlen(p));
    // A part with no match keeps its given spelling, so a name that does not exist yet still comes
    // through.
    std::string found = part;
    // Each folder is opened by the spelling already resolved, so the parts must be handled from
    // the root down.
    if (DIR* dir = opendir(resolved.empty() ? "/" : resolved.c_str())) {
      while (dirent* e = readdir(dir)) {
        if (strcasecmp(e->d_name, part.c_str()) == 0) {
          found = e->d_name;
          break;
        }
      }
      closedir(dir);
    }
    resolved += "/" + found;
    if (!slash) break;
    p = slash + 1;
  }
  if (resolved.size() < capacity) std::memcpy(path, resolved.c_str(), resolved.size() + 1);
}

struct HostFind {
  DIR* dir;
  char folder[1024];
  char pattern[260];
};

void FillInfo(const char* folder, const char* name, FindFileInfo* info) {
  if (!info) return;
  std::memset(info, 0, sizeof(*info));
  std::snprintf(info->name, sizeof(info->name), "%s", name);
  char full[1400];
  std::snprintf(full, sizeof(full), "%s/%s", folder, name);
  struct stat st;
  // On failure the name is already filled in and the other members stay zero.
  if (stat(full, &st) != 0) return;
  info->isDirectory = S_ISDIR(st.st_mode) ? 1 : 0;
  info->sizeLow = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size));
  info->sizeHigh = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) >> 32);
  // Seconds since 1970 become 100 ns units since 1601: an st_mtime of 0 gives 116444736000000000.
  const uint64_t ft = (static_cast<uint64_t>(st.st_mtime) + 11644473600ull) * 10000000ull;
  ConvertFileTimeToLocal(static_cast<uint32_t>(ft), static_cast<uint32_t>(ft >> 32), &info->creationTime);
  // The host's modification time serves as both times.
  info->lastWriteTime = info->creationTime;
}

int NextMatch(HostFind* find, FindFileInfo* info) {
  // readdir goes on from where the last call stopped, which is how the first and the following
  // matches share this loop.
  while (dirent* e = readdir(find->dir)) {
    // Without FNM_PERIOD a "*" also matches names that begin with a dot, "." and ".." included.
    if (fnmatch(find->pattern, e->d_name, FNM_CASEFOLD) == 0) {
      FillInfo(find->folder, e->d_name, info);
      return 0;
    }
  }
  return -1;
}

}  // namespace

WinFileRecord* OpenWinFile(const char* name, int useCache, int unused, int asyncRead) {
  char path[1024];
  ToHostPath(name, path, sizeof(path));
  struct stat st;
  if (stat(path, &st) != 0 || S_ISDIR(st.st_mode)) return nullptr;
  // Zeroed memory gives position 0 and a clear end flag.
  auto* record = static_cast<WinFileRecord*>(AllocMemZeroed(sizeof(WinFileRecord), "host_file.cpp", 0));
  if (!record) return nullptr;
  record->file = std::fopen(path, "rb");
  if (!record->file) {
    FreeMem(record);
    return nullptr;
  }
  // Set up after the file has opened, so the failure paths above have no lock to delete.
  PlatformLockInit(&record->lock);
  record->threaded = (useCache || asyncRead) ? 1 : 0;
  record->useCache = useCache;
  record->asyncRead = asyncRead;
  record->size = static_cast<int>(st.st_size);
  return record;
}

int CloseWinFile(WinFileRecord* file) {
  const int result = std::fclose(file->file) == 0 ? 0 : -1;
  // The lock lives inside the record, so it is destroyed before the memory goes; no other call may
  // still be using the file.
  PlatformLockDelete(&file->lock);
  FreeMem(file);
  return result;
}

int TellWinFile(WinFileRecord* file) {
  PlatformLockScope hold(&file->lock);
  return file->position;
}

int SeekWinFile(WinFileRecord* file, int64_t offset, int origin) {
  PlatformLockScope hold(&file->lock);
  const int64_t position = ResolveWinFileSeek(file->position, file->size, offset, origin);
  if (position < 0) return -1;
  if (std::fseek(file->file, static_cast<long>(position), SEEK_SET) != 0) return -1;
  // Position and end flag change after fseek succeeds, so a failed seek leaves both as they were.
  file->position = static_cast<int>(position);
  file->endFlag = 0;
  return 0;
}

size_t ReadWinFile(void* buffer, size_t elementSize, size_t count, WinFileRecord* file) {
  if (elementSize == 0) return 0;
  PlatformLockScope hold(&file->lock);
  // Cuts the count by what remains from the position; a result of zero is what raises the end
  // flag.
  count = ClampWinFileRead(file->position, file->size, elementSize, count);
  if (count == 0) {
    file->endFlag = 1;
    return 0;
  }
  const size_t bytes = count * elementSize;
  // Puts the stdio pointer back on the logical position, as a short fread can leave the two apart.
  std::fseek(file->file, file->position, SEEK_SET);
  const size_t got = std::fread(buffer, 1, bytes, file->file);
  // Moves by the bytes requested, not by those that arrived.
  file->position += static_cast<int>(bytes);
  // If 10 elements of 4 bytes are requested and 20 bytes arrive, a threaded file reports 10 and a
  // plain one 5.
  return file->threaded ? count : got / elementSize;
}

int CheckWinFileEof(WinFileRecord* file) {
  PlatformLockScope hold(&file->lock);
  return file->endFlag ? -1 : 0;
}
int CheckWinFileIdle(WinFileRecord* file) { return 1; }
void WaitWinFileIdle(WinFileRecord* file) {}
int GetWinFileSize(WinFileRecord* file) { return file->size; }

int SetWinCurrentDir(const char* path) {
  char host[1024];
  ToHostPath(path, host, sizeof(host));
  return chdir(host) == 0 ? 1 : 0;
}

int GetProcessCurrentDir(char* buffer, int size) {
  char cwd[1024];
  // The 3 covers "Z:" and the terminator: "/home" needs a size of at least 8.
  if (!getcwd(cwd, sizeof(cwd)) || static_cast<int>(std::strlen(cwd)) + 3 > size) {
    if (size > 0) buffer[0] = '\0';
    return -1;
  }
  std::snprintf(buffer, static_cast<size_t>(size), "Z:%s", cwd);
  for (char* p = buffer; *p; ++p) {
    if (*p == '/') *p = '\\';
  }
  // For the host's root the buffer holds "Z:\"; cutting it to "Z:" keeps the result free of a
  // trailing separator, as for other folders.
  if (std::strcmp(buffer, "Z:\\") == 0) buffer[2] = '\0';
  return 0;
}

int GetWinCurrentDir(char* buffer) {
  // The length excludes the terminator; 0 means failure.
  return GetProcessCurrentDir(buffer, kMaxPathBytes) == 0 ? static_cast<int>(std::strlen(buffer)) : 0;
}

intptr_t FindFirstWinFile(const char* pattern, FindFileInfo* info) {
  char host[1024];
  ToHostPath(pattern, host, sizeof(host));
  auto* find = static_cast<HostFind*>(AllocMemZeroed(sizeof(HostFind), "host_file.cpp", 0));
  if (!find) return -1;
  char* slash = std::strrchr(host, '/');
  if (slash) {
    *slash = '\0';
    std::snprintf(find->folder, sizeof(find->folder), "%s", slash == host ? "/" : host);
    std::snprintf(find->pattern, sizeof(find->pattern), "%s", slash + 1);
  } else {
    std::snprintf(find->folder, sizeof(find->folder), ".");
    std::snprintf(find->pattern, sizeof(find->pattern), "%s", host);
  }
  find->dir = opendir(find->folder);
  // A search without any match counts as a failure, so the folder and the record are released
  // here.
  if (!find->dir || NextMatch(find, info) != 0) {
    if (find->dir) closedir(find->dir);
    FreeMem(find);
    return -1;
  }
  // The caller now owns the search and must end it with CloseWinFind, even after FindNextWinFile
  // has returned -1.
  return reinterpret_cast<intptr_t>(find);
}

int FindNextWinFile(intptr_t find, FindFileInfo* info) { return NextMatch(reinterpret_cast<HostFind*>(find), info); }

int CloseWinFind(intptr_t find) {
  auto* f = reinterpret_cast<HostFind*>(find);
  closedir(f->dir);
  FreeMem(f);
  return 0;
}

void ConvertFileTimeToLocal(uint32_t low, uint32_t high, DateTimeRecord* out) {
  const uint64_t ft = static_cast<uint64_t>(high) << 32 | low;
  // Undoes the conversion in FillInfo: 116444736000000000 gives 0, the start of 1970.
  const time_t seconds = static_cast<time_t>(ft / 10000000ull) - static_cast<time_t>(11644473600ll);
  struct tm local;
  std::memset(&local, 0, sizeof(local));
  localtime_r(&seconds, &local);
  *out = DateTimeRecord{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

void* MakeTempFile(char* name) {
  // mkstemp writes the chosen name over the X's, so this must be a writable array.
  char path[] = "/tmp/tmpXXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return nullptr;
  // name must have room for kMaxPathBytes bytes.
  if (name) std::snprintf(name, kMaxPathBytes, "Z:%s", path);
  // One is added so that descriptor 0 does not look like the null failure result; descriptor 3 is
  // returned as 4.
  return reinterpret_cast<void*>(static_cast<intptr_t>(fd) + 1);
}
