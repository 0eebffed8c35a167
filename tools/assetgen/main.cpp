// assetgen OUTPUT_DIR: writes the game's Resource folder (image/ and sound/ below it).
#include <cstdio>
#include <filesystem>

#include "tools/assetgen/assetgen.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: assetgen OUTPUT_DIR\n");
    return 2;
  }
  namespace fs = std::filesystem;
  auto files = assetgen::MakeImages();
  auto sounds = assetgen::MakeSounds();
  files.insert(files.end(), sounds.begin(), sounds.end());
  for (const auto& f : files) {
    fs::path path = fs::path(argv[1]) / f.path;
    std::error_code ec;
    // A failure here is left to show up as a failed fopen, so one message covers both cases.
    fs::create_directories(path.parent_path(), ec);
    FILE* out = std::fopen(path.string().c_str(), "wb");
    bool ok = out && std::fwrite(f.bytes.data(), 1, f.bytes.size(), out) == f.bytes.size();
    // Closing flushes the buffered bytes, so a full disk may only be reported here. The file is
    // closed after a short write too.
    if (out && std::fclose(out) != 0) ok = false;
    if (!ok) {
      std::fprintf(stderr, "assetgen: cannot write %s\n", path.string().c_str());
      return 1;
    }
  }
  return 0;
}
