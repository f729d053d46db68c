/*
 * Answers closeness, containment and overlap questions about spheres, lines, segments, triangles
 * and boxes, working only on the values passed in. The segment-pair routine solves the two
 * infinite lines first, then corrects whichever result had to be clamped. For box overlap,
 * PlaceBox turns a box and its transform into a world-space centre, axes and half sizes, and
 * PlacedBoxesIntersect searches two such records for a separating axis. Points are rotated by
 * multiplying them with a quaternion, and the translation is added afterwards.
 */
#include "core/Geometry.h"

#include <algorithm>
#include <cmath>

Sphere& Sphere::Merge(const Sphere& other)
{
    const float r1 = mRadius;
    const float r2 = other.mRadius;
    const Vector3 delta = other.mCenter - mCenter;
    const float l = delta.Length();
    // A zero radius counts as an empty sphere, so its centre is dropped rather than enclosed. The
    // factor 1.0001 lets a sphere that sticks out only by rounding error still count as enclosed.
    if (r1 == 0.0f || r2 * 1.0001f >= l + r1)
    {
        *this = other;
        return *this;
    }
    if (r2 == 0.0f || r1 * 1.0001f >= l + r2)
        return *this;
    // With l at 0 one of the tests above has already returned, so the division holds. Radii 1 and
    // 2 with centres 5 apart give m = 0.6: the centre moves 3 along delta and the radius becomes
    // 4, spanning -1 to 7.
    const float m = (r2 + l - r1) * 0.5f / l;
    mCenter = mCenter + delta * m;
    mRadius = (l + r1 + r2) * 0.5f;
    return *this;
}

float DistancePointToLine(const Vector3& a, const Vector3& b, const Vector3& p)
{
    using X = long double;
    const X apx = X(a.x) - p.x, apy = X(a.y) - p.y, apz = X(a.z) - p.z;
    const X bax = X(b.x) - a.x, bay = X(b.y) - a.y, baz = X(b.z) - a.z;
    // The cross product's length is the distance times the length of ab, hence the division by
    // den. For a = (0,0,0), b = (2,0,0), p = (0,3,0), num is 36 and den is 4, which gives 3.
    const X cx = apy * baz - apz * bay;
    const X cy = apz * bax - apx * baz;
    const X cz = apx * bay - apy * bax;
    const X num = cx * cx + cy * cy + cz * cz;
    const X den = bax * bax + bay * bay + baz * baz;
    return static_cast<float>(std::sqrt(num / den));
}

void ClosestPointOnSegment(Vector3& out, const Vector3& a, const Vector3& b, const Vector3& p)
{
    const Vector3 d = b - a;
    // f is the projection of p scaled by the squared length, so it is compared with dd and divided
    // only when it falls inside. A segment of length 4 with p one unit along it gives f = 4, dd =
    // 16 and the fraction 0.25.
    const float f = Dot(p - a, d);
    const float dd = d.LengthSquared();
    // A zero-length segment (f is then 0 too) is its start point, not 0/0.
    if (f < 0.0f || dd == 0.0f)
        out = a;
    else if (f > dd)
        out = b;
    else
        out = a + d * (f / dd);
}

void ClosestPointOnRay(Vector3& out, const Vector3& origin, const Vector3& dir, const Vector3& p)
{
    // dir may have any length except zero, because g is divided by its squared length.
    const float g = Dot(p - origin, dir);
    if (g < 0.0f)
        out = origin;
    else
        out = origin + dir * (g / dir.LengthSquared());
}

namespace {

// Segment rule with the end points taken when the projection is at or beyond them.
Vector3 ClosestOnSegmentInclusive(const Vector3& a, const Vector3& b, const Vector3& p)
{
    const Vector3 d = b - a;
    const float f = Dot(p - a, d);
    const float dd = d.LengthSquared();
    // Including equality here also catches a zero-length segment, where f and dd are both 0,
    // before the division.
    if (f <= 0.0f)
        return a;
    if (f >= dd)
        return b;
    return a + d * (f / dd);
}

} // namespace

