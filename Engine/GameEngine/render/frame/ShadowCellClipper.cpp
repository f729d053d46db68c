#include "render/frame/ShadowCellClipper.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "render/frame/ShadowHullCellTest.h"

// The lanes compute what the scalar clip computes, operation by operation and in the same order
// (a distance is ((nx x + ny y) + nz z) + d, a cut point a + (b - a) t); each lane rounds as a
// scalar operation does.
namespace
{
// Coordinates and plane distances beyond this are left to the clip of each cell on its own: the
// margins hold while no product or sum of them comes near the float range.
constexpr float kClipperLargest = 1e18f;
// A clipped face polygon's vertices: as many as ClipBoxByHull keeps.
constexpr int32_t kClipperVertices = 16;

__m128 ClipperCut(__m128 a, __m128 b, float da, float db)
{
    return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), _mm_set1_ps(da / (da - db))));
}

bool ClipperSameDepths(const ShadowReceiverCell& a, const ShadowReceiverCell& b)
{
    return std::memcmp(&a.mMinDepth, &b.mMinDepth, sizeof(float)) == 0 && std::memcmp(&a.mMaxDepth, &b.mMaxDepth, sizeof(float)) == 0;
}

// The bits 0..n-1.
uint64_t ClipperBits(int32_t n)
{
    return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1u;
}
} // namespace

ShadowCellClipper::ShadowCellClipper(const ShadowPlane* hull, int32_t hullCount, ShadowHullCellTest& single, const int32_t cells[4],
                                     float largest)
    : mpHull(hull), mHullCount(std::clamp(hullCount, 0, 8)), mbUsable(largest >= 1.0f && largest <= kClipperLargest),
      mSingle(single), mFirstColumn(cells[0]), mSpan(std::max(cells[2] - cells[0] + 1, 0)), mGroups(mHullCount > 4 ? 2 : 1),
      mLargest(largest)
{
    if (mSpan > kMaxSpan)
        mbUsable = false;
    for (int32_t p = 0; p < 8; ++p)
    {
        if (p >= mHullCount)
        {
            mNx[p] = mNy[p] = mNz[p] = 0.0f;
            mD[p] = 1e30f;
            mMargin[p] = mNegMargin[p] = 0.0f;
            continue;
        }
        const ShadowPlane& plane = mpHull[p];
        // The margins hold for normals of unit length (or shorter).
        if (!(Dot(plane.mNormal, plane.mNormal) <= 1.5f) || !(std::fabs(plane.mDistance) <= kClipperLargest))
            mbUsable = false;
        mNx[p] = plane.mNormal.x;
        mNy[p] = plane.mNormal.y;
        mNz[p] = plane.mNormal.z;
        mD[p] = plane.mDistance;
        mMargin[p] = std::max(largest, std::fabs(plane.mDistance)) * 1e-5f;
        mNegMargin[p] = -mMargin[p];
    }
}

bool ShadowCellClipper::ClipSingle(const ShadowReceiverCell& cell, int32_t column, int32_t row, Vector3& outMin, Vector3& outMax)
{
    ShadowPlane cutting[8];
    const int32_t count = mSingle.Planes(cell, column, row, cutting);
    return count >= 0 && ShadowGridJobs::ClipBoxByHull(cutting, count, cell.mCorners, outMin, outMax);
}

void ShadowCellClipper::ClipRow(const ShadowReceiverGrid& receivers, int32_t row, uint64_t wanted, CellBox* out)
{
    if (!mbUsable)
    {
        for (int32_t i = 0; i < mSpan && i < 64; ++i)
            if ((wanted >> i) & 1u)
                out[i].mbKept = ClipSingle(receivers.Cell(mFirstColumn + i, row), mFirstColumn + i, row, out[i].mMin, out[i].mMax);
        return;
    }
    bool whole = false;
    for (int32_t i = 0; i < mSpan;)
    {
        const ShadowReceiverCell& cell = receivers.Cell(mFirstColumn + i, row);
        if (!cell.HasReceivers())
        {
            ++i;
            continue;
        }
        int32_t j = i + 1;
        while (j < mSpan && receivers.Cell(mFirstColumn + j, row).HasReceivers() &&
               ClipperSameDepths(receivers.Cell(mFirstColumn + j, row), cell))
            ++j;
        if (wanted & (ClipperBits(j) & ~ClipperBits(i)))
        {
            ClipRun(receivers, row, i, j - i, wanted, out);
            whole = i == 0 && j == mSpan && mbLastWhole;
        }
        i = j;
    }
    // Only a row clipped as one run leaves its upper points and faces for the next.
    mbLastWhole = whole;
}

