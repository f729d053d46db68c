#include "dialog/DlgObjects.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "core/Checksum.h"
#include "dialog/DlgSystemSettings.h"
#include "meta/ContainerInterface.h"
#include "meta/DCArray.h"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"
#include "resources/PropertySet.h"
#include "script/Rule.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/MetaStreamCounts.h"

// ---- Node-kind keywords ----

int DlgNodeTypeFromName(const String& name)
{
    static const struct
    {
        const char* mpKeyword;
        int mNumber;
    } kTable[] = {
        {"choices", 1},   {"conditional", 2},       {"chore", 3},        {"exchange", 4},   {"exit", 5},
        {"idle", 6},      {"jump", 7},              {"logic", 8},        {"script", 9},     {"sequence", 10},
        {"parallel", 16}, {"start", 11},            {"text", 12},        {"wait", 13},      {"cancel choices", 15},
        {"notes", 14},    {"marker", 17},           {"storyboard", 18},  {"choices child", 22},
        {"conditional child", 23},                  {"all", 21},
    };
    const size_t length = name.size();
    const char* text = name.c_str();
    for (const auto& row : kTable)
    {
        if (std::strlen(row.mpKeyword) != length)
            continue;
        bool same = true;
        for (size_t i = 0; i < length && same; ++i)
        {
            unsigned char c = static_cast<unsigned char>(text[i]);
            if (c >= 'A' && c <= 'Z')
                c = static_cast<unsigned char>(c - 'A' + 'a');
            same = c == static_cast<unsigned char>(row.mpKeyword[i]);
        }
        if (same)
            return row.mNumber;
    }
    return 20;
}

// ---- Ids, links, chain heads ----

MetaClassDescription* DlgObjIDOwner::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<DlgObjIDOwner>();
}

MetaClassDescription* DlgNodeLink::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<DlgNodeLink>();
}

MetaClassDescription* DlgChainHead::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<DlgChainHead>();
}

int32_t Meta::MetaOperation_ResetDlgObjIDs(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription*, void* pUserData)
{
    if (!pObj || !pDesc)
        return eMetaOp_Succeed;
    return Meta::ForEachMemberOperation(pObj, pDesc, eMetaOp31, &Meta::MetaOperation_ResetDlgObjIDs, pUserData);
}

int32_t DlgObjIDOwner::MetaOperation_ResetDlgObjIDs(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                    void* pUserData)
{
    if (pObj)
        static_cast<DlgObjIDOwner*>(pObj)->mDlgObjID = DlgObjID();
    return Meta::MetaOperation_ResetDlgObjIDs(pObj, pDesc, pMember, pUserData);
}

int32_t DlgNodeLink::MetaOperation_ResetDlgObjIDs(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Succeed;
}

bool DlgCountFits(MetaStream& stream, int32_t count, int32_t bytesEach)
{
    return MetaStreamCountFits(stream, count, uint64_t(bytesEach > 0 ? bytesEach : 0));
}

// ---- Visibility conditions ----

DlgVisibilityConditions::DlgVisibilityConditions(const DlgVisibilityConditions& other)
    : WeakPointerID(), mbDiesOff(other.mbDiesOff), mFlags(other.mFlags), mDownstreamVisCond(other.mDownstreamVisCond),
      mScriptVisCond(other.mScriptVisCond), mpRule(other.mpRule ? new Rule(*other.mpRule) : nullptr)
{
}

DlgVisibilityConditions& DlgVisibilityConditions::operator=(const DlgVisibilityConditions& other)
{
    if (this == &other)
        return *this;
    mbDiesOff = other.mbDiesOff;
    mFlags = other.mFlags;
    mDownstreamVisCond = other.mDownstreamVisCond;
    mScriptVisCond = other.mScriptVisCond;
    Rule* pCopy = other.mpRule ? new Rule(*other.mpRule) : nullptr;
    delete mpRule;
    mpRule = pCopy;
    return *this;
}

DlgVisibilityConditions::~DlgVisibilityConditions()
{
    delete mpRule;
}

