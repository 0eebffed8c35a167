// The MP3 graph's filters, built on the engine's filter kit: a stream over a memory block,
// a pull-model source filter that presents it with a fixed media type, and a sample
// grabber that hands every sample it receives to a callback. Only what the MP3 graph
// needs: no seeking, no quality control, no property pages.
#pragma once
#include <windows.h>
#include <dshow.h>

#include <cstdint>

// A read-only stream over a memory block (not owned).
class D_CMemStream {
 public:
  D_CMemStream(const uint8_t* data, LONGLONG length, DWORD kbPerSecond);
  // Copies up to `bytes` from `position`; the count copied, 0 past the end.
  LONG Read(LONGLONG position, LONG bytes, BYTE* to) const;
  LONGLONG Size() const { return length_; }

 private:
  const uint8_t* data_;
  LONGLONG length_;
};

// Callback of D_CSampleGrabber: called for every sample that passes.
using SampleGrabberCallback = HRESULT (*)(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                          BOOL typeChanged, void* user);

namespace dshow {
class FilterBase;
}

// A source filter whose one pin (its output) serves the stream through IAsyncReader.
class D_CMemReader {
 public:
  // The filter starts with one reference, which the creator releases.
  static IBaseFilter* Create(D_CMemStream* stream, const AM_MEDIA_TYPE* type, HRESULT* result);
};

// An in-place filter with an input and an output pin; it accepts the media type set
// by SetAcceptedMediaType and passes every received sample to the callback.
class D_CSampleGrabber {
 public:
  static D_CSampleGrabber* Create(HRESULT* result);
  IBaseFilter* Filter();
  HRESULT SetAcceptedMediaType(const AM_MEDIA_TYPE* type);
  // Copies the input pin's connection type (free with FreeGrabberMediaType).
  HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type);
  HRESULT SetCallback(SampleGrabberCallback callback, void* user);
  void Release();

 private:
  dshow::FilterBase* filter_ = nullptr;
};

void FreeGrabberMediaType(AM_MEDIA_TYPE* type);

// The filter's first pin of that direction (a reference the caller releases), or null.
IPin* FindFilterPin(IBaseFilter* filter, PIN_DIRECTION direction);
// The grabber callback of the MP3 road: appends the sample's bytes to the converter's
// PCM block (user = the SoundConverter).
HRESULT GrabMp3PcmSample(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, BOOL typeChanged,
                         void* user);
