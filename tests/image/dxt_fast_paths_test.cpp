// The DXT fast paths against the general block decoder: every block mode (DXT1 with
// colour 0 above, below and equal to colour 1, so both tables and the transparent
// entry; DXT3 nibbles; DXT5 with a0 above, below and equal to a1, every index), every
// 5-6-5 code as an endpoint, every alpha endpoint pair, and image sizes that are not
// whole blocks.
#include "engine/image/dxt_fast_paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/image/dxt.h"
#include "engine/image/pixel_image.h"
#include "engine/system/memory.h"

namespace {

int BlockBytes(uint32_t kind) { return kind == StorageDxt1 ? 8 : 16; }

PixelImage Compressed(int w, int h, uint32_t kind, const std::vector<uint8_t>& blocks) {
  PixelImage img{};
  img.width = w;
  img.height = h;
  img.format.storageKind = kind;
  img.format.bytesPerPixel = 4;
  img.pixels = static_cast<uint8_t*>(AllocMem(blocks.size(), "", 0));
  std::memcpy(img.pixels, blocks.data(), blocks.size());
  return img;
}

// Both decoders on the same blocks; success when the two images are byte for byte equal.
::testing::AssertionResult SameAsGeneral(int w, int h, uint32_t kind, const std::vector<uint8_t>& blocks) {
  PixelImage fast = Compressed(w, h, kind, blocks), general = Compressed(w, h, kind, blocks);
  const int ra = DecompressDxtPixelImage(&fast), rb = DecompressDxtPixelImageUnaccelerated(&general);
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  if (ra != 0 || rb != 0) {
    result = ::testing::AssertionFailure() << "results " << ra << " and " << rb;
  } else {
    for (int i = 0; i < w * h * 4; ++i) {
      if (fast.pixels[i] != general.pixels[i]) {
        const int pixel = i / 4, block = (pixel / w / 4) * ((w + 3) / 4) + (pixel % w) / 4;
        result = ::testing::AssertionFailure() << "pixel " << pixel % w << "," << pixel / w << " byte " << i % 4
                                               << " (block " << block << "): fast " << int{fast.pixels[i]}
                                               << ", general " << int{general.pixels[i]};
        break;
      }
    }
  }
  FreePixelImage(&fast);
  FreePixelImage(&general);
  return result;
}

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// A colour block: endpoints and 32 index bits.
void ColourBlock(uint8_t* p, uint32_t c0, uint32_t c1, uint32_t indices) {
  Put16(p, c0);
  Put16(p + 2, c1);
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(indices >> (8 * i));
}

// Every pixel index pattern in turn: block n's pixel i takes (i + n) % 4, or for odd n
// the bits of a hash, so that each index sits at every position.
uint32_t ColourIndices(uint32_t n) {
  if (n % 2) return n * 2654435761u;
  uint32_t v = 0;
  for (int i = 0; i < 16; ++i) v |= ((i + n / 2) % 4) << (2 * i);
  return v;
}

// A DXT5 alpha block: endpoints and sixteen 3-bit indices, pixel i taking (i + n) % 8.
void AlphaBlock(uint8_t* p, int a0, int a1, uint32_t n) {
  p[0] = static_cast<uint8_t>(a0);
  p[1] = static_cast<uint8_t>(a1);
  uint64_t bits = 0;
  for (int i = 0; i < 16; ++i) bits |= static_cast<uint64_t>((i + n) % 8) << (3 * i);
  for (int i = 0; i < 6; ++i) p[2 + i] = static_cast<uint8_t>(bits >> (8 * i));
}

TEST(DxtFastPathTest, Dxt135HaveFastPaths) {
  for (uint32_t kind : {StorageDxt1, StorageDxt3, StorageDxt5}) EXPECT_NE(FindDxtFastPath(kind), nullptr) << kind;
  // The premultiplied kinds stay with the general decoder.
  EXPECT_EQ(FindDxtFastPath(StorageDxt2), nullptr);
  EXPECT_EQ(FindDxtFastPath(StorageDxt4), nullptr);
}

// Every 5-6-5 code as colour 0 once, against colour 1 below it, above it and equal to
// it in turn (both DXT1 tables and the transparent entry), through all three kinds.
TEST(DxtFastPathTest, EveryEndpointCodeInBothColourOrdersMatchesTheGeneralDecoder) {
  for (uint32_t kind : {StorageDxt1, StorageDxt3, StorageDxt5}) {
    const int bytes = BlockBytes(kind);
    std::vector<uint8_t> blocks(65536u * bytes);
    for (uint32_t n = 0; n < 65536; ++n) {
      uint8_t* b = blocks.data() + n * bytes;
      const uint32_t partner = (n * 40503u) & 0xFFFF;
      uint32_t c1 = partner;  // either side of colour 0
      if (n % 5 == 0) c1 = n;  // equal endpoints
      if (n % 5 == 1) c1 = n ^ 1;
      if (kind == StorageDxt3) {
        for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>((n * 73 + i * 37) ^ (i == 0 ? 0xF0 : 0));
      }
      if (kind == StorageDxt5) AlphaBlock(b, n & 0xFF, (n >> 8) & 0xFF, n);
      ColourBlock(b + bytes - 8, n, c1, ColourIndices(n));
    }
    EXPECT_TRUE(SameAsGeneral(1024, 1024, kind, blocks)) << "kind " << kind;
  }
}

// Every pair of DXT5 alpha endpoints (a0 above, below and equal to a1), each block with
// every index twice; DXT3 with every nibble value at every position.
TEST(DxtFastPathTest, EveryAlphaEndpointPairAndNibbleMatchesTheGeneralDecoder) {
  std::vector<uint8_t> blocks(65536u * 16);
  for (uint32_t n = 0; n < 65536u; ++n) {
    uint8_t* b = blocks.data() + n * 16;
    AlphaBlock(b, n & 0xFF, n >> 8, n);
    ColourBlock(b + 8, 0x1234, 0xFEDC, ColourIndices(n));
  }
  EXPECT_TRUE(SameAsGeneral(1024, 1024, StorageDxt5, blocks));

  std::vector<uint8_t> dxt3(256u * 16);
  for (uint32_t n = 0; n < 256; ++n) {
    uint8_t* b = dxt3.data() + n * 16;
    for (uint32_t i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(((n + 2 * i) & 15) | ((n + 2 * i + 1) & 15) << 4);
    ColourBlock(b + 8, 0xF800 | n, 0x07E0, ColourIndices(n));
  }
  EXPECT_TRUE(SameAsGeneral(64, 64, StorageDxt3, dxt3));
}

// Sizes that are not whole blocks: the fast path takes only the whole blocks of full
// block rows, the general decoder the edges; the two images must agree everywhere.
TEST(DxtFastPathTest, OddSizesMatchTheGeneralDecoder) {
  std::mt19937 rng(1414);
  for (uint32_t kind : {StorageDxt1, StorageDxt3, StorageDxt5}) {
    for (int w : {1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 17, 30}) {
      for (int h : {1, 3, 4, 5, 8, 9, 11}) {
        std::vector<uint8_t> blocks(static_cast<size_t>((w + 3) / 4) * ((h + 3) / 4) * BlockBytes(kind));
        for (auto& b : blocks) b = static_cast<uint8_t>(rng());
        EXPECT_TRUE(SameAsGeneral(w, h, kind, blocks)) << "kind " << kind << ", " << w << " x " << h;
      }
    }
  }
}

}  // namespace
