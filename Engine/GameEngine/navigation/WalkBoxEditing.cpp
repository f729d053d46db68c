// Editing operations of a walk-box mesh for the content tools: selection, merging, splitting,
// deleting, moving and picking. Nothing in the running game calls them. They rebuild the
// derived data only where stated; the others leave the rebuild to their user.
#include <cmath>

#include "core/Geometry.h"
#include "meta/Set.h"
#include "navigation/WalkBoxInternal.h"
#include "scene/WalkBoxes.h"

using namespace WalkBoxInternal;

namespace
{
using IndexSet = Set<int, std::less<int>>;

// Both reaches are distances in mesh units and are compared with a strict less-than, so a
// candidate exactly at the reach is not taken.
constexpr float kPickReach = 0.5f;
constexpr float kSnapReach = 0.05f;

// The nearest of the candidates a picker offers, within reach; -1 when none is.
struct Nearest
{
    int32_t mBest = -1;
    float mDistance;
    explicit Nearest(float reach) : mDistance(reach) {}
    void Offer(int32_t candidate, float distance)
    {
        // Strict, so the first of two equally near candidates stays, and a distance that is not a
        // number is never taken.
        if (distance < mDistance)
        {
            mBest = candidate;
            mDistance = distance;
        }
    }
    int32_t Result(float* pDistance) const
    {
        // When no candidate was taken this is still the reach given at the start, so callers must
        // test the index and not the distance.
        if (pDistance)
            *pDistance = mDistance;
        return mBest;
    }
};

bool ValidVert(const WalkBoxes& boxes, int32_t v)
{
    return v >= 0 && v < boxes.mVerts.GetSize();
}

bool UsesVert(const WalkBoxes::Tri& tri, int32_t v)
{
    return tri.mVerts[0] == v || tri.mVerts[1] == v || tri.mVerts[2] == v;
}

// Removes vertex v: every corner index above it drops by one.
void EraseVert(WalkBoxes& boxes, int32_t v)
{
    // No triangle may still name v by now, or its corner would pass to the vertex that moves into
    // the slot. MergeCoincidentVerts redirects such corners first; RemoveUnusedVerts checks that
    // there are none.
    boxes.mVerts.RemoveElement(v);
    for (WalkBoxes::Tri& tri : boxes.mTris)
        for (int k = 0; k < 3; ++k)
            if (tri.mVerts[k] > v)
                --tri.mVerts[k];
}

// The point of the ray nearest to p, its parameter clamped at 0.
Vector3 ProjectPointOnRay(const Vector3& origin, const Vector3& dir, const Vector3& p)
{
    // dir need not have length 1: from the origin along (2,0,0), the point (6,1,0) gives t = 12 /
    // 4 = 3 and so (6,0,0). A zero dir yields the origin itself.
    const float dd = dir.LengthSquared();
    float t = dd > 0.0f ? Dot(p - origin, dir) / dd : 0.0f;
    if (!(t > 0.0f))
        t = 0.0f;
    return origin + dir * t;
}
} // namespace

void WalkBoxes::SelectVert(int32_t index, bool clearOthers)
{
    // Runs before the index is checked, so an index of -1 with clearOthers simply deselects every
    // vertex.
    if (clearOthers)
        for (Vert& vert : mVerts)
            vert.mFlags.mFlags &= ~uint32_t(eVertFlag_Selected);
    if (ValidVert(*this, index))
        mVerts[index].mFlags.mFlags |= eVertFlag_Selected;
}

// The two halves of a quad are selected together through mQuadBuddy. clearOthers clears triangle
// flags only; the vertex selection stays as it was.
void WalkBoxes::SelectTri(int32_t index, bool clearOthers)
{
    if (clearOthers)
        for (Tri& tri : mTris)
            tri.mFlags.mFlags &= ~uint32_t(eTriFlag_Selected);
    if (!ValidTri(*this, index))
        return;
    mTris[index].mFlags.mFlags |= eTriFlag_Selected;
    const int32_t buddy = mTris[index].mQuadBuddy;
    if (!ValidTri(*this, buddy))
        return;
    mTris[buddy].mFlags.mFlags |= eTriFlag_Selected;
    for (int k = 0; k < 3; ++k)
        if (ValidVert(*this, mTris[buddy].mVerts[k]))
            mVerts[mTris[buddy].mVerts[k]].mFlags.mFlags |= eVertFlag_Selected;
}

