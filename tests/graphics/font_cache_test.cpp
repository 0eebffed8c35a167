// Fonts over the synthetic font back-end: the font table and its handles, creation
// sizes, the glyph cache with round-robin eviction, layout and measuring, the edge
// stamping of every font type and the memory-mode pixels. Every case leaves the
// tracked allocator's totals as it found them.
#include <gtest/gtest.h>

#include "engine/system/engine_state.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "engine/graphics/draw_settings.h"
#include "engine/graphics/font/font_backend.h"
#include "engine/graphics/font/font_handles.h"
#include "engine/graphics/font/host/font_host.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/graphics_log.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/lights.h"
#include "engine/graphics/texture_upload.h"
#include "engine/korvex.h"
#include "engine/softrender/memimg.h"
#include "engine/system/memory.h"
#include "engine/system/strings.h"
#include "tests/graphics/glyph_edge_reference.h"
#include "tests/graphics/graphic_fixtures.h"

namespace {

// Lines that the graphics log sink receives, shared by the whole file. SetUp empties it after the
// graphics start but before the font system starts, so it can already hold lines from
// StartFontSystem. A case that asserts an exact or empty log clears it first.
std::vector<std::string> g_log;
int CollectLog(const char* text) {
  g_log.emplace_back(text);
  return -1;
}

// Compares whole lines, trailing newline included. The messages differ here: the line about the
// limit of 40 handles has no newline, while the creation and initialisation lines end in one.
bool Logged(const std::string& line) {
  for (const auto& l : g_log)
    if (l == line) return true;
  return false;
}

// The size, origin and advance the synthetic back-end reports for one glyph. oy counts upward from
// the baseline, which is why the cached yOffset is expected to be the ascent minus oy.
struct Box {
  int w, h, ox, oy, adv;
};
// `requested` is the height the font was really made with, after the leading correction. A size 16
// font with the default host leading therefore needs 18 here, and 16 only when noLeading is set. A
// double-byte `code` has its lead byte high (0x8140), the reverse of the keys used in the font
// record's code table.
Box GlyphBox(unsigned code, int requested) {
  Box b{};
  FontHostGlyphBox(code, requested, &b.w, &b.h, &b.ox, &b.oy, &b.adv);
  return b;
}

// Base fixture for three screens: memory graphics by default, the software renderer's screen, or
// the fake Direct3D device. A derived fixture chooses by setting a flag in its constructor,
// because SetUp reads the flags before any test body runs.
class FontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before anything is started, so that TearDown's comparison covers the graphics, the
    // font system and whatever the case itself allocated.
    GetMemTotals(&bytes_, &blocks_);
    // The back-end controls are global. Resetting them drops forced failures and leading switches
    // that an earlier case left on.
    FontHost() = FontHostControls{};
    SystemState().windowDestroyed = 0;
    SetCurrentCharsetIndex(1);
    if (softwareScreen_)
      ASSERT_EQ(0, StartSoftwareScreenGraphics());
    else
      StartTestGraphics(direct3D_, &device_);
    g_log.clear();
    SetGraphicsLogSink(CollectLog);
    ASSERT_EQ(0, StartFontSystem());
  }
  void TearDown() override {
    // The fonts go before the graphics stop, because in texture mode a font holds graphics of its
    // own as its cache.
    EndFontSystem();
    SetGraphicsLogSink(nullptr);
    // Global as well: a case that ended early must not pass its small cache on to the next one.
    FontSettings().cacheCharCount = 0;
    if (softwareScreen_)
      StopSoftwareScreenGraphics();
    else
      StopTestGraphics();
    int bytes = 0, blocks = 0;
    GetMemTotals(&bytes, &blocks);
    EXPECT_EQ(bytes_, bytes);
    EXPECT_EQ(blocks_, blocks);
  }
  // The GDI height the font was asked for, after the height correction.
  static int Requested(const FontRecord* r) { return r->size + r->leadingGrowth; }

  // Looked at only while softwareScreen_ is false, since SetUp tests that flag first.
  bool direct3D_ = false;
  bool softwareScreen_ = false;  // the software renderer's screen as draw target
  // The device handed to StartTestGraphics. A case can set its gate to make chosen device calls
  // fail.
  FakeDevice device_;

 private:
  int bytes_ = 0, blocks_ = 0;
};

// ---- the font table ----

TEST_F(FontTest, FortyFontsLowestFreeSlotAndLimitLine) {
  // The default font occupies slot 0, so the loop below starts at 1 and adds 39 fonts to fill the
  // table of 40.
  const int first = GetDefaultFont();
  ASSERT_TRUE(IsFontHandleValid(first));
  EXPECT_EQ(0, first & 0xFFFF);
  std::vector<int> fonts;
  for (int i = 1; i < kMaxFonts; ++i) {
    // The arguments used in this file are the face, size, thickness, type (fourth), edge size
    // (sixth), and finally slot and check number. A -1 asks for the default, which for the last
    // two means the lowest free slot and the next check number.
    const int f = CreateFontToHandle(nullptr, 12, -1, -1, -1, -1, 0, -1, -1);
    ASSERT_EQ(i, f & 0xFFFF);
    // The kind of handle sits in bits 27 to 30, above the check number in bits 16 to 26 and the
    // slot in the low 16 bits.
    EXPECT_EQ(kFontHandleType, (f >> 27) & 0xF);
    fonts.push_back(f);
  }
  g_log.clear();
  EXPECT_EQ(-1, CreateFontToHandle(nullptr, 12, -1, -1, -1, -1, 0, -1, -1));
  EXPECT_TRUE(Logged("作成できるフォントハンドル数 40 の限界を超えました"));
  // A taken slot asked for by number is refused without a log line.
  g_log.clear();
  EXPECT_EQ(-1, CreateFontToHandle(nullptr, 12, -1, -1, -1, -1, 0, 3, -1));
  EXPECT_TRUE(g_log.empty());

  // fonts[i] sits in slot i + 1, so these calls free slot 21 and then slot 7. The next creation
  // has to take 7, which shows that the lowest free slot wins. As 7 was also the last one freed,
  // it is the earlier slot 21 that must be passed over.
  EXPECT_EQ(0, DeleteFontHandle(fonts[20]));
  EXPECT_EQ(0, DeleteFontHandle(fonts[6]));
  // Deleting a handle twice is an error that changes nothing: the check for slot 7 below still
  // finds the slot free.
  EXPECT_EQ(-1, DeleteFontHandle(fonts[6]));
  EXPECT_FALSE(IsFontHandleValid(fonts[6]));
  const int reused = CreateFontToHandle(nullptr, 12, -1, -1, -1, -1, 0, -1, -1);
  EXPECT_EQ(7, reused & 0xFFFF);
  // The same slot with a new check number: the old handle stays invalid.
  EXPECT_NE(fonts[6], reused);
  EXPECT_FALSE(IsFontHandleValid(fonts[6]));
  EXPECT_TRUE(IsFontHandleValid(reused));
}

