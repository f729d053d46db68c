#include <memory>

#include "Host/window/HeadlessWindowBackend.h"
#include "Host/window/VirtualKeys.h"
#include "Host/window/WindowBackendFactory.h"
#include "ScriptApiTestUtil.h"
#include "core/Vector.h"
#include "platform/GameWindowDevice.h"
#include "platform/KRPlatform.h"
#include "platform/Platform_PC.h"
#include "platform/PlatformStore.h"
#include "platform/SteamStoreClient.h"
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

// The platform's key query answers as the system's does: true while the key or button is down,
// and once for a press since the last query of it, so a tap between two queries is not lost.
TEST_F(ScriptApiServicesTest, KeyQueryKeepsAPressSinceTheLastQuery)
{
    Host::WindowCreateParams params;
    params.mWindowRect = {0, 0, 640, 480};
    const Host::WindowId window = mpBackend->CreateWindow(params);
    ASSERT_NE(KRPlatform::Create(), nullptr);
    InstallPlatformInputQueries();
    struct Row
    {
        const char* mWhat;
        int32_t mVirtualKey;
        bool mPress, mRelease; // fed before the first query
        Results mQueries;      // two queries in a row
        bool mFocusLost = false; // the window loses activation after the feed
    };
    const Row rows[] = {
        {"untouched", 'A', false, false, {"false", "false"}},
        {"tapped", 'A', true, true, {"true", "false"}},
        {"held", 'B', true, false, {"true", "true"}},
        {"left button tapped", 1, true, true, {"true", "false"}},
        {"right button held", 2, true, false, {"true", "true"}},
        {"no way back", 91, true, true, {"false", "false"}},
        // The release happens where the window system does not report it: the key no longer
        // reads down, but its press is still there for the next query.
        {"held, then activation lost", 'C', true, false, {"true", "false"}, true},
    };
    for (const Row& row : rows)
    {
        const auto feed = [&](bool down) {
            if (row.mVirtualKey == 1 || row.mVirtualKey == 2)
                mpBackend->FeedMouseButton(window, row.mVirtualKey == 1 ? 1 : 3, down, 10, 10);
            else
                mpBackend->FeedKey(window, static_cast<uint32_t>(row.mVirtualKey), down);
        };
        if (row.mFocusLost)
            mpBackend->FeedSimple(window, Host::WindowEvent::Type::eFocusGained);
        if (row.mPress)
            feed(true);
        if (row.mRelease)
            feed(false);
        if (row.mFocusLost)
            mpBackend->FeedSimple(window, Host::WindowEvent::Type::eFocusLost);
        const std::string query = "InputPCIsVKeyPressed(" + std::to_string(row.mVirtualKey) + ")";
        EXPECT_EQ(Run("return " + query + ", " + query), row.mQueries) << row.mWhat;
        if (row.mPress && !row.mRelease && !row.mFocusLost)
            feed(false);
        Run(query);
    }
    KRPlatform::Destroy();
    Platform_PC::SetKeyStateQuery(nullptr);
    Platform_PC::SetJoystickQuery(nullptr);
    mpBackend->DestroyWindow(window);
}

} // namespace
