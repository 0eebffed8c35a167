// The on-screen log on a running engine, drawn by both renderers: the lines the log
// writes show as text in the top-left corner of the presented picture while the display
// switch is on, and its font comes back after the device was lost.
#include <gtest/gtest.h>

#include "engine/graphics/device_restore.h"
#include "engine/graphics/font/font_handles.h"
#include "engine/system/log.h"
#include "tests/system/running_engine.h"

namespace {

// Presents a black frame and counts the bright pixels in the rows of on-screen line
// `line` (16 rows, the left 320 columns).
int BrightPixelsOfLineAfterPresent(int line) {
  SelectDrawTarget(BackScreen);
  ClearDrawTarget(nullptr);
  PresentScreen();
  return CountBrightPixels(0, line * 16, 320, line * 16 + 16);
}

int FontsInUse() {
  int count = 0;
  for (FontRecord* r : FontSettings().table) count += r != nullptr;
  return count;
}

class ScreenLogDrawn : public ::testing::TestWithParam<int> {};

TEST_P(ScreenLogDrawn, TwoLogLinesShowTopLeftOnlyWhileTheSwitchIsOn) {
  RunningEngine engine("KvScreenLog", GetParam());
  ASSERT_TRUE(engine.Started()) << engine.Log();
  ScreenLogState& log = ScreenLog();
  ASSERT_EQ(log.prepared, 1);
  ASSERT_NE(log.fontHandle, -1);
  EXPECT_EQ(log.fontLost, 0);
  SystemState().backgroundR = SystemState().backgroundG = SystemState().backgroundB = 0;

  // Lines written since preparation come first; ours follow them.
  const int first = log.lineCount;
  ASSERT_LE(first + 2, 480 / 16);
  WriteLog("SCREEN LOG LINE ONE\n");
  WriteLog("SCREEN LOG ");
  WriteLog("LINE TWO\n");
  ASSERT_EQ(log.lineCount, first + 2);

  EXPECT_EQ(GetScreenLogShown(), 0);
  EXPECT_EQ(BrightPixelsOfLineAfterPresent(first), 0) << "drawn with the switch off";
  EXPECT_EQ(BrightPixelsOfLineAfterPresent(first + 1), 0);

  log.shown = 1;
  EXPECT_GT(BrightPixelsOfLineAfterPresent(first), 40);
  EXPECT_GT(BrightPixelsOfLineAfterPresent(first + 1), 40);
  EXPECT_EQ(BrightPixelsOfLineAfterPresent(first + 2), 0) << "nothing below the last line";
  // The text stays in the left part of its rows: white on the left, nothing far right.
  EXPECT_EQ(CountBrightPixels(400, first * 16, 640, first * 16 + 32), 0);
  log.shown = 0;
  EXPECT_EQ(BrightPixelsOfLineAfterPresent(first), 0);
}

INSTANTIATE_TEST_SUITE_P(Renderers, ScreenLogDrawn, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param ? std::string("Direct3D") : std::string("Software");
                         });

// A device loss re-creates every font in place and reports the log's font deleted; the
// next frame takes it back and draws with it, without using one more font slot.
TEST(ScreenLogFont, LostWithTheDeviceAndBackForTheNextFrame) {
  RunningEngine engine("KvScreenLogFont", 1);
  ASSERT_TRUE(engine.Started()) << engine.Log();
  ScreenLogState& log = ScreenLog();
  SystemState().backgroundR = SystemState().backgroundG = SystemState().backgroundB = 0;
  const int line = log.lineCount;
  WriteLog("AFTER THE DEVICE LOSS\n");
  log.shown = 1;
  ASSERT_GT(BrightPixelsOfLineAfterPresent(line), 40);
  const int fonts = FontsInUse();

  ASSERT_EQ(ReleaseGraphicsDevice(), 0);
  ASSERT_EQ(RecoverLostDevice(), 0);
  EXPECT_EQ(log.fontLost, 1);
  EXPECT_GT(BrightPixelsOfLineAfterPresent(line), 40);
  EXPECT_EQ(log.fontLost, 0);
  EXPECT_NE(GetFontRecord(log.fontHandle), nullptr);
  EXPECT_EQ(FontsInUse(), fonts) << "the log's font took one more slot";
  log.shown = 0;
}

// Shut-down deletes the font and un-prepares the log; the next start prepares it again
// with an empty buffer.
TEST(ScreenLogFont, EndOfTheEngineReleasesIt) {
  {
    RunningEngine engine("KvScreenLogEnd", 0);
    ASSERT_TRUE(engine.Started()) << engine.Log();
    WriteLog("kept until the end\n");
    EXPECT_GT(ScreenLog().lineCount, 0);
  }
  EXPECT_EQ(ScreenLog().prepared, 0);
  EXPECT_EQ(ScreenLog().fontHandle, -1);
  EXPECT_EQ(ScreenLog().fontLost, 1);
  RunningEngine again("KvScreenLogEnd", 0);
  ASSERT_TRUE(again.Started()) << again.Log();
  EXPECT_EQ(ScreenLog().prepared, 1);
  EXPECT_EQ(ScreenLog().shown, 0);
  for (int i = 0; i < ScreenLog().lineCount; ++i)
    EXPECT_EQ(std::string(ScreenLog().lines[i]).find("kept until the end"), std::string::npos);
}

}  // namespace
