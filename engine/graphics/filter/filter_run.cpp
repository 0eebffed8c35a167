// The filter framework: checks and clips a call, saves and sets the draw state, runs the
// type's passes through render-target work textures where needed and copies the result
// into the destination.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "engine/graphics/blend_state.h"
#include "engine/graphics/screen_access.h"
#include "engine/graphics/depth_targets.h"
#include "engine/graphics/device_calls.h"
#include "engine/graphics/device_codes.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/filter/filter_pass.h"
#include "engine/graphics/filter/image_filter.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/graphics_log.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/screen_targets.h"
#include "engine/graphics/shaders.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/texture_upload.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/system/archive.h"
#include "engine/system/int_range.h"

namespace {

constexpr int kPoolSizes = 16;
// Per size: the pass outputs and the source copy take entries 0 and 1; entry 2 holds a
// copy beside them (the blend graphic's, or a source with repeated edges).
constexpr int kSideCopy = 2;
KeptHandle g_workPool[kPoolSizes][3];

struct CachedShader {
  const char* name;  // names are the passes' literals
  KeptHandle shader;
};
CachedShader g_shaderCache[64];
int g_shaderCacheCount;

constexpr uint32_t kFvfFilterQuad = 0x2C4;  // XYZRHW, diffuse, specular, two texture coordinates
constexpr uint32_t kFvfCopyQuad = 0x144;    // XYZRHW, diffuse, one texture coordinate
constexpr uint32_t kTriangleStrip = 5;

struct FilterQuadVertex {
  float x, y, z, rhw;
  uint32_t diffuse, specular;
  float u0, v0, u1, v1;
};
static_assert(sizeof(FilterQuadVertex) == 40, "filter quad vertex");

struct SavedDrawState {
  DeviceSurface renderTarget;
  int depth2D, blendMode, blendParam, filterMode, alphaTestMode, alphaTestRef, fogEnable, lightingOff;
};

bool Usable(int handle) { return IsGraphicUsable(handle) != 0; }

bool Drawable(int handle) {
  const GraphicRecord* r = GetGraphicRecord(handle);
  return r != nullptr && r->storage != nullptr && r->storage->desc.drawable;
}

OrigTextureTile* MultisampledTile(int handle) {
  GraphicRecord* r = GetGraphicRecord(handle);
  if (r == nullptr || r->storage == nullptr || !r->storage->desc.drawable) return nullptr;
  return r->storage->tiles[0].renderTarget != nullptr ? &r->storage->tiles[0] : nullptr;
}

void ResolveInto(int handle) {
  OrigTextureTile* tile = MultisampledTile(handle);
  if (tile == nullptr) return;
  G_D3D_FlushVertexBatch(0);  // what is still batched belongs in what is resolved
  G_D3D_CloseScene();
  G_D3D_ResolveRenderTarget(tile);
}

int Log2(int size) {
  int i = 0;
  while ((1 << i) < size) ++i;
  return i;
}

// Pool entry [log2 size][index], made (again) when it is not a live graphic.
int WorkTexture(int size, int index) {
  const int i = Log2(size);
  if (i >= kPoolSizes) return -1;
  KeptHandle& kept = g_workPool[i][index];
  const int handle = KeptGraphicHandle(&kept);
  if (Usable(handle)) return handle;
  GraphicCreateSettings settings;
  InitGraphicCreateSettings(&settings);
  settings.drawable = 1;
  settings.drawableAlpha = 1;
  if (KeepGraphic(&kept, MakeEmptyGraphic(&settings, size, size, 0, 0)) == -1)
    return GLogFormat("作業用描画可能テクスチャの作成に失敗しました Size:%dx%d", size, size);
  return kept.handle;
}

bool SingleTileAtOrigin(int handle) {
  GraphicRecord* r = GetGraphicRecord(handle);
  if (r == nullptr || r->storage == nullptr || r->drawTileCount != 1) return false;
  const GraphicDrawTile& t = GraphicDrawTiles(r)[0];
  return t.srcX == 0 && t.srcY == 0 && r->storage->tileCount == 1;
}

bool SameStorage(int a, int b) {
  const GraphicRecord* ra = GetGraphicRecord(a);
  const GraphicRecord* rb = GetGraphicRecord(b);
  return ra != nullptr && rb != nullptr && ra->storage != nullptr && ra->storage == rb->storage;
}

// Two graphics whose pixels overlap in one storage (the same graphic, a parent and a
// graphic derived from it, overlapping siblings): a pass that reads one while it renders
// into the other reads and writes one texture.
bool ShareTexels(int a, int b) {
  const GraphicRecord* ra = GetGraphicRecord(a);
  const GraphicRecord* rb = GetGraphicRecord(b);
  if (ra == nullptr || rb == nullptr || ra->storage == nullptr || ra->storage != rb->storage) return false;
  return ra->storageX < rb->storageX + rb->width && rb->storageX < ra->storageX + ra->width &&
         ra->storageY < rb->storageY + rb->height && rb->storageY < ra->storageY + ra->height;
}

void SetQuadFvf(const DeviceCallTable* d, uint32_t fvf) {
  DeviceStateCache& c = StateCache();
  if (c.fvf == fvf && c.vertexDeclaration == nullptr) return;
  d->setFvf(d->context, fvf);
  c.fvf = fvf;
}

void SetTargetOf(int handle) {
  GraphicRecord* r = GetGraphicRecord(handle);
  if (r == nullptr || r->storage == nullptr) return;
  const OrigTextureTile& tile = r->storage->tiles[0];
  G_D3D_SetRenderTarget(tile.renderTarget != nullptr ? tile.renderTarget : tile.surface);
}

// The tile copy's stage set: one stage that passes the texel on, colour and alpha alike,
// and no blending, so that the work texture holds what the graphic holds (its alpha
// included) whatever it held before. The texture is bound after the set is applied.
CustomStageSet TexelCopyStages() {
  CustomStageSet set{};
  set.alphaFunc = static_cast<int>(dc::kCmpAlways);
  set.textureFactor = -1;
  set.srcBlend = dc::kBlendOne;
  set.destBlend = dc::kBlendZero;
  set.blendOp = dc::kBlendOpAdd;
  set.stageCount = 1;
  set.stages[0] = CustomStageEntry{0, 0, 0, dc::kTaTexture, dc::kTaDiffuse, dc::kTopSelectArg1,
                                   dc::kTaTexture, dc::kTaDiffuse, dc::kTopSelectArg1};
  return set;
}

void BindCopyTexture(const DeviceCallTable* d, DeviceTexture texture) {
  d->setTexture(d->context, 0, texture);
  StateCache().applied.stages[0].texture = texture;
}

// A part of a graphic drawn into the current render target: the graphic-local source
// rectangle onto the target rectangle, 1:1, except that a side one pixel long is
// stretched over the target's side (its texel's centre is read, so any filter mode
// gives that texel).
struct GraphicPartCopy {
  int sx1, sy1, sx2, sy2;
  int dx1, dy1, dx2, dy2;
};

// One axis of a part copy within one tile: the target span and the texture coordinates
// of the graphic-local span [a1, a2), which lies inside the tile starting at `tileAt`
// (graphic-local) and `texAt` (texel) of a texture `size` texels long.
void MapPartAxis(int s1, int s2, int d1, int d2, int a1, int a2, int tileAt, int texAt, int size, float* p, float* t) {
  const float n = static_cast<float>(size);
  if (s2 - s1 == 1) {
    p[0] = static_cast<float>(d1), p[1] = static_cast<float>(d2);
    t[0] = t[1] = (static_cast<float>(texAt + s1 - tileAt) + 0.5f) / n;
    return;
  }
  p[0] = static_cast<float>(d1 + a1 - s1), p[1] = static_cast<float>(d1 + a2 - s1);
  t[0] = static_cast<float>(texAt + a1 - tileAt) / n, t[1] = static_cast<float>(texAt + a2 - tileAt) / n;
}

void CopyGraphicPart(const DeviceCallTable* d, int source, const GraphicPartCopy& part) {
  GraphicRecord* r = GetGraphicRecord(source);
  if (r == nullptr) return;
  const int count = r->drawTileCount;
  for (int i = 0; i < count; ++i) {
    r = GetGraphicRecord(source);
    const GraphicDrawTile t = GraphicDrawTiles(r)[i];
    const int ax1 = std::max(part.sx1, t.destX), ax2 = std::min(part.sx2, t.destX + t.width);
    const int ay1 = std::max(part.sy1, t.destY), ay2 = std::min(part.sy2, t.destY + t.height);
    if (ax1 >= ax2 || ay1 >= ay2) continue;
    G_D3D_PrepareDrawState(&r->storage->desc, t.tile->texture, 0x1078 | kDrawLeaveBlend);
    const CustomStageSet copy = TexelCopyStages();
    G_D3D_ApplyRenderStateSet(&copy, 0, 0);
    BindCopyTexture(d, t.tile->texture);
    SetQuadFvf(d, kFvfCopyQuad);
    float x[2], u[2], y[2], v[2];
    MapPartAxis(part.sx1, part.sx2, part.dx1, part.dx2, ax1, ax2, t.destX, t.srcX, t.tile->textureWidth, x, u);
    MapPartAxis(part.sy1, part.sy2, part.dy1, part.dy2, ay1, ay2, t.destY, t.srcY, t.tile->textureHeight, y, v);
    const Vertex2DTex quad[4] = {{x[0] - 0.5f, y[0] - 0.5f, 0, 1, 0xFFFFFFFFu, u[0], v[0]},
                                 {x[1] - 0.5f, y[0] - 0.5f, 0, 1, 0xFFFFFFFFu, u[1], v[0]},
                                 {x[0] - 0.5f, y[1] - 0.5f, 0, 1, 0xFFFFFFFFu, u[0], v[1]},
                                 {x[1] - 0.5f, y[1] - 0.5f, 0, 1, 0xFFFFFFFFu, u[1], v[1]}};
    d->drawPrimitiveUp(d->context, kTriangleStrip, 2, quad, sizeof(Vertex2DTex));
  }
}

// Every texture tile of `source` drawn 1:1 into `target` at its place in the graphic.
void CopyTilesInto(int source, int target) {
  const DeviceCallTable* d = G_D3D_DeviceCalls();
  if (d == nullptr) return;
  SetTargetOf(target);
  G_D3D_EnsureInScene();
  int w = 0, h = 0;
  GetGraphicSize(source, &w, &h);
  CopyGraphicPart(d, source, GraphicPartCopy{0, 0, w, h, 0, 0, w, h});
}

// A blend graphic is read from its texture at the blend position, as a pass source is:
// one that is not one texture from its origin (a cell of a larger texture, a graphic in
// several textures) is read from a copy that is.
int BlendGraphicCopy(FilterPassContext* c) {
  if (!c->blend || SingleTileAtOrigin(c->blendGraphic)) return 0;
  int w = 0, h = 0;
  GetGraphicSize(c->blendGraphic, &w, &h);
  const int copy = WorkTexture(ClampToInt(PowerOfTwoAtLeast(std::max(w, h))), kSideCopy);
  if (copy == -1) return -1;
  CopyTilesInto(c->blendGraphic, copy);
  c->blendGraphic = copy;
  return 0;
}

// How far right and down a pass writes in its output: the destination position plus the
// size of what it draws (a down-scale draws the reduced size).
void OutputExtent(const FilterPassContext& c, int* right, int* bottom) {
  const int r = !c.blend && c.type == FilterDownScale ? DownScaleFactor(c.params[0]) : 1;
  *right = c.destX + (c.x2 - c.x1) / r;
  *bottom = c.destY + (c.y2 - c.y1) / r;
}

// A last pass into a work texture starts from the destination's pixels where it writes:
// a pass may leave pixels alone (bright clip without fill, the alpha-channel blends where
// both alphas are 0), and the final copy takes the whole rectangle to the destination.
void SeedWithDestination(const FilterPassContext& c, int right, int bottom) {
  const DeviceCallTable* d = G_D3D_DeviceCalls();
  if (d == nullptr || right <= c.destX || bottom <= c.destY) return;
  G_D3D_FlushVertexBatch(0);
  SetTargetOf(c.passOutput);
  G_D3D_EnsureInScene();
  CopyGraphicPart(d, c.destination_, GraphicPartCopy{c.destX, c.destY, right, bottom, c.destX, c.destY, right, bottom});
}

// The pass output, and for a first pass over a graphic that is not one texture at its
// origin, a copy of it as the pass source.
int GetFilterWorkTexture(int work, FilterPassContext* c, int passCount) {
  if (!FilterOnDevice()) {
    c->passOutput = c->destination_;
    return 0;
  }
  // In place, every pass writes a work texture: after the first pass the pass source is
  // a work texture too, but the destination is still the graphic being read. A pass
  // renders into one texture from its origin, so a destination in several textures (or
  // a part of a larger one) also takes the result through the final copy.
  const bool mustMove = (work && ShareTexels(c->source_, c->destination_)) ||
                        (c->blend && ShareTexels(c->blendGraphic, c->destination_)) || !Drawable(c->destination_) ||
                        !SingleTileAtOrigin(c->destination_);
  const bool pingPong = work && (c->passIndex % 2) == (passCount % 2);
  const bool copySource = c->passIndex == 0 && !SingleTileAtOrigin(c->passSource);
  int width = 0, height = 0;
  if (copySource)
    GetGraphicSize(c->passSource, &width, &height);
  else
    GetGraphicTextureSize(c->passSource, &width, &height);
  // A work texture also holds what the pass writes at the destination position, and
  // the rectangle with the margin a pass reads around it.
  int right = 0, bottom = 0;
  OutputExtent(*c, &right, &bottom);
  const int margins = 2 * FilterPassMargin(c->blend, c->type, c->params);
  const int padded = std::max(c->x2 - c->x1, c->y2 - c->y1) + margins;
  const int side = std::max(std::max(std::max(width, height), std::max(right, bottom)), padded);
  const int size = ClampToInt(PowerOfTwoAtLeast(side));
  int outputIndex = -1;
  if (mustMove || pingPong) {
    outputIndex = (pingPong || !mustMove) ? 0 : 1;
    const int output = WorkTexture(size, outputIndex);
    if (output == -1) return -1;
    c->passOutput = output;
    if (c->passIndex == passCount - 1) SeedWithDestination(*c, right, bottom);
  } else {
    c->passOutput = c->destination_;
  }
  if (copySource) {
    const int copy = WorkTexture(size, outputIndex == 0 ? 1 : 0);
    if (copy == -1) return -1;
    CopyTilesInto(c->passSource, copy);
    c->passSource = copy;
  }
  return c->passIndex == 0 ? BlendGraphicCopy(c) : 0;
}

SavedDrawState SaveFilterDrawState() {
  GraphicsSettings& s = Settings();
  SavedDrawState saved{StateCache().renderTarget, s.zDepth2D.enable, s.blendMode, s.blendParam, s.drawFilterMode,
                       s.alphaTestMode, s.alphaTestRef, s.fogEnable, s.lighting.lightingOff};
  SetDepthTest2D(0);
  SetBlendingMode(0, 0);
  SetDrawFilterMode(1);
  SetAlphaTestMode(8, 0);
  s.fogEnable = 0;
  s.lighting.lightingOff = 1;
  const DeviceCallTable* d = G_D3D_DeviceCalls();
  if (d != nullptr) d->setDepthStencilSurface(d->context, nullptr);
  return saved;
}

void RestoreFilterDrawState(const SavedDrawState& saved) {
  GraphicsSettings& s = Settings();
  if (G_D3D_HasDevice()) {
    G_D3D_ApplyDepthBuffer();
    G_D3D_SetRenderTarget(saved.renderTarget);
    DeviceStateCache& c = StateCache();
    const int force = c.force;
    c.force = 1;
    // The draw area in the target's pixels: a derived target lies away from its surface's
    // origin, and the viewport goes with it.
    const RECT& a = s.drawArea;
    G_D3D_SetViewportRect(a.left, a.top, a.right, a.bottom);
    c.force = force;
  }
  s.lighting.lightingOff = saved.lightingOff;
  s.fogEnable = saved.fogEnable;
  SetAlphaTestMode(saved.alphaTestMode, saved.alphaTestRef);
  SetDrawFilterMode(saved.filterMode);
  SetBlendingMode(saved.blendMode, saved.blendParam);
  SetDepthTest2D(saved.depth2D);
}

// 0 when the result is in the destination (or no pass left one), -1 when the copy that
// should put it there could not be made.
int CopyFilterResultToDestination(const FilterPassContext& c, int work, int lastResult, int w, int h) {
  if (lastResult != 0 || !FilterOnDevice()) return 0;
  if (w <= 0 || h <= 0) return 0;  // an empty down-scale wrote nothing
  if (c.passSource == c.destination_) return 0;  // the last pass wrote the destination itself
  const RECT rect{c.destX, c.destY, c.destX + w, c.destY + h};
  return CopyGraphicRectToGraphic(c.passSource, &rect, c.destX, c.destY, c.destination_);
}

bool NeedsWorkTexture(int blend, int type) { return !blend && type == FilterGauss; }

// Reads the type's ints from the variable arguments.
int ReadFilterParams(int blend, int type, va_list* args, int* out) {
  int count = 0;
  auto take = [&](int n) {
    for (int i = 0; i < n && count < kMaxFilterParams; ++i) out[count++] = va_arg(*args, int);
  };
  if (blend) {
    if (type == BlendRgbaMix) take(4);
    return count;
  }
  switch (type) {
    case FilterMono: case FilterGauss: case FilterGradientMap: take(2); break;
    case FilterDownScale: take(1); break;
    case FilterBrightClip:
      take(3);
      if (out[2] != 0) take(2);
      break;
    case FilterHsb: take(4); break;
    case FilterLevel: case FilterTwoColor: take(5); break;
    default: break;
  }
  return count;
}

}  // namespace

