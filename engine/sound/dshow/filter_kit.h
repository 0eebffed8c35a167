// The engine's own small DirectShow filter kit, shared by the MP3 graph's filters and the
// movie renderer: media-type helpers, a COM object template, the pin and media-type
// enumerators, a pin base, a pushed-sample input pin base and a filter base that keeps
// the state, the clock, graph membership and up to two pins. Only what those filters
// need: no property pages, no quality control, no output allocator negotiation.
#pragma once
#include <windows.h>
#include <dshow.h>

namespace dshow {

// ---- media types -----------------------------------------------------------------------

void FreeMediaType(AM_MEDIA_TYPE* type);
// A deep copy (format block and the unknown); on failure `to` is left empty.
HRESULT CopyMediaType(AM_MEDIA_TYPE* to, const AM_MEDIA_TYPE* from);
// A deep copy in task memory, as enumerators hand types out; null when out of memory.
AM_MEDIA_TYPE* NewMediaTypeCopy(const AM_MEDIA_TYPE* from);
// A copy of the text in task memory, as QueryId hands it out.
WCHAR* CoTaskString(const WCHAR* text);

// ---- COM objects -----------------------------------------------------------------------

// IUnknown of a heap object that answers the listed interfaces, all through one pointer.
template <typename Interface, const IID*... Iids>
class ComObject : public Interface {
 public:
  virtual ~ComObject() = default;
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || ((iid == *Iids) || ...)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&refs_)); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return ULONG(left);
  }

 private:
  LONG refs_ = 1;
};

// The media types a pin proposes: none, or the one it was given.
class TypeEnum final : public ComObject<IEnumMediaTypes, &IID_IEnumMediaTypes> {
 public:
  explicit TypeEnum(const AM_MEDIA_TYPE* type);
  ~TypeEnum() override;
  STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
  STDMETHODIMP Skip(ULONG count) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumMediaTypes** out) override;

 private:
  bool has_;
  AM_MEDIA_TYPE type_{};
  ULONG position_ = 0;
};

// The pins of a filter, held while the enumerator lives.
class PinEnum final : public ComObject<IEnumPins, &IID_IEnumPins> {
 public:
  static constexpr int kMaxPins = 2;
  PinEnum(IPin* const* pins, int count);
  ~PinEnum() override;
  STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override;
  STDMETHODIMP Skip(ULONG count) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumPins** out) override;

 private:
  IPin* pins_[kMaxPins] = {};
  int count_;
  int position_ = 0;
};

// ---- pins ------------------------------------------------------------------------------

class FilterBase;

// An IPin whose references are its filter's: the pin lives and dies with the filter.
class PinBase : public IPin {
 public:
  PinBase(FilterBase* filter, PIN_DIRECTION direction, const WCHAR* name);
  virtual ~PinBase();

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** pin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override;
  STDMETHODIMP QueryId(LPWSTR* id) override;
  STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  const WCHAR* Name() const { return name_; }
  IPin* Connected() const { return connected_; }
  const AM_MEDIA_TYPE& Type() const { return type_; }

 protected:
  // Whether the connection may change now (a renderer wants its filter stopped).
  virtual HRESULT CanChangeConnection() { return S_OK; }
  HRESULT Accept(IPin* pin, const AM_MEDIA_TYPE* type);
  void DropConnection();

  FilterBase* filter_;

 private:
  PIN_DIRECTION direction_;
  const WCHAR* name_;
  IPin* connected_ = nullptr;
  AM_MEDIA_TYPE type_{};
};

// An input pin that takes pushed samples. It proposes no type of its own: the upstream
// pin offers, CheckType judges and TakeType keeps what the filter needs of it.
class InputPinBase : public PinBase, public IMemInputPin {
 public:
  InputPinBase(FilterBase* filter, const WCHAR* name);

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Connect(IPin* receiver, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** types) override;
  // IMemInputPin: samples come in the upstream pin's own allocator.
  STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
  STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* processed) override;

 protected:
  virtual HRESULT CheckType(const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT TakeType(const AM_MEDIA_TYPE*) { return S_OK; }
};

// ---- filters ---------------------------------------------------------------------------

// IBaseFilter with up to two pins, its state under a lock, the graph's clock (held) and
// its place in the graph (not held: the graph holds the filter).
class FilterBase : public IBaseFilter {
 public:
  explicit FilterBase(const CLSID& clsid);
  virtual ~FilterBase();

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP GetClassID(CLSID* clsid) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  STDMETHODIMP GetState(DWORD timeout, FILTER_STATE* state) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;
  STDMETHODIMP EnumPins(IEnumPins** pins) override;
  STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
  STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* info) override;

  bool IsStopped();

 protected:
  // Interfaces a derived filter adds beside IBaseFilter's.
  virtual HRESULT QueryMore(REFIID, void** out) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Called under lock_ after the state changed from `from` to state_.
  virtual void StateChanged(FILTER_STATE) {}
  void AddPin(PinBase* pin);
  // Tells the graph the stream has ended (for the graph's count of renderers).
  void NotifyComplete();

  CRITICAL_SECTION lock_;
  FILTER_STATE state_ = State_Stopped;
  REFERENCE_TIME start_ = 0;
  IReferenceClock* clock_ = nullptr;

 private:
  void ChangeState(FILTER_STATE to, REFERENCE_TIME start);

  LONG refs_ = 1;
  CLSID clsid_;
  PinBase* pins_[PinEnum::kMaxPins] = {};
  int pinCount_ = 0;
  IFilterGraph* graph_ = nullptr;
  WCHAR name_[MAX_FILTER_NAME] = {};
};

}  // namespace dshow
