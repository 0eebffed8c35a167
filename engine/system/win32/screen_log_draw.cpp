// The on-screen log's font and its drawing over the presented picture; see log.h.
#include "engine/graphics/font/font_handles.h"
#include "engine/korvex.h"
#include "engine/system/engine_state.h"
#include "engine/system/log.h"

namespace {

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
  return RegisterFontDeletedFlag(font, &ScreenLog().fontLost) == 0;
}

}  // namespace

int InitScreenLog() {
  if (SystemState().noGraphics || SystemState().noWindow) return -1;
  ScreenLogState& log = ScreenLog();
  if (log.prepared) return 0;
  SetScreenLogPrepared(1);
  log.lineHeight = 16;
  log.fontHandle = -1;
  log.fontLost = 1;
  CreateScreenLogFont();
  log.shown = 0;
  ClearScreenLogLines();
  return 0;
}

int CreateScreenLogFont() {
  ScreenLogState& log = ScreenLog();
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
  ScreenLogState& log = ScreenLog();
  if (!log.prepared) InitScreenLog();
  CreateScreenLogFont();
  if (log.fontHandle == -1) return 0;
  int width = 0, height = 0;
  GetScreenSize(&width, &height);
  int count = height / log.lineHeight;
  if (count > kScreenLogLines) count = kScreenLogLines;
  const uint32_t white = MakeScreenColor(255, 255, 255), black = MakeScreenColor(0, 0, 0);
  char line[kScreenLogLineBytes];
  for (int i = 0; i < count; ++i) {
    // A copy: other threads may add lines while this one draws.
    if (ReadScreenLogLine(i, line) != 0 || line[0] == '\0') continue;
    DrawTextWithFontHandle(0, i * log.lineHeight, line, white, log.fontHandle, black, 0);
  }
  return 0;
}

void EndScreenLog() {
  ScreenLogState& log = ScreenLog();
  if (!log.prepared) return;
  if (!log.fontLost) DeleteFontHandle(log.fontHandle);
  log.fontLost = 1;
  log.fontHandle = -1;
  SetScreenLogPrepared(0);
}
