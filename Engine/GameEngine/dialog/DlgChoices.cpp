/*
 * Runs choices at play time. Updating a choices node finds its visible choices, leaves out those
 * whose link reaches no suitable node, and files an instance of each remaining one in the active
 * list, a property set in the context's state props that holds one array per node id.
 * ProcessChoiceSelection later tests these instances and turns satisfied ones into jump requests,
 * wrapped by the node's pre- and post-choice children. Adding or releasing choices bumps the state
 * epoch, which lets selection skip runs where nothing changed. InstallDlgChoicesRuntime has to
 * register the factories and hooks before any of this works.
 */
#include "dialog/DlgChoices.h"

#include <set>
#include <vector>

#include "dialog/DlgChoicePresentation.h"
#include "dialog/DlgManager.h"
#include "dialog/DlgNodeKinds.h"
#include "dialog/DlgVisitors.h"
#include "meta/Meta.h"

namespace
{
// Passes a node with class flag 0x1 and by default nothing else. BuildChoiceInstances uses it to
// learn whether a choice's link leads to such a node at all.
const DlgNodeCriteria& ReachabilityCriteria()
{
    static const DlgNodeCriteria sCriteria = [] {
        DlgNodeCriteria c;
        c.mTestType = DlgNodeCriteria::eRequired;
        c.mFlagsThreshold = DlgNodeCriteria::eAny;
        c.mCriteriaThreshold = DlgNodeCriteria::eAny;
        c.mDefaultResult = DlgNodeCriteria::eDefaultToNotPass;
        c.mClassFlags.mFlags = 0x1;
        return c;
    }();
    return sCriteria;
}

// Names only the jump class and lets transparent nodes be treated differently by default. The walk
// that uses it is made for what its visitor collects, not for the node it finds.
const DlgNodeCriteria& PresentationCriteria()
{
    static const DlgNodeCriteria sCriteria = [] {
        DlgNodeCriteria c;
        c.mTestType = DlgNodeCriteria::eRequired;
        c.mFlagsThreshold = DlgNodeCriteria::eAny;
        c.mCriteriaThreshold = DlgNodeCriteria::eAny;
        c.mDefaultResult = DlgNodeCriteria::eDefaultToNotPassUnlessTransparent;
        c.AddClassID(eDlgNode_Jump);
        return c;
    }();
    return sCriteria;
}

DlgChildInstance* MakeChoiceInstance(DlgContext* pParent, const Handle<Dlg>& hDlg, const WeakPtr<DlgNode>& node,
                                     const DlgObjID& childID, DlgChild& child)
{
    // The choice doubles as the condition set of its instance. A child of another kind gives null
    // here, and the instance is then made without conditions.
    auto* pChoice = dynamic_cast<DlgChoice*>(&child);
    auto* pInstance = new DlgChoiceInstance(Ptr<DlgContext>(pParent), hDlg, node, childID, pChoice);
    pInstance->InitStateKeys();
    return pInstance;
}

DlgNodeInstance* MakeChoicesInstance(DlgContext* pParent, const Handle<Dlg>& hDlg, const WeakPtr<DlgNode>& node)
{
    return MakeDlgNodeInstance<DlgNodeInstanceChoices>(pParent, hDlg, node);
}

// Empties the choice lists of the context the choices-changed callbacks are about to hear of.
void ClearChoicesHook(DlgContext& context)
{
    // The lists are emptied but their keys stay in the state props, unlike with ClearAllChoices.
    DlgChoiceLists::ClearChoiceListContents(context, DlgRuntimeKeys::ActiveInstanceChoices());
    DlgChoiceLists::ClearChoiceListContents(context, DlgRuntimeKeys::PendingInstanceChoices());
}

void ChoicePauseHook(DlgInstance& instance, bool pause)
{
    // Works on a copy that holds its own references, so the walk does not depend on the live
    // lists. Pending choices are not paused.
    DlgChoiceArray choices;
    DlgChoiceLists::GetActiveChoices(instance, choices);
    for (const Ptr<DlgChoiceInstance>& choice : choices)
    {
        if (pause)
            choice->PauseAll();
        else
            choice->ResumeAll();
    }
}

// A visible first child of a pre- or post-choice set, as a child instance made from a fresh
// instance of the choices node; null when hidden or absent.
Ptr<DlgChildInstance> VisibleWrapChild(DlgNodeChoices& node, DlgChild* pChild, const Ptr<DlgInstance>& instance,
                                       const Handle<Dlg>& dlg)
{
    if (!pChild || pChild->GetID().IsNull())
        return nullptr;
    Ptr<DlgNodeInstance> nodeInstance(node.CreateInstance(instance.Get(), dlg));
    if (!nodeInstance)
        return nullptr;
    Ptr<DlgChildInstance> childInstance = nodeInstance->CreateChildInstance(pChild->GetID());
    // Visibility is judged in the child's own context, so the instance has to exist before the
    // question can be asked.
    if (!childInstance || !childInstance->IsVisible(pChild, Ptr<DlgContext>(childInstance.Get())))
        return nullptr;
    return childInstance;
}
} // namespace

