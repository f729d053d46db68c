/*
 * Starts, updates, pauses and removes dialog instances, and answers questions about a dialog by
 * running short-lived instances over it with a visitor attached. The start methods resolve a node,
 * ask CanStartInstance and put the new instance into a list sorted by pointer. Update walks that
 * list; meanwhile additions and removals are parked in side lists and merged once the walk ends.
 * The queries build an evaluation context, attach a finder visitor, run EvaluateSynchronously and
 * read what the visitor gathered. LeadsToUnplayed repeats such queries behind visible choices down
 * to a given depth.
 */
#include "dialog/DlgExecutor.h"

#include <algorithm>

#include "core/Console.h"
#include "dialog/DlgNodeKinds.h"
#include "dialog/DlgVisitors.h"
#include "meta/Meta.h"

namespace
{
DlgExecutor* gpQueryExecutor = nullptr;

// Fallback for as long as no executor has been set. It is created on first use and not deleted, so
// its destructor does not run among the static destructors at exit.
DlgExecutor& OwnQueryExecutor()
{
    static DlgExecutor* spOwn = new DlgExecutor();
    return *spOwn;
}

// The fixed criteria of the choices nodes a search walks through: choices nodes only.
const DlgNodeCriteria& ChoicesCriteria()
{
    static DlgNodeCriteria sCriteria;
    sCriteria.mTestType = DlgNodeCriteria::eRequired;
    sCriteria.mFlagsThreshold = DlgNodeCriteria::eAny;
    sCriteria.mCriteriaThreshold = DlgNodeCriteria::eAny;
    sCriteria.mDefaultResult = DlgNodeCriteria::eDefaultToNotPass;
    sCriteria.Reset();
    sCriteria.AddClassID(eDlgNode_Choices);
    return sCriteria;
}
} // namespace

DlgExecutor& DlgExecutor::GetQueryExecutor()
{
    return gpQueryExecutor ? *gpQueryExecutor : OwnQueryExecutor();
}

// Stores a plain pointer and takes no ownership: the executor must be replaced here before it is
// destroyed. Passing null brings the fallback back.
void DlgExecutor::SetQueryExecutor(DlgExecutor* pExecutor)
{
    gpQueryExecutor = pExecutor;
}

DlgExecutor::~DlgExecutor()
{
    // A derived class's part is already gone at this point, so the removals reach the empty
    // OnInstanceRemoved of this class and not an override.
    StopAllInstances();
}

void DlgExecutor::OnInstanceStarted(Ptr<DlgInstance>) {}
void DlgExecutor::OnInstanceRemoved(Ptr<DlgInstance>) {}

bool DlgExecutor::CanStartInstance(DlgVisibilityConditionsOwnerInstance*, DlgVisibilityConditions*, Ptr<DlgContext>)
{
    return true;
}

// Turns mode bits into the requests ProcessRequest may carry out. Mode 0 permits none, Bit0 gives
// jump and stop, Bit1 alone gives jump and end of chain, Bit2 alone gives stop. Bit0 together with
// Bit1 gives jump and stop, because Bit0 suppresses end of chain.
uint32_t DlgExecutor::GetPermissions() const
{
    uint32_t permissions = 0;
    if (mMode & (eMode_Bit0 | eMode_Bit1))
        permissions |= DlgInstance::ePermit_Jump;
    if (mMode & (eMode_Bit0 | eMode_Bit2))
        permissions |= DlgInstance::ePermit_Stop;
    if ((mMode & eMode_Bit1) && !(mMode & eMode_Bit0))
        permissions |= DlgInstance::ePermit_EndOfChain;
    return permissions;
}

// The list is ordered by address, not by id, so this is a linear search. If two instances share an
// id, the one with the lower address wins, and listed instances come before those still waiting in
// mWalkAdds.
Ptr<DlgInstance> DlgExecutor::FindInstance(int32_t id) const
{
    for (const Ptr<DlgInstance>& instance : mInstances)
    {
        if (instance->GetID() == id)
            return instance;
    }
    for (const Ptr<DlgInstance>& instance : mWalkAdds)
    {
        if (instance->GetID() == id)
            return instance;
    }
    return nullptr;
}

