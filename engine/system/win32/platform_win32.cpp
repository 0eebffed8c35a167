// Windows back-end of the pure code's platform services.
#include <windows.h>
#include <mmsystem.h>
#include <intrin.h>

#include <atomic>
#include <new>

#include "engine/system/platform.h"
#include "engine/system/time.h"

// Thin wrappers over Win32 for heap, locks, debug output, files, clocks, threads and a CPU check,
// with file calls reporting 0 for success and -1 for failure. Locks live inside the caller's
// PlatformLock storage, so the storage must be large enough for a CRITICAL_SECTION.
// PlatformKeepStartFolder has to run before the start-folder calls, which build full wide paths
// from the folder it saved and so don't depend on the current directory. The millisecond clock
// goes through a replaceable function pointer.
static_assert(sizeof(CRITICAL_SECTION) <= sizeof(PlatformLock::storage), "lock storage too small");

void* PlatformHeapAlloc(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }

// Only bytes added beyond the old size are zeroed. The block may move; on failure the result is
// null and the old block stays valid, so keep the old pointer until the result is checked.
void* PlatformHeapReAllocZeroed(void* block, size_t size) {
  return HeapReAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, block, size);
}

void PlatformHeapFree(void* block) { HeapFree(GetProcessHeap(), 0, block); }

size_t PlatformHeapSize(void* block) { return HeapSize(GetProcessHeap(), 0, block); }

static CRITICAL_SECTION* AsCriticalSection(PlatformLock* lock) {
  return reinterpret_cast<CRITICAL_SECTION*>(lock->storage);
}

void PlatformLockInit(PlatformLock* lock) { InitializeCriticalSection(AsCriticalSection(lock)); }
void PlatformLockDelete(PlatformLock* lock) { DeleteCriticalSection(AsCriticalSection(lock)); }
void PlatformLockEnter(PlatformLock* lock) { EnterCriticalSection(AsCriticalSection(lock)); }
void PlatformLockLeave(PlatformLock* lock) { LeaveCriticalSection(AsCriticalSection(lock)); }
// The critical section names its owner by thread id while held.
bool PlatformLockHeldHere(PlatformLock* lock) {
  // OwningThread holds a thread id despite its HANDLE type, hence the casts.
  return AsCriticalSection(lock)->OwningThread == reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(GetCurrentThreadId()));
}

void PlatformDebugOutput(const char* text) {
  OutputDebugStringA(text);
  PassToDebugOutputSink(text);
}

// Writes at the end of a file just opened for writing, and closes it.
static int AppendAndClose(HANDLE file, const void* data, size_t size) {
  if (file == INVALID_HANDLE_VALUE) return -1;
  // OPEN_ALWAYS leaves the position at 0, so without this seek the write would overwrite the start
  // of the file.
  SetFilePointer(file, 0, nullptr, FILE_END);
  DWORD written = 0;
  // Empty data skips the write and still succeeds, since written stays 0 and equals size.
  BOOL ok = size == 0 || WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr);
  CloseHandle(file);
  return ok && written == size ? 0 : -1;
}

// Another process may hold the file for its own append at this moment (copies of the
// program started together write one log): the open is tried again for a while rather
// than the text lost.
int PlatformAppendFile(const char* path, const void* data, size_t size) {
  constexpr DWORD kBusyWaitMs = 2000;
  const DWORD began = GetTickCount();
  for (;;) {
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return AppendAndClose(file, data, size);
    // Only a sharing violation is retried. The unsigned subtraction survives tick wrap: from
    // 0xFFFFFF00 to 0x00000100 gives 512 ms.
    if (GetLastError() != ERROR_SHARING_VIOLATION || GetTickCount() - began >= kBusyWaitMs) return -1;
    Sleep(1);
  }
}

int PlatformDeleteFile(const char* path) { return DeleteFileA(path) ? 0 : -1; }

int PlatformCreateNewFile(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  CloseHandle(file);
  return 0;
}