void WalkBoxes::SelectTrisOfSelectedVerts()
{
    for (int32_t i = 0; i < mTris.GetSize(); ++i)
    {
        // A corner that names no vertex counts as not selected, so a triangle with a stale index
        // is passed over.
        bool all = true;
        for (int k = 0; k < 3 && all; ++k)
        {
            const int32_t v = mTris[i].mVerts[k];
            all = ValidVert(*this, v) && (mVerts[v].mFlags.mFlags & eVertFlag_Selected);
        }
        if (all)
            SelectTri(i, false);
    }
}

IndexSet WalkBoxes::GetSelectedTris() const
{
    IndexSet out;
    for (int32_t i = 0; i < mTris.GetSize(); ++i)
        if (mTris[i].mFlags.mFlags & eTriFlag_Selected)
            out.insert(i);
    return out;
}

IndexSet WalkBoxes::GetSelectedVerts() const
{
    IndexSet out;
    for (int32_t i = 0; i < mVerts.GetSize(); ++i)
        if (mVerts[i].mFlags.mFlags & eVertFlag_Selected)
            out.insert(i);
    return out;
}

IndexSet WalkBoxes::GetVertsOfSelectedTris() const
{
    IndexSet out;
    for (const Tri& tri : mTris)
        if (tri.mFlags.mFlags & eTriFlag_Selected)
            for (int k = 0; k < 3; ++k)
                out.insert(tri.mVerts[k]);
    return out;
}

// A plain scan over all triangles, so it needs no derived data. A triangle naming v at two corners
// is still counted once.
IndexSet WalkBoxes::GetTrisUsingVert(int32_t v) const
{
    IndexSet out;
    for (int32_t i = 0; i < mTris.GetSize(); ++i)
        if (UsesVert(mTris[i], v))
            out.insert(i);
    return out;
}

// Compares squared lengths, so vertices closer than 1e-6 merge: a gap of 5e-7 gives 2.5e-13 and
// merges, one of 2e-6 gives 4e-12 and does not. The lower index survives with its own position and
// flags.
void WalkBoxes::MergeCoincidentVerts()
{
    DropTriangleIndex();
    bool merged = true;
    while (merged)
    {
        merged = false;
        for (int32_t i = 0; i < mVerts.GetSize() && !merged; ++i)
            for (int32_t j = i + 1; j < mVerts.GetSize(); ++j)
            {
                if ((mVerts[i].mPos - mVerts[j].mPos).LengthSquared() >= 1e-12f)
                    continue;
                for (Tri& tri : mTris)
                    for (int k = 0; k < 3; ++k)
                        if (tri.mVerts[k] == j)
                            tri.mVerts[k] = i;
                // Erasing j shifts the indices above it, so both loops are left and the scan
                // starts again from the first pair. i is below j and stays valid.
                EraseVert(*this, j);
                merged = true;
                break;
            }
    }
}

void WalkBoxes::RemoveUnusedVerts()
{
    DropTriangleIndex();
    // Runs from the last vertex down: an erase moves only vertices above v, which have been
    // checked already.
    for (int32_t v = mVerts.GetSize() - 1; v >= 0; --v)
    {
        bool used = false;
        for (const Tri& tri : mTris)
            if (UsesVert(tri, v))
            {
                used = true;
                break;
            }
        if (!used)
            EraseVert(*this, v);
    }
}

// Triangles after this one move down by one, and vertices only it used go too, so indices a caller
// kept from before the call no longer hold.
void WalkBoxes::DeleteTri(int32_t index)
{
    if (!ValidTri(*this, index))
        return;
    DropTriangleIndex();
    mTris.RemoveElement(index);
    RemoveUnusedVerts();
}

void WalkBoxes::SplitSelectedVerts()
{
    DropTriangleIndex();
    // Taken before any vertex is added, so the copies made below are not split again.
    const int32_t count = mVerts.GetSize();
    for (int32_t v = 0; v < count; ++v)
    {
        // A vertex used by fewer than two triangles has nothing to be separated from.
        if (!(mVerts[v].mFlags.mFlags & eVertFlag_Selected) || GetTrisUsingVert(v).size() < 2)
            continue;
        mVerts[v].mFlags.mFlags |= eVertFlag_Split;
        bool firstSeen = false;
        for (int32_t i = 0; i < mTris.GetSize(); ++i)
        {
            if (!UsesVert(mTris[i], v))
                continue;
            // The first triangle keeps v and each later one gets its own copy: with v used by
            // triangles 1, 3 and 7, triangle 1 keeps it and two vertices are added.
            if (!firstSeen)
            {
                firstSeen = true;
                continue;
            }
            // Copied first: adding a vertex may move the vertex storage.
            const Vector3 pos = mVerts[v].mPos;
            const int32_t added = AddVert(pos, true);
            // Stops at once when no vertex can be added; the splits made so far remain.
            if (added < 0)
                return;
            mVerts[added].mFlags.mFlags |= eVertFlag_Split;
            for (int k = 0; k < 3; ++k)
                if (mTris[i].mVerts[k] == v)
                    mTris[i].mVerts[k] = added;
        }
    }
}

