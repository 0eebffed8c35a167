// MP3 decoded whole through a DirectShow graph: the file bytes behind a memory reader,
// whatever parser and decoder the graph builder finds, a sample grabber that collects
// the PCM, and a null renderer behind it, run without a clock.
#include <windows.h>
#include <dshow.h>
#include <mmreg.h>

#include <cstring>
#include <new>

#include "engine/sound/dshow/dshow_filters.h"
#include "engine/sound/sound_converter.h"
#include "engine/sound/sound_mp3.h"
#include "engine/sound/sound_seams.h"
#include "engine/system/log.h"
#include "engine/system/memory.h"

namespace {

constexpr CLSID kNullRendererClsid = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
constexpr int32_t kPcmGrowthStep = 1048576;
constexpr DWORD kCompletionWaitMs = 100;

// Everything the graph road holds; released together on every way out.
struct Mp3Graph {
  uint8_t* file = nullptr;
  int32_t fileSize = 0;
  D_CMemStream* stream = nullptr;
  IBaseFilter* reader = nullptr;
  IBaseFilter* nullRenderer = nullptr;
  IGraphBuilder* graph = nullptr;
  D_CSampleGrabber* grabber = nullptr;
  IMediaFilter* mediaFilter = nullptr;
  IMediaControl* control = nullptr;
  IMediaEvent* events = nullptr;
};

template <typename T>
void ReleaseCom(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

void ReleaseGraph(Mp3Graph* g) {
  if (g->control) g->control->Stop();
  ReleaseCom(g->events);
  ReleaseCom(g->control);
  ReleaseCom(g->mediaFilter);
  ReleaseCom(g->graph);
  ReleaseCom(g->nullRenderer);
  if (g->grabber) g->grabber->Release();
  g->grabber = nullptr;
  ReleaseCom(g->reader);
  delete g->stream;
  g->stream = nullptr;
  FreeMem(g->file);
  g->file = nullptr;
}

int Fail(SoundConverter* c, Mp3Graph* g, const char* message) {
  WriteLogForward(message);
  ReleaseGraph(g);
  FreeMem(c->raw.block);
  c->raw = RawPcmState{};
  return -1;
}

bool ReadWholeFile(SoundConverter* c, Mp3Graph* g) {
  const DataStream& s = c->stream;
  s.functions.seek(s.handle, 0, 2);
  int64_t size = s.functions.tell(s.handle);
  s.functions.seek(s.handle, 0, 0);
  if (size <= 0 || size > INT32_MAX / 10) return false;
  g->file = static_cast<uint8_t*>(AllocMem(size_t(size), "", 0));
  if (!g->file) return false;
  g->fileSize = int32_t(s.functions.read(g->file, 1, size_t(size), s.handle));
  return true;
}

// Connects `from` to the first input pin of `to`, letting the graph builder put whatever
// parser and decoder it needs between them.
bool ConnectTo(IGraphBuilder* graph, IPin* from, IBaseFilter* to) {
  IPin* input = FindFilterPin(to, PINDIR_INPUT);
  bool connected = from && input && SUCCEEDED(graph->Connect(from, input));
  ReleaseCom(input);
  return connected;
}

// The grabber's connection must be PCM in a WAVEFORMATEX: that becomes the output format.
const char* TakeConnectedFormat(SoundConverter* c, Mp3Graph* g) {
  AM_MEDIA_TYPE type{};
  if (FAILED(g->grabber->GetConnectedMediaType(&type)))
    return "音声が含まれていないか、オーディオフォーマットの取得に失敗しました。";
  const char* failure = nullptr;
  if (type.formattype != FORMAT_WaveFormatEx || type.cbFormat < sizeof(WAVEFORMAT) || !type.pbFormat) {
    failure = "サポート外のストリームフォーマットです。";
  } else {
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
    if (wave->wFormatTag != WAVE_FORMAT_PCM || wave->nChannels == 0 || wave->nBlockAlign == 0) {
      failure = "サポート外のオーディオフォーマットです。";
    } else {
      SoundWaveFormat& f = c->format;
      f = SoundWaveFormat{};
      f.formatTag = kWaveFormatPcm;
      f.channels = wave->nChannels;
      f.samplesPerSec = wave->nSamplesPerSec;
      f.blockAlign = wave->nBlockAlign;
      f.avgBytesPerSec = uint32_t(wave->nBlockAlign) * wave->nSamplesPerSec;
      f.bitsPerSample = uint16_t(wave->nBlockAlign * 8 / wave->nChannels);
    }
  }
  FreeGrabberMediaType(&type);
  return failure;
}

// Runs the graph to its end, serving window messages; null on success, else the reason.
const char* RunToCompletion(SoundConverter* c, Mp3Graph* g) {
  if (FAILED(g->graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&g->mediaFilter))))
    return "IMediaFilter の取得に失敗しました";
  g->mediaFilter->SetSyncSource(nullptr);
  if (FAILED(g->graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&g->control))))
    return "IMediaControl の取得に失敗しました";
  if (FAILED(g->graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&g->events))))
    return "IMediaEvent の取得に失敗しました";
  g->control->Run();
  if (PumpSoundWindowMessages() != 0) return "MP3変換の途中でソフトが終了しました";
  for (;;) {
    long code = 0;
    if (g->events->WaitForCompletion(kCompletionWaitMs, &code) == S_OK) {
      if (code == EC_ERRORABORT) return "MP3変換の途中でエラーが発生しました";
      if (code == EC_COMPLETE) return c->raw.block ? nullptr : "PCMデータを格納するメモリ領域の再確保に失敗しました";
    }
    if (PumpSoundWindowMessages() != 0) return "MP3変換の途中でソフトが終了しました";
  }
}

}  // namespace

