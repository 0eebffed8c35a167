// The process-wide FileAccessTable, the file and memory stream function sets, and
// memory streams. The table holds the archive-aware functions from program load on,
// so files can be read before the engine starts.
#include <cstring>

#include "engine/system/archive_files.h"
#include "engine/system/engine_state.h"
#include "engine/system/memory.h"
#include "engine/system/stream.h"
#include "engine/system/win_file.h"

namespace {

// ---- the plain Windows table over WinFileRecords ----
WinFileRecord* AsWinFile(StreamHandle handle) { return reinterpret_cast<WinFileRecord*>(handle); }

StreamHandle WinOpen(const char* name, int useCache, int unused, int asyncRead) {
  return reinterpret_cast<StreamHandle>(OpenWinFile(name, useCache, unused, asyncRead));
}
int WinClose(StreamHandle file) { return CloseWinFile(AsWinFile(file)); }
int64_t WinTell(StreamHandle file) { return TellWinFile(AsWinFile(file)); }
int WinSeek(StreamHandle file, int64_t position, int origin) {
  return SeekWinFile(AsWinFile(file), position, origin);
}
size_t WinRead(void* buffer, size_t elementSize, size_t count, StreamHandle file) {
  return ReadWinFile(buffer, elementSize, count, AsWinFile(file));
}
int WinEof(StreamHandle file) { return CheckWinFileEof(AsWinFile(file)); }
int WinIdle(StreamHandle file) { return CheckWinFileIdle(AsWinFile(file)); }

constexpr FileAccessTable kWinFileTable = {
    WinOpen, WinClose, WinTell, WinSeek, WinRead, WinEof, WinIdle,
    SetWinCurrentDir, GetWinCurrentDir, FindFirstWinFile, FindNextWinFile, CloseWinFind,
};

constexpr FileAccessTable kArcFileTable = {
    OpenArcFile, CloseArcFile, TellArcFile, SeekArcFile, ReadArcFile, CheckArcFileEof, CheckArcFileIdle,
    SetArcCurrentDir, GetArcCurrentDir, FindFirstArcFile, FindNextArcFile, CloseArcFind,
};

// ---- the file set: forwards to the current table ----
FileAccessTable g_table = kArcFileTable;

int64_t TellStreamFile(StreamHandle s) { return g_table.tell(s); }
int SeekStreamFile(StreamHandle s, int64_t position, int origin) { return g_table.seek(s, position, origin); }
size_t ReadStreamFile(void* buffer, size_t elementSize, size_t count, StreamHandle s) {
  return g_table.read(buffer, elementSize, count, s);
}
int CheckStreamFileEof(StreamHandle s) { return g_table.eof(s); }
int CheckStreamFileIdle(StreamHandle s) { return g_table.idle(s); }
int CloseStreamFile(StreamHandle s) { return g_table.close(s); }

// ---- the memory set ----
MemoryStream* AsMemory(StreamHandle handle) { return reinterpret_cast<MemoryStream*>(handle); }

int64_t TellMemoryStream(StreamHandle s) { return AsMemory(s)->position; }

int SeekMemoryStream(StreamHandle s, int64_t offset, int origin) {
  MemoryStream* m = AsMemory(s);
  int64_t position = offset;
  if (origin == 1) position += m->position;
  if (origin == 2) position += m->size;
  if (position < 0) position = 0;
  if (position > m->size) position = m->size;
  m->position = static_cast<int>(position);
  m->endFlag = 0;
  return 0;
}

size_t ReadMemoryStream(void* buffer, size_t elementSize, size_t count, StreamHandle s) {
  MemoryStream* m = AsMemory(s);
  if (m->position >= m->size) {
    m->endFlag = 1;
    return 0;
  }
  if (elementSize == 0 || count == 0) return 0;
  const size_t remain = static_cast<size_t>(m->size - m->position);
  const uint8_t* from = static_cast<const uint8_t*>(m->data) + m->position;
  // count * elementSize is never formed before it is known to fit in what remains.
  if (count > remain / elementSize) count = remain / elementSize;
  if (count == 0) {
    // A tail shorter than one element is read and counts as one element.
    std::memcpy(buffer, from, remain);
    m->position = m->size;
    m->endFlag = 0;
    return 1;
  }
  const size_t bytes = count * elementSize;
  std::memcpy(buffer, from, bytes);
  m->position += static_cast<int>(bytes);
  m->endFlag = 0;
  return count;
}

int CheckMemoryStreamEof(StreamHandle s) { return AsMemory(s)->endFlag; }
int CheckMemoryStreamIdle(StreamHandle) { return 1; }
int CloseMemoryStreamHandle(StreamHandle s) { return CloseMemoryStream(AsMemory(s)); }

constexpr StreamFunctionSet kFileSet = {
    TellStreamFile, SeekStreamFile, ReadStreamFile, CheckStreamFileEof, CheckStreamFileIdle, CloseStreamFile,
};
constexpr StreamFunctionSet kMemorySet = {
    TellMemoryStream, SeekMemoryStream, ReadMemoryStream, CheckMemoryStreamEof, CheckMemoryStreamIdle,
    CloseMemoryStreamHandle,
};
StreamFunctionSet g_fileSet = kFileSet;
StreamFunctionSet g_memorySet = kMemorySet;

}  // namespace

int InstallFileAccessTable(const FileAccessTable* table) {
  if (table) {
    g_table = *table;
  } else {
    // The engine's plain-files switch: 1 reads every file straight from the disk.
    g_table = SystemState().plainFileAccess == 1 ? kWinFileTable : kArcFileTable;
  }
  return 0;
}

const FileAccessTable* GetFileAccessTable() { return &g_table; }
const FileAccessTable* GetWinFileAccessTable() { return &kWinFileTable; }
const StreamFunctionSet* GetFileStreamFunctions() { return &g_fileSet; }
const StreamFunctionSet* GetMemoryStreamFunctions() { return &g_memorySet; }

StreamHandle OpenStreamFile(const char* name, int useCache, int unused, int asyncRead) {
  // A load given no name has no file to open.
  if (name == nullptr) return 0;
  return g_table.open(name, useCache, unused, asyncRead);
}

MemoryStream* OpenMemoryStream(const void* data, int size) {
  auto* stream = static_cast<MemoryStream*>(AllocMem(sizeof(MemoryStream), "stream.cpp", 0));
  if (!stream) return nullptr;
  stream->data = data;
  // No bytes behind a null image, whatever size it states.
  stream->size = size < 0 || data == nullptr ? 0 : size;
  stream->position = 0;
  stream->endFlag = 0;
  return stream;
}

int CloseMemoryStream(MemoryStream* stream) {
  FreeMem(stream);
  return 0;
}

// ---- start-up's file services ----
int FillStreamFunctionSets() {
  g_fileSet = kFileSet;
  g_memorySet = kMemorySet;
  return 0;
}

int InstallDefaultFileAccess() { return InstallFileAccessTable(nullptr); }

// Through slots 8 and 7 of the current table, whose own results differ by table.
int ReadCurrentDirectory(char* buffer) {
  buffer[0] = '\0';
  g_table.getCurrentDir(buffer);
  return 0;
}

int WriteCurrentDirectory(const char* path) {
  g_table.setCurrentDir(path);
  return 0;
}
