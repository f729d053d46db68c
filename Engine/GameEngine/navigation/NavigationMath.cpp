/*
 * Squeezes a point into a few integer bits relative to a box, restores it, and measures the
 * steepness between two points. The public pack and unpack functions pick one of three field
 * layouts and share the same two loops. Unpacking needs the same layout and the same box as
 * packing, since neither is stored in the result.
 */
#include "navigation/NavigationMath.h"

#include <cmath>

namespace
{
// Field layout of one packing: bits and shift per axis.
struct PackLayout
{
    int bits[3];
    int shift[3];
};

// Each shift is the sum of the bits before it, so fields never overlap: x fills bits 0-9, y 10-20
// and z 21-31.
constexpr PackLayout kLayout32 = {{10, 11, 11}, {0, 10, 21}};
constexpr PackLayout kLayout24 = {{8, 8, 8}, {0, 8, 16}};
constexpr PackLayout kLayout16 = {{5, 6, 5}, {0, 5, 11}};

uint32_t Pack(const PackLayout& layout, const Vector3& p, const Vector3& mn, const Vector3& mx)
{
    const float v[3] = {p.x, p.y, p.z};
    const float lo[3] = {mn.x, mn.y, mn.z};
    const float hi[3] = {mx.x, mx.y, mx.z};
    uint32_t packed = 0;
    for (int axis = 0; axis < 3; ++axis)
    {
        const float range = hi[axis] - lo[axis];
        // A flat axis stores 0 instead of dividing by zero, and unpacks to the box minimum.
        const float t = range > 0.0f ? (v[axis] - lo[axis]) / range : 0.0f;
        const uint32_t top = (1u << layout.bits[axis]) - 1u;
        // With 8 bits, 5 in a box from 0 to 10 scales to 127.5, is stored as 127 and unpacks to
        // about 4.98.
        const float scaled = t * float(top);
        // Truncation toward zero; out-of-box points are the caller's fault but must not wrap
        // into the neighbouring fields.
        uint32_t field = scaled > 0.0f ? uint32_t(std::fmin(scaled, float(top))) : 0u;
        packed |= (field & top) << layout.shift[axis];
    }
    return packed;
}

Vector3 Unpack(const PackLayout& layout, uint32_t packed, const Vector3& mn, const Vector3& mx)
{
    const float lo[3] = {mn.x, mn.y, mn.z};
    const float hi[3] = {mx.x, mx.y, mx.z};
    float out[3];
    for (int axis = 0; axis < 3; ++axis)
    {
        const uint32_t top = (1u << layout.bits[axis]) - 1u;
        const uint32_t field = (packed >> layout.shift[axis]) & top;
        out[axis] = lo[axis] + float(field) * (1.0f / float(top)) * (hi[axis] - lo[axis]);
    }
    return Vector3(out[0], out[1], out[2]);
}
} // namespace

uint32_t PackPosition32(const Vector3& point, const Vector3& boxMin, const Vector3& boxMax)
{
    return Pack(kLayout32, point, boxMin, boxMax);
}

Vector3 UnpackPosition32(uint32_t packed, const Vector3& boxMin, const Vector3& boxMax)
{
    return Unpack(kLayout32, packed, boxMin, boxMax);
}

uint32_t PackPosition24(const Vector3& point, const Vector3& boxMin, const Vector3& boxMax)
{
    return Pack(kLayout24, point, boxMin, boxMax);
}

Vector3 UnpackPosition24(uint32_t packed, const Vector3& boxMin, const Vector3& boxMax)
{
    return Unpack(kLayout24, packed, boxMin, boxMax);
}

uint16_t PackPosition16(const Vector3& point, const Vector3& boxMin, const Vector3& boxMax)
{
    // The fields total 5 + 6 + 5 = 16 bits, so the narrowing cast drops nothing.
    return uint16_t(Pack(kLayout16, point, boxMin, boxMax));
}

Vector3 UnpackPosition16(uint16_t packed, const Vector3& boxMin, const Vector3& boxMax)
{
    return Unpack(kLayout16, packed, boxMin, boxMax);
}

float GetSlope(const Vector3& from, const Vector3& to)
{
    const float dx = to.x - from.x;
    const float dz = to.z - from.z;
    // Going from (0, 0, 0) to (3, 5, 4) gives a run of 5 and a slope of 1; descending gives a
    // negative slope.
    const float run = std::sqrt(dx * dx + dz * dz);
    if (std::fabs(run) <= 1e-6f)
        return 999999.875f;
    return (to.y - from.y) / run;
}
