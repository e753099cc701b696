/*
 * Matrix and vector arithmetic for row vectors: a point is multiplied from the left, and
 * translation sits in row 3. On top of the basic products and the inverse, it takes matrices
 * apart, either into a view and a projection or into rotation, scale, skew, translation and
 * perspective. determinant and inverse share one cofactor expansion over a flat copy of the
 * matrix. The functions keep no state between calls; randomFloat advances a state that the caller
 * owns.
 */
#include "vosk/core/math.h"

#include <algorithm>
#include <cmath>

namespace Vosk {

namespace {
float length3(const float4& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
float dot3(const float4& a, const float4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float4 cross3(const float4& a, const float4& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
} // namespace

// Row i of the result is row i of a carried through b, so with row vectors the product applies a
// first and b second.
Matrix4 multiply(const Matrix4& a, const Matrix4& b) {
    Matrix4 r;
    for (int i = 0; i < 4; i++) {
        r[i] = b[0] * a[i].x + b[1] * a[i].y + b[2] * a[i].z + b[3] * a[i].w;
    }
    return r;
}

float4 transform(const float4& p, const Matrix4& m) { return m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3] * p.w; }

namespace {
// Cofactor helpers over a flat row-major array.
void adjugate(const float* m, float* inv) {
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] + m[13] * m[6] * m[11] -
             m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] - m[12] * m[6] * m[11] +
             m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] + m[12] * m[5] * m[11] -
             m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] - m[12] * m[5] * m[10] +
              m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] - m[13] * m[2] * m[11] +
             m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] + m[12] * m[2] * m[11] -
             m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] - m[12] * m[1] * m[11] +
             m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] + m[12] * m[1] * m[10] -
              m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] + m[13] * m[2] * m[7] -
             m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] - m[12] * m[2] * m[7] +
             m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] + m[12] * m[1] * m[7] -
              m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] - m[12] * m[1] * m[6] +
              m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] - m[9] * m[2] * m[7] +
             m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] + m[8] * m[2] * m[7] -
             m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] - m[8] * m[1] * m[7] +
              m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] + m[8] * m[1] * m[6] -
              m[8] * m[2] * m[5];
}

void toFlat(const Matrix4& m, float* f) {
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            f[r * 4 + c] = m[r][c];
        }
    }
}
} // namespace

float determinant(const Matrix4& m) {
    float f[16], adj[16];
    toFlat(m, f);
    adjugate(f, adj);
    // Row 0 times the first column of the adjugate is the cofactor expansion along row 0.
    return f[0] * adj[0] + f[1] * adj[4] + f[2] * adj[8] + f[3] * adj[12];
}

Matrix4 inverse(const Matrix4& m) {
    float f[16], adj[16];
    toFlat(m, f);
    adjugate(f, adj);
    float det = f[0] * adj[0] + f[1] * adj[4] + f[2] * adj[8] + f[3] * adj[12];
    // There is no test for a zero determinant here; a singular matrix gives infinities or NaN.
    // decomposeMatrix therefore checks the determinant before it calls this.
    float invDet = 1.0f / det;
    Matrix4 r;
    for (int i = 0; i < 4; i++) {
        for (int c = 0; c < 4; c++) {
            r[i][c] = adj[i * 4 + c] * invDet;
        }
    }
    return r;
}

const Matrix4& identityMatrix() {
    static const Matrix4 identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    return identity;
}

Matrix4 translationMatrix(float4 t) {
    Matrix4 m = identityMatrix();
    m[3] = {t.x, t.y, t.z, 1.0f};
    return m;
}

Matrix3 rotationMatrixY(float a) {
    float c = std::cos(a), s = std::sin(a);
    return {{{c, 0, s, 0}, {0, 1, 0, 0}, {-s, 0, c, 0}}};
}

Matrix3 rotationMatrixX(float a) {
    float c = std::cos(a), s = std::sin(a);
    return {{{1, 0, 0, 0}, {0, c, -s, 0}, {0, s, c, 0}}};
}

