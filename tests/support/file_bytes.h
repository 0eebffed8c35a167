// Writes a fixture's bytes to a file: one writer for every fixture set, so that tests
// linking several sets (graphics with sounds and movies) have one definition of it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// true when every byte was written and the file closed.
inline bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}