void DlgExecutor::Insert(const Ptr<DlgInstance>& instance)
{
    // Inserting into mInstances now would shift elements under the index Update is using, so the
    // instance could be visited twice or another one skipped.
    if (mbWalking)
    {
        mWalkAdds.push_back(instance);
        return;
    }
    // Keeps the list sorted and free of duplicates; Contains and Erase use binary search and
    // depend on both.
    auto at = std::lower_bound(mInstances.begin(), mInstances.end(), instance);
    if (at == mInstances.end() || *at != instance)
        mInstances.insert(at, instance);
}

bool DlgExecutor::Contains(const Ptr<DlgInstance>& instance) const
{
    auto at = std::lower_bound(mInstances.begin(), mInstances.end(), instance);
    if (at != mInstances.end() && *at == instance)
        return true;
    // Instances started during the current walk are not in the sorted list yet, but count as
    // owned.
    return std::find(mWalkAdds.begin(), mWalkAdds.end(), instance) != mWalkAdds.end();
}

void DlgExecutor::Erase(const Ptr<DlgInstance>& instance)
{
    auto at = std::lower_bound(mInstances.begin(), mInstances.end(), instance);
    if (at != mInstances.end() && *at == instance)
    {
        mInstances.erase(at);
        return;
    }
    auto added = std::find(mWalkAdds.begin(), mWalkAdds.end(), instance);
    if (added != mWalkAdds.end())
        mWalkAdds.erase(added);
}

int32_t DlgExecutor::StartInstance(Ptr<DlgContext> request, const DlgObjID& startNode, bool runNow)
{
    Ptr<DlgInstance> made = StartInstancePtr(request, startNode, runNow);
    // The id handed out is the request's, and -1 means nothing was started.
    return made ? request->GetID() : -1;
}

Ptr<DlgInstance> DlgExecutor::StartInstancePtr(const Ptr<DlgContext>& request, const DlgObjID& startNode, bool runNow)
{
    Dlg* pDlg = request ? request->GetDlg() : nullptr;
    DlgNode* pNode = pDlg ? pDlg->FindNode(startNode) : nullptr;
    if (!pNode)
        return nullptr;
    // The instance is built and started before permission is asked. On refusal it is not listed,
    // no hook hears of it, and it goes away with the local pointer.
    Ptr<DlgInstance> instance(new DlgInstance(request, Handle<Dlg>(), startNode));
    instance->Start();
    // A separate node instance made just for the permission check; the one the run will use was
    // created by Start.
    Ptr<DlgNodeInstance> probe(pNode->CreateInstance(request.Get(), Handle<Dlg>()));
    if (!CanStartInstance(probe.Get(), &pNode->mVisCond, Ptr<DlgContext>(probe.Get())))
        return nullptr;
    // Listed before the hook is called, so an override of OnInstanceStarted can already find the
    // instance by its id.
    Insert(instance);
    OnInstanceStarted(instance);
    if (runNow)
    {
        // A single pass, without the repeat loop of Update: a jump is carried out here, but its
        // target first runs in the next update. The result is not examined, so a run that ends at
        // once stays listed until then.
        instance->Update();
        instance->ProcessRequest(GetPermissions());
    }
    return instance;
}

int32_t DlgExecutor::StartInstanceAtChild(Ptr<DlgContext> request, const DlgObjID& node, const DlgObjID& child, bool runNow)
{
    Ptr<DlgInstance> made = StartInstanceAtChildPtr(request, node, child, runNow);
    return made ? request->GetID() : -1;
}

