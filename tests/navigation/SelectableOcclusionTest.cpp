// Screen outlines of selection boxes and the occlusion test: a box occludes an agent when its
// outline covers the agent's whole outline and the segment towards the agent's box centre
// enters it strictly first.
#include <gtest/gtest.h>

#include <cmath>

#include "NavigationTestUtil.h"

namespace
{
class SelectableOcclusionTest : public NavigationFixture
{
protected:
    bool Occluded(const char* name) { return Selectable::IsSelectionOccluded(Agent::FindAgent(Symbol(name)).Get()); }
};

TEST_F(SelectableOcclusionTest, HullHelpersFollowTheMonotoneChainAndEvenOddRules)
{
    Vector3 points[8] = {Vector3(1, 1, 0), Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0),
                         Vector3(0.5f, 0.5f, 0), Vector3(0.5f, 0, 0), Vector3(1, 1, 0), Vector3(0, 0, 0)};
    SortScreenPoints(points, 8);
    for (int i = 1; i < 8; ++i)
        EXPECT_FALSE(points[i].x < points[i - 1].x || (points[i].x == points[i - 1].x && points[i].y < points[i - 1].y));
    Vector3 hull[17];
    const int32_t n = ConvexHull2D(points, 8, hull);
    // The square's corners counter-clockwise from the lowest-left one, closed; the point on an
    // edge and the inner point are left out.
    ASSERT_EQ(n, 5);
    EXPECT_EQ(hull[0], Vector3(0, 0, 0));
    EXPECT_EQ(hull[1], Vector3(1, 0, 0));
    EXPECT_EQ(hull[2], Vector3(1, 1, 0));
    EXPECT_EQ(hull[3], Vector3(0, 1, 0));
    EXPECT_EQ(hull[4], Vector3(0, 0, 0));
    EXPECT_TRUE(PointInPolygon2D(Vector3(0.5f, 0.5f, 0), hull, n));
    EXPECT_FALSE(PointInPolygon2D(Vector3(1.5f, 0.5f, 0), hull, n));

    Vector3 column[3] = {Vector3(2, 0, 0), Vector3(2, 1, 0), Vector3(2, 3, 0)};
    EXPECT_EQ(ConvexHull2D(column, 3, hull), 3);
    EXPECT_EQ(hull[1], Vector3(2, 3, 0));
    EXPECT_EQ(hull[2], Vector3(2, 0, 0));
}

TEST_F(SelectableOcclusionTest, AnOutlineIsCachedForOneFrame)
{
    Scene* pScene = NewScene("room");
    Ptr<Agent> box = AddBox(pScene, "box", Vector3(0, 0, 10), Cube(1.0f));
    Selectable* pBox = Selectable::Find(box.Get());
    Vector3 points[Selectable::kMaxHullPoints];
    const int32_t n = pBox->GetScreenHull(points);
    // A box seen face on: a square outline, closed.
    ASSERT_EQ(n, 5);
    EXPECT_EQ(points[0], points[4]);
    EXPECT_TRUE(pBox->IsOnScreen());
    EXPECT_EQ(pBox->mScreenHullFrame, FrameClock::GetFrameNumber());
    // Moved in the same frame: the cached outline stays.
    box->mpNode->SetLocalTransform(Transform(Quaternion(), Vector3(0, 0, -10)));
    box->mpNode->Invalidate();
    EXPECT_TRUE(pBox->IsOnScreen());
    FrameClock::Tick();
    EXPECT_FALSE(pBox->IsOnScreen());
    EXPECT_EQ(pBox->GetScreenHull(points), 0);
}

TEST_F(SelectableOcclusionTest, OnlyABoxCoveringTheWholeOutlineInFrontOccludes)
{
    Scene* pScene = NewScene("room");
    AddBox(pScene, "small", Vector3(0, 0, 20), Cube(0.5f));
    // Near, but covering only the left half of the small box's outline.
    AddBox(pScene, "half", Vector3(1, 0, 5), Cube(1.0f));
    EXPECT_FALSE(Occluded("small"));
    AddBox(pScene, "wall", Vector3(0, 0, 10), BoundingBox(Vector3(-3, -3, -0.5f), Vector3(3, 3, 0.5f)));
    EXPECT_TRUE(Occluded("small"));
    // The wall's outline is covered by nothing.
    EXPECT_FALSE(Occluded("wall"));
}

