// The dialog runtime without scripts: request queues, contexts, the executor and its pass
// guard, dialog instances, the simple node kinds, node criteria, chain contexts, conditions and
// the traversal queries.
#include <gtest/gtest.h>

#include <map>

#include "core/SystemTimer.h"
#include "dialog/DlgNodeChainContext.h"
#include "dialog/DlgRuntimeTestUtil.h"
#include "dialog/DialogEngineSteps.h"
#include "language/LanguageHooks.h"
#include "language/LanguageLookupMap.h"
#include "meta/EventLogger.h"

namespace
{
// Walks the queue from the front along mpNext and returns (type, priority) pairs, so a test can
// compare the whole order in one expectation. It only reads the queue, and an empty one gives an
// empty vector.
std::vector<std::pair<int32_t, int32_t>> QueueOrder(DlgRequestQueue& queue)
{
    std::vector<std::pair<int32_t, int32_t>> order;
    for (DlgRequest* p = queue.Front(); p; p = p->mpNext)
        order.emplace_back(p->mType, p->mPriority);
    return order;
}

// A node kind for guard tests: each update posts a jump back to its own node (a request on
// every pass) until the shared budget of posts runs out, then stops itself.
struct LoopState
{
    // Counts every Update call, including the last one that posts nothing and stops the node.
    int mUpdates = 0;
    // The default of 1000 lies far above the executor's limit of 25 passes, so with it the guard
    // ends the run and not this budget. A test that wants an ordinary end lowers it.
    int mPostsLeft = 1000;
};
// Global because the executor makes the node instances itself through a plain function pointer,
// which leaves a test no other way to reach them. SetUp puts it back to its defaults before each
// test.
LoopState gLoop;

class LoopingInstance : public DlgNodeInstance
{
public:
    using DlgNodeInstance::DlgNodeInstance;
    int32_t Update() override
    {
        ++gLoop.mUpdates;
        // The test comes before the decrement, so a budget of N gives N posting updates and one
        // that stops. With 24, updates 1 to 24 post a jump and update 25 finds 0 and stops.
        if (gLoop.mPostsLeft-- <= 0)
            return mStatus = eDlgNodeInstance_Stopped;
        DlgRequest* pJump = PostRequest(eDlgRequest_Jump, 500);
        // The jump names its target by node id and dialog together. Both point at this node, so
        // each honoured request brings the run back here.
        pJump->mArgs.SetKeyValue(DlgRuntimeKeys::JumpToNodeID(), GetNode()->GetID());
        pJump->mArgs.SetKeyValue(DlgRuntimeKeys::JumpToNodeDlg(), Handle<Dlg>(GetDlgHandle()));
        return mStatus = eDlgNodeInstance_Running;
    }
};

// Has the signature SetDlgNodeInstanceFactory expects. Init runs as a separate step after
// construction, and the caller takes over the raw pointer, since nothing here keeps a reference.
DlgNodeInstance* MakeLooping(DlgContext* pParent, const Handle<Dlg>& hDlg, const WeakPtr<DlgNode>& node)
{
    auto* p = new LoopingInstance(Ptr<DlgContext>(pParent), hDlg, node);
    p->Init();
    return p;
}

// A node kind for walk tests: its first update starts a run at the target node on the
// executor and stops its own run at once, then waits.
struct StarterState
{
    // The executor and the id generator are borrowed from the running test. They must be filled in
    // before the starter node gets its first update, which uses both without a check.
    DlgExecutor* mpExecutor = nullptr;
    UID::Generator* mpIDs = nullptr;
    DlgObjID mTarget;
    // Receives the id of the run the node started. It begins at -1, the value StartInstance also
    // gives for a failed start, so one check covers both "never tried" and "refused".
    int32_t mStarted = -1;
};
StarterState gStarter;

class StarterInstance : public DlgNodeInstance
{
public:
    using DlgNodeInstance::DlgNodeInstance;
    int32_t Update() override
    {
        // Guards the start so that it happens once: returning Running below changes mStatus, and a
        // later update would skip this block.
        if (mStatus == eDlgNodeInstance_NotStarted)
        {
            // The new run gets a fresh context on the same dialog, with its id drawn from the
            // test's generator, so it can be told apart from the run that is executing this code.
            gStarter.mStarted = gStarter.mpExecutor->StartInstance(
                Ptr<DlgContext>(new DlgContext(GetDlgHandle(), eKind_Run, gStarter.mpIDs)), gStarter.mTarget, false);
            // Asks for an immediate stop of the run this node belongs to, while its own Update is
            // still on the stack. The executor has to keep the instance alive until the walk is
            // over, because mStatus is still written below.
            gStarter.mpExecutor->StopInstance(GetID(), true, false);
        }
        return mStatus = eDlgNodeInstance_Running;
    }
};

DlgNodeInstance* MakeStarter(DlgContext* pParent, const Handle<Dlg>& hDlg, const WeakPtr<DlgNode>& node)
{
    auto* p = new StarterInstance(Ptr<DlgContext>(pParent), hDlg, node);
    p->Init();
    return p;
}

// Counts the executor hooks.
class CountingExecutor : public DlgExecutor
{
public:
    // Both hooks only count. Comparing the two counters shows whether a run was registered at all
    // and whether it left exactly once.
    void OnInstanceStarted(Ptr<DlgInstance>) override { ++mStarted; }
    void OnInstanceRemoved(Ptr<DlgInstance>) override { ++mRemoved; }
    int mStarted = 0;
    int mRemoved = 0;
};
} // namespace

// Shared by the tests that need no clock. It supplies run contexts with predictable ids and undoes
// any replaced node factory, so that the tests stay independent of their order.
class DlgRuntime : public DlgRuntimeFixture
{
protected:
    void SetUp() override
    {
        DlgRuntimeFixture::SetUp();
        gLoop = LoopState();
    }
    void TearDown() override
    {
        // Some tests replace the instance factory for Marker nodes, and that setting is not tied
        // to one executor. The replacement is removed and the runtime classes are installed again
        // before the base fixture goes down, or a looping or starting Marker could turn up in a
        // later test.
        SetDlgNodeInstanceFactory(eDlgNode_Marker, nullptr);
        InstallDlgRuntimeClasses();
        DlgRuntimeFixture::TearDown();
    }

    // Makes a node with a name so that visitors recording names give readable results. The raw
    // pointer is meant to be handed straight to Chain or a builder, which places it in a dialog.
    template <class Kind>
    static Kind* Named(const char* name)
    {
        auto* p = new Kind();
        p->SetName(Symbol(name));
        return p;
    }

    // Each call makes an independent root context with the next id from mIDs. Two contexts for the
    // same dialog still see the same execution counts, so a test can use an extra one as a probe
    // without starting a run.
    Ptr<DlgContext> Run(const Handle<Dlg>& h, int32_t kind = DlgContext::eKind_Run)
    {
        return Ptr<DlgContext>(new DlgContext(h, kind, &mIDs));
    }

    // Source of all context ids in a test. Setting miNextUniqueID beforehand fixes the id the next
    // context gets.
    UID::Generator mIDs;
};

// ---- Request queue ----

TEST_F(DlgRuntime, RequestsQueueByPriorityKeepingPostingOrder)
{
    DlgRequestQueue queue;
    // Popping an empty queue reports false and is allowed.
    EXPECT_FALSE(queue.PopFront());
    DlgRequest* pFirst = queue.Post(1, 500);
    EXPECT_EQ(queue.Front(), pFirst);
    EXPECT_EQ(queue.Back(), pFirst);
    queue.Post(2, 500);
    queue.Post(3, 100);
    // Goes behind the two earlier requests of priority 500 and ahead of the one with 100. Higher
    // numbers come first, and equal ones keep the order in which they were posted.
    DlgRequest* pNew = queue.Post(4, 500);
    EXPECT_EQ(QueueOrder(queue), (std::vector<std::pair<int32_t, int32_t>>{{1, 500}, {2, 500}, {4, 500}, {3, 100}}));
    EXPECT_EQ(pNew->mpNext->mType, 3);
    // One request ahead of everything and one behind everything, so that both ends of the list
    // have to be updated: 2000 becomes the new front and 50 the new back.
    queue.Post(5, 2000);
    queue.Post(6, 50);
    EXPECT_EQ(queue.Front()->mType, 5);
    EXPECT_EQ(queue.Back()->mType, 6);
    EXPECT_EQ(queue.GetCount(), 6);
    EXPECT_TRUE(queue.PopFront());
    EXPECT_EQ(queue.Front()->mType, 1);
    queue.Clear();
    EXPECT_EQ(queue.GetCount(), 0);
    EXPECT_EQ(queue.Front(), nullptr);
}

