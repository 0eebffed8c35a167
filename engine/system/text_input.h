// Text input and the input method editor: the per-frame feed of typed characters into
// the active key-input string, and the IME's composition, candidate list and open
// status as the window procedure reports them. Windows back-end:
// engine/system/win32/text_input.cpp. Main thread only.
#pragma once
#include <cstdint>

#include "engine/system/char_input.h"
#include "engine/system/key_input.h"

constexpr int kImeTextBytes = 1024;
constexpr int kImeClauseBytes = 4096;

struct ImeState {
  int useFlag;
  int openStatus;
  int composing;
  int compositionCursor;  // characters
  char composition[kImeTextBytes];
  char savedComposition[kImeTextBytes];
  uint32_t clauses[kImeClauseBytes / 4];
  int clauseCount;
  unsigned char attributes[kImeTextBytes];
  int attributeCount;
  void* candidateList;  // tracked; CANDIDATELIST
  int candidateListSize;
  int refreshStep;      // 1..4: restore the composition after reactivation
  int messageSeen;
  int inOpenStatus;     // guard of IMN_SETOPENSTATUS
  int limitToRoom;      // composition limits; nothing in the engine sets them
  int byteLimit;
};
const ImeState& ReadImeState();

int InitKeyInputSystem();
int ProcessKeyInput();
int DeleteKeyInputHandle(int handle);
int DeleteAllKeyInputs();
int SetImeEnabled(int flag);
int GetImeUseFlag();
int GetImeOpenStatus();
void SetImeRefreshStep(int step);
intptr_t HandleImeMessage(unsigned message, uintptr_t wParam, void* window, intptr_t lParam);

// The fifteen key-input colours (ScreenColor values) InitKeyInputSystem sets.
const uint32_t* KeyInputColors();
