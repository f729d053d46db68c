/*
 * Runs script snippets against the engine's script functions and compares their results, as texts,
 * with the engine state behind them. The fixture puts a hand-driven millisecond clock and
 * recording service callbacks under the script API before a script scope starts, and takes them
 * away after it ends. A test moves time by adding to the clock and ticking the frame clock, then
 * lets the script manager's update resume waiting threads. What scripts ask of the host lands in
 * one shared record that every set-up clears. The last test goes the other way and runs engine
 * shutdown steps to see which callbacks reach the script.
 */
#include "ScriptApiTestUtil.h"
#include <functional>
#include "core/Heap.h"
#include "dialog/Dlg.h"
#include "platform/EngineLife.h"
#include "platform/FrameClock.h"
#include "script_api/ScriptApiState.h"

namespace {

// Grows across tests, as no set-up puts it back to 0; the timing tests therefore call Rebase
// before their first tick.
uint32_t sNowMs = 0;
uint32_t Now()
{
    return sNowMs;
}

// The byte counts start at -1 because 0 is a legitimate request: MemoryReclaimHeap('x') must reach
// the service with 0 bytes, which differs from no call at all.
struct Reclaimed
{
    int64_t mHeapBytes = -1;
    int32_t mCategory = 0;
    int64_t mVideoBytes = -1;
    int32_t mQuits = 0;
    int32_t mQuitCode = 0;
};
// Static, so that the service lambdas can write to it without capturing anything.
Reclaimed sReclaimed;

class EngineScriptApiTest : public ScriptScope
{
protected:
    void SetUp() override
    {
        GameEngine::ResetForTests();
        FrameClock::ResetState();
        FrameClock::SetTimeSource(&Now);
        ScriptApiState::ResetForTests();
        sReclaimed = Reclaimed();
        ScriptApiServices& services = ScriptApiState::Services();
        // Assigning a fresh set empties the services not filled in below, such as PatchSetExists
        // and GetPrefs, which single tests install for themselves.
        services = ScriptApiServices();
        services.ReclaimHeapMemory = [](int64_t bytes, int32_t category, bool, bool) {
            sReclaimed.mHeapBytes = bytes;
            sReclaimed.mCategory = category;
        };
        services.ReclaimVideoMemory = [](int64_t bytes, bool) { sReclaimed.mVideoBytes = bytes; };
        services.PostQuit = [](int32_t code) {
            ++sReclaimed.mQuits;
            sReclaimed.mQuitCode = code;
        };
        // Comes last, so that the script scope starts with the clock and the services already in
        // place.
        ScriptScope::SetUp();
    }
    void TearDown() override
    {
        // Undoes the set-up from the script side first: the services and the clock are still there
        // while the script scope closes.
        ScriptScope::TearDown();
        // Must not be left out: the GetPrefs lambda of one test reads a pointer to a PropertySet
        // that lives only as long as that test's body.
        ScriptApiState::Services() = ScriptApiServices();
        ScriptApiState::ResetForTests();
        FrameClock::SetTimeSource(nullptr);
        FrameClock::ResetState();
        GameEngine::ResetForTests();
    }
};

TEST_F(EngineScriptApiTest, TimeScaleIsClampedAndRestartsTheAverage)
{
    struct Row
    {
        const char* code;
        float stored;
    };
    // The stored scale is held to 0 to 10, with 10 itself allowed: -1 gives 0 and 25 gives 10.
    // Text that reads as a number counts as that number.
    const Row rows[] = {{"SetTimeScale(-1)", 0.0f}, {"SetTimeScale(25)", 10.0f}, {"SetTimeScale(10)", 10.0f},
                        {"SetTimeScale(0.5)", 0.5f}, {"SetTimeScale('abc')", 0.0f} /* a word reads 0 */,
                        {"SetTimeScale('2')", 2.0f}};
    for (const Row& row : rows)
    {
        EXPECT_EQ(Run(row.code), Results{}) << row.code;
        EXPECT_EQ(FrameClock::GetTimeScale(), row.stored) << row.code;
    }
}

TEST_F(EngineScriptApiTest, FrameQueriesReadTheClock)
{
    Run("SetTimeScale(1)");
    FrameClock::Rebase();
    for (int i = 0; i < 3; ++i)
    {
        // 50 ms stays under the tenth of a second a frame may add, so at scale 1 the frame time is
        // the full 0.05 s.
        sNowMs += 50;
        FrameClock::Tick();
    }
    Results r = Run("return EngineGetFrameNumber(), GetFrameNumber(), GetFrameTime(), GetTotalTime()");
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0], r[1]);
    EXPECT_EQ(r[0], std::to_string(FrameClock::GetFrameNumber()));
    EXPECT_NEAR(std::stod(r[2]), 0.05, 1e-6);
    EXPECT_NEAR(std::stod(r[3]), FrameClock::GetTotalTime(), 1e-6);
    EXPECT_NEAR(std::stod(Run("return GetAverageFrameTime()")[0]), FrameClock::GetAverageFrameTime(), 1e-6);
}

