// Plays a one-second 440 Hz tone through the engine and waits for its end:
// `sound_tone_player wav|ogg|wavstream|oggstream 0|1 [ms]` (file kind, MIDI mode: 1 starts sound through
// a DirectMusic performance; how long the device may take to start, default 1500). The
// recording script measures what reached the sink.
// `sound_tone_player midi 0|1` plays a short MIDI file as music instead.
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/sound/music.h"
#include "engine/sound/sound_lock.h"
#include "engine/sound/sound_load.h"
#include "engine/sound/sound_play.h"
#include "engine/sound/sound_system.h"
#include "engine/sound/sound_table.h"
#include "engine/system/engine_state.h"
#include "engine/system/win32/libraries.h"
#include "tests/sound/sound_fixtures.h"
#include "tests/support/time_scale.h"

namespace {

// KORVEX_TONE_TRACE=1: a line for every look at a streamed sound that finds its cursors
// or its positions changed, to see where a slow device's samples go.
struct StreamTrace {
  bool on = false;
  DWORD start = 0;
  DWORD play = ~0u, write = ~0u;
  int64_t playTravel = -1, writeTravel = -1;
  int dataEnded = -1;

  void Look(int sound, const char* when) {
    if (!on) return;
    ScopedSoundLock lock(SoundState().soundLock);
    SoundHandleRecord* r = FindSoundRecord(sound);
    if (!r || !r->streamed || !r->buffers[0].valid) return;
    DWORD p = 0, w = 0, status = 0;
    r->buffers[0].buffer->GetCurrentPosition(&p, &w);
    r->buffers[0].buffer->GetStatus(&status);
    if (p == play && w == write && r->playTravel == playTravel && r->writeTravel == writeTravel &&
        r->dataEnded == dataEnded && when[0] == 0)
      return;
    play = p, write = w, playTravel = r->playTravel, writeTravel = r->writeTravel, dataEnded = r->dataEnded;
    std::printf("trace %5lu ms %s play %6lu write %6lu (lead %6ld) travel play %7lld write %7lld end %7lld%s "
                "source %7d %s\n",
                GetTickCount() - start, when, p, w, long(w) - long(p), (long long)r->playTravel,
                (long long)r->writeTravel, (long long)r->endTravel, r->dataEnded ? " (ended)" : "",
                int(r->sourcePosition), (status & DSBSTATUS_PLAYING) ? "playing" : "stopped");
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string kind = argv[1];
  const DWORD startWaitMs = argc > 3 ? DWORD(std::atoi(argv[3])) : 1500;
  bool ogg = kind.compare(0, 3, "ogg") == 0;
  // "wavstream" and "oggstream" stream the file, refilled by the stream thread.
  bool streamed = kind.size() > 3 && kind.compare(3, std::string::npos, "stream") == 0;
  if (streamed) SystemState().processorCount = 2;
  CoInitialize(nullptr);
  BindRunTimeLibraries();
  ChooseMidiBackend(std::atoi(argv[2]));
  if (InitSoundSystem() != 0) {
    std::fprintf(stderr, "sound start-up failed\n");
    return 1;
  }
  if (std::strcmp(argv[1], "midi") == 0) {
    Bytes midi = MakeSmallMidi();
    int music = CreateMusicFromMemory(midi.data(), int(midi.size()));
    int played = PlayMusicHandle(music, kPlayBack);
    std::printf("music %d play %d\n", music, played);
    Sleep(2500);
    TerminateSoundSystem();
    std::fflush(stdout);
    // Wine's ALSA MIDI driver can crash while the process unloads: skip the unload.
    TerminateProcess(GetCurrentProcess(), played == 0 ? 0 : 1);
    return played == 0 ? 0 : 1;
  }
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  std::string path = std::string(folder) + (ogg ? "korvex_tone.ogg" : "korvex_tone.wav");
  PcmSpec spec{2, 44100, 16};
  WriteFileBytes(path, ogg ? MakeOggSine(2, 44100, 440, 44100) : MakePcmWave(spec, MakeSinePcm(spec, 440, 44100)));
  if (streamed) SetSoundCreationType(3);
  int sound = LoadSoundFile(path.c_str(), 3, -1);
  if (sound == -1) {
    DeleteFileA(path.c_str());
    std::fprintf(stderr, "load failed\n");
    return 1;
  }
  SetSoundHandleVolume(255, sound);
  // Wine's PulseAudio output drops what is mixed while its stream is still starting,
  // so the tone starts once the device runs. How long that takes varies: half a second
  // on an idle machine, 850 ms on the next take of a busy one, several seconds on an
  // emulated one (its time scale); the script says how long to wait and waits longer
  // on its next take.
  const double scale = TestTimeScale();
  Sleep(static_cast<DWORD>(startWaitMs * scale));
  // Without an engine window the waiting play has no message loop to wait in, so
  // play in the background and wait here for the end (at most three seconds, scaled).
  StreamTrace trace;
  const char* traceSwitch = std::getenv("KORVEX_TONE_TRACE");
  trace.on = streamed && traceSwitch && std::strcmp(traceSwitch, "1") == 0;
  trace.start = GetTickCount();
  trace.Look(sound, "before");
  int played = PlaySoundHandle(sound, kPlayBack, 1);
  trace.Look(sound, "started");
  const int bound = static_cast<int>(3000 * scale);
  for (int waited = 0; played == 0 && waited < bound && CheckSoundHandlePlaying(sound) == 1; waited += 5) {
    trace.Look(sound, "");
    Sleep(5);
  }
  trace.Look(sound, "ended");
  // What Wine has mixed is still queued in the sound server when the buffer reports
  // its end, and ending the process drops that queue. How deep it is depends on the
  // build's timing: with a 300 ms hold here the 32-bit build's recorded tones came out
  // up to 180 ms short. Keep the device open until the queue has certainly played
  // out; the recording is trimmed by level, so the hold adds nothing to the tone.
  Sleep(static_cast<DWORD>(1500 * scale));
  TerminateSoundSystem();
  DeleteFileA(path.c_str());  // a streamed sound read it until now
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), played == 0 ? 0 : 1);
  return played == 0 ? 0 : 1;
}
