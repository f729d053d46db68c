// The path-agent script functions with the engine's path search over real walk boxes, the real
// path mover and script threads that wait on its walks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "PathAgentScriptApiTestUtil.h"
#include "LuaResultsTestUtil.h"
#include "animation/AnimationEngineSteps.h"
#include "animation/PathMover.h"
#include "animation/PlaybackController.h"
#include "animation/WalkPath.h"
#include "navigation/PathTo.h"
#include "platform/GameLogic.h"
#include "resources/HandleObjectInfoTable.h"
#include "scene/SceneScript.h"
#include "scene/WalkBoxes.h"
#include "script/ScriptManager.h"
#include "script/ScriptThread.h"
#include "script_api/ScriptApiRegistration.h"

namespace
{
using Results = std::vector<std::string>;
using PathAgentScriptApiTest = PathAgentScriptApiFixture;
} // namespace

TEST_F(PathAgentScriptApiTest, AWalkGivesItsControllerAndTheQueriesFollowThePath)
{
    // The walk starts at once and the call returns without waiting; the controller reaches the
    // script as a table.
    EXPECT_EQ(Run("walk = PathAgentTo('hero', Vector(1.75, 0, 0.5)) return type(walk), PathAgentIsPathing('hero')"),
              (Results{"table", "true"}));
    ASSERT_TRUE(Mover()->mpController);
    EXPECT_EQ(Mover()->mpController->mName, Symbol("hero - Path mover controller"));
    // The hero stands at x 0.25 and the goal is at x 1.75 on the same z, so the straight way
    // across both squares is 1.75 - 0.25 = 1.5 long.
    EXPECT_EQ(Run("return PathAgentGetPathDistanceRemaining('hero'), PathAgentDoesPathReachDestination('hero'), "
                  "PathAgentIsBlocked('hero')"),
              (Results{"1.5", "true", "false"}));
    // The second argument is a distance along the path, not a fraction of it: 0.25 + 1 gives x
    // 1.25, where a fraction of 1 would give the end at 1.75.
    EXPECT_EQ(Run("local v = PathAgentSamplePath('hero', 1) return v.x, v.z"), (Results{"1.25", "0.5"}));
    // Disabling a triangle the path crosses blocks it.
    const WalkPath* pPath = static_cast<const WalkPath*>(Mover()->mpPath);
    ASSERT_NE(pPath, nullptr);
    // The list must not be empty, because its first element is read next.
    ASSERT_NE(pPath->GetWalkBoxTrisBegin(), pPath->GetWalkBoxTrisEnd());
    mpBoxes->SetTriDisabled(*pPath->GetWalkBoxTrisBegin(), true);
    EXPECT_EQ(Run("return PathAgentIsBlocked('hero')"), Results{"true"});
    // The triangles are enabled again so that the "not blocked" answer below comes from the stop.
    mpBoxes->EnableAll();

    // With no path left the queries give plain resting values, not nil or an error.
    EXPECT_EQ(Run("PathAgentStop('hero') return PathAgentIsPathing('hero'), PathAgentGetPathDistanceRemaining('hero'), "
                  "PathAgentDoesPathReachDestination('hero'), PathAgentIsBlocked('hero')"),
              (Results{"false", "0", "false", "false"}));
    EXPECT_EQ(Run("local v = PathAgentSamplePath('hero', 1) return v.x, v.y, v.z"), (Results{"0", "0", "0"}));
}

