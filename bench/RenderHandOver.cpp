// Frame hand-over: 10,000 frames (each clears the back buffer of the recording device)
// through the render thread, against a bare two-semaphore ping-pong between two threads in
// the same run. The ratio is reported; the goal is at most 2.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "Host/gfx/GfxConfig.h"
#include "core/Semaphore.h"
#include "core/Thread.h"
#include "render/device/R3RenderResource.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderThread.h"

namespace
{
// Times the same number of round trips through the render thread and through a pair of semaphores,
// and reports both costs per frame with their ratio. The benchmark brings up the recording device
// and the render thread once; each iteration then runs the two loops one after the other and adds
// up their wall-clock seconds. Both loops share this count, so the ratio needs no scaling.
constexpr int kFrames = 10000;

double PingPongSeconds()
{
    Semaphore there, back;
    there.Create(0);
    back.Create(0);
    // The lambda holds both semaphores by reference, so the thread has to be joined before they go
    // out of scope.
    std::thread other([&] {
        for (int i = 0; i < kFrames; ++i)
        {
            there.Wait();
            back.Post(1);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i)
    {
        // Each post waits for its answer, so neither count rises above one.
        there.Post(1);
        back.Wait();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    other.join();
    return seconds;
}

double HandOverSeconds()
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i)
    {
        RenderThread::BeginFrameGraph();
        RenderThread::SubmitFrame();
    }
    // Flush stands inside the timed span, so whatever it waits for counts as hand-over time.
    RenderThread::Flush();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_RenderHandOver(benchmark::State& state)
{
    ThreadContext::InitializeMainThread();
    Host::Gfx::SetPreferredBackend(Host::Gfx::Backend::eRecording);
    R3RenderResourceManager::Create();
    RenderDevice::CreateDevice(nullptr);
    RenderDevice::SetWindowSize(Vector2(64.0f, 36.0f));
    RenderThread::Create();
    double handOver = 0.0;
    double pingPong = 0.0;
    for (auto _ : state)
    {
        handOver += HandOverSeconds();
        pingPong += PingPongSeconds();
    }
    state.counters["frames"] = kFrames;
    // For example, 0.05 s over one iteration of 10,000 frames gives 5 microseconds.
    state.counters["handover_us_per_frame"] = 1e6 * handOver / (kFrames * static_cast<double>(state.iterations()));
    state.counters["pingpong_us_per_frame"] = 1e6 * pingPong / (kFrames * static_cast<double>(state.iterations()));
    state.counters["ratio"] = pingPong > 0.0 ? handOver / pingPong : 0.0;
    RenderThread::Shutdown();
    RenderDevice::Shutdown();
}
BENCHMARK(BM_RenderHandOver)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace
