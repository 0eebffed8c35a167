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
