/*
 * Declares eight node kinds through one macro, because they differ only in the bodies of Accept
 * and Update, and the script kind by hand, because it also tracks a thread between updates.
 */
#pragma once
// The node-instance kinds that keep no state beyond the shared frame, and the script node's.
#include "core/WeakPtr.h"
#include "dialog/DlgNodeInstance.h"

class ScriptThread;

// Constructors come from the base. Accept and Update are only declared, so a kind added to the
// list below also needs both bodies, and a factory entry before instances of it can be made.
#define DLG_NODE_INSTANCE_KIND(Kind)                                                                 \
    class Kind : public DlgNodeInstance                                                             \
    {                                                                                               \
    public:                                                                                         \
        using DlgNodeInstance::DlgNodeInstance;                                                     \
        void Accept(Ptr<DlgContextVisitor> visitor) override;                                       \
        int32_t Update() override;                                                                  \
        void ReservedHook() override { DlgNodeInstance::ReservedHook(); }                           \
    }

DLG_NODE_INSTANCE_KIND(DlgNodeInstanceCancelChoices);
DLG_NODE_INSTANCE_KIND(DlgNodeInstanceExit);
DLG_NODE_INSTANCE_KIND(DlgNodeInstanceLogic);
DLG_NODE_INSTANCE_KIND(DlgNodeInstanceNotes);
DLG_NODE_INSTANCE_KIND(DlgNodeInstanceStart);
DLG_NODE_INSTANCE_KIND(DlgNodeInstanceText);
DLG_NODE_INSTANCE_KIND(DlgNodeInstanceMarker);
DLG_NODE_INSTANCE_KIND(DlgNodeInstanceStoryBoard);

#undef DLG_NODE_INSTANCE_KIND

// Runs the node's script text as a script thread whose `self` is the run's user table.
class DlgNodeInstanceScript : public DlgNodeInstance
{
public:
    using DlgNodeInstance::DlgNodeInstance;
    ~DlgNodeInstanceScript() override { mScriptThread.Clear(); }
    void Accept(Ptr<DlgContextVisitor> visitor) override;
    int32_t Update() override;
    void ReservedHook() override { DlgNodeInstance::ReservedHook(); }
    // Hands the text on for later instead of starting a thread; Update chooses this for nodes
    // marked to execute on retirement.
    void AddPostExitScript(const String& text) { AppendPostExitScriptCall(text); }

    // Empty before a script starts and again once Update has seen it stop.
    WeakPtr<ScriptThread> mScriptThread;

private:
    // Leaves mScriptThread empty when there is no Lua state or the text does not compile.
    void StartScript(const String& text);
};
