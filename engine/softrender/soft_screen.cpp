// The software screen, the two text scratch images and the entry points that hand one
// draw request to one kernel.
#include "engine/softrender/soft_screen.h"

#include <cstring>

#include "engine/image/pixel_image.h"
#include "engine/softrender/soft_blit.h"
#include "engine/softrender/soft_settings.h"
#include "engine/system/log.h"
#include "engine/system/strings.h"

SoftRenderSettings SoftSettings = {{0, 0, 0, 0}, 0, 0, 0xFFFFFFu, 0, 0, 32, 0, 0, 0};

MEMIMG PrimarySurfaceMemImg;
MEMIMG TextScratchMemImg;
MEMIMG TextScratchAlphaMemImg;
MEMIMG* SoftDrawTarget = nullptr;
MEMIMG* SoftBlendImage = nullptr;

int CreateMemImgInScreenFormat(MEMIMG* image, int width, int height, int format) {
  if (format == -1) format = SoftSettings.screenColorBits == 16 ? MemImgFormat_R5G6B5 : MemImgFormat_XRGB8;
  std::memset(image, 0, sizeof(*image));
  return CreateMemImg(image, width, height, -1, 0, format, 0, 0, 0, nullptr);
}

int SetupPrimarySurfaceMemImg() {
  const int format = SoftSettings.screenColorBits == 16 ? MemImgFormat_R5G6B5 : MemImgFormat_XRGB8;
  const int w = SoftSettings.screenWidth, h = SoftSettings.screenHeight;
  // A screen no memory holds is refused: graphics start-up then fails, and a mode change
  // falls back to a mode that starts.
  if (CreateMemImgInScreenFormat(&PrimarySurfaceMemImg, w, h, format) < 0)
    return WriteLog("プライマリサーフェス用の MEMIMG の作成に失敗しました\n");
  std::memset(&TextScratchAlphaMemImg, 0, sizeof(TextScratchAlphaMemImg));
  std::memset(&TextScratchMemImg, 0, sizeof(TextScratchMemImg));
  // Failures here are not fatal: the text path skips a scratch image that is not valid.
  CreateMemImg(&TextScratchMemImg, w, h, -1, 0, format, 0, 0, 0, nullptr);
  CreateMemImg(&TextScratchAlphaMemImg, w, h, -1, 0, format, 0, 1, 0, nullptr);
  const uint32_t background = PackColorCode(PrimarySurfaceMemImg.base->colorFormat, SoftSettings.backgroundRed,
                                            SoftSettings.backgroundGreen, SoftSettings.backgroundBlue, 0);
  FillMemImgRect(&PrimarySurfaceMemImg, nullptr, background);
  SoftDrawTarget = &PrimarySurfaceMemImg;
  return 0;
}

void ReleasePrimarySurfaceMemImg() {
  ReleaseMemImg(&PrimarySurfaceMemImg);
  ReleaseMemImg(&TextScratchMemImg);
  ReleaseMemImg(&TextScratchAlphaMemImg);
  if (SoftDrawTarget == &PrimarySurfaceMemImg) SoftDrawTarget = nullptr;
}

int RenderGraphicToSoftTarget(const MEMIMG* view, int x, int y, int transparency) {
  if (!SoftDrawTarget) return 0;
  RenderMemImg(SoftDrawTarget, view, x, y, transparency, SoftBlendImage);
  return 0;
}

int RenderGraphicStretchedToSoftTarget(const MEMIMG* view, int x1, int y1, int x2, int y2,
                                       int transparency) {
  if (!SoftDrawTarget) return 0;
  const RECT r{x1, y1, x2, y2};
  RenderMemImgStretched(SoftDrawTarget, view, &r, transparency, SoftBlendImage);
  return 0;
}
