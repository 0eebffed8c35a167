// The Direct3D back ends reached through the public drawing operations, over a device
// that records every call and keeps a copy of the vertices it was sent.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/graphics/blend_state.h"
#include "engine/graphics/d3d_draw.h"
#include "engine/graphics/draw_api.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/graphics_system.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/state_sync.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/korvex.h"
#include "engine/softrender/memimg.h"
#include "engine/softrender/soft_screen.h"
#include "engine/softrender/soft_settings.h"
#include "engine/softrender/soft_tables.h"
#include "engine/system/engine_state.h"
#include "engine/system/memory.h"
#include "tests/graphics/device_recorder.h"
#include "tests/graphics/graphic_fixtures.h"
#include "tests/support/leak_watch.h"

namespace {

struct SentDraw {
  uint32_t type, primitives, stride;
  std::vector<uint8_t> bytes;
};
std::vector<SentDraw> g_sent;
DeviceCallTable g_table;
const DeviceCallTable* g_inner;

int CaptureDraw(void* ctx, uint32_t type, uint32_t n, const void* v, uint32_t stride) {
  uint32_t vertices = n;
  if (type == 2) vertices = n * 2;
  if (type == 3) vertices = n + 1;
  if (type == 4) vertices = n * 3;
  if (type >= 5) vertices = n + 2;
  SentDraw d{type, n, stride, {}};
  const uint8_t* p = static_cast<const uint8_t*>(v);
  d.bytes.assign(p, p + static_cast<size_t>(vertices) * stride);
  g_sent.push_back(d);
  return g_inner->drawPrimitiveUp(ctx, type, n, v, stride);
}

// Every public draw of a graphic, each on the given handle; the result of each call.
struct GraphicDraw {
  const char* name;
  int (*draw)(int graphic);
};
const GraphicDraw kGraphicDraws[] = {
    {"at", [](int g) { return DrawGraphicAt(5, 5, g, 1); }},
    {"stretched", [](int g) { return DrawGraphicStretched(5, 5, 30, 30, g, 1); }},
    {"stretched float", [](int g) { return DrawGraphicStretchedFloat(5, 5, 30, 30, g, 1); }},
    {"mirrored", [](int g) { return DrawGraphicMirrored(5, 5, g, 1); }},
    {"region", [](int g) { return DrawGraphicRegion(5, 5, 1, 1, 4, 4, g, 1, 0); }},
    {"region mirrored", [](int g) { return DrawGraphicRegion(5, 5, 1, 1, 4, 4, g, 1, 1); }},
    {"part stretched", [](int g) { return DrawGraphicPartStretched(5, 5, 30, 30, 1, 1, 4, 4, g, 1); }},
    {"rotated", [](int g) { return DrawGraphicRotated(20, 20, 1.5, 0.5, g, 1, 0); }},
    {"turned", [](int g) { return DrawGraphicRotated(20, 20, 1.5, 0.5, g, 1, 1); }},
    {"rotated float", [](int g) { return DrawGraphicRotatedFloat(20.5f, 20.5f, 1.0, 0.5, g, 1, 0); }},
    {"quad", [](int g) { return DrawGraphicQuad(5, 5, 30, 5, 30, 30, 5, 30, g, 1); }},
    {"vertex triangles", [](int g) {
       const UserVertex2D v[3] = {{5, 5, 0, 0, 255, 255, 255, 255}, {30, 5, 1, 0, 255, 255, 255, 255},
                                  {5, 30, 0, 1, 255, 255, 255, 255}};
       return DrawVertexTriangles(v, 3, 4, g, 1, 0);
     }},
};

// A divided load asking for more cells than the grid holds: the extra cells are handles
// without pixels, which every draw refuses; the cells inside the grid draw.
void ExpectExtraCellsRefused() {
  Bytes png = MakePng(16, 8, [](int x, int) { return 0xFF000000u | uint32_t(x * 12) << 8; });
  int cells[4] = {-1, -1, -1, -1};
  ASSERT_EQ(0, LoadDivGraphicFromMemory(png.data(), int(png.size()), 4, 2, 1, 8, 8, cells, 0, 0, nullptr, 0));
  for (const GraphicDraw& d : kGraphicDraws) {
    EXPECT_EQ(-1, d.draw(cells[2])) << d.name;
    EXPECT_EQ(-1, d.draw(cells[3])) << d.name;
  }
  EXPECT_EQ(0, DrawGraphicAt(5, 5, cells[1], 1));
}

// Positions at the ends of the int range, where the graphic's far edge lies beyond what
// an int holds: every draw lands off the screen, so each returns 0 and draws nothing.
struct EdgeDraw {
  const char* name;
  int (*draw)(int graphic);
};
const EdgeDraw kEdgeDraws[] = {
    {"at, right end", [](int g) { return DrawGraphicAt(INT_MAX - 5, 0, g, 1); }},
    {"at, bottom end", [](int g) { return DrawGraphicAt(0, INT_MAX, g, 1); }},
    {"at, left end", [](int g) { return DrawGraphicAt(INT_MIN, INT_MIN, g, 1); }},
    {"mirrored, right end", [](int g) { return DrawGraphicMirrored(INT_MAX - 3, 0, g, 1); }},
    {"region, right end", [](int g) { return DrawGraphicRegion(INT_MAX - 10, 0, 0, 0, 20, 20, g, 1, 0); }},
    {"region, far source", [](int g) { return DrawGraphicRegion(5, 5, INT_MIN, INT_MAX, 4, 4, g, 1, 0); }},
    {"region mirrored, right end", [](int g) { return DrawGraphicRegion(INT_MAX - 10, 0, 2, 2, 20, 20, g, 1, 1); }},
    {"region mirrored, far source", [](int g) { return DrawGraphicRegion(5, 5, INT_MAX, INT_MIN, INT_MAX, 4, g, 1, 1); }},
    {"box outline, left end", [](int) { return DrawBoxOutline(INT_MIN, INT_MIN, INT_MIN, INT_MIN + 2, 0xFFFFFF); }},
    {"box outline, right end", [](int) { return DrawBoxOutline(INT_MAX - 1, 0, INT_MAX, 9, 0xFFFFFF); }},
    {"line, right end", [](int) { return DrawLineSegment(INT_MAX, INT_MAX, INT_MAX, INT_MAX, 0xFFFFFF, 1); }},
    {"line, left end", [](int) { return DrawLineSegment(INT_MIN, INT_MIN, INT_MIN + 1, INT_MIN, 0xFFFFFF, 1); }},
};

void ExpectEdgeDrawsLandOffScreen(int graphic) {
  for (const EdgeDraw& d : kEdgeDraws) EXPECT_EQ(0, d.draw(graphic)) << d.name;
}

class DrawD3D : public ::testing::Test {
 protected:
  void SetUp() override {
    StartTestGraphics(true, &device_);
    std::memset(&D3DLayer(), 0, sizeof(D3DLayerFlags));
    FillTestFormatTable();
    D3DLayer().maxTextureWidth = D3DLayer().maxTextureHeight = D3DLayer().textureSizeLimit = 2048;
    D3DLayer().pow2OnlyCap = 1;
    D3DLayer().reverseSubtractCap = 1;
    std::memset(&StateCache(), 0, sizeof(DeviceStateCache));
    SystemState().initialised = 1;
    SystemState().active = 1;
    g_inner = rec_.Table();
    g_table = *rec_.Table();
    g_table.drawPrimitiveUp = CaptureDraw;
    G_D3D_InstallDeviceCalls(&g_table);
    ASSERT_EQ(0, G_D3D_InitStateCache());
    ASSERT_EQ(0, ResetGraphicsSettings());
    SetColorKey(255, 0, 255);
    FlushDrawBatch();
    g_sent.clear();
    rec_.calls.clear();
    leaks_.Restart();
  }
  void TearDown() override {
    FlushDrawBatch();
    DeleteAllGraphics();
    leaks_.Check();  // nothing a draw allocated is left behind
    G_D3D_InstallDeviceCalls(nullptr);
    StopTestGraphics();
    D3DLayer().inScene = 0;
    SystemState().initialised = 0;
  }
  int Load(int w, int h) {
    Bytes png = MakePng(w, h, [](int x, int y) { return 0xFF000000u | uint32_t(x * 7) << 16 | uint32_t(y * 5); });
    int handle = -1;
    EXPECT_EQ(0, LoadDivGraphicFromMemory(png.data(), int(png.size()), 1, 1, 1, w, h, &handle, 0, 0, nullptr, 0));
    return handle;
  }
  // The textured vertices of every draw since the last clear.
  std::vector<Vertex2DTex> TexVertices() {
    FlushDrawBatch();
    std::vector<Vertex2DTex> v;
    for (const SentDraw& d : g_sent) {
      if (d.stride != sizeof(Vertex2DTex)) continue;
      const size_t n = d.bytes.size() / sizeof(Vertex2DTex);
      for (size_t i = 0; i < n; ++i) {
        Vertex2DTex t;
        std::memcpy(&t, d.bytes.data() + i * sizeof(Vertex2DTex), sizeof(t));
        v.push_back(t);
      }
    }
    return v;
  }
  std::vector<Vertex2D> PlainVertices() {
    FlushDrawBatch();
    std::vector<Vertex2D> v;
    for (const SentDraw& d : g_sent) {
      if (d.stride != sizeof(Vertex2D)) continue;
      const size_t n = d.bytes.size() / sizeof(Vertex2D);
      for (size_t i = 0; i < n; ++i) {
        Vertex2D t;
        std::memcpy(&t, d.bytes.data() + i * sizeof(Vertex2D), sizeof(t));
        v.push_back(t);
      }
    }
    return v;
  }
  static void Range(const std::vector<Vertex2DTex>& v, float* minX, float* maxX, float* minY, float* maxY) {
    *minX = *minY = 1e9f;
    *maxX = *maxY = -1e9f;
    for (const Vertex2DTex& t : v) {
      *minX = std::fmin(*minX, t.x);
      *maxX = std::fmax(*maxX, t.x);
      *minY = std::fmin(*minY, t.y);
      *maxY = std::fmax(*maxY, t.y);
    }
  }
  FakeDevice device_;
  DeviceRecorder rec_;
  LeakWatch leaks_;
};

TEST_F(DrawD3D, GraphicAtPutsTexelCentresOnPixelCentres) {
  const int g = Load(32, 32);
  ASSERT_EQ(0, DrawGraphicAt(10, 10, g, 1));
  const auto v = TexVertices();
  ASSERT_EQ(6u, v.size());
  float x0, x1, y0, y1;
  Range(v, &x0, &x1, &y0, &y1);
  EXPECT_FLOAT_EQ(9.5f, x0);
  EXPECT_FLOAT_EQ(41.5f, x1);
  EXPECT_FLOAT_EQ(9.5f, y0);
  EXPECT_FLOAT_EQ(41.5f, y1);
  // Vertex order 0, 1, 2, 3, 2, 1 of the tile's corners.
  EXPECT_FLOAT_EQ(v[0].x, v[2].x);
  EXPECT_FLOAT_EQ(v[1].x, v[3].x);
  EXPECT_FLOAT_EQ(v[4].x, v[2].x);
  EXPECT_FLOAT_EQ(v[5].y, v[1].y);
  EXPECT_FLOAT_EQ(0.0f, v[0].u);
  EXPECT_FLOAT_EQ(1.0f, v[3].u);  // 32 wide in a 32-wide texture
}

TEST_F(DrawD3D, GraphicAtClipsAgainstTheDrawAreaAndShiftsTextureCoordinates) {
  const int g = Load(32, 32);
  SetDrawClipArea(20, 0, 640, 480);
  ASSERT_EQ(0, DrawGraphicAt(17, 10, g, 1));
  const auto v = TexVertices();
  ASSERT_EQ(6u, v.size());
  EXPECT_FLOAT_EQ(20.0f, v[0].x);
  EXPECT_FLOAT_EQ(20.0f, v[2].x);
  EXPECT_NEAR(3.5f / 32.0f, v[0].u, 1e-6);
  EXPECT_FLOAT_EQ(48.5f, v[1].x);
  // Wholly outside: nothing written, 0.
  g_sent.clear();
  EXPECT_EQ(0, DrawGraphicAt(-40, 10, g, 1));
  EXPECT_TRUE(TexVertices().empty());
}

TEST_F(DrawD3D, StretchedWithReversedCornersMirrors) {
  const int g = Load(32, 32);
  ASSERT_EQ(0, DrawGraphicStretched(100, 10, 36, 74, g, 1));
  const auto v = TexVertices();
  ASSERT_EQ(6u, v.size());
  EXPECT_FLOAT_EQ(99.5f, v[0].x);  // corner 0 (u 0) on the right
  EXPECT_FLOAT_EQ(35.5f, v[1].x);
  EXPECT_FLOAT_EQ(73.5f, v[3].y);
  EXPECT_EQ(-1, G_D3D_DrawGraphicStretched(GetGraphicRecord(g), 5, 5, 5, 20, 5, 5, 5, 20, 1, 1));
}

TEST_F(DrawD3D, MirroredDrawsAtTheSamePlaceFlipped) {
  const int g = Load(32, 32);
  ASSERT_EQ(0, DrawGraphicMirrored(10, 10, g, 1));
  const auto v = TexVertices();
  ASSERT_EQ(6u, v.size());
  EXPECT_FLOAT_EQ(41.5f, v[0].x);
  EXPECT_FLOAT_EQ(9.5f, v[1].x);
}

TEST_F(DrawD3D, RotatedPlacementRules) {
  const int even = Load(32, 32);
  const int odd = Load(33, 33);
  const int wide = Load(17, 12), tall = Load(12, 17);
  struct Case {
    int graphic;
    float x, y;
    double angle;
    float minX, maxX, minY, maxY;
  } cases[] = {
      {even, 320, 240, 0.0, 303.5f, 335.5f, 223.5f, 255.5f},  // top-left pixel at (304, 224)
      {odd, 100, 100, 0.0, 83.5f, 116.5f, 83.5f, 116.5f},
      // Turned a quarter, the one-tile fast path keeps the corners off whole pixels: its
      // texel centres already lie on pixel centres.
      {odd, 100, 100, 1.5707963267948966, 83.5f, 116.5f, 83.5f, 116.5f},
      {odd, 100.5f, 100.5f, 1.5707963267948966, 83.5f, 116.5f, 83.5f, 116.5f},
      {odd, 100.5f, 100.5f, 0.0, 84.0f, 117.0f, 84.0f, 117.0f},
      // One odd and one even side: texel (w >> 1, h >> 1) on the centre pixel, as on the
      // software renderer (17 x 12 at (32, 30): texel (0, 0) on pixel (24, 24)).
      {wide, 32, 30, 0.0, 23.5f, 40.5f, 23.5f, 35.5f},
      {tall, 32, 30, 0.0, 25.5f, 37.5f, 21.5f, 38.5f},
      // Turned a quarter, the same texel stays on the centre pixel: the texel centres on
      // pixel centres, as the software renderer turns it, not on pixel corners.
      {wide, 32, 30, 1.5707963267948966, 26.5f, 38.5f, 21.5f, 38.5f},
      {tall, 32, 30, 1.5707963267948966, 23.5f, 40.5f, 23.5f, 35.5f},
  };
  for (const Case& c : cases) {
    g_sent.clear();
    ASSERT_EQ(0, DrawGraphicRotatedFloat(c.x, c.y, 1.0, c.angle, c.graphic, 1, 0));
    const auto v = TexVertices();
    ASSERT_EQ(6u, v.size());
    float x0, x1, y0, y1;
    Range(v, &x0, &x1, &y0, &y1);
    EXPECT_NEAR(c.minX, x0, 1e-3) << c.x << " " << c.angle;
    EXPECT_NEAR(c.maxX, x1, 1e-3) << c.x << " " << c.angle;
    EXPECT_NEAR(c.minY, y0, 1e-3) << c.x << " " << c.angle;
    EXPECT_NEAR(c.maxY, y1, 1e-3) << c.x << " " << c.angle;
  }
}

TEST_F(DrawD3D, RotatedTurnFlagOnlyOneMirrors) {
  const int g = Load(32, 32);
  for (int turn : {0, 1, 2}) {
    g_sent.clear();
    ASSERT_EQ(0, DrawGraphicRotated(100, 100, 1.0, 0.0, g, 1, turn));
    const auto v = TexVertices();
    ASSERT_EQ(6u, v.size());
    EXPECT_FLOAT_EQ(turn == 1 ? 115.5f : 83.5f, v[0].x) << turn;
  }
  // Turned, an even width with an odd height mirrors about the same column as the
  // software renderer: 12 x 17 at (32, 30) shows texel column 0 on pixel 37.
  const int mixed = Load(12, 17);
  g_sent.clear();
  ASSERT_EQ(0, DrawGraphicRotated(32, 30, 1.0, 0.0, mixed, 1, 1));
  const auto v = TexVertices();
  ASSERT_EQ(6u, v.size());
  EXPECT_FLOAT_EQ(37.5f, v[0].x);
  EXPECT_FLOAT_EQ(21.5f, v[0].y);
}

TEST_F(DrawD3D, NonFiniteAnglesAndScalesDrawNothing) {
  const int g = Load(32, 32);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double bad[][2] = {{nan, 0.0}, {1.0, nan}, {inf, 0.0}, {1.0, -inf}};
  for (const auto& b : bad) EXPECT_EQ(-1, DrawGraphicRotated(100, 100, b[0], b[1], g, 1, 0));
  EXPECT_EQ(-1, DrawGraphicRotated(100, 100, 0.0, 0.0, g, 1, 0));  // zero scale
  EXPECT_EQ(-1, DrawGraphicStretchedFloat(nan, 0, 10, 10, g, 1));
  EXPECT_EQ(-1, DrawGraphicRotated(100, 100, 1e300, 0.5, g, 1, 0));
  EXPECT_TRUE(TexVertices().empty());
  // Positions beyond the int range convert to its ends (no undefined conversion); the
  // stretch then has no width, the others land far off the target.
  EXPECT_EQ(-1, DrawGraphicStretchedFloat(1e30f, 1e30f, 3e30f, 3e30f, g, 1));
  EXPECT_EQ(0, DrawGraphicRotatedFloat(-1e30f, 5e29f, 1.0, 0.5, g, 1, 0));
  EXPECT_EQ(0, DrawGraphicQuad(1e30f, 0, 2e30f, 0, 2e30f, 1e30f, 1e30f, 1e30f, g, 1));
}

TEST_F(DrawD3D, InvalidGraphicsAndUncoveringBlendGraphicsAreRefused) {
  const int g = Load(32, 32);
  const int small = Load(16, 16);
  EXPECT_EQ(-1, DrawGraphicAt(0, 0, 12345, 1));
  EXPECT_EQ(-1, DrawGraphicRotated(0, 0, 1.0, 0.0, -1, 1, 0));
  SelectBlendImage(small, 0, 0);
  EXPECT_EQ(-1, DrawGraphicAt(0, 0, g, 1));
  EXPECT_EQ(-1, DrawGraphicStretched(0, 0, 10, 10, g, 1));
  EXPECT_EQ(-1, DrawGraphicRotated(50, 50, 1.0, 0.5, g, 1, 0));
  SelectBlendImage(-1, 0, 0);
  // Region with an invalid graphic and mirror: -1 and the draw area as it was.
  SetDrawClipArea(5, 6, 300, 200);
  EXPECT_EQ(-1, DrawGraphicRegion(10, 10, 0, 0, 8, 8, 12345, 1, 1));
  EXPECT_EQ(5, Settings().drawArea.left);
  EXPECT_EQ(200, Settings().drawArea.bottom);
  EXPECT_FLOAT_EQ(300.0f, Settings().drawAreaF[2]);
  SystemState().initialised = 0;
  EXPECT_EQ(-1, DrawGraphicAt(0, 0, g, 1));
}

TEST_F(DrawD3D, ExtraCellsOfADividedLoadDrawNothing) { ExpectExtraCellsRefused(); }

TEST_F(DrawD3D, RegionNarrowsTheDrawAreaForOneCall) {
  const int g = Load(32, 32);
  ASSERT_EQ(0, DrawGraphicRegion(50, 60, 8, 4, 10, 12, g, 1, 0));
  const auto v = TexVertices();
  ASSERT_EQ(6u, v.size());
  float x0, x1, y0, y1;
  Range(v, &x0, &x1, &y0, &y1);
  EXPECT_FLOAT_EQ(50.0f, x0);
  EXPECT_FLOAT_EQ(60.0f, x1);
  EXPECT_FLOAT_EQ(60.0f, y0);
  EXPECT_FLOAT_EQ(72.0f, y1);
  EXPECT_EQ(640, Settings().drawArea.right);
}

TEST_F(DrawD3D, PositionsAtTheIntEndsDrawNothing) {
  const int g = Load(8, 8);
  ExpectEdgeDrawsLandOffScreen(g);
  EXPECT_TRUE(TexVertices().empty());
  // The draw area is the caller's again after the regions.
  EXPECT_EQ(640, Settings().drawArea.right);
}

// A transparency flag other than 0 and 1 is the flag, not draw-state bits: the draw is
// made as with 1 (no lighting, fog or depth from the caller's spare bits).
TEST_F(DrawD3D, TransparencyValuesBeyondOneDrawAsOne) {
  const int g = Load(8, 8);
  const struct {
    const char* name;
    int (*draw)(int graphic, int transparency);
  } draws[] = {
      {"at", [](int g, int t) { return DrawGraphicAt(5, 5, g, t); }},
      {"stretched", [](int g, int t) { return DrawGraphicStretched(5, 5, 30, 30, g, t); }},
      {"rotated", [](int g, int t) { return DrawGraphicRotated(20, 20, 1.5, 0.5, g, t, 0); }},
      {"quad", [](int g, int t) { return DrawGraphicQuad(5, 5, 30, 5, 30, 30, 5, 30, g, t); }},
  };
  for (const auto& d : draws) {
    SCOPED_TRACE(d.name);
    std::vector<std::vector<Vertex2DTex>> sent;
    std::vector<uint32_t> lighting;
    for (int t : {1, INT_MAX, 0x200 | 1, -1}) {
      g_sent.clear();
      rec_.calls.clear();
      ASSERT_EQ(0, d.draw(g, t));
      sent.push_back(TexVertices());
      lighting.push_back(rec_.LastRs(137 /* lighting */, 0));
    }
    for (size_t i = 1; i < sent.size(); ++i) {
      ASSERT_EQ(sent[0].size(), sent[i].size()) << i;
      EXPECT_EQ(0, std::memcmp(sent[0].data(), sent[i].data(), sent[0].size() * sizeof(Vertex2DTex))) << i;
      EXPECT_EQ(lighting[0], lighting[i]) << i;
    }
    EXPECT_FALSE(sent[0].empty());
  }
}

TEST_F(DrawD3D, EmptyDrawAreaDrawsNothing) {
  const int g = Load(32, 32);
  Settings().drawAreaEmpty = 1;
  EXPECT_EQ(0, DrawGraphicAt(0, 0, g, 1));
  EXPECT_EQ(0, DrawRectangle(0, 0, 5, 5, 0xFFFFFF, 1));
  EXPECT_EQ(0, DrawCircleAt(10, 10, 5, 0xFFFFFF, 1));
  Settings().drawAreaEmpty = 0;
  EXPECT_TRUE(TexVertices().empty());
  EXPECT_TRUE(PlainVertices().empty());
}

TEST_F(DrawD3D, BoxesIgnoreCornerOrderAndOutlinesCoverEachPixelOnce) {
  ASSERT_EQ(0, DrawRectangle(20, 20, 10, 10, MakeScreenColor(255, 0, 0), 1));
  const auto a = PlainVertices();
  g_sent.clear();
  ASSERT_EQ(0, DrawRectangle(10, 10, 20, 20, MakeScreenColor(255, 0, 0), 1));
  const auto b = PlainVertices();
  ASSERT_EQ(6u, a.size());
  ASSERT_EQ(6u, b.size());
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(b[i].x, a[i].x);
    EXPECT_FLOAT_EQ(b[i].y, a[i].y);
  }
  EXPECT_FLOAT_EQ(10.0f, b[0].x);
  EXPECT_FLOAT_EQ(20.0f, b[3].y);
  EXPECT_EQ(0xFFFF0000u, b[0].diffuse);
  // A box wholly outside: 0, nothing sent.
  g_sent.clear();
  EXPECT_EQ(0, DrawRectangle(700, 10, 720, 20, 0xFFFFFF, 1));
  EXPECT_TRUE(PlainVertices().empty());