// ---- Choice instance ----

DlgChoiceInstance::DlgChoiceInstance(const Ptr<DlgContext>& parent, const Handle<Dlg>& dlg,
                                     const WeakPtr<DlgNode>& choicesNode, const DlgObjID& choice,
                                     const DlgConditionSet* pConditions)
    : DlgConditionSetInstance(pConditions), DlgChildInstance(parent, dlg, choicesNode, choice)
{
    // Both ids stay null until BuildChoiceInstances fills them in together with the owner; until
    // then GetChoicesNode and GetChoice return null.
    choicesNodeID = DlgObjID();
    choiceID = DlgObjID();
}

DlgChoiceInstance::~DlgChoiceInstance() = default;

DlgNodeChoices* DlgChoiceInstance::GetChoicesNode() const
{
    // The node is looked up by id on each call instead of being kept as a pointer, so a node that
    // is no longer in the dialog gives null and not a dangling pointer. Callers must check.
    Dlg* pDlg = owner ? owner->GetDlg() : nullptr;
    return pDlg ? dynamic_cast<DlgNodeChoices*>(pDlg->FindNode(choicesNodeID)) : nullptr;
}

DlgChoice* DlgChoiceInstance::GetChoice() const
{
    DlgNodeChoices* pNode = GetChoicesNode();
    return pNode ? dynamic_cast<DlgChoice*>(pNode->mChoices.FindChild(choiceID)) : nullptr;
}

void DlgChoiceInstance::SetPresentationProps(PropertySet* pProps)
{
    // Clearing first means that a null argument leaves the set empty and that keys of an earlier
    // call do not linger.
    presentationProps.ClearKeys(false);
    if (pProps)
        presentationProps.ImportKeyValues(*pProps, false, false, Handle<PropertySet>(), true);
}

String DlgChoiceInstance::GetFirstLine()
{
    DlgChoice* pChoice = GetChoice();
    DlgNodeChoices* pNode = GetChoicesNode();
    Dlg* pDlg = owner ? owner->GetDlg() : nullptr;
    if (!pDlg)
        return String();
    // The search gets a fresh context on the owner's dialog, separate from the context of the
    // running instance.
    Ptr<DlgContext> context(new DlgContext(owner->GetDlgHandle(), DlgContext::eKind_Run));
    DlgManager* pManager = DlgManager::GetManager();
    // Without a manager the shared query executor does the search, so the text can be had outside
    // a running game too.
    DlgExecutor& executor = pManager ? *pManager : DlgExecutor::GetQueryExecutor();
    DlgStructs::DlgNodeAndDlg found = executor.FindFirstExchange(context, Handle<Dlg>(), choicesNodeID, choiceID, false);
    // Gives null both when nothing was found and when the node is no exchange; either way the
    // result is an empty text.
    auto* pExchange = dynamic_cast<DlgNodeExchange*>(found.mpNode);
    if (!pChoice || !pNode || !pExchange)
        return String();
    std::vector<int32_t> ids;
    if (pExchange->GetEntryIDs(DlgNodeExchange::Entry::eLine, ids) < 1 || ids.empty())
        return String();
    // Only the first line entry of the exchange counts; entries of other kinds are not asked for.
    DlgLine* pLine = pExchange->GetLine(ids[0]);
    return pLine ? pLine->mLangResProxy.GetText(true) : String();
}

