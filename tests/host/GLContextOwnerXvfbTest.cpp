// The OpenGL device's context belongs to the thread holding the device: a thread that makes
// shaders (a job) while nobody holds the context leaves it alone, so the next holder draws; a
// shader made on such a thread is compiled by the holder at its first draw; a shader made at the
// address of one that went never meets the programs of the one that went.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Host/gfx/GLDevice.h"
#include "Host/gfx/GfxConfig.h"
#include "Host/gfx/GfxShaderTokens.h"
#include "Host/gfx/RecordingDevice.h"
#include "Host/window/SdlWindowBackend.h"

#include "support/XvfbRun.h"

using namespace Host;
using namespace Host::Gfx;

namespace
{
constexpr const char* kOwnerChildMarker = "ENGINE_TEST_GL_OWNER_CHILD";
constexpr int32_t kOwnerWidth = 32;
constexpr int32_t kOwnerHeight = 16;
constexpr uint32_t kOwnerClear = 0xFF102030u;

const char* const kOwnerVertexSource = "#version 330 core\n"
                                       "layout(location = 0) in vec3 aPosition;\n"
                                       "void main() { gl_Position = vec4(aPosition, 1.0); }\n";

// A pixel stage that writes one fixed colour (r, g, b as the text gives them). Its text is long,
// so that the blocks made with a shader (its text, its tokens) are larger than the shader object
// and the memory of a shader that went goes to the next shader object made.
std::string OwnerPixelSource(const char* colour)
{
    return std::string("#version 330 core\n// ") + std::string(400, '-') + "\nout vec4 o;\nvoid main() { o = vec4(" +
           colour + ", 1.0); }\n";
}

// One triangle over the whole target.
const float kOwnerTriangle[] = {-1.0f, -1.0f, 0.5f, 3.0f, -1.0f, 0.5f, -1.0f, 3.0f, 0.5f};

class OwnerWindow
{
public:
    bool Open(bool keptFrames = true)
    {
        static std::unique_ptr<SdlWindowBackend> sBackend;
        if (!sBackend)
        {
            std::string error;
            sBackend = SdlWindowBackend::Create("x11", true, error);
        }
        mBackend = sBackend.get();
        if (!mBackend)
            return false;
        WindowCreateParams params;
        params.mTitle = "context owner";
        params.mWindowRect = WindowRect{0, 0, kOwnerWidth, kOwnerHeight};
        params.mStyle = WS_VISIBLE;
        mWindow = mBackend->CreateWindow(params);
        if (!mWindow)
            return false;
        SetPreferredBackend(Backend::eOpenGL);
        ResetRecordingSettings();
        GetRecordingSettings().mbKeepPresentedFrames = keptFrames;
        mpDirect3D = Direct3DCreate9(D3D_SDK_VERSION);
        ResetRecordingSettings();
        D3DPRESENT_PARAMETERS p;
        p.BackBufferWidth = kOwnerWidth;
        p.BackBufferHeight = kOwnerHeight;
        p.BackBufferFormat = D3DFMT_X8R8G8B8;
        p.BackBufferCount = 1;
        p.SwapEffect = D3DSWAPEFFECT_DISCARD;
        p.hDeviceWindow = mBackend->GetNativeHandle(mWindow);
        p.Windowed = 1;
        p.EnableAutoDepthStencil = 1;
        p.AutoDepthStencilFormat = D3DFMT_D24S8;
        p.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        if (!mpDirect3D || mpDirect3D->CreateDevice(0, D3DDEVTYPE_HAL, p.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p,
                                                    &mpDevice) != D3D_OK)
            return false;
        const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, 0, 0}, D3DDECL_END()};
        void* data = nullptr;
        if (mpDevice->CreateVertexDeclaration(elements, &mpDeclaration) != D3D_OK ||
            mpDevice->CreateVertexBuffer(sizeof(kOwnerTriangle), D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &mpVertices, nullptr) !=
                D3D_OK ||
            mpVertices->Lock(0, 0, &data, 0) != D3D_OK)
            return false;
        std::memcpy(data, kOwnerTriangle, sizeof(kOwnerTriangle));
        return mpVertices->Unlock() == D3D_OK;
    }

    ~OwnerWindow()
    {
        if (mpDevice)
        {
            mpDevice->AcquireThreadBinding();
            mpDevice->SetStreamSource(0, nullptr, 0, 0);
            mpDevice->SetVertexDeclaration(nullptr);
            mpDevice->SetVertexShader(nullptr);
            mpDevice->SetPixelShader(nullptr);
        }
        for (IUnknownCounted* object : {static_cast<IUnknownCounted*>(mpVertices), static_cast<IUnknownCounted*>(mpDeclaration)})
            if (object)
                object->Release();
        if (mpDevice)
            mpDevice->Release();
        if (mpDirect3D)
            mpDirect3D->Release();
        if (mBackend && mWindow)
            mBackend->DestroyWindow(mWindow);
    }

    IDirect3DDevice9* Device() const { return mpDevice; }

    IDirect3DVertexShader9* MakeVertexShader()
    {
        const std::string tokens = BuildShaderTokens(ShaderKind::eVertex, 3, 0, kOwnerVertexSource);
        IDirect3DVertexShader9* shader = nullptr;
        mpDevice->CreateVertexShader(reinterpret_cast<const DWORD*>(tokens.data()), &shader);
        return shader;
    }

    IDirect3DPixelShader9* MakePixelShader(const char* colour)
    {
        const std::string tokens = BuildShaderTokens(ShaderKind::ePixel, 3, 0, OwnerPixelSource(colour).c_str());
        IDirect3DPixelShader9* shader = nullptr;
        mpDevice->CreatePixelShader(reinterpret_cast<const DWORD*>(tokens.data()), &shader);
        return shader;
    }

    // A frame: the clear, then the triangle with the shaders given; presented.
    void Frame(IDirect3DVertexShader9* vertex, IDirect3DPixelShader9* pixel)
    {
        mpDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kOwnerClear, 1.0f, 0);
        mpDevice->BeginScene();
        mpDevice->SetVertexDeclaration(mpDeclaration);
        mpDevice->SetVertexShader(vertex);
        mpDevice->SetPixelShader(pixel);
        mpDevice->SetStreamSource(0, mpVertices, 0, 3 * sizeof(float));
        mpDevice->SetRenderState(D3DRS_CULLMODE, 1);
        mpDevice->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
        mpDevice->EndScene();
        mpDevice->Present(nullptr, nullptr, 0, nullptr);
    }

    // The middle texel of the presented frame (0 when it cannot be read).
    uint32_t Middle()
    {
        IDirect3DSurface9* back = nullptr;
        IDirect3DSurface9* copy = nullptr;
        D3DLOCKED_RECT locked;
        uint32_t texel = 0;
        if (mpDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back) == D3D_OK &&
            mpDevice->CreateOffscreenPlainSurface(kOwnerWidth, kOwnerHeight, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr) ==
                D3D_OK &&
            mpDevice->GetRenderTargetData(back, copy) == D3D_OK && copy->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK)
        {
            texel = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) +
                                                      (kOwnerHeight / 2) * locked.Pitch)[kOwnerWidth / 2];
            copy->UnlockRect();
        }
        if (copy)
            copy->Release();
        if (back)
            back->Release();
        return texel;
    }