TEST_F(SelectableOcclusionTest, AnEqualEntryDoesNotOccludeAnEarlierOneDoes)
{
    Scene* pScene = NewScene("room");
    // The segment runs to (0, 0, 22) and enters the agent's box at z = 10.
    AddBox(pScene, "agent", Vector3(0, 0, 11), Cube(1.0f));
    Ptr<Agent> panel = AddBox(pScene, "panel", Vector3(0, 0, 10), BoundingBox(Vector3(-5, -5, 0), Vector3(5, 5, 0.5f)));
    EXPECT_FALSE(Occluded("agent"));
    panel->mpNode->SetLocalTransform(Transform(Quaternion(), Vector3(0, 0, 9.9f)));
    panel->mpNode->Invalidate();
    FrameClock::Tick();
    EXPECT_TRUE(Occluded("agent"));
}

TEST_F(SelectableOcclusionTest, OtherScenesAndBoxesThatAreNotGameSelectableNeverOcclude)
{
    Scene* pScene = NewScene("room");
    AddBox(pScene, "agent", Vector3(0, 0, 10), Cube(1.0f));
    AddBox(pScene, "ghost", Vector3(0, 0, 5), Cube(3.0f), "module_selectable.prop", 0);
    Scene* pOther = NewScene("other");
    AddBox(pOther, "elsewhere", Vector3(0, 0, 5), Cube(3.0f));
    EXPECT_FALSE(Occluded("agent"));
}

TEST_F(SelectableOcclusionTest, HiddenAgentsAndScenesCountAsOccluded)
{
    Scene* pScene = NewScene("room");
    Ptr<Agent> box = AddBox(pScene, "box", Vector3(0, 0, 10), Cube(1.0f));
    EXPECT_FALSE(Occluded("box"));
    box->mbHidden = true;
    EXPECT_TRUE(Occluded("box"));
    box->mbHidden = false;
    pScene->mbHidden = true;
    EXPECT_TRUE(Occluded("box"));
    pScene->mbHidden = false;
    // An agent without a selectable: the script-facing test answers false.
    EXPECT_FALSE(Selectable::IsOccluded(Agent::FindAgent(Symbol("room_cam")).Get()));
}

TEST_F(SelectableOcclusionTest, CamerasInsideBoxes)
{
    Scene* pScene = NewScene("room");
    // Camera inside the agent's own box: nothing can be entered before it.
    AddBox(pScene, "around", Vector3(0, 0, 0), BoundingBox(Vector3(-1, -1, -1), Vector3(1, 1, 30)));
    AddBox(pScene, "front", Vector3(0, 0, 3), Cube(2.0f));
    EXPECT_FALSE(Occluded("around"));
    // Camera inside another box that covers the agent: that box's t is 0.
    EXPECT_TRUE(Occluded("front"));
}

TEST_F(SelectableOcclusionTest, APointBehindTheCameraIsProjectedJustInFrontOfIt)
{
    Scene* pScene = NewScene("room");
    Ptr<Agent> big = AddBox(pScene, "big", Vector3(0, 0, 0), BoundingBox(Vector3(-1, -1, -5), Vector3(1, 1, 5)));
    Selectable* pBig = Selectable::Find(big.Get());
    Vector3 points[Selectable::kMaxHullPoints];
    const int32_t n = pBig->GetScreenHull(points);
    ASSERT_GT(n, 0);
    // The corners behind the camera land 0.01 in front of it: far outside the picture, but finite.
    for (int32_t i = 0; i < n; ++i)
    {
        EXPECT_TRUE(std::isfinite(points[i].x)) << i;
        EXPECT_TRUE(std::isfinite(points[i].y)) << i;
    }
}
} // namespace
