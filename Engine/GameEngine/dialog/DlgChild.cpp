/*
 * Gives chain-heading children their ids, run-time instances and storage, and makes a child set
 * the sole owner of its children. Copying a set clones them and destroying it deletes them, as
 * their pointers count no references. Children are polymorphic: each is stored as its class Symbol
 * followed by its own form, and the set's operations walk the children and go through each one's
 * own description. Folders are child sets with an id and a name, and the descriptions at the end
 * hook the set's operations into the reflection system.
 */
#include "dialog/DlgChild.h"

#include <algorithm>

#include "dialog/DlgNodeKinds.h"
#include "dialog/DlgSystemSettings.h"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

namespace
{
// Starts out all null, so a child type without a registered factory yields no instance.
DlgChildInstanceFactory gChildInstanceFactories[8] = {};

// Maps child types 100 to 106 to slots 0 to 6 and everything else to -1: type 105 gives 5, types
// 99 and 107 give -1.
int32_t ChildFactorySlot(int32_t childType)
{
    return childType >= 100 && childType <= 106 ? childType - 100 : -1;
}
} // namespace

void SetDlgChildInstanceFactory(int32_t childType, DlgChildInstanceFactory factory)
{
    // A type outside the range is ignored without a report; looking it up later gives null.
    if (const int32_t slot = ChildFactorySlot(childType); slot >= 0)
        gChildInstanceFactories[slot] = factory;
}

DlgChildInstanceFactory GetDlgChildInstanceFactory(int32_t childType)
{
    const int32_t slot = ChildFactorySlot(childType);
    return slot >= 0 ? gChildInstanceFactories[slot] : nullptr;
}

// ---- Children ----

void DlgChild::Initialize(bool generateID)
{
    // With generateID false the present id stays, so links that point at this child remain valid.
    if (generateID)
        DlgObjID::GenerateID(mDlgObjID);
    RefreshUserProps();
}

DlgChildInstance* DlgChild::CreateInstance(DlgContext* pParent, const Handle<Dlg>& hDlg, const WeakPtr<DlgNode>& node,
                                           const DlgObjID& childID)
{
    // The kind comes from the virtual GetType, so one body serves the kinds that do not override
    // it. Callers must accept null, the result when the slot is empty.
    DlgChildInstanceFactory factory = GetDlgChildInstanceFactory(GetType());
    return factory ? factory(pParent, hDlg, node, childID, *this) : nullptr;
}

bool DlgChild::CollectGroupProps(int32_t kind, std::vector<Handle<PropertySet>>& out)
{
    DlgSystemSettings* pSettings = GetDlgSystemSettings();
    DlgObjectPropsMap* pMap = pSettings ? pSettings->SelectMap(kind) : nullptr;
    // False when the settings are missing, when they have no map for this kind, or when the map
    // itself reports false.
    return pMap && pMap->CollectForChild(GetType(), out);
}

const String& DlgFolderChild::GetLabel() const
{
    // Static because the caller gets a reference that must outlive the call.
    static const String sLabel("Chain:");
    return sLabel;
}

MetaClassDescription* DlgFolderChild::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<DlgFolderChild>();
}

// ---- Child sets ----

DlgChildSet::DlgChildSet(const DlgChildSet& other) : mParent(other.mParent)
{
    // Clone keeps the concrete kind of each child. Copying the pointers instead would leave two
    // sets owning the same child, and both would delete it.
    for (DlgChild* pChild : other.Children())
        mChildren.Add(Ptr<DlgChild>(pChild->Clone()));
}

DlgChildSet& DlgChildSet::operator=(const DlgChildSet& other)
{
    // Without this check DeleteChildren would destroy the very children that are to be cloned.
    if (this == &other)
        return *this;
    DeleteChildren();
    mParent = other.mParent;
    for (DlgChild* pChild : other.Children())
        mChildren.Add(Ptr<DlgChild>(pChild->Clone()));
    return *this;
}

DlgChild* DlgChildSet::FindChild(const DlgObjID& id, int32_t* pIndex) const
{
    for (int32_t i = 0; i < mChildren.GetSize(); ++i)
    {
        if (mChildren[i]->GetID() == id)
        {
            if (pIndex)
                *pIndex = i;
            return mChildren[i].Get();
        }
    }
    // A failed search sets the index to -1, so the caller can test either result.
    if (pIndex)
        *pIndex = -1;
    return nullptr;
}

DlgChild* DlgChildSet::FindChildByLink(const DlgObjID& id) const
{
    // Compares the node each child's chain leads to, not the child's own id; the first match in
    // set order wins.
    for (DlgChild* pChild : Children())
        if (pChild->mLink.GetID() == id)
            return pChild;
    return nullptr;
}

