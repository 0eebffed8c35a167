// Frame rate of the game against the platform's limit, in one run on one display:
//   - the game on Direct3D: its real main loop (Application::RunMainLoopPass) on the
//     title and on a running stage, frames per second and the time of each phase of a
//     frame (update, draw, present, message processing), and the textured quads and
//     DrawPrimitiveUP calls of a frame;
//   - a bare Direct3D 9 program of the same window size and swap settings (9Ex, copy
//     swap effect, lockable back buffer, immediate presentation as the game's with
//     FpsControl 2, frame latency one) that draws the same number of textured quads in
//     the same number of calls: bare_d3d9.exe beside this program, a small executable
//     of its own stripped as the game's is, so that its memory is a bare program's;
//   - the game on the software renderer at its default size (1024 x 768);
//   - memory: the resident and anonymous memory of the game's process (its Unix process
//     under Wine, read from its /proc status file) after a set time on the title and on the
//     stage, against the bare program's after the same time at each scene's work;
//   - the game paced by the display on both renderers: FpsControl 3 (the default, the
//     vertical-blank wait alone), where presenting is held to the display's refresh
//     also when the display delivers no vertical blank: frames per second against the
//     display mode's refresh rate, and the wall-clock seconds of the stage's frames.
// The throughput roads run with FpsControl 2 (neither timer nor vertical-blank wait), as
// the bare program's presents are not held either. Each road runs in a child process of
// this program (the game's objects are process singletons); the parent prints the
// figures side by side with min / median / max over the runs, and one report row per
// scene and renderer: the game on Direct3D against the bare program, the game on the
// software renderer against the game on Direct3D, and the paced game against one
// refresh of the display.
// Before any figure counts, the game must have drawn its frames and the bare program the
// same quads in the same calls (the same work, so the two rates compare).
//
//   bench_game_fps [--runs N] [--frames N] [--warmup N] [--memory-seconds N] [--game-dir DIR] [--brief]
//   (a child: --road game|soft [--fps-control N] --out FILE)
//
// DIR holds the game's Resource folder (Unix paths are taken through drive Z:). The
// memory is read N seconds (30 by default) into each scene. --brief (the test command's
// smoke run) is one run of a few frames and two seconds a scene. The parent exits non-zero
// when a road fails or the work differs.
#include <windows.h>

#include <d3d9.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/game/bench_child.h"
#include "bench/support/bench_report.h"
#include "engine/graphics/device_calls.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/screen_present.h"
#include "engine/korvex.h"
#include "engine/sound/sound_table.h"
#include "engine/system/engine_state.h"
#include "engine/system/message_pump.h"
#include "game/framework/application.h"
#include "game/scenes/game_play_scene.h"
#include "game/scenes/level_setting_scene.h"
#include "game/scenes/title_scene.h"

namespace {

constexpr int kWidth = 1024, kHeight = 768;
constexpr DWORD kChildTimeoutMs = 600000;

struct Options {
  std::string road;  // empty: the parent
  std::string gameDir;
  std::string out;
  int runs = 3;
  int frames = 600;
  int warmup = 120;
  int fpsControl = 2;
  double memorySeconds = 30;
};

using benchchild::Figures;
using benchchild::ReadFigures;
using benchchild::Seconds;
using benchchild::WholeCount;
using benchchild::WriteFigures;

std::string WindowsPath(std::string path) {
  if (path.empty() || path[0] != '/') return path;
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--brief") {
      o->runs = 1, o->frames = 10, o->warmup = 5, o->memorySeconds = 2;
      continue;
    }
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    if (a == "--road") o->road = v;
    else if (a == "--game-dir") o->gameDir = WindowsPath(v);
    else if (a == "--out") o->out = v;
    else if (a == "--runs") o->runs = std::max(1, std::atoi(v));
    else if (a == "--frames") o->frames = std::max(1, std::atoi(v));
    else if (a == "--warmup") o->warmup = std::max(0, std::atoi(v));
    else if (a == "--fps-control") o->fpsControl = std::atoi(v);
    else if (a == "--memory-seconds") o->memorySeconds = std::max(0.0, std::atof(v));
    else return false;
  }
  return true;
}

