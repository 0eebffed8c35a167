// The blit kernels over storage at its edges: sources wider or taller than the 16.16
// stretch ratio reaches, images drawn into themselves or into other views of their
// storage, and run tables shared by the views of one storage.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "engine/softrender/raster.h"
#include "engine/softrender/soft_blit.h"
#include "engine/softrender/soft_screen.h"
#include "tests/softrender/blit_test_util.h"

namespace {

constexpr uint32_t kOutside = 0xFFFFFFFFu;  // pixels of the storage outside the source view

// ---- stretched sources beyond 65,536 pixels ----

struct WideCase {
  const char* name;
  int length;     // source columns (or rows, `tall`)
  int drawn;      // destination pixels along the same axis; negative: mirrored
  bool tall;      // the long side is the height
  int cellStart;  // 0: a storage of its own; else the source is a cell this far into a wider one
};

// Each source pixel holds its index + 1 along the long side; the storage around a cell
// holds kOutside. The destination must show indices of the source only, stepping
// forward (backward when mirrored) from the first to at most the last.
void ExpectStretchStaysInside(const WideCase& c) {
  const int storageLength = c.cellStart ? c.length + 2 * c.cellStart : c.length;
  MEMIMG storage{};
  ASSERT_EQ(CreateMemImg(&storage, c.tall ? 1 : storageLength, c.tall ? storageLength : 1, -1, 0, MemImgFormat_XRGB8, 0,
                         0, 0, nullptr),
            0);
  auto pixel = [&](int i) { return storage.pixels + (c.tall ? size_t(i) * storage.base->pitch : size_t(i) * 4); };
  for (int i = 0; i < storageLength; ++i) {
    const int inCell = i - c.cellStart;
    const uint32_t v = inCell >= 0 && inCell < c.length ? uint32_t(inCell + 1) : kOutside;
    std::memcpy(pixel(i), &v, 4);
  }
  MEMIMG cell{};
  CreateSubMemImg(&cell, &storage, c.tall ? 0 : c.cellStart, c.tall ? c.cellStart : 0, c.tall ? 1 : c.length,
                  c.tall ? c.length : 1);
  ASSERT_EQ(cell.magic, MemImgMagic);

  const int n = c.drawn < 0 ? -c.drawn : c.drawn;
  TestImage dst(c.tall ? 1 : n, c.tall ? n : 1, 1);
  SetDraw(0, 0, 0xFFFFFF, Whole(dst));
  const RECT along = c.drawn < 0 ? RECT{n, 0, 0, 1} : RECT{0, 0, n, 1};
  const RECT rect = c.tall ? RECT{along.top, along.left, along.bottom, along.right} : along;
  RenderMemImgStretched(&dst.m, &cell, &rect, 0, nullptr);

  std::vector<uint32_t> shown;
  for (int i = 0; i < n; ++i) shown.push_back(dst.Get(c.tall ? 0 : i, c.tall ? i : 0));
  const bool mirrored = c.drawn < 0;
  EXPECT_EQ(shown.front(), mirrored ? uint32_t(c.length) : 1u) << c.name;
  for (int i = 0; i < n; ++i) {
    ASSERT_TRUE(shown[size_t(i)] >= 1 && shown[size_t(i)] <= uint32_t(c.length))
        << c.name << ": destination pixel " << i << " shows " << std::hex << shown[size_t(i)];
    if (i > 0) {
      const bool onward = mirrored ? shown[size_t(i)] <= shown[size_t(i - 1)] : shown[size_t(i)] >= shown[size_t(i - 1)];
      EXPECT_TRUE(onward) << c.name << ": pixel " << i;
    }
  }
  ReleaseMemImg(&cell);
  ReleaseMemImg(&storage);
}

TEST(StretchedBlitStorage, SourcesBeyond65536PixelsAreReadInsideThemselves) {
  const WideCase cases[] = {
      {"67,261 wide to 39", 67261, 39, false, 0},
      {"67,261 wide to 39 mirrored", 67261, -39, false, 0},
      {"67,261 tall to 39", 67261, 39, true, 0},
      {"67,261 tall to 39 mirrored", 67261, -39, true, 0},
      {"99,999 wide to 3", 99999, 3, false, 0},
      {"cell of 67,261 in a wider storage", 67261, 39, false, 50},
      {"cell of 67,261 in a wider storage, mirrored", 67261, -39, false, 50},
      {"cell of 70,000 in a taller storage", 70000, 7, true, 9},
      // Within 65,536 pixels the ratio alone keeps the columns inside.
      {"65,536 wide to 32,767", 65536, 32767, false, 3},
  };
  for (const WideCase& c : cases) ExpectStretchStaysInside(c);
}

// ---- images drawn into themselves ----

// Sets every 32-bit pixel of the image to paint(x, y).
void Paint(MEMIMG* m, const std::function<uint32_t(int x, int y)>& paint) {
  for (int y = 0; y < m->height; ++y)
    for (int x = 0; x < m->width; ++x) {
      const uint32_t v = paint(x, y);
      std::memcpy(m->pixels + size_t(y) * m->base->pitch + size_t(x) * 4, &v, 4);
    }
}

// A 32-bit storage of 24 x 12 pixels, each distinct, with views cut from it.
struct Storage {
  MEMIMG whole{};
  Storage() {
    CreateMemImg(&whole, 24, 12, -1, 0x00010203, MemImgFormat_XRGB8, 0, 0, 0, nullptr);
    Paint(&whole, [](int x, int y) { return 0x00400000u + uint32_t(y) * 0x1300u + uint32_t(x) * 0x0B0Bu; });
    // A few key pixels, which keyed drawing skips.
    for (int x = 3; x < 24; x += 7) std::memcpy(whole.pixels + size_t(x) * 4, &whole.base->colorKey, 4);
  }
  ~Storage() { ReleaseMemImg(&whole); }
  MEMIMG View(int x, int y, int w, int h) {
    MEMIMG v{};
    CreateSubMemImg(&v, &whole, x, y, w, h);
    return v;
  }
  std::vector<uint8_t> Bytes() const {
    return std::vector<uint8_t>(whole.base->pixelBlock, whole.base->pixelBlock + size_t(whole.base->pitch) * 12);
  }
};

// A separate image holding the pixels `view` shows, with its key.
struct Copy {
  MEMIMG image{};
  explicit Copy(const MEMIMG& view) {
    CreateMemImg(&image, view.width, view.height, -1, view.base->colorKey, view.base->format, 0, 0, 0, nullptr);
    for (int y = 0; y < view.height; ++y)
      std::memcpy(image.pixels + size_t(y) * image.base->pitch, view.pixels + size_t(y) * view.base->pitch,
                  size_t(view.width) * 4);
  }
  ~Copy() { ReleaseMemImg(&image); }
};

using Draw = std::function<void(MEMIMG* dest, const MEMIMG* source)>;

struct SelfCase {
  const char* name;
  int mode, param, transparency;
  RECT destView, sourceView;  // x, y, width, height within the storage
  Draw draw;
};

void DrawAt(MEMIMG* d, const MEMIMG* s, int x, int y, int transparency) { RenderMemImg(d, s, x, y, transparency, nullptr); }

// The kernel drawing a view into a view of the same storage must give what it gives
// when drawing a copy of the source taken before the call.
void ExpectSameAsFromACopy(const SelfCase& c) {
  Storage inPlace, fromCopy;
  MEMIMG dest = inPlace.View(c.destView.left, c.destView.top, c.destView.right, c.destView.bottom);
  MEMIMG source = inPlace.View(c.sourceView.left, c.sourceView.top, c.sourceView.right, c.sourceView.bottom);
  MEMIMG dest2 = fromCopy.View(c.destView.left, c.destView.top, c.destView.right, c.destView.bottom);
  MEMIMG source2 = fromCopy.View(c.sourceView.left, c.sourceView.top, c.sourceView.right, c.sourceView.bottom);
  Copy separate(source2);
  SetDraw(c.mode, c.param, 0xFFFFFF, RECT{0, 0, dest.width, dest.height});
  c.draw(&dest2, &separate.image);
  c.draw(&dest, &source);
  const std::vector<uint8_t> got = inPlace.Bytes(), want = fromCopy.Bytes();
  size_t wrong = 0;
  for (size_t i = 0; i < got.size(); i += 4) wrong += std::memcmp(&got[i], &want[i], 4) != 0;
  EXPECT_EQ(wrong, 0u) << c.name << ": pixels unlike drawing a copy of the source";
  for (MEMIMG* v : {&dest, &source, &dest2, &source2}) ReleaseMemImg(v);
}

TEST(BlitStorage, AnImageDrawnIntoItselfShowsItsSourceAsBeforeTheCall) {
  const RECT all{0, 0, 24, 12};
  auto plain = [](int x, int y, int t) { return [=](MEMIMG* d, const MEMIMG* s) { DrawAt(d, s, x, y, t); }; };
  auto stretched = [](RECT r) { return [=](MEMIMG* d, const MEMIMG* s) { RenderMemImgStretched(d, s, &r, 0, nullptr); }; };
  const SelfCase cases[] = {
      {"plain copy one pixel right", 0, 0, 0, all, all, plain(1, 0, 0)},
      {"plain copy one pixel left", 0, 0, 0, all, all, plain(-1, 0, 0)},
      {"plain copy one row down", 0, 0, 0, all, all, plain(0, 1, 0)},
      {"plain copy up and left", 0, 0, 0, all, all, plain(-3, -2, 0)},
      {"keyed copy one pixel right", 0, 0, 1, all, all, plain(1, 0, 1)},
      {"add one pixel right (four at a time)", 2, 255, 0, all, all, plain(1, 0, 0)},
      {"mix at 128 one pixel right", 1, 128, 0, all, all, plain(1, 0, 0)},
      {"views of one storage: rows 0-5 into rows 3-8", 0, 0, 0, RECT{0, 3, 24, 6}, RECT{0, 0, 24, 6}, plain(0, 0, 0)},
      {"views of one storage: columns 0-15 into 2-17", 0, 0, 0, RECT{2, 0, 16, 12}, RECT{0, 0, 16, 12}, plain(0, 0, 0)},
      {"stretched mirrored onto itself", 0, 0, 0, all, all, stretched(RECT{24, 0, 0, 12})},
      {"stretched to double width", 0, 0, 0, all, RECT{0, 0, 12, 12}, stretched(RECT{0, 0, 24, 12})},
      {"rotated a quarter turn", 0, 0, 0, all, RECT{6, 0, 12, 12},
       [](MEMIMG* d, const MEMIMG* s) { RenderMemImgRotated(d, s, 12, 6, 1.5707964f, 1.0f, 0, 0, nullptr); }},
      {"turned quad", 0, 0, 0, all, RECT{0, 0, 12, 12},
       [](MEMIMG* d, const MEMIMG* s) {
         const int32_t corners[8] = {20, 1, 23, 10, 2, 2, 9, 11};
         RenderMemImgQuad(d, s, corners, 0, nullptr);
       }},
      // The free quadrilateral of the public draw: its second triangle reads the source as
      // it was, not what the first one drew over it.
      {"free quad through the software screen", 0, 0, 0, all, RECT{0, 0, 12, 12},
       [](MEMIMG* d, const MEMIMG* s) {
         MEMIMG* const saved = SoftDrawTarget;
         SoftDrawTarget = d;
         SoftBlendImage = nullptr;
         RenderGraphicQuadToSoftTarget(s, 20, 1, 23, 10, 2, 2, 9, 11, 0);
         SoftDrawTarget = saved;
       }},
  };
  for (const SelfCase& c : cases) ExpectSameAsFromACopy(c);
}

TEST(BlitStorage, APlainCopyIntoItselfMovesThePixels) {
  Storage s;
  const std::vector<uint8_t> before = s.Bytes();
  SetDraw(0, 0, 0xFFFFFF, RECT{0, 0, 24, 12});
  RenderMemImg(&s.whole, &s.whole, 1, 0, 0, nullptr);
  const int pitch = s.whole.base->pitch;
  for (int y = 0; y < 12; ++y)
    for (int x = 1; x < 24; ++x)
      ASSERT_EQ(std::memcmp(s.whole.pixels + size_t(y) * pitch + size_t(x) * 4, &before[size_t(y) * pitch + size_t(x - 1) * 4], 4), 0)
          << "pixel " << x << ", " << y;
}

// ---- run tables shared by the views of one storage ----

// An 8 x 8 storage with a run table whose top half is all key pixels and bottom half
// opaque.
struct RunStorage {
  MEMIMG whole{};
  RunStorage() {
    CreateMemImg(&whole, 8, 8, -1, 0x00123456, MemImgFormat_XRGB8, 0, 0, 1, nullptr);
    const uint32_t key = whole.base->colorKey;
    Paint(&whole, [key](int x, int y) { return y < 4 ? key : 0x00A0B0C0u + uint32_t(x); });
  }
  ~RunStorage() { ReleaseMemImg(&whole); }
  // Fills the whole run table block with codes of 64 opaque pixels and no row end, so a
  // reader that runs past the rows of the view it was built over never meets one.
  void FillTableWithoutRowEnds() { std::memset(whole.base->runTable, MemImgRun_Opaque << 6 | 0x3F, size_t(8 + 5) * 8); }
};

// Keyed drawing of `view` at (0, 0) into an 8 x 8 destination of 0x11111111.
std::vector<uint32_t> DrawKeyed(const MEMIMG& view) {
  TestImage dst(8, 8, 1);
  dst.Fill(0x11111111u);
  SetDraw(0, 0, 0xFFFFFF, Whole(dst));
  RenderMemImg(&dst.m, &view, 0, 0, 1, nullptr);
  std::vector<uint32_t> out;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) out.push_back(dst.Get(x, y));
  return out;
}

