// Chained Ogg Vorbis: links joined end to end decode whole by both roads (decode to
// memory, and reads of 1,000 bytes), seek to the bytes of the full decode, and a cut
// tail keeps everything before it. The reference is each link decoded on its own.
#include <algorithm>
#include <cstring>

#include "tests/sound/sound_test_support.h"

namespace {

constexpr int kRate = 44100;

// PCM of the chain's links, each decoded as a stream of its own.
Bytes DecodeLinksApart(const OggChain& chain) {
  Bytes pcm;
  size_t start = 0;
  for (size_t end : chain.linkEnds) {
    ByteConverter link(Bytes(chain.bytes.begin() + long(start), chain.bytes.begin() + long(end)));
    EXPECT_EQ(link.result, 0);
    Bytes part = link.ReadAll(4096);
    pcm.insert(pcm.end(), part.begin(), part.end());
    start = end;
  }
  return pcm;
}

// Frames whose pages lie wholly before byte `cut`.
int64_t FramesBefore(const OggChain& chain, size_t cut) {
  int64_t frames = 0;
  for (const OggPageMark& page : chain.pages) {
    if (page.end <= cut) frames = page.frames;
  }
  return frames;
}

// A byte inside the middle audio page of link `link` (not on a page boundary).
size_t CutInsideLink(const OggChain& chain, size_t link) {
  size_t start = link == 0 ? 0 : chain.linkEnds[link - 1];
  std::vector<size_t> ends;
  for (const OggPageMark& page : chain.pages) {
    if (page.end > start && page.end <= chain.linkEnds[link]) ends.push_back(page.end);
  }
  if (ends.size() < 3) ADD_FAILURE() << "link " << link << " has " << ends.size() << " audio pages";
  return ends[ends.size() / 2] - 10;
}

void ExpectSamePcm(const Bytes& got, const Bytes& expected, const char* road) {
  SCOPED_TRACE(road);
  ASSERT_EQ(got.size(), expected.size());
  auto diff = std::mismatch(got.begin(), got.end(), expected.begin());
  EXPECT_TRUE(diff.first == got.end()) << "first difference at byte " << (diff.first - got.begin());
}

Bytes DecodeToMemory(SoundConverter* converter) {
  SoundWaveFormat format;
  void* block = nullptr;
  int bytes = 0;
  EXPECT_EQ(DecodeSoundToMemory(converter, &format, &block, &bytes), 0);
  Bytes out(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + bytes);
  FreeMem(block);
  return out;
}

// The last frame, a stride through the sound, every link boundary with its neighbours
// and the start again. Each lies more than the converter's 16-byte seek tolerance away
// from where the read before it stopped, so every seek moves the decoder.
std::vector<int> SeekFrames(const std::vector<OggLinkSpec>& links, int total) {
  std::vector<int> frames = {total - 1};
  for (int f = 0; f < total; f += 997) frames.push_back(f);
  int boundary = 0;
  for (const OggLinkSpec& link : links) {
    boundary += link.frames;
    for (int f : {boundary - 1, boundary, boundary + 1}) {
      if (f < total) frames.push_back(f);
    }
  }
  frames.push_back(0);
  return frames;
}

enum class Cut { None, InAudioPage, InHeaders };

struct ChainCase {
  const char* name;
  std::vector<OggLinkSpec> links;
  Cut cut;
  size_t cutLink;  // the link the cut falls in
};

// Where the file ends for a case: its whole length, inside the middle audio page of the
// link, or inside that link's header pages (past its identification page).
size_t CutPoint(const OggChain& chain, const ChainCase& c) {
  switch (c.cut) {
    case Cut::None: return chain.bytes.size();
    case Cut::InAudioPage: return CutInsideLink(chain, c.cutLink);
    case Cut::InHeaders: return chain.linkEnds[c.cutLink - 1] + 1000;
  }
  return 0;
}

std::vector<ChainCase> ChainCases() {
  return {
      {"three links of different lengths",
       {{1, kRate, 440, 13230, 0}, {1, kRate, 660, 11025, 0}, {1, kRate, 880, 11025, 0}},
       Cut::None, 0},
      {"a short first link",
       {{1, kRate, 440, 700, 0}, {1, kRate, 660, 20000, 0}, {1, kRate, 550, 5000, 0}},
       Cut::None, 0},
      {"a cut in the middle of the second link",
       {{1, kRate, 440, 13230, 4}, {1, kRate, 660, 22050, 4}, {1, kRate, 880, 11025, 4}},
       Cut::InAudioPage, 1},
      {"a cut in the headers of the third link",
       {{1, kRate, 440, 13230, 4}, {1, kRate, 660, 22050, 4}, {1, kRate, 880, 11025, 4}},
       Cut::InHeaders, 2},
  };
}

class OggChainTest : public ::testing::Test {
 protected:
  LeakWatch leaks{LeakWatch::Count::BlocksOnly};
};

}  // namespace

