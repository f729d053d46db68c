// The shadow grid jobs' cells against the reference that clips each covered cell on its own: the
// same result cells, bit for bit, over random cameras, grids, receivers, casters and lights, and
// the odd ones (casters off the grid or behind the camera, flat and empty boxes, a light inside
// the box, light along the view, numbers out of range).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>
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
            const uint64_t keptBits = clipper.ClipRow(world.mReceivers, row, wanted, boxes);
            for (int32_t column = 0; column < grid.mColumns; ++column)
            {
                EXPECT_EQ((keptBits >> column) & 1u, uint64_t((wanted >> column) & 1u) & uint64_t(boxes[column].mbKept))
                    << "the kept cells by bit, round " << round << " cell " << column << ", " << row;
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

namespace
{
// One frame of a caster over a floor: the camera, the receivers, the caster and the light. Frames
// made from the same settings are the same bit for bit.
struct FrameSettings
{
    Vector3 mEye{1.0f, 2.5f, -9.0f}, mTarget{0.5f, 0.0f, 1.0f};
    float mFieldOfView = 60.0f, mAspect = 16.0f / 9.0f, mNear = 0.05f;
    std::vector<std::pair<Vector3, float>> mReceivers{{Vector3(0.0f, -0.05f, 0.0f), 7.0f}, {Vector3(0.5f, 1.0f, 1.0f), 0.8f}};
    Vector3 mCentre{0.6f, 1.0f, 0.4f}, mHalf{0.5f, 1.0f, 0.4f};
    Quaternion mTurn = Quaternion::Identity();
    Vector3 mDirection{0.3f, -0.9f, 0.35f};
};

// The result cells of the frame's caster job, with the memo (the job's) or as the reference
// clips them (memo null).
std::vector<ShadowResultCell> FrameCells(const FrameSettings& s, ShadowCasterMemo* pMemo, bool reference)
{
    LinearHeap heap;
    Camera camera;
    camera.SetHFOV(s.mFieldOfView);
    camera.SetAspectRatio(s.mAspect);
    camera.SetNearClip(s.mNear);
    camera.SetFarClip(150.0f);
    camera.SetPositionAndTarget(s.mEye, s.mTarget);
    ShadowGrid grid(&heap, ShadowGrid::kColumns, ShadowGrid::kRows, camera);
    ShadowReceiverGrid receivers;
    EXPECT_TRUE(receivers.Init(grid));
    for (const auto& sphere : s.mReceivers)
        receivers.AddSphere(sphere.first, sphere.second);
    receivers.Finish();
    ShadowGridResult result;
    EXPECT_TRUE(result.Init(receivers, s.mDirection * (1.0f / s.mDirection.Length())));
    ShadowCasterJob job = CasterJob(s.mCentre, s.mHalf, s.mTurn);
    job.mpResult = &result;
    job.mpMemo = pMemo;
    if (reference)
        ShadowGridJobs::RunCasterShadowJobReference(result, job);
    else
        ShadowGridJobs::RunCasterShadowJob(result, job);
    std::vector<ShadowResultCell> cells(result.mpCells, result.mpCells + result.mColumns * result.mRows);
    cells.push_back({float(result.mWritten[0]), float(result.mWritten[1]), float(result.mWritten[2]), float(result.mWritten[3]), 0, 0});
    return cells;
}

bool SameCellBits(const std::vector<ShadowResultCell>& a, const std::vector<ShadowResultCell>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(ShadowResultCell) * a.size()) == 0;
}

int32_t CellsWith(const std::vector<ShadowResultCell>& cells)
{
    int32_t count = 0;
    for (size_t i = 0; i + 1 < cells.size(); ++i)
        count += cells[i].mMaxDepth >= 0.0f ? 1 : 0;
    return count;
}
} // namespace

