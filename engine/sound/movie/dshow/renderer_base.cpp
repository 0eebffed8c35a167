/*
 * Paces a pushed stream by blocking: ReceiveSample keeps the delivering thread inside until its
 * sample is rendered, or is let go by a stop or flush, so no queue is needed. The pin passes type
 * checks, samples, flushes and the end of the stream to the filter, where the derived class
 * decides on types and does the drawing. SetFlushing and StateChanged alter what the waiting loop
 * reads and then set wake_, which makes it look at everything again. Seeking runs the other way,
 * through the pin to the connected upstream pin.
 */
#include "engine/sound/movie/dshow/renderer_base.h"

// ---- the input pin -------------------------------------------------------------------

RendererInputPin::RendererInputPin(RendererBase* filter) : InputPinBase(filter, L"In"), renderer_(filter) {}

HRESULT RendererInputPin::CanChangeConnection() { return renderer_->IsStopped() ? S_OK : VFW_E_NOT_STOPPED; }

HRESULT RendererInputPin::CheckType(const AM_MEDIA_TYPE* type) { return renderer_->CheckMediaType(type); }

HRESULT RendererInputPin::TakeType(const AM_MEDIA_TYPE* type) { return renderer_->SetMediaType(type); }

// No drain is needed before reporting the end: Receive returns only once its sample is finished
// with, so nothing is still held from earlier calls.
STDMETHODIMP RendererInputPin::EndOfStream() {
  renderer_->NotifyEndOfStream();
  return S_OK;
}
STDMETHODIMP RendererInputPin::BeginFlush() {
  renderer_->SetFlushing(true);
  return S_OK;
}
STDMETHODIMP RendererInputPin::EndFlush() {
  renderer_->SetFlushing(false);
  return S_OK;
}
STDMETHODIMP RendererInputPin::Receive(IMediaSample* sample) { return renderer_->ReceiveSample(sample); }
// S_OK means yes here: upstream must expect Receive to wait.
STDMETHODIMP RendererInputPin::ReceiveCanBlock() { return S_OK; }

// ---- the filter ----------------------------------------------------------------------

RendererBase::RendererBase(const CLSID& classId) : FilterBase(classId) {
  // Auto-reset and initially unset: a Wake that comes between the loop's unlock and its wait stays
  // set until that wait takes it, so the change is not slept through.
  wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  AddPin(&pin_);
}

RendererBase::~RendererBase() {
  if (wake_ != nullptr) CloseHandle(wake_);
}

