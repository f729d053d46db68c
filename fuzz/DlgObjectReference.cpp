// Hands arbitrary bytes to the node-graph dialog script functions as the reference to a node
// (argument 2), once as a string and once as a Symbol: DlgFindNode, DlgRun and
// DlgEvaluateToNode on a small dialog whose nodes have fixed ids (1001 to 1005). Any answer is
// allowed except a crash, a hang, a script error or a read outside the data.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzScriptState.h"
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
// Stops every run an input started; compiled once at start-up (compiling it for each input was
// a quarter of the target's time).
const char kDlgStopAllScript[] = R"lua(
function FuzzDlgStopAll()
  for id = 1, 64 do
    if DlgIsRunning and DlgIsRunning(id) then DlgStop(id) end
  end
end
)lua";

DlgNode* WithID(DlgNode* pNode, uint64_t id)
{
    pNode->mDlgObjID = DlgObjID(Symbol(id));
    return pNode;
}

lua_State* DlgObjectReferenceStart()
{
    HandleObjectInfoTable::Create();
    new ObjectCache();
    GetMetaClassDescription<Handle<PropertySet>>();
    RegisterDialogTypes();
    DlgNodeClassInfo::RegisterAll();
    auto* pDlg = new Dlg();
    pDlg->mName = "fuzz_ref.dlog";
    DlgBuilder build(*pDlg);
    DlgFolderChild* pHead = build.AddChain(*build.AddFolder("main"), "head");
    DlgNode* pStart = build.Append(WithID(new DlgNodeStart(), 1001), pHead, nullptr, "start");
    auto* pMenu = static_cast<DlgNodeChoices*>(build.Append(WithID(new DlgNodeChoices(), 1002), nullptr, pStart, "menu"));
    DlgChoice* pChoice = build.AddChild<DlgChoice>(*pMenu, pMenu->mChoices, "pick");
    build.Append(WithID(new DlgNodeText(), 1003), pChoice, nullptr, "dlg_id: 1001");
    DlgNode* pJump = build.Append(WithID(new DlgNodeJump(), 1004), nullptr, pMenu, "jump");
    static_cast<DlgNodeJump*>(pJump)->mJumpToName = Symbol("start");
    build.Append(WithID(new DlgNodeExit(), 1005), nullptr, pJump, "exit");
    build.Finish();
    HandleObjectInfoTable::Get()->AddObject(ResourceAddress(Symbol("fuzz_ref.dlog"), eResourceScheme_Locator),
                                            GetMetaClassDescription<Dlg>(), pDlg);
    RegisterScriptApiFunctions();
    FuzzStartScriptState();
    // The state lives in the script heap: it is closed before that heap goes at exit.
    std::atexit([] { ScriptManager::Shutdown(); });
    lua_State* L = ScriptManager::GetState();
    if (L && luaL_dostring(L, kDlgStopAllScript) != LUA_OK)
        std::abort();
    return L;
}

void Call(lua_State* L, const char* function, const std::string& bytes, bool asSymbol, const char* extra)
{
    lua_settop(L, 0);
    lua_getglobal(L, function);
    if (lua_isnil(L, -1))
    {
        lua_settop(L, 0);
        return;
    }
    lua_pushstring(L, "fuzz_ref");
    if (asSymbol)
        ScriptManager::PushSymbol(L, Symbol(String(bytes.data(), bytes.size())));
    else
        lua_pushlstring(L, bytes.data(), bytes.size());
    int count = 2;
    if (extra)
    {
        lua_pushstring(L, extra);
        ++count;
    }
    if (lua_pcall(L, count, LUA_MULTRET, 0) != LUA_OK)
    {
        std::fprintf(stderr, "%s raised: %s\n", function, lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
        std::abort();
    }
    lua_settop(L, 0);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static lua_State* sState = DlgObjectReferenceStart();
    if (!sState || size > 4096)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (bool asSymbol : {false, true})
    {
        Call(sState, "DlgFindNode", bytes, asSymbol, nullptr);
        Call(sState, "DlgRun", bytes, asSymbol, nullptr);
        Call(sState, "DlgEvaluateToNode", bytes, asSymbol, "text");
    }
    // Runs started here end with the dialog system's update; none is kept across inputs.
    lua_settop(sState, 0);
    lua_getglobal(sState, "FuzzDlgStopAll");
    if (lua_pcall(sState, 0, 0, 0) != LUA_OK)
        std::abort();
    PropertySet::RunDeferredCallbacks();
    ObjectCache::Get()->FlushUnused();
    return 0;
}
