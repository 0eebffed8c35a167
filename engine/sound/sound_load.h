// Loading sounds: from a file through the file-access layer, or from a file image in
// memory. The small file and memory helpers of the sound layer come with it.
#pragma once
#include <cstdint>

#include "engine/sound/sound_file_image.h"
#include "engine/sound/sound_format.h"
#include "engine/system/stream.h"

int LoadSoundFile(const char* fileName, int bufferCount, int sharedSound);
int LoadSoundWithParams(SoundLoadParams* params, const char* fileName, int bufferCount, int sharedSound,
                        int async);
int LoadSoundHandleFile(SoundLoadParams* params, int sound, int async, int sharedSound, const char* fileName,
                        int bufferCount);
int LoadSoundFromMemory(SoundLoadParams* params, int sound, const void* image, int size, int bufferCount,
                        int sharedSound, int async);
