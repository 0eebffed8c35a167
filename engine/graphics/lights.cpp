/*
 * Keeps the light sources behind handles, sends lights, material and ambient colour to the device
 * and its shader constants, and builds the projection. Light edits mark the shared LightingBlock
 * in Settings(); PushLightsToDevice later gives the enabled lights device indices and sends what
 * differs. The device-side functions also record what they send in StateCache(), from which the
 * ambient products are worked out again when the material, ambient colour or a light changes.
 * Projection setters end in ChangeProjectionPart, which refreshes the combined matrices and, with
 * Direct3D in use, the device's.
 */
#include "engine/graphics/lights.h"

#include <cmath>
#include <cstring>

#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/system/memory.h"

namespace {

// Must equal the length of LightingBlock::table, and slots must fit the low 16 bits of a handle.
constexpr int kLightSlots = 4096;
constexpr int kLightHandleType = 9;

LightingBlock& L() { return Settings().lighting; }

// A handle holds the slot in bits 0-15, the check number in bits 16-26 and the type from bit 27.
// `slot` is written only on success.
bool IsLightHandle(int handle, int* slot) {
  if (handle < 0) return false;
  int s = handle & 0xFFFF;
  int high = (handle >> 16) & 0xFFFF;
  if (((high >> 11) & 0x1F) != kLightHandleType) return false;
  if (s >= kLightSlots) return false;
  LightSourceRecord* r = L().table[s];
  // The check number rejects an old handle whose slot has since been given to another light.
  if (r == nullptr || r->check != (high & 0x7FF)) return false;
  *slot = s;
  return true;
}

FloatColor Mul(const FloatColor& a, const FloatColor& b) { return FloatColor{a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a}; }

// Fills light i's block: seven vertex registers from 14 + 7i and three pixel registers from 9 +
// 3i. Light 1 takes 21-27 and 12-14. Position and direction are turned into view space with the
// view matrix of this moment.
void WriteLightConstants(int i, const DeviceLight& l) {
  const Matrix44& view = Settings().viewMatrix;
  Vec3f p, dir;
  Vec3TransformByMatrix(&p, &l.position, &view);
  Vec3RotateByMatrix(&dir, &l.direction, &view);
  const DeviceMaterial& m = StateCache().material;
  FloatColor amb = Mul(l.ambient, m.ambient);
  float cosHalfPhi = std::cos(l.phi / 2.0f), cosHalfTheta = std::cos(l.theta / 2.0f);
  // Scale of the fade between inner and outer cone. Equal angles, as a new light has, give 0
  // instead of a division by zero.
  float spot = (cosHalfTheta - cosHalfPhi) != 0.0f ? 1.0f / (cosHalfTheta - cosHalfPhi) : 0.0f;
  float vs[7][4] = {{p.x, p.y, p.z, 1.0f},
                    {dir.x, dir.y, dir.z, 0.0f},
                    {l.diffuse.r, l.diffuse.g, l.diffuse.b, l.diffuse.a},
                    {l.specular.r, l.specular.g, l.specular.b, l.specular.a},
                    {amb.r, amb.g, amb.b, amb.a},
                    {l.range * l.range, l.falloff, l.attenuation0, l.attenuation1},
                    {l.attenuation2, cosHalfPhi, spot, 0.0f}};
  G_D3D_SetVSConstants(14 + 7 * i, &vs[0][0], 7);
  float ps[3][4] = {{l.diffuse.r, l.diffuse.g, l.diffuse.b, l.diffuse.a},
                    {l.specular.r, l.specular.g, l.specular.b, l.specular.a},
                    {amb.r, amb.g, amb.b, amb.a}};
  G_D3D_SetPSConstants(9 + 3 * i, &ps[0][0], 3);
}

}  // namespace

