#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <cstdlib>
#include <string>
#include <vector>

#include "Host/gfx/GfxConfig.h"
#include "Host/gfx/RecordingDevice.h"
#include "Host/window/WindowBackendFactory.h"
#include "core/Thread.h"
#include "meta/ValueTypes.h"
#include "platform/GameWindow_PC.h"
#include "render/R3RenderResource.h"
#include "render/RenderDevice.h"
#include "render/RenderThread.h"
#include "resources/PropertySet.h"

#include "support/XvfbRun.h"

// A frame drawn by the OpenGL device in a real window: the outer test starts this program under
// xvfb-run with a marker in the environment; the inner test opens an SDL window there, lets the
// render thread draw one frame of "Background Color" (0.2, 0.4, 0.6), reads the back buffer back
// through the device and compares it with tests/data/render/background_color.png.
namespace
{
constexpr const char* kChildMarker = "ENGINE_TEST_RENDER_XVFB_CHILD";
constexpr int kTolerance = 2; // per channel, out of 255

struct Picture
{
    int mWidth = 0;
    int mHeight = 0;
    std::vector<uint8_t> mRgb; // rows top first
};

bool WritePng(const std::string& path, const Picture& picture)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.mWidth), static_cast<png_uint_32>(picture.mHeight), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < picture.mHeight; ++y)
        png_write_row(png, picture.mRgb.data() + static_cast<size_t>(y) * static_cast<size_t>(picture.mWidth) * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return true;
}

bool ReadPng(const std::string& path, Picture& out)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_RGB;
    out.mWidth = static_cast<int>(image.width);
    out.mHeight = static_cast<int>(image.height);
    out.mRgb.assign(PNG_IMAGE_SIZE(image), 0);
    const bool ok = png_image_finish_read(&image, nullptr, out.mRgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

PropertySet* sPrefs = nullptr;
PropertySet* Prefs()
{
    return sPrefs;
}
} // namespace

TEST(RenderXvfb, BackgroundColorFrameMatchesTheReferencePicture)
{
    RUN_INNER_UNDER_XVFB(kChildMarker, "RenderXvfbInner.*", "");
}

TEST(RenderXvfbInner, OpenGLFrameOfTheBackgroundColor)
{
    if (!std::getenv(kChildMarker))
        GTEST_SKIP() << "runs only inside xvfb-run, started by RenderXvfb";
    setenv("SDL_VIDEODRIVER", "x11", 1);
    unsetenv("ENGINE_HEADLESS");
    unsetenv("ENGINE_GFX");
    ThreadContext::InitializeMainThread();
    Host::WindowBackendOptions options;
    std::unique_ptr<Host::WindowBackend> backend = Host::CreateWindowBackend(options);
    ASSERT_STREQ(backend->GetName(), "sdl");
    Host::WindowCreateParams params;
    params.mTitle = "render test";
    params.mWindowRect = Host::WindowRect{0, 0, 320, 180};
    params.mStyle = Host::WS_VISIBLE;
    const Host::WindowId window = backend->CreateWindow(params);
    ASSERT_NE(window, 0u);
    Host::WindowRect client;
    ASSERT_TRUE(backend->GetClientRect(window, client));

    PropertySet prefs;
    prefs.SetKeyValue(WindowSettingKeys::Windowed(), true);
    prefs.SetKeyValue(WindowSettingKeys::WindowSize(),
                      Vector2(static_cast<float>(client.Width()), static_cast<float>(client.Height())));
    prefs.SetKeyValue(WindowSettingKeys::BackgroundColor(), Color(0.2f, 0.4f, 0.6f, 1.0f));
    sPrefs = &prefs;
    GameWindow::SetPreferencesSource(&Prefs);

    RenderDevice::ResetForTests();
    R3RenderResourceManager::Create();
    Host::Gfx::SetPreferredBackend(Host::Gfx::Backend::eOpenGL);
    ASSERT_TRUE(RenderDevice::CreateDevice(backend->GetNativeHandle(window)));
    RenderThread::Create();
    for (int frame = 0; frame < 3; ++frame)
    {
        RenderThread::BeginFrameGraph();
        RenderThread::SubmitFrame();
    }
    RenderThread::Flush();

    // The back buffer, read through the device (the main thread holds it after the flush).
    Host::Gfx::IDirect3DDevice9* device = RenderDevice::GetD3DDevice();
    ASSERT_NE(device, nullptr);
    Host::Gfx::IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(0, 0, Host::Gfx::D3DBACKBUFFER_TYPE_MONO, &back), Host::Gfx::D3D_OK);
    Host::Gfx::D3DSURFACE_DESC desc;
    back->GetDesc(&desc);
    Host::Gfx::IDirect3DSurface9* copy = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, Host::Gfx::D3DFMT_A8R8G8B8,
                                                  Host::Gfx::D3DPOOL_SYSTEMMEM, &copy, nullptr),
              Host::Gfx::D3D_OK);
    ASSERT_EQ(device->GetRenderTargetData(back, copy), Host::Gfx::D3D_OK);
    Host::Gfx::D3DLOCKED_RECT locked;
    ASSERT_EQ(copy->LockRect(&locked, nullptr, Host::Gfx::D3DLOCK_READONLY), Host::Gfx::D3D_OK);
    Picture picture;
    picture.mWidth = static_cast<int>(desc.Width);
    picture.mHeight = static_cast<int>(desc.Height);
    for (int y = 0; y < picture.mHeight; ++y)
        for (int x = 0; x < picture.mWidth; ++x)
        {
            uint32_t argb;
            std::memcpy(&argb, static_cast<const uint8_t*>(locked.pBits) + static_cast<size_t>(y) * static_cast<size_t>(locked.Pitch) + 4 * static_cast<size_t>(x), 4);
            picture.mRgb.push_back(static_cast<uint8_t>(argb >> 16));
            picture.mRgb.push_back(static_cast<uint8_t>(argb >> 8));
            picture.mRgb.push_back(static_cast<uint8_t>(argb));
        }
    copy->UnlockRect();
    copy->Release();
    back->Release();
    EXPECT_NE(Host::Gfx::AsRecordingDevice(device), nullptr);
    EXPECT_GE(Host::Gfx::AsRecordingDevice(device)->GetPresentCount(), 1);

    const std::string artefacts = std::string(ENGINE_BINARY_DIR) + "/artefacts";
    std::system(("mkdir -p '" + artefacts + "'").c_str());
    EXPECT_TRUE(WritePng(artefacts + "/background_color.png", picture));

    Picture reference;
    ASSERT_TRUE(ReadPng(std::string(ENGINE_TEST_DATA_DIR) + "/render/background_color.png", reference));
    ASSERT_EQ(reference.mWidth, picture.mWidth);
    ASSERT_EQ(reference.mHeight, picture.mHeight);
    int worst = 0;
    for (size_t i = 0; i < picture.mRgb.size(); ++i)
        worst = std::max(worst, std::abs(static_cast<int>(picture.mRgb[i]) - static_cast<int>(reference.mRgb[i])));
    EXPECT_LE(worst, kTolerance);

    RenderThread::Shutdown();
    RenderDevice::ResetForTests();
    GameWindow::SetPreferencesSource(nullptr);
    backend->DestroyWindow(window);
}