IPin* FindFilterPin(IBaseFilter* filter, PIN_DIRECTION direction) {
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins))) return nullptr;
  IPin* found = nullptr;
  IPin* pin = nullptr;
  while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction) {
      found = pin;
    } else {
      pin->Release();
    }
  }
  pins->Release();
  return found;
}

HRESULT GrabMp3PcmSample(IMediaSample* sample, REFERENCE_TIME*, REFERENCE_TIME*, BOOL, void* user) {
  auto* c = static_cast<SoundConverter*>(user);
  RawPcmState& r = c->raw;
  if (!r.block) return 0;
  BYTE* data = nullptr;
  long length = sample->GetActualDataLength();
  if (FAILED(sample->GetPointer(&data)) || length <= 0) return 0;
  if (int64_t(r.size) + length > r.capacity) {
    int64_t capacity = r.capacity;
    while (int64_t(r.size) + length > capacity) capacity += kPcmGrowthStep;
    auto* grown = capacity <= INT32_MAX ? static_cast<uint8_t*>(AllocMem(size_t(capacity), "", 0)) : nullptr;
    if (!grown) {
      FreeMem(r.block);
      r = RawPcmState{};
      return 0;
    }
    std::memcpy(grown, r.block, size_t(r.size));
    FreeMem(r.block);
    r.block = grown;
    r.capacity = int32_t(capacity);
  }
  std::memcpy(r.block + r.size, data, size_t(length));
  r.size += int32_t(length);
  return 0;
}

