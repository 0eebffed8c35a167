// Streams: decoders read files and memory blocks through one interface, a function
// set paired with an opaque handle. Files go through the replaceable FileAccessTable.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/system/time.h"

using StreamHandle = uintptr_t;  // opaque, non-zero; 0 means failure

struct FindFileInfo {
  char name[260];
  int isDirectory;
  uint32_t sizeLow;
  uint32_t sizeHigh;
  DateTimeRecord creationTime;
  DateTimeRecord lastWriteTime;
};

struct FileAccessTable {
  StreamHandle (*open)(const char* name, int useCache, int unused, int asyncRead);
  int (*close)(StreamHandle file);
  int64_t (*tell)(StreamHandle file);
  int (*seek)(StreamHandle file, int64_t position, int origin);
  size_t (*read)(void* buffer, size_t elementSize, size_t count, StreamHandle file);
  int (*eof)(StreamHandle file);
  int (*idle)(StreamHandle file);
  int (*setCurrentDir)(const char* path);
  int (*getCurrentDir)(char* buffer);
  intptr_t (*findFirst)(const char* pattern, FindFileInfo* info);
  int (*findNext)(intptr_t find, FindFileInfo* info);
  int (*findClose)(intptr_t find);
};

struct StreamFunctionSet {
  int64_t (*tell)(StreamHandle stream);
  int (*seek)(StreamHandle stream, int64_t position, int origin);
  size_t (*read)(void* buffer, size_t elementSize, size_t count, StreamHandle stream);
  int (*eof)(StreamHandle stream);
  int (*idle)(StreamHandle stream);
  int (*close)(StreamHandle stream);
};

struct DataStream {
  StreamFunctionSet functions;
  StreamHandle handle;
};

struct MemoryStream {
  const void* data;  // not owned
  int size;
  int position;
  int endFlag;
};

int InstallFileAccessTable(const FileAccessTable* table);
// Start-up's file services: the file and memory stream sets, the default table
// (InstallFileAccessTable(NULL)) and the table's current-directory slots.
int FillStreamFunctionSets();
int InstallDefaultFileAccess();
int ReadCurrentDirectory(char* buffer);
int WriteCurrentDirectory(const char* path);
const FileAccessTable* GetFileAccessTable();
const StreamFunctionSet* GetFileStreamFunctions();
const StreamFunctionSet* GetMemoryStreamFunctions();

StreamHandle OpenStreamFile(const char* name, int useCache, int unused, int asyncRead);
MemoryStream* OpenMemoryStream(const void* data, int size);
int CloseMemoryStream(MemoryStream* stream);

// Convenience for decoders and tests: a DataStream over a memory block.
inline DataStream MakeMemoryDataStream(MemoryStream* stream) {
  return DataStream{*GetMemoryStreamFunctions(), reinterpret_cast<StreamHandle>(stream)};
}
