/*
 * Keeps the Windows input method editor and the engine's key-input handles in step. Window
 * messages enter through HandleImeMessage, which copies composition, cursor, clauses and
 * candidates into the shared g_ime record and queues committed text. ProcessKeyInput, a separate
 * call, carries out a pending IME refresh, applies the composition limit and then feeds waiting
 * characters to the active handle. Imm32 is reached through procedure pointers bound at start-up,
 * and ContextScope holds an input context just as long as one method needs it. InitKeyInputSystem
 * wipes g_ime and fills the colour table, so it comes before the rest.
 */
#include "engine/system/text_input.h"

#include <windows.h>
#include <imm.h>

#include <cstring>

#include "engine/korvex.h"
#include "engine/system/engine_state.h"
#include "engine/system/log.h"
#include "engine/system/memory.h"
#include "engine/system/message_pump.h"
#include "engine/system/startup.h"
#include "engine/system/strings.h"
#include "engine/system/time.h"
#include "engine/system/win32/libraries.h"

namespace {
ImeState g_ime{};
uint32_t g_colors[15];

HWND MainWindow() { return static_cast<HWND>(SystemState().window); }

// Imm32 entry points bound at start-up, in the order of the binding table.
template <typename F>
F Imm(int index) {
  return reinterpret_cast<F>(SystemState().libs.immProcs[index]);
}
using ImmGetContextFn = HIMC(WINAPI*)(HWND);
using ImmReleaseContextFn = BOOL(WINAPI*)(HWND, HIMC);
using ImmGetOpenStatusFn = BOOL(WINAPI*)(HIMC);
using ImmNotifyImeFn = BOOL(WINAPI*)(HIMC, DWORD, DWORD, DWORD);
using ImmSetOpenStatusFn = BOOL(WINAPI*)(HIMC, BOOL);
using ImmGetCandidateListFn = DWORD(WINAPI*)(HIMC, DWORD, LPCANDIDATELIST, DWORD);
using ImmGetCompositionStringFn = LONG(WINAPI*)(HIMC, DWORD, LPVOID, DWORD);
using ImmSetCompositionStringFn = BOOL(WINAPI*)(HIMC, DWORD, LPVOID, DWORD, LPVOID, DWORD);
// The values are positions in the start-up binding table, so they must change together with it.
// Entry 3 is not used here, which is why the numbering jumps from 2 to 4.
enum ImmIndex {
  kGetContext = 0, kReleaseContext = 1, kGetOpenStatus = 2, kNotifyIme = 4, kSetOpenStatus = 5,
  kGetCandidateList = 6, kGetCompositionString = 7, kSetCompositionString = 8,
};

bool ImmBound() { return SystemState().libs.imm && Imm<ImmGetContextFn>(kGetContext); }

// The input context of the main window for the length of a scope.
struct ContextScope {
  HWND window;
  HIMC context = nullptr;
  explicit ContextScope(HWND w) : window(w) {
    if (ImmBound() && window) context = Imm<ImmGetContextFn>(kGetContext)(window);
  }
  ~ContextScope() {
    if (context) Imm<ImmReleaseContextFn>(kReleaseContext)(window, context);
  }
};

// Reads a composition-string part into buffer (always terminated); the byte count.
int ReadCompositionPart(HIMC context, DWORD part, void* buffer, int size, bool text) {
  auto get = Imm<ImmGetCompositionStringFn>(kGetCompositionString);
  if (!get) return 0;
  LONG n = get(context, part, buffer, static_cast<DWORD>(text ? size - 1 : size));
  // ImmGetCompositionString reports errors as negative numbers; they count as an empty part, so
  // the terminator below lands at buffer[0].
  if (n < 0) n = 0;
  // Text keeps one byte back for the terminator: with size 1024 at most 1023 bytes count, and
  // buffer[1023] can still take the zero. Binary parts may fill the whole buffer and get no
  // terminator.
  if (n > (text ? size - 1 : size)) n = text ? size - 1 : size;
  if (text) static_cast<char*>(buffer)[n] = '\0';
  return static_cast<int>(n);
}

void FreeCandidateList() {
  if (g_ime.candidateList) FreeMem(g_ime.candidateList);
  g_ime.candidateList = nullptr;
  g_ime.candidateListSize = 0;
}

// The committed text, however long, queued whole: asked for its size first, since the
// composition buffers' 1024 bytes would cut it (inside a character, too).
void QueueCompositionResult(HIMC context) {
  auto get = Imm<ImmGetCompositionStringFn>(kGetCompositionString);
  if (!get) return;
  const LONG size = get(context, GCS_RESULTSTR, nullptr, 0);
  if (size <= 0) return;
  char* text = static_cast<char*>(AllocMem(static_cast<size_t>(size), "text_input", __LINE__));
  if (!text) return;
  const LONG n = get(context, GCS_RESULTSTR, text, static_cast<DWORD>(size));
  if (n > 0) QueueInputText(text, n < size ? static_cast<int>(n) : static_cast<int>(size));
  FreeMem(text);
}

// The flag bits in lParam tell which parts changed, and just those are fetched. The order matters:
// composition text first, then the cursor, because Imm32 gives the cursor as a byte offset and it
// is turned into characters against the text stored in g_ime.
void OnComposition(HWND window, LPARAM lParam) {
  ContextScope scope(window);
  if (!scope.context) return;
  HIMC context = scope.context;
  if (lParam & GCS_COMPSTR) ReadCompositionPart(context, GCS_COMPSTR, g_ime.composition, kImeTextBytes, true);
  if (lParam & GCS_RESULTSTR) {
    QueueCompositionResult(context);
    ReadCompositionPart(context, GCS_COMPSTR, g_ime.composition, kImeTextBytes, true);
  }
  if (lParam & GCS_CURSORPOS) {
    auto get = Imm<ImmGetCompositionStringFn>(kGetCompositionString);
    LONG position = get ? get(context, GCS_CURSORPOS, nullptr, 0) : 0;
    g_ime.compositionCursor = CountCharsInBytes(g_ime.composition, static_cast<int>(position));
  }
  if (lParam & GCS_COMPCLAUSE) {
    // Clause boundaries are 4-byte offsets and include the closing one: two clauses come as 12
    // bytes, so clauseCount becomes 3.
    g_ime.clauseCount = ReadCompositionPart(context, GCS_COMPCLAUSE, g_ime.clauses, kImeClauseBytes, false) / 4;
  }
  if (lParam & GCS_COMPATTR) {
    g_ime.attributeCount = ReadCompositionPart(context, GCS_COMPATTR, g_ime.attributes, kImeTextBytes, false);
  }
}

// Asks for the size first, then for the data, and stores candidate list 0 as one raw block owned
// by g_ime. A size of zero returns before the old list is freed, so that one stays.
void FetchCandidateList(HWND window) {
  ContextScope scope(window);
  auto get = Imm<ImmGetCandidateListFn>(kGetCandidateList);
  if (!scope.context || !get) return;
  DWORD size = get(scope.context, 0, nullptr, 0);
  if (size == 0) {
    WriteLogFormat("漢字変換候補のデータサイズが０でした  DefHWND:%x IMC:%x\n",
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(window)),
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(scope.context)));
    return;
  }
  FreeCandidateList();
  void* list = AllocMem(size, "text_input", __LINE__);
  if (!list) {
    ExitOnFatalErrorFormat("漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ %d バイト )",
                           static_cast<int>(size));
  }
  g_ime.candidateList = list;
  g_ime.candidateListSize = static_cast<int>(size);
  if (get(scope.context, 0, static_cast<LPCANDIDATELIST>(list), size) == 0) {
    FreeCandidateList();
    WriteLogFormat("漢字変換候補の取得に失敗しました  BufSize:%d\n", static_cast<int>(size));
  }
}

