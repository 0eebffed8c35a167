#include "engine/system/key_input.h"

#include <cstring>

#include "engine/system/char_input.h"
#include "engine/system/clipboard.h"
#include "engine/system/handles.h"
#include "engine/system/memory.h"
#include "engine/system/strings.h"
#include "engine/system/time.h"

namespace {
KeyInputRecord g_records[kKeyInputRecordCount];
int g_nextCheck = 0;
int g_active = -1;
KeyInputTiming g_timing{0, 500, 1};

bool IsLead(const char* text, int at) { return IsLeadByteInCharset(text + at, GetCurrentCharsetIndex()) != 0; }

// Size in bytes of the character starting at `at`.
int CharSizeAt(const KeyInputRecord& r, int at) { return (at + 1 < r.length && IsLead(r.text, at)) ? 2 : 1; }

// Start of the character that ends at `at` (walked from the start: trail bytes can look
// like lead bytes).
int PreviousCharStart(const KeyInputRecord& r, int at) {
  int start = 0;
  for (int p = 0; p < at;) {
    start = p;
    p += CharSizeAt(r, p);
  }
  return start;
}

// Any change of the text ends a selection: its ends would no longer name the same bytes.
void RemoveBytes(KeyInputRecord& r, int from, int count) {
  r.selectAnchor = -1;
  r.selectEnd = 0;
  std::memmove(r.text + from, r.text + from + count, static_cast<size_t>(r.length - from - count));
  r.length -= count;
  r.text[r.length] = '\0';
  if (r.displayStart > r.length) r.displayStart = r.length;
}

bool HasSelection(const KeyInputRecord& r) { return r.selectAnchor != -1 && r.selectAnchor != r.selectEnd; }
int SelectionStart(const KeyInputRecord& r) { return r.selectAnchor < r.selectEnd ? r.selectAnchor : r.selectEnd; }
int SelectionEnd(const KeyInputRecord& r) { return r.selectAnchor < r.selectEnd ? r.selectEnd : r.selectAnchor; }

// Cursor moves: with Shift the selection runs from its anchor to the new cursor.
void MoveCursor(KeyInputRecord& r, int to, int shift) {
  if (shift) {
    if (r.selectAnchor == -1) r.selectAnchor = r.cursor;
    r.selectEnd = to;
  } else {
    r.selectAnchor = -1;
    r.selectEnd = 0;
  }
  r.cursor = to;
}

void CopySelection(const KeyInputRecord& r) {
  if (!HasSelection(r)) return;
  int start = SelectionStart(r), n = SelectionEnd(r) - start;
  char* text = static_cast<char*>(AllocMem(static_cast<size_t>(n) + 1, "key_input", __LINE__));
  if (!text) return;
  std::memcpy(text, r.text + start, static_cast<size_t>(n));
  text[n] = '\0';
  StoreClipboardString(text);
  FreeMem(text);
}

void InsertChar(KeyInputRecord& r, const unsigned char* c, int size);

// Pasted and composed text goes in as far as the string has room, cut after its last
// whole character that fits; unlike a typed key it never pushes out what is there. False
// once it did not fit: the rest of that text stays out too.
bool InsertTextChar(KeyInputRecord& r, const unsigned char* c, int size) {
  if (r.length + size > r.maxLength) return false;
  InsertChar(r, c, size);
  return true;
}

// The clipboard text goes in here and now, where the paste key stands among the typed
// keys, whole however long it is (the ring would cut it and queue it behind them).
void PasteClipboard(KeyInputRecord& r) {
  int size = FetchClipboardString(nullptr, 0);
  if (size <= 0) return;
  char* text = static_cast<char*>(AllocMem(static_cast<size_t>(size), "key_input", __LINE__));
  if (!text) return;
  if (FetchClipboardString(text, size) == 0) {
    DeleteKeyInputSelection(&r);
    const int n = static_cast<int>(std::strlen(text));
    const int charset = GetCurrentCharsetIndex();
    for (int at = 0; at < n;) {
      const auto* c = reinterpret_cast<const unsigned char*>(text + at);
      // Pasted text is text: its control bytes would act as editing keys, and a pasted
      // Ctrl+V would paste again, without end. No trail byte lies below 0x20; a lead
      // byte without its trail is no character.
      const bool lead = c[0] >= 0x20 && IsLeadByteInCharset(c, charset);
      if (c[0] < 0x20 || (lead && c[1] < 0x20)) {
        ++at;
        continue;
      }
      const int charSize = lead ? 2 : 1;
      if (!InsertTextChar(r, c, charSize)) break;
      at += charSize;
    }
  }
  FreeMem(text);
}

bool Accepts(const KeyInputRecord& r, const unsigned char* c, int size) {
  if (r.singleByteOnly && size == 2) return false;
  if (r.doubleByteOnly && size == 1) return false;
  if (r.numericOnly) {
    if (size != 1) return false;
    if (c[0] >= '0' && c[0] <= '9') return true;
    if (c[0] == '-') return r.cursor == 0;
    if (c[0] == '.') return std::memchr(r.text, '.', static_cast<size_t>(r.length)) == nullptr;
    return false;
  }
  return true;
}

void InsertChar(KeyInputRecord& r, const unsigned char* c, int size) {
  if (!Accepts(r, c, size)) return;
  // A character wider than the whole string could never fit: dropping the string's
  // characters would not make room for it.
  if (size > r.maxLength) return;
  while (r.length + size > r.maxLength) {
    bool cursorAtEnd = r.cursor == r.length;
    RemoveBytes(r, PreviousCharStart(r, r.length), r.length - PreviousCharStart(r, r.length));
    if (cursorAtEnd || r.cursor > r.length) r.cursor = r.length;
  }
  r.selectAnchor = -1;
  r.selectEnd = 0;
  std::memmove(r.text + r.cursor + size, r.text + r.cursor, static_cast<size_t>(r.length - r.cursor));
  std::memcpy(r.text + r.cursor, c, static_cast<size_t>(size));
  r.cursor += size;
  r.length += size;
  r.text[r.length] = '\0';
}

KeyInputRecord* RecordOf(int handle) {
  if (handle < 0 || HandleTypeOf(handle) != HandleTypeKeyInput) return nullptr;
  int slot = HandleSlotOf(handle);
  if (slot >= kKeyInputRecordCount) return nullptr;
  KeyInputRecord& r = g_records[slot];
  if (!r.used || r.check != HandleCheckOf(handle)) return nullptr;
  return &r;
}
}  // namespace