Ptr<DlgInstance> DlgExecutor::StartInstanceAtChildPtr(const Ptr<DlgContext>& request, const DlgObjID& node,
                                                      const DlgObjID& child, bool runNow)
{
    Dlg* pDlg = request ? request->GetDlg() : nullptr;
    DlgNode* pNode = pDlg ? pDlg->FindNode(node) : nullptr;
    if (!pNode)
        return nullptr;
    Symbol setName;
    DlgChild* pChild = pNode->FindChild(child, setName);
    if (!pChild)
        return nullptr;
    Ptr<DlgNodeInstance> nodeInstance(pNode->CreateInstance(request.Get(), Handle<Dlg>()));
    // Prefers the child instance made by the node instance and falls back to building one from the
    // child itself. Both ways may yield null, hence the test further down.
    Ptr<DlgChildInstance> childInstance = nodeInstance ? nodeInstance->CreateChildInstance(child) : nullptr;
    if (!childInstance)
        childInstance = pChild->CreateInstance(request.Get(), Handle<Dlg>(), WeakPtr<DlgNode>(pNode), child);
    if (!CanStartInstance(childInstance.Get(), &pChild->mVisCond, Ptr<DlgContext>(childInstance.Get())))
        return nullptr;
    if (childInstance)
    {
        childInstance->NotifyVisitors();
        // Evaluations follow the child without marking it, so asking where a choice leads does not
        // count as taking it.
        if (request->GetKind() == DlgContext::eKind_Run)
            childInstance->MarkDiedOff(pChild, request);
    }
    // The run begins at the node the child links to, not at the node that owns the child. That
    // node then goes through its own CanStartInstance check.
    return StartInstancePtr(request, pChild->mLink.GetID(), runNow);
}

int32_t DlgExecutor::StartInstanceByName(Ptr<DlgContext> request, Symbol nodeName, bool runNow)
{
    Dlg* pDlg = request ? request->GetDlg() : nullptr;
    DlgNode* pNode = pDlg ? pDlg->FindNodeByName(nodeName) : nullptr;
    if (!pNode)
        return -1;
    return StartInstance(request, pNode->GetID(), runNow);
}

void DlgExecutor::StopInstance(int32_t id, bool removeNow, bool notify)
{
    if (Ptr<DlgInstance> instance = FindInstance(id))
    {
        instance->StopCurrentNode();
        if (notify)
        {
            // The callbacks take the address of the value, so the id is copied into a local that
            // outlives the call.
            int32_t value = id;
            instance->GetFinishCallbacks().Call(&value, GetMetaClassDescription<int32_t>());
        }
    }
    // With removeNow false the instance stays listed until the end of the next Update. The id is
    // queued even when no instance has it; RemoveInstance ignores unknown ids.
    if (removeNow)
        RemoveInstance(id);
    else
        mPendingRemovals.push_back(id);
}

void DlgExecutor::RemoveInstance(int32_t id)
{
    if (Ptr<DlgInstance> instance = FindInstance(id))
        RemoveInstancePtr(instance);
}

void DlgExecutor::RemoveInstancePtr(const Ptr<DlgInstance>& instance, bool immediate)
{
    // Makes a repeated removal harmless. One instance can be queued both as finished and by id
    // through StopInstance, and the second attempt ends here.
    if (!instance || !Contains(instance))
        return;
    if (mbWalking && !immediate)
    {
        mWalkRemovals.push_back(instance);
        return;
    }
    // The argument may refer to an element of the very list being changed. The copy keeps the
    // instance alive through the hook and the erase, so its destructor cannot run in the middle of
    // either.
    Ptr<DlgInstance> keep = instance;
    OnInstanceRemoved(keep);
    Erase(keep);
}

std::vector<int32_t> DlgExecutor::CollectIDs() const
{
    std::vector<int32_t> ids;
    ids.reserve(mInstances.size() + mWalkAdds.size());
    for (const Ptr<DlgInstance>& instance : mInstances)
        ids.push_back(instance->GetID());
    for (const Ptr<DlgInstance>& instance : mWalkAdds)
        ids.push_back(instance->GetID());
    return ids;
}

void DlgExecutor::StopAll()
{
    // Works on a snapshot of ids, since StopInstance changes the lists. Finish callbacks are not
    // called on this path; StopAllInstances goes further and does not stop the current nodes
    // either.
    for (int32_t id : CollectIDs())
        StopInstance(id, true, false);
}