TEST_F(FontTest, HandleValueAndCheckNumberWrap) {
  // Starts the counter at its last value so that one creation makes it wrap.
  FontSettings().checkCounter = kFontCheckLimit - 1;
  const int a = CreateFontToHandle(nullptr, 12, -1, -1, -1, -1, 0, -1, -1);
  // Check number 2046 is 0x7FE and the font kind is 0x2000 in the upper half, so the handle is
  // 0x27FE0000 plus the slot. The check number stays within 11 bits and cannot spill into the kind
  // bits, which is why the counter must wrap.
  EXPECT_EQ((a & 0xFFFF) | ((2046 | 0x2000) << 16), a);
  EXPECT_EQ(0, FontSettings().checkCounter);
  const int b = CreateFontToHandle(nullptr, 12, -1, -1, -1, -1, 0, -1, -1);
  EXPECT_EQ((b & 0xFFFF) | (0x2000 << 16), b);
  // Another kind's bits, a slot beyond the table, a negative value: not fonts.
  EXPECT_FALSE(IsFontHandleValid((a & ~(0xF << 27)) | (1 << 27)));
  // Slots run from 0 to 39, so 40 is the first index outside the table; it has to be refused
  // before a record is read.
  EXPECT_FALSE(IsFontHandleValid((a & ~0xFFFF) | 40));
  EXPECT_FALSE(IsFontHandleValid(-1));
  // An explicit slot and check give exactly that value.
  const int c = CreateFontToHandle(nullptr, 12, -1, -1, -1, -1, 0, 30, 77);
  // 77 is 0x4D and 30 is 0x1E, so the handle is 0x204D001E.
  EXPECT_EQ(30 | ((77 | 0x2000) << 16), c);
}

TEST_F(FontTest, RecreateKeepsHandlesAndSpacingReinitKeepsOnlyDefault) {
  const int a = CreateFontToHandle(nullptr, 20, 4, 1, -1, 2, 0, -1, -1);
  const int b = CreateFontToHandle(nullptr, 12, -1, -1, -1, -1, 0, -1, -1);
  SetFontHandleSpacing(3, a);
  // Here -1 is a real spacing that draws characters one pixel closer. Re-creation must carry it
  // over and not take it for "use the default", as the creation call does.
  SetFontHandleSpacing(-1, b);
  int flag = 5;
  RegisterFontDeletedFlag(a, &flag);
  // Registering writes 0 at once, so the 5 is gone before anything is deleted. The flag becomes 1
  // when the font behind it is removed, and that includes the removal inside RecreateAllFonts.
  EXPECT_EQ(0, flag);
  ASSERT_EQ(0, RecreateAllFonts());
  EXPECT_EQ(1, flag);
  ASSERT_TRUE(IsFontHandleValid(a));
  ASSERT_TRUE(IsFontHandleValid(b));
  EXPECT_EQ(3, GetFontRecord(a)->spacing);
  EXPECT_EQ(-1, GetFontRecord(b)->spacing);
  EXPECT_EQ(20, GetFontRecord(a)->size);
  EXPECT_EQ(2, GetFontRecord(a)->edgeSize);
  EXPECT_EQ(1, GetFontRecord(a)->type);
  // The registration ends with the font it was made for. The handle value lives on but the flag
  // does not, so a caller that wants to hear of a later deletion has to register again.
  EXPECT_EQ(nullptr, GetFontRecord(a)->deletedFlag);

  SetDefaultFontSize(24);
  const int def = GetDefaultFont();
  // A spacing belongs to the font and not to the default settings. Re-initialisation therefore
  // brings back size 24 from the settings but spacing 0.
  SetFontHandleSpacing(4, def);
  g_log.clear();
  ASSERT_EQ(0, ReinitFontSystem());
  EXPECT_TRUE(Logged("フォントの初期化を行います\n"));
  EXPECT_TRUE(Logged("フォントの初期化は正常に終了しました\n"));
  EXPECT_FALSE(IsFontHandleValid(a));
  EXPECT_FALSE(IsFontHandleValid(b));
  // Asked for again instead of using `def`, because the re-made default font need not have the
  // same handle.
  const int again = GetDefaultFont();
  ASSERT_TRUE(IsFontHandleValid(again));
  EXPECT_EQ(24, GetFontHandleSize(again));
  EXPECT_EQ(0, GetFontRecord(again)->spacing);
}

TEST_F(FontTest, DefaultFontFollowsItsSettings) {
  EXPECT_EQ(16, GetDefaultFontSize());
  const int before = GetDefaultFont();
  SyncDefaultFont();
  EXPECT_EQ(before, GetDefaultFont());  // unchanged settings keep the font
  SetDefaultFontSize(24);
  SetDefaultFontType(3);
  // A changed setting deletes the old default font and makes a new one, so a handle kept from an
  // earlier GetDefaultFont goes stale. Callers should ask for it each time.
  EXPECT_NE(before, GetDefaultFont());
  EXPECT_FALSE(IsFontHandleValid(before));
  EXPECT_EQ(24, GetDefaultFontSize());
  EXPECT_EQ(3, GetFontRecord(GetDefaultFont())->type);
  // -1 puts a setting back to its built-in value: size 16 and type 0.
  SetDefaultFontSize(-1);
  SetDefaultFontType(-1);
  EXPECT_EQ(16, GetDefaultFontSize());
  EXPECT_EQ(0, GetFontRecord(GetDefaultFont())->type);
  // While no font can be made the default font is -1 and its size query says so.
  FontHost().failCreates = 1000;
  // failCreates is the number of back-end creations that will fail, counted down as they happen.
  // 1000 is far more than the fallbacks and the repeated queries below can use up.
  SetDefaultFontSize(30);
  EXPECT_EQ(-1, GetDefaultFont());
  EXPECT_EQ(-1, GetDefaultFontSize());
  EXPECT_TRUE(Logged("フォントの作成に失敗しました\n"));
  FontHost().failCreates = 0;
  // No setter is called after the failure. The setting 30 was kept, and the query itself makes the
  // missing font once the back-end works again.
  EXPECT_EQ(30, GetDefaultFontSize());
}

TEST_F(FontTest, FaceFallbacksAndFailures) {
  // Named face: three charsets tried, then the named-face line.
  FontHost().failCreates = 2;
  FontHost().createCalls = 0;
  // Without leading there is no second creation for the height correction, so createCalls counts
  // only the charset attempts: two failures and one success make 3.
  FontHost().noLeading = 1;
  const int f = CreateFontToHandle("Face", 12, -1, -1, -1, -1, 0, -1, -1);
  EXPECT_TRUE(IsFontHandleValid(f));
  EXPECT_EQ(3, FontHost().createCalls);
  EXPECT_STREQ("Face", GetFontRecord(f)->face);
  // One failure for each of the three charsets, so a named face has nothing left to fall back on.
  FontHost().failCreates = 3;
  EXPECT_EQ(-1, CreateFontToHandle("Face", 12, -1, -1, -1, -1, 0, -1, -1));
  EXPECT_TRUE(Logged("指定のフォントの作成に失敗しました\n"));
  // The failed record was removed: the slot is free again.
  EXPECT_EQ(2, CreateFontToHandle(nullptr, 12, -1, -1, -1, -1, 0, -1, -1) & 0xFFFF);
}

TEST_F(FontTest, HeightCorrectionAndCellGeometry) {
  // The host font reports an eighth of its cell as internal leading.
  FontHost().createCalls = 0;
  const int f = CreateFontToHandle(nullptr, 16, -1, -1, -1, -1, 0, -1, -1);
  // The first creation is for measuring the leading. The second asks for the corrected height, and
  // its font is the one kept.
  EXPECT_EQ(2, FontHost().createCalls);
  const FontRecord* r = GetFontRecord(f);
  // 16 / (1 - 2/16) = 18.28.. -> asked for 18, the cell grew from 16 to 18.
  EXPECT_EQ(2, r->leadingGrowth);
  EXPECT_EQ(18, r->height);
  // Width 18/2 + 2 + 2 = 13 -> 16; height 18: cell 18.
  EXPECT_EQ(18, r->cellSize);

  FontHost().noLeading = 1;
  FontHost().createCalls = 0;
  const int e = CreateFontToHandle(nullptr, 15, -1, 1, -1, 2, 0, -1, -1);
  EXPECT_EQ(1, FontHost().createCalls);
  const FontRecord* q = GetFontRecord(e);
  EXPECT_EQ(0, q->leadingGrowth);
  EXPECT_EQ(20, q->height);  // 15 + 2 x 2, made even
  // Width 15/2 + 2 + 2 + 4 = 15 -> 16; height 19 -> 20.
  EXPECT_EQ(20, q->cellSize);
  // An edge size above 1 brings the edge bit even for a plain request.
  const int g = CreateFontToHandle(nullptr, 15, -1, 0, -1, 3, 0, -1, -1);
  EXPECT_EQ(kFontEdge, GetFontRecord(g)->type);
}