Rule* DlgVisibilityConditions::GetOrCreateRule()
{
    if (!mpRule)
    {
        mpRule = new Rule(); // bound to the game logic on construction
        mpRule->mFlags.mFlags = (mpRule->mFlags.mFlags & ~uint32_t(2)) | 4u;
    }
    mFlags.mFlags |= eFlag_HasRule;
    return mpRule;
}

bool DlgVisibilityConditions::HasRule(bool nonEmptyOnly) const
{
    const bool flagged = (mFlags.mFlags & eFlag_HasRule) != 0;
    if (!nonEmptyOnly)
        return flagged;
    return flagged && mpRule && !mpRule->IsEmpty();
}

void DlgVisibilityConditions::MergeFrom(const DlgVisibilityConditions& other)
{
    if (other.HasRule(true))
    {
        Rule* pCopy = new Rule(*other.mpRule);
        delete mpRule;
        mpRule = pCopy;
        mFlags.mFlags |= eFlag_HasRule;
    }
    if (other.mbDiesOff)
        mbDiesOff = true;
    if (!other.mScriptVisCond.empty())
        mScriptVisCond = other.mScriptVisCond;
    mDownstreamVisCond.mNodeTypeFlags.mFlags |= other.mDownstreamVisCond.mNodeTypeFlags.mFlags;
}

namespace
{
uint32_t gNodeTypeBits[32] = {};
}

uint32_t DlgNodeTypeBit(int32_t n)
{
    return n >= 0 && n < 32 ? gNodeTypeBits[n] : 0;
}

void FillDlgNodeTypeBits()
{
    for (int32_t n = 1; n <= 18; ++n)
        gNodeTypeBits[n] = 1u << (n - 1);
}

bool DlgFlagsTestBit(const Flags& flags, int32_t n)
{
    return (flags.mFlags & DlgNodeTypeBit(n)) != 0;
}

void DlgFlagsSetBit(Flags& flags, int32_t n, bool on)
{
    if (on)
        flags.mFlags |= DlgNodeTypeBit(n);
    else
        flags.mFlags &= ~DlgNodeTypeBit(n);
}

void DlgVisibilityConditions::DeleteRule()
{
    delete mpRule;
    mpRule = nullptr;
    mFlags.mFlags &= ~uint32_t(eFlag_HasRule);
}

namespace
{
// While an empty rule (or a flag without a rule) is written or hashed, neither the flag nor the
// rule is seen: what is stored carries the flag only with a rule that says something.
class EmptyRuleDetach
{
public:
    EmptyRuleDetach(Flags& flags, Rule*& pRule, bool active) : mFlags(flags), mpRule(pRule)
    {
        mbDetached = active && (flags.mFlags & DlgVisibilityConditions::eFlag_HasRule) && (!pRule || pRule->IsEmpty());
        if (!mbDetached)
            return;
        mpSaved = pRule;
        mSavedFlags = flags.mFlags;
        pRule = nullptr;
        flags.mFlags &= ~uint32_t(DlgVisibilityConditions::eFlag_HasRule);
    }
    ~EmptyRuleDetach()
    {
        if (!mbDetached)
            return;
        mpRule = mpSaved;
        mFlags.mFlags = mSavedFlags;
    }
    EmptyRuleDetach(const EmptyRuleDetach&) = delete;
    EmptyRuleDetach& operator=(const EmptyRuleDetach&) = delete;

private:
    Flags& mFlags;
    Rule*& mpRule;
    bool mbDetached = false;
    Rule* mpSaved = nullptr;
    uint32_t mSavedFlags = 0;
};
} // namespace

