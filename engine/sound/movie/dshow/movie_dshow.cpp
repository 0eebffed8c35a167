// The DirectShow road of movie handles: a filter graph that renders the file into the
// engine's renderer filter, and the frame hand-over, looping and pausing of such movies.
#include <windows.h>
#include <dshow.h>

#include <cstring>
#include <string>

#include "engine/sound/movie/dshow/movie_renderer.h"
#include "engine/sound/movie/movie.h"
#include "engine/system/log.h"
#include "engine/system/memory.h"
#include "engine/system/strings.h"
#include "engine/system/win_file.h"

namespace {

// Bytes moved per step when a movie is copied, so memory use does not grow with the file.
constexpr int kCopyChunk = 1048576;
// In DirectShow's 100-nanosecond units, about 16.7 ms. It stands in when the graph reports a
// duration of zero.
constexpr int64_t kDefaultDuration = 166666;

// Maps the engine's charset index to the Windows code page used to widen file names; other indexes
// use the system's ANSI page.
UINT CodePageOfCharset(int charsetIndex) {
  switch (charsetIndex) {
    case 1: return 932;
    case 2: return 949;
    case 3: return 950;
    case 4: return 936;
    default: return CP_ACP;
  }
}

// Clearing the pointer makes a second call do nothing, so clean-up can run on a half-opened movie.
template <typename T>
void ReleaseInto(T** object) {
  if (*object != nullptr) (*object)->Release();
  *object = nullptr;
}

void ReleaseInterfaces(MovieHandleRecord* r) {
  // Stop the graph before its interfaces go, so that no more samples are delivered during the
  // release.
  if (r->control != nullptr) r->control->Stop();
  ReleaseInto(&r->basicAudio);
  ReleaseInto(&r->seeking);
  ReleaseInto(&r->control);
  ReleaseInto(&r->graph);  // the graph holds the renderer
  // Only borrowed from the graph, so it is cleared without a Release of its own.
  r->renderer = nullptr;
}

// Copies the file (through the file-access layer, so archives work too) into a new
// temporary file whose name becomes the render name. 0, or -1 with nothing left behind.
int CopyToTempFile(MovieHandleRecord* r, const char* fileName) {
  const FileAccessTable* files = GetFileAccessTable();
  const StreamHandle source = OpenStreamFile(fileName, 0, 0, 0);
  if (source == 0) return -1;
  files->seek(source, 0, SEEK_END);
  // The file layer is asked for no size; seeking to the end and reading the position gives it.
  int64_t left = files->tell(source);
  files->seek(source, 0, SEEK_SET);
  void* buffer = AllocMem(kCopyChunk, __FILE__, __LINE__);
  char tempName[MAX_PATH] = {};
  // With no copy buffer the file is not even made, so one check below handles both failures.
  HANDLE temp = buffer != nullptr ? static_cast<HANDLE>(MakeTempFile(tempName)) : nullptr;
  if (temp == nullptr || temp == INVALID_HANDLE_VALUE) {
    FreeMem(buffer);
    files->close(source);
    return -1;
  }
  MultiByteToWideChar(932, 0, tempName, -1, r->renderName, 260);
  // Set before the copying starts, so DeleteTempFile removes the copy however far the loop gets.
  r->tempFileInUse = 1;
  while (left > 0) {
    // For example, 2500000 bytes go in steps of 1048576, 1048576 and 402848.
    const size_t chunk = left < kCopyChunk ? static_cast<size_t>(left) : kCopyChunk;
    const size_t got = files->read(buffer, 1, chunk, source);
    DWORD written = 0;
    if (got == 0 || !WriteFile(temp, buffer, static_cast<DWORD>(got), &written, nullptr) || written < got) break;
    left -= static_cast<int64_t>(got);
  }
  CloseHandle(temp);
  files->close(source);
  FreeMem(buffer);
  return 0;
}

// Only once the graph is released: its source filter holds the copy open until then, and
// Windows refuses to delete an open file. A copy left behind is logged.
void DeleteTempFile(MovieHandleRecord* r) {
  if (!r->tempFileInUse) return;
  // Cleared before the attempt, so deletion is tried once per copy.
  r->tempFileInUse = 0;
  if (DeleteFileW(r->renderName)) return;
  // Read at once, because the conversion below could replace the thread's last error.
  const DWORD error = GetLastError();
  char name[MAX_PATH * 2] = {};
  WideCharToMultiByte(932, 0, r->renderName, -1, name, sizeof name, nullptr, nullptr);
  WriteLogFormat("Could not delete the temporary movie copy %s (error %lu)\n", name, static_cast<unsigned long>(error));
}

// Bit 2 of playType asks for looping: 3 loops, 1 does not.
bool Looping(const MovieHandleRecord* r) { return (r->playType & 2) != 0; }

}  // namespace

