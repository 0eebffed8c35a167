// PNG and JPEG libraries are not instrumented, so a blind fuzzer rarely gets past
// their signature checks. These targets start from valid files written by the
// libraries and let the input overwrite bytes and cut the file.
#pragma once
#include <vector>

#include "tests/image/fuzz/fuzz_common.h"
#include "tests/image/image_fixtures.h"

namespace fuzz {

inline fixture::Bytes Mutate(const std::vector<fixture::Bytes>& seeds, const uint8_t* data, size_t size) {
  if (size < 3) return seeds[0];
  fixture::Bytes file = seeds[data[0] % seeds.size()];
  const size_t keep = file.size() - (data[1] * file.size()) / 1024;  // cut up to a quarter
  for (size_t i = 2; i + 2 < size; i += 3) {
    const size_t at = (static_cast<size_t>(data[i]) << 8 | data[i + 1]) % file.size();
    file[at] = data[i + 2];
  }
  file.resize(keep);
  return file;
}

template <typename Loader>
int RunSeeded(const std::vector<fixture::Bytes>& seeds, const uint8_t* data, size_t size, Loader loader) {
  const fixture::Bytes file = Mutate(seeds, data, size);
  return Run(file.data(), file.size(), loader);
}

}  // namespace fuzz
