// PNG and JPEG fixtures written by the libraries themselves, decoded through the list.
#include <fcntl.h>
#include <png.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif
// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/image/loader_test_support.h"
#include "tests/system/log_capture.h"

namespace {

using namespace fixture;

class LibLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { blocks_ = LiveBlocks(); }
  void TearDown() override { EXPECT_EQ(LiveBlocks(), blocks_) << "tracked blocks leaked"; }
  int blocks_ = 0;
};

std::vector<Bytes> PngRows(int w, int h, int bytesPerPixel, uint32_t (*fn)(int, int)) {
  std::vector<Bytes> rows;
  for (int y = 0; y < h; ++y) {
    Bytes r;
    for (int x = 0; x < w; ++x) {
      const uint32_t v = fn(x, y);  // bytes in file order: first byte highest
      for (int k = bytesPerPixel - 1; k >= 0; --k) r.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
    rows.push_back(r);
  }
  return rows;
}

// Peak resident memory of this process in MiB (the native tree only; 0 elsewhere).
long PeakResidentMiB() {
#if defined(_WIN32)
  return 0;
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
#endif
}

uint32_t Rgb(int x, int y) { return Pattern(x, y) & 0xFFFFFF; }
// RGBA in file order: r, g, b, a.
uint32_t Rgba(int x, int y) {
  const uint32_t p = Pattern(x, y);
  return ((p & 0xFFFFFF) << 8) | (p >> 24);
}
uint32_t Grey16(int x, int y) { return static_cast<uint32_t>((x * 4099 + y * 811) & 0xFFFF); }
uint32_t GreyAlpha(int x, int y) { return static_cast<uint32_t>(((x * 30 + y) & 0xFF) << 8 | ((x + y * 50) & 0xFF)); }

TEST_F(LibLoaderTest, PngRgbAndRgba) {
  for (bool interlaced : {false, true}) {
    PngSpec spec;
    spec.width = 5;
    spec.height = 4;
    spec.colorType = PNG_COLOR_TYPE_RGB;
    spec.interlaced = interlaced;
    PixelImage img;
    ASSERT_EQ(DecodeAll(EncodePng(spec, PngRows(5, 4, 3, Rgb)), &img), 0);
    EXPECT_EQ(img.pitch, 15);
    EXPECT_EQ(img.format.bitDepth, 24);
    ExpectCodes(img, MakeRows(5, 4, Rgb), "png rgb");
    FreePixelImage(&img);

    spec.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    ASSERT_EQ(DecodeAll(EncodePng(spec, PngRows(5, 4, 4, Rgba)), &img), 0);
    EXPECT_EQ(img.pitch, 20);
    EXPECT_EQ(img.format.alphaMask, 0xFF000000u);
    ExpectCodes(img, MakeRows(5, 4, Pattern), "png rgba");
    FreePixelImage(&img);
  }
}

TEST_F(LibLoaderTest, PngPalettes) {
  PngSpec spec;
  spec.width = 7;
  spec.height = 3;
  spec.colorType = PNG_COLOR_TYPE_PALETTE;
  spec.bitDepth = 4;
  for (int i = 0; i < 16; ++i) spec.palette.push_back(static_cast<uint32_t>(0x102030 * (i + 1)) & 0xFFFFFF);
  std::vector<Bytes> rows;
  Rows expected(3, std::vector<uint32_t>(7));
  for (int y = 0; y < 3; ++y) {
    Bytes r(4, 0);
    for (int x = 0; x < 7; ++x) {
      const int idx = (x * 5 + y * 3) & 15;
      expected[y][x] = static_cast<uint32_t>(idx);
      r[x / 2] |= static_cast<uint8_t>(idx << ((x & 1) ? 0 : 4));
    }
    rows.push_back(r);
  }
  PixelImage img;
  ASSERT_EQ(DecodeAll(EncodePng(spec, rows), &img), 0);
  EXPECT_EQ(img.format.bytesPerPixel, 1);
  EXPECT_EQ(img.pitch, 7);
  ExpectCodes(img, expected, "png palette");
  EXPECT_EQ(img.format.palette[3].red, ((0x102030 * 4) >> 16) & 0xFF);
  EXPECT_EQ(img.format.palette[3].blue, (0x102030 * 4) & 0xFF);
  for (int i = 16; i < 256; ++i) {
    EXPECT_EQ(img.format.palette[i].red | img.format.palette[i].green | img.format.palette[i].blue, 0) << i;
  }
  FreePixelImage(&img);

  // With tRNS the palette is expanded to ARGB8.
  spec.trnsAlpha = {0, 128};
  ASSERT_EQ(DecodeAll(EncodePng(spec, rows), &img), 0);
  EXPECT_EQ(img.format.bitDepth, 32);
  EXPECT_EQ(img.format.alphaMask, 0xFF000000u);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 7; ++x) {
      const uint32_t idx = expected[y][x];
      const uint32_t alpha = idx == 0 ? 0 : (idx == 1 ? 128 : 255);
      ASSERT_EQ(CodeAt(img, x, y), (alpha << 24) | spec.palette[idx]) << x << "," << y;
    }
  }
  FreePixelImage(&img);
}