bool FilterOnDevice() { return GraphicsSystem().direct3DInUse && D3DLayer().shadersOn && G_D3D_HasDevice(); }

int CreateShaderFromBuiltinArchive(const char* name, int vertex) {
  ArchiveState* archive = BuiltinShaderArchive();
  uint32_t offset = 0, size = 0;
  if (archive == nullptr || GetArchiveFileLocation(archive, name, &offset, &size) != 0) return -1;
  return CreateShaderHandle(vertex, GetArchiveImage(archive) + offset, static_cast<int>(size));
}

int FilterShader(const char* name) {
  CachedShader* entry = nullptr;
  for (int i = 0; i < g_shaderCacheCount && entry == nullptr; ++i)
    if (std::strcmp(g_shaderCache[i].name, name) == 0) entry = &g_shaderCache[i];
  if (entry != nullptr && IsValidShaderHandle(KeptShaderHandle(&entry->shader), 0)) return entry->shader.handle;
  const int handle = CreateShaderFromBuiltinArchive(name, 0);
  if (handle == -1) return GLogFormat("フィルター用シェーダーの作成に失敗しました %s", name);
  if (entry == nullptr && g_shaderCacheCount < 64) entry = &g_shaderCache[g_shaderCacheCount++];
  if (entry != nullptr) entry->name = name, KeepShader(&entry->shader, handle);
  return handle;
}

