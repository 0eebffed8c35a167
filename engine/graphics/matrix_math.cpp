/*
 * Builds and combines the matrices that take points from world space to the screen, and clips
 * rectangles. Points are row vectors, so in a product the left matrix acts first. Sums are formed
 * in double and stored as float. Builders that can fail return -1 and leave their output as it
 * was. The screen size kept here serves only as the fallback aspect for the projections.
 */
#include "engine/graphics/matrix_math.h"

#include <cmath>
#include <cstring>

namespace {

int g_screenWidth = 640;
int g_screenHeight = 480;

// Aspect here is height over width, so 640 x 480 gives 0.75. Only a negative value asks for the
// fallback; zero is passed through.
float DefaultAspect(float aspect) {
  if (aspect >= 0.0f) return aspect;
  return static_cast<float>(g_screenHeight) / static_cast<float>(g_screenWidth);
}

// Squares are summed in double, since the square of a large float component would overflow a
// float.
float Length(double x, double y, double z) { return static_cast<float>(std::sqrt(x * x + y * y + z * z)); }

Vec3f Cross(const Vec3f& a, const Vec3f& b) {
  return Vec3f{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// A zero-length vector has no direction: refuse instead of dividing by zero.
bool NormalizeInPlace(Vec3f* v) {
  float len = Length(v->x, v->y, v->z);
  // Written as a negated test so that a NaN length is refused as well as zero.
  if (!(len > 0.0f)) return false;
  v->x /= len;
  v->y /= len;
  v->z /= len;
  return true;
}

}  // namespace

void SetMatrixMathScreenSize(int width, int height) {
  // Ignoring sizes that are not positive keeps the division in DefaultAspect away from zero.
  if (width <= 0 || height <= 0) return;
  g_screenWidth = width;
  g_screenHeight = height;
}

int Mat4Identity(Matrix44* out) {
  std::memset(out, 0, sizeof(*out));
  out->m[0] = out->m[5] = out->m[10] = out->m[15] = 1.0f;
  return 0;
}

int Mat4Multiply(Matrix44* out, const Matrix44* a, const Matrix44* b) {
  if (out == nullptr) return 0;
  // The product is built in a local, so `out` may be the same matrix as `a` or `b`.
  Matrix44 r;
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 4; ++col) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) sum += static_cast<double>(a->m[row * 4 + k]) * b->m[k * 4 + col];
      r.m[row * 4 + col] = static_cast<float>(sum);
    }
  }
  *out = r;
  return 0;
}

int Mat4Transpose(Matrix44* out, const Matrix44* m) {
  // A local copy is needed for transposing in place, where writes would overwrite elements not yet
  // read.
  Matrix44 r;
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) r.m[col * 4 + row] = m->m[row * 4 + col];
  *out = r;
  return 0;
}

namespace {

// Determinant of the 3x3 minor of m without row `skipRow` and column `skipCol`.
double Minor3(const double* m, int skipRow, int skipCol) {
  // Collects the nine remaining elements in row order, then expands along the first of the three
  // rows.
  double e[9];
  int n = 0;
  for (int r = 0; r < 4; ++r) {
    if (r == skipRow) continue;
    for (int c = 0; c < 4; ++c) {
      if (c == skipCol) continue;
      e[n++] = m[r * 4 + c];
    }
  }
  return e[0] * (e[4] * e[8] - e[5] * e[7]) - e[1] * (e[3] * e[8] - e[5] * e[6]) +
         e[2] * (e[3] * e[7] - e[4] * e[6]);
}

// Singular when the determinant is negligible beside the largest it could be for rows of
// these lengths (Hadamard's bound), so the test does not depend on the matrix's scale.
bool NearlySingular(const double* m, double det) {
  // The bound is the product of the row lengths. For diag(1e20, 1e20, 1, 1) both bound and
  // determinant are 1e40, so the ratio is 1 and the matrix counts as regular despite its scale.
  double bound = 1.0;
  for (int r = 0; r < 4; ++r) {
    const double* row = m + r * 4;
    bound *= std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2] + row[3] * row[3]);
  }
  // The negated comparison also reports a zero matrix (0 > 0 is false) and NaN as singular.
  return !(std::fabs(det) > bound * 1e-12);
}

}  // namespace

