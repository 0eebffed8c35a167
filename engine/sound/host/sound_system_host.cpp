// Native stand-in of the sound start-up: no device, a stand-in device object that marks
// the sound layer as running, and music through whatever MusicPlatform tests set.
#include "engine/sound/music.h"
#include "engine/sound/sound_acm.h"
#include "engine/sound/sound_seams.h"
#include "engine/sound/sound_system.h"
#include "engine/sound/sound_table.h"
#include "engine/system/log.h"

#include "engine/sound/host/sound_buf_host.h"

namespace {
struct HostDevice {
  int unused;
};
HostDevice g_device;
int g_pumpResult = 0;
}  // namespace

void HostSetPumpResult(int result) { g_pumpResult = result; }
int PumpSoundWindowMessages() { return g_pumpResult; }

void LoadAcmLibrary() {}
void UnloadAcmLibrary() {}

MusicPlatform& CurrentMusicPlatform() {
  static MusicPlatform platform{};
  return platform;
}

int InitSoundSystem() {
  SoundSystemState& s = SoundState();
  if (s.directSound) return -1;
  BeginSoundStartup();
  if (s.midiMode != 0 && s.midiMode != 1) s.midiMode = 0;
  s.directSound = reinterpret_cast<IDirectSound*>(&g_device);
  ResetSoundLoadDefaults();
  FinishSoundStartup();
  WriteLog("DirectSound の初期化は正常に終了しました\n");
  return 0;
}

int TerminateSoundSystem() {
  SoundSystemState& s = SoundState();
  if (!s.directSound) return -1;
  ReleaseSoundTables();
  AbortSoundStartup();
  s.directSound = nullptr;
  UnloadAcmLibrary();
  WriteLog("DirectSound の終了処理は正常に終了しました\n");
  return 0;
}
