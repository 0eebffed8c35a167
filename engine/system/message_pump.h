// Per-frame message processing, activation handling and the wait while inactive.
#pragma once

int ProcessWindowMessages();
int HandleActivation(int wParam, int isApp);
int ShouldWaitWhileInactive();
void WaitWhileInactive();

// Window procedure side: queues an activation change while messages are being
// processed; 0 when it was not queued (the caller handles it at once).
int QueueActivationEvent(int wParam, int isApp);

// Removes the system-key hooks and unloads the hook library.
void RemoveSystemKeyHooks();

// The services a message-processing pass runs, in their order. The defaults are the
// engine's own; tests may replace entries to watch the order.
struct FrameServiceTable {
  int (*refillStreamSounds)();
  int (*refillRawSoundPlayers)();
  int (*processMainThreadRequests)();
  int (*pollDirectMusic)();
  int (*refreshKeyboard)(int pumpFirst);
  int (*updatePadVibration)();
  int (*pumpNetwork)(int flag);
  int (*processKeyInput)();
  int (*refreshMovieOverlays)();
};
FrameServiceTable& FrameServices();
void ResetFrameServices();

// The screen repaint of partial WM_PAINTs and of the inactive wait (64 ms apart at
// most). Tests may replace it to watch that limit; nullptr restores RepaintScreen.
void SetRepaintService(int (*repaint)());
int RunRepaintService();

// Set while a frame is being presented (graphics); drawing calls do not wait then.
void SetPresentingFrame(int presenting);
// Graphics: a finished frame reached the window. The next WM_PAINT then asks for
// nothing the frames do not already show.
void NoteFramePresented();