int Mat4Inverse(Matrix44* out, const Matrix44* m) {
  double src[16];
  for (int i = 0; i < 16; ++i) src[i] = m->m[i];
  double cof[16];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) cof[r * 4 + c] = (((r + c) & 1) ? -1.0 : 1.0) * Minor3(src, r, c);
  double det = 0.0;
  // Expands along the first row, reusing cofactors already computed for the inverse.
  for (int c = 0; c < 4; ++c) det += src[c] * cof[c];
  // Kept in double: a float determinant overflows (or vanishes) for ordinary matrices
  // with large or small scales, such as diag(1e20, 1e20, 1, 1).
  if (NearlySingular(src, det)) return -1;
  Matrix44 r;
  // Inverse = adjugate / det; the adjugate is the transposed cofactor matrix.
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) {
      // Row and column are swapped in the index, which does the transposing.
      float v = static_cast<float>(cof[col * 4 + row] / det);
      if (!std::isfinite(v)) return -1;  // an inverse float cannot hold
      r.m[row * 4 + col] = v;
    }
  *out = r;
  return 0;
}

// `fov` is the full vertical angle in radians. Depth maps near to 0 and far to 1 after the divide
// by w: with near 1 and far 101 the terms are 1.01 and -1.01, so z = 101 gives 101 / 101 = 1.
int Mat4PerspectiveFov(Matrix44* out, float fov, float nearZ, float farZ, float aspect) {
  aspect = DefaultAspect(aspect);
  if (std::fabs(farZ - nearZ) < 0.0001f) return -1;
  float s = std::sin(fov / 2.0f);
  // The sine vanishes for angles near 0 or a full turn, where the cotangent would blow up.
  if (std::fabs(s) < 0.0001f) return -1;
  float cot = std::cos(fov / 2.0f) / s;
  std::memset(out, 0, sizeof(*out));
  out->m[0] = aspect * cot;
  out->m[5] = cot;
  out->m[10] = farZ / (farZ - nearZ);
  // Copies view-space z into w, which produces the perspective divide.
  out->m[11] = 1.0f;
  out->m[14] = -nearZ * farZ / (farZ - nearZ);
  return 0;
}

// `size` is the visible height and the width is size / aspect. With size 480 and aspect 0.75, x =
// 320 and y = 240 both map to 1. w stays 1, so distance does not shrink anything.
int Mat4Ortho(Matrix44* out, float size, float nearZ, float farZ, float aspect) {
  aspect = DefaultAspect(aspect);
  if (std::fabs(nearZ - farZ) < 0.0001f) return -1;
  std::memset(out, 0, sizeof(*out));
  out->m[0] = 2.0f * aspect / size;
  out->m[5] = 2.0f / size;
  out->m[10] = 1.0f / (farZ - nearZ);
  out->m[14] = nearZ / (nearZ - farZ);
  out->m[15] = 1.0f;
  return 0;
}

int Mat4Viewport(Matrix44* out, float centreX, float centreY, float width, float height) {
  std::memset(out, 0, sizeof(*out));
  out->m[0] = width / 2.0f;
  // Negative because clip-space y points up and screen y points down. For 640 x 480 centred on
  // (320, 240), the clip corner (-1, 1) lands on (0, 0).
  out->m[5] = -height / 2.0f;
  out->m[10] = 1.0f;
  out->m[15] = 1.0f;
  out->m[12] = centreX;
  out->m[13] = centreY;
  return 0;
}

int Mat4LookAt(Matrix44* out, const Vec3f* eye, const Vec3f* target, const Vec3f* up) {
  // z runs from the eye to the target, which makes the view left-handed. The cross products use
  // unnormalised vectors, since only their directions matter before all three are normalised.
  Vec3f z{target->x - eye->x, target->y - eye->y, target->z - eye->z};
  Vec3f x = Cross(*up, z);
  Vec3f y = Cross(z, x);
  // eye == target or up parallel to the view: no camera basis, leave out untouched.
  if (!NormalizeInPlace(&x) || !NormalizeInPlace(&y) || !NormalizeInPlace(&z)) return -1;
  Matrix44 r;
  // The camera axes form the columns, so multiplying a row vector by this matrix takes its dot
  // product with each axis.
  r.m[0] = x.x, r.m[1] = y.x, r.m[2] = z.x, r.m[3] = 0.0f;
  r.m[4] = x.y, r.m[5] = y.y, r.m[6] = z.y, r.m[7] = 0.0f;
  r.m[8] = x.z, r.m[9] = y.z, r.m[10] = z.z, r.m[11] = 0.0f;
  // Moves the eye to the origin, measured along the camera's own axes.
  r.m[12] = -Vec3Dot(&x, eye);
  r.m[13] = -Vec3Dot(&y, eye);
  r.m[14] = -Vec3Dot(&z, eye);
  r.m[15] = 1.0f;
  *out = r;
  return 0;
}

