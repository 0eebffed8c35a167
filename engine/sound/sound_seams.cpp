#include "engine/sound/sound_seams.h"

#include "engine/sound/sound_table.h"
#include "engine/system/log.h"

// Streaming is not built yet: a sound that would be streamed fails to load.
int AddStreamSoundFile(const char* fileName, int, int, int, int, int) {
  WriteLogFormat("右記のＷＡＶファイルのセットアップに失敗しました：%s \n", fileName);
  return -1;
}
int AddMemoryStreamSource(const void*, int, int, int, int, int, int) {
  WriteLog("ＷＡＶファイルのストリームイメージのセットアップに失敗しました \n");
  return -1;
}
int PrimeStreamSound(int, int) { return -1; }
int PlayStreamSound(int, int, int) { return -1; }
int StopStreamSound(int) { return -1; }
int CheckStreamSoundPlaying(int) { return -1; }
int GetStreamSoundPlayTime(int) { return -1; }

int RefillAllStreamSounds() { return SoundSystemRunning() ? 0 : -1; }
int RefillAllRawSoundPlayers() { return SoundSystemRunning() ? 0 : -1; }
int FinishWaveCapture() { return SoundSystemRunning() ? 0 : -1; }
int DeleteAllRawSoundData() { return SoundSystemRunning() ? 0 : -1; }
int DeleteAllRawSoundPlayers() { return SoundSystemRunning() ? 0 : -1; }

