// The music handles' platform calls under Windows: MCI "sequencer" commands through
// the engine's bound mciSendCommandA, DirectMusic segments on the sound start-up's
// performance, and the temporary MIDI file.
#include <windows.h>
#include <mmsystem.h>
#include <dmusicc.h>
#include <dmusici.h>

#include "engine/sound/music.h"
#include "engine/sound/sound_table.h"
#include "engine/system/engine_state.h"
#include "engine/system/main_window.h"
#include "engine/system/platform.h"
#include "engine/system/win_file.h"

namespace {

using MciSendCommandFn = MCIERROR(WINAPI*)(MCIDEVICEID, UINT, DWORD_PTR, DWORD_PTR);
constexpr int kMciSendCommandSlot = 8;  // winmm entry bound at engine start

// An unbound entry gives a nonzero error, so the callers see it as an ordinary failed command.
MCIERROR SendMci(MCIDEVICEID device, UINT message, DWORD_PTR flags, void* params) {
  auto send = reinterpret_cast<MciSendCommandFn>(SystemState().libs.winmmProcs[kMciSendCommandSlot]);
  if (!send) return MCIERR_INTERNAL;
  return send(device, message, flags, reinterpret_cast<DWORD_PTR>(params));
}

// MCI posts its completion message to this window when a play started with MCI_NOTIFY ends.
DWORD_PTR NotifyWindow() { return DWORD_PTR(ReadMainWindow()); }

int MciOpen(const char* fileName, uint32_t* deviceId) {
  MCI_OPEN_PARMSA open{};
  open.lpstrDeviceType = "sequencer";
  open.lpstrElementName = fileName;
  // Sent to device 0 because no id exists until the open succeeds. The two flags tell MCI that the
  // type and file name fields are filled in.
  if (SendMci(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, &open) != 0) return -1;
  *deviceId = open.wDeviceID;
  return 0;
}

int MciStatusPort(uint32_t deviceId, uint32_t* port) {
  MCI_STATUS_PARMS status{};
  status.dwItem = MCI_SEQ_STATUS_PORT;
  if (SendMci(deviceId, MCI_STATUS, MCI_STATUS_ITEM, &status) != 0) return -1;
  *port = uint32_t(status.dwReturn);
  return 0;
}

int MciPlay(uint32_t deviceId, int fromStart) {
  MCI_PLAY_PARMS play{};
  play.dwCallback = NotifyWindow();
  DWORD flags = MCI_NOTIFY;
  // Without MCI_FROM, MCI ignores dwFrom and plays on from the current position.
  if (fromStart) {
    flags |= MCI_FROM;
    play.dwFrom = 0;
  }
  return SendMci(deviceId, MCI_PLAY, flags, &play) == 0 ? 0 : -1;
}

int MciClose(uint32_t deviceId) { return SendMci(deviceId, MCI_CLOSE, 0, nullptr) == 0 ? 0 : -1; }

// A new file made by the file layer (prefix "tmp", user's temporary folder), holding
// the bytes.
int WriteTempFile(char* nameOut, const void* data, int size) {
  // An empty name means there is no file, and DeleteFileByName skips it.
  nameOut[0] = '\0';
  HANDLE file = static_cast<HANDLE>(MakeTempFile(nameOut));
  if (!file || file == INVALID_HANDLE_VALUE) {
    nameOut[0] = '\0';
    return -1;
  }
  DWORD written = 0;
  BOOL ok = WriteFile(file, data, DWORD(size), &written, nullptr);
  CloseHandle(file);
  // A short write counts as failure too. The name stays in nameOut then, so the caller can still
  // delete the file.
  return ok && written == DWORD(size) ? 0 : -1;
}

void DeleteFileByName(const char* fileName) {
  if (fileName && fileName[0]) DeleteFileA(fileName);
}

IDirectMusicSegment8* Segment(void* segment) { return static_cast<IDirectMusicSegment8*>(segment); }

int CreateSegment(const void* data, int size, void** segment) {
  SoundSystemState& s = SoundState();
  if (!s.musicLoader || !s.performance) return -1;
  // Empties the loader's segment cache before a new segment is read from memory.
  s.musicLoader->ClearCache(CLSID_DirectMusicSegment);
  DMUS_OBJECTDESC desc{};
  desc.dwSize = sizeof desc;
  // The loader looks only at the fields flagged here: the class and the memory block.
  desc.dwValidData = DMUS_OBJ_CLASS | DMUS_OBJ_MEMORY;
  desc.guidClass = CLSID_DirectMusicSegment;
  desc.llMemLength = size;
  desc.pbMemData = static_cast<LPBYTE>(const_cast<void*>(data));
  IDirectMusicSegment8* made = nullptr;
  if (FAILED(s.musicLoader->GetObject(&desc, IID_IDirectMusicSegment8, reinterpret_cast<void**>(&made))) || !made)
    return -1;
  // Tells the segment that it holds a standard MIDI file. This has to precede Download, which
  // picks the instruments accordingly.
  made->SetParam(GUID_StandardMIDIFile, 0xFFFFFFFF, 0, 0, nullptr);
  // Loads the instruments into the performance; ReleaseSegment undoes it with Unload.
  made->Download(s.performance);
  *segment = made;
  return 0;
}

int PlaySegment(void* segment, int repeatForever) {
  SoundSystemState& s = SoundState();
  // The count is of extra repeats, so 0 plays the segment once. It is set before the start so that
  // it applies to this play.
  Segment(segment)->SetRepeats(repeatForever ? DMUS_SEG_REPEAT_INFINITE : 0);
  HRESULT hr = s.performance->PlaySegmentEx(Segment(segment), nullptr, nullptr, DMUS_SEGF_REFTIME, 0, nullptr,
                                            nullptr, nullptr);
  return FAILED(hr) ? -1 : 0;
}

int StopSegment(void* segment) {
  // Time 0 with no flags stops the segment at once. The result of StopEx is not passed on.
  SoundState().performance->StopEx(Segment(segment), 0, 0);
  return 0;
}

int IsSegmentPlaying(void* segment) {
  // S_FALSE is the answer for not playing; any other result counts as playing.
  return SoundState().performance->IsPlaying(Segment(segment), nullptr) != S_FALSE ? 1 : 0;
}

// Our own reference goes last, since Unload and the loader call still use the segment. The null
// checks let a segment be released after the performance or loader is gone.
void ReleaseSegment(void* segment) {
  SoundSystemState& s = SoundState();
  IDirectMusicSegment8* seg = Segment(segment);
  if (s.performance) seg->Unload(s.performance);
  if (s.musicLoader) s.musicLoader->ReleaseObjectByUnknown(seg);
  seg->Release();
}

int SetMasterVolume(int32_t level) {
  // SetGlobalParam takes an address and a size, so the level is first copied into a long, the type
  // this parameter uses.
  long value = level;
  return FAILED(SoundState().performance->SetGlobalParam(GUID_PerfMasterVolume, &value, sizeof value)) ? -1 : 0;
}

}  // namespace

MusicPlatform& CurrentMusicPlatform() {
  // The entries are matched by position, so their order must follow the fields of MusicPlatform.
  static MusicPlatform platform{MciOpen,         MciStatusPort, MciPlay,        MciClose,
                                WriteTempFile,   DeleteFileByName, CreateSegment, PlaySegment,
                                StopSegment,     IsSegmentPlaying, ReleaseSegment, SetMasterVolume,
                                PlatformMillisecondClock};
  return platform;
}

int HandleMidiNotify() {
  // Passes the two-argument overload a successful notification for the device now held in the
  // music state.
  MusicState& m = Music();
  return HandleMidiNotify(kMciNotifySuccessful, m.mciDevice);
}
