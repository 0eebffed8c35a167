/*
 * Moves pixel images into the storage of graphics and reads them back. The other transfer
 * functions work out source rectangles and hand them to TransferImageToGraphic, which clips them,
 * expands block-compressed input where needed and picks a route: memory image, off-screen surface
 * for drawable textures, or locked texture. Textures outside the managed pool are written through
 * a staging texture taken from g_pool, whose written rectangles are then copied over. The pool is
 * shared state of the main thread, so loader threads have their pool calls run there. A staging
 * texture that was acquired must be released, or its slot stays busy.
 */
#include "engine/graphics/texture_upload.h"

#include <algorithm>
#include <cstring>

#include "engine/graphics/device_calls.h"
#include "engine/graphics/format_table.h"
#include "engine/graphics/forwarded_calls.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphics_imports.h"
#include "engine/graphics/graphics_log.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/system_link.h"
#include "engine/graphics/texture_calls.h"
#include "engine/image/dxt.h"
#include "engine/image/gdi/gdi_dib.h"
#include "engine/image/pixel_convert.h"
#include "engine/image/pixel_transform.h"
#include "engine/softrender/raster.h"
#include "engine/korvex.h"
#include "engine/system/int_range.h"
#include "engine/system/memory.h"

namespace {

const char kDxtMessage[] = "DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n";
const char kMipLockMessage[] = "ミップマップテクスチャのロックに失敗しました\n";

// A slot can be allocated and yet have a null texture: that is its state between
// G_D3D_ReleaseTempTextures and G_D3D_RecreateTempTextures, which rebuilds the texture from the
// size, levels and format kept here.
struct TempTextureEntry {
  uint8_t allocated, busy;
  int16_t width, height;
  uint8_t levels, format;
  uint32_t useCount;
  void* texture;
};
TempTextureEntry g_pool[kTempTexturePoolSize];
// Counts the allocated slots. G_D3D_AcquireTempTexture stops its scan after seeing this many, so
// each change of a slot's allocated flag must be matched here.
int g_poolCount = 0;
int g_takenSinceBatchCheck = 0;  // an upload took a staging texture since the last check
int g_idleChecks = 0;            // checks in a row that found neither loads nor uploads

// Returns 1 to 5, or 0 for a format that is not block-compressed. The numbering is that of an
// image's format.storageKind, so the two are compared directly.
int DxtKindOfD3DFormat(uint32_t format) {
  const uint32_t kinds[5] = {0x31545844u, 0x32545844u, 0x33545844u, 0x34545844u, 0x35545844u};  // "DXT1".."DXT5"
  for (int k = 0; k < 5; ++k)
    if (format == kinds[k]) return k + 1;
  return 0;
}

int StorageDxtKind(const SharedImageRecord* s) { return DxtKindOfD3DFormat(D3DLayer().formatTable[s->textureFormat]); }

// A private copy of a pixel image record whose block-compressed pixels were expanded;
// the caller's pixels are never touched.
struct ImageCopy {
  // The object must outlive the use of its image, since the destructor frees the pixels.
  PixelImage image{};
  int owned = 0;
  int Decompress(const PixelImage* source) {
    image = *source;
    const int size = GetPixelImageDataSize(source);
    // At least one byte is requested, so an image of size 0 does not depend on what an empty
    // allocation returns.
    auto* block = static_cast<uint8_t*>(AllocMem(static_cast<size_t>(std::max(size, 1)), __FILE__, __LINE__));
    if (block == nullptr) return -1;
    std::memcpy(block, source->pixels, static_cast<size_t>(size));
    image.pixels = block;
    // Set before the expansion, so that a failure there still leaves the block to the destructor.
    owned = 1;
    if (DecompressDxtPixelImage(&image) != 0) return -1;
    return 0;
  }
  ~ImageCopy() {
    if (owned && image.pixels != nullptr) FreeMem(image.pixels);
  }
};

ConvertOptions UploadOptions(const SharedImageRecord* s, const ColorFormat* dest, const PixelImage* alpha,
                             int redAsAlpha, int transparency) {
  ConvertOptions o;
  // The colour key turns into transparency only if it was asked for, the destination has alpha
  // bits to hold it, and no alpha image supplies the transparency instead.
  o.keyToAlpha = (transparency && dest->alphaWidth != 0 && alpha == nullptr) ? 1 : 0;
  o.key = s->colorKey;
  o.redAsAlpha = redAsAlpha;
  return o;
}

int Convert(void* dest, int pitch, const ColorFormat* destFormat, const PixelImage* image, const PixelImage* alpha,
            int dx, int dy, const RECT& src, const ConvertOptions& o) {
  // Without an alpha image all three of its arguments are empty. dx and dy are positions in the
  // destination, src is a rectangle of the source.
  return ConvertPixelRectWith(dest, pitch, destFormat, image->pixels, image->pitch, &image->format,
                              alpha != nullptr ? alpha->pixels : nullptr, alpha != nullptr ? alpha->pitch : 0,
                              alpha != nullptr ? &alpha->format : nullptr, dx, dy, &src, o);
}

// A block covers 4 by 4 pixels; DXT1 stores it in 8 bytes, the other kinds in 16.
int BlockBytes(int kind) { return kind == 1 ? 8 : 16; }

// Copies the block rows of a block-aligned rectangle between two block-compressed
// layouts, only the extent both sides have.
void CopyBlocks(uint8_t* dest, int destPitch, int destBlocksX, int destBlocksY, const uint8_t* src, int srcWidth,
                int srcHeight, int srcX, int srcY, int kind) {
  // The source is taken as tightly packed block rows; its own pitch is not used. A source 10
  // pixels wide has 3 blocks a row, and starting at pixel 4 skips one of them, so at most 2 are
  // copied. A start beyond the source makes the counts negative and copies nothing.
  const int bytes = BlockBytes(kind);
  const int srcBlocksX = (srcWidth + 3) / 4, srcBlocksY = (srcHeight + 3) / 4;
  const int bx = srcX / 4, by = srcY / 4;
  const int cols = std::min(destBlocksX, srcBlocksX - bx), rows = std::min(destBlocksY, srcBlocksY - by);
  for (int y = 0; y < rows; ++y)
    std::memcpy(dest + static_cast<size_t>(y) * destPitch, src + (static_cast<size_t>(by + y) * srcBlocksX + bx) * bytes,
                static_cast<size_t>(std::max(cols, 0)) * bytes);
}

// Repeats the part's last column and row into the texture padding.
void PadEdges(uint8_t* bits, int pitch, int width, int height, int bytes, bool column, bool row) {
  // The caller must have locked the extra column and row as well. Filtering at the part's edge
  // then blends with a repeat of the edge colour rather than with whatever the padding held. The
  // corner pixel needs its own copy, since neither the column nor the row pass reaches it.
  if (column && (bytes == 2 || bytes == 4))
    for (int y = 0; y < height; ++y) {
      uint8_t* line = bits + static_cast<size_t>(y) * pitch;
      std::memcpy(line + width * bytes, line + (width - 1) * bytes, static_cast<size_t>(bytes));
    }
  if (row)
    std::memcpy(bits + static_cast<size_t>(height) * pitch, bits + static_cast<size_t>(height - 1) * pitch,
                static_cast<size_t>(width) * bytes);
  if (row && column)
    std::memcpy(bits + static_cast<size_t>(height) * pitch + width * bytes,
                bits + static_cast<size_t>(height - 1) * pitch + (width - 1) * bytes, static_cast<size_t>(bytes));
}

// Limits only the right and bottom edges, to the smaller of the two images. The result can be
// empty or inverted, so callers test its size; negative left and top edges are the caller's to
// handle first.
RECT ClipToImages(RECT r, const PixelImage* image, const PixelImage* alpha) {
  int w = image->width, h = image->height;
  if (alpha != nullptr) w = std::min(w, alpha->width), h = std::min(h, alpha->height);
  r.right = std::min<LONG>(r.right, w);
  r.bottom = std::min<LONG>(r.bottom, h);
  return r;
}

int TransferSoftware(const PixelImage* image, const PixelImage* alpha, SharedImageRecord* s, GraphicRecord* g,
                     const RECT& rect, int tx, int ty, int whole, int transparency) {
  // With whole set, tx and ty count from the storage's origin; otherwise they count from the
  // graphic's own corner. For a graphic 32 wide stored at x 64, a 40 pixel wide part sent to tx 20
  // is cut to 12 pixels and lands at 84. The cut must happen before the shift, as it compares with
  // the graphic's size.
  int w = rect.right - rect.left, h = rect.bottom - rect.top;
  if (whole) {
    w = std::min(w, s->memImg.width - tx);
    h = std::min(h, s->memImg.height - ty);
  } else {
    w = std::min(w, g->width - tx);
    h = std::min(h, g->height - ty);
    tx += g->storageX;
    ty += g->storageY;
  }
  if (w < 1 || h < 1) return -1;
  FillMemImgFromPixelImage(image, alpha, &s->memImg, rect.left, rect.top, w, h, tx, ty, transparency);
  MemImgBase* base = s->memImg.base;
  // For a paletted image the colour key is an index, so it is looked up anew after the fill. The
  // first entry equal to the key colour wins, and without a match the index is 0.
  if (s->desc.palette && base->paletted) {
    const uint32_t ck = Settings().colorKey;
    const ColorFormat* cf = GetMemImgColorFormat(s->desc.colorBits == 32 ? 1 : 0, s->desc.alphaChannel, 0);
    const uint32_t code = PackColorCode(cf, static_cast<int>((ck >> 16) & 0xFF), static_cast<int>((ck >> 8) & 0xFF),
                                        static_cast<int>(ck & 0xFF), 255);
    // Leaves the top byte out of the comparison of 32-bit entries, so their alpha does not matter;
    // 16-bit entries are compared in full.
    const uint32_t mask = s->desc.colorBits == 32 ? 0xFFFFFFu : 0xFFFFu;
    const int bytes = s->desc.colorBits == 32 ? 4 : 2;
    base->colorKey = 0;
    for (int i = 0; i < 256; ++i) {
      uint32_t entry = 0;
      std::memcpy(&entry, base->paletteBlock + i * bytes, static_cast<size_t>(bytes));
      if ((entry & mask) == (code & mask)) {
        base->colorKey = static_cast<uint32_t>(i);
        break;
      }
    }
  }
  return 0;
}

// One overlap between the transferred rectangle and a tile, seen from both sides; the two
// rectangles have the same size.
struct TilePart {
  OrigTextureTile* tile;
  RECT texture;  // in the tile's texture
  RECT image;    // in the source image
};

// Every tile part the destination rectangle overlaps, in tile order.
template <typename Visit>
int WalkTiles(GraphicRecord* g, int whole, const RECT& rect, int tx, int ty, int w, int h, Visit visit) {
  // Walks the storage's own tiles when whole is set, else the graphic's draw tiles, whose part may
  // begin inside the tile's texture at srcX, srcY. The visitor also gets the part's offset within
  // the transferred rectangle. A nonzero result from it ends the walk with -1; a walk that
  // overlaps no tile returns 0.
  SharedImageRecord* s = g->storage;
  const int count = whole ? s->tileCount : g->drawTileCount;
  for (int i = 0; i < count; ++i) {
    int ax, ay, aw, ah, ox = 0, oy = 0;
    OrigTextureTile* t;
    if (whole) {
      t = &s->tiles[i];
      ax = t->x, ay = t->y, aw = t->width, ah = t->height;
    } else {
      const GraphicDrawTile& d = GraphicDrawTiles(g)[i];
      t = d.tile;
      ax = d.destX, ay = d.destY, aw = d.width, ah = d.height, ox = d.srcX, oy = d.srcY;
    }
    // Edges are half-open, so a tile that merely touches the rectangle is passed over.
    if (!(ax < tx + w && tx < ax + aw && ay < ty + h && ty < ay + ah)) continue;
    // Example: a tile from 256 to 512 and a transfer of 100 pixels to tx 200 overlap from 256 to
    // 300. That is px 256 and pw 44: columns 0 to 44 of the tile, taken from 56 pixels into the
    // source rectangle.
    const int px = std::max(ax, tx), py = std::max(ay, ty);
    const int pw = std::min(ax + aw, tx + w) - px, ph = std::min(ay + ah, ty + h) - py;
    TilePart part{t, RECT{px - ax + ox, py - ay + oy, px - ax + ox + pw, py - ay + oy + ph},
                  RECT{rect.left + px - tx, rect.top + py - ty, rect.left + px - tx + pw, rect.top + py - ty + ph}};
    if (visit(part, px - tx, py - ty) != 0) return -1;
  }
  return 0;
}

int AcquireWaiting(const OrigTextureTile* tile, const SharedImageRecord* s, int loaderThread) {
  for (;;) {
    int index = G_D3D_AcquireMemoryTexture(tile, s, loaderThread);
    // -1 says that the suitable textures are busy at the moment and is worth retrying; -2 is
    // final, for a missing device or a failed creation. The same -2 is returned once the program
    // quits.
    if (index >= 0 || index == -2) return index;
    // A loader thread leaves the window to the main thread, which frees the textures.
    if (loaderThread ? EngineLink().quitFlag != 0 : GraphicPumpMessages() == -1) return -2;
    GraphicSleep(1);
  }
}

}  // namespace

