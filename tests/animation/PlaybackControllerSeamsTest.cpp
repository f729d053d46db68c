// The controller seams of the lower areas, filled by the animation area's engine life: the
// frame and shutdown steps, the scene's controller services, subtitles and walk animators.
#include <gtest/gtest.h>

#include "animation/AnimationEngineSteps.h"
#include "animation/PlaybackController.h"
#include "animation/PlaybackControllerServices.h"
#include "platform/EngineLife.h"
#include "platform/GameLoop.h"
#include "resources/HandleObjectInfo.h"
#include "scene/AgentModules.h"
#include "scene/SceneTestUtil.h"
#include "scene/Subtitle.h"
#include "scene/WalkAnimator.h"

namespace
{
// Runs one named step of the table as the engine would. The checks come first because Find returns
// a negative index for an unknown name and an empty action must not be called. A failed ASSERT
// leaves this helper only, so the calling test goes on to its own checks.
void RunStep(EngineStepTable& table, const char* name)
{
    const int32_t index = table.Find(name);
    ASSERT_GE(index, 0) << name;
    ASSERT_TRUE(table.Get(index).mAction) << name;
    table.Get(index).mAction();
}

TEST(PlaybackControllerStepsTest, TheFrameAndShutdownStepsRunTheControllers)
{
    InstallAnimationEngineSteps();
    EXPECT_TRUE(GameLoop::Get().GetStartSteps().HasAction(GameLoop::kPlaybackControllers));
    EXPECT_TRUE(GameEngine::GetInitializeSteps().HasAction("Animation Weights"));
    EXPECT_TRUE(GameEngine::GetShutdownSteps().HasAction("Stop Playback Controllers"));
    EXPECT_TRUE(GameEngine::GetShutdownSteps().HasAction("Unreferenced Playback Controllers"));

    // Removes unreferenced controllers left by earlier tests. Otherwise the steps run below would
    // collect them too and the count would fall under the starting value.
    PlaybackController::DeleteUnreferenced();
    const int32_t before = PlaybackController::GetCount();
    // No Ptr takes this controller, so its reference count stays zero and the frame step must
    // delete it.
    new PlaybackController();
    RunStep(GameLoop::Get().GetStartSteps(), GameLoop::kPlaybackControllers);
    EXPECT_EQ(PlaybackController::GetCount(), before);

    // The Ptr keeps this one alive through the stop step, which may therefore end it but not
    // delete it. It can be deleted only after the Ptr is cleared, by the second shutdown step.
    Ptr<PlaybackController> held(new PlaybackController());
    held->SetLength(1.0f);
    held->Play();
    RunStep(GameEngine::GetShutdownSteps(), "Stop Playback Controllers");
    EXPECT_TRUE(held->IsDone());
    EXPECT_FALSE(held->IsActive());
    held = nullptr;
    RunStep(GameEngine::GetShutdownSteps(), "Unreferenced Playback Controllers");
    EXPECT_EQ(PlaybackController::GetCount(), before);
}

// Opens a real scene with a scene agent, so the installed controller services can be reached
// through scene properties, scene closing, subtitles and walk animators. The services are
// installed before the scene exists, and the agent info is added before Open, after which the
// scene agent must be there.
class PlaybackControllerSceneTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        InstallPlaybackControllerServices();
        mpClassProps = new PropertySet();
        mpScene = new Scene();
        mpScene->mName = "controllers";
        mpClassProps->AddParent(GetAgentModuleHandle(eAgentModule_Scene));
        mpScene->AddAgentInfo("controllers", mpClassProps->GetHandle());
        mpScene->Open();
        ASSERT_TRUE(mpScene->mpSceneAgent);
        mpProps = mpScene->mpSceneAgent->GetAgentProps();
        ASSERT_NE(mpProps, nullptr);
    }
    // Subtitles go first, while the scene still exists. The collection comes after the scene's
    // deletion, so controllers that lost their last reference on the way are removed before the
    // base fixture shuts down.
    void TearDown() override
    {
        for (Subtitle* p : mSubtitles)
            delete p;
        mSubtitles.clear();
        Subtitle::OnScriptShutdown();
        delete mpScene;
        delete mpClassProps;
        PlaybackController::DeleteUnreferenced();
        SceneFixture::TearDown();
    }

    PropertySet* mpClassProps = nullptr;
    Scene* mpScene = nullptr;
    // Borrowed from the scene agent, so it is valid only while the scene is open and is not
    // deleted here.
    PropertySet* mpProps = nullptr;
    // Owns the subtitles of a test. Each is added right after its creation, so TearDown frees it
    // even when a later check ends the test early.
    std::vector<Subtitle*> mSubtitles;
};

