/*
 * Runs one chain of dialog nodes, holding one current node instance at a time. Start or
 * PerformJump creates that instance, and Update drives it until it waits, ends or is replaced.
 * AdvanceToNext follows the next links, and when a chain ends PopPending takes up the next return
 * point from mPending. Jump and stop requests stay queued until the owner calls ProcessRequest
 * with permissions that allow them. An Update that finds no current node ends the run, so clearing
 * mCurrent is how the other methods stop it.
 */
#include "dialog/DlgInstance.h"

#include "core/Console.h"
#include "meta/EventLogger.h"
#include "meta/Meta.h"

namespace
{
constexpr int8_t kExecutingNodeSeverity = 10;
}

DlgInstance::DlgInstance(const Ptr<DlgContext>& request, const Handle<Dlg>& dlg, const DlgObjID& startNode)
    : DlgContext(request, dlg)
{
    // A start that cannot be found leaves mStartNode empty. Start then turns to the pending nodes,
    // and without any the first Update finishes the run.
    if (Dlg* pDlg = GetDlg())
        mStartNode = pDlg->FindNode(startNode);
}

DlgInstance::DlgInstance(const Ptr<DlgContext>& request, const Handle<Dlg>& dlg, Symbol startNodeName)
    : DlgContext(request, dlg)
{
    if (Dlg* pDlg = GetDlg())
        mStartNode = pDlg->FindNodeByName(startNodeName);
}

DlgInstance::~DlgInstance()
{
    // Node instances go before the callbacks and the objects of the context, so they are released
    // while the context is still whole. The finish callbacks are dropped without being called.
    mCurrent = nullptr;
    mFinishCallbacks.Clear();
    mPending.clear();
    mStartNode.Clear();
    DestroyAllObjects();
}

void DlgInstance::Accept(Ptr<DlgContextVisitor> visitor)
{
    if (visitor)
        visitor->VisitInstance(Ptr<DlgInstance>(this));
}

DlgNode* DlgInstance::ResolveTarget(Dlg& dlg, const DlgObjID& id)
{
    if (DlgNode* pNode = dlg.FindNode(id))
        return pNode;
    // A taken choice names its child: the run goes on at the chain the child heads.
    if (DlgChild* pChild = dlg.FindChild(id))
        return dlg.FindNode(pChild->mLink.GetID());
    return nullptr;
}

bool DlgInstance::MakeNodeInstance(DlgNode* pNode, const Handle<Dlg>& dlg)
{
    SetCurrent(pNode ? pNode->CreateInstance(this, dlg) : nullptr);
    return mCurrent != nullptr;
}

void DlgInstance::Start()
{
    DlgNode* pStart = mStartNode.Get();
    // The budget is charged only when there is a node to create; PopPending, AdvanceToNext and
    // PerformJump keep the same order.
    if (pStart && BudgetAllows(ConsumeNodeBudget()))
        MakeNodeInstance(pStart, Handle<Dlg>());
    mStartNode.Clear();
    if (!mCurrent)
        PopPending();
}

void DlgInstance::PopPending()
{
    SetCurrent(nullptr);
    if (mPending.empty())
        return;
    // Copied, because pop_front destroys the element. The entry is used up even if it leads
    // nowhere; mCurrent then stays null and Update ends the run without trying the next one.
    const DlgStructs::DlgObjIDAndDlg entry = mPending.front();
    mPending.pop_front();
    Dlg* pDlg = entry.mDlg.GetObject();
    if (!pDlg)
        return;
    AddStepsFor(entry.mDlg);
    DlgNode* pNode = ResolveTarget(*pDlg, entry.mID);
    if (pNode && BudgetAllows(ConsumeNodeBudget()))
        MakeNodeInstance(pNode, entry.mDlg);
}

