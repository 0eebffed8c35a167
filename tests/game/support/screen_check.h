// Reading the game's screen back and checking it against what the game is to draw:
// the bitmap font's lettering composed from its image file, filled boxes, and text of
// one colour inside the rectangle it belongs in. Pixels are 0x00RRGGBB.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace screencheck {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // row by row
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

// The back buffer (Direct3D) or the software screen, whichever draws.
Image ReadScreen();
bool WritePng(const std::string& path, const Image& image);
bool ReadPng(const std::string& path, Image* image);

// Channels apart by no more than the tolerance.
bool Near(uint32_t a, uint32_t b, int tolerance);
int LargestChannelGap(uint32_t a, uint32_t b);

// Which source texel a screen pixel of a glyph drawn unrotated at an integer scale shows,
// along one axis, for a glyph of `size` texels centred at `centre`; -1 outside.
// Both renderers sample the nearest texel at the pixel's centre.
int ExactTexel(int pixel, int centre, int size, int scale);

// Expected pixels of bitmap-font lettering: each character's 8 x 8 cell of the glyph
// image (codes 32 upwards, 16 cells a row) scaled with its top-left at the character's
// place, later characters over earlier ones. Under additive blending only the glyphs'
// white is certain (it stays white over anything).
class Lettering {
 public:
  explicit Lettering(const Image* glyphs) : glyphs_(glyphs) {}
  void Add(int x, int y, int stepX, int scale, const std::string& text, bool additive = false);
  // Centred on (x, y) as n characters of stepX each.
  void AddCentred(int x, int y, int stepX, int scale, const std::string& text, bool additive = false);
  // Pixels that differ from the expectation by more than the tolerance; a few are
  // described in `why`.
  int Mismatches(const Image& screen, int tolerance, std::string* why) const;
  size_t Size() const { return expected_.size(); }

 private:
  const Image* glyphs_;
  std::map<std::pair<int, int>, uint32_t> expected_;
};

// Pixels of the rectangle [x1, x2) x [y1, y2) not near the colour.
int BoxMismatches(const Image& screen, int x1, int y1, int x2, int y2, uint32_t colour, int tolerance);
// Pixels of exactly this colour (within 2) in the rectangle.
int CountColour(const Image& screen, int x1, int y1, int x2, int y2, uint32_t colour);
// A rectangle of pixels where the two screens may differ.
struct Rect {
  int x1, y1, x2, y2;
  bool Holds(int x, int y) const { return x >= x1 && x < x2 && y >= y1 && y < y2; }
};
// Pixels (outside the allowed rectangles) farther apart than the tolerance.
int CompareScreens(const Image& a, const Image& b, int tolerance, const std::vector<Rect>& allowed, std::string* why);

}  // namespace screencheck
