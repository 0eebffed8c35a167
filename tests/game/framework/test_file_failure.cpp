// The error boxes' text for a file the game could not read or write.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "game/framework/file_failure.h"

namespace {

// A name long enough to be cut, of double-byte characters ("あ" in code page 932) after
// `singles` single-byte ones, so that the box's last byte falls on either half of one.
std::string LongName(int singles) {
  std::string name(static_cast<size_t>(singles), 'a');
  for (int i = 0; i < 300; ++i) name += "\x82\xA0";
  return name;
}

TEST(FileBoxText, ALongNameIsCutAtAWholeCharacter) {
  ASSERT_EQ(932u, GetACP()) << "the tests run in the Japanese code page";
  Framework::FileBoxText text;
  const char line[] = "以下のファイルを開けませんでした。";
  Framework::FormatFileBoxText(&text, line, "");
  const int prefix = static_cast<int>(std::strlen(text.bytes));
  const int room = static_cast<int>(sizeof text.bytes) - 1;
  for (int singles : {0, 1}) {
    SCOPED_TRACE(singles);
    const std::string name = LongName(singles);
    Framework::FormatFileBoxText(&text, line, name.c_str());
    const int whole = prefix + singles + (room - prefix - singles) / 2 * 2;
    EXPECT_EQ(std::string(text.bytes), (std::string(line) + "\r\n-> " + name).substr(0, static_cast<size_t>(whole)));
  }
}

TEST(FileBoxText, AShortNameIsShownWhole) {
  Framework::FileBoxText text;
  Framework::FormatFileBoxText(&text, "以下のファイルに保存できませんでした。", "save\\\x82\xA0.dat");
  EXPECT_STREQ("以下のファイルに保存できませんでした。\r\n-> save\\\x82\xA0.dat", text.bytes);
}

}  // namespace
