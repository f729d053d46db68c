// A backend that draws elsewhere marks the back buffer at Present; its texels come back into
// the mirror when someone reads them, once, and a whole colour clear makes the read-back moot.
// Where the backend no longer has them, every read that can say so fails.
#include <gtest/gtest.h>

#include "Host/gfx/GfxConfig.h"
#include "Host/gfx/RecordingDevice.h"

using namespace Host::Gfx;

namespace
{
// The tests present a frame through a device whose read-back hook fills the mirror with one known
// colour, and count how often that hook runs. Present marks the back buffer as newer in the
// backend; the first access that needs the texels calls OnReadTarget, which takes the mark and
// either fills the surface or reports failure. Since kDrawn differs from the colours the tests
// clear to, a texel's value shows whether it came from the read-back or from a clear.
constexpr uint32_t kDrawn = 0xFF102030u;

// Stands for the OpenGL device: what it "drew" is kDrawn everywhere, read back on request
// (unless it is gone, as a frame presented from the window is).
class DrawingElsewhere final : public RecordingDevice
{
public:
    using RecordingDevice::RecordingDevice;
    // Counts attempts, including those that fail because mbGone is set.
    int mReads = 0;
    bool mbGone = false;

protected:
    void OnPresent() override { mpBackBuffer->MarkBackendNewer(); }
    bool OnReadTarget(RecSurface* surface) override
    {
        ++mReads;
        // The mark has to go before Bits() is called below: Bits() on a marked surface itself asks
        // for a read-back, which would lead back into this hook. It is taken on the failing path
        // too, so a failed read leaves no mark behind.
        surface->TakeBackendNewer();
        if (mbGone)
            return false;
        uint8_t* bits = surface->Bits();
        // Pitch is in bytes, so the row offset is added to the byte pointer before the cast to
        // 32-bit texels.
        for (uint32_t y = 0; y < surface->Desc().Height; ++y)
            for (uint32_t x = 0; x < surface->Desc().Width; ++x)
                reinterpret_cast<uint32_t*>(bits + y * surface->Pitch())[x] = kDrawn;
        return true;
    }
};

class BackBufferReadBack : public ::testing::Test
{
protected:
    // Each test starts with a 16 by 8 back buffer whose mirror was cleared to opaque black and
    // then marked by Present, with no read-back done yet.
    void SetUp() override
    {
        D3DPRESENT_PARAMETERS p;
        p.BackBufferWidth = 16;
        p.BackBufferHeight = 8;
        p.BackBufferFormat = D3DFMT_A8R8G8B8;
        p.EnableAutoDepthStencil = 1;
        p.AutoDepthStencilFormat = D3DFMT_D24S8;
        mpDevice = new DrawingElsewhere(RecordingSettings(), p, false);
        ASSERT_TRUE(mpDevice->Initialise());
        ASSERT_EQ(mpDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0), D3D_OK);
        ASSERT_EQ(mpDevice->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
    }
    void TearDown() override { mpDevice->Release(); }
    RecSurface* Back() { return mpDevice->GetBackBufferSurface(); }

