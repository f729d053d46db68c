// One headless engine frame with every subsystem step empty: the frame clock, the queued
// actions, pending system messages and the frame counters, against a baseline walk over the
// same number of empty steps; and the real frame of the engine started in-process on the sample
// game (its scene open, the object cache, the disk cache and the scripts running). Each reports
// the heap allocations of a steady-state frame (goal: zero), counted by interposing malloc.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "core/MTQueuedAction.h"
#include "core/Thread.h"
#include "platform/EngineSteps.h"
#include "platform/FrameClock.h"
#include "platform/GameLoop.h"
#include "platform/EngineLife.h"
#include "scene/SceneEngineSteps.h"
#include "script/ScriptEngineSteps.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiRegistration.h"
#include "script_api/ScriptApiState.h"

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* block, size_t size);

namespace
{
std::atomic<uint64_t> sAllocations{0};
uint32_t sNowMs = 0;
}

extern "C" void* malloc(size_t size)
{
    sAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size)
{
    sAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, size_t size)
{
    sAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}

namespace
{
void SetUpFrame()
{
    static bool sReady = false;
    if (sReady)
        return;
    ThreadContext::InitializeMainThread();
    MTQueuedAction::Initialize();
    FrameClock::ResetState();
    FrameClock::SetTimeSource([] { return sNowMs; });
    sNowMs = 1000;
    FrameClock::Rebase();
    GameLoop::Get().ResetForTests();
    sReady = true;
}

int32_t FrameStepCount()
{
    GameLoop& loop = GameLoop::Get();
    return loop.GetStartSteps().GetCount() + loop.GetUpdateSteps().GetCount() + loop.GetEndSteps().GetCount();
}

void BM_IdleFrame(benchmark::State& state)
{
    SetUpFrame();
    GameLoop& loop = GameLoop::Get();
    // Warm up: first-use pools and buffers are not the steady state.
    for (int i = 0; i < 100; ++i)
    {
        sNowMs += 16;
        loop.Loop();
    }
    const uint64_t before = sAllocations.load();
    uint64_t frames = 0;
    for (auto _ : state)
    {
        sNowMs += 16;
        benchmark::DoNotOptimize(loop.Loop());
        ++frames;
    }
    const uint64_t allocations = sAllocations.load() - before;
    state.counters["allocs_per_frame"] = frames ? static_cast<double>(allocations) / static_cast<double>(frames) : 0.0;
    state.counters["steps"] = FrameStepCount();
}
BENCHMARK(BM_IdleFrame)->Unit(benchmark::kMicrosecond);

void BM_EmptyStepWalk(benchmark::State& state)
{
    SetUpFrame();
    EngineStepTable table;
    const int32_t steps = FrameStepCount();
    for (int32_t i = 0; i < steps; ++i)
        table.Add("Step");
    const uint64_t before = sAllocations.load();
    uint64_t frames = 0;
    for (auto _ : state)
    {
        table.Run();
        benchmark::ClobberMemory();
        ++frames;
    }
    const uint64_t allocations = sAllocations.load() - before;
    state.counters["allocs_per_frame"] = frames ? static_cast<double>(allocations) / static_cast<double>(frames) : 0.0;
    state.counters["steps"] = steps;
}
BENCHMARK(BM_EmptyStepWalk)->Unit(benchmark::kMicrosecond);

// The build writes the sample game beside the bench folder: <build>/bench/bench_IdleFrame and
// <build>/sample-data.
std::string SampleDataFolder()
{
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0)
        return std::string();
    std::string exe(path, static_cast<size_t>(length));
    std::string bench = exe.substr(0, exe.rfind('/'));
    return bench.substr(0, bench.rfind('/')) + "/sample-data/";
}

// Starts the engine as the executable does, headless, with its user folders in a scratch folder,
// and runs the boot script (which opens the sample scene). Its request to quit is ignored: the
// frames go on with the scene open.
bool StartEngine()
{
    static int sStarted = 0;
    if (sStarted)
        return sStarted > 0;
    sStarted = -1;
    const std::string data = SampleDataFolder();
    if (data.empty() || access((data + "sample.scene").c_str(), R_OK) != 0)
        return false;
    char scratch[] = "/tmp/bench_idle_frame_XXXXXX";
    if (!mkdtemp(scratch))
        return false;
    const std::string folder(scratch);
    unsetenv("DISPLAY");
    setenv("KESTRUNE_DOCUMENTS_DIR", (folder + "/Documents").c_str(), 1);
    setenv("KESTRUNE_REGISTRY_FILE", (folder + "/registry").c_str(), 1);
    setenv("KESTRUNE_RUNTIME_DIR", folder.c_str(), 1);
    if (chdir(scratch) != 0)
        return false;
    GameLoop::Get().ResetForTests();
    InstallSceneEngineSteps();
    InstallScriptEngineSteps();
    RegisterScriptApiFunctions();
    ScriptApiState::Services().PostQuit = [](int32_t) {};
    GameEngine::SetGameDataFolder(data.c_str());
    FrameClock::ResetState();
    FrameClock::SetTimeSource([] { return sNowMs; });
    sNowMs = 1000;
    ThreadContext::InitializeMainThread();
    if (!GameEngine::Startup(""))
        return false;
    ScriptManager::SetPendingScript(String("_boot.lua"), false);
    GameLoop::Get().BeginLife();
    sStarted = 1;
    return true;
}

void BM_EngineFrame(benchmark::State& state)
{
    if (!StartEngine())
    {
        state.SkipWithError("the engine did not start on the sample game");
        return;
    }
    GameLoop& loop = GameLoop::Get();
    // Warm up: the boot script, the scene open and first-use pools are not the steady state.
    for (int i = 0; i < 300; ++i)
    {
        sNowMs += 33;
        loop.Loop();
    }
    const uint64_t before = sAllocations.load();
    uint64_t frames = 0;
    for (auto _ : state)
    {
        sNowMs += 33;
        benchmark::DoNotOptimize(loop.Loop());
        ++frames;
    }
    const uint64_t allocations = sAllocations.load() - before;
    state.counters["allocs_per_frame"] = frames ? static_cast<double>(allocations) / static_cast<double>(frames) : 0.0;
}
BENCHMARK(BM_EngineFrame)->Unit(benchmark::kMicrosecond);
} // namespace
