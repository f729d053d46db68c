#include "core/Quaternion.h"

#include "core/QuaternionOps.h"

#include <cmath>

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

namespace
{
// Unit length, or the identity when too short to divide by.
Quaternion NormalizedOrIdentity(const Quaternion& q)
{
    const float n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (!(n >= 1e-20f))
        return Quaternion::Identity();
    const float len = std::sqrt(n);
    return Quaternion(q.x / len, q.y / len, q.z / len, q.w / len);
}

float Clamp(float v, float lo, float hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}
} // namespace

float FastSin(float x)
{
    const float x2 = x * x;
    const float x3 = x2 * x;
    const float x5 = x3 * x2;
    const float x7 = x5 * x2;
    return x - 0.16666657f * x3 + 0.0083322078f * x5 - 0.00019516895f * x7;
}

Quaternion& QuaternionSlerp(Quaternion& result, const Quaternion& a, const Quaternion& b, float t)
{
    a.Slerp(b, t, result);
    return result;
}

Quaternion QuaternionNormalizedOrIdentity(const Quaternion& q)
{
    const float len2 = Dot(q, q);
    if (len2 - 1e-20f < 0.0f)
        return Quaternion::Identity();
    const float inv = 1.0f / std::sqrt(len2);
    return Quaternion(q.x * inv, q.y * inv, q.z * inv, q.w * inv);
}

bool QuaternionIsNormalized(const Quaternion& q)
{
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    const float len = std::sqrt(x * x + y * y + z * z + w * w);
    return len >= 0.95f && len <= 1.05f;
}

Vector3 QuaternionGetAxisAngle(const Quaternion& q, float& angle)
{
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    // w a hair above 1 (rounding) would make acos NaN; it means no rotation.
    angle = 2.0f * std::acos(Clamp(w, -1.0f, 1.0f));
    if ((angle > -1e-6f && angle < 1e-6f) || (angle > 6.2831845f && angle < 6.2831864f))
        return Vector3(1.0f, 0.0f, 0.0f);
    const float s = std::sin(angle * 0.5f);
    Vector3 axis(x / s, y / s, z / s);
    const float n = axis.LengthSquared();
    if (n >= 1e-20f)
    {
        const float len = std::sqrt(n);
        axis = Vector3(axis.x / len, axis.y / len, axis.z / len);
    }
    return axis;
}

bool QuaternionAxesAgree(const Quaternion& a, const Quaternion& b)
{
    static const Vector3 kAxes[3] = {Vector3(-1.0f, 0.0f, 0.0f), Vector3(0.0f, 1.0f, 0.0f), Vector3(0.0f, 0.0f, 1.0f)};
    for (const Vector3& e : kAxes)
    {
        const Vector3 u = e * a;
        const Vector3 v = e * b;
        const float k = Dot(u, v);
        // Opposite axes may round just below -1, where acos has no value: they are 180 apart.
        if (k < 1.0f && std::acos(k < -1.0f ? -1.0f : k) * 57.295776f > 89.0f)
            return false;
    }
    return true;
}

bool QuaternionIsClose(const Quaternion& a, const Quaternion& b, float tolerance)
{
    const Quaternion p = Dot(a, b) < 0.0f ? -a : a;
    const float dx = p.x - b.x, dy = p.y - b.y, dz = p.z - b.z, dw = p.w - b.w;
    const float d2 = dx * dx + dy * dy + dz * dz + dw * dw;
    const float limit = 0.0002618f * tolerance;
    return limit * limit > d2;
}

Quaternion& QuaternionFromRotationVector(Quaternion& q, const Vector3& v)
{
    const float a = v.Length();
    const float k = a < 0.06499675f ? 0.5f - a * a * 0.020833334f : std::sin(a * 0.5f) / a;
    q = Quaternion(k * v.x, k * v.y, k * v.z, std::cos(a * 0.5f));
    return q;
}

