// Walk-box ground queries and the derived data they read: triangle at a point, snapping with an
// agent radius, click rays, areas, the rebuild's neighbours and corner insets, and the checks
// on indices that come from files or callers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/BoundingBox.h"
#include "core/Transform.h"
#include "navigation/NavigationEngineSteps.h"
#include "scene/WalkBoxes.h"
#include "support/ObjectImage.h"

namespace
{
constexpr float kEps = 1e-4f;

::testing::AssertionResult WalkBoxQueriesNear(const Vector3& a, const Vector3& b, float eps = kEps)
{
    if (std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", "
                                         << b.y << ", " << b.z << ")";
}

// A unit square at height y over x, z in [x0, x0 + 1] x [0, 1], as two triangles sharing the
// diagonal from (x0 + 1, 0) to (x0, 1): (P, Q, R) and (S, R, Q).
void AddSquare(WalkBoxes& boxes, float y, float x0 = 0.0f, float size = 1.0f)
{
    const Vector3 p(x0, y, 0), q(x0 + size, y, 0), r(x0, y, size), s(x0 + size, y, size);
    boxes.AddTri(p, q, r, false);
    boxes.AddTri(s, r, q, false);
}

Vector3 ShrunkCorner(const WalkBoxes& boxes, int tri, int k, float r)
{
    const WalkBoxes::Tri& t = boxes.mTris[tri];
    return boxes.mVerts[t.mVerts[k]].mPos + boxes.mNormals[t.mVertOffsets[k]] * t.mVertScales[k] * r;
}

class WalkBoxQueriesTest : public ::testing::Test
{
protected:
    void SetUp() override { InstallNavigation(); }
};

TEST_F(WalkBoxQueriesTest, APointOnASharedEdgeBelongsToTheLowerIndex)
{
    WalkBoxes boxes;
    AddSquare(boxes, 0.0f);
    EXPECT_EQ(boxes.GetTriangleAtPos(Vector3(0.5f, 0.0f, 0.5f)), 0);
    EXPECT_EQ(boxes.GetTriangleAtPos(Vector3(0.8f, 0.3f, 0.8f)), 1);
    EXPECT_EQ(boxes.GetTriangleAtPos(Vector3(1.5f, 0.0f, 0.5f)), -1);
    EXPECT_EQ(WalkBoxes().GetTriangleAtPos(Vector3()), -1);
}

TEST_F(WalkBoxQueriesTest, StackedFloorsAnswerEachQueryByItsOwnRule)
{
    WalkBoxes boxes;
    AddSquare(boxes, 2.0f); // triangles 0, 1: the upper floor comes first
    AddSquare(boxes, 0.0f); // triangles 2, 3
    const Vector3 nearLower(0.3f, 0.1f, 0.2f);

    // The plane nearest along its normal.
    EXPECT_EQ(boxes.GetTriangleAtPos(nearLower), 2);
    EXPECT_EQ(boxes.GetTriangleAtPos(Vector3(0.3f, 1.9f, 0.2f)), 0);

    // Straight down or up: the first triangle in index order, whatever its height.
    Vector3 out;
    EXPECT_TRUE(boxes.GetPosOnWalkBoxes(nearLower, 0.0f, &out, false, -1.0f));
    EXPECT_TRUE(WalkBoxQueriesNear(out, Vector3(0.3f, 2.0f, 0.2f)));

    // A height band keeps only hits within it around the point's own height.
    EXPECT_TRUE(boxes.GetPosOnWalkBoxes(nearLower, 0.0f, &out, false, 1.0f));
    EXPECT_TRUE(WalkBoxQueriesNear(out, Vector3(0.3f, 0.0f, 0.2f)));
    EXPECT_TRUE(boxes.GetPosOnWalkBoxes(Vector3(0.8f, 1.5f, 0.7f), 0.0f, &out, false, 1.0f));
    EXPECT_TRUE(WalkBoxQueriesNear(out, Vector3(0.8f, 2.0f, 0.7f)));
    // Triangle 0 only seeds the answer: a hit on it alone is not reported as one.
    EXPECT_FALSE(boxes.GetPosOnWalkBoxes(Vector3(0.3f, 1.5f, 0.2f), 0.0f, &out, false, 1.0f));
    EXPECT_TRUE(WalkBoxQueriesNear(out, Vector3(0.3f, 2.0f, 0.2f)));
}

TEST_F(WalkBoxQueriesTest, APointOffTheMeshSnapsOntoTheShrunkBoundary)
{
    WalkBoxes boxes;
    AddSquare(boxes, 0.0f);
    Vector3 out;
    EXPECT_FALSE(boxes.GetPosOnWalkBoxes(Vector3(2.0f, 0.0f, 0.5f), 0.1f, &out, false, -1.0f));
    EXPECT_TRUE(WalkBoxQueriesNear(out, Vector3(0.9f, 0.0f, 0.5f)));
    // Inside the square shrunk by the radius, and just outside it.
    EXPECT_TRUE(boxes.GetPosOnWalkBoxes(Vector3(0.5f, 3.0f, 0.5f), 0.1f, &out, false, -1.0f));
    EXPECT_TRUE(WalkBoxQueriesNear(out, Vector3(0.5f, 0.0f, 0.5f)));
    EXPECT_FALSE(boxes.GetPosOnWalkBoxes(Vector3(0.95f, 0.0f, 0.5f), 0.1f, &out, false, -1.0f));

    // No usable triangle at all: the point itself.
    boxes.SetTriDisabled(0, true);
    boxes.SetTriDisabled(1, true);
    EXPECT_FALSE(boxes.GetPosOnWalkBoxes(Vector3(5.0f, 1.0f, 5.0f), 0.1f, &out, false, -1.0f));
    EXPECT_TRUE(WalkBoxQueriesNear(out, Vector3(5.0f, 1.0f, 5.0f)));

    // Empty walk boxes leave the out point alone.
    out = Vector3(7, 7, 7);
    EXPECT_FALSE(WalkBoxes().GetPosOnWalkBoxes(Vector3(), 0.0f, &out, false, -1.0f));
    EXPECT_FALSE(WalkBoxes().IntersectRay(Vector3(), Vector3(0, -1, 0), 0.0f, &out, false, -1.0f));
    EXPECT_TRUE(WalkBoxQueriesNear(out, Vector3(7, 7, 7)));
}

TEST_F(WalkBoxQueriesTest, ADisabledTriangleIsFoundButNotSnappedOnto)
{
    WalkBoxes boxes;
    AddSquare(boxes, 0.0f);
    ASSERT_TRUE(boxes.SetTriDisabled(0, true));
    const Vector3 p(0.2f, 0.5f, 0.2f);
    EXPECT_EQ(boxes.GetTriangleAtPos(p), 0);
    Vector3 out;
    EXPECT_FALSE(boxes.GetPosOnWalkBoxes(p, 0.0f, &out, false, -1.0f));
    EXPECT_TRUE(boxes.GetPosOnWalkBoxes(p, 0.0f, &out, true, -1.0f));
    EXPECT_TRUE(WalkBoxQueriesNear(out, Vector3(0.2f, 0.0f, 0.2f)));
    boxes.EnableAll();
    EXPECT_TRUE(boxes.GetPosOnWalkBoxes(p, 0.0f, &out, false, -1.0f));
}

TEST_F(WalkBoxQueriesTest, ARayHittingOnlyTriangleZeroAnswersFalseWithItsPoint)
{
    WalkBoxes boxes;
    boxes.AddTri(Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 0, 1), false);
    boxes.AddTri(Vector3(10, 0, 0), Vector3(11, 0, 0), Vector3(10, 0, 1), false);
    Vector3 out;
    EXPECT_FALSE(boxes.IntersectRay(Vector3(0.2f, 5.0f, 0.2f), Vector3(0, -1, 0), 0.0f, &out, false, -1.0f));
    EXPECT_TRUE(WalkBoxQueriesNear(out, Vector3(0.2f, 0.0f, 0.2f)));
    // A disabled triangle 0 still seeds the answer.
    boxes.SetTriDisabled(0, true);
    EXPECT_FALSE(boxes.IntersectRay(Vector3(0.2f, 5.0f, 0.2f), Vector3(0, -1, 0), 0.0f, &out, false, -1.0f));
    EXPECT_TRUE(WalkBoxQueriesNear(out, Vector3(0.2f, 0.0f, 0.2f)));
    // Triangle 1 hit exactly: true. The line counts both ways from the origin.
    EXPECT_TRUE(boxes.IntersectRay(Vector3(10.2f, -5.0f, 0.2f), Vector3(0, -1, 0), 0.0f, &out, false, -1.0f));
    EXPECT_TRUE(WalkBoxQueriesNear(out, Vector3(10.2f, 0.0f, 0.2f)));
    // Disabled triangle 1 is skipped unless asked for.
    boxes.SetTriDisabled(1, true);
    EXPECT_FALSE(boxes.IntersectRay(Vector3(10.2f, 5.0f, 0.2f), Vector3(0, -1, 0), 0.0f, &out, false, -1.0f));
    EXPECT_TRUE(boxes.IntersectRay(Vector3(10.2f, 5.0f, 0.2f), Vector3(0, -1, 0), 0.0f, &out, true, -1.0f));
}

TEST_F(WalkBoxQueriesTest, ClampingModeAnswersTrueExceptOnDegenerateTriangles)
{
    WalkBoxes boxes;
    AddSquare(boxes, 0.0f);
    boxes.AddTri(Vector3(5, 0, 0), Vector3(6, 0, 0), Vector3(7, 0, 0), false); // corner 0 at an end
    ASSERT_EQ(boxes.mTris.GetSize(), 3);
    Vector3 out;
    EXPECT_TRUE(boxes.TestPointOnTri(0, Vector3(-5.0f, 3.0f, 0.25f), 0.0f, &out, false));
    EXPECT_TRUE(WalkBoxQueriesNear(out, Vector3(0.0f, 0.0f, 0.25f)));
    EXPECT_FALSE(boxes.TestPointOnTri(0, Vector3(-5.0f, 3.0f, 0.25f), 0.0f, nullptr, false));
    out = Vector3(9, 9, 9);
    EXPECT_FALSE(boxes.TestPointOnTri(2, Vector3(6, 0, 0), 0.0f, &out, false));
    EXPECT_TRUE(WalkBoxQueriesNear(out, Vector3(9, 9, 9)));
}

TEST_F(WalkBoxQueriesTest, TriangleIndicesFromCallersAreChecked)
{
    WalkBoxes boxes;
    AddSquare(boxes, 0.0f);
    Vector3 out(1, 2, 3), a(4, 5, 6), b(7, 8, 9);
    for (int32_t bad : {-1, 2, 1000})
    {
        EXPECT_FALSE(boxes.TestPointOnTri(bad, Vector3(), 0.0f, &out, false)) << bad;
        EXPECT_FALSE(boxes.GetInsetEdge(bad, 0, 0.1f, a, b)) << bad;
        EXPECT_FALSE(boxes.SetTriDisabled(bad, true)) << bad;
    }
    EXPECT_FALSE(boxes.GetInsetEdge(0, 3, 0.1f, a, b));
    EXPECT_FALSE(boxes.GetInsetEdge(0, -1, 0.1f, a, b));
    EXPECT_TRUE(WalkBoxQueriesNear(out, Vector3(1, 2, 3)));
    EXPECT_TRUE(WalkBoxQueriesNear(a, Vector3(4, 5, 6)));
    for (const WalkBoxes::Tri& tri : boxes.mTris)
        EXPECT_EQ(tri.mFlags.mFlags & WalkBoxes::eTriFlag_Disabled, 0u);

    ASSERT_TRUE(boxes.GetInsetEdge(0, 0, 0.1f, a, b));
    EXPECT_TRUE(WalkBoxQueriesNear(a, Vector3(0.1f, 0.0f, 0.0f)));
    EXPECT_TRUE(WalkBoxQueriesNear(b, Vector3(0.9f, 0.0f, 0.0f)));
}

TEST_F(WalkBoxQueriesTest, AnAreaTouchingOneCornerSwitchesThatTriangle)
{
    WalkBoxes boxes;
    boxes.AddTri(Vector3(0, 0, 0), Vector3(10, 0, 0), Vector3(0, 0, 10), false);
    boxes.AddTri(Vector3(20, 0, 0), Vector3(30, 0, 0), Vector3(20, 0, 10), false);
    Transform xf;
    xf.mTrans = Vector3(10.2f, 0.0f, 0.0f);
    xf.mRot = Quaternion(0.0f, std::sin(0.3926991f), 0.0f, std::cos(0.3926991f)); // 45 degrees about y
    const BoundingBox box(Vector3(-0.5f, -0.5f, -0.5f), Vector3(0.5f, 0.5f, 0.5f));
    boxes.SetAreaEnabled(box, xf, false);
    EXPECT_NE(boxes.mTris[0].mFlags.mFlags & WalkBoxes::eTriFlag_Disabled, 0u);
    EXPECT_EQ(boxes.mTris[1].mFlags.mFlags & WalkBoxes::eTriFlag_Disabled, 0u);
    boxes.SetAreaEnabled(box, xf, true);
    EXPECT_EQ(boxes.mTris[0].mFlags.mFlags & WalkBoxes::eTriFlag_Disabled, 0u);
}

TEST_F(WalkBoxQueriesTest, AReadQuadBecomesNeighbouringTriangles)
{
    WalkBoxes source;
    const Vector3 corners[4] = {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 0, 1), Vector3(1, 0, 1)};
    for (const Vector3& c : corners)
    {
        WalkBoxes::Vert v;
        v.mPos = c;
        source.mVerts.Add(v);
    }
    WalkBoxes::Quad quad;
    for (int k = 0; k < 4; ++k)
        quad.mVerts[k] = k;
    source.mQuads.Add(quad);
    const std::string image = testsupport::WriteImage(&source, GetMetaClassDescription<WalkBoxes>());
    ASSERT_FALSE(image.empty());
    WalkBoxes boxes;
    ASSERT_TRUE(testsupport::ReadImage(image, &boxes, GetMetaClassDescription<WalkBoxes>()));
    ASSERT_EQ(boxes.mTris.GetSize(), 2);
    const int expected[2][3] = {{0, 1, 2}, {3, 2, 1}};
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(boxes.mTris[t].mVerts[k], expected[t][k]) << t << "," << k;
    // Edge 1 of each (1-2 and 2-1) is the shared one.
    for (int t = 0; t < 2; ++t)
    {
        const WalkBoxes::Edge& edge = boxes.mTris[t].mEdgeInfo[1];
        EXPECT_NE(edge.mRuntimeFlags & WalkBoxes::eEdgeFlag_Connected, 0u) << t;
        EXPECT_EQ(edge.mEdgeDest, 1 - t);
        EXPECT_EQ(edge.mEdgeDestEdge, 1);
        for (int k : {0, 2})
        {
            EXPECT_EQ(boxes.mTris[t].mEdgeInfo[k].mRuntimeFlags & WalkBoxes::eEdgeFlag_Connected, 0u);
            EXPECT_EQ(boxes.mTris[t].mEdgeInfo[k].mEdgeDest, -1);
        }
        EXPECT_EQ(boxes.mTris[t].mMaxRadius, 100000.0f);
        EXPECT_TRUE(WalkBoxQueriesNear(boxes.mNormals[boxes.mTris[t].mNormal], Vector3(0, -1, 0)));
    }
    EXPECT_EQ(boxes.mQuads.GetSize(), 0);
}

