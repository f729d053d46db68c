#include "render/frame/ShadowCellClipper.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <emmintrin.h>

#include "core/Lanes.h"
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

// A cell's depth range as bits (the two depths lie side by side).
uint64_t ClipperDepthBits(const ShadowReceiverCell& cell)
{
    static_assert(offsetof(ShadowReceiverCell, mMaxDepth) == offsetof(ShadowReceiverCell, mMinDepth) + sizeof(float));
    uint64_t bits;
    std::memcpy(&bits, &cell.mMinDepth, sizeof(bits));
    return bits;
}

static_assert(sizeof(Vector3) == 3 * sizeof(float), "a corner is read as three floats");

// The bits 0..n-1.
uint64_t ClipperBits(int32_t n)
{
    return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1u;
}

// Nothing of a face left (flags: what else the face says).
void ClipperEmpty(ShadowCellClipper::Face& out, uint8_t flags)
{
    _mm_store_ps(out.mMin, _mm_set1_ps(FLT_MAX));
    _mm_store_ps(out.mMax, _mm_set1_ps(-FLT_MAX));
    out.mFlags = flags;
}

// The bounds of the lanes.
void ClipperBounds(__m128 x, __m128 y, __m128 z, ShadowCellClipper::Face& out)
{
    __m128 w = _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(x, y, z, w);
    _mm_store_ps(out.mMin, _mm_min_ps(w, _mm_min_ps(z, _mm_min_ps(y, x))));
    _mm_store_ps(out.mMax, _mm_max_ps(w, _mm_max_ps(z, _mm_max_ps(y, x))));
    out.mFlags = ShadowCellClipper::kFaceAny;
}
} // namespace

ShadowCellClipper::ShadowCellClipper(const ShadowPlane* hull, int32_t hullCount, ShadowHullCellTest& single, const int32_t cells[4],
                                     float largest)
    : mpHull(hull), mHullCount(std::clamp(hullCount, 0, 8)), mbUsable(largest >= 1.0f && largest <= kClipperLargest),
      mSingle(single), mFirstColumn(cells[0]), mSpan(std::max(cells[2] - cells[0] + 1, 0)), mLargest(largest)
{
    if (mSpan > kMaxSpan)
        mbUsable = false;
    mFacePlanes = mHullCount > 6 ? 8 : mHullCount > 4 ? 6 : 4;
    for (int32_t p = 0; p < mHullCount; ++p)
    {
        const ShadowPlane& plane = mpHull[p];
        // The margins hold for normals of unit length (or shorter).
        if (!(Dot(plane.mNormal, plane.mNormal) <= 1.5f) || !(std::fabs(plane.mDistance) <= kClipperLargest))
            mbUsable = false;
        const float margin = std::max(largest, std::fabs(plane.mDistance)) * 1e-5f;
        const float values[6] = {plane.mNormal.x, plane.mNormal.y, plane.mNormal.z, plane.mDistance, margin, -margin};
        for (int32_t v = 0; v < 6; ++v)
            std::fill(mPlane[p][v], mPlane[p][v] + 4, values[v]);
        mNormal[0][p] = plane.mNormal.x;
        mNormal[1][p] = plane.mNormal.y;
        mNormal[2][p] = plane.mNormal.z;
        mDistance[p] = plane.mDistance;
        mMargin[p] = margin;
    }
    // Past the hull: nothing reads what is found for them.
    for (int32_t p = mHullCount; p < 8; ++p)
        mNormal[0][p] = mNormal[1][p] = mNormal[2][p] = mDistance[p] = mMargin[p] = 0.0f;
}

bool ShadowCellClipper::ClipSingle(const ShadowReceiverCell& cell, int32_t column, int32_t row, Vector3& outMin, Vector3& outMax)
{
    ShadowPlane cutting[8];
    const int32_t count = mSingle.Planes(cell, column, row, cutting);
    return count >= 0 && ShadowGridJobs::ClipBoxByHull(cutting, count, cell.mCorners, outMin, outMax);
}

uint64_t ShadowCellClipper::ClipRow(const ShadowReceiverGrid& receivers, int32_t row, uint64_t wanted, CellBox* out)
{
    bool whole = false;
    uint64_t kept = 0;
    const ShadowReceiverCell* cells = &receivers.Cell(mFirstColumn, row);
    for (int32_t i = 0; i < mSpan;)
    {
        if (!cells[i].HasReceivers())
        {
            ++i;
            continue;
        }
        // A run: the cells after it with receivers and its depths, bit for bit.
        const uint64_t depths = ClipperDepthBits(cells[i]);
        int32_t j = i + 1;
        while (j < mSpan && cells[j].HasReceivers() && ClipperDepthBits(cells[j]) == depths)
            ++j;
        if (wanted & (ClipperBits(j) & ~ClipperBits(i)))
        {
            kept |= ClipRun(receivers, row, i, j - i, wanted, out);
            whole = i == 0 && j == mSpan && mbLastWhole;
        }
        i = j;
    }
    // Only a row clipped as one run leaves its upper points and faces for the next.
    mbLastWhole = whole;
    return kept;
}