// A caster's memo keeps its cells between frames. A change of any input the cells are made from
// (the caster's box or place or turn, the light, the camera, the receivers) gives the cells the
// reference gives the new inputs, not the kept ones; the frame after a change copies them again.
TEST(ShadowCellClip, AChangeOfEachInputGivesNewCells)
{
    struct Change
    {
        const char* mName;
        std::function<void(FrameSettings&)> mApply;
    };
    const Change changes[] = {
        {"the caster's box grows", [](FrameSettings& s) { s.mHalf.y += 0.02f; }},
        {"the caster moves a little", [](FrameSettings& s) { s.mCentre.x += 1e-4f; }},
        {"the caster turns", [](FrameSettings& s) { s.mTurn = Quaternion(0.0f, std::sin(0.1f), 0.0f, std::cos(0.1f)); }},
        {"the light turns", [](FrameSettings& s) { s.mDirection.x += 0.01f; }},
        {"the camera moves", [](FrameSettings& s) { s.mEye.z -= 0.05f; }},
        {"the camera's field of view widens", [](FrameSettings& s) { s.mFieldOfView += 0.5f; }},
        {"the camera's aspect changes", [](FrameSettings& s) { s.mAspect = 4.0f / 3.0f; }},
        {"the camera's near plane moves past the nearest receivers", [](FrameSettings& s) { s.mNear = 3.5f; }},
        {"a receiver comes nearer the camera", [](FrameSettings& s) { s.mReceivers[1].first = Vector3(0.8f, 1.0f, -6.5f); }},
        {"the floor shrinks", [](FrameSettings& s) { s.mReceivers[0].second = 3.0f; }},
    };
    for (const Change& change : changes)
    {
        SCOPED_TRACE(change.mName);
        FrameSettings settings;
        ShadowCasterMemo memo;
        const std::vector<ShadowResultCell> before = FrameCells(settings, &memo, false);
        ASSERT_GT(CellsWith(before), 3);
        ASSERT_TRUE(SameCellBits(FrameCells(settings, &memo, false), before));
        EXPECT_EQ(memo.mClipped, 0) << "an unchanged frame copies";
        change.mApply(settings);
        const std::vector<ShadowResultCell> after = FrameCells(settings, &memo, false);
        EXPECT_GT(memo.mClipped, 0);
        EXPECT_TRUE(SameCellBits(after, FrameCells(settings, nullptr, true))) << "the reference's cells for the new inputs";
        EXPECT_FALSE(SameCellBits(after, before)) << "not the kept ones";
        EXPECT_TRUE(SameCellBits(FrameCells(settings, &memo, false), after));
        EXPECT_EQ(memo.mClipped, 0) << "the frame after the change copies";
    }
}

// Frame after frame with a memo, receivers coming and going in some cells (so only those are
// clipped again, in rows of several depth ranges) and the caster stirring: every frame's cells
// are the reference's.
TEST(ShadowCellClip, MemoFramesAreTheReferencesBitForBit)
{
    Random random{4242u};
    FrameSettings settings;
    ShadowCasterMemo memo;
    int32_t partly = 0;
    for (int32_t frame = 0; frame < 120; ++frame)
    {
        SCOPED_TRACE(frame);
        settings.mReceivers.resize(2);
        if (frame % 3 != 0)
            settings.mReceivers.push_back(
                {Vector3(random.Next(-3, 3), random.Next(0, 2), frame % 2 ? random.Next(-7, -4) : random.Next(5, 12)), random.Next(0.3f, 2.0f)});
        if (frame % 5 == 0)
            settings.mCentre.x += random.Next(-1e-3f, 1e-3f);
        if (frame % 17 == 0)
            settings.mDirection = Vector3(random.Next(-0.6f, 0.6f), -1.0f, random.Next(-0.6f, 0.6f));
        const std::vector<ShadowResultCell> got = FrameCells(settings, &memo, false);
        ASSERT_TRUE(SameCellBits(got, FrameCells(settings, nullptr, true)));
        partly += memo.mClipped > 0 && memo.mCopied > 0 ? 1 : 0;
    }
    EXPECT_GT(partly, 20) << "frames that clipped some cells and copied others";
}

