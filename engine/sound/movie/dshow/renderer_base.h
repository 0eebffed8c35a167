// A small DirectShow video renderer base on the engine's filter kit: a filter with one
// input pin that takes pushed samples, holds them until their time on the graph clock,
// reports the end of the stream to the graph and passes seeking upstream. A renderer
// derives from it and says which media types it takes and what a sample does.
#pragma once
#include <windows.h>
#include <dshow.h>

#include "engine/sound/dshow/filter_kit.h"

class RendererBase;

// The renderer's one input pin, "In": its connection changes only while the filter is
// stopped, and its samples go to the filter.
class RendererInputPin final : public dshow::InputPinBase {
 public:
  explicit RendererInputPin(RendererBase* filter);

  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP ReceiveCanBlock() override;

 protected:
  HRESULT CanChangeConnection() override;
  HRESULT CheckType(const AM_MEDIA_TYPE* type) override;
  HRESULT TakeType(const AM_MEDIA_TYPE* type) override;

 private:
  RendererBase* renderer_;
};

class RendererBase : public dshow::FilterBase, public IMediaSeeking, public IAMFilterMiscFlags {
 public:
  explicit RendererBase(const CLSID& classId);
  ~RendererBase() override;

  // IUnknown, shared by the three interfaces.
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override { return FilterBase::QueryInterface(riid, out); }
  STDMETHODIMP_(ULONG) AddRef() override { return FilterBase::AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return FilterBase::Release(); }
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
  void NotifyEndOfStream() { NotifyComplete(); }

 protected:
  HRESULT QueryMore(REFIID riid, void** out) override;
  void StateChanged(FILTER_STATE from) override;

 private:
  template <typename Call>
  HRESULT WithUpstreamSeeking(Call call);
  void Wake() { SetEvent(wake_); }

  HANDLE wake_;
  bool flushing_ = false;
  bool prerolled_ = false;
  RendererInputPin pin_{this};
};
