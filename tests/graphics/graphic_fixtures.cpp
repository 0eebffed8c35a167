#include "tests/graphics/graphic_fixtures.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <thread>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "engine/graphics/device_codes.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/format_table.h"
#include "engine/graphics/forwarded_calls.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_load.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/graphics_system.h"
#include "engine/graphics/lights.h"
#include "engine/graphics/texture_upload.h"
#include "engine/image/pixel_image.h"
#include "engine/korvex.h"
#include "engine/softrender/soft_screen.h"
#include "engine/softrender/soft_tables.h"
#include "engine/system/engine_state.h"
#include "engine/system/loader_threads.h"
#include "engine/system/platform.h"
#include "engine/system/stream.h"
#include "engine/system/stream_records.h"

namespace {

// libpng hands over encoded bytes in pieces of its own choosing; appending them to the Bytes that
// MakePng registered as the io pointer joins them into one file image.
void PngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
// Must exist although it does nothing: given no flush function, libpng falls back to its own,
// which treats the io pointer as a C FILE, and here it is a Bytes.
void PngFlush(png_structp) {}

// Returns 1 to 5 for DXT1 to DXT5 and 0 for anything else, so callers use it both as a test for
// block compression and to pick the block size: 8 bytes for kind 1, 16 for the others.
int DxtKind(uint32_t format) {
  for (int k = 1; k <= 5; ++k)
    if (format == dc::FourCC('D', 'X', 'T', static_cast<char>('0' + k))) return k;
  return 0;
}

}  // namespace

// One device object of any sort: texture, level surface, plain surface or buffer. A level surface
// owns no bytes, so its data and pitches stay empty and the pixels must be reached through Owner.
// Code that indexes data directly on a surface therefore needs a plain one.
struct FakeObject {
  int isTexture;
  // Starts at 1 for the creator. A texture gains one more for each level surface taken from it, so
  // it outlives those surfaces even when its creator releases it first.
  int refs;
  int width, height, levels;
  uint32_t format;
  int pool;
  FakeObject* parent;  // a level surface: its texture
  int level;
  std::vector<Bytes> data;  // per level
  // Bytes from one row to the next, per level; for DXT formats a row here is a row of 4 x 4
  // blocks, not of pixels.
  std::vector<int> pitches;
  FakeDevice* device;
  int generation;           // the device that made it
  RECT dirty{0, 0, 0, 0};  // system-memory textures: what the next update copies
  int bufferKind = -1;      // vertex (0) or index (1) buffer: data[0] holds its bytes
};

