// One headless engine frame with every subsystem step empty: the frame clock, the queued
// actions, pending system messages and the frame counters, against a baseline walk over the
// same number of empty steps. Each reports the heap allocations of a steady-state frame (goal:
// zero), counted by interposing malloc.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>

#include "core/MTQueuedAction.h"
#include "core/Thread.h"
#include "platform/EngineSteps.h"
#include "platform/FrameClock.h"
#include "platform/GameLoop.h"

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
} // namespace
