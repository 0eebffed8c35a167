// Time to load the game's largest sheet size (a generated 1024 x 1024 PNG) as 64 cells
// on the real device, split into decode, conversion and the rest (storage set-up and
// upload), against the bare libpng decode of the same file bytes, best of several runs.
#include <windows.h>
#include <objbase.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/graphics/draw_settings.h"
#include "engine/graphics/format_table.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_load.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/graphics_system.h"
#include "engine/image/image_load.h"
#include "engine/image/pixel_convert.h"
#include "engine/image/pixel_image.h"
#include "engine/system/engine_state.h"
#include "engine/system/memory.h"
#include "engine/system/screen_settings.h"
#include "engine/system/time.h"

namespace {

using Bytes = std::vector<unsigned char>;

void PngWrite(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void PngFlush(png_structp) {}

Bytes MakeSheet(int size) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, PngWrite, PngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  Bytes row(static_cast<size_t>(size) * 3);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const bool key = ((x / 7) ^ (y / 5)) % 11 == 0;  // sprite-like areas of the key colour
      row[x * 3] = key ? 255 : static_cast<unsigned char>(x ^ y);
      row[x * 3 + 1] = key ? 0 : static_cast<unsigned char>(x * 3 + (y >> 2));
      row[x * 3 + 2] = key ? 255 : static_cast<unsigned char>(y * 5);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct Reader {
  const Bytes* data;
  size_t at;
};
void PngRead(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  std::memcpy(out, r->data->data() + r->at, n);
  r->at += n;
}

// The baseline: libpng alone, RGB rows into one block.
void BareDecode(const Bytes& file, std::vector<unsigned char>* pixels) {
  Reader reader{&file, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_read_fn(png, &reader, PngRead);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  pixels->resize(rowBytes * h);
  for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, pixels->data() + rowBytes * y, nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  (void)w;
}

uint64_t Now() {
  LARGE_INTEGER v;
  QueryPerformanceCounter(&v);
  return static_cast<uint64_t>(v.QuadPart);
}
double Ms(uint64_t a, uint64_t b) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return static_cast<double>(b - a) * 1000.0 / static_cast<double>(f.QuadPart);
}

}  // namespace

int main() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "KorvexLoadBench";
  RegisterClassA(&wc);
  HWND window = CreateWindowA("KorvexLoadBench", "bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 660, 520, nullptr,
                              nullptr, wc.hInstance, nullptr);
  EngineSystemState& e = SystemState();
  e.window = window;
  e.windowed = 1;
  e.osCode = OsWin7;
  e.scaleX = e.scaleY = 1.0;
  SetScreenMode(640, 480, 32, 0);
  SetUseHardwareRendering(1);
  e.initialised = 1;
  e.active = 1;
  if (StartGraphicsSystem() != 0) {
    std::printf("graphics did not start\n");
    return 1;
  }
  SetColorKey(255, 0, 255);
  const Bytes file = MakeSheet(1024);
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  const std::string name = std::string(temp) + "kvx_bench_sheet.png";
  FILE* f = std::fopen(name.c_str(), "wb");
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);

  double bare = 1e9, decode = 1e9, convert = 1e9, whole = 1e9;
  std::vector<unsigned char> pixels;
  const ColorFormat* argb = GetColorFormatForD3DFormat(21);  // A8R8G8B8, the alpha-test texture format here
  std::vector<unsigned char> texture(1024u * 1024u * 4u);
  for (int run = 0; run < 5; ++run) {
    uint64_t t0 = Now();
    BareDecode(file, &pixels);
    uint64_t t1 = Now();
    PixelImage image{}, alpha{};
    LoadPixelImageWithAlphaDefault(name.c_str(), nullptr, 0, 0, nullptr, 0, 0, &image, &alpha, 0);
    uint64_t t2 = Now();
    ConvertOptions o;
    o.keyToAlpha = 1;
    o.key = 0xFF00FF;
    RECT all{0, 0, image.width, image.height};
    const int converted = ConvertPixelRectWith(texture.data(), 4096, argb, image.pixels, image.pitch, &image.format, nullptr, 0, nullptr, 0, 0,
                         &all, o);
    uint64_t t3 = Now();
    if (converted < 0 || argb == nullptr) {
      std::printf("conversion failed\n");
      return 1;
    }
    FreePixelImage(&image);
    int cells[64];
    uint64_t t4 = Now();
    const int r = LoadDivGraphicFromFile(name.c_str(), 64, 8, 8, 128, 128, cells, 1);
    uint64_t t5 = Now();
    if (r != 0) {
      std::printf("load failed\n");
      return 1;
    }
    DeleteAllGraphics();
    bare = std::min(bare, Ms(t0, t1));
    decode = std::min(decode, Ms(t1, t2));
    convert = std::min(convert, Ms(t2, t3));
    whole = std::min(whole, Ms(t4, t5));
  }
  const double rest = whole - decode - convert;
  std::printf("1024 x 1024 PNG as 64 cells of 128 x 128 (best of 5):\n");
  std::printf("  bare libpng decode        %8.2f ms  (baseline)\n", bare);
  std::printf("  engine decode             %8.2f ms  %5.2f x baseline\n", decode, decode / bare);
  std::printf("  conversion to A8R8G8B8    %8.2f ms  %5.2f x baseline\n", convert, convert / bare);
  std::printf("  set-up and upload (rest)  %8.2f ms  %5.2f x baseline\n", rest, rest / bare);
  std::printf("  whole divided load        %8.2f ms  %5.2f x baseline\n", whole, whole / bare);
  StopGraphicsSystem();
  std::remove(name.c_str());
  DestroyWindow(window);
  return 0;
}