// A font whose leading is as tall as its cell has no character height to correct toward:
// it is made once, at the size asked for, with no growth.
TEST_F(FontTest, LeadingAsTallAsTheCellIsNotCorrected) {
  // With a leading of 16 in a cell of 16 the correction would divide by 1 - 16/16, which is 0.
  FontHost().fullLeading = 1;
  FontHost().createCalls = 0;
  const int f = CreateFontToHandle(nullptr, 16, -1, -1, -1, -1, 0, -1, -1);
  ASSERT_NE(-1, f);
  EXPECT_EQ(1, FontHost().createCalls);
  const FontRecord* r = GetFontRecord(f);
  EXPECT_EQ(0, r->leadingGrowth);
  EXPECT_EQ(16, r->height);
}

// A requested size with the cell side and number of cache slots expected for it.
struct MemorySizeCase {
  int size, cell, slots;
};

TEST_F(FontTest, MemoryModeCacheSizes) {
  FontHost().noLeading = 1;
  // The counts match a fixed area of 20 cells of 128 x 128, or 327680 pixels, held between 20 and
  // 2024 slots. Cell 24 gives 327680 / 576 = 568. Cell 200 would give 8 and is raised to 20, while
  // cell 8 would give 5120 and is cut to 2024.
  const MemorySizeCase cases[] = {{24, 24, 568}, {128, 128, 20}, {200, 200, 20}, {6, 8, 2024}};
  for (const auto& c : cases) {
    const int f = CreateFontToHandle(nullptr, c.size, -1, 0, -1, -1, 0, -1, -1);
    const FontRecord* r = GetFontRecord(f);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(c.cell, r->cellSize) << c.size;
    EXPECT_EQ(c.slots, r->slotCount) << c.size;
    // In memory mode the cells form a single column, so a slot's first row is its index times the
    // cell size.
    EXPECT_EQ(c.slots, r->cellsPerColumn);
    EXPECT_EQ(1, r->memDepth);
    // A plain font stores one bit per pixel with rows rounded up to bytes: cell 24 needs (24 + 7)
    // / 8 = 3.
    EXPECT_EQ((c.cell + 7) / 8, r->memPitch);
    // The slot array has one entry more than slotCount, and its index of -1 marks the end. Code
    // that walks or resizes the array must keep that extra entry.
    EXPECT_EQ(-1, r->slots[r->slotCount].index);
    EXPECT_EQ(r->slotCount - 1, r->slots[r->slotCount - 1].index);
    DeleteFontHandle(f);
  }
  const int aa = CreateFontToHandle(nullptr, 24, -1, 2, -1, -1, 0, -1, -1);
  // Anti-aliased cells take a whole byte per pixel, so the pitch equals the cell side.
  EXPECT_EQ(8, GetFontRecord(aa)->memDepth);
  EXPECT_EQ(24, GetFontRecord(aa)->memPitch);
}

// ---- layout: measuring, spaces, eviction ----

TEST_F(FontTest, MeasureIsSumOfAdvancePlusSpacingSpacesIncluded) {
  FontHost().noLeading = 1;
  const int f = CreateFontToHandle(nullptr, 16, -1, 1, -1, 2, 0, -1, -1);
  SetFontHandleSpacing(3, f);
  const char text[] = "AB \x81\x40Z";
  const int e = 2;
  int expected = 0;
  // Each character adds its own advance, the edge on both sides (2 x 2) and the spacing 3. The
  // last character also gets its spacing, so the total is not the tight width of the visible text.
  for (unsigned code : {0x41u, 0x42u, 0x20u, 0x8140u, 0x5Au}) expected += GlyphBox(code, 16).adv + 2 * e + 3;
  int size[2] = {0, 0};
  // A first argument of 0 measures without drawing, yet it still puts the glyphs into the cache.
  // Later checks rely on that to fill slots without a target image.
  EXPECT_EQ(expected, RenderFontText(0, 0, 0, 0, 1.0, 1.0, text, 0, nullptr, nullptr, 1, f, 0, -1, 0, size));
  EXPECT_EQ(expected, size[0]);
  EXPECT_EQ(GetFontRecord(f)->height, size[1]);
  // The next-to-last argument selects vertical text. The advance returned is the same, but the two
  // size entries change places.
  EXPECT_EQ(expected, RenderFontText(0, 0, 0, 0, 1.0, 1.0, text, 0, nullptr, nullptr, 1, f, 0, -1, 1, size));
  EXPECT_EQ(GetFontRecord(f)->height, size[0]);
  EXPECT_EQ(expected, size[1]);
  // Length cuts the text; spaces hold no bitmap.
  EXPECT_EQ(GlyphBox(0x41, 16).adv + 2 * e + 3,
            RenderFontText(0, 0, 0, 0, 1.0, 1.0, text, 0, nullptr, nullptr, 1, f, 0, 1, 0, nullptr));
  const FontRecord* r = GetFontRecord(f);
  // Keys hold the bytes in text order with the first one lowest, so the full-width space 81 40 has
  // key 0x4081 although its character code is 0x8140.
  for (unsigned key : {0x20u, 0x4081u}) {
    // Spaces do take a slot, because their advance has to be kept somewhere, but the slot's bitmap
    // is empty.
    ASSERT_TRUE(r->codes[key].cached);
    EXPECT_EQ(0, r->codes[key].slot->width);
    EXPECT_EQ(0, r->codes[key].slot->height);
  }
  // A lead byte at the end pairs with the terminator: one character, key 0x82.
  int count = 0;
  FontCharItem items[4];
  EXPECT_EQ(0, CacheTextGlyphs(f, "A\x82", -1, items, &count));
  EXPECT_EQ(2, count);
  EXPECT_EQ(0x82u, CharItemKey(items[1]));
}

TEST_F(FontTest, SpacesAdvanceWithoutDrawing) {
  const int f = CreateFontToHandle(nullptr, 16, -1, 0, -1, -1, 0, -1, -1);
  MEMIMG target{};
  ASSERT_EQ(0, CreateMemImg(&target, 64, 32, -1, 0, MemImgFormat_XRGB8, 0, 0, 0, nullptr));
  RECT all{0, 0, 64, 32};
  FillMemImgRect(&target, &all, 0x123456);
  // The text is a half-width, a full-width and another half-width space. The font was corrected
  // from 16 to 18, so the advances below are those of height 18.
  const int adv = RenderFontText(1, 2, 2, 0, 1.0, 1.0, " \x81\x40 ", 0xFFFFFF, &target, &all, 0, f, 0, -1, 0,
                                 nullptr);
  EXPECT_EQ(2 * GlyphBox(0x20, 18).adv + GlyphBox(0x8140, 18).adv, adv);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x)
      ASSERT_EQ(0x123456u, reinterpret_cast<uint32_t*>(target.pixels + y * target.base->pitch)[x]);
  ReleaseMemImg(&target);
}

