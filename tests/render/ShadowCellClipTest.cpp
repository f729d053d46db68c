// The shadow grid jobs' cells against the reference that clips each covered cell on its own: the
// same result cells, bit for bit, over random cameras, grids, receivers, casters and lights, and
// the odd ones (casters off the grid or behind the camera, flat and empty boxes, a light inside
// the box, light along the view, numbers out of range).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/LinearHeap.h"
#include "core/Quaternion.h"
#include "render/frame/ShadowCellClipper.h"
#include "render/frame/ShadowGrid.h"
#include "render/frame/ShadowHullCellTest.h"
#include "scene/Camera.h"

namespace
{
struct Random
{
    uint32_t mState;
    float Next(float lo, float hi)
    {
        mState = mState * 1664525u + 1013904223u;
        return lo + (hi - lo) * float(mState >> 8) / float(1u << 24);
    }
    int32_t Below(int32_t n) { return std::min(n - 1, int32_t(Next(0.0f, float(n)))); }
    Vector3 Unit()
    {
        Vector3 v(Next(-1, 1), Next(-1, 1), Next(-1, 1));
        const float length = v.Length();
        return length > 1e-3f ? v * (1.0f / length) : Vector3(0, -1, 0);
    }
};

// A caster box's corners in the order a mesh gives them: 0 for the minimum, 1 for the maximum.
const int32_t kMeshOrder[8][3] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}, {1, 0, 0}, {1, 0, 1}, {1, 1, 1}, {1, 1, 0}};

ShadowCasterJob CasterJob(const Vector3& centre, const Vector3& half, const Quaternion& turn)
{
    ShadowCasterJob job;
    job.mCentre = centre;
    for (int32_t i = 0; i < 8; ++i)
    {
        const Vector3 unit(kMeshOrder[i][0] ? 1.0f : -1.0f, kMeshOrder[i][1] ? 1.0f : -1.0f, kMeshOrder[i][2] ? 1.0f : -1.0f);
        job.mCorners[i] = centre + Vector3(unit.x * half.x, unit.y * half.y, unit.z * half.z) * turn;
    }
    return job;
}

struct World
{
    LinearHeap mHeap;
    Camera mCamera;
    ShadowGrid* mpGrid = nullptr;
    ShadowReceiverGrid mReceivers;
    Vector3 mEye, mTarget;

    // A camera somewhere above a floor, a grid (mostly the usual size), a floor and a few
    // receivers of other sizes (their cells' depth ranges differ from the floor's).
    bool Make(Random& random, int32_t round)
    {
        mHeap.Reset();
        mCamera.SetHFOV(round % 11 == 0 ? random.Next(0.5f, 2.0f) : random.Next(20.0f, 110.0f)); // degrees
        mCamera.SetAspectRatio(random.Next(0.5f, 2.5f));
        mCamera.SetNearClip(round % 7 == 0 ? 0.01f : random.Next(0.05f, 2.0f));
        mCamera.SetFarClip(random.Next(20.0f, 300.0f));
        mEye = Vector3(random.Next(-6, 6), random.Next(0.5f, 9), random.Next(-22, -4));
        mTarget = Vector3(random.Next(-4, 4), random.Next(-1, 2), random.Next(-4, 6));
        mCamera.SetPositionAndTarget(mEye, mTarget);
        const int32_t sizes[][2] = {{ShadowGrid::kColumns, ShadowGrid::kRows}, {ShadowGrid::kColumns, ShadowGrid::kRows},
                                    {ShadowGrid::kColumns, ShadowGrid::kRows}, {40, 25}, {3, 2}, {1, 1}};
        const int32_t* size = sizes[round % 6];
        mpGrid = mHeap.New<ShadowGrid>(&mHeap, size[0], size[1], mCamera);
        if (!mpGrid || !mReceivers.Init(*mpGrid))
            return false;
        if (round % 5 != 4)
            mReceivers.AddSphere(Vector3(0, -0.05f, 0), random.Next(4.0f, 12.0f));
        const int32_t others = random.Below(6);
        for (int32_t i = 0; i < others; ++i)
            mReceivers.AddSphere(Vector3(random.Next(-8, 8), random.Next(-1, 3), random.Next(-8, 12)), random.Next(0.2f, 5.0f));
        mReceivers.Finish();
        return true;
    }

    ShadowGridResult* NewResult(const Vector3& direction)
    {
        ShadowGridResult* pResult = mHeap.New<ShadowGridResult>();
        return pResult && pResult->Init(mReceivers, direction) ? pResult : nullptr;
    }
};