// Threads that call Sleep in one frame, at different points of it: before the frame's pass (a
// thread started then), in the pass (a thread it resumes) and after their turn in it (threads that
// one starts, which the pass reaches later), with sleeps of several lengths. Each wakes on the
// first frame by which the game time since its call has reached its sleep, and GetTotalTime says
// the same: 33 ms frames give 0.5 s in 16 frames (0.528 s), never 15 (0.495 s).
TEST_F(EngineScriptApiTest, SleepsBegunInOneFrameWakeWhenTheirGameTimeHasPassed)
{
    FrameClock::Rebase();
    // The tick comes before the update, so threads resumed in the pass already read the new
    // frame's number and time.
    const auto frame = [] {
        sNowMs += 33;
        FrameClock::Tick();
        ScriptManager::Update();
    };
    frame();
    // Advances the clock without running the pass, so that the threads started next begin inside a
    // frame whose pass is still to come.
    sNowMs += 33;
    FrameClock::Tick();
    Run(R"lua(
woke = {}
function sleeper(name, seconds)
  local frame, time = GetFrameNumber(), GetTotalTime()
  Sleep(seconds)
  woke[name] = {GetFrameNumber() - frame, GetTotalTime() - time}
end
ThreadStart(sleeper, "before the pass", 0.5)
ThreadStart(sleeper, "before the pass, short", 0.25)
ThreadStart(sleeper, "before the pass, none", 0)
ThreadStart(sleeper, "before the pass, under a frame", 0.02)
ThreadStart(function()
  Yield()
  ThreadStart(sleeper, "started in the pass", 0.5)
  ThreadStart(sleeper, "started in the pass, short", 0.1)
  ThreadStart(sleeper, "started in the pass, long", 1)
  sleeper("resumed by the pass", 0.5)
end)
-- A thread after it, so that the pass goes on to the threads started in it.
ThreadStart(function() Yield() end)
)lua");
    // The pass of that same frame: it resumes the yielded thread, which starts three more sleepers
    // and then sleeps itself, all at the same frame number and game time as the first group.
    ScriptManager::Update();
    // 40 frames make 1.32 s, enough for the longest sleep, which ends after 31 frames (1.023 s; 30
    // give only 0.99 s).
    for (int i = 0; i < 40; ++i)
        frame();
    const struct
    {
        const char* mpName;
        double mSeconds;
        int mFrames; // of 33 ms: the fewest whose time reaches the sleep
    } rows[] = {
        {"before the pass", 0.5, 16},    {"before the pass, short", 0.25, 8},  {"before the pass, none", 0, 0},
        {"before the pass, under a frame", 0.02, 1}, // not in the frame it began in, with no time passed
        {"started in the pass", 0.5, 16}, {"started in the pass, short", 0.1, 4}, {"started in the pass, long", 1, 31},
        {"resumed by the pass", 0.5, 16},
    };
    for (const auto& row : rows)
    {
        // A sleeper that never woke has no entry, and the expression then still returns two
        // values, both nil, so the failure shows up as a wrong frame count under the row's name.
        const Results woke = Run(std::string("local w = woke['") + row.mpName + "'] return w and w[1], w and w[2]");
        ASSERT_EQ(woke.size(), 2u) << row.mpName;
        EXPECT_EQ(woke[0], std::to_string(row.mFrames)) << row.mpName;
        // std::stod throws on "nil"; -1 instead fails both checks below in the ordinary way.
        const double elapsed = woke[1] == "nil" ? -1 : std::stod(woke[1]);
        EXPECT_NEAR(elapsed, row.mFrames * 0.033, 1e-4) << row.mpName;
        EXPECT_GE(elapsed + 1e-6, row.mSeconds) << row.mpName;
    }
}