void SaveUserShaderState(SavedShaderState* saved, int textureCount, int constantCount) {
  saved->vertexShader = GetUserVertexShader();
  saved->pixelShader = GetUserPixelShader();
  saved->textureCount = textureCount;
  for (int i = 0; i < textureCount; ++i) saved->textures[i] = GetUserShaderTexture(i);
  saved->constantCount = constantCount;
  if (constantCount > 0) std::memcpy(saved->constants, GetUserPixelShaderConstants(0), static_cast<size_t>(constantCount) * 16);
}

void RestoreUserShaderState(const SavedShaderState* saved) {
  if (saved->constantCount > 0) SetUserPixelShaderConstants(0, &saved->constants[0][0], saved->constantCount);
  for (int i = 0; i < saved->textureCount; ++i)
    SetUserShaderTexture(i, saved->textures[i] != 0 ? saved->textures[i] : -1);
  SetUserVertexShader(saved->vertexShader);
  SetUserPixelShader(saved->pixelShader);
}

// Device state for a filter quad: built-in shaders off, the user pixel shader on, every
// bound user texture sampled, the current blend mode's row.
void SetFilterDeviceStates(int flags, int vertexFlag) {
  G_D3D_PrepareDrawState(nullptr, nullptr, flags | 0x3500);
  G_D3D_UploadShaderConstants(1);
  const GraphicsSettings& s = Settings();
  const BlendTableRow& row = BlendTableEntry(s.blendMode);
  CustomStageSet set{};
  set.alphaTestEnable = 1;
  set.alphaFunc = 8;
  set.alphaRef = 0;
  set.alphaBlendEnable = s.blendMode != 0 ? 1 : 0;
  set.textureFactor = -1;
  set.srcBlend = row.srcBlend;
  set.destBlend = row.destBlend;
  set.blendOp = (s.blendMode == 3 && D3DLayer().reverseSubtractCap) ? 3 : row.blendOp;
  int count = 0;
  for (int i = 0; i < kUserShaderTextures && i < kMaxStages; ++i)
    if (GetUserShaderTexture(i) != 0) count = i + 1;
  set.stageCount = count;
  for (int i = 0; i < count; ++i) set.stages[i] = CustomStageEntry{GetUserShaderTexture(i), i, 0, -1, -1, -1, -1, -1, -1};
  G_D3D_ApplyRenderStateSet(&set, 1, 1);
  G_D3D_ApplyUserShaders(vertexFlag);
}

