#include <memory>

#include "Host/window/HeadlessWindowBackend.h"
#include "Host/window/VirtualKeys.h"
#include "Host/window/WindowBackendFactory.h"
#include "ScriptApiTestUtil.h"
#include "core/Vector.h"
#include "platform/GameWindowDevice.h"
#include "platform/PlatformStore.h"
#include "script_api/ScriptApiState.h"

namespace {

// A render device whose window mode and sizes the test sets.
struct ModeDevice : GameWindowBasicDevice
{
    bool mWindowed = true;
    int32_t mToggles = 0;
    bool mStored = false;
    bool IsWindowed() override { return mWindowed; }
    void ToggleWindowed(bool store) override
    {
        mWindowed = !mWindowed;
        ++mToggles;
        mStored = store;
    }
    Vector2 GetGameResolution() override { return Vector2(800.0f, 600.0f); }
    Vector2 GetWindowResolution() override { return Vector2(1000.0f, 600.0f); }
};

struct ActiveStore : PlatformStoreClient
{
    bool IsActive() override { return true; }
};

// The script functions reach the real window, device, store and keyboard once the services are
// installed, as the executable does at start-up.
class ScriptApiServicesTest : public ScriptScope
{
protected:
    void SetUp() override
    {
        ScriptScope::SetUp();
        mOldBackend = Host::ReplaceWindowBackend(std::make_unique<Host::HeadlessWindowBackend>());
        mpBackend = static_cast<Host::HeadlessWindowBackend*>(&Host::GetWindowBackend());
        GameWindow::SetRenderDevice(&mDevice);
        InstallScriptApiServices();
    }
    void TearDown() override
    {
        ScriptApiState::Services() = ScriptApiServices();
        GameWindow::SetRenderDevice(nullptr);
        DestroyPlatformStoreClients();
        SetPlatformStoreFactory(eStore_Steam, nullptr);
        Host::ReplaceWindowBackend(std::move(mOldBackend));
        ScriptScope::TearDown();
    }

    ModeDevice mDevice;
    std::unique_ptr<Host::WindowBackend> mOldBackend;
    Host::HeadlessWindowBackend* mpBackend = nullptr;
};

TEST_F(ScriptApiServicesTest, FullScreenFollowsTheDevicesWindowMode)
{
    RunCases({{"return IsFullScreen()", {"false"}},
              {"FullScreen() return IsFullScreen()", {"true"}},
              {"FullScreen(true) return IsFullScreen()", {"true"}}},
             &Run);
    EXPECT_EQ(mDevice.mToggles, 1) << "a second switch to full screen changes nothing";
    EXPECT_TRUE(mDevice.mStored) << "the new mode is kept in the preferences";
    EXPECT_EQ(Run("FullScreen(false) return IsFullScreen()"), Results{"false"});
    EXPECT_EQ(mDevice.mToggles, 2);
    // An explicit nil is an argument read by truth: it asks for the window, unlike no argument.
    EXPECT_EQ(Run("FullScreen() FullScreen(nil) return IsFullScreen()"), Results{"false"});
    EXPECT_EQ(mDevice.mToggles, 4);
}

TEST_F(ScriptApiServicesTest, ViewportSizesComeFromTheDevice)
{
    EXPECT_EQ(Run("local v = GetViewportDimensions() return v.x, v.y"), (Results{"800", "600"}));
    // Without a game window there is no window position to convert.
    EXPECT_EQ(Run("return ScreenToViewport(Vector(0.5, 0.5, 0))"), Results{"nil"});
}

TEST_F(ScriptApiServicesTest, RunningSteamFollowsTheStoreClient)
{
    EXPECT_EQ(Run("return IsRunningSteam()"), Results{"false"});
    SetPlatformStoreFactory(eStore_Steam, [] () -> PlatformStoreClient* { return new ActiveStore(); });
    ASSERT_NE(EnsurePlatformStoreClient(eStore_Steam), nullptr);
    EXPECT_EQ(Run("return IsRunningSteam()"), Results{"true"});
}

TEST_F(ScriptApiServicesTest, DeveloperKeyNeedsShiftControlAndD)
{
    Host::WindowCreateParams params;
    params.mWindowRect = {0, 0, 640, 480};
    const Host::WindowId window = mpBackend->CreateWindow(params);
    EXPECT_EQ(Run("return DeveloperKeyPressed()"), Results{"false"});
    mpBackend->FeedKey(window, Host::VK_SHIFT, true);
    mpBackend->FeedKey(window, Host::VK_CONTROL, true);
    EXPECT_EQ(Run("return DeveloperKeyPressed()"), Results{"false"});
    mpBackend->FeedKey(window, 'D', true);
    EXPECT_EQ(Run("return DeveloperKeyPressed()"), Results{"true"});
    mpBackend->FeedKey(window, Host::VK_CONTROL, false);
    EXPECT_EQ(Run("return DeveloperKeyPressed()"), Results{"false"});
    mpBackend->DestroyWindow(window);
}

} // namespace
