/*
 * Feeds a block of memory into a DirectShow graph and hands the samples that come out to a
 * callback. The source filter's pin answers read requests through IAsyncReader by copying straight
 * from the memory stream, so a request is complete before it is queued for collection. The
 * grabber's input pin gives each sample to the callback and sends only stream events downstream;
 * its output pin exists so that the graph can be completed and takes its media type from the
 * input, which must therefore be connected first. The pins are members of their filters and share
 * the filter's reference count.
 */
#include "engine/sound/dshow/dshow_filters.h"

#include "engine/sound/dshow/filter_kit.h"

#include <cstring>
#include <deque>
#include <new>

using dshow::CopyMediaType;
using dshow::FreeMediaType;
using dshow::TypeEnum;

// ---- memory stream ---------------------------------------------------------------------

D_CMemStream::D_CMemStream(const uint8_t* data, LONGLONG length, DWORD) : data_(data), length_(length) {}

// Clips the request to what is left. In a stream of 5000 bytes, 4096 bytes asked at position 4096
// yield 5000 - 4096 = 904. The narrowing of `left` loses nothing, since it happens only when
// `left` is smaller than the LONG `bytes`.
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
    // Manual-reset and initially unset: the event stays signalled while requests are queued or a
    // flush is on, and is reset only by code that has checked both under the lock.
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
    // Either path ends with one reference that passes to the caller in *actual: an added one for
    // the preferred allocator, or the creation reference for a new one. If SetProperties fails,
    // that reference is released here.
    IMemAllocator* allocator = preferred;
    if (allocator) {
      allocator->AddRef();
    } else if (FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                       reinterpret_cast<void**>(&allocator)))) {
      return VFW_E_NO_ALLOCATOR;
    }
    ALLOCATOR_PROPERTIES wanted = *props;
    // Alignment is a multiple in bytes, so a request that leaves it at 0 is raised to 1, meaning
    // no constraint.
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
  // The data is copied before the request is queued, so WaitForNext only collects finished work. A
  // short read is S_FALSE, which is not a failure, and is queued with that result; a real failure
  // is returned here and never queued. The queue takes no reference, so the caller must keep the
  // sample alive until it gets it back.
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
    // The wait result is not needed: the queue, examined under the lock, decides the outcome. If
    // it is empty and no flush is on, the answer is VFW_E_TIMEOUT.
    WaitForSingleObject(ready_, timeout);
    EnterCriticalSection(&lock_);
    HRESULT hr = VFW_E_TIMEOUT;
    // Finished requests are handed out even during a flush. Only when none are left does a
    // flushing reader answer VFW_E_WRONG_STATE.
    if (!done_.empty()) {
      *sample = done_.front().sample;
      *user = done_.front().user;
      hr = done_.front().result;
      done_.pop_front();
    } else if (flushing_) {
      hr = VFW_E_WRONG_STATE;
    }
    // During a flush the event must stay set, or another waiter would block for its whole timeout
    // instead of returning at once.
    if (done_.empty() && !flushing_) ResetEvent(ready_);
    LeaveCriticalSection(&lock_);
    return hr;
  }
  STDMETHODIMP SyncReadAligned(IMediaSample* sample) override { return Fill(sample); }
  STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
  STDMETHODIMP Length(LONGLONG* total, LONGLONG* available) override;
  // Wakes a thread blocked in WaitForNext. The queued requests are kept for the client to collect.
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
    // With requests still queued the event stays set, so the next WaitForNext returns without
    // waiting.
    if (done_.empty()) ResetEvent(ready_);
    LeaveCriticalSection(&lock_);
    return S_OK;
  }

 private:
  // `result` is what Fill returned, S_OK or S_FALSE, and becomes the return value of WaitForNext.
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

