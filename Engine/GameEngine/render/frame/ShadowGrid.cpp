#include "render/frame/ShadowGrid.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "core/Lanes.h"
#include "core/JobScheduler.h"
#include "core/LinearHeap.h"
#include "render/device/R3VertexBuffer.h"
#include "render/device/RenderBuiltIns.h"
#include "render/device/RenderDynamicDraw.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/frame/ShadowCellClipper.h"
#include "render/frame/ShadowHullCellTest.h"
#include "scene/Camera.h"

namespace
{
Vector3 Normalized(const Vector3& v)
{
    const float lengthSquared = v.LengthSquared();
    return lengthSquared < 1e-20f ? v : v * (1.0f / std::sqrt(lengthSquared));
}

Vector3 Min(const Vector3& a, const Vector3& b)
{
    return Vector3(std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z));
}

Vector3 Max(const Vector3& a, const Vector3& b)
{
    return Vector3(std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z));
}

// The box corner order: bit 0 x, bit 1 y, bit 2 z. Faces by their four corners (any winding).
const int32_t kFaces[6][4] = {{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}};
constexpr uint32_t FaceMask(int32_t a, int32_t b, int32_t c, int32_t d)
{
    return (1u << a) | (1u << b) | (1u << c) | (1u << d);
}
const uint32_t kFaceMasks[6] = {FaceMask(0, 2, 6, 4), FaceMask(1, 3, 7, 5), FaceMask(0, 1, 5, 4),
                                FaceMask(2, 3, 7, 6), FaceMask(0, 1, 3, 2), FaceMask(4, 5, 7, 6)};
// A caster box's corner in the mesh's order (x, y, z from min to max: 000, 001, 011, 010, 100,
// 101, 111, 110) to its bit-order index.
const int32_t kBitOfCasterCorner[8] = {0, 4, 6, 2, 1, 5, 7, 3};
// Edges with the two faces that meet there.
const int32_t kEdges[12][4] = {{0, 1, 2, 4}, {2, 3, 3, 4}, {4, 5, 2, 5}, {6, 7, 3, 5}, {0, 2, 0, 4}, {1, 3, 1, 4},
                               {4, 6, 0, 5}, {5, 7, 1, 5}, {0, 4, 0, 2}, {1, 5, 1, 2}, {2, 6, 0, 3}, {3, 7, 1, 3}};

// The shortest non-negative distance from p along d to where it leaves the frustum; false when
// no plane it heads out of has p inside.
bool ExitDistance(const ShadowGrid& grid, const Vector3& p, const Vector3& d, float& t)
{
    bool found = false;
    for (const ShadowPlane& plane : grid.mFrustum)
    {
        const float nd = Dot(plane.mNormal, d);
        const float inside = plane.Distance(p);
        if (nd < 0.0f && inside >= 0.0f)
        {
            const float s = -inside / nd;
            if (s >= 0.0f && (!found || s < t))
            {
                t = s;
                found = true;
            }
        }
    }
    return found;
}

// What a clipped cell box adds to its result cell: its extent in cell units at both of its
// depths, and the depths.
ShadowResultCell CellShare(const ShadowGrid& grid, const Vector3& min, const Vector3& max, int32_t column, int32_t row)
{
    ShadowResultCell share;
    share.mX0 = share.mY0 = FLT_MAX;
    share.mX1 = share.mY1 = -FLT_MAX;
    for (float depth : {min.z, max.z})
    {
        float r[4];
        grid.ViewRectangle(depth, r);
        const float w = (r[2] - r[0]) / float(grid.mColumns);
        const float h = (r[3] - r[1]) / float(grid.mRows);
        if (!(w > 0.0f) || !(h > 0.0f))
            continue;
        const float left = r[0] + w * float(column);
        const float bottom = r[1] + h * float(row);
        share.mX0 = std::min(share.mX0, (min.x - left) / w);
        share.mX1 = std::max(share.mX1, (max.x - left) / w);
        share.mY0 = std::min(share.mY0, (min.y - bottom) / h);
        share.mY1 = std::max(share.mY1, (max.y - bottom) / h);
    }
    share.mMinDepth = min.z;
    share.mMaxDepth = max.z;
    return share;
}

void MergeShare(ShadowResultCell& cell, const ShadowResultCell& share)
{
    cell.mX0 = std::min(cell.mX0, share.mX0);
    cell.mY0 = std::min(cell.mY0, share.mY0);
    cell.mX1 = std::max(cell.mX1, share.mX1);
    cell.mY1 = std::max(cell.mY1, share.mY1);
    cell.mMinDepth = std::min(cell.mMinDepth, share.mMinDepth);
    cell.mMaxDepth = std::max(cell.mMaxDepth, share.mMaxDepth);
}

#if defined(__SSE2__)
// ShadowGrid::ToView on lanes x, y, z (lane 3 zero): ((x m0 + y m1) + z m2) + m3 row by row, as
// Vector3 * Matrix4 takes it, so each lane is bit for bit its coordinate.
struct ViewLanes
{
    explicit ViewLanes(const Matrix4& m)
    {
        const __m128 xyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
        for (int32_t i = 0; i < 4; ++i)
            mRows[i] = _mm_and_ps(_mm_loadu_ps(m.m[i]), xyz);
    }
    __m128 operator()(const Vector3& v) const
    {
        return _mm_add_ps(
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(v.x), mRows[0]), _mm_mul_ps(_mm_set1_ps(v.y), mRows[1])),
                       _mm_mul_ps(_mm_set1_ps(v.z), mRows[2])),
            mRows[3]);
    }
    __m128 mRows[4];
};
#endif

bool SameBits(const void* a, const void* b, size_t size)
{
    return std::memcmp(a, b, size) == 0;
}

// The rectangle of cells a job wrote, merged into the result's once.
struct WrittenCells
{
    int32_t mCells[4] = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    void Add(int32_t column, int32_t row)
    {
        mCells[0] = std::min(mCells[0], column);
        mCells[1] = std::min(mCells[1], row);
        mCells[2] = std::max(mCells[2], column);
        mCells[3] = std::max(mCells[3], row);
    }
    void MergeInto(ShadowGridResult& result) const
    {
        if (mCells[0] > mCells[2])
            return;
        int32_t* into = result.mWritten;
        into[0] = std::min(into[0], mCells[0]);
        into[1] = std::min(into[1], mCells[1]);
        into[2] = std::max(into[2], mCells[2]);
        into[3] = std::max(into[3], mCells[3]);
    }
};

// The covered receiver cells clipped by the hull go into the result, under its lock, each cell on
// its own (the quick test, then ClipBoxByHull by the planes it keeps): the cells the jobs must give.
void IntersectCellsReference(ShadowGridResult& result, const int32_t cells[4], const ShadowPlane* hull, int32_t hullCount)
{
    const ShadowGrid& grid = *result.mpGrid;
    const ShadowReceiverGrid& receivers = *result.mpReceivers;
    ShadowHullCellTest test(grid, hull, hullCount, cells);
    WrittenCells written;
    result.mLock.Enter();
    for (int32_t row = cells[1]; row <= cells[3]; ++row)
        for (int32_t column = cells[0]; column <= cells[2]; ++column)
        {
            const ShadowReceiverCell& cell = receivers.Cell(column, row);
            if (!cell.HasReceivers())
                continue;
            ShadowPlane cutting[8];
            const int32_t count = test.Planes(cell, column, row, cutting);
            Vector3 min, max;
            if (count >= 0 && ShadowGridJobs::ClipBoxByHull(cutting, count, cell.mCorners, min, max))
            {
                MergeShare(result.mpCells[row * result.mColumns + column], CellShare(grid, min, max, column, row));
                written.Add(column, row);
            }
        }
    written.MergeInto(result);
    result.mLock.Leave();
}