// The two results hold the same cells and the same written rectangle, bit for bit.
::testing::AssertionResult SameCells(const ShadowGridResult& got, const ShadowGridResult& want)
{
    const size_t count = size_t(want.mColumns) * size_t(want.mRows);
    for (size_t i = 0; i < count; ++i)
        if (std::memcmp(&got.mpCells[i], &want.mpCells[i], sizeof(ShadowResultCell)) != 0)
        {
            const ShadowResultCell& g = got.mpCells[i];
            const ShadowResultCell& w = want.mpCells[i];
            return ::testing::AssertionFailure() << "cell " << i << ": " << g.mX0 << " " << g.mY0 << " " << g.mX1 << " "
                                                 << g.mY1 << " " << g.mMinDepth << " " << g.mMaxDepth << " instead of " << w.mX0
                                                 << " " << w.mY0 << " " << w.mX1 << " " << w.mY1 << " " << w.mMinDepth << " "
                                                 << w.mMaxDepth;
        }
    if (std::memcmp(got.mWritten, want.mWritten, sizeof(want.mWritten)) != 0)
        return ::testing::AssertionFailure() << "the written rectangles differ";
    return ::testing::AssertionSuccess();
}

int32_t CountWritten(const ShadowGridResult& result)
{
    int32_t count = 0;
    for (int32_t i = 0; i < result.mColumns * result.mRows; ++i)
        count += result.mpCells[i].mMaxDepth >= 0.0f ? 1 : 0;
    return count;
}
} // namespace

// Casters of every kind under lights of every kind: the jobs' cells are the reference's. The
// odd rows come first in each round's list; a round's box, turn and light are random.
TEST(ShadowCellClip, CasterCellsAreTheReferencesBitForBit)
{
    Random random{20240611u};
    World world;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    int32_t written = 0, compared = 0;
    for (int32_t round = 0; round < 400; ++round)
    {
        ASSERT_TRUE(world.Make(random, round));
        const Vector3 eye = world.mEye, forward = world.mTarget; // forward: a point along the view
        struct Case
        {
            const char* mName;
            Vector3 mCentre, mHalf, mDirection;
        };
        const Vector3 centre(random.Next(-5, 5), random.Next(0, 3), random.Next(-5, 8));
        const Vector3 half(random.Next(0.05f, 1.5f), random.Next(0.05f, 2.0f), random.Next(0.05f, 1.5f));
        const Vector3 sun = Vector3(random.Next(-0.8f, 0.8f), -1.0f, random.Next(-0.8f, 0.8f));
        const Case cases[] = {
            {"random", centre, half, random.Unit()},
            {"random, sun from above", centre, half, sun * (1.0f / sun.Length())},
            {"light along the view", centre, half, forward - eye},
            {"light straight down", centre, half, Vector3(0, -1, 0)},
            {"light inside the box", centre, half, Vector3(0, 0, 0)},
            {"flat box", centre, Vector3(half.x, 0.0f, half.z), sun},
            {"a line", centre, Vector3(0.0f, half.y, 0.0f), sun},
            {"a point", centre, Vector3(0, 0, 0), sun},
            {"far off the grid's side", centre + Vector3(random.Next(60, 200), 0, 0), half, sun},
            {"behind the camera", eye + (eye - forward) * random.Next(1, 6), half, random.Unit()},
            {"beyond the far plane", eye + (forward - eye) * 400.0f, half, random.Unit()},
            {"huge", centre, half * 1e6f, sun},
            {"tiny", centre, half * 1e-6f, sun},
            {"out of range", centre * 1e20f, half, sun},
            {"not a number", Vector3(centre.x, nan, centre.z), half, sun},
            {"infinite size", centre, Vector3(inf, half.y, half.z), sun},
        };
        for (const Case& c : cases)
        {
            const float a = random.Next(0.0f, 6.3f);
            const Vector3 axis = random.Unit();
            const Quaternion turn(axis.x * std::sin(a * 0.5f), axis.y * std::sin(a * 0.5f), axis.z * std::sin(a * 0.5f),
                                  std::cos(a * 0.5f));
            const ShadowCasterJob job = CasterJob(c.mCentre, c.mHalf, round % 3 == 0 ? Quaternion::Identity() : turn);
            ShadowGridResult* pGot = world.NewResult(c.mDirection);
            ShadowGridResult* pWant = world.NewResult(c.mDirection);
            ASSERT_TRUE(pGot && pWant);
            ShadowGridJobs::RunCasterShadowJob(*pGot, job);
            ShadowGridJobs::RunCasterShadowJobReference(*pWant, job);
            ASSERT_TRUE(SameCells(*pGot, *pWant)) << "round " << round << ", " << c.mName;
            written += CountWritten(*pWant);
            ++compared;
        }
    }
    // The rounds must reach cells, or they compare nothing.
    EXPECT_GT(written, compared * 5) << written << " cells written in " << compared << " jobs";
}

