/*
 * Answers geometric questions about an axis-aligned box: growing it, finding and moving faces, and
 * testing spheres, triangles and rays against it. The triangle and ray tests share one scheme:
 * GetOutcode sorts points by the sides they lie beyond, a shared side rejects early, and differing
 * bits tell which face planes are worth intersecting. Each plane hit is then checked against the
 * box's other two axes. The functions keep no state beyond the two corners, and they rely on mMin
 * not exceeding mMax.
 */
#include "core/BoundingBox.h"

#include <cmath>

#include "core/Geometry.h"
#include "core/Sphere.h"

namespace
{
// Lets the loops below treat coordinates by index; an index other than 0 or 1 reads z.
float Axis(const Vector3& v, int axis)
{
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}

// Outcode bits per axis: the bit for below the minimum, then above the maximum.
constexpr int32_t kBelow[3] = {4, 2, 16};
constexpr int32_t kAbove[3] = {8, 1, 32};

// The other two coordinates of a point lie within the box (bounds included).
bool WithinOtherAxes(const BoundingBox& box, const Vector3& p, int axis)
{
    for (int other = 0; other < 3; ++other)
    {
        if (other == axis)
            continue;
        const float v = Axis(p, other);
        // Written as a negated "inside" test so that a NaN coordinate counts as outside.
        if (!(v >= Axis(box.mMin, other) && v <= Axis(box.mMax, other)))
            return false;
    }
    return true;
}

// Normalizes, but divides by 1 when the squared length is under 1e-20, so a zero vector stays zero
// instead of becoming NaN.
Vector3 UnitOrSame(const Vector3& v)
{
    float lengthSquared = v.LengthSquared();
    float length = lengthSquared - 1e-20f < 0.0f ? 1.0f : std::sqrt(lengthSquared);
    return v / length;
}
} // namespace

// Only ever grows the box, so a box meant to fit a set of points must begin with Set on the first
// one. A NaN coordinate fails both comparisons and leaves that axis alone.
void BoundingBox::Extend(const Vector3& p)
{
    mMin = Vector3(p.x < mMin.x ? p.x : mMin.x, p.y < mMin.y ? p.y : mMin.y, p.z < mMin.z ? p.z : mMin.z);
    mMax = Vector3(p.x > mMax.x ? p.x : mMax.x, p.y > mMax.y ? p.y : mMax.y, p.z > mMax.z ? p.z : mMax.z);
}

// Clamps each axis on its own; a point already inside comes back unchanged.
Vector3 BoundingBox::ClosestPoint(const Vector3& p) const
{
    auto clamp = [](float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); };
    return Vector3(clamp(p.x, mMin.x, mMax.x), clamp(p.y, mMin.y, mMax.y), clamp(p.z, mMin.z, mMax.z));
}

Vector3 BoundingBox::GetFaceCenter(int32_t face) const
{
    // Starts at the box centre, then pushes one coordinate out to the chosen face.
    Vector3 c = (mMin + mMax) * 0.5f;
    switch (face)
    {
    case eFace_MaxY: c.y = mMax.y; break;
    case eFace_MinY: c.y = mMin.y; break;
    case eFace_MaxX: c.x = mMax.x; break;
    case eFace_MinX: c.x = mMin.x; break;
    case eFace_MinZ: c.z = mMin.z; break;
    default: c.z = mMax.z; break;
    }
    return c;
}

// The order of the tests settles edges and corners: a point at mMax on all three axes is reported
// as max-z, never max-x or max-y.
int32_t BoundingBox::GetFaceOfPoint(const Vector3& p) const
{
    constexpr float kTolerance = 1e-6f;
    if (std::fabs(p.z - mMax.z) < kTolerance)
        return eFace_MaxZ;
    if (std::fabs(p.z - mMin.z) < kTolerance)
        return eFace_MinZ;
    if (std::fabs(p.x - mMax.x) < kTolerance)
        return eFace_MaxX;
    if (std::fabs(p.x - mMin.x) < kTolerance)
        return eFace_MinX;
    if (std::fabs(p.y - mMax.y) < kTolerance)
        return eFace_MaxY;
    return eFace_MinY;
}

