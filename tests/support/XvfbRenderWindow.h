#pragma once
// The common half of the render picture tests run under Xvfb: an SDL window on the X server, the
// window preferences the device reads, the OpenGL device made for that window, and the shader
// package the sample-asset tool built. Call Open and LoadShaderPackage through
// ASSERT_NO_FATAL_FAILURE; Close after the test has shut its own render parts down.
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <link.h>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Host/gfx/GfxConfig.h"
#include "Host/window/WindowBackendFactory.h"
#include "core/Thread.h"
#include "meta/ValueTypes.h"
#include "platform/GameWindow_PC.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3RenderResource.h"
#include "render/device/RenderDevice.h"
#include "resources/PropertySet.h"
#include "streams/DataStreamMemory.h"
#include "support/ShaderPackage.h"

namespace testpicture
{
// Leak-check suppressions for an inner run: libdbus's block that SDL never frees, and what
// Mesa's software driver keeps for the whole process (see PinOpenGLDriver).
constexpr const char* kXvfbLeakSuppressions = "leak:libdbus-1.so\nleak:swrast_dri.so\n";

class XvfbRenderWindow
{
public:
    void Open(const char* title, const Color& background)
    {
        setenv("SDL_VIDEODRIVER", "x11", 1);
        unsetenv("ENGINE_HEADLESS");
        unsetenv("ENGINE_GFX");
        ThreadContext::InitializeMainThread();
        Host::WindowBackendOptions options;
        mBackend = Host::CreateWindowBackend(options);
        ASSERT_STREQ(mBackend->GetName(), "sdl");
        Host::WindowCreateParams params;
        params.mTitle = title;
        params.mWindowRect = Host::WindowRect{0, 0, 320, 180};
        params.mStyle = Host::WS_VISIBLE;
        mWindow = mBackend->CreateWindow(params);
        ASSERT_NE(mWindow, 0u);
        Host::WindowRect client;
        ASSERT_TRUE(mBackend->GetClientRect(mWindow, client));
        mPrefs.SetKeyValue(WindowSettingKeys::Windowed(), true);
        mPrefs.SetKeyValue(WindowSettingKeys::WindowSize(),
                           Vector2(static_cast<float>(client.Width()), static_cast<float>(client.Height())));
        mPrefs.SetKeyValue(WindowSettingKeys::BackgroundColor(), background);
        spPrefs = &mPrefs;
        GameWindow::SetPreferencesSource(&Prefs);
        RenderDevice::ResetForTests();
        R3RenderResourceManager::Create();
        Host::Gfx::SetPreferredBackend(Host::Gfx::Backend::eOpenGL);
        ASSERT_TRUE(RenderDevice::CreateDevice(mBackend->GetNativeHandle(mWindow)));
    }

    // The package tools/ wrote into the build's sample data.
    static void LoadShaderPackage() { testsupport::LoadBuiltShaderPackage(); }

    void Close()
    {
        PinOpenGLDriver();
        RenderDevice::ResetForTests();
        GameWindow::SetPreferencesSource(nullptr);
        spPrefs = nullptr;
        if (mBackend && mWindow != 0)
            mBackend->DestroyWindow(mWindow);
        mWindow = 0;
    }

    Host::WindowBackend* Backend() const { return mBackend.get(); }
    Host::WindowId Window() const { return mWindow; }

private:
    static PropertySet* Prefs() { return spPrefs; }

    // Keeps the loaded OpenGL driver mapped until the process ends. Mesa unloads it when the
    // display closes; the blocks it keeps for the process then lose their last reference and
    // the leak check reports them from an unknown module, which no suppression can name. Kept
    // mapped, they stay reachable or are named after the driver ("leak:swrast_dri.so").
    static void PinOpenGLDriver()
    {
        std::vector<std::string> drivers;
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* out) {
                const size_t length = info->dlpi_name ? std::strlen(info->dlpi_name) : 0;
                if (length > 7 && std::strcmp(info->dlpi_name + length - 7, "_dri.so") == 0)
                    static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name);
                return 0;
            },
            &drivers);
        // RTLD_NOLOAD: only a driver already in the process; the extra reference is never dropped.
        for (const std::string& driver : drivers)
            dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }

    static inline PropertySet* spPrefs = nullptr;
    std::unique_ptr<Host::WindowBackend> mBackend;
    Host::WindowId mWindow = 0;
    PropertySet mPrefs;
};
} // namespace testpicture
