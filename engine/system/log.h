// Engine log: CP932 text appended to Log.txt in the start directory, every line
// stamped with the milliseconds since start-up and indented; every piece also goes
// to the debugger output. Writers return -1 so failure paths can `return WriteLog(..)`.
#pragma once

int StartLogFile();
int WriteLog(const char* text);
int WriteLogForward(const char* text);
int WriteLogFormat(const char* format, ...);
int IncreaseLogIndent();
int DecreaseLogIndent();

// Log output switch (before start-up): flag 0 turns every log output off.
int SetLogOutputEnabled(int flag);
int IsLogOutputEnabled();
// The folder Log.txt lives in; start-up fills it with the start directory when empty.
// Nothing is written while it is empty.
void SetLogFolder(const char* folder);
const char* GetLogFolder();
// The file name chosen by StartLogFile ("Log.txt" or the dated name).
const char* GetLogFileName();

// On-screen log: prepared at start-up, drawn only when its display switch is on.
int InitScreenLog();
int CreateScreenLogFont();
int DrawScreenLog();
int GetScreenLogShown();
// Shut-down: releases the on-screen log's font and clears the prepared flag.
void EndScreenLog();