bool ShadowCellClipper::Gather(const ShadowReceiverGrid& receivers, int32_t row, int32_t first, int32_t count, bool upper,
                               Points& out) const
{
    // Point k is corner 0 (below) or 2 (above) of the run's k-th cell, the last one corner 1 or 3 of
    // its last cell; 4 more at the upper depth. Along a row edge of one depth range only x changes
    // (a corner is made from its column or row edge and its depth alone), so y and z are kept once.
    // Every coordinate is to lie within the bound the margins are made for (not a number does
    // not), and none is to be a negative zero: then no clipped vertex is one either (a cut
    // a + (b - a) t is one only when a is), so the order vertices are taken in changes no bound.
    const ShadowReceiverCell* cells = &receivers.Cell(mFirstColumn + first, row);
    const int32_t base = upper ? 2 : 0;
    const __m128i magnitude = _mm_set1_epi32(0x7FFFFFFF), negativeZero = _mm_set1_epi32(INT32_MIN);
    const __m128i boundBits = _mm_castps_si128(_mm_set1_ps(mLargest));
    bool usable = true;
    for (int32_t depth = 0; depth < 2; ++depth)
    {
        const int32_t corner = base + 4 * depth;
        const Vector3& start = cells[0].mCorners[corner];
        const float y = start.y, z = start.z;
        out.mY[depth] = y;
        out.mZ[depth] = z;
        float* xs = out.mX[depth];
        // A corner is read with the float before it (the cell's largest depth or the corner
        // before's z), so that the read stays within the cell: (before, x, y, z). Its y and z are
        // to be those of the run's first corner, bit for bit.
        const char* bytes = reinterpret_cast<const char*>(cells);
        const size_t at = offsetof(ShadowReceiverCell, mCorners) + sizeof(Vector3) * size_t(corner) - sizeof(float);
        const __m128 yz = _mm_setr_ps(0.0f, y, z, 0.0f);
        const __m128i yzBits = _mm_castps_si128(_mm_setr_ps(0.0f, 0.0f, y, z));
        __m128i same = _mm_set1_epi32(-1);
        auto put = [&](int32_t k, const char* p) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            _mm_store_ss(xs + k, _mm_castsi128_ps(_mm_srli_si128(v, 4)));
            same = _mm_and_si128(same, _mm_cmpeq_epi32(v, yzBits));
        };
        // Two corners a turn (the loop's own count and step cost as much as a corner's read).
#pragma GCC unroll 2
        for (int32_t k = 0; k < count; ++k)
            put(k, bytes + size_t(k) * sizeof(ShadowReceiverCell) + at);
        put(count, bytes + size_t(count - 1) * sizeof(ShadowReceiverCell) + at + sizeof(Vector3));
        const bool differs = (_mm_movemask_ps(_mm_castsi128_ps(same)) & 0xC) != 0xC;
        // The x past the last point, to the next four, are the last point's (xs has room for four
        // more), so that they widen no range.
        _mm_storeu_ps(xs + count + 1, _mm_set1_ps(xs[count]));
        // By the bits: a coordinate beyond the bound (or not a number) has a magnitude above the
        // bound's, a negative zero is the sign bit alone.
        auto flag = [&](__m128i v) {
            return _mm_or_si128(_mm_cmpgt_epi32(_mm_and_si128(v, magnitude), boundBits), _mm_cmpeq_epi32(v, negativeZero));
        };
        __m128i flagged = flag(_mm_castps_si128(yz));
        __m128 low = _mm_load_ps(xs), high = low;
        for (int32_t k = 0; k <= count; k += 4)
        {
            const __m128 v = _mm_load_ps(xs + k);
            flagged = _mm_or_si128(flagged, flag(_mm_castps_si128(v)));
            low = _mm_min_ps(low, v);
            high = _mm_max_ps(high, v);
        }
        low = _mm_min_ps(low, _mm_shuffle_ps(low, low, _MM_SHUFFLE(2, 3, 0, 1)));
        high = _mm_max_ps(high, _mm_shuffle_ps(high, high, _MM_SHUFFLE(2, 3, 0, 1)));
        low = _mm_min_ps(low, _mm_shuffle_ps(low, low, _MM_SHUFFLE(1, 0, 3, 2)));
        high = _mm_max_ps(high, _mm_shuffle_ps(high, high, _MM_SHUFFLE(1, 0, 3, 2)));
        out.mRange[depth][0] = _mm_cvtss_f32(low);
        out.mRange[depth][1] = _mm_cvtss_f32(high);
        usable = usable && _mm_movemask_epi8(flagged) == 0 && !differs;
    }
    return usable;
}

