/*
 * Implements the common COM side of small DirectShow filters: media type copies, enumerators, pins
 * and the filter itself. A filter registers its pins with AddPin, and enumeration and lookup work
 * from that list. Pins have no reference count of their own; their AddRef and Release go to the
 * filter, so holding a pin keeps its filter alive. To connect, an output pin calls the other
 * side's ReceiveConnection, which checks the type, lets the derived pin take it and records the
 * peer through Accept. State, clock, graph and name are guarded by the filter's lock.
 */
#include "engine/sound/dshow/filter_kit.h"

#include <cstring>
#include <cwchar>
#include <new>

namespace dshow {

// ---- media types -----------------------------------------------------------------------

void FreeMediaType(AM_MEDIA_TYPE* type) {
  // Frees what the record points to, not the record itself. Clearing it afterwards makes a second
  // call harmless, because both pointers are then null.
  if (type->pbFormat != nullptr) CoTaskMemFree(type->pbFormat);
  if (type->pUnk != nullptr) type->pUnk->Release();
  *type = AM_MEDIA_TYPE{};
}

// The target is overwritten without being freed, so it must not own anything on entry. On failure
// it is left zeroed, so freeing it cannot release the source's format block or its pUnk.
HRESULT CopyMediaType(AM_MEDIA_TYPE* to, const AM_MEDIA_TYPE* from) {
  *to = *from;
  to->pbFormat = nullptr;
  if (from->cbFormat != 0 && from->pbFormat != nullptr) {
    to->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(from->cbFormat));
    if (to->pbFormat == nullptr) {
      *to = AM_MEDIA_TYPE{};
      return E_OUTOFMEMORY;
    }
    std::memcpy(to->pbFormat, from->pbFormat, from->cbFormat);
  } else {
    // A length without a block, or a block of length 0, becomes an empty format, so that the two
    // fields agree in the copy.
    to->cbFormat = 0;
  }
  if (to->pUnk != nullptr) to->pUnk->AddRef();
  return S_OK;
}

// The record and its format block both come from the COM task allocator, as a caller of
// IEnumMediaTypes::Next expects when it frees them.
AM_MEDIA_TYPE* NewMediaTypeCopy(const AM_MEDIA_TYPE* from) {
  auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (type == nullptr) return nullptr;
  if (FAILED(CopyMediaType(type, from))) {
    CoTaskMemFree(type);
    return nullptr;
  }
  return type;
}

WCHAR* CoTaskString(const WCHAR* text) {
  // Counts the terminator: a name of 5 characters takes (5 + 1) * 2 = 12 bytes.
  const size_t bytes = (std::wcslen(text) + 1) * sizeof(WCHAR);
  auto* copy = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
  if (copy != nullptr) std::memcpy(copy, text, bytes);
  return copy;
}

// ---- enumerators -----------------------------------------------------------------------

TypeEnum::TypeEnum(const AM_MEDIA_TYPE* type) : has_(type != nullptr) {
  // A constructor cannot return an error, so a failed copy turns this into an empty enumerator.
  if (type != nullptr && FAILED(CopyMediaType(&type_, type))) has_ = false;
}

TypeEnum::~TypeEnum() { FreeMediaType(&type_); }

// There is at most one type to give. Next(3) on a fresh enumerator returns one type with S_FALSE,
// and a further call returns none. If the copy fails, position_ is not advanced, so the call can
// be repeated.
STDMETHODIMP TypeEnum::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
  if (types == nullptr) return E_POINTER;
  ULONG got = 0;
  if (count > 0 && has_ && position_ == 0) {
    types[0] = NewMediaTypeCopy(&type_);
    if (types[0] == nullptr) return E_OUTOFMEMORY;
    got = 1;
    position_ = 1;
  }
  if (fetched != nullptr) *fetched = got;
  return got == count ? S_OK : S_FALSE;
}

STDMETHODIMP TypeEnum::Skip(ULONG count) {
  position_ += count;
  // The position may move past the end. With one type, Skip(1) gives 1 and S_OK, while Skip(2)
  // gives 2 and S_FALSE; Next then finds nothing because it requires position 0.
  return position_ <= (has_ ? 1u : 0u) ? S_OK : S_FALSE;
}

STDMETHODIMP TypeEnum::Reset() {
  position_ = 0;
  return S_OK;
}

STDMETHODIMP TypeEnum::Clone(IEnumMediaTypes** out) {
  if (out == nullptr) return E_POINTER;
  auto* copy = new (std::nothrow) TypeEnum(has_ ? &type_ : nullptr);
  if (copy == nullptr) return E_OUTOFMEMORY;
  copy->position_ = position_;
  *out = copy;
  return S_OK;
}