void ShadowCellClipper::Gather(const ShadowReceiverGrid& receivers, int32_t row, int32_t first, int32_t count, bool upper,
                               Points& out) const
{
    // Point k is corner 0 (below) or 2 (above) of the run's k-th cell, the last one corner 1 or 3 of
    // its last cell; 4 more at the upper depth.
    const int32_t base = upper ? 2 : 0;
    for (int32_t depth = 0; depth < 2; ++depth)
    {
        for (int32_t k = 0; k <= count; ++k)
        {
            const ShadowReceiverCell& cell = receivers.Cell(mFirstColumn + first + std::min(k, count - 1), row);
            const Vector3& p = cell.mCorners[base + 4 * depth + (k == count ? 1 : 0)];
            float* point = out.mPoint[depth][k];
            point[0] = out.mX[depth][k] = p.x;
            point[1] = out.mY[depth][k] = p.y;
            point[2] = out.mZ[depth][k] = p.z;
            point[3] = 0.0f;
        }
        for (int32_t k = count + 1; (k & 3) != 0; ++k)
            out.mX[depth][k] = out.mY[depth][k] = out.mZ[depth][k] = 0.0f;
    }
}

void ShadowCellClipper::Measure(Points& points, int32_t count) const
{
    const uint64_t valid = ClipperBits(count);
    const __m128 zero = _mm_setzero_ps();
    for (int32_t depth = 0; depth < 2; ++depth)
        for (int32_t p = 0; p < mHullCount; ++p)
        {
            const __m128 nx = _mm_set1_ps(mNx[p]), ny = _mm_set1_ps(mNy[p]), nz = _mm_set1_ps(mNz[p]), nd = _mm_set1_ps(mD[p]);
            const __m128 margin = _mm_set1_ps(mMargin[p]), negMargin = _mm_set1_ps(mNegMargin[p]);
            uint64_t within = 0, outside = 0, negative = 0;
            for (int32_t k = 0; k < count; k += 4)
            {
                const __m128 d = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, _mm_load_ps(points.mX[depth] + k)),
                                                                  _mm_mul_ps(ny, _mm_load_ps(points.mY[depth] + k))),
                                                       _mm_mul_ps(nz, _mm_load_ps(points.mZ[depth] + k))),
                                            nd);
                _mm_store_ps(points.mDistance[depth][p] + k, d);
                within |= uint64_t(_mm_movemask_ps(_mm_cmple_ps(d, margin))) << k;
                outside |= uint64_t(_mm_movemask_ps(_mm_cmpnge_ps(d, negMargin))) << k;
                negative |= uint64_t(_mm_movemask_ps(_mm_cmplt_ps(d, zero))) << k;
            }
            points.mWithin[depth][p] = within & valid;
            points.mOutside[depth][p] = outside & valid;
            points.mNegative[depth][p] = negative & valid;
        }
}

