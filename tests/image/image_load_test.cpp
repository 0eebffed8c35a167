// The loader list, loads from files and memory, companion alpha images, DIB output and
// the DIB conversions.
#include <cstring>
#include <map>
#include <string>

#include "engine/image/dib.h"
#include "engine/system/memory.h"
#include "engine/system/strings.h"
#include "tests/image/loader_test_support.h"
#include "tests/system/log_capture.h"

namespace {

using namespace fixture;

// A file-access table over named byte blocks, counting opens, closes and rewinds.
struct FakeFiles {
  std::map<std::string, Bytes> files;
  // Holds every name asked for, found or not, so a test can see which companion name was tried.
  std::vector<std::string> opened;
  int opens = 0, closes = 0, rewinds = 0;
};
// The callbacks are plain functions without a context argument, so they reach the current test's
// table through this pointer. SetUp sets it and TearDown clears it.
FakeFiles* g_fake = nullptr;

// A missing name is recorded but returns 0 without counting as an open, which keeps opens and
// closes equal when a load fails for lack of a file.
StreamHandle FakeOpen(const char* name, int, int, int) {
  g_fake->opened.push_back(name);
  auto it = g_fake->files.find(name);
  if (it == g_fake->files.end()) return 0;
  ++g_fake->opens;
  // The MemoryStream pointer itself serves as the handle, so the engine's own memory stream
  // functions can work on it.
  return reinterpret_cast<StreamHandle>(OpenMemoryStream(it->second.data(), static_cast<int>(it->second.size())));
}
// Installed both as the file-access close and as the stream's close, so a source is counted
// whichever of the two the loader calls.
int FakeClose(StreamHandle h) {
  ++g_fake->closes;
  return CloseMemoryStream(reinterpret_cast<MemoryStream*>(h));
}
// Counts moves to position 0 with origin 0, then passes the call on unchanged to the memory
// stream.
int FakeSeek(StreamHandle h, int64_t position, int origin) {
  if (position == 0 && origin == 0) ++g_fake->rewinds;
  return GetMemoryStreamFunctions()->seek(h, position, origin);
}

// Gives each test load parameters that read from fake_ instead of the disk. After each test it
// checks that the sources were closed and that the number of tracked blocks is back at its
// starting value, so tests must free each image they load.
class ImageLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = &fake_;
    blocks_ = LiveBlocks();
    MakeDefaultImageLoadParams(&params_);
    params_.fileAccess.open = FakeOpen;
    params_.fileAccess.close = FakeClose;
    // The whole function table is copied first; the seek and close replacements must follow or the
    // copy would overwrite them.
    params_.fileStream = *GetMemoryStreamFunctions();
    params_.fileStream.seek = FakeSeek;
    params_.fileStream.close = FakeClose;
  }
  void TearDown() override {
    EXPECT_EQ(fake_.opens, fake_.closes) << "every source closed exactly once";
    EXPECT_EQ(LiveBlocks(), blocks_) << "tracked blocks leaked";
    g_fake = nullptr;
  }
  FakeFiles fake_;
  ImageLoadParams params_;
  int blocks_ = 0;
};

// A 3 by 2 image with the given colour at the top left and bottom right and four different values
// between. Checks at (0, 0) and (2, 1) therefore notice a flipped or mirrored result.
Bytes SmallBmp(uint32_t colour) {
  BmpSpec spec;
  spec.width = 3;
  spec.height = 2;
  spec.bitCount = 24;
  return BuildBmp(spec, EncodeBmpRows(spec, Rows{{colour, 0x010203, 0x040506}, {0x070809, 0x0A0B0C, colour}}));
}

TEST_F(ImageLoadTest, GarbageFailsAfterEveryLoaderFromTheStart) {
  fake_.files["junk.bin"] = Bytes(300, 0x5A);
  PixelImage img;
  EXPECT_EQ(LoadImageToPixelImage(&params_, "junk.bin", nullptr, 0, 0, 0, 0, &img, nullptr, nullptr), -1);
  // One open with at least six rewinds shows that the loaders share a single source, which is set
  // back to the start between attempts.
  EXPECT_EQ(fake_.opens, 1);
  EXPECT_EQ(fake_.closes, 1);
  EXPECT_GE(fake_.rewinds, 6);
  EXPECT_EQ(LoadImageToPixelImage(&params_, "missing.bin", nullptr, 0, 0, 0, 0, &img, nullptr, nullptr), -1);
  // From memory too.
  const Bytes junk(64, 0xEE);
  EXPECT_EQ(LoadImageToPixelImage(&params_, nullptr, junk.data(), static_cast<int>(junk.size()), 1, 0, 0, &img, nullptr,
                                  nullptr),
            -1);
}