void ShadowCellClipper::Measure(Points& points, int32_t count) const
{
    // A point's distance is ((nx x + ny y) + nz z) + d, as the clip works it out; y and z are those
    // of the whole row at the depth.
    const uint64_t valid = ClipperBits(count);
    for (int32_t depth = 0; depth < 2; ++depth)
    {
        const float* xs = points.mX[depth];
        const float y = points.mY[depth], z = points.mZ[depth];
        // Along the row edge only x changes, and a distance worked out as the clip does is a
        // monotonic function of x (each rounded operation is): the distances at the least and the
        // greatest x bound every point's. A plane that finds both clearly inside, or both clearly
        // outside, finds every point so, and its points need no distances. Four planes at a time,
        // a lane a plane, each lane the point's own operations on the same numbers.
        const __m128 low = _mm_set1_ps(points.mRange[depth][0]), high = _mm_set1_ps(points.mRange[depth][1]);
        const __m128 yy = _mm_set1_ps(y), zz = _mm_set1_ps(z);
        uint32_t far = 0, positive = 0;
        for (int32_t p = 0; p < mHullCount; p += 4)
        {
            const __m128 nx = _mm_load_ps(mNormal[0] + p), d = _mm_load_ps(mDistance + p), margin = _mm_load_ps(mMargin + p);
            const __m128 nyy = _mm_mul_ps(_mm_load_ps(mNormal[1] + p), yy), nzz = _mm_mul_ps(_mm_load_ps(mNormal[2] + p), zz);
            const __m128 dl = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, low), nyy), nzz), d);
            const __m128 dh = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, high), nyy), nzz), d);
            const __m128 negMargin = _mm_xor_ps(margin, _mm_set1_ps(-0.0f));
            // The complements of the points' own tests: none within, every one outside.
            const __m128 in = _mm_and_ps(_mm_cmpnle_ps(dl, margin), _mm_cmpnle_ps(dh, margin));
            const __m128 out = _mm_and_ps(_mm_cmpnge_ps(dl, negMargin), _mm_cmpnge_ps(dh, negMargin));
            far |= uint32_t(_mm_movemask_ps(_mm_or_ps(in, out))) << p;
            positive |= uint32_t(_mm_movemask_ps(in)) << p;
        }
        uint64_t anyWithin = 0;
        for (int32_t p = 0; p < mHullCount; ++p)
        {
            if ((far >> p) & 1u)
            {
                const uint64_t all = (positive >> p) & 1u ? 0 : valid;
                points.mWithin[depth][p] = points.mOutside[depth][p] = all;
                anyWithin |= all;
                continue;
            }
            const float(&plane)[6][4] = mPlane[p];
            const __m128 nx = _mm_load_ps(plane[0]), nd = _mm_load_ps(plane[3]), margin = _mm_load_ps(plane[4]);
            const __m128 negMargin = _mm_load_ps(plane[5]);
            const __m128 ny = _mm_set1_ps(plane[1][0] * y), nz = _mm_set1_ps(plane[2][0] * z);
            uint64_t within = 0, outside = 0;
            // Eight points a turn of the loop (a row of points takes a few fours).
#pragma GCC unroll 2
            for (int32_t k = 0; k < count; k += 4)
            {
                const __m128 dv = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, _mm_load_ps(xs + k)), ny), nz), nd);
                within |= uint64_t(_mm_movemask_ps(_mm_cmple_ps(dv, margin))) << k;
                outside |= uint64_t(_mm_movemask_ps(_mm_cmpnge_ps(dv, negMargin))) << k;
            }
            points.mWithin[depth][p] = within & valid;
            points.mOutside[depth][p] = outside & valid;
            anyWithin |= within & valid;
        }
        points.mAnyWithin[depth] = anyWithin;
    }
}

