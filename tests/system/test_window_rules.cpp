// Pure rules of the system core that need no window: the operating-system table, the
// resize rule, and the input tables and conversions.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/system/engine_state.h"
#include "engine/system/input_tables.h"
#include "engine/system/os_version.h"
#include "engine/system/window_sizing.h"

namespace {

struct OsCase {
  int platform, major, minor;
  const char* csd;
  const char* name;
  int code;
};

TEST(OsVersionTable, NamesAndCodes) {
  const OsCase cases[] = {
      {0, 3, 10, "", "Windows3.1", OsWin31},
      {1, 4, 0, "C", "Windows95OSR2", OsWin95},
      {1, 4, 0, "", "Windows95", OsWin95},
      {1, 4, 10, "A", "Windows98SE", OsWin98},
      {1, 4, 90, "", "WindowsMe", OsWinMe},
      {2, 3, 51, "", "WindowsNT 3.51", 260},
      {2, 4, 0, "Service Pack 6", "Windows4.0", 261},
      {2, 5, 0, "", "Windows2000", 262},
      {2, 5, 1, "Service Pack 3", "WindowsXP", 263},
      {2, 6, 0, "", "WindowsVista", 264},
      {2, 6, 1, "Service Pack 1", "Windows7", 265},
      // What Wine and current Windows report: their own codes above Windows 7.
      {2, 6, 2, "", "Windows8", 266},
      {2, 6, 3, "", "Windows8.1", 267},
      {2, 10, 0, "", "Windows10", 268},
  };
  for (const OsCase& c : cases) {
    OsVersionName os = ClassifyOsVersion(c.platform, c.major, c.minor, c.csd);
    EXPECT_STREQ(os.name, c.name) << c.major << "." << c.minor;
    EXPECT_EQ(os.code, c.code) << c.major << "." << c.minor;
  }
}

TEST(OsVersionTable, LaterVersionsPassVistaAndSevenChecks) {
  for (int minor = 2; minor <= 3; ++minor) {
    EXPECT_GE(ClassifyOsVersion(2, 6, minor, "").code, OsVista);
    EXPECT_GT(ClassifyOsVersion(2, 6, minor, "").code, OsWin7);
  }
  EXPECT_GT(ClassifyOsVersion(2, 10, 0, "").code, OsWin7);
  EXPECT_LT(ClassifyOsVersion(1, 4, 90, "").code, OsNt351);  // 9x stays below NT
}

// Window 640 x 480 screen, 8 x 30 frame, 1280 x 1024 desktop.
SizingContext AspectContext() {
  SizingContext c{};
  c.frameWidth = 8;
  c.frameHeight = 30;
  c.screenWidth = 640;
  c.screenHeight = 480;
  c.desktopWidth = 1280;
  c.desktopHeight = 1024;
  c.scaleX = c.scaleY = 1.0;
  return c;
}

struct SizingCase {
  int edge;
  RECT proposed;
  RECT expected;
  double scale;
};

TEST(WindowSizing, KeepsAspectRatioForEveryEdge) {
  // Client sizes: w = width - 8, h = height - 30.
  const SizingCase cases[] = {
      // right: w 800 leads, h = 800 * 480 / 640 = 600
      {2, {100, 100, 908, 630}, {100, 100, 908, 730}, 800.0 / 640},
      // left: w 700 leads, h 525; left moves, bottom follows
      {1, {200, 100, 908, 630}, {200, 100, 908, 655}, 700.0 / 640},
      // bottom: h 500 leads, w = 500 * 640 / 480 = 666
      {6, {100, 100, 908, 630}, {100, 100, 774, 630}, 500.0 / 480},
      // top: h 500 leads; top moves, right follows
      {3, {100, 100, 908, 630}, {100, 100, 774, 630}, 500.0 / 480},
      // top-left corner: 300/480 < 700/640, width leads: h 525, left and top move
      {4, {200, 400, 908, 730}, {200, 175, 908, 730}, 700.0 / 640},
      // bottom-right corner: 600/480 > 300/640, height leads: w 800
      {8, {100, 100, 408, 730}, {100, 100, 908, 730}, 600.0 / 480},
      // bottom-left corner: width leads (h 100, w 700): left moves, bottom follows
      {7, {200, 100, 908, 230}, {200, 100, 908, 655}, 700.0 / 640},
      // top-right corner: height leads (h 600, w 100): right and top move
      {5, {100, 100, 208, 730}, {100, 100, 908, 730}, 600.0 / 480},
  };
  for (const SizingCase& c : cases) {
    SizingContext ctx = AspectContext();
    RECT r = c.proposed;
    ApplySizingRule(&r, c.edge, &ctx);
    EXPECT_EQ(r.left, c.expected.left) << "edge " << c.edge;
    EXPECT_EQ(r.top, c.expected.top) << "edge " << c.edge;
    EXPECT_EQ(r.right, c.expected.right) << "edge " << c.edge;
    EXPECT_EQ(r.bottom, c.expected.bottom) << "edge " << c.edge;
    EXPECT_DOUBLE_EQ(ctx.scaleX, c.scale) << "edge " << c.edge;
    EXPECT_DOUBLE_EQ(ctx.scaleY, c.scale) << "edge " << c.edge;
  }
}

TEST(WindowSizing, NeverBelow128OnTheShorterSide) {
  for (int edge = 1; edge <= 8; ++edge) {
    SizingContext ctx = AspectContext();
    RECT r{100, 100, 100 + 8 + 40, 100 + 30 + 30};
    ApplySizingRule(&r, edge, &ctx);
    // Wider screen: h = 128, w = 640 * 128 / 480 = 170.
    EXPECT_EQ(r.right - r.left - 8, 170) << "edge " << edge;
    EXPECT_EQ(r.bottom - r.top - 30, 128) << "edge " << edge;
    EXPECT_DOUBLE_EQ(ctx.scaleX, 170.0 / 640) << "edge " << edge;
  }
  SizingContext tall = AspectContext();
  tall.screenWidth = 480;
  tall.screenHeight = 640;
  RECT r{0, 0, 8 + 20, 30 + 20};
  ApplySizingRule(&r, 2, &tall);
  EXPECT_EQ(r.right - r.left - 8, 128);
  EXPECT_EQ(r.bottom - r.top - 30, 640 * 128 / 480);
}

TEST(WindowSizing, ClipsToTheDesktop) {
  SizingContext ctx = AspectContext();
  RECT r{0, 0, 3000, 600};
  ApplySizingRule(&r, 2, &ctx);
  EXPECT_EQ(r.right - 8, 1272);          // 1280 - frame
  EXPECT_EQ(r.bottom - 30, 1272 * 480 / 640);
}

TEST(WindowSizing, FixedSizeKeepsClientWithinScreenTimesScale) {
  SizingContext ctx = AspectContext();
  ctx.keepSize = 1;
  RECT r{100, 100, 100 + 8 + 800, 100 + 30 + 500};
  ApplySizingRule(&r, 2, &ctx);  // right edge: right side moves; top moves for height
  EXPECT_EQ(r.right, 100 + 640 + 8);
  EXPECT_EQ(r.top, 630 - 480 - 30);
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.bottom, 630);
  RECT b{100, 100, 100 + 8 + 800, 100 + 30 + 500};
  ApplySizingRule(&b, 7, &ctx);  // bottom-left: left side and bottom move
  EXPECT_EQ(b.left, 908 - 640 - 8);
  EXPECT_EQ(b.bottom, 100 + 480 + 30);
  EXPECT_DOUBLE_EQ(ctx.scaleX, 1.0);
}

