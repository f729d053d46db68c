// Starting, waiting for, stopping and pausing node-graph dialog runs from scripts, and the
// system switches, on an executor the test installs as the dialog system's.
#include <gtest/gtest.h>

#include "DlgScriptApiTestUtil.h"
#include "core/SystemTimer.h"
#include "dialog/DlgConditions.h"
#include "dialog/DlgManager.h"
#include "script/ScriptThread.h"
#include "script_api/DlgScriptSupport.h"
#include "support/ScriptFunctionNames.h"

using Results = std::vector<std::string>;

namespace
{
// The script engine hooks are plain function pointers and can't capture the fixture, so they reach
// its executor through this pointer. It is set in SetUp and null again after TearDown, which is
// why both hooks test it before use.
DlgExecutor* gpExecutor = nullptr;

// Returns false both when no executor is set and when no run has this id, so a caller can tell
// that nothing will call it back. Otherwise the result is that of the run's own finish callback
// list.
bool AddEndCallback(int32_t id, FunctionBase* pCallback)
{
    Ptr<DlgInstance> run = gpExecutor ? gpExecutor->FindInstance(id) : Ptr<DlgInstance>();
    return run && run->GetFinishCallbacks().Add(pCallback);
}

// Takes a callback off a run's finish list. A run that is already gone, or a missing executor, is
// passed over without a report, because there is no list left to change.
void RemoveEndCallback(int32_t id, const FunctionBase* pProbe)
{
    if (Ptr<DlgInstance> run = gpExecutor ? gpExecutor->FindInstance(id) : Ptr<DlgInstance>())
        run->GetFinishCallbacks().Remove(pProbe);
}
} // namespace

// Base of all the run tests. It offers a ready-made "talk" dialog and a "long" one that stays
// running until a script sets the global release, so a test decides when a run ends. Nothing moves
// by itself: time passes only when a test calls Frame().
class DlgRunScriptApiTest : public DlgScriptApiFixture
{
protected:
    void SetUp() override
    {
        DlgScriptApiFixture::SetUp();
        UseScriptFrames();
        gpExecutor = &mExecutor;
        DlgScript::SetRunExecutor(&mExecutor);
        // The hooks are copied whole and only the two end-callback members are replaced, so every
        // other hook keeps working as before. The untouched copy in mOldHooks is what TearDown
        // puts back.
        mOldHooks = ScriptManager::GetEngineHooks();
        ScriptEngineHooks hooks = mOldHooks;
        hooks.DlgAddEndCallback = &AddEndCallback;
        hooks.DlgRemoveEndCallback = &RemoveEndCallback;
        ScriptManager::SetEngineHooks(hooks);
        t = BuildTalk();
        // "long.dlog": start -> script (holds until the global release is set) -> text "done".
        mLong = AddDlg("long.dlog", mpLong);
        // The global release is nil at first, so "not release" is true and the script yields once
        // per frame. Setting it to true lets the loop end and the run go on to the text node.
        auto* pHold = new DlgNodeScript();
        pHold->mScriptText = "while not release do WaitForNextFrame() end";
        pHold->mbBlocking = true;
        std::vector<DlgNode*> nodes = Chain(*mpLong, {new DlgNodeStart(), pHold, new DlgNodeText()});
        // Only the start node gets a name. It is named before it is indexed, so that scripts can
        // start the run with DlgRun(long, 'begin').
        nodes[0]->SetName(Symbol("begin"));
        mpLong->IndexNode(nodes[0]);
        // Scripts refer to the dialogs by name: these globals hold plain strings, so DlgRun(long,
        // 'begin') is the same call as DlgRun('long', 'begin').
        Do("talk = 'talk' long = 'long'");
    }
    void TearDown() override
    {
        // The registered dialog callbacks are dropped before the runs are stopped, so that
        // stopping them has none of the test's script functions left to call. The executor
        // pointers are cleared only after the stop, while the base fixture, set up first, is torn
        // down last.
        DlgManager::ResetCallbacks();
        mExecutor.StopAllInstances();
        DlgScript::SetRunExecutor(nullptr);
        gpExecutor = nullptr;
        // Hooks, frame sources, the agent remap and the system switches are shared by the whole
        // process. Each is put back here, or a later test would start with what this one left; the
        // switches test, for one, expects the 2.0 system to be off at its start.
        ScriptManager::SetEngineHooks(mOldHooks);
        ScriptManager::SetFrameSources(nullptr, nullptr);
        DlgNodeExchange::ClearChoreAgentRemap();
        ResetDlgSystemVersion();
        ResetDlgSystemSwitchForTests();
        DlgScriptApiFixture::TearDown();
    }

    // One 33 ms frame: script threads, then the dialogs.
    void Frame()
    {
        // The script frame must advance before the threads are updated, since threads in
        // WaitForNextFrame() wait for that change. Dialogs come last, so they see in the same
        // frame what the threads have just done.
        NextScriptFrame();
        UpdateScriptThreads(L());
        mExecutor.Update();
    }

    // Starts a long run and keeps its id in the global "id".
    int32_t StartLong()
    {
        // A start that fails gives -1 through DlgRun itself, and -1 is also returned when the
        // script gives no result, so callers need only check for a value above 0. Each call
        // overwrites the global "id", so the script loses track of an earlier run.
        Results r = Do("id = DlgRun(long, 'begin') return id");
        return r.empty() ? -1 : std::stoi(r[0]);
    }

    // A manager of the test's own: it clears a run's choices and fires the dialog callbacks.
    DlgManager mExecutor;
    // The hooks as they were before SetUp changed them; valid only between SetUp and TearDown.
    ScriptEngineHooks mOldHooks;
    dlgscript::Talk t;
    Dlg* mpLong = nullptr;
    Handle<Dlg> mLong;
};

