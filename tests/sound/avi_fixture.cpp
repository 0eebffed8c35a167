// An uncompressed AVI made here, for the DirectShow movie road.
#include "tests/sound/avi_fixture.h"

#include <vector>

namespace {
// Lowest byte first, as RIFF wants it: 0x11223344 goes out as 44 33 22 11.
void Put32(Bytes* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(Bytes* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}
void PutId(Bytes* out, const char* id) { out->insert(out->end(), id, id + 4); }
// `at` is the position of a size field written earlier as 0. The size counts what follows the
// field up to the present end, so this has to run after the chunk's last byte and before anything
// that lies outside it is appended.
void PatchSize(Bytes* out, size_t at) {
  const uint32_t size = static_cast<uint32_t>(out->size() - at - 4);
  for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<uint8_t>(size >> (8 * i));
}
}  // namespace

// The varying channels fit a byte for frames 0 to 6; at frame 7 red would be 200 - 210 = -10 and
// wraps to 246.
Rgb TopColour(int frame) { return Rgb{uint8_t(200 - frame * 30), 40, uint8_t(frame * 40)}; }
Rgb BottomColour(int frame) { return Rgb{20, uint8_t(100 + frame * 25), 230}; }

Bytes MakeRgbAvi(int width, int height, int frames, int fps) {
  // DIB rows are padded to a multiple of 4 bytes: a width of 5 needs 15 and takes 16.
  const int pitch = (width * 3 + 3) & ~3;
  const uint32_t frameBytes = static_cast<uint32_t>(pitch * height);
  Bytes out;
  PutId(&out, "RIFF");
  Put32(&out, 0);
  PutId(&out, "AVI ");
  PutId(&out, "LIST");
  const size_t hdrl = out.size();
  Put32(&out, 0);
  PutId(&out, "hdrl");
  PutId(&out, "avih");
  Put32(&out, 56);
  // Needs a nonzero `fps`, which divides here.
  for (uint32_t v : {uint32_t(1000000 / fps), frameBytes * fps, 0u, 0x10u, uint32_t(frames), 0u, 1u, frameBytes,
                     uint32_t(width), uint32_t(height), 0u, 0u, 0u, 0u})
    Put32(&out, v);
  PutId(&out, "LIST");
  const size_t strl = out.size();
  Put32(&out, 0);
  PutId(&out, "strl");
  PutId(&out, "strh");
  Put32(&out, 56);
  PutId(&out, "vids");
  PutId(&out, "DIB ");
  for (uint32_t v : {0u, 0u, 0u, 1u, uint32_t(fps), 0u, uint32_t(frames), frameBytes, 0xFFFFFFFFu, 0u}) Put32(&out, v);
  for (uint16_t v : {uint16_t(0), uint16_t(0), uint16_t(width), uint16_t(height)}) Put16(&out, v);
  PutId(&out, "strf");
  Put32(&out, 40);
  for (uint32_t v : {40u, uint32_t(width), uint32_t(height)}) Put32(&out, v);
  Put16(&out, 1);
  Put16(&out, 24);
  for (uint32_t v : {0u, frameBytes, 0u, 0u, 0u, 0u}) Put32(&out, v);
  // The stream list is the last thing in the header list, so both end at this point.
  PatchSize(&out, strl);
  PatchSize(&out, hdrl);
  PutId(&out, "LIST");
  const size_t movi = out.size();
  Put32(&out, 0);
  PutId(&out, "movi");
  std::vector<uint32_t> offsets;
  for (int f = 0; f < frames; ++f) {
    // Index offsets count from the "movi" id, which follows the 4-byte size field, so the first
    // frame gets 4.
    offsets.push_back(static_cast<uint32_t>(out.size() - movi - 4));
    PutId(&out, "00db");
    Put32(&out, frameBytes);
    for (int row = 0; row < height; ++row) {  // bottom row first
      // An odd height gives its middle row to the top colour: 5 rows make 2 bottom and 3 top.
      const Rgb c = row < height / 2 ? BottomColour(f) : TopColour(f);
      for (int x = 0; x < pitch; ++x) out.push_back(x < width * 3 ? (x % 3 == 0 ? c.b : x % 3 == 1 ? c.g : c.r) : 0);
    }
  }
  PatchSize(&out, movi);
  PutId(&out, "idx1");
  Put32(&out, static_cast<uint32_t>(16 * frames));
  for (uint32_t offset : offsets) {
    PutId(&out, "00db");
    Put32(&out, 0x10);
    Put32(&out, offset);
    Put32(&out, frameBytes);
  }
  // The RIFF size at byte 4 also covers the index, so it is patched last.
  PatchSize(&out, 4);
  return out;
}
