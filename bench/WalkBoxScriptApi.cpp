// WalkBoxesPosOnWalkBoxes on 10,000 points from a script, against WalkBoxes::GetPosOnWalkBoxes
// called on the same points from C++, in the same run. Reports "ratio" (script time / C++
// time); the goal is at most 1.3.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "BenchClock.h"
#include "lua.hpp"
#include "navigation/NavigationEngineSteps.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "scene/WalkBoxes.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiRegistration.h"

namespace
{
// Puts the same queries to the same mesh twice, through a Lua loop and through a C++ loop, and
// compares the times. MakeWorld builds a flat grid, registers it, starts the script system and
// stores one set of random points both as a Lua global and as a C++ vector. GetWorld keeps that
// setup to a single run. The benchmark compiles its chunk once and then runs both loops in each
// iteration.
constexpr int kPoints = 10000;
constexpr int kGrid = 24; // squares per side: 1152 triangles

struct World
{
    lua_State* mpState = nullptr;
    WalkBoxes* mpBoxes = nullptr;
    std::vector<Vector3> mPoints;
};

World MakeWorld()
{
    World world;
    InstallNavigation();
    HandleObjectInfoTable::Create();
    new ObjectCache();
    GetMetaClassDescription<Handle<PropertySet>>();
    world.mpBoxes = new WalkBoxes();
    for (int z = 0; z < kGrid; ++z)
        for (int x = 0; x < kGrid; ++x)
        {
            const Vector3 p(float(x), 0, float(z)), q(float(x + 1), 0, float(z)), r(float(x), 0, float(z + 1)),
                s(float(x + 1), 0, float(z + 1));
            // The two triangles split the square along the q-r diagonal and wind the same way.
            world.mpBoxes->AddTri(p, q, r, false);
            world.mpBoxes->AddTri(s, r, q, false);
        }
    HandleObjectInfoTable::Get()->AddObject(ResourceAddress(Symbol("bench.wbox"), eResourceScheme_Locator),
                                            GetMetaClassDescription<WalkBoxes>(), world.mpBoxes);
    RegisterScriptApiFunctions();
    ScriptManager::Initialize(false, false);
    world.mpState = ScriptManager::GetState();
    lua_State* L = world.mpState;
    lua_createtable(L, kPoints, 0);
    uint32_t seed = 12345;
    for (int i = 0; i < kPoints; ++i)
    {
        auto next = [&seed]() {
            // The fixed seed repeats the same number sequence on each run, and unsigned overflow
            // simply wraps. The top 24 bits fit a float exactly, so the result is at least 0 and
            // below 1.
            seed = seed * 1664525u + 1013904223u;
            return float(seed >> 8) / float(1u << 24);
        };
        // Some points off the mesh, some above it.
        const Vector3 point(next() * (kGrid + 4) - 2.0f, next() * 2.0f, next() * (kGrid + 4) - 2.0f);
        // About 73 % of the points, (24 / 28) squared, lie over the mesh. Each point goes into
        // both lists at the same place, so the two loops ask in the same order.
        world.mPoints.push_back(point);
        ScriptManager::PushVector3(L, point);
        // The table sits below the pushed vector, hence -2; Lua arrays start at 1.
        lua_rawseti(L, -2, i + 1);
    }
    lua_setglobal(L, "points");
    return world;
}

World& GetWorld()
{
    static World sWorld = MakeWorld();
    return sWorld;
}

void BM_WalkBoxesPosOnWalkBoxes(benchmark::State& state)
{
    World& world = GetWorld();
    lua_State* L = world.mpState;
    char code[256];
    std::snprintf(code, sizeof(code),
                  "local f, pts = WalkBoxesPosOnWalkBoxes, points for i = 1, %d do f(pts[i], 0, 'bench') end", kPoints);
    // The chunk is compiled once and kept in the registry, so parsing is not timed.
    luaL_loadstring(L, code);
    const int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
    double scriptTime = 0.0;
    double nativeTime = 0.0;
    Vector3 sink;
    for (auto _ : state)
    {
        // lua_pcall consumes the function, so it is pushed anew each time, before the clock
        // starts.
        lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
        double start = ThreadSeconds();
        const int status = lua_pcall(L, 0, 0, 0);
        scriptTime += ThreadSeconds() - start;
        if (status != LUA_OK)
        {
            lua_pop(L, 1);
            state.SkipWithError("the script chunk failed");
            break;
        }
        start = ThreadSeconds();
        for (const Vector3& point : world.mPoints)
        {
            Vector3 out;
            world.mpBoxes->GetPosOnWalkBoxes(point, 0.0f, &out, false, -1.0f);
            sink = sink + out;
        }
        nativeTime += ThreadSeconds() - start;
        // Collects the script's garbage outside both timed spans, so it does not pile up into
        // later iterations.
        lua_gc(L, LUA_GCCOLLECT, 0);
    }
    benchmark::DoNotOptimize(sink);
    luaL_unref(L, LUA_REGISTRYINDEX, chunk);
    state.counters["ratio"] = nativeTime > 0.0 ? scriptTime / nativeTime : 0.0;
    state.SetItemsProcessed(int64_t(state.iterations()) * kPoints);
}
BENCHMARK(BM_WalkBoxesPosOnWalkBoxes)->Unit(benchmark::kMillisecond);
} // namespace
