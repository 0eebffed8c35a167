// The records of file access and streams: the FileAccessTable every file goes through,
// the function set and handle a decoder reads with, found-file data and memory-block
// streams. Records only; the operations that install and use them are in stream.h.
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