int32_t DlgVisibilityConditions::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                         void* pUserData)
{
    auto* pConds = static_cast<DlgVisibilityConditions*>(pObj);
    auto* pStream = static_cast<MetaStream*>(pUserData);
    if (!pStream)
        return eMetaOp_Fail;
    const EmptyRuleDetach detach(pConds->mFlags, pConds->mpRule, pStream->IsWrite());
    const int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    if (result != eMetaOp_Succeed)
        return result;
    if ((pConds->mFlags.mFlags & eFlag_HasRule) == 0)
    {
        if (pStream->IsRead())
        {
            delete pConds->mpRule;
            pConds->mpRule = nullptr;
        }
        return eMetaOp_Succeed;
    }
    Rule* pRule = pStream->IsRead() ? pConds->GetOrCreateRule() : pConds->mpRule;
    return Meta::PerformSerialize(pRule, ::GetMetaClassDescription<Rule>(), nullptr, *pStream);
}

int32_t DlgVisibilityConditions::MetaOperation_SerializeFinish(void* pObj, MetaClassDescription* pDesc,
                                                               MetaMemberDescription* pMember, void* pUserData)
{
    auto* pConds = static_cast<DlgVisibilityConditions*>(pObj);
    const auto* pStream = static_cast<MetaStream*>(pUserData);
    int32_t result = Meta::MetaOperation_SerializeFinish(pObj, pDesc, pMember, pUserData);
    const bool reading = pStream && pStream->IsRead();
    if ((pConds->mFlags.mFlags & eFlag_HasRule) && pConds->mpRule && (reading || !pConds->mpRule->IsEmpty()) &&
        Meta::PerformSerializeFinish(pConds->mpRule, ::GetMetaClassDescription<Rule>(), nullptr, pUserData) != eMetaOp_Succeed)
        result = eMetaOp_Fail;
    return result;
}

int32_t DlgVisibilityConditions::MetaOperation_StateCrc(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                        void* pUserData)
{
    auto* pConds = static_cast<DlgVisibilityConditions*>(pObj);
    const EmptyRuleDetach detach(pConds->mFlags, pConds->mpRule, true);
    int32_t result = Meta::MetaOperation_StateCrc(pObj, pDesc, pMember, pUserData);
    if (pConds->mpRule && (pConds->mFlags.mFlags & eFlag_HasRule))
    {
        if (!Meta::PerformOperation(pConds->mpRule, ::GetMetaClassDescription<Rule>(), nullptr, eMetaOpStateCrc,
                                    &Meta::MetaOperation_StateCrc, pUserData))
            result = eMetaOp_Fail;
    }
    return result;
}

void DlgCollectMembers(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    if (MetaOperation fallback = Meta::GetDefaultOperation(eMetaOpCollectObjectsOfType))
        fallback(pObj, pDesc, pMember, pUserData);
}

void DlgCollectOwned(void* pOwned, MetaClassDescription* pDesc, void* pUserData)
{
    if (pOwned)
        Meta::PerformOperation(pOwned, pDesc, nullptr, eMetaOpCollectObjectsOfType,
                               Meta::GetDefaultOperation(eMetaOpCollectObjectsOfType), pUserData);
}

int32_t DlgVisibilityConditions::MetaOperation_CollectObjectsOfType(void* pObj, MetaClassDescription* pDesc,
                                                                    MetaMemberDescription* pMember, void* pUserData)
{
    DlgCollectMembers(pObj, pDesc, pMember, pUserData);
    DlgCollectOwned(static_cast<DlgVisibilityConditions*>(pObj)->mpRule, ::GetMetaClassDescription<Rule>(), pUserData);
    return eMetaOp_Succeed;
}

// ---- Condition sets ----

namespace
{
std::unordered_map<MetaClassDescription*, DlgConditionSet::ConditionCast>& ConditionClasses()
{
    static std::unordered_map<MetaClassDescription*, DlgConditionSet::ConditionCast> sClasses;
    return sClasses;
}
} // namespace

DlgCondition* DlgConditionSet::FindCondition(const DlgObjID& id) const
{
    for (DlgCondition* pCondition : mConditions)
    {
        if (pCondition && pCondition->GetID() == id)
            return pCondition;
    }
    return nullptr;
}

void DlgConditionSet::RegisterConditionClass(MetaClassDescription* pDescription, ConditionCast cast)
{
    ConditionClasses()[pDescription] = cast;
}

void DlgConditionSet::ClearConditionClasses()
{
    ConditionClasses().clear();
}

