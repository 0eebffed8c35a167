// Shaders: the built-in shader archive and its packs, user shader handles, the engine's
// and the user's shader constants (the device holds one set at a time), the user shader
// textures and pixel shader of the next draws, and the vertex declarations.
#pragma once
#include <cstdint>

struct ArchiveState;

constexpr int kMaxShaderHandles = 4096;
constexpr int kUserShaderTextures = 16;
constexpr int kUserVsFloatCount = 256, kUserPsFloatCount = 224, kUserIntCount = 16, kUserBoolCount = 16;
constexpr int kModelDeclarationCount = 54;

// The built-in shader archive: 1 when the main pack is loaded (or was already), else 0.
int LoadBuiltinShaderArchive();
int CloseBuiltinShaderArchive();
// The open archive, or null before it is loaded.
ArchiveState* BuiltinShaderArchive();
// Byte code of a main-pack entry (vertex table 0..98303, pixel table 0..41471) or of an
// RGBA mix pack entry (0..255, with its size); null for an empty entry.
const void* BuiltinShaderCode(int vertex, int index);
const void* RgbaMixShaderCode(int index, int* size);
// The device objects of the built-in shaders that drawing selects: made after the device
// (0, or -1 with the log line when one cannot be made) and released before it goes.
int G_D3D_CreateBuiltinShaderObjects();
void G_D3D_DestroyBuiltinShaderObjects();

// Whether `length` bytes of shader code are a token stream of the kind (vertex 1, pixel
// 0) that ends inside them: the version token, instructions and comments, the end token.
bool ShaderCodeEndsWithin(int vertex, const void* code, int length);
int CreateShaderHandle(int vertex, const void* code, int length);
int DeleteShaderHandle(int handle);
int DeleteAllShaders();
// 1 for a live ShaderHandle (of the given kind when kind is 0 or 1; -1 any), else 0.
int IsValidShaderHandle(int handle, int kind);
// A shader the engine keeps for its own use (graphic_handles.h's KeptHandle): forgotten
// when it is deleted. The kept handle, or 0 when none is kept.
struct KeptHandle;
int KeptShaderHandle(KeptHandle* kept);
// Keeps `handle` (-1 or 0 keep none) and returns it.
int KeepShader(KeptHandle* kept, int handle);
int GetShaderLiveCount();
// The shader's constant table entry count from its byte code (0 without one).
int GetShaderConstantTableCount(int handle);
// Device objects of user shaders: released before the device goes, made again from
// their code after it is back.
void G_D3D_ReleaseUserShaderObjects();
void G_D3D_RecreateUserShaderObjects();

int SetUserPixelShader(int handle);
int GetUserPixelShader();
int SetUserVertexShader(int handle);  // restores only; no drawing path sets one
int GetUserVertexShader();
int SetUserShaderTexture(int stage, int graphic);
int GetUserShaderTexture(int stage);
int SetUserVertexShaderConstants(int start, const float* data, int count);
int SetUserPixelShaderConstants(int start, const float* data, int count);
// Copies of the user float registers (for saving around a filter pass).
const float* GetUserVertexShaderConstants(int start);
const float* GetUserPixelShaderConstants(int start);
void MarkVSConstantsDirty(int kind, int start, int count);
void MarkPSConstantsDirty(int kind, int start, int count);
// The used range {start, count} of a user set kind (vertex 1 / pixel 0; kind 0 float,
// 1 int, 2 bool).
void GetUserConstantRange(int vertex, int kind, int* start, int* count);
// 0: the device holds the engine's constants; 1: the user's.
int G_D3D_UploadShaderConstants(int mode = 0);
int GetUserConstantMode();
// Binds the user pixel shader (and, with the flag, the user vertex shader and the user
// declaration) for the next draw.
int G_D3D_ApplyUserShaders(int vertexFlag);

int G_D3D_CreateVertexDeclarations();
void G_D3D_DestroyVertexDeclarations();
int GetVertexDeclarationCount();  // created declarations, model and polygon

// Forget everything shader-side before a graphics start (tests).
void ResetUserShaderState();