// Limits the work of one Update. The first step is free, and the limit is worked out at the
// second: in a dialog of 5 nodes with no extras it is 6, so steps 1 to 6 pass and the seventh sets
// mbCutOff. A chain without a loop fits within this.
bool DlgInstance::TakeStep()
{
    if (++mStepsUsed <= 1)
        return true;
    if (mStepLimit < 0)
    {
        Dlg* pOwn = GetDlg();
        mStepLimit = 1 + mExtraSteps + (pOwn ? pOwn->GetNodeCount() : 0);
        Dlg* pCurrent = mCurrent ? mCurrent->GetDlg() : nullptr;
        if (pCurrent && pCurrent != pOwn)
            mStepLimit += pCurrent->GetNodeCount();
    }
    if (mStepsUsed > mStepLimit)
    {
        mbCutOff = true;
        return false;
    }
    return true;
}

void DlgInstance::AddStepsFor(const Handle<Dlg>& dlg)
{
    Dlg* pDlg = dlg.GetObject();
    const int32_t count = pDlg ? pDlg->GetNodeCount() : 0;
    // Before the limit exists the count is saved up for it; afterwards it is added directly. With
    // a limit of 6, a return into a dialog of 4 nodes raises it to 10.
    if (mStepLimit < 0)
        mExtraSteps += count;
    else
        mStepLimit += count;
}

void DlgInstance::AdvanceToNext()
{
    // Holds the old node instance while it is marked and its dialog handle is read. Marking is
    // limited to real runs, so evaluations leave no trace.
    Ptr<DlgNodeInstance> current = mCurrent;
    DlgNode* pNode = current ? current->GetNode() : nullptr;
    Handle<Dlg> hDlg = current ? current->GetDlgHandle() : GetDlgHandle();
    if (GetKind() == eKind_Run && current && pNode)
        current->MarkDiedOff(pNode, Ptr<DlgContext>(current.Get()));
    SetCurrent(nullptr);
    current = nullptr;
    // Returns with no current node and without taking up a pending one, so the next turn of the
    // Update loop finishes the run.
    if (HeadIsVisitorDone())
        return;
    Dlg* pDlg = hDlg.GetObject();
    while (pDlg && pNode)
    {
        // Hidden nodes are passed over by moving pNode along the chain. The loop stops at the
        // first visible node, or leaves mCurrent null at the end of the chain or when the budget
        // refuses.
        DlgNode* pNext = pDlg->FindNode(pNode->mNext.GetID());
        if (!pNext || !BudgetAllows(ConsumeNodeBudget()))
            break;
        if (!MakeNodeInstance(pNext, hDlg))
            break;
        if (mCurrent->TestVisibility(Ptr<DlgContext>(mCurrent.Get())))
            break;
        SetCurrent(nullptr);
        pNode = pNext;
        // A hidden node is a step: a cycle of hidden nodes must not hold the frame.
        if (!TakeStep())
            return;
    }
    if (!mCurrent)
        PopPending();
}

// The state returned is not eState_Finished, so the executor goes on to ProcessRequest. If the
// stop is permitted, another pass follows in the same frame, finds no current node and finishes
// the run; otherwise the next frame does.
int32_t DlgInstance::StopAfterNode()
{
    PostStopRequest(1000);
    mbStopAfterNode = false;
    mbSecondFlag = false;
    mState = eState_StoppedAfterNode;
    SetCurrent(nullptr);
    return mState;
}

void DlgInstance::Finish()
{
    mState = eState_Finished;
    int32_t id = GetID();
    mFinishCallbacks.Call(&id, GetMetaClassDescription<int32_t>());
}

void DlgInstance::SetCurrent(DlgNodeInstance* pInstance)
{
    // Update works with a raw pointer to the current node, and a callback may replace that node
    // under it. The old instance is therefore parked until the outermost Update returns.
    if (mUpdateDepth > 0 && mCurrent)
        mRetired.push_back(std::move(mCurrent));
    mCurrent = pInstance;
}

