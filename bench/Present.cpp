// Frames on the OpenGL device in a window of an X server: a whole clear, 400 draws in 20
// programs and 100 materials through the state and binding caches, and Present. Reports
// "present_share", the part of the drawing thread's processor time in a frame spent in Present
// in a run of frames nobody reads back (time waiting for the driver is not the thread's work),
// and "captured_share", the same in a run of frames each asked for before it is drawn and read
// after its Present as a screenshot reads it; "frame_cpu_ms" is the thread's processor time in a
// frame of the first run. The device reads presented frames only on request, as the game's does.
// A captured frame that cannot be read stops the bench.
// Without a display the program runs itself again under xvfb-run and reports that run's figures;
// with neither it skips.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "BenchClock.h"
#include "Host/gfx/GfxConfig.h"
#include "Host/gfx/RecordingDevice.h"
#include "Host/window/WindowBackendFactory.h"
#include "core/LinearHeap.h"
#include "core/Thread.h"
#include "meta/ValueTypes.h"
#include "platform/GameWindow_PC.h"
#include "render/device/R3DeviceStateCache.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3RenderResource.h"
#include "render/device/R3ShaderPackageWriter.h"
#include "render/device/R3VertexBuffer.h"
#include "render/device/RenderDevice.h"
#include "render/frame/R3DrawCall.h"
#include "resources/PropertySet.h"
#include "streams/DataStreamMemory.h"

#include "DrawBenchScene.h"

namespace
{
using namespace Host::Gfx;

constexpr int32_t kDraws = 400;
using namespace drawbench;
constexpr const char* kInnerMarker = "ENGINE_BENCH_PRESENT_INNER";

PropertySet* sPrefs = nullptr;
PropertySet* Prefs()
{
    return sPrefs;
}

// One frame; the seconds spent drawing (clear and draws) and presenting (and reading back).
// False when a captured frame could not be read.
bool Frame(DrawScene& scene, bool capture, double& drawing, double& presenting)
{
    IDirect3DDevice9* device = RenderDevice::GetD3DDevice();
    R3DrawBindingCache bindings;
    const double start = ThreadSeconds();
    if (capture)
        device->KeepPresentedFrame();
    device->BeginScene();
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF203040u, 1.0f, 0);
    for (DrawCall* draw : scene.mDraws)
        RenderDevice::ExecuteDrawCall(*draw, bindings);
    device->EndScene();
    const double drawn = ThreadSeconds();
    device->Present(nullptr, nullptr, 0, nullptr);
    bool read = !capture;
    if (capture)
    {
        IDirect3DSurface9* back = nullptr;
        if (SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) && back)
        {
            D3DLOCKED_RECT locked;
            if (SUCCEEDED(back->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
            {
                benchmark::DoNotOptimize(*static_cast<volatile uint8_t*>(locked.pBits));
                back->UnlockRect();
                read = true;
            }
            back->Release();
        }
    }
    const double presented = ThreadSeconds();
    drawing += drawn - start;
    presenting += presented - drawn;
    return read;
}

// Runs this program again on an X server of its own and hands back what it printed (empty
// when it could not run).
std::string RunUnderXvfb()
{
    if (std::getenv(kInnerMarker) || std::system("command -v xvfb-run >/dev/null 2>&1") != 0)
        return std::string();
    std::array<char, 4096> self{};
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0)
        return std::string();
    // Built by appends: g++ 12 warns falsely about a chain of + on a temporary.
    std::string command(kInnerMarker);
    command.append("=1 xvfb-run -a -s '-screen 0 1024x768x24' '");
    command.append(self.data(), static_cast<size_t>(n));
    command.append("' --benchmark_filter=BM_Present 2>&1");
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        std::array<char, 512> line{};
        while (fgets(line.data(), static_cast<int>(line.size()), pipe))
            output += line.data();
        pclose(pipe);
    }
    return output;
}

// The counter name=value the inner run printed, or -1.
double CounterIn(const std::string& output, const std::string& name)
{
    const size_t at = output.find(name + "=");
    return at == std::string::npos ? -1.0 : std::atof(output.c_str() + at + name.size() + 1);
}