void WalkBoxes::MoveSelectedVerts(const Vector3& offset)
{
    for (Vert& vert : mVerts)
        if (vert.mFlags.mFlags & eVertFlag_Selected)
        {
            vert.mPos += offset;
            // Once moved, a vertex is free again to snap onto other vertices in
            // SnapSelectionOffset.
            vert.mFlags.mFlags &= ~uint32_t(eVertFlag_Split);
        }
    Rebuild();
}

// Only adjusts the offset and moves nothing. Each triangle works with the offset as the earlier
// ones left it.
void WalkBoxes::SnapSelectionOffset(Vector3& offset, bool snap) const
{
    for (int32_t t = 0; t < mTris.GetSize(); ++t)
    {
        const Tri& tri = mTris[t];
        Vector3 corners[3];
        // Also guards the flag lookup below, which indexes mVerts with the same corners.
        if (!CornerPositions(*this, tri, corners))
            continue;
        bool selected[3];
        for (int k = 0; k < 3; ++k)
            selected[k] = (mVerts[tri.mVerts[k]].mFlags.mFlags & eVertFlag_Selected) != 0;
        if (snap)
            for (int k = 0; k < 3; ++k)
            {
                if (!selected[k])
                    continue;
                const int32_t v = tri.mVerts[k];
                const Vector3 target = corners[k] + offset;
                bool snapped = false;
                // A split vertex starts in the same place as its copies, so snapping to vertices
                // would pull a small move straight back onto them.
                if (!(mVerts[v].mFlags.mFlags & eVertFlag_Split))
                    for (int32_t w = 0; w < mVerts.GetSize() && !snapped; ++w)
                    {
                        if (w == v || (mVerts[w].mFlags.mFlags & eVertFlag_Selected))
                            continue;
                        // Takes the first vertex within reach, not the nearest. With the corner at
                        // x = 2 and an offset of 0.97, a vertex at 3 is 0.03 away and the offset
                        // becomes 1.
                        if ((mVerts[w].mPos - target).Length() < kSnapReach)
                        {
                            offset = mVerts[w].mPos - corners[k];
                            snapped = true;
                        }
                    }
                // Edges are tried only when no vertex was near enough. Triangles that use v are
                // left out, since their own edges start at the vertex being moved.
                for (int32_t o = 0; o < mTris.GetSize() && !snapped; ++o)
                {
                    if (o == t || UsesVert(mTris[o], v))
                        continue;
                    Vector3 other[3];
                    if (!CornerPositions(*this, mTris[o], other))
                        continue;
                    for (int e = 0; e < 3 && !snapped; ++e)
                    {
                        Vector3 nearest;
                        ClosestPointOnSegment(nearest, other[e], other[(e + 1) % 3], target);
                        if ((nearest - target).Length() < kSnapReach)
                        {
                            offset = nearest - corners[k];
                            snapped = true;
                        }
                    }
                }
            }
        // A move that turns the triangle over is refused.
        const Vector3 before = Cross(corners[1] - corners[0], corners[2] - corners[0]);
        Vector3 moved[3];
        for (int k = 0; k < 3; ++k)
            moved[k] = selected[k] ? corners[k] + offset : corners[k];
        const Vector3 after = Cross(moved[1] - moved[0], moved[2] - moved[0]);
        // The cross products point opposite ways once the triangle has turned over. A triangle
        // with all corners selected moves as a whole and never fails; one flattened to zero area
        // gives 0 and passes.
        if (Dot(before, after) < 0.0f)
            offset = Vector3();
    }
}