uint64_t ShadowCellClipper::ClipRun(const ShadowReceiverGrid& receivers, int32_t row, int32_t first, int32_t count, uint64_t wanted,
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
    bool usable = true;
    if (!shared)
    {
        usable = Gather(receivers, row, first, count, false, lower);
        lowerFaces.mDone = 0;
    }
    usable = Gather(receivers, row, first, count, true, upper) && usable;
    upperFaces.mDone = 0;
    mUpper = u ^ 1;
    mLastRow = row;
    std::memcpy(mLastDepths, &firstCell.mMinDepth, sizeof(float));
    std::memcpy(mLastDepths + 1, &firstCell.mMaxDepth, sizeof(float));
    mbLastWhole = whole && usable;
    if (!usable)
    {
        uint64_t kept = 0;
        for (int32_t c = 0; c < count; ++c)
            if ((wanted >> (first + c)) & 1u)
            {
                const int32_t column = mFirstColumn + first + c;
                CellBox& box = out[first + c];
                box.mbKept = ClipSingle(receivers.Cell(column, row), column, row, box.mMin, box.mMax);
                kept |= uint64_t(box.mbKept) << (first + c);
            }
        return kept;
    }
    const int32_t points = count + 1;
    if (!shared)
        Measure(lower, points);
    Measure(upper, points);

    // Per plane and for the whole run: the faces it leaves nothing of, the ones with a corner below
    // zero, the ones it may cut. Faces along a column edge (bit k: the edge), along the lower and
    // upper row edge, and the near and far faces (bit c: the cell).
    const uint64_t cellBits = ClipperBits(count);
    uint64_t cellGone = 0;
    uint64_t gone[5] = {}, negative[5];
    alignas(16) uint64_t within[5][8];
    enum { eColumn, eLower, eUpper, eNear, eFar };
    {
        // Two planes at a time (a hull of an odd count takes its last one alone, the other lane zero:
        // no point outside or within it).
        __m128i goneColumn = _mm_setzero_si128(), goneUpper = goneColumn, goneNear = goneColumn;
        __m128i goneFar = goneColumn, gonePoints = goneColumn;
        auto planes = [&](int32_t p, auto load) {
            const __m128i lo0 = load(&lower.mOutside[0][p]), lo1 = load(&lower.mOutside[1][p]);
            const __m128i uo0 = load(&upper.mOutside[0][p]), uo1 = load(&upper.mOutside[1][p]);
            const __m128i lo = _mm_and_si128(lo0, lo1), uo = _mm_and_si128(uo0, uo1), no = _mm_and_si128(lo0, uo0);
            const __m128i fo = _mm_and_si128(lo1, uo1);
            goneColumn = _mm_or_si128(goneColumn, _mm_and_si128(lo, uo));
            goneUpper = _mm_or_si128(goneUpper, _mm_and_si128(uo, _mm_srli_epi64(uo, 1)));
            const __m128i nearOut = _mm_and_si128(no, _mm_srli_epi64(no, 1)), farOut = _mm_and_si128(fo, _mm_srli_epi64(fo, 1));
            goneNear = _mm_or_si128(goneNear, nearOut);
            goneFar = _mm_or_si128(goneFar, farOut);
            // Every corner of the cell clearly outside the plane.
            gonePoints = _mm_or_si128(gonePoints, _mm_and_si128(nearOut, farOut));
            const __m128i lw = _mm_or_si128(load(&lower.mWithin[0][p]), load(&lower.mWithin[1][p]));
            const __m128i uw = _mm_or_si128(load(&upper.mWithin[0][p]), load(&upper.mWithin[1][p]));
            _mm_store_si128(reinterpret_cast<__m128i*>(&within[eColumn][p]), _mm_or_si128(lw, uw));
            _mm_store_si128(reinterpret_cast<__m128i*>(&within[eUpper][p]), _mm_or_si128(uw, _mm_srli_epi64(uw, 1)));
        };
        int32_t p = 0;
        for (; p + 1 < mHullCount; p += 2)
            planes(p, [](const uint64_t* v) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v)); });
        if (p < mHullCount)
            planes(p, [](const uint64_t* v) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)); });
        // The face clip looks at mFacePlanes places: none past the hull may cut (a hull of 4 or 6
        // planes, the usual ones, has none).
        for (int32_t q = mHullCount; q < mFacePlanes; ++q)
            for (uint64_t(&kind)[8] : within)
                kind[q] = 0;
        auto both = [](__m128i v) { return uint64_t(_mm_cvtsi128_si64(_mm_or_si128(v, _mm_unpackhi_epi64(v, v)))); };
        gone[eColumn] = both(goneColumn);
        gone[eUpper] = both(goneUpper);
        gone[eNear] = both(goneNear);
        gone[eFar] = both(goneFar);
        cellGone = both(gonePoints);
        // A corner not clearly inside some plane (a face or cell with none is as it is: each corner
        // has every distance above zero; one with some is clipped, which leaves a corner above zero
        // as it is).
        const uint64_t ln0 = lower.mAnyWithin[0], ln1 = lower.mAnyWithin[1], un0 = upper.mAnyWithin[0], un1 = upper.mAnyWithin[1];
        const uint64_t ln = ln0 | ln1, un = un0 | un1, nn = ln0 | un0, fn = ln1 | un1;
        negative[eColumn] = ln | un;
        negative[eLower] = ln | (ln >> 1);
        negative[eUpper] = un | (un >> 1);
        negative[eNear] = nn | (nn >> 1);
        negative[eFar] = fn | (fn >> 1);
    }
    const uint64_t cellNegative = (negative[eNear] | negative[eFar]) & cellBits;

    // The faces the wanted cells need (cells with nothing clearly outside one plane and some corner
    // outside one), each worked out once: nothing of it (no kFaceAny, bounds empty), the face as it
    // is, or its clip.
    const uint64_t runWanted = (wanted >> first) & cellBits;
    const uint64_t faceCells = runWanted & ~cellGone & cellNegative;
    // A face's corners by axis (lane i: corner i in the clip's order). Along a row edge at one
    // depth y and z are the edge's own (Gather holds them to it), so from face to face of a kind
    // only x changes.
    const float(&lx)[2][kPoints + 4] = lower.mX, (&ux)[2][kPoints + 4] = upper.mX;
    const float ly0 = lower.mY[0], ly1 = lower.mY[1], uy0 = upper.mY[0], uy1 = upper.mY[1];
    const float lz0 = lower.mZ[0], lz1 = lower.mZ[1], uz0 = upper.mZ[0], uz1 = upper.mZ[1];
    // A column edge's face, and (a[c], a[c + 1], b[c + 1], b[c]): a face along a row edge or at an end.
    auto columnX = [&](int32_t k) { return _mm_setr_ps(lx[0][k], ux[0][k], ux[1][k], lx[1][k]); };
    // Two neighbouring floats in the low lanes (copied through a double: c may be odd, so the pair
    // need not lie on a double's alignment).
    auto pair = [](const float* p) {
        double bits;
        std::memcpy(&bits, p, sizeof(bits));
        return _mm_castpd_ps(_mm_set_sd(bits));
    };
    auto along = [&](const float* a, const float* b, int32_t c) {
        return _mm_shuffle_ps(pair(a + c), pair(b + c), _MM_SHUFFLE(0, 1, 1, 0));
    };
    // Each kind's y and z lanes, read by the face clip itself (so that no call keeps them); those
    // of the lower, near and far faces only when some are clipped.
    alignas(16) float yz[5][2][4];
    auto lanes = [&](int32_t kind, float y0, float y1, float y2, float y3, float z0, float z1, float z2, float z3) {
        _mm_store_ps(yz[kind][0], _mm_setr_ps(y0, y1, y2, y3));
        _mm_store_ps(yz[kind][1], _mm_setr_ps(z0, z1, z2, z3));
    };
    lanes(eColumn, ly0, uy0, uy1, ly1, lz0, uz0, uz1, lz1);
    lanes(eUpper, uy0, uy0, uy1, uy1, uz0, uz0, uz1, uz1);
    auto work = [&](int32_t kind, int32_t bit, __m128 x, Face& out) {
        if ((gone[kind] >> bit) & 1u)
            ClipperEmpty(out, 0);
        else if (!((negative[kind] >> bit) & 1u))
        {
            // No plane drops a corner or cuts an edge of it: the face as it is.
            ClipperBounds(x, _mm_load_ps(yz[kind][0]), _mm_load_ps(yz[kind][1]), out);
        }
        else
        {
            if (mFacePlanes == 8)
                ClipFace<8>(x, yz[kind], within[kind], bit, out);
            else if (mFacePlanes == 6)
                ClipFace<6>(x, yz[kind], within[kind], bit, out);
            else
                ClipFace<4>(x, yz[kind], within[kind], bit, out);
            ++mFacesClipped;
        }
    };
    Face columnFace[kMaxSpan + 1], nearFace[kMaxSpan], farFace[kMaxSpan];
    for (uint64_t edges = faceCells | (faceCells << 1); edges != 0; edges &= edges - 1u)
    {
        const int32_t k = __builtin_ctzll(edges);
        work(eColumn, k, columnX(k), columnFace[k]);
    }
    // Faces a cell takes from work done for another: the edge between two cells, the lower face
    // done for the row below.
    mFacesShared += BitCount64(faceCells & (faceCells >> 1)) + BitCount64(faceCells & lowerFaces.mDone);
    Face* const lowerFace = lowerFaces.mFace;
    Face* const upperFace = upperFaces.mFace;
    if (const uint64_t lowerCells = faceCells & ~lowerFaces.mDone)
    {
        // The lower faces' findings, only for runs that clip some (most take the row below's).
        uint64_t goneLower = 0;
        for (int32_t p = 0; p < mHullCount; ++p)
        {
            const uint64_t lo = lower.mOutside[0][p] & lower.mOutside[1][p], lw = lower.mWithin[0][p] | lower.mWithin[1][p];
            goneLower |= lo & (lo >> 1);
            within[eLower][p] = lw | (lw >> 1);
        }
        gone[eLower] = goneLower;
        lanes(eLower, ly0, ly0, ly1, ly1, lz0, lz0, lz1, lz1);
        for (uint64_t left = lowerCells; left != 0; left &= left - 1u)
        {
            const int32_t c = __builtin_ctzll(left);
            work(eLower, c, along(lx[0], lx[1], c), lowerFace[c]);
        }
    }
    for (uint64_t left = faceCells; left != 0; left &= left - 1u)
    {
        const int32_t c = __builtin_ctzll(left);
        work(eUpper, c, along(ux[0], ux[1], c), upperFace[c]);
    }
    // A near or far face with every corner inside every plane adds nothing: each corner is one the
    // side faces keep (a clip keeps a vertex inside its plane as it is). One clearly outside a
    // plane adds nothing either.
    const uint64_t clipNear = faceCells & ~gone[eNear] & negative[eNear], clipFar = faceCells & ~gone[eFar] & negative[eFar];
    if (clipNear | clipFar)
    {
        for (int32_t p = 0; p < mHullCount; ++p)
        {
            const uint64_t nw = lower.mWithin[0][p] | upper.mWithin[0][p], fw = lower.mWithin[1][p] | upper.mWithin[1][p];
            within[eNear][p] = nw | (nw >> 1);
            within[eFar][p] = fw | (fw >> 1);
        }
        lanes(eNear, ly0, ly0, uy0, uy0, lz0, lz0, uz0, uz0);
        lanes(eFar, ly1, ly1, uy1, uy1, lz1, lz1, uz1, uz1);
        for (uint64_t left = clipNear; left != 0; left &= left - 1u)
        {
            const int32_t c = __builtin_ctzll(left);
            work(eNear, c, along(lx[0], ux[0], c), nearFace[c]);
        }
        for (uint64_t left = clipFar; left != 0; left &= left - 1u)
        {
            const int32_t c = __builtin_ctzll(left);
            work(eFar, c, along(lx[1], ux[1], c), farFace[c]);
        }
    }
    lowerFaces.mDone |= faceCells;
    upperFaces.mDone |= faceCells;

    // The cells with every corner inside every plane are kept whole; the clipped ones as found.
    // A box is stored as two runs of four floats, the second over the first's spare one and onto
    // the flag, which is written after them.
    static_assert(offsetof(CellBox, mMax) == offsetof(CellBox, mMin) + 3 * sizeof(float) &&
                      offsetof(CellBox, mbKept) == offsetof(CellBox, mMax) + 3 * sizeof(float) &&
                      sizeof(CellBox) >= offsetof(CellBox, mMax) + 4 * sizeof(float),
                  "a box's bounds are written four floats at a time");
    auto store = [](CellBox& box, __m128 low, __m128 high, bool keptCell) {
        float* bounds = &box.mMin.x;
        _mm_storeu_ps(bounds, low);
        _mm_storeu_ps(bounds + 3, high);
        box.mbKept = keptCell;
    };
    uint64_t kept = runWanted & ~cellGone & ~cellNegative;
    for (uint64_t left = runWanted; left != 0; left &= left - 1u)
    {
        const int32_t c = __builtin_ctzll(left);
        CellBox& box = out[first + c];
        if ((cellGone >> c) & 1u)
        {
            store(box, _mm_set1_ps(FLT_MAX), _mm_set1_ps(-FLT_MAX), false);
            continue;
        }
        if (!((cellNegative >> c) & 1u))
        {
            // Every corner inside every plane: the cell's own box, its two column faces' corners.
            Face left, right;
            ClipperBounds(columnX(c), _mm_load_ps(yz[eColumn][0]), _mm_load_ps(yz[eColumn][1]), left);
            ClipperBounds(columnX(c + 1), _mm_load_ps(yz[eColumn][0]), _mm_load_ps(yz[eColumn][1]), right);
            store(box, _mm_min_ps(_mm_load_ps(left.mMin), _mm_load_ps(right.mMin)), _mm_max_ps(_mm_load_ps(left.mMax), _mm_load_ps(right.mMax)),
                  true);
            continue;
        }
        // The side faces' bounds and the near and far faces' clips (one with nothing left leaves
        // them as they are; no coordinate is a negative zero or not a number, so the order they
        // are taken in changes nothing).
        const Face &f0 = columnFace[c], &f1 = columnFace[c + 1], &f2 = lowerFace[c], &f3 = upperFace[c];
        __m128 low = _mm_min_ps(_mm_min_ps(_mm_load_ps(f0.mMin), _mm_load_ps(f1.mMin)), _mm_min_ps(_mm_load_ps(f2.mMin), _mm_load_ps(f3.mMin)));
        __m128 high = _mm_max_ps(_mm_max_ps(_mm_load_ps(f0.mMax), _mm_load_ps(f1.mMax)), _mm_max_ps(_mm_load_ps(f2.mMax), _mm_load_ps(f3.mMax)));
        uint32_t flags = f0.mFlags | f1.mFlags | f2.mFlags | f3.mFlags;
        if (((clipNear | clipFar) >> c) & 1u)
            for (int32_t end = 0; end < 2; ++end)
                if ((((end ? clipFar : clipNear) >> c) & 1u) != 0)
                {
                    const Face& f = end ? farFace[c] : nearFace[c];
                    low = _mm_min_ps(_mm_load_ps(f.mMin), low);
                    high = _mm_max_ps(_mm_load_ps(f.mMax), high);
                    flags |= f.mFlags;
                }
        if (flags & kFaceInexact)
        {
            const int32_t column = mFirstColumn + first + c;
            box.mbKept = ClipSingle(receivers.Cell(column, row), column, row, box.mMin, box.mMax);
            kept |= uint64_t(box.mbKept) << c;
            continue;
        }
        store(box, low, high, (flags & kFaceAny) != 0);
        kept |= uint64_t(flags & kFaceAny) << c;
    }
    return kept << first;
}

