// The scales at which the game draws the cells of its message art (six 512 x 48 cells,
// each a centred line of text): shared with the art generator, which makes each text
// fit the screen at the largest scale its cell is drawn at.
#pragma once
#include <cstdint>

namespace Scene {

// The screen the game runs on, the one size of its screen-size table.
constexpr int kMessageScreenWidth = 1024;

enum MessageCell { kStartBanner, kTimeUpBanner, kNewRecordStamp, kStageSelectHeader, kConfigHeader, kCreditHeader };
constexpr int kMessageCellCount = 6;

// The start and time-up banners pulse between 2.0 and 2.64 over 128 frames.
constexpr int kBannerPulseFrames = 128;
constexpr double BannerScale(int32_t frameCount) {
  const int32_t d = frameCount % kBannerPulseFrames - kBannerPulseFrames / 2;
  return 2.0 + 0.01 * (d < 0 ? -d : d);
}
constexpr double kBannerLargestScale = BannerScale(0);  // the peak, at the start of each period
constexpr double kCreditHeaderScale = 2.0;

// The largest scale of each cell; the stamp and the menu headers are drawn unscaled.
constexpr double kMessageLargestScale[kMessageCellCount] = {kBannerLargestScale, kBannerLargestScale, 1.0, 1.0, 1.0,
                                                            kCreditHeaderScale};

}  // namespace Scene
