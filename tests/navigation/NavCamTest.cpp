// The navigation camera: which agents get one, its keys, the orbit limits, the dead zone and
// the easing until everything settles, and the search for the best animation time.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "NavigationTestUtil.h"
#include "animation/AnimationEngineSteps.h"
#include "animation/AnimationManager.h"
#include "animation/KeyframedValue.h"
#include "animation/PlaybackController.h"
#include "chore/Chore.h"
#include "chore/ChoreInst.h"
#include "navigation/Mover.h"
#include "navigation/NavCam.h"
#include "platform/GameLoop.h"
#include "resources/HandleObjectInfoTable.h"
#include "streams/ResourceAddressRegistry.h"
#include "support/ConsoleLines.h"

namespace
{
// The time Frame advances. SetUp gives it the clock's last real reading, so it doesn't start from
// zero.
uint32_t sNavCamNow = 0;
uint32_t NavCamFakeMilliseconds()
{
    return sNavCamNow;
}

// A scene with a target 10 units along +z and, once NewNavCam is called, a camera at the origin.
// SetKey changes the camera as game data would, through its agent's properties, and Frame runs the
// engine steps that carry the result to the node.
class NavCamTest : public NavigationFixture
{
protected:
    void SetUp() override
    {
        NavigationFixture::SetUp();
        RegisterAnimationGameTypes();
        InitializeContributionOnes();
        // Read while the clock still has its own source, so that the fake time goes on from the
        // same point.
        sNavCamNow = FrameClock::ReadMilliseconds();
        FrameClock::SetTimeSource(&NavCamFakeMilliseconds);
        FrameClock::SetTimeScale(1.0f);
        mpScene = NewScene("room");
        mTarget = mpScene->CreateAgent(String("target"), WriteChain("target", {}), Vector3(0, 0, 10), Quaternion(), false,
                                       false);
        PropertySet::RunDeferredCallbacks();
    }
    void TearDown() override
    {
        // Controllers are killed and deleted while both agents still exist, and the agents are
        // released before the base fixture goes down. The animations and chores aren't touched
        // here; they are members and go with the fixture object.
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        FrameClock::SetTimeSource(nullptr);
        mTarget = nullptr;
        mCamera = nullptr;
        NavigationFixture::TearDown();
    }

    // A camera agent with the navigation camera, made the scene's active camera.
    NavCam* NewNavCam(const char* name = "cam_nav", bool cameraModule = true)
    {
        // Builds the agent's parent list. With module_camera.prop left out, the agent has the
        // navigation module but isn't a camera, which is the case where no NavCam is expected.
        std::vector<const char*> parents{"module_nav_cam.prop"};
        if (cameraModule)
            parents.push_back("module_camera.prop");
        // Replaces mCamera, so SetKey and TargetScreenX work on the camera made last. A test that
        // calls this twice must keep that in mind.
        mCamera = mpScene->CreateAgent(String(name), WriteChain(name, parents), Vector3(), Quaternion(), false, false);
        // The callbacks queued by creating the agent run before the lookups below, so those see
        // the agent with its modules in place.
        PropertySet::RunDeferredCallbacks();
        if (Camera* pCamera = GetAgentCamera(mCamera.Get()))
            mpScene->PushCamera(pCamera);
        return NavCam::Find(mCamera.Get());
    }

    // The argument's own type becomes the type of the stored value, so callers must write 0.0f and
    // not 0 for a float key. The callbacks run before the return, which lets a test check the
    // camera's members on the very next line.
    void SetKey(const char* key, const auto& value)
    {
        mCamera->GetAgentProps()->SetKeyValue(Symbol(key), value);
        PropertySet::RunDeferredCallbacks();
    }

    // One frame of the engine's own steps: the navigation cameras, then the movers.
    void Frame(uint32_t milliseconds = 50)
    {
        // Time moves first, then the controllers advance by the new frame time, then the cameras
        // work out their placement, and the movers write it to the nodes. With the last two
        // swapped, a node would show the camera's output a frame late.
        sNavCamNow += milliseconds;
        FrameClock::Tick();
        PlaybackController::UpdateAll(FrameClock::GetFrameTime(), FrameClock::GetFrameTime());
        const EngineStepTable& steps = GameLoop::Get().GetUpdateSteps();
        for (const char* step : {"Navigation Camera", "Movers"})
        {
            // A failed ASSERT leaves Frame but not the test that called it, so the test goes on
            // with the step not run.
            ASSERT_TRUE(steps.HasAction(step)) << step;
            steps.Get(steps.Find(step)).mAction();
        }
    }