// Takes its own copy of the list and a reference on each pin, so the filter outlives the
// enumerator. Pins beyond kMaxPins are left out.
PinEnum::PinEnum(IPin* const* pins, int count) : count_(count < kMaxPins ? count : kMaxPins) {
  for (int i = 0; i < count_; ++i) {
    pins_[i] = pins[i];
    pins_[i]->AddRef();
  }
}

PinEnum::~PinEnum() {
  for (int i = 0; i < count_; ++i) pins_[i]->Release();
}

STDMETHODIMP PinEnum::Next(ULONG count, IPin** pins, ULONG* fetched) {
  if (pins == nullptr) return E_POINTER;
  ULONG got = 0;
  while (got < count && position_ < count_) {
    // Each pin handed out carries a new reference for the caller, apart from the one the
    // enumerator keeps until it is destroyed.
    pins[got] = pins_[position_++];
    pins[got]->AddRef();
    ++got;
  }
  if (fetched != nullptr) *fetched = got;
  return got == count ? S_OK : S_FALSE;
}

STDMETHODIMP PinEnum::Skip(ULONG count) {
  // Comparing against the remaining count avoids converting a huge `count` to int. With 2 pins and
  // position 1, Skip(1) reaches 2 with S_OK; Skip(2) also stops at 2 but returns S_FALSE.
  const bool inside = ULONG(count_ - position_) >= count;
  position_ = inside ? position_ + int(count) : count_;
  return inside ? S_OK : S_FALSE;
}

STDMETHODIMP PinEnum::Reset() {
  position_ = 0;
  return S_OK;
}

STDMETHODIMP PinEnum::Clone(IEnumPins** out) {
  if (out == nullptr) return E_POINTER;
  auto* copy = new (std::nothrow) PinEnum(pins_, count_);
  if (copy == nullptr) return E_OUTOFMEMORY;
  copy->position_ = position_;
  *out = copy;
  return S_OK;
}

// ---- pins ------------------------------------------------------------------------------

PinBase::PinBase(FilterBase* filter, PIN_DIRECTION direction, const WCHAR* name)
    : filter_(filter), direction_(direction), name_(name) {}

PinBase::~PinBase() { DropConnection(); }

STDMETHODIMP PinBase::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IPin) {
    *out = static_cast<IPin*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// Two connected pins of this kind each hold a reference on the other's filter, so both filters
// stay alive until the connection is dropped on one side. Disconnecting is needed to break that
// cycle.
STDMETHODIMP_(ULONG) PinBase::AddRef() { return filter_->AddRef(); }
STDMETHODIMP_(ULONG) PinBase::Release() { return filter_->Release(); }

STDMETHODIMP PinBase::Disconnect() {
  // Any answer other than S_OK, even a success code, blocks the change and is returned to the
  // caller as it is.
  const HRESULT ready = CanChangeConnection();
  if (ready != S_OK) return ready;
  if (connected_ == nullptr) return S_FALSE;
  DropConnection();
  return S_OK;
}

STDMETHODIMP PinBase::ConnectedTo(IPin** pin) {
  if (pin == nullptr) return E_POINTER;
  *pin = connected_;
  if (connected_ == nullptr) return VFW_E_NOT_CONNECTED;
  connected_->AddRef();
  return S_OK;
}

// The caller receives a deep copy to free. An unconnected pin gives a zeroed record, which can be
// freed in the same way.
STDMETHODIMP PinBase::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  if (connected_ == nullptr) {
    *type = AM_MEDIA_TYPE{};
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(type, &type_);
}

STDMETHODIMP PinBase::QueryPinInfo(PIN_INFO* info) {
  if (info == nullptr) return E_POINTER;
  // The filter pointer carries a reference that the caller must release. The name is cut to fit
  // the fixed array, terminator included.
  info->pFilter = filter_;
  filter_->AddRef();
  info->dir = direction_;
  lstrcpynW(info->achName, name_, MAX_PIN_NAME);
  return S_OK;
}

STDMETHODIMP PinBase::QueryDirection(PIN_DIRECTION* direction) {
  if (direction == nullptr) return E_POINTER;
  *direction = direction_;
  return S_OK;
}

// The pin's name doubles as its id, and FindPin looks ids up by name, so the pins of one filter
// need different names. The string is the caller's to free with CoTaskMemFree.
STDMETHODIMP PinBase::QueryId(LPWSTR* id) {
  if (id == nullptr) return E_POINTER;
  *id = CoTaskString(name_);
  return *id != nullptr ? S_OK : E_OUTOFMEMORY;
}

// By DirectShow convention E_NOTIMPL here means that each input pin is connected internally to
// each output pin.
STDMETHODIMP PinBase::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }
STDMETHODIMP PinBase::EndOfStream() { return S_OK; }
STDMETHODIMP PinBase::BeginFlush() { return S_OK; }
STDMETHODIMP PinBase::EndFlush() { return S_OK; }
STDMETHODIMP PinBase::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }

