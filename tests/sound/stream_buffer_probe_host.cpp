/*
 * Steers the host sound buffers through their own calls: freezing the clock, setting the play
 * cursor, and reading position and data out of an inspected view.
 */
#include "engine/sound/host/sound_buf_host.h"
#include "engine/sound/sound_table.h"
#include "tests/sound/stream_buffer_probe.h"

void PrepareSoundPlatform() { HostSoundFreezeClock(1); }
// The host call takes the opposite sense, so running passes 0.
void SetProbeClockRunning(bool running) { HostSoundFreezeClock(running ? 0 : 1); }
void InstallProbeBuffer(SoundHandleRecord*) {}
void SetProbeCursor(SoundHandleRecord* r, uint32_t cursor) { HostSetPlayCursor(&r->buffers[0], cursor); }
uint32_t ProbeCursor(SoundHandleRecord* r) {
  HostBufferView v{};
  HostInspectSoundBuf(&r->buffers[0], &v);
  return v.position;
}
const uint8_t* ProbeBytes(SoundHandleRecord* r) {
  HostBufferView v{};
  HostInspectSoundBuf(&r->buffers[0], &v);
  return v.data;
}
