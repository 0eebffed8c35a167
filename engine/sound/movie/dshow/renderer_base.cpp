#include "engine/sound/movie/dshow/renderer_base.h"

#include <cstring>
#include <cwchar>
#include <new>

namespace {

const WCHAR kPinId[] = L"In";

void FreeMediaType(AM_MEDIA_TYPE* mt) {
  if (mt->cbFormat != 0) CoTaskMemFree(mt->pbFormat);
  if (mt->pUnk != nullptr) mt->pUnk->Release();
  *mt = AM_MEDIA_TYPE{};
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* to, const AM_MEDIA_TYPE* from) {
  *to = *from;
  to->pbFormat = nullptr;
  if (from->cbFormat != 0 && from->pbFormat != nullptr) {
    to->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(from->cbFormat));
    if (to->pbFormat == nullptr) {
      to->cbFormat = 0;
      return E_OUTOFMEMORY;
    }
    std::memcpy(to->pbFormat, from->pbFormat, from->cbFormat);
  } else {
    to->cbFormat = 0;
  }
  if (to->pUnk != nullptr) to->pUnk->AddRef();
  return S_OK;
}

WCHAR* CoTaskString(const WCHAR* text) {
  const size_t bytes = (std::wcslen(text) + 1) * sizeof(WCHAR);
  auto* copy = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
  if (copy != nullptr) std::memcpy(copy, text, bytes);
  return copy;
}

// IUnknown of a small heap object that offers one interface.
template <typename Interface>
class SingleInterface : public Interface {
 public:
  explicit SingleInterface(const IID& iid) : iid_(iid) {}
  virtual ~SingleInterface() = default;
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == iid_) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 private:
  LONG refs_ = 1;
  const IID& iid_;
};

// The one-pin list of the filter.
class PinEnumerator final : public SingleInterface<IEnumPins> {
 public:
  PinEnumerator(IPin* pin, ULONG position) : SingleInterface(IID_IEnumPins), pin_(pin), position_(position) {
    pin_->AddRef();
  }
  ~PinEnumerator() override { pin_->Release(); }
  STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override {
    if (pins == nullptr) return E_POINTER;
    ULONG got = 0;
    if (count > 0 && position_ == 0) {
      pins[0] = pin_;
      pin_->AddRef();
      got = 1;
      position_ = 1;
    }
    if (fetched != nullptr) *fetched = got;
    return got == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    position_ += count;
    return position_ <= 1 ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    position_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumPins** out) override {
    if (out == nullptr) return E_POINTER;
    *out = new (std::nothrow) PinEnumerator(pin_, position_);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  IPin* pin_;
  ULONG position_;
};

// The input pin proposes no type of its own: the upstream pin offers, CheckMediaType judges.
class EmptyTypeEnumerator final : public SingleInterface<IEnumMediaTypes> {
 public:
  EmptyTypeEnumerator() : SingleInterface(IID_IEnumMediaTypes) {}
  STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE**, ULONG* fetched) override {
    if (fetched != nullptr) *fetched = 0;
    return count == 0 ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override { return count == 0 ? S_OK : S_FALSE; }
  STDMETHODIMP Reset() override { return S_OK; }
  STDMETHODIMP Clone(IEnumMediaTypes** out) override {
    if (out == nullptr) return E_POINTER;
    *out = new (std::nothrow) EmptyTypeEnumerator;
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }
};

}  // namespace

// ---- the input pin -------------------------------------------------------------------

RendererInputPin::~RendererInputPin() {
  if (connected_ != nullptr) connected_->Release();
  FreeMediaType(&type_);
}

STDMETHODIMP RendererInputPin::QueryInterface(REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IPin) {
    *out = static_cast<IPin*>(this);
  } else if (riid == IID_IMemInputPin) {
    *out = static_cast<IMemInputPin*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}
STDMETHODIMP_(ULONG) RendererInputPin::AddRef() { return filter_->AddRef(); }
STDMETHODIMP_(ULONG) RendererInputPin::Release() { return filter_->Release(); }

STDMETHODIMP RendererInputPin::Connect(IPin*, const AM_MEDIA_TYPE*) { return E_UNEXPECTED; }