// Game time takes each frame's real time, but at most a tenth of a second, and none at all from a
// frame over 5 s: a sleep and GetTotalTime both run on game time, so behind the clock in slow frames.
TEST_F(EngineScriptApiTest, GameTimeTakesAtMostATenthOfASecondAFrame)
{
    // The clock may stand at any value left by earlier tests, so the measurement starts from here.
    FrameClock::Rebase();
    sNowMs += 33;
    FrameClock::Tick();
    Run(R"lua(
ThreadStart(function()
  local frame, time = GetFrameNumber(), GetTotalTime()
  Sleep(0.45)
  woke = {GetFrameNumber() - frame, GetTotalTime() - time}
end)
)lua");
    // Runs the pass of the frame in which the sleep began; no game time has passed yet, so the
    // thread stays asleep.
    ScriptManager::Update();
    Results steps;
    // Game time after each frame is 0.1, 0.2, 0.2, 0.3, 0.4, 0.5 and 0.6 s. The 0.45 s sleep is
    // still short at the fifth frame and ends at the sixth with 0.50 s, although the real clock
    // has by then moved 7.25 s.
    for (uint32_t milliseconds : {250u, 250u, 6000u, 250u, 250u, 250u, 250u})
    {
        sNowMs += milliseconds;
        FrameClock::Tick();
        ScriptManager::Update();
        steps.push_back(Run("return string.format('%.2f', GetFrameTime())")[0]);
    }
    EXPECT_EQ(steps, (Results{"0.10", "0.10", "0.00", "0.10", "0.10", "0.10", "0.10"}));
    EXPECT_EQ(Run("return woke[1], string.format('%.2f', woke[2])"), (Results{"6", "0.50"}));
}

TEST_F(EngineScriptApiTest, ResetCodeAndUserBits)
{
    // The cases share one state and run in order, so bits set in one are seen by the next. Only 0
    // to 7 are user bits; setting any other number changes nothing and reading it gives false.
    // Fractions are dropped, so 3.9 clears bit 3, and bit 7 outlives ResetEngine.
    RunCases({
                 {"return GetResetCode()", {"1"}},
                 {"SetResetUserBit(3, true); return GetResetUserBit(3), GetResetUserBit(2)", {"true", "false"}},
                 {"SetResetUserBit(8, true); return GetResetUserBit(8), GetResetUserBit(-1)", {"false", "false"}},
                 // 2^32 is no bit number, not bit 0 again.
                 {"SetResetUserBit(2^32, true); return GetResetUserBit(0), GetResetUserBit(2^32), GetResetUserBit(-2^32)",
                  {"false", "false", "false"}},
                 {"SetResetUserBit(3.9, false); return GetResetUserBit(3)", {"false"}},
                 {"SetResetUserBit(7, true); return GetResetUserBit(7)", {"true"}},
                 {"ResetEngine(); return GetResetCode(), GetNeedResetEngine(), GetResetUserBit(7)", {"2", "false", "true"}},
             },
             &Run);
    EXPECT_TRUE(GameEngine::IsResetRequested());
    // User bit 8+7 = bit 15 is kept beside the reset kind.
    EXPECT_EQ(GameEngine::GetResetCode() & 0xFF70u, 0x8020u);
}