// The casts matter, since each interface is a separate base with its own address within the
// object. One AddRef below serves both branches; a refused query leaves null in *out and takes no
// reference.
HRESULT RendererBase::QueryMore(REFIID riid, void** out) {
  if (riid == IID_IMediaSeeking) {
    *out = static_cast<IMediaSeeking*>(this);
  } else if (riid == IID_IAMFilterMiscFlags) {
    *out = static_cast<IAMFilterMiscFlags*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

// Leaving or entering the stopped state forgets the held first sample; any change wakes
// a sample waiting for its time.
void RendererBase::StateChanged(FILTER_STATE from) {
  // Moves between paused and running keep the flag, so pausing again after a preroll holds the
  // next sample without showing it.
  if (state_ == State_Stopped || from == State_Stopped) prerolled_ = false;
  Wake();
}

STDMETHODIMP_(ULONG) RendererBase::GetMiscFlags() { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

// The flag must change before the Wake, or the woken loop would read the old value and wait again.
// Clearing prerolled_ lets a paused filter show the first frame after a seek. Until the flag is
// cleared, new samples are turned away with S_FALSE.
void RendererBase::SetFlushing(bool flushing) {
  EnterCriticalSection(&lock_);
  flushing_ = flushing;
  if (flushing) prerolled_ = false;
  LeaveCriticalSection(&lock_);
  Wake();
}

// A paused filter shows the first sample it gets and holds the stream there; a running
// one shows each sample at its start time on the graph clock (at once without a clock or
// time stamps). Stopping or flushing releases a waiting sample unshown.
HRESULT RendererBase::ReceiveSample(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  REFERENCE_TIME due = 0, end = 0;
  // A sample with a start but no stop time still counts as timed, because that is a success code;
  // end is not used.
  const bool timed = SUCCEEDED(sample->GetTime(&due, &end));
  for (;;) {
    EnterCriticalSection(&lock_);
    if (flushing_ || state_ == State_Stopped) {
      // Copied under the lock, as state_ may change after it is released. Stopped wins over
      // flushing when both hold.
      const bool stopped = state_ == State_Stopped;
      LeaveCriticalSection(&lock_);
      return stopped ? VFW_E_WRONG_STATE : S_FALSE;
    }
    DWORD waitMs = 50;
    bool render = false;
    if (state_ == State_Paused) {
      render = !prerolled_;
      prerolled_ = true;
    } else if (clock_ == nullptr || !timed) {
      render = true;
    } else {
      REFERENCE_TIME now = 0;
      clock_->GetTime(&now);
      // In 100 ns units, 10000 to the millisecond. Due at 400000 with 150000 elapsed since start_
      // leaves 250000, a wait of 25 + 1 = 26 ms; the extra one keeps the wait from ending early or
      // being zero. At 50 ms or more ahead, the wait stays at 50 and the time is worked out again.
      const REFERENCE_TIME ahead = due - (now - start_);
      if (ahead <= 0) {
        render = true;
      } else if (ahead / 10000 < 50) {
        waitMs = static_cast<DWORD>(ahead / 10000) + 1;
      }
    }
    LeaveCriticalSection(&lock_);
    if (render) {
      // Drawn outside the lock, so a flush can set its flag meanwhile. A sample shown while paused
      // stays in the loop and is drawn again when due after the filter runs, so DoRenderSample
      // must accept the same sample twice.
      const HRESULT hr = DoRenderSample(sample);
      EnterCriticalSection(&lock_);
      const bool hold = state_ == State_Paused;
      LeaveCriticalSection(&lock_);
      if (!hold) return hr;
    }
    WaitForSingleObject(wake_, waitMs);
  }
}

// Queries the interface afresh for each call and releases it afterwards, so no pointer outlives a
// reconnection. Without a connection or upstream seeking the answer is E_NOTIMPL; otherwise the
// upstream result comes back unchanged.
template <typename Call>
HRESULT RendererBase::WithUpstreamSeeking(Call call) {
  IPin* upstream = pin_.Connected();
  IMediaSeeking* seeking = nullptr;
  if (upstream == nullptr || FAILED(upstream->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking))))
    return E_NOTIMPL;
  const HRESULT hr = call(seeking);
  seeking->Release();
  return hr;
}

STDMETHODIMP RendererBase::GetCapabilities(DWORD* caps) {
  return WithUpstreamSeeking([&](IMediaSeeking* s) { return s->GetCapabilities(caps); });
}
STDMETHODIMP RendererBase::CheckCapabilities(DWORD* caps) {
  return WithUpstreamSeeking([&](IMediaSeeking* s) { return s->CheckCapabilities(caps); });
}
STDMETHODIMP RendererBase::IsFormatSupported(const GUID* format) {
  return WithUpstreamSeeking([&](IMediaSeeking* s) { return s->IsFormatSupported(format); });
}
STDMETHODIMP RendererBase::QueryPreferredFormat(GUID* format) {
  return WithUpstreamSeeking([&](IMediaSeeking* s) { return s->QueryPreferredFormat(format); });
}
STDMETHODIMP RendererBase::GetTimeFormat(GUID* format) {
  return WithUpstreamSeeking([&](IMediaSeeking* s) { return s->GetTimeFormat(format); });
}
STDMETHODIMP RendererBase::IsUsingTimeFormat(const GUID* format) {
  return WithUpstreamSeeking([&](IMediaSeeking* s) { return s->IsUsingTimeFormat(format); });
}
STDMETHODIMP RendererBase::SetTimeFormat(const GUID* format) {
  return WithUpstreamSeeking([&](IMediaSeeking* s) { return s->SetTimeFormat(format); });
}
STDMETHODIMP RendererBase::GetDuration(LONGLONG* duration) {
  return WithUpstreamSeeking([&](IMediaSeeking* s) { return s->GetDuration(duration); });
}
STDMETHODIMP RendererBase::GetStopPosition(LONGLONG* stop) {
  return WithUpstreamSeeking([&](IMediaSeeking* s) { return s->GetStopPosition(stop); });
}
STDMETHODIMP RendererBase::GetCurrentPosition(LONGLONG* current) {
  return WithUpstreamSeeking([&](IMediaSeeking* s) { return s->GetCurrentPosition(current); });
}
STDMETHODIMP RendererBase::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                             const GUID* sourceFormat) {
  return WithUpstreamSeeking([&](IMediaSeeking* s) { return s->ConvertTimeFormat(target, targetFormat, source, sourceFormat); });
}
STDMETHODIMP RendererBase::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
  return WithUpstreamSeeking([&](IMediaSeeking* s) { return s->SetPositions(current, currentFlags, stop, stopFlags); });
}
STDMETHODIMP RendererBase::GetPositions(LONGLONG* current, LONGLONG* stop) {
  return WithUpstreamSeeking([&](IMediaSeeking* s) { return s->GetPositions(current, stop); });
}
STDMETHODIMP RendererBase::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  return WithUpstreamSeeking([&](IMediaSeeking* s) { return s->GetAvailable(earliest, latest); });
}
// No rate is kept here: ReceiveSample compares time stamps as they arrive.
STDMETHODIMP RendererBase::SetRate(double rate) {
  return WithUpstreamSeeking([&](IMediaSeeking* s) { return s->SetRate(rate); });
}
STDMETHODIMP RendererBase::GetRate(double* rate) {
  return WithUpstreamSeeking([&](IMediaSeeking* s) { return s->GetRate(rate); });
}
STDMETHODIMP RendererBase::GetPreroll(LONGLONG* preroll) {
  return WithUpstreamSeeking([&](IMediaSeeking* s) { return s->GetPreroll(preroll); });
}