// ---------------------------------------------------------------- transfers

int TransferImageToGraphic(const PixelImage* image, int graphic, const ColorFormat* bitmapFormat, void* bitmap,
                           void* alphaBitmap, const RECT* rectIn, int tx, int ty, int bitmapMode,
                           const PixelImage* alpha, int redAsAlpha, int transparency, int whole, int loaderThread) {
  // tx and ty say where the rectangle's top-left corner lands, in the graphic or, with whole set,
  // in its storage. Loader threads pass their flag on to each device call made here.
  if (!GraphicsSystem().running) return -1;
  GraphicRecord* g = LookupGraphic(graphic, loaderThread);
  // A graphic without storage (a cell past the image) has nothing to transfer into.
  if (g == nullptr || g->storage == nullptr) return -1;
  PixelImage bitmapView, alphaBitmapView;
  // The bitmaps take the place of the image and alpha arguments. Their views are declared outside
  // this block because image and alpha point to them until the transfer ends.
  if (bitmapMode) {
    if (ViewGdiBitmap(bitmap, bitmapFormat, &bitmapView) != 0) return -1;
    image = &bitmapView;
    alpha = nullptr;
    if (alphaBitmap != nullptr) {
      if (ViewGdiBitmap(alphaBitmap, bitmapFormat, &alphaBitmapView) != 0) return -1;
      alpha = &alphaBitmapView;
    }
  }
  if (image == nullptr || image->pixels == nullptr || rectIn == nullptr) return -1;
  // Vertices already queued may draw with this graphic, so they go out before its pixels change.
  if (GraphicsSystem().direct3DInUse) Imports().flushVertexBatch(loaderThread);
  // An empty request counts as done and returns 0, whereas a rectangle that becomes empty through
  // the clipping below returns -1.
  if (rectIn->right - rectIn->left < 1 || rectIn->bottom - rectIn->top < 1) return 0;
  // Never read past the images (a file that shrank before a reload).
  RECT rect = *rectIn;
  // The destination moves along with the part cut off: a left edge of -5 sent to tx 10 becomes 0
  // sent to tx 15. tx has to be adjusted before the edge is reset.
  if (rect.left < 0) tx -= rect.left, rect.left = 0;
  if (rect.top < 0) ty -= rect.top, rect.top = 0;
  rect = ClipToImages(rect, image, alpha);
  int w = rect.right - rect.left, h = rect.bottom - rect.top;
  if (w < 1 || h < 1) return -1;
  SharedImageRecord* s = g->storage;
  ImageCopy plain, plainAlpha;
  // Blocks are passed on as they are only when texture and image use the same kind. In the other
  // cases a compressed image is expanded to pixels first, as the converter works on single pixels.
  const bool keepDxt = !s->desc.software && StorageDxtKind(s) != 0 &&
                       StorageDxtKind(s) == static_cast<int>(image->format.storageKind);
  if (image->format.storageKind >= 1 && image->format.storageKind <= 5 && !keepDxt) {
    if (plain.Decompress(image) != 0) return GLog("標準イメージ用のメモリ確保に失敗しました\n");
    image = &plain.image;
  }
  if (alpha != nullptr && alpha->format.storageKind >= 1 && alpha->format.storageKind <= 5) {
    if (plainAlpha.Decompress(alpha) != 0) return GLog("標準イメージ用のメモリ確保に失敗しました\n");
    alpha = &plainAlpha.image;
  }
  // Taken before the check for a device, so software graphics can be filled without one.
  if (s->desc.software) return TransferSoftware(image, alpha, s, g, rect, tx, ty, whole, transparency);

  if (G_D3D_TextureCalls() == nullptr) return -1;
  const uint32_t d3dFormat = D3DLayer().formatTable[s->textureFormat];
  const ColorFormat* dest = GetColorFormatForD3DFormat(d3dFormat);
  if (dest == nullptr && StorageDxtKind(s) == 0) return -1;  // block formats need no pixel description

  // The image is converted once into a system-memory surface of exactly w by h, with the source
  // rectangle at its origin, and each overlapped tile then receives its piece from there.
  if (s->desc.drawable) {
    void* offscreen = nullptr;
    if (G_D3D_CreateOffscreenSurface(w, h, d3dFormat, &offscreen, loaderThread) != 0)
      return GLog("画像転送用のシステムメモリテクスチャの作成に失敗しました\n");
    DeviceLockedRect locked{};
    // An unlocked surface holds no converted pixels: copying it would overwrite the
    // graphic with whatever the surface happened to contain.
    if (G_D3D_SurfaceLockRect(offscreen, &locked, nullptr, kLockDiscard, loaderThread) != 0) {
      G_D3D_ReleaseObject(offscreen, loaderThread);
      return -1;
    }
    Convert(locked.bits, locked.pitch, dest, image, alpha, 0, 0, rect,
            UploadOptions(s, dest, alpha, redAsAlpha, transparency));
    G_D3D_SurfaceUnlockRect(offscreen, loaderThread);
    int result = WalkTiles(g, whole, rect, tx, ty, w, h, [&](const TilePart& p, int ox, int oy) {
      // ox and oy locate the tile's part inside the transferred rectangle, which is also its place
      // on the off-screen surface.
      RECT from{ox, oy, ox + (p.texture.right - p.texture.left), oy + (p.texture.bottom - p.texture.top)};
      int r = G_D3D_UpdateSurface(offscreen, &from, p.tile->surface, p.texture.left, p.texture.top, loaderThread);
      // A whole-storage transfer also updates the tile's separate render target where there is
      // one, so that both surfaces hold the same picture.
      if (r == 0 && whole && p.tile->renderTarget != nullptr)
        r = G_D3D_UpdateSurface(offscreen, &from, p.tile->renderTarget, p.texture.left, p.texture.top, loaderThread);
      if (r != 0) return GLog("描画可能テクスチャへの画像の転送に失敗しました\n");
      return 0;
    });
    // Reached whether or not the walk failed, so the surface is released either way.
    G_D3D_ReleaseObject(offscreen, loaderThread);
    return result;
  }

  // Managed textures can be locked and written directly. The others are written by way of a
  // system-memory texture of the same size, levels and format.
  const bool managed = s->desc.managedPool != 0;
  return WalkTiles(g, whole, rect, tx, ty, w, h, [&](const TilePart& p, int, int) {
    OrigTextureTile* tile = p.tile;
    void* target = tile->texture;
    int temp = -1;
    if (!managed) {
      temp = AcquireWaiting(tile, s, loaderThread);
      if (temp < 0) return -1;
      target = G_D3D_TempTexture(temp);
    }
    // Staging textures are reused and still hold pixels of earlier uploads outside the part
    // written now. Only the rectangles recorded here may be copied to the tile.
    WrittenRects written(tile->textureWidth, tile->textureHeight);
    // The two upload functions take their rectangles in opposite order: the mip version wants the
    // image part first, the single-level version the texture part.
    int r = s->mipLevels > 1
                ? G_D3D_UploadImageWithMips(s, &p.image, &p.texture, target, tile->textureWidth, tile->textureHeight,
                                            image, alpha, dest, redAsAlpha, transparency, loaderThread, &written)
                : G_D3D_UploadImageRect(tile->width, &p.texture, s, &p.image, target, tile->textureWidth,
                                        tile->textureHeight, tile->height, image, alpha, dest, redAsAlpha,
                                        transparency, loaderThread, &written);
    // The slot is given back even when the upload failed, since otherwise it would stay busy and
    // later uploads would wait for it. After a failure nothing is copied to the tile.
    if (temp >= 0) {
      if (r >= 0 && G_D3D_CopyWrittenRects(target, tile->texture, &written, loaderThread) != 0) r = -1;
      G_D3D_ReleaseTempTexture(temp, loaderThread);
    }
    return r < 0 ? -1 : 0;
  });
}

