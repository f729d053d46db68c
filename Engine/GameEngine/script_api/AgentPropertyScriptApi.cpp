// Script functions that hand scripts an agent's property sets and read, write, test, import and
// remove keys of the agent's own set. Writes go through the script runtime's property service,
// which never creates a key.
#include <set>
#include <vector>

#include "lua.hpp"
#include "resources/HandleObjectInfo.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/SceneScript.h"
#include "script/ScriptManager.h"
#include "script_api/AgentScriptSupport.h"
#include "script_api/ScriptApiArgs.h"

using namespace ScriptArgs;
using namespace AgentScript;

namespace {

// The set's object when its handle is not empty and it is loaded or loads now.
PropertySet* PresentSet(const Handle<PropertySet>& handle)
{
    // Callers must be ready for null, which stands for an empty handle as well as a set that did
    // not load. The load attempt has to come before the IsLoaded test, or a set still pending
    // would be taken for absent.
    if (handle.IsEmpty())
        return nullptr;
    if (HandleObjectInfo* pInfo = handle.GetHandleObjectInfo())
        pInfo->EnsureIsLoadedIfPending();
    return handle.IsLoaded() ? handle.GetObject() : nullptr;
}

// The set's script object; nothing at all for a set without one (an empty handle included).
void PushSet(lua_State* L, const Handle<PropertySet>& handle)
{
    // Because this may push nothing, callers cannot return a fixed count and use lua_gettop after
    // clearing the stack.
    if (handle.IsEmpty())
        return;
    // The pusher leaves a nil behind when it finds no object.
    if (ScriptManager::PushHandleTable(L, handle) == 0)
        lua_pop(L, 1);
}

// The chooser picks which of the agent's sets to push. A missing agent returns one nil, whereas an
// agent whose set has no script object returns no values at all. Scripts that count results see
// the difference.
template <class Choose>
int PushAgentSet(lua_State* L, Choose choose)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    if (agent)
        PushSet(L, choose(*agent));
    else
        lua_pushnil(L);
    return lua_gettop(L);
}

int AgentGetProperties(lua_State* L)
{
    return PushAgentSet(L, [](Agent& agent) { return agent.mhAgentProps; });
}

int AgentGetTransientProperties(lua_State* L)
{
    return PushAgentSet(L, [](Agent& agent) { return agent.GetTransientProperties(); });
}

int AgentGetRuntimeProperties(lua_State* L)
{
    return PushAgentSet(L, [](Agent& agent) { return agent.mhRuntimeProps; });
}

int AgentGetSceneProperties(lua_State* L)
{
    return PushAgentSet(L, [](Agent& agent) { return agent.GetSceneProperties(); });
}

// Returns the class sets as separate values, not in a table, so the result count varies with the
// agent.
int AgentGetClassProperties(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    if (!agent)
    {
        lua_pushnil(L);
        return 1;
    }
    const PropertySet::ParentHandleSet classes = agent->GetClassProperties();
    // Lua guarantees a C function only a limited number of free slots, so room for every set plus
    // one spare is requested first. If the stack cannot grow, the script gets no values.
    if (!lua_checkstack(L, static_cast<int>(classes.size()) + 1))
        return 0;
    // Goes through the collection backwards: sets ordered A, B, C are returned as C, B, A. One
    // without a script object is skipped and leaves no gap, so positions do not map reliably to
    // the collection.
    for (auto it = classes.rbegin(); it != classes.rend(); ++it)
        PushSet(L, *it);
    return lua_gettop(L);
}

int AgentGetProperty(lua_State* L)
{
    const int count = lua_gettop(L);
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    const Symbol key = ScriptManager::ToSymbol(L, 2);
    // The flag defaults to true when omitted and is handed on unchanged to PushPropertyValue.
    const bool report = count >= 3 ? Bool(L, 3) : true;
    lua_settop(L, 0);
    PropertySet* pSet = agent ? PresentSet(agent->mhAgentProps) : nullptr;
    if (!pSet)
    {
        lua_pushnil(L);
        return 1;
    }
    ScriptManager::PushPropertyValue(L, pSet, key, report);
    return lua_gettop(L);
}

int AgentHasProperty(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    const Symbol key = ScriptManager::ToSymbol(L, 2);
    lua_settop(L, 0);
    PropertySet* pSet = agent ? PresentSet(agent->mhAgentProps) : nullptr;
    // A boolean comes back in every case; a missing agent, an unavailable set and an absent key
    // all read as false.
    lua_pushboolean(L, pSet && pSet->HasKey(key, true) ? 1 : 0);
    return 1;
}

// Writes argument 3 into an existing key of the chosen set; the value is read before the
// stack is cleared.
template <class Choose>
int SetAgentSetKey(lua_State* L, Choose choose)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    const Symbol key = ScriptManager::ToSymbol(L, 2);
    // The 3 is the stack index of the value, which is why the stack is cleared only after this
    // call. A missing agent or set skips the write.
    if (PropertySet* pSet = agent ? PresentSet(choose(*agent)) : nullptr)
        ScriptManager::SetPropertyFromScript(L, pSet, key, 3);
    lua_settop(L, 0);
    return 0;
}

int AgentSetProperty(lua_State* L)
{
    return SetAgentSetKey(L, [](Agent& agent) { return agent.mhAgentProps; });
}

int AgentSetSceneProperty(lua_State* L)
{
    return SetAgentSetKey(L, [](Agent& agent) { return agent.GetSceneProperties(); });
}

