#include "engine/sound/sound_load.h"

#include <cstring>

#include "engine/sound/sound_converter.h"
#include "engine/sound/sound_seams.h"
#include "engine/sound/sound_stream.h"
#include "engine/sound/sound_table.h"
#include "engine/system/log.h"
#include "engine/system/memory.h"
#include "engine/system/strings.h"

namespace {

void WriteLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// Decodes the whole image; on success `pcm` is a new block. The converter and the
// memory stream are closed on every path.
int DecodeImage(const SoundLoadParams* params, const void* image, int size, SoundWaveFormat* format,
                void** pcm, int* pcmBytes) {
  MemoryStream* memory = OpenMemoryStream(image, size);
  if (!memory) {
    WriteLog("音声ファイルのＰＣＭへの変換に失敗しました");
    return -1;
  }
  DataStream stream = MakeMemoryDataStream(memory);
  SoundConverter converter;
  if (OpenSoundConverter(params, &stream, &converter) != 0) {
    CloseMemoryStream(memory);
    WriteLog("音声ファイルのＰＣＭへの変換に失敗しました");
    return -1;
  }
  int result = DecodeSoundToMemory(&converter, format, pcm, pcmBytes);
  CloseSoundConverter(&converter);
  CloseMemoryStream(memory);
  if (result != 0) {
    WriteLog("音声ファイルを格納するメモリ領域の確保に失敗しました");
    return -1;
  }
  return 0;
}

int StreamFromImage(SoundLoadParams* params, int sound, const void* image, int size, int sharedSound,
                    int async) {
  int type = params->creationType == kSoundCreateStreamFile ? kSoundCreateStreamImage : params->creationType;
  if (AddMemoryStreamSource(params, image, size, 0, sound, type, sharedSound, async) != 0) return -1;
  PrimeStreamSound(sound, async);
  return 0;
}

// Copies the PCM into every buffer of the set.
int FillBufferSet(SoundHandleRecord* r) {
  for (int i = 0; i < r->bufferCount; ++i) {
    void* first = nullptr;
    void* second = nullptr;
    uint32_t firstBytes = 0;
    uint32_t secondBytes = 0;
    if (LockSoundBuf(&r->buffers[i], 0, uint32_t(r->pcmSize), &first, &firstBytes, &second, &secondBytes) != 0) {
      WriteLog("サウンドデータの転送に失敗しました_1");
      return -1;
    }
    const uint8_t* pcm = static_cast<const uint8_t*>(r->pcmData);
    uint32_t total = uint32_t(r->pcmSize);
    uint32_t n1 = firstBytes < total ? firstBytes : total;
    if (first && n1) std::memcpy(first, pcm, n1);
    uint32_t n2 = secondBytes < total - n1 ? secondBytes : total - n1;
    if (second && n2) std::memcpy(second, pcm + n1, n2);
    if (UnlockSoundBuf(&r->buffers[i], first, firstBytes, second, secondBytes) != 0) {
      WriteLog("サウンドデータの転送に失敗しました_2");
      return -1;
    }
  }
  return 0;
}

}  // namespace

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

int LoadSoundFile(const char* fileName, int bufferCount, int sharedSound) {
  const SoundSystemState& s = SoundState();
  SoundLoadParams params{s.creationType, s.decoderDisableBits, s.oggBytesPerSample, s.useOlderVorbisfile};
  return LoadSoundWithParams(&params, fileName, bufferCount, sharedSound, ReadAsyncLoadSwitch());
}

int LoadSoundWithParams(SoundLoadParams* params, const char* fileName, int bufferCount, int sharedSound,
                        int async) {
  if (!SoundSystemRunning()) return -1;
  int sound = AddSoundData(-1);
  if (sound == -1) return -1;
  if (!async) {
    if (LoadSoundHandleFile(params, sound, 0, sharedSound, fileName, bufferCount) != -1) return sound;
    DeleteSoundHandle(sound);
    return -1;
  }
  if (QueueSoundLoadJob(params, sound, fileName, bufferCount, sharedSound) < 0) {
    DeleteSoundHandle(sound);
    return -1;
  }
  return sound;
}

