// The dialog runtime with the script state: script nodes, visibility script chunks, node begin
// and end callbacks, and a whole dialog run over frames.
#include <gtest/gtest.h>

#include "dialog/DlgRuntimeTestUtil.h"
#include "script/ScriptThread.h"

// Drives a DlgExecutor directly, without the manager, on a hand-stepped script clock. Frame() is
// the unit of time, so the tests can say exactly in which frame something happens.
class DlgScriptRuntime : public DlgRuntimeFixture
{
protected:
    void SetUp() override
    {
        DlgRuntimeFixture::SetUp();
        UseScriptFrames();
        StartScript();
        mExecutor.SetMode(DlgExecutor::eMode_Bit0 | DlgExecutor::eMode_Bit1);
    }
    void TearDown() override
    {
        // Runs are stopped while the script state is still there, because the base TearDown shuts
        // it down.
        mExecutor.StopAllInstances();
        ScriptManager::SetFrameSources(nullptr, nullptr);
        DlgRuntimeFixture::TearDown();
    }

    // One 33 ms frame: script threads, then the dialogs.
    void Frame()
    {
        // The order matters. The frame number must move first, or threads in WaitForNextFrame
        // would see the same frame and stay asleep. Threads go before dialogs so that a blocking
        // node whose thread ends in this frame lets its run continue in the same frame.
        NextScriptFrame();
        UpdateScriptThreads(L());
        mExecutor.Update();
    }

    static DlgNodeScript* Script(const char* text, bool blocking)
    {
        auto* p = new DlgNodeScript();
        p->mScriptText = text;
        p->mbBlocking = blocking;
        return p;
    }

    // All runs of a test draw their ids from the one generator, so it has to outlive them as a
    // member of the fixture.
    Ptr<DlgContext> NewRun(const Handle<Dlg>& h) { return Ptr<DlgContext>(new DlgContext(h, DlgContext::eKind_Run, &mIDs)); }

    DlgExecutor mExecutor;
    UID::Generator mIDs;
};

TEST_F(DlgScriptRuntime, ANonBlockingScriptNodeLetsTheDialogGoOn)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("script.dlog", pDlg);
    std::vector<DlgNode*> nodes =
        Chain(*pDlg, {new DlgNodeStart(), Script("WaitForNextFrame() later = true", false), new DlgNodeText()});
    ASSERT_NE(mExecutor.StartInstance(NewRun(h), nodes[0]->GetID(), false), -1);
    // The script starts during the executor's update, after this frame's threads have been
    // stepped. It runs to its wait and stays there, so "later" is still unset.
    Frame();
    EXPECT_EQ(mExecutor.GetInstanceCount(), 0) << "the run ended in its first frame";
    EXPECT_EQ(Eval("later"), "nil");
    // No run is left now, so it is the thread update in Frame() that wakes the script.
    Frame();
    EXPECT_EQ(Eval("later"), "true") << "the script went on by itself";
}

TEST_F(DlgScriptRuntime, ABlockingScriptNodeHoldsTheDialogUntilItsThreadEnds)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("blocking.dlog", pDlg);
    // Traced by frames: the first starts the script and reaches wait one, the second passes it and
    // reaches wait two, the third sets x and y and ends the thread, after which the executor goes
    // on to the text node.
    std::vector<DlgNode*> nodes = Chain(
        *pDlg, {Script("WaitForNextFrame() WaitForNextFrame() self.x = 1 y = 2", true), new DlgNodeText()});
    Ptr<DlgContext> run = NewRun(h);
    const int32_t id = mExecutor.StartInstance(run, nodes[0]->GetID(), false);
    Frame();
    ASSERT_EQ(mExecutor.GetInstanceCount(), 1);
    EXPECT_EQ(mExecutor.FindInstance(id)->GetState(), DlgInstance::eState_Waiting);
    Frame();
    EXPECT_EQ(mExecutor.GetInstanceCount(), 1);
    Frame();
    EXPECT_EQ(mExecutor.GetInstanceCount(), 0);
    // The test's own Ptr keeps the context alive after the executor dropped the instance, so
    // counts and the user table can still be read.
    EXPECT_EQ(run->GetExecutionCount(nodes[1]->GetID()), 1);
    // Eval sees globals, so the run's table is pushed and given a global name first.
    run->GetScriptTable().Push(L());
    lua_setglobal(L(), "userTable");
    EXPECT_EQ(Eval("userTable.x"), "1") << "self is the run's user table";
    // A plain assignment must not land in the user table; a script has to write through self for
    // that.
    EXPECT_EQ(Eval("userTable.y"), "nil");
    EXPECT_EQ(Eval("y"), "2") << "other names are globals";
}