namespace {

constexpr uint32_t kFourccYv12 = 0x32315659u;  // "YV12"

// A format the engine's table does not know counts as 4 bytes. The result means nothing for
// block-compressed data, so NewObject and At ask DxtKind first.
int BytesPerPixel(uint32_t format) {
  const ColorFormat* cf = GetColorFormatForD3DFormat(format);
  return cf != nullptr ? cf->bytesPerPixel : 4;
}

// Erasing from released matters because the allocator can hand out the address of a deleted object
// again; without it Stale would call the new object released.
FakeObject* Track(FakeDevice* d, FakeObject* o) {
  ++d->liveObjects;
  d->live.insert(o);
  d->released.erase(o);
  return o;
}

// Builds an object with one zeroed byte block per level and a single reference for the caller. The
// object keeps its full size while the local w and h are halved for each level.
FakeObject* NewObject(FakeDevice* d, int w, int h, int levels, uint32_t format, int pool, int isTexture) {
  auto* o = new FakeObject{isTexture, 1, w, h, levels, format, pool, nullptr, 0, {}, {}, d, d->generation};
  for (int i = 0; i < levels; ++i) {
    // Halving can reach 0 on the shorter side, and a level is at least one pixel: 8 x 2 gives
    // levels 8 x 2, 4 x 1, 2 x 1 and 1 x 1.
    int lw = w > 1 ? w : 1, lh = h > 1 ? h : 1;
    int kind = DxtKind(format), pitch;
    size_t size;
    if (kind) {
      // Partial blocks take whole ones. A 10 x 10 DXT1 level is 3 blocks wide, so the pitch is 3 *
      // 8 = 24 bytes and the size 24 * 3 = 72.
      pitch = ((lw + 3) / 4) * (kind == 1 ? 8 : 16);
      size = static_cast<size_t>(pitch) * ((lh + 3) / 4);
    } else if (format == kFourccYv12) {  // a luma plane, then half-size V and U planes
      pitch = lw;
      size = static_cast<size_t>(lw) * lh + 2 * static_cast<size_t>(lw / 2) * (lh / 2);
    } else {
      pitch = lw * BytesPerPixel(format);
      size = static_cast<size_t>(pitch) * lh;
    }
    o->data.emplace_back(size, 0);
    o->pitches.push_back(pitch);
    w /= 2, h /= 2;
  }
  if (isTexture && pool == kPoolSystemMem) o->dirty = RECT{0, 0, o->width, o->height};  // new: all dirty
  return Track(d, o);
}

// Address of a rectangle's top left corner in a level, or of the level's start for a null
// rectangle. Only left and top are read, and nothing is checked against the level's size.
uint8_t* At(FakeObject* t, int level, const RECT* r) {
  uint8_t* base = t->data[level].data();
  if (r == nullptr) return base;
  int kind = DxtKind(t->format);
  // In a compressed level the corner is found by block, so left and top should be multiples of 4.
  // In DXT1, left 8 and top 4 lead to one pitch plus 2 * 8 bytes.
  if (kind) return base + (r->top / 4) * t->pitches[level] + (r->left / 4) * (kind == 1 ? 8 : 16);
  return base + r->top * t->pitches[level] + r->left * BytesPerPixel(t->format);
}

// Ends an object whatever its reference count says. The address stays in released after the
// delete, so a later call naming it can be recognised by comparing pointers, without reading freed
// memory.
void Forget(FakeObject* o) {
  FakeDevice* d = o->device;
  --d->liveObjects;
  d->live.erase(o);
  d->released.insert(o);
  delete o;
}

// Drops one reference and deletes at zero. The release counter goes up only for textures, and
// before Forget, because the object's fields cannot be read afterwards.
void Unref(FakeObject* o) {
  if (--o->refs > 0) return;
  if (o->isTexture) ++o->device->textureReleases;
  Forget(o);
}

FakeDevice* Dev(void* c) { return static_cast<FakeDevice*>(c); }

// The gate's answer for a call: 0 to go on.
int Gate(void* c, const char* call, bool makesOrLocks) {
  FakeDevice* d = Dev(c);
  // An empty std::function throws when called, so its presence is tested first; any refusal is
  // turned into the one failure value the table uses.
  return d->gate && d->gate(call, makesOrLocks) != 0 ? -1 : 0;
}

// The object a call names, or null (after noting the fault) when this device does not
// hold it. Null names nothing and passes.
FakeObject* Held(void* c, const char* call, void* object) {
  FakeDevice* d = Dev(c);
  auto* o = static_cast<FakeObject*>(object);
  if (o == nullptr) return nullptr;
  // Membership in live is tested before Stale because only a live pointer may be dereferenced for
  // its generation. A pointer this device never made is also reported as released here, whereas
  // Stale on its own returns null for it.
  const char* what = d->live.count(o) == 0 ? "a released object" : d->Stale(o);
  if (what == nullptr) return o;
  d->faults.push_back(std::string(call) + " named " + what);
  return nullptr;
}

// A surface's texture and level (a plain surface is its own level 0).
FakeObject* Owner(FakeObject* s, int* level) {
  *level = s->parent != nullptr ? s->level : 0;
  return s->parent != nullptr ? s->parent : s;
}

// The colour formulas overshoot at both ends, and a plain cast would wrap: -1 would become 255
// instead of 0.
uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// A rectangle of a YV12 surface into a 32-bit surface, by the BT.601 video-range formulas.
int CopyYuvRect(FakeObject* from, const RECT* r, FakeObject* to, int x, int y) {
  int level;
  FakeObject* t = Owner(to, &level);
  // The target is judged by its texture's format, since a level surface may be passed; the source
  // is read directly as a plain surface.
  if (from->format != kFourccYv12 || BytesPerPixel(t->format) != 4) return -1;
  const int w = from->width, h = from->height;
  const uint8_t* luma = from->data[0].data();
  // The V plane comes before the U plane, each a quarter of the luma size for even dimensions. A 4
  // x 4 surface has luma at 0 to 15, V at 16 to 19 and U at 20 to 23.
  const uint8_t* vPlane = luma + static_cast<size_t>(w) * h;
  const uint8_t* uPlane = vPlane + static_cast<size_t>(w / 2) * (h / 2);
  for (int row = r->top; row < r->bottom; ++row)
    for (int col = r->left; col < r->right; ++col) {
      const int c = luma[row * w + col] - 16;
      // One chroma sample serves a 2 x 2 group of pixels: with w = 4, pixels (2,2), (3,2), (2,3)
      // and (3,3) all use index 1 * 2 + 1 = 3.
      const int chroma = (row / 2) * (w / 2) + col / 2;
      const int dU = uPlane[chroma] - 128, dV = vPlane[chroma] - 128;
      // Fixed-point factors scaled by 256, with 128 added to round; bytes go out as blue, green,
      // red, alpha. For Y 81, U 90, V 240, c is 65, dU -38 and dV 112: blue is -110 >> 8 = -1,
      // clamped to 0, green is 2 >> 8 = 0 and red is 65306 >> 8 = 255.
      const uint8_t px[4] = {Clamp255((298 * c + 516 * dU + 128) >> 8), Clamp255((298 * c - 100 * dU - 208 * dV + 128) >> 8),
                             Clamp255((298 * c + 409 * dV + 128) >> 8), 255};
      std::memcpy(t->data[level].data() + (y + row - r->top) * t->pitches[level] + (x + col - r->left) * 4, px, 4);
    }
  return 0;
}

}  // namespace