TEST_F(DlgRunScriptApiTest, RunStartsAtANodeOrAChoiceAndNothingWhenTheReferenceNamesNothing)
{
    // The callback is registered for 'all' node kinds and stays in place through the whole test,
    // so the same function also records the choice's run further down.
    Do("began = {} function Began(d, id) began[#began + 1] = id end DlgSetCallbackNodeBegin('Began', 'all')");
    const int32_t first = StartLong();
    ASSERT_GT(first, 0);
    EXPECT_EQ(Do("return DlgIsRunning(id), DlgRun(long, 'nothing'), DlgRun('missing', 'begin'), DlgRun()"),
              (Results{"true", "-1", "-1", "-1"}));
    // The failed starts made no context: the next run takes the next id.
    EXPECT_EQ(StartLong(), first + 1);
    // The long runs must be gone and the list emptied before the next start. Otherwise their nodes
    // could begin in the coming frame and take the place began[1], which is meant for the choice's
    // first node.
    mExecutor.StopAllInstances();
    Do("began = {} choiceRun = DlgRun(talk, " + Q(t.mpAsk) + ")");
    EXPECT_NE(Do("return choiceRun"), Results{"-1"});
    Frame();
    // The chain of the choice ran, not the choices node's.
    EXPECT_EQ(Do("return began[1]"), Results{Id(t.mpAsked)});
}

TEST_F(DlgRunScriptApiTest, StopResumesAWaitingThreadOnlyWhenItNotifies)
{
    // The second argument decides whether waiting threads are told, and leaving it out counts as
    // true. The third row differs from the second only by an extra 0, and yet the thread goes on.
    struct Case
    {
        const char* mStop;
        bool mResumed;
    } cases[] = {
        {"DlgStop(id)", true},
        {"DlgStop(id, false)", false},
        {"DlgStop(id, false, 0)", true},
        {"DlgStop(id, true)", true},
    };
    for (const Case& c : cases)
    {
        ASSERT_GT(StartLong(), 0);
        // Script globals outlive a case, so a true left by the previous row would hide a thread
        // that was not resumed.
        Do("resumed = false");
        // The thread runs at once up to its first wait, so "resumed" can be checked right after
        // this line to show that DlgWait really holds it.
        ScriptManager::RunTextAsThread("DlgWait(id) resumed = true");
        EXPECT_EQ(Do("return resumed"), Results{"false"}) << c.mStop;
        Do(c.mStop);
        EXPECT_EQ(Do("return DlgIsRunning(id)"), Results{"false"}) << c.mStop;
        // Two frames give a notified thread ample time to go on. They also give weight to the row
        // that expects false: the thread had its chance and still waits.
        Frame();
        Frame();
        EXPECT_EQ(Do("return resumed"), Results{c.mResumed ? "true" : "false"}) << c.mStop;
        // After DlgStop(id, false) the thread is still waiting. It is killed so that it can't set
        // "resumed" during a later row.
        KillAllScriptThreads(L());
    }
}

TEST_F(DlgRunScriptApiTest, WaitingThreadsGoOnInTheFrameTheRunEnds)
{
    ASSERT_GT(StartLong(), 0);
    // Four threads, two of which must hold: one waits on the run already started, the other on a
    // run it starts itself. The unknown id 12345 and the unknown node 'nothing' leave nothing to
    // wait for, so those two finish before any frame has passed.
    ScriptManager::RunTextAsThread("DlgWait(id) waited = true");
    ScriptManager::RunTextAsThread("DlgRunAndWait(long, 'begin') ranAndWaited = true");
    ScriptManager::RunTextAsThread("DlgWait(12345) noWait = true");
    ScriptManager::RunTextAsThread("DlgRunAndWait(long, 'nothing') noRun = true");
    EXPECT_EQ(Do("return waited, ranAndWaited, noWait, noRun"), (Results{"nil", "nil", "true", "true"}));
    // While release is nil no number of frames may end the runs, so both threads must still be
    // waiting after these three.
    for (int i = 0; i < 3; ++i)
        Frame();
    EXPECT_EQ(Do("return waited, ranAndWaited"), (Results{"nil", "nil"}));
    Do("release = true");
    // The limit of 4 keeps a run that never ends from hanging the test. The loop stops in the very
    // frame in which the count reaches 0 and no further frame follows, so the checks below hold
    // only if the waiting threads went on within that frame.
    for (int i = 0; i < 4 && mExecutor.GetInstanceCount() > 0; ++i)
        Frame();
    EXPECT_EQ(mExecutor.GetInstanceCount(), 0);
    EXPECT_EQ(Do("return waited, ranAndWaited, DlgIsRunning(id)"), (Results{"true", "true", "false"}));
    // A wait on an ended run returns at once.
    ScriptManager::RunTextAsThread("DlgWait(id) late = true");
    EXPECT_EQ(Do("return late"), Results{"true"});
}

