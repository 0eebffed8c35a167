// The application on the real engine: start-up as the game does it, main-loop passes
// with scene hand-over, the fade overlay and bitmap text read back from the screen,
// and the resource loader on files made here.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/korvex.h"
#include "engine/sound/sound_system.h"
#include "engine/system/engine_state.h"
#include "game/framework/application.h"
#include "game/framework/bitmap_text.h"
#include "game/framework/input_control.h"
#include "game/framework/menu_list.h"
#include "game/framework/rc_loader.h"
#include "game/framework/scene_base.h"
#include "tests/graphics/device_fixture.h"
#include "tests/graphics/graphic_fixtures.h"
#include "tests/system/log_capture.h"

namespace fs = std::filesystem;
using Framework::Application;
using Framework::SceneBase;
using namespace Framework::Rc;

namespace {

// Starts the engine through the application in a fresh current directory (where the
// Resource folder is looked for) and shuts it down at the end.
class GameEngine : public ::testing::Environment {
 public:
  // The switches on the application and SystemState() are set before PreInitLibrary and
  // InitLibrary, so start-up already runs with them. The current directory moves first because the
  // tests write and load through relative paths such as Resource/image/grid.bmp, and Log.txt is
  // opened by a relative name too.
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("korvex-game-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(folder_ / "Resource" / "image");
    fs::create_directories(folder_ / "Resource" / "sound");
    previous_ = fs::current_path();
    fs::current_path(folder_);
    Application& app = *TheApplication;
    app.useSettingsFile = false;  // the defaults, whatever lies beside the executable
    SystemState().runWhileInactive = 1;  // Xvfb gives the window no focus
    SystemState().allowSecondCopy = 1;   // other engines may run on the same Wine server
    ASSERT_EQ(app.PreInitLibrary(), 0);
    SetFlipVBlankWait(0);
    SetLogOutputEnabled(1);
    // The result is kept rather than asserted at once: a failed ASSERT leaves SetUp immediately,
    // and the log would then be deleted with the folder without having been shown.
    const int started = app.InitLibrary();
    if (started != 0) {
      std::ifstream in("Log.txt");
      std::cerr << std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_EQ(started, 0);
    app.pacingOff = true;
  }
  void TearDown() override {
    // The engine ends before the folder goes, and the current directory moves away first, because
    // Windows will not delete a directory that is current or holds files open without delete
    // sharing. The error_code overloads keep a failed clean-up from throwing.
    TheApplication->EndLibrary();
    std::error_code ignored;
    fs::current_path(previous_, ignored);
    fs::remove_all(folder_, ignored);
  }

 private:
  fs::path folder_, previous_;
};

// The variable exists only so that the registration runs during static initialisation, before the
// tests start. GoogleTest owns the environment from then on and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GameEngine);

// A scene that records its life and returns what the test sets.
class ProbeScene : public SceneBase {
 public:
  // A null counter means that nobody counts the deletion.
  explicit ProbeScene(int* deleted = nullptr) : deleted_(deleted) {}
  ~ProbeScene() override {
    if (deleted_) ++*deleted_;
  }
  // returnNone wins over next, and with neither set the scene returns itself and stays current.
  // The fade is set again on each update, so a change to fadeToSet shows from the next step on.
  SceneBase* Update() override {
    ++updates;
    fade = fadeToSet;
    SceneBase* result = next ? next : this;
    return returnNone ? nullptr : result;
  }
  void OnEnter() override { ++enters; }
  // The white box fills the whole 1024 x 768 screen, so a pixel read anywhere shows the overlay's
  // effect and nothing of the scene's layout.
  void Draw() override {
    if (white) DrawBoxFilled(0, 0, 1024, 768, MakeScreenColor(255, 255, 255));
  }

  int updates = 0, enters = 0;
  int fadeToSet = 255;
  bool white = false, returnNone = false;
  SceneBase* next = nullptr;

