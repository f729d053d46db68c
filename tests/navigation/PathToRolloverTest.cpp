// The path-to and rollover modules: attach through module sets at any depth, keys mirrored into
// fields, the walked distance, the rollover cursor set's lock, and rolling over under a cursor.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "NavigationTestUtil.h"
#include "navigation/PathTo.h"
#include "navigation/Rollover.h"
#include "platform/InputTestSupport.h"
#include "resources/HandleObjectInfo.h"

namespace
{
// Agent-level helpers for both modules. SetKey runs the deferred callbacks itself, so a test may
// check a module's fields as soon as it returns.
class PathToRolloverTest : public NavigationFixture
{
protected:
    // Gives -1 for a handle that has no object info, which keeps "names nothing" apart from "named
    // but unlocked" (0) in a failed expectation.
    static int32_t LockCount(const Handle<PropertySet>& set)
    {
        HandleObjectInfo* pInfo = set.GetHandleObjectInfo();
        return pInfo ? pInfo->GetLockCount() : -1;
    }

    static void SetKey(const Ptr<Agent>& agent, const char* key, const Handle<PropertySet>& value)
    {
        agent->GetAgentProps()->SetKeyValue(Symbol(key), value);
        PropertySet::RunDeferredCallbacks();
    }
};

// The set walker names walker_base, which in turn names the module set, so the module is found two
// steps above walker rather than in its direct parent.
TEST_F(PathToRolloverTest, PathToAttachesThroughAGrandparentAndMirrorsItsKeys)
{
    Scene* pScene = NewScene("street");
    WriteChain("walker_base", {"module_path_to.prop"});
    Handle<PropertySet> walkerProps = WriteChain("walker", {"walker_base.prop"});
    Ptr<Agent> walker = pScene->CreateAgent(String("walker"), walkerProps, Vector3(), Quaternion(), false, false);
    // The counter-case: an agent created with an empty set handle gets no module, so Find must
    // return null for it.
    Ptr<Agent> post = pScene->CreateAgent(String("post"), Handle<PropertySet>(), Vector3(), Quaternion(), false, false);
    PathTo* pPathTo = PathTo::Find(walker.Get());
    ASSERT_NE(pPathTo, nullptr);
    EXPECT_EQ(PathTo::Find(post.Get()), nullptr);
    // These values come from the module set's keys, not from construction: a freshly constructed
    // PathTo has a radius of 0 and a zero direction, so 0.5 and (0, 0, 1) show that the keys were
    // read at attach.
    EXPECT_TRUE(pPathTo->mEnablePathing);
    EXPECT_EQ(pPathTo->mMaxPathLength, 1000.0f);
    EXPECT_EQ(pPathTo->mRadius, 0.5f);
    EXPECT_EQ(pPathTo->mDistanceTraveled, 0.0f);
    EXPECT_EQ(pPathTo->mUseDir, Vector3(0, 0, 1));

    walker->GetAgentProps()->SetKeyValue(Symbol("Walk Radius"), 0.75f);
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(pPathTo->mRadius, 0.75f);

    // Two walks ended in one frame both count.
    pPathTo->RecordWalk(3.0f);
    pPathTo->RecordWalk(4.5f);
    pPathTo->RecordWalk(0.0f);
    // The callbacks run only after all three walks, so each RecordWalk must build on the sum so
    // far even if the field still lags. A second call that started from the old 0 would give 4.5
    // instead of 3 + 4.5 + 0 = 7.5.
    PropertySet::RunDeferredCallbacks();
    float traveled = 0.0f;
    ASSERT_TRUE(walker->GetAgentProps()->GetKeyValue(Symbol("Distance Traveled"), traveled, true));
    EXPECT_EQ(traveled, 7.5f);
    EXPECT_EQ(pPathTo->mDistanceTraveled, 7.5f);

    // Walks the description's linked list, so the expectation fixes the order of the members as
    // well as their names. mpAgent is a field of the class but not a described member.
    std::vector<std::string> members;
    for (MetaMemberDescription* m = GetMetaClassDescription<PathTo>()->mpFirstMember; m; m = m->mpNextMember)
        members.push_back(m->mpName);
    EXPECT_EQ(members,
              (std::vector<std::string>{"mEnablePathing", "mDistanceTraveled", "mMaxPathLength", "mRadius", "mUseDir"}));
}

// A plain TEST without the fixture: the description has to work with no scene, agent or module set
// prepared.
TEST(PathToDescription, ItsLifecycleRunsTheConstructorAndDestructorWithoutAnAgent)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<PathTo>();
    // Filled with a pattern first: construction must set every field itself.
    alignas(PathTo) unsigned char block[sizeof(PathTo)];
    std::memset(block, 0x5A, sizeof(block));
    pDesc->Construct(block);
    auto* pInPlace = reinterpret_cast<PathTo*>(block);
    EXPECT_FALSE(pInPlace->mpAgent);
    EXPECT_EQ(pInPlace->mRadius, 0.0f);
    EXPECT_EQ(pInPlace->mUseDir, Vector3());
    // Destroy ends the object but must leave the storage alone, because the block is on the stack.
    // Delete below is the partner of New.
    pDesc->Destroy(block);

