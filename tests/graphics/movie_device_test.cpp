// Movie graphics on the real Direct3D 9 device under Wine: an Ogg Theora file loaded as a
// graphic shows its first frame, every draw advances the playing movie, the frame comes
// through the YUV surface or the RGB image, and deleting the graphic closes the movie.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/graphics/d3d/d3d_layer.h"
#include "engine/graphics/device_restore.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_load.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/graphics_system.h"
#include "engine/graphics/movie_graphic.h"
#include "engine/sound/movie/movie.h"
#include "engine/sound/movie/theora_decoder.h"
#include "engine/system/time.h"
#include "tests/graphics/device_fixture.h"
#include "tests/graphics/graphic_fixtures.h"
#include "tests/graphics/started_device_fixture.h"
#include "tests/sound/movie_fixtures.h"
#include "tests/sound/sound_fixtures.h"
#include "tests/support/leak_watch.h"

namespace {

// A movie graphic's deletion with values reused at once: a caller's marker takes the
// deleted graphic's value, and the movie's handle, which the deletion closed, is called
// again; a movie or its decoder that kept the graphic's value would act on the marker.
// The markers are checked and deleted when the scope ends (before a leak watch made
// earlier checks).
class MarkedMovieDeletions {
 public:
  MarkedMovieDeletions() { markers_.Begin(); }
  ~MarkedMovieDeletions() {
    EXPECT_EQ("", markers_.Check());
    markers_.End();
  }
  void Delete(int graphic, int movie) {
    ASSERT_EQ(0, DeleteGraphicHandle(graphic));
    ASSERT_NE(-1, markers_.Mark());
    EXPECT_EQ(-1, PlayMovie(movie, 1)) << "the deleted graphic's movie still plays";
    PauseMovie(movie, 0);
  }

 private:
  ReusedValueMarkers markers_;
};

uint32_t g_nowMs = 1000;
uint32_t FakeMilliseconds() { return g_nowMs; }

class MovieDevice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitYuvToRgbTables();
    started_ = StartDeviceSuite(&window_, "KorvexMovieTest", "movie") && GraphicsSystem().direct3DInUse;
    TheoraSpec spec;
    spec.bars = true;
    WriteFileBytes("movie-bars.ogv", MakeTheoraMovie(spec));
    WriteFileBytes("movie-junk.bin", Bytes(3000, 0x42));
  }
  static void TearDownTestSuite() {
    EndDeviceSuite(window_);
    std::remove("movie-bars.ogv");
    std::remove("movie-junk.bin");
  }
  void SetUp() override {
    ASSERT_TRUE(started_);
    MicrosecondClockFacts facts{};
    SetMicrosecondClockFacts(&facts);
    MicrosecondClockReaders readers{nullptr, nullptr, FakeMilliseconds};
    SetMicrosecondClockReaders(&readers);
    g_nowMs = 1000;
    ASSERT_EQ(0, SelectDrawTarget(BackScreen));
    SetBlendingMode(0, 255);
    SetDrawTint(255, 255, 255);
    ClearDrawTarget(nullptr);
  }
  void TearDown() override {
    DeleteAllGraphics();
    SetMicrosecondClockReaders(nullptr);
    SetMicrosecondClockFacts(nullptr);
  }
  static int LoadGraphic(const char* name) {
    GraphicLoadParams p;
    InitGraphicLoadParams(&p);
    p.fileName = name;
    return LoadGraphicWithParams(&p, 0, 0);
  }
  // The drawn graphic's pixels at (x, y) relative to its corner at (100, 100).
  static uint32_t Drawn(const std::vector<uint32_t>& px, int x, int y) { return px[size_t(y) * 64 + size_t(x)]; }

  static void ExpectFrame(const std::vector<uint32_t>& px, int frame, int tolerance) {
    for (const auto& [x, c] : {std::pair{8, FrameColour(frame)}, std::pair{56, BarColour(frame)}}) {
      int bgr[3];
      TheoraRgb(c, bgr);
      const uint32_t p = Drawn(px, x, 24);
      EXPECT_NEAR(int(p & 0xFF), bgr[0], tolerance) << "frame " << frame << " x " << x << " blue";
      EXPECT_NEAR(int((p >> 8) & 0xFF), bgr[1], tolerance) << "frame " << frame << " x " << x << " green";
      EXPECT_NEAR(int((p >> 16) & 0xFF), bgr[2], tolerance) << "frame " << frame << " x " << x << " red";
    }
  }

  static HWND window_;
  static bool started_;
};
HWND MovieDevice::window_ = nullptr;
bool MovieDevice::started_ = false;

