// Script binding costs, each against a bare lua_CFunction in the same run:
//   - 10^6 calls of a trivial native function registered through the engine's function lists;
//   - 10^6 Vector3 additions through the Vector3 userdata's metamethod;
//   - one per-frame pass over 1,000 sleeping script threads.
// The goal for the first two is at most 1.5x the bare call; BM_RegisteredOverBareRatio runs the
// bare and the registered loop side by side and prints their ratio (counter "ratio").
#include <benchmark/benchmark.h>

#include <chrono>

#include "core/Vector.h"
#include "lua.hpp"
#include "script/ScriptManager.h"
#include "script/ScriptThread.h"

namespace {

int BareNothing(lua_State*)
{
    return 0;
}

int RegisteredNothing(lua_State* L)
{
    lua_settop(L, 0);
    return 0;
}

// A bare C function doing the same work as the Vector3 addition, on plain userdata.
int BareAdd(lua_State* L)
{
    const float* a = static_cast<const float*>(lua_touserdata(L, 1));
    const float* b = static_cast<const float*>(lua_touserdata(L, 2));
    float* r = static_cast<float*>(lua_newuserdata(L, sizeof(float) * 3));
    r[0] = a[0] + b[0];
    r[1] = a[1] + b[1];
    r[2] = a[2] + b[2];
    return 1;
}

lua_State* MakeState()
{
    ScriptManager::Initialize(false, false);
    lua_State* L = ScriptManager::GetState();
    lua_register(L, "BareNothing", BareNothing);
    lua_register(L, "BareAdd", BareAdd);
    static const ScriptFunctionRegistration kFunctions[] = {{"RegisteredNothing", RegisteredNothing}};
    ScriptManager::RegisterFunctionList({nullptr, kFunctions, 1});
    return L;
}

void RunChunk(benchmark::State& state, const char* setup, const char* loop)
{
    lua_State* L = MakeState();
    luaL_dostring(L, setup);
    if (luaL_loadstring(L, loop) != LUA_OK)
    {
        state.SkipWithError(lua_tostring(L, -1));
        return;
    }
    const int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
        if (lua_pcall(L, 0, 0, 0) != LUA_OK)
        {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 1000000);
    ScriptManager::Shutdown();
}

void BM_BareCFunctionCall(benchmark::State& state)
{
    RunChunk(state, "", "local f = BareNothing for i = 1, 1000000 do f() end");
}
BENCHMARK(BM_BareCFunctionCall)->Unit(benchmark::kMillisecond);

void BM_RegisteredFunctionCall(benchmark::State& state)
{
    RunChunk(state, "", "local f = RegisteredNothing for i = 1, 1000000 do f() end");
}
BENCHMARK(BM_RegisteredFunctionCall)->Unit(benchmark::kMillisecond);

// The registered call over the bare one, timed alternately in one state so that the machine's load
// falls on both alike.
void BM_RegisteredOverBareRatio(benchmark::State& state)
{
    lua_State* L = MakeState();
    const char* const loops[2] = {"local f = BareNothing for i = 1, 1000000 do f() end",
                                  "local f = RegisteredNothing for i = 1, 1000000 do f() end"};
    int chunks[2];
    for (int i = 0; i < 2; ++i)
    {
        if (luaL_loadstring(L, loops[i]) != LUA_OK)
        {
            state.SkipWithError(lua_tostring(L, -1));
            ScriptManager::Shutdown();
            return;
        }
        chunks[i] = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    double seconds[2] = {0.0, 0.0};
    for (auto _ : state)
    {
        for (int i = 0; i < 2; ++i)
        {
            const auto start = std::chrono::steady_clock::now();
            lua_rawgeti(L, LUA_REGISTRYINDEX, chunks[i]);
            lua_pcall(L, 0, 0, 0);
            seconds[i] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    }
    state.counters["ratio"] = seconds[0] > 0.0 ? seconds[1] / seconds[0] : 0.0;
    state.counters["goal"] = 1.5;
    state.SetItemsProcessed(int64_t(state.iterations()) * 2000000);
    ScriptManager::Shutdown();
}
BENCHMARK(BM_RegisteredOverBareRatio)->Unit(benchmark::kMillisecond)->MinTime(1.0);

int MakeVector(lua_State* L)
{
    ScriptManager::PushVector3(L, Vector3(1.0f, 2.0f, 3.0f));
    return 1;
}

int MakePlain(lua_State* L)
{
    float* r = static_cast<float*>(lua_newuserdata(L, sizeof(float) * 3));
    r[0] = 1.0f;
    r[1] = 2.0f;
    r[2] = 3.0f;
    return 1;
}

// A million additions of two values that maker makes, as loop runs them.
void AddLoop(benchmark::State& state, const char* makerName, lua_CFunction maker, const char* setUp, const char* loop)
{
    lua_State* L = MakeState();
    lua_register(L, makerName, maker);
    luaL_dostring(L, setUp);
    luaL_loadstring(L, loop);
    const int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
        lua_pcall(L, 0, 0, 0);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 1000000);
    ScriptManager::Shutdown();
}

void BM_BareAddCall(benchmark::State& state)
{
    AddLoop(state, "MakePlain", MakePlain, "a = MakePlain() b = MakePlain()",
            "local a, b, add = a, b, BareAdd for i = 1, 1000000 do local c = add(a, b) end");
}
BENCHMARK(BM_BareAddCall)->Unit(benchmark::kMillisecond);

void BM_Vector3Add(benchmark::State& state)
{
    AddLoop(state, "MakeVector", MakeVector, "a = MakeVector() b = MakeVector()",
            "local a, b = a, b for i = 1, 1000000 do local c = a + b end");
}
BENCHMARK(BM_Vector3Add)->Unit(benchmark::kMillisecond);

float LongFrame()
{
    return 0.0001f;
}

int32_t FrameNumber()
{
    return 1;
}

void BM_ThreadPassOf1000Sleepers(benchmark::State& state)
{
    ScriptManager::SetFrameSources(LongFrame, FrameNumber);
    lua_State* L = MakeState();
    luaL_dostring(L, "for i = 1, 1000 do ThreadStart(function() Sleep(1000000) end) end");
    for (auto _ : state)
        UpdateScriptThreads(L);
    state.counters["threads"] = double(GetScriptThreadCount());
    state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
    ScriptManager::Shutdown();
    ScriptManager::SetFrameSources(nullptr, nullptr);
}
BENCHMARK(BM_ThreadPassOf1000Sleepers)->Unit(benchmark::kMicrosecond);

} // namespace