    auto* pNew = static_cast<PathTo*>(pDesc->New());
    ASSERT_NE(pNew, nullptr);
    EXPECT_FALSE(pNew->mpAgent);
    EXPECT_EQ(pNew->mRadius, 0.0f);
    EXPECT_EQ(pNew->mUseDir, Vector3());
    pDesc->Delete(pNew);
}

TEST_F(PathToRolloverTest, TheRolloverCursorSetIsLockedWhileTheKeyNamesIt)
{
    Scene* pScene = NewScene("shop");
    Handle<PropertySet> lookA = WriteChain("lookA", {});
    Handle<PropertySet> lookB = WriteChain("lookB", {});
    Handle<PropertySet> knobProps = WriteChain("knob", {"module_rollover.prop"});
    ASSERT_NE(knobProps.GetObject(), nullptr);
    // Set on the shared set before the agent exists, so the module meets the key at attach and has
    // to take the lock then, without any later change of the key.
    knobProps.GetObject()->SetKeyValue(Symbol("Rollover Cursor Props"), lookA);
    Ptr<Agent> knob = pScene->CreateAgent(String("knob"), knobProps, Vector3(), Quaternion(), false, false);
    Rollover* pRollover = Rollover::Find(knob.Get());
    ASSERT_NE(pRollover, nullptr);
    EXPECT_EQ(pRollover->mhCursorProps.GetHandleObjectInfo(), lookA.GetHandleObjectInfo());
    EXPECT_EQ(LockCount(lookA), 1);
    EXPECT_TRUE(lookA.IsLoaded());

    // Changing the key has to move the lock: lookA drops from 1 to 0 and lookB rises from 0 to 1.
    // A missed release would leave lookA at 1.
    SetKey(knob, "Rollover Cursor Props", lookB);
    EXPECT_EQ(LockCount(lookA), 0);
    EXPECT_EQ(LockCount(lookB), 1);
    SetKey(knob, "Rollover Cursor Props", Handle<PropertySet>());
    EXPECT_EQ(LockCount(lookB), 0);
    EXPECT_TRUE(pRollover->mhCursorProps.IsEmpty());

    // Locks lookA once more so that deleting the agent has a lock to give back; with the key still
    // empty the last check would prove nothing.
    SetKey(knob, "Rollover Cursor Props", lookA);
    EXPECT_EQ(LockCount(lookA), 1);
    pScene->QueueAgentDelete(knob);
    // The test drops its own reference before the queue is processed. pRollover belongs to the
    // deleted agent and must not be used from here on.
    knob = nullptr;
    pScene->ProcessAgentDeletes();
    EXPECT_EQ(LockCount(lookA), 0);
}

class RolloverCursorTest : public PathToRolloverTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last. TearDown mirrors this: the scenes
        // go while the window is still open, then the window, then the base.
        PathToRolloverTest::SetUp();
        mWindow = std::make_unique<InputWindowFixture>();
        mWindow->OpenWindow();
        // Opening the window put the seams back to none.
        InstallNavigation();
        mpCursor = Cursor::Get(0);
        ASSERT_NE(mpCursor, nullptr);
        mpCursor->SetShown(true);
        mpScene = NewScene("shop");
    }
    void TearDown() override
    {
        mScenes.clear();
        mWindow.reset();
        PathToRolloverTest::TearDown();
    }

    // Moves along the horizontal centre line only. The rollover is checked after the cursors are
    // drawn, so tests should call this rather than FollowDevice alone.
    void PointAt(int32_t x)
    {
        mpCursor->FollowDevice(PixelPoint{x, navtest::kCentreY});
        DrawCursors(static_cast<RenderContext*>(nullptr));
    }

    std::unique_ptr<InputWindowFixture> mWindow;
    Cursor* mpCursor = nullptr;
    Scene* mpScene = nullptr;
};

