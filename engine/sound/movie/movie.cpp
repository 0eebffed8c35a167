#include "engine/sound/movie/movie.h"

#include <cstring>

#include "engine/sound/movie/theora_decoder.h"
#include "engine/sound/sound_play.h"
#include "engine/sound/sound_load.h"
#include "engine/sound/sound_seams.h"
#include "engine/sound/sound_table.h"
#include "engine/system/handles.h"
#include "engine/system/log.h"
#include "engine/system/memory.h"
#include "engine/system/platform.h"
#include "engine/system/time.h"

namespace {

struct MovieTable {
  MovieHandleRecord* records[kMaxMovies];
  bool reserved[kMaxMovies];  // taken by an open still setting its movie up
  int walkers[kMaxMovies];    // walks over all movies acting on the slot's movie now
  int liveCount;
  int nextCheck;
};
MovieTable g_movies;
// Guards the table's slots and counts: movies open on loader threads (a movie graphic
// loaded asynchronously) as well as on the game's thread. Held only for a slot's read
// or change, never around a movie's set-up or end, so no other lock is taken under it.
LazyPlatformLock g_movieTableLock;

// Walks over every movie (pause, resume, the device's surfaces) act on a movie outside
// the lock; a close on another thread (a movie graphic whose set-up failed on a loader
// thread) takes the movie off the table first and then waits for such a walk to leave
// it before tearing it down.
template <typename Action>
void ForEachMovie(Action act) {
  for (int slot = 0; slot < kMaxMovies; ++slot) {
    MovieHandleRecord* r;
    int handle;
    {
      LazyPlatformLockScope hold(&g_movieTableLock);
      r = g_movies.records[slot];
      if (r == nullptr) continue;
      ++g_movies.walkers[slot];
      handle = MakeHandleValue(slot, r->check, HandleTypeMovie);
    }
    act(r, handle);
    LazyPlatformLockScope hold(&g_movieTableLock);
    --g_movies.walkers[slot];
  }
}

void WaitForWalkersToLeave(int slot) {
  for (;;) {
    {
      LazyPlatformLockScope hold(&g_movieTableLock);
      if (g_movies.walkers[slot] == 0) return;
    }
    PlatformSleep(0);  // a walk's action on the movie is short; its decrement ends this
  }
}

// Takes the movie off the table before its end; false when another close took it first.
bool TakeMovieOffTable(int slot, const MovieHandleRecord* r) {
  {
    LazyPlatformLockScope hold(&g_movieTableLock);
    if (g_movies.records[slot] != r) return false;
    g_movies.records[slot] = nullptr;
    --g_movies.liveCount;
  }
  WaitForWalkersToLeave(slot);
  return true;
}

MovieHandleRecord* RecordAt(int slot) {
  LazyPlatformLockScope hold(&g_movieTableLock);
  return g_movies.records[slot];
}

int ReserveMovieSlot() {
  LazyPlatformLockScope hold(&g_movieTableLock);
  for (int slot = 0; slot < kMaxMovies; ++slot) {
    if (g_movies.records[slot] != nullptr || g_movies.reserved[slot]) continue;
    g_movies.reserved[slot] = true;
    return slot;
  }
  return -1;
}

void CancelMovieSlot(int slot) {
  LazyPlatformLockScope hold(&g_movieTableLock);
  g_movies.reserved[slot] = false;
}

int StoreMovieRecord(int slot, MovieHandleRecord* r) {
  LazyPlatformLockScope hold(&g_movieTableLock);
  r->check = g_movies.nextCheck;
  g_movies.nextCheck = NextHandleCheck(g_movies.nextCheck);
  g_movies.records[slot] = r;
  g_movies.reserved[slot] = false;
  ++g_movies.liveCount;
  return MakeHandleValue(slot, r->check, HandleTypeMovie);
}
int g_movieLoadDefault = 0;

constexpr int kLoopBit = 2;

int64_t NowMicroseconds() { return static_cast<int64_t>(GetMicrosecondCount(0)); }

// The Vorbis track of an Ogg movie, decoded while playing from its own open of the file;
// -1 when there is none or it cannot be loaded (the movie then plays by the clock). Its
// settings go with this load alone: the defaults belong to every other load, on any
// thread, at the same time.
int LoadMovieAudio(const char* fileName) {
  SoundLoadParams params{};
  params.creationType = 3;
  params.decoderDisableBits = ~4;  // only the Ogg Vorbis decoder
  params.oggBytesPerSample = SoundState().oggBytesPerSample;
  params.useOlderVorbisfile = 1;
  return LoadSoundWithParams(&params, fileName, 1, -1, ReadAsyncLoadSwitch());
}

int OpenTheoraRoad(MovieHandleRecord* r, const char* fileName, int* width, int* height) {
  const StreamHandle file = OpenStreamFile(fileName, 0, 0, 0);
  if (file == 0) return -1;
  TheoraDecoder* decoder = OpenTheoraDecoder(GetFileAccessTable(), file, kMovieFrameStock);
  if (decoder == nullptr) {
    GetFileAccessTable()->close(file);
    return -1;
  }
  r->file = file;
  r->decoder = decoder;
  r->audio = LoadMovieAudio(fileName);
  TheoraMovieInfo info;
  QueryTheoraMovieInfo(decoder, &info);
  r->width = info.width;
  r->height = info.height;
  if (width != nullptr) *width = info.width;
  if (height != nullptr) *height = info.height;
  r->theora = 1;
  r->frameImagePointer = GetTheoraRgbImage(decoder);
  r->overlayState = 0;
  return 0;
}

double FrameTimeUs(const TheoraMovieInfo& info) { return info.frameRate > 0.0 ? 1000000.0 / info.frameRate : 0.0; }

// The frame due at the movie's place `placeUs`, counted on over the end.
int64_t FrameAt(int64_t placeUs, const TheoraMovieInfo& info) {
  return static_cast<int64_t>(static_cast<double>(placeUs) * info.frameRate / 1000000.0);
}

// The movie's clock reads `placeUs` now.
void SetMoviePlace(MovieHandleRecord* r, int64_t placeUs) { r->startTime = NowMicroseconds() - placeUs; }

int64_t ShownFramePlace(MovieHandleRecord* r, const TheoraMovieInfo& info) {
  return static_cast<int64_t>(FrameTimeUs(info) * GetTheoraDisplayFrame(r->decoder));
}

// Starts the track with the movie: from its start (the movie's place `baseUs` is its 0)
// or from where it was stopped. A track still loading starts once it is loaded.
void StartTrack(MovieHandleRecord* r, int fromStart, int64_t baseUs) {
  if (r->audio == -1 || (r->trackEnded && !fromStart)) return;
  const int state = GetSoundLoadState(r->audio);
  if (state == kSoundGone) {
    r->audio = -1;
    return;
  }
  if (fromStart) {
    r->trackBaseUs = baseUs;
    r->trackLastMs = 0;
    r->trackEnded = 0;
  }
  if (state == kSoundLoading) {
    r->trackWaiting = 1;
    return;
  }
  r->trackWaiting = 0;
  if (PlaySoundHandle(r->audio, r->playType, fromStart) != 0) r->trackEnded = 1;
}

// Brings the movie's clock to the track's place while the track plays. A track that has
// gone (its sounds deleted, the sound system restarted, its load failed) is forgotten; one
// that has ended leaves the clock to go on by itself to the last frame. While a track the
// movie started with still loads, the clock holds the frame shown.
void FollowTrack(MovieHandleRecord* r, const TheoraMovieInfo& info) {
  if (r->audio == -1 || r->trackEnded) return;
  const int state = GetSoundLoadState(r->audio);
  if (state == kSoundGone) {
    r->audio = -1;
    r->trackWaiting = 0;
    return;
  }
  if (state == kSoundLoading) {
    if (r->trackWaiting) SetMoviePlace(r, ShownFramePlace(r, info));
    return;
  }
  if (r->trackWaiting) {
    r->trackWaiting = 0;
    // The clock starts again with the track, from the frame held meanwhile.
    SetMoviePlace(r, ShownFramePlace(r, info));
    if (ShownFramePlace(r, info) != r->trackBaseUs || PlaySoundHandle(r->audio, r->playType, 1) != 0)
      r->trackEnded = 1;
    return;
  }
  // The time first: a track still playing after it was read was playing when it was.
  const int ms = GetSoundHandlePlayTime(r->audio);
  if (ms < 0 || CheckSoundHandlePlaying(r->audio) != 1) {
    r->trackEnded = 1;
    return;
  }
  if ((r->playType & kLoopBit) && ms < r->trackLastMs) {
    const int total = GetSoundTotalTime(r->audio);
    r->trackBaseUs += static_cast<int64_t>(total > 0 ? total : r->trackLastMs) * 1000;
  }
  r->trackLastMs = ms;
  SetMoviePlace(r, r->trackBaseUs + static_cast<int64_t>(ms) * 1000);
}

void StopTrack(MovieHandleRecord* r) {
  if (r->audio != -1 && !r->trackWaiting) StopSoundHandle(r->audio);
}

// Moves a playing Theora movie's display frame to the one its clock has reached; a movie
// that does not loop ends once its last frame has been shown for its time.
void AdvanceTheoraMovie(MovieHandleRecord* r) {
  TheoraMovieInfo info;
  QueryTheoraMovieInfo(r->decoder, &info);
  const int count = info.frameCount;
  FollowTrack(r, info);
  const int64_t elapsed = NowMicroseconds() - r->startTime;
  int64_t frame = FrameAt(elapsed, info);
  // A track's cursor that reads behind the clock (a slow device, a track that started
  // late) does not take the picture back, which would go the whole way round: the
  // picture waits for it.
  if (frame < r->clockFrame) return;
  r->clockFrame = frame;
  if (frame >= count) frame = (r->playType & kLoopBit) ? frame % count : count - 1;
  if (frame < 0) frame = 0;
  const int shown = GetTheoraDisplayFrame(r->decoder);
  if (frame != shown) {
    AdvanceTheoraFrame(r->decoder, static_cast<int>(frame) - shown + (frame < shown ? count : 0));
  } else if (frame == count - 1 && !(r->playType & kLoopBit)) {
    StopTrack(r);
    r->trackEnded = 1;
    r->stopped = 1;
    r->playing = 0;
  }
}

// Whether a stopped track stands more than a frame away from the picture's place (the
// decoder was sought meanwhile). Such a picture plays by the clock without its track until
// it starts again from its first frame: the track has no place of its own to go to.
bool TrackAwayFrom(MovieHandleRecord* r, const TheoraMovieInfo& info, int64_t place) {
  if (r->audio == -1 || r->trackEnded || GetSoundLoadState(r->audio) != kSoundLoaded) return false;
  const int ms = GetSoundHandlePlayTime(r->audio);
  if (ms < 0) return false;
  int64_t trackPlace = r->trackBaseUs + static_cast<int64_t>(ms) * 1000;
  const int64_t length = static_cast<int64_t>(FrameTimeUs(info) * info.frameCount);
  if ((r->playType & kLoopBit) && length > 0) trackPlace %= length;
  const int64_t apart = trackPlace > place ? trackPlace - place : place - trackPlace;
  return apart >= static_cast<int64_t>(FrameTimeUs(info));
}

// Starts a stopped movie from the frame it shows; its track starts over with it from the
// first frame, else goes on from where it stopped.
void StartMovie(MovieHandleRecord* r, int playType) {
  if (playType == 0) playType = 1;
  r->playType = playType;
  if (r->theora) {
    TheoraMovieInfo info;
    QueryTheoraMovieInfo(r->decoder, &info);
    const int64_t place = ShownFramePlace(r, info);
    SetMoviePlace(r, place);
    r->clockFrame = FrameAt(place, info);
    // From the first frame the track starts over, unless a pause came before its first
    // frame was over.
    const int fromStart = place == 0 && (r->trackLastMs == 0 || r->trackEnded);
    if (!fromStart && TrackAwayFrom(r, info, place)) r->trackEnded = 1;
    StartTrack(r, fromStart, place);
  } else {
    RunDirectShowMovie(r);
  }
  r->stopped = 0;
  r->playing = 1;
}

}  // namespace

