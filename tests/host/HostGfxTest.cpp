/*
 * Tests a Direct3D 9 device that runs in memory and records what it is told, together with the
 * codec that turns its surface formats into colours. The fixture builds a Direct3D object and a
 * device for each test, and a test that needs other caps or injected faults calls Make again.
 * Calls go in through the device interface, and results are read back as texels, locked bits, call
 * counts or error codes. The HostGfxCodec tests call the encode, decode and fill functions
 * directly and need no device.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "Host/gfx/GfxConfig.h"
#include "Host/gfx/GfxSurfaceCodec.h"
#include "Host/gfx/RecordingDevice.h"

using namespace Host::Gfx;

namespace
{
// A recording device of 16 x 8 with a depth-stencil surface, made through the interface object.
class HostGfxTest : public ::testing::Test
{
protected:
    void SetUp() override { Make(RecordingSettings()); }
    // Releases the device before the object that created it. Either pointer may still be null if
    // the set-up stopped early.
    void TearDown() override
    {
        if (mpDevice)
            mpDevice->Release();
        if (mpD3D)
            mpD3D->Release();
    }
    void Make(const RecordingSettings& settings)
    {
        // Make may run again in the middle of a test, so the earlier pair is released first.
        // Surfaces fetched from the old device must not be used after that.
        TearDown();
        mpD3D = new RecordingDirect3D(settings, Backend::eRecording);
        D3DPRESENT_PARAMETERS p;
        p.BackBufferWidth = 16;
        p.BackBufferHeight = 8;
        p.BackBufferFormat = D3DFMT_X8R8G8B8;
        p.EnableAutoDepthStencil = 1;
        p.AutoDepthStencilFormat = D3DFMT_D24S8;
        IDirect3DDevice9* device = nullptr;
        ASSERT_EQ(mpD3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device), D3D_OK);
        // CreateDevice hands out the plain interface; the concrete type is needed for the back
        // buffer, the counters and the present parameters.
        mpDevice = AsRecordingDevice(device);
    }
    RecordingDirect3D* mpD3D = nullptr;
    RecordingDevice* mpDevice = nullptr;
};
} // namespace

TEST_F(HostGfxTest, ClearWritesTheViewportOfTheBoundTargetAndTheDepth)
{
    // Starts at (4, 2) and is 8 by 4, so it covers x 4 to 11 and y 2 to 5. The reads below take
    // its two opposite corners and the texels one step outside them.
    D3DVIEWPORT9 viewport{4, 2, 8, 4, 0.0f, 1.0f};
    mpDevice->SetViewport(&viewport);
    ASSERT_EQ(mpDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF336699u, 0.5f, 7),
              D3D_OK);
    RecSurface* back = mpDevice->GetBackBufferSurface();
    EXPECT_EQ(back->ReadARGB(4, 2), 0xFF336699u);
    EXPECT_EQ(back->ReadARGB(11, 5), 0xFF336699u);
    EXPECT_EQ(back->ReadARGB(3, 2), 0xFF000000u) << "outside the viewport";
    EXPECT_EQ(back->ReadARGB(12, 5), 0xFF000000u) << "outside the viewport";
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(mpDevice->GetDepthStencilSurface(&depth), D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(depth->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint32_t value;
    // Two rows down and four texels of four bytes in: texel (4, 2), the first one inside the
    // viewport. The row step uses Pitch, which need not equal the width in bytes.
    std::memcpy(&value, static_cast<uint8_t*>(locked.pBits) + 2 * locked.Pitch + 4 * 4, 4);
    // D24S8 keeps the stencil in the low byte and the depth in the upper 24 bits. Half of 0xFFFFFF
    // is 8388607.5, which rounds up to 0x800000.
    EXPECT_EQ(value & 0xFF, 7u);
    EXPECT_EQ(value >> 8, 0x800000u) << "half depth in 24 bits";
    // Unlock comes before Release, which gives back the reference taken by GetDepthStencilSurface.
    depth->UnlockRect();
    depth->Release();
    // Covers x and y 0 to 1 and shares no texel with the viewport, so the clear changes nothing.
    const RECT rect{0, 0, 2, 2};
    mpDevice->Clear(1, &rect, D3DCLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0);
    EXPECT_EQ(back->ReadARGB(0, 0), 0xFF000000u) << "a rectangle is clipped to the viewport";
}

TEST_F(HostGfxTest, FaultsAreInjectedAsAsked)
{
    RecordingSettings settings;
    // Two textures succeed and the third fails. The back buffer and depth surface made with the
    // device do not use up this budget.
    settings.mFaults.mOutOfMemoryAfterCreations = 2;
    Make(settings);
    // Starts as nulls, so the release loop can skip the texture that was refused.
    IDirect3DTexture9* textures[3] = {};
    EXPECT_EQ(mpDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &textures[0], nullptr), D3D_OK);
    EXPECT_EQ(mpDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &textures[1], nullptr), D3D_OK);
    EXPECT_EQ(mpDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &textures[2], nullptr),
              D3DERR_OUTOFVIDEOMEMORY);
    for (IDirect3DTexture9* texture : textures)
        if (texture)
            texture->Release();

    // Reset fails while a default-pool object lives and leaves the device lost until it works.
    IDirect3DSurface9* target = nullptr;
    Make(RecordingSettings());
    ASSERT_EQ(mpDevice->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, &target, nullptr), D3D_OK);
    // The device's own parameters are passed back, so the reset asks for no change and can only
    // fail because of the living render target.
    D3DPRESENT_PARAMETERS p = mpDevice->GetPresentParameters();
    EXPECT_EQ(mpDevice->Reset(&p), D3DERR_INVALIDCALL);
    EXPECT_EQ(mpDevice->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    // Once the last default-pool object is gone, the same call succeeds and the device leaves its
    // lost state.
    target->Release();
    EXPECT_EQ(mpDevice->Reset(&p), D3D_OK);
    EXPECT_EQ(mpDevice->TestCooperativeLevel(), D3D_OK);

    // An Ex device resets with default-pool objects alive (the engine's textures live there).
    {
        RecordingDirect3D d3dEx(RecordingSettings(), Backend::eRecording);
        // The object lives on the stack, so a reference is held here that the block does not give
        // back; the count must not reach zero through a Release.
        d3dEx.AddRef();
        D3DPRESENT_PARAMETERS e = p;
        IDirect3DDevice9Ex* deviceEx = nullptr;
        ASSERT_EQ(d3dEx.CreateDeviceEx(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &e, nullptr,
                                       &deviceEx),
                  D3D_OK);
        IDirect3DTexture9* texture = nullptr;
        ASSERT_EQ(deviceEx->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr), D3D_OK);
        // The texture is in the default pool and still referenced, the condition that made the
        // plain Reset fail above.
        EXPECT_EQ(deviceEx->ResetEx(&e, nullptr), D3D_OK);
        EXPECT_EQ(deviceEx->TestCooperativeLevel(), D3D_OK);
        texture->Release();
        deviceEx->Release();
    }

    RecordingSettings noHardware;
    // Only hardware vertex processing is refused. The same object then creates a software device,
    // so a caller's fallback path can be exercised.
    noHardware.mFaults.mFailHardwareVertexProcessing = true;
    RecordingDirect3D d3d(noHardware, Backend::eRecording);
    d3d.AddRef();
    D3DPRESENT_PARAMETERS q;
    IDirect3DDevice9* device = nullptr;
    EXPECT_EQ(d3d.CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &q, &device),
              D3DERR_NOTAVAILABLE);
    ASSERT_EQ(d3d.CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &q, &device), D3D_OK);
    device->Release();
}

TEST_F(HostGfxTest, ShaderModel2ProfileRefusesVersion3Shaders)
{
    RecordingSettings settings;
    settings.mProfile = CapsProfile::eShaderModel2Only;
    Make(settings);
    for (uint32_t major : {2u, 3u})
    {
        // The major version sits in bits 8 to 15: 2 gives 0xFFFF0200 and 3 gives 0xFFFF0300. The
        // other words are the same, so the version alone decides the result.
        const uint32_t words[] = {0xFFFF0000u | (major << 8), (2u << 16) | 0xFFFEu, 0x4C534C47u, 0x00000078u, 0x0000FFFFu};
        IDirect3DPixelShader9* shader = nullptr;
        const HRESULT hr = CreatePixelShaderBounded(mpDevice, words, sizeof(words), &shader);
        EXPECT_EQ(hr, major == 2 ? D3D_OK : D3DERR_INVALIDCALL) << "version " << major;
        if (shader)
        {
            UINT size = 0;
            // A null buffer asks only for the size: five words of four bytes, 20 in all.
            shader->GetFunction(nullptr, &size);
            EXPECT_EQ(size, sizeof(words));
            shader->Release();
        }
    }
}

// A shader asked for with no place to put it is refused before anything is made (it would be
// lost, and it would count against the creation budget).
TEST_F(HostGfxTest, AShaderWithNowhereToGoIsRefusedAndNotMade)
{
    // Taken before the calls, so the check below does not depend on what the fixture created.
    const int32_t made = mpDevice->GetCreationCount();
    // The first value marks a pixel shader and the second a vertex shader; adding 0x0200 makes
    // both version 2.0, which gives no reason for refusal.
    for (const uint32_t kind : {0xFFFF0000u, 0xFFFE0000u})
    {
        const uint32_t words[] = {kind | 0x0200u, (2u << 16) | 0xFFFEu, 0x4C534C47u, 0x00000078u, 0x0000FFFFu};
        const HRESULT hr = kind == 0xFFFF0000u ? CreatePixelShaderBounded(mpDevice, words, sizeof(words), nullptr)
                                               : CreateVertexShaderBounded(mpDevice, words, sizeof(words), nullptr);
        EXPECT_EQ(hr, D3DERR_INVALIDCALL) << std::hex << kind;
    }
    EXPECT_EQ(mpDevice->GetCreationCount(), made);
    // A refused call is still counted as a call, though nothing was created. Calls and creations
    // are separate counts.
    EXPECT_EQ(mpDevice->GetCallCount("CreatePixelShader"), 1);
    EXPECT_EQ(mpDevice->GetCallCount("CreateVertexShader"), 1);
}

// Calls count in the slot of their own name, found when the call is compiled: a slot shared by
// two names, or a name resolved to the wrong slot, shows as a count under another name.
TEST_F(HostGfxTest, EachCountedCallCountsUnderItsOwnNameOnly)
{
    constexpr RecordingDevice::CountedMethod setTexture("SetTexture");
    constexpr RecordingDevice::CountedMethod unknown("NotADeviceMethod");
    // An unknown name gets a negative slot. Testing this in a static_assert proves that the lookup
    // is done at compile time.
    static_assert(setTexture.mSlot >= 0 && unknown.mSlot < 0);
    static_assert(std::string_view(RecordingDevice::kCountedMethodNames[setTexture.mSlot]) == "SetTexture");
    // Drops whatever the set-up counted, so the numbers below come from the five calls that
    // follow.
    mpDevice->ClearCallCounts();
    ASSERT_EQ(mpDevice->BeginScene(), D3D_OK);
    mpDevice->SetTexture(0, nullptr);
    mpDevice->SetTexture(1, nullptr);
    mpDevice->SetRenderState(D3DRS_ZENABLE, 1);
    ASSERT_EQ(mpDevice->EndScene(), D3D_OK);
    // Walks every known name and not just the four used, so a count that landed in a wrong slot is
    // seen there as well.
    for (const char* name : RecordingDevice::kCountedMethodNames)
    {
        const std::string_view n(name);
        const int32_t expected = n == "SetTexture" ? 2 : (n == "SetRenderState" || n == "BeginScene" || n == "EndScene") ? 1 : 0;
        EXPECT_EQ(mpDevice->GetCallCount(name), expected) << name;
    }
    // Asking for a name with no slot gives 0 and reads no other slot.
    EXPECT_EQ(mpDevice->GetCallCount("NotADeviceMethod"), 0);
}

TEST(HostGfxCodec, CompressedBlocksDecodeToTheirPalette)
{
    // DXT1: colour 0 pure red, colour 1 pure blue, c0 > c1 so four opaque colours; texel 0
    // takes index 0, texel 1 index 1, texel 2 index 2 (two thirds red), texel 3 index 3.
    const uint8_t dxt1[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0x00, 0x00, 0x00};
    float texels[16][4];
    // 0xE4 is 11 10 01 00 in bits, read from the low end: indices 0, 1, 2 and 3. Two thirds of 255
    // is 170 (0xAA) and one third is 85 (0x55), which gives the two mixed colours.
    ASSERT_TRUE(DecodeBlock(D3DFMT_DXT1, dxt1, texels));
    EXPECT_EQ(PackARGB(texels[0]), 0xFFFF0000u);
    EXPECT_EQ(PackARGB(texels[1]), 0xFF0000FFu);
    EXPECT_EQ(PackARGB(texels[2]), 0xFFAA0055u);
    EXPECT_EQ(PackARGB(texels[3]), 0xFF5500AAu);
    // ATI1: one channel, end points 255 and 0, eight-value mode; index 1 is the second end point.
    const uint8_t ati1[8] = {255, 0, 0x08, 0, 0, 0, 0, 0};
    // Indices are three bits each from the low end, so 0x08 means index 0 for texel 0 and index 1
    // for texel 1.
    ASSERT_TRUE(DecodeBlock(D3DFMT_ATI1, ati1, texels));
    EXPECT_EQ(texels[0][0], 1.0f);
    EXPECT_EQ(texels[1][0], 0.0f);
    // A format without compressed blocks is refused, even with eight readable bytes.
    EXPECT_FALSE(DecodeBlock(D3DFMT_A8R8G8B8, ati1, texels));
}

TEST(HostGfxCodec, HalfFloatsThatRoundUpCarryIntoTheExponent)
{
    // Just below two rounds to 2.0 (0x4000); the carry used to be lost, giving 1.0.
    const float nearlyTwo[4] = {1.9999f, 0.99999f, 0.5f, 1.0f};
    uint8_t texel[8];
    // A half has ten fraction bits. For 1.9999 the fraction is 0.9999 * 1024 = 1023.9, which
    // rounds to 1024 and no longer fits, so the exponent goes up by one. 0.99999 does the same one
    // power lower and ends at 1.0 (0x3C00).
    ASSERT_TRUE(EncodeTexel(D3DFMT_A16B16G16R16F, nearlyTwo, texel));
    uint16_t halves[4];
    std::memcpy(halves, texel, 8);
    EXPECT_EQ(halves[0], 0x4000u);
    EXPECT_EQ(halves[1], 0x3C00u);
    EXPECT_EQ(halves[2], 0x3800u);
    EXPECT_EQ(halves[3], 0x3C00u);
    float back[4];
    ASSERT_TRUE(DecodeTexel(D3DFMT_A16B16G16R16F, texel, back));
    EXPECT_EQ(back[0], 2.0f);
    EXPECT_EQ(back[2], 0.5f);
}

TEST(HostGfxCodec, TwoByteDepthStencilFillsStayInsideTheirTexels)
{
    // 4 x 2 texels of two bytes, then a guard row that no fill may touch.
    std::vector<uint8_t> bits(8 * 3, 0xAB);
    // With a pitch of 8, the two rows take bytes 0 to 15 and the guard row 16 to 23. Writing four
    // bytes per texel would spill into the guard from the last texel.
    const RECT whole{0, 0, 4, 2};
    FillDepth(D3DFMT_D15S1, bits.data(), 8, 4, 2, whole, true, 1.0f, true, 1);
    for (size_t i = 16; i < bits.size(); ++i)
        EXPECT_EQ(bits[i], 0xABu) << "byte " << i << " lies past the surface";
    uint16_t texel;
    // Byte 6 is the last texel of the first row. Full depth is 0x7FFF shifted up by one, and with
    // the stencil bit below it the result is 0xFFFF.
    std::memcpy(&texel, bits.data() + 6, 2);
    EXPECT_EQ(texel, 0xFFFFu);
    // Depth alone keeps the stencil bit.
    FillDepth(D3DFMT_D15S1, bits.data(), 8, 4, 2, whole, true, 0.0f, false, 0);
    // Byte 14 is the last texel of the second row. Its depth is now 0 and the stencil bit from the
    // first fill is left, giving 0x0001.
    std::memcpy(&texel, bits.data() + 14, 2);
    EXPECT_EQ(texel, 0x0001u);
}

TEST_F(HostGfxTest, SurfacesLoadFromMemoryWithConversion)
{
    IDirect3DSurface9* surface = nullptr;
    ASSERT_EQ(mpDevice->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &surface, nullptr), D3D_OK);
    const uint8_t dxt1[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0x00, 0x00, 0x00};
    const RECT block{0, 0, 4, 4};
    // For a block format the pitch counts a row of blocks: four texels across are one DXT1 block
    // of 8 bytes.
    ASSERT_EQ(D3DXLoadSurfaceFromMemory(surface, nullptr, nullptr, dxt1, D3DFMT_DXT1, 8, nullptr, &block, D3DX_FILTER_NONE, 0),
              D3D_OK);
    RecSurface* recorded = static_cast<RecSurface*>(surface);
    EXPECT_EQ(recorded->ReadARGB(0, 0), 0xFFFF0000u);
    EXPECT_EQ(recorded->ReadARGB(1, 0), 0xFF0000FFu);
    const uint16_t rgb565[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
    const RECT row{0, 0, 4, 1};
    // The bottom row only, so this load also shows that a source row can land at another height
    // than its own.
    const RECT destination{0, 3, 4, 4};
    ASSERT_EQ(D3DXLoadSurfaceFromMemory(surface, nullptr, &destination, rgb565, D3DFMT_R5G6B5, 8, nullptr, &row,
                                        D3DX_FILTER_NONE, 0),
              D3D_OK);
    // The second source texel, 0x07E0, has all green bits set and no others; it widens to full
    // green with opaque alpha.
    EXPECT_EQ(recorded->ReadARGB(1, 3), 0xFF00FF00u);
    // Four texels of two bytes need a pitch of 8, so 2 is refused.
    EXPECT_EQ(D3DXLoadSurfaceFromMemory(surface, nullptr, nullptr, rgb565, D3DFMT_R5G6B5, 2, nullptr, &row,
                                        D3DX_FILTER_NONE, 0),
              D3DERR_INVALIDCALL)
        << "a pitch too small for the rectangle";
    surface->Release();
}

// Clears are written only when someone reads the texels: clearing twice costs nothing, and a
// later partial clear or read sees the last whole clear underneath.
TEST_F(HostGfxTest, ClearsAreWrittenWhenRead)
{
    // Covers the whole 16 by 8 target, which makes the two clears below whole clears that can
    // replace earlier ones.
    D3DVIEWPORT9 viewport{0, 0, 16, 8, 0.0f, 1.0f};
    mpDevice->SetViewport(&viewport);
    RecSurface* back = mpDevice->GetBackBufferSurface();
    mpDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF102030u, 0.25f, 3);
    EXPECT_TRUE(back->HasPendingFill());
    // Leaves D3DCLEAR_STENCIL out, so the 0 passed for the stencil must have no effect on the 3
    // set before.
    mpDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF405060u, 1.0f, 0);
    EXPECT_TRUE(back->HasPendingFill());
    const RECT corner{0, 0, 2, 2};
    mpDevice->Clear(1, &corner, D3DCLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0);
    EXPECT_EQ(back->PendingFillCount(), 2u) << "the corner lands on the second whole clear, which hid the first";
    // Reading one texel writes out all waiting fills in order, so the corner ends up on top and
    // nothing is pending afterwards.
    EXPECT_EQ(back->ReadARGB(1, 1), 0xFFFFFFFFu);
    EXPECT_FALSE(back->HasPendingFill());
    EXPECT_EQ(back->ReadARGB(15, 7), 0xFF405060u);
    // The depth clear kept the stencil of the first clear.
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(mpDevice->GetDepthStencilSurface(&depth), D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(depth->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint32_t value;
    // The last texel: seven rows down and 15 texels of four bytes in. It holds the second clear's
    // depth, 1.0 as 0xFFFFFF, above the first clear's stencil, so whole clears replace depth and
    // stencil separately.
    std::memcpy(&value, static_cast<uint8_t*>(locked.pBits) + 7 * locked.Pitch + 15 * 4, 4);
    EXPECT_EQ(value & 0xFF, 3u);
    EXPECT_EQ(value >> 8, 0xFFFFFFu);
    depth->UnlockRect();
    depth->Release();
}