int g_userCalls = 0;
// Fails after changing the output, and checks that it is handed a stream at position 0.
int RejectingLoader(DataStream* s, PixelImage* out) {
  ++g_userCalls;
  EXPECT_EQ(s->functions.tell(s->handle), 0);
  out->width = 99;  // scribbles that the next attempt must not see
  return -1;
}

TEST_F(ImageLoadTest, UserLoadersRunFirstAndEachAttemptStartsClean) {
  params_.userLoaders[0] = RejectingLoader;
  params_.userLoaderCount = 1;
  g_userCalls = 0;
  const Bytes bmp = SmallBmp(0x112233);
  PixelImage img;
  ASSERT_EQ(LoadImageToPixelImage(&params_, nullptr, bmp.data(), static_cast<int>(bmp.size()), 1, 0, 0, &img, nullptr,
                                  nullptr),
            0);
  // The BMP would load without help, so a count of 1 shows the user loader was tried before the
  // built-in one. The width of 3 shows that its 99 was not kept.
  EXPECT_EQ(g_userCalls, 1);
  EXPECT_EQ(img.width, 3);
  EXPECT_EQ(CodeAt(img, 0, 0), 0x112233u);
  FreePixelImage(&img);
}

TEST_F(ImageLoadTest, FileLoadWithCompanionAlpha) {
  fake_.files["pic.bmp"] = SmallBmp(0x112233);
  PixelImage colour, alpha;
  // A result of 1 means that the colour image loaded but no alpha image did, so only the colour
  // image is freed. The tests below expect 0 when both load and -1 when the colour image fails.
  EXPECT_EQ(LoadPixelImageWithAlpha(&params_, "pic.bmp", nullptr, 0, 0, nullptr, 0, 0, &colour, &alpha, 0), 1);
  EXPECT_EQ(fake_.opened.back(), "pic_a.bmp");
  EXPECT_EQ(CodeAt(colour, 2, 1), 0x112233u);
  FreePixelImage(&colour);

  fake_.files["pic_a.bmp"] = SmallBmp(0xFFFFFF);
  EXPECT_EQ(LoadPixelImageWithAlpha(&params_, "pic.bmp", nullptr, 0, 0, nullptr, 0, 0, &colour, &alpha, 0), 0);
  EXPECT_EQ(CodeAt(alpha, 0, 0), 0xFFFFFFu);
  FreePixelImage(&colour);
  FreePixelImage(&alpha);

  // Mirrored load.
  EXPECT_EQ(LoadPixelImageWithAlpha(&params_, "pic.bmp", nullptr, 0, 0, nullptr, 0, 0, &colour, &alpha, 1), 0);
  // Mirroring swaps columns but not rows: the marked pixel at (0, 0) moves to (2, 0) and the one
  // at (2, 1) to (0, 1).
  EXPECT_EQ(CodeAt(colour, 2, 0), 0x112233u);
  EXPECT_EQ(CodeAt(colour, 0, 1), 0x112233u);
  FreePixelImage(&colour);
  FreePixelImage(&alpha);

  // A failing colour image leaves the alpha record alone.
  alpha.width = 1234;
  EXPECT_EQ(LoadPixelImageWithAlpha(&params_, "nothing.bmp", nullptr, 0, 0, nullptr, 0, 0, &colour, &alpha, 0), -1);
  // The marker value is still there, so the alpha record was neither cleared nor filled in.
  EXPECT_EQ(alpha.width, 1234);
}

TEST_F(ImageLoadTest, MemoryLoadWithAlphaBlock) {
  const Bytes bmp = SmallBmp(0x112233);
  const Bytes alphaBmp = SmallBmp(0x808080);
  PixelImage colour, alpha;
  {
    // Without an alpha block nothing is tried for it, so no decoder reports an empty
    // input in the log.
    LogCapture log;
    EXPECT_EQ(LoadPixelImageWithAlpha(&params_, nullptr, bmp.data(), static_cast<int>(bmp.size()), 1, nullptr, 0, 1,
                                      &colour, &alpha, 0),
              1);
    EXPECT_EQ(log.FileText().find("JPEG"), std::string::npos) << log.FileText();
  }
  FreePixelImage(&colour);
  EXPECT_EQ(LoadPixelImageWithAlpha(&params_, nullptr, bmp.data(), static_cast<int>(bmp.size()), 1, alphaBmp.data(),
                                    static_cast<int>(alphaBmp.size()), 1, &colour, &alpha, 0),
            0);
  EXPECT_EQ(CodeAt(alpha, 0, 0), 0x808080u);
  FreePixelImage(&colour);
  FreePixelImage(&alpha);
  // With no alpha block, 7 as its last argument gives the same result as the 1 used above.
  EXPECT_EQ(LoadPixelImageWithAlpha(&params_, nullptr, bmp.data(), static_cast<int>(bmp.size()), 1, nullptr, 0, 7,
                                    &colour, &alpha, 0),
            1);
  FreePixelImage(&colour);
}

