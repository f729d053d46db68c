// The overlay and particle-emitter script functions against the real overlay manager (with
// stand-in drawables) and overlay resources held by the cache.
#include <algorithm>
#include <string>

#include "ScriptApiTestUtil.h"
#include "platform/GlobalPrefsObject.h"
#include "render/frame/OverlayManager.h"
#include "render/frame/R3OverlayData.h"
#include "support/StandInOverlay.h"

namespace
{
R3OverlayDrawable* MakeOverlay(const Symbol&)
{
    return new testsupport::StandInOverlay();
}

// Puts a real manager and two default-made overlay resources, "load.overlay" and "popup.overlay",
// in place for each test. The names 'missing' and 'other' used below have no resource, and the
// show and bump checks turn on that.
class OverlayParticleScriptApiTest : public ScriptScope
{
protected:
    void SetUp() override
    {
        ScriptScope::SetUp();
        OverlayManager::SetObjectFactory(&MakeOverlay);
        OverlayManager::Create();
        for (const char* name : {"load.overlay", "popup.overlay"})
            mpCache->AddObject(ResourceAddress(Symbol(name), eResourceScheme_Locator), new R3OverlayData(),
                               GetMetaClassDescription<R3OverlayData>());
        // This setting outlives a test, so its value is kept for TearDown to put back. Clearing it
        // lets a test begin with no loading screen named.
        mSavedLoadingScreen = GetLoadingScreenOverlay().mValue;
        GetLoadingScreenOverlay().mValue.Clear();
    }
    void TearDown() override
    {
        GetLoadingScreenOverlay().mValue = mSavedLoadingScreen;
        OverlayManager::Destroy();
        OverlayManager::SetObjectFactory(nullptr);
        ScriptScope::TearDown();
    }
    static OverlayManager::Entry* Entry(const char* name) { return OverlayManager::Get()->FindEntry(Symbol(name)); }

    HandleBase mSavedLoadingScreen;
};
} // namespace

TEST_F(OverlayParticleScriptApiTest, TheLoadingScreenStaysFourFramesAfterItIsSwitchedOff)
{
    // No overlay named by the project setting yet: nothing.
    Run("OverlayShowLoadingScreen(true)");
    EXPECT_EQ(OverlayManager::Get()->GetEntryCount(), 0);

    GetLoadingScreenOverlay().mValue = Handle<R3OverlayData>(Symbol("load.overlay"));
    Run("OverlayShowLoadingScreen(true)");
    ASSERT_NE(Entry("load.overlay"), nullptr);
    // Zero means that no countdown is running, not that the overlay is about to go.
    EXPECT_EQ(Entry("load.overlay")->mFramesLeft, 0);
    Run("OverlayShowLoadingScreen(false)");
    EXPECT_EQ(Entry("load.overlay")->mFramesLeft, 4);
    // Each update takes one frame off the countdown: 4, then 3, then 2.
    OverlayManager::FrameUpdate(true);
    OverlayManager::FrameUpdate(true);
    EXPECT_EQ(Entry("load.overlay")->mFramesLeft, 2);
    // Switched on again within those frames: it stays.
    Run("OverlayShowLoadingScreen(true)");
    EXPECT_EQ(Entry("load.overlay")->mFramesLeft, 0);
}

TEST_F(OverlayParticleScriptApiTest, HidingAnOverlayNeverShownMakesNoEntryAndBumpsMakeOne)
{
    // Neither call makes an entry: 'popup' has a resource but is being hidden, and 'missing' is to
    // be shown but has no resource.
    Run("OverlayShow('popup', false) OverlayShow('missing', true)");
    EXPECT_EQ(OverlayManager::Get()->GetEntryCount(), 0);
    Run("OverlayShow('popup', true)");
    ASSERT_NE(Entry("popup.overlay"), nullptr);
    EXPECT_TRUE(Entry("popup.overlay")->mbActive);
    // The full name reaches the entry made through the short one. Hiding keeps that entry, so the
    // count stays 1.
    Run("OverlayShow('popup.overlay', false)");
    EXPECT_EQ(OverlayManager::Get()->GetEntryCount(), 1);

    Run("OverlayBump('load', 2) OverlayBumpOnHitch('other', 0.5)");
    EXPECT_NE(Entry("load.overlay"), nullptr);
    // Unlike showing, bumping makes an entry even for a name without a resource in the cache.
    EXPECT_NE(Entry("other.overlay"), nullptr);
}

TEST_F(OverlayParticleScriptApiTest, EmitterCountersOfMissingAgentsAreZero)
{
    EXPECT_EQ(Run("return ParticleEmitterGetCount('nobody'), ParticleEmitterGetAndResetSpawnCounter('nobody'), "
                  "ParticleEmitterGetCount()"),
              (Results{"0", "0", "0"}));
}
