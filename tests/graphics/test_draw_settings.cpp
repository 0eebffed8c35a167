#include "tests/graphics/pure_fixture.h"

#include <string>
#include <utility>

#include "engine/graphics/device_codes.h"
#include "engine/graphics/format_table.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/screen_targets.h"
#include "engine/system/memory.h"

namespace {

int g_waits = 0;
int CountWait() { return ++g_waits, 0; }

class DrawSettingsTest : public RecordedDevice {
 protected:
  void SetUp() override {
    RecordedDevice::SetUp();
    g_waits = 0;
    SetInactiveWaitHook(CountWait);
  }
  void TearDown() override {
    SetInactiveWaitHook(nullptr);
    SystemState().active = 1;
    RecordedDevice::TearDown();
  }
};

// With the window inactive the blend setter waits for it before a change, never for a
// value it already has; the tint setter never waits.
TEST_F(DrawSettingsTest, BlendModeAndTintClamp) {
  SystemState().active = 0;
  EXPECT_EQ(0, SetBlendingMode(2, 300));
  EXPECT_EQ(g_waits, 1);
  EXPECT_EQ(Settings().blendMode, 2);
  EXPECT_EQ(Settings().blendParam, 255);
  EXPECT_EQ(Settings().drawDiffuse, 0xFFFFFFFFu);
  EXPECT_EQ(0, SetBlendingMode(2, 255));  // unchanged: a no-op
  EXPECT_EQ(g_waits, 1);
  SetBlendingMode(1, 128);
  EXPECT_EQ(g_waits, 2);
  EXPECT_EQ(Settings().drawDiffuse, 0x80FFFFFFu);
  SetDrawTint(-5, 128, 999);
  EXPECT_EQ(g_waits, 2);
  EXPECT_EQ(Settings().tintRed, 0);
  EXPECT_EQ(Settings().tintGreen, 128);
  EXPECT_EQ(Settings().tintBlue, 255);
  EXPECT_EQ(Settings().drawDiffuse, 0x800080FFu);
  SetDrawTintPacked(0x12345678u);
  EXPECT_EQ(g_waits, 2);
  EXPECT_EQ(Settings().tintRed, 0x34);
  EXPECT_EQ(Settings().tintBlue, 0x78);
  SystemState().active = 1;
  SetBlendingMode(0, 17);
  EXPECT_EQ(g_waits, 2);
  EXPECT_EQ(Settings().drawDiffuse >> 24, 255u);
}

TEST_F(DrawSettingsTest, DrawClipAreaOrderingClampingAndEmpty) {
  struct Case {
    RECT in, out;
    int empty;
  } cases[] = {
      {{100, 50, 20, 10}, {20, 10, 100, 50}, 0},
      {{-10, 0, 10000, 480}, {0, 0, 640, 480}, 0},
      {{30, 30, 30, 200}, {30, 30, 30, 200}, 1},
  };
  for (const Case& c : cases) {
    rec.calls.clear();
    EXPECT_EQ(0, SetDrawClipArea(c.in.left, c.in.top, c.in.right, c.in.bottom));
    const RECT& a = Settings().drawArea;
    EXPECT_EQ(a.left, c.out.left);
    EXPECT_EQ(a.top, c.out.top);
    EXPECT_EQ(a.right, c.out.right);
    EXPECT_EQ(a.bottom, c.out.bottom);
    EXPECT_EQ(Settings().drawAreaEmpty, c.empty);
    EXPECT_EQ(rec.Count("vp"), c.empty ? 0 : 1);
  }
}

TEST_F(DrawSettingsTest, ScreenColoursBothDepths) {
  EXPECT_EQ(MakeScreenColor(255, 0, 255), 0xFFFF00FFu);
  int r, g, b;
  SplitScreenColor(0xFF123456u, &r, &g, &b);
  EXPECT_EQ(r, 0x12);
  EXPECT_EQ(b, 0x56);
  GraphicsSystem().colorBits = 16;
  EXPECT_EQ(MakeScreenColor(255, 0, 255), 0xF81Fu);
  EXPECT_EQ(MakeScreenColor(0x1FF, 0x100, 0x2FF), 0xF81Fu);  // only the low 8 bits count
  SplitScreenColor(0xF81F, &r, &g, &b);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(g, 0);
  EXPECT_EQ(b, 255);
  SplitScreenColor(0x0400, &r, &g, &b);  // green 32 of 63
  EXPECT_EQ(g, 32 * 255 / 63);
  GraphicsSystem().colorBits = 32;
}

TEST_F(DrawSettingsTest, TextureFormatIndexTable) {
  struct Case {
    GraphicFormatDesc desc;
    int index, wide;
  } cases[] = {
      {{1, 0, 1, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0}, 11, 0},
      {{1, 0, 0, 0, 0, 0, 0, 1, 32, 0, 0, 0, 0}, 5, 1},
      {{1, 0, 0, 0, 0, 3, 0, 0, 32, 0, 0, 0, 0}, 8, 1},
      {{1, 1, 1, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0}, 13, 0},
      {{1, 0, 1, 0, 0, 0, 0, 0, 32, 0, 0, 0, 0}, 12, 1},
      {{1, 1, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0}, 2, 0},
      {{1, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0, 0, 0}, 1, 1},
      {{1, 0, 0, 0, 0, 6, 0, 0, 32, 0, 0, 0, 0}, 14, 1},
      {{1, 0, 0, 0, 0, 7, 0, 0, 32, 0, 0, 0, 0}, 15, 1},
      {{1, 0, 0, 0, 0, 1, 0, 0, 16, 0, 0, 0, 0}, 6, 0},
  };
  for (const Case& c : cases) {
    int wide = -1;
    EXPECT_EQ(GetTextureFormatIndex(&c.desc, &wide), c.index);
    EXPECT_EQ(wide, c.wide);
  }
}

TEST_F(DrawSettingsTest, ResetDefaultsAndFrontScreenCamera) {
  SetColorKey(255, 0, 255);
  EXPECT_EQ(Settings().colorKey, 0xFF00FFu);
  ResetGraphicsSettings();
  EXPECT_EQ(Settings().colorKey, 0u);
  EXPECT_EQ(Settings().drawTarget, FrontScreen);
  EXPECT_EQ(Settings().fogMode, 3);
  EXPECT_EQ(Settings().fogColor, 0xFFFFFFFFu);
  EXPECT_EQ(Settings().alphaTestMode, -1);
  EXPECT_EQ(Settings().projectionKind, 0);
  EXPECT_NEAR(Settings().fieldOfView, 1.0471976f, 1e-6f);
  // 640 x 480 target: aspect 0.75 in the perspective matrix.
  const Matrix44& p = Settings().cameraProjection;
  EXPECT_NEAR(p.m[0] / p.m[5], 0.75f, 1e-5f);
  // The 2D camera maps the plane z = 0 one to one onto the target's pixels.
  Vec3f corner{0, 0, 0}, onScreen;
  Matrix44 full;
  Mat4Multiply(&full, &Settings().viewMatrix, &Settings().cameraProjection);
  Mat4Multiply(&full, &full, &Settings().screenCenterMatrix);
  Vec3TransformByMatrix(&onScreen, &corner, &full);
  float w = corner.x * full.m[3] + corner.y * full.m[7] + corner.z * full.m[11] + full.m[15];
  EXPECT_NEAR(onScreen.x / w, 0.0f, 0.01f);
  EXPECT_NEAR(onScreen.y / w, 480.0f, 0.01f);  // y grows upward in the camera, downward on screen
  EXPECT_NE(Settings().lighting.defaultLight, -1);
}

TEST_F(DrawSettingsTest, ClearDrawTargetRectangles) {
  SystemState().backgroundR = 0x12, SystemState().backgroundG = 0x34, SystemState().backgroundB = 0x56;
  RECT r{10, 20, 30, 40};
  ClearDrawTarget(&r);
  ASSERT_EQ(rec.Count("clear"), 1);
  auto clear = rec.calls[static_cast<size_t>(rec.IndexOf("clear"))];
  EXPECT_EQ(clear.rectCount, 1);
  EXPECT_EQ(clear.b, 0x123456u);
  EXPECT_EQ(clear.rect.right, 30);
  rec.calls.clear();
  RECT negative{-1, 0, 10, 10};
  ClearDrawTarget(&negative);
  EXPECT_EQ(rec.calls[static_cast<size_t>(rec.IndexOf("clear"))].rectCount, 0);
  rec.calls.clear();
  RECT empty{10, 10, 10, 20};
  ClearDrawTarget(&empty);
  EXPECT_EQ(rec.Count("clear"), 0);
  SystemState().backgroundR = SystemState().backgroundG = SystemState().backgroundB = 0;
}

// The Z buffer is cleared only once depth writes have been on since it was made; 2D
// drawing never writes depth, so its frames clear the colour alone. Once on, every
// clear clears depth too (another target's depth surface may hold what was written).
TEST_F(DrawSettingsTest, ZBufferClearedOnlyOnceDepthWritesWereOn) {
  int zSurface = 0;
  G_D3D_SetZWriteEnable(0);
  G_D3D_SetScreenZBuffer(&zSurface);
  const RECT part{0, 0, 8, 8};
  struct Step {
    const char* what;
    int zEnable, zWrite;  // set before the clear; -1 leaves it
    const RECT* rect;
    int zClears;          // Z clears of this step's ClearDrawTarget
  };
  const Step steps[] = {
      {"fresh buffer", 1, 0, nullptr, 0},
      {"depth test without writes", 1, 0, nullptr, 0},
      {"writes on, the test off: nothing can be written", 0, 1, nullptr, 0},
      {"both on", 1, -1, nullptr, 1},
      {"writes off again", -1, 0, nullptr, 1},
      {"a part", -1, -1, &part, 1},
  };
  // Clears the target; the number of colour and of depth clears it made.
  auto clearCounts = [&](const RECT* rect) {
    rec.calls.clear();
    ClearDrawTarget(rect);
    std::pair<int, int> counts{0, 0};
    for (const RecordedCall& c : rec.calls) {
      if (c.kind != "clear") continue;
      counts.first += (c.a & dc::kClearTarget) != 0;
      counts.second += (c.a & dc::kClearZBuffer) != 0;
    }
    return counts;
  };
  for (const Step& step : steps) {
    if (step.zEnable >= 0) G_D3D_SetZEnable(step.zEnable);
    if (step.zWrite >= 0) G_D3D_SetZWriteEnable(step.zWrite);
    EXPECT_EQ(clearCounts(step.rect), std::make_pair(1, step.zClears)) << step.what;
  }
  G_D3D_SetZWriteEnable(0);
  G_D3D_SetScreenZBuffer(&zSurface);  // a new buffer starts clean
  EXPECT_EQ(clearCounts(nullptr), std::make_pair(1, 0));
  G_D3D_SetScreenZBuffer(nullptr);
}

TEST_F(DrawSettingsTest, LightTable) {
  int point = CreateLightSource();
  int dirA = CreateDirectionalLight(Vec3f{0, 0, 2});
  int dirB = CreateDirectionalLight(Vec3f{1, 0, 0});
  ASSERT_NE(point, -1);
  ASSERT_NE(dirA, -1);
  LightingBlock& b = Settings().lighting;
  auto record = [&](int h) { return b.table[h & 0xFFFF]; };
  record(point)->light.type = 1;
  EXPECT_NEAR(record(dirA)->light.direction.z, 1.0f, 1e-6f);
  // Only our three lights: drop the default light's slot from the push.
  DeleteLightSource(b.defaultLight);
  b.defaultLight = -1;
  PushLightsToDevice();
  EXPECT_EQ(record(dirA)->deviceIndex, 0);
  EXPECT_EQ(record(dirB)->deviceIndex, 1);
  EXPECT_EQ(record(point)->deviceIndex, 2);
  rec.calls.clear();
  DeleteLightSource(dirB);
  PushLightsToDevice();
  EXPECT_EQ(record(point)->deviceIndex, 1);
  bool disabled2 = false;
  for (const auto& c : rec.calls) disabled2 = disabled2 || (c.kind == "lighton" && c.a == 2 && c.b == 0);
  EXPECT_TRUE(disabled2);

  EXPECT_EQ(-1, DeleteLightSource(dirB));  // already gone
  EXPECT_EQ(-1, CreateDirectionalLight(Vec3f{0, 0, 0}));
  DeleteLightSource(point);
  DeleteLightSource(dirA);
  EXPECT_EQ(b.liveCount, 0);
  EXPECT_EQ(b.usedEnd, 0);
}

TEST_F(DrawSettingsTest, LightTableFullAndCheckWrap) {
  LightingBlock& b = Settings().lighting;
  DeleteLightSource(b.defaultLight);
  b.defaultLight = -1;
  b.nextCheck = 2046;
  int first = CreateLightSource();
  EXPECT_EQ((first >> 16) & 0x7FF, 2046);
  EXPECT_EQ(b.nextCheck, 0);
  for (int i = 1; i < 4096; ++i) ASSERT_NE(CreateLightSource(), -1);
  EXPECT_EQ(-1, CreateLightSource());  // the 4097th light
  DeleteAllLightsExceptDefault();
  EXPECT_EQ(b.liveCount, 0);
}

std::string g_fatal;
void CatchFatal(const char* message) { g_fatal = message; }

// A light whose record cannot be allocated ends the program with its message; nothing is
// added to the table.
TEST_F(DrawSettingsTest, LightAllocationFailureIsFatal) {
  LightingBlock& b = Settings().lighting;
  const int live = b.liveCount, end = b.usedEnd;
  g_fatal.clear();
  SetGraphicFatalHook(CatchFatal);
  SetMemFailAfter(0);
  EXPECT_EQ(-1, CreateLightSource());
  SetMemFailAfter(-1);
  SetGraphicFatalHook(nullptr);
  EXPECT_EQ(g_fatal, "ライト用のメモリの確保に失敗しました");
  EXPECT_EQ(b.liveCount, live);
  EXPECT_EQ(b.usedEnd, end);
#ifndef _WIN32
  // The host's fatal exit: the message on standard error and exit code -1.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT((SetMemFailAfter(0), CreateLightSource()), ::testing::ExitedWithCode(255),
              "ライト用のメモリの確保に失敗しました");
#endif
}

}  // namespace
