/*
 * Builds sound files in memory and measures the pitch of decoded samples. MakeSinePcm supplies raw
 * samples; the wave makers wrap them as PCM or encode them as IMA or Microsoft ADPCM, and all of
 * them finish in MakeRiffWave. The Ogg functions instead generate their tone inside AppendOggLink,
 * which writes one complete Vorbis stream and can be called again to chain several.
 * MeasureFrequency works on 16-bit samples and gives the pitch in Hz, to compare with the one a
 * tone was made with.
 */
#include "tests/sound/sound_fixtures.h"

#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Least significant byte first, as RIFF wants. Only the low 16 bits are kept, so callers pass
// negative samples through int16_t and uint16_t.
void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
// Takes exactly four characters, so the id must have at least four; "fmt " needs its trailing
// space.
void PutId(Bytes& b, const std::string& id) { b.insert(b.end(), id.begin(), id.begin() + 4); }

// Quantiser steps of IMA ADPCM, looked up by ImaState::index, which must stay within 0 to 88.
const int kImaSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// The sign bit (8) does not matter, so both halves are alike: small codes shrink the step slowly,
// large ones enlarge it fast.
const int kImaIndexShift[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

struct ImaState {
  int predictor = 0;
  int index = 0;
};

// Turns one sample into a 4-bit code and moves the state exactly as a decoder will, so rounding
// errors do not pile up. From predictor 0 and index 0 (step 7), sample 10 leaves 3 after the first
// test and 0 after the second: the code is 6, the predictor 10 and the index 6.
int ImaEncodeSample(ImaState& s, int sample) {
  int step = kImaSteps[s.index];
  int diff = sample - s.predictor;
  int code = 0;
  if (diff < 0) {
    code = 8;
    diff = -diff;
  }
  // A decoder adds an eighth of the step to every difference, so delta starts there.
  int delta = step >> 3;
  if (diff >= step) { code |= 4; diff -= step; delta += step; }
  step >>= 1;
  if (diff >= step) { code |= 2; diff -= step; delta += step; }
  step >>= 1;
  if (diff >= step) { code |= 1; delta += step; }
  s.predictor += (code & 8) ? -delta : delta;
  if (s.predictor > 32767) s.predictor = 32767;
  if (s.predictor < -32768) s.predictor = -32768;
  s.index += kImaIndexShift[code];
  if (s.index < 0) s.index = 0;
  if (s.index > 88) s.index = 88;
  return code;
}

}  // namespace

// Every channel gets the same sample. 8-bit samples are unsigned around 128, any other depth is
// written as signed 16-bit. The amplitude must not exceed 1, or the values no longer fit.
Bytes MakeSinePcm(const PcmSpec& spec, double hz, int frames, double amplitude) {
  Bytes out;
  for (int i = 0; i < frames; ++i) {
    double v = amplitude * std::sin(2.0 * kPi * hz * i / spec.rate);
    for (int c = 0; c < spec.channels; ++c) {
      if (spec.bits == 8) {
        out.push_back(uint8_t(128 + int(std::lround(v * 127))));
      } else {
        Put16(out, uint16_t(int16_t(std::lround(v * 32767))));
      }
    }
  }
  return out;
}

Bytes MakePcmFmt(const PcmSpec& spec, bool withExtraSize) {
  Bytes f;
  // Bytes per frame: 2 channels of 16 bits give 4, and at 44100 Hz 176400 bytes per second.
  int blockAlign = spec.channels * spec.bits / 8;
  Put16(f, 1);
  Put16(f, uint32_t(spec.channels));
  Put32(f, uint32_t(spec.rate));
  Put32(f, uint32_t(spec.rate * blockAlign));
  Put16(f, uint32_t(blockAlign));
  Put16(f, uint32_t(spec.bits));
  // With the extra-size field the chunk is 18 bytes long, without it 16.
  if (withExtraSize) Put16(f, 0);
  return f;
}