#if defined(__SSE__)
// CellShare and MergeShare four values at a time, operation for operation: (x0, y0, x1, y1) at
// each depth from the view rectangle's (left, bottom, left, bottom) and (width, height, width,
// height), the smaller of the lower two and the larger of the upper two taken as std::min and
// std::max take them (the second operand when neither is smaller, or larger).
struct CellShares
{
    explicit CellShares(const ShadowGrid& grid)
    {
        const float across = grid.mAspect * grid.mTangent;
        mHalf = _mm_setr_ps(across, grid.mTangent, across, grid.mTangent);
        mCount = _mm_setr_ps(float(grid.mColumns), float(grid.mRows), float(grid.mColumns), float(grid.mRows));
    }
    void Share(const Vector3& min, const Vector3& max, int32_t column, int32_t row, ShadowResultCell& out) const
    {
        _mm_storeu_ps(&out.mX0, Lanes(_mm_setr_ps(min.x, min.y, max.x, max.y), min.z, max.z, column, row));
        out.mMinDepth = min.z;
        out.mMaxDepth = max.z;
    }
    static void Merge(ShadowResultCell& cell, const ShadowResultCell& share)
    {
        const __m128 into = _mm_loadu_ps(&cell.mX0), from = _mm_loadu_ps(&share.mX0);
        _mm_storeu_ps(&cell.mX0, _mm_shuffle_ps(_mm_min_ps(from, into), _mm_max_ps(from, into), _MM_SHUFFLE(3, 2, 1, 0)));
        cell.mMinDepth = _mm_cvtss_f32(_mm_min_ss(_mm_set_ss(share.mMinDepth), _mm_set_ss(cell.mMinDepth)));
        cell.mMaxDepth = _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(share.mMaxDepth), _mm_set_ss(cell.mMaxDepth)));
    }
    // Share, then Merge into cell, without the share in between: the same operations on the same
    // numbers (the box's x and y read as two pairs).
    void MergeBox(const Vector3& min, const Vector3& max, int32_t column, int32_t row, ShadowResultCell& cell) const
    {
        const __m128 corner = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&min.x)),
                                           reinterpret_cast<const __m64*>(&max.x));
        const __m128 share = Lanes(corner, min.z, max.z, column, row);
        const __m128 into = _mm_loadu_ps(&cell.mX0);
        _mm_storeu_ps(&cell.mX0, _mm_shuffle_ps(_mm_min_ps(share, into), _mm_max_ps(share, into), _MM_SHUFFLE(3, 2, 1, 0)));
        cell.mMinDepth = _mm_cvtss_f32(_mm_min_ss(_mm_set_ss(min.z), _mm_set_ss(cell.mMinDepth)));
        cell.mMaxDepth = _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(max.z), _mm_set_ss(cell.mMaxDepth)));
    }
    // A box's share (x0, y0, x1, y1) of a cell, from its corner (min x, min y, max x, max y) at
    // both depths.
    __m128 Lanes(__m128 corner, float minZ, float maxZ, int32_t column, int32_t row) const
    {
        const __m128 index = _mm_setr_ps(float(column), float(row), float(column), float(row));
        __m128 share = _mm_setr_ps(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
        auto atDepth = [&](float depth) {
            const __m128 h = _mm_mul_ps(mHalf, _mm_set1_ps(depth)), low = _mm_sub_ps(_mm_setzero_ps(), h);
            const __m128 size = _mm_div_ps(_mm_sub_ps(h, low), mCount);
            if (_mm_movemask_ps(_mm_cmpgt_ps(size, _mm_setzero_ps())) != 0xF)
                return;
            const __m128 at = _mm_div_ps(_mm_sub_ps(corner, _mm_add_ps(low, _mm_mul_ps(size, index))), size);
            share = _mm_shuffle_ps(_mm_min_ps(at, share), _mm_max_ps(at, share), _MM_SHUFFLE(3, 2, 1, 0));
        };
        atDepth(minZ);
        atDepth(maxZ);
        return share;
    }
    __m128 mHalf, mCount;
};
#else
struct CellShares
{
    explicit CellShares(const ShadowGrid& grid) : mGrid(grid) {}
    void Share(const Vector3& min, const Vector3& max, int32_t column, int32_t row, ShadowResultCell& out) const
    {
        out = CellShare(mGrid, min, max, column, row);
    }
    static void Merge(ShadowResultCell& cell, const ShadowResultCell& share) { MergeShare(cell, share); }
    void MergeBox(const Vector3& min, const Vector3& max, int32_t column, int32_t row, ShadowResultCell& cell) const
    {
        MergeShare(cell, CellShare(mGrid, min, max, column, row));
    }
    const ShadowGrid& mGrid;
};
#endif

// Bit i: cell i of a row's depth maxima has receivers (a maximum of zero or more).
uint64_t CellsWithReceivers(const float* maxDepths, int32_t width)
{
    uint64_t with = 0;
    int32_t i = 0;
#if defined(__SSE__)
    for (const __m128 zero = _mm_setzero_ps(); i + 4 <= width; i += 4)
        with |= uint64_t(_mm_movemask_ps(_mm_cmpge_ps(_mm_loadu_ps(maxDepths + i), zero))) << i;
#endif
    for (; i < width; ++i)
        with |= uint64_t(maxDepths[i] >= 0.0f) << i;
    return with;
}

// The jobs' cells: rows of cells clipped together with ShadowCellClipper, which gives the boxes the
// reference gives. With a memo, cells whose hull, grid and depth range are as last time take last
// time's share.
void IntersectCells(ShadowGridResult& result, const Vector3& sweptMin, const Vector3& sweptMax, const ShadowPlane* hull,
                    int32_t hullCount, ShadowCasterMemo* pMemo, bool reference)
{
    int32_t cells[4];
    float depths[2];
    if (!result.mpReceivers->CellRange(sweptMin, sweptMax, cells, depths))
        return;
    // Rows are masks of 64 cells: a wider grid's cells are each clipped on their own, with no memo.
    if (reference || cells[2] - cells[0] >= 64)
    {
        if (pMemo)
        {
            pMemo->mHullCount = -1;
            pMemo->mCopied = 0;
            pMemo->mClipped = 1;
        }
        IntersectCellsReference(result, cells, hull, hullCount);
        return;
    }
    const ShadowGrid& grid = *result.mpGrid;
    const ShadowReceiverGrid& receivers = *result.mpReceivers;
    ShadowHullCellTest test(grid, hull, hullCount, cells);
    ShadowCellClipper clipper(hull, hullCount, test, cells, receivers.mCornerBound);
    const bool rows = clipper.ClipsRows();
    const int32_t width = cells[2] - cells[0] + 1, height = cells[3] - cells[1] + 1;
    const size_t covered = size_t(width) * size_t(height);
    bool same = false, store = pMemo != nullptr;
    if (pMemo)
    {
        pMemo->mClipped = pMemo->mCopied = 0;
        same = pMemo->mHullCount == hullCount && SameBits(pMemo->mHull, hull, sizeof(ShadowPlane) * size_t(hullCount)) &&
               SameBits(&pMemo->mAspect, &grid.mAspect, sizeof(float)) && SameBits(&pMemo->mTangent, &grid.mTangent, sizeof(float)) &&
               pMemo->mColumns == grid.mColumns && pMemo->mRows == grid.mRows && SameBits(pMemo->mCells, cells, sizeof(cells));
        if (!same)
        {
            pMemo->mHullCount = hullCount;
            std::copy(hull, hull + hullCount, pMemo->mHull);
            pMemo->mAspect = grid.mAspect;
            pMemo->mTangent = grid.mTangent;
            pMemo->mColumns = grid.mColumns;
            pMemo->mRows = grid.mRows;
            std::copy(cells, cells + 4, pMemo->mCells);
            // The kept cells stay in place; none is known until clipped again. A caster whose key
            // changed the frame before too is moving: what it clips now is not kept (the next
            // frame with this key clips and keeps it).
            pMemo->mResults.resize(covered);
            pMemo->mKnown.assign(size_t(height), 0);
            pMemo->mReceiverDepths.clear();
            store = !pMemo->mbMoved;
        }
        pMemo->mbMoved = !same;
    }
    // The receivers' depth ranges over the covered cells, row by row (minima, then maxima): with
    // the memo's key the same and these as last time, every cell's box is last time's.
    auto eachRow = [&](float* kept, auto&& visit) {
        for (int32_t row = cells[1], i = 0; row <= cells[3]; ++row, ++i)
        {
            const size_t at = size_t(row * receivers.mColumns + cells[0]), to = size_t(i) * size_t(width);
            if (!visit(receivers.mpMinDepths + at, kept + to) || !visit(receivers.mpMaxDepths + at, kept + covered + to))
                return false;
        }
        return true;
    };
    const bool unchanged = same && pMemo->mReceiverDepths.size() == 2 * covered &&
                           eachRow(pMemo->mReceiverDepths.data(), [&](const float* now, const float* kept) {
                               return SameBits(kept, now, size_t(width) * sizeof(float));
                           });
    WrittenCells written;
    result.mLock.Enter();
    if (unchanged)
    {
        // Only the kept shares of cells with receivers to merge (a cell that had some before
        // keeps what it knew then).
        const float* maxDepths = pMemo->mReceiverDepths.data() + covered;
        size_t index = 0;
        for (int32_t row = cells[1]; row <= cells[3]; ++row)
            for (int32_t column = cells[0]; column <= cells[2]; ++column, ++index)
            {
                if (!(maxDepths[index] >= 0.0f))
                    continue;
                const ShadowCasterMemo::Cell& known = pMemo->mResults[index];
                ++pMemo->mCopied;
                if (known.mbKept)
                {
                    CellShares::Merge(result.mpCells[row * result.mColumns + column], known.mShare);
                    written.Add(column, row);
                }
            }
    }
    else
    {
        // ClipRow writes the box of every cell it is asked for before one is read: the boxes are
        // left unset (a caster's rows would set 32 of them first).
        alignas(ShadowCellClipper::CellBox) unsigned char boxMemory[sizeof(ShadowCellClipper::CellBox) * ShadowCellClipper::kMaxSpan];
        auto* const boxes = reinterpret_cast<ShadowCellClipper::CellBox*>(boxMemory);
        ShadowCellClipper::CellBox single;
        const CellShares shares(grid);
        // The columns with kept cells in any row, and the first and last such row.
        uint64_t keptAny = 0;
        int32_t firstKeptRow = -1, lastKeptRow = -1;
        const uint64_t rowBits = width >= 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1u;
        for (int32_t row = cells[1], r = 0; row <= cells[3]; ++row, ++r)
        {
            const float* minDepths = receivers.mpMinDepths + row * receivers.mColumns + cells[0];
            const float* maxDepths = receivers.mpMaxDepths + row * receivers.mColumns + cells[0];
            // The row's cells with receivers, and those the memo knows with their depths as they are.
            uint64_t with = receivers.mpRowsWith ? (receivers.mpRowsWith[row] >> cells[0]) & rowBits
                                                 : CellsWithReceivers(maxDepths, width);
            uint64_t known = 0;
            ShadowCasterMemo::Cell* memoRow = store ? pMemo->mResults.data() + size_t(r) * size_t(width) : nullptr;
            if (pMemo && same)
                for (uint64_t left = with & pMemo->mKnown[size_t(r)]; left != 0; left &= left - 1u)
                {
                    const int32_t i = __builtin_ctzll(left);
                    if (SameBits(&memoRow[i].mMinDepth, &minDepths[i], sizeof(float)) &&
                        SameBits(&memoRow[i].mMaxDepth, &maxDepths[i], sizeof(float)))
                        known |= uint64_t(1) << i;
                }
            const uint64_t wanted = with & ~known;
            if (pMemo)
                pMemo->mClipped += BitCount64(wanted);
            uint64_t keptColumns = 0;
            const uint64_t rowKept = rows && wanted ? clipper.ClipRow(receivers, row, wanted, boxes) : 0;
            ShadowResultCell* resultRow = result.mpCells + row * result.mColumns;
            if (rows && !memoRow)
            {
                // Nothing known nor kept for the next frame: only the kept cells' shares to merge.
                for (uint64_t left = rowKept; left != 0; left &= left - 1u)
                {
                    const int32_t i = __builtin_ctzll(left), column = cells[0] + i;
                    shares.MergeBox(boxes[i].mMin, boxes[i].mMax, column, row, resultRow[column]);
                }
                keptColumns = rowKept;
            }
            else
            {
                for (uint64_t left = with; left != 0; left &= left - 1u)
                {
                    const int32_t i = __builtin_ctzll(left), column = cells[0] + i;
                    ShadowResultCell& into = resultRow[column];
                    if ((known >> i) & 1u)
                    {
                        ++pMemo->mCopied;
                        if (memoRow[i].mbKept)
                        {
                            CellShares::Merge(into, memoRow[i].mShare);
                            keptColumns |= uint64_t(1) << i;
                        }
                        continue;
                    }
                    // A row wider than the clipper's (only clipped cell by cell) goes through one box.
                    ShadowCellClipper::CellBox& box = rows ? boxes[i] : single;
                    if (!rows)
                    {
                        const ShadowReceiverCell& cell = receivers.Cell(column, row);
                        ShadowPlane cutting[8];
                        const int32_t count = test.Planes(cell, column, row, cutting);
                        box.mbKept = count >= 0 && ShadowGridJobs::ClipBoxByHull(cutting, count, cell.mCorners, box.mMin, box.mMax);
                    }
                    const bool kept = box.mbKept;
                    ShadowResultCell share;
                    if (kept)
                        shares.Share(box.mMin, box.mMax, column, row, share);
                    if (memoRow)
                    {
                        ShadowCasterMemo::Cell& memoCell = memoRow[i];
                        memoCell.mbKept = kept;
                        memoCell.mMinDepth = minDepths[i];
                        memoCell.mMaxDepth = maxDepths[i];
                        if (kept)
                            memoCell.mShare = share;
                        pMemo->mKnown[size_t(r)] |= uint64_t(1) << i;
                    }
                    if (kept)
                    {
                        CellShares::Merge(into, share);
                        keptColumns |= uint64_t(1) << i;
                    }
                }
            }
            if (keptColumns)
            {
                keptAny |= keptColumns;
                firstKeptRow = firstKeptRow < 0 ? row : firstKeptRow;
                lastKeptRow = row;
            }
        }
        if (keptAny)
        {
            written.Add(cells[0] + __builtin_ctzll(keptAny), firstKeptRow);
            written.Add(cells[0] + 63 - __builtin_clzll(keptAny), lastKeptRow);
        }
    }
    if (store && !unchanged)
    {
        pMemo->mReceiverDepths.resize(2 * covered);
        eachRow(pMemo->mReceiverDepths.data(), [&](const float* now, float* kept) {
            std::copy_n(now, size_t(width), kept);
            return true;
        });
    }
    written.MergeInto(result);
    result.mLock.Leave();
}

