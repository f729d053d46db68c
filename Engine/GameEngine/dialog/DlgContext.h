#pragma once
// The run state every piece of a running node-graph dialog carries: the dialog, the run's id,
// its state property set, request queue, visitors and script table. A dialog instance and every
// node or child instance made from it are contexts derived from the one that asked for the run,
// sharing its id, state and queue. Main thread only; only the counts are atomic.
#include <atomic>
#include <cstdint>
#include <set>

#include "core/CallbackList.h"
#include "core/Ptr.h"
#include "core/UID.h"
#include "dialog/Dlg.h"
#include "meta/DCArray.h"
#include "meta/Map.h"
#include "script/ScriptReferences.h"

class DlgChildInstance;
class DlgContext;
class DlgInstance;
class DlgNodeInstance;

// The run's objects count their references in their context part; these reach it where the
// classes are not complete yet.
void PtrAdjustRefCount(DlgNodeInstance* pInstance, int delta);
void PtrAdjustRefCount(DlgChildInstance* pInstance, int delta);
void PtrAdjustRefCount(DlgInstance* pInstance, int delta);

namespace DlgStructs
{
// One node of one dialog.
struct DlgObjIDAndDlg
{
    DlgObjIDAndDlg() = default;
    DlgObjIDAndDlg(const DlgObjID& id, const Handle<Dlg>& dlg) : mID(id), mDlg(dlg) {}
    DlgObjID mID;
    Handle<Dlg> mDlg;
};

// A node with its dialog; empty (null node, empty handle) when nothing was found.
struct DlgNodeAndDlg
{
    DlgNodeAndDlg() = default;
    DlgNodeAndDlg(DlgNode* pNode, const Handle<Dlg>& dlg) : mpNode(pNode), mDlg(dlg) {}
    DlgNode* mpNode = nullptr;
    Handle<Dlg> mDlg;
};
} // namespace DlgStructs

// The record of an object of a dialog: the object's id when one is given, else the null id.
DlgStructs::DlgObjIDAndDlg MakeDlgObjIDAndDlg(const Handle<Dlg>& hDlg, const DlgObjIDOwner* pObject = nullptr);

template <>
struct ContainerOrderingName<DlgObjIDLess>
{
    static String Get() { return String("DlgObjIDLess"); }
};

using DlgExecutionCountMap = Map<DlgObjID, int32_t, DlgObjIDLess>;

// Request kinds and their usual priorities.
enum DlgRequestKind : int32_t
{
    eDlgRequest_Jump = 1,
    eDlgRequest_EndOfChain = 2,
    eDlgRequest_Stop = 3,
    eDlgRequest_VisitorDone = 4,
};

struct DlgRequest
{
    DlgRequest* mpPrev = nullptr;
    DlgRequest* mpNext = nullptr;
    int32_t mType = 0;
    int32_t mPriority = 0;
    PropertySet mArgs;
};

// Requests of a run, highest priority first; equal priorities keep their posting order.
class DlgRequestQueue
{
public:
    DlgRequestQueue() = default;
    DlgRequestQueue(const DlgRequestQueue&) = delete;
    // Empties this queue, then posts a copy of every request of the other (kind, priority and
    // arguments: a jump keeps its target across a save and restore).
    DlgRequestQueue& operator=(const DlgRequestQueue& other);
    ~DlgRequestQueue() { Clear(); }

    DlgRequest* Post(int32_t type, int32_t priority);
    DlgRequest* Front() const { return mpHead; }
    DlgRequest* Back() const { return mpTail; }
    bool PopFront();
    void Clear();
    int32_t GetCount() const { return mCount; }

private:
    int32_t mCount = 0;
    DlgRequest* mpHead = nullptr;
    DlgRequest* mpTail = nullptr;
};

class DlgContextVisitor;

// Makes visitors of one class for contexts that ask for them.
class DlgContextVisitorFactory
{
public:
    virtual ~DlgContextVisitorFactory() = default;
    virtual Ptr<DlgContextVisitor> Create() = 0;
};

// Watches a run: every object of the run offers itself once, by its own slot. Every per-kind
// slot passes the instance on to VisitNodeInstance.
class DlgContextVisitor
{
public:
    DlgContextVisitor() = default;
    DlgContextVisitor(const DlgContextVisitor&) = delete;
    DlgContextVisitor& operator=(const DlgContextVisitor&) = delete;
    virtual ~DlgContextVisitor() = default;

