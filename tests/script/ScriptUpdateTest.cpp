/*
 * Drives the script manager frame by frame on a hand-moved clock and checks when garbage-collector
 * slices run, how a state is replaced or created, and how many script threads a pass leaves
 * running. The clock, the file opener and the preference source are hooks installed before the
 * state starts and removed after it shuts down. Tests move time by adding to a shared tick count,
 * call Update, and read the results from counters or Lua globals. A second fixture needs no Lua
 * state: it queues job callbacks and reads the order in which they ran from a shared vector.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/Job.h"
#include "core/JobScheduler.h"
#include "lua.hpp"
#include "resources/PropertySet.h"
#include "script/JobCallbackQueues.h"
#include "script/ScriptHeap.h"
#include "script/ScriptManager.h"
#include "script/ScriptThread.h"
#include "ScriptTestUtil.h"

using namespace scripttest;

namespace {

// Time stands still unless a test adds to this, so the seconds between two updates are exact and
// do not depend on the machine's speed.
int64_t sTicks = 0;
int64_t TestTicks()
{
    return sTicks;
}
constexpr double kSecondsPerTick = 0.001; // one tick per millisecond

class ScriptUpdateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sTicks = 1000000;
        Files().clear();
        ScriptManager::SetFileOpener(OpenFile);
        ScriptManager::SetCollectorClock(TestTicks, kSecondsPerTick);
        ScriptManager::Initialize(false, false);
        L = ScriptManager::GetState();
        ASSERT_NE(L, nullptr);
    }
    void TearDown() override
    {
        // 200 turns a collector stopped by 100 back on, so a test cut short while it was stopped
        // does not leave it off.
        ScriptManager::CollectGarbage(200);
        ScriptManager::Shutdown();
        ScriptManager::SetCollectorClock(nullptr, 0.0);
        ScriptManager::SetFileOpener(nullptr);
        // Only some tests install a source, and not all of them remove it; clearing it here keeps
        // their preferences out of later tests.
        ScriptManager::SetPreferenceSource(nullptr);
        Files().clear();
    }

    // Fills the arena past the pressure mark with live small tables.
    void MakePressure()
    {
        // The global `keep` refers to every table, so no slice can free them and the pressure
        // lasts for the whole test.
        luaL_dostring(L, "keep = {} for i = 1, 60000 do keep[i] = {i} end");
        lua_settop(L, 0);
        ASSERT_TRUE(ScriptManager::HasMemoryPressure()) << gScriptHeap.GetUsedFraction();
    }

    // Belongs to the script manager. Fetch it again after anything that replaces the state, such
    // as a pending script or Shutdown followed by Update.
    lua_State* L = nullptr;
};

TEST_F(ScriptUpdateTest, NoSliceWithoutPressure)
{
    ASSERT_FALSE(ScriptManager::HasMemoryPressure());
    const int32_t slices = ScriptManager::GetCollectorSliceCount();
    for (int frame = 0; frame < 50; ++frame)
    {
        // One second per frame is well past the spacing between slices, so only the lack of
        // pressure can hold them back.
        sTicks += 1000;
        ScriptManager::Update();
    }
    EXPECT_EQ(ScriptManager::GetCollectorSliceCount(), slices);
}

TEST_F(ScriptUpdateTest, SlicesRunUnderPressureAtMostEveryThirdOfASecond)
{
    MakePressure();
    const int32_t slices = ScriptManager::GetCollectorSliceCount();
    sTicks += 400;
    ScriptManager::Update();
    EXPECT_EQ(ScriptManager::GetCollectorSliceCount(), slices + 1);
    sTicks += 200; // 0.2 s later: too soon
    ScriptManager::Update();
    EXPECT_EQ(ScriptManager::GetCollectorSliceCount(), slices + 1);
    // Now 0.4 s since the last slice but only 0.2 s since the last Update. The slice is due
    // because the wait is measured from the last slice; an update that skips one does not restart
    // it.
    sTicks += 200;
    ScriptManager::Update();
    EXPECT_EQ(ScriptManager::GetCollectorSliceCount(), slices + 2);
}

TEST_F(ScriptUpdateTest, StoppedCollectorRunsOnlyForcedSlices)
{
    MakePressure();
    ScriptManager::CollectGarbage(100);
    EXPECT_TRUE(ScriptManager::IsCollectorStopped());
    const int32_t slices = ScriptManager::GetCollectorSliceCount();
    // Enough time passes for a slice to be due, so the unchanged count below comes from the stop
    // and not from the spacing.
    sTicks += 1000;
    ScriptManager::CollectGarbage(0);
    ScriptManager::Update();
    EXPECT_EQ(ScriptManager::GetCollectorSliceCount(), slices);
    // 300 runs a slice even while stopped, where 0 did not, and leaves Lua's own collector off.
    // Only 200 turns it on again.
    ScriptManager::CollectGarbage(300);
    EXPECT_EQ(ScriptManager::GetCollectorSliceCount(), slices + 1);
    EXPECT_EQ(lua_gc(L, LUA_GCISRUNNING, 0), 0);
    ScriptManager::CollectGarbage(200);
    EXPECT_FALSE(ScriptManager::IsCollectorStopped());
    EXPECT_NE(lua_gc(L, LUA_GCISRUNNING, 0), 0);
}

TEST_F(ScriptUpdateTest, FullCollectionFreesGarbage)
{
    // Clearing `junk` makes all 20000 tables unreachable; the drop must be large enough to show in
    // LUA_GCCOUNT, which counts whole kilobytes.
    luaL_dostring(L, "junk = {} for i = 1, 20000 do junk[i] = {i} end junk = nil");
    lua_settop(L, 0);
    const int before = lua_gc(L, LUA_GCCOUNT, 0);
    ScriptManager::CollectGarbage(1);
    EXPECT_LT(lua_gc(L, LUA_GCCOUNT, 0), before);
}

TEST_F(ScriptUpdateTest, PendingScriptRecreatesTheState)
{
    // An undefined global reads as nil, so `fromNext` is true only if `loaded` is already set when
    // the file runs.
    Files()["next.lua"] = EncipherText("fromNext = loaded");
    luaL_dostring(L, "old = 1");
    ScriptManager::SetPendingScript(String("next.lua"), true);
    ScriptManager::Update();
    L = ScriptManager::GetState();
    lua_getglobal(L, "old");
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_getglobal(L, "fromNext");
    EXPECT_TRUE(lua_toboolean(L, -1));
    lua_settop(L, 0);
    EXPECT_TRUE(ScriptManager::GetPendingScriptName().empty());
    EXPECT_STREQ(ScriptManager::GetCurrentScriptName().c_str(), "next.lua");
}

TEST_F(ScriptUpdateTest, UpdateWithoutStateCreatesOneAndRunsThePreferenceScripts)
{
    // Static because a lambda without captures can name it only then, and because the source stays
    // installed until TearDown, after the test body has returned.
    static PropertySet prefs;
    prefs.SetKeyValue(Symbol("Engine Script"), "engine.lua");
    prefs.SetKeyValue(Symbol("LUA System File"), "system.lua");
    ScriptManager::SetPreferenceSource([]() -> PropertySet* { return &prefs; });
    Files()["engine.lua"] = EncipherText("engineRan = true");
    // Copies the flag as it stands while the system file runs, so the check covers the flag's
    // value at that moment as well as the file having run.
    Files()["system.lua"] = EncipherText("systemRan = _krbCollectGlobals");
    ScriptManager::Shutdown();
    ScriptManager::Update();
    L = ScriptManager::GetState();
    ASSERT_NE(L, nullptr);
    lua_getglobal(L, "engineRan");
    EXPECT_TRUE(lua_toboolean(L, -1));
    lua_getglobal(L, "systemRan");
    EXPECT_TRUE(lua_toboolean(L, -1));
    lua_settop(L, 0);
}

// The update answers what the thread pass leaves running: threads that yielded count, a thread
// that returned is gone, and one killed during the pass by a thread after it (still listed, stopped
// until the next pass) does not count.
ScriptThread* sKillTarget = nullptr;
int KillTarget(lua_State*)
{
    if (sKillTarget)
        sKillTarget->Kill();
    return 0;
}

// StartThread already runs each thread to its first yield. The first Update therefore resumes
// `Once` to its end and takes the killer to its KillTarget call. Of four threads, one has returned
// and one is killed, which leaves 2.
TEST_F(ScriptUpdateTest, UpdateAnswersTheThreadsThePassLeavesRunning)
{
    lua_register(L, "KillTarget", KillTarget);
    luaL_dostring(L, "function Forever() while true do coroutine.yield() end end "
                     "function Once() coroutine.yield() end "
                     "function KillerNextPass() coroutine.yield() KillTarget() while true do coroutine.yield() end end");
    lua_settop(L, 0);
    auto start = [this](const char* name) {
        lua_getglobal(L, name);
        ScriptThread* p = ScriptManager::StartThread(L, lua_gettop(L), 0);
        lua_settop(L, 0);
        return p;
    };
    // Started first so that its turn comes before the killer's; it has already yielded in this
    // pass when it is killed.
    ScriptThread* pVictim = start("Forever");
    start("Once");
    start("Forever");
    start("KillerNextPass");
    ASSERT_EQ(GetScriptThreadCount(), 4);
    sKillTarget = pVictim;
    EXPECT_EQ(ScriptManager::Update(), 2); // Once returned; the victim was killed after its turn
    EXPECT_EQ(GetScriptThreadCount(), 3);  // the victim stays listed, stopped, until the next pass
    // Dropped before the pass that removes the victim from the list, so no pointer to it is kept
    // past that point.
    sKillTarget = nullptr;
    EXPECT_EQ(ScriptManager::Update(), 2);
    EXPECT_EQ(GetScriptThreadCount(), 2);
}

// A preference naming a file that does not exist runs nothing, so the global-creation flag stays
// as the state's built-in texts and the scripts before left it (on after the built-in texts, off
// after a script file ran, on again from the system file's runner).
TEST_F(ScriptUpdateTest, PreferenceScriptsThatDoNotExistRunNothing)
{
    // The last two rows differ only in whether the system file exists, so the flag's change from
    // false to true is that file's doing.
    const struct
    {
        const char* mEngineScript;
        const char* mSystemFile;
        bool mCollecting;
    } rows[] = {
        {"missing.lua", "", true},
        {"engine.lua", "", false},
        {"engine.lua", "missing.lua", false},
        {"engine.lua", "system.lua", true},
    };
    static PropertySet prefs;
    ScriptManager::SetPreferenceSource([]() -> PropertySet* { return &prefs; });
    for (const auto& row : rows)
    {
        Files().clear();
        Files()["engine.lua"] = EncipherText("x = 1");
        Files()["system.lua"] = EncipherText("y = 1");
        prefs.SetKeyValue(Symbol("Engine Script"), row.mEngineScript);
        prefs.SetKeyValue(Symbol("LUA System File"), row.mSystemFile);
        ScriptManager::Initialize(true, true);
        L = ScriptManager::GetState();
        ASSERT_NE(L, nullptr);
        lua_getglobal(L, "_krbCollectGlobals");
        EXPECT_EQ(lua_toboolean(L, -1) != 0, row.mCollecting) << row.mEngineScript << " " << row.mSystemFile;
        lua_settop(L, 0);
    }
    ScriptManager::SetPreferenceSource(nullptr);
}

// ---- job-completion callbacks ----

std::vector<uint32_t> sScriptUpdateRan;
void ScriptUpdateRecord(uint32_t value)
{
    sScriptUpdateRan.push_back(value);
}

class JobCallbackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sScriptUpdateRan.clear();
        JobCallbackQueues::Create();
        mpQueues = JobCallbackQueues::Get();
    }
    void TearDown() override { JobCallbackQueues::Destroy(); }
    JobCallbackQueues* mpQueues = nullptr;
};

TEST_F(JobCallbackTest, FinishedJobsQueueAtOnceAndRunInOrder)
{
    Ptr<JobCallback> a, b;
    // With no job to wait for, the callback is queued during this call. The last two arguments are
    // the value handed to the function and the queue index.
    mpQueues->CreateCallback(a, JobHandle::None(), ScriptUpdateRecord, 1, 0);
    mpQueues->CreateCallback(b, JobHandle::None(), ScriptUpdateRecord, 2, 0);
    EXPECT_EQ(mpQueues->GetCount(0), 2);
    EXPECT_TRUE(sScriptUpdateRan.empty());
    mpQueues->RunCallbacks(0);
    EXPECT_EQ(sScriptUpdateRan, (std::vector<uint32_t>{1, 2}));
    mpQueues->RunCallbacks(0);
    EXPECT_EQ(sScriptUpdateRan.size(), 2u);
    // Another queue index is never queued.
    Ptr<JobCallback> c;
    mpQueues->CreateCallback(c, JobHandle::None(), ScriptUpdateRecord, 3, 7);
    EXPECT_EQ(mpQueues->GetCount(0) + mpQueues->GetCount(1), 0);
    EXPECT_EQ(c->mRefCount, 1) << "held by the reference alone, so freed with it";
}

TEST_F(JobCallbackTest, WaitAndRunTakesAQueuedCallbackOutOfTheQueue)
{
    Ptr<JobCallback> a;
    mpQueues->CreateCallback(a, JobHandle::None(), ScriptUpdateRecord, 5, 1);
    EXPECT_EQ(mpQueues->GetCount(1), 1);
    // Runs the callback and also unlinks it; otherwise the RunCallbacks below would run it again
    // and record 5 twice.
    mpQueues->WaitAndRun(a, 1);
    EXPECT_EQ(sScriptUpdateRan, (std::vector<uint32_t>{5}));
    EXPECT_EQ(mpQueues->GetCount(1), 0);
    mpQueues->RunCallbacks(1);
    EXPECT_EQ(sScriptUpdateRan.size(), 1u);
    Ptr<JobCallback> none;
    // An empty reference is accepted here; the check is simply that the call returns.
    mpQueues->WaitAndRunIfSet(none, 0);
}

TEST_F(JobCallbackTest, ReferenceDroppedBeforeTheQueueDrainsStillRuns)
{
    {
        // The inner scope gives up the caller's reference before the queue runs, so the queue's
        // own reference has to keep the callback alive.
        Ptr<JobCallback> a;
        mpQueues->CreateCallback(a, JobHandle::None(), ScriptUpdateRecord, 9, 0);
    }
    mpQueues->RunCallbacks(0);
    EXPECT_EQ(sScriptUpdateRan, (std::vector<uint32_t>{9}));
}

TEST_F(JobCallbackTest, DestroyDropsQueuedCallbacksWithoutRunningThem)
{
    Ptr<JobCallback> a;
    mpQueues->CreateCallback(a, JobHandle::None(), ScriptUpdateRecord, 1, 0);
    EXPECT_EQ(a->mRefCount, 2) << "the queue's and the reference's";
    JobCallbackQueues::Destroy();
    EXPECT_EQ(a->mRefCount, 1) << "only the reference is left";
    EXPECT_TRUE(sScriptUpdateRan.empty());
    // TearDown destroys the queues again, so a new set is made to keep each Destroy paired with a
    // Create.
    JobCallbackQueues::Create();
    mpQueues = JobCallbackQueues::Get();
}

} // namespace
