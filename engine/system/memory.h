// Tracked allocator: every engine block carries a 64-byte header, all live blocks are
// kept in one list and listed in the log at shut-down. Safe from any thread.
#pragma once
#include <cstddef>
#include <cstdint>

// The header in front of every block. Its first part is mirrored behind it so that
// CheckMemBlocks can find overwrites. 64 bytes in the 32-bit build; with 64-bit
// pointers the same fields simply take more room.
struct MemBlockHeader {
  char sourceName[16];  // last 15 characters of the allocating source name
  uint16_t serialId;
  uint16_t line;
  int32_t size;  // user bytes
  MemBlockHeader* older;
  MemBlockHeader* newer;
  unsigned char mirror[16 + 2 + 2 + 4 + 2 * sizeof(void*)];
};
constexpr size_t kMemMirroredBytes = sizeof(MemBlockHeader::mirror);
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(MemBlockHeader) == 64, "the block header is 64 bytes");
static_assert(kMemMirroredBytes == 32, "the mirror covers the first 32 bytes");
#endif

void* AllocMem(size_t size, const char* sourceName, int line);
void* AllocMemZeroed(size_t size, const char* sourceName, int line);
void FreeMem(void* block);
void* ReallocMem(void* block, size_t size, const char* sourceName, int line);
int CheckMemBlocks();
// Failure paths under test: after `successes` more allocations the next one is refused
// as if the heap were exhausted (once); a negative count refuses none.
void SetMemFailAfter(int successes);
void DumpMemBlocks();
void LogMemTotals();
void LogMemBlock(const MemBlockHeader* header);

// Freed blocks of 64 KB to 512 KB (at most 4) and of 512 KB and more (at most 4, 32 MB
// together) are kept and handed out again to a request they fit, so that a run of
// same-sized loads does not ask the system for fresh pages each time. Release gives them
// back to the heap (at shut-down); the count is for tests.
void ReleaseSpareMemBlocks();
int GetSpareMemBlockCount();
// 1 when the build has AddressSanitizer: kept blocks are then poisoned until handed out
// again, so a use after FreeMem is reported as for any freed block.
int KeptMemBlocksPoisoned();

// The header of a block that AllocMem returned.
inline MemBlockHeader* GetMemBlockHeader(void* block) {
  return reinterpret_cast<MemBlockHeader*>(static_cast<char*>(block) - sizeof(MemBlockHeader));
}
// The allocator sits below the log and reaches it only through this table, which the
// log fills when it is given its folder (nothing is written before that anyway).
struct MemoryImports {
  int (*writeLog)(const char* text);
};
void SetMemoryImports(const MemoryImports& imports);

// Live user bytes and live blocks.
void GetMemTotals(int* totalBytes, int* totalBlocks);