    virtual void VisitInstance(Ptr<DlgInstance> instance);
    virtual void VisitCancelChoices(Ptr<DlgNodeInstance> instance) { VisitNodeInstance(instance); }
    virtual void VisitChoices(Ptr<DlgNodeInstance> instance) { VisitNodeInstance(instance); }
    virtual void VisitConditional(Ptr<DlgNodeInstance> instance) { VisitNodeInstance(instance); }
    virtual void VisitChore(Ptr<DlgNodeInstance> instance) { VisitNodeInstance(instance); }
    virtual void VisitExchange(Ptr<DlgNodeInstance> instance) { VisitNodeInstance(instance); }
    virtual void VisitExit(Ptr<DlgNodeInstance> instance) { VisitNodeInstance(instance); }
    virtual void VisitIdle(Ptr<DlgNodeInstance> instance) { VisitNodeInstance(instance); }
    virtual void VisitJump(Ptr<DlgNodeInstance> instance) { VisitNodeInstance(instance); }
    virtual void VisitLogic(Ptr<DlgNodeInstance> instance) { VisitNodeInstance(instance); }
    virtual void VisitNotes(Ptr<DlgNodeInstance> instance) { VisitNodeInstance(instance); }
    virtual void VisitScript(Ptr<DlgNodeInstance> instance) { VisitNodeInstance(instance); }
    virtual void VisitSequence(Ptr<DlgNodeInstance> instance) { VisitNodeInstance(instance); }
    virtual void VisitParallel(Ptr<DlgNodeInstance> instance) { VisitNodeInstance(instance); }
    virtual void VisitStart(Ptr<DlgNodeInstance> instance) { VisitNodeInstance(instance); }
    virtual void VisitWait(Ptr<DlgNodeInstance> instance) { VisitNodeInstance(instance); }
    virtual void VisitText(Ptr<DlgNodeInstance> instance) { VisitNodeInstance(instance); }
    virtual void VisitMarker(Ptr<DlgNodeInstance> instance) { VisitNodeInstance(instance); }
    virtual void VisitStoryBoard(Ptr<DlgNodeInstance> instance) { VisitNodeInstance(instance); }
    virtual void VisitChildInstance(Ptr<DlgChildInstance> instance);
    virtual void VisitNodeInstance(Ptr<DlgNodeInstance> instance);

    std::atomic<int32_t> mRefCount{0};
    int32_t mVisitCount = 0;
};

inline void PtrAdjustRefCount(DlgContextVisitor* pVisitor, int delta)
{
    if (pVisitor->mRefCount.fetch_add(delta, std::memory_order_acq_rel) + delta == 0)
        delete pVisitor;
}

class DlgContext : public UID::Owner
{
public:
    enum : int32_t
    {
        eKind_Run = 1,
        eKind_Evaluate = 2,
        eKind_EvaluateAndCount = 3,
    };
    // Shared by every context of a run: the run-state set and the request queue, each made on
    // first use.
    struct RunRecord
    {
        std::atomic<int32_t> mRefCount{1};
        PropertySet* mpProps = nullptr;
        bool mbHasQueue = false;
        DlgRequestQueue mQueue;
    };
    struct RequestSnapshot
    {
        bool mbHadQueue = false;
        DlgRequestQueue mQueue;
    };

    // No id, kind 1, no dialog, no run records.
    DlgContext();
    // A new run: an id from the generator (default: the dialog system's), the dialog state
    // (default: the persistent one), fresh run records and a new script table.
    DlgContext(const Handle<Dlg>& dlg, int32_t kind, UID::Generator* pIDs = nullptr, PropertySet* pDialogState = nullptr);
    // Derived: the parent's id, state, records, kind, visitors and script table; the given
    // dialog when not empty.
    DlgContext(const Ptr<DlgContext>& parent, const Handle<Dlg>& dlg);
    DlgContext(const DlgContext& other);
    DlgContext& operator=(const DlgContext&) = delete;
    ~DlgContext() override;

    virtual void Accept(Ptr<DlgContextVisitor> visitor);

    int32_t GetID() const { return miUniqueID; }
    int32_t GetKind() const { return mKind; }
    // Throw-away evaluations turn a derived context into kind 2 or 3.
    void SetKind(int32_t kind) { mKind = kind; }
    const Handle<Dlg>& GetDlgHandle() const { return mhDlg; }
    Dlg* GetDlg() const { return mhDlg.GetObject(); }
    void SetDlg(const Handle<Dlg>& dlg);
    PropertySet* GetDialogState() const { return mpDialogState; }
    // The run-state property set, made on first use (null for a context without run records).
    PropertySet* GetStateProps();
    // The run-state set when it was made already (no set: no run-state key has a value).
    PropertySet* FindStateProps() const { return mpRun ? mpRun->mpProps : nullptr; }
    DlgRequestQueue* GetRequestQueue(bool create)
    {
        if (!mpRun || (!mpRun->mbHasQueue && !create))
            return nullptr;
        mpRun->mbHasQueue = true;
        return &mpRun->mQueue;
    }
    const LuaReference& GetScriptTable() const { return mScriptTable; }

