#pragma once
// Clips a caster's covered receiver cells by its hull, a row of cells at a time. Each cell's box
// is the one clipping each face of the cell by every hull plane in turn gives it, as
// ShadowGridJobs::ClipBoxByHull does, bit for bit (a test holds the two to it over random grids,
// casters and lights). What it saves is work that cannot change a bit:
// - Neighbouring cells of the same depth range share their corners bit for bit
//   (ShadowReceiverGrid::Finish makes a corner from its column or row edge and its depth alone),
//   and so the faces between them. A row's cells of one depth range are a run: its corners are
//   two rows of points (below and above the run, each at both depths), each measured against all
//   planes once, and each face between two cells is clipped once. A row of one run whose depths
//   are those of the row below takes that row's upper points and faces as its lower ones.
// - Which faces a plane leaves clearly inside, clearly outside or cuts is found for a whole row at
//   once, from bits per point and plane. A plane that leaves a face clearly inside is skipped,
//   one that leaves it clearly outside leaves nothing of it, and a plane that leaves every vertex
//   of a polygon in changes nothing. The margin (1e-5 of the largest coordinate or plane
//   distance) is far wider than the rounding of a clipped vertex's distance, so none of these
//   changes what clipping by every plane gives; it is ClipBoxByHull's margin, taken over the
//   grid's cells instead of one cell, so that a point's findings hold for every cell it is in.
#include <cstdint>
#include <xmmintrin.h>

#include "render/frame/ShadowGrid.h"

class ShadowHullCellTest;

class ShadowCellClipper
{
public:
    static constexpr int32_t kMaxSpan = 32;
    struct CellBox
    {
        Vector3 mMin, mMax;
        bool mbKept = false; // something of the cell remains
    };
    // cells: the covered range (first column, first row, last column, last row); largest: no
    // cell corner coordinate is larger (ShadowReceiverGrid::mCornerBound). Cells whose corners
    // or the hull are not finite or too large for the margin, and rows wider than kMaxSpan, are
    // clipped as each cell on its own is (the quick test, then ClipBoxByHull by its planes).
    ShadowCellClipper(const ShadowPlane* hull, int32_t hullCount, ShadowHullCellTest& single, const int32_t cells[4],
                      float largest);
    // False when the rows are clipped as each cell on its own (too wide, or a hull out of range).
    bool ClipsRows() const { return mbUsable; }
    // Clips the wanted cells of a covered row (bit i of wanted: the cell in the first column + i;
    // only cells with receivers) into out[i]; the cells with something kept, by bit. Rows come in
    // order from the first covered one. Only while ClipsRows(): the caller clips the cells of a
    // clipper that does not on their own.
    uint64_t ClipRow(const ShadowReceiverGrid& receivers, int32_t row, uint64_t wanted, CellBox* out);
    // Faces clipped, and faces a cell took from work done for another (its left neighbour, the
    // row below).
    int32_t GetFacesClipped() const { return mFacesClipped; }
    int32_t GetFacesShared() const { return mFacesShared; }

    static constexpr uint8_t kFaceAny = 1, kFaceInexact = 2;
    struct alignas(16) Face
    {
        float mMin[4], mMax[4];
        // kFaceAny: something of it is left; kFaceInexact: more vertices than a clip keeps, the
        // cell is clipped on its own.
        uint8_t mFlags;
    };

private:
    static constexpr int32_t kPoints = kMaxSpan + 4; // a row of points, rounded up to fours
    // A row of points along a row edge of a run (point k on its k-th column edge), at the lower
    // (0) and upper depth (1): the x of each and the y and z they share, and for each plane the
    // points within the margin or outside it, clearly outside; the points within the margin or
    // outside it for some plane.
    struct Points
    {
        alignas(16) float mX[2][kPoints + 4];
        float mY[2], mZ[2];
        uint64_t mWithin[2][8], mOutside[2][8];
        uint64_t mAnyWithin[2];
        float mRange[2][2]; // no point's x at the depth is less, greater
    };
    // Faces along a row edge (one per cell) or a column edge (one per edge): clipped yet, and what
    // is left.
    struct Faces
    {
        uint64_t mDone;
        Face mFace[kMaxSpan + 1];
    };