// The light type is left for the caller to set: PushLightsToDevice picks up types 1 to 3 only.
int CreateLightSource() {
  LightingBlock& b = L();
  int slot = b.usedEnd;
  if (slot >= kLightSlots) {
    slot = -1;
    // Slots freed in the middle are reused only once usedEnd has reached the table's end.
    for (int i = 0; i < kLightSlots; ++i)
      if (b.table[i] == nullptr) {
        slot = i;
        break;
      }
    if (slot == -1) return -1;  // every slot holds a light
  }
  auto* r = static_cast<LightSourceRecord*>(AllocMemZeroed(sizeof(LightSourceRecord), __FILE__, __LINE__));
  if (r == nullptr) {
    GraphicFatal("ライト用のメモリの確保に失敗しました");
    return -1;
  }
  r->light.diffuse = FloatColor{1, 1, 1, 1};
  r->light.specular = FloatColor{1, 1, 1, 1};
  r->light.ambient = FloatColor{0.33f, 0.33f, 0.33f, 0.33f};
  r->light.range = 2000.0f;
  r->light.falloff = 1.0f;
  r->light.attenuation0 = 0.1f;
  r->light.theta = 2.0f;
  r->light.phi = 2.0f;
  r->deviceIndex = -1;
  r->check = b.nextCheck;
  b.nextCheck += 1;
  // Keeps the check number within its 11 bits, so it cannot spill into the type bits.
  if (b.nextCheck > 2046) b.nextCheck = 0;
  // 0x4800 is type 9 shifted left by 11. Slot 5 with check 3 gives 0x48030005.
  r->handle = slot | ((r->check | 0x4800) << 16);
  b.table[slot] = r;
  b.liveCount += 1;
  if (slot == b.usedEnd) b.usedEnd += 1;
  r->enabled = 1;
  r->changed = 1;
  b.lightsChanged = 1;
  return r->handle;
}

int CreateDirectionalLight(Vec3f d) {
  // A zero direction would give a NaN light; refuse it before creating anything.
  float lengthSq = Vec3Dot(&d, &d);
  // The negated comparison refuses a NaN length too.
  if (!(lengthSq > 0.0f)) return -1;
  int h = CreateLightSource();
  int slot;
  // Also catches the -1 of a full table, since negative handles are refused.
  if (!IsLightHandle(h, &slot)) return -1;
  LightSourceRecord* r = L().table[slot];
  r->light.type = 3;
  float len = std::sqrt(lengthSq);
  r->light.direction = Vec3f{d.x / len, d.y / len, d.z / len};
  return h;
}

int DeleteLightSource(int handle) {
  int slot;
  if (!IsLightHandle(handle, &slot)) return -1;
  LightingBlock& b = L();
  LightSourceRecord* r = b.table[slot];
  if (r->deviceIndex != -1) b.lightsChanged = 1;
  b.liveCount -= 1;
  b.table[slot] = nullptr;
  // usedEnd drops past all empty slots at the end: with lights in 0 and 3, deleting 3 takes it
  // from 4 to 1.
  if (slot == b.usedEnd - 1) {
    while (b.usedEnd > 0 && b.table[b.usedEnd - 1] == nullptr) b.usedEnd -= 1;
  }
  FreeMem(r);
  b.lightsChanged = 1;
  return 0;
}

int DeleteAllLightsExceptDefault() {
  LightingBlock& b = L();
  // Walks downwards because each deletion may lower usedEnd.
  for (int i = b.usedEnd - 1; i >= 0; --i) {
    LightSourceRecord* r = b.table[i];
    if (r != nullptr && r->handle != b.defaultLight) DeleteLightSource(r->handle);
  }
  return 0;
}

int DeleteAllLights() {
  DeleteAllLightsExceptDefault();
  DeleteLightSource(L().defaultLight);
  // With -1 here a second call is harmless: DeleteLightSource refuses it.
  L().defaultLight = -1;
  return 0;
}

int EnableLighting(int on) {
  L().lightingOff = on ? 0 : 1;
  G_D3D_SetLightingState(on ? 1 : 0);
  L().lightsChanged = 1;
  return 0;
}

