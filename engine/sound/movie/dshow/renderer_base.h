// A small DirectShow video renderer base: a filter with one input pin that takes pushed
// samples (IMemInputPin), holds them until their time on the graph clock, keeps the
// filter states and graph membership, reports the end of the stream to the graph and
// passes seeking upstream. A renderer derives from it and says which media types it
// takes and what a sample does.
#pragma once
#include <windows.h>
#include <dshow.h>

class RendererBase;

class RendererInputPin final : public IPin, public IMemInputPin {
 public:
  explicit RendererInputPin(RendererBase* filter) : filter_(filter) {}
  ~RendererInputPin();

  // IUnknown: the pin lives and dies with its filter.
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  // IPin
  STDMETHODIMP Connect(IPin* receiver, const AM_MEDIA_TYPE* mt) override;
  STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** pin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override;
  STDMETHODIMP QueryId(LPWSTR* id) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* mt) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** types) override;
  STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  // IMemInputPin
  STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* processed) override;
  STDMETHODIMP ReceiveCanBlock() override;

  IPin* Connected() const { return connected_; }

 private:
  RendererBase* filter_;
  IPin* connected_ = nullptr;
  AM_MEDIA_TYPE type_{};
};

class RendererBase : public IBaseFilter, public IMediaSeeking, public IAMFilterMiscFlags {
 public:
  explicit RendererBase(const CLSID& classId);
  virtual ~RendererBase();

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  // IPersist, IMediaFilter, IBaseFilter
  STDMETHODIMP GetClassID(CLSID* classId) override;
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
  // IAMFilterMiscFlags: the graph counts renderers for the end of a movie.
  STDMETHODIMP_(ULONG) GetMiscFlags() override;
  // IMediaSeeking, passed to the connected upstream pin.
  STDMETHODIMP GetCapabilities(DWORD* caps) override;
  STDMETHODIMP CheckCapabilities(DWORD* caps) override;
  STDMETHODIMP IsFormatSupported(const GUID* format) override;
  STDMETHODIMP QueryPreferredFormat(GUID* format) override;
  STDMETHODIMP GetTimeFormat(GUID* format) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* format) override;
  STDMETHODIMP SetTimeFormat(const GUID* format) override;
  STDMETHODIMP GetDuration(LONGLONG* duration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* stop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* current) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                 const GUID* sourceFormat) override;
  STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
  STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
  STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  STDMETHODIMP SetRate(double rate) override;
  STDMETHODIMP GetRate(double* rate) override;
  STDMETHODIMP GetPreroll(LONGLONG* preroll) override;

  // What the renderer takes and does.
  virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT DoRenderSample(IMediaSample* sample) = 0;

  // The pin's side: waits until the sample is due (or the state changes), then renders.
  HRESULT ReceiveSample(IMediaSample* sample);
  void SetFlushing(bool flushing);
  void NotifyEndOfStream();
  bool IsStopped();

 private:
  template <typename Call>
  HRESULT WithUpstreamSeeking(Call call);
  void Wake() { SetEvent(wake_); }

  LONG refs_ = 1;
  CLSID classId_;
  CRITICAL_SECTION lock_;
  HANDLE wake_;
  FILTER_STATE state_ = State_Stopped;
  IReferenceClock* clock_ = nullptr;
  REFERENCE_TIME start_ = 0;
  IFilterGraph* graph_ = nullptr;  // not held: the graph holds the filter
  WCHAR name_[128] = {};
  bool flushing_ = false;
  bool prerolled_ = false;
  RendererInputPin pin_{this};
};