// The RGB image is converted here by the tables (the codec's loss allows a few steps);
// the YUV surface is converted by the device with coefficients of its own, which only
// have to land near the same colour (the frames' colours lie much further apart).
int Tolerance(const MovieHandleRecord* r) { return GetTheoraYuvSurface(r->decoder) != nullptr ? 16 : 4; }

TEST_F(MovieDevice, AMovieFileBecomesAGraphicThatPlaysAsItIsDrawn) {
  LeakWatch watch;
  MarkedMovieDeletions deletions;
  const int g = LoadGraphic("movie-bars.ogv");
  ASSERT_GE(g, 0);
  int w = 0, h = 0;
  ASSERT_EQ(0, GetGraphicSize(g, &w, &h));
  EXPECT_EQ(64, w);
  EXPECT_EQ(48, h);
  const int movie = GetGraphicMovie(g);
  MovieHandleRecord* r = GetMovieRecord(movie);
  ASSERT_NE(nullptr, r);
  ASSERT_EQ(1, r->theora);
  std::printf("movie frames through %s\n", GetTheoraYuvSurface(r->decoder) ? "the YUV surface" : "the RGB image");

  ASSERT_EQ(0, DrawGraphicAt(100, 100, g, 0));
  ExpectFrame(ReadBackBuffer(100, 100, 164, 148), 0, Tolerance(r));

  ASSERT_EQ(0, PlayMovie(movie, 1));
  for (const auto& [ms, frame] : std::vector<std::pair<uint32_t, int>>{{1250, 2}, {1730, 7}, {3000, 11}}) {
    g_nowMs = ms;
    ClearDrawTarget(nullptr);
    ASSERT_EQ(0, DrawGraphicStretched(100, 100, 164, 148, g, 0));
    EXPECT_EQ(frame, GetTheoraDisplayFrame(r->decoder));
    ExpectFrame(ReadBackBuffer(100, 100, 164, 148), frame, Tolerance(r));
  }
  deletions.Delete(g, movie);
  EXPECT_EQ(0, GetOpenMovieCount());
}

// Without the YUV surface the frame goes through the RGB image and the texture upload.
TEST_F(MovieDevice, TheRgbRoadShowsTheSameFrames) {
  LeakWatch watch;
  MarkedMovieDeletions deletions;
  const int g = LoadGraphic("movie-bars.ogv");
  ASSERT_GE(g, 0);
  const int movie = GetGraphicRecord(g)->movie;
  MovieHandleRecord* r = GetMovieRecord(movie);
  TheoraDecoder* d = r->decoder;
  void* surface = d->yuvSurface;
  d->yuvSurface = nullptr;
  PlayMovie(movie, 3);
  g_nowMs = 1000 + 1250;  // looped: 12.5 frames -> frame 0 of the second pass
  ASSERT_EQ(0, DrawGraphicRotated(132, 124, 1.0, 0.0, g, 0, 0));
  EXPECT_EQ(0, GetTheoraDisplayFrame(d));
  g_nowMs = 1000 + 1550;
  ClearDrawTarget(nullptr);
  ASSERT_EQ(0, DrawGraphicAt(100, 100, g, 0));
  ExpectFrame(ReadBackBuffer(100, 100, 164, 148), 3, 4);
  d->yuvSurface = surface;
  deletions.Delete(g, movie);
  EXPECT_EQ(0, GetOpenMovieCount());
}

