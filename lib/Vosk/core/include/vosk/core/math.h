// Matrix and vector maths of the renderer.
//
// Matrices are 4x4 floats stored row by row and used with row vectors (p x M): the
// translation is row 3; a perspective of the console's form has [2][3] = -1 and [3][3] = 0.
// A 3x3 matrix is three float4 rows whose fourth component is 0. Angles are radians.
// Everything here is reentrant and allocation-free.
#pragma once

#include <cstdint>

namespace Vosk {

struct float2 {
    float x = 0.0f, y = 0.0f;
};

struct float3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
};

struct float4 {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
    float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
    bool operator==(const float4&) const = default;
};

inline float4 operator+(float4 a, float4 b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
inline float4 operator-(float4 a, float4 b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
inline float4 operator*(float4 a, float s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }
inline float4 operator-(float4 a) { return {-a.x, -a.y, -a.z, -a.w}; }

struct Matrix4 {
    float4 rows[4];
    float4& operator[](int r) { return rows[r]; }
    const float4& operator[](int r) const { return rows[r]; }
    bool operator==(const Matrix4&) const = default;
};

struct Matrix3 {
    float4 rows[3];
    float4& operator[](int r) { return rows[r]; }
    const float4& operator[](int r) const { return rows[r]; }
};

// The ordinary product A x B: (p x A) x B = p x (A x B).
Matrix4 multiply(const Matrix4& a, const Matrix4& b);
// Row vector times matrix.
float4 transform(const float4& p, const Matrix4& m);
// Inverse by adjugate and determinant; a singular matrix gives non-finite values.
Matrix4 inverse(const Matrix4& m);
float determinant(const Matrix4& m);

const Matrix4& identityMatrix();
Matrix4 translationMatrix(float4 t);
Matrix3 rotationMatrixY(float angle);
Matrix3 rotationMatrixX(float angle);
Matrix3 upper3x3(const Matrix4& m);
Matrix3 normalizeRows3x3(const Matrix3& m);
float trace3x3(const Matrix3& m);
float matrixDifference(const Matrix4& a, const Matrix4& b);
bool isAffine(const Matrix4& m);
bool isIdentity(const Matrix4& m);
bool isViewProjection(const Matrix4& m);
// Splits M = V x P into a rigid view V and a console-style perspective P.
void splitViewProjection(const Matrix4& m, Matrix4& view, Matrix4& perspective);
inline float lerp(float a, float b, float t) { return a + (b - a) * t; }
Matrix4 lerpMatrix(const Matrix4& a, const Matrix4& b, float t);
Matrix4 interpolateTransform(const Matrix4& previous, const Matrix4& current, bool translation, bool rotationScale,
                             bool perspective, float t);
float projectionNearPlane(const Matrix4& m);
float projectionFarPlane(const Matrix4& m);
float projectionFieldOfView(const Matrix4& m);
// Linear congruential generator; returns a value in [0, 1).
float randomFloat(std::uint32_t& state);
// Barycentric weights (u, v) of b and c for p in triangle (a, b, c), as (u, v, 0, 0).
float4 intersectLines2D(float2 p, float2 a, float2 b, float2 c);
// Unmatrix decomposition for row vectors. Returns false for a degenerate matrix.
bool decomposeMatrix(const Matrix4& m, float4& rotation, float3& scale, float3& skew, float3& translation, float4& perspective,
                     bool& flipped);

} // namespace Vosk
