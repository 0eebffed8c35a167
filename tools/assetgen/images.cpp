// The game's pictures. Cell sizes and layouts are the ones the resource loader divides
// them into; magenta is the colour key wherever a picture is drawn with transparency,
// and black stands behind the pictures that are drawn additively (snow, banners, trails).
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "game/scenes/message_scales.h"
#include "tools/assetgen/assetgen.h"

namespace assetgen {
namespace {

constexpr Rgb kSnow{235, 240, 255};
constexpr Rgb kRed{200, 30, 40};
constexpr Rgb kGold{250, 200, 60};
constexpr Rgb kGreen{30, 130, 60};
constexpr Rgb kBrown{110, 70, 40};
constexpr int kMessageShadow = 2;  // the message texts' shadow, down and right

// Deterministic noise, so that every build writes the same bytes.
struct Random {
  uint32_t state;
  int Next(int range) {
    state = state * 1103515245u + 12345u;
    return int((state >> 8) % uint32_t(range));
  }
};

Rgb Lerp(Rgb a, Rgb b, double t) {
  auto m = [t](int x, int y) { return uint8_t(x + (y - x) * t); };
  return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b)};
}

void NightScene(Canvas& c, int x0, int y0, int w, int h, uint32_t seed) {
  for (int y = 0; y < h; ++y) c.Fill(x0, y0 + y, w, 1, Lerp({8, 10, 40}, {60, 40, 90}, double(y) / h));
  Random rnd{seed};
  for (int n = 0; n < 90; ++n) c.Set(x0 + rnd.Next(w), y0 + rnd.Next(h * 2 / 3), {220, 220, 255});
  c.Disc(x0 + w * 6 / 7, y0 + h / 4 + 20, 18, {250, 245, 210});
  c.Disc(x0 + w * 6 / 7 + 8, y0 + h / 4 + 15, 16, Lerp({8, 10, 40}, {60, 40, 90}, 0.3));
  // Town silhouette with lit windows.
  for (int b = 0; b < 12; ++b) {
    int bw = 28 + rnd.Next(30), bh = 40 + rnd.Next(70), bx = x0 + b * w / 12 - 8;
    c.Fill(bx, y0 + h * 3 / 4 - bh, bw, bh + h / 4, {25, 25, 45});
    for (int wy = y0 + h * 3 / 4 - bh + 6; wy < y0 + h * 3 / 4 - 6; wy += 12)
      for (int wx = bx + 4; wx < bx + bw - 6; wx += 10)
        if (rnd.Next(3) == 0) c.Fill(wx, wy, 4, 6, {250, 210, 120});
  }
  // Snowy hills in front.
  for (int x = 0; x < w; ++x) {
    int top = int(h * 0.82 + 14 * std::sin(x * 0.02) + 8 * std::sin(x * 0.05 + 1.0));
    c.Fill(x0 + x, y0 + top, 1, h - top, Lerp(kSnow, {150, 160, 200}, double(top - h * 0.7) / (h * 0.3)));
  }
}

void Tree(Canvas& c, int cx, int bottom, int size, Rgb leaves) {
  c.Fill(cx - size / 10, bottom - size / 5, size / 5, size / 5, kBrown);
  for (int t = 0; t < 3; ++t) {
    int top = bottom - size + t * size / 4, base = bottom - size / 5 - (2 - t) * size / 5;
    int half = size / 5 + t * size / 8;
    c.Triangle(cx, top, cx - half, base, cx + half, base, leaves);
  }
}

Canvas Background() {
  Canvas c(512, 384, kBlack);
  NightScene(c, 0, 0, 512, 384, 7);
  Tree(c, 60, 340, 90, kGreen);
  Tree(c, 450, 350, 70, {20, 100, 50});
  return c;
}

Canvas Title() {
  Canvas c(512, 768, kBlack);
  NightScene(c, 0, 0, 512, 384, 11);
  Tree(c, 256, 350, 150, kGreen);
  Random rnd{3};
  for (int n = 0; n < 14; ++n) c.Disc(256 - 40 + rnd.Next(80), 230 + rnd.Next(100), 3, n % 2 ? kRed : kGold);
  c.Disc(256, 200, 6, kGold);
  std::string logo = "TINSELFALL";
  c.OutlinedText((512 - TextWidth(logo, 7)) / 2, 40, logo, 7, kGold, kRed);
  std::string sub = "A SNOWY NIGHT DELIVERY";
  c.OutlinedText((512 - TextWidth(sub, 2)) / 2, 110, sub, 2, kWhite, {40, 40, 90});
  // Cell 1: the menu screens' backdrop, a calm striped gradient.
  for (int y = 0; y < 384; ++y) c.Fill(0, 384 + y, 512, 1, Lerp({20, 30, 70}, {70, 20, 50}, y / 384.0));
  for (int x = -384; x < 512; x += 32)
    for (int t = 0; t < 384; ++t) c.Mix(x + t, 384 + t, {255, 255, 255}, 14);
  return c;
}

