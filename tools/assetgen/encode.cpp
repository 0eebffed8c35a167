// File encoders: PNG with stored deflate blocks (no compression library needed), PCM
// WAVE and a standard MIDI file of format 1.
#include "tools/assetgen/assetgen.h"

#include <array>
#include <cstring>

namespace assetgen {
namespace {

void Put32(std::vector<uint8_t>& out, uint32_t v) {  // big-endian
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 0; s < 32; s += 8) out.push_back(uint8_t(v >> s));
}
void PutLe16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void PutText(std::vector<uint8_t>& out, const char* text) { out.insert(out.end(), text, text + std::strlen(text)); }

// The table holds the CRC of each single byte value and is built once, on the first call. The
// register starts at all ones and is inverted at the end, as PNG readers expect.
uint32_t Crc32(const uint8_t* data, size_t size) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// The length field counts the data alone, while the CRC covers the type and the data but not the
// length, so start is taken after the length is written.
void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  Put32(out, uint32_t(data.size()));
  size_t start = out.size();
  PutText(out, type);
  out.insert(out.end(), data.begin(), data.end());
  Put32(out, Crc32(out.data() + start, out.size() - start));
}

// Wraps the bytes uncompressed in a zlib stream: a two-byte header, stored blocks, then the
// Adler-32 sum of the raw bytes, high byte first.
std::vector<uint8_t> StoredZlib(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> z{0x78, 0x01};
  uint32_t a = 1, b = 0;
  for (uint8_t v : raw) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  size_t pos = 0;
  // A stored block's 16-bit length holds at most 65535, so 70000 bytes become blocks of 65535 and
  // 4465, and only the last has its final flag set. The test comes after the body so that empty
  // input still gets one final block.
  do {
    size_t n = std::min<size_t>(65535, raw.size() - pos);
    z.push_back(pos + n == raw.size() ? 1 : 0);
    PutLe16(z, uint32_t(n));
    // The length is repeated with its bits flipped, which a decoder checks before it copies the
    // block.
    PutLe16(z, uint32_t(~n & 0xFFFF));
    z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + n);
    pos += n;
  } while (pos < raw.size());
  Put32(z, (b << 16) | a);
  return z;
}

// Collects groups of seven bits, lowest first, then writes them highest first with the top bit set
// on all but the last. 480 is 3 * 128 + 96 and becomes 83 60 in hex.
void PutVarLen(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t bytes[5];
  int n = 0;
  do {
    bytes[n++] = uint8_t(v & 0x7F);
    v >>= 7;
  } while (v);
  while (n > 1) out.push_back(bytes[--n] | 0x80);
  out.push_back(bytes[0]);
}

std::vector<uint8_t> Track(const std::vector<uint8_t>& events) {
  std::vector<uint8_t> t;
  PutText(t, "MTrk");
  Put32(t, uint32_t(events.size()));
  t.insert(t.end(), events.begin(), events.end());
  return t;
}

}  // namespace

std::vector<uint8_t> EncodePng(const Canvas& canvas) {
  std::vector<uint8_t> out{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> header;
  Put32(header, uint32_t(canvas.width));
  Put32(header, uint32_t(canvas.height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace
  PutChunk(out, "IHDR", header);
  std::vector<uint8_t> raw;
  raw.reserve(size_t(canvas.height) * (canvas.width * 3 + 1));
  for (int y = 0; y < canvas.height; ++y) {
    raw.push_back(0);  // filter: none
    const uint8_t* row = canvas.rgb.data() + size_t(y) * canvas.width * 3;
    raw.insert(raw.end(), row, row + canvas.width * 3);
  }
  PutChunk(out, "IDAT", StoredZlib(raw));
  PutChunk(out, "IEND", {});
  return out;
}

std::vector<uint8_t> EncodeWave(const std::vector<int16_t>& samples, int rate) {
  std::vector<uint8_t> out;
  uint32_t dataBytes = uint32_t(samples.size() * 2);
  PutText(out, "RIFF");
  // The RIFF size leaves out its own eight-byte header: 4 for WAVE, 24 for the format chunk and 8
  // for the data chunk's header make 36.
  PutLe32(out, 36 + dataBytes);
  PutText(out, "WAVEfmt ");
  PutLe32(out, 16);
  PutLe16(out, 1);  // PCM
  PutLe16(out, 1);  // mono
  PutLe32(out, uint32_t(rate));
  PutLe32(out, uint32_t(rate * 2));
  PutLe16(out, 2);
  PutLe16(out, 16);
  PutText(out, "data");
  PutLe32(out, dataBytes);
  for (int16_t s : samples) PutLe16(out, uint16_t(s));
  return out;
}

std::vector<uint8_t> EncodeMidi(const std::vector<Voice>& voices, int beatsPerMinute) {
  constexpr int kTicks = 480;
  std::vector<uint8_t> out;
  PutText(out, "MThd");
  Put32(out, 6);
  Put16(out, 1);  // format 1: a tempo track, then one track per voice
  Put16(out, uint32_t(voices.size() + 1));
  Put16(out, kTicks);
  std::vector<uint8_t> tempo{0x00, 0xFF, 0x51, 0x03};
  // The tempo event has three bytes for this value: 120 beats a minute give 500000, or 07 A1 20 in
  // hex.
  uint32_t usPerBeat = uint32_t(60000000 / beatsPerMinute);
  tempo.insert(tempo.end(), {uint8_t(usPerBeat >> 16), uint8_t(usPerBeat >> 8), uint8_t(usPerBeat)});
  tempo.insert(tempo.end(), {0x00, 0xFF, 0x2F, 0x00});
  auto t0 = Track(tempo);
  out.insert(out.end(), t0.begin(), t0.end());
  for (const Voice& v : voices) {
    std::vector<uint8_t> ev{0x00, uint8_t(0xC0 | v.channel), uint8_t(v.program)};
    // Ticks since the last event written; rests only add to it, so the next event carries them as
    // its delta time.
    uint32_t pending = 0;
    for (const Note& n : v.notes) {
      uint32_t len = uint32_t(n.beats * kTicks + 0.5);
      if (n.key <= 0) {
        pending += len;
        continue;
      }
      // A one-beat note sounds for 420 ticks and leaves 60 pending, so it still fills 480 and the
      // voices stay in step.
      uint32_t gap = len / 8;  // a short release between notes keeps repeated keys distinct
      PutVarLen(ev, pending);
      ev.insert(ev.end(), {uint8_t(0x90 | v.channel), uint8_t(n.key), uint8_t(v.velocity)});
      PutVarLen(ev, len - gap);
      ev.insert(ev.end(), {uint8_t(0x80 | v.channel), uint8_t(n.key), 0});
      pending = gap;
    }
    PutVarLen(ev, pending);
    ev.insert(ev.end(), {0xFF, 0x2F, 0x00});
    auto t = Track(ev);
    out.insert(out.end(), t.begin(), t.end());
  }
  return out;
}

// A second call does not restore the first two bytes, since they are zeroed after the inversion.
std::vector<uint8_t> Invert(std::vector<uint8_t> bytes) {
  for (uint8_t& b : bytes) b = uint8_t(255 - b);
  for (size_t i = 0; i < 2 && i < bytes.size(); ++i) bytes[i] = 0;
  return bytes;
}

}  // namespace assetgen
