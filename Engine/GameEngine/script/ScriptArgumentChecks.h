#pragma once
// The kind checks of the argument readers (script and script_api functions alike): a value of
// the wrong kind is said on the console (ScriptManager::WrongArgument) and the reader goes on
// to read it as its neutral value (0, the empty text); nil and nothing are a missing argument,
// which the reader answers with its default, saying nothing.
#include "lua.hpp"
#include "script/ScriptManager.h"

namespace ScriptArgs
{
// A number, or a text the library reads as one.
inline void CheckNumber(lua_State* L, int index)
{
    const int type = lua_type(L, index);
    if (type > LUA_TNIL && type != LUA_TNUMBER && !lua_isnumber(L, index))
        ScriptManager::WrongArgument(L, index, "number");
}

// A text, or a number (read as its text).
inline void CheckText(lua_State* L, int index)
{
    const int type = lua_type(L, index);
    if (type > LUA_TNIL && type != LUA_TSTRING && type != LUA_TNUMBER)
        ScriptManager::WrongArgument(L, index, "text");
}
} // namespace ScriptArgs