LRESULT OnOpenStatus(HWND window, WPARAM wParam, LPARAM lParam) {
  // The message loop below can bring a further open-status notice in here; the flag makes such a
  // nested call return at once instead of pumping again.
  if (g_ime.inOpenStatus) return 0;
  g_ime.inOpenStatus = 1;
  LRESULT result = DefWindowProcA(window, WM_IME_NOTIFY, wParam, lParam);
  uint64_t start = GetMicrosecondCount(0);
  // Messages are handled for up to 2000 microseconds, 2 ms, before the status is asked for; a
  // nonzero result from the pump ends the wait early.
  while (GetMicrosecondCount(0) - start < 2000) {
    if (ProcessWindowMessages() != 0) break;
  }
  ContextScope scope(window);
  auto status = Imm<ImmGetOpenStatusFn>(kGetOpenStatus);
  if (scope.context && status) g_ime.openStatus = status(scope.context) ? 1 : 0;
  g_ime.inOpenStatus = 0;
  return result;
}

LRESULT OnNotify(HWND window, WPARAM wParam, LPARAM lParam) {
  switch (wParam) {
    case IMN_OPENCANDIDATE:
    case IMN_CHANGECANDIDATE:
    case IMN_SETCANDIDATEPOS:
      FetchCandidateList(window);
      return 0;
    case IMN_CLOSECANDIDATE:
      FreeCandidateList();
      return 0;
    case IMN_SETOPENSTATUS:
      return OnOpenStatus(window, wParam, lParam);
    default:
      return DefWindowProcA(window, WM_IME_NOTIFY, wParam, lParam);
  }
}

