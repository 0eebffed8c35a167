// Random blit scenes for the differential tests and the fuzz target: a destination
// with a canary border outside the draw area, a source of a chosen kind with a tight
// buffer, an optional blend graphic, and random drawing settings.
#pragma once
#include <cstdint>
#include <random>
#include <vector>

#include "engine/softrender/memimg.h"

// Supplies choices: a seeded generator in tests, the fuzzer's bytes in the fuzz target.
struct ChoiceSource {
  std::mt19937* rng = nullptr;
  const uint8_t* data = nullptr;
  size_t size = 0, pos = 0;
  uint32_t spill = 0x9E3779B9u;  // continues the choices once the bytes run out
  uint32_t Next(uint32_t bound);  // 0 .. bound-1 (bound >= 1)
  uint32_t Byte() { return Next(256); }
};

enum SceneSourceKind { SceneDirect = 0, ScenePaletted = 1, SceneAlpha = 2 };

struct BlitScene {
  MEMIMG dest{};
  MEMIMG source{};
  MEMIMG blend{};
  bool hasBlend = false;
  std::vector<uint8_t> sourcePixels;  // external pixels, exactly pitch x height
  ~BlitScene();
};

// Builds the images (bits 16 or 32) and sets random drawing settings (mode and
// parameter left to the caller). Returns false when no scene could be made.
bool MakeBlitScene(ChoiceSource& in, int bits, SceneSourceKind kind, bool withBlend, bool withRuns,
                   BlitScene* scene);
// Random draw area inside the destination; tint white or random.
void PickDrawSettings(ChoiceSource& in, const BlitScene& scene, bool whiteTint);
// A copy of the destination's pixel block.
std::vector<uint8_t> Snapshot(const MEMIMG& image);
// True when no byte outside the draw area differs between the snapshots.
bool OnlyDrawAreaChanged(const MEMIMG& image, const std::vector<uint8_t>& before,
                         const std::vector<uint8_t>& after);
