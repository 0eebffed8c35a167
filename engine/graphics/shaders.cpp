/*
 * Holds the shaders drawing can use and the state that goes with them. Built-in shader code is
 * unpacked from an embedded archive into packs whose entries are found by index, while user
 * shaders are checked, copied and kept under handles so their device objects can be made again
 * after a loss. User constants are stored here as well as sent to the device, because engine and
 * user constants take turns in the same registers and each change of mode uploads the other set.
 * Applying the user shaders binds what the slots name and records it in the state cache. The last
 * part builds the vertex declarations for models and 3D polygons.
 */
#include "engine/graphics/shaders.h"

#include <cstring>

#include "engine/graphics/device_calls.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphics_log.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/shader_device.h"
#include "engine/graphics/state_cache.h"
#include "engine/system/archive.h"
#include "engine/system/handles.h"
#include "engine/system/memory.h"

extern const unsigned char kBuiltinShaderBlob[];
extern const size_t kBuiltinShaderBlobSize;

namespace {

constexpr int kVertexTableSize = 98304;
constexpr int kPixelTableSize = 41472;
// Both tables share one pack, vertex entries first, so pixel entry 0 is pack entry 98304.
constexpr int kPackEntries = kVertexTableSize + kPixelTableSize;
constexpr int kMixEntries = 256;
constexpr int kBuiltinVertexEntry = 32774;
constexpr int kBuiltinPixelEntry = 2454;

struct BuiltinArchive {
  ArchiveState archive;
  uint8_t* image;
  uint8_t* pack;
  uint8_t* mixPack;
  // Points into pack, so these entries must be cleared whenever the pack is freed. Null marks an
  // empty entry.
  const uint8_t* code[kPackEntries];
  const uint8_t* mixCode[kMixEntries];
  int mixSize[kMixEntries];
  void* vertexObject;  // the built-in shaders drawing selects
  void* pixelObject;
};
BuiltinArchive g_builtin;

struct ShaderRecord {
  int check;
  int handle;
  int vertex;
  int length;
  // The guarded copy of the code, stored right behind the record; constants points into it.
  uint8_t* code;
  // Null between the release and the recreation around a device loss, while the handle itself
  // stays valid.
  void* object;
  int constantCount;
  const uint8_t* constants;
  int* deletedFlag;  // a KeptHandle's, set when the shader is deleted
};

void* g_shaderSlots[kMaxShaderHandles];
HandleTable g_shaders{g_shaderSlots, 0, 0, 0, kMaxShaderHandles, HandleTypeShader};

struct UserShaderState {
  int pixelShader, vertexShader;
  // Graphic handles, with 0 for an empty stage.
  int textures[kUserShaderTextures];
  float vsFloat[kUserVsFloatCount][4];
  int vsInt[kUserIntCount][4];
  int vsBool[kUserBoolCount];
  float psFloat[kUserPsFloatCount][4];
  int psInt[kUserIntCount][4];
  int psBool[kUserBoolCount];
  // The registers written so far, which UploadUserConstants sends again. The first index is 1 for
  // vertex and 0 for pixel; kinds are 0 float4, 1 int4 and 2 bool.
  int range[2][3][2];  // [vertex][kind] {start, count}
};
UserShaderState g_user;

// The model declarations come first, and the last slot is the 3D polygon's.
void* g_declarations[kModelDeclarationCount + 1];

bool ShadersOn() { return D3DLayer().shadersOn != 0; }

uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Unpacks an LZ-compressed member of the archive into a new block; null on failure.
uint8_t* UnpackMember(const char* name, size_t* unpacked) {
  uint32_t offset = 0, size = 0;
  if (GetArchiveFileLocation(&g_builtin.archive, name, &offset, &size) != 0) return nullptr;
  const uint8_t* source = g_builtin.image + offset;
  // With no destination the call gives just the unpacked size, which sizes the block for the real
  // pass below.
  const int n = DecompressArchiveData(source, nullptr);
  if (n <= 0) return nullptr;
  auto* out = static_cast<uint8_t*>(AllocMem(static_cast<size_t>(n), "", 0));
  if (out == nullptr) return nullptr;
  // A result other than the announced size counts as damaged data, and the block is freed. On
  // success the caller owns the block.
  if (DecompressArchiveBlock(source, size, out, static_cast<size_t>(n)) != n) {
    FreeMem(out);
    return nullptr;
  }
  *unpacked = static_cast<size_t>(n);
  return out;
}

// Walks a pack's size header and points each non-empty entry at its code. A pack whose
// sizes run past its end keeps only the entries that fit.
void IndexPack(const uint8_t* pack, size_t packSize, int entries, const uint8_t** code, int* sizes) {
  // The header has a two-byte size for each entry, low byte first, and the code follows it without
  // gaps. For the main pack that is 139776 entries, so code starts at byte 279552.
  const size_t header = static_cast<size_t>(entries) * 2;
  size_t at = header;
  for (int i = 0; i < entries; ++i) {
    // Bytes 0x34 0x01 give a size of 0x134, or 308. A pack shorter than its own header is not read
    // at all, and every entry comes out empty.
    const int size = header <= packSize ? pack[2 * i] | pack[2 * i + 1] << 8 : 0;
    code[i] = nullptr;
    if (sizes != nullptr) sizes[i] = 0;
    if (size == 0 || at + static_cast<size_t>(size) > packSize) continue;
    code[i] = pack + at;
    if (sizes != nullptr) sizes[i] = size;
    at += static_cast<size_t>(size);
  }
}

void FreeBlock(uint8_t** block) {
  if (*block != nullptr) FreeMem(*block);
  *block = nullptr;
}

ShaderRecord* LookupShader(int handle) {
  return static_cast<ShaderRecord*>(LookupHandleRecord(&g_shaders, handle));
}

void WidenRange(int* range, int start, int count) {
  if (count <= 0) return;
  const int last = start + count - 1;
  // An empty range counts as starting at register 0 with its last at -1. Marking registers 10 to
  // 12 first therefore gives {0, 13}, and marking 20 and 21 after that gives {0, 22}. The gaps are
  // included, so one upload covers everything written.
  const int oldStart = range[1] > 0 ? range[0] : 0;
  const int oldLast = range[1] > 0 ? range[0] + range[1] - 1 : -1;
  if (range[1] > 0 && start >= oldStart && last <= oldLast) return;
  const int s = start < oldStart ? start : oldStart;
  const int e = last > oldLast ? last : oldLast;
  range[0] = s;
  range[1] = e - s + 1;
}

// Engine constants go through the device-call table, which tests may record.
void UploadEngineConstants() {
  const DeviceCallTable* d = G_D3D_DeviceCalls();
  DeviceStateCache& c = StateCache();
  if (d == nullptr) return;
  d->setVertexShaderConstantF(d->context, 0, &c.vsConst[0][0], kVsConstCount);
  d->setPixelShaderConstantF(d->context, 0, &c.psConst[0][0], kPsConstCount);
}

void UploadUserConstants() {
  // Pixel data sits at index 0 and vertex data at 1, matching the first index of range.
  const void* data[2][3] = {{g_user.psFloat, g_user.psInt, g_user.psBool}, {g_user.vsFloat, g_user.vsInt, g_user.vsBool}};
  // Bytes per register: four floats, four ints, or one int standing for a bool.
  const size_t stride[3] = {16, 16, 4};
  for (int vertex = 1; vertex >= 0; --vertex)
    for (int kind = 0; kind < 3; ++kind) {
      const int* r = g_user.range[vertex][kind];
      if (r[1] <= 0) continue;
      const auto* base = static_cast<const uint8_t*>(data[vertex][kind]);
      // The source is moved on by the start register, so register r[0] gets its own stored value.
      // The range is not checked here, so whoever marks registers has to stay inside the arrays.
      G_D3D_SetShaderConstantsOf(vertex, kind, r[0], base + stride[kind] * static_cast<size_t>(r[0]), r[1]);
    }
}

int SetUserConstants(int vertex, int start, const float* data, int count) {
  // With shaders off the call succeeds without storing anything.
  if (!ShadersOn()) return 0;
  const int limit = vertex ? kUserVsFloatCount : kUserPsFloatCount;
  // Compared without adding: a count near the int range must not wrap past the test.
  if (start < 0 || count < 0 || count > limit - start || (count > 0 && data == nullptr)) return -1;
  // The registers may still hold engine constants, so the stored user set goes up first and the
  // new values are written over it. This happens for a count of 0 too.
  if (GetUserConstantMode() == 0) G_D3D_UploadShaderConstants(1);
  if (count == 0) return 0;
  if (vertex)
    MarkVSConstantsDirty(0, start, count);
  else
    MarkPSConstantsDirty(0, start, count);
  // The new values go straight to the device, since the mode is already the user's and a later
  // upload in the same mode would do nothing.
  G_D3D_SetShaderConstantsOf(vertex, 0, start, data, count);
  float* copy = vertex ? g_user.vsFloat[start] : g_user.psFloat[start];
  // The stored copy is what brings these values back after engine constants have used the
  // registers. Each register is 16 bytes.
  std::memcpy(copy, data, static_cast<size_t>(count) * 16);
  return 0;
}

}  // namespace