// Only the component of v along the face's axis counts. Nothing stops a face from passing its
// opposite, so the caller must keep the box valid.
void BoundingBox::MoveFace(int32_t face, const Vector3& v)
{
    switch (face)
    {
    case eFace_MaxY: mMax.y += v.y; break;
    case eFace_MinY: mMin.y += v.y; break;
    case eFace_MaxX: mMax.x += v.x; break;
    case eFace_MinX: mMin.x += v.x; break;
    case eFace_MaxZ: mMax.z += v.z; break;
    case eFace_MinZ: mMin.z += v.z; break;
    default: break;
    }
}

int32_t BoundingBox::GetNextFace(int32_t face, bool forward)
{
    static constexpr int32_t kCycle[6] = {eFace_MaxY, eFace_MaxZ, eFace_MinX, eFace_MinZ, eFace_MaxX, eFace_MinY};
    // Stepping back adds 5 modulo 6, which avoids a negative index: from max-y at index 0 it gives
    // index 5, min-y.
    for (int i = 0; i < 6; ++i)
        if (kCycle[i] == face)
            return kCycle[forward ? (i + 1) % 6 : (i + 5) % 6];
    return 0;
}

// Sums the squared distance from the centre to the box, axis by axis, and compares squares to
// avoid a root. A centre 3 beyond in x and 4 beyond in y gives 25, so a radius of 5 just touches.
bool BoundingBox::IntersectsSphere(const Sphere& sphere) const
{
    float distanceSquared = 0.0f;
    for (int axis = 0; axis < 3; ++axis)
    {
        const float c = Axis(sphere.mCenter, axis);
        float excess = 0.0f;
        if (c < Axis(mMin, axis))
            excess = c - Axis(mMin, axis);
        else if (c > Axis(mMax, axis))
            excess = c - Axis(mMax, axis);
        distanceSquared += excess * excess;
    }
    return distanceSquared <= sphere.mRadius * sphere.mRadius;
}

// The radius is half the diagonal: a box from (0, 0, 0) to (2, 4, 4) has a diagonal of 6, giving
// radius 3 around (1, 2, 2).
Sphere BoundingBox::GetBoundingSphere() const
{
    return Sphere((mMin + mMax) * 0.5f, (mMax - mMin).Length() * 0.5f);
}

int32_t BoundingBox::GetOutcode(const Vector3& p) const
{
    int32_t code = 0;
    for (int axis = 0; axis < 3; ++axis)
    {
        const float v = Axis(p, axis);
        if (v < Axis(mMin, axis))
            code |= kBelow[axis];
        if (v > Axis(mMax, axis))
            code |= kAbove[axis];
    }
    return code;
}