  g_sent.clear();
  ASSERT_EQ(0, DrawRectangle(10, 10, 20, 20, 0xFFFFFF, 0));
  const auto o = PlainVertices();
  ASSERT_EQ(24u, o.size());
  // Count coverage of each pixel centre by the eight triangles.
  auto inside = [](const Vertex2D* t, float px, float py) {
    auto side = [&](int i, int j) {
      return (t[j].x - t[i].x) * (py - t[i].y) - (t[j].y - t[i].y) * (px - t[i].x);
    };
    const float s0 = side(0, 1), s1 = side(1, 2), s2 = side(2, 0);
    return (s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0);
  };
  for (int y = 8; y < 22; ++y)
    for (int x = 8; x < 22; ++x) {
      int hits = 0;
      for (int t = 0; t < 8; ++t) hits += inside(&o[size_t(t) * 3], x + 0.513f, y + 0.507f);
      const bool frame = (x == 10 || x == 19 || y == 10 || y == 19) && x >= 10 && x <= 19 && y >= 10 && y <= 19;
      EXPECT_EQ(frame ? 1 : 0, hits) << x << "," << y;
    }
}

TEST_F(DrawD3D, AxisLinesPullTheirEndInByATenth) {
  struct Case {
    int x1, y1, x2, y2;
    float ex, ey;
  } cases[] = {{10, 5, 20, 5, 19.9f, 5.0f}, {20, 5, 10, 5, 10.1f, 5.0f}, {7, 3, 7, 9, 7.0f, 8.9f},
               {7, 9, 7, 3, 7.0f, 3.1f}, {1, 1, 4, 5, 4.0f, 5.0f}};
  for (const Case& c : cases) {
    g_sent.clear();
    ASSERT_EQ(0, DrawLineSegment(c.x1, c.y1, c.x2, c.y2, 0xFFFFFF, 1));
    const auto v = PlainVertices();
    ASSERT_EQ(2u, v.size());
    EXPECT_FLOAT_EQ(float(c.x1), v[0].x);
    EXPECT_FLOAT_EQ(c.ex, v[1].x);
    EXPECT_FLOAT_EQ(c.ey, v[1].y);
  }
  g_sent.clear();
  EXPECT_EQ(0, DrawLineSegment(5, 5, 5, 5, 0xFFFFFF, 1));
  EXPECT_EQ(0, DrawThickLine(5, 5, 5, 5, 0xFFFFFF, 4));
  EXPECT_TRUE(PlainVertices().empty());
  EXPECT_TRUE(TexVertices().empty());
}