// ---- the built-in shader archive ----

int LoadBuiltinShaderArchive() {
  BuiltinArchive& b = g_builtin;
  // The main pack doubles as the mark of a finished load, so repeated calls cost nothing.
  if (b.pack != nullptr) return 1;
  // What an earlier attempt left open goes before this one starts.
  CloseBuiltinShaderArchive();
  const int size = DecompressArchiveData(kBuiltinShaderBlob, nullptr);
  if (size <= 0) return 0;
  b.image = static_cast<uint8_t*>(AllocMem(static_cast<size_t>(size), "", 0));
  if (b.image == nullptr) return 0;
  // The archive reads its members from this image, so the image has to stay allocated as long as
  // the archive is open.
  if (DecompressArchiveBlock(kBuiltinShaderBlob, kBuiltinShaderBlobSize, b.image, static_cast<size_t>(size)) != size ||
      OpenArchiveFromMemory(&b.archive, b.image, static_cast<size_t>(size), nullptr) != 0) {
    FreeBlock(&b.image);
    return 0;
  }
  size_t packSize = 0;
  b.pack = UnpackMember("KvShaderPack.bin", &packSize);
  // The image and archive stay open on this path; the close at the top of the next attempt, or a
  // separate close call, frees them.
  if (b.pack == nullptr) return 0;
  IndexPack(b.pack, packSize, kPackEntries, b.code, nullptr);
  b.mixPack = UnpackMember("KvRgbaMixShaderPack.bin", &packSize);
  // The mix pack is optional: without it the load still succeeds and RgbaMixShaderCode returns
  // null.
  if (b.mixPack == nullptr) return 1;
  IndexPack(b.mixPack, packSize, kMixEntries, b.mixCode, b.mixSize);
  return 1;
}