void DlgChildSet::DeleteChildren()
{
    // Ptr<DlgChild> counts nothing, so Clear alone would leak the children. They are deleted
    // first, and Clear then drops the dead pointers without touching them.
    for (DlgChild* pChild : Children())
        delete pChild;
    mChildren.Clear();
}

int32_t WriteDlgChild(MetaStream& stream, DlgChild* pChild)
{
    // The description and object pointer both come from the concrete kind and must be used
    // together: with several bases, the DlgChild address need not be the start of the object the
    // description lays out.
    MetaClassDescription* pDesc = pChild->GetMetaClassDescription();
    Symbol type = pDesc->GetSymbol();
    stream.SerializeSymbol(&type);
    return Meta::PerformSerialize(pChild->GetMetaObjectPointer(), pDesc, nullptr, stream);
}

int32_t ReadDlgChild(MetaStream& stream, DlgChild*& pChild)
{
    // Stays null on each failing path, so the caller has nothing to release after an error.
    pChild = nullptr;
    Symbol type;
    stream.SerializeSymbol(&type);
    MetaClassDescription* pDesc = MetaClassDescription::FindBySymbol(type);
    // A described class that is no child kind is refused like an unknown one.
    if (!pDesc || !IsDlgChildKind(pDesc))
        return eMetaOp_Fail;
    void* pMade = pDesc->New();
    if (!pMade)
        return eMetaOp_OutOfMemory;
    const int32_t result = Meta::PerformSerialize(pMade, pDesc, nullptr, stream);
    if (result != eMetaOp_Succeed)
    {
        // The half-read object is still an untyped pointer, so it must be destroyed through the
        // description that made it.
        pDesc->Delete(pMade);
        return result;
    }
    // New returned the address of the concrete object; the conversion goes by its description to
    // reach the DlgChild base, which a plain cast from void* could miss.
    pChild = DlgChildFromDescription(pDesc, pMade);
    return eMetaOp_Succeed;
}

int32_t DlgChildSet::MetaOperation_Serialize(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* pSet = static_cast<DlgChildSet*>(pObj);
    auto* pStream = static_cast<MetaStream*>(pUserData);
    if (!pStream)
        return eMetaOp_Fail;
    MetaStream& stream = *pStream;
    // One call serves both directions: writing stores this count, reading replaces it with the
    // stored one.
    int32_t count = pSet->GetChildCount();
    stream.SerializeInt(&count);
    if (stream.IsWrite())
    {
        for (DlgChild* pChild : pSet->Children())
        {
            const int32_t result = WriteDlgChild(stream, pChild);
            if (result != eMetaOp_Succeed)
                return result;
        }
        return eMetaOp_Succeed;
    }
    // Every child record starts with its 8-byte class Symbol.
    if (!DlgCountFits(stream, count, 8))
        return eMetaOp_Fail;
    // Read children are appended, so room is made on top of those already present: 2 held and 3
    // stored reserve 5.
    if (count != 0 && !pSet->mChildren.Reserve(pSet->mChildren.GetSize() + count))
        return eMetaOp_OutOfMemory;
    for (int32_t i = 0; i < count; ++i)
    {
        DlgChild* pChild = nullptr;
        const int32_t result = ReadDlgChild(stream, pChild);
        if (result != eMetaOp_Succeed)
            return result;
        // From here the set owns the child. If a later record fails, those read so far stay in the
        // set and are deleted with it.
        pSet->mChildren.Add(Ptr<DlgChild>(pChild));
    }
    return eMetaOp_Succeed;
}

int32_t DlgChildSet::MetaOperation_SerializeFinish(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* pSet = static_cast<DlgChildSet*>(pObj);
    int32_t result = eMetaOp_Succeed;
    for (DlgChild* pChild : pSet->Children())
    {
        // A failing child does not stop the walk: the others still get their finish step, and the
        // set as a whole reports the failure.
        if (Meta::PerformSerializeFinish(pChild->GetMetaObjectPointer(), pChild->GetMetaClassDescription(), nullptr,
                                         pUserData) != eMetaOp_Succeed)
            result = eMetaOp_Fail;
    }
    return result;
}

int32_t DlgChildSet::MetaOperation_StateCrc(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* pSet = static_cast<DlgChildSet*>(pObj);
    // Only the children contribute, in set order and each through its own class; the set's mParent
    // is not walked here.
    for (DlgChild* pChild : pSet->Children())
        Meta::PerformOperation(pChild->GetMetaObjectPointer(), pChild->GetMetaClassDescription(), nullptr, eMetaOpStateCrc,
                               &Meta::MetaOperation_StateCrc, pUserData);
    return eMetaOp_Succeed;
}