TEST(InputTables, MultimediaAxisConversion) {
  const struct {
    uint32_t raw;
    int value;
  } cases[] = {
      {0, -1000}, {0x2000, -500}, {0x3FFF, 0}, {0x4000, 0}, {0x7FFF, 0},
      {0xC000, 0}, {0xC001, 0}, {0xE000, 500}, {0xFFFF, 1000},
  };
  for (const auto& c : cases) EXPECT_EQ(ConvertJoystickAxis(c.raw), c.value) << std::hex << c.raw;
}

TEST(InputTables, PadBitsFromJoystickState) {
  JoystickState s{};
  s.lY = 1000;
  EXPECT_EQ(PadBitsFromJoystick(s), 0x1);  // down only
  s = JoystickState{};
  s.lX = -1;
  s.lY = -1;
  EXPECT_EQ(PadBitsFromJoystick(s), 0x2 | 0x8);
  s = JoystickState{};
  s.lX = 5;
  EXPECT_EQ(PadBitsFromJoystick(s), 0x4);
  s = JoystickState{};
  s.buttons[0] = 0x80;   // button 1 -> bit 4
  s.buttons[23] = 0x80;  // button 24 -> bit 27
  s.buttons[24] = 0x80;  // button 25 is not reported
  s.buttons[5] = 0x7F;   // without 0x80 a button is up
  EXPECT_EQ(PadBitsFromJoystick(s), (1 << 4) | (1 << 27));
}