void DlgExecutor::StopAllInstances()
{
    // By pointer: evaluations may leave two instances with one id for a moment.
    std::vector<Ptr<DlgInstance>> instances(mInstances.begin(), mInstances.end());
    instances.insert(instances.end(), mWalkAdds.begin(), mWalkAdds.end());
    for (const Ptr<DlgInstance>& instance : instances)
        RemoveInstancePtr(instance);
}

void DlgExecutor::PauseInstance(int32_t id)
{
    Ptr<DlgInstance> instance = FindInstance(id);
    if (!instance)
        return;
    // The flag on the outer instance makes Update skip it, while the node to pause is that of the
    // deepest nested run. ResumeInstance undoes the two in reverse order, so the flag falls last.
    if (PropertySet* pState = instance->GetStateProps())
        pState->SetKeyValue(DlgRuntimeKeys::IsPaused(), true);
    instance->GetInnermostInstance()->PauseCurrentNode();
    if (sChoicePauseHook)
        sChoicePauseHook(*instance, true);
}

void DlgExecutor::ResumeInstance(int32_t id)
{
    Ptr<DlgInstance> instance = FindInstance(id);
    if (!instance)
        return;
    instance->GetInnermostInstance()->ResumeCurrentNode();
    if (PropertySet* pState = instance->GetStateProps())
        pState->SetKeyValue(DlgRuntimeKeys::IsPaused(), false);
    if (sChoicePauseHook)
        sChoicePauseHook(*instance, false);
}

void DlgExecutor::StopAfterNodeCompletes(int32_t id, bool secondFlag)
{
    // The wish goes to the deepest nested run: it is that run's current node which is allowed to
    // complete, not the composite node around it.
    if (Ptr<DlgInstance> instance = FindInstance(id))
        instance->GetInnermostInstance()->StopAfterNodeCompletes(true, secondFlag);
}

void DlgExecutor::Update()
{
    // Read once for the whole walk: a mode changed by a node takes effect for the other instances
    // in the next Update.
    const uint32_t permissions = GetPermissions();
    // Nodes may start or stop instances while the list is walked: both wait for its end.
    const bool wasWalking = mbWalking;
    mbWalking = true;
    for (size_t i = 0; i < mInstances.size(); ++i)
    {
        DlgInstance* instance = mInstances[i].Get();
        bool paused = false;
        if (PropertySet* pState = instance->FindStateProps())
            pState->GetKeyValue(DlgRuntimeKeys::IsPaused(), paused, true);
        if (paused)
            continue;
        // Stays true only if the loop uses up its 25 passes, which means that a request was
        // carried out after each one. An instance that finishes, or waits with nothing to process,
        // clears it.
        bool guarded = true;
        for (int32_t pass = 0; pass < kMaxPasses; ++pass)
        {
            if (instance->Update() == DlgInstance::eState_Finished)
            {
                mWalkRemovals.push_back(instance);
                guarded = false;
                break;
            }
            // A processed request leads straight to another pass, so the target of a jump starts
            // in the same frame.
            if (!instance->ProcessRequest(permissions))
            {
                guarded = false;
                break;
            }
        }
        if (guarded)
        {
            mWalkRemovals.push_back(instance);
            ConsoleLogf(1, "Dlg System",
                        "Warning, dialog instance %d appears to be in an infinite loop w/o a node that relinquishes "
                        "control.  Terminating.\n",
                        int(instance->GetID()));
        }
    }
    mbWalking = wasWalking;
    // In a nested call the outer walk is still using the list, so the parked changes are left for
    // it.
    if (!mbWalking)
    {
        // Additions are merged first and get their first update from the next walk. The side lists
        // are swapped into locals because OnInstanceRemoved may start or stop instances while
        // these loops run.
        std::vector<Ptr<DlgInstance>> added;
        added.swap(mWalkAdds);
        for (const Ptr<DlgInstance>& instance : added)
            Insert(instance);
        std::vector<Ptr<DlgInstance>> finished;
        finished.swap(mWalkRemovals);
        for (const Ptr<DlgInstance>& instance : finished)
            RemoveInstancePtr(instance);
    }
    // Taken out before the loop, so ids queued by a removal hook wait for the next Update. In a
    // nested call these removals are parked in mWalkRemovals, as mbWalking is still true.
    const std::vector<int32_t> pending = std::move(mPendingRemovals);
    mPendingRemovals.clear();
    for (int32_t id : pending)
        RemoveInstance(id);
}