    // False when a coordinate is out of the margins' range, a negative zero, or y or z differ along
    // the row edge.
    bool Gather(const ShadowReceiverGrid& receivers, int32_t row, int32_t first, int32_t count, bool upper, Points& out) const;
    void Measure(Points& points, int32_t count) const;
    // The face with these corners by axis (lane i: corner i in the clip's order; y and z as yz[0]
    // and yz[1]) clipped in turn by the planes that may cut it (bit of within[plane], clear past the
    // hull) into out. Not inlined: its planes' loop is unrolled over kPlanes places (4, 6 or 8, no
    // fewer than the hull's).
    template <int kPlanes>
    [[gnu::noinline]] void ClipFace(__m128 x, const float (*yz)[4], const uint64_t* within, int32_t bit, Face& out) const;
    // A quad (by axis) clipped by plane p when it may cut it (within[p] & bit); false when that
    // finishes the face (out written).
    bool ClipQuad(__m128& x, __m128& y, __m128& z, int32_t p, const uint64_t* within, uint64_t bit, Face& out) const;
    // The quad's clip by the planes from p on (out of line: a triangle's, which goes on as a quad).
    [[gnu::noinline]] void ClipQuadFrom(__m128 x, __m128 y, __m128 z, int32_t p, const uint64_t* within, uint64_t bit, Face& out) const;
    // The rest of a quad's clip once plane p (distance and in say) leaves one vertex apart from the
    // others: a triangle goes on as a quad, a pentagon in ClipPentagon. Out of line, so that the
    // quad's loop saves almost no registers on entry (about one face in three meets such a plane).
    [[gnu::noinline]] void ClipCorner(__m128 x, __m128 y, __m128 z, __m128 distance, uint32_t in, int32_t p, const uint64_t* within,
                                      uint64_t bit, Face& out) const;
    // A pentagon (a quad by axis and one more point after lane m) clipped by the planes left.
    void ClipPentagon(__m128 x, __m128 y, __m128 z, __m128 ex, __m128 ey, __m128 ez, int32_t m, uint32_t planes, Face& out) const;
    // The rest of a face's clip once it is no longer a quad cut across: the polygon (n vertices, room
    // for 16) meets a plane as distance and in say, then the remaining planes.
    void ClipPolygon(__m128* polygon, int32_t n, float* distance, uint32_t in, uint32_t remaining, Face& out) const;
    uint64_t ClipRun(const ShadowReceiverGrid& receivers, int32_t row, int32_t first, int32_t count, uint64_t wanted, CellBox* out);
    bool ClipSingle(const ShadowReceiverCell& cell, int32_t column, int32_t row, Vector3& outMin, Vector3& outMax);

    const ShadowPlane* mpHull;
    int32_t mHullCount;
    int32_t mFacePlanes; // the planes' places the face clip tests: the hull's count rounded up to 4, 6 or 8
    bool mbUsable;
    ShadowHullCellTest& mSingle;
    int32_t mFirstColumn;
    int32_t mSpan;   // the covered columns
    float mLargest;
    // Each plane's normal, distance and margin, each in four lanes.
    alignas(16) float mPlane[8][6][4]; // x, y, z, distance, margin, negated margin
    alignas(16) float mNormal[3][8], mDistance[8], mMargin[8]; // the same, one lane a plane
    // The last row's upper points and faces, while that row was one run of the covered width.
    Points mPoints[2];
    int32_t mUpper = 0; // mPoints[mUpper] is the last row's upper row
    Faces mUpperFaces[2];
    int32_t mLastRow = -1;
    bool mbLastWhole = false;
    float mLastDepths[2] = {};
    int32_t mFacesClipped = 0, mFacesShared = 0;
};