TEST(InputTables, KeyboardMergeThroughAssignments) {
  static PadKeyAssignTable table;
  FillDefaultPadKeyAssignments(table);
  uint8_t keys[256] = {};
  keys[0x2C] = 0x80;  // Z
  EXPECT_EQ(KeyboardBitsForPad(table, 0, keys), 0x10);
  EXPECT_EQ(KeyboardBitsForPad(table, -1, keys), 0x10);  // pad 0 reads pad 1's row
  EXPECT_EQ(KeyboardBitsForPad(table, 1, keys), 0);       // pad 2 has no defaults
  keys[0xD0] = 0x80;  // Down arrow
  keys[0x39] = 0x80;  // Space -> bit 13
  EXPECT_EQ(KeyboardBitsForPad(table, 0, keys), 0x10 | 0x1 | (1 << 13));
  // Pads beyond the 16-row table get no keyboard bits (and read nothing past it).
  EXPECT_EQ(KeyboardBitsForPad(table, 16, keys), 0);
  EXPECT_EQ(KeyboardBitsForPad(table, 0xFFF, keys), 0);
  // Bit 31 can be set by an assigned key.
  table[3][31][2] = 0x1E;
  keys[0x1E] = 0x80;
  EXPECT_EQ(static_cast<unsigned>(KeyboardBitsForPad(table, 3, keys)), 0x80000000u);
}

TEST(InputTables, DefaultAssignmentsOfPadOne) {
  static PadKeyAssignTable table;
  std::memset(table, 0x55, sizeof(table));
  FillDefaultPadKeyAssignments(table);
  const int expected[14][2] = {{0x50, 0xD0}, {0x4B, 0xCB}, {0x4D, 0xCD}, {0x48, 0xC8}, {0x2C, 0}, {0x2D, 0}, {0x2E, 0},
                               {0x1E, 0},    {0x1F, 0},    {0x20, 0},    {0x10, 0},    {0x11, 0}, {0x01, 0}, {0x39, 0}};
  for (int bit = 0; bit < 32; ++bit) {
    for (int k = 0; k < 4; ++k) {
      int want = (bit < 14 && k < 2) ? expected[bit][k] : 0;
      EXPECT_EQ(table[0][bit][k], want) << bit << "/" << k;
    }
  }
  for (int pad = 1; pad < kMaxPads; ++pad) {
    for (int bit = 0; bit < 32; ++bit) EXPECT_EQ(table[pad][bit][0], 0);
  }
}

TEST(InputTables, VirtualKeysMapToKeyCodes) {
  uint8_t vk[256] = {};
  uint8_t keys[256];
  vk[0x0D] = 0x80;  // Return: both Enter codes follow it
  vk[0xA1] = 0x81;  // right Shift
  vk[static_cast<int>('Z')] = 0x80;
  vk[0xBA] = 0x80;  // the ':' key of the Japanese layout
  VirtualKeysToKeyState(vk, keys);
  EXPECT_EQ(keys[0x1C], 0x80);
  EXPECT_EQ(keys[0x9C], 0x80);
  EXPECT_EQ(keys[0x36], 0x81);
  EXPECT_EQ(keys[0x2C], 0x80);
  EXPECT_EQ(keys[0x92], 0x80);
  int down = 0;
  for (int i = 0; i < 256; ++i) down += keys[i] != 0;
  EXPECT_EQ(down, 5);

  int rows = 0;
  bool seen[256] = {};
  for (const VirtualKeyRow* row = kVirtualKeyTable; row->virtualKey != 0xFFFF; ++row) {
    ++rows;
    EXPECT_FALSE(seen[row->keyCode]) << "key code twice: " << row->keyCode;
    seen[row->keyCode] = true;
  }
  EXPECT_EQ(rows, 100);
}

}  // namespace
