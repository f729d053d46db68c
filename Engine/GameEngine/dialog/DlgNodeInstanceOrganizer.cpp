/*
 * Runs the chain behind one chosen child as a nested dialog instance and builds the conditional
 * and jump nodes on that. UpdateOrganizer asks the deriving class's SelectNextChild for a start
 * node, starts it in the organizer's own executor and steps that executor on later updates until
 * it is empty, which makes the node Done. The conditional picks its first visible case. The jump
 * uses the shared step only to execute and return; its other behaviours post requests and wait.
 */
#include "dialog/DlgNodeInstanceOrganizer.h"

#include "core/Console.h"
#include "dialog/DlgNodeKinds.h"

// Shared by all organizers and raised only around calls into an executor, so it measures how deep
// the current call is nested, not how many chains are running.
int32_t DlgNodeInstanceOrganizer::sNesting = 0;

// ---- Organizer ----

Ptr<DlgInstance> DlgNodeInstanceOrganizer::GetOnlyInstance() const
{
    if (mExecutor.GetInstanceCount() != 1)
        return nullptr;
    const std::vector<Ptr<DlgInstance>>& instances = mExecutor.GetRunningInstances();
    return instances.empty() ? nullptr : instances.front();
}

int32_t DlgNodeInstanceOrganizer::UpdateOrganizer(DlgNodeInstance& node)
{
    bool started = false;
    if (node.GetState() == eDlgNodeInstance_NotStarted)
    {
        const int32_t mode = node.GetKind();
        // Only these two modes leave traces: the execution count here and, through the commit
        // argument, the marks made by the chosen child.
        const bool counts = mode == DlgContext::eKind_Run || mode == DlgContext::eKind_EvaluateAndCount;
        if (counts && node.GetNode())
            node.CountExecution(node.GetNode()->GetID());
        DlgObjID start;
        DlgObjID child;
        // Goes in as the node's own dialog; SelectNextChild replaces it when the start node lives
        // in another one, as a jump's target may.
        Handle<Dlg> dlg = node.GetDlgHandle();
        SelectNextChild(start, mode, child, true, counts, &dlg);
        if (start.IsNull())
            node.SetState(eDlgNodeInstance_Done);
        else if (sNesting >= kMaxNesting)
        {
            // With 32 starts already on the call stack the next is refused, and the node counts as
            // Done so the outer chains can go on. The flag limits the message to one per process,
            // whichever node hits the limit.
            static bool sReported = false;
            if (!sReported)
            {
                sReported = true;
                ConsoleLogf(1, "Dlg System", "Dialog chains nest deeper than %d; the inner one is not started\n",
                            int(kMaxNesting));
            }
            node.SetState(eDlgNodeInstance_Done);
        }
        else
        {
            // The node is the parent context of the nested instance, so it carries the start
            // node's dialog while the instance starts. Its own is put back straight after, or
            // later lookups through this node would use the wrong dialog.
            const Handle<Dlg> kept = node.GetDlgHandle();
            node.SetDlg(dlg);
            ++sNesting;
            const int32_t id = mExecutor.StartInstance(Ptr<DlgContext>(&node), start, true);
            --sNesting;
            node.SetDlg(kept);
            started = true;
            Ptr<DlgInstance> instance = id == -1 ? nullptr : mExecutor.FindInstance(id);
            // An id of -1 means nothing was started. That and a chain that finished during its
            // start both complete the node in this same update.
            if (!instance || instance->GetState() == DlgInstance::eState_Finished)
                node.SetState(eDlgNodeInstance_Done);
            else if (instance->GetState() == DlgInstance::eState_Waiting)
                node.SetState(eDlgNodeInstance_Running);
        }
    }
    if (node.GetState() == eDlgNodeInstance_Running)
    {
        // A chain started in this update is not stepped again until the next one.
        if (mExecutor.GetInstanceCount() > 0 && !started)
        {
            ++sNesting;
            mExecutor.Update();
            --sNesting;
        }
        // An empty executor ends the node whether the chain ran out or was stopped from elsewhere.
        if (mExecutor.GetInstanceCount() == 0)
            node.SetState(eDlgNodeInstance_Done);
    }
    return node.GetState();
}

// ---- Conditional ----

void DlgNodeInstanceConditional::Accept(Ptr<DlgContextVisitor> visitor)
{
    if (visitor)
        visitor->VisitConditional(Ptr<DlgNodeInstance>(this));
}

void DlgNodeInstanceConditional::Init()
{
    DlgNodeInstance::Init();
    ResetCases();
}

// Builds one instance per case. SelectNextChild looks only in this map, so a case without an entry
// here cannot be chosen.
void DlgNodeInstanceConditional::ResetCases()
{
    mCaseInstances.clear();
    auto* pNode = dynamic_cast<DlgNodeConditional*>(GetNode());
    if (!pNode)
        return;
    for (int32_t i = 0; i < pNode->mCases.GetChildCount(); ++i)
    {
        DlgChild* pCase = pNode->mCases.GetChild(i);
        if (!pCase)
            continue;
        // The key is the CRC of the case's id; a second case with the same id replaces the first
        // one's instance.
        mCaseInstances[pCase->GetID().mID.GetCRC()] =
            pCase->CreateInstance(this, Handle<Dlg>(), mNode, pCase->GetID());
    }
}

