/*
 * Checks the matrix and vector helpers against results worked out by hand. A matrix is 16 floats
 * stored row by row for row vectors, so a translation sits in elements 12 to 14. Functions that
 * can refuse their input return 0 or -1, and most refusals are tried on an output filled
 * beforehand, to show that it stays as it was. The screen size used by the perspective matrix is
 * shared state that outlives a call.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/graphics/matrix_math.h"

namespace {

// Takes at most 16 values, row by row; elements without a value stay 0.
Matrix44 Make(std::initializer_list<float> v) {
  Matrix44 m{};
  int i = 0;
  for (float f : v) m.m[i++] = f;
  return m;
}

// A tolerance of 0 asks for equal values, which is how untouched outputs are checked.
void ExpectNear(const Matrix44& a, const Matrix44& b, float tol = 1e-4f) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], tol) << "element " << i;
}

TEST(MatrixMath, PerspectiveFovCases) {
  Matrix44 m;
  // A 90 degree field gives cot(45) = 1 in element 5, and the ratio 0.75 scales that to 0.75 in
  // element 0. Depth is 101 / (101 - 1) = 1.01, and element 14 is -1 * 1.01.
  ASSERT_EQ(0, Mat4PerspectiveFov(&m, 3.14159265f / 2, 1.0f, 101.0f, 0.75f));
  EXPECT_NEAR(m.m[0], 0.75f, 1e-5f);
  EXPECT_NEAR(m.m[5], 1.0f, 1e-5f);
  EXPECT_NEAR(m.m[10], 1.01f, 1e-5f);
  EXPECT_NEAR(m.m[14], -1.01f, 1e-5f);
  EXPECT_EQ(m.m[11], 1.0f);
  EXPECT_EQ(m.m[15], 0.0f);

  Matrix44 untouched = Make({7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7});
  Matrix44 out = untouched;
  // Equal near and far planes would divide by zero.
  EXPECT_EQ(-1, Mat4PerspectiveFov(&out, 1.0f, 5.0f, 5.0f, 1.0f));
  ExpectNear(out, untouched, 0.0f);
  EXPECT_EQ(-1, Mat4PerspectiveFov(&out, 0.0f, 1.0f, 5.0f, 1.0f));

  SetMatrixMathScreenSize(1024, 768);
  // A negative ratio is replaced by the screen's height over width, 768 / 1024 = 0.75.
  ASSERT_EQ(0, Mat4PerspectiveFov(&m, 3.14159265f / 2, 1.0f, 101.0f, -1.0f));
  EXPECT_NEAR(m.m[0], 0.75f, 1e-5f);
  // Without this a later test would meet the 1024 x 768 set above.
  SetMatrixMathScreenSize(640, 480);
}

TEST(MatrixMath, OrthoAndViewport) {
  Matrix44 m;
  // Width 2 gives 2 / 2 = 1 on both axes at ratio 1; the depth range 0 to 10 gives 1 / 10.
  ASSERT_EQ(0, Mat4Ortho(&m, 2.0f, 0.0f, 10.0f, 1.0f));
  EXPECT_NEAR(m.m[0], 1.0f, 1e-6f);
  EXPECT_NEAR(m.m[5], 1.0f, 1e-6f);
  EXPECT_NEAR(m.m[10], 0.1f, 1e-6f);
  EXPECT_NEAR(m.m[14], 0.0f, 1e-6f);
  EXPECT_EQ(m.m[15], 1.0f);
  EXPECT_EQ(-1, Mat4Ortho(&m, 2.0f, 3.0f, 3.0f, 1.0f));

  // Centre and size become half sizes with y turned over: the point (1, 1) lands at (320 + 320,
  // -240 + 240) = (640, 0), the top right corner.
  ASSERT_EQ(0, Mat4Viewport(&m, 320.0f, 240.0f, 640.0f, 480.0f));
  ExpectNear(m, Make({320, 0, 0, 0, 0, -240, 0, 0, 0, 0, 1, 0, 320, 240, 0, 1}), 0.0f);
}

TEST(MatrixMath, LookAtAndZeroVectors) {
  Matrix44 m;
  Vec3f eye{0, 0, -10}, at{0, 0, 0}, up{0, 1, 0};
  ASSERT_EQ(0, Mat4LookAt(&m, &eye, &at, &up));
  // Looking along +z leaves the axes unchanged, and the eye at z = -10 moves the target to depth
  // 10.
  ExpectNear(m, Make({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 10, 1}));

  // eye == target and up along the view have no basis: out stays as it was.
  Matrix44 before = Make({2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2});
  m = before;
  EXPECT_EQ(-1, Mat4LookAt(&m, &eye, &eye, &up));
  ExpectNear(m, before, 0.0f);
  Vec3f along{0, 0, 1};
  EXPECT_EQ(-1, Mat4LookAt(&m, &eye, &at, &along));
  ExpectNear(m, before, 0.0f);

  Vec3f v{3, 4, 0};
  // Input and output are the same vector, so the length, 5, must be taken before a component is
  // overwritten.
  ASSERT_EQ(0, Vec3Normalize(&v, &v));
  EXPECT_NEAR(v.x, 0.6f, 1e-6f);
  EXPECT_NEAR(v.y, 0.8f, 1e-6f);
  Vec3f zero{0, 0, 0}, out{9, 9, 9};
  EXPECT_EQ(-1, Vec3Normalize(&out, &zero));
  EXPECT_EQ(9.0f, out.x);
  Vec3NormalizeXYZ(&out, 0, 0, 0);
  EXPECT_FALSE(std::isnan(out.x));
  EXPECT_EQ(9.0f, out.x);
}

TEST(MatrixMath, MultiplyInverseTranspose) {
  Matrix44 a = Make({1, 2, 3, 4, 0, 1, 4, 2, 5, 6, 0, 1, 1, 0, 2, 3});
  Matrix44 b = Make({2, 0, 1, 0, 1, 3, 0, 1, 0, 1, 1, 2, 4, 0, 0, 1});
  Matrix44 sep, inPlace = a;
  Mat4Multiply(&sep, &a, &b);
  // The output is also the left factor: writing elements early would spoil the rows still to be
  // read.
  Mat4Multiply(&inPlace, &inPlace, &b);
  ExpectNear(sep, inPlace, 0.0f);
  // (0,0) = 1*2 + 2*1 + 3*0 + 4*4 = 20; (3,3) = 1*0 + 0*1 + 2*2 + 3*1 = 7
  EXPECT_EQ(sep.m[0], 20.0f);
  EXPECT_EQ(sep.m[15], 7.0f);

  Matrix44 t;
  Mat4Transpose(&t, &a);
  EXPECT_EQ(t.m[1], a.m[4]);
  EXPECT_EQ(t.m[14], a.m[11]);

  Matrix44 vp;
  Mat4Viewport(&vp, 100, 50, 200, 100);
  Matrix44 rot = Make({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1});
  Matrix44 cases[] = {a, b, vp, rot};
  Matrix44 identity;
  Mat4Identity(&identity);
  for (const Matrix44& m : cases) {
    Matrix44 inv, product;
    ASSERT_EQ(0, Mat4Inverse(&inv, &m));
    Mat4Multiply(&product, &m, &inv);
    ExpectNear(product, identity, 1e-4f);
  }
  Matrix44 zeroRow = Make({1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 8, 1, 1, 1, 1});
  Matrix44 out = identity;
  // A row of zeros makes the determinant 0, so the identity in `out` must survive.
  EXPECT_EQ(-1, Mat4Inverse(&out, &zeroRow));
  ExpectNear(out, identity, 0.0f);
}

// The inverse is exact for scaled diagonals whose determinant float cannot hold (or holds
// only as a denormal); singular matrices, whatever their scale, are refused untouched.
TEST(MatrixMath, InverseAtLargeAndSmallScales) {
  struct Case {
    float d0, d1;
    // The determinant is d0 * d1: 1e40 overflows a float, 1e-40 is denormal, and 1e-8 is small yet
    // must not be taken for singular.
    int expected;
  } cases[] = {{1e20f, 1e20f, 0}, {1e-20f, 1e-20f, 0}, {1e-4f, 1e-4f, 0}, {1e20f, 1e-20f, 0}, {1e20f, 0.0f, -1}};
  for (const Case& c : cases) {
    Matrix44 m = Make({c.d0, 0, 0, 0, 0, c.d1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    Matrix44 inv = Make({7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7});
    ASSERT_EQ(c.expected, Mat4Inverse(&inv, &m)) << c.d0 << " " << c.d1;
    if (c.expected != 0) {
      EXPECT_EQ(inv.m[0], 7.0f);
      continue;
    }
    EXPECT_FLOAT_EQ(inv.m[0], 1.0f / c.d0);
    EXPECT_FLOAT_EQ(inv.m[5], 1.0f / c.d1);
    EXPECT_EQ(inv.m[10], 1.0f);
    EXPECT_EQ(inv.m[15], 1.0f);
    EXPECT_EQ(inv.m[1], 0.0f);
  }
  // Rows that are multiples of each other, at a large scale: singular.
  Matrix44 dependent = Make({1e10f, 2e10f, 0, 0, 2e10f, 4e10f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  Matrix44 out;
  EXPECT_EQ(-1, Mat4Inverse(&out, &dependent));
}

TEST(MatrixMath, TransformsAndDot) {
  Matrix44 m = Make({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1});
  Vec3f v{1, 2, 3}, out;
  Vec3TransformByMatrix(&out, &v, &m);
  // Row vector times matrix: x = 0 - 2 + 10 = 8, y = 1 + 20 = 21, z = 3 + 30 = 33. The rotation
  // below leaves out the last row's 10, 20, 30.
  EXPECT_EQ(out.x, 1 * 0 + 2 * -1 + 10.0f);
  EXPECT_EQ(out.y, 1 * 1 + 20.0f);
  EXPECT_EQ(out.z, 33.0f);
  Vec3RotateByMatrix(&out, &v, &m);
  EXPECT_EQ(out.x, -2.0f);
  EXPECT_EQ(out.y, 1.0f);
  EXPECT_EQ(out.z, 3.0f);
  Vec3TransformPoint(&v, &v, &m);
  EXPECT_EQ(v.x, 8.0f);
  Vec3f a{1, 2, 3}, b{4, 5, 6};
  EXPECT_EQ(Vec3Dot(&a, &b), 32.0f);
}

TEST(MatrixMath, ClipRectToRectTable) {
  struct Case {
    RECT rect, clip, expect;
  } cases[] = {
      {{10, 10, 50, 50}, {0, 0, 40, 30}, {10, 10, 40, 30}},
      {{60, 60, 70, 70}, {0, 0, 40, 30}, {40, 30, 40, 30}},
      {{20, 5, 10, 15}, {0, 0, 100, 100}, {20, 5, 20, 15}},
      {{-5, -5, 5, 5}, {0, 0, 10, 10}, {0, 0, 5, 5}},
      {{1, 20, 3, 10}, {0, 0, 100, 100}, {1, 20, 3, 20}},
  };
  for (const Case& c : cases) {
    RECT r = c.rect;
    // The result is never inverted: a rectangle wholly outside collapses onto the clip's edge, and
    // a right or bottom lying before its left or top is raised to it, as 10 becomes 20 in the
    // third case. Empty results still return 0.
    EXPECT_EQ(0, ClipRectToRect(&r, &c.clip));
    EXPECT_EQ(r.left, c.expect.left);
    EXPECT_EQ(r.top, c.expect.top);
    EXPECT_EQ(r.right, c.expect.right);
    EXPECT_EQ(r.bottom, c.expect.bottom);
  }
}

}  // namespace
