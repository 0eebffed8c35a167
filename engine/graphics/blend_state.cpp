/*
 * Turns the cached drawing settings into Direct3D render states and texture stage states, skipping
 * values the device already holds. A draw goes through G_D3D_PrepareDrawState, which brings
 * StateCache() in line with Settings() and, when blending or a texture is marked dirty, calls
 * G_D3D_ApplyBlendState. That call picks a blend row and a prebuilt stage program, completes them
 * in a WorkingState, and WriteState sends the differences. A caller's own stage set skips the
 * choice of program but ends in the same WriteState. Vertices already batched belong to the old
 * state, so the batch is flushed before the built-in state changes.
 */
#include "engine/graphics/blend_state.h"

#include <cstdint>
#include <cstring>

#include "engine/graphics/d3d_draw.h"
#include "engine/graphics/device_codes.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_load.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/lights.h"
#include "engine/graphics/system_link.h"
#include "engine/graphics/vertex_batch.h"

namespace {

using namespace dc;

// Indexed by blend mode. A factor of -1 means the mode does not set it, and SetBlendFactor then
// leaves the cached factor alone. The third column is stageKind, 0 to 3, which selects the stage
// program variant; the last is the blend operation.
constexpr BlendTableRow BlendTable[16] = {
    {-1, -1, 0, 1}, {6, 5, 0, 1}, {2, 5, 0, 1}, {1, 10, 0, 1}, {3, 1, 0, 1}, {2, 5, 0, 1},
    {-1, -1, 0, 1}, {-1, -1, 0, 1}, {2, 1, 0, 1}, {1, 10, 0, 1}, {6, 5, 2, 1}, {3, 1, 1, 1},
    {6, 5, 3, 1}, {2, 5, 3, 1}, {1, 2, 0, 1}, {2, 5, 0, 3},
};

// A mode outside 0 to 15 acts as mode 0, which keeps each lookup in BlendTable inside its 16 rows.
int EffectiveMode(int mode) { return (mode >= 0 && mode < 16) ? mode : 0; }
bool BlendingOn(int mode) { return mode != 0 && mode != 6; }

// Takes the alpha arguments and operation first, then the color ones. The fixed 0 for resultToTemp
// sends the stage's result to the current register.
StageProgramStage MakeStage(int tci, int a1, int a2, int aop, int c1, int c2, int cop) {
  return StageProgramStage{tci, 0, static_cast<int16_t>(a1), static_cast<int16_t>(a2), static_cast<int16_t>(aop),
                           static_cast<int16_t>(c1), static_cast<int16_t>(c2), static_cast<int16_t>(cop), 0};
}

// Only the two disable operations reach the device from such a stage: the -1 fields are skipped by
// WriteState and SetTss.
StageProgramStage DisabledStage() {
  return StageProgramStage{-1, -1, -1, -1, static_cast<int16_t>(kTopDisable), -1, -1, static_cast<int16_t>(kTopDisable), 0};
}

// Every slot starts disabled and stageCount starts at 0, so slots that Push does not fill stay
// disabled.
StageProgram EmptyProgram() {
  StageProgram p;
  std::memset(&p, 0, sizeof(p));
  for (StageProgramStage& s : p.stages) s = DisabledStage();
  return p;
}

// Has no bounds check. The longest built-in program pushes four stages, well within the seven that
// FromProgram copies.
void Push(StageProgram* p, const StageProgramStage& s) { p->stages[p->stageCount++] = s; }

// Alpha of the drawn texture by source-alpha kind and alpha modulation.
void DrawnAlpha(int sourceAlpha, int alphaMod, int* a1, int* a2, int* op) {
  *a1 = kTaTexture, *a2 = kTaDiffuse;
  *op = sourceAlpha == 0 ? kTopSelectArg2 : alphaMod ? kTopModulate : kTopSelectArg1;
}

// times4 wins over colorMod, so a quadrupled program multiplies by the diffuse color even when
// color modulation is off.
int DrawnColorOp(int colorMod, bool times4) { return times4 ? kTopModulate4x : colorMod ? kTopModulate : kTopSelectArg1; }

// s is the source of alpha: 0 takes the diffuse alpha, other values the texture's. Kind 2
// complements the texture color, kind 3 multiplies by four, and kind 1 adds a second stage that
// fades the color towards the texture factor as alpha falls. That factor is white on the
// single-texture path, so a transparent pixel becomes white there.
StageProgram BuildPlainProgram(int s, int am, int cm, int kind) {
  StageProgram p = EmptyProgram();
  int a1, a2, aop;
  DrawnAlpha(s, am, &a1, &a2, &aop);
  int c1 = kind == 2 ? (kTaTexture | kTaComplement) : kTaTexture;
  Push(&p, MakeStage(0, a1, a2, aop, c1, kTaDiffuse, DrawnColorOp(cm, kind == 3)));
  if (kind == 1) Push(&p, MakeStage(1, kTaCurrent, kTaDiffuse, kTopSelectArg1, kTaCurrent, kTaTFactor, kTopBlendCurrentAlpha));
  return p;
}

// Stage 0 reads only the alpha of the blend texture and shifts it by the texture factor; the drawn
// texture comes in at a later stage, with coordinate set 1. G_D3D_ApplyBlendState overwrites the
// alpha operations of stages 0 and 1 for soft borders, so those two must keep these roles.
StageProgram BuildBlendProgram(int s, int am, int cm, bool times4) {
  StageProgram p = EmptyProgram();
  Push(&p, MakeStage(0, kTaTexture, kTaTFactor, kTopAdd, kTaTexture, kTaDiffuse, kTopSelectArg2));
  int cop = DrawnColorOp(cm, times4);
  if (s == 0) {
    Push(&p, am ? MakeStage(1, kTaDiffuse, kTaCurrent, kTopModulate, kTaTexture, kTaDiffuse, cop)
                : MakeStage(1, kTaCurrent, kTaDiffuse, kTopModulate, kTaTexture, kTaDiffuse, cop));
  } else if (s == 1) {
    // With s of 1 this extra stage multiplies in the specular alpha and pushes the drawn texture
    // back to stage 2. The texture slots chosen in G_D3D_ApplyBlendState depend on that.
    Push(&p, MakeStage(1, kTaSpecular, kTaCurrent, kTopModulate, kTaCurrent, kTaDiffuse, kTopSelectArg1));
    Push(&p, MakeStage(1, kTaTexture, kTaCurrent, kTopModulate, kTaTexture, kTaDiffuse, cop));
    if (am) Push(&p, MakeStage(0, kTaCurrent, kTaDiffuse, kTopModulate, kTaCurrent, kTaDiffuse, kTopSelectArg1));
  } else {
    Push(&p, MakeStage(1, kTaTexture, kTaCurrent, kTopModulate, kTaTexture, kTaDiffuse, cop));
    if (am) Push(&p, MakeStage(1, kTaCurrent, kTaDiffuse, kTopModulate, kTaCurrent, kTaDiffuse, kTopSelectArg1));
  }
  return p;
}

// Eight blocks of 12 programs, laid out to match StageProgramIndex; change the two together. Plain
// programs start at 24 * kind, the blend texture ones at 12, and their quadrupled form at 84.
struct ProgramTable {
  StageProgram programs[96];
  StageProgram subtract;
  ProgramTable() {
    for (int s = 0; s < 3; ++s)
      for (int am = 0; am < 2; ++am)
        for (int cm = 0; cm < 2; ++cm) {
          // Place within a block, 0 to 11. For example s = 1, am = 1, cm = 0 gives 4, so the plain
          // program of kind 2 is 52 and the blend texture one is 16.
          int i = s + 3 * am + 6 * cm;
          for (int kind = 0; kind < 4; ++kind) programs[24 * kind + i] = BuildPlainProgram(s, am, cm, kind);
          programs[12 + i] = BuildBlendProgram(s, am, cm, false);
          programs[84 + i] = BuildBlendProgram(s, am, cm, true);
          // 36..47 and 60..71 are never selected; they mirror the plain programs.
          programs[36 + i] = programs[i];
          programs[60 + i] = programs[i];
        }
    subtract = EmptyProgram();
    Push(&subtract, MakeStage(0, kTaTexture, kTaDiffuse, kTopSelectArg2, kTaDiffuse, kTaDiffuse, kTopSelectArg1));
  }
};

// The table is built on the first call and shared read-only from then on.
const ProgramTable& Programs() {
  static const ProgramTable table;
  return table;
}

// Programs for drawing without a texture, where color and alpha come from the diffuse value. Kind
// 3 still multiplies by a texture, so the caller must bind the white one to stage 0.
StageProgram UntexturedProgram(int kind) {
  StageProgram p = EmptyProgram();
  switch (kind) {
    case 1: Push(&p, MakeStage(0, kTaTexture, kTaDiffuse, kTopSelectArg2, kTaDiffuse, kTaTFactor, kTopBlendDiffuseAlpha)); break;
    case 2: Push(&p, MakeStage(0, kTaTexture, kTaDiffuse, kTopSelectArg2, kTaDiffuse | kTaComplement, kTaDiffuse, kTopSelectArg1)); break;
    case 3: Push(&p, MakeStage(0, kTaTexture, kTaDiffuse, kTopSelectArg2, kTaDiffuse, kTaTexture, kTopModulate4x)); break;
    default: Push(&p, MakeStage(0, kTaTexture, kTaDiffuse, kTopSelectArg2, kTaTexture, kTaDiffuse, kTopSelectArg2)); break;
  }
  return p;
}

// The 8 x 8 white graphic behind textured untextured modes; made again once it has been
// deleted (DeleteAllGraphics, a graphics restart), or once a recovery has made the
// device again (a game's restore function need not reload it from its source).
KeptHandle g_whiteGraphic;
// The device generation in which the white graphic was made; a different current value means its
// contents can no longer be relied on.
int g_whiteGeneration = 0;

// Makes the graphic on first need and again when its handle has become invalid or the device
// generation has moved on. Returns null when it could not be made.
DeviceTexture WhiteTexture() {
  int white = KeptGraphicHandle(&g_whiteGraphic);
  if (IsValidGraphicHandle(white) && g_whiteGeneration != GraphicsSystem().deviceGeneration) {
    DeleteGraphicHandle(white);
    white = 0;
  }
  if (!IsValidGraphicHandle(white)) {
    white = KeepGraphic(&g_whiteGraphic, CreateWhiteStageGraphic());
    g_whiteGeneration = GraphicsSystem().deviceGeneration;
  }
  if (white == -1) return nullptr;
  return GetGraphicFirstTileTexture(white);
}

}  // namespace

