/*
 * Works out lengths, angles, rotations and intersections from plain values and keeps no state, so
 * calls may come in any order. The guarded helpers hold the rule for tiny input: a squared length
 * below kNormaliseGuard is not divided by, and a fixed fallback comes back instead. The clamp,
 * angle, direction and rotation functions go through these helpers, while the line, plane and box
 * tests do their own divisions.
 */
#include "script_api/ScriptMath.h"

#include <cmath>

#include "meta/Polar.h"

namespace ScriptMath
{
Vector3 GuardedNormalise(const Vector3& v)
{
    float s = Dot(v, v);
    // The guard applies to the squared length, so the cut-off is a length of 1e-10. (3, 0, 4)
    // gives s = 25 and comes back as (0.6, 0, 0.8).
    if (s - kNormaliseGuard >= 0.0f)
        return v * (1.0f / std::sqrt(s));
    return v;
}

Quaternion GuardedNormalise(const Quaternion& q)
{
    float s = Dot(q, q);
    if (s - kNormaliseGuard >= 0.0f)
    {
        float inverse = 1.0f / std::sqrt(s);
        return Quaternion(q.x * inverse, q.y * inverse, q.z * inverse, q.w * inverse);
    }
    // Unlike the vector version, the input is not handed back: a near-zero quaternion describes no
    // rotation.
    return Quaternion::Identity();
}

float GuardedLength(const Vector3& v)
{
    float s = Dot(v, v);
    // The fallback is 1 and not 0 because Clamp divides by the result.
    return s - kNormaliseGuard >= 0.0f ? std::sqrt(s) : 1.0f;
}

Vector3 Clamp(const Vector3& a, float max, float min)
{
    float length = std::sqrt(Dot(a, a));
    float target = 0.0f;
    if (min > length)
        target = min;
    else if (length > max)
        target = max;
    else
        return a;
    // (3, 0, 4) with max 2 has length 5 and is scaled by 2 / 5 to (1.2, 0, 1.6).
    return a * (target / GuardedLength(a));
}

float AngleDelta(const Vector3& a, const Vector3& b, const Vector3& axis)
{
    Vector3 na = GuardedNormalise(a);
    Vector3 nb = GuardedNormalise(b);
    Vector3 k = Cross(na, nb);
    // The axis is used as given, so it must have unit length for a true angle. From x to y about z
    // this is atan2(1, 0), a quarter turn; about -z it is negative.
    return std::atan2(Dot(axis, k), Dot(na, nb));
}

Vector3 EulerDegrees(const Vector3& direction)
{
    Polar p = Polar::FromVector3(GuardedNormalise(direction));
    return Vector3(p.mPhi * kDegreesPerRadian, p.mTheta * kDegreesPerRadian, 0.0f);
}

Vector3 RotateAroundAxis(const Vector3& v, const Vector3& axis, float degrees)
{
    float h = degrees * kRadiansPerDegree * 0.5f;
    float s = std::sin(h);
    // The axis must have unit length here too: normalising the whole quaternion does not undo a
    // longer axis, which would turn further than asked.
    Quaternion q = GuardedNormalise(Quaternion(axis.x * s, axis.y * s, axis.z * s, std::cos(h)));
    return v * q;
}

float PointLineDistance(const Vector3& p, const Vector3& a, const Vector3& b)
{
    Vector3 u = a - p;
    Vector3 d = b - a;
    Vector3 k = Cross(u, d);
    // Area over base, |u x d| / |d|, for the endless line through a and b. The cast comes before
    // each product, so the squares cannot overflow a float. With p = (0, 3, 0), a at the origin
    // and b = (4, 0, 0) this is sqrt(144 / 16) = 3.
    long double kk = static_cast<long double>(k.x) * k.x + static_cast<long double>(k.y) * k.y +
                     static_cast<long double>(k.z) * k.z;
    long double dd = static_cast<long double>(d.x) * d.x + static_cast<long double>(d.y) * d.y +
                     static_cast<long double>(d.z) * d.z;
    return static_cast<float>(std::sqrt(kk / dd));
}

bool RayPlaneIntersect(const Vector3& origin, const Vector3& direction, const Vector3& planePoint,
                       const Vector3& planeNormal, Vector3& out)
{
    float den = Dot(planeNormal, direction);
    if (den == 0.0f)
    {
        out = Vector3();
        return false;
    }
    // s is the ray parameter with its sign turned, hence the subtraction below. Its sign is not
    // tested, so a plane behind the origin counts as hit.
    float s = (Dot(planeNormal, origin) - Dot(planeNormal, planePoint)) / den;
    out = origin - direction * s;
    return true;
}

namespace {

// One bit for each face the point lies beyond, at most one per axis; 0 means inside or on the
// surface.
uint32_t Outcode(const Vector3& p, const BoundingBox& box)
{
    uint32_t code = 0;
    if (p.x < box.mMin.x)
        code |= 4;
    else if (p.x > box.mMax.x)
        code |= 8;
    if (p.y < box.mMin.y)
        code |= 2;
    else if (p.y > box.mMax.y)
        code |= 1;
    if (p.z < box.mMin.z)
        code |= 0x10;
    else if (p.z > box.mMax.z)
        code |= 0x20;
    return code;
}

float Component(const Vector3& v, int axis)
{
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

} // namespace

bool SegmentBoxParameter(const Vector3& origin, const Vector3& direction, const BoundingBox& box, float& out)
{
    uint32_t o1 = Outcode(origin, box);
    if (o1 == 0)
    {
        out = 0.0f;
        return true;
    }
    uint32_t o2 = Outcode(origin + direction, box);
    if (o2 == 0)
    {
        out = 1.0f;
        return true;
    }
    // A shared bit puts both ends beyond the same face, so the whole segment misses.
    if (o1 & o2)
        return false;
    struct Face
    {
        uint32_t bit;
        int axis;
        bool max;
    };
    static const Face kFaces[] = {{4, 0, false}, {8, 0, true}, {2, 1, false}, {1, 1, true}, {0x10, 2, false}, {0x20, 2, true}};
    // The bits that differ mark the planes the segment crosses, so the direction is not zero along
    // those axes and the division below holds.
    uint32_t f = o1 ^ o2;
    // Crossings lie between 0 and 1, so 2 stands for none found. From (-2, 0, 0) along (4, 0, 0),
    // a box from -1 to 1 is crossed at 0.25 and 0.75, and 0.25 is kept.
    float best = 2.0f;
    for (const Face& face : kFaces)
    {
        if (!(f & face.bit))
            continue;
        float plane = Component(face.max ? box.mMax : box.mMin, face.axis);
        float s = (plane - Component(origin, face.axis)) / Component(direction, face.axis);
        Vector3 p = origin + direction * s;
        bool inside = true;
        for (int other = 0; other < 3 && inside; ++other)
        {
            // The point lies on this plane by construction; testing it could fail through rounding
            // alone.
            if (other == face.axis)
                continue;
            float c = Component(p, other);
            inside = c >= Component(box.mMin, other) && c <= Component(box.mMax, other);
        }
        if (inside && s < best)
            best = s;
    }
    if (best == 2.0f)
        return false;
    out = best;
    return true;
}

Quaternion AxisAngle(const Vector3& axis, float radians)
{
    Vector3 a = GuardedNormalise(axis);
    float h = radians * 0.5f;
    float s = std::sin(h);
    return GuardedNormalise(Quaternion(a.x * s, a.y * s, a.z * s, std::cos(h)));
}

Quaternion FromDirection(const Vector3& direction)
{
    Vector3 d = GuardedNormalise(direction);
    Quaternion q = Quaternion::Identity();
    float length = std::sqrt(Dot(d, d));
    // A direction too short to normalise comes back unscaled and fails this test, which leaves the
    // identity. (0, 0, 1) gives zero angles, (1, 0, 0) a yaw of a quarter turn.
    if (length >= 0.999999f && length <= 1.000001f)
        q.SetEuler(-std::asin(d.y), std::atan2(d.x, d.z), 0.0f);
    return q;
}
} // namespace ScriptMath
