// Streams: decoders read files and memory blocks through one interface, a function
// set paired with an opaque handle. Files go through the replaceable FileAccessTable.
#pragma once
#include "engine/system/stream_records.h"

int InstallFileAccessTable(const FileAccessTable* table);
// Start-up's file services: the file and memory stream sets, the default table
// (InstallFileAccessTable(NULL)) and the table's current-directory slots.
int FillStreamFunctionSets();
int InstallDefaultFileAccess();
int ReadCurrentDirectory(char* buffer);
int WriteCurrentDirectory(const char* path);
const FileAccessTable* GetFileAccessTable();
// The plain Windows table (slots 0 to 11), whatever table is installed.
const FileAccessTable* GetWinFileAccessTable();
const StreamFunctionSet* GetFileStreamFunctions();
const StreamFunctionSet* GetMemoryStreamFunctions();

StreamHandle OpenStreamFile(const char* name, int useCache, int unused, int asyncRead);
MemoryStream* OpenMemoryStream(const void* data, int size);
int CloseMemoryStream(MemoryStream* stream);

// Convenience for decoders and tests: a DataStream over a memory block.
inline DataStream MakeMemoryDataStream(MemoryStream* stream) {
  return DataStream{*GetMemoryStreamFunctions(), reinterpret_cast<StreamHandle>(stream)};
}