int* GetMovieLoadDefault(int* out) {
  *out = g_movieLoadDefault;
  return out;
}

int OpenMovie(const int* setting, const char* fileName, int* width, int* height, int) {
  if (fileName == nullptr) return -1;
  const int slot = ReserveMovieSlot();
  if (slot < 0) return -1;
  auto* r = static_cast<MovieHandleRecord*>(AllocMemZeroed(sizeof(MovieHandleRecord), __FILE__, __LINE__));
  if (r == nullptr) {
    CancelMovieSlot(slot);
    WriteLog("メモリの確保に失敗しました in OpenMovie");
    return -1;
  }
  r->loadSetting = setting != nullptr ? *setting : 0;
  r->audio = -1;
  if (OpenTheoraRoad(r, fileName, width, height) != 0) {
    r->tempFileInUse = 0;
    if (OpenDirectShowMovie(r, fileName, width, height) != 0) {
      FreeMem(r);
      CancelMovieSlot(slot);
      WriteLog("ムービーファイルオープン処理時にエラーが発生しました");
      return -1;
    }
    r->frameImagePointer = &r->frameImage;
  }
  r->stopped = 1;
  r->playing = 0;
  r->playType = 1;
  return StoreMovieRecord(slot, r);
}

MovieHandleRecord* GetMovieRecord(int movie) {
  if (movie < 0 || HandleTypeOf(movie) != HandleTypeMovie) return nullptr;
  const int slot = HandleSlotOf(movie);
  if (slot >= kMaxMovies) return nullptr;
  MovieHandleRecord* r = RecordAt(slot);
  return (r != nullptr && r->check == HandleCheckOf(movie)) ? r : nullptr;
}