 private:
  int* deleted_;
};

// Makes `scene` the current scene (deleting the one before).
void UseScene(SceneBase* scene) {
  // The scene must come from new and must not be the current one already, or the pointer stored
  // below would be to a deleted object.
  delete TheApplication->currentScene;
  TheApplication->currentScene = scene;
}

// The right and bottom edges are exclusive, so this reads a single pixel. An empty read gives a
// value with its top byte set, which no colour made by Rgb from channels of 0 to 255 can equal.
uint32_t PixelAt(int x, int y) {
  const std::vector<uint32_t> p = ReadBackBuffer(x, y, x + 1, y + 1);
  return p.empty() ? 0xDEADBEEF : p[0];
}

uint32_t Rgb(int r, int g, int b) { return static_cast<uint32_t>(r << 16 | g << 8 | b); }

std::string ImagePath(const std::string& file) { return "Resource/image/" + file; }

// Works on its own copy, so the caller's bytes stay plain. Doing it twice gives the input back:
// 0x42 becomes 0xBD, and 0xBD becomes 0x42.
Bytes Inverted(Bytes bytes) {
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(255 - b);
  return bytes;
}

// The colour of pixel (x, y) of a 4 x 2 grid of 8 x 12 cells: one colour per cell.
uint32_t GridColor(int x, int y) {
  // Integer division picks the cell: (8, 12) gives 1 * 4 + 1 = 5, hence the colour (155, 100,
  // 110). Up to cell 7, at (205, 60, 130), the channels stay within a byte.
  const int cell = y / 12 * 4 + x / 8;
  return 0xFF000000u | Rgb(30 + cell * 25, 200 - cell * 20, 60 + cell * 10);
}

// The target is cleared first so that a pixel left by an earlier graphic cannot pass for this one.
// Alpha is masked off because PixelAt values are compared as plain RGB.
void ExpectDrawnColor(int graphic, uint32_t argb) {
  ClearDrawTarget(nullptr);
  ASSERT_EQ(DrawGraphicAt(0, 0, graphic, 0), 0);
  EXPECT_EQ(PixelAt(2, 2), argb & 0xFFFFFF);
}

}  // namespace

TEST(GameStart, MakesItsObjectsAndTheFirstScene) {
  Application& app = *TheApplication;
  EXPECT_EQ(app.screenWidth, 1024);
  EXPECT_EQ(app.screenHeight, 768);
  ASSERT_NE(app.currentScene, nullptr);
  ASSERT_NE(app.frameTimer, nullptr);
  EXPECT_EQ(app.frameTimer->interval, 16);
  ASSERT_NE(app.inputs, nullptr);
  EXPECT_EQ(app.inputs[0].padId, 0x1001);
  EXPECT_EQ(app.inputs[1].padId, 0x1002);
  int width = 0, height = 0;
  GetScreenSize(&width, &height);
  EXPECT_EQ(width, 1024);
  EXPECT_EQ(height, 768);
}

TEST(GameLoop, HandsOverToTheReturnedSceneAndEndsOnNone) {
  Application& app = *TheApplication;
  int firstDeleted = 0, secondDeleted = 0;
  auto* first = new ProbeScene(&firstDeleted);
  auto* second = new ProbeScene(&secondDeleted);
  UseScene(first);
  // The application is shared by the tests, so frames are counted from wherever the counter stands
  // now.
  const int frames = app.frameCounter;
  ASSERT_TRUE(app.RunMainLoopPass());
  EXPECT_EQ(first->updates, 1);
  EXPECT_EQ(app.frameCounter, frames + 1);

  // In this pass first->Update() still runs and returns second; the application then deletes
  // first, so first must not be touched afterwards.
  first->next = second;
  ASSERT_TRUE(app.RunMainLoopPass());
  EXPECT_EQ(firstDeleted, 1);
  EXPECT_EQ(app.currentScene, second);
  EXPECT_EQ(second->enters, 1);
  EXPECT_EQ(second->updates, 0);  // its first step comes with the next frame
  ASSERT_TRUE(app.RunMainLoopPass());
  EXPECT_EQ(second->updates, 1);

  second->returnNone = true;
  EXPECT_FALSE(app.RunMainLoopPass());
  EXPECT_FALSE(app.mainLoopRunning);
  EXPECT_EQ(app.frameCounter, frames + 3);  // that frame is neither presented nor counted
  EXPECT_EQ(app.currentScene, second);     // deleted once, at the end
  EXPECT_EQ(secondDeleted, 0);
  // The two updates expected below are those of the third and fourth passes above; RunMainLoop
  // adds none while mainLoopRunning is false.
  app.RunMainLoop();  // the loop does not start again
  EXPECT_EQ(second->updates, 2);
  // The flag is put back because later tests run passes on the same application.
  app.mainLoopRunning = true;
  second->returnNone = false;
}

TEST(GameLoop, FrameRateSampleAndInputRefreshRunPerFrame) {
  Application& app = *TheApplication;
  UseScene(new ProbeScene());
  // Seeds a button as if held for five frames. Only a pass that really updates the slot can turn
  // this into a release with a hold count of 0.
  app.inputs[0].buttons[0].heldFrames = 5;
  app.inputs[0].buttons[0].isDown = 1;
  ASSERT_TRUE(app.RunMainLoopPass());
  // Nothing is pressed on this display: the step read the pad and saw the release.
  EXPECT_EQ(app.inputs[0].buttons[0].edgeState, Framework::kEdgeReleased);
  EXPECT_EQ(app.inputs[0].buttons[0].heldFrames, 0);
  EXPECT_GE(app.lastSecondFps, 1);
}

TEST(GameScene, FadeOverlayCoversTheSceneByTheFade) {
  // The scene lives on the stack and is stepped directly, never made current, so the application
  // does not try to delete it.
  ProbeScene scene;
  scene.white = true;
  struct Case {
    int fade;
    int shade;  // 255 * (1 - opacity / 255), opacity = 255 - fade clamped to 0..255
  };
  // Fade 128 gives opacity 127 and a shade of 255 - 127 = 128. Fade -20 would give opacity 275,
  // clamped to 255, so black; 300 would give -45, clamped to 0, so untouched white.
  for (const Case& c : {Case{255, 255}, Case{128, 128}, Case{0, 0}, Case{-20, 0}, Case{300, 255}, Case{64, 64}}) {
    scene.fadeToSet = c.fade;
    ClearDrawTarget(nullptr);
    scene.Step();
    const uint32_t p = PixelAt(512, 384);
    EXPECT_NEAR(static_cast<int>(p & 0xFF), c.shade, 1) << "fade " << c.fade;
    EXPECT_EQ(p >> 16, p & 0xFF) << "fade " << c.fade;
  }
  // The blending mode is engine-wide state that would carry over into later tests.
  SetBlendingMode(0, 0);
}

namespace {

// The glyph image: 16 x 8 cells of 8 x 8, one colour per cell.
uint32_t GlyphColor(int index) { return Rgb(40 + index % 16 * 12, 40 + index / 16 * 20, 200 - index % 16 * 8); }

class Glyphs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteFileBytes(ImagePath("glyphs.bmp"), MakeBmp(128, 64, [](int x, int y) {
                                 // Cells are numbered row by row, 16 to a row: pixel (8, 16) lies
                                 // in cell 2 * 16 + 1 = 33, which is 'A' when the first cell is
                                 // the space, code 32.
                                 return 0xFF000000u | GlyphColor(y / 8 * 16 + x / 8);
                               })));
    table_ = {cells_, "glyphs", 16, 8, 8, 8};
    // The loader is a singleton that keeps the table it was last given, so tests loading through
    // the table point it at their own first.
    RcLoader& loader = *RcLoader::GetInstance();
    loader.images = &table_;
    loader.imageCount = 1;
    // On success the result is the number of the row that comes next, so loading row 0 gives 1.
    ASSERT_EQ(loader.LoadNextImage(0), 1);
    ClearDrawTarget(nullptr);
    SetBlendingMode(0, 0);
  }
  ImageCell cells_[128] = {};
  ImageResourceEntry table_{};
};

}  // namespace