TEST_F(EngineScriptApiTest, QuitKeepsItsArguments)
{
    // The arguments come back unchanged as results, and the 5 is not used as the exit code:
    // exactly one quit is posted, with code 1.
    EXPECT_EQ(Run("return EngineQuit(5, 'x')"), (Results{"5", "x"}));
    EXPECT_EQ(sReclaimed.mQuits, 1);
    EXPECT_EQ(sReclaimed.mQuitCode, 1);
    EXPECT_EQ(Run("return EngineFlushCache(1, 2)"), (Results{"1", "2"}));
    EXPECT_EQ(Run("return GarbageCollect('a')"), (Results{"a"}));
    EXPECT_EQ(Run("return DbgSetFixedTimeStep(3)"), Results{});
}

TEST_F(EngineScriptApiTest, BuildVersionTexts)
{
    // The second, equal text and the empty one add nothing, so three calls leave one entry. That
    // entry holds the altered text, not the one passed in.
    RunCases({
                 {"GameEngine_AddBuildVersionInfo('v1 episode_number not specified!')", {}},
                 {"GameEngine_AddBuildVersionInfo('v1 episode_number not specified!')", {}},
                 {"GameEngine_AddBuildVersionInfo('')", {}},
                 {"local t = GameEngine_GetBuildVersionInfo() return #t, t[1]", {"1", "v1 101*!"}},
             },
             &Run);
    // With the entry already there this offers 71 texts to a list that holds at most 64. The
    // earliest stay in their places and the surplus is what gets lost, as the checks on the first
    // two entries show.
    for (int i = 0; i < 70; ++i)
        Run("GameEngine_AddBuildVersionInfo('text number " + std::to_string(i) + "')");
    Results r = Run("local t = GameEngine_GetBuildVersionInfo() return #t, t[1], t[2]");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_LE(std::stoi(r[0]), 64);
    EXPECT_EQ(r[1], "v1 101*!");
    EXPECT_EQ(r[2], "text number 0");
}

TEST_F(EngineScriptApiTest, MemoryFiguresUse64Bits)
{
    struct Row
    {
        const char* code;
        int64_t bytes;
    };
    // The argument is in megabytes, cut to a whole number before scaling: 1.9 becomes 1, or
    // 1048576 bytes. 2048 gives 2147483648, one more than a signed 32-bit integer holds, so the
    // shift must be done in 64 bits. Negative amounts ask for 0.
    const Row rows[] = {{"MemoryReclaimHeap(1.9)", 1048576},
                        {"MemoryReclaimHeap(2048)", int64_t(2048) << 20},
                        {"MemoryReclaimHeap(4095)", int64_t(4095) << 20},
                        {"MemoryReclaimHeap('x')", 0}, // a word reads 0
                        {"MemoryReclaimHeap()", 0},
                        {"MemoryReclaimHeap(-5)", 0}};
    for (const Row& row : rows)
    {
        Run(row.code);
        EXPECT_EQ(sReclaimed.mHeapBytes, row.bytes) << row.code;
        // The record starts with category 0, so -1 can only have come through the service call.
        EXPECT_EQ(sReclaimed.mCategory, -1);
    }
    Run("MemoryReclaimVram(3000)");
    EXPECT_EQ(sReclaimed.mVideoBytes, int64_t(3000) << 20);
    // The tolerance is relative to the budget, because the figure passes through its text form on
    // the way back.
    double expected = static_cast<double>(Heap::GetBudget()) / (1024.0 * 1024.0);
    EXPECT_NEAR(std::stod(Run("return GetHeapSizeMB()")[0]), expected, expected * 1e-6);
}