int32_t DlgChildSet::MetaOperation_CollectObjectsOfType(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                        void* pUserData)
{
    auto* pSet = static_cast<DlgChildSet*>(pObj);
    DlgCollectMembers(pObj, pDesc, pMember, pUserData);
    for (DlgChild* pChild : pSet->Children())
        DlgCollectOwned(pChild->GetMetaObjectPointer(), pChild->GetMetaClassDescription(), pUserData);
    return eMetaOp_Succeed;
}

int32_t DlgChildSet::MetaOperation_ResetDlgObjIDs(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                  void* pUserData)
{
    auto* pSet = static_cast<DlgChildSet*>(pObj);
    bool ok = Meta::MetaOperation_ResetDlgObjIDs(pObj, pDesc, pMember, pUserData) != eMetaOp_Fail;
    // The call stands before "&& ok" on purpose: the other way round, the first failure would
    // short-circuit the rest and leave later children with their old ids.
    for (DlgChild* pChild : pSet->Children())
        ok = Meta::PerformOperation(pChild->GetMetaObjectPointer(), pChild->GetMetaClassDescription(), nullptr, eMetaOp31,
                                    &Meta::MetaOperation_ResetDlgObjIDs, pUserData) != eMetaOp_Fail &&
             ok;
    return ok ? eMetaOp_Succeed : eMetaOp_Fail;
}

// ---- Folders ----

MetaClassDescription* DlgFolder::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<DlgFolder>();
}

MetaClassDescription* DlgFolder::GetChildMetaClassDescription() const
{
    return ::GetMetaClassDescription<DlgFolderChild>();
}

bool DlgFolder::CollectGroupProps(int32_t kind, std::vector<Handle<PropertySet>>& out)
{
    DlgSystemSettings* pSettings = GetDlgSystemSettings();
    DlgObjectPropsMap* pMap = pSettings ? pSettings->SelectMap(kind) : nullptr;
    return pMap && pMap->CollectForFolder(out);
}

// ---- Descriptions ----

META_DESCRIBE(DlgChild)
{
    b.Name("DlgChild");
    b.Flags(TypeFlag_0x8);
    // DlgChild has pure virtual methods and cannot be constructed, hence the abstract lifecycle;
    // ReadDlgChild makes objects through the concrete kinds' descriptions.
    b.Lifecycle(&MetaLifecycleAbstract<DlgChild>::kTable);
    b.Base<DlgChainHead>(MemberFlag_0x20);
    b.Member("mName", &DlgChild::mName);
    b.Base<DlgVisibilityConditionsOwner>();
    b.Base<DlgObjectPropsOwner>();
    b.Member("mParent", &DlgChild::mParent, MemberFlag_0x20);
}

// The set keeps and writes its children itself: the pointers are never stored.
META_DESCRIBE(Ptr<DlgChild>)
{
    b.Name("Ptr<DlgChild>");
    b.Flags(TypeFlag_NotSerialized);
}

META_DESCRIBE(DlgChildSet)
{
    b.Name("DlgChildSet");
    b.Lifecycle(&MetaLifecycleAbstract<DlgChildSet>::kTable);
    // The set's own serialise, state and collect steps walk the children; the members are for
    // reflection.
    b.Member("mChildren", &DlgChildSet::mChildren, MemberFlag_0x20);
    b.Member("mParent", &DlgChildSet::mParent, MemberFlag_0x20);
    // These operations are what carries the children along, since the pointer type in mChildren is
    // marked as not serialised.
    b.Operation(eMetaOpSerialize, &DlgChildSet::MetaOperation_Serialize);
    b.Operation(eMetaOpSerializeFinish, &DlgChildSet::MetaOperation_SerializeFinish);
    b.Operation(eMetaOpStateCrc, &DlgChildSet::MetaOperation_StateCrc);
    b.Operation(eMetaOpCollectObjectsOfType, &DlgChildSet::MetaOperation_CollectObjectsOfType);
    b.Operation(eMetaOp31, &DlgChildSet::MetaOperation_ResetDlgObjIDs);
}

META_DESCRIBE(DlgFolderChild)
{
    b.Name("DlgFolderChild");
    b.Base<DlgChild>();
}

META_DESCRIBE(DlgFolder)
{
    b.Name("DlgFolder");
    b.Flags(TypeFlag_0x8);
    b.Base<DlgObjIDOwner>(MemberFlag_0x20);
    b.Base<DlgObjectPropsOwner>();
    b.Base<DlgChildSet>(MemberFlag_0x20);
    b.Base<TaskOwner>();
    b.Member("mName", &DlgFolder::mName);
    b.Member("mProdReportProps", &DlgFolder::mProdReportProps);
}