// Each step runs only while failure is empty, so the first error skips the rest and its message is
// the one logged. All failures meet in one clean-up, which copes with whatever was made so far.
int OpenDirectShowMovie(MovieHandleRecord* r, const char* fileName, int* width, int* height) {
  r->frameImage.pixels = nullptr;
  r->callbackRun = 0;
  r->overlay = MovieOverlayPlacement{};
  std::string failure;
  HRESULT hr = S_OK;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void**>(&r->graph)))) {
    r->graph = nullptr;
    failure = "CLSID_FilterGraph の作成に失敗しました";
  }
  if (failure.empty()) {
    MovieRendererFilter* renderer = CreateMovieRendererFilter(nullptr, &hr);
    if (renderer == nullptr || FAILED(r->graph->AddFilter(renderer, L"MovieRenderer")))
      failure = "Could not add renderer filter to graph!";
    else
      r->renderer = renderer;
    if (renderer != nullptr) renderer->Release();  // the graph keeps it
  }
  if (failure.empty() && FAILED(r->graph->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&r->basicAudio)))) {
    r->basicAudio = nullptr;
    failure = "BasicAudio インターフェースの取得に失敗しました";
  }
  if (failure.empty() && FAILED(r->graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&r->control)))) {
    r->control = nullptr;
    failure = "IID_IMediaControlインターフェイスの取得に失敗しました";
  }
  if (failure.empty() && FAILED(r->graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&r->seeking)))) {
    r->seeking = nullptr;
    failure = "IID_IMediaSeekingインターフェイスの取得に失敗しました";
  }
  if (failure.empty()) {
    MultiByteToWideChar(CodePageOfCharset(GetCurrentCharsetIndex()), 0, fileName, -1, r->renderName, 260);
    if (FAILED(r->graph->RenderFile(r->renderName, nullptr))) {
      // A name the graph cannot open (a file inside an archive, say) plays from a copy.
      failure = std::string("ファイル:") + fileName + " が開けませんでした";
      // The copy is made from fileName because CopyToTempFile overwrites renderName, which then
      // names the copy for the second try.
      if (!r->tempFileInUse && CopyToTempFile(r, fileName) == 0 &&
          SUCCEEDED(r->graph->RenderFile(r->renderName, nullptr)))
        failure.clear();
    }
  }
  if (!failure.empty()) {
    ReleaseInterfaces(r);
    DeleteTempFile(r);
    WriteLog(failure.c_str());
    return -1;
  }
  LONGLONG duration = 0, stop = 0;
  // Starts at 0, so a failed query also ends in the default duration.
  r->seeking->GetDuration(&duration);
  r->duration = duration != 0 ? duration : kDefaultDuration;
  r->seeking->GetStopPosition(&stop);
  r->stopPosition = stop;
  // The size is read only now, because the renderer learns it in SetMediaType while RenderFile
  // connects the graph.
  r->width = r->renderer->width;
  r->height = r->renderer->height;
  if (width != nullptr) *width = r->width;
  if (height != nullptr) *height = r->height;
  return 0;
}

void ReleaseDirectShowMovie(MovieHandleRecord* r) {
  ReleaseInterfaces(r);
  DeleteTempFile(r);
}

// Meant to be called repeatedly: it hands over a waiting frame first, then checks for the end, so
// a last frame is delivered before the movie loops or stops.
void UpdateDirectShowMovie(MovieHandleRecord* r) {
  MovieRendererFilter* renderer = r->renderer;
  if (renderer != nullptr && renderer->newFrame) {
    // Cleared before the callback, so a frame arriving meanwhile raises it again for the next
    // update.
    renderer->newFrame = 0;
    if (r->callback != nullptr) {
      PixelImage& image = r->frameImage;
      // The other case covers RGB32 and the YUV formats, which the renderer has already converted
      // to four bytes a pixel.
      if (renderer->renderFormat == MovieFrameRgb24)
        SetRgb24ColorFormat(&image.format);
      else
        SetXrgb8ColorFormat(&image.format);
      image.width = renderer->width;
      image.height = renderer->height;
      image.pitch = renderer->pitch;
      // No copy is made: the image points at the renderer's own buffer, which the next frame
      // overwrites. pixelsBorrowed marks that the handle does not own it.
      image.pixels = renderer->frameBuffer;
      r->pixelsBorrowed = 1;
      r->frameImagePointer = &image;
      r->callback(r, r->userValue);
    }
  }
  if (r->seeking == nullptr || r->control == nullptr) return;
  LONGLONG position = 0;
  // A failed query is treated as not yet at the end.
  if (FAILED(r->seeking->GetCurrentPosition(&position)) || position < r->stopPosition) return;
  if (Looping(r)) {
    LONGLONG start = 0;
    // Only the start moves back to 0; the stop position stays as it was.
    r->seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    r->control->Run();
  } else {
    r->stopped = 1;
    r->playing = 0;
  }
}

int PauseDirectShowMovie(MovieHandleRecord* r) { return SUCCEEDED(r->control->Pause()) ? 0 : -1; }

// Returns -1 for a movie whose graph was never opened or is already released.
int RunDirectShowMovie(MovieHandleRecord* r) {
  if (r->control == nullptr) return -1;
  return SUCCEEDED(r->control->Run()) ? 0 : -1;
}
