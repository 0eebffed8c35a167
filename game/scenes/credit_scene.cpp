/*
 * Plays the credits as a sequence timed by frameCount. Update first runs Advance, which picks the
 * CreditTable row that is due and moves two fade values; Draw turns those values into the position
 * and opacity of the outgoing and incoming texts. The base's Step raises frameCount only after
 * both, so a row's first drawing has its fade at 0. Either button sets leaving, which stops new
 * rows while FinishUpdate takes the scene towards the title.
 */
#include "game/scenes/credit_scene.h"

#include <algorithm>
#include <cstring>

#include "engine/korvex.h"
#include "game/framework/application.h"
#include "game/framework/resource_tables.h"
#include "game/scenes/message_scales.h"
#include "game/scenes/scene_common.h"
#include "game/scenes/title_scene.h"

namespace Scene {

// A row without a name changes only the role, so the first row's name and note stay up until the
// sixth row replaces them.
const CreditEntry CreditTable[kCreditRowCount] = {
    {"Direction", "Mika Ashfield", "(mika.ashfield@example.com)"},
    {"Program", nullptr, nullptr},
    {"Graphics Design", nullptr, nullptr},
    {"Test Play", nullptr, nullptr},
    {"Publicity", nullptr, nullptr},
    {"Produce", "Tinselfall Workshop", "(https://tinselfall.example.org/)"},
};

namespace {

constexpr int kFadeStep = 8;
constexpr int kFirstRowFrame = 60;
constexpr int kRowFrames = 240;
// About 50 frames for a whole fade. Role and then name take roughly 100 of a row's 240 frames, so
// both settle before the next row is due.
constexpr double kCrossFadeStep = 0.02;

int TextWidth(const char* text) { return MeasureTextWithDefaultFont(text, static_cast<int>(std::strlen(text)), 0); }

// A line leaving (progress 0..1 toward the left) or arriving (from the right).
void DrawSliding(const char* text, int y, double progress, bool arriving, uint32_t colour, uint32_t edge) {
  const int w = TheApplication->screenWidth;
  // On a 640-pixel screen an arriving line starts 320 pixels right of centre and ends centred; a
  // leaving one goes from centred to 320 pixels left.
  const double shift = arriving ? (1.0 - progress) * w * 0.5 : -w * progress * 0.5;
  DrawTextWithDefaultFont(static_cast<int>((w - TextWidth(text)) / 2 + shift), y, text, colour, edge);
}

int Alpha(double progress) { return static_cast<int>(progress * 256); }
int FadingAlpha(double progress) { return static_cast<int>(256 - progress * 256); }

}  // namespace

Credit::Credit() {
  Framework::Rc::PlayBgm(&Framework::Rc::MorobitoMusic);
  SetDefaultFontSize(24);
  SetDefaultFontType(3);
}

// A new row at frames 60, 300, ...; in every other frame the cross-fades go on, the
// name's only once the role's has finished.
void Credit::Advance() {
  if (frameCount < kFirstRowFrame) return;
  const int since = frameCount - kFirstRowFrame;
  if (!leaving && since % kRowFrames == 0) {
    const int r = since / kRowFrames;
    // Frame 1500 gives r = 6, past the table: the last row simply stays on screen.
    if (r >= kCreditRowCount) return;
    const CreditEntry& row = CreditTable[r];
    if (row.role) {
      // The old text is kept before it is overwritten, since Draw still needs it for the slide to
      // the left.
      previousRole = role;
      role = row.role;
      roleFade = 0;
    }
    if (row.name) {
      previousName = name;
      previousNote = note;
      name = row.name;
      note = row.note;
      nameFade = 0;
    }
    return;
  }
  roleFade += kCrossFadeStep;
  // Held at 1.0, roleFade passes 1.0 again on each later frame, which is what keeps nameFade
  // moving. Until then nameFade stays 0 after a new name, leaving the old one centred and unfaded.
  if (roleFade > 1.0) {
    roleFade = 1.0;
    nameFade = std::min(1.0, nameFade + kCrossFadeStep);
  }
}

Framework::SceneBase* Credit::Update() {
  Advance();
  if (Pressed(Framework::kInputButton1) || Pressed(Framework::kInputButton2)) {
    Framework::Rc::PlaySoundEffect(Framework::Rc::Cursor33Sound);
    leaving = 1;
  }
  return FinishUpdate(*this, kFadeStep, kFadeStep, []() -> Framework::SceneBase* { return new Title(); });
}

void Credit::Draw() {
  const int w = TheApplication->screenWidth, h = TheApplication->screenHeight;
  SetBlendingMode(0, 0);
  DrawCell(Framework::Rc::BackgroundImage[0], w / 2, h / 2, 2.0, 0.0, false);
  const int y = (h - FontLineHeight() - 64) / 2;
  const uint32_t yellow = MakeScreenColor(255, 255, 0), red = MakeScreenColor(255, 0, 0);
  const uint32_t white = MakeScreenColor(255, 255, 255), grey = MakeScreenColor(175, 175, 175);
  const uint32_t black = MakeScreenColor(0, 0, 0);
  if (previousRole) {
    SetBlendingMode(1, FadingAlpha(roleFade));
    DrawSliding(previousRole, y, roleFade, false, yellow, red);
  }
  if (role) {
    SetBlendingMode(1, Alpha(roleFade));
    DrawSliding(role, y, roleFade, true, yellow, red);
  }
  if (previousName) {
    SetBlendingMode(1, FadingAlpha(nameFade));
    DrawSliding(previousName, y + 64, nameFade, false, white, red);
    if (previousNote) DrawSliding(previousNote, y + 96, nameFade, false, grey, black);
  }
  if (note) {
    SetBlendingMode(1, Alpha(nameFade));
    DrawSliding(name, y + 64, nameFade, true, white, red);
    DrawSliding(note, y + 96, nameFade, true, grey, black);
  }
  SetBlendingMode(2, 255);
  DrawCell(Framework::Rc::MessageImage[kCreditHeader], w / 2, 128, kCreditHeaderScale, 0.0, false);
}

}  // namespace Scene
