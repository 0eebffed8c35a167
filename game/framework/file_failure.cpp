#include "game/framework/file_failure.h"

#include <windows.h>

#include <cstdio>

#include "engine/korvex.h"

namespace Framework {

namespace {

void ShowFileBox(const char* line, const char* name) {
  FileBoxText text;
  FormatFileBoxText(&text, line, name);
  MessageBoxA(nullptr, text.bytes, "Error", MB_ICONERROR | MB_OK);
}

}  // namespace

void FormatFileBoxText(FileBoxText* text, const char* line, const char* name) {
  std::snprintf(text->bytes, sizeof text->bytes, "%s\r\n-> %s", line, name);
  // A long name is cut at the buffer's end, which may fall between a double-byte
  // character's two bytes; a lone lead byte would swallow the terminator when shown.
  for (int i = 0; text->bytes[i] != 0; ++i) {
    if (!IsDBCSLeadByte(static_cast<BYTE>(text->bytes[i]))) continue;
    if (text->bytes[i + 1] == 0) {
      text->bytes[i] = 0;
      break;
    }
    ++i;
  }
}

void ShowUnreadFileBox(const char* name) { ShowFileBox("以下のファイルを開けませんでした。", name); }

void ShowUnsavedFileBox(const char* name) { ShowFileBox("以下のファイルに保存できませんでした。", name); }

void ReportUnreadFile(const char* name) {
  WriteLogFormat(kUnreadFileLogFormat, name);
  ShowUnreadFileBox(name);
}

}  // namespace Framework
