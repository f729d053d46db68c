// Script functions that start, wait for, stop, pause and resume node-graph dialog runs, and the
// system-wide switches of the node-graph dialog system. Runs live in the dialog manager; where
// there is none (the older dialog system is selected) each function gives its empty result.
#include "dialog/DlgExecutor.h"
#include "dialog/DlgNodeKinds.h"
#include "lua.hpp"
#include "meta/Map.h"
#include "script/ScriptManager.h"
#include "script/ScriptThread.h"
#include "script_api/DlgScriptSupport.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiCommon.h"

using DlgScript::Object;
using ScriptArgs::YieldThread;

namespace
{
// The id of a run started at the node or child the arguments name; -1 when nothing started.
// A context is made only when something can start. found tells whether the reference named
// a node or a child.
int32_t StartRun(lua_State* L, bool& found, const char* function)
{
    Object object = DlgScript::ReadObject(L, 1, 2);
    found = object.mpNode || object.mpChild;
    if (!object.mDlg.GetObject())
        ScriptArgs::NoteMissing(function, "dialog", ScriptArgs::ArgumentText(L, 1));
    else if (!found)
        ScriptArgs::NoteMissing(function, "dialog node", ScriptArgs::ArgumentText(L, 2));
    lua_settop(L, 0);
    DlgExecutor* pExecutor = DlgScript::GetRunExecutor();
    Dlg* pDlg = object.mDlg.GetObject();
    if (!pExecutor || !pDlg)
        return -1;
    if (object.mpNode)
        return pExecutor->StartInstance(Ptr<DlgContext>(new DlgContext(object.mDlg, DlgContext::eKind_Run)),
                                        object.mpNode->GetID(), false);
    if (object.mpChild)
    {
        const DlgObjID owner = pDlg->GetParentNodeID(object.mpChild->GetID());
        return pExecutor->StartInstanceAtChild(Ptr<DlgContext>(new DlgContext(object.mDlg, DlgContext::eKind_Run)),
                                               owner, object.mpChild->GetID(), false);
    }
    return -1;
}

Ptr<DlgInstance> FindRun(int32_t id)
{
    DlgExecutor* pExecutor = DlgScript::GetRunExecutor();
    return pExecutor ? pExecutor->FindInstance(id) : Ptr<DlgInstance>();
}

int DlgRun(lua_State* L)
{
    bool found = false;
    const int32_t id = StartRun(L, found, "DlgRun");
    ScriptArgs::PushInt(L, id);
    return 1;
}

int DlgRunAndWait(lua_State* L)
{
    // Whether the reference names anything decides the wait, not whether the start succeeded.
    bool found = false;
    const int32_t id = StartRun(L, found, "DlgRunAndWait");
    if (!found || !DlgScript::GetRunExecutor())
        return 0;
    WaitOnDlgCurrentThread(L, id);
    return YieldThread(L);
}

int DlgWait(lua_State* L)
{
    const int32_t id = ScriptArgs::Int(L, 1);
    lua_settop(L, 0);
    if (!FindRun(id))
        return 0;
    WaitOnDlgCurrentThread(L, id);
    return YieldThread(L);
}

// Notify is read only when exactly two arguments are passed.
bool ReadNotify(lua_State* L)
{
    return lua_gettop(L) == 2 ? ScriptArgs::Bool(L, 2) : true;
}

int DlgStop(lua_State* L)
{
    const bool notify = ReadNotify(L);
    const int32_t id = ScriptArgs::Int(L, 1);
    lua_settop(L, 0);
    if (DlgExecutor* pExecutor = DlgScript::GetRunExecutor())
        pExecutor->StopInstance(id, true, notify);
    return 0;
}

int DlgStopAfterNodeCompletes(lua_State* L)
{
    const bool notify = ReadNotify(L);
    const int32_t id = ScriptArgs::Int(L, 1);
    lua_settop(L, 0);
    if (DlgExecutor* pExecutor = DlgScript::GetRunExecutor())
        pExecutor->StopAfterNodeCompletes(id, notify);
    return 0;
}

int DlgPause(lua_State* L)
{
    const int32_t id = ScriptArgs::Int(L, 1);
    lua_settop(L, 0);
    if (DlgExecutor* pExecutor = DlgScript::GetRunExecutor())
        pExecutor->PauseInstance(id);
    return 0;
}

int DlgResume(lua_State* L)
{
    const int32_t id = ScriptArgs::Int(L, 1);
    lua_settop(L, 0);
    if (DlgExecutor* pExecutor = DlgScript::GetRunExecutor())
        pExecutor->ResumeInstance(id);
    return 0;
}

int DlgIsRunning(lua_State* L)
{
    const int32_t id = ScriptArgs::Int(L, 1);
    lua_settop(L, 0);
    lua_pushboolean(L, FindRun(id) ? 1 : 0);
    return 1;
}

int DlgGetUserTable(lua_State* L)
{
    const int32_t id = ScriptArgs::Int(L, 1);
    lua_settop(L, 0);
    Ptr<DlgInstance> run = FindRun(id);
    if (run && run->GetScriptTable().HasValue())
        run->GetScriptTable().Push(L);
    else
        lua_pushnil(L);
    return 1;
}

// Leaves its arguments on the stack: the script gets them back.
int DlgClearRuntimeState(lua_State* L)
{
    DlgScript::ClearRuntimeState();
    return lua_gettop(L);
}

int DlgEnable20System(lua_State* L)
{
    lua_settop(L, 0);
    DlgSetSystemVersion(true);
    return 0;
}

int DlgIs20SystemEnabled(lua_State* L)
{
    lua_settop(L, 0);
    lua_pushboolean(L, IsDlgSystem() ? 1 : 0);
    return 1;
}

int DlgSetBehaviorAllowEndlessLangAliasChain(lua_State* L)
{
    DlgScript::AllowEndlessLangAliasChain();
    return lua_gettop(L);
}

int DlgSetScriptNodeBlockingDefault(lua_State* L)
{
    const bool blocking = ScriptArgs::Bool(L, 1);
    SetScriptNodeBlockingDefault(blocking);
    lua_settop(L, 0);
    return 0;
}

// Pairs of names; an odd count reads none, so the remap empties.
int DlgSetExchangeChoreAgentRemap(lua_State* L)
{
    const Map<String, String> remap = ScriptArgs::ReadTextPairs(L);
    lua_settop(L, 0);
    DlgNodeExchange::SetChoreAgentRemap(remap);
    return 0;
}

int DlgClearExchangeChoreAgentRemap(lua_State* L)
{
    lua_settop(L, 0);
    DlgNodeExchange::ClearChoreAgentRemap();
    return 0;
}

int DlgSetTrace(lua_State* L)
{
    lua_settop(L, 0);
    return 0;
}

int DlgCollectAllNodesInChain(lua_State* L)
{
    lua_settop(L, 0);
    lua_pushnil(L);
    return 1;
}

int DlgSetObjUserPropsValue(lua_State* L)
{
    return ScriptArgs::ReturnFalse(L);
}

int DlgSetNodeIdle(lua_State* L)
{
    return ScriptArgs::ReturnFalse(L);
}

const ScriptFunctionRegistration kDlgRunFunctions[] = {
    {"DlgRun", DlgRun},
    {"DlgRunAndWait", DlgRunAndWait},
    {"DlgWait", DlgWait},
    {"DlgStop", DlgStop},
    {"DlgStopAfterNodeCompletes", DlgStopAfterNodeCompletes},
    {"DlgPause", DlgPause},
    {"DlgResume", DlgResume},
    {"DlgIsRunning", DlgIsRunning},
    {"DlgGetUserTable", DlgGetUserTable},
    {"DlgClearRuntimeState", DlgClearRuntimeState},
    {"DlgEnable20System", DlgEnable20System},
    {"DlgIs20SystemEnabled", DlgIs20SystemEnabled},
    {"DlgSetBehaviorAllowEndlessLangAliasChain", DlgSetBehaviorAllowEndlessLangAliasChain},
    {"DlgSetScriptNodeBlockingDefault", DlgSetScriptNodeBlockingDefault},
    {"DlgSetExchangeChoreAgentRemap", DlgSetExchangeChoreAgentRemap},
    {"DlgClearExchangeChoreAgentRemap", DlgClearExchangeChoreAgentRemap},
    {"DlgSetTrace", DlgSetTrace},
    {"DlgCollectAllNodesInChain", DlgCollectAllNodesInChain},
    {"DlgSetObjUserPropsValue", DlgSetObjUserPropsValue},
    {"DlgSetNodeIdle", DlgSetNodeIdle},
};
} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiDlgRunList, nullptr, kDlgRunFunctions);
