#pragma once
// Node kinds that shape time without content of their own: the wait node holds the run until its
// conditions hold; the idle node sets the idle one of the run's idle slots plays, and goes on.
#include "dialog/DlgConditions.h"
#include "dialog/DlgNodeInstance.h"

class DlgNodeInstanceWait : public DlgNodeInstance, public DlgConditionSetInstance
{
public:
    DlgNodeInstanceWait(const Ptr<DlgContext>& parent, const Handle<Dlg>& dlg, const WeakPtr<DlgNode>& node);
    ~DlgNodeInstanceWait() override = default;

    void Accept(Ptr<DlgContextVisitor> visitor) override;
    int32_t Update() override;
    void ReservedHook() override { DlgNodeInstance::ReservedHook(); }
    void Pause() override { PauseAll(); }
    void Resume() override { ResumeAll(); }
};

class DlgNodeInstanceIdle : public DlgNodeInstance
{
public:
    using DlgNodeInstance::DlgNodeInstance;
    void Accept(Ptr<DlgContextVisitor> visitor) override;
    int32_t Update() override;
    void ReservedHook() override { DlgNodeInstance::ReservedHook(); }
};
