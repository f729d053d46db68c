/*
 * Keeps the state of a dialog run and lends it to every context derived from that run. A new run
 * makes one reference-counted record holding the state property set and the request queue; derived
 * and copied contexts point at the same record, and the last one to go frees it. Node budgets,
 * requests and post-exit script calls travel through that record, while execution counts live in
 * the dialog state, which is separate from it. The id generator, default dialog state and
 * choice-clearing hook are process-wide slots, with built-in fallbacks for the first two.
 */
#include "dialog/DlgContext.h"

#include <string>

#include "core/Seams.h"
#include "dialog/DlgInstance.h"
#include "dialog/DlgNodeInstance.h"
#include "lua.hpp"
#include "meta/Meta.h"
#include "script/ScriptManager.h"

namespace
{
// The gpOwn and gOwn values are fallbacks; gpIDs and gpDialogState, when set, take precedence and
// are not owned here.
UID::Generator gOwnIDs;
UID::Generator* gpIDs = nullptr;
PropertySet* gpOwnDialogState = nullptr;
PropertySet* gpDialogState = nullptr;
DlgContext::ClearChoicesHook gClearChoicesHook = nullptr;
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sDlgContextSeams("DlgContext", {
    SEAM_VARIABLE("SetClearChoicesHook", gClearChoicesHook),
});

// Gives an empty reference when there is no Lua state, so contexts can be built before scripting
// is up.
LuaReference NewScriptTable()
{
    lua_State* L = ScriptManager::GetState();
    if (!L)
        return LuaReference();
    lua_newtable(L);
    LuaReference table(L, -1);
    // The reference is taken while the table is still on top of the stack; the pop then leaves the
    // stack as deep as it was found.
    lua_pop(L, 1);
    return table;
}
} // namespace

DlgStructs::DlgObjIDAndDlg MakeDlgObjIDAndDlg(const Handle<Dlg>& hDlg, const DlgObjIDOwner* pObject)
{
    DlgStructs::DlgObjIDAndDlg record(DlgObjID(), hDlg);
    if (pObject)
        record.mID = pObject->GetID();
    return record;
}

// ---- Request queue ----

DlgRequestQueue& DlgRequestQueue::operator=(const DlgRequestQueue& other)
{
    if (this == &other)
        return *this;
    Clear();
    for (DlgRequest* p = other.mpHead; p; p = p->mpNext)
    {
        // The source is already in priority order, so each copy lands at the tail and equal
        // priorities keep their order.
        DlgRequest* pCopy = Post(p->mType, p->mPriority);
        pCopy->mArgs = p->mArgs;
    }
    return *this;
}

// The queue owns the returned request. Callers may fill in its arguments, but the pointer dies
// when the request is popped or the queue is cleared.
DlgRequest* DlgRequestQueue::Post(int32_t type, int32_t priority)
{
    auto* pRequest = new DlgRequest();
    pRequest->mType = type;
    pRequest->mPriority = priority;
    DlgRequest* pBefore = mpHead;
    // Passing equal priorities as well puts a newcomer behind its peers. With 5, 3, 3 queued, a
    // new 4 goes before the first 3, while a new 3 passes them all and becomes the tail.
    while (pBefore && pBefore->mPriority >= priority)
        pBefore = pBefore->mpNext;
    if (pBefore)
    {
        pRequest->mpNext = pBefore;
        pRequest->mpPrev = pBefore->mpPrev;
        if (pBefore->mpPrev)
            pBefore->mpPrev->mpNext = pRequest;
        else
            mpHead = pRequest;
        pBefore->mpPrev = pRequest;
    }
    else
    {
        pRequest->mpPrev = mpTail;
        if (mpTail)
            mpTail->mpNext = pRequest;
        else
            mpHead = pRequest;
        mpTail = pRequest;
    }
    ++mCount;
    return pRequest;
}

// Deletes the head, so anything needed from Front() must be read before this call. Returns false
// on an empty queue, which is what ends the loop in Clear.
bool DlgRequestQueue::PopFront()
{
    if (!mpHead)
        return false;
    DlgRequest* pHead = mpHead;
    mpHead = pHead->mpNext;
    if (mpHead)
        mpHead->mpPrev = nullptr;
    else
        mpTail = nullptr;
    --mCount;
    delete pHead;
    return true;
}

void DlgRequestQueue::Clear()
{
    while (PopFront())
    {
    }
}

// ---- Visitor base ----

void DlgContextVisitor::VisitInstance(Ptr<DlgInstance>) {}
void DlgContextVisitor::VisitChildInstance(Ptr<DlgChildInstance>) {}
void DlgContextVisitor::VisitNodeInstance(Ptr<DlgNodeInstance>) {}