TEST_F(DlgRuntime, ACopiedQueueKeepsKindsPrioritiesAndArguments)
{
    DlgRequestQueue queue;
    queue.Post(3, 1000);
    DlgRequest* pJump = queue.Post(1, 500);
    pJump->mArgs.SetKeyValue(DlgRuntimeKeys::JumpToNodeID(), DlgObjID(Symbol("target")));
    DlgRequestQueue copy;
    // The target already holds a request, and one of higher priority than any in the source.
    // Assignment must drop it; if it merged the two queues, the order check below would see a
    // third entry.
    copy.Post(4, 2000);
    copy = queue;
    EXPECT_EQ(QueueOrder(copy), QueueOrder(queue));
    DlgObjID target;
    // The jump is at the back because its 500 ranks below the 1000 of the other request. Reading
    // its argument shows that the property sets are copied along with type and priority.
    ASSERT_TRUE(copy.Back()->mArgs.GetKeyValue(DlgRuntimeKeys::JumpToNodeID(), target));
    EXPECT_EQ(target, DlgObjID(Symbol("target")));
}

// ---- Contexts ----

TEST_F(DlgRuntime, DerivedContextsShareIdBudgetAndQueue)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("ctx.dlog", pDlg);
    mIDs.miNextUniqueID = 7;
    Ptr<DlgContext> root = Run(h);
    EXPECT_EQ(root->GetID(), 7);
    // A context made from a parent takes over the parent's id and draws none from the generator,
    // so a and b both report 7.
    Ptr<DlgContext> a(new DlgContext(root, Handle<Dlg>()));
    Ptr<DlgContext> b(new DlgContext(root, Handle<Dlg>()));
    EXPECT_EQ(a->GetID(), 7);
    EXPECT_EQ(a->GetDlg(), pDlg) << "an empty handle keeps the parent's dialog";
    // The value before any budget has been set, and thus different from a budget of 0, which
    // allows no node.
    EXPECT_EQ(a->GetNodeBudget(), -999);
    // The budget is set through one child and consumed through its sibling. 3 goes down to 2, and
    // both see the 2, so the number lives in one shared place and not in each context.
    a->SetNodeBudget(3);
    EXPECT_EQ(b->ConsumeNodeBudget(), 2);
    EXPECT_EQ(a->GetNodeBudget(), 2);
    b->PostStopRequest(1000);
    // The stop was posted through a child but is found in the root's queue. Anything that walks
    // one context of a family can therefore end the whole run.
    EXPECT_EQ(root->GetRequestQueue(false)->GetCount(), 1);

    Ptr<DlgContext> empty = Run(h);
    // Consuming from 0 still counts down, to -1, and BudgetAllows refuses that value. This is how
    // a budget of 0 stops a run before its first node.
    empty->SetNodeBudget(0);
    EXPECT_EQ(empty->ConsumeNodeBudget(), -1);
    EXPECT_EQ(empty->GetNodeBudget(), -1);
    EXPECT_FALSE(DlgContext::BudgetAllows(-1));

    mIDs.miNextUniqueID = 42;
    // The idle owner name carries the context id, so contexts with different ids get different
    // names.
    EXPECT_EQ(Run(h)->GetIdleOwnerName(), Symbol("DlgContext42"));
}

TEST_F(DlgRuntime, SnapshotsRestoreTheQueueTheyFound)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("snap.dlog", pDlg);
    Ptr<DlgContext> context = Run(h);
    // Taken before any request has been posted. The snapshot has to remember that there was
    // nothing, so that restoring it removes the later stop and does not leave the queue as it is.
    DlgContext::RequestSnapshot* pEmpty = context->SaveRequests();
    context->PostStopRequest(1000);
    context->RestoreRequests(pEmpty);
    // Restoring does not release the snapshot. Whoever called SaveRequests frees it, once, after
    // the last restore.
    DlgContext::FreeRequestSnapshot(pEmpty);
    EXPECT_EQ(context->GetRequestQueue(false)->GetCount(), 0) << "no queue before: emptied";

    DlgRequest* pJump = context->PostRequest(eDlgRequest_Jump, 500);
    pJump->mArgs.SetKeyValue(DlgRuntimeKeys::JumpToNodeID(), DlgObjID(Symbol("n")));
    DlgContext::RequestSnapshot* pSaved = context->SaveRequests();
    // The queue is emptied and filled with a request of another type, so a correct restore has to
    // do two things: remove the newcomer and bring back the jump with its priority and its
    // arguments.
    context->GetRequestQueue(false)->Clear();
    context->PostRequest(eDlgRequest_VisitorDone, 2000);
    context->RestoreRequests(pSaved);
    DlgContext::FreeRequestSnapshot(pSaved);
    DlgRequestQueue* pQueue = context->GetRequestQueue(false);
    ASSERT_EQ(pQueue->GetCount(), 1);
    EXPECT_EQ(pQueue->Front()->mType, eDlgRequest_Jump);
    EXPECT_EQ(pQueue->Front()->mPriority, 500);
    DlgObjID target;
    EXPECT_TRUE(pQueue->Front()->mArgs.GetKeyValue(DlgRuntimeKeys::JumpToNodeID(), target));
}

TEST_F(DlgRuntime, ExecutionCountsAndPostExitCalls)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("counts.dlog", pDlg);
    Ptr<DlgContext> context = Run(h);
    const DlgObjID id(Symbol("node"));
    EXPECT_EQ(context->GetExecutionCount(id), 0);
    context->IncrementExecutionCount(id);
    context->IncrementExecutionCount(id);
    // A separate context with an id of its own reads the same 2. Counts therefore outlive a single
    // run, which the dies-off test further down depends on.
    EXPECT_EQ(Run(h)->GetExecutionCount(id), 2) << "counts live in the shared dialog state";
    context->EraseExecutionCount(id);
    EXPECT_EQ(context->GetExecutionCount(id), 0);
    context->AppendPostExitScriptCall("a()");
    context->AppendPostExitScriptCall("b()");
    DCArray<String> calls;
    // The calls were added through the parent and are read through a derived context, in the order
    // in which they were added.
    Ptr<DlgContext>(new DlgContext(context, Handle<Dlg>()))->GetPostExitScriptCalls(calls);
    ASSERT_EQ(calls.GetSize(), 2);
    EXPECT_EQ(calls[1], String("b()"));
}

// ---- Simple kinds ----

TEST_F(DlgRuntime, SimpleKindsByRunMode)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("kinds.dlog", pDlg);
    DlgNode* pText = new DlgNodeText();
    DlgNode* pNotes = new DlgNodeNotes();
    DlgNode* pExit = new DlgNodeExit();
    Chain(*pDlg, {pText, pNotes, pExit});
    // One expectation per node kind and run mode: the status after the first and second update,
    // the execution count after both, and the number of requests in the context's queue after
    // both.
    struct Row
    {
        DlgNode* pNode;
        int32_t kind;
        int32_t first;
        int32_t second;
        int32_t counted;
        int32_t requests;
    };
    // Mode 2 counts no execution for any of the three kinds. The exit node posts a request in mode
    // 1 only; it stays at status 2 in modes 1 and 2, while mode 3 takes it to 3 like the others.
    // Since the totals are read after two updates, a 1 also shows that the second update neither
    // counted nor posted again.
    const Row rows[] = {
        {pText, 1, 3, 3, 1, 0},  {pText, 2, 3, 3, 0, 0},  {pText, 3, 3, 3, 1, 0}, {pNotes, 1, 3, 3, 1, 0},
        {pNotes, 2, 3, 3, 0, 0}, {pNotes, 3, 3, 3, 1, 0}, {pExit, 1, 2, 2, 1, 1}, {pExit, 2, 2, 2, 0, 0},
        {pExit, 3, 3, 3, 1, 0},
    };
    for (const Row& row : rows)
    {
        // Counts live in shared dialog state, and the rows use the same nodes again. Without the
        // reset, the row for mode 3 would start from the count left by mode 1.
        DlgContext::ResetOwnDialogState();
        Ptr<DlgContext> context = Run(h, row.kind);
        Ptr<DlgNodeInstance> instance(row.pNode->CreateInstance(context.Get(), Handle<Dlg>()));
        ASSERT_TRUE(instance);
        EXPECT_EQ(instance->GetActiveNodeInstance(), instance);
        EXPECT_FALSE(instance->GetChildDlgInstance());
        EXPECT_EQ(instance->Update(), row.first) << row.pNode->GetType() << " mode " << row.kind;
        EXPECT_EQ(instance->Update(), row.second) << row.pNode->GetType() << " mode " << row.kind;
        EXPECT_EQ(context->GetExecutionCount(row.pNode->GetID()), row.counted)
            << row.pNode->GetType() << " mode " << row.kind;
        // The argument false does not force a queue into being, so the result can be null when
        // nothing was posted. The check below treats that as zero requests.
        DlgRequestQueue* pQueue = context->GetRequestQueue(false);
        ASSERT_EQ(pQueue ? pQueue->GetCount() : 0, row.requests) << row.pNode->GetType() << " mode " << row.kind;
        if (row.requests)
        {
            EXPECT_EQ(pQueue->Front()->mType, eDlgRequest_Stop);
            EXPECT_EQ(pQueue->Front()->mPriority, 1000);
        }
    }
}

