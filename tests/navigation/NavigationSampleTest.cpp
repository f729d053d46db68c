// The sample scene as the build writes it, run through the engine's own frame steps: the hero
// walks from the first walk box to the second along a found path, and the sample camera, a
// navigation camera looking at the hero, turns frame by frame once the hero leaves the middle
// of the screen, until the hero is back inside its margins; and the hero walks with its own walk
// animation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "EngineTestPaths.h"
#include "NavigationTestUtil.h"
#include "animation/Animation.h"
#include "animation/AnimationEngineSteps.h"
#include "animation/AnimationManager.h"
#include "animation/PathMover.h"
#include "animation/PlaybackController.h"
#include "animation/WalkPath.h"
#include "chore/Chore.h"
#include "core/FastTempStack.h"
#include "navigation/Mover.h"
#include "navigation/NavCam.h"
#include "platform/GameLoop.h"
#include "scene/SceneDescriptions.h"
#include "scene/Skeleton.h"
#include "scene/WalkAnimator.h"
#include "scene/WalkBoxes.h"
#include "streams/TypeRegistrar.h"

namespace
{
uint32_t sNavigationSampleNow = 0;
uint32_t NavigationSampleFakeMilliseconds()
{
    return sNavigationSampleNow;
}

class NavigationSampleTest : public NavigationFixture
{
protected:
    void SetUp() override
    {
        NavigationFixture::SetUp();
        mData = std::string(ENGINE_BINARY_DIR) + "/sample-data/";
        if (access((mData + "sample.scene").c_str(), R_OK) != 0 || access((mData + "sample_camera.prop").c_str(), R_OK) != 0)
            GTEST_SKIP() << "no sample data built";
        RegisterGameTypes();
        RegisterSceneGameTypes();
        RegisterAnimationGameTypes();
        RegisterChoreTypes();
        InitializeContributionOnes();
        mSample = ResourceConcreteLocation_Directory::Create(ResourceAddressRegistry::NameSymbol("<SampleData>/"),
                                                             String(mData.c_str()), 1);
        ASSERT_TRUE(mSample);
        GetRootLocation()->AddChild(Symbol("sample data"), 50, Ptr<ResourceLogicalLocation>(mSample.Get()));
        sNavigationSampleNow = FrameClock::ReadMilliseconds();
        FrameClock::SetTimeSource(&NavigationSampleFakeMilliseconds);
        FrameClock::SetTimeScale(1.0f);
    }
    void TearDown() override
    {
        if (mpScene)
            mpScene->Close();
        mpScene = nullptr;
        mhScene = Handle<Scene>();
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        FrameClock::SetTimeSource(nullptr);
        mSample = nullptr;
        NavigationFixture::TearDown();
    }

    Agent* Find(const char* name) { return Agent::FindAgent(Symbol(name)).Get(); }

    // One frame of the engine's steps that move agents: the path mover, the navigation
    // cameras, then the movers.
    void Frame(PathMover* pWalker)
    {
        sNavigationSampleNow += 40;
        FrameClock::Tick();
        PlaybackController::UpdateAll(FrameClock::GetFrameTime(), FrameClock::GetFrameTime());
        if (pWalker)
            pWalker->Update();
        const EngineStepTable& steps = GameLoop::Get().GetUpdateSteps();
        for (const char* step : {"Navigation Camera", "Movers"})
            steps.Get(steps.Find(step)).mAction();
        PropertySet::RunDeferredCallbacks();
    }

    // Where the camera's target point (the hero raised to eye height) is on the screen.
    Vector3 HeroOnScreen()
    {
        Agent* pCamera = Find("cam_sample");
        pCamera->mpNode->Invalidate();
        const Vector3 hero = Find("hero")->mpNode->GetGlobalTransform().mTrans + Vector3(0, 1.5f, 0);
        return mpScene->GetActiveCamera()->GetScreenPosFromWorldPos(hero);
    }

    std::string mData;
    Ptr<ResourceConcreteLocation> mSample;
    Handle<Scene> mhScene;
    Scene* mpScene = nullptr;
};
} // namespace

