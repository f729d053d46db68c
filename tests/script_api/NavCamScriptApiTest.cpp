// The navigation-camera script functions against a real navigation camera on a camera agent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../navigation/NavigationTestUtil.h"
#include "LuaResultsTestUtil.h"
#include "animation/Animation.h"
#include "animation/AnimationEngineSteps.h"
#include "animation/KeyframedValue.h"
#include "animation/PlaybackController.h"
#include "chore/Chore.h"
#include "navigation/NavCam.h"
#include "platform/GameLogic.h"
#include "scene/AnimOrChore.h"
#include "scene/SceneScript.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiRegistration.h"

namespace
{
using Results = std::vector<std::string>;

// Runs Lua camera functions against a scene that holds a camera agent with a navigation camera and
// a plain target agent. The setters write property keys on the agent, and the key callbacks carry
// the values into the NavCam, so the tests look at the stored key, the NavCam's members or both.
// Deferred callbacks have to run between a script call and a check on the NavCam; Run sees to
// that. Playing or aiming the camera takes an update as well, which comes from CameraSettle or
// NavCam::UpdateAll.
class NavCamScriptApiTest : public NavigationFixture
{
protected:
    void SetUp() override
    {
        NavigationFixture::SetUp();
        RegisterAnimationGameTypes();
        InitializeContributionOnes();
        SceneScript::InstallScriptHooks();
        RegisterScriptApiFunctions();
        ScriptManager::Initialize(false, false);
        mpScene = NewScene("room");
        // The target has no parent property sets and so no navigation camera, which lets it double
        // as the ordinary agent in the negative cases. It stands at +X as seen from the camera at
        // the origin.
        mTarget = mpScene->CreateAgent(String("target"), WriteChain("target", {}), Vector3(10, 0, 0), Quaternion(),
                                       false, false);
        mCamera = mpScene->CreateAgent(String("cam_nav"),
                                       WriteChain("cam_nav", {"module_nav_cam.prop", "module_camera.prop"}),
                                       Vector3(), Quaternion(), false, false);
        PropertySet::RunDeferredCallbacks();
        if (Camera* pCamera = GetAgentCamera(mCamera.Get()))
            mpScene->PushCamera(pCamera);
        // The tests use this pointer without checking it, so set-up stops here if the agent has no
        // navigation camera.
        mpNavCam = NavCam::Find(mCamera.Get());
        ASSERT_NE(mpNavCam, nullptr);
    }
    void TearDown() override
    {
        ScriptManager::Shutdown();
        ClearGameLogicHandle();
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        // These references are fixture members and would otherwise keep the agents alive through
        // the base fixture's tear-down.
        mTarget = nullptr;
        mCamera = nullptr;
        NavigationFixture::TearDown();
    }

    static Results Run(const std::string& code)
    {
        // The results are collected before the deferred callbacks run. A snippet that sets a key
        // and reads it back therefore sees the value as set, before those callbacks can act on it.
        Results results = luaresults::Run(ScriptManager::GetState(), code);
        PropertySet::RunDeferredCallbacks();
        return results;
    }

    int32_t StoredMode()
    {
        NavCam::EnumMode mode;
        // Starts from a known value in case the key is not found.
        mode.mVal = -1;
        mCamera->GetAgentProps()->GetKeyValue(Symbol("NavCam - Mode"), mode, true);
        return mode.mVal;
    }

    Scene* mpScene = nullptr;
    Ptr<Agent> mTarget;
    Ptr<Agent> mCamera;
    NavCam* mpNavCam = nullptr;
};
} // namespace

TEST_F(NavCamScriptApiTest, SettersReachTheNavigationCameraThroughItsKeys)
{
    EXPECT_EQ(Run("return CameraSetNavTarget('cam_nav', 'target')"), Results{});
    EXPECT_EQ(std::string(mpNavCam->mTargetAgentName.c_str()), "target");
    // The home position is given two numbers here, and the missing z becomes 0: (4, 5) is stored
    // as (4, 5, 0).
    Run("CameraSetNavTargetOffset('cam_nav', 1, 2, 3) CameraSetNavHome('cam_nav', 4, 5)");
    EXPECT_EQ(mpNavCam->mTargetOffset, Vector3(1, 2, 3));
    EXPECT_EQ(mpNavCam->mHomePos, Vector3(4, 5, 0));
    Run("CameraSetNavResetOnActivate('cam_nav', false)");
    EXPECT_FALSE(mpNavCam->mbResetOnActivate);
    Run("CameraSetNavResetOnActivate('cam_nav', true)");
    EXPECT_TRUE(mpNavCam->mbResetOnActivate);

    // A missing target or camera changes nothing.
    Run("CameraSetNavTarget('cam_nav', 'nobody') CameraSetNavTarget('nobody', 'target')");
    EXPECT_EQ(std::string(mpNavCam->mTargetAgentName.c_str()), "target");

    // The keys land on any agent, navigation camera or not.
    Run("CameraSetNavHome('target', 7, 8, 9)");
    // The target has no NavCam to inspect, so the value is read from its property set. All three
    // numbers are given this time, so z is 9.
    Vector3 home;
    EXPECT_TRUE(mTarget->GetAgentProps()->GetKeyValue(Symbol("NavCam - Home Position"), home, true));
    EXPECT_EQ(home, Vector3(7, 8, 9));
}

