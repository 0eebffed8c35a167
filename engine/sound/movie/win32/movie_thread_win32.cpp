// Decode threads on Windows.
#include <windows.h>

#include "engine/sound/movie/movie_thread.h"

namespace {

struct ThreadStart {
  void (*body)(void*);
  void* context;
};

// Copies the start block to its own stack and frees it before the body runs, so the creator must
// not touch the block once CreateThread has succeeded.
DWORD WINAPI MovieThreadMain(LPVOID parameter) {
  ThreadStart start = *static_cast<ThreadStart*>(parameter);
  HeapFree(GetProcessHeap(), 0, parameter);
  start.body(start.context);
  return 0;
}

}  // namespace

int StartMovieThread(void (*body)(void*), void* context, MovieThread* out) {
  auto* start = static_cast<ThreadStart*>(HeapAlloc(GetProcessHeap(), 0, sizeof(ThreadStart)));
  if (start == nullptr) return -1;
  *start = ThreadStart{body, context};
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, MovieThreadMain, start, 0, &id);
  if (thread == nullptr) {
    // No thread exists to free the block, so it is freed here.
    HeapFree(GetProcessHeap(), 0, start);
    return -1;
  }
  out->handle = thread;
  out->id = id;
  return 0;
}

void CloseMovieThread(MovieThread* thread) {
  if (thread->handle == nullptr) return;
  // The wait has no limit: the body must already have been told to end, and must not call this
  // itself.
  WaitForSingleObject(static_cast<HANDLE>(thread->handle), INFINITE);
  CloseHandle(static_cast<HANDLE>(thread->handle));
  thread->handle = nullptr;
}