int TransferImageToGraphicAt(const ColorFormat* bitmapFormat, void* bitmap, void* alphaBitmap, int bitmapMode,
                             const PixelImage* image, const PixelImage* alpha, int sx, int sy, int graphic,
                             int transparency, int loaderThread) {
  if (!GraphicsSystem().running) return -1;
  GraphicRecord* g = LookupGraphic(graphic, loaderThread);
  if (g == nullptr || g->storage == nullptr) return -1;
  // Recorded before the transfer, so the position stays noted even if the transfer fails.
  g->sourceX = sx;
  g->sourceY = sy;
  // The rectangle has the graphic's size and may reach past the image; TransferImageToGraphic cuts
  // it there.
  RECT rect{sx, sy, sx + g->width, sy + g->height};
  // The storage's blendImage setting is passed on as redAsAlpha.
  return TransferImageToGraphic(image, graphic, bitmapFormat, bitmap, alphaBitmap, &rect, 0, 0, bitmapMode, alpha,
                                g->storage->desc.blendImage, transparency, 0, loaderThread);
}

int TransferImageRectToGraphic(const ColorFormat* bitmapFormat, void* bitmap, void* alphaBitmap, int bitmapMode,
                               const PixelImage* image, const PixelImage* alpha, const RECT* rect, int tx, int ty,
                               int graphic) {
  if (!GraphicsSystem().running) return -1;
  GraphicRecord* g = LookupGraphic(graphic, 0);
  if (g == nullptr || g->storage == nullptr || image == nullptr) return -1;
  RECT whole{0, 0, image->width, image->height};
  if (rect == nullptr) rect = &whole;
  // The image position that falls on the graphic's left edge: a rectangle starting at 30 and sent
  // to tx 10 gives 20. The vertical value follows the same rule.
  g->sourceX = rect->left - tx;
  g->sourceY = rect->top - ty;
  return TransferImageToGraphic(image, graphic, bitmapFormat, bitmap, alphaBitmap, rect, tx, ty, bitmapMode, alpha,
                                g->storage->desc.blendImage, 1, 0, 0);
}

