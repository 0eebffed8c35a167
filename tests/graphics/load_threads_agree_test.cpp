// Loads on both threads, one answer: every kind of load a caller can make in the
// background (each image format and a divided load, each sound format with each creation
// type, each movie road as a graphic), made once on the game's thread and then several
// at a time on the engine's loader threads, with graphics and sound started under Wine.
// Each background load ends as the game thread's load did: a handle, or none; the same
// pixels, decoded length or frames; and the sound-load defaults are as the caller set
// them. KORVEX_FULL_SWEEP=1 makes more loads at a time.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_load.h"
#include "engine/graphics/movie_graphic.h"
#include "engine/korvex.h"
#include "engine/sound/movie/movie.h"
#include "engine/sound/movie/theora_decoder.h"
#include "engine/sound/sound_format.h"
#include "engine/sound/sound_table.h"
#include "engine/system/engine_state.h"
#include "tests/graphics/graphic_fixtures.h"
#include "tests/graphics/load_threads_agree_files.h"
#include "tests/image/image_fixtures.h"
#include "tests/system/engine_test_env.h"

namespace {

int LoadsAtATime() { return std::getenv("KORVEX_FULL_SWEEP") ? 8 : 3; }

uint32_t Pattern(int x, int y) {
  return 0xFF000000u | static_cast<uint32_t>((x * 37 + y * 11) & 0xFF) << 16 |
         static_cast<uint32_t>((x * 5 + y * 29) & 0xFF) << 8 | static_cast<uint32_t>((x ^ y) * 13 & 0xFF);
}

// ---- files ------------------------------------------------------------------------------

constexpr int kImageW = 37, kImageH = 23;  // not powers of two

Bytes Tga() {
  Bytes pixels;
  for (int y = 0; y < kImageH; ++y) {
    for (int x = 0; x < kImageW; ++x) {
      const uint32_t c = Pattern(x, y);
      pixels.insert(pixels.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
    }
  }
  return fixture::BuildTga(fixture::TopDownTga(2, kImageW, kImageH, 24), pixels);
}

Bytes Dds() {
  fixture::DdsSpec spec;
  spec.width = kImageW;
  spec.height = kImageH;
  spec.pfFlags = 0x41;
  spec.rgbBits = 32;
  spec.masks[0] = 0xFF0000, spec.masks[1] = 0xFF00, spec.masks[2] = 0xFF, spec.masks[3] = 0xFF000000;
  Bytes data;
  for (int y = 0; y < kImageH; ++y)
    for (int x = 0; x < kImageW; ++x) fixture::Put32(data, Pattern(x, y));
  return fixture::BuildDds(spec, data);
}

Bytes Bgra() {
  Bytes bgra;
  for (int y = 0; y < kImageH; ++y) {
    for (int x = 0; x < kImageW; ++x) {
      const uint32_t c = Pattern(x, y);
      bgra.insert(bgra.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)});
    }
  }
  return fixture::BuildBgra8(kImageW, kImageH, bgra);
}