TEST_F(Glyphs, TextIsDrawnCellByCellFromTheTopLeftSkippingTheSpace) {
  EXPECT_EQ(cells_[33].cellWidth, 8);
  EXPECT_EQ(cells_[33].cellHeight, 8);
  // Scale 2.0 turns the 8 x 8 cells into 16 x 16, and the step is 16 too: A covers x 100 to 115,
  // the space 116 to 131 and B 132 to 147. The points below lie just inside and just outside these
  // edges.
  Framework::DrawBitmapText(100, 100, 16, 0, cells_, "A B", 2.0);
  const uint32_t a = GlyphColor('A' - 32), b = GlyphColor('B' - 32);
  EXPECT_EQ(PixelAt(101, 101), a);
  EXPECT_EQ(PixelAt(114, 114), a);
  EXPECT_EQ(PixelAt(99, 108), 0u);
  EXPECT_EQ(PixelAt(108, 99), 0u);
  EXPECT_EQ(PixelAt(124, 108), 0u);  // the space
  EXPECT_EQ(PixelAt(133, 101), b);
  EXPECT_EQ(PixelAt(146, 114), b);
  EXPECT_EQ(PixelAt(149, 108), 0u);
}

TEST_F(Glyphs, CenteredTextStartsHalfItsStepsLeftOfTheCentre) {
  // Three steps of 12 make 36, so the text starts at 512 - 18 = 494 and the cells begin at 494,
  // 506 and 518. Only x is centred; 300 stays the top edge. '~' is code 126, the last one drawn.
  Framework::DrawBitmapTextCentered(512, 300, 12, 0, 1.0, cells_, "%c%c%c", 'X', '~', 'Y');
  EXPECT_EQ(PixelAt(493, 303), 0u);
  EXPECT_EQ(PixelAt(494, 300), GlyphColor('X' - 32));
  EXPECT_EQ(PixelAt(501, 307), GlyphColor('X' - 32));
  EXPECT_EQ(PixelAt(506, 303), GlyphColor('~' - 32));
  EXPECT_EQ(PixelAt(518, 303), GlyphColor('Y' - 32));
  // Codes above 126 only advance: a vertical run with one of them in the middle.
  ClearDrawTarget(nullptr);
  // The literal is split after \x7F because a B directly behind it would be read as another hex
  // digit. With a vertical step of 10 the rows start at 40, 50 and 60.
  Framework::DrawBitmapTextFormat(40, 40, 0, 10, 1.0, cells_, "%s", "A\x7F" "B");
  EXPECT_EQ(PixelAt(43, 43), GlyphColor('A' - 32));
  EXPECT_EQ(PixelAt(43, 53), 0u);
  EXPECT_EQ(PixelAt(43, 63), GlyphColor('B' - 32));
}