TEST_F(DlgRuntime, LogicRunsItsRuleOnceAndAStopRequestEndsFullFormKinds)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("logic.dlog", pDlg);
    auto* pLogic = new DlgNodeLogic();
    auto* pCancel = new DlgNodeCancelChoices();
    auto* pNotes = new DlgNodeNotes();
    Chain(*pDlg, {pLogic, pCancel, pNotes});
    // The property starts at 0 and the rule's action adds 1, which makes repeated runs visible: if
    // the second Update ran the rule again, n would end at 2.
    PropertySet logic;
    logic.SetKeyValue(Symbol("n"), int32_t(0));
    pLogic->mRule.mhLogicProps = logic.GetHandle();
    LogicGroup::LogicItem& item = pLogic->mRule.mActions.mItems[String("a")];
    item.mName = "Game Logic";
    item.SetKeyValue(Symbol("n"), int32_t(1));
    item.mKeyActionList[Symbol("n")] = LogicGroup::eAction_Add;

    Ptr<DlgContext> context = Run(h);
    Ptr<DlgNodeInstance> instance(pLogic->CreateInstance(context.Get(), Handle<Dlg>()));
    EXPECT_EQ(instance->Update(), 3);
    EXPECT_EQ(instance->Update(), 3);
    int32_t n = 0;
    ASSERT_TRUE(logic.GetKeyValue(Symbol("n"), n));
    EXPECT_EQ(n, 1) << "the rule ran once";

    std::vector<int32_t> changed;
    DlgRuntimeKeys::ChoicesChangedCallbacks().Add(new dlgrt::IntRecorder(&changed));
    Ptr<DlgNodeInstance> cancel(pCancel->CreateInstance(context.Get(), Handle<Dlg>()));
    // The stop is requested before the first update. The instance then goes to status 4 without
    // doing its work: no execution is counted and the choices-changed callback stays silent.
    cancel->RequestStop();
    EXPECT_EQ(cancel->Update(), 4);
    EXPECT_EQ(cancel->Update(), 4);
    EXPECT_EQ(context->GetExecutionCount(pCancel->GetID()), 0);
    EXPECT_TRUE(changed.empty());
    // A fresh instance is needed because the first one has settled at 4 and stays there. This one
    // does its work and reports the context's id to the callback once.
    Ptr<DlgNodeInstance> cancel2(pCancel->CreateInstance(context.Get(), Handle<Dlg>()));
    EXPECT_EQ(cancel2->Update(), 3);
    EXPECT_EQ(changed, std::vector<int32_t>{context->GetID()});

    Ptr<DlgNodeInstance> notes(pNotes->CreateInstance(context.Get(), Handle<Dlg>()));
    notes->RequestStop();
    EXPECT_EQ(notes->Update(), 3) << "the short form ignores the stop request";
}

// ---- Executor ----

TEST_F(DlgRuntime, AChainRunsToItsEndInOneUpdate)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("chain.dlog", pDlg);
    std::vector<DlgNode*> nodes = Chain(*pDlg, {Named<DlgNodeStart>("s"), Named<DlgNodeText>("t"),
                                                Named<DlgNodeNotes>("n"), Named<DlgNodeMarker>("m")});
    CountingExecutor executor;
    // Gives the executor both permissions, so it honours stop requests as well as jumps. Later
    // tests leave one or both out to keep a run in place.
    executor.SetMode(DlgExecutor::eMode_Bit0 | DlgExecutor::eMode_Bit1);
    Ptr<DlgContext> request = Run(h);
    dlgrt::NodeOrderFactory factory{false};
    auto* pOrder = request->AddVisitorAs<dlgrt::NodeOrder>(factory);
    std::vector<int32_t> finished;
    const int32_t id = executor.StartInstance(request, nodes[0]->GetID(), false);
    // A run takes its id from the request context, so that id can be used with FindInstance,
    // StopInstance and the finish callbacks.
    ASSERT_EQ(id, request->GetID());
    EXPECT_EQ(executor.mStarted, 1);
    // Has to be added between the start and the update. The single Update below finishes and
    // removes the run, after which FindInstance would no longer return it.
    executor.FindInstance(id)->GetFinishCallbacks().Add(new dlgrt::IntRecorder(&finished));
    executor.Update();
    EXPECT_EQ(executor.GetInstanceCount(), 0);
    EXPECT_EQ(executor.mRemoved, 1);
    EXPECT_EQ(finished, std::vector<int32_t>{id});
    EXPECT_EQ(pOrder->mNames, (std::vector<Symbol>{Symbol("s"), Symbol("t"), Symbol("n"), Symbol("m")}));
    EXPECT_EQ(pOrder->mVisitCount, 4);
    for (DlgNode* pNode : nodes)
        EXPECT_EQ(request->GetExecutionCount(pNode->GetID()), 1);

    // A start node that the dialog lacks gives -1. Nothing is registered, so neither hook fires
    // and both counters keep their values from the first run.
    EXPECT_EQ(executor.StartInstance(Run(h), DlgObjID(Symbol("nowhere")), false), -1);
    EXPECT_EQ(executor.mStarted, 1);
    EXPECT_EQ(executor.mRemoved, 1);
}

namespace
{
// Records the node name and instance id from each call. The value arrives as an untyped pointer
// and is cast without a check, so this may only be added to a callback list that passes
// DlgNodeAndInstanceID. The output vector is borrowed and must outlive the recorder.
struct NodeCallbackRecorder : FunctionBase
{
    explicit NodeCallbackRecorder(std::vector<std::pair<Symbol, int32_t>>* out) : mOut(out) {}
    // Equality is identity, so two recorders that write to the same vector still count as
    // different callbacks.
    bool IsEqual(const FunctionBase* other) const override { return other == this; }
    void Call(void* value, MetaClassDescription*) override
    {
        const auto* pValue = static_cast<DlgNodeAndInstanceID*>(value);
        mOut->emplace_back(pValue->mpNode->mName, pValue->mInstanceID);
    }
    std::vector<std::pair<Symbol, int32_t>>* mOut;
};
// A finder that records every match (the factory's finder stops at the first).
struct EveryMatchFinderFactory : DlgContextVisitorFactory
{
    Ptr<DlgContextVisitor> Create() override { return Ptr<DlgContextVisitor>(new DlgVisitorNodeFinderCrit(false)); }
};
} // namespace