    // The target's place across the screen, with 0.5 at the centre. Moving the target toward +x
    // makes the number smaller. The camera node is invalidated first so that the projection uses
    // the latest transform.
    float TargetScreenX()
    {
        Camera* pCamera = GetAgentCamera(mCamera.Get());
        mCamera->mpNode->Invalidate();
        return pCamera->GetScreenPosFromWorldPos(mTarget->mpNode->GetGlobalTransform().mTrans).x;
    }

    Scene* mpScene = nullptr;
    Ptr<Agent> mTarget;
    Ptr<Agent> mCamera;
    // Animations and chores a test makes: a Ptr does not own an animation, and the table hands a
    // registered runtime chore back to whoever registered it. Freed after TearDown.
    std::vector<std::unique_ptr<Animation>> mAnimations;
    std::vector<std::unique_ptr<Chore>> mChores;
};
} // namespace

// Makes two agents in turn: one without the camera module, which gets no NavCam, and one with it,
// whose members must already hold the module's values before a test sets a key.
TEST_F(NavCamTest, OnlyCameraAgentsGetOneAndTheModuleDefaultsReplaceTheConstructors)
{
    EXPECT_EQ(NewNavCam("cam_plain", false), nullptr);
    NavCam* pNavCam = NewNavCam();
    ASSERT_NE(pNavCam, nullptr);
    EXPECT_FLOAT_EQ(pNavCam->mHorizontalTriggerPercentage, 0.4f);
    EXPECT_FLOAT_EQ(pNavCam->mVerticalTriggerPercentage, 0.4f);
    EXPECT_EQ(pNavCam->mMode.mVal, NavCam::eLookAt);
    EXPECT_EQ(std::string(pNavCam->mTargetAgentNodeName.c_str()), "LookHere");
    // No key names this agent; the value is the camera agent's own name.
    EXPECT_EQ(std::string(pNavCam->mDynamicConversationReferenceAgent.c_str()), "cam_nav");
    EXPECT_NE(pNavCam->mpCamera, nullptr);
    ASSERT_TRUE(pNavCam->mpController);
    EXPECT_EQ(pNavCam->mpController->mPriority, -1000);
    // The camera agent got a mover and an animation manager with it.
    EXPECT_NE(Mover::Find(mCamera.Get()), nullptr);
    EXPECT_NE(AnimationManager::Find(mCamera.Get()), nullptr);

    // A key set after the camera is bound reaches its member through the property callback, with
    // no frame needed.
    SetKey("NavCam - Trigger Horizontal Percentage", 0.3f);
    EXPECT_FLOAT_EQ(pNavCam->mHorizontalTriggerPercentage, 0.3f);
    SetKey("NavCam - Reset on Activate", false);
    // The reset is pending on a new camera until a frame uses it. Setting the key to false
    // withdraws it without running a frame.
    EXPECT_FALSE(pNavCam->mbResetPending);
}

// Covers both routes for an offset: clamped on the spot when the limits are in, or held until a
// later pass when they aren't.
TEST_F(NavCamTest, OrbitOffsetsAreClampedOnceBothLimitsAreKnown)
{
    NavCam* pNavCam = NewNavCam();
    ASSERT_NE(pNavCam, nullptr);
    // After binding both limits are in: an offset is clamped at once.
    const struct
    {
        Polar in;
        Polar out;
    } cases[] = {{{20000, 0, 0}, {9999, 0, 0}}, {{0, 0, 0}, {0.0001f, 0, 0}}, {{5, 1, -1}, {5, 1, -1}}};
    for (const auto& c : cases)
    {
        // Beyond the limit, 20000 comes down to 9999. A radius of 0 goes up to 0.0001, so the
        // camera can't sit exactly on the point it orbits. The third offset lies inside the limits
        // and stays as it is.
        SetKey("NavCam - Orbit Offset", c.in);
        EXPECT_TRUE(pNavCam->mOrbitPos.IsEqual(c.out)) << c.in.mR;
    }
    // An offset before the limits is held, then applied clamped by the next pass.
    pNavCam->mOrbitFlags = 0;
    // Clearing the flags makes the camera forget that limits were given, so the new offset isn't
    // applied. mOrbitPos still shows (5, 1, -1) from the last case above.
    pNavCam->SetOrbitOffset(Polar{20000, 0, 0});
    EXPECT_TRUE(pNavCam->mOrbitPos.IsEqual(Polar{5, 1, -1}));
    // Giving the two limits doesn't apply the held offset either. That waits for the navigation
    // camera step inside Frame, which turns the radius of 20000 into 9999.
    pNavCam->SetOrbitMin(Polar{0.0001f, -99999, -99999});
    pNavCam->SetOrbitMax(Polar{9999, 99999, 99999});
    EXPECT_TRUE(pNavCam->mOrbitPos.IsEqual(Polar{5, 1, -1}));
    Frame();
    EXPECT_TRUE(pNavCam->mOrbitPos.IsEqual(Polar{9999, 0, 0}));
    // Crossed limits: the maximum wins.
    pNavCam->SetOrbitMin(Polar{10, 0, 0});
    pNavCam->SetOrbitMax(Polar{5, 0, 0});
    pNavCam->SetOrbitOffset(Polar{1, 0, 0});
    // Shows the order of the clamp: 1 is raised to the minimum of 10, then cut to the maximum of
    // 5. The other order would end at 10.
    EXPECT_FLOAT_EQ(pNavCam->mOrbitPos.mR, 5.0f);
}