int TransferImageToDivGraphics(const PixelImage* image, const PixelImage* alpha, int count, int across, int cw, int ch,
                               const int* handles, int reverse, int transparency, int loaderThread) {
  if (!GraphicsSystem().running || count < 1 || across < 1) return -1;
  // All handles are checked before the first record is changed, so a bad handle leaves the cells
  // untouched.
  for (int k = 0; k < count; ++k)
    if (LookupGraphic(handles[k], loaderThread) == nullptr) return -1;
  bool shared = true;
  SharedImageRecord* first = LookupGraphic(handles[0], loaderThread)->storage;
  for (int k = 0; k < count; ++k) {
    GraphicRecord* g = LookupGraphic(handles[k], loaderThread);
    // Cells run row by row. With 4 across, cell 5 is in row 1, column 1; reversed, the columns
    // count from the right and it takes column 2.
    const int column = reverse ? across - 1 - k % across : k % across;
    g->sourceX = column * cw;
    g->sourceY = (k / across) * ch;
    if (g->storage != first) shared = false;
  }
  if (first == nullptr) return -1;
  // When all cells lie in one storage, a single transfer to that storage through the first handle
  // fills them all. Otherwise each cell is sent on its own with the rectangle noted in its record.
  if (shared) {
    RECT rect{0, 0, first->width, first->height};
    return TransferImageToGraphic(image, handles[0], nullptr, nullptr, nullptr, &rect, 0, 0, 0, alpha,
                                  first->desc.blendImage, transparency, 1, loaderThread);
  }
  int result = 0;
  for (int k = 0; k < count; ++k) {
    GraphicRecord* g = LookupGraphic(handles[k], loaderThread);
    // A cell without storage has nothing to fill and does not count as a failure.
    if (g->storage == nullptr) continue;
    RECT rect{g->sourceX, g->sourceY, g->sourceX + g->width, g->sourceY + g->height};
    // A failing cell is remembered in the result, but the remaining cells are still transferred.
    if (TransferImageToGraphic(image, handles[k], nullptr, nullptr, nullptr, &rect, 0, 0, 0, alpha,
                               g->storage->desc.blendImage, transparency, 0, loaderThread) != 0)
      result = -1;
  }
  return result;
}

// ---------------------------------------------------------------- texture writes

namespace {
// A texture level locked through the forwarding wrapper; what is locked counts as
// written.
int LockLevel(void* texture, int level, const RECT* rect, void** bits, int* pitch, int loaderThread,
              WrittenRects* written) {
  DeviceLockedRect locked{};
  const int result = G_D3D_TextureLockRect(texture, level, &locked, rect, 0, loaderThread);
  *bits = locked.bits;
  *pitch = locked.pitch;
  // Only a successful lock counts as written; a null rectangle is recorded as the whole level.
  if (result == 0 && written != nullptr) written->Add(level, rect);
  return result;
}
}  // namespace

// Keeps one bounding rectangle for each mip level; levels outside the array are ignored.
void WrittenRects::Add(int i, const RECT* rect) {
  if (i < 0 || i >= kLevels) return;
  // The level's size is halved per step but stays at 1 or more: a width of 100 gives 12 at level
  // 3.
  const RECT whole{0, 0, std::max(width >> i, 1), std::max(height >> i, 1)};
  const RECT r = rect != nullptr ? *rect : whole;
  RECT& to = level[i];
  // An empty rectangle means that nothing was recorded yet, so the first one is taken over as it
  // is. Merging it with the zeros would stretch it to the origin.
  if (to.right <= to.left || to.bottom <= to.top) {
    to = r;
    return;
  }
  // The result encloses both rectangles, including a gap between them: 0 to 10 joined with 20 to
  // 30 gives 0 to 30.
  to = RECT{std::min(to.left, r.left), std::min(to.top, r.top), std::max(to.right, r.right), std::max(to.bottom, r.bottom)};
}