// The job bodies take their frame-heap record as user data: starting a job allocates nothing.
// A caster job runs its record and the ones chained after it, each signalling its own group; a
// record is not touched once its group has been told it is done.
void RunCasterJob(void* userData, JobThread*)
{
    for (auto* pCaster = static_cast<ShadowCasterJob*>(userData); pCaster;)
    {
        ShadowCasterJob* pNext = pCaster->mpNextInJob;
        ShadowGridJobs::RunCasterShadowJob(*pCaster->mpResult, *pCaster);
        if (pCaster->mpMemo)
            pCaster->mpMemo->mbBusy.store(false, std::memory_order_release);
        pCaster->mpGroup->Done(true);
        pCaster = pNext;
    }
}

void RunConeJob(void* userData, JobThread*)
{
    auto* pCone = static_cast<ShadowConeJob*>(userData);
    ShadowGridJobs::RunConeShadowJob(*pCone->mpResult, *pCone);
    pCone->mpGroup->Done(true);
}
} // namespace

// ---- the job group ----

FrameJobGroup::FrameJobGroup()
{
    mEvent.Create(true);
}

void FrameJobGroup::Add()
{
    if (mOutstanding.fetch_add(1) == 0)
        mEvent.Reset();
}

void FrameJobGroup::Done(bool success)
{
    if (!success)
        mFailed.fetch_add(1);
    if (mOutstanding.fetch_sub(1) == 1)
        mEvent.Set();
}

bool FrameJobGroup::Wait()
{
    mEvent.Wait();
    // An Add racing with the last Done: wait for that one too.
    while (mOutstanding.load() > 0)
        mEvent.WaitFor(1);
    return mFailed.load() == 0;
}

// ---- the grid ----

ShadowGrid::ShadowGrid(LinearHeap* pHeap, int32_t columns, int32_t rows, Camera& camera)
    : mpHeap(pHeap), mpCamera(&camera), mNear(camera.GetNearClip()), mFar(camera.GetFarClip()), mColumns(columns), mRows(rows)
{
    mViewMatrix = camera.GetViewMatrix() * Matrix4::MakeScale(1.0f, 1.0f, -1.0f);
    float horizontal = 0.0f, vertical = 0.0f;
    camera.GetFieldOfView(horizontal, vertical);
    mTangent = std::tan(vertical * 0.5f);
    mAspect = camera.GetAspectRatio();
    // The view volume in this view space (depth forward): near, far, left, right, bottom, top.
    const float sx = mAspect * mTangent, sy = mTangent;
    mFrustum[0] = {Vector3(0, 0, 1), -mNear};
    mFrustum[1] = {Vector3(0, 0, -1), mFar};
    mFrustum[2] = {Normalized(Vector3(1, 0, sx)), 0.0f};
    mFrustum[3] = {Normalized(Vector3(-1, 0, sx)), 0.0f};
    mFrustum[4] = {Normalized(Vector3(0, 1, sy)), 0.0f};
    mFrustum[5] = {Normalized(Vector3(0, -1, sy)), 0.0f};
}

void ShadowGrid::ViewRectangle(float depth, float out[4]) const
{
    const float hx = mAspect * mTangent * depth, hy = mTangent * depth;
    out[0] = -hx;
    out[1] = -hy;
    out[2] = hx;
    out[3] = hy;
}

bool ShadowReceiverGrid::Init(ShadowGrid& grid)
{
    mpGrid = &grid;
    mColumns = grid.mColumns;
    mRows = grid.mRows;
    const int32_t count = mColumns * mRows;
    void* memory = grid.mpHeap->Allocate(sizeof(ShadowReceiverCell) * size_t(count), LinearHeap::kAllocationAlignment);
    // The row masks follow the depths (2 * count floats keep them 8-byte aligned).
    const size_t maskBytes = mColumns <= 64 ? sizeof(uint64_t) * size_t(mRows) : 0;
    void* depths = grid.mpHeap->Allocate(sizeof(float) * 2 * size_t(count) + maskBytes, LinearHeap::kAllocationAlignment);
    if (!memory || !depths)
        return false;
    // The cells are written by Finish, every one of them (a grid is made per shadow light each
    // frame: filling them with empty cells first was a copy of 20 KB); spheres go into the depths.
    static_assert(std::is_trivially_copyable_v<ShadowReceiverCell>);
    mpCells = static_cast<ShadowReceiverCell*>(memory);
    mpMinDepths = static_cast<float*>(depths);
    mpMaxDepths = mpMinDepths + count;
    // Set once Finish has filled them.
    mpRowsWith = nullptr;
    std::fill(mpMinDepths, mpMinDepths + count, ShadowReceiverCell().mMinDepth);
    std::fill(mpMaxDepths, mpMaxDepths + count, ShadowReceiverCell().mMaxDepth);
    return true;
}

