// Running script code as threads, the per-frame update and the collector's pacing.
#include <cstring>

#include "core/Console.h"
#include "core/Seams.h"
#include "core/SystemTimer.h"
#include "lua.hpp"
#include "meta/DCArray.h"
#include "platform/FrameClock.h"
#include "resources/PropertySet.h"
#include "script/ScriptManager.h"
#include "script/ScriptObject.h"
#include "script/ScriptReferences.h"
#include "script/ScriptHeap.h"
#include "script/ScriptThread.h"

// Starts script functions and text on coroutines of their own, moves arguments and results between
// the stacks, and paces garbage collection and the frame's script work. The entry points push a
// function with its arguments and go through StartThread, which makes a record and hands over to
// ResumeThread, where lua_resume is called. A function that yields stays in the thread list and is
// continued by the pass at the end of Update. Collector slices run only under memory pressure and
// share one time stamp, so calls from many places do not add up.
bool ScriptManager::sbCollectorStopped = false;
bool ScriptManager::sbDoPostUpdateScriptCall = false;
int64_t ScriptManager::sLastCollection = 0;
int32_t ScriptManager::sCollectorSlices = 0;
ScriptManager::PreferenceSource ScriptManager::spPreferenceSource = nullptr;
void (*ScriptManager::spBeforePendingScript)() = nullptr;
ScriptManager::PendingScriptFailed ScriptManager::spPendingScriptFailed = nullptr;
bool ScriptManager::sbPendingIsBoot = false;

namespace {

// Null selects SystemTimer for both the tick count and the tick length, so the two come from the
// same clock.
ScriptManager::TickSource sTickSource = nullptr;
double sSecondsPerTick = 0.0;
ScriptManager::FrameStepSource sFrameStep = nullptr;
ScriptManager::FrameNumberSource sFrameNumber = nullptr;
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sScriptManagerSeams("ScriptManager", {
    SEAM_VARIABLE_WITH_DEFAULT("SetFrameSources", sFrameStep),
});

constexpr int32_t kPressureHeapBytes = 5242880;
constexpr float kPressureArenaFraction = 0.8f;
// The gap runs from the end of one slice to the start of the next. With 1/3 second idle after
// about 1/30 second of work, collection takes roughly one eleventh of the time.
constexpr double kSliceInterval = 1.0 / 3.0;
constexpr double kSliceBudget = 1.0 / 30.0;

int64_t Ticks()
{
    return sTickSource ? sTickSource() : SystemTimer::GetTicks();
}

double SecondsPerTick()
{
    return sTickSource ? sSecondsPerTick : SystemTimer::GetSecondsPerTick();
}

double SecondsSince(int64_t start)
{
    return double(Ticks() - start) * SecondsPerTick();
}

} // namespace

// ---- threads ----

void ScriptManager::CallFunction(lua_State* L, int functionIndex)
{
    if (!L)
        return;
    // Made absolute because a negative index would point elsewhere once more values are pushed.
    functionIndex = lua_absindex(L, functionIndex);
    // ResumeThread takes the function and its arguments off L, but a failed StartThread leaves
    // them there. Dropping them gives the caller the same stack in both cases.
    if (!StartThread(L, functionIndex, 0))
        lua_settop(L, functionIndex - 1);
}

ScriptThread* ScriptManager::StartThread(lua_State* L, int functionIndex, int resultCount)
{
    if (!L)
        return nullptr;
    functionIndex = lua_absindex(L, functionIndex);
    // Everything above the function counts as an argument: with the function at 3 and the top at
    // 5, two arguments go along. Create leaves the stack as it found it, so the count still holds
    // afterwards.
    const int arguments = lua_gettop(L) - functionIndex;
    ScriptThread* pThread = ScriptThread::Create(L);
    if (!pThread)
        return nullptr;
    ResumeThread(L, pThread, arguments, resultCount, true);
    return pThread;
}

