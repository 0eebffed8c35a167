#include "engine/sound/dshow/dshow_filters.h"

#include <cstring>
#include <deque>
#include <new>

namespace {

// ---- media types -----------------------------------------------------------------------

void FreeType(AM_MEDIA_TYPE* t) {
  if (t->pbFormat) CoTaskMemFree(t->pbFormat);
  if (t->pUnk) t->pUnk->Release();
  *t = AM_MEDIA_TYPE{};
}

HRESULT CopyType(AM_MEDIA_TYPE* to, const AM_MEDIA_TYPE* from) {
  *to = *from;
  to->pbFormat = nullptr;
  if (from->cbFormat && from->pbFormat) {
    to->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(from->cbFormat));
    if (!to->pbFormat) {
      *to = AM_MEDIA_TYPE{};
      return E_OUTOFMEMORY;
    }
    std::memcpy(to->pbFormat, from->pbFormat, from->cbFormat);
  } else {
    to->cbFormat = 0;
  }
  if (to->pUnk) to->pUnk->AddRef();
  return S_OK;
}

AM_MEDIA_TYPE* NewTypeCopy(const AM_MEDIA_TYPE* from) {
  auto* t = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!t) return nullptr;
  if (FAILED(CopyType(t, from))) {
    CoTaskMemFree(t);
    return nullptr;
  }
  return t;
}

// ---- enumerators -----------------------------------------------------------------------

// IUnknown of an object that answers the listed interfaces (all reached through one
// pointer).
template <typename Interface, const IID*... Iids>
class ComObject : public Interface {
 public:
  virtual ~ComObject() = default;
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || ((iid == *Iids) || ...)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&refs_)); }
  STDMETHODIMP_(ULONG) Release() override {
    LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return ULONG(left);
  }

 private:
  LONG refs_ = 1;
};

class TypeEnum final : public ComObject<IEnumMediaTypes, &IID_IEnumMediaTypes> {
 public:
  explicit TypeEnum(const AM_MEDIA_TYPE* type) : has_(type != nullptr) {
    if (type) CopyType(&type_, type);
  }
  ~TypeEnum() override { FreeType(&type_); }
  STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override {
    ULONG got = 0;
    if (count > 0 && has_ && position_ == 0) {
      types[0] = NewTypeCopy(&type_);
      if (!types[0]) return E_OUTOFMEMORY;
      got = 1;
      position_ = 1;
    }
    if (fetched) *fetched = got;
    return got == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    position_ += count;
    return has_ && position_ <= 1 ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    position_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumMediaTypes** out) override {
    auto* copy = new (std::nothrow) TypeEnum(has_ ? &type_ : nullptr);
    if (!copy) return E_OUTOFMEMORY;
    copy->position_ = position_;
    *out = copy;
    return S_OK;
  }

 private:
  bool has_;
  AM_MEDIA_TYPE type_{};
  ULONG position_ = 0;
};

class PinEnum final : public ComObject<IEnumPins, &IID_IEnumPins> {
 public:
  PinEnum(IPin* const* pins, int count) : count_(count) {
    for (int i = 0; i < count_; ++i) {
      pins_[i] = pins[i];
      pins_[i]->AddRef();
    }
  }
  ~PinEnum() override {
    for (int i = 0; i < count_; ++i) pins_[i]->Release();
  }
  STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override {
    ULONG got = 0;
    while (got < count && position_ < count_) {
      pins[got] = pins_[position_++];
      pins[got]->AddRef();
      ++got;
    }
    if (fetched) *fetched = got;
    return got == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    position_ += int(count);
    if (position_ > count_) position_ = count_;
    return position_ < count_ ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    position_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumPins** out) override {
    auto* copy = new (std::nothrow) PinEnum(pins_, count_);
    if (!copy) return E_OUTOFMEMORY;
    copy->position_ = position_;
    *out = copy;
    return S_OK;
  }

 private:
  IPin* pins_[2] = {};
  int count_;
  int position_ = 0;
};

}  // namespace

// ---- filter and pin bases --------------------------------------------------------------

class D_PinBase;