TEST_F(NavigationSampleTest, TheHeroWalksBetweenTheBoxesAndTheCameraFollowsItBackIntoTheMiddle)
{
    ResourceAddressRegistry::NameSymbol("sample.scene");
    mhScene = Handle<Scene>(Symbol("sample.scene"));
    mpScene = mhScene.GetObject();
    ASSERT_NE(mpScene, nullptr);
    mpScene->Open();
    PropertySet::RunDeferredCallbacks();
    Agent* pCamera = Find("cam_sample");
    Agent* pHero = Find("hero");
    ASSERT_NE(pCamera, nullptr);
    ASSERT_NE(pHero, nullptr);
    ASSERT_EQ(mpScene->GetActiveCamera(), GetAgentCamera(pCamera));

    // The sample camera carries the engine's navigation camera, looking at the hero.
    NavCam* pNavCam = NavCam::Find(pCamera);
    ASSERT_NE(pNavCam, nullptr);
    EXPECT_EQ(pNavCam->mMode.mVal, NavCam::eLookAt);
    EXPECT_EQ(std::string(pNavCam->mTargetAgentName.c_str()), "hero");
    const Transform placed = pCamera->mpNode->GetLocalTransform();
    Frame(nullptr);
    Frame(nullptr);
    ASSERT_TRUE(pNavCam->mpTarget);
    EXPECT_EQ(pNavCam->mpTarget.Get(), pHero);
    // The look point is on the camera's line of sight: the first view is the placed one.
    EXPECT_NEAR((pCamera->mpNode->GetLocalTransform().mTrans - placed.mTrans).Length(), 0.0f, 1e-4f);
    EXPECT_NEAR(HeroOnScreen().x, 0.5f, 1e-3f);
    EXPECT_FALSE(pNavCam->mbMoving);

    // The hero walks from the first box (x below 1) to the second along a found path.
    WalkBoxes* pBoxes = static_cast<WalkBoxes*>(mpScene->mhWalkBoxes.GetObject());
    ASSERT_NE(pBoxes, nullptr);
    pHero->mpNode->SetLocalTransform(Transform(Quaternion(), Vector3(0.25f, 0, 0.5f)));
    pHero->mpNode->Invalidate();
    PathMover* pWalker = PathMover::GetOrCreate(pHero);
    ASSERT_NE(pWalker, nullptr);
    pWalker->SetAgent(Ptr<Agent>(pHero));
    const Vector3 goal(1.75f, 0, 0.5f);
    ASSERT_TRUE(pWalker->MoveTo(goal)) << "no walk started";
    const auto* pPath = static_cast<const WalkPath*>(pWalker->mpPath);
    ASSERT_NE(pPath, nullptr);
    EXPECT_TRUE(pPath->DoesPathReachDestination());
    std::vector<Vector3> positions;
    for (int frame = 0; frame < 300 && pWalker->IsPathing(); ++frame)
    {
        Frame(pWalker);
        positions.push_back(pHero->mpNode->GetGlobalTransform().mTrans);
        EXPECT_NE(pBoxes->GetTriangleAtPos(positions.back()), -1) << frame;
    }
    ASSERT_GT(positions.size(), 5u);
    EXPECT_FALSE(pWalker->IsPathing());
    EXPECT_LT(positions.front().x, 1.0f);
    EXPECT_NEAR((positions.back() - goal).Length(), 0.0f, 1e-3f);
    for (size_t i = 1; i < positions.size(); ++i)
        EXPECT_GE(positions[i].x, positions[i - 1].x - 1e-5f) << i;

    // Out of the dead zone: the camera turns, frame by frame, until the hero is back inside.
    pHero->mpNode->SetLocalTransform(Transform(Quaternion(), Vector3(4.0f, 0, 0.5f)));
    pHero->mpNode->Invalidate();
    const float margin = pNavCam->mHorizontalTriggerPercentage;
    ASSERT_TRUE(HeroOnScreen().x < margin || HeroOnScreen().x > 1.0f - margin) << HeroOnScreen().x;
    float distanceFromMiddle = std::fabs(HeroOnScreen().x - 0.5f);
    int frames = 0;
    do
    {
        Frame(nullptr);
        const float now = std::fabs(HeroOnScreen().x - 0.5f);
        EXPECT_LE(now, distanceFromMiddle + 1e-4f) << frames;
        distanceFromMiddle = now;
        ++frames;
    } while (pNavCam->mbMoving && frames < 400);
    EXPECT_GT(frames, 3);
    EXPECT_FALSE(pNavCam->mbMoving);
    EXPECT_GT(HeroOnScreen().x, margin);
    EXPECT_LT(HeroOnScreen().x, 1.0f - margin);
    // Look-at turns the camera; it does not travel.
    EXPECT_NEAR((pCamera->mpNode->GetLocalTransform().mTrans - placed.mTrans).Length(), 0.0f, 1e-4f);
}