DlgConditionSet::DlgConditionSet(const DlgConditionSet& other)
{
    for (DlgCondition* pCondition : other.mConditions)
        mConditions.push_back(pCondition ? pCondition->Clone() : nullptr);
}

DlgConditionSet& DlgConditionSet::operator=(const DlgConditionSet& other)
{
    if (this == &other)
        return *this;
    ClearConditions();
    for (DlgCondition* pCondition : other.mConditions)
        mConditions.push_back(pCondition ? pCondition->Clone() : nullptr);
    return *this;
}

DlgConditionSet::~DlgConditionSet()
{
    ClearConditions();
}

MetaClassDescription* DlgConditionSet::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<DlgConditionSet>();
}

void DlgConditionSet::ClearConditions()
{
    for (DlgCondition* pCondition : mConditions)
        delete pCondition;
    mConditions.clear();
}

int32_t DlgConditionSet::MetaOperation_Serialize(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* pSet = static_cast<DlgConditionSet*>(pObj);
    auto* pStream = static_cast<MetaStream*>(pUserData);
    if (!pStream)
        return eMetaOp_Fail;
    MetaStream& stream = *pStream;
    int32_t count = pSet->GetConditionCount();
    stream.SerializeInt(&count);
    if (stream.IsWrite())
    {
        for (DlgCondition* pCondition : pSet->mConditions)
        {
            MetaClassDescription* pDesc = pCondition->GetMetaClassDescription();
            Symbol type = pDesc->GetSymbol();
            stream.SerializeSymbol(&type);
            const int32_t result = Meta::PerformSerialize(pCondition->GetMetaObjectPointer(), pDesc, nullptr, stream);
            if (result != eMetaOp_Succeed)
                return result;
        }
        return eMetaOp_Succeed;
    }
    // A read replaces the conditions the set held.
    pSet->ClearConditions();
    if (!DlgCountFits(stream, count, 8))
        return eMetaOp_Fail;
    for (int32_t i = 0; i < count; ++i)
    {
        Symbol type;
        stream.SerializeSymbol(&type);
        MetaClassDescription* pDesc = MetaClassDescription::FindBySymbol(type);
        auto found = pDesc ? ConditionClasses().find(pDesc) : ConditionClasses().end();
        if (found == ConditionClasses().end())
            return eMetaOp_Fail;
        void* pMade = pDesc->New();
        if (!pMade)
            return eMetaOp_OutOfMemory;
        const int32_t result = Meta::PerformSerialize(pMade, pDesc, nullptr, stream);
        if (result != eMetaOp_Succeed)
        {
            pDesc->Delete(pMade);
            return result;
        }
        pSet->mConditions.push_back(found->second(pMade));
    }
    return eMetaOp_Succeed;
}

int32_t DlgConditionSet::MetaOperation_ResetDlgObjIDs(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* pSet = static_cast<DlgConditionSet*>(pObj);
    bool ok = true;
    for (DlgCondition* pCondition : pSet->mConditions)
        ok = Meta::PerformOperation(pCondition->GetMetaObjectPointer(), pCondition->GetMetaClassDescription(), nullptr,
                                    eMetaOp31, &Meta::MetaOperation_ResetDlgObjIDs, pUserData) == eMetaOp_Succeed &&
             ok;
    return ok ? eMetaOp_Succeed : eMetaOp_Fail;
}

// ---- Object property sets ----

int32_t DlgObjectProps::Slot(int32_t kind)
{
    switch (kind)
    {
    case eDlgObjectProps_User:
        return 0;
    case eDlgObjectProps_Production:
        return 1;
    case eDlgObjectProps_Other:
        return 2;
    default:
        return -1;
    }
}

void DlgObjectProps::CopyFrom(const DlgObjectProps& other)
{
    DeleteAllProps();
    for (int32_t kind : {1, 2, 4})
    {
        PropertySet* pSource = other.GetProps(kind);
        if (!pSource)
            continue;
        PropertySet* pCopy = GetOrCreateProps(kind);
        pCopy->ImportKeyValues(*pSource, false, false, Handle<PropertySet>(), true);
    }
    mFlags = other.mFlags;
}