// ---- Choices node instance ----

void DlgNodeInstanceChoices::Accept(Ptr<DlgContextVisitor> visitor)
{
    if (visitor)
        visitor->VisitChoices(Ptr<DlgNodeInstance>(this));
}

DlgNodeChoices* DlgNodeInstanceChoices::GetChoicesNode() const
{
    return dynamic_cast<DlgNodeChoices*>(GetNode());
}

// Builds the choice instances once, on the first update that gets past the base class checks, and
// then reports done. The node does not wait for the player: taking a choice is left to
// ProcessChoiceSelection.
int32_t DlgNodeInstanceChoices::Update()
{
    if (BeginUpdateFull())
        return mStatus;
    DlgNode* pNode = GetNode();
    if (EndsEvaluation())
        return mStatus;
    if (mStatus != eDlgNodeInstance_NotStarted)
        return mStatus;
    if (pNode)
    {
        CountExecution(pNode->GetID());
        // Entries from an earlier visit go first. Otherwise a node with 3 choices that is entered
        // twice would show 6.
        DlgChoiceLists::ClearChoicesForNode(*this, DlgRuntimeKeys::ActiveInstanceChoices(), pNode->GetID());
        DlgChoiceLists::ClearChoicesForNode(*this, DlgRuntimeKeys::PendingInstanceChoices(), pNode->GetID());
        DCArray<DlgObjID> ids;
        CollectVisibleChoiceIDs(ids);
        BuildChoiceInstances(ids);
    }
    return mStatus = eDlgNodeInstance_Done;
}

Ptr<DlgChildInstance> DlgNodeInstanceChoices::CreateChildInstance(const DlgObjID& id)
{
    DlgNode* pNode = GetNode();
    if (!pNode)
        return nullptr;
    const auto& sets = pNode->GetChildSetMap();
    // The sets are tried in this order and the first that holds the id decides, so the result can
    // be null even though the child was found, namely when its kind has no instance.
    for (const Symbol* pName : {&kDlgChildSetChoices, &kDlgChildSetPreChoices, &kDlgChildSetPostChoices})
    {
        auto found = sets.find(*pName);
        if (found == sets.end() || !found->second)
            continue;
        DlgChild* pChild = found->second->FindChild(id);
        if (!pChild)
            continue;
        Ptr<DlgChildInstance> made(pChild->CreateInstance(this, Handle<Dlg>(), mNode, id));
        // Compares addresses, not Symbols: pName points at one of the three constants listed in
        // the loop, so this is true just for the choices set.
        if (made && pName == &kDlgChildSetChoices)
            made->InitStateKeys();
        return made;
    }
    return nullptr;
}

void DlgNodeInstanceChoices::CollectVisibleChoiceIDs(DCArray<DlgObjID>& out)
{
    out.SetSize(0);
    DlgNodeChoices* pNode = GetChoicesNode();
    if (!pNode)
        return;
    const DlgChildSetChoice& set = pNode->mChoices;
    for (int32_t i = 0; i < set.GetChildCount(); ++i)
    {
        DlgChild* pChild = set.GetChild(i);
        if (!pChild)
            continue;
        // This instance serves the visibility test alone and is dropped again;
        // BuildChoiceInstances makes the lasting one.
        Ptr<DlgChildInstance> instance = CreateChildInstance(pChild->GetID());
        if (instance && instance->IsVisible(pChild, Ptr<DlgContext>(instance.Get())))
            out.Add(pChild->GetID());
    }
}

