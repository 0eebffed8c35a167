// SoundBuf over IDirectSoundBuffer: the only code that calls secondary buffers.
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include "engine/sound/sound_buf.h"
#include "engine/sound/sound_table.h"

// Thin functions over the DirectSound buffer inside a SoundBuf. The valid flag steers them all:
// creating and duplicating need it clear and set it, releasing clears it, and the rest return -1
// while it is clear. Flag and status values pass through untranslated, which is why they are
// compared with DirectSound's own here.
static_assert(kBufCapsPrimary == DSBCAPS_PRIMARYBUFFER && kBufCapsStatic == DSBCAPS_STATIC &&
                  kBufCapsCtrlFrequency == DSBCAPS_CTRLFREQUENCY && kBufCapsCtrlPan == DSBCAPS_CTRLPAN &&
                  kBufCapsCtrlVolume == DSBCAPS_CTRLVOLUME &&
                  kBufCapsGetCurrentPosition2 == DSBCAPS_GETCURRENTPOSITION2 &&
                  kBufCapsGlobalFocus == DSBCAPS_GLOBALFOCUS && kBufStatusPlaying == DSBSTATUS_PLAYING,
              "DirectSound flag values");
// CreateSoundBuf copies the format as raw bytes, so the two sizes must match.
static_assert(sizeof(SoundWaveFormat) == sizeof(WAVEFORMATEX), "WAVEFORMATEX layout");

// A failure leaves buf untouched, so it can be tried again.
int CreateSoundBuf(SoundBuf* buf, const SoundBufDesc* desc) {
  IDirectSound* ds = SoundState().directSound;
  if (buf->valid || !ds) return -1;
  WAVEFORMATEX format;
  DSBUFFERDESC d{};
  d.dwSize = sizeof d;
  d.dwFlags = desc->flags;
  d.dwBufferBytes = desc->bytes;
  // Without a format lpwfxFormat stays null, as a primary buffer requires. The local copy is
  // declared outside this block because CreateSoundBuffer still reads it.
  if (desc->format) {
    CopyMemory(&format, desc->format, sizeof format);
    d.lpwfxFormat = &format;
  }
  IDirectSoundBuffer* created = nullptr;
  if (FAILED(ds->CreateSoundBuffer(&d, &created, nullptr)) || !created) return -1;
  buf->buffer = created;
  buf->valid = 1;
  return 0;
}

// The duplicate shares the source's sample memory but plays on its own, so data written through
// one is heard in both.
int DuplicateSoundBuf(SoundBuf* newBuf, const SoundBuf* source) {
  IDirectSound* ds = SoundState().directSound;
  if (newBuf->valid || !source->valid || !ds) return -1;
  IDirectSoundBuffer* created = nullptr;
  if (FAILED(ds->DuplicateSoundBuffer(source->buffer, &created)) || !created) return -1;
  newBuf->buffer = created;
  newBuf->valid = 1;
  return 0;
}

int ReleaseSoundBuf(SoundBuf* buf) {
  if (!buf->valid) return -1;
  buf->buffer->Release();
  buf->buffer = nullptr;
  buf->valid = 0;
  return 0;
}

// Returns DirectSound's HRESULT as an int, so a failure can be any negative value, not just -1.
int PlaySoundBuf(SoundBuf* buf, int loop) {
  if (!buf->valid) return -1;
  return int(buf->buffer->Play(0, 0, loop ? DSBPLAY_LOOPING : 0));
}

// The play cursor stays where it stopped; starting over takes SetSoundBufPosition.
int StopSoundBuf(SoundBuf* buf) {
  if (!buf->valid) return -1;
  buf->buffer->Stop();
  return 0;
}

int GetSoundBufStatus(SoundBuf* buf, uint32_t* status) {
  if (!buf->valid) return -1;
  DWORD s = 0;
  if (FAILED(buf->buffer->GetStatus(&s))) return -1;
  *status = s;
  return 0;
}

// A range past the end wraps into a second part: in a 1000-byte buffer, offset 900 with 300 bytes
// gives 100 bytes at 900 and 200 at 0. Without a wrap, second is null and its size 0.
int LockSoundBuf(SoundBuf* buf, uint32_t offset, uint32_t bytes, void** first, uint32_t* firstBytes,
                 void** second, uint32_t* secondBytes) {
  if (!buf->valid) return -1;
  DWORD n1 = 0, n2 = 0;
  if (FAILED(buf->buffer->Lock(offset, bytes, first, &n1, second, &n2, 0))) return -1;
  *firstBytes = n1;
  *secondBytes = n2;
  return 0;
}

// Takes back the pointers LockSoundBuf gave, with the byte counts really written.
int UnlockSoundBuf(SoundBuf* buf, void* first, uint32_t firstBytes, void* second, uint32_t secondBytes) {
  if (!buf->valid) return -1;
  return FAILED(buf->buffer->Unlock(first, firstBytes, second, secondBytes)) ? -1 : 0;
}

// DirectSound's answer is dropped here and in the next three setters: 0 only means that the buffer
// was valid. A value of 0 restores the buffer's original frequency.
int SetSoundBufFrequency(SoundBuf* buf, int hz) {
  if (!buf->valid) return -1;
  buf->buffer->SetFrequency(DWORD(hz));
  return 0;
}

int SetSoundBufPan(SoundBuf* buf, int pan) {
  if (!buf->valid) return -1;
  buf->buffer->SetPan(pan);
  return 0;
}

// In hundredths of a decibel: 0 is full volume, -10000 is silence.
int SetSoundBufVolume(SoundBuf* buf, int volume) {
  if (!buf->valid) return -1;
  buf->buffer->SetVolume(volume);
  return 0;
}

int SetSoundBufPosition(SoundBuf* buf, uint32_t offset) {
  if (!buf->valid) return -1;
  buf->buffer->SetCurrentPosition(offset);
  return 0;
}

int GetSoundBufPlayCursor(SoundBuf* buf, uint32_t* cursor) {
  if (!buf->valid) return -1;
  DWORD play = 0;
  if (FAILED(buf->buffer->GetCurrentPosition(&play, nullptr))) return -1;
  *cursor = play;
  return 0;
}

// A reported 0 counts as failure, so *hz is never set to 0.
int GetSoundBufFrequency(SoundBuf* buf, uint32_t* hz) {
  if (!buf->valid) return -1;
  DWORD frequency = 0;
  if (FAILED(buf->buffer->GetFrequency(&frequency)) || frequency == 0) return -1;
  *hz = frequency;
  return 0;
}