    DrawingElsewhere* mpDevice = nullptr;
};

TEST_F(BackBufferReadBack, PresentLeavesTheTexelsUntilSomeoneReadsThem)
{
    EXPECT_EQ(mpDevice->mReads, 0);
    EXPECT_EQ(Back()->ReadARGB(3, 3), kDrawn);
    // The last texel of the 16 by 8 surface, so the fill must have reached the far corner.
    EXPECT_EQ(Back()->ReadARGB(15, 7), kDrawn);
    EXPECT_EQ(mpDevice->mReads, 1) << "read back once";
    D3DLOCKED_RECT locked;
    ASSERT_EQ(Back()->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    Back()->UnlockRect();
    EXPECT_EQ(mpDevice->mReads, 1);
}

TEST_F(BackBufferReadBack, EveryWayOfReadingBringsThePresentedFrame)
{
    D3DLOCKED_RECT locked;
    ASSERT_EQ(Back()->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(*static_cast<const uint32_t*>(locked.pBits), kDrawn);
    Back()->UnlockRect();
    EXPECT_EQ(mpDevice->mReads, 1);
    // The lock used up the first mark; a second Present sets a new one, so Bits() has something to
    // fetch and the count goes to 2.
    ASSERT_EQ(mpDevice->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
    // Bits() points at bytes, and the lowest byte of a texel comes first in memory: 0xFF102030
    // gives 0x30.
    EXPECT_EQ(Back()->Bits()[0], kDrawn & 0xFF);
    EXPECT_EQ(mpDevice->mReads, 2);
}

TEST_F(BackBufferReadBack, AWholeColourClearMakesTheReadBackMoot)
{
    ASSERT_EQ(mpDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF445566u, 1.0f, 0), D3D_OK);
    EXPECT_EQ(Back()->ReadARGB(0, 0), 0xFF445566u);
    EXPECT_EQ(mpDevice->mReads, 0);
}

TEST_F(BackBufferReadBack, ADepthClearLeavesTheMark)
{
    ASSERT_EQ(mpDevice->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.5f, 0), D3D_OK);
    EXPECT_EQ(Back()->ReadARGB(0, 0), kDrawn);
    EXPECT_EQ(mpDevice->mReads, 1);
}

TEST_F(BackBufferReadBack, APartialClearFillsOverThePresentedFrame)
{
    // Right and bottom are exclusive: the rectangle covers x 0 to 3 and y 0 to 1, so texel (1, 1)
    // is inside and (8, 4) outside.
    const RECT corner{0, 0, 4, 2};
    ASSERT_EQ(mpDevice->Clear(1, &corner, D3DCLEAR_TARGET, 0xFF445566u, 1.0f, 0), D3D_OK);
    // Checked before any texel is read, so the one read-back can only come from Clear itself. If
    // it came after the fill, it would overwrite the corner with kDrawn.
    EXPECT_EQ(mpDevice->mReads, 1) << "read back before the fill";
    EXPECT_EQ(Back()->ReadARGB(1, 1), 0xFF445566u);
    EXPECT_EQ(Back()->ReadARGB(8, 4), kDrawn);
    EXPECT_EQ(mpDevice->mReads, 1);
}
TEST_F(BackBufferReadBack, TexelsTheBackendNoLongerHasReadAsAFailure)
{
    mpDevice->mbGone = true;
    IDirect3DSurface9* copy = nullptr;
    ASSERT_EQ(mpDevice->CreateOffscreenPlainSurface(16, 8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr), D3D_OK);
    // One row per reading call that returns a result; the lambdas capture nothing, which lets them
    // convert to plain function pointers.
    struct Read
    {
        const char* mName;
        HRESULT (*mRead)(DrawingElsewhere& device, IDirect3DSurface9* copy);
    };
    const Read reads[] = {
        {"GetRenderTargetData", [](DrawingElsewhere& device, IDirect3DSurface9* copy) {
             return device.GetRenderTargetData(device.GetBackBufferSurface(), copy);
         }},
        {"StretchRect", [](DrawingElsewhere& device, IDirect3DSurface9* copy) {
             return device.StretchRect(device.GetBackBufferSurface(), nullptr, copy, nullptr, 0);
         }},
        {"LockRect", [](DrawingElsewhere& device, IDirect3DSurface9*) {
             D3DLOCKED_RECT locked;
             return device.GetBackBufferSurface()->LockRect(&locked, nullptr, D3DLOCK_READONLY);
         }},
    };
    for (const Read& read : reads)
    {
        // The failed read of the row before has taken the mark, so each row needs a new Present to
        // have something to fetch.
        ASSERT_EQ(mpDevice->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
        EXPECT_EQ(read.mRead(*mpDevice, copy), D3DERR_INVALIDCALL) << read.mName;
        // A refused LockRect must not leave the surface locked, as the caller has no reason to
        // call UnlockRect after a failure.
        EXPECT_FALSE(Back()->IsLocked()) << read.mName;
    }
    copy->Release();
}
} // namespace
