// Archive reads against their baselines, measured in the same run:
//   LZ decode (DecompressArchiveData) against zlib's inflate of the same data;
//   a compressed and a stored member read through the archive-aware file table
//   against reading the same bytes from a plain file through the table.
// Every path's output is checked against the data before anything is timed.
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/support/bench_report.h"
#include "engine/system/archive.h"
#include "engine/system/archive_files.h"
#include "engine/system/stream.h"
#include "tools/kvapack/kva_writer.h"

namespace {

constexpr int kRepeats = 10;  // best of: the machine may be shared
constexpr size_t kReadPiece = 64 * 1024;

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

// Reads a whole file through the current table in pieces; each piece goes to `sink`.
template <typename Sink>
bool ReadThroughTable(const std::string& name, std::vector<uint8_t>& piece, Sink sink) {
  const FileAccessTable* t = GetFileAccessTable();
  const StreamHandle h = t->open(name.c_str(), 0, 1, 0);
  if (!h) return false;
  for (;;) {
    const size_t n = t->read(piece.data(), 1, piece.size(), h);
    if (n == 0) break;
    sink(piece.data(), n);
  }
  t->close(h);
  return true;
}

std::vector<uint8_t> ReadWhole(const std::string& name) {
  std::vector<uint8_t> piece(kReadPiece), all;
  ReadThroughTable(name, piece, [&](const uint8_t* p, size_t n) { all.insert(all.end(), p, p + n); });
  return all;
}

// The time of reading the file, every piece discarded as a decoder would consume it.
double TimeRead(const std::string& name) {
  std::vector<uint8_t> piece(kReadPiece);
  return bench::BestSeconds(kRepeats, [&] { ReadThroughTable(name, piece, [](const uint8_t*, size_t) {}); });
}

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void BenchDecode(const std::vector<uint8_t>& data) {
  const std::vector<uint8_t> block = kvapack::CompressBlock(data.data(), data.size());
  uLongf zipSize = compressBound(static_cast<uLong>(data.size()));
  std::vector<uint8_t> zipped(zipSize);
  compress2(zipped.data(), &zipSize, data.data(), static_cast<uLong>(data.size()), 6);
  std::vector<uint8_t> out(data.size());
  auto inflate = [&] {
    uLongf n = static_cast<uLongf>(out.size());
    return uncompress(out.data(), &n, zipped.data(), zipSize) == Z_OK && n == out.size();
  };
  auto decode = [&] { return DecompressArchiveData(block.data(), out.data()) == static_cast<int>(out.size()); };
  bench::RequireSame(inflate() && out == data, "zlib inflate", "(against the data)");
  bench::RequireSame(decode() && out == data, "LZ decode", "(against the data)");
  const double ours = bench::BestSeconds(kRepeats, decode);
  const double theirs = bench::BestSeconds(kRepeats, inflate);
  bench::Row("LZ decode", "zlib inflate", ours, theirs);
}

void BenchMemberReads(const std::vector<uint8_t>& data) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / "korvex-bench-files";
  fs::create_directories(folder);
  kvapack::Entry entry;
  entry.path = "data.bin";
  entry.data = data;
  kvapack::Options stored;
  stored.compression = kvapack::Compression::None;
  kvapack::Options packed;
  packed.compression = kvapack::Compression::Always;
  WriteFile(folder / "STORED.KVA", kvapack::BuildArchive({entry}, stored, nullptr));
  WriteFile(folder / "PACKED.KVA", kvapack::BuildArchive({entry}, packed, nullptr));
  WriteFile(folder / "plain.bin", data);
  const std::string base = folder.string() + static_cast<char>(fs::path::preferred_separator);
  const std::string plain = base + "plain.bin";
  const std::string storedMember = base + "STORED\\data.bin";
  const std::string packedMember = base + "PACKED\\data.bin";

  const std::vector<uint8_t> plainBytes = ReadWhole(plain);
  bench::RequireSame(plainBytes == data, "plain file read", "(against the data)");
  bench::RequireSame(ReadWhole(packedMember) == plainBytes, "compressed member read");
  bench::RequireSame(ReadWhole(storedMember) == plainBytes, "stored member read");
  const double plainSeconds = TimeRead(plain);
  bench::Row("compressed member read", "plain file read", TimeRead(packedMember), plainSeconds);
  bench::Row("stored member read", "plain file read", TimeRead(storedMember), plainSeconds);
  EndArchiveLayer();
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  bench::ParseArgs(argc, argv);
  const std::vector<uint8_t> data = TestData(bench::BriefMode() ? (1u << 20) : (10u << 20));
  BenchDecode(data);
  BenchMemberReads(data);
  return 0;
}
