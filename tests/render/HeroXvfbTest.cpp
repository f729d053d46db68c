// The sample's hero as the build writes it, drawn by the frame builder with the OpenGL device in a
// real window under xvfb-run: the scene gives the hero its skeleton ("Skeleton File") and its
// skinned figure ("D3D Mesh"); its idle ("sample_wave.anm") and its walk ("sample_walk.anm")
// pose the bones through the agent's animation manager. Each pose is compared with a reference
// picture (tests/data/render/sample_hero_idle.png, sample_hero_walk.png), and measured: the
// figure's shirt is on screen where the hero stands, and the walk moves its legs and nothing
// else. Last, the striding hero through the post chain under the scene's shadowing sun
// (sample_hero_shadow.png): a skinned shadow caster.
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "animation/Animation.h"
#include "animation/AnimationEngineSteps.h"
#include "animation/AnimationManager.h"
#include "animation/PlaybackController.h"
#include "core/FastTempStack.h"
#include "meta/ValueTypes.h"
#include "platform/FrameClock.h"
#include "scene/Skeleton.h"
#include "support/SampleSceneStage.h"
#include "support/XvfbRun.h"

namespace
{
constexpr const char* kHeroChildMarker = "ENGINE_TEST_HERO_XVFB_CHILD";

using namespace testpicture;

// The main view lies below the corner viewport (its picture ends above this row).
constexpr int kHeroMainViewTop = 60;

// Pixels of the hero's shirt (the red swatch, lit or in shade: red well above green and blue)
// in the main view, inside the columns [x0, x1).
int ShirtPixels(const Picture& picture, int x0, int x1)
{
    int count = 0;
    for (int y = kHeroMainViewTop; y < picture.mHeight; ++y)
        for (int x = std::max(0, x0); x < std::min(picture.mWidth, x1); ++x)
        {
            const uint8_t* p = &picture.mRgb[(size_t(y) * size_t(picture.mWidth) + size_t(x)) * 3];
            count += (p[0] > 60 && p[0] > 2 * p[1] && p[0] > 2 * p[2]) ? 1 : 0;
        }
    return count;
}

// Pixels of the main view that differ between two pictures, inside the columns [x0, x1) and
// from row y0 down.
int ChangedPixels(const Picture& a, const Picture& b, int x0, int x1, int y0)
{
    int count = 0;
    for (int y = std::max(kHeroMainViewTop, y0); y < a.mHeight; ++y)
        for (int x = std::max(0, x0); x < std::min(a.mWidth, x1); ++x)
        {
            const size_t i = (size_t(y) * size_t(a.mWidth) + size_t(x)) * 3;
            count += (std::abs(int(a.mRgb[i]) - int(b.mRgb[i])) + std::abs(int(a.mRgb[i + 1]) - int(b.mRgb[i + 1])) +
                      std::abs(int(a.mRgb[i + 2]) - int(b.mRgb[i + 2]))) > 24
                         ? 1
                         : 0;
        }
    return count;
}

Ptr<Animation> LoadHeroAnimation(const char* name)
{
    Handle<Animation> handle(ResourceAddressRegistry::NameSymbol(name));
    return Ptr<Animation>(handle.GetObject());
}
} // namespace

TEST(HeroXvfb, TheSampleHeroIdlesAndWalksOnScreen)
{
    RUN_INNER_UNDER_XVFB(kHeroChildMarker, "HeroXvfbInner.IdleAndWalk", kXvfbLeakSuppressions);
}

