// Movie handles and the Theora decoder on Ogg Theora files made by the fixture: frame
// count, timing by the clock, seeking, looping, pausing, the RGB conversion, and bad files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <string>

#include "engine/sound/movie/movie.h"
#include "engine/sound/movie/theora_decoder.h"
#include "engine/system/handles.h"
#include "engine/system/time.h"
#include "tests/sound/movie_fixtures.h"
#include "tests/sound/sound_fixtures.h"
#include "tests/support/leak_watch.h"
#include "tests/support/process_time.h"
#include "tests/system/log_capture.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// New heap blocks are filled whole with a marker byte (not only their first 4 KB), so a
// read of a record the library allocated but never wrote gives garbage, not zeros.
extern "C" const char* __asan_default_options() { return "max_malloc_fill_size=16777216"; }
#endif
#endif

namespace {

// A clock the test moves by hand (the multimedia milliseconds behind the microsecond count).
uint32_t g_nowMs = 1000;
uint32_t FakeMilliseconds() { return g_nowMs; }

class MovieTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitYuvToRgbTables();
    MicrosecondClockFacts facts{};
    SetMicrosecondClockFacts(&facts);
    MicrosecondClockReaders readers{nullptr, nullptr, FakeMilliseconds};
    SetMicrosecondClockReaders(&readers);
    g_nowMs = 1000;
    watch_.Restart();
  }
  void TearDown() override {
    CloseAllMovies();
    watch_.Check();
    SetMicrosecondClockReaders(nullptr);
    SetMicrosecondClockFacts(nullptr);
  }

  std::string File(const std::string& name, const Bytes& bytes) {
    WriteFileBytes(name, bytes);
    return name;
  }
  int Open(const std::string& name, int* w = nullptr, int* h = nullptr) {
    int setting = 0;
    return OpenMovie(&setting, name.c_str(), w, h, 0);
  }

  LogCapture log_;
  LeakWatch watch_;
};

// The frame callback records the frame image's top-left and right-half pixels.
struct Seen {
  int calls = 0;
  uint8_t left[4] = {};
  uint8_t right[4] = {};
};
Seen g_seen;
void RecordFrame(MovieHandleRecord* record, int) {
  ++g_seen.calls;
  if (UpdateTheoraFrameImage(record->decoder, 1, 0) == 0 && g_seen.calls > 1) return;
  const PixelImage* image = record->frameImagePointer;
  std::memcpy(g_seen.left, image->pixels + image->pitch * 2 + 4 * 2, 4);
  std::memcpy(g_seen.right, image->pixels + image->pitch * 2 + 4 * (image->width - 3), 4);
}

void ExpectColour(const uint8_t* pixel, const Yuv& c, const char* what) {
  int bgr[3];
  TheoraRgb(c, bgr);
  // The codec is lossy: allow a few steps on every channel.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(pixel[i], bgr[i], 4) << what << " channel " << i;
  EXPECT_EQ(pixel[3], 255) << what;
}

// The decoder's RGB image at the display frame.
const uint8_t* ShownPixel(TheoraDecoder* d) {
  UpdateTheoraFrameImage(d, 1, 0);
  const PixelImage* image = GetTheoraRgbImage(d);
  return image->pixels + image->pitch * 3 + 4 * 3;
}

TEST_F(MovieTest, TablesGiveBlackAndNearWhite) {
  const YuvToRgbTables& t = GetYuvToRgbTables();
  auto channel = [&](int y, int term) { return t.clamp[(t.y[y] + term) / 16384 + 512]; };
  EXPECT_EQ(channel(16, t.rv[128]), 0);
  EXPECT_EQ(channel(235, t.rv[128]), 254);
  EXPECT_EQ(channel(235, t.bu[128]), 254);
  EXPECT_EQ(t.clamp[0], 0);
  EXPECT_EQ(t.clamp[1279], 255);
}