// The animation area installs the writer of its module's default file, which has no keys.
TEST_F(PlaybackControllerSceneTest, TheAnimationModuleFileIsWrittenWithoutKeys)
{
    InstallAnimationEngineSteps();
    ASSERT_GT(RegisterAgentModules(mLocation.Get()), 36);
    Handle<PropertySet> hModule = scenetest::ModuleHandle("module_animation.prop");
    ASSERT_NE(hModule.GetHandleObjectInfo(), nullptr);
    ASSERT_TRUE(hModule.GetHandleObjectInfo()->Load());
    PropertySet* pModule = GetPropertySetOf(hModule);
    ASSERT_NE(pModule, nullptr);
    EXPECT_EQ(pModule->GetKeyCount(false), 0);
}

TEST_F(PlaybackControllerSceneTest, TheSceneTimeScaleKeyReachesItsControllers)
{
    // Only the first controller is given the scene. The second has none and shows that the new
    // scale leaves other controllers alone.
    Ptr<PlaybackController> mine(new PlaybackController());
    Ptr<PlaybackController> other(new PlaybackController());
    mine->SetLength(10.0f);
    mine->SetScene(mpScene);
    mine->Play();
    mpProps->SetKeyValue(Symbol("Scene Time Scale"), 0.5f, true);
    // The deferred property callbacks must run before the checks, which expect the new key value
    // to have reached the scene and its controller.
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(mpScene->mTimeScale, 0.5f);
    EXPECT_TRUE(mine->mFlags & PlaybackController::eFlagTimeSet);
    EXPECT_FALSE(other->mFlags & PlaybackController::eFlagTimeSet);
    EXPECT_FLOAT_EQ(mine->GetTotalTimeScale(), 0.5f);
    // The first pass only ends the waiting start frame. The second moves the time by 0.2 x 0.5 =
    // 0.1, so two passes of 0.2 do not add up to 0.2.
    PlaybackController::UpdateAll(0.2f, 0.2f);
    PlaybackController::UpdateAll(0.2f, 0.2f);
    EXPECT_FLOAT_EQ(mine->mTime, 0.1f);
}

TEST_F(PlaybackControllerSceneTest, ClosingASceneDeletesUnreferencedControllers)
{
    PlaybackController::DeleteUnreferenced();
    const int32_t before = PlaybackController::GetCount();
    // Neither referenced nor given to the scene: closing a scene collects every unreferenced
    // controller, not just those that belong to it.
    new PlaybackController();
    mpScene->Close();
    EXPECT_EQ(PlaybackController::GetCount(), before);
}

TEST_F(PlaybackControllerSceneTest, ASubtitleFollowsItsControllerUntilItCompletes)
{
    Ptr<PlaybackController> line(new PlaybackController());
    line->SetLength(2.0f);
    line->SetTime(0.5f);
    auto* pSubtitle = new Subtitle();
    mSubtitles.push_back(pSubtitle);
    pSubtitle->DisplayCommon(line.Get());
    // One reference is the test's Ptr and the other is the subtitle's. Completion must give the
    // second back and remove the subtitle's callback, or the controller could never be collected.
    EXPECT_EQ(line->mRefCount.load(), 2);
    EXPECT_EQ(line->mCompleteCallbacks.Count(), 1);
    EXPECT_EQ(pSubtitle->GetController(), line.Get());
    line->Play();
    line->Finish();
    EXPECT_EQ(pSubtitle->GetController(), nullptr);
    EXPECT_EQ(line->mRefCount.load(), 1);
    EXPECT_EQ(line->mCompleteCallbacks.Count(), 0);
}

// The text objects read a controller's play time, the one it hands to its followers: a
// controller that follows its parent reads the parent's, whatever its own time is.
TEST_F(PlaybackControllerSceneTest, TextObjectsReadTheTimeAControllerHandsToItsFollowers)
{
    const Subtitle::Services& s = Subtitle::GetServices();
    ASSERT_NE(s.mpGetElapsedTime, nullptr);
    Ptr<PlaybackController> parent(new PlaybackController());
    Ptr<PlaybackController> follower(new PlaybackController());
    parent->SetLength(10.0f);
    follower->SetLength(10.0f);
    follower->SetParent(parent.Get());
    // From here the elapsed time handed out is the parent's. The parent's SetTime passes 4 down,
    // and the follower's own SetTime of 1 then changes its own time but not the handed-out one.
    follower->SyncToParent();
    parent->SetTime(4.0f);
    follower->SetTime(1.0f);
    EXPECT_EQ(follower->mTime, 1.0f);
    EXPECT_EQ(s.mpGetTime(follower.Get()), 1.0f);
    EXPECT_EQ(s.mpGetElapsedTime(follower.Get()), 4.0f);
    EXPECT_EQ(s.mpGetElapsedTime(parent.Get()), 4.0f);
}