TEST_F(DlgRunScriptApiTest, PauseResumeStopAfterNodeAndTheUserTable)
{
    ASSERT_GT(StartLong(), 0);
    Frame();
    // Holding the instance itself lets the test compare what the script calls do with the state
    // stored in the run.
    Ptr<DlgInstance> run = mExecutor.FindInstance(std::stoi(Do("return id")[0]));
    ASSERT_TRUE(run);
    bool paused = false;
    Do("DlgPause(id)");
    // An ASSERT, because the lines below use the pointer without testing it.
    ASSERT_NE(run->FindStateProps(), nullptr);
    // Both halves matter: the key must exist and its value must be true. After the resume the key
    // must still be there, now with false, so a resume that merely removed it would fail.
    EXPECT_TRUE(run->FindStateProps()->GetKeyValue(DlgRuntimeKeys::IsPaused(), paused) && paused);
    Do("DlgResume(id)");
    EXPECT_TRUE(run->FindStateProps()->GetKeyValue(DlgRuntimeKeys::IsPaused(), paused) && !paused);
    // Lua compares tables by identity, so the second value is true only if both calls return the
    // very same table and not two equal copies.
    EXPECT_EQ(Do("return type(DlgGetUserTable(id)), DlgGetUserTable(id) == DlgGetUserTable(id), "
                 "DlgGetUserTable(999)"),
              (Results{"table", "true", "nil"}));
    Do("DlgStopAfterNodeCompletes(id)");
    // The mark is read from the innermost instance, the one whose current node is to be the last.
    EXPECT_TRUE(run->GetInnermostInstance()->IsStopAfterNode());
    // Unknown ids change nothing.
    EXPECT_EQ(Do("DlgPause(999) DlgResume(999) DlgStop(999) DlgStopAfterNodeCompletes(999) return DlgIsRunning(id)"),
              Results{"true"});
}

// The mark takes effect: the run ends when its current node completes, or when that node is
// skipped as hidden, and the node after it never begins; a thread waiting on the run goes on.
TEST_F(DlgRunScriptApiTest, StopAfterNodeCompletesEndsTheRunThereAndBeginsNothingAfter)
{
    Do("began = 0 function Began(d, id) began = began + 1 end DlgSetCallbackNodeBegin('Began', 'all')");
    ASSERT_GT(StartLong(), 0);
    Frame();
    EXPECT_EQ(Do("return began"), Results{"2"}) << "the start node and the holding script";
    // The mark is set while the holding script is the current node, and release follows only
    // afterwards. The script is therefore the node that completes, and the text "done" behind it
    // is the one that must not begin.
    Do("DlgStopAfterNodeCompletes(id) waited = false");
    ScriptManager::RunTextAsThread("DlgWait(id) waited = true");
    Do("release = true");
    for (int i = 0; i < 4; ++i)
        Frame();
    // The count stays at 2: a third begin would mean that the text node had started in spite of
    // the mark.
    EXPECT_EQ(Do("return began, DlgIsRunning(id), waited"), (Results{"2", "false", "true"}));

    Dlg* pSkip = nullptr;
    Handle<Dlg> hSkip = AddDlg("skip.dlog", pSkip);
    // The first node is hidden by a visibility script that is always false, so it is skipped and
    // never completes in the usual way. The second is visible and would begin if the skip did not
    // end the run.
    std::vector<DlgNode*> nodes = Chain(*pSkip, {new DlgNodeText(), new DlgNodeText()});
    nodes[0]->SetName(Symbol("hidden"));
    nodes[0]->mVisCond.mScriptVisCond = "false";
    pSkip->IndexNode(nodes[0]);
    // The mark is set before the first frame, while the run still stands before its hidden node.
    // The begin callback from above is still registered, so the count is set back to 0 to cover
    // this run alone.
    Do("began = 0 skip = 'skip' id = DlgRun(skip, 'hidden') DlgStopAfterNodeCompletes(id)");
    EXPECT_EQ(Do("return DlgIsRunning(id)"), Results{"true"});
    Frame();
    Frame();
    EXPECT_EQ(Do("return began, DlgIsRunning(id)"), (Results{"0", "false"})) << "the skipped node stops the run";
}

TEST_F(DlgRunScriptApiTest, WithoutTheDialogSystemEveryRunFunctionGivesItsEmptyResult)
{
    // Only the script functions lose their executor; mExecutor itself lives on. That allows the
    // check at the end that no run was started on it behind their back.
    DlgScript::SetRunExecutor(nullptr);
    // Neither call may hold the thread, as no run could ever end and wake it. "done" is therefore
    // expected without a single frame.
    ScriptManager::RunTextAsThread("DlgWait(1) DlgRunAndWait(long, 'begin') done = true");
    EXPECT_EQ(Do("return DlgRun(long, 'begin'), DlgIsRunning(1), DlgGetUserTable(1), done"),
              (Results{"-1", "false", "nil", "true"}));
    EXPECT_EQ(mExecutor.GetInstanceCount(), 0);
}