// Cone lights are clipped the same way: their cells are the reference's too.
TEST(ShadowCellClip, ConeCellsAreTheReferencesBitForBit)
{
    Random random{7u};
    World world;
    int32_t written = 0;
    for (int32_t round = 0; round < 300; ++round)
    {
        ASSERT_TRUE(world.Make(random, round));
        ShadowConeJob job;
        const Vector3 axis = random.Unit();
        const float a = random.Next(0.0f, 6.3f);
        job.mRotation = Quaternion(axis.x * std::sin(a * 0.5f), axis.y * std::sin(a * 0.5f), axis.z * std::sin(a * 0.5f),
                                   std::cos(a * 0.5f));
        job.mPosition = Vector3(random.Next(-6, 6), random.Next(0, 6), random.Next(-6, 8));
        job.mSpotAngle = round % 9 == 0 ? 0.0f : random.Next(0.05f, 2.8f);
        ShadowGridResult* pGot = world.NewResult(Vector3(0, -1, 0));
        ShadowGridResult* pWant = world.NewResult(Vector3(0, -1, 0));
        ASSERT_TRUE(pGot && pWant);
        ShadowGridJobs::RunConeShadowJob(*pGot, job);
        ShadowGridJobs::RunConeShadowJobReference(*pWant, job);
        ASSERT_TRUE(SameCells(*pGot, *pWant)) << "round " << round;
        written += CountWritten(*pWant);
    }
    EXPECT_GT(written, 300);
}

// On a floor grid, where neighbouring cells share their depth range and so their corners and
// faces, most faces are taken from the neighbour instead of clipped again; each cell's box is
// ClipBoxByHull's.
TEST(ShadowCellClip, NeighboursShareTheFacesBetweenThem)
{
    Random random{99u};
    World world;
    int32_t shared = 0, clipped = 0, kept = 0;
    for (int32_t round = 0; round < 40; ++round)
    {
        ASSERT_TRUE(world.Make(random, round * 6)); // the usual grid size, a floor, a few others
        const ShadowGrid& grid = *world.mpGrid;
        Vector3 corners[8];
        const Vector3 centre(random.Next(-3, 3), random.Next(0.5f, 2), random.Next(-3, 5));
        for (int32_t i = 0; i < 8; ++i)
            corners[i] = grid.ToView(centre + Vector3((i & 1) ? 0.6f : -0.6f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 0.4f : -0.4f));
        Vector3 d = grid.ToView(Vector3(random.Next(-0.6f, 0.6f), -1.0f, random.Next(-0.6f, 0.6f))) - grid.ToView(Vector3());
        d = d * (1.0f / d.Length());
        ShadowPlane hull[8];
        const int32_t count = ShadowGridJobs::BuildCasterHull(corners, grid.ToView(centre), d, hull);
        const int32_t all[4] = {0, 0, grid.mColumns - 1, grid.mRows - 1};
        ShadowHullCellTest single(grid, hull, count, all);
        ShadowCellClipper clipper(hull, count, single, all, world.mReceivers.mCornerBound);
        ASSERT_TRUE(clipper.ClipsRows());
        for (int32_t row = 0; row < grid.mRows; ++row)
        {
            uint64_t wanted = 0;
            for (int32_t column = 0; column < grid.mColumns; ++column)
                wanted |= world.mReceivers.Cell(column, row).HasReceivers() ? uint64_t(1) << column : 0u;
            ShadowCellClipper::CellBox boxes[ShadowCellClipper::kMaxSpan];
            clipper.ClipRow(world.mReceivers, row, wanted, boxes);
            for (int32_t column = 0; column < grid.mColumns; ++column)
            {
                const ShadowReceiverCell& cell = world.mReceivers.Cell(column, row);
                if (!cell.HasReceivers())
                    continue;
                Vector3 wantMin, wantMax;
                const bool want = ShadowGridJobs::ClipBoxByHull(hull, count, cell.mCorners, wantMin, wantMax);
                const std::string where = "round " + std::to_string(round) + " cell " + std::to_string(column) + ", " +
                                          std::to_string(row);
                ASSERT_EQ(boxes[column].mbKept, want) << where;
                if (!want)
                    continue;
                ++kept;
                ASSERT_EQ(std::memcmp(&boxes[column].mMin, &wantMin, sizeof(wantMin)), 0) << where;
                ASSERT_EQ(std::memcmp(&boxes[column].mMax, &wantMax, sizeof(wantMax)), 0) << where;
            }
        }
        shared += clipper.GetFacesShared();
        clipped += clipper.GetFacesClipped();
    }
    EXPECT_GT(kept, 200);
    EXPECT_GT(shared, clipped / 2) << shared << " faces shared, " << clipped << " clipped";
}
