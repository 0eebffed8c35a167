// The DirectShow road under Wine: the renderer filter fed by hand with samples from the
// platform's memory allocator, and an uncompressed AVI made here played through Wine's
// filter graph into the renderer and on into a frame callback.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/sound/movie/dshow/movie_renderer.h"
#include "engine/sound/movie/movie.h"
#include "engine/system/archive_files.h"
#include "tests/sound/avi_fixture.h"
#include "tests/sound/sound_fixtures.h"
#include "tests/support/leak_watch.h"
#include "tests/system/log_capture.h"
#include "tools/kvapack/kva_writer.h"

namespace {

// ---- the renderer by hand ------------------------------------------------------------

class RendererTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  static void TearDownTestSuite() { CoUninitialize(); }
  void SetUp() override {
    watch_.Restart();
    HRESULT hr = E_FAIL;
    filter_ = CreateMovieRendererFilter(nullptr, &hr);
    ASSERT_NE(nullptr, filter_);
    EXPECT_EQ(S_OK, hr);
    source_ = CreateMovieRendererFilter(nullptr, nullptr);
    ASSERT_EQ(S_OK, filter_->FindPin(L"In", &pin_));
    ASSERT_EQ(S_OK, source_->FindPin(L"In", &sourcePin_));
    ASSERT_EQ(S_OK, pin_->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input_)));
  }
  void TearDown() override {
    if (allocator_ != nullptr) {
      allocator_->Decommit();
      allocator_->Release();
    }
    filter_->Stop();
    pin_->Disconnect();
    input_->Release();
    pin_->Release();
    sourcePin_->Release();
    EXPECT_EQ(0u, filter_->Release());
    EXPECT_EQ(0u, source_->Release());
    watch_.Check();
  }

  static AM_MEDIA_TYPE VideoType(const GUID& subtype, VIDEOINFOHEADER* info, int width, int height) {
    *info = VIDEOINFOHEADER{};
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = width;
    info->bmiHeader.biHeight = height;
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = subtype;
    mt.formattype = FORMAT_VideoInfo;
    mt.cbFormat = sizeof(VIDEOINFOHEADER);
    mt.pbFormat = reinterpret_cast<BYTE*>(info);
    return mt;
  }
  HRESULT Connect(const GUID& subtype, int width, int height) {
    VIDEOINFOHEADER info;
    AM_MEDIA_TYPE mt = VideoType(subtype, &info, width, height);
    filter_->Stop();
    return pin_->ReceiveConnection(sourcePin_, &mt);
  }
  // A sample of the platform's memory allocator holding the bytes, delivered while running.
  HRESULT Deliver(const Bytes& bytes) {
    if (allocator_ == nullptr) {
      if (FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                  reinterpret_cast<void**>(&allocator_))))
        return E_FAIL;
      ALLOCATOR_PROPERTIES want{1, 1 << 16, 1, 0}, got{};
      allocator_->SetProperties(&want, &got);
      allocator_->Commit();
    }
    IMediaSample* sample = nullptr;
    if (FAILED(allocator_->GetBuffer(&sample, nullptr, nullptr, 0))) return E_FAIL;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    std::memcpy(data, bytes.data(), bytes.size());
    sample->SetActualDataLength(static_cast<long>(bytes.size()));
    filter_->Run(0);
    const HRESULT hr = input_->Receive(sample);
    sample->Release();
    return hr;
  }

  LeakWatch watch_;
  MovieRendererFilter* filter_ = nullptr;
  MovieRendererFilter* source_ = nullptr;  // its pin stands in for an upstream pin
  IPin* pin_ = nullptr;
  IPin* sourcePin_ = nullptr;
  IMemInputPin* input_ = nullptr;
  IMemAllocator* allocator_ = nullptr;
};

