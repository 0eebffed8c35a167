// Key-input strings: up to 256 records edited by the characters of the input ring
// (cursor, selection, clipboard, editing keys). One handle at a time is the active one.
// The clipboard is reached through engine/system/clipboard.h. Main thread only.
#pragma once

constexpr int kKeyInputRecordCount = 256;

struct KeyInputRecord {
  int used;
  int check;
  int ended;
  int cancelled;
  int length;         // bytes
  int maxLength;      // bytes
  int selectAnchor;   // -1: no selection
  int selectEnd;
  int displayStart;
  int cursor;         // bytes
  char* text;         // maxLength + 1 bytes, tracked
  int cancelAllowed;
  int singleByteOnly;
  int numericOnly;
  int doubleByteOnly;
};

// Creates a key-input string of at most maxLength bytes (1 or more). The handle, or -1
// when the length is out of range, every record is used or memory runs out.
int MakeKeyInput(int maxLength, int cancelAllowed, int singleByteOnly, int numericOnly, int doubleByteOnly);
// The string that typed characters go to; -1 leaves none active. 0, or -1 for an
// invalid handle.
int SetActiveKeyInput(int handle);
int GetActiveKeyInput();
// 0 still being typed, 1 ended with Return, 2 cancelled with Escape, -1 invalid.
int CheckKeyInputEnded(int handle);
// Copies the text (cut to bufferSize - 1 bytes, never inside a double-byte character);
// its length in bytes, or -1 for an invalid handle.
int GetKeyInputText(int handle, char* buffer, int bufferSize);
// Cursor in bytes, or -1 for an invalid handle.
int GetKeyInputCursor(int handle);

KeyInputRecord* LookupKeyInputRecord(int handle);
// Frees the record's string and clears it; 0, or -1 for an invalid handle. *anyLeft
// tells whether another record is still used.
int ReleaseKeyInputRecord(int handle, int* anyLeft);
// Deletes every record and clears the active handle.
void ReleaseAllKeyInputRecords();

// Takes characters from the input ring into the active string until the ring is empty
// or the string has ended; `shiftDown` tells, per character, whether either Shift key
// is down. 0, or -1 when the active handle is not valid.
int FeedKeyInputFromRing(int (*shiftDown)());

// Restarts the cursor blink: last key-input time = now, cursor visible.
int StampKeyInputTime();
struct KeyInputTiming {
  int lastInputTime;  // milliseconds, 31 bits
  int blinkPeriod;    // 500 ms
  int cursorVisible;
};
KeyInputTiming& KeyInputTimes();

// Deletes the selected bytes, if any.
int DeleteKeyInputSelection(KeyInputRecord* record);
// Handles one character (1 or 2 bytes) on a record as typed.
void ApplyKeyInputChar(KeyInputRecord* record, const unsigned char* character, int size, int shift);