int32_t DlgNodeInstanceConditional::Update()
{
    if (BeginUpdateFull())
        return mStatus;
    return UpdateOrganizer(*this);
}

Ptr<DlgNodeInstance> DlgNodeInstanceConditional::GetActiveNodeInstance()
{
    Ptr<DlgInstance> only = GetOnlyInstance();
    // The conditional expression yields a temporary Ptr, whose life the reference extends, so the
    // node instance is held during the call below. That call repeats the question one level down
    // and so reaches the innermost active node.
    const Ptr<DlgNodeInstance>& current = only ? only->GetCurrentNodeInstance() : Ptr<DlgNodeInstance>();
    return current ? current->GetActiveNodeInstance() : nullptr;
}

Ptr<DlgChildInstance> DlgNodeInstanceConditional::CreateChildInstance(const DlgObjID& child)
{
    if (!GetNode())
        return nullptr;
    Ptr<DlgChildInstance> instance(new DlgConditionalCaseInstance(Ptr<DlgContext>(this), Handle<Dlg>(), mNode, child));
    instance->InitStateKeys();
    return instance;
}

void DlgNodeInstanceConditional::Stop()
{
    // The nested chain is stopped before this node's own OnStop runs.
    mExecutor.StopAll();
    OnStop();
}

Ptr<DlgInstance> DlgNodeInstanceConditional::GetChildDlgInstance()
{
    return GetOnlyInstance();
}

bool DlgNodeInstanceConditional::HasNextChild(DlgObjID& out)
{
    DlgObjID start;
    // A trial choice: visibility is tested, but no visitor is told and no case is marked.
    SelectNextChild(start, GetKind(), out, false, false, nullptr);
    return !start.IsNull();
}

// The first visible case in authored order wins. With A hidden and B and C visible, B is returned
// and C is not even tested.
DlgObjID DlgNodeInstanceConditional::SelectNextChild(DlgObjID& start, int32_t, DlgObjID& child, bool runVisitors,
                                                     bool commit, Handle<Dlg>* pDlg)
{
    start = DlgObjID();
    child = DlgObjID();
    auto* pNode = dynamic_cast<DlgNodeConditional*>(GetNode());
    if (!pNode)
        return start;
    if (pDlg)
        *pDlg = GetDlgHandle();
    for (int32_t i = 0; i < pNode->mCases.GetChildCount(); ++i)
    {
        DlgChild* pCase = pNode->mCases.GetChild(i);
        if (!pCase)
            continue;
        auto found = mCaseInstances.find(pCase->GetID().mID.GetCRC());
        if (found == mCaseInstances.end() || !found->second)
            continue;
        Ptr<DlgChildInstance> instance = found->second;
        if (!instance->IsVisible(pCase, Ptr<DlgContext>(instance.Get())))
            continue;
        if (runVisitors)
            instance->NotifyVisitors();
        if (commit)
        {
            // Reached only on a committed choice, so evaluations neither fire the callbacks nor
            // mark the case.
            DlgNodeCallbacks::CallNodeBeginCallbacks(23, GetDlgHandle(), pCase->GetID(), 0, 0);
            instance->MarkDiedOff(pCase, Ptr<DlgContext>(instance.Get()));
        }
        // The search ends at this case even if its link is null. The node then has nothing to run
        // and completes; later cases are not tried.
        start = pCase->mLink.GetID();
        child = pCase->GetID();
        return start;
    }
    return start;
}

// ---- Jump ----

DlgNodeInstanceJump::DlgNodeInstanceJump(const Ptr<DlgContext>& parent, const Handle<Dlg>& dlg,
                                         const WeakPtr<DlgNode>& node)
    : DlgNodeInstance(parent, dlg, node)
{
    mExecutor.SetMode(DlgExecutor::eMode_Bit1);
}

void DlgNodeInstanceJump::Accept(Ptr<DlgContextVisitor> visitor)
{
    if (visitor)
        visitor->VisitJump(Ptr<DlgNodeInstance>(this));
}

Ptr<DlgNodeInstance> DlgNodeInstanceJump::GetActiveNodeInstance()
{
    Ptr<DlgInstance> only = GetOnlyInstance();
    const Ptr<DlgNodeInstance>& current = only ? only->GetCurrentNodeInstance() : Ptr<DlgNodeInstance>();
    return current ? current->GetActiveNodeInstance() : nullptr;
}

// Stays null when the node is no jump or names no target; callers read that as nowhere to go.
DlgObjID DlgNodeInstanceJump::JumpTarget()
{
    auto* pJump = dynamic_cast<DlgNodeJump*>(GetNode());
    DlgObjID target;
    if (pJump)
        pJump->GetJumpTarget(target, GetDlgHandle(), nullptr);
    return target;
}