TEST_F(DlgRuntime, TheGeneralVisitorsSeeEveryNodeOfARunAndCountEveryVisit)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("visited.dlog", pDlg);
    std::vector<DlgNode*> nodes = Chain(*pDlg, {Named<DlgNodeStart>("s"), Named<DlgNodeText>("t"),
                                                Named<DlgNodeNotes>("n"), Named<DlgNodeMarker>("m")});
    // "t" and "m" share the key Color with different values, and only "t" has Other. That
    // separates the two questions asked of the collectors: which value wins for a repeated key,
    // and whether a key outside the defaults is taken.
    nodes[1]->mDlgObjectProps.GetOrCreateProps(eDlgObjectProps_User)->SetKeyValue(Symbol("Color"), String("red"));
    nodes[1]->mDlgObjectProps.GetOrCreateProps(eDlgObjectProps_User)->SetKeyValue(Symbol("Other"), int32_t(1));
    nodes[3]->mDlgObjectProps.GetOrCreateProps(eDlgObjectProps_User)->SetKeyValue(Symbol("Color"), String("blue"));
    CountingExecutor executor;
    executor.SetMode(DlgExecutor::eMode_Bit0 | DlgExecutor::eMode_Bit1);

    Ptr<DlgContext> request = Run(h);
    auto* pCallback = request->AddVisitorAs<DlgVisitorNodeCallback>(DlgVisitorNodeCallbackFactory::Get());
    // The extra reference here, and those for the other visitors, keep them readable after the run
    // has ended and whatever the context does with its own references.
    Ptr<DlgContextVisitor> keepCallback(pCallback);
    std::vector<std::pair<Symbol, int32_t>> called;
    pCallback->mCallbacks.Add(new NodeCallbackRecorder(&called));
    EveryMatchFinderFactory everyMatch;
    auto* pEvery = request->AddVisitorAs<DlgVisitorNodeFinderCrit>(everyMatch);
    Ptr<DlgContextVisitor> keepEvery(pEvery);
    pEvery->mCriteria.AddClassID(eDlgNode_Text);
    pEvery->mCriteria.AddClassID(eDlgNode_Marker);
    auto* pFiltered = request->AddVisitorAs<DlgVisitorPropCollector>(DlgVisitorPropCollectorFactory::Get());
    Ptr<DlgContextVisitor> keepFiltered(pFiltered);
    // A collector with base properties takes over only the keys those contain, so Color passes and
    // Other does not. The value "none" is never seen because the nodes override it.
    pFiltered->mBaseProps.SetKeyValue(Symbol("Color"), String("none"));
    auto* pAll = request->AddVisitorAs<DlgVisitorPropCollector>(DlgVisitorPropCollectorFactory::Get());
    Ptr<DlgContextVisitor> keepAll(pAll);
    const int32_t id = executor.StartInstance(request, nodes[0]->GetID(), false);
    executor.Update();
    ASSERT_EQ(executor.GetInstanceCount(), 0);

    EXPECT_EQ(called, (std::vector<std::pair<Symbol, int32_t>>{{Symbol("s"), id}, {Symbol("t"), id}, {Symbol("n"), id},
                                                                {Symbol("m"), id}}));
    // The visit count is higher than the number of recorded calls because the dialog instance is
    // visited too, but has no node to report to the callbacks.
    EXPECT_EQ(pCallback->mVisitCount, 5) << "four nodes and the dialog instance";
    ASSERT_EQ(pEvery->mResults.GetSize(), 2);
    EXPECT_EQ(pEvery->mResults[0].mID, nodes[1]->GetID());
    EXPECT_EQ(pEvery->mResults[1].mID, nodes[3]->GetID());
    EXPECT_EQ(pEvery->mResults[1].mDlg.GetObject(), pDlg);
    String color;
    int32_t other = 0;
    EXPECT_TRUE(pFiltered->mCollected.GetKeyValue(Symbol("Color"), color, false));
    EXPECT_EQ(color, "blue") << "the object visited last wins";
    EXPECT_FALSE(pFiltered->mCollected.GetKeyValue(Symbol("Other"), other, false)) << "a key the defaults lack";
    EXPECT_TRUE(pAll->mCollected.GetKeyValue(Symbol("Other"), other, false)) << "no defaults: every key";
    EXPECT_EQ(other, 1);

    // The factory's finder asks the run to stop at its first match.
    Ptr<DlgContext> second = Run(h);
    auto* pFirst = second->AddVisitorAs<DlgVisitorNodeFinderCrit>(DlgVisitorNodeFinderCritFactory::Get());
    Ptr<DlgContextVisitor> keepFirst(pFirst);
    pFirst->mCriteria = pEvery->mCriteria;
    dlgrt::NodeOrderFactory orderFactory{false};
    auto* pOrder = second->AddVisitorAs<dlgrt::NodeOrder>(orderFactory);
    Ptr<DlgContextVisitor> keepOrder(pOrder);
    executor.StartInstance(second, nodes[0]->GetID(), false);
    executor.Update();
    ASSERT_EQ(pFirst->mResults.GetSize(), 1);
    EXPECT_EQ(pFirst->mResults[0].mID, nodes[1]->GetID());
    // The order visitor was added after the finder and still sees "t", the node that matched. The
    // stop takes effect after that node has been visited, and "n" and "m" are not reached.
    EXPECT_EQ(pOrder->mNames, (std::vector<Symbol>{Symbol("s"), Symbol("t")}));

    // A node instance whose node is gone is counted and nothing else.
    auto* pGone = new DlgNodeText();
    Ptr<DlgNodeInstance> orphan(pGone->CreateInstance(Run(h).Get(), h));
    ASSERT_NE(orphan, nullptr);
    // The instance refers to its node weakly, so deleting the node leaves a live instance that
    // points at nothing. Visitors must check for that before reading the name, class or
    // properties.
    delete pGone;
    const size_t calls = called.size();
    pCallback->VisitNodeInstance(orphan);
    pEvery->VisitNodeInstance(orphan);
    pAll->VisitNodeInstance(orphan);
    EXPECT_EQ(called.size(), calls);
    EXPECT_EQ(pEvery->mResults.GetSize(), 2);
    EXPECT_EQ(pCallback->mVisitCount, 6);
    // Both collectors took part in the same run and so had equal counts. Only pAll was given the
    // orphan, hence the difference of one.
    EXPECT_EQ(pAll->mVisitCount, pFiltered->mVisitCount + 1);
}

TEST_F(DlgRuntime, ARequestOnEveryPassIsCutOffAfterTwentyFivePasses)
{
    // Must come before StartInstance, so that the Marker instance is made by the looping factory.
    SetDlgNodeInstanceFactory(eDlgNode_Marker, &MakeLooping);
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("loop.dlog", pDlg);
    std::vector<DlgNode*> nodes = Chain(*pDlg, {new DlgNodeMarker()});
    DlgExecutor executor;
    executor.SetMode(DlgExecutor::eMode_Bit0 | DlgExecutor::eMode_Bit1);
    ASSERT_NE(executor.StartInstance(Run(h), nodes[0]->GetID(), false), -1);
    executor.Update();
    // All 25 passes happen within the one Update call above. The 1000 posts were not used up, so
    // it is the guard that removed the run, and it logs its message once.
    EXPECT_EQ(gLoop.mUpdates, 25);
    EXPECT_EQ(executor.GetInstanceCount(), 0);
    EXPECT_EQ(CountLines("appears to be in an infinite loop w/o a node that relinquishes control.  Terminating."), 1);

    // Finishing on the 25th update is an ordinary end.
    gLoop = LoopState();
    // 24 posts and a final stop make exactly 25 updates. This is the boundary case: reaching the
    // 25th pass is allowed as long as it leaves no further request.
    gLoop.mPostsLeft = 24;
    // Clears the message from the first half, which would otherwise be counted by the last check.
    mLines.clear();
    ASSERT_NE(executor.StartInstance(Run(h), nodes[0]->GetID(), false), -1);
    executor.Update();
    EXPECT_EQ(gLoop.mUpdates, 25);
    EXPECT_EQ(executor.GetInstanceCount(), 0);
    EXPECT_EQ(CountLines("infinite loop"), 0);
}

TEST_F(DlgRuntime, PausedInstancesAreSkippedUntilResumed)
{
    SetDlgNodeInstanceFactory(eDlgNode_Marker, &MakeLooping);
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("pause.dlog", pDlg);
    std::vector<DlgNode*> nodes = Chain(*pDlg, {new DlgNodeMarker()});
    DlgExecutor executor;
    // With no posts left, the node stops on its first update. The run would be gone after one
    // Update, so finding it alive after two shows that the pause kept it from being touched.
    gLoop.mPostsLeft = 0;
    const int32_t id = executor.StartInstance(Run(h), nodes[0]->GetID(), false);
    executor.PauseInstance(id);
    executor.Update();
    executor.Update();
    EXPECT_EQ(gLoop.mUpdates, 0);
    EXPECT_EQ(executor.GetInstanceCount(), 1);
    executor.ResumeInstance(id);
    executor.Update();
    EXPECT_EQ(gLoop.mUpdates, 1);
    EXPECT_EQ(executor.GetInstanceCount(), 0);
}

TEST_F(DlgRuntime, DeferredStopsActAtTheEndOfTheNextUpdate)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("stop.dlog", pDlg);
    std::vector<DlgNode*> nodes = Chain(*pDlg, {new DlgNodeStart(), new DlgNodeExit()});
    CountingExecutor executor;
    Ptr<DlgContext> request = Run(h);
    // The executor has no mode set, so the stop posted by the exit node is not honoured and the
    // run stays alive for the explicit stop below.
    const int32_t id = executor.StartInstance(request, nodes[0]->GetID(), false);
    executor.Update();
    ASSERT_EQ(executor.GetInstanceCount(), 1) << "without the stop permission the exit node holds the run";
    std::vector<int32_t> finished;
    executor.FindInstance(id)->GetFinishCallbacks().Add(new dlgrt::IntRecorder(&finished));
    // A deferred stop has two stages. The finish callbacks fire during this call, while the
    // instance stays registered and OnInstanceRemoved waits for the next Update. Code that listens
    // for the finish must therefore expect to find the run still in the executor.
    executor.StopInstance(id, false, true);
    EXPECT_EQ(finished, std::vector<int32_t>{id});
    EXPECT_EQ(executor.GetInstanceCount(), 1);
    executor.Update();
    EXPECT_EQ(executor.GetInstanceCount(), 0);
    EXPECT_EQ(executor.mRemoved, 1);
}

// The walk of one update meets the runs it began with: a run a node starts makes its first step
// in the next update, and a run a node stops at once leaves when the walk is over.
TEST_F(DlgRuntime, RunsANodeStartsOrStopsDuringUpdateJoinOrLeaveWhenTheWalkEnds)
{
    SetDlgNodeInstanceFactory(eDlgNode_Marker, &MakeStarter);
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("walk.dlog", pDlg);
    DlgNode* pStarter = Chain(*pDlg, {new DlgNodeMarker()})[0];
    DlgNode* pText = Chain(*pDlg, {new DlgNodeText()})[0];
    CountingExecutor executor;
    // Fills in the borrowed pointers before the run starts. They refer to objects of this test, so
    // the state is of use only while it runs.
    gStarter = StarterState{&executor, &mIDs, pText->GetID(), -1};
    const int32_t starter = executor.StartInstance(Run(h), pStarter->GetID(), false);
    ASSERT_NE(starter, -1);
    executor.Update();
    ASSERT_NE(gStarter.mStarted, -1);
    EXPECT_FALSE(executor.FindInstance(starter)) << "stopped by its own node";
    EXPECT_EQ(executor.mRemoved, 1);
    // After the first update the count is 1 again, but it is a different run: the starter has left
    // and the text run has taken its place without having executed its node.
    ASSERT_TRUE(executor.FindInstance(gStarter.mStarted));
    EXPECT_EQ(executor.GetInstanceCount(), 1);
    Ptr<DlgContext> probe = Run(h);
    EXPECT_EQ(probe->GetExecutionCount(pText->GetID()), 0) << "the new run waits for the next update";
    executor.Update();
    EXPECT_EQ(probe->GetExecutionCount(pText->GetID()), 1);
    EXPECT_EQ(executor.GetInstanceCount(), 0);
    EXPECT_EQ(executor.mRemoved, 2);
}

