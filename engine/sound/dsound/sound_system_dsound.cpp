// Sound start-up and shut-down under Windows: DirectSound created directly (MCI road)
// or by a DirectMusic performance (DirectMusic road), the primary format, the silent
// looping buffer and the device log. COM objects come from the engine's bound
// CoCreateInstance, which is also where tests put their fakes.
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>
#include <dmusicc.h>
#include <dmusici.h>

#include "engine/sound/sound_seams.h"
#include "engine/sound/sound_stream.h"
#include "engine/sound/sound_system.h"
#include "engine/sound/sound_table.h"
#include "engine/system/engine_state.h"
#include "engine/system/log.h"
#include "engine/system/message_pump.h"
#include "engine/system/win32/libraries.h"

#include <atomic>

// InitSoundSystem brings up DirectSound by one of two roads, and TerminateSoundSystem takes it
// down again. Both work on the shared SoundState, where a non-null directSound means that sound is
// running: starting refuses when it is set, ending when it is not. Whichever road succeeds, the
// same steps follow: silent buffer, load defaults, device log and, on more than one processor, the
// stream thread. Shut-down ends that thread first, then frees the sounds, the music objects and
// the buffers, and DirectSound after them.
constexpr DWORD kSilentBufferFlags = DSBCAPS_GLOBALFOCUS | DSBCAPS_STATIC;
// 0x8000 for global focus, which keeps the buffer playing when another window is in front, plus
// 0x2 for static.
static_assert(kSilentBufferFlags == 0x8002, "silent buffer flags");

// Declared ahead because the functions in the unnamed namespace pass both as callbacks before they
// are defined.
BOOL CALLBACK EnumSoundDeviceCallback(LPGUID guid, LPCSTR description, LPCSTR module, LPVOID context);
DWORD WINAPI SoundStreamThread(LPVOID parameter);