TEST_F(MovieTest, OpensWithSizeCountAndFirstFrame) {
  TheoraSpec spec;
  int w = 0, h = 0;
  const int movie = Open(File("a.ogv", MakeTheoraMovie(spec)), &w, &h);
  ASSERT_GE(movie, 0);
  EXPECT_EQ(HandleTypeOf(movie), HandleTypeMovie);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);
  MovieHandleRecord* r = GetMovieRecord(movie);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->theora, 1);
  EXPECT_EQ(r->stopped, 1);
  EXPECT_EQ(r->playing, 0);
  EXPECT_EQ(r->audio, -1);
  TheoraMovieInfo info;
  QueryTheoraMovieInfo(r->decoder, &info);
  EXPECT_EQ(info.frameCount, 12);
  EXPECT_DOUBLE_EQ(info.frameRate, 10.0);
  EXPECT_EQ(GetTheoraDisplayFrame(r->decoder), 0);
  ExpectColour(r->frameImagePointer->pixels, FrameColour(0), "frame 0 at open");
  EXPECT_EQ(CloseMovie(movie), 0);
  EXPECT_EQ(CloseMovie(movie), -1);
  EXPECT_EQ(GetMovieRecord(movie), nullptr);
  EXPECT_EQ(UpdateMovie(movie), -1);
}

TEST_F(MovieTest, PlaysByTheClockAndStopsOnTheLastFrame) {
  TheoraSpec spec;
  spec.bars = true;
  const int movie = Open(File("bars.ogv", MakeTheoraMovie(spec)));
  ASSERT_GE(movie, 0);
  g_seen = Seen{};
  ASSERT_EQ(SetMovieFrameCallback(movie, RecordFrame, 7), 0);
  ASSERT_EQ(PlayMovie(movie, 1), 0);
  struct Step {
    uint32_t ms;
    int frame;
  };
  // 10 frames a second: frame n is due at n x 100 ms.
  for (const Step& s : {Step{1050, 0}, Step{1250, 2}, Step{1399, 3}, Step{1400, 4}, Step{1990, 9}, Step{2500, 11}}) {
    g_nowMs = s.ms;
    ASSERT_EQ(UpdateMovie(movie), 0);
    MovieHandleRecord* r = GetMovieRecord(movie);
    EXPECT_EQ(GetTheoraDisplayFrame(r->decoder), s.frame) << "at " << s.ms;
    ExpectColour(g_seen.left, FrameColour(s.frame), "left bar");
    ExpectColour(g_seen.right, BarColour(s.frame), "right bar");
  }
  EXPECT_EQ(GetMovieRecord(movie)->stopped, 0);
  g_nowMs = 2600;
  UpdateMovie(movie);  // the same last frame again: the movie ends
  EXPECT_EQ(GetMovieRecord(movie)->stopped, 1);
  EXPECT_EQ(GetMovieRecord(movie)->playing, 0);
  EXPECT_EQ(GetTheoraDisplayFrame(GetMovieRecord(movie)->decoder), 11);
}

TEST_F(MovieTest, LoopingWrapsTheFrameNumber) {
  TheoraSpec spec;
  const int movie = Open(File("loop.ogv", MakeTheoraMovie(spec)));
  ASSERT_GE(movie, 0);
  ASSERT_EQ(PlayMovie(movie, 3), 0);
  TheoraDecoder* d = GetMovieRecord(movie)->decoder;
  for (const auto& [ms, frame] : std::vector<std::pair<uint32_t, int>>{{1950, 9}, {2150, 11}, {2250, 0}, {2550, 3},
                                                                        {4650, 0}}) {
    g_nowMs = ms;
    UpdateMovie(movie);
    EXPECT_EQ(GetTheoraDisplayFrame(d), frame) << "at " << ms;
    ExpectColour(ShownPixel(d), FrameColour(frame), "looped frame");
  }
  EXPECT_EQ(GetMovieRecord(movie)->stopped, 0);
}

TEST_F(MovieTest, PauseKeepsTheFrameAndResumeContinuesFromIt) {
  TheoraSpec spec;
  const int a = Open(File("p.ogv", MakeTheoraMovie(spec)));
  const int b = Open("p.ogv");
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  PlayMovie(a, 1);
  PlayMovie(b, 1);
  g_nowMs = 1350;
  UpdateMovie(a);
  UpdateMovie(b);
  PauseMovie(a, 1);   // like a deactivation: resumed later
  PauseMovie(b, 0);   // stopped for good
  g_nowMs = 5000;     // a long time inactive
  ResumeAllMovies();
  EXPECT_EQ(GetMovieRecord(a)->stopped, 0);
  EXPECT_EQ(GetMovieRecord(b)->stopped, 1);
  g_nowMs = 5000 + 250;  // two and a half frames after the resume
  UpdateMovie(a);
  UpdateMovie(b);
  EXPECT_EQ(GetTheoraDisplayFrame(GetMovieRecord(a)->decoder), 5);
  EXPECT_EQ(GetTheoraDisplayFrame(GetMovieRecord(b)->decoder), 3);
  PauseAllMovies();
  EXPECT_EQ(GetMovieRecord(a)->stopped, 1);
  EXPECT_EQ(GetMovieRecord(a)->playing, 1);
}