TEST_F(DlgRuntime, EvaluationLeavesTheExecutorAndTheCallersQueueAsTheyWere)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("eval.dlog", pDlg);
    std::vector<DlgNode*> nodes = Chain(*pDlg, {new DlgNodeStart(), new DlgNodeText(), new DlgNodeExit()});
    DlgExecutor executor;
    executor.SetMode(DlgExecutor::eMode_Bit0);
    Ptr<DlgContext> running = Run(h);
    const int32_t id = executor.StartInstance(running, nodes[0]->GetID(), false);
    ASSERT_NE(id, -1);
    // Left pending on purpose. The search below has to put this request back with its arguments,
    // whatever its own walk posts or consumes.
    DlgRequest* pJump = running->PostRequest(eDlgRequest_Jump, 500);
    pJump->mArgs.SetKeyValue(DlgRuntimeKeys::JumpToNodeID(), nodes[1]->GetID());

    DlgNodeCriteria criteria;
    criteria.AddClassID(eDlgNode_Text);
    // The running instance serves as the parent context, and the search walks from the first node
    // until one meets the criteria. It uses the executor's own machinery, so mode, instance list,
    // request queue and execution counts are all checked afterwards for traces.
    const DlgStructs::DlgNodeAndDlg found =
        executor.FindFirstNodeFrom(Ptr<DlgContext>(executor.FindInstance(id).Get()), Handle<Dlg>(), criteria,
                                   nodes[0]->GetID(), false);
    EXPECT_EQ(found.mpNode, nodes[1]);
    EXPECT_EQ(found.mDlg.GetObject(), pDlg) << "an empty handle searches the parent's dialog";
    EXPECT_EQ(executor.GetMode(), uint32_t(DlgExecutor::eMode_Bit0));
    ASSERT_EQ(executor.GetInstanceCount(), 1);
    EXPECT_EQ(executor.FindInstance(id)->GetState(), DlgInstance::eState_Made) << "the running instance was not touched";
    DlgRequestQueue* pQueue = running->GetRequestQueue(false);
    ASSERT_EQ(pQueue->GetCount(), 1);
    EXPECT_EQ(pQueue->Front()->mType, eDlgRequest_Jump);
    DlgObjID target;
    EXPECT_TRUE(pQueue->Front()->mArgs.GetKeyValue(DlgRuntimeKeys::JumpToNodeID(), target));
    EXPECT_EQ(target, nodes[1]->GetID());
    EXPECT_EQ(running->GetExecutionCount(nodes[0]->GetID()), 0) << "a dry walk counts nothing";
}

TEST_F(DlgRuntime, JumpsAndReturnPointsMayNameChildren)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("jump.dlog", pDlg);
    std::vector<DlgNode*> main = Chain(*pDlg, {Named<DlgNodeStart>("s"), Named<DlgNodeExit>("x")});
    auto* pChoices = new DlgNodeChoices();
    pChoices->SetName(Symbol("choices"));
    // A second chain in the same dialog that the main one does not link to. The nodes under its
    // choice can be reached only by a jump.
    std::vector<DlgNode*> other = Chain(*pDlg, {pChoices});
    DlgBuilder build(*pDlg);
    DlgChoice* pChoice = build.AddChild<DlgChoice>(*pChoices, pChoices->mChoices, "pick");
    // The choice heads a child chain, "said" followed by "after". Jumping to the choice's id
    // therefore means entering that chain at "said".
    DlgNode* pSaid = build.Append(Named<DlgNodeText>("said"), pChoice, nullptr);
    DlgNode* pAfter = build.Append(Named<DlgNodeNotes>("after"), nullptr, pSaid);
    build.Finish();
    (void)pAfter;

    DlgExecutor executor;
    executor.SetMode(DlgExecutor::eMode_Bit1); // jumps only: the exit node holds the run
    Ptr<DlgContext> request = Run(h);
    dlgrt::NodeOrderFactory factory{false};
    auto* pOrder = request->AddVisitorAs<dlgrt::NodeOrder>(factory);
    const int32_t id = executor.StartInstance(request, main[0]->GetID(), false);
    executor.Update();
    ASSERT_EQ(executor.GetInstanceCount(), 1);
    // A selection posts the choice's id: the run goes on at the chain it heads.
    DlgRequestQueue* pQueue = request->GetRequestQueue(false);
    // Drops whatever the held exit node has left in the queue, so that the jump posted next is the
    // only request and no other can be taken before it.
    pQueue->Clear();
    DlgRequest* pJump = request->PostRequest(eDlgRequest_Jump, 500);
    pJump->mArgs.SetKeyValue(DlgRuntimeKeys::JumpToNodeID(), pChoice->GetID());
    pJump->mArgs.SetKeyValue(DlgRuntimeKeys::JumpToNodeDlg(), h);
    DCArray<DlgStructs::DlgObjIDAndDlg> pending;
    // The return point: once the chain that was jumped to has ended, the run goes on at the exit
    // node instead of finishing.
    pending.Add(DlgStructs::DlgObjIDAndDlg(main[1]->GetID(), h));
    pJump->mArgs.SetKeyValue(DlgRuntimeKeys::PendingNodesPostJump(), pending);
    // Takes the jump from the queue directly, with only the jump permission, and moves the run to
    // its new place. The Update that follows then walks the nodes.
    ASSERT_TRUE(executor.FindInstance(id)->ProcessRequest(DlgInstance::ePermit_Jump));
    executor.Update();
    // The first two names come from the first update. The jump adds "said" and "after", and the
    // pending node brings the run back to "x", which is visited a second time.
    EXPECT_EQ(pOrder->mNames, (std::vector<Symbol>{Symbol("s"), Symbol("x"), Symbol("said"), Symbol("after"), Symbol("x")}));
    (void)other;
}

TEST_F(DlgRuntime, ACycleOfNodesEndsTheInstanceInsteadOfHangingTheFrame)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("cycle.dlog", pDlg);
    std::vector<DlgNode*> nodes = Chain(*pDlg, {new DlgNodeText(), new DlgNodeNotes(), new DlgNodeMarker()});
    // Links the last node back to the first. None of these kinds waits for anything, so without a
    // guard the walk would never leave Update.
    nodes[2]->mNext = DlgNodeLink(nodes[0]->GetID(), 1);
    DlgExecutor executor;
    std::vector<int32_t> finished;
    Ptr<DlgContext> request = Run(h);
    const int32_t id = executor.StartInstance(request, nodes[0]->GetID(), false);
    executor.FindInstance(id)->GetFinishCallbacks().Add(new dlgrt::IntRecorder(&finished));
    executor.Update();
    EXPECT_EQ(executor.GetInstanceCount(), 0);
    EXPECT_EQ(finished.size(), 1u);
    EXPECT_EQ(CountLines("appears to be in an infinite loop"), 1);
    // The run is cut off soon after the cycle closes, so the first node executes at most twice.
    EXPECT_LE(request->GetExecutionCount(nodes[0]->GetID()), 2);

    // Hidden nodes in a cycle are cut off as well.
    for (DlgNode* pNode : nodes)
        pNode->mVisCond.mbDiesOff = true;
    mLines.clear();
    Ptr<DlgContext> second = Run(h);
    ASSERT_NE(executor.StartInstance(second, nodes[0]->GetID(), false), -1);
    executor.Update();
    EXPECT_EQ(executor.GetInstanceCount(), 0);
}

TEST_F(DlgRuntime, ANodeBudgetLimitsTheNodesARunMakes)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("budget.dlog", pDlg);
    std::vector<DlgNode*> nodes = Chain(*pDlg, {new DlgNodeText(), new DlgNodeNotes(), new DlgNodeMarker()});
    DlgExecutor executor;
    // The chain has three nodes. A budget of 0 runs none of them and 2 runs the first two, so the
    // number that ran must equal the budget.
    for (int32_t budget : {0, 2})
    {
        DlgContext::ResetOwnDialogState();
        Ptr<DlgContext> request = Run(h);
        request->SetNodeBudget(budget);
        // Even with a budget of 0 the start succeeds and gives a valid id. The limit is applied
        // only when a node is about to be made.
        ASSERT_NE(executor.StartInstance(request, nodes[0]->GetID(), false), -1);
        executor.Update();
        int32_t ran = 0;
        for (DlgNode* pNode : nodes)
            ran += request->GetExecutionCount(pNode->GetID());
        EXPECT_EQ(ran, budget);
    }
}

