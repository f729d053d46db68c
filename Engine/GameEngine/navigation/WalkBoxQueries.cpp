// The ground queries of the walk boxes: which triangle holds a point, snapping a point onto the
// walkable triangles (optionally shrunk by an agent radius), click rays, and switching
// triangles off and on. Every query is a linear scan in triangle index order, so ties go to
// the lower index.
#include <cfloat>

#include "core/BoundingBox.h"
#include "core/Geometry.h"
#include "core/Transform.h"
#include "navigation/WalkBoxInternal.h"
#include "scene/WalkBoxes.h"

using namespace WalkBoxInternal;

namespace
{
constexpr float kEdgeTolerance = -1e-5f;
constexpr float kOnTriangle = 1e-5f;

// Corner k of the triangle shrunk by radius. Radius 0 is the authored corner exactly (a corner
// with a zero angle has an infinite scale, and infinity x 0 must not reach the answer).
Vector3 ShrunkCorner(const WalkBoxes& boxes, const WalkBoxes::Tri& tri, const Vector3& corner, int k, float radius)
{
    if (radius == 0.0f)
        return corner;
    return corner + NormalAt(boxes, tri.mVertOffsets[k]) * tri.mVertScales[k] * radius;
}

bool IsWalkable(const WalkBoxes::Tri& tri)
{
    return (tri.mFlags.mFlags & WalkBoxes::eTriFlag_NotWalkable) == 0;
}

bool FootstepGetPos(const WalkBoxes& boxes, const Vector3& pos, float tolerance, Vector3* pOut, bool includeDisabled,
                    float height)
{
    return boxes.GetPosOnWalkBoxes(pos, tolerance, pOut, includeDisabled, height);
}

int32_t FootstepNearestTriangle(const WalkBoxes& boxes, const Vector3& pos)
{
    return boxes.GetTriangleAtPos(pos);
}
} // namespace

bool WalkBoxes::TestPointOnTri(int32_t t, const Vector3& p, float radius, Vector3* pOut, bool projectOnly) const
{
    if (!ValidTri(*this, t))
        return false;
    const Tri& tri = mTris[t];
    if (tri.mFlags.mFlags & eTriFlag_Degenerate)
        return false;
    Vector3 corners[3];
    if (!CornerPositions(*this, tri, corners))
        return false;
    // A triangle without a plane (corners on one line) has no inside: every edge test would
    // pass and it would hold every point.
    const Vector3& n = NormalAt(*this, tri.mNormal);
    if (n.LengthSquared() == 0.0f)
        return false;

    const Vector3 q = p - n * (Dot(n, p) - Dot(n, corners[0]));
    Vector3 shrunk[3];
    for (int k = 0; k < 3; ++k)
        shrunk[k] = ShrunkCorner(*this, tri, corners[k], k, radius);

    const bool clamp = pOut && !projectOnly;
    bool inside = true;
    bool haveCandidate = false;
    Vector3 best;
    float bestDistance = 0.0f;
    for (int e = 0; e < 3; ++e)
    {
        const Vector3& a = shrunk[e];
        const Vector3& b = shrunk[(e + 1) % 3];
        if (!(Dot(n, Cross(b - a, q - a)) < kEdgeTolerance))
            continue;
        inside = false;
        if (!clamp)
            continue;
        Vector3 candidate;
        ClosestPointOnSegment(candidate, a, b, q);
        const float distance = (candidate - q).LengthSquared();
        if (!haveCandidate || distance < bestDistance)
        {
            best = candidate;
            bestDistance = distance;
            haveCandidate = true;
        }
    }
    if (!pOut)
        return inside;
    if (projectOnly)
    {
        *pOut = q;
        return inside;
    }
    *pOut = haveCandidate ? best : q;
    return true;
}

