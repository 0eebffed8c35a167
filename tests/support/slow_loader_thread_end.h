// A slow way out for the engine's loader threads: while it is on, the last loader thread
// to end lingers in the detach step every ending thread goes through (as on a loaded
// machine, or with libraries whose detach work is slow). A program that links
// slow_loader_thread_end.cpp gets the step; the ids help check who is still running.
#pragma once
#include <windows.h>

#include <vector>

void SetSlowLoaderThreadEnd(bool on, DWORD lingerMs);

// The ids of the engine's loader threads now, and how many of `ids` still run.
std::vector<DWORD> LoaderThreadIds();
int CountStillRunning(const std::vector<DWORD>& ids);