namespace {

// The stream thread: 1 asks it to end, 2 is its answer; anything else lets it run.
struct StreamThreadState {
  // Null while no stream thread exists; EndStreamThread then has nothing to do.
  HANDLE thread;
  DWORD id;
  std::atomic<int> endFlag;
};
StreamThreadState g_streamThread{nullptr, 0, {0}};

void StartStreamThread() {
  if (SystemState().processorCount <= 1) return;
  g_streamThread.endFlag = 0;
  // Created suspended so that the priority is in place before the first pass runs.
  g_streamThread.thread = CreateThread(nullptr, 0, SoundStreamThread, nullptr, CREATE_SUSPENDED, &g_streamThread.id);
  if (!g_streamThread.thread) return;
  SetThreadPriority(g_streamThread.thread, THREAD_PRIORITY_TIME_CRITICAL);
  ResumeThread(g_streamThread.thread);
}

// Waits for the thread's answer while serving window messages; a quit request ends the
// wait early, so the handle is then waited on as well: the thread must be gone before
// the sounds and locks are.
void EndStreamThread() {
  if (!g_streamThread.thread) return;
  g_streamThread.endFlag = 1;
  if (ProcessWindowMessages() == 0) {
    // The thread looks at the flag only between passes, so its answer can take one whole pass and
    // a 30 ms sleep.
    while (g_streamThread.endFlag != 2) {
      Sleep(2);
      if (ProcessWindowMessages() != 0) break;
    }
  }
  WaitForSingleObject(g_streamThread.thread, INFINITE);
  CloseHandle(g_streamThread.thread);
  g_streamThread.thread = nullptr;
  g_streamThread.id = 0;
}

// Only the DirectMusic road returns FallBackToMci, and only when its loader cannot be created.
// Failed ends the start-up.
enum class RoadResult { Started, FallBackToMci, Failed };

// The output is nulled first, so it is null even when no create function is bound.
HRESULT CreateObject(REFCLSID clsid, DWORD context, REFIID iid, void** object) {
  *object = nullptr;
  CoCreateInstanceFn create = BoundCoCreateInstance();
  if (!create) return E_FAIL;
  return create(clsid, nullptr, context, iid, object);
}

// Nulls the caller's pointer, so releasing twice, or releasing something never made, does nothing.
template <typename T>
void ReleaseObject(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

void LogMidiPorts(IDirectMusic8* music) {
  for (DWORD index = 0;; ++index) {
    DMUS_PORTCAPS caps{};
    caps.dwSize = sizeof caps;
    // Past the last port EnumPort returns S_FALSE, which SUCCEEDED would accept, so the loop must
    // compare with S_OK.
    if (music->EnumPort(index, &caps) != S_OK) break;
    char description[256] = {};
    // One byte is held back so that the zeroed array stays terminated even when the text fills it.
    WideCharToMultiByte(CP_ACP, 0, caps.wszDescription, -1, description, sizeof description - 1, nullptr, nullptr);
    WriteLogFormat("%s  Device%d:%s ", caps.dwClass == DMUS_PC_OUTPUTCLASS ? "出力ポート" : "入力ポート", int(index),
                   description);
  }
}

// DirectMusic made this DirectSound. With the performance closed down and released, a
// reference still held on it is one DirectMusic never gave back (Wine's keeps two), and
// the device would go on mixing silence, with its own thread and sound server stream,
// to the end of the process: one more each time sound starts again.
void ReleaseDirectMusicSound(IDirectSound*& directSound) {
  constexpr int kMostKept = 16;
  ULONG left = directSound->Release();
  // Release returns the references left. If the first call gives 2, two more bring it to 0 and the
  // loop stops, as the object is then gone. The limit ends the loop when the count never reaches
  // 0.
  for (int i = 0; left > 0 && i < kMostKept; ++i) left = directSound->Release();
  directSound = nullptr;
}

// Releases what the DirectMusic road made before it failed; nothing stays set.
RoadResult FailDirectMusicRoad(SoundSystemState& s, IDirectSound*& directSound) {
  ReleaseObject(directSound);
  ReleaseObject(s.performance);
  ReleaseObject(s.musicLoader);
  // Cleared without a Release: the one reference to give back is the caller's local, released
  // above.
  s.directSound = nullptr;
  return RoadResult::Failed;
}

RoadResult StartDirectMusicRoad(SoundSystemState& s) {
  WriteLog("DirectSound8 の初期化を行います\n");
  IDirectSound* directSound = nullptr;
  if (FAILED(CreateObject(CLSID_DirectMusicLoader, CLSCTX_INPROC, IID_IDirectMusicLoader8,
                          reinterpret_cast<void**>(&s.musicLoader)))) {
    // Nothing has been made yet, so there is nothing to undo before the other road is tried. Later
    // failures go through FailDirectMusicRoad and end the start-up instead.
    s.musicLoader = nullptr;
    WriteLog("DirectMusicLoader8 オブジェクトの作成に失敗しました\n");
    WriteLog("前バージョンでの初期化処理に移ります\n");
    return RoadResult::FallBackToMci;
  }
  if (FAILED(CreateObject(CLSID_DirectMusicPerformance, CLSCTX_INPROC, IID_IDirectMusicPerformance8,
                          reinterpret_cast<void**>(&s.performance)))) {
    s.performance = nullptr;
    WriteLog("DirectMusicPerformance オブジェクトの作成に失敗しました\n");
    return FailDirectMusicRoad(s, directSound);
  }
  // This object serves only to list the MIDI ports and is released before the performance is set
  // up, yet failing to get it fails the road.
  IDirectMusic* music = nullptr;
  if (FAILED(CreateObject(CLSID_DirectMusic, CLSCTX_INPROC_SERVER, IID_IDirectMusic,
                          reinterpret_cast<void**>(&music)))) {
    WriteLog("DirectMusic オブジェクトの取得に失敗しました\n");
    return FailDirectMusicRoad(s, directSound);
  }
  IDirectMusic8* music8 = nullptr;
  if (FAILED(music->QueryInterface(IID_IDirectMusic8, reinterpret_cast<void**>(&music8)))) {
    // FailDirectMusicRoad does not know this local, so it is released by hand.
    music->Release();
    WriteLog("DirectMusic8 オブジェクトの取得に失敗しました\n");
    return FailDirectMusicRoad(s, directSound);
  }
  LogMidiPorts(music8);
  music8->Release();
  music->Release();

  DMUS_AUDIOPARAMS params{};
  params.dwSize = sizeof params;
  params.fInitNow = TRUE;
  // Only the fields named here are read from the structure; a further setting needs its flag added
  // as well.
  params.dwValidData = DMUS_AUDIOPARAMS_FEATURES | DMUS_AUDIOPARAMS_SAMPLERATE;
  params.dwFeatures = DMUS_AUDIOF_ALL;
  params.dwSampleRate = 44100;
  // directSound goes in null, which makes DirectMusic create the DirectSound object and hand it
  // back.
  if (FAILED(s.performance->InitAudio(nullptr, &directSound, nullptr, DMUS_APATH_SHARED_STEREOPLUSREVERB, 64,
                                      DMUS_AUDIOF_ALL, &params)) ||
      !directSound) {
    WriteLog("DirectMusicPerformanceオブジェクトの初期化に失敗しました\n");
    return FailDirectMusicRoad(s, directSound);
  }
  // Published only after InitAudio succeeded, because a non-null value means that sound is
  // running. This road leaves primaryBuffer null.
  s.directSound = directSound;
  long volume = 0;
  if (SUCCEEDED(s.performance->GetGlobalParam(GUID_PerfMasterVolume, &volume, sizeof volume)))
    s.musicMasterVolume = int32_t(volume);
  return RoadResult::Started;
}

// Takes the best format the device reports, capped at 44100 Hz. Stereo, 16 bits and a 48000 Hz
// maximum give 44100 Hz, 4 bytes a frame and 176400 bytes a second. A refusal is only logged, and
// start-up goes on.
void SetPrimaryFormat(IDirectSound* ds, IDirectSoundBuffer* primary) {
  DSCAPS caps{};
  caps.dwSize = sizeof caps;
  ds->GetCaps(&caps);
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = (caps.dwFlags & DSCAPS_PRIMARYSTEREO) ? 2 : 1;
  f.wBitsPerSample = (caps.dwFlags & DSCAPS_PRIMARY16BIT) ? 16 : 8;
  f.nSamplesPerSec = caps.dwMaxSecondarySampleRate < 44100 ? caps.dwMaxSecondarySampleRate : 44100;
  f.nBlockAlign = WORD(f.wBitsPerSample / 8 * f.nChannels);
  f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
  if (FAILED(primary->SetFormat(&f)))
    WriteLog("DirectSoundのプライマリサウンドバッファのフォーマット設定に失敗しました\n");
}

RoadResult StartDirectSoundRoad(SoundSystemState& s) {
  WriteLog("DirectSound の初期化を行います\n");
  WriteLog("DirectSound インターフェースの取得を行います....  ");
  IDirectSound* ds = nullptr;
  if (FAILED(CreateObject(CLSID_DirectSound, CLSCTX_ALL, IID_IDirectSound, reinterpret_cast<void**>(&ds))) || !ds) {
    WriteLog("DirectSoundインターフェースの作成に失敗しました\n");
    return RoadResult::Failed;
  }
  WriteLog("成功\n");
  WriteLog("引き続きインターフェースの初期化処理...  ");
  // An object made through CoCreateInstance must be initialized before other calls; null picks the
  // default device.
  HRESULT hr = ds->Initialize(nullptr);
  if (FAILED(hr)) {
    WriteLog("初期化に失敗しました\n");
    WriteLogFormat("エラーコード %x", unsigned(hr));
    ds->Release();
    return RoadResult::Failed;
  }
  WriteLog("成功\n");
  // SetFormat on the primary buffer needs at least the priority level, so this comes before
  // SetPrimaryFormat.
  if (FAILED(ds->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY))) {
    WriteLog("DirectSoundの協調レベルの設定に失敗しました\n");
    ds->Release();
    return RoadResult::Failed;
  }
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
  IDirectSoundBuffer* primary = nullptr;
  if (FAILED(ds->CreateSoundBuffer(&desc, &primary, nullptr)) || !primary) {
    WriteLog("DirectSoundのプライマリサウンドバッファの作成に失敗しました\n");
    ds->Release();
    return RoadResult::Failed;
  }
  SetPrimaryFormat(ds, primary);
  // Up to here ds is a local that each failure releases; from now on the shared state owns both
  // objects.
  s.directSound = ds;
  s.primaryBuffer = primary;
  return RoadResult::Started;
}

// Failure here is not fatal: it is logged, silentBuffer is not set and the start-up continues.
void StartSilentBuffer(SoundSystemState& s) {
  WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = kSilentBufferFlags;
  // 100 frames of 4 bytes, about 2.3 ms at 44100 Hz, repeated by the looping play.
  desc.dwBufferBytes = 400;
  desc.lpwfxFormat = &f;
  IDirectSoundBuffer* silent = nullptr;
  if (FAILED(s.directSound->CreateSoundBuffer(&desc, &silent, nullptr)) || !silent) {
    WriteLog("無音バッファの作成に失敗しました");
    return;
  }
  void* first = nullptr;
  void* second = nullptr;
  DWORD firstBytes = 0, secondBytes = 0;
  if (FAILED(silent->Lock(0, 400, &first, &firstBytes, &second, &secondBytes, 0))) {
    WriteLog("無音バッファのロックに失敗しました");
    silent->Release();
    return;
  }
  // A new buffer's contents are not defined, so silence is written before playing; for 16-bit
  // samples that is zero.
  if (first) ZeroMemory(first, firstBytes);
  if (second) ZeroMemory(second, secondBytes);
  silent->Unlock(first, firstBytes, second, secondBytes);
  silent->Play(0, 0, DSBPLAY_LOOPING);
  s.silentBuffer = silent;
}

const char* OkOrNo(DWORD flags, DWORD bit) { return (flags & bit) ? "OK" : "NO"; }

// Two log indents are opened here, so each early return has to close both. On the full path the
// first closes after the device list and the second at the end.
void LogDevice(IDirectSound* ds) {
  IncreaseLogIndent();
  DSCAPS caps{};
  caps.dwSize = sizeof caps;
  // These capabilities belong to the device in use, not to the ones enumerated below.
  ds->GetCaps(&caps);
  WriteLog("DirectSound デバイスを列挙します\n");
  IncreaseLogIndent();
  HMODULE dsound = LoadLibraryA("DSOUND.DLL");
  if (!dsound) {
    WriteLog("DSOUND.DLL のロードに失敗しました\n");
    DecreaseLogIndent();
    DecreaseLogIndent();
    return;
  }
  using EnumerateFn = HRESULT(WINAPI*)(LPDSENUMCALLBACKA, LPVOID);
  auto enumerate = reinterpret_cast<EnumerateFn>(reinterpret_cast<void*>(GetProcAddress(dsound, "DirectSoundEnumerateA")));
  if (!enumerate) {
    FreeLibrary(dsound);
    WriteLog("DirectSound デバイスの列挙用関数のポインタ取得に失敗しました\n");
    DecreaseLogIndent();
    DecreaseLogIndent();
    return;
  }
  // The callback runs for each device before this call returns, so the library can be freed
  // afterwards.
  enumerate(EnumSoundDeviceCallback, nullptr);
  DecreaseLogIndent();
  DWORD f = caps.dwFlags;
  WriteLogFormat("最大サンプリングレート:%.2fKHz 最小サンプリングレート:%.2fKHz ", caps.dwMaxSecondarySampleRate / 1000.0,
                 caps.dwMinSecondarySampleRate / 1000.0);
  WriteLogFormat("総サウンドメモリ領域:%.2fKB 空きサウンドメモリ領域:%.2fKB \n", caps.dwTotalHwMemBytes / 1024.0,
                 caps.dwFreeHwMemBytes / 1024.0);
  WriteLogFormat("利用可能サンプリング精度\n");
  WriteLogFormat(" プライマリ １６bit = %s  ８bit = %s ", OkOrNo(f, DSCAPS_PRIMARY16BIT), OkOrNo(f, DSCAPS_PRIMARY8BIT));
  WriteLogFormat(" セカンダリ １６bit = %s  ８bit = %s \n", OkOrNo(f, DSCAPS_SECONDARY16BIT),
                 OkOrNo(f, DSCAPS_SECONDARY8BIT));
  WriteLogFormat("利用可能チャンネル\n");
  WriteLogFormat(" プライマリ MONO = %s  STEREO = %s ", OkOrNo(f, DSCAPS_PRIMARYMONO), OkOrNo(f, DSCAPS_PRIMARYSTEREO));
  WriteLogFormat(" セカンダリ MONO = %s  STEREO = %s \n", OkOrNo(f, DSCAPS_SECONDARYMONO),
                 OkOrNo(f, DSCAPS_SECONDARYSTEREO));
  DecreaseLogIndent();
  FreeLibrary(dsound);
}

}  // namespace

