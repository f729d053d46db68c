// The OpenGL device on a real X server: whether a frame is drawn off the window or straight into
// it (as frames nobody reads are), reading the back buffer gives the frame with its rows the
// right way up, in the middle of a frame, after its Present, after a binding the window cannot
// take and after a frame drawn over the presented one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Host/gfx/GfxConfig.h"
#include "Host/gfx/RecordingDevice.h"
#include "Host/window/SdlWindowBackend.h"

#include "support/XvfbRun.h"

using namespace Host;
using namespace Host::Gfx;

namespace
{
constexpr const char* kChildMarker = "ENGINE_TEST_WINDOW_FRAME_CHILD";
constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 32;
// The top-left corner each frame clears apart from the rest.
constexpr RECT kCorner{0, 0, 16, 8};

enum class Step
{
    eWholeFrame,   // a whole clear and the corner, then Present
    eCornerOnly,   // the corner alone over the presented frame, then Present
    eForeignDepth, // a whole clear, then the corner with a depth surface of its own bound, then Present
    eReadMidFrame, // a whole clear and the corner, read before Present, then Present
};

struct Case
{
    const char* mName;
    int mUnreadFrames; // whole frames nobody reads first
    Step mLast;
};

const Case kCases[] = {
    {"read after every frame", 0, Step::eWholeFrame},
    {"read after unread frames", 6, Step::eWholeFrame},
    {"read in the middle of a frame", 6, Step::eReadMidFrame},
    {"a binding the window cannot take", 6, Step::eForeignDepth},
    {"drawn over the presented frame", 6, Step::eCornerOnly},
};

uint32_t WholeColour(int frame)
{
    return 0xFF000000u | static_cast<uint32_t>(0x10 + 8 * frame) << 16 | 0x4000u | 0x20u;
}

uint32_t CornerColour(int frame)
{
    return 0xFF000000u | 0xC000u | static_cast<uint32_t>(0x30 + 8 * frame);
}

class WindowFrame
{
public:
    bool Open()
    {
        std::string error;
        mBackend = SdlWindowBackend::Create("x11", true, error);
        if (!mBackend)
            return false;
        WindowCreateParams params;
        params.mTitle = "window frame";
        params.mWindowRect = WindowRect{0, 0, kWidth, kHeight};
        params.mStyle = WS_VISIBLE;
        mWindow = mBackend->CreateWindow(params);
        if (!mWindow)
            return false;
        SetPreferredBackend(Backend::eOpenGL);
        mpDirect3D = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS p;
        p.BackBufferWidth = kWidth;
        p.BackBufferHeight = kHeight;
        p.BackBufferFormat = D3DFMT_X8R8G8B8;
        p.BackBufferCount = 1;
        p.SwapEffect = D3DSWAPEFFECT_DISCARD;
        p.hDeviceWindow = mBackend->GetNativeHandle(mWindow);
        p.Windowed = 1;
        p.EnableAutoDepthStencil = 1;
        p.AutoDepthStencilFormat = D3DFMT_D24S8;
        p.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        return mpDirect3D && mpDirect3D->CreateDevice(0, D3DDEVTYPE_HAL, p.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                                      &p, &mpDevice) == D3D_OK;
    }

    ~WindowFrame()
    {
        if (mpDevice)
            mpDevice->Release();
        if (mpDirect3D)
            mpDirect3D->Release();
        if (mBackend && mWindow)
            mBackend->DestroyWindow(mWindow);
    }

    IDirect3DDevice9* Device() const { return mpDevice; }

    void WholeClear(uint32_t colour)
    {
        mpDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, colour, 1.0f, 0);
    }
    void CornerClear(uint32_t colour) { mpDevice->Clear(1, &kCorner, D3DCLEAR_TARGET, colour, 1.0f, 0); }