namespace
{
// A plane cutting a quad across: two neighbouring vertices in (a, b in the polygon's turn), the next
// two out (c, d). The quad left is a, b, the cut from b to c, the cut from d to a, in that turn;
// as lanes: a, b, then the cuts, in lanes 2 and 3. Which lane holds which vertex of the turn does
// not change a vertex (a cut is made from the edge's vertices in the turn's direction), only the
// order the bounds are grown in, which cannot change them while no coordinate is a negative zero.
// The two cuts' x and y are worked out in one set of lanes, their z in another.
template <int kA, int kB, int kC, int kD>
void ClipperCutAcross(__m128& x, __m128& y, __m128& z, __m128 distance)
{
    const __m128 da = _mm_shuffle_ps(distance, distance, _MM_SHUFFLE(kD, kB, kD, kB));
    const __m128 db = _mm_shuffle_ps(distance, distance, _MM_SHUFFLE(kA, kC, kA, kC));
    const __m128 t = _mm_div_ps(da, _mm_sub_ps(da, db));
    // (x of b, x of d, y of b, y of d) towards (x of c, x of a, y of c, y of a).
    const __m128 fromXY = _mm_shuffle_ps(x, y, _MM_SHUFFLE(kD, kB, kD, kB)), toXY = _mm_shuffle_ps(x, y, _MM_SHUFFLE(kA, kC, kA, kC));
    const __m128 fromZ = _mm_shuffle_ps(z, z, _MM_SHUFFLE(kD, kB, kD, kB)), toZ = _mm_shuffle_ps(z, z, _MM_SHUFFLE(kA, kC, kA, kC));
    const __m128 cutXY = _mm_add_ps(fromXY, _mm_mul_ps(_mm_sub_ps(toXY, fromXY), t));
    const __m128 cutZ = _mm_add_ps(fromZ, _mm_mul_ps(_mm_sub_ps(toZ, fromZ), t));
    x = _mm_shuffle_ps(x, cutXY, _MM_SHUFFLE(1, 0, kB, kA));
    y = _mm_shuffle_ps(y, cutXY, _MM_SHUFFLE(3, 2, kB, kA));
    z = _mm_shuffle_ps(z, cutZ, _MM_SHUFFLE(1, 0, kB, kA));
}
// Lane masks by bit (bit i: lane i all ones).
alignas(16) const uint32_t kClipperLaneMasks[16][4] = {
    {0, 0, 0, 0}, {~0u, 0, 0, 0}, {0, ~0u, 0, 0}, {~0u, ~0u, 0, 0}, {0, 0, ~0u, 0}, {~0u, 0, ~0u, 0}, {0, ~0u, ~0u, 0},
    {~0u, ~0u, ~0u, 0}, {0, 0, 0, ~0u}, {~0u, 0, 0, ~0u}, {0, ~0u, 0, ~0u}, {~0u, ~0u, 0, ~0u}, {0, 0, ~0u, ~0u},
    {~0u, 0, ~0u, ~0u}, {0, ~0u, ~0u, ~0u}, {~0u, ~0u, ~0u, ~0u}};

__m128 ClipperLanes(uint32_t bits)
{
    return _mm_load_ps(reinterpret_cast<const float*>(kClipperLaneMasks[bits & 0xFu]));
}

__m128 ClipperSelect(__m128 mask, __m128 a, __m128 b)
{
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// Lane i: lane i - 1 (rotated up by one), lane i - 2.
__m128 ClipperUp1(__m128 v)
{
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 1, 0, 3));
}

