// Tracked allocator; see memory.h.
#include "engine/system/memory.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>

#include "engine/system/platform.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVEX_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(KORVEX_ADDRESS_SANITIZER)
#define KORVEX_ADDRESS_SANITIZER 1
#endif
#ifdef KORVEX_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace {

// A kept block is freed memory to its last user: where AddressSanitizer watches the
// build, it stays poisoned until it is handed out again, so a write through a stale
// pointer is still reported.
void PoisonKeptBlock(void* block, size_t bytes) {
#ifdef KORVEX_ADDRESS_SANITIZER
  ASAN_POISON_MEMORY_REGION(block, bytes);
#else
  (void)block;
  (void)bytes;
#endif
}

void UnpoisonKeptBlock(void* block, size_t bytes) {
#ifdef KORVEX_ADDRESS_SANITIZER
  ASAN_UNPOISON_MEMORY_REGION(block, bytes);
#else
  (void)block;
  (void)bytes;
#endif
}

constexpr size_t kHeaderBytes = sizeof(MemBlockHeader);

struct AllocatorState {
  MemBlockHeader* newest = nullptr;
  MemBlockHeader terminal{};  // always the oldest element once the list exists
  uint16_t serial = 0;
  int64_t totalBytes = 0;  // wider than any one block: a few large blocks pass 2 GiB
  int totalBlocks = 0;
  int traceAll = 0;
  int totalsAlways = 0;
  int checkAlways = 0;
  int traceSize = 0;  // blocks of this size are traced; negative traces every block
  int failAfter = -1;  // allocations still to succeed before one is refused; -1 never
  LazyPlatformLock lock;  // made on first use: any thread may allocate first
};

AllocatorState g_mem;

// Freed large blocks kept for the next request they fit. The heap hands blocks of this
// size straight back to the system and a new one comes as fresh pages, each a page fault
// on first touch; loads that decode and convert a sheet after another reuse the same few
// blocks instead. Where the heap draws that line differs: Windows' 32-bit heap at about
// 508 KB, Wine's 64-bit one already at about 76 KB, where each such allocation and free
// costs tens of microseconds (a sound converter's one-second buffer, a few hundred KB,
// would pay that at every open and close). Medium and large blocks are kept in separate
// lists, so that a run of medium frees never pushes out the large blocks. The blocks are
// off the tracked list (their memory is the heap's, not the caller's) and go back to the
// heap when they no longer fit the limits.
constexpr int kSpareCount = 4;  // per list

struct SpareLimits {
  size_t minBytes;  // smallest block kept
  size_t maxBytes;  // all blocks of the list together
};
constexpr SpareLimits kSpareLimits[] = {
    {size_t{64} << 10, size_t{2} << 20},   // medium: under the large blocks' minimum
    {size_t{512} << 10, size_t{32} << 20},  // large
};
constexpr int kSpareLists = sizeof(kSpareLimits) / sizeof(kSpareLimits[0]);

struct SpareBlocks {
  void* block[kSpareCount] = {};
  size_t capacity[kSpareCount] = {};
  int count = 0;  // oldest first
  size_t bytes = 0;
};

SpareBlocks g_spare[kSpareLists];

int SpareCount() {
  int count = 0;
  for (const SpareBlocks& list : g_spare) count += list.count;
  return count;
}

// Takes spare i off its list; its block is the caller's.
void* RemoveSpare(SpareBlocks& list, int i) {
  void* block = list.block[i];
  UnpoisonKeptBlock(block, list.capacity[i]);
  list.bytes -= list.capacity[i];
  --list.count;
  for (int k = i; k < list.count; ++k) {
    list.block[k] = list.block[k + 1];
    list.capacity[k] = list.capacity[k + 1];
  }
  return block;
}

// The smallest spare block that holds `bytes` without being more than twice as large;
// NULL when none does.
void* TakeSpare(size_t bytes) {
  if (bytes < kSpareLimits[0].minBytes) return nullptr;
  SpareBlocks* bestList = nullptr;
  int best = -1;
  for (SpareBlocks& list : g_spare) {
    for (int i = 0; i < list.count; ++i) {
      const size_t c = list.capacity[i];
      if (c >= bytes && c / 2 <= bytes && (best < 0 || c < bestList->capacity[best])) {
        bestList = &list;
        best = i;
      }
    }
  }
  return best < 0 ? nullptr : RemoveSpare(*bestList, best);
}