// Either text may be null, which %s must not receive. Returning TRUE keeps the enumeration going.
BOOL CALLBACK EnumSoundDeviceCallback(LPGUID, LPCSTR description, LPCSTR module, LPVOID) {
  WriteLogFormat("モジュール名:%15s  ドライバ記述:%s ", module ? module : "", description ? description : "");
  return TRUE;
}

DWORD WINAPI SoundStreamThread(LPVOID) {
  while (g_streamThread.endFlag != 1) {
    RunSoundStreamPass();
    Sleep(30);
  }
  // Set after the last pass, so whoever reads 2 knows that no pass is running.
  g_streamThread.endFlag = 2;
  return 0;
}

// Also called by the MP3 graph's wait loop, which gives up the conversion on a nonzero result.
int PumpSoundWindowMessages() { return ProcessWindowMessages(); }

int InitSoundSystem() {
  SoundSystemState& s = SoundState();
  if (s.directSound) return -1;
  BeginSoundStartup();
  // Any mode other than 1 becomes 0, so exactly one of the roads below is tried first.
  if (s.midiMode != 1) s.midiMode = 0;
  RoadResult road = RoadResult::FallBackToMci;
  if (s.midiMode == 1) {
    road = StartDirectMusicRoad(s);
    // Changing the mode is what lets the next line run the DirectSound road. After Failed the mode
    // stays 1 and that road is skipped.
    if (road == RoadResult::FallBackToMci) s.midiMode = 0;
  }
  if (s.midiMode == 0) road = StartDirectSoundRoad(s);
  if (road != RoadResult::Started) {
    AbortSoundStartup();
    return -1;
  }
  StartSilentBuffer(s);
  ResetSoundLoadDefaults();
  LogDevice(s.directSound);
  FinishSoundStartup();
  // Started last, when the device and the load defaults are in place for its first pass.
  StartStreamThread();
  WriteLog("DirectSound の初期化は正常に終了しました\n");
  return 0;
}