TEST_F(RendererTest, TakesTheEightVideoSubtypesOnly) {
  const GUID nv11 = {0x3131564E, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  struct Case {
    GUID subtype;
    int format;
  };
  for (const Case& c : {Case{MEDIASUBTYPE_RGB24, 0}, Case{MEDIASUBTYPE_RGB32, 1}, Case{MEDIASUBTYPE_YV12, 2},
                        Case{MEDIASUBTYPE_NV12, 3}, Case{MEDIASUBTYPE_YUY2, 4}, Case{MEDIASUBTYPE_UYVY, 5},
                        Case{MEDIASUBTYPE_YVYU, 6}, Case{nv11, 7}}) {
    VIDEOINFOHEADER info;
    AM_MEDIA_TYPE mt = VideoType(c.subtype, &info, 8, 8);
    EXPECT_EQ(S_OK, filter_->CheckMediaType(&mt)) << c.format;
    EXPECT_EQ(c.format, filter_->format);
  }
  VIDEOINFOHEADER info;
  AM_MEDIA_TYPE mt = VideoType(MEDIASUBTYPE_MJPG, &info, 8, 8);
  EXPECT_EQ(E_FAIL, filter_->CheckMediaType(&mt));
  mt.subtype = MEDIASUBTYPE_RGB24;
  mt.majortype = MEDIATYPE_Audio;
  EXPECT_EQ(E_FAIL, filter_->CheckMediaType(&mt));
  mt.majortype = MEDIATYPE_Video;
  mt.formattype = FORMAT_VideoInfo2;
  EXPECT_EQ(E_INVALIDARG, filter_->CheckMediaType(&mt));
  EXPECT_EQ(E_POINTER, filter_->CheckMediaType(nullptr));
  EXPECT_EQ(S_FALSE, pin_->QueryAccept(&mt));
  EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, pin_->ReceiveConnection(sourcePin_, &mt));
  // A video-info type too short to hold its header is refused, not read.
  mt.formattype = FORMAT_VideoInfo;
  mt.cbFormat = 8;
  EXPECT_NE(S_OK, pin_->ReceiveConnection(sourcePin_, &mt));
}

TEST_F(RendererTest, Rgb24RowsArePaddedToFourBytes) {
  ASSERT_EQ(S_OK, Connect(MEDIASUBTYPE_RGB24, 33, 2));
  EXPECT_EQ(100, filter_->pitch);
  EXPECT_EQ(1, filter_->bottomUp);
  EXPECT_EQ(VFW_E_ALREADY_CONNECTED, Connect(MEDIASUBTYPE_RGB24, 33, 2));
}

TEST_F(RendererTest, BottomUpRowsAreStoredTopRowFirst) {
  ASSERT_EQ(S_OK, Connect(MEDIASUBTYPE_RGB32, 2, 2));
  Bytes frame = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};  // source row 0, then row 1
  ASSERT_EQ(S_OK, Deliver(frame));
  ASSERT_EQ(1, filter_->newFrame);
  EXPECT_EQ(0, std::memcmp(filter_->frameBuffer, frame.data() + 8, 8)) << "the second source row comes first";
  EXPECT_EQ(0, std::memcmp(filter_->frameBuffer + 8, frame.data(), 8));
}

