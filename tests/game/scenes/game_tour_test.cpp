// A tour of the real game on its real main loop (the Application's own pass), driven by
// scripted keys read through the engine's keyboard, on Direct3D and on the software
// renderer: loading, the title and each of its rows, the settings with a changed value
// saved, the credits, the stage selection, a stage played by a scripted player to its
// end, the result table, back to the title, and Escape. At each stop the screen is read
// back, checked against where and how the game is to draw it, and kept as a PNG under
// the build tree (tour/d3d and tour/soft beside this test). Each renderer runs in a
// process of its own (this program started again); the two sets of pictures must then
// agree pixel by pixel within the drawing tolerance of the engine's own tests.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/korvex.h"
#include "engine/system/engine_state.h"
#include "engine/system/time.h"
#include "game/entities/player.h"
#include "game/entities/snow.h"
#include "game/framework/application.h"
#include "game/framework/scene_base.h"
#include "game/scenes/config_scene.h"
#include "game/scenes/credit_scene.h"
#include "game/scenes/game_play_scene.h"
#include "game/scenes/level_setting_scene.h"
#include "game/scenes/loading_scene.h"
#include "game/scenes/title_scene.h"
#include "tests/game/support/screen_check.h"
#include "tests/game/support/scripted_keyboard.h"

namespace fs = std::filesystem;
using screencheck::Image;
using screencheck::Lettering;