// The list a freed block of this capacity is kept in; -1 when none keeps it.
int SpareListFor(size_t capacity) {
  for (int i = kSpareLists - 1; i >= 0; --i) {
    if (capacity >= kSpareLimits[i].minBytes) return capacity <= kSpareLimits[i].maxBytes ? i : -1;
  }
  return -1;
}

// Keeps a freed heap block as a spare when it is medium or large, else frees it; the
// oldest spares of its list make room.
void KeepOrFree(void* block) {
  const size_t capacity = PlatformHeapSize(block);
  const int which = SpareListFor(capacity);
  if (which < 0) {
    PlatformHeapFree(block);
    return;
  }
  SpareBlocks& list = g_spare[which];
  const size_t maxBytes = kSpareLimits[which].maxBytes;
  while (list.count > 0 && (list.count == kSpareCount || list.bytes + capacity > maxBytes))
    PlatformHeapFree(RemoveSpare(list, 0));
  list.block[list.count] = block;
  list.capacity[list.count] = capacity;
  ++list.count;
  list.bytes += capacity;
  PoisonKeptBlock(block, capacity);
}

void DropAllSpares() {
  for (SpareBlocks& list : g_spare) {
    while (list.count > 0) PlatformHeapFree(RemoveSpare(list, 0));
  }
}

// A heap block of at least `bytes`: a spare one, else a new one (after giving the spares
// back when the heap has no room).
void* HeapBlock(size_t bytes) {
  if (void* spare = TakeSpare(bytes)) return spare;
  void* block = PlatformHeapAlloc(bytes);
  if (block || SpareCount() == 0) return block;
  DropAllSpares();
  return PlatformHeapAlloc(bytes);
}

// The log's writer, filled once the log has a folder; until then reports go nowhere,
// exactly as the log's own writes would. Atomic: any thread may allocate meanwhile.
std::atomic<int (*)(const char*)> g_writeLog{nullptr};

void Report(const char* text) {
  if (auto write = g_writeLog.load()) write(text);
}

// Holds the allocator lock for one public call (creating it on first use).
struct MemLockScope : LazyPlatformLockScope {
  MemLockScope() : LazyPlatformLockScope(&g_mem.lock) {}
};

void RefreshMirror(MemBlockHeader* header) {
  if (header) std::memcpy(header->mirror, header, kMemMirroredBytes);
}

void StoreSourceName(MemBlockHeader* header, const char* sourceName) {
  std::memset(header->sourceName, 0, sizeof(header->sourceName));
  if (!sourceName) return;
  size_t length = std::strlen(sourceName);
  const char* start = length >= 15 ? sourceName + length - 15 : sourceName;
  std::memcpy(header->sourceName, start, length >= 15 ? 15 : length);
}

void FillIdentity(MemBlockHeader* header, const char* sourceName, int line) {
  StoreSourceName(header, sourceName);
  header->line = static_cast<uint16_t>(line);
  header->serialId = g_mem.serial++;
}

// The header stores the size as a 32-bit int and the heap block adds the header: sizes
// that would not fit or would wrap around are refused like a failed allocation.
bool SizeFits(size_t size) { return size <= static_cast<size_t>(INT_MAX) - kHeaderBytes; }

// A block's line up to its address: size, source, line, serial and place, all from the
// header, which only the allocator writes (under its lock). Returns the length written.
int FormatBlockPlace(const MemBlockHeader* header, char* line, size_t size) {
  char name[16];
  std::memcpy(name, header->sourceName, sizeof(name));
  name[15] = '\0';
  const void* data = reinterpret_cast<const char*>(header) + kHeaderBytes;
  int length = std::snprintf(line, size, "\tsize:%10d(%10.3fkb)  file:%-26s  line:%-5d  ID:%-5d  addr:%08x",
                             header->size, header->size / 1024.0, name, header->line, header->serialId,
                             static_cast<unsigned>(reinterpret_cast<uintptr_t>(data)));
  return length < 0 || static_cast<size_t>(length) >= size ? 0 : length;
}