int CloseBuiltinShaderArchive() {
  BuiltinArchive& b = g_builtin;
  // Closed before its image is freed, since it was opened on that memory.
  CloseArchive(&b.archive);
  FreeBlock(&b.image);
  FreeBlock(&b.pack);
  FreeBlock(&b.mixPack);
  // These pointers led into the packs just freed. The device objects are not touched here;
  // G_D3D_DestroyBuiltinShaderObjects releases them.
  std::memset(b.code, 0, sizeof(b.code));
  std::memset(b.mixCode, 0, sizeof(b.mixCode));
  std::memset(b.mixSize, 0, sizeof(b.mixSize));
  return 0;
}

ArchiveState* BuiltinShaderArchive() { return g_builtin.image != nullptr ? &g_builtin.archive : nullptr; }

const void* BuiltinShaderCode(int vertex, int index) {
  const int limit = vertex ? kVertexTableSize : kPixelTableSize;
  if (g_builtin.pack == nullptr || index < 0 || index >= limit) return nullptr;
  // Pixel entry 2454, for example, is pack entry 98304 + 2454 = 100758. The result is null for an
  // empty entry and belongs to the pack, so it ends with the archive's close.
  return g_builtin.code[vertex ? index : kVertexTableSize + index];
}

const void* RgbaMixShaderCode(int index, int* size) {
  if (g_builtin.mixPack == nullptr || index < 0 || index >= kMixEntries) return nullptr;
  if (size != nullptr) *size = g_builtin.mixSize[index];
  return g_builtin.mixCode[index];
}