namespace {

constexpr int kTolerance = 2;  // per channel, as the engine's renderer comparison
constexpr int kW = 1024, kH = 768;
constexpr uint32_t kWhite = 0xFFFFFF;
// DirectInput key codes.
constexpr uint8_t kKeyEscape = 0x01, kKeyZ = 0x2C, kKeyX = 0x2D, kKeyUp = 0xC8, kKeyDown = 0xD0, kKeyLeft = 0xCB,
                  kKeyRight = 0xCD;
constexpr int kBestScore = 99999;
constexpr int kPlayFrames = 240;  // frames of scripted play
constexpr int kLastSeconds = 1;   // of the clock, run out by itself  // stored before the tour, so no new-record stamp shows
// The stops, in order; each leaves tour/<renderer>/<index>-<name>.png.
const char* const kStops[] = {"loading",      "title",        "title-config",  "config",
                              "config-back",  "title-credit", "credits",       "stage-select",
                              "stage-waiting", "stage-running", "result-1",     "result-2",
                              "result-3",     "title-exit"};
constexpr int kStopCount = sizeof(kStops) / sizeof(kStops[0]);

fs::path ExeFolder() {
  char module[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, module, MAX_PATH);
  return fs::path(module).parent_path();
}
// The game's folder (with Resource): build/game.
fs::path GameFolder() { return ExeFolder() / ".." / ".." / ".." / "game"; }
fs::path ShotFolder(const char* renderer) { return ExeFolder() / "tour" / renderer; }
fs::path ShotPath(const char* renderer, int stop, const char* extension = "png") {
  char name[64];
  std::snprintf(name, sizeof name, "%02d-%s.%s", stop + 1, kStops[stop], extension);
  return ShotFolder(renderer) / name;
}

// The places of a stop where the two renderers may differ, one rectangle a line.
void WritePlaces(const fs::path& path, const std::vector<screencheck::Rect>& places) {
  std::ofstream out(path);
  for (const auto& r : places) out << r.x1 << ' ' << r.y1 << ' ' << r.x2 << ' ' << r.y2 << '\n';
}
std::vector<screencheck::Rect> ReadPlaces(const fs::path& path) {
  std::vector<screencheck::Rect> places;
  std::ifstream in(path);
  screencheck::Rect r{};
  while (in >> r.x1 >> r.y1 >> r.x2 >> r.y2) places.push_back(r);
  return places;
}

std::string Format(const char* format, int value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

template <typename T>
T* As(Framework::SceneBase* scene) {
  return dynamic_cast<T*>(scene);
}

class Tour {
 public:
  explicit Tour(bool hardware) : hardware_(hardware), renderer_(hardware ? "d3d" : "soft") {}

  // Starts the game as WinMain does, with a settings file of the tour's own.
  bool Start() {
    previous_ = fs::current_path();
    fs::current_path(GameFolder());
    char path[Framework::kSettingsPathSize];
    if (!app_.GetSettingsPath(path)) return false;
    settings_ = path;
    std::ofstream(settings_, std::ios::binary)
        << "[Game]\r\nHighScore=" << kBestScore << "\r\n[Draw]\r\nHardware=" << (hardware_ ? 1 : 0)
        << "\r\nFpsControl=2\r\n";
    fs::create_directories(ShotFolder(renderer_));
    if (app_.PreInitLibrary() != 0) return false;
    SystemState().allowSecondCopy = 1;  // another game may run on this display
    if (app_.InitLibrary() != 0) return false;
    SeedRandom(20261212u);  // both renderers see the same snow and the same people
    realKeyboard_ = TakeOverStartedGame(keyboard_);
    return realKeyboard_ != nullptr && GlyphsLoaded();
  }
  void Finish() {
    HandBackStartedGame(realKeyboard_);
    app_.EndLibrary();
    std::error_code ignored;
    fs::remove(settings_, ignored);
    fs::current_path(previous_, ignored);
  }

  void Run();
  int Frames() const { return passes_; }

 private:
  bool GlyphsLoaded() {
    return screencheck::ReadPng("Resource/image/ascii8.png", &glyphs_) &&
           screencheck::ReadPng("Resource/image/lifebar.png", &lifebar_);
  }

  // One pass of the game's own main loop; false once the loop is to end.
  bool Pass() {
    const bool going = app_.RunMainLoopPass();
    ++passes_;
    return going;
  }
  void Passes(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(Pass());
  }
  // Passes until the condition holds (at most `limit`).
  void RunUntil(const std::function<bool()>& done, int limit, const char* what) {
    for (int i = 0; i < limit && !done(); ++i) ASSERT_TRUE(Pass()) << what;
    ASSERT_TRUE(done()) << "never reached: " << what;
  }
  // A key pressed for one frame, then released for one.
  void Tap(uint8_t code) {
    keyboard_.Set(code, true);
    Passes(1);
    keyboard_.Set(code, false);
    Passes(1);
  }
  template <typename T>
  T* Current() {
    return As<T>(app_.currentScene);
  }
  // Passes until the current scene is a T for which the condition holds.
  template <typename T>
  void UntilScene(const std::function<bool(const T&)>& done, int limit, const char* what) {
    RunUntil(
        [&] {
          const T* s = Current<T>();
          return s && done(*s);
        },
        limit, what);
  }
  // A menu scene that has faded in, slid its rows in and settled.
  template <typename T>
  void UntilMenuRests(int firstFrame, const char* what) {
    UntilScene<T>([&](const T& s) { return s.fade >= 255 && s.frameCount >= firstFrame && s.menuList.IsSettled(); },
                  600, what);
  }

  Image Shoot(int stop) {
    Image screen = screencheck::ReadScreen();
    EXPECT_EQ(screen.width, kW) << kStops[stop];
    EXPECT_TRUE(screencheck::WritePng(ShotPath(renderer_, stop).string(), screen)) << kStops[stop];
    WritePlaces(ShotPath(renderer_, stop, "places"), PlacesRenderersMayDiffer());
    return screen;
  }
  std::vector<screencheck::Rect> PlacesRenderersMayDiffer();
  Lettering NewLettering() const { return Lettering(&glyphs_); }
  void ExpectLettering(const Image& screen, const Lettering& text, const char* what) {
    std::string why;
    EXPECT_GT(text.Size(), 0u) << what;
    EXPECT_EQ(text.Mismatches(screen, kTolerance, &why), 0) << what << ": " << why;
  }
  void ExpectBestScore(const Image& screen, const char* stop) {
    Lettering best = NewLettering();
    best.Add(8, 4, 11, 2, "HIGH SCORE:");
    best.Add(8, 24, 11, 2, Format("%d", kBestScore));
    ExpectLettering(screen, best, stop);
  }
  void CheckTitle(const Image& screen, int selected, const char* stop);
  void CheckMenuScreen(const Image& screen, const Framework::MenuList& menu, const char* const* labels, int count,
                       int32_t frameCount, const char* stop);
  void CheckMenuRows(const Image& screen, const std::vector<std::pair<int, int>>& places,
                     const std::vector<std::string>& labels, int selected, uint32_t selectedColour,
                     uint32_t otherColour, const char* stop);
  void CheckHighlightBar(const Image& screen, int top, int bottom, int x1, int x2, int32_t frameCount,
                         const char* stop);
  void CheckHud(const Image& screen, const Scene::GamePlay& game, const char* stop);
  void PlayStage(Scene::GamePlay& game);

  bool hardware_;
  const char* renderer_;
  Framework::Application& app_ = *TheApplication;
  fs::path previous_, settings_;
  ScriptedKeyboard keyboard_;
  IDirectInputDevice8A* realKeyboard_ = nullptr;
  Image glyphs_, lifebar_;
  int passes_ = 0;
};

// Where the two renderers may draw differently on the current screen:
// - text in the default font, whose anti-aliased edges the device blends from its glyph
//   texture and the software renderer from its memory glyphs: the rows where it stands;
// - pictures scaled by a factor that does not divide 2^18, or turned (snow flakes, the
//   pulsing banners, bitmap text at scale 3): the software kernel steps through the
//   picture in truncated fixed-point steps from its box's first pixel, the device
//   samples at pixel centres, so edges can lie a pixel apart;
// - the player's sleigh: its glow is added at a strength below full under a red tint
//   (the software add formula and the device's blending round apart by a few levels),
//   drawn mirrored when it flies left (two textured triangles in software), and its
//   harness is a slanted line;
// - the frame-rate figure of the stage, which is measured.
std::vector<screencheck::Rect> Tour::PlacesRenderersMayDiffer() {
  std::vector<screencheck::Rect> places;
  const int fh = GetDefaultFontSize() * 4 / 3, bh = fh / 2;
  auto band = [&](int y, int height) { places.push_back({0, y - 2, kW, y + height + 2}); };
  auto flakes = [&](const SnowPool& snow) {
    for (const auto& flake : snow.entries) {
      if (!flake.active) continue;
      const int reach = int(16 * flake.drawScale) + 4;
      places.push_back({flake.PictureX() - reach, flake.PictureY() - reach, flake.PictureX() + reach,
                        flake.PictureY() + reach});
    }
  };
  Framework::SceneBase* scene = app_.currentScene;
  if (As<Scene::LoadResource>(scene)) band(10, 20);
  if (auto* title = As<Scene::Title>(scene)) {
    flakes(*title->snow);
    for (int i = 0; i < Scene::kTitleRowCount; ++i) band(kH / 2 + int(48 * title->menuList.GetOffset(i)) - bh + 128, fh);
  }
  auto menuRows = [&](const Framework::MenuList& menu) {
    for (int i = 0; i < menu.itemCount; ++i) band(128 + int(48 * menu.GetOffset(i)) - bh, fh);
    band(kH - 128, fh);
  };
  if (auto* config = As<Scene::Config>(scene)) menuRows(config->menuList);
  if (auto* level = As<Scene::LevelSetting>(scene)) menuRows(level->menuList);
  if (As<Scene::Credit>(scene)) {
    const int y = (kH - fh - 64) / 2;
    for (int dy : {0, 64, 96}) band(y + dy, fh);
  }
  if (auto* game = As<Scene::GamePlay>(scene)) {
    flakes(*game->snow);
    places.push_back({kW - 41, 4, kW, 20});
    const Game::Player& player = *game->player;
    const int reach = int(72 * player.drawScale) + 4;  // the glow 40 x scale ahead, 32 x scale across
    places.push_back({player.PictureX() - reach, player.PictureY() - reach, player.PictureX() + reach,
                      player.PictureY() + reach});
    if (!game->started || game->timeUp) band(kH / 2 - 64 - 64, 256);  // the pulsing banner and its lines
    if (game->resultStep >= 2) band(kH / 2 - 96, 24);                 // the points, at scale 3
  }
  return places;
}

// Labels of one menu: the row with the cursor in its colour, the others in theirs, each
// inside the rectangle its text takes at its place.
void Tour::CheckMenuRows(const Image& screen, const std::vector<std::pair<int, int>>& places,
                         const std::vector<std::string>& labels, int selected, uint32_t selectedColour,
                         uint32_t otherColour, const char* stop) {
  const int fh = GetDefaultFontSize() * 4 / 3;
  for (size_t i = 0; i < labels.size(); ++i) {
    const int tw = MeasureTextWithDefaultFont(labels[i].c_str(), int(labels[i].size()), 0);
    const int x = places[i].first, y = places[i].second;
    const int mine = int(i) == selected ? screencheck::CountColour(screen, x, y, x + tw, y + fh, selectedColour)
                                        : screencheck::CountColour(screen, x, y, x + tw, y + fh, otherColour);
    const int theirs = int(i) == selected ? screencheck::CountColour(screen, x, y, x + tw, y + fh, otherColour)
                                          : screencheck::CountColour(screen, x, y, x + tw, y + fh, selectedColour);
    EXPECT_GE(mine, 20) << stop << ": row " << labels[i] << " not in its colour at " << x << "," << y;
    // Bright backgrounds can hold the cursor's white, but the plain rows' colour has no
    // place in the row with the cursor.
    if (int(i) == selected) { EXPECT_LT(theirs, 3) << stop << ": row " << labels[i] << " drawn as a plain row"; }
    // Nothing of the label's colour just left of where it starts: it is at its place.
    const uint32_t own = int(i) == selected ? selectedColour : otherColour;
    EXPECT_EQ(screencheck::CountColour(screen, x - 12, y, x, y + fh, own), 0) << stop << ": " << labels[i];
  }
}

// The pulsing bar, checked in columns [x1, x2) where no text lies: white at opacity
// |frameCount mod 64 - 32| x 4 + 64 over every pixel of its rows, so no channel there is
// below that opacity, and its first and last rows brighter than the rows just outside.
void Tour::CheckHighlightBar(const Image& screen, int top, int bottom, int x1, int x2, int32_t frameCount,
                             const char* stop) {
  const int alpha = std::abs(frameCount % 64 - 32) * 4 + 64;
  auto sum = [](uint32_t c) { return int(c >> 16 & 0xFF) + int(c >> 8 & 0xFF) + int(c & 0xFF); };
  int dark = 0, edgeAbove = 0, edgeBelow = 0;
  for (int x = x1; x < x2; ++x) {
    for (int y = top; y < bottom; ++y) {
      const uint32_t c = screen.At(x, y);
      dark += int(c >> 16 & 0xFF) < alpha - kTolerance || int(c >> 8 & 0xFF) < alpha - kTolerance ||
              int(c & 0xFF) < alpha - kTolerance;
    }
    edgeAbove += sum(screen.At(x, top)) > sum(screen.At(x, top - 1));
    edgeBelow += sum(screen.At(x, bottom - 1)) > sum(screen.At(x, bottom));
  }
  EXPECT_EQ(dark, 0) << stop << ": the bar does not cover rows " << top << "-" << bottom;
  EXPECT_GE(edgeAbove * 10, (x2 - x1) * 9) << stop << ": the bar does not start at row " << top;
  EXPECT_GE(edgeBelow * 10, (x2 - x1) * 9) << stop << ": the bar does not end at row " << bottom;
}

void Tour::CheckTitle(const Image& screen, int selected, const char* stop) {
  Scene::Title* title = Current<Scene::Title>();
  ASSERT_NE(title, nullptr) << stop;
  ExpectBestScore(screen, stop);
  const int fh = GetDefaultFontSize() * 4 / 3, bh = fh / 2;
  const int c = kH / 2 + int(48 * title->menuList.scrollPos);
  // Right of the labels, which end before x 400.
  CheckHighlightBar(screen, c - bh + 126, c + bh + 126, 560, kW, title->frameCount - 1, stop);
  std::vector<std::pair<int, int>> places;
  for (int i = 0; i < Scene::kTitleRowCount; ++i) {
    const int o = int(48 * title->menuList.GetOffset(i));
    places.emplace_back(64 + o, kH / 2 + o - bh + 128);
  }
  CheckMenuRows(screen, places, {"PLAY", "CONFIG", "CREDIT", "EXIT"}, selected, kWhite, 0x7F7F7F, stop);
}

void Tour::CheckMenuScreen(const Image& screen, const Framework::MenuList& menu, const char* const* labels, int count,
                           int32_t frameCount, const char* stop) {
  const int fh = GetDefaultFontSize() * 4 / 3, bh = fh / 2;
  const int s = int(48 * menu.scrollPos);
  // Left of the labels, which start at x 128.
  CheckHighlightBar(screen, 126 + s - bh, 126 + s + bh, 0, 120, frameCount, stop);
  std::vector<std::pair<int, int>> places;
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    places.emplace_back(128, 128 + int(48 * menu.GetOffset(i)) - bh);
    names.emplace_back(labels[i]);
  }
  CheckMenuRows(screen, places, names, menu.selected, 0xFFFF00, 0xAFAFAF, stop);
}

// The score line, the best score and the time bar of the stage, from the values the
// scene holds after the frame it drew.
void Tour::CheckHud(const Image& screen, const Scene::GamePlay& game, const char* stop) {
  char line[64];
  std::snprintf(line, sizeof line, "SCORE: %6d (%+4d)", game.shownScore, game.shownCombo + 100);
  Lettering score = NewLettering();
  score.Add((kW - 231) / 2, 16, 11, 2, line);
  ExpectLettering(screen, score, stop);
  ExpectBestScore(screen, stop);
  const int barHeight = lifebar_.height, x0 = (kW - 256) / 2;
  const int filled = game.player->timeLeft * 256 / (game.timeLimitSeconds * 60);
  int bad = 0;
  for (int y = barHeight / 2 + 8; y < barHeight / 2 + 12; ++y)
    for (int x = x0; x < x0 + 256; ++x) {
      // The time bar's picture lies over the bar, centred at (w/2, H/2 - 8).
      const int px = x - (kW / 2 - lifebar_.width / 2), py = y - (barHeight / 2 - 8 - barHeight / 2);
      const uint32_t picture = lifebar_.At(px, py);
      const uint32_t want = picture != 0xFF00FF ? picture : x < x0 + filled ? 0x00FF00 : 0xFF0000;
      bad += !screencheck::Near(screen.At(x, y), want, kTolerance);
    }
  EXPECT_EQ(bad, 0) << stop << ": the time bar does not show " << filled << " of 256";
}

// A scripted player: down to the people's level, then presents and bombs in turns while
// it flies back and forth.
void Tour::PlayStage(Scene::GamePlay& game) {
  keyboard_.Set(kKeyDown, true);
  Passes(45);
  keyboard_.Set(kKeyDown, false);
  for (int frame = 0; frame < kPlayFrames && !game.timeUp; ++frame) {
    if (frame % 300 == 150) Tap(frame % 600 == 150 ? kKeyLeft : kKeyRight);
    if (frame % 16 == 0) Tap(kKeyZ);
    if (frame % 40 == 20) Tap(kKeyX);
    if (frame == kPlayFrames - 60) {
      Image screen = Shoot(9);
      CheckHud(screen, game, kStops[9]);
    }
    Passes(1);
  }
}

void Tour::Run() {
  // Loading: the progress bar, green for what has loaded, red for the rest.
  UntilScene<Scene::LoadResource>([](const Scene::LoadResource& s) { return s.fade >= 255 && s.shownPercent >= 50; },
                                  100, "loading at half");
  {
    const int shown = Current<Scene::LoadResource>()->shownPercent;
    Image screen = Shoot(0);
    EXPECT_EQ(screencheck::BoxMismatches(screen, 10, 30, 10 + 2 * shown, 32, 0x00FF00, kTolerance), 0);
    EXPECT_EQ(screencheck::BoxMismatches(screen, 10 + 2 * shown, 30, 210, 32, 0xFF0000, kTolerance), 0);
    EXPECT_EQ(screencheck::BoxMismatches(screen, 10, 32, 210, 33, 0x000000, kTolerance), 0);
    const int tw = MeasureTextWithDefaultFont("Now Loading...  50%", 19, 0);
    EXPECT_GE(screencheck::CountColour(screen, 10, 10, 10 + tw, 30, kWhite), 40);
    EXPECT_EQ(screencheck::CountColour(screen, 10 + tw + 2, 10, 10 + tw + 40, 30, kWhite), 0);
  }
  // The title, the cursor on each row in turn.
  UntilMenuRests<Scene::Title>(64, "title");
  CheckTitle(Shoot(1), Scene::kTitlePlay, kStops[1]);
  Tap(kKeyDown);
  UntilMenuRests<Scene::Title>(0, "title on CONFIG");
  CheckTitle(Shoot(2), Scene::kTitleConfig, kStops[2]);

  // Settings: the sound-effect volume one step down from the top step (255), then BACK
  // saves it.
  static const char* const kConfigLabels[] = {"SE VOLUME", "BGM VOLUME", "SCREEN", "DRAW", "FPS CONTROL", "BACK"};
  Tap(kKeyZ);
  UntilMenuRests<Scene::Config>(70, "settings");
  {
    Scene::Config* config = Current<Scene::Config>();
    CheckMenuScreen(Shoot(3), config->menuList, kConfigLabels, Scene::kConfigRowCount, config->frameCount - 1,
                    kStops[3]);
    EXPECT_EQ(config->options[Scene::kConfigRowSeVolume], 5);
  }
  Tap(kKeyLeft);
  Tap(kKeyX);
  UntilMenuRests<Scene::Config>(0, "settings on BACK");
  {
    Scene::Config* config = Current<Scene::Config>();
    EXPECT_EQ(config->options[Scene::kConfigRowSeVolume], 4);
    EXPECT_EQ(config->menuList.selected, Scene::kConfigRowBack);
    CheckMenuScreen(Shoot(4), config->menuList, kConfigLabels, Scene::kConfigRowCount, config->frameCount - 1,
                    kStops[4]);
  }
  Tap(kKeyZ);
  EXPECT_EQ(GetPrivateProfileIntA("Sound", "SeVolume", -1, settings_.string().c_str()), 192);
  EXPECT_EQ(GetPrivateProfileIntA("Draw", "Hardware", -1, settings_.string().c_str()), hardware_ ? 1 : 0);

  // Credits.
  UntilMenuRests<Scene::Title>(64, "title again");
  Tap(kKeyDown);
  UntilMenuRests<Scene::Title>(0, "title on CONFIG again");
  Tap(kKeyDown);
  UntilMenuRests<Scene::Title>(0, "title on CREDIT");
  CheckTitle(Shoot(5), Scene::kTitleCredit, kStops[5]);
  Tap(kKeyZ);
  UntilScene<Scene::Credit>([](const Scene::Credit& s) { return s.nameFade >= 1.0; }, 400, "credits");
  {
    Image screen = Shoot(6);
    const Scene::CreditEntry& row = Scene::CreditTable[0];
    const int fh = GetDefaultFontSize() * 4 / 3, y = (kH - fh - 64) / 2;
    struct Line {
      const char* text;
      int y;
      uint32_t colour;
    };
    for (const Line& line : {Line{row.role, y, 0xFFFF00}, Line{row.name, y + 64, kWhite},
                             Line{row.note, y + 96, 0xAFAFAF}}) {
      const int tw = MeasureTextWithDefaultFont(line.text, int(std::strlen(line.text)), 0);
      const int x = (kW - tw) / 2;
      EXPECT_GE(screencheck::CountColour(screen, x, line.y, x + tw, line.y + fh, line.colour), 30) << line.text;
      EXPECT_EQ(screencheck::CountColour(screen, x - 24, line.y, x, line.y + fh, line.colour), 0) << line.text;
      EXPECT_EQ(screencheck::CountColour(screen, x + tw + 2, line.y, x + tw + 26, line.y + fh, line.colour), 0)
          << line.text;
    }
  }
  Tap(kKeyX);

  // Stage selection, then stage 1 with the default options.
  static const char* const kLevelLabels[] = {"STAGE", "PEOPLE SPAWNING", "BULLET INERTIA", "OK", "BACK"};
  UntilMenuRests<Scene::Title>(64, "title after the credits");
  Tap(kKeyZ);
  UntilMenuRests<Scene::LevelSetting>(70, "stage selection");
  {
    Scene::LevelSetting* level = Current<Scene::LevelSetting>();
    CheckMenuScreen(Shoot(7), level->menuList, kLevelLabels, Scene::kLevelRowCount, level->frameCount - 1,
                    kStops[7]);
  }
  Tap(kKeyZ);
  UntilScene<Scene::GamePlay>([](const Scene::GamePlay& s) { return s.fade >= 255; }, 200, "the stage");
  Scene::GamePlay& game = *Current<Scene::GamePlay>();
  {
    Image screen = Shoot(8);
    Lettering banner = NewLettering();
    banner.AddCentred(kW / 2, kH / 2 - 64, 18, 3, "LEVEL 01", true);
    banner.AddCentred(kW / 2, kH / 2 + 64, 18, 3, "- Melting Love Pot -", true);
    ExpectLettering(screen, banner, kStops[8]);
    CheckHud(screen, game, kStops[8]);
    EXPECT_EQ(game.player->timeLeft, 10800);
  }
  Tap(kKeyZ);
  ASSERT_TRUE(game.started);
  PlayStage(game);
  // The rest of the stage runs by itself: the player flies on until the time is up. The
  // clock is advanced to its last seconds first, as 10800 frames take too long on the
  // Direct3D road under Wine here.
  game.player->timeLeft = std::min(game.player->timeLeft, kLastSeconds * 60);
  RunUntil([&] { return game.timeUp != 0; }, 11000, "the end of the stage");
  EXPECT_EQ(game.player->timeLeft, 0);

  // The result, revealed step by step.
  // Each step is revealed by a press, sooner than by itself.
  RunUntil([&] { return game.timeUp && game.stepFrames >= 4; }, 200, "time up");
  Tap(kKeyZ);
  ASSERT_EQ(game.resultStep, 1);
  Lettering heading = NewLettering();
  heading.Add((kW - 60) / 2, kH / 2 - 120, 12, 2, "SCORE");
  heading.AddCentred(kW / 2, kH / 2 - 188, 12, 2, "Lv.01 - Melting Love Pot");
  ExpectLettering(Shoot(10), heading, kStops[10]);
  Tap(kKeyZ);
  ASSERT_EQ(game.resultStep, 2);
  // The points count up by 777 a frame.
  RunUntil([&] { return game.stepFrames * 777 >= game.score + 777; }, 300, "result step 2");
  Lettering points = NewLettering();
  const std::string total = Format(game.score <= 1 ? "%d POINT" : "%d POINTS", game.score);
  points.Add((kW - 18 * int(total.size())) / 2, kH / 2 - 96, 18, 3, total);
  {
    Image screen = Shoot(11);
    ExpectLettering(screen, heading, kStops[11]);
    ExpectLettering(screen, points, kStops[11]);
  }
  Tap(kKeyZ);
  ASSERT_EQ(game.resultStep, 3);
  // Each number counts up by 3 a frame, the last one starting 75 frames after the first.
  RunUntil(
      [&] {
        int most = 0;
        for (int c : game.hitCounts) most = std::max(most, c);
        return game.stepFrames >= 75 + (most + 2) / 3 + 2;
      },
      300, "result step 3");
  {
    Image screen = Shoot(12);
    ExpectLettering(screen, heading, kStops[12]);
    ExpectLettering(screen, points, kStops[12]);
    const int x0 = (kW - 256) / 2 - 32, y0 = kH / 2 + 64;
    Lettering table = NewLettering();
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 3; ++c)
        table.AddCentred(x0 + 64 + 128 * c, y0 + 60 + 64 * r, 12, 2,
                         Format("%d", game.hitCounts[r == 0 ? Scene::kPresentHitBase + c : c]));
    ExpectLettering(screen, table, kStops[12]);
    int presents = 0;
    for (int c = 0; c < 3; ++c) presents += game.hitCounts[Scene::kPresentHitBase + c];
    EXPECT_GT(presents, 0) << "the scripted player's presents reached nobody";
  }
  Tap(kKeyZ);  // step 4: leave
  UntilMenuRests<Scene::LevelSetting>(70, "stage selection after the stage");
  Tap(kKeyX);
  UntilMenuRests<Scene::LevelSetting>(0, "stage selection on BACK");
  Tap(kKeyZ);
  UntilMenuRests<Scene::Title>(64, "title at the end");
  Tap(kKeyUp);
  UntilMenuRests<Scene::Title>(0, "title on EXIT");
  CheckTitle(Shoot(13), Scene::kTitleExit, kStops[13]);

