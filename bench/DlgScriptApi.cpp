// 10^5 calls of the script function DlgFindNode with a node's id text, against a plain script
// function that builds the same four-field table ("Node ID", "NodeID", "Dlog", "Type") from a
// script table of the same nodes, in the same run. Reports "ratio" (our time / the plain
// function's); the goal is at most 3.
#include <benchmark/benchmark.h>

#include <ctime>
#include <string>

#include "BenchClock.h"
#include "dialog/DialogEngineSteps.h"
#include "dialog/Dlg.h"
#include "dialog/DlgBuilder.h"
#include "dialog/DlgNodeKinds.h"
#include "lua.hpp"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiRegistration.h"

namespace
{
constexpr int kNodes = 64;

// The dialog, its script object as the global "dlog", and the global "ids" of its id texts.
lua_State* MakeWorld()
{
    HandleObjectInfoTable::Create();
    new ObjectCache();
    GetMetaClassDescription<Handle<PropertySet>>();
    RegisterDialogTypes();
    DlgNodeClassInfo::RegisterAll();
    auto* pDlg = new Dlg();
    pDlg->mName = "bench.dlog";
    DlgBuilder build(*pDlg);
    DlgFolderChild* pHead = build.AddChain(*build.AddFolder("bench"), nullptr);
    DlgNode* pLast = nullptr;
    for (int i = 0; i < kNodes; ++i)
        pLast = build.Append(new DlgNodeText(), pLast ? nullptr : pHead, pLast);
    build.Finish();
    HandleBase handle = HandleObjectInfoTable::Get()->AddObject(
        ResourceAddress(Symbol("bench.dlog"), eResourceScheme_Locator), GetMetaClassDescription<Dlg>(), pDlg);
    RegisterScriptApiFunctions();
    ScriptManager::Initialize(false, false);
    lua_State* L = ScriptManager::GetState();
    ScriptManager::PushHandleObject(L, handle.GetHandleObjectInfo());
    lua_setglobal(L, "dlog");
    lua_createtable(L, kNodes, 0);
    for (int i = 0; i < kNodes; ++i)
    {
        ScriptManager::PushDlgObjID(L, pDlg->GetNode(i)->GetID());
        lua_rawseti(L, -2, i + 1);
    }
    lua_setglobal(L, "ids");
    // The plain side: the same nodes in a script table, the type as the same Symbol value.
    luaL_dostring(L, "plain = {} local textType = DlgFindNode(dlog, ids[1]).Type "
                     "for _, id in ipairs(ids) do plain[id] = { type = textType } end "
                     "function PlainFindNode(d, id) local n = plain[id] if n == nil then return nil end "
                     "return { ['Node ID'] = id, NodeID = id, Dlog = d, Type = n.type } end");
    return L;
}

lua_State* World()
{
    static lua_State* sState = MakeWorld();
    return sState;
}

double TimeChunk(lua_State* L, int chunk)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
    const double start = ThreadSeconds();
    const int status = lua_pcall(L, 0, 0, 0);
    const double end = ThreadSeconds();
    if (status != LUA_OK)
        lua_pop(L, 1);
    return status == LUA_OK ? end - start : -1.0;
}

void BM_DlgFindNodeByIdText(benchmark::State& state)
{
    lua_State* L = World();
    const char* loop = "local f, d, ids, n = %s, dlog, ids, #ids for i = 1, 100000 do f(d, ids[i %% n + 1]) end";
    char ours[256];
    char plain[256];
    std::snprintf(ours, sizeof(ours), loop, "DlgFindNode");
    std::snprintf(plain, sizeof(plain), loop, "PlainFindNode");
    luaL_loadstring(L, ours);
    const int oursChunk = luaL_ref(L, LUA_REGISTRYINDEX);
    luaL_loadstring(L, plain);
    const int plainChunk = luaL_ref(L, LUA_REGISTRYINDEX);
    double oursTime = 0.0;
    double plainTime = 0.0;
    for (auto _ : state)
    {
        const double a = TimeChunk(L, oursChunk);
        const double b = TimeChunk(L, plainChunk);
        if (a < 0.0 || b < 0.0)
        {
            state.SkipWithError("a chunk failed");
            break;
        }
        oursTime += a;
        plainTime += b;
        lua_gc(L, LUA_GCCOLLECT, 0);
    }
    luaL_unref(L, LUA_REGISTRYINDEX, oursChunk);
    luaL_unref(L, LUA_REGISTRYINDEX, plainChunk);
    state.counters["ratio"] = plainTime > 0.0 ? oursTime / plainTime : 0.0;
    state.SetItemsProcessed(int64_t(state.iterations()) * 100000);
}
BENCHMARK(BM_DlgFindNodeByIdText)->Unit(benchmark::kMillisecond);
} // namespace