Canvas Snow() {
  Canvas c(32, 32, kBlack);
  c.Glow(16, 16, 15, {200, 200, 200});
  c.Glow(16, 16, 6, {80, 80, 80});
  return c;
}

// One 32 x 32 chip; solid chips show snow-topped brick where their solid box lies.
void SolidPart(Canvas& c, int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return;
  c.Fill(x, y, w, h, {150, 70, 50});
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      if (((y + j) % 8 == 0) || (((y + j) / 8 % 2 ? x + i + 8 : x + i) % 16 == 0)) c.Set(x + i, y + j, {90, 50, 40});
  c.Fill(x, y, w, std::min(h, 4), kSnow);
}

// Scenery chips, walked through: tree, lamp, fence, window, snowman, ornament.
void Scenery(Canvas& c, int x, int y, int kind) {
  if (kind == 0) return Tree(c, x + 16, y + 31, 30, kGreen);
  if (kind == 1) {
    c.Fill(x + 14, y + 8, 4, 24, {60, 60, 70});
    return c.Disc(x + 16, y + 6, 4, {255, 220, 120});
  }
  if (kind == 2) {
    c.Fill(x + 2, y + 20, 28, 3, kBrown);
    c.Fill(x + 2, y + 27, 28, 3, kBrown);
    for (int i = 4; i < 32; i += 8) c.Fill(x + i, y + 16, 3, 16, kBrown);
    return;
  }
  if (kind == 3) {
    c.Fill(x + 4, y + 4, 24, 24, {40, 40, 60});
    c.Fill(x + 6, y + 6, 20, 20, {250, 210, 120});
    c.Fill(x + 15, y + 6, 2, 20, {40, 40, 60});
    return c.Fill(x + 6, y + 15, 20, 2, {40, 40, 60});
  }
  if (kind == 4) {
    c.Disc(x + 16, y + 22, 9, kSnow);
    c.Disc(x + 16, y + 10, 6, kSnow);
    c.Set(x + 14, y + 9, kBlack);
    c.Set(x + 18, y + 9, kBlack);
    return c.Fill(x + 16, y + 11, 3, 1, {240, 120, 30});
  }
  c.Disc(x + 16, y + 16, 10, kRed);
  c.Ring(x + 16, y + 16, 10, 2, kGold);
}

Canvas MapChips() {
  Canvas c(512, 512, kKey);
  for (int id = 1; id < 48; ++id) {
    int x = id % 16 * 32, y = id / 16 * 32;
    if (id >= 16 && id <= 34) {
      int k = id % 8;
      if (id == 16 || id == 24) SolidPart(c, x, y, 32, 32);
      else if (id < 24) SolidPart(c, x, y, 32, 32 - k * 4);
      else if (id < 32) SolidPart(c, x, y + k * 4, 32, 32 - k * 4);
      else if (id == 32) SolidPart(c, x, y, 16, 32);
      else if (id == 33) SolidPart(c, x + 16, y, 16, 32);
      else {  // 34: a wooden plank one can jump through from below
        c.Fill(x, y, 32, 16, {160, 110, 60});
        c.Fill(x, y, 32, 3, kSnow);
        for (int i = 4; i < 32; i += 10) c.Fill(x + i, y + 3, 1, 13, {100, 70, 40});
      }
      continue;
    }
    Scenery(c, x, y, id % 6);
    if (id == 10) {  // people come out of this door
      c.Fill(x + 6, y + 2, 20, 30, {90, 50, 30});
      c.Frame(x + 6, y + 2, 20, 30, kGold);
      c.Disc(x + 21, y + 18, 1, kGold);
    }
  }
  return c;
}

// The sleigh, its reindeer and their hit-blink versions (cells 2 and 3 whitened).
Canvas Sleigh(int cw, int ch, bool deer) {
  Canvas c(cw * 2, ch * 2, kKey);
  for (int cell = 0; cell < 4; ++cell) {
    int x = cell % 2 * cw, y = cell / 2 * ch, f = cell % 2;
    bool hit = cell >= 2;
    Rgb body = hit ? Rgb{255, 230, 230} : (deer ? Rgb{150, 100, 60} : kRed);
    if (deer) {
      c.Ellipse(x + 7, y + 10, 6, 3, body);
      c.Disc(x + 12, y + 6, 3, body);
      c.Set(x + 14, y + 6, {255, 40, 40});
      c.Line(x + 11, y + 3, x + 10, y + 0, kBrown);
      c.Line(x + 12, y + 3, x + 14, y + 0, kBrown);
      int leg = f ? 2 : 0;
      c.Line(x + 3, y + 12, x + 2 + leg, y + 15, kBrown);
      c.Line(x + 10, y + 12, x + 11 - leg, y + 15, kBrown);
    } else {
      c.Fill(x + 4, y + 6, 22, 7, body);
      c.Fill(x + 2, y + 13, 28, 2, kGold);
      c.Line(x + 30, y + 13, x + 31, y + 10, kGold);
      c.Disc(x + 13, y + 4, 3, hit ? kWhite : Rgb{220, 30, 30});  // the rider
      c.Disc(x + 13, y + 1, 1, kWhite);
      c.Fill(x + 18, y + 2 + f, 6, 5, kGreen);  // the sack bounces
    }
  }
  return c;
}

void Bomb(Canvas& c, int x, int y, bool spark, bool hot) {
  c.Disc(x + 16, y + 18, 10, hot ? Rgb{170, 30, 30} : Rgb{40, 40, 50});
  c.Disc(x + 12, y + 14, 2, {200, 200, 220});
  c.Line(x + 20, y + 9, x + 24, y + 4, kBrown);
  if (!spark) return;
  c.Disc(x + 25, y + 3, 3, {255, 140, 30});
  c.Disc(x + 25, y + 3, 1, {255, 240, 120});
}

void Present(Canvas& c, int x, int y, Rgb box, Rgb ribbon) {
  c.Fill(x + 6, y + 10, 20, 18, box);
  c.Fill(x + 14, y + 10, 4, 18, ribbon);
  c.Fill(x + 6, y + 17, 20, 4, ribbon);
  c.Ellipse(x + 12, y + 7, 4, 3, ribbon);
  c.Ellipse(x + 20, y + 7, 4, 3, ribbon);
}

Canvas Bullets() {
  Canvas c(128, 64, kKey);
  Bomb(c, 0, 0, true, false);
  Bomb(c, 32, 0, false, false);
  Bomb(c, 64, 0, true, true);
  Bomb(c, 96, 0, false, true);
  Present(c, 0, 32, kRed, kGold);
  Present(c, 32, 32, kGreen, kRed);
  Present(c, 64, 32, {50, 90, 200}, kWhite);
  Present(c, 96, 32, kGold, {160, 40, 160});
  return c;
}

Canvas Trees() {
  Canvas c(128, 64, kKey);
  Tree(c, 16, 31, 30, kGreen);
  Tree(c, 48, 31, 30, {200, 40, 40});  // the aimed one glows red
  c.Disc(48, 3, 2, kGold);
  c.Fill(64, 0, 64, 32, kKey);
  c.Fill(0, 32, 128, 32, kBlack);  // the trail is drawn additively
  for (int f = 0; f < 4; ++f) {
    c.Glow(f * 32 + 16, 48 + (f % 2 ? 2 : -2), 9 + f * 2, {120, 160, 60});
    c.Glow(f * 32 + 16, 48, 4, {200, 200, 100});
  }
  return c;
}

Canvas Blast() {
  Canvas c(256, 32, kKey);
  for (int f = 0; f < 8; ++f) {
    int r = 5 + f * 2, x = f * 32 + 16;
    c.Disc(x, 16, std::min(15, r), f < 5 ? Rgb{255, 140, 30} : Rgb{120, 110, 110});
    if (f < 6) c.Disc(x, 16, std::min(15, r) * 2 / 3, {255, 230, 90});
    if (f >= 5) c.Ring(x, 16, 15, 2 + (f - 5), {80, 80, 80});
  }
  return c;
}

// People: set 1 (cells 0-3) in blue coats, set 0 (cells 4-7) in red; within a set the
// cells are alone, in a couple, left alone and rising with a present.
void Person(Canvas& c, int x, int y, Rgb coat, int mood) {
  c.Disc(x + 16, y + 12, 6, {250, 210, 170});
  c.Fill(x + 10, y + 5, 12, 3, coat);
  c.Fill(x + 9, y + 19, 14, 18, coat);
  c.Fill(x + 11, y + 37, 4, 9, {40, 40, 60});
  c.Fill(x + 17, y + 37, 4, 9, {40, 40, 60});
  c.Set(x + 14, y + 11, kBlack);
  c.Set(x + 18, y + 11, kBlack);
  switch (mood) {
    case 1: c.Disc(x + 25, y + 3, 2, {255, 80, 120}); c.Disc(x + 28, y + 3, 2, {255, 80, 120});
            c.Triangle(x + 23, y + 4, x + 30, y + 4, x + 26, y + 8, {255, 80, 120}); break;  // heart
    case 2: c.Fill(x + 13, y + 15, 6, 1, kBlack); c.Fill(x + 19, y + 13, 1, 3, {90, 160, 255}); break;  // sad
    case 3: c.Line(x + 13, y + 15, x + 16, y + 16, kBlack); c.Line(x + 16, y + 16, x + 19, y + 15, kBlack);
            Present(c, x, y + 14, kGold, kRed); break;  // glad, holding a present
    default: c.Fill(x + 14, y + 15, 4, 1, kBlack); break;
  }
}

