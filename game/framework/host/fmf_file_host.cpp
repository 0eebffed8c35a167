// Level files through stdio, for the native tree.
#include <cstdio>

#include "game/framework/fmf_file.h"

// Binary mode keeps the bytes unchanged where text mode would translate line ends.
FmfFile* OpenFmfFile(const char* path) { return reinterpret_cast<FmfFile*>(std::fopen(path, "rb")); }

int64_t FmfFileBytesLeft(FmfFile* file) {
  FILE* f = reinterpret_cast<FILE*>(file);
  const long at = std::ftell(f);
  if (at < 0 || std::fseek(f, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(f);
  // The old position is restored before `end` is tested, so a failed length query does not by
  // itself leave the reader at the end.
  if (std::fseek(f, at, SEEK_SET) != 0 || end < 0) return -1;
  return end - at;
}

int64_t ReadFmfFile(FmfFile* file, void* buffer, uint32_t size) {
  FILE* f = reinterpret_cast<FILE*>(file);
  const size_t got = std::fread(buffer, 1, size, f);
  // fread returns a short count both at the end and on an error; only ferror tells them apart.
  if (got < size && std::ferror(f)) return -1;
  return static_cast<int64_t>(got);
}

void CloseFmfFile(FmfFile* file) { std::fclose(reinterpret_cast<FILE*>(file)); }
