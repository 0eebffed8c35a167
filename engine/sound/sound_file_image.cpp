// Whole files and streams read into memory, WAVE file images built around PCM, and
// sample counts as milliseconds.
#include "engine/sound/sound_file_image.h"

#include <cstring>

#include "engine/system/log.h"
#include "engine/system/memory.h"
#include "engine/system/strings.h"

namespace {

// Stores the bytes by shifting, least significant first, so the layout does not depend on the
// host's byte order: 0x12345678 becomes 78 56 34 12.
void WriteLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

}  // namespace

// For example, 66150 samples at 44100 Hz give 66150000 / 44100 = 1500.
int SamplesToMilliseconds(int samples, int samplesPerSec) {
  if (samplesPerSec <= 0) return 0;
  uint64_t count = uint32_t(samples);
  uint64_t thousand = 1000;
  uint64_t rate = uint32_t(samplesPerSec);
  uint32_t product[4];
  uint64_t quotient = 0;
  MulU64To128(&count, &thousand, product);
  DivU128ByU64(product, &rate, &quotient);
  return int(uint32_t(quotient));
}

// On success the caller owns the block and releases it with FreeMem; on failure neither output is
// written.
int ReadWholeFile(const char* fileName, void** data, int* size) {
  StreamHandle file = OpenStreamFile(fileName, 0, 1, 0);
  if (!file) {
    WriteLogFormat("右記のファイルのオープンに失敗しました：%s", fileName);
    return -1;
  }
  DataStream stream{*GetFileStreamFunctions(), file};
  stream.functions.seek(file, 0, 2);
  int64_t length = stream.functions.tell(file);
  stream.functions.seek(file, 0, 0);
  // At least one byte is requested, so an empty file still yields a block and succeeds with size
  // 0. A negative length or one above INT32_MAX takes the same path as a failed allocation.
  void* block = length >= 0 && length <= INT32_MAX ? AllocMem(size_t(length > 0 ? length : 1), "", 0) : nullptr;
  if (!block) {
    WriteLogFormat("右記のファイルのロードに必要なメモリの確保に失敗しました：%s", fileName);
    stream.functions.close(file);
    return -1;
  }
  // The reported size is the count the read returned, not the measured length.
  size_t got = stream.functions.read(block, 1, size_t(length), file);
  stream.functions.close(file);
  *data = block;
  *size = int(got);
  return 0;
}

// Reads from the first byte wherever the stream stood on entry, and leaves the handle open for its
// owner.
int ReadWholeStream(const DataStream* stream, void** data, int* size) {
  stream->functions.seek(stream->handle, 0, 2);
  int64_t length = stream->functions.tell(stream->handle);
  stream->functions.seek(stream->handle, 0, 0);
  void* block = length >= 0 && length <= INT32_MAX ? AllocMem(size_t(length > 0 ? length : 1), "", 0) : nullptr;
  if (!block) {
    WriteLog("ストリームの読み込みに必要なメモリの確保に失敗しました");
    return -1;
  }
  size_t got = stream->functions.read(block, 1, size_t(length), stream->handle);
  *data = block;
  *size = int(got);
  return 0;
}

int BuildWaveFileImage(void** image, int* size, const void* format, int formatSize, const void* data, int dataSize) {
  // The 28 bytes are 12 for the RIFF header and 8 each for the fmt and data chunk headers; an
  // 18-byte format with 1000 data bytes makes 1046.
  int total = formatSize + dataSize + 28;
  auto* p = static_cast<uint8_t*>(AllocMem(size_t(total), "", 0));
  if (!p) {
    WriteLog("仮WAVEファイルイメージ用のメモリ確保に失敗しました\n");
    return -1;
  }
  std::memcpy(p, "RIFF", 4);
  // The RIFF size leaves out its own tag and size field, so those 1046 bytes are recorded as 1038.
  WriteLe32(p + 4, uint32_t(total - 8));
  std::memcpy(p + 8, "WAVEfmt ", 8);
  WriteLe32(p + 16, uint32_t(formatSize));
  std::memcpy(p + 20, format, size_t(formatSize));
  uint8_t* d = p + 20 + formatSize;
  std::memcpy(d, "data", 4);
  WriteLe32(d + 4, uint32_t(dataSize));
  // With no data the copy is skipped, so `data` may then be null.
  if (dataSize > 0) std::memcpy(d + 8, data, size_t(dataSize));
  *image = p;
  *size = total;
  return 0;
}