// Draws `text` with a font of `slots` cache cells into a fresh 32-bit image.
std::vector<uint32_t> DrawWithSlots(int slots, const char* text, int* evictedRenders) {
  // The slot count is read when the font is created, so the setting can go back to 0 straight
  // after. 0 leaves the count to be worked out from the cell size.
  FontSettings().cacheCharCount = slots;
  const int f = CreateFontToHandle(nullptr, 16, -1, 1, -1, -1, 0, -1, -1);
  FontSettings().cacheCharCount = 0;
  MEMIMG target{};
  CreateMemImg(&target, 200, 32, -1, 0, MemImgFormat_XRGB8, 0, 0, 0, nullptr);
  RECT all{0, 0, 200, 32};
  FillMemImgRect(&target, &all, 0);
  // Reset just before the draw, so that only the glyphs fetched by this text are counted.
  FontHost().glyphFetches = 0;
  RenderFontText(1, 0, 4, 0, 1.0, 1.0, text, 0xFF0000, &target, &all, 1, f, 0x00FF00, -1, 0, nullptr);
  *evictedRenders = FontHost().glyphFetches;
  std::vector<uint32_t> pixels;
  // Copied row by row through the pitch, since a row in memory may be longer than its 200 pixels.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 200; ++x) pixels.push_back(reinterpret_cast<uint32_t*>(target.pixels + y * target.base->pitch)[x]);
  ReleaseMemImg(&target);
  DeleteFontHandle(f);
  return pixels;
}

TEST_F(FontTest, MoreDistinctCharactersThanSlotsDrawLikeAFullCache) {
  const char text[] = "ABCDEFGHAB";
  int fetchesSmall = 0, fetchesLarge = 0;
  const std::vector<uint32_t> small = DrawWithSlots(4, text, &fetchesSmall);
  const std::vector<uint32_t> large = DrawWithSlots(0, text, &fetchesLarge);
  // Ten characters, but only eight distinct ones: the second A and B come from the cache.
  EXPECT_EQ(8, fetchesLarge);
  // Four in the batch, E..H one at a time, then A and B again after their eviction.
  EXPECT_EQ(10, fetchesSmall);
  // Equal pixels show that a glyph is drawn before its slot is given to another character.
  // Fetching the whole text first and drawing afterwards would put E to H, or the returning A and
  // B, in the place of earlier letters.
  EXPECT_EQ(large, small);
  int lit = 0;
  for (uint32_t p : large) lit += p != 0;
  // Keeps the comparison from passing on two empty images.
  EXPECT_GT(lit, 40);

  // Round robin: the oldest slot goes first.
  FontSettings().cacheCharCount = 3;
  // With three slots A, B and C take 0, 1 and 2. D then replaces A in slot 0, and nextSlot moves
  // on to 1, which makes B the next to go.
  const int f = CreateFontToHandle(nullptr, 16, -1, 0, -1, -1, 0, -1, -1);
  FontSettings().cacheCharCount = 0;
  RenderFontText(0, 0, 0, 0, 1.0, 1.0, "ABCD", 0, nullptr, nullptr, 1, f, 0, -1, 0, nullptr);
  const FontRecord* r = GetFontRecord(f);
  EXPECT_FALSE(r->codes[unsigned{'A'}].cached);
  ASSERT_TRUE(r->codes[unsigned{'D'}].cached);
  EXPECT_EQ(0, r->codes[unsigned{'D'}].slot->index);
  EXPECT_EQ(1, r->codes[unsigned{'B'}].slot->index);
  EXPECT_EQ(1, r->nextSlot);
}

TEST_F(FontTest, LongTextsFailingGlyphsAndEightBitScreens) {
  FontHost().noLeading = 1;
  // Past 256 bytes the buffers come from the allocator; a small cache evicts all along.
  FontSettings().cacheCharCount = 4;
  const int f = CreateFontToHandle(nullptr, 16, -1, 0, -1, -1, 0, -1, -1);
  FontSettings().cacheCharCount = 0;
  std::string text;
  int expected = 0;
  for (int i = 0; i < 300; ++i) {
    // 7 and 26 share no factor, so all 26 letters come up before one repeats. With four slots
    // every letter has been evicted by the time it returns.
    const char ch = static_cast<char>('A' + (i * 7) % 26);
    text += ch;
    expected += GlyphBox(static_cast<unsigned>(ch), 16).adv;
  }
  EXPECT_EQ(expected, RenderFontText(0, 0, 0, 0, 1.0, 1.0, text.c_str(), 0, nullptr, nullptr, 1, f, 0, -1, 0, nullptr));

  // A glyph the back-end cannot give is logged and skipped.
  FontHost().failGlyphCode = 'Q';
  g_log.clear();
  // The skipped Q adds nothing to the advance, not even a gap, and the characters after it are
  // still handled.
  EXPECT_EQ(GlyphBox('A', 16).adv + GlyphBox('B', 16).adv,
            RenderFontText(0, 0, 0, 0, 1.0, 1.0, "AQB", 0, nullptr, nullptr, 1, f, 0, -1, 0, nullptr));
  EXPECT_TRUE(Logged("GetGlyphOutline 関数が失敗しました\n"));
  FontHost().failGlyphCode = 0;
  EXPECT_EQ(-1, RenderFontText(0, 0, 0, 0, 1.0, 1.0, "A", 0, nullptr, nullptr, 1, -1, 0, -1, 0, nullptr));
  g_log.clear();
  EXPECT_EQ(-1, DrawTextWithFontHandle(0, 0, "A", 0, -1, 0, 0));
  EXPECT_TRUE(Logged("フォントハンドル値が異常です\n"));

  // An 8-bit screen has no anti-aliasing: the default font then differs from its
  // settings at every sync and is made again each time.
  GraphicsSystem().colorBits = 8;
  // The request for type 2 is turned into type 0 on this screen. The record stores what was made
  // and not what was asked for, and that difference is what makes the default font look out of
  // date.
  const int plain = CreateFontToHandle(nullptr, 16, -1, 2, -1, -1, 0, -1, -1);
  EXPECT_EQ(0, GetFontRecord(plain)->type);
  SetDefaultFontType(2);
  const int first = GetDefaultFont();
  SyncDefaultFont();
  EXPECT_NE(first, GetDefaultFont());
  EXPECT_TRUE(IsFontHandleValid(GetDefaultFont()));
  GraphicsSystem().colorBits = 32;
}