int G_D3D_CreateBuiltinShaderObjects() {
  // Releases the earlier pair, so calling this again does not leak. The archive has to be loaded
  // by now, or both codes are null.
  G_D3D_DestroyBuiltinShaderObjects();
  int result = 0;
  g_builtin.vertexObject = G_D3D_CreateShaderObject(1, BuiltinShaderCode(1, kBuiltinVertexEntry));
  if (g_builtin.vertexObject == nullptr) result = GLog("頂点シェーダーオブジェクトの作成に失敗しました\n");
  // Tried even when the vertex shader failed, so one call reports both failures.
  g_builtin.pixelObject = G_D3D_CreateShaderObject(0, BuiltinShaderCode(0, kBuiltinPixelEntry));
  if (g_builtin.pixelObject == nullptr) result = GLog("ピクセルシェーダーオブジェクトの作成に失敗しました\n");
  return result;
}

void G_D3D_DestroyBuiltinShaderObjects() {
  G_D3D_ReleaseDeviceObject(g_builtin.vertexObject);
  G_D3D_ReleaseDeviceObject(g_builtin.pixelObject);
  g_builtin.vertexObject = g_builtin.pixelObject = nullptr;
}

// ---- user shader handles ----

namespace {

constexpr uint32_t kEndToken = 0x0000FFFF;
constexpr uint32_t kCommentOpcode = 0xFFFE;
constexpr uint32_t kDefOpcode = 0x51;
constexpr uint32_t kParameterBit = 0x80000000u;

// The device reads shader code from a copy followed by this many end tokens: where its
// reading of an instruction differs from ours (a 1.x instruction with fewer parameters
// than its opcode takes), it stops there instead of reading on past the code.
constexpr int kCodeGuardTokens = 16;
constexpr size_t kCodeGuardBytes = kCodeGuardTokens * 4;

// The index of the token after the instruction at i. Shader model 2 and later give an
// instruction's length in its token; in 1.x its parameter tokens carry the top bit,
// except the four values of a constant definition.
int64_t NextInstruction(const uint8_t* code, int64_t i, uint32_t token, int major, int64_t count) {
  // A comment's length in tokens is in bits 16 to 30: 0x0003FFFE at index 1 leads to index 5. The
  // result is greater than i on every path, so a walk built on it moves forward and ends.
  if ((token & 0xFFFF) == kCommentOpcode) return i + 1 + ((token >> 16) & 0x7FFF);
  // Bits 24 to 27 count the parameter tokens: 0x03000005 at index 10 leads to index 14.
  if (major >= 2) return i + 1 + ((token >> 24) & 0x0F);
  // The opcode, its destination and four values make six tokens. The values are raw floats whose
  // top bit is just the sign, so the scan below cannot be used on them.
  if ((token & 0xFFFF) == kDefOpcode) return i + 6;
  ++i;
  while (i < count && (Read32(code + 4 * i) & kParameterBit) != 0) ++i;
  return i;
}

// Copies the code into `to` (length + kCodeGuardBytes) with the guard tokens after it.
void CopyGuarded(uint8_t* to, const void* code, int length) {
  std::memcpy(to, code, static_cast<size_t>(length));
  for (int k = 0; k < kCodeGuardTokens; ++k) std::memcpy(to + length + 4 * k, &kEndToken, 4);
}

// A device object from a guarded copy of the code; null when the copy or the object
// cannot be made.
void* CreateGuardedShaderObject(int vertex, const void* code, int length) {
  // The guard adds 64 bytes behind the code. The copy serves only the create call and is freed
  // whether or not an object came back.
  auto* copy = static_cast<uint8_t*>(AllocMem(static_cast<size_t>(length) + kCodeGuardBytes, "", 0));
  if (copy == nullptr) return nullptr;
  CopyGuarded(copy, code, length);
  void* object = G_D3D_CreateShaderObject(vertex, copy);
  FreeMem(copy);
  return object;
}

}  // namespace

