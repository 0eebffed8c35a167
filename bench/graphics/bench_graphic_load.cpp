// Time to load the game's largest sheet size (a generated 1024 x 1024 PNG) as 64 cells,
// on Direct3D and on the software renderer, against the bare libpng decode of the same
// file bytes (into a block it keeps), the two timed in turn; then, for a person, the
// load taken apart step by step on each renderer and what fresh pages cost here. Before
// timing, the engine's decode must equal libpng's pixel for pixel, and cells drawn from
// the loaded sheet must read back as the file's pixels (the colour key's pixels left
// out, so the black screen shows there).
// Where the time went: every load took fresh pages for its decoded image (3 MB) and, on
// the software renderer, for the storage and its run table (5 MB); touching fresh pages
// costs tens of milliseconds per 4 MB on a virtual machine like the benchmark's, against
// 12 ms for the whole decode. The allocator now keeps freed large blocks. What is left
// is mostly the decode step itself, 2 to 3 ms over the bare decode: the engine reads a
// file (open, the "_a" companion probe, the loaders before PNG), each file call a round
// trip to the Wine server, where the bare decode reads bytes in memory. On Direct3D the
// texture's system-memory copy is Wine's own allocation, fresh for a new texture when
// Wine has given the last one back, and Wine's command thread shares the processor with
// the decode: the Direct3D load stays behind the software one on a busy machine.
#include <windows.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/graphics/bench_renderer.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_load.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/texture_upload.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/graphics_system.h"
#include "engine/image/image_load.h"
#include "engine/image/pixel_image.h"
#include "engine/system/engine_state.h"
#include "engine/system/memory.h"
#include "engine/system/screen_settings.h"