__m128 ClipperUp2(__m128 v)
{
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2));
}

// The distances of the lanes (x, y, z by axis) to a plane, as the clip works them out.
__m128 ClipperDistance(const float (&plane)[6][4], __m128 x, __m128 y, __m128 z)
{
    return _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_load_ps(plane[0]), x), _mm_mul_ps(_mm_load_ps(plane[1]), y)),
                                 _mm_mul_ps(_mm_load_ps(plane[2]), z)),
                      _mm_load_ps(plane[3]));
}

// The cut on each edge of a quad, from lane i to lane i + 1, as the polygon clip makes it.
__m128 ClipperEdgeCuts(__m128 v, __m128 t)
{
    const __m128 to = _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 3, 2, 1));
    return _mm_add_ps(v, _mm_mul_ps(_mm_sub_ps(to, v), t));
}

} // namespace

template <int kPlanes>
void ShadowCellClipper::ClipFace(__m128 x, const float (*yz)[4], const uint64_t* within, int32_t bit, Face& out) const
{
    __m128 y = _mm_load_ps(yz[0]), z = _mm_load_ps(yz[1]);
    // While the polygon is a quad whose planes cut it across it stays in registers by axis: lane i
    // of x, y, z is a vertex, the lanes in the polygon's turn. A triangle is a quad with its last
    // vertex twice (the same points come out of every clip), a pentagon a quad and one more point.
    // Every plane's place in turn, the loop unrolled (the bits past the hull are clear): a plane's
    // test is then one instruction on fixed places.
    const uint64_t mask = uint64_t(1) << bit;
#pragma GCC unroll 8
    for (int32_t p = 0; p < kPlanes; ++p)
        if (!ClipQuad(x, y, z, p, within, mask, out))
            return;
    ClipperBounds(x, y, z, out);
}

