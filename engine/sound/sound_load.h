// Loading sounds: from a file through the file-access layer, or from a file image in
// memory; plus the small file and memory helpers of the sound layer.
#pragma once
#include <cstdint>

#include "engine/sound/sound_format.h"
#include "engine/system/stream.h"

int LoadSoundFile(const char* fileName, int bufferCount, int sharedSound);
int LoadSoundWithParams(SoundLoadParams* params, const char* fileName, int bufferCount, int sharedSound,
                        int async);
int LoadSoundHandleFile(SoundLoadParams* params, int sound, int async, int sharedSound, const char* fileName,
                        int bufferCount);
int LoadSoundFromMemory(SoundLoadParams* params, int sound, const void* image, int size, int bufferCount,
                        int sharedSound, int async);
int ReadWholeFile(const char* fileName, void** data, int* size);
int ReadWholeStream(const DataStream* stream, void** data, int* size);
int BuildWaveFileImage(void** image, int* size, const void* format, int formatSize, const void* data,
                       int dataSize);
int SamplesToMilliseconds(int samples, int samplesPerSec);