bool ShadowReceiverGrid::CellRange(const Vector3& min, const Vector3& max, int32_t cells[4], float depths[2]) const
{
    const ShadowGrid& grid = *mpGrid;
    if (grid.mNear > max.z || min.z > grid.mFar)
        return false;
    depths[0] = std::max(min.z, grid.mNear);
    depths[1] = std::min(max.z, grid.mFar);
    // Huge or NaN quotients are clamped to -1 .. the cell count before the conversion. The clamp's
    // bounds are whole numbers, so rounding after it gives the cell rounding before it would: the
    // conversion truncates, and a lower cell rounds up by one when it lies below the quotient.
#if defined(__SSE2__)
    // Both sides' four quotients (min x, min y, max x, max y over the cell's width and height) in
    // lanes, each the scalar arithmetic of ViewRectangle and the quotient: the view rectangle's
    // half sizes, negated for its left and bottom, its size (right less left) over the counts.
    const float across = grid.mAspect * grid.mTangent, up = grid.mTangent;
    const __m128 halves = _mm_setr_ps(across, up, across, up), sign = _mm_set1_ps(-0.0f);
    const __m128 counts = _mm_setr_ps(float(mColumns), float(mRows), float(mColumns), float(mRows));
    const __m128 corner = _mm_setr_ps(min.x, min.y, max.x, max.y), minusOne = _mm_set1_ps(-1.0f);
    // The lanes of the upper cells, rounded up by one when they lie below their quotients.
    const __m128i upper = _mm_setr_epi32(0, 0, -1, -1);
    alignas(16) int32_t found[2][4];
    for (int32_t side = 0; side < 2; ++side)
    {
        const __m128 h = _mm_mul_ps(halves, _mm_set1_ps(depths[side])), low = _mm_xor_ps(h, sign);
        const __m128 size = _mm_div_ps(_mm_sub_ps(h, low), counts);
        const __m128 v = _mm_div_ps(_mm_sub_ps(corner, low), size);
        // !(v >= -1) ? -1 : v > count ? count : v
        const __m128 above = _mm_cmpgt_ps(v, counts), inRange = _mm_cmpge_ps(v, minusOne);
        const __m128 top = _mm_or_ps(_mm_and_ps(above, counts), _mm_andnot_ps(above, v));
        const __m128 c = _mm_or_ps(_mm_and_ps(inRange, top), _mm_andnot_ps(inRange, minusOne));
        const __m128i i = _mm_cvttps_epi32(c);
        const __m128i below = _mm_and_si128(_mm_castps_si128(_mm_cmplt_ps(_mm_cvtepi32_ps(i), c)), upper);
        _mm_store_si128(reinterpret_cast<__m128i*>(found[side]), _mm_sub_epi32(i, below));
    }
    const int32_t c0 = std::min(found[0][0], found[1][0]), r0 = std::min(found[0][1], found[1][1]);
    const int32_t c1 = std::max(found[0][2], found[1][2]), r1 = std::max(found[0][3], found[1][3]);
#else
    int32_t c0 = INT32_MAX, r0 = INT32_MAX, c1 = INT32_MIN, r1 = INT32_MIN;
    auto clamped = [](float v, float hi) { return !(v >= -1.0f) ? -1.0f : v > hi ? hi : v; };
    auto lowCell = [&](float v, float hi) { return int32_t(clamped(v, hi)); };
    auto highCell = [&](float v, float hi) {
        const float c = clamped(v, hi);
        const int32_t i = int32_t(c);
        return float(i) < c ? i + 1 : i;
    };
    const float hiC = float(mColumns), hiR = float(mRows);
    for (int32_t side = 0; side < 2; ++side)
    {
        float r[4];
        grid.ViewRectangle(depths[side], r);
        const float w = (r[2] - r[0]) / float(mColumns);
        const float h = (r[3] - r[1]) / float(mRows);
        c0 = std::min(c0, lowCell((min.x - r[0]) / w, hiC));
        r0 = std::min(r0, lowCell((min.y - r[1]) / h, hiR));
        c1 = std::max(c1, highCell((max.x - r[0]) / w, hiC));
        r1 = std::max(r1, highCell((max.y - r[1]) / h, hiR));
    }
#endif
    cells[0] = std::max(c0, 0);
    cells[1] = std::max(r0, 0);
    cells[2] = std::min(c1, mColumns - 1);
    cells[3] = std::min(r1, mRows - 1);
    return cells[0] <= cells[2] && cells[1] <= cells[3];
}

void ShadowReceiverGrid::AddSphere(const Vector3& worldCentre, float radius)
{
    int32_t cells[4];
    float depths[2];
#if defined(__SSE2__)
    // The sphere's view-space box in lanes (the centre as ToView gives it, less and plus the radius).
    const __m128 c = ViewLanes(mpGrid->mViewMatrix)(worldCentre), r = _mm_set1_ps(radius);
    Vector3 low, high;
    StoreVector3Lanes(low, _mm_sub_ps(c, r));
    StoreVector3Lanes(high, _mm_add_ps(c, r));
    if (!CellRange(low, high, cells, depths))
        return;
#else
    const Vector3 c = mpGrid->ToView(worldCentre);
    const Vector3 r(radius, radius, radius);
    if (!CellRange(c - r, c + r, cells, depths))
        return;
#endif
    // A receiver covers tens of cells: the depths lie in rows of their own, so each row's span
    // takes its minimum and maximum a few cells at a time.
    const float nearest = depths[0], farthest = depths[1];
    const int32_t first = cells[0], last = cells[2], columns = mColumns;
    float* minRow = mpMinDepths + cells[1] * columns;
    float* maxRow = mpMaxDepths + cells[1] * columns;
    for (int32_t row = cells[1]; row <= cells[3]; ++row, minRow += columns, maxRow += columns)
    {
        float* minDepths = minRow;
        float* maxDepths = maxRow;
        int32_t column = first;
#if defined(__SSE__)
        // Lane by lane the scalar loop's choices below: nearest < old ? nearest : old, and
        // farthest > old ? farthest : old.
        const __m128 nearest4 = _mm_set1_ps(nearest), farthest4 = _mm_set1_ps(farthest);
        if (last - first >= 3)
        {
            for (; column + 3 <= last; column += 4)
            {
                _mm_storeu_ps(minDepths + column, _mm_min_ps(nearest4, _mm_loadu_ps(minDepths + column)));
                _mm_storeu_ps(maxDepths + column, _mm_max_ps(farthest4, _mm_loadu_ps(maxDepths + column)));
            }
            // The last four cells of the span again: a cell taken twice keeps what it got the
            // first time (the choice gives the same old value or the same new one).
            if (column <= last)
            {
                column = last - 3;
                _mm_storeu_ps(minDepths + column, _mm_min_ps(nearest4, _mm_loadu_ps(minDepths + column)));
                _mm_storeu_ps(maxDepths + column, _mm_max_ps(farthest4, _mm_loadu_ps(maxDepths + column)));
            }
            continue;
        }
#endif
        for (; column <= last; ++column)
        {
            minDepths[column] = std::min(minDepths[column], nearest);
            maxDepths[column] = std::max(maxDepths[column], farthest);
        }
    }
}

void ShadowReceiverGrid::Finish()
{
    const ShadowGrid& grid = *mpGrid;
    // A corner is made from its column or row edge and its depth alone, so neighbours of the same
    // depths share their corners bit for bit: a cell right of one of the same depths takes its left
    // corners from that one's right corners, and the row edges' heights from it too.
    const float across = grid.mAspect * grid.mTangent, up = grid.mTangent;
    const float columns = float(mColumns), rows = float(mRows);
    float deepest = 0.0f;
    uint64_t* rowsWith = mColumns <= 64 ? reinterpret_cast<uint64_t*>(mpMaxDepths + mColumns * mRows) : nullptr;
    for (int32_t row = 0; row < mRows; ++row)
    {
        const float bottom = float(row), top = float(row + 1);
        const ShadowReceiverCell* pLeft = nullptr;
        uint64_t with = 0;
        for (int32_t column = 0; column < mColumns; ++column)
        {
            ShadowReceiverCell& cell = Cell(column, row);
            cell.mMinDepth = mpMinDepths[row * mColumns + column];
            cell.mMaxDepth = mpMaxDepths[row * mColumns + column];
            if (!cell.HasReceivers())
            {
                std::fill(cell.mCorners, cell.mCorners + 8, Vector3());
                pLeft = nullptr;
                continue;
            }
            if (rowsWith)
                with |= uint64_t(1) << column;
            const float right = float(column + 1);
            Vector3* corners = cell.mCorners;
            if (pLeft && std::memcmp(&pLeft->mMinDepth, &cell.mMinDepth, 2 * sizeof(float)) == 0)
            {
                for (int32_t side = 0; side < 2; ++side)
                {
                    const Vector3* from = pLeft->mCorners + 4 * side;
                    Vector3* to = corners + 4 * side;
                    const float z = from[0].z, hx = across * z;
                    const float x1 = -hx + 2.0f * hx * right / columns;
                    to[0] = from[1];
                    to[2] = from[3];
                    to[1] = Vector3(x1, from[1].y, z);
                    to[3] = Vector3(x1, from[3].y, z);
                }
                pLeft = &cell;
                continue;
            }
            const float left = float(column);
            for (int32_t side = 0; side < 2; ++side)
            {
                const float z = side ? cell.mMaxDepth : cell.mMinDepth;
                const float hx = across * z, hy = up * z;
                const float x0 = -hx + 2.0f * hx * left / columns, x1 = -hx + 2.0f * hx * right / columns;
                const float y0 = -hy + 2.0f * hy * bottom / rows, y1 = -hy + 2.0f * hy * top / rows;
                Vector3* to = corners + 4 * side;
                to[0] = Vector3(x0, y0, z);
                to[1] = Vector3(x1, y0, z);
                to[2] = Vector3(x0, y1, z);
                to[3] = Vector3(x1, y1, z);
                deepest = std::max(deepest, std::fabs(z));
                if (!(std::fabs(z) <= FLT_MAX))
                    deepest = z - z; // not a number: no bound
            }
            pLeft = &cell;
        }
        if (rowsWith)
            rowsWith[row] = with;
    }
    mpRowsWith = rowsWith;
    // |x| is at most |hx| and |y| at most |hy|, each within a few roundings.
    mCornerBound = std::max(1.0f, deepest * std::max(1.0f, std::max(std::fabs(across), std::fabs(up))) * (1.0f + 1e-5f));
    if (!(deepest == deepest) || !(across == across) || !(up == up))
        mCornerBound = std::numeric_limits<float>::quiet_NaN();
}

// ---- the quick cell test ----

