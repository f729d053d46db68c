#pragma once
#include <xmmintrin.h>

#include "core/Quaternion.h"
#include "core/Vector.h"

// A 4x4 float matrix, row-major, for row vectors (v' = v * M): the translation is the last
// row and products compose left to right (A * B applies A first).
struct Matrix4
{
    float m[4][4];

    constexpr Matrix4() : m{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}} {}

    void SetIdentity();
    static Matrix4 FromQuaternion(const Quaternion& q);
    static Matrix4 MakeTranslation(const Vector3& v);
    static Matrix4 FromRotationTranslation(const Quaternion& q, const Vector3& translation);

    // (Inline: views, shadows and draws multiply matrices thousands of times a frame.)
    Matrix4 operator*(const Matrix4& o) const;
    bool operator==(const Matrix4& o) const;

    void SetZero();
    float Determinant() const;
    static Matrix4 MakeUniformScale(float s);
    static Matrix4 MakeScale(float x, float y, float z);
    static Matrix4 MakeScaleTranslation(const Vector3& scale, const Vector3& translation);
    static Matrix4 MakeScaleRotationTranslation(float scale, const Quaternion& q, const Vector3& translation);
    static Matrix4 MakeScaleRotationTranslation(const Vector3& scale, const Quaternion& q, const Vector3& translation);
    // Projections and views map depth to 0..1.
    static Matrix4 PerspectiveLH(float w, float h, float zn, float zf);
    static Matrix4 PerspectiveRH(float w, float h, float zn, float zf);
    static Matrix4 PerspectiveFovLH(float fovY, float aspect, float zn, float zf);
    static Matrix4 PerspectiveFovRH(float fovY, float aspect, float zn, float zf);
    static Matrix4 OrthoLH(float w, float h, float zn, float zf);
    static Matrix4 OrthoRH(float w, float h, float zn, float zf);
    static Matrix4 OrthoOffCenterLH(float l, float r, float b, float t, float zn, float zf);
    static Matrix4 OrthoOffCenterRH(float l, float r, float b, float t, float zn, float zf);
    static Matrix4 LookAtLH(const Vector3& eye, const Vector3& at, const Vector3& up);
    static Matrix4 LookAtRH(const Vector3& eye, const Vector3& at, const Vector3& up);
    // A singular matrix inverts to the identity.
    void Inverse(Matrix4& out) const;
    void InverseGaussJordan(Matrix4& out) const;
    // For a rotation times a uniform scale plus a translation.
    void InverseOrthogonal(Matrix4& out) const;
    void Transpose(Matrix4& out) const;
    // Strict: every element must differ from the identity's by less than the tolerance.
    bool IsIdentity(float tolerance) const;

    Matrix4& operator*=(const Matrix4& o) { return *this = *this * o; }
    Matrix4 operator+(const Matrix4& o) const;
    Matrix4& operator+=(const Matrix4& o) { return *this = *this + o; }
    Matrix4 operator-(const Matrix4& o) const;
    Matrix4& operator-=(const Matrix4& o) { return *this = *this - o; }
    Matrix4 operator*(float s) const;
    Matrix4& operator*=(float s) { return *this = *this * s; }
    // This times the other's inverse.
    Matrix4 operator/(const Matrix4& o) const;
    Matrix4& operator/=(const Matrix4& o) { return *this = *this / o; }
};

inline Matrix4 Matrix4::operator*(const Matrix4& o) const
{
    // A row at a time, four columns to a vector: each element is still
    // ((m[i][0] o[0][j] + m[i][1] o[1][j]) + m[i][2] o[2][j]) + m[i][3] o[3][j].
    Matrix4 r;
    const __m128 o0 = _mm_loadu_ps(o.m[0]), o1 = _mm_loadu_ps(o.m[1]), o2 = _mm_loadu_ps(o.m[2]), o3 = _mm_loadu_ps(o.m[3]);
    for (int i = 0; i < 4; ++i)
    {
        const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(m[i][0]), o0), _mm_mul_ps(_mm_set1_ps(m[i][1]), o1)),
                                                 _mm_mul_ps(_mm_set1_ps(m[i][2]), o2)),
                                      _mm_mul_ps(_mm_set1_ps(m[i][3]), o3));
        _mm_storeu_ps(r.m[i], sum);
    }
    return r;
}

// The point v (w = 1) transformed by the matrix (inline: bounds, culling and shadow set-up call it
// for every corner of every box).
inline Vector3 operator*(const Vector3& v, const Matrix4& m)
{
    return Vector3(v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0] + m.m[3][0],
                   v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1] + m.m[3][1],
                   v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2] + m.m[3][2]);
}