Matrix3 upper3x3(const Matrix4& m) {
    Matrix3 r;
    for (int i = 0; i < 3; i++) {
        r[i] = {m[i].x, m[i].y, m[i].z, 0.0f};
    }
    return r;
}

// Strips the scale from each row and keeps its direction. A zero row divides 0 by 0 and becomes
// NaN.
Matrix3 normalizeRows3x3(const Matrix3& m) {
    Matrix3 r;
    for (int i = 0; i < 3; i++) {
        float len = length3(m[i]);
        r[i] = {m[i].x / len, m[i].y / len, m[i].z / len, 0.0f};
    }
    return r;
}

float trace3x3(const Matrix3& m) { return m[0].x + m[1].y + m[2].z; }

float matrixDifference(const Matrix4& a, const Matrix4& b) {
    float sum = 0.0f;
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            sum += std::fabs(a[r][c] - b[r][c]);
        }
    }
    return sum;
}

bool isAffine(const Matrix4& m) { return m[0].w == 0.0f && m[1].w == 0.0f && m[2].w == 0.0f && m[3].w == 1.0f; }

bool isIdentity(const Matrix4& m) {
    const Matrix4& id = identityMatrix();
    for (int r = 0; r < 4; r++) {
        if (!(m[r] == id[r])) {
            return false;
        }
    }
    return true;
}

// A plain affine matrix has 1 in m[3].w and a plain perspective projection has 0; a view with a
// translation along z, times a perspective, leaves another value there. A view translation of -50
// with a projection whose m[2].w is -1 gives 50.
bool isViewProjection(const Matrix4& m) { return std::fabs(m[3].w) >= 1e-6f && std::fabs(1.0f - m[3].w) >= 1e-6f; }

// Solves m = v * p for a perspective p with -1 in p[2].w. v and p are overwritten before m is
// read, so neither may be the same object as m.
void splitViewProjection(const Matrix4& m, Matrix4& v, Matrix4& p) {
    v = identityMatrix();
    p = identityMatrix();
    p[2].w = -1.0f;
    p[3].w = 0.0f;
    for (int i = 0; i < 4; i++) {
        // p turns view z into -w, so the w column of m is the negated z column of the view.
        v[i].z = -m[i].w;
    }
    // Divides by the largest of the three candidates for accuracy. With m[2].w = -1, m[3].w = 50,
    // m[2].z = -1.02 and m[3].z = 31, h is 2, a is -1.02 and p[3].z is 31 - 51 = -20.
    int h = 0;
    if (std::fabs(m[1].w) > std::fabs(m[h].w)) h = 1;
    if (std::fabs(m[2].w) > std::fabs(m[h].w)) h = 2;
    float a = m[h].z / v[h].z;
    p[2].z = a;
    p[3].z = m[3].z - a * v[3].z;
    // The columns of a view rotation have unit length, so the length left in the x and y columns
    // is the projection's scale.
    float sx = std::sqrt(m[0].x * m[0].x + m[1].x * m[1].x + m[2].x * m[2].x);
    float sy = std::sqrt(m[0].y * m[0].y + m[1].y * m[1].y + m[2].y * m[2].y);
    p[0].x = sx;
    p[1].y = sy;
    for (int i = 0; i < 4; i++) {
        v[i].x = m[i].x / sx;
        v[i].y = m[i].y / sy;
    }
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            // A zero x or y column gives 0 / 0 above. Falling back to identity and m keeps v * p
            // equal to m.
            if (std::isnan(v[r][c]) || std::isnan(p[r][c])) {
                v = identityMatrix();
                p = m;
                return;
            }
        }
    }
}

Matrix4 lerpMatrix(const Matrix4& a, const Matrix4& b, float t) {
    Matrix4 r;
    for (int i = 0; i < 4; i++) {
        r[i] = a[i] + (b[i] - a[i]) * t;
    }
    return r;
}