bool ShaderCodeEndsWithin(int vertex, const void* code, int length) {
  // Eight bytes are the least that can hold a version token and an end token.
  if (code == nullptr || length < 8) return false;
  const auto* bytes = static_cast<const uint8_t*>(code);
  const int64_t count = length / 4;
  const uint32_t version = Read32(bytes);
  // The upper half of the version token tells the kind, so pixel code offered as a vertex shader
  // is refused. In 0xFFFE0300 the major version is 3.
  if ((version >> 16) != (vertex ? 0xFFFEu : 0xFFFFu)) return false;
  const int major = static_cast<int>((version >> 8) & 0xFF);
  // Starts behind the version token. An instruction whose length leads past the last token ends
  // the loop, and the code is refused.
  for (int64_t i = 1; i < count;) {
    const uint32_t token = Read32(bytes + 4 * i);
    if (token == kEndToken) return true;
    if ((token & kParameterBit) != 0) return false;  // a parameter where an instruction belongs
    i = NextInstruction(bytes, i, token, major, count);
  }
  return false;
}

int CreateShaderHandle(int vertex, const void* code, int length) {
  if (!ShadersOn()) return -1;
  // Reduced to 0 or 1 because IsValidShaderHandle compares the stored value with a kind.
  vertex = vertex ? 1 : 0;
  // The device takes no length: it reads up to the end token, so code that does not end
  // inside the caller's bytes is refused before it gets there.
  if (!ShaderCodeEndsWithin(vertex, code, length)) return -1;
  if (g_shaders.liveCount >= kMaxShaderHandles) {
    GraphicFatal("シェーダーハンドルの数が許容量を超えました終了します");
    return -1;
  }
  // Made before the record, so refused code leaves no handle behind; when the record cannot be
  // added, the object is released again below.
  void* object = CreateGuardedShaderObject(vertex, code, length);
  if (object == nullptr) return vertex ? GLog("頂点シェーダーの作成に失敗しました\n") : -1;
  const int handle =
      AddHandleRecord(&g_shaders, sizeof(ShaderRecord) + static_cast<size_t>(length) + kCodeGuardBytes, "", 0);
  if (handle == -1) {
    G_D3D_ReleaseDeviceObject(object);
    GraphicFatal("メモリの確保に失敗しました");
    return -1;
  }
  ShaderRecord* r = LookupShader(handle);
  r->vertex = vertex;
  r->length = length;
  r->code = reinterpret_cast<uint8_t*>(r + 1);
  CopyGuarded(r->code, code, length);  // the device is given it again after a loss
  r->object = object;
  // A comment right after the version token carries the compiler's constant table.
  if (length >= 44 && (Read32(r->code + 4) & 0xFFFF) == 0xFFFE) {
    r->constantCount = static_cast<int>(Read32(r->code + 24));
    r->constants = r->code + 40;
  }
  return handle;
}