TEST(ResourceLoader, TakesTheFirstExtensionThatLoads) {
  // Each file gets its own solid colour, so the pixel drawn tells which one was taken: the png
  // before the jpg, and the name without an extension before the jpeg.
  const auto solid = [](uint32_t argb) { return MakeBmp(8, 8, [argb](int, int) { return argb; }); };
  // Garbage under "img" (neither plain nor inverted) is passed over.
  ASSERT_TRUE(WriteFileBytes(ImagePath("order.img"), Bytes(64, 0x11)));
  ASSERT_TRUE(WriteFileBytes(ImagePath("order.png"), MakePng(8, 8, [](int, int) { return 0xFFC00000u; })));
  ASSERT_TRUE(WriteFileBytes(ImagePath("order.jpg"), solid(0xFF00C000u)));
  ASSERT_TRUE(WriteFileBytes(ImagePath("bare"), solid(0xFF0000C0u)));
  ASSERT_TRUE(WriteFileBytes(ImagePath("bare.jpeg"), solid(0xFFC0C000u)));
  ImageCell cell{};
  ASSERT_TRUE(LoadImageResource("order", &cell, 1, 1, 8, 8));
  ExpectDrawnColor(cell.graphic, 0xFFC00000u);
  ASSERT_TRUE(LoadImageResource("bare", &cell, 1, 1, 8, 8));
  ExpectDrawnColor(cell.graphic, 0xFF0000C0u);
  EXPECT_FALSE(LoadImageResource("absent", &cell, 1, 1, 8, 8));
}