namespace
{
// Evaluations nest when a node's visibility depends on what lies downstream of it; a dialog
// whose conditions lead back to themselves would nest until the stack ran out, and branching
// ones would take for ever. Beyond this depth, or once an outermost evaluation has started this
// many within it, an evaluation finds nothing.
constexpr int32_t kMaxNestedEvaluations = 8;
constexpr int32_t kMaxEvaluationsWithin = 64;
thread_local int32_t tNestedEvaluations = 0;
thread_local int32_t tEvaluationsWithin = 0;
} // namespace

void DlgExecutor::EvaluateSynchronously(Ptr<DlgContext> request, const DlgObjID& node, const DlgObjID& child)
{
    if (!request || !request->GetDlg())
        return;
    // Only an outermost evaluation resets the count; the nested ones share its 64. With 8 already
    // open, a ninth returns at once and its caller sees no results.
    if (tNestedEvaluations == 0)
        tEvaluationsWithin = 0;
    if (tNestedEvaluations >= kMaxNestedEvaluations || tEvaluationsWithin >= kMaxEvaluationsWithin)
        return;
    ++tEvaluationsWithin;
    // The destructor lowers the depth on every way out of the function, so the next outermost
    // evaluation is recognised as such.
    struct Nesting
    {
        Nesting() { ++tNestedEvaluations; }
        ~Nesting() { --tNestedEvaluations; }
    } nesting;
    // The trial run may post, consume or clear requests. Saving them here and restoring them
    // afterwards leaves the caller's queue as it was.
    DlgContext::RequestSnapshot* pSnapshot = request->SaveRequests();
    const uint32_t oldMode = mMode;
    // Grants the trial run jumps, and end of chain unless Bit0 is set. GetPermissions must
    // therefore be called after this line, and the old mode is put back at the end.
    mMode |= eMode_Bit1;
    Ptr<DlgInstance> instance =
        child.IsNull() ? StartInstancePtr(request, node, false) : StartInstanceAtChildPtr(request, node, child, false);
    const uint32_t permissions = GetPermissions();
    if (instance)
    {
        // Follows the run from its start through at most two jumps. A third request is still
        // carried out, but what it leads to is not updated.
        for (int32_t pass = 0; pass < 3; ++pass)
        {
            if (instance->Update() == DlgInstance::eState_Finished)
                break;
            if (!instance->ProcessRequest(permissions))
                break;
        }
    }
    request->RestoreRequests(pSnapshot);
    DlgContext::FreeRequestSnapshot(pSnapshot);
    // The instance itself, not the first of its id: the run that asked may share the id.
    RemoveInstancePtr(instance, true);
    mMode = oldMode;
}

// ---- Traversal queries ----

Ptr<DlgContext> DlgExecutor::MakeQueryContext(const Ptr<DlgContext>& parent, const Handle<Dlg>& dlg, bool flag)
{
    // An empty handle means the parent's dialog. If neither yields a loaded dialog there is no
    // context, and the queries report nothing found.
    Handle<Dlg> used = dlg;
    if (used.IsEmpty() && parent)
        used = parent->GetDlgHandle();
    if (!used.GetObject())
        return nullptr;
    const int32_t kind = flag ? DlgContext::eKind_EvaluateAndCount : DlgContext::eKind_Evaluate;
    Ptr<DlgContext> context(parent ? new DlgContext(parent, used) : new DlgContext(used, kind));
    // The constructor taking a parent is given no kind, so it is set here. Being an evaluation
    // kind and not Run, it keeps the run from marking nodes and children.
    context->SetKind(kind);
    return context;
}