// Only objects of the generation now ending are reported, so a leftover is noted once and not
// again at later device changes. Leftovers stay in live, where Stale tells them apart by their
// older generation, so the number must go up after the loop.
void FakeDevice::NewDevice() {
  for (const void* o : live)
    if (static_cast<const FakeObject*>(o)->generation == generation)
      faults.push_back("an object was still held when the device was made again");
  ++generation;
}

const char* FakeDevice::Stale(const void* object) const {
  // Tested first because a released object's memory is gone; the generation may be read only from
  // a live one.
  if (released.count(object) != 0) return "a released object";
  if (live.count(object) != 0 && static_cast<const FakeObject*>(object)->generation != generation)
    return "an object of an earlier device";
  return nullptr;
}

// Fills the call table and hands it to the engine. The lambdas capture nothing, so that they
// convert to plain function pointers, and find their device through the context argument. This
// FakeDevice must therefore stay at its address while calls can arrive. Counters, gate and live
// objects are left as they were.
void FakeDevice::Install(bool extended, bool squareOnly) {
  table = TextureCallTable{};
  table.context = this;
  table.extendedDevice = extended ? 1 : 0;
  table.squareOnly = squareOnly ? 1 : 0;
  table.createTexture = [](void* c, int w, int h, int levels, uint32_t, uint32_t format, int pool, void** out) {
    auto* d = Dev(c);
    *out = nullptr;
    // The gate is asked before the countdown below, so a refusal by the gate does not use up one
    // of the planned failures, and neither kind counts as a texture created.
    if (Gate(c, "CreateTexture", true) != 0) return -1;
    if (d->failCreateTexture > 0) {
      --d->failCreateTexture;
      return -1;
    }
    ++d->texturesCreated;
    if (pool == kPoolSystemMem) ++d->systemTexturesCreated;
    *out = NewObject(d, w, h, levels, format, pool, 1);
    return 0;
  };
  table.getSurfaceLevel = [](void* c, void* tex, int level, void** out) {
    *out = nullptr;
    // Held runs before the gate, so naming a stale object is recorded as a fault even when the
    // gate would have refused the call.
    FakeObject* t = Held(c, "GetSurfaceLevel", tex);
    if (t == nullptr || Gate(c, "GetSurfaceLevel", false) != 0) return -1;
    auto* s = new FakeObject{0, 1, t->width >> level, t->height >> level, 1, t->format, t->pool, t, level, {}, {}, t->device, t->generation};
    // This reference keeps the texture alive under its surface and is given back when the surface
    // is released.
    ++t->refs;
    *out = Track(t->device, s);
    return 0;
  };
  table.lockTexture = [](void* c, void* tex, int level, const RECT* r, uint32_t, void** bits, int* pitch) {
    FakeObject* t = Held(c, "LockRect", tex);
    if (t == nullptr || Gate(c, "LockRect", true) != 0 || level >= t->levels) return -1;
    // Only locks of level 0 mark a region as changed; writing through another level alone does not
    // widen what updateTexture copies.
    if (t->pool == kPoolSystemMem && level == 0) {
      RECT add = r != nullptr ? *r : RECT{0, 0, t->width, t->height};
      RECT& d = t->dirty;
      // An empty region is replaced rather than joined, since joining with 0, 0 would stretch it
      // to the corner. Otherwise the result is the bounding box: {2,2,4,4} with {6,1,8,3} gives
      // {2,1,8,4}.
      if (d.right <= d.left || d.bottom <= d.top) d = add;
      else d = RECT{std::min(d.left, add.left), std::min(d.top, add.top), std::max(d.right, add.right), std::max(d.bottom, add.bottom)};
    }
    *bits = At(t, level, r);
    *pitch = t->pitches[level];
    return 0;
  };
  table.unlockTexture = [](void* c, void* tex, int) {
    return Held(c, "UnlockRect", tex) != nullptr && Gate(c, "UnlockRect", false) == 0 ? 0 : -1;
  };
  table.updateTexture = [](void* c, void* src, void* dst) {
    FakeObject* s = Held(c, "UpdateTexture", src);
    FakeObject* t = Held(c, "UpdateTexture", dst);
    // Counted before the checks, so refused calls are included, unlike updateSurfaceCalls, which
    // goes up only once the objects and the gate have passed.
    ++Dev(c)->updateTextureCalls;
    if (s == nullptr || t == nullptr || Gate(c, "UpdateTexture", false) != 0) return -1;
    if (s->width != t->width || s->height != t->height || s->format != t->format) return -1;
    // Like the device: only the dirty region, scaled to each level, then clean.
    const int bytes = BytesPerPixel(s->format);
    for (int i = 0; i < t->levels && i < s->levels; ++i) {
      // Compressed levels are copied whole, whatever the dirty region is.
      if (DxtKind(s->format)) {
        t->data[i] = s->data[i];
        continue;
      }
      RECT r{s->dirty.left >> i, s->dirty.top >> i, s->dirty.right >> i, s->dirty.bottom >> i};
      // Shifting can shrink a narrow region to nothing: left 4 and right 5 both become 2 at level
      // 1. Widening it to one pixel, 2 to 3, still carries the change into the smaller level.
      if (r.right <= r.left) r.right = r.left + 1;
      if (r.bottom <= r.top) r.bottom = r.top + 1;
      // The rows, and the right edge inside the copy, are cut to the level's size, taken as at
      // least 1, so a region reaching past the edge does not run over the block.
      for (int y = r.top; y < r.bottom && y < std::max(t->height >> i, 1); ++y)
        std::memcpy(t->data[i].data() + y * t->pitches[i] + r.left * bytes, s->data[i].data() + y * s->pitches[i] + r.left * bytes,
                    static_cast<size_t>((std::min<int>(r.right, std::max(t->width >> i, 1)) - r.left) * bytes));
    }
    s->dirty = RECT{0, 0, 0, 0};
    return 0;
  };
  table.colorFill = [](void* c, void* surface, const RECT* r, uint32_t color) {
    FakeObject* s = Held(c, "ColorFill", surface);
    if (s == nullptr || Gate(c, "ColorFill", false) != 0) return -1;
    int level;
    FakeObject* t = Owner(s, &level);
    RECT all{0, 0, t->width >> level, t->height >> level};
    if (r == nullptr) r = &all;
    // A fill of a format that is not 4 bytes per pixel reports success but leaves the pixels
    // alone, so a test cannot read the colour back from one.
    if (BytesPerPixel(t->format) != 4) return 0;
    for (int y = r->top; y < r->bottom; ++y)
      for (int x = r->left; x < r->right; ++x)
        std::memcpy(t->data[level].data() + y * t->pitches[level] + x * 4, &color, 4);
    return 0;
  };
  table.createRenderTarget = [](void* c, int w, int h, uint32_t f, int, int, void** out) {
    *out = nullptr;
    if (Gate(c, "CreateRenderTarget", true) != 0) return -1;
    *out = NewObject(Dev(c), w, h, 1, f, kPoolDefault, 0);
    return 0;
  };
  table.createDepthSurface = [](void* c, int w, int h, uint32_t f, int, int, void** out) {
    *out = nullptr;
    if (Gate(c, "CreateDepthStencilSurface", true) != 0) return -1;
    *out = NewObject(Dev(c), w, h, 1, f, kPoolDefault, 0);
    return 0;
  };
  table.createOffscreenSurface = [](void* c, int w, int h, uint32_t f, void** out) {
    *out = nullptr;
    if (Gate(c, "CreateOffscreenPlainSurface", true) != 0) return -1;
    *out = NewObject(Dev(c), w, h, 1, f, kPoolSystemMem, 0);
    return 0;
  };
  table.lockSurface = [](void* c, void* surface, const RECT* r, uint32_t, void** bits, int* pitch) {
    auto* d = Dev(c);
    FakeObject* s = Held(c, "LockRect", surface);
    if (s == nullptr || Gate(c, "LockRect", true) != 0) return -1;
    // Lets a test fail the next few surface locks that the gate has allowed; texture locks do not
    // use this counter.
    if (d->failLockSurface > 0) {
      --d->failLockSurface;
      return -1;
    }
    int level;
    FakeObject* t = Owner(s, &level);
    *bits = At(t, level, r);
    *pitch = t->pitches[level];
    return 0;
  };
  table.unlockSurface = [](void* c, void* surface) {
    return Held(c, "UnlockRect", surface) != nullptr && Gate(c, "UnlockRect", false) == 0 ? 0 : -1;
  };
  table.updateSurface = [](void* c, void* src, const RECT* r, void* dst, int x, int y) {
    FakeObject* s = Held(c, "UpdateSurface", src);
    FakeObject* d = Held(c, "UpdateSurface", dst);
    if (s == nullptr || d == nullptr || Gate(c, "UpdateSurface", false) != 0) return -1;
    ++Dev(c)->updateSurfaceCalls;
    int level, sourceLevel;
    FakeObject* dt = Owner(d, &level);
    FakeObject* st = Owner(s, &sourceLevel);  // an offscreen surface or a texture's level
    const int kind = DxtKind(st->format);
    if (kind != 0) {  // whole blocks, a row of blocks at a time
      // The width is rounded up to whole blocks: for a DXT1 rectangle {8,4,16,12}, two blocks make
      // 16 bytes, and the loop copies the block rows at 4 and 8.
      const size_t rowBytes = static_cast<size_t>((r->right - r->left + 3) / 4) * (kind == 1 ? 8 : 16);
      for (int row = r->top; row < r->bottom; row += 4) {
        // At reads only left and top, so the right and bottom values here just complete the
        // rectangles.
        const RECT from{r->left, row, r->right, row + 4}, to{x, y + row - r->top, x + 1, y + row - r->top + 4};
        std::memcpy(At(dt, level, &to), At(st, sourceLevel, &from), rowBytes);
      }
      return 0;
    }
    int bytes = BytesPerPixel(st->format);
    for (int row = r->top; row < r->bottom; ++row)
      std::memcpy(dt->data[level].data() + (y + row - r->top) * dt->pitches[level] + x * bytes,
                  st->data[sourceLevel].data() + row * st->pitches[sourceLevel] + r->left * bytes,
                  static_cast<size_t>((r->right - r->left) * bytes));
    return 0;
  };
  // The caller gives the pixel size and its own pitch, so rows can be packed differently from the
  // surface. The rectangle is required; null is not taken as the whole surface.
  table.readSurface = [](void* c, void* surface, const RECT* r, void* out, int outPitch, int bytes) {
    FakeObject* s = Held(c, "ReadSurface", surface);
    if (s == nullptr || Gate(c, "ReadSurface", false) != 0) return -1;
    int level;
    FakeObject* t = Owner(s, &level);
    for (int row = r->top; row < r->bottom; ++row)
      std::memcpy(static_cast<uint8_t*>(out) + (row - r->top) * outPitch,
                  t->data[level].data() + row * t->pitches[level] + r->left * bytes, static_cast<size_t>((r->right - r->left) * bytes));
    return 0;
  };
  table.getRenderTargetData = [](void* c, void* renderTarget, void* destination) {
    FakeObject* s = Held(c, "GetRenderTargetData", renderTarget);
    FakeObject* d = Held(c, "GetRenderTargetData", destination);
    if (s == nullptr || d == nullptr || Gate(c, "GetRenderTargetData", false) != 0) return -1;
    // With size and format equal the whole block can be copied at once. Both objects must be plain
    // surfaces, because data[0] is used without going through Owner.
    if (s->width != d->width || s->height != d->height || s->format != d->format) return -1;
    d->data[0] = s->data[0];
    return 0;
  };
  table.chooseMultiSample = [](void*, uint32_t, int*, int*, int) { return 0; };
  table.createBuffer = [](void* c, int kind, uint32_t length, uint32_t, uint32_t format, int pool, void** out) {
    auto* d = Dev(c);
    *out = nullptr;
    if (Gate(c, kind ? "CreateIndexBuffer" : "CreateVertexBuffer", true) != 0) return -1;
    // Built directly and not by NewObject, because a buffer's length is already in bytes and must
    // not be multiplied by a pixel size.
    auto* o = new FakeObject{0, 1, static_cast<int>(length), 1, 1, format, pool, nullptr, 0, {}, {}, d, d->generation};
    o->bufferKind = kind;
    o->data.emplace_back(length, 0);
    o->pitches.push_back(static_cast<int>(length));
    *out = Track(d, o);
    return 0;
  };
  table.lockBuffer = [](void* c, void* buffer, uint32_t offset, uint32_t size, void** data, uint32_t) {
    FakeObject* o = Held(c, "Lock", buffer);
    if (o == nullptr || Gate(c, "Lock", true) != 0) return -1;
    // The offset is checked first so that the unsigned subtraction cannot wrap. In a 100-byte
    // buffer, offset 90 with size 20 is refused because only 10 bytes remain.
    if (o->bufferKind < 0 || offset > o->data[0].size() || size > o->data[0].size() - offset) return -1;
    *data = o->data[0].data() + offset;
    return 0;
  };
  table.unlockBuffer = [](void* c, void* buffer) {
    return Held(c, "Unlock", buffer) != nullptr && Gate(c, "Unlock", false) == 0 ? 0 : -1;
  };
  table.release = [](void* c, void* object) -> uint32_t {
    // Release goes through whatever the gate says: a lost device still lets objects go.
    FakeObject* o = Held(c, "Release", object);
    // A stale object is neither freed nor counted down; only the fault noted by Held remains.
    if (o == nullptr) return 0;
    if (o->parent != nullptr) {  // a level surface
      // The parent is read before Forget deletes the surface. Unref then gives back the reference
      // taken by getSurfaceLevel, which may delete the texture too.
      FakeObject* t = o->parent;
      Forget(o);
      Unref(t);
      return 0;
    }
    Unref(o);
    return 0;
  };
  table.createYuvSurface = [](void* c, int w, int h, uint32_t fourcc, void** out) {
    *out = nullptr;
    if (fourcc != kFourccYv12 || Gate(c, "CreateOffscreenPlainSurface", true) != 0) return -1;
    *out = NewObject(Dev(c), w, h, 1, fourcc, kPoolDefault, 0);
    return 0;
  };
  table.copyYuvRect = [](void* c, void* src, const RECT* r, void* dst, int x, int y) {
    FakeObject* s = Held(c, "StretchRect", src);
    FakeObject* d = Held(c, "StretchRect", dst);
    if (s == nullptr || d == nullptr || Gate(c, "StretchRect", false) != 0) return -1;
    return CopyYuvRect(s, r, d, x, y);
  };
  G_D3D_InstallTextureCalls(&table);
}