// A caster that moves every frame keeps nothing in its memo (each frame's key differs from the
// last): every frame's cells are still the reference's.
TEST(ShadowCellClip, MovingCasterFramesAreTheReferencesBitForBit)
{
    Random random{515u};
    FrameSettings settings;
    ShadowCasterMemo memo;
    int32_t cells = 0;
    for (int32_t frame = 0; frame < 60; ++frame)
    {
        SCOPED_TRACE(frame);
        settings.mCentre.x += random.Next(0.001f, 0.05f);
        settings.mHalf.y = random.Next(0.8f, 1.2f);
        if (frame % 10 == 0)
            settings.mDirection = Vector3(random.Next(-0.6f, 0.6f), -1.0f, random.Next(-0.6f, 0.6f));
        const std::vector<ShadowResultCell> got = FrameCells(settings, &memo, false);
        ASSERT_TRUE(SameCellBits(got, FrameCells(settings, nullptr, true)));
        EXPECT_EQ(memo.mCopied, 0);
        cells += CellsWith(got);
    }
    EXPECT_GT(cells, 60 * 3);
}

// The receiver grid makes a corner from its column or row edge and its depth alone: cells of the
// same depth range share their corners bit for bit (the shadow cell clipper clips faces between
// such cells once), and every corner is the one the corner's own formula gives.
TEST(ShadowCellClip, NeighboursOfOneDepthRangeShareTheirCorners)
{
    Random random{31u};
    World world;
    int32_t pairs = 0;
    for (int32_t round = 0; round < 60; ++round)
    {
        ASSERT_TRUE(world.Make(random, round));
        const ShadowGrid& grid = *world.mpGrid;
        const ShadowReceiverGrid& receivers = world.mReceivers;
        for (int32_t row = 0; row < receivers.mRows; ++row)
            for (int32_t column = 0; column < receivers.mColumns; ++column)
            {
                const ShadowReceiverCell& cell = receivers.Cell(column, row);
                if (!cell.HasReceivers())
                    continue;
                for (int32_t i = 0; i < 8; ++i)
                {
                    const float z = (i & 4) ? cell.mMaxDepth : cell.mMinDepth;
                    const float hx = grid.mAspect * grid.mTangent * z, hy = grid.mTangent * z;
                    const Vector3 want(-hx + 2.0f * hx * float(column + (i & 1)) / float(receivers.mColumns),
                                       -hy + 2.0f * hy * float(row + ((i >> 1) & 1)) / float(receivers.mRows), z);
                    ASSERT_EQ(std::memcmp(&cell.mCorners[i], &want, sizeof(Vector3)), 0) << "round " << round << " corner " << i;
                }
                auto same = [&](const ShadowReceiverCell& other, const int32_t mine[4], const int32_t theirs[4]) {
                    if (!other.HasReceivers() || std::memcmp(&other.mMinDepth, &cell.mMinDepth, 2 * sizeof(float)) != 0)
                        return;
                    ++pairs;
                    for (int32_t k = 0; k < 4; ++k)
                        EXPECT_EQ(std::memcmp(&cell.mCorners[mine[k]], &other.mCorners[theirs[k]], sizeof(Vector3)), 0);
                };
                const int32_t left[4] = {0, 2, 4, 6}, right[4] = {1, 3, 5, 7}, bottom[4] = {0, 1, 4, 5}, top[4] = {2, 3, 6, 7};
                if (column > 0)
                    same(receivers.Cell(column - 1, row), left, right);
                if (row > 0)
                    same(receivers.Cell(column, row - 1), bottom, top);
            }
    }
    EXPECT_GT(pairs, 1000);
}