TEST_F(PlaybackControllerSceneTest, WalkAnimatorsGetPlaybackControllers)
{
    ASSERT_NE(GetWalkAnimatorServices().mpCreateController, nullptr);
    PlaybackController::DeleteUnreferenced();
    const int32_t before = PlaybackController::GetCount();
    {
        Ptr<WalkController> walk = GetWalkAnimatorServices().mpCreateController();
        ASSERT_TRUE(walk);
        // A borrowed pointer to the playback controller behind the walk view, used only while the
        // view is held.
        PlaybackController* pController = GetWalkControllerPlayback(walk.Get());
        ASSERT_NE(pController, nullptr);
        walk->SetLooping(true);
        walk->SetLength(1.0f);
        walk->SetPriority(-599);
        walk->SetTime(0.25f);
        walk->Play();
        EXPECT_TRUE(pController->IsActive());
        EXPECT_EQ(pController->mPriority, -599);
        PlaybackController::UpdateAll(0.5f, 0.5f);
        PlaybackController::UpdateAll(1.0f, 1.0f);
        // The 0.5 pass is spent on the start frame. The 1.0 pass takes 0.25 to 1.25, which wraps
        // at length 1 back to 0.25 and counts one loop.
        EXPECT_FLOAT_EQ(walk->GetTime(), 0.25f);
        EXPECT_EQ(pController->mLoops, 1);
        // A fade of zero length has nothing to fade, so the controller is done within the call and
        // needs no further pass.
        walk->FadeOut(0.0f);
        EXPECT_TRUE(pController->IsDone());
    }
    // Dropping the view releases the reference but deletes nothing. The controller stays in the
    // list until the next collection.
    EXPECT_EQ(PlaybackController::GetCount(), before + 1);
    PlaybackController::DeleteUnreferenced();
    EXPECT_EQ(PlaybackController::GetCount(), before);
}

// The talking idle's fades: a fade in or out through the walk animator's view is linear by the
// frame step (mode 0), and a cross-fade fades the kept controller out and the new one up to the
// contribution asked for; with nothing kept only the new one fades.
TEST_F(PlaybackControllerSceneTest, WalkControllersFadeByTheFrameStepAndCrossFade)
{
    PlaybackController::DeleteUnreferenced();
    const int32_t before = PlaybackController::GetCount();
    {
        Ptr<WalkController> kept = GetWalkAnimatorServices().mpCreateController();
        Ptr<WalkController> next = GetWalkAnimatorServices().mpCreateController();
        ASSERT_TRUE(kept && next);
        PlaybackController* pKept = GetWalkControllerPlayback(kept.Get());
        PlaybackController* pNext = GetWalkControllerPlayback(next.Get());
        kept->SetLength(10.0f);
        kept->SetContribution(1.0f);
        // Sets the contribution to 0 at once, raises it towards the 1 set above and also starts
        // playing, so no separate Play is needed.
        kept->FadeIn(0.25f);
        EXPECT_EQ(pKept->mFadeMode, 0);
        EXPECT_EQ(pKept->mEffectiveContribution, 0.0f);
        EXPECT_TRUE(pKept->mFlags & PlaybackController::eFlagFadingIn);
        EXPECT_TRUE(pKept->IsActive());
        PlaybackController::UpdateAll(0.1f, 0.1f); // the start
        PlaybackController::UpdateAll(0.1f, 0.1f);
        // By the step: 1 / 0.25 x 0.1 = 0.4 (a smooth fade by time would give 0.376).
        EXPECT_FLOAT_EQ(pKept->mEffectiveContribution, 0.4f);

        next->SetLength(10.0f);
        next->SetContribution(0.0f);
        next->Play();
        // The fade out starts from the kept controller's present value, 0.4, and not from its full
        // contribution of 1, so the cross-fade causes no jump.
        next->CrossFadeFrom(kept.Get(), 0.5f, 1.0f);
        EXPECT_TRUE(pKept->mFlags & PlaybackController::eFlagFadingOut);
        EXPECT_EQ(pKept->mFadeMode, 0);
        EXPECT_FLOAT_EQ(pKept->mFadeFrom, 0.4f);
        EXPECT_EQ(pKept->mFadeTo, 0.0f);
        EXPECT_TRUE(pNext->mFlags & PlaybackController::eFlagFading);
        EXPECT_EQ(pNext->mFadeMode, 0);
        EXPECT_EQ(pNext->mFadeFrom, 0.0f);
        EXPECT_EQ(pNext->mFadeTo, 1.0f);
        // The new controller must go on playing once its fade is over.
        EXPECT_FALSE(pNext->mFlags & PlaybackController::eFlagPauseAfterFade);

        Ptr<WalkController> alone = GetWalkAnimatorServices().mpCreateController();
        PlaybackController* pAlone = GetWalkControllerPlayback(alone.Get());
        alone->SetContribution(0.0f);
        alone->CrossFadeFrom(nullptr, 0.5f, 0.75f);
        EXPECT_EQ(pAlone->mFadeTo, 0.75f);

        kept->FadeOut(0.5f);
        EXPECT_EQ(pKept->mFadeMode, 0);
        EXPECT_TRUE(pKept->mFlags & PlaybackController::eFlagFadingOut);
    }
    PlaybackController::DeleteUnreferenced();
    EXPECT_EQ(PlaybackController::GetCount(), before);
}

} // namespace
