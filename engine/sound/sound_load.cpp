/*
 * Turns a sound file or a file image into a sound behind a handle, either decoded whole to PCM or
 * decoded while it plays. A synchronous file load adds a handle and loads into it at once; an
 * asynchronous one adds the handle and queues a job. The in-memory path decodes the image, creates
 * the buffers, hands the PCM to the sound's record and copies it into each buffer. If the sound is
 * too long or its buffers cannot be created, it is streamed from the image instead. Functions
 * given an existing handle do not delete it on failure; LoadSoundWithParams deletes the one it
 * added.
 */
#include "engine/sound/sound_load.h"

#include <cstring>

#include "engine/sound/sound_converter.h"
#include "engine/sound/sound_seams.h"
#include "engine/sound/sound_stream.h"
#include "engine/sound/sound_table.h"
#include "engine/system/log.h"
#include "engine/system/memory.h"

namespace {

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
  // Taken before the converter is closed, because the empty-result check below runs after that.
  const bool hadData = converter.dataSize > 0;
  CloseSoundConverter(&converter);
  CloseMemoryStream(memory);
  if (result != 0) {
    WriteLog("音声ファイルを格納するメモリ領域の確保に失敗しました");
    return -1;
  }
  // Data that decodes to nothing (a codec that takes none of its blocks) is no sound:
  // a load that kept it would report a length and play nothing.
  if (*pcmBytes == 0 && hadData) {
    FreeMem(*pcm);
    *pcm = nullptr;
    WriteLog("音声ファイルのＰＣＭへの変換に失敗しました");
    return -1;
  }
  return 0;
}

int StreamFromImage(SoundLoadParams* params, int sound, const void* image, int size, int sharedSound,
                    int async) {
  // There is no open file behind an image, so a request to stream from the file becomes streaming
  // from memory; other types pass unchanged.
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
    // A lock can hand back the range in two pieces, so the PCM is split across them in order.
    if (LockSoundBuf(&r->buffers[i], 0, uint32_t(r->pcmSize), &first, &firstBytes, &second, &secondBytes) != 0) {
      WriteLog("サウンドデータの転送に失敗しました_1");
      return -1;
    }
    const uint8_t* pcm = static_cast<const uint8_t*>(r->pcmData);
    uint32_t total = uint32_t(r->pcmSize);
    uint32_t n1 = firstBytes < total ? firstBytes : total;
    if (first && n1) std::memcpy(first, pcm, n1);
    // `n1` never exceeds `total`, so the subtraction cannot wrap. With 1000 bytes of PCM and two
    // pieces of 600, the first takes 600 and the second the remaining 400.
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

int LoadSoundFile(const char* fileName, int bufferCount, int sharedSound) {
  const SoundSystemState& s = SoundState();
  // A local copy of the global settings: the fallback to streaming rewrites `creationType`, and
  // that change must stay with this one load.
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
  // A handle returned from here means only that the job was queued, not that the sound has loaded.
  if (QueueSoundLoadJob(params, sound, fileName, bufferCount, sharedSound) < 0) {
    DeleteSoundHandle(sound);
    return -1;
  }
  return sound;
}

int LoadSoundHandleFile(SoundLoadParams* params, int sound, int async, int sharedSound, const char* fileName,
                        int bufferCount) {
  if (!SoundSystemRunning()) return -1;
  // Clamped here because LoadSoundFromMemory refuses a larger count instead of reducing it.
  if (bufferCount > kMaxSoundBuffers) bufferCount = kMaxSoundBuffers;
  // Streamed types go straight to the stream layer: the file is not read whole here and
  // `bufferCount` is not used.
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

  // Whole seconds are compared, so the fraction is dropped. At 176400 bytes per second, 31752000
  // bytes are 180 seconds and stay in memory, while 31928400 are 181 and get streamed. The zero
  // test guards the division.
  bool tooLong = format.avgBytesPerSec != 0 && uint32_t(pcmBytes) / format.avgBytesPerSec > kMaxMemorySoundSeconds;
  // The length is tested first, so no buffers are created for a sound that will be streamed
  // anyway.
  if (tooLong || CreateSoundHandleBuffers(&format, pcmBytes, 0, bufferCount, sound, async) != 0) {
    FreeMem(pcm);
    // Written to the caller's record, which therefore shows the type used after the fallback. The
    // PCM is dropped because the stream decodes the image again.
    params->creationType = kSoundCreateStreamImage;
    return StreamFromImage(params, sound, image, size, sharedSound, async);
  }

  SoundHandleRecord* r = FindSoundRecord(sound, async != 0);
  if (!r) {
    FreeMem(pcm);
    return -1;
  }
  r->frequency = int32_t(format.samplesPerSec);
  // Allocated before the record receives the PCM, so a failure here can free the block without
  // leaving the record pointing at it.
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
  // The record already holds the PCM and its count, so a failed copy returns -1 without freeing
  // either here.
  return FillBufferSet(r);
}