    // The back buffer as a screenshot reads it: copied into a surface of system memory.
    std::vector<uint32_t> Read()
    {
        std::vector<uint32_t> texels;
        IDirect3DSurface9* back = nullptr;
        IDirect3DSurface9* copy = nullptr;
        D3DLOCKED_RECT locked;
        if (mpDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back) == D3D_OK &&
            mpDevice->CreateOffscreenPlainSurface(kWidth, kHeight, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr) == D3D_OK &&
            mpDevice->GetRenderTargetData(back, copy) == D3D_OK && copy->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK)
        {
            for (int32_t y = 0; y < kHeight; ++y)
                for (int32_t x = 0; x < kWidth; ++x)
                    texels.push_back(
                        reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch)[x] | 0xFF000000u);
            copy->UnlockRect();
        }
        if (copy)
            copy->Release();
        if (back)
            back->Release();
        return texels;
    }

private:
    std::unique_ptr<SdlWindowBackend> mBackend;
    WindowId mWindow = 0;
    IDirect3D9* mpDirect3D = nullptr;
    IDirect3DDevice9* mpDevice = nullptr;
};

// Every texel is the corner's colour inside the corner and the whole clear's outside it.
void ExpectFrame(const std::vector<uint32_t>& texels, uint32_t whole, uint32_t corner, const char* name)
{
    ASSERT_EQ(texels.size(), static_cast<size_t>(kWidth * kHeight)) << name;
    int wrong = 0;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
        {
            const bool inCorner = x < kCorner.right && y < kCorner.bottom;
            const uint32_t expected = inCorner ? corner : whole;
            if (texels[static_cast<size_t>(y * kWidth + x)] != expected && wrong++ == 0)
                ADD_FAILURE() << name << ": texel " << x << "," << y << " is " << std::hex
                              << texels[static_cast<size_t>(y * kWidth + x)] << ", not " << expected;
        }
    EXPECT_EQ(wrong, 0) << name;
}
} // namespace

TEST(WindowFrameXvfb, TheBackBufferReadsTheSameOnAndOffTheWindow)
{
    RUN_INNER_UNDER_XVFB(kChildMarker, "WindowFrameXvfbInner.*", "leak:libdbus-1.so\nleak:libX11.so\nleak:swrast_dri.so\n");
}

TEST(WindowFrameXvfbInner, EveryWayOfReadingTheBackBuffer)
{
    if (!std::getenv(kChildMarker))
        GTEST_SKIP() << "runs only inside xvfb-run, started by WindowFrameXvfb";
    for (const Case& c : kCases)
    {
        WindowFrame frame;
        if (!frame.Open())
            GTEST_SKIP() << "no OpenGL window";
        IDirect3DDevice9* device = frame.Device();
        int number = 0;
        for (; number < c.mUnreadFrames; ++number)
        {
            frame.WholeClear(WholeColour(number));
            frame.CornerClear(CornerColour(number));
            ASSERT_EQ(device->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
        }
        const int last = number;
        uint32_t whole = WholeColour(last);
        switch (c.mLast)
        {
        case Step::eWholeFrame:
            frame.WholeClear(whole);
            frame.CornerClear(CornerColour(last));
            break;
        case Step::eCornerOnly:
            whole = WholeColour(last - 1);
            frame.CornerClear(CornerColour(last));
            break;
        case Step::eForeignDepth:
        {
            frame.WholeClear(whole);
            IDirect3DSurface9* depth = nullptr;
            IDirect3DSurface9* own = nullptr;
            ASSERT_EQ(device->CreateDepthStencilSurface(kWidth, kHeight, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, 1, &depth, nullptr),
                      D3D_OK);
            ASSERT_EQ(device->GetDepthStencilSurface(&own), D3D_OK);
            device->SetDepthStencilSurface(depth);
            frame.CornerClear(CornerColour(last));
            device->SetDepthStencilSurface(own);
            own->Release();
            depth->Release();
            break;
        }
        case Step::eReadMidFrame:
            frame.WholeClear(whole);
            frame.CornerClear(CornerColour(last));
            ExpectFrame(frame.Read(), whole, CornerColour(last), c.mName);
            break;
        }
        ASSERT_EQ(device->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
        ExpectFrame(frame.Read(), whole, CornerColour(last), c.mName);
        // The frame after a read is drawn and read the same way.
        frame.WholeClear(WholeColour(last + 1));
        frame.CornerClear(CornerColour(last + 1));
        ASSERT_EQ(device->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
        ExpectFrame(frame.Read(), WholeColour(last + 1), CornerColour(last + 1), c.mName);
    }
}
