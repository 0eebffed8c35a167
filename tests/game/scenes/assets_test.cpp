// The generated resource files decode with the engine's own loaders at the sizes the
// game divides them into, keep magenta where pictures are transparent, and the sound
// files carry the headers their readers expect.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "engine/image/image_load.h"
#include "game/scenes/message_scales.h"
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

// Every message cell, drawn where and as large as the game draws it, keeps its text on
// the screen: the text's lit pixels (black is nothing, the cells are drawn additively)
// scaled along the cell's whole scale curve and turned by its angle stay inside the
// screen's width.
TEST(Assets, MessageTextsStayOnTheScreenAtTheirLargestScale) {
  constexpr int kCellWidth = 512, kCellHeight = 48, kScreenWidth = 1024;
  auto files = AllFiles();
  Decoded art(files["image/message.png"]);
  ASSERT_TRUE(art.ok);
  std::vector<double> pulse;
  for (int frame = 0; frame < Scene::kBannerPulseFrames; ++frame) pulse.push_back(Scene::BannerScale(frame));
  const struct {
    const char* name;
    int cell, centreX;
    std::vector<double> scales;
    double angle;
  } uses[] = {
      {"start banner", Scene::kStartBanner, kScreenWidth / 2, pulse, 0.0},
      {"time-up banner", Scene::kTimeUpBanner, kScreenWidth / 2, pulse, 0.0},
      {"new-record stamp", Scene::kNewRecordStamp, kScreenWidth / 2 + 128, {1.0}, -0.1},
      {"stage select header", Scene::kStageSelectHeader, kScreenWidth / 2 - 256, {1.0}, 0.0},
      {"config header", Scene::kConfigHeader, kScreenWidth / 2 - 256, {1.0}, 0.0},
      {"credit header", Scene::kCreditHeader, kScreenWidth / 2, {Scene::kCreditHeaderScale}, 0.0},
  };
  for (const auto& use : uses) {
    SCOPED_TRACE(use.name);
    // The lit box, relative to the cell's centre.
    int left = kCellWidth, right = -1, top = kCellHeight, bottom = -1;
    for (int y = 0; y < kCellHeight; ++y)
      for (int x = 0; x < kCellWidth; ++x) {
        if (art.Rgb(x, use.cell * kCellHeight + y) == 0) continue;
        left = std::min(left, x), right = std::max(right, x + 1);
        top = std::min(top, y), bottom = std::max(bottom, y + 1);
      }
    ASSERT_GE(right, 0) << "an empty cell";
    const double corners[4][2] = {{left - kCellWidth / 2.0, top - kCellHeight / 2.0},
                                  {right - kCellWidth / 2.0, top - kCellHeight / 2.0},
                                  {left - kCellWidth / 2.0, bottom - kCellHeight / 2.0},
                                  {right - kCellWidth / 2.0, bottom - kCellHeight / 2.0}};
    double lowest = kScreenWidth, highest = 0, widest = 0;
    for (const double scale : use.scales) {
      double low = kScreenWidth, high = 0;
      for (const auto& c : corners) {
        const double x = use.centreX + scale * (c[0] * std::cos(use.angle) - c[1] * std::sin(use.angle));
        low = std::min(low, x), high = std::max(high, x);
      }
      lowest = std::min(lowest, low), highest = std::max(highest, high), widest = std::max(widest, high - low);
    }
    EXPECT_GE(lowest, 0.0) << "cut at the left edge; widest drawn width " << widest;
    EXPECT_LE(highest, double(kScreenWidth)) << "cut at the right edge; widest drawn width " << widest;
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