void ShadowCellClipper::ClipRun(const ShadowReceiverGrid& receivers, int32_t row, int32_t first, int32_t count, uint64_t wanted,
                                CellBox* out)
{
    const ShadowReceiverCell& firstCell = receivers.Cell(mFirstColumn + first, row);
    const bool whole = first == 0 && count == mSpan;
    const bool shared = whole && mbLastWhole && mLastRow == row - 1 && std::memcmp(mLastDepths, &firstCell.mMinDepth, sizeof(float)) == 0 &&
                        std::memcmp(mLastDepths + 1, &firstCell.mMaxDepth, sizeof(float)) == 0;
    const int32_t u = mUpper;
    Points& lower = mPoints[u];
    Points& upper = mPoints[u ^ 1];
    Faces& lowerFaces = mUpperFaces[u];
    Faces& upperFaces = mUpperFaces[u ^ 1];
    // Every coordinate within the bound the margins are made for (not a number is not).
    auto inBound = [&](const Points& points) {
        const __m128 bound = _mm_set1_ps(mLargest), sign = _mm_set1_ps(-0.0f);
        int32_t inside = 0xF;
        for (int32_t depth = 0; depth < 2; ++depth)
            for (int32_t k = 0; k <= count; ++k)
                inside &= _mm_movemask_ps(_mm_cmple_ps(_mm_andnot_ps(sign, _mm_load_ps(points.mPoint[depth][k])), bound));
        return inside == 0xF;
    };
    bool usable = true;
    if (!shared)
    {
        Gather(receivers, row, first, count, false, lower);
        usable = inBound(lower);
        lowerFaces.mDone = 0;
    }
    Gather(receivers, row, first, count, true, upper);
    usable = usable && inBound(upper);
    upperFaces.mDone = 0;
    mUpper = u ^ 1;
    mLastRow = row;
    std::memcpy(mLastDepths, &firstCell.mMinDepth, sizeof(float));
    std::memcpy(mLastDepths + 1, &firstCell.mMaxDepth, sizeof(float));
    mbLastWhole = whole && usable;
    if (!usable)
    {
        mbLastWhole = false;
        for (int32_t c = 0; c < count; ++c)
            if ((wanted >> (first + c)) & 1u)
            {
                const int32_t column = mFirstColumn + first + c;
                CellBox& box = out[first + c];
                box.mbKept = ClipSingle(receivers.Cell(column, row), column, row, box.mMin, box.mMax);
            }
        return;
    }
    const int32_t points = count + 1;
    if (!shared)
        Measure(lower, points);
    Measure(upper, points);

    // Per plane and for the whole run: the faces it leaves nothing of, the ones with a corner below
    // zero, the ones it may cut. Faces along a column edge (bit k: the edge), along the lower and
    // upper row edge, and the near and far faces (bit c: the cell).
    const uint64_t cellBits = ClipperBits(count);
    uint64_t cellGone = 0, cellNegative = 0;
    uint64_t gone[5] = {}, negative[5] = {};
    uint64_t within[5][8];
    enum { eColumn, eLower, eUpper, eNear, eFar };
    for (int32_t p = 0; p < mHullCount; ++p)
    {
        const uint64_t lo0 = lower.mOutside[0][p], lo1 = lower.mOutside[1][p], uo0 = upper.mOutside[0][p], uo1 = upper.mOutside[1][p];
        const uint64_t ln0 = lower.mNegative[0][p], ln1 = lower.mNegative[1][p], un0 = upper.mNegative[0][p], un1 = upper.mNegative[1][p];
        const uint64_t lw0 = lower.mWithin[0][p], lw1 = lower.mWithin[1][p], uw0 = upper.mWithin[0][p], uw1 = upper.mWithin[1][p];
        gone[eColumn] |= lo0 & uo0 & uo1 & lo1;
        negative[eColumn] |= ln0 | un0 | un1 | ln1;
        within[eColumn][p] = lw0 | uw0 | uw1 | lw1;
        gone[eLower] |= lo0 & (lo0 >> 1) & lo1 & (lo1 >> 1);
        negative[eLower] |= ln0 | (ln0 >> 1) | ln1 | (ln1 >> 1);
        within[eLower][p] = lw0 | (lw0 >> 1) | lw1 | (lw1 >> 1);
        gone[eUpper] |= uo0 & (uo0 >> 1) & uo1 & (uo1 >> 1);
        negative[eUpper] |= un0 | (un0 >> 1) | un1 | (un1 >> 1);
        within[eUpper][p] = uw0 | (uw0 >> 1) | uw1 | (uw1 >> 1);
        const uint64_t nearOut = lo0 & (lo0 >> 1) & uo0 & (uo0 >> 1), farOut = lo1 & (lo1 >> 1) & uo1 & (uo1 >> 1);
        gone[eNear] |= nearOut;
        gone[eFar] |= farOut;
        negative[eNear] |= ln0 | (ln0 >> 1) | un0 | (un0 >> 1);
        negative[eFar] |= ln1 | (ln1 >> 1) | un1 | (un1 >> 1);
        within[eNear][p] = lw0 | (lw0 >> 1) | uw0 | (uw0 >> 1);
        within[eFar][p] = lw1 | (lw1 >> 1) | uw1 | (uw1 >> 1);
        // Every corner of the cell clearly outside the plane.
        cellGone |= nearOut & farOut;
    }
    cellNegative = (negative[eNear] | negative[eFar]) & cellBits;
    auto cutting = [&](int32_t kind, int32_t bit) {
        uint32_t planes = 0;
        for (int32_t p = 0; p < mHullCount; ++p)
            planes |= uint32_t((within[kind][p] >> bit) & 1u) << p;
        return planes;
    };

    Faces columnFaces;
    columnFaces.mDone = 0;
    for (int32_t c = 0; c < count; ++c)
    {
        if (!((wanted >> (first + c)) & 1u))
            continue;
        CellBox& box = out[first + c];
        box.mbKept = false;
        if ((cellGone >> c) & 1u)
            continue;
        __m128 low = _mm_set1_ps(FLT_MAX), high = _mm_set1_ps(-FLT_MAX);
        auto grow = [&](const float* point) {
            const __m128 v = _mm_load_ps(point);
            low = _mm_min_ps(v, low);
            high = _mm_max_ps(v, high);
        };
        if (!((cellNegative >> c) & 1u))
        {
            // Every corner inside every plane: the cell's own box, corner by corner.
            for (int32_t i = 0; i < 8; ++i)
                grow(((i & 2) ? upper : lower).mPoint[(i >> 2) & 1][c + (i & 1)]);
            box.mbKept = true;
        }
        else
            for (int32_t f = 0; f < 6; ++f)
            {
                // The face's kind, its bit, its corners in the clip's order, where its clip is kept.
                int32_t kind, bit;
                CornerRef corners[4];
                Faces* pKept = nullptr;
                switch (f)
                {
                case 0:
                case 1:
                    kind = eColumn;
                    bit = c + f;
                    corners[0] = {&lower, 0, bit};
                    corners[1] = {&upper, 0, bit};
                    corners[2] = {&upper, 1, bit};
                    corners[3] = {&lower, 1, bit};
                    pKept = &columnFaces;
                    break;
                case 2:
                case 3:
                {
                    const Points* along = f == 2 ? &lower : &upper;
                    kind = f == 2 ? eLower : eUpper;
                    bit = c;
                    corners[0] = {along, 0, c};
                    corners[1] = {along, 0, c + 1};
                    corners[2] = {along, 1, c + 1};
                    corners[3] = {along, 1, c};
                    pKept = f == 2 ? &lowerFaces : &upperFaces;
                    break;
                }
                default:
                {
                    const int32_t depth = f - 4;
                    kind = f == 4 ? eNear : eFar;
                    bit = c;
                    corners[0] = {&lower, depth, c};
                    corners[1] = {&lower, depth, c + 1};
                    corners[2] = {&upper, depth, c + 1};
                    corners[3] = {&upper, depth, c};
                    break;
                }
                }
                if ((gone[kind] >> bit) & 1u)
                    continue;
                if (!((negative[kind] >> bit) & 1u))
                {
                    // No plane drops a corner or cuts an edge of it: the face as it is.
                    for (const CornerRef& corner : corners)
                        grow(corner.mpPoints->mPoint[corner.mDepth][corner.mIndex]);
                    box.mbKept = true;
                    continue;
                }
                Face face;
                if (pKept && ((pKept->mDone >> bit) & 1u))
                {
                    face = pKept->mFace[bit];
                    ++mFacesShared;
                }
                else
                {
                    face = ClipFace(corners, cutting(kind, bit));
                    ++mFacesClipped;
                    if (pKept)
                    {
                        pKept->mFace[bit] = face;
                        pKept->mDone |= uint64_t(1) << bit;
                    }
                }
                if (face.mbAny)
                {
                    low = _mm_min_ps(_mm_load_ps(face.mMin), low);
                    high = _mm_max_ps(_mm_load_ps(face.mMax), high);
                    box.mbKept = true;
                }
            }
        alignas(16) float bounds[8];
        _mm_store_ps(bounds, low);
        _mm_store_ps(bounds + 4, high);
        box.mMin = Vector3(bounds[0], bounds[1], bounds[2]);
        box.mMax = Vector3(bounds[4], bounds[5], bounds[6]);
    }
}