// ---- Context ----

DlgContext::DlgContext() : mScriptTable(NewScriptTable()) {}

// The run record starts with a count of 1, which stands for this context, so nothing is added
// here. Null for the generator or the state selects the process-wide default.
DlgContext::DlgContext(const Handle<Dlg>& dlg, int32_t kind, UID::Generator* pIDs, PropertySet* pDialogState)
    : UID::Owner(pIDs ? *pIDs : GetIDGenerator()),
      mpDialogState(pDialogState ? pDialogState : GetDefaultDialogState()),
      mpRun(new RunRecord()),
      mKind(kind),
      mhDlg(dlg),
      mScriptTable(NewScriptTable())
{
}

// With a null parent the context has no run record, and the calls that need one do nothing or
// return null. The notified flag is not taken from the parent, so each derived object still offers
// itself to the visitors.
DlgContext::DlgContext(const Ptr<DlgContext>& parent, const Handle<Dlg>& dlg)
{
    if (parent)
    {
        DlgContext& p = *parent;
        miUniqueID = p.miUniqueID;
        mpDialogState = p.mpDialogState;
        mpRun = p.mpRun;
        if (mpRun)
            mpRun->mRefCount.fetch_add(1);
        mKind = p.mKind;
        mhDlg = p.mhDlg;
        mVisitors = p.mVisitors;
        mScriptTable = p.mScriptTable;
    }
    if (!dlg.IsEmpty())
        mhDlg = dlg;
}

// Unlike derivation, a copy also takes over the notified flag. The context's own reference count
// is not copied and starts at 0.
DlgContext::DlgContext(const DlgContext& other)
    : UID::Owner(other),
      mpDialogState(other.mpDialogState),
      mpRun(other.mpRun),
      mKind(other.mKind),
      mhDlg(other.mhDlg),
      mbVisitorsNotified(other.mbVisitorsNotified),
      mVisitors(other.mVisitors),
      mScriptTable(other.mScriptTable)
{
    if (mpRun)
        mpRun->mRefCount.fetch_add(1);
}

DlgContext::~DlgContext()
{
    mScriptTable.Reset();
    mVisitors.clear();
    mhDlg.Clear();
    ReleaseRecords();
}

void DlgContext::ReleaseRecords()
{
    // fetch_sub returns the count before the decrement, so 1 means this was the last context of
    // the run. The property set is a raw pointer and needs its own delete; the queue empties
    // itself in its destructor.
    if (mpRun && mpRun->mRefCount.fetch_sub(1) == 1)
    {
        delete mpRun->mpProps;
        delete mpRun;
    }
    mpRun = nullptr;
}

void DlgContext::Accept(Ptr<DlgContextVisitor>) {}

// Changes this context alone: the dialog handle is held per context, unlike the run record.
void DlgContext::SetDlg(const Handle<Dlg>& dlg)
{
    mhDlg = dlg;
}

PropertySet* DlgContext::GetStateProps()
{
    if (!mpRun)
        return nullptr;
    if (!mpRun->mpProps)
        mpRun->mpProps = new PropertySet();
    return mpRun->mpProps;
}

// The visitor set is held per context and copied on derivation, so a visitor added here reaches
// contexts derived later but not those that already exist. Returns null when the factory makes
// nothing.
Ptr<DlgContextVisitor> DlgContext::AddVisitor(DlgContextVisitorFactory& factory)
{
    Ptr<DlgContextVisitor> visitor = factory.Create();
    if (visitor)
        mVisitors.insert(visitor);
    return visitor;
}

void DlgContext::NotifyVisitors()
{
    // A copy: a visit may add visitors or release this context's last other reference.
    const std::set<Ptr<DlgContextVisitor>> visitors = mVisitors;
    for (const Ptr<DlgContextVisitor>& visitor : visitors)
        Accept(visitor);
    // A visitor added during the loop is not in the copied set, and once this flag is set
    // NotifyVisitorsOnce will not offer it this context.
    mbVisitorsNotified = true;
}

void DlgContext::SetNodeBudget(int32_t budget)
{
    if (PropertySet* pState = GetStateProps())
        pState->SetKeyValue(DlgRuntimeKeys::NodeCountRemaining(), budget);
}

int32_t DlgContext::GetNodeBudget()
{
    // -999 is returned when the run has no state set yet; reading the budget does not create one.
    int32_t budget = -999;
    if (mpRun && mpRun->mpProps)
        mpRun->mpProps->GetKeyValue(DlgRuntimeKeys::NodeCountRemaining(), budget, true);
    return budget;
}

