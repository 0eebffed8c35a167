// A device-call recorder installed in place of the Direct3D 9 back-end: every call the
// pure graphics code makes is kept in order, so tests can count and inspect them.
#pragma once
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/graphics/device_calls.h"

// One flat record serves each kind of call: what a, b, c and p mean depends on kind, and fields a
// kind does not use keep their defaults. A sampler write, for example, puts the stage in a, the
// state in b and the value in c.
struct RecordedCall {
  std::string kind;  // "rs", "samp", "tss", "tex", "xform", "vp", "scissor", "fvf", "draw", ...
  uint32_t a = 0, b = 0, c = 0;
  // Kept as the bare address, so it serves to compare identity. What it points at, such as the
  // vertices of a draw or the matrix of a transform, is not copied and may be gone once the call
  // has returned.
  const void* p = nullptr;
  DeviceViewport viewport{};
  RECT rect{};
  RECT rect2{};  // present: the destination rectangle
  // For "clear" the number of rectangles passed, of which rect holds just the first. For "present"
  // a mask: 1 for a source, 2 for a destination, so 3 means both were given.
  int rectCount = 0;
};

class DeviceRecorder {
 public:
  DeviceRecorder() {
    // The table's lambdas capture nothing and find their recorder through this pointer. A copied
    // recorder would still record into the original, and the recorder must stay alive and in place
    // while its table is in use.
    table_.context = this;
    table_.setRenderState = [](void* x, uint32_t s, uint32_t v) { return Self(x)->Add("rs", s, v); };
    table_.setSamplerState = [](void* x, uint32_t st, uint32_t t, uint32_t v) { return Self(x)->Add("samp", st, t, v); };
    table_.setTextureStageState = [](void* x, uint32_t st, uint32_t t, uint32_t v) { return Self(x)->Add("tss", st, t, v); };
    table_.setTexture = [](void* x, uint32_t st, DeviceTexture tex) { return Self(x)->Add("tex", st, 0, 0, tex); };
    table_.setTransform = [](void* x, uint32_t w, const Matrix44* m) { return Self(x)->Add("xform", w, 0, 0, m); };
    table_.setViewport = [](void* x, const DeviceViewport* vp) {
      RecordedCall c;
      c.kind = "vp";
      c.viewport = *vp;
      Self(x)->calls.push_back(c);
      // With failViewport set the gate is not asked, though the call is already recorded.
      return Self(x)->failViewport || Self(x)->Refused("vp", nullptr) ? -1 : 0;
    };
    table_.setScissorRect = [](void* x, const RECT* r) {
      RecordedCall c;
      c.kind = "scissor";
      c.rect = *r;
      Self(x)->calls.push_back(c);
      return Self(x)->Refused("scissor", nullptr) ? -1 : 0;
    };
    table_.setFvf = [](void* x, uint32_t f) { return Self(x)->Add("fvf", f); };
    table_.drawPrimitiveUp = [](void* x, uint32_t t, uint32_t n, const void* v, uint32_t stride) {
      return Self(x)->Add("draw", t, n, stride, v);
    };
    table_.beginScene = [](void* x) { return Self(x)->Add("begin"); };
    table_.endScene = [](void* x) { return Self(x)->Add("end"); };
    // The constant entries keep the start register and the count; the values themselves are
    // dropped.
    table_.setVertexShaderConstantF = [](void* x, uint32_t s, const float*, uint32_t n) { return Self(x)->Add("vsf", s, n); };
    table_.setPixelShaderConstantF = [](void* x, uint32_t s, const float*, uint32_t n) { return Self(x)->Add("psf", s, n); };
    table_.setVertexShaderConstantB = [](void* x, uint32_t s, const int*, uint32_t n) { return Self(x)->Add("vsb", s, n); };
    table_.clearShaders = [](void* x, int v, int p) { return Self(x)->Add("noshader", static_cast<uint32_t>(v), static_cast<uint32_t>(p)); };
    table_.setLight = [](void* x, uint32_t i, const DeviceLight* l) { return Self(x)->Add("light", i, static_cast<uint32_t>(l->type)); };
    table_.lightEnable = [](void* x, uint32_t i, int e) { return Self(x)->Add("lighton", i, static_cast<uint32_t>(e)); };
    table_.setMaterial = [](void* x, const DeviceMaterial*) { return Self(x)->Add("material"); };
    // Answers a zeroed material, and neither adds to calls nor asks the gate.
    table_.getMaterial = [](void*, DeviceMaterial* m) {
      std::memset(m, 0, sizeof(*m));
      return 0;
    };
    table_.clear = [](void* x, uint32_t n, const RECT* r, uint32_t f, uint32_t col, float, uint32_t) {
      RecordedCall c;
      c.kind = "clear";
      c.a = f;
      c.b = col;
      c.rectCount = static_cast<int>(n);
      if (r) c.rect = *r;
      Self(x)->calls.push_back(c);
      return Self(x)->Refused("clear", nullptr) ? -1 : 0;
    };
    // The size is written before the gate is asked, so a refused call still fills w and h. Both
    // pointers must be valid.
    table_.setRenderTarget = [](void* x, DeviceSurface s, int* w, int* h) {
      *w = Self(x)->targetWidth;
      *h = Self(x)->targetHeight;
      return Self(x)->Add("rt", 0, 0, 0, s);
    };
    table_.setDepthStencilSurface = [](void* x, DeviceSurface s) { return Self(x)->Add("ds", 0, 0, 0, s); };
    table_.stretchRect = [](void* x, DeviceSurface s, const RECT*, DeviceSurface d, const RECT*, uint32_t f) {
      RecordedCall c;
      c.kind = "stretch";
      c.p = s;
      c.a = f;
      // LONG has 32 bits, so a 64-bit address loses its upper half here; compare it with an
      // address narrowed by the same casts.
      c.rect.left = static_cast<LONG>(reinterpret_cast<intptr_t>(d));  // the destination, for comparison
      Self(x)->calls.push_back(c);
      // The gate is asked about the source first and about the destination only if the source
      // passed, so one stretch can reach the gate twice.
      return Self(x)->Refused("stretch", s) || Self(x)->Refused("stretch", d) ? -1 : 0;
    };
    table_.hasSwapChain = [](void* x) { return Self(x)->swapChain; };
    table_.present = [](void* x, const RECT* s, const RECT* d, void* window) {
      RecordedCall c;
      c.kind = "present";
      c.rectCount = (s != nullptr ? 1 : 0) + (d != nullptr ? 2 : 0);  // which rectangles were given
      if (s) c.rect = *s;
      if (d) c.rect2 = *d;
      c.p = window;
      Self(x)->calls.push_back(c);
      return Self(x)->failPresent || Self(x)->Refused("present", nullptr) ? -1 : 0;
    };
  }
  const DeviceCallTable* Table() const { return &table_; }
  void Install() { G_D3D_InstallDeviceCalls(&table_); }

