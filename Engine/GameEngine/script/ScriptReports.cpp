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

// The registered function running at L's innermost level, by name, and its call; a null name
// when that level is no registered function (a metamethod, a library function, script code).
struct RegisteredCall
{
    const char* mpName = nullptr;
    const void* mpCall = nullptr; // the call's record in L, the same for the whole call
};

RegisteredCall RunningRegisteredCall(lua_State* L)
{
    lua_Debug ar;
    if (!L || !lua_getstack(L, 0, &ar) || !lua_getinfo(L, "fn", &ar))
        return {};
    const lua_CFunction function = lua_tocfunction(L, -1);
    lua_pop(L, 1);
    if (!function)
        return {};
    const auto& names = RegisteredNames();
    const auto it = names.find(function);
    if (it == names.end())
        return {};
    return {it->second.mbShared && ar.name ? ar.name : it->second.mpName, ar.i_ci};
}

// The lines of the last registered call that wrote a "ScriptError" line: a call writes one line
// for each argument of the wrong kind and at most one line of its own besides, so a failure is
// not told twice (a wrong argument and then the missing thing it read as, or an argument read
// twice). The call is known by its record in its state; a debug hook set while it runs forgets it
// when the call returns, or when another call takes the record (the call ended by an error), so
// nothing is kept or checked per call when no line is written.
struct CallLines
{
    lua_State* mpState = nullptr; // only compared: the state may be gone
    const void* mpCall = nullptr;
    uint32_t mArguments = 0; // bit n - 1: argument n has had its line
    bool mbOwnLine = false;
};

CallLines sCallLines;

void ForgetCallLines(lua_State* L, lua_Debug* ar)
{
    // A thread made from a state while its hook was set took the hook with it.
    if (L != sCallLines.mpState)
    {
        lua_sethook(L, nullptr, 0, 0);
        return;
    }
    if (ar->i_ci != sCallLines.mpCall)
        return;
    lua_sethook(L, nullptr, 0, 0);
    sCallLines = CallLines();
}

// The lines the running call has written, or null when it has written none.
CallLines* LinesOf(lua_State* L, const RegisteredCall& call)
{
    if (sCallLines.mpState != L || sCallLines.mpCall != call.mpCall || lua_gethook(L) != ForgetCallLines)
        return nullptr;
    return &sCallLines;
}

// The running call has written a line: remembered until it ends. A state with a debug hook of
// its own (a debugger) keeps every line.
CallLines* RememberCall(lua_State* L, const RegisteredCall& call)
{
    if (CallLines* lines = LinesOf(L, call))
        return lines;
    if (lua_gethook(L) != nullptr && lua_gethook(L) != ForgetCallLines)
        return nullptr;
    sCallLines = CallLines();
    sCallLines.mpState = L;
    sCallLines.mpCall = call.mpCall;
    lua_sethook(L, ForgetCallLines, LUA_MASKCALL | LUA_MASKRET, 0);
    return &sCallLines;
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

void WriteLineAlways(lua_State* L, const char* channel, const char* text)
{
    ScriptManager::ReportError(channel);
    const ScriptPosition position = FindScriptPosition(L);
    std::string line = position.mWhere.empty() ? std::string() : position.mWhere + ": ";
    line += text;
    if (!position.mCallers.empty())
        line += " (called from " + position.mCallers + ")";
    ConsoleLogf(0, channel, "%s\n", line.c_str());
}

void WriteLine(lua_State* L, const char* channel, const char* text)
{
    if (channel && std::strcmp(channel, "ScriptError") == 0)
    {
        // A registered call's own line after it has written one: the failure is told already.
        const RegisteredCall call = RunningRegisteredCall(L);
        if (call.mpName)
        {
            if (CallLines* lines = LinesOf(L, call); lines && lines->mbOwnLine)
                return;
            if (CallLines* lines = RememberCall(L, call))
                lines->mbOwnLine = true;
        }
    }
    WriteLineAlways(L, channel, text);
}

} // namespace

void ScriptManager::NoteRegisteredFunction(const ScriptFunctionRegistration& entry)
{
    auto [it, added] = RegisteredNames().emplace(entry.mpFunction, RegisteredName{entry.mpName, false});
    if (!added && std::strcmp(it->second.mpName, entry.mpName) != 0)
        it->second.mbShared = true;
}

bool ScriptManager::HasReportHook(lua_State* L)
{
    return L && lua_gethook(L) == ForgetCallLines;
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
    const RegisteredCall call =
        type > LUA_TNIL && index >= 1 && !sDescribing ? RunningRegisteredCall(L) : RegisteredCall();
    if (!call.mpName)
    {
        if (countOtherwise)
            ReportError("ScriptError");
        return false;
    }
    // An argument read twice in one call has its line once.
    const uint32_t bit = index <= 32 ? 1u << (index - 1) : 0u;
    if (const CallLines* lines = LinesOf(L, call); lines && (lines->mArguments & bit))
        return true;
    const std::string given = DescribeValue(L, index);
    const String text =
        String::Format("%s: argument %d: %s expected, got %s", call.mpName, index, expected, given.c_str());
    WriteLineAlways(L, "ScriptError", text.c_str());
    if (CallLines* lines = RememberCall(L, call))
    {
        lines->mArguments |= bit;
        // The function's own line would tell what this argument read as.
        lines->mbOwnLine = true;
    }
    return true;
}