// Numbers the enabled lights from 0 without gaps, type 3 first, then 2, then 1. The order matters
// because only device indices 0 to 3 get shader constants.
int PushLightsToDevice() {
  LightingBlock& b = L();
  G_D3D_SetLightingState(b.lightingOff ? 0 : 1);
  if (!b.lightsChanged && !b.lightsLost) return 0;
  int previousLast = b.lastDeviceIndex;
  int n = 0, last = -1;
  static const int kOrder[3] = {3, 2, 1};
  for (int type : kOrder) {
    for (int i = 0; i < b.usedEnd; ++i) {
      LightSourceRecord* r = b.table[i];
      if (r == nullptr || !r->enabled || r->light.type != type) continue;
      // A light whose index moved is sent again even if unchanged itself; after a loss every
      // enabled light is.
      if (r->deviceIndex != n || r->changed || b.lightsLost) {
        r->deviceIndex = n;
        r->changed = 0;
        G_D3D_ApplyLight(n, 1, &r->light);
      }
      last = n;
      n += 1;
    }
  }
  // Switches off indices no longer filled: if the last was 4 and is now 2, lights 3 and 4 go off.
  for (int i = last + 1; i <= previousLast; ++i) G_D3D_ApplyLight(i, 0, nullptr);
  b.lastDeviceIndex = last;
  b.nextDeviceIndex = n;
  b.lightsChanged = b.lightsLost = 0;
  return 0;
}

int G_D3D_ApplyLight(int index, int enable, const DeviceLight* light) {
  if (!G_D3D_HasDevice()) return 0;
  if (enable == 1 && light != nullptr) G_D3D_SetLight(index, light);
  G_D3D_EnableLight(index, enable);
  return 0;
}

int G_D3D_SetLight(int index, const DeviceLight* light) {
  const DeviceCallTable* d = G_D3D_DeviceCalls();
  if (d == nullptr) return 0;
  if (index < 0) return -1;
  // Vertices already gathered must be drawn with the old light, so the flush comes before any
  // state changes.
  G_D3D_FlushVertexBatch(0);
  DeviceStateCache& c = StateCache();
  if (index <= 255) c.lights[index] = *light;
  if (index < 4) {
    WriteLightConstants(index, *light);
    G_D3D_UpdateLightColorProducts();
    if (D3DLayer().shadersOn) {
      // Boolean registers 5 + 3i and 6 + 3i; G_D3D_EnableLight writes the light's on/off flag to 4
      // + 3i, just before them.
      int flags[2] = {light->type == 1 || light->type == 2, light->type == 2};
      d->setVertexShaderConstantB(d->context, static_cast<uint32_t>(5 + 3 * index), flags, 2);
    }
  }
  G_D3D_UpdateShaderSelection();
  return d->setLight(d->context, static_cast<uint32_t>(index), light) != 0 ? -1 : 0;
}

int G_D3D_EnableLight(int index, int enable) {
  const DeviceCallTable* d = G_D3D_DeviceCalls();
  if (d == nullptr) return 0;
  if (index < 0) return -1;
  G_D3D_FlushVertexBatch(0);
  DeviceStateCache& c = StateCache();
  if (index < kMaxDeviceLights) {
    c.lightEnabled[index] = enable ? 1 : 0;
    if (enable && index > c.highestEnabledLight) c.highestEnabledLight = index;
    // Finds the next lower enabled light: with 0, 2 and 5 on, switching off 5 gives 2. The result
    // is 0 even when no light is on, so readers must check lightEnabled as well.
    if (!enable && index == c.highestEnabledLight) {
      int h = index - 1;
      while (h > 0 && !c.lightEnabled[h]) --h;
      c.highestEnabledLight = h < 0 ? 0 : h;
    }
  }
  G_D3D_UpdateLightColorProducts();
  if (D3DLayer().shadersOn && index < 4) {
    int flag = enable ? 1 : 0;
    d->setVertexShaderConstantB(d->context, static_cast<uint32_t>(4 + 3 * index), &flag, 1);
  }
  G_D3D_UpdateShaderSelection();
  return d->lightEnable(d->context, static_cast<uint32_t>(index), enable) != 0 ? -1 : 0;
}