Handle<Dlg> DlgNodeInstanceJump::JumpDlg()
{
    auto* pJump = dynamic_cast<DlgNodeJump*>(GetNode());
    // The other dialog is used only if its object can be had; otherwise the target is looked up in
    // the node's own dialog.
    if (pJump && pJump->mhJumpToDlg.GetObject())
        return pJump->mhJumpToDlg;
    return GetDlgHandle();
}

bool DlgNodeInstanceJump::TargetPasses(const Handle<Dlg>& dlg, const DlgObjID& target, bool obey)
{
    Dlg* pDlg = dlg.GetObject();
    DlgNode* pTarget = pDlg ? pDlg->FindNode(target) : nullptr;
    // A target has to exist in the dialog even when its visibility is to be ignored.
    if (!pTarget)
        return false;
    if (!obey)
        return true;
    // A throwaway instance of the target, made only to answer the visibility question and dropped
    // on return. When the target makes none, its conditions are tested directly.
    Ptr<DlgNodeInstance> probe(pTarget->CreateInstance(this, dlg));
    if (!probe)
    {
        DlgVisibilityConditionsOwnerInstance owner(&pTarget->mVisCond);
        return owner.IsVisible(pTarget, Ptr<DlgContext>(this));
    }
    // Init must come first: a sequence, for one, loads its finished flag there, and its IsVisible
    // depends on it.
    probe->Init();
    return probe->TestVisibility(Ptr<DlgContext>(probe.Get()));
}

DlgObjID DlgNodeInstanceJump::SelectNextChild(DlgObjID& start, int32_t, DlgObjID& child, bool, bool, Handle<Dlg>* pDlg)
{
    start = JumpTarget();
    child = DlgObjID();
    if (pDlg)
        *pDlg = JumpDlg();
    return start;
}

int32_t DlgNodeInstanceJump::Update()
{
    if (BeginUpdateFull())
        return mStatus;
    auto* pJump = dynamic_cast<DlgNodeJump*>(GetNode());
    if (!pJump)
        return mStatus = eDlgNodeInstance_Done;
    const bool obey = pJump->mVisibilityBehavior == DlgNodeJump::eObeyVisibility;
    if (pJump->mJumpBehavior == DlgNodeJump::eJumpExecuteAndReturn)
    {
        // Tested only before the nested chain starts, so a target that turns invisible later does
        // not cut it short. A hidden target ends the node before UpdateOrganizer, hence without
        // counting an execution.
        if (mStatus == eDlgNodeInstance_NotStarted && mExecutor.GetInstanceCount() == 0)
        {
            const DlgObjID target = JumpTarget();
            if (!target.IsNull() && obey && !TargetPasses(JumpDlg(), target, true))
                return mStatus = eDlgNodeInstance_Done;
        }
        return UpdateOrganizer(*this);
    }
    if (mStatus == eDlgNodeInstance_NotStarted)
    {
        CountExecution(pJump->GetID());
        if (GetKind() == eKind_Run)
            MarkDiedOff(pJump, Ptr<DlgContext>(this));
        if (pJump->mJumpBehavior == DlgNodeJump::eReturn)
        {
            // The return waits for its own request: the node stays Running until the branch at the
            // end of this method finds an end-of-chain request at the front of the queue.
            PostRequest(eDlgRequest_EndOfChain, 500);
            mStatus = eDlgNodeInstance_Running;
        }
        else if (pJump->mJumpBehavior == DlgNodeJump::eJumpAndExecute)
        {
            const DlgObjID target = JumpTarget();
            const Handle<Dlg> jumpDlg = JumpDlg();
            // A jump with nowhere to go completes in every mode, so no run waits on it for ever.
            if (target.IsNull() || !TargetPasses(jumpDlg, target, obey))
                mStatus = eDlgNodeInstance_Done;
            else
            {
                // Target and dialog travel in the request's arguments. Later updates change
                // nothing for this behaviour, so whoever serves the request has to move the run
                // on.
                DlgRequest* pRequest = PostRequest(eDlgRequest_Jump, 500);
                pRequest->mArgs.SetKeyValue(DlgRuntimeKeys::JumpToNodeID(), target);
                pRequest->mArgs.SetKeyValue(DlgRuntimeKeys::JumpToNodeDlg(), jumpDlg);
                mStatus = eDlgNodeInstance_Running;
            }
        }
        else
            mStatus = eDlgNodeInstance_Running;
    }
    else if (mStatus == eDlgNodeInstance_Running && pJump->mJumpBehavior == DlgNodeJump::eReturn)
    {
        DlgRequestQueue* pQueue = GetRequestQueue(false);
        // Only the front is looked at, so requests queued ahead are served first. Removing the
        // request here is what completes the node.
        if (pQueue && pQueue->Front() && pQueue->Front()->mType == eDlgRequest_EndOfChain)
        {
            pQueue->PopFront();
            mStatus = eDlgNodeInstance_Done;
        }
    }
    return mStatus;
}