Canvas People() {
  Canvas c(128, 96, kKey);
  for (int m = 0; m < 4; ++m) {
    Person(c, m * 32, 0, {50, 80, 180}, m);
    Person(c, m * 32, 48, {190, 40, 60}, m);
  }
  return c;
}

// The largest glyph scale (up to 4) at which a text with its shadow, centred in a
// message cell, stays inside the cell and, at the largest scale the game draws the
// cell at, inside the screen.
int MessageGlyphScale(const std::string& text, double drawScale) {
  const int room = std::min(500, int(Scene::kMessageScreenWidth / drawScale));
  int scale = 4;
  while (scale > 1 && TextWidth(text, scale) + 2 * kMessageShadow > room) --scale;
  return scale;
}

Canvas Messages() {
  const char* texts[6] = {"PUSH Z KEY TO START", "TIME UP!", "NEW RECORD!", "STAGE SELECT", "CONFIG", "CREDIT"};
  const Rgb colours[6] = {kGold, {255, 90, 60}, {255, 230, 80}, {120, 200, 255}, {120, 255, 160}, {255, 160, 220}};
  static_assert(Scene::kMessageCellCount == 6, "one text a message cell");
  Canvas c(512, 288, kBlack);
  for (int n = 0; n < 6; ++n) {
    std::string t = texts[n];
    int scale = MessageGlyphScale(t, Scene::kMessageLargestScale[n]);
    int x = (512 - TextWidth(t, scale)) / 2, y = n * 48 + (48 - 7 * scale) / 2;
    c.Text(x + kMessageShadow, y + kMessageShadow, t, scale, {60, 40, 20});
    c.Text(x, y, t, scale, colours[n]);
  }
  return c;
}

Canvas Lifebar() {
  // The bar itself is drawn by the game at rows 48-51, columns 32-287 of this picture;
  // rows 20-44 stay clear for the score line drawn over it.
  Canvas c(320, 64, kKey);
  c.Frame(29, 45, 262, 10, kWhite);
  c.Frame(30, 46, 260, 8, {60, 60, 80});
  c.Disc(16, 50, 9, kWhite);
  c.Disc(16, 50, 7, {40, 40, 80});
  c.Line(16, 50, 16, 44, kWhite);
  c.Line(16, 50, 20, 52, kWhite);
  return c;
}

// Bitmap-text glyphs: 16 x 8 cells of 8 x 8 for codes 32 upwards, with a dark shadow.
Canvas Ascii8() {
  Canvas c(128, 64, kKey);
  for (int code = 32; code < 127; ++code) {
    int x = (code - 32) % 16 * 8 + 1, y = (code - 32) / 16 * 8;
    std::string s(1, char(code));
    c.Text(x + 1, y + 1, s, 1, {30, 30, 40});
    c.Text(x, y, s, 1, kWhite);
  }
  return c;
}

}  // namespace

std::vector<NamedFile> MakeImages() {
  std::vector<NamedFile> files = {
      {"image/background.png", EncodePng(Background())},
      // Stored inverted: the loader reads it through its fallback for such files.
      {"image/title.img", Invert(EncodePng(Title()))},
      {"image/snow.png", EncodePng(Snow())},
      {"image/mapchip.png", EncodePng(MapChips())},
      {"image/player1.png", EncodePng(Sleigh(32, 16, false))},
      {"image/player2.png", EncodePng(Sleigh(16, 16, true))},
      {"image/bullet.png", EncodePng(Bullets())},
      {"image/tree.png", EncodePng(Trees())},
      {"image/blast.png", EncodePng(Blast())},
      {"image/person.png", EncodePng(People())},
      {"image/message.png", EncodePng(Messages())},
      {"image/lifebar.png", EncodePng(Lifebar())},
      {"image/ascii8.png", EncodePng(Ascii8())},
  };
  return files;
}

}  // namespace assetgen