TEST_F(DrawD3D, ThickLineIsAStripOfFourCornersAcrossTheLine) {
  ASSERT_EQ(0, DrawLineSegment(10, 10, 30, 10, MakeScreenColor(0, 255, 0), 2));
  ASSERT_EQ(1u, g_sent.size());
  EXPECT_EQ(5u, g_sent[0].type);
  EXPECT_EQ(2u, g_sent[0].primitives);
  const auto v = TexVertices();
  ASSERT_EQ(4u, v.size());
  EXPECT_FLOAT_EQ(10.0f, v[0].x);
  EXPECT_FLOAT_EQ(9.0f, v[0].y);
  EXPECT_FLOAT_EQ(30.0f, v[1].x);
  EXPECT_FLOAT_EQ(11.0f, v[2].y);
  EXPECT_EQ(0xFF00FF00u, v[3].diffuse);
}

TEST_F(DrawD3D, CirclePointCountsAndGroups) {
  ASSERT_EQ(0, DrawCircleAt(100, 100, 10, 0xFFFFFF, 0));
  ASSERT_EQ(2u, g_sent.size());
  EXPECT_EQ(1u, g_sent[0].type);
  EXPECT_EQ(40u, g_sent[0].primitives);
  EXPECT_EQ(20u, g_sent[1].primitives);
  // Radius 0 without fill: the centre four times; with fill: one span of one pixel.
  g_sent.clear();
  ASSERT_EQ(0, DrawCircleAt(50, 50, 0, 0xFFFFFF, 0));
  ASSERT_EQ(1u, g_sent.size());
  EXPECT_EQ(4u, g_sent[0].primitives);
  g_sent.clear();
  ASSERT_EQ(0, DrawCircleAt(50, 50, 0, 0xFFFFFF, 1));
  auto v = PlainVertices();
  ASSERT_EQ(2u, v.size());
  EXPECT_FLOAT_EQ(50.0f, v[0].x);
  EXPECT_FLOAT_EQ(51.0f, v[1].x);
  EXPECT_EQ(0, DrawCircleAt(50, 50, -1, 0xFFFFFF, 1));
  // A disc reaching below the draw area fills rows up to bottom - 1 only, each once.
  SetDrawClipArea(0, 0, 640, 105);
  g_sent.clear();
  ASSERT_EQ(0, DrawCircleAt(100, 100, 10, 0xFFFFFF, 1));
  v = PlainVertices();
  std::vector<int> rows(200, 0);
  for (size_t i = 0; i < v.size(); i += 2) rows[size_t(v[i].y)]++;
  for (int y = 0; y < 200; ++y) EXPECT_EQ((y >= 90 && y < 105) ? 1 : 0, rows[size_t(y)]) << y;
}

