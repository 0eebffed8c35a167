#include "bench/game/bench_child.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace benchchild {

namespace {
std::vector<std::string> g_arguments;
}  // namespace

double Seconds() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

bool WriteFigures(const std::string& path, const Figures& figures) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  for (const auto& [key, value] : figures) std::fprintf(f, "%s %.6f\n", key.c_str(), value);
  return std::fclose(f) == 0;
}

Figures ReadFigures(const std::string& path) {
  Figures figures;
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return figures;
  char key[128];
  double value;
  while (std::fscanf(f, "%127s %lf", key, &value) == 2) figures[key] = value;
  std::fclose(f);
  return figures;
}

void KeepArguments(int argc, char** argv) { g_arguments.assign(argv, argv + argc); }

namespace {

// The /proc folder of this program's Unix process, through drive Z:, found by its
// arguments (a child's include its --out file, which names the parent's process: no
// other program's are the same). Wine's server opens the files, so /proc/self would
// be the server's own.
std::string OwnProcFolder() {
  static std::string found;
  if (!found.empty() || g_arguments.empty()) return found;
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA("Z:\\proc\\*", &entry);
  if (search == INVALID_HANDLE_VALUE) return found;
  do {
    if (entry.cFileName[0] < '1' || entry.cFileName[0] > '9') continue;
    const std::string folder = std::string("Z:\\proc\\") + entry.cFileName;
    FILE* f = std::fopen((folder + "\\cmdline").c_str(), "rb");
    if (!f) continue;
    std::string text;
    char chunk[1024];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
    std::fclose(f);
    std::vector<std::string> words;
    for (size_t at = 0; at < text.size();) {
      const size_t end = std::min(text.find('\0', at), text.size());
      words.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    while (!words.empty() && words.back().empty()) words.pop_back();  // the padding of a rewritten line
    // The first word is the executable's path, written as each side likes.
    if (words.size() == g_arguments.size() && std::equal(words.begin() + 1, words.end(), g_arguments.begin() + 1)) found = folder;
  } while (found.empty() && FindNextFileA(search, &entry));
  FindClose(search);
  return found;
}

}  // namespace

bool ReadOwnMemory(const char* scene, Figures* out) {
  const std::string folder = OwnProcFolder();
  FILE* f = folder.empty() ? nullptr : std::fopen((folder + "\\status").c_str(), "r");
  if (!f) {
    std::fprintf(stderr, "bench: %s: no memory figures: this process's Unix status file was not found\n", scene);
    return false;
  }
  double rss = -1, anon = -1;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    long kib = 0;
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) rss = kib / 1024.0;
    if (std::sscanf(line, "RssAnon: %ld kB", &kib) == 1) anon = kib / 1024.0;
  }
  std::fclose(f);
  if (rss < 0 || anon < 0) return false;
  (*out)[std::string(scene) + ".rss_mib"] = rss;
  (*out)[std::string(scene) + ".anon_mib"] = anon;
  return true;
}

}  // namespace benchchild
