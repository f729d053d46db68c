// The render device's target binding on the recording device: pooled target textures bound as
// colour and depth targets, the shared depth-only colour surfaces, the binding stack, unbinding
// of unused slots and the clears that come with a binding.
#include <gtest/gtest.h>

#include "Host/gfx/GfxConfig.h"
#include "Host/gfx/RecordingDevice.h"
#include "core/Thread.h"
#include "render/device/R3RenderResource.h"
#include "render/device/R3RenderTargetPool.h"
#include "render/device/R3Texture.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderThread.h"
#include "resources/HandleObjectInfo.h"
#include "support/RecordingRenderer.h"

using namespace Host::Gfx;

namespace
{
// Each test here starts on a fresh recording device with one 64 x 32 colour texture and one depth
// texture from the pool. A test binds them through RenderDevice, then checks the result from two
// sides: what RenderDevice reports as its binding, and what reached the device, read from its
// state mirror, call counts and surface pixels. Device and pool are static state shared by the
// whole process, so TearDown hands back the textures, empties the pool and resets the device, in
// that order.
class TargetBindingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ThreadContext::InitializeMainThread();
        // A fatal failure inside the helper returns only from the helper; the wrapper makes SetUp
        // stop as well.
        ASSERT_NO_FATAL_FAILURE(testsupport::StartRecordingDevice());
        mpDevice = AsRecordingDevice(RenderDevice::GetD3DDevice());
        ASSERT_NE(mpDevice, nullptr);
        mpColor = R3RenderTargetPool::AcquireRenderTarget(eRenderTargetUsage_RGBA8, 64, 32, "Colour", 0);
        mpDepth = R3RenderTargetPool::AcquireRenderTarget(eRenderTargetUsage_DepthStencil, 64, 32, "Depth", 0);
        ASSERT_NE(mpColor, nullptr);
        ASSERT_NE(mpDepth, nullptr);
        // Drops the calls made by start-up and by acquiring the two textures, so a test's counts
        // begin at zero.
        mpDevice->ClearCallCounts();
    }
    void TearDown() override
    {
        R3RenderTargetPool::ReleaseRenderTarget(mpColor);
        R3RenderTargetPool::ReleaseRenderTarget(mpDepth);
        R3RenderTargetPool::DestroyAll();
        // A device made again over the first starts the render thread, as the engine's reset
        // does; it goes with the device, before later tests record frames into it.
        RenderThread::Shutdown();
        RenderDevice::ResetForTests();
    }

    // Either texture may be null; a null colour makes a depth-only binding. The size is fixed
    // rather than read from the textures, so a test that wants another size changes the returned
    // copy.
    R3RenderTargetBinding Binding(R3Texture* color, R3Texture* depth) const
    {
        R3RenderTargetBinding b;
        b.mSlots[0].mpTarget = color;
        b.mpDepthTarget = depth;
        b.mWidth = 64;
        b.mHeight = 32;
        return b;
    }
    // Gives a borrowed pointer for comparing with the mirror: the reference GetSurface added is
    // dropped at once, so the pointer is good only while the texture lives.
    static IDirect3DSurface9* SurfaceOf(R3Texture* texture)
    {
        IDirect3DSurface9* surface = texture->GetSurface(0, 0);
        if (surface)
            surface->Release(); // the texture keeps it alive
        return surface;
    }
    // Returns a reference, so each call sees the bindings as they are after the latest device
    // call.
    const DeviceStateMirror& Mirror() const { return mpDevice->GetState(); }

    RecordingDevice* mpDevice = nullptr;
    R3Texture* mpColor = nullptr;
    R3Texture* mpDepth = nullptr;
};
} // namespace

TEST_F(TargetBindingTest, BindingOfSizeZeroChangesNothing)
{
    // Both textures are valid, so only the zero width can be the reason that nothing is bound.
    R3RenderTargetBinding empty = Binding(mpColor, mpDepth);
    empty.mWidth = 0;
    RenderDevice::SetRenderTargetsAndClear(empty, RenderClearRecord());
    EXPECT_EQ(mpDevice->GetCallCount("SetRenderTarget"), 0);
    EXPECT_EQ(mpDevice->GetCallCount("SetDepthStencilSurface"), 0);
    EXPECT_EQ(mpDevice->GetCallCount("Clear"), 0);
}

