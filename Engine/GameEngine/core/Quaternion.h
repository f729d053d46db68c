#pragma once
#include "core/Vector.h"

// A rotation quaternion (x, y, z, w); products follow the Hamilton convention.
struct Quaternion
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f;

    constexpr Quaternion() = default;
    constexpr Quaternion(float ax, float ay, float az, float aw) : x(ax), y(ay), z(az), w(aw) {}

    static constexpr Quaternion Identity() { return Quaternion(0.0f, 0.0f, 0.0f, 1.0f); }

    constexpr bool operator==(const Quaternion& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
    constexpr Quaternion operator-() const { return Quaternion(-x, -y, -z, -w); }
    constexpr Quaternion Conjugate() const { return Quaternion(-x, -y, -z, w); }

    // Spherical interpolation from this toward other; the result is not normalised.
    void Slerp(const Quaternion& other, float t, Quaternion& out) const;

    // Rotation qY(ay) * qZ(az) * qX(ax) from three angles in radians; a vector turns about x
    // first, then z, then y. Non-finite angles give the identity.
    void SetEuler(float ax, float ay, float az);
    // The three angles back (radians); the inverse of SetEuler.
    void GetEuler(float& ax, float& ay, float& az) const;

    // Rotation looking along a unit direction (yaw atan2(x, z), pitch -asin(y), no roll).
    // A direction whose length is not within 1e-6 of 1 leaves the quaternion unchanged.
    void SetDirection(const Vector3& direction);
};

constexpr float Dot(const Quaternion& a, const Quaternion& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

// Hamilton product: (a * b) applies b first, then a, to a vector rotated as q v q*.
constexpr Quaternion operator*(const Quaternion& a, const Quaternion& b)
{
    return Quaternion(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                      a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                      a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
                      a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
}

// The vector v rotated by q (inline: skinning, bounds and transforms call it thousands of times a
// frame).
inline Vector3 operator*(const Vector3& v, const Quaternion& q)
{
    const Vector3 u(q.x, q.y, q.z);
    const Vector3 t = Cross(u, v) * 2.0f;
    return v + t * q.w + Cross(u, t);
}
