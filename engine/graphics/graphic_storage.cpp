/*
 * Builds and tears down what holds a graphic's pixels: Direct3D textures cut into tiles, or one
 * memory image for the software renderer. Creation goes from a handle through a format description
 * and tile grid to a storage record, which is attached to the handle's record before its textures
 * or memory image are made; the draw tiles come last. Direct calls and loader-thread jobs share
 * this route, and the loaderThread flag decides who deletes the handle on failure. Around a device
 * loss the textures are released and re-created in place while the storage records stay.
 */
#include "engine/graphics/graphic_storage.h"

#include <algorithm>

#include "engine/graphics/device_calls.h"
#include "engine/graphics/format_table.h"
#include "engine/graphics/forwarded_calls.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphics_log.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/system_link.h"
#include "engine/graphics/texture_calls.h"
#include "engine/image/pixel_image.h"
#include "engine/softrender/memimg.h"
#include "engine/system/async_load.h"
#include "engine/system/loader_threads.h"
#include "engine/system/memory.h"

namespace {

// The smaller of the two side limits serves both directions. If either is 0, 2048 stands in, so
// the splitter gets no zero limit from here.
int DeviceMaxTextureSize() {
  const D3DLayerFlags& d = D3DLayer();
  int m = std::min(d.maxTextureWidth, d.maxTextureHeight);
  return m > 0 ? m : 2048;
}

// A device with the conditional cap takes other sizes under certain conditions, so it is not held
// to powers of two.
bool DeviceWantsPow2() {
  const D3DLayerFlags& d = D3DLayer();
  return d.pow2OnlyCap && !d.conditionalNonPow2Cap;
}

// Halves until both sides are 1, the shorter one waiting at 1: 640 x 480 gives 10 levels (640,
// 320, 160, 80, 40, 20, 10, 5, 2, 1).
int FullMipChain(int w, int h) {
  int levels = 1;
  while (w > 1 || h > 1) {
    w = std::max(w / 2, 1);
    h = std::max(h / 2, 1);
    ++levels;
  }
  return levels;
}

// A failed set-up leaves no half-built graphic behind. On a loader thread the graphic is
// its job's, which deletes it while it is still marked loading: deleted here, its value
// could be a caller's new graphic by the time the job let go of it.
int FailSetUp(int handle, int loaderThread) {
  if (!loaderThread) DeleteGraphicHandle(handle);
  return -1;
}

// Direct3D is the renderer, with or without a device: a device awaited after a loss is
// Direct3D's as much as one released.
bool Direct3DRenderer() { return GraphicsSystem().direct3DInUse != 0 || GraphicsSystem().deviceAwaited != 0; }

// Settings are applied first and the renderer's branch last, because that branch overrides them:
// software storage drops the managed pool, mip levels and alpha test whatever was asked for.
void FillDescription(const GraphicCreateSettings& s, int width, int height, int alpha, int palette, int kind, int mips,
                     GraphicFormatDesc* d) {
  const bool d3d = Direct3DRenderer();
  *d = GraphicFormatDesc{};
  d->direct3D = d3d ? 1 : 0;
  d->managedPool = static_cast<uint8_t>(s.managedPool);
  d->specialKind = static_cast<uint8_t>(kind);
  int levels = mips;
  // A count passed by the caller wins; -1 leaves the choice to the settings.
  if (mips == -1) levels = s.mipLevels == -1 ? FullMipChain(width, height) : s.mipLevels == 0 ? 1 : s.mipLevels;
  d->mipLevels = static_cast<uint8_t>(levels);
  // Depth comes from the settings if given, else 32 for a Direct3D graphic with alpha, else the
  // screen's depth.
  int bits = s.colorBits != 0 ? s.colorBits : (d3d && alpha == 1) ? 32 : GraphicsSystem().colorBits;
  if (s.drawable == 1) {
    d->alphaChannel = static_cast<uint8_t>(s.drawableAlpha);
    d->drawable = 1;
    // Direct3D does not allow render targets in the managed pool, so a drawable graphic gives up
    // that flag.
    d->managedPool = d->alphaTest = d->blendImage = 0;
    d->mipLevels = 1;
    d->multiSampleCount = static_cast<uint8_t>(s.multiSampleCount);
    d->multiSampleQuality = static_cast<uint8_t>(s.multiSampleQuality);
    d->specialKind = s.drawableFloat == 0 ? 0 : bits == 16 ? 6 : 7;
  } else {
    d->alphaChannel = static_cast<uint8_t>(alpha);
    d->drawable = 0;
    d->alphaTest = static_cast<uint8_t>(s.alphaTest);
    d->blendImage = static_cast<uint8_t>(s.blendImage);
  }
  if (d3d) {
    d->colorBits = static_cast<uint8_t>(bits);
    d->software = 0;
    if (d->alphaChannel) d->alphaTest = 0;
    // A blend image is forced to 32 bits with alpha, whatever depth was chosen above.
    if (d->blendImage) {
      d->colorBits = 32;
      d->alphaChannel = 1;
      d->drawable = 0;
      d->alphaTest = 0;
    }
  } else {
    d->specialKind = 0;
    d->colorBits = static_cast<uint8_t>(s.colorBits != 0 ? s.colorBits : GraphicsSystem().colorBits);
    d->software = 1;
    d->palette = static_cast<uint8_t>(palette);
    d->managedPool = 0;
    d->drawable = d->blendImage ? 0 : 1;
    d->mipLevels = 0;
    d->alphaTest = 0;
  }
}

// Row-major tile grid; on a square-only device every oblong tile is cut into squares.
int BuildTileGrid(const GraphicCreateSettings& s, const GraphicFormatDesc& d, int width, int height,
                  OrigTextureTile* tiles, int squareOnly) {
  // This asks for a single tile, but a side longer than the limit is still split.
  const int one = (d.blendImage || d.drawable || s.oneTile) ? 1 : 0;
  const int pow2 = d.drawable ? 0 : 1;
  int cols[kMaxStorageTiles], rows[kMaxStorageTiles];
  int nc = SplitTextureLength(s.tilingLimit, width, cols, one, pow2);
  int nr = SplitTextureLength(s.tilingLimit, height, rows, one, pow2);
  // Both counts are checked before the arrays are read: the splitter returns the full count even
  // when it stopped writing at kMaxStorageTiles.
  if (nc > kMaxStorageTiles || nr > kMaxStorageTiles || nc * nr > kMaxStorageTiles) return -1;
  int count = 0;
  for (int j = 0, y = 0; j < nr; y += rows[j], ++j)
    for (int i = 0, x = 0; i < nc; x += cols[i], ++i) tiles[count++] = OrigTextureTile{nullptr, nullptr, nullptr, nullptr, x, y, 0, 0, cols[i], rows[j]};
  if (!squareOnly) return count;
  // Holds the original count, so squares appended below are not visited again.
  const int grid = count;
  for (int k = 0; k < grid; ++k) {
    int tw = tiles[k].textureWidth, th = tiles[k].textureHeight;
    if (tw == th) continue;
    // A 512 x 128 tile has side 128 and extra 512 / 128 - 1 = 3: it shrinks to 128 x 128 in its
    // own slot, and three copies follow at x + 128, + 256 and + 384.
    int side = std::min(tw, th), extra = std::max(tw, th) / side - 1;
    if (count + extra > kMaxStorageTiles) return -1;
    tiles[k].textureWidth = tiles[k].textureHeight = side;
    for (int e = 1; e <= extra; ++e) {
      OrigTextureTile t = tiles[k];
      if (tw > th) t.x += side * e; else t.y += side * e;
      tiles[count++] = t;
    }
  }
  return count;
}

int CreateSoftwareStorage(SharedImageRecord* st) {
  const GraphicFormatDesc& d = st->desc;
  // Leaves before textureFormat is set, so a blend image keeps the 0 of the zeroed record.
  if (d.blendImage) {
    if (CreateMemImg(&st->memImg, st->width, st->height, -1, 0, MemImgFormat_Byte, 0, 0, 0, nullptr) != 0)
      return GLog("ブレンド画像用メモリイメージの作成に失敗しました\n");
    return 0;
  }
  const int wide = d.colorBits == 32 ? 1 : 0;
  // Gives 18 or 19 for 16 bits and 20 or 21 for 32 bits, the odd value having alpha.
  st->textureFormat = (wide ? 20 : 18) + (d.alphaChannel ? 1 : 0);
  uint32_t key = 0xFFFF;
  if (!d.palette) {
    // The key the graphic was made with (a background load's: the one current when it
    // was queued), as the Direct3D road takes it.
    const uint32_t ck = st->colorKey;
    // The key is split into channels (0xFF00FF gives 255, 0, 255) and packed in the memory image's
    // own pixel format. A paletted image keeps 0xFFFF instead.
    key = PackColorCode(GetMemImgColorFormat(wide, d.alphaChannel, 0), static_cast<int>((ck >> 16) & 0xFF),
                        static_cast<int>((ck >> 8) & 0xFF), static_cast<int>(ck & 0xFF), 255);
  }
  if (CreateMemImg(&st->memImg, st->width, st->height, -1, key, wide ? MemImgFormat_XRGB8 : MemImgFormat_R5G6B5,
                   d.palette, d.alphaChannel, 0, nullptr) != 0)
    return GLog("メモリイメージの作成に失敗しました\n");
  return 0;
}

int Fail(const char* message) { return GLog(message); }

}  // namespace

