// Native stand-in of the DirectShow road: there is no filter graph on the host.
#include "engine/sound/movie/movie.h"
#include "engine/system/log.h"

int OpenDirectShowMovie(MovieHandleRecord*, const char*, int*, int*) {
  WriteLog("CLSID_FilterGraph の作成に失敗しました");
  return -1;
}
void ReleaseDirectShowMovie(MovieHandleRecord*) {}
void UpdateDirectShowMovie(MovieHandleRecord*) {}
int PauseDirectShowMovie(MovieHandleRecord*) { return 0; }
int RunDirectShowMovie(MovieHandleRecord*) { return 0; }
