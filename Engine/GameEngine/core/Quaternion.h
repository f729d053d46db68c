#pragma once
#include <cstdint>

#include "core/Vector.h"

class MetaClassDescription;
struct MetaMemberDescription;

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

    // Length within [0.95, 1.05].
    bool IsNormalized() const;
    // Unit axis and (through angle) the angle in radians; a rotation of about 0 or 2 pi gives
    // the axis (1, 0, 0).
    Vector3 GetAxisAngle(float& angle) const;
    // From a rotation vector (axis times angle); the zero vector gives the identity.
    Quaternion& FromRotationVector(const Vector3& v);
    // Axis times angle; (0, 0, 0) when the vector part is shorter than 0.001.
    void ToRotationVector(Vector3& out) const;

    // The 32-bit stored form of keyframe samples: normalises this quaternion in place (sign
    // kept) and packs it brought to w >= 0.
    uint32_t Pack32();
    void Unpack32(uint32_t word);
    // The 48-bit form (low 48 bits), keeping the sign of every component; this is unchanged.
    uint64_t Pack48() const;
    void Unpack48(uint32_t low, uint32_t high);

    // Text form "x,y,z,w" (defined with the type's description in meta/).
    static int32_t MetaOperation_FromString(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                            void* pUserData);
    static int32_t MetaOperation_ToString(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                          void* pUserData);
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

// The vector v rotated by q.
Vector3 operator*(const Vector3& v, const Quaternion& q);

// Polynomial sine for angles in [0, pi/2]; cheaper than the library's for key unpacking.
float FastSin(float x);

// Spherical interpolation from a toward b (toward -b when they point apart); not normalised.
Quaternion& QuaternionSlerp(Quaternion& result, const Quaternion& a, const Quaternion& b, float t);

// False when one of the three basis axes ends up more than 89 degrees apart under a and b.
bool QuaternionAxesAgree(const Quaternion& a, const Quaternion& b);

// Whether a and b (or -a) lie within the tolerance, in units of 0.0002618; a tolerance of 0 is
// never close.
bool QuaternionIsClose(const Quaternion& a, const Quaternion& b, float tolerance);

// A uniform spline through four consecutive keys: q1 at x = 0, q2 at x = 1 (x clamped).
Quaternion& QuaternionSplineInterpolate(const Quaternion* keys, Quaternion& result, float x);