// Clears everything first, so fields not set here take their zero meaning: one mip level, no
// tiling limit, not drawable. The global settings are copied, so changing them later does not
// alter a filled record.
GraphicCreateSettings* InitGraphicCreateSettings(GraphicCreateSettings* out) {
  const GraphicsSettings& s = Settings();
  *out = GraphicCreateSettings{};
  out->colorKey = static_cast<int>(s.colorKey);
  out->colorBits = s.graphicColorBits;
  out->alphaTest = s.graphicAlphaTest;
  out->managedPool = 1;
  return out;
}

// Takes the largest halving of the limit that fits, then covers the rest with smaller pieces;
// halving stops at 8. Limit 256 and length 100 give 64, 32 and 8, the last 4 pixels being rounded
// up. A null out only counts.
int SplitTextureLength(int limit, int length, int* out, int oneTile, int pow2) {
  const int lim = limit != 0 ? limit : DeviceMaxTextureSize();
  auto single = [out](int v) {
    if (out != nullptr) out[0] = v;
    return 1;
  };
  // The exact length is kept only if neither the caller nor the device wants powers of two and it
  // fits the limit.
  if (!pow2 && !DeviceWantsPow2() && length <= lim) return single(length);
  if (length <= 8) return single(8);
  int e = lim;
  while (e > 8 && e > length) e /= 2;
  // Rounds up to one tile when asked to, or when no limit is set and the length is below the
  // screen width: with a 2048 device, 640 reaches e = 512 and gives 1024. A length at or above the
  // limit makes 2 * e too large and falls through to splitting.
  if (2 * e <= lim && (oneTile || (limit == 0 && length < GraphicsSystem().screenWidth)))
    return single(e < length ? 2 * e : e);
  int count = 0, last = 0, beforeLast = 0, rest = length;
  auto put = [&](int v) {
    if (out != nullptr && count < kMaxStorageTiles) out[count] = v;
    beforeLast = last;
    last = v;
    ++count;
  };
  for (;;) {
    put(e);
    rest -= e;
    if (rest <= 0) break;
    // A remainder above three quarters of the piece doubles that piece instead of adding small
    // ones. Limit 2048 and length 1000: after 512, 488 remain, more than 384, so the 512 becomes
    // 1024.
    if (rest > 3 * e / 4 && e < lim) {
      if (out != nullptr && count - 1 < kMaxStorageTiles) out[count - 1] = 2 * e;
      last = 2 * e;
      break;
    }
    while (rest < e && e > 8) e /= 2;
  }
  // Two equal pieces at the end are joined if the limit allows: limit 256 and length 13 give 8 +
  // 8, stored as 16. Length 4096 under limit 2048 stays two tiles.
  if (count >= 2 && last == beforeLast && 2 * last <= lim) {
    --count;
    if (out != nullptr && count - 1 < kMaxStorageTiles) out[count - 1] = 2 * last;
  }
  return count;
}