// Three agents side by side, each with a different mix of modules; only the one with a
// game-selectable box and a rollover module may change the cursor.
TEST_F(RolloverCursorTest, OnlyGameSelectableAgentsWithBothModulesRollOver)
{
    Handle<PropertySet> look = WriteChain("look", {});
    // Left of centre (x 2..4 at depth 10), at centre, and right of centre.
    WriteChain("both", {"module_selectable.prop", "module_rollover.prop"});
    WriteChain("rolloverOnly", {"module_rollover.prop"});
    WriteChain("notGame", {"module_trigger.prop", "module_rollover.prop"});
    Ptr<Agent> both = mpScene->CreateAgent(String("both"), scenetest::ModuleHandle("both.prop"), Vector3(0, 0, 10),
                                           Quaternion(), false, false);
    Ptr<Agent> rolloverOnly = mpScene->CreateAgent(String("rolloverOnly"), scenetest::ModuleHandle("rolloverOnly.prop"),
                                                   Vector3(3, 0, 10), Quaternion(), false, false);
    Ptr<Agent> notGame = mpScene->CreateAgent(String("notGame"), scenetest::ModuleHandle("notGame.prop"),
                                              Vector3(-3, 0, 10), Quaternion(), false, false);
    PropertySet::RunDeferredCallbacks();
    SetKey(both, "Rollover Cursor Props", look);

    PointAt(navtest::kCentreX);
    EXPECT_EQ(mpCursor->GetRolloverAgent(), both.Get());
    EXPECT_EQ(mpCursor->GetCurrentProperties().GetHandleObjectInfo(), look.GetHandleObjectInfo());
    // +X is to the left of the picture, so the agent at x = 3 and depth 10 appears about 325
    // pixels left of centre.
    PointAt(navtest::kCentreX - 325); // over rolloverOnly: nothing to pick there
    EXPECT_EQ(mpCursor->GetRolloverAgent(), nullptr);
    // Leaving the first agent must also undo its look: the cursor is back on its own properties,
    // not still on look.
    EXPECT_EQ(mpCursor->GetCurrentProperties().GetHandleObjectInfo(),
              mpCursor->GetOwnProperties().GetHandleObjectInfo());
    PointAt(navtest::kCentreX + 325); // over notGame: the cursor picks game-selectable agents only
    EXPECT_EQ(mpCursor->GetRolloverAgent(), nullptr);
}

TEST_F(RolloverCursorTest, PassingFromOneAgentToAnotherRollsOffThenOn)
{
    Handle<PropertySet> lookA = WriteChain("lookA", {});
    Handle<PropertySet> lookB = WriteChain("lookB", {});
    WriteChain("knob", {"module_selectable.prop", "module_rollover.prop"});
    Ptr<Agent> a = mpScene->CreateAgent(String("a"), scenetest::ModuleHandle("knob.prop"), Vector3(0, 0, 10),
                                        Quaternion(), false, false);
    Ptr<Agent> b = mpScene->CreateAgent(String("b"), scenetest::ModuleHandle("knob.prop"), Vector3(3, 0, 10),
                                        Quaternion(), false, false);
    PropertySet::RunDeferredCallbacks();
    // Both agents share knob.prop, so the looks are set on each agent's own properties to tell
    // them apart.
    SetKey(a, "Rollover Cursor Props", lookA);
    SetKey(b, "Rollover Cursor Props", lookB);
    PointAt(navtest::kCentreX);
    EXPECT_EQ(mpCursor->GetRolloverAgent(), a.Get());
    // Had b been rolled on first, rolling a off would have forgotten it again.
    PointAt(navtest::kCentreX - 325);
    EXPECT_EQ(mpCursor->GetRolloverAgent(), b.Get());
    EXPECT_EQ(mpCursor->GetCurrentProperties().GetHandleObjectInfo(), lookB.GetHandleObjectInfo());
}
} // namespace
