// What the player and the log are told when one of the game's files cannot be read.
#pragma once

namespace Framework {

// The log line's format for such a file; its one argument is the file's name.
constexpr char kUnreadFileLogFormat[] = "ファイルを開けませんでした: %s";

// The log line's format for a setting that could not be written: the file, the section,
// the key and the value.
constexpr char kUnsavedSettingLogFormat[] = "設定ファイル %s に [%s] %s=%d を保存できませんでした";

// An error box's text: the line, then "-> " and the file's name, cut to the box's
// 516 bytes at a whole character.
struct FileBoxText {
  char bytes[516];
};
void FormatFileBoxText(FileBoxText* text, const char* line, const char* name);

// The error box "以下のファイルを開けませんでした。" naming the file; returns when the
// player has closed it.
void ShowUnreadFileBox(const char* name);
// The error box "以下のファイルに保存できませんでした。" naming the file.
void ShowUnsavedFileBox(const char* name);
// The log line (written only while log output is on), then the box.
void ReportUnreadFile(const char* name);

}  // namespace Framework
