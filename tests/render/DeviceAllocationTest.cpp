// A device creation the device refuses leaves the bytes it wanted in the thread's record, which
// the frame's upload step takes to know how much memory to free before it tries again.
#include <gtest/gtest.h>

#include <functional>

#include "Host/gfx/GfxConfig.h"
#include "core/SurfaceFormat.h"
#include "core/Thread.h"
#include "platform/DeviceAllocation.h"
#include "render/device/R3RenderResource.h"
#include "render/device/R3Texture.h"
#include "render/device/R3VertexBuffer.h"
#include "render/device/RenderDevice.h"
#include "support/RecordingRenderer.h"

using namespace Host::Gfx;

namespace
{
// A device that refuses every creation after the first `allowed`.
void MakeDevice(int32_t allowed)
{
    ThreadContext::InitializeMainThread();
    // ASSERT_NO_FATAL_FAILURE can only leave a function that returns void, and it leaves just this
    // one: a device that fails to start doesn't stop the caller's loop.
    ASSERT_NO_FATAL_FAILURE(testsupport::StartRecordingDevice([&](RecordingSettings& settings) {
        settings.mOfferEx = true;
        settings.mFaults.mOutOfMemoryAfterCreations = allowed;
    }));
}
} // namespace

TEST(DeviceAllocation, EveryRefusedCreationReportsTheBytesItWanted)
{
    struct Case
    {
        const char* what;
        uint64_t bytes;
        // Builds its object inside the call, so the object is destroyed before the loop resets the
        // device.
        std::function<bool()> create;
    };
    const Case cases[] = {
        {"vertex buffer", 48u,
         [] {
             R3VertexBuffer vertices;
             // 4 vertices of 12 bytes each make the 48 expected.
             return vertices.Create(4, 12, R3VertexBuffer::eUsage_Static, nullptr);
         }},
        {"index buffer", 20u,
         [] {
             R3IndexBuffer indices;
             // 10 indices in 20 bytes, so two bytes each.
             return indices.Create(10, 101, 0, nullptr);
         }},
        {"texture", GetTextureDataSize(eTextureLayout_2D, eSurface_ARGB8, 16, 8, 1),
         [] {
             R3Texture texture;
             R3TextureCreateParams p;
             p.mWidth = 16;
             p.mHeight = 8;
             p.mFormat = eSurface_ARGB8;
             p.mMipCount = 1;
             p.mLayout = eTextureLayout_2D;
             return texture.Create(p);
         }},
        {"streamed texture growing its mips", GetTextureDataSize(eTextureLayout_2D, eSurface_ARGB8, 64, 64, 7),
         [] {
             R3Texture texture;
             // The fields are set by hand because Create would itself be refused with no creations
             // allowed.
             texture.mWidth = 64;
             texture.mHeight = 64;
             texture.mSurfaceFormat = eSurface_ARGB8;
             texture.mTextureLayout = eTextureLayout_2D;
             texture.mNumMipLevels = 7;
             // With no level allocated yet, growing to 7 wants the whole chain from 64x64 down to
             // 1x1, not just a part of it.
             texture.mNumMipLevelsAllocated = 0;
             return texture.GrowMipLevels(7);
         }},
    };
    for (const Case& c : cases)
    {
        MakeDevice(0);
        // Drops whatever the thread's record already holds, so the take after the creation sees
        // this case's bytes alone.
        TakeDeviceAllocationFailures();
        EXPECT_FALSE(c.create()) << c.what;
        EXPECT_EQ(TakeDeviceAllocationFailures(), c.bytes) << c.what;
        RenderDevice::ResetForTests();
    }
    // Clears the refusal setting so that later tests in the same process don't inherit it.
    ResetRecordingSettings();
}