ShadowHullCellTest::ShadowHullCellTest(const ShadowGrid& grid, const ShadowPlane* hull, int32_t hullCount, const int32_t cells[4])
    : mGrid(grid), mpHull(hull), mHullCount(std::min(hullCount, 8))
{
    std::copy(cells, cells + 4, mCells);
}

void ShadowHullCellTest::Prepare()
{
    mbPrepared = true;
    const int32_t* cells = mCells;
    const int32_t columns = cells[2] - cells[0] + 1, rows = cells[3] - cells[1] + 1;
    // A depth below zero would swap a cell's largest and smallest values.
    if (columns > kMaxSpan || rows > kMaxSpan || !(mGrid.mNear >= 0.0f))
        return;
    mbSorts = true;
    mFirstColumn = cells[0];
    mFirstRow = cells[1];
    const float across = mGrid.mAspect * mGrid.mTangent, up = mGrid.mTangent;
    mExtent = 1.0f + across + up;
    auto edge = [](float scale, int32_t i, int32_t count) { return scale * (2.0f * float(i) / float(count) - 1.0f); };
    for (int32_t p = 0; p < mHullCount; ++p)
    {
        const Vector3& n = mpHull[p].mNormal;
        float previous = n.x * edge(across, cells[0], mGrid.mColumns);
        for (int32_t c = 0; c < columns; ++c)
        {
            const float next = n.x * edge(across, cells[0] + c + 1, mGrid.mColumns);
            mColumnMax[p][c] = std::max(previous, next);
            mColumnMin[p][c] = std::min(previous, next);
            previous = next;
        }
        previous = n.y * edge(up, cells[1], mGrid.mRows);
        for (int32_t r = 0; r < rows; ++r)
        {
            const float next = n.y * edge(up, cells[1] + r + 1, mGrid.mRows);
            mRowMax[p][r] = std::max(previous, next) + n.z;
            mRowMin[p][r] = std::min(previous, next) + n.z;
            previous = next;
        }
    }
}

int32_t ShadowHullCellTest::Planes(const ShadowReceiverCell& cell, int32_t column, int32_t row, ShadowPlane out[8])
{
    if (!mbPrepared)
        Prepare();
    if (!mbSorts)
    {
        std::copy(mpHull, mpHull + mHullCount, out);
        return mHullCount;
    }
    const float z0 = cell.mMinDepth, z1 = cell.mMaxDepth;
    // Bounds every corner coordinate; the slack grows with it and the plane's distance, as the
    // clip's own margin does, but four times as wide.
    const float extent = std::max(1.0f, z1 * mExtent);
    const int32_t c = column - mFirstColumn, r = row - mFirstRow;
    int32_t count = 0;
    for (int32_t p = 0; p < mHullCount; ++p)
    {
        const float d = mpHull[p].mDistance;
        const float slack = 4e-5f * (extent + std::fabs(d));
        const float high = mColumnMax[p][c] + mRowMax[p][r];
        if (std::max(z0 * high, z1 * high) + d < -slack)
            return -1;
        const float low = mColumnMin[p][c] + mRowMin[p][r];
        if (!(std::min(z0 * low, z1 * low) + d > slack))
            out[count++] = mpHull[p];
    }
    return count;
}

bool ShadowGridResult::Init(ShadowReceiverGrid& receivers, const Vector3& worldDirection)
{
    if (!InitCells(receivers))
        return false;
    const Matrix4& m = mpGrid->mViewMatrix;
    const Vector3 d = worldDirection;
    mDirection = Normalized(Vector3(d.x * m.m[0][0] + d.y * m.m[1][0] + d.z * m.m[2][0],
                                    d.x * m.m[0][1] + d.y * m.m[1][1] + d.z * m.m[2][1],
                                    d.x * m.m[0][2] + d.y * m.m[1][2] + d.z * m.m[2][2]));
    return true;
}

bool ShadowGridResult::InitLike(ShadowReceiverGrid& receivers, const ShadowGridResult& same)
{
    if (!InitCells(receivers))
        return false;
    mDirection = same.mDirection;
    return true;
}

bool ShadowGridResult::InitCells(ShadowReceiverGrid& receivers)
{
    mpReceivers = &receivers;
    mpGrid = receivers.mpGrid;
    mColumns = receivers.mColumns;
    mRows = receivers.mRows;
    const int32_t count = mColumns * mRows;
    // At the heap's own alignment (where a smaller one would place them too): the heap's quick path.
    void* memory = mpGrid->mpHeap->Allocate(sizeof(ShadowResultCell) * size_t(count), LinearHeap::kAllocationAlignment);
    if (!memory)
        return false;
    mpCells = static_cast<ShadowResultCell*>(memory);
    // A result is made per shadow map each frame: the fresh cells are stored sixteen at a time, as
    // the six words that repeat every two cells.
    static_assert(std::is_trivially_copyable_v<ShadowResultCell>);
    static_assert(alignof(ShadowResultCell) <= LinearHeap::kAllocationAlignment);
    int32_t made = 0;
#if defined(__SSE__)
    static_assert(sizeof(ShadowResultCell) == 6 * sizeof(float));
    float pattern[12];
    const ShadowResultCell fresh;
    std::memcpy(pattern, &fresh, sizeof(fresh));
    std::memcpy(pattern + 6, &fresh, sizeof(fresh));
    const __m128 a = _mm_loadu_ps(pattern), b = _mm_loadu_ps(pattern + 4), c = _mm_loadu_ps(pattern + 8);
    float* to = reinterpret_cast<float*>(mpCells);
    auto eight = [&](float* at) {
        _mm_storeu_ps(at, a);
        _mm_storeu_ps(at + 4, b);
        _mm_storeu_ps(at + 8, c);
        _mm_storeu_ps(at + 12, a);
        _mm_storeu_ps(at + 16, b);
        _mm_storeu_ps(at + 20, c);
        _mm_storeu_ps(at + 24, a);
        _mm_storeu_ps(at + 28, b);
        _mm_storeu_ps(at + 32, c);
        _mm_storeu_ps(at + 36, a);
        _mm_storeu_ps(at + 40, b);
        _mm_storeu_ps(at + 44, c);
    };
    // Sixteen cells a step, then eight.
    for (; made + 16 <= count; made += 16, to += 96)
    {
        eight(to);
        eight(to + 48);
    }
    if (made + 8 <= count)
    {
        eight(to);
        made += 8;
    }
#endif
    for (int32_t i = made; i < count; ++i)
        new (mpCells + i) ShadowResultCell();
    mWritten[0] = mColumns;
    mWritten[1] = mRows;
    mWritten[2] = mWritten[3] = -1;
    return true;
}

void ShadowGridResult::CellsToVisit(float nearDepth, float farDepth, int32_t out[4]) const
{
    const bool unwrittenCount = CellCounts(ShadowResultCell(), nearDepth, farDepth);
    out[0] = unwrittenCount ? 0 : std::max(mWritten[0], 0);
    out[1] = unwrittenCount ? 0 : std::max(mWritten[1], 0);
    out[2] = unwrittenCount ? mColumns - 1 : std::min(mWritten[2], mColumns - 1);
    out[3] = unwrittenCount ? mRows - 1 : std::min(mWritten[3], mRows - 1);
}

int32_t ShadowGridResult::CountCells(float nearDepth, float farDepth) const
{
    if (!mpCells)
        return 0;
    int32_t visit[4];
    CellsToVisit(nearDepth, farDepth, visit);
    int32_t count = 0;
    for (int32_t row = visit[1]; row <= visit[3]; ++row)
        for (int32_t column = visit[0]; column <= visit[2]; ++column)
            count += CellCounts(mpCells[row * mColumns + column], nearDepth, farDepth) ? 1 : 0;
    return count;
}

int32_t ShadowGridResult::ListCells(float nearDepth, float farDepth, uint16_t list[kListCells]) const
{
    if (!mpCells)
        return 0;
    if (mColumns > 256 || mRows > 256 || mColumns * mRows > kListCells)
        return -1;
    int32_t visit[4];
    CellsToVisit(nearDepth, farDepth, visit);
    uint16_t* out = list;
    for (int32_t row = visit[1]; row <= visit[3]; ++row)
    {
        const ShadowResultCell* cell = mpCells + row * mColumns + visit[0];
        const ShadowResultCell* const end = mpCells + row * mColumns + visit[2] + 1;
        // Every place is written, the list moves on past those counted (fewer places than cells
        // are ever written, so the list has room); a row's entries go up by one a column.
        for (uint16_t entry = uint16_t(row << 8 | visit[0]); cell < end; ++cell, ++entry)
        {
            *out = entry;
            out += CellCounts(*cell, nearDepth, farDepth) ? 1 : 0;
        }
    }
    return int32_t(out - list);
}

// ---- kept cell quads ----

namespace
{
std::atomic<size_t> sQuadCacheBytes{0};

// The kept quads' buffer, knowing which write of new quads the device holds.
class KeptQuadBuffer final : public R3VertexBuffer
{
public:
    std::atomic<uint32_t> mOnDevice{0};
    // The room of the last write the device ran: a device buffer that large exists from then on.
    std::atomic<int32_t> mRoomOnDevice{0};
};

// Last of a frame's uploads: the render thread ran the frame's write of the quads. A frame given
// up never runs it, and the frames after it write the quads again.
struct KeptQuadsWritten final : RenderFrameUpdateList::Upload
{
    KeptQuadBuffer* mpBuffer = nullptr;
    uint32_t mWrite = 0;
    int32_t mRoom = 0;
    int32_t Run(int32_t[2]) override
    {
        mpBuffer->mRoomOnDevice.store(mRoom, std::memory_order_release);
        mpBuffer->mOnDevice.store(mWrite, std::memory_order_release);
        return RenderFrameUpdateList::eApply_Done;
    }
};

constexpr int32_t kVertexBytes = ShadowCellQuadCache::kFloatsPerQuad / 4 * int32_t(sizeof(float));

// The quads a buffer holding room quads has room for after it takes count: a third more than
// asked (in sixteens) when it grows, so a shadow that grows a little at a time does not make the
// device buffer again each time.
int32_t Room(int32_t room, int32_t count)
{
    return count <= room ? room : ((4 * count / 3) + 15) & ~15;
}

size_t QuadBytes(size_t quads)
{
    return quads * size_t(ShadowCellQuadCache::kFloatsPerQuad) * sizeof(float);
}
} // namespace