STDMETHODIMP RendererInputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) {
  if (connector == nullptr || mt == nullptr) return E_POINTER;
  if (connected_ != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (!filter_->IsStopped()) return VFW_E_NOT_STOPPED;
  if (filter_->CheckMediaType(mt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  AM_MEDIA_TYPE copy;
  if (FAILED(CopyMediaType(&copy, mt))) return E_OUTOFMEMORY;
  const HRESULT hr = filter_->SetMediaType(&copy);
  if (FAILED(hr)) {
    FreeMediaType(&copy);
    return hr;
  }
  type_ = copy;
  connected_ = connector;
  connected_->AddRef();
  return S_OK;
}

STDMETHODIMP RendererInputPin::Disconnect() {
  if (!filter_->IsStopped()) return VFW_E_NOT_STOPPED;
  if (connected_ == nullptr) return S_FALSE;
  connected_->Release();
  connected_ = nullptr;
  FreeMediaType(&type_);
  return S_OK;
}

STDMETHODIMP RendererInputPin::ConnectedTo(IPin** pin) {
  if (pin == nullptr) return E_POINTER;
  *pin = connected_;
  if (connected_ == nullptr) return VFW_E_NOT_CONNECTED;
  connected_->AddRef();
  return S_OK;
}

STDMETHODIMP RendererInputPin::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
  if (mt == nullptr) return E_POINTER;
  if (connected_ == nullptr) {
    *mt = AM_MEDIA_TYPE{};
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(mt, &type_);
}

STDMETHODIMP RendererInputPin::QueryPinInfo(PIN_INFO* info) {
  if (info == nullptr) return E_POINTER;
  info->pFilter = filter_;
  filter_->AddRef();
  info->dir = PINDIR_INPUT;
  std::wcscpy(info->achName, kPinId);
  return S_OK;
}

STDMETHODIMP RendererInputPin::QueryDirection(PIN_DIRECTION* direction) {
  if (direction == nullptr) return E_POINTER;
  *direction = PINDIR_INPUT;
  return S_OK;
}

STDMETHODIMP RendererInputPin::QueryId(LPWSTR* id) {
  if (id == nullptr) return E_POINTER;
  *id = CoTaskString(kPinId);
  return *id != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP RendererInputPin::QueryAccept(const AM_MEDIA_TYPE* mt) {
  return filter_->CheckMediaType(mt) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP RendererInputPin::EnumMediaTypes(IEnumMediaTypes** types) {
  if (types == nullptr) return E_POINTER;
  *types = new (std::nothrow) EmptyTypeEnumerator;
  return *types != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP RendererInputPin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

STDMETHODIMP RendererInputPin::EndOfStream() {
  filter_->NotifyEndOfStream();
  return S_OK;
}
STDMETHODIMP RendererInputPin::BeginFlush() {
  filter_->SetFlushing(true);
  return S_OK;
}
STDMETHODIMP RendererInputPin::EndFlush() {
  filter_->SetFlushing(false);
  return S_OK;
}
STDMETHODIMP RendererInputPin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }

STDMETHODIMP RendererInputPin::GetAllocator(IMemAllocator**) { return VFW_E_NO_ALLOCATOR; }
STDMETHODIMP RendererInputPin::NotifyAllocator(IMemAllocator*, BOOL) { return S_OK; }
STDMETHODIMP RendererInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }
STDMETHODIMP RendererInputPin::Receive(IMediaSample* sample) { return filter_->ReceiveSample(sample); }

STDMETHODIMP RendererInputPin::ReceiveMultiple(IMediaSample** samples, long count, long* processed) {
  long done = 0;
  HRESULT hr = S_OK;
  while (done < count && (hr = Receive(samples[done])) == S_OK) ++done;
  if (processed != nullptr) *processed = done;
  return hr;
}

STDMETHODIMP RendererInputPin::ReceiveCanBlock() { return S_OK; }

// ---- the filter ----------------------------------------------------------------------

RendererBase::RendererBase(const CLSID& classId) : classId_(classId) {
  InitializeCriticalSection(&lock_);
  wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

RendererBase::~RendererBase() {
  if (clock_ != nullptr) clock_->Release();
  if (wake_ != nullptr) CloseHandle(wake_);
  DeleteCriticalSection(&lock_);
}

STDMETHODIMP RendererBase::QueryInterface(REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IMediaFilter || riid == IID_IBaseFilter) {
    *out = static_cast<IBaseFilter*>(this);
  } else if (riid == IID_IMediaSeeking) {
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

STDMETHODIMP_(ULONG) RendererBase::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }

STDMETHODIMP_(ULONG) RendererBase::Release() {
  const LONG left = InterlockedDecrement(&refs_);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

STDMETHODIMP RendererBase::GetClassID(CLSID* classId) {
  if (classId == nullptr) return E_POINTER;
  *classId = classId_;
  return S_OK;
}

STDMETHODIMP RendererBase::Stop() {
  EnterCriticalSection(&lock_);
  state_ = State_Stopped;
  prerolled_ = false;
  LeaveCriticalSection(&lock_);
  Wake();
  return S_OK;
}

STDMETHODIMP RendererBase::Pause() {
  EnterCriticalSection(&lock_);
  if (state_ == State_Stopped) prerolled_ = false;
  state_ = State_Paused;
  LeaveCriticalSection(&lock_);
  Wake();
  return S_OK;
}

STDMETHODIMP RendererBase::Run(REFERENCE_TIME start) {
  EnterCriticalSection(&lock_);
  start_ = start;
  state_ = State_Running;
  LeaveCriticalSection(&lock_);
  Wake();
  return S_OK;
}

STDMETHODIMP RendererBase::GetState(DWORD, FILTER_STATE* state) {
  if (state == nullptr) return E_POINTER;
  EnterCriticalSection(&lock_);
  *state = state_;
  LeaveCriticalSection(&lock_);
  return S_OK;
}

STDMETHODIMP RendererBase::SetSyncSource(IReferenceClock* clock) {
  EnterCriticalSection(&lock_);
  if (clock != nullptr) clock->AddRef();
  if (clock_ != nullptr) clock_->Release();
  clock_ = clock;
  LeaveCriticalSection(&lock_);
  return S_OK;
}

STDMETHODIMP RendererBase::GetSyncSource(IReferenceClock** clock) {
  if (clock == nullptr) return E_POINTER;
  EnterCriticalSection(&lock_);
  *clock = clock_;
  if (clock_ != nullptr) clock_->AddRef();
  LeaveCriticalSection(&lock_);
  return S_OK;
}

STDMETHODIMP RendererBase::EnumPins(IEnumPins** pins) {
  if (pins == nullptr) return E_POINTER;
  *pins = new (std::nothrow) PinEnumerator(&pin_, 0);
  return *pins != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP RendererBase::FindPin(LPCWSTR id, IPin** pin) {
  if (id == nullptr || pin == nullptr) return E_POINTER;
  if (std::wcscmp(id, kPinId) != 0) {
    *pin = nullptr;
    return VFW_E_NOT_FOUND;
  }
  *pin = &pin_;
  pin_.AddRef();
  return S_OK;
}

STDMETHODIMP RendererBase::QueryFilterInfo(FILTER_INFO* info) {
  if (info == nullptr) return E_POINTER;
  std::wcscpy(info->achName, name_);
  info->pGraph = graph_;
  if (graph_ != nullptr) graph_->AddRef();
  return S_OK;
}

STDMETHODIMP RendererBase::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  EnterCriticalSection(&lock_);
  graph_ = graph;
  name_[0] = 0;
  if (name != nullptr) {
    std::wcsncpy(name_, name, 127);
    name_[127] = 0;
  }
  LeaveCriticalSection(&lock_);
  return S_OK;
}

STDMETHODIMP RendererBase::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

STDMETHODIMP_(ULONG) RendererBase::GetMiscFlags() { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

bool RendererBase::IsStopped() {
  EnterCriticalSection(&lock_);
  const bool stopped = state_ == State_Stopped;
  LeaveCriticalSection(&lock_);
  return stopped;
}

void RendererBase::SetFlushing(bool flushing) {
  EnterCriticalSection(&lock_);
  flushing_ = flushing;
  if (flushing) prerolled_ = false;
  LeaveCriticalSection(&lock_);
  Wake();
}

void RendererBase::NotifyEndOfStream() {
  EnterCriticalSection(&lock_);
  IMediaEventSink* sink = nullptr;
  if (graph_ != nullptr) graph_->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink));
  LeaveCriticalSection(&lock_);
  if (sink == nullptr) return;
  sink->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
  sink->Release();
}

// A paused filter shows the first sample it gets and holds the stream there; a running
// one shows each sample at its start time on the graph clock (at once without a clock or
// time stamps). Stopping or flushing releases a waiting sample unshown.
HRESULT RendererBase::ReceiveSample(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  REFERENCE_TIME due = 0, end = 0;
  const bool timed = SUCCEEDED(sample->GetTime(&due, &end));
  for (;;) {
    EnterCriticalSection(&lock_);
    if (flushing_ || state_ == State_Stopped) {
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
      const REFERENCE_TIME ahead = due - (now - start_);
      if (ahead <= 0) {
        render = true;
      } else if (ahead / 10000 < 50) {
        waitMs = static_cast<DWORD>(ahead / 10000) + 1;
      }
    }
    LeaveCriticalSection(&lock_);
    if (render) {
      const HRESULT hr = DoRenderSample(sample);
      EnterCriticalSection(&lock_);
      const bool hold = state_ == State_Paused;
      LeaveCriticalSection(&lock_);
      if (!hold) return hr;
    }
    WaitForSingleObject(wake_, waitMs);
  }
}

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
STDMETHODIMP RendererBase::SetRate(double rate) {
  return WithUpstreamSeeking([&](IMediaSeeking* s) { return s->SetRate(rate); });
}
STDMETHODIMP RendererBase::GetRate(double* rate) {
  return WithUpstreamSeeking([&](IMediaSeeking* s) { return s->GetRate(rate); });
}
STDMETHODIMP RendererBase::GetPreroll(LONGLONG* preroll) {
  return WithUpstreamSeeking([&](IMediaSeeking* s) { return s->GetPreroll(preroll); });
}
