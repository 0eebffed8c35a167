// Tracked allocator: every engine block carries a 64-byte header, all live blocks are
// kept in one list and listed in the log at shut-down. Safe from any thread.
#pragma once
#include <cstddef>

struct MemBlockHeader;

void* AllocMem(size_t size, const char* sourceName, int line);
void* AllocMemZeroed(size_t size, const char* sourceName, int line);
void FreeMem(void* block);
void* ReallocMem(void* block, size_t size, const char* sourceName, int line);
int CheckMemBlocks();
void DumpMemBlocks();
void LogMemTotals();
void LogMemBlock(const MemBlockHeader* header);
