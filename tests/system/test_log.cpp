// Engine log: line ends, prefixes and indents, debugger pieces, log off, long texts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/system/log.h"
#include "engine/system/strings.h"
#include "tests/system/log_capture.h"

namespace {

// Drops the "<ms>:" prefixes so expectations do not depend on the clock.
std::string WithoutTimes(const std::string& text) { return std::regex_replace(text, std::regex("(^|\n)[0-9]+:"), "$1@"); }

struct LineEndCase {
  int charset;
  const char* text;
  const char* written;
};

TEST(LogLineEnds, BareLineFeedsGainCarriageReturnsUntilTheFirstCrLf) {
  const LineEndCase cases[] = {
      {1, "a\n", "a\r\n"},
      {1, "a\r\n", "a\r\n"},
      {1, "a\nb\r\nc\n", "a\r\nb\r\nc\n"},     // stops at the first existing CR LF
      {1, "\n\n", "\r\n\r\n"},
      {1, "\x82\n" "x\n", "\x82\n" "x\r\n"},    // a trail byte is never taken for a line feed
      {2, "\xB0\n" "y\n", "\xB0\n" "y\r\n"},    // Hangeul: every high byte leads
      {1, "\x81", "\x81"},                      // a lone lead byte at the end stays one byte
  };
  int saved = GetCurrentCharsetIndex();
  for (const auto& c : cases) {
    LogCapture log;
    SetCurrentCharsetIndex(c.charset);
    WriteLog(c.text);
    ASSERT_EQ(log.pieces.size(), 2u) << c.text;
    EXPECT_EQ(log.pieces[1], c.written);
    EXPECT_EQ(WithoutTimes(log.FileText()), std::string("@") + c.written);
  }
  SetCurrentCharsetIndex(saved);
}

TEST(LogPrefix, OnlyAtTheStartOfALine) {
  LogCapture log;
  WriteLog("ＣＯＭの初期化... ");
  WriteLog("成功しました\n");
  IncreaseLogIndent();
  IncreaseLogIndent();
  WriteLog("one\ntwo\n");
  DecreaseLogIndent();
  WriteLogFormat("value %d", 42);
  DecreaseLogIndent();
  DecreaseLogIndent();  // already at 0: stays there
  WriteLog("end\n");
  EXPECT_EQ(WithoutTimes(log.FileText()),
            "@ＣＯＭの初期化... 成功しました\r\n"
            "@\t\tone\r\ntwo\r\n"
            "@\tvalue 42\r\n"
            "@end\r\n");
}

TEST(LogPrefix, PiecesReachTheDebuggerOutputInOrder) {
  LogCapture log;
  IncreaseLogIndent();
  IncreaseLogIndent();
  WriteLog("abc");
  WriteLog("def\n");
  DecreaseLogIndent();
  DecreaseLogIndent();
  ASSERT_EQ(log.pieces.size(), 4u);
  EXPECT_TRUE(std::regex_match(log.pieces[0], std::regex("[0-9]+:")));
  EXPECT_EQ(log.pieces[1], "\t\t");
  EXPECT_EQ(log.pieces[2], "abc");
  EXPECT_EQ(log.pieces[3], "def\r\n");
  EXPECT_EQ(log.FileText(), log.Joined());
}

TEST(LogOff, NothingIsWrittenAnywhere) {
  LogCapture log;
  WriteLog("kept\n");
  std::string before = log.FileText();
  size_t piecesBefore = log.pieces.size();
  SetLogOutputEnabled(0);
  EXPECT_EQ(IsLogOutputEnabled(), 0);
  EXPECT_EQ(WriteLog("dropped\n"), -1);
  WriteLogFormat("dropped %d", 1);
  EXPECT_EQ(StartLogFile(), 0);  // leaves the existing file alone
  EXPECT_EQ(log.FileText(), before);
  EXPECT_EQ(log.pieces.size(), piecesBefore);
  SetLogOutputEnabled(1);
}

TEST(LogStart, RecreatesTheFileEmpty) {
  LogCapture log;
  WriteLog("old\n");
  EXPECT_FALSE(log.FileText().empty());
  StartLogFile();
  EXPECT_TRUE(log.FileText().empty());
  EXPECT_STREQ(GetLogFileName(), "Log.txt");
}

TEST(LogLong, LongTextsAreWrittenWhole) {
  LogCapture log;
  std::string text300(299, 'x');
  text300 += '\n';
  WriteLog(text300.c_str());
  std::string feeds(255, '\n');  // 510 bytes once converted
  WriteLog(feeds.c_str());
  std::string many(5000, '\n');
  WriteLog(many.c_str());
  std::string expected = "@" + std::string(299, 'x') + "\r\n@";
  for (int i = 0; i < 255 + 5000; ++i) expected += "\r\n";
  // Every write ended with a line feed, so only the first byte of each gets a prefix.
  std::string file = log.FileText();
  std::string stripped = std::regex_replace(file, std::regex("(^|\n)[0-9]+:"), "$1@");
  EXPECT_EQ(stripped.substr(0, 303), expected.substr(0, 303));
  EXPECT_EQ(file.size(), log.Joined().size());
  size_t crlf = 0;
  for (size_t i = 0; i + 1 < file.size(); ++i)
    if (file[i] == '\r' && file[i + 1] == '\n') ++crlf;
  EXPECT_EQ(crlf, 1u + 255u + 5000u);
}

TEST(LogFormat, EveryLineEndsInOneLineBreak) {
  struct Case {
    const char* format;
    const char* value;
    const char* written;
  };
  const Case cases[] = {
      {"plain %s", "text", "plain text\r\n"},
      {"ends in a break %s\n", "here", "ends in a break here\r\n"},
      {"%s", "value ends in a break\n", "value ends in a break\r\n"},
      {"two breaks %s\n\n", "kept", "two breaks kept\r\n\r\n"},
      {"%s", "", "\r\n"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    WriteLogFormat(c.format, c.value);
    EXPECT_EQ(WithoutTimes(log.FileText()), std::string("@") + c.written) << c.format;
  }
}

TEST(LogFormat, LinesAreCutSafelyAt1024) {
  LogCapture log;
  std::string longText(3000, 'q');
  EXPECT_EQ(WriteLogFormat("%s", longText.c_str()), -1);
  std::string body = log.pieces.back();
  EXPECT_EQ(body, std::string(1023, 'q') + "\r\n");

  // A double-byte character split by the cut loses its lead byte.
  int saved = GetCurrentCharsetIndex();
  SetCurrentCharsetIndex(1);
  std::string mixed(1022, 'a');
  mixed += "\x82\xA0" "tail";
  WriteLogFormat("%s", mixed.c_str());
  EXPECT_EQ(log.pieces.back(), std::string(1022, 'a') + "\r\n");
  SetCurrentCharsetIndex(saved);
}

}  // namespace

// ---- on-screen log line buffer ----------------------------------------------------

// Prepares the on-screen log's buffer alone (no font: the buffer needs none) and puts
// the state back afterwards.
class ScreenLogBuffer : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = ScreenLog();
    ScreenLogState& s = ScreenLog();
    s = ScreenLogState{};
    s.fontHandle = -1;
    s.prepared = 1;
  }
  void TearDown() override { ScreenLog() = saved_; }
  static std::string Line(int i) { return ScreenLog().lines[i]; }
  LogCapture log_;
  ScreenLogState saved_{};
};

