// Nodes that run a chosen child's chain nested in an executor of their own: conditional cases,
// jumps (goto, call and return) and the nesting guard.
#include <gtest/gtest.h>

#include "dialog/DlgNodeInstanceOrganizer.h"
#include "dialog/DlgRuntimeTestUtil.h"

// Drives small hand-built dialogs through a real executor and compares the nodes visited, in
// order, with the expected names. A test chains named nodes into a dialog, hangs cases on a
// conditional with AddCase, then calls RunFrom, which starts an instance in a fresh context and
// updates the executor a given number of frames. State that outlives one run, such as a died-off
// case, stays with the dialog, so a second RunFrom on the same handle sees what the first one did.
// Some tests bypass the executor and update a single node instance directly, to see its result
// alone.
class DlgOrganizer : public DlgRuntimeFixture
{
protected:
    void SetUp() override
    {
        DlgRuntimeFixture::SetUp();
        StartScript();
        mExecutor.SetMode(DlgExecutor::eMode_Bit0 | DlgExecutor::eMode_Bit1);
    }
    void TearDown() override
    {
        // Instances go before the base fixture is torn down, because mExecutor is a member and
        // would otherwise still hold them while the dialogs they run are being cleared.
        mExecutor.StopAllInstances();
        DlgRuntimeFixture::TearDown();
    }

    // Returns a raw pointer that nothing owns yet; callers hand it to Chain or AddCase to place it
    // in a dialog.
    template <class Kind>
    static Kind* Named(const char* name)
    {
        auto* p = new Kind();
        p->SetName(Symbol(name));
        return p;
    }

    // Runs from the node for up to the given frames; answers the node names visited.
    std::vector<Symbol> RunFrom(const Handle<Dlg>& h, DlgNode* pStart, int frames = 1)
    {
        // Each call gets a new context, so execution counts and visitors never carry over from an
        // earlier run.
        Ptr<DlgContext> request(new DlgContext(h, DlgContext::eKind_Run, &mIDs));
        auto* pOrder = request->AddVisitorAs<dlgrt::NodeOrder>(mFactory);
        // The extra reference keeps the visitor alive until its names are copied out at the
        // return, whatever the context does with its own.
        Ptr<DlgContextVisitor> keep(pOrder);
        // EXPECT and not ASSERT: gtest's fatal assertions return without a value and so cannot be
        // used in a function that returns one. After a failed start the updates still run and the
        // names gathered so far are returned.
        EXPECT_NE(mExecutor.StartInstance(request, pStart->GetID(), false), -1);
        for (int i = 0; i < frames; ++i)
            mExecutor.Update();
        return pOrder->mNames;
    }

    // Hangs a new case on the conditional and fills it with the chain. Only the first node gets
    // the case as its parent; each later one is linked after its predecessor with no parent given.
    // For {in, exit} that is Append(in, pCase, nullptr), then Append(exit, nullptr, in). Cases are
    // tried in the order they are added, so the order of calls matters to a test. The case is
    // returned so that its visibility can be set afterwards.
    DlgConditionalCase* AddCase(Dlg& dlg, DlgNodeConditional& node, std::initializer_list<DlgNode*> chain)
    {
        DlgBuilder build(dlg);
        DlgConditionalCase* pCase = build.AddChild<DlgConditionalCase>(node, node.mCases);
        DlgNode* pLast = nullptr;
        for (DlgNode* pNode : chain)
            pLast = build.Append(pNode, pLast ? nullptr : pCase, pLast);
        build.Finish();
        return pCase;
    }

    DlgExecutor mExecutor;
    UID::Generator mIDs;
    dlgrt::NodeOrderFactory mFactory{false};
};