TEST_F(LibLoaderTest, PngGrey) {
  // 16-bit grey keeps the high byte, as an 8-bit grey palette image.
  PngSpec spec;
  spec.width = 6;
  spec.height = 2;
  spec.colorType = PNG_COLOR_TYPE_GRAY;
  spec.bitDepth = 16;
  PixelImage img;
  ASSERT_EQ(DecodeAll(EncodePng(spec, PngRows(6, 2, 2, Grey16)), &img), 0);
  EXPECT_EQ(img.format.bytesPerPixel, 1);
  EXPECT_EQ(img.format.palette[77].green, 77);
  ExpectCodes(img, MakeRows(6, 2, [](int x, int y) { return Grey16(x, y) >> 8; }), "grey16");
  FreePixelImage(&img);

  // 2-bit grey is expanded to 8 bits (0, 85, 170, 255).
  spec.bitDepth = 2;
  std::vector<Bytes> rows = {{0x1B, 0x00}, {0xE4, 0x40}};  // 0,1,2,3,0,0 / 3,2,1,0,1,0
  ASSERT_EQ(DecodeAll(EncodePng(spec, rows), &img), 0);
  ExpectCodes(img, Rows{{0, 85, 170, 255, 0, 0}, {255, 170, 85, 0, 85, 0}}, "grey2");
  FreePixelImage(&img);

  // Grey with alpha: 16-bit pixels, grey in the low byte, alpha carried as spare bits.
  spec.bitDepth = 8;
  spec.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
  ASSERT_EQ(DecodeAll(EncodePng(spec, PngRows(6, 2, 2, GreyAlpha)), &img), 0);
  EXPECT_EQ(img.format.bitDepth, 16);
  EXPECT_EQ(img.format.spareMask, 0xFF00u);
  EXPECT_EQ(img.format.alphaWidth, 0);
  // Bytes stay grey, alpha: the code reads (alpha << 8) | grey.
  ExpectCodes(img,
              MakeRows(6, 2,
                       [](int x, int y) {
                         const uint32_t v = GreyAlpha(x, y);
                         return ((v & 0xFF) << 8) | (v >> 8);
                       }),
              "grey+alpha");
  FreePixelImage(&img);
}

TEST_F(LibLoaderTest, PngTruncatedFailsCleanly) {
  PngSpec spec;
  spec.width = 16;
  spec.height = 16;
  spec.colorType = PNG_COLOR_TYPE_RGB;
  const Bytes full = EncodePng(spec, PngRows(16, 16, 3, Rgb));
  PixelImage img;
  for (size_t cut : {size_t{8}, size_t{40}, full.size() / 2, full.size() - 13}) {
    EXPECT_EQ(DecodeWith(LoadPngImage, Bytes(full.begin(), full.begin() + static_cast<long>(cut)), &img), -1) << cut;
    EXPECT_EQ(img.pixels, nullptr);
  }
}