TEST_F(WalkBoxQueriesTest, ReadQuadsFarOutOrNotFiniteShareOnlyEqualCorners)
{
    // Far-out corners match only when equal (they once all shared one cell of the vertex index);
    // corners that are not numbers never match, so each use of one adds a vertex.
    const float far = 3.0e20f;
    const float nan = std::nanf("");
    const Vector3 corners[][4] = {
        {Vector3(far, 0, far), Vector3(far * 2, 0, far), Vector3(far, 0, far * 2), Vector3(far * 2, 0, far * 2)},
        {Vector3(far * 2, 0, far), Vector3(far * 3, 0, far), Vector3(far * 2, 0, far * 2), Vector3(far * 3, 0, far * 2)},
        {Vector3(nan, 0, 0), Vector3(1, 0, 0), Vector3(nan, 0, 1), Vector3(1, 0, 1)},
        {Vector3(1, 0, 0), Vector3(2, 0, 0), Vector3(1, 0, 1), Vector3(2, 0, 1)},
        {Vector3(-far, 0, 0), Vector3(-far, 0, 0), Vector3(far, 0, 1), Vector3(far, 0, 1)},
    };
    WalkBoxes source;
    for (const auto& quad : corners)
    {
        WalkBoxes::Quad q;
        for (int k = 0; k < 4; ++k)
        {
            WalkBoxes::Vert v;
            v.mPos = quad[k];
            q.mVerts[k] = source.mVerts.GetSize();
            source.mVerts.Add(v);
        }
        source.mQuads.Add(q);
    }
    WalkBoxes boxes;
    ASSERT_TRUE(testsupport::ReadImage(testsupport::WriteImage(&source, GetMetaClassDescription<WalkBoxes>()), &boxes,
                                       GetMetaClassDescription<WalkBoxes>()));
    // The corners read stay first; the three uses of a corner that is not a number add 20-22.
    EXPECT_EQ(boxes.mVerts.GetSize(), 23);
    const int expected[10][3] = {{0, 1, 2},    {3, 2, 1},    {1, 5, 3},   {7, 3, 5},   {20, 9, 21},
                                 {11, 22, 9},  {9, 13, 11},  {15, 11, 13}, {16, 16, 18}, {18, 18, 16}};
    ASSERT_EQ(boxes.mTris.GetSize(), 10);
    for (int t = 0; t < 10; ++t)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(boxes.mTris[t].mVerts[k], expected[t][k]) << t << "," << k;
}

