// What the game frame-rate benchmark's child programs share: the clock, the figures
// file a child hands its parent, and the child's own memory as its Unix process shows
// it under Wine.
#pragma once
#include <algorithm>
#include <cmath>
#include <map>
#include <string>

namespace benchchild {

using Figures = std::map<std::string, double>;

double Seconds();
// A frame's average count of quads or calls as the bare program sends it: rounded, at
// least one. The parent rounds before it passes the counts on, so that both sides agree
// on a half however the average was printed.
inline int WholeCount(double average) { return std::max(1, static_cast<int>(std::floor(average + 0.5))); }
bool WriteFigures(const std::string& path, const Figures& figures);
Figures ReadFigures(const std::string& path);

// Keeps the program's arguments as main had them: they find its Unix process.
void KeepArguments(int argc, char** argv);
// This process's resident and anonymous memory in MiB into figures "<scene>.rss_mib"
// and "<scene>.anon_mib", from its Unix process's status file; false where there is none.
bool ReadOwnMemory(const char* scene, Figures* out);

// Runs `frame` until `seconds` have passed since `since`, then reads the memory.
template <typename Frame>
bool MemoryAfter(double since, double seconds, const char* scene, Figures* out, Frame frame) {
  while (Seconds() - since < seconds)
    if (!frame()) return false;
  return ReadOwnMemory(scene, out);
}

}  // namespace benchchild
