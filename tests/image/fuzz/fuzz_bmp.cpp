// The Bmp loader alone.
#include "tests/image/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::Run(data, size, LoadBmpImage); }