// No animation is set, and the controller's length then acts as 1: -3 becomes 0, 0.5 stays, and 7
// becomes 1.
TEST_F(NavCamTest, AnimationTimeIsClampedToTheControllersLength)
{
    NavCam* pNavCam = NewNavCam();
    ASSERT_NE(pNavCam, nullptr);
    for (const auto& c : {std::pair<float, float>{-3.0f, 0.0f}, {0.5f, 0.5f}, {7.0f, 1.0f}})
    {
        SetKey("NavCam - Animation Time", c.first);
        EXPECT_FLOAT_EQ(pNavCam->mAnimationTime, c.second) << c.first;
    }
}

// Goes from a camera at rest to one that chases its target and comes to rest again. It checks that
// rest is exact, that the turn has no overshoot, and that it stops by itself.
TEST_F(NavCamTest, TheDeadZoneKeepsASettledCameraAndATargetOutsideTurnsItUntilAllSettle)
{
    NavCam* pNavCam = NewNavCam();
    ASSERT_NE(pNavCam, nullptr);
    SetKey("NavCam - Target Agent", String("target"));
    SetKey("NavCam - Target Agent Node", String(""));
    // With no offset the camera aims at the agent's origin, the same point TargetScreenX projects,
    // so a centred target reads 0.5.
    SetKey("NavCam - Target Offset", Vector3());
    // The first frame snaps (a reset is pending) and settles.
    Frame();
    Frame();
    EXPECT_FALSE(pNavCam->mbResetPending);
    EXPECT_FALSE(pNavCam->mbMoving);
    EXPECT_NEAR(TargetScreenX(), 0.5f, 1e-3f);
    // Compared for equality and not within a tolerance: a settled camera must leave its transform
    // alone, and even a tiny drift from frame to frame would fail.
    const Transform settled = mCamera->mpNode->GetLocalTransform();
    for (int i = 0; i < 3; ++i)
        Frame();
    EXPECT_EQ(mCamera->mpNode->GetLocalTransform(), settled);

    // Move the target until it stands at about 0.35 across the screen.
    float x = 0.0f;
    // Slides the target sideways in steps of 0.25 without running a frame, so the camera doesn't
    // react on the way. The assertion after the loop catches the case where 20 units weren't
    // enough.
    for (x = 0.5f; x < 20.0f; x += 0.25f)
    {
        mTarget->mpNode->SetLocalTransform(Transform(Quaternion(), Vector3(x, 0, 10)));
        mTarget->mpNode->Invalidate();
        if (TargetScreenX() < 0.36f)
            break;
    }
    // The trigger percentage is 0.4 by default, so a target left of 0.4 is outside the dead zone
    // and the next frame has to start a move.
    ASSERT_LT(TargetScreenX(), 0.4f);
    int frames = 0;
    float previous = TargetScreenX();
    Frame();
    EXPECT_TRUE(pNavCam->mbMoving);
    // The limit of 400 frames, or 20 s, ends the loop if the camera doesn't settle; the check on
    // mbMoving after it then fails.
    while (pNavCam->mbMoving && frames < 400)
    {
        // Read before the next Frame, so now and previous are one frame apart. The value should
        // climb from about 0.35 toward 0.5, with a small allowance for rounding.
        const float now = TargetScreenX();
        // Frame by frame the camera turns toward the target, never past it.
        EXPECT_GE(now, previous - 1e-4f) << frames;
        EXPECT_LE(now, 0.5f + 1e-3f) << frames;
        previous = now;
        Frame();
        ++frames;
    }
    EXPECT_FALSE(pNavCam->mbMoving);
    // More than three frames shows that the camera eased into place. A snap would have been over
    // at once.
    EXPECT_GT(frames, 3);
    EXPECT_GT(TargetScreenX(), 0.4f);
    // The camera stayed where it was: look-at only turns it.
    EXPECT_NEAR(mCamera->mpNode->GetLocalTransform().mTrans.Length(), 0.0f, 1e-4f);
}

