// The small file and memory helpers of the sound layer: whole files and streams read
// into one block, WAVE file images built around PCM, sample counts as milliseconds.
#pragma once
#include <cstdint>

#include "engine/system/stream.h"

int ReadWholeFile(const char* fileName, void** data, int* size);
int ReadWholeStream(const DataStream* stream, void** data, int* size);
int BuildWaveFileImage(void** image, int* size, const void* format, int formatSize, const void* data,
                       int dataSize);
// samples * 1000 / samplesPerSec in 128-bit arithmetic, cut to 32 bits; 0 for no rate.
int SamplesToMilliseconds(int samples, int samplesPerSec);
