// Byte rings of the network layer, the typed-character ring, key-input editing, and the
// pixels and cursor mapping of the layered window: pure code, both trees.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/image/pixel_image.h"
#include "engine/system/char_input.h"
#include "engine/system/clipboard.h"
#include "engine/system/key_input.h"
#include "engine/system/layered_pixels.h"
#include "engine/system/memory.h"
#include "engine/system/ring_buffer.h"
#include "engine/system/strings.h"
#include "tests/support/leak_watch.h"

namespace {

// ---- RingBuffer ----------------------------------------------------------------------

struct OwnedRing {
  RingBuffer ring{};
  ~OwnedRing() { ReleaseRingBuffer(&ring); }
};

TEST(RingBuffer, WrappedContentReadsBackInOrderAndPeekKeepsIt) {
  LeakWatch leaks;
  {
    OwnedRing r;
    r.ring.buffer = static_cast<unsigned char*>(AllocMem(10, "test", __LINE__));
    r.ring.size = 10;
    const unsigned char stored[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int i = 0; i < 8; ++i) r.ring.buffer[(6 + i) % 10] = stored[i];
    r.ring.readPosition = 6;
    r.ring.writePosition = 4;
    r.ring.stored = 8;

    unsigned char out[8] = {};
    ASSERT_EQ(ReadRingBuffer(&r.ring, out, 8, 1), 0);
    EXPECT_EQ(std::memcmp(out, stored, 8), 0);
    EXPECT_EQ(r.ring.readPosition, 6);
    EXPECT_EQ(r.ring.stored, 8);

    std::memset(out, 0, sizeof(out));
    ASSERT_EQ(ReadRingBuffer(&r.ring, out, 8, 0), 0);
    EXPECT_EQ(std::memcmp(out, stored, 8), 0);
    EXPECT_EQ(r.ring.readPosition, 4);
    EXPECT_EQ(r.ring.stored, 0);
    EXPECT_EQ(ReadRingBuffer(&r.ring, out, 1, 0), -1) << "empty ring";
  }
}

// Each connection's rings belong to it, and connections are served from different
// threads at once: rings of their own, written and read on several threads together,
// each keep their own bytes in order through wraps and growth.
TEST(RingBuffer, RingsOfTheirOwnOnSeveralThreadsKeepTheirBytes) {
  LeakWatch leaks;
  constexpr int kThreads = 4;
  constexpr int kBytes = 200000;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      OwnedRing r;
      unsigned char in[97];
      unsigned char out[61];
      int written = 0;
      int read = 0;
      while (read < kBytes) {
        for (int i = 0; i < int(sizeof(in)) && written < kBytes; ++i) in[i] = static_cast<unsigned char>(written++ * (t + 3));
        if (WriteRingBuffer(&r.ring, in, int(sizeof(in))) != 0) {
          wrong += 1;
          return;
        }
        while (r.ring.stored >= int(sizeof(out)) && read < kBytes) {
          ReadRingBuffer(&r.ring, out, int(sizeof(out)), 0);
          for (unsigned char b : out) wrong += read < kBytes && b != static_cast<unsigned char>(read++ * (t + 3));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(RingBuffer, GrowthKeepsDataAtTheStartAndSizesByTheRule) {
  LeakWatch leaks;
  {
    OwnedRing r;
    std::vector<unsigned char> data(100);
    for (int i = 0; i < 100; ++i) data[i] = static_cast<unsigned char>(i * 7);
    // Put 100 bytes in a 100-byte ring so that they wrap (start at 60).
    r.ring.buffer = static_cast<unsigned char*>(AllocMem(100, "test", __LINE__));
    r.ring.size = 100;
    for (int i = 0; i < 100; ++i) r.ring.buffer[(60 + i) % 100] = data[i];
    r.ring.readPosition = 60;
    r.ring.writePosition = 60;
    r.ring.stored = 100;

    ASSERT_EQ(ReserveRingBuffer(&r.ring, 50), 0);
    EXPECT_EQ(r.ring.size, 50 + 150 + 1000);
    EXPECT_EQ(r.ring.readPosition, 0);
    EXPECT_EQ(r.ring.writePosition, 100);
    EXPECT_EQ(std::memcmp(r.ring.buffer, data.data(), 100), 0);
    EXPECT_EQ(ReserveRingBuffer(&r.ring, 1100), 0) << "room enough: no growth";
    EXPECT_EQ(r.ring.size, 1200);
  }
}

TEST(RingBuffer, WritesWrapAndOversizedGrowthFailsLeavingTheRing) {
  LeakWatch leaks;
  {
    OwnedRing r;
    ASSERT_EQ(WriteRingBuffer(&r.ring, "abcdef", 6), 0);
    const int size = r.ring.size;
    char out[2048] = {};
    ASSERT_EQ(ReadRingBuffer(&r.ring, out, 4, 0), 0);
    // Fill to the brim across the end of the buffer.
    std::string fill(static_cast<size_t>(size - 2), 'x');
    fill.back() = 'z';
    ASSERT_EQ(WriteRingBuffer(&r.ring, fill.data(), static_cast<int>(fill.size())), 0);
    EXPECT_EQ(r.ring.size, size) << "fits without growing";
    EXPECT_EQ(r.ring.stored, size);

    EXPECT_EQ(ReserveRingBuffer(&r.ring, INT_MAX), -1);
    EXPECT_EQ(ReserveRingBuffer(&r.ring, -1), -1);
    EXPECT_EQ(r.ring.size, size) << "a failed growth keeps what is stored";
    ASSERT_EQ(ReadRingBuffer(&r.ring, out, size, 0), 0);
    EXPECT_EQ(std::string(out, 2), "ef");
    EXPECT_EQ(out[size - 1], 'z');
    EXPECT_EQ(ReadRingBuffer(&r.ring, out, 1, 1), -1);
  }
}

// ---- typed-character ring ------------------------------------------------------------

class CharRing : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearCharInputRing();
    charset_ = GetCurrentCharsetIndex();
    SetCurrentCharsetIndex(1);
  }
  void TearDown() override {
    ClearCharInputRing();
    SetCurrentCharsetIndex(charset_);
  }
  int charset_ = 0;
};

TEST_F(CharRing, HoldsTenTwentyFourBytesAndTakingMakesRoom) {
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(QueueInputChar('a' + i % 26), 0) << i;
  EXPECT_EQ(IsCharInputRingFull(), 1);
  EXPECT_EQ(QueueInputChar('!'), -1);
  char c[2];
  ASSERT_EQ(TakeInputChar(c, 1), 1);
  EXPECT_EQ(c[0], 'a');
  EXPECT_EQ(QueueInputChar('!'), 0);
  int taken = 0;
  while (TakeInputChar(c, 1) != 0) ++taken;
  EXPECT_EQ(taken, 1024);
  EXPECT_EQ(c[0], 0);
}

TEST_F(CharRing, LeadByteWaitsForItsTrailAndPeekingConsumesNothing) {
  // Bring the indices near the wrap so the pair straddles it.
  char c[2];
  for (int i = 0; i < 1024; ++i) {
    QueueInputChar('x');
    TakeInputChar(c, 1);
  }
  ASSERT_EQ(QueueInputChar(0x82), 0);
  EXPECT_EQ(TakeInputChar(c, 1), 0) << "trail byte not there yet";
  ASSERT_EQ(QueueInputChar(0xA0), 0);
  EXPECT_EQ(TakeInputChar(c, 0), 2);
  EXPECT_EQ(static_cast<unsigned char>(c[0]), 0x82);
  EXPECT_EQ(static_cast<unsigned char>(c[1]), 0xA0);
  EXPECT_EQ(TakeInputChar(c, 1), 2) << "the peek left it in the ring";
  EXPECT_EQ(TakeInputChar(c, 1), 0);
  // A control code is one byte even where it could be a lead byte in another charset.
  QueueInputChar(0x10);
  EXPECT_EQ(TakeInputChar(c, 1), 1);
}

TEST_F(CharRing, WindowMessagesQueueOnlyTheirCharacters) {
  QueueTypedChar(0x0A);   // line feed: carriage return
  QueueTypedChar(0x02);   // dropped
  QueueTypedChar(0x16);   // paste
  QueueTypedChar('A');
  QueueControlKey(0x25);  // left
  QueueControlKey(0x41);  // no control code
  const int expected[] = {0x0D, 0x16, 'A', 0x1D};
  char c[2];
  for (int e : expected) {
    ASSERT_EQ(TakeInputChar(c, 1), 1);
    EXPECT_EQ(static_cast<unsigned char>(c[0]), e);
  }
  EXPECT_EQ(TakeInputChar(c, 1), 0);
  EXPECT_EQ(IsControlCode(0x1D), 1);
  EXPECT_EQ(IsControlCode('A'), 0);
}

TEST_F(CharRing, CountsDoubleByteCharacters) {
  const char text[] = "\x82\xa0\x82\xa2";
  EXPECT_EQ(CountCharsInBytes(text, 4), 2);
  EXPECT_EQ(CountCharsInBytes(text, 10), 2);
  EXPECT_EQ(CountCharsInBytes(text, 3), 2);
  EXPECT_EQ(CountCharsInBytes(text, 0), 0);
  EXPECT_EQ(CountCharsInBytes("ab\x82", 3), 3) << "a lead byte before the terminator stands alone";
}

// ---- key-input strings ---------------------------------------------------------------

int g_shift = 0;
int ShiftState() { return g_shift; }

class KeyInput : public CharRing {
 protected:
  void SetUp() override {
    CharRing::SetUp();
    leaks_.Restart();
    g_shift = 0;
  }
  void TearDown() override {
    ReleaseAllKeyInputRecords();
    leaks_.Check();
    CharRing::TearDown();
  }
  // Types bytes (control codes included) and feeds them to the active string.
  void Type(const std::string& bytes, int shift = 0) {
    g_shift = shift;
    for (unsigned char b : bytes) QueueInputChar(b);
    ASSERT_EQ(FeedKeyInputFromRing(ShiftState), 0);
    g_shift = 0;
  }
  std::string Text(int handle) {
    char buffer[600];
    EXPECT_GE(GetKeyInputText(handle, buffer, sizeof(buffer)), 0);
    return buffer;
  }
  LeakWatch leaks_;
};

const std::string kHome = "\x1a", kEnd = "\x19", kLeft = "\x1d", kRight = "\x1c", kBack = "\x08", kDelete = "\x10";

TEST_F(KeyInput, AtItsMaximumTheLastCharacterMakesRoomAtTheCursor) {
  int h = MakeKeyInput(3, 0, 0, 0, 0);
  ASSERT_NE(h, -1);
  ASSERT_EQ(SetActiveKeyInput(h), 0);
  Type("abc");
  EXPECT_EQ(Text(h), "abc");
  Type(kHome + "x");
  EXPECT_EQ(Text(h), "xab");
  EXPECT_EQ(GetKeyInputCursor(h), 1);
  Type(kEnd + "y");
  EXPECT_EQ(Text(h), "xay");
}

TEST_F(KeyInput, DoubleByteCharactersMoveAndDeleteWhole) {
  int h = MakeKeyInput(16, 0, 0, 0, 0);
  SetActiveKeyInput(h);
  Type("a\x82\xa0" "b");
  Type(kLeft + kLeft);
  EXPECT_EQ(GetKeyInputCursor(h), 1);
  Type(kDelete);
  EXPECT_EQ(Text(h), "ab");
  Type(kEnd + kBack);
  EXPECT_EQ(Text(h), "a");
  Type("\x82\xa2" + kBack);
  EXPECT_EQ(Text(h), "a");
  // A double-byte character can never fit a one-byte string: it is refused, not looped on.
  int tiny = MakeKeyInput(1, 0, 0, 0, 0);
  SetActiveKeyInput(tiny);
  Type("\x82\xa0" "z");
  EXPECT_EQ(Text(tiny), "z");
}

TEST_F(KeyInput, SelectionCutAndPasteGoThroughTheClipboard) {
  int h = MakeKeyInput(32, 0, 0, 0, 0);
  SetActiveKeyInput(h);
  Type("hello");
  Type(kHome);
  Type(kRight + kRight, 1);
  Type("\x18");  // cut
  EXPECT_EQ(Text(h), "llo");
  char clip[16] = {};
  ASSERT_EQ(FetchClipboardString(clip, sizeof(clip)), 0);
  EXPECT_STREQ(clip, "he");
  Type(kEnd + "\x16");  // paste
  EXPECT_EQ(Text(h), "llohe");
  Type(kHome);
  Type(kEnd, 1);
  Type("Z");  // replaces the selection
  EXPECT_EQ(Text(h), "Z");
  // An edit ends a selection: a later one starts afresh at the cursor.
  Type("hello" + kEnd);
  Type(kRight, 1);
  Type(kBack);
  Type(kLeft, 1);
  Type("\x18");
  EXPECT_EQ(Text(h), "Zhel");
  // Clipboard text holding editing codes pastes as its text only; a Ctrl+V in it used
  // to paste again and again without end.
  ASSERT_EQ(StoreClipboardString("a\x16" "b\x08\x0d" "c"), 0);
  Type(kEnd + "\x16");
  EXPECT_EQ(Text(h), "Zhelabc");
}

TEST_F(KeyInput, FlagsFilterWhatIsInserted) {
  struct Case {
    int singleByteOnly, numericOnly, doubleByteOnly;
    std::string typed, expected;
  };
  const Case cases[] = {
      {0, 1, 0, "1-2.3.x4" + kHome + "-", "-12.34"},  // a minus only at the start, one point
      {1, 0, 0, "a\x82\xa0" "b", "ab"},
      {0, 0, 1, "a\x82\xa0" "b", "\x82\xa0"},
  };
  for (const Case& c : cases) {
    int h = MakeKeyInput(16, 0, c.singleByteOnly, c.numericOnly, c.doubleByteOnly);
    SetActiveKeyInput(h);
    Type(c.typed);
    EXPECT_EQ(Text(h), c.expected) << c.typed;
  }
}

TEST_F(KeyInput, ReturnEndsEscapeCancelsAndStaleHandlesFail) {
  int plain = MakeKeyInput(8, 0, 0, 0, 0);
  int cancellable = MakeKeyInput(8, 1, 0, 0, 0);
  SetActiveKeyInput(plain);
  Type("ab\x1b" "c\rd");
  EXPECT_EQ(CheckKeyInputEnded(plain), 1);
  EXPECT_EQ(Text(plain), "abc") << "escape is ignored without cancel; input stops at return";
  ClearCharInputRing();
  SetActiveKeyInput(cancellable);
  Type("q\x1b");
  EXPECT_EQ(CheckKeyInputEnded(cancellable), 2);

  int anyLeft = -1;
  ASSERT_EQ(ReleaseKeyInputRecord(plain, &anyLeft), 0);
  EXPECT_EQ(anyLeft, 1);
  EXPECT_EQ(CheckKeyInputEnded(plain), -1);
  EXPECT_EQ(SetActiveKeyInput(plain), -1);
  EXPECT_EQ(ReleaseKeyInputRecord(plain, &anyLeft), -1);
  EXPECT_EQ(CheckKeyInputEnded(0x12345678), -1);
  EXPECT_EQ(MakeKeyInput(0, 0, 0, 0, 0), -1);
  EXPECT_EQ(MakeKeyInput(-5, 0, 0, 0, 0), -1);
  int made = MakeKeyInput(1, 0, 0, 0, 0);
  EXPECT_NE(made, plain) << "a reused slot gets a new check";
}

// ---- text input table: what the user typed or pasted, whole and in order -------------

// `size` bytes of text whose double-byte characters stand across the ring's edge (bytes
// 1023 and 1024) and across the string's room (bytes room - 1 and room), so that any cut
// at either place would split one.
std::string TextAcrossCuts(int size, int room) {
  std::string text;
  for (int i = 0; i < size; ++i) text += static_cast<char>('a' + i % 26);
  for (int at : {1023, room - 1}) {
    if (at >= 0 && at + 1 < size) {
      text[at] = '\x82';
      text[at + 1] = '\xA0';  // "あ"
    }
  }
  // A character put over the second byte of another leaves that one's lead byte alone:
  // make every lead byte the start of a pair again.
  for (int i = 0; i < size; ++i) {
    if (text[i] == '\x82') {
      if (i + 1 < size) text[i + 1] = '\xA0';
      ++i;
    }
  }
  return text;
}

// The whole characters of text that fit in `room` bytes, from its start.
std::string WholePrefix(const std::string& text, int room) {
  int at = 0;
  while (at < static_cast<int>(text.size())) {
    const int size = text[at] == '\x82' ? 2 : 1;
    if (at + size > room) break;
    at += size;
  }
  return text.substr(0, static_cast<size_t>(at));
}

class TextInputTable : public KeyInput {
 protected:
  void TearDown() override {
    StoreClipboardString("");
    KeyInput::TearDown();
  }
  std::string WholeText(int handle) {
    std::vector<char> buffer(8192);
    EXPECT_GE(GetKeyInputText(handle, buffer.data(), static_cast<int>(buffer.size())), 0);
    return buffer.data();
  }

 public:
  // One frame's worth: what the window procedure queued, then the frame's feed.
  void Frame() { ASSERT_EQ(FeedKeyInputFromRing(ShiftState), 0); }
  // Typed keys as WM_CHAR delivers them, a double-byte character as two messages.
  void Key(const std::string& bytes) {
    for (unsigned char b : bytes) QueueTypedChar(b);
  }
  // Composed text committed by the input method, as its handler queues it.
  void Composed(const std::string& text) { QueueInputText(text.data(), static_cast<int>(text.size())); }
  void Paste(const std::string& text) {
    ASSERT_EQ(StoreClipboardString(text.c_str()), 0);
    Key("\x16");
  }
};

// Pasted and composed text of each length into strings of each room: exactly the text,
// in order, cut only after a whole character by the room; Return after it ends the
// input (a lead byte left alone by a cut would take the Return as its trail byte).
TEST_F(TextInputTable, PastedAndComposedTextArrivesWholeUpToTheRoom) {
  const int sizes[] = {0, 1, 1023, 1024, 1025, 4000};
  const int rooms[] = {1, 2, 1023, 1024, 1025, 2000, 4000, 5000};
  for (bool composed : {false, true}) {
    for (int size : sizes) {
      for (int room : rooms) {
        const std::string text = TextAcrossCuts(size, room);
        const std::string where = std::string(composed ? "composed " : "pasted ") + std::to_string(size) +
                                  " bytes into room " + std::to_string(room);
        int h = MakeKeyInput(room, 0, 0, 0, 0);
        ASSERT_NE(h, -1);
        ASSERT_EQ(SetActiveKeyInput(h), 0);
        if (composed) {
          Composed(text);
        } else {
          Paste(text);
        }
        Key("\r");
        Frame();
        EXPECT_EQ(WholeText(h), WholePrefix(text, room)) << where;
        EXPECT_EQ(CheckKeyInputEnded(h), 1) << where;
        char c[2];
        EXPECT_EQ(TakeInputChar(c, 1), 0) << where << ": nothing is left for the next input";
        ASSERT_EQ(ReleaseKeyInputRecord(h, nullptr), 0);
      }
    }
  }
}

// Keys and text met in one frame keep the order they came in; keys typed while no input
// was active are not the next input's text; a typed double-byte character that finds
// the ring with room for one byte is dropped whole.
TEST_F(TextInputTable, KeysAndTextInOneFrameKeepTheirOrder) {
  const std::string longText = TextAcrossCuts(2000, 0);
  struct Case {
    const char* name;
    std::function<void(TextInputTable&)> before;  // while no input is active
    std::function<void(TextInputTable&)> frame;   // after the input starts, one frame
    std::string expected;
    int ended;
  };
  const Case cases[] = {
      {"paste, then a key", nullptr, [](TextInputTable& t) { t.Paste("ab"); t.Key("x"); }, "abx", 0},
      {"a key, then paste", nullptr, [](TextInputTable& t) { t.Key("x"); t.Paste("ab"); }, "xab", 0},
      {"long paste, then keys", nullptr, [&](TextInputTable& t) { t.Paste(longText); t.Key("xy\r"); },
       longText + "xy", 1},
      {"composed, then a key", nullptr, [](TextInputTable& t) { t.Composed("\x8A\xBF" "b"); t.Key("x"); },
       "\x8A\xBF" "bx", 0},
      {"a key, then composed", nullptr, [](TextInputTable& t) { t.Key("x"); t.Composed("\x8A\xBF" "b"); },
       "x\x8A\xBF" "b", 0},
      {"long composed, then keys", nullptr, [&](TextInputTable& t) { t.Composed(longText); t.Key("x\r"); },
       longText + "x", 1},
      {"keys typed before the input", [](TextInputTable& t) { t.Key(std::string(30, 'z')); },
       [](TextInputTable& t) { t.Key("ab\r"); }, "ab", 1},
      {"a full ring before the input", [](TextInputTable& t) { t.Key(std::string(2000, 'z')); },
       [](TextInputTable& t) { t.Key("ab\r"); }, "ab", 1},
      {"a paste before the input", [](TextInputTable& t) { t.Paste("zz"); },
       [](TextInputTable& t) { t.Key("ab"); }, "ab", 0},
      {"a typed character at the ring's last byte", nullptr,
       [](TextInputTable& t) { t.Key(std::string(1023, 'a') + "\x82\xA0"); t.Frame(); t.Key("\r"); },
       std::string(1023, 'a'), 1},
      {"a typed lead byte, then Return", nullptr, [](TextInputTable& t) { t.Key("a\x82\r"); }, "a", 1},
  };
  for (const Case& c : cases) {
    ClearCharInputRing();
    if (c.before) c.before(*this);
    int h = MakeKeyInput(4000, 0, 0, 0, 0);
    ASSERT_NE(h, -1);
    ASSERT_EQ(SetActiveKeyInput(h), 0);
    c.frame(*this);
    Frame();
    EXPECT_EQ(WholeText(h), c.expected) << c.name;
    EXPECT_EQ(CheckKeyInputEnded(h), c.ended) << c.name;
    ASSERT_EQ(ReleaseKeyInputRecord(h, nullptr), 0);
  }
}

// ---- layered window pixels and the cursor mapping -------------------------------------

TEST(LayeredPixels, KeyColourBecomesTransparentOnA565Screen) {
  LeakWatch leaks;
  PixelImage image{};
  ColorFormat f{};
  SetColorFormatFromMasks(&f, 16, 0xF800, 0x7E0, 0x1F, 0);
  ASSERT_EQ(CreatePixelImageWithFormat(5, 1, &f, &image), 0);
  const uint16_t pixels[5] = {0xF81F, 0x07E0, 0xFFFF, 0x8410, 0xF81F};  // magenta is the key
  std::memcpy(image.pixels, pixels, sizeof(pixels));
  std::vector<uint32_t> dib(5 * 3, 0xDEADBEEF);
  LayeredFill fill{0xFF00FF, 0, 0, 1};
  FillLayeredPixels(image, dib.data(), 5 * 4, 2, fill);
  EXPECT_EQ(dib[0], 0xDEADBEEFu) << "frame rows are left alone";
  const uint32_t expected[5] = {0, 0xFF00FC00u, 0xFFF8FCF8u, 0xFF808080u, 0};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(dib[10 + x], expected[x]) << x;
  FreePixelImage(&image);
}

TEST(LayeredPixels, PerPixelAlphaPremultipliesUnlessAlreadyDone) {
  LeakWatch leaks;
  PixelImage image{};
  ASSERT_EQ(CreateArgb8PixelImage(4, 1, &image), 0);
  const uint32_t pixels[4] = {0x80FF8040u, 0xFFFF00FFu, 0x00123456u, 0xFF102030u};
  std::memcpy(image.pixels, pixels, sizeof(pixels));
  uint32_t dib[4] = {};
  FillLayeredPixels(image, dib, 16, 0, LayeredFill{0xFF00FF, 1, 0, 1});
  EXPECT_EQ(dib[0], 0x807F4020u);
  EXPECT_EQ(dib[1], 0u) << "key colour";
  EXPECT_EQ(dib[2], 0u) << "alpha 0";
  EXPECT_EQ(dib[3], 0xFF102030u);
  FillLayeredPixels(image, dib, 16, 0, LayeredFill{0xFF00FF, 1, 1, 1});
  EXPECT_EQ(dib[0], 0x80FF8040u);
  FreePixelImage(&image);
}

TEST(LayeredPixels, CursorMapsIntoScreenImagePixels) {
  CursorMapping map{100, 50, 20, 2.0, 2.0};
  int x = -1, y = -1;
  MapCursorToImage(map, 300, 170, &x, &y);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 50);
  MapCursorToImage(map, 99, 69, &x, &y);
  EXPECT_EQ(x, 0) << "truncated toward zero";
  EXPECT_EQ(y, 0);
  MapCursorToImage(map, 300, 170, nullptr, &y);
  EXPECT_EQ(y, 50);
}

}  // namespace