int DrawFilterQuad(FilterPassContext* c, int ratio) {
  const int r = ratio < 1 ? 1 : ratio;
  SetTargetOf(c->passOutput);
  const int w = (c->x2 - c->x1) / r, h = (c->y2 - c->y1) / r;
  const float x1 = static_cast<float>(c->destX) - 0.5f, y1 = static_cast<float>(c->destY) - 0.5f;
  const float x2 = x1 + static_cast<float>(w), y2 = y1 + static_cast<float>(h);
  int tw = 1, th = 1, bw = 1, bh = 1;
  GetGraphicTextureSize(c->passSource, &tw, &th);
  FilterQuadVertex v[4]{};
  // A reduced pixel covers r x r source pixels: the quad maps the whole blocks, leaving
  // out the rest of a side that r does not divide, as the processor's blocks do.
  const float u1 = static_cast<float>(c->x1) / static_cast<float>(tw), v1 = static_cast<float>(c->y1) / static_cast<float>(th);
  const float u2 = static_cast<float>(c->x1 + w * r) / static_cast<float>(tw);
  const float v2 = static_cast<float>(c->y1 + h * r) / static_cast<float>(th);
  float s1 = 0, t1 = 0, s2 = 0, t2 = 0;
  if (c->blend) {
    GetGraphicTextureSize(c->blendGraphic, &bw, &bh);
    const int bx2 = c->blendX + (c->x2 - c->x1), by2 = c->blendY + (c->y2 - c->y1);
    s1 = static_cast<float>(c->blendX) / static_cast<float>(bw), t1 = static_cast<float>(c->blendY) / static_cast<float>(bh);
    s2 = static_cast<float>(bx2) / static_cast<float>(bw), t2 = static_cast<float>(by2) / static_cast<float>(bh);
    SetUserShaderTexture(1, c->blendGraphic);
  }
  SetUserShaderTexture(0, c->passSource);
  const float xs[4] = {x1, x2, x1, x2}, ys[4] = {y1, y1, y2, y2};
  const float us[4] = {u1, u2, u1, u2}, vs[4] = {v1, v1, v2, v2};
  const float ss[4] = {s1, s2, s1, s2}, ts[4] = {t1, t1, t2, t2};
  for (int i = 0; i < 4; ++i) v[i] = FilterQuadVertex{xs[i], ys[i], 0.0f, 1.0f, 0xFFFFFFFFu, 0xFFFFFFFFu, us[i], vs[i], ss[i], ts[i]};
  const DeviceCallTable* d = G_D3D_DeviceCalls();
  if (d != nullptr && D3DLayer().shadersOn) {
    G_D3D_FlushVertexBatch(0);
    G_D3D_EnsureInScene();
    SetFilterDeviceStates(0, 0);
    SetQuadFvf(d, kFvfFilterQuad);
    d->drawPrimitiveUp(d->context, kTriangleStrip, 2, v, sizeof(FilterQuadVertex));
  }
  ResolveInto(c->passOutput);
  return 0;
}

