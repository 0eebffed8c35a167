// Movie handles: a movie file played into frames that a graphic shows. Ogg Theora is
// decoded by the engine (its Vorbis track loaded as a streamed sound); every other file
// goes through a DirectShow graph ending in the engine's renderer filter.
#pragma once
#include <cstdint>

#include "engine/image/pixel_image.h"
#include "engine/system/stream.h"

struct TheoraDecoder;
struct MovieHandleRecord;
class MovieRendererFilter;
struct IGraphBuilder;
struct IMediaControl;
struct IMediaSeeking;
struct IBasicAudio;

constexpr int kMaxMovies = 100;
constexpr int kMovieFrameStock = 10;

using MovieFrameCallback = void (*)(MovieHandleRecord* record, int userValue);

struct MovieOverlayPlacement {
  int32_t x, y, scale, show;
  int32_t lastSource[4], lastDestination[4];
};

struct MovieHandleRecord {
  int32_t check;
  int32_t playType;  // the loop bit (2) repeats
  int32_t theora;
  TheoraDecoder* decoder;
  int64_t startTime;  // microseconds at which frame 0 was due
  StreamHandle file;
  int32_t audio;  // sound handle, -1 without
  // The sound track sets the movie's clock while it plays; whatever becomes of it (a
  // load still running or failed, a deletion, its end) the clock goes on by itself.
  int64_t trackBaseUs;  // the movie's place at which the track's present pass began
  int32_t trackLastMs;  // the track's play time at the last look (a looping track wraps)
  int32_t trackWaiting; // started while the track still loaded: it starts once loaded
  int32_t trackEnded;   // the track has nothing more to play in this run of the movie
  int64_t clockFrame;   // the frame the clock had reached at the last move, counted on over the end
  IGraphBuilder* graph;
  IMediaControl* control;
  IMediaSeeking* seeking;
  IBasicAudio* basicAudio;
  MovieRendererFilter* renderer;  // owned by the graph
  int64_t duration;               // 100-ns units
  int32_t tempFileInUse;
  wchar_t renderName[260];
  int64_t stopPosition;  // 100-ns units
  int32_t width, height;
  int32_t loadSetting;  // 1: each frame carries an alpha mask in its right half
  int32_t playing;
  int32_t stopped;
  int32_t callbackRun;
  int32_t overlayState;  // always 0: no overlay is ever made
  PixelImage frameImage;  // DirectShow: the renderer's current frame
  int32_t pixelsBorrowed;
  PixelImage* frameImagePointer;
  MovieOverlayPlacement overlay;
  MovieFrameCallback callback;
  int32_t userValue;
};

int* GetMovieLoadDefault(int* out);
int OpenMovie(const int* setting, const char* fileName, int* width, int* height, int surfaceMode);
int CloseMovie(int movie);
int CloseAllMovies();
MovieHandleRecord* GetMovieRecord(int movie);
int UpdateMovie(int movie, int unused = 0);
int SetMovieFrameCallback(int movie, MovieFrameCallback callback, int userValue);
// Sets a stopped movie playing from the frame it shows (play type 0 counts as 1).
int PlayMovie(int movie, int playType);
int PauseMovie(int movie, int keepPlaying);
int PauseAllMovies();
int ResumeAllMovies();
int PlaceMovieOverlay(int x, int y, int scale, int movie, int show);
int RefreshAllMovieOverlays();
int GetOpenMovieCount();
// Device loss: the Theora movies' YUV surfaces go with the device and are made again on
// the new one, which then gets the frame on show at its next copy.
int ReleaseAllMovieSurfaces();
int RecreateAllMovieSurfaces();

// The DirectShow road (engine/sound/movie/dshow/; a native stand-in that refuses).
int OpenDirectShowMovie(MovieHandleRecord* record, const char* fileName, int* width, int* height);
// Releases every interface the record holds, then deletes the temporary copy.
void ReleaseDirectShowMovie(MovieHandleRecord* record);
// Hands a new renderer frame to the callback and loops or stops the movie at its end.
void UpdateDirectShowMovie(MovieHandleRecord* record);
int PauseDirectShowMovie(MovieHandleRecord* record);
int RunDirectShowMovie(MovieHandleRecord* record);