KeyInputTiming& KeyInputTimes() { return g_timing; }

int StampKeyInputTime() {
  g_timing.lastInputTime = GetMillisecondCount();
  g_timing.cursorVisible = 1;
  return 0;
}

KeyInputRecord* LookupKeyInputRecord(int handle) { return RecordOf(handle); }

int MakeKeyInput(int maxLength, int cancelAllowed, int singleByteOnly, int numericOnly, int doubleByteOnly) {
  if (maxLength < 1 || maxLength > 0x100000) return -1;
  int slot = 0;
  while (slot < kKeyInputRecordCount && g_records[slot].used) ++slot;
  if (slot == kKeyInputRecordCount) return -1;
  char* text = static_cast<char*>(AllocMemZeroed(static_cast<size_t>(maxLength) + 1, "key_input", __LINE__));
  if (!text) return -1;
  KeyInputRecord& r = g_records[slot];
  r = KeyInputRecord{};
  r.used = 1;
  r.check = g_nextCheck;
  g_nextCheck = NextHandleCheck(g_nextCheck);
  r.maxLength = maxLength;
  r.selectAnchor = -1;
  r.text = text;
  r.cancelAllowed = cancelAllowed != 0;
  r.singleByteOnly = singleByteOnly != 0;
  r.numericOnly = numericOnly != 0;
  r.doubleByteOnly = doubleByteOnly != 0;
  return MakeHandleValue(slot, r.check, HandleTypeKeyInput);
}

int SetActiveKeyInput(int handle) {
  if (handle == -1) {
    g_active = -1;
    return 0;
  }
  if (!RecordOf(handle)) return -1;
  // A string made active starts with only what is typed into it from now on: keys
  // pressed while no string took them (the whole game's play) are not its text.
  if (handle != g_active) ClearCharInputRing();
  g_active = handle;
  return 0;
}

int GetActiveKeyInput() { return g_active; }

int CheckKeyInputEnded(int handle) {
  KeyInputRecord* r = RecordOf(handle);
  if (!r) return -1;
  if (!r->ended) return 0;
  return r->cancelled ? 2 : 1;
}

