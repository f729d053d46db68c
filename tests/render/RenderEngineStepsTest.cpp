/*
 * Runs one test that takes the render engine steps from installation to teardown against a
 * recording device. The install calls come first, then the device starts and gets a size, and only
 * then are the window, camera, script services and object cache asked for their answers. The
 * device settings are static state shared by these queries, so the order of calls matters and the
 * test ends by resetting them.
 */
#include <gtest/gtest.h>

#include "Host/gfx/GfxConfig.h"
#include "core/Thread.h"
#include "platform/EngineLife.h"
#include "platform/GameLoop.h"
#include "platform/GameWindow.h"
#include "render/device/R3RenderResource.h"
#include "render/device/RenderDevice.h"
#include "render/objects/RenderEngineSteps.h"
#include "render/device/RenderQuality.h"
#include "resources/ObjectCache.h"
#include "scene/Camera.h"
#include "scene/SceneSettings.h"
#include "script_api/ScriptApiRegistration.h"
#include "script_api/ScriptApiState.h"
#include "support/RecordingRenderer.h"

namespace
{
struct BytesResource : R3RenderResource
{
};
} // namespace

// The lower areas ask the renderer through hooks the render engine-life step installs: each
// answers from the device once it exists.
TEST(RenderEngineSteps, LowerAreasReachTheDeviceThroughTheirHooks)
{
    ThreadContext::InitializeMainThread();
    InstallRenderEngineSteps();
    InstallScriptApiServices();
    EXPECT_TRUE(GameEngine::GetInitializeSteps().HasAction("Render Preferences"));
    EXPECT_TRUE(GameEngine::GetShutdownSteps().HasAction("Render Shutdown"));
    EXPECT_TRUE(GameLoop::Get().GetEndSteps().HasAction(GameLoop::kRenderEndFrame));

    // A fatal assertion inside a helper only returns from that helper; this wrapper ends the test
    // as well, so nothing below runs without a device.
    ASSERT_NO_FATAL_FAILURE(testsupport::StartRecordingDevice());
    RenderQuality::Create();
    RenderDevice::SetLetterbox(true);
    RenderDevice::SetGameAspectRatio(16.0f / 9.0f);
    RenderDevice::SetBackBufferSize(1920, 1200);

    GameWindowRenderDevice* device = GameWindow::GetRenderDevice();
    ASSERT_NE(device, nullptr);
    // Letterboxing keeps the full width and derives the height from the aspect ratio: 1920 /
    // (16/9) = 1080, while the window keeps its 1200 rows.
    EXPECT_EQ(device->GetGameResolution(), Vector2(1920.0f, 1080.0f));
    EXPECT_EQ(device->GetWindowResolution(), Vector2(1920.0f, 1200.0f));
    const CameraViewport viewport = Camera::GetViewport();
    // The 120 spare rows are split evenly, (1200 - 1080) / 2 = 60, so the picture starts 60 rows
    // in.
    EXPECT_EQ(viewport.mOriginY, 60);
    EXPECT_EQ(viewport.mHeight, 1080.0f);
    int32_t w = 0, h = 0;
    ASSERT_NE(ScriptApiState::Services().GetGameResolution, nullptr);
    ScriptApiState::Services().GetGameResolution(w, h);
    EXPECT_EQ(h, 1080);
    // The script functions' window answers come from the same device through the game window.
    ScriptApiState::Services().GetWindowResolution(w, h);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1200);
    EXPECT_EQ(ScriptApiState::Services().IsWindowed(), RenderDevice::IsWindowed());
    EXPECT_TRUE(IsRenderFeatureEnabled(0)) << "normalmap at level 0";
    RenderQuality::SetFeatureEnabled(0, false);
    EXPECT_FALSE(IsRenderFeatureEnabled(0));

    ASSERT_NE(ObjectCache::GetEnvironment().GetRenderUse, nullptr);
    // Only the difference is compared, so bytes already counted for other resources don't matter.
    const uint64_t before = ObjectCache::GetEnvironment().GetRenderUse();
    BytesResource* resource = new BytesResource();
    resource->SetByteSize(4096);
    EXPECT_EQ(ObjectCache::GetEnvironment().GetRenderUse(), before + 4096);
    R3RenderResource::DeleteNow(resource);

    RenderDevice::InitPlatformDevice();
    EXPECT_TRUE(GFXPlatformHasCapability(0));
    EXPECT_FALSE(GFXPlatformHasCapability(1));
    RenderDevice::DestroyPlatformDevice();
    // Capability 0 has to turn false again once the platform device is destroyed.
    EXPECT_FALSE(GFXPlatformHasCapability(0));

    RenderQuality::Destroy();
    RenderDevice::ResetForTests();
}
