// The ground queries of the walk boxes: which triangle holds a point, snapping a point onto the
// walkable triangles (optionally shrunk by an agent radius), click rays, and switching
// triangles off and on. Every query is a linear scan in triangle index order, so ties go to
// the lower index.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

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

namespace
{
// Corners and points further out than these are left to the full scan: within them the level
// test's arithmetic stays finite, so it depends on x and z alone.
constexpr double kIndexedCorner = 1e6;
constexpr float kIndexedPoint = 1e7f;
// A triangle reaching more cells than this is tested for every point instead.
constexpr int64_t kMaxCellsPerTri = 1024;

bool IndexInUse(const WalkBoxes& boxes)
{
    const WalkBoxes::TriangleIndex& index = boxes.mTriangleIndex;
    return index.mTriCount == boxes.mTris.GetSize() && index.mVertCount == boxes.mVerts.GetSize() &&
           index.mNormalCount == boxes.mNormals.GetSize() && index.mpTris == boxes.mTris.begin() &&
           index.mpVerts == boxes.mVerts.begin() && index.mpNormals == boxes.mNormals.begin();
}

// The cell column (or row) of a coordinate: monotonic in the coordinate and clamped to the grid,
// so a point within a triangle's reach always lands in a cell listed for that triangle.
int32_t CellOf(float value, float min, float cellsPerUnit, int32_t count)
{
    const float f = (value - min) * cellsPerUnit;
    if (!(f >= 0.0f))
        return 0;
    if (f >= static_cast<float>(count))
        return count - 1;
    return std::min(static_cast<int32_t>(f), count - 1);
}

float FloatBelow(double v)
{
    const float f = static_cast<float>(v);
    return static_cast<double>(f) > v ? std::nextafter(f, -FLT_MAX) : f;
}

float FloatAbove(double v)
{
    const float f = static_cast<float>(v);
    return static_cast<double>(f) < v ? std::nextafter(f, FLT_MAX) : f;
}

struct Reach
{
    float mMinX, mMinZ, mMaxX, mMaxZ;
};

// The floor-plan box outside which a level triangle's test fails for certain. For a level
// normal the test reduces to three edge tests in x and z with a tolerance of 1e-5 on the cross
// product; a point at distance D outside the triangle lies at least D sin(smallest angle / 2)
// beyond one edge, so the box is the triangle's grown by the tolerance over that sine, with room
// for rounding. False for a triangle that is not level, is a sliver, is wound against its
// normal or is out of range: those are tested for every point.
bool LevelTriReach(const WalkBoxes& boxes, const WalkBoxes::Tri& tri, Reach& out)
{
    Vector3 corners[3];
    if (!CornerPositions(boxes, tri, corners))
        return false;
    const Vector3& n = NormalAt(boxes, tri.mNormal);
    if (n.x != 0.0f || n.z != 0.0f || !(std::fabs(n.y) >= 0.5f))
        return false;
    double x[3], z[3];
    double largest = 0.0;
    for (int k = 0; k < 3; ++k)
    {
        x[k] = corners[k].x;
        z[k] = corners[k].z;
        const double biggest = std::max({std::fabs(x[k]), std::fabs(z[k]), std::fabs(double(corners[k].y))});
        if (!(biggest <= kIndexedCorner))
            return false;
        largest = std::max(largest, biggest);
    }
    double length[3];
    for (int k = 0; k < 3; ++k)
        length[k] = std::hypot(x[(k + 1) % 3] - x[k], z[(k + 1) % 3] - z[k]);
    const double shortest = std::min({length[0], length[1], length[2]});
    // The sign the test gives the inside (edge 0 against corner 2) must be the normal's.
    const double inside = (z[1] - z[0]) * (x[2] - x[0]) - (x[1] - x[0]) * (z[2] - z[0]);
    if (!(shortest > 0.0) || !(inside * n.y > 0.0))
        return false;
    double smallestAngle = 3.14159265358979;
    for (int k = 0; k < 3; ++k)
    {
        const int a = (k + 1) % 3, b = (k + 2) % 3;
        const double ax = x[a] - x[k], az = z[a] - z[k], bx = x[b] - x[k], bz = z[b] - z[k];
        smallestAngle = std::min(smallestAngle, std::atan2(std::fabs(ax * bz - az * bx), ax * bx + az * bz));
    }
    const double sine = std::sin(smallestAngle * 0.5);
    if (!(sine >= 0.01))
        return false;
    const double size = std::max({length[0], length[1], length[2]});
    const double grow = 2.0 * (1e-5 / (std::fabs(double(n.y)) * shortest) + 1e-6 * size) / sine + 1e-6 * (1.0 + largest);
    out.mMinX = FloatBelow(std::min({x[0], x[1], x[2]}) - grow);
    out.mMaxX = FloatAbove(std::max({x[0], x[1], x[2]}) + grow);
    out.mMinZ = FloatBelow(std::min({z[0], z[1], z[2]}) - grow);
    out.mMaxZ = FloatAbove(std::max({z[0], z[1], z[2]}) + grow);
    return true;
}
} // namespace

