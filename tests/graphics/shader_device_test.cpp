// Shaders, shader constants and vertex/index buffers on the real Direct3D 9 device under
// Xvfb: every shader of the built-in archive is accepted by the device, handles and
// constants keep their rules, and buffers and shaders come back after device loss.
#include <gtest/gtest.h>

#include "engine/system/engine_state.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "engine/graphics/device_restore.h"
#include "engine/graphics/filter/filter_pass.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/graphics_system.h"
#include "engine/graphics/shader_buffers.h"
#include "engine/graphics/shaders.h"
#include "engine/graphics/state_cache.h"
#include "tests/graphics/started_device_fixture.h"

namespace {

// Runs the shader and buffer handle API against a started Direct3D 9 device, so the device itself
// accepts or rejects the shader code. The tests get code by archive file name or from lookup
// functions, turn it into integer handles, and check that handles of the wrong kind, stale handles
// and out-of-range writes return -1. Each test starts the graphics system and stops it again, and
// the shader live count must then be zero. The buffer test also releases and recovers the device,
// expecting the handles and the stored data to outlive the device objects.
const char* const kFilterFiles[] = {
    "Mono.pso", "Gauss_08Pixel_PS.pso", "Gauss_16Pixel_PS.pso", "Gauss_32Pixel_PS.pso", "DownScaleX2.pso",
    "DownScaleX4.pso", "DownScaleX8.pso", "BrightClipLess.pso", "BrightClipFillLess.pso", "BrightClipGreater.pso",
    "BrightClipFillGreater.pso", "Hsb_RGB_TO_HSB.pso", "Hsb_HSB_TO_RGB.pso", "Hsb_HSB_HLOCK.pso", "Invert.pso",
    "Level.pso", "TwoColor.pso", "GradientMap.pso", "GradientMapRev.pso", "PremultipliedAlpha.pso",
    "BasBF_Normal.pso", "BasBF_Multiple.pso", "BasBF_Difference.pso", "BasBF_Add.pso", "BasBF_Screen.pso",
    "BasBF_Overlay.pso", "BasBF_Dodge.pso", "BasBF_Burn.pso", "BasBF_Darken.pso", "BasBF_Lighten.pso",
    "BasBF_SoftLight.pso", "BasBF_HardLight.pso", "BasBF_Exclusion.pso", "BasBF_Normal_AlphaCh.pso",
    "BasBF_Add_AlphaCh.pso", "BasBF_Multiple_AOnly.pso", "RGBAMix_Base.pso", "RGBAMix_SRSGSBBA.pso",
    "RGBAMix_SRSRSRBA.pso", "RGBAMix_SGSGSGBR.pso"};

// Bytes of a token stream up to and with its end token.
int CodeLength(const void* code) {
  const auto* t = static_cast<const uint32_t*>(code);
  // Counting starts at 1 so that the end token is included: with the end token at index 3, n stops
  // at 4 and the result is 16 bytes. The scan has no upper bound, so the code passed in must
  // contain an end token.
  int n = 1;
  while (t[n - 1] != 0x0000FFFFu) ++n;
  return 4 * n;
}

class ShaderDevice : public StartedDeviceTest<> {
 protected:
  void SetUp() override {
    StartDevice();
    ASSERT_EQ(1, D3DLayer().shadersOn);
  }
  void TearDown() override {
    // Stopped here, ahead of StopDevice, so that the live count is read after shutdown; shaders a
    // test leaves undeleted must be gone by then. StopDevice stops the system a second time and
    // then checks for leaks.
    StopGraphicsSystem();
    EXPECT_EQ(0, GetShaderLiveCount());
    StopDevice();
  }
};

TEST_F(ShaderDevice, EveryBuiltinShaderIsAcceptedByTheDevice) {
  for (const char* name : kFilterFiles) {
    const int h = CreateShaderFromBuiltinArchive(name, 0);
    EXPECT_NE(-1, h) << name;
    EXPECT_EQ(0, DeleteShaderHandle(h)) << name;
  }
  for (int i = 0; i < 256; ++i) {
    int size = 0;
    const void* code = RgbaMixShaderCode(i, &size);
    ASSERT_NE(nullptr, code) << i;
    const int h = CreateShaderHandle(0, code, size);
    EXPECT_NE(-1, h) << i;
    // Deleted inside the loop, so the 256 variants are never alive together.
    DeleteShaderHandle(h);
  }
  EXPECT_NE(nullptr, BuiltinShaderCode(1, 32774));
  EXPECT_NE(nullptr, BuiltinShaderCode(0, 2454));
  EXPECT_EQ(nullptr, BuiltinShaderCode(0, 0));
  EXPECT_EQ(-1, CreateShaderFromBuiltinArchive("Missing.pso", 0));
  EXPECT_EQ(55, GetVertexDeclarationCount());
}

TEST_F(ShaderDevice, HandlesRefuseStaleWrongKindAndBadCode) {
  ArchiveState* archive = BuiltinShaderArchive();
  ASSERT_NE(nullptr, archive);
  const int pixel = CreateShaderFromBuiltinArchive("Invert.pso", 0);
  const int vertex = CreateShaderHandle(1, BuiltinShaderCode(1, 32774), CodeLength(BuiltinShaderCode(1, 32774)));
  ASSERT_NE(-1, pixel);
  ASSERT_NE(-1, vertex);
  // Bits 27 to 30 of a handle hold its kind: 12 for a shader here, 14 and 15 for the vertex and
  // index buffers below. This is how a handle passed to the wrong function can be told apart.
  EXPECT_EQ(12, (pixel >> 27) & 0xF);
  EXPECT_EQ(0, GetShaderConstantTableCount(pixel));
  EXPECT_EQ(-1, SetUserPixelShader(vertex));
  EXPECT_EQ(0, SetUserPixelShader(pixel));
  EXPECT_EQ(pixel, GetUserPixelShader());
  EXPECT_EQ(0, SetUserPixelShader(0));
  // Texture slots run from 0 to 15, so 16 is refused even with -1, which slot 15 accepts below.
  EXPECT_EQ(-1, SetUserShaderTexture(16, -1));
  EXPECT_EQ(-1, SetUserShaderTexture(0, 12345));
  EXPECT_EQ(0, SetUserShaderTexture(15, -1));
  // The last word is the end token, so with the full 16 bytes the length is in order and the
  // refusal has to come from the content. With a length of 4 the end token lies outside the
  // caller's range.
  const uint32_t garbage[4] = {0xFFFF0200u, 0x12345678u, 0x9ABCDEF0u, 0x0000FFFFu};
  EXPECT_EQ(-1, CreateShaderHandle(0, garbage, sizeof(garbage)));
  EXPECT_EQ(-1, CreateShaderHandle(0, garbage, 4));
  EXPECT_EQ(-1, CreateShaderHandle(0, nullptr, 64));
  EXPECT_EQ(0, DeleteShaderHandle(pixel));
  EXPECT_EQ(-1, DeleteShaderHandle(pixel));
  EXPECT_EQ(-1, SetUserPixelShader(pixel));
  const int live = GetShaderLiveCount();
  const int again = CreateShaderFromBuiltinArchive("Invert.pso", 0);
  // A new shader must not get the deleted one's handle value, or a stale copy of that handle would
  // reach it.
  EXPECT_NE(pixel, again);
  EXPECT_EQ(live + 1, GetShaderLiveCount());
}

// Bytes at the very end of a readable page whose next page cannot be read: a reader
// that goes one byte past them faults.
class PageEndBytes {
 public:
  // Commits two pages and makes the second unreadable, then places the bytes so that the last one
  // touches the border: 100 bytes with a 4096-byte page start at offset 3996. The length must not
  // exceed one page. If a step fails, at() stays null, which the tests check before use.
  PageEndBytes(const void* bytes, int length) {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    page_ = info.dwPageSize;
    block_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old = 0;
    if (block_ == nullptr || !VirtualProtect(block_ + page_, page_, PAGE_NOACCESS, &old)) return;
    at_ = block_ + page_ - length;
    std::memcpy(at_, bytes, static_cast<size_t>(length));
  }
  ~PageEndBytes() {
    // Also runs when only the protection step failed, since block_ is set by then. MEM_RELEASE
    // requires a size of 0 and frees both pages.
    if (block_ != nullptr) VirtualFree(block_, 0, MEM_RELEASE);
  }
  const void* at() const { return at_; }

