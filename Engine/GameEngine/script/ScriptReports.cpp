// Script reports: the console lines of failing script functions, placed at the script line that
// called them, and the wrong-kind line of an argument reader.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "core/Console.h"
#include "lua.hpp"
#include "script/ScriptManager.h"
#include "script/ScriptObject.h"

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

// Registered functions by their C function, for the name in a wrong-kind line. A function
// registered under more than one name is shared: the line takes the name it was called by.
struct RegisteredName
{
    const char* mpName;
    bool mbShared;
};

std::unordered_map<ScriptNativeFunction, RegisteredName>& RegisteredNames()
{
    static std::unordered_map<ScriptNativeFunction, RegisteredName> names;
    return names;
}

// The registered function running at L's innermost level, by name; null when that level is no
// registered function (a metamethod, a library function, script code).
const char* RunningRegisteredName(lua_State* L)
{
    lua_Debug ar;
    if (!lua_getstack(L, 0, &ar) || !lua_getinfo(L, "fn", &ar))
        return nullptr;
    const lua_CFunction function = lua_tocfunction(L, -1);
    lua_pop(L, 1);
    if (!function)
        return nullptr;
    const auto& names = RegisteredNames();
    const auto it = names.find(function);
    if (it == names.end())
        return nullptr;
    return it->second.mbShared && ar.name ? ar.name : it->second.mpName;
}

// Set while a value is described for a line: a reader run for the description reports nothing.
bool sDescribing = false;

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
        sDescribing = true;
        Ptr<ScriptObject> object = ScriptManager::ToScriptObject(L, index, true);
        sDescribing = false;
        const String text = object ? object->GetTypeText() : String();
        if (!text.empty())
            return std::string(text.c_str());
    }
    return lua_typename(L, type);
}

void WriteLine(lua_State* L, const char* channel, const char* text)
{
    ScriptManager::ReportError(channel);
    const ScriptPosition position = FindScriptPosition(L);
    std::string line = position.mWhere.empty() ? std::string() : position.mWhere + ": ";
    line += text;
    if (!position.mCallers.empty())
        line += " (called from " + position.mCallers + ")";
    ConsoleLogf(0, channel, "%s\n", line.c_str());
}

} // namespace

void ScriptManager::NoteRegisteredFunction(const ScriptFunctionRegistration& entry)
{
    auto [it, added] = RegisteredNames().emplace(entry.mpFunction, RegisteredName{entry.mpName, false});
    if (!added && std::strcmp(it->second.mpName, entry.mpName) != 0)
        it->second.mbShared = true;
}

// ---- reports ----

String ScriptManager::GetScriptLocation()
{
    return String(FindScriptPosition(GetCurrentState()).mWhere.c_str());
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
    WriteLine(GetCurrentState(), channel, text.c_str());
}

String ScriptManager::GetScriptCallers(lua_State* L)
{
    return String(FindScriptPosition(L).mCallers.c_str());
}

bool ScriptManager::WrongArgument(lua_State* L, int index, const char* expected, bool countOtherwise)
{
    // nil or nothing is a missing argument: the reader's default stands, as for an optional one.
    // Only a registered function's own argument gets a line: a metamethod or a library function
    // reading a value counts its report.
    const int type = lua_type(L, index);
    if (index < 0 && index > LUA_REGISTRYINDEX)
        index = lua_absindex(L, index);
    const char* name = type > LUA_TNIL && index >= 1 && !sDescribing ? RunningRegisteredName(L) : nullptr;
    if (!name)
    {
        if (countOtherwise)
            ReportError("ScriptError");
        return false;
    }
    const std::string given = DescribeValue(L, index);
    const String text = String::Format("%s: argument %d: %s expected, got %s", name, index, expected, given.c_str());
    WriteLine(L, "ScriptError", text.c_str());
    return true;
}