// Reactivation with the IME open: cancel the composition, close and reopen the IME and
// put the saved composition back, from the step reached on.
void RunImeRefresh() {
  // Steps 1 to 4 name the point to resume from: 1 does everything, 2 skips the save and cancel, 3
  // skips the closing too, and 4 goes straight to the last block. Any other value means no refresh
  // is pending.
  int step = g_ime.refreshStep;
  if (step < 1 || step > 4) return;
  HWND window = MainWindow();
  ContextScope scope(window);
  HIMC context = scope.context;
  auto setOpen = Imm<ImmSetOpenStatusFn>(kSetOpenStatus);
  if (step <= 1 && context) {
    // The copy must come before the cancel: cancelling makes the IME end the composition, and the
    // WM_IME_ENDCOMPOSITION case empties g_ime.composition.
    std::memcpy(g_ime.savedComposition, g_ime.composition, kImeTextBytes);
    Imm<ImmNotifyImeFn>(kNotifyIme)(context, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
  }
  if (step <= 2 && context && setOpen) setOpen(context, FALSE);
  if (step <= 3 && context && setOpen) setOpen(context, TRUE);
  if (context && setOpen) {
    setOpen(context, TRUE);
    auto setString = Imm<ImmSetCompositionStringFn>(kSetCompositionString);
    DWORD n = static_cast<DWORD>(std::strlen(g_ime.savedComposition));
    if (setString) setString(context, SCS_SETSTR, g_ime.savedComposition, n, nullptr, 0);
  }
  g_ime.refreshStep = 0;
}

// Keeps the composition within the limits, when one is set.
void ApplyCompositionLimit() {
  if (!g_ime.limitToRoom && g_ime.byteLimit <= 0) return;
  int limit = kImeTextBytes - 1;
  if (g_ime.limitToRoom) {
    KeyInputRecord* r = LookupKeyInputRecord(GetActiveKeyInput());
    // With maxLength 20 and length 15 the room is 5 bytes; a byteLimit of 3 would lower that to 3,
    // one of 8 changes nothing.
    if (r) limit = r->maxLength - r->length;
  }
  if (g_ime.byteLimit > 0 && g_ime.byteLimit < limit) limit = g_ime.byteLimit;
  ContextScope scope(MainWindow());
  if (!scope.context) return;
  char text[kImeTextBytes];
  int n = ReadCompositionPart(scope.context, GCS_COMPSTR, text, kImeTextBytes, true);
  if (n <= limit) return;
  int cut = 0;
  // Cuts between characters: with limit 5 and three double-byte characters, n is 6 and cut goes to
  // 2, then 4, and stops, since 6 is over the limit. A lead byte with nothing after it counts as
  // one byte.
  while (cut < n) {
    int size = (IsLeadByteInCharset(text + cut, GetCurrentCharsetIndex()) && cut + 1 < n) ? 2 : 1;
    if (cut + size > limit) break;
    cut += size;
  }
  text[cut] = '\0';
  Imm<ImmNotifyImeFn>(kNotifyIme)(scope.context, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
  auto setString = Imm<ImmSetCompositionStringFn>(kSetCompositionString);
  if (setString) setString(scope.context, SCS_SETSTR, text, static_cast<DWORD>(cut), nullptr, 0);
}

int EitherShiftDown() { return TestKeyDown(0x2A) == 1 || TestKeyDown(0x36) == 1; }
}  // namespace

const ImeState& ReadImeState() { return g_ime; }
const uint32_t* KeyInputColors() { return g_colors; }

int InitKeyInputSystem() {
  WriteLog("文字コードバッファの初期化を行います... ");
  ClearCharInputRing();
  // The list has to be freed while g_ime still points at it; the assignment below forgets the
  // pointer.
  FreeCandidateList();
  g_ime = ImeState{};
  ReleaseAllKeyInputRecords();
  static const int kRgb[15][3] = {
      {255, 255, 255}, {255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {255, 255, 255},
      {255, 0, 0},     {255, 255, 20},  {0, 0, 0},     {0, 0, 0},     {0, 0, 0},
      {255, 255, 0},   {0, 0, 0},       {255, 255, 255}, {0, 0, 0},   {128, 128, 128},
  };
  for (int i = 0; i < 15; ++i) g_colors[i] = MakeScreenColor(kRgb[i][0], kRgb[i][1], kRgb[i][2]);
  KeyInputTiming& t = KeyInputTimes();
  t.blinkPeriod = 500;
  t.cursorVisible = 1;
  t.lastInputTime = 0;
  WriteLog("完了しました\n");
  return 0;
}

int ProcessKeyInput() {
  // Runs before the handle check, so a pending refresh is done even with no active input.
  RunImeRefresh();
  int active = GetActiveKeyInput();
  if (active == -1) return 0;
  KeyInputRecord* r = LookupKeyInputRecord(active);
  if (!r) return -1;
  if (r->ended) return 0;
  ApplyCompositionLimit();
  return FeedKeyInputFromRing(EitherShiftDown);
}

int DeleteKeyInputHandle(int handle) {
  int anyLeft = 1;
  if (ReleaseKeyInputRecord(handle, &anyLeft) != 0) return -1;
  if (!anyLeft) SetImeEnabled(0);
  return 0;
}

int DeleteAllKeyInputs() {
  ReleaseAllKeyInputRecords();
  ClearCharInputRing();  // composed text still waiting is allocated memory
  return 0;
}

int SetImeEnabled(int flag) {
  if (flag == g_ime.useFlag) return 0;
  if (BoundWinnlsEnableIme() && MainWindow()) BoundWinnlsEnableIme()(MainWindow(), flag ? TRUE : FALSE);
  g_ime.useFlag = flag;
  // Drops what the IME had on show, so that ReadImeState gives no stale composition or candidates
  // while it is off.
  if (!flag) {
    FreeCandidateList();
    g_ime.composition[0] = '\0';
    g_ime.composing = 0;
  }
  return 0;
}

int GetImeUseFlag() { return g_ime.useFlag; }
int GetImeOpenStatus() { return g_ime.openStatus; }
void SetImeRefreshStep(int step) { g_ime.refreshStep = step; }

intptr_t HandleImeMessage(unsigned message, uintptr_t wParam, void* windowHandle, intptr_t lParam) {
  HWND window = static_cast<HWND>(windowHandle);
  g_ime.messageSeen = 1;
  StampKeyInputTime();
  switch (message) {
    case WM_IME_STARTCOMPOSITION:
      g_ime.composing = 1;
      g_ime.compositionCursor = 0;
      return 0;
    case WM_IME_ENDCOMPOSITION:
      g_ime.composition[0] = '\0';
      g_ime.composing = 0;
      return 0;
    // Not passed on to DefWindowProcA, which would send the committed text once more as
    // WM_IME_CHAR messages besides the copy OnComposition queues.
    case WM_IME_COMPOSITION:
      OnComposition(window, lParam);
      return 0;
    case WM_IME_SETCONTEXT:
      // lParam 0: the IME shows none of its own windows.
      return DefWindowProcA(window, message, wParam, 0);
    case WM_IME_NOTIFY:
      return OnNotify(window, wParam, lParam);
    default:
      return 0;
  }
}
