// The device format table: for each logical texture format the first candidate device
// format the adapter accepts, and the colour-format descriptions of device and logical
// formats.
#pragma once
#include <cstdint>

struct ColorFormat;
struct GraphicFormatDesc;

// 0 when the adapter accepts `format` for `usage` as a texture over the screen format.
using FormatCheck = int (*)(void* context, uint32_t usage, uint32_t format);

// Fills slots 0..17 of the format table, logging each slot; -1 (with the slot's log
// line) when a required slot (0, 2, 3, 4, 5) has no candidate.
int G_D3D_FillFormatTable(uint32_t screenFormat, int screenColorBits, FormatCheck check, void* context);

const ColorFormat* GetColorFormatForD3DFormat(uint32_t format);
const ColorFormat* GetColorFormatForTextureFormat(int index);

// The logical texture format (TextureFormatIndex) of a format description; `is32Bit`
// (may be null) receives 1 unless the description asks for 16-bit colour.
int GetTextureFormatIndex(const GraphicFormatDesc* desc, int* is32Bit);

// Screen colour values in the screen's pixel format (16 or 32 bits).
uint32_t MakeScreenColor(int red, int green, int blue);
int SplitScreenColor(uint32_t color, int* red, int* green, int* blue);
// Channel masks of the screen's pixel format (Direct3D or the software screen).
void GetScreenColorMasks(uint32_t* red, uint32_t* green, uint32_t* blue, uint32_t* spare);