TEST(ResourceLoader, CellsFollowRowOrder) {
  ASSERT_TRUE(WriteFileBytes(ImagePath("grid.bmp"), MakeBmp(32, 24, GridColor)));
  ImageCell cells[8] = {};
  ImageResourceEntry table{cells, "grid", 4, 2, 8, 12};
  RcLoader& loader = *RcLoader::GetInstance();
  loader.images = &table;
  loader.imageCount = 1;
  ASSERT_EQ(loader.LoadNextImage(0), 1);
  for (const ImageCell& c : cells) {
    EXPECT_EQ(c.cellWidth, 8);
    EXPECT_EQ(c.cellHeight, 12);
  }
  // Cell 5 is column 1 of row 1, with its corner at (8, 12); cell 3 is column 3 of row 0, at (24,
  // 0). Column order would swap in other colours.
  ExpectDrawnColor(cells[5].graphic, GridColor(8, 12));
  ExpectDrawnColor(cells[3].graphic, GridColor(24, 0));
  // The end of the table is no failure; a row number reloads that row.
  EXPECT_EQ(loader.LoadNextImage(-1), -1);
  // The call returns -1 both at the end of the table and on failure, so loadFailed is what tells
  // the two apart.
  EXPECT_FALSE(loader.loadFailed);
  EXPECT_EQ(loader.LoadNextImage(0), 1);
}

TEST(ResourceLoader, InvertedFilesLoadWhateverTheirFirstTwoBytes) {
  struct Case {
    const char* name;
    Bytes file;
    uint32_t argb;
  };
  const Case cases[] = {
      {"invbmp", MakeBmp(8, 8, [](int, int) { return 0xFF2080A0u; }), 0xFF2080A0u},
      {"invpng", MakePng(8, 8, [](int, int) { return 0xFFA08020u; }), 0xFFA08020u},
  };
  for (const Case& c : cases) {
    Bytes inverted = Inverted(c.file);
    // An inverted BMP starts with 0xBD 0xB2 and an inverted PNG with 0x76 0xAF. Overwriting both
    // bytes means the loader has to recognise the file without them.
    inverted[0] = 0x12;
    inverted[1] = 0x34;
    ASSERT_TRUE(WriteFileBytes(ImagePath(std::string(c.name) + ".img"), inverted));
    ImageCell cell{-1, 0, 0};
    ASSERT_TRUE(LoadImageResource(c.name, &cell, 1, 1, 8, 8)) << c.name;
    ExpectDrawnColor(cell.graphic, c.argb);
  }
}

TEST(ResourceLoader, AFailedRowNamesItsFileAndStays) {
  ASSERT_TRUE(WriteFileBytes(ImagePath("short.img"), Bytes(1, 0xBD)));
  ImageCell cells[1] = {};
  ImageResourceEntry table{cells, "short", 1, 1, 8, 8};
  RcLoader& loader = *RcLoader::GetInstance();
  loader.images = &table;
  loader.imageCount = 1;
  EXPECT_EQ(loader.LoadNextImage(0), -1);
  EXPECT_TRUE(loader.loadFailed);
  EXPECT_STREQ(loader.failedName, "short.img");
  // The position does not move past a row that failed.
  EXPECT_EQ(loader.nextImage, 0);
}

TEST(ResourceLoader, RestoreLoadsEveryRowAgain) {
  ASSERT_TRUE(WriteFileBytes(ImagePath("grid.bmp"), MakeBmp(32, 24, GridColor)));
  ImageCell grid[8] = {}, one[1] = {};
  // Both rows cut the same file differently, eight cells of 8 x 12 and one of 8 x 8, so the
  // restore must use each row's own division.
  const ImageResourceEntry table[] = {{grid, "grid", 4, 2, 8, 12}, {one, "grid", 1, 1, 8, 8}};
  RcLoader& loader = *RcLoader::GetInstance();
  loader.images = table;
  loader.imageCount = 2;
  ASSERT_EQ(loader.LoadNextImage(0), 1);
  ASSERT_EQ(loader.LoadNextImage(-1), 2);
  // This graphic is loaded outside the table, so no row brings it back. It shows that the restore
  // deletes all graphics and not just those of the table.
  int stray[1];
  ASSERT_EQ(LoadDivGraphicFromFile(ImagePath("grid.bmp").c_str(), 1, 1, 1, 8, 8, stray, 0), 0);
  EXPECT_EQ(RcLoader::OnGraphicsRestore(), 2);
  int w = 0, h = 0;
  EXPECT_EQ(GetGraphicSize(stray[0], &w, &h), -1);  // every graphic went
  // The cells are filled in place with the reloaded graphics. Cell 6 is column 2 of row 1, at (16,
  // 12).
  ExpectDrawnColor(grid[6].graphic, GridColor(16, 12));
  ExpectDrawnColor(one[0].graphic, GridColor(0, 0));
}