TEST_F(DrawD3D, HugeCirclesOutsideTheAreaReturnAtOnce) {
  EXPECT_EQ(0, DrawCircleAt(-2000000000, 100, 1000000, 0xFFFFFF, 1));
  EXPECT_EQ(0, DrawCircleAt(100, 100, 2147483647, 0xFFFFFF, 0));
  EXPECT_TRUE(PlainVertices().empty());
  // A disc that contains the whole area fills it row by row.
  SetDrawClipArea(0, 0, 64, 32);
  ASSERT_EQ(0, DrawCircleAt(10, 10, 2000000000, 0xFFFFFF, 1));
  const auto v = PlainVertices();
  ASSERT_EQ(64u, v.size());
  EXPECT_FLOAT_EQ(64.0f, v[1].x);
  EXPECT_FLOAT_EQ(31.0f, v[63].y);
}

// A screen INT_MAX pixels wide (the recording device takes any size): circles near
// either end of the draw area are clipped to it, with its edges compared in 64 bits.
TEST_F(DrawD3D, CirclesInAnAreaReachingTheIntEnd) {
  GraphicsSystem().screenWidth = INT_MAX;
  SetDrawClipArea(0, 0, INT_MAX, 32);
  ASSERT_EQ(INT_MAX, Settings().drawArea.right);
  struct Case {
    int cx, fill;
    size_t vertices;
  } cases[] = {
      {100, 1, 14},          // rows 7 to 13, one span each
      {INT_MAX, 1, 14},      // the same rows, cut at the area's last column
      {INT_MAX - 1, 0, 13},  // the 13 outline points at most one column right of the centre
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cx);
    g_sent.clear();
    ASSERT_EQ(0, DrawCircleAt(c.cx, 10, 3, 0xFFFFFF, c.fill));
    const auto v = PlainVertices();
    EXPECT_EQ(c.vertices, v.size());
    for (const auto& p : v) EXPECT_LE(p.x, float(INT_MAX));
  }
  GraphicsSystem().screenWidth = 640;
  SetDrawClipArea(0, 0, 640, 480);
}