Matrix4 interpolateTransform(const Matrix4& a, const Matrix4& b, bool translate, bool rotateScale, bool perspective, float t) {
    // Starting from b means that a part switched off takes its current value instead of a blend.
    Matrix4 r = b;
    if (rotateScale) {
        for (int i = 0; i < 3; i++) {
            // Blending elements does not keep row lengths: halfway between (1, 0, 0) and (0, 1, 0)
            // is (0.5, 0.5, 0), of length 0.707.
            r[i] = {lerp(a[i].x, b[i].x, t), lerp(a[i].y, b[i].y, t), lerp(a[i].z, b[i].z, t), b[i].w};
        }
    }
    if (translate) {
        r[3] = {lerp(a[3].x, b[3].x, t), lerp(a[3].y, b[3].y, t), lerp(a[3].z, b[3].z, t), b[3].w};
    }
    if (perspective) {
        for (int i = 0; i < 4; i++) {
            r[i].w = lerp(a[i].w, b[i].w, t);
        }
    }
    return r;
}

namespace {
// max() that hands a NaN quotient back unchanged.
float atLeast(float bound, float value) { return value < bound ? bound : value; }
} // namespace

// Solves for the distance where clip z equals -w; the far plane uses z equal to w. With m[2].z =
// -2, m[2].w = -1, m[3].z = -30 and m[3].w = 0, near is -30 / -3 = 10 and far is -30 / -1 = 30.
float projectionNearPlane(const Matrix4& m) { return atLeast(1e-5f, (m[3].z + m[3].w) / (m[2].z + m[2].w)); }

float projectionFarPlane(const Matrix4& m) { return atLeast(1e-4f, (m[3].z - m[3].w) / (m[2].z - m[2].w)); }

// The full vertical angle in radians: m[2].w = -1 and m[1].y = 1 give 2 * atan(1), about 1.571.
float projectionFieldOfView(const Matrix4& m) { return atLeast(0.01f, 2.0f * std::atan(-m[2].w / m[1].y)); }

float randomFloat(std::uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    // A float holds 24 bits exactly, so the result stays below 1. State 0 becomes 1013904223,
    // whose low 24 bits are 7271263, giving about 0.433.
    return static_cast<float>(state & 0xFFFFFFu) / 16777216.0f;
}

// Returns the weights of b and c for which p = a + u * (b - a) + v * (c - a). With a = (0, 0), b =
// (4, 0), c = (0, 2) and p = (1, 1), d is 8, u is 0.25 and v is 0.5. Points a, b and c on one line
// make d zero.
float4 intersectLines2D(float2 p, float2 a, float2 b, float2 c) {
    float d = a.x * (b.y - c.y) + b.x * (c.y - a.y) + c.x * (a.y - b.y);
    float u = (p.x * (c.y - a.y) + p.y * (a.x - c.x) + c.x * a.y - a.x * c.y) / d;
    float v = (p.x * (a.y - b.y) + p.y * (b.x - a.x) + a.x * b.y - b.x * a.y) / d;
    return {u, v, 0.0f, 0.0f};
}