bool ShadowCellQuadCache::IsOnDevice() const
{
    return mbWritten && mpBuffer &&
           static_cast<const KeptQuadBuffer*>(mpBuffer)->mOnDevice.load(std::memory_order_acquire) == mWrites;
}

bool ShadowCellQuadCache::Fits(size_t bytes)
{
    if (sQuadCacheBytes.load(std::memory_order_relaxed) - mBytes + bytes <= kLimitBytes)
        return true;
    Clear();
    return false;
}

bool ShadowCellQuadCache::Take(const ShadowGridResult& result, const uint16_t* cells, int32_t count,
                               const float key[kKeyFloats])
{
    static_assert(sizeof(ShadowResultCell) == 6 * sizeof(float) && std::is_trivially_copyable_v<ShadowResultCell>);
    if (!result.mpCells || count <= 0)
    {
        mCount = -1;
        mbMade = mbWritten = false;
        return false;
    }
    const size_t n = size_t(count);
    const bool sameKey = mCount == count && mColumns == result.mColumns && mRows == result.mRows &&
                         SameBits(mKey, key, sizeof(mKey));
    if (!sameKey)
    {
        if (n > mCells.capacity() || n > mPlaces.capacity())
        {
            const size_t need = std::max(n, mCells.capacity()) * sizeof(ShadowResultCell) +
                                std::max(n, mPlaces.capacity()) * sizeof(uint16_t) + mVertices.capacity() * sizeof(float) +
                                QuadBytes(size_t(mBufferQuads));
            if (!Fits(need))
                return false;
        }
        mCells.resize(n);
        mPlaces.resize(n);
        CountBytes();
        std::copy(key, key + kKeyFloats, mKey);
        mColumns = result.mColumns;
        mRows = result.mRows;
        mCount = count;
    }
    // The cells are compared up to the first that differs (a moving caster's first).
    ShadowResultCell* kept = mCells.data();
    uint16_t* places = mPlaces.data();
    const ShadowResultCell* now = result.mpCells;
    const int32_t columns = result.mColumns;
    size_t i = 0;
    if (sameKey)
        for (; i < n; ++i)
        {
            const uint16_t place = cells[i];
            if (place != places[i])
                break;
            const ShadowResultCell& cell = now[(place >> 8) * columns + (place & 0xFF)];
#if defined(__SSE2__)
            const __m128i head = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&kept[i])),
                                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(&cell)));
            const __m128i tail = _mm_xor_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kept[i].mMinDepth)),
                                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&cell.mMinDepth)));
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_or_si128(head, tail), _mm_setzero_si128())) != 0xFFFF)
                break;
#else
            if (!SameBits(&kept[i], &cell, sizeof(cell)))
                break;
#endif
        }
    if (i == n)
        return true;
    // The writer of this frame's quads keeps the cells (KeptCells): a moving caster's are copied
    // while its quads are written. Quads are made for the cache only once two frames agree.
    std::copy(cells, cells + n, places);
    mbMade = mbWritten = false;
    return false;
}

float* ShadowCellQuadCache::MakeVertices()
{
    if (mCount <= 0)
        return nullptr;
    const size_t floats = size_t(mCount) * size_t(kFloatsPerQuad);
    if (floats > mVertices.capacity() || Room(mBufferQuads, mCount) > mBufferQuads)
    {
        const size_t need = mCells.capacity() * sizeof(ShadowResultCell) + mPlaces.capacity() * sizeof(uint16_t) +
                            std::max(floats, mVertices.capacity()) * sizeof(float) +
                            QuadBytes(size_t(Room(mBufferQuads, mCount)));
        if (!Fits(need))
            return nullptr;
    }
    mVertices.resize(floats);
    CountBytes();
    return mVertices.data();
}

R3VertexArray* ShadowCellQuadCache::Reuse(RenderFrameUpdateList* updates, uint32_t frameNumber)
{
    if (mCount <= 0 || (!mbMade && !IsOnDevice()))
        return nullptr;
    // Written by this frame already, or the device holds them; a draw of this frame that took the
    // buffer with other quads would see a write now too.
    const bool drawnNow = mpBuffer && mDrawnFrame == frameNumber;
    if (!(drawnNow && mbWritten) && !IsOnDevice())
        if (drawnNow || !updates || !WriteBuffer(*updates))
            return nullptr;
    R3RenderResource::SetLastUsedFrame(mpBuffer, frameNumber);
    R3RenderResource::SetLastUsedFrame(mpArray, frameNumber);
    mDrawnFrame = frameNumber;
    return mpArray;
}

float* ShadowCellQuadCache::Stage(RenderFrameUpdateList& updates)
{
    if (!mpBuffer)
    {
        auto* buffer = new KeptQuadBuffer();
        buffer->SetResourceType(eRenderResource_DynamicMesh);
        buffer->mUsage = R3VertexBuffer::eUsage_Static;
        if (DynamicVertexFormat::Apply(*buffer, kVertexFormat) != kVertexBytes)
        {
            R3RenderResource::Destroy(buffer);
            return nullptr;
        }
        mpBuffer = buffer;
        mpArray = new R3VertexArray();
        mpArray->SetVertexBuffer(buffer);
        mpArray->SetIndexBuffer(GetBuiltInIndexBuffer(4));
        mBufferQuads = 0;
        mbWritten = false;
    }
    const int32_t room = Room(mBufferQuads, mCount);
    // The whole room is staged (a device buffer made anew takes all of it), the quads kept go to
    // one already there.
    auto* into = static_cast<float*>(updates.RecordVertexData(mpBuffer, mpArray, 4 * room, kVertexBytes,
                                                              R3VertexBuffer::eUsage_Static, 4 * mCount));
    if (!into)
        return nullptr;
    // The room past the quads is zero for a device buffer made anew from it; once the device has a
    // buffer of this room only the quads are copied (nothing past them is drawn either way).
    auto* kept = static_cast<KeptQuadBuffer*>(mpBuffer);
    if (kept->mRoomOnDevice.load(std::memory_order_acquire) != room)
        std::memset(into + size_t(mCount) * size_t(kFloatsPerQuad), 0, QuadBytes(size_t(room - mCount)));
    mBufferQuads = room;
    if (!mbWritten)
    {
        ++mWrites;
        mbWritten = true;
    }
    CountBytes();
    LinearHeap* heap = updates.GetHeap();
    if (void* memory = heap ? heap->Allocate(sizeof(KeptQuadsWritten), alignof(KeptQuadsWritten)) : nullptr)
    {
        auto* written = new (memory) KeptQuadsWritten();
        written->mpBuffer = static_cast<KeptQuadBuffer*>(mpBuffer);
        written->mpResource = mpBuffer;
        written->mWrite = mWrites;
        written->mRoom = room;
        updates.AddUpload(written);
    }
    return into;
}

bool ShadowCellQuadCache::WriteBuffer(RenderFrameUpdateList& updates)
{
    float* into = Stage(updates);
    if (into)
        std::copy(mVertices.begin(), mVertices.end(), into);
    return into != nullptr;
}

float* ShadowCellQuadCache::StageQuads(RenderFrameUpdateList* updates, uint32_t frameNumber)
{
    if (mCount <= 0 || !updates || (mpBuffer && mDrawnFrame == frameNumber))
        return nullptr;
    if (Room(mBufferQuads, mCount) > mBufferQuads)
    {
        const size_t need = mCells.capacity() * sizeof(ShadowResultCell) + mPlaces.capacity() * sizeof(uint16_t) +
                            mVertices.capacity() * sizeof(float) + QuadBytes(size_t(Room(mBufferQuads, mCount)));
        if (!Fits(need))
            return nullptr;
    }
    float* into = Stage(*updates);
    if (!into)
        return nullptr;
    R3RenderResource::SetLastUsedFrame(mpBuffer, frameNumber);
    R3RenderResource::SetLastUsedFrame(mpArray, frameNumber);
    mDrawnFrame = frameNumber;
    return into;
}

void ShadowCellQuadCache::CountBytes()
{
    const size_t bytes = mCells.capacity() * sizeof(ShadowResultCell) + mPlaces.capacity() * sizeof(uint16_t) +
                         mVertices.capacity() * sizeof(float) + QuadBytes(size_t(mBufferQuads));
    if (bytes == mBytes)
        return;
    sQuadCacheBytes.fetch_add(bytes - mBytes, std::memory_order_relaxed);
    mBytes = bytes;
}

void ShadowCellQuadCache::Clear()
{
    // Frames already built may still draw with them: they go once those have been drawn.
    R3RenderResource::Destroy(mpArray);
    R3RenderResource::Destroy(mpBuffer);
    mpArray = nullptr;
    mpBuffer = nullptr;
    mBufferQuads = 0;
    mbWritten = false;
    mbMade = false;
    mCount = -1;
    std::vector<ShadowResultCell>().swap(mCells);
    std::vector<uint16_t>().swap(mPlaces);
    std::vector<float>().swap(mVertices);
    sQuadCacheBytes.fetch_sub(mBytes, std::memory_order_relaxed);
    mBytes = 0;
}