// Two ways to do without easing: a dampening of zero reaches the goal in a single frame, and a
// locked camera doesn't go there at all.
TEST_F(NavCamTest, DampenZeroJumpsAndALockedCameraKeepsItsOutput)
{
    NavCam* pNavCam = NewNavCam();
    ASSERT_NE(pNavCam, nullptr);
    SetKey("NavCam - Target Agent", String("target"));
    SetKey("NavCam - Target Agent Node", String(""));
    SetKey("NavCam - Target Offset", Vector3());
    Frame();
    SetKey("NavCam - Dampen", 0.0f);
    // At (10, 0, 10) the target stands 45 degrees to the side of a camera at the origin that
    // looked along +z. One frame must cover the whole turn.
    mTarget->mpNode->SetLocalTransform(Transform(Quaternion(), Vector3(10, 0, 10)));
    mTarget->mpNode->Invalidate();
    Frame();
    EXPECT_FALSE(pNavCam->mbMoving);
    EXPECT_NEAR(TargetScreenX(), 0.5f, 1e-3f);

    SetKey("NavCam - Locked", true);
    // A copy of the value and not a reference, so the comparison after the two frames is with the
    // output as it was when the lock was set.
    const Transform output = pNavCam->mpTransformValue->mValue;
    mTarget->mpNode->SetLocalTransform(Transform(Quaternion(), Vector3(-10, 0, 10)));
    mTarget->mpNode->Invalidate();
    // The lambda wraps the mode in an EnumMode so that the key is stored with that type. Both the
    // target and the mode change here, and neither may alter the locked output.
    SetKey("NavCam - Mode", [] {
        NavCam::EnumMode mode;
        mode.mVal = NavCam::eOrbit;
        return mode;
    }());
    Frame();
    Frame();
    EXPECT_EQ(pNavCam->mpTransformValue->mValue, output);
}

// Guards the test for having arrived. Measured without care, the angle between q and -q comes out
// as a full turn, and the camera would go on moving toward an orientation it already has.
TEST_F(NavCamTest, AnOppositeSignQuaternionCountsAsSettled)
{
    NavCam* pNavCam = NewNavCam();
    ASSERT_NE(pNavCam, nullptr);
    SetKey("NavCam - Target Agent", String("target"));
    SetKey("NavCam - Target Agent Node", String(""));
    SetKey("NavCam - Target Offset", Vector3());
    Frame();
    ASSERT_FALSE(pNavCam->mbMoving);
    // The same orientation with the opposite sign: 2·acos(−1) is 360°, within 1.5° of a turn.
    Transform xf = mCamera->mpNode->GetLocalTransform();
    xf.mRot = -xf.mRot;
    mCamera->mpNode->SetLocalTransform(xf);
    mCamera->mpNode->Invalidate();
    // Set by hand so that Update has a move to finish; the camera had settled in the frame above.
    pNavCam->mbMoving = true;
    // Update is called directly and not through Frame. The movers would otherwise write the
    // camera's placement to the node again and could undo the flipped sign.
    pNavCam->Update();
    EXPECT_FALSE(pNavCam->mbMoving);
}