TEST_F(DlgRuntime, DiedOffNodesStaySkippedForLaterRuns)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("dies.dlog", pDlg);
    std::vector<DlgNode*> nodes = Chain(*pDlg, {new DlgNodeStart(), new DlgNodeText(), new DlgNodeNotes()});
    nodes[1]->mVisCond.mbDiesOff = true;
    DlgExecutor executor;
    // The first run executes all three nodes. In the second, the text node already has a count of
    // 1 and is skipped, while its neighbours run again, which gives 2, 1 and 2.
    for (int run = 0; run < 2; ++run)
    {
        ASSERT_NE(executor.StartInstance(Run(h), nodes[0]->GetID(), false), -1);
        executor.Update();
    }
    Ptr<DlgContext> probe = Run(h);
    EXPECT_EQ(probe->GetExecutionCount(nodes[0]->GetID()), 2);
    EXPECT_EQ(probe->GetExecutionCount(nodes[1]->GetID()), 1);
    EXPECT_EQ(probe->GetExecutionCount(nodes[2]->GetID()), 2);
}

TEST_F(DlgRuntime, DownstreamVisibilitySearchesAfterTheNode)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("down.dlog", pDlg);
    // gate -> notes -> text: the gate wants an exchange (4) or text (12) downstream.
    auto* pGate = new DlgNodeText();
    std::vector<DlgNode*> yes = Chain(*pDlg, {new DlgNodeStart(), pGate, new DlgNodeNotes(), new DlgNodeText()});
    // Class id n is bit n - 1, so 4 gives 0x8 and 12 gives 0x800, together 0x808. One of the
    // wanted classes is enough: the text node at the end satisfies the gate although there is no
    // exchange.
    pGate->mVisCond.mDownstreamVisCond.mNodeTypeFlags.mFlags = 0x808;
    // A text node that wants text downstream, with only notes after it.
    auto* pLonely = new DlgNodeText();
    std::vector<DlgNode*> no = Chain(*pDlg, {new DlgNodeStart(), pLonely, new DlgNodeNotes()});
    // The node is itself a text node, so a search that began at it would find it and wrongly show
    // it.
    pLonely->mVisCond.mDownstreamVisCond.mNodeTypeFlags.mFlags = 0x800;
    DlgExecutor executor;
    ASSERT_NE(executor.StartInstance(Run(h), yes[0]->GetID(), false), -1);
    ASSERT_NE(executor.StartInstance(Run(h), no[0]->GetID(), false), -1);
    executor.Update();
    Ptr<DlgContext> probe = Run(h);
    EXPECT_EQ(probe->GetExecutionCount(pGate->GetID()), 1);
    EXPECT_EQ(probe->GetExecutionCount(pLonely->GetID()), 0) << "the search starts after the node, not at it";
    // A hidden node does not end the chain; the notes after it still run.
    EXPECT_EQ(probe->GetExecutionCount(no[2]->GetID()), 1);

    // The budget is passed by reference and counted down before it is tested, so 0 becomes -1 and
    // the call fails, although the gate's condition held during the run above.
    int32_t budget = 0;
    EXPECT_FALSE(pGate->mVisCond.mDownstreamVisCond.Evaluate(probe, budget, pGate, nullptr));
    EXPECT_EQ(budget, -1) << "a budget of 0 fails at once";
    // Conditions that ask for no node class hold without any search. Neither the null node nor the
    // exhausted budget matters then.
    DlgDownstreamVisibilityConditions none;
    EXPECT_TRUE(none.Evaluate(probe, budget, nullptr, nullptr));
}

// A merge takes only a rule that says something, never clears what the receiver has, and ORs
// the node classes in; the bit table knows only the node class ids 1 to 18.
TEST_F(DlgRuntime, VisibilityMergesTakeOnlyARuleThatSaysSomething)
{
    DlgVisibilityConditions receiver;
    Rule* pOwn = receiver.GetOrCreateRule();
    pOwn->mConditions.mItems[String("a")].mName = "Game Logic";
    receiver.mbDiesOff = true;
    receiver.mScriptVisCond = "return true";
    receiver.mDownstreamVisCond.mNodeTypeFlags.mFlags = 0x8;
    receiver.mDownstreamVisCond.mMaxNumNodeEvals = 7;

    DlgVisibilityConditions emptyRule;
    // This rule exists and has a name but no conditions or actions. A name alone does not make a
    // rule worth taking, so the merge has to look at its content and not just at the pointer.
    emptyRule.GetOrCreateRule()->mName = "empty";
    emptyRule.mDownstreamVisCond.mNodeTypeFlags.mFlags = 0x800;
    emptyRule.mDownstreamVisCond.mMaxNumNodeEvals = 3;
    receiver.MergeFrom(emptyRule);
    EXPECT_EQ(receiver.GetRule(), pOwn) << "an empty rule leaves the receiver's";
    EXPECT_TRUE(receiver.mbDiesOff) << "a false dies-off flag is not taken";
    EXPECT_EQ(receiver.mScriptVisCond, "return true") << "an empty script is not taken";
    // The flags are the one field that is combined: 0x8 | 0x800 = 0x808. The evaluation limit is
    // not, and the receiver keeps its 7 against the other's 3.
    EXPECT_EQ(receiver.mDownstreamVisCond.mNodeTypeFlags.mFlags, 0x808u);
    EXPECT_EQ(receiver.mDownstreamVisCond.mMaxNumNodeEvals, 7);

    // The opposite case: the receiver has nothing of its own, so the rule, the dies-off flag and
    // the script are all taken over.
    DlgVisibilityConditions plain;
    DlgVisibilityConditions ruled;
    ruled.GetOrCreateRule()->mConditions.mItems[String("b")].mName = "Game Logic";
    ruled.GetRule()->mName = "theirs";
    ruled.mbDiesOff = true;
    ruled.mScriptVisCond = "return false";
    plain.MergeFrom(ruled);
    ASSERT_TRUE(plain.HasRule(true));
    // The rule has to be a separate object, since both sets of conditions live on and must not
    // share one rule pointer.
    EXPECT_NE(plain.GetRule(), ruled.GetRule()) << "a copy of its own";
    EXPECT_EQ(plain.GetRule()->mName, "theirs");
    EXPECT_TRUE(plain.mbDiesOff);
    EXPECT_EQ(plain.mScriptVisCond, "return false");
    EXPECT_EQ(plain.mDownstreamVisCond.mMaxNumNodeEvals, -999);

    Flags flags;
    // Id 18 maps to bit 17. Ids 19 and 0 fall outside the table and are ignored; without the range
    // check, 19 would set bit 18.
    DlgFlagsSetBit(flags, 18, true);
    DlgFlagsSetBit(flags, 19, true);
    DlgFlagsSetBit(flags, 0, true);
    EXPECT_EQ(flags.mFlags, 1u << 17) << "only 1 to 18 are in the table";
    EXPECT_TRUE(DlgFlagsTestBit(flags, 18));
    // With every bit set, the test for id 19 must still be false. The range is checked before the
    // word is read, so stray high bits do not count as classes.
    flags.mFlags = 0xFFFFFFFFu;
    EXPECT_FALSE(DlgFlagsTestBit(flags, 19));
    EXPECT_FALSE(DlgFlagsTestBit(flags, 0));
    DlgFlagsSetBit(flags, 1, false);
    EXPECT_EQ(flags.mFlags, 0xFFFFFFFEu);
}

// ---- Criteria and chain contexts ----

TEST_F(DlgRuntime, NodeCriteria)
{
    DlgNodeText text;
    DlgNodeExit exitNode;
    DlgNodeCriteria criteria;
    // Criteria with nothing in them fall back on mDefaultResult, which rejects to begin with. A
    // null node is rejected as well and does not crash.
    EXPECT_FALSE(criteria.Test(&text));
    EXPECT_FALSE(criteria.Test(nullptr));
    criteria.mDefaultResult = DlgNodeCriteria::eDefaultToPass;
    EXPECT_TRUE(criteria.Test(&exitNode));
    DlgNodeCriteria all;
    all.AddClassID(21);
    Set<int32_t> passing;
    all.CollectPassingClasses(passing);
    // Id 21 is not one of the node classes in the table, yet criteria that hold it alone let all
    // 18 of them through.
    EXPECT_EQ(passing.size(), 18u);

    DlgNodeCriteria forbidden;
    forbidden.mTestType = DlgNodeCriteria::eForbidden;
    forbidden.mDefaultResult = DlgNodeCriteria::eDefaultToPass;
    forbidden.mCriteriaThreshold = DlgNodeCriteria::eAll;
    forbidden.AddClassID(eDlgNode_Text);
    // The flags are the complement of the node's own, so the text node matches by class but not by
    // flags. With the threshold eAll, a forbidden test rejects only a node that meets every
    // criterion, and this one passes.
    forbidden.mClassFlags.mFlags = ~text.GetTypeFlags().mFlags;
    EXPECT_TRUE(forbidden.Test(&text)) << "only the class matches: not all criteria met";

    DlgNodeJump jump;
    DlgNodeCriteria transparent;
    transparent.mDefaultResult = DlgNodeCriteria::eDefaultToNotPassUnlessTransparent;
    transparent.AddClassID(eDlgNode_Jump);
    EXPECT_TRUE(transparent.Test(&jump));
    // Only the transparency changes, while the class still matches. The answer flips all the same,
    // so under this default a listed class is not enough by itself.
    jump.mChoiceTransparency = 1;
    EXPECT_FALSE(transparent.Test(&jump));
}