void ScriptManager::ResumeThread(lua_State* L, ScriptThread* pThread, int argumentCount, int resultCount, bool withFunction)
{
    if (!L || !pThread)
        return;
    const int n = argumentCount + (withFunction ? 1 : 0);
    lua_State* co = pThread->GetCoroutine();
    // Only a coroutine that is suspended (or not started yet) can be resumed; one that is
    // running further down the stack is left alone.
    lua_Debug ar;
    const bool resumable = co && (lua_status(co) == LUA_YIELD || (lua_status(co) == LUA_OK && !lua_getstack(co, 0, &ar)));
    // The stopped flag is not asked: a killed thread that is woken runs on to its next yield.
    if (!resumable)
    {
        // The values are dropped even though nothing runs, since callers count on them being gone
        // from L.
        lua_pop(L, n);
        return;
    }
    if (!lua_checkstack(co, n + LUA_MINSTACK))
    {
        lua_pop(L, n);
        ReportError("ScriptError");
        pThread->Kill();
        return;
    }
    lua_xmove(L, co, n);
    // Saved and restored because the script may itself start or wake another thread, which nests a
    // second resume inside this one.
    lua_State* previous = spRunningState;
    spRunningState = co;
    const int status = lua_resume(co, L, argumentCount);
    if (status == LUA_OK || status == LUA_YIELD)
    {
        // A negative count takes whatever was returned or yielded. A fixed count is met by
        // lua_settop, which pads or cuts: asked for 2, a function returning one value gives that
        // value and nil; asked for 0, the coroutine's stack is emptied.
        const int results = resultCount < 0 ? lua_gettop(co) : resultCount;
        if (lua_checkstack(L, results + 1))
        {
            lua_settop(co, results);
            lua_xmove(co, L, results);
        }
        else
            ReportError("ScriptError");
    }
    else
        LogScriptFailure(co, -1, "Script thread failed", true);
    spRunningState = previous;
    // A finished or failed thread is only marked here. The record must outlast this call, because
    // StartThread returns it and a thread pass may be working on it.
    if (status != LUA_YIELD)
        pThread->Kill();
}

DCArray<String> ScriptManager::RunText(const String& text)
{
    DCArray<String> results;
    lua_State* L = GetCurrentState();
    if (!L)
        return results;
    const int top = lua_gettop(L);
    if (luaL_loadbuffer(L, text.data(), text.size(), text.c_str()) != LUA_OK)
    {
        LogScriptFailure(L, -1, "Script text not loaded");
        lua_settop(L, top);
        ReportError("ScriptOutput");
        // A load failure gives the single entry "FAILED", while a missing state or a thread that
        // could not be made gives an empty array.
        results.Add(String("FAILED"));
        return results;
    }
    ScriptThread* pThread = StartThread(L, top + 1, LUA_MULTRET);
    if (!pThread)
    {
        lua_settop(L, top);
        return results;
    }
    const int now = lua_gettop(L);
    // A table gives the fixed text "__TABLE__", not its address.
    for (int i = top + 1; i <= now; ++i)
        results.Add(lua_type(L, i) == LUA_TTABLE ? String("__TABLE__") : ToStringAny(L, i));
    // Text that yielded with values has given its answer and is not continued. Text that yielded
    // with none stays in the list and runs on in later passes.
    if (now > top)
        pThread->Kill();
    lua_settop(L, top);
    return results;
}

ScriptThread* ScriptManager::RunTextAsThread(const String& text)
{
    lua_State* L = spState;
    if (!L)
        return nullptr;
    const int top = lua_gettop(L);
    if (luaL_loadbuffer(L, text.data(), text.size(), text.c_str()) != LUA_OK)
    {
        lua_settop(L, top);
        return nullptr;
    }
    ScriptThread* pThread = StartThread(L, top + 1, 0);
    // Also clears the chunk when no thread could be made; the caller then gets null, as for text
    // that does not compile.
    lua_settop(L, top);
    return pThread;
}

void ScriptManager::CallGlobal(const String& name)
{
    lua_State* L = spState;
    if (!L)
        return;
    const int top = lua_gettop(L);
    int index = 0;
    if (PushGlobalFunction(L, name, index))
        CallFunction(L, index);
    lua_settop(L, top);
}