TEST_F(WalkBoxQueriesTest, SeparateCoincidingVerticesMakeNoNeighbours)
{
    WalkBoxes boxes;
    boxes.AddTri(Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 0, 1), true);
    boxes.AddTri(Vector3(1, 0, 1), Vector3(0, 0, 1), Vector3(1, 0, 0), true);
    EXPECT_EQ(boxes.mVerts.GetSize(), 6);
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(boxes.mTris[t].mEdgeInfo[k].mEdgeDest, -1);
}

TEST_F(WalkBoxQueriesTest, CollinearCornersAreDegenerateOnlyWithCornerZeroAtAnEnd)
{
    struct Case
    {
        Vector3 a, b, c;
        bool degenerate;
    };
    const Case cases[] = {
        {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(2, 0, 0), true},
        {Vector3(0, 0, 0), Vector3(2, 0, 0), Vector3(1, 0, 0), true},
        {Vector3(1, 0, 0), Vector3(0, 0, 0), Vector3(2, 0, 0), false},
        {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 0, 1), false},
    };
    for (const Case& c : cases)
    {
        WalkBoxes boxes;
        boxes.AddTri(c.a, c.b, c.c, false);
        EXPECT_EQ((boxes.mTris[0].mFlags.mFlags & WalkBoxes::eTriFlag_Degenerate) != 0, c.degenerate) << c.a.x;
    }
    // Corners on a line have no inside, flagged or not: no point lies on such a triangle.
    WalkBoxes line;
    line.AddTri(Vector3(1, 0, 0), Vector3(0, 0, 0), Vector3(2, 0, 0), false);
    EXPECT_EQ(line.GetTriangleAtPos(Vector3(5, 3, 5)), -1);
    EXPECT_FALSE(line.TestPointOnTri(0, Vector3(1, 0, 0), 0.0f, nullptr, false));
}