Bytes Jpeg() {
  Bytes samples;
  for (int y = 0; y < kImageH; ++y) {
    for (int x = 0; x < kImageW; ++x) {
      const uint32_t c = Pattern(x, y);
      samples.insert(samples.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    }
  }
  return fixture::EncodeJpeg(kImageW, kImageH, fixture::JpegKind::Colour, false, samples);
}

// ---- what a load gave ---------------------------------------------------------------------

enum class Kind { Graphic, Divided, Sound, Movie };

// What one load ended with, compared whole between the two threads.
struct Outcome {
  bool handle = false;
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // every cell's, one after the other
  int samples = 0;               // a sound's decoded length
  int theora = 0, frames = 0, soundTrack = 0;
  bool operator==(const Outcome& o) const {
    return handle == o.handle && width == o.width && height == o.height && pixels == o.pixels &&
           samples == o.samples && theora == o.theora && frames == o.frames && soundTrack == o.soundTrack;
  }
};

std::string Describe(const Outcome& o) {
  char text[200];
  std::snprintf(text, sizeof(text), "handle %d, %d x %d, %zu pixels, %d samples, theora %d, %d frames, track %d",
                o.handle, o.width, o.height, o.pixels.size(), o.samples, o.theora, o.frames, o.soundTrack);
  return text;
}

constexpr int kCells = 4;  // a divided load: 2 x 2 cells

struct LoadRow {
  const char* name;
  Kind kind;
  const char* file;
  std::function<Bytes()> make;
  int creationType = 0;  // sounds
  int disableBits = 0;   // sounds
  bool platformMayLack = false;  // a road this Wine may not have: skipped when the game's load fails
};

// Handles of one load (several for a divided one).
std::vector<int> StartLoad(const LoadRow& row) {
  switch (row.kind) {
    case Kind::Graphic:
    case Kind::Movie: {
      GraphicLoadParams p;
      InitGraphicLoadParams(&p);
      p.fileName = row.file;
      return {LoadGraphicWithParams(&p, GetAsyncLoadSwitch(), 0)};
    }
    case Kind::Divided: {
      std::vector<int> cells(kCells, -1);
      if (LoadDivGraphicFromFile(row.file, kCells, 2, 2, kImageW / 2, kImageH / 2, cells.data(), 0) == -1) return {-1};
      return cells;
    }
    case Kind::Sound:
      return {LoadSoundFile(row.file, 1, -1)};
  }
  return {-1};
}

Outcome Examine(const LoadRow& row, const std::vector<int>& handles) {
  Outcome o;
  if (row.kind == Kind::Sound) {
    o.handle = handles[0] != -1 && FindSoundRecord(handles[0]) != nullptr;
    if (o.handle) o.samples = GetSoundTotalSamples(handles[0]);
    return o;
  }
  o.handle = true;
  for (int g : handles) o.handle = o.handle && g != -1 && GetGraphicSize(g, &o.width, &o.height) == 0;
  if (!o.handle) return Outcome{};
  if (row.kind == Kind::Movie) {
    const MovieHandleRecord* r = GetMovieRecord(GetGraphicMovie(handles[0]));
    if (r == nullptr) return Outcome{};
    o.theora = r->theora;
    o.soundTrack = r->audio != -1;
    if (r->theora) {
      TheoraMovieInfo info;
      QueryTheoraMovieInfo(r->decoder, &info);
      o.frames = info.frameCount;
    }
    return o;
  }
  for (int g : handles) {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    if (!ReadGraphic(g, &px, &w, &h)) return Outcome{};
    o.pixels.insert(o.pixels.end(), px.begin(), px.end());
  }
  return o;
}

void Delete(const LoadRow& row, const std::vector<int>& handles) {
  for (int h : handles) {
    if (h == -1) continue;
    if (row.kind == Kind::Sound) {
      DeleteSoundHandle(h);
    } else {
      DeleteGraphicHandle(h);
    }
  }
}

// ---- the table ------------------------------------------------------------------------------

std::vector<LoadRow> Rows() {
  std::vector<LoadRow> rows = {
      {"Bmp", Kind::Graphic, "kvx_agree.bmp", [] { return MakeBmp(kImageW, kImageH, Pattern); }},
      {"Png", Kind::Graphic, "kvx_agree.png", [] { return MakePng(kImageW, kImageH, Pattern); }},
      {"Jpeg", Kind::Graphic, "kvx_agree.jpg", Jpeg},
      {"Tga", Kind::Graphic, "kvx_agree.tga", Tga},
      {"Dds", Kind::Graphic, "kvx_agree.dds", Dds},
      {"RawBgra", Kind::Graphic, "kvx_agree.bgra", Bgra},
      {"DividedPng", Kind::Divided, "kvx_agree_div.png", [] { return MakePng(kImageW, kImageH, Pattern); }},
      {"MissingImage", Kind::Graphic, "kvx_agree_missing.png", nullptr},
      {"TheoraMovieWithSound", Kind::Movie, "kvx_agree.ogv", agree::TheoraWithSound},
      {"DirectShowAviMovie", Kind::Movie, "kvx_agree.avi", agree::Avi, 0, 0, true},
  };
  struct SoundFile {
    const char* name;
    const char* file;
    std::function<Bytes()> make;
    int disableBits;
  };
  const SoundFile sounds[] = {
      {"WavePcm", "kvx_agree_pcm.wav", agree::PcmWave, 0},
      {"WaveImaAdpcm", "kvx_agree_ima.wav", agree::ImaWave, 0},
      {"WaveMsAdpcm", "kvx_agree_ms.wav", agree::MsWave, 0},
      {"Ogg", "kvx_agree.ogg", agree::Ogg, 0},
      {"Mp3Acm", "kvx_agree_acm.mp3", agree::Mp3Tone, 0},
      {"Mp3Graph", "kvx_agree_graph.mp3", agree::Mp3Tone, kDisableMp3Acm},
      {"Mpeg25", "kvx_agree_8000.mp3", [] { return agree::Mpeg25Tone(8000); }, 0},
      {"MissingSound", "kvx_agree_missing.wav", nullptr, 0},
  };
  const struct {
    const char* name;
    int type;
  } types[] = {{"Memory", kSoundCreateMemory}, {"StreamImage", kSoundCreateStreamImage}, {"StreamFile", kSoundCreateStreamFile}};
  static std::vector<std::string> names;  // the rows keep pointers into these
  names.reserve(64);
  for (const SoundFile& s : sounds) {
    for (const auto& t : types) {
      names.push_back(std::string(s.name) + t.name);
      rows.push_back({names.back().c_str(), Kind::Sound, s.file, s.make, t.type, s.disableBits});
    }
  }
  return rows;
}

const std::vector<LoadRow>& Table() {
  static const std::vector<LoadRow> rows = Rows();
  return rows;
}

class LoadsOnBothThreads : public ::testing::TestWithParam<size_t> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new EngineTestDir;
    running_ = StartWholeEngineWithDevices("KvLoadsAgree");
    for (const LoadRow& row : Table())
      if (row.make) WriteFileBytes(row.file, row.make());
  }
  static void TearDownTestSuite() {
    if (running_) EndEngine();
    SystemState().runWhileInactive = 0;
    delete dir_;  // the files go with the folder
  }
  void TearDown() override {
    SetAsyncLoadSwitch(0);
    SetSoundCreationType(0);
    SetSoundDecoderDisableBits(0);
  }
  static EngineTestDir* dir_;
  static bool running_;
};
EngineTestDir* LoadsOnBothThreads::dir_ = nullptr;
bool LoadsOnBothThreads::running_ = false;

