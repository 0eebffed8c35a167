// Engine log: CP932 text appended to Log.txt in the start directory, every line
// stamped with the milliseconds since start-up and indented; every piece also goes
// to the debugger output. Writers return -1 so failure paths can `return WriteLog(..)`.
#pragma once

int StartLogFile();
// The log of a copy that start-up is about to refuse because another copy of the program
// runs: its lines go to a file of their own, and the running copy's log stays whole.
constexpr char kSecondCopyLogName[] = "LogSecondCopy.txt";
int StartSecondCopyLogFile();
int WriteLog(const char* text);
int WriteLogForward(const char* text);
int WriteLogFormat(const char* format, ...);
// A piece for the debugger output alone, sent only while the log writes (log output on
// and a log folder set).
int WriteDebugOutputCopy(const char* text);
int IncreaseLogIndent();
int DecreaseLogIndent();

// Log output switch (before start-up): flag 0 turns every log output off.
int SetLogOutputEnabled(int flag);
int IsLogOutputEnabled();
// The folder Log.txt lives in; start-up fills it with the start directory when empty.
// Nothing is written while it is empty.
void SetLogFolder(const char* folder);
// The log goes to the process's current directory as it is now, kept whole (whatever
// its name's characters: an ANSI spelling may name a look-alike folder). `ansiName` is
// what GetLogFolder reports. Nothing changes when the directory cannot be read.
void SetLogFolderToStartFolder(const char* ansiName);
const char* GetLogFolder();
// The file name chosen by StartLogFile ("Log.txt" or the dated name).
const char* GetLogFileName();

// On-screen log: prepared at start-up, holds the last 80 lines the log wrote and is
// drawn over each presented frame while its display switch is on (nothing in the
// program switches it on). Its own font is re-created when the font layer deleted it.
constexpr int kScreenLogLines = 80;
constexpr int kScreenLogLineBytes = 255;
struct ScreenLogState {
  int prepared;
  int fontHandle;  // -1 when none
  int fontLost;    // written 1 by the font layer when it deletes the font
  int lineHeight;
  int shown;       // the display switch
  int lineCount;   // lines in use; the last one may still be open
  int lineOpen;    // 1 while the last line waits for its line feed
  char lines[kScreenLogLines][kScreenLogLineBytes];
};
// The whole record, for set-up and checks on one thread; the lines themselves are
// shared with every thread that logs, so read them with ReadScreenLogLine.
ScreenLogState& ScreenLog();
// Empties the line buffer (preparation).
void ClearScreenLogLines();
// Preparation and shut-down: preparing empties the lines first.
void SetScreenLogPrepared(int prepared);
// Copies line `index` (kScreenLogLineBytes bytes) into out; -1 and an empty text when
// the line is not in use.
int ReadScreenLogLine(int index, char* out);
int InitScreenLog();
int CreateScreenLogFont();
int DrawScreenLog();
int GetScreenLogShown();
// A piece of log text into the line buffer (from WriteLog, on any thread); the oldest
// line scrolls out.
void AddScreenLogText(const char* text);
// Shut-down: deletes the on-screen log's font unless lost and clears the prepared flag.
void EndScreenLog();
