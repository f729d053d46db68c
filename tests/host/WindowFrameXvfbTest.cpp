// The OpenGL device on a real X server with presented frames read only on request, so that frames
// nobody asks for are drawn straight into the window: a frame asked for before it is drawn, in
// its middle or after its last draw, or read before its Present, reads the texels (alpha
// included) the same frame reads when drawn off the window; a presented frame nobody asked for
// cannot be read, and the frames after such a read can.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Host/gfx/GfxConfig.h"
#include "Host/gfx/GfxShaderTokens.h"
#include "Host/gfx/RecordingDevice.h"
#include "Host/window/SdlWindowBackend.h"

#include "support/XvfbRun.h"

using namespace Host;
using namespace Host::Gfx;

namespace
{
constexpr const char* kWindowFrameChildMarker = "ENGINE_TEST_WINDOW_FRAME_CHILD";
constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 32;
// The top-left corner each frame clears apart from the rest.
constexpr RECT kCorner{0, 0, 16, 8};
// Frames nobody reads before the one each case reads (enough to put frames in the window).
constexpr int kUnreadFrames = 4;

// When the frame that is read is asked for.
enum class Ask
{
    eNever,
    eBeforeFrame,
    eMidFrame,      // after its clears, before its draws
    eAfterLastDraw, // before its Present
};

struct Case
{
    const char* mName;
    bool mbKept;         // presented frames kept (the default)
    Ask mAsk;
    bool mbReadMidFrame; // read before Present instead of after it
    bool mbForeignDepth; // the corner cleared with a depth surface the window cannot take bound
};

const Case kCases[] = {
    {"kept frames, read after Present", true, Ask::eNever, false, false},
    {"asked for before the frame", false, Ask::eBeforeFrame, false, false},
    {"asked for in the middle of the frame", false, Ask::eMidFrame, false, false},
    {"asked for after the frame's last draw", false, Ask::eAfterLastDraw, false, false},
    {"read in the middle of the frame", false, Ask::eNever, true, false},
    {"asked for, with a binding the window cannot take", false, Ask::eMidFrame, false, true},
    {"never asked for, read after Present", false, Ask::eNever, false, false},
};

// Colours with alpha below one, so that what the window's alpha holds shows in the reads and in
// the blend that takes the target's alpha.
uint32_t WholeColour(int frame)
{
    return 0x80000000u | static_cast<uint32_t>(0x10 + 8 * frame) << 16 | 0x4000u | 0x20u;
}

uint32_t CornerColour(int frame)
{
    return 0x40000000u | 0xC000u | static_cast<uint32_t>(0x30 + 8 * frame);
}

const char* const kVertexSource = "#version 330 core\n"
                                  "layout(location = 0) in vec3 aPosition;\n"
                                  "void main() { gl_Position = vec4(aPosition, 1.0); }\n";
const char* const kPixelSource = "#version 330 core\n"
                                 "uniform vec4 PC[224];\n"
                                 "out vec4 o;\n"
                                 "void main() { o = PC[0]; }\n";

// Two triangles: the near one blended by the target's alpha over the corner and the clear, the
// far one partly behind it (hidden there by the depth test).
const float kTriangles[] = {
    -1.0f, 1.0f,  0.25f, 0.5f, 1.0f, 0.25f, -1.0f, -0.5f, 0.25f, // near
    -0.5f, 0.75f, 0.75f, 1.0f, 0.5f, 0.75f, 0.0f,  -1.0f, 0.75f, // far
};

class WindowFrame
{
public:
    bool Open(bool kept)
    {
        // One backend for every window of the run: starting the video system again for each
        // window now and then fails to reach the display.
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
        params.mTitle = "window frame";
        params.mWindowRect = WindowRect{0, 0, kWidth, kHeight};
        params.mStyle = WS_VISIBLE;
        mWindow = mBackend->CreateWindow(params);
        if (!mWindow)
            return false;
        SetPreferredBackend(Backend::eOpenGL);
        ResetRecordingSettings();
        GetRecordingSettings().mbKeepPresentedFrames = kept;
        mpDirect3D = Direct3DCreate9(D3D_SDK_VERSION);
        ResetRecordingSettings();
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
        if (!mpDirect3D || mpDirect3D->CreateDevice(0, D3DDEVTYPE_HAL, p.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p,
                                                    &mpDevice) != D3D_OK)
            return false;
        return MakeDrawing();
    }