int DrawFilterPass(FilterPassContext* c, int shader, const float* constants, int constantCount, int secondTexture,
                   int nearest, int ratio) {
  if (nearest && GetDrawFilterMode() != 0) SetDrawFilterMode(0);
  SavedShaderState saved;
  SaveUserShaderState(&saved, c->blend || secondTexture != 0 ? 2 : 1, constantCount);
  SetUserPixelShader(shader);
  if (constantCount > 0) SetUserPixelShaderConstants(0, constants, constantCount);
  if (secondTexture != 0) SetUserShaderTexture(1, secondTexture);
  DrawFilterQuad(c, ratio);
  RestoreUserShaderState(&saved);
  return 0;
}

int CopyFilterSourceWithMargin(const FilterPassContext* c, int margin) {
  const DeviceCallTable* d = G_D3D_DeviceCalls();
  if (d == nullptr) return -1;
  const int w = c->x2 - c->x1, h = c->y2 - c->y1, m = margin;
  const int copy = WorkTexture(ClampToInt(PowerOfTwoAtLeast(std::max(w, h) + 2 * m)), kSideCopy);
  if (copy == -1) return -1;
  G_D3D_FlushVertexBatch(0);
  SetTargetOf(copy);
  G_D3D_EnsureInScene();
  // Columns: the first one stretched, the rectangle, the last one stretched; rows alike.
  const int sx[3][2] = {{c->x1, c->x1 + 1}, {c->x1, c->x2}, {c->x2 - 1, c->x2}};
  const int dx[3][2] = {{0, m}, {m, m + w}, {m + w, 2 * m + w}};
  const int sy[3][2] = {{c->y1, c->y1 + 1}, {c->y1, c->y2}, {c->y2 - 1, c->y2}};
  const int dy[3][2] = {{0, m}, {m, m + h}, {m + h, 2 * m + h}};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      if (dx[i][0] == dx[i][1] || dy[j][0] == dy[j][1]) continue;
      CopyGraphicPart(d, c->passSource, GraphicPartCopy{sx[i][0], sy[j][0], sx[i][1], sy[j][1], dx[i][0], dy[j][0],
                                                        dx[i][1], dy[j][1]});
    }
  return copy;
}