// Only reports the kept handle; it does not create the graphic.
int WhiteStageGraphic() { return KeptGraphicHandle(&g_whiteGraphic); }

namespace {

// The stages being applied: a built-in program has at most 7, a caller's set up to 8.
struct StageSet {
  int stageCount;
  StageProgramStage stages[kMaxStages];
};

StageSet EmptyStageSet() {
  StageSet set{};
  for (StageProgramStage& st : set.stages) st = DisabledStage();
  return set;
}

StageSet FromProgram(const StageProgram& p) {
  StageSet set = EmptyStageSet();
  set.stageCount = p.stageCount;
  // Built-in programs hold seven stages, so the eighth slot keeps its disabled value.
  for (int i = 0; i < 7; ++i) set.stages[i] = p.stages[i];
  return set;
}

// The full state wanted for the next draw, gathered before anything is sent so that later rules
// can override earlier ones.
struct WorkingState {
  int alphaTestEnable, alphaRef, alphaFunc, alphaBlendEnable;
  uint32_t textureFactor;
  int srcBlend, destBlend, blendOp;
  StageSet program;
  DeviceTexture textures[kMaxStages];
};

// Any index at or past stageCount yields a disabled stage, which lets WriteState step one beyond
// the program to switch off a stage left by a longer one.
const StageProgramStage& StageAt(const StageSet& p, int i) {
  static const StageProgramStage kDisabled = DisabledStage();
  return (i < p.stageCount && i < kMaxStages) ? p.stages[i] : kDisabled;
}

// Sends the value only when it differs from the cached one, unless force is set, as when the
// device can no longer be assumed to match the cache.
void SetRs(const DeviceCallTable* d, int* cached, int value, uint32_t state) {
  if (!StateCache().force && *cached == value) return;
  d->setRenderState(d->context, state, static_cast<uint32_t>(value));
  *cached = value;
}

void SetBlendFactor(const DeviceCallTable* d, int* cached, int value, uint32_t state) {
  if (value == -1) {
    // A forced pass must still restore a factor the mode does not set, so the cached value is sent
    // again, but only when it is above 1.
    if (StateCache().force && *cached > 1) d->setRenderState(d->context, state, static_cast<uint32_t>(*cached));
    return;
  }
  SetRs(d, cached, value, state);
}

// A value of -1 leaves the device and the cache as they are, even in a forced pass.
void SetTss(const DeviceCallTable* d, int stage, int* cached, int value, uint32_t type) {
  if (value == -1) return;
  if (!StateCache().force && *cached == value) return;
  d->setTextureStageState(d->context, static_cast<uint32_t>(stage), type, static_cast<uint32_t>(value));
  *cached = value;
}

// applyCount is normally the program's stage count plus one, so that the stage after the last gets
// disabled. With texturesOnly set, stages get their texture and coordinate index but keep their
// operations; the render states are written either way.
void WriteState(const DeviceCallTable* d, const WorkingState& w, int applyCount, int texturesOnly) {
  DeviceStateCache& c = StateCache();
  AppliedStageSet& a = c.applied;
  SetRs(d, &a.alphaFunc, w.alphaFunc, kRsAlphaFunc);
  SetRs(d, &a.alphaRef, w.alphaRef, kRsAlphaRef);
  SetRs(d, &a.alphaTestEnable, w.alphaTestEnable, kRsAlphaTestEnable);
  SetRs(d, &a.alphaBlendEnable, w.alphaBlendEnable, kRsAlphaBlendEnable);
  if (c.force || a.textureFactor != w.textureFactor) {
    d->setRenderState(d->context, kRsTextureFactor, w.textureFactor);
    a.textureFactor = w.textureFactor;
    if (!c.userConstantMode) {
      // Mirrors the factor into pixel shader constant 5, reordered from ARGB bytes to RGBA floats:
      // 0x80FF0000 becomes 1, 0, 0 and about 0.502. It is left out while the user's constants are
      // in force.
      float f[4] = {((w.textureFactor >> 16) & 0xFF) / 255.0f, ((w.textureFactor >> 8) & 0xFF) / 255.0f,
                    (w.textureFactor & 0xFF) / 255.0f, ((w.textureFactor >> 24) & 0xFF) / 255.0f};
      G_D3D_SetPSConstants(5, f, 1);
    }
  }
  SetBlendFactor(d, &a.srcBlend, w.srcBlend, kRsSrcBlend);
  SetBlendFactor(d, &a.destBlend, w.destBlend, kRsDestBlend);
  SetBlendFactor(d, &a.blendOp, w.blendOp, kRsBlendOp);

  for (int i = 0; i < applyCount; ++i) {
    // The device stops at the first disabled stage, so what follows one need not be sent. Stages 0
    // and 1 are written regardless.
    if (!texturesOnly && i >= 2 && StageAt(w.program, i - 1).alphaOp == kTopDisable) break;
    AppliedStage& st = a.stages[i];
    const StageProgramStage& ps = StageAt(w.program, i);
    if (c.force || st.texture != w.textures[i]) {
      d->setTexture(d->context, static_cast<uint32_t>(i), w.textures[i]);
      st.texture = w.textures[i];
    }
    SetTss(d, i, &st.texCoordIndex, ps.texCoordIndex, kTssTexCoordIndex);
    if (texturesOnly) continue;
    // The result register is set only on devices with the temporary register capability. The cache
    // keeps the 0 or 1 of the program, not the device constant in v.
    if (D3DLayer().stageTempCap && ps.resultToTemp != -1) {
      int v = ps.resultToTemp ? kTaTemp : kTaCurrent;
      if (c.force || st.resultToTemp != ps.resultToTemp) {
        d->setTextureStageState(d->context, static_cast<uint32_t>(i), kTssResultArg, static_cast<uint32_t>(v));
        st.resultToTemp = ps.resultToTemp;
      }
    }
    SetTss(d, i, &st.alphaOp, ps.alphaOp, kTssAlphaOp);
    SetTss(d, i, &st.alphaArg1, ps.alphaArg1, kTssAlphaArg1);
    SetTss(d, i, &st.alphaArg2, ps.alphaArg2, kTssAlphaArg2);
    SetTss(d, i, &st.colorOp, ps.colorOp, kTssColorOp);
    SetTss(d, i, &st.colorArg1, ps.colorArg1, kTssColorArg1);
    SetTss(d, i, &st.colorArg2, ps.colorArg2, kTssColorArg2);
  }
}

// With convert set, value is a graphic handle, and an invalid one binds no texture. Otherwise
// value itself is taken as the device texture.
DeviceTexture ConvertTexture(int value, int convert) {
  if (!convert) return reinterpret_cast<DeviceTexture>(static_cast<intptr_t>(value));
  if (!IsValidGraphicHandle(value)) return nullptr;
  return GetGraphicFirstTileTexture(value);
}

// Applies a caller's stage set instead of a built-in program. It neither flushes the batch nor
// clears the dirty flags; that is left to the callers.
int ApplyCustomSet(const DeviceCallTable* d, const CustomStageSet& set, int convert, int texturesOnly) {
  WorkingState w{};
  w.alphaTestEnable = set.alphaTestEnable, w.alphaRef = set.alphaRef, w.alphaFunc = set.alphaFunc;
  w.alphaBlendEnable = set.alphaBlendEnable, w.textureFactor = static_cast<uint32_t>(set.textureFactor);
  w.srcBlend = set.srcBlend, w.destBlend = set.destBlend, w.blendOp = set.blendOp;
  w.program = EmptyStageSet();
  // Limits the count to 0 through kMaxStages, so that a bad count cannot index past the stage
  // arrays.
  int count = set.stageCount < 0 ? 0 : set.stageCount > kMaxStages ? kMaxStages : set.stageCount;
  w.program.stageCount = count;
  for (int i = 0; i < kMaxStages; ++i) {
    const CustomStageEntry& e = set.stages[i];
    if (i < count)
      w.program.stages[i] = StageProgramStage{e.texCoordIndex, e.resultToTemp, e.alphaArg1, e.alphaArg2, e.alphaOp,
                                              e.colorArg1, e.colorArg2, e.colorOp, 0};
    // Stages past the count get a null texture, so the terminating stage also releases whatever
    // was bound there.
    w.textures[i] = i < count ? ConvertTexture(e.texture, convert) : nullptr;
  }
  DeviceStateCache& c = StateCache();
  // An alpha test mode set by the user overrides the one in the set; -1 means none is set.
  if (c.alphaTestMode != -1) w.alphaTestEnable = 1, w.alphaFunc = c.alphaTestMode, w.alphaRef = c.alphaTestRef;
  // -2 marks a caller's set, -1 an untextured draw, and values from 0 up are built-in program
  // indexes.
  c.appliedProgram = -2;
  WriteState(d, w, count == kMaxStages ? kMaxStages : count + 1, texturesOnly);
  return 0;
}

}  // namespace