TEST_F(DlgRuntime, ChainContexts)
{
    // Find looks contexts up by type id, so they have to be registered first. An id without a
    // context, such as 4, gives null.
    DlgNodeChainContext::RegisterAll();
    ASSERT_NE(DlgNodeChainContext::Find(2), nullptr);
    EXPECT_EQ(DlgNodeChainContext::Find(2)->GetTypeID(), 2);
    EXPECT_EQ(DlgNodeChainContext::Find(4), nullptr);
    DlgNodeCriteria criteria;
    for (int32_t type : {1, 2, 3})
    {
        // Puts in a class id that FillCriteria must clear. The criteria object is used again for
        // each type, so the flags must be overwritten as well: if they were combined, the 0xF from
        // type 1 would hide the 0xB of type 2.
        criteria.AddClassID(5);
        DlgNodeChainContext::Find(type)->FillCriteria(criteria, Handle<Dlg>(), DlgObjID(Symbol("x")));
        EXPECT_EQ(criteria.mClassFlags.mFlags, (std::map<int32_t, uint32_t>{{1, 0xF}, {2, 0xB}, {3, 0xE}}[type]));
        EXPECT_TRUE(criteria.mClassIDs.empty());
        EXPECT_EQ(criteria.mDefaultResult, 2);
    }

    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("chains.dlog", pDlg);
    // A text node (data, no action bit, no trait) with chain-context type 1.
    auto* pText = new DlgNodeText();
    std::vector<DlgNode*> nodes = Chain(*pDlg, {new DlgNodeExit(), pText});
    DlgNodeChainContext* pAction = DlgNodeChainContext::Find(2);
    pText->mChainContextTypeID = 1;
    // Being allowed and being of the context are separate questions. The text node may stand in a
    // chain of type 2, but its presence does not make the chain one of that type.
    EXPECT_TRUE(pAction->IsNodeAllowed(h, pText->GetID()));
    EXPECT_FALSE(pAction->IsChainOfContext(h, pText->GetID()));
    EXPECT_TRUE(pAction->IsChainOfContext(h, nodes[0]->GetID()) == false) << "the chain holds the text node";
    EXPECT_TRUE(DlgNodeChainContext::Find(3)->IsNodeAllowed(h, pText->GetID()));
    // A chain whose first node cannot be reached backwards fails: here mPrev loops.
    nodes[1]->mPrev = DlgNodeLink(nodes[1]->GetID(), 1);
    EXPECT_FALSE(pAction->IsChainOfContext(h, nodes[1]->GetID()));
    EXPECT_FALSE(DlgNodeChainContext::Find(3)->IsChainOfContext(h, nodes[1]->GetID()));
}

// ---- Conditions ----

namespace
{
// The clock of the condition tests. It moves only when a test advances it, so elapsed time is
// exact and does not depend on how fast the machine runs.
int64_t gDlgRuntimeTicks = 0;
int64_t DlgRuntimeTicks()
{
    return gDlgRuntimeTicks;
}
bool gSceneShown = false;
float gSceneScale = 1.0f;
// Stands in for the scene query. The scale is written in either case, and the return value says
// whether a scene is shown and the scale therefore applies.
bool SceneScale(float& scale)
{
    scale = gSceneScale;
    return gSceneShown;
}
int64_t SecondsToTicks(double seconds)
{
    // Adding 0.5 before the cast rounds to the nearest tick. The cast alone would cut off the
    // fraction and could leave a wait one tick short. This holds for the non-negative times used
    // here.
    return int64_t(seconds / SystemTimer::GetSecondsPerTick() + 0.5);
}
} // namespace

class DlgConditionTest : public DlgRuntimeFixture
{
protected:
    void SetUp() override
    {
        DlgRuntimeFixture::SetUp();
        // Starts away from zero, so a condition that used the tick count itself instead of a
        // difference would show up.
        gDlgRuntimeTicks = 1000;
        gSceneShown = false;
        gSceneScale = 1.0f;
        DlgConditionInstanceTime::SetTickSource(&DlgRuntimeTicks);
        DlgConditionInstanceTime::SetSceneScaleSource(&SceneScale);
    }
    void TearDown() override
    {
        // The two sources and the time scale are static, not part of a condition, so they have to
        // be put back or tests that run later would see a frozen clock or a changed scale.
        DlgConditionInstanceTime::SetTickSource(nullptr);
        DlgConditionInstanceTime::SetSceneScaleSource(nullptr);
        FrameClock::SetTimeScale(1.0f);
        DlgRuntimeFixture::TearDown();
    }
    static void Advance(double seconds) { gDlgRuntimeTicks += SecondsToTicks(seconds); }
};

TEST_F(DlgConditionTest, TimeConditionsFollowTheTimeScales)
{
    DlgConditionTime two;
    two.mSeconds = 2.0f;
    struct Row
    {
        float scriptScale;
        bool shown;
        float sceneScale;
        double holdsAfter;
    };
    // Both rows wait for 2 counted seconds. At script scale 0.5 that takes 2 / 0.5 = 4 real
    // seconds; with a shown scene at scale 2 it takes 2 / 2 = 1.
    for (const Row& row : {Row{0.5f, false, 1.0f, 4.0}, Row{1.0f, true, 2.0f, 1.0}})
    {
        FrameClock::SetTimeScale(row.scriptScale);
        gSceneShown = row.shown;
        gSceneScale = row.sceneScale;
        DlgConditionSet set;
        // The set gets a copy of its own, because "two" is a local object used again for the next
        // row.
        set.AddCondition(two.Clone());
        DlgConditionSetInstance instance(&set);
        // Checks just before and just after the limit. For the first row, 3.6 seconds count as 1.8
        // and are too few, while 4.04 count as 2.02 and are enough.
        Advance(row.holdsAfter * 0.9);
        EXPECT_FALSE(instance.IsSatisfied(nullptr));
        Advance(row.holdsAfter * 0.11);
        EXPECT_TRUE(instance.IsSatisfied(nullptr));
    }
}

// The counted seconds are stored as a float, then the shown scene's scale multiplies them: a
// tick count where scaling the wider value first would round to another float.
TEST_F(DlgConditionTest, SceneScaleMultipliesTheStoredSeconds)
{
    gSceneShown = true;
    gSceneScale = 3.0f;
    const double perTick = SystemTimer::GetSecondsPerTick();
    int64_t ticks = 0;
    float expected = 0.0f;
    // Searches for a tick count at which the two orders of rounding differ, since for most counts
    // they could agree and the test would prove nothing. The loop ends at the first hit, and the
    // assertion after it guards against finding none.
    for (int64_t t = 1000000; t < 100000000 && ticks == 0; t += 7919)
    {
        const long double wide = static_cast<long double>(t) * perTick * 1.0f;
        const float stored = static_cast<float>(wide) * gSceneScale;
        if (stored != static_cast<float>(wide * gSceneScale))
        {
            ticks = t;
            expected = stored;
        }
    }
    ASSERT_NE(ticks, 0);
    DlgConditionTime zero;
    // With a wait of zero seconds, the time remaining is simply the negated counted time, so the
    // exact float can be read back and compared without a tolerance.
    zero.mSeconds = 0.0f;
    DlgConditionInstanceTime instance(&zero);
    // This instance stands alone, without a set around it, so the test activates it itself before
    // time is counted.
    instance.SetActive(true);
    gDlgRuntimeTicks += ticks;
    EXPECT_TRUE(instance.IsSatisfied(nullptr));
    EXPECT_EQ(instance.GetTimeRemaining(), -expected);
}

TEST_F(DlgConditionTest, PausingStopsTheClockAndIndefiniteNeverHolds)
{
    DlgConditionTime five;
    five.mSeconds = 5.0f;
    DlgConditionInstanceTime instance(&five);
    instance.SetActive(true);
    Advance(3.0);
    instance.Pause();
    Advance(10.0);
    instance.Resume();
    EXPECT_FALSE(instance.IsSatisfied(nullptr));
    // 3 of the 5 seconds passed before the pause, and the 10 seconds during it are not counted,
    // which leaves 2. The duration stays at the full 5.
    EXPECT_NEAR(instance.GetTimeRemaining(), 2.0f, 1e-3f);
    EXPECT_EQ(instance.GetDuration(), 5.0f);

    DlgConditionTime forever;
    forever.mDurationClass = DlgConditionTime::eIndefinitely;
    DlgConditionInstanceTime waiting(&forever);
    waiting.SetActive(true);
    Advance(100000.0);
    EXPECT_FALSE(waiting.IsSatisfied(nullptr));
    // An indefinite wait reports fixed values, 10000 remaining and a duration of -1, however much
    // time has passed. Callers must not take them for a real countdown.
    EXPECT_EQ(waiting.GetTimeRemaining(), 10000.0f);
    EXPECT_EQ(waiting.GetDuration(), -1.0f);
    DlgConditionTime fresh;
    EXPECT_EQ(fresh.mSeconds, 1.0f);
    EXPECT_EQ(fresh.mDurationClass, DlgConditionTime::eTimed);
}

