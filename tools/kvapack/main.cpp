// kvapack: packs a folder into a KVA archive.
//   kvapack [-v VERSION] [-c none|auto|always] [-cp CODEPAGE] [-second-key] [-key TEXT] [-blob] FOLDER OUT
// -blob writes the archive as one LZ block, the form in which the program carries its
// built-in archive (decompressed with DecompressArchiveData, opened from memory).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "tools/kvapack/kva_writer.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: kvapack [-v 0..4] [-c none|auto|always] [-cp CODEPAGE] [-second-key] [-key TEXT] [-blob] FOLDER OUT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  kvapack::Options options;
  std::string folder, output;
  bool blob = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "-v" && hasValue) {
      options.version = std::atoi(argv[++i]);
    } else if (arg == "-c" && hasValue) {
      const std::string mode = argv[++i];
      if (mode == "none") options.compression = kvapack::Compression::None;
      else if (mode == "auto") options.compression = kvapack::Compression::WhenSmaller;
      else if (mode == "always") options.compression = kvapack::Compression::Always;
      else return Usage();
    } else if (arg == "-cp" && hasValue) {
      options.codePage = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "-blob") {
      blob = true;
    } else if (arg == "-second-key") {
      options.secondKey = true;
    } else if (arg == "-key" && hasValue) {
      options.keyString = argv[++i];
    } else if (folder.empty()) {
      folder = arg;
    } else if (output.empty()) {
      output = arg;
    } else {
      return Usage();
    }
  }
  if (folder.empty() || output.empty()) return Usage();

  std::vector<kvapack::Entry> entries;
  std::string error;
  if (!kvapack::ReadTree(folder, &entries, &error)) {
    std::fprintf(stderr, "kvapack: %s\n", error.c_str());
    return 1;
  }
  std::vector<uint8_t> image = kvapack::BuildArchive(entries, options, &error);
  if (blob && !image.empty()) image = kvapack::CompressBlock(image.data(), image.size());
  if (image.empty()) {
    std::fprintf(stderr, "kvapack: %s\n", error.c_str());
    return 1;
  }
  std::ofstream out(output, std::ios::binary);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  if (!out) {
    std::fprintf(stderr, "kvapack: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