// The plain midpoint walk: the outline's visible points, in order.
std::vector<std::pair<int64_t, int64_t>> ReferenceOutline(int64_t cx, int64_t cy, int64_t r, const RECT& a) {
  std::vector<std::pair<int64_t, int64_t>> out;
  auto point = [&](int64_t px, int64_t py) {
    if (px >= 0 && px <= a.right && py >= a.top && py <= a.bottom) out.push_back({px, py});
  };
  int64_t x = 0, y = r, d = 3 - 2 * r;
  point(cx - r, cy);
  point(cx + r, cy);
  point(cx, cy + r);
  point(cx, cy - r);
  while (true) {
    if (d >= 0) {
      --y;
      d -= 4 * y;
    }
    ++x;
    d += 4 * x + 2;
    if (x > y) break;
    const int64_t pts[8][2] = {{cx + x, cy + y}, {cx - x, cy + y}, {cx + x, cy - y}, {cx - x, cy - y},
                               {cx + y, cy + x}, {cx - y, cy + x}, {cx + y, cy - x}, {cx - y, cy - x}};
    for (const auto& p : pts) point(p[0], p[1]);
  }
  return out;
}

TEST_F(DrawD3D, LargeCirclesEnteringLateDrawTheWalksPoints) {
  struct Case {
    int cx, cy, r;
  } cases[] = {{-3000, 200, 3100}, {320, -5000, 5200}, {-2000, -2000, 2900}, {3000, 240, 2800}, {-500, 100, 700}, {-100000, -90000, 134800}};
  const RECT& a = Settings().drawArea;
  for (const Case& c : cases) {
    g_sent.clear();
    ASSERT_EQ(0, DrawCircleAt(c.cx, c.cy, c.r, 0xFFFFFF, 0));
    const auto v = PlainVertices();
    const auto want = ReferenceOutline(c.cx, c.cy, c.r, a);
    EXPECT_FALSE(want.empty()) << c.cx << "," << c.cy << " r " << c.r;
    ASSERT_EQ(want.size(), v.size()) << c.cx << "," << c.cy << " r " << c.r;
    for (size_t i = 0; i < v.size(); ++i) {
      ASSERT_EQ(float(want[i].first), v[i].x) << i;
      ASSERT_EQ(float(want[i].second), v[i].y) << i;
    }
  }
}

