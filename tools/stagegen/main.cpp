// Writes Resource/level/01.fmf .. 05.fmf under the folder given as the argument.
#include <cstdio>
#include <string>

#include "tools/stagegen/stages.h"

// Builds each stage in memory and writes it in turn, stopping at the first failure with earlier
// files left in place; exit code 2 means wrong arguments, 1 a failed write.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: stagegen <Resource folder>\n");
    return 2;
  }
  for (int stage = 1; stage <= stagegen::kStageCount; ++stage) {
    char name[32];
    std::snprintf(name, sizeof name, "/level/%02d.fmf", stage);
    const std::string path = std::string(argv[1]) + name;
    const std::vector<uint8_t> bytes = stagegen::BuildStageFile(stage);
    // Opening creates no folders, so the level folder must already exist; stage 3 goes to
    // /level/03.fmf there.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
      std::fprintf(stderr, "stagegen: cannot write %s\n", path.c_str());
      if (f) std::fclose(f);
      return 1;
    }
    std::fclose(f);
  }
  return 0;
}
