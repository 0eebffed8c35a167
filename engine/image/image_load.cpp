// The loader list and the load entry points of the graphics layer.
#include "engine/image/image_load.h"

#include <cstring>

#include "engine/image/dib.h"
#include "engine/image/dxt.h"
#include "engine/image/pixel_transform.h"
#include "engine/system/memory.h"
#include "engine/system/strings.h"

// Built-in loaders in the order they are tried; the first to return 0 wins. RunImageLoaders stops
// at the null entry, so it must stay last.
const ImageLoaderFunc ImageLoaderList[] = {LoadBmpImage, LoadJpegImage, LoadPngImage, LoadBgraImage,
                                           LoadTgaImage, LoadDdsImage,  nullptr};

namespace {

// The source of one load: a memory stream or a file of the parameters' file access.
struct LoadSource {
  DataStream stream;
  // Decides which close function CloseSource uses.
  bool fromMemory;
  // Kept for closing a file source, so the parameters must outlive this struct.
  const ImageLoadParams* params;
  // Set only after a successful open and cleared on close, which makes a second CloseSource
  // harmless.
  bool open;
};

// On failure `open` stays false and there is nothing to close. `fileName` is used only for files,
// and `fileImage` with its size only for memory.
int OpenSource(const ImageLoadParams* params, const char* fileName, const void* fileImage, int fileImageSize,
               int fromMemory, LoadSource* source) {
  source->params = params;
  source->fromMemory = fromMemory != 0;
  source->open = false;
  if (fromMemory) {
    MemoryStream* memory = OpenMemoryStream(fileImage, fileImageSize);
    if (!memory) return -1;
    source->stream = DataStream{params->memoryStream, reinterpret_cast<StreamHandle>(memory)};
  } else {
    // The pointer is null when the parameters were zeroed and no file access table was filled in.
    if (!params->fileAccess.open) return -1;
    StreamHandle file = params->fileAccess.open(fileName, 0, 1, 0);
    if (file == 0) return -1;
    source->stream = DataStream{params->fileStream, file};
  }
  source->open = true;
  return 0;
}

// Memory sources close through their stream functions, file sources through the file access table
// that opened them.
void CloseSource(LoadSource* source) {
  if (!source->open) return;
  source->open = false;
  if (source->fromMemory) {
    source->stream.functions.close(source->stream.handle);
  } else {
    source->params->fileAccess.close(source->stream.handle);
  }
}

// Takes over the image's pixels: on every failure they are freed here, and on success they are
// either freed or handed on as the DIB bits. The caller then owns both the header block and the
// bits.
int MakeDib(PixelImage* image, BITMAPINFO** dibInfo, void** dibBits) {
  if (DecompressDxtPixelImage(image) != 0) {
    FreePixelImage(image);
    return -1;
  }
  // Room for the 40-byte header and the 256 palette entries that ConvertPixelImageToDib expects,
  // plus 4 bytes: 1068 in all.
  const size_t headerBytes = sizeof(BITMAPINFOHEADER) + 256 * 4 + 4;
  auto* info = static_cast<BITMAPINFO*>(AllocMemZeroed(headerBytes, "", 0));
  if (!info) {
    FreePixelImage(image);
    return -1;
  }
  const int result = ConvertPixelImageToDib(image, info, dibBits, 0, 0);
  if (result == -1) {
    FreePixelImage(image);
    FreeMem(info);
    return -1;
  }
  // The DIB has its own new block, so the decoded pixels are no longer needed.
  if (result == 1) FreePixelImage(image);
  // result 0: the DIB rows are the decoded pixels, now owned by the caller via *dibBits.
  *dibInfo = info;
  return 0;
}

}  // namespace

// Zeroing first means that a missing table leaves null function pointers, and that no user loaders
// are registered.
int MakeDefaultImageLoadParams(ImageLoadParams* params) {
  std::memset(params, 0, sizeof(*params));
  if (const FileAccessTable* table = GetFileAccessTable()) params->fileAccess = *table;
  if (const StreamFunctionSet* file = GetFileStreamFunctions()) params->fileStream = *file;
  if (const StreamFunctionSet* memory = GetMemoryStreamFunctions()) params->memoryStream = *memory;
  return 0;
}

// Tries user loaders before the built-in ones, so a user loader can take over a format that the
// engine also knows. `params` may be null, which means built-in loaders only.
int RunImageLoaders(const ImageLoadParams* params, DataStream* stream, PixelImage* out) {
  std::memset(out, 0, sizeof(*out));
  auto attempt = [stream, out](ImageLoaderFunc loader) {
    // A loader that refused the data may have moved the stream and filled part of `out`, so each
    // attempt starts from the beginning with a cleared image.
    stream->functions.seek(stream->handle, 0, 0);
    std::memset(out, 0, sizeof(*out));
    return loader(stream, out) == 0;
  };
  int userCount = params ? params->userLoaderCount : 0;
  // Bounds the loop below whatever count the caller has set; null slots are skipped.
  if (userCount > kMaxUserImageLoaders) userCount = kMaxUserImageLoaders;
  for (int i = 0; i < userCount; ++i) {
    if (params->userLoaders[i] && attempt(params->userLoaders[i])) return 0;
  }
  for (const ImageLoaderFunc* loader = ImageLoaderList; *loader; ++loader) {
    if (attempt(*loader)) return 0;
  }
  return -1;
}