// A run whose corners include a negative zero or a coordinate beyond the grid's bound is clipped
// as each cell on its own is. One cell's left corners are written over (its left neighbour keeps
// its own), so only a clip of each cell on its own gives the reference's boxes: a run would take
// the neighbour's right edge from that cell's corners.
TEST(ShadowCellClip, RunsWithOddCornersAreClippedCellByCell)
{
    struct Case
    {
        const char* mName;
        float mX; // the x written over, times the grid's corner bound
        bool mbNegativeZero;
    };
    const Case cases[] = {{"a negative zero", 0.0f, true}, {"beyond the bound", 4.0f, false}};
    Random random{77u};
    World world;
    ASSERT_TRUE(world.Make(random, 0));
    const ShadowGrid& grid = *world.mpGrid;
    ShadowReceiverGrid& receivers = world.mReceivers;
    Vector3 corners[8];
    const Vector3 centre = world.mTarget + Vector3(0.0f, 1.0f, 0.0f);
    for (int32_t i = 0; i < 8; ++i)
        corners[i] = grid.ToView(centre + Vector3((i & 1) ? 1.5f : -1.5f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.5f : -1.5f));
    Vector3 d = grid.ToView(Vector3(0.2f, -1.0f, 0.1f)) - grid.ToView(Vector3());
    d = d * (1.0f / d.Length());
    ShadowPlane hull[8];
    const int32_t count = ShadowGridJobs::BuildCasterHull(corners, grid.ToView(centre), d, hull);
    const int32_t all[4] = {0, 0, grid.mColumns - 1, grid.mRows - 1};
    // A cell whose left neighbour has its depth range (one run) and keeps something.
    int32_t row = -1, column = -1;
    for (int32_t r = 0; r < grid.mRows && row < 0; ++r)
        for (int32_t c = 1; c < grid.mColumns && row < 0; ++c)
        {
            const ShadowReceiverCell &cell = receivers.Cell(c, r), &left = receivers.Cell(c - 1, r);
            Vector3 lo, hi;
            if (cell.HasReceivers() && std::memcmp(&cell.mMinDepth, &left.mMinDepth, 2 * sizeof(float)) == 0 &&
                ShadowGridJobs::ClipBoxByHull(hull, count, left.mCorners, lo, hi))
            {
                row = r;
                column = c;
            }
        }
    ASSERT_GE(row, 0) << "no kept cell beside one of its depth range";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mName);
        ShadowReceiverCell& cell = receivers.Cell(column, row);
        const ShadowReceiverCell saved = cell;
        for (int32_t i = 0; i < 8; i += 2)
            cell.mCorners[i].x = c.mbNegativeZero ? -0.0f : c.mX * receivers.mCornerBound;
        ShadowHullCellTest single(grid, hull, count, all);
        ShadowCellClipper clipper(hull, count, single, all, receivers.mCornerBound);
        ASSERT_TRUE(clipper.ClipsRows());
        int32_t compared = 0;
        for (int32_t r = 0; r < grid.mRows; ++r)
        {
            uint64_t wanted = 0;
            for (int32_t k = 0; k < grid.mColumns; ++k)
                wanted |= receivers.Cell(k, r).HasReceivers() ? uint64_t(1) << k : 0u;
            ShadowCellClipper::CellBox boxes[ShadowCellClipper::kMaxSpan];
            clipper.ClipRow(receivers, r, wanted, boxes);
            for (int32_t k = 0; k < grid.mColumns; ++k)
            {
                if (!((wanted >> k) & 1u))
                    continue;
                // The cell on its own: the quick test's planes, then their clip.
                ShadowPlane cutting[8];
                const int32_t planes = single.Planes(receivers.Cell(k, r), k, r, cutting);
                Vector3 wantMin, wantMax;
                const bool want =
                    planes >= 0 && ShadowGridJobs::ClipBoxByHull(cutting, planes, receivers.Cell(k, r).mCorners, wantMin, wantMax);
                const std::string where = "cell " + std::to_string(k) + ", " + std::to_string(r);
                ASSERT_EQ(boxes[k].mbKept, want) << where;
                if (!want)
                    continue;
                ++compared;
                ASSERT_EQ(std::memcmp(&boxes[k].mMin, &wantMin, sizeof(wantMin)), 0) << where;
                ASSERT_EQ(std::memcmp(&boxes[k].mMax, &wantMax, sizeof(wantMax)), 0) << where;
            }
        }
        EXPECT_GT(compared, 1);
        cell = saved;
    }
}