void DlgNodeInstanceChoices::BuildChoiceInstances(const DCArray<DlgObjID>& ids)
{
    DlgNodeChoices* pNode = GetChoicesNode();
    if (!pNode)
        return;
    int32_t inputCount = 0;
    Ptr<DlgNodeInstance> self(this);
    PropertySet* pModule = GetChoicePresentationProps().GetObject();
    for (const DlgObjID& id : ids)
    {
        auto* pChoice = dynamic_cast<DlgChoice*>(pNode->mChoices.FindChild(id));
        if (!pChoice)
            continue;
        // Each choice gets two evaluation contexts, one per walk. The property collector is
        // attached to the second only, so the reachability walk adds nothing to the presentation
        // properties.
        Ptr<DlgContext> reach(new DlgContext(Ptr<DlgContext>(this), Handle<Dlg>()));
        reach->SetKind(eKind_Evaluate);
        DlgStructs::DlgNodeAndDlg reached =
            evaluationExecutor.FindFirstNodeFrom(reach, Handle<Dlg>(), ReachabilityCriteria(), pChoice->mLink.GetID(), false);

        Ptr<DlgContext> present(new DlgContext(Ptr<DlgContext>(this), Handle<Dlg>()));
        present->SetKind(eKind_Evaluate);
        Ptr<DlgContextVisitor> visitor = present->AddVisitor(DlgVisitorPropCollectorFactory::Get());
        auto* pCollector = dynamic_cast<DlgVisitorPropCollector*>(visitor.Get());
        if (pCollector)
        {
            pCollector->mPropsType = eDlgObjectProps_User;
            // The module's defaults are in the collected set before the walk starts, so a choice
            // whose walk collects nothing still has them.
            if (pModule)
                pCollector->mCollected.ImportKeyValues(*pModule, false, false, Handle<PropertySet>(), true);
        }
        // The returned node is ignored: the walk from this choice is made so that the visitor sees
        // what lies on the way.
        evaluationExecutor.FindFirstNode(present, Handle<Dlg>(), PresentationCriteria(), pNode->GetID(), id, false);

        // A visible choice is left out when its link leads to no node that passes the reachability
        // criteria.
        if (!reached.mpNode)
            continue;
        Ptr<DlgChoiceInstance> choice(new DlgChoiceInstance(Ptr<DlgContext>(this), Handle<Dlg>(), mNode, id, pChoice));
        choice->InitStateKeys();
        // Owner and both ids must be set before AddChoiceInstance, which refuses a choice without
        // an owner and finds the node, and so the array to use, through choicesNodeID.
        choice->owner = Ptr<DlgNodeInstanceChoices>(this);
        choice->choicesNodeID = pNode->GetID();
        choice->choiceID = pChoice->GetID();
        choice->SetPresentationProps(pCollector ? &pCollector->mCollected : nullptr);
        AddChoiceInstance(choice, DlgRuntimeKeys::ActiveInstanceChoices());
        int32_t inputID = 0;
        if (choice->GetInputID(inputID))
            ++inputCount;
    }
    // Told once per build and after the loop, so that listeners find the complete list. With 3
    // choices of which 2 have an input id there is one call; with none there is no call, although
    // the choices are listed.
    if (inputCount >= 1)
    {
        int32_t runID = GetID();
        DlgRuntimeKeys::ChoicesAvailableCallbacks().Call(&runID, GetMetaClassDescription<int32_t>());
    }
}