DlgStructs::DlgNodeAndDlg DlgExecutor::FindFirstNode(Ptr<DlgContext> parent, const Handle<Dlg>& dlg,
                                                     const DlgNodeCriteria& criteria, const DlgObjID& start,
                                                     const DlgObjID& child, bool flag)
{
    Ptr<DlgContext> context = MakeQueryContext(parent, dlg, flag);
    if (!context)
        return {};
    // The context carries the finder, and the run built from that context reports to it. Holding
    // the visitor here keeps pFinder valid while the results are read.
    Ptr<DlgContextVisitor> visitor = context->AddVisitor(DlgVisitorNodeFinderCritFactory::Get());
    auto* pFinder = dynamic_cast<DlgVisitorNodeFinderCrit*>(visitor.Get());
    if (!pFinder)
        return {};
    pFinder->mCriteria = criteria;
    EvaluateSynchronously(context, start, child);
    if (pFinder->mResults.IsEmpty())
        return {};
    // The node is looked up in the dialog recorded with it, which differs from the starting one
    // when the run jumped into another dialog.
    const DlgStructs::DlgObjIDAndDlg& first = pFinder->mResults[0];
    Dlg* pFound = first.mDlg.GetObject();
    return DlgStructs::DlgNodeAndDlg(pFound ? pFound->FindNode(first.mID) : nullptr, first.mDlg);
}

DlgStructs::DlgNodeAndDlg DlgExecutor::FindFirstNodeFrom(Ptr<DlgContext> parent, const Handle<Dlg>& dlg,
                                                         const DlgNodeCriteria& criteria, const DlgObjID& start,
                                                         bool flag)
{
    return FindFirstNode(parent, dlg, criteria, start, DlgObjID(), flag);
}

DlgStructs::DlgNodeAndDlg DlgExecutor::FindFirstNodeByName(Ptr<DlgContext> parent, const Handle<Dlg>& dlg,
                                                           const DlgNodeCriteria& criteria, Symbol startName,
                                                           bool flag)
{
    Handle<Dlg> used = dlg;
    if (used.IsEmpty() && parent)
        used = parent->GetDlgHandle();
    // The dialog has to be resolved here already, because the name can only be turned into an id
    // within it.
    Dlg* pDlg = used.GetObject();
    DlgNode* pStart = pDlg ? pDlg->FindNodeByName(startName) : nullptr;
    if (!pStart)
        return {};
    return FindFirstNodeFrom(parent, dlg, criteria, pStart->GetID(), flag);
}

void DlgExecutor::CollectNodes(DCArray<DlgStructs::DlgObjIDAndDlg>& out, Ptr<DlgContext> parent,
                               const Handle<Dlg>& dlg, const DlgNodeCriteria& criteria, const DlgObjID& start,
                               const DlgObjID& child, bool flag)
{
    Ptr<DlgContext> context = MakeQueryContext(parent, dlg, flag);
    if (!context)
        return;
    Ptr<DlgContextVisitor> visitor = context->AddVisitor(DlgVisitorNodeFinderCritFactory::Get());
    auto* pFinder = dynamic_cast<DlgVisitorNodeFinderCrit*>(visitor.Get());
    if (!pFinder)
        return;
    pFinder->mCriteria = criteria;
    // Lets the run go on past the first match. Matches are appended to out, and what the caller
    // already had there is kept.
    pFinder->mbStopOnFirst = false;
    EvaluateSynchronously(context, start, child);
    for (const DlgStructs::DlgObjIDAndDlg& record : pFinder->mResults)
        out.Add(record);
}

bool DlgExecutor::LeadsToUnplayedNode(Ptr<DlgContext> parent, const Handle<Dlg>& dlg, const DlgNodeCriteria& criteria,
                                      const DlgObjID& start, const DlgObjID& child, int32_t depth,
                                      bool skipVisitedChoices)
{
    // The start counts as visited. When it is itself a choices node, a path leading back to it is
    // not expanded again if skipVisitedChoices is set.
    std::set<uint64_t> visited;
    if (!start.IsNull())
        visited.insert(start.mID.GetCRC());
    return LeadsToUnplayed(parent, dlg, criteria, start, child, depth, skipVisitedChoices, visited);
}

bool DlgExecutor::LeadsToUnplayedNode(Ptr<DlgContext> parent, const Handle<Dlg>& dlg, const DlgNodeCriteria& criteria,
                                      const DlgObjID& start, int32_t depth, bool skipVisitedChoices)
{
    return LeadsToUnplayedNode(parent, dlg, criteria, start, DlgObjID(), depth, skipVisitedChoices);
}