// Offers exactly one media type, a deep copy of the one given, so the creator may free its own
// after construction. The stream is only pointed to and must outlive the filter.
class ReaderPin final : public dshow::PinBase {
 public:
  ReaderPin(dshow::FilterBase* filter, D_CMemStream* stream, const AM_MEDIA_TYPE* type)
      : PinBase(filter, PINDIR_OUTPUT, L"Output"), stream_(stream), reader_(this) {
    CopyMediaType(&offered_, type);
  }
  ~ReaderPin() override { FreeMediaType(&offered_); }
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    // IAsyncReader lives in a member object, but the reference is counted on the pin. AsyncReader
    // sends its own IUnknown calls back here, so both interfaces act as one COM object.
    if (iid == IID_IAsyncReader) {
      *out = static_cast<IAsyncReader*>(&reader_);
      AddRef();
      return S_OK;
    }
    return PinBase::QueryInterface(iid, out);
  }
  STDMETHODIMP Connect(IPin* receive, const AM_MEDIA_TYPE* type) override {
    if (receive == nullptr) return E_POINTER;
    if (Connected()) return VFW_E_ALREADY_CONNECTED;
    // The caller's type serves only as a filter on the major type. The connection is made with the
    // offered type, whatever subtype or format was asked for.
    if (type && type->majortype != GUID_NULL && type->majortype != offered_.majortype) return VFW_E_TYPE_NOT_ACCEPTED;
    // The other pin must agree before this one records the connection, so a refusal leaves this
    // pin unconnected.
    HRESULT hr = receive->ReceiveConnection(this, &offered_);
    if (FAILED(hr)) return hr;
    return Accept(receive, &offered_);
  }
  STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override {
    if (type == nullptr) return E_POINTER;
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

// Sample times carry byte positions. A start of 40,960,000,000 and a stop of 81,920,000,000 give
// position 4096 and 4096 bytes wanted. The amount is first cut to the sample's buffer size; if the
// stream then ends early, the actual length records what was copied and the result is S_FALSE.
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

// The whole block is in memory from the start, so the available length equals the total.
STDMETHODIMP AsyncReader::Length(LONGLONG* total, LONGLONG* available) {
  *total = pin_->stream_->Size();
  *available = *total;
  return S_OK;
}

class ReaderFilter final : public dshow::FilterBase {
 public:
  ReaderFilter(D_CMemStream* stream, const AM_MEDIA_TYPE* type) : FilterBase(kMemReaderClsid), pin_(this, stream, type) {
    AddPin(&pin_);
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

class GrabberOutput final : public dshow::PinBase {
 public:
  GrabberOutput(dshow::FilterBase* filter, dshow::PinBase* input) : PinBase(filter, PINDIR_OUTPUT, L"Output"), input_(input) {}
  STDMETHODIMP Connect(IPin* receive, const AM_MEDIA_TYPE*) override {
    if (receive == nullptr) return E_POINTER;
    if (Connected()) return VFW_E_ALREADY_CONNECTED;
    // The type offered downstream is the input's connection type, which does not exist until the
    // input is connected.
    if (!input_->Connected()) return VFW_E_NOT_CONNECTED;
    HRESULT hr = receive->ReceiveConnection(this, &input_->Type());
    if (FAILED(hr)) return hr;
    hr = Accept(receive, &input_->Type());
    if (FAILED(hr)) return hr;
    OfferAllocator(receive);
    return S_OK;
  }
  STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** out) override {
    if (out == nullptr) return E_POINTER;
    *out = new (std::nothrow) TypeEnum(input_->Connected() ? &input_->Type() : nullptr);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // Samples are not passed on, but the downstream pin still expects an allocator.
  static void OfferAllocator(IPin* receive) {
    // Uses the downstream pin's own allocator if it has one, otherwise a standard memory
    // allocator. A failure at any step is ignored and the connection stands, since no sample will
    // be delivered through it.
    IMemInputPin* memory = nullptr;
    if (FAILED(receive->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&memory)))) return;
    IMemAllocator* allocator = nullptr;
    if (FAILED(memory->GetAllocator(&allocator)) &&
        FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                reinterpret_cast<void**>(&allocator))))
      allocator = nullptr;
    if (allocator) {
      // One buffer of one byte, alignment 1, no prefix: just enough to give the allocator valid
      // properties.
      ALLOCATOR_PROPERTIES wanted{1, 1, 1, 0}, got{};
      allocator->SetProperties(&wanted, &got);
      memory->NotifyAllocator(allocator, FALSE);
      allocator->Release();
    }
    memory->Release();
  }
  dshow::PinBase* input_;
};