namespace {

void CallReferenced(int ref, const String* first, const String* second)
{
    lua_State* L = ScriptManager::GetState();
    if (!L)
        return;
    const int top = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    const int function = lua_gettop(L);
    // Strings are pushed by length, so zero bytes inside them reach the script.
    if (first)
        lua_pushlstring(L, first->data(), first->size());
    if (second)
        lua_pushlstring(L, second->data(), second->size());
    ScriptManager::CallFunction(L, function);
    lua_settop(L, top);
}

} // namespace

void ScriptManager::CallRef(int ref)
{
    CallReferenced(ref, nullptr, nullptr);
}

void ScriptManager::CallRefWithString(int ref, const String& text)
{
    CallReferenced(ref, &text, nullptr);
}

void ScriptManager::CallRefWithStrings(int ref, const String& text1, const String& text2)
{
    CallReferenced(ref, &text1, &text2);
}

void ScriptManager::PushInputEvent(lua_State* L, const InputEvent& event)
{
    lua_createtable(L, 0, 7);
    // An absolute index, since each lua_rawset below runs with a key and a value on top of the
    // table.
    const int t = lua_gettop(L);
    PushKey(L, eKey_code);
    lua_pushinteger(L, event.mCode);
    lua_rawset(L, t);
    PushKey(L, eKey_type);
    lua_pushinteger(L, event.mType);
    lua_rawset(L, t);
    SetKeyNumber(L, t, eKey_x, event.mX);
    SetKeyNumber(L, t, eKey_y, event.mY);
    PushKey(L, eKey_controller);
    lua_pushinteger(L, event.mController);
    lua_rawset(L, t);
    PushKey(L, eKey_agent);
    Ptr<ScriptObject> agent = event.mpAgent ? GetAgentScriptObject(event.mpAgent) : nullptr;
    if (agent)
        agent->PushTable(L);
    else
        lua_pushnil(L);
    // Storing nil leaves the key absent, which is how a script sees an event without an agent or
    // whose agent has no script object.
    lua_rawset(L, t);
    PushKey(L, eKey_agentName);
    lua_pushlstring(L, event.mAgentName.data(), event.mAgentName.size());
    lua_rawset(L, t);
}

void ScriptManager::CallInputHandler(int functionReference, const InputEvent& event)
{
    lua_State* L = spState;
    if (!L)
        return;
    const int top = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, functionReference);
    const int function = lua_gettop(L);
    PushInputEvent(L, event);
    // The handler gets a thread of its own, so it may yield and go on in later frames; its results
    // are dropped.
    StartThread(L, function, 0);
    lua_settop(L, top);
}

namespace {

// handler[name], as the script's own indexing finds it (metamethods included).
int IndexHandler(lua_State* L)
{
    lua_gettable(L, 1);
    return 1;
}

} // namespace

void ScriptManager::CallInputHandlerMethod(int tableReference, const String& functionName, const InputEvent& event)
{
    lua_State* L = spState;
    if (!L)
        return;
    const int top = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, tableReference);
    const int handler = lua_gettop(L);
    // Found in a protected call: a handler that cannot be indexed, or whose __index raises, would
    // raise outside any protected call, and the library's panic would end the process.
    lua_pushcfunction(L, IndexHandler);
    lua_pushvalue(L, handler);
    lua_pushlstring(L, functionName.data(), functionName.size());
    if (lua_pcall(L, 2, 1, 0) != LUA_OK)
    {
        LogScriptFailure(L, -1, "Input handler not called");
        lua_settop(L, top);
        return;
    }
    const int function = lua_gettop(L);
    // The table goes in as the first argument, as in a script's handler:name(event). If the lookup
    // gave nil, the resume fails, is logged, and the thread is marked stopped.
    lua_pushvalue(L, handler);
    PushInputEvent(L, event);
    StartThread(L, function, 0);
    lua_settop(L, top);
}

// ---- collector ----

void ScriptManager::SetCollectorClock(TickSource ticks, double secondsPerTick)
{
    sTickSource = ticks;
    sSecondsPerTick = secondsPerTick;
    // Ticks of the former source cannot be compared with those of the new one, so the stored time
    // is reset.
    sLastCollection = 0;
}