// The YUV surface lives in the device's default pool: a loss takes it with the device,
// which it no longer keeps alive, and the recovery makes one on the new device. Drawn
// afterwards, the graphic shows the frame on show, and later frames reach it again.
TEST_F(MovieDevice, AMovieGraphicShowsItsFramesAfterTheDeviceWasLost) {
  MarkedMovieDeletions deletions;
  const int g = LoadGraphic("movie-bars.ogv");
  ASSERT_GE(g, 0);
  const int movie = GetGraphicMovie(g);
  MovieHandleRecord* r = GetMovieRecord(movie);
  ASSERT_NE(nullptr, r);
  ASSERT_NE(nullptr, GetTheoraYuvSurface(r->decoder)) << "Wine's device takes a YUV surface of a 4:2:0 movie";

  // The device start measures the display's refresh by the real clock.
  SetMicrosecondClockReaders(nullptr);
  ASSERT_EQ(0, ReleaseGraphicsDevice());
  EXPECT_EQ(0u, D3DObj().finalDeviceRefs) << "something of the released device keeps it alive";
  EXPECT_EQ(nullptr, GetTheoraYuvSurface(r->decoder));
  ASSERT_EQ(0, RecoverLostDevice());
  ASSERT_EQ(1, GraphicsSystem().direct3DInUse);
  MicrosecondClockReaders readers{nullptr, nullptr, FakeMilliseconds};
  SetMicrosecondClockReaders(&readers);
  EXPECT_NE(nullptr, GetTheoraYuvSurface(r->decoder));
  ASSERT_EQ(0, SelectDrawTarget(BackScreen));
  ClearDrawTarget(nullptr);
  ASSERT_EQ(0, DrawGraphicAt(100, 100, g, 0));
  ExpectFrame(ReadBackBuffer(100, 100, 164, 148), 0, Tolerance(r));

  ASSERT_EQ(0, PlayMovie(movie, 1));
  g_nowMs = 1730;
  ClearDrawTarget(nullptr);
  ASSERT_EQ(0, DrawGraphicAt(100, 100, g, 0));
  EXPECT_EQ(7, GetTheoraDisplayFrame(r->decoder));
  ExpectFrame(ReadBackBuffer(100, 100, 164, 148), 7, Tolerance(r));
  deletions.Delete(g, movie);
  EXPECT_EQ(0, GetOpenMovieCount());
}

// Picture regions of any width, height and place inside the coded frame, on both roads:
// the Direct3D device (through the YUV surface) and the software renderer. Every pixel
// of the drawn graphic is the movie's colour, and nothing is drawn beside it.
class MovieRegionRoads : public BothRenderersTest {
 protected:
  static void SetUpTestSuite() {
    InitYuvToRgbTables();
    OpenWindow("KorvexMovieRegionTest", "movie regions");
  }
  static void StartRenderer(int hardware) {
    BothRenderersTest::StartRenderer(hardware);
    ASSERT_EQ(0, SelectDrawTarget(BackScreen));
    SetBlendingMode(0, 255);
    SetDrawTint(255, 255, 255);
    SystemState().backgroundR = SystemState().backgroundG = SystemState().backgroundB = 0;
  }
};