// Copies each recorded rectangle to the same position in the destination, level by level, so both
// textures need the same size and levels. The source must be in system memory and the destination
// in the default pool, as Direct3D's UpdateSurface demands. The first failure returns -1 and
// leaves the levels before it copied.
int G_D3D_CopyWrittenRects(void* source, void* destination, const WrittenRects* written, int loaderThread) {
  // One trip to the main thread for every level's copy.
  if (loaderThread)
    return G_D3D_RunOnMainThread<void*, void*, const WrittenRects*, int>(&G_D3D_CopyWrittenRects, source, destination,
                                                                         written, 0);
  for (int i = 0; i < WrittenRects::kLevels; ++i) {
    const RECT& r = written->level[i];
    if (r.right <= r.left || r.bottom <= r.top) continue;
    void* from = nullptr;
    void* to = nullptr;
    int result = G_D3D_GetSurfaceLevel(source, i, &from, 0);
    if (result == 0) result = G_D3D_GetSurfaceLevel(destination, i, &to, 0);
    if (result == 0) result = G_D3D_UpdateSurface(from, &r, to, r.left, r.top, 0);
    // Getting a surface level adds a reference, so both surfaces are released in each round,
    // whether the copy worked or not.
    G_D3D_ReleaseObject(from, 0);
    G_D3D_ReleaseObject(to, 0);
    if (result != 0) return -1;
  }
  return 0;
}

// Writes level 0 only: u is the part of the texture to fill, v the part of the image to take. The
// locked area can be larger than u, either by a column and row of padding or by rounding out to
// whole blocks.
int G_D3D_UploadImageRect(int tileImageWidth, const RECT* u, const SharedImageRecord* s, const RECT* v, void* texture,
                          int textureWidth, int textureHeight, int tileImageHeight, const PixelImage* image,
                          const PixelImage* alpha, const ColorFormat* dest, int redAsAlpha, int transparency,
                          int loaderThread, WrittenRects* written) {
  if (G_D3D_TextureCalls() == nullptr) return -1;
  const int textureKind = StorageDxtKind(s);
  const int imageKind = static_cast<int>(image->format.storageKind);
  // A block-compressed texture takes only its own kind's blocks: anything else is
  // refused, the texture left as it was (and the caller told so).
  if (textureKind != 0 && textureKind != imageKind) return GLog(kDxtMessage);
  RECT lock = *u;
  // Padding is due only where the part ends at the image's edge and the texture goes on beyond it.
  // For an image 100 wide in a 128 wide texture, a part ending at 100 is locked up to 101 and
  // column 100 repeats column 99; a part ending at 60 needs none.
  const bool column = tileImageWidth < textureWidth && u->right == tileImageWidth && textureKind == 0;
  const bool row = tileImageHeight < textureHeight && u->bottom == tileImageHeight && textureKind == 0;
  if (column) ++lock.right;
  if (row) ++lock.bottom;
  if (textureKind != 0) {  // whole blocks only
    // The left and top edges round down to a multiple of 4, the right and bottom edges round up: 5
    // to 10 becomes 4 to 12. The texture's size limits the result, since its last block may be
    // incomplete.
    lock.left &= ~3, lock.top &= ~3;
    lock.right = std::min<LONG>((lock.right + 3) & ~3, textureWidth);
    lock.bottom = std::min<LONG>((lock.bottom + 3) & ~3, textureHeight);
  }
  void* bits = nullptr;
  int pitch = 0;
  if (LockLevel(texture, 0, &lock, &bits, &pitch, loaderThread, written) != 0)
    return GLog("テクスチャのロックに失敗しました\n");
  auto* out = static_cast<uint8_t*>(bits);
  if (textureKind != 0) {
    // The source corner is rounded down to a block as well, because CopyBlocks moves complete
    // blocks only.
    CopyBlocks(out, pitch, (lock.right - lock.left + 3) / 4, (lock.bottom - lock.top + 3) / 4, image->pixels,
               image->width, image->height, v->left & ~3, v->top & ~3, textureKind);
  } else if (dest != nullptr) {
    // The locked pointer already refers to the corner of the locked area, so the destination
    // offset is 0.
    Convert(out, pitch, dest, image, alpha, 0, 0, *v, UploadOptions(s, dest, alpha, redAsAlpha, transparency));
    // Reads back the pixels just converted, so it must run after Convert and before the unlock.
    PadEdges(out, pitch, u->right - u->left, u->bottom - u->top, dest->bytesPerPixel, column, row);
  }
  G_D3D_TextureUnlockRect(texture, 0, loaderThread);
  return 0;
}

