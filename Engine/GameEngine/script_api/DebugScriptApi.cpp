// Developer script functions: trace and print, asserts, stopwatch, console verbosity, profiler
// switches and a database client with no database. Most read their arguments and do nothing;
// `Print` writes its line to the console.
#include <string>

#include "core/Console.h"
#include "core/ConsoleBase.h"
#include "core/SystemTimer.h"
#include "lua.hpp"
#include "script/ScriptManager.h"
#include "script/ScriptObject.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiState.h"

using namespace ScriptArgs;

namespace {

// The one stopwatch of every script: a performance-counter reading, 0 until first reset.
int64_t sStopwatchStart = 0;

// Puts the console's level back to 0 and clears its category. It does nothing when GetConsole
// gives null, so script functions may call it with no console present.
void ResetConsoleMessage()
{
    if (ConsoleBase* pConsole = GetConsole())
    {
        pConsole->SetLevel(0);
        pConsole->SetCategory(nullptr);
    }
}

double SecondsBetween(int64_t start, int64_t end)
{
    // The subtraction is done unsigned because signed overflow is undefined in C++, while unsigned
    // values wrap. With start 100 and end 350 it gives 250 ticks; an end before the start gives a
    // huge positive count, not a negative time.
    uint64_t ticks = static_cast<uint64_t>(end) - static_cast<uint64_t>(start);
    return static_cast<double>(ticks) * SystemTimer::GetSecondsPerTick();
}

// The stack is not cleared, and the returned count is its full height, so arguments come back as
// results: PerfReset(5) returns 5, and PerfReset() returns nothing.
int PerfReset(lua_State* L)
{
    sStopwatchStart = SystemTimer::GetTicks();
    return lua_gettop(L);
}

int PerfElapsed(lua_State* L)
{
    // The seconds go on top of whatever the script passed, so they are the last result:
    // PerfElapsed("a") returns "a" and then the time. Before the first reset the start is 0, and
    // the time is counted from the counter's own zero.
    PushNumber(L, SecondsBetween(sStopwatchStart, SystemTimer::GetTicks()));
    return lua_gettop(L);
}

int PerfElapsedAndReset(lua_State* L)
{
    // One reading serves as the end of this interval and the start of the next. Two separate
    // readings would lose the ticks between them, and successive intervals would no longer add up.
    int64_t now = SystemTimer::GetTicks();
    double seconds = SecondsBetween(sStopwatchStart, now);
    sStopwatchStart = now;
    PushNumber(L, seconds);
    return lua_gettop(L);
}

int ConsoleSetVerbosity(lua_State* L)
{
    // The argument has to be read before the stack is cleared on the next line.
    int32_t level = Int(L, 1);
    lua_settop(L, 0);
    ResetConsoleMessage();
    if (ConsoleBase* pConsole = GetConsole())
        pConsole->SetVerbosity(level);
    return 0;
}

int ValidateR3Object(lua_State* L)
{
    // The answer is kept in a plain bool, so the argument can be dropped before the one result is
    // pushed.
    bool live = ScriptManager::ToScriptObject(L, 1, false) != nullptr;
    lua_settop(L, 0);
    lua_pushboolean(L, live);
    return 1;
}

int SQLConnect(lua_State* L)
{
    // The answer is always false and lies above any arguments, which are returned ahead of it.
    lua_pushboolean(L, 0);
    return lua_gettop(L);
}

int Trace(lua_State* L)
{
    // lua_isnumber also accepts a string that converts to a number. With any other kind of first
    // argument neither argument is read.
    if (IsScriptString(L, 1) || lua_isnumber(L, 1))
    {
        (void)Text(L, 1);
        (void)Bool(L, 2);
    }
    lua_settop(L, 0);
    return 0;
}

// One console line on the script output channel: the arguments as text, tab-separated (nil,
// booleans and objects by name, so a stray value never stops the script).
int PrintLine(lua_State* L)
{
    // The count includes nil arguments, even trailing ones. Print("a", 5, nil, true) writes a, 5,
    // nil and true with tabs between them; Print() writes an empty line.
    const int count = lua_gettop(L);
    std::string line;
    for (int i = 1; i <= count; ++i)
    {
        if (i > 1)
            line += '\t';
        switch (lua_type(L, i))
        {
        case LUA_TSTRING:
        case LUA_TNUMBER:
        {
            size_t length = 0;
            lua_pushvalue(L, i); // converting a copy leaves the argument as it was
            const char* text = lua_tolstring(L, -1, &length);
            line.append(text ? text : "", text ? length : 0);
            lua_pop(L, 1);
            break;
        }
        case LUA_TBOOLEAN:
            line += lua_toboolean(L, i) ? "true" : "false";
            break;
        default:
            line += lua_typename(L, lua_type(L, i));
            break;
        }
    }
    lua_settop(L, 0);
    // The text is passed as an argument to the format, never as the format itself, so a percent
    // sign in a script's string is not taken for a conversion.
    ConsoleLogf(0, "ScriptOutput", "%s\n", line.c_str());
    return 0;
}

// The flag is read and dropped; what remains is the reset of the console's level and category.
int EnableControllerTimeCheats(lua_State* L)
{
    (void)Bool(L, 1);
    lua_settop(L, 0);
    ResetConsoleMessage();
    return 0;
}

int SQLSetProjectName(lua_State* L)
{
    (void)Str(L, 1);
    lua_settop(L, 0);
    return 0;
}

// Scripts know a function by the string on the left, which need not match the C++ name: PrintLine
// is called as Print.
const ScriptFunctionRegistration kDebugFunctions[] = {
    {"Trace", Trace},
    {"Print", PrintLine},
    {"LuaSetTrace", ScriptArgs::DoNothing},
    {"LuaNotTrace", ScriptArgs::DoNothing},
    {"LuaSTFU", ScriptArgs::DoNothing},
    {"DbgSetAssertLevel", ScriptArgs::DoNothing},
    {"DbgSetFakeSlowIOFactors", ScriptArgs::DoNothing},
    {"DbgTracePropChanges", ScriptArgs::DoNothing},
    {"BreakIntoDebugger", ScriptArgs::KeepArguments},
    {"ValidateMemory", ScriptArgs::KeepArguments},
    {"TrackR3Object", ScriptArgs::DoNothing},
    {"DebugPrintLuaMemoryStats", ScriptArgs::DoNothing},
    {"DisableStats", ScriptArgs::DoNothing},
};

const ScriptFunctionRegistration kDebugMiscFunctions[] = {
    {"PerfReset", PerfReset},
    {"PerfElapsed", PerfElapsed},
    {"PerfElapsedAndReset", PerfElapsedAndReset},
    {"ConsoleSetVerbosity", ConsoleSetVerbosity},
    {"ValidateR3Object", ValidateR3Object},
    {"EnableControllerTimeCheats", EnableControllerTimeCheats},
    {"ResetSourceSafe", ScriptArgs::KeepArguments},
    {"SetSourceSafeNoToAll", ScriptArgs::KeepArguments},
    {"SendQueuedTaskNotifications", ScriptArgs::DoNothing},
};

const ScriptFunctionRegistration kProfilerFunctions[] = {
    {"ProfilerToggleDisplay", ScriptArgs::DoNothing},
    {"ProfilerTogglePause", ScriptArgs::DoNothing},
};

const ScriptFunctionRegistration kSqlFunctions[] = {
    {"SQLConnect", SQLConnect},
    {"SQLDisconnect", ScriptArgs::KeepArguments},
    {"SQLSetLanguage", ScriptArgs::DoNothing},
    {"SQLSetProjectName", SQLSetProjectName},
};

} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiDebugList, nullptr, kDebugFunctions);
SCRIPT_FUNCTION_LIST(kScriptApiDebugMiscList, nullptr, kDebugMiscFunctions);
SCRIPT_FUNCTION_LIST(kScriptApiProfilerList, nullptr, kProfilerFunctions);
SCRIPT_FUNCTION_LIST(kScriptApiSqlList, nullptr, kSqlFunctions);
