// Native stand-in of the decode threads: POSIX threads.
#include <pthread.h>

#include <cstdlib>

#include "engine/sound/movie/movie_thread.h"

namespace {

// One heap record serves as both the thread's start parameter and the MovieThread handle, so it
// must live until the join.
struct ThreadStart {
  void (*body)(void*);
  void* context;
  pthread_t thread;
};

void* MovieThreadMain(void* parameter) {
  auto* start = static_cast<ThreadStart*>(parameter);
  start->body(start->context);
  return nullptr;
}

}  // namespace

int StartMovieThread(void (*body)(void*), void* context, MovieThread* out) {
  auto* start = static_cast<ThreadStart*>(std::malloc(sizeof(ThreadStart)));
  if (start == nullptr) return -1;
  // Filled before pthread_create, because the new thread may read them at once.
  start->body = body;
  start->context = context;
  if (pthread_create(&start->thread, nullptr, MovieThreadMain, start) != 0) {
    std::free(start);
    return -1;
  }
  out->handle = start;
  out->id = 1;
  return 0;
}

// Blocks until body returns, so the body must be able to finish by then. The cleared handle makes
// a second close do nothing.
void CloseMovieThread(MovieThread* thread) {
  auto* start = static_cast<ThreadStart*>(thread->handle);
  if (start == nullptr) return;
  pthread_join(start->thread, nullptr);
  std::free(start);
  thread->handle = nullptr;
}