TEST_F(DlgOrganizer, ConditionalTakesTheFirstVisibleCaseInCaseOrder)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("cond.dlog", pDlg);
    auto* pCond = Named<DlgNodeConditional>("cond");
    std::vector<DlgNode*> main = Chain(*pDlg, {Named<DlgNodeStart>("s"), pCond, Named<DlgNodeNotes>("after")});
    DlgConditionalCase* pHidden = AddCase(*pDlg, *pCond, {Named<DlgNodeText>("hidden")});
    pHidden->mVisCond.mbDiesOff = true;
    DlgConditionalCase* pOnce = AddCase(*pDlg, *pCond, {Named<DlgNodeText>("once")});
    pOnce->mVisCond.mbDiesOff = true;
    AddCase(*pDlg, *pCond, {Named<DlgNodeText>("else")});
    // Kill the first case before any run: its died-off flag is in the dialog state.
    Ptr<DlgContext> probe(new DlgContext(h, DlgContext::eKind_Run, &mIDs));
    // The case is killed by hand through an owner instance, with its key registered first, so that
    // even the first run finds it dead.
    DlgVisibilityConditionsOwnerInstance::RegisterDiedOffKey(*pHidden, pHidden->GetID());
    DlgVisibilityConditionsOwnerInstance owner(&pHidden->mVisCond);
    owner.MarkDiedOff(pHidden, probe);

    // The dead first case is passed over, "once" is taken, and "else" is not reached although it
    // is visible too. Cases themselves are not listed, only nodes.
    EXPECT_EQ(RunFrom(h, main[0]), dlgrt::Names({"s", "cond", "once", "after"}));
    // One update was enough for the whole run, nested case chain included.
    EXPECT_EQ(mExecutor.GetInstanceCount(), 0);
    // The run above has killed "once", so now both earlier cases are dead and the third is taken.
    EXPECT_EQ(RunFrom(h, main[0]), dlgrt::Names({"s", "cond", "else", "after"})) << "a dies-off case is taken once";
}

TEST_F(DlgOrganizer, ConditionalWithoutAVisibleCaseCompletesAtOnce)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("nocase.dlog", pDlg);
    auto* pCond = Named<DlgNodeConditional>("cond");
    std::vector<DlgNode*> main = Chain(*pDlg, {pCond, Named<DlgNodeNotes>("after")});
    DlgConditionalCase* pCase = AddCase(*pDlg, *pCond, {Named<DlgNodeText>("never")});
    pCase->mVisCond.mScriptVisCond = "false";
    // The conditional is still visited and listed; it simply has nothing to run, and "after"
    // follows within the same single update.
    EXPECT_EQ(RunFrom(h, main[0]), dlgrt::Names({"cond", "after"}));
}

TEST_F(DlgOrganizer, AWaitingCaseChainHoldsTheNode)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("wait.dlog", pDlg);
    auto* pCond = Named<DlgNodeConditional>("cond");
    std::vector<DlgNode*> main = Chain(*pDlg, {pCond, Named<DlgNodeNotes>("after")});
    AddCase(*pDlg, *pCond, {Named<DlgNodeText>("in"), Named<DlgNodeExit>("exit")});
    // The nested executor serves no requests: the exit's stop reaches the top-level run.
    EXPECT_EQ(RunFrom(h, main[0]), dlgrt::Names({"cond", "in", "exit"}));
    // Tells a stopped run from one that is merely waiting: both would leave "after" out of the
    // names, but a waiting one would still be counted.
    EXPECT_EQ(mExecutor.GetInstanceCount(), 0);
}