namespace
{
// TestPointOnTri with radius 0 and projectOnly, leaving at the first edge that fails: the scan
// of every triangle per lookup (twice per path search) spends most of its time on triangles
// far away.
bool ProjectsIntoTri(const WalkBoxes& boxes, const WalkBoxes::Tri& tri, const Vector3& p, Vector3& q)
{
    if (tri.mFlags.mFlags & WalkBoxes::eTriFlag_Degenerate)
        return false;
    Vector3 corners[3];
    if (!CornerPositions(boxes, tri, corners))
        return false;
    const Vector3& n = NormalAt(boxes, tri.mNormal);
    if (n.LengthSquared() == 0.0f)
        return false;
    q = p - n * (Dot(n, p) - Dot(n, corners[0]));
    for (int e = 0; e < 3; ++e)
    {
        const Vector3& a = corners[e];
        const Vector3& b = corners[(e + 1) % 3];
        if (Dot(n, Cross(b - a, q - a)) < kEdgeTolerance)
            return false;
    }
    return true;
}
} // namespace

int32_t WalkBoxes::GetTriangleAtPos(const Vector3& p) const
{
    int32_t found = -1;
    float bestDistance = 0.0f;
    for (int32_t i = 0; i < mTris.GetSize(); ++i)
    {
        Vector3 q;
        if (!ProjectsIntoTri(*this, mTris[i], p, q))
            continue;
        const float distance = (q - p).Length();
        if (found < 0 || distance < bestDistance)
        {
            found = i;
            bestDistance = distance;
        }
    }
    return found;
}

bool WalkBoxes::GetPosOnWalkBoxes(const Vector3& p, float radius, Vector3* pOut, bool includeDisabled,
                                  float height) const
{
    if (mTris.GetSize() == 0)
        return false;
    if (height != -1.0f)
        return IntersectRay(p + Vector3(0.0f, height, 0.0f), Vector3(0.0f, -1.0f, 0.0f), 0.0f, pOut, false, height);

    Vector3 best = p;
    bool found = false;
    for (int32_t i = 0; i < mTris.GetSize(); ++i)
    {
        const Tri& tri = mTris[i];
        if (!includeDisabled && !IsWalkable(tri))
            continue;
        Vector3 corners[3];
        if (!CornerPositions(*this, tri, corners))
            continue;
        const Vector3& n = NormalAt(*this, tri.mNormal);
        if (n.y == 0.0f)
            continue;
        Vector3 f = p;
        f.y = p.y + (Dot(n, corners[0]) - Dot(n, p)) / n.y;
        Vector3 x;
        if (!TestPointOnTri(i, f, radius, &x, false))
            continue;
        const float distance = (x - f).Length();
        if (distance < kOnTriangle)
        {
            if (pOut)
                *pOut = x;
            return true;
        }
        if (!found || (f - best).Length() > distance)
        {
            best = x;
            found = true;
        }
    }
    if (pOut)
        *pOut = best;
    return false;
}

bool WalkBoxes::IntersectRay(Vector3 origin, Vector3 dir, float radius, Vector3* pOut, bool includeDisabled,
                             float height) const
{
    const int32_t count = mTris.GetSize();
    if (count == 0)
        return false;

    // The candidate of one triangle: its point m and distance d; false when it gives none.
    auto candidate = [&](int32_t i, Vector3& m, float& distance, bool& outOfBand) {
        const Tri& tri = mTris[i];
        Vector3 corners[3];
        if (!CornerPositions(*this, tri, corners))
            return false;
        const Vector3& n = NormalAt(*this, tri.mNormal);
        const float along = Dot(n, dir);
        if (along == 0.0f)
            return false;
        const float t = (Dot(n, origin) - Dot(n, corners[0])) / along;
        const Vector3 q = origin - dir * t;
        if (!TestPointOnTri(i, q, radius, &m, false))
            return false;
        outOfBand = false;
        if (height == -1.0f)
            distance = (m - q).Length();
        else if (std::fabs((origin.y - height) - q.y) > height)
            outOfBand = true;
        else
        {
            const float dx = m.x - q.x;
            const float dz = m.z - q.z;
            distance = std::sqrt(dx * dx + dz * dz);
        }
        return true;
    };

    Vector3 best;
    float bestDistance = FLT_MAX;
    {
        Vector3 m;
        float distance = FLT_MAX;
        bool outOfBand = false;
        if (candidate(0, m, distance, outOfBand))
        {
            best = m;
            bestDistance = outOfBand ? FLT_MAX : distance;
        }
    }
    for (int32_t i = 1; i < count; ++i)
    {
        if (!includeDisabled && !IsWalkable(mTris[i]))
            continue;
        Vector3 m;
        float distance = FLT_MAX;
        bool outOfBand = false;
        if (!candidate(i, m, distance, outOfBand) || outOfBand)
            continue;
        if (distance < kOnTriangle)
        {
            if (pOut)
                *pOut = m;
            return true;
        }
        if (distance < bestDistance)
        {
            best = m;
            bestDistance = distance;
        }
    }
    if (pOut)
        *pOut = best;
    return false;
}

