// The JPEG loader alone, over library-written files with overwritten bytes.
#include "tests/image/fuzz/fuzz_seeded.h"

namespace {

std::vector<fixture::Bytes> Seeds() {
  fixture::Bytes grey(24 * 16), colour(24 * 16 * 3);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>(i * 7);
  // The i >> 5 term shifts the pattern by one every 32 bytes, so it does not simply repeat.
  for (size_t i = 0; i < colour.size(); ++i) colour[i] = static_cast<uint8_t>(i * 11 + (i >> 5));
  return {fixture::EncodeJpeg(24, 16, fixture::JpegKind::Colour, false, colour),
          fixture::EncodeJpeg(24, 16, fixture::JpegKind::Colour, true, colour),
          fixture::EncodeJpeg(24, 16, fixture::JpegKind::Grey, false, grey)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Encoded once, on the first call, and kept for later inputs; Mutate works on a copy, so one
  // input's overwrites never reach the next.
  static const std::vector<fixture::Bytes> seeds = Seeds();
  return fuzz::RunSeeded(seeds, data, size, LoadJpegImage);
}