TEST_F(DrawD3D, VertexTrianglesRefuseBadRequests) {
  UserVertex2D v[3] = {{0, 0, 0, 0, 255, 255, 255, 255}, {10, 0, 0, 0, 255, 255, 255, 255},
                       {0, 10, 0, 0, 255, 255, 255, 255}};
  EXPECT_EQ(-1, DrawVertexTriangles(v, -1, 4, NoGraphic, 0, 0));
  EXPECT_EQ(-1, DrawVertexTriangles(v, 0x7FFFFFFF, 4, NoGraphic, 0, 0));
  EXPECT_EQ(-1, DrawVertexTriangles(v, 3, 0, NoGraphic, 0, 0));
  EXPECT_EQ(-1, DrawVertexTriangles(v, 3, 7, NoGraphic, 0, 0));
  EXPECT_EQ(-1, DrawVertexTriangles(v, 3, 4, 12345, 0, 0));
  EXPECT_EQ(0, DrawVertexTriangles(v, 0, 4, NoGraphic, 0, 0));
  EXPECT_TRUE(g_sent.empty());
  // Tint and blend parameter fold into the colours.
  SetDrawTint(255, 128, 0);
  SetBlendingMode(1, 128);
  ASSERT_EQ(0, DrawVertexTriangles(v, 3, 4, NoGraphic, 0, 0));
  const auto t = TexVertices();
  ASSERT_EQ(3u, t.size());
  EXPECT_EQ((128u << 24) | (255u << 16) | (128u << 8) | 0u, t[0].diffuse);
}

