#pragma once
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

    Matrix4 operator*(const Matrix4& o) const;
    bool operator==(const Matrix4& o) const;
};

// The point v (w = 1) transformed by the matrix.
Vector3 operator*(const Vector3& v, const Matrix4& m);