void FreeFilterCpuImages(FilterPassContext* c) {
  FreePixelImage(&c->source);
  FreePixelImage(&c->blendImage);
  FreePixelImage(&c->destination);
}

int PrepareFilterCpuImages(FilterPassContext* c, int newDestination, int width, int height) {
  if (width < 0) width = c->x2 - c->x1, height = c->y2 - c->y1;
  c->cpuWidth = width;
  c->cpuHeight = height;
  c->source = c->blendImage = c->destination = PixelImage{};
  const RECT source{c->x1, c->y1, c->x2, c->y2};
  const RECT blend{c->blendX, c->blendY, c->blendX + (c->x2 - c->x1), c->blendY + (c->y2 - c->y1)};
  const RECT dest{c->destX, c->destY, c->destX + width, c->destY + height};
  bool ok = ReadGraphicIntoPixelImage(c->passSource, &c->source, &source) == 0;
  if (ok && c->blend) ok = ReadGraphicIntoPixelImage(c->blendGraphic, &c->blendImage, &blend) == 0;
  if (ok)
    ok = (newDestination ? CreateArgb8PixelImage(width, height, &c->destination)
                         : ReadGraphicIntoPixelImage(c->passOutput, &c->destination, &dest)) == 0;
  if (ok) return 0;
  FreeFilterCpuImages(c);
  return -1;
}

