/*
 * Checks the sound converters by the bytes they deliver: WAVE files read directly or through the
 * pass-through codec, and Ogg Vorbis decoded to 16 or 8 bits. The tests build a file in memory and
 * open it with ByteConverter, whose load parameters steer the choice of back end by disabling
 * others. Reads, seeks and whole decodes are then compared with the source samples or with another
 * decode. Both fixtures hold a leak watch, so decoded blocks have to be freed before a test ends.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "tests/sound/sound_test_support.h"

namespace {

// One block is 2 bytes and one second is 44100 bytes; the byte positions expected below follow
// from this, such as sample 1000 at byte 2000.
const PcmSpec kMono16{1, 22050, 16};

// The same arguments have to give the same bytes each time, since the walk test compares decoded
// data with a fresh call. The defaults make 6000 bytes.
Bytes Tone(const PcmSpec& spec = kMono16, int frames = 3000) { return MakeSinePcm(spec, 440, frames); }

Bytes Fmt(const PcmSpec& spec = kMono16) { return MakePcmFmt(spec); }

// A fmt record with one field replaced.
Bytes FmtWith(size_t offset, uint32_t value, int width) {
  Bytes f = Fmt();
  // Written low byte first, as WAVE fields are: value 12 with width 2 at offset 14 stores 0C 00 in
  // the bits-per-sample field.
  for (int i = 0; i < width; ++i) f[offset + size_t(i)] = uint8_t(value >> (8 * i));
  return f;
}

struct WalkCase {
  const char* name;
  Bytes file;
  bool accepted;
  // Looked at only for accepted files; refused ones carry 0.
  int dataSize;
};

std::vector<WalkCase> WalkCases() {
  Bytes pcm = Tone();
  int n = int(pcm.size());
  // An odd length makes the pad byte matter: the bext chunk is built without one and the junk
  // chunk with one, and the walk has to find the next chunk in both.
  Bytes odd(7, 0x55);
  // The first entry has to stay the plain, valid file, because the last two cases patch copies of
  // it.
  std::vector<WalkCase> cases = {
      {"plain", MakeRiffWave({{"fmt ", Fmt()}, {"data", pcm}}), true, n},
      {"bext skipped by exact size", MakeRiffWave({{"bext", odd, 0xFFFFFFFF, false}, {"fmt ", Fmt()}, {"data", pcm}}),
       true, n},
      {"two bext", MakeRiffWave({{"bext", Bytes(4)}, {"bext", Bytes(4)}, {"fmt ", Fmt()}, {"data", pcm}}), false, 0},
      {"LIST before fmt", MakeRiffWave({{"LIST", Bytes(4)}, {"fmt ", Fmt()}, {"data", pcm}}), false, 0},
      {"odd chunk with pad before data", MakeRiffWave({{"fmt ", Fmt()}, {"junk", odd}, {"data", pcm}}), true, n},
      {"no data chunk", MakeRiffWave({{"fmt ", Fmt()}, {"junk", Bytes(8)}}), false, 0},
      {"data header is the last thing", MakeRiffWave({{"fmt ", Fmt()}, {"data", Bytes()}}), false, 0},
      {"chunk size 2^31", MakeRiffWave({{"fmt ", Fmt()}, {"junk", Bytes(8), 0x80000000u}, {"data", pcm}}), false, 0},
      {"chunk size near 2^32", MakeRiffWave({{"fmt ", Fmt()}, {"junk", Bytes(8), 0xFFFFFFF8u}, {"data", pcm}}), false,
       0},
      {"bext past the end", MakeRiffWave({{"bext", Bytes(4), 0x7FFFFFF0u}, {"fmt ", Fmt()}, {"data", pcm}}), false, 0},
      {"truncated data is clamped", MakeRiffWave({{"fmt ", Fmt()}, {"data", pcm, uint32_t(n * 10)}}), true, n},
      {"fmt larger than 64 KiB", MakeRiffWave({{"fmt ", Bytes(65538)}, {"data", pcm}}), false, 0},
      {"fmt past the end", MakeRiffWave({{"fmt ", Fmt(), 4000}}), false, 0},
      {"zero channels", MakeRiffWave({{"fmt ", FmtWith(2, 0, 2)}, {"data", pcm}}), false, 0},
      {"zero rate", MakeRiffWave({{"fmt ", FmtWith(4, 0, 4)}, {"data", pcm}}), false, 0},
      // A PCM byte rate is taken from the sample rate and block align, whatever is stored.
      {"zero average bytes", MakeRiffWave({{"fmt ", FmtWith(8, 0, 4)}, {"data", pcm}}), true, n},
      {"zero block align", MakeRiffWave({{"fmt ", FmtWith(12, 0, 2)}, {"data", pcm}}), false, 0},
      {"huge average bytes", MakeRiffWave({{"fmt ", FmtWith(8, 0xFFFFFFF0u, 4)}, {"data", pcm}}), true, n},
      {"huge rate", MakeRiffWave({{"fmt ", FmtWith(4, 0x7FFFFFFFu, 4)}, {"data", pcm}}), false, 0},
      {"data shorter than one block", MakeRiffWave({{"fmt ", Fmt()}, {"data", Bytes(1, 0x55)}}), false, 0},
  };
  // Only the form type at bytes 8 to 11 changes here, and only the id at bytes 0 to 3 in the next
  // case, so each file has a single reason to be refused.
  Bytes notWave = cases[0].file;
  std::memcpy(notWave.data() + 8, "AVI ", 4);
  cases.push_back({"form type not WAVE", notWave, false, 0});
  Bytes notRiff = cases[0].file;
  std::memcpy(notRiff.data(), "RIFX", 4);
  cases.push_back({"not RIFF", notRiff, false, 0});
  return cases;
}

using ConverterTest = FakeAcmTest;

}  // namespace

TEST_F(ConverterTest, RiffWalkAcceptsAndRefusesByBothWaveBackEnds) {
  for (const WalkCase& c : WalkCases()) {
    // Each file is opened twice, once per WAVE back end, and both have to agree. Ogg is disabled
    // in both passes, so that back end cannot take part.
    for (int disable : {0, kDisablePcmWave}) {
      SCOPED_TRACE(std::string(c.name) + (disable ? " (ACM)" : " (PCM)"));
      ByteConverter conv(c.file, {0, disable | kDisableOgg, 2, 0});
      ASSERT_EQ(conv.result, c.accepted ? 0 : -1);
      if (!c.accepted) continue;
      EXPECT_EQ(conv.converter.kind, disable ? kConverterAcm : kConverterPcmWave);
      EXPECT_EQ(conv.converter.dataSize, c.dataSize);
      // 22050 samples of 2 bytes, also for the files that store 0 or a huge value in this field.
      EXPECT_EQ(conv.converter.format.avgBytesPerSec, 44100u);
      EXPECT_EQ(conv.ReadAll(), Tone());
    }
  }
}

TEST_F(ConverterTest, ShortPcmFmtDerivesBitsFromBlockAlign) {
  Bytes fmt = FmtWith(14, 12, 2);  // stored bits per sample wrong: 12
  ByteConverter conv(MakeRiffWave({{"fmt ", fmt}, {"data", Tone()}}));
  ASSERT_EQ(conv.result, 0);
  // A block of 2 bytes for 1 channel means 16 bits, which wins over the stored 12.
  EXPECT_EQ(conv.converter.format.bitsPerSample, 16);
  // The 16-byte chunk ends before the extra-size field, so the size has to come out as 0.
  EXPECT_EQ(conv.converter.format.extraSize, 0);
  EXPECT_EQ(conv.converter.outBufferSize, 44100);  // one second
}

TEST_F(ConverterTest, PcmLayoutsDecodeToTheirOwnBytes) {
  const PcmSpec specs[] = {{1, 8000, 8}, {2, 11025, 8}, {1, 22050, 16}, {2, 44100, 16}, {2, 48000, 16}};
  for (const PcmSpec& spec : specs) {
    SCOPED_TRACE(spec.rate);
    // A third of a second, rounded down: 2666 frames at 8000 Hz, which is 2666 bytes in 8-bit
    // mono.
    Bytes pcm = MakeSinePcm(spec, 440, spec.rate / 3);
    ByteConverter conv(MakePcmWave(spec, pcm));
    ASSERT_EQ(conv.result, 0);
    EXPECT_EQ(conv.converter.format.channels, spec.channels);
    EXPECT_EQ(conv.converter.format.samplesPerSec, uint32_t(spec.rate));
    SoundWaveFormat format;
    void* block = nullptr;
    int bytes = 0;
    ASSERT_EQ(DecodeSoundToMemory(&conv.converter, &format, &block, &bytes), 0);
    ASSERT_EQ(bytes, int(pcm.size()));
    EXPECT_EQ(std::memcmp(block, pcm.data(), pcm.size()), 0);
    // The decoded block belongs to the caller; leaving it would trip the fixture's leak watch.
    FreeMem(block);
  }
}

TEST_F(ConverterTest, ReadEndSeekAndTolerance) {
  Bytes pcm = Tone();
  ByteConverter conv(MakePcmWave(kMono16, pcm));
  ASSERT_EQ(conv.result, 0);
  uint8_t scratch[16];
  // Asking for nothing returns 0 without ending the data: the next read still starts at byte 0.
  EXPECT_EQ(ReadSoundConverter(&conv.converter, scratch, 0), 0);
  EXPECT_EQ(conv.Read(100), Bytes(pcm.begin(), pcm.begin() + 100));
  // 50 samples = 100 bytes away: no more than 16 bytes off is ignored.
  SeekSoundConverter(&conv.converter, 54);  // 108 bytes: within tolerance
  // Byte 108 is 8 away from 100, so the position stays put and the next read continues at 100, not
  // 108.
  EXPECT_EQ(conv.converter.position, 100);
  EXPECT_EQ(conv.Read(10), Bytes(pcm.begin() + 100, pcm.begin() + 110));
  SeekSoundConverter(&conv.converter, 1000);
  EXPECT_EQ(conv.converter.position, 2000);
  EXPECT_EQ(conv.Read(10), Bytes(pcm.begin() + 2000, pcm.begin() + 2010));
  // To the end: the last partial piece, then 0 until a seek.
  Bytes rest = conv.ReadAll(4096);
  // 6000 - 2010 leaves 3990 bytes, fewer than one 4096-byte request, so a short read has to
  // deliver them instead of failing.
  EXPECT_EQ(rest.size(), pcm.size() - 2010);
  EXPECT_EQ(conv.Read(10).size(), 0u);
  EXPECT_EQ(conv.converter.endFlag, 1);
  SeekSoundConverter(&conv.converter, 0);
  // The seek has to clear the flag, or reads would go on returning 0.
  EXPECT_EQ(conv.converter.endFlag, 0);
  EXPECT_EQ(conv.Read(10), Bytes(pcm.begin(), pcm.begin() + 10));
}

// A converter that has delivered a sound shorter than the seek tolerance and ended
// goes back to the start when asked, on every kind of back end.
TEST_F(ConverterTest, AnEndedShortSoundSeeksBackToItsStart) {
  // Two samples end at byte 4, which is within 16 bytes of the start, so the tolerance alone would
  // drop the seek back to 0. The end flag has to override it.
  const Bytes pcm = {1, 2, 3, 4};
  struct Case {
    const char* name;
    Bytes file;
    SoundLoadParams params;
  };
  const Case cases[] = {
      {"PCM WAVE", MakePcmWave(kMono16, pcm), {0, 0, 2, 0}},
      {"PCM through ACM", MakePcmWave(kMono16, pcm), {0, kDisablePcmWave, 2, 0}},
      {"Ogg Vorbis", MakeOggSine(1, 22050, 440, 3), {0, 0, 2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteConverter conv(c.file, c.params);
    ASSERT_EQ(conv.result, 0);
    Bytes first = conv.ReadAll();
    ASSERT_FALSE(first.empty());
    // Guards the case itself: with 16 bytes or more the seek would no longer fall inside the
    // tolerance. The Ogg sound has 3 frames, so 6 bytes.
    ASSERT_LT(first.size(), 16u);
    EXPECT_EQ(conv.converter.endFlag, 1);
    SeekSoundConverter(&conv.converter, 0);
    EXPECT_EQ(conv.ReadAll(), first);
  }
}

TEST_F(ConverterTest, ClosedConverterRefusesReadAndClose) {
  ByteConverter conv(MakePcmWave(kMono16, Tone()));
  ASSERT_EQ(conv.result, 0);
  // Closing by hand means result has to be set to -1 afterwards, because the ByteConverter
  // destructor closes whatever still has result 0.
  EXPECT_EQ(CloseSoundConverter(&conv.converter), 0);
  uint8_t scratch[4];
  EXPECT_EQ(ReadSoundConverter(&conv.converter, scratch, 4), -1);
  EXPECT_EQ(CloseSoundConverter(&conv.converter), -1);
  conv.result = -1;  // already closed
}

TEST_F(ConverterTest, AcmBackwardSeekRestartsWithTheSameBytes) {
  Bytes pcm = Tone(kMono16, 20000);
  ByteConverter conv(MakePcmWave(kMono16, pcm), {0, kDisablePcmWave, 2, 0});
  ASSERT_EQ(conv.result, 0);
  ASSERT_EQ(conv.converter.kind, kConverterAcm);
  EXPECT_EQ(FakeAcm::openStreams, 2);  // main and spare
  Bytes first = conv.ReadAll(3000);
  EXPECT_EQ(first, pcm);
  SeekSoundConverter(&conv.converter, 0);
  // The restart must not pile up streams: the count is still the main and the spare one.
  EXPECT_EQ(FakeAcm::openStreams, 2);
  // An odd chunk size splits samples between reads, so leftover converted bytes have to carry
  // over: 40000 bytes make 51 full chunks and a last one of 373.
  EXPECT_EQ(conv.ReadAll(777), pcm);
  // Forward seek into the middle lands on the right byte.
  SeekSoundConverter(&conv.converter, 5000);
  // Sample 5000 is byte 10000, reached here from the end of the data at byte 40000.
  EXPECT_EQ(conv.Read(8), Bytes(pcm.begin() + 10000, pcm.begin() + 10008));
}

TEST_F(ConverterTest, AcmDecodeToMemoryReturnsTheRealSize) {
  Bytes pcm = Tone(kMono16, 5000);
  ByteConverter conv(MakePcmWave(kMono16, pcm), {0, kDisablePcmWave, 2, 0});
  ASSERT_EQ(conv.result, 0);
  EXPECT_EQ(GetSoundConverterSize(&conv.converter), int(pcm.size()) + 64);  // the codec's estimate
  SoundWaveFormat format;
  void* block = nullptr;
  int bytes = 0;
  ASSERT_EQ(DecodeSoundToMemory(&conv.converter, &format, &block, &bytes), 0);
  // The estimate was 10064 bytes; the size handed back has to be the 10000 really decoded.
  EXPECT_EQ(bytes, int(pcm.size()));
  EXPECT_EQ(std::memcmp(block, pcm.data(), pcm.size()), 0);
  FreeMem(block);
}

// The codec takes 18 + extra-size bytes of a compressed format record: every byte it
// takes must come from the fmt chunk. A chunk too short for the extra-size field has
// none; one whose extra size reaches past the chunk is refused before the codec sees it.
TEST_F(ConverterTest, TheCodecTakesOnlyFormatBytesTheChunkHolds) {
  struct Case {
    const char* name;
    size_t chunkBytes;
    uint16_t extraSize;       // as stored, where the chunk reaches that far
    size_t codecTakes;        // 0: the codec is never asked
  };
  const Case cases[] = {
      {"16 bytes", 16, 0, 18},
      {"17 bytes, the next byte says 58", 17, 58, 18},
      {"18 bytes claiming 40 more", 18, 40, 0},
      {"20 bytes with 2 extra", 20, 2, 20},
      {"21 bytes with 2 extra", 21, 2, 20},
  };
  // Every case ends in a refusal, so the result alone proves little; the evidence is the record
  // the codec saw in lastSource.
  for (const Case& c : cases) {
    Bytes fmt = MakePcmFmt(kMono16, true);
    fmt[0] = 0x11;  // IMA ADPCM: a tag the pass-through codec refuses after reading it
    fmt[16] = uint8_t(c.extraSize);
    fmt[17] = uint8_t(c.extraSize >> 8);
    fmt.resize(c.chunkBytes, 0);
    // Emptied for each case, so that a size of 0 means the codec was not asked and not that an
    // earlier record was left over.
    FakeAcm::lastSource.clear();
    ByteConverter conv(MakeRiffWave({{"fmt ", fmt, 0xFFFFFFFF, false}, {"data", Tone()}}),
                       {0, kDisablePcmWave | kDisableOgg | kDisableMp3Acm | kDisableMp3DirectShow, 2, 0});
    EXPECT_EQ(conv.result, -1) << c.name;
    ASSERT_EQ(FakeAcm::lastSource.size(), c.codecTakes) << c.name;
    if (c.codecTakes == 0) continue;
    // The chunk's own bytes come first, then zeros up to what the codec takes: 16 bytes grow to
    // 18, while 21 bytes are cut to 20.
    Bytes expected(fmt.begin(), fmt.begin() + long(std::min(fmt.size(), c.codecTakes)));
    expected.resize(c.codecTakes, 0);
    // With 17 bytes, half of the extra-size field is present and holds 58; a partial field has to
    // count as none.
    if (c.chunkBytes < 18) expected[16] = expected[17] = 0;
    EXPECT_EQ(FakeAcm::lastSource, expected) << c.name;
  }
}

TEST_F(ConverterTest, AcmHeaderFailureEndsTheData) {
  ByteConverter conv(MakePcmWave(kMono16, Tone()), {0, kDisablePcmWave, 2, 0});
  ASSERT_EQ(conv.result, 0);
  // Set after opening, so that the refusal falls on the first read. One refusal is enough to end
  // the data.
  FakeAcm::prepareFailures = 1;
  EXPECT_EQ(conv.Read(100).size(), 0u);
  EXPECT_EQ(conv.converter.endFlag, 1);
}

TEST_F(ConverterTest, UnknownDataIsRefusedByEveryBackEnd) {
  Bytes junk(5000, 0x42);
  ByteConverter conv(junk);
  EXPECT_EQ(conv.result, -1);
  ByteConverter empty(Bytes{});
  EXPECT_EQ(empty.result, -1);
}

// ---- Ogg Vorbis ------------------------------------------------------------------

class OggTest : public ::testing::Test {
 protected:
  // Encoded once and shared by the tests, so damage is done to a copy. One second of stereo
  // decodes to 176400 bytes.
  static const Bytes& Stereo() {
    static Bytes ogg = MakeOggSine(2, 44100, 440, 44100);
    return ogg;
  }
  LeakWatch leaks{LeakWatch::Count::BlocksOnly};
};

TEST_F(OggTest, SixteenBitSignedOutput) {
  ByteConverter conv(Stereo());
  ASSERT_EQ(conv.result, 0);
  const SoundWaveFormat& f = conv.converter.format;
  EXPECT_EQ(conv.converter.kind, kConverterOgg);
  EXPECT_EQ(f.formatTag, 1);
  EXPECT_EQ(f.channels, 2);
  EXPECT_EQ(f.samplesPerSec, 44100u);
  EXPECT_EQ(f.blockAlign, 4);
  EXPECT_EQ(f.bitsPerSample, 16);
  EXPECT_EQ(f.avgBytesPerSec, 176400u);
  EXPECT_EQ(GetSoundConverterSize(&conv.converter), 44100 * 4);
  Bytes pcm = conv.ReadAll(4096);
  ASSERT_EQ(pcm.size(), size_t(44100 * 4));
  std::vector<int16_t> left;
  // A frame is 4 bytes, left sample first and low byte first; the cast to int16_t restores the
  // sign.
  for (size_t i = 0; i < pcm.size(); i += 4) left.push_back(int16_t(pcm[i] | pcm[i + 1] << 8));
  EXPECT_NEAR(MeasureFrequency(left.data(), left.size(), 44100), 440.0, 2.0);
  int peak = 0;
  for (int16_t v : left) peak = std::max(peak, std::abs(int(v)));
  EXPECT_NEAR(peak, 16384, 2000);  // amplitude 0.5, signed around 0
}

TEST_F(OggTest, EightBitUnsignedOutputFollowsTheSixteenBitSamples) {
  ByteConverter wide(Stereo());
  ByteConverter narrow(Stereo(), {0, 0, 1, 0});
  ASSERT_EQ(wide.result, 0);
  ASSERT_EQ(narrow.result, 0);
  EXPECT_EQ(narrow.converter.format.blockAlign, 2);
  EXPECT_EQ(narrow.converter.format.bitsPerSample, 8);
  Bytes w = wide.ReadAll(4096);
  Bytes n = narrow.ReadAll(4096);
  ASSERT_EQ(n.size() * 2, w.size());
  // The odd step lands on left and right samples in turn.
  for (size_t i = 0; i < n.size(); i += 97) {
    int s16 = int16_t(w[2 * i] | w[2 * i + 1] << 8);
    // The high byte moved to unsigned: 16384 gives 64 + 128 = 192, and -16384 gives 64. One step
    // of difference is left for rounding.
    EXPECT_NEAR(int(n[i]), (s16 >> 8) + 128, 1) << i;
  }
}

TEST_F(OggTest, SeekThenReadEqualsTheSameBytesOfAFullDecode) {
  ByteConverter full(Stereo());
  ASSERT_EQ(full.result, 0);
  Bytes all = full.ReadAll(4096);
  // Sample 44099 is the last frame, so only 4 of the 400 bytes asked for can come back.
  for (int sample : {0, 1, 4410, 20000, 44099}) {
    SCOPED_TRACE(sample);
    ByteConverter conv(Stereo());
    // Moves the decoder to frame 250 first, which makes samples 0 and 1 backward seeks and the
    // others forward ones.
    conv.Read(1000);
    conv.ExpectSeekReads(sample, all, 400);
  }
}

TEST_F(OggTest, VorbisTrackBehindAnotherBeginningOfStreamOpens) {
  Bytes muxed = MakeOggSine(1, 22050, 440, 11025, true);
  ByteConverter conv(muxed);
  ASSERT_EQ(conv.result, 0);
  EXPECT_EQ(conv.converter.format.channels, 1);
  // The page of the other codec must add nothing to the length: 11025 mono frames are 22050 bytes.
  EXPECT_EQ(GetSoundConverterSize(&conv.converter), 11025 * 2);
  Bytes pcm = conv.ReadAll(4096);
  ASSERT_EQ(pcm.size(), size_t(11025 * 2));
  EXPECT_NEAR(MeasureFrequency(reinterpret_cast<const int16_t*>(pcm.data()), pcm.size() / 2, 22050), 440.0, 2.0);
}

TEST_F(OggTest, DisabledOggOrDamagedDataIsRefused) {
  ByteConverter off(Stereo(), {0, kDisableOgg, 2, 0});
  EXPECT_EQ(off.result, -1);
  // 200 bytes stop inside the Vorbis headers, before the decoder has its setup data.
  Bytes cut(Stereo().begin(), Stereo().begin() + 200);
  ByteConverter truncated(cut);
  EXPECT_EQ(truncated.result, -1);
}

TEST_F(OggTest, DamagedPagesEndOrSkipWithoutGarbageCounts) {
  Bytes damaged = Stereo();
  // The damage starts two thirds into the file, behind the headers, so opening still succeeds and
  // only audio pages are hit.
  for (size_t i = damaged.size() * 2 / 3; i < damaged.size() * 2 / 3 + 600; ++i) damaged[i] ^= 0x5A;
  ByteConverter conv(damaged);
  ASSERT_EQ(conv.result, 0);
  Bytes pcm = conv.ReadAll(4096);
  // Damage may cost frames but must not invent them: at most 8192 bytes, or 2048 stereo frames,
  // beyond the announced size.
  EXPECT_LE(pcm.size(), size_t(GetSoundConverterSize(&conv.converter)) + 8192);
  // Output still has to consist of whole 4-byte frames, or the channels would swap or tear.
  EXPECT_EQ(pcm.size() % 4, 0u);
}