TEST_F(RendererTest, YuvFramesAreConvertedTopDown) {
  ASSERT_EQ(S_OK, Connect(MEDIASUBTYPE_YUY2, 4, 2));  // positive height, still top-down
  EXPECT_EQ(0, filter_->bottomUp);
  EXPECT_EQ(16, filter_->pitch);
  // Row 0: (Y 128, U 128, V 255) twice and white; row 1: black twice and (16, 128, 128).
  const Bytes frame = {128, 128, 128, 255, 255, 128, 255, 128, 0, 128, 0, 128, 16, 128, 16, 128};
  ASSERT_EQ(S_OK, Deliver(frame));
  const uint8_t* p = filter_->frameBuffer;
  const uint8_t expected[16] = {128, 37, 255, 255, 128, 37, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
  EXPECT_EQ(0, std::memcmp(p, expected, 16));
  const uint8_t second[16] = {0, 0, 0, 255, 0, 0, 0, 255, 16, 16, 16, 255, 16, 16, 16, 255};
  EXPECT_EQ(0, std::memcmp(p + 16, second, 16));
}

TEST_F(RendererTest, SamplesWithoutATypeOrTooShortAreIgnored) {
  ASSERT_EQ(S_OK, Deliver(Bytes(64, 7)));
  EXPECT_EQ(0, filter_->newFrame);
  ASSERT_EQ(S_OK, Connect(MEDIASUBTYPE_YV12, 8, 8));
  ASSERT_EQ(S_OK, Deliver(Bytes(8 * 8, 7)));  // the chroma planes are missing
  EXPECT_EQ(0, filter_->newFrame);
  ASSERT_EQ(S_OK, Deliver(Bytes(8 * 8 + 32, 128)));
  EXPECT_EQ(1, filter_->newFrame);
  EXPECT_EQ(E_POINTER, filter_->DoRenderSample(nullptr));
}

// ---- a real graph --------------------------------------------------------------------

struct FrameSeen {
  int calls = 0;
  int width = 0, height = 0, bits = 0;
  Rgb top{}, bottom{};
};
FrameSeen g_frame;

void RecordDirectShowFrame(MovieHandleRecord* record, int) {
  const PixelImage* image = record->frameImagePointer;
  ++g_frame.calls;
  g_frame.width = image->width;
  g_frame.height = image->height;
  g_frame.bits = image->format.bitDepth;
  const uint8_t* top = image->pixels + image->pitch * 1 + 3;
  const uint8_t* bottom = image->pixels + image->pitch * (image->height - 2) + 3;
  g_frame.top = Rgb{top[2], top[1], top[0]};
  g_frame.bottom = Rgb{bottom[2], bottom[1], bottom[0]};
}

// Temporary copies of `content` in the temporary folder: other programs running beside
// the test make and delete files there too, so only a copy of this movie counts.
int CountTempCopiesOf(const Bytes& content) {
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((std::string(folder) + "tmp*.tmp").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return 0;
  int count = 0;
  do {
    if (data.nFileSizeHigh != 0 || data.nFileSizeLow != content.size()) continue;
    std::ifstream in(std::string(folder) + data.cFileName, std::ios::binary);
    const Bytes held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (held == content) ++count;
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return count;
}

class DirectShowMovieTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  static void TearDownTestSuite() { CoUninitialize(); }
  void SetUp() override { watch_.Restart(); }
  void TearDown() override {
    CloseAllMovies();
    watch_.Check();
  }
  int Open(const std::string& name, int* w = nullptr, int* h = nullptr) {
    int setting = 0;
    return OpenMovie(&setting, name.c_str(), w, h, 0);
  }
  LogCapture log_;
  LeakWatch watch_;
};

// An uncompressed AVI goes through Wine's splitter into the renderer: the frames arrive
// in order, top row first, and the movie stops at its end.
TEST_F(DirectShowMovieTest, AnAviPlaysIntoTheFrameCallback) {
  WriteFileBytes("bars.avi", MakeRgbAvi(32, 16, 4, 10));
  int w = 0, h = 0;
  const int movie = Open("bars.avi", &w, &h);
  if (movie < 0) GTEST_SKIP() << "this Wine renders no AVI: " << log_.Joined();
  EXPECT_EQ(32, w);
  EXPECT_EQ(16, h);
  MovieHandleRecord* r = GetMovieRecord(movie);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(0, r->theora);
  EXPECT_EQ(0, r->tempFileInUse);
  EXPECT_EQ(4000000, r->duration) << "four frames at ten a second, in 100-ns units";
  g_frame = FrameSeen{};
  SetMovieFrameCallback(movie, RecordDirectShowFrame, 0);
  ASSERT_EQ(0, PlayMovie(movie, 1));
  std::vector<int> seen;
  // The end is read from the graph clock, so the last frame may come just after it: the
  // updates go on a little once the movie has stopped.
  int afterStop = 0;
  for (int i = 0; i < 300 && afterStop < 30; ++i) {
    Sleep(10);
    if (r->stopped) ++afterStop;
    const int before = g_frame.calls;
    UpdateMovie(movie);
    if (g_frame.calls == before) continue;
    for (int f = 0; f < 4; ++f) {
      const Rgb t = TopColour(f), b = BottomColour(f);
      if (g_frame.top.r == t.r && g_frame.top.g == t.g && g_frame.top.b == t.b && g_frame.bottom.r == b.r &&
          g_frame.bottom.g == b.g && g_frame.bottom.b == b.b)
        seen.push_back(f);
    }
  }
  EXPECT_EQ(1, r->stopped) << "the movie ends";
  EXPECT_EQ(0, r->playing);
  ASSERT_FALSE(seen.empty()) << "frames: " << g_frame.calls << " top " << int(g_frame.top.r) << ","
                             << int(g_frame.top.g) << "," << int(g_frame.top.b);
  EXPECT_EQ(3, seen.back()) << "the last frame is shown at the end";
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]);
  EXPECT_EQ(32, g_frame.width);
  EXPECT_EQ(16, g_frame.height);
  EXPECT_EQ(0, CloseMovie(movie));
}