// Returns the budget after the decrement, ready for BudgetAllows. A budget of 2 yields 1, then 0,
// both allowed, and then -1, which is refused. An unlimited run is left untouched, since
// decrementing -999 would turn it into a limited one.
int32_t DlgContext::ConsumeNodeBudget()
{
    int32_t budget = GetNodeBudget();
    if (budget == -999)
        return budget;
    --budget;
    SetNodeBudget(budget);
    return budget;
}

// Returns null when the context has no run record, so check the result before filling in
// arguments.
DlgRequest* DlgContext::PostRequest(int32_t type, int32_t priority)
{
    DlgRequestQueue* pQueue = GetRequestQueue(true);
    return pQueue ? pQueue->Post(type, priority) : nullptr;
}

void DlgContext::PostStopRequest(int32_t priority)
{
    PostRequest(eDlgRequest_Stop, priority);
}

bool DlgContext::HeadIsVisitorDone()
{
    DlgRequestQueue* pQueue = GetRequestQueue(false);
    return pQueue && pQueue->Front() && pQueue->Front()->mType == eDlgRequest_VisitorDone;
}

// The caller owns the snapshot and releases it with FreeRequestSnapshot; restoring does not
// consume it. The requests are deep copies, so later pops or posts on the run leave the snapshot
// unchanged.
DlgContext::RequestSnapshot* DlgContext::SaveRequests()
{
    auto* pSnapshot = new RequestSnapshot();
    if (DlgRequestQueue* pQueue = GetRequestQueue(false))
    {
        pSnapshot->mbHadQueue = true;
        pSnapshot->mQueue = *pQueue;
    }
    return pSnapshot;
}

void DlgContext::RestoreRequests(RequestSnapshot* pSnapshot)
{
    if (!pSnapshot)
        return;
    // Without a queue at save time, requests posted since then are dropped, and no queue is
    // created just to be emptied.
    if (pSnapshot->mbHadQueue)
    {
        if (DlgRequestQueue* pQueue = GetRequestQueue(true))
            *pQueue = pSnapshot->mQueue;
    }
    else if (DlgRequestQueue* pQueue = GetRequestQueue(false))
        pQueue->Clear();
}

void DlgContext::FreeRequestSnapshot(RequestSnapshot* pSnapshot)
{
    delete pSnapshot;
}

void DlgContext::AppendPostExitScriptCall(const String& text)
{
    PropertySet* pState = GetStateProps();
    if (!pState)
        return;
    auto* pCalls = pState->GetKeyValuePointer<DCArray<String>>(DlgRuntimeKeys::PostExitScriptCalls(), true);
    if (!pCalls)
    {
        pState->SetKeyValue(DlgRuntimeKeys::PostExitScriptCalls(), DCArray<String>());
        // The array passed in was a temporary, so the stored one is looked up again before the
        // text is added to it.
        pCalls = pState->GetKeyValuePointer<DCArray<String>>(DlgRuntimeKeys::PostExitScriptCalls(), true);
    }
    if (pCalls)
        pCalls->Add(text);
}

// Leaves the output as it was when the run has no calls recorded.
void DlgContext::GetPostExitScriptCalls(DCArray<String>& out)
{
    PropertySet* pState = FindStateProps();
    if (!pState)
        return;
    if (auto* pCalls = pState->GetKeyValuePointer<DCArray<String>>(DlgRuntimeKeys::PostExitScriptCalls(), true))
        out = *pCalls;
}

// Contexts of one run share the id and therefore this name: id 12 gives "DlgContext12".
Symbol DlgContext::GetIdleOwnerName() const
{
    return Symbol(("DlgContext" + std::to_string(miUniqueID)).c_str());
}

// The map sits in the dialog state rather than the run record, so runs given the same dialog state
// share their counts.
DlgExecutionCountMap* DlgContext::GetExecutionCountMap(bool create)
{
    if (!mpDialogState)
        return nullptr;
    auto* pMap = mpDialogState->GetKeyValuePointer<DlgExecutionCountMap>(DlgRuntimeKeys::ExecutionCountMap(), true);
    if (!pMap && create)
    {
        mpDialogState->SetKeyValue(DlgRuntimeKeys::ExecutionCountMap(), DlgExecutionCountMap());
        pMap = mpDialogState->GetKeyValuePointer<DlgExecutionCountMap>(DlgRuntimeKeys::ExecutionCountMap(), true);
    }
    return pMap;
}

void DlgContext::IncrementExecutionCount(const DlgObjID& id)
{
    if (DlgExecutionCountMap* pMap = GetExecutionCountMap(true))
        ++(*pMap)[id];
}

int32_t DlgContext::GetExecutionCount(const DlgObjID& id)
{
    DlgExecutionCountMap* pMap = GetExecutionCountMap(true);
    if (!pMap)
        return 0;
    // Uses find so that asking about an object that was never counted returns 0 without adding an
    // entry.
    auto found = pMap->find(id);
    return found == pMap->end() ? 0 : found->second;
}

