/*
 * Declares the running counterparts of the sequence and parallel nodes. Both hold a list of
 * ElemInstance objects for their elements; the sequence adds a position, a cycle count and use
 * counts that LoadState and SaveState carry between visits, while the parallel node keeps
 * executors that it owns. ElemInstanceData is the plain form of an element, without the child
 * instance around it, and is the form the meta system gets a description for.
 */
#pragma once
// The sequence node plays one element's chain per visit, by a per-cycle play order kept in the
// run's state so the next visit goes on where this one stopped; the parallel node runs every
// visible element's chain at once, each in an executor of its own.
#include <memory>
#include <vector>

#include "dialog/DlgNodeInstanceOrganizer.h"

class DlgNodeSequence;

class DlgNodeInstanceSequence : public DlgNodeInstance, public DlgNodeInstanceOrganizer
{
public:
    class ElemInstance : public DlgChildInstance
    {
    public:
        ElemInstance(const Ptr<DlgContext>& parent, const WeakPtr<DlgNode>& node, const DlgObjID& elem, int32_t uses);
        DlgObjID mElemID;
        // Follows the coding of UsesOf, where -1 stands for no limit. A test for remaining uses
        // therefore has to compare with 0; asking for a positive count would shut out unlimited
        // elements.
        int32_t miCurNumUsesRemaining = 0;
    };
    struct ElemInstanceData
    {
        DlgObjID mElemID;
        int32_t miCurNumUsesRemaining = 0;
    };
    // The numbers are written out, and leave a gap at 3, because they identify entries in the
    // run's state. Renumbering one would make state saved under the old number unreachable.
    enum StateKey : int32_t
    {
        eKey_CompleteCycles = 1,
        eKey_CurElemIndex = 2,
        eKey_Finished = 4,
        eKey_FinalShuffle = 5,
        eKey_ElemData = 6,
        eKey_ElemUsesInCycle = 7,
    };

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
    void LoadState() override;
    void SaveState() override;
    bool HasSavedState() override;
    void RegisterStateKeys() override;
    virtual void ResetElements();
    DlgObjID SelectNextChild(DlgObjID& start, int32_t mode, DlgObjID& child, bool runVisitors, bool commit,
                             Handle<Dlg>* pDlg) override;
    bool IsVisible(DlgStatePropKeyOwner* pKeys, Ptr<DlgContext> context) override;

    // The count a new element instance starts with: -1 unlimited, 1..6, 0 for any other repeat.
    static int32_t UsesOf(int32_t repeat);

    // This field and those down to mElemInstances each have a counterpart in StateKey. A new field
    // that must outlast a visit needs a key as well, and a place in RegisterStateKeys, LoadState
    // and SaveState.
    int32_t mCurElemIndex = 0;
    int32_t mCompleteCycles = 0;
    bool mbFinished = false;
    int32_t mElemUsesInCycle = 0;
    DlgObjID mFinalShuffleElemID;
    std::vector<Ptr<ElemInstance>> mElemInstances;

private:
    DlgNodeSequence* GetSequence() const;
    void BuildCycle();
    ElemInstance* CurrentElement() const;
    bool CanPlay(ElemInstance* pElem);
    bool Advance();
    void ConsumeUse(ElemInstance& elem, bool commit);
    Ptr<ElemInstance> MakeElem(const DlgObjID& id, int32_t uses);
};

class DlgNodeInstanceParallel : public DlgNodeInstance
{
public:
    class ElemInstance : public DlgChildInstance
    {
    public:
        ElemInstance(const Ptr<DlgContext>& parent, const WeakPtr<DlgNode>& node, const DlgObjID& elem);
        DlgObjID mElemID;
    };
    struct ElemInstanceData
    {
        DlgObjID mElemID;
    };

    using DlgNodeInstance::DlgNodeInstance;
    // Defined out of line: destroying the unique_ptr list needs the full DlgExecutor type at the
    // point of definition.
    ~DlgNodeInstanceParallel() override;
    void Accept(Ptr<DlgContextVisitor> visitor) override;
    void Init() override;
    int32_t Update() override;
    void ReservedHook() override { DlgNodeInstance::ReservedHook(); }
    Ptr<DlgChildInstance> CreateChildInstance(const DlgObjID& child) override;
    void Stop() override;
    Ptr<DlgInstance> GetChildDlgInstance() override;
    bool IsDownstreamVisible() override;

    std::vector<Ptr<ElemInstance>> mElemInstances;
    std::vector<std::unique_ptr<DlgExecutor>> mElemExecutors;
};

META_DESCRIBED(DlgNodeInstanceSequence::ElemInstanceData);
META_DESCRIBED(DlgNodeInstanceParallel::ElemInstanceData);