// Feeds tracks straight into the camera's members to test the search alone: a track that doesn't
// show the target, one that does, and an animation without length.
TEST_F(NavCamTest, TheBestTimeSearchClampsWhenTheTargetIsNeverSeen)
{
    NavCam* pNavCam = NewNavCam();
    ASSERT_NE(pNavCam, nullptr);
    SetKey("NavCam - Target Agent", String("target"));
    Frame();
    // The target is set as a name, and the frame above gives the camera its chance to find the
    // agent. The search has nothing to work for without it.
    ASSERT_TRUE(pNavCam->mpTarget);
    // A camera track that slides along x looking ahead (+z), the target always far outside its
    // view to the side, nearest the line of sight at its end.
    auto* pTrack = new KeyframedValue<Transform>();
    pTrack->mName = Symbol("absoluteNode");
    pTrack->AddKey(0.0f, Transform(Quaternion(), Vector3(-500, 0, 0)), eTangentKnot);
    pTrack->AddKey(2.0f, Transform(Quaternion(), Vector3(-100, 0, 0)), eTangentKnot);
    mAnimations.emplace_back(new Animation());
    Ptr<Animation> animation(mAnimations.back().get());
    animation->mLength = 2.0f;
    animation->AddValue(pTrack);
    // The animation, the track within it and the controller's length are three separate members.
    // Set by hand like this, they must be kept in step.
    pNavCam->mpAnimation = animation;
    pNavCam->mpAnimTransformValue = Ptr<AnimationValueInterfaceBase>(pTrack);
    pNavCam->mpController->SetLength(2.0f);
    pNavCam->mAnimationMinTime = 0.0f;
    pNavCam->mAnimationMaxTime = 1.5f;
    const Vector3 target(0, 0, 10);
    // Closest to the line of sight at 1.9 s; clamped to the maximum.
    EXPECT_FLOAT_EQ(pNavCam->FindBestAnimationTime(target), 1.5f);
    // With the maximum out of the way the result is 1.9 and not 2.0, although the track comes
    // nearest at its end: the last time the search weighs lies just short of the animation's
    // length.
    pNavCam->mAnimationMaxTime = 1000.0f;
    EXPECT_NEAR(pNavCam->FindBestAnimationTime(target), 1.9f, 1e-4f);
    // A track that shows the target: the time that centres it best wins.
    auto* pToward = new KeyframedValue<Transform>();
    // Slides from x = -2 to x = 2 in 2 s and so passes x = 0, right in front of the target, at 1.0
    // s.
    pToward->mName = Symbol("absoluteNode");
    pToward->AddKey(0.0f, Transform(Quaternion(), Vector3(-2, 0, 0)), eTangentKnot);
    pToward->AddKey(2.0f, Transform(Quaternion(), Vector3(2, 0, 0)), eTangentKnot);
    // Swaps the track alone; mpAnimation and its length of 2 s stay as they were. The new track
    // isn't added to the animation, so the test has to delete it.
    pNavCam->mpAnimTransformValue = Ptr<AnimationValueInterfaceBase>(pToward);
    EXPECT_NEAR(pNavCam->FindBestAnimationTime(target), 1.0f, 2e-4f);
    // An animation of length 0 samples nothing: the maximum time.
    animation->mLength = 0.0f;
    // A maximum of 7 differs from the earlier results, so getting it back shows that it comes from
    // the limit and isn't left over.
    pNavCam->mAnimationMaxTime = 7.0f;
    EXPECT_FLOAT_EQ(pNavCam->FindBestAnimationTime(target), 7.0f);
    // Both members are cleared before pToward is deleted, so the camera isn't left with a pointer
    // to a freed track.
    pNavCam->mpAnimation = nullptr;
    pNavCam->mpAnimTransformValue = nullptr;
    delete pToward;
}

// The three cases pin the order of choice. With alpha and beta neither special name is there, so
// the first agent wins; default beats an earlier alpha; and cam_nav, the camera's own name, beats
// an earlier default.
TEST_F(NavCamTest, AChoreCameraAnimationPlaysThroughTheAgentNamedForTheCameraElseDefaultElseTheFirst)
{
    RegisterChoreTypes();
    NavCam* pNavCam = NewNavCam();
    ASSERT_NE(pNavCam, nullptr);
    const struct
    {
        std::vector<const char*> agents;
        const char* chosen;
    } cases[] = {
        {{"alpha", "beta"}, "alpha"},
        {{"alpha", "default"}, "default"},
        {{"default", "cam_nav"}, "cam_nav"},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        // The fixture keeps the chore, because the camera and the handle table go on referring to
        // it after this pass of the loop.
        mChores.emplace_back(new Chore());
        Chore* pChore = mChores.back().get();
        pChore->mName = "camera.chore";
        pChore->mLength = 3.0f;
        for (const char* agent : c.agents)
            pChore->AddAgent(String(agent));
        // The counter gives each pass its own resource name, camera0.chore and so on, so a new
        // chore doesn't meet the one registered before it.
        const std::string file = "camera" + std::to_string(n++) + ".chore";
        HandleBase handle = HandleObjectInfoTable::Get()->AddRuntimeObject(
            GetMetaClassDescription<Chore>(), pChore, false, ResourceAddress(Symbol(file.c_str()), eResourceScheme_Locator));
        AnimOrChore animation;
        animation.SetChore(handle);
        SetKey("NavCam - Animation", animation);
        // The instance hangs on the camera as object data. Setting the key again replaces it,
        // which is why it is fetched anew in each pass.
        auto* pInst = pNavCam->GetObjData<ChoreAgentInst>(Symbol());
        ASSERT_NE(pInst, nullptr) << c.chosen;
        ASSERT_NE(pInst->GetChoreAgent(), nullptr);
        EXPECT_EQ(std::string(pInst->GetChoreAgent()->GetAgentName().c_str()), c.chosen);
        // The camera's animation is a member of the instance and not a separate object, so it is
        // valid only while the instance lives. The checks after the loop make sure that both go
        // together.
        EXPECT_EQ(pNavCam->mpAnimation.Get(), &pInst->mAnimation);
        EXPECT_FLOAT_EQ(pNavCam->mpController->mLength, 3.0f);
        EXPECT_TRUE(pNavCam->mbMoving);
    }
    // No animation: the instance goes.
    SetKey("NavCam - Animation", AnimOrChore());
    EXPECT_EQ(pNavCam->GetObjData<ChoreAgentInst>(Symbol()), nullptr);
    EXPECT_EQ(pNavCam->mpAnimation.Get(), nullptr);
}