// The sample's hero walks a found path with its own walk animation: the scene's data give it
// its skeleton ("sample_hero.skl") and its walk ("sample_walk.anm", "Walk Animation - Forward"),
// whose "relativeNode" paces the path mover at 1.2 units a second. While it walks, the walk
// animator fades the walk in and its legs swing; once it stands, the walk fades out.
TEST_F(NavigationSampleTest, TheHeroWalksThePathWithItsWalkAnimation)
{
    InstallAnimationEngineSteps();
    if (!FastTempStack::HasStack())
        FastTempStack::Create(1 << 20);
    ResourceAddressRegistry::NameSymbol("sample.scene");
    mhScene = Handle<Scene>(Symbol("sample.scene"));
    mpScene = mhScene.GetObject();
    ASSERT_NE(mpScene, nullptr);
    mpScene->Open();
    PropertySet::RunDeferredCallbacks();
    Agent* pHero = Find("hero");
    ASSERT_NE(pHero, nullptr);
    SkeletonInstance* pSkeleton = pHero->mpNode->GetObjData<SkeletonInstance>(Symbol());
    ASSERT_NE(pSkeleton, nullptr);
    WalkAnimator* pWalk = WalkAnimator::Find(pHero);
    ASSERT_NE(pWalk, nullptr);
    auto* pWalkAnimation = static_cast<Animation*>(pWalk->GetWalkAnimation());
    ASSERT_NE(pWalkAnimation, nullptr) << "the forward slot plays sample_walk.anm";
    EXPECT_EQ(pWalkAnimation->mName, Symbol("sample_walk.anm"));

    pHero->mpNode->SetLocalTransform(Transform(Quaternion(), Vector3(0.25f, 0, 0.5f)));
    pHero->mpNode->Invalidate();
    PathMover* pWalker = PathMover::GetOrCreate(pHero);
    ASSERT_NE(pWalker, nullptr);
    pWalker->SetAgent(Ptr<Agent>(pHero));
    ASSERT_TRUE(pWalker->MoveTo(Vector3(1.75f, 0, 0.5f))) << "no walk started";
    // One frame: the clock, the controllers, the path, the movers, the walk animator, the
    // animation managers, and the pose the mesh would draw.
    const EngineStepTable& steps = GameLoop::Get().GetUpdateSteps();
    auto frame = [&]() {
        sNavigationSampleNow += 40;
        FrameClock::Tick();
        PlaybackController::UpdateAll(FrameClock::GetFrameTime(), FrameClock::GetFrameTime());
        pWalker->Update();
        steps.Get(steps.Find("Movers")).mAction();
        WalkAnimator::UpdateAll();
        AnimationManager::UpdateAll(int32_t(0xFFFFFFFE));
        pSkeleton->UpdatePose(false, true);
        PropertySet::RunDeferredCallbacks();
    };
    SklNodeData* pLeg = pSkeleton->FindNode(Symbol("leg_l"));
    ASSERT_NE(pLeg, nullptr);
    auto legSwing = [&]() { return 2.0f * std::acos(std::min(1.0f, std::fabs(pLeg->mNode.GetLocalTransform().mRot.w))); };
    WalkController* pForward = pWalk->mpForwardController.Get();
    ASSERT_NE(pForward, nullptr);
    float widest = 0.0f, fullest = 0.0f;
    int frames = 0;
    for (; frames < 300 && pWalker->IsPathing(); ++frames)
    {
        frame();
        widest = std::max(widest, legSwing());
        fullest = std::max(fullest, pForward->GetContribution());
    }
    EXPECT_FALSE(pWalker->IsPathing());
    EXPECT_NEAR((pHero->mpNode->GetGlobalTransform().mTrans - Vector3(1.75f, 0, 0.5f)).Length(), 0.0f, 1e-3f);
    EXPECT_NEAR(pWalker->mSpeed, 1.2f, 1e-3f) << "the walk's own pace";
    // 1.5 units at 1.2 a second in frames of 40 ms: about 31 frames.
    EXPECT_GE(frames, 28);
    EXPECT_LE(frames, 36);
    EXPECT_EQ(fullest, 1.0f) << "the walk fades fully in";
    EXPECT_GT(widest, 0.4f) << "the legs swing (28 degrees at the widest)";
    for (int rest = 0; rest < 10; ++rest)
        frame();
    EXPECT_EQ(pForward->GetContribution(), 0.0f) << "standing, the walk fades out";
    pWalker->SetAgent(Ptr<Agent>());
}