bool decomposeMatrix(const Matrix4& input, float4& rotation, float3& scale, float3& skew, float3& translation,
                     float4& perspective, bool& flipped) {
    constexpr float epsilon = 1.1920929e-7f;
    Matrix4 m = input;
    // Both early returns come before the first write to an output, so on false the caller's values
    // are unchanged.
    if (std::fabs(m[3].w) < epsilon) {
        return false;
    }
    float w = m[3].w;
    for (int r = 0; r < 4; r++) {
        m[r] = {input[r].x / w, input[r].y / w, input[r].z / w, input[r].w / w};
    }
    Matrix4 q = m;
    q[0].w = 0.0f;
    q[1].w = 0.0f;
    q[2].w = 0.0f;
    q[3].w = 1.0f;
    // The limit is absolute, so small scales fail as well: a uniform scale of 0.004 has
    // determinant 6.4e-8 and is rejected, while 0.005 passes with 1.25e-7.
    if (std::fabs(determinant(q)) < epsilon) {
        return false;
    }
    if (std::fabs(m[0].w) >= epsilon || std::fabs(m[1].w) >= epsilon || std::fabs(m[2].w) >= epsilon) {
        // m equals q times a matrix that differs from identity in its w column alone, so the
        // inverse of q times m's w column yields that column.
        Matrix4 qi = inverse(q);
        float4 rhs = {m[0].w, m[1].w, m[2].w, m[3].w};
        for (int i = 0; i < 4; i++) {
            perspective[i] = qi[i].x * rhs.x + qi[i].y * rhs.y + qi[i].z * rhs.z + qi[i].w * rhs.w;
        }
    } else {
        perspective = {0.0f, 0.0f, 0.0f, 1.0f};
    }
    translation = {m[3].x, m[3].y, m[3].z};

    float4 row[3];
    for (int i = 0; i < 3; i++) {
        row[i] = {m[i].x, m[i].y, m[i].z, 0.0f};
    }
    // Makes the rows orthonormal one after another; what is removed becomes skew. Rows (2, 0, 0)
    // and (3, 4, 0) give scale.x = 2, a dot product of 3, scale.y = 4 and skew.z = 3 / 4 = 0.75.
    scale.x = length3(row[0]);
    row[0] = row[0] * (1.0f / scale.x);
    skew.z = dot3(row[0], row[1]);
    row[1] = row[1] - row[0] * skew.z;
    scale.y = length3(row[1]);
    row[1] = row[1] * (1.0f / scale.y);
    skew.z /= scale.y;
    skew.y = dot3(row[0], row[2]);
    row[2] = row[2] - row[0] * skew.y;
    skew.x = dot3(row[1], row[2]);
    row[2] = row[2] - row[1] * skew.x;
    scale.z = length3(row[2]);
    row[2] = row[2] * (1.0f / scale.z);
    skew.y /= scale.z;
    skew.x /= scale.z;

    // A quaternion cannot hold a mirroring, so a left-handed set of rows is negated together with
    // the scale. For diag(-1, 1, 1), the scale becomes (-1, -1, -1) and the rows become a half
    // turn about x.
    flipped = dot3(row[0], cross3(row[1], row[2])) < 0.0f;
    if (flipped) {
        scale = {-scale.x, -scale.y, -scale.z};
        for (auto& r : row) {
            r = -r;
        }
    }

    float t = row[0].x + row[1].y + row[2].z;
    if (t > 0.0f) {
        float s = std::sqrt(t + 1.0f);
        rotation.w = s * 0.5f;
        s = 0.5f / s;
        rotation.x = s * (row[1].z - row[2].y);
        rotation.y = s * (row[2].x - row[0].z);
        rotation.z = s * (row[0].y - row[1].x);
    } else {
        static constexpr int next[3] = {1, 2, 0};
        float r[3][3];
        for (int a = 0; a < 3; a++) {
            r[a][0] = row[a].x;
            r[a][1] = row[a].y;
            r[a][2] = row[a].z;
        }
        float q[3] = {0.0f, 0.0f, 0.0f};
        int i = 0;
        // With a trace of 0 or less, w may be near zero, so the largest diagonal element picks the
        // component to divide by, which keeps s at about 1 or more. The half turn diag(1, -1, -1)
        // picks i = 0, s = 2 and gives (1, 0, 0, 0).
        if (r[1][1] > r[0][0]) i = 1;
        if (r[2][2] > r[i][i]) i = 2;
        int j = next[i];
        int k = next[j];
        float s = std::sqrt(r[i][i] - r[j][j] - r[k][k] + 1.0f);
        q[i] = s * 0.5f;
        s = 0.5f / s;
        q[j] = s * (r[i][j] + r[j][i]);
        q[k] = s * (r[i][k] + r[k][i]);
        rotation = {q[0], q[1], q[2], s * (r[j][k] - r[k][j])};
    }
    return true;
}

} // namespace Vosk
