#include "engine/sound/movie/movie.h"

#include <cstring>

#include "engine/sound/movie/theora_decoder.h"
#include "engine/sound/sound_play.h"
#include "engine/sound/sound_load.h"
#include "engine/sound/sound_table.h"
#include "engine/system/handles.h"
#include "engine/system/log.h"
#include "engine/system/memory.h"
#include "engine/system/time.h"

namespace {

struct MovieTable {
  MovieHandleRecord* records[kMaxMovies];
  int liveCount;
  int nextCheck;
};
MovieTable g_movies;
int g_movieLoadDefault = 0;

constexpr int kLoopBit = 2;

int64_t NowMicroseconds() { return static_cast<int64_t>(GetMicrosecondCount(0)); }

// The Vorbis track of an Ogg movie, decoded while playing from its own open of the file;
// -1 when there is none or it cannot be loaded (the movie then plays by the clock).
int LoadMovieAudio(const char* fileName) {
  SoundSystemState& s = SoundState();
  const int creationType = s.creationType, disableBits = s.decoderDisableBits;
  s.useOlderVorbisfile = 1;
  s.creationType = 3;
  s.decoderDisableBits = ~4;  // only the Ogg Vorbis decoder
  const int audio = LoadSoundFile(fileName, 1, -1);
  s.decoderDisableBits = disableBits;
  s.useOlderVorbisfile = 0;
  s.creationType = creationType;
  return audio;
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

// Moves a playing Theora movie's display frame to the one its audio or clock has reached.
void AdvanceTheoraMovie(MovieHandleRecord* r) {
  TheoraMovieInfo info;
  QueryTheoraMovieInfo(r->decoder, &info);
  const int count = info.frameCount;
  int64_t frame;
  if (r->audio != -1) {
    const int ms = GetSoundHandlePlayTime(r->audio);
    frame = static_cast<int64_t>(static_cast<double>(ms) * 1000.0 * info.frameRate / 1000000.0);
    if (frame > count - 1) frame = count - 1;
  } else {
    const int64_t elapsed = NowMicroseconds() - r->startTime;
    frame = static_cast<int64_t>(static_cast<double>(elapsed) * info.frameRate / 1000000.0);
    if (frame >= count) frame = (r->playType & kLoopBit) ? frame % count : count - 1;
  }
  if (frame < 0) frame = 0;
  const int shown = GetTheoraDisplayFrame(r->decoder);
  // A track that has ended (or stopped) reads position 0: without looping the picture
  // never runs backwards, so it holds the frame it reached.
  if (r->audio != -1 && !(r->playType & kLoopBit) && frame < shown) frame = shown;
  if (frame != shown) {
    AdvanceTheoraFrame(r->decoder, static_cast<int>(frame) - shown + (frame < shown ? count : 0));
  } else if (frame == count - 1 && !(r->playType & kLoopBit) && r->audio == -1) {
    r->stopped = 1;
    r->playing = 0;
  }
}

// Starts a stopped movie from the frame it shows.
void StartMovie(MovieHandleRecord* r, int playType) {
  if (playType == 0) playType = 1;
  if (r->theora) {
    TheoraMovieInfo info;
    QueryTheoraMovieInfo(r->decoder, &info);
    const double frameTime = info.frameRate > 0.0 ? 1000000.0 / info.frameRate : 0.0;
    r->startTime = NowMicroseconds() - static_cast<int64_t>(frameTime * GetTheoraDisplayFrame(r->decoder));
    if (r->audio != -1) PlaySoundHandle(r->audio, playType, 0);
  } else {
    RunDirectShowMovie(r);
  }
  r->stopped = 0;
  r->playType = playType;
  r->playing = 1;
}

}  // namespace

int* GetMovieLoadDefault(int* out) {
  *out = g_movieLoadDefault;
  return out;
}

int OpenMovie(const int* setting, const char* fileName, int* width, int* height, int) {
  int slot = 0;
  while (slot < kMaxMovies && g_movies.records[slot] != nullptr) ++slot;
  if (slot == kMaxMovies || fileName == nullptr) return -1;
  auto* r = static_cast<MovieHandleRecord*>(AllocMemZeroed(sizeof(MovieHandleRecord), __FILE__, __LINE__));
  if (r == nullptr) {
    WriteLog("メモリの確保に失敗しました in OpenMovie");
    return -1;
  }
  r->loadSetting = setting != nullptr ? *setting : 0;
  r->audio = -1;
  if (OpenTheoraRoad(r, fileName, width, height) != 0) {
    r->tempFileInUse = 0;
    if (OpenDirectShowMovie(r, fileName, width, height) != 0) {
      FreeMem(r);
      WriteLog("ムービーファイルオープン処理時にエラーが発生しました");
      return -1;
    }
    r->frameImagePointer = &r->frameImage;
  }
  r->stopped = 1;
  r->playing = 0;
  r->playType = 1;
  r->check = g_movies.nextCheck;
  g_movies.nextCheck = NextHandleCheck(g_movies.nextCheck);
  g_movies.records[slot] = r;
  ++g_movies.liveCount;
  return MakeHandleValue(slot, r->check, HandleTypeMovie);
}

MovieHandleRecord* GetMovieRecord(int movie) {
  if (movie < 0 || HandleTypeOf(movie) != HandleTypeMovie) return nullptr;
  const int slot = HandleSlotOf(movie);
  if (slot >= kMaxMovies) return nullptr;
  MovieHandleRecord* r = g_movies.records[slot];
  return (r != nullptr && r->check == HandleCheckOf(movie)) ? r : nullptr;
}

int CloseMovie(int movie) {
  MovieHandleRecord* r = GetMovieRecord(movie);
  if (r == nullptr) return -1;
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
  g_movies.records[HandleSlotOf(movie)] = nullptr;
  --g_movies.liveCount;
  FreeMem(r);
  return 0;
}

int CloseAllMovies() {
  for (int slot = 0; slot < kMaxMovies; ++slot)
    if (g_movies.records[slot] != nullptr) CloseMovie(MakeHandleValue(slot, g_movies.records[slot]->check, HandleTypeMovie));
  return 0;
}

int GetOpenMovieCount() { return g_movies.liveCount; }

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
    if (r->audio != -1) StopSoundHandle(r->audio);
    UpdateMovie(movie);
  } else {
    if (r->control == nullptr) return 0;
    PauseDirectShowMovie(r);
  }
  r->stopped = 1;
  if (!keepPlaying) r->playing = 0;
  return 0;
}

int PauseAllMovies() {
  for (int slot = 0; slot < kMaxMovies; ++slot)
    if (g_movies.records[slot] != nullptr) PauseMovie(MakeHandleValue(slot, g_movies.records[slot]->check, HandleTypeMovie), 1);
  return 0;
}

int ResumeAllMovies() {
  for (MovieHandleRecord* r : g_movies.records)
    if (r != nullptr && r->stopped && r->playing) StartMovie(r, r->playType);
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
  for (MovieHandleRecord* r : g_movies.records)
    if (r != nullptr && r->theora) ReleaseTheoraYuvSurface(r->decoder);
  return 0;
}

int RecreateAllMovieSurfaces() {
  for (MovieHandleRecord* r : g_movies.records)
    if (r != nullptr && r->theora) CreateTheoraYuvSurface(r->decoder);
  return 0;
}