// A DDS with its own levels, loaded mirrored or not, its rows at the header's pitch or
// wider: every level reads as the file holds it (level 0 at the header's pitch, the
// smaller ones packed at their widths), each mirrored when the load mirrors.
TEST_F(ImageLoadTest, DdsLevelsMirroredWithTheirFirstLevel) {
  // The levels measure 6 by 4, 3 by 2 and 1 by 1, which covers an even width, an odd one and a
  // single column.
  constexpr int kW = 6, kH = 4, kLevels = 3;
  for (int mirror : {0, 1}) {
    // With a pad of 8 the first level's pitch is 32 bytes instead of 24, so a loader that assumes
    // packed rows reads padding as pixels or loses its place in later levels.
    for (int pad : {0, 8}) {
      DdsSpec spec;
      spec.width = kW;
      spec.height = kH;
      spec.pfFlags = 0x41;
      spec.rgbBits = 32;
      spec.masks[0] = 0xFF0000, spec.masks[1] = 0xFF00, spec.masks[2] = 0xFF, spec.masks[3] = 0xFF000000;
      spec.flags |= 0x20000 | 0x8;
      spec.pitch = static_cast<uint32_t>(kW * 4 + pad);
      spec.mipCount = kLevels;
      spec.caps |= 0x400008;
      // Pixel (x, y) of level i holds the code i << 16 | y << 8 | x; padding bytes 0xEE.
      Bytes data;
      int w = kW, h = kH;
      for (int i = 0; i < kLevels; ++i) {
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            // Under the masks above, red holds the level, green the row and blue the column, so a
            // wrong pixel tells where it came from.
            const uint32_t code = 0xFF000000u | static_cast<uint32_t>(i << 16 | y << 8 | x);
            for (int k = 0; k < 4; ++k) data.push_back(static_cast<uint8_t>(code >> (8 * k)));
          }
          if (i == 0) data.insert(data.end(), static_cast<size_t>(pad), 0xEE);
        }
        // Sizes halve with the remainder dropped and never go below 1, so 3 by 2 is followed by 1
        // by 1. The reading loop below must use the same rule.
        w = w > 1 ? w / 2 : 1, h = h > 1 ? h / 2 : 1;
      }
      fake_.files["levels.dds"] = BuildDds(spec, data);
      PixelImage img;
      ASSERT_EQ(LoadImageToPixelImage(&params_, "levels.dds", nullptr, 0, 0, 0, mirror, &img, nullptr, nullptr), 0);
      ASSERT_EQ(img.mipCount, kLevels);
      ASSERT_EQ(img.format.bytesPerPixel, 4);
      const uint8_t* level = img.pixels;
      int pitch = img.pitch;
      w = kW, h = kH;
      for (int i = 0; i < kLevels; ++i) {
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            uint32_t got = 0;
            std::memcpy(&got, level + y * pitch + x * 4, 4);
            // In a mirrored load, column 0 of the 6-wide level must hold the file's column 5,
            // while the middle column of the 3-wide level stays in place.
            const int fx = mirror ? w - 1 - x : x;
            ASSERT_EQ(got & 0xFFFFFF, static_cast<uint32_t>(i << 16 | y << 8 | fx))
                << "mirror " << mirror << " pad " << pad << " level " << i << " at " << x << "," << y;
          }
        // Steps over the level just read, so this has to come before w, h and pitch change to
        // those of the next level.
        level += static_cast<size_t>(pitch) * h;
        w = w > 1 ? w / 2 : 1, h = h > 1 ? h / 2 : 1;
        pitch = w * 4;
      }
      FreePixelImage(&img);
    }
  }
}