bool BoundingBox::IntersectsTriangle(const Vector3& p0, const Vector3& p1, const Vector3& p2) const
{
    const int32_t c0 = GetOutcode(p0);
    const int32_t c1 = GetOutcode(p1);
    const int32_t c2 = GetOutcode(p2);
    // A bit common to all three corners puts the whole triangle beyond one face plane.
    if ((c0 & c1 & c2) != 0)
        return false;
    if (c0 == 0 || c1 == 0 || c2 == 0)
        return true;

    const Vector3* corners[3] = {&p0, &p1, &p2};
    const int32_t codes[3] = {c0, c1, c2};
    for (int e = 0; e < 3; ++e)
    {
        const Vector3& a = *corners[e];
        const Vector3& b = *corners[(e + 1) % 3];
        // A set bit means the edge's ends lie on different sides of that plane, which also keeps
        // the divisor of t from being zero.
        const int32_t crossed = codes[e] ^ codes[(e + 1) % 3];
        for (int axis = 0; axis < 3; ++axis)
        {
            const float planes[2] = {Axis(mMin, axis), Axis(mMax, axis)};
            const int32_t bits[2] = {kBelow[axis], kAbove[axis]};
            for (int side = 0; side < 2; ++side)
            {
                if (!(crossed & bits[side]))
                    continue;
                // For an edge from x = -1 to x = 3 and a plane at x = 0, t is 1 / 4.
                const float t = (planes[side] - Axis(a, axis)) / (Axis(b, axis) - Axis(a, axis));
                if (WithinOtherAxes(*this, a + (b - a) * t, axis))
                    return true;
            }
        }
    }

    // No corner is inside and no edge meets the box, so the remaining case is the box piercing the
    // triangle's interior. A plane that cuts a box separates the ends of at least one of its four
    // diagonals, so testing those is enough.
    const Vector3 n = UnitOrSame(Cross(p1 - p0, p2 - p0));
    const float d = -Dot(n, p0);
    const Vector3 diagonals[4][2] = {
        {Vector3(mMin.x, mMin.y, mMin.z), Vector3(mMax.x, mMax.y, mMax.z)},
        {Vector3(mMin.x, mMin.y, mMax.z), Vector3(mMax.x, mMax.y, mMin.z)},
        {Vector3(mMin.x, mMax.y, mMin.z), Vector3(mMax.x, mMin.y, mMax.z)},
        {Vector3(mMin.x, mMax.y, mMax.z), Vector3(mMax.x, mMin.y, mMin.z)},
    };
    for (const auto& diagonal : diagonals)
    {
        const float s0 = Dot(n, diagonal[0]) + d;
        const float s1 = Dot(n, diagonal[1]) + d;
        // Ends on the same side mean no crossing; past this test s0 - s1 cannot be zero. A
        // degenerate triangle has a zero normal and is skipped here for every diagonal.
        if ((s0 >= 0.0f) == (s1 >= 0.0f))
            continue;
        const Vector3 hit = diagonal[0] + (diagonal[1] - diagonal[0]) * (s0 / (s0 - s1));
        if (IsPointInTriangle(hit, p0, p1, p2))
            return true;
    }
    return false;
}

int32_t BoundingBox::IntersectRayFace(const Vector3& origin, const Vector3& dir, Vector3* pHit) const
{
    const int32_t codeOrigin = GetOutcode(origin);
    Vector3 hit = origin;
    if (codeOrigin != 0)
    {
        // The ray is treated as a segment, so its reach is 1000 times the length of dir.
        const Vector3 end = origin + dir * 1000.0f;
        const int32_t codeEnd = GetOutcode(end);
        if ((codeOrigin & codeEnd) != 0)
            return 0;
        const int32_t crossed = codeOrigin ^ codeEnd;
        // Real crossings have t between 0 and 1, so 2 serves as "nothing found yet".
        float best = 2.0f;
        for (int axis = 0; axis < 3; ++axis)
        {
            const float planes[2] = {Axis(mMin, axis), Axis(mMax, axis)};
            const int32_t bits[2] = {kBelow[axis], kAbove[axis]};
            for (int side = 0; side < 2; ++side)
            {
                if (!(crossed & bits[side]))
                    continue;
                const float t = (planes[side] - Axis(origin, axis)) / (Axis(end, axis) - Axis(origin, axis));
                const Vector3 point = origin + (end - origin) * t;
                // The nearest crossing is the entry. From x = -10 to 990 against planes 0 and 2, t
                // is 0.01 and 0.012, so the min-x face wins if y and z are in range.
                if (WithinOtherAxes(*this, point, axis) && t < best)
                {
                    best = t;
                    hit = point;
                }
            }
        }
        if (best == 2.0f)
            return 0;
    }
    // Reached only on a hit; on a miss *pHit keeps its old value.
    if (pHit)
        *pHit = hit;
    return GetFaceOfPoint(hit);
}
