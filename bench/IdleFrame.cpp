// One headless engine frame with every subsystem step empty: the frame clock, the queued
// actions, pending system messages and the frame counters, against a baseline walk over the
// same number of empty steps; and the real frame of the engine started in-process on the sample
// game as the executable runs it headless (its scene open, the scripts, the render and the sound
// path), also with the sample scene's sparks switched on, and with its after effects and so its
// shadows on. Each reports the heap allocations of a steady-state frame (goal: zero), counted by
// interposing malloc.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "AllocCounter.h"
#include "SampleEngine.h"
#include "core/MTQueuedAction.h"
#include "platform/EngineSteps.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/Scene.h"

namespace
{
using SampleEngine::sNowMs;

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

// Runs body once an iteration and reports the heap allocations an iteration made.
template <class Body>
void CountAllocations(benchmark::State& state, Body&& body)
{
    const uint64_t before = sAllocations.load();
    uint64_t frames = 0;
    for (auto _ : state)
    {
        body();
        ++frames;
    }
    const uint64_t allocations = sAllocations.load() - before;
    state.counters["allocs_per_frame"] = frames ? static_cast<double>(allocations) / static_cast<double>(frames) : 0.0;
}

// Frames of the game loop, the clock moving stepMs a frame, after warmUp frames that are not
// the steady state (first-use pools and buffers; for the engine, the boot script and the scene
// opening too).
void RunFrames(benchmark::State& state, int32_t warmUp, uint32_t stepMs)
{
    GameLoop& loop = GameLoop::Get();
    for (int32_t i = 0; i < warmUp; ++i)
    {
        sNowMs += stepMs;
        loop.Loop();
    }
    CountAllocations(state, [&] {
        sNowMs += stepMs;
        benchmark::DoNotOptimize(loop.Loop());
    });
}

void BM_IdleFrame(benchmark::State& state)
{
    SetUpFrame();
    RunFrames(state, 100, 16);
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
    CountAllocations(state, [&] {
        table.Run();
        benchmark::ClobberMemory();
    });
    state.counters["steps"] = steps;
}
BENCHMARK(BM_EmptyStepWalk)->Unit(benchmark::kMicrosecond);

// Starts the engine once for the process and runs the boot script; the frames go on with the
// scene open.
bool StartEngine()
{
    static int sStarted = 0;
    if (sStarted)
        return sStarted > 0;
    sStarted = -1;
    const std::string data = SampleEngine::DataFolder();
    if (data.empty() || !SampleEngine::Start(data, "bench_idle_frame", true))
        return false;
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
    RunFrames(state, 300, 33);
}
BENCHMARK(BM_EngineFrame)->Unit(benchmark::kMicrosecond);

// The same frame with the sample scene's sparks switched on: the emitter, its bucket's draw
// calls, staged vertices and jobs in every frame.
void BM_EngineFrameWithSparks(benchmark::State& state)
{
    if (!StartEngine())
    {
        state.SkipWithError("the engine did not start on the sample game");
        return;
    }
    // The boot script opens the scene within the first frames.
    Ptr<Agent> sparks = Agent::FindAgent(Symbol("sparks"));
    for (int32_t i = 0; i < 300 && !sparks; ++i)
    {
        sNowMs += 33;
        GameLoop::Get().Loop();
        sparks = Agent::FindAgent(Symbol("sparks"));
    }
    if (!sparks || !sparks->GetAgentProps())
    {
        state.SkipWithError("the sample scene has no sparks");
        return;
    }
    sparks->GetAgentProps()->SetKeyValue(Symbol("Emitter - Enabled"), true, true);
    RunFrames(state, 300, 33);
}
BENCHMARK(BM_EngineFrameWithSparks)->Unit(benchmark::kMicrosecond);

// The same frames with the sample scene's after effects on: the full pass chain, where its
// shadow light gets a shadow map, grid jobs and a deferred light every frame.
void BM_EngineFrameWithShadows(benchmark::State& state)
{
    if (!StartEngine())
    {
        state.SkipWithError("the engine did not start on the sample game");
        return;
    }
    // The boot script opens the scene a few frames in.
    Ptr<Agent> sceneAgent;
    for (int32_t i = 0; i < 300 && !sceneAgent; ++i)
    {
        if (Scene* scene = Scene::GetFirstScene())
            sceneAgent = scene->GetSceneAgent();
        if (!sceneAgent)
        {
            sNowMs += 33;
            GameLoop::Get().Loop();
        }
    }
    if (!sceneAgent || !sceneAgent->GetAgentProps())
    {
        state.SkipWithError("the sample scene is not open");
        return;
    }
    sceneAgent->GetAgentProps()->SetKeyValue(Symbol("After Effects Enabled"), true, true);
    RunFrames(state, 300, 33);
}
BENCHMARK(BM_EngineFrameWithShadows)->Unit(benchmark::kMicrosecond);
} // namespace