TEST_F(DlgScriptRuntime, ScriptNodesThatRunNothingCompleteAtOnce)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("nothing.dlog", pDlg);
    auto* pRetire = Script("retired = true", true);
    pRetire->mbExecuteOnInstanceRetire = true;
    // Both script nodes are marked blocking, yet neither may hold the run: the first doesn't
    // compile, and the second is put off until the instance retires.
    std::vector<DlgNode*> nodes = Chain(*pDlg, {Script("this is not a script (", true), pRetire, new DlgNodeText()});
    Ptr<DlgContext> run = NewRun(h);
    ASSERT_NE(mExecutor.StartInstance(run, nodes[0]->GetID(), false), -1);
    Frame();
    EXPECT_EQ(mExecutor.GetInstanceCount(), 0);
    DCArray<String> calls;
    // The retire script is not executed here. The context hands back its text for the caller to
    // run, which is why "retired" is still nil afterwards.
    run->GetPostExitScriptCalls(calls);
    ASSERT_EQ(calls.GetSize(), 1);
    EXPECT_EQ(calls[0], String("retired = true"));
    EXPECT_EQ(Eval("retired"), "nil");

    for (int32_t kind : {DlgContext::eKind_Evaluate, DlgContext::eKind_EvaluateAndCount})
    {
        // Evaluating must have no side effects on the game. For both evaluation kinds the first
        // Update already answers 3, and the script's global stays unset although the node is
        // blocking.
        Ptr<DlgContext> dry(new DlgContext(h, kind, &mIDs));
        Ptr<DlgNodeInstance> instance(Script("ran = true", true)->CreateInstance(dry.Get(), Handle<Dlg>()));
        EXPECT_EQ(instance->Update(), 3);
    }
    EXPECT_EQ(Eval("ran"), "nil");
}

TEST_F(DlgScriptRuntime, VisibilityScriptChunks)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("vis.dlog", pDlg);
    DlgNode* pText = Chain(*pDlg, {new DlgNodeText()})[0];
    Ptr<DlgContext> run = NewRun(h);
    // The instance is made without an executor, so visibility can be tested again and again on the
    // same object.
    Ptr<DlgNodeInstance> instance(pText->CreateInstance(run.Get(), Handle<Dlg>()));
    Run("x = 2");
    struct Row
    {
        const char* script;
        bool visible;
    };
    // With x = 2, "x > 1" is visible and "x > 3" is not, so a bare expression works without
    // "return". Nil or the words false and nil in any letter case hide the node, and one such
    // result among several is enough, first or last. Zero, empty text and tables do not hide it.
    // Neither does a chunk that fails to compile, so a broken script leaves the node visible.
    const Row rows[] = {
        {"", true},
        {"  \t\r\n", true},
        {"return 'false'", false},
        {"return 'NIL'", false},
        {"return 'FALSE', 'x'", false},
        {"return 'x', nil", false},
        {"return '0'", true},
        {"return ''", true},
        {"return {}", true},
        {"return '__TABLE__'", true},
        {"this does not compile (", true},
        {"x > 1", true},
        {"x > 3", false},
        {"  x == 2  ", true},
        {"local v = x return v > 5", false},
    };
    for (const Row& row : rows)
    {
        // Changing the node under a living instance works because the condition is read anew at
        // each test.
        pText->mVisCond.mScriptVisCond = row.script;
        EXPECT_EQ(instance->TestVisibility(run), row.visible) << row.script;
    }
    // Every part runs, also after the object died off.
    pText->mVisCond.mbDiesOff = true;
    instance->MarkDiedOff(pText, run);
    pText->mVisCond.mScriptVisCond = "seen = (seen or 0) + 1 return true";
    // The script returns true, but having died off wins. The counter shows that the script still
    // ran, and ran once.
    EXPECT_FALSE(instance->TestVisibility(run));
    EXPECT_EQ(Eval("seen"), "1");
}