// Serves the loader threads' requests until every job has ended; false after 60 s.
bool ProcessUntilJobsEnd() {
  const DWORD start = GetTickCount();
  while (GetAsyncLoadJobCount() != 0) {
    if (GetTickCount() - start > 60000) return false;
    ProcessEngineMessages();
    Sleep(1);
  }
  return true;
}

TEST_P(LoadsOnBothThreads, GiveTheGameThreadsAnswer) {
  ASSERT_TRUE(running_);
  const LoadRow& row = Table()[GetParam()];
  SetSoundCreationType(row.creationType);
  SetSoundDecoderDisableBits(row.disableBits);
  const int type = GetSoundCreationType(), disabled = GetSoundDecoderDisableBits();

  // Values reused at once, with a caller's marker after the game thread's load is deleted:
  // a value that load's machinery kept past the deletion names the marker while the
  // loader threads' loads run. (No marker among those: a failed job's value taken by one
  // would read as a load.)
  ReusedValueMarkers markers;
  markers.Begin();
  struct EndMarkers {
    ReusedValueMarkers* markers;
    ~EndMarkers() { markers->End(); }
  } endMarkers{&markers};
  const std::vector<int> mine = StartLoad(row);
  const Outcome expected = Examine(row, mine);
  Delete(row, mine);
  markers.Mark();
  if (row.platformMayLack && !expected.handle) GTEST_SKIP() << "this Wine has no road for " << row.name;

  SetAsyncLoadSwitch(1);
  std::vector<std::vector<int>> theirs;
  for (int i = 0; i < LoadsAtATime(); ++i) theirs.push_back(StartLoad(row));
  SetAsyncLoadSwitch(0);
  ASSERT_TRUE(ProcessUntilJobsEnd()) << GetAsyncLoadJobCount() << " jobs still there after 60 s";
  for (size_t i = 0; i < theirs.size(); ++i) {
    const Outcome got = Examine(row, theirs[i]);
    EXPECT_TRUE(got == expected) << "load " << i << " on a loader thread: " << Describe(got)
                                 << "\n                on the game's thread: " << Describe(expected);
    Delete(row, theirs[i]);
  }
  EXPECT_EQ("", markers.Check());
  EXPECT_EQ(GetSoundCreationType(), type) << "the sound-load defaults changed";
  EXPECT_EQ(GetSoundDecoderDisableBits(), disabled) << "the sound-load defaults changed";
  EXPECT_EQ(SoundState().useOlderVorbisfile, 0) << "the sound-load defaults changed";
}

INSTANTIATE_TEST_SUITE_P(Table, LoadsOnBothThreads, ::testing::Range(size_t{0}, Table().size()),
                         [](const auto& info) { return std::string(Table()[info.param].name); });

}  // namespace
