#pragma once
// Clips a caster's covered receiver cells by its hull, one cell after another in rows. Each cell's
// box is the one ShadowGridJobs::ClipBoxByHull gives it with every hull plane, bit for bit: the
// same corner distances, the same choice of the planes that cut each face, the same clipping of
// each face polygon. What it saves is work that cannot change a bit: a face two neighbouring cells
// share (the same four corners, the same cutting planes) is clipped once, for the cell left of or
// below it, and a plane that leaves every vertex of a polygon in (or none) copies nothing.
#include <cstdint>

#include "render/frame/ShadowGrid.h"

class ShadowHullCellTest;

class ShadowCellClipper
{
public:
    static constexpr int32_t kMaxSpan = 32;
    // cells: the covered range (first column, first row, last column, last row). A cell whose
    // corners or the hull are not finite, or too large for the clip's rounding margins, is
    // clipped as each cell on its own is (the quick test, then ClipBoxByHull by its planes).
    ShadowCellClipper(const ShadowPlane* hull, int32_t hullCount, ShadowHullCellTest& single, const int32_t cells[4]);
    // False when nothing of the cell remains, else the remaining part's bounds. Cells come row by
    // row from the first, each row's from left to right; any may be left out.
    bool Clip(const ShadowReceiverCell& cell, int32_t column, int32_t row, Vector3& outMin, Vector3& outMax);
    // Faces clipped, and faces taken from the neighbour that shares them.
    int32_t GetFacesClipped() const { return mFacesClipped; }
    int32_t GetFacesShared() const { return mFacesShared; }

private:
    struct Face
    {
        Vector3 mMin, mMax;
        bool mbAny;
    };
    // A face clipped for the cell that shares it with the next cell to the right or above (none
    // while the cell is null; only the covered columns are set).
    struct SharedFace
    {
        const ShadowReceiverCell* mpCell;
        int32_t mColumn, mRow;
        uint32_t mCutting; // the planes that cut it, a bit each
        Face mFace;
    };

    Face ClipFace(int32_t face, uint32_t cutting) const;
    bool ClipSingle(const ShadowReceiverCell& cell, int32_t column, int32_t row, Vector3& outMin, Vector3& outMax);

    const ShadowPlane* mpHull;
    int32_t mHullCount;
    bool mbUsable;
    ShadowHullCellTest& mSingle;
    int32_t mFirstColumn;
    int32_t mSpan; // the columns mTop keeps
    // The cell being clipped: its corners by axis and their distances to the planes.
    float mX[8], mY[8], mZ[8];
    float mDistance[8][8];
    SharedFace mRight;          // face 1 (x max) of the last cell clipped
    SharedFace mTop[kMaxSpan];  // face 3 (y max) of the last row's cells, by column
    int32_t mFacesClipped = 0, mFacesShared = 0;
};
