// Script functions of the renderer's debugging aids.
#include "lua.hpp"
#include "render/R3EffectCache.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiArgs.h"

namespace
{
// DbgListShaders([pattern]): prints the loaded effect programs whose variant names match.
int DbgListShaders(lua_State* L)
{
    const String pattern = lua_gettop(L) >= 1 && ScriptArgs::IsScriptString(L, 1) ? ScriptArgs::Str(L, 1) : String();
    lua_settop(L, 0);
    if (R3EffectCache* cache = R3EffectCache::Get())
        cache->DebugListShaders(pattern.c_str());
    return 0;
}

const ScriptFunctionRegistration kRenderFunctions[] = {
    {"DbgListShaders", DbgListShaders},
};
} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiRenderList, nullptr, kRenderFunctions);