// ---- the game ------------------------------------------------------------------------

// Counts what reaches the device: the game's draws all end in DrawPrimitiveUP.
const DeviceCallTable* g_realCalls = nullptr;
DeviceCallTable g_countingCalls;
int64_t g_drawCalls = 0, g_triangles = 0;

int CountingDrawUp(void* context, uint32_t type, uint32_t primitives, const void* vertices, uint32_t stride) {
  ++g_drawCalls;
  if (type == D3DPT_TRIANGLELIST) g_triangles += primitives;
  return g_realCalls->drawPrimitiveUp(context, type, primitives, vertices, stride);
}

void CountDeviceDraws() {
  g_realCalls = G_D3D_DeviceCalls();
  if (g_realCalls == nullptr) return;
  g_countingCalls = *g_realCalls;
  g_countingCalls.drawPrimitiveUp = CountingDrawUp;
  G_D3D_InstallDeviceCalls(&g_countingCalls);
}

void StopCountingDeviceDraws() {
  if (g_realCalls != nullptr && G_D3D_DeviceCalls() == &g_countingCalls) G_D3D_InstallDeviceCalls(g_realCalls);
}

// Time of the per-frame services inside message processing (the rest of it is the
// window-message pump), in seconds since the last reset.
enum ServiceSlot { kKeyboard, kDirectMusic, kRequests, kPads, kNetwork, kKeyInput, kServiceSlots };
const char* const kServiceNames[kServiceSlots] = {"keyboard", "music", "requests", "pads", "network", "keyinput"};
double g_serviceSeconds[kServiceSlots];
FrameServiceTable g_engineServices;

template <ServiceSlot slot, typename... A>
int Timed(int (*FrameServiceTable::*entry)(A...), A... args) {
  const double t0 = Seconds();
  const int r = (g_engineServices.*entry)(args...);
  g_serviceSeconds[slot] += Seconds() - t0;
  return r;
}

void TimeFrameServices() {
  FrameServiceTable& t = FrameServices();
  g_engineServices = t;
  t.refreshKeyboard = [](int pumpFirst) { return Timed<kKeyboard>(&FrameServiceTable::refreshKeyboard, pumpFirst); };
  t.pollDirectMusic = [] { return Timed<kDirectMusic>(&FrameServiceTable::pollDirectMusic); };
  t.processMainThreadRequests = [] { return Timed<kRequests>(&FrameServiceTable::processMainThreadRequests); };
  t.updatePadVibration = [] { return Timed<kPads>(&FrameServiceTable::updatePadVibration); };
  t.pumpNetwork = [](int flag) { return Timed<kNetwork>(&FrameServiceTable::pumpNetwork, flag); };
  t.processKeyInput = [] { return Timed<kKeyInput>(&FrameServiceTable::processKeyInput); };
}

// Messages that reach the game's window procedure, and of them the paints.
int64_t g_windowMessages = 0, g_paints = 0;
intptr_t CountMessage(void*, unsigned message, uintptr_t, intptr_t) {
  ++g_windowMessages;
  if (message == WM_PAINT) ++g_paints;
  return 0;
}

// Runs `frames` frames of the game's own main loop; false when the loop ended.
bool RunFrames(Framework::Application& app, int frames) {
  for (int i = 0; i < frames;) {
    const int before = app.frameCounter;
    if (!app.mainLoopRunning || !app.RunMainLoopPass()) return false;
    if (app.frameCounter != before) ++i;
  }
  return true;
}