Bytes MakeRiffWave(const std::vector<WaveChunk>& chunks) {
  Bytes body;
  PutId(body, "WAVE");
  for (const WaveChunk& c : chunks) {
    PutId(body, c.id);
    // 0xFFFFFFFF stands for the real size; any other value is written as it is, even if it
    // disagrees with the contents.
    Put32(body, c.declaredSize != 0xFFFFFFFF ? c.declaredSize : uint32_t(c.contents.size()));
    body.insert(body.end(), c.contents.begin(), c.contents.end());
    // RIFF chunks start at even offsets. The pad byte is not part of the chunk's own size: 5 bytes
    // of contents say 5 and take 6.
    if (c.pad && (c.contents.size() & 1)) body.push_back(0);
  }
  Bytes file;
  PutId(file, "RIFF");
  // Counts "WAVE" and all chunks with their padding, but not the 8 bytes of this outer header.
  Put32(file, uint32_t(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

Bytes MakePcmWave(const PcmSpec& spec, const Bytes& pcm) {
  return MakeRiffWave({{"fmt ", MakePcmFmt(spec)}, {"data", pcm}});
}

// Expects interleaved 16-bit little-endian input and a blockAlign that is a multiple of 4 bytes
// per channel, so that whole words fill each block.
Bytes MakeImaAdpcmWave(int channels, int rate, const Bytes& pcm16, int blockAlign) {
  // Each channel has a 4-byte header holding one sample, and the rest is 4-bit codes: 256 bytes
  // hold 505 samples in mono and 249 per channel in stereo.
  int samplesPerBlock = (blockAlign - 4 * channels) * 8 / (4 * channels) + 1;
  size_t frames = pcm16.size() / (2 * channels);
  auto sample = [&](size_t frame, int ch) -> int {
    // Silence past the end fills up the last block, since blocks have a fixed size.
    if (frame >= frames) return 0;
    size_t at = (frame * channels + ch) * 2;
    return int16_t(pcm16[at] | pcm16[at + 1] << 8);
  };
  Bytes data;
  std::vector<ImaState> states(static_cast<size_t>(channels));
  for (size_t start = 0; start < frames; start += size_t(samplesPerBlock)) {
    for (int ch = 0; ch < channels; ++ch) {
      // The block's first sample is stored raw and restarts the predictor, so a decoder can begin
      // at any block. The step index carries over and is stored beside it.
      states[ch].predictor = sample(start, ch);
      Put16(data, uint16_t(int16_t(states[ch].predictor)));
      data.push_back(uint8_t(states[ch].index));
      data.push_back(0);
    }
    // 8 samples per channel per 4-byte word, channels interleaved by word.
    for (int group = 0; group < (samplesPerBlock - 1) / 8; ++group) {
      for (int ch = 0; ch < channels; ++ch) {
        for (int pair = 0; pair < 4; ++pair) {
          // The extra 1 skips the sample already in the block header.
          size_t f = start + 1 + size_t(group * 8 + pair * 2);
          int lo = ImaEncodeSample(states[ch], sample(f, ch));
          int hi = ImaEncodeSample(states[ch], sample(f + 1, ch));
          // The earlier sample goes in the low half of the byte.
          data.push_back(uint8_t(lo | hi << 4));
        }
      }
    }
  }
  Bytes fmt;
  Put16(fmt, 0x11);
  Put16(fmt, uint32_t(channels));
  Put32(fmt, uint32_t(rate));
  Put32(fmt, uint32_t(rate * blockAlign / samplesPerBlock));
  Put16(fmt, uint32_t(blockAlign));
  Put16(fmt, 4);
  Put16(fmt, 2);
  Put16(fmt, uint32_t(samplesPerBlock));
  Bytes fact;
  size_t blocks = data.size() / size_t(blockAlign);
  // Counts the silence too: 1000 mono frames in blocks of 505 take 2 blocks and give 1010.
  Put32(fact, uint32_t(blocks * size_t(samplesPerBlock)));
  return MakeRiffWave({{"fmt ", fmt}, {"fact", fact}, {"data", data}});
}

// Mono only. Each block has a 7-byte header with two raw samples, then two codes per byte: 256
// bytes hold 500 samples.
Bytes MakeMsAdpcmWave(int rate, const Bytes& pcm16, int blockAlign) {
  static const int kAdapt[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};
  static const int kCoef[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
  int samplesPerBlock = (blockAlign - 7) * 2 + 2;
  size_t frames = pcm16.size() / 2;
  auto sample = [&](size_t i) -> int { return i < frames ? int16_t(pcm16[2 * i] | pcm16[2 * i + 1] << 8) : 0; };
  Bytes data;
  for (size_t start = 0; start < frames; start += size_t(samplesPerBlock)) {
    // Predictor 1 (2 s1 - s2) suits a smooth tone; the first two samples go raw.
    int s2 = sample(start), s1 = sample(start + 1), delta = 16;
    data.push_back(1);
    Put16(data, uint16_t(int16_t(delta)));
    // The newer sample is stored before the older one, although it is played second.
    Put16(data, uint16_t(int16_t(s1)));
    Put16(data, uint16_t(int16_t(s2)));
    int pending = -1;
    for (int k = 2; k < samplesPerBlock; ++k) {
      // Extends the line through the last two samples: 100 then 200 predicts 300.
      int predicted = (s1 * kCoef[1][0] + s2 * kCoef[1][1]) / 256;
      int error = sample(start + size_t(k)) - predicted;
      // With delta 16 an error of 100 gives 6, which decodes as 96, and delta then grows to 512 *
      // 16 / 256 = 32. An error of 40 gives 3; delta would fall to 14 and is held at 16.
      int nibble = int(std::lround(double(error) / delta));
      nibble = nibble < -8 ? -8 : nibble > 7 ? 7 : nibble;
      int decoded = predicted + nibble * delta;
      decoded = decoded < -32768 ? -32768 : decoded > 32767 ? 32767 : decoded;
      // Continues from the decoded value, not the true one, because that is all a decoder has.
      s2 = s1;
      s1 = decoded;
      delta = kAdapt[nibble & 0xF] * delta / 256;
      if (delta < 16) delta = 16;
      if (pending < 0) {
        pending = nibble & 0xF;
      } else {
        // The earlier code goes in the high half, the reverse of IMA. The number of codes in a
        // block is even, so none is left pending.
        data.push_back(uint8_t(pending << 4 | (nibble & 0xF)));
        pending = -1;
      }
    }
  }
  Bytes fmt;
  Put16(fmt, 2);
  Put16(fmt, 1);
  Put32(fmt, uint32_t(rate));
  Put32(fmt, uint32_t(rate * blockAlign / samplesPerBlock));
  Put16(fmt, uint32_t(blockAlign));
  Put16(fmt, 4);
  // 32 extra bytes: samples per block, the number of coefficient pairs, and seven pairs of 4
  // bytes.
  Put16(fmt, 32);
  Put16(fmt, uint32_t(samplesPerBlock));
  Put16(fmt, 7);
  for (const auto& c : kCoef) {
    Put16(fmt, uint16_t(int16_t(c[0])));
    Put16(fmt, uint16_t(int16_t(c[1])));
  }
  return MakeRiffWave({{"fmt ", fmt}, {"data", data}});
}

namespace {

void AppendOggPage(Bytes* out, const ogg_page& og) {
  out->insert(out->end(), og.header, og.header + og.header_len);
  out->insert(out->end(), og.body, og.body + og.body_len);
}

// A beginning-of-stream page of another codec (a video header).
void AppendOtherCodecPage(Bytes* out) {
  ogg_stream_state video;
  ogg_stream_init(&video, 999);
  // The 32 bytes after these ten stay zero: the packet names its codec and version but describes
  // no picture.
  unsigned char id[42] = {0x80, 't', 'h', 'e', 'o', 'r', 'a', 3, 2, 1};
  ogg_packet vp{};
  vp.packet = id;
  vp.bytes = sizeof id;
  vp.b_o_s = 1;
  ogg_stream_packetin(&video, &vp);
  ogg_page vpage;
  while (ogg_stream_flush(&video, &vpage)) AppendOggPage(out, vpage);
  ogg_stream_clear(&video);
}

// One logical Vorbis stream of a sine tone; `marks` (when given) gets every audio page.
void AppendOggLink(Bytes* out, const OggLinkSpec& link, int serial, int64_t framesBefore,
                   std::vector<OggPageMark>* marks) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  // The encoder refuses channel and rate combinations it has no mode for.
  if (vorbis_encode_init_vbr(&vi, link.channels, link.rate, 0.4f) != 0) std::abort();
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block vb;
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, serial);
  auto audioPage = [&](ogg_page& og) {
    AppendOggPage(out, og);
    // Pairs the file offset just after the page with a frame count over the whole chain. Granule
    // positions restart in each link: after a link of 22050 frames, position 1000 becomes 23050.
    if (marks) marks->push_back({out->size(), framesBefore + ogg_page_granulepos(&og)});
  };
  ogg_packet header, comment, code;
  vorbis_analysis_headerout(&vd, &vc, &header, &comment, &code);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comment);
  ogg_stream_packetin(&os, &code);
  ogg_page og;
  while (ogg_stream_flush(&os, &og)) AppendOggPage(out, og);

  const int chunk = 1024;
  int packetsOnPage = 0;
  // 2500 frames go in as 1024, 1024 and 452, then a write of 0 tells the encoder that the input
  // has ended, so it releases its last blocks. With 0 frames only that final write happens.
  for (int done = 0; done <= link.frames;) {
    int n = link.frames - done < chunk ? link.frames - done : chunk;
    if (n == 0) {
      vorbis_analysis_wrote(&vd, 0);
      done = link.frames + 1;
    } else {
      float** buffer = vorbis_analysis_buffer(&vd, n);
      for (int i = 0; i < n; ++i) {
        float v = float(0.5 * std::sin(2.0 * kPi * link.hz * (done + i) / link.rate));
        for (int c = 0; c < link.channels; ++c) buffer[c][i] = v;
      }
      vorbis_analysis_wrote(&vd, n);
      done += n;
    }
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        // The counter runs only when a packet count was asked for. A full page is forced out;
        // otherwise libogg decides when enough data has gathered.
        bool full = link.packetsPerPage > 0 && ++packetsOnPage == link.packetsPerPage;
        if (full) packetsOnPage = 0;
        while (full ? ogg_stream_flush(&os, &og) : ogg_stream_pageout(&os, &og)) audioPage(og);
      }
    }
  }
  while (ogg_stream_flush(&os, &og)) audioPage(og);
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
}

}  // namespace