size_t ShadowCellQuadCache::GetHeldBytes()
{
    return sQuadCacheBytes.load(std::memory_order_relaxed);
}

namespace
{
#if defined(__SSE2__)
// Vectors as lanes x, y, z, 0; each lane below is the scalar formula's operation on the same
// numbers in the same order, so the planes and boxes are bit for bit those of Vector3's operators.
__m128 Lanes3(const Vector3& v)
{
    return _mm_setr_ps(v.x, v.y, v.z, 0.0f);
}

// Dot: (x x' + y y') + z z'.
float DotLanes(__m128 a, __m128 b)
{
    const __m128 p = _mm_mul_ps(a, b);
    return _mm_cvtss_f32(_mm_add_ss(_mm_add_ss(p, _mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 1, 1, 1))), _mm_movehl_ps(p, p)));
}

// BuildCasterHull on lanes.
int32_t BuildHullLanes(const __m128 corners[8], __m128 centre, __m128 d, ShadowPlane hull[8])
{
    const __m128 quarter = _mm_set1_ps(0.25f);
    bool lit[6];
    for (int32_t f = 0; f < 6; ++f)
    {
        __m128 faceCentre = _mm_setzero_ps();
        for (int32_t k = 0; k < 4; ++k)
            faceCentre = _mm_add_ps(faceCentre, _mm_mul_ps(corners[kFaces[f][k]], quarter));
        lit[f] = DotLanes(_mm_sub_ps(faceCentre, centre), d) > -1e-6f;
    }
    int32_t hullCount = 0;
    for (const auto& edge : kEdges)
    {
        if (lit[edge[2]] == lit[edge[3]] || hullCount == 8)
            continue;
        const __m128 a = corners[edge[0]];
        __m128 n = CrossLanes(_mm_sub_ps(corners[edge[1]], a), d);
        // Normalized: v times one over the root of its squared length, unless that is tiny.
        const float lengthSquared = DotLanes(n, n);
        if (!(lengthSquared < 1e-20f))
        {
            const __m128 r = _mm_div_ss(_mm_set_ss(1.0f), _mm_sqrt_ss(_mm_set_ss(lengthSquared)));
            n = _mm_mul_ps(n, _mm_shuffle_ps(r, r, _MM_SHUFFLE(0, 0, 0, 0)));
        }
        if (DotLanes(n, _mm_sub_ps(centre, a)) < 0.0f)
            n = _mm_mul_ps(n, _mm_set1_ps(-1.0f));
        ShadowPlane& plane = hull[hullCount++];
        StoreVector3Lanes(plane.mNormal, n);
        plane.mDistance = -DotLanes(n, a);
    }
    return hullCount;
}
#endif

void CasterShadow(ShadowGridResult& result, const ShadowCasterJob& job, bool reference)
{
    const ShadowGrid& grid = *result.mpGrid;
    const Vector3* worldCorners = job.mCorners;
    const Vector3& d = result.mDirection;
#if defined(__SSE2__)
    const ViewLanes toView(grid.mViewMatrix);
    const __m128 centreLanes = toView(job.mCentre);
    Vector3 centre;
    StoreVector3Lanes(centre, centreLanes);
    float t = 0.0f;
    if (!ExitDistance(grid, centre, d, t))
        return;
    // The caster's corners come in the mesh's order; the hull's face and edge tables take bit order.
    __m128 corners[8];
    for (int32_t i = 0; i < 8; ++i)
        corners[kBitOfCasterCorner[i]] = toView(worldCorners[i]);
    Vector3 offset;
    StoreVector3Lanes(offset, _mm_sub_ps(corners[0], centreLanes));
    const float sweep = 2.0f * offset.Length() + t;
    // Min and Max of std::min and std::max: the second operand of each comparison first.
    const __m128 dLanes = Lanes3(d), step = _mm_mul_ps(dLanes, _mm_set1_ps(sweep));
    __m128 low = _mm_set1_ps(FLT_MAX), high = _mm_set1_ps(-FLT_MAX);
    for (const __m128 c : corners)
    {
        const __m128 swept = _mm_add_ps(c, step);
        low = _mm_min_ps(_mm_min_ps(swept, c), low);
        high = _mm_max_ps(_mm_max_ps(swept, c), high);
    }
    Vector3 min, max;
    StoreVector3Lanes(min, low);
    StoreVector3Lanes(max, high);
    ShadowPlane hull[8];
    const int32_t hullCount = BuildHullLanes(corners, centreLanes, dLanes, hull);
#else
    const Vector3 centre = grid.ToView(job.mCentre);
    float t = 0.0f;
    if (!ExitDistance(grid, centre, d, t))
        return;
    // The caster's corners come in the mesh's order; the hull's face and edge tables take bit order.
    Vector3 corners[8];
    for (int32_t i = 0; i < 8; ++i)
        corners[kBitOfCasterCorner[i]] = grid.ToView(worldCorners[i]);
    const float sweep = 2.0f * (corners[0] - centre).Length() + t;
    Vector3 min(FLT_MAX, FLT_MAX, FLT_MAX), max(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (const Vector3& c : corners)
    {
        min = Min(min, Min(c, c + d * sweep));
        max = Max(max, Max(c, c + d * sweep));
    }
    ShadowPlane hull[8];
    const int32_t hullCount = ShadowGridJobs::BuildCasterHull(corners, centre, d, hull);
#endif
    IntersectCells(result, min, max, hull, hullCount, reference ? nullptr : job.mpMemo, reference);
}

// The cone's apex is a corner of what the hull leaves of the cell box it lies in, but on none of
// that box's faces, so clipping the faces leaves it out: it goes into its cell by itself.
void AddConeApex(ShadowGridResult& result, const Vector3& p)
{
    const ShadowGrid& grid = *result.mpGrid;
    float r[4];
    grid.ViewRectangle(p.z, r);
    const float w = (r[2] - r[0]) / float(grid.mColumns), h = (r[3] - r[1]) / float(grid.mRows);
    if (!(w > 0.0f) || !(h > 0.0f))
        return;
    const float column = std::floor((p.x - r[0]) / w), row = std::floor((p.y - r[1]) / h);
    if (!(column >= 0.0f && column < float(result.mColumns) && row >= 0.0f && row < float(result.mRows)))
        return;
    const int32_t c = int32_t(column), k = int32_t(row);
    const ShadowReceiverCell& cell = result.mpReceivers->Cell(c, k);
    if (!cell.HasReceivers() || !(p.z >= cell.mMinDepth && p.z <= cell.mMaxDepth))
        return;
    WrittenCells written;
    written.Add(c, k);
    result.mLock.Enter();
    MergeShare(result.mpCells[k * result.mColumns + c], CellShare(grid, p, p, c, k));
    written.MergeInto(result);
    result.mLock.Leave();
}

void ConeShadow(ShadowGridResult& result, const ShadowConeJob& job, bool reference)
{
    const ShadowGrid& grid = *result.mpGrid;
    const Matrix4 lightToView = Matrix4::FromRotationTranslation(job.mRotation, job.mPosition) * grid.mViewMatrix;
    auto axis = [&](const Vector3& a) {
        return Normalized(Vector3(a.x * lightToView.m[0][0] + a.y * lightToView.m[1][0] + a.z * lightToView.m[2][0],
                                  a.x * lightToView.m[0][1] + a.y * lightToView.m[1][1] + a.z * lightToView.m[2][1],
                                  a.x * lightToView.m[0][2] + a.y * lightToView.m[1][2] + a.z * lightToView.m[2][2]));
    };
    const Vector3 p = Vector3(0, 0, 0) * lightToView;
    const Vector3 forward = axis(Vector3(0, 0, 1)), side = axis(Vector3(1, 0, 0)), up = axis(Vector3(0, 1, 0));
    float t = 0.0f;
    if (!ExitDistance(grid, p, forward, t))
        return;
    const float h = std::tan(job.mSpotAngle * 0.5f) * t;
    const Vector3 m = p + forward * t;
    const Vector3 rim[4] = {m + side * h, m + up * h, m - side * h, m - up * h};
    Vector3 min = Min(p, m), max = Max(p, m);
    for (const Vector3& r : rim)
    {
        min = Min(min, r);
        max = Max(max, r);
        const Vector3 ray = r - p;
        for (const ShadowPlane& plane : grid.mFrustum)
        {
            const float nd = Dot(plane.mNormal, ray);
            const float inside = plane.Distance(p);
            if (nd < 0.0f && inside >= 0.0f)
            {
                const Vector3 q = p + ray * (-inside / nd);
                min = Min(min, q);
                max = Max(max, q);
            }
        }
    }
    // The pyramid's four sides, facing inwards.
    const float c = std::cos(job.mSpotAngle * 0.5f), s = std::sin(job.mSpotAngle * 0.5f);
    ShadowPlane hull[4];
    const Vector3 sides[4] = {side, side * -1.0f, up, up * -1.0f};
    for (int32_t i = 0; i < 4; ++i)
    {
        const Vector3 n = Normalized(forward * s - sides[i] * c);
        hull[i] = {n, -Dot(n, p)};
    }
    IntersectCells(result, min, max, hull, 4, nullptr, reference);
    AddConeApex(result, p);
}
} // namespace