TEST_F(DlgOrganizer, JumpsGoCallAndReturn)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("jumps.dlog", pDlg);
    auto* pGoto = Named<DlgNodeJump>("goto");
    std::vector<DlgNode*> main = Chain(*pDlg, {Named<DlgNodeStart>("s"), pGoto, Named<DlgNodeNotes>("skipped")});
    std::vector<DlgNode*> target = Chain(*pDlg, {Named<DlgNodeText>("target"), Named<DlgNodeMarker>("end")});
    pGoto->mJumpToName = Symbol("target");
    // A plain jump does not come back, so "skipped" is missing. The target is found by name
    // although it lies in a separate chain of the dialog.
    EXPECT_EQ(RunFrom(h, main[0]), dlgrt::Names({"s", "goto", "target", "end"}));

    // A call runs the target chain nested, up to a return, then goes on after the jump node.
    auto* pCall = Named<DlgNodeJump>("call");
    std::vector<DlgNode*> caller = Chain(*pDlg, {pCall, Named<DlgNodeNotes>("back")});
    pCall->mJumpToName = Symbol("sub");
    pCall->mJumpBehavior = DlgNodeJump::eJumpExecuteAndReturn;
    auto* pReturn = Named<DlgNodeJump>("return");
    pReturn->mJumpBehavior = DlgNodeJump::eReturn;
    Chain(*pDlg, {Named<DlgNodeText>("sub"), pReturn, Named<DlgNodeText>("never")});
    // Two updates are given, since the caller goes on only once the nested run is over. The return
    // ends that run before "never", and "back" comes from the caller's own chain.
    EXPECT_EQ(RunFrom(h, caller[0], 2), dlgrt::Names({"call", "sub", "return", "back"}));
    EXPECT_EQ(mExecutor.GetInstanceCount(), 0);

    // A return outside a call completes one update later and the chain goes on.
    auto* pStray = Named<DlgNodeJump>("stray");
    pStray->mJumpBehavior = DlgNodeJump::eReturn;
    std::vector<DlgNode*> stray = Chain(*pDlg, {pStray, Named<DlgNodeNotes>("on")});
    // A separate executor with only one of the fixture's two mode bits set, so this run does not
    // share the handling used above.
    DlgExecutor jumpsOnly;
    jumpsOnly.SetMode(DlgExecutor::eMode_Bit1);
    Ptr<DlgContext> request(new DlgContext(h, DlgContext::eKind_Run, &mIDs));
    const int32_t id = jumpsOnly.StartInstance(request, stray[0]->GetID(), false);
    jumpsOnly.Update();
    // After a single update the node behind the stray return has not been executed: the return
    // does not complete in the update that reaches it.
    EXPECT_EQ(request->GetExecutionCount(stray[1]->GetID()), 0);
    (void)id;
}

TEST_F(DlgOrganizer, HiddenOrMissingJumpTargets)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("hidden.dlog", pDlg);
    auto* pObey = Named<DlgNodeJump>("obey");
    std::vector<DlgNode*> main = Chain(*pDlg, {pObey, Named<DlgNodeNotes>("after")});
    std::vector<DlgNode*> target = Chain(*pDlg, {Named<DlgNodeText>("target"), Named<DlgNodeMarker>("tail")});
    target[0]->mVisCond.mScriptVisCond = "false";
    pObey->mJumpToName = Symbol("target");
    pObey->mVisibilityBehavior = DlgNodeJump::eObeyVisibility;
    // The hidden target cancels the jump, and the node then completes like any other, so the run
    // continues with the next node in its own chain.
    EXPECT_EQ(RunFrom(h, main[0]), dlgrt::Names({"obey", "after"}));
    // Ignored, the jump happens; the run itself then skips the hidden target.
    pObey->mVisibilityBehavior = DlgNodeJump::eIgnoreVisibility;
    // "after" is gone because the jump was really made; "target" is missing because its own
    // condition hides it, which leaves "tail".
    EXPECT_EQ(RunFrom(h, main[0]), dlgrt::Names({"obey", "tail"}));

    // No target: the node completes in every mode.
    pObey->mJumpToName = Symbol("nothing by that name");
    for (int32_t kind : {DlgContext::eKind_Run, DlgContext::eKind_Evaluate, DlgContext::eKind_EvaluateAndCount})
    {
        Ptr<DlgContext> context(new DlgContext(h, kind, &mIDs));
        // The instance is updated directly with no executor around it, so the result is the node's
        // own and must come from the very first update.
        Ptr<DlgNodeInstance> instance(pObey->CreateInstance(context.Get(), Handle<Dlg>()));
        EXPECT_EQ(instance->Update(), 3) << kind;
    }
}