Vector3* ClosestPointsOnSegments(const Vector3& p0, const Vector3& p1, const Vector3& q0, const Vector3& q1,
                                 Vector3& onP, Vector3* onQ)
{
    const Vector3 d1 = p1 - p0;
    const Vector3 d2 = q1 - q0;
    const Vector3 w = q0 - p0;
    const Vector3 n = Cross(d1, d2);
    const float nn = n.LengthSquared();

    // s and t are the positions along each infinite line where the two lines come closest.
    // Parallel segments make nn zero and s and t NaN; NaN fails every comparison below, so the
    // start point is taken and the value counts as clamped.
    const float s = Dot(Cross(w, d2), n) / nn;
    if (s >= 1.0f)
        onP = p1;
    else
    {
        onP = p0;
        if (s > 0.0f)
            onP = p0 + d1 * s;
    }
    const bool sClamped = !(s > 0.0f && s < 1.0f);

    const float t = Dot(Cross(w, d1), n) / nn;
    Vector3 onB;
    if (t >= 1.0f)
        onB = q1;
    else
    {
        onB = q0;
        if (t > 0.0f)
            onB = q0 + d2 * t;
    }
    const bool tClamped = !(t > 0.0f && t < 1.0f);

    // A clamped t moved onB off the lines' closest point, so onP is found again from it; onQ is
    // then found from that onP if s was clamped too. This order matters, since the second step
    // uses the result of the first. For P from (0,0,0) to (2,0,0) and Q from (5,1,0) to (5,3,0), s
    // is 2.5 and t is -0.5, ending at (2,0,0) and (5,1,0).
    if (tClamped)
        onP = ClosestOnSegmentInclusive(p0, p1, onB);
    if (!onQ)
        return nullptr;
    *onQ = sClamped ? ClosestOnSegmentInclusive(q0, q1, onP) : onB;
    return onQ;
}

bool IsPointInTriangle(const Vector3& p, const Vector3& a, const Vector3& b, const Vector3& c)
{
    Vector3 n = Cross(b - a, c - b);
    const float nn = n.LengthSquared();
    if (nn - 1e-20f >= 0.0f)
        n = n / std::sqrt(nn);
    // Only the sign matters, and zero passes, so border points are inside. The normal follows the
    // same winding as the edges, so both vertex orders work.
    if (Dot(Cross(b - a, p - a), n) < 0.0f)
        return false;
    if (Dot(Cross(c - b, p - b), n) < 0.0f)
        return false;
    if (Dot(Cross(a - c, p - c), n) < 0.0f)
        return false;
    return true;
}

bool OrientedBoxContains(const BoundingBox& boxA, const Transform& xfA, const BoundingBox& boxB,
                         const Transform& xfB)
{
    // The conjugate undoes a rotation only for a unit quaternion, so both transforms must carry
    // normalised rotations.
    const Quaternion inv = xfA.mRot.Conjugate();
    const Vector3 d = (xfB.mTrans - xfA.mTrans) * inv;
    const Quaternion r = inv * xfB.mRot;
    // Every corner of B is turned into A's frame: the box spanned by only the turned minimum and
    // maximum misses the corners a turn carries out of A.
    const Vector3& m = boxB.mMin;
    const Vector3& M = boxB.mMax;
    const Vector3 corners[8] = {
        {m.x, m.y, m.z}, {m.x, m.y, M.z}, {m.x, M.y, M.z}, {m.x, M.y, m.z},
        {M.x, m.y, m.z}, {M.x, m.y, M.z}, {M.x, M.y, M.z}, {M.x, M.y, m.z},
    };
    for (const Vector3& corner : corners)
    {
        const Vector3 pt = corner * r + d;
        // The negated form makes a NaN coordinate count as outside.
        if (!(boxA.mMin.x <= pt.x && pt.x <= boxA.mMax.x && boxA.mMin.y <= pt.y && pt.y <= boxA.mMax.y &&
              boxA.mMin.z <= pt.z && pt.z <= boxA.mMax.z))
            return false;
    }
    return true;
}

