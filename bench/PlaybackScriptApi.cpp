// Playing chores from scripts: 1,000 ChorePlay calls of one chore through the script state (each
// controller killed and released afterwards) against the same 1,000 plays in C++ (a new
// controller, the chore instance made on it, Play), in the same run. Reports "ratio" (script
// time / C++ time); the goal is at most 1.25.
#include <benchmark/benchmark.h>

#include <vector>

#include "BenchClock.h"
#include "animation/AnimationEngineSteps.h"
#include "animation/PlaybackController.h"
#include "chore/Chore.h"
#include "chore/ChoreEngineSteps.h"
#include "chore/ChoreInst.h"
#include "core/FastTempStack.h"
#include "lua.hpp"
#include "resources/HandleObjectInfo.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiRegistration.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/TypeRegistrar.h"

namespace
{
constexpr int kPlays = 1000;

Chore* GetChore()
{
    static Chore* spChore = [] {
        HandleObjectInfoTable::Create();
        new ObjectCache();
        RegisterGameTypes();
        RegisterAnimationGameTypes();
        RegisterChoreTypes();
        InstallChoreServices();
        InitializeContributionOnes();
        if (!FastTempStack::HasStack())
            FastTempStack::Create(1 << 20);
        RegisterScriptApiFunctions();
        ScriptManager::Initialize(false, false);
        ResourceAddressRegistry::NameSymbol("bench.chore");
        auto* pChore = static_cast<Chore*>(GetMetaClassDescription<Chore>()->New());
        pChore->mName = "bench.chore";
        pChore->mLength = 2.0f;
        pChore->AddAgent("hero");
        Handle<Chore> handle = HandleObjectInfoTable::Get()->AddRuntimeObject(
            GetMetaClassDescription<Chore>(), pChore, true, ResourceAddress(Symbol("bench.chore"), eResourceScheme_Locator));
        pChore->SetRuntimeHandle(handle);
        return pChore;
    }();
    return spChore;
}

void Release()
{
    PlaybackController::KillAll();
    PlaybackController::DeleteUnreferenced();
}

// Both sides in one run, each timed on this thread's processor clock: "ratio" is the script
// side's time over the C++ side's.
void BM_ChorePlay1000(benchmark::State& state)
{
    Chore* pChore = GetChore();
    lua_State* L = ScriptManager::GetState();
    // The chunk is compiled once; each call plays the chore once.
    luaL_loadstring(L, "return ChorePlay('bench.chore')");
    const int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
    if (lua_pcall(L, 0, 1, 0) != LUA_OK || !lua_istable(L, -1))
    {
        state.SkipWithError("ChorePlay gives no controller");
        return;
    }
    lua_settop(L, 0);
    Release();
    std::vector<Ptr<PlaybackController>> held;
    held.reserve(kPlays);
    double scriptTime = 0.0;
    double nativeTime = 0.0;
    for (auto _ : state)
    {
        double start = ThreadSeconds();
        for (int i = 0; i < kPlays; ++i)
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
            lua_pcall(L, 0, 1, 0);
            lua_settop(L, 0);
        }
        scriptTime += ThreadSeconds() - start;
        state.PauseTiming();
        Release();
        lua_gc(L, LUA_GCCOLLECT, 0);
        state.ResumeTiming();

        start = ThreadSeconds();
        for (int i = 0; i < kPlays; ++i)
        {
            Ptr<PlaybackController> controller(new PlaybackController());
            ChoreInstance::Create(*pChore, 100, nullptr, controller.Get(), false, false);
            controller->Play();
            controller->mFlags &= ~PlaybackController::eFlagLooping;
            held.push_back(controller);
        }
        nativeTime += ThreadSeconds() - start;
        state.PauseTiming();
        held.clear();
        Release();
        state.ResumeTiming();
    }
    luaL_unref(L, LUA_REGISTRYINDEX, chunk);
    state.counters["ratio"] = nativeTime > 0.0 ? scriptTime / nativeTime : 0.0;
}
BENCHMARK(BM_ChorePlay1000)->Unit(benchmark::kMillisecond);
} // namespace
