// MP3 frame headers and the frame walk of the ACM road, over hand-made frames and a
// codec that passes the frame bytes through (the real codec is tested under Wine).
#include "engine/sound/sound_mp3.h"
#include "tests/sound/sound_test_support.h"

namespace {

struct HeaderCase {
  const char* name;
  uint8_t bytes[4];
  int result;
  int layer, version, channels;
  uint32_t rate, kbit, length;
  int samples;
};

const HeaderCase kHeaders[] = {
    {"MPEG-1 L3 128k 44.1k", {0xFF, 0xFB, 0x90, 0x00}, 0, 2, 0, 2, 44100, 128, 417, 1152},
    {"MPEG-1 L3 padded", {0xFF, 0xFB, 0x92, 0xC0}, 0, 2, 0, 1, 44100, 128, 418, 1152},
    {"MPEG-2 L3 128k 22.05k", {0xFF, 0xF3, 0xC0, 0x00}, 0, 2, 1, 2, 22050, 128, 417, 576},
    {"MPEG-2 L3 padded", {0xFF, 0xF3, 0xC2, 0x00}, 0, 2, 1, 2, 22050, 128, 418, 576},
    {"MPEG-2 L3 index 13", {0xFF, 0xF3, 0xD4, 0x00}, 0, 2, 1, 2, 24000, 144, 432, 576},
    {"MPEG-2 L2 index 13", {0xFF, 0xF5, 0xD4, 0x00}, 0, 1, 1, 2, 24000, 144, 864, 1152},
    {"MPEG-1 L2 192k 48k", {0xFF, 0xFD, 0xA4, 0x00}, 0, 1, 0, 2, 48000, 192, 576, 1152},
    {"MPEG-1 L1 384k 32k", {0xFF, 0xFF, 0xC8, 0x00}, 0, 0, 0, 2, 32000, 384, 576, 384},
    {"no sync", {0xFE, 0xFB, 0x90, 0x00}, -2, 0, 0, 0, 0, 0, 0, 0},
    {"MPEG-2.5 is not a frame", {0xFF, 0xE3, 0x90, 0x00}, -2, 0, 0, 0, 0, 0, 0, 0},
    {"reserved layer", {0xFF, 0xF9, 0x90, 0x00}, -1, 0, 0, 0, 0, 0, 0, 0},
    {"bitrate index 15", {0xFF, 0xFB, 0xF0, 0x00}, -1, 0, 0, 0, 0, 0, 0, 0},
    {"sample-rate index 3", {0xFF, 0xFB, 0x9C, 0x00}, -1, 0, 0, 0, 0, 0, 0, 0},
};

TEST(Mp3HeaderTest, FieldsFrameLengthsAndRefusals) {
  for (const HeaderCase& c : kHeaders) {
    SCOPED_TRACE(c.name);
    Mp3FrameInfo info{};
    ASSERT_EQ(ParseMp3FrameHeader(&info, c.bytes), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(info.layerIndex, c.layer);
    EXPECT_EQ(info.versionIndex, c.version);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.sampleRate, c.rate);
    EXPECT_EQ(info.bitrate, c.kbit);
    EXPECT_EQ(info.frameLength, c.length);
    EXPECT_EQ(info.samplesPerFrame, c.samples);
  }
}

// Frames of MPEG-1 Layer III, 128 kbit/s, 44100 Hz stereo, alternately unpadded and
// padded; the bytes after each header are filler.
Bytes Frames(int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) {
    bool padded = i % 2 == 1;
    Bytes frame(padded ? 418 : 417, uint8_t(0x11 + i));
    frame[0] = 0xFF;
    frame[1] = 0xFB;
    frame[2] = padded ? 0x92 : 0x90;
    frame[3] = 0x00;
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

Bytes Id3v2(int major, uint8_t flags, int size) {
  Bytes tag = {'I', 'D', '3', uint8_t(major), 0, flags, uint8_t((size >> 21) & 0x7F), uint8_t((size >> 14) & 0x7F),
               uint8_t((size >> 7) & 0x7F), uint8_t(size & 0x7F)};
  tag.resize(tag.size() + size_t(size), 0);
  return tag;
}

Bytes Id3v1() {
  Bytes tag(128, ' ');
  tag[0] = 'T';
  tag[1] = 'A';
  tag[2] = 'G';
  return tag;
}

// An APE tag's footer: a tag many tools write after the frames, with no sync in it.
Bytes ApeTag() {
  Bytes tag = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xD0, 0x07, 0, 0, 32, 0, 0, 0};
  tag.resize(32, 0);
  return tag;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct WalkCase {
  const char* name;
  Bytes file;
  bool accepted;
  int dataStart;
  int dataSize;
  int samples;
};

#include "mp3_false_sync.inc"

std::vector<WalkCase> WalkCases() {
  Bytes five = Frames(5);  // 417 + 418 + 417 + 418 + 417 = 2087 bytes
  const Bytes filler(3000, 0x20);
  const Bytes lone = {0xFF, 0xFB, 0x90, 0x00};
  Bytes twoCut = Frames(2);
  twoCut.resize(twoCut.size() - 100);
  Bytes junk = {0x00, 0xFF, 0x12, 0xFF, 0xE0, 0x47};
  Bytes cut(five.begin(), five.end() - 200);
  Bytes badSecond = five;
  badSecond[419] = 0xF0;  // second header with bitrate index 15
  return {
      {"bare frames", five, true, 0, 2087, 5 * 1152},
      {"ID3v2.3 tag", Join({Id3v2(3, 0x10, 300), five}), true, 310, 2087, 5 * 1152},
      {"ID3v2.4 tag with footer", Join({Id3v2(4, 0x10, 300), Bytes(10, 0), five}), true, 320, 2087, 5 * 1152},
      {"garbage before and between frames", Join({junk, Bytes(five.begin(), five.begin() + 835), junk,
                                                   Bytes(five.begin() + 835, five.end())}),
       true, 6, 2093, 5 * 1152},
      {"ID3v1 tag after the frames", Join({five, Id3v1()}), true, 0, 2087, 5 * 1152},
      {"last frame runs into the ID3v1 tag", Join({cut, Id3v1()}), true, 0, 1887, 5 * 1152},
      {"stream ends inside the last frame", cut, true, 0, 1887, 5 * 1152},
      {"bad header after a sync", badSecond, false, 0, 0, 0},
      {"128 bytes or less", Bytes(five.begin(), five.begin() + 128), false, 0, 0, 0},
      {"no frame at all", Bytes(3000, 0x20), false, 0, 0, 0},
      // A first frame must be confirmed over the data: two like frames follow it, or
      // like frames from it end where the data ends.
      {"one frame that ends the data", Join({filler, Frames(1)}), true, 3000, 417, 1152},
      {"a lone sync whose frame runs past the end", Join({filler, lone, Bytes(100, 0x20)}), false, 0, 0, 0},
      {"one like frame after the first, running past the end", Join({filler, twoCut}), false, 0, 0, 0},
      // A short sound of two frames, then bytes that are no audio.
      {"two frames, then an APE tag", Join({filler, Frames(2), ApeTag()}), true, 3000, 835, 2 * 1152},
      {"two frames, then zero padding", Join({Frames(2), Bytes(600, 0)}), true, 0, 835, 2 * 1152},
      // An MPEG-2.5 tone (11,025 Hz, 8 kbit/s, stereo, as lame makes it) with an MPEG-1
      // Layer III header in its last frame, whose frame would run past the end; the
      // file's other bytes that look like an MPEG-1 or 2 sync are cleared.
      {"MPEG-2.5 file with a false sync in its last frame",
       Bytes(kMp3FalseSync, kMp3FalseSync + sizeof kMp3FalseSync), false, 0, 0, 0},
  };
}

using Mp3AcmTest = FakeAcmTest;

// `count` MPEG-2.5 Layer III frames of 32 kbit/s (sync 0xFFE) at sample-rate index
// `rateIndex` (0 11025, 1 12000, 2 8000 Hz), unpadded: 72000 x 32 / rate bytes each.
Bytes Mpeg25Frames(int count, int rateIndex) {
  const uint32_t rates[3] = {11025, 12000, 8000};
  Bytes out;
  for (int i = 0; i < count; ++i) {
    Bytes frame(72000 * 32 / rates[rateIndex], uint8_t(0x21 + i));
    frame[0] = 0xFF;
    frame[1] = 0xE3;
    frame[2] = uint8_t(0x40 | rateIndex << 2);
    frame[3] = 0xC0;
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

TEST(Mp3SniffTest, OnlyDataWithAFrameHeaderGoesToTheGraph) {
  struct Case {
    const char* name;
    Bytes data;
    bool mpeg;
  };
  Bytes ogg = MakeOggSine(1, 22050, 440, 2000);
  Bytes tagged = Id3v2(3, 0, 417);
  Bytes frame = Frames(1);
  std::copy(frame.begin(), frame.end(), tagged.begin() + 10);
  const Case cases[] = {
      {"frames", Frames(2), true},
      {"ID3v2 tag then frames", Join({Id3v2(3, 0, 40), Frames(1)}), true},
      {"frame inside the ID3v2 tag only", Join({tagged, Bytes(4, 0)}), false},
      {"lone header in other data", Join({Bytes(50, 1), Bytes{0xFF, 0xFB, 0x90, 0x00}, Bytes(900, 2)}), false},
      {"Ogg Vorbis", ogg, false},
      {"PCM WAVE", MakePcmWave(PcmSpec{}, Bytes(400, 0)), false},
      {"bad headers only", Bytes{0xFF, 0xFB, 0xF0, 0x00, 0xFF, 0xF9, 0x90, 0x00}, false},
      {"MPEG-2.5 at 11025 Hz", Mpeg25Frames(3, 0), true},
      {"MPEG-2.5 at 12000 Hz", Mpeg25Frames(3, 1), true},
      {"MPEG-2.5 at 8000 Hz", Mpeg25Frames(3, 2), true},
      {"MPEG-2.5 after an ID3v2 tag", Join({Id3v2(3, 0, 40), Mpeg25Frames(1, 2)}), true},
      {"lone MPEG-2.5 header in other data", Join({Bytes(50, 1), Bytes{0xFF, 0xE3, 0x48, 0xC0}, Bytes(900, 2)}), false},
      {"reserved version (sync 0xFFE, version bit set)", Bytes{0xFF, 0xEB, 0x48, 0x00, 0xFF, 0xEB, 0x48, 0x00}, false},
      {"too short", Bytes{0xFF, 0xFB, 0x90}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(LooksLikeMpegAudio(c.data.data(), int32_t(c.data.size())), c.mpeg) << c.name;
}

TEST_F(Mp3AcmTest, FrameWalkFindsTheDataAndCountsTheSamples) {
  for (const WalkCase& c : WalkCases()) {
    SCOPED_TRACE(c.name);
    ByteConverter conv(c.file, SoundLoadParams{0, kDisablePcmWave | kDisableAcmWave | kDisableOgg, 2, 0});
    EXPECT_EQ(conv.result, c.accepted ? 0 : -1);
    if (!c.accepted || conv.result != 0) continue;
    EXPECT_EQ(conv.converter.kind, kConverterAcm);
    EXPECT_EQ(conv.converter.dataStart, c.dataStart);
    EXPECT_EQ(conv.converter.dataSize, c.dataSize);
    EXPECT_EQ(GetSoundConverterSize(&conv.converter), c.samples * 4);
    const SoundWaveFormat* source = conv.converter.acm.sourceFormat;
    EXPECT_EQ(source->formatTag, 0x55);
    EXPECT_EQ(source->avgBytesPerSec, 16000u);
    EXPECT_EQ(source->extraSize, 12);
    EXPECT_EQ(conv.converter.outBufferSize, 176400 * 4 / 3);
    Bytes out = conv.ReadAll();
    EXPECT_EQ(int(out.size()), c.dataSize / 4 * 4);  // the pass-through codec's output
  }
}

// Hours of low-rate MPEG-2 (6.3 h of 8 kbit/s stereo at 24 kHz, 22.6 MB of 24-byte
// frames) hold more bytes of PCM than an int counts: the sample count stays exact and the
// size is capped at the largest int, as the Ogg size is, never wrapped to a negative.
TEST_F(Mp3AcmTest, HoursOfLowRateFramesGiveACappedSize) {
  const int count = 941000;
  Bytes file(size_t(count) * 24, 0);
  for (size_t at = 0; at < file.size(); at += 24) {
    file[at] = 0xFF;
    file[at + 1] = 0xF3;  // MPEG-2 Layer III
    file[at + 2] = 0x14;  // 8 kbit/s, 24000 Hz
  }
  ByteConverter conv(std::move(file), SoundLoadParams{0, kDisablePcmWave | kDisableAcmWave | kDisableOgg, 2, 0});
  ASSERT_EQ(conv.result, 0);
  EXPECT_EQ(conv.converter.acm.totalSamples, count * 576);
  ASSERT_EQ(conv.converter.format.blockAlign, 4);
  EXPECT_EQ(GetSoundConverterSize(&conv.converter), INT32_MAX);
}

// A codec that makes nothing of the first step (frames it cannot decode): the ACM road
// counts as refused, so the next road runs, and keeps no stream or block.
TEST_F(Mp3AcmTest, ARoadThatOpensAndDecodesNothingIsRefused) {
  const SoundLoadParams acmOnly{0, kDisablePcmWave | kDisableAcmWave | kDisableOgg | kDisableMp3DirectShow, 2, 0};
  FakeAcm::prepareFailures = 1000;
  ByteConverter conv(Frames(3), acmOnly);
  FakeAcm::prepareFailures = 0;
  EXPECT_EQ(conv.result, -1);
  // The step that showed the road decodes is the first the reads deliver.
  ByteConverter decodes(Frames(3), acmOnly);
  ASSERT_EQ(decodes.result, 0);
  EXPECT_EQ(decodes.ReadAll(), Frames(3));
}

TEST_F(Mp3AcmTest, WaveAndOggBackEndsComeFirst) {
  ByteConverter wave(MakePcmWave(PcmSpec{}, MakeSinePcm(PcmSpec{}, 440, 100)));
  EXPECT_EQ(wave.converter.kind, kConverterPcmWave);
#ifndef _WIN32
  ByteConverter mp3(Frames(3), SoundLoadParams{0, kDisableMp3Acm, 2, 0});
  EXPECT_EQ(mp3.result, -1);  // no DirectShow natively
#endif
}

}  // namespace
