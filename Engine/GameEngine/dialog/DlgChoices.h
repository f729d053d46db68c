#pragma once
// Choices at run time: the choices node's instance offers the visible, reachable choices of its
// node, keeping one choice instance each in the run's choice lists; the per-frame selection pass
// turns every choice whose conditions hold into a jump request, wrapped by the node's pre-choice
// and post-choice chains.
#include <cstdint>

#include "dialog/DlgConditions.h"
#include "dialog/DlgExecutor.h"

class DlgChoice;
class DlgNodeChoices;
class DlgNodeInstanceChoices;

class DlgChoiceInstance : public DlgConditionSetInstance, public DlgChildInstance
{
public:
    DlgChoiceInstance(const Ptr<DlgContext>& parent, const Handle<Dlg>& dlg, const WeakPtr<DlgNode>& choicesNode,
                      const DlgObjID& choice, const DlgConditionSet* pConditions);
    ~DlgChoiceInstance() override;

    DlgNodeChoices* GetChoicesNode() const;
    DlgChoice* GetChoice() const;
    void SetPresentationProps(PropertySet* pProps);
    // The text of the first line of the first exchange the choice leads to; empty when none.
    String GetFirstLine();

    DlgObjID choicesNodeID;
    DlgObjID choiceID;
    PropertySet presentationProps;
    Ptr<DlgNodeInstanceChoices> owner;
};

void PtrAdjustRefCount(DlgNodeInstanceChoices* pInstance, int delta);

class DlgNodeInstanceChoices : public DlgNodeInstance
{
public:
    using DlgNodeInstance::DlgNodeInstance;
    ~DlgNodeInstanceChoices() override = default;

    void Accept(Ptr<DlgContextVisitor> visitor) override;
    int32_t Update() override;
    void ReservedHook() override { DlgNodeInstance::ReservedHook(); }
    Ptr<DlgChildInstance> CreateChildInstance(const DlgObjID& child) override;

    DlgNodeChoices* GetChoicesNode() const;
    void CollectVisibleChoiceIDs(DCArray<DlgObjID>& out);
    void BuildChoiceInstances(const DCArray<DlgObjID>& ids);
    void AddChoiceInstance(const Ptr<DlgChoiceInstance>& choice, const Symbol& listKey);

    DlgExecutor evaluationExecutor;
};

inline void PtrAdjustRefCount(DlgNodeInstanceChoices* pInstance, int delta)
{
    PtrAdjustRefCount(static_cast<DlgNodeInstance*>(pInstance), delta);
}

using DlgChoiceArray = DCArray<Ptr<DlgChoiceInstance>>;

// The run's choice lists ("dlg active instance choices", "dlg pending instance choices").
namespace DlgChoiceLists
{
PropertySet* GetChoiceList(DlgContext& instance, const Symbol& key);
DlgChoiceArray* GetNodeChoiceArray(PropertySet& list, const DlgObjID& node);
void ReleaseNodeChoices(PropertySet& list, const Symbol& nodeKey);
void ClearChoicesForNode(DlgContext& instance, const Symbol& key, const DlgObjID& node);
void ClearAllChoices(DlgContext& instance, const Symbol& key);
void ClearAllChoiceLists(DlgContext& instance);
void ClearChoiceListContents(DlgContext& instance, const Symbol& key);
void CancelChoices(DlgContext& instance);
void GetActiveChoices(DlgContext& instance, DlgChoiceArray& out);
} // namespace DlgChoiceLists

// Turns every offered choice whose conditions hold into a jump request of the run.
void ProcessChoiceSelection(Ptr<DlgInstance> instance);

// The choices node kind, the choice child kind and the hooks of the choice lists.
void InstallDlgChoicesRuntime();

META_DESCRIBED(Ptr<DlgChoiceInstance>);
