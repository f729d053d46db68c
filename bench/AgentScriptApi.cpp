// AgentGetWorldPos called from a script on 1,000 agent tables (the agent looked up through its
// script object, the node's world transform brought up to date, a Vector3 pushed), against a
// bare lua_CFunction that reads the same nodes from light userdata and pushes the same vector,
// in the same run. Reports "ratio" (our time / the baseline's); the goal is at most 2.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "lua.hpp"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "scene/Agent.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "scene/SceneScript.h"
#include "script/ScriptManager.h"
#include "script/ScriptObject.h"
#include "script_api/ScriptApiRegistration.h"

namespace
{
constexpr int kAgents = 1000;

// Reads the node pointer before clearing the stack, so the pushed vector or nil is the only value
// left. An argument that is not userdata comes back as null and gives nil.
int BareWorldPos(lua_State* L)
{
    Node* pNode = static_cast<Node*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    if (!pNode)
    {
        lua_pushnil(L);
        return 1;
    }
    ScriptManager::PushVector3(L, pNode->GetGlobalTransform().mTrans);
    return 1;
}

struct World
{
    World()
    {
        HandleObjectInfoTable::Create();
        mpCache = std::make_unique<ObjectCache>();
        // The script host finds the agent type by its description.
        GetMetaClassDescription<Agent>();
        GetMetaClassDescription<Scene>();
        SceneScript::InstallScriptHooks();
        RegisterScriptApiFunctions();
        ScriptManager::Initialize(false, false);
        L = ScriptManager::GetState();
        lua_register(L, "BareWorldPos", &BareWorldPos);
        mScene.mName = "bench.scene";
        // The agents table lies below the nodes table for the whole loop, and the negative indices
        // there depend on it.
        lua_createtable(L, kAgents, 0);
        lua_createtable(L, kAgents, 0);
        for (int i = 0; i < kAgents; ++i)
        {
            Ptr<Agent> agent = Agent::Create(String(("agent" + std::to_string(i)).c_str()), Ptr<Scene>(&mScene));
            Transform local;
            local.mTrans = Vector3(float(i), 1.0f, 2.0f);
            agent->mpNode->SetLocalTransform(local);
            agent->mpNode->Invalidate();
            Ptr<ScriptObject> object = ScriptManager::GetAgentScriptObject(agent.Get());
            // Exactly one value must be on top here, so a missing script table is replaced by nil;
            // with nothing pushed, index -3 would no longer mean agents.
            if (!object || object->PushTable(L) == 0)
                lua_pushnil(L);
            // With a value on top, agents is at -3 and nodes at -2. rawseti pops the value, so the
            // next push finds nodes at -2 again. Lua arrays start at 1, hence i + 1.
            lua_rawseti(L, -3, i + 1);
            lua_pushlightuserdata(L, agent->mpNode.Get());
            lua_rawseti(L, -2, i + 1);
            // Light userdata does not keep a node alive; these references do.
            mAgents.push_back(agent);
        }
        // lua_setglobal pops the top value, so nodes is named first and agents second.
        lua_setglobal(L, "nodes");
        lua_setglobal(L, "agents");
    }

    // Compiles a chunk without running it and anchors it in the registry, so it can be called
    // repeatedly with no compile time in the measurement. LUA_NOREF reports a compile error.
    int Load(const char* code)
    {
        if (luaL_loadstring(L, code) != LUA_OK)
            return LUA_NOREF;
        return luaL_ref(L, LUA_REGISTRYINDEX);
    }

    bool Call(int chunk)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
        return lua_pcall(L, 0, 0, 0) == LUA_OK;
    }

    std::unique_ptr<ObjectCache> mpCache;
    Scene mScene;
    lua_State* L = nullptr;
    std::vector<Ptr<Agent>> mAgents;
};

World& GetWorld()
{
    // Held by pointer and not deleted, so no destructor runs at exit.
    static World* sWorld = new World();
    return *sWorld;
}

void BM_AgentGetWorldPos1000(benchmark::State& state)
{
    World& world = GetWorld();
    const int ours = world.Load("local f, t = AgentGetWorldPos, agents for i = 1, #t do local v = f(t[i]) end");
    const int bare = world.Load("local f, t = BareWorldPos, nodes for i = 1, #t do local v = f(t[i]) end");
    // agents[2] was made with i = 1, so its x must read 1. This proves the lookup works before a
    // call that merely returned nil could be timed.
    const int check = world.Load("assert(#agents == #nodes and #agents > 0) assert(AgentGetWorldPos(agents[2]).x == 1)");
    if (ours == LUA_NOREF || bare == LUA_NOREF || check == LUA_NOREF || !world.Call(check))
    {
        state.SkipWithError("the agents do not reach the script");
        return;
    }
    double oursTime = 0.0;
    double bareTime = 0.0;
    for (auto _ : state)
    {
        // Both chunks run within each iteration, so slow changes in machine speed fall on both
        // sides of the ratio. The benchmark's own time covers the two together.
        auto start = std::chrono::steady_clock::now();
        const bool a = world.Call(ours);
        auto middle = std::chrono::steady_clock::now();
        const bool b = world.Call(bare);
        auto stop = std::chrono::steady_clock::now();
        if (!a || !b)
        {
            state.SkipWithError("a chunk failed");
            break;
        }
        oursTime += std::chrono::duration<double>(middle - start).count();
        bareTime += std::chrono::duration<double>(stop - middle).count();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kAgents);
    // Totals of 3 ms against 2 ms give 1.5; with no completed iteration the ratio is 0.
    state.counters["ratio"] = bareTime > 0.0 ? oursTime / bareTime : 0.0;
}
BENCHMARK(BM_AgentGetWorldPos1000)->Unit(benchmark::kMicrosecond);
} // namespace