int DeleteShaderHandle(int handle) {
  ShaderRecord* r = LookupShader(handle);
  if (r == nullptr) return -1;
  G_D3D_ReleaseDeviceObject(r->object);
  r->object = nullptr;
  // A slot must not go on naming a deleted shader, so both are emptied if they held this handle.
  if (g_user.pixelShader == handle) g_user.pixelShader = 0;
  if (g_user.vertexShader == handle) g_user.vertexShader = 0;
  return RemoveHandleRecord(&g_shaders, handle, r->deletedFlag);
}

int DeleteAllShaders() {
  for (int slot = 0; slot < g_shaders.areaEnd; ++slot) {
    auto* r = static_cast<ShaderRecord*>(g_shaderSlots[slot]);
    if (r != nullptr) DeleteShaderHandle(r->handle);
  }
  return 0;
}

int IsValidShaderHandle(int handle, int kind) {
  const ShaderRecord* r = LookupShader(handle);
  // A negative kind accepts either; otherwise 0 asks for a pixel shader and 1 for a vertex shader.
  return r != nullptr && (kind < 0 || r->vertex == kind) ? 1 : 0;
}

int KeptShaderHandle(KeptHandle* kept) {
  // The deletion sets just the flag, and the handle is cleared here the next time it is asked for.
  if (kept->handle != 0 && kept->deleted) kept->handle = 0;
  return kept->handle;
}

int KeepShader(KeptHandle* kept, int handle) {
  *kept = KeptHandle{0, 1};
  ShaderRecord* r = handle != -1 && handle != 0 ? LookupShader(handle) : nullptr;
  if (r == nullptr) return handle;
  kept->deleted = 0;
  kept->handle = handle;
  // The record stores the address of the flag, so kept has to outlive the shader or stay in place
  // until it is deleted. There is one such pointer per shader: keeping the same handle elsewhere
  // redirects it to the newer holder.
  r->deletedFlag = &kept->deleted;
  return handle;
}

int GetShaderLiveCount() { return g_shaders.liveCount; }

int GetShaderConstantTableCount(int handle) {
  const ShaderRecord* r = LookupShader(handle);
  return r != nullptr ? r->constantCount : -1;
}

void G_D3D_ReleaseUserShaderObjects() {
  for (int slot = 0; slot < g_shaders.areaEnd; ++slot) {
    auto* r = static_cast<ShaderRecord*>(g_shaderSlots[slot]);
    if (r == nullptr) continue;
    // The record and its code stay, and the null object is what G_D3D_RecreateUserShaderObjects
    // looks for.
    G_D3D_ReleaseDeviceObject(r->object);
    r->object = nullptr;
  }
}

void G_D3D_RecreateUserShaderObjects() {
  for (int slot = 0; slot < g_shaders.areaEnd; ++slot) {
    auto* r = static_cast<ShaderRecord*>(g_shaderSlots[slot]);
    // The stored code already ends in the guard tokens, so it can go to the device without another
    // copy.
    if (r != nullptr && r->object == nullptr) r->object = G_D3D_CreateShaderObject(r->vertex, r->code);
  }
}

// ---- user drawing state ----

namespace {
// A user shader slot takes a live handle of its kind; 0 or below empties it.
int SetUserShader(int* slot, int kind, int handle) {
  if (handle > 0 && !IsValidShaderHandle(handle, kind)) return -1;
  *slot = handle > 0 ? handle : 0;
  return 0;
}
}  // namespace

int SetUserPixelShader(int handle) { return SetUserShader(&g_user.pixelShader, 0, handle); }
int GetUserPixelShader() { return g_user.pixelShader; }
int SetUserVertexShader(int handle) { return SetUserShader(&g_user.vertexShader, 1, handle); }
int GetUserVertexShader() { return g_user.vertexShader; }

int SetUserShaderTexture(int stage, int graphic) {
  if (stage < 0 || stage >= kUserShaderTextures) return -1;
  // Here -1 empties the stage, which is stored as 0; other values must name a usable graphic.
  if (graphic == -1) {
    g_user.textures[stage] = 0;
    return 0;
  }
  if (!IsGraphicUsable(graphic)) return -1;
  g_user.textures[stage] = graphic;
  return 0;
}