namespace ShadowGridJobs
{
int32_t BuildCasterHull(const Vector3 corners[8], const Vector3& centre, const Vector3& d, ShadowPlane hull[8])
{
    // The swept box's silhouette planes: through each edge between a lit and an unlit face,
    // containing the sweep direction, facing inwards.
#if defined(__SSE2__)
    __m128 lanes[8];
    for (int32_t i = 0; i < 8; ++i)
        lanes[i] = Lanes3(corners[i]);
    return BuildHullLanes(lanes, Lanes3(centre), Lanes3(d), hull);
#else
    Vector3 faceNormal[6];
    bool lit[6];
    for (int32_t f = 0; f < 6; ++f)
    {
        Vector3 faceCentre(0, 0, 0);
        for (int32_t k = 0; k < 4; ++k)
            faceCentre += corners[kFaces[f][k]] * 0.25f;
        faceNormal[f] = faceCentre - centre;
        lit[f] = Dot(faceNormal[f], d) > -1e-6f;
    }
    int32_t hullCount = 0;
    for (const auto& edge : kEdges)
    {
        if (lit[edge[2]] == lit[edge[3]] || hullCount == 8)
            continue;
        const Vector3& a = corners[edge[0]];
        Vector3 n = Normalized(Cross(corners[edge[1]] - a, d));
        if (Dot(n, centre - a) < 0.0f)
            n = n * -1.0f;
        hull[hullCount++] = {n, -Dot(n, a)};
    }
    return hullCount;
#endif
}

void RunCasterShadowJob(ShadowGridResult& result, const ShadowCasterJob& job)
{
    CasterShadow(result, job, false);
}

void RunCasterShadowJobReference(ShadowGridResult& result, const ShadowCasterJob& job)
{
    CasterShadow(result, job, true);
}

void RunConeShadowJob(ShadowGridResult& result, const ShadowConeJob& job)
{
    ConeShadow(result, job, false);
}

void RunConeShadowJobReference(ShadowGridResult& result, const ShadowConeJob& job)
{
    ConeShadow(result, job, true);
}

bool ClipBoxByHull(const ShadowPlane* planes, int32_t planeCount, const Vector3 corners[8], Vector3& outMin, Vector3& outMax)
{
    outMin = Vector3(FLT_MAX, FLT_MAX, FLT_MAX);
    outMax = Vector3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    // The clipped polyhedron's vertices are the corners of its clipped faces: clipping each face
    // of the box as a polygon gives every vertex (the cut's corners lie on face edges).
    // Most cells a swept box covers lie wholly on one side of some plane, and most planes miss
    // most faces. The corners' distances sort them first: a plane with every corner (of the box,
    // or of a face) clearly outside leaves nothing of it; one with every corner clearly inside
    // cuts nothing, also not the points other planes cut (they lie between those corners), so
    // a face is clipped only by the planes it straddles. The margin keeps rounding of cut points
    // from deciding differently than clipping by every plane would. The sorting works on masks of
    // corners (bit i: corner i), eight planes by eight corners at once.
    constexpr int32_t kMaxPlanes = 8;
    planeCount = std::min(planeCount, kMaxPlanes);
    float scale = 1.0f;
    float cx[8], cy[8], cz[8];
    for (int32_t i = 0; i < 8; ++i)
    {
        cx[i] = corners[i].x;
        cy[i] = corners[i].y;
        cz[i] = corners[i].z;
        scale = std::max(scale, std::max(std::fabs(cx[i]), std::max(std::fabs(cy[i]), std::fabs(cz[i]))));
    }
    float distance[kMaxPlanes][8];
    // Per plane: corners not clearly inside (within the margin or out), clearly outside (or not a
    // number: a plane whose corners are all that leaves nothing), and outside at all.
    uint32_t within[kMaxPlanes], outside[kMaxPlanes];
    uint32_t anyNegative = 0;
    for (int32_t p = 0; p < planeCount; ++p)
    {
        const Vector3& n = planes[p].mNormal;
        const float nx = n.x, ny = n.y, nz = n.z, d = planes[p].mDistance;
        const float margin = std::max(scale, std::fabs(d)) * 1e-5f;
        float* row = distance[p];
        for (int32_t i = 0; i < 8; ++i)
            row[i] = nx * cx[i] + ny * cy[i] + nz * cz[i] + d;
        uint32_t nearMask = 0, outMask = 0, negativeMask = 0;
        for (int32_t i = 0; i < 8; ++i)
        {
            nearMask |= uint32_t(row[i] <= margin) << i;
            outMask |= uint32_t(!(row[i] >= -margin)) << i;
            negativeMask |= uint32_t(row[i] < 0.0f) << i;
        }
        if (outMask == 0xFFu)
            return false;
        within[p] = nearMask;
        outside[p] = outMask;
        anyNegative |= negativeMask;
    }
    if (anyNegative == 0)
    {
        // Every corner on every plane's inside: the box itself.
        for (int32_t i = 0; i < 8; ++i)
        {
            outMin = Min(outMin, corners[i]);
            outMax = Max(outMax, corners[i]);
        }
        return true;
    }
    bool any = false;
    Vector3 buffers[2][16];
    for (int32_t f = 0; f < 6; ++f)
    {
        const int32_t* face = kFaces[f];
        const uint32_t faceMask = kFaceMasks[f];
        // The planes this face straddles, in order; none of its corners clearly outside any.
        int32_t cutting[kMaxPlanes];
        int32_t cuttingCount = 0;
        bool gone = false;
        for (int32_t p = 0; p < planeCount; ++p)
        {
            if ((outside[p] & faceMask) == faceMask)
            {
                gone = true;
                break;
            }
            if (within[p] & faceMask)
                cutting[cuttingCount++] = p;
        }
        if (gone)
            continue;
        if ((anyNegative & faceMask) == 0)
        {
            // No plane drops a corner or cuts an edge of it: the face as it is.
            for (int32_t k = 0; k < 4; ++k)
            {
                outMin = Min(outMin, corners[face[k]]);
                outMax = Max(outMax, corners[face[k]]);
            }
            any = true;
            continue;
        }
        Vector3* polygon = buffers[0];
        Vector3* next = buffers[1];
        int32_t n = 4;
        for (int32_t k = 0; k < 4; ++k)
            polygon[k] = corners[face[k]];
        for (int32_t c = 0; c < cuttingCount && n > 0; ++c)
        {
            const ShadowPlane& plane = planes[cutting[c]];
            int32_t m = 0;
            // The first plane meets the box's own corners, whose distances are known.
            float polygonDistance[16];
            if (c == 0)
                for (int32_t i = 0; i < 4; ++i)
                    polygonDistance[i] = distance[cutting[0]][face[i]];
            else
                for (int32_t i = 0; i < n; ++i)
                    polygonDistance[i] = plane.Distance(polygon[i]);
            float da = polygonDistance[0];
            for (int32_t i = 0; i < n; ++i)
            {
                const int32_t j = i + 1 == n ? 0 : i + 1;
                const Vector3& a = polygon[i];
                const float db = polygonDistance[j];
                if (da >= 0.0f && m < 16)
                    next[m++] = a;
                if ((da >= 0.0f) != (db >= 0.0f) && m < 16)
                    next[m++] = a + (polygon[j] - a) * (da / (da - db));
                da = db;
            }
            n = m;
            std::swap(polygon, next);
        }
        for (int32_t i = 0; i < n; ++i)
        {
            outMin = Min(outMin, polygon[i]);
            outMax = Max(outMax, polygon[i]);
            any = true;
        }
    }
    return any;
}

bool RunsInline(ShadowCasterJob* const* casters, int32_t casterCount, int32_t coneCount)
{
    // A few casters that stood still last frame copy their boxes from their memos: a few
    // microseconds, less than waking a worker and waiting for it costs.
    constexpr int32_t kInlineCasters = 4;
    if (coneCount != 0 || casterCount > kInlineCasters)
        return false;
    for (int32_t i = 0; i < casterCount; ++i)
    {
        const ShadowCasterMemo* pMemo = casters[i]->mpMemo;
        if (!pMemo || pMemo->mHullCount < 0 || pMemo->mClipped != 0)
            return false;
    }
    return true;
}

int32_t CastersPerJob(int32_t casterCount)
{
    // Starting a job and running it on a worker cost about 1,800 instructions: many casters go
    // into at most about kCasterJobs jobs, enough to keep the workers busy.
    constexpr int32_t kCasterJobs = 16;
    return std::max(1, (casterCount + kCasterJobs - 1) / kCasterJobs);
}

void Start(ShadowCasterJob* const* casters, int32_t casterCount, ShadowConeJob* const* cones, int32_t coneCount)
{
    const bool inlined = RunsInline(casters, casterCount, coneCount);
    JobScheduler* pScheduler = JobScheduler::Exists() && !inlined ? JobScheduler::Get() : nullptr;
    const int32_t perJob = pScheduler ? CastersPerJob(casterCount) : 1;
    for (int32_t i = 0; i < casterCount; i += perJob)
    {
        const int32_t end = std::min(casterCount, i + perJob);
        for (int32_t j = i; j < end; ++j)
        {
            casters[j]->mpNextInJob = j + 1 < end ? casters[j + 1] : nullptr;
            casters[j]->mpGroup->Add();
        }
        if (pScheduler)
            pScheduler->StartGenericJob(&RunCasterJob, casters[i], 0, JobPriority(), 0, 0);
        else
            RunCasterJob(casters[i], nullptr);
    }
    for (int32_t i = 0; i < coneCount; ++i)
    {
        cones[i]->mpGroup->Add();
        if (pScheduler)
            pScheduler->StartGenericJob(&RunConeJob, cones[i], 0, JobPriority(), 0, 0);
        else
            RunConeJob(cones[i], nullptr);
    }
}
} // namespace ShadowGridJobs