int G_D3D_UpdateLightColorProducts() {
  DeviceStateCache& c = StateCache();
  // Leaving user constant mode sends the whole cached register sets again, before the products
  // below are written.
  if (c.userConstantMode) {
    c.userConstantMode = 0;
    G_D3D_SetVSConstants(0, &c.vsConst[0][0], kVsConstCount);
    G_D3D_SetPSConstants(0, &c.psConst[0][0], kPsConstCount);
  }
  for (int i = 0; i < 4 && i <= c.highestEnabledLight; ++i) {
    if (!c.lightEnabled[i]) continue;
    FloatColor p = Mul(c.lights[i].ambient, c.material.ambient);
    // The fifth row of the vertex block and the third of the pixel block that WriteLightConstants
    // lays out; the three places must change together.
    G_D3D_SetVSConstants(18 + 7 * i, &p.r, 1);
    G_D3D_SetPSConstants(11 + 3 * i, &p.r, 1);
  }
  // Register 1 takes the part no light contributes to: global ambient times material ambient, plus
  // emissive.
  FloatColor g = Mul(c.ambient, c.material.ambient);
  g.r += c.material.emissive.r, g.g += c.material.emissive.g, g.b += c.material.emissive.b, g.a += c.material.emissive.a;
  G_D3D_SetVSConstants(1, &g.r, 1);
  G_D3D_SetPSConstants(1, &g.r, 1);
  return 0;
}

int G_D3D_SetMaterial(const DeviceMaterial* m) {
  const DeviceCallTable* d = G_D3D_DeviceCalls();
  if (d == nullptr) return -1;
  DeviceStateCache& c = StateCache();
  // An equal material costs no flush and no device call unless the cache is set to force.
  if (!c.force && std::memcmp(&c.material, m, sizeof(DeviceMaterial)) == 0) return 0;
  G_D3D_FlushVertexBatch(0);
  c.material = *m;
  if (c.userConstantMode) G_D3D_UpdateLightColorProducts();
  float vs[3][4] = {{m->diffuse.r, m->diffuse.g, m->diffuse.b, m->diffuse.a},
                    {m->specular.r, m->specular.g, m->specular.b, m->specular.a},
                    {m->power, 0.0f, 0.0f, 0.0f}};
  G_D3D_SetVSConstants(11, &vs[0][0], 3);
  G_D3D_SetPSConstants(2, &vs[0][0], 3);
  // Each light's ambient product contains the material's ambient, so a new material makes them
  // stale.
  G_D3D_UpdateLightColorProducts();
  return d->setMaterial(d->context, m) != 0 ? -1 : 0;
}

int G_D3D_SetAmbientColor(uint32_t argb) {
  const DeviceCallTable* d = G_D3D_DeviceCalls();
  if (d == nullptr) return -1;
  G_D3D_FlushVertexBatch(0);
  DeviceStateCache& c = StateCache();
  // Bytes become 0 to 1: 0xFF804000 gives red 0.502, green 0.251, blue 0 and alpha 1.
  c.ambient = FloatColor{((argb >> 16) & 0xFF) / 255.0f, ((argb >> 8) & 0xFF) / 255.0f, (argb & 0xFF) / 255.0f,
                         ((argb >> 24) & 0xFF) / 255.0f};
  G_D3D_UpdateLightColorProducts();
  return d->setRenderState(d->context, 139, argb) != 0 ? -1 : 0;
}

int SetCameraCenterPoint(float x, float y) {
  GraphicsSettings& s = Settings();
  s.cameraCenterX = x;
  s.cameraCenterY = y;
  Matrix44 m;
  Mat4Viewport(&m, x, y, s.targetWidth * s.screenCenterScale, s.targetHeight * s.screenCenterScale);
  return SetScreenCenterMatrix(&m);
}

