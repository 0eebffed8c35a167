// Native stand-ins of the Windows platform services, so pure code links and is
// tested with the sanitizers. They behave like their Windows counterparts.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/system/platform.h"
#include "engine/system/time.h"

// A recursive mutex and its owner, which a critical section names too.
struct HostLock {
  pthread_mutex_t mutex;
  // Atomic because PlatformLockHeldHere reads it without holding the mutex.
  std::atomic<pthread_t> owner;
  // Changed only while the mutex is held, so a plain int is enough.
  int depth;  // the owner's entries
};
static_assert(sizeof(HostLock) <= sizeof(PlatformLock::storage), "lock storage too small");

// The heap stand-in keeps each block's size in front of it so that a reallocation can
// zero the grown tail as HeapReAlloc with HEAP_ZERO_MEMORY does.
namespace {
// A multiple of 16, so blocks keep the 16-byte alignment malloc gives on common 64-bit hosts.
constexpr size_t kHostPrefix = 16;

// block must be a non-null pointer from these heap functions; other memory has no size in front of
// it.
size_t& StoredSize(void* block) { return *reinterpret_cast<size_t*>(static_cast<char*>(block) - kHostPrefix); }
}  // namespace

void* PlatformHeapAlloc(size_t size) {
  // Adding the prefix to a larger size would wrap to a tiny allocation.
  if (size > SIZE_MAX - kHostPrefix) return nullptr;
  char* raw = static_cast<char*>(std::malloc(size + kHostPrefix));
  if (!raw) return nullptr;
  *reinterpret_cast<size_t*>(raw) = size;
  return raw + kHostPrefix;
}

void* PlatformHeapReAllocZeroed(void* block, size_t size) {
  if (size > SIZE_MAX - kHostPrefix) return nullptr;
  // Read before realloc, which may move the block and free the old one.
  size_t oldSize = StoredSize(block);
  char* raw = static_cast<char*>(std::realloc(static_cast<char*>(block) - kHostPrefix, size + kHostPrefix));
  // The old block remains valid with its stored size, and the caller still owns it.
  if (!raw) return nullptr;
  *reinterpret_cast<size_t*>(raw) = size;
  // Growing from 100 to 160 bytes clears 60 bytes from offset 100; shrinking clears nothing.
  if (size > oldSize) std::memset(raw + kHostPrefix + oldSize, 0, size - oldSize);
  return raw + kHostPrefix;
}

void PlatformHeapFree(void* block) {
  if (block) std::free(static_cast<char*>(block) - kHostPrefix);
}

size_t PlatformHeapSize(void* block) { return StoredSize(block); }

static HostLock* AsHostLock(PlatformLock* lock) { return reinterpret_cast<HostLock*>(lock->storage); }

void PlatformLockInit(PlatformLock* lock) {
  // Builds the lock inside the caller's storage, with depth 0 and no owner.
  HostLock* h = new (lock->storage) HostLock{};
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&h->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}
void PlatformLockDelete(PlatformLock* lock) { pthread_mutex_destroy(&AsHostLock(lock)->mutex); }
void PlatformLockEnter(PlatformLock* lock) {
  HostLock* h = AsHostLock(lock);
  pthread_mutex_lock(&h->mutex);
  // The owner is stored on the outermost entry; nested entries only raise the depth.
  if (h->depth++ == 0) h->owner.store(pthread_self(), std::memory_order_relaxed);
}
void PlatformLockLeave(PlatformLock* lock) {
  HostLock* h = AsHostLock(lock);
  // Cleared before the unlock: afterwards another thread could have stored its own id, which this
  // would wipe out.
  if (--h->depth == 0) h->owner.store(pthread_t{}, std::memory_order_relaxed);
  pthread_mutex_unlock(&h->mutex);
}
// Only the owner itself can find its own id there.
bool PlatformLockHeldHere(PlatformLock* lock) {
  // Relaxed order is enough, since a thread sees its own latest store.
  return pthread_equal(AsHostLock(lock)->owner.load(std::memory_order_relaxed), pthread_self()) != 0;
}