// The dump of a refused allocation: every block's size and place, not its bytes. Other
// threads may be writing their blocks at this moment; only at shut-down are the
// contents safe to read.
void DumpMemBlockPlaces() {
  Report("\n");
  Report("Alloc memory dump\n");
  for (MemBlockHeader* header = g_mem.newest; header && header != &g_mem.terminal; header = header->older) {
    char line[160];
    const int length = FormatBlockPlace(header, line, sizeof(line) - 1);
    line[length] = '\n';
    line[length + 1] = '\0';
    Report(line);
  }
  LogMemTotals();
  Report("\n");
}

void TraceBlock(const char* what, const MemBlockHeader* header) {
  if (g_mem.traceSize < 0 || g_mem.traceSize == header->size || g_mem.traceAll) {
    Report(what);
    LogMemBlock(header);
  }
  if (g_mem.totalsAlways) LogMemTotals();
}

// A refusal set up by SetMemFailAfter counts as a failed heap allocation.
bool RefusedByTest() {
  if (g_mem.failAfter < 0) return false;
  if (g_mem.failAfter-- > 0) return false;
  return true;
}

void* AllocLocked(size_t size, const char* sourceName, int line) {
  MemBlockHeader* header = SizeFits(size) && !RefusedByTest()
                               ? static_cast<MemBlockHeader*>(HeapBlock(size + kHeaderBytes))
                               : nullptr;
  if (!header) {
    DumpMemBlockPlaces();
    CheckMemBlocks();
    return nullptr;
  }
  header->size = static_cast<int32_t>(size);
  FillIdentity(header, sourceName, line);
  if (!g_mem.newest) g_mem.newest = &g_mem.terminal;
  g_mem.newest->newer = header;
  header->older = g_mem.newest;
  header->newer = nullptr;
  g_mem.newest = header;
  RefreshMirror(header);
  RefreshMirror(header->older);
  g_mem.totalBytes += header->size;
  g_mem.totalBlocks += 1;
  TraceBlock("mem alloc  ", header);
  if (g_mem.checkAlways) CheckMemBlocks();
  return reinterpret_cast<char*>(header) + kHeaderBytes;
}

}  // namespace

void SetMemFailAfter(int successes) {
  MemLockScope scope;
  g_mem.failAfter = successes < 0 ? -1 : successes;
}

void* AllocMem(size_t size, const char* sourceName, int line) {
  MemLockScope scope;
  return AllocLocked(size, sourceName, line);
}

void* AllocMemZeroed(size_t size, const char* sourceName, int line) {
  MemLockScope scope;
  void* block = AllocLocked(size, sourceName, line);
  if (block && size != 0) std::memset(block, 0, size);
  return block;
}

void FreeMem(void* block) {
  if (!block) return;
  MemLockScope scope;
  MemBlockHeader* header = GetMemBlockHeader(block);
  g_mem.totalBytes -= header->size;
  g_mem.totalBlocks -= 1;
  if (g_mem.checkAlways) CheckMemBlocks();
  if (header->older) header->older->newer = header->newer;
  if (header->newer) header->newer->older = header->older;
  if (g_mem.newest == header) g_mem.newest = header->older;
  RefreshMirror(header->older);
  RefreshMirror(header->newer);
  TraceBlock("mem free  ", header);
  KeepOrFree(header);
}