int G_D3D_UploadImageWithMips(const SharedImageRecord* s, const RECT* v, const RECT* u, void* texture, int textureWidth,
                              int textureHeight, const PixelImage* image, const PixelImage* alpha,
                              const ColorFormat* dest, int redAsAlpha, int transparency, int loaderThread,
                              WrittenRects* written) {
  // There are three ways to fill the levels: copying the image's compressed blocks, building the
  // smaller levels here from the first one, or converting the levels the image brings along. Here
  // v is the image part and u the texture part.
  if (G_D3D_TextureCalls() == nullptr) return -1;
  const int levels = s->mipLevels;
  const int textureKind = StorageDxtKind(s);
  const int imageKind = static_cast<int>(image->format.storageKind);
  const bool wholeTexture = u->left == 0 && u->top == 0 && u->right == textureWidth && u->bottom == textureHeight;
  if (textureKind != 0) {
    // Compressed levels are not computed here, so the image has to bring enough of them in the
    // same kind, and the part must cover the whole texture.
    if (!(textureKind == imageKind && image->mipCount >= levels && wholeTexture)) return GLog(kDxtMessage);
    // Each level in whole blocks from its own size, the extent both sides have.
    const uint8_t* src = image->pixels;
    int iw = image->width, ih = image->height, tw = textureWidth, th = textureHeight;
    for (int i = 0; i < levels; ++i) {
      void* bits = nullptr;
      int pitch = 0;
      if (LockLevel(texture, i, nullptr, &bits, &pitch, loaderThread, written) != 0) return GLog(kMipLockMessage);
      // The image offset applies to level 0; the smaller levels are copied from their corner.
      if (i == 0 && (v->left != 0 || v->top != 0))
        CopyBlocks(static_cast<uint8_t*>(bits), pitch, (tw + 3) / 4, (th + 3) / 4, src, iw, ih, v->left & ~3, v->top & ~3, textureKind);
      else
        CopyBlocks(static_cast<uint8_t*>(bits), pitch, (tw + 3) / 4, (th + 3) / 4, src, iw, ih, 0, 0, textureKind);
      G_D3D_TextureUnlockRect(texture, i, loaderThread);
      // Levels lie one behind the other, so the source moves on by the compressed size of the
      // level just copied. Sizes halve but stop at 1, as in 5, 2, 1, 1.
      src += GetDxtLevelSize(iw, ih, image->format.storageKind);
      iw = std::max(iw / 2, 1), ih = std::max(ih / 2, 1), tw = std::max(tw / 2, 1), th = std::max(th / 2, 1);
    }
    return 0;
  }
  if (dest == nullptr) return -1;
  const ConvertOptions o = UploadOptions(s, dest, alpha, redAsAlpha, transparency);
  const int bytes = dest->bytesPerPixel;
  if (image->mipCount < levels) {
    // The working size is rounded up to powers of two so that it halves evenly: a part of 100 by
    // 60 gets buffers of 128 by 64. Both buffers keep the first level's pitch throughout, and
    // smaller levels use only the left end of each row.
    const int bw = ClampToInt(PowerOfTwoAtLeast(u->right - u->left)), bh = ClampToInt(PowerOfTwoAtLeast(u->bottom - u->top));
    const size_t size = static_cast<size_t>(bw) * bh * bytes;
    // Zeroed, so the area between the part and the rounded size holds defined values when the
    // halving mixes it in.
    auto* a = static_cast<uint8_t*>(AllocMemZeroed(size, __FILE__, __LINE__));
    auto* b = static_cast<uint8_t*>(AllocMemZeroed(size, __FILE__, __LINE__));
    if (a == nullptr || b == nullptr) {
      // One of the two allocations may have succeeded, so each is freed on its own.
      if (a) FreeMem(a);
      if (b) FreeMem(b);
      return GLog("テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n");
    }
    // Colour key and alpha are applied in this single conversion. The levels below are already in
    // the texture's format and are copied with default options.
    Convert(a, bw * bytes, dest, image, alpha, 0, 0, *v, o);
    uint8_t* cur = a;
    uint8_t* other = b;
    int cw = bw, ch = bh;  // the buffer's current level size
    int lw = u->right - u->left, lh = u->bottom - u->top;
    int result = 0;
    for (int i = 0; i < levels; ++i) {
      if (i > 0) {
        // Each level is halved from the one before it into the spare buffer, and the swap makes
        // cur the current level again. cw and ch are halved only afterwards, as HalvePixels is
        // given the size of its source.
        HalvePixels(dest, other, bw * bytes, cur, bw * bytes, 0, 0, 0, 0, cw, ch);
        std::swap(cur, other);
        cw = std::max(cw / 2, 1), ch = std::max(ch / 2, 1);
        lw = std::max(lw / 2, 1), lh = std::max(lh / 2, 1);
      }
      RECT lock{u->left >> i, u->top >> i, u->right >> i, u->bottom >> i};
      // Small levels can shift down to nothing, yet each needs at least one pixel: 60 rows are 1
      // row at level 5 and would be 0 at level 6.
      if (lock.right <= lock.left) lock.right = lock.left + 1;
      if (lock.bottom <= lock.top) lock.bottom = lock.top + 1;
      void* bits = nullptr;
      int pitch = 0;
      if (LockLevel(texture, i, &lock, &bits, &pitch, loaderThread, written) != 0) {
        // Leaves the loop instead of returning, so that both buffers are freed below.
        result = GLog(kMipLockMessage);
        break;
      }
      PixelImage level{};
      level.format = *dest;
      level.width = cw, level.height = ch, level.pitch = bw * bytes, level.pixels = cur;
      // The two sizes can differ because the edges are shifted separately: a part from 3 to 6
      // locks 1 to 3 at level 1, 2 pixels, while its width of 3 halves to 1. The smaller one is
      // used.
      const int w = std::min<int>(lw, lock.right - lock.left), h = std::min<int>(lh, lock.bottom - lock.top);
      Convert(bits, pitch, dest, &level, nullptr, 0, 0, RECT{0, 0, w, h}, ConvertOptions{});
      G_D3D_TextureUnlockRect(texture, i, loaderThread);
    }
    FreeMem(a);
    FreeMem(b);
    return result;
  }
  // The image brings its own levels: each converted from its own rectangle.
  const uint8_t* src = image->pixels;
  int iw = image->width, ih = image->height, tw = textureWidth, th = textureHeight;
  const int srcBytes = image->format.bytesPerPixel;
  for (int i = 0; i < levels; ++i) {
    void* bits = nullptr;
    int pitch = 0;
    if (LockLevel(texture, i, nullptr, &bits, &pitch, loaderThread, written) != 0) return GLog(kMipLockMessage);
    // Level 0 keeps the file's pitch, which may be wider than its rows; the smaller levels
    // follow it packed at their widths.
    const int srcPitch = i == 0 ? image->pitch : iw * srcBytes;
    PixelImage level = *image;
    level.width = iw, level.height = ih, level.pitch = srcPitch, level.pixels = const_cast<uint8_t*>(src);
    // As with blocks, the offset into the image counts for level 0 only.
    const int ox = i == 0 ? v->left : 0, oy = i == 0 ? v->top : 0;
    // Bounded by what is left of the image level and by the texture level, so neither side is
    // overrun when their sizes differ.
    const int w = std::min(iw - ox, tw), h = std::min(ih - oy, th);
    if (w > 0 && h > 0) Convert(bits, pitch, dest, &level, nullptr, 0, 0, RECT{ox, oy, ox + w, oy + h}, o);
    G_D3D_TextureUnlockRect(texture, i, loaderThread);
    // Advances by the full level including row padding, which for level 0 comes from the image's
    // pitch.
    src += static_cast<size_t>(srcPitch) * ih;
    iw = std::max(iw / 2, 1), ih = std::max(ih / 2, 1), tw = std::max(tw / 2, 1), th = std::max(th / 2, 1);
  }
  return 0;
}

// ---------------------------------------------------------------- temporary textures