    ~WindowFrame()
    {
        // Bound objects hold the device: unbound first, or the device and its context live on.
        if (mpDevice)
        {
            mpDevice->SetStreamSource(0, nullptr, 0, 0);
            mpDevice->SetVertexDeclaration(nullptr);
            mpDevice->SetVertexShader(nullptr);
            mpDevice->SetPixelShader(nullptr);
        }
        for (IUnknownCounted* object : {static_cast<IUnknownCounted*>(mpVertices), static_cast<IUnknownCounted*>(mpDeclaration),
                                        static_cast<IUnknownCounted*>(mpVertexShader), static_cast<IUnknownCounted*>(mpPixelShader)})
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

    void Clears(int frame, bool foreignDepth)
    {
        mpDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, WholeColour(frame), 1.0f, 0);
        IDirect3DSurface9* depth = nullptr;
        IDirect3DSurface9* own = nullptr;
        if (foreignDepth)
        {
            ASSERT_EQ(mpDevice->CreateDepthStencilSurface(kWidth, kHeight, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, 1, &depth, nullptr),
                      D3D_OK);
            ASSERT_EQ(mpDevice->GetDepthStencilSurface(&own), D3D_OK);
            mpDevice->SetDepthStencilSurface(depth);
        }
        mpDevice->Clear(1, &kCorner, D3DCLEAR_TARGET, CornerColour(frame), 1.0f, 0);
        if (foreignDepth)
        {
            mpDevice->SetDepthStencilSurface(own);
            own->Release();
            depth->Release();
        }
    }

    void Draws(int frame)
    {
        mpDevice->BeginScene();
        mpDevice->SetVertexDeclaration(mpDeclaration);
        mpDevice->SetVertexShader(mpVertexShader);
        mpDevice->SetPixelShader(mpPixelShader);
        mpDevice->SetStreamSource(0, mpVertices, 0, 3 * sizeof(float));
        mpDevice->SetRenderState(D3DRS_CULLMODE, 1);
        const float nearColour[4] = {0.25f, 0.75f, 0.125f * static_cast<float>(frame % 8), 1.0f};
        const float farColour[4] = {0.8f, 0.2f, 0.4f, 1.0f};
        mpDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        mpDevice->SetRenderState(D3DRS_SRCBLEND, 7);  // the target's alpha
        mpDevice->SetRenderState(D3DRS_DESTBLEND, 8); // one less the target's alpha
        mpDevice->SetPixelShaderConstantF(0, nearColour, 1);
        mpDevice->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
        mpDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
        mpDevice->SetPixelShaderConstantF(0, farColour, 1);
        mpDevice->DrawPrimitive(D3DPT_TRIANGLELIST, 3, 1);
        mpDevice->EndScene();
    }

    // The back buffer as a screenshot reads it (copied into a surface of system memory, which
    // brings the device's copy up to date), then that copy's own bytes, alpha included (the copy
    // into the screenshot's surface sets the alpha of a format without one); empty when the
    // device refuses the read.
    std::vector<uint32_t> Read()
    {
        std::vector<uint32_t> texels;
        IDirect3DSurface9* back = nullptr;
        IDirect3DSurface9* copy = nullptr;
        D3DLOCKED_RECT locked;
        if (mpDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back) == D3D_OK &&
            mpDevice->CreateOffscreenPlainSurface(kWidth, kHeight, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr) == D3D_OK &&
            mpDevice->GetRenderTargetData(back, copy) == D3D_OK && back->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK)
        {
            for (int32_t y = 0; y < kHeight; ++y)
                for (int32_t x = 0; x < kWidth; ++x)
                    texels.push_back(reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch)[x]);
            back->UnlockRect();
        }
        if (copy)
            copy->Release();
        if (back)
            back->Release();
        return texels;
    }

private:
    bool MakeDrawing()
    {
        const std::string vertex = BuildShaderTokens(ShaderKind::eVertex, 3, 0, kVertexSource);
        const std::string pixel = BuildShaderTokens(ShaderKind::ePixel, 3, 0, kPixelSource);
        const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, 0, 0}, D3DDECL_END()};
        void* data = nullptr;
        if (mpDevice->CreateVertexShader(reinterpret_cast<const DWORD*>(vertex.data()), &mpVertexShader) != D3D_OK ||
            mpDevice->CreatePixelShader(reinterpret_cast<const DWORD*>(pixel.data()), &mpPixelShader) != D3D_OK ||
            mpDevice->CreateVertexDeclaration(elements, &mpDeclaration) != D3D_OK ||
            mpDevice->CreateVertexBuffer(sizeof(kTriangles), D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &mpVertices, nullptr) != D3D_OK ||
            mpVertices->Lock(0, 0, &data, 0) != D3D_OK)
            return false;
        std::memcpy(data, kTriangles, sizeof(kTriangles));
        return mpVertices->Unlock() == D3D_OK;
    }

    SdlWindowBackend* mBackend = nullptr;
    WindowId mWindow = 0;
    IDirect3D9* mpDirect3D = nullptr;
    IDirect3DDevice9* mpDevice = nullptr;
    IDirect3DVertexShader9* mpVertexShader = nullptr;
    IDirect3DPixelShader9* mpPixelShader = nullptr;
    IDirect3DVertexDeclaration9* mpDeclaration = nullptr;
    IDirect3DVertexBuffer9* mpVertices = nullptr;
};