void DlgNodeInstanceChoices::AddChoiceInstance(const Ptr<DlgChoiceInstance>& choice, const Symbol& listKey)
{
    if (!choice || !choice->owner)
        return;
    PropertySet* pList = DlgChoiceLists::GetChoiceList(*choice->owner, listKey);
    DlgNodeChoices* pNode = choice->GetChoicesNode();
    if (!pList || !pNode)
        return;
    if (DlgChoiceArray* pArray = DlgChoiceLists::GetNodeChoiceArray(*pList, pNode->GetID()))
    {
        // A full array grows by its own capacity but at least by 10, so from empty it goes 0, 10,
        // 20, 40.
        if (pArray->GetSize() == pArray->GetCapacity())
            pArray->Reserve(pArray->GetCapacity() + std::max<int32_t>(10, pArray->GetCapacity()));
        pArray->Add(choice);
        // Makes the next selection pass look at the lists again instead of returning early.
        DlgConditionInstance::BumpStateEpoch();
    }
}

// ---- Choice lists ----

namespace DlgChoiceLists
{
PropertySet* GetChoiceList(DlgContext& instance, const Symbol& key)
{
    PropertySet* pState = instance.GetStateProps();
    if (!pState)
        return nullptr;
    if (PropertySet* pList = pState->GetKeyValuePointer<PropertySet>(key, false))
        return pList;
    // Makes a missing list. The pointer is then looked up anew because callers need the set stored
    // in the state props, not the temporary passed in.
    pState->SetKeyValue(key, PropertySet());
    return pState->GetKeyValuePointer<PropertySet>(key, false);
}

DlgChoiceArray* GetNodeChoiceArray(PropertySet& list, const DlgObjID& node)
{
    // The node's id value serves directly as the property key, which is why the clearing functions
    // can treat the list's keys as node ids.
    if (DlgChoiceArray* pArray = list.GetKeyValuePointer<DlgChoiceArray>(node.mID, false))
        return pArray;
    list.SetKeyValue(node.mID, DlgChoiceArray());
    return list.GetKeyValuePointer<DlgChoiceArray>(node.mID, false);
}

void ReleaseNodeChoices(PropertySet& list, const Symbol& nodeKey)
{
    if (!list.HasKey(nodeKey, false))
        return;
    // The array's choices go after the key: a choice's owner may be the last holder of a node
    // instance whose destruction reaches these lists again.
    DlgChoiceArray released;
    if (DlgChoiceArray* pArray = list.GetKeyValuePointer<DlgChoiceArray>(nodeKey, false))
    {
        // The copy keeps the choices alive while the stored array is emptied and its key removed.
        // They are let go when this function returns, and code reached from their destructors then
        // no longer finds the key.
        released = *pArray;
        pArray->SetSize(0);
    }
    list.RemoveKey(nodeKey);
    DlgConditionInstance::BumpStateEpoch();
}

void ClearChoicesForNode(DlgContext& instance, const Symbol& key, const DlgObjID& node)
{
    if (PropertySet* pList = GetChoiceList(instance, key))
        ReleaseNodeChoices(*pList, node.mID);
}

void ClearAllChoices(DlgContext& instance, const Symbol& key)
{
    PropertySet* pState = instance.FindStateProps();
    PropertySet* pList = pState ? pState->GetKeyValuePointer<PropertySet>(key, false) : nullptr;
    if (!pList)
        return;
    // The keys are copied out first, since ReleaseNodeChoices removes keys from the list being
    // walked.
    std::set<Symbol> keys;
    pList->GetKeys(keys, false);
    for (const Symbol& nodeKey : keys)
        ReleaseNodeChoices(*pList, nodeKey);
    // Drops the list itself as well; GetChoiceList makes a new one when it is next needed.
    pState->RemoveKey(key);
}

void ClearAllChoiceLists(DlgContext& instance)
{
    ClearAllChoices(instance, DlgRuntimeKeys::ActiveInstanceChoices());
    ClearAllChoices(instance, DlgRuntimeKeys::PendingInstanceChoices());
}

void ClearChoiceListContents(DlgContext& instance, const Symbol& key)
{
    PropertySet* pState = instance.FindStateProps();
    PropertySet* pList = pState ? pState->GetKeyValuePointer<PropertySet>(key, false) : nullptr;
    if (!pList)
        return;
    std::set<Symbol> keys;
    pList->GetKeys(keys, false);
    for (const Symbol& nodeKey : keys)
        ReleaseNodeChoices(*pList, nodeKey);
    pList->ClearKeys(false);
    DlgConditionInstance::BumpStateEpoch();
}

void CancelChoices(DlgContext& instance)
{
    // The context's ClearChoices empties both lists through the hook, then tells the callbacks.
    instance.ClearChoices();
}

void GetActiveChoices(DlgContext& instance, DlgChoiceArray& out)
{
    out.SetSize(0);
    PropertySet* pState = instance.FindStateProps();
    PropertySet* pList = pState ? pState->GetKeyValuePointer<PropertySet>(DlgRuntimeKeys::ActiveInstanceChoices(), false)
                                : nullptr;
    if (!pList)
        return;
    // Nodes come in the order of their key Symbols, not in the order they ran; within a node the
    // choices keep the order in which they were added.
    std::set<Symbol> keys;
    pList->GetKeys(keys, false);
    for (const Symbol& nodeKey : keys)
    {
        if (DlgChoiceArray* pArray = pList->GetKeyValuePointer<DlgChoiceArray>(nodeKey, false))
        {
            for (const Ptr<DlgChoiceInstance>& choice : *pArray)
                out.Add(choice);
        }
    }
}
} // namespace DlgChoiceLists