// Takes the type set by SetAcceptedMediaType (GUID_NULL parts take any) and hands every
// sample to the callback; stream events go on to whatever the output is connected to.
class GrabberInput final : public dshow::InputPinBase {
 public:
  explicit GrabberInput(dshow::FilterBase* filter) : InputPinBase(filter, L"Input") {}
  STDMETHODIMP EndOfStream() override { return Downstream([](IPin* p) { return p->EndOfStream(); }); }
  STDMETHODIMP BeginFlush() override { return Downstream([](IPin* p) { return p->BeginFlush(); }); }
  STDMETHODIMP EndFlush() override { return Downstream([](IPin* p) { return p->EndFlush(); }); }
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    return Downstream([&](IPin* p) { return p->NewSegment(start, stop, rate); });
  }
  STDMETHODIMP Receive(IMediaSample* sample) override {
    // The callback gets no separate times and no type-change flag, and must read what it needs
    // from the sample. Its result is ignored, so it cannot stop the stream.
    if (callback_) callback_(sample, nullptr, nullptr, FALSE, user_);
    return S_OK;
  }
  STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

  AM_MEDIA_TYPE accepted_{};
  SampleGrabberCallback callback_ = nullptr;
  void* user_ = nullptr;
  dshow::PinBase* output_ = nullptr;

 protected:
  HRESULT CheckType(const AM_MEDIA_TYPE* type) override {
    // An accepted type that was never set is all zero, which equals GUID_NULL, so both tests are
    // skipped and any type passes. The format block is not compared.
    if (accepted_.majortype != GUID_NULL && type->majortype != accepted_.majortype) return S_FALSE;
    if (accepted_.subtype != GUID_NULL && type->subtype != accepted_.subtype) return S_FALSE;
    return S_OK;
  }

 private:
  // With nothing connected after the grabber, the event counts as handled and the upstream filter
  // sees S_OK.
  template <typename Call>
  HRESULT Downstream(Call call) {
    IPin* next = output_ ? output_->Connected() : nullptr;
    return next ? call(next) : S_OK;
  }
};

class GrabberFilter final : public dshow::FilterBase {
 public:
  // The two pins need each other: the output reads the input's type and the input forwards events
  // to the output's peer. The input is declared first, so its address goes to the output's
  // constructor and the way back is set here.
  GrabberFilter() : FilterBase(kGrabberClsid), input_(this), output_(this, &input_) {
    input_.output_ = &output_;
    AddPin(&input_);
    AddPin(&output_);
  }
  // The accepted type belongs to the input pin but is freed here. The connection types are freed
  // by the pin base class.
  ~GrabberFilter() override { FreeMediaType(&input_.accepted_); }
  GrabberInput input_;
  GrabberOutput output_;
};

// The cast holds because Create is the only place that sets filter_, and it always stores a
// GrabberFilter.
GrabberFilter* Grabber(dshow::FilterBase* filter) { return static_cast<GrabberFilter*>(filter); }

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

// Set this before connecting: the type is examined when a connection is proposed or queried, so a
// later change does not affect an existing connection. The previous type's format block is freed
// first.
HRESULT D_CSampleGrabber::SetAcceptedMediaType(const AM_MEDIA_TYPE* type) {
  AM_MEDIA_TYPE& accepted = Grabber(filter_)->input_.accepted_;
  FreeMediaType(&accepted);
  return CopyMediaType(&accepted, type);
}

HRESULT D_CSampleGrabber::GetConnectedMediaType(AM_MEDIA_TYPE* type) {
  return Grabber(filter_)->input_.ConnectionMediaType(type);
}

// The filter stores `user` as a bare pointer, so it must stay valid for as long as samples can
// arrive.
HRESULT D_CSampleGrabber::SetCallback(SampleGrabberCallback callback, void* user) {
  GrabberInput& input = Grabber(filter_)->input_;
  input.callback_ = callback;
  input.user_ = user;
  return S_OK;
}

// Gives up the wrapper's reference and deletes the wrapper. The filter itself lives on while a
// graph or a connected pin still holds it, and it keeps its callback.
void D_CSampleGrabber::Release() {
  filter_->Release();
  delete this;
}

void FreeGrabberMediaType(AM_MEDIA_TYPE* type) { FreeMediaType(type); }
