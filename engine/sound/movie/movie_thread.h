// The decode thread of a movie: one plain thread per open Theora movie, started at
// once, ended by the movie itself and then closed here.
#pragma once

struct MovieThread {
  void* handle;  // HANDLE, or the native thread record
  unsigned id;
};

// 0 when the thread runs, -1 when it could not be created.
int StartMovieThread(void (*body)(void* context), void* context, MovieThread* out);
// Waits for a thread whose body has returned (or is about to) and frees its handle.
void CloseMovieThread(MovieThread* thread);
