// Fuzzing LZ decompression: blocks as given, and the same codes under a header whose
// sizes fit the input, so that decoding runs deep. Output is bounded by its buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/system/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out(1 << 16);
  const int declared = DecompressArchiveBlock(data, size, nullptr, 0);
  if (size >= 9 && declared < 0 && (data[3] & 0x80) == 0) abort();  // a size query never fails below 2 GB
  const int got = DecompressArchiveBlock(data, size, out.data(), out.size());
  if (got != kDecompressFailed && got != declared) abort();
  if (size < 9) return 0;
  std::vector<uint8_t> block(data, data + size);
  const uint32_t outSize = (data[0] | data[1] << 8) % 20000;
  const uint32_t inSize = static_cast<uint32_t>(size);
  std::memcpy(block.data(), &outSize, 4);  // little-endian host
  std::memcpy(block.data() + 4, &inSize, 4);
  std::vector<uint8_t> exact(outSize);
  const int n = DecompressArchiveData(block.data(), exact.data());
  if (n != kDecompressFailed && n != static_cast<int>(outSize)) abort();
  return 0;
}
