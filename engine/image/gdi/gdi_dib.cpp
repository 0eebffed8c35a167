// GDI draws a DIB of any kind it knows into a top-down 24-bit DIB section, whose rows
// become an RGB24 pixel image.
#include "engine/image/gdi/gdi_dib.h"

#include <windows.h>

#include <cstring>

#include "engine/image/loader_io.h"
#include "engine/image/size_math.h"
#include "engine/system/log.h"
#include "engine/system/memory.h"

int ConvertDibWithGdi(const BITMAPINFO* info, size_t headerBytes, const void* bits, PixelImage* out) {
  const BITMAPINFOHEADER& src = info->bmiHeader;
  if (src.biSize < sizeof(BITMAPINFOHEADER) || src.biSize > headerBytes || src.biWidth <= 0 || src.biHeight == 0) {
    return -1;
  }
  const LONG rows = src.biHeight < 0 ? -src.biHeight : src.biHeight;
  // The 24-bit rows GDI draws into are held twice (section and copy): the image bound
  // applies before either is made.
  if (!image_io::SizeAllowed(image_size::Mul((int64_t{src.biWidth} * 3 + 3) & ~int64_t{3}, rows))) return -1;

  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  if (!dc) return -1;

  BITMAPINFO target;
  std::memset(&target, 0, sizeof(target));
  target.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  target.bmiHeader.biWidth = src.biWidth;
  target.bmiHeader.biHeight = -rows;
  target.bmiHeader.biPlanes = 1;
  target.bmiHeader.biBitCount = 24;
  target.bmiHeader.biCompression = BI_RGB;
  void* sectionBits = nullptr;
  HBITMAP section = CreateDIBSection(dc, &target, DIB_RGB_COLORS, &sectionBits, nullptr, 0);
  if (!section || !sectionBits) {
    WriteLog("ＤＩＢの作成に失敗しました3\n");
    if (section) DeleteObject(section);
    DeleteDC(dc);
    return -1;
  }

  BITMAP bitmap;
  GetObjectA(section, sizeof(bitmap), &bitmap);
  const int rowBytes = (bitmap.bmWidthBytes + 3) & ~3;
  const int bitmapRows = bitmap.bmHeight < 0 ? -bitmap.bmHeight : bitmap.bmHeight;

  HGDIOBJ old = SelectObject(dc, section);
  const int drawn = SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(src.biWidth), static_cast<DWORD>(rows), 0, 0, 0,
                                      static_cast<UINT>(rows), bits, info, DIB_RGB_COLORS);
  SelectObject(dc, old);
  DeleteDC(dc);
  // A kind GDI cannot draw (a compression it does not know, bit fields on 24-bit pixels)
  // draws nothing: that is a failed conversion, not a black image.
  if (drawn <= 0) {
    DeleteObject(section);
    return -1;
  }

  const size_t size = static_cast<size_t>(rowBytes) * static_cast<size_t>(bitmapRows);
  auto* pixels = static_cast<uint8_t*>(AllocMem(size, "", 0));
  if (!pixels) {
    DeleteObject(section);
    return WriteLog("２４ビットカラー化したグラフィックを格納するメモリ領域の確保に失敗しました\n");
  }
  GdiFlush();
  std::memcpy(pixels, sectionBits, size);
  DeleteObject(section);

  SetRgb24ColorFormat(&out->format);
  out->width = src.biWidth;
  out->height = rows;
  out->pitch = rowBytes;
  out->pixels = pixels;
  out->mipCount = 0;
  return 0;
}

int ViewGdiBitmap(void* bitmap, const ColorFormat* format, PixelImage* out) {
  BITMAP info{};
  if (bitmap == nullptr || format == nullptr ||
      GetObjectA(static_cast<HBITMAP>(bitmap), sizeof(info), &info) != static_cast<int>(sizeof(info)))
    return -1;
  if (info.bmBits == nullptr || info.bmWidth <= 0 || info.bmHeight == 0) return -1;  // a device bitmap
  if (info.bmBitsPixel != format->bitDepth) return -1;  // rows would be read at the wrong width
  *out = PixelImage{};
  out->format = *format;
  out->width = info.bmWidth;
  out->height = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
  out->pitch = (info.bmWidthBytes + 3) & ~3;
  out->pixels = static_cast<uint8_t*>(info.bmBits);
  return 0;
}