TEST_F(DrawD3D, QuadsAsTwoTrianglesOrAsAnEightByEightGrid) {
  const int g = Load(32, 32);
  // A parallelogram: six vertices on the corners, no half-pixel shift.
  ASSERT_EQ(0, DrawGraphicQuad(10, 10, 42, 10, 42, 42, 10, 42, g, 1));
  auto v = TexVertices();
  ASSERT_EQ(6u, v.size());
  EXPECT_FLOAT_EQ(10.0f, v[0].x);
  EXPECT_FLOAT_EQ(42.0f, v[1].x);
  EXPECT_FLOAT_EQ(42.0f, v[2].y);  // vertex 2 is the bottom-left corner
  EXPECT_FLOAT_EQ(42.0f, v[3].x);
  // Given mirrored (right and left exchanged): vertices 1/2 and 4/5 swap.
  g_sent.clear();
  ASSERT_EQ(0, DrawGraphicQuad(42, 10, 10, 10, 10, 42, 42, 42, g, 1));
  v = TexVertices();
  ASSERT_EQ(6u, v.size());
  EXPECT_FLOAT_EQ(42.0f, v[1].y);
  EXPECT_FLOAT_EQ(10.0f, v[2].x);
  // Top and bottom edges differ by more than a pixel: the grid, one strip of 122 triangles.
  g_sent.clear();
  ASSERT_EQ(0, DrawGraphicQuad(20, 10, 30, 10, 42, 42, 10, 42, g, 1));
  FlushDrawBatch();
  ASSERT_EQ(1u, g_sent.size());
  EXPECT_EQ(5u, g_sent[0].type);
  EXPECT_EQ(122u, g_sent[0].primitives);
  EXPECT_EQ(-1, DrawGraphicQuad(0, 0, 1, 0, 1, 1, std::numeric_limits<float>::quiet_NaN(), 1, g, 1));
}

TEST_F(DrawD3D, QuadsWithABlendGraphicUseTwoFramesAndOneStripPerTile) {
  const int g = Load(32, 32);
  const int blend = Load(64, 64);
  ASSERT_EQ(0, SelectBlendImage(blend, 0, 0));
  ASSERT_EQ(0, DrawGraphicQuad(20, 10, 30, 10, 42, 42, 10, 42, g, 1));
  FlushDrawBatch();
  ASSERT_EQ(1u, g_sent.size());
  EXPECT_EQ(5u, g_sent[0].type);
  EXPECT_EQ(2u, g_sent[0].primitives);
  float first[2];
  std::memcpy(first, g_sent[0].bytes.data(), sizeof(first));
  EXPECT_FLOAT_EQ(19.5f, first[0]);  // top-left corner, half a pixel up and left
  EXPECT_FLOAT_EQ(9.5f, first[1]);
  // An axis-aligned rectangle becomes the stretched draw (a triangle list in the batch).
  g_sent.clear();
  ASSERT_EQ(0, DrawGraphicQuad(10, 10, 42, 10, 42, 42, 10, 42, g, 1));
  FlushDrawBatch();
  ASSERT_EQ(1u, g_sent.size());
  EXPECT_EQ(4u, g_sent[0].type);
  SelectBlendImage(-1, 0, 0);
}

TEST_F(DrawD3D, VertexGridLimits) {
  static Vertex2DTex grid[500 * 2];
  EXPECT_EQ(-1, G_D3D_DrawVertexGridStrips(1, grid, 8));
  EXPECT_EQ(-1, G_D3D_DrawVertexGridStrips(8, grid, 1));
  EXPECT_EQ(-1, G_D3D_DrawVertexGridStrips(500, grid, 2));
  EXPECT_EQ(0, G_D3D_DrawVertexGridStrips(499, grid, 2));
  ASSERT_EQ(1u, g_sent.size());
  EXPECT_EQ(2u * 499u - 2u, g_sent[0].primitives);
}

// Software path: the same operations reach the kernels on the software target.
class DrawSoft : public ::testing::Test {
 protected:
  void SetUp() override {
    StartTestGraphics(false, nullptr);
    ASSERT_EQ(0, BuildMemImgLookupTables());  // the tint rows of the triangle kernel
    SystemState().initialised = 1;
    SystemState().active = 1;
    ASSERT_EQ(0, CreateMemImg(&target_, 64, 64, -1, 0, 1, 0, 0, 0, nullptr));
    saved_ = SoftDrawTarget;
    SoftDrawTarget = &target_;
    SetDrawClipArea(0, 0, 64, 64);
    RECT all{0, 0, 64, 64};
    FillMemImgRect(&target_, &all, 0);
  }
  void TearDown() override {
    SoftDrawTarget = saved_;
    ReleaseMemImg(&target_);
    StopTestGraphics();
    SystemState().initialised = 0;
  }
  uint32_t Px(int x, int y) {
    uint32_t v;
    std::memcpy(&v, target_.pixels + y * target_.base->pitch + x * 4, 4);
    return v & 0xFFFFFF;
  }
  MEMIMG target_{};
  MEMIMG* saved_ = nullptr;
};