TEST_F(DlgOrganizer, AChainLeadingBackToItsConditionalStopsNesting)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("nest.dlog", pDlg);
    auto* pCond = Named<DlgNodeConditional>("cond");
    std::vector<DlgNode*> main = Chain(*pDlg, {pCond});
    auto* pBack = Named<DlgNodeJump>("back");
    pBack->mJumpToName = Symbol("cond");
    pBack->mJumpBehavior = DlgNodeJump::eJumpExecuteAndReturn;
    // The case has no condition, so it is taken at every level: the conditional runs the jump, the
    // jump calls the conditional, and so on. Only the nesting limit ends this recursion.
    AddCase(*pDlg, *pCond, {pBack});
    RunFrom(h, main[0], 3);
    // Exactly one line over three updates: the guard must trip, and must not report again each
    // frame.
    EXPECT_EQ(CountLines("nest deeper than 32"), 1);
    mExecutor.StopAllInstances();
}

TEST_F(DlgOrganizer, ATakenCaseFiresOnlyItsOwnEventAndAQueryLeavesADiesOffCaseAlive)
{
    // The two callbacks append to separate tables, so the test can tell which event delivered an
    // ID.
    Run("cases = {} every = {} "
        "function OnCase(name, id) cases[#cases + 1] = id end "
        "function OnAll(name, id) every[#every + 1] = id end");
    DlgNodeCallbacks::SetNodeBeginCallback(23, "OnCase");
    DlgNodeCallbacks::SetNodeBeginCallback(21, "OnAll");
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("event.dlog", pDlg);
    auto* pCond = Named<DlgNodeConditional>("cond");
    std::vector<DlgNode*> main = Chain(*pDlg, {pCond, Named<DlgNodeNotes>("after")});
    DlgConditionalCase* pOnce = AddCase(*pDlg, *pCond, {Named<DlgNodeText>("once")});
    pOnce->mVisCond.mbDiesOff = true;
    AddCase(*pDlg, *pCond, {Named<DlgNodeText>("else")});

    // Asking which case would be taken neither kills the dies-off case nor fires its event.
    Ptr<DlgContext> context(new DlgContext(h, DlgContext::eKind_Run, &mIDs));
    Ptr<DlgNodeInstance> query(pCond->CreateInstance(context.Get(), Handle<Dlg>()));
    DlgObjID child;
    EXPECT_TRUE(query->HasNextChild(child));
    // Asked twice on purpose: had the first query killed the case, the second would move on to
    // "else" and the ID check below would fail.
    EXPECT_TRUE(query->HasNextChild(child));
    EXPECT_EQ(child, pOnce->GetID());
    EXPECT_EQ(Eval("#cases"), "0");

    EXPECT_EQ(RunFrom(h, main[0]), dlgrt::Names({"cond", "once", "after"}));
    // The text form in which the script sees a dialog ID, rebuilt here from the CRC for
    // comparison.
    const std::string caseID = "dlg_id: " + std::to_string(pOnce->GetID().mID.GetCRC());
    EXPECT_EQ(Eval("#cases"), "1");
    EXPECT_EQ(Eval("cases[1]"), caseID);
    // Counts how often the taken case's ID also turned up in the every-node table.
    Run("seen = 0 for _, id in ipairs(every) do if id == cases[1] then seen = seen + 1 end end");
    EXPECT_EQ(Eval("seen"), "0") << "a taken case does not fire the every-node event";
    EXPECT_EQ(RunFrom(h, main[0]), dlgrt::Names({"cond", "else", "after"}));
}

namespace
{
// Records each node a run offers with the name of the dialog its instance runs in.
class NodeInDlg : public DlgContextVisitor
{
public:
    void VisitNodeInstance(Ptr<DlgNodeInstance> instance) override
    {
        // Instances lacking a node or a dialog are left out, as both names are needed for an
        // entry. The dialog name is copied into a string, so entries do not point into the dialog.
        if (instance->GetNode() && instance->GetDlg())
            mSeen.emplace_back(instance->GetNode()->mName, std::string(instance->GetDlg()->mName.c_str()));
    }
    std::vector<std::pair<Symbol, std::string>> mSeen;
};
// Builds the expected list in the visitor's own element type, so that the two vectors compare
// directly.
std::vector<std::pair<Symbol, std::string>> Seen(std::initializer_list<std::pair<const char*, const char*>> list)
{
    std::vector<std::pair<Symbol, std::string>> out;
    for (const auto& [node, dlg] : list)
        out.emplace_back(Symbol(node), std::string(dlg));
    return out;
}
struct NodeInDlgFactory : DlgContextVisitorFactory
{
    Ptr<DlgContextVisitor> Create() override { return Ptr<DlgContextVisitor>(new NodeInDlg()); }
};
} // namespace