TEST_F(EngineScriptApiTest, NamesAndIdentity)
{
    // No PatchSetExists service is installed yet, so the sub-project query answers false even for
    // the path that is found further down.
    RunCases({
                 {"return GameGetName()", {""}},
                 {"GameSetName('Quillet') return GameGetName()", {"Quillet"}},
                 {"ProjectSetID(42.7)", {}},
                 {"GameSetPermitsManualSaves(false)", {}},
                 {"return GetProjectName()", {""}},
                 {"return GetSubProjectExists('Packs/Extra/file.lua')", {"false"}},
                 {"SetSubProject(1)", {}},
             },
             &Run);
    EXPECT_EQ(ScriptApiState::GetProjectId(), 42);
    // New dialogs and language databases take the id the script set.
    {
        Dlg dialog;
        LanguageDB database;
        EXPECT_EQ(dialog.mProjectID, 42u);
        EXPECT_EQ(database.mProjectID, 42u);
    }
    // Takes the id away from 42 again, since newly made dialogs and databases pick it up.
    Run("ProjectSetID(0)");
    EXPECT_FALSE(ScriptApiState::GetPermitsManualSaves());

    // Static for the sake of the lambda, which captures nothing; cleared because a static keeps
    // its contents if the test is run again in the same process.
    static std::vector<std::string> sAsked;
    sAsked.clear();
    // Is asked about one folder name, not the whole path: "Packs/Extra/file.lua" asks for "Extra",
    // a bare name asks for itself, and the backslash path asks for "Other". Each script call makes
    // exactly one query.
    ScriptApiState::Services().PatchSetExists = [](const Symbol& name) {
        sAsked.push_back(name.AsDecimalString().c_str());
        return name == Symbol("Extra");
    };
    RunCases({
                 {"return GetSubProjectExists('Packs/Extra/file.lua')", {"true"}},
                 {"return GetSubProjectExists('Extra')", {"true"}},
                 {"return GetSubProjectExists('C:\\\\Games\\\\Other\\\\x')", {"false"}},
             },
             &Run);
    EXPECT_EQ(sAsked.size(), 3u);
    EXPECT_EQ(sAsked[2], std::string(Symbol("Other").AsDecimalString().c_str()));
}

TEST_F(EngineScriptApiTest, ProjectNameComesFromThePreferencesOnce)
{
    // A static pointer lets the lambda reach the local property set without a capture.
    static PropertySet* spPrefs = nullptr;
    PropertySet prefs;
    spPrefs = &prefs;
    ScriptApiState::Services().GetPrefs = [] { return spPrefs->GetHandle(); };
    // An empty name is not remembered: the lookup is made again and finds the name set on the next
    // line. Once a name has been found it stays, whatever the preferences say later.
    EXPECT_EQ(Run("return GetProjectName()"), Results{""});
    prefs.SetKeyValue(Symbol("Project Name"), "Quillet");
    EXPECT_EQ(Run("return GetProjectName()"), Results{"Quillet"});
    prefs.SetKeyValue(Symbol("Project Name"), "Other");
    EXPECT_EQ(Run("return GetProjectName()"), Results{"Quillet"});
}

TEST_F(EngineScriptApiTest, CallbacksAndPostUpdateSwitch)
{
    Run("calls = '' function OnQuit() calls = calls .. 'quit;' end "
        "function OnSuspend(s) calls = calls .. tostring(s) .. ';' end");
    Run("RegisterShutdownCallback('OnQuit') RegisterSuspendCallback('OnSuspend') SetDoPostUpdateScriptCall(true)");
    ScriptApiState::CallShutdownCallback();
    ScriptApiState::CallSuspendCallback(true);
    ScriptApiState::CallSuspendCallback(false);
    EXPECT_EQ(Run("return calls"), Results{"quit;true;false;"});
    EXPECT_TRUE(ScriptApiState::GetDoPostUpdateScriptCall());
    // A function value is accepted in place of a name.
    Run("RegisterSuspendCallback(function(s) calls = 'direct' end) RegisterShutdownCallback('')");
    ScriptApiState::CallShutdownCallback();
    ScriptApiState::CallSuspendCallback(true);
    EXPECT_EQ(Run("return calls"), Results{"direct"});
    // A state made afresh never sees the old references.
    ScriptManager::Initialize(false, false);
    // In the new state the global is undefined. Had the old callback still run, it would have set
    // it to 'direct'.
    ScriptApiState::CallSuspendCallback(true);
    EXPECT_EQ(Run("return calls"), Results{"nil"});
}

} // namespace