namespace {

void QuaternionAxes(const Quaternion& q, Vector3 axes[3])
{
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    // These are the images of x, y and z under q, of unit length only if q is. A quarter turn
    // about z (z = w = sqrt(0.5)) gives (0,1,0), (-1,0,0) and (0,0,1).
    axes[0] = Vector3(w * w + x * x - y * y - z * z, 2 * (x * y + w * z), 2 * (x * z - w * y));
    axes[1] = Vector3(2 * (x * y - w * z), w * w - x * x + y * y - z * z, 2 * (y * z + w * x));
    axes[2] = Vector3(2 * (x * z + w * y), 2 * (y * z - w * x), w * w - x * x - y * y + z * z);
}

} // namespace

PlacedBox PlaceBox(const BoundingBox& box, const Transform& xf)
{
    PlacedBox out;
    out.mTrans = xf.mTrans;
    out.mRadius = std::sqrt(std::max(box.mMax.LengthSquared(), box.mMin.LengthSquared()));
    QuaternionAxes(xf.mRot, out.mAxes);
    out.mCenter = ((box.mMin + box.mMax) * 0.5f) * xf.mRot + xf.mTrans;
    const Vector3 half = (box.mMax - box.mMin) * 0.5f;
    out.mHalf[0] = half.x;
    out.mHalf[1] = half.y;
    out.mHalf[2] = half.z;
    const Vector3* axes = out.mAxes;
    // The comparison is exact on purpose: the slightest turn must take the full axis test.
    const bool unturned = axes[0] == Vector3(1.0f, 0.0f, 0.0f) && axes[1] == Vector3(0.0f, 1.0f, 0.0f) &&
                          axes[2] == Vector3(0.0f, 0.0f, 1.0f);
    // Below this no difference or sum of two boxes' values overflows.
    constexpr float kModerate = 1e18f;
    bool moderate = true;
    for (float v : {out.mCenter.x, out.mCenter.y, out.mCenter.z, half.x, half.y, half.z})
        moderate = moderate && std::fabs(v) < kModerate;
    out.mbAxisAligned = unturned && moderate;
    return out;
}

bool PlacedBoxesIntersect(const PlacedBox& a, const PlacedBox& b)
{
    if ((a.mTrans - b.mTrans).Length() >= a.mRadius + b.mRadius)
        return false;
    const Vector3 delta = b.mCenter - a.mCenter;
    if (a.mbAxisAligned && b.mbAxisAligned)
    {
        // Each of the fifteen axes below is then x, y, z, a negated one or zero; a zero axis never
        // separates, and the others give these three tests with the same values.
        return !(std::fabs(delta.x) > a.mHalf[0] + b.mHalf[0]) && !(std::fabs(delta.y) > a.mHalf[1] + b.mHalf[1]) &&
               !(std::fabs(delta.z) > a.mHalf[2] + b.mHalf[2]);
    }
    // Compares the centre distance along the axis with the summed half extents of both boxes. Both
    // sides grow with the axis length, so the axis need not be normalised, and the zero cross
    // product of parallel edges gives 0 > 0 and never separates.
    auto separates = [&](const Vector3& axis) {
        float ra = 0.0f, rb = 0.0f;
        for (int i = 0; i < 3; ++i)
        {
            ra += a.mHalf[i] * std::fabs(Dot(a.mAxes[i], axis));
            rb += b.mHalf[i] * std::fabs(Dot(b.mAxes[i], axis));
        }
        return std::fabs(Dot(delta, axis)) > ra + rb;
    };

    for (int i = 0; i < 3; ++i)
        if (separates(a.mAxes[i]))
            return false;
    for (int i = 0; i < 3; ++i)
        if (separates(b.mAxes[i]))
            return false;
    // Face axes alone miss boxes that pass each other edge to edge; the nine edge cross products
    // cover that case.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (separates(Cross(a.mAxes[i], b.mAxes[j])))
                return false;
    return true;
}

bool OrientedBoxesIntersect(const BoundingBox& boxA, const Transform& xfA, const BoundingBox& boxB,
                            const Transform& xfB)
{
    return PlacedBoxesIntersect(PlaceBox(boxA, xfA), PlaceBox(boxB, xfB));
}