// The animation is still accepted when it has no track to place the camera. The camera holds it
// with a null transform track, and the console gets one line that names the file.
TEST_F(NavCamTest, ACameraAnimationWithoutAbsoluteNodeIsReportedByItsName)
{
    NavCam* pNavCam = NewNavCam();
    ASSERT_NE(pNavCam, nullptr);
    // Only a field of view: nothing places the camera.
    auto* pFov = new KeyframedValue<float>();
    pFov->mName = Symbol("Field of View");
    pFov->AddKey(0.0f, 40.0f, eTangentKnot);
    mAnimations.emplace_back(new Animation());
    Animation* pAnimation = mAnimations.back().get();
    pAnimation->mLength = 1.0f;
    pAnimation->AddValue(pFov);
    // The address is made through the registry's NameSymbol and not a bare Symbol, as the console
    // line is searched for this file name below.
    HandleBase handle = HandleObjectInfoTable::Get()->AddRuntimeObject(
        GetMetaClassDescription<Animation>(), pAnimation, false,
        ResourceAddress(ResourceAddressRegistry::NameSymbol("no_node_camera.anm"), eResourceScheme_Locator));
    // Has to exist before the key is set, since the report is written while SetKey runs the
    // callbacks.
    TestConsole::Recorder console;
    AnimOrChore animation;
    animation.SetAnimation(handle);
    SetKey("NavCam - Animation", animation);
    EXPECT_EQ(pNavCam->mpAnimation.Get(), pAnimation);
    EXPECT_EQ(pNavCam->mpAnimTransformValue.Get(), nullptr);
    EXPECT_EQ(console.Find("no_node_camera.anm").size(), 1u) << console.All();
    // Takes the animation off the camera while it still exists; the fixture frees it later.
    SetKey("NavCam - Animation", AnimOrChore());
}

// Fixes two things that other code can lean on: the order in which the members are described, and
// the pool that the description's New and Delete use.
TEST_F(NavCamTest, DescribedInItsOrderAndMadeFromItsOwnPool)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<NavCam>();
    std::vector<std::string> names;
    // Follows the description's linked list and compares it whole, so an added, missing or moved
    // member fails the test.
    for (MetaMemberDescription* m = pDesc->mpFirstMember; m; m = m->mpNextMember)
        names.push_back(m->mpName);
    EXPECT_EQ(names, (std::vector<std::string>{"mpAgent", "mMode", "mHomePos", "mpTarget", "mTargetOffset", "mbMoving",
                                               "mhNavCamAnim", "mAnimationTime", "mHorizontalTriggerPercentage",
                                               "mVerticalTriggerPercentage", "mDampenValue", "mOrbitPos", "mOrbitMax",
                                               "mOrbitMin", "mMinMoveAmount", "mMinRotateAmount", "mbOrbitRelative"}));

    MemoryPool& pool = NavCam::GetPool();
    EXPECT_STREQ(pool.GetName(), "NavCam");
    EXPECT_EQ(pool.GetElementSize(), int32_t(sizeof(NavCam)));
    EXPECT_EQ(pool.GetGrowthCount(), 32);
    // Taken before the cameras are made, so the check at the end asks that the pool returns to
    // this level and doesn't assume it was empty.
    const size_t usedBefore = pool.GetUsedBytes();
    // 64 in the first chunk, 32 in each further one: a hundred cameras need at least three.
    std::vector<void*> cameras;
    for (int i = 0; i < 100; ++i)
        cameras.push_back(pDesc->New());
    for (void* p : cameras)
        ASSERT_TRUE(pool.Owns(p));
    // Two chunks hold 64 + 32 = 96 cameras, four too few for a hundred. A third brings the room to
    // 128, which is what the capacity formula below gives for three chunks.
    EXPECT_GE(pool.GetChunkCount(), 3);
    EXPECT_EQ(pool.GetCapacityBytes(), size_t(64 + 32 * (pool.GetChunkCount() - 1)) * size_t(pool.GetBlockStride()));
    EXPECT_EQ(NavCam::GetCount(), 100);
    // Deleted through the description, the counterpart of New, so the blocks go back to the pool
    // and the count of live cameras drops to zero.
    for (void* p : cameras)
        pDesc->Delete(p);
    EXPECT_EQ(pool.GetUsedBytes(), usedBefore);
    EXPECT_EQ(NavCam::GetCount(), 0);
}

