// The image-filter tests that run on every road a filter takes: pixel shaders on the
// device, the processor on the device's graphics, and the processor on the software
// renderer's graphics. The per-pixel formulas, the helpers and the tests are shared;
// each tree's file starts and stops the roads it has and instantiates the suite with them.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/korvex.h"
#include "tests/graphics/graphic_fixtures.h"
#include "tests/support/leak_watch.h"

namespace filtertest {

struct Px {
  int r, g, b, a;
};
using PixelFn = std::function<Px(int x, int y)>;
using Formula = std::function<Px(Px s, Px b)>;

constexpr int kSize = 16;

Px SourcePixel(int x, int y);
Px BlendPixel(int x, int y);
int Luma(Px p);
int Clamp(int v, int lo, int hi);
uint8_t GammaEntry(int i, float g);
// A drawable graphic (with alpha unless told otherwise) holding f's pixels, in textures
// no longer than `tilingLimit` when it is given, and its pixels read back.
int MakeGraphic(int w, int h, const PixelFn& f, bool alpha = true, int tilingLimit = 0);
std::vector<Px> Read(int g, int w, int h);
// A caller's drawable 64 x 64 graphic holding f's pixels that takes exactly `value` (slot
// and check), or -1; the graphics made to reach the value go into `fillers`.
int MakeGraphicWithValue(int value, const PixelFn& f, std::vector<int>* fillers);

// Where a graphic's pixels lie: loaded whole from a file image; the last of four cells of
// a divided load (the cell at (w, h) of its texture, around it other pixels); in several
// textures (none longer than the power of two below its longer side, and no shorter than
// 8, so a graphic no longer than 8 takes one); a drawable graphic without alpha (one the
// software renderer can draw into; opaque).
enum class GraphicKind { Plain, Cell, SeveralTextures, Drawable };
const char* KindName(GraphicKind kind);
// The two cells of one divided load of a 2w x h image: the first holds `first`'s pixels,
// the second `second`'s; both handles go into `made` too.
std::vector<int> LoadCellPair(int w, int h, const PixelFn& first, const PixelFn& second, std::vector<int>* made);
// A graphic of the kind holding f's pixels; every handle made for it goes into `made`.
int MakeGraphicOfKind(GraphicKind kind, int w, int h, const PixelFn& f, std::vector<int>* made);

struct FilterCase {
  const char* name;
  int blend, type, ratio;
  std::vector<int> params;
  int deviceTolerance;
  Formula expected;
};
// Every filter and blend type with its formula; `gradient` is a 256 x 1 gradient graphic.
std::vector<FilterCase> Cases(int gradient);
void ExpectNear(const std::vector<Px>& got, const std::vector<Px>& want, int tolerance, const char* name);

// What one row of a canvas table left: its call's result and the canvases it named,
// read back. A row draws on the back screen, names the graphics to read in `read` and
// everything it made in `made`, which is deleted after the read, last first.
struct CanvasOutcome {
  int returned = -100;
  std::vector<std::vector<Px>> canvases;
};
using CanvasRun = std::function<int(std::vector<int>* read, std::vector<int>* made)>;
CanvasOutcome RunCanvasRow(const CanvasRun& run, int w, int h);
// Each canvas's pixel as a formula gives it; a negative red channel leaves it unchecked.
using CanvasFormula = std::function<Px(int canvas, int x, int y)>;
// The pixels (colour channels) further from `want` than `tolerance`, the first described;
// a canvas of another size counts whole.
int CountWrongCanvasPixels(const CanvasOutcome& got, const CanvasFormula& want, int w, int h, int tolerance,
                           std::string* first);

// The processor's gauss of a w x h image (row-major), horizontal then vertical, with
// steps past an end taking the end pixel; `strength` as the caller passes it.
std::vector<Px> GaussImage(const std::vector<Px>& in, int w, int h, int kernelWidth, int strength);
// A colour's hue turned by `degrees` in hue, saturation and lightness (no brightness or
// saturation change), rounded.
Px TurnHue(Px p, int degrees);

}  // namespace filtertest

enum class FilterRoad { Device, Processor, Software };
std::string RoadName(const ::testing::TestParamInfo<FilterRoad>& info);

// Set-up and tear-down are the tree's: they start graphics on the test's road.
class FilterDevice : public ::testing::TestWithParam<FilterRoad> {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;
  bool OnDevice() const { return GetParam() == FilterRoad::Device; }
  int Tolerance(int deviceTolerance) const { return OnDevice() ? deviceTolerance : 0; }
  LeakWatch leaks_;
};

// The road tests shared by every tree: each graphic they delete is followed by a caller's
// marker, with a just-freed value handed to the next creation, so a value a filter keeps
// past its graphic's deletion names a marker; every marker lives with its pixels at the
// end.
class FilterRoadTest : public FilterDevice {
 protected:
  void SetUp() override {
    FilterDevice::SetUp();
    markers_.Begin();
  }
  void TearDown() override {
    EXPECT_EQ("", markers_.Check());
    markers_.End();
    FilterDevice::TearDown();
  }
  void Discard(int graphic) {
    DeleteGraphicHandle(graphic);
    markers_.Mark();
  }
  ReusedValueMarkers markers_;
};
