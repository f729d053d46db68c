#include "render/frame/ShadowCellClipper.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "render/frame/ShadowHullCellTest.h"

namespace
{
// The box corner order: bit 0 x, bit 1 y, bit 2 z. The faces by their corners, in the order and
// winding ClipBoxByHull clips them, and as masks of corners.
constexpr int32_t kClipperFaces[6][4] = {{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}};
constexpr uint32_t kClipperFaceMasks[6] = {0x55u, 0xAAu, 0x33u, 0xCCu, 0x0Fu, 0xF0u};
// Coordinates and plane distances beyond this are left to the clip of each cell on its own: the
// margins below hold while no product or sum of them comes near the float range.
constexpr float kClipperLargest = 1e18f;

// As ClipBoxByHull grows its bounds: a value replaces the bound only when it lies beyond it.
Vector3 ClipperMin(const Vector3& bound, const Vector3& v)
{
    return Vector3(std::min(bound.x, v.x), std::min(bound.y, v.y), std::min(bound.z, v.z));
}

Vector3 ClipperMax(const Vector3& bound, const Vector3& v)
{
    return Vector3(std::max(bound.x, v.x), std::max(bound.y, v.y), std::max(bound.z, v.z));
}

bool ClipperSameCorners(const Vector3* a, const int32_t aFace[4], const Vector3* b, const int32_t bFace[4])
{
    for (int32_t k = 0; k < 4; ++k)
        if (std::memcmp(&a[aFace[k]], &b[bFace[k]], sizeof(Vector3)) != 0)
            return false;
    return true;
}
} // namespace

ShadowCellClipper::ShadowCellClipper(const ShadowPlane* hull, int32_t hullCount, ShadowHullCellTest& single, const int32_t cells[4])
    : mpHull(hull), mHullCount(std::clamp(hullCount, 0, 8)), mbUsable(true), mSingle(single), mFirstColumn(cells[0]),
      mSpan(std::clamp(cells[2] - cells[0] + 1, 0, kMaxSpan))
{
    // The clip's rounding margins hold for normals of unit length (or shorter).
    for (int32_t p = 0; p < mHullCount; ++p)
    {
        const ShadowPlane& plane = mpHull[p];
        if (!(Dot(plane.mNormal, plane.mNormal) <= 1.5f) || !(std::fabs(plane.mDistance) <= kClipperLargest))
            mbUsable = false;
    }
    mRight.mpCell = nullptr;
    for (int32_t i = 0; i < mSpan; ++i)
        mTop[i].mpCell = nullptr;
}

bool ShadowCellClipper::ClipSingle(const ShadowReceiverCell& cell, int32_t column, int32_t row, Vector3& outMin, Vector3& outMax)
{
    ShadowPlane cutting[8];
    const int32_t count = mSingle.Planes(cell, column, row, cutting);
    return count >= 0 && ShadowGridJobs::ClipBoxByHull(cutting, count, cell.mCorners, outMin, outMax);
}