void WalkBoxes::IndexTriangles()
{
    TriangleIndex index;
    const int32_t count = mTris.GetSize();
    std::vector<Reach> reach(static_cast<size_t>(count));
    std::vector<char> level(static_cast<size_t>(count), 0);
    double minX = 0.0, minZ = 0.0, maxX = 0.0, maxZ = 0.0;
    int32_t levelCount = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        Reach& r = reach[static_cast<size_t>(i)];
        if (!LevelTriReach(*this, mTris[i], r))
            continue;
        level[static_cast<size_t>(i)] = 1;
        minX = levelCount ? std::min(minX, double(r.mMinX)) : r.mMinX;
        minZ = levelCount ? std::min(minZ, double(r.mMinZ)) : r.mMinZ;
        maxX = levelCount ? std::max(maxX, double(r.mMaxX)) : r.mMaxX;
        maxZ = levelCount ? std::max(maxZ, double(r.mMaxZ)) : r.mMaxZ;
        ++levelCount;
    }
    if (levelCount > 0)
    {
        // About two triangles' room per cell.
        const double width = std::max(maxX - minX, 1e-3);
        const double depth = std::max(maxZ - minZ, 1e-3);
        const double cellSize = std::sqrt(2.0 * width * depth / levelCount);
        index.mColumns = static_cast<int32_t>(std::clamp(std::ceil(width / cellSize), 1.0, 4096.0));
        index.mRows = static_cast<int32_t>(std::clamp(std::ceil(depth / cellSize), 1.0, 4096.0));
        index.mMinX = static_cast<float>(minX);
        index.mMinZ = static_cast<float>(minZ);
        index.mCellsPerUnit = static_cast<float>(std::min(index.mColumns / width, index.mRows / depth));
    }
    // Two passes over the cells each triangle reaches: counts, then the lists in triangle order.
    const size_t cells = static_cast<size_t>(index.mColumns) * static_cast<size_t>(index.mRows);
    std::vector<int32_t> counts(cells + 1, 0);
    auto forEachCell = [&](int32_t i, auto&& visit) {
        const Reach& r = reach[static_cast<size_t>(i)];
        const int32_t c0 = CellOf(r.mMinX, index.mMinX, index.mCellsPerUnit, index.mColumns);
        const int32_t c1 = CellOf(r.mMaxX, index.mMinX, index.mCellsPerUnit, index.mColumns);
        const int32_t r0 = CellOf(r.mMinZ, index.mMinZ, index.mCellsPerUnit, index.mRows);
        const int32_t r1 = CellOf(r.mMaxZ, index.mMinZ, index.mCellsPerUnit, index.mRows);
        for (int32_t row = r0; row <= r1; ++row)
            for (int32_t column = c0; column <= c1; ++column)
                visit(static_cast<size_t>(row) * static_cast<size_t>(index.mColumns) + static_cast<size_t>(column));
    };
    // Entries are kept to a few per triangle: past that budget a triangle is tested for every point.
    int64_t budget = 16 * int64_t(count) + 1024;
    for (int32_t i = 0; i < count; ++i)
    {
        if (level[static_cast<size_t>(i)])
        {
            const Reach& r = reach[static_cast<size_t>(i)];
            const int64_t columns = CellOf(r.mMaxX, index.mMinX, index.mCellsPerUnit, index.mColumns) -
                                    CellOf(r.mMinX, index.mMinX, index.mCellsPerUnit, index.mColumns) + 1;
            const int64_t rows = CellOf(r.mMaxZ, index.mMinZ, index.mCellsPerUnit, index.mRows) -
                                 CellOf(r.mMinZ, index.mMinZ, index.mCellsPerUnit, index.mRows) + 1;
            if (columns * rows <= kMaxCellsPerTri && columns * rows <= budget)
            {
                budget -= columns * rows;
                forEachCell(i, [&](size_t cell) { ++counts[cell + 1]; });
                continue;
            }
            level[static_cast<size_t>(i)] = 0;
        }
        index.mOtherTris.push_back(i);
    }
    for (size_t c = 0; c < cells; ++c)
        counts[c + 1] += counts[c];
    index.mCellStarts = counts;
    index.mCellTris.resize(static_cast<size_t>(counts[cells]));
    for (int32_t i = 0; i < count; ++i)
        if (level[static_cast<size_t>(i)])
            forEachCell(i, [&](size_t cell) { index.mCellTris[static_cast<size_t>(counts[cell]++)] = i; });
    index.mpTris = mTris.begin();
    index.mpVerts = mVerts.begin();
    index.mpNormals = mNormals.begin();
    index.mTriCount = count;
    index.mVertCount = mVerts.GetSize();
    index.mNormalCount = mNormals.GetSize();
    mTriangleIndex = std::move(index);
}

