// The render setting script functions that ask the device: the quality levels a device with and
// without shader model 3 offers, and the display sizes of the adapter, on the recording backend.
#include <string>

#include "Host/gfx/GfxConfig.h"
#include "Host/gfx/RecordingDevice.h"
#include "ScriptApiTestUtil.h"
#include "core/Thread.h"
#include "render/device/R3RenderResource.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderQuality.h"
#include "render/device/RenderThread.h"

using namespace Host::Gfx;

namespace
{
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
