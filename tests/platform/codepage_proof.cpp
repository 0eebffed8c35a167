// The prefix runs a Japanese locale: code page 932, and the engine's built-in face
// resolves to an installed Japanese Gothic font that renders double-byte characters.
#include <windows.h>

#include <cstring>

#include <gtest/gtest.h>

namespace {

TEST(Codepage, AnsiAndOemCodePagesAre932) {
  EXPECT_EQ(GetACP(), 932u);
  EXPECT_EQ(GetOEMCP(), 932u);
}

TEST(Codepage, StringLiteralsReachTheBinaryAsCp932Bytes) {
  // "ＭＳ ゴシック" and "二重起動" in code page 932.
  const unsigned char face[] = {0x82, 0x6C, 0x82, 0x72, 0x20, 0x83, 0x53, 0x83, 0x56, 0x83, 0x62, 0x83, 0x4E, 0};
  const unsigned char text[] = {0x93, 0xF1, 0x8F, 0x64, 0x8B, 0x4E, 0x93, 0xAE, 0};
  EXPECT_EQ(std::memcmp("ＭＳ ゴシック", face, sizeof face), 0);
  EXPECT_EQ(std::memcmp("二重起動", text, sizeof text), 0);
}

TEST(Codepage, BuiltInFaceRendersADoubleByteGlyph) {
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  HFONT font = CreateFontA(32, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH, "ＭＳ ゴシック");
  ASSERT_NE(font, nullptr);
  HGDIOBJ old = SelectObject(dc, font);

  char faceName[LF_FACESIZE] = {};
  GetTextFaceA(dc, sizeof faceName, faceName);
  EXPECT_GT(std::strlen(faceName), 0u);

  // "漢" as a CP932 double-byte code, lead byte high.
  const UINT code = (0x8A << 8) | 0xBF;
  GLYPHMETRICS metrics{};
  const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  DWORD size = GetGlyphOutlineA(dc, code, GGO_GRAY8_BITMAP, &metrics, 0, nullptr, &identity);
  ASSERT_NE(size, GDI_ERROR);
  ASSERT_GT(size, 0u);
  std::string bitmap(size, '\0');
  ASSERT_NE(GetGlyphOutlineA(dc, code, GGO_GRAY8_BITMAP, &metrics, size, bitmap.data(), &identity), GDI_ERROR);
  int inked = 0;
  for (char c : bitmap) inked += c != 0;
  EXPECT_GT(inked, 20);
  EXPECT_GT(metrics.gmBlackBoxX, 10u);

  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);
}

}  // namespace