// Two unit vectors along one line can round to a dot product just past 1: the corner still gets
// the infinite scale of a zero angle, never a scale that is not a number.
TEST_F(WalkBoxQueriesTest, AZeroAngleThatRoundsPastOneStillGetsAnInfiniteScale)
{
    WalkBoxes boxes;
    const Vector3 p0(0.0f, 0.0f, 0.0f), p1(0.3f, 0.7f, 0.1f), p2(6.3300004f, 14.7700005f, 2.11000013f);
    boxes.AddTri(p0, p1, p2, false);
    const Vector3 a = (p1 - p0) / (p1 - p0).Length();
    const Vector3 b = (p2 - p0) / (p2 - p0).Length();
    ASSERT_GT(Dot(a, b), 1.0f);
    const float scale = boxes.mTris[0].mVertScales[0];
    EXPECT_TRUE(std::isinf(scale)) << scale;
    EXPECT_NE(boxes.mTris[0].mFlags.mFlags & WalkBoxes::eTriFlag_Degenerate, 0u);
}

TEST_F(WalkBoxQueriesTest, ASquareOfTwoTrianglesShrinksIntoTheInsetSquare)
{
    WalkBoxes boxes;
    AddSquare(boxes, 0.0f);
    const float r = 0.1f;
    const Vector3 inset[4] = {Vector3(0.1f, 0, 0.1f), Vector3(0.9f, 0, 0.1f), Vector3(0.1f, 0, 0.9f),
                              Vector3(0.9f, 0, 0.9f)};
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_NEAR(boxes.mTris[t].mVertScales[k], std::sqrt(2.0f), 1e-4f) << t << "," << k;
            const Vector3 corner = boxes.mVerts[boxes.mTris[t].mVerts[k]].mPos;
            const Vector3 shrunk = ShrunkCorner(boxes, t, k, r);
            bool matched = false;
            for (const Vector3& target : inset)
                matched = matched || (WalkBoxQueriesNear(shrunk, target) && std::fabs(corner.x - target.x) < 0.2f &&
                                      std::fabs(corner.z - target.z) < 0.2f);
            EXPECT_TRUE(matched) << t << "," << k;
        }
    // The diagonal's ends lie on the boundary: both triangles move them to the same points.
    EXPECT_TRUE(WalkBoxQueriesNear(ShrunkCorner(boxes, 0, 1, r), ShrunkCorner(boxes, 1, 2, r)));
    EXPECT_TRUE(WalkBoxQueriesNear(ShrunkCorner(boxes, 0, 2, r), ShrunkCorner(boxes, 1, 1, r)));
    // Points along the diagonal inside the inset square are on the shrunk mesh.
    Vector3 out;
    EXPECT_TRUE(boxes.GetPosOnWalkBoxes(Vector3(0.85f, 0.0f, 0.15f), r, &out, false, -1.0f));
}