TEST_F(PathAgentScriptApiTest, AnUnreachablePointGivesNilAndTheWaitReturnsAtOnce)
{
    // Every triangle disabled: neither end lies on the boxes, so the search finds no path.
    for (int i = 0; i < mpBoxes->mTris.GetSize(); ++i)
        mpBoxes->SetTriDisabled(i, true);
    EXPECT_EQ(Run("return PathAgentTo('hero', Vector(1.5, 0, 0.5))"), Results{"nil"});
    // A missing agent gives the same nil as a missing path, so a script can't tell the two apart
    // by the result.
    EXPECT_EQ(Run("return PathAgentTo('nobody', Vector(1.5, 0, 0.5))"), Results{"nil"});
    // Both flags are read with no thread update in between. They can be true only if neither call
    // yielded: the first has no path to wait for, the second no walk.
    ScriptManager::RunTextAsThread("PathAgentToAndWait('hero', Vector(1.5, 0, 0.5)) quick = true");
    ScriptManager::RunTextAsThread("PathAgentWait('hero') idle = true");
    EXPECT_EQ(Run("return quick, idle"), (Results{"true", "true"}));
}

// Two threads wait on one walk, the one that started it and one that joined later, and both must
// go on when its controller dies.
TEST_F(PathAgentScriptApiTest, TheWaitingThreadGoesOnWhenTheWalkEnds)
{
    // The assignment to 'arrived' comes after the wait, so it stays nil for as long as the thread
    // is held.
    ScriptManager::RunTextAsThread("PathAgentToAndWait('hero', Vector(1.75, 0, 0.5)) arrived = PathAgentGetPathDistanceRemaining('hero')");
    ScriptManager::RunTextAsThread("PathAgentWait('hero') second = true");
    lua_State* L = ScriptManager::GetState();
    // An update in the middle of the walk must leave both threads waiting.
    UpdateScriptThreads(L);
    EXPECT_EQ(Run("return arrived, second"), (Results{"nil", "nil"}));
    ASSERT_TRUE(Mover()->mpController);
    // Killing the controller ends the wait without moving the hero along the path.
    Mover()->mpController->Kill();
    UpdateScriptThreads(L);
    EXPECT_EQ(Run("return second"), Results{"true"});
    // Only that the assignment has run is checked; the distance itself is left open, since the
    // walk was cut short.
    EXPECT_NE(Run("return arrived"), Results{"nil"});
}

// A script that stops the walk's controller leaves the mover holding its path: the wait is on
// that controller and goes on when the walk ends (the mover kills the controller again), by a
// stop, by a new walk or by reaching the end of the path.
TEST_F(PathAgentScriptApiTest, AWaitOnAStoppedWalkEndsWithTheWalk)
{
    lua_State* L = ScriptManager::GetState();
    // The first two entries are Lua code. The last is only a marker, matched in the loop, for the
    // case driven through the mover itself.
    const char* enders[] = {"PathAgentStop('hero')", "PathAgentTo('hero', Vector(1.25, 0, 0.5))", "the path's end"};
    for (const char* ender : enders)
    {
        // 'resumed' is cleared first so that a true left by the previous round can't pass for this
        // one.
        Run("resumed = nil walk = PathAgentTo('hero', Vector(1.75, 0, 0.5)) ControllerStop(walk)");
        ASSERT_TRUE(Mover()->mpController) << ender;
        ASSERT_NE(Mover()->mpPath, nullptr) << ender;
        ScriptManager::RunTextAsThread("PathAgentWait('hero') resumed = true");
        UpdateScriptThreads(L);
        // The agent no longer counts as pathing, yet the thread is still held, so the wait can't
        // be replaced by asking PathAgentIsPathing.
        EXPECT_EQ(Run("return resumed, PathAgentIsPathing('hero')"), (Results{"nil", "false"})) << ender;
        if (std::string(ender) == "the path's end")
        {
            // The mover is put at the end of its path, so that one update finds the walk finished
            // without simulating it.
            Mover()->mDistanceAlongPath = Mover()->mMaxDistanceToTravel;
            Mover()->Update();
        }
        else
            Run(ender);
        UpdateScriptThreads(L);
        EXPECT_EQ(Run("return resumed"), Results{"true"}) << ender;
        // The second ender starts a walk of its own, which is stopped here so that the next round
        // begins idle.
        Run("PathAgentStop('hero')");
    }
}

