// One glyph at the largest font size (1024) and edge (64) the font calls accept, from
// GDI: its edge by windows against the brush stamped from every glyph pixel, for a
// bitmap and an anti-aliased glyph; and the whole edged glyph drawn afresh (GDI, edge,
// upload) against the same glyph from the glyph cache. Before timing, the edges must
// equal the stamped ones and the fresh glyph must read back as the cached one. The
// test command's brief run takes size 128 with the same edge.
#include <windows.h>

#include <cstdio>
#include <vector>

#include "bench/graphics/bench_renderer.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/font/font_backend.h"
#include "engine/graphics/font/font_handles.h"
#include "engine/graphics/font/glyph_edge.h"
#include "engine/system/strings.h"
#include "tests/graphics/glyph_edge_reference.h"

namespace {

constexpr int kEdge = 64;
constexpr int kFontEdgeType = 1, kFontEdgeAntialiasType = 3;
// A filled square: every pixel of a full cell is a glyph pixel, the most the edge meets.
constexpr char kText[] = "\x81\xA1";
constexpr unsigned kCode = 0x81A1;

// The glyph of kText in the font, as levels.
StampGlyph FetchGlyph(int font, bool antialias) {
  const FontRecord* r = GetFontRecord(font);
  StampGlyph g{{}, 0, 0};
  void* context = r != nullptr ? FontBackendOpen(r->gdiFont, nullptr, nullptr) : nullptr;
  if (context == nullptr) return g;
  const int format = antialias ? kGlyphFormatGray4 : kGlyphFormatBitmap;
  FontBackendGlyph gm{};
  const int size = FontBackendGlyphSize(context, kCode, format, &gm);
  std::vector<uint8_t> bits(size > 0 ? size_t(size) : 0);
  if (size > 0 && gm.blackBoxY > 0 && FontBackendGlyphFetch(context, kCode, format, &gm, bits.data(), size) == 0) {
    const int pitch = (size / gm.blackBoxY) & ~3;
    g = StampGlyph{std::vector<uint8_t>(size_t(gm.blackBoxX) * gm.blackBoxY), gm.blackBoxX, gm.blackBoxY};
    for (int j = 0; j < g.height; ++j)
      for (int i = 0; i < g.width; ++i) {
        const uint8_t* row = bits.data() + size_t(j) * pitch;
        g.levels[size_t(j) * g.width + i] = antialias ? row[i] : uint8_t((row[i / 8] >> (7 - i % 8)) & 1);
      }
  }
  FontBackendClose(context);
  return g;
}

void MeasureEdge(int fontSize, bool antialias) {
  const char* const kernel = antialias ? "anti-aliased glyph edge, 1024 px, edge 64" : "glyph edge, 1024 px, edge 64";
  const int font = CreateFontToHandle(nullptr, fontSize, -1, antialias ? kFontEdgeAntialiasType : kFontEdgeType, -1,
                                      kEdge, 0, -1, -1);
  const StampGlyph g = FetchGlyph(font, antialias);
  bench::RequireSame(g.width > 0, kernel, "(no glyph)");
  const GlyphLevels glyph{g.levels.data(), g.width, g.height};
  std::vector<uint8_t> ours(size_t(g.width + 2 * kEdge) * size_t(g.height + 2 * kEdge), 0);
  std::vector<uint8_t> stamped;
  auto runOurs = [&] {
    std::fill(ours.begin(), ours.end(), 0);
    if (antialias)
      EdgeBlendCoverage(glyph, kEdge, ours.data());
    else
      EdgeHighestLevels(glyph, kEdge, ours.data());
  };
  auto runStamped = [&] {
    stamped = antialias ? StampedBlend(g, kEdge, std::vector<uint8_t>(ours.size(), 0)) : StampedHighest(g, kEdge);
  };
  const double stampedSeconds = bench::BestSeconds(1, runStamped);
  runOurs();
  bench::RequireSame(ours == stamped, kernel, "(edge grid)");
  const double oursSeconds = bench::BestSeconds(5, runOurs);
  std::printf("glyph %d x %d pixels\n", g.width, g.height);
  bench::Row(kernel, "brush stamped per glyph pixel", oursSeconds, stampedSeconds);
  DeleteFontHandle(font);
}

// The edged glyph drawn on the device with the glyph cache emptied first, against the
// same glyph drawn from the cache.
void MeasureDraw(int fontSize, int screen) {
  const char* const kernel = "edged glyph 1024 px drawn afresh, Direct3D";
  const int font = CreateFontToHandle(nullptr, fontSize, -1, kFontEdgeAntialiasType, -1, kEdge, 0, -1, -1);
  const uint32_t white = MakeScreenColor(255, 255, 255), red = MakeScreenColor(255, 0, 0);
  auto draw = [&] { DrawTextWithFontHandle(0, 0, kText, white, font, red, 0); };
  auto drawFresh = [&] {
    ResetFontGlyphCache(font);
    draw();
  };
  auto pixels = [&](const auto& how) {
    ClearDrawTarget(nullptr);
    how();
    return ReadBackBuffer(0, 0, screen, screen);
  };
  const std::vector<uint32_t> fresh = pixels(drawFresh);
  bench::RequireSame(pixels(draw) == fresh, kernel, "(pixels)");
  const double freshSeconds = bench::BestSeconds(3, [&] {
    drawFresh();
    bench::WaitForDevice();
  });
  const double cachedSeconds = bench::BestSeconds(3, [&] {
    draw();
    bench::WaitForDevice();
  });
  bench::Row(kernel, "the same glyph from the glyph cache", freshSeconds, cachedSeconds);
  DeleteFontHandle(font);
}

}  // namespace

int main(int argc, char** argv) {
  bench::ParseArgs(argc, argv);
  const int fontSize = bench::BriefMode() ? 128 : 1024;
  const int screen = fontSize + 4 * kEdge;
  HWND window = OpenTestWindow("KorvexGlyphEdgeBench", "glyph edge");
  UseTestWindow(window);
  SetCurrentCharsetIndex(1);
  bench::StartRenderer(1, screen, screen, "glyph edge");
  MeasureEdge(fontSize, false);
  MeasureEdge(fontSize, true);
  MeasureDraw(fontSize, screen);
  StopGraphicsSystem();
  CloseTestWindow(window);
  return 0;
}