TEST_F(DlgScriptRuntime, NodeCallbacksRunInOrderWithEscapedNames)
{
    // The callbacks log into one table, so the checks can compare both the order of calls and the
    // arguments as the scripts receive them.
    Run("calls = {} "
        "function OnText(name, id, run, count) calls[#calls + 1] = 'text:' .. name .. '|' .. id .. '|' .. run .. '|' .. count end "
        "function OnAll(name, id, run, count) calls[#calls + 1] = 'all:' .. id end "
        "Lib = { On = function(name) calls[#calls + 1] = 'lib:' .. name end }");
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("intro.dlog", pDlg);
    const DlgObjID id77(Symbol(uint64_t(77)));
    // Type 12 has its own callback and 21 serves as the every-node entry. One begin call for 12
    // therefore logs two entries, the specific one first.
    DlgNodeCallbacks::SetNodeBeginCallback(12, "OnText");
    DlgNodeCallbacks::SetNodeBeginCallback(21, "OnAll");
    DlgNodeCallbacks::CallNodeBeginCallbacks(12, h, id77, 5, 0);
    EXPECT_EQ(Eval("calls[1]"), "text:intro.dlog|dlg_id: 77|5|0");
    EXPECT_EQ(Eval("calls[2]"), "all:dlg_id: 77");
    DlgNodeCallbacks::CallNodeBeginCallbacks(22, h, id77, 0, 0);
    DlgNodeCallbacks::CallNodeEndCallbacks(12, h, id77, 0, 0);
    EXPECT_EQ(Eval("#calls"), "2") << "22 skips the every-node entry; no end callbacks stored";

    // Quote, backslash and newline would each break a Lua string literal if the name were pasted
    // into the call unescaped. The dotted callback name also checks that a function inside a table
    // is reached.
    pDlg->mName = "a\"b\\c\n";
    DlgNodeCallbacks::SetNodeEndCallback(9, "Lib.On");
    DlgNodeCallbacks::CallNodeEndCallbacks(9, h, id77, 0, 0);
    // The comparison is made inside Lua to keep the newline out of the C++ text. After C++
    // unescaping, Lua reads 'lib:a"b\\c\n', which is the dialog's name again.
    EXPECT_EQ(Eval("calls[3] == 'lib:a\"b\\\\c\\n'"), "true");

    mLines.clear();
    // A callback name is composed into a line of script, so one that holds code must be refused.
    // The call leaves a console message, and the log stays at three entries.
    DlgNodeCallbacks::SetNodeEndCallback(9, "print('x') os.exit");
    DlgNodeCallbacks::CallNodeEndCallbacks(9, h, id77, 0, 0);
    EXPECT_EQ(Eval("#calls"), "3");
    EXPECT_EQ(CountLines("is no script function name"), 1);
    // An empty part between dots and a leading digit are refused too; the answer is an empty line.
    EXPECT_TRUE(DlgNodeCallbacks::ComposeLine("a..b", "n", id77, 0, 0).empty());
    EXPECT_TRUE(DlgNodeCallbacks::ComposeLine("1a", "n", id77, 0, 0).empty());

    DlgNodeCallbacks::ResetCallbacks();
    DlgNodeCallbacks::CallNodeBeginCallbacks(12, h, id77, 5, 0);
    EXPECT_EQ(Eval("#calls"), "3");
}

TEST_F(DlgScriptRuntime, AWholeDialogRunsOverFrames)
{
    Run("events = {} "
        "function Began(name, id, run, count) events[#events + 1] = 'B' .. nodeNames[id] end "
        "function Ended(name, id, run, count) events[#events + 1] = 'E' .. nodeNames[id] end");
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("whole.dlog", pDlg);
    std::vector<DlgNode*> nodes =
        Chain(*pDlg, {new DlgNodeStart(), new DlgNodeText(), Script("WaitForNextFrame() WaitForNextFrame()", true),
                      new DlgNodeExit()});
    // Written and read back: the run plays the stored form.
    const std::string bytes = WriteDlgImage(*pDlg, false);
    Dlg* pRead = nullptr;
    Handle<Dlg> hRead = AddDlg("whole_read.dlog", pRead);
    ASSERT_EQ(ReadDlgImage(bytes, *pRead, false), eMetaOp_Succeed);
    const char* names[] = {"start", "text", "script", "exit"};
    Run("nodeNames = {}");
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        // The key has to match the id text that callbacks receive, "dlg_id: " and the decimal
        // value. A mismatch would make the concatenation in Began fail on nil.
        const std::string line = "nodeNames['dlg_id: " + std::to_string(nodes[i]->GetID().mID.GetCRC()) + "'] = '" +
                                 names[i] + "'";
        Run(line.c_str());
    }
    DlgNodeCallbacks::SetNodeBeginCallback(21, "Began");
    DlgNodeCallbacks::SetNodeEndCallback(21, "Ended");

    Ptr<DlgContext> run = NewRun(hRead);
    const int32_t id = mExecutor.StartInstance(run, nodes[0]->GetID(), false);
    ASSERT_NE(id, -1);
    std::vector<int32_t> finished;
    // Added before the first Frame(), since the instance is gone once the run has ended.
    mExecutor.FindInstance(id)->GetFinishCallbacks().Add(new dlgrt::IntRecorder(&finished));
    int endFrame = -1;
    // endFrame stays -1 if the run doesn't end within ten frames, which the check below then
    // reports.
    for (int frame = 1; frame <= 10 && endFrame < 0; ++frame)
    {
        Frame();
        if (mExecutor.GetInstanceCount() == 0)
            endFrame = frame;
    }
    EXPECT_EQ(endFrame, 3) << "the script waits two frames; the exit ends the run in that frame";
    EXPECT_EQ(finished, std::vector<int32_t>{id});
    std::string order;
    for (int i = 1; i <= 7; ++i)
        order += Eval(("events[" + std::to_string(i) + "]").c_str()) + " ";
    // Four nodes give seven events, not eight: the exit node ends the run, and no end callback
    // follows its begin.
    EXPECT_EQ(order, "Bstart Estart Btext Etext Bscript Escript Bexit ");
    EXPECT_EQ(Eval("#events"), "7");
}