TEST_F(PathAgentScriptApiTest, AskingAnIdleAgentLeavesAnIdleMoverAndScaleZeroIsIgnored)
{
    EXPECT_EQ(Run("return PathAgentIsPathing('hero'), PathAgentIsPathing('nobody')"), (Results{"false", "false"}));
    PathMover* pMover = Mover();
    ASSERT_NE(pMover, nullptr);
    EXPECT_FALSE(pMover->IsPathing());
    EXPECT_EQ(Run("return PathAgentIsPathing('hero')"), Results{"false"});
    // Asking must not replace the mover: the pointer taken before the query is still the agent's
    // mover after it.
    EXPECT_EQ(Mover(), pMover);

    // The scale of 0 is dropped and 2.5 stays. For a missing agent the getter answers 0, a value
    // the setter doesn't accept.
    EXPECT_EQ(Run("PathAgentSetSpeedScale('hero', 2.5) PathAgentSetSpeedScale('hero', 0) "
                  "return PathAgentGetSpeedScale('hero'), PathAgentGetSpeedScale('nobody')"),
              (Results{"2.5", "0"}));
    Run("PathAgentSetMaxPathLength('hero', 3.5)");
    float length = 0.0f;
    // The limit is kept in the agent's own properties, so it is read back from there and not from
    // the mover.
    EXPECT_TRUE(mHero->GetAgentProps()->GetKeyValue(Symbol("Max Path Length"), length, true));
    EXPECT_EQ(length, 3.5f);
}

TEST_F(PathAgentScriptApiTest, WalkBoxesComeFromTheAgentsKeyWhenTheyLoadElseFromItsScene)
{
    Handle<WalkBoxes> other(Symbol("other.wbox"));
    mpCache->AddObject(ResourceAddress(Symbol("other.wbox"), eResourceScheme_Locator), new WalkBoxes(),
                       GetMetaClassDescription<WalkBoxes>());
    Run("scene_boxes = PathAgentGetWalkBoxes('hero')");
    EXPECT_EQ(Run("return type(scene_boxes), PathAgentGetWalkBoxes('nobody')"), (Results{"table", "nil"}));
    // Lua's == on the returned tables serves as the test for "same walk boxes" from here on.
    EXPECT_EQ(Run("return scene_boxes == PathAgentGetWalkBoxes('hero')"), Results{"true"});
    // Nothing was stored under "gone.wbox", so this key names boxes that can't load and the
    // scene's boxes are used.
    mHero->GetAgentProps()->SetKeyValue(Symbol("Walk Animator - Walk Boxes"), Handle<WalkBoxes>(Symbol("gone.wbox")));
    EXPECT_EQ(Run("return scene_boxes == PathAgentGetWalkBoxes('hero')"), Results{"true"});
    mHero->GetAgentProps()->SetKeyValue(Symbol("Walk Animator - Walk Boxes"), other);
    EXPECT_EQ(Run("return scene_boxes == PathAgentGetWalkBoxes('hero')"), Results{"false"});
}

