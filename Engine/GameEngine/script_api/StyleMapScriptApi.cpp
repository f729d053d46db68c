// Script functions of the style-idle switches and a style guide's mood-group idles, the look-ups
// between actors, agents and models (actor-agent mapper, agent map), and three table functions.
#include <cstring>
#include <strings.h>

#include "animation/AgentMap.h"
#include "chore/ActingPaletteClass.h"
#include "chore/ActorAgentMapper.h"
#include "chore/StyleGuide.h"
#include "chore/StyleModule.h"
#include "lua.hpp"
#include "resources/Handle.h"
#include "scene/AnimOrChore.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiRegistration.h"
#include "script_api/ScriptObjectArgs.h"

namespace
{
// Scripts number the slots 1 to 5, while Style::SetPersistentBehavior is called with 0 to 4, or
// with -1 for all of them.
constexpr int32_t kStyleSlots = 5;

bool SameIgnoringCase(const String& a, const String& b)
{
    // The sizes must match first, because strncasecmp looks at no more than a.size() characters:
    // without that test "Foo" would equal "FooBar".
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

int StyleIdleUsePersistentBehavior(lua_State* L)
{
    lua_settop(L, 0);
    Style::SetPersistentBehavior(-1, true);
    return 0;
}

// Slots count from 1; 0 or less means all of them, past the last nothing.
int StyleIdleSetPersistentBehavior(lua_State* L)
{
    // Both arguments are read before the stack is cleared. Slot 3 then sets index 2, slot 0 goes
    // through the -1 call, and slot 6 meets neither branch and changes nothing.
    const int32_t slot = ScriptArgs::Int(L, 1);
    const bool on = ScriptArgs::Bool(L, 2);
    lua_settop(L, 0);
    if (slot <= 0)
        Style::SetPersistentBehavior(-1, on);
    else if (slot <= kStyleSlots)
        Style::SetPersistentBehavior(slot - 1, on);
    return 0;
}

int StyleIdleSetManualControl(lua_State* L)
{
    const bool manual = ScriptArgs::Bool(L, 1);
    lua_settop(L, 0);
    Style::SetManualControl(manual);
    return 0;
}

int ActorToAgent(lua_State* L)
{
    // The usual shape of the functions here: arguments are taken into locals, the stack is
    // emptied, and only then is the result pushed, so that the returned count covers just the
    // result.
    const String actor = ScriptArgs::Str(L, 1);
    lua_settop(L, 0);
    ScriptArgs::PushString(L, ActorAgentMapper::ActorToAgent(actor));
    return 1;
}

// The game's agent map, loaded on first use; null when there is none.
const AgentMap* LoadedAgentMap()
{
    Handle<AgentMap> map = GetAgentMap();
    return static_cast<const AgentMap*>(ScriptObjectArgs::UseHandleObject(map.GetHandleObjectInfo()));
}

// Walks the entries in map order and compares their mzName, not the map key, ignoring case; the
// first match wins and null means no match. The result points into the map, so it must not be kept
// past a change to the map.
const AgentMap::AgentMapEntry* FindEntry(const AgentMap& map, const String& agent)
{
    for (const auto& [key, entry] : map.maAgents)
        if (SameIgnoringCase(entry.mzName, agent))
            return &entry;
    return nullptr;
}

int AgentToActor(lua_State* L)
{
    const String agent = ScriptArgs::Str(L, 1);
    lua_settop(L, 0);
    const AgentMap* pMap = LoadedAgentMap();
    // A missing map gives an empty string here, whereas the functions that return lists give no
    // value at all in that case.
    ScriptArgs::PushString(L, pMap ? pMap->AgentToActor(agent) : String());
    return 1;
}

// Builds a Lua array from borrowed names. The pointers refer to strings inside the agent map, so
// the map has to stay unchanged until this returns. Lua arrays start at 1, hence names[0] goes to
// index 1; an empty vector gives an empty table.
void PushNames(lua_State* L, const std::vector<const String*>& names)
{
    lua_createtable(L, int(names.size()), 0);
    for (size_t i = 0; i < names.size(); ++i)
    {
        ScriptArgs::PushString(L, *names[i]);
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
}

// The entry's models walked once: names that differ only in case are each listed (a look-up of
// "the one after" ignoring case would never get past them).
int AgentToModels(lua_State* L)
{
    const String agent = ScriptArgs::Str(L, 1);
    lua_settop(L, 0);
    const AgentMap* pMap = LoadedAgentMap();
    // Scripts can tell the two failures apart: without a map no value comes back, while an agent
    // the map doesn't hold yields an empty table.
    if (!pMap)
        return 0;
    std::vector<const String*> names;
    if (const AgentMap::AgentMapEntry* pEntry = FindEntry(*pMap, agent))
        for (const String& model : pEntry->mazModels)
            if (!model.empty())
                names.push_back(&model);
    PushNames(L, names);
    return 1;
}

int ModelToAgents(lua_State* L)
{
    const String model = ScriptArgs::Str(L, 1);
    lua_settop(L, 0);
    const AgentMap* pMap = LoadedAgentMap();
    if (!pMap)
        return 0;
    std::vector<const String*> names;
    // The map is held by agent, so finding agents by model means going through every entry's model
    // list. Agents come out in map order.
    for (const auto& [key, entry] : pMap->maAgents)
    {
        if (entry.mzName.empty())
            continue;
        for (const String& held : entry.mazModels)
            if (SameIgnoringCase(held, model))
            {
                names.push_back(&entry.mzName);
                // One match is enough: without the break an agent that holds the model twice, say
                // in two spellings differing in case, would be listed twice.
                break;
            }
    }
    PushNames(L, names);
    return 1;
}

int GetAgents(lua_State* L)
{
    lua_settop(L, 0);
    const AgentMap* pMap = LoadedAgentMap();
    if (!pMap)
        return 0;
    Set<String> agents;
    pMap->GetAgents(agents);
    lua_createtable(L, int(agents.size()), 0);
    lua_Integer index = 1;
    for (const String& name : agents)
    {
        ScriptArgs::PushString(L, name);
        lua_rawseti(L, -2, index++);
    }
    return 1;
}

// Arguments are the guide, the class name, the group name and the idle's handle. It changes the
// group inside the loaded guide object and returns true only if the group was found and the idle
// loaded; on failure the group keeps its old idle.
int StyleGuideSetMoodGroupIdle(lua_State* L)
{
    Handle<StyleGuide> guide = ScriptManager::ToHandle<StyleGuide>(L, 1);
    const String className = ScriptArgs::Str(L, 2);
    const String groupName = ScriptArgs::Str(L, 3);
    HandleBase idleHandle = ScriptManager::ToHandle(L, 4);
    lua_settop(L, 0);
    AnimOrChore idle;
    // The idle is set up from the handle's resource address and type, which lets the one argument
    // carry either kind of resource an AnimOrChore takes. An empty handle leaves the idle as
    // constructed.
    if (!idleHandle.IsEmpty())
        idle.SetFromName(idleHandle.GetResourceAddress(), idleHandle.GetTypeDescription());
    auto* pGuide = static_cast<StyleGuide*>(ScriptObjectArgs::UseHandleObject(guide.GetHandleObjectInfo()));
    ActingPaletteClass* pClass = pGuide ? pGuide->FindPaletteClass(className) : nullptr;
    // Null carries through the whole chain: no guide means no class, and no class means no group.
    // An empty group name picks the class's default group instead of searching by name.
    ActingPaletteGroup* pGroup = nullptr;
    if (pClass)
        pGroup = groupName.empty() ? pClass->GetDefaultGroup() : pClass->FindGroupByName(groupName);
    // The group is tested first, so an idle is not loaded when there is nowhere to put it.
    const bool done = pGroup && idle.EnsureLoaded();
    if (done)
        pGroup->mIdle = idle;
    lua_pushboolean(L, done ? 1 : 0);
    return 1;
}

// The first key whose value equals argument 2 (metamethods included); the arguments stay.
bool FindKey(lua_State* L)
{
    // Raises a Lua error if argument 1 isn't a table, so the callers don't get control back in
    // that case. On true the found key is left on top of the stack; on false nothing is added,
    // since lua_next removes the last key when it runs out. Both callers depend on this
    // difference.
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_pushnil(L);
    while (lua_next(L, 1))
    {
        // "First" means first in lua_next's order, which Lua leaves unspecified, so with duplicate
        // values any of their keys may be found.
        if (lua_compare(L, -1, 2, LUA_OPEQ))
        {
            lua_pop(L, 1);
            return true;
        }
        // Only the value is popped; the key has to stay on top because the next lua_next call
        // continues from it.
        lua_pop(L, 1);
    }
    return false;
}

int find(lua_State* L)
{
    // FindKey has already left the key on the stack when it succeeds, so one value is returned
    // either way. A table key can't be nil, which makes nil a clear "not found".
    if (!FindKey(L))
        lua_pushnil(L);
    return 1;
}

int contains(lua_State* L)
{
    const bool found = FindKey(L);
    // The key is dropped because only the answer is wanted; a key of false would otherwise be easy
    // to mistake for it.
    if (found)
        lua_pop(L, 1);
    lua_pushboolean(L, found ? 1 : 0);
    return 1;
}

int getn(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    // The raw length ignores a __len metamethod. It counts the array part as Lua's length does, so
    // named keys don't add to it, and a table with holes may give any of its borders.
    lua_pushinteger(L, lua_Integer(lua_rawlen(L, 1)));
    return 1;
}

const ScriptFunctionRegistration kStyleMapFunctions[] = {
    {"StyleIdleUsePersistentBehavior", StyleIdleUsePersistentBehavior},
    {"StyleIdleSetPersistentBehavior", StyleIdleSetPersistentBehavior},
    {"StyleIdleSetManualControl", StyleIdleSetManualControl},
    {"ActorToAgent", ActorToAgent},
    {"AgentToActor", AgentToActor},
    {"AgentToModels", AgentToModels},
    {"ModelToAgents", ModelToAgents},
    {"GetAgents", GetAgents},
    {"StyleGuideSetMoodGroupIdle", StyleGuideSetMoodGroupIdle},
};

// Added to the standard table library: table.find, table.contains, table.getn.
const ScriptFunctionRegistration kTableFunctions[] = {
    {"find", find},
    {"contains", contains},
    {"getn", getn},
};
} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiStyleMapList, nullptr, kStyleMapFunctions);
SCRIPT_FUNCTION_LIST(kScriptApiTableList, "table", kTableFunctions);
