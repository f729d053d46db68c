#pragma once
// Node kinds that run the chain of one chosen child (a case, an element, a jump target) as a
// nested dialog instance in an executor of their own: the shared step, and the conditional and
// jump kinds.
#include <map>

#include "dialog/DlgExecutor.h"

class DlgNodeInstanceOrganizer
{
public:
    // Nesting deeper than this starts nothing: a chain that leads back to its own node would
    // otherwise start itself without end.
    static constexpr int32_t kMaxNesting = 32;

    DlgNodeInstanceOrganizer() = default;
    DlgNodeInstanceOrganizer(const DlgNodeInstanceOrganizer&) = delete;
    DlgNodeInstanceOrganizer& operator=(const DlgNodeInstanceOrganizer&) = delete;
    virtual ~DlgNodeInstanceOrganizer() = default;

    // The node the chosen child's chain starts at (null: nothing to run); the child goes to
    // child, the dialog holding the start to *pDlg (it comes in as the context's).
    virtual DlgObjID SelectNextChild(DlgObjID& start, int32_t mode, DlgObjID& child, bool runVisitors, bool commit,
                                     Handle<Dlg>* pDlg) = 0;
    // The per-frame step around the choice; node is the deriving node instance.
    int32_t UpdateOrganizer(DlgNodeInstance& node);
    // The executor's only instance, null when it holds none or several.
    Ptr<DlgInstance> GetOnlyInstance() const;

    DlgExecutor mExecutor;

private:
    static int32_t sNesting;
};

class DlgConditionalCaseInstance : public DlgChildInstance
{
public:
    using DlgChildInstance::DlgChildInstance;
};

class DlgNodeInstanceConditional : public DlgNodeInstance, public DlgNodeInstanceOrganizer
{
public:
    using DlgNodeInstance::DlgNodeInstance;
    void Accept(Ptr<DlgContextVisitor> visitor) override;
    void Init() override;
    int32_t Update() override;
    void ReservedHook() override { DlgNodeInstance::ReservedHook(); }
    Ptr<DlgNodeInstance> GetActiveNodeInstance() override;
    Ptr<DlgChildInstance> CreateChildInstance(const DlgObjID& child) override;
    void Stop() override;
    Ptr<DlgInstance> GetChildDlgInstance() override;
    bool HasNextChild(DlgObjID& out) override;
    DlgObjID SelectNextChild(DlgObjID& start, int32_t mode, DlgObjID& child, bool runVisitors, bool commit,
                             Handle<Dlg>* pDlg) override;
    void ResetCases();

    std::map<uint64_t, Ptr<DlgChildInstance>> mCaseInstances;
};

class DlgNodeInstanceJump : public DlgNodeInstance, public DlgNodeInstanceOrganizer
{
public:
    DlgNodeInstanceJump(const Ptr<DlgContext>& parent, const Handle<Dlg>& dlg, const WeakPtr<DlgNode>& node);
    void Accept(Ptr<DlgContextVisitor> visitor) override;
    int32_t Update() override;
    void ReservedHook() override { DlgNodeInstance::ReservedHook(); }
    Ptr<DlgNodeInstance> GetActiveNodeInstance() override;
    DlgObjID SelectNextChild(DlgObjID& start, int32_t mode, DlgObjID& child, bool runVisitors, bool commit,
                             Handle<Dlg>* pDlg) override;

private:
    DlgObjID JumpTarget();
    Handle<Dlg> JumpDlg();
    bool TargetPasses(const Handle<Dlg>& dlg, const DlgObjID& target, bool obey);
};