// Measures `frames` frames of the current scene into figures "<scene>.*".
bool MeasureScene(Framework::Application& app, const char* scene, const Options& o, Figures* out) {
  if (!RunFrames(app, o.warmup)) return false;
  app.phaseTimes = Framework::FramePhaseTimes{};
  for (double& seconds : g_serviceSeconds) seconds = 0;
  g_windowMessages = g_paints = 0;
  app.measurePhases = true;
  g_drawCalls = g_triangles = 0;
  const FramePacer pacingBefore = PresentPacing();
  const double t0 = Seconds();
  const bool ran = RunFrames(app, o.frames);
  const double elapsed = Seconds() - t0;
  const FramePacer& pacing = PresentPacing();
  app.measurePhases = false;
  if (!ran || elapsed <= 0) return false;
  const std::string p = scene;
  const double n = app.phaseTimes.frames > 0 ? app.phaseTimes.frames : 1;
  Figures& f = *out;
  f[p + ".fps"] = o.frames / elapsed;
  f[p + ".seconds"] = elapsed;
  // Frames that presenting held to the display's refresh, and for how long on average.
  const double held = static_cast<double>(pacing.heldFrames - pacingBefore.heldFrames);
  f[p + ".held_share"] = held / o.frames;
  f[p + ".hold_ms"] = held > 0 ? static_cast<double>(pacing.heldMicroseconds - pacingBefore.heldMicroseconds) / held / 1000.0 : 0;
  f[p + ".update_ms"] = app.phaseTimes.update / n / 1000.0;
  f[p + ".draw_ms"] = app.phaseTimes.draw / n / 1000.0;
  f[p + ".present_ms"] = app.phaseTimes.present / n / 1000.0;
  f[p + ".messages_ms"] = app.phaseTimes.messages / n / 1000.0;
  for (int k = 0; k < kServiceSlots; ++k) f[p + ".service_" + kServiceNames[k] + "_ms"] = g_serviceSeconds[k] * 1000.0 / n;
  f[p + ".window_messages"] = static_cast<double>(g_windowMessages) / o.frames;
  f[p + ".paints"] = static_cast<double>(g_paints) / o.frames;
  f[p + ".quads"] = g_triangles / 2.0 / o.frames;
  f[p + ".calls"] = static_cast<double>(g_drawCalls) / o.frames;
  return true;
}