// Lets a test look at the bytes without a table call: no gate, no fault and no dirty region. The
// pointer must name a live texture, and the level must exist.
uint8_t* FakeDevice::Level(void* texture, int level, int* pitch, int* width, int* height) {
  auto* t = static_cast<FakeObject*>(texture);
  if (pitch) *pitch = t->pitches[level];
  if (width) *width = t->width >> level > 0 ? t->width >> level : 1;
  if (height) *height = t->height >> level > 0 ? t->height >> level : 1;
  return t->data[level].data();
}

// The result points into the object itself, so it is valid only until the buffer is released.
const Bytes* FakeDevice::BufferBytes(void* buffer, uint32_t* format) {
  auto* o = static_cast<FakeObject*>(buffer);
  if (o == nullptr || o->bufferKind < 0) return nullptr;
  if (format != nullptr) *format = o->format;
  return &o->data[0];
}

// Reads four bytes as one value, so it fits only 32-bit formats; x and y are not checked.
uint32_t FakeDevice::Pixel32(void* texture, int level, int x, int y) {
  int pitch;
  uint8_t* p = Level(texture, level, &pitch, nullptr, nullptr);
  uint32_t v;
  std::memcpy(&v, p + y * pitch + x * 4, 4);
  return v;
}

void FillTestFormatTable() {
  D3DLayerFlags& d = D3DLayer();
  // The position of an entry is its index in the engine's table, so the order must stay as it is.
  const uint32_t table[19] = {dc::kFmtR5G6B5,   dc::kFmtX8R8G8B8, dc::kFmtA4R4G4B4, dc::kFmtA8R8G8B8, dc::kFmtA1R5G5B5,
                              dc::kFmtA8R8G8B8, dc::kFmtDxt1,     dc::kFmtDxt2,     dc::kFmtDxt3,     dc::kFmtDxt4,
                              dc::kFmtDxt5,     dc::kFmtR5G6B5,   dc::kFmtX8R8G8B8, dc::kFmtA8R8G8B8, 0,
                              0,                dc::kFmtX8R8G8B8, dc::kFmtA8R8G8B8, dc::kFmtD16};
  std::memcpy(d.formatTable, table, sizeof(table));
}

