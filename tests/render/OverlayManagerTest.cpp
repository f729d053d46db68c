/*
 * Drives the overlay manager with a fake overlay whose counters and last draw arguments show what
 * was done to it. Requests such as Show and Bump come first, a render step then applies them and
 * draws, and FrameUpdate does the main-thread half: it counts rendered frames and releases
 * overlays that have run out. The factory set up by the fixture notes the newest fake in a shared
 * pointer, which the tests read after the request that creates it. A second fixture puts the same
 * manager over a recording device, so that the fade's quad can be inspected as a draw call and
 * then executed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "Host/gfx/GfxConfig.h"
#include "Host/gfx/RecordingDevice.h"
#include "core/LinearHeap.h"
#include "core/Thread.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3RenderResource.h"
#include "render/device/RenderBuiltIns.h"
#include "render/device/RenderDevice.h"
#include "render/frame/OverlayManager.h"
#include "render/frame/R3DrawCall.h"
#include "render/frame/RenderFrame.h"
#include "render/device/RenderFrameUpdateList.h"
#include "support/ShaderPackage.h"
#include "support/RecordingRenderer.h"

using namespace Host::Gfx;

namespace
{
// An overlay with a one-second fade that asks for the full-screen fade; "missing" cannot load.
struct FakeOverlay : R3OverlayDrawable
{
    void PrepareResources() override { ++mPrepared; }
    void ReleaseResources() override { ++mReleased; }
    // Keeps the longer time: with 2 seconds left, a request for 0.5 leaves 2.
    void ShowFor(float seconds) override { mTimeLeft = std::max(mTimeLeft, seconds); }
    void SetVisible(bool visible) override { mbVisible = visible; }
    bool IsVisible() const override { return mbVisible; }
    // Either reason keeps the overlay active, so one bumped for a time and never made visible
    // stops being active once its seconds are used up.
    bool IsActive() const override { return mbVisible || mTimeLeft > 0.0f; }
    float GetFadeDuration() const override { return 1.0f; }
    bool WantsFullscreenFade() const override { return true; }
    void Reset() override { ++mResets; }
    void UpdateAndDraw(RenderFrame*, float elapsed, float a, float b) override
    {
        // Time passes only when the overlay is drawn. The clamp makes 0.1 left minus 0.2 elapsed
        // exactly 0, so IsActive turns false in that very draw.
        mTimeLeft = std::max(0.0f, mTimeLeft - elapsed);
        mLastA = a;
        mLastB = b;
        ++mDraws;
    }
    int mPrepared = 0, mReleased = 0, mResets = 0, mDraws = 0;
    bool mbVisible = false;
    // The -1 start values tell an overlay that has not been drawn from one drawn at level 0.
    float mTimeLeft = 0.0f, mLastA = -1.0f, mLastB = -1.0f;
};

// Set only when the factory makes an object, so it keeps pointing at the earlier one when the
// manager reuses an entry. It also keeps its value from test to test: read it only after a request
// that creates an overlay.
FakeOverlay* sLast = nullptr;
R3OverlayDrawable* MakeOverlay(const Symbol& name)
{
    // A null result stands for an overlay that fails to load.
    if (name == Symbol("missing.overlay"))
        return nullptr;
    sLast = new FakeOverlay();
    return sLast;
}

class OverlayManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OverlayManager::SetObjectFactory(&MakeOverlay);
        OverlayManager::Create();
    }
    void TearDown() override
    {
        // The reverse of SetUp: the manager goes first, while its factory is still installed.
        OverlayManager::Destroy();
        OverlayManager::SetObjectFactory(nullptr);
    }
    // One render iteration of the given length; answers the overlay step's answer.
    int32_t Render(float elapsed, std::string* passes = nullptr)
    {
        // Locals are destroyed in reverse order, so the frame and its update list go before the
        // heap they were given.
        LinearHeap heap(4096);
        RenderFrameUpdateList updates(&heap, 0);
        RenderFrame graph(&heap, 0, &updates);
        const int32_t answer = OverlayManager::RenderStep(&graph, elapsed, true, 0.0f);
        // Joining the names in frame order lets one string comparison check the passes' names,
        // number and order.
        if (passes)
            for (int32_t i = 0; i < graph.GetPassCount(); ++i)
                *passes += std::string(graph.GetPassName(i)) + ";";
        return answer;
    }
    OverlayManager& Manager() { return *OverlayManager::Get(); }
};
} // namespace

TEST_F(OverlayManagerTest, HidingAnOverlayNeverShownOrUnloadableMakesNoEntry)
{
    // Mode 2 hides. There is no entry to hide here, and the next two requests get null from the
    // factory, so none of the three may leave an entry behind.
    OverlayManager::Show(Symbol("loading.overlay"), 2);
    OverlayManager::Show(Symbol("missing.overlay"), 1);
    OverlayManager::Bump(Symbol("missing.overlay"), 2.0f);
    EXPECT_EQ(Manager().GetEntryCount(), 0);
    std::string passes;
    // The step answers 1 when no overlay is at work; the loading screen test below gets 2 once a
    // fade has begun. The three passes are added even with nothing to draw.
    EXPECT_EQ(Render(0.05f, &passes), 1);
    EXPECT_EQ(passes, "Progress Overlay;Overlay Pass;Device Overlay;");
}

TEST_F(OverlayManagerTest, LoadingScreenFadesToBlackThenInAndOutAfterFourRenderedFrames)
{
    const Symbol name("loading.overlay");
    OverlayManager::Show(name, 0);
    OverlayManager::HoldForFrames(name);
    FakeOverlay* overlay = sLast;
    ASSERT_NE(overlay, nullptr);
    // Fade to black: state 1, level falling at one unit per second; the overlay draws at 0.
    EXPECT_EQ(Render(0.25f), 2);
    EXPECT_EQ(Manager().GetFadeState(), 1);
    EXPECT_EQ(Manager().GetProgressOverlay(), name);
    EXPECT_EQ(overlay->mLastA, 0.0f);
    // The first render drew at level 1 and began the fade without spending its own time on it, so
    // this one gives 1 - 0.25 = 0.75.
    Render(0.25f);
    EXPECT_FLOAT_EQ(Manager().GetFadeLevel(), 0.75f);
    // Three more quarters bring the level from 0.75 to 0, which moves the fade on to state 2, the
    // overlay fading in.
    for (int i = 0; i < 3; ++i)
        Render(0.25f);
    EXPECT_EQ(Manager().GetFadeState(), 2);
    Render(0.5f);
    EXPECT_FLOAT_EQ(overlay->mLastA, 0.5f) << "fading in draws at the fade level";
    Render(0.5f);
    // The two half-second steps raised the level from 0 to 1. One more short render comes before
    // the checks for state 0 and a draw at full level.
    Render(0.1f);
    EXPECT_EQ(Manager().GetFadeState(), 0);
    EXPECT_EQ(overlay->mLastA, 1.0f);

    // Four rendered frames without another request hide it with the reverse fade.
    for (int i = 0; i < 3; ++i)
        OverlayManager::FrameUpdate(true);
    // Three rendered frames are counted so far. The render step between the updates gives a hide
    // that came too early the chance to show.
    Render(0.05f);
    EXPECT_TRUE(overlay->IsVisible());
    OverlayManager::FrameUpdate(false);
    Render(0.05f);
    EXPECT_TRUE(overlay->IsVisible()) << "frames that were not rendered do not count";
    // The fourth rendered frame. The hide is checked after the next render step, which also starts
    // the reverse fade, state 3.
    OverlayManager::FrameUpdate(true);
    Render(0.05f);
    EXPECT_FALSE(overlay->IsVisible());
    EXPECT_EQ(Manager().GetFadeState(), 3);
}

TEST_F(OverlayManagerTest, DeviceOverlayFlagsAddTheDefaultPass)
{
    Manager().SetDeviceOverlayFlags(1);
    std::string passes;
    Render(0.05f, &passes);
    EXPECT_NE(passes.find("Default Overlay Pass"), std::string::npos) << passes;
}

TEST_F(OverlayManagerTest, HitchShowsOverlaysWithAHitchDuration)
{
    const Symbol name("save.overlay");
    // This already creates the overlay, so sLast is valid, but it gives no time on screen until a
    // hitch is reported.
    OverlayManager::BumpOnHitch(name, 3.0f);
    FakeOverlay* overlay = sLast;
    LinearHeap heap(4096);
    RenderFrameUpdateList updates(&heap, 0);
    RenderFrame graph(&heap, 0, &updates);
    // The last argument is the hitch. The 3 seconds are granted before the overlay is drawn in the
    // same step, so 3.0 - 0.05 = 2.95 remain.
    OverlayManager::RenderStep(&graph, 0.05f, false, 0.6f);
    EXPECT_GT(overlay->mTimeLeft, 2.9f);
    EXPECT_EQ(overlay->mLastA, 1.0f);
    EXPECT_EQ(overlay->mLastB, 0.0f);
}

namespace
{
// The manager over the recording device with the built-in geometry and the engine's shaders, so
// that what the overlay step records can be executed.
class OverlayManagerDrawTest : public OverlayManagerTest
{
protected:
    void SetUp() override
    {
        ThreadContext::InitializeMainThread();
        // A failure here leaves SetUp before the manager is created; googletest still runs
        // TearDown.
        ASSERT_NO_FATAL_FAILURE(testsupport::StartRecordingRenderer());
        OverlayManagerTest::SetUp();
    }
    void TearDown() override
    {
        // The manager is destroyed while the renderer still exists; the device is reset last,
        // after the built-in resources and the effect cache.
        OverlayManagerTest::TearDown();
        ReleaseBuiltInResources();
        R3EffectCache::Shutdown();
        RenderDevice::ResetForTests();
    }
    static RenderPass* FindPass(RenderFrame& graph, const char* name)
    {
        // Walks the scene chain from the first view's scene and returns the first pass of that
        // name, or null when there is no view or no match.
        for (RenderScene* scene = graph.GetFirstView() ? graph.GetFirstView()->mpScene : nullptr; scene;
             scene = scene->mpNext)
            for (RenderPass* pass = scene->mpFirstPass; pass; pass = pass->mpSceneNext)
                if (std::strcmp(pass->mpName, name) == 0)
                    return pass;
        return nullptr;
    }
};
} // namespace

TEST_F(OverlayManagerDrawTest, FadeToBlackDrawsABlackQuadIntoTheProgressPass)
{
    // Steps of a loading screen with a one-second fade: a number renders that many seconds, -1
    // hides the overlay. The last render is checked: the quad's opacity, or -1 for no quad.
    constexpr float kHide = -1.0f;
    struct Case
    {
        const char* what;
        std::vector<float> steps;
        float opacity;
    };
    // The opacity is 1 minus the level. In the last row 0.05 starts the fade, 1.0 reaches black
    // and 1.0 shows the overlay; after the hide, 0.05 starts the way back, 1.0 fades the overlay
    // out, and 0.25 lifts the black to 1 - 0.25 = 0.75.
    const Case cases[] = {
        {"the fade starts after the first draw", {0.05f}, -1.0f},
        {"level 1: nothing covers the screen yet", {0.05f, 0.0f}, -1.0f},
        {"level 0.75", {0.05f, 0.25f}, 0.25f},
        {"level 0.5", {0.05f, 0.5f}, 0.5f},
        {"level 0: all black", {0.05f, 1.0f}, 1.0f},
        {"the overlay fades in over the black", {0.05f, 1.0f, 0.5f}, -1.0f},
        {"shown", {0.05f, 1.0f, 1.0f, 0.05f}, -1.0f},
        {"the overlay fades out over the black", {0.05f, 1.0f, 1.0f, kHide, 0.05f, 0.5f}, -1.0f},
        {"the black fades back to the game", {0.05f, 1.0f, 1.0f, kHide, 0.05f, 1.0f, 0.25f}, 0.75f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new manager for each row, so that no fade state carries over from the row before.
        OverlayManager::Destroy();
        OverlayManager::Create();
        const Symbol name("loading.overlay");
        OverlayManager::Show(name, 0);
        LinearHeap heap;
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            // An exact comparison works because the table holds this same constant and its other
            // steps are not negative.
            if (c.steps[i] == kHide)
            {
                OverlayManager::Show(name, 2);
                continue;
            }
            RenderFrameUpdateList updates(&heap, 1);
            RenderFrame graph(&heap, 1, &updates);
            OverlayManager::RenderStep(&graph, c.steps[i], true, 0.0f);
            // Earlier frames only move the fade along, which happens in RenderStep itself, so they
            // are discarded without being executed.
            if (i + 1 < c.steps.size())
            {
                graph.Discard();
                continue;
            }
            RenderPass* progress = FindPass(graph, "Progress Overlay");
            ASSERT_NE(progress, nullptr);
            RenderPass* overlays = FindPass(graph, "Overlay Pass");
            ASSERT_NE(overlays, nullptr);
            EXPECT_EQ(overlays->mDrawCount, 0);
            if (c.opacity < 0.0f)
            {
                EXPECT_EQ(progress->mDrawCount, 0);
                graph.Discard();
                continue;
            }
            // A fan of two triangles has four corners, so this one draw is the whole quad.
            ASSERT_EQ(progress->mDrawCount, 1);
            const DrawCall* quad = progress->mpFirstDraw;
            ASSERT_NE(quad->mpProgram, nullptr);
            EXPECT_EQ(quad->mPrimitiveType, D3DPT_TRIANGLEFAN);
            EXPECT_EQ(quad->mPrimitiveCount, 2);
            const float* colour = quad->mParameters.mpHead ? quad->mParameters.mpHead->GetData(11) : nullptr;
            ASSERT_NE(colour, nullptr);
            EXPECT_EQ(colour[0], 0.0f);
            EXPECT_EQ(colour[1], 0.0f);
            EXPECT_EQ(colour[2], 0.0f);
            EXPECT_FLOAT_EQ(colour[3], c.opacity);
            // Blended over the game by its alpha, whatever the depth buffer holds.
            EXPECT_EQ(quad->mRenderState.GetField(9), 1u);
            EXPECT_EQ(quad->mRenderState.GetField(11), 4u);
            EXPECT_EQ(quad->mRenderState.GetField(12), 5u);
            EXPECT_EQ(quad->mRenderState.GetField(1), 0u);
            EXPECT_EQ(quad->mRenderState.GetField(2), 0u);

            RecordingDevice* device = AsRecordingDevice(RenderDevice::GetD3DDevice());
            // Emptied so that the count after Execute covers this frame alone.
            device->ClearDrawLog();
            EXPECT_TRUE(graph.Execute(nullptr));
            ASSERT_EQ(device->GetDrawLog().size(), 1u);
            EXPECT_EQ(device->GetDrawLog()[0].mType, D3DPT_TRIANGLEFAN);
            EXPECT_EQ(device->GetDrawLog()[0].mpTarget0, device->GetBackBufferSurface());
            EXPECT_EQ(device->GetState().mRenderStates[D3DRS_ALPHABLENDENABLE], 1u);
        }
    }
}

TEST_F(OverlayManagerTest, AnOverlayThatRunsOutGoesIdleAndComesBackWhenShownAgain)
{
    const Symbol name("save.overlay");
    OverlayManager::Bump(name, 0.1f);
    FakeOverlay* overlay = sLast;
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->mPrepared, 1);
    // 0.2 seconds is more than the 0.1 asked for, so the overlay runs out during its first draw,
    // which still counts.
    Render(0.2f);
    EXPECT_EQ(overlay->mDraws, 1);
    // Finished on the render thread; the main thread releases it and it waits idle.
    OverlayManager::FrameUpdate(false);
    EXPECT_EQ(overlay->mReleased, 1);
    Render(0.05f);
    EXPECT_EQ(overlay->mDraws, 1) << "an idle overlay is not drawn";

    OverlayManager::Bump(name, 1.0f);
    EXPECT_EQ(sLast, overlay) << "the entry and its object are kept";
    EXPECT_EQ(Manager().GetEntryCount(), 1);
    // The resources released by FrameUpdate are prepared again, on the same object and without
    // another call to the factory.
    EXPECT_EQ(overlay->mPrepared, 2);
    Render(0.05f);
    EXPECT_EQ(overlay->mDraws, 2);
}

TEST_F(OverlayManagerTest, AFinishedOverlayWithNewCommandsGoesStraightBackToDrawing)
{
    const Symbol name("save.overlay");
    OverlayManager::Bump(name, 0.1f);
    FakeOverlay* overlay = sLast;
    Render(0.2f);
    // Still active (in the finished list): the bump only queues a command.
    OverlayManager::Bump(name, 1.0f);
    EXPECT_EQ(overlay->mPrepared, 1);
    OverlayManager::FrameUpdate(false);
    EXPECT_EQ(overlay->mReleased, 0) << "an overlay with commands waiting keeps its resources";
    Render(0.05f);
    EXPECT_EQ(overlay->mDraws, 2);
    // The queued second is applied before the draw: 1.0 - 0.05 = 0.95 is left.
    EXPECT_GT(overlay->mTimeLeft, 0.9f);
}