TEST_F(DlgOrganizer, ACallIntoAnotherDialogRunsThereWhileTheCallerKeepsItsOwn)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("home.dlog", pDlg);
    Dlg* pOther = nullptr;
    Handle<Dlg> hOther = AddDlg("away.dlog", pOther);
    auto* pCall = Named<DlgNodeJump>("call");
    pCall->mJumpBehavior = DlgNodeJump::eJumpExecuteAndReturn;
    pCall->mJumpToName = Symbol("sub");
    pCall->mhJumpToDlg = hOther;
    std::vector<DlgNode*> main = Chain(*pDlg, {pCall, Named<DlgNodeNotes>("back")});
    Chain(*pOther, {Named<DlgNodeText>("sub"), Named<DlgNodeMarker>("subend")});

    NodeInDlgFactory factory;
    Ptr<DlgContext> request(new DlgContext(h, DlgContext::eKind_Run, &mIDs));
    auto* pSeen = request->AddVisitorAs<NodeInDlg>(factory);
    Ptr<DlgContextVisitor> keep(pSeen);
    ASSERT_NE(mExecutor.StartInstance(request, main[0]->GetID(), false), -1);
    mExecutor.Update();
    mExecutor.Update();
    // "sub" and "subend" report the called dialog, while "back" reports the caller's again: the
    // nested run has its own dialog and leaves the outer instance's unchanged.
    EXPECT_EQ(pSeen->mSeen, Seen({{"call", "home.dlog"}, {"sub", "away.dlog"}, {"subend", "away.dlog"},
                                  {"back", "home.dlog"}}));

    // A dialog that cannot be had: the target is looked up, and run, in the caller's own.
    Chain(*pDlg, {Named<DlgNodeText>("sub"), Named<DlgNodeMarker>("homeend")});
    pCall->mhJumpToDlg = Handle<Dlg>(Symbol("nowhere.dlog"));
    Ptr<DlgContext> again(new DlgContext(h, DlgContext::eKind_Run, &mIDs));
    auto* pAgain = again->AddVisitorAs<NodeInDlg>(factory);
    Ptr<DlgContextVisitor> keepAgain(pAgain);
    ASSERT_NE(mExecutor.StartInstance(again, main[0]->GetID(), false), -1);
    mExecutor.Update();
    mExecutor.Update();
    EXPECT_EQ(pAgain->mSeen, Seen({{"call", "home.dlog"}, {"sub", "home.dlog"}, {"homeend", "home.dlog"},
                                   {"back", "home.dlog"}}));
}

// A call that obeys visibility runs nothing when its target is hidden; ignoring it, the nested run
// starts at the target and passes over the hidden node itself.
TEST_F(DlgOrganizer, ACallToAHiddenTargetRunsNothingWhenItObeysVisibility)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("hiddencall.dlog", pDlg);
    auto* pCall = Named<DlgNodeJump>("call");
    pCall->mJumpBehavior = DlgNodeJump::eJumpExecuteAndReturn;
    pCall->mJumpToName = Symbol("sub");
    pCall->mVisibilityBehavior = DlgNodeJump::eObeyVisibility;
    std::vector<DlgNode*> main = Chain(*pDlg, {pCall, Named<DlgNodeNotes>("back")});
    std::vector<DlgNode*> sub = Chain(*pDlg, {Named<DlgNodeText>("sub"), Named<DlgNodeMarker>("subend")});
    sub[0]->mVisCond.mScriptVisCond = "false";
    // The call itself is listed, since its node is visited before the target is tested.
    EXPECT_EQ(RunFrom(h, main[0], 2), dlgrt::Names({"call", "back"}));
    EXPECT_EQ(mExecutor.GetInstanceCount(), 0);
    pCall->mVisibilityBehavior = DlgNodeJump::eIgnoreVisibility;
    EXPECT_EQ(RunFrom(h, main[0], 2), dlgrt::Names({"call", "subend", "back"}));
}