    // Visitors.
    Ptr<DlgContextVisitor> AddVisitor(DlgContextVisitorFactory& factory);
    template <class V>
    V* AddVisitorAs(DlgContextVisitorFactory& factory)
    {
        return dynamic_cast<V*>(AddVisitor(factory).Get());
    }
    void NotifyVisitors();
    void NotifyVisitorsOnce()
    {
        if (!mbVisitorsNotified)
            NotifyVisitors();
    }
    bool WereVisitorsNotified() const { return mbVisitorsNotified; }
    const std::set<Ptr<DlgContextVisitor>>& GetVisitors() const { return mVisitors; }

    // Node budget ("node_count_remaining"; -999: none).
    void SetNodeBudget(int32_t budget);
    int32_t GetNodeBudget();
    int32_t ConsumeNodeBudget();
    static bool BudgetAllows(int32_t consumed) { return consumed == -999 || consumed >= 0; }

    // Requests.
    DlgRequest* PostRequest(int32_t type, int32_t priority);
    void PostStopRequest(int32_t priority);
    bool HeadIsVisitorDone();
    RequestSnapshot* SaveRequests();
    void RestoreRequests(RequestSnapshot* pSnapshot);
    static void FreeRequestSnapshot(RequestSnapshot* pSnapshot);

    void AppendPostExitScriptCall(const String& text);
    void GetPostExitScriptCalls(DCArray<String>& out);
    // "DlgContext" followed by the id: the group of the run's idles.
    Symbol GetIdleOwnerName() const;

    // Execution counts of the dialog state ("id_execution_count_map").
    void IncrementExecutionCount(const DlgObjID& id);
    void CountExecution(const DlgObjID& id) { IncrementExecutionCount(id); }
    int32_t GetExecutionCount(const DlgObjID& id);
    void EraseExecutionCount(const DlgObjID& id);
    static void EraseExecutionCount(PropertySet* pState, const DlgObjID& id);
    // Removes an object's state keys from a state set.
    static void RemoveStateKeys(PropertySet* pState, const DlgStatePropKeyOwner& keys);

    // Empties the run's choice lists and tells the choices-changed callbacks.
    void ClearChoices();

    // What the dialog system supplies; the runtime keeps its own until the manager sets them.
    static UID::Generator& GetIDGenerator();
    static void SetIDGenerator(UID::Generator* pGenerator);
    static PropertySet* GetDefaultDialogState();
    static void SetDefaultDialogState(PropertySet* pState);
    // Empties the runtime's own dialog state (tests, engine restart).
    static void ResetOwnDialogState();
    // Called by ClearChoices before the callbacks; the choices runtime fills it.
    using ClearChoicesHook = void (*)(DlgContext& context);
    static void SetClearChoicesHook(ClearChoicesHook hook);

    std::atomic<int32_t> mRefCount{0};

protected:
    DlgExecutionCountMap* GetExecutionCountMap(bool create);

private:
    void ReleaseRecords();

    PropertySet* mpDialogState = nullptr;
    RunRecord* mpRun = nullptr;
    int32_t mKind = eKind_Run;
    HandleLock<Dlg> mhDlg;
    bool mbVisitorsNotified = false;
    std::set<Ptr<DlgContextVisitor>> mVisitors;
    LuaReference mScriptTable;
};

inline void PtrAdjustRefCount(DlgContext* pContext, int delta)
{
    if (pContext->mRefCount.fetch_add(delta, std::memory_order_acq_rel) + delta == 0)
        delete pContext;
}

// The dialog runtime's keys and process-wide lists.
namespace DlgRuntimeKeys
{
const Symbol& IsPaused();
const Symbol& PreloadSecondsOfContent();
const Symbol& ExecutionCountMap();
const Symbol& ActiveInstanceChoices();
const Symbol& PendingInstanceChoices();
const Symbol& ExecutingDialogNode();
const Symbol& NodeCountRemaining();
const Symbol& PostExitScriptCalls();
const Symbol& JumpToNodeID();
const Symbol& JumpToNodeDlg();
const Symbol& PendingNodesPostJump();
const String& VisDiedOffText();
CallbackList& ChoicesAvailableCallbacks();
CallbackList& ChoicesChangedCallbacks();
} // namespace DlgRuntimeKeys

META_DESCRIBED(DlgStructs::DlgObjIDAndDlg);