TEST_F(FontTest, EdgedGlyphsSitOneEdgeLowerRightAndTintMultipliesOnce) {
  FontHost().noLeading = 1;
  const int plain = CreateFontToHandle(nullptr, 20, -1, 0, -1, -1, 0, -1, -1);
  const int edged = CreateFontToHandle(nullptr, 20, -1, 1, -1, 3, 0, -1, -1);
  MEMIMG a{}, b{};
  CreateMemImg(&a, 96, 40, -1, 0, MemImgFormat_XRGB8, 0, 0, 0, nullptr);
  CreateMemImg(&b, 96, 40, -1, 0, MemImgFormat_XRGB8, 0, 0, 0, nullptr);
  RECT all{0, 0, 96, 40};
  FillMemImgRect(&a, &all, 0);
  FillMemImgRect(&b, &all, 0);
  const uint32_t c = MakeScreenColor(200, 100, 50);
  ASSERT_EQ(0xC86432u, c & 0xFFFFFF);
  // The draw tint halves (truncating) every channel of the text colour on the memory path.
  SetDrawTint(128, 128, 128);
  RenderFontText(1, 4, 4, 0, 1.0, 1.0, "k", c, &a, &all, 1, plain, 0x0000FF, -1, 0, nullptr);
  RenderFontText(1, 4, 4, 0, 1.0, 1.0, "k", c, &b, &all, 1, edged, 0x0000FF, -1, 0, nullptr);
  SetDrawTint(255, 255, 255);
  // One pass of the tint gives 200 * 128 / 255 = 100, then 50 and 25. A second pass would give 50,
  // 25 and 12, so comparing with this exact colour shows a tint applied twice.
  const uint32_t tinted = (200 * 128 / 255) << 16 | (100 * 128 / 255) << 8 | (50 * 128 / 255);
  auto at = [](const MEMIMG& m, int x, int y) { return reinterpret_cast<uint32_t*>(m.pixels + y * m.base->pitch)[x]; };
  const int kWidth = GlyphBox('k', 20).adv;
  int text = 0;
  // Stops three rows short so that y + 3 is still inside the image.
  for (int y = 0; y < 40 - 3; ++y)
    for (int x = 0; x < kWidth + 2; ++x) {
      const uint32_t p = at(a, x, y);
      ASSERT_TRUE(p == 0 || p == tinted) << std::hex << p;
      // Compared in both directions: each text pixel of the plain glyph must lie 3 right and 3
      // down in the edged one, and the edged one may have no text pixel elsewhere. Edge pixels
      // have another colour and count as not text.
      ASSERT_EQ(p == tinted, at(b, x + 3, y + 3) == tinted) << x << "," << y;
      text += p == tinted;
    }
  EXPECT_GT(text, 3);
  ReleaseMemImg(&a);
  ReleaseMemImg(&b);
}

// ---- glyph cells: the edge and anti-alias formulas ----

// Expected memory cell of a glyph: gathered from the glyph's pixels around each cell
// pixel (the font layer stamps outward from each glyph pixel).
int ExpectedMemoryCell(int type, unsigned code, int requested, int e, int x, int y) {
  const Box b = GlyphBox(code, requested);
  // Type bit 2 is anti-aliasing. The host then gives grey levels instead of set and unset pixels,
  // and the formulas below treat 16 as the fullest level.
  const int format = (type & 2) ? kGlyphFormatGray4 : kGlyphFormatBitmap;
  // Returns 0 outside the glyph's box, so callers can pass positions in the edge margin without
  // checking them.
  auto glyph = [&](int i, int j) {
    if (i < 0 || j < 0 || i >= b.w || j >= b.h) return 0;
    return FontHostGlyphPixel(code, format, i, j);
  };
  // The cell is larger than the glyph by the edge on every side, so the glyph itself starts at (e,
  // e).
  const int own = glyph(x - e, y - e);
  if (type == 0) return own;
  // In a plain edged cell 1 is text and 2 is edge. The glyph is tested first, so text wins where a
  // neighbour's brush also covers the pixel.
  if (type == 1) {
    if (own) return 1;
    for (int j = 0; j < b.h; ++j)
      for (int i = 0; i < b.w; ++i)
        if (glyph(i, j) && InBrush(e, x - e - i, y - e - j)) return 2;
    return 0;
  }
  // Levels 1 to 16 are stored as 0 to 15 to fit in four bits. Level 1 therefore reads the same as
  // an empty pixel and is not drawn.
  if (type == 2) return own > 0 ? own - 1 : 0;
  // The edge takes the strongest glyph pixel whose brush reaches this position and goes into the
  // high four bits, with the glyph in the low four. An own level of 9 next to a full 16 is stored
  // as 15 << 4 | 8 = 248.
  int high = 0;
  for (int j = 0; j < b.h; ++j)
    for (int i = 0; i < b.w; ++i) {
      const int v = glyph(i, j);
      if (v > 0 && InBrush(e, x - e - i, y - e - j) && v - 1 > high) high = v - 1;
    }
  return high << 4 | (own > 0 ? own - 1 : 0);
}

TEST_F(FontTest, MemoryCellsHoldGlyphEdgeAndLevels) {
  FontHost().noLeading = 1;
  struct Case {
    int type, edge;
  };
  // Edge widths go from one pixel to 64, far wider than the glyph itself. Type 2 appears only with
  // edge 1, because a larger edge size would turn the edge bit on and make it type 3.
  for (const Case c : {Case{1, 1}, Case{1, 2}, Case{1, 5}, Case{1, 64}, Case{2, 1}, Case{3, 1}, Case{3, 2}, Case{3, 3},
                        Case{3, 9}, Case{3, 64}}) {
    const int f = CreateFontToHandle(nullptr, 20, -1, c.type, -1, c.edge, 0, -1, -1);
    const FontRecord* r = GetFontRecord(f);
    ASSERT_NE(nullptr, r);
    // Taken from the record and not from the case, because a font without the edge bit gets no
    // margin whatever edge size was passed.
    const int e = (r->type & kFontEdge) ? r->edgeSize : 0;
    const char text[] = "Gk";
    RenderFontText(0, 0, 0, 0, 1.0, 1.0, text, 0, nullptr, nullptr, 1, f, 0, -1, 0, nullptr);
    for (unsigned code : {unsigned{'G'}, unsigned{'k'}}) {
      const GlyphCacheSlot* slot = r->codes[code].slot;
      ASSERT_NE(nullptr, slot);
      const Box b = GlyphBox(code, 20);
      EXPECT_EQ(b.w + 2 * e, slot->width);
      EXPECT_EQ(b.h + 2 * e, slot->height);
      EXPECT_EQ(b.adv + 2 * e, slot->advance);
      // Width, height and advance grow by the edge but the offsets do not. This is why an edged
      // glyph appears one edge width lower and to the right of the plain one when both are drawn
      // at the same position.
      EXPECT_EQ(b.ox, slot->xOffset);
      EXPECT_EQ(FontHostAscent(20) - b.oy, slot->yOffset);
      // Covers the whole cell, not only the glyph's box, so stray stamps beyond the box are caught
      // too.
      for (int y = 0; y < r->cellSize; ++y)
        for (int x = 0; x < r->cellSize; ++x) {
          // One byte per pixel holds for all the cases here, since each is edged or anti-aliased.
          // A plain font packs eight pixels into a byte and could not be read this way.
          const int got = r->memBitmap[static_cast<size_t>(slot->index * r->cellSize + y) * r->memPitch + x];
          ASSERT_EQ(ExpectedMemoryCell(r->type, code, 20, e, x, y), got)
              << "type " << c.type << " edge " << c.edge << " at " << x << "," << y;
        }
    }
    DeleteFontHandle(f);
  }
}