int StoreFilterCpuResult(FilterPassContext* c) {
  FreePixelImage(&c->source);
  FreePixelImage(&c->blendImage);
  const RECT all{0, 0, c->destination.width, c->destination.height};
  const int result = TransferImageToGraphic(&c->destination, c->passOutput, nullptr, nullptr, nullptr, &all, c->destX,
                                            c->destY, 0, nullptr, 0, 0, 0, 0);
  FreePixelImage(&c->destination);
  return result;
}

namespace {

// A call's rectangle and positions in 64 bits: the caller's ints may lie anywhere, and
// the clipping shifts them by one another.
struct FilterClip {
  int64_t x1, y1, x2, y2, blendX, blendY, destX, destY;
};

// Moves the rectangle and the positions together until the source corner and the
// destination position are not negative, then cuts the rectangle to the source and to
// the room at the destination (a down-scale's by its ratio). 1 when a rectangle is
// left, 0 when nothing is.
int ClipFilterRect(FilterClip* k, int sourceW, int sourceH, int destW, int destH, int ratio) {
  if (k->x1 < 0) k->blendX -= k->x1, k->destX -= k->x1, k->x1 = 0;
  if (k->y1 < 0) k->blendY -= k->y1, k->destY -= k->y1, k->y1 = 0;
  if (k->destX < 0) k->blendX -= k->destX, k->x1 -= k->destX, k->destX = 0;
  if (k->destY < 0) k->blendY -= k->destY, k->y1 -= k->destY, k->destY = 0;
  if (k->x2 <= k->x1 || k->y2 <= k->y1) return 0;
  k->x2 = std::min<int64_t>(k->x2, sourceW);
  k->y2 = std::min<int64_t>(k->y2, sourceH);
  if (k->x1 >= sourceW || k->y1 >= sourceH || k->x2 <= 0 || k->y2 <= 0) return 0;
  if (k->destX >= destW || k->destY >= destH) return 0;
  if (k->destX + (k->x2 - k->x1) / ratio > destW) k->x2 = k->x1 + (destW - k->destX) * ratio;
  if (k->destY + (k->y2 - k->y1) / ratio > destH) k->y2 = k->y1 + (destH - k->destY) * ratio;
  return k->x2 > k->x1 && k->y2 > k->y1 ? 1 : 0;
}

// A blend reads the blend graphic from the blend position over the rectangle's size: the
// graphic must reach (x2, y2) and hold that whole rectangle.
bool BlendRectInside(const FilterClip& k, int blendW, int blendH) {
  const int64_t right = k.blendX + (k.x2 - k.x1), bottom = k.blendY + (k.y2 - k.y1);
  return k.x2 <= blendW && k.y2 <= blendH && k.blendX >= 0 && k.blendY >= 0 && right <= blendW && bottom <= blendH;
}

}  // namespace

