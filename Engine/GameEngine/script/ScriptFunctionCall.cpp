#include "script/ScriptFunctionCall.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/Console.h"
#include "lua.hpp"
#include "script/ScriptManager.h"
#include "script/ScriptObject.h"

ScriptFunctionCall* ScriptFunctionCall::spInnermost = nullptr;

namespace {

// Where L's script is now: its innermost script frame, when that runs a script file, and the
// script files' frames that called it, innermost first. Texts run as code (console commands,
// scene texts) have no file: they give no place of their own.
constexpr int kCallersShown = 3;

struct ScriptPosition
{
    std::string mWhere;   // "file:line", empty outside a script file
    std::string mCallers; // "file:line, file:line", at most kCallersShown and "..."
};

ScriptPosition FindScriptPosition(lua_State* L)
{
    ScriptPosition position;
    if (!L)
        return position;
    lua_Debug ar;
    bool innermost = true;
    int shown = 0;
    for (int level = 0; lua_getstack(L, level, &ar); ++level)
    {
        if (!lua_getinfo(L, "Sl", &ar) || !ar.what || std::strcmp(ar.what, "C") == 0)
            continue;
        const bool file = ar.source && ar.source[0] == '@' && ar.currentline > 0;
        const std::string place = file ? std::string(ar.short_src) + ":" + std::to_string(ar.currentline) : std::string();
        if (innermost)
        {
            innermost = false;
            position.mWhere = place;
            continue;
        }
        if (!file)
            continue;
        if (shown == kCallersShown)
        {
            position.mCallers += ", ...";
            break;
        }
        if (shown++ > 0)
            position.mCallers += ", ";
        position.mCallers += place;
    }
    return position;
}

// The state whose script a report belongs to: the innermost call's, else the running thread's.
lua_State* ReportingState()
{
    if (ScriptFunctionCall* pCall = ScriptFunctionCall::GetInnermost())
        return pCall->GetState();
    return ScriptManager::GetCurrentState();
}

// How a value reads in a line: its kind, with its text for strings and numbers, or the engine
// type of a script object.
std::string DescribeValue(lua_State* L, int index)
{
    const int type = lua_type(L, index);
    if (type == LUA_TNONE)
        return "no value";
    if (type == LUA_TSTRING)
    {
        size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        constexpr size_t kShown = 40;
        std::string shown(text, length < kShown ? length : kShown);
        return "string \"" + shown + (length > kShown ? "...\"" : "\"");
    }
    if (type == LUA_TNUMBER)
    {
        char text[32];
        std::snprintf(text, sizeof(text), "%.14g", static_cast<double>(lua_tonumber(L, index)));
        return std::string("number ") + text;
    }
    if (type == LUA_TTABLE && ScriptManager::IsScriptObjectTable(L, index))
    {
        ScriptFunctionCall::Lenient lenient;
        Ptr<ScriptObject> object = ScriptManager::ToScriptObject(L, index, true);
        const String text = object ? object->GetTypeText() : String();
        if (!text.empty())
            return std::string(text.c_str());
    }
    return lua_typename(L, type);
}

} // namespace

ScriptFunctionCall::ScriptFunctionCall(lua_State* L, const ScriptFunctionRegistration* pEntry)
    : mpState(L), mpEntry(pEntry), mArgumentCount(lua_gettop(L)), mpOuter(spInnermost)
{
    spInnermost = this;
}

const char* ScriptFunctionCall::GetName() const
{
    return mpEntry->mpName;
}

ScriptFunctionCall::~ScriptFunctionCall()
{
    spInnermost = mpOuter;
}

bool ScriptFunctionCall::OwnsArgument(lua_State* L, int index) const
{
    if (L != mpState || mbLenient)
        return false;
    if (index < 0 && index > LUA_REGISTRYINDEX)
        index = lua_absindex(L, index);
    if (index < 1 || index > mArgumentCount)
        return false;
    // The function running now must be this call's own: a metamethod or a callback that the
    // function ran reads values of its own. A nested call of the same function has its own record.
    lua_Debug ar;
    if (!lua_getstack(L, 0, &ar) || !lua_getinfo(L, "f", &ar))
        return false;
    const bool own = GetRegistration(L, -1) == mpEntry;
    lua_pop(L, 1);
    return own;
}

