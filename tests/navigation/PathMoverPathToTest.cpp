// The path mover with the engine's path-to module: "Enable Pathing" gates the walk, "Max Path
// Length" ends it, and the distance walked lands in "Distance Traveled". The walk path itself is a
// fake straight line (its area fills those services).
#include <gtest/gtest.h>

#include <algorithm>

#include "NavigationTestUtil.h"
#include "animation/AnimationEngineSteps.h"
#include "animation/PathMover.h"
#include "animation/PlaybackController.h"
#include "navigation/PathTo.h"
#include "resources/HandleObjectInfoTable.h"
#include "scene/WalkBoxes.h"

namespace
{
// Milliseconds the fake clock reports. The clock moves only when the test adds to this, so each
// frame has an exact length.
uint32_t sPathMoverPathToNow = 0;
uint32_t PathMoverPathToFakeMilliseconds() { return sPathMoverPathToNow; }

// The fake path. The mover's services pass it around as void*, so the create, delete, find, length
// and point entries below must all agree on this type.
struct Line
{
    Vector3 mFrom;
    Vector3 mTo;
};

class PathMoverPathToTest : public NavigationFixture
{
protected:
    void SetUp() override
    {
        NavigationFixture::SetUp();
        RegisterAnimationGameTypes();
        InitializeContributionOnes();
        // The whole table is kept for TearDown to put back. The copy changes just the path
        // entries, so the path-to routines checked below stay in place.
        mSaved = GetPathMoverServices();
        // The path-to routines are the engine's (installed with the navigation steps).
        ASSERT_NE(mSaved.mpFindPathTo, nullptr);
        ASSERT_NE(mSaved.mpGetPathToSettings, nullptr);
        ASSERT_NE(mSaved.mpRecordWalk, nullptr);
        PathMoverServices s = mSaved;
        s.mpCreatePath = [](WalkBoxes*) -> void* { return new Line(); };
        s.mpDeletePath = [](void* p) { delete static_cast<Line*>(p); };
        // Ignores the boxes and always succeeds, so an empty WalkBoxes will do and a refused walk
        // cannot be blamed on the search.
        s.mpFindPath = [](WalkBoxes&, const Vector3& start, const Vector3& destination, float, void* p, int32_t) {
            *static_cast<Line*>(p) = Line{start, destination};
            return true;
        };
        s.mpGetLength = [](const void* p) {
            const Line* l = static_cast<const Line*>(p);
            return (l->mTo - l->mFrom).Length();
        };
        s.mpGetPointAt = [](const void* p, float d) {
            const Line* l = static_cast<const Line*>(p);
            const float length = (l->mTo - l->mFrom).Length();
            // Clamped to the ends of the line: on a 5 unit line d = 0.3 gives t = 0.06, and d = 7
            // gives 1. A line of no length yields its start instead of dividing by zero.
            const float t = length > 0.0f ? std::min(std::max(d / length, 0.0f), 1.0f) : 0.0f;
            return l->mFrom + (l->mTo - l->mFrom) * t;
        };
        SetPathMoverServices(s);
    }
    void TearDown() override
    {
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        SetPathMoverServices(mSaved);
        mhBoxes.Clear();
        NavigationFixture::TearDown();
    }

    PathMoverServices mSaved;
    HandleBase mhBoxes;
};
} // namespace

TEST_F(PathMoverPathToTest, ThePathToModuleGatesLimitsAndRecordsTheWalk)
{
    Scene* pScene = NewScene("street");
    Handle<PropertySet> props = WriteChain("walker", {"module_path_to.prop"});
    Ptr<Agent> walker = pScene->CreateAgent(String("walker"), props, Vector3(), Quaternion(), false, false);
    mhBoxes = HandleObjectInfoTable::Get()->AddRuntimeObject(GetMetaClassDescription<WalkBoxes>(), new WalkBoxes(), false,
                                                             ResourceAddress(Symbol("street.wbox"), eResourceScheme_Locator));
    PropertySet* pProps = walker->GetAgentProps();
    pProps->SetKeyValue(Symbol("Walk Animator - Walk Boxes"), Handle<WalkBoxes>(mhBoxes));
    pProps->SetKeyValue(Symbol("Max Path Length"), 0.3f);
    pProps->SetKeyValue(Symbol("Enable Pathing"), false);
    PropertySet::RunDeferredCallbacks();

    PathMover* pMover = PathMover::GetOrCreate(walker.Get());
    ASSERT_NE(pMover, nullptr);
    pMover->SetAgent(walker);
    // Boxes and length limit are already set, so the switch is the one thing that differs from the
    // call that succeeds below.
    EXPECT_FALSE(pMover->MoveTo(Vector3(5, 0, 0)));

    pProps->SetKeyValue(Symbol("Enable Pathing"), true);
    PropertySet::RunDeferredCallbacks();
    Ptr<PlaybackController> c = pMover->MoveTo(Vector3(5, 0, 0));
    ASSERT_TRUE(c);
    EXPECT_EQ(pMover->mMaxDistanceToTravel, 0.3f);
    // Seeded from the current reading before the swap, so time runs on from there instead of
    // jumping back to 0.
    sPathMoverPathToNow = FrameClock::ReadMilliseconds();
    FrameClock::SetTimeSource(&PathMoverPathToFakeMilliseconds);
    // The frame limit keeps a walk that never ends from hanging the test; the check after the loop
    // then fails.
    for (int frame = 0; frame < 5 && pMover->IsPathing(); ++frame)
    {
        sPathMoverPathToNow += 100;
        FrameClock::Tick();
        pMover->Update();
    }
    FrameClock::SetTimeSource(nullptr);
    EXPECT_FALSE(pMover->IsPathing());
    PropertySet::RunDeferredCallbacks();
    float traveled = 0.0f;
    ASSERT_TRUE(pProps->GetKeyValue(Symbol("Distance Traveled"), traveled, true));
    // The goal is 5 units away, so 0.3 shows the walk ended at the limit, with no overshoot from
    // the last 100 ms step.
    EXPECT_NEAR(traveled, 0.3f, 1e-6f);
}
