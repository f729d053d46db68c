// The sample's hero as the build writes it, drawn by the frame builder with the OpenGL device in a
// real window under xvfb-run: the scene gives the hero its skeleton ("Skeleton File") and its
// skinned figure ("D3D Mesh"); its idle ("sample_wave.anm") and its walk ("sample_walk.anm")
// pose the bones through the agent's animation manager. Each pose is compared with a reference
// picture (tests/data/render/sample_hero_idle.png, sample_hero_walk.png), and measured: the
// figure's shirt is on screen where the hero stands, and the walk moves its legs and nothing
// else. Last, the striding hero through the post chain under the scene's shadowing sun
// (sample_hero_shadow.png): a skinned shadow caster. Close to the camera, the hero's eyes (dark
// boxes standing a centimetre out of its face) show with and without after effects, with the
// shadow light on and off.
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

bool IsSkin(const uint8_t* p)
{
    // The skin swatch, lit or in shade: red above green above blue, green well up from red.
    return p[0] > 60 && p[0] > p[1] && p[1] > p[2] && p[1] * 10 > p[0] * 6;
}

bool IsDark(const uint8_t* p)
{
    // The dark swatch (eyes, hair, mouth); the background is bluer.
    return p[0] < 70 && p[1] < 70 && p[2] < 70 && p[2] <= p[0] + 4;
}

// The face as drawn in the main view, left of the corner viewport: the box of the skin pixels
// above the shirt's topmost row, and the dark pixels in its upper band (where the eyes are; the
// mouth lies lower) that have skin above them in their column (the hair has none).
struct Face
{
    int mSkin = 0;
    int mEyes = 0;
};

Face MeasureFace(const Picture& picture)
{
    auto at = [&](int x, int y) { return &picture.mRgb[(size_t(y) * size_t(picture.mWidth) + size_t(x)) * 3]; };
    const int width = picture.mWidth * 7 / 10;
    int shirtTop = picture.mHeight;
    for (int y = 0; y < picture.mHeight && shirtTop == picture.mHeight; ++y)
        for (int x = 0; x < width; ++x)
        {
            const uint8_t* p = at(x, y);
            if (p[0] > 60 && p[0] > 2 * p[1] && p[0] > 2 * p[2])
            {
                shirtTop = y;
                break;
            }
        }
    int x0 = picture.mWidth, x1 = -1, y0 = picture.mHeight, y1 = -1;
    Face face;
    for (int y = 0; y < shirtTop; ++y)
        for (int x = 0; x < width; ++x)
            if (IsSkin(at(x, y)))
            {
                ++face.mSkin;
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
    if (x1 < 0)
        return face;
    const int bandEnd = y0 + (y1 - y0) * 45 / 100;
    for (int x = x0; x <= x1; ++x)
    {
        bool skinAbove = false;
        for (int y = y0; y <= bandEnd; ++y)
        {
            const uint8_t* p = at(x, y);
            if (IsSkin(p))
                skinAbove = true;
            else if (skinAbove && IsDark(p))
                ++face.mEyes;
        }
    }
    return face;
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

TEST(HeroXvfb, TheHerosEyesShowWithAndWithoutAfterEffects)
{
    RUN_INNER_UNDER_XVFB(kHeroChildMarker, "HeroXvfbInner.Eyes", kXvfbLeakSuppressions);
}

// The simple chain (no after effects) draws the scene into the window's own buffers: its meshes
// keep their depth test there, so the eyes in front of the face are not painted over by the head
// box, whatever order the figure's parts lie in.
TEST(HeroXvfbInner, Eyes)
{
    if (!std::getenv(kHeroChildMarker))
        GTEST_SKIP() << "runs only inside xvfb-run, started by HeroXvfb";
    SampleSceneStage stage;
    ASSERT_NO_FATAL_FAILURE(stage.Open("hero eyes test", Color(0.25f, 0.3f, 0.35f, 1.0f), &InstallAnimationEngineSteps));
    RegisterAnimationGameTypes();
    if (!FastTempStack::HasStack())
        FastTempStack::Create(1 << 20);
    ASSERT_NO_FATAL_FAILURE(stage.OpenScene());
    PlaybackController::KillAll();
    Ptr<Agent> hero = Agent::FindAgent(Symbol("hero"));
    ASSERT_TRUE(hero);
    Ptr<Agent> sun = Agent::FindAgent(Symbol("sun"));
    ASSERT_TRUE(sun);
    // Two metres in front of the camera (at z -6, looking along +z), facing it: the face fills
    // rows enough to see its eyes.
    hero->mpNode->SetLocalTransform(Transform(Quaternion(0.0f, 1.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, -4.0f)));
    hero->mpNode->Invalidate();

    struct Case
    {
        bool mAfterEffects;
        bool mShadowLight;
    };
    ScenePassBuilder builder;
    int frameNumber = 0;
    for (const Case& c : {Case{true, true}, Case{false, true}, Case{true, false}, Case{false, false}})
    {
        SCOPED_TRACE(testing::Message() << "after effects " << (c.mAfterEffects ? "on" : "off") << ", shadow light "
                                        << (c.mShadowLight ? "on" : "off"));
        stage.GetScene()->GetSceneAgent()->GetAgentProps()->SetKeyValue(Symbol("After Effects Enabled"),
                                                                        c.mAfterEffects, true);
        sun->GetAgentProps()->SetKeyValue(Symbol("Light Turned On"), c.mShadowLight, true);
        PropertySet::RunDeferredCallbacks();
        for (int i = 0; i < 2; ++i)
        {
            FrameClock::Tick();
            ASSERT_NO_FATAL_FAILURE(DrawFrame(builder, ++frameNumber));
        }
        const Face face = MeasureFace(ReadBackBuffer());
        EXPECT_GT(face.mSkin, 200) << "the face is on screen";
        // Each eye is some six pixels wide and three high here (80 dark pixels in all).
        EXPECT_GE(face.mEyes, 30) << "the eyes show on the face (" << face.mSkin << " skin pixels)";
    }

    PlaybackController::KillAll();
    hero = nullptr;
    sun = nullptr;
    stage.CloseScene();
    stage.Close();
}