void QuaternionToRotationVector(const Quaternion& q, Vector3& out)
{
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    const float l = std::sqrt(x * x + y * y + z * z);
    if (l < 0.001f)
    {
        out = Vector3(0.0f, 0.0f, 0.0f);
        return;
    }
    const float k = 2.0f * std::acos(Clamp(w, -1.0f, 1.0f)) / l;
    out = Vector3(x * k, y * k, z * k);
}

namespace
{
Quaternion Nlerp(const Quaternion& p, const Quaternion& q, float u)
{
    const float s = Dot(p, q) >= 0.0f ? 1.0f : -1.0f;
    const Quaternion sp(s * p.x, s * p.y, s * p.z, s * p.w);
    return NormalizedOrIdentity(Quaternion(sp.x + (q.x - sp.x) * u, sp.y + (q.y - sp.y) * u, sp.z + (q.z - sp.z) * u,
                                           sp.w + (q.w - sp.w) * u));
}
} // namespace

Quaternion& QuaternionSplineInterpolate(const Quaternion* keys, Quaternion& result, float x)
{
    if (!(x >= 0.0f))
        x = 0.0f;
    if (x > 1.0f)
        x = 1.0f;
    const Quaternion a1 = Nlerp(keys[0], keys[1], x + 1.0f);
    const Quaternion a2 = Nlerp(keys[1], keys[2], x);
    const Quaternion a3 = Nlerp(keys[2], keys[3], x - 1.0f);
    const Quaternion b1 = Nlerp(a1, a2, (x + 1.0f) * 0.5f);
    const Quaternion b2 = Nlerp(a2, a3, x * 0.5f);
    result = Nlerp(b1, b2, x);
    return result;
}

uint32_t QuaternionPack32(Quaternion& q)
{
    q = NormalizedOrIdentity(q);
    const Quaternion p = q.w < 0.0f ? -q : q;
    const uint32_t signs = (p.x < 0.0f ? 1u : 0u) | (p.y < 0.0f ? 2u : 0u) | (p.z < 0.0f ? 4u : 0u);
    const float ax = std::fabs(p.x), ay = std::fabs(p.y), az = std::fabs(p.z);
    const float lengthSquared = ax * ax + ay * ay + az * az;
    const float length = lengthSquared < 1e-20f ? 1.0f : std::sqrt(lengthSquared);
    const float e = std::fabs(std::atan2(ay / length, ax / length)) * 57.295776f * 0.011111111f * 510.0f;
    // Rounding keeps these in range for unit input; the clamps keep the rows valid for any.
    const int32_t row = 510 - static_cast<int32_t>(Clamp(e, 0.0f, 510.0f));
    const float f = std::fabs(std::asin(Clamp(az / length, 0.0f, 1.0f))) * 57.295776f * 0.011111111f;
    const int64_t span = int64_t(row + 1) * (row + 1) - int64_t(row) * row - 1;
    const uint32_t b = static_cast<uint32_t>(f * static_cast<float>(span));
    const uint32_t index = uint32_t(row) * uint32_t(row) + b;
    const float oneMinusW = 1.0f - p.w;
    uint32_t s = static_cast<uint32_t>(std::sqrt(oneMinusW > 0.0f ? oneMinusW : 0.0f) * 2047.0f);
    s = s > 2047u ? 2047u : s;
    return signs | ((s | (index << 11)) << 3);
}

void QuaternionUnpack32(Quaternion& q, uint32_t word)
{
    const uint32_t sBits = (word >> 3) & 0x7FFu;
    if (sBits == 0)
    {
        q = Quaternion::Identity();
        return;
    }
    const float s = static_cast<float>(sBits) * 0.0004885198f;
    const float qw = 1.0f - s * s;
    const uint32_t index = word >> 14;
    uint32_t d = static_cast<uint32_t>(std::sqrt(static_cast<double>(index)));
    while (uint64_t(d) * d > index)
        --d;
    while (uint64_t(d + 1) * (d + 1) <= index)
        ++d;
    const float phi = static_cast<float>(510 - int32_t(d)) * 0.0019607844f * 1.5707964f;
    float theta = 0.0f;
    if (2.0f * static_cast<float>(d) >= 1e-6f)
        theta = static_cast<float>(index - d * d) / (2.0f * static_cast<float>(d)) * 90.0f * 0.017453292f;
    float st = FastSin(theta), sp = FastSin(phi);
    st = st > 1.0f ? 1.0f : st;
    sp = sp > 1.0f ? 1.0f : sp;
    const float ct = std::sqrt(1.0f - st * st), cp = std::sqrt(1.0f - sp * sp);
    const float b = std::sqrt(1.0f - qw * qw);
    q.x = (word & 1u) ? -(cp * ct * b) : cp * ct * b;
    q.y = (word & 2u) ? -(sp * ct * b) : sp * ct * b;
    q.z = (word & 4u) ? -(st * b) : st * b;
    q.w = qw;
}