// IBaseFilter with up to two pins; the pins live and die with the filter.
class D_FilterBase : public ComObject<IBaseFilter, &IID_IPersist, &IID_IMediaFilter, &IID_IBaseFilter> {
 public:
  explicit D_FilterBase(const CLSID& clsid) : clsid_(clsid) {}
  STDMETHODIMP GetClassID(CLSID* clsid) override {
    *clsid = clsid_;
    return S_OK;
  }
  STDMETHODIMP Stop() override {
    state_ = State_Stopped;
    return S_OK;
  }
  STDMETHODIMP Pause() override {
    state_ = State_Paused;
    return S_OK;
  }
  STDMETHODIMP Run(REFERENCE_TIME) override {
    state_ = State_Running;
    return S_OK;
  }
  STDMETHODIMP GetState(DWORD, FILTER_STATE* state) override {
    *state = state_;
    return S_OK;
  }
  STDMETHODIMP SetSyncSource(IReferenceClock*) override { return S_OK; }
  STDMETHODIMP GetSyncSource(IReferenceClock** clock) override {
    *clock = nullptr;
    return S_OK;
  }
  STDMETHODIMP EnumPins(IEnumPins** out) override;
  STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override {
    lstrcpynW(info->achName, name_, MAX_FILTER_NAME);
    info->pGraph = graph_;
    if (graph_) graph_->AddRef();
    return S_OK;
  }
  STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
    graph_ = graph;  // not held: the graph holds the filter
    name_[0] = 0;
    if (name) lstrcpynW(name_, name, MAX_FILTER_NAME);
    return S_OK;
  }
  STDMETHODIMP QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

  D_PinBase* pins_[2] = {};
  int pinCount_ = 0;

 private:
  CLSID clsid_;
  FILTER_STATE state_ = State_Stopped;
  IFilterGraph* graph_ = nullptr;
  WCHAR name_[MAX_FILTER_NAME] = {};
};

// An IPin whose references are the filter's.
class D_PinBase : public IPin {
 public:
  D_PinBase(D_FilterBase* filter, PIN_DIRECTION direction, const WCHAR* name)
      : filter_(filter), direction_(direction), name_(name) {}
  virtual ~D_PinBase() { DropConnection(); }
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IPin) {
      *out = static_cast<IPin*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return filter_->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return filter_->Release(); }
  STDMETHODIMP Disconnect() override {
    if (!connected_) return S_FALSE;
    DropConnection();
    return S_OK;
  }
  STDMETHODIMP ConnectedTo(IPin** pin) override {
    *pin = connected_;
    if (!connected_) return VFW_E_NOT_CONNECTED;
    connected_->AddRef();
    return S_OK;
  }
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override {
    if (!connected_) return VFW_E_NOT_CONNECTED;
    return CopyType(type, &type_);
  }
  STDMETHODIMP QueryPinInfo(PIN_INFO* info) override {
    info->pFilter = filter_;
    filter_->AddRef();
    info->dir = direction_;
    lstrcpynW(info->achName, name_, MAX_PIN_NAME);
    return S_OK;
  }
  STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override {
    *direction = direction_;
    return S_OK;
  }
  STDMETHODIMP QueryId(LPWSTR* id) override {
    size_t bytes = (lstrlenW(name_) + 1) * sizeof(WCHAR);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*id) return E_OUTOFMEMORY;
    std::memcpy(*id, name_, bytes);
    return S_OK;
  }
  STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP EndOfStream() override { return S_OK; }
  STDMETHODIMP BeginFlush() override { return S_OK; }
  STDMETHODIMP EndFlush() override { return S_OK; }
  STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  const WCHAR* Name() const { return name_; }
  IPin* connected_ = nullptr;
  AM_MEDIA_TYPE type_{};

 protected:
  void Accept(IPin* pin, const AM_MEDIA_TYPE* type) {
    connected_ = pin;
    connected_->AddRef();
    CopyType(&type_, type);
  }
  void DropConnection() {
    if (connected_) connected_->Release();
    connected_ = nullptr;
    FreeType(&type_);
  }
  D_FilterBase* filter_;

 private:
  PIN_DIRECTION direction_;
  const WCHAR* name_;
};

