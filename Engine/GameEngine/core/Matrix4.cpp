#include "core/Matrix4.h"

void Matrix4::SetIdentity()
{
    *this = Matrix4();
}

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

Matrix4 Matrix4::operator*(const Matrix4& o) const
{
    Matrix4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = m[i][0] * o.m[0][j] + m[i][1] * o.m[1][j] + m[i][2] * o.m[2][j] + m[i][3] * o.m[3][j];
    return r;
}

bool Matrix4::operator==(const Matrix4& o) const
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (m[i][j] != o.m[i][j])
                return false;
    return true;
}

Vector3 operator*(const Vector3& v, const Matrix4& m)
{
    return Vector3(v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0] + m.m[3][0],
                   v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1] + m.m[3][1],
                   v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2] + m.m[3][2]);
}