TEST_F(ImageLoadTest, MirrorDecompressesDxt) {
  DdsSpec spec;
  spec.width = 8;
  spec.height = 4;
  spec.pfFlags = 0x4;
  spec.fourCC = FourCC("DXT1");
  // Left block red, right block blue.
  const Bytes data = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0, 0x1F, 0x00, 0x1F, 0x00, 0, 0, 0, 0};
  fake_.files["tex.dds"] = BuildDds(spec, data);
  PixelImage img;
  ASSERT_EQ(LoadImageToPixelImage(&params_, "tex.dds", nullptr, 0, 0, 0, 1, &img, nullptr, nullptr), 0);
  // Storage kind 0 at 32 bits shows the blocks were unpacked to plain pixels. The blue block is
  // now on the left and the red one on the right.
  EXPECT_EQ(img.format.storageKind, 0u);
  EXPECT_EQ(img.format.bitDepth, 32);
  EXPECT_EQ(CodeAt(img, 0, 0), 0xFF0000FFu);
  EXPECT_EQ(CodeAt(img, 7, 3), 0xFFFF0000u);
  FreePixelImage(&img);
}

TEST_F(ImageLoadTest, DibOutput) {
  fake_.files["pic.bmp"] = SmallBmp(0x112233);
  // Zeroed so that the null check on pixels further down can prove the load left this record
  // alone.
  PixelImage img{};
  BITMAPINFO* info = nullptr;
  void* bits = nullptr;
  ASSERT_EQ(LoadImageToPixelImage(&params_, "pic.bmp", nullptr, 0, 0, 1, 0, &img, &info, &bits), 0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->bmiHeader.biBitCount, 24);
  // The negative height marks rows stored top-down, so the first byte of bits belongs to the
  // top-left pixel. It is that pixel's blue, 0x33 of 0x112233.
  EXPECT_EQ(info->bmiHeader.biHeight, -2);
  EXPECT_EQ(static_cast<uint8_t*>(bits)[0], 0x33);
  EXPECT_EQ(img.pixels, nullptr);  // out not written
  // The header and the bits are separate blocks owned by the caller, and TearDown would count
  // either one as a leak.
  FreeMem(bits);
  FreeMem(info);
}

TEST(AlphaImageNameTest, Names) {
  char out[kAlphaImageNameSize];
  ASSERT_EQ(MakeAlphaImageName("pic.png", out), 0);
  EXPECT_STREQ(out, "pic_a.png");
  ASSERT_EQ(MakeAlphaImageName("pic", out), 0);
  EXPECT_STREQ(out, "pic_a");
  ASSERT_EQ(MakeAlphaImageName("dir.old/pic", out), 0);
  // Path separators play no part: the suffix goes before the dot even when the dot is in a
  // directory name.
  EXPECT_STREQ(out, "dir_a.old/pic");
  // Shift-JIS: a lead byte whose trail byte is '.' is copied as a pair.
  const int saved = GetCurrentCharsetIndex();
  // The charset index is shared state, so the old value is put back once the Shift-JIS names have
  // been checked.
  SetCurrentCharsetIndex(1);
  const char sjis[] = {'\x83', '.', 'x', '.', 'b', 'm', 'p', 0};
  ASSERT_EQ(MakeAlphaImageName(sjis, out), 0);
  EXPECT_STREQ(out, "\x83.x_a.bmp");
  const char straddle[] = {'a', '\x83', '.', 0};  // the only '.' is a trail byte
  // No real dot is left to split at, so the suffix goes at the end, as it does for a name without
  // an extension.
  ASSERT_EQ(MakeAlphaImageName(straddle, out), 0);
  EXPECT_STREQ(out, "a\x83._a");
  SetCurrentCharsetIndex(saved);
  // A name that would not fit: no companion name at all.
  std::string longName(257, 'n');
  // The name has 257 + 2 = 259 characters and would need 261 with the suffix.
  EXPECT_EQ(MakeAlphaImageName((longName + ".p").c_str(), out), -1);
  EXPECT_STREQ(out, "");
  std::string fits(253, 'n');
  // Here 253 + 4 characters plus the suffix make 259, which fits together with the terminator.
  EXPECT_EQ(MakeAlphaImageName((fits + ".bmp").c_str(), out), 0);
  EXPECT_EQ(std::strlen(out), 259u);
}