private:
    SdlWindowBackend* mBackend = nullptr;
    WindowId mWindow = 0;
    IDirect3D9* mpDirect3D = nullptr;
    IDirect3DDevice9* mpDevice = nullptr;
    IDirect3DVertexDeclaration9* mpDeclaration = nullptr;
    IDirect3DVertexBuffer9* mpVertices = nullptr;
};
} // namespace

TEST(GLContextOwnerXvfb, OnlyTheDeviceHolderUsesTheContext)
{
    RUN_INNER_UNDER_XVFB(kOwnerChildMarker, "GLContextOwnerXvfbInner.JobThreadsLeaveTheContextToTheHolder",
                         "leak:libdbus-1.so\nleak:libX11.so\nleak:swrast_dri.so\n");
}

TEST(GLContextOwnerXvfb, StillFramesAreNotDrawnAgain)
{
    RUN_INNER_UNDER_XVFB(kOwnerChildMarker, "GLContextOwnerXvfbInner.StillFramesAreNotDrawnAgain",
                         "leak:libdbus-1.so\nleak:libX11.so\nleak:swrast_dri.so\n");
}

TEST(GLContextOwnerXvfbInner, JobThreadsLeaveTheContextToTheHolder)
{
    if (!std::getenv(kOwnerChildMarker))
        GTEST_SKIP() << "runs only inside xvfb-run, started by GLContextOwnerXvfb";
    OwnerWindow window;
    if (!window.Open())
        GTEST_SKIP() << "no OpenGL window";
    IDirect3DDevice9* device = window.Device();

    // The maker of the device gives it up, as the main thread hands the device token on; a job
    // thread makes the shaders meanwhile; then another thread takes the device and draws.
    device->ReleaseThreadBinding();
    IDirect3DVertexShader9* vertex = nullptr;
    IDirect3DPixelShader9* green = nullptr;
    std::thread job([&] {
        vertex = window.MakeVertexShader();
        green = window.MakePixelShader("0.0, 1.0, 0.0");
    });
    job.join();
    ASSERT_NE(vertex, nullptr);
    ASSERT_NE(green, nullptr);
    uint32_t drawn = 0;
    std::thread holder([&] {
        device->AcquireThreadBinding();
        window.Frame(vertex, green);
        drawn = window.Middle();
        device->ReleaseThreadBinding();
    });
    holder.join();
    EXPECT_EQ(drawn & 0xFFFFFFu, 0x00FF00u) << std::hex << drawn;

    // A thread that does not hold the device draws nothing and takes nothing: the holder after
    // it still draws.
    std::thread stray([&] { window.Frame(vertex, green); });
    stray.join();
    device->AcquireThreadBinding();
    IDirect3DPixelShader9* blue = window.MakePixelShader("0.0, 0.0, 1.0");
    window.Frame(vertex, blue);
    EXPECT_EQ(window.Middle() & 0xFFFFFFu, 0x0000FFu) << std::hex << window.Middle();

    // A pixel shader made where one that went was draws its own colour, not the program of the
    // one that went.
    const void* gone = green;
    green->Release();
    std::vector<IDirect3DPixelShader9*> made;
    IDirect3DPixelShader9* red = nullptr;
    for (int i = 0; i < 64 && !red; ++i)
    {
        IDirect3DPixelShader9* shader = window.MakePixelShader("1.0, 0.0, 0.0");
        if (static_cast<const void*>(shader) == gone)
            red = shader;
        else
            made.push_back(shader);
    }
    if (red)
    {
        window.Frame(vertex, red);
        EXPECT_EQ(window.Middle() & 0xFFFFFFu, 0xFF0000u) << std::hex << window.Middle();
        red->Release();
    }
    for (IDirect3DPixelShader9* shader : made)
        shader->Release();
    blue->Release();
    vertex->Release();
}