TEST_F(ScreenLogBuffer, PiecesFormLinesWithoutLineEnds) {
  WriteLog("first ");
  WriteLog("part\r\n");
  WriteLog("\n");
  WriteLog("second\nthird");
  EXPECT_EQ(ScreenLog().lineCount, 4);
  EXPECT_EQ(Line(0), "first part");
  EXPECT_EQ(Line(1), "");
  EXPECT_EQ(Line(2), "second");
  EXPECT_EQ(Line(3), "third");
  EXPECT_EQ(ScreenLog().lineOpen, 1);
  WriteLog(" goes on\n");
  EXPECT_EQ(Line(3), "third goes on");
  EXPECT_EQ(ScreenLog().lineOpen, 0);
}

TEST_F(ScreenLogBuffer, TheOldestLineScrollsOutAfterEighty) {
  for (int i = 0; i < kScreenLogLines + 3; ++i) WriteLogFormat("line %d", i);
  EXPECT_EQ(ScreenLog().lineCount, kScreenLogLines);
  EXPECT_EQ(Line(0), "line 3");
  EXPECT_EQ(Line(kScreenLogLines - 1), "line 82");
}

TEST_F(ScreenLogBuffer, LongLinesAreCutWithoutSplittingACharacter) {
  int saved = GetCurrentCharsetIndex();
  SetCurrentCharsetIndex(1);
  // 253 one-byte characters leave room for one byte only: the double-byte one is left out.
  std::string text(kScreenLogLineBytes - 2, 'a');
  WriteLog((text + "\x82\xA0" "b\n").c_str());
  EXPECT_EQ(Line(0), text + "b");
  WriteLog((std::string(600, 'c') + "\n").c_str());
  EXPECT_EQ(Line(1), std::string(kScreenLogLineBytes - 1, 'c'));
  SetCurrentCharsetIndex(saved);
}