TEST_F(OggChainTest, ChainsDecodeWholeByBothRoadsAndSeekToTheFullDecode) {
  for (const ChainCase& c : ChainCases()) {
    SCOPED_TRACE(c.name);
    OggChain chain = MakeOggChain(c.links);
    Bytes file = chain.bytes;
    Bytes expected = DecodeLinksApart(chain);
    if (c.cut != Cut::None) {
      size_t cut = CutPoint(chain, c);
      int64_t kept = FramesBefore(chain, cut);
      ASSERT_GT(kept, c.links[0].frames);  // more than the first link survives
      file.resize(cut);
      expected.resize(size_t(kept) * 2);
    }

    ByteConverter whole(file);
    ASSERT_EQ(whole.result, 0);
    EXPECT_EQ(GetSoundConverterSize(&whole.converter), int(expected.size()));
    ExpectSamePcm(DecodeToMemory(&whole.converter), expected, "decoded to memory");

    ByteConverter streamed(file);
    ASSERT_EQ(streamed.result, 0);
    ExpectSamePcm(streamed.ReadAll(1000), expected, "read in 1,000-byte pieces");

    ByteConverter seeking(file);
    ASSERT_EQ(seeking.result, 0);
    int total = int(expected.size() / 2);
    for (int frame : SeekFrames(c.links, total)) {
      SCOPED_TRACE(frame);
      seeking.ExpectSeekReads(frame, expected, 1000);
      if (HasFailure()) return;
    }
    // From a seek into the middle, the rest of the sound to its end.
    SeekSoundConverter(&seeking.converter, total / 2);
    ExpectSamePcm(seeking.ReadAll(1000), Bytes(expected.begin() + total / 2 * 2, expected.end()), "after a seek");
  }
}

TEST_F(OggChainTest, ADamagedPageKeepsWhatCameBeforeIt) {
  const std::vector<OggLinkSpec> links = {
      {1, kRate, 440, 13230, 4}, {1, kRate, 660, 22050, 4}, {1, kRate, 880, 11025, 4}};
  OggChain chain = MakeOggChain(links);
  Bytes expected = DecodeLinksApart(chain);
  size_t damage = CutInsideLink(chain, 1);  // inside a page body: its checksum fails
  Bytes file = chain.bytes;
  for (size_t i = damage - 20; i < damage; ++i) file[i] ^= 0x5A;
  size_t kept = size_t(FramesBefore(chain, damage)) * 2;
  ASSERT_GT(kept, size_t(links[0].frames) * 2);

  ByteConverter whole(file);
  ASSERT_EQ(whole.result, 0);
  Bytes decoded = DecodeToMemory(&whole.converter);
  ByteConverter streamed(file);
  ASSERT_EQ(streamed.result, 0);
  ExpectSamePcm(streamed.ReadAll(1000), decoded, "read in 1,000-byte pieces");
  ASSERT_GE(decoded.size(), kept);
  EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + long(kept), decoded.begin()));
}

TEST_F(OggChainTest, ALinkOfAnotherFormatEndsTheSound) {
  OggChain chain = MakeOggChain({{1, kRate, 440, 13230, 0}, {2, 22050, 660, 11025, 0}, {1, kRate, 880, 5000, 0}});
  Bytes first = DecodeLinksApart(MakeOggChain({{1, kRate, 440, 13230, 0}}));
  // Whole, the links are mapped by seeking; cut in the third link's headers, the data
  // can only be read forward.
  Bytes cut(chain.bytes.begin(), chain.bytes.begin() + long(chain.linkEnds[1] + 1000));
  for (const Bytes* file : {&chain.bytes, &cut}) {
    SCOPED_TRACE(file == &cut ? "cut" : "whole");
    ByteConverter whole(*file);
    ASSERT_EQ(whole.result, 0);
    EXPECT_EQ(whole.converter.format.channels, 1);
    EXPECT_EQ(GetSoundConverterSize(&whole.converter), int(first.size()));
    ExpectSamePcm(DecodeToMemory(&whole.converter), first, "decoded to memory");
    ByteConverter streamed(*file);
    ExpectSamePcm(streamed.ReadAll(1000), first, "read in 1,000-byte pieces");
  }
}

TEST_F(OggChainTest, ACutBeforeAnyWholeAudioPageDecodesNothing) {
  OggChain chain = MakeOggChain({{1, kRate, 440, 13230, 4}, {1, kRate, 660, 11025, 4}});
  Bytes cut(chain.bytes.begin(), chain.bytes.begin() + long(chain.pages.front().end - 10));
  ByteConverter whole(cut);
  ASSERT_EQ(whole.result, 0);
  EXPECT_EQ(GetSoundConverterSize(&whole.converter), 0);
  EXPECT_TRUE(DecodeToMemory(&whole.converter).empty());
  ByteConverter streamed(cut);
  ASSERT_EQ(streamed.result, 0);
  EXPECT_TRUE(streamed.ReadAll(1000).empty());
}