int OpenMp3DirectShowConverter(SoundConverter* c) {
  c->raw = RawPcmState{};
  Mp3Graph g;
  // Data without an MPEG audio frame is no MP3: a graph could only fail on it (and a
  // damaged Ogg file can leave the graph builder waiting for ever).
  if (!ReadWholeFile(c, &g) || !LooksLikeMpegAudio(g.file, g.fileSize)) {
    ReleaseGraph(&g);
    return -1;
  }
  g.stream = new (std::nothrow) D_CMemStream(g.file, g.fileSize, 0);
  if (!g.stream) return Fail(c, &g, "MP3変換用 D_CMemStream の作成に失敗しました");
  AM_MEDIA_TYPE offered{};
  offered.majortype = MEDIATYPE_Stream;
  offered.subtype = MEDIASUBTYPE_MPEG1Audio;
  offered.bFixedSizeSamples = TRUE;
  offered.lSampleSize = 1;
  HRESULT hr = S_OK;
  g.reader = D_CMemReader::Create(g.stream, &offered, &hr);
  if (!g.reader) return Fail(c, &g, "MP3変換用 D_CMemReader の作成に失敗しました");
  if (FAILED(CoCreateInstance(kNullRendererClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&g.nullRenderer))))
    return Fail(c, &g, "MP3変換用 NullRender の作成に失敗しました");
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                              reinterpret_cast<void**>(&g.graph))))
    return Fail(c, &g, "MP3変換用 IGraphBuilder の作成に失敗しました");
  g.grabber = D_CSampleGrabber::Create(&hr);
  if (!g.grabber) return Fail(c, &g, "MP3変換用 D_CSampleGrabber の作成に失敗しました");
  AM_MEDIA_TYPE wanted{};
  wanted.majortype = MEDIATYPE_Audio;
  wanted.subtype = MEDIASUBTYPE_PCM;
  if (FAILED(g.grabber->SetAcceptedMediaType(&wanted)))
    return Fail(c, &g, "サンプルグラバフィルタのメディアタイプの設定に失敗しました");
  if (FAILED(g.graph->AddFilter(g.grabber->Filter(), L"SampleGrabber")))
    return Fail(c, &g, "サンプルグラバフィルタのグラフへの追加に失敗しました");
  if (FAILED(g.graph->AddFilter(g.reader, L"MemFile")))
    return Fail(c, &g, "メモリファイルフィルタのグラフへの追加に失敗しました");
  // Built from the reader to the grabber and on to the null renderer, never by rendering
  // the reader's output: that makes the decode depend on an audio renderer being found,
  // and where none is at that moment (no sound device, or Wine's device list being
  // written again by another program) the builder leaves the grabber out, or falls back
  // to a lesser parser that decodes only part of the file.
  IPin* readerOutput = FindFilterPin(g.reader, PINDIR_OUTPUT);
  const bool built = ConnectTo(g.graph, readerOutput, g.grabber->Filter());
  ReleaseCom(readerOutput);
  if (!built) return Fail(c, &g, "グラフの構築に失敗しました");
  if (FAILED(g.graph->AddFilter(g.nullRenderer, L"File Renderer")))
    return Fail(c, &g, "ヌルレンダラーフィルタのグラフへの追加に失敗しました");
  IPin* grabberOutput = FindFilterPin(g.grabber->Filter(), PINDIR_OUTPUT);
  const bool rendered = ConnectTo(g.graph, grabberOutput, g.nullRenderer);
  ReleaseCom(grabberOutput);
  if (!rendered) return Fail(c, &g, "既存レンダラーをNullレンダラーと交換する処理が失敗しました");
  if (const char* failure = TakeConnectedFormat(c, &g)) return Fail(c, &g, failure);
  if (FAILED(g.grabber->SetCallback(GrabMp3PcmSample, c))) return Fail(c, &g, "コールバック関数を設定できません");

  c->raw.capacity = g.fileSize * 10;
  c->raw.block = static_cast<uint8_t*>(AllocMem(size_t(c->raw.capacity > 0 ? c->raw.capacity : 1), "", 0));
  if (!c->raw.block) return Fail(c, &g, "PCMデータを格納するメモリ領域の確保に失敗しました");
  if (const char* failure = RunToCompletion(c, &g)) return Fail(c, &g, failure);

  ReleaseGraph(&g);
  c->raw.position = 0;
  c->kind = kConverterRawPcm;
  c->outBufferSize = int32_t(c->format.avgBytesPerSec);
  c->dataSize = c->raw.size;
  return 0;
}