// Call this only on an unconnected pin, since the old type and peer are overwritten without being
// released. The type is copied first, so running out of memory leaves the pin unconnected.
HRESULT PinBase::Accept(IPin* pin, const AM_MEDIA_TYPE* type) {
  const HRESULT copied = CopyMediaType(&type_, type);
  if (FAILED(copied)) return copied;
  connected_ = pin;
  connected_->AddRef();
  return S_OK;
}

// Also runs on a pin that has no connection, as when an unconnected pin is destroyed.
void PinBase::DropConnection() {
  if (connected_ != nullptr) connected_->Release();
  connected_ = nullptr;
  FreeMediaType(&type_);
}

InputPinBase::InputPinBase(FilterBase* filter, const WCHAR* name) : PinBase(filter, PINDIR_INPUT, name) {}

STDMETHODIMP InputPinBase::QueryInterface(REFIID iid, void** out) {
  if (out != nullptr && iid == IID_IMemInputPin) {
    *out = static_cast<IMemInputPin*>(this);
    AddRef();
    return S_OK;
  }
  return PinBase::QueryInterface(iid, out);
}

// IPin and IMemInputPin each bring their own IUnknown. These overrides serve both, so a reference
// taken through either interface counts on the filter.
STDMETHODIMP_(ULONG) InputPinBase::AddRef() { return PinBase::AddRef(); }
STDMETHODIMP_(ULONG) InputPinBase::Release() { return PinBase::Release(); }

STDMETHODIMP InputPinBase::Connect(IPin*, const AM_MEDIA_TYPE*) { return E_UNEXPECTED; }

STDMETHODIMP InputPinBase::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  if (connector == nullptr || type == nullptr) return E_POINTER;
  if (Connected() != nullptr) return VFW_E_ALREADY_CONNECTED;
  const HRESULT ready = CanChangeConnection();
  if (ready != S_OK) return ready;
  // CheckType refuses with S_FALSE, which FAILED would not catch, so anything but S_OK counts as a
  // refusal.
  if (CheckType(type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  // The derived pin sets itself up for the type before the connection is recorded, so its failure
  // leaves the pin unconnected.
  const HRESULT taken = TakeType(type);
  if (FAILED(taken)) return taken;
  return Accept(connector, type);
}

STDMETHODIMP InputPinBase::QueryAccept(const AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  return CheckType(type) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP InputPinBase::EnumMediaTypes(IEnumMediaTypes** types) {
  if (types == nullptr) return E_POINTER;
  *types = new (std::nothrow) TypeEnum(nullptr);
  return *types != nullptr ? S_OK : E_OUTOFMEMORY;
}

// This pin supplies no allocator, so the connecting side has to find one. It accepts whichever it
// is then told about without keeping it.
STDMETHODIMP InputPinBase::GetAllocator(IMemAllocator**) { return VFW_E_NO_ALLOCATOR; }
STDMETHODIMP InputPinBase::NotifyAllocator(IMemAllocator*, BOOL) { return S_OK; }
STDMETHODIMP InputPinBase::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

// Stops at the first sample the pin does not take as a whole (a flush or a stop).
STDMETHODIMP InputPinBase::ReceiveMultiple(IMediaSample** samples, long count, long* processed) {
  // The refused sample is not counted. If the second of three returns S_FALSE, *processed is 1 and
  // the result is S_FALSE.
  long done = 0;
  HRESULT hr = S_OK;
  while (done < count && (hr = Receive(samples[done])) == S_OK) ++done;
  if (processed != nullptr) *processed = done;
  return hr;
}

// ---- filters ---------------------------------------------------------------------------

FilterBase::FilterBase(const CLSID& clsid) : clsid_(clsid) { InitializeCriticalSection(&lock_); }

FilterBase::~FilterBase() {
  if (clock_ != nullptr) clock_->Release();
  DeleteCriticalSection(&lock_);
}

STDMETHODIMP FilterBase::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IPersist || iid == IID_IMediaFilter || iid == IID_IBaseFilter) {
    *out = static_cast<IBaseFilter*>(this);
    AddRef();
    return S_OK;
  }
  return QueryMore(iid, out);
}

STDMETHODIMP_(ULONG) FilterBase::AddRef() { return ULONG(InterlockedIncrement(&refs_)); }

STDMETHODIMP_(ULONG) FilterBase::Release() {
  // The count is kept in a local because the object no longer exists after the delete.
  const LONG left = InterlockedDecrement(&refs_);
  if (left == 0) delete this;
  return ULONG(left);
}

STDMETHODIMP FilterBase::GetClassID(CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  *clsid = clsid_;
  return S_OK;
}