DlgObjectProps::DlgObjectProps(const DlgObjectProps& other)
{
    CopyFrom(other);
}

DlgObjectProps& DlgObjectProps::operator=(const DlgObjectProps& other)
{
    if (this != &other)
        CopyFrom(other);
    return *this;
}

bool DlgObjectProps::HasProps(int32_t kind) const
{
    return Slot(kind) >= 0 && (mFlags.mFlags & uint32_t(kind)) != 0;
}

PropertySet* DlgObjectProps::GetProps(int32_t kind) const
{
    const int32_t slot = Slot(kind);
    return slot >= 0 ? mpSets[slot] : nullptr;
}

PropertySet* DlgObjectProps::GetOrCreateProps(int32_t kind)
{
    const int32_t slot = Slot(kind);
    if (slot < 0)
        return nullptr;
    if (!mpSets[slot])
    {
        mpSets[slot] = static_cast<PropertySet*>(::GetMetaClassDescription<PropertySet>()->New());
        if (!mpSets[slot])
            return nullptr;
    }
    mFlags.mFlags |= uint32_t(kind);
    return mpSets[slot];
}

void DlgObjectProps::DeleteProps(int32_t kind)
{
    const int32_t slot = Slot(kind);
    if (slot < 0)
        return;
    if (mpSets[slot])
        ::GetMetaClassDescription<PropertySet>()->Delete(mpSets[slot]);
    mpSets[slot] = nullptr;
    mFlags.mFlags &= ~uint32_t(kind);
}

void DlgObjectProps::DeleteAllProps()
{
    DeleteProps(eDlgObjectProps_User);
    DeleteProps(eDlgObjectProps_Production);
    DeleteProps(eDlgObjectProps_Other);
}

int32_t DlgObjectProps::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                void* pUserData)
{
    auto* pProps = static_cast<DlgObjectProps*>(pObj);
    auto* pStream = static_cast<MetaStream*>(pUserData);
    if (!pStream)
        return eMetaOp_Fail;
    PropertySet* saved[3] = {pProps->mpSets[0], pProps->mpSets[1], pProps->mpSets[2]};
    const Flags savedFlags = pProps->mFlags;
    const bool writing = pStream->IsWrite();
    if (writing)
    {
        // Sets without keys of their own are not written.
        for (int32_t kind : {1, 2, 4})
        {
            PropertySet* pSet = pProps->mpSets[Slot(kind)];
            if (pSet && pSet->GetKeyCount(false) == 0)
            {
                pProps->mpSets[Slot(kind)] = nullptr;
                pProps->mFlags.mFlags &= ~uint32_t(kind);
            }
        }
    }
    int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    for (int32_t kind : {1, 2, 4})
    {
        if (result != eMetaOp_Succeed)
            break;
        if ((pProps->mFlags.mFlags & uint32_t(kind)) == 0)
            continue;
        PropertySet* pSet = writing ? pProps->mpSets[Slot(kind)] : pProps->GetOrCreateProps(kind);
        if (!pSet)
        {
            result = eMetaOp_OutOfMemory;
            break;
        }
        result = Meta::PerformSerialize(pSet, ::GetMetaClassDescription<PropertySet>(), nullptr, *pStream);
    }
    if (writing)
    {
        for (int32_t i = 0; i < 3; ++i)
            pProps->mpSets[i] = saved[i];
        pProps->mFlags = savedFlags;
    }
    return result == eMetaOp_Succeed ? eMetaOp_Succeed : (result == eMetaOp_OutOfMemory ? result : eMetaOp_Fail);
}

int32_t DlgObjectProps::MetaOperation_SerializeFinish(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                      void* pUserData)
{
    auto* pProps = static_cast<DlgObjectProps*>(pObj);
    int32_t result = Meta::MetaOperation_SerializeFinish(pObj, pDesc, pMember, pUserData);
    for (PropertySet* pSet : pProps->mpSets)
    {
        if (pSet && Meta::PerformSerializeFinish(pSet, ::GetMetaClassDescription<PropertySet>(), nullptr, pUserData) != eMetaOp_Succeed)
            result = eMetaOp_Fail;
    }
    return result;
}

