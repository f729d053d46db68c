// The render setting script functions that ask the device: the quality levels a device with and
// without shader model 3 offers, the display sizes of the adapter, and overlays drawn with
// rendering threaded or not, on the recording backend.
#include <string>

#include "Host/gfx/GfxConfig.h"
#include "Host/gfx/RecordingDevice.h"
#include "ScriptApiTestUtil.h"
#include "core/Thread.h"
#include "render/device/R3RenderResource.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderQuality.h"
#include "render/device/RenderThread.h"
#include "render/device/R3EffectCache.h"
#include "render/frame/OverlayManager.h"
#include "render/frame/R3OverlayData.h"
#include "render/frame/ScenePasses.h"
#include "support/RecordingRenderer.h"
#include "support/StandInOverlay.h"

using namespace Host::Gfx;

namespace
{
R3OverlayDrawable* MakeFadingOverlay(const Symbol&)
{
    // A loading screen that asks for the full-screen fade: the overlay manager draws its black quad.
    return new testsupport::StandInOverlay(1.0f, true);
}

class RenderDeviceScriptApiTest : public ScriptScope
{
protected:
    void SetUp() override
    {
        ScriptScope::SetUp();
        ThreadContext::InitializeMainThread();
        ResetRecordingSettings();
        SetPreferredBackend(Backend::eRecording);
        RenderDevice::ResetForTests();
        R3RenderResourceManager::Create();
    }
    void TearDown() override
    {
        RenderThread::Shutdown();
        RenderQuality::Destroy();
        RenderDevice::ResetForTests();
        ResetRecordingSettings();
        ScriptScope::TearDown();
    }
};
} // namespace

TEST_F(RenderDeviceScriptApiTest, ShaderModelThreeOffersNineLevelsElseSix)
{
    const struct
    {
        CapsProfile mProfile;
        const char* mpCount;
    } kProfiles[] = {{CapsProfile::eFull, "9"}, {CapsProfile::eShaderModel2Only, "6"}};
    for (const auto& c : kProfiles)
    {
        RenderDevice::ResetForTests();
        GetRecordingSettings().mProfile = c.mProfile;
        ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
        EXPECT_EQ(Run("local t = RenderGetQualityLevels() return #t, t[#t]"), (Results{c.mpCount, c.mpCount}));
    }
}

TEST_F(RenderDeviceScriptApiTest, DisplaySizesAreListedOnceEach)
{
    ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
    const Results sizes = Run("local t = RenderGetDisplayResolutions() local seen, twice = {}, 0 "
                              "for _, s in ipairs(t) do local k = s.x .. 'x' .. s.y "
                              "if seen[k] then twice = twice + 1 end seen[k] = true end return #t > 0, twice");
    EXPECT_EQ(sizes, (Results{"true", "0"}));
}

// A shown overlay is stepped and drawn over the frame whether the render thread draws it or the
// main thread does: the fade to black of a loading screen reaches the back buffer either way.
TEST_F(RenderDeviceScriptApiTest, AShownOverlayIsDrawnThreadedOrNot)
{
    ASSERT_NO_FATAL_FAILURE(testsupport::StartRecordingRenderer());
    OverlayManager::SetObjectFactory(&MakeFadingOverlay);
    RenderThread::SetOverlayStep(&OverlayManager::RenderStep);
    mpCache->AddObject(ResourceAddress(Symbol("load.overlay"), eResourceScheme_Locator), new R3OverlayData(),
                       GetMetaClassDescription<R3OverlayData>());
    RecordingDevice* device = AsRecordingDevice(RenderDevice::GetD3DDevice());
    ASSERT_NE(device, nullptr);
    for (const char* threaded : {"true", "false"})
    {
        SCOPED_TRACE(threaded);
        OverlayManager::Create();
        RenderThread::Create();
        Run(std::string("RenderSetMultithreadEnable(") + threaded + ") OverlayShow('load', true)");
        RenderThread::Flush();
        device->ClearDrawLog();
        // The first frame starts the fade, the second darkens the screen a little.
        for (int frame = 0; frame < 2; ++frame)
        {
            Thread::Sleep(5);
            ScenePassBuilder::BuildAndSubmitFrame();
        }
        RenderThread::Flush();
        int32_t quads = 0;
        for (const DrawRecord& draw : device->GetDrawLog())
            if (draw.mType == D3DPT_TRIANGLEFAN && draw.mpTarget0 == device->GetBackBufferSurface())
                ++quads;
        EXPECT_GT(quads, 0);
        RenderThread::Shutdown();
        OverlayManager::Destroy();
    }
    RenderThread::SetOverlayStep(nullptr);
    OverlayManager::SetObjectFactory(nullptr);
    ReleaseBuiltInResources();
    R3EffectCache::Shutdown();
}
