// Start-up and shut-down of the sound layer, and the choice of MIDI back end.
#pragma once

int InitSoundSystem();
int TerminateSoundSystem();
int ChooseMidiBackend(int midiMode);

// Steps shared by the platform start-ups (sound_system_common.cpp).
// Creates the two locks (when missing) and loads the ACM entry points.
void BeginSoundStartup();
// Empties the tables of a fresh start.
void FinishSoundStartup();
// A failed start-up: the locks go again.
void AbortSoundStartup();
// Shut-down steps up to the locks: capture, sounds, raw sounds, music, temp file.
void ReleaseSoundTables();