// The ray must pass through the triangle, but among those hit the winner is the one whose centroid
// lies nearest to the ray, not the one hit first. pDistance receives that centroid distance.
int32_t WalkBoxes::PickTri(const Vector3& origin, const Vector3& dir, float* pDistance) const
{
    Nearest nearest(10000000.0f);
    for (int32_t i = 0; i < mTris.GetSize(); ++i)
    {
        const Tri& tri = mTris[i];
        if (tri.mFlags.mFlags & (eTriFlag_NotWalkable | eTriFlag_NoPick))
            continue;
        Vector3 corners[3];
        if (!CornerPositions(*this, tri, corners))
            continue;
        const Vector3& n = NormalAt(*this, tri.mNormal);
        const float along = Dot(n, dir);
        // The ray is parallel to the plane, or the normal index was bad and NormalAt gave zero;
        // either way the division below has no answer.
        if (along == 0.0f)
            continue;
        // With n = (0,1,0), the origin at height 10, dir (0,-1,0) and the plane at height 2, the
        // factor is (2 - 10) / -1 = 8, which lands at height 2.
        const Vector3 hit = origin + dir * ((Dot(n, corners[0]) - Dot(n, origin)) / along);
        if (!IsPointInTriangle(hit, corners[0], corners[1], corners[2]))
            continue;
        const Vector3 centroid = (corners[0] + corners[1] + corners[2]) / 3.0f;
        nearest.Offer(i, (ProjectPointOnRay(origin, dir, centroid) - centroid).Length());
    }
    return nearest.Result(pDistance);
}

// The ray is clamped at its origin, so a vertex behind it is measured from the origin itself.
int32_t WalkBoxes::PickVert(const Vector3& origin, const Vector3& dir, float* pDistance) const
{
    Nearest nearest(kPickReach);
    for (int32_t i = 0; i < mVerts.GetSize(); ++i)
        nearest.Offer(i, (ProjectPointOnRay(origin, dir, mVerts[i].mPos) - mVerts[i].mPos).Length());
    return nearest.Result(pDistance);
}

int32_t WalkBoxes::PickEdge(const Vector3& origin, const Vector3& dir, float* pDistance) const
{
    Nearest nearest(kPickReach);
    // The segment test needs an end, so the ray is cut at 1000 times dir; the reach in mesh units
    // therefore depends on the length of dir.
    const Vector3 end = origin + dir * 1000.0f;
    for (int32_t i = 0; i < mTris.GetSize(); ++i)
    {
        const Tri& tri = mTris[i];
        Vector3 corners[3];
        if (!CornerPositions(*this, tri, corners))
            continue;
        for (int e = 0; e < 3; ++e)
        {
            // The inner diagonal of an authored quad is no edge to the author.
            if (tri.mQuadBuddy >= 0 && tri.mEdgeInfo[e].mEdgeDest == tri.mQuadBuddy)
                continue;
            Vector3 onEdge, onRay;
            ClosestPointsOnSegments(corners[e], corners[(e + 1) % 3], origin, end, onEdge, &onRay);
            const float distance = (onEdge - onRay).Length();
            // Packs triangle and edge into one number: edge 2 of triangle 5 is 5 * 256 + 2 = 1282.
            // PickEdgeVerts takes it apart with the same 256, so the two must change together.
            nearest.Offer(i * 256 + e, distance);
        }
    }
    return nearest.Result(pDistance);
}

IndexSet WalkBoxes::PickEdgeVerts(const Vector3& origin, const Vector3& dir) const
{
    IndexSet out;
    const int32_t picked = PickEdge(origin, dir);
    // Must come before the decoding, as -1 stands for no edge within reach.
    if (picked < 0)
        return out;
    const Tri& tri = mTris[picked / 256];
    const int e = picked % 256;
    out.insert(tri.mVerts[e]);
    out.insert(tri.mVerts[(e + 1) % 3]);
    return out;
}

// Height does not matter: p is first dropped onto the triangle's plane along the normal. The plane
// and edge directions come from mNormals, so those must match the current corner positions.
bool WalkBoxes::TestPointInPrism(int32_t t, const Vector3& p) const
{
    if (!ValidTri(*this, t))
        return false;
    const Tri& tri = mTris[t];
    Vector3 corners[3];
    if (!CornerPositions(*this, tri, corners))
        return false;
    const Vector3& n = NormalAt(*this, tri.mNormal);
    const Vector3 q = p - n * (Dot(n, p) - Dot(n, corners[0]));
    for (int e = 0; e < 3; ++e)
        if (Dot(n, Cross(NormalAt(*this, tri.mEdgeInfo[e].mEdgeDir), q - corners[e])) < -1e-5f)
            return false;
    return true;
}

// Answers only the point on the inset edge; its partner on the segment from a to b is not asked
// for. Without an inset edge the answer is the zero vector, which looks the same as a real point
// at the origin.
Vector3 WalkBoxes::GetEdgeClosestPoints(int32_t t, int32_t edge, float radius, const Vector3& a, const Vector3& b) const
{
    Vector3 insetA, insetB;
    if (!GetInsetEdge(t, edge, radius, insetA, insetB))
        return Vector3();
    Vector3 onEdge;
    ClosestPointsOnSegments(insetA, insetB, a, b, onEdge, nullptr);
    return onEdge;
}
