// The device format table: for each logical texture format the first candidate device
// format the adapter accepts, and the colour-format descriptions of device and logical
// formats.
#pragma once
#include <cstdint>

struct ColorFormat;

// 0 when the adapter accepts `format` for `usage` as a texture over the screen format.
using FormatCheck = int (*)(void* context, uint32_t usage, uint32_t format);

// Fills slots 0..17 of the format table, logging each slot; -1 (with the slot's log
// line) when a required slot (0, 2, 3, 4, 5) has no candidate.
int G_D3D_FillFormatTable(uint32_t screenFormat, int screenColorBits, FormatCheck check, void* context);

const ColorFormat* GetColorFormatForD3DFormat(uint32_t format);
const ColorFormat* GetColorFormatForTextureFormat(int index);