int G_D3D_AcquireTempTexture(int width, int height, int levels, int format, int loaderThread) {
  // The pool belongs to the main thread: a loader thread's acquisition runs there whole.
  if (loaderThread) return G_D3D_RunOnMainThread(&G_D3D_AcquireTempTexture, width, height, levels, format, 0);
  if (G_D3D_TextureCalls() == nullptr) return -2;
  // Looks for an idle texture that matches exactly, and failing that creates one in a free slot or
  // in place of an idle one. Returns the slot, -1 when the caller should wait and try again, or -2
  // when there is no hope of getting one.
  int firstFree = -1, seen = 0, matching = 0, index = 0;
  // The scan ends once all allocated slots were seen. Without a gap, index then is the first slot
  // behind them: with slots 0 and 1 in use it stops at 2.
  for (; index < kTempTexturePoolSize && seen < g_poolCount; ++index) {
    TempTextureEntry& e = g_pool[index];
    if (!e.allocated) {
      if (firstFree < 0) firstFree = index;
      continue;
    }
    ++seen;
    if (e.width != width || e.height != height || e.levels != levels || e.format != format) continue;
    if (!e.busy) {
      ++e.useCount;
      e.busy = 1;
      g_takenSinceBatchCheck = 1;
      return index;
    }
    // Sixteen busy textures of one shape are the limit; the caller then waits for one instead of
    // having another created.
    if (++matching >= 16) return -1;
  }
  int slot;
  if (g_poolCount >= kTempTexturePoolSize) {
    // With the pool full, the idle slot with the lowest use count gives way, and among equals the
    // later one. Busy slots are never chosen, because an upload is still writing to them.
    slot = -1;
    for (int i = 0; i < kTempTexturePoolSize; ++i)
      if (!g_pool[i].busy && (slot < 0 || g_pool[i].useCount <= g_pool[slot].useCount)) slot = i;
    // All slots are busy, which passes, hence -1 and not -2.
    if (slot < 0) return -1;
    G_D3D_ReleaseObject(g_pool[slot].texture, 0);
    g_pool[slot] = TempTextureEntry{};
    --g_poolCount;
  } else {
    slot = firstFree >= 0 ? firstFree : index;
  }
  TempTextureEntry& e = g_pool[slot];
  void* texture = nullptr;
  // A system-memory texture can be locked by the processor and can serve as the source of
  // UpdateSurface.
  if (G_D3D_CreateTexture(width, height, levels, kUsageDynamic, D3DLayer().formatTable[format], kPoolSystemMem,
                          &texture, 0) != 0) {
    // The slot is left empty. The count needs no correction here: it was lowered when a texture
    // was evicted, and is raised only after a successful creation.
    e = TempTextureEntry{};
    GLog("メモリテクスチャの作成に失敗しました\n");
    return -2;
  }
  // The new entry is born busy, since it is handed straight to the caller.
  e = TempTextureEntry{1, 1, static_cast<int16_t>(width), static_cast<int16_t>(height), static_cast<uint8_t>(levels),
                       static_cast<uint8_t>(format), 1, texture};
  ++g_poolCount;
  g_takenSinceBatchCheck = 1;
  return slot;
}

int G_D3D_AcquireMemoryTexture(const OrigTextureTile* tile, const SharedImageRecord* s, int loaderThread) {
  return G_D3D_AcquireTempTexture(tile->textureWidth, tile->textureHeight, s->mipLevels, s->textureFormat, loaderThread);
}

int G_D3D_ReleaseTempTexture(int index, int loaderThread) {
  // The pool belongs to the main thread.
  if (loaderThread) return G_D3D_RunOnMainThread<int, int>(&G_D3D_ReleaseTempTexture, index, 0);
  if (index < 0 || index >= kTempTexturePoolSize) return -1;
  // Only marks the slot idle; the texture stays for the next upload of the same shape.
  g_pool[index].busy = 0;
  return 0;
}

void* G_D3D_TempTexture(int index) {
  // The pointer is good while the caller holds the slot: eviction and the idle release pass over
  // busy entries, but may destroy the texture afterwards.
  if (index < 0 || index >= kTempTexturePoolSize) return nullptr;
  return g_pool[index].texture;
}

int G_D3D_DestroyTempTexturePool() {
  // Clears busy slots too, so no slot index obtained earlier may be used after this.
  for (TempTextureEntry& e : g_pool) {
    G_D3D_ReleaseObject(e.texture, 0);
    e = TempTextureEntry{};
  }
  g_poolCount = 0;
  return 0;
}

// Returns how many textures it released. It must be called regularly, since idleness is measured
// in calls and not in time.
int G_D3D_ReleaseStagingAfterLoadBatch() {
  // Loads still to come, or an upload since the last check: the batch goes on.
  if (GetAsyncLoadJobCount() != 0 || g_takenSinceBatchCheck) {
    // A pending load or a recent upload starts the count again, so only an unbroken run of quiet
    // checks frees the pool.
    g_takenSinceBatchCheck = 0;
    g_idleChecks = 0;
    return 0;
  }
  if (++g_idleChecks < kStagingIdlePresents) return 0;
  g_idleChecks = 0;
  int released = 0;
  for (TempTextureEntry& e : g_pool) {
    // A busy texture is still held by an upload and stays.
    if (!e.allocated || e.busy) continue;
    G_D3D_ReleaseObject(e.texture, 0);
    e = TempTextureEntry{};
    --g_poolCount;
    ++released;
  }
  return released;
}

// Gives up the device objects but keeps the slots allocated with their size and format, so
// g_poolCount stays as it is. G_D3D_RecreateTempTextures is the counterpart. Busy marks are
// cleared, so no upload may be under way.
int G_D3D_ReleaseTempTextures() {
  for (TempTextureEntry& e : g_pool) {
    G_D3D_ReleaseObject(e.texture, 0);
    e.texture = nullptr;
    e.busy = 0;
  }
  return 0;
}

int G_D3D_RecreateTempTextures() {
  if (G_D3D_TextureCalls() == nullptr) return -1;
  for (TempTextureEntry& e : g_pool) {
    // Only slots emptied by G_D3D_ReleaseTempTextures need work; those that still have a texture
    // are left alone.
    if (!e.allocated || e.texture != nullptr) continue;
    if (G_D3D_CreateTexture(e.width, e.height, e.levels, kUsageDynamic, D3DLayer().formatTable[e.format],
                            kPoolSystemMem, &e.texture, 0) != 0) {
      GLog("メモリテクスチャの作成に失敗しました\n");
      // A slot whose texture cannot be made again is given up and no longer counted. The loop goes
      // on, and the function still returns 0.
      e = TempTextureEntry{};
      --g_poolCount;
    }
  }
  return 0;
}

int GetTempTexturePoolCount() { return g_poolCount; }

TempTextureInfo GetTempTextureInfo(int index) {
  // The index is used directly, so it must lie within the pool.
  const TempTextureEntry& e = g_pool[index];
  return TempTextureInfo{e.allocated, e.busy, e.width, e.height, e.levels, e.format, e.useCount};
}

// ---------------------------------------------------------------- formats, fill, read-back

const ColorFormat* ChooseTextureFormatData(const GraphicFormatDesc* desc) {
  return GetColorFormatForTextureFormat(GetTextureFormatIndex(desc, nullptr));
}

const ColorFormat* ChooseFontTextureFormat(int alpha, int alphaTest, int wide, int drawable) {
  // The fields not set below stay zero; the wide flag chooses between 32 and 16 colour bits.
  GraphicFormatDesc d{};
  d.alphaChannel = static_cast<uint8_t>(alpha);
  d.alphaTest = static_cast<uint8_t>(alphaTest);
  d.colorBits = wide ? 32 : 16;
  d.drawable = static_cast<uint8_t>(drawable);
  return ChooseTextureFormatData(&d);
}