const BlendTableRow& BlendTableEntry(int mode) { return BlendTable[EffectiveMode(mode)]; }
const StageProgram& BuiltinStageProgram(int index) { return Programs().programs[(index >= 0 && index < 96) ? index : 0]; }
const StageProgram& UntexturedSubtractProgram() { return Programs().subtract; }

// Must match the layout built by ProgramTable. For s = 2, am = 1, cm = 1 the place is 11: kind 3
// gives 83, a blend texture gives 23, and a blend texture in mode 12 or 13 gives 95. kind is
// ignored with a blend texture.
int StageProgramIndex(int s, int am, int cm, int kind, int withBlendTexture, int mode) {
  if (withBlendTexture) return 12 + s + 3 * am + 6 * cm + ((mode == 12 || mode == 13) ? 72 : 0);
  return s + 3 * am + 6 * cm + 24 * kind;
}

// Tries four routes in turn: the set passed in, the installed set, a swap of the drawn texture
// alone, and a full rebuild. Returns -1 when there is no device or nothing has changed, otherwise
// 0.
int G_D3D_ApplyBlendState(int convert, const CustomStageSet* set, int texturesOnly) {
  const DeviceCallTable* d = G_D3D_DeviceCalls();
  if (d == nullptr) return -1;
  DeviceStateCache& c = StateCache();
  if (set != nullptr) return ApplyCustomSet(d, *set, convert, texturesOnly);
  if (c.customInstalled) return ApplyCustomSet(d, c.installedSet, 1, c.customTexturesOnly);

  if (!c.force && !c.blendDirty) {
    if (!c.textureDirty) return -1;
    // The drawn texture's stage must agree with the slots filled in the full rebuild below: 0
    // without a blend texture, 2 with one and texture alpha, 1 otherwise.
    int stage = c.blendTexture == nullptr ? 0 : (c.useTextureAlpha ? 2 : 1);
    G_D3D_FlushVertexBatch(0);
    d->setTexture(d->context, static_cast<uint32_t>(stage), c.stage0Texture);
    c.applied.stages[stage].texture = c.stage0Texture;
    c.textureDirty = 0;
    return 0;
  }
  G_D3D_FlushVertexBatch(0);
  c.blendDirty = c.textureDirty = 0;
  c.borderIsOpaque = 0;

  const int mode = EffectiveMode(c.blendMode);
  BlendTableRow row = BlendTable[mode];
  // Mode 3 uses a true reverse subtraction where the device offers it; otherwise the factors of
  // its table row stand in.
  if (mode == 3 && D3DLayer().reverseSubtractCap) row = BlendTableRow{kBlendOne, kBlendSrcAlpha, 0, kBlendOpRevSubtract};
  const bool blending = BlendingOn(mode);

  WorkingState w{};
  w.textureFactor = 0xFFFFFFFFu;
  w.srcBlend = row.srcBlend, w.destBlend = row.destBlend, w.blendOp = row.blendOp;
  // With the alpha test off its reference and function do not matter, so the applied values are
  // kept and cause no device calls.
  w.alphaTestEnable = 0, w.alphaRef = c.applied.alphaRef, w.alphaFunc = c.applied.alphaFunc;
  int subFormat;

  if (c.stage0Texture == nullptr) {
    w.program = FromProgram(mode == 3 ? Programs().subtract : UntexturedProgram(row.stageKind));
    if (mode != 3 && row.stageKind == 3) w.textures[0] = WhiteTexture();
    // Kind 1 fades towards the texture factor and needs it white. The other untextured programs do
    // not read it, so the old value stays.
    w.textureFactor = row.stageKind == 1 ? 0xFFFFFFFFu : c.applied.textureFactor;
    w.alphaBlendEnable = blending ? 1 : 0;
    c.appliedProgram = -1;
    subFormat = 0;
  } else if (c.blendTexture == nullptr) {
    // Depth testing also selects 2, because the alpha test set below must then see the texture's
    // alpha and not the diffuse one.
    int s = c.useTextureAlpha ? 1 : (c.useAlphaTest || c.zEnable == 1) ? 2 : 0;
    c.appliedProgram = StageProgramIndex(s, c.alphaModulation, c.colorModulation, row.stageKind, 0, mode);
    w.program = FromProgram(BuiltinStageProgram(c.appliedProgram));
    if (c.useAlphaTest) {
      w.alphaTestEnable = 1, w.alphaRef = 16, w.alphaFunc = kCmpGreater;
    } else if (c.zEnable == 1) {
      // With depth testing on, pixels of alpha 0 are dropped; otherwise invisible parts of the
      // image would still write depth and hide what is drawn behind them later.
      w.alphaTestEnable = 1, w.alphaRef = 0, w.alphaFunc = kCmpGreater;
    }
    // Modes 0 and 6 have no factors of their own in the table, so a texture with alpha gets the
    // usual source alpha pair.
    if (c.useTextureAlpha && !blending) w.srcBlend = kBlendSrcAlpha, w.destBlend = kBlendInvSrcAlpha;
    w.alphaBlendEnable = (c.useTextureAlpha || blending) ? 1 : 0;
    w.textures[0] = c.stage0Texture;
    subFormat = 1;
  } else {
    int s = c.useTextureAlpha ? 1 : c.useAlphaTest ? 2 : 0;
    c.appliedProgram = StageProgramIndex(s, c.alphaModulation, c.colorModulation, 0, 1, mode);
    w.program = FromProgram(BuiltinStageProgram(c.appliedProgram));
    w.textures[0] = c.blendTexture;
    w.textures[c.useTextureAlpha ? 2 : 1] = c.stage0Texture;
    const int p = c.blendBorderParam < 0 ? 0 : c.blendBorderParam;
    const int r = c.blendBorderRange;
    // A hard edge: the alpha test keeps pixels whose alpha reaches p. The factor's alpha is 0, so
    // stage 0 adds nothing to the blend texture. At p = 0 the reference rises to 1 if the image
    // has transparency, since 0 would let its clear pixels through.
    if (r <= 1) {
      w.alphaTestEnable = 1, w.alphaFunc = kCmpGreaterEqual;
      w.alphaRef = (p == 0 && (c.useTextureAlpha || c.useAlphaTest)) ? 1 : p;
      w.alphaBlendEnable = 0;
      w.textureFactor = 0x00FFFFFFu;
    } else {
      w.alphaBlendEnable = 1;
      // A soft edge: stage 0 shifts the blend alpha, and stage 1 multiplies it by 4, 2 or 1, so a
      // smaller range gives a steeper ramp. k is the whole travel of the threshold, and t is the
      // part of it done by subtracting.
      const int k = r <= 64 ? 1280 : r <= 128 ? 768 : 512;
      const int t = r <= 64 ? 1024 : r <= 128 ? 512 : 256;
      w.program.stages[1].alphaOp = static_cast<int16_t>(r <= 64 ? kTopModulate4x : r <= 128 ? kTopModulate2x : kTopModulate);
      // For r = 64 and p = 128, o = 1280 - 642 = 638, below 1024, so alpha = 255 - 158 = 97 is
      // subtracted. If the other alpha is opaque, a blend alpha of 120 then gives 23 * 4 = 92, and
      // 200 saturates. At p = 0, 64 is added and everything saturates; at p = 255, 255 is
      // subtracted and nothing shows.
      const int o = k - p * k / 255;
      int alpha;
      if (o < t) {
        alpha = 255 - o * 255 / t;
        w.program.stages[0].alphaOp = static_cast<int16_t>(kTopSubtract);
      } else {
        alpha = r <= 64 ? (o - 1024) / 4 : r <= 128 ? (o - 512) / 2 : (o - 256) * 255 / 256;
        w.program.stages[0].alphaOp = static_cast<int16_t>(kTopAdd);
      }
      w.textureFactor = (static_cast<uint32_t>(alpha & 0xFF) << 24) + 0xFFFFFFu;
    }
    c.borderIsOpaque = p == 255 ? 1 : 0;
    subFormat = 2;
  }

  // Replaces the texture color in the first stage by the texture factor, keeping the complement if
  // there was one. Alpha still comes from the program's own arguments.
  if (c.stageOpModifier) {
    int16_t& a1 = w.program.stages[0].colorArg1;
    if (a1 == kTaTexture) a1 = static_cast<int16_t>(kTaTFactor);
    else if (a1 == (kTaTexture | kTaComplement)) a1 = static_cast<int16_t>(kTaTFactor | kTaComplement);
  }

  if (w.program.stageCount != c.applied.stageCount) {
    c.applied.stageCount = w.program.stageCount;
    // A changed stage count needs the filter and anisotropy settings sent again though their
    // values are the same, hence the temporary force. The saved value is put back so that a pass
    // that was already forced stays so.
    int saved = c.force;
    c.force = 1;
    G_D3D_SetSamplerFilterMode(c.filterMode);
    G_D3D_SetMaxAnisotropy(c.maxAnisotropy);
    c.force = saved;
  }
  // Comes after all the branches so that the user's alpha test wins over whatever they chose, the
  // hard edge included.
  if (c.alphaTestMode != -1) w.alphaTestEnable = 1, w.alphaFunc = c.alphaTestMode, w.alphaRef = c.alphaTestRef;

  int count = w.program.stageCount;
  WriteState(d, w, count == kMaxStages ? kMaxStages : count + 1, 0);
  // 0 is untextured, 1 is one texture, 2 adds the blend texture. The write pointer is reset after
  // the sub-format is set.
  Batch().subFormat = subFormat;
  G_D3D_ResetBatchWritePointer();
  return 0;
}