// Seeks across pages and key frames, forwards and backwards; the stored picture is
// always the frame's own.
TEST_F(MovieTest, SeeksLandOnTheirFrames) {
  struct Case {
    const char* name;
    TheoraSpec spec;
  };
  TheoraSpec onePerPage;
  onePerPage.frames = 30;
  onePerPage.keyInterval = 7;
  onePerPage.packetsPerPage = 1;
  TheoraSpec spanning = onePerPage;  // packets cut across pages
  spanning.packetsPerPage = 0;
  spanning.pageFill = 40;
  spanning.texturedRows = 8;  // packets longer than a lacing value, so they can be cut
  TheoraSpec vorbisFirst = onePerPage;
  vorbisFirst.packetsPerPage = 3;
  vorbisFirst.vorbisFirst = true;
  for (const Case& c : {Case{"one packet per page", onePerPage}, Case{"spanning pages", spanning},
                        Case{"vorbis first", vorbisFirst}}) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = MakeTheoraMovie(c.spec);
    if (c.spec.packetsPerPage == 0) { EXPECT_GT(CountContinuedPages(bytes), 10) << "packets continue on later pages"; }
    const int movie = Open(File("seek.ogv", bytes));
    ASSERT_GE(movie, 0);
    TheoraDecoder* d = GetMovieRecord(movie)->decoder;
    TheoraMovieInfo info;
    QueryTheoraMovieInfo(d, &info);
    EXPECT_EQ(info.frameCount, 30);
    for (int frame : {5, 6, 7, 8, 29, 14, 0, 21, 13, 40}) {
      SeekTheoraDecoder(d, frame);
      const int expected = frame > 29 ? 29 : frame;
      EXPECT_EQ(GetTheoraDisplayFrame(d), expected);
      ExpectColour(ShownPixel(d), FrameColour(expected), "after a seek");
    }
    // Stepping forward frame by frame from a seek, through the stock.
    SeekTheoraDecoder(d, 17);
    for (int frame = 17; frame < 29; ++frame) {
      ExpectColour(ShownPixel(d), FrameColour(frame), "stepping");
      AdvanceTheoraFrame(d, 1);
    }
    AdvanceTheoraFrame(d, 3);  // from 29: wraps to 2
    EXPECT_EQ(GetTheoraDisplayFrame(d), 2);
    ExpectColour(ShownPixel(d), FrameColour(2), "after the wrap");
    CloseMovie(movie);
  }
}

TEST_F(MovieTest, AdvanceByThreeFromTheSecondLastShowsFrameOne) {
  const int movie = Open(File("adv.ogv", MakeTheoraMovie(TheoraSpec{})));
  ASSERT_GE(movie, 0);
  TheoraDecoder* d = GetMovieRecord(movie)->decoder;
  SeekTheoraDecoder(d, 10);
  ShownPixel(d);
  AdvanceTheoraFrame(d, 3);
  EXPECT_EQ(GetTheoraDisplayFrame(d), 1);
  ExpectColour(ShownPixel(d), FrameColour(1), "wrapped");
  EXPECT_EQ(UpdateTheoraFrameImage(d, 1, 0), 0) << "nothing new to write";
}