int CloseMovie(int movie) {
  MovieHandleRecord* r = GetMovieRecord(movie);
  if (r == nullptr || !TakeMovieOffTable(HandleSlotOf(movie), r)) return -1;
  if (r->theora) {
    CloseTheoraDecoder(r->decoder);
    GetFileAccessTable()->close(r->file);
    if (r->audio != -1) DeleteSoundHandle(r->audio);
    r->decoder = nullptr;
    r->file = 0;
    r->audio = -1;
    r->theora = 0;
  }
  ReleaseDirectShowMovie(r);
  if (!r->pixelsBorrowed) FreeMem(r->frameImage.pixels);
  r->frameImage.pixels = nullptr;
  FreeMem(r);
  return 0;
}

int CloseAllMovies() {
  for (int slot = 0; slot < kMaxMovies; ++slot)
    if (MovieHandleRecord* r = RecordAt(slot)) CloseMovie(MakeHandleValue(slot, r->check, HandleTypeMovie));
  return 0;
}

int GetOpenMovieCount() {
  LazyPlatformLockScope hold(&g_movieTableLock);
  return g_movies.liveCount;
}

int UpdateMovie(int movie, int) {
  MovieHandleRecord* r = GetMovieRecord(movie);
  if (r == nullptr) return -1;
  if (!r->theora) {
    UpdateDirectShowMovie(r);
    return 0;
  }
  if (!r->stopped) AdvanceTheoraMovie(r);
  if (r->callback != nullptr) {
    r->callback(r, r->userValue);
    r->callbackRun = 1;
  }
  return 0;
}