TEST_F(ScreenLogBuffer, NothingIsKeptBeforePreparationOrWithTheLogOff) {
  ScreenLog().prepared = 0;
  WriteLog("before\n");
  EXPECT_EQ(ScreenLog().lineCount, 0);
  ScreenLog().prepared = 1;
  SetLogOutputEnabled(0);
  WriteLog("off\n");
  SetLogOutputEnabled(1);
  EXPECT_EQ(ScreenLog().lineCount, 0);
  WriteLog("on\n");
  EXPECT_EQ(Line(0), "on");
}

// Log writes come from any thread (loader threads, the sound and movie threads): with
// several writers at once the buffer keeps to its 80 lines, and each write's lines stay
// together and whole, in the buffer and in the file. The writers stop together, so the
// last lines were written while all of them ran.
TEST_F(ScreenLogBuffer, WritersOnSeveralThreadsKeepToItsLines) {
  constexpr int kThreads = 4, kLinesPerWrite = 20;
  SetDebugOutputSink(nullptr, nullptr);  // the capture's list is for one thread; the file is checked
  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t, &stop, &writes] {
      for (int w = 0; !stop.load(); ++w) {
        std::string text;
        char line[32];
        for (int l = 0; l < kLinesPerWrite; ++l) {
          std::snprintf(line, sizeof(line), "t%d w%05d l%02d\n", t, w % 100000, l);
          text += line;
        }
        WriteLog(text.c_str());
        ++writes;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  stop = true;
  for (auto& writer : writers) writer.join();

  ASSERT_EQ(ScreenLog().lineCount, kScreenLogLines);
  EXPECT_EQ(ScreenLog().lineOpen, 0);
  struct Mark {
    int t = -1, w = -1, l = -1;
  };
  auto parse = [](const std::string& text) {
    Mark m;
    char tail = 0;
    if (std::sscanf(text.c_str(), "t%d w%d l%d%c", &m.t, &m.w, &m.l, &tail) != 3) m = Mark{};
    return m;
  };
  Mark previous = parse(Line(0));
  ASSERT_GE(previous.t, 0) << Line(0);
  for (int i = 1; i < kScreenLogLines; ++i) {
    const Mark m = parse(Line(i));
    ASSERT_GE(m.t, 0) << "line " << i << ": " << Line(i);
    const bool sameWrite = m.t == previous.t && m.w == previous.w && m.l == previous.l + 1;
    const bool nextWrite = m.l == 0 && previous.l == kLinesPerWrite - 1;
    ASSERT_TRUE(sameWrite || nextWrite) << "line " << i << ": " << Line(i - 1) << " then " << Line(i);
    previous = m;
  }
  // The file: one prefix per write, every line once.
  const std::string file = log_.FileText();
  size_t lines = 0, prefixes = 0;
  for (size_t start = 0; start < file.size();) {
    size_t end = file.find("\r\n", start);
    if (end == std::string::npos) break;
    ++lines;
    size_t digits = start;
    while (digits < end && file[digits] >= '0' && file[digits] <= '9') ++digits;
    if (digits > start && digits < end && file[digits] == ':') ++prefixes;
    start = end + 2;
  }
  EXPECT_EQ(lines, static_cast<size_t>(writes.load()) * kLinesPerWrite);
  EXPECT_EQ(prefixes, static_cast<size_t>(writes.load()));
}

TEST(LogDebugCopy, FollowsTheLogSwitch) {
  LogCapture log;
  WriteDebugOutputCopy("12.00MB\n");
  SetLogOutputEnabled(0);
  WriteDebugOutputCopy("off\n");
  SetLogOutputEnabled(1);
  ASSERT_EQ(log.pieces.size(), 1u);
  EXPECT_EQ(log.pieces[0], "12.00MB\n");
  EXPECT_EQ(log.FileText(), "");  // the debugger alone
}