TEST_F(PathAgentScriptApiTest, FacingIgnoresHeightAndMatchingCopiesTheWorldTransform)
{
    Ptr<Agent> post = mpScene->CreateAgent(String("post"), WriteChain("post", {}), Vector3(5.25f, 0, 0.5f),
                                           Quaternion(), false, false);
    // The local +z axis turned by the node's current rotation; it is worked out anew at each call
    // because the hero turns between the checks.
    auto forward = [&]() { return Vector3(0, 0, 1) * mHero->mpNode->GetGlobalTransform().mRot; };
    // A point high above to the +x side turns the hero to +x, without pitching it.
    Run("PathAgentFacePos('hero', Vector(3.25, 40, 0.5))");
    // From (0.25, 0, 0.5) the point lies 3 along x, 40 up and 0 along z. With the height dropped
    // only +x is left.
    EXPECT_NEAR(forward().x, 1.0f, 1e-4f);
    EXPECT_NEAR(forward().y, 0.0f, 1e-4f);
    Run("PathAgentFacePos('hero', Vector(0.25, -7, 5.5))");
    // Here the offset is 0 along x and 5 along z, so the hero turns away from +x to +z, whatever
    // the height of -7.
    EXPECT_NEAR(forward().z, 1.0f, 1e-4f);
    Run("PathAgentFaceAgent('hero', 'post')");
    EXPECT_NEAR(forward().x, 1.0f, 1e-4f);
    // The camera of the scene sits at the origin: toward -x, -z from the hero.
    Run("PathAgentFaceCamera('hero')");
    // The offset from the hero to the origin, scaled to length 1: about (-0.447, 0, -0.894).
    const Vector3 toCamera = Vector3(-0.25f, 0, -0.5f) * (1.0f / Vector3(-0.25f, 0, -0.5f).Length());
    EXPECT_NEAR(forward().x, toCamera.x, 1e-4f);
    EXPECT_NEAR(forward().z, toCamera.z, 1e-4f);

    Run("PathAgentMatchAgent('hero', 'post')");
    EXPECT_EQ(mHero->mpNode->GetGlobalTransform().mTrans, Vector3(5.25f, 0, 0.5f));
    // The hero was last turned toward the camera, so equal rotations show that the match copied
    // the rotation as well as the position.
    EXPECT_EQ(mHero->mpNode->GetGlobalTransform().mRot, post->mpNode->GetGlobalTransform().mRot);
    // With no such agent neither call may move the hero, which stays where the match put it.
    Run("PathAgentMatchAgent('hero', 'nobody') PathAgentFaceAgent('hero', 'nobody')");
    EXPECT_EQ(mHero->mpNode->GetGlobalTransform().mTrans, Vector3(5.25f, 0, 0.5f));
}

TEST_F(PathAgentScriptApiTest, TheUsePositionLiesBothRadiiAlongTheTargetsUseDirection)
{
    // The door gets the path-to module through its parent property set; "plain" has no parent, so
    // it lacks the module.
    Handle<PropertySet> withPathTo = WriteChain("door", {"module_path_to.prop"});
    Ptr<Agent> door = mpScene->CreateAgent(String("door"), withPathTo, Vector3(1, 0, 0), Quaternion(), false, false);
    Ptr<Agent> plain = mpScene->CreateAgent(String("plain"), WriteChain("plain", {}), Vector3(2, 0, 0), Quaternion(),
                                            false, false);
    PropertySet::RunDeferredCallbacks();
    PathTo* pDoor = PathTo::Find(door.Get());
    ASSERT_NE(pDoor, nullptr);
    pDoor->mRadius = 0.5f;
    // The vector is 2 long on purpose: only its direction may count, so the result is 1 + 0.5 =
    // 1.5 on x and not 1 + 2 * 0.5 = 2.
    pDoor->mUseDir = Vector3(2, 0, 0);
    // Only the door's radius (the hero has no path-to module), along +x scaled to length 0.5.
    EXPECT_EQ(Run("local v = PathAgentGetUsePosition('hero', 'door') return v.x, v.y, v.z"),
              (Results{"1.5", "0", "0"}));
    // A target without a path-to module: its local +z, at the door's own radius.
    EXPECT_EQ(Run("local v = PathAgentGetUsePosition('door', 'plain') return v.x, v.y, v.z"),
              (Results{"2", "0", "0.5"}));
    // Neither agent has a path-to module, so both radii are 0 and the result is the target's own
    // position.
    EXPECT_EQ(Run("local v = PathAgentGetUsePosition('hero', 'plain') return v.x, v.y, v.z"),
              (Results{"2", "0", "0"}));
    // A missing target gives the zero vector, not nil, so the script can still read x, y and z.
    EXPECT_EQ(Run("local v = PathAgentGetUsePosition('door', 'nobody') return v.x, v.y, v.z"),
              (Results{"0", "0", "0"}));
}
