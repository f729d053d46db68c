#pragma once
// Owns running dialog instances and drives them once per frame under a pass guard; runs
// throw-away instances to completion to answer where a dialog leads.
#include <cstdint>
#include <set>
#include <vector>

#include "dialog/DlgInstance.h"

struct DlgNodeCriteria;

class DlgExecutor
{
public:
    // Mode bits: which requests the instances may carry out.
    enum : uint32_t
    {
        eMode_Bit0 = 0x1,
        eMode_Bit1 = 0x2,
        eMode_Bit2 = 0x4,
    };
    static constexpr int32_t kMaxPasses = 25;

    DlgExecutor() = default;
    DlgExecutor(const DlgExecutor&) = delete;
    DlgExecutor& operator=(const DlgExecutor&) = delete;
    virtual ~DlgExecutor();

    virtual void StopInstance(int32_t id, bool removeNow, bool notify);
    virtual void OnInstanceStarted(Ptr<DlgInstance> instance);
    virtual void OnInstanceRemoved(Ptr<DlgInstance> instance);
    virtual bool CanStartInstance(DlgVisibilityConditionsOwnerInstance* pVisibility, DlgVisibilityConditions* pConditions,
                                  Ptr<DlgContext> runtimeInstance);
    virtual void ReservedHook(Ptr<DlgInstance>) {}

    int32_t StartInstance(Ptr<DlgContext> request, const DlgObjID& startNode, bool runNow);
    int32_t StartInstanceAtChild(Ptr<DlgContext> request, const DlgObjID& node, const DlgObjID& child, bool runNow);
    int32_t StartInstanceByName(Ptr<DlgContext> request, Symbol nodeName, bool runNow);
    Ptr<DlgInstance> FindInstance(int32_t id) const;
    void RemoveInstance(int32_t id);
    void StopAll();
    void StopAllInstances();
    void PauseInstance(int32_t id);
    void ResumeInstance(int32_t id);
    void StopAfterNodeCompletes(int32_t id, bool secondFlag);
    void Update();
    void EvaluateSynchronously(Ptr<DlgContext> request, const DlgObjID& node, const DlgObjID& child);

    uint32_t GetMode() const { return mMode; }
    void SetMode(uint32_t mode) { mMode = mode; }
    uint32_t GetPermissions() const;
    int32_t GetInstanceCount() const { return int32_t(mInstances.size() + mWalkAdds.size()); }
    const std::vector<int32_t>& GetPendingRemovals() const { return mPendingRemovals; }

    // Traversal queries: throw-away runs in contexts derived from the parent.
    DlgStructs::DlgNodeAndDlg FindFirstNode(Ptr<DlgContext> parent, const Handle<Dlg>& dlg, const DlgNodeCriteria& criteria,
                                            const DlgObjID& start, const DlgObjID& child, bool flag);
    DlgStructs::DlgNodeAndDlg FindFirstNodeFrom(Ptr<DlgContext> parent, const Handle<Dlg>& dlg,
                                                const DlgNodeCriteria& criteria, const DlgObjID& start, bool flag);
    DlgStructs::DlgNodeAndDlg FindFirstNodeByName(Ptr<DlgContext> parent, const Handle<Dlg>& dlg,
                                                  const DlgNodeCriteria& criteria, Symbol startName, bool flag);
    void CollectNodes(DCArray<DlgStructs::DlgObjIDAndDlg>& out, Ptr<DlgContext> parent, const Handle<Dlg>& dlg,
                      const DlgNodeCriteria& criteria, const DlgObjID& start, const DlgObjID& child, bool flag);
    bool LeadsToUnplayedNode(Ptr<DlgContext> parent, const Handle<Dlg>& dlg, const DlgNodeCriteria& criteria,
                             const DlgObjID& start, const DlgObjID& child, int32_t depth, bool skipVisitedChoices);
    bool LeadsToUnplayedNode(Ptr<DlgContext> parent, const Handle<Dlg>& dlg, const DlgNodeCriteria& criteria,
                             const DlgObjID& start, int32_t depth, bool skipVisitedChoices);
    DlgStructs::DlgNodeAndDlg FindFirstExchange(Ptr<DlgContext> parent, const Handle<Dlg>& dlg, const DlgObjID& start,
                                                const DlgObjID& child, bool flag);

    // The executor the downstream visibility tests search with (the dialog manager's once it
    // exists; until then the runtime's own).
    static DlgExecutor& GetQueryExecutor();
    static void SetQueryExecutor(DlgExecutor* pExecutor);
    // Pauses (true) or resumes the choice condition sets of an instance; the choices runtime
    // fills it.
    using ChoicePauseHook = void (*)(DlgInstance& instance, bool pause);
    static void SetChoicePauseHook(ChoicePauseHook hook) { sChoicePauseHook = hook; }

protected:
    Ptr<DlgInstance> StartInstancePtr(const Ptr<DlgContext>& request, const DlgObjID& startNode, bool runNow);
    Ptr<DlgInstance> StartInstanceAtChildPtr(const Ptr<DlgContext>& request, const DlgObjID& node,
                                             const DlgObjID& child, bool runNow);
    // Waits for the end of a running Update unless immediate (an evaluation's own instance, which
    // the walk never stands on).
    void RemoveInstancePtr(const Ptr<DlgInstance>& instance, bool immediate = false);

private:
    bool LeadsToUnplayed(Ptr<DlgContext> parent, const Handle<Dlg>& dlg, const DlgNodeCriteria& criteria,
                         const DlgObjID& start, const DlgObjID& child, int32_t depth, bool skipVisitedChoices,
                         std::set<uint64_t>& visited);
    std::vector<int32_t> CollectIDs() const;
    Ptr<DlgContext> MakeQueryContext(const Ptr<DlgContext>& parent, const Handle<Dlg>& dlg, bool flag);
    static ChoicePauseHook sChoicePauseHook;

    void Insert(const Ptr<DlgInstance>& instance);
    bool Contains(const Ptr<DlgInstance>& instance) const;
    void Erase(const Ptr<DlgInstance>& instance);

    // The running instances in the order of their addresses, kept in one block: the per-frame
    // walk touches them all. Instances started while Update walks them join at its end.
    std::vector<Ptr<DlgInstance>> mInstances;
    std::vector<Ptr<DlgInstance>> mWalkAdds;
    std::vector<int32_t> mPendingRemovals;
    // While Update walks the set, removals wait here.
    bool mbWalking = false;
    std::vector<Ptr<DlgInstance>> mWalkRemovals;
    uint32_t mMode = 0;
};
