/*
 * Builds, combines and inverts 4x4 transforms that act on row vectors: translation sits in row 3,
 * and in a product the left matrix applies first. Affine makers start from the identity and write
 * only what differs, while projections start from Zero. The LH and RH variants differ in the
 * direction of view along z, yet both map near to depth 0 and far to depth 1. Each inverse works
 * on a local copy or result, so the output may be the source matrix itself.
 */
#include "core/Matrix4.h"

#include <cmath>
#include <utility>

// Relies on the default constructor giving the identity, as do the makers that fill only some
// entries.
void Matrix4::SetIdentity()
{
    *this = Matrix4();
}

// The quaternion must have unit length, as nothing here normalises it. A quarter turn about z has
// z = w = 0.7071, which gives m[0][1] = 1 and m[1][0] = -1, so the row vector (1, 0, 0) becomes
// (0, 1, 0).
Matrix4 Matrix4::FromQuaternion(const Quaternion& q)
{
    Matrix4 r;
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    r.m[0][0] = 1 - 2 * y * y - 2 * z * z;
    r.m[0][1] = 2 * x * y + 2 * w * z;
    r.m[0][2] = 2 * x * z - 2 * w * y;
    r.m[1][0] = 2 * x * y - 2 * w * z;
    r.m[1][1] = 1 - 2 * x * x - 2 * z * z;
    r.m[1][2] = 2 * y * z + 2 * w * x;
    r.m[2][0] = 2 * x * z + 2 * w * y;
    r.m[2][1] = 2 * y * z - 2 * w * x;
    r.m[2][2] = 1 - 2 * x * x - 2 * y * y;
    return r;
}

Matrix4 Matrix4::MakeTranslation(const Vector3& v)
{
    Matrix4 r;
    r.m[3][0] = v.x;
    r.m[3][1] = v.y;
    r.m[3][2] = v.z;
    return r;
}

Matrix4 Matrix4::FromRotationTranslation(const Quaternion& q, const Vector3& translation)
{
    Matrix4 r = FromQuaternion(q);
    r.m[3][0] = translation.x;
    r.m[3][1] = translation.y;
    r.m[3][2] = translation.z;
    return r;
}

// Exact comparison: rounding differences count, and a matrix holding a NaN is not equal even to
// itself.
bool Matrix4::operator==(const Matrix4& o) const
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (m[i][j] != o.m[i][j])
                return false;
    return true;
}