inline bool ShadowCellClipper::ClipQuad(__m128& x, __m128& y, __m128& z, int32_t p, const uint64_t* within, uint64_t bit, Face& out) const
{
    if (!(within[p] & bit))
        return true;
    const __m128 dv = ClipperDistance(mPlane[p], x, y, z);
    // Bit i: lane i on the plane's inside (distance >= 0), tested in the order they are most often
    // found: a cell's far end in (the lanes after the first two), all in (the quad stays), none.
    const uint32_t in = uint32_t(_mm_movemask_ps(_mm_cmpge_ps(dv, _mm_setzero_ps())));
    if (in == 0xCu)
    {
        ClipperCutAcross<2, 3, 0, 1>(x, y, z, dv);
        return true;
    }
    if (in == 0xFu)
        return true;
    switch (in)
    {
    case 0x0u:
        ClipperEmpty(out, 0);
        return false;
    case 0x3u:
        ClipperCutAcross<0, 1, 2, 3>(x, y, z, dv);
        return true;
    case 0x6u:
        ClipperCutAcross<1, 2, 3, 0>(x, y, z, dv);
        return true;
    case 0x9u:
        ClipperCutAcross<3, 0, 1, 2>(x, y, z, dv);
        return true;
    default:
        ClipCorner(x, y, z, dv, in, p, within, bit, out);
        return false;
    }
}

void ShadowCellClipper::ClipQuadFrom(__m128 x, __m128 y, __m128 z, int32_t p, const uint64_t* within, uint64_t bit, Face& out) const
{
    for (; p < mHullCount; ++p)
        if (!ClipQuad(x, y, z, p, within, bit, out))
            return;
    ClipperBounds(x, y, z, out);
}

void ShadowCellClipper::ClipCorner(__m128 x, __m128 y, __m128 z, __m128 dv, uint32_t in, int32_t p, const uint64_t* within, uint64_t bit,
                                   Face& out) const
{
    // One lane m apart from the others: the cuts from m - 1 to m (lane m - 1 of the edge cuts)
    // and from m to m + 1 (lane m). One lane in when in has a single bit.
    const bool one = (in & (in - 1u)) == 0;
    const uint32_t odd = one ? in : ~in & 0xFu;
    const int32_t m = __builtin_ctz(odd);
    const __m128 t = _mm_div_ps(dv, _mm_sub_ps(dv, _mm_shuffle_ps(dv, dv, _MM_SHUFFLE(0, 3, 2, 1))));
    const __m128 cx = ClipperEdgeCuts(x, t), cy = ClipperEdgeCuts(y, t), cz = ClipperEdgeCuts(z, t);
    if (one)
    {
        // The triangle cut m - 1, m, cut m, in lanes m - 1 to m + 1, and cut m again in m + 2.
        const __m128 keep = ClipperLanes(odd), before = ClipperLanes((odd >> 1) | (odd << 3));
        const __m128 after = ClipperLanes((odd << 1) | (odd >> 3));
        auto triangle = [&](__m128 v, __m128 cuts) {
            return ClipperSelect(keep, v, ClipperSelect(before, cuts, ClipperSelect(after, ClipperUp1(cuts), ClipperUp2(cuts))));
        };
        ClipQuadFrom(triangle(x, cx), triangle(y, cy), triangle(z, cz), p + 1, within, bit, out);
        return;
    }
    // The pentagon: lane m takes cut m - 1, the point after it is cut m.
    uint32_t remaining = 0;
    for (int32_t q = p + 1; q < mHullCount; ++q)
        remaining |= uint32_t((within[q] & bit) != 0) << q;
    const __m128 replace = ClipperLanes(odd);
    ClipPentagon(ClipperSelect(replace, ClipperUp1(cx), x), ClipperSelect(replace, ClipperUp1(cy), y),
                 ClipperSelect(replace, ClipperUp1(cz), z), LaneBroadcast(cx, m), LaneBroadcast(cy, m), LaneBroadcast(cz, m), m,
                 remaining, out);
}