TEST_F(NavCamScriptApiTest, OnlyTheSixScriptModesAreTakenWholeAndCaseSensitive)
{
    // One camera serves all rows, so each row starts from the mode the row before it left. Wrong
    // case, a trailing space, an empty name and names outside the six all expect eOrbit. In the
    // last row C++ passes on a backslash and a 0, which Lua turns into a zero byte after the name;
    // the mode expected is the same as without it.
    const struct
    {
        const char* mpName;
        int32_t mExpected;
    } kCases[] = {
        {"eOrbit", NavCam::eOrbit},
        {"eorbit", NavCam::eOrbit},
        {"eOrbit ", NavCam::eOrbit},
        {"eScenePosition", NavCam::eOrbit},
        {"eDynamicConversationCamera", NavCam::eOrbit},
        {"", NavCam::eOrbit},
        {"eNone", NavCam::eNone},
        {"eLookAt", NavCam::eLookAt},
        {"eAnimation_Track", NavCam::eAnimation_Track},
        {"eAnimation_Time", NavCam::eAnimation_Time},
        {"eAnimation_Pos_ProceduralLookAt", NavCam::eAnimation_Pos_ProceduralLookAt},
        {"eAnimation_Pos_ProceduralLookAt\\0", NavCam::eAnimation_Pos_ProceduralLookAt},
    };
    for (const auto& c : kCases)
    {
        Run(std::string("CameraSetNavMode('cam_nav', '") + c.mpName + "')");
        EXPECT_EQ(StoredMode(), c.mExpected) << c.mpName;
        // Run has already delivered the callbacks, so the NavCam's own mode must agree with the
        // stored key.
        EXPECT_EQ(mpNavCam->mMode.mVal, c.mExpected) << c.mpName;
    }
}

TEST_F(NavCamScriptApiTest, TheChoreIsStoredAsAnAnimationOrChoreWithoutAnAnimation)
{
    Run("CameraSetNavChore('cam_nav', 'pan')");
    AnimOrChore stored;
    ASSERT_TRUE(mCamera->GetAgentProps()->GetKeyValue(Symbol("NavCam - Animation"), stored, true));
    // The script gave the name without an extension, and .chore was added. Only the handle's name
    // is compared, so no such chore has to exist.
    EXPECT_EQ(stored.mhChore.GetObjectName(), Symbol("pan.chore"));
    // An empty Symbol means that no animation is named.
    EXPECT_FALSE(stored.mhAnim.GetObjectName() != Symbol());
}

TEST_F(NavCamScriptApiTest, SettleUpdatesAtOnceUnlessToldFalse)
{
    Run("CameraSetNavTarget('cam_nav', 'target') CameraSetNavMode('cam_nav', 'eLookAt')");
    // Setting the target and mode does not resolve the target by itself, so the flag turning true
    // further down is the work of CameraSettle.
    ASSERT_FALSE(mpNavCam->mbTargetResolved);

    // False clears the flag and leaves the camera where it was.
    mpNavCam->mbResetPending = true;
    // The flag was raised by hand so that this call has something to clear.
    Run("CameraSettle('cam_nav', false)");
    EXPECT_FALSE(mpNavCam->mbResetPending);
    EXPECT_FALSE(mpNavCam->mbTargetResolved);

    // Only the agent: settle and update now, so the output already looks toward the target (+X)
    // instead of down +Z.
    Run("CameraSettle('cam_nav')");
    EXPECT_TRUE(mpNavCam->mbTargetResolved);
    // Rotates +Z by the camera's output rotation to get its view direction. From the origin to the
    // target at (10, 0, 0) that is (1, 0, 0), and the 0.99 bound allows about 8 degrees of error.
    const Vector3 forward = Vector3(0, 0, 1) * mpNavCam->mpTransformValue->mValue.mRot;
    EXPECT_GT(forward.x, 0.99f);

    // Unknown agents and agents without a navigation camera are left alone.
    EXPECT_EQ(Run("CameraSettle('nobody') CameraSettle('target') return 1"), Results{"1"});
}