Bytes MakeOggSine(int channels, int rate, double hz, int frames, bool otherStreamFirst) {
  Bytes out;
  if (otherStreamFirst) AppendOtherCodecPage(&out);
  // A packet count of 0 leaves the page sizes to libogg, and no marks are collected.
  AppendOggLink(&out, {channels, rate, hz, frames, 0}, 12345, 0, nullptr);
  return out;
}

OggChain MakeOggChain(const std::vector<OggLinkSpec>& links) {
  OggChain chain;
  int64_t frames = 0;
  for (size_t i = 0; i < links.size(); ++i) {
    // Each link has its own serial number, which Ogg requires of chained streams.
    AppendOggLink(&chain.bytes, links[i], int(100 + i), frames, &chain.pages);
    chain.linkEnds.push_back(chain.bytes.size());
    frames += links[i].frames;
  }
  return chain;
}

// Both files are well formed but carry no samples: in the first another chunk follows the empty
// data, and the second is encoded from 0 frames.
std::vector<NamedBytes> MakeFilesWithoutPcm(const PcmSpec& spec) {
  return {{"WAVE with an empty data chunk", MakeRiffWave({{"fmt ", MakePcmFmt(spec)}, {"data", Bytes()},
                                                          {"LIST", Bytes(4, 0)}})},
          {"Ogg Vorbis headers only", MakeOggSine(spec.channels, spec.rate, 440, 0)}};
}