// The kept start folder and a file name in it, as one wide path; false when none is kept
// or the name does not convert.
namespace {
// An empty string means no folder is kept.
wchar_t g_startFolder[32768];

bool StartFolderPath(const char* name, wchar_t* path, int size) {
  if (g_startFolder[0] == L'\0') return false;
  int at = lstrlenW(g_startFolder);
  // Leaves room for a separator and a terminator.
  if (at + 2 >= size) return false;
  lstrcpyW(path, g_startFolder);
  // A drive root already ends in a backslash: "C:\" keeps at = 3, while "C:\games" gets one at
  // index 8 and the name starts at 9.
  if (path[at - 1] != L'\\') path[at++] = L'\\';
  return MultiByteToWideChar(CP_ACP, 0, name, -1, path + at, size - at) > 0;
}
}  // namespace

int PlatformKeepStartFolder() {
  const DWORD n = GetCurrentDirectoryW(sizeof(g_startFolder) / sizeof(g_startFolder[0]), g_startFolder);
  // For a too-small buffer the call returns the size needed, so n at or above the capacity means
  // nothing usable was stored.
  if (n == 0 || n >= sizeof(g_startFolder) / sizeof(g_startFolder[0])) {
    g_startFolder[0] = L'\0';
    return -1;
  }
  return 0;
}

int PlatformReturnToStartFolder() {
  if (g_startFolder[0] == L'\0') return -1;
  return SetCurrentDirectoryW(g_startFolder) ? 0 : -1;
}

int PlatformAppendStartFolderFile(const char* name, const void* data, size_t size) {
  wchar_t path[32768 + 300];
  if (!StartFolderPath(name, path, sizeof(path) / sizeof(path[0]))) return -1;
  // One attempt only, unlike PlatformAppendFile; a failed open passes through as -1.
  return AppendAndClose(CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr), data,
                        size);
}

int PlatformDeleteStartFolderFile(const char* name) {
  wchar_t path[32768 + 300];
  if (!StartFolderPath(name, path, sizeof(path) / sizeof(path[0]))) return -1;
  return DeleteFileW(path) ? 0 : -1;
}

int PlatformCreateNewStartFolderFile(const char* name) {
  wchar_t path[32768 + 300];
  if (!StartFolderPath(name, path, sizeof(path) / sizeof(path[0]))) return -1;
  // CREATE_NEW fails if the file already exists, so success means this call created it.
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  CloseHandle(file);
  return 0;
}

static uint32_t DefaultMillisecondClock() { return timeGetTime(); }
static std::atomic<uint32_t (*)()> g_millisecondClock{nullptr};

uint32_t PlatformMillisecondClock() {
  // Loaded once, so a reset to null between the test and the call can't matter.
  uint32_t (*clock)() = g_millisecondClock.load();
  return clock ? clock() : DefaultMillisecondClock();
}

void SetPlatformMillisecondClock(uint32_t (*clock)()) { g_millisecondClock.store(clock); }

uint64_t PlatformReadTimeStampCounter() { return __rdtsc(); }

uint64_t PlatformPerformanceCounter() {
  LARGE_INTEGER value;
  if (!QueryPerformanceCounter(&value)) return 0;
  return static_cast<uint64_t>(value.QuadPart);
}

uint64_t PlatformPerformanceFrequency() {
  LARGE_INTEGER value;
  if (!QueryPerformanceFrequency(&value)) return 0;
  return static_cast<uint64_t>(value.QuadPart);
}

void PlatformLocalDateTime(DateTimeRecord* record) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  record->year = now.wYear;
  record->month = now.wMonth;
  record->day = now.wDay;
  record->hour = now.wHour;
  record->minute = now.wMinute;
  record->second = now.wSecond;
}

uint32_t PlatformCurrentThreadId() { return GetCurrentThreadId(); }

void PlatformSleep(uint32_t milliseconds) { Sleep(milliseconds); }

int PlatformHasMmx() {
  int regs[4] = {0, 0, 0, 0};
  __cpuid(regs, 0);
  // Leaf 0 returns the highest basic leaf in EAX; leaf 1 must exist before it is queried.
  if (regs[0] < 1) return 0;
  __cpuid(regs, 1);
  // regs[3] is EDX, whose bit 23 reports MMX: 0x00800000 gives 1.
  return (regs[3] >> 23) & 1;
}