TEST_F(NavCamScriptApiTest, SettledIsFalseOnlyForAMovingNavigationCamera)
{
    // The flag is set by hand and no update runs, so the answer comes from the flag alone. Agents
    // without a navigation camera, unknown names and a call without arguments count as settled, so
    // a script waiting on them does not wait forever.
    mpNavCam->mbMoving = true;
    EXPECT_EQ(Run("return CameraGetSettled('cam_nav'), CameraGetSettled('target'), CameraGetSettled('nobody'), "
                  "CameraGetSettled()"),
              (Results{"false", "true", "true", "true"}));
    mpNavCam->mbMoving = false;
    EXPECT_EQ(Run("return CameraGetSettled('cam_nav')"), Results{"true"});
}

// What a script reads back from "NavCam - Animation Time" after it set a time outside the camera
// animation (two seconds long): the key holds what was set until the camera's pass mirrors the
// time it plays into it; a camera that plays no set time leaves the key alone.
TEST_F(NavCamScriptApiTest, TheAnimationTimeKeyMirrorsTheClampedTimeTheCameraPlays)
{
    auto* pTrack = new KeyframedValue<Transform>();
    pTrack->mName = Symbol("absoluteNode");
    // The track moves x from -2 to 2 over the two seconds of the animation.
    pTrack->AddKey(0.0f, Transform(Quaternion(), Vector3(-2, 0, 0)), eTangentKnot);
    pTrack->AddKey(2.0f, Transform(Quaternion(), Vector3(2, 0, 0)), eTangentKnot);
    Animation animation;
    animation.mLength = 2.0f;
    animation.AddValue(pTrack);
    // The animation is a local while the NavCam is not, so this reference has to be cleared before
    // the test returns.
    mpNavCam->mpAnimation = Ptr<Animation>(&animation);
    mpNavCam->mpAnimTransformValue = Ptr<AnimationValueInterfaceBase>(pTrack);
    // The animation is put in place directly, so the controller is given the matching length by
    // hand.
    mpNavCam->mpController->SetLength(2.0f);
    Run("CameraSetNavTarget('cam_nav', 'target')");

    const struct
    {
        const char* mpWhat;
        const char* mpMode;
        const char* mpMinTime;
        const char* mpMaxTime;
        const char* mpSet;
        // False reads the key back in the same snippet that sets it; true lets a camera pass run
        // in between.
        bool mbFrame;
        const char* mpRead;
    } kRows[] = {
        {"before the pass: as set", "eAnimation_Time", "0", "1000", "12", false, "12"},
        {"past the end: the end", "eAnimation_Time", "0", "1000", "12", true, "2"},
        {"past the highest time allowed: that time", "eAnimation_Time", "0", "1.5", "12", true, "1.5"},
        {"before the start: the start", "eAnimation_Time", "0", "1000", "-3", true, "0"},
        {"a camera that plays no set time keeps it", "eLookAt", "0", "1000", "12", true, "12"},
        // The tracking camera writes its own time, the lowest allowed (8), clamped into the animation.
        {"a tracking camera's time, clamped to the animation", "eAnimation_Track", "8", "1000", "12", true, "2"},
    };
    for (const auto& row : kRows)
    {
        SCOPED_TRACE(row.mpWhat);
        // Each row sets the mode and both limits afresh, so none carry over from the row before,
        // and Run delivers them to the NavCam before the time is set.
        Run(std::string("CameraSetNavMode('cam_nav', '") + row.mpMode + "') " +
            "AgentSetProperty('cam_nav', 'NavCam - Animation Min Time', " + row.mpMinTime + ") " +
            "AgentSetProperty('cam_nav', 'NavCam - Animation Max Time', " + row.mpMaxTime + ")");
        const std::string set = std::string("AgentSetProperty('cam_nav', 'NavCam - Animation Time', ") + row.mpSet + ")";
        const std::string read = "return AgentGetProperty('cam_nav', 'NavCam - Animation Time')";
        if (!row.mbFrame)
        {
            EXPECT_EQ(Run(set + " " + read), Results{row.mpRead});
            continue;
        }
        // The frame's order: the script, the deferred key callbacks, the navigation cameras, the
        // deferred key callbacks again.
        Run(set);
        // The pass limits the time to the allowed range and the animation, then writes it into the
        // key: 12 becomes 2 with a maximum of 1000, but 1.5 with a maximum of 1.5, and -3 becomes
        // 0. In eLookAt mode the key keeps 12.
        NavCam::UpdateAll();
        PropertySet::RunDeferredCallbacks();
        EXPECT_EQ(Run(read), Results{row.mpRead});
    }
    // Drops the references while the local animation still exists. The loop uses EXPECT and not
    // ASSERT, so a failed row does not skip this step.
    mpNavCam->mpAnimation = nullptr;
    mpNavCam->mpAnimTransformValue = nullptr;
}
