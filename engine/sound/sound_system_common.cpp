/*
 * Brackets the life of the sound layer: locks and the calls lower units need come first, then the
 * tables are emptied, and a MIDI mode change on a running layer goes through a full stop and
 * start.
 */
#include "engine/sound/music.h"
#include "engine/sound/sound_acm.h"
#include "engine/sound/raw_sound.h"
#include "engine/sound/sound_play.h"
#include "engine/sound/sound_seams.h"
#include "engine/sound/sound_stream.h"
#include "engine/sound/sound_system.h"
#include "engine/sound/sound_table.h"

void BeginSoundStartup() {
  SoundSystemState& s = SoundState();
  CreateSoundLock(&s.soundLock);
  CreateSoundLock(&s.rawSoundLock);
  LoadAcmLibrary();
  // Deleting a sound calls through these pointers with no null test, so they are filled before the
  // tables are emptied.
  SoundLayerImports() = SoundImports{StopStreamSound, StopSoundHandle, WaitWhileSoundPlays};
}

void FinishSoundStartup() {
  ResetStreamSoundList();
  DeleteAllSoundHandles();
  DeleteAllRawSoundData();
  DeleteAllRawSoundPlayers();
}

void AbortSoundStartup() {
  SoundSystemState& s = SoundState();
  DeleteSoundLock(&s.soundLock);
  DeleteSoundLock(&s.rawSoundLock);
}

void ReleaseSoundTables() {
  FinishWaveCapture();
  DeleteAllSoundHandles();
  DeleteAllRawSoundData();
  DeleteAllRawSoundPlayers();
  DeleteAllMusicHandles();
  DeleteMusicTempFile();
}

int ChooseMidiBackend(int midiMode) {
  SoundSystemState& s = SoundState();
  if (midiMode == s.midiMode) return 0;
  // The restart deletes every music; each must be stopped while the mode still names
  // the road it plays on.
  StopEveryMusicOnItsRoad();
  s.midiMode = midiMode;
  // With the layer stopped, storing the mode is enough; nothing has to be restarted.
  if (!SoundSystemRunning()) return 0;
  TerminateSoundSystem();
  return InitSoundSystem();
}
