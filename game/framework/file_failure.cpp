#include "game/framework/file_failure.h"

#include <windows.h>

#include <cstdio>

#include "engine/korvex.h"

namespace Framework {

namespace {

constexpr int kErrorTextSize = 516;

}  // namespace

void ShowUnreadFileBox(const char* name) {
  char text[kErrorTextSize];
  std::snprintf(text, sizeof text, "以下のファイルを開けませんでした。\r\n-> %s", name);
  MessageBoxA(nullptr, text, "Error", MB_ICONERROR | MB_OK);
}

void ReportUnreadFile(const char* name) {
  WriteLogFormat(kUnreadFileLogFormat, name);
  ShowUnreadFileBox(name);
}

}  // namespace Framework
