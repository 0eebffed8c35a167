// Numeric device-state codes the pure graphics code exchanges with the Direct3D 9
// back-end. Values are those of the device interface; only the ones used are named.
#pragma once
#include <cstdint>
#include <cstring>

namespace dc {

// render states
constexpr uint32_t kRsZEnable = 7, kRsFillMode = 8, kRsShadeMode = 9, kRsZWriteEnable = 14,
                   kRsAlphaTestEnable = 15, kRsSrcBlend = 19, kRsDestBlend = 20, kRsCullMode = 22,
                   kRsZFunc = 23, kRsAlphaRef = 24, kRsAlphaFunc = 25, kRsDitherEnable = 26,
                   kRsAlphaBlendEnable = 27, kRsFogEnable = 28, kRsSpecularEnable = 29,
                   kRsFogColor = 34, kRsFogStart = 36, kRsFogEnd = 37, kRsFogDensity = 38,
                   kRsTextureFactor = 60, kRsLighting = 137, kRsAmbient = 139, kRsFogVertexMode = 140,
                   kRsNormalizeNormals = 143, kRsDiffuseMaterialSource = 145,
                   kRsSpecularMaterialSource = 146, kRsAmbientMaterialSource = 147, kRsBlendOp = 171,
                   kRsDepthBias = 195;

// sampler states and filters
constexpr uint32_t kSampAddressU = 1, kSampAddressV = 2, kSampAddressW = 3, kSampMagFilter = 5,
                   kSampMinFilter = 6, kSampMipFilter = 7, kSampMaxAnisotropy = 10;
// As a mip filter, kTexfNone turns mipmapping off; kTexfAnisotropic is bounded by
// kSampMaxAnisotropy.
constexpr uint32_t kTexfNone = 0, kTexfPoint = 1, kTexfLinear = 2, kTexfAnisotropic = 3;
constexpr uint32_t kAddressClamp = 3;

// texture-stage states, operations and arguments
constexpr uint32_t kTssColorOp = 1, kTssColorArg1 = 2, kTssColorArg2 = 3, kTssAlphaOp = 4,
                   kTssAlphaArg1 = 5, kTssAlphaArg2 = 6, kTssTexCoordIndex = 11,
                   kTssTextureTransformFlags = 24, kTssResultArg = 28;
// kTopDisable as a stage's colour operation also ends the chain: later stages do not run. These
// are ints, while setTextureStageState takes its value as uint32_t.
constexpr int kTopDisable = 1, kTopSelectArg1 = 2, kTopSelectArg2 = 3, kTopModulate = 4,
              kTopModulate2x = 5, kTopModulate4x = 6, kTopAdd = 7, kTopSubtract = 10,
              kTopBlendDiffuseAlpha = 12, kTopBlendCurrentAlpha = 16;
// kTaComplement is a modifier bit, not a source: kTaTexture | kTaComplement is 0x12 and reads one
// minus the texture's value.
constexpr int kTaDiffuse = 0, kTaCurrent = 1, kTaTexture = 2, kTaTFactor = 3, kTaSpecular = 4,
              kTaTemp = 5, kTaComplement = 0x10;
constexpr uint32_t kTtffDisable = 0, kTtffCount3 = 3;

// blend factors and operations, comparisons, cull, shade, fill, fog, material source
constexpr int kBlendZero = 1, kBlendOne = 2, kBlendSrcColor = 3, kBlendSrcAlpha = 5,
              kBlendInvSrcAlpha = 6, kBlendInvDestColor = 10;
// Reverse subtraction gives destination minus source, each after its blend factor. Devices without
// it get the subtract emulation in draw_api.cpp.
constexpr int kBlendOpAdd = 1, kBlendOpRevSubtract = 3;
// The incoming value stands on the left: an alpha test of kCmpGreater with reference 0 drops alpha
// 0 and keeps 1 to 255.
constexpr uint32_t kCmpLessEqual = 4, kCmpGreater = 5, kCmpGreaterEqual = 7, kCmpAlways = 8;
// The name gives the winding that is dropped, not the one that is kept.
constexpr uint32_t kCullNone = 1, kCullCw = 2, kCullCcw = 3;
constexpr uint32_t kShadeFlat = 1, kShadeGouraud = 2;
// Linear fog reads kRsFogStart and kRsFogEnd; the two exponential modes read kRsFogDensity
// instead.
constexpr uint32_t kFogNone = 0, kFogExp = 1, kFogExp2 = 2, kFogLinear = 3;
constexpr uint32_t kMcsMaterial = 0, kMcsColor1 = 1, kMcsColor2 = 2;

// transforms
constexpr uint32_t kTsView = 2, kTsProjection = 3, kTsTexture0 = 16, kTsWorld = 256;

// primitives, clear flags
constexpr uint32_t kPtPointList = 1, kPtLineList = 2, kPtLineStrip = 3, kPtTriangleList = 4,
                   kPtTriangleStrip = 5, kPtTriangleFan = 6;
// Bits that combine: 3 clears colour and depth together. The device refuses a depth clear while no
// depth surface is set, which ChooseDepthSurface allows by returning null.
constexpr uint32_t kClearTarget = 1, kClearZBuffer = 2;
constexpr uint32_t kTexFilterNone = 0;

// surface formats
constexpr uint32_t kFmtR8G8B8 = 20, kFmtA8R8G8B8 = 21, kFmtX8R8G8B8 = 22, kFmtR5G6B5 = 23,
                   kFmtX1R5G5B5 = 24, kFmtA1R5G5B5 = 25, kFmtA4R4G4B4 = 26, kFmtR3G3B2 = 27,
                   kFmtA8 = 28, kFmtA8R3G3B2 = 29, kFmtX4R4G4B4 = 30, kFmtA2B10G10R10 = 31,
                   kFmtA8B8G8R8 = 32, kFmtX8B8G8R8 = 33, kFmtD16 = 80, kFmtD24X8 = 77, kFmtD32 = 71,
                   kFmtA16B16G16R16F = 113, kFmtA32B32G32R32F = 116;
// The first character lands in the lowest byte, so 'D', 'X', 'T', '1' gives 0x31545844.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
  // The uint8_t step stops a negative char from sign-extending over the other bytes; widening
  // before the shift keeps the top character out of a signed int's sign bit.
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}
// These codes differ only in their top byte, 0x31 to 0x35, so they cannot collide with the small
// numeric formats above.
constexpr uint32_t kFmtDxt1 = FourCC('D', 'X', 'T', '1'), kFmtDxt2 = FourCC('D', 'X', 'T', '2'),
                   kFmtDxt3 = FourCC('D', 'X', 'T', '3'), kFmtDxt4 = FourCC('D', 'X', 'T', '4'),
                   kFmtDxt5 = FourCC('D', 'X', 'T', '5');

// usage
constexpr uint32_t kUsageRenderTarget = 1;

}  // namespace dc

// A float render-state value as the device takes it: its bits.
inline uint32_t FloatBits(float f) {
  uint32_t u;
  // Copying the bytes keeps the bit pattern without breaking aliasing rules: 1.0f becomes
  // 0x3F800000, where a plain conversion would give 1.
  std::memcpy(&u, &f, sizeof(u));
  return u;
}