// Sets up a camera with values unlike the defaults, copies it through its description, and then
// checks the two apart: what is shared, what is duplicated, and what the copy must do without.
TEST_F(NavCamTest, ACopyKeepsTheSettingsAndTargetButNotTheAgentsBinding)
{
    NavCam* pNavCam = NewNavCam();
    ASSERT_NE(pNavCam, nullptr);
    NavCam::EnumMode orbit;
    orbit.mVal = NavCam::eOrbit;
    SetKey("NavCam - Mode", orbit);
    SetKey("NavCam - Target Agent", String("target"));
    SetKey("NavCam - Target Offset", Vector3(0, 1, 0));
    SetKey("NavCam - Dampen", 2.5f);
    SetKey("NavCam - Orbit Min", Polar(1.0f, -1.0f, -0.5f));
    SetKey("NavCam - Orbit Max", Polar(9.0f, 1.0f, 0.5f));
    SetKey("NavCam - Orbit Offset", Polar(4.0f, 0.25f, 0.125f));
    DCArray<String> interesting;
    interesting.Add(String("target"));
    SetKey("NavCam - Interesting Agents", interesting);
    Frame();
    // Makes sure the target has been found before the copy is made; otherwise the check on the
    // copy's target would mean little.
    ASSERT_TRUE(pNavCam->mpTarget.Get() == mTarget.Get());

    MetaClassDescription* pDesc = GetMetaClassDescription<NavCam>();
    // Takes raw memory from the class's own operator new and builds the copy in it. The copy can
    // then be ended with the description's Delete, like a camera that New made.
    void* block = NavCam::operator new(sizeof(NavCam));
    pDesc->CopyConstruct(block, pNavCam);
    auto* pCopy = static_cast<NavCam*>(block);
    EXPECT_EQ(NavCam::GetCount(), 2);
    EXPECT_EQ(pCopy->mMode.mVal, NavCam::eOrbit);
    EXPECT_EQ(std::string(pCopy->mTargetAgentName.c_str()), "target");
    EXPECT_TRUE(pCopy->mpTarget.Get() == mTarget.Get());
    EXPECT_EQ(pCopy->mTargetOffset, Vector3(0, 1, 0));
    EXPECT_EQ(pCopy->mDampenValue, 2.5f);
    EXPECT_EQ(pCopy->mOrbitPos.mR, pNavCam->mOrbitPos.mR);
    EXPECT_EQ(pCopy->mOrbitMin.mTheta, -1.0f);
    EXPECT_EQ(pCopy->mOrbitMax.mR, 9.0f);
    // The flags tell which orbit limits and offsets have been given, so they must travel with the
    // values, or the copy would treat its limits as unknown.
    EXPECT_EQ(pCopy->mOrbitFlags, pNavCam->mOrbitFlags);
    ASSERT_EQ(pCopy->mInterestingAgents.GetSize(), 1);
    EXPECT_EQ(pCopy->mpTransformValue->mValue.mTrans, pNavCam->mpTransformValue->mValue.mTrans);
    // Values of its own; the original's stay where they were.
    EXPECT_NE(pCopy->mpTransformValue, pNavCam->mpTransformValue);
    EXPECT_NE(pCopy->mpFieldOfViewValue, pNavCam->mpFieldOfViewValue);
    // The list holds the transform first and the field of view second. The copy's list must point
    // at the copy's own two values: with the original's pointers in it, one camera would drive the
    // other and deleting either would leave the other dangling.
    ASSERT_EQ(pCopy->mValues.GetSize(), 2);
    EXPECT_EQ(pCopy->mValues[0].Get(), pCopy->mpTransformValue);
    EXPECT_EQ(pCopy->mValues[1].Get(), pCopy->mpFieldOfViewValue);
    ASSERT_EQ(pNavCam->mValues.GetSize(), 2);
    EXPECT_EQ(pNavCam->mValues[0].Get(), pNavCam->mpTransformValue);
    // Unbound: no agent, no controller; a key change reaches only the original.
    EXPECT_FALSE(pCopy->mpAgent);
    EXPECT_FALSE(pCopy->mpController);
    EXPECT_EQ(pCopy->mpCamera, nullptr);
    // The copy isn't tied to the agent's properties, so the new value of 7 reaches the original
    // and the copy keeps 2.5.
    SetKey("NavCam - Dampen", 7.0f);
    EXPECT_EQ(pNavCam->mDampenValue, 7.0f);
    EXPECT_EQ(pCopy->mDampenValue, 2.5f);

    // The copy goes while the original is still bound. Its destructor must not take away callbacks
    // that it didn't add, which the last key change checks.
    pDesc->Delete(pCopy);
    EXPECT_EQ(NavCam::GetCount(), 1);
    EXPECT_EQ(NavCam::Find(mCamera.Get()), pNavCam);
    SetKey("NavCam - Dampen", 3.0f);
    EXPECT_EQ(pNavCam->mDampenValue, 3.0f) << "the copy's end leaves the original's callbacks";
}

