#pragma once
// Bodies and readers that several script-function files share: fixed answers for functions
// kept for other platforms, the yield of the calling thread, and name pairs read from texts.
#include "core/Console.h"
#include "core/String.h"
#include "lua.hpp"
#include "meta/Map.h"
#include "script/ScriptManager.h"
#include "script/ScriptThread.h"
#include "script_api/ScriptApiArgs.h"

namespace ScriptArgs
{
template <bool kValue>
int ReturnBool(lua_State* L)
{
    lua_settop(L, 0);
    lua_pushboolean(L, kValue ? 1 : 0);
    return 1;
}

inline int ReturnTrue(lua_State* L)
{
    return ReturnBool<true>(L);
}

inline int ReturnFalse(lua_State* L)
{
    return ReturnBool<false>(L);
}

inline int ReturnNil(lua_State* L)
{
    lua_settop(L, 0);
    lua_pushnil(L);
    return 1;
}

inline int ReturnZero(lua_State* L)
{
    lua_settop(L, 0);
    lua_pushinteger(L, 0);
    return 1;
}

inline int ReturnEmptyTable(lua_State* L)
{
    lua_settop(L, 0);
    lua_newtable(L);
    return 1;
}

template <const char* kText>
int ReturnText(lua_State* L)
{
    lua_settop(L, 0);
    lua_pushstring(L, kText);
    return 1;
}

inline constexpr char kEmptyText[] = "";

inline int ReturnEmptyText(lua_State* L)
{
    return ReturnText<kEmptyText>(L);
}

// Suspends the calling script thread; outside a script thread there is nothing to suspend.
inline int YieldThread(lua_State* L)
{
    lua_settop(L, 0);
    if (!GetCurrentScriptThread(L))
        return 0;
    return lua_yield(L, 0);
}

// Texts: a number is taken as its text, any other non-string as the empty text.
inline String TextOrEmpty(lua_State* L, int index)
{
    CheckText(L, index);
    if (lua_type(L, index) == LUA_TSTRING || lua_type(L, index) == LUA_TNUMBER)
    {
        lua_pushvalue(L, index);
        String text = Str(L, -1);
        lua_pop(L, 1);
        return text;
    }
    return String();
}

// How an argument that names something reads on the console: a string or number as written,
// nil as "nil", anything else (an object's table) as its type name.
inline String ArgumentText(lua_State* L, int index)
{
    if (lua_type(L, index) == LUA_TSTRING || lua_type(L, index) == LUA_TNUMBER)
        return TextOrEmpty(L, index);
    return String(luaL_typename(L, index));
}

// A failed call that answers nil or false says on the console what it missed, in one line:
// "AgentCreate: no property set module_hero.prop". Counted as a script error report.
inline void NoteMissing(const char* function, const char* what, const String& name)
{
    ScriptManager::ReportLine("ScriptError", "%s: no %s %s", function, what, name.c_str());
}

// The arguments as pairs of names, first to second; an odd count reads none.
inline Map<String, String> ReadTextPairs(lua_State* L)
{
    Map<String, String> pairs;
    const int count = lua_gettop(L);
    if (count % 2 == 0)
        for (int i = 1; i < count; i += 2)
            pairs[TextOrEmpty(L, i)] = TextOrEmpty(L, i + 1);
    return pairs;
}
} // namespace ScriptArgs