TEST_F(FontTest, MemoryPixelsFollowTheTypeFormulas) {
  FontHost().noLeading = 1;
  // One screen depth: text colour c, edge colour k, the bit where alpha starts, and the shift and
  // width of each colour channel. At 16 bits the alpha lies directly above the colour, in a
  // four-byte pixel.
  struct Depth {
    int bits;
    uint32_t c, k;
    int alphaShift;
    int channels[3][2];  // shift, width
  };
  const Depth depths[] = {{32, 0xC08040, 0x2060A0, 24, {{0, 8}, {8, 8}, {16, 8}}},
                          {16, 0xA2C8, 0x2B35, 16, {{0, 5}, {5, 6}, {11, 5}}}};
  for (const Depth& d : depths) {
    GraphicsSystem().colorBits = d.bits;
    for (int type : {0, 1, 2, 3}) {
      const int f = CreateFontToHandle(nullptr, 20, -1, type, -1, -1, 0, -1, -1);
      const FontRecord* r = GetFontRecord(f);
      // 16-bit anti-aliased text needs the 4-byte colour-and-alpha layout.
      const bool wide = d.bits == 32 || type >= 2;
      MEMIMG target{};
      CreateMemImg(&target, 40, 40, -1, 0, d.bits == 32 ? MemImgFormat_XRGB8 : MemImgFormat_R5G6B5, 0,
                   d.bits == 16 && type >= 2, 0, nullptr);
      RECT all{0, 0, 40, 40};
      // A background that is not zero shows the difference between a pixel left alone and one
      // overwritten with 0.
      FillMemImgRect(&target, &all, 0x5555);
      auto read = [&](int x, int y) {
        uint32_t v = 0;
        std::memcpy(&v, target.pixels + y * target.base->pitch + x * MemImgPixelBytes(&target), wide ? 4 : 2);
        return v;
      };
      // Read back before drawing instead of assuming the fill value, because the format decides
      // how the fill is stored.
      std::vector<uint32_t> before;
      for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) before.push_back(read(x, y));
      RenderFontText(1, 5, 5, 0, 1.0, 1.0, "k", d.c, &target, &all, 1, f, d.k, -1, 0, nullptr);
      const GlyphCacheSlot* slot = r->codes[unsigned{'k'}].slot;
      // Top left of the drawn cell: the pen position 5 plus the slot's offsets. The edge is
      // already inside the slot's width and height, so it is not subtracted here.
      const int left = 5 + slot->xOffset, top = 5 + slot->yOffset;
      const int e = (r->type & kFontEdge) ? 1 : 0;
      const uint32_t c = d.c, k = d.k;
      const int sh = d.alphaShift;
      for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
          const int i = x - left, j = y - top;
          int value = 0;
          if (i >= 0 && j >= 0 && i < slot->width && j < slot->height)
            value = ExpectedMemoryCell(r->type, 'k', 20, e, i, j);
          uint32_t want = before[static_cast<size_t>(y) * 40 + x];
          // An empty cell value leaves the target untouched, alpha included.
          if (value != 0) {
            switch (r->type) {
              case 0: want = c; break;
              case 1: want = value == 1 ? c : k; break;
              // Alpha is the stored level times 16, so the fullest level 15 gives 240 here. For an
              // edged font the same level takes the separate branch below and gives 255.
              case 2: want = c | static_cast<uint32_t>(value * 16) << sh; break;
              default: {
                const int g = value & 15, ed = value >> 4;
                if (g == 15) {
                  want = c | 255u << sh;
                } else if (g == 0) {
                  want = k | static_cast<uint32_t>(ed * 16) << sh;
                } else {
                  // Glyph over edge: `a` is the joint coverage and `t` the glyph's share of it,
                  // with 256 for all glyph. For g = 8 and ed = 4, a = 128 + 7 * 4 = 156 and t =
                  // 32768 / 156 = 210. `a` cannot be 0, as g is at least 1 in this branch.
                  const int a = 16 * g + (15 - g) * ed, t = 4096 * g / a;
                  want = static_cast<uint32_t>(a) << sh;
                  for (const auto& ch : d.channels) {
                    const uint32_t mask = (1u << ch[1]) - 1;
                    const int cc = static_cast<int>((c >> ch[0]) & mask), kc = static_cast<int>((k >> ch[0]) & mask);
                    const int dd = (cc - kc) * t;
                    // Rounds down for negative differences too, where plain division would round
                    // toward zero. With t = 210, blue going from 160 to 64 gives -96 * 210 =
                    // -20160, which becomes -79 and a result of 81. Plain division would give -78
                    // and 82.
                    const int fl = dd >= 0 ? dd / 256 : -((-dd + 255) / 256);
                    want |= static_cast<uint32_t>(kc + fl) << ch[0];
                  }
                }
              }
            }
          }
          ASSERT_EQ(want, read(x, y)) << d.bits << " bits, type " << type << " at " << x << "," << y;
        }
      ReleaseMemImg(&target);
      DeleteFontHandle(f);
    }
  }
  // Back to the depth the fixture started with, so that the clean-up does not run with a 16-bit
  // setting.
  GraphicsSystem().colorBits = 32;
}

// Text at the ends of the int range, and spacing that carries the pen past them: the
// positions saturate, the advance stops at INT_MAX, nothing traps. In memory mode a
// blend mode or anti-aliasing takes the text through a scratch image, whose place on the
// target saturates too.
void ExpectTextAtTheIntEndsIsSafe() {
  MEMIMG target{};
  ASSERT_EQ(0, CreateMemImg(&target, 32, 32, -1, 0, MemImgFormat_XRGB8, 0, 0, 0, nullptr));
  const RECT all{0, 0, 32, 32};
  // Besides the exact ends there are positions a few pixels inside the range, where the start is
  // valid and only adding the glyph's size or advance goes past it.
  const int ends[][2] = {{INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}, {INT_MAX - 3, 0}, {0, INT_MIN + 1}, {INT_MAX - 5, 4}};
  // The edge size of 2 adds the edge bit to both types, so the second one draws with anti-aliasing
  // and an edge.
  for (int type : {1, kFontAntialias})
    for (int blend : {0, 1}) {
      const int f = CreateFontToHandle(nullptr, 12, -1, type, -1, 2, 0, -1, -1);
      ASSERT_TRUE(IsFontHandleValid(f));
      SetBlendingMode(blend, 128);
      // With a spacing of INT_MAX the pen is already at the end of the range after one character,
      // so the later characters exercise the saturation even from position 0.
      for (int spacing : {0, INT_MAX}) {
        ASSERT_EQ(0, SetFontHandleSpacing(spacing, f));
        for (const auto& at : ends)
          for (int vertical = 0; vertical < 2; ++vertical) {
            SCOPED_TRACE(testing::Message() << at[0] << "," << at[1] << " vertical " << vertical << " spacing " << spacing
                                            << " type " << type << " blend " << blend);
            // Goes to the current draw target, while the call below draws into the memory image.
            // The literal is split because C is a hexadecimal digit and would otherwise be read as
            // part of the \x40 escape.
            DrawTextWithFontHandle(at[0], at[1], "AB\x81\x40" "C", 0xFFFFFF, f, 0, vertical);
            RenderFontText(1, at[0], at[1], 0, 1.0, 1.0, "ABC", 0xFFFFFF, &target, &all, 1, f, 0, -1, vertical, nullptr);
          }
      }
      // The last spacing set was INT_MAX, so the sum passes the limit at the first character and
      // must stay there instead of wrapping to a negative advance.
      EXPECT_EQ(INT_MAX, RenderFontText(0, 0, 0, 0, 1.0, 1.0, "ABC", 0, nullptr, nullptr, 1, f, 0, -1, 0, nullptr));
      DeleteFontHandle(f);
    }
  // The blend mode is global drawing state and would otherwise stay on after the last round.
  SetBlendingMode(0, 0);
  ReleaseMemImg(&target);
}

TEST_F(FontTest, TextAtTheIntEndsIsSafe) { ExpectTextAtTheIntEndsIsSafe(); }

// The same drawn on the software renderer's back screen, where the text reaches its
// pixels.
class FontSoftwareScreenTest : public FontTest {
 protected:
  FontSoftwareScreenTest() { softwareScreen_ = true; }
  void SetUp() override {
    FontTest::SetUp();
    // Done after the base SetUp, since the screen does not exist until the graphics have started.
    ASSERT_EQ(0, SelectDrawTarget(BackScreen));
  }
};

