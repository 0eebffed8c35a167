/*
 * Keeps what is needed to fill a graphic's pixels again: a file name, a copy of an encoded file in
 * memory, or a copy of decoded pixels. The setter builds such a record, or shares another
 * graphic's by raising its reference count, and attaches it under the table lock. The reload walks
 * the graphic slots, decodes or reuses each source's image and transfers the part at the graphic's
 * source position. Each record is one memory block, so a single free releases it whole.
 */
#include "engine/graphics/restore_sources.h"

#include <cstring>

#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphics_log.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/texture_upload.h"
#include "engine/image/image_load.h"
#include "engine/image/pixel_image.h"
#include "engine/system/memory.h"
#include "engine/system/win_file.h"

namespace {

constexpr size_t kAlign = 16;
// Rounds up to a multiple of 16: 20 gives (20 + 15) & ~15 = 32, and 32 stays 32. The mask works
// only because kAlign is a power of two.
size_t Align(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

// One zeroed block holds the record and `extra` bytes behind it, so fields a builder leaves alone
// stay null or 0; the reload relies on this to tell the kinds of source apart.
GraphicRestoreSource* NewRecord(size_t extra) {
  return static_cast<GraphicRestoreSource*>(AllocMemZeroed(Align(sizeof(GraphicRestoreSource)) + extra, __FILE__, __LINE__));
}
char* After(GraphicRestoreSource* r) { return reinterpret_cast<char*>(r) + Align(sizeof(GraphicRestoreSource)); }

// Must count what StoreImage advances by: both round the record and the pixel data up separately,
// or the copies would run past the block. A null image counts 0.
size_t ImageBytes(const PixelImage* image) {
  return image != nullptr ? Align(sizeof(PixelImage)) + Align(static_cast<size_t>(GetPixelImageDataSize(image))) : 0;
}

// Copies the image record and its pixels to `at`; returns the next free byte.
char* StoreImage(const PixelImage* image, char* at, PixelImage** out) {
  auto* copy = reinterpret_cast<PixelImage*>(at);
  *copy = *image;
  char* pixels = at + Align(sizeof(PixelImage));
  const size_t size = static_cast<size_t>(GetPixelImageDataSize(image));
  if (size > 0 && image->pixels != nullptr) std::memcpy(pixels, image->pixels, size);
  // The copied record still points at the caller's pixels; from here it points at its own, so the
  // source can outlive the caller's image.
  copy->pixels = reinterpret_cast<uint8_t*>(pixels);
  *out = copy;
  return pixels + Align(size);
}

GraphicRestoreSource* FromFileName(const char* name) {
  char full[1024];
  // When no full path can be made, the name is kept as given, cut to 1023 characters; strncpy
  // writes no terminator on a cut, hence the explicit one.
  if (MakeFullPathSized(name, full, sizeof(full), nullptr) < 0) std::strncpy(full, name, sizeof(full) - 1), full[sizeof(full) - 1] = '\0';
  const size_t n = std::strlen(full) + 1;
  GraphicRestoreSource* r = NewRecord(n);
  if (r == nullptr) {
    GLog("転送する画像ファイルのファイル名を保存するメモリ領域の確保に失敗しました\n");
    return nullptr;
  }
  r->fileName = After(r);
  std::memcpy(r->fileName, full, n);
  return r;
}

GraphicRestoreSource* FromFileImage(const void* data, int size, const void* alpha, int alphaSize) {
  if (alpha == nullptr || alphaSize < 0) alphaSize = 0;
  GraphicRestoreSource* r = NewRecord(Align(static_cast<size_t>(size)) + static_cast<size_t>(alphaSize));
  if (r == nullptr) {
    GLog("転送する画像データを保存するメモリ領域の確保に失敗しました\n");
    return nullptr;
  }
  r->fileImage = After(r);
  r->fileImageSize = size;
  std::memcpy(r->fileImage, data, static_cast<size_t>(size));
  if (alpha != nullptr) {
    // Same rounding as in the block size: a colour file of 100 bytes takes 112, so the alpha file
    // starts 112 bytes after the colour file does.
    r->alphaFileImage = After(r) + Align(static_cast<size_t>(size));
    r->alphaFileImageSize = alphaSize;
    std::memcpy(r->alphaFileImage, alpha, static_cast<size_t>(alphaSize));
  }
  return r;
}

GraphicRestoreSource* FromImage(const PixelImage* image, const PixelImage* alpha) {
  GraphicRestoreSource* r = NewRecord(ImageBytes(image) + ImageBytes(alpha));
  if (r == nullptr) {
    GLog("転送する基本イメージを保存するメモリ領域の確保に失敗しました\n");
    return nullptr;
  }
  char* at = StoreImage(image, After(r), &r->image);
  if (alpha != nullptr) StoreImage(alpha, at, &r->alphaImage);
  return r;
}

void Drop(GraphicRestoreSource* r) {
  if (r != nullptr && --r->refCount <= 0) FreeMem(r);
}

// A decoded image pair held across the slots of one reload.
struct HeldImages {
  int held;
  int hasAlpha;
  PixelImage image, alpha;
  const GraphicRestoreSource* source;
  void Free() {
    if (held) {
      FreePixelImage(&image);
      if (hasAlpha) FreePixelImage(&alpha);
    }
    held = hasAlpha = 0;
  }
};

}  // namespace

void DropGraphicRestoreSource(GraphicRecord* record) {
  Drop(record->restore);
  record->restore = nullptr;
}

int SetGraphicRestoreSource(const int* policy, int graphic, const RestoreSourceRequest& source) {
  // A load job records its graphics' sources while the reload walk reads others.
  const GraphicTableLockScope lock;
  GraphicRecord* g = LookupGraphic(graphic, source.skipLoadCheck);
  if (g == nullptr) return -1;
  GraphicRecord* from = ValidGraphicRecord(source.shareFrom);
  // The old source goes first, whatever follows: with a non-zero policy, or a request naming
  // nothing, the graphic ends up with none. `source` must therefore not point into the graphic's
  // old record, which this may free.
  DropGraphicRestoreSource(g);
  if (policy != nullptr && *policy != 0) return 0;
  // Sharing wins over a file name or image in the same request, even when the other graphic has no
  // source; this one then has none either, and the result is still 0.
  if (from != nullptr) {
    g->restore = from->restore;
    if (g->restore != nullptr) ++g->restore->refCount;
    return 0;
  }
  GraphicRestoreSource* r = nullptr;
  if (source.fileName != nullptr)
    r = FromFileName(source.fileName);
  else if (source.fileImage != nullptr && source.fileImageSize > 0)
    r = FromFileImage(source.fileImage, source.fileImageSize, source.alphaFileImage, source.alphaFileImageSize);
  else if (source.image != nullptr)
    r = FromImage(source.image, source.alphaImage);
  else
    return 0;
  if (r == nullptr) return -1;
  r->flags = source.flags;
  r->refCount = 1;
  g->restore = r;
  return 0;
}

RestoreSourceRequest RestoreSourceOfImage(const PixelImage* image) {
  RestoreSourceRequest r{};
  r.image = image;
  r.shareFrom = -1;
  return r;
}

int SetGraphicRestoreSourceDefault(int graphic, const RestoreSourceRequest& source) {
  return SetGraphicRestoreSource(&Settings().restoreSourcePolicy, graphic, source);
}

int ShareGraphicRestoreSource(int graphic, const char* fileName, int flags, int shareFrom, int skipLoadCheck) {
  RestoreSourceRequest source{};
  source.fileName = fileName;
  source.flags = flags;
  source.shareFrom = shareFrom;
  source.skipLoadCheck = skipLoadCheck;
  return SetGraphicRestoreSourceDefault(graphic, source);
}

int GetRestoreSourcePolicy(int* out) {
  if (out != nullptr) *out = Settings().restoreSourcePolicy;
  return 0;
}

namespace {
// Sums in 64 bits, so a large offset plus a size cannot overflow. At sourceX 96 a width of 32
// needs an image at least 128 wide; 127 fails.
bool CoversGraphic(const PixelImage& image, const GraphicRecord& g) {
  return g.sourceX >= 0 && g.sourceY >= 0 && int64_t{g.sourceX} + g.width <= image.width &&
         int64_t{g.sourceY} + g.height <= image.height;
}
}  // namespace

int ReloadGraphicsFromSources() {
  GLog("グラフィックを復帰します\n");
  const int end = GetGraphicTableInfo().areaEnd;
  HeldImages files{}, memories{};
  // -1 when the device refused a graphic its pixels (a source that no longer decodes
  // is only logged: another try would not decode it either).
  int unfilled = 0;
  for (int slot = 0; slot < end; ++slot) {
    // The slot read under the lock, into a copy: a loader thread's job moves its
    // graphics' records and records their sources. A graphic still loading is skipped:
    // its job gives it its pixels.
    GraphicRecord copy;
    if (!CopyGraphicSlotIfLoaded(slot, &copy)) continue;
    const GraphicRecord* g = &copy;
    // A graphic without storage (a cell past its divided load's grid) has no pixels to
    // get back, and its transfer's refusal is not the device's.
    if (g == nullptr || g->restore == nullptr || g->storage == nullptr) continue;
    const GraphicRestoreSource* r = g->restore;
    const PixelImage* image = nullptr;
    const PixelImage* alpha = nullptr;
    if (r->fileName != nullptr) {
      const GraphicRestoreSource* prev = files.source;
      // Consecutive graphics cut from one file have equal names and flags, so one decode serves
      // them. Only the latest file is held, and a failed one, not being held, is tried again for
      // the next slot that names it.
      const bool same = prev != nullptr && prev->fileName != nullptr && std::strcmp(prev->fileName, r->fileName) == 0 &&
                        prev->flags == r->flags && files.held;
      if (!same) {
        files.Free();
        files.source = r;
        int result = LoadPixelImageWithAlphaDefault(r->fileName, nullptr, 0, 0, nullptr, 0, 0, &files.image,
                                                    &files.alpha, r->flags);
        if (result < 0) {
          GLogFormat("ファイル:%s がロードできませんでした", r->fileName);
          continue;
        }
        files.held = 1;
        // Here 0 means the alpha image was filled too, and a positive result means colour only.
        files.hasAlpha = result == 0 ? 1 : 0;
      }
      files.source = r;
      image = &files.image;
      alpha = files.hasAlpha ? &files.alpha : nullptr;
    } else if (r->fileImage != nullptr) {
      const GraphicRestoreSource* prev = memories.source;
      // Compared by pointer, not by content: graphics sharing one record match, while equal copies
      // in separate records are decoded separately.
      const bool same = prev != nullptr && prev->fileImage == r->fileImage && prev->alphaFileImage == r->alphaFileImage &&
                        prev->flags == r->flags && memories.held;
      if (!same) {
        memories.Free();
        memories.source = r;
        int result = LoadPixelImageWithAlphaDefault(nullptr, r->fileImage, r->fileImageSize, 1, r->alphaFileImage,
                                                    r->alphaFileImageSize, 1, &memories.image, &memories.alpha, r->flags);
        if (result < 0) {
          GLogFormat("メモリからの画像データのローができませんでした");
          continue;
        }
        memories.held = 1;
        memories.hasAlpha = result == 0 ? 1 : 0;
      }
      memories.source = r;
      image = &memories.image;
      alpha = memories.hasAlpha ? &memories.alpha : nullptr;
    } else {
      // These decoded pixels belong to the restore record, so they bypass HeldImages and are not
      // freed by this walk.
      image = r->image;
      alpha = r->alphaImage;
    }
    if (image == nullptr) continue;
    // A file replaced by a smaller one since: no other try would fill the graphic either.
    if (!CoversGraphic(*image, *g)) {
      GLogFormat("復帰元の画像 %d x %d がグラフィックの範囲 (%d, %d) %d x %d を含んでいないため復帰できませんでした",
                 image->width, image->height, g->sourceX, g->sourceY, g->width, g->height);
      continue;
    }
    if (TransferImageToGraphicAt(nullptr, nullptr, nullptr, 0, image, alpha, g->sourceX, g->sourceY, g->handle, 1, 0) != 0)
      unfilled = -1;
  }
  files.Free();
  memories.Free();
  GLog("グラフィックの復帰が完了しました\n");
  return unfilled;
}