// Where presented frames are read only on request (the game), a frame that repeats the one before
// it is not drawn again: the window keeps its twin. A frame that differs ends that; a frame asked
// for is drawn and reads as drawn.
TEST(GLContextOwnerXvfbInner, StillFramesAreNotDrawnAgain)
{
    if (!std::getenv(kOwnerChildMarker))
        GTEST_SKIP() << "runs only inside xvfb-run, started by GLContextOwnerXvfb";
    OwnerWindow window;
    if (!window.Open(false))
        GTEST_SKIP() << "no OpenGL window";
    IDirect3DDevice9* device = window.Device();
    IDirect3DVertexShader9* vertex = window.MakeVertexShader();
    IDirect3DPixelShader9* green = window.MakePixelShader("0.0, 1.0, 0.0");
    IDirect3DPixelShader9* blue = window.MakePixelShader("0.0, 0.0, 1.0");
    const int64_t before = GetWindowPresentCount();
    for (int i = 0; i < 20; ++i)
        window.Frame(vertex, green);
    const int64_t still = GetWindowPresentCount() - before;
    EXPECT_GE(still, 1);
    EXPECT_LE(still, 6) << "still frames were swapped again";

    // A frame that differs is dropped, the one after it drawn; asked for, it reads as drawn.
    window.Frame(vertex, blue);
    device->KeepPresentedFrame();
    const int64_t moving = GetWindowPresentCount();
    window.Frame(vertex, blue);
    EXPECT_EQ(GetWindowPresentCount(), moving + 1);
    EXPECT_EQ(window.Middle() & 0xFFFFFFu, 0x0000FFu) << std::hex << window.Middle();
    blue->Release();
    green->Release();
    vertex->Release();
}
