// Arbitrary byte strings laid out and drawn with fonts of every type, edge size and a
// cache small enough to evict, on both caches (the memory-backed texture device and
// the memory bitmap), across and down, partly off the target: no fault, no block left.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/graphics/font/font_handles.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/texture_upload.h"
#include "engine/softrender/memimg.h"
#include "engine/system/memory.h"
#include "engine/system/strings.h"
#include "tests/graphics/graphic_fixtures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FakeDevice device;
  if (size < 4) return 0;
  const bool direct3D = (data[0] & 1) != 0;
  const int type = (data[0] >> 1) & 3;
  const int edge = 1 + ((data[0] >> 3) & 3) * 2;
  const int vertical = (data[0] >> 5) & 1;
  const int length = (data[0] & 0x40) ? data[3] : -1;
  const int slots = data[1] & 7;
  const int x = static_cast<int8_t>(data[2]);
  SetCurrentCharsetIndex(1);
  StartTestGraphics(direct3D, &device);
  int bytes0, blocks0;
  GetMemTotals(&bytes0, &blocks0);
  const std::string text(reinterpret_cast<const char*>(data + 4), size - 4);
  FontSettings().cacheCharCount = slots;
  const int font = CreateFontToHandle(nullptr, 8 + (data[1] >> 3), -1, type, -1, edge, 0, -1, -1);
  FontSettings().cacheCharCount = 0;
  MEMIMG target{};
  CreateMemImg(&target, 64, 48, -1, 0, MemImgFormat_XRGB8, 0, 0, 0, nullptr);
  RECT clip{0, 0, 64, 48};
  const int measured =
      RenderFontText(0, x, 10, 0, 1.0, 1.0, text.c_str(), 0, nullptr, nullptr, 1, font, 0, length, vertical, nullptr);
  const int drawn = RenderFontText(1, x, 10, 0, 1.0, 1.0, text.c_str(), 0xFFFFFF, &target, &clip, 1, font, 0xFF,
                                   length, vertical, nullptr);
  if (direct3D) DrawTextWithFontHandle(x, 10, text.c_str(), 0xFFFFFF, font, 0xFF, vertical);
  if (measured != drawn) std::abort();
  ReleaseMemImg(&target);
  DeleteFontHandle(font);
  DeleteAllGraphics();
  G_D3D_DestroyTempTexturePool();
  int bytes1, blocks1;
  GetMemTotals(&bytes1, &blocks1);
  if (bytes1 != bytes0 || blocks1 != blocks0) std::abort();
  StopTestGraphics();
  return 0;
}
