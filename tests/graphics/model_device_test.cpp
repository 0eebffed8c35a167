// Model device resources on the real device: static buffers of a base and dynamic buffers
// of its instances are released with the device and rebuilt after it is back; the tables
// refuse bad handles; material textures, the normal map and the toon ramp.
#include <gtest/gtest.h>

#include "engine/system/engine_state.h"

#include <cmath>
#include <vector>

#include "engine/graphics/device_restore.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/graphics_system.h"
#include "engine/graphics/model_resources.h"
#include "engine/graphics/texture_upload.h"
#include "tests/graphics/started_device_fixture.h"
#include "tests/graphics/graphic_fixtures.h"

namespace {

// Runs model bases, instances and their textures on a started graphics device, then takes the
// device away and brings it back to see what survives. The device starts before the model system
// and stops after it, so model resources have a device for their whole life. Handles stay the same
// across a loss, while the buffers and pixels behind them are made anew. Two further tests compare
// prepared texture pixels with values worked out by hand.
class ModelDevice : public StartedDeviceTest<> {
 protected:
  void SetUp() override {
    StartDevice();
    ASSERT_EQ(0, InitModelSystem());
  }
  void TearDown() override {
    // Ending the model system has to clear bases a test left behind, so the counts are read after
    // it.
    EndModelSystem();
    EXPECT_EQ(0, GetModelBaseCount());
    EXPECT_EQ(0, GetModelInstanceCount());
    StopDevice();
  }
};

// The meshes pass sizeof(Vertex), 16 bytes here, as their stride, so a change to these fields
// changes the layout they describe.
struct Vertex {
  float x, y, z;
  uint32_t color;
};

TEST_F(ModelDevice, BuffersGoWithTheDeviceAndComeBack) {
  // 16384 is a quarter turn, where the sine peaks.
  EXPECT_NEAR(1.0f, ModelSine(16384), 1e-6f);
  EXPECT_NEAR(0.0f, ModelSine(0), 1e-6f);
  std::vector<Vertex> vertices(4, Vertex{1, 2, 3, 0xFFFFFFFFu});
  const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
  ModelMeshDesc plain{4, sizeof(Vertex), 6, 0, 0, 0, 0, 0x42, vertices.data(), indices};
  ModelMeshDesc skinned = plain;
  skinned.skinning = 2;
  skinned.perInstance = 1;
  const ModelMeshDesc meshes[3] = {plain, plain, skinned};  // two share one node
  const int base = AddModelBase(meshes, 3, nullptr, 0);
  ASSERT_NE(-1, base);
  // Three meshes give two nodes: the plain pair shares one, the skinned mesh has its own.
  EXPECT_EQ(2, GetModelBaseBufferNodeCount(base));
  const int instance = AddModelInstance(base);
  ASSERT_NE(-1, instance);
  // Bits 27 to 30 of an instance handle hold the tag 10.
  EXPECT_EQ(10, (instance >> 27) & 0xF);
  // Mesh 0 is not marked perInstance, so it has no dynamic buffer; mesh 2 is.
  EXPECT_EQ(nullptr, GetModelInstanceDynamicBuffer(instance, 0));
  EXPECT_NE(nullptr, GetModelInstanceDynamicBuffer(instance, 2));

  ASSERT_EQ(0, ReleaseGraphicsDevice());
  // The base itself is still in its table; only its buffer nodes are gone.
  EXPECT_EQ(0, GetModelBaseBufferNodeCount(base));
  EXPECT_EQ(nullptr, GetModelInstanceDynamicBuffer(instance, 2));
  ASSERT_EQ(0, RecoverLostDevice());
  EXPECT_EQ(2, GetModelBaseBufferNodeCount(base));
  EXPECT_NE(nullptr, GetModelInstanceDynamicBuffer(instance, 2));

  // The instance holds the base: releasing the base's own reference keeps it.
  EXPECT_EQ(0, ReleaseModelBase(base));
  EXPECT_EQ(1, GetModelBaseCount());
  EXPECT_EQ(0, DeleteModelInstance(instance));
  EXPECT_EQ(0, GetModelBaseCount());
  EXPECT_EQ(-1, DeleteModelInstance(instance));
  EXPECT_EQ(-1, ReleaseModelBase(base));
  // 12345 has 0 in the tag bits instead of 10; the next handle has 1 there, with 99 below.
  EXPECT_EQ(-1, DeleteModelInstance(12345));
  EXPECT_EQ(-1, ReleaseModelBase(0x8000000 | 99));
  ModelMeshDesc bad = plain;
  bad.extraTexCoords = 9;
  EXPECT_EQ(-1, AddModelBase(&bad, 1, nullptr, 0));
  EXPECT_EQ(-1, AddModelInstance(base));
}

// Heights 0 and 255 in alternate columns: the normal of (x, y) follows the difference
// to the next column (wrapping at the edge).
TEST_F(ModelDevice, NormalMapAndPowerOfTwoSize) {
  const Bytes png = MakePng(4, 4, [](int x, int) { return (x % 2 ? 0xFFFFFFFFu : 0xFF000000u); });
  PixelImage image{}, alpha{};
  ASSERT_EQ(0, PrepareModelTextureImage(&image, &alpha, png.data(), int(png.size()), nullptr, 0, 1, 2.0f, 0));
  ASSERT_EQ(4, image.width);
  for (int x = 0; x < 4; ++x) {
    const float gx = x % 2 ? -255.0f : 255.0f;
    // An even column has gx = 255, giving (-2, 0, 4) with length 4.472 and the colour (70, 127,
    // 241); an odd one gives red 184. Column 3 wraps to column 0.
    float n[3] = {-2.0f * gx / 255.0f, 0.0f, 4.0f};
    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    int r, g, b, a;
    GetPixelImagePixel(&image, x, 1, &r, &g, &b, &a);
    EXPECT_EQ(int((n[0] / len + 1) * 127.5f), r) << x;
    // Rows are alike, so there is no vertical slope, and 127.5 is cut to 127.
    EXPECT_EQ(int((n[1] / len + 1) * 127.5f), g) << x;
    EXPECT_EQ(int((n[2] / len + 1) * 127.5f), b) << x;
  }
  FreePixelImage(&image);
  FreePixelImage(&alpha);
  const Bytes odd = MakePng(3, 5, [](int, int) { return 0xFF336699u; });
  // Only the second picture is given, yet both outputs are filled. Each side grows separately to
  // the next power of two: 3 to 4, 5 to 8.
  ASSERT_EQ(0, PrepareModelTextureImage(&image, &alpha, nullptr, 0, odd.data(), int(odd.size()), 0, 1.0f, 1));
  EXPECT_EQ(4, image.width);
  EXPECT_EQ(8, image.height);
  EXPECT_EQ(4, alpha.width);
  EXPECT_EQ(8, alpha.height);
  FreePixelImage(&image);
  FreePixelImage(&alpha);
  EXPECT_EQ(-1, PrepareModelTextureImage(&image, &alpha, "junk", 4, nullptr, 0, 0, 1.0f, 0));
}

TEST_F(ModelDevice, ToonRampAndMaterialTexturesReload) {
  GraphicCreateSettings s;
  InitGraphicCreateSettings(&s);
  const int ramp = MakeEmptyGraphic(&s, 256, 8, 0, 0);
  // Success returns the handle passed in, not a new one.
  ASSERT_EQ(ramp, MakeToonRampTexture(ramp));
  PixelImage img{};
  ASSERT_EQ(0, ReadGraphicIntoPixelImage(ramp, &img, nullptr));
  // With 256 columns the level equals x; row 7 is the last, so the ramp must reach the bottom.
  for (int x : {0, 85, 200, 255}) {
    int r, g, b, a;
    GetPixelImagePixel(&img, x, 7, &r, &g, &b, &a);
    EXPECT_EQ(x, r);
    EXPECT_EQ(x, b);
  }
  FreePixelImage(&img);

  const Bytes png = MakePng(8, 8, [](int, int) { return 0xFF204080u; });
  const ModelMaterialDesc material{png.data(), int(png.size()), nullptr, 0, 0, 1.0f};
  std::vector<Vertex> vertices(3, Vertex{0, 0, 0, 0});
  const uint16_t indices[3] = {0, 1, 2};
  const ModelMeshDesc mesh{3, sizeof(Vertex), 3, 0, 0, 0, 0, 0x42, vertices.data(), indices};
  // This base is not released here; EndModelSystem in TearDown drops it.
  const int base = AddModelBase(&mesh, 1, &material, 1);
  ASSERT_NE(-1, base);
  const int texture = GetModelMaterialGraphic(base, 0);
  ASSERT_EQ(1, IsValidGraphicHandle(texture));
  ASSERT_EQ(0, ReleaseGraphicsDevice());
  ASSERT_EQ(0, RecoverLostDevice());
  EXPECT_EQ(texture, GetModelMaterialGraphic(base, 0));
  // An unchanged handle alone would not prove the reload, so the pixels are read back from the new
  // device.
  ASSERT_EQ(0, ReadGraphicIntoPixelImage(texture, &img, nullptr));
  int r, g, b, a;
  GetPixelImagePixel(&img, 3, 3, &r, &g, &b, &a);
  EXPECT_EQ(0x20, r);
  EXPECT_EQ(0x40, g);
  EXPECT_EQ(0x80, b);
  FreePixelImage(&img);
}

}  // namespace
