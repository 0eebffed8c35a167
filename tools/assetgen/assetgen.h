// Writes the game's resource folder: images (PNG), sound effects (WAVE) and tunes (MIDI),
// all drawn or composed procedurally so the game needs no outside artwork.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace assetgen {

struct Rgb {
  uint8_t r, g, b;
};

constexpr Rgb kKey{255, 0, 255};  // transparent wherever the game draws with its colour key
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};

// An RGB raster with the few primitives the pictures need; everything clips.
struct Canvas {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;

  Canvas(int w, int h, Rgb fill);
  Rgb Get(int x, int y) const;
  void Set(int x, int y, Rgb c);
  void Mix(int x, int y, Rgb c, int alpha);  // alpha 0..255 over what is there
  void Fill(int x, int y, int w, int h, Rgb c);
  void Frame(int x, int y, int w, int h, Rgb c);
  void Disc(int cx, int cy, int r, Rgb c);
  void Ellipse(int cx, int cy, int rx, int ry, Rgb c);
  void Ring(int cx, int cy, int r, int thickness, Rgb c);
  void Line(int x0, int y0, int x1, int y1, Rgb c);
  void Triangle(int x0, int y0, int x1, int y1, int x2, int y2, Rgb c);
  void Glow(int cx, int cy, int r, Rgb c);  // additive radial falloff, for pictures drawn additively
  // 5x7 glyphs in 6x8 steps at an integer scale; outline > 0 draws a border of that colour first.
  void Text(int x, int y, const std::string& text, int scale, Rgb c);
  void OutlinedText(int x, int y, const std::string& text, int scale, Rgb c, Rgb outline);
  void Blit(const Canvas& src, int x, int y);
};

int TextWidth(const std::string& text, int scale);
const uint8_t* GlyphRows(char c);  // 7 rows, bit 4 the leftmost column

std::vector<uint8_t> EncodePng(const Canvas& canvas);
std::vector<uint8_t> EncodeWave(const std::vector<int16_t>& samples, int rate);

struct Note {
  int key;       // MIDI key, 0 a rest
  double beats;  // length in quarter notes
};
struct Voice {
  int channel;
  int program;
  int velocity;
  std::vector<Note> notes;
};
std::vector<uint8_t> EncodeMidi(const std::vector<Voice>& voices, int beatsPerMinute);

struct NamedFile {
  std::string path;  // relative to the resource folder
  std::vector<uint8_t> bytes;
};
std::vector<NamedFile> MakeImages();
std::vector<NamedFile> MakeSounds();

// Every byte b becomes 255 - b and the first two bytes are overwritten: the form the
// loader's fallback reads back by inverting and trying header candidates.
std::vector<uint8_t> Invert(std::vector<uint8_t> bytes);

}  // namespace assetgen