// Frames 0..count-1 as the cases draw them, each read after its Present, on a device that keeps
// its presented frames (drawn off the window).
std::vector<std::vector<uint32_t>> ReferenceFrames(int count)
{
    std::vector<std::vector<uint32_t>> frames;
    WindowFrame window;
    if (!window.Open(true))
        return frames;
    for (int n = 0; n < count; ++n)
    {
        window.Clears(n, false);
        window.Draws(n);
        window.Device()->Present(nullptr, nullptr, 0, nullptr);
        frames.push_back(window.Read());
    }
    return frames;
}

void ExpectSame(const std::vector<uint32_t>& read, const std::vector<uint32_t>& reference, const char* name, int frame)
{
    ASSERT_EQ(read.size(), reference.size()) << name << ", frame " << frame;
    int wrong = 0;
    for (size_t i = 0; i < read.size(); ++i)
        if (read[i] != reference[i] && wrong++ == 0)
            ADD_FAILURE() << name << ", frame " << frame << ": texel " << i % kWidth << "," << i / kWidth << " is " << std::hex
                          << read[i] << ", not " << reference[i];
    EXPECT_EQ(wrong, 0) << name << ", frame " << frame;
}
} // namespace

TEST(WindowFrameXvfb, FramesAskedForReadTheSameOnAndOffTheWindow)
{
    RUN_INNER_UNDER_XVFB(kWindowFrameChildMarker, "WindowFrameXvfbInner.*", "leak:libdbus-1.so\nleak:libX11.so\nleak:swrast_dri.so\n");
}

TEST(WindowFrameXvfbInner, EveryWayOfAskingForAFrame)
{
    if (!std::getenv(kWindowFrameChildMarker))
        GTEST_SKIP() << "runs only inside xvfb-run, started by WindowFrameXvfb";
    const int read = kUnreadFrames;
    const std::vector<std::vector<uint32_t>> reference = ReferenceFrames(read + 2);
    if (reference.empty())
        GTEST_SKIP() << "no OpenGL window";
    ASSERT_EQ(reference.size(), static_cast<size_t>(read + 2));
    // The reference itself: the clear's alpha kept outside the triangles, the near triangle
    // blended by it, the far one hidden behind the near one.
    const std::vector<uint32_t>& frame = reference[static_cast<size_t>(read)];
    ASSERT_EQ(frame.size(), static_cast<size_t>(kWidth * kHeight));
    EXPECT_EQ(frame[static_cast<size_t>((kHeight - 1) * kWidth + kWidth - 1)], WholeColour(read));
    EXPECT_EQ(frame[static_cast<size_t>((kHeight - 1) * kWidth)], WholeColour(read));
    const uint32_t nearOverClear = frame[static_cast<size_t>(10 * kWidth + 20)];
    EXPECT_NE(nearOverClear, WholeColour(read));
    EXPECT_NE(nearOverClear >> 24, 0x80u) << "the blend writes the source alpha";
    const uint32_t farAlone = frame[static_cast<size_t>(16 * kWidth + 48)];
    EXPECT_EQ(farAlone, 0xFFCC3366u);
    EXPECT_NE(frame[static_cast<size_t>(9 * kWidth + 25)], farAlone) << "the near triangle hides the far one";

    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.mName);
        WindowFrame window;
        ASSERT_TRUE(window.Open(c.mbKept));
        IDirect3DDevice9* device = window.Device();
        for (int n = 0; n < read; ++n)
        {
            window.Clears(n, false);
            window.Draws(n);
            ASSERT_EQ(device->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
        }
        if (c.mAsk == Ask::eBeforeFrame)
            device->KeepPresentedFrame();
        ASSERT_NO_FATAL_FAILURE(window.Clears(read, c.mbForeignDepth));
        if (c.mAsk == Ask::eMidFrame)
            device->KeepPresentedFrame();
        window.Draws(read);
        if (c.mAsk == Ask::eAfterLastDraw)
            device->KeepPresentedFrame();
        if (c.mbReadMidFrame)
            ExpectSame(window.Read(), reference[static_cast<size_t>(read)], c.mName, read);
        ASSERT_EQ(device->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
        const std::vector<uint32_t> presented = window.Read();
        if (!c.mbKept && c.mAsk == Ask::eNever)
            EXPECT_TRUE(presented.empty()) << "a frame presented from the window reads as gone";
        else
            ExpectSame(presented, reference[static_cast<size_t>(read)], c.mName, read);
        // Someone reads: the frame after it is drawn off the window and reads after its Present.
        window.Clears(read + 1, false);
        window.Draws(read + 1);
        ASSERT_EQ(device->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
        ExpectSame(window.Read(), reference[static_cast<size_t>(read + 1)], c.mName, read + 1);
    }
}
