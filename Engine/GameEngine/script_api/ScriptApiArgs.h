#pragma once
// Argument reading and result pushing shared by the script-function files: arguments by
// position with the library's conversions (a numeric text is a number, a number is a text,
// integers truncate toward zero, booleans by truth; a missing number reads 0, a missing text
// the empty text). A value of another kind reads as 0 or the empty text, and one "ScriptError"
// line says so (ScriptManager::WrongArgument). Nothing here raises a script error.
#include <cmath>
#include <cstdint>

#include "core/String.h"
#include "lua.hpp"
#include "script/ScriptArgumentChecks.h"

namespace ScriptArgs
{
inline float Number(lua_State* L, int index)
{
    CheckNumber(L, index);
    return static_cast<float>(lua_tonumber(L, index));
}

// Truncated toward zero; NaN gives 0 and values outside int32 saturate.
inline int32_t Int(lua_State* L, int index)
{
    CheckNumber(L, index);
    double value = static_cast<double>(lua_tonumber(L, index));
    if (!(value == value))
        return 0;
    if (value >= 2147483647.0)
        return INT32_MAX;
    if (value <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Truncated to a 64-bit integer (saturating), for arguments taken modulo 2^32.
inline int64_t Int64(lua_State* L, int index)
{
    CheckNumber(L, index);
    double value = static_cast<double>(lua_tonumber(L, index));
    if (!(value == value))
        return 0;
    if (value >= 9.2233720368547758e18)
        return INT64_MAX;
    if (value <= -9.2233720368547758e18)
        return INT64_MIN;
    return static_cast<int64_t>(value);
}

inline bool Bool(lua_State* L, int index)
{
    return lua_toboolean(L, index) != 0;
}

// The text with its length, or "" when the value is no text or number.
inline const char* Text(lua_State* L, int index, size_t* pLength = nullptr)
{
    CheckText(L, index);
    size_t length = 0;
    const char* text = lua_isstring(L, index) ? lua_tolstring(L, index, &length) : nullptr;
    if (!text)
    {
        text = "";
        length = 0;
    }
    if (pLength)
        *pLength = length;
    return text;
}

// As a String, ending at its first zero byte.
inline String Str(lua_State* L, int index)
{
    return String(Text(L, index));
}

inline bool IsScriptString(lua_State* L, int index)
{
    return lua_type(L, index) == LUA_TSTRING;
}

inline void PushString(lua_State* L, const String& text)
{
    lua_pushlstring(L, text.data(), text.size());
}

inline void PushInt(lua_State* L, int64_t value)
{
    lua_pushnumber(L, static_cast<lua_Number>(value));
}

inline void PushNumber(lua_State* L, double value)
{
    lua_pushnumber(L, static_cast<lua_Number>(value));
}
// Bodies of the functions that read their arguments and do nothing.
inline int DoNothing(lua_State* L)
{
    lua_settop(L, 0);
    return 0;
}

inline int KeepArguments(lua_State* L)
{
    return lua_gettop(L);
}
} // namespace ScriptArgs

// Declares a binding file's list: `kName` with the functions of the array.
#define SCRIPT_FUNCTION_LIST(kName, tableName, kFunctions) \
    extern const ScriptFunctionList kName;                \
    const ScriptFunctionList kName = {tableName, kFunctions, sizeof(kFunctions) / sizeof(kFunctions[0])}