void* ReallocMem(void* block, size_t size, const char* sourceName, int line) {
  MemLockScope scope;
  if (!block) return AllocLocked(size, sourceName, line);
  MemBlockHeader* old = GetMemBlockHeader(block);
  bool wasNewest = g_mem.newest == old;
  int oldSize = old->size;
  MemBlockHeader* header = SizeFits(size) ? static_cast<MemBlockHeader*>(PlatformHeapReAllocZeroed(old, size + kHeaderBytes)) : nullptr;
  if (!header && SpareCount() > 0 && SizeFits(size)) {
    DropAllSpares();
    header = static_cast<MemBlockHeader*>(PlatformHeapReAllocZeroed(old, size + kHeaderBytes));
  }
  if (!header) {
    DumpMemBlockPlaces();
    return nullptr;
  }
  // A block that was a spare can be larger than its user size: the heap zeroes only
  // past its own end, the bytes between are the earlier user's.
  if (size > static_cast<size_t>(oldSize))
    std::memset(reinterpret_cast<char*>(header) + kHeaderBytes + oldSize, 0, size - static_cast<size_t>(oldSize));
  FillIdentity(header, sourceName, line);
  if (header->older) header->older->newer = header;
  if (header->newer) header->newer->older = header;
  if (wasNewest) g_mem.newest = header;
  g_mem.totalBytes -= oldSize;
  g_mem.totalBytes += static_cast<int64_t>(size);
  header->size = static_cast<int32_t>(size);
  RefreshMirror(header);
  RefreshMirror(header->older);
  RefreshMirror(header->newer);
  TraceBlock("mem realloc  ", header);
  if (g_mem.checkAlways) CheckMemBlocks();
  return reinterpret_cast<char*>(header) + kHeaderBytes;
}

int CheckMemBlocks() {
  MemLockScope scope;
  for (MemBlockHeader* header = g_mem.newest; header && header != &g_mem.terminal; header = header->older) {
    if (std::memcmp(header, header->mirror, kMemMirroredBytes) != 0) {
      Report("以下のメモリ確保情報が破損しました");
      LogMemBlock(header);
      return -1;
    }
  }
  return 0;
}

void DumpMemBlocks() {
  MemLockScope scope;
  Report("\n");
  Report("Alloc memory dump\n");
  for (MemBlockHeader* header = g_mem.newest; header && header != &g_mem.terminal; header = header->older)
    LogMemBlock(header);
  LogMemTotals();
  Report("\n");
}

void LogMemTotals() {
  MemLockScope scope;
  char line[128];
  std::snprintf(line, sizeof(line), "\tTotal size:%" PRId64 "(%.3fkb)  Alloc num:%d\n", g_mem.totalBytes,
                static_cast<double>(g_mem.totalBytes) / 1024.0, g_mem.totalBlocks);
  Report(line);
}

void LogMemBlock(const MemBlockHeader* header) {
  MemLockScope scope;
  char line[256];
  const unsigned char* data = reinterpret_cast<const unsigned char*>(header) + kHeaderBytes;
  int length = FormatBlockPlace(header, line, 120);  // leaves room for the data part
  length += std::snprintf(line + length, sizeof(line) - static_cast<size_t>(length), "  data:<");
  int count = header->size < 16 ? (header->size > 0 ? header->size : 0) : 16;
  char* out = line + length;
  for (int i = 0; i < count; ++i) *out++ = data[i] >= 0x20 && data[i] <= 0x7F ? static_cast<char>(data[i]) : '.';
  *out++ = '>';
  *out++ = ' ';
  if (count == 0) {
    *out++ = ']';
  } else {
    *out++ = '[';
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < count; ++i) {
      *out++ = kHex[data[i] >> 4];
      *out++ = kHex[data[i] & 15];
      *out++ = ' ';
    }
    out[-1] = ']';
  }
  *out++ = '\n';
  *out = '\0';
  Report(line);
}

void ReleaseSpareMemBlocks() {
  MemLockScope scope;
  DropAllSpares();
}

int GetSpareMemBlockCount() {
  MemLockScope scope;
  return SpareCount();
}

int KeptMemBlocksPoisoned() {
#ifdef KORVEX_ADDRESS_SANITIZER
  return 1;
#else
  return 0;
#endif
}

void SetMemoryImports(const MemoryImports& imports) { g_writeLog.store(imports.writeLog); }

void GetMemTotals(int* totalBytes, int* totalBlocks) {
  MemLockScope scope;
  if (totalBytes) *totalBytes = static_cast<int>(std::min<int64_t>(g_mem.totalBytes, INT_MAX));
  if (totalBlocks) *totalBlocks = g_mem.totalBlocks;
}
