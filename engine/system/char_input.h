// Typed characters on their way from the window procedure to key-input strings: a ring
// of 1024 bytes, the control codes that stand for editing keys, and the character walk
// over double-byte text. Main thread only.
#pragma once

constexpr int kCharInputRingBytes = 1025;

// 0, or -1 when the ring is full (the byte is dropped).
int QueueInputChar(int byte);
// Pasted or composed text, whole characters in order (control bytes and a lead byte
// without its trail left out): what the ring has no room for waits behind it and moves
// in as the ring is taken. The bytes queued.
int QueueInputText(const char* text, int size);
// The next character (1 or 2 bytes) into buffer[0..1]; 0 when none is complete (a lead
// byte waits for its trail byte). Without `take` nothing is consumed.
int TakeInputChar(char* buffer, int take);
// The same, telling in *fromText whether the character came from QueueInputText.
int TakeInputCharFrom(char* buffer, int take, int* fromText);
int IsCharInputRingFull();
// Empties the ring, the text waiting behind it and a lead byte waiting for its trail.
void ClearCharInputRing();

// 1 when the byte is one of the control codes of the editing keys.
int IsControlCode(int byte);
// The control code of a virtual key (Delete, arrows, Home, End, Page Up, Page Down),
// 0 for any other key.
int ControlCodeOfVirtualKey(int virtualKey);

// WM_KEYDOWN: queues the key's control code when the ring has room.
void QueueControlKey(int virtualKey);
// WM_CHAR: line feed becomes carriage return; printable bytes and the codes of copy,
// paste, cut, backspace, tab, return, escape and Ctrl-A/P are queued, others dropped.
// A lead byte waits for its trail byte and the two are queued together or not at all.
void QueueTypedChar(unsigned int character);

// Characters in the first n bytes of text (stopping at its terminator); 0 for n <= 0.
int CountCharsInBytes(const char* text, int n);