int GetKeyInputText(int handle, char* buffer, int bufferSize) {
  KeyInputRecord* r = RecordOf(handle);
  if (!r || !buffer || bufferSize <= 0) return -1;
  int n = 0;
  while (n < r->length) {
    int size = CharSizeAt(*r, n);
    if (n + size > bufferSize - 1) break;
    n += size;
  }
  std::memcpy(buffer, r->text, static_cast<size_t>(n));
  buffer[n] = '\0';
  return r->length;
}

int GetKeyInputCursor(int handle) {
  KeyInputRecord* r = RecordOf(handle);
  return r ? r->cursor : -1;
}

int ReleaseKeyInputRecord(int handle, int* anyLeft) {
  KeyInputRecord* r = RecordOf(handle);
  if (!r) return -1;
  FreeMem(r->text);
  *r = KeyInputRecord{};
  if (g_active == handle) g_active = -1;
  int left = 0;
  for (const KeyInputRecord& other : g_records) left |= other.used;
  if (anyLeft) *anyLeft = left;
  return 0;
}

void ReleaseAllKeyInputRecords() {
  for (KeyInputRecord& r : g_records) {
    if (r.used) FreeMem(r.text);
    r = KeyInputRecord{};
  }
  g_active = -1;
}

int DeleteKeyInputSelection(KeyInputRecord* record) {
  KeyInputRecord& r = *record;
  if (!HasSelection(r)) return 0;
  int start = SelectionStart(r);
  RemoveBytes(r, start, SelectionEnd(r) - start);
  r.cursor = start;
  r.selectAnchor = -1;
  r.selectEnd = 0;
  return 0;
}

void ApplyKeyInputChar(KeyInputRecord* record, const unsigned char* c, int size, int shift) {
  KeyInputRecord& r = *record;
  if (size == 1) {
    switch (c[0]) {
      case 0x1A: MoveCursor(r, 0, shift); return;
      case 0x19: MoveCursor(r, r.length, shift); return;
      case 0x1D: MoveCursor(r, r.cursor > 0 ? PreviousCharStart(r, r.cursor) : 0, shift); return;
      case 0x1C: MoveCursor(r, r.cursor < r.length ? r.cursor + CharSizeAt(r, r.cursor) : r.length, shift); return;
      case 0x03: CopySelection(r); return;
      case 0x18:
        CopySelection(r);
        DeleteKeyInputSelection(&r);
        return;
      case 0x16: PasteClipboard(r); return;
      case 0x0D: r.ended = 1; return;
      case 0x1B:
        if (r.cancelAllowed) {
          r.cancelled = 1;
          r.ended = 1;
        }
        return;
      case 0x08:
        if (HasSelection(r)) {
          DeleteKeyInputSelection(&r);
        } else if (r.cursor > 0) {
          int start = PreviousCharStart(r, r.cursor);
          RemoveBytes(r, start, r.cursor - start);
          r.cursor = start;
        }
        return;
      case 0x10:
        if (HasSelection(r)) {
          if (shift) CopySelection(r);
          DeleteKeyInputSelection(&r);
        } else if (r.cursor < r.length) {
          RemoveBytes(r, r.cursor, CharSizeAt(r, r.cursor));
        }
        return;
      case 0x09: case 0x1E: case 0x1F:
        return;
      default:
        break;
    }
  }
  DeleteKeyInputSelection(&r);
  InsertChar(r, c, size);
}

int FeedKeyInputFromRing(int (*shiftDown)()) {
  if (g_active == -1) return 0;
  KeyInputRecord* r = RecordOf(g_active);
  if (!r) return -1;
  char c[2];
  int size, fromText = 0;
  bool textCut = false;
  while (!r->ended && (size = TakeInputCharFrom(c, 1, &fromText)) != 0) {
    StampKeyInputTime();
    const auto* character = reinterpret_cast<unsigned char*>(c);
    if (fromText) {
      if (textCut) continue;
      DeleteKeyInputSelection(r);
      textCut = !InsertTextChar(*r, character, size);
    } else {
      textCut = false;
      ApplyKeyInputChar(r, character, size, shiftDown ? shiftDown() : 0);
    }
  }
  return 0;
}