void ScriptManager::SetFrameSources(FrameStepSource step, FrameNumberSource number)
{
    sFrameStep = step;
    sFrameNumber = number;
}

float ScriptManager::GetFrameStep()
{
    return sFrameStep ? sFrameStep() : FrameClock::GetFrameTime();
}

int32_t ScriptManager::GetFrameNumber()
{
    return sFrameNumber ? sFrameNumber() : FrameClock::GetFrameNumber();
}

bool ScriptManager::HasMemoryPressure()
{
    return sHeapBytes >= kPressureHeapBytes || gScriptHeap.GetUsedFraction() >= kPressureArenaFraction;
}

namespace {

void TimedSlice(lua_State* L, int64_t& lastCollection, int32_t& slices)
{
    if (!L || !ScriptManager::HasMemoryPressure())
        return;
    // A slice that ended at 10.00 s keeps the next from starting until after 10.33 s.
    if (SecondsSince(lastCollection) <= kSliceInterval)
        return;
    const int64_t start = Ticks();
    ++slices;
    // Time is checked between steps, so a single long step can run past the budget.
    while (SecondsSince(start) < kSliceBudget)
    {
        // A true result means the step completed a collection cycle; going on would begin another.
        if (lua_gc(L, LUA_GCSTEP, 1))
            break;
        if (!ScriptManager::HasMemoryPressure())
            break;
    }
    lastCollection = Ticks();
}

} // namespace

void ScriptManager::CollectGarbage(int mode)
{
    lua_State* L = spState;
    if (mode == 100 || mode == 200)
    {
        // The flag is set even without a state, when there is no collector to tell.
        sbCollectorStopped = mode == 100;
        if (L)
            lua_gc(L, mode == 100 ? LUA_GCSTOP : LUA_GCRESTART, 0);
        return;
    }
    // While stopped, a full collection by mode 1 is refused as well. Mode 300 gets through, but it
    // reaches the timed slice, with its pressure and interval checks, and not a full collection.
    if (sbCollectorStopped && mode != 300)
        return;
    if (L)
    {
        if (mode == 1)
        {
            lua_gc(L, LUA_GCCOLLECT, 0);
            sLastCollection = Ticks();
        }
        else
            TimedSlice(L, sLastCollection, sCollectorSlices);
    }
    // Reached while stopped only by mode 300; the collector is put back into its stopped state
    // after the slice.
    if (sbCollectorStopped && L)
        lua_gc(L, LUA_GCSTOP, 0);
}

// ---- per-frame update ----

int ScriptManager::Update()
{
    if (!sbCollectorStopped && spState)
        TimedSlice(spState, sLastCollection, sCollectorSlices);
    if (spState)
        RunQueuedScriptCalls(spState);
    if (!sPendingScriptName.empty())
    {
        // Copied and cleared before anything runs, so that a script requested during this run is
        // kept for the next Update and not wiped.
        const String name = sPendingScriptName;
        const bool boot = sbPendingIsBoot;
        sPendingScriptName.clear();
        sbPendingIsBoot = false;
        if (spBeforePendingScript)
            spBeforePendingScript();
        Initialize(true, true);
        // Passed on to the failure callback, so that it can tell a file that was not loaded from
        // one that failed later.
        bool loaded = false;
        if (!RunScriptFile(name, &loaded) && spPendingScriptFailed)
            spPendingScriptFailed(name, loaded, boot);
    }
    else if (!spState)
    {
        Initialize(true, true);
    }
    // spState is read again because Initialize may have set it above. With a null state the pass
    // still updates orphaned sleep handlers.
    UpdateScriptThreads(spState);
    return GetNumExecutingScriptThreads();
}

// ---- preferences read at state creation ----

String ScriptManager::ReadPreference(const char* key)
{
    PropertySet* pPrefs = spPreferenceSource ? spPreferenceSource() : nullptr;
    String value;
    // Without a source or a property set the caller gets a default String.
    if (pPrefs)
        pPrefs->GetKeyValue<String>(Symbol(key), value);
    return value;
}