TEST_F(MovieRegionRoads, EveryPictureRegionReachesTheGraphicOnBothRoads) {
  struct Region {
    int width, height, x, y;
    int pixelFormat;  // 0 4:2:0; 2 4:2:2, which the YUV surface does not take
  };
  const Region regions[] = {{63, 48, 0, 0, 0}, {62, 48, 1, 0, 0}, {64, 47, 0, 1, 0},
                            {50, 30, 0, 0, 0}, {49, 31, 3, 5, 0}, {63, 47, 1, 1, 2}};
  for (const int hardware : {1, 0}) {
    SCOPED_TRACE(hardware ? "Direct3D" : "software");
    StartRenderer(hardware);
    for (const Region& region : regions) {
      char name[64];
      std::snprintf(name, sizeof(name), "%d x %d at (%d, %d), format %d", region.width, region.height, region.x,
                    region.y, region.pixelFormat);
      SCOPED_TRACE(name);
      TheoraSpec spec;
      spec.width = region.width;
      spec.height = region.height;
      spec.pictureX = region.x;
      spec.pictureY = region.y;
      spec.pixelFormat = region.pixelFormat;
      spec.frames = 2;
      WriteFileBytes("movie-region.ogv", MakeTheoraMovie(spec));
      LeakWatch watch;
      MarkedMovieDeletions deletions;
      GraphicLoadParams p;
      InitGraphicLoadParams(&p);
      p.fileName = "movie-region.ogv";
      const int g = LoadGraphicWithParams(&p, 0, 0);
      ASSERT_GE(g, 0);
      int w = 0, h = 0;
      ASSERT_EQ(0, GetGraphicSize(g, &w, &h));
      ASSERT_EQ(region.width, w);
      ASSERT_EQ(region.height, h);
      MovieHandleRecord* r = GetMovieRecord(GetGraphicMovie(g));
      ASSERT_NE(nullptr, r);
      // On the device a 4:2:0 frame goes through the YUV surface, converted by the device
      // with coefficients of its own; other layouts and the software road go through the
      // RGB image, converted here.
      const bool surface = hardware && region.pixelFormat == 0;
      EXPECT_EQ(surface, GetTheoraYuvSurface(r->decoder) != nullptr);
      const int tolerance = surface ? 16 : 6;

      ClearDrawTarget(nullptr);
      ASSERT_EQ(0, DrawGraphicAt(100, 100, g, 0));
      const int across = region.width + 2, down = region.height + 2;
      const std::vector<uint32_t> px = ReadBackBuffer(100, 100, 100 + across, 100 + down);
      ASSERT_EQ(px.size(), size_t(across) * down);
      int bgr[3];
      TheoraRgb(FrameColour(0), bgr);
      int wrong = 0;
      std::string first;
      for (int y = 0; y < down; ++y)
        for (int x = 0; x < across; ++x) {
          const uint32_t c = px[size_t(y) * across + x];
          const bool inside = x < region.width && y < region.height;
          const int got[3] = {int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)};
          bool ok = true;
          for (int i = 0; i < 3; ++i) ok = ok && std::abs(got[i] - (inside ? bgr[i] : 0)) <= (inside ? tolerance : 0);
          if (ok) continue;
          if (wrong++ == 0) {
            char text[96];
            std::snprintf(text, sizeof(text), "(%d, %d) is %06x, expected %02x%02x%02x", x, y, unsigned(c),
                          inside ? bgr[2] : 0, inside ? bgr[1] : 0, inside ? bgr[0] : 0);
            first = text;
          }
        }
      EXPECT_EQ(0, wrong) << "pixels off the movie's colour; the first: " << first;
      deletions.Delete(g, GetGraphicMovie(g));
      EXPECT_EQ(0, GetOpenMovieCount());
    }
  }
  std::remove("movie-region.ogv");
}

TEST_F(MovieDevice, AFileThatIsNeitherImageNorMovieGivesNoGraphic) {
  LeakWatch watch;
  EXPECT_EQ(-1, LoadGraphic("movie-junk.bin"));
  EXPECT_EQ(-1, LoadGraphic("movie-missing.ogv"));
  EXPECT_EQ(-1, GetGraphicMovie(-1));
  EXPECT_EQ(0, GetOpenMovieCount());
  EXPECT_EQ(0, GetGraphicTableInfo().liveCount);
}

}  // namespace