int RunImageFilterArgs(int blendFlag, int source, int blendGraphic, int destination, int ratio, int type, int x1,
                       int y1, int x2, int y2, int blendX, int blendY, int destX, int destY, const int* params,
                       int count) {
  if (!Usable(source) || !Usable(destination)) return -1;
  const int target = Settings().drawTarget;
  const bool targetMultisampled = MultisampledTile(target) != nullptr;
  if (x2 <= x1 || y2 <= y1) return -1;
  if (blendFlag ? (!Usable(blendGraphic) || type < 0 || type > BlendMultipleAOnly) : (type < 0 || type > FilterPremultipliedAlpha))
    return -1;
  FilterPassContext c{};
  for (int i = 0; i < count && i < kMaxFilterParams; ++i) c.params[i] = params[i];
  c.paramCount = count;
  c.blend = blendFlag ? 1 : 0;
  c.type = type;
  c.ratio = static_cast<float>(ratio < 0 ? 0 : ratio > 255 ? 255 : ratio) / 255.0f;

  int sw = 0, sh = 0, dw = 0, dh = 0;
  GetGraphicSize(source, &sw, &sh);
  GetGraphicSize(destination, &dw, &dh);
  // The down-scale ratio clips as passed; a ratio below 1 clips as the factor it runs at.
  const bool downScale = !blendFlag && type == FilterDownScale;
  // Above 8 the ratio still runs at 8, so it clips as 8: the reduced rectangle stays
  // inside the destination.
  const int clipRatio = downScale ? (c.params[0] >= 1 ? std::min(c.params[0], 8) : DownScaleFactor(c.params[0])) : 1;
  FilterClip k{x1, y1, x2, y2, blendX, blendY, destX, destY};
  if (ClipFilterRect(&k, sw, sh, dw, dh, clipRatio) == 0) return 0;
  if (blendFlag) {
    int bw = 0, bh = 0;
    GetGraphicSize(blendGraphic, &bw, &bh);
    if (!BlendRectInside(k, bw, bh)) return -1;
  }
  // Every value now lies inside one of the graphics.
  x1 = static_cast<int>(k.x1), y1 = static_cast<int>(k.y1), x2 = static_cast<int>(k.x2), y2 = static_cast<int>(k.y2);
  destX = static_cast<int>(k.destX), destY = static_cast<int>(k.destY);
  blendX = blendFlag ? static_cast<int>(k.blendX) : 0, blendY = blendFlag ? static_cast<int>(k.blendY) : 0;
  const int w = x2 - x1, h = y2 - y1;
  // Whatever name the target goes by here (itself, its parent, a graphic derived from it),
  // what was drawn into it reaches the texture the passes read first.
  if (targetMultisampled && (SameStorage(target, source) || SameStorage(target, destination) ||
                             (blendFlag && SameStorage(target, blendGraphic)) ||
                             (!blendFlag && type == FilterGradientMap && SameStorage(target, c.params[0]))))
    ResolveInto(target);

  c.passSource = source;
  c.source_ = source;
  c.blendGraphic = blendFlag ? blendGraphic : -1;
  c.destination_ = destination;
  c.x1 = x1, c.y1 = y1, c.x2 = x2, c.y2 = y2;
  c.blendX = blendX, c.blendY = blendY, c.destX = destX, c.destY = destY;
  const bool device = FilterOnDevice();
  const int passCount = device ? FilterPassCount(c.blend, type, c.params) : 1;
  // In place a pass may render into the texture it samples only where each pixel reads
  // its own texel alone: the same graphic at the same place, no reach, no reduction.
  const bool aliased = source != destination && ShareTexels(source, destination);
  const int work = NeedsWorkTexture(c.blend, type) || downScale || aliased || x1 != destX || y1 != destY ||
                           !D3DLayer().inPlaceFiltering
                       ? 1
                       : 0;
  if (G_D3D_HasDevice()) G_D3D_EnsureInScene();
  const SavedDrawState saved = SaveFilterDrawState();
  int last = -1;
  bool allRan = true;
  for (int i = 0; i < passCount; ++i) {
    c.passIndex = i;
    if (GetFilterWorkTexture(work, &c, passCount) != 0 || !Usable(c.passOutput)) {
      allRan = false;
      last = -1;
      break;
    }
    c.resultX = c.destX, c.resultY = c.destY;
    last = RunFilterPass(&c);
    if (last != 0) allRan = false;
    // The next pass reads what this one wrote.
    c.passSource = c.passOutput;
    c.x1 = c.resultX, c.y1 = c.resultY, c.x2 = c.resultX + w, c.y2 = c.resultY + h;
  }
  RestoreFilterDrawState(saved);
  const int r = downScale ? DownScaleFactor(c.params[0]) : 1;
  if (CopyFilterResultToDestination(c, work, last, w / r, h / r) != 0) return -1;
  return allRan ? 0 : -1;
}

int RunImageFilter(int blendFlag, int source, int blendGraphic, int destination, int ratio, int type, int x1, int y1,
                   int x2, int y2, int blendX, int blendY, int destX, int destY, ...) {
  int params[kMaxFilterParams] = {};
  va_list args;
  va_start(args, destY);
  const int count = ReadFilterParams(blendFlag, type, &args, params);
  va_end(args);
  return RunImageFilterArgs(blendFlag, source, blendGraphic, destination, ratio, type, x1, y1, x2, y2, blendX, blendY,
                            destX, destY, params, count);
}

int ApplyImageFilter(int graphic, int type, ...) {
  int params[kMaxFilterParams] = {};
  va_list args;
  va_start(args, type);
  const int count = ReadFilterParams(0, type, &args, params);
  va_end(args);
  int width = 0, height = 0;
  if (GetGraphicSize(graphic, &width, &height) != 0) return -1;
  return RunImageFilterArgs(0, graphic, -1, graphic, 0, type, 0, 0, width, height, 0, 0, 0, 0, params, count);
}
