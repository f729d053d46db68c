// Every list of script-callable engine functions, in registration order. A binding file
// declares its list here and adds it to kLists; nothing registers itself.
#include "lua.hpp"
#include "script/ScriptArgumentChecks.h"
#include "script/ScriptManager.h"

extern const ScriptFunctionList kScriptThreadFunctionList;
extern const ScriptFunctionList kResourceFramerFunctionList;

namespace {

// Its arguments come back first, then the name.
int ScriptManagerGetCurrentScriptName(lua_State* L)
{
    const String& name = ScriptManager::GetCurrentScriptName();
    if (!lua_checkstack(L, 1))
        return lua_gettop(L);
    lua_pushlstring(L, name.data(), name.size());
    return lua_gettop(L);
}

int ScriptManagerSetCurrentScriptName(lua_State* L)
{
    ScriptArgs::CheckText(L, 1);
    // Read as a String: the name ends at its first zero byte.
    const char* text = lua_isstring(L, 1) ? lua_tostring(L, 1) : "";
    ScriptManager::SetCurrentScriptName(String(text));
    lua_settop(L, 0);
    return 0;
}

const ScriptFunctionRegistration kScriptManagerFunctions[] = {
    {"ScriptManagerGetCurrentScriptName", ScriptManagerGetCurrentScriptName},
    {"ScriptManagerSetCurrentScriptName", ScriptManagerSetCurrentScriptName},
};
const ScriptFunctionList kScriptManagerList = {nullptr, kScriptManagerFunctions,
                                               sizeof(kScriptManagerFunctions) / sizeof(kScriptManagerFunctions[0])};

const ScriptFunctionList* const kLists[] = {
    &kScriptManagerList,
    &kScriptThreadFunctionList,
    &kResourceFramerFunctionList,
};

} // namespace

ScriptFunctionListSet GetScriptFunctionLists()
{
    return {kLists, sizeof(kLists) / sizeof(kLists[0])};
}
