// Fuzzes key-input editing with arbitrary typed bytes (editing keys, clipboard codes and
// double-byte text included) on strings of arbitrary limits and flags: the string stays
// within its limit, terminated and walkable, and nothing stays allocated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/system/char_input.h"
#include "engine/system/clipboard.h"
#include "engine/system/key_input.h"
#include "engine/system/memory.h"
#include "engine/system/strings.h"

namespace {
const uint8_t* g_shiftBits = nullptr;
size_t g_shiftCount = 0, g_shiftAt = 0;
int NextShift() { return g_shiftCount ? (g_shiftBits[g_shiftAt++ % g_shiftCount] & 1) : 0; }

// The text is whole characters: walked from its start (a lead byte and its trail, or one
// byte) it ends exactly at its length, the cursor and the selection's ends lie on
// character starts, and every character is one the string's flags let in.
bool WalksWhole(const KeyInputRecord& r) {
  const int charset = GetCurrentCharsetIndex();
  bool cursorOnStart = r.cursor == r.length, anchorOnStart = r.selectAnchor == -1 || r.selectAnchor == r.length;
  bool endOnStart = r.selectAnchor == -1 || r.selectEnd == r.length;
  int points = 0, at = 0;
  while (at < r.length) {
    cursorOnStart = cursorOnStart || at == r.cursor;
    anchorOnStart = anchorOnStart || at == r.selectAnchor;
    endOnStart = endOnStart || at == r.selectEnd;
    const int size = IsLeadByteInCharset(r.text + at, charset) ? 2 : 1;
    const unsigned char c = static_cast<unsigned char>(r.text[at]);
    if (r.singleByteOnly && size == 2) return false;
    if (r.doubleByteOnly && size == 1) return false;
    if (r.numericOnly && (size == 2 || !((c >= '0' && c <= '9') || c == '-' || c == '.'))) return false;
    points += c == '.';
    at += size;
  }
  if (r.numericOnly && points > 1) return false;
  return at == r.length && cursorOnStart && anchorOnStart && endOnStart;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  int bytes = 0, blocks = 0;
  GetMemTotals(&bytes, &blocks);
  SetCurrentCharsetIndex(data[0] % 5);
  const int maxLength = 1 + data[1] % 40;
  const int flags = data[2];
  g_shiftBits = data;
  g_shiftCount = size;
  g_shiftAt = 0;
  StoreClipboardString((flags & 0x10) ? "\x82\xa0paste" : "ab");
  ClearCharInputRing();
  int h = MakeKeyInput(maxLength, flags & 1, (flags >> 1) & 1, (flags >> 2) & 1, (flags >> 3) & 1);
  if (h == -1 || SetActiveKeyInput(h) != 0) abort();
  for (size_t i = 3; i < size; ++i) {
    QueueInputChar(data[i]);
    if (i % 7 == 0 || i + 1 == size) FeedKeyInputFromRing(NextShift);
  }
  const KeyInputRecord* r = LookupKeyInputRecord(h);
  if (!r || r->length < 0 || r->length > r->maxLength || r->cursor < 0 || r->cursor > r->length) abort();
  if (r->text[r->length] != '\0') abort();
  if (!WalksWhole(*r)) abort();
  char out[64];
  if (GetKeyInputText(h, out, sizeof(out)) != r->length) abort();
  ReleaseAllKeyInputRecords();
  ClearCharInputRing();
  int bytesAfter = 0, blocksAfter = 0;
  GetMemTotals(&bytesAfter, &blocksAfter);
  if (bytesAfter != bytes || blocksAfter != blocks) abort();
  return 0;
}