int32_t DlgObjectProps::MetaOperation_StateCrc(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* pProps = static_cast<DlgObjectProps*>(pObj);
    auto* pInfo = static_cast<MetaStateCrcInfo*>(pUserData);
    uint32_t flags = pProps->mFlags.mFlags;
    for (int32_t kind : {1, 2, 4})
    {
        PropertySet* pSet = pProps->mpSets[Slot(kind)];
        if (pSet && pSet->GetKeyCount(false) == 0)
            flags &= ~uint32_t(kind);
    }
    if (pInfo)
        pInfo->mCrc = Crc32Update(pInfo->mCrc, &flags, sizeof(flags));
    int32_t result = eMetaOp_Succeed;
    for (int32_t kind : {1, 2, 4})
    {
        PropertySet* pSet = pProps->mpSets[Slot(kind)];
        if (!pSet || (flags & uint32_t(kind)) == 0)
            continue;
        if (!Meta::PerformOperation(pSet, ::GetMetaClassDescription<PropertySet>(), nullptr, eMetaOpStateCrc,
                                    &Meta::MetaOperation_StateCrc, pUserData))
            result = eMetaOp_Fail;
    }
    return result;
}

// ---- Object property owners ----

void DlgObjectPropsOwner::RefreshGroupParents(int32_t kind)
{
    std::vector<Handle<PropertySet>> groups;
    CollectGroupProps(kind, groups);
    if (PropertySet* pSet = mDlgObjectProps.GetProps(kind))
    {
        std::vector<Handle<PropertySet>> stale;
        for (const PropertySet::ParentInfo& parent : pSet->GetParentList())
        {
            bool keep = false;
            for (const Handle<PropertySet>& group : groups)
                keep = keep || group == parent.mhParent;
            if (!keep)
                stale.push_back(parent.mhParent);
        }
        for (const Handle<PropertySet>& parent : stale)
            pSet->RemoveParent(parent);
    }
    if (groups.empty())
        return;
    PropertySet* pSet = mDlgObjectProps.GetOrCreateProps(kind);
    if (!pSet)
        return;
    for (const Handle<PropertySet>& group : groups)
    {
        if (!pSet->HasParent(group, true))
            pSet->AddParent(group);
    }
}

int32_t DlgObjectPropsOwner::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                     void* pUserData)
{
    const int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    // The groups the object inherits from are needed as soon as it is refreshed.
    (void)GetDlgSystemSettings();
    return result;
}

int32_t DlgObjectPropsOwner::MetaOperation_SerializeFinish(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                           void* pUserData)
{
    auto* pStream = static_cast<MetaStream*>(pUserData);
    auto* pOwner = static_cast<DlgObjectPropsOwner*>(pObj);
    if (pStream && pStream->IsRead())
        pOwner->RefreshUserProps();
    return Meta::MetaOperation_SerializeFinish(pObj, pDesc, pMember, pUserData) == eMetaOp_Succeed ? eMetaOp_Succeed
                                                                                                     : eMetaOp_Fail;
}

// ---- State keys ----

Symbol DlgStatePropKeyOwner::GetStatePropKey(int32_t slot) const
{
    auto found = mStateKeys.find(slot);
    return found == mStateKeys.end() ? Symbol() : found->second;
}

void DlgStatePropKeyOwner::SetStatePropKey(const DlgObjID& base, int32_t slot, const char* text)
{
    if (mStateKeys.count(slot))
        return;
    Symbol key = base.mID;
    key.Append(text);
    mStateKeys[slot] = key;
}

// ---- Descriptions ----

META_DESCRIBE(DlgObjIDOwner)
{
    b.Name("DlgObjIDOwner");
    b.Member("mDlgObjID", &DlgObjIDOwner::mDlgObjID, MemberFlag_0x20);
    b.Operation(eMetaOp31, &DlgObjIDOwner::MetaOperation_ResetDlgObjIDs);
}