  // Escape ends the main loop at the end of the pass that reads it, whatever the scene.
  keyboard_.Set(kKeyEscape, true);
  EXPECT_FALSE(Pass());
  keyboard_.Set(kKeyEscape, false);
  EXPECT_NE(Current<Scene::Title>(), nullptr);
}

void RunTour(bool hardware) {
  Tour tour(hardware);
  const bool started = tour.Start();
  EXPECT_TRUE(started) << "the game or its scripted keyboard did not start";
  const int startMs = GetMillisecondCount();
  if (started) tour.Run();
  const int ms = std::max(1, GetMillisecondCount() - startMs);
  std::printf("%s tour: %d frames in %d ms (%.1f frames a second)\n", hardware ? "Direct3D" : "software",
              tour.Frames(), ms, tour.Frames() * 1000.0 / ms);
  tour.Finish();
}

// Starts this program again to run one renderer's tour alone; its exit code.
DWORD RunTourProcess(const char* test) {
  char module[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, module, MAX_PATH);
  std::string command =
      std::string("\"") + module + "\" --gtest_brief=1 --gtest_also_run_disabled_tests --gtest_filter=" + test;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(module, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
    return 0xFFFFFFFF;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0xFFFFFFFF;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

}  // namespace

// Started by the test below, each in a process of its own.
TEST(GameTourRun, DISABLED_Direct3D) { RunTour(true); }
TEST(GameTourRun, DISABLED_Software) { RunTour(false); }

namespace {

// Pixel by pixel, outside the places each run named (the same in both runs, as both play
// the same frames).
void ExpectPicturesAgree() {
  for (int stop = 0; stop < kStopCount; ++stop) {
    SCOPED_TRACE(kStops[stop]);
    Image d3d, soft;
    ASSERT_TRUE(screencheck::ReadPng(ShotPath("d3d", stop).string(), &d3d));
    ASSERT_TRUE(screencheck::ReadPng(ShotPath("soft", stop).string(), &soft));
    std::vector<screencheck::Rect> places = ReadPlaces(ShotPath("d3d", stop, "places"));
    const std::vector<screencheck::Rect> softPlaces = ReadPlaces(ShotPath("soft", stop, "places"));
    places.insert(places.end(), softPlaces.begin(), softPlaces.end());
    std::string why;
    EXPECT_EQ(screencheck::CompareScreens(d3d, soft, kTolerance, places, &why), 0) << why;
  }
}

}  // namespace

// The comparison alone, on the pictures of an earlier run.
TEST(GameTourRun, DISABLED_PicturesAgree) { ExpectPicturesAgree(); }

TEST(GameTour, BothRenderersShowEveryStopAsDrawnAndAgree) {
  for (int stop = 0; stop < kStopCount; ++stop) {
    std::error_code ignored;
    fs::remove(ShotPath("d3d", stop), ignored);
    fs::remove(ShotPath("soft", stop), ignored);
  }
  EXPECT_EQ(RunTourProcess("GameTourRun.DISABLED_Direct3D"), 0u) << "the tour on Direct3D";
  EXPECT_EQ(RunTourProcess("GameTourRun.DISABLED_Software"), 0u) << "the tour on the software renderer";
  ExpectPicturesAgree();
}
