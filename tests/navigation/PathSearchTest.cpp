// The walk-box path search: snapping, fallback to the nearest reachable point, and the
// straightening of the route on level and sloped ground.
#include <gtest/gtest.h>

#include <cmath>

#include "animation/WalkPath.h"
#include "navigation/NavigationEngineSteps.h"
#include "scene/WalkBoxes.h"

namespace
{
::testing::AssertionResult PathSearchNear(const Vector3& a, const Vector3& b, float eps = 1e-4f)
{
    if (std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", "
                                         << b.y << ", " << b.z << ")";
}

// A strip of unit cells along x, z in [0, 1], the ground rising by slope per unit of x. Cell i
// is triangles 2i (the half at low x and z) and 2i + 1, split by the diagonal from (i + 1, 0)
// to (i, 1).
WalkBoxes Strip(int cells, float slope = 0.0f)
{
    WalkBoxes boxes;
    for (int i = 0; i < cells; ++i)
    {
        const float x0 = float(i);
        const float x1 = x0 + 1.0f;
        const Vector3 p(x0, slope * x0, 0), q(x1, slope * x1, 0), r(x0, slope * x0, 1), s(x1, slope * x1, 1);
        boxes.AddTri(p, q, r, false);
        boxes.AddTri(s, r, q, false);
    }
    return boxes;
}

void ExpectChained(const WalkPath& path)
{
    for (int32_t i = 0; i + 1 < path.GetNumSegments(); ++i)
        EXPECT_TRUE(PathSearchNear(path.GetSegment(i)->GetEnd(), path.GetSegment(i + 1)->GetStart())) << i;
    if (!path.IsEmpty())
    {
        EXPECT_TRUE(PathSearchNear(path.GetSegment(0)->GetStart(), path.mPathStart));
        EXPECT_TRUE(PathSearchNear(path.GetSegment(path.GetNumSegments() - 1)->GetEnd(), path.mPathEnd));
    }
}

class PathSearchTest : public ::testing::Test
{
protected:
    void SetUp() override { InstallNavigation(); }
};
} // namespace

TEST_F(PathSearchTest, StartAndGoalInOneTriangleGiveOneSegment)
{
    WalkBoxes boxes = Strip(2);
    WalkPath path;
    ASSERT_TRUE(boxes.FindPath(Vector3(0.1f, 0, 0.1f), Vector3(0.3f, 0, 0.4f), 0.0f, path, false));
    ASSERT_EQ(path.GetNumSegments(), 1);
    EXPECT_TRUE(PathSearchNear(path.GetSegment(0)->GetStart(), Vector3(0.1f, 0, 0.1f)));
    EXPECT_TRUE(PathSearchNear(path.GetSegment(0)->GetEnd(), Vector3(0.3f, 0, 0.4f)));
    EXPECT_EQ(std::vector<int>(path.GetWalkBoxTrisBegin(), path.GetWalkBoxTrisEnd()), std::vector<int>{0});
}

TEST_F(PathSearchTest, AStartOffTheMeshIsSnappedAndBothPointsAreRecorded)
{
    WalkBoxes boxes = Strip(2);
    WalkPath path;
    const Vector3 requested(-0.5f, 0, 0.2f);
    ASSERT_TRUE(boxes.FindPath(requested, Vector3(0.3f, 0, 0.3f), 0.0f, path, false));
    EXPECT_TRUE(PathSearchNear(path.mRequestedStart, requested));
    EXPECT_TRUE(PathSearchNear(path.mPathStart, Vector3(0.0f, 0, 0.2f), 1e-3f));
    EXPECT_TRUE(PathSearchNear(path.GetSegment(0)->GetStart(), path.mPathStart));
    EXPECT_TRUE(path.DoesPathReachDestination());
}

TEST_F(PathSearchTest, NoTriangleEvenAfterSnappingGivesNoPath)
{
    WalkBoxes empty;
    WalkPath path;
    EXPECT_FALSE(empty.FindPath(Vector3(), Vector3(1, 0, 0), 0.0f, path, false));
    EXPECT_TRUE(path.IsEmpty());
    EXPECT_TRUE(PathSearchNear(path.mRequestedEnd, Vector3(1, 0, 0)));
}

TEST_F(PathSearchTest, AGoalCutOffByDisabledTrianglesLeadsToTheNearestReachablePoint)
{
    WalkBoxes boxes = Strip(5);
    boxes.SetTriDisabled(4, true);
    boxes.SetTriDisabled(5, true);
    WalkPath path;
    ASSERT_TRUE(boxes.FindPath(Vector3(0.2f, 0, 0.5f), Vector3(4.5f, 0, 0.5f), 0.0f, path, false));
    ExpectChained(path);
    // The end lies on the far side of cell 1, next to the disabled cell.
    EXPECT_NEAR(path.mPathEnd.x, 2.0f, 1e-3f);
    EXPECT_NEAR(path.mPathEnd.z, 0.5f, 1e-3f);
    EXPECT_TRUE(path.DoesPathReachDestination());
    for (auto it = path.GetWalkBoxTrisBegin(); it != path.GetWalkBoxTrisEnd(); ++it)
        EXPECT_LT(*it, 4);
}

TEST_F(PathSearchTest, SegmentCountsFollowTheTrianglesBetween)
{
    const struct
    {
        const char* name;
        Vector3 start;
        Vector3 goal;
        int32_t segments;
    } cases[] = {
        // Neighbouring triangles: the crossing between them is no corner.
        {"neighbours", {0.2f, 0, 0.2f}, {0.8f, 0, 0.8f}, 1},
        // One triangle between: the corner is the crossing on the start triangle's edge.
        {"one between", {0.2f, 0, 0.2f}, {1.2f, 0, 0.3f}, 2},
        // Level ground: a straight line through every crossed edge.
        {"level strip", {0.2f, 0, 0.5f}, {4.8f, 0, 0.5f}, 1},
    };
    for (const auto& c : cases)
    {
        WalkBoxes boxes = Strip(5);
        WalkPath path;
        ASSERT_TRUE(boxes.FindPath(c.start, c.goal, 0.0f, path, false)) << c.name;
        ExpectChained(path);
        EXPECT_EQ(path.GetNumSegments(), c.segments) << c.name;
        EXPECT_TRUE(PathSearchNear(path.mPathStart, c.start)) << c.name;
        EXPECT_TRUE(PathSearchNear(path.mPathEnd, c.goal)) << c.name;
    }
    WalkBoxes boxes = Strip(2);
    WalkPath path;
    ASSERT_TRUE(boxes.FindPath(Vector3(0.2f, 0, 0.2f), Vector3(0.8f, 0, 0.8f), 0.0f, path, false));
    EXPECT_EQ(static_cast<PathSegment*>(path.GetSegment(0))->GetWalkBoxTri(), 0);
    ASSERT_TRUE(boxes.FindPath(Vector3(0.2f, 0, 0.2f), Vector3(1.2f, 0, 0.3f), 0.0f, path, false));
    // The corner lies on the start triangle's diagonal, x + z = 1.
    const Vector3 corner = path.GetSegment(0)->GetEnd();
    EXPECT_NEAR(corner.x + corner.z, 1.0f, 1e-4f);
}

TEST_F(PathSearchTest, SlopedGroundKeepsEveryCrossingButTheLast)
{
    WalkBoxes boxes = Strip(5, 0.5f);
    WalkPath path;
    const Vector3 start(0.2f, 0.1f, 0.5f);
    const Vector3 goal(4.8f, 2.4f, 0.5f);
    ASSERT_TRUE(boxes.FindPath(start, goal, 0.0f, path, false));
    ExpectChained(path);
    // Crossed edges: a diagonal in each of the five cells and the four cell borders; the last
    // (into the goal triangle) is no corner.
    EXPECT_EQ(path.GetNumSegments(), 9);
    for (int32_t i = 0; i + 1 < path.GetNumSegments(); ++i)
    {
        const Vector3 joint = path.GetSegment(i)->GetEnd();
        EXPECT_NEAR(joint.y, joint.x * 0.5f, 1e-4f) << i;
    }
}

TEST_F(PathSearchTest, ABadNeighbourIndexFromAFileIsNotFollowed)
{
    WalkBoxes boxes = Strip(3);
    for (WalkBoxes::Tri& tri : boxes.mTris)
        for (int k = 0; k < 3; ++k)
            if (tri.mEdgeInfo[k].mEdgeDest == 2)
                tri.mEdgeInfo[k].mEdgeDest = 1000;
    WalkPath path;
    // Cell 1 is unreachable now: the search falls back within cell 0.
    EXPECT_TRUE(boxes.FindPath(Vector3(0.2f, 0, 0.5f), Vector3(2.5f, 0, 0.5f), 0.0f, path, false));
    EXPECT_LE(path.mPathEnd.x, 1.0f + 1e-4f);
}

TEST_F(PathSearchTest, VisitedMarksAreClearedAtTheStartOfTheNextSearch)
{
    WalkBoxes boxes = Strip(4);
    WalkPath path;
    ASSERT_TRUE(boxes.FindPath(Vector3(0.2f, 0, 0.5f), Vector3(3.8f, 0, 0.5f), 0.0f, path, false));
    ASSERT_TRUE(boxes.FindPath(Vector3(3.8f, 0, 0.5f), Vector3(0.2f, 0, 0.5f), 0.0f, path, false));
    EXPECT_TRUE(PathSearchNear(path.mPathEnd, Vector3(0.2f, 0, 0.5f)));
    EXPECT_EQ(path.GetNumSegments(), 1);
}

TEST_F(PathSearchTest, EntriesWithEqualCostSumsAreAllKept)
{
    // The start triangle s = (A, C, B) pointing down the z axis, with start and goal on the axis
    // of symmetry x = 0, so the crossings of its two lower edges are both the corner C and their
    // cost sums are equal. The first edge (A, C) leads into a dead end; only the second (C, B)
    // leads on to the goal, so dropping the tied entry would lose the goal.
    WalkBoxes boxes;
    const Vector3 a(-1, 0, 0), b(1, 0, 0), c(0, 0, -1), p(-1, 0, -2), q(1, 0, -2), d(0, 0, -3);
    boxes.AddTri(a, c, b, false); // s
    boxes.AddTri(a, p, c, false); // the dead end behind edge (A, C)
    boxes.AddTri(c, q, b, false); // on to the goal behind edge (C, B)
    boxes.AddTri(c, d, q, false); // the goal's triangle
    WalkPath path;
    const Vector3 goal(0, 0, -2.5f);
    ASSERT_EQ(boxes.GetTriangleAtPos(goal), 3);
    for (const Vector3& start : {Vector3(0, 0, -0.3f), Vector3(0.2f, 0, -0.3f)})
    {
        ASSERT_TRUE(boxes.FindPath(start, goal, 0.0f, path, false));
        EXPECT_TRUE(PathSearchNear(path.mPathEnd, goal));
        EXPECT_TRUE(path.DoesPathReachDestination());
    }
}

TEST_F(PathSearchTest, AGoalInsideADisabledTriangleIsReached)
{
    // Strip(3): cell i holds triangles 2i and 2i + 1. The goal's own triangle is disabled; the
    // triangles around it stay walkable, so the walk ends at the goal itself.
    const struct
    {
        const char* name;
        int32_t disabled;
        Vector3 goal;
        int32_t segments;
    } cases[] = {
        // The start triangle's neighbour: entered from the first ring.
        {"next to the start", 1, {0.8f, 0, 0.8f}, 1},
        // Further on: entered from an expansion.
        {"two cells on", 4, {2.2f, 0, 0.2f}, 1},
    };
    for (const auto& c : cases)
    {
        WalkBoxes boxes = Strip(3);
        boxes.SetTriDisabled(c.disabled, true);
        ASSERT_EQ(boxes.GetTriangleAtPos(c.goal), c.disabled) << c.name;
        WalkPath path;
        ASSERT_TRUE(boxes.FindPath(Vector3(0.2f, 0, 0.2f), c.goal, 0.0f, path, false)) << c.name;
        ExpectChained(path);
        EXPECT_TRUE(PathSearchNear(path.mPathEnd, c.goal)) << c.name;
        EXPECT_TRUE(PathSearchNear(path.mRequestedEnd, c.goal)) << c.name;
        EXPECT_EQ(path.GetNumSegments(), c.segments) << c.name;
    }
    // A disabled triangle that is not the goal's is still walked around, never through.
    WalkBoxes boxes = Strip(3);
    boxes.SetTriDisabled(2, true);
    boxes.SetTriDisabled(3, true);
    WalkPath path;
    ASSERT_TRUE(boxes.FindPath(Vector3(0.2f, 0, 0.2f), Vector3(2.2f, 0, 0.2f), 0.0f, path, false));
    EXPECT_LE(path.mPathEnd.x, 1.0f + 1e-4f);
}