void BM_Present(benchmark::State& state)
{
    if (!std::getenv("DISPLAY"))
    {
        // The figures of a run on an X server of its own.
        const std::string output = RunUnderXvfb();
        const double share = CounterIn(output, "present_share");
        if (share < 0.0)
        {
            state.SkipWithError("no X display");
            return;
        }
        for (auto _ : state)
        {
        }
        state.counters["present_share"] = share;
        state.counters["captured_share"] = CounterIn(output, "captured_share");
        state.counters["frame_cpu_ms"] = CounterIn(output, "frame_cpu_ms");
        return;
    }
    setenv("SDL_VIDEODRIVER", "x11", 1);
    unsetenv("ENGINE_HEADLESS");
    unsetenv("ENGINE_GFX");
    ThreadContext::InitializeMainThread();
    std::unique_ptr<Host::WindowBackend> backend = Host::CreateWindowBackend(Host::WindowBackendOptions());
    Host::WindowCreateParams params;
    params.mTitle = "present";
    params.mWindowRect = Host::WindowRect{0, 0, 800, 450};
    params.mStyle = Host::WS_VISIBLE;
    const Host::WindowId window = backend->CreateWindow(params);
    Host::WindowRect client;
    if (window == 0 || !backend->GetClientRect(window, client))
    {
        state.SkipWithError("no window");
        return;
    }
    PropertySet prefs;
    prefs.SetKeyValue(WindowSettingKeys::Windowed(), true);
    prefs.SetKeyValue(WindowSettingKeys::WindowSize(),
                      Vector2(static_cast<float>(client.Width()), static_cast<float>(client.Height())));
    sPrefs = &prefs;
    GameWindow::SetPreferencesSource(&Prefs);
    R3RenderResourceManager::Create();
    SetPreferredBackend(Host::Gfx::Backend::eOpenGL);
    GetRecordingSettings().mbKeepLogs = false;
    GetRecordingSettings().mbKeepPresentedFrames = false;
    if (!RenderDevice::CreateDevice(backend->GetNativeHandle(window)))
    {
        state.SkipWithError("no OpenGL device");
        return;
    }
    R3EffectTables::Initialize();
    auto scene = std::make_unique<DrawScene>();
    BuildPrograms(*scene);
    BuildDraws(*scene, kDraws, {-0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f, 0.0f, 0.5f, 0.5f}, false);
    double drawing = 0.0, presenting = 0.0, capturedDrawing = 0.0, capturedPresenting = 0.0;
    // A run of frames nobody reads, as a game draws them, then a run of frames each read back
    // after its Present; each run starts with a few frames the device settles in (shaders
    // compiled, buffers made, the back buffer's place chosen).
    for (int i = 0; i < 5; ++i)
        Frame(*scene, false, drawing, presenting);
    drawing = presenting = 0.0;
    for (auto _ : state)
        Frame(*scene, false, drawing, presenting);
    bool captured = true;
    for (int i = 0; i < 5; ++i)
        captured = Frame(*scene, true, capturedDrawing, capturedPresenting) && captured;
    capturedDrawing = capturedPresenting = 0.0;
    for (int64_t i = 0; i < state.iterations(); ++i)
        captured = Frame(*scene, true, capturedDrawing, capturedPresenting) && captured;
    if (!captured)
        state.SkipWithError("a captured frame could not be read");
    state.counters["present_share"] = presenting / (drawing + presenting);
    state.counters["captured_share"] = capturedPresenting / (capturedDrawing + capturedPresenting);
    state.counters["frame_cpu_ms"] = 1e3 * (drawing + presenting) / static_cast<double>(state.iterations());
    scene->mArray.ReleaseAll();
    scene.reset();
    R3EffectCache::Shutdown();
    RenderDevice::Shutdown();
    GameWindow::SetPreferencesSource(nullptr);
    sPrefs = nullptr;
    backend->DestroyWindow(window);
}
BENCHMARK(BM_Present)->Iterations(60)->Unit(benchmark::kMillisecond);
} // namespace