ShadowCellClipper::Face ShadowCellClipper::ClipFace(const CornerRef (&corners)[4], uint32_t cutting)
{
    alignas(16) float distance[kClipperVertices];
    // While the polygon is a quad whose planes cut it across (two neighbouring vertices in, the
    // two others out) it stays in registers: q0..q3 in the clip's order.
    __m128 q0 = _mm_load_ps(corners[0].mpPoints->mPoint[corners[0].mDepth][corners[0].mIndex]);
    __m128 q1 = _mm_load_ps(corners[1].mpPoints->mPoint[corners[1].mDepth][corners[1].mIndex]);
    __m128 q2 = _mm_load_ps(corners[2].mpPoints->mPoint[corners[2].mDepth][corners[2].mIndex]);
    __m128 q3 = _mm_load_ps(corners[3].mpPoints->mPoint[corners[3].mDepth][corners[3].mIndex]);
    // The first plane meets the corners, whose distances are known.
    int32_t p = __builtin_ctz(cutting);
    for (int32_t k = 0; k < 4; ++k)
        distance[k] = corners[k].mpPoints->mDistance[corners[k].mDepth][p][corners[k].mIndex];
    uint32_t in = uint32_t(_mm_movemask_ps(_mm_cmpge_ps(_mm_load_ps(distance), _mm_setzero_ps())));
    for (;;)
    {
        // Bit i of in: vertex i on the plane's inside (distance >= 0). All in: the quad stays.
        if (in != 0xFu)
        {
            if (in == 0)
                return Face{{FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX}, false};
            const float d0 = distance[0], d1 = distance[1], d2 = distance[2], d3 = distance[3];
            if (in == 0x3u) // 0, 1 in: 0, 1, cut 1-2, cut 3-0
            {
                const __m128 c12 = ClipperCut(q1, q2, d1, d2), c30 = ClipperCut(q3, q0, d3, d0);
                q2 = c12;
                q3 = c30;
            }
            else if (in == 0x6u) // 1, 2 in: cut 0-1, 1, 2, cut 2-3
            {
                const __m128 c01 = ClipperCut(q0, q1, d0, d1), c23 = ClipperCut(q2, q3, d2, d3);
                q0 = c01;
                q3 = c23;
            }
            else if (in == 0xCu) // 2, 3 in: cut 1-2, 2, 3, cut 3-0
            {
                const __m128 c12 = ClipperCut(q1, q2, d1, d2), c30 = ClipperCut(q3, q0, d3, d0);
                q0 = c12;
                q1 = q2;
                q2 = q3;
                q3 = c30;
            }
            else if (in == 0x9u) // 0, 3 in: 0, cut 0-1, cut 2-3, 3
            {
                const __m128 c01 = ClipperCut(q0, q1, d0, d1), c23 = ClipperCut(q2, q3, d2, d3);
                q1 = c01;
                q2 = c23;
            }
            else
            {
                // A corner cut off or left alone: the polygon changes size.
                __m128 polygon[kClipperVertices];
                polygon[0] = q0;
                polygon[1] = q1;
                polygon[2] = q2;
                polygon[3] = q3;
                return ClipPolygon(polygon, 4, distance, in, cutting);
            }
        }
        cutting &= cutting - 1u;
        if (cutting == 0)
            break;
        p = __builtin_ctz(cutting);
        __m128 x = q0, y = q1, z = q2, w = q3;
        _MM_TRANSPOSE4_PS(x, y, z, w);
        const __m128 d = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(mNx[p]), x), _mm_mul_ps(_mm_set1_ps(mNy[p]), y)),
                                               _mm_mul_ps(_mm_set1_ps(mNz[p]), z)),
                                    _mm_set1_ps(mD[p]));
        _mm_store_ps(distance, d);
        in = uint32_t(_mm_movemask_ps(_mm_cmpge_ps(d, _mm_setzero_ps())));
    }
    // Grown as ClipBoxByHull grows its bounds: a value replaces the bound only when beyond it.
    const __m128 low = _mm_min_ps(q3, _mm_min_ps(q2, _mm_min_ps(q1, _mm_min_ps(q0, _mm_set1_ps(FLT_MAX)))));
    const __m128 high = _mm_max_ps(q3, _mm_max_ps(q2, _mm_max_ps(q1, _mm_max_ps(q0, _mm_set1_ps(-FLT_MAX)))));
    Face out;
    _mm_store_ps(out.mMin, low);
    _mm_store_ps(out.mMax, high);
    out.mbAny = true;
    return out;
}