int SetMovieFrameCallback(int movie, MovieFrameCallback callback, int userValue) {
  MovieHandleRecord* r = GetMovieRecord(movie);
  if (r == nullptr) return -1;
  r->callback = callback;
  r->userValue = userValue;
  return 0;
}

int PlayMovie(int movie, int playType) {
  MovieHandleRecord* r = GetMovieRecord(movie);
  if (r == nullptr) return -1;
  if (!r->stopped) return 0;
  if (r->theora) {
    // A movie that stopped on its last frame starts again from the first.
    TheoraMovieInfo info;
    QueryTheoraMovieInfo(r->decoder, &info);
    if (GetTheoraDisplayFrame(r->decoder) == info.frameCount - 1 && info.frameCount > 1)
      SeekTheoraDecoder(r->decoder, 0);
  }
  StartMovie(r, playType);
  return 0;
}

int PauseMovie(int movie, int keepPlaying) {
  MovieHandleRecord* r = GetMovieRecord(movie);
  if (r == nullptr) return -1;
  if (r->stopped) return 0;
  if (r->theora) {
    // The picture first, by the track's place; then the track stops where it is.
    UpdateMovie(movie);
    StopTrack(r);
  } else {
    if (r->control == nullptr) return 0;
    PauseDirectShowMovie(r);
  }
  r->stopped = 1;
  if (!keepPlaying) r->playing = 0;
  return 0;
}

int PauseAllMovies() {
  ForEachMovie([](MovieHandleRecord*, int movie) { PauseMovie(movie, 1); });
  return 0;
}

int ResumeAllMovies() {
  ForEachMovie([](MovieHandleRecord* r, int) {
    if (r->stopped && r->playing) StartMovie(r, r->playType);
  });
  return 0;
}

int PlaceMovieOverlay(int x, int y, int scale, int movie, int show) {
  MovieHandleRecord* r = GetMovieRecord(movie);
  if (r == nullptr) return -1;
  // Frames always reach the screen through a graphic: no overlay is ever made.
  if (r->overlayState != 1 || !r->callbackRun) return 0;
  r->overlay.x = x;
  r->overlay.y = y;
  r->overlay.scale = scale;
  r->overlay.show = show;
  return 0;
}

int RefreshAllMovieOverlays() { return 0; }

int ReleaseAllMovieSurfaces() {
  ForEachMovie([](MovieHandleRecord* r, int) {
    if (r->theora) ReleaseTheoraYuvSurface(r->decoder);
  });
  return 0;
}

int RecreateAllMovieSurfaces() {
  ForEachMovie([](MovieHandleRecord* r, int) {
    if (r->theora) CreateTheoraYuvSurface(r->decoder);
  });
  return 0;
}