TEST_F(TargetBindingTest, ColourAndDepthAreBoundAndClearedWithTheRecord)
{
    RenderClearRecord clear;
    clear.mColor[0] = 0.2f;
    clear.mColor[1] = 0.4f;
    clear.mColor[2] = 0.6f;
    clear.mColor[3] = 1.0f;
    RenderDevice::SetRenderTargetsAndClear(Binding(mpColor, mpDepth), clear);
    EXPECT_EQ(Mirror().mTargets[0], SurfaceOf(mpColor));
    EXPECT_EQ(Mirror().mpDepth, SurfaceOf(mpDepth));
    EXPECT_EQ(Mirror().mViewport.Width, 64u);
    EXPECT_EQ(Mirror().mViewport.Height, 32u);
    EXPECT_FALSE(RenderDevice::IsBackBufferBound());
    int32_t w = 0, h = 0;
    RenderDevice::GetCurrentTargetSize(w, h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 32);
    EXPECT_EQ(RenderDevice::GetCurrentBinding().mSlots[0].mpTarget, mpColor);
    EXPECT_EQ(mpDevice->GetCallCount("Clear"), 1);
    auto* surface = static_cast<RecSurface*>(SurfaceOf(mpColor));
    // Each channel is scaled by 255: 0.2 gives 51 (0x33), 0.4 gives 102 (0x66), 0.6 gives 153
    // (0x99) and alpha 1.0 gives 0xFF, read back in ARGB order.
    EXPECT_EQ(surface->ReadARGB(5, 5), 0xFF336699u);

    // Nothing asked to clear: no Clear call.
    RenderClearRecord none;
    none.mbClearColor = none.mbClearDepth = none.mbClearStencil = false;
    RenderDevice::SetRenderTargetsAndClear(Binding(mpColor, mpDepth), none);
    // The count runs on from the first binding, so 1 means that the second binding added none.
    EXPECT_EQ(mpDevice->GetCallCount("Clear"), 1);
}

TEST_F(TargetBindingTest, DepthOnlyPassesShareAColourSurfaceOfTheirSize)
{
    RenderDevice::SetRenderTargetsAndClear(Binding(nullptr, mpDepth), RenderClearRecord());
    ASSERT_NE(Mirror().mTargets[0], nullptr);
    D3DSURFACE_DESC desc;
    Mirror().mTargets[0]->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 64u);
    EXPECT_EQ(desc.Height, 32u);
    EXPECT_EQ(RenderDevice::GetDepthOnlyColorSurfaceCount(), 1);
    // Held without a reference, for comparison only, and not used after the device is made again
    // below.
    IDirect3DSurface9* first = Mirror().mTargets[0];
    RenderDevice::SetRenderTargetsAndClear(Binding(nullptr, mpDepth), RenderClearRecord());
    EXPECT_EQ(Mirror().mTargets[0], first) << "the same surface again";
    EXPECT_EQ(mpDevice->GetCallCount("CreateRenderTarget"), 1);
    // Neither colour nor depth here: the shared surface depends on the missing colour target, not
    // on a depth target being present. At 16 x 32 the first surface, 64 x 32, does not match, so a
    // second one is made.
    R3RenderTargetBinding other = Binding(nullptr, nullptr);
    other.mWidth = 16;
    RenderDevice::SetRenderTargets(other, RenderClearRecord(), true, false, false);
    EXPECT_EQ(RenderDevice::GetDepthOnlyColorSurfaceCount(), 2);
    // A device made again starts without them.
    ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
    EXPECT_EQ(RenderDevice::GetDepthOnlyColorSurfaceCount(), 0);
}

TEST_F(TargetBindingTest, StackRestoresTheBindingAndViewport)
{
    RenderClearRecord clear;
    // Makes the back buffer the current binding, which is what the last pop has to bring back.
    RenderDevice::BindBackBufferAndClear(clear);
    const RenderViewport game = RenderDevice::GetViewport();
    IDirect3DSurface9* back = Mirror().mTargets[0];
    IDirect3DSurface9* backDepth = Mirror().mpDepth;
    RenderDevice::PopRenderTargets(); // empty: nothing happens
    EXPECT_EQ(Mirror().mTargets[0], back);

    RenderDevice::PushRenderTargets(Binding(mpColor, mpDepth), clear);
    // The depth counts pushes not yet popped; the back buffer's binding beneath them is not
    // counted.
    EXPECT_EQ(RenderDevice::GetTargetStackDepth(), 1);
    EXPECT_EQ(Mirror().mTargets[0], SurfaceOf(mpColor));
    R3Texture* second = R3RenderTargetPool::AcquireRenderTarget(eRenderTargetUsage_RGBA8, 64, 32, "Second", 0);
    ASSERT_NE(second, nullptr);
    RenderDevice::PushRenderTargets(Binding(second, mpDepth), clear);
    EXPECT_EQ(Mirror().mTargets[0], SurfaceOf(second));
    RenderDevice::PopRenderTargets();
    EXPECT_EQ(Mirror().mTargets[0], SurfaceOf(mpColor));
    EXPECT_EQ(RenderDevice::GetCurrentBinding().mSlots[0].mpTarget, mpColor);
    // Released only after the pop, when the current binding no longer names it.
    R3RenderTargetPool::ReleaseRenderTarget(second);

    // Back to the back buffer's binding: the back buffer and the device's own depth again, with
    // the game's viewport, and nothing cleared.
    const int32_t clears = mpDevice->GetCallCount("Clear");
    RenderDevice::PopRenderTargets();
    EXPECT_EQ(RenderDevice::GetTargetStackDepth(), 0);
    EXPECT_EQ(RenderDevice::GetViewport(), game);
    EXPECT_EQ(Mirror().mTargets[0], back) << "the back buffer comes back";
    EXPECT_EQ(Mirror().mpDepth, backDepth) << "the device's own depth comes back with the back buffer";
    EXPECT_EQ(mpDevice->GetCallCount("Clear"), clears);
    // The back buffer was restored as itself, not treated as a binding that lacks a colour target.
    EXPECT_EQ(RenderDevice::GetDepthOnlyColorSurfaceCount(), 0);
}

