// Random blit scenes shared by the differential tests and the fuzz target.
#include "tests/softrender/blit_scene.h"

#include <cstring>

#include "engine/softrender/soft_settings.h"
#include "engine/softrender/soft_tables.h"

// A bound of 0 or 1 returns 0 without using up any input. Otherwise the generator wins if set,
// else four bytes are read high byte first: 00 00 01 05 with bound 256 is 261, giving 5.
uint32_t ChoiceSource::Next(uint32_t bound) {
  if (bound <= 1) return 0;
  if (rng) return uint32_t((*rng)() % bound);
  uint32_t v = 0;
  if (pos + 4 <= size) {
    for (int i = 0; i < 4; ++i) v = v << 8 | data[pos++];
    spill = spill * 31 + v;
    return v % bound;
  }
  // Out of bytes: a xorshift generator seeded by everything read so far.
  spill ^= spill << 13;
  spill ^= spill >> 17;
  spill ^= spill << 5;
  return spill % bound;
}

// This body runs before the members are destroyed, so sourcePixels still exists while the source
// image that points into it is released.
BlitScene::~BlitScene() {
  ReleaseMemImg(&dest);
  ReleaseMemImg(&source);
  ReleaseMemImg(&blend);
}

namespace {

void FillRandom(ChoiceSource& in, uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = uint8_t(in.Byte());
}

// A byte with a good chance of the edge values 0 and 255.
uint8_t EdgyByte(ChoiceSource& in) {
  // Two of the four cases force an edge value, so 0 and 255 each turn up slightly more than a
  // quarter of the time.
  switch (in.Next(4)) {
    case 0: return 0;
    case 1: return 255;
    default: return uint8_t(in.Byte());
  }
}

}  // namespace

// On failure the images made so far stay in the scene, and its destructor releases them.
bool MakeBlitScene(ChoiceSource& in, int bits, SceneSourceKind kind, bool withBlend, bool withRuns,
                   BlitScene* scene) {
  const int format = bits == 32 ? MemImgFormat_XRGB8 : MemImgFormat_R5G6B5;
  const int dw = 8 + int(in.Next(40)), dh = 8 + int(in.Next(32));
  if (CreateMemImg(&scene->dest, dw, dh, -1, 0, format, 0, 0, 0, nullptr) < 0) return false;
  FillRandom(in, scene->dest.pixels, size_t(scene->dest.base->pitch) * dh);

  const int sw = 1 + int(in.Next(24)), sh = 1 + int(in.Next(20));
  const int paletted = kind == ScenePaletted, alpha = kind == SceneAlpha;
  const int bpp = paletted ? 1 : (bits == 32 || alpha) ? 4 : 2;
  const int pitch = sw * bpp + int(in.Next(2)) * bpp;  // tight, or one spare pixel
  scene->sourcePixels.assign(size_t(pitch) * sh, 0);
  uint32_t key = 0;
  if (CreateMemImg(&scene->source, sw, sh, pitch, 0, format, paletted, alpha, withRuns ? 1 : 0,
                   scene->sourcePixels.data()) < 0)
    return false;
  MemImgBase* sb = scene->source.base;
  uint8_t* px = scene->source.pixels;
  if (paletted) {
    // Pixels and key are drawn below this count, so no index points past the filled palette
    // entries.
    const int used = 1 + int(in.Next(256));
    sb->colorsUsed = used;
    FillRandom(in, sb->paletteBlock, size_t(used) * (bits == 32 ? 4 : 2));
    key = in.Next(uint32_t(used));
    for (int i = 0; i < pitch * sh; ++i) px[i] = uint8_t(in.Next(3) == 0 ? key : in.Next(uint32_t(used)));
  } else {
    FillRandom(in, px, scene->sourcePixels.size());
    // Key pixels: the whole value of a random pixel, repeated; for 32-bit keys also a
    // pixel that differs only in its X byte.
    std::memcpy(&key, px, size_t(bits == 32 ? 4 : 2));
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < sw; ++x) {
        uint8_t* p = px + y * pitch + x * bpp;
        if (!alpha && in.Next(3) == 0) std::memcpy(p, &key, size_t(bits == 32 ? 4 : 2));
        if (!alpha && bits == 32 && in.Next(8) == 0) {
          std::memcpy(p, &key, 4);
          p[3] ^= 1;
        }
        // Alpha pixels take four bytes at either depth: alpha is byte 3 at 32 bits, but byte 2,
        // just after the 16-bit colour, at 16 bits.
        if (alpha) p[bits == 32 ? 3 : 2] = EdgyByte(in);
      }
  }
  sb->colorKey = key;
  // Comes after the last change to pixels and key, because the table describes the runs they form.
  if (withRuns) BuildMemImgRunTable(&scene->source);

  scene->hasBlend = withBlend;
  if (withBlend) {
    // Never smaller than the source, so each source pixel has a blend pixel at its own position.
    const int bw = sw + int(in.Next(3)), bh = sh + int(in.Next(3));
    if (CreateMemImg(&scene->blend, bw, bh, -1, 0, MemImgFormat_Byte, 0, 0, 0, nullptr) < 0) return false;
    FillRandom(in, scene->blend.pixels, size_t(scene->blend.base->pitch) * bh);
    BuildBlendImageWeights(int(in.Byte()), int(in.Byte()));
  }
  return true;
}

// Each edge moves in by less than a third, so the area is never empty: width 8 gives left 0 to 1
// and right 7 to 8.
void PickDrawSettings(ChoiceSource& in, const BlitScene& scene, bool whiteTint) {
  const int w = scene.dest.width, h = scene.dest.height;
  RECT& a = SoftSettings.drawArea;
  a.left = LONG(in.Next(uint32_t(w / 3)));
  a.top = LONG(in.Next(uint32_t(h / 3)));
  a.right = LONG(w - int(in.Next(uint32_t(w / 3))));
  a.bottom = LONG(h - int(in.Next(uint32_t(h / 3))));
  if (whiteTint) {
    SoftSettings.tint = 0xFFFFFF;
  } else {
    // Redrawn until some channel is below 255, so a caller asking for a tint never gets white.
    do {
      SoftSettings.tint = in.Next(3) == 0 ? 0xFEFFFFu : (in.Byte() | in.Byte() << 8 | in.Byte() << 16);
    } while ((SoftSettings.tint & 0xFFFFFF) == 0xFFFFFF);
  }
}

std::vector<uint8_t> Snapshot(const MEMIMG& image) {
  const uint8_t* p = image.base->pixelBlock;
  return std::vector<uint8_t>(p, p + size_t(image.base->pitch) * image.base->height);
}

// Reads the current draw area, so call it before the settings change. Row padding counts as
// outside, since it lies right of the area.
bool OnlyDrawAreaChanged(const MEMIMG& image, const std::vector<uint8_t>& before,
                         const std::vector<uint8_t>& after) {
  const RECT& a = SoftSettings.drawArea;
  const int pitch = image.base->pitch, bpp = image.base->pixelBytes;
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) continue;
    // With pitch 40 and 4-byte pixels, offset 93 is row 2, byte 13, so column 3.
    const int y = int(i / size_t(pitch)), x = int(i % size_t(pitch)) / bpp;
    if (y < a.top || y >= a.bottom || x < a.left || x >= a.right) return false;
  }
  return true;
}