// What keyed drawing of the view must give: key pixels leave the destination.
std::vector<uint32_t> KeyedPixels(const MEMIMG& view) {
  std::vector<uint32_t> out(64, 0x11111111u);
  for (int y = 0; y < view.height; ++y)
    for (int x = 0; x < view.width; ++x) {
      uint32_t v;
      std::memcpy(&v, view.pixels + size_t(y) * view.base->pitch + size_t(x) * 4, 4);
      if (v != view.base->colorKey) out[size_t(y) * 8 + size_t(x)] = v;
    }
  return out;
}

TEST(BlitStorage, ARunTableServesOnlyTheViewItWasBuiltOver) {
  RunStorage s;
  s.FillTableWithoutRowEnds();
  MEMIMG top{}, bottom{};
  CreateSubMemImg(&top, &s.whole, 0, 0, 8, 4);
  CreateSubMemImg(&bottom, &s.whole, 0, 4, 8, 4);
  BuildMemImgRunTable(&top);
  ASSERT_EQ(s.whole.base->runTableValid, 1);
  EXPECT_EQ(MemImgRunTableDescribes(&top), 1);
  EXPECT_EQ(MemImgRunTableDescribes(&bottom), 0);
  EXPECT_EQ(MemImgRunTableDescribes(&s.whole), 0);
  // A view of the same size elsewhere: its own pixels decide, not the top half's runs.
  EXPECT_EQ(DrawKeyed(bottom), KeyedPixels(bottom));
  // A taller view: the table holds four rows; the reader must not go past them.
  EXPECT_EQ(DrawKeyed(s.whole), KeyedPixels(s.whole));
  // The view the table was built over still takes it.
  EXPECT_EQ(DrawKeyed(top), KeyedPixels(top));
  ReleaseMemImg(&top);
  ReleaseMemImg(&bottom);
}

TEST(BlitStorage, ARunTableWithoutRowEndsIsReadOnlyToItsEnd) {
  RunStorage s;
  BuildMemImgRunTable(&s.whole);
  s.FillTableWithoutRowEnds();  // a table that does not match its image
  const std::vector<uint32_t> drawn = DrawKeyed(s.whole);
  // Opaque runs of 64 pixels and no row end: the first row takes every code the block
  // holds, key pixels drawn as opaque, and the rows below stay as they were.
  for (int x = 0; x < 8; ++x) EXPECT_EQ(drawn[size_t(x)], s.whole.base->colorKey) << x;
  for (size_t i = 8; i < drawn.size(); ++i) ASSERT_EQ(drawn[i], 0x11111111u) << i;
}

}  // namespace