int FillGraphicColor(int graphic, int red, int green, int blue, int alpha) {
  GraphicRecord* g = GetGraphicRecord(graphic);
  if (g == nullptr || g->storage == nullptr) return -1;
  // Out-of-range components are limited, not wrapped: 300 becomes 255 and -5 becomes 0.
  auto clamp = [](int v) { return static_cast<uint32_t>(std::min(std::max(v, 0), 255)); };
  // The software route fills with an opaque screen colour and makes no use of alpha.
  if (g->storage->desc.software) {
    RECT r{0, 0, g->width, g->height};
    RenderRectToMemImg(&g->view, &r, static_cast<int>(MakeScreenColor(static_cast<int>(clamp(red)),
                                                                      static_cast<int>(clamp(green)),
                                                                      static_cast<int>(clamp(blue)))));
    return 0;
  }
  if (G_D3D_TextureCalls() == nullptr) return -1;
  // A texture that is not drawable is left as it is, and the result is still 0.
  if (!g->storage->desc.drawable) return 0;
  const uint32_t color = clamp(alpha) << 24 | clamp(red) << 16 | clamp(green) << 8 | clamp(blue);
  for (int i = 0; i < g->drawTileCount; ++i) {
    const GraphicDrawTile& d = GraphicDrawTiles(g)[i];
    // Only the graphic's own part of each tile is filled, since other graphics may share the
    // tile's surface.
    RECT r{d.srcX, d.srcY, d.srcX + d.width, d.srcY + d.height};
    G_D3D_ColorFill(d.tile->surface, &r, color, 0);
  }
  return 0;
}

int ReadGraphicIntoPixelImage(int graphic, PixelImage* out, const RECT* rectIn) {
  GraphicRecord* g = GetGraphicRecord(graphic);
  if (g == nullptr || g->storage == nullptr) return -1;
  RECT rect = rectIn != nullptr ? *rectIn : RECT{0, 0, g->width, g->height};
  // Nothing is clipped here: a rectangle that is empty or reaches outside the graphic is refused
  // before memory is allocated.
  if (rect.left < 0 || rect.top < 0 || rect.right > g->width || rect.bottom > g->height || rect.left >= rect.right ||
      rect.top >= rect.bottom)
    return -1;
  // On success the caller owns the pixels in out; the failure paths after this point free them
  // before returning -1.
  if (CreateArgb8PixelImage(rect.right - rect.left, rect.bottom - rect.top, out) != 0) return -1;
  if (g->storage->desc.software) {
    PixelImage view{};
    view.format = *g->view.base->colorFormat;
    view.width = g->view.width, view.height = g->view.height, view.pitch = g->view.base->pitch;
    view.pixels = g->view.pixels;
    const MemImgBase* base = g->view.base;
    if (base->paletted || base->format >= MemImgFormat_Byte) {
      FreePixelImage(out);
      return -1;  // indices and single channels have no colour to read
    }
    if (base->alpha && base->format == MemImgFormat_R5G6B5) {
      // Four bytes a pixel: the 16-bit colour, then its alpha byte.
      const ColorFormat* colour = GetMemImgColorFormat(0, 0, 0);
      for (int y = rect.top; y < rect.bottom; ++y)
        for (int x = rect.left; x < rect.right; ++x) {
          const uint8_t* p = g->view.pixels + static_cast<size_t>(y) * base->pitch + static_cast<size_t>(x) * 4;
          int r, gr, b, a;
          // The colour is put together with its low byte first, so the bytes 0x00 and 0xF8 give
          // 0xF800, which is full red in a 5-6-5 layout. Alpha is the third byte, and the fourth
          // is not read.
          UnpackColorCode(colour, static_cast<uint32_t>(p[0] | p[1] << 8), &r, &gr, &b, &a);
          SetPixelImagePixel(out, x - rect.left, y - rect.top, r, gr, b, p[2]);
        }
      return 0;
    }
    RECT src = rect;
    Convert(out->pixels, out->pitch, &out->format, &view, nullptr, 0, 0, src, ConvertOptions{});
    return 0;
  }
  Imports().resolveDrawTargetGraphic(graphic);
  const TextureCallTable* t = G_D3D_TextureCalls();
  const ColorFormat* format = GetColorFormatForD3DFormat(D3DLayer().formatTable[g->storage->textureFormat]);
  // Block-compressed storage cannot be read pixel by pixel here, so it is refused together with a
  // missing device or an undescribed format.
  if (t == nullptr || t->readSurface == nullptr || format == nullptr || StorageDxtKind(g->storage) != 0) {
    FreePixelImage(out);
    return -1;
  }
  for (int i = 0; i < g->drawTileCount; ++i) {
    const GraphicDrawTile& d = GraphicDrawTiles(g)[i];
    // The overlap of the draw tile and the requested rectangle, in the graphic's coordinates;
    // tiles outside the rectangle are skipped.
    const int x0 = std::max<int>(d.destX, rect.left), y0 = std::max<int>(d.destY, rect.top);
    const int x1 = std::min<int>(d.destX + d.width, rect.right), y1 = std::min<int>(d.destY + d.height, rect.bottom);
    if (x0 >= x1 || y0 >= y1) continue;
    const int pw = x1 - x0, ph = y1 - y0, bytes = format->bytesPerPixel;
    auto* buffer = static_cast<uint8_t*>(AllocMem(static_cast<size_t>(pw) * ph * bytes, __FILE__, __LINE__));
    // Moves the overlap into the tile's texture. For a tile drawn at 256 from srcX 0 and a
    // rectangle starting at 300, reading begins at texture column 44 and goes to column 0 of the
    // output.
    RECT texRect{d.srcX + x0 - d.destX, d.srcY + y0 - d.destY, d.srcX + x1 - d.destX, d.srcY + y1 - d.destY};
    // The buffer has no row padding, so its pitch is the part's width times the pixel size. A
    // failed read gives up the whole result, including tiles already converted.
    if (buffer == nullptr || t->readSurface(t->context, d.tile->surface, &texRect, buffer, pw * bytes, bytes) != 0) {
      if (buffer) FreeMem(buffer);
      FreePixelImage(out);
      return -1;
    }
    PixelImage part{};
    part.format = *format;
    part.width = pw, part.height = ph, part.pitch = pw * bytes, part.pixels = buffer;
    Convert(out->pixels, out->pitch, &out->format, &part, nullptr, x0 - rect.left, y0 - rect.top, RECT{0, 0, pw, ph},
            ConvertOptions{});
    FreeMem(buffer);
  }
  return 0;
}