int TerminateSoundSystem() {
  SoundSystemState& s = SoundState();
  if (!s.directSound) return -1;
  // The thread must be gone before the tables its passes may use are released.
  EndStreamThread();
  ReleaseSoundTables();
  AbortSoundStartup();
  // Only the DirectMusic road holds a performance; the MIDI mode may already name the
  // next road when a change of backend restarts sound.
  const bool directMusicRoad = s.performance != nullptr;
  if (directMusicRoad) {
    s.performance->Stop(nullptr, nullptr, 0, 0);
    // A performance has to be closed down before its last reference is released.
    s.performance->CloseDown();
  }
  ReleaseObject(s.performance);
  ReleaseObject(s.musicLoader);
  // The buffers go before DirectSound itself, since ReleaseDirectMusicSound may drive its count to
  // zero. The road was noted earlier because s.performance is null by now.
  if (s.primaryBuffer) s.primaryBuffer->Stop();
  ReleaseObject(s.primaryBuffer);
  if (s.silentBuffer) s.silentBuffer->Stop();
  ReleaseObject(s.silentBuffer);
  if (directMusicRoad)
    ReleaseDirectMusicSound(s.directSound);
  else
    ReleaseObject(s.directSound);
  UnloadAcmLibrary();
  WriteLog("DirectSound の終了処理は正常に終了しました\n");
  return 0;
}
