#pragma once
// Run-time objects of the nodes and children a running dialog reaches: the shared frame of every
// node-instance kind, the child instance, and the run-time side of visibility conditions.
#include <cstdint>

#include "dialog/DlgContext.h"

// Evaluates an object's visibility conditions and keeps whether a dies-off object was used.
class DlgVisibilityConditionsOwnerInstance
{
public:
    explicit DlgVisibilityConditionsOwnerInstance(DlgVisibilityConditions* pConditions = nullptr);
    virtual ~DlgVisibilityConditionsOwnerInstance() = default;

    virtual bool IsVisible(DlgStatePropKeyOwner* pKeys, Ptr<DlgContext> context);
    virtual bool IsDownstreamVisible() { return true; }

    void BindConditions(DlgVisibilityConditions* pConditions) { mpVisibilityConditions = pConditions; }
    static void RegisterDiedOffKey(DlgStatePropKeyOwner& keys, const DlgObjID& id);
    // The object was used: a dies-off object remembers it in the dialog state.
    void MarkDiedOff(DlgStatePropKeyOwner* pKeys, Ptr<DlgContext> context);
    bool HasDiedOffState(DlgStatePropKeyOwner* pKeys, const Ptr<DlgContext>& context);
    void LoadDiedOffState(DlgStatePropKeyOwner* pKeys, const Ptr<DlgContext>& context);
    void SaveDiedOffState(DlgStatePropKeyOwner* pKeys, const Ptr<DlgContext>& context);

    bool mbDiedOff = false;
    WeakPtr<DlgVisibilityConditions> mpVisibilityConditions;
};

enum DlgNodeInstanceState : int32_t
{
    eDlgNodeInstance_NotStarted = 1,
    eDlgNodeInstance_Running = 2,
    eDlgNodeInstance_Done = 3,
    eDlgNodeInstance_Stopped = 4,
};

class DlgNodeInstance : public DlgContext, public WeakPointerID, public DlgVisibilityConditionsOwnerInstance
{
public:
    DlgNodeInstance(const Ptr<DlgContext>& parent, const Handle<Dlg>& dlg, const WeakPtr<DlgNode>& node);
    ~DlgNodeInstance() override = default;

    // Registers the node's "vis died off" key; kinds that override it call this first.
    virtual void Init();
    virtual int32_t Update() = 0;
    virtual void ReservedHook() {}
    // The innermost running node instance (composite kinds forward to their nested run).
    virtual Ptr<DlgNodeInstance> GetActiveNodeInstance();
    virtual Ptr<DlgChildInstance> CreateChildInstance(const DlgObjID& child);
    virtual void Stop() { OnStop(); }
    virtual void Pause() {}
    virtual void Resume() {}
    virtual Ptr<DlgInstance> GetChildDlgInstance();
    virtual bool HasNextChild(DlgObjID& out);
    virtual void OnStop() {}
    virtual void LoadState() {}
    virtual void SaveState() {}
    virtual bool HasSavedState() { return false; }
    virtual void RegisterStateKeys() {}
    virtual void RequestPreload();
    bool IsDownstreamVisible() override;

    int32_t GetState() const { return mStatus; }
    void SetState(int32_t state) { mStatus = state; }
    DlgNode* GetNode() const { return mNode.Get(); }
    const WeakPtr<DlgNode>& GetWeakRef() const { return mNode; }
    void RequestStop() { mbStopRequested = true; }
    bool IsStopRequested() const { return mbStopRequested; }

    void NotifyChildVisitors(const DlgObjID& child);
    // True when the stop request turned the instance to state 4 now.
    bool FinishIfStopRequested();
    // The node-begin and node-end script callbacks, for real runs of a live node only.
    void FireNodeBegin();
    void FireNodeEnd();
    // The visibility test of the node before its first update, with the given context.
    bool TestVisibility(const Ptr<DlgContext>& context);

protected:
    // The shared starts of Update: the full one (visibility, visitors, stop request) answers
    // true when the instance is stopped and Update must return 4; the short one only offers the
    // instance to the visitors.
    bool BeginUpdateFull();
    void BeginUpdateShort() { NotifyVisitorsOnce(); }
    // An evaluation run ends the node at once (the counting kind counts its first update):
    // true then, with the status set to done.
    bool EndsEvaluation();

    WeakPtr<DlgNode> mNode;
    int32_t mStatus = eDlgNodeInstance_NotStarted;
    bool mbStopRequested = false;
};

class DlgChildInstance : public DlgContext, public DlgVisibilityConditionsOwnerInstance
{
public:
    DlgChildInstance(const Ptr<DlgContext>& parent, const Handle<Dlg>& dlg, const WeakPtr<DlgNode>& node,
                     const DlgObjID& child);
    ~DlgChildInstance() override = default;

    void Accept(Ptr<DlgContextVisitor> visitor) override;
    bool IsDownstreamVisible() override;

    // The child, resolved through the node each time; null once either is gone.
    DlgChild* GetChild() const;
    void InitStateKeys();
    DlgNode* GetParentNode() const { return mParentNode.Get(); }
    const DlgObjID& GetChildID() const { return mChildID; }

    WeakPtr<DlgNode> mParentNode;
    DlgObjID mChildID;
};

// The node table's factory of a kind: Init may hand the instance to children as their parent,
// so it holds a count across Init and leaves it at 0 for the caller's Ptr.
template <class Kind>
DlgNodeInstance* MakeDlgNodeInstance(DlgContext* pParent, const Handle<Dlg>& hDlg, const WeakPtr<DlgNode>& node)
{
    auto* pInstance = new Kind(Ptr<DlgContext>(pParent), hDlg, node);
    pInstance->mRefCount.fetch_add(1);
    pInstance->Init();
    pInstance->mRefCount.fetch_sub(1);
    return pInstance;
}

// Fills the model's instance tables with the kinds this runtime has and registers the condition
// classes; the dialog types' registration calls it.
void InstallDlgRuntimeClasses();

// The node-begin and node-end script callbacks by event kind (node type ids, 21 every node, 22 a
// taken choice, 23 a taken conditional case).
namespace DlgNodeCallbacks
{
void SetNodeBeginCallback(int32_t kind, const String& function);
void SetNodeEndCallback(int32_t kind, const String& function);
// The stored name of a kind's entry; false when the kind has none.
bool FindNodeBeginCallback(int32_t kind, String& function);
bool FindNodeEndCallback(int32_t kind, String& function);
void CallNodeBeginCallbacks(int32_t kind, const Handle<Dlg>& dlg, const DlgObjID& id, int32_t a, int32_t b);
void CallNodeEndCallbacks(int32_t kind, const Handle<Dlg>& dlg, const DlgObjID& id, int32_t a, int32_t b);
void ResetCallbacks();
// The script line of one call; empty when the function is no dotted script name.
String ComposeLine(const String& function, const String& dlgName, const DlgObjID& id, int32_t a, int32_t b);
} // namespace DlgNodeCallbacks

// Resolves the preload data of a dialog; null until preload packages exist for dialogs.
namespace PreloadPackage
{
class RuntimeDataDialog;
}
using DlgPreloadResolver = const PreloadPackage::RuntimeDataDialog* (*)(Dlg& dlg);
void SetDlgPreloadResolver(DlgPreloadResolver resolver);