// A behaviour value the node kind does not know holds the node, as a posted jump or return does
// until something serves it.
TEST_F(DlgOrganizer, AJumpOfAnUnknownBehaviourHoldsItsNode)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("oddjump.dlog", pDlg);
    auto* pJump = Named<DlgNodeJump>("odd");
    pJump->mJumpBehavior = 7;
    pJump->mJumpToName = Symbol("target");
    std::vector<DlgNode*> main = Chain(*pDlg, {pJump, Named<DlgNodeNotes>("after")});
    Chain(*pDlg, {Named<DlgNodeText>("target")});
    Ptr<DlgContext> context(new DlgContext(h, DlgContext::eKind_Run, &mIDs));
    Ptr<DlgNodeInstance> instance(pJump->CreateInstance(context.Get(), Handle<Dlg>()));
    // Updating repeatedly shows that the node stays held, not just that it is slow to finish.
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_EQ(instance->Update(), eDlgNodeInstance_Running) << frame;
    // One execution is counted for the node, not one for each of the three updates.
    EXPECT_EQ(context->GetExecutionCount(main[0]->GetID()), 1);
    // A missing queue and a queue with nothing at its front both count as no request.
    EXPECT_EQ(context->GetRequestQueue(false) ? context->GetRequestQueue(false)->Front() : nullptr, nullptr)
        << "no request is posted";
}

// A conditional whose visibility asks for a text node downstream looks first from the case it
// would take, then after itself; with neither, it is passed over.
TEST_F(DlgOrganizer, AConditionalsDownstreamTestLooksFromItsCaseThenAfterItself)
{
    // Each row says where a text node can be found and which nodes should then run. In the second
    // row the case holds only notes, yet the text after the conditional makes it visible, and its
    // case still runs. In the third neither place has text, so the conditional is skipped and "in"
    // with it.
    const struct
    {
        bool mCaseHasText;
        bool mAfterIsText;
        std::vector<Symbol> mNames;
    } rows[] = {
        {true, false, dlgrt::Names({"cond", "in", "after"})},
        {false, true, dlgrt::Names({"cond", "in", "after"})},
        {false, false, dlgrt::Names({"after"})},
    };
    int32_t n = 0;
    for (const auto& row : rows)
    {
        Dlg* pDlg = nullptr;
        // The counter gives every row a dialog name of its own: down1.dlog, down2.dlog,
        // down3.dlog.
        Handle<Dlg> h = AddDlg(("down" + std::to_string(++n) + ".dlog").c_str(), pDlg);
        auto* pCond = Named<DlgNodeConditional>("cond");
        // Node type n takes bit n - 1, so type 12 gives 1u << 11, which is 0x800.
        pCond->mVisCond.mDownstreamVisCond.mNodeTypeFlags.mFlags = 1u << (12 - 1);
        // Both branches are cast to the base pointer because the conditional operator finds no
        // common type for two sibling node classes.
        DlgNode* pAfter = row.mAfterIsText ? static_cast<DlgNode*>(Named<DlgNodeText>("after"))
                                           : static_cast<DlgNode*>(Named<DlgNodeMarker>("after"));
        std::vector<DlgNode*> main = Chain(*pDlg, {pCond, pAfter});
        DlgNode* pIn = row.mCaseHasText ? static_cast<DlgNode*>(Named<DlgNodeText>("in"))
                                        : static_cast<DlgNode*>(Named<DlgNodeNotes>("in"));
        AddCase(*pDlg, *pCond, {pIn});
        EXPECT_EQ(RunFrom(h, main[0]), row.mNames) << n;
    }
}