// A looping movie is sought back to its start at the end and runs on; a pause for a
// deactivation holds it until the resume.
TEST_F(DirectShowMovieTest, ALoopingAviStartsAgainAndPausesAndResumes) {
  // Slow frames: the graph here takes a good part of a second to start streaming again.
  WriteFileBytes("loop.avi", MakeRgbAvi(32, 16, 4, 4));
  const int movie = Open("loop.avi");
  if (movie < 0) GTEST_SKIP() << "this Wine renders no AVI";
  MovieHandleRecord* r = GetMovieRecord(movie);
  g_frame = FrameSeen{};
  SetMovieFrameCallback(movie, RecordDirectShowFrame, 0);
  ASSERT_EQ(0, PlayMovie(movie, 3));
  bool sawLast = false, wrapped = false;
  for (int i = 0; i < 500 && !wrapped; ++i) {
    Sleep(10);
    UpdateMovie(movie);
    const Rgb t0 = TopColour(0), t3 = TopColour(3);
    if (g_frame.top.r == t3.r && g_frame.top.b == t3.b) sawLast = true;
    if (sawLast && g_frame.top.r == t0.r && g_frame.top.b == t0.b) wrapped = true;
  }
  EXPECT_TRUE(wrapped) << "frame 0 again after frame 3";
  EXPECT_EQ(0, r->stopped);
  EXPECT_EQ(0, PauseAllMovies());
  EXPECT_EQ(1, r->stopped);
  EXPECT_EQ(1, r->playing);
  OAFilterState state = State_Running;
  r->control->GetState(1000, &state);
  EXPECT_EQ(State_Paused, state);
  EXPECT_EQ(0, ResumeAllMovies());
  EXPECT_EQ(0, r->stopped);
  r->control->GetState(1000, &state);
  EXPECT_EQ(State_Running, state);
  EXPECT_EQ(0, CloseMovie(movie));
}

// A file no graph can render is tried once more from a temporary copy; both fail, the
// copy is deleted and the failure is logged.
TEST_F(DirectShowMovieTest, AFileNoGraphRendersFailsAndLeavesNoCopy) {
  const Bytes junk(5000, 0x33);
  WriteFileBytes("junk.mov", junk);
  const int before = CountTempCopiesOf(junk);
  EXPECT_EQ(-1, Open("junk.mov"));
  EXPECT_EQ(before, CountTempCopiesOf(junk));
  EXPECT_NE(std::string::npos, log_.Joined().find("ファイル:junk.mov が開けませんでした"));
  EXPECT_NE(std::string::npos, log_.Joined().find("ムービーファイルオープン処理時にエラーが発生しました"));
  EXPECT_EQ(0, GetOpenMovieCount());
}

