#include "core/Quaternion.h"

#include <cmath>

Vector3 operator*(const Vector3& v, const Quaternion& q)
{
    const Vector3 u(q.x, q.y, q.z);
    const Vector3 t = Cross(u, v) * 2.0f;
    return v + t * q.w + Cross(u, t);
}

void Quaternion::Slerp(const Quaternion& other, float t, Quaternion& out) const
{
    Quaternion q1 = other;
    float d = Dot(*this, q1);
    if (d < 0.0f)
    {
        q1 = -q1;
        d = -d;
    }
    float s0, s1;
    if (1.0f - d > 1e-6f)
    {
        const float omega = std::acos(d);
        const float sinOmega = std::sin(omega);
        s0 = std::sin((1.0f - t) * omega) / sinOmega;
        s1 = std::sin(t * omega) / sinOmega;
    }
    else
    {
        s0 = 1.0f - t;
        s1 = t;
    }
    out = Quaternion(s0 * x + s1 * q1.x, s0 * y + s1 * q1.y, s0 * z + s1 * q1.z, s0 * w + s1 * q1.w);
}

void Quaternion::SetEuler(float ax, float ay, float az)
{
    const double hx = ax * 0.5, hy = ay * 0.5, hz = az * 0.5;
    const double cx = std::cos(hx), sx = std::sin(hx);
    const double cy = std::cos(hy), sy = std::sin(hy);
    const double cz = std::cos(hz), sz = std::sin(hz);
    x = static_cast<float>(sx * cy * cz + cx * sy * sz);
    y = static_cast<float>(cx * sy * cz + sx * cy * sz);
    z = static_cast<float>(cx * cy * sz - sx * sy * cz);
    w = static_cast<float>(cx * cy * cz - sx * sy * sz);
    const float n = x * x + y * y + z * z + w * w;
    if (n - 1e-20f >= 0.0f)
    {
        const float len = std::sqrt(n);
        x /= len;
        y /= len;
        z /= len;
        w /= len;
    }
    else
    {
        // Only non-finite angles get here; scaling NaN by 0 would keep it, so store zeros.
        x = 0.0f;
        y = 0.0f;
        z = 0.0f;
        w = 1.0f;
    }
}

void Quaternion::GetEuler(float& ax, float& ay, float& az) const
{
    const double qx = x, qy = y, qz = z, qw = w;
    const double test = qx * qy + qz * qw;
    const double unit = qx * qx + qy * qy + qz * qz + qw * qw;
    if (test > 0.499 * unit)
    {
        ay = static_cast<float>(2.0 * std::atan2(qx, qw));
        az = 1.5707964f;
        ax = 0.0f;
        return;
    }
    if (test < -0.499 * unit)
    {
        ay = static_cast<float>(-2.0 * std::atan2(qx, qw));
        az = -1.5707964f;
        ax = 0.0f;
        return;
    }
    ay = static_cast<float>(std::atan2(2.0 * qy * qw - 2.0 * qx * qz, qx * qx - qy * qy - qz * qz + qw * qw));
    az = static_cast<float>(std::asin(2.0 * test / unit));
    ax = static_cast<float>(std::atan2(2.0 * qx * qw - 2.0 * qy * qz, -qx * qx + qy * qy - qz * qz + qw * qw));
}

void Quaternion::SetDirection(const Vector3& direction)
{
    const float len = direction.Length();
    if (len >= 0.999999f && len <= 1.000001f)
        SetEuler(-std::asin(direction.y), std::atan2(direction.x, direction.z), 0.0f);
}
