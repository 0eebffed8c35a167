// What the player and the log are told when one of the game's files cannot be read.
#pragma once

namespace Framework {

// The log line's format for such a file; its one argument is the file's name.
constexpr char kUnreadFileLogFormat[] = "ファイルを開けませんでした: %s";

// The error box "以下のファイルを開けませんでした。" naming the file; returns when the
// player has closed it.
void ShowUnreadFileBox(const char* name);
// The log line (written only while log output is on), then the box.
void ReportUnreadFile(const char* name);

}  // namespace Framework