// Touches only limits, formats and the call table; unlike StartTestGraphics it leaves the running
// flags and graphics settings as the caller has them.
void InstallTestTextures(FakeDevice* device) {
  D3DLayerFlags& d = D3DLayer();
  d.maxTextureWidth = d.maxTextureHeight = d.textureSizeLimit = 2048;
  d.pow2OnlyCap = 1;
  FillTestFormatTable();
  device->Install(true, false);
}

void StartTestGraphics(bool direct3D, FakeDevice* device, bool extended, bool squareOnly) {
  GraphicsSystemState& g = GraphicsSystem();
  g.screenWidth = 640, g.screenHeight = 480, g.colorBits = 32;
  g.running = 1;
  g.direct3DInUse = direct3D ? 1 : 0;
  g.graphicTableLock = nullptr;
  D3DLayerFlags& d = D3DLayer();
  d.maxTextureWidth = d.maxTextureHeight = 2048;
  d.textureSizeLimit = 2048;
  d.pow2OnlyCap = 1;
  d.conditionalNonPow2Cap = 0;
  FillTestFormatTable();
  SystemState().active = 1;
  ResetGraphicsSettings();
  // Set after the reset, so this key is the value the tests start with whatever the reset chose.
  SetColorKey(255, 0, 255);
  if (direct3D && device != nullptr) device->Install(extended, squareOnly);
}