// A reference clock that, when the graph lets go of it (the graph is being destroyed),
// notes whether the movie's temporary copy could still be opened then.
class ReleaseProbeClock : public IReferenceClock {
 public:
  explicit ReleaseProbeClock(const wchar_t* watched) : watched_(watched) {}
  STDMETHODIMP QueryInterface(REFIID id, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (id != IID_IUnknown && id != IID_IReferenceClock) return E_NOINTERFACE;
    *out = static_cast<IReferenceClock*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++references_); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG left = --references_;
    if (left == 1 && !probed_) Probe();  // only the test's own reference is left
    return static_cast<ULONG>(left);
  }
  STDMETHODIMP GetTime(REFERENCE_TIME* time) override {
    if (time == nullptr) return E_POINTER;
    *time = static_cast<REFERENCE_TIME>(GetTickCount()) * 10000;
    return S_OK;
  }
  STDMETHODIMP AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override { return E_NOTIMPL; }
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override { return E_NOTIMPL; }
  STDMETHODIMP Unadvise(DWORD_PTR) override { return E_NOTIMPL; }

  bool probed_ = false;
  bool copyOpenableAtRelease_ = false;

 private:
  void Probe() {
    probed_ = true;
    HANDLE file = CreateFileW(watched_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    copyOpenableAtRelease_ = file != INVALID_HANDLE_VALUE;
    if (copyOpenableAtRelease_) CloseHandle(file);
  }
  std::wstring watched_;
  LONG references_ = 1;
};

// A movie inside an archive cannot be rendered by name: it plays from a temporary copy.
class ArchivedMovieTest : public DirectShowMovieTest {
 protected:
  void TearDown() override {
    CloseAllMovies();
    EndArchiveLayer();  // the cached archive, before the leak check
    DirectShowMovieTest::TearDown();
  }
  // The movie opened from the archive, or -1 (the test is then skipped).
  int OpenArchived() {
    kvapack::Entry avi;
    avi.path = "bars.avi";
    avi.data = MakeRgbAvi(32, 16, 4, 10);
    movie_ = avi.data;
    std::string error;
    const Bytes archive = kvapack::BuildArchive({avi}, kvapack::Options{}, &error);
    EXPECT_FALSE(archive.empty()) << error;
    WriteFileBytes("moviepack.kva", archive);
    before_ = CountTempCopies();
    return Open("moviepack\\bars.avi");
  }
  int CountTempCopies() const { return CountTempCopiesOf(movie_); }
  Bytes movie_;
  int before_ = 0;
};

// The close releases the graph (whose source filter holds the copy open) before it
// deletes the copy, so the delete is not refused, and the copy is gone afterwards.
TEST_F(ArchivedMovieTest, TheCloseReleasesTheGraphBeforeDeletingTheCopy) {
  const int movie = OpenArchived();
  if (movie < 0) GTEST_SKIP() << "this Wine renders no AVI: " << log_.Joined();
  MovieHandleRecord* r = GetMovieRecord(movie);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(1, r->tempFileInUse);
  EXPECT_EQ(before_ + 1, CountTempCopies()) << "the copy exists while the movie is open";
  ReleaseProbeClock clock(r->renderName);
  IMediaFilter* filter = nullptr;
  ASSERT_TRUE(SUCCEEDED(r->graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&filter))));
  ASSERT_TRUE(SUCCEEDED(filter->SetSyncSource(&clock)));
  filter->Release();
  EXPECT_EQ(0, CloseMovie(movie));
  EXPECT_TRUE(clock.probed_) << "the graph let go of its clock";
  EXPECT_TRUE(clock.copyOpenableAtRelease_) << "the copy was still there when the graph went";
  EXPECT_EQ(before_, CountTempCopies()) << "the copy is gone after the close";
  EXPECT_EQ(std::string::npos, log_.Joined().find("Could not delete")) << log_.Joined();
}

// A copy that cannot be deleted (here another handle holds it open without sharing the
// delete) is reported in the log, not passed over in silence.
TEST_F(ArchivedMovieTest, ACopyThatCannotBeDeletedIsLogged) {
  const int movie = OpenArchived();
  if (movie < 0) GTEST_SKIP() << "this Wine renders no AVI: " << log_.Joined();
  MovieHandleRecord* r = GetMovieRecord(movie);
  ASSERT_NE(nullptr, r);
  const std::wstring copy = r->renderName;
  HANDLE holder = CreateFileW(copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, holder);
  EXPECT_EQ(0, CloseMovie(movie));
  EXPECT_NE(std::string::npos, log_.Joined().find("Could not delete the temporary movie copy")) << log_.Joined();
  CloseHandle(holder);
  EXPECT_TRUE(DeleteFileW(copy.c_str()));
  EXPECT_EQ(before_, CountTempCopies());
}

}  // namespace
