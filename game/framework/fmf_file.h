// The disk reads of the level map reader: straight from the file system, not through
// the engine's file-access layer. One back-end per tree (win32/, host/).
#pragma once
#include <cstdint>

struct FmfFile;

FmfFile* OpenFmfFile(const char* path);
// Bytes left from the current position to the end, or -1 when unknown.
int64_t FmfFileBytesLeft(FmfFile* file);
// Reads up to `size` bytes; the count read, or -1 when the read failed.
int64_t ReadFmfFile(FmfFile* file, void* buffer, uint32_t size);
void CloseFmfFile(FmfFile* file);