TEST_F(DlgRunScriptApiTest, SwitchesRemapsAndFunctionsWithoutEffect)
{
    // The rows run in order and share one state: the system must be reported as off before the
    // last row turns it on. An empty result list means that the function returns no value at all,
    // which is not the same as returning nil.
    struct Case
    {
        std::string mCode;
        Results mResults;
    } cases[] = {
        {"return DlgSetBehaviorAllowEndlessLangAliasChain(1, 2)", {"1", "2"}},
        {"return DlgClearRuntimeState('x', 3)", {"x", "3"}},
        {"return DlgSetTrace(true)", {}},
        {"return DlgCollectAllNodesInChain(talk, 'start')", {"nil"}},
        {"return DlgSetObjUserPropsValue(talk, 'start', 'k', 1)", {"false"}},
        {"return DlgSetNodeIdle(talk, 'start')", {"false"}},
        {"return DlgIs20SystemEnabled()", {"false"}},
        {"DlgEnable20System() return DlgIs20SystemEnabled()", {"true"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Do(c.mCode), c.mResults) << c.mCode;

    // The test flips whatever the default is, so it doesn't depend on the starting value. With
    // true, for example, the script reads "not true" and the default must become false. The old
    // value is put back for later tests.
    const bool before = GetScriptNodeBlockingDefault();
    Do("DlgSetScriptNodeBlockingDefault(not " + std::string(before ? "true" : "false") + ")");
    EXPECT_NE(GetScriptNodeBlockingDefault(), before);
    SetScriptNodeBlockingDefault(before);

    // Calls the script function with the given argument text and writes the resulting map as
    // "from>to;" pairs in the map's own order, so a whole remap can be compared as one string.
    auto remap = [&](const std::string& arguments) {
        Do("DlgSetExchangeChoreAgentRemap(" + arguments + ")");
        std::string text;
        for (const auto& [from, to] : DlgNodeExchange::GetChoreAgentRemap())
            text += std::string(from.c_str()) + ">" + to.c_str() + ";";
        return text;
    };
    // Arguments are read in pairs and a repeated name keeps its last partner: Guide first maps to
    // Host, then to Other. Each call replaces the former map, as the next result holds neither
    // Guide nor Hero.
    EXPECT_EQ(remap("'Guide', 'Host', 'Hero', 'Guest', 'Guide', 'Other'"), "Guide>Other;Hero>Guest;");
    // A table reads as the empty name; numbers are names.
    EXPECT_EQ(remap("7, {}, 'a', 8"), "7>;a>8;");
    EXPECT_EQ(remap("7, '', 'a', 8"), "7>;a>8;");
    // Three arguments don't form pairs, so the result is an empty map, not "a>b;". The entries of
    // the call before are gone as well.
    EXPECT_EQ(remap("'a', 'b', 'c'"), "");
    // Fills the map again, so that the empty result below comes from the call without arguments
    // and not from what was there before.
    remap("'a', 'b'");
    EXPECT_EQ(remap(""), "");
    remap("'a', 'b'");
    Do("DlgClearExchangeChoreAgentRemap()");
    EXPECT_TRUE(DlgNodeExchange::GetChoreAgentRemap().empty());
}

TEST_F(DlgRunScriptApiTest, ClearingTheRuntimeStateForgetsWhatWasPlayed)
{
    // No run is started: the context is made by hand and its execution counts are raised directly.
    // This marks as played the text nodes that the look from 'Ask' can reach, so the answer turns
    // to false.
    Ptr<DlgContext> played(new DlgContext(t.mDlg, DlgContext::eKind_Run));
    for (DlgNode* pNode : std::initializer_list<DlgNode*>{t.mpAsked, t.mpAfter, t.mpPre, t.mpPost})
        played->IncrementExecutionCount(pNode->GetID());
    EXPECT_EQ(Do("return DlgObjectLeadsToUnplayedNode('text', talk, 'Ask', 0)"), Results{"false"});
    // The same question is asked before and after. Only this call lies between them, so the change
    // from false to true shows that the counts were forgotten.
    Do("DlgClearRuntimeState()");
    EXPECT_EQ(Do("return DlgObjectLeadsToUnplayedNode('text', talk, 'Ask', 0)"), Results{"true"});
}

TEST_F(DlgRunScriptApiTest, RunsCallDialogBeginAndEndButEvaluationsDoNot)
{
    // 'Ended' is registered twice on purpose: both entries are kept, so a single stop raises
    // "ends" by 2.
    Do("begins, ends = 0, 0 function Began(id) begins = begins + 1 end function Ended(id) ends = ends + 1 "
       "endedId = id end DlgAddCallbackDialogBegin('Began') DlgAddCallbackDialogEnd('Ended') "
       "DlgAddCallbackDialogEnd('Ended')");
    const int32_t id = StartLong();
    ASSERT_GT(id, 0);
    EXPECT_EQ(Do("return begins, ends"), (Results{"1", "0"}));
    // Both functions walk the dialog without playing it. Each must find something, or the
    // unchanged counts below would prove nothing.
    EXPECT_NE(Do("return DlgEvaluateToNode(long, 'begin', 'text')"), Results{"nil"});
    EXPECT_EQ(Do("return DlgObjectLeadsToUnplayedNode('text', long, 'begin', 2)"), Results{"true"});
    EXPECT_EQ(Do("return begins, ends"), (Results{"1", "0"}));
    Do("DlgStop(id)");
    EXPECT_EQ(Do("return begins, ends, endedId"), (Results{"1", "2", std::to_string(id)}));
}

TEST_F(DlgRunScriptApiTest, DialogCallbacksCallTheFunctionTheirNameHoldsWhenTheyFire)
{
    // Registered before the begin function exists and before the end function is redefined.
    Do("calls = {} function Ended(id) calls[#calls + 1] = 'old end' end "
       "DlgAddCallbackDialogBegin('LateBegin') DlgAddCallbackDialogEnd('Ended') "
       "DlgAddCallbackChoicesAvailable('LateOffered') "
       "function LateBegin(id) calls[#calls + 1] = 'late begin' end "
       "function Ended(id) calls[#calls + 1] = 'new end' end "
       "function LateOffered(id) calls[#calls + 1] = 'offered ' .. id end");
    const int32_t id = StartLong();
    ASSERT_GT(id, 0);
    Do("DlgStop(id)");
    // The callback list is called directly with a run id of 5, so no dialog with choices is
    // needed. The type description goes with the pointer because the list takes its argument
    // untyped.
    int32_t offered = 5;
    DlgManager::ChoicesAvailableCallbacks().Call(&offered, GetMetaClassDescription<int32_t>());
    EXPECT_EQ(Do("return table.concat(calls, ',')"), Results{"late begin,new end,offered 5"});
    // A name whose global is removed again calls nothing.
    Do("calls = {} LateOffered = nil");
    // The registration is still there, but its name now holds nil. The call must do nothing,
    // neither reaching the function held before nor adding to "calls".
    DlgManager::ChoicesAvailableCallbacks().Call(&offered, GetMetaClassDescription<int32_t>());
    EXPECT_EQ(Do("return #calls"), Results{"0"});
}

// ---- Current node and choices ----

class DlgChoiceScriptApiTest : public DlgRunScriptApiTest
{
protected:
    // The base SetUp comes first, since it prepares the script state and the executor that the
    // menu dialog and the "menu" global need.
    void SetUp() override
    {
        DlgRunScriptApiTest::SetUp();
        // "menu.dlog": start -> choices "menu" -> wait "hold" (waits for an input that never comes)
        //   Ask (input) -> text "asked" -> exit; Leave (input, shown as "Go away") -> exit "bye";
        //   Wait (input and an endless time condition) -> exit "waited"
        mMenu = AddDlg("menu.dlog", mpMenuDlg);
        DlgBuilder build(*mpMenuDlg);
        DlgFolderChild* pHead = build.AddChain(*build.AddFolder("main"), nullptr);
        // Append takes either the place that heads a chain or the node to follow, and null for the
        // other. "start" heads the chain in pHead, while "menu" follows pStart.
        DlgNode* pStart = build.Append(new DlgNodeStart(), pHead, nullptr, "start");
        mpMenu = static_cast<DlgNodeChoices*>(build.Append(new DlgNodeChoices(), nullptr, pStart, "menu"));
        auto* pHold = static_cast<DlgNodeWait*>(build.Append(new DlgNodeWait(), nullptr, mpMenu, "hold"));
        pHold->AddCondition(new DlgConditionInput());
        mpAsk = build.AddChild<DlgChoice>(*mpMenu, mpMenu->mChoices, "Ask");
        // The inner Append runs first and returns the text node, which the exit then follows. This
        // gives the chain Ask -> asked -> askedEnd.
        build.Append(new DlgNodeExit(), nullptr, build.Append(new DlgNodeText(), mpAsk, nullptr, "asked"), "askedEnd");
        mpLeave = build.AddChild<DlgChoice>(*mpMenu, mpMenu->mChoices, "Leave");
        build.Append(new DlgNodeExit(), mpLeave, nullptr, "bye");
        mpWait = build.AddChild<DlgChoice>(*mpMenu, mpMenu->mChoices, "Wait");
        build.Append(new DlgNodeExit(), mpWait, nullptr, "waited");
        build.Finish();
        // Each choice gets a condition object of its own. The input condition is what keeps a
        // choice open until it is selected.
        for (DlgChoice* pChoice : {mpAsk, mpLeave, mpWait})
            pChoice->AddCondition(new DlgConditionInput());
        auto* pEndless = new DlgConditionTime();
        pEndless->mDurationClass = DlgConditionTime::eIndefinitely;
        mpWait->AddCondition(pEndless);
        // Two user properties on one choice: the display text is a key the script functions pass
        // on, while "Mood" is there to show that other keys are left out.
        PropertySet* pShow = mpLeave->mDlgObjectProps.GetOrCreateProps(eDlgObjectProps_User);
        pShow->SetKeyValue(Symbol("Choice Display Text"), String("Go away"));
        pShow->SetKeyValue(Symbol("Mood"), String("cross"));
        Do("menu = 'menu'");
    }

    // Starts the menu and runs one frame, which takes it past the choices node, so the choices are
    // on offer when this returns. Like StartLong it overwrites the global "id" and gives -1 on
    // failure.
    int32_t StartMenu()
    {
        Results r = Do("id = DlgRun(menu, 'start') return id");
        Frame();
        return r.empty() ? -1 : std::stoi(r[0]);
    }

    Dlg* mpMenuDlg = nullptr;
    Handle<Dlg> mMenu;
    DlgNodeChoices* mpMenu = nullptr;
    DlgChoice* mpAsk = nullptr;
    DlgChoice* mpLeave = nullptr;
    DlgChoice* mpWait = nullptr;
};

TEST_F(DlgChoiceScriptApiTest, OfferedChoicesAreListedWithTheirInputIdsAndDisplayKeys)
{
    // The choices come in the order in which the menu holds them: Ask, Leave, Wait. "Total" is nil
    // here because this is the plain list; the timed list further down fills it in.
    ASSERT_GT(StartMenu(), 0);
    EXPECT_EQ(Do("local c = DlgGetChoices(id) return #c, c[1]['Choice Object ID'], c[2]['Choice Object ID'], "
                 "c[3]['Choice Object ID'], c[2]['Choice Display Text'], c[2].Mood, c[1]['Choice Display Text'], "
                 "c[1]['First Line'], c[1].Dlog == DlgFindNode(menu, 'start').Dlog, c[1].Total"),
              (Results{"3", Id(mpAsk), Id(mpLeave), Id(mpWait), "Go away", "nil", "nil", "", "true", "nil"}));
    // Choice ids are input ids, not positions.
    EXPECT_EQ(Do("local c = DlgGetChoices(id) return c[1]['Choice ID'] ~= 1 or c[2]['Choice ID'] ~= 2"),
              Results{"true"});
    // The timed list: only choices with a time condition; an endless one has no total.
    EXPECT_EQ(Do("local c = DlgGetChoices(id, true) return #c, c[1]['Choice Object ID'], c[1].Total, c[1].Remaining"),
              (Results{"1", Id(mpWait), "-1", "10000"}));
    EXPECT_EQ(Do("return #DlgGetChoices(id, true, 1), #DlgGetChoices(999), #DlgGetChoices()"),
              (Results{"3", "0", "0"}));
}

namespace
{
// A clock that moves only when the test adds to it. It stands outside the fixture because the tick
// source is a plain function pointer.
int64_t gChoiceTicks = 0;
int64_t ChoiceTicks()
{
    return gChoiceTicks;
}
} // namespace

// Pausing a run stops the clocks of its offered choices' time conditions; resuming starts them
// again from the moment of the resume, so the paused time never counts.
TEST_F(DlgChoiceScriptApiTest, PausingARunStopsItsChoicesTimeConditions)
{
    // The time condition first: a set stops testing at its first unmet condition.
    mpWait->ClearConditions();
    auto* pTime = new DlgConditionTime();
    pTime->mSeconds = 5.0f;
    mpWait->AddCondition(pTime);
    mpWait->AddCondition(new DlgConditionInput());
    // Ticks in one second, rounded to the nearest whole number. Without the 0.5, a quotient such
    // as 999.9999 would be cut down to 999.
    const int64_t second = int64_t(1.0 / SystemTimer::GetSecondsPerTick() + 0.5);
    gChoiceTicks = 0;
    // The source is changed before the run starts, so that the condition takes its starting time
    // from the same clock that is read later.
    DlgConditionInstanceTime::SetTickSource(&ChoiceTicks);
    const std::string remaining = "return string.format('%.1f', DlgGetChoices(id, true)[1].Remaining)";
    ASSERT_GT(StartMenu(), 0);
    // One of the five seconds passes, which leaves 4.0.
    gChoiceTicks += second;
    Frame();
    EXPECT_EQ(Do(remaining), Results{"4.0"});
    Do("DlgPause(id)");
    // Ten seconds is more than the whole five-second wait. If paused time counted, the condition
    // would be over and not just shorter.
    gChoiceTicks += 10 * second;
    Frame();
    Frame();
    EXPECT_EQ(Do(remaining), Results{"4.0"}) << "paused";
    // The clock must start again at the resume itself: the one second added next takes 4.0 to 3.0.
    Do("DlgResume(id)");
    gChoiceTicks += second;
    Frame();
    EXPECT_EQ(Do("return DlgIsRunning(id)"), Results{"true"});
    EXPECT_EQ(Do(remaining), Results{"3.0"}) << "the paused ten seconds do not count";
    // The source is shared by all time conditions, so a later test would otherwise read this
    // motionless clock.
    DlgConditionInstanceTime::SetTickSource(nullptr);
}

TEST_F(DlgChoiceScriptApiTest, SelectingAChoiceByItsIdTakesIt)
{
    Do("began = {} function Began(d, id) began[#began + 1] = id end DlgSetCallbackNodeBegin('Began', 'exit')");
    ASSERT_GT(StartMenu(), 0);
    // An id that no choice has, then a run that doesn't exist: neither may take a choice or end
    // the menu run.
    Do("DlgSelectChoice(id, -5) DlgSelectChoice(999, 1)");
    Frame();
    EXPECT_EQ(Do("return DlgIsRunning(id), #began"), (Results{"true", "0"}));
    // The second choice listed is Leave, whose chain consists of the exit "bye". That exit is the
    // only one whose id may turn up in "began", which records exit nodes alone.
    Do("DlgSelectChoice(id, DlgGetChoices(id)[2]['Choice ID'])");
    for (int i = 0; i < 3 && mExecutor.GetInstanceCount() > 0; ++i)
        Frame();
    EXPECT_EQ(Do("return DlgIsRunning(id), began[1]"), (Results{"false", Id(mpMenuDlg->FindNodeByName(Symbol("bye")))}));
}

TEST_F(DlgChoiceScriptApiTest, CurrentNodeDialogAndController)
{
    EXPECT_EQ(Do("return DlgGetCurrentNode(999), DlgGetCurrentDialog(999), DlgGetCurPlaybackController(999)"),
              (Results{"nil", "nil", "nil"}));
    ASSERT_GT(StartMenu(), 0);
    // While the choices are on offer the run has already moved on to the node after the menu, so
    // the current node is "hold" and not "menu".
    EXPECT_EQ(Do("return DlgGetCurrentNode(id), DlgGetCurrentDialog(id) == DlgFindNode(menu, 'start').Dlog, "
                 "DlgGetCurPlaybackController(id)"),
              (Results{Id(mpMenuDlg->FindNodeByName(Symbol("hold"))), "true", "nil"}));
    // Not at a choices node: no choices.
    ASSERT_GT(StartLong(), 0);
    // "id" now names the long run, while the menu run still waits with its choices open. The empty
    // list shows that choices are looked up per run.
    Frame();
    EXPECT_EQ(Do("return #DlgGetChoices(id)"), Results{"0"});
}

TEST_F(DlgChoiceScriptApiTest, InASequenceTheCurrentNodeIsTheOneInsideIt)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("seq.dlog", pDlg);
    DlgBuilder build(*pDlg);
    DlgFolderChild* pHead = build.AddChain(*build.AddFolder("main"), nullptr);
    auto* pSequence = static_cast<DlgNodeSequence*>(build.Append(new DlgNodeSequence(), pHead, nullptr, "seq"));
    auto* pElement = build.AddChild<DlgNodeSequence::Element>(*pSequence, pSequence->mElements);
    auto* pInner = static_cast<DlgNodeWait*>(build.Append(new DlgNodeWait(), pElement, nullptr, "inner"));
    pInner->AddCondition(new DlgConditionInput());
    build.Finish();
    // The sequence node itself stays active while its element plays, so the current node has to be
    // looked for one level further down.
    Do("id = DlgRun('seq', 'seq')");
    Frame();
    EXPECT_EQ(Do("return DlgGetCurrentNode(id)"), Results{Id(pInner)});
    // A sequence is running here but no condition node is. Both resets must leave the run going.
    Do("DlgResetSequenceNodeElements(id) DlgResetConditionNodeElements(id)");
    EXPECT_EQ(Do("return DlgIsRunning(id)"), Results{"true"});
}

// A jump that calls another chain answers the node running inside the call, not itself.
TEST_F(DlgChoiceScriptApiTest, InsideACallTheCurrentNodeIsTheOneTheCallRuns)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("call.dlog", pDlg);
    DlgBuilder build(*pDlg);
    DlgFolder* pFolder = build.AddFolder("main");
    DlgFolderChild* pHead = build.AddChain(*pFolder, nullptr);
    auto* pCall = static_cast<DlgNodeJump*>(build.Append(new DlgNodeJump(), pHead, nullptr, "call"));
    pCall->mJumpToName = Symbol("sub");
    // With this behaviour the jump stays active while the called chain plays, since the run has to
    // come back to it. The called chain stands apart in the same folder, so "sub" is reached only
    // through the jump.
    pCall->mJumpBehavior = DlgNodeJump::eJumpExecuteAndReturn;
    DlgFolderChild* pOther = build.AddChain(*pFolder, nullptr);
    auto* pSub = static_cast<DlgNodeWait*>(build.Append(new DlgNodeWait(), pOther, nullptr, "sub"));
    pSub->AddCondition(new DlgConditionInput());
    build.Finish();
    Do("id = DlgRun('call', 'call')");
    Frame();
    Frame();
    EXPECT_EQ(Do("return DlgIsRunning(id), DlgGetCurrentNode(id)"), (Results{"true", Id(pSub)}));
}

