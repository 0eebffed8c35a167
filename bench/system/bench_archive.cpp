// Benchmarks, each a ratio against a baseline measured in the same run:
//   1. LZ decompression (DecompressArchiveData) against zlib's inflate of the same data;
//   2. reading a 10 MB member through the archive-aware file table (stored and
//      compressed) against reading the same bytes from a plain file through the table.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/system/archive.h"
#include "engine/system/archive_files.h"
#include "engine/system/stream.h"
#include "tools/kvapack/kva_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Game-like data: runs of similar records with noise, the way level maps, text and
// uncompressed images look.
std::vector<uint8_t> TestData(size_t size) {
  std::mt19937 rng(7);
  std::vector<uint8_t> out;
  out.reserve(size);
  const char* words[] = {"<tile id=", "\"snow\" ", "x=128 y=64 ", "person ", "present ", "\r\n"};
  while (out.size() < size) {
    const int kind = rng() % 10;
    if (kind < 6) {
      for (const char* w = words[rng() % 6]; *w; ++w) out.push_back(static_cast<uint8_t>(*w));
    } else if (kind < 8) {
      out.push_back(static_cast<uint8_t>(rng()));
    } else {
      const uint8_t pixel = static_cast<uint8_t>(rng() % 4 * 60);
      for (int i = 0; i < 32; ++i) out.push_back(pixel);
    }
  }
  out.resize(size);
  return out;
}

template <typename F>
double BestSeconds(int repeats, F&& f) {
  double best = 1e30;
  for (int i = 0; i < repeats; ++i) {
    const auto start = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

double MegabytesPerSecond(size_t bytes, double seconds) { return bytes / 1048576.0 / seconds; }

size_t ReadThroughTable(const std::string& name, std::vector<uint8_t>& buffer) {
  const FileAccessTable* t = GetFileAccessTable();
  const StreamHandle h = t->open(name.c_str(), 0, 1, 0);
  if (!h) return 0;
  size_t total = 0;
  for (;;) {
    const size_t n = t->read(buffer.data(), 1, buffer.size(), h);
    if (n == 0) break;
    total += n;
  }
  t->close(h);
  return total;
}

}  // namespace

int main() {
  const size_t size = 10u << 20;
  const std::vector<uint8_t> data = TestData(size);

  // ---- 1. LZ against inflate ----
  const std::vector<uint8_t> block = kvapack::CompressBlock(data.data(), data.size());
  uLongf zipSize = compressBound(static_cast<uLong>(size));
  std::vector<uint8_t> zipped(zipSize);
  compress2(zipped.data(), &zipSize, data.data(), static_cast<uLong>(size), 6);
  std::vector<uint8_t> out(size);
  int lzResult = 0;
  const double lz = BestSeconds(5, [&] { lzResult = DecompressArchiveData(block.data(), out.data()); });
  const bool lzOk = lzResult == static_cast<int>(size) && out == data;
  const double inflate = BestSeconds(5, [&] {
    uLongf n = static_cast<uLongf>(size);
    uncompress(out.data(), &n, zipped.data(), zipSize);
  });
  std::printf("LZ decompression: %.1f MB/s (block %.1f%% of the data)%s\n", MegabytesPerSecond(size, lz),
              100.0 * block.size() / size, lzOk ? "" : " WRONG OUTPUT");
  std::printf("zlib inflate:     %.1f MB/s (stream %.1f%% of the data)\n", MegabytesPerSecond(size, inflate),
              100.0 * zipSize / size);
  std::printf("ratio LZ / inflate: %.2f\n", inflate / lz);

  // ---- 2. archive member against plain file ----
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / "korvex-bench-files";
  fs::create_directories(folder);
  auto write = [&](const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  kvapack::Entry entry;
  entry.path = "data.bin";
  entry.data = data;
  kvapack::Options stored;
  stored.compression = kvapack::Compression::None;
  kvapack::Options packed;
  packed.compression = kvapack::Compression::Always;
  write(folder / "STORED.KVA", kvapack::BuildArchive({entry}, stored, nullptr));
  write(folder / "PACKED.KVA", kvapack::BuildArchive({entry}, packed, nullptr));
  write(folder / "plain.bin", data);
  std::vector<uint8_t> buffer(64 * 1024);
  const std::string base = folder.string() + static_cast<char>(fs::path::preferred_separator);
  size_t got[3] = {};
  const double plain = BestSeconds(5, [&] { got[0] = ReadThroughTable(base + "plain.bin", buffer); });
  const double member = BestSeconds(5, [&] { got[1] = ReadThroughTable(base + "STORED" + "\\data.bin", buffer); });
  const double compressed = BestSeconds(5, [&] { got[2] = ReadThroughTable(base + "PACKED" + "\\data.bin", buffer); });
  std::printf("plain file:               %.1f MB/s%s\n", MegabytesPerSecond(size, plain), got[0] == size ? "" : " SHORT");
  std::printf("stored archive member:    %.1f MB/s%s\n", MegabytesPerSecond(size, member), got[1] == size ? "" : " SHORT");
  std::printf("compressed archive member: %.1f MB/s%s\n", MegabytesPerSecond(size, compressed),
              got[2] == size ? "" : " SHORT");
  std::printf("ratio stored member / plain file: %.2f\n", plain / member);
  std::printf("ratio compressed member / plain file: %.2f\n", plain / compressed);
  EndArchiveLayer();
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return lzOk && got[0] == size && got[1] == size && got[2] == size ? 0 : 1;
}