ShadowCellClipper::Face ShadowCellClipper::ClipPolygon(__m128* polygon, int32_t n, float* distance, uint32_t in, uint32_t cutting) const
{
    // Vertices as (x, y, z, 0), read four at a time: the ones past the last are kept zero.
    __m128 buffer[kClipperVertices];
    __m128* next = buffer;
    for (;;)
    {
        if (in == 0)
        {
            n = 0;
            break;
        }
        // Every vertex in: the polygon stays as it is.
        if (in != (1u << n) - 1u)
        {
            int32_t m = 0;
            for (int32_t i = 0; i < n; ++i)
            {
                const int32_t j = i + 1 == n ? 0 : i + 1;
                const bool inA = (in >> i) & 1u, inB = (in >> j) & 1u;
                if (inA && m < kClipperVertices)
                    next[m++] = polygon[i];
                if (inA != inB && m < kClipperVertices)
                    next[m++] = ClipperCut(polygon[i], polygon[j], distance[i], distance[j]);
            }
            for (int32_t i = m; (i & 3) != 0; ++i)
                next[i] = _mm_setzero_ps();
            n = m;
            std::swap(polygon, next);
        }
        cutting &= cutting - 1u;
        if (cutting == 0)
            break;
        const int32_t p = __builtin_ctz(cutting);
        const __m128 nx = _mm_set1_ps(mNx[p]), ny = _mm_set1_ps(mNy[p]), nz = _mm_set1_ps(mNz[p]), nd = _mm_set1_ps(mD[p]);
        in = 0;
        for (int32_t i = 0; i < n; i += 4)
        {
            __m128 x = polygon[i], y = polygon[i + 1], z = polygon[i + 2], w = polygon[i + 3];
            _MM_TRANSPOSE4_PS(x, y, z, w);
            const __m128 d = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, x), _mm_mul_ps(ny, y)), _mm_mul_ps(nz, z)), nd);
            _mm_store_ps(distance + i, d);
            in |= uint32_t(_mm_movemask_ps(_mm_cmpge_ps(d, _mm_setzero_ps()))) << i;
        }
        in &= (1u << n) - 1u;
    }
    // Grown as ClipBoxByHull grows its bounds: a value replaces the bound only when beyond it.
    __m128 low = _mm_set1_ps(FLT_MAX), high = _mm_set1_ps(-FLT_MAX);
    for (int32_t i = 0; i < n; ++i)
    {
        low = _mm_min_ps(polygon[i], low);
        high = _mm_max_ps(polygon[i], high);
    }
    Face out;
    _mm_store_ps(out.mMin, low);
    _mm_store_ps(out.mMax, high);
    out.mbAny = n > 0;
    return out;
}