// The look through further choices nodes passes over one it has already visited, the asking
// choice's own node first: a choice that leads back to its own menu finds nothing through it,
// while one that leads to another menu looks through that menu's choices.
TEST_F(DlgChoiceScriptApiTest, ALookAheadPassesOverAChoicesNodeItHasVisited)
{
    Dlg* pLoop = nullptr;
    Handle<Dlg> hLoop = AddDlg("loop.dlog", pLoop);
    DlgBuilder build(*pLoop);
    DlgFolderChild* pHead = build.AddChain(*build.AddFolder("main"), nullptr);
    DlgNode* pStart = build.Append(new DlgNodeStart(), pHead, nullptr, "begin");
    auto* pMenu = static_cast<DlgNodeChoices*>(build.Append(new DlgNodeChoices(), nullptr, pStart, "m"));
    static_cast<DlgNodeWait*>(build.Append(new DlgNodeWait(), nullptr, pMenu, "hold"))
        ->AddCondition(new DlgConditionInput());
    DlgChoice* pAgain = build.AddChild<DlgChoice>(*pMenu, pMenu->mChoices, "Again");
    auto* pBack = static_cast<DlgNodeJump*>(build.Append(new DlgNodeJump(), pAgain, nullptr, "back"));
    pBack->mJumpToName = Symbol("m");
    DlgChoice* pOn = build.AddChild<DlgChoice>(*pMenu, pMenu->mChoices, "On");
    auto* pToOther = static_cast<DlgNodeJump*>(build.Append(new DlgNodeJump(), pOn, nullptr, "toOther"));
    pToOther->mJumpToName = Symbol("m2");
    // Folder 0 is the "main" folder added above. The second menu gets a chain of its own there, so
    // only the jump "toOther" leads to it.
    DlgFolderChild* pSecond = build.AddChain(*pLoop->GetFolder(0), nullptr);
    auto* pMenu2 = static_cast<DlgNodeChoices*>(build.Append(new DlgNodeChoices(), pSecond, nullptr, "m2"));
    DlgChoice* pY = build.AddChild<DlgChoice>(*pMenu2, pMenu2->mChoices, "Y");
    build.Append(new DlgNodeText(), pY, nullptr, "y");
    build.Finish();
    for (DlgChoice* pChoice : {pAgain, pOn, pY})
        pChoice->AddCondition(new DlgConditionInput());
    Do("loop = 'loop' id = DlgRun(loop, 'begin')");
    Frame();
    ASSERT_EQ(Do("return #DlgGetChoices(id)"), Results{"2"});
    // The ids are taken while both choices are on offer: c[1] is Again and c[2] is On, in the
    // order they were added.
    Do("local c = DlgGetChoices(id) again = c[1]['Choice ID'] on = c[2]['Choice ID']");
    // The last argument limits how many further choices nodes the look may pass. From On the path
    // is toOther -> m2 -> Y -> text "y": with 0 it stops at m2 and finds nothing, with 1 it goes
    // through Y and finds the unplayed text.
    EXPECT_EQ(Do("return DlgChoiceLeadsToUnplayedNode('text', id, on, 0), DlgChoiceLeadsToUnplayedNode('text', id, on, 1)"),
              (Results{"false", "true"}))
        << "through the other menu's choice";
    // Even a limit of 3 finds nothing. Going through "m" again would reach On and from there the
    // text "y", so a true here would mean that the visited menu was entered a second time.
    EXPECT_EQ(Do("return DlgChoiceLeadsToUnplayedNode('text', id, again, 3)"), Results{"false"})
        << "its own menu is not looked through again";
}