STDMETHODIMP D_FilterBase::EnumPins(IEnumPins** out) {
  IPin* pins[2] = {pins_[0], pins_[1]};
  *out = new (std::nothrow) PinEnum(pins, pinCount_);
  return *out ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP D_FilterBase::FindPin(LPCWSTR id, IPin** pin) {
  for (int i = 0; i < pinCount_; ++i) {
    if (lstrcmpW(id, pins_[i]->Name()) == 0) {
      *pin = pins_[i];
      (*pin)->AddRef();
      return S_OK;
    }
  }
  *pin = nullptr;
  return VFW_E_NOT_FOUND;
}

// ---- memory stream ---------------------------------------------------------------------

D_CMemStream::D_CMemStream(const uint8_t* data, LONGLONG length, DWORD) : data_(data), length_(length) {}

LONG D_CMemStream::Read(LONGLONG position, LONG bytes, BYTE* to) const {
  if (position < 0 || position >= length_ || bytes <= 0) return 0;
  LONGLONG left = length_ - position;
  LONG n = left < bytes ? LONG(left) : bytes;
  std::memcpy(to, data_ + position, size_t(n));
  return n;
}

// ---- memory reader ---------------------------------------------------------------------

namespace {

constexpr CLSID kMemReaderClsid = {0x6b3a5f2e, 0x41d0, 0x4c55, {0x9a, 0x10, 0x4b, 0x56, 0x52, 0x76, 0x78, 0x01}};
constexpr CLSID kGrabberClsid = {0x6b3a5f2e, 0x41d0, 0x4c55, {0x9a, 0x10, 0x4b, 0x56, 0x52, 0x76, 0x78, 0x02}};
constexpr LONGLONG kUnitsPerByte = 10000000;  // IAsyncReader sample times carry byte positions in these units

class ReaderPin;

// IAsyncReader of the reader's pin. Requests are served at once and queued for
// WaitForNext.
class AsyncReader final : public IAsyncReader {
 public:
  explicit AsyncReader(ReaderPin* pin) : pin_(pin) {
    InitializeCriticalSection(&lock_);
    ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~AsyncReader() {
    CloseHandle(ready_);
    DeleteCriticalSection(&lock_);
  }
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                IMemAllocator** actual) override {
    IMemAllocator* allocator = preferred;
    if (allocator) {
      allocator->AddRef();
    } else if (FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                       reinterpret_cast<void**>(&allocator)))) {
      return VFW_E_NO_ALLOCATOR;
    }
    ALLOCATOR_PROPERTIES wanted = *props;
    if (wanted.cbAlign < 1) wanted.cbAlign = 1;
    ALLOCATOR_PROPERTIES got{};
    HRESULT hr = allocator->SetProperties(&wanted, &got);
    if (FAILED(hr)) {
      allocator->Release();
      return hr;
    }
    *actual = allocator;
    return S_OK;
  }
  STDMETHODIMP Request(IMediaSample* sample, DWORD_PTR user) override {
    HRESULT hr = Fill(sample);
    if (FAILED(hr)) return hr;
    EnterCriticalSection(&lock_);
    done_.push_back(Done{sample, user, hr});
    SetEvent(ready_);
    LeaveCriticalSection(&lock_);
    return S_OK;
  }
  STDMETHODIMP WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) override {
    *sample = nullptr;
    *user = 0;
    WaitForSingleObject(ready_, timeout);
    EnterCriticalSection(&lock_);
    HRESULT hr = VFW_E_TIMEOUT;
    if (!done_.empty()) {
      *sample = done_.front().sample;
      *user = done_.front().user;
      hr = done_.front().result;
      done_.pop_front();
    } else if (flushing_) {
      hr = VFW_E_WRONG_STATE;
    }
    if (done_.empty() && !flushing_) ResetEvent(ready_);
    LeaveCriticalSection(&lock_);
    return hr;
  }
  STDMETHODIMP SyncReadAligned(IMediaSample* sample) override { return Fill(sample); }
  STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
  STDMETHODIMP Length(LONGLONG* total, LONGLONG* available) override;
  STDMETHODIMP BeginFlush() override {
    EnterCriticalSection(&lock_);
    flushing_ = true;
    SetEvent(ready_);
    LeaveCriticalSection(&lock_);
    return S_OK;
  }
  STDMETHODIMP EndFlush() override {
    EnterCriticalSection(&lock_);
    flushing_ = false;
    if (done_.empty()) ResetEvent(ready_);
    LeaveCriticalSection(&lock_);
    return S_OK;
  }

 private:
  struct Done {
    IMediaSample* sample;
    DWORD_PTR user;
    HRESULT result;
  };
  HRESULT Fill(IMediaSample* sample);

  ReaderPin* pin_;
  CRITICAL_SECTION lock_;
  HANDLE ready_;
  std::deque<Done> done_;
  bool flushing_ = false;
};

