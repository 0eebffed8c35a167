#include "engine/graphics/graphic_load.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "engine/graphics/forwarded_calls.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphics_log.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/movie_graphic.h"
#include "engine/graphics/restore_sources.h"
#include "engine/graphics/system_link.h"
#include "engine/graphics/texture_calls.h"
#include "engine/graphics/texture_upload.h"
#include "engine/image/dib.h"
#include "engine/image/dxt.h"
#include "engine/image/pixel_image.h"
#include "engine/image/pixel_transform.h"
#include "engine/korvex.h"
#include "engine/sound/movie/movie.h"
#include "engine/system/async_load.h"
#include "engine/system/memory.h"
#include "engine/system/stream.h"
#include "engine/system/win_file.h"

namespace {

// A fresh record carrying only the settings part of `settings`.
GraphicLoadParams FromSettings(const GraphicLoadParams* settings) {
  GraphicLoadParams p{};
  p.imageLoad = settings->imageLoad;
  p.movieLoadSetting = settings->movieLoadSetting;
  p.create = settings->create;
  p.noColorKey = settings->noColorKey;
  p.keyFill = settings->keyFill;
  p.keyFromCorner = settings->keyFromCorner;
  p.restorePolicy = settings->restorePolicy;
  p.target = -1;
  p.wholeImage = -1;
  return p;
}

void SetDivision(GraphicLoadParams* p, int count, int across, int down, int cw, int ch, int* handles) {
  p->cellCount = count, p->cellsAcross = across, p->cellsDown = down, p->cellWidth = cw, p->cellHeight = ch;
  p->handles = handles;
}

bool SameSize(const PixelImage* a, const PixelImage* b) { return a->width == b->width && a->height == b->height; }

// Colour-key pixels take the colour of a neighbour with alpha 0, so filtering at the
// edge of a keyed area blends towards the right colour.
int MakeKeyFilledCopy(const PixelImage* image, uint32_t key, PixelImage* out) {
  if (CreateArgb8PixelImage(image->width, image->height, out) != 0) return -1;
  const int w = image->width, h = image->height;
  auto isKey = [&](int x, int y) { return (GetPixelImagePixelArgb(image, x, y) & 0xFFFFFF) == key; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t argb = GetPixelImagePixelArgb(image, x, y);
      int a = image->format.alphaWidth != 0 ? static_cast<int>(argb >> 24) : 255;
      if ((argb & 0xFFFFFF) == key) a = 0;
      SetPixelImagePixel(out, x, y, (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, a);
    }
  const int dx[4] = {-1, 0, 1, 0}, dy[4] = {0, -1, 0, 1};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (isKey(x, y)) continue;
      const uint32_t argb = GetPixelImagePixelArgb(image, x, y);
      for (int k = 0; k < 4; ++k) {
        const int nx = x + dx[k], ny = y + dy[k];
        if (nx < 0 || ny < 0 || nx >= w || ny >= h || !isKey(nx, ny)) continue;
        SetPixelImagePixel(out, nx, ny, (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, 0);
      }
    }
  return 0;
}

bool ValidDivision(int count, int across, int down, int cw, int ch) {
  return count >= 1 && across >= 1 && down >= 1 && cw >= 1 && ch >= 1;
}

// ---- asynchronous loads ----
// A job's arguments: the record, the cells' handles (divided loads), the file name, then
// the caller's image and alpha image records when the record names them. The handles
// follow a 2-byte length after the record, so they stay int-aligned in the job.
static_assert(sizeof(GraphicLoadParams) % 4 == 0, "packed handles must stay int-aligned");

int PackLoadJob(void* buffer, const GraphicLoadParams* p, const char* fileName, bool withHandles) {
  int offset = 0;
  if (PackJobArgBlock(buffer, &offset, p, sizeof(GraphicLoadParams)) != 0) return -1;
  if (withHandles &&
      PackJobArgBlock(buffer, &offset, p->handles, p->cellCount * static_cast<int>(sizeof(int))) != 0)
    return -1;
  if (PackJobArgString(buffer, &offset, fileName) != 0) return -1;
  if (p->image != nullptr) PackJobArgBlock(buffer, &offset, p->image, sizeof(PixelImage));
  if (p->alphaImage != nullptr) PackJobArgBlock(buffer, &offset, p->alphaImage, sizeof(PixelImage));
  return offset;
}

struct UnpackedLoad {
  GraphicLoadParams p;
  PixelImage image, alpha;
};

void UnpackLoadJob(AsyncLoadJob* job, bool withHandles, UnpackedLoad* out) {
  const unsigned char* args = JobArgs(job);
  int offset = 0;
  out->p = UnpackJobArgRecord<GraphicLoadParams>(args, &offset);
  if (withHandles) out->p.handles = static_cast<int*>(const_cast<void*>(UnpackJobArgBlock(args, &offset)));
  out->p.fileName = UnpackJobArgString(args, &offset);
  if (out->p.image != nullptr) {
    out->image = UnpackJobArgRecord<PixelImage>(args, &offset);
    out->p.image = &out->image;
  }
  if (out->p.alphaImage != nullptr) {
    out->alpha = UnpackJobArgRecord<PixelImage>(args, &offset);
    out->p.alphaImage = &out->alpha;
  }
}

// -1 when the arguments do not fit a job or memory is short.
int QueueLoadJob(const GraphicLoadParams* p, const char* fileName, bool withHandles, int (*run)(AsyncLoadJob*),
                 const int* graphics, int graphicCount, int extraGraphic) {
  const int size = PackLoadJob(nullptr, p, fileName, withHandles);
  if (size < 0) return GLog("非同期読み込みの引数が大きすぎます\n");
  AsyncLoadJob* job = AllocAsyncLoadJob(size);
  if (job == nullptr) return -1;
  job->function = run;
  PackLoadJob(JobArgs(job), p, fileName, withHandles);
  if (AddGraphicLoadJob(job, graphics, graphicCount, extraGraphic) == 0) return 0;
  FreeAsyncLoadJob(job);
  return -1;
}

int RunLoadDivGraphicJob(AsyncLoadJob* job) {
  const LoaderDeviceHold hold;
  UnpackedLoad u;
  UnpackLoadJob(job, true, &u);
  GraphicLoadParams& p = u.p;
  const int r = LoadDivGraphicBody(&p, 1);
  // The graphics this job made go while still marked loading: no other call finds one
  // usable in between, and a value deleted is never touched again (by then it may be a
  // caller's new graphic).
  if (!p.reuse) {
    DeleteGraphicHandle(p.wholeImage);
    if (r != 0) {
      for (int k = 0; k < p.cellCount; ++k) DeleteGraphicHandle(p.handles[k]);
      return r;
    }
  } else {
    UnmarkGraphicLoading(p.wholeImage);
  }
  for (int k = 0; k < p.cellCount; ++k) UnmarkGraphicLoading(p.handles[k]);
  return r;
}

int RunLoadGraphicJob(AsyncLoadJob* job) {
  const LoaderDeviceHold hold;
  UnpackedLoad u;
  UnpackLoadJob(job, false, &u);
  GraphicLoadParams& p = u.p;
  const int r = LoadGraphicBody(&p, 1);
  // A failed graphic goes while still marked loading (see RunLoadDivGraphicJob).
  if (!p.reuse && r != 0)
    DeleteGraphicHandle(p.target);
  else
    UnmarkGraphicLoading(p.target);
  return r;
}

}  // namespace

int CopyImageLoaderList(ImageLoadParams* out) {
  out->userLoaderCount = 0;  // no user loaders are registered in this engine
  return 0;
}

int InitImageLoadParams(ImageLoadParams* out) { return MakeDefaultImageLoadParams(out); }

GraphicLoadParams* InitGraphicLoadParams(GraphicLoadParams* out) {
  *out = GraphicLoadParams{};
  InitImageLoadParams(&out->imageLoad);
  GetMovieLoadDefault(&out->movieLoadSetting);
  InitGraphicCreateSettings(&out->create);
  out->restorePolicy = Settings().restoreSourcePolicy;
  out->target = -1;
  out->wholeImage = -1;
  return out;
}

int LoadDivGraphicFromFile(const char* fileName, int count, int across, int down, int cw, int ch, int* handles,
                           int flag) {
  return LoadDivGraphicFromFileEx(fileName, count, across, down, cw, ch, handles, flag ? 0 : 1, 0);
}

int LoadDivGraphicFromFileEx(const char* fileName, int count, int across, int down, int cw, int ch, int* handles,
                             int ignored, int reverse) {
  GraphicLoadParams settings;
  InitGraphicLoadParams(&settings);
  return LoadDivGraphicFromFileWithParams(&settings, 0, fileName, count, across, down, cw, ch, handles, ignored,
                                          reverse, GetAsyncLoadSwitch());
}

int LoadDivGraphicFromFileWithParams(const GraphicLoadParams* settings, int reuse, const char* fileName, int count,
                                     int across, int down, int cw, int ch, int* handles, int ignored, int reverse,
                                     int async) {
  GraphicLoadParams p = FromSettings(settings);
  p.reuse = reuse;
  p.fileName = fileName;
  SetDivision(&p, count, across, down, cw, ch, handles);
  p.ignored = ignored;
  p.reverse = reverse;
  return LoadDivGraphicWithParams(&p, async);
}

int LoadDivGraphicFromMemory(const void* fileImage, int size, int count, int across, int down, int cw, int ch,
                             int* handles, int ignored, int reverse, const void* alphaFileImage, int alphaSize) {
  GraphicLoadParams settings;
  InitGraphicLoadParams(&settings);
  return LoadDivGraphicFromMemoryWithParams(&settings, 0, fileImage, size, count, across, down, cw, ch, handles, ignored,
                                            reverse, alphaFileImage, alphaSize, GetAsyncLoadSwitch());
}

int LoadDivGraphicFromMemoryWithParams(const GraphicLoadParams* settings, int reuse, const void* fileImage, int size,
                                       int count, int across, int down, int cw, int ch, int* handles, int ignored,
                                       int reverse, const void* alphaFileImage, int alphaSize, int async) {
  GraphicLoadParams p = FromSettings(settings);
  p.reuse = reuse;
  p.fileImage = fileImage, p.fileImageSize = size;
  p.alphaFileImage = alphaFileImage, p.alphaFileImageSize = alphaSize;
  SetDivision(&p, count, across, down, cw, ch, handles);
  p.ignored = ignored;
  p.reverse = reverse;
  return LoadDivGraphicWithParams(&p, async);
}

int LoadGraphicFromMemoryWithParams(const GraphicLoadParams* settings, int reuse, int target, const void* fileImage,
                                    int size, const void* alphaFileImage, int alphaSize, int ignored, int reverse,
                                    int async) {
  GraphicLoadParams p = FromSettings(settings);
  p.reuse = reuse, p.target = target;
  p.fileImage = fileImage, p.fileImageSize = size;
  p.alphaFileImage = alphaFileImage, p.alphaFileImageSize = alphaSize;
  p.ignored = ignored, p.reverse = reverse;
  return LoadGraphicWithParams(&p, async, 0);
}

int LoadGraphicFromPixelImageWithParams(const GraphicLoadParams* settings, int reuse, int target, PixelImage* image,
                                        PixelImage* alpha, int ignored, int reverse, int async, int loaderThread) {
  GraphicLoadParams p = FromSettings(settings);
  p.reuse = reuse, p.target = target;
  p.image = image, p.alphaImage = alpha;
  p.ignored = ignored, p.reverse = reverse;
  return LoadGraphicWithParams(&p, async, loaderThread);
}

int CreateGraphicFromPixelImages(PixelImage* image, PixelImage* alpha, int ignored) {
  if (image == nullptr || !GraphicsSystem().running) return -1;
  GraphicWaitWhileInactive();
  int handle = AddGraphicHandle();
  if (handle == -1) return -1;
  GraphicLoadParams request;
  InitGraphicLoadParams(&request);
  request.target = handle;
  request.ignored = ignored;
  if (CreateGraphicFromPixelImage(&request, image, alpha, 0) != 0) {
    DeleteGraphicHandle(handle);
    return -1;
  }
  // A copy of the images gives the pixels back after a device loss.
  RestoreSourceRequest source = RestoreSourceOfImage(image);
  source.alphaImage = alpha;
  SetGraphicRestoreSourceDefault(handle, source);
  return handle;
}

int LoadDivGraphicWithParams(GraphicLoadParams* p, int async) {
  GraphicWaitWhileInactive();
  // Zero or negative counts and sizes would divide by zero or cut nothing.
  if (!ValidDivision(p->cellCount, p->cellsAcross, p->cellsDown, p->cellWidth, p->cellHeight) || p->handles == nullptr)
    return -1;
  if (!GraphicsSystem().running) return -1;
  p->wholeImage = -1;
  // A count the table cannot hold fails here instead of ending the program half-way.
  if (!p->reuse && p->cellCount > kGraphicTableSize - 1 - GetGraphicTableInfo().liveCount) return -1;
  if (!p->reuse) {
    for (int k = 0; k < p->cellCount; ++k) p->handles[k] = -1;
    for (int k = 0; k < p->cellCount; ++k) p->handles[k] = AddGraphicHandle();
    p->wholeImage = AddGraphicHandle();
  } else {
    for (int k = 0; k < p->cellCount; ++k)
      if (IsGraphicLoading(p->handles[k]) == 1) return -1;
  }
  if (async) {
    if (QueueLoadJob(p, p->fileName, true, RunLoadDivGraphicJob, p->handles, p->cellCount, p->wholeImage) == 0)
      return 0;
  } else if (LoadDivGraphicBody(p, 0) == 0) {
    if (!p->reuse) DeleteGraphicHandle(p->wholeImage);
    return 0;
  }
  if (!p->reuse) {
    for (int k = 0; k < p->cellCount; ++k) DeleteGraphicHandle(p->handles[k]);
    DeleteGraphicHandle(p->wholeImage);
  }
  return -1;
}

int LoadGraphicWithParams(GraphicLoadParams* p, int async, int loaderThread) {
  if (!loaderThread) GraphicWaitWhileInactive();
  if (!GraphicsSystem().running) return -1;
  if (!p->reuse) {
    p->target = AddGraphicHandle();
    if (p->target == -1) return -1;
  } else if (IsGraphicLoading(p->target) == 1) {
    return -1;
  }
  if (async && !loaderThread) {
    char fullName[kMaxPathBytes];
    const char* name = p->fileName;
    if (name != nullptr && MakeFullPathForward(name, fullName, nullptr) == 0) name = fullName;
    if (QueueLoadJob(p, name, false, RunLoadGraphicJob, &p->target, 1, -1) == 0) return p->reuse ? 0 : p->target;
  } else if (LoadGraphicBody(p, loaderThread) == 0) {
    return p->reuse ? 0 : p->target;
  }
  if (!p->reuse) {
    DeleteGraphicHandle(p->target);
    p->target = -1;
  }
  return -1;
}

namespace {

// The restore source of a finished load: its file name or file images, else the
// decoded images, mirrored as the load mirrored them. On a loader thread the graphics
// are still marked loading by this load, which records their source all the same.
RestoreSourceRequest RestoreSourceOfLoad(const GraphicLoadParams* p, const LoadSourceImages& s, int loaderThread) {
  RestoreSourceRequest r{};
  r.fileName = p->fileName;
  r.fileImage = p->fileImage;
  r.fileImageSize = p->fileImageSize;
  r.alphaFileImage = p->alphaFileImage;
  r.alphaFileImageSize = p->alphaFileImageSize;
  r.image = s.image;
  r.alphaImage = s.alpha;
  r.flags = p->reverse;
  r.shareFrom = -1;
  r.skipLoadCheck = loaderThread;
  return r;
}

}  // namespace

int LoadDivGraphicBody(GraphicLoadParams* p, int loaderThread) {
  LoadSourceImages s;
  if (AcquireLoadSourceImages(&s, p) < 0) {
    if (p->fileName != nullptr) GLogFormat("画像ファイル %s のロードに失敗しました", p->fileName);
    return -1;
  }
  int r = CreateDivGraphFromGraphImage(p, s.image, s.alpha, loaderThread);
  if (r == 0) {
    SetGraphicRestoreSource(&p->restorePolicy, p->handles[0], RestoreSourceOfLoad(p, s, loaderThread));
    RestoreSourceRequest shared{};
    shared.shareFrom = p->handles[0];
    shared.skipLoadCheck = loaderThread;
    for (int k = 1; k < p->cellCount; ++k) SetGraphicRestoreSource(&p->restorePolicy, p->handles[k], shared);
  }
  ReleaseLoadSourceImages(&s, p);
  return r;
}

int LoadGraphicBody(GraphicLoadParams* p, int loaderThread) {
  LoadSourceImages s;
  if (AcquireLoadSourceImages(&s, p) < 0) {
    if (p->reuse || p->fileName == nullptr) return -1;
    StreamHandle file = OpenStreamFile(p->fileName, 0, 0, 0);
    if (file == 0) {
      GLogFormat("画像ファイル %s がありません", p->fileName);
      return -1;
    }
    GetFileAccessTable()->close(file);
    // No image loader took it: perhaps a movie.
    return CreateMovieGraphic(p, p->target, p->fileName, p->ignored, p->movieOption, loaderThread) == 0 ? 0 : -1;
  }
  int r = CreateGraphicFromPixelImage(p, s.image, s.alpha, loaderThread);
  if (r == 0)
    SetGraphicRestoreSource(&p->restorePolicy, p->target, RestoreSourceOfLoad(p, s, loaderThread));
  ReleaseLoadSourceImages(&s, p);
  return r;
}

namespace {

bool BlockCompressed(const PixelImage* image) { return image != nullptr && image->format.storageKind != StoragePlain; }

// A private copy of an image's pixel block; -1 when it cannot be made.
int CopyImageRecord(const PixelImage* from, PixelImage* to) {
  const int size = GetPixelImageDataSize(from);
  *to = *from;
  to->pixels = size > 0 ? static_cast<uint8_t*>(AllocMem(static_cast<size_t>(size), __FILE__, __LINE__)) : nullptr;
  if (to->pixels == nullptr) return *to = PixelImage{}, -1;
  std::memcpy(to->pixels, from->pixels, static_cast<size_t>(size));
  return 0;
}

// Mirroring leaves block-compressed data as it is, so such an image is decompressed
// first, as the restore road does. A caller's image is not changed: the load mirrors a
// decompressed copy of it instead, which it then owns.
int MirrorLoadSourceImages(LoadSourceImages* s) {
  if (!s->owned && (BlockCompressed(s->image) || BlockCompressed(s->alpha))) {
    const PixelImage* alpha = s->alpha;
    if (CopyImageRecord(s->image, &s->records[0]) != 0) return -1;
    if (alpha != nullptr && CopyImageRecord(alpha, &s->records[1]) != 0) {
      FreePixelImage(&s->records[0]);
      return -1;
    }
    s->image = &s->records[0];
    s->alpha = alpha != nullptr ? &s->records[1] : nullptr;
    s->owned = 1;
  }
  for (PixelImage* image : {s->image, s->alpha}) {
    if (image == nullptr) continue;
    if (DecompressDxtPixelImage(image) != 0) return -1;
    MirrorPixelImage(image);
  }
  return 0;
}

}  // namespace

int AcquireLoadSourceImages(LoadSourceImages* s, const GraphicLoadParams* p) {
  *s = LoadSourceImages{};
  s->result = -1;
  if (p->fileName != nullptr) {
    s->result = LoadPixelImageWithAlpha(&p->imageLoad, p->fileName, nullptr, 0, 0, nullptr, 0, 0, &s->records[0],
                                        &s->records[1], 0);
    if (s->result < 0) return -1;
    s->image = &s->records[0];
    if (s->result == 0) s->alpha = &s->records[1];
    s->owned = 1;
  } else if (p->fileImage != nullptr) {
    s->result = LoadPixelImageWithAlpha(&p->imageLoad, nullptr, p->fileImage, p->fileImageSize, 1, p->alphaFileImage,
                                        p->alphaFileImageSize, 1, &s->records[0], &s->records[1], 0);
    if (s->result < 0) return -1;
    s->image = &s->records[0];
    if (s->result == 0) s->alpha = &s->records[1];
    s->owned = 1;
  } else if (p->bitmapInfo != nullptr) {
    // With a private copy asked for, a conversion gives 1 (the image owns its pixels).
    if (ConvertDibToPixelImage(p->bitmapInfo, p->bitmapBits, &s->records[0], 1) < 0) return s->result = -1;
    if (p->alphaBitmapInfo != nullptr && p->alphaBitmapBits != nullptr) {
      if (ConvertDibToPixelImage(p->alphaBitmapInfo, p->alphaBitmapBits, &s->records[1], 1) < 0) {
        FreePixelImage(&s->records[0]);
        return s->result = -1;
      }
      s->alpha = &s->records[1];
    }
    s->image = &s->records[0];
    s->owned = 1;
    s->result = 1;
  } else if (p->image != nullptr) {
    s->image = p->image;
    s->alpha = p->alphaImage;
    s->result = 1;
  } else {
    return -1;
  }
  if (p->reverse == 1 && MirrorLoadSourceImages(s) != 0) {
    // A caller's image that failed here is untouched: only images the load owns go.
    if (s->owned) ReleaseLoadSourceImages(s, p);
    *s = LoadSourceImages{};
    return s->result = -1;
  }
  return s->result;
}

int ReleaseLoadSourceImages(LoadSourceImages* s, const GraphicLoadParams* p) {
  if (s->image == nullptr) return 0;
  if (s->owned) {
    FreePixelImage(s->image);
    if (s->alpha != nullptr) FreePixelImage(s->alpha);
  } else if (p->reverse == 1) {
    MirrorPixelImage(s->image);
    if (s->alpha != nullptr) MirrorPixelImage(s->alpha);
  }
  return 0;
}

namespace {

// A load while the device is away (full screen was left, or a recovery could not make
// it): its storage waits without textures, and the recovery makes them and gives the
// graphic its pixels from the restore source the load records. Without a transfer to
// make the load stands.
bool DeviceAway() {
  const GraphicsSystemState& g = GraphicsSystem();
  return (g.direct3DInUse || g.deviceAwaited) && G_D3D_TextureCalls() == nullptr;
}

int TransferLoadedImage(const PixelImage* image, const PixelImage* alpha, int graphic, int transparency,
                        int loaderThread) {
  if (DeviceAway()) return 0;
  return TransferImageToGraphicAt(nullptr, nullptr, nullptr, 0, image, alpha, 0, 0, graphic, transparency, loaderThread);
}

}  // namespace

int CreateGraphicFromPixelImage(const GraphicLoadParams* c, PixelImage* image, PixelImage* alpha, int loaderThread) {
  const int reuse = c->reuse, graphic = c->target;
  PixelImage filled{};
  bool useFilled = false;
  if (!reuse && c->keyFill == 1 && c->noColorKey == 0 &&
      MakeKeyFilledCopy(image, static_cast<uint32_t>(c->create.colorKey) & 0xFFFFFF, &filled) == 0) {
    image = &filled;
    useFilled = true;
  }
  FixColorFormatSpareBits(&image->format);
  if (alpha != nullptr) FixColorFormatSpareBits(&alpha->format);
  const int transparency = c->noColorKey ? 0 : 1;
  // A transfer that did not land fails the load: the graphic would show no pixels.
  int result = -1;
  if (reuse) {
    int w = 0, h = 0;
    if (GetGraphicSize(graphic, &w, &h) == 0 && w == image->width && h == image->height &&
        (alpha == nullptr || SameSize(image, alpha)))
      result = TransferLoadedImage(image, alpha, graphic, transparency, loaderThread);
  } else {
    GraphicCreateSettings create = c->create;
    if (c->keyFromCorner == 1) create.colorKey = static_cast<int>(GetPixelImagePixelArgb(image, 0, 0) & 0xFFFFFF);
    result = SetUpGraphicStorageFromImage(&create, graphic, image, alpha, c->ignored, loaderThread);
    if (result == 0) result = TransferLoadedImage(image, alpha, graphic, transparency, loaderThread);
  }
  if (useFilled) FreePixelImage(&filled);
  return result;
}

int CreateDivGraphFromGraphImage(const GraphicLoadParams* c, PixelImage* image, PixelImage* alpha, int loaderThread) {
  const int count = c->cellCount, across = c->cellsAcross, down = c->cellsDown, cw = c->cellWidth, ch = c->cellHeight;
  const int wholeImage = c->wholeImage, reverse = c->reverse;
  int* handles = c->handles;
  if (!ValidDivision(count, across, down, cw, ch)) return -1;
  if (!c->reuse) {
    // The whole image first, as a graphic of its own that the cells then show.
    GraphicLoadParams whole = *c;
    whole.reuse = 0;
    whole.target = wholeImage;
    if (CreateGraphicFromPixelImage(&whole, image, alpha, loaderThread) != 0) return -1;
    int k = 0;
    // Positions in 64 bits: huge cell sizes or counts must not wrap into the image.
    for (int64_t row = 0, y = 0; k < count && row < down; ++row, y += ch) {
      int64_t x = reverse ? int64_t{cw} * (across - 1) : 0;
      for (int col = 0; col < across && k < count; ++col, ++k, x += reverse ? -cw : cw) {
        const bool inRange = x >= 0 && y >= 0 && x < image->width && y < image->height;
        if (!inRange || InitDerivedGraphic(handles[k], static_cast<int>(x), static_cast<int>(y), cw, ch, wholeImage,
                                           loaderThread) != 0) {
          GLog("グラフィックの分割に失敗しました in CreateDivGraphFromGraphImage\n");
          return -1;
        }
      }
    }
    return 0;
  }
  FixColorFormatSpareBits(&image->format);
  if (alpha != nullptr) FixColorFormatSpareBits(&alpha->format);
  if (GetGraphicSize(handles[0], nullptr, nullptr) != 0) return -1;
  if (image->width < int64_t{across} * cw || image->height < int64_t{down} * ch) return -1;
  if (alpha != nullptr && !SameSize(image, alpha)) return -1;
  if (DeviceAway()) return 0;
  return TransferImageToDivGraphics(image, alpha, count, across, cw, ch, handles, reverse, c->noColorKey ? 0 : 1,
                                    loaderThread);
}

// The 8 x 8 opaque white graphic that untextured modes 12 and 13 modulate with. Made
// with the current creation settings under the colour key 0xFF00FF, which white never
// matches, so every texel stays opaque white.
int CreateWhiteStageGraphic() {
  GraphicCreateSettings settings;
  InitGraphicCreateSettings(&settings);
  settings.colorKey = 0xFF00FF;
  PixelImage image{};
  if (CreateXrgb8PixelImage(8, 8, &image) != 0) return -1;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) SetPixelImagePixel(&image, x, y, 255, 255, 255, 255);
  int handle = MakeEmptyGraphic(&settings, 8, 8, 0, 0);
  if (handle != -1 && TransferImageToGraphicAt(nullptr, nullptr, nullptr, 0, &image, nullptr, 0, 0, handle, 0, 0) != 0) {
    DeleteGraphicHandle(handle);
    handle = -1;
  }
  // Its pixels come back with the others after the device is lost.
  if (handle != -1)
    SetGraphicRestoreSourceDefault(handle, RestoreSourceOfImage(&image));
  FreePixelImage(&image);
  return handle;
}