// Loads into a local image, so `out` is written only on success and only without `makeDib`. With
// `makeDib` 1 the result goes to `dibInfo` and `dibBits` instead; otherwise those two are not
// touched and may be null.
int LoadImageToPixelImage(const ImageLoadParams* params, const char* fileName, const void* fileImage, int fileImageSize,
                          int fromMemory, int makeDib, int mirror, PixelImage* out, BITMAPINFO** dibInfo,
                          void** dibBits) {
  LoadSource source;
  if (OpenSource(params, fileName, fileImage, fileImageSize, fromMemory, &source) != 0) return -1;
  PixelImage image;
  if (RunImageLoaders(params, &source.stream, &image) != 0) {
    CloseSource(&source);
    return -1;
  }
  // A memory source is finished once decoded and closes early; the later CloseSource calls then do
  // nothing for it. A file stays open until the end.
  if (source.fromMemory) CloseSource(&source);
  if (mirror == 1) {
    // Compressed blocks pack 4 x 4 pixels together, so the image is turned into plain pixel rows
    // before mirroring. Without mirroring or a DIB, a compressed image reaches the caller still
    // compressed.
    if (DecompressDxtPixelImage(&image) != 0) {
      FreePixelImage(&image);
      CloseSource(&source);
      return -1;
    }
    MirrorPixelImage(&image);
  }
  int result = 0;
  if (makeDib == 1) {
    result = MakeDib(&image, dibInfo, dibBits);
  } else {
    *out = image;
  }
  CloseSource(&source);
  return result;
}

int LoadPixelImageOrDib(const char* fileName, const void* fileImage, int fileImageSize, int fromMemory, int makeDib,
                        int mirror, PixelImage* out, BITMAPINFO** dibInfo, void** dibBits) {
  ImageLoadParams params;
  MakeDefaultImageLoadParams(&params);
  return LoadImageToPixelImage(&params, fileName, fileImage, fileImageSize, fromMemory, makeDib, mirror, out, dibInfo,
                               dibBits);
}

int DecodeImageWithDefaultParams(const char* fileName, const void* fileImage, int fileImageSize, int fromMemory,
                                 PixelImage* out, int mirror) {
  return LoadPixelImageOrDib(fileName, fileImage, fileImageSize, fromMemory, 0, mirror, out, nullptr, nullptr);
}

// Returns -1 when the colour image fails, 0 when both images load, and 1 when only the colour
// image did. With 1, `alphaOut` is left unwritten, so callers must check the result before using
// it.
int LoadPixelImageWithAlpha(const ImageLoadParams* params, const char* fileName, const void* fileImage,
                            int fileImageSize, int fromMemory, const void* alphaImage, int alphaImageSize,
                            int alphaMode, PixelImage* colourOut, PixelImage* alphaOut, int mirror) {
  if (LoadImageToPixelImage(params, fileName, fileImage, fileImageSize, fromMemory, 0, mirror, colourOut, nullptr,
                            nullptr) != 0) {
    return -1;
  }
  if (alphaMode == 0) {
    char alphaName[kAlphaImageNameSize];
    if (!fileName || MakeAlphaImageName(fileName, alphaName) != 0) return 1;
    // The alpha image is read from a file here even when the colour image came from memory, as
    // long as a name was given.
    return LoadImageToPixelImage(params, alphaName, nullptr, 0, 0, 0, mirror, alphaOut, nullptr, nullptr) == 0 ? 0 : 1;
  }
  if (alphaMode == 1) {
    // No block is the usual case (a memory load without an alpha image): it cannot load,
    // and running the loaders over nothing would leave a decoder's complaint in the log
    // at every such load.
    if (alphaImage == nullptr || alphaImageSize <= 0) return 1;
    return LoadImageToPixelImage(params, nullptr, alphaImage, alphaImageSize, 1, 0, mirror, alphaOut, nullptr,
                                 nullptr) == 0
               ? 0
               : 1;
  }
  return 1;
}

int LoadPixelImageWithAlphaDefault(const char* fileName, const void* fileImage, int fileImageSize, int fromMemory,
                                   const void* alphaImage, int alphaImageSize, int alphaMode, PixelImage* colourOut,
                                   PixelImage* alphaOut, int mirror) {
  ImageLoadParams params;
  MakeDefaultImageLoadParams(&params);
  return LoadPixelImageWithAlpha(&params, fileName, fileImage, fileImageSize, fromMemory, alphaImage, alphaImageSize,
                                 alphaMode, colourOut, alphaOut, mirror);
}

// Puts "_a" before the last dot, so "face.png" becomes "face_a.png", or at the end when there is
// no dot. `out` must hold kAlphaImageNameSize bytes; a name that is too long returns -1 and leaves
// it empty.
int MakeAlphaImageName(const char* name, char* out) {
  out[0] = '\0';
  const size_t length = std::strlen(name);
  if (length + 3 > static_cast<size_t>(kAlphaImageNameSize)) return -1;  // "_a" and the terminator
  const char* dot = std::strrchr(name, '.');
  const size_t cut = dot ? static_cast<size_t>(dot - name) : length;
  const int charset = GetCurrentCharsetIndex();
  size_t i = 0;
  while (i < cut && name[i] != '\0') {
    // Double-byte characters are copied as a pair so that the second byte is not examined as a
    // character of its own. This can move `i` one past `cut`.
    if (IsLeadByteInCharset(name + i, charset) && name[i + 1] != '\0') {
      out[i] = name[i];
      out[i + 1] = name[i + 1];
      i += 2;
    } else {
      out[i] = name[i];
      ++i;
    }
  }
  // The rest from where copying stopped: a pair that straddled the dot is not split.
  out[i] = '_';
  out[i + 1] = 'a';
  // Copies the extension with its terminator. The total is length + 3 bytes wherever the copying
  // stopped, which is what the check above allows for.
  std::strcpy(out + i + 2, name + i);
  return 0;
}
