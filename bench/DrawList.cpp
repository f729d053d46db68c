// One pass of 10,000 draws (20 programs, 100 materials) on the recording device: executed
// through the state and binding caches, against the same draws with both caches invalidated
// before each draw, in the same run. The ratio cached / invalidated is reported; the goal is at
// most 0.5.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Host/gfx/GfxConfig.h"
#include "Host/gfx/RecordingDevice.h"
#include "core/LinearHeap.h"
#include "core/Thread.h"
#include "render/device/R3DeviceStateCache.h"
#include "render/frame/R3DrawCall.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3RenderResource.h"
#include "render/device/R3ShaderPackageWriter.h"
#include "render/device/R3VertexBuffer.h"
#include "render/device/RenderDevice.h"
#include "streams/DataStreamMemory.h"

#include "DrawBenchScene.h"

namespace
{
constexpr int32_t kDraws = 10000;
using namespace drawbench;


// Returns the seconds one pass over the draws took. The clock covers the loop alone: beginning and
// ending the scene and clearing the draw log lie outside it. The binding cache is new for each
// pass, while the state cache is one object shared by the passes.
double PassSeconds(DrawScene& scene, bool invalidateEach)
{
    R3DeviceStateCache* state = R3DeviceStateCache::Get();
    Host::Gfx::RecordingDevice* device = Host::Gfx::AsRecordingDevice(RenderDevice::GetD3DDevice());
    R3DrawBindingCache bindings;
    device->BeginScene();
    const auto start = std::chrono::steady_clock::now();
    for (DrawCall* draw : scene.mDraws)
    {
        if (invalidateEach)
        {
            state->Invalidate();
            bindings.Reset();
        }
        RenderDevice::ExecuteDrawCall(*draw, bindings);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    device->EndScene();
    device->ClearDrawLog();
    return seconds;
}

void BM_DrawList(benchmark::State& state)
{
    ThreadContext::InitializeMainThread();
    // Chosen before CreateDevice, because PassSeconds uses the device as a recording one.
    Host::Gfx::SetPreferredBackend(Host::Gfx::Backend::eRecording);
    R3RenderResourceManager::Create();
    RenderDevice::CreateDevice(nullptr);
    R3EffectTables::Initialize();
    auto scene = std::make_unique<DrawScene>();
    BuildPrograms(*scene);
    // Nine floats fill the three vertices. Sorted, the 10,000 draws form 2000 runs of five with
    // equal program and material, which gives the caches repeats to find.
    BuildDraws(*scene, kDraws, std::vector<float>(9, 0.5f), true);
    double cached = 0.0;
    double invalidated = 0.0;
    for (auto _ : state)
    {
        cached += PassSeconds(*scene, false);
        invalidated += PassSeconds(*scene, true);
    }
    state.counters["draws"] = kDraws;
    // Total seconds become microseconds per draw: 0.6 s over 60 iterations is 1e6 * 0.6 / 600,000
    // = 1.
    state.counters["cached_us_per_draw"] = 1e6 * cached / (kDraws * static_cast<double>(state.iterations()));
    state.counters["invalidated_us_per_draw"] = 1e6 * invalidated / (kDraws * static_cast<double>(state.iterations()));
    state.counters["ratio"] = invalidated > 0.0 ? cached / invalidated : 0.0;
    // The scene holds pointers to programs from the effect cache, so it is taken down before the
    // cache and the device.
    scene->mArray.ReleaseAll();
    scene.reset();
    R3EffectCache::Shutdown();
    RenderDevice::Shutdown();
}
// With a fixed count the library makes no trial runs, each of which would repeat the whole setup
// and shutdown.
BENCHMARK(BM_DrawList)->Iterations(60)->Unit(benchmark::kMillisecond);
} // namespace