int GetUserShaderTexture(int stage) { return stage >= 0 && stage < kUserShaderTextures ? g_user.textures[stage] : 0; }

int SetUserVertexShaderConstants(int start, const float* data, int count) { return SetUserConstants(1, start, data, count); }
int SetUserPixelShaderConstants(int start, const float* data, int count) { return SetUserConstants(0, start, data, count); }
// start is not checked and must be a register inside the stored array. The pointer leads to the
// live copy, so later writes show through it.
const float* GetUserVertexShaderConstants(int start) { return g_user.vsFloat[start]; }
const float* GetUserPixelShaderConstants(int start) { return g_user.psFloat[start]; }

void MarkVSConstantsDirty(int kind, int start, int count) {
  // This widens the range alone and sends nothing; the values go up with the next switch to user
  // constants.
  if (kind >= 0 && kind < 3) WidenRange(g_user.range[1][kind], start, count);
}
void MarkPSConstantsDirty(int kind, int start, int count) {
  if (kind >= 0 && kind < 3) WidenRange(g_user.range[0][kind], start, count);
}

void GetUserConstantRange(int vertex, int kind, int* start, int* count) {
  const int* r = g_user.range[vertex ? 1 : 0][kind];
  *start = r[0];
  *count = r[1];
}

int G_D3D_UploadShaderConstants(int mode) {
  DeviceStateCache& c = StateCache();
  // Uploading is skipped when the registers already belong to the wanted set, so this can be
  // called before each draw at little cost.
  if (!ShadersOn() || c.userConstantMode == mode) return 0;
  if (mode == 1)
    UploadUserConstants();
  else
    UploadEngineConstants();
  c.userConstantMode = mode;
  return 0;
}

int GetUserConstantMode() { return StateCache().userConstantMode; }

int G_D3D_ApplyUserShaders(int vertexFlag) {
  DeviceStateCache& c = StateCache();
  // Without the flag the vertex side counts as having no user shader, even when the slot is
  // filled, and a shader bound earlier is unbound below.
  const ShaderRecord* vs = vertexFlag ? LookupShader(g_user.vertexShader) : nullptr;
  void* vsObject = vs != nullptr ? vs->object : nullptr;
  // A user vertex shader reads 3D polygon vertices, so their declaration is bound with it;
  // G_D3D_CreateVertexDeclarations must have run before.
  if (vertexFlag && vsObject != nullptr) G_D3D_BindDeclarationObject(g_declarations[kModelDeclarationCount]);
  // The cache remembers the bound object, so the device is called only on a change. Null is a
  // value like the others here and unbinds the shader.
  if (c.vertexShader != vsObject) {
    G_D3D_BindShaderObject(1, vsObject);
    c.vertexShader = vsObject;
  }
  c.userVertexShader = vsObject != nullptr ? 1 : 0;
  const ShaderRecord* ps = LookupShader(g_user.pixelShader);
  void* psObject = ps != nullptr ? ps->object : nullptr;
  if (c.pixelShader != psObject) {
    G_D3D_BindShaderObject(0, psObject);
    c.pixelShader = psObject;
  }
  c.userPixelShader = psObject != nullptr ? 1 : 0;
  return 0;
}

void ResetUserShaderState() {
  std::memset(&g_user, 0, sizeof(g_user));
  // Only the mark is set; no constants are sent to the device here.
  StateCache().userConstantMode = 0;
}

// ---- vertex declarations ----

namespace {

// Base elements of a model vertex: position, then skinning weights and indices (kind 1
// four bones, kind 2 eight), normal, colours, and with normal maps tangent and binormal;
// the texture coordinates of the draw follow.
int ModelBaseElements(int normalMap, int skinning, VertexElement* out, uint16_t* end) {
  int n = 0;
  uint16_t at = 0;
  // Each element starts where the one before it ended, so the order of the calls is the memory
  // layout of the vertex.
  auto add = [&](uint8_t type, uint8_t usage, uint8_t index, uint16_t size) {
    out[n++] = VertexElement{0, at, type, 0, usage, index};
    at = static_cast<uint16_t>(at + size);
  };
  add(kDeclFloat3, kUsagePosition, 0, 12);
  for (int i = 0; i < skinning; ++i) {
    add(kDeclFloat4, kUsageBlendWeight, static_cast<uint8_t>(i), 16);
    add(kDeclUByte4, kUsageBlendIndices, static_cast<uint8_t>(i), 4);
  }
  add(kDeclFloat3, kUsageNormal, 0, 12);
  add(kDeclColor, kUsageColor, 0, 4);
  add(kDeclColor, kUsageColor, 1, 4);
  if (normalMap) {
    add(kDeclFloat3, kUsageTangent, 0, 12);
    add(kDeclFloat3, kUsageBinormal, 0, 12);
  }
  *end = at;
  // With normal maps and eight bones this is 10 elements and 12 + 40 + 12 + 8 + 24 = 96 bytes; the
  // plain vertex has 4 elements and 32 bytes.
  return n;
}

// The same values as Direct3D's D3DDECL_END, where type 17 means unused.
void EndElements(VertexElement* out, int n) { out[n] = VertexElement{0xFF, 0, 17, 0, 0, 0}; }

}  // namespace

int G_D3D_CreateVertexDeclarations() {
  G_D3D_DestroyVertexDeclarations();
  // The longest list is 10 base elements, 8 texture coordinates and the end mark, 19 in all.
  VertexElement elements[32];
  int index = 0;
  for (int normalMap = 0; normalMap < 2; ++normalMap)
    for (int skinning = 0; skinning < 3; ++skinning)
      for (int extra = 0; extra <= 8; ++extra) {
        uint16_t base = 0;
        int n = ModelBaseElements(normalMap, skinning, elements, &base);
        for (int t = 0; t < extra; ++t)
          elements[n++] = VertexElement{0, static_cast<uint16_t>(base + 16 * t), kDeclFloat4, 0, kUsageTexCoord,
                                        static_cast<uint8_t>(t)};
        EndElements(elements, n);
        // The slot is (normalMap * 3 + skinning) * 9 + extra, so normal maps, eight bones and 8
        // coordinates give 53. Changing the loops or their order moves every slot, and
        // kModelDeclarationCount has to match the 54 they make.
        g_declarations[index++] = G_D3D_CreateDeclarationObject(elements);
      }
  // The 3D polygon vertex: its two texture coordinates overlap by one float.
  const VertexElement polygon[] = {{0, 0, kDeclFloat3, 0, kUsagePosition, 0},  {0, 12, kDeclFloat3, 0, kUsageNormal, 0},
                                   {0, 24, kDeclColor, 0, kUsageColor, 0},     {0, 28, kDeclColor, 0, kUsageColor, 1},
                                   {0, 32, kDeclFloat2, 0, kUsageTexCoord, 0}, {0, 36, kDeclFloat2, 0, kUsageTexCoord, 1},
                                   {0xFF, 0, 17, 0, 0, 0}};
  // The second coordinate pair starts at byte 36 and ends at 44, the size of one polygon vertex.
  g_declarations[kModelDeclarationCount] = G_D3D_CreateDeclarationObject(polygon);
  return 0;
}

void G_D3D_DestroyVertexDeclarations() {
  for (void*& d : g_declarations) {
    G_D3D_ReleaseDeviceObject(d);
    // Cleared so that a second destroy, or the one at the start of creation, does not release an
    // object twice.
    d = nullptr;
  }
}

int GetVertexDeclarationCount() {
  int n = 0;
  // Counts the objects that exist, so a declaration the device refused lowers the number.
  for (void* d : g_declarations) n += d != nullptr ? 1 : 0;
  return n;
}