TEST_F(DlgConditionTest, AFailingRuleKeepsLaterConditionsFromCounting)
{
    PropertySet logic;
    logic.SetKeyValue(Symbol("open"), false);
    auto* pRule = new DlgConditionRule();
    pRule->mRule.mhLogicProps = logic.GetHandle();
    LogicGroup::LogicItem& item = pRule->mRule.mConditions.mItems[String("a")];
    item.mName = "Game Logic";
    item.SetKeyValue(Symbol("open"), true);
    auto* pTime = new DlgConditionTime();
    pTime->mSeconds = 2.0f;
    DlgConditionSet set;
    // The order matters: conditions are evaluated in the order they were added, and a failing one
    // ends the evaluation, so the rule has to stand in front of the time condition.
    set.AddCondition(pRule);
    set.AddCondition(pTime);
    DlgConditionSetInstance instance(&set);
    Advance(1.5);
    EXPECT_FALSE(instance.IsSatisfied(nullptr));
    int32_t id = 0;
    float remaining = 0.0f;
    float duration = 0.0f;
    ASSERT_TRUE(instance.GetTimeInfo(id, remaining, duration));
    EXPECT_EQ(remaining, 2.0f) << "the time condition was not reached";
    logic.SetKeyValue(Symbol("open"), true);
    // Only 1 second passes after the failed evaluation, less than the 2 required. The time
    // condition was not reached then, so it now counts from the start: 1.5 + 1.0 = 2.5 seconds.
    Advance(1.0);
    EXPECT_TRUE(instance.IsSatisfied(nullptr)) << "the next evaluation counts the whole interval";
}

TEST_F(DlgConditionTest, InputConditions)
{
    DlgConditionSet set;
    set.AddCondition(new DlgConditionInput());
    int32_t id = -1;
    {
        // The inner block ends the life of the instance, so the check after it can show that its
        // input id went with it.
        DlgConditionSetInstance instance(&set);
        ASSERT_TRUE(instance.GetInputID(id));
        EXPECT_FALSE(instance.IsSatisfied(nullptr));
        // Sets the state of an id that no instance owns. It must not create an entry, so the list
        // below still holds just the one real id.
        DlgConditionInstanceInput::SetInputState(id + 1000, true);
        DCArray<int32_t> waiting;
        DlgConditionInstanceInput::CollectInputIDs(waiting, false);
        ASSERT_EQ(waiting.GetSize(), 1);
        DlgConditionInstanceInput::SetInputState(id, true);
        EXPECT_TRUE(instance.IsSatisfied(nullptr));
        // The input is still set, but an inactive condition does not count as satisfied.
        instance.mConditionInstances[0]->SetActive(false);
        EXPECT_FALSE(instance.IsSatisfied(nullptr));
    }
    DCArray<int32_t> left;
    DlgConditionInstanceInput::CollectInputIDs(left, true);
    EXPECT_EQ(left.GetSize(), 0) << "an input id lives as long as its instance";
    // An instance without a set has nothing to wait for and is satisfied at once. Asking it for an
    // input id fails and leaves -1 in the variable, which held the id of the earlier input.
    DlgConditionSetInstance none(nullptr);
    EXPECT_TRUE(none.IsSatisfied(nullptr));
    EXPECT_FALSE(none.GetInputID(id));
    EXPECT_EQ(id, -1);
}

TEST_F(DlgConditionTest, ConditionSetsWithEveryKindRoundTrip)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("conds.dlog", pDlg);
    auto* pWait = new DlgNodeWait();
    Chain(*pDlg, {pWait});
    auto* pTime = new DlgConditionTime();
    pTime->mSeconds = 3.5f;
    // Gives the condition an id before writing. The last check uses it to find the same condition
    // again in the dialog that was read.
    DlgObjID::GenerateID(pTime->mDlgObjID);
    pWait->AddCondition(new DlgConditionRule());
    pWait->AddCondition(pTime);
    pWait->AddCondition(new DlgConditionInput());
    const std::string bytes = WriteDlgImage(*pDlg, false);
    ASSERT_FALSE(bytes.empty());
    Dlg read;
    ASSERT_EQ(ReadDlgImage(bytes, read, false), eMetaOp_Succeed);
    // The node is looked up by id in the new dialog, and the casts check that each condition came
    // back as its own kind and in its old position, not merely that there are three.
    auto* pRead = dynamic_cast<DlgNodeWait*>(read.FindNode(pWait->GetID()));
    ASSERT_NE(pRead, nullptr);
    ASSERT_EQ(pRead->GetConditionCount(), 3);
    auto* pReadTime = dynamic_cast<DlgConditionTime*>(pRead->GetCondition(1));
    ASSERT_NE(pReadTime, nullptr);
    EXPECT_EQ(pReadTime->mSeconds, 3.5f);
    EXPECT_NE(dynamic_cast<DlgConditionInput*>(pRead->GetCondition(2)), nullptr);
    EXPECT_EQ(pRead->FindCondition(pTime->GetID()), pReadTime);
}

// ---- Language lookup map ----

TEST_F(DlgRuntime, LanguageLookupPrefersARangeMatchToAFurtherId)
{
    Dlg* pFirst = nullptr;
    Dlg* pSecond = nullptr;
    Handle<Dlg> first = AddDlg("first.dlog", pFirst);
    Handle<Dlg> second = AddDlg("second.dlog", pSecond);
    LanguageLookupMap map;
    LanguageLookupMap::DlgIDSet* pA = map.FindOrAddSet(first, true);
    pA->mIDRange = TRange<unsigned int>(1, 10);
    pA->mAdditionalIDs.insert(50);
    LanguageLookupMap::DlgIDSet* pB = map.FindOrAddSet(second, true);
    pB->mIDRange = TRange<unsigned int>(40, 60);
    // Id 50 belongs to both sets: it is an additional id of the first dialog and lies in the range
    // 40 to 60 of the second. The range wins, although the first dialog was added earlier.
    EXPECT_EQ(map.FindDlgForID(50).GetObject(), pSecond);
    EXPECT_EQ(map.FindDlgForID(5).GetObject(), pFirst);
    EXPECT_TRUE(map.FindDlgForID(99).IsEmpty());
    // With false as the second argument a missing set is not created, and the result is null.
    EXPECT_EQ(map.FindOrAddSet(Handle<Dlg>(), false), nullptr);
    map.Clear();
    EXPECT_TRUE(map.FindDlgForID(5).IsEmpty());
}

// The dialog answers the map's id query once the dialog area's hooks are in: its first run of
// consecutive line ids is the range, the ids of later runs the additional ids.
TEST_F(DlgRuntime, LookupMapAsksTheDialogForItsLineIds)
{
    Dlg* pDialog = nullptr;
    Handle<Dlg> dialog = AddDlg("ids.dlog", pDialog);
    // The ids are put in out of order. Sorted, they form the runs 5 to 7, 11 to 12, and 20, so the
    // range becomes 5 to 7 and the additional ids are 11, 12 and 20.
    for (unsigned int id : {7u, 5u, 6u, 11u, 12u, 20u})
        pDialog->mLangDB.mLanguageResources[id].mID = id;
    const LanguageHooks saved = GetLanguageHooks();
    InstallDialogHooks();
    LanguageLookupMap map;
    map.AddDlg(dialog);
    // The hooks are global, so they are restored right after the one call that needs them. Doing
    // this before the first assertion matters, because a failed ASSERT leaves the test at once.
    SetLanguageHooks(saved);
    LanguageLookupMap::DlgIDSet* pSet = map.FindOrAddSet(dialog, false);
    ASSERT_NE(pSet, nullptr);
    EXPECT_EQ(pSet->mIDRange.min, 5u);
    EXPECT_EQ(pSet->mIDRange.max, 7u);
    EXPECT_EQ(std::vector<unsigned int>(pSet->mAdditionalIDs.begin(), pSet->mAdditionalIDs.end()),
              (std::vector<unsigned int>{11, 12, 20}));
    EXPECT_EQ(map.FindDlgForID(6).GetObject(), pDialog);
    EXPECT_EQ(map.FindDlgForID(20).GetObject(), pDialog);
    // 8 lies between two runs. The range ends at 7 and is not stretched to cover the later ids.
    EXPECT_TRUE(map.FindDlgForID(8).IsEmpty());
    // Adding again starts over rather than piling ids up.
    pDialog->mLangDB.mLanguageResources.erase(20u);
    // The record was erased straight from the container, so the index built over the records has
    // to be told before the ids are asked for again.
    pDialog->mLangDB.InvalidateRecordIndex();
    InstallDialogHooks();
    map.AddDlg(dialog);
    SetLanguageHooks(saved);
    EXPECT_TRUE(map.FindDlgForID(20).IsEmpty());
}