namespace {

// A short PCM WAVE file of silence.
Bytes MakeWave() {
  // One second of 16-bit mono at 22050 Hz, 44100 bytes, which leaves the sound still playing when
  // the tests ask right after starting it.
  const uint32_t samples = 22050, dataBytes = samples * 2;
  Bytes w;
  // Writes the low n bytes of v, lowest first, as RIFF wants its numbers: put(16, 2) gives 0x10
  // 0x00.
  auto put = [&w](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) w.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto tag = [&w](const char* t) { w.insert(w.end(), t, t + 4); };
  tag("RIFF");
  // The RIFF size leaves out the first 8 bytes, so it is the other 36 header bytes plus the data:
  // 44136.
  put(36 + dataBytes, 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(22050, 4);
  // Bytes per second, 22050 samples of 2 bytes; it has to agree with the rate above and the block
  // size and bit depth below.
  put(44100, 4);
  put(2, 2);
  put(16, 2);
  tag("data");
  put(dataBytes, 4);
  w.resize(w.size() + dataBytes, 0);
  return w;
}

}  // namespace

TEST(ResourceLoader, SoundsPreferWaveAndMusicFollowsTheSettings) {
  ASSERT_TRUE(WriteFileBytes("Resource/sound/both.wav", MakeWave()));
  ASSERT_TRUE(WriteFileBytes("Resource/sound/both.mid", Bytes(32, 0)));
  SoundResource both{-1, kResourceNone}, missing{-1, kResourceNone};
  const SoundResourceEntry table[] = {{&both, "both"}, {&missing, "missing"}};
  RcLoader& loader = *RcLoader::GetInstance();
  loader.bgms = table;
  loader.bgmCount = 2;
  loader.nextBgm = 0;
  ASSERT_EQ(loader.LoadNextBgm(), 1);
  EXPECT_EQ(both.resourceKind, kResourceSound);
  EXPECT_EQ(loader.LoadNextBgm(), -1);
  EXPECT_TRUE(loader.loadFailed);
  EXPECT_STREQ(loader.failedName, "missing");
  EXPECT_EQ(missing.resourceHandle, -1);
  // A repeated call fails again, since the loader does not step over the missing entry.
  EXPECT_EQ(loader.LoadNextBgm(), -1);

  Application& app = *TheApplication;
  app.bgmOn = true;
  EXPECT_EQ(PlayBgm(&both), 0);
  EXPECT_EQ(CurrentBgm, both);
  EXPECT_EQ(CheckSoundHandlePlaying(both.resourceHandle), 1);
  EXPECT_EQ(PlayBgm(&both), 0);  // already playing: goes on
  EXPECT_EQ(CheckSoundHandlePlaying(both.resourceHandle), 1);
  // With music off, switching to other music only stops the current one.
  ASSERT_TRUE(WriteFileBytes("Resource/sound/other.wav", MakeWave()));
  // Starting from -1 makes the handle check below meaningful: only a successful load changes it.
  SoundResource other{-1, kResourceNone};
  LoadSoundResource("other", &other.resourceHandle, &other.resourceKind);
  ASSERT_NE(other.resourceHandle, -1);
  app.bgmOn = false;
  EXPECT_EQ(PlayBgm(&other), 0);
  EXPECT_EQ(CheckSoundHandlePlaying(both.resourceHandle), 0);
  EXPECT_EQ(CheckSoundHandlePlaying(other.resourceHandle), 0);
  EXPECT_EQ(CurrentBgm.resourceHandle, -1);
  EXPECT_EQ(CurrentBgm.resourceKind, kResourceNone);
  app.bgmOn = true;
}

TEST(ResourceLoader, MenuMovesPlayTheCursorSoundWhenEffectsAreOn) {
  ASSERT_TRUE(WriteFileBytes("Resource/sound/cursor.wav", MakeWave()));
  SoundResource cursor{-1, kResourceNone};
  LoadSoundResource("cursor", &cursor.resourceHandle, &cursor.resourceKind);
  ASSERT_NE(cursor.resourceHandle, -1);
  Framework::MenuList menu;
  menu.Init(3);
  menu.wrapAround = 1;
  menu.cursorSound = &cursor;
  Application& app = *TheApplication;
  app.seOn = false;
  EXPECT_EQ(menu.Move(+1), 0);
  EXPECT_EQ(CheckSoundHandlePlaying(cursor.resourceHandle), 0);
  // Lets the glide of the first move finish; a move during a glide is refused with -1, as the last
  // one below shows.
  menu.Animate(10.0);
  app.seOn = true;
  EXPECT_EQ(menu.Move(+1), 0);
  EXPECT_EQ(CheckSoundHandlePlaying(cursor.resourceHandle), 1);
  // The cursor sound lasts a second, so it is stopped here. Otherwise the final check could not
  // tell a new start from the old sound running on.
  StopSoundHandle(cursor.resourceHandle);
  EXPECT_EQ(menu.Move(+1), -1);  // still gliding: no move, no sound
  EXPECT_EQ(CheckSoundHandlePlaying(cursor.resourceHandle), 0);
}

// Without a sound device the engine runs silent and every sound load fails: the loader
// then passes over its sound entries with nothing to play instead of reporting a file
// as missing, says so in the log once, and plays nothing when asked.
TEST(ResourceLoader, WithoutASoundSystemTheSoundsArePassedOverAndTheGameRunsSilent) {
  ASSERT_TRUE(WriteFileBytes("Resource/sound/present.wav", MakeWave()));
  // The made-up handle 7 and the sound kind let the test see that passing over an entry resets it
  // to -1 and kResourceNone.
  SoundResource present{7, kResourceSound}, absent{7, kResourceSound}, effect{7, kResourceSound};
  const SoundResourceEntry music[] = {{&present, "present"}, {&absent, "absent"}};
  const SoundResourceEntry effects[] = {{&effect, "present"}};
  RcLoader& loader = *RcLoader::GetInstance();
  loader.bgms = music, loader.bgmCount = 2, loader.nextBgm = 0;
  loader.soundEffects = effects, loader.soundEffectCount = 1, loader.nextSoundEffect = 0;
  // An earlier load may have logged the silence already; with the flag cleared the line has to
  // appear once within this test's capture.
  loader.silenceLogged = false;
  Application& app = *TheApplication;
  app.ApplyStartVolume();
  ASSERT_FALSE(app.soundSilent);
  // Capturing starts before the sound system goes down, so the line is caught whichever later call
  // writes it.
  LogCapture log;
  TerminateSoundSystem();
  app.ApplyStartVolume();
  ASSERT_TRUE(app.soundSilent);
  EXPECT_EQ(loader.LoadNextBgm(), 1);
  EXPECT_EQ(loader.LoadNextBgm(), 2);  // a file that is not there is not looked for either
  EXPECT_EQ(loader.LoadNextBgm(), -1);
  EXPECT_EQ(loader.LoadNextSoundEffect(), 1);
  EXPECT_EQ(loader.LoadNextSoundEffect(), -1);
  EXPECT_FALSE(loader.loadFailed);
  for (const SoundResource* s : {&present, &absent, &effect}) {
    EXPECT_EQ(s->resourceHandle, -1);
    EXPECT_EQ(s->resourceKind, kResourceNone);
  }
  // Both switches are on, so the silence below comes from the missing sound system and not from
  // the settings.
  app.bgmOn = app.seOn = true;
  EXPECT_EQ(PlayBgm(&present), 0);
  EXPECT_EQ(CurrentBgm.resourceHandle, -1);
  EXPECT_EQ(PlaySoundEffect(effect), 0);
  const std::string text = log.FileText();
  const std::string line = "サウンドデバイスが使えないため、音なしで続けます";
  const size_t first = text.find(line);
  EXPECT_NE(first, std::string::npos) << text;
  // The second search starts one past the first hit. If there was no hit, npos + 1 wraps to 0 and
  // the whole text is searched again, so only the check above fails.
  EXPECT_EQ(text.find(line, first + 1), std::string::npos) << "logged more than once:\n" << text;
  // Sound is brought back for tests that run after this one, and ApplyStartVolume lets the
  // application take note of it.
  ASSERT_EQ(InitSoundSystem(), 0);
  app.ApplyStartVolume();
}
