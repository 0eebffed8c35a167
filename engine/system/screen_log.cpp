// The on-screen log: the last lines the engine log wrote, drawn over the picture with a
// font of its own; see log.h.
#include <cstring>

#include "engine/korvex.h"
#include "engine/system/engine_state.h"
#include "engine/system/log.h"
#include "engine/system/pending_services.h"
#include "engine/system/strings.h"

namespace {

ScreenLogState g_screenLog{0, -1, 1, 16, 0, 0, 0, {}};

void ClearLines() {
  std::memset(g_screenLog.lines, 0, sizeof(g_screenLog.lines));
  g_screenLog.lineCount = 0;
  g_screenLog.lineOpen = 0;
}

// The line the next byte goes to: the open one, or a new one at the end (the oldest
// line scrolls out when all 80 are used).
char* CurrentLine() {
  ScreenLogState& log = g_screenLog;
  if (log.lineOpen) return log.lines[log.lineCount - 1];
  if (log.lineCount == kScreenLogLines) {
    std::memmove(log.lines[0], log.lines[1], sizeof(log.lines[0]) * (kScreenLogLines - 1));
    --log.lineCount;
  }
  char* line = log.lines[log.lineCount++];
  line[0] = '\0';
  log.lineOpen = 1;
  return line;
}

// Appends one character (one or two bytes) when it fits whole; the last byte of every
// line stays 0, so a reader never runs past it.
void AppendCharacter(char* line, const char* bytes, int size) {
  int length = StringLength(line);
  if (length + size > kScreenLogLineBytes - 1) return;
  std::memcpy(line + length, bytes, static_cast<size_t>(size));
  line[length + size] = '\0';
}

constexpr int kFontSize = 16;
constexpr int kFontThickness = 4;
constexpr int kFontTypeEdge = 1;

// After a device restore the font layer re-creates every font in place, under the same
// handle, and reports ours deleted. Taking that font back, rather than making another,
// keeps the 40 font slots from filling up one restore at a time.
bool AdoptRecreatedFont(int font) {
  char face[256];
  int size = 0, thickness = 0;
  if (font == -1 || GetFontHandleInfo(face, &size, &thickness, font) != 0) return false;
  if (face[0] != '\0' || size != kFontSize || thickness != kFontThickness) return false;
  return RegisterFontDeletedFlag(font, &g_screenLog.fontLost) == 0;
}

}  // namespace

ScreenLogState& ScreenLog() { return g_screenLog; }

int InitScreenLog() {
  if (SystemState().noGraphics || SystemState().noWindow) return -1;
  ScreenLogState& log = g_screenLog;
  if (log.prepared) return 0;
  log.prepared = 1;
  log.lineHeight = 16;
  log.fontHandle = -1;
  log.fontLost = 1;
  CreateScreenLogFont();
  log.shown = 0;
  ClearLines();
  return 0;
}

int CreateScreenLogFont() {
  ScreenLogState& log = g_screenLog;
  if (!log.prepared) return InitScreenLog();
  if (!log.fontLost) return 0;
  if (AdoptRecreatedFont(log.fontHandle)) return 0;
  log.fontHandle = CreateFontToHandle(nullptr, kFontSize, kFontThickness, kFontTypeEdge, -1, -1, 0, -1, -1);
  if (log.fontHandle == -1) return 0;
  RegisterFontDeletedFlag(log.fontHandle, &log.fontLost);
  log.fontLost = 0;
  return 0;
}

int DrawScreenLog() {
  ScreenLogState& log = g_screenLog;
  if (!log.prepared) InitScreenLog();
  CreateScreenLogFont();
  if (log.fontHandle == -1) return 0;
  int width = 0, height = 0;
  GetScreenSize(&width, &height);
  int count = height / log.lineHeight;
  if (count > kScreenLogLines) count = kScreenLogLines;
  const uint32_t white = MakeScreenColor(255, 255, 255), black = MakeScreenColor(0, 0, 0);
  for (int i = 0; i < count; ++i) {
    if (log.lines[i][0] == '\0') continue;
    DrawTextWithFontHandle(0, i * log.lineHeight, log.lines[i], white, log.fontHandle, black, 0);
  }
  return 0;
}

int GetScreenLogShown() { return g_screenLog.shown; }

void AddScreenLogText(const char* text) {
  if (!g_screenLog.prepared) return;
  const int charset = GetCurrentCharsetIndex();
  for (const char* p = text; *p != '\0';) {
    if (*p == '\n') {
      CurrentLine();  // an empty line still counts
      g_screenLog.lineOpen = 0;
      ++p;
      continue;
    }
    int size = IsLeadByteInCharset(p, charset) && p[1] != '\0' ? 2 : 1;
    if (*p != '\r') AppendCharacter(CurrentLine(), p, size);
    p += size;
  }
}

void EndScreenLog() {
  ScreenLogState& log = g_screenLog;
  if (!log.prepared) return;
  if (!log.fontLost) DeleteFontHandle(log.fontHandle);
  log.fontLost = 1;
  log.fontHandle = -1;
  log.prepared = 0;
}