// No debugger here: the pieces only reach the sink.
void PlatformDebugOutput(const char* text) {
  PassToDebugOutputSink(text);
}

// Engine paths use backslashes.
static std::string HostPath(const char* path) {
  std::string result(path);
  for (char& c : result)
    if (c == '\\') c = '/';
  return result;
}

int PlatformAppendFile(const char* path, const void* data, size_t size) {
  int fd = open(HostPath(path).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return -1;
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, bytes + done, size - done);
    // An error or a zero write ends the loop; bytes already written stay in the file although -1
    // is returned.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  return done == size ? 0 : -1;
}

int PlatformDeleteFile(const char* path) { return unlink(HostPath(path).c_str()) == 0 ? 0 : -1; }

int PlatformCreateNewFile(const char* path) {
  // O_EXCL makes the existence test and the creation one step, so an existing file gives -1 and is
  // left untouched.
  int fd = open(HostPath(path).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return -1;
  close(fd);
  return 0;
}

// Empty means no folder has been kept, and the start folder functions then return -1.
static std::string g_startFolder;

int PlatformKeepStartFolder() {
  char buffer[4096];
  if (!getcwd(buffer, sizeof(buffer))) {
    // Drops a folder kept by an earlier call, so a failure here is not hidden by an old value.
    g_startFolder.clear();
    return -1;
  }
  g_startFolder = buffer;
  return 0;
}

int PlatformReturnToStartFolder() {
  if (g_startFolder.empty()) return -1;
  return chdir(g_startFolder.c_str()) == 0 ? 0 : -1;
}

// Callers test for an empty start folder first; without that the name would land in the host's
// root.
static std::string StartFolderPath(const char* name) { return g_startFolder + "/" + HostPath(name); }

int PlatformAppendStartFolderFile(const char* name, const void* data, size_t size) {
  if (g_startFolder.empty()) return -1;
  return PlatformAppendFile(StartFolderPath(name).c_str(), data, size);
}
int PlatformDeleteStartFolderFile(const char* name) {
  if (g_startFolder.empty()) return -1;
  return PlatformDeleteFile(StartFolderPath(name).c_str());
}
int PlatformCreateNewStartFolderFile(const char* name) {
  if (g_startFolder.empty()) return -1;
  return PlatformCreateNewFile(StartFolderPath(name).c_str());
}

static uint32_t DefaultMillisecondClock() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // 5 s and 250000000 ns give 5250. The cast wraps after about 49.7 days, so intervals need
  // unsigned subtraction.
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}
static std::atomic<uint32_t (*)()> g_millisecondClock{nullptr};

uint32_t PlatformMillisecondClock() {
  // Loaded once, so a change from another thread cannot turn the pointer null between the test and
  // the call.
  uint32_t (*clock)() = g_millisecondClock.load();
  return clock ? clock() : DefaultMillisecondClock();
}

// Null brings back the monotonic clock.
void SetPlatformMillisecondClock(uint32_t (*clock)()) { g_millisecondClock.store(clock); }

// A nanosecond count stands in for the time-stamp counter (1 GHz).
uint64_t PlatformReadTimeStampCounter() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// Counts units of 100 ns, which must agree with the frequency below: 25000000 ns gives 250000
// ticks, or 0.025 s.
uint64_t PlatformPerformanceCounter() { return PlatformReadTimeStampCounter() / 100u; }
uint64_t PlatformPerformanceFrequency() { return 10000000u; }

void PlatformLocalDateTime(DateTimeRecord* record) {
  time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  // tm counts years from 1900 and months from 0.
  record->year = local.tm_year + 1900;
  record->month = local.tm_mon + 1;
  record->day = local.tm_mday;
  record->hour = local.tm_hour;
  record->minute = local.tm_min;
  record->second = local.tm_sec;
}

uint32_t PlatformCurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

void PlatformSleep(uint32_t milliseconds) {
  // Zero gives up the rest of the time slice without a timed wait.
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  usleep(milliseconds * 1000u);
}

// Answers from the architecture the code is built for; the processor itself is not asked.
int PlatformHasMmx() {
#if defined(__i386__) || defined(__x86_64__)
  return 1;
#else
  return 0;
#endif
}