void StopTestGraphics() {
  // Graphics and pooled textures go while the call table is still installed, so that their device
  // objects can be released through it; only then is the table taken away.
  DeleteAllGraphics();
  DeleteAllLights();  // settings reset at start creates the default light
  G_D3D_DestroyTempTexturePool();
  G_D3D_InstallTextureCalls(nullptr);
  ResetGraphicTable();
  GraphicsSystem().running = 0;
  GraphicsSystem().direct3DInUse = 0;
}

int StartSoftwareScreenGraphics() {
  StartTestGraphics(false, nullptr);
  // A failure here returns with the test graphics already started but the engine not yet marked as
  // initialised.
  if (BuildMemImgLookupTables() != 0) return -1;
  SystemState().initialised = 1;
  SystemState().active = 1;
  return SetUpSoftwareScreen();
}

void StopSoftwareScreenGraphics() {
  ReleasePrimarySurfaceMemImg();
  // Cleared so that it does not go on pointing at a screen whose memory was just released.
  SoftDrawTarget = nullptr;
  StopTestGraphics();
  SystemState().initialised = 0;
}

namespace {
// The real processor count while a test uses its own. There is one slot, so a start must be
// followed by EndOneLoaderThread before the next start, or the changed count would be saved as the
// real one.
int g_processors = 0;
}  // namespace

int StartLoaderThreadsWithPlaces(int places) {
  EngineSystemState& s = SystemState();
  g_processors = s.processorCount;
  s.processorCount = places + 1;
  // The calling thread becomes the main thread, so it is the one that must serve requests, for
  // example through ServeUntilJobsEnd.
  s.mainThreadId = PlatformCurrentThreadId();
  return StartLoaderThreads();
}