namespace
{
struct V3
{
    float x, y, z;
};

V3 Normalised(V3 v)
{
    const float lengthSquared = v.x * v.x + v.y * v.y + v.z * v.z;
    // Vectors shorter than about 1e-10 come back unscaled, which avoids dividing by zero.
    if (lengthSquared >= 1e-20f)
    {
        const float length = std::sqrt(lengthSquared);
        v = V3{v.x / length, v.y / length, v.z / length};
    }
    return v;
}

V3 Cross(const V3& a, const V3& b)
{
    return V3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float Dot(const V3& a, const V3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Matrix4 Zero()
{
    Matrix4 r;
    r.SetZero();
    return r;
}

// The z argument must already have unit length, and up must not be parallel to it, or the cross
// product vanishes and leaves no x or y axis. The second cross product needs no normalising
// because z and x are perpendicular unit vectors.
Matrix4 LookAt(const V3& eye, const V3& z, const V3& up)
{
    const V3 x = Normalised(Cross(up, z));
    const V3 y = Cross(z, x);
    Matrix4 r;
    // The axes fill columns, so multiplying a row vector takes its dot product with each axis; row
    // 3 then moves the eye to the origin.
    r.m[0][0] = x.x, r.m[1][0] = x.y, r.m[2][0] = x.z;
    r.m[0][1] = y.x, r.m[1][1] = y.y, r.m[2][1] = y.z;
    r.m[0][2] = z.x, r.m[1][2] = z.y, r.m[2][2] = z.z;
    r.m[3][0] = -Dot(x, eye);
    r.m[3][1] = -Dot(y, eye);
    r.m[3][2] = -Dot(z, eye);
    return r;
}
} // namespace

void Matrix4::SetZero()
{
    for (auto& row : m)
        for (float& e : row)
            e = 0.0f;
}

// Expands along row 0. The six values are the 2x2 minors of rows 2 and 3, computed once because
// each is used in two of the four 3x3 cofactors.
float Matrix4::Determinant() const
{
    const float a = m[2][2] * m[3][3] - m[2][3] * m[3][2];
    const float b = m[2][1] * m[3][3] - m[2][3] * m[3][1];
    const float c = m[2][1] * m[3][2] - m[2][2] * m[3][1];
    const float d = m[2][0] * m[3][3] - m[2][3] * m[3][0];
    const float e = m[2][0] * m[3][2] - m[2][2] * m[3][0];
    const float f = m[2][0] * m[3][1] - m[2][1] * m[3][0];
    return m[0][0] * (m[1][1] * a - m[1][2] * b + m[1][3] * c) - m[0][1] * (m[1][0] * a - m[1][2] * d + m[1][3] * e) +
           m[0][2] * (m[1][0] * b - m[1][1] * d + m[1][3] * f) - m[0][3] * (m[1][0] * c - m[1][1] * e + m[1][2] * f);
}

Matrix4 Matrix4::MakeUniformScale(float s)
{
    return MakeScale(s, s, s);
}

Matrix4 Matrix4::MakeScale(float x, float y, float z)
{
    Matrix4 r;
    r.m[0][0] = x;
    r.m[1][1] = y;
    r.m[2][2] = z;
    return r;
}

Matrix4 Matrix4::MakeScaleTranslation(const Vector3& scale, const Vector3& translation)
{
    Matrix4 r = MakeScale(scale.x, scale.y, scale.z);
    r.m[3][0] = translation.x;
    r.m[3][1] = translation.y;
    r.m[3][2] = translation.z;
    return r;
}

Matrix4 Matrix4::MakeScaleRotationTranslation(float scale, const Quaternion& q, const Vector3& translation)
{
    return MakeScaleRotationTranslation(Vector3(scale, scale, scale), q, translation);
}

Matrix4 Matrix4::MakeScaleRotationTranslation(const Vector3& scale, const Quaternion& q, const Vector3& translation)
{
    // Scale is on the left, so it acts along the object's own axes before rotation. With scale (2,
    // 1, 1) and a quarter turn about z, (1, 0, 0) goes to (2, 0, 0) and then (0, 2, 0).
    // Translation is added afterwards and is neither scaled nor turned.
    Matrix4 r = MakeScale(scale.x, scale.y, scale.z) * FromQuaternion(q);
    r.m[3][0] += translation.x;
    r.m[3][1] += translation.y;
    r.m[3][2] += translation.z;
    return r;
}

// Here w and h measure the view at the near plane, and zn and zf must differ. With zn = 1 and zf =
// 101 the depth terms are 1.01 and -1.01: z = 1 gives 0, and z = 101 gives 101, which is 1 after
// division by w = z.
Matrix4 Matrix4::PerspectiveLH(float w, float h, float zn, float zf)
{
    Matrix4 r = Zero();
    r.m[0][0] = 2 * zn / w;
    r.m[1][1] = 2 * zn / h;
    r.m[2][2] = zf / (zf - zn);
    r.m[2][3] = 1;
    r.m[3][2] = -zn * zf / (zf - zn);
    return r;
}

Matrix4 Matrix4::PerspectiveRH(float w, float h, float zn, float zf)
{
    Matrix4 r = Zero();
    r.m[0][0] = 2 * zn / w;
    r.m[1][1] = 2 * zn / h;
    r.m[2][2] = zf / (zn - zf);
    // Visible points have negative z, so -1 makes the divisor positive.
    r.m[2][3] = -1;
    r.m[3][2] = zn * zf / (zn - zf);
    return r;
}

Matrix4 Matrix4::PerspectiveFovLH(float fovY, float aspect, float zn, float zf)
{
    // The angle is in radians and spans the full height: a quarter turn gives y = 1, and an aspect
    // of 2 then gives 0.5 for x.
    const float y = 1.0f / std::tan(fovY / 2);
    Matrix4 r = Zero();
    r.m[0][0] = y / aspect;
    r.m[1][1] = y;
    r.m[2][2] = zf / (zf - zn);
    r.m[2][3] = 1;
    r.m[3][2] = -zn * zf / (zf - zn);
    return r;
}

Matrix4 Matrix4::PerspectiveFovRH(float fovY, float aspect, float zn, float zf)
{
    const float y = 1.0f / std::tan(fovY / 2);
    Matrix4 r = Zero();
    r.m[0][0] = y / aspect;
    r.m[1][1] = y;
    r.m[2][2] = zf / (zn - zf);
    r.m[2][3] = -1;
    r.m[3][2] = zn * zf / (zn - zf);
    return r;
}

Matrix4 Matrix4::OrthoLH(float w, float h, float zn, float zf)
{
    Matrix4 r = Zero();
    r.m[0][0] = 2 / w;
    r.m[1][1] = 2 / h;
    r.m[2][2] = 1 / (zf - zn);
    r.m[3][2] = -zn / (zf - zn);
    // With w kept at 1 there is no perspective division, so depth is linear: for zn = 1 and zf =
    // 101, z = 51 gives 0.5.
    r.m[3][3] = 1;
    return r;
}

Matrix4 Matrix4::OrthoRH(float w, float h, float zn, float zf)
{
    Matrix4 r = Zero();
    r.m[0][0] = 2 / w;
    r.m[1][1] = 2 / h;
    r.m[2][2] = 1 / (zn - zf);
    r.m[3][2] = zn / (zn - zf);
    r.m[3][3] = 1;
    return r;
}

// Maps l to -1 and r to 1: for 0 and 800 the scale is 0.0025 and the offset -1. Passing b = 600
// and t = 0 flips y, so 0 lands at the top.
Matrix4 Matrix4::OrthoOffCenterLH(float l, float r, float b, float t, float zn, float zf)
{
    Matrix4 o = Zero();
    o.m[0][0] = 2 / (r - l);
    o.m[1][1] = 2 / (t - b);
    o.m[2][2] = 1 / (zf - zn);
    o.m[3][0] = -(l + r) / (r - l);
    o.m[3][1] = -(t + b) / (t - b);
    o.m[3][2] = -zn / (zf - zn);
    o.m[3][3] = 1;
    return o;
}

Matrix4 Matrix4::OrthoOffCenterRH(float l, float r, float b, float t, float zn, float zf)
{
    // Handedness changes only the two depth terms, so x and y are taken over as they are.
    Matrix4 o = OrthoOffCenterLH(l, r, b, t, zn, zf);
    o.m[2][2] = 1 / (zn - zf);
    o.m[3][2] = zn / (zn - zf);
    return o;
}

Matrix4 Matrix4::LookAtLH(const Vector3& eye, const Vector3& at, const Vector3& up)
{
    const V3 e{eye.x, eye.y, eye.z};
    return LookAt(e, Normalised(V3{at.x - eye.x, at.y - eye.y, at.z - eye.z}), V3{up.x, up.y, up.z});
}

Matrix4 Matrix4::LookAtRH(const Vector3& eye, const Vector3& at, const Vector3& up)
{
    const V3 e{eye.x, eye.y, eye.z};
    // The z axis runs from the target back to the eye, so the view looks along negative z, as the
    // RH projections expect.
    return LookAt(e, Normalised(V3{eye.x - at.x, eye.y - at.y, eye.z - at.z}), V3{up.x, up.y, up.z});
}

void Matrix4::Inverse(Matrix4& out) const
{
    const float det = Determinant();
    // A determinant of exactly zero yields the identity instead of a division by zero.
    if (det == 0.0f)
    {
        out.SetIdentity();
        return;
    }
    // The rows (or columns) left when one is struck out, so that each minor is read in place
    // with indices the compiler knows.
    static constexpr int kLeft[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};
    Matrix4 r;
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i)
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j)
        {
            // Cofactor of element (j, i): the adjugate is the transposed cofactor matrix.
            const int* R = kLeft[j];
            const int* C = kLeft[i];
            const float a00 = m[R[0]][C[0]], a01 = m[R[0]][C[1]], a02 = m[R[0]][C[2]];
            const float a10 = m[R[1]][C[0]], a11 = m[R[1]][C[1]], a12 = m[R[1]][C[2]];
            const float a20 = m[R[2]][C[0]], a21 = m[R[2]][C[1]], a22 = m[R[2]][C[2]];
            const float d = a00 * (a11 * a22 - a12 * a21) - a01 * (a10 * a22 - a12 * a20) + a02 * (a10 * a21 - a11 * a20);
            // The sign alternates like a chessboard: for i = 0, j = 1 the minor omits row 1 and
            // column 0, and the odd sum negates it.
            r.m[i][j] = ((i + j) & 1 ? -d : d) / det;
        }
    out = r;
}

