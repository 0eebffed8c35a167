// Playing, stopping and volume of loaded sounds; lengths and positions.
#pragma once
#include <cstdint>

struct SoundHandleRecord;

int PlaySoundHandle(int sound, int playType, int fromStart);
// Waits while the sound plays, pumping window messages, until a quit request.
void WaitWhileSoundPlays(int sound);
int PrepareNextSoundBuf(SoundHandleRecord* record, int fromStart);
int StopSoundHandle(int sound);
int SetSoundHandleVolume(int volume, int sound);
int CheckSoundHandlePlaying(int sound);
int GetSoundTotalSamples(int sound);
int GetSoundTotalTime(int sound);
int GetSoundHandlePlayTime(int sound);
// Public volume 0..255 to hundredths of a decibel (0 .. -10000).
int SoundVolumeToDecibels(int volume);