// Chroma planes as wide (4:2:2) or as large (4:4:4) as the luma plane take the general path.
TEST_F(MovieTest, OtherChromaLayoutsConvertPerPixel) {
  for (int format : {2, 3}) {
    TheoraSpec spec;
    spec.pixelFormat = format;
    spec.bars = true;
    spec.frames = 3;
    const int movie = Open(File("chroma.ogv", MakeTheoraMovie(spec)));
    ASSERT_GE(movie, 0) << format;
    TheoraDecoder* d = GetMovieRecord(movie)->decoder;
    SeekTheoraDecoder(d, 2);
    const uint8_t* p = ShownPixel(d);
    const PixelImage* image = GetTheoraRgbImage(d);
    const uint8_t* right = image->pixels + image->pitch * 40 + 4 * 60;
    for (const auto& [pixel, c] : {std::pair{p, FrameColour(2)}, std::pair{right, BarColour(2)}}) {
      const float f = 1.164f * (c.y - 16);
      const float expected[3] = {f + 2.018f * (c.u - 128), f - 0.391f * (c.u - 128) - 0.813f * (c.v - 128),
                                 f + 1.596f * (c.v - 128)};
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(pixel[i], expected[i], 5) << "format " << format << " channel " << i;
    }
    CloseMovie(movie);
  }
}

TEST_F(MovieTest, TheHundredAndFirstOpenFails) {
  const std::string name = File("many.ogv", MakeTheoraMovie(TheoraSpec{}));
  std::vector<int> movies;
  for (int i = 0; i < kMaxMovies; ++i) {
    movies.push_back(Open(name));
    ASSERT_GE(movies.back(), 0) << i;
  }
  EXPECT_EQ(GetOpenMovieCount(), kMaxMovies);
  EXPECT_EQ(Open(name), -1);
  EXPECT_EQ(CloseMovie(movies[40]), 0);
  EXPECT_EQ(HandleSlotOf(Open(name)), 40) << "the first empty slot";
  CloseAllMovies();
  EXPECT_EQ(GetOpenMovieCount(), 0);
}