int LoadSoundHandleFile(SoundLoadParams* params, int sound, int async, int sharedSound, const char* fileName,
                        int bufferCount) {
  if (!SoundSystemRunning()) return -1;
  if (bufferCount > kMaxSoundBuffers) bufferCount = kMaxSoundBuffers;
  if (params->creationType != kSoundCreateMemory) {
    if (AddStreamSoundFile(params, fileName, 0, sound, params->creationType, sharedSound, async) == -1) return -1;
    PrimeStreamSound(sound, async);
    return sound;
  }
  void* image = nullptr;
  int size = 0;
  if (ReadWholeFile(fileName, &image, &size) != 0) {
    WriteLogFormat("右記の音声ファイルのロードに失敗しました_1：%s", fileName);
    return -1;
  }
  if (LoadSoundFromMemory(params, sound, image, size, bufferCount, -1, async) != 0) {
    WriteLogFormat("右記の音声ファイルのロードに失敗しました_2：%s", fileName);
    FreeMem(image);
    return -1;
  }
  FreeMem(image);
  return sound;
}

int LoadSoundFromMemory(SoundLoadParams* params, int sound, const void* image, int size, int bufferCount,
                        int sharedSound, int async) {
  if (!SoundSystemRunning() || bufferCount > kMaxSoundBuffers) return -1;
  if (params->creationType != kSoundCreateMemory)
    return StreamFromImage(params, sound, image, size, sharedSound, async);

  SoundWaveFormat format{};
  void* pcm = nullptr;
  int pcmBytes = 0;
  if (DecodeImage(params, image, size, &format, &pcm, &pcmBytes) != 0) return -1;

  bool tooLong = format.avgBytesPerSec != 0 && uint32_t(pcmBytes) / format.avgBytesPerSec > kMaxMemorySoundSeconds;
  if (tooLong || CreateSoundHandleBuffers(&format, pcmBytes, 0, bufferCount, sound, async) != 0) {
    FreeMem(pcm);
    params->creationType = kSoundCreateStreamImage;
    return StreamFromImage(params, sound, image, size, sharedSound, async);
  }

  SoundHandleRecord* r = FindSoundRecord(sound, async != 0);
  if (!r) {
    FreeMem(pcm);
    return -1;
  }
  r->frequency = int32_t(format.samplesPerSec);
  auto* refCount = static_cast<int32_t*>(AllocMem(sizeof(int32_t), "", 0));
  if (!refCount) {
    WriteLog("サウンドデータの参照数を保存するメモリ領域の確保に失敗しました");
    FreeMem(pcm);
    return -1;
  }
  r->format = format;
  r->pcmData = pcm;
  r->pcmSize = pcmBytes;
  r->pcmRefCount = refCount;
  *refCount = 1;
  return FillBufferSet(r);
}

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
  void* block = length >= 0 && length <= INT32_MAX ? AllocMem(size_t(length > 0 ? length : 1), "", 0) : nullptr;
  if (!block) {
    WriteLogFormat("右記のファイルのロードに必要なメモリの確保に失敗しました：%s", fileName);
    stream.functions.close(file);
    return -1;
  }
  size_t got = stream.functions.read(block, 1, size_t(length), file);
  stream.functions.close(file);
  *data = block;
  *size = int(got);
  return 0;
}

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

int BuildWaveFileImage(void** image, int* size, const void* format, int formatSize, const void* data,
                       int dataSize) {
  int total = formatSize + dataSize + 28;
  auto* p = static_cast<uint8_t*>(AllocMem(size_t(total), "", 0));
  if (!p) {
    WriteLog("仮WAVEファイルイメージ用のメモリ確保に失敗しました\n");
    return -1;
  }
  std::memcpy(p, "RIFF", 4);
  WriteLe32(p + 4, uint32_t(total - 8));
  std::memcpy(p + 8, "WAVEfmt ", 8);
  WriteLe32(p + 16, uint32_t(formatSize));
  std::memcpy(p + 20, format, size_t(formatSize));
  uint8_t* d = p + 20 + formatSize;
  std::memcpy(d, "data", 4);
  WriteLe32(d + 4, uint32_t(dataSize));
  if (dataSize > 0) std::memcpy(d + 8, data, size_t(dataSize));
  *image = p;
  *size = total;
  return 0;
}
