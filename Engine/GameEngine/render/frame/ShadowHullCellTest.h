#pragma once
// The shadow grid jobs' quick test of receiver cells against a caster's hull.
#include <cstdint>

#include "render/frame/ShadowGrid.h"

// Sorts a hull's planes against receiver cells from their columns, rows and depths alone. A
// cell's corners are (a z, b z, z) with a fixed per column edge and b per row edge, so a plane's
// largest and smallest values over the cell are z (max or min over a of nx a, over b of ny b,
// plus nz) + d at one of its two depths: a few operations a plane instead of eight corner
// distances. Its slack is far wider than the rounding between those values and the corners' own
// distances, so a cell it finds outside a plane is one ClipBoxByHull rejects, and a plane it finds
// clear of the cell is one the clip neither cuts nor rejects by: clipping by the others alone
// gives the same box, bit for bit.
class ShadowHullCellTest
{
public:
    static constexpr int32_t kMaxSpan = 32;
    // cells: the covered range (first column, first row, last column, last row); a range wider
    // than kMaxSpan sorts nothing out (every plane is kept). The tables are made by the first
    // Planes call (a job whose cells all come from its memo needs none).
    ShadowHullCellTest(const ShadowGrid& grid, const ShadowPlane* hull, int32_t hullCount, const int32_t cells[4]);
    // -1 when the cell lies wholly outside a plane; else the planes that may cut it, in order.
    int32_t Planes(const ShadowReceiverCell& cell, int32_t column, int32_t row, ShadowPlane out[8]);

private:
    void Prepare();

    const ShadowGrid& mGrid;
    const ShadowPlane* mpHull;
    int32_t mHullCount;
    int32_t mCells[4];
    bool mbPrepared = false;
    bool mbSorts = false;
    float mColumnMax[8][kMaxSpan], mColumnMin[8][kMaxSpan];
    float mRowMax[8][kMaxSpan], mRowMin[8][kMaxSpan];
    int32_t mFirstColumn = 0, mFirstRow = 0;
    float mExtent = 0.0f;
};