void EndOneLoaderThread() {
  EndLoaderThreads();
  // Restored only after the threads have ended, so they do not see the count change while running.
  SystemState().processorCount = g_processors;
}

bool ServeUntilJobsEnd() {
  // A steady clock keeps the limit right if the system time is changed. It is checked between
  // rounds, so it cannot cut short a single request that blocks.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (GetAsyncLoadJobCount() != 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    ProcessMainThreadRequests();
    std::this_thread::yield();
  }
  return true;
}

std::string LoaderThreadsText() {
  const EngineSystemState& s = SystemState();
  std::string text = "loader threads running " + std::to_string(s.loaderRunning) + " of " +
                     std::to_string(s.loaderMaxRunning) + ", device holds " + std::to_string(CountLoaderDeviceHolds());
  for (int i = 0; i < kLoaderThreadCount; ++i) {
    const LoaderThreadSlot& slot = s.loaders[i];
    // Being suspended counts as idle only when no other flag is set; a thread suspended in the
    // middle of a job is still listed, since that is what explains a hang.
    if (slot.thread == nullptr || slot.exited || (slot.suspended && !slot.busy && !slot.waiting && !slot.parked))
      continue;  // gone, or idle
    text += "; thread " + std::to_string(i) + (slot.busy ? " busy" : "") + (slot.waiting ? " waiting" : "") +
            (slot.parked ? " parked" : "") + (slot.suspended ? " suspended" : " running");
  }
  return text;
}

int CountParkedLoaderThreads() {
  EnterAsyncLoadLock();
  int count = 0;
  for (const LoaderThreadSlot& slot : SystemState().loaders) count += slot.parked;
  LeaveAsyncLoadLock();
  return count;
}

bool ReadGraphic(int graphic, std::vector<uint32_t>* out, int* width, int* height) {
  PixelImage img{};
  if (ReadGraphicIntoPixelImage(graphic, &img, nullptr) != 0) return false;
  // Pixels are stored row by row without padding, so (x, y) is at y * width + x. The outputs are
  // written only after the read has succeeded.
  out->assign(static_cast<size_t>(img.width) * img.height, 0);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) (*out)[static_cast<size_t>(y) * img.width + x] = GetPixelImagePixelArgb(&img, x, y);
  *width = img.width;
  *height = img.height;
  FreePixelImage(&img);
  return true;
}

// Encodes row by row, calling argb from the top left to the bottom right. Without alpha the top
// byte of a colour is dropped: 0xFF0AC81E is stored as 0A C8 1E.
Bytes MakePng(int width, int height, const PixelFn& argb, bool withAlpha) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here, so the point is set before the first write; a
  // failed encoding gives an empty result rather than a partial file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return Bytes{};
  }
  png_set_write_fn(png, &out, PngWrite, PngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               withAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const int channels = withAlpha ? 4 : 3;
  Bytes row(static_cast<size_t>(width) * channels);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t c = argb(x, y);
      uint8_t* p = &row[static_cast<size_t>(x) * channels];
      p[0] = static_cast<uint8_t>(c >> 16), p[1] = static_cast<uint8_t>(c >> 8), p[2] = static_cast<uint8_t>(c);
      if (withAlpha) p[3] = static_cast<uint8_t>(c >> 24);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes MakeBmp(int width, int height, const PixelFn& argb) {
  // BMP rows are padded to a multiple of 4 bytes: width 5 needs 15 bytes and takes (15 + 3) & ~3 =
  // 16.
  const int rowBytes = (width * 3 + 3) & ~3;
  const uint32_t dataSize = static_cast<uint32_t>(rowBytes * height), fileSize = 54 + dataSize;
  // Zero filling supplies the row padding and the header fields not set below, among them the
  // compression field, where 0 means uncompressed. The 54 bytes are the 14-byte file header and
  // the 40-byte info header.
  Bytes out(fileSize, 0);
  // Copies in the host's byte order, which matches the file format on little-endian machines.
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&out[at], &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&out[at], &v, 2); };
  out[0] = 'B', out[1] = 'M';
  put32(2, fileSize);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  put16(26, 1);
  put16(28, 24);
  put32(34, dataSize);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // A positive height means the bottom row comes first, so file row 0 takes image row height -
      // 1.
      uint32_t c = argb(x, height - 1 - y);
      uint8_t* p = &out[54 + static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x) * 3];
      p[0] = static_cast<uint8_t>(c), p[1] = static_cast<uint8_t>(c >> 8), p[2] = static_cast<uint8_t>(c >> 16);
    }
  return out;
}

std::string TempPath(const std::string& name) {
#ifdef _WIN32
  const char* dir = std::getenv("TEMP");
  return std::string(dir != nullptr ? dir : ".") + "\\" + name;
#else
  // /tmp is shared by every tree's runs (native and ThreadSanitizer at once, other
  // checkouts): a fixed name lets one run's set-up or clean-up take another's file.
  const char* dir = std::getenv("TMPDIR");
  // The process id keeps runs apart while the same name still gives the same path throughout one
  // process, so set-up and clean-up agree.
  return std::string(dir != nullptr ? dir : "/tmp") + "/" + std::to_string(getpid()) + "-" + name;
#endif
}