class ReaderPin final : public D_PinBase {
 public:
  ReaderPin(D_FilterBase* filter, D_CMemStream* stream, const AM_MEDIA_TYPE* type)
      : D_PinBase(filter, PINDIR_OUTPUT, L"Output"), stream_(stream), reader_(this) {
    CopyType(&offered_, type);
  }
  ~ReaderPin() override { FreeType(&offered_); }
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IAsyncReader) {
      *out = static_cast<IAsyncReader*>(&reader_);
      AddRef();
      return S_OK;
    }
    return D_PinBase::QueryInterface(iid, out);
  }
  STDMETHODIMP Connect(IPin* receive, const AM_MEDIA_TYPE* type) override {
    if (connected_) return VFW_E_ALREADY_CONNECTED;
    if (type && type->majortype != GUID_NULL && type->majortype != offered_.majortype) return VFW_E_TYPE_NOT_ACCEPTED;
    HRESULT hr = receive->ReceiveConnection(this, &offered_);
    if (FAILED(hr)) return hr;
    Accept(receive, &offered_);
    return S_OK;
  }
  STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override {
    return type->majortype == offered_.majortype && type->subtype == offered_.subtype ? S_OK : S_FALSE;
  }
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** out) override {
    *out = new (std::nothrow) TypeEnum(&offered_);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  D_CMemStream* stream_;

 private:
  AM_MEDIA_TYPE offered_{};
  AsyncReader reader_;
};

STDMETHODIMP AsyncReader::QueryInterface(REFIID iid, void** out) { return pin_->QueryInterface(iid, out); }
STDMETHODIMP_(ULONG) AsyncReader::AddRef() { return pin_->AddRef(); }
STDMETHODIMP_(ULONG) AsyncReader::Release() { return pin_->Release(); }

HRESULT AsyncReader::Fill(IMediaSample* sample) {
  REFERENCE_TIME start = 0, stop = 0;
  BYTE* to = nullptr;
  if (FAILED(sample->GetTime(&start, &stop)) || FAILED(sample->GetPointer(&to))) return E_FAIL;
  LONGLONG position = start / kUnitsPerByte;
  LONGLONG wanted = (stop - start) / kUnitsPerByte;
  LONG size = sample->GetSize();
  if (wanted > size) wanted = size;
  LONG got = pin_->stream_->Read(position, LONG(wanted), to);
  sample->SetActualDataLength(got);
  return got == wanted ? S_OK : S_FALSE;
}

STDMETHODIMP AsyncReader::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
  LONG got = pin_->stream_->Read(position, length, buffer);
  return got == length ? S_OK : S_FALSE;
}

STDMETHODIMP AsyncReader::Length(LONGLONG* total, LONGLONG* available) {
  *total = pin_->stream_->Size();
  *available = *total;
  return S_OK;
}

class ReaderFilter final : public D_FilterBase {
 public:
  ReaderFilter(D_CMemStream* stream, const AM_MEDIA_TYPE* type) : D_FilterBase(kMemReaderClsid), pin_(this, stream, type) {
    pins_[0] = &pin_;
    pinCount_ = 1;
  }

 private:
  ReaderPin pin_;
};

}  // namespace

IBaseFilter* D_CMemReader::Create(D_CMemStream* stream, const AM_MEDIA_TYPE* type, HRESULT* result) {
  auto* filter = new (std::nothrow) ReaderFilter(stream, type);
  *result = filter ? S_OK : E_OUTOFMEMORY;
  return filter;
}

// ---- sample grabber --------------------------------------------------------------------

namespace {

class GrabberFilter;

class GrabberOutput final : public D_PinBase {
 public:
  GrabberOutput(D_FilterBase* filter, D_PinBase* input) : D_PinBase(filter, PINDIR_OUTPUT, L"Output"), input_(input) {}
  STDMETHODIMP Connect(IPin* receive, const AM_MEDIA_TYPE*) override {
    if (connected_) return VFW_E_ALREADY_CONNECTED;
    if (!input_->connected_) return VFW_E_NOT_CONNECTED;
    HRESULT hr = receive->ReceiveConnection(this, &input_->type_);
    if (FAILED(hr)) return hr;
    Accept(receive, &input_->type_);
    OfferAllocator(receive);
    return S_OK;
  }
  STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** out) override {
    *out = new (std::nothrow) TypeEnum(input_->connected_ ? &input_->type_ : nullptr);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // Samples are not passed on, but the downstream pin still expects an allocator.
  static void OfferAllocator(IPin* receive) {
    IMemInputPin* memory = nullptr;
    if (FAILED(receive->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&memory)))) return;
    IMemAllocator* allocator = nullptr;
    if (FAILED(memory->GetAllocator(&allocator)) &&
        FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                reinterpret_cast<void**>(&allocator))))
      allocator = nullptr;
    if (allocator) {
      ALLOCATOR_PROPERTIES wanted{1, 1, 1, 0}, got{};
      allocator->SetProperties(&wanted, &got);
      memory->NotifyAllocator(allocator, FALSE);
      allocator->Release();
    }
    memory->Release();
  }
  D_PinBase* input_;
};

