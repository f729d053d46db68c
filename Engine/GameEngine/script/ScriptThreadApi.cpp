// Script functions that start script threads, make the running one wait, and pause, wake,
// kill and inspect threads.
#include "core/Console.h"
#include "lua.hpp"
#include "script/ScriptArgumentChecks.h"
#include "script/ScriptManager.h"
#include "script/ScriptThread.h"

namespace {

// A thread argument: a value other than a thread object (or nil) is said on the console and
// reads as no thread.
ScriptThread* ThreadArgument(lua_State* L, int index)
{
    if (!lua_isnoneornil(L, index) && !IsScriptThreadTable(L, index))
        ScriptManager::WrongArgument(L, index, "thread");
    return ToScriptThread(L, index);
}

// Hands the function in slot 1 to the script manager and returns the new thread's object, or nil
// when no live thread came of it. A first argument that is no function is reported and gives no
// result at all.
int ThreadStart(lua_State* L)
{
    if (!lua_isfunction(L, 1))
    {
        ScriptManager::WrongArgument(L, 1, "function");
        lua_settop(L, 0);
        return 0;
    }
    ScriptThread* pThread = ScriptManager::StartThread(L, 1, 0);
    lua_settop(L, 0);
    // The pointer is used only after IsLiveScriptThread confirms that its record still exists;
    // otherwise the script gets nil.
    if (pThread && IsLiveScriptThread(pThread))
        pThread->PushObject(L);
    else
        lua_pushnil(L);
    return 1;
}

int GetNumExecutingThreads(lua_State* L)
{
    lua_settop(L, 0);
    lua_pushinteger(L, GetNumExecutingScriptThreads());
    return 1;
}

// The arguments stay on the stack under the pushed thread object, so a call with two arguments
// returns three values, the thread or nil last.
int GetCurrentThread(lua_State* L)
{
    // Its arguments come back first.
    const int count = lua_gettop(L);
    if (ScriptThread* pThread = GetCurrentScriptThread(L))
        pThread->PushObject(L);
    else
        lua_pushnil(L);
    return count + 1;
}

// Sets no wait flag before yielding, so the thread stays runnable for a later update pass. With
// eThreadNoSleep set it is reported but yields all the same. Outside a thread the arguments are
// simply handed back.
int Yield(lua_State* L)
{
    ScriptThread* pThread = GetCurrentScriptThread(L);
    if (!pThread)
        return lua_gettop(L);
    if (pThread->GetFlags() & ScriptThread::eThreadNoSleep)
        ScriptManager::ReportError("ScriptError");
    lua_settop(L, 0);
    return lua_yield(L, 0);
}

int WaitForCallbacks(lua_State* L)
{
    ScriptThread* pThread = GetCurrentScriptThread(L);
    lua_settop(L, 0);
    if (!pThread)
    {
        ScriptManager::ReportError("ScriptError");
        return 0;
    }
    // The wait is recorded first because lua_yield leaves this C function for good; code after it
    // would not run.
    pThread->WaitForCallbacks();
    return lua_yield(L, 0);
}

int WaitForNextFrame(lua_State* L)
{
    ScriptThread* pThread = GetCurrentScriptThread(L);
    lua_settop(L, 0);
    if (!pThread)
    {
        // Outside a thread (a script's top level) nothing can wait: the call returns at once.
        ScriptManager::ReportLine("ScriptError", "WaitForNextFrame: no script thread to wait in (wait inside ThreadStart)");
        return 0;
    }
    pThread->WaitForNextFrame();
    return lua_yield(L, 0);
}

int Sleep(lua_State* L)
{
    ScriptArgs::CheckNumber(L, 1);
    // The number is read before lua_settop clears the arguments.
    const float seconds = float(lua_tonumber(L, 1));
    ScriptThread* pThread = GetCurrentScriptThread(L);
    lua_settop(L, 0);
    if (!pThread)
        return 0;
    pThread->SleepFor(seconds);
    return lua_yield(L, 0);
}

// Pauses the thread given as argument, which may be another than the caller. Nothing yields here,
// unlike in Sleep.
int ThreadSleep(lua_State* L)
{
    ScriptThread* pThread = ThreadArgument(L, 1);
    lua_settop(L, 0);
    if (pThread)
        pThread->Pause();
    return 0;
}

int ThreadWake(lua_State* L)
{
    ScriptThread* pThread = ThreadArgument(L, 1);
    lua_settop(L, 0);
    if (pThread)
        pThread->Wake();
    return 0;
}

int ReturnArguments(lua_State* L)
{
    return lua_gettop(L);
}

int ThreadKill(lua_State* L)
{
    ScriptThread* pThread = ThreadArgument(L, 1);
    (void)lua_toboolean(L, 2);
    lua_settop(L, 0);
    if (pThread)
        pThread->Kill();
    return 0;
}

// True when at least one argument is a thread that has not stopped; a paused or waiting one
// counts. A nil in front ends the search at once, so (nil, thread) gives false.
int ThreadIsRunning(lua_State* L)
{
    bool running = false;
    const int count = lua_gettop(L);
    if (count >= 1 && !lua_isnil(L, 1))
    {
        for (int i = 1; i <= count && !running; ++i)
        {
            ScriptThread* pThread = ToScriptThread(L, i);
            running = pThread && !pThread->IsStopped();
        }
    }
    lua_settop(L, 0);
    lua_pushboolean(L, running);
    return 1;
}

int ThreadIsSleeping(lua_State* L)
{
    ScriptThread* pThread = ThreadArgument(L, 1);
    // The two masks make 0x7F2. Flags of 0x1002 (no-sleep and paused) therefore count as sleeping,
    // while 0x1004 (no-sleep and stopped) does not.
    const bool sleeping = pThread && (pThread->GetFlags() & (ScriptThread::eWaitMask | ScriptThread::eThreadPaused)) != 0;
    lua_settop(L, 0);
    lua_pushboolean(L, sleeping);
    return 1;
}

int ThreadAllowSleep(lua_State* L)
{
    ScriptThread* pThread = ThreadArgument(L, 1);
    // A second argument left out reads as false and so forbids sleeping. The flag stores the
    // opposite of the argument.
    const bool allow = lua_toboolean(L, 2) != 0;
    lua_settop(L, 0);
    if (pThread)
        pThread->SetFlag(ScriptThread::eThreadNoSleep, !allow);
    return 0;
}

const ScriptFunctionRegistration kThreadFunctions[] = {
    {"ThreadStart", ThreadStart},
    {"GetNumExecutingThreads", GetNumExecutingThreads},
    {"GetCurrentThread", GetCurrentThread},
    {"Yield", Yield},
    {"WaitForCallbacks", WaitForCallbacks},
    {"WaitForNextFrame", WaitForNextFrame},
    {"Sleep", Sleep},
    {"ThreadSleep", ThreadSleep},
    {"ThreadWake", ThreadWake},
    {"ThreadSleepAll", ReturnArguments},
    {"ThreadWakeAll", ReturnArguments},
    {"ThreadKill", ThreadKill},
    {"ThreadIsRunning", ThreadIsRunning},
    {"ThreadIsSleeping", ThreadIsSleeping},
    {"ThreadAllowSleep", ThreadAllowSleep},
};

} // namespace

// A const object at namespace scope is local to its source file by default; extern lets other
// files link to this list.
extern const ScriptFunctionList kScriptThreadFunctionList = {
    nullptr, kThreadFunctions, sizeof(kThreadFunctions) / sizeof(kThreadFunctions[0])};
