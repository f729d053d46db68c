// Playing chores from scripts: the engine started in-process on the sample game (headless, every
// area installed, the sample scene open), the marker made as the sample's boot script makes it.
// 1,000 plays of the sample chore "sample_wave.chore" in a script loop, each as the boot script
// plays it (ChorePlay("sample_wave", 50, "default", "marker"): its agent played by the marker, so each
// play binds the agent, sets up the embedded animation's resource controller and hands the
// agent's animation to the marker's animation manager) against the same 1,000 plays in C++ (the
// same remap, a new controller, Chore::CreateInstance, Play, looping off), in the same run.
// Reports "ratio" (script time / C++ time; shown, no goal: a faster shared path makes it worse)
// and "script_allocs" and "cpp_allocs", the heap allocations of one play on each side. The goal
// is on the script side's extra cost per play in instructions, at most 3,500: bench/
// script-play-cost.sh counts it with callgrind inside PlayScript and PlayNative.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchClock.h"
#include "AllocCounter.h"
#include "SampleEngine.h"
#include "animation/PlaybackController.h"
#include "chore/Chore.h"
#include "chore/ChoreInst.h"
#include "lua.hpp"
#include "resources/Handle.h"

namespace
{
constexpr int kPlays = 1000;

// Starts the engine once for the process, lets the boot script open the scene and makes the
// marker; false when the sample game is not built or the scene does not come up.
bool StartEngine()
{
    static int sStarted = 0;
    if (sStarted)
        return sStarted > 0;
    sStarted = -1;
    const std::string data = SampleEngine::DataFolder();
    if (data.empty() || !SampleEngine::Start(data, "bench_playback_script_api", true))
        return false;
    for (int i = 0; i < 100; ++i)
    {
        SampleEngine::sNowMs += 33;
        GameLoop::Get().Loop();
    }
    lua_State* L = ScriptManager::GetState();
    if (luaL_dostring(L, "AgentCreate('marker', 'module_null.prop') return AgentIsValid('marker')") != LUA_OK ||
        !lua_toboolean(L, -1))
        return false;
    lua_settop(L, 0);
    sStarted = 1;
    return true;
}

PlaybackController* LastController()
{
    PlaybackController* pLast = nullptr;
    for (PlaybackController* p = PlaybackController::GetFirst(); p; p = p->GetNext())
        pLast = p;
    return pLast;
}

// Kills the controllers made after pBefore (the plays and their resource controllers) and lets
// the engine drop them; the scene's own controllers play on.
void Release(PlaybackController* pBefore)
{
    std::vector<Ptr<PlaybackController>> made;
    for (PlaybackController* p = pBefore ? pBefore->GetNext() : PlaybackController::GetFirst(); p; p = p->GetNext())
        made.emplace_back(p);
    for (Ptr<PlaybackController>& c : made)
        c->Kill();
    made.clear();
    PlaybackController::DeleteUnreferenced();
}

// The two timed bodies stand in functions of their own, so that a profile shows each side whole.
__attribute__((noinline)) int PlayScript(lua_State* L, int chunk)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
    const int status = lua_pcall(L, 0, 0, 0);
    lua_settop(L, 0);
    return status;
}

__attribute__((noinline)) void PlayNative(Chore& chore, std::vector<Ptr<PlaybackController>>& held)
{
    for (int i = 0; i < kPlays; ++i)
    {
        Map<String, String> remap;
        remap["default"] = "marker";
        Ptr<PlaybackController> controller(new PlaybackController());
        ChoreInstance::Create(chore, 50, &remap, controller.Get(), false, false);
        controller->Play();
        controller->mFlags &= ~PlaybackController::eFlagLooping;
        held.push_back(controller);
    }
}

// Both sides in one run, each timed on this thread's processor clock: "ratio" is the script
// side's time over the C++ side's.
void BM_ChorePlay1000(benchmark::State& state)
{
    if (!StartEngine())
    {
        state.SkipWithError("the engine did not start on the sample game");
        return;
    }
    lua_State* L = ScriptManager::GetState();
    // One play first, to see it give a controller.
    PlaybackController* pBefore = LastController();
    if (luaL_dostring(L, "return ChorePlay('sample_wave', 50, 'default', 'marker')") != LUA_OK || !lua_istable(L, -1))
    {
        state.SkipWithError("ChorePlay gives no controller");
        return;
    }
    lua_settop(L, 0);
    Release(pBefore);
    // The script side plays in a script loop, as the C++ side plays in a C++ loop: the chunk is
    // compiled once and entered once a batch.
    const std::string loop =
        "for i = 1, " + std::to_string(kPlays) + " do ChorePlay('sample_wave', 50, 'default', 'marker') end";
    luaL_loadstring(L, loop.c_str());
    const int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
    // One agent; the wave's animation and whatever else the sample gives it (its voice).
    Chore* pChore = Handle<Chore>(Symbol("sample_wave.chore")).GetObject();
    if (!pChore || pChore->GetNumAgents() != 1 || pChore->GetNumResources() < 1)
    {
        state.SkipWithError("the sample chore is not loaded");
        return;
    }
    // The marker plays the chore's agent: one agent instance, the animation on its manager.
    {
        pBefore = LastController();
        Map<String, String> remap;
        remap["default"] = "marker";
        Ptr<PlaybackController> controller(new PlaybackController());
        ChoreInst* pInst = ChoreInstance::Create(*pChore, 50, &remap, controller.Get(), false, false);
        const bool bound = pInst && pInst->mAgentInstCount == 1 && pInst->mpFirstAgentInst->mpAgent;
        controller = nullptr;
        Release(pBefore);
        if (!bound)
        {
            state.SkipWithError("the marker does not play the sample chore's agent");
            return;
        }
    }
    std::vector<Ptr<PlaybackController>> held;
    held.reserve(kPlays);
    double scriptTime = 0.0;
    double nativeTime = 0.0;
    uint64_t scriptAllocations = 0;
    uint64_t nativeAllocations = 0;
    uint64_t batches = 0;
    for (auto _ : state)
    {
        pBefore = LastController();
        uint64_t allocations = sAllocations.load();
        double start = ThreadSeconds();
        const int status = PlayScript(L, chunk);
        if (status != LUA_OK)
        {
            state.SkipWithError("the script loop failed");
            break;
        }
        scriptTime += ThreadSeconds() - start;
        scriptAllocations += sAllocations.load() - allocations;
        state.PauseTiming();
        Release(pBefore);
        lua_gc(L, LUA_GCCOLLECT, 0);
        pBefore = LastController();
        state.ResumeTiming();

        allocations = sAllocations.load();
        start = ThreadSeconds();
        PlayNative(*pChore, held);
        nativeTime += ThreadSeconds() - start;
        nativeAllocations += sAllocations.load() - allocations;
        state.PauseTiming();
        held.clear();
        Release(pBefore);
        state.ResumeTiming();
        ++batches;
    }
    luaL_unref(L, LUA_REGISTRYINDEX, chunk);
    state.counters["ratio"] = nativeTime > 0.0 ? scriptTime / nativeTime : 0.0;
    const double plays = double(batches) * kPlays;
    state.counters["script_allocs"] = plays > 0.0 ? double(scriptAllocations) / plays : 0.0;
    state.counters["cpp_allocs"] = plays > 0.0 ? double(nativeAllocations) / plays : 0.0;
}
BENCHMARK(BM_ChorePlay1000)->Unit(benchmark::kMillisecond);
} // namespace