bool WalkBoxes::GetInsetEdge(int32_t t, int32_t edge, float radius, Vector3& outA, Vector3& outB) const
{
    if (!ValidTri(*this, t) || edge < 0 || edge > 2)
        return false;
    Vector3 corners[3];
    if (!CornerPositions(*this, mTris[t], corners))
        return false;
    const Vector3& a = corners[edge];
    const Vector3& b = corners[(edge + 1) % 3];
    const Vector3 d = b - a;
    const float lengthSquared = d.LengthSquared();
    const float length = lengthSquared - 1e-20f < 0.0f ? 1.0f : std::sqrt(lengthSquared);
    outA = a + d * radius / length;
    outB = b - d * radius / length;
    return true;
}

void WalkBoxes::EnableAll()
{
    for (Tri& tri : mTris)
        tri.mFlags.mFlags &= ~uint32_t(eTriFlag_Disabled);
}

void WalkBoxes::SetAreaEnabled(const BoundingBox& box, const Transform& xf, bool enable)
{
    const Quaternion toLocal = xf.mRot.Conjugate();
    for (Tri& tri : mTris)
    {
        Vector3 corners[3];
        if (!CornerPositions(*this, tri, corners))
            continue;
        Vector3 local[3];
        for (int k = 0; k < 3; ++k)
            local[k] = (corners[k] - xf.mTrans) * toLocal;
        if (!box.IntersectsTriangle(local[0], local[1], local[2]))
            continue;
        if (enable)
            tri.mFlags.mFlags &= ~uint32_t(eTriFlag_Disabled);
        else
            tri.mFlags.mFlags |= eTriFlag_Disabled;
    }
}

bool WalkBoxes::SetTriDisabled(int32_t t, bool disabled)
{
    if (!ValidTri(*this, t))
        return false;
    if (disabled)
        mTris[t].mFlags.mFlags |= eTriFlag_Disabled;
    else
        mTris[t].mFlags.mFlags &= ~uint32_t(eTriFlag_Disabled);
    return true;
}

int32_t WalkBoxes::AddNormal(float x, float y, float z)
{
    const Vector3 v(x, y, z);
    for (int32_t i = 0; i < mNormals.GetSize(); ++i)
        if ((mNormals[i] - v).LengthSquared() < 1.0000001e-6f)
            return i;
    if (mNormals.GetSize() >= mNormals.GetCapacity())
    {
        const int32_t capacity = mNormals.GetCapacity();
        if (!mNormals.Reserve(capacity + (capacity > 10 ? capacity : 10)))
            return -1;
    }
    if (!mNormals.Add(v))
        return -1;
    return mNormals.GetSize() - 1;
}

namespace WalkBoxNavigation
{
void InstallFootstepQueries()
{
    WalkBoxFootstepQueries queries;
    queries.mpGetPosOnWalkBoxes = &FootstepGetPos;
    queries.mpGetNearestTriangle = &FootstepNearestTriangle;
    WalkBoxes::SetFootstepQueries(queries);
}
} // namespace WalkBoxNavigation