TEST_F(WalkBoxQueriesTest, TrianglesAroundAnInnerVertexLeaveAGapWhenShrunk)
{
    WalkBoxes boxes;
    const Vector3 centre(0, 0, 0);
    const Vector3 rim[4] = {Vector3(1, 0, 0), Vector3(0, 0, -1), Vector3(-1, 0, 0), Vector3(0, 0, 1)};
    for (int i = 0; i < 4; ++i)
        boxes.AddTri(centre, rim[i], rim[(i + 1) % 4], false);
    Vector3 out;
    EXPECT_TRUE(boxes.GetPosOnWalkBoxes(Vector3(0.05f, 0, 0.02f), 0.0f, &out, false, -1.0f));
    EXPECT_FALSE(boxes.GetPosOnWalkBoxes(Vector3(0.05f, 0, 0.02f), 0.1f, &out, false, -1.0f));
}

// The answer of a scan of every triangle: a copy of the mesh without its index.
int32_t ScannedTriangleAt(const WalkBoxes& boxes, const Vector3& p)
{
    WalkBoxes copy = boxes;
    copy.DropTriangleIndex();
    return copy.GetTriangleAtPos(p);
}

uint32_t NextRandom(uint32_t& x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

float RandomIn(uint32_t& x, float lo, float hi)
{
    return lo + (hi - lo) * float(NextRandom(x) % 100000u) / 100000.0f;
}

// Level squares of sizes from 1e-4 to 1, tiny ones strewn about, a ramp, a wall, a sliver,
// stacked floors and a triangle of one corner far out: every kind the index files by cell or
// keeps aside. With `huge`, a square of 1e4 as well, which makes the cells wide.
WalkBoxes MixedMesh(bool huge)
{
    WalkBoxes boxes;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
        {
            const Vector3 p(float(i), 0, float(j)), q(float(i + 1), 0, float(j)), r(float(i), 0, float(j + 1));
            boxes.AddTri(p, q, r, false);
            boxes.AddTri(Vector3(float(i + 1), 0, float(j + 1)), r, q, false);
        }
    AddSquare(boxes, 0.5f, 2.0f, 1.0f);
    uint32_t x = 777u;
    for (int i = 0; i < 24; ++i)
    {
        const float size = i % 2 ? 1e-4f : 3e-3f;
        const Vector3 at(RandomIn(x, 6.0f, 10.0f), 0.0f, RandomIn(x, 4.0f, 10.0f));
        boxes.AddTri(at, at + Vector3(size, 0, 0), at + Vector3(0, 0, size), false);
    }
    boxes.AddTri(Vector3(6, 0, 0), Vector3(8, 1, 0), Vector3(6, 0, 2), false);
    boxes.AddTri(Vector3(6, 0, 3), Vector3(7, 0, 3), Vector3(6, 2, 3), false);
    boxes.AddTri(Vector3(0, 0, 7), Vector3(5, 0, 7), Vector3(0, 0, 7.0001f), false);
    boxes.AddTri(Vector3(0, 0, 8), Vector3(2e6f, 0, 8), Vector3(0, 0, 9), false);
    if (huge)
        AddSquare(boxes, -2.0f, -5000.0f, 1e4f);
    return boxes;
}

// Every point where the index could go wrong: the answer must be the full scan's.
void ExpectIndexAnswersAsTheScan(const WalkBoxes& boxes)
{
    ASSERT_EQ(boxes.mTriangleIndex.mTriCount, boxes.mTris.GetSize());
    ASSERT_FALSE(boxes.mTriangleIndex.mCellTris.empty());
    ASSERT_FALSE(boxes.mTriangleIndex.mOtherTris.empty());
    std::vector<Vector3> points;
    // Every corner and edge middle, and points just off each edge's middle on both sides.
    for (const WalkBoxes::Tri& tri : boxes.mTris)
        for (int k = 0; k < 3; ++k)
        {
            const Vector3 a = boxes.mVerts[tri.mVerts[k]].mPos;
            const Vector3 b = boxes.mVerts[tri.mVerts[(k + 1) % 3]].mPos;
            const Vector3 middle = (a + b) * 0.5f;
            const Vector3 across = Vector3(b.z - a.z, 0.0f, a.x - b.x);
            points.push_back(a);
            points.push_back(middle);
            for (float step : {1e-7f, 1e-5f, 1e-3f, 0.05f})
            {
                points.push_back(middle + across * step);
                points.push_back(middle - across * step);
            }
        }
    // Around each corner, at distances about where the test's tolerance (1e-5 on a cross product,
    // so 1e-5 over the edge length) ends: far from a tiny triangle.
    for (const WalkBoxes::Tri& tri : boxes.mTris)
    {
        float shortest = 1e30f;
        for (int k = 0; k < 3; ++k)
        {
            const Vector3 edge = boxes.mVerts[tri.mVerts[(k + 1) % 3]].mPos - boxes.mVerts[tri.mVerts[k]].mPos;
            shortest = std::min(shortest, edge.Length());
        }
        const float reach = 1e-5f / std::max(shortest, 1e-9f);
        for (int k = 0; k < 3; ++k)
            for (int direction = 0; direction < 8; ++direction)
                for (float scale : {0.5f, 0.9f, 1.1f, 2.0f, 5.0f})
                {
                    const float angle = 0.785398f * float(direction);
                    const Vector3 offset(std::cos(angle), 0.0f, std::sin(angle));
                    points.push_back(boxes.mVerts[tri.mVerts[k]].mPos + offset * (reach * scale));
                }
    }
    uint32_t x = 12345u;
    for (int i = 0; i < 3000; ++i)
        points.emplace_back(RandomIn(x, -2.0f, 12.0f), RandomIn(x, -3.0f, 3.0f), RandomIn(x, -2.0f, 12.0f));
    for (int i = 0; i < 300; ++i)
        points.emplace_back(RandomIn(x, -6000.0f, 6000.0f), RandomIn(x, -10.0f, 10.0f), RandomIn(x, -6000.0f, 6000.0f));
    // Heights and places past the indexed range, and a point of no number.
    points.emplace_back(0.5f, 3e8f, 0.5f);
    points.emplace_back(1.5e6f, 0.0f, 8.2f);
    points.emplace_back(-3e38f, 0.0f, 0.5f);
    points.emplace_back(std::nanf(""), 0.0f, 0.5f);
    for (const Vector3& p : points)
        ASSERT_EQ(boxes.GetTriangleAtPos(p), ScannedTriangleAt(boxes, p)) << p.x << ", " << p.y << ", " << p.z;
}

TEST_F(WalkBoxQueriesTest, TheTriangleIndexAnswersAsAScanOfEveryTriangle)
{
    for (bool huge : {false, true})
    {
        SCOPED_TRACE(huge ? "with a huge square" : "small triangles only");
        ExpectIndexAnswersAsTheScan(MixedMesh(huge));
    }
}

TEST_F(WalkBoxQueriesTest, CornersMovedWithoutARebuildAreStillFound)
{
    struct Case
    {
        const char* name;
        void (*change)(WalkBoxes&);
    };
    // Each change puts a triangle over (3.5, 0, 0.5), away from where the rebuild saw it.
    const Case cases[] = {
        {"a vertex moved by SetVertPos", [](WalkBoxes& b) { b.SetVertPos(b.mTris[0].mVerts[1], Vector3(4, 0, 0)); }},
        {"a vertex moved in place, then the index dropped",
         [](WalkBoxes& b) {
             b.mVerts[b.mTris[0].mVerts[1]].mPos = Vector3(4, 0, 0);
             b.DropTriangleIndex();
         }},
        {"a vertex added and a corner renamed", [](WalkBoxes& b) {
             b.mTris[0].mVerts[1] = b.AddVert(Vector3(4, 0, 0), true);
         }},
    };
    for (const Case& c : cases)
    {
        WalkBoxes boxes;
        AddSquare(boxes, 0.0f);
        AddSquare(boxes, 0.0f, 5.0f);
        c.change(boxes);
        const Vector3 p(3.5f, 0.0f, 0.1f);
        EXPECT_EQ(boxes.GetTriangleAtPos(p), 0) << c.name;
        EXPECT_EQ(boxes.GetTriangleAtPos(p), ScannedTriangleAt(boxes, p)) << c.name;
    }
}

TEST_F(WalkBoxQueriesTest, TheFootstepsReachTheQueriesThroughTheirSeam)
{
    WalkBoxes boxes;
    AddSquare(boxes, 0.0f);
    const WalkBoxFootstepQueries& queries = WalkBoxes::GetFootstepQueries();
    ASSERT_NE(queries.mpGetPosOnWalkBoxes, nullptr);
    ASSERT_NE(queries.mpGetNearestTriangle, nullptr);
    Vector3 out;
    EXPECT_TRUE(queries.mpGetPosOnWalkBoxes(boxes, Vector3(0.5f, 1.0f, 0.2f), 0.1f, &out, false, -1.0f));
    EXPECT_EQ(queries.mpGetNearestTriangle(boxes, out), 0);
}
} // namespace
