// 4x4 matrices in the row-vector convention of Direct3D 9 (translation in row 3),
// three-float vectors, left-handed camera matrices and rectangle clipping.
#pragma once
#include "engine/system/platform_types.h"

struct Matrix44 {
  float m[16];  // element (r, c) at r * 4 + c
};

struct Vec3f {
  float x, y, z;
};

int Mat4Identity(Matrix44* out);
int Mat4Multiply(Matrix44* out, const Matrix44* a, const Matrix44* b);
int Mat4Transpose(Matrix44* out, const Matrix44* m);
int Mat4Inverse(Matrix44* out, const Matrix44* m);
int Mat4PerspectiveFov(Matrix44* out, float fov, float nearZ, float farZ, float aspect);
int Mat4Ortho(Matrix44* out, float size, float nearZ, float farZ, float aspect);
int Mat4Viewport(Matrix44* out, float centreX, float centreY, float width, float height);
int Mat4LookAt(Matrix44* out, const Vec3f* eye, const Vec3f* target, const Vec3f* up);

int Vec3Normalize(Vec3f* out, const Vec3f* v);
Vec3f* Vec3NormalizeXYZ(Vec3f* out, float x, float y, float z);
float Vec3Dot(const Vec3f* a, const Vec3f* b);
int Vec3TransformPoint(Vec3f* out, const Vec3f* v, const Matrix44* m);
Vec3f* Vec3TransformByMatrix(Vec3f* out, const Vec3f* v, const Matrix44* m);
Vec3f* Vec3RotateByMatrix(Vec3f* out, const Vec3f* v, const Matrix44* m);

int ClipRectToRect(RECT* rect, const RECT* clip);

// The screen size that a negative aspect falls back to (the graphics layer keeps it
// current; 640 x 480 until set).
void SetMatrixMathScreenSize(int width, int height);