void DlgContext::EraseExecutionCount(const DlgObjID& id)
{
    if (DlgExecutionCountMap* pMap = GetExecutionCountMap(true))
        pMap->erase(id);
}

// Works on a given state set without a context, and does not create the map if it is absent.
void DlgContext::EraseExecutionCount(PropertySet* pState, const DlgObjID& id)
{
    if (!pState)
        return;
    if (auto* pMap = pState->GetKeyValuePointer<DlgExecutionCountMap>(DlgRuntimeKeys::ExecutionCountMap(), true))
        pMap->erase(id);
}

void DlgContext::RemoveStateKeys(PropertySet* pState, const DlgStatePropKeyOwner& keys)
{
    if (!pState)
        return;
    for (const auto& entry : keys.GetStatePropKeys())
        pState->RemoveKey(entry.second);
}

void DlgContext::ClearChoices()
{
    if (gClearChoicesHook)
        gClearChoicesHook(*this);
    // Callbacks receive the address of this local, so they must read the id during the call and
    // not keep the pointer.
    int32_t id = miUniqueID;
    DlgRuntimeKeys::ChoicesChangedCallbacks().Call(&id, GetMetaClassDescription<int32_t>());
}

UID::Generator& DlgContext::GetIDGenerator()
{
    return gpIDs ? *gpIDs : gOwnIDs;
}

// Passing null goes back to the built-in generator.
void DlgContext::SetIDGenerator(UID::Generator* pGenerator)
{
    gpIDs = pGenerator;
}

PropertySet* DlgContext::GetDefaultDialogState()
{
    if (gpDialogState)
        return gpDialogState;
    if (!gpOwnDialogState)
        gpOwnDialogState = new PropertySet();
    return gpOwnDialogState;
}

void DlgContext::SetDefaultDialogState(PropertySet* pState)
{
    gpDialogState = pState;
}

// Contexts keep the state as a raw pointer, so none that uses this set may still be in use here. A
// state installed through SetDefaultDialogState is not affected, and the next request for the
// fallback makes a new, empty set.
void DlgContext::ResetOwnDialogState()
{
    delete gpOwnDialogState;
    gpOwnDialogState = nullptr;
}

void DlgContext::SetClearChoicesHook(ClearChoicesHook hook)
{
    gClearChoicesHook = hook;
}

// ---- Keys ----

namespace DlgRuntimeKeys
{
// Each key is a function-local static, built on the first call, so static initialisers elsewhere
// can use it whatever the initialisation order.
#define DLG_RUNTIME_KEY(Fn, Text)                                                                                     \
    const Symbol& Fn()                                                                                                \
    {                                                                                                                 \
        static const Symbol kKey(Text);                                                                               \
        return kKey;                                                                                                  \
    }
DLG_RUNTIME_KEY(IsPaused, "is_paused")
DLG_RUNTIME_KEY(PreloadSecondsOfContent, "Preload - Seconds of Content")
DLG_RUNTIME_KEY(ExecutionCountMap, "id_execution_count_map")
DLG_RUNTIME_KEY(ActiveInstanceChoices, "dlg active instance choices")
DLG_RUNTIME_KEY(PendingInstanceChoices, "dlg pending instance choices")
DLG_RUNTIME_KEY(ExecutingDialogNode, "Executing Dialog Node")
DLG_RUNTIME_KEY(NodeCountRemaining, "node_count_remaining")
DLG_RUNTIME_KEY(PostExitScriptCalls, "post_exit_script_calls")
DLG_RUNTIME_KEY(JumpToNodeID, "jump to node id")
DLG_RUNTIME_KEY(JumpToNodeDlg, "jump to node dlg")
DLG_RUNTIME_KEY(PendingNodesPostJump, "pending nodes post jump")
#undef DLG_RUNTIME_KEY

const String& VisDiedOffText()
{
    static const String kText("vis died off");
    return kText;
}

CallbackList& ChoicesAvailableCallbacks()
{
    static CallbackList sList;
    return sList;
}

// Every caller gets the same list, so a callback registered through this reference is among those
// ClearChoices calls.
CallbackList& ChoicesChangedCallbacks()
{
    static CallbackList sList;
    return sList;
}
} // namespace DlgRuntimeKeys

// ---- Descriptions ----

META_DESCRIBE(DlgStructs::DlgObjIDAndDlg)
{
    b.Name("DlgStructs::DlgObjIDAndDlg");
    b.Member("mID", &DlgStructs::DlgObjIDAndDlg::mID);
    b.Member("mDlg", &DlgStructs::DlgObjIDAndDlg::mDlg);
}