META_DESCRIBE(DlgNodeLink)
{
    b.Name("DlgNodeLink");
    b.Base<DlgObjIDOwner>();
    b.Member("mRequiredCCType", &DlgNodeLink::mRequiredCCType);
    b.Operation(eMetaOp31, &DlgNodeLink::MetaOperation_ResetDlgObjIDs);
}

META_DESCRIBE(DlgChainHead)
{
    b.Name("DlgChainHead");
    b.Base<DlgObjIDOwner>();
    b.Member("mLink", &DlgChainHead::mLink);
}

META_DESCRIBE(DlgDownstreamVisibilityConditions)
{
    b.Name("DlgDownstreamVisibilityConditions");
    b.Member("mNodeTypeFlags", &DlgDownstreamVisibilityConditions::mNodeTypeFlags);
    b.Member("mMaxNumNodeEvals", &DlgDownstreamVisibilityConditions::mMaxNumNodeEvals);
}

META_DESCRIBE(DlgVisibilityConditions)
{
    b.Name("DlgVisibilityConditions");
    b.Flags(TypeFlag_0x8);
    b.Member("mbDiesOff", &DlgVisibilityConditions::mbDiesOff);
    b.Member("mFlags", &DlgVisibilityConditions::mFlags, MemberFlag_0x20);
    b.Member("mDownstreamVisCond", &DlgVisibilityConditions::mDownstreamVisCond);
    b.Member("mScriptVisCond", &DlgVisibilityConditions::mScriptVisCond);
    b.Operation(eMetaOp4, &ReturnOne);
    b.Operation(eMetaOpSerialize, &DlgVisibilityConditions::MetaOperation_Serialize);
    b.Operation(eMetaOpSerializeFinish, &DlgVisibilityConditions::MetaOperation_SerializeFinish);
    b.Operation(eMetaOpStateCrc, &DlgVisibilityConditions::MetaOperation_StateCrc);
    b.Operation(eMetaOpCollectObjectsOfType, &DlgVisibilityConditions::MetaOperation_CollectObjectsOfType);
}

META_DESCRIBE(DlgVisibilityConditionsOwner)
{
    b.Name("DlgVisibilityConditionsOwner");
    b.Flags(TypeFlag_0x8);
    b.Member("mVisCond", &DlgVisibilityConditionsOwner::mVisCond);
}

META_DESCRIBE(DlgCondition)
{
    b.Name("DlgCondition");
    b.Flags(TypeFlag_0x8);
    b.Lifecycle(&MetaLifecycleAbstract<DlgCondition>::kTable);
    b.Base<DlgObjIDOwner>(MemberFlag_0x20);
}

META_DESCRIBE(DlgConditionSet)
{
    b.Name("DlgConditionSet");
    b.Operation(eMetaOpSerialize, &DlgConditionSet::MetaOperation_Serialize);
    b.Operation(eMetaOp31, &DlgConditionSet::MetaOperation_ResetDlgObjIDs);
}

META_DESCRIBE(DlgObjectProps)
{
    b.Name("DlgObjectProps");
    b.Member("mFlags", &DlgObjectProps::mFlags, MemberFlag_0x20);
    b.Operation(eMetaOpSerialize, &DlgObjectProps::MetaOperation_Serialize);
    b.Operation(eMetaOpSerializeFinish, &DlgObjectProps::MetaOperation_SerializeFinish);
    b.Operation(eMetaOpStateCrc, &DlgObjectProps::MetaOperation_StateCrc);
}

META_DESCRIBE(DlgObjectPropsOwner)
{
    b.Name("DlgObjectPropsOwner");
    b.Flags(TypeFlag_0x8);
    b.Member("mDlgObjectProps", &DlgObjectPropsOwner::mDlgObjectProps);
    b.Operation(eMetaOpSerialize, &DlgObjectPropsOwner::MetaOperation_Serialize);
    b.Operation(eMetaOpSerializeFinish, &DlgObjectPropsOwner::MetaOperation_SerializeFinish);
}
