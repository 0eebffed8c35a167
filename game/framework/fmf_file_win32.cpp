// Level files through CreateFileA and ReadFile.
#include <windows.h>

#include "game/framework/fmf_file.h"

FmfFile* OpenFmfFile(const char* path) {
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  // The handle itself travels as the opaque pointer; nothing is allocated, so closing it is the
  // whole cleanup.
  return reinterpret_cast<FmfFile*>(h);
}

int64_t FmfFileBytesLeft(FmfFile* file) {
  HANDLE h = reinterpret_cast<HANDLE>(file);
  LARGE_INTEGER size, zero, at;
  zero.QuadPart = 0;
  // Moving by zero from the current position changes nothing and reports that position.
  if (!GetFileSizeEx(h, &size) || !SetFilePointerEx(h, zero, &at, FILE_CURRENT)) return -1;
  return size.QuadPart - at.QuadPart;
}

int64_t ReadFmfFile(FmfFile* file, void* buffer, uint32_t size) {
  DWORD got = 0;
  // At the end of the file ReadFile succeeds with a count of 0, which differs from the -1 of an
  // error.
  if (!ReadFile(reinterpret_cast<HANDLE>(file), buffer, size, &got, nullptr)) return -1;
  return got;
}

void CloseFmfFile(FmfFile* file) { CloseHandle(reinterpret_cast<HANDLE>(file)); }
