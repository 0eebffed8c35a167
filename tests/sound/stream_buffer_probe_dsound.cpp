/*
 * Gives the stream tests a DirectSound buffer they steer themselves: a byte vector behind the
 * IDirectSoundBuffer interface, with a cursor that moves only through SetCurrentPosition or
 * SetProbeCursor. The free functions at the end swap it into the first buffer of a sound record,
 * then reach its state through an unchecked cast, so InstallProbeBuffer has to run on a record
 * before the cursor or the bytes are asked for. What is written through Lock stays readable in the
 * vector.
 */
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <vector>

#include "engine/sound/sound_table.h"
#include "engine/system/win32/libraries.h"
#include "tests/sound/stream_buffer_probe.h"

namespace {

// Plays nothing: the cursor stands where the test puts it.
class ProbeBuffer final : public IDirectSoundBuffer {
 public:
  // The fill is silence in neither 8-bit nor 16-bit PCM, so bytes nobody has written stand out.
  explicit ProbeBuffer(DWORD bytes) : data_(bytes, 0xEE) {}
  virtual ~ProbeBuffer() = default;
  STDMETHODIMP QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  // The count goes into a local because the member no longer exists after the delete.
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP GetCaps(LPDSBCAPS) override { return E_NOTIMPL; }
  STDMETHODIMP GetCurrentPosition(LPDWORD play, LPDWORD write) override {
    if (play) *play = cursor_;
    if (write) *write = cursor_;
    return DS_OK;
  }
  STDMETHODIMP GetFormat(LPWAVEFORMATEX, DWORD, LPDWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetVolume(LPLONG) override { return E_NOTIMPL; }
  STDMETHODIMP GetPan(LPLONG) override { return E_NOTIMPL; }
  STDMETHODIMP GetFrequency(LPDWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetStatus(LPDWORD status) override {
    *status = playing_ ? DSBSTATUS_PLAYING | DSBSTATUS_LOOPING : 0;
    return DS_OK;
  }
  STDMETHODIMP Initialize(LPDIRECTSOUND, LPCDSBUFFERDESC) override { return E_NOTIMPL; }
  // A range running past the end wraps into a second piece: with 1000 bytes, offset 900 and 300
  // wanted, tail is 100, so the first piece is 100 bytes and the second is 200 from the start. A
  // range that ends exactly at the end has a null second piece.
  STDMETHODIMP Lock(DWORD offset, DWORD bytes, LPVOID* first, LPDWORD firstBytes, LPVOID* second,
                    LPDWORD secondBytes, DWORD) override {
    DWORD size = DWORD(data_.size());
    if (offset >= size || bytes > size) return DSERR_INVALIDPARAM;
    DWORD tail = size - offset;
    *first = data_.data() + offset;
    *firstBytes = bytes < tail ? bytes : tail;
    *second = bytes > tail ? data_.data() : nullptr;
    *secondBytes = bytes > tail ? bytes - tail : 0;
    return DS_OK;
  }
  STDMETHODIMP Play(DWORD, DWORD, DWORD) override {
    playing_ = true;
    return DS_OK;
  }
  STDMETHODIMP SetCurrentPosition(DWORD position) override {
    cursor_ = position;
    return DS_OK;
  }
  STDMETHODIMP SetFormat(LPCWAVEFORMATEX) override { return E_NOTIMPL; }
  STDMETHODIMP SetVolume(LONG) override { return DS_OK; }
  STDMETHODIMP SetPan(LONG) override { return DS_OK; }
  STDMETHODIMP SetFrequency(DWORD) override { return DS_OK; }
  STDMETHODIMP Stop() override {
    playing_ = false;
    return DS_OK;
  }
  STDMETHODIMP Unlock(LPVOID, DWORD, LPVOID, DWORD) override { return DS_OK; }
  STDMETHODIMP Restore() override { return DS_OK; }

  std::vector<uint8_t> data_;
  DWORD cursor_ = 0;
  bool playing_ = false;
  ULONG refs_ = 1;
};

ProbeBuffer* Probe(SoundHandleRecord* r) { return static_cast<ProbeBuffer*>(r->buffers[0].buffer); }

}  // namespace

void PrepareSoundPlatform() {
  static bool done = false;
  if (done) return;
  CoInitialize(nullptr);
  BindRunTimeLibraries();
  done = true;
}

// The device's buffers play on their own.
void SetProbeClockRunning(bool) {}

// The record's reference to its old buffer is released before the pointer is overwritten; the new
// buffer's initial count of 1 becomes the record's.
void InstallProbeBuffer(SoundHandleRecord* r) {
  SoundBuf& b = r->buffers[0];
  if (b.valid) b.buffer->Release();
  b.buffer = new ProbeBuffer(DWORD(r->streamBufferSize));
  b.valid = 1;
}

void SetProbeCursor(SoundHandleRecord* r, uint32_t cursor) { Probe(r)->cursor_ = cursor; }
uint32_t ProbeCursor(SoundHandleRecord* r) { return Probe(r)->cursor_; }
const uint8_t* ProbeBytes(SoundHandleRecord* r) { return Probe(r)->data_.data(); }
