// Per-frame message processing, activation handling and the wait while inactive.
#pragma once

// A pass nested inside an engine call (every caller in the engine): it pumps, and the
// activation changes it meets wait for the outermost pass.
int ProcessWindowMessages();
// The game's per-frame pass (ProcessEngineMessages): the outermost pass unless another
// pass or an engine wait is under way; only there do activations run their recovery.
int ProcessOutermostWindowMessages();
// Passes and engine waits under way around the caller beyond the outermost pass: 0 at
// the game's own level or in the outermost pass itself.
int MessagePassNesting();
// A public engine call that is neither a pass nor a wait but may meet an activation (a
// recovery or a mode change making the device): between the two, activation changes
// wait in the queue for the outermost pass, as in a nested pass. Main thread only; the
// enter's result goes to the leave.
int EnterActivationHoldingCall();
void LeaveActivationHoldingCall(int entered);
// Called at the start of every main-thread pass with 1 for the outermost; tests count
// passes with it. nullptr: none.
void SetMessagePassHook(void (*hook)(int outermost));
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