int32_t DlgInstance::Update()
{
    struct Scope
    {
        explicit Scope(DlgInstance& instance) : mInstance(instance) { ++mInstance.mUpdateDepth; }
        ~Scope()
        {
            if (--mInstance.mUpdateDepth == 0 && !mInstance.mRetired.empty())
            {
                // The list is emptied by the swap before the instances are destroyed, so
                // destructors that reach back into this object find it empty.
                std::vector<Ptr<DlgNodeInstance>> retired;
                retired.swap(mInstance.mRetired);
            }
        }
        DlgInstance& mInstance;
    } scope(*this);
    NotifyVisitorsOnce();
    mbCutOff = false;
    mStepsUsed = 0;
    mStepLimit = -1;
    mExtraSteps = 0;
    for (;;)
    {
        // Tested before the check for a missing node: a cut-off inside AdvanceToNext leaves
        // mCurrent null and would otherwise pass for a normal end.
        if (mbCutOff)
        {
            // Same end as the executor's pass guard, said where it can be seen.
            ConsoleLogf(1, "Dlg System",
                        "Warning, dialog instance %d appears to be in an infinite loop w/o a node that relinquishes "
                        "control.  Terminating.\n",
                        int(GetID()));
            StopCurrentNode();
            mPending.clear();
            Finish();
            return mState;
        }
        if (!mCurrent)
        {
            Finish();
            return mState;
        }
        // Node instances dropped during this Update stay alive until it returns.
        DlgNodeInstance* current = mCurrent.Get();
        if (current->GetState() == eDlgNodeInstance_NotStarted)
        {
            if (!current->TestVisibility(Ptr<DlgContext>(this)))
            {
                // A hidden node counts as completed for this purpose, so a requested stop is not
                // carried past it.
                if (mbStopAfterNode)
                    return StopAfterNode();
                // When the step is refused, the loop returns to its top, where the cut-off ends
                // the run.
                if (TakeStep())
                    AdvanceToNext();
                continue;
            }
        }
        if (!TakeStep())
            continue;
        // Remembers that an event was opened, as the node's state may have changed by the time
        // Update returns. Begin and end must stay paired.
        bool opened = false;
        if (current->GetState() == eDlgNodeInstance_NotStarted)
        {
            DlgNode* pNode = current->GetNode();
            if (GetKind() == eKind_Run && pNode)
            {
                EventLogger::BeginEvent("DlgInstance", 168);
                EventLogger::AddData(DlgRuntimeKeys::ExecutingDialogNode(), pNode->GetID().mID, kExecutingNodeSeverity);
                opened = true;
            }
            // Reached just once per node instance that starts: a node that runs over several
            // frames is no longer in the not-started state.
            current->FireNodeBegin();
        }
        const int32_t result = current->Update();
        if (opened)
            EventLogger::EndEvent();
        if (result == eDlgNodeInstance_Running)
        {
            mState = eState_Waiting;
            return mState;
        }
        if (result == eDlgNodeInstance_Done)
        {
            current->FireNodeEnd();
            if (mbStopAfterNode)
                return StopAfterNode();
            // A callback that dropped the node still leaves the run its return points; one that
            // put another node in its place keeps that node.
            if (!mCurrent || mCurrent.Get() == current)
                AdvanceToNext();
            continue;
        }
        if (result == eDlgNodeInstance_Stopped)
        {
            // A stopped node gets no FireNodeEnd and no successor. Unless a callback has put
            // another node in place, the run finishes on the next turn, pending nodes or not.
            if (mCurrent.Get() == current)
                SetCurrent(nullptr);
            continue;
        }
    }
}

bool DlgInstance::CanProcessRequest(uint32_t permissions)
{
    DlgRequestQueue* pQueue = GetRequestQueue(false);
    // Only the head of the queue is examined, so a request that is not permitted holds back those
    // behind it.
    DlgRequest* pHead = pQueue ? pQueue->Front() : nullptr;
    if (!pHead)
        return false;
    return (pHead->mType == eDlgRequest_Stop && (permissions & ePermit_Stop)) ||
           (pHead->mType == eDlgRequest_EndOfChain && (permissions & ePermit_EndOfChain)) ||
           (pHead->mType == eDlgRequest_Jump && (permissions & ePermit_Jump));
}