// Looks first at what is reached without a choice, then behind each visible choice with depth
// reduced by one. Depth 0 checks the direct reach alone; depth 2 also looks behind two successive
// choices. Without skipVisitedChoices, depth is what ends the recursion in a loop.
bool DlgExecutor::LeadsToUnplayed(Ptr<DlgContext> parent, const Handle<Dlg>& dlg, const DlgNodeCriteria& criteria,
                                  const DlgObjID& start, const DlgObjID& child, int32_t depth, bool skipVisitedChoices,
                                  std::set<uint64_t>& visited)
{
    if (depth < 0)
        return false;
    Handle<Dlg> used = dlg;
    if (used.IsEmpty() && parent)
        used = parent->GetDlgHandle();
    // Counts live in the dialog state, which every context of the query shares.
    Ptr<DlgContext> counts = parent ? parent : MakeQueryContext(parent, used, false);
    if (!counts)
        return false;
    DCArray<DlgStructs::DlgObjIDAndDlg> reached;
    // If the query itself runs inside an evaluation, these runs draw on its allowance. Once that
    // is spent nothing is reached, and the answer becomes false.
    CollectNodes(reached, parent, dlg, criteria, start, child, false);
    for (const DlgStructs::DlgObjIDAndDlg& record : reached)
    {
        if (counts->GetExecutionCount(record.mID) == 0)
            return true;
    }
    if (depth == 0)
        return false;
    DCArray<DlgStructs::DlgObjIDAndDlg> choicesNodes;
    CollectNodes(choicesNodes, parent, dlg, ChoicesCriteria(), start, child, false);
    for (const DlgStructs::DlgObjIDAndDlg& record : choicesNodes)
    {
        // The key is the node's id without its dialog. The set is shared by all branches, so a
        // choices node expanded in one branch is skipped in the others.
        const uint64_t key = record.mID.mID.GetCRC();
        if (skipVisitedChoices && visited.count(key))
            continue;
        visited.insert(key);
        Dlg* pDlg = record.mDlg.GetObject();
        auto* pChoices = pDlg ? dynamic_cast<DlgNodeChoices*>(pDlg->FindNode(record.mID)) : nullptr;
        if (!pChoices)
            continue;
        for (int32_t i = 0; i < pChoices->mChoices.GetChildCount(); ++i)
        {
            DlgChild* pChoice = pChoices->mChoices.GetChild(i);
            if (!pChoice)
                continue;
            // In the dialog the node was found in: a choice behind a jump into another dialog
            // looks downstream there.
            Ptr<DlgChildInstance> choice(
                pChoice->CreateInstance(counts.Get(), record.mDlg, WeakPtr<DlgNode>(pChoices), pChoice->GetID()));
            if (!choice)
                choice = new DlgChildInstance(counts, record.mDlg, WeakPtr<DlgNode>(pChoices), pChoice->GetID());
            // A choice that is hidden now cannot be taken, so what lies behind it does not count.
            if (!choice->IsVisible(pChoice, counts))
                continue;
            // Passing the choice as the child makes the next run start at the node the choice
            // links to, instead of at the choices node again.
            if (LeadsToUnplayed(parent, record.mDlg, criteria, record.mID, pChoice->GetID(), depth - 1,
                                skipVisitedChoices, visited))
                return true;
        }
    }
    return false;
}

DlgStructs::DlgNodeAndDlg DlgExecutor::FindFirstExchange(Ptr<DlgContext> parent, const Handle<Dlg>& dlg,
                                                         const DlgObjID& start, const DlgObjID& child, bool flag)
{
    DlgNodeCriteria criteria;
    criteria.AddClassID(eDlgNode_Exchange);
    return FindFirstNode(parent, dlg, criteria, start, child, flag);
}

// Null until the choices runtime sets it, so both callers test it first.
DlgExecutor::ChoicePauseHook DlgExecutor::sChoicePauseHook = nullptr;