 private:
  size_t page_ = 0;
  uint8_t* block_ = nullptr;
  uint8_t* at_ = nullptr;
};

// The device reads shader code up to its end token and takes no length: code that does
// not end inside the caller's length is refused before the device reads past it, and
// code that ends exactly at the length's end is made.
TEST_F(ShaderDevice, CodeIsReadOnlyWithinTheCallersLength) {
  int size = 0;
  const auto* code = static_cast<const uint8_t*>(RgbaMixShaderCode(0, &size));
  ASSERT_NE(nullptr, code);
  // Makes sure the end token is the last word, so that cutting 4 bytes below removes exactly that
  // token.
  ASSERT_EQ(0x0000FFFFu, *reinterpret_cast<const uint32_t*>(code + size - 4));
  const int live = GetShaderLiveCount();
  {
    const PageEndBytes whole(code, size);
    ASSERT_NE(nullptr, whole.at());
    const int h = CreateShaderHandle(0, whole.at(), size);
    EXPECT_NE(-1, h);
    EXPECT_EQ(0, DeleteShaderHandle(h));
  }
  // Without its end token, and cut inside its last instructions: the caller's bytes end
  // at the unreadable page.
  for (int cut : {4, 8, 12, 16}) {
    SCOPED_TRACE(cut);
    const PageEndBytes part(code, size - cut);
    ASSERT_NE(nullptr, part.at());
    EXPECT_EQ(-1, CreateShaderHandle(0, part.at(), size - cut));
  }
  EXPECT_EQ(live, GetShaderLiveCount());
}

TEST_F(ShaderDevice, UserConstantsKeepRangesAndTheDeviceHoldsOneSet) {
  float data[8][4] = {};
  // 250 + 6 = 256 just fits the vertex registers, while 7 would reach 257. For pixel registers 220
  // + 5 = 225 passes the limit of 224.
  EXPECT_EQ(0, SetUserVertexShaderConstants(250, &data[0][0], 6));
  EXPECT_EQ(-1, SetUserVertexShaderConstants(250, &data[0][0], 7));
  EXPECT_EQ(-1, SetUserVertexShaderConstants(-1, &data[0][0], 1));
  EXPECT_EQ(-1, SetUserPixelShaderConstants(220, &data[0][0], 5));
  EXPECT_EQ(1, GetUserConstantMode());
  data[1][2] = 0.75f;
  // Registers 10 and 11 are written, and the range to upload becomes 0 to 11, hence a count of 12.
  // data[1] lands in register 11, where the 0.75 is read back.
  EXPECT_EQ(0, SetUserPixelShaderConstants(10, &data[0][0], 2));
  int start = -1, count = -1;
  GetUserConstantRange(0, 0, &start, &count);
  EXPECT_EQ(0, start);
  EXPECT_EQ(12, count);
  EXPECT_FLOAT_EQ(0.75f, GetUserPixelShaderConstants(11)[2]);
  MarkPSConstantsDirty(0, 3, 4);  // inside: unchanged
  GetUserConstantRange(0, 0, &start, &count);
  EXPECT_EQ(12, count);
  // The vertex range still ends at 256 from the first call; the refused calls did not change it.
  GetUserConstantRange(1, 0, &start, &count);
  EXPECT_EQ(0, start);
  EXPECT_EQ(256, count);
  // Writing an engine constant gives the device the engine's set again.
  const float fog[4] = {1, 2, 3, 4};
  EXPECT_EQ(0, G_D3D_SetVSConstants(10, fog, 1));
  EXPECT_EQ(0, GetUserConstantMode());
}

TEST_F(ShaderDevice, BuffersRefuseBadWritesAndComeBackAfterDeviceLoss) {
  const int vb = CreateVertexBufferHandle(0, 4);
  const int ib = CreateIndexBufferHandle(0, 6);
  ASSERT_NE(-1, vb);
  ASSERT_NE(-1, ib);
  EXPECT_EQ(-1, CreateVertexBufferHandle(3, 4));
  EXPECT_EQ(-1, CreateIndexBufferHandle(0, 0));
  EXPECT_EQ(14, (vb >> 27) & 0xF);
  EXPECT_EQ(15, (ib >> 27) & 0xF);
  std::vector<uint8_t> vertices(4 * kPolygonVertexSize);
  // The pattern repeats only after 256 bytes, so shifted or partly restored data would show in the
  // later comparison.
  for (size_t i = 0; i < vertices.size(); ++i) vertices[i] = static_cast<uint8_t>(i * 7);
  const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
  EXPECT_EQ(0, WriteVertexBufferData(0, vertices.data(), 4, vb));
  EXPECT_EQ(-1, WriteVertexBufferData(0, vertices.data(), 5, vb));
  EXPECT_EQ(-1, WriteVertexBufferData(-1, vertices.data(), 1, vb));
  EXPECT_EQ(-1, WriteVertexBufferData(0, vertices.data(), 1, ib));
  EXPECT_EQ(0, WriteIndexBufferData(0, indices, 6, ib));
  // 4 + 3 = 7 indices would run past the 6 the buffer holds.
  EXPECT_EQ(-1, WriteIndexBufferData(4, indices, 3, ib));
  const int shader = CreateShaderFromBuiltinArchive("Invert.pso", 0);
  ASSERT_NE(-1, shader);
  // A device-side vertex buffer is expected only with hardware vertex processing; the index buffer
  // must have one either way.
  if (D3DLayer().hardwareVertexProcessing) {
    EXPECT_NE(nullptr, GetVertexBufferObject(vb));
  }
  EXPECT_NE(nullptr, GetIndexBufferObject(ib));

  ASSERT_EQ(0, ReleaseGraphicsDevice());
  // The handles stay valid while the device objects are gone, so callers must expect null between
  // release and recovery.
  EXPECT_EQ(nullptr, GetVertexBufferObject(vb));
  EXPECT_EQ(nullptr, GetIndexBufferObject(ib));
  ASSERT_EQ(0, RecoverLostDevice());
  ASSERT_EQ(1, GraphicsSystem().direct3DInUse);
  if (D3DLayer().hardwareVertexProcessing) {
    EXPECT_NE(nullptr, GetVertexBufferObject(vb));
  }
  EXPECT_NE(nullptr, GetIndexBufferObject(ib));
  // Compares the kept copies with what was first written, which also shows that the refused writes
  // above altered nothing.
  EXPECT_EQ(0, std::memcmp(vertices.data(), GetVertexBufferCopy(vb), vertices.size()));
  EXPECT_EQ(0, std::memcmp(indices, GetIndexBufferCopy(ib), sizeof(indices)));
  EXPECT_EQ(1, IsValidShaderHandle(shader, 0));
  // Fills entries 3 to 5, exactly up to the end. It comes after the comparison because it changes
  // the stored indices.
  EXPECT_EQ(0, WriteIndexBufferData(3, indices, 3, ib));
  EXPECT_EQ(55, GetVertexDeclarationCount());

  EXPECT_EQ(0, DeleteVertexBufferHandle(vb));
  EXPECT_EQ(-1, DeleteVertexBufferHandle(vb));
  EXPECT_EQ(-1, WriteVertexBufferData(0, vertices.data(), 1, vb));
  // The handle is both deleted and of the wrong kind; ib itself is left for the shutdown to free.
  EXPECT_EQ(-1, DeleteIndexBufferHandle(vb));
}

}  // namespace
