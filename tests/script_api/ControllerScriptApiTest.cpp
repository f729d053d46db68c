// The playback-controller script functions through Lua: finding by name (the newest of several),
// the getters' answers for a missing controller, the state bits, time, priority, parent and
// fades as scripts see them, and the script error for an argument that is no engine object.
#include "ScriptApiTestUtil.h"

#include "animation/PlaybackController.h"
#include "animation/AnimationEngineSteps.h"
#include "chore/Chore.h"
#include "chore/ChoreInst.h"
#include "script/ScriptThread.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/TypeRegistrar.h"

namespace
{
class ControllerScriptApiTest : public ScriptScope
{
protected:
    Ptr<PlaybackController> Make(const char* name, float length)
    {
        Ptr<PlaybackController> controller(new PlaybackController());
        controller->SetName(Symbol(name));
        controller->SetLength(length);
        return controller;
    }
    static int32_t ScriptErrors() { return ScriptManager::GetReportCount("ScriptError"); }
};

TEST_F(ControllerScriptApiTest, FindGivesTheNewestOfTheNameAndTheSameTableEachTime)
{
    Ptr<PlaybackController> older = Make("wave", 3.0f);
    Ptr<PlaybackController> newer = Make("wave", 8.0f);
    Ptr<PlaybackController> other = Make("other", 5.0f);
    Ptr<PlaybackController> unnamed(new PlaybackController());
    RunCases({{"return ControllerGetLength(ControllerFind('wave'))", {"8"}},
              {"return ControllerFind('wave') == ControllerFind('wave')", {"true"}},
              {"return ControllerFind('nothing'), ControllerFind(nil), ControllerFind({})", {"nil", "nil", "nil"}},
              {"return ControllerGetLength(ControllerFind('other'))", {"5"}}},
             &Run);
}

// Missing controllers: a nil argument (no error) and a number (a script error each).
TEST_F(ControllerScriptApiTest, AMissingControllerGivesTheTablesAnswers)
{
    const int32_t before = ScriptErrors();
    RunCases({{"return ControllerGetLength(nil), ControllerGetTime(nil), ControllerGetContribution(nil)", {"nil", "0", "0"}},
              {"return ControllerIsPlaying(nil), ControllerIsPaused(nil), ControllerGetPriority(nil)",
               {"false", "false", "nil"}},
              {"return ControllerGetParent(nil), ControllerGetChore(nil)", {"nil", "nil"}},
              {"ControllerKill(nil) ControllerSetTime(nil, 2) ControllerWait(nil) return 1", {"1"}}},
             &Run);
    EXPECT_EQ(ScriptErrors(), before);
    RunCases({{"return ControllerGetTime(5)", {"0"}}, {"return ControllerGetLength('x')", {"nil"}}}, &Run);
    EXPECT_EQ(ScriptErrors(), before + 2);
}

TEST_F(ControllerScriptApiTest, TimeLengthAndTheTimeSetBit)
{
    Ptr<PlaybackController> controller = Make("c", 8.0f);
    RunCases({{"c = ControllerFind('c') ControllerSetTimePercent(c, 0.25) return ControllerGetTime(c)", {"2"}}}, &Run);
    EXPECT_EQ(controller->mFlags & PlaybackController::eFlagTimeSet, 0u);
    RunCases({{"ControllerSetTime(c, 3) return ControllerGetTime(c)", {"3"}},
              {"ControllerSetLength(c, 4) return ControllerGetLength(c)", {"4"}}},
             &Run);
    EXPECT_NE(controller->mFlags & PlaybackController::eFlagTimeSet, 0u);
    RunCases({{"ControllerSetTimeScale(c, -2) return 1", {"1"}}}, &Run);
    EXPECT_EQ(controller->mTimeScale, -2.0f);
}

TEST_F(ControllerScriptApiTest, StateBitsAreSetAndCleared)
{
    Ptr<PlaybackController> controller = Make("c", 1.0f);
    const struct
    {
        const char* mpFunction;
        uint32_t mBit;
    } cases[] = {{"ControllerSetLooping", 0x40},         {"ControllerSetMirrored", 0x8000000},
                 {"ControllerSetEndPause", 0x20000},     {"ControllerDisableTimeSync", 0x8000},
                 {"ControllerSetVoice", 0x2000},         {"ControllerSetMusic", 0x10000},
                 {"ControllerSetAmbient", 0x80000},      {"ControllerSetLanguage", 0x2000},
                 {"ControllerDrift", 0x40000}};
    for (const auto& c : cases)
    {
        Run(std::string(c.mpFunction) + "(ControllerFind('c'), true)");
        EXPECT_EQ(controller->mFlags & c.mBit, c.mBit) << c.mpFunction;
        Run(std::string(c.mpFunction) + "(ControllerFind('c'), false)");
        EXPECT_EQ(controller->mFlags & c.mBit, 0u) << c.mpFunction;
    }
    // The language bit is the voice bit.
    Run("ControllerSetLanguage(ControllerFind('c'), true) ControllerSetVoice(ControllerFind('c'), false)");
    EXPECT_EQ(controller->mFlags & 0x2000u, 0u);
}

TEST_F(ControllerScriptApiTest, PlayStopPriorityNameAndParent)
{
    Ptr<PlaybackController> parent = Make("parent", 1.0f);
    Ptr<PlaybackController> child = Make("child", 1.0f);
    child->SetParent(parent.Get());
    RunCases({{"c = ControllerFind('child') p = ControllerFind('parent') return ControllerIsPlaying(c)", {"false"}},
              {"ControllerPlay(c) return ControllerIsPlaying(c), ControllerIsPaused(c)", {"true", "false"}},
              {"ControllerStop(c) return ControllerIsPlaying(c)", {"false"}},
              {"ControllerPause(p) return ControllerIsPaused(c)", {"true"}},
              {"ControllerSetPriority(c, 2.9) local a = ControllerGetPriority(c) ControllerSetPriority(c, -2.9) "
               "return a, ControllerGetPriority(c)",
               {"2", "-2"}},
              {"return ControllerGetParent(c) == p, ControllerGetParent(c, false) == p", {"true", "true"}},
              {"return ControllerGetParent(p) == p, ControllerGetParent(p, false)", {"true", "nil"}},
              {"ControllerSetName(c, 'renamed') return ControllerFind('renamed') == c, ControllerFind('child')",
               {"true", "nil"}},
              {"return ControllerGetChore(c)", {"nil"}}},
             &Run);
}

// A controller's text is the name its type gives every controller, in double quotes: its own name
// (ControllerSetName, ControllerFind) is not in it.
TEST_F(ControllerScriptApiTest, AControllersTextIsControllerInQuotes)
{
    Ptr<PlaybackController> wave = Make("wave", 1.0f);
    Ptr<PlaybackController> other = Make("other", 1.0f);
    RunCases({{"return tostring(ControllerFind('wave')), tostring(ControllerFind('other'))",
               {"\"Controller\"", "\"Controller\""}},
              {"return 'playing ' .. tostring(ControllerFind('wave'))", {"playing \"Controller\""}}},
             &Run);
}

TEST_F(ControllerScriptApiTest, FadesChooseTheirArguments)
{
    Ptr<PlaybackController> controller = Make("c", 4.0f);
    RunCases({{"c = ControllerFind('c') ControllerFadeTo(c, 0, 0.5, true) "
               "return ControllerGetContribution(c), ControllerIsPaused(c)",
               {"0.5", "true"}},
              {"ControllerSetContribution(c, 0) ControllerFadeIn(c, 2) "
               "return ControllerIsPlaying(c), ControllerIsPaused(c), ControllerGetContribution(c)",
               {"true", "false", "0"}},
              {"ControllerSetVolume(c, 0.25) return ControllerGetContribution(c)", {"0.25"}},
              {"ControllerFadeOut(c, 0) return ControllerIsPlaying(c)", {"false"}}},
             &Run);
    EXPECT_FALSE(controller->IsActive());
}
// A thread waiting on a playing controller goes on when the controller ends (killed here); a
// wait on a stopped controller returns at once.
TEST_F(ControllerScriptApiTest, WaitEndsWithTheControllersEnd)
{
    Ptr<PlaybackController> playing = Make("playing", 1.0f);
    Ptr<PlaybackController> stopped = Make("stopped", 1.0f);
    Run("playing = ControllerFind('playing') stopped = ControllerFind('stopped') ControllerPlay(playing)");
    ScriptManager::RunTextAsThread("ControllerWait(playing) waited = true");
    ScriptManager::RunTextAsThread("ControllerWait(stopped) quick = true");
    EXPECT_EQ(Run("return waited, quick"), (Results{"nil", "true"}));
    lua_State* L = ScriptManager::GetState();
    UpdateScriptThreads(L);
    EXPECT_EQ(Run("return waited"), Results{"nil"});
    playing->Kill();
    UpdateScriptThreads(L);
    EXPECT_EQ(Run("return waited"), Results{"true"});
    KillAllScriptThreads(L);
}
// Two threads wait on one controller; the first, going on inside the controller's end, kills the second, whose wait
// is the next end callback: the second is not resumed, and nothing of it runs after the kill.
TEST_F(ControllerScriptApiTest, AThreadKilledByAnotherWaiterAtTheEndIsNotResumed)
{
    Ptr<PlaybackController> controller = Make("shared", 1.0f);
    Run("shared = ControllerFind('shared') ControllerPlay(shared) "
        "first = ThreadStart(function() ControllerWait(shared) ThreadKill(second) firstDone = true end) "
        "second = ThreadStart(function() ControllerWait(shared) secondDone = true end)");
    EXPECT_EQ(Run("return firstDone, secondDone"), (Results{"nil", "nil"}));
    controller->Kill();
    lua_State* L = ScriptManager::GetState();
    UpdateScriptThreads(L);
    UpdateScriptThreads(L);
    EXPECT_EQ(Run("return firstDone, secondDone, ThreadIsRunning(second)"), (Results{"true", "nil", "false"}));
    KillAllScriptThreads(L);
}

// The waiting thread goes on inside the controller's end, before the frame's pass takes the
// controller's activation away: at that moment it still counts as playing; once the pass is
// over it does not.
TEST_F(ControllerScriptApiTest, AWaitEndsWhileTheControllerStillCountsAsPlaying)
{
    Ptr<PlaybackController> controller = Make("ending", 0.1f);
    Run("ending = ControllerFind('ending') ControllerPlay(ending)");
    ScriptManager::RunTextAsThread("ControllerWait(ending) during = ControllerIsPlaying(ending)");
    lua_State* L = ScriptManager::GetState();
    int frames = 0;
    while (Run("return during") == Results{"nil"} && frames < 20)
    {
        PlaybackController::UpdateAll(0.033f, 0.033f);
        UpdateScriptThreads(L);
        ++frames;
    }
    EXPECT_LT(frames, 20) << "the wait never ended";
    EXPECT_EQ(Run("return during, ControllerIsPlaying(ending)"), (Results{"true", "false"}));
    KillAllScriptThreads(L);
}
// A chore's controller bears the chore's name and gives the chore's handle table; a controller
// that plays no chore gives nil.
TEST_F(ControllerScriptApiTest, GetChoreGivesThePlayedChoresHandle)
{
    RegisterGameTypes();
    RegisterAnimationGameTypes();
    RegisterChoreTypes();
    ResourceAddressRegistry::NameSymbol("played.chore");
    auto* pChore = static_cast<Chore*>(GetMetaClassDescription<Chore>()->New());
    pChore->mName = "played.chore";
    // Not kept: the table frees the chore once the test's handle and the controller let go.
    Handle<Chore> handle = HandleObjectInfoTable::Get()->AddRuntimeObject(
        GetMetaClassDescription<Chore>(), pChore, false, ResourceAddress(Symbol("played.chore"), eResourceScheme_Locator));
    pChore->SetRuntimeHandle(handle);
    Ptr<PlaybackController> controller(new PlaybackController());
    ASSERT_NE(ChoreInstance::Create(*pChore, 0, nullptr, controller.Get(), false, false), nullptr);
    Ptr<PlaybackController> plain = Make("plain", 1.0f);
    RunCases({{"c = ControllerFind('played.chore') return type(ControllerGetChore(c))", {"table"}},
              {"return ControllerGetChore(c) == ControllerGetChore(c), ControllerGetChore(ControllerFind('plain'))",
               {"true", "nil"}}},
             &Run);
    // The chore's handle is a handle of another type: reported, then no controller.
    // (Object errors are reported while a script runs.)
    ScriptManager::SetRunningState(ScriptManager::GetState());
    const int32_t before = ScriptErrors();
    RunCases({{"h = ControllerGetChore(c) ControllerSetLength(h, 9) return ControllerGetLength(h), ControllerGetTime(h)",
               {"nil", "0"}}},
             &Run);
    EXPECT_EQ(ScriptErrors(), before + 3);
    ScriptManager::SetRunningState(nullptr);
    EXPECT_EQ(pChore->mLength, 1.0f);
    controller->Kill();
}

// Fades advance with the controller: smooth runs slow at both ends, linear evenly; halfway
// through both are halfway.
TEST_F(ControllerScriptApiTest, SmoothAndLinearFadesOverTime)
{
    const struct
    {
        const char* mpCall;
        float mAfter;
        double mContribution;
    } cases[] = {{"ControllerFadeOut(c, 2, true)", 0.5f, 1.0 - 0.203125},
                 {"ControllerFadeOut(c, 2, true)", 1.0f, 0.5},
                 {"ControllerFadeOut(c, 2)", 0.5f, 0.75},
                 {"ControllerFadeOut(c, 2, false)", 1.0f, 0.5}};
    for (const auto& c : cases)
    {
        Ptr<PlaybackController> controller = Make("fading", 8.0f);
        controller->Play();
        PlaybackController::UpdateAll(0.033f, 0.033f);
        Run(std::string("c = ControllerFind('fading') ") + c.mpCall);
        PlaybackController::UpdateAll(c.mAfter / 2, c.mAfter / 2);
        PlaybackController::UpdateAll(c.mAfter / 2, c.mAfter / 2);
        EXPECT_NEAR(controller->mEffectiveContribution, c.mContribution, 1e-4) << c.mpCall << " after " << c.mAfter;
        controller->SetName(Symbol("done"));
        controller->Stop();
    }
}

// An immediate fade-out ends the controller without its end callbacks: a waiting thread
// sleeps on.
TEST_F(ControllerScriptApiTest, ImmediateFadeOutLeavesAWaiterWaiting)
{
    Ptr<PlaybackController> controller = Make("quiet", 4.0f);
    Run("q = ControllerFind('quiet') ControllerPlay(q)");
    ScriptManager::RunTextAsThread("ControllerWait(q) woke = true");
    Run("ControllerFadeOut(q, 0)");
    lua_State* L = ScriptManager::GetState();
    for (int frame = 0; frame < 3; ++frame)
    {
        PlaybackController::UpdateAll(0.033f, 0.033f);
        UpdateScriptThreads(L);
    }
    EXPECT_FALSE(controller->IsActive());
    EXPECT_EQ(Run("return woke"), Results{"nil"});
    KillAllScriptThreads(L);
}

// A controller only a script thread kept is gone once the state is made anew (a saved game's
// script, a LoadScript): the next state's scripts do not find it.
TEST_F(ControllerScriptApiTest, AControllerOnlyAThreadHeldIsGoneInTheNextState)
{
    Ptr<PlaybackController> controller = Make("held", 4.0f);
    Run("held = ControllerFind('held') ControllerPlay(held)");
    ScriptManager::RunTextAsThread("ControllerWait(held) woke = true");
    controller = nullptr;
    ScriptManager::Initialize(false, false);
    EXPECT_EQ(Run("return ControllerFind('held')"), Results{"nil"});
    PlaybackController::DeleteUnreferenced();
}
} // namespace