// The back buffer's binding clears all of it, letterbox bars included, with the record; then the
// game draws in its viewport.
TEST_F(TargetBindingTest, BackBufferClearCoversTheBars)
{
    struct Case
    {
        bool mbLetterbox;
        int32_t mBarRow; // a row outside the game viewport when letterboxed
    };
    // Row 1 serves both cases: it lies inside the viewport without letterboxing and in the top bar
    // with it.
    const Case cases[] = {{false, 1}, {true, 1}};
    IDirect3DSurface9* back = nullptr;
    // GetBackBuffer adds a reference, which is released once the size has been read.
    ASSERT_TRUE(SUCCEEDED(mpDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)));
    D3DSURFACE_DESC desc;
    back->GetDesc(&desc);
    back->Release();
    for (const Case& c : cases)
    {
        RenderDevice::SetLetterbox(c.mbLetterbox);
        // A back buffer taller than 16:9, so the bars are above and below.
        RenderDevice::SetGameAspectRatio(static_cast<float>(desc.Width) / static_cast<float>(desc.Height) * 1.5f);
        RenderDevice::SetBackBufferSize(static_cast<int32_t>(desc.Width), static_cast<int32_t>(desc.Height));
        int32_t originX = 0, originY = 0;
        RenderDevice::GetGameViewportOrigin(originX, originY);
        EXPECT_EQ(originY > 0, c.mbLetterbox);
        RenderClearRecord clear;
        clear.mColor[0] = 0.2f;
        clear.mColor[1] = 0.4f;
        clear.mColor[2] = 0.6f;
        clear.mColor[3] = 1.0f;
        RenderDevice::BindBackBufferAndClear(clear);
        auto* surface = static_cast<RecSurface*>(Mirror().mTargets[0]);
        ASSERT_NE(surface, nullptr);
        // A clear limited to the game viewport would pass at the centre but fail on this row when
        // letterboxed.
        EXPECT_EQ(surface->ReadARGB(desc.Width / 2, static_cast<UINT>(c.mBarRow)), 0xFF336699u) << c.mbLetterbox;
        EXPECT_EQ(surface->ReadARGB(desc.Width / 2, desc.Height / 2), 0xFF336699u) << c.mbLetterbox;
        EXPECT_EQ(RenderDevice::GetViewport().mY, originY) << "then the game viewport";
    }
    // The last case leaves letterboxing on, so it is switched off again.
    RenderDevice::SetLetterbox(false);
}

TEST_F(TargetBindingTest, UnusedSlotsAreUnbound)
{
    R3Texture* second = R3RenderTargetPool::AcquireRenderTarget(eRenderTargetUsage_RGBA8, 64, 32, "Second", 0);
    ASSERT_NE(second, nullptr);
    R3RenderTargetBinding two = Binding(mpColor, mpDepth);
    two.mSlots[1].mpTarget = second;
    RenderDevice::SetRenderTargetsAndClear(two, RenderClearRecord());
    EXPECT_EQ(Mirror().mTargets[1], SurfaceOf(second));
    // Bit n of the mask keeps slot n: 1u << 0 keeps slot 0, and slot 1 is unbound.
    RenderDevice::UnbindUnusedTargets(1u << 0);
    EXPECT_EQ(Mirror().mTargets[0], SurfaceOf(mpColor)) << "in the mask: kept";
    EXPECT_EQ(Mirror().mTargets[1], nullptr);
    // The recorded binding must lose the texture too, or it would disagree with the device.
    EXPECT_EQ(RenderDevice::GetCurrentBinding().mSlots[1].mpTarget, nullptr);
    // An empty mask keeps no slot, yet Direct3D 9 does not allow render target 0 to be null, so
    // that slot needs a substitute.
    RenderDevice::UnbindUnusedTargets(0);
    // Checked first because a null target would also satisfy the inequality that follows.
    ASSERT_NE(Mirror().mTargets[0], nullptr);
    EXPECT_NE(Mirror().mTargets[0], SurfaceOf(mpColor)) << "slot 0 falls back to a depth-only colour surface";
    EXPECT_EQ(RenderDevice::GetDepthOnlyColorSurfaceCount(), 1);
    R3RenderTargetPool::ReleaseRenderTarget(second);
}
