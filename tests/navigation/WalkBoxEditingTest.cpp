// The content tools' editing operations on a walk-box mesh: selection (with quad buddies),
// merging, splitting, deleting, moving with snapping, and the ray picks.
#include <gtest/gtest.h>

#include <vector>

#include "meta/Set.h"
#include "navigation/NavigationEngineSteps.h"
#include "scene/WalkBoxes.h"

namespace
{
// Builds small walk-box meshes, runs one editing operation at a time and compares the selections,
// vertex counts, flags and pick results with values worked out by hand. Most tests start from
// TwoSquares, and their expected indices depend on the order in which it adds corners. Selections
// live in the mesh itself, so later steps of a test build on what earlier ones selected.
std::vector<int> Items(const Set<int, std::less<int>>& set)
{
    return std::vector<int>(set.begin(), set.end());
}

// Two unit squares side by side (triangles 0, 1 and 2, 3), sharing the edge x = 1.
WalkBoxes TwoSquares(bool alwaysAdd)
{
    WalkBoxes boxes;
    for (float x0 : {0.0f, 1.0f})
    {
        const Vector3 p(x0, 0, 0), q(x0 + 1, 0, 0), r(x0, 0, 1), s(x0 + 1, 0, 1);
        boxes.AddTri(p, q, r, alwaysAdd);
        boxes.AddTri(s, r, q, alwaysAdd);
    }
    return boxes;
}

class WalkBoxEditingTest : public ::testing::Test
{
protected:
    void SetUp() override { InstallNavigation(); }
};

TEST_F(WalkBoxEditingTest, SelectingATriangleTakesItsQuadBuddyAndTheBuddysVertices)
{
    WalkBoxes boxes = TwoSquares(false);
    boxes.mTris[0].mQuadBuddy = 1;
    boxes.SelectTri(0, true);
    EXPECT_EQ(Items(boxes.GetSelectedTris()), (std::vector<int>{0, 1}));
    // Only the buddy's corners (3, 2, 1) are in the vertex selection; vertex 0 belongs to triangle
    // 0 alone and shows up just in GetVertsOfSelectedTris.
    EXPECT_EQ(Items(boxes.GetSelectedVerts()), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(Items(boxes.GetVertsOfSelectedTris()), (std::vector<int>{0, 1, 2, 3}));
    boxes.SelectTri(3, true);
    EXPECT_EQ(Items(boxes.GetSelectedTris()), (std::vector<int>{3}));
    // An index out of range adds nothing; false keeps the selection so far, so triangle 3 stays
    // selected.
    boxes.SelectTri(99, false);
    boxes.SelectVert(-1, true);
    EXPECT_TRUE(boxes.GetSelectedVerts().empty());
    for (int v : {1, 4, 3})
        boxes.SelectVert(v, false);
    boxes.SelectTrisOfSelectedVerts();
    // Triangle 2 joins because all its corners 1, 4 and 3 are selected. Triangle 1 has only two of
    // its three and stays out; triangle 3 is still there from the earlier SelectTri.
    EXPECT_EQ(Items(boxes.GetSelectedTris()), (std::vector<int>{2, 3}));
    EXPECT_EQ(Items(boxes.GetTrisUsingVert(1)), (std::vector<int>{0, 1, 2}));
}

TEST_F(WalkBoxEditingTest, MergingAndRemovingRenumberTheCorners)
{
    WalkBoxes boxes = TwoSquares(true);
    ASSERT_EQ(boxes.mVerts.GetSize(), 12);
    boxes.MergeCoincidentVerts();
    EXPECT_EQ(boxes.mVerts.GetSize(), 6);
    // Neighbours are found through shared vertex indices, so they have to be derived again once
    // the merge has made the squares share theirs.
    boxes.Rebuild();
    // Now the squares share vertices, so they are neighbours across x = 1.
    EXPECT_EQ(boxes.mTris[1].mEdgeInfo[2].mEdgeDest, 2);
    boxes.DeleteTri(0);
    ASSERT_EQ(boxes.mTris.GetSize(), 3);
    // Vertex (0, 0, 0) was used by triangle 0 alone.
    EXPECT_EQ(boxes.mVerts.GetSize(), 5);
    EXPECT_TRUE(boxes.CornersAreValid());
    boxes.DeleteTri(7);
    EXPECT_EQ(boxes.mTris.GetSize(), 3);
}

TEST_F(WalkBoxEditingTest, SplittingGivesEveryLaterTriangleItsOwnCopy)
{
    WalkBoxes boxes = TwoSquares(false);
    const int32_t before = boxes.mVerts.GetSize();
    boxes.SelectVert(1, true); // (1, 0, 0): used by triangles 0, 1 and 2
    boxes.SplitSelectedVerts();
    // Triangle 0 keeps vertex 1, while triangles 1 and 2 get copies appended at indices 6 and 7.
    EXPECT_EQ(boxes.mVerts.GetSize(), before + 2);
    EXPECT_EQ(Items(boxes.GetTrisUsingVert(1)), (std::vector<int>{0}));
    EXPECT_NE(boxes.mVerts[1].mFlags.mFlags & WalkBoxes::eVertFlag_Split, 0u);
    EXPECT_NE(boxes.mVerts[before].mFlags.mFlags & WalkBoxes::eVertFlag_Split, 0u);
    boxes.MoveSelectedVerts(Vector3(0, 0.5f, 0));
    EXPECT_EQ(boxes.mVerts[1].mPos, Vector3(1, 0.5f, 0));
    // The move clears the split mark that the split had set on the vertex.
    EXPECT_EQ(boxes.mVerts[1].mFlags.mFlags & WalkBoxes::eVertFlag_Split, 0u);
}

TEST_F(WalkBoxEditingTest, SnappingPullsOntoVerticesAndRefusesFlips)
{
    WalkBoxes boxes;
    boxes.AddTri(Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 0, 1), false);
    boxes.AddTri(Vector3(3, 0, 0), Vector3(4, 0, 0), Vector3(3, 0, 1), false);
    boxes.SelectVert(1, true); // (1, 0, 0)
    Vector3 offset(1.97f, 0, 0.02f);
    boxes.SnapSelectionOffset(offset, true);
    // The offset would take the vertex to (2.97, 0, 0.02), about 0.036 from the other triangle's
    // corner (3, 0, 0), so it is rewritten to land exactly there.
    EXPECT_EQ(offset, Vector3(2, 0, 0));
    offset = Vector3(1.97f, 0, 0.02f);
    boxes.SnapSelectionOffset(offset, false);
    EXPECT_EQ(offset, Vector3(1.97f, 0, 0.02f));
    // Moving (1, 0, 0) past the opposite edge turns the triangle over.
    offset = Vector3(-2, 0, 0);
    boxes.SnapSelectionOffset(offset, false);
    // The vertex would end at (-1, 0, 0), beyond the edge x = 0, so the whole offset is zeroed.
    EXPECT_EQ(offset, Vector3());
}

TEST_F(WalkBoxEditingTest, RayPicksFindTrianglesVerticesAndEdges)
{
    WalkBoxes boxes = TwoSquares(false);
    const Vector3 down(0, -1, 0);
    float distance = 0.0f;
    EXPECT_EQ(boxes.PickTri(Vector3(1.7f, 5, 0.1f), down, &distance), 2);
    EXPECT_EQ(boxes.PickTri(Vector3(9, 5, 9), down, &distance), -1);
    // A miss still writes the distance, as this large value, so callers should test the index.
    EXPECT_EQ(distance, 10000000.0f);
    boxes.mTris[2].mFlags.mFlags |= WalkBoxes::eTriFlag_NoPick;
    EXPECT_EQ(boxes.PickTri(Vector3(1.7f, 5, 0.1f), down), -1);

    // AddVert with false returns the index of the existing vertex, here 5, so it serves as a
    // lookup. The ray passes about 0.14 from it.
    EXPECT_EQ(boxes.PickVert(Vector3(2.1f, 5, 0.9f), down), boxes.AddVert(Vector3(2, 0, 1), false));
    EXPECT_EQ(boxes.PickVert(Vector3(5, 5, 5), down), -1);

    // The edge z = 0 of triangle 2, from (1, 0, 0) to (2, 0, 0).
    const int32_t edge = boxes.PickEdge(Vector3(1.5f, 5, -0.1f), down, &distance);
    // An edge pick packs triangle * 256 + edge, here 512. Triangle 2 still carries the no-pick
    // flag from above, which stops PickTri but not this.
    ASSERT_EQ(edge, 2 * 256 + 0);
    // This is the gap between ray and edge, not the way travelled along the ray, which starts 5
    // units up.
    EXPECT_NEAR(distance, 0.1f, 1e-5f);
    EXPECT_EQ(Items(boxes.PickEdgeVerts(Vector3(1.5f, 5, -0.1f), down)), (std::vector<int>{1, 4}));
    // The diagonal between quad buddies is no edge to pick.
    boxes.mTris[0].mQuadBuddy = 1;
    boxes.mTris[1].mQuadBuddy = 0;
    // The ray goes straight through the diagonal, edge 1 of both triangles, which would otherwise
    // be the nearest edge at distance 0.
    const int32_t onDiagonal = boxes.PickEdge(Vector3(0.5f, 5, 0.5f), down);
    EXPECT_NE(onDiagonal, 0 * 256 + 1);
    EXPECT_NE(onDiagonal, 1 * 256 + 1);

    // Height does not count: at y = 7 only x and z decide. 0.2 + 0.2 is under 1 and inside
    // triangle 0, 0.8 + 0.8 is past its diagonal.
    EXPECT_TRUE(boxes.TestPointInPrism(0, Vector3(0.2f, 7, 0.2f)));
    EXPECT_FALSE(boxes.TestPointInPrism(0, Vector3(0.8f, 7, 0.8f)));
    EXPECT_FALSE(boxes.TestPointInPrism(9, Vector3()));
    // Both points passed have x = 0.5, so the closest place on edge 0, from (0, 0, 0) to (1, 0,
    // 0), is its middle.
    const Vector3 closest = boxes.GetEdgeClosestPoints(0, 0, 0.1f, Vector3(0.5f, 1, -1), Vector3(0.5f, 1, -2));
    EXPECT_NEAR(closest.x, 0.5f, 1e-5f);
    EXPECT_NEAR(closest.z, 0.0f, 1e-5f);
}
} // namespace
