// The level map reader over good and broken files, and the box overlap rule.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "game/framework/fmf_map.h"

using Framework::LibEx::FmfMap;

namespace {

// Builds the 20 header bytes: the 4 of `magic`, three 32-bit numbers with the lowest byte first
// (100 becomes 64 00 00 00 in hex), then four single bytes. Nothing here checks `dataSize` against
// the cells added later, so a case can make the two disagree.
std::vector<uint8_t> Header(const char* magic, uint32_t dataSize, int32_t w, int32_t h, uint8_t layers, uint8_t bits) {
  std::vector<uint8_t> b(magic, magic + 4);
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put32(dataSize);
  put32(static_cast<uint32_t>(w));
  put32(static_cast<uint32_t>(h));
  b.insert(b.end(), {32, 32, layers, bits});
  return b;
}

std::vector<uint8_t> With(std::vector<uint8_t> b, std::vector<uint8_t> cells) {
  b.insert(b.end(), cells.begin(), cells.end());
  return b;
}

// Relative to the working directory and shared by the tests that go through the disk, so each
// removes the file once it has loaded it.
const char* kPath = "fmf_reader_case.fmf";

// An empty vector still creates a file of length zero, which is a different case from a missing
// file.
void WriteFile(const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(kPath, "wb");
  ASSERT_NE(f, nullptr);
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// `name` becomes the end of the test's name, so it must be unique and hold only letters, digits
// and underscores.
struct BrokenCase {
  const char* name;
  std::vector<uint8_t> bytes;
};

class FmfBroken : public testing::TestWithParam<BrokenCase> {};

// One map takes both loads, so the second also runs on an object that has already failed once.
TEST_P(FmfBroken, RefusedWithoutCellsFromDiskAndMemory) {
  const BrokenCase& c = GetParam();
  WriteFile(c.bytes);
  FmfMap map;
  EXPECT_EQ(map.Load(kPath), -1);
  EXPECT_FALSE(map.HasCells());
  EXPECT_EQ(map.Layer0Cell(0, 0), -1);
  EXPECT_EQ(map.LoadFromBytes(c.bytes.data(), c.bytes.size()), -1);
  EXPECT_FALSE(map.HasCells());
  std::remove(kPath);
}

// The first case has no bytes and the second 9 of the 20 header bytes. The last two declare more
// data than follows: 100 bytes against 50, and nearly 4 GB against 2.
INSTANTIATE_TEST_SUITE_P(
    Files, FmfBroken,
    testing::Values(BrokenCase{"empty", {}}, BrokenCase{"truncated_header", {'F', 'M', 'F', '_', 4, 0, 0, 0, 2}},
                    BrokenCase{"bad_magic", With(Header("FMFx", 4, 2, 2, 1, 8), {1, 2, 3, 4})},
                    BrokenCase{"lower_case_magic", With(Header("fmf_", 4, 2, 2, 1, 8), {1, 2, 3, 4})},
                    BrokenCase{"short_data", With(Header("FMF_", 100, 10, 10, 1, 8), std::vector<uint8_t>(50, 1))},
                    BrokenCase{"oversized_layers", With(Header("FMF_", 0xFFFFFFF0u, 65535, 65535, 1, 16), {1, 2})}),
    [](const testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

TEST(FmfReader, MissingFileFails) {
  FmfMap map;
  EXPECT_EQ(map.Load("no_such_level_file.fmf"), -1);
  EXPECT_FALSE(map.HasCells());
}

// A cell's index is row * width + column, so (2, 1) is 1 * 3 + 2 = 5, the value 6. Column 3 of row
// 0 would give index 3, a stored cell of the next row, so the column needs its own range check.
TEST(FmfReader, EightBitLayerIsRowMajor) {
  WriteFile(With(Header("FMF_", 6, 3, 2, 1, 8), {1, 2, 3, 4, 5, 6}));
  FmfMap map;
  ASSERT_EQ(map.Load(kPath), 0);
  std::remove(kPath);
  EXPECT_EQ(map.fileHeader.mapWidth, 3);
  EXPECT_EQ(map.fileHeader.mapHeight, 2);
  EXPECT_EQ(map.Layer0Cell(0, 0), 1);
  EXPECT_EQ(map.Layer0Cell(2, 0), 3);
  EXPECT_EQ(map.Layer0Cell(0, 1), 4);
  EXPECT_EQ(map.Layer0Cell(2, 1), 6);
  EXPECT_EQ(map.Layer0Cell(3, 0), -1);
  EXPECT_EQ(map.Layer0Cell(0, 2), -1);
  EXPECT_EQ(map.Layer0Cell(-1, 0), -1);
}

// 0x2C + 0x01 * 256 = 300, a value that one byte could not hold.
TEST(FmfReader, SixteenBitCellsAreLittleEndianForAnyOtherBitCount) {
  for (uint8_t bits : {16, 0, 9}) {
    const std::vector<uint8_t> file = With(Header("FMF_", 4, 2, 1, 1, bits), {0x2C, 0x01, 16, 0});
    FmfMap map;
    ASSERT_EQ(map.LoadFromBytes(file.data(), file.size()), 0);
    EXPECT_EQ(map.Layer0Cell(0, 0), 300);
    EXPECT_EQ(map.Layer0Cell(1, 0), 16);
  }
}

// HasCells is true after a load of zero data bytes, so it does not promise that there is a cell to
// read.
TEST(FmfReader, HeaderOnlyGivesAnEmptyBlock) {
  WriteFile(Header("FMF_", 0, 0, 0, 1, 8));
  FmfMap map;
  ASSERT_EQ(map.Load(kPath), 0);
  std::remove(kPath);
  EXPECT_TRUE(map.HasCells());
  EXPECT_EQ(map.fileHeader.dataSize, 0u);
}

// 16 cells are declared and 3 stored. The load succeeds and the limit is applied cell by cell:
// index 2 is the last that reads.
TEST(FmfReader, CellsBeyondTheStoredDataOrWithoutLayersAreRefused) {
  const std::vector<uint8_t> shortLayer = With(Header("FMF_", 3, 4, 4, 1, 8), {7, 8, 9});
  FmfMap map;
  ASSERT_EQ(map.LoadFromBytes(shortLayer.data(), shortLayer.size()), 0);
  EXPECT_EQ(map.Layer0Cell(2, 0), 9);
  EXPECT_EQ(map.Layer0Cell(3, 0), -1);
  EXPECT_EQ(map.Layer0Cell(3, 3), -1);
  const std::vector<uint8_t> noLayer = With(Header("FMF_", 4, 2, 2, 0, 8), {1, 2, 3, 4});
  ASSERT_EQ(map.LoadFromBytes(noLayer.data(), noLayer.size()), 0);
  EXPECT_EQ(map.Layer0Cell(0, 0), -1);
}

TEST(FmfReader, AFailedSecondLoadDropsTheFirstCells) {
  const std::vector<uint8_t> good = With(Header("FMF_", 1, 1, 1, 1, 8), {5});
  const std::vector<uint8_t> bad = Header("FMF?", 1, 1, 1, 1, 8);
  FmfMap map;
  ASSERT_EQ(map.LoadFromBytes(good.data(), good.size()), 0);
  EXPECT_EQ(map.LoadFromBytes(bad.data(), bad.size()), -1);
  EXPECT_FALSE(map.HasCells());
  EXPECT_EQ(map.fileHeader.signature[3], '?');  // the header keeps what was read
}

// Each box is centre x, centre y, width, height.
struct OverlapCase {
  int a[4], b[4];
  bool overlap;
};

// Halving sizes as integers would lose the fourth case: 3 / 2 = 1 and 1 - 1 / 2 = 1 look like
// touching edges, while doubled they are 3 against 1. The last two need a check of their own, as
// centre distance 0 is below half the summed sizes even when one box is empty.
TEST(BoxesOverlap, StrictEdgesAndEmptyBoxes) {
  const OverlapCase cases[] = {
      {{0, 0, 10, 10}, {10, 0, 10, 10}, false},  // edges touch
      {{0, 0, 10, 10}, {9, 0, 10, 10}, true},
      {{0, 0, 3, 3}, {2, 0, 1, 1}, false},  // doubled: 3 against 3
      {{0, 0, 3, 3}, {1, 0, 1, 1}, true},
      {{0, 0, 10, 10}, {0, 10, 10, 10}, false},
      {{0, 0, 10, 10}, {0, -9, 10, 10}, true},
      {{0, 0, 0, 10}, {0, 0, 10, 10}, false},  // width 0 at the same centre
      {{0, 0, 10, 10}, {0, 0, 10, -1}, false},
  };
  for (const OverlapCase& c : cases) {
    EXPECT_EQ(BoxesOverlap(c.a[0], c.a[1], c.a[2], c.a[3], c.b[0], c.b[1], c.b[2], c.b[3]), c.overlap)
        << c.a[0] << "," << c.a[1] << " vs " << c.b[0] << "," << c.b[1];
    // Swapping the boxes must not change the answer.
    EXPECT_EQ(BoxesOverlap(c.b[0], c.b[1], c.b[2], c.b[3], c.a[0], c.a[1], c.a[2], c.a[3]), c.overlap);
  }
}

}  // namespace