// StateChanged runs with the lock held, after state_ has changed, and receives the old state. The
// hook may take the lock again on this thread, but must not wait for another thread that needs it.
// It is also called when the state stays the same.
void FilterBase::ChangeState(FILTER_STATE to, REFERENCE_TIME start) {
  EnterCriticalSection(&lock_);
  const FILTER_STATE from = state_;
  state_ = to;
  // The start time matters only for running, so the 0 passed by Stop and Pause is not stored.
  if (to == State_Running) start_ = start;
  StateChanged(from);
  LeaveCriticalSection(&lock_);
}

STDMETHODIMP FilterBase::Stop() {
  ChangeState(State_Stopped, 0);
  return S_OK;
}

STDMETHODIMP FilterBase::Pause() {
  ChangeState(State_Paused, 0);
  return S_OK;
}

STDMETHODIMP FilterBase::Run(REFERENCE_TIME start) {
  ChangeState(State_Running, start);
  return S_OK;
}

// The timeout is unused because there is no intermediate state to wait for: the change is made
// within ChangeState.
STDMETHODIMP FilterBase::GetState(DWORD, FILTER_STATE* state) {
  if (state == nullptr) return E_POINTER;
  EnterCriticalSection(&lock_);
  *state = state_;
  LeaveCriticalSection(&lock_);
  return S_OK;
}

STDMETHODIMP FilterBase::SetSyncSource(IReferenceClock* clock) {
  EnterCriticalSection(&lock_);
  // The new clock is referenced before the old one is released, so setting the same clock again
  // cannot destroy it in between.
  if (clock != nullptr) clock->AddRef();
  if (clock_ != nullptr) clock_->Release();
  clock_ = clock;
  LeaveCriticalSection(&lock_);
  return S_OK;
}

STDMETHODIMP FilterBase::GetSyncSource(IReferenceClock** clock) {
  if (clock == nullptr) return E_POINTER;
  EnterCriticalSection(&lock_);
  *clock = clock_;
  if (clock_ != nullptr) clock_->AddRef();
  LeaveCriticalSection(&lock_);
  return S_OK;
}

STDMETHODIMP FilterBase::EnumPins(IEnumPins** pins) {
  if (pins == nullptr) return E_POINTER;
  // The filter stores PinBase pointers while the enumerator wants an array of IPin pointers, so
  // each one is converted separately.
  IPin* list[PinEnum::kMaxPins] = {};
  for (int i = 0; i < pinCount_; ++i) list[i] = pins_[i];
  *pins = new (std::nothrow) PinEnum(list, pinCount_);
  return *pins != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP FilterBase::FindPin(LPCWSTR id, IPin** pin) {
  if (id == nullptr || pin == nullptr) return E_POINTER;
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

STDMETHODIMP FilterBase::QueryFilterInfo(FILTER_INFO* info) {
  if (info == nullptr) return E_POINTER;
  EnterCriticalSection(&lock_);
  lstrcpynW(info->achName, name_, MAX_FILTER_NAME);
  // The graph pointer, when not null, carries a reference that the caller releases.
  info->pGraph = graph_;
  if (graph_ != nullptr) graph_->AddRef();
  LeaveCriticalSection(&lock_);
  return S_OK;
}

STDMETHODIMP FilterBase::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  EnterCriticalSection(&lock_);
  // No reference is taken: the graph already holds its filters, and a reference back would keep
  // both alive for ever. A null graph means the filter is leaving.
  graph_ = graph;
  name_[0] = 0;
  if (name != nullptr) lstrcpynW(name_, name, MAX_FILTER_NAME);
  LeaveCriticalSection(&lock_);
  return S_OK;
}

STDMETHODIMP FilterBase::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

bool FilterBase::IsStopped() {
  EnterCriticalSection(&lock_);
  const bool stopped = state_ == State_Stopped;
  LeaveCriticalSection(&lock_);
  return stopped;
}

// The filter only points to its pins; the derived class owns them as members. Pins are listed in
// the order they are added, and those beyond kMaxPins are ignored.
void FilterBase::AddPin(PinBase* pin) {
  if (pinCount_ < PinEnum::kMaxPins) pins_[pinCount_++] = pin;
}

void FilterBase::NotifyComplete() {
  EnterCriticalSection(&lock_);
  IMediaEventSink* sink = nullptr;
  // The sink is fetched under the lock so that JoinFilterGraph cannot change graph_ meanwhile. Its
  // own reference then keeps it alive for the Notify call, which is made outside the lock so that
  // the graph may call into this filter from another thread without a deadlock.
  if (graph_ != nullptr) graph_->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink));
  LeaveCriticalSection(&lock_);
  if (sink == nullptr) return;
  sink->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
  sink->Release();
}

}  // namespace dshow