TEST_F(DrawSoft, BoxesLinesAndCirclesReachTheKernels) {
  const uint32_t white = MakeScreenColor(255, 255, 255) & 0xFFFFFF;
  ASSERT_EQ(0, DrawRectangle(20, 20, 10, 10, white, 1));
  EXPECT_EQ(white, Px(10, 10));
  EXPECT_EQ(white, Px(19, 19));
  EXPECT_EQ(0u, Px(20, 19));
  EXPECT_EQ(0u, Px(9, 10));
  ASSERT_EQ(0, DrawRectangle(30, 30, 40, 40, white, 0));
  EXPECT_EQ(white, Px(30, 30));
  EXPECT_EQ(white, Px(39, 35));
  EXPECT_EQ(white, Px(35, 39));
  EXPECT_EQ(0u, Px(35, 35));
  EXPECT_EQ(0u, Px(40, 35));
  ASSERT_EQ(0, DrawLineSegment(2, 50, 12, 50, white, 1));
  EXPECT_EQ(white, Px(2, 50));
  EXPECT_EQ(white, Px(11, 50));
  EXPECT_EQ(0u, Px(2, 51));
  ASSERT_EQ(0, DrawCircleAt(50, 12, 5, white, 1));
  EXPECT_EQ(white, Px(50, 12));
  EXPECT_EQ(white, Px(45, 12));
  EXPECT_EQ(0u, Px(44, 12));
  EXPECT_EQ(0, DrawCircleAt(50, 12, -1, white, 1));
  // A thick line with equal ends draws nothing; vertex triangles draw nothing here.
  RECT all{0, 0, 64, 64};
  FillMemImgRect(&target_, &all, 0);
  EXPECT_EQ(0, DrawThickLine(30, 30, 30, 30, white, 5));
  UserVertex2D v[3] = {{0, 0, 0, 0, 255, 255, 255, 255}, {10, 0, 0, 0, 255, 255, 255, 255},
                       {0, 10, 0, 0, 255, 255, 255, 255}};
  EXPECT_EQ(0, DrawVertexTriangles(v, 3, 4, NoGraphic, 0, 0));
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(0u, Px(x, y)) << x << "," << y;
  // A thick horizontal line of width 4 covers rows 28..31 around y = 30.
  ASSERT_EQ(0, DrawLineSegment(10, 30, 40, 30, white, 4));
  EXPECT_EQ(white, Px(20, 29));
  EXPECT_EQ(white, Px(20, 30));
  EXPECT_EQ(0u, Px(20, 33));
  EXPECT_EQ(0u, Px(20, 26));
}

TEST_F(DrawSoft, GraphicsReachTheBlitKernels) {
  Bytes png = MakePng(8, 8, [](int x, int y) { return 0xFF000000u | uint32_t(x * 7 + 1) << 16 | uint32_t(y * 5 + 1); });
  int g = -1;
  ASSERT_EQ(0, LoadDivGraphicFromMemory(png.data(), int(png.size()), 1, 1, 1, 8, 8, &g, 0, 0, nullptr, 0));
  ASSERT_EQ(0, DrawGraphicAt(5, 5, g, 1));
  EXPECT_EQ(0x010001u, Px(5, 5));
  EXPECT_EQ((uint32_t(7 * 7 + 1) << 16) | uint32_t(7 * 5 + 1), Px(12, 12));
  EXPECT_EQ(0u, Px(13, 13));
  ASSERT_EQ(0, DrawGraphicMirrored(20, 5, g, 1));
  EXPECT_EQ((uint32_t(7 * 7 + 1) << 16) | 1u, Px(20, 5));
  ASSERT_EQ(0, DrawGraphicRotated(40, 40, 1.0, 0.0, g, 1, 0));
  EXPECT_EQ(0x010001u, Px(36, 36));
  EXPECT_EQ(-1, DrawGraphicAt(0, 0, 9999, 1));
  // A region narrows the kernels' draw area too, for this call only.
  ASSERT_EQ(0, DrawGraphicRegion(50, 50, 2, 3, 3, 2, g, 1, 0));
  EXPECT_EQ((uint32_t(2 * 7 + 1) << 16) | uint32_t(3 * 5 + 1), Px(50, 50));
  EXPECT_EQ((uint32_t(4 * 7 + 1) << 16) | uint32_t(4 * 5 + 1), Px(52, 51));
  EXPECT_EQ(0u, Px(49, 50));
  EXPECT_EQ(0u, Px(53, 50));
  EXPECT_EQ(0u, Px(50, 52));
  EXPECT_EQ(0u, Px(48, 47));
  EXPECT_EQ(64, SoftSettings.drawArea.right);
}

TEST_F(DrawSoft, PositionsAtTheIntEndsDrawNothing) {
  Bytes png = MakePng(8, 8, [](int, int) { return 0xFFFFFFFFu; });
  int g = -1;
  ASSERT_EQ(0, LoadDivGraphicFromMemory(png.data(), int(png.size()), 1, 1, 1, 8, 8, &g, 0, 0, nullptr, 0));
  ExpectEdgeDrawsLandOffScreen(g);
  // A thick line whose ends span the whole range, above the target.
  EXPECT_EQ(0, DrawThickLine(INT_MIN, -100, INT_MAX, -100, 0xFFFFFF, 3));
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(0u, Px(x, y)) << x << "," << y;
  EXPECT_EQ(64, SoftSettings.drawArea.right);
}

TEST_F(DrawSoft, ExtraCellsOfADividedLoadDrawNothing) {
  ExpectExtraCellsRefused();
  // Only the one real cell drew: everything else of the target is untouched.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      if (x >= 5 && x < 13 && y >= 5 && y < 13) continue;
      ASSERT_EQ(0u, Px(x, y)) << x << "," << y;
    }
}

}  // namespace