namespace
{
// Set just around a Frame() call; while it is null, DropCurrentNode does nothing. It is a raw
// pointer, so the test must hold the instance while it is set.
DlgInstance* gpDroppingRun = nullptr;

// What a node-end callback may do to its run: drop the node that just ended.
int DropCurrentNode(lua_State*)
{
    if (gpDroppingRun)
        gpDroppingRun->StopCurrentNode();
    return 0;
}
} // namespace

TEST_F(DlgScriptRuntime, AfterANodeEndsTheRunGoesOnAtItsReturnPointAlsoWhenTheCallbackDroppedTheNode)
{
    // The registration belongs to this script state, so it has to come after StartScript and
    // before a callback uses the name.
    lua_register(L(), "DropCurrentNode", &DropCurrentNode);
    Run("events = {} nodeNames = {} "
        "function Began(name, id, run, count) events[#events + 1] = 'B' .. nodeNames[id] end "
        "function Ended(name, id, run, count) events[#events + 1] = 'E' .. nodeNames[id] "
        "  if drop then drop = false DropCurrentNode() end end");
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("return.dlog", pDlg);
    // Two separate calls build two chains in the same folder. Nothing links the text to the notes
    // node, so a run gets from one to the other through its pending nodes alone.
    DlgNode* pSaid = Chain(*pDlg, {new DlgNodeText()})[0];
    DlgNode* pBack = Chain(*pDlg, {new DlgNodeNotes()})[0];
    for (const auto& [pNode, name] : {std::pair<DlgNode*, const char*>{pSaid, "said"}, {pBack, "back"}})
    {
        const std::string line =
            "nodeNames['dlg_id: " + std::to_string(pNode->GetID().mID.GetCRC()) + "'] = '" + name + "'";
        Run(line.c_str());
    }
    DlgNodeCallbacks::SetNodeBeginCallback(21, "Began");
    DlgNodeCallbacks::SetNodeEndCallback(21, "Ended");
    // Both cases expect the same events: dropping the ended node from inside its own callback must
    // neither lose the return point nor repeat an event.
    struct Case
    {
        const char* mCallback;
        const char* mEvents;
    } cases[] = {
        {"drop = false", "Bsaid Esaid Bback Eback "},
        {"drop = true", "Bsaid Esaid Bback Eback "},
    };
    for (const Case& c : cases)
    {
        // Starts each case with an empty log. Ended clears the drop flag before it acts, so the
        // node is dropped at the end of "said" and not again at the end of "back".
        Run((std::string("events = {} ") + c.mCallback).c_str());
        const int32_t id = mExecutor.StartInstance(NewRun(h), pSaid->GetID(), false);
        ASSERT_NE(id, -1);
        Ptr<DlgInstance> instance = mExecutor.FindInstance(id);
        // The return point is pushed before the first update, so it is already waiting when the
        // text node, the last of its chain, ends.
        instance->GetPendingNodes().push_back(DlgStructs::DlgObjIDAndDlg(pBack->GetID(), h));
        gpDroppingRun = instance.Get();
        Frame();
        // Cleared before the local Ptr goes out of scope, so a later callback can't reach an
        // instance that no longer exists.
        gpDroppingRun = nullptr;
        std::string order;
        for (int i = 1; i <= 4; ++i)
            order += Eval(("events[" + std::to_string(i) + "]").c_str()) + " ";
        EXPECT_EQ(order, c.mEvents) << c.mCallback;
        EXPECT_EQ(Eval("#events"), "4") << c.mCallback;
        // With the return point used up, the run must end within that same single frame.
        EXPECT_EQ(mExecutor.GetInstanceCount(), 0) << c.mCallback;
    }
}