// Pixels that do not compress: the file is larger than the loader's read-ahead block,
// so rows and chunks straddle its refills.
uint32_t Noise(int x, int y) {
  uint32_t v = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u;
  v ^= v >> 15;
  v *= 0x2C1B3C6Du;
  v ^= v >> 12;
  return v & 0xFFFFFF;
}

TEST_F(LibLoaderTest, PngLargerThanTheReadAhead) {
  PngSpec spec;
  spec.width = 300;
  spec.height = 250;
  spec.colorType = PNG_COLOR_TYPE_RGB;
  const Bytes full = EncodePng(spec, PngRows(300, 250, 3, Noise));
  ASSERT_GT(full.size(), size_t{3} * 64 * 1024);
  PixelImage img;
  ASSERT_EQ(DecodeWith(LoadPngImage, full, &img), 0);
  ExpectCodes(img, MakeRows(300, 250, Noise), "png past the read-ahead");
  FreePixelImage(&img);
  for (size_t cut : {size_t{64} * 1024 - 1, size_t{64} * 1024 + 8, size_t{128} * 1024 + 3, full.size() - 1}) {
    EXPECT_EQ(DecodeWith(LoadPngImage, Bytes(full.begin(), full.begin() + static_cast<long>(cut)), &img), -1) << cut;
    EXPECT_EQ(img.pixels, nullptr);
  }
}

Bytes Samples(int w, int h, int components) {
  Bytes s;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < components; ++c) s.push_back(static_cast<uint8_t>((x * 9 + y * 5 + c * 70) & 0xFF));
  return s;
}

void ExpectMatchesBareDecode(const Bytes& file, const PixelImage& img) {
  int w, h, comps;
  Bytes bare;
  ASSERT_TRUE(DecodeJpegBare(file, &w, &h, &comps, &bare));
  ASSERT_EQ(img.width, w);
  ASSERT_EQ(img.height, h);
  ASSERT_EQ(img.pitch, w * comps);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* b = &bare[(static_cast<size_t>(y) * w + x) * comps];
      const uint8_t* p = img.pixels + y * img.pitch + x * comps;
      if (comps == 1) {
        ASSERT_EQ(p[0], b[0]);
      } else {
        ASSERT_EQ(p[0], b[2]) << x << "," << y;  // blue first
        ASSERT_EQ(p[1], b[1]);
        ASSERT_EQ(p[2], b[0]);
      }
    }
  }
}

TEST_F(LibLoaderTest, JpegGreyColourProgressive) {
  for (bool progressive : {false, true}) {
    const Bytes grey = EncodeJpeg(13, 9, JpegKind::Grey, progressive, Samples(13, 9, 1));
    PixelImage img;
    ASSERT_EQ(DecodeAll(grey, &img), 0);
    EXPECT_EQ(img.format.bytesPerPixel, 1);
    EXPECT_EQ(img.format.palette[40].red, 40);
    ExpectMatchesBareDecode(grey, img);
    FreePixelImage(&img);

    const Bytes colour = EncodeJpeg(13, 9, JpegKind::Colour, progressive, Samples(13, 9, 3));
    ASSERT_EQ(DecodeAll(colour, &img), 0);
    EXPECT_EQ(img.format.bitDepth, 24);
    ExpectMatchesBareDecode(colour, img);
    FreePixelImage(&img);
  }
}