Bytes MakeSmallMidi() {
  Bytes track = {
      0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // tempo 500000 us per quarter
      0x00, 0xC0, 0x00,                          // program 0
      0x00, 0x90, 0x45, 0x64, 0x60, 0x80, 0x45, 0x40,  // A4 for one quarter
      0x00, 0x90, 0x48, 0x64, 0x60, 0x80, 0x48, 0x40,  // C5
      0x00, 0xFF, 0x2F, 0x00,
  };
  Bytes out;
  PutId(out, "MThd");
  const uint8_t head[] = {0, 0, 0, 6, 0, 0, 0, 1, 0, 0x60};  // big-endian: 6 bytes, type 0, 1 track, 96 ticks
  out.insert(out.end(), head, head + sizeof head);
  PutId(out, "MTrk");
  // The chunk length is taken from the track itself, so events can be added without changing a
  // number by hand. MIDI stores it most significant byte first, unlike RIFF.
  uint32_t n = uint32_t(track.size());
  const uint8_t len[] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  out.insert(out.end(), len, len + 4);
  out.insert(out.end(), track.begin(), track.end());
  return out;
}

// Takes one channel and averages over whole periods. At 44100 Hz, 11 crossings with 1000 samples
// between first and last give 10 * 44100 / 1000 = 441 Hz. With fewer than two crossings there is
// no period and the result is 0; a signal that stays within the dead band ends there too.
double MeasureFrequency(const int16_t* samples, size_t count, int rate) {
  // Rising crossings with a dead band, so that codec noise around zero is not counted.
  const int band = 1000;
  size_t first = 0, last = 0, crossings = 0;
  bool negative = false;
  for (size_t i = 0; i < count; ++i) {
    if (samples[i] < -band) negative = true;
    // A crossing counts only after a dip below the band, so last is greater than first once there
    // are two.
    if (negative && samples[i] > band) {
      negative = false;
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return double(crossings - 1) * rate / double(last - first);
}