uint64_t QuaternionPack48(const Quaternion& q)
{
    uint64_t signs = (q.x < 0.0f ? 1u : 0u) | (q.y < 0.0f ? 2u : 0u) | (q.z < 0.0f ? 4u : 0u);
    Quaternion n = NormalizedOrIdentity(q);
    if (n.w < 0.0f)
    {
        signs |= 8u;
        n = -n;
    }
    const float oneMinusW = 1.0f - n.w;
    uint64_t s = static_cast<uint64_t>(std::sqrt(oneMinusW > 0.0f ? oneMinusW : 0.0f) * 4095.0f);
    s = s > 4095u ? 4095u : s;
    float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    const float lengthSquared = ax * ax + ay * ay + az * az;
    const float length = lengthSquared < 1e-20f ? 1.0f : std::sqrt(lengthSquared);
    ax /= length;
    ay /= length;
    az /= length;
    const float theta = std::atan2(ax, az);
    const float phi = std::asin(Clamp(ay, 0.0f, 1.0f));
    const float u = std::fabs(phi) * 57.295776f * 0.011111111f * 65534.0f;
    const int64_t row = 65534 - static_cast<int64_t>(Clamp(u, 0.0f, 65534.0f));
    const int64_t span = (row + 1) * (row + 1) - row * row - 1;
    const int64_t p = static_cast<int64_t>(static_cast<float>(span) * (std::fabs(theta) * 57.295776f * 0.011111111f));
    const uint64_t index = static_cast<uint64_t>(row * row + p) & 0xFFFFFFFFu;
    return signs | (s << 4) | (index << 16);
}

void QuaternionUnpack48(Quaternion& q, uint32_t low, uint32_t high)
{
    const uint32_t sBits = (low >> 4) & 0xFFFu;
    if (sBits == 0)
    {
        q = Quaternion(0.0f, 0.0f, 0.0f, (low & 8u) ? -1.0f : 1.0f);
        return;
    }
    const float s = static_cast<float>(sBits) * 0.00024420026f;
    const float w0 = 1.0f - s * s;
    const uint64_t index = ((uint64_t(high) << 16) | (low >> 16)) & 0xFFFFFFFFu;
    uint64_t f = static_cast<uint64_t>(std::sqrt(static_cast<double>(index)));
    while (f * f > index)
        --f;
    while ((f + 1) * (f + 1) <= index)
        ++f;
    const float phi = static_cast<float>(65534.0 - static_cast<double>(f)) / 65534.0f * 90.0f * 0.017453292f;
    float theta = 0.0f;
    if (f > 0)
        theta = static_cast<float>(index - f * f) / static_cast<float>(2 * f) * 90.0f * 0.017453292f;
    const Vector3 dir(std::cos(phi) * std::sin(theta), std::sin(phi), std::cos(phi) * std::cos(theta));
    const float len = dir.Length();
    const float k = std::sqrt(1.0f - w0 * w0) / (len > 0.0f ? len : 1.0f);
    Quaternion r(dir.x * k, dir.y * k, dir.z * k, w0);
    if (low & 1u)
        r.x = -r.x;
    if (low & 2u)
        r.y = -r.y;
    if (low & 4u)
        r.z = -r.z;
    if (low & 8u)
        r.w = -r.w;
    q = NormalizedOrIdentity(r);
}