int AgentIsParentProperty(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    Handle<PropertySet> parent = ScriptManager::ToPropertySetHandle(L, 2);
    lua_settop(L, 0);
    PropertySet* pOwn = agent ? PresentSet(agent->mhAgentProps) : nullptr;
    // Both sets must be available before the parent test runs, so a parent that cannot be loaded
    // gives false.
    const bool isParent = pOwn && PresentSet(parent) && pOwn->HasParent(parent, true);
    lua_pushboolean(L, isParent ? 1 : 0);
    return 1;
}

bool SameSet(const Handle<PropertySet>& a, const Handle<PropertySet>& b)
{
    // Objects are compared only when both handles are loaded. Otherwise the handle infos decide,
    // so two handles whose info is null also count as the same.
    if (a.IsLoaded() && b.IsLoaded())
        return a.GetObject() == b.GetObject();
    return a.GetHandleObjectInfo() == b.GetHandleObjectInfo();
}

// Selects where the source comes from and what happens to each key. Only eImportFromAgent reads
// argument 2 as an agent; the other two read it as a property set.
enum class KeyCopy
{
    eImport,
    eImportFromAgent,
    eRemove,
};

// The shared body of the import and remove functions; see each caller.
int CopyOrRemoveKeys(lua_State* L, KeyCopy mode)
{
    const int count = lua_gettop(L);
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    Ptr<Agent> sourceAgent;
    Handle<PropertySet> source;
    if (mode == KeyCopy::eImportFromAgent)
    {
        sourceAgent = SceneScript::ToAgent(L, 2);
        if (sourceAgent)
            source = sourceAgent->mhAgentProps;
    }
    else
        source = ScriptManager::ToPropertySetHandle(L, 2);
    // With exactly three arguments the third set supplies the key names, and values still come
    // from the source. With any other count the source supplies both.
    Handle<PropertySet> keySet = count == 3 ? ScriptManager::ToPropertySetHandle(L, 3) : source;
    lua_settop(L, 0);

    PropertySet* pOwn = agent ? PresentSet(agent->mhAgentProps) : nullptr;
    PropertySet* pSource = PresentSet(source);
    PropertySet* pKeys = PresentSet(keySet);
    // The agent's own set is deliberately not tested here but further down, so the script errors
    // below are noted even when that set is unavailable.
    if (!agent || !pSource || !pKeys || (mode == KeyCopy::eImportFromAgent && !sourceAgent))
        return 0;
    if (mode != KeyCopy::eImportFromAgent)
    {
        // A key set that is neither the source nor one of its parents is noted as an error, yet
        // the work goes on. Using the agent's own set as the source is noted too, but ends the
        // call.
        if (!SameSet(keySet, source) && !pSource->HasParent(keySet, true))
            NoteScriptError();
        if (SameSet(agent->mhAgentProps, source))
        {
            NoteScriptError();
            return 0;
        }
    }
    if (!pOwn)
        return 0;
    // The names are gathered into a separate container first, so changing the agent's set in the
    // loop cannot disturb the iteration, even when the key set is that same set.
    std::set<Symbol> keys;
    pKeys->GetKeys(keys, true);
    for (const Symbol& key : keys)
    {
        // Keys without a value in the source are passed over in every mode. With names a, b and c
        // and a source holding a and c, an import writes a and c, and a removal drops those two
        // and leaves b alone.
        void* pValue = pSource->GetKeyValuePointer(key, true);
        if (!pValue)
            continue;
        if (mode == KeyCopy::eRemove)
            pOwn->RemoveKey(key);
        else if (MetaClassDescription* pType = pSource->GetKeyType(key))
            pOwn->SetKeyValue(key, pValue, pType, true);
    }
    return 0;
}

int AgentImportPropertyKeyValues(lua_State* L)
{
    return CopyOrRemoveKeys(L, KeyCopy::eImport);
}

// The source is the other agent's own property set. The two error checks in the shared body do not
// apply in this mode.
int AgentImportAgentPropertyKeyValues(lua_State* L)
{
    return CopyOrRemoveKeys(L, KeyCopy::eImportFromAgent);
}

// The source's values are not compared with the agent's; having the key in the source is enough
// for it to be removed from the agent.
int AgentRemovePropertyKeyValues(lua_State* L)
{
    return CopyOrRemoveKeys(L, KeyCopy::eRemove);
}

// The three import and remove names share one body and differ only in the mode their wrappers
// pass, so each row must point at the matching wrapper.
const ScriptFunctionRegistration kAgentPropertyFunctions[] = {
    {"AgentGetProperties", AgentGetProperties},
    {"AgentGetTransientProperties", AgentGetTransientProperties},
    {"AgentGetRuntimeProperties", AgentGetRuntimeProperties},
    {"AgentGetSceneProperties", AgentGetSceneProperties},
    {"AgentGetClassProperties", AgentGetClassProperties},
    {"AgentGetProperty", AgentGetProperty},
    {"AgentHasProperty", AgentHasProperty},
    {"AgentSetProperty", AgentSetProperty},
    {"AgentSetSceneProperty", AgentSetSceneProperty},
    {"AgentIsParentProperty", AgentIsParentProperty},
    {"AgentImportPropertyKeyValues", AgentImportPropertyKeyValues},
    {"AgentImportAgentPropertyKeyValues", AgentImportAgentPropertyKeyValues},
    {"AgentRemovePropertyKeyValues", AgentRemovePropertyKeyValues},
};

} // namespace

// Makes the table reachable from outside, since everything above sits in the unnamed namespace.
SCRIPT_FUNCTION_LIST(kScriptApiAgentPropertyList, nullptr, kAgentPropertyFunctions);
