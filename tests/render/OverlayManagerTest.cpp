#include <gtest/gtest.h>

#include <string>

#include "core/LinearHeap.h"
#include "render/frame/OverlayManager.h"
#include "render/frame/RenderFrame.h"
#include "render/device/RenderFrameUpdateList.h"

namespace
{
// An overlay with a one-second fade that asks for the full-screen fade; "missing" cannot load.
struct FakeOverlay : R3OverlayDrawable
{
    void PrepareResources() override { ++mPrepared; }
    void ReleaseResources() override { ++mReleased; }
    void ShowFor(float seconds) override { mTimeLeft = std::max(mTimeLeft, seconds); }
    void SetVisible(bool visible) override { mbVisible = visible; }
    bool IsVisible() const override { return mbVisible; }
    bool IsActive() const override { return mbVisible || mTimeLeft > 0.0f; }
    float GetFadeDuration() const override { return 1.0f; }
    bool WantsFullscreenFade() const override { return true; }
    void Reset() override { ++mResets; }
    void UpdateAndDraw(RenderFrame*, float elapsed, float a, float b) override
    {
        mTimeLeft = std::max(0.0f, mTimeLeft - elapsed);
        mLastA = a;
        mLastB = b;
        ++mDraws;
    }
    int mPrepared = 0, mReleased = 0, mResets = 0, mDraws = 0;
    bool mbVisible = false;
    float mTimeLeft = 0.0f, mLastA = -1.0f, mLastB = -1.0f;
};

FakeOverlay* sLast = nullptr;
R3OverlayDrawable* MakeOverlay(const Symbol& name)
{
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
        OverlayManager::Destroy();
        OverlayManager::SetObjectFactory(nullptr);
    }
    // One render iteration of the given length; answers the overlay step's answer.
    int32_t Render(float elapsed, std::string* passes = nullptr)
    {
        LinearHeap heap(4096);
        RenderFrameUpdateList updates(&heap, 0);
        RenderFrame graph(&heap, 0, &updates);
        const int32_t answer = OverlayManager::RenderStep(&graph, elapsed, true, 0.0f);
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
    OverlayManager::Show(Symbol("loading.overlay"), 2);
    OverlayManager::Show(Symbol("missing.overlay"), 1);
    OverlayManager::Bump(Symbol("missing.overlay"), 2.0f);
    EXPECT_EQ(Manager().GetEntryCount(), 0);
    std::string passes;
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
    Render(0.25f);
    EXPECT_FLOAT_EQ(Manager().GetFadeLevel(), 0.75f);
    for (int i = 0; i < 3; ++i)
        Render(0.25f);
    EXPECT_EQ(Manager().GetFadeState(), 2);
    Render(0.5f);
    EXPECT_FLOAT_EQ(overlay->mLastA, 0.5f) << "fading in draws at the fade level";
    Render(0.5f);
    Render(0.1f);
    EXPECT_EQ(Manager().GetFadeState(), 0);
    EXPECT_EQ(overlay->mLastA, 1.0f);

    // Four rendered frames without another request hide it with the reverse fade.
    for (int i = 0; i < 3; ++i)
        OverlayManager::FrameUpdate(true);
    Render(0.05f);
    EXPECT_TRUE(overlay->IsVisible());
    OverlayManager::FrameUpdate(false);
    Render(0.05f);
    EXPECT_TRUE(overlay->IsVisible()) << "frames that were not rendered do not count";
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
    OverlayManager::BumpOnHitch(name, 3.0f);
    FakeOverlay* overlay = sLast;
    LinearHeap heap(4096);
    RenderFrameUpdateList updates(&heap, 0);
    RenderFrame graph(&heap, 0, &updates);
    OverlayManager::RenderStep(&graph, 0.05f, false, 0.6f);
    EXPECT_GT(overlay->mTimeLeft, 2.9f);
    EXPECT_EQ(overlay->mLastA, 1.0f);
    EXPECT_EQ(overlay->mLastB, 0.0f);
}
