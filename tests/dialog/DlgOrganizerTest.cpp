// Nodes that run a chosen child's chain nested in an executor of their own: conditional cases,
// jumps (goto, call and return) and the nesting guard.
#include <gtest/gtest.h>

#include "dialog/DlgNodeInstanceOrganizer.h"
#include "dialog/DlgRuntimeTestUtil.h"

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
        mExecutor.StopAllInstances();
        DlgRuntimeFixture::TearDown();
    }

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
        Ptr<DlgContext> request(new DlgContext(h, DlgContext::eKind_Run, &mIDs));
        auto* pOrder = request->AddVisitorAs<dlgrt::NodeOrder>(mFactory);
        Ptr<DlgContextVisitor> keep(pOrder);
        EXPECT_NE(mExecutor.StartInstance(request, pStart->GetID(), false), -1);
        for (int i = 0; i < frames; ++i)
            mExecutor.Update();
        return pOrder->mNames;
    }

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
    DlgVisibilityConditionsOwnerInstance::RegisterDiedOffKey(*pHidden, pHidden->GetID());
    DlgVisibilityConditionsOwnerInstance owner(&pHidden->mVisCond);
    owner.MarkDiedOff(pHidden, probe);

    EXPECT_EQ(RunFrom(h, main[0]), dlgrt::Names({"s", "cond", "once", "after"}));
    EXPECT_EQ(mExecutor.GetInstanceCount(), 0);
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
    EXPECT_EQ(RunFrom(h, main[0]), dlgrt::Names({"s", "goto", "target", "end"}));

    // A call runs the target chain nested, up to a return, then goes on after the jump node.
    auto* pCall = Named<DlgNodeJump>("call");
    std::vector<DlgNode*> caller = Chain(*pDlg, {pCall, Named<DlgNodeNotes>("back")});
    pCall->mJumpToName = Symbol("sub");
    pCall->mJumpBehavior = DlgNodeJump::eJumpExecuteAndReturn;
    auto* pReturn = Named<DlgNodeJump>("return");
    pReturn->mJumpBehavior = DlgNodeJump::eReturn;
    Chain(*pDlg, {Named<DlgNodeText>("sub"), pReturn, Named<DlgNodeText>("never")});
    EXPECT_EQ(RunFrom(h, caller[0], 2), dlgrt::Names({"call", "sub", "return", "back"}));
    EXPECT_EQ(mExecutor.GetInstanceCount(), 0);

    // A return outside a call completes one update later and the chain goes on.
    auto* pStray = Named<DlgNodeJump>("stray");
    pStray->mJumpBehavior = DlgNodeJump::eReturn;
    std::vector<DlgNode*> stray = Chain(*pDlg, {pStray, Named<DlgNodeNotes>("on")});
    DlgExecutor jumpsOnly;
    jumpsOnly.SetMode(DlgExecutor::eMode_Bit1);
    Ptr<DlgContext> request(new DlgContext(h, DlgContext::eKind_Run, &mIDs));
    const int32_t id = jumpsOnly.StartInstance(request, stray[0]->GetID(), false);
    jumpsOnly.Update();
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
    EXPECT_EQ(RunFrom(h, main[0]), dlgrt::Names({"obey", "after"}));
    // Ignored, the jump happens; the run itself then skips the hidden target.
    pObey->mVisibilityBehavior = DlgNodeJump::eIgnoreVisibility;
    EXPECT_EQ(RunFrom(h, main[0]), dlgrt::Names({"obey", "tail"}));

    // No target: the node completes in every mode.
    pObey->mJumpToName = Symbol("nothing by that name");
    for (int32_t kind : {DlgContext::eKind_Run, DlgContext::eKind_Evaluate, DlgContext::eKind_EvaluateAndCount})
    {
        Ptr<DlgContext> context(new DlgContext(h, kind, &mIDs));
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
    AddCase(*pDlg, *pCond, {pBack});
    RunFrom(h, main[0], 3);
    EXPECT_EQ(CountLines("nest deeper than 32"), 1);
    mExecutor.StopAllInstances();
}