int32_t WalkBoxes::GetTriangleAtPos(const Vector3& p) const
{
    int32_t found = -1;
    float bestDistance = 0.0f;
    // Candidates in index order, so that ties go to the lower index as in a scan of every one.
    auto consider = [&](int32_t i) {
        Vector3 q;
        if (!ProjectsIntoTri(*this, mTris[i], p, q))
            return;
        const float distance = (q - p).Length();
        if (found < 0 || distance < bestDistance)
        {
            found = i;
            bestDistance = distance;
        }
    };
    const bool pointInRange =
        std::fabs(p.x) <= kIndexedPoint && std::fabs(p.y) <= kIndexedPoint && std::fabs(p.z) <= kIndexedPoint;
    if (!pointInRange || !IndexInUse(*this))
    {
        for (int32_t i = 0; i < mTris.GetSize(); ++i)
            consider(i);
        return found;
    }
    const TriangleIndex& index = mTriangleIndex;
    const int32_t* cell = nullptr;
    const int32_t* cellEnd = nullptr;
    if (index.mColumns > 0 && index.mRows > 0)
    {
        const size_t at = static_cast<size_t>(CellOf(p.z, index.mMinZ, index.mCellsPerUnit, index.mRows)) *
                              static_cast<size_t>(index.mColumns) +
                          static_cast<size_t>(CellOf(p.x, index.mMinX, index.mCellsPerUnit, index.mColumns));
        cell = index.mCellTris.data() + index.mCellStarts[at];
        cellEnd = index.mCellTris.data() + index.mCellStarts[at + 1];
    }
    const int32_t* other = index.mOtherTris.data();
    const int32_t* otherEnd = other + index.mOtherTris.size();
    while (cell != cellEnd || other != otherEnd)
    {
        if (other == otherEnd || (cell != cellEnd && *cell < *other))
            consider(*cell++);
        else
            consider(*other++);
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

bool WalkBoxes::SetVertPos(int32_t vert, const Vector3& pos)
{
    if (vert < 0 || vert >= mVerts.GetSize())
        return false;
    mVerts[vert].mPos = pos;
    DropTriangleIndex();
    return true;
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