TEST_F(FontSoftwareScreenTest, TextAtTheIntEndsIsSafe) { ExpectTextAtTheIntEndsIsSafe(); }

// Thicknesses are the ten weights 0..9 (-1 the default); others are refused.
TEST_F(FontTest, ThicknessesBeyondTheWeightsAreRefused) {
  for (int thickness : {-2, 10, INT_MIN, INT_MAX}) EXPECT_EQ(-1, CreateFontToHandle(nullptr, 12, thickness, -1, -1, -1, 0, -1, -1));
  // The default and both ends of the accepted range; the loop above tries the nearest values
  // outside it.
  for (int thickness : {-1, 0, 9}) {
    const int f = CreateFontToHandle(nullptr, 12, thickness, -1, -1, -1, 0, -1, -1);
    EXPECT_TRUE(IsFontHandleValid(f)) << thickness;
    DeleteFontHandle(f);
  }
}

// ---- texture mode over the memory-backed texture device ----

class FontTextureTest : public FontTest {
 protected:
  FontTextureTest() { direct3D_ = true; }
};

TEST_F(FontTextureTest, TextAtTheIntEndsIsSafe) { ExpectTextAtTheIntEndsIsSafe(); }

TEST_F(FontTextureTest, CacheSizesAndGraphics) {
  FontHost().noLeading = 1;
  // Slots are whole columns times whole rows. Cell 18 in 512 x 512 gives 28 x 28 = 784. Cell 200
  // needs 1024 x 512 for 5 x 2 = 10. Cell 300 would fit only nine times in 1024 x 1024, so it gets
  // 2048 x 1024 and 6 x 3 = 18.
  struct Case {
    int size, type, cell, width, height, slots;
  };
  // Cell 8 fits 4096 cells, capped at 2024; cells above 128 grow the cache until ten fit.
  const Case cases[] = {{6, 0, 8, 512, 512, 2024},   {16, 0, 16, 512, 512, 1024}, {16, 1, 18, 512, 512, 784},
                        {200, 0, 200, 1024, 512, 10}, {300, 0, 300, 2048, 1024, 18}};
  for (const auto& c : cases) {
    const int f = CreateFontToHandle(nullptr, c.size, -1, c.type, -1, -1, 0, -1, -1);
    const FontRecord* r = GetFontRecord(f);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(1, r->textureMode);
    EXPECT_EQ(c.cell, r->cellSize) << c.size;
    EXPECT_EQ(c.width, r->cacheWidth) << c.size;
    EXPECT_EQ(c.height, r->cacheHeight) << c.size;
    EXPECT_EQ(c.slots, r->slotCount) << c.size;
    int w = 0, h = 0;
    ASSERT_EQ(0, GetGraphicSize(r->cacheGraphic, &w, &h));
    // An edged font's texture is twice as wide: the glyphs lie in the left half and their edges at
    // the same positions in the right half. cacheWidth counts one half only.
    EXPECT_EQ(c.width * ((c.type & 1) ? 2 : 1), w);
    EXPECT_EQ(c.height, h);
    EXPECT_EQ(w, r->cacheImage.width);
    if (c.type & 1) {
      // The edge graphic has the width of one half, because it covers only the edge part of the
      // shared cache.
      ASSERT_EQ(0, GetGraphicSize(r->edgeGraphic, &w, &h));
      EXPECT_EQ(c.width, w);
    } else {
      EXPECT_EQ(-1, r->edgeGraphic);
    }
    DeleteFontHandle(f);
  }
  // After the loop the only graphics alive are those of the default font, one for its cache and a
  // second if it has an edge. A larger count would mean that a deleted font left a graphic behind.
  EXPECT_EQ(0, GetGraphicTableInfo().liveCount - (GetFontRecord(GetDefaultFont())->edgeGraphic >= 0 ? 2 : 1));
}

TEST_F(FontTextureTest, TexelsOfEdgeAndAntialias) {
  FontHost().noLeading = 1;
  for (int type : {0, 1, 2, 3}) {
    for (int edge : {1, 2, 7, 64}) {
      // Types 0 and 2 with an edge above 1 come out as 1 and 3, so the expectations below use
      // r->type and not the loop's type.
      const int f = CreateFontToHandle(nullptr, 20, -1, type, -1, edge, 0, -1, -1);
      FontRecord* r = GetFontRecord(f);
      ASSERT_NE(nullptr, r);
      RenderFontText(0, 0, 0, 0, 1.0, 1.0, "xk", 0, nullptr, nullptr, 1, f, 0, -1, 0, nullptr);
      const ColorFormat& fmt = r->cacheImage.format;
      const uint32_t W = fmt.redMask | fmt.greenMask | fmt.blueMask, Am = fmt.alphaMask;
      // The bit just above the alpha field, which need not lie inside 32 bits; the level is
      // widened to 64 bits below for that reason.
      const int top = fmt.alphaShift + fmt.alphaWidth;
      // Spreads levels 1 to 16 over the alpha field with white colour. With eight alpha bits at
      // bit 24, level 8 gives alpha 0x7F and level 16 gives 0xFF. Level 0 would wrap to full
      // alpha, so each use replaces it with W.
      auto grey = [&](int level) { return static_cast<uint32_t>((uint64_t(level) << (top - 4)) - 1) | W; };
      const int e = (r->type & kFontEdge) ? r->edgeSize : 0;
      const int format = (r->type & 2) ? kGlyphFormatGray4 : kGlyphFormatBitmap;
      const GlyphCacheSlot* slot = r->codes[unsigned{'k'}].slot;
      ASSERT_NE(nullptr, slot);
      int cx, cy;
      GlyphCellPosition(r, slot->index, &cx, &cy);
      EXPECT_EQ(1, cx);  // the cell's first row and column stay empty
      const Box b = GlyphBox('k', 20);
      auto glyph = [&](int i, int j) {
        return (i < 0 || j < 0 || i >= b.w || j >= b.h) ? 0 : FontHostGlyphPixel('k', format, i, j);
      };
      // `half` 0 reads the glyph part and 1 the edge part, which is cacheWidth pixels further
      // right.
      auto texel = [&](int half, int x, int y) {
        uint32_t v = 0;
        std::memcpy(&v, r->cacheImage.pixels + y * r->cacheImage.pitch + (x + half * r->cacheWidth) * fmt.bytesPerPixel,
                    fmt.bytesPerPixel);
        return v;
      };
      // Runs one texel beyond the stamped box on each side, to show that nothing spills into the
      // border between cells.
      for (int y = -1; y < b.h + 2 * e + 1; ++y)
        for (int x = -1; x < b.w + 2 * e + 1; ++x) {
          const int gi = x - e, gj = y - e;
          const bool inBox = x >= 0 && y >= 0 && x < b.w + 2 * e && y < b.h + 2 * e;
          const bool inGlyph = gi >= 0 && gj >= 0 && gi < b.w && gj < b.h;
          uint32_t wantGlyph = 0, wantEdge = 0;
          const int v = glyph(gi, gj);
          switch (r->type) {
            // Inside the glyph's box an unset pixel is white with zero alpha, while outside the
            // box the texel is entirely 0. The edged type 1 makes no such difference and leaves 0
            // in both places.
            case 0: wantGlyph = inGlyph ? ((v ? Am : 0) | W) : 0; break;
            case 2: wantGlyph = inGlyph ? (v ? grey(v) : W) : 0; break;
            case 1: {
              wantGlyph = v ? (Am | W) : 0;
              bool any = false;
              for (int j = 0; j < b.h; ++j)
                for (int i = 0; i < b.w; ++i) any = any || (glyph(i, j) && InBrush(e, gi - i, gj - j));
              wantEdge = any ? (Am | W) : 0;
              break;
            }
            default: {
              wantGlyph = inBox ? (v ? grey(v) : W) : 0;
              int level = 0;
              for (int j = 0; j < b.h; ++j)
                for (int i = 0; i < b.w; ++i) {
                  const int gv = glyph(i, j);
                  // Overlapping stamps add up here, unlike memory cells, which keep the strongest.
                  // Two levels of 8 give (256 - 8 * 8) / 16 = 12. The division truncates, so the
                  // order counts: 3, 5, 2 ends at 8 but 2, 3, 5 at 7. The loops must go through
                  // the glyph in the same order as the font layer.
                  if (gv > 0 && InBrush(e, gi - i, gj - j)) level = (256 - (16 - level) * (16 - gv)) / 16;
                }
              wantEdge = inBox ? (level ? grey(level) : W) : 0;
            }
          }
          ASSERT_EQ(wantGlyph, texel(0, cx + x, cy + y)) << type << "/" << edge << " glyph " << x << "," << y;
          if (r->type & kFontEdge)
            ASSERT_EQ(wantEdge, texel(1, cx + x, cy + y)) << type << "/" << edge << " edge " << x << "," << y;
        }
      DeleteFontHandle(f);
    }
  }
}