namespace {

// Runs a single step of the shutdown table by name, without the others. It returns void because
// the ASSERT macros need that; when one fails, only this helper is left and the calling test goes
// on.
void RunShutdownStep(const char* name)
{
    const EngineStepTable& steps = GameEngine::GetShutdownSteps();
    const int32_t index = steps.Find(name);
    ASSERT_GE(index, 0) << name;
    ASSERT_TRUE(steps.Get(index).mAction) << name;
    steps.Get(index).mAction();
}

// What the engine does with the callbacks, switches and requests scripts give it.
TEST_F(EngineScriptApiTest, EngineHonoursWhatScriptsAsk)
{
    // Each row runs its script, then its engine action, and then compares the script global
    // "calls" with the last field.
    const struct
    {
        const char* mName;
        const char* mScript;
        // Receives the fixture as a parameter, so that rows can run further script without
        // capturing it.
        std::function<void(ScriptScope&)> mEngine;
        const char* mCalls;
    } rows[] = {
        {"the frame's post-update step sees the switch", "SetDoPostUpdateScriptCall(true)",
         [](ScriptScope&) { EXPECT_TRUE(ScriptManager::GetDoPostUpdateScriptCall()); }, ""},
        {"engine shutdown calls the shutdown callback", "RegisterShutdownCallback('OnQuit')",
         [](ScriptScope&) { RunShutdownStep("Shutdown Callback"); }, "quit;"},
        // As a script thread of its own, with one value (nil): what follows a wait in it never runs.
        {"the shutdown callback runs as a script thread",
         "function OnThreadedQuit(...) calls = select('#', ...) .. tostring((...)) .. tostring(GetCurrentThread() ~= nil) "
         "Sleep(1) calls = calls .. ';after the wait' end RegisterShutdownCallback('OnThreadedQuit')",
         [](ScriptScope&) { RunShutdownStep("Shutdown Callback"); }, "1niltrue"},
        {"a number names the suspend callback as its text does", "_G['42'] = OnSuspend RegisterSuspendCallback(42)",
         [](ScriptScope&) { ScriptApiState::CallSuspendCallback(true); }, "true;"},
        {"engine shutdown releases the suspend callback", "RegisterSuspendCallback('OnSuspend')",
         [](ScriptScope&) {
             RunShutdownStep("Release Suspend Callback");
             ScriptApiState::CallSuspendCallback(true);
         },
         ""},
        {"a fresh state never calls the old state's reference", "RegisterSuspendCallback('OnSuspend')",
         [](ScriptScope& scope) {
             ScriptManager::Initialize(false, false);
             // The new state has lost the earlier globals, so they are defined again. Registering
             // another callback here puts a fresh reference in the new state; a leftover suspend
             // reference that happened to match it would run OnQuit and leave "quit;".
             scope.Run("calls = '' function OnQuit() calls = calls .. 'quit;' end RegisterShutdownCallback('OnQuit')");
             ScriptApiState::CallSuspendCallback(true);
         },
         ""},
        // Read before the restart: once restarted, any allocation's step may collect it.
        {"a full collection asked for while the collector is stopped collects nothing, one after the restart does",
         "",
         [](ScriptScope& scope) {
             ScriptManager::CollectGarbage(100);
             // Nothing keeps the new table, so it is garbage at once, and its finalizer writes to
             // "calls" when a collection really takes it.
             scope.Run("setmetatable({}, {__gc = function() calls = calls .. 'gc;' end}) GarbageCollect()");
             EXPECT_EQ(scope.Run("return calls"), Results{""}) << "while stopped";
             ScriptManager::CollectGarbage(200);
             scope.Run("GarbageCollect()");
         },
         "gc;"},
    };
    for (const auto& row : rows)
    {
        // Every row gets a state of its own, so "calls" and the two callbacks have to be defined
        // anew before its script runs.
        ScriptManager::Initialize(false, false);
        Run("calls = '' function OnQuit() calls = calls .. 'quit;' end "
            "function OnSuspend(s) calls = calls .. tostring(s) .. ';' end");
        Run(row.mScript);
        row.mEngine(*this);
        EXPECT_EQ(Run("return calls"), Results{row.mCalls}) << row.mName;
        // Drops the row's callbacks while the state they belong to still exists; the next row
        // replaces that state.
        ScriptApiState::ReleaseScriptReferences();
        // The first row turns this switch on; it is put back so that later rows start with it off.
        ScriptManager::SetDoPostUpdateScriptCall(false);
    }
}

} // namespace