TEST_F(DlgChoiceScriptApiTest, ChoiceLeadsToUnplayedNodeAndDisplayProps)
{
    ASSERT_GT(StartMenu(), 0);
    Do("ask = DlgGetChoices(id)[1]['Choice ID']");
    // The first row is the one that finds something: the text "asked" behind Ask. Each other row
    // changes a single argument, such as the node kind, the limit, the choice id or the run, and
    // must answer false without raising an error.
    struct Case
    {
        const char* mCall;
        const char* mResult;
    } cases[] = {
        {"DlgChoiceLeadsToUnplayedNode('text', id, ask, 0)", "true"},
        {"DlgChoiceLeadsToUnplayedNode('chore', id, ask, 0)", "false"},
        {"DlgChoiceLeadsToUnplayedNode('nonsense', id, ask, 0)", "false"},
        {"DlgChoiceLeadsToUnplayedNode('text', id, ask, -1)", "false"},
        {"DlgChoiceLeadsToUnplayedNode('text', id, -7, 0)", "false"},
        {"DlgChoiceLeadsToUnplayedNode('text', 999, ask, 0)", "false"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Do(std::string("return ") + c.mCall), Results{c.mResult}) << c.mCall;
    // A hidden choice gets no entry at all, so two are left. They are counted with pairs() because
    // the table is keyed by object id, where # would not count them. Ask has an entry without a
    // display text; had it no entry, indexing it would raise an error.
    mpWait->mVisCond.mScriptVisCond = "false";
    EXPECT_EQ(Do("local p = DlgChoicesGetDisplayProps(menu, 'menu') local n = 0 for k in pairs(p) do n = n + 1 end "
                 "return n, p[" + Q(mpLeave) + "]['Choice Display Text'], p[" + Q(mpLeave) + "].Mood, p[" + Q(mpAsk) +
                 "]['Choice Display Text'], p[" + Q(mpWait) + "]"),
              (Results{"2", "Go away", "nil", "nil", "nil"}));
    // Neither name is a choices node: 'start' is another kind of node and 'Ask' is a choice inside
    // one. Both give nil, not an empty table.
    EXPECT_EQ(Do("return DlgChoicesGetDisplayProps(menu, 'start'), DlgChoicesGetDisplayProps(menu, 'Ask')"),
              (Results{"nil", "nil"}));
}

TEST_F(DlgChoiceScriptApiTest, AChoicePickedWhenTheChoicesArriveIsTaken)
{
    // The choice is made from inside the callback, while the run is still being updated. The
    // function compares object ids to find Ask but selects by 'Choice ID', because that is the id
    // DlgSelectChoice takes.
    Do("began = {} function Began(d, id) began[#began + 1] = id end DlgSetCallbackNodeBegin('Began', 'text') "
       "function Offered(run) for _, c in ipairs(DlgGetChoices(run)) do "
       "if c['Choice Object ID'] == " + Q(mpAsk) + " then DlgSelectChoice(run, c['Choice ID']) end end end "
       "DlgAddCallbackChoicesAvailable('Offered')");
    // The hold waits for ever on time, as the sample's does.
    auto* pHold = static_cast<DlgNodeWait*>(mpMenuDlg->FindNodeByName(Symbol("hold")));
    pHold->ClearConditions();
    // The hold can now never end by itself, so the run can finish only through the choice picked
    // in the callback.
    auto* pEndless = new DlgConditionTime();
    pEndless->mDurationClass = DlgConditionTime::eIndefinitely;
    pHold->AddCondition(pEndless);
    ASSERT_GT(StartMenu(), 0);
    for (int i = 0; i < 4 && mExecutor.GetInstanceCount() > 0; ++i)
        Frame();
    EXPECT_EQ(Do("return DlgIsRunning(id), began[1]"), (Results{"false", Id(mpMenuDlg->FindNodeByName(Symbol("asked")))}));
}

// Every dialog function (both systems' names) called on a run that waits at its choices, with the dialogs, nodes,
// children and the run's id beside indexes, counts and numbers no data holds: nothing crashes or reads outside what
// it indexes (the sanitizer runs show it), and the run and the state stay usable.
TEST_F(DlgChoiceScriptApiTest, EveryDialogFunctionSurvivesHostileValuesBesideARunAtItsChoices)
{
    ASSERT_GT(StartMenu(), 0);
    // A second run is started beside the menu, so that the calls also meet an id whose run is in
    // another dialog. "ask" holds an object id here, not a choice id as in the tests above.
    Do("talkRun = DlgRun(talk, 'start') ask = " + Q(mpAsk));
    const std::vector<std::string> names = testsupport::GlobalScriptFunctionsStartingWith({"Dlg", "Dialog"});
    // Guards against an empty pass: if the search by prefix found few names or none, the calls
    // below would test next to nothing.
    ASSERT_GT(names.size(), 100u);
    // The first list holds arguments that name real dialogs, nodes, children and runs; the second
    // holds the odd values to go with them. All are Lua source text: 0/0 gives not-a-number, 1/0
    // infinity, and 2147483648 is one more than a signed 32-bit integer can hold.
    testsupport::ExpectEveryCallAnswersNothing([this](const std::string& code) { return Do(code); }, names,
                                               {"menu, 'menu'", "menu, ask", "talk, 'ex'", "talk, 'back'", "id", "talkRun",
                            "'choices', menu, 'menu'", "'text', id", "menu"},
                                               {"-1", "0", "1", "2147483648", "-1e30", "0/0", "1/0", "'-1'", "''", "{}", "nil", "true",
                             "'dlg_id: 99999999999999999999'", "ask"});
    // Calls may have started, stopped or marked runs. Three frames let the threads and the
    // executor work through whatever was left behind, where late damage would show.
    for (int i = 0; i < 3; ++i)
        Frame();
    EXPECT_EQ(Do("return 1 + 1"), Results{"2"});
}