TEST_F(FontTextureTest, DeletedCacheGraphicComesBackAtTheNextDraw) {
  const int f = CreateFontToHandle(nullptr, 16, -1, 1, -1, -1, 0, -1, -1);
  RenderFontText(0, 0, 0, 0, 1.0, 1.0, "AB", 0, nullptr, nullptr, 1, f, 0, -1, 0, nullptr);
  ASSERT_TRUE(GetFontRecord(f)->codes[unsigned{'A'}].cached);
  DeleteAllGraphics();
  // Deleting the graphics only marks the font. The new cache is made by the next draw, so a font
  // that is not used again costs nothing.
  EXPECT_EQ(1, GetFontRecord(f)->recreateCache);
  ASSERT_EQ(0, DrawTextFromCacheTexture(f, "A", 0, 0, 0xFFFFFF, 0, 0));
  const FontRecord* r = GetFontRecord(f);
  EXPECT_EQ(0, r->recreateCache);
  EXPECT_TRUE(IsValidGraphicHandle(r->cacheGraphic));
  EXPECT_TRUE(IsValidGraphicHandle(r->edgeGraphic));
  EXPECT_TRUE(r->codes[unsigned{'A'}].cached);
  EXPECT_FALSE(r->codes[unsigned{'B'}].cached);  // emptied with the new graphic
}

// After DeleteAllGraphics a font's cache and edge values are stale: the table's switch
// hands the last one freed to a caller's new graphic at once, and no road of the font
// (a text draw, its deletion, the system's re-initialisation, the re-creation of every
// font) may delete that graphic.
TEST_F(FontTextureTest, StaleCacheValuesNeverDeleteACallersGraphic) {
  struct Case {
    // The call that must leave the caller's graphic alone; the chain of ifs below matches it by
    // text.
    const char* road;
    int type;  // 1: edged, whose edge graphic is made after (above) the cache graphic
  };
  const Case cases[] = {{"text draw", 1}, {"DeleteFontHandle", 1}, {"DeleteFontHandle", 0},
                        {"ReinitFontSystem", 1}, {"RecreateAllFonts", 0}, {"RecreateAllFonts", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.road) + (c.type ? " edged" : " plain"));
    const int f = CreateFontToHandle(nullptr, 16, -1, c.type, -1, 2, 0, -1, -1);
    ASSERT_NE(-1, f);
    // Drawn once first, so that the font really holds live graphics before they are deleted.
    ASSERT_EQ(0, DrawTextFromCacheTexture(f, "A", 0, 0, 0xFFFFFF, 0, 0));
    // Reuse is on just long enough for `marker` to receive the value freed last, the one the font
    // still remembers. Without it the new graphic could get another value and the case would prove
    // nothing.
    SetGraphicValueReuseForTests(1);
    DeleteAllGraphics();
    GraphicCreateSettings settings;
    InitGraphicCreateSettings(&settings);
    settings.drawable = 1;
    const int marker = MakeEmptyGraphic(&settings, 4, 4, 0, 0);
    SetGraphicValueReuseForTests(0);
    ASSERT_NE(-1, marker);
    ASSERT_EQ(0, FillGraphicColor(marker, 10, 200, 30, 255));
    const std::string road = c.road;
    // Draws a letter that was not cached before, so the font has to build a new cache and store a
    // glyph in it.
    if (road == "text draw") DrawTextFromCacheTexture(f, "B", 0, 0, 0xFFFFFF, 0, 0);
    if (road == "DeleteFontHandle") EXPECT_EQ(0, DeleteFontHandle(f));
    if (road == "ReinitFontSystem") EXPECT_EQ(0, ReinitFontSystem());
    if (road == "RecreateAllFonts") EXPECT_EQ(0, RecreateAllFonts());
    ASSERT_EQ(1, IsGraphicUsable(marker)) << "the font deleted a caller's graphic by a stale value";
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    ASSERT_TRUE(ReadGraphic(marker, &pixels, &w, &h));
    // Being usable is not enough: the colour 10, 200, 30 with full alpha must also be intact,
    // which shows that the font did not draw into the graphic either.
    for (uint32_t p : pixels) ASSERT_EQ(0xFF0AC81Eu, p);
    // The result is not checked, because some roads have already removed this font and the call
    // then returns -1.
    DeleteFontHandle(f);
    DeleteAllGraphics();
  }
}

// The fonts' re-creation after a loss counts a font short only when the new device
// refused its cache texture: one that was on the memory cache already (its texture
// refused before) lost nothing, and counting it would make a clean recovery incomplete.
TEST_F(FontTextureTest, RecreationCountsOnlyCacheTexturesTheNewDeviceRefused) {
  // Whether the texture was refused at creation, and what RecreateAllFonts must then return.
  struct Case {
    bool refusedBefore;
    int result;
  };
  DeleteFontHandle(GetDefaultFont());  // the only font re-made: the case's
  for (const Case c : {Case{true, 0}, Case{false, -1}}) {
    SCOPED_TRACE(c.refusedBefore ? "on the memory cache before" : "with its texture before");
    bool refuse = c.refusedBefore;
    // Fails only CreateTexture and lets other calls through. It holds `refuse` by reference, so
    // changing the variable later changes the device's behaviour without setting a new gate.
    device_.gate = [&refuse](const char* call, bool) { return refuse && std::string(call) == "CreateTexture" ? 1 : 0; };
    const int f = CreateFontToHandle(nullptr, 16, -1, 0, -1, -1, 0, -1, -1);
    ASSERT_NE(nullptr, GetFontRecord(f));
    // A refused texture does not make the creation fail: the font falls back to the memory cache.
    ASSERT_EQ(c.refusedBefore ? 0 : 1, GetFontRecord(f)->textureMode);
    refuse = true;  // the new device gives fonts no cache texture either
    EXPECT_EQ(c.result, RecreateAllFonts());
    // The font is still usable from memory in both cases; the result -1 reports only the lost
    // texture.
    EXPECT_EQ(0, GetFontRecord(f)->textureMode);
    // Removed before `refuse` goes out of scope, since the gate would otherwise refer to a dead
    // variable when the next device call comes.
    device_.gate = nullptr;
    DeleteFontHandle(f);
  }
}

}  // namespace