int RunGame(const Options& o, bool hardware) {
  if (!o.gameDir.empty() && !SetCurrentDirectoryA(o.gameDir.c_str())) {
    std::fprintf(stderr, "bench: no game folder %s\n", o.gameDir.c_str());
    return 1;
  }
  Framework::Application& app = *TheApplication;
  // A settings file of this run's own beside the executable: the game's defaults but
  // for the frame pacing, read through the game's own settings road.
  char base[64];
  std::snprintf(base, sizeof base, "KorvexFpsBench%lu", GetCurrentProcessId());
  lstrcpynA(app.settingsBaseName, base, sizeof(app.settingsBaseName));
  char settings[Framework::kSettingsPathSize];
  if (!app.GetSettingsPath(settings)) return 1;
  WritePrivateProfileStringA("Draw", "FpsControl", std::to_string(o.fpsControl).c_str(), settings);
  SystemState().allowSecondCopy = 1;  // other programs of the engine may share the display
  const int preInit = app.PreInitLibrary();
  DeleteFileA(settings);
  if (preInit != 0 || app.fpsControl != o.fpsControl) return 1;
  if (!hardware) SetUseHardwareRendering(0);
  if (app.InitLibrary() != 0) {
    std::fprintf(stderr, "bench: the game did not start\n");
    return 1;
  }
  Figures figures;
  // Other programs on a shared display may take the focus, and the game would then
  // wait for it instead of drawing. (Running while inactive adds a vertical-blank wait
  // only after a Present that returned within 0.5 ms; see the present times.)
  SystemState().runWhileInactive = 1;
  SetForegroundWindow(static_cast<HWND>(SystemState().window));
  CountDeviceDraws();
  TimeFrameServices();
  SystemState().messageHook = CountMessage;

  bool ok = true;
  const double start = Seconds();
  while (ok && dynamic_cast<Scene::Title*>(app.currentScene) == nullptr) {
    ok = RunFrames(app, 1) && Seconds() - start < 300;
  }
  std::fprintf(stderr, "bench: %s: loading %s after %.1f s, %d frames\n", hardware ? "Direct3D" : "software",
               ok ? "done" : "failed", Seconds() - start, app.frameCounter);
  const double titleStart = Seconds();
  ok = ok && MeasureScene(app, "title", o, &figures);
  ok = ok && benchchild::MemoryAfter(titleStart, o.memorySeconds, "title", &figures, [&] { return RunFrames(app, 1); });
  if (ok) {
    delete app.currentScene;
    app.lastStage = 0;
    auto* stage = new Scene::GamePlay(1, Scene::SpawnOffsetTable[0], Scene::DropInertiaTable[0]);
    stage->started = 1;  // past the start banner: people walk, the clock runs
    app.currentScene = stage;
    stage->OnEnter();
    const double stageStart = Seconds();
    ok = MeasureScene(app, "stage", o, &figures);
    ok = ok && benchchild::MemoryAfter(stageStart, o.memorySeconds, "stage", &figures, [&] { return RunFrames(app, 1); });
  }
  figures["sound_device"] = SoundSystemRunning() ? 1 : 0;
  figures["refresh_hz"] = GraphicsSystem().frameInterval > 0 ? 1e6 / static_cast<double>(GraphicsSystem().frameInterval) : 0;
  StopCountingDeviceDraws();
  app.EndLibrary();
  if (!ok) {
    std::fprintf(stderr, "bench: the game ended before its frames were measured\n");
    return 1;
  }
  return WriteFigures(o.out, figures) ? 0 : 1;
}

// ---- the parent ----------------------------------------------------------------------

// This program's path, or the bare program's beside it.
std::string ProgramPath(bool bare) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  if (!bare) return self;
  std::string path = self;
  return path.substr(0, path.find_last_of("\\/") + 1) + "bare_d3d9.exe";
}