TEST(DibConversionTest, TopDownDirectFormats) {
  const int blocks = LiveBlocks();
  // The masks sit directly behind the header, where a bit-field DIB keeps them, so the struct can
  // be passed as a BITMAPINFO.
  struct {
    BITMAPINFOHEADER header;
    uint32_t masks[3];
  } info{};
  info.header.biSize = 40;
  info.header.biWidth = 3;
  info.header.biHeight = -2;
  info.header.biPlanes = 1;
  info.header.biBitCount = 16;
  // A row of three 16-bit pixels takes 6 bytes and is padded to 8, so the fourth value of each row
  // is padding. Pixel (1, 1) is therefore bits[5], which is 4.
  uint16_t bits[8] = {0x7FFF, 1, 2, 0, 3, 4, 5, 0};
  PixelImage img;
  // A result of 0 means the image borrows the caller's bits and must not be freed. Passing 1 as
  // the last argument gives a copy and a result of 1, and that image is freed.
  EXPECT_EQ(ConvertDibToPixelImage(reinterpret_cast<BITMAPINFO*>(&info), bits, &img, 0), 0);
  EXPECT_EQ(img.pixels, reinterpret_cast<uint8_t*>(bits));
  EXPECT_EQ(img.pitch, 8);
  // Without masks, 16 bits are read as 5-5-5, which leaves the top bit spare.
  EXPECT_EQ(img.format.redMask, 0x7C00u);
  EXPECT_EQ(img.format.spareMask, 0x8000u);
  EXPECT_EQ(ConvertDibToPixelImage(reinterpret_cast<BITMAPINFO*>(&info), bits, &img, 1), 1);
  EXPECT_NE(img.pixels, reinterpret_cast<uint8_t*>(bits));
  EXPECT_EQ(CodeAt(img, 1, 1), 4u);
  FreePixelImage(&img);

  info.header.biCompression = 3;
  info.masks[0] = 0xF800;
  info.masks[1] = 0x7E0;
  info.masks[2] = 0x1F;
  EXPECT_EQ(ConvertDibToPixelImage(reinterpret_cast<BITMAPINFO*>(&info), bits, &img, 0), 0);
  // The masks 0xF800, 0x7E0 and 0x1F give green six bits and together cover all 16, so no spare
  // bit remains.
  EXPECT_EQ(img.format.greenWidth, 6);
  EXPECT_EQ(img.format.spareMask, 0u);

  info.header.biCompression = 0;
  info.header.biBitCount = 32;
  // An uncompressed 32-bit DIB is refused. The block count afterwards shows that neither this nor
  // the borrowing conversions left memory behind.
  EXPECT_EQ(ConvertDibToPixelImage(reinterpret_cast<BITMAPINFO*>(&info), bits, &img, 0), -1);
  EXPECT_EQ(LiveBlocks(), blocks);
}

TEST(DibConversionTest, PixelImageToDib) {
  const int blocks = LiveBlocks();
  // Leaves room for 256 colours, because the 8-bit grey image is described by a full palette in
  // which entry 9 has the value 9.
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colours[256];
  } info;
  void* bits = nullptr;
  ColorFormat grey{};
  SetGrayColorFormat(&grey);
  PixelImage img;
  ASSERT_EQ(CreatePixelImageWithFormat(5, 2, &grey, &img), 0);
  EXPECT_EQ(ConvertPixelImageToDib(&img, reinterpret_cast<BITMAPINFO*>(&info), &bits, 0, 0), 0);
  // The result 0 goes with shared pixels, so bits is not freed here. The next call asks for a
  // copy, gets 1, and the caller then owns that block.
  EXPECT_EQ(bits, img.pixels);
  EXPECT_EQ(info.header.biBitCount, 8);
  EXPECT_EQ(info.colours[9].rgbGreen, 9);
  EXPECT_EQ(ConvertPixelImageToDib(&img, reinterpret_cast<BITMAPINFO*>(&info), &bits, 1, 0), 1);
  FreeMem(bits);
  FreePixelImage(&img);

  // XRGB8 goes through the converter into 24 bits.
  ASSERT_EQ(CreateXrgb8PixelImage(2, 1, &img), 0);
  reinterpret_cast<uint32_t*>(img.pixels)[0] = 0xFF010203;
  reinterpret_cast<uint32_t*>(img.pixels)[1] = 0xFF040506;
  // No copy is requested, yet the result is 1, since dropping the fourth byte of each pixel needs
  // a new buffer that the caller must free.
  EXPECT_EQ(ConvertPixelImageToDib(&img, reinterpret_cast<BITMAPINFO*>(&info), &bits, 0, 0), 1);
  EXPECT_EQ(info.header.biBitCount, 24);
  EXPECT_EQ(info.header.biHeight, -1);
  const auto* b = static_cast<uint8_t*>(bits);
  EXPECT_EQ(b[0], 3);
  // Bytes run blue, green, red. The second pixel, 0x040506, fills bytes 3 to 5 as 6, 5, 4, so byte
  // 5 is its red.
  EXPECT_EQ(b[5], 4);
  FreeMem(bits);
  FreePixelImage(&img);
  EXPECT_EQ(LiveBlocks(), blocks);
}

}  // namespace
