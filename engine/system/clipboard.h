// Text on the system clipboard (CF_TEXT in the system code page), opened for the main
// window. Native builds keep a process-local clipboard instead.
#pragma once

// With a buffer: copies the text, cut to bufferSize - 1 bytes and terminated, and
// returns 0. Without one: the size to allocate (text and terminator at least). -1 when
// the clipboard cannot be opened or holds no text.
int FetchClipboardString(char* buffer, int bufferSize);
// Puts the text on the clipboard; when it cannot be opened the text stays off it. 0.
int StoreClipboardString(const char* text);