namespace {

using Bytes = std::vector<unsigned char>;

void PngWrite(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void PngFlush(png_structp) {}

constexpr int kSheet = 1024, kCell = 128, kAcross = kSheet / kCell, kCells = kAcross * kAcross;

// A sheet pixel as 0xRRGGBB; sprite-like areas hold the key colour.
uint32_t SheetPixel(int x, int y) {
  if (((x / 7) ^ (y / 5)) % 11 == 0) return 0xFF00FF;
  const uint32_t r = uint32_t(x ^ y) & 0xFF, g = uint32_t(x * 3 + (y >> 2)) & 0xFF, b = uint32_t(y * 5) & 0xFF;
  return r << 16 | g << 8 | b;
}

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
      const uint32_t p = SheetPixel(x, y);
      row[x * 3] = static_cast<unsigned char>(p >> 16);
      row[x * 3 + 1] = static_cast<unsigned char>(p >> 8);
      row[x * 3 + 2] = static_cast<unsigned char>(p);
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

// The engine's decode of the file holds libpng's pixels.
bool DecodeMatches(const std::string& name, const std::vector<unsigned char>& bare) {
  PixelImage image{}, alpha{};
  if (LoadPixelImageWithAlphaDefault(name.c_str(), nullptr, 0, 0, nullptr, 0, 0, &image, &alpha, 0) < 0) return false;
  bool same = image.width == kSheet && image.height == kSheet;
  for (int y = 0; same && y < kSheet; ++y)
    for (int x = 0; same && x < kSheet; ++x) {
      const unsigned char* p = &bare[(static_cast<size_t>(y) * kSheet + x) * 3];
      same = (GetPixelImagePixelArgb(&image, x, y) & 0xFFFFFF) == (uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    }
  FreePixelImage(&image);
  FreePixelImage(&alpha);
  return same;
}

// Cells along the diagonal, each drawn at the corner of a black screen, read back as the
// sheet's pixels, the key colour's as black.
bool CellsMatch(const int* cells) {
  for (int k = 0; k < kAcross; ++k) {
    SystemState().backgroundR = SystemState().backgroundG = SystemState().backgroundB = 0;
    ClearDrawTarget(nullptr);
    DrawGraphicAt(0, 0, cells[k * kAcross + k], 1);
    const std::vector<uint32_t> pixels = ReadBackBuffer(0, 0, kCell, kCell);
    if (pixels.size() != static_cast<size_t>(kCell) * kCell) return false;
    for (int y = 0; y < kCell; ++y)
      for (int x = 0; x < kCell; ++x) {
        const uint32_t p = SheetPixel(k * kCell + x, k * kCell + y);
        if (pixels[static_cast<size_t>(y) * kCell + x] != (p == 0xFF00FF ? 0 : p)) return false;
      }
  }
  return true;
}

// What first touching memory costs on this machine: writing a block of the sheet's
// size into fresh pages from the system, against writing it again once they are there.
void PrintFreshMemoryCost(int repeats) {
  const size_t bytes = static_cast<size_t>(kSheet) * kSheet * 4;
  // The compiler must not drop the writes: the block escapes to an opaque use.
  auto keep = [](void* p) { asm volatile("" : : "r"(p) : "memory"); };
  const double fresh = bench::BestSeconds(repeats, [&] {
    auto* block = static_cast<unsigned char*>(VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (block == nullptr) return;
    std::memset(block, 1, bytes);
    keep(block);
    VirtualFree(block, 0, MEM_RELEASE);
  });
  std::vector<unsigned char> block(bytes);
  const double reused = bench::BestSeconds(repeats, [&] {
    std::memset(block.data(), 2, bytes);
    keep(block.data());
  });
  std::printf("writing %zu MB: into fresh pages %.2f ms, into the same pages again %.2f ms\n", bytes >> 20,
              fresh * 1e3, reused * 1e3);
}

// One step of the load on its own: its best time.
struct Step {
  const char* name;
  double seconds = 1e30;
};

// The divided load taken apart into its steps, done as the load does them (fresh
// memory each time): decoding the file, setting up the whole image's storage, the
// transfer of the pixels into it, cutting the 64 cells, and the release (the decoded
// image freed, the graphics deleted). Printed for a person; the rows time the load whole.
void PrintBreakdown(const std::string& name, int hardware, int repeats, const char* kernel) {
  bench::StartRenderer(hardware, 640, 480, kernel);
  SetDrawFilterMode(0);
  SetColorKey(255, 0, 255);
  Step steps[5] = {{"decode"}, {"storage set-up"}, {"transfer"}, {"cells"}, {"release"}};
  for (int r = 0; r < bench::Repeats(repeats); ++r) {
    double at[6];
    auto mark = [&](int i) {
      at[i] = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    PixelImage image{}, alpha{};
    GraphicCreateSettings create;
    InitGraphicCreateSettings(&create);
    int cells[kCells];
    mark(0);
    LoadPixelImageWithAlphaDefault(name.c_str(), nullptr, 0, 0, nullptr, 0, 0, &image, &alpha, 0);
    mark(1);
    const int whole = AddGraphicHandle();
    SetUpGraphicStorageFromImage(&create, whole, &image, nullptr, 0, 0);
    mark(2);
    TransferImageToGraphicAt(nullptr, nullptr, nullptr, 0, &image, nullptr, 0, 0, whole, 1, 0);
    mark(3);
    for (int k = 0; k < kCells; ++k) {
      cells[k] = AddGraphicHandle();
      InitDerivedGraphic(cells[k], (k % kAcross) * kCell, (k / kAcross) * kCell, kCell, kCell, whole, 0);
    }
    DeleteGraphicHandle(whole);
    mark(4);
    FreePixelImage(&image);
    FreePixelImage(&alpha);
    DeleteAllGraphics();
    mark(5);
    for (int i = 0; i < 5; ++i) steps[i].seconds = std::min(steps[i].seconds, at[i + 1] - at[i]);
  }
  StopGraphicsSystem();
  std::printf("the load on %s, step by step (best of %d):", hardware ? "Direct3D" : "the software renderer",
              bench::Repeats(repeats));
  for (const Step& step : steps) std::printf(" %s %.2f ms", step.name, step.seconds * 1e3);
  std::printf("\n");
}

struct Timed {
  double load = 1e30, bare = 1e30;
};

// The whole divided load on one renderer, checked first; its best time, and the bare
// decode's best timed in turn with it, so that both meet the same load of the machine.
Timed TimeLoad(const std::string& name, const Bytes& file, int hardware, int repeats, const char* kernel) {
  bench::StartRenderer(hardware, 640, 480, kernel);
  SetDrawFilterMode(0);
  SetColorKey(255, 0, 255);
  int cells[kCells];
  bench::RequireSame(LoadDivGraphicFromFile(name.c_str(), kCells, kAcross, kAcross, kCell, kCell, cells, 1) == 0, kernel,
                     "(the load failed)");
  bench::RequireSame(CellsMatch(cells), kernel, "(pixels of the drawn cells)");
  DeleteAllGraphics();
  Timed best;
  std::vector<unsigned char> pixels;
  for (int i = 0; i < bench::Repeats(repeats); ++i) {
    best.bare = std::min(best.bare, bench::BestSeconds(1, [&] { BareDecode(file, &pixels); }));
    best.load = std::min(best.load, bench::BestSeconds(1, [&] {
                           LoadDivGraphicFromFile(name.c_str(), kCells, kAcross, kAcross, kCell, kCell, cells, 1);
                           DeleteAllGraphics();
                         }));
  }
  StopGraphicsSystem();
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  bench::ParseArgs(argc, argv);
  const int repeats = 25;
  HWND window = OpenTestWindow("KorvexLoadBench", "load");
  UseTestWindow(window);
  const Bytes file = MakeSheet(kSheet);
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  const std::string name = std::string(temp) + "kvx_bench_sheet.png";
  FILE* f = std::fopen(name.c_str(), "wb");
  bench::RequireSame(f != nullptr && std::fwrite(file.data(), 1, file.size(), f) == file.size(), "sheet load",
                     "(the sheet could not be written)");
  std::fclose(f);

  std::vector<unsigned char> pixels;
  BareDecode(file, &pixels);
  bench::RequireSame(DecodeMatches(name, pixels), "sheet decode", "(pixels)");
  const char* const baseline = "bare libpng decode of the file";
  const Timed hard = TimeLoad(name, file, 1, repeats, "1024x1024 PNG as 64 cells, Direct3D");
  const Timed soft = TimeLoad(name, file, 0, repeats, "1024x1024 PNG as 64 cells, software");
  if (!bench::BriefMode()) {
    PrintFreshMemoryCost(repeats);
    PrintBreakdown(name, 1, repeats, "load steps, Direct3D");
    PrintBreakdown(name, 0, repeats, "load steps, software");
  }
  bench::Row("1024x1024 PNG as 64 cells, Direct3D", baseline, hard.load, hard.bare);
  bench::Row("1024x1024 PNG as 64 cells, software", baseline, soft.load, soft.bare);
  std::remove(name.c_str());
  CloseTestWindow(window);
  return 0;
}