bool ShadowCellClipper::Clip(const ShadowReceiverCell& cell, int32_t column, int32_t row, Vector3& outMin, Vector3& outMax)
{
    // Kept faces name their cell and its place, so a face left from a cell not next to this one
    // is never taken, and nothing needs clearing when a cell returns early.
    const int32_t slot = column - mFirstColumn;
    SharedFace* pTop = slot >= 0 && slot < mSpan ? &mTop[slot] : nullptr;
    const Vector3* corners = cell.mCorners;
    float scale = 1.0f, sum = 0.0f;
    for (int32_t i = 0; i < 8; ++i)
    {
        mX[i] = corners[i].x;
        mY[i] = corners[i].y;
        mZ[i] = corners[i].z;
        scale = std::max(scale, std::max(std::fabs(mX[i]), std::max(std::fabs(mY[i]), std::fabs(mZ[i]))));
        sum += mX[i] + mY[i] + mZ[i];
    }
    // The sum is not finite when a corner is not (the largest value passes a NaN by).
    if (!mbUsable || !(scale <= kClipperLargest) || !(std::fabs(sum) <= FLT_MAX))
        return ClipSingle(cell, column, row, outMin, outMax);

    // From here on, what ClipBoxByHull does with every plane.
    outMin = Vector3(FLT_MAX, FLT_MAX, FLT_MAX);
    outMax = Vector3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    uint32_t within[8], outside[8];
    uint32_t anyNegative = 0;
    for (int32_t p = 0; p < mHullCount; ++p)
    {
        const Vector3& n = mpHull[p].mNormal;
        const float nx = n.x, ny = n.y, nz = n.z, d = mpHull[p].mDistance;
        const float margin = std::max(scale, std::fabs(d)) * 1e-5f;
        float* distance = mDistance[p];
        for (int32_t i = 0; i < 8; ++i)
            distance[i] = nx * mX[i] + ny * mY[i] + nz * mZ[i] + d;
        uint32_t nearMask = 0, outMask = 0, negativeMask = 0;
        for (int32_t i = 0; i < 8; ++i)
        {
            nearMask |= uint32_t(distance[i] <= margin) << i;
            outMask |= uint32_t(!(distance[i] >= -margin)) << i;
            negativeMask |= uint32_t(distance[i] < 0.0f) << i;
        }
        if (outMask == 0xFFu)
            return false;
        within[p] = nearMask;
        outside[p] = outMask;
        anyNegative |= negativeMask;
    }
    if (anyNegative == 0)
    {
        for (int32_t i = 0; i < 8; ++i)
        {
            outMin = ClipperMin(outMin, corners[i]);
            outMax = ClipperMax(outMax, corners[i]);
        }
        return true;
    }
    bool any = false;
    for (int32_t f = 0; f < 6; ++f)
    {
        const uint32_t faceMask = kClipperFaceMasks[f];
        uint32_t cutting = 0;
        bool gone = false;
        for (int32_t p = 0; p < mHullCount; ++p)
        {
            if ((outside[p] & faceMask) == faceMask)
            {
                gone = true;
                break;
            }
            if (within[p] & faceMask)
                cutting |= 1u << p;
        }
        // Face 1 is the next cell's face 0, face 3 the cell above's face 2.
        SharedFace* pKeep = f == 1 ? &mRight : f == 3 ? pTop : nullptr;
        if (gone || (anyNegative & faceMask) == 0)
        {
            if (pKeep)
                pKeep->mpCell = nullptr;
            if (gone)
                continue;
            for (int32_t k = 0; k < 4; ++k)
            {
                outMin = ClipperMin(outMin, corners[kClipperFaces[f][k]]);
                outMax = ClipperMax(outMax, corners[kClipperFaces[f][k]]);
            }
            any = true;
            continue;
        }
        const SharedFace* pShared = f == 0 ? &mRight : f == 2 ? pTop : nullptr;
        Face face;
        if (pShared && pShared->mpCell && pShared->mCutting == cutting && pShared->mColumn == column - (f == 0 ? 1 : 0) &&
            pShared->mRow == row - (f == 2 ? 1 : 0) &&
            ClipperSameCorners(corners, kClipperFaces[f], pShared->mpCell->mCorners, kClipperFaces[f + 1]))
        {
            face = pShared->mFace;
            ++mFacesShared;
        }
        else
        {
            face = ClipFace(f, cutting);
            ++mFacesClipped;
        }
        if (pKeep)
            *pKeep = SharedFace{&cell, column, row, cutting, face};
        if (face.mbAny)
        {
            outMin = ClipperMin(outMin, face.mMin);
            outMax = ClipperMax(outMax, face.mMax);
            any = true;
        }
    }
    return any;
}

ShadowCellClipper::Face ShadowCellClipper::ClipFace(int32_t f, uint32_t cutting) const
{
    const int32_t* face = kClipperFaces[f];
    Vector3 buffers[2][16];
    Vector3* polygon = buffers[0];
    Vector3* next = buffers[1];
    int32_t n = 4;
    for (int32_t k = 0; k < 4; ++k)
        polygon[k] = Vector3(mX[face[k]], mY[face[k]], mZ[face[k]]);
    bool first = true;
    for (uint32_t left = cutting; left != 0 && n > 0; left &= left - 1)
    {
        const int32_t p = __builtin_ctz(left);
        const ShadowPlane& plane = mpHull[p];
        // The first plane meets the box's own corners, whose distances are known.
        float distance[16];
        if (first)
            for (int32_t i = 0; i < 4; ++i)
                distance[i] = mDistance[p][face[i]];
        else
            for (int32_t i = 0; i < n; ++i)
                distance[i] = plane.Distance(polygon[i]);
        first = false;
        bool anyIn = false, allIn = true;
        for (int32_t i = 0; i < n; ++i)
        {
            const bool in = distance[i] >= 0.0f;
            anyIn |= in;
            allIn &= in;
        }
        // Every vertex in: the polygon as it was. None: nothing left.
        if (allIn)
            continue;
        if (!anyIn)
        {
            n = 0;
            break;
        }
        int32_t m = 0;
        float da = distance[0];
        for (int32_t i = 0; i < n; ++i)
        {
            const int32_t j = i + 1 == n ? 0 : i + 1;
            const Vector3& a = polygon[i];
            const float db = distance[j];
            if (da >= 0.0f && m < 16)
                next[m++] = a;
            if ((da >= 0.0f) != (db >= 0.0f) && m < 16)
                next[m++] = a + (polygon[j] - a) * (da / (da - db));
            da = db;
        }
        n = m;
        std::swap(polygon, next);
    }
    Face out{Vector3(FLT_MAX, FLT_MAX, FLT_MAX), Vector3(-FLT_MAX, -FLT_MAX, -FLT_MAX), n > 0};
    for (int32_t i = 0; i < n; ++i)
    {
        out.mMin = ClipperMin(out.mMin, polygon[i]);
        out.mMax = ClipperMax(out.mMax, polygon[i]);
    }
    return out;
}