class GrabberInput final : public D_PinBase, public IMemInputPin {
 public:
  explicit GrabberInput(D_FilterBase* filter) : D_PinBase(filter, PINDIR_INPUT, L"Input") {}
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IMemInputPin) {
      *out = static_cast<IMemInputPin*>(this);
      AddRef();
      return S_OK;
    }
    return D_PinBase::QueryInterface(iid, out);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return D_PinBase::AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return D_PinBase::Release(); }
  STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override {
    if (connected_) return VFW_E_ALREADY_CONNECTED;
    if (QueryAccept(type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    Accept(connector, type);
    return S_OK;
  }
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override {
    if (accepted_.majortype != GUID_NULL && type->majortype != accepted_.majortype) return S_FALSE;
    if (accepted_.subtype != GUID_NULL && type->subtype != accepted_.subtype) return S_FALSE;
    return S_OK;
  }
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** out) override {
    *out = new (std::nothrow) TypeEnum(nullptr);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP EndOfStream() override { return Downstream([](IPin* p) { return p->EndOfStream(); }); }
  STDMETHODIMP BeginFlush() override { return Downstream([](IPin* p) { return p->BeginFlush(); }); }
  STDMETHODIMP EndFlush() override { return Downstream([](IPin* p) { return p->EndFlush(); }); }
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    IPin* next = output_ ? output_->connected_ : nullptr;
    return next ? next->NewSegment(start, stop, rate) : S_OK;
  }
  // IMemInputPin
  STDMETHODIMP GetAllocator(IMemAllocator**) override { return VFW_E_NO_ALLOCATOR; }
  STDMETHODIMP NotifyAllocator(IMemAllocator*, BOOL) override { return S_OK; }
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  STDMETHODIMP Receive(IMediaSample* sample) override {
    if (callback_) callback_(sample, nullptr, nullptr, FALSE, user_);
    return S_OK;
  }
  STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* processed) override {
    for (long i = 0; i < count; ++i) Receive(samples[i]);
    *processed = count;
    return S_OK;
  }
  STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

  AM_MEDIA_TYPE accepted_{};
  SampleGrabberCallback callback_ = nullptr;
  void* user_ = nullptr;
  D_PinBase* output_ = nullptr;

 private:
  template <typename Call>
  HRESULT Downstream(Call call) {
    IPin* next = output_ ? output_->connected_ : nullptr;
    return next ? call(next) : S_OK;
  }
};

class GrabberFilter final : public D_FilterBase {
 public:
  GrabberFilter() : D_FilterBase(kGrabberClsid), input_(this), output_(this, &input_) {
    input_.output_ = &output_;
    pins_[0] = &input_;
    pins_[1] = &output_;
    pinCount_ = 2;
  }
  ~GrabberFilter() override { FreeType(&input_.accepted_); }
  GrabberInput input_;
  GrabberOutput output_;
};

GrabberFilter* Grabber(D_FilterBase* filter) { return static_cast<GrabberFilter*>(filter); }

}  // namespace

D_CSampleGrabber* D_CSampleGrabber::Create(HRESULT* result) {
  auto* grabber = new (std::nothrow) D_CSampleGrabber;
  GrabberFilter* filter = grabber ? new (std::nothrow) GrabberFilter : nullptr;
  if (!filter) {
    delete grabber;
    *result = E_OUTOFMEMORY;
    return nullptr;
  }
  grabber->filter_ = filter;
  *result = S_OK;
  return grabber;
}

IBaseFilter* D_CSampleGrabber::Filter() { return filter_; }

HRESULT D_CSampleGrabber::SetAcceptedMediaType(const AM_MEDIA_TYPE* type) {
  AM_MEDIA_TYPE& accepted = Grabber(filter_)->input_.accepted_;
  FreeType(&accepted);
  return CopyType(&accepted, type);
}

HRESULT D_CSampleGrabber::GetConnectedMediaType(AM_MEDIA_TYPE* type) {
  return Grabber(filter_)->input_.ConnectionMediaType(type);
}

HRESULT D_CSampleGrabber::SetCallback(SampleGrabberCallback callback, void* user) {
  GrabberInput& input = Grabber(filter_)->input_;
  input.callback_ = callback;
  input.user_ = user;
  return S_OK;
}

void D_CSampleGrabber::Release() {
  filter_->Release();
  delete this;
}

void FreeGrabberMediaType(AM_MEDIA_TYPE* type) { FreeType(type); }