TEST(HeroXvfbInner, IdleAndWalk)
{
    if (!std::getenv(kHeroChildMarker))
        GTEST_SKIP() << "runs only inside xvfb-run, started by HeroXvfb";
    SampleSceneStage stage;
    ASSERT_NO_FATAL_FAILURE(stage.Open("hero test", Color(0.25f, 0.3f, 0.35f, 1.0f), &InstallAnimationEngineSteps));
    RegisterAnimationGameTypes();
    // The engine's start makes the stack poses are mixed on.
    if (!FastTempStack::HasStack())
        FastTempStack::Create(1 << 20);
    ASSERT_NO_FATAL_FAILURE(stage.OpenScene());

    Ptr<Agent> hero = Agent::FindAgent(Symbol("hero"));
    ASSERT_TRUE(hero);
    // The scene's data alone give the hero its skeleton: the bones of "sample_hero.skl".
    SkeletonInstance* pSkeleton = hero->mpNode->GetObjData<SkeletonInstance>(Symbol());
    ASSERT_NE(pSkeleton, nullptr) << "no skeleton from \"Skeleton File\"";
    ASSERT_EQ(pSkeleton->mNodes.GetSize(), 9);
    ASSERT_NE(pSkeleton->FindNode(Symbol("leg_l")), nullptr);
    ASSERT_NE(pSkeleton->FindNode(Symbol("jaw")), nullptr);
    // Nothing else plays on it here: the pictures hold the one pose each.
    PlaybackController::KillAll();

    AnimationManager* pManager = AnimationManager::GetOrCreate(hero.Get());
    ASSERT_NE(pManager, nullptr);
    auto pose = [&](const char* name, float time, Ptr<PlaybackController>& controller) {
        Ptr<Animation> animation = LoadHeroAnimation(name);
        ASSERT_TRUE(animation) << name;
        controller = Ptr<PlaybackController>(new PlaybackController());
        controller->SetLength(animation->mLength);
        controller->mFlags |= PlaybackController::eFlagLooping;
        pManager->ApplyAnimation(controller, animation, -1);
        controller->SetContribution(1.0f);
        controller->Play();
        controller->SetTime(time);
    };

    ScenePassBuilder builder;
    // Idle, the head turned: half a second into "sample_wave.anm".
    Ptr<PlaybackController> idle;
    ASSERT_NO_FATAL_FAILURE(pose("sample_wave.anm", 0.5f, idle));
    // Each drawn frame is a frame of the engine's clock: the skeleton poses itself once a frame.
    for (int frameNumber = 1; frameNumber <= 2; ++frameNumber)
    {
        FrameClock::Tick();
        ASSERT_NO_FATAL_FAILURE(DrawFrame(builder, frameNumber));
    }
    const Picture standing = ReadBackBuffer();
    ASSERT_NO_FATAL_FAILURE(ExpectBackBufferMatches("sample_hero_idle.png"));

    // Mid-stride: a quarter of the walk cycle, the legs at their widest.
    Ptr<PlaybackController> walk;
    ASSERT_NO_FATAL_FAILURE(pose("sample_walk.anm", 0.25f, walk));
    idle->Kill();
    for (int frameNumber = 3; frameNumber <= 4; ++frameNumber)
    {
        FrameClock::Tick();
        ASSERT_NO_FATAL_FAILURE(DrawFrame(builder, frameNumber));
    }
    const Picture walking = ReadBackBuffer();
    ASSERT_NO_FATAL_FAILURE(ExpectBackBufferMatches("sample_hero_walk.png"));

    // Where the hero stands on screen (the scene's +x is on the left, the hero at x = 1.6): its
    // shirt there and nowhere right of the middle; mid-stride its legs (the lower half of the
    // screen) have moved, and nothing else has.
    const int middle = standing.mWidth / 2;
    EXPECT_GT(ShirtPixels(standing, 0, middle), 300) << "the hero's shirt is on screen";
    EXPECT_GT(ShirtPixels(walking, 0, middle), 300);
    EXPECT_EQ(ShirtPixels(standing, middle, standing.mWidth), 0);
    EXPECT_GT(ChangedPixels(standing, walking, 0, middle, standing.mHeight / 2), 150) << "the walk moves the legs";
    EXPECT_EQ(ChangedPixels(standing, walking, middle, standing.mWidth, 0), 0) << "only the hero moves";

    // Through the post chain (after effects at quality level 1), under the scene's "Directional
    // shadows" sun: the striding hero casts its shadow onto the floor as the box does.
    RenderQuality::SetCurQualityLevel(1);
    R3RenderTargetPool::InstallFrameHooks();
    stage.GetScene()->GetSceneAgent()->GetAgentProps()->SetKeyValue(Symbol("After Effects Enabled"), true, true);
    PropertySet::RunDeferredCallbacks();
    for (int frameNumber = 5; frameNumber <= 6; ++frameNumber)
    {
        FrameClock::Tick();
        ASSERT_NO_FATAL_FAILURE(DrawFrame(builder, frameNumber));
    }
    ASSERT_NO_FATAL_FAILURE(ExpectBackBufferMatches("sample_hero_shadow.png"));

    walk->Kill();
    PlaybackController::KillAll();
    hero = nullptr;
    stage.CloseScene();
    stage.Close();
}