// Inverts in place with full pivoting: each step picks the largest entry among unused rows and
// columns, moves it to the diagonal and clears the rest of its column.
void Matrix4::InverseGaussJordan(Matrix4& out) const
{
    float a[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            a[i][j] = m[i][j];
    int rowIndex[4], colIndex[4], pivoted[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
    {
        float largest = 0.0f;
        int pr = -1, pc = -1;
        for (int j = 0; j < 4; ++j)
        {
            if (pivoted[j] == 1)
                continue;
            for (int k = 0; k < 4; ++k)
            {
                if (pivoted[k] == 0 && std::fabs(a[j][k]) >= largest)
                {
                    largest = std::fabs(a[j][k]);
                    pr = j;
                    pc = k;
                }
                else if (pivoted[k] > 1)
                {
                    out.SetIdentity();
                    return;
                }
            }
        }
        // The index is tested first because it stays -1 when no candidate compares, as with NaN
        // entries. A zero pivot means the matrix is singular; that too gives the identity.
        if (pc < 0 || ++pivoted[pc] > 1 || a[pr][pc] == 0.0f)
        {
            out.SetIdentity();
            return;
        }
        if (pr != pc)
            for (int k = 0; k < 4; ++k)
                std::swap(a[pr][k], a[pc][k]);
        rowIndex[i] = pr;
        colIndex[i] = pc;
        const float inverse = 1.0f / a[pc][pc];
        // Writing 1 before scaling leaves the reciprocal in the pivot's place, so the inverse
        // grows inside the same array: a pivot of 4 becomes 0.25.
        a[pc][pc] = 1.0f;
        for (int k = 0; k < 4; ++k)
            a[pc][k] *= inverse;
        for (int j = 0; j < 4; ++j)
        {
            if (j == pc)
                continue;
            // Saved before the slot is zeroed, because that slot then collects its part of the
            // inverse.
            const float factor = a[j][pc];
            a[j][pc] = 0.0f;
            for (int k = 0; k < 4; ++k)
                a[j][k] -= a[pc][k] * factor;
        }
    }
    // A row swap in the source is a column swap in its inverse, undone in reverse order.
    for (int i = 3; i >= 0; --i)
        if (rowIndex[i] != colIndex[i])
            for (int k = 0; k < 4; ++k)
                std::swap(a[k][rowIndex[i]], a[k][colIndex[i]]);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out.m[i][j] = a[i][j];
}

// Valid for rotation with uniform scale and translation, with a last column of 0, 0, 0, 1 and a
// nonzero first row. The divisor is the squared scale: at scale 2 an entry of 2 becomes 2 / 4 =
// 0.5.
void Matrix4::InverseOrthogonal(Matrix4& out) const
{
    const float scale = m[0][0] * m[0][0] + m[0][1] * m[0][1] + m[0][2] * m[0][2];
    Matrix4 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = m[j][i] / scale;
    // The translation is negated and passed through the inverted 3x3 part, so it must be computed
    // after that part.
    for (int j = 0; j < 3; ++j)
        r.m[3][j] = -(m[3][0] * r.m[0][j] + m[3][1] * r.m[1][j] + m[3][2] * r.m[2][j]);
    out = r;
}

void Matrix4::Transpose(Matrix4& out) const
{
    Matrix4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = m[j][i];
    out = r;
}

// The negated comparison makes NaN fail, and since it is strict, a tolerance of 0 rejects even an
// exact identity.
bool Matrix4::IsIdentity(float tolerance) const
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (!(std::fabs(m[i][j] - (i == j ? 1.0f : 0.0f)) < tolerance))
                return false;
    return true;
}

Matrix4 Matrix4::operator+(const Matrix4& o) const
{
    Matrix4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = m[i][j] + o.m[i][j];
    return r;
}

Matrix4 Matrix4::operator-(const Matrix4& o) const
{
    Matrix4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = m[i][j] - o.m[i][j];
    return r;
}

// Scales all sixteen entries, m[3][3] included, so this is not a spatial scale; MakeUniformScale
// gives that.
Matrix4 Matrix4::operator*(float s) const
{
    Matrix4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = m[i][j] * s;
    return r;
}

// Multiplies by the inverse on the right, so (A * B) / B gives A back up to rounding. A singular
// divisor leaves this matrix unchanged, because Inverse then supplies the identity.
Matrix4 Matrix4::operator/(const Matrix4& o) const
{
    Matrix4 inverse;
    o.Inverse(inverse);
    return *this * inverse;
}