// Runs this program again (or the bare program) with `arguments`; the child's figures,
// empty on failure.
Figures RunChild(const std::string& arguments, const std::string& out, bool bare = false) {
  std::string line = "\"" + ProgramPath(bare) + "\" " + arguments + " --out \"" + out + "\"";
  std::vector<char> buffer(line.begin(), line.end());
  buffer.push_back('\0');
  DeleteFileA(out.c_str());
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return {};
  DWORD code = 1;
  if (WaitForSingleObject(pi.hProcess, kChildTimeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
  } else {
    GetExitCodeProcess(pi.hProcess, &code);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  Figures figures = code == 0 ? ReadFigures(out) : Figures{};
  DeleteFileA(out.c_str());
  return figures;
}

struct Spread {
  double min, median, max;
};

Spread SpreadOf(std::vector<double> values) {
  if (values.empty()) return Spread{0, 0, 0};
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return Spread{values.front(), median, values.back()};
}

std::vector<double> Column(const std::vector<Figures>& runs, const std::string& key) {
  std::vector<double> values;
  for (const Figures& f : runs) {
    auto it = f.find(key);
    if (it != f.end()) values.push_back(it->second);
  }
  return values;
}

void PrintFpsRow(const char* road, const char* scene, const std::vector<Figures>& runs) {
  const Spread s = SpreadOf(Column(runs, std::string(scene) + ".fps"));
  const Spread q = SpreadOf(Column(runs, std::string(scene) + ".quads"));
  const Spread c = SpreadOf(Column(runs, std::string(scene) + ".calls"));
  std::printf("%-22s %-6s %8.1f %8.1f %8.1f   %6.1f quads in %5.1f calls a frame\n", road, scene, s.min, s.median, s.max, q.median,
              c.median);
}

void PrintPhases(const char* road, const char* scene, const std::vector<Figures>& runs) {
  const std::string p = scene;
  std::printf("%-22s %-6s", road, scene);
  for (const char* phase : {"update", "draw", "present", "messages"}) {
    const Spread s = SpreadOf(Column(runs, p + "." + phase + "_ms"));
    std::printf("  %s %.3f", phase, s.median);
  }
  const double frame = 1000.0 / std::max(1e-9, SpreadOf(Column(runs, p + ".fps")).median);
  std::printf("  (frame %.3f ms)\n%-29s of the messages:", frame, "");
  for (const char* service : kServiceNames) std::printf(" %s %.3f", service, SpreadOf(Column(runs, p + ".service_" + service + "_ms")).median);
  std::printf("; window messages a frame %.2f, of them paints %.2f\n", SpreadOf(Column(runs, p + ".window_messages")).median,
              SpreadOf(Column(runs, p + ".paints")).median);
}

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// The game paced by the display (FpsControl 3): frames per second against the display
// mode's refresh rate, and the wall-clock seconds of the stage's measured frames.
void PrintPaced(const std::vector<Figures>& d3d, const std::vector<Figures>& soft, int frames) {
  std::printf("\npaced by the display (FpsControl 3)    min   median      max   display Hz   off by\n");
  for (const char* scene : {"title", "stage"}) {
    for (const auto& [road, runs] : {std::pair<const char*, const std::vector<Figures>*>{"game, Direct3D", &d3d}, {"game, software", &soft}}) {
      const Spread s = SpreadOf(Column(*runs, std::string(scene) + ".fps"));
      const double hz = SpreadOf(Column(*runs, "refresh_hz")).median;
      const double share = SpreadOf(Column(*runs, std::string(scene) + ".held_share")).median;
      const double hold = SpreadOf(Column(*runs, std::string(scene) + ".hold_ms")).median;
      std::printf("%-22s %-6s %8.2f %8.2f %8.2f   %10.2f   %+5.1f%%   %3.0f%% of frames held, %.2f ms each\n", road, scene, s.min,
                  s.median, s.max, hz, hz > 0 ? (s.median / hz - 1) * 100 : 0.0, share * 100, hold);
    }
  }
  for (const auto& [road, runs] : {std::pair<const char*, const std::vector<Figures>*>{"Direct3D", &d3d}, {"software", &soft}}) {
    const Spread s = SpreadOf(Column(*runs, "stage.seconds"));
    std::printf("wall-clock seconds for %d frames of the stage, %s: min %.2f, median %.2f, max %.2f\n", frames, road, s.min, s.median,
                s.max);
  }
}

// The game drew its frames, and the bare program sent the quads and calls the game's
// frames had on average (rounded, as it was asked to).
bool SameWork(Figures& game, Figures& bare, const char* scene) {
  const std::string p = scene;
  return game[p + ".quads"] >= 1 && game[p + ".calls"] >= 1 && bare[p + ".quads"] == WholeCount(game[p + ".quads"]) &&
         bare[p + ".calls"] == WholeCount(game[p + ".calls"]);
}

// A report row from the medians of two columns of frame rates.
void RateRow(const char* kernel, const std::vector<Figures>& ours, const char* baseline, const std::vector<Figures>& theirs,
             const char* scene) {
  const std::string key = std::string(scene) + ".fps";
  const double oursFps = SpreadOf(Column(ours, key)).median, theirsFps = SpreadOf(Column(theirs, key)).median;
  bench::Row(kernel, baseline, oursFps > 0 ? 1.0 / oursFps : 0.0, theirsFps > 0 ? 1.0 / theirsFps : 0.0);
}

// Memory rows: the bare program's median MiB over the game's (above 1: the game uses
// less), saying whether the game had a sound device (the bare program opens none).
void PrintMemory(const std::vector<Figures>& game, const std::vector<Figures>& bare, double seconds) {
  const bool sound = SpreadOf(Column(game, "sound_device")).median > 0.5;
  std::printf("\nmemory %.0f s into each scene, MiB (medians; the game %s a sound device)\n", seconds,
              sound ? "with" : "without");
  for (const char* scene : {"title", "stage"}) {
    for (const auto& [key, what] : {std::pair<const char*, const char*>{"rss_mib", "resident"}, {"anon_mib", "anonymous"}}) {
      const std::string column = std::string(scene) + "." + key;
      const double g = SpreadOf(Column(game, column)).median, b = SpreadOf(Column(bare, column)).median;
      const std::string kernel = std::string("game memory ") + what + ", " + scene + (sound ? ", sound device" : ", no sound device");
      const double ratio = g > 0 ? b / g : 0.0;
      std::printf("%-48s %8.1f MiB   %-20s %8.1f MiB   ratio %.2f (game %.2fx the bare program)\n", kernel.c_str(), g,
                  "bare Direct3D 9", b, ratio, ratio > 0 ? 1 / ratio : 0.0);
      std::printf("KORVEX-BENCH\t%s\t%s\t%.3f\n", kernel.c_str(), "bare Direct3D 9 program, same work", ratio);
    }
  }
  std::fflush(stdout);
}

int RunParent(const Options& o) {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  const std::string out = std::string(temp) + "korvex-fps-" + std::to_string(GetCurrentProcessId()) + ".txt";
  const std::string common = "--frames " + std::to_string(o.frames) + " --warmup " + std::to_string(o.warmup) +
                             (o.gameDir.empty() ? "" : " --game-dir " + Quote(o.gameDir));
  // Only the Direct3D game and the bare program stay on for the memory's time.
  const std::string memory = " --memory-seconds " + std::to_string(o.memorySeconds), noWait = " --memory-seconds 0";
  std::vector<Figures> game, bare, soft, pacedGame, pacedSoft;
  for (int run = 1; run <= o.runs; ++run) {
    Figures g = RunChild("--road game --fps-control 2 " + common + memory, out);
    if (g.empty()) {
      std::fprintf(stderr, "bench: run %d: the game on Direct3D failed\n", run);
      return 1;
    }
    char counts[256];
    std::snprintf(counts, sizeof counts, " --title-quads %d --title-calls %d --stage-quads %d --stage-calls %d",
                  WholeCount(g["title.quads"]), WholeCount(g["title.calls"]), WholeCount(g["stage.quads"]),
                  WholeCount(g["stage.calls"]));
    const std::string frames = "--frames " + std::to_string(o.frames) + " --warmup " + std::to_string(o.warmup);
    Figures b = RunChild(frames + memory + counts, out, true);
    if (b.empty()) {
      std::fprintf(stderr, "bench: run %d: the bare Direct3D 9 program failed\n", run);
      return 1;
    }
    for (const char* scene : {"title", "stage"}) {
      if (!SameWork(g, b, scene)) {
        std::fprintf(stderr, "bench: run %d: %s: the game drew %.2f quads in %.2f calls a frame, the bare program %.2f in %.2f\n",
                     run, scene, g[std::string(scene) + ".quads"], g[std::string(scene) + ".calls"],
                     b[std::string(scene) + ".quads"], b[std::string(scene) + ".calls"]);
        return 1;
      }
    }
    Figures s = RunChild("--road soft --fps-control 2 " + common + noWait, out);
    if (s.empty()) {
      std::fprintf(stderr, "bench: run %d: the game on the software renderer failed\n", run);
      return 1;
    }
    Figures pg = RunChild("--road game --fps-control 3 " + common + noWait, out);
    Figures ps = RunChild("--road soft --fps-control 3 " + common + noWait, out);
    if (pg.empty() || ps.empty()) {
      std::fprintf(stderr, "bench: run %d: the game paced by the display failed on %s\n", run, pg.empty() ? "Direct3D" : "software");
      return 1;
    }
    std::printf("run %d: paced by a %.2f Hz display: Direct3D title %.2f fps, stage %.2f; software title %.2f, stage %.2f\n", run,
                pg["refresh_hz"], pg["title.fps"], pg["stage.fps"], ps["title.fps"], ps["stage.fps"]);
    pacedGame.push_back(pg), pacedSoft.push_back(ps);
    std::printf("run %d: game title %.1f fps, bare %.1f; game stage %.1f fps, bare %.1f; software title %.1f, stage %.1f\n", run,
                g["title.fps"], b["title.fps"], g["stage.fps"], b["stage.fps"], s["title.fps"], s["stage.fps"]);
    game.push_back(g), bare.push_back(b), soft.push_back(s);
  }
  std::printf("\n%d frames a measurement after %d warm-up frames, %d runs, %d x %d window\n", o.frames, o.warmup, o.runs, kWidth, kHeight);
  std::printf("%-22s %-6s %8s %8s %8s\n", "frames per second", "scene", "min", "median", "max");
  for (const char* scene : {"title", "stage"}) {
    PrintFpsRow("game, Direct3D", scene, game);
    PrintFpsRow("bare Direct3D 9", scene, bare);
    std::vector<double> ratios;
    for (size_t i = 0; i < game.size(); ++i) ratios.push_back(game[i][std::string(scene) + ".fps"] / bare[i][std::string(scene) + ".fps"]);
    const Spread r = SpreadOf(ratios);
    std::printf("%-22s %-6s %8.3f %8.3f %8.3f\n", "ratio game / bare", scene, r.min, r.median, r.max);
  }
  for (const char* scene : {"title", "stage"}) PrintFpsRow("game, software", scene, soft);
  PrintPaced(pacedGame, pacedSoft, o.frames);
  std::printf("\nmilliseconds a frame (medians)\n");
  for (const char* scene : {"title", "stage"}) PrintPhases("paced, Direct3D", scene, pacedGame);
  for (const char* scene : {"title", "stage"}) PrintPhases("game, Direct3D", scene, game);
  for (const char* scene : {"title", "stage"}) PrintPhases("game, software", scene, soft);
  std::printf("\n");
  RateRow("game frame, title, Direct3D", game, "bare Direct3D 9 program, same work", bare, "title");
  RateRow("game frame, stage, Direct3D", game, "bare Direct3D 9 program, same work", bare, "stage");
  PrintMemory(game, bare, o.memorySeconds);
  RateRow("game frame, title, software", soft, "game frame, title, Direct3D", game, "title");
  RateRow("game frame, stage, software", soft, "game frame, stage, Direct3D", game, "stage");
  // Paced frames against one refresh: a ratio of 1 is the display's own rate.
  for (const char* scene : {"title", "stage"}) {
    for (const auto* road : {&pacedGame, &pacedSoft}) {
      const double fps = SpreadOf(Column(*road, std::string(scene) + ".fps")).median;
      const double hz = SpreadOf(Column(*road, "refresh_hz")).median;
      const std::string kernel = std::string("paced frame (FpsControl 3), ") + scene + (road == &pacedGame ? ", Direct3D" : ", software");
      bench::Row(kernel.c_str(), "one refresh of the display mode", fps > 0 ? 1.0 / fps : 0.0, hz > 0 ? 1.0 / hz : 0.0);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  benchchild::KeepArguments(argc, argv);
  if (!ParseOptions(argc, argv, &o)) {
    std::fprintf(stderr, "usage: bench_game_fps [--runs N] [--frames N] [--warmup N] [--memory-seconds N] [--game-dir DIR] [--brief]\n");
    return 2;
  }
  if (o.road.empty()) return RunParent(o);
  if (o.road != "game" && o.road != "soft") return 2;
  const int result = RunGame(o, o.road == "game");
  // The game touched the MIDI drivers, and Wine's can crash while the process unloads
  // its libraries: end without the unload.
  std::fflush(stdout);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
  return result;
}