// ---- Selection ----

void ProcessChoiceSelection(Ptr<DlgInstance> instance)
{
    if (!instance)
        return;
    // Nothing changed since a pass found only unmet input-only choices here: nothing to take.
    const uint64_t epoch = DlgConditionInstance::GetStateEpoch();
    if (instance->mChoiceSelectionEpoch == epoch)
        return;
    // Both lists are created here when missing, so null means that the instance has no state props
    // to hold them.
    PropertySet* pActive = DlgChoiceLists::GetChoiceList(*instance, DlgRuntimeKeys::ActiveInstanceChoices());
    PropertySet* pPending = DlgChoiceLists::GetChoiceList(*instance, DlgRuntimeKeys::PendingInstanceChoices());
    if (!pActive || !pPending)
        return;
    std::set<Symbol> keys;
    pActive->GetKeys(keys, false);
    std::vector<Symbol> taken;
    // These two decide whether later passes may be skipped. Two choices that wait for a click,
    // neither met, leave inputOnly true and anyMet false, and the current epoch is remembered. If
    // one choice also depends on something else, 0 is stored in its place.
    bool inputOnly = true;
    bool anyMet = false;
    for (const Symbol& nodeKey : keys)
    {
        DlgChoiceArray* pArray = pActive->GetKeyValuePointer<DlgChoiceArray>(nodeKey, false);
        if (!pArray)
            continue;
        // Script callbacks run below may change the lists: walk a counted copy.
        const DlgChoiceArray choices = *pArray;
        bool anyTaken = false;
        for (const Ptr<DlgChoiceInstance>& choice : choices)
        {
            inputOnly = inputOnly && choice->HasOnlyInputConditions();
            // The cast picks the DlgChildInstance base, through which the choice is a context.
            if (!choice->IsSatisfied(Ptr<DlgContext>(static_cast<DlgChildInstance*>(choice.Get()))))
                continue;
            // Set before the lookups below, so a satisfied choice whose node can no longer be
            // found still keeps the pass from being marked as idle.
            anyMet = true;
            DlgChoice* pChoice = choice->GetChoice();
            DlgNodeChoices* pNode = choice->GetChoicesNode();
            if (!pChoice || !pNode)
                continue;
            const Handle<Dlg>& dlg = choice->GetDlgHandle();
            DlgNodeCallbacks::CallNodeBeginCallbacks(22, dlg, choice->choiceID, 0, 0);
            choice->NotifyVisitorsOnce();
            choice->MarkDiedOff(pChoice, Ptr<DlgContext>(static_cast<DlgChildInstance*>(choice.Get())));
            DlgRequest* pRequest = instance->PostRequest(eDlgRequest_Jump, 500);
            // The jump target and what follows it depend on the wrapping children. With neither
            // visible: jump to the choice, nothing pending. Pre only: jump to pre, then the
            // choice. Post only: jump to the choice, then post. Both: jump to pre, then the
            // choice, then post.
            DlgObjID target = choice->choiceID;
            DCArray<DlgStructs::DlgObjIDAndDlg> pending;
            if (Ptr<DlgChildInstance> pre = VisibleWrapChild(*pNode, pNode->GetPreChoice(), instance, dlg))
            {
                target = pre->GetChildID();
                // The choice gives up its place as jump target to the pre-choice, so it must be
                // queued, and ahead of the post-choice.
                pending.Add(DlgStructs::DlgObjIDAndDlg(choice->choiceID, dlg));
                pre->NotifyVisitorsOnce();
                pre->MarkDiedOff(pNode->GetPreChoice(), Ptr<DlgContext>(pre.Get()));
            }
            if (Ptr<DlgChildInstance> post = VisibleWrapChild(*pNode, pNode->GetPostChoice(), instance, dlg))
            {
                pending.Add(DlgStructs::DlgObjIDAndDlg(post->GetChildID(), dlg));
                post->NotifyVisitorsOnce();
                post->MarkDiedOff(pNode->GetPostChoice(), Ptr<DlgContext>(post.Get()));
            }
            if (pRequest)
            {
                pRequest->mArgs.SetKeyValue(DlgRuntimeKeys::JumpToNodeID(), target);
                pRequest->mArgs.SetKeyValue(DlgRuntimeKeys::JumpToNodeDlg(), dlg);
                // The pending key is set only when something follows the jump, so its absence
                // means that the target stands alone.
                if (!pending.IsEmpty())
                    pRequest->mArgs.SetKeyValue(DlgRuntimeKeys::PendingNodesPostJump(), pending);
            }
            anyTaken = true;
        }
        // Taking one choice uses up the node's whole array, so its untaken siblings go too. The
        // release waits until the walk is over.
        if (anyTaken)
            taken.push_back(nodeKey);
    }
    // The callbacks may have ended the run's lists: look them up again.
    for (const Symbol& nodeKey : taken)
    {
        if (PropertySet* pList = DlgChoiceLists::GetChoiceList(*instance, DlgRuntimeKeys::ActiveInstanceChoices()))
            DlgChoiceLists::ReleaseNodeChoices(*pList, nodeKey);
        // The same node is also cleared from the pending list, so none of its choices can turn up
        // again after the jump.
        if (PropertySet* pList = DlgChoiceLists::GetChoiceList(*instance, DlgRuntimeKeys::PendingInstanceChoices()))
            DlgChoiceLists::ReleaseNodeChoices(*pList, nodeKey);
    }
    // Only input changes (which count the epoch) can make such a run's choices met later.
    instance->mChoiceSelectionEpoch = !anyMet && inputOnly ? DlgConditionInstance::GetStateEpoch() : 0;
}

void InstallDlgChoicesRuntime()
{
    SetDlgNodeInstanceFactory(eDlgNode_Choices, &MakeChoicesInstance);
    // 100 is the first type the factory table accepts and has to equal what the choice kind's
    // GetType returns, or CreateInstance would not find this factory.
    SetDlgChildInstanceFactory(100, &MakeChoiceInstance);
    DlgContext::SetClearChoicesHook(&ClearChoicesHook);
    DlgExecutor::SetChoicePauseHook(&ChoicePauseHook);
    // The result is not needed: asking for the description makes sure the array type is described
    // before a property set has to store one.
    GetMetaClassDescription<DlgChoiceArray>();
}

// ---- Descriptions ----

META_DESCRIBE(Ptr<DlgChoiceInstance>)
{
    b.Name("Ptr<DlgChoiceInstance>");
}