namespace {
FileAccessTable g_ungatedFiles;
FileOpenGate g_fileGate;

StreamHandle GatedFileOpen(const char* name, int useCache, int unused, int asyncRead) {
  FileOpenGate& gate = g_fileGate;
  // Opens on other threads pass straight through, so the main thread does not get stuck at a gate
  // it has to open itself. The shut flag is read before the name because Shut stores them in the
  // opposite order, and an empty name holds nothing back.
  if (IsOnLoaderThread() && gate.shut.load() && !gate.name.empty() && std::strstr(name, gate.name.c_str())) {
    // Set before waiting, so that WaitReached can return while the thread is still held.
    gate.reached.store(true);
    while (gate.shut.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(gate.afterOpen);
  }
  return g_ungatedFiles.open(name, useCache, unused, asyncRead);
}
}  // namespace

void FileOpenGate::Shut(const std::string& fileName) {
  // Keeps only the last path part: "a/b.png" gives "b.png". With no separator, find_last_of
  // returns npos, and adding 1 wraps to 0, which keeps the whole string.
  name = fileName.substr(fileName.find_last_of("/\\") + 1);
  // Cleared before the gate shuts, so an arrival at the newly shut gate is not erased. Opening
  // leaves the flag set, so it tells of an arrival since the last Shut, not of a thread waiting
  // now.
  reached.store(false);
  shut.store(true);
}

bool FileOpenGate::WaitReached(std::chrono::milliseconds bound) const {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!reached.load()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

FileOpenGate& TheFileOpenGate() { return g_fileGate; }

void InstallFileOpenGate(std::chrono::milliseconds afterOpen) {
  g_fileGate.Open();
  g_fileGate.name.clear();
  g_fileGate.afterOpen = afterOpen;
  // Saved before the gated table goes in, since GatedFileOpen forwards to this copy. There is one
  // copy, so an install should be removed before the next one.
  g_ungatedFiles = *GetFileAccessTable();
  FileAccessTable gated = g_ungatedFiles;
  gated.open = GatedFileOpen;
  InstallFileAccessTable(&gated);
}

void RemoveFileOpenGate() {
  // Opened first so that a held thread can go on; it still opens its file through the saved table,
  // which stays filled.
  g_fileGate.Open();
  InstallFileAccessTable(&g_ungatedFiles);
}

namespace {
constexpr uint32_t kMarkerColour = 0xFF0AC81Eu;
const Bytes& MarkerPng() {
  // Encoded once and kept for the life of the program, so the memory handed to a load stays valid
  // for as long as the graphic exists.
  static const Bytes png = MakePng(4, 4, [](int, int) { return kMarkerColour; });
  return png;
}
}  // namespace

// Forgets earlier markers without deleting them; End is what deletes them.
void ReusedValueMarkers::Begin() {
  markers_.clear();
  SetGraphicValueReuseForTests(1);
}

int ReusedValueMarkers::Mark() {
  const Bytes& png = MarkerPng();
  GraphicLoadParams p;
  InitGraphicLoadParams(&p);
  const int marker =
      LoadGraphicFromMemoryWithParams(&p, 0, -1, png.data(), static_cast<int>(png.size()), nullptr, 0, 0, 0, 0);
  // A failed load is not recorded, so Check judges only markers that really existed.
  if (marker != -1) markers_.push_back(marker);
  return marker;
}

bool ReusedValueMarkers::IsMarker(int handle) const {
  return std::find(markers_.begin(), markers_.end(), handle) != markers_.end();
}

// Stops at the first marker that is wrong. Deletion is tested before the read-back, so that a
// deleted marker is told apart from one that merely cannot be read.
std::string ReusedValueMarkers::Check() const {
  for (const int marker : markers_) {
    const std::string name = "marker " + std::to_string(marker);
    if (IsGraphicUsable(marker) != 1) return name + " was deleted through a value the engine kept";
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    if (!ReadGraphic(marker, &pixels, &w, &h)) return name + " cannot be read back";
    if (w != 4 || h != 4) return name + " changed its size";
    // Alpha is masked off because the marker's PNG has no alpha channel; only the colour 0x0AC81E
    // is compared.
    for (const uint32_t p : pixels)
      if ((p & 0xFFFFFF) != (kMarkerColour & 0xFFFFFF)) return name + " has pixels written through a value the engine kept";
  }
  return "";
}

void ReusedValueMarkers::End() {
  for (const int marker : markers_) DeleteGraphicHandle(marker);
  markers_.clear();
  SetGraphicValueReuseForTests(0);
}

// Returns -1 when the image cannot be created. After success the caller owns it and gives it back
// with FreePixelImage, as ReadGraphic does with its own.
int MakeOneColourImage(int w, int h, int r, int g, int b, PixelImage* out) {
  if (CreateArgb8PixelImage(w, h, out) != 0) return -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) SetPixelImagePixel(out, x, y, r, g, b, 255);
  return 0;
}