int RebuildProjection() {
  GraphicsSettings& s = Settings();
  // Height over width: a 640 x 480 target gives 0.75 before aspectScale. The width must not be 0.
  float aspect = static_cast<float>(s.targetHeight) / static_cast<float>(s.targetWidth) * s.aspectScale;
  // Starts from the stored matrix so that kind 2, the caller's own, passes through unchanged.
  Matrix44 p = s.projection;
  if (s.projectionKind == 0)
    Mat4PerspectiveFov(&p, s.fieldOfView, s.nearZ, s.farZ, aspect);
  else if (s.projectionKind == 1)
    Mat4Ortho(&p, s.orthoSize, s.nearZ, s.farZ, aspect);
  s.projection = p;
  return SetProjectionMatrix(&p);
}

int SetProjectionNearFar(float nearZ, float farZ) {
  Settings().nearZ = nearZ;
  Settings().farZ = farZ;
  return RebuildProjection();
}

// Replaces an orthographic or user projection, as the kind returns to 0.
int SetPerspectiveFov(float fov) {
  Settings().fieldOfView = fov;
  Settings().projectionKind = 0;
  return RebuildProjection();
}

int SetUserProjectionMatrix(const Matrix44* matrix) {
  Settings().projection = *matrix;
  // Must be set before the rebuild, which would otherwise overwrite the matrix just stored.
  Settings().projectionKind = 2;
  return RebuildProjection();
}

void UpdateWorldToScreenMatrix() {
  GraphicsSettings& s = Settings();
  // Whoever changes a source matrix must clear this flag, or the old products stay in use.
  if (s.worldToScreenValid) return;
  Matrix44 a;
  Mat4Multiply(&a, &s.viewMatrix, &s.cameraProjection);
  Mat4Multiply(&a, &a, &s.screenCenterMatrix);
  s.viewProjScreen = a;
  Mat4Multiply(&s.worldToScreen, &s.worldMatrix, &a);
  const float* v = s.viewMatrix.m;
  // The camera axes are the first three columns of the view matrix.
  s.cameraRight = Vec3f{v[0], v[4], v[8]};
  s.cameraUp = Vec3f{v[1], v[5], v[9]};
  s.cameraForward = Vec3f{v[2], v[6], v[10]};
  s.worldToScreenValid = 1;
}

void SendDeviceProjection() {
  GraphicsSettings& s = Settings();
  Matrix44 p;
  Mat4Multiply(&p, &s.cameraProjection, &s.screenCenterMatrix);
  // The screen-centre matrix already maps to screen coordinates; the inverse viewport cancels the
  // viewport step the device adds itself.
  Mat4Multiply(&p, &p, &s.inverseViewportMatrix);
  G_D3D_SetProjectionTransform(&p);
  s.projectionSet = 1;
}

namespace {

// A change of one of the matrices the projection is made of.
int ChangeProjectionPart(Matrix44 GraphicsSettings::*part, const Matrix44* matrix) {
  GraphicsSettings& s = Settings();
  // Batched drawing belongs to the old matrices and has to go out first.
  FlushDrawBatch();
  s.*part = *matrix;
  s.worldToScreenValid = 0;
  UpdateWorldToScreenMatrix();
  if (GraphicsSystem().direct3DInUse) SendDeviceProjection();
  return 0;
}

}  // namespace

// Leaves Settings().projection alone, so the next RebuildProjection replaces a matrix set directly
// here.
int SetProjectionMatrix(const Matrix44* matrix) {
  return ChangeProjectionPart(&GraphicsSettings::cameraProjection, matrix);
}

int SetScreenCenterMatrix(const Matrix44* matrix) {
  return ChangeProjectionPart(&GraphicsSettings::screenCenterMatrix, matrix);
}