TEST_F(LibLoaderTest, JpegRefusalsAndTruncation) {
  PixelImage img;
  const Bytes cmyk = EncodeJpeg(8, 8, JpegKind::Cmyk, false, Samples(8, 8, 4));
  EXPECT_EQ(DecodeWith(LoadJpegImage, cmyk, &img), -1);
  EXPECT_EQ(DecodeAll(cmyk, &img), -1);
  EXPECT_EQ(DecodeWith(LoadJpegImage, Bytes(), &img), -1);
  // Cut in the middle of the scan data: still loads, to the last row.
  const Bytes colour = EncodeJpeg(64, 64, JpegKind::Colour, false, Samples(64, 64, 3));
  const Bytes cut(colour.begin(), colour.begin() + static_cast<long>(colour.size() * 2 / 3));
  ASSERT_EQ(DecodeWith(LoadJpegImage, cut, &img), 0);
  EXPECT_EQ(img.height, 64);
  FreePixelImage(&img);
  // Only part of the header: no image to decode.
  EXPECT_EQ(DecodeWith(LoadJpegImage, Bytes(colour.begin(), colour.begin() + 20), &img), -1);

  // A progressive file whose frame header claims 12000 x 12000: refused before the
  // library sizes (and clears) its whole-image coefficient buffers from the header,
  // 860 MiB here.
  Bytes huge = EncodeJpeg(16, 16, JpegKind::Colour, true, Samples(16, 16, 3));
  size_t frame = 0;
  for (size_t i = 0; i + 8 < huge.size(); ++i) {
    if (huge[i] == 0xFF && huge[i + 1] == 0xC2) {
      frame = i;
      break;
    }
  }
  ASSERT_NE(frame, 0u) << "a progressive frame header";
  const uint8_t size12000[] = {0x2E, 0xE0, 0x2E, 0xE0};  // height, width
  std::copy(size12000, size12000 + 4, huge.begin() + static_cast<long>(frame) + 5);
  const long peakBefore = PeakResidentMiB();
  EXPECT_EQ(DecodeWith(LoadJpegImage, huge, &img), -1);
  EXPECT_LT(PeakResidentMiB() - peakBefore, 256) << "buffers sized from the header";
}

// What reaches the process's standard error (file descriptor 2) while it lives.
class StderrCapture {
 public:
  StderrCapture() : path_(std::filesystem::temp_directory_path() / "korvex-stderr-capture.txt") {
    std::fflush(stderr);
    saved_ = dup(2);
    const int file = open(path_.string().c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    dup2(file, 2);
    close(file);
  }
  ~StderrCapture() {
    Restore();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  std::string Text() {
    Restore();
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::filesystem::path path_;
  int saved_ = -1;
};

// The library's text for one of its message codes, from its own table.
std::string JpegMessageText(int code) {
  jpeg_error_mgr manager;
  jpeg_std_error(&manager);
  return manager.jpeg_message_table[code];
}

// The library's messages reach the engine's log and never the console; a stream that
// is no JPEG at all (every PNG passes the JPEG loader first) leaves no line.
TEST_F(LibLoaderTest, JpegLibraryMessagesGoToTheLogNotToStandardError) {
  PngSpec spec;
  spec.width = 3;
  spec.height = 2;
  const Bytes png = EncodePng(spec, PngRows(3, 2, 3, Rgb));
  const Bytes colour = EncodeJpeg(64, 64, JpegKind::Colour, false, Samples(64, 64, 3));
  const Bytes cut(colour.begin(), colour.begin() + static_cast<long>(colour.size() * 2 / 3));
  struct Case {
    const char* what;
    Bytes bytes;
    int result;
    int message;  // the library's code expected in the log, or -1 for no line at all
  };
  const Case cases[] = {
      {"a PNG file", png, -1, -1},
      {"an empty stream", Bytes(), -1, JERR_INPUT_EMPTY},
      {"cut in the scan data", cut, 0, JWRN_JPEG_EOF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    PixelImage img;
    std::string console;
    {
      StderrCapture capture;
      EXPECT_EQ(DecodeWith(LoadJpegImage, c.bytes, &img), c.result);
      console = capture.Text();
    }
    if (c.result == 0) FreePixelImage(&img);
    EXPECT_EQ(console, "");
    const std::string text = log.FileText();
    if (c.message < 0) {
      EXPECT_EQ(text.find("JPEG"), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find("JPEG: " + JpegMessageText(c.message)), std::string::npos) << text;
    }
  }
}

}  // namespace