int Vec3Normalize(Vec3f* out, const Vec3f* v) {
  Vec3f r = *v;
  if (!NormalizeInPlace(&r)) return -1;
  *out = r;
  return 0;
}

Vec3f* Vec3NormalizeXYZ(Vec3f* out, float x, float y, float z) {
  Vec3f r{x, y, z};
  // A zero vector leaves `out` unchanged, and the same pointer is returned either way, so the
  // caller gets no sign of it.
  if (NormalizeInPlace(&r)) *out = r;
  return out;
}

float Vec3Dot(const Vec3f* a, const Vec3f* b) {
  return static_cast<float>(static_cast<double>(a->x) * b->x + static_cast<double>(a->y) * b->y +
                            static_cast<double>(a->z) * b->z);
}

int Vec3TransformPoint(Vec3f* out, const Vec3f* v, const Matrix44* m) {
  // The temporary lets `out` and `v` be the same vector, which the function called below does not
  // allow for.
  Vec3f r;
  Vec3TransformByMatrix(&r, v, m);
  *out = r;
  return 0;
}

// Adds the translation row but does no divide by w. Components are written one at a time while `v`
// is still being read, so `out` must be a different vector.
Vec3f* Vec3TransformByMatrix(Vec3f* out, const Vec3f* v, const Matrix44* m) {
  const float* e = m->m;
  out->x = static_cast<float>(static_cast<double>(v->x) * e[0] + static_cast<double>(v->y) * e[4] +
                              static_cast<double>(v->z) * e[8] + e[12]);
  out->y = static_cast<float>(static_cast<double>(v->x) * e[1] + static_cast<double>(v->y) * e[5] +
                              static_cast<double>(v->z) * e[9] + e[13]);
  out->z = static_cast<float>(static_cast<double>(v->x) * e[2] + static_cast<double>(v->y) * e[6] +
                              static_cast<double>(v->z) * e[10] + e[14]);
  return out;
}

// Leaves the translation row out, which suits directions. `out` must not be `v` here either.
Vec3f* Vec3RotateByMatrix(Vec3f* out, const Vec3f* v, const Matrix44* m) {
  const float* e = m->m;
  out->x = static_cast<float>(static_cast<double>(v->x) * e[0] + static_cast<double>(v->y) * e[4] +
                              static_cast<double>(v->z) * e[8]);
  out->y = static_cast<float>(static_cast<double>(v->x) * e[1] + static_cast<double>(v->y) * e[5] +
                              static_cast<double>(v->z) * e[9]);
  out->z = static_cast<float>(static_cast<double>(v->x) * e[2] + static_cast<double>(v->y) * e[6] +
                              static_cast<double>(v->z) * e[10]);
  return out;
}

namespace {

void LimitTo(LONG* value, LONG low, LONG high) {
  if (*value > high)
    *value = high;
  else if (*value < low)
    *value = low;
}

}  // namespace

// Edges are clamped, never rejected: 700..800 against a clip of 0..640 becomes 640..640. Callers
// therefore test for an empty result themselves.
int ClipRectToRect(RECT* rect, const RECT* clip) {
  // An inverted rectangle is first collapsed to zero size, so its edges stay in order through the
  // clamping.
  if (rect->right < rect->left) rect->right = rect->left;
  if (rect->bottom < rect->top) rect->bottom = rect->top;
  LimitTo(&rect->bottom, clip->top, clip->bottom);
  LimitTo(&rect->top, clip->top, clip->bottom);
  LimitTo(&rect->right, clip->left, clip->right);
  LimitTo(&rect->left, clip->left, clip->right);
  return 0;
}