bool DlgInstance::ProcessRequest(uint32_t permissions)
{
    if (!CanProcessRequest(permissions))
        return false;
    DlgRequestQueue* pQueue = GetRequestQueue(false);
    DlgRequest* pHead = pQueue->Front();
    if (pHead->mType == eDlgRequest_Jump)
    {
        DlgObjID target;
        Handle<Dlg> hTarget;
        pHead->mArgs.GetKeyValue(DlgRuntimeKeys::JumpToNodeID(), target, true);
        pHead->mArgs.GetKeyValue(DlgRuntimeKeys::JumpToNodeDlg(), hTarget, true);
        // The list is copied out of the request, so the jump does not depend on the request's own
        // storage while it runs.
        DCArray<DlgStructs::DlgObjIDAndDlg> pending;
        auto* pPending = pHead->mArgs.GetKeyValuePointer<DCArray<DlgStructs::DlgObjIDAndDlg>>(
            DlgRuntimeKeys::PendingNodesPostJump(), true);
        if (pPending)
            pending = *pPending;
        PerformJump(hTarget, target, pPending ? &pending : nullptr);
    }
    else
        SetCurrent(nullptr);
    // The queue is fetched again, since the jump ran node code in between. Clearing drops the
    // whole queue, including requests behind the head and those posted during the jump.
    if (DlgRequestQueue* pNow = GetRequestQueue(false))
        pNow->Clear();
    return true;
}

Ptr<DlgInstance> DlgInstance::GetInnermostInstance()
{
    Ptr<DlgInstance> instance(this);
    // Nested runs are bounded by the composite kinds; the walk also stops at a repeat.
    for (int32_t depth = 0; depth < 64; ++depth)
    {
        const Ptr<DlgNodeInstance>& current = instance->mCurrent;
        Ptr<DlgInstance> nested = current ? current->GetChildDlgInstance() : Ptr<DlgInstance>();
        if (!nested || nested == instance)
            break;
        instance = nested;
    }
    return instance;
}

void DlgInstance::StopAfterNodeCompletes(bool stop, bool secondFlag)
{
    mbStopAfterNode = stop;
    mbSecondFlag = secondFlag;
}

// The node is detached before it is stopped, so code called from Stop already sees a run without a
// current node. The local pointer keeps the instance alive for the call.
void DlgInstance::StopCurrentNode()
{
    Ptr<DlgNodeInstance> current = mCurrent;
    SetCurrent(nullptr);
    if (current)
        current->Stop();
}

void DlgInstance::PauseCurrentNode()
{
    if (mCurrent)
        mCurrent->Pause();
}

void DlgInstance::ResumeCurrentNode()
{
    if (mCurrent)
        mCurrent->Resume();
}

void DlgInstance::StopNow()
{
    PostStopRequest(1000);
    mbStopAfterNode = false;
    mbSecondFlag = false;
    mState = eState_StoppedAfterNode;
    SetCurrent(nullptr);
}

void DlgInstance::PerformJump(const Handle<Dlg>& dlg, const DlgObjID& node,
                              const DCArray<DlgStructs::DlgObjIDAndDlg>* pPendingAfterJump)
{
    StopCurrentNode();
    // An empty handle means the dialog of this instance, which need not be the one the current
    // node came from.
    const Handle<Dlg> hTarget = dlg.IsEmpty() ? Handle<Dlg>(GetDlgHandle()) : dlg;
    if (Dlg* pDlg = hTarget.GetObject())
    {
        DlgNode* pNode = ResolveTarget(*pDlg, node);
        if (pNode && BudgetAllows(ConsumeNodeBudget()))
            MakeNodeInstance(pNode, hTarget);
    }
    // A jump replaces the return points instead of adding to them; without a list the run ends
    // with the target's chain. The order is kept, so the first entry is taken up first.
    mPending.clear();
    if (pPendingAfterJump)
    {
        for (const DlgStructs::DlgObjIDAndDlg& entry : *pPendingAfterJump)
            mPending.push_back(entry);
    }
}