  int Count(const std::string& kind) const {
    int n = 0;
    for (const auto& c : calls) n += c.kind == kind;
    return n;
  }
  // Render-state writes of one state, in order.
  std::vector<uint32_t> RenderStates(uint32_t state) const {
    std::vector<uint32_t> v;
    for (const auto& c : calls)
      if (c.kind == "rs" && c.a == state) v.push_back(c.b);
    return v;
  }
  // Last value written to a render state, or def.
  uint32_t LastRs(uint32_t state, uint32_t def = 0xDEADBEEF) const {
    // A refused write counts too, since it is recorded before the gate answers. Pass a def the
    // code under test would not write, or the two cases look alike.
    auto v = RenderStates(state);
    return v.empty() ? def : v.back();
  }
  uint32_t LastTss(uint32_t stage, uint32_t type, uint32_t def = 0xDEADBEEF) const {
    uint32_t r = def;
    for (const auto& c : calls)
      if (c.kind == "tss" && c.a == stage && c.b == type) r = c.c;
    return r;
  }
  std::vector<RecordedCall> Draws() const {
    std::vector<RecordedCall> v;
    for (const auto& c : calls)
      if (c.kind == "draw") v.push_back(c);
    return v;
  }
  // Index of the first call of a kind, -1 when absent.
  int IndexOf(const std::string& kind, int from = 0) const {
    // The search includes from itself, so pass the last hit plus one to find the next. A from past
    // the end gives -1.
    for (size_t i = static_cast<size_t>(from); i < calls.size(); ++i)
      if (calls[i].kind == kind) return static_cast<int>(i);
    return -1;
  }

  // Grows with each recorded call and is not emptied here; clear it to count from a given point.
  std::vector<RecordedCall> calls;
  // Every call passes the gate, by kind and with the object it names (or null); a
  // non-zero answer refuses the call (-1).
  std::function<int(const char* kind, const void* object)> gate;
  bool failViewport = false;
  int swapChain = 1;
  bool failPresent = false;
  // Reported for whichever surface setRenderTarget is given, whatever its real size.
  int targetWidth = 640, targetHeight = 480;

 private:
  static DeviceRecorder* Self(void* x) { return static_cast<DeviceRecorder*>(x); }
  // Records first and asks the gate second: a gate that looks at calls finds the current one last,
  // and refused calls stay in the counts.
  int Add(const char* kind, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, const void* p = nullptr) {
    RecordedCall r;
    r.kind = kind;
    r.a = a, r.b = b, r.c = c, r.p = p;
    calls.push_back(r);
    return Refused(kind, p) ? -1 : 0;
  }
  // An empty gate refuses nothing; the check also keeps an empty std::function from being called,
  // which would throw.
  bool Refused(const char* kind, const void* object) const { return gate && gate(kind, object) != 0; }
  DeviceCallTable table_{};
};
