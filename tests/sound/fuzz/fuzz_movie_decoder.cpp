// Fuzz target: Theora movies made by the fixture (packets in pairs, packets spanning
// pages, a Vorbis stream first, 4:4:4 with an offset picture, and the damaged kinds the
// decoder once failed on), damaged further by the input, go through the decoder: open,
// every frame in turn, seeks forward, backward and past the end, and close. Nothing may
// crash, hang, report a picture other than the image it fills, or leave a tracked block.
//
// Input: byte 0 picks the seed (bit 7 keeps the edited pages' checksums as they are, so
// the sync layer drops those pages); byte 1 cuts the file at a page boundary (0: no cut);
// bytes 2 and 3 put junk of that length before a page (0: none); then edits of three
// bytes each: offset (16 bits, most significant first) and the new value.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/sound/movie/movie.h"
#include "engine/sound/movie/theora_decoder.h"
#include "engine/system/memory.h"
#include "engine/system/stream.h"
#include "tests/sound/movie_fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kFramesStepped = 40;  // enough to pass several pages and key frames

const std::vector<Bytes>& Seeds() {
  static const std::vector<Bytes> seeds = [] {
    TheoraSpec pairs;
    const TheoraSpec spanning = SpanningPagesSpec();
    TheoraSpec vorbisFirst;
    vorbisFirst.packetsPerPage = 3;
    vorbisFirst.vorbisFirst = true;
    TheoraSpec offsetPicture;
    offsetPicture.width = 50;
    offsetPicture.height = 30;
    offsetPicture.pictureX = 6;
    offsetPicture.pictureY = 2;
    offsetPicture.pixelFormat = 3;
    offsetPicture.frames = 8;
    TheoraSpec onePerPage;
    onePerPage.packetsPerPage = 1;
    std::vector<Bytes> s;
    for (const TheoraSpec& spec : {pairs, spanning, vorbisFirst, offsetPicture}) s.push_back(MakeTheoraMovie(spec));
    s.push_back(WithRejectedFirstKeyFrame(MakeTheoraMovie(onePerPage)));
    s.push_back(WithJunkBeforePage(MakeTheoraMovie(onePerPage), 6, 13));
    return s;
  }();
  return seeds;
}

Bytes DamagedFile(const uint8_t* data, size_t size) {
  Bytes file = Seeds()[(data[0] & 0x7F) % Seeds().size()];
  for (size_t i = 4; i + 3 <= size; i += 3) file[(size_t(data[i]) << 8 | data[i + 1]) % file.size()] = data[i + 2];
  if ((data[0] & 0x80) == 0) RefreshOggChecksums(&file);
  const std::vector<OggPageSpan> pages = ListOggPages(file);
  if (pages.empty()) return file;
  if (size > 3 && data[2] != 0) file = WithJunkBeforePage(file, data[2] % pages.size(), data[3]);
  if (size > 1 && data[1] != 0) {
    const std::vector<OggPageSpan> now = ListOggPages(file);
    if (!now.empty()) file.resize(now[data[1] % now.size()].offset);
  }
  return file;
}

void Require(bool condition) {
  if (!condition) std::abort();
}

void Play(TheoraDecoder* d) {
  TheoraMovieInfo info;
  QueryTheoraMovieInfo(d, &info);
  const PixelImage* image = GetTheoraRgbImage(d);
  Require(info.frameCount > 0 && info.width > 0 && info.height > 0);
  Require(image->width == info.width && image->height == info.height);
  Require(static_cast<int64_t>(info.width) * info.height <= kMaxTheoraFramePixels);
  const int count = info.frameCount;
  for (int f = 1; f < count && f < kFramesStepped; ++f) {
    AdvanceTheoraFrame(d, 1);
    UpdateTheoraFrameImage(d, 1, 0);
  }
  for (int frame : {count * 2 / 3, 1, count + 5, count - 1, 0}) {
    SeekTheoraDecoder(d, frame);
    UpdateTheoraFrameImage(d, 1, 0);
    AdvanceTheoraFrame(d, 2);
    UpdateTheoraFrameImage(d, 1, 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    InitYuvToRgbTables();
    return true;
  }();
  if (!started || size < 1) return 0;
  const Bytes file = DamagedFile(data, size);

  int blocksBefore = 0, bytesBefore = 0;
  GetMemTotals(&bytesBefore, &blocksBefore);
  const StreamFunctionSet* memory = GetMemoryStreamFunctions();
  const FileAccessTable access = {nullptr,      memory->close, memory->tell, memory->seek, memory->read, memory->eof,
                                  memory->idle, nullptr,       nullptr,      nullptr,      nullptr,      nullptr};
  MemoryStream* stream = OpenMemoryStream(file.data(), static_cast<int>(file.size()));
  Require(stream != nullptr);
  TheoraDecoder* d = OpenTheoraDecoder(&access, reinterpret_cast<StreamHandle>(stream), kMovieFrameStock);
  if (d != nullptr) {
    Play(d);
    CloseTheoraDecoder(d);
  }
  CloseMemoryStream(stream);
  int blocksAfter = 0, bytesAfter = 0;
  GetMemTotals(&bytesAfter, &blocksAfter);
  Require(blocksAfter == blocksBefore && bytesAfter == bytesBefore);
  return 0;
}