TEST_F(MovieTest, BadFilesFailCleanly) {
  TheoraSpec spec;
  const Bytes good = MakeTheoraMovie(spec);
  Bytes insideHeaders(good.begin(), good.begin() + 120);
  Bytes insideSetup(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  Bytes notOgg(4000, 0x5A);
  Bytes vorbisOnly = MakeOggSine(1, 22050, 440, 22050);
  struct Case {
    const char* name;
    Bytes bytes;
  };
  for (const Case& c : {Case{"not ogg", notOgg}, Case{"vorbis only", vorbisOnly},
                        Case{"ends inside the headers", insideHeaders},
                        Case{"ends inside the setup header", insideSetup}, Case{"empty", Bytes{}}}) {
    SCOPED_TRACE(c.name);
    log_.pieces.clear();
    EXPECT_EQ(Open(File("bad.ogv", c.bytes)), -1);
    EXPECT_NE(log_.Joined().find("ムービーファイルオープン処理時にエラーが発生しました"), std::string::npos);
  }
  EXPECT_EQ(Open("missing.ogv"), -1);
}

// Damaged frame data and a file cut after some frames still open and play without a crash.
TEST_F(MovieTest, DamagedDataPlaysWhatItCan) {
  TheoraSpec spec;
  spec.frames = 20;
  spec.packetsPerPage = 1;
  const Bytes good = MakeTheoraMovie(spec);
  Bytes cut(good.begin(), good.end() - 300);  // the headers take most of the file
  Bytes scrambled = good;
  for (size_t i = good.size() - 800; i < good.size(); i += 7) scrambled[i] ^= 0xA5;
  for (const Bytes& bytes : {cut, scrambled}) {
    const int movie = Open(File("damaged.ogv", bytes));
    ASSERT_GE(movie, 0) << bytes.size() << " of " << good.size() << log_.Joined();
    TheoraDecoder* d = GetMovieRecord(movie)->decoder;
    TheoraMovieInfo info;
    QueryTheoraMovieInfo(d, &info);
    EXPECT_GT(info.frameCount, 0);
    EXPECT_LE(info.frameCount, 20);
    ExpectColour(GetTheoraRgbImage(d)->pixels, FrameColour(0), "frame 0 is whole");
    PlayMovie(movie, 3);
    for (uint32_t t = 1000; t < 5000; t += 70) {
      g_nowMs = t;
      UpdateMovie(movie);
      UpdateTheoraFrameImage(d, 1, 0);
    }
    for (int frame : {info.frameCount - 1, 3, 0}) SeekTheoraDecoder(d, frame), UpdateTheoraFrameImage(d, 1, 0);
    EXPECT_EQ(CloseMovie(movie), 0);
  }
}

// Sizes and pixels come from the picture region, not the coded frame around it: a 50 x 30
// picture is coded in a 64 x 32 frame, and a picture placed 8 pixels in is cut from there.
TEST_F(MovieTest, ThePictureRegionIsWhatShows) {
  struct Case {
    const char* name;
    int width, height, x, y;
  };
  for (const Case& c : {Case{"50 x 30 at the corner", 50, 30, 0, 0}, Case{"48 x 30 placed in", 48, 30, 8, 8}}) {
    SCOPED_TRACE(c.name);
    TheoraSpec spec;
    spec.width = c.width;
    spec.height = c.height;
    spec.pictureX = c.x;
    spec.pictureY = c.y;
    spec.bars = true;
    spec.frames = 3;
    int w = 0, h = 0;
    const int movie = Open(File("region.ogv", MakeTheoraMovie(spec)), &w, &h);
    ASSERT_GE(movie, 0);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    TheoraDecoder* d = GetMovieRecord(movie)->decoder;
    TheoraMovieInfo info;
    QueryTheoraMovieInfo(d, &info);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    SeekTheoraDecoder(d, 2);
    ShownPixel(d);
    const PixelImage* image = GetTheoraRgbImage(d);
    ASSERT_EQ(image->width, c.width);
    ASSERT_EQ(image->height, c.height);
    auto at = [&](int x, int y) { return image->pixels + image->pitch * y + 4 * x; };
    // The bars meet in the middle of the picture; the last column and row are the picture's.
    ExpectColour(at(c.width / 2 - 4, 12), FrameColour(2), "left of the middle");
    ExpectColour(at(c.width / 2 + 4, 12), BarColour(2), "right of the middle");
    ExpectColour(at(c.width - 1, c.height - 1), BarColour(2), "bottom-right corner");
    CloseMovie(movie);
  }
}

// Movies the decoder once failed on open, play every frame and close, each within a
// second and with nothing left allocated: a first key frame the library rejects (after
// another movie was played and closed, whose pictures the library's records pointed at),
// coded frames declared far wider than the picture, and junk between two pages.
TEST_F(MovieTest, DamagedMoviesOpenPlayAndCloseWithinASecond) {
  TheoraSpec spec;
  spec.packetsPerPage = 1;
  const Bytes good = MakeTheoraMovie(spec);
  struct Case {
    const char* name;
    Bytes bytes;
    bool opens;
    bool playsInColour;  // every frame played shows its own colour
    int seekShows;       // a key frame a seek shows in its colour; -1: none checked
  };
  const int limitBlocks = kMaxTheoraFrameSide / 16;
  const Case cases[] = {
      {"rejected first key frame", WithRejectedFirstKeyFrame(good), true, false, 4},
      {"frame declared as wide as allowed", WithDeclaredFrameWidth(good, limitBlocks), true, false, -1},
      {"frame declared past the limit", WithDeclaredFrameWidth(good, limitBlocks + 1), false, false, -1},
      {"frame declared 671,808 pixels wide", WithDeclaredFrameWidth(good, 671808 / 16), false, false, -1},
      {"13 junk bytes between pages", WithJunkBeforePage(good, 6, 13), true, true, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // A movie played through and closed first: its pictures are freed memory now.
      const int before = Open(File("good.ogv", good));
      ASSERT_GE(before, 0);
      TheoraDecoder* d = GetMovieRecord(before)->decoder;
      for (int f = 0; f < spec.frames; ++f) AdvanceTheoraFrame(d, 1), ShownPixel(d);
      CloseMovie(before);
    }
    LeakWatch watch;
    log_.pieces.clear();
    // Processor time, not the wall clock: the bound is on the work a damaged movie
    // costs, which a loaded machine's waits do not change.
    const double start = ProcessSeconds();
    int w = 0, h = 0;
    const int movie = Open(File("damaged.ogv", c.bytes), &w, &h);
    if (!c.opens) {
      EXPECT_EQ(movie, -1);
      EXPECT_NE(log_.Joined().find("coded frame of"), std::string::npos) << log_.Joined();
    } else {
      ASSERT_GE(movie, 0) << log_.Joined();
      EXPECT_EQ(w, 64);
      EXPECT_EQ(h, 48);
      MovieHandleRecord* r = GetMovieRecord(movie);
      if (c.seekShows >= 0) {
        // Away and back to frame 0: a frame whose packet did not decode has no picture.
        SeekTheoraDecoder(r->decoder, 1);
        UpdateTheoraFrameImage(r->decoder, 1, 0);
        SeekTheoraDecoder(r->decoder, 0);
        EXPECT_EQ(UpdateTheoraFrameImage(r->decoder, 1, 0), c.playsInColour ? 1 : 0);
      }
      TheoraMovieInfo info;
      QueryTheoraMovieInfo(r->decoder, &info);
      EXPECT_EQ(info.frameCount, spec.frames);
      g_nowMs = 1000;
      ASSERT_EQ(PlayMovie(movie, 1), 0);
      for (int f = 0; f < info.frameCount; ++f) {
        g_nowMs = 1000 + 100 * f + 50;
        UpdateMovie(movie);
        ASSERT_EQ(GetTheoraDisplayFrame(r->decoder), f);
        const uint8_t* shown = ShownPixel(r->decoder);
        if (c.playsInColour) ExpectColour(shown, FrameColour(f), "played frame");
      }
      if (c.seekShows >= 0) {
        SeekTheoraDecoder(r->decoder, c.seekShows);
        ExpectColour(ShownPixel(r->decoder), FrameColour(c.seekShows), "a key frame past the damage");
      }
      SeekTheoraDecoder(r->decoder, 0);
      UpdateTheoraFrameImage(r->decoder, 1, 0);
      EXPECT_EQ(CloseMovie(movie), 0);
    }
    const double seconds = ProcessSeconds() - start;
    EXPECT_LT(seconds, 1.0);
    watch.Check();
  }
}

// A movie cut at each page boundary opens (or is refused) and plays what it holds.
TEST_F(MovieTest, EveryCutAtAPageBoundaryPlaysWhatItHolds) {
  TheoraSpec spec = SpanningPagesSpec();
  spec.vorbisFirst = true;
  const Bytes whole = MakeTheoraMovie(spec);
  const std::vector<OggPageSpan> pages = ListOggPages(whole);
  ASSERT_GT(pages.size(), 10u);
  int opened = 0, shorter = 0;
  for (const OggPageSpan& page : pages) {
    SCOPED_TRACE(page.offset);
    const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(page.offset));
    const int movie = Open(File("cut.ogv", cut));
    if (movie < 0) continue;
    ++opened;
    TheoraDecoder* d = GetMovieRecord(movie)->decoder;
    TheoraMovieInfo info;
    QueryTheoraMovieInfo(d, &info);
    EXPECT_GT(info.frameCount, 0);
    EXPECT_LE(info.frameCount, spec.frames);
    shorter += info.frameCount < spec.frames;
    for (int f = 1; f < info.frameCount; ++f) AdvanceTheoraFrame(d, 1), ShownPixel(d);
    for (int frame : {info.frameCount - 1, 1, info.frameCount + 4}) SeekTheoraDecoder(d, frame), ShownPixel(d);
    EXPECT_EQ(CloseMovie(movie), 0);
  }
  EXPECT_GT(shorter, 3) << "cuts after the first frames open with the frames before them";
}