ScriptFunctionCall::Lenient::Lenient() : mpCall(spInnermost), mbWas(spInnermost && spInnermost->mbLenient)
{
    if (mpCall)
        mpCall->mbLenient = true;
}

ScriptFunctionCall::Lenient::~Lenient()
{
    if (mpCall)
        mpCall->mbLenient = mbWas;
}

int ScriptFunctionCall::CallRegistered(lua_State* L)
{
    const auto* pEntry = static_cast<const ScriptFunctionRegistration*>(lua_touserdata(L, lua_upvalueindex(1)));
    ScriptFunctionCall call(L, pEntry);
    try
    {
        return pEntry->mpFunction(L);
    }
    catch (const Refusal&)
    {
        lua_settop(L, 0);
        return PushFailureAnswer(L, static_cast<const ScriptFailureAnswer*>(lua_touserdata(L, lua_upvalueindex(2))));
    }
}

void ScriptFunctionCall::PushRegistered(lua_State* L, const ScriptFunctionRegistration& entry)
{
    lua_pushlightuserdata(L, const_cast<ScriptFunctionRegistration*>(&entry));
    lua_pushlightuserdata(L, const_cast<ScriptFailureAnswer*>(FindFailureAnswer(entry.mpName)));
    lua_pushcclosure(L, CallRegistered, 2);
}

const ScriptFunctionRegistration* ScriptFunctionCall::GetRegistration(lua_State* L, int index)
{
    if (lua_tocfunction(L, index) != CallRegistered || !lua_getupvalue(L, index, 1))
        return nullptr;
    const void* pEntry = lua_touserdata(L, -1);
    lua_pop(L, 1);
    return static_cast<const ScriptFunctionRegistration*>(pEntry);
}

int ScriptFunctionCall::PushFailureAnswer(lua_State* L, const ScriptFailureAnswer* pAnswer)
{
    switch (pAnswer ? pAnswer->mKind : eScriptAnswer_Nothing)
    {
    case eScriptAnswer_Nil: lua_pushnil(L); return 1;
    case eScriptAnswer_False: lua_pushboolean(L, 0); return 1;
    case eScriptAnswer_True: lua_pushboolean(L, 1); return 1;
    case eScriptAnswer_Number: lua_pushnumber(L, static_cast<lua_Number>(pAnswer->mNumber)); return 1;
    case eScriptAnswer_Text: lua_pushstring(L, pAnswer->mpText ? pAnswer->mpText : ""); return 1;
    case eScriptAnswer_EmptyTable: lua_newtable(L); return 1;
    default: return 0;
    }
}

// ---- reports ----

String ScriptManager::GetScriptLocation()
{
    return String(FindScriptPosition(ReportingState()).mWhere.c_str());
}

String ScriptManager::GetCurrentScriptLocation()
{
    return spState ? GetScriptLocation() : String();
}

void ScriptManager::ReportLine(const char* channel, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const String text = String::FormatV(format, args);
    va_end(args);
    ReportError(channel);
    const ScriptPosition position = FindScriptPosition(ReportingState());
    std::string line = position.mWhere.empty() ? std::string() : position.mWhere + ": ";
    line += text.c_str();
    if (!position.mCallers.empty())
        line += " (called from " + position.mCallers + ")";
    ConsoleLogf(0, channel, "%s\n", line.c_str());
}

String ScriptManager::GetScriptCallers(lua_State* L)
{
    return String(FindScriptPosition(L).mCallers.c_str());
}

void ScriptManager::WrongArgument(lua_State* L, int index, const char* expected)
{
    // nil or nothing is a missing argument: the reader's default stands, as for an optional one.
    ScriptFunctionCall* pCall = ScriptFunctionCall::GetInnermost();
    if (lua_type(L, index) <= LUA_TNIL || !pCall || !pCall->OwnsArgument(L, index))
    {
        ReportError("ScriptError");
        return;
    }
    if (index < 0)
        index = lua_absindex(L, index);
    const std::string given = DescribeValue(L, index);
    ReportLine("ScriptError", "%s: argument %d: %s expected, got %s", pCall->GetName(), index, expected, given.c_str());
    throw ScriptFunctionCall::Refusal();
}
