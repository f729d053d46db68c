#pragma once
// A chunk's results as texts, for the script-API tests: numbers "%.14g", booleans, "nil",
// texts as they are, other values by type name; "<error> ..." when the chunk fails.
#include <cstdio>
#include <string>
#include <vector>

#include "lua.hpp"

namespace luaresults
{
inline std::string Describe(lua_State* L, int index)
{
    switch (lua_type(L, index))
    {
    case LUA_TNIL: return "nil";
    case LUA_TBOOLEAN: return lua_toboolean(L, index) ? "true" : "false";
    case LUA_TNUMBER:
    {
        char text[64];
        std::snprintf(text, sizeof(text), "%.14g", static_cast<double>(lua_tonumber(L, index)));
        return text;
    }
    case LUA_TSTRING:
    {
        size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        return std::string(text, length);
    }
    default: return lua_typename(L, lua_type(L, index));
    }
}

inline std::vector<std::string> Run(lua_State* L, const std::string& code)
{
    std::vector<std::string> results;
    const int base = lua_gettop(L);
    if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK)
    {
        results.push_back("<error> " + Describe(L, -1));
        lua_settop(L, base);
        return results;
    }
    for (int i = base + 1; i <= lua_gettop(L); ++i)
        results.push_back(Describe(L, i));
    lua_settop(L, base);
    return results;
}
} // namespace luaresults
