// The base of every scene: input refresh, update, drawing on presented frames and
// the black fade overlay. A scene hands over by returning its successor from Update.
#pragma once
#include <cstdint>
#include <limits>

namespace Framework {

class SceneBase {
 public:
  SceneBase() = default;
  SceneBase(const SceneBase&) = delete;
  SceneBase& operator=(const SceneBase&) = delete;
  virtual ~SceneBase();
  // One frame: returns the scene to run next (itself, a new one, or none to end).
  virtual SceneBase* Step();
  // Called once when the scene becomes current.
  virtual void OnEnter();
  // The scene's drawing; only on presented frames.
  virtual void Draw();
  // The scene's logic for one frame; returns the next scene like Step.
  virtual SceneBase* Update();

  int32_t frameCount = 0;
  int32_t fade = 0;      // 255 fully shown, 0 black
  uint8_t leaving = 0;
};

// The frame count after `count`. At the top of int32 it steps back by 2^30 instead of
// overflowing: it stays far past every timing that counts from the start, and every
// cycle of a power of two up to 2^30 frames (pulses, blinks) goes on in phase.
constexpr int32_t NextFrameCount(int32_t count) { return count < std::numeric_limits<int32_t>::max() ? count + 1 : int32_t{1} << 30; }

}  // namespace Framework