// A step of a whole movie or more wraps all the way round.
TEST_F(MovieTest, LongStepsWrapIntoTheMovie) {
  TheoraSpec spec;
  spec.frames = 5;
  const int movie = Open(File("short.ogv", MakeTheoraMovie(spec)));
  ASSERT_GE(movie, 0);
  TheoraDecoder* d = GetMovieRecord(movie)->decoder;
  for (const auto& [step, frame] : std::vector<std::pair<int, int>>{{5, 0}, {7, 2}, {11, 3}, {4, 2}}) {
    AdvanceTheoraFrame(d, step);
    EXPECT_EQ(GetTheoraDisplayFrame(d), frame) << "after " << step;
    ExpectColour(ShownPixel(d), FrameColour(frame), "wrapped");
  }
  CloseMovie(movie);
}

}  // namespace

namespace {

// Pixels of the RGB image off the colour of `frame` (the codec's loss allowed).
int PixelsOffColour(const PixelImage& image, int frame) {
  int bgr[3];
  TheoraRgb(FrameColour(frame), bgr);
  int off = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = image.pixels + image.pitch * y + 4 * x;
      bool near = true;
      for (int i = 0; i < 3; ++i) near = near && std::abs(p[i] - bgr[i]) <= 4;
      off += near ? 0 : 1;
    }
  return off;
}

