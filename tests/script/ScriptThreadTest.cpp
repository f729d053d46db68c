/*
 * Drives the script thread scheduler, Lua references and queued script calls through a live Lua
 * state. The fixture feeds the scheduler a hand-set frame step and frame number, and engine hooks
 * that act on a fake controller, so time moves and waits end only when a test makes them. The
 * native wait functions are registered as Lua globals and share file-level pointers with the
 * tests: sController must be set before a script waits on it, while sWaiting and sHandler are
 * filled in by the wait itself. Most tests define a Lua function with Run, start it, alternate
 * passes with other actions and read script globals back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CallbackList.h"
#include "core/FunctionBase.h"
#include "lua.hpp"
#include "meta/DCArray.h"
#include "resources/PropertySet.h"
#include "script/ScriptManager.h"
#include "script/ScriptReferences.h"
#include "script/ScriptThread.h"
#include "support/ConsoleLines.h"

namespace {

// An eighth is exact in binary, so summed steps carry no rounding error and a sleep ends on a
// predictable pass.
float sFrameStep = 0.125f;
// WaitForNextFrame holds for as long as this number stays the same, however often the threads are
// updated.
int32_t sFrameNumber = 1;

float TestFrameStep()
{
    return sFrameStep;
}

int32_t TestFrameNumber()
{
    return sFrameNumber;
}

// A stand-in playback controller: a counted object with an end-callback list.
struct FakeController
{
    // Only a balance of the deltas received: reaching 0 destroys nothing, so a test can keep the
    // controller on its own stack.
    int mRefs = 0;
    // Shows up as decimal text in status texts and warning lines, where the tests look for "42".
    uint64_t mName = 42;
    CallbackList mEndCallbacks;
    // Runs the callbacks before returning, so a thread waiting on this controller has already
    // resumed when Finish comes back.
    void Finish() { mEndCallbacks.Call(this, nullptr); }
};

// The hooks receive the controller as void*. The casts hold because sController is the one pointer
// these tests ever pass to WaitOnController.
void ControllerRef(void* c, int delta)
{
    static_cast<FakeController*>(c)->mRefs += delta;
}
void ControllerAdd(void* c, FunctionBase* f)
{
    static_cast<FakeController*>(c)->mEndCallbacks.Add(f);
}
void ControllerRemove(void* c, const FunctionBase* f)
{
    static_cast<FakeController*>(c)->mEndCallbacks.Remove(f);
}
uint64_t ControllerName(void* c)
{
    return static_cast<FakeController*>(c)->mName;
}

// Points at a local of the running test and owns nothing. It is set before a script calls
// WaitOnTestController and cleared before that local goes away.
FakeController* sController = nullptr;

// Yields only when there is a current script thread and it accepted the wait. Otherwise the script
// simply runs on, since yielding outside a coroutine would raise a Lua error.
int WaitOnTestController(lua_State* L)
{
    lua_settop(L, 0);
    ScriptThread* pThread = GetCurrentScriptThread(L);
    if (!pThread || !pThread->WaitOnController(sController))
        return 0;
    // lua_yield has to be the return expression of a C function; the script continues after its
    // call to this function, not here.
    return lua_yield(L, 0);
}

// The last thread that entered WaitForValues, or null if the call came from outside a thread. It
// is not cleared when that thread is destroyed, so tests use it for comparison.
ScriptThread* sWaiting = nullptr;

// Parks the current thread until a test calls ResumeWithValues; the values given there become the
// results of WaitForValues() in the script.
int WaitForValues(lua_State* L)
{
    lua_settop(L, 0);
    sWaiting = GetCurrentScriptThread(L);
    if (!sWaiting)
        return 0;
    sWaiting->SetWaiting();
    return lua_yield(L, 0);
}

// A handler whose work finishes when the test says so.
struct TestHandler : ScriptSleepHandler
{
    static int sLive;
    static int sCancelled;
    TestHandler() { ++sLive; }
    ~TestHandler() override { --sLive; }
    // Counts the request but leaves mbDone alone, so a cancelled handler stays alive until the
    // test marks it finished.
    void Cancel() override { ++sCancelled; }
    // The one value pushed here is what WaitOnTestHandler() returns in the script.
    void PushResults(lua_State* L) override { lua_pushstring(L, "handled"); }
};
int TestHandler::sLive = 0;
int TestHandler::sCancelled = 0;
// Not an owning pointer: the scheduler deletes the handler in a pass after mbDone is set, and from
// then on this must not be used until another wait replaces it.
TestHandler* sHandler = nullptr;

int WaitOnTestHandler(lua_State* L)
{
    lua_settop(L, 0);
    sHandler = new TestHandler();
    // Hands the handler over to the scheduler, which is why no test deletes it.
    SetCurrentThreadSleepHandler(L, sHandler);
    return lua_yield(L, 0);
}

class ScriptThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // File-level values outlive a test, so each one starts again from the same clock.
        sFrameStep = 0.125f;
        sFrameNumber = 1;
        ScriptManager::SetFrameSources(TestFrameStep, TestFrameNumber);
        ScriptEngineHooks hooks;
        hooks.ControllerAdjustRef = ControllerRef;
        hooks.ControllerAddEndCallback = ControllerAdd;
        hooks.ControllerRemoveEndCallback = ControllerRemove;
        hooks.ControllerName = ControllerName;
        ScriptManager::SetEngineHooks(hooks);
        ScriptManager::Initialize(false, false);
        L = ScriptManager::GetState();
        ASSERT_NE(L, nullptr);
        lua_register(L, "WaitOnTestController", WaitOnTestController);
        lua_register(L, "WaitForValues", WaitForValues);
        lua_register(L, "WaitOnTestHandler", WaitOnTestHandler);
    }
    void TearDown() override
    {
        // Killing a thread that waits on a controller goes through the remove and reference hooks,
        // so the manager shuts down while they are still set.
        ScriptManager::Shutdown();
        ScriptManager::SetEngineHooks(ScriptEngineHooks());
        ScriptManager::SetFrameSources(nullptr, nullptr);
    }

    // Runs the chunk on the main state, outside any script thread, and clears the whole stack
    // afterwards. A failed assertion leaves only this helper; the calling test carries on.
    void Run(const std::string& chunk)
    {
        ASSERT_EQ(luaL_dostring(L, chunk.c_str()), LUA_OK) << lua_tostring(L, -1);
        lua_settop(L, 0);
    }

    // Starts the global function as an engine-called thread.
    ScriptThread* Start(const char* name)
    {
        lua_getglobal(L, name);
        // The index is that of the function just pushed, with nothing above it, so the thread gets
        // no arguments. It runs to its first wait before this returns. The pointer is good until
        // the pass that destroys the thread.
        ScriptThread* pThread = ScriptManager::StartThread(L, lua_gettop(L), 0);
        lua_settop(L, 0);
        return pThread;
    }

    // Gives 0 for nil and other values that are not numbers, so tests that must tell an unset
    // global from 0 fetch it and use lua_isnil.
    double Number(const char* global)
    {
        lua_getglobal(L, global);
        const double value = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return value;
    }

    // Moves to a new frame before updating, which lets WaitForNextFrame end. Calling
    // UpdateScriptThreads directly repeats the same frame.
    void Pass()
    {
        ++sFrameNumber;
        UpdateScriptThreads(L);
    }

    // Every Initialize replaces the state, so a test that calls it again must fetch this pointer
    // anew before using it.
    lua_State* L = nullptr;
};

TEST_F(ScriptThreadTest, SleepResumesWhenTheSummedStepsReachIt)
{
    Run("steps = 0 function f() Sleep(0.5) steps = 1 end");
    ScriptThread* pThread = Start("f");
    ASSERT_NE(pThread, nullptr);
    EXPECT_STREQ(pThread->GetStatusText().c_str(), "sleeping for 0.500000 seconds");
    // With a step of 0.125 the first three passes sum to 0.125, 0.25 and 0.375, all short of 0.5;
    // the fourth reaches it exactly.
    for (int pass = 1; pass <= 3; ++pass)
    {
        Pass();
        EXPECT_EQ(Number("steps"), 0) << pass;
    }
    Pass();
    EXPECT_EQ(Number("steps"), 1);
    // A thread that ends during a pass is destroyed in that same pass.
    EXPECT_EQ(GetScriptThreadCount(), 0);

    // Sleep(0) resumes at the next pass.
    Run("done = 0 function g() Sleep(0) done = 1 end");
    Start("g");
    EXPECT_EQ(Number("done"), 0);
    Pass();
    EXPECT_EQ(Number("done"), 1);
}

TEST_F(ScriptThreadTest, ThreadStartRunsAtOnceAndDropsYieldedValues)
{
    // The body runs to its yield inside ThreadStart, so got is already 1 + 2 = 3. The yielded 99
    // goes nowhere, and the next pass resumes the body and makes it 30.
    Run("got = nil function f(a, b) got = a + b coroutine.yield(99) got = got * 10 end t = ThreadStart(f, 1, 2)");
    EXPECT_EQ(Number("got"), 3);
    Run("running = ThreadIsRunning(t) kind = type(t)");
    Pass();
    EXPECT_EQ(Number("got"), 30);
    Run("after = ThreadIsRunning(t)");
    lua_getglobal(L, "after");
    EXPECT_FALSE(lua_toboolean(L, -1));
    lua_pop(L, 1);
    // Not a function: a report and no results at all (not even nil).
    const int32_t errors = ScriptManager::GetReportCount("ScriptError");
    Run("n = select('#', ThreadStart('x'))");
    EXPECT_EQ(Number("n"), 0);
    EXPECT_EQ(ScriptManager::GetReportCount("ScriptError"), errors + 1);
}

TEST_F(ScriptThreadTest, ReturnedThreadIsStoppedAndItsObjectEmptiedAtThePass)
{
    Run("t = ThreadStart(function() end)");
    Run("n = GetNumExecutingThreads()");
    EXPECT_EQ(Number("n"), 0);
    // The function returned inside ThreadStart, so nothing is executing, yet the stopped thread
    // object exists until the next pass removes it.
    EXPECT_EQ(GetScriptThreadCount(), 1);
    Pass();
    EXPECT_EQ(GetScriptThreadCount(), 0);
    // The script side of a thread is a table that can outlive the native object. rawget reads its
    // second entry without going through a metatable.
    Run("slot = rawget(t, 2)");
    lua_getglobal(L, "slot");
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    // Asking about an emptied thread object must not raise; the assertion inside Run is the check.
    Run("r = ThreadIsRunning(t)");
}

TEST_F(ScriptThreadTest, PauseCountsAndWake)
{
    Run("count = 0 function f() while true do count = count + 1 Yield() end end t = ThreadStart(f)");
    EXPECT_EQ(Number("count"), 1);
    // Pauses add up: two of them take two wakes, so the first wake below changes nothing.
    Run("ThreadSleep(t) ThreadSleep(t)");
    Pass();
    EXPECT_EQ(Number("count"), 1);
    Run("ThreadWake(t)");
    EXPECT_EQ(Number("count"), 1);
    Run("ThreadWake(t)");
    EXPECT_EQ(Number("count"), 2); // resumed inside the wake
    Run("s = ThreadIsSleeping(t)");

    // A wake without a pause leaves -1; the next pause does not pause.
    Run("ThreadWake(t) ThreadSleep(t)");
    // The pause count went 0, -1, 0, and 0 does not hold a thread, so this pass resumes it and
    // count goes from 2 to 3.
    Pass();
    EXPECT_EQ(Number("count"), 3);

    // A thread in a wait counts as sleeping even though nobody paused it.
    Run("u = ThreadStart(function() WaitForNextFrame() end)");
    Run("w = ThreadIsSleeping(u)");
    lua_getglobal(L, "w");
    EXPECT_TRUE(lua_toboolean(L, -1));
    lua_pop(L, 1);
}

// A callback wait ends with the next pass of deferred key callbacks, not with the frame.
TEST_F(ScriptThreadTest, CallbackWaitEndsAfterTheNextDeferredPass)
{
    Run("done = 0 function f() WaitForCallbacks() done = 1 end");
    ScriptThread* pThread = Start("f");
    ASSERT_NE(pThread, nullptr);
    for (int pass = 1; pass <= 2; ++pass)
    {
        Pass();
        EXPECT_EQ(Number("done"), 0) << pass;
    }
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(Number("done"), 0) << "the wait ends in the thread pass, not inside the callback pass";
    Pass();
    EXPECT_EQ(Number("done"), 1);
    EXPECT_EQ(GetScriptThreadCount(), 0);
}

TEST_F(ScriptThreadTest, StatusTexts)
{
    Run("function f() Sleep(1.5) end");
    ScriptThread* pThread = Start("f");
    pThread->Pause();
    pThread->Pause();
    EXPECT_STREQ(pThread->GetStatusText().c_str(), "sleeping for 1.500000 seconds, paused (2)");
    Run("function g() WaitForNextFrame() end");
    // Start's result can be used directly because each of these functions is still waiting and no
    // pass has run to destroy anything.
    EXPECT_STREQ(Start("g")->GetStatusText().c_str(), "waiting for next frame");
    Run("function h() WaitForCallbacks() end");
    EXPECT_STREQ(Start("h")->GetStatusText().c_str(), "waiting for callbacks");
    Run("function k() Yield() end");
    EXPECT_STREQ(Start("k")->GetStatusText().c_str(), "yielded");
    Run("function v() WaitForValues() end");
    EXPECT_STREQ(Start("v")->GetStatusText().c_str(), "waiting");
    Run("function w() WaitOnTestHandler() end");
    EXPECT_STREQ(Start("w")->GetStatusText().c_str(), "waiting on handler");
    FakeController controller;
    sController = &controller;
    Run("function c() WaitOnTestController() end");
    ScriptThread* pWaiting = Start("c");
    EXPECT_STREQ(pWaiting->GetStatusText().c_str(), "waiting on controller \"42\"");
    // The wait holds a callback and a reference on a local controller; killing the thread releases
    // both before that local goes.
    pWaiting->Kill();
    EXPECT_STREQ(pWaiting->GetStatusText().c_str(), "stopped");
    // Still a valid pointer: no pass has run since the handler was made.
    sHandler->mbDone = true;
    sController = nullptr;
}

TEST_F(ScriptThreadTest, ControllerWaitEndsByCallbackAndKillRemovesIt)
{
    FakeController controller;
    sController = &controller;
    Run("stage = 0 function f() stage = 1 WaitOnTestController() stage = 2 end");
    Start("f");
    // Entering the wait takes one reference and adds one end callback, and both must be given back
    // however the wait ends.
    EXPECT_EQ(controller.mRefs, 1);
    EXPECT_EQ(controller.mEndCallbacks.Count(), 1);
    // Never polled: passes do not resume it.
    Pass();
    Pass();
    EXPECT_EQ(Number("stage"), 1);
    // The end callback resumes the thread within this call, so stage is 2 with no pass in between.
    controller.Finish();
    EXPECT_EQ(Number("stage"), 2);
    EXPECT_EQ(controller.mRefs, 0);
    EXPECT_EQ(controller.mEndCallbacks.Count(), 0);

    Run("stage = 0");
    ScriptThread* pThread = Start("f");
    EXPECT_EQ(controller.mEndCallbacks.Count(), 1);
    pThread->Kill();
    EXPECT_EQ(controller.mEndCallbacks.Count(), 0);
    EXPECT_EQ(controller.mRefs, 0);
    // The killed thread left no callback behind, so ending the controller cannot resume it: stage
    // keeps the 1 that f set before waiting.
    controller.Finish();
    EXPECT_EQ(Number("stage"), 1);
    sController = nullptr;
}

// A wait on a controller of a scene whose time scale is 0 is set up all the same, with one
// warning line at level 0 naming the scene and the controller; a running scene gives none.
TEST_F(ScriptThreadTest, WaitOnAStoppedScenesControllerWarnsInALineOfItsOwn)
{
    FakeController controller;
    sController = &controller;
    const struct
    {
        const char* mScene;
        size_t mLines;
    } rows[] = {{"Frozen Hall", 1}, {nullptr, 0}};
    for (const auto& row : rows)
    {
        // The hook is a plain function pointer, so its lambda cannot capture the row; a static
        // carries the scene name instead. It is assigned on each turn because a static's
        // initializer runs only once.
        static const char* spScene = nullptr;
        spScene = row.mScene;
        // Starts from the hooks already set, so the fixture's four controller functions stay in
        // place.
        ScriptEngineHooks hooks = ScriptManager::GetEngineHooks();
        hooks.ControllerStoppedScene = [](void*) { return spScene; };
        ScriptManager::SetEngineHooks(hooks);
        Run("function f() WaitOnTestController() end");
        // Created just before the thread starts, and anew for each row, so the count covers only
        // this wait.
        TestConsole::Recorder console;
        ScriptThread* pThread = Start("f");
        ASSERT_NE(pThread, nullptr);
        EXPECT_TRUE(pThread->GetFlags() & ScriptThread::eThreadWaitController);
        const std::vector<TestConsole::Line> lines = console.Find("42");
        // Asserted, not merely expected, because the lines are indexed below.
        ASSERT_EQ(lines.size(), row.mLines) << console.All();
        if (row.mScene)
        {
            EXPECT_EQ(lines[0].mLevel, 0);
            EXPECT_NE(lines[0].mText.find(row.mScene), std::string::npos) << lines[0].mText;
        }
        pThread->Kill();
    }
    sController = nullptr;
}

// A thread that pauses and wakes itself is not resumed inside its own run (its coroutine is
// running): it runs on, and the pass after its next yield resumes it as any other.
TEST_F(ScriptThreadTest, AThreadThatWakesItselfRunsOn)
{
    Run("stage = 0 function f() local me = GetCurrentThread() ThreadSleep(me) ThreadWake(me) stage = 1 "
        "Yield() stage = 2 end");
    ScriptThread* pThread = Start("f");
    ASSERT_NE(pThread, nullptr);
    EXPECT_EQ(Number("stage"), 1);
    // Lua refuses to resume a running coroutine, and a thread whose resume fails is stopped, so
    // still being alive shows that no such resume was tried.
    EXPECT_FALSE(pThread->IsStopped());
    EXPECT_EQ(pThread->GetPauseCount(), 0);
    Pass();
    EXPECT_EQ(Number("stage"), 2);
}

// Waking a killed thread, or handing it values, resumes it to its next yield; the pass still
// destroys it.
TEST_F(ScriptThreadTest, KilledThreadResumesWhenWokenOrHandedValues)
{
    const struct
    {
        const char* mWhat;
        bool mbWake;
    } rows[] = {{"values", false}, {"wake", true}};
    for (const auto& row : rows)
    {
        Run("stage = 0 function f() stage = 1 WaitForValues() stage = 2 end");
        ScriptThread* pThread = Start("f");
        ASSERT_EQ(sWaiting, pThread) << row.mWhat;
        // Killing only marks the thread here; the object lasts until the next pass, so it can
        // still be woken or handed values.
        pThread->Kill();
        if (row.mbWake)
        {
            // Pausing first raises the count to 1, so ending the wait with no values runs nothing.
            // Wake then brings the count back to 0 and does the resuming itself.
            pThread->Pause();
            pThread->ResumeWithValues(L, 0); // ends the wait; paused, so nothing runs yet
            EXPECT_EQ(Number("stage"), 1) << row.mWhat;
            pThread->Wake();
        }
        else
        {
            lua_pushstring(L, "late");
            pThread->ResumeWithValues(L, 1);
        }
        // ResumeWithValues takes the values it is given off the main stack.
        EXPECT_EQ(lua_gettop(L), 0) << row.mWhat;
        EXPECT_EQ(Number("stage"), 2) << row.mWhat;
        Pass();
        EXPECT_EQ(GetScriptThreadCount(), 0) << row.mWhat;
    }
}

TEST_F(ScriptThreadTest, ResumeWithValuesHandsResultsToTheYield)
{
    // The first wait receives 1 and 2, so select counts 2. The extra parentheses cut the second
    // wait's results to one value, "x", which gives "2:x".
    Run("got = nil function f() got = select('#', WaitForValues()) .. ':' .. tostring((WaitForValues())) end");
    ScriptThread* pThread = Start("f");
    lua_pushnumber(L, 1);
    lua_pushnumber(L, 2);
    // Resumes f, which runs straight into its second WaitForValues; the pause below therefore
    // applies to that wait.
    pThread->ResumeWithValues(L, 2);
    EXPECT_EQ(lua_gettop(L), 0);
    // A paused thread keeps the values until it is woken and passed.
    pThread->Pause();
    lua_pushstring(L, "x");
    pThread->ResumeWithValues(L, 1);
    EXPECT_EQ(lua_gettop(L), 0);
    Pass();
    lua_getglobal(L, "got");
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    pThread->Wake();
    Pass();
    lua_getglobal(L, "got");
    EXPECT_STREQ(lua_tostring(L, -1), "2:x");
    lua_pop(L, 1);
}

// Values kept for a paused thread go back on the main stack when it is woken; a stack too full
// for them gets a script error and none of them, not values written past its end.
TEST_F(ScriptThreadTest, KeptValuesThatNoLongerFitAreAnErrorNotAnOverflow)
{
    Run("got = nil function f() got = select('#', WaitForValues()) end");
    ScriptThread* pThread = Start("f");
    ASSERT_EQ(sWaiting, pThread);
    pThread->Pause();
    constexpr int kKept = 200;
    // Lua guarantees room for only LUA_MINSTACK pushes, so 200 of them need space reserved first.
    ASSERT_TRUE(lua_checkstack(L, kKept + LUA_MINSTACK));
    for (int i = 0; i < kKept; ++i)
        lua_pushinteger(L, i);
    pThread->ResumeWithValues(L, kKept);
    ASSERT_EQ(lua_gettop(L), 0);
    // The wake ends the pause but the 200 values are handed over by the pass, which is why the
    // stack is filled between the two.
    pThread->Wake();
    // The main stack filled to its limit, less room for the pass's own work.
    while (lua_checkstack(L, 4096))
        for (int i = 0; i < 4096; ++i)
            lua_pushnil(L);
    // Fills the rest one slot at a time until fewer than 64 are left.
    while (lua_checkstack(L, 64))
        lua_pushnil(L);
    // At most 63 slots were left, so giving back 64 makes at most 127: enough for the pass to work
    // in, too few for the 200 kept values.
    lua_pop(L, 64);
    const int filled = lua_gettop(L);
    TestConsole::Recorder console;
    Pass();
    EXPECT_EQ(lua_gettop(L), filled);
    // Cleared before the checks, since reading a global needs stack room too.
    lua_settop(L, 0);
    EXPECT_EQ(console.Find("values do not fit on the script stack").size(), 1u) << console.All();
    // The wait ended with no values, so select('#') gave 0 instead of 200.
    EXPECT_EQ(Number("got"), 0);
    EXPECT_EQ(GetScriptThreadCount(), 0);
}

TEST_F(ScriptThreadTest, KilledHandlerWaitKeepsTheHandlerUntilDone)
{
    // Static counters keep their values between tests, so they are reset here.
    TestHandler::sLive = 0;
    TestHandler::sCancelled = 0;
    Run("got = nil function f() got = WaitOnTestHandler() end");
    ScriptThread* pThread = Start("f");
    Pass();
    pThread->Kill();
    // Killing the thread cancels its handler once but does not delete it, as the handler's work
    // has not finished.
    EXPECT_EQ(TestHandler::sCancelled, 1);
    EXPECT_EQ(TestHandler::sLive, 1);
    Pass();
    // The pass destroyed the thread, and the unfinished handler moved to the orphans, which are
    // checked on later passes until mbDone is set.
    EXPECT_EQ(GetOrphanSleepHandlerCount(), 1);
    sHandler->mbDone = true;
    Pass();
    EXPECT_EQ(TestHandler::sLive, 0);
    EXPECT_EQ(GetOrphanSleepHandlerCount(), 0);

    // Not killed: the results reach the script.
    Start("f");
    // The new wait has replaced sHandler; the earlier handler has been deleted.
    sHandler->mbDone = true;
    Pass();
    lua_getglobal(L, "got");
    EXPECT_STREQ(lua_tostring(L, -1), "handled");
    lua_pop(L, 1);
}

TEST_F(ScriptThreadTest, NextFrameAndOutsideThreadCalls)
{
    Run("n = 0 function f() WaitForNextFrame() n = 1 end");
    Start("f");
    UpdateScriptThreads(L); // same frame number
    EXPECT_EQ(Number("n"), 0);
    Pass();
    EXPECT_EQ(Number("n"), 1);

    const int32_t errors = ScriptManager::GetReportCount("ScriptError");
    // Outside a thread neither call can wait. Each reports one script error and returns, so the
    // chunk itself still succeeds and the count rises by 2.
    Run("WaitForNextFrame() WaitForCallbacks()");
    EXPECT_EQ(ScriptManager::GetReportCount("ScriptError"), errors + 2);
    // Called outside a thread, Yield returns its own arguments, so b is 6, and neither Sleep nor
    // GetCurrentThread raises.
    Run("a, b = Yield(5, 6) Sleep(1) c = GetCurrentThread()");
    EXPECT_EQ(Number("b"), 6);
    Run("x, y = ThreadSleepAll(7, 8)");
    EXPECT_EQ(Number("y"), 8);
}

TEST_F(ScriptThreadTest, YieldReportsWhenSleepIsNotAllowed)
{
    Run("function f() ThreadAllowSleep(GetCurrentThread(), false) Yield() end");
    // Taken before Start because f runs, and Yield reports, inside that call.
    const int32_t errors = ScriptManager::GetReportCount("ScriptError");
    Start("f");
    EXPECT_EQ(ScriptManager::GetReportCount("ScriptError"), errors + 1);
}

TEST_F(ScriptThreadTest, ThreadIsRunningOverItsArguments)
{
    // The first thread loops for ever and stays alive; the second returns at once and is already
    // stopped, though not yet destroyed.
    Run("live = ThreadStart(function() while true do Yield() end end) dead = ThreadStart(function() end)");
    // Arguments are looked at in order. A stopped thread is passed over, so (dead, live) gives
    // true, while nil ends the search at once, so (nil, live) gives false. A table that is not a
    // thread also gives false.
    const struct
    {
        const char* mChunk;
        bool mExpected;
    } cases[] = {
        {"r = ThreadIsRunning(nil, live)", false},
        {"r = ThreadIsRunning(dead, live)", true},
        {"r = ThreadIsRunning(dead)", false},
        {"r = ThreadIsRunning(live)", true},
        {"r = ThreadIsRunning({})", false},
    };
    for (const auto& c : cases)
    {
        Run(c.mChunk);
        lua_getglobal(L, "r");
        EXPECT_EQ(lua_toboolean(L, -1) != 0, c.mExpected) << c.mChunk;
        lua_pop(L, 1);
    }
    // Killed earlier in the frame: not counted.
    Run("ThreadKill(live) n = GetNumExecutingThreads()");
    EXPECT_EQ(Number("n"), 0);
}

TEST_F(ScriptThreadTest, RunTextGivesTextsAndKeepsWaitingThreads)
{
    DCArray<String> results = ScriptManager::RunText(String("return 1, {}, nil"));
    // Each returned value becomes one text, a trailing nil included.
    ASSERT_EQ(results.GetSize(), 3);
    EXPECT_STREQ(results[0].c_str(), "1");
    EXPECT_STREQ(results[1].c_str(), "__TABLE__") << "a fixed text, not an address";
    EXPECT_STREQ(results[2].c_str(), "nil");
    // Text that does not compile gives a single "FAILED" entry instead of an empty list, which is
    // what a chunk without results gives.
    DCArray<String> failed = ScriptManager::RunText(String("return +"));
    ASSERT_EQ(failed.GetSize(), 1);
    EXPECT_STREQ(failed[0].c_str(), "FAILED");

    Run("later = 0");
    // The text runs as a thread of its own: RunText returns at its first wait with no results, and
    // the next pass finishes it.
    DCArray<String> none = ScriptManager::RunText(String("WaitForNextFrame() later = 1"));
    EXPECT_EQ(none.GetSize(), 0);
    Pass();
    EXPECT_EQ(Number("later"), 1);
}

TEST_F(ScriptThreadTest, ShutdownKillsEveryThread)
{
    Run("function f() Sleep(10) end");
    Start("f");
    Start("f");
    EXPECT_EQ(GetScriptThreadCount(), 2);
    // Initializing a running manager first ends what is there. Neither thread could have finished
    // its ten-second sleep, so both were killed.
    ScriptManager::Initialize(false, false);
    EXPECT_EQ(GetScriptThreadCount(), 0);
}

// ---- references and queued calls ----

TEST_F(ScriptThreadTest, ReferenceSlotsAreReusedLastFreedFirst)
{
    // Reference slots are kept outside the Lua state and would carry over from earlier tests;
    // clearing them makes numbering start at 1.
    LuaReference::ClearReferenceSlots();
    ScriptManager::Initialize(false, false);
    L = ScriptManager::GetState();
    std::vector<LuaReference> refs;
    for (int i = 1; i <= 6; ++i)
    {
        lua_pushinteger(L, i);
        // The vector may copy its elements as it grows; copies share the slot, so the numbers stay
        // put.
        refs.emplace_back(L, -1);
        lua_pop(L, 1);
        EXPECT_EQ(refs.back().GetSlot(), i);
    }
    refs[2].Reset(); // slot 3
    refs[4].Reset(); // slot 5
    lua_pushstring(L, "a");
    LuaReference first(L, -1);
    lua_pushstring(L, "b");
    LuaReference second(L, -1);
    lua_pop(L, 2);
    // Slot 3 was freed before slot 5, so the first new reference takes 5 and the second takes 3.
    EXPECT_EQ(first.GetSlot(), 5);
    EXPECT_EQ(second.GetSlot(), 3);
    first.Push(L);
    EXPECT_STREQ(lua_tostring(L, -1), "a");
    lua_pop(L, 1);

    // Nil: no slot, pushes nil, copies change no count.
    lua_pushnil(L);
    LuaReference nil(L, -1);
    lua_pop(L, 1);
    LuaReference copy(nil);
    EXPECT_FALSE(nil.HasValue());
    EXPECT_TRUE(copy.IsNil(L));

    // Copies count: the slot stays until the last holder goes.
    {
        LuaReference another(first);
        // The counts are indexed by slot number, and first holds slot 5.
        EXPECT_EQ(LuaReference::GetSlotCounts()[5], 2);
    }
    EXPECT_EQ(LuaReference::GetSlotCounts()[5], 1);

    // A re-created state pushes nil for old references.
    ScriptManager::Initialize(false, false);
    L = ScriptManager::GetState();
    // The reference still holds a slot number, but its value went with the old state.
    EXPECT_TRUE(first.IsNil(L));
}

// A reference made from a function or a name: a function is referenced, a text (a number read as
// its text) names a global that is referenced when it is a function, with the global left on the
// stack above the argument; anything else refers to nothing.
TEST_F(ScriptThreadTest, ReferencesFromAFunctionOrANameFollowTheGlobal)
{
    // The key is the text '12', since that is the name the number 12 is read as.
    Run("function g() return 'g' end  _G['12'] = function() return 'twelve' end  notfunc = 5");
    const struct
    {
        const char* mChunk;
        bool mHasValue;
        int mPushed;
        const char* mCalled;
    } cases[] = {
        {"return g", true, 0, "g"},       {"return 'g'", true, 1, "g"}, {"return 12", true, 1, "twelve"},
        {"return 'notfunc'", false, 1, nullptr}, {"return 'missing'", false, 1, nullptr},
        {"return {}", false, 0, nullptr}, {"return nil", false, 0, nullptr},
    };
    for (const auto& c : cases)
    {
        const int top = lua_gettop(L);
        ASSERT_EQ(luaL_dostring(L, c.mChunk), 0) << c.mChunk;
        LuaReference reference = LuaReference::FromFunctionOrName(L, -1);
        // One slot is the chunk's own result and mPushed covers the global. A missing global still
        // leaves a nil there, so 'missing' ends at top + 2 although the reference is empty.
        EXPECT_EQ(lua_gettop(L), top + 1 + c.mPushed) << c.mChunk;
        lua_settop(L, top);
        EXPECT_EQ(reference.HasValue(), c.mHasValue) << c.mChunk;
        EXPECT_EQ(reference.IsNil(L), !c.mHasValue) << c.mChunk;
        if (c.mCalled)
        {
            // The stack was already reset, so the function comes from the reference alone.
            reference.Push(L);
            ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << c.mChunk;
            EXPECT_STREQ(lua_tostring(L, -1), c.mCalled) << c.mChunk;
            lua_settop(L, top);
        }
    }
}

TEST_F(ScriptThreadTest, LUAFunctionsCompareByFunctionAndRunAsThreads)
{
    Run("calls = 0 function cb(v) calls = calls + v WaitForNextFrame() calls = calls + 100 end");
    LUAFunction a(String("cb"));
    LUAFunction b(String("cb"));
    // Each object takes a reference of its own to cb, so the references differ while IsEqual looks
    // at the function behind them.
    EXPECT_NE(a.GetReference(), b.GetReference());
    EXPECT_TRUE(a.IsEqual(&b));
    int32_t value = 5;
    // The argument travels as a pointer with its type description and arrives in the script as v.
    // calls becomes 0 + 5 before the wait, and the next pass adds 100 to make 105.
    a.Call(&value, GetMetaClassDescription<int32_t>());
    EXPECT_EQ(Number("calls"), 5);
    Pass();
    EXPECT_EQ(Number("calls"), 105);
    LUAFunction missing(String("nothing"));
    EXPECT_FALSE(missing.HasFunction());
    // Calling with no function behind the name is allowed and must simply return.
    missing.Call(&value, GetMetaClassDescription<int32_t>());

    // Shutdown releases every reference.
    ScriptManager::Initialize(false, false);
    L = ScriptManager::GetState();
    EXPECT_FALSE(a.HasFunction());
}

TEST_F(ScriptThreadTest, QueuedCallsRunInTheNextUpdate)
{
    Run("got = nil function OnQueued(n, s) got = n .. s end");
    QueuedScriptCall* pCall = new QueuedScriptCall(String("OnQueued"));
    int32_t n = 4;
    String s("four");
    pCall->AddArgument(&n, GetMetaClassDescription<int32_t>());
    pCall->AddArgument(&s, GetMetaClassDescription<String>());
    // The queue takes over the call object; the test never deletes one.
    PostScriptCall(pCall);
    PostScriptCall(new QueuedScriptCall(String("NotAFunction")));
    PostScriptCall(new QueuedScriptCall(String()));
    // Names are not checked on posting, so the unknown and the empty one are queued and counted
    // too.
    EXPECT_EQ(GetQueuedScriptCallCount(), 3);
    lua_getglobal(L, "got");
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    // Runs the calls in the queue and empties it. The arguments arrive in the order they were
    // added, so 4 and "four" join as "4four".
    ScriptManager::Update();
    lua_getglobal(L, "got");
    EXPECT_STREQ(lua_tostring(L, -1), "4four");
    lua_pop(L, 1);
    EXPECT_EQ(GetQueuedScriptCallCount(), 0);

    // Discarded at shutdown without running.
    Run("got = nil");
    PostScriptCall(new QueuedScriptCall(String("OnQueued")));
    ScriptManager::Shutdown();
    EXPECT_EQ(GetQueuedScriptCallCount(), 0);
    ScriptManager::Initialize(false, false);
    L = ScriptManager::GetState();
}

} // namespace