// Fills a handle that already exists. Once the handle check has passed, a failure off the loader
// thread has deleted the handle by the time -1 is returned, so the caller must not use it again;
// on a loader thread the job still has to delete it.
int SetUpGraphicStorage(const GraphicCreateSettings* settings, int handle, int width, int height, int, int alpha,
                        int palette, int specialKind, int mipLevels, int loaderThread) {
  if (ValidGraphicRecord(handle) == nullptr) return -1;
  if (width < 1 || height < 1) return FailSetUp(handle, loaderThread);
  const GraphicCreateSettings& s = *settings;
  GraphicFormatDesc desc;
  FillDescription(s, width, height, alpha, palette, specialKind, mipLevels, &desc);
  OrigTextureTile tiles[kMaxStorageTiles];
  int tileCount = 0;
  if (desc.direct3D) {
    const TextureCallTable* t = G_D3D_TextureCalls();
    // The grid is worked out before anything is allocated, so an image needing too many tiles
    // fails with only the handle to undo. Without a device there is no call table, and oblong
    // tiles are kept.
    tileCount = BuildTileGrid(s, desc, width, height, tiles, t != nullptr ? t->squareOnly : 0);
    if (tileCount < 0) {
      GLogFormat("画像 %d x %d はテクスチャ %d 枚に収まりません", width, height, kMaxStorageTiles);
      return FailSetUp(handle, loaderThread);
    }
  }
  auto* st = static_cast<SharedImageRecord*>(AllocMemZeroed(sizeof(SharedImageRecord), __FILE__, __LINE__));
  if (st == nullptr) {
    GLog("グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
    return FailSetUp(handle, loaderThread);
  }
  st->desc = desc;
  st->colorKey = static_cast<uint32_t>(s.colorKey);
  st->width = width;
  st->height = height;
  st->refCount = 1;
  {
    // Queries look at a loading graphic's record beside this job (its size, its storage).
    const GraphicTableLockScope lock;
    // From here on the storage hangs on the record, so later failures go through the handle
    // instead of freeing st directly.
    GraphicRecord* r = LookupGraphic(handle, 1);
    r->storage = st;
    r->storageX = r->storageY = 0;
    r->width = width;
    r->height = height;
  }
  if (desc.direct3D) {
    st->textureFormat = GetTextureFormatIndex(&st->desc, nullptr);
    st->tileCount = tileCount;
    st->mipLevels = desc.mipLevels;
    for (int i = 0; i < tileCount; ++i) {
      // The used part of the texture, as opposed to its full size: a 1000-pixel image in a 1024
      // tile gives min(1024, 1000 - 0) = 1000.
      tiles[i].width = std::min(tiles[i].textureWidth, width - tiles[i].x);
      tiles[i].height = std::min(tiles[i].textureHeight, height - tiles[i].y);
      st->tiles[i] = tiles[i];
    }
    if (G_D3D_CreateImageTextures(st, loaderThread) != 0) return FailSetUp(handle, loaderThread);
  } else if (CreateSoftwareStorage(st) != 0) {
    return FailSetUp(handle, loaderThread);
  }
  if (BuildGraphicDrawTiles(handle, loaderThread) != 0) return FailSetUp(handle, loaderThread);
  return 0;
}

int SetUpGraphicStorageFromImage(const GraphicCreateSettings* settings, int handle, const PixelImage* image,
                                 const PixelImage* alpha, int ignored, int loaderThread) {
  if (!GraphicsSystem().running) return -1;
  if (!loaderThread) GraphicWaitWhileInactive();
  // A separate alpha image must match the colour image's size. This return and the one for a
  // stopped system leave the handle alone, unlike failures inside SetUpGraphicStorage.
  if (alpha != nullptr && (alpha->width != image->width || alpha->height != image->height)) return -1;
  const int hasAlpha = (image->format.alphaWidth != 0 || alpha != nullptr) ? 1 : 0;
  // Only one-byte pixels with no alpha from either source count as paletted.
  const int palette = (image->format.bytesPerPixel == 1 && image->format.alphaWidth == 0 && alpha == nullptr) ? 1 : 0;
  return SetUpGraphicStorage(settings, handle, image->width, image->height, ignored, hasAlpha, palette,
                             static_cast<int>(image->format.storageKind), image->mipCount != 0 ? image->mipCount : -1,
                             loaderThread);
}

namespace {

// Called twice per job: with a null buffer to learn the size, then to write. The order of values
// must match the reads in RunCreateGraphicJob.
int PackCreateJob(void* buffer, const GraphicCreateSettings* settings, int handle, int width, int height,
                  int ignored) {
  int offset = 0;
  PackJobArgBlock(buffer, &offset, settings, sizeof(GraphicCreateSettings));
  // The alpha channel setting is stored at queue time, so a change made before the job runs does
  // not affect it.
  for (int value : {handle, width, height, ignored, Settings().graphicAlphaChannel})
    PackJobArgInt(buffer, &offset, value);
  return offset;
}

int RunCreateGraphicJob(AsyncLoadJob* job) {
  // Held until the function returns, so it also covers deleting or unmarking the handle.
  const LoaderDeviceHold hold;
  const unsigned char* args = JobArgs(job);
  int offset = 0;
  const auto settings = UnpackJobArgRecord<GraphicCreateSettings>(args, &offset);
  const int handle = UnpackJobArgInt(args, &offset);
  const int width = UnpackJobArgInt(args, &offset);
  const int height = UnpackJobArgInt(args, &offset);
  const int ignored = UnpackJobArgInt(args, &offset);
  const int alpha = UnpackJobArgInt(args, &offset);
  const int result = SetUpGraphicStorage(&settings, handle, width, height, ignored ? 0 : 1, alpha, 0, 0, -1, 1);
  // A failed graphic goes while still marked loading: no other call ever finds it usable.
  if (result != 0)
    DeleteGraphicHandle(handle);
  else
    UnmarkGraphicLoading(handle);
  return result;
}

}  // namespace

int MakeEmptyGraphic(const GraphicCreateSettings* settings, int width, int height, int ignored, int async) {
  if (width < 1 || height < 1) return -1;  // nothing to store
  if (!GraphicsSystem().running) return -1;
  GraphicWaitWhileInactive();
  int handle = AddGraphicHandle();
  if (handle == -1) return -1;
  if (async) {
    AsyncLoadJob* job = AllocAsyncLoadJob(PackCreateJob(nullptr, settings, handle, width, height, ignored));
    if (job == nullptr) {
      DeleteGraphicHandle(handle);
      return -1;
    }
    job->function = RunCreateGraphicJob;
    PackCreateJob(JobArgs(job), settings, handle, width, height, ignored);
    // On success the handle goes back to the caller without waiting for its storage. If queueing
    // fails, both the job and the handle are undone here.
    if (AddGraphicLoadJob(job, &handle, 1, -1) == 0) return handle;
    FreeAsyncLoadJob(job);
    DeleteGraphicHandle(handle);
    return -1;
  }
  // No deletion is needed on failure: with loaderThread 0, SetUpGraphicStorage has already done
  // it.
  if (SetUpGraphicStorage(settings, handle, width, height, ignored ? 0 : 1, Settings().graphicAlphaChannel, 0, 0, -1,
                          0) != 0)
    return -1;
  return handle;
}

// Makes only the objects whose pointers are null, so it serves first creation and re-creation
// after a device loss alike. A failure returns at once and leaves the objects made so far in their
// tiles.
int G_D3D_CreateImageTextures(SharedImageRecord* st, int loaderThread) {
  if (st->desc.software) return 0;
  const TextureCallTable* t = G_D3D_TextureCalls();
  // Direct3D in use without a device: full screen was left and the device released, or
  // a recovery could not make it; the recovery that does makes every graphic's missing
  // textures.
  if (t == nullptr) return Direct3DRenderer() ? 0 : -1;
  const int onLoader = loaderThread;
  const uint32_t format = D3DLayer().formatTable[st->textureFormat];
  if (format == 0) return Fail("指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
  for (int i = 0; i < st->tileCount; ++i) {
    OrigTextureTile& tile = st->tiles[i];
    // An extended Direct3D device has no managed pool, so the flag must be cleared before the pool
    // is chosen below.
    if (t->extendedDevice) st->desc.managedPool = 0;
    if (st->desc.drawable) {
      int type = st->desc.multiSampleCount, quality = st->desc.multiSampleQuality;
      if (type != 0 && t->chooseMultiSample != nullptr) t->chooseMultiSample(t->context, format, &type, &quality, onLoader);
      // A multisampled drawable graphic gets its own render target and depth surface beside the
      // texture, both made with the same type and quality.
      if (st->desc.multiSampleCount != 0) {
        if (tile.renderTarget == nullptr &&
            G_D3D_CreateRenderTarget(tile.textureWidth, tile.textureHeight, format, type, quality, &tile.renderTarget, onLoader) != 0)
          return Fail("書き込み専用サーフェスの作成に失敗しました\n");
        if (tile.depthSurface == nullptr &&
            G_D3D_CreateDepthSurface(tile.textureWidth, tile.textureHeight, 80, type, quality, &tile.depthSurface, onLoader) != 0)
          return Fail("書き込み専用マルチサンプル深度サーフェスの作成に失敗しました\n");
      } else if (tile.depthSurface != nullptr) {
        G_D3D_ReleaseObject(tile.depthSurface, onLoader);
        tile.depthSurface = nullptr;
      }
    }
    if (tile.texture == nullptr) {
      const int pool = (st->desc.managedPool && !st->desc.drawable) ? kPoolManaged : kPoolDefault;
      if (G_D3D_CreateTexture(tile.textureWidth, tile.textureHeight, st->mipLevels, st->desc.drawable ? 1u : 0u, format,
                              pool, &tile.texture, onLoader) != 0)
        return Fail("テクスチャの作成に失敗しました\n");
    }
    if (tile.surface == nullptr) {
      if (G_D3D_GetSurfaceLevel(tile.texture, 0, &tile.surface, onLoader) != 0)
        return Fail("テクスチャのサーフェスアドレスの取得に失敗しました\n");
      // A new render target's contents are undefined, so it is cleared to 0; a surface that was
      // already there is left as it is.
      if (st->desc.drawable) G_D3D_ColorFill(tile.surface, nullptr, 0, onLoader);
    }
  }
  return 0;
}

int G_D3D_ReleaseImageTextures(SharedImageRecord* st) {
  if (st->desc.software) return 0;
  // A load job that fails deletes its graphics on its loader thread.
  const int onLoader = IsOnLoaderThread();
  for (int i = 0; i < st->tileCount; ++i) {
    OrigTextureTile& tile = st->tiles[i];
    // The surface comes from the texture, so it goes first and the texture last. Nulling each
    // pointer is what makes G_D3D_CreateImageTextures build it again.
    void** objects[4] = {&tile.surface, &tile.renderTarget, &tile.depthSurface, &tile.texture};
    for (void** o : objects) {
      G_D3D_ReleaseObject(*o, onLoader);
      *o = nullptr;
    }
  }
  return 0;
}

// Inside the device loss's scope: no loader job runs, so a record read under the lock
// stays where it is while its textures go (device calls are made without the lock).
static GraphicRecord* SlotWhileJobsWait(int slot) {
  const GraphicTableLockScope lock;
  return GetGraphicSlot(slot);
}

int G_D3D_ReleaseAllGraphicTextures() {
  const int end = GetGraphicTableInfo().areaEnd;
  for (int i = 0; i < end; ++i) {
    GraphicRecord* r = SlotWhileJobsWait(i);
    if (r != nullptr && r->storage != nullptr) G_D3D_ReleaseImageTextures(r->storage);
  }
  return 0;
}

// Goes on after a failure, so one bad graphic does not keep the others from their textures, and
// reports -1 at the end. Pixels are not written back here.
int G_D3D_RecreateAllGraphicTextures() {
  const int end = GetGraphicTableInfo().areaEnd;
  int result = 0;
  for (int i = 0; i < end; ++i) {
    GraphicRecord* r = SlotWhileJobsWait(i);
    if (r != nullptr && r->storage != nullptr && !r->storage->desc.software &&
        G_D3D_CreateImageTextures(r->storage, 0) != 0)
      result = -1;
  }
  return result;
}