// Waits (at most five seconds) for the decode thread to have filled its stock.
bool StockFilled(const TheoraDecoder* d) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (d->state != TheoraIdle)
    if (std::chrono::steady_clock::now() > end) return false;
  return true;
}

}  // namespace

// The display frame jumps past the stock and at once back into it while the decode
// thread is still acting on the frame it saw first: the entry the main thread copies
// must never be let go and refilled under it. Every copied picture is whole.
TEST_F(MovieTest, TheEntryOnDisplayIsNeverRefilledWhileCopied) {
  TheoraSpec spec;
  spec.width = 160;
  spec.height = 120;
  spec.frames = 20;
  spec.keyInterval = 1;
  spec.packetsPerPage = 1;
  const int movie = Open(File("stock.ogv", MakeTheoraMovie(spec)));
  ASSERT_GE(movie, 0);
  TheoraDecoder* d = GetMovieRecord(movie)->decoder;
  const PixelImage& image = *GetTheoraRgbImage(d);
  int torn = 0, firstTorn = -1;
  for (int round = 0; round < 500; ++round) {
    const int shown = GetTheoraDisplayFrame(d), back = 1 + (round * 7) % 9;
    ASSERT_TRUE(StockFilled(d)) << "round " << round;  // frames shown .. shown + 9
    AdvanceTheoraFrame(d, 10);                         // past the stock
    for (volatile int spin = 0; spin < (round * 131) % 600; ++spin) {
    }
    AdvanceTheoraFrame(d, spec.frames - 10 + back);  // wrapped back into it
    const int frame = (shown + back) % spec.frames;
    ASSERT_EQ(GetTheoraDisplayFrame(d), frame);
    ASSERT_EQ(UpdateTheoraFrameImage(d, 1, 0), 1);
    if (PixelsOffColour(image, frame) != 0 && torn++ == 0) firstTorn = round;
  }
  EXPECT_EQ(torn, 0) << "pictures copied while their entry was refilled; the first in round " << firstTorn;
  CloseMovie(movie);
}

// A key frame in the middle of a looping movie that the library rejects costs that frame
// only: it writes nothing (the frame before it stays on show), and every frame after it
// is written, the next key frames and the frames after the wrap in their own colours,
// round the movie twice.
TEST_F(MovieTest, ARejectedKeyFrameCostsOnlyItsOwnPicture) {
  TheoraSpec spec;
  spec.frames = 40;
  spec.keyInterval = 8;
  spec.packetsPerPage = 1;
  const int damaged = 8;
  const int movie = Open(File("rejected.ogv", WithRejectedKeyFrame(MakeTheoraMovie(spec), damaged)));
  ASSERT_GE(movie, 0);
  TheoraDecoder* d = GetMovieRecord(movie)->decoder;
  const PixelImage& image = *GetTheoraRgbImage(d);
  // Up to the next key frame the frames are predicted from a picture that is not their
  // reference: written, but in no colour of their own.
  const auto ownPicture = [&](int frame) { return frame < damaged || frame >= damaged + spec.keyInterval; };
  ASSERT_EQ(PlayMovie(movie, 3), 0);
  int missing = 0, firstMissing = -1;
  for (int step = 1; step <= 2 * spec.frames; ++step) {
    g_nowMs = 1000 + 100 * step + 50;
    ASSERT_EQ(UpdateMovie(movie), 0);
    const int frame = step % spec.frames;
    ASSERT_EQ(GetTheoraDisplayFrame(d), frame);
    const int written = UpdateTheoraFrameImage(d, 1, 0);
    if (frame == damaged) {
      EXPECT_EQ(written, 0) << "step " << step;
      EXPECT_EQ(PixelsOffColour(image, damaged - 1), 0) << "the frame before stays, step " << step;
      continue;
    }
    if (written != 1 && missing++ == 0) firstMissing = step;
    if (written == 1 && ownPicture(frame)) { EXPECT_EQ(PixelsOffColour(image, frame), 0) << "frame " << frame; }
  }
  EXPECT_EQ(missing, 0) << "frames not written; the first at step " << firstMissing;
  CloseMovie(movie);
}
