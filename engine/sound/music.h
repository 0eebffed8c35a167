// Music handles: Standard MIDI images played through MCI ("sequencer", with a
// temporary copy of the file) or through a DirectMusic segment, one at a time.
// The platform calls sit behind MusicPlatform: midi/ fills it under Windows, tests
// install recording fakes.
#pragma once
#include <cstdint>

constexpr int kMaxMusicHandles = 256;
constexpr int kMusicHandleKind = 8;

// MCI notification codes (MCI_NOTIFY_*).
constexpr uint32_t kMciNotifySuccessful = 0x1;
constexpr uint32_t kMciNotifySuperseded = 0x2;
constexpr uint32_t kMciNotifyAborted = 0x4;
constexpr uint32_t kMciNotifyFailure = 0x8;
constexpr uint32_t kMidiMapperPort = 0xFFFF;

struct MusicHandleRecord {
  int32_t check;
  int32_t playing;
  int32_t started;  // DirectMusic: the poll has seen the segment playing
  void* data;       // owned MIDI image
  int32_t size;
  void* segment;    // IDirectMusicSegment8, DirectMusic mode only
  uint32_t playStartMs;
};

struct MusicPlatform {
  // MCI ("sequencer"). Each returns 0 on success.
  int (*mciOpen)(const char* fileName, uint32_t* deviceId);
  int (*mciStatusPort)(uint32_t deviceId, uint32_t* port);
  int (*mciPlay)(uint32_t deviceId, int fromStart);  // with notify to the main window
  int (*mciClose)(uint32_t deviceId);
  // Temporary file: creates it holding the bytes and writes its name; 0 on success.
  int (*writeTempFile)(char* nameOut, const void* data, int size);
  void (*deleteFile)(const char* fileName);
  // DirectMusic. createSegment logs nothing; 0 on success.
  int (*createSegment)(const void* data, int size, void** segment);
  int (*playSegment)(void* segment, int repeatForever);
  int (*stopSegment)(void* segment);
  // 1 playing (any answer but S_FALSE), 0 not.
  int (*isSegmentPlaying)(void* segment);
  void (*releaseSegment)(void* segment);
  int (*setMasterVolume)(int32_t level);
  // Milliseconds clock for the NORMAL-play start timeout.
  uint32_t (*milliseconds)();
};

MusicPlatform& CurrentMusicPlatform();

int AddMusicData();
int CreateMusicFromMemory(const void* data, int size);
int LoadMusicMem(const char* fileName);
int PlayMusicHandle(int music, int playType);
int StopMusicHandle(int music);
int CheckMusicHandlePlaying(int music);
int SetMusicPlayVolume(int volume);
int DeleteMusicHandle(int music);
int DeleteAllMusicHandles();
int PollDirectMusicPlayState();
// From the window procedure for MM_MCINOTIFY: the notify code (wParam) and the
// device that sent it (lParam).
int HandleMidiNotify(uint32_t notifyCode, uint32_t deviceId);
// For a window procedure that passes nothing on: a successful end of the open device.
int HandleMidiNotify();
int StopCurrentMusic();
// Before the MIDI road changes: stops every music through the road it plays on (the
// mode still names that road), so none of it plays on, or answers, after the change.
int StopEveryMusicOnItsRoad();
// Shut-down: removes the temporary MIDI file when one is left.
void DeleteMusicTempFile();

// Test access to the engine-wide music state.
struct MusicState {
  int32_t currentMusic;
  uint32_t mciDevice;
  int32_t mciPlaying;
  int32_t loop;
  char tempFileName[260];
  int32_t tempFileInUse;
  int32_t liveCount;
  int32_t areaEnd;
  int32_t nextCheck;
  MusicHandleRecord* records[kMaxMusicHandles];
};
MusicState& Music();
