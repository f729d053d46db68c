// Playing chores from scripts. BM_ScriptChorePlay: 1,000 ChorePlay calls of one chore through
// the script state (each controller killed and released afterwards); BM_NativeChorePlay: the
// same 1,000 plays as a new controller, the chore instance made on it and Play, in C++ (goal:
// the script path costs at most 1.25 times as much).
#include <benchmark/benchmark.h>

#include <vector>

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

void BM_ScriptChorePlay(benchmark::State& state)
{
    GetChore();
    lua_State* L = ScriptManager::GetState();
    // The chunk is compiled once; each call plays the chore once.
    luaL_loadstring(L, "return ChorePlay('bench.chore')");
    const int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state)
    {
        for (int i = 0; i < kPlays; ++i)
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
            lua_pcall(L, 0, 1, 0);
            lua_settop(L, 0);
        }
        state.PauseTiming();
        Release();
        lua_gc(L, LUA_GCCOLLECT, 0);
        state.ResumeTiming();
    }
    luaL_unref(L, LUA_REGISTRYINDEX, chunk);
}
BENCHMARK(BM_ScriptChorePlay)->Unit(benchmark::kMillisecond);

void BM_NativeChorePlay(benchmark::State& state)
{
    Chore* pChore = GetChore();
    std::vector<Ptr<PlaybackController>> held;
    held.reserve(kPlays);
    for (auto _ : state)
    {
        for (int i = 0; i < kPlays; ++i)
        {
            Ptr<PlaybackController> controller(new PlaybackController());
            ChoreInstance::Create(*pChore, 100, nullptr, controller.Get(), false, false);
            controller->Play();
            controller->mFlags &= ~PlaybackController::eFlagLooping;
            held.push_back(controller);
        }
        state.PauseTiming();
        held.clear();
        Release();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_NativeChorePlay)->Unit(benchmark::kMillisecond);
} // namespace