// The camera's target is a described weak agent reference: it sits after the home position, a
// copy made through its description shares the agent's slot, and that copy reads null once the
// agent is gone.
TEST_F(NavCamTest, TheTargetIsDescribedAsAWeakAgentReference)
{
    NavCam* pNavCam = NewNavCam();
    ASSERT_NE(pNavCam, nullptr);
    MetaClassDescription* pDesc = GetMetaClassDescription<NavCam>();
    MetaMemberDescription* pHome = pDesc->GetMemberDescription("mHomePos");
    ASSERT_NE(pHome, nullptr);
    // The member that follows mHomePos in the list, so the position is tested along with the name.
    MetaMemberDescription* pTarget = pHome->mpNextMember;
    ASSERT_NE(pTarget, nullptr);
    EXPECT_STREQ(pTarget->mpName, "mpTarget");
    ASSERT_NE(pTarget->mpMemberDesc, nullptr);
    EXPECT_STREQ(pTarget->mpMemberDesc->GetName(), "WeakPtr<Agent>");
    ASSERT_NE(pTarget->mpNextMember, nullptr);
    EXPECT_STREQ(pTarget->mpNextMember->mpName, "mTargetOffset");

    Ptr<Agent> other = mpScene->CreateAgent(String("other"), WriteChain("other", {}), Vector3(), Quaternion(), false, false);
    ASSERT_TRUE(other);
    pNavCam->mpTarget = other.Get();
    // The slot is what weak references share, and it must exist once the camera's target refers to
    // the agent. The count is read after that, so the copy below should add exactly one.
    ASSERT_NE(other->mpWeakPointerSlot, nullptr);
    const int32_t before = other->mpWeakPointerSlot->mRefCount;
    MetaClassDescription* pWeak = pTarget->mpMemberDesc;
    auto* pCopy = static_cast<WeakPtr<Agent>*>(pWeak->New());
    ASSERT_NE(pCopy, nullptr);
    EXPECT_EQ(pCopy->Get(), nullptr);
    // Ends the empty reference that New made but keeps its memory, so CopyConstruct can build a
    // new one in the same place. Delete at the end of the test then frees it as usual.
    pWeak->Destroy(pCopy);
    // Finds the source by the described offset and not by naming the member, so a wrong mOffset
    // would show up here.
    pWeak->CopyConstruct(pCopy, reinterpret_cast<const char*>(pNavCam) + pTarget->mOffset);
    EXPECT_EQ(pCopy->Get(), other.Get());
    EXPECT_EQ(other->mpWeakPointerSlot->mRefCount, before + 1);
    pNavCam->mpTarget.Clear();
    // Keeps the bare address, as the test's own strong reference is dropped on the next line and
    // the agent is still needed for the delete request.
    Agent* pOther = other.Get();
    other = nullptr;
    mpScene->QueueAgentDelete(Ptr<Agent>(pOther));
    // The request only queues the agent; it is removed here. From then on the copy has to read
    // null and must not hand out the old address.
    mpScene->ProcessAgentDeletes();
    EXPECT_EQ(Agent::FindAgent(Symbol("other")), nullptr);
    EXPECT_EQ(pCopy->Get(), nullptr) << "the copy outlives the agent and reads null";
    pWeak->Delete(pCopy);
}