void ShadowCellClipper::ClipPentagon(__m128 x, __m128 y, __m128 z, __m128 ex, __m128 ey, __m128 ez, int32_t m, uint32_t planes,
                                     Face& out) const
{
    // The quad's lanes in turn with the extra point after lane m. Planes that leave all five in
    // change nothing; the first that cuts goes on as the polygon clip.
    const __m128 zero = _mm_setzero_ps();
    for (; planes != 0; planes &= planes - 1u)
    {
        const float(&plane)[6][4] = mPlane[__builtin_ctz(planes)];
        const __m128 dv = ClipperDistance(plane, x, y, z), de = ClipperDistance(plane, ex, ey, ez);
        const uint32_t in = uint32_t(_mm_movemask_ps(_mm_cmpge_ps(dv, zero))), extraIn = uint32_t(_mm_movemask_ps(_mm_cmpge_ps(de, zero))) & 1u;
        if (in == 0xFu && extraIn)
            continue;
        if (in == 0 && !extraIn)
        {
            ClipperEmpty(out, 0);
            return;
        }
        __m128 polygon[kClipperVertices + 3];
        polygon[0] = x;
        polygon[1] = y;
        polygon[2] = z;
        polygon[3] = zero;
        _MM_TRANSPOSE4_PS(polygon[0], polygon[1], polygon[2], polygon[3]);
        alignas(16) float quad[4], distance[kClipperVertices];
        _mm_store_ps(quad, dv);
        // Lanes 0 to m, the extra point, lanes m + 1 to 3.
        for (int32_t i = 3; i > m; --i)
        {
            polygon[i + 1] = polygon[i];
            distance[i + 1] = quad[i];
        }
        for (int32_t i = 0; i <= m; ++i)
            distance[i] = quad[i];
        __m128 extra = _mm_unpacklo_ps(ex, ey); // (x, y, x, y)
        polygon[m + 1] = _mm_movelh_ps(extra, _mm_unpacklo_ps(ez, zero));
        distance[m + 1] = _mm_cvtss_f32(de);
        const uint32_t low = (1u << (m + 1)) - 1u;
        const uint32_t bits = (in & low) | (extraIn << (m + 1)) | ((in & ~low) << 1);
        ClipPolygon(polygon, 5, distance, bits, planes & (planes - 1u), out);
        return;
    }
    ClipperBounds(x, y, z, out);
    _mm_store_ps(out.mMin, _mm_min_ps(_mm_load_ps(out.mMin), _mm_movelh_ps(_mm_unpacklo_ps(ex, ey), ez)));
    _mm_store_ps(out.mMax, _mm_max_ps(_mm_load_ps(out.mMax), _mm_movelh_ps(_mm_unpacklo_ps(ex, ey), ez)));
}

void ShadowCellClipper::ClipPolygon(__m128* polygon, int32_t n, float* distance, uint32_t in, uint32_t remaining, Face& out) const
{
    // Vertices as (x, y, z, 0), read four at a time: the ones past the last are kept zero.
    __m128 buffer[kClipperVertices + 3];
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
            // What the clip keeps: the vertices in, and a cut where the side changes. More than it
            // has room for, and which are dropped would depend on where the turn starts.
            const uint32_t changes = in ^ ((in >> 1) | ((in & 1u) << (n - 1)));
            const uint32_t second = changes & (changes - 1u);
            const bool oneRun = second != 0 && (second & (second - 1u)) == 0;
            // One run in keeps at most n - 1 vertices and adds two.
            if (oneRun ? n + 1 > kClipperVertices : BitCount64(in) + BitCount64(changes) > kClipperVertices)
            {
                ClipperEmpty(out, kFaceInexact);
                return;
            }
            int32_t m = 0;
            if (oneRun)
            {
                // One run of vertices in, from s to e: the run, the cut leaving it (e to the next),
                // the cut coming back (the one before s to s). The clip's own order starts
                // elsewhere in the same turn.
                const int32_t e = __builtin_ctz(changes & in), before = __builtin_ctz(changes & ~in);
                const int32_t start = before + 1 == n ? 0 : before + 1, after = e + 1 == n ? 0 : e + 1;
                for (int32_t i = start;; i = i + 1 == n ? 0 : i + 1)
                {
                    next[m++] = polygon[i];
                    if (i == e)
                        break;
                }
                next[m++] = ClipperCut(polygon[e], polygon[after], distance[e], distance[after]);
                next[m++] = ClipperCut(polygon[before], polygon[start], distance[before], distance[start]);
            }
            else
                for (int32_t i = 0; i < n; ++i)
                {
                    const int32_t j = i + 1 == n ? 0 : i + 1;
                    const bool inA = (in >> i) & 1u, inB = (in >> j) & 1u;
                    if (inA)
                        next[m++] = polygon[i];
                    if (inA != inB)
                        next[m++] = ClipperCut(polygon[i], polygon[j], distance[i], distance[j]);
                }
            // Three past the last, so that reading in fours sees zeros.
            next[m] = next[m + 1] = next[m + 2] = _mm_setzero_ps();
            n = m;
            std::swap(polygon, next);
        }
        if (remaining == 0)
            break;
        const float(&plane)[6][4] = mPlane[__builtin_ctz(remaining)];
        remaining &= remaining - 1u;
        const __m128 nx = _mm_load_ps(plane[0]), ny = _mm_load_ps(plane[1]), nz = _mm_load_ps(plane[2]), nd = _mm_load_ps(plane[3]);
        in = 0;
        for (int32_t i = 0; i < n; i += 4)
        {
            __m128 x = polygon[i], y = polygon[i + 1], z = polygon[i + 2], w = polygon[i + 3];
            _MM_TRANSPOSE4_PS(x, y, z, w);
            const __m128 dv = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, x), _mm_mul_ps(ny, y)), _mm_mul_ps(nz, z)), nd);
            _mm_store_ps(distance + i, dv);
            in |= uint32_t(_mm_movemask_ps(_mm_cmpge_ps(dv, _mm_setzero_ps()))) << i;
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
    _mm_store_ps(out.mMin, low);
    _mm_store_ps(out.mMax, high);
    out.mFlags = n > 0 ? kFaceAny : 0;
}
