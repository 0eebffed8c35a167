// The generated resource files decode with the engine's own loaders at the sizes the
// game divides them into, keep magenta where pictures are transparent, and the sound
// files carry the headers their readers expect.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "engine/image/image_load.h"
#include "tools/assetgen/assetgen.h"

namespace {

struct ImageSize {
  const char* path;
  int width, height;
};

// Cells across x cell width, cells down x cell height, as the game's image table divides them.
const ImageSize kImages[] = {
    {"image/background.png", 512, 384}, {"image/title.img", 512, 768}, {"image/snow.png", 32, 32},
    {"image/mapchip.png", 512, 512},   {"image/player1.png", 64, 32}, {"image/player2.png", 32, 32},
    {"image/bullet.png", 128, 64},     {"image/tree.png", 128, 64},   {"image/blast.png", 256, 32},
    {"image/person.png", 128, 96},     {"image/message.png", 512, 288}, {"image/lifebar.png", 320, 64},
    {"image/ascii8.png", 128, 64},
};

std::map<std::string, std::vector<uint8_t>> AllFiles() {
  std::map<std::string, std::vector<uint8_t>> files;
  for (auto& f : assetgen::MakeImages()) files[f.path] = f.bytes;
  for (auto& f : assetgen::MakeSounds()) files[f.path] = f.bytes;
  return files;
}

struct Decoded {
  PixelImage image{};
  bool ok = false;
  explicit Decoded(const std::vector<uint8_t>& bytes) {
    ok = DecodeImageWithDefaultParams(nullptr, bytes.data(), int(bytes.size()), 1, &image, 0) == 0;
  }
  ~Decoded() {
    if (ok) FreePixelImage(&image);
  }
  uint32_t Rgb(int x, int y) const { return GetPixelImagePixelArgb(&image, x, y) & 0xFFFFFF; }
};

TEST(Assets, EveryImageDecodesAtItsCellLayout) {
  auto files = AllFiles();
  for (const ImageSize& want : kImages) {
    SCOPED_TRACE(want.path);
    ASSERT_EQ(files.count(want.path), 1u);
    std::vector<uint8_t> bytes = files[want.path];
    if (std::strstr(want.path, ".img")) {
      Decoded raw(bytes);  // stored inverted: no loader takes it as it is
      EXPECT_FALSE(raw.ok);
      for (auto& b : bytes) b = uint8_t(255 - b);
      bytes[0] = 0x89;
      bytes[1] = 'P';
    }
    Decoded d(bytes);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.image.width, want.width);
    EXPECT_EQ(d.image.height, want.height);
  }
}

TEST(Assets, TransparentCornersAreMagentaAndGlyphsAreDrawn) {
  auto files = AllFiles();
  Decoded glyphs(files["image/ascii8.png"]);
  ASSERT_TRUE(glyphs.ok);
  EXPECT_EQ(glyphs.Rgb(0, 0), 0xFF00FFu);  // the space cell is empty
  int lit = 0;  // 'A' is code 65: cell 33, row 2, column 1
  for (int y = 16; y < 24; ++y)
    for (int x = 8; x < 16; ++x) lit += glyphs.Rgb(x, y) == 0xFFFFFFu;
  EXPECT_GT(lit, 10);
  for (const char* name : {"image/person.png", "image/bullet.png", "image/blast.png", "image/player1.png"}) {
    Decoded d(files[name]);
    ASSERT_TRUE(d.ok) << name;
    EXPECT_EQ(d.Rgb(0, 0), 0xFF00FFu) << name;
  }
}

TEST(Assets, SoundsAndTunesCarryTheirHeaders) {
  auto files = AllFiles();
  for (const char* name : {"bom27_a", "bell02", "swing32", "cursor18", "cursor33"}) {
    const auto& w = files[std::string("sound/") + name + ".wav"];
    ASSERT_GT(w.size(), 44u) << name;
    EXPECT_EQ(std::memcmp(w.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(w.data() + 8, "WAVEfmt ", 8), 0);
    uint32_t riff = w[4] | w[5] << 8 | w[6] << 16 | uint32_t(w[7]) << 24;
    EXPECT_EQ(riff + 8, w.size()) << name;
  }
  for (const char* name : {"morobito_l", "carolsong_l"}) {
    const auto& m = files[std::string("sound/") + name + ".mid"];
    ASSERT_GT(m.size(), 22u) << name;
    EXPECT_EQ(std::memcmp(m.data(), "MThd", 4), 0);
    // Walk the tracks: each chunk's length must land exactly on the next one.
    size_t pos = 14;
    int tracks = 0;
    while (pos + 8 <= m.size()) {
      EXPECT_EQ(std::memcmp(&m[pos], "MTrk", 4), 0);
      uint32_t len = uint32_t(m[pos + 4]) << 24 | m[pos + 5] << 16 | m[pos + 6] << 8 | m[pos + 7];
      pos += 8 + len;
      ++tracks;
    }
    EXPECT_EQ(pos, m.size());
    EXPECT_EQ(tracks, (m[10] << 8) | m[11]);
  }
}

}  // namespace
