// Graphics start-up's check whether the device lets a filter read and write the same
// graphic: an in-place invert of four known colours, read back.
#include <cstdlib>

#include "engine/graphics/screen_access.h"
#include "engine/graphics/filter/image_filter.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/restore_sources.h"
#include "engine/graphics/texture_upload.h"
#include "engine/image/pixel_image.h"

// Inverts a small drawable graphic onto itself with in-place filtering switched on, then compares
// the pixels read back with the expected inverse. The outcome is left only in the layer's
// inPlaceFiltering flag: the return value is 0 on every path, and the early exits leave the flag
// as it was.
int RunInPlaceFilterSelfTest() {
  static const int kColors[4][3] = {{204, 168, 80}, {128, 100, 245}, {66, 222, 143}, {34, 255, 78}};
  D3DLayerFlags& layer = D3DLayer();
  GraphicCreateSettings settings;
  InitGraphicCreateSettings(&settings);
  settings.drawable = 1;
  settings.drawableAlpha = 0;
  const int graphic = MakeEmptyGraphic(&settings, 8, 8, 0, 0);
  if (graphic == -1) return 0;
  PixelImage source{}, readback{};
  if (CreateXrgb8PixelImage(8, 8, &source) != 0 || CreateXrgb8PixelImage(8, 8, &readback) != 0) {
    FreePixelImage(&source);
    DeleteGraphicHandle(graphic);
    return 0;
  }
  for (int i = 0; i < 4; ++i) SetPixelImagePixel(&source, i, i, kColors[i][0], kColors[i][1], kColors[i][2], 255);
  if (TransferImageToGraphicAt(nullptr, nullptr, nullptr, 0, &source, nullptr, 0, 0, graphic, 0, 0) == 0)
    SetGraphicRestoreSourceDefault(graphic, RestoreSourceOfImage(&source));
  // While this flag is 0, RunImageFilterArgs sets work to 1 and the result goes through a work
  // texture, so the direct path would not be exercised. Clearing it after the call keeps it off if
  // the read-back fails.
  layer.inPlaceFiltering = 1;
  ApplyImageFilter(graphic, FilterInvert);
  layer.inPlaceFiltering = 0;
  const RECT all{0, 0, 8, 8};
  PixelImage access{};
  if (BeginScreenPixelAccess(&all, &access, graphic, 1, 0) == 0) {
    CopyPixelImage(0, 0, &access, &readback);
    EndScreenPixelAccess();
    int good = 0;
    for (int i = 0; i < 4; ++i) {
      int rgb[3], a = 0;
      GetPixelImagePixel(&readback, i, i, &rgb[0], &rgb[1], &rgb[2], &a);
      // A channel plus its inverse makes 255: 204 should read back as 51. One step of rounding
      // either way still counts, and four pixels of three channels give the 12 needed.
      for (int k = 0; k < 3; ++k) good += std::abs(kColors[i][k] + rgb[k] - 255) <= 1 ? 1 : 0;
    }
    if (good == 12) layer.inPlaceFiltering = 1;
  }
  DeleteGraphicHandle(graphic);
  FreePixelImage(&source);
  FreePixelImage(&readback);
  return 0;
}