// Installs a stage set that replaces the built-in programs until null is passed. The set is
// copied, so the caller need not keep it, and it is applied at once with its texture values read
// as graphic handles.
int G_D3D_SetCustomStageProgram(const CustomStageSet* set, int texturesOnly) {
  G_D3D_FlushVertexBatch(0);
  DeviceStateCache& c = StateCache();
  if (set == nullptr) {
    c.customInstalled = 0;
    return 0;
  }
  std::memcpy(&c.installedSet, set, sizeof(CustomStageSet));
  c.customInstalled = 1;
  c.customTexturesOnly = texturesOnly;
  c.blendDirty = c.textureDirty = 1;
  G_D3D_ApplyBlendState(1, nullptr, 0);
  return 0;
}

// Applies a set once without installing it. The dirty flags are raised afterwards so that the next
// draw rebuilds its own state over it.
int G_D3D_ApplyRenderStateSet(const CustomStageSet* set, int texturesOnly, int convertHandles) {
  G_D3D_FlushVertexBatch(0);
  G_D3D_ApplyBlendState(convertHandles, set, texturesOnly);
  StateCache().blendDirty = StateCache().textureDirty = 1;
  return 0;
}

// Brings the device in line with the settings for one draw; flags tell which of them count. Depth
// is settled before blending because G_D3D_ApplyBlendState reads zEnable when it chooses the alpha
// test and program.
void G_D3D_PrepareDrawState(const GraphicFormatDesc* desc, DeviceTexture texture, int flags) {
  DeviceStateCache& c = StateCache();
  const DeviceCallTable* d = G_D3D_DeviceCalls();
  GraphicsSettings& s = Settings();
  if (d == nullptr) return;

  // Shaders the user set are removed unless the draw asks to keep them. Those not marked as the
  // user's stay bound.
  if (!(flags & kDrawKeepUserShaders)) {
    if (c.userVertexShader && c.vertexShader != nullptr) {
      d->clearShaders(d->context, 1, 0);
      c.vertexShader = nullptr;
      c.vertexDeclaration = nullptr;
    }
    if (c.userPixelShader && c.pixelShader != nullptr) {
      d->clearShaders(d->context, 0, 1);
      c.pixelShader = nullptr;
    }
    c.userVertexShader = c.userPixelShader = 0;
  }

  if ((flags & kDrawLighting) && !s.lighting.lightingOff) {
    if (s.lighting.lightsChanged || s.lighting.lightsLost)
      PushLightsToDevice();
    else if (!c.lighting)
      G_D3D_SetLightingState(1);
    if (s.lighting.materialChanged) {
      s.lighting.materialChanged = 0;
      DeviceMaterial m = s.lighting.material;
      G_D3D_SetMaterial(&m);
    }
    if (c.diffuseMaterialSource != 1) G_D3D_SetDiffuseMaterialSource(1);
    if (c.specularMaterialSource != 1) G_D3D_SetSpecularMaterialSource(1);
  } else if (c.lighting) {
    G_D3D_SetLightingState(0);
  }

  int specular = (!s.specularOff && (flags & kDrawSpecular)) ? 1 : 0;
  if (c.specularEnable != specular) G_D3D_SetSpecularEnable(specular);

  const ZGroup& z = (flags & kDrawDepth2D) ? s.zDepth2D : s.zPlain;
  if (z.enable) {
    G_D3D_SetZEnable(z.enable);
    G_D3D_SetZWriteEnable(z.writeEnable);
    G_D3D_SetZFunc(z.func);
    G_D3D_SetDepthBias(z.depthBias);
  } else if (c.zEnable == 1) {
    // This call bypasses the setters, so it must flush the batch and update the cache itself.
    // Write enable, function and bias are left as they were, since they have no effect with depth
    // testing off.
    G_D3D_FlushVertexBatch(0);
    d->setRenderState(d->context, kRsZEnable, 0);
    c.zEnable = 0;
  }

  G_D3D_SetFillMode(s.fillMode);
  G_D3D_SetFogEnable((flags & kDrawFog) ? s.fogEnable : 0);

  // kDrawLeaveBlend skips the whole blend and texture setup, so the draw uses what is already
  // applied.
  if (!(flags & kDrawLeaveBlend)) {
    const int mode = EffectiveMode(s.blendMode);
    int useAlphaTest = 0, useTextureAlpha = 0;
    if (texture != nullptr && desc != nullptr && (flags & kDrawTransparent) && (desc->alphaChannel || desc->alphaTest)) {
      // Outside modes 0 and 8 the texture's alpha is always blended, even for an image that only
      // has alphaTest. Draw filter mode 1 does the same unless kDrawKeepAlphaTest is given;
      // otherwise the image's own two flags decide.
      if ((mode != 0 && mode != 8) || (!(flags & kDrawKeepAlphaTest) && s.drawFilterMode == 1)) {
        useTextureAlpha = 1;
      } else {
        useTextureAlpha = desc->alphaChannel ? 1 : 0;
        useAlphaTest = desc->alphaTest ? 1 : 0;
      }
    }
    // A tint of 255, 255, 255 would multiply by one, so modulation is requested only for another
    // tint or when forced.
    int colorMod = ((flags & kDrawForceColorMod) || s.tintRed != 255 || s.tintGreen != 255 || s.tintBlue != 255) ? 1 : 0;
    int alphaMod = ((flags & kDrawForceAlphaMod) || mode != 0 || s.forcedVertexAlpha) ? 1 : 0;
    if (c.colorModulation != colorMod) G_D3D_SetColorModulation(colorMod);
    if (c.alphaModulation != alphaMod) G_D3D_SetAlphaModulation(alphaMod);
    if (c.stage0Texture != texture) G_D3D_SetStage0Texture(texture);
    G_D3D_SetStageOpModifier(s.stageOpModifier);
    G_D3D_SetBlendModeDeferred(s.blendMode, useTextureAlpha, useAlphaTest);
    G_D3D_SetAlphaTestDeferred(s.alphaTestMode, s.alphaTestRef);
    // Runs once, after all its inputs are in the cache, so several changes cost one rebuild.
    if (c.blendDirty || c.textureDirty) G_D3D_ApplyBlendState(1, nullptr, 0);
  }

  G_D3D_SetShadeMode((flags & kDrawGouraud) ? 2 : 1);
  if (s.drawFilterMode != c.filterMode) G_D3D_SetSamplerFilterMode(s.drawFilterMode);
  G_D3D_SetMaxAnisotropy(s.maxAnisotropy);
  G_D3D_SetCullMode(s.cullMode);

  // A one-time request: stage -1 is passed with the current matrix, and the flag is cleared until
  // it is raised again.
  if (c.textureTransformRequest) {
    G_D3D_SetTextureTransform(-1, s.textureTransformFlags, &s.textureMatrix);
    c.textureTransformRequest = 0;
  }

  // Draws with their own addressing compare U and V for each stage and flush only on a real
  // change. Other draws put the first four stages back to mode 3, so a previous draw's addressing
  // does not carry over to them.
  if (flags & kDrawStageAddress) {
    for (int i = 0; i < kMaxStages; ++i) {
      if (c.addressU[i] != s.addressU[i]) {
        G_D3D_FlushVertexBatch(0);
        c.addressU[i] = s.addressU[i];
        d->setSamplerState(d->context, static_cast<uint32_t>(i), kSampAddressU, static_cast<uint32_t>(s.addressU[i]));
      }
      if (c.addressV[i] != s.addressV[i]) {
        G_D3D_FlushVertexBatch(0);
        c.addressV[i] = s.addressV[i];
        d->setSamplerState(d->context, static_cast<uint32_t>(i), kSampAddressV, static_cast<uint32_t>(s.addressV[i]));
      }
    }
  } else {
    for (int i = 0; i < 4; ++i)
      if (c.addressU[i] != 3 || c.addressV[i] != 3) G_D3D_SetAddressModeUVW(3, i);
  }

  c.preparedDesc = desc;
  c.preparedTexture = texture;
  c.preparedFlags = flags;
}
