/*
 * Holds the data of a chore: the resources it plays, the agents that name those resources by
 * index, and the cuts embedded in it as chores of their own. The chore deletes its resources and
 * agents itself, and each removal of a resource renumbers the lists of its agents. Loading runs in
 * a fixed order: the described members with the two counts, then the resources, each followed by
 * its embedded object if it has one, then the agents, whose indices are checked against the
 * resources already read. The meta operations near the end answer for a chore as a whole and pass
 * requests on to its resources.
 */
#include "chore/Chore.h"

#include <algorithm>
#include <cctype>

#include "animation/AnimationMixing.h"
#include "chore/ActorAgentMapper.h"
#include "chore/ChoreInst.h"
#include "streams/MetaStreamCounts.h"
#include "chore/StyleGuide.h"
#include "chore/StyleModule.h"
#include "chore/TransitionMap.h"
#include "core/Console.h"
#include "meta/Enumerations.h"
#include "meta/EnumWrapper.inl"
#include "meta/MetaOperations.h"
#include "resources/HandleObjectInfo.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "scene/Scene.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/ResourceAddress.h"

namespace ChoreKeys
{
const Symbol kEnabledRule("Chore Resource- Enabled Rule");
const Symbol kTargetedBlockingAgentNames("Chore Resource- Targeted Blocking Agent Names");
const Symbol kClipResourceFilter("Chore Resource Property- Clip Resource Filter");
const Symbol kAgentNameRemap("Chore- Agent Name Remap");
const Symbol kTransitionMap("Transition Map- Map");
} // namespace ChoreKeys

namespace
{
constexpr const char* kChannel = "Chore";
constexpr uint32_t kTransientProperty = 0x100000;
constexpr uint32_t kResourcePropertiesFlag = 0x4;
constexpr uint32_t kRuleFlag = 0x40;

// Grows an owning array the way the chore's arrays grow: by max(10, capacity) when full.
template <class T>
bool Append(DCArray<T>& array, const T& value)
{
    // Capacity runs 0, 10, 20, 40: the first step is ten and later ones double. When the memory
    // cannot be had the value is not added, so a caller that made an object for the array still
    // owns it and has to delete it.
    if (array.GetSize() == array.GetCapacity() && !array.Reserve(array.GetCapacity() + std::max(10, array.GetCapacity())))
        return false;
    return array.Add(value);
}

bool ChoreEqualsNoCase(const String& a, const char* b)
{
    return a.EqualsNoCase(b);
}

// The default of operation 11: a type without its own length has none.
int32_t DefaultGetLength(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    // The zero is written before the failure is returned, because SetResource ignores the result
    // and reads the length either way.
    if (pUserData)
        *static_cast<float*>(pUserData) = 0.0f;
    return eMetaOp_Fail;
}

// The default of operation 2: the resource gets "time" (kind 1) and "contribution" (kind 2).
int32_t DefaultAddControlValues(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    // The resource arrives as user data and the object itself is not looked at, which is why
    // SetResource can call this directly with nulls when it has no object.
    auto* pResource = static_cast<ChoreResource*>(pUserData);
    if (!pResource)
        return eMetaOp_Fail;
    const struct
    {
        const char* mpName;
        int32_t mKind;
    } kValues[] = {{"time", 1}, {"contribution", 2}};
    for (const auto& entry : kValues)
    {
        const Symbol name(entry.mpName);
        // A curve that is already there keeps its keys, kind and range. This makes the operation
        // repeatable: pointing a resource at another object does not wipe or double its curves.
        if (pResource->mControlAnimation.FindValue(name, nullptr, 0, 0))
            continue;
        // The cast holds because AddControlValue makes nothing but KeyframedValue<float>. Null
        // means the animation did not take the value, and the other one is still tried.
        auto* pValue = static_cast<KeyframedValue<float>*>(pResource->AddControlValue(name, 0));
        if (!pValue)
            continue;
        pValue->SetKind(entry.mKind);
        pValue->mMinVal = 0.0f;
        pValue->mMaxVal = 1.0f;
    }
    return eMetaOp_Succeed;
}

// The default of operation 3: a type that cannot play adds nothing.
int32_t DefaultAddToChoreInst(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Fail;
}

// The default of operation 8: no type makes keyframed values on request.
int32_t DefaultCreateKeyframedValue(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Fail;
}

// Types that take part in chores without control curves: operation 2 adds nothing.
int32_t AddNoControlValues(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Succeed;
}

// Version 0 records hold a type name as text, later ones as a symbol. Reading the wrong form would
// leave the stream at the wrong place for the object that follows.
Symbol ReadTypeSymbol(MetaStream& stream, int32_t version)
{
    if (version == 0)
    {
        String text;
        stream.SerializeString(&text);
        return Symbol(text);
    }
    Symbol symbol;
    stream.SerializeSymbol(&symbol);
    return symbol;
}

void BuildChoreDescription(MetaClassDescription* pDescription)
{
    MetaDescribeThunk<Chore>(pDescription);
}

// Embedded objects nest (a cut chore may hold cuts of its own). A file that nests them without
// end would take the reader's stack with it, so reading stops at a depth no real chore reaches.
constexpr int32_t kMaxEmbeddedDepth = 64;
// Kept per thread because the limit protects the stack, and each thread has its own; loads running
// side by side do not add up.
thread_local int32_t tEmbeddedDepth = 0;

// Counts one level for as long as it lives, so each early return of the loader lowers the depth
// again. It cannot be copied, as a copy would count down twice for one step up.
class EmbeddedDepthScope
{
public:
    EmbeddedDepthScope() { ++tEmbeddedDepth; }
    ~EmbeddedDepthScope() { --tEmbeddedDepth; }
    EmbeddedDepthScope(const EmbeddedDepthScope&) = delete;
    EmbeddedDepthScope& operator=(const EmbeddedDepthScope&) = delete;
};

// The chore resource is described by this area, not by the render stand-in.
const bool kChoreDescriptionHooked = (SetChoreDescriptionBuilder(&BuildChoreDescription), true);

// A cut resource's embedded chore; null when it holds none or an object of another type (a
// damaged file can mark any resource a cut).
Chore* CutChoreOf(const ChoreResource* pResource)
{
    if (pResource->mhObject.IsEmpty() || pResource->mhObject.GetTypeDescription() != GetMetaClassDescription<Chore>())
        return nullptr;
    return static_cast<Chore*>(pResource->mhObject.GetObject());
}
} // namespace

// ---- Resources ----

ChoreResource::ChoreResource()
{
    mResourceProperties.SetFlag(kResourcePropertiesFlag, true);
}

ChoreResource::~ChoreResource()
{
    ReleaseObject();
}

// Gives the object back in the way it was taken. An agent resource has none to give, a plain
// handle is simply cleared, and an embedded object first loses the lock and the purge protection
// that MetaOperation_Serialize put on it.
void ChoreResource::ReleaseObject()
{
    if (mbIsAgentResource)
        return;
    HandleObjectInfo* pInfo = mhObject.GetHandleObjectInfo();
    if (!pInfo)
        return;
    if (!mbEmbedded)
    {
        mhObject.Clear();
        return;
    }
    // Takes back the one lock added on loading; the test keeps the count from dropping below zero.
    if (pInfo->GetLockCount() > 0)
        pInfo->AdjustLockCount(-1);
    // The protection has to be lifted before the cache is asked to let the record go.
    pInfo->SetNonPurgeable(false);
    // The object was read with the resource: when nothing else holds it, it leaves the table
    // with it (a cut would keep its name taken and its base chore pointer dangling).
    if (ObjectCache* pCache = ObjectCache::Get())
        pCache->ReleaseHandle(mhObject);
    else
        mhObject.Clear();
}

// Points the resource at the object of that name, then takes length and control curves from it.
// Agent and embedded resources keep their handle and change only their name. A null type leaves a
// plain resource without an object. With keepLength the work ends at the name, and neither length
// nor curves are touched.
void ChoreResource::SetResource(const Symbol& name, MetaClassDescription* pType, bool keepLength)
{
    if (!mbIsAgentResource && !mbEmbedded)
    {
        ReleaseObject();
        if (pType)
            mhObject.SetObject(ResourceAddress(name, eResourceScheme_Locator), pType);
    }
    mResName = name;
    if (keepLength)
        return;
    void* pObject = mhObject.IsEmpty() ? nullptr : mhObject.GetObject();
    if (pObject)
    {
        // The object's own type answers for its length. A type that does not handle the operation
        // leaves 0 through DefaultGetLength, since the result code is not examined here.
        MetaClassDescription* pObjectType = mhObject.GetTypeDescription();
        float length = 0.0f;
        Meta::PerformOperation(pObject, pObjectType, nullptr, eMetaOp11, &DefaultGetLength, &length);
        mResLength = length;
        Meta::PerformOperation(pObject, pObjectType, nullptr, eMetaOp2, &DefaultAddControlValues, this);
    }
    else if (!mbIsAgentResource)
    {
        // An object that cannot be had still leaves a usable resource of length 0 with the two
        // default curves. An agent resource without an object skips this branch, so renaming an
        // agent does not reset the length of its resources.
        mResLength = 0.0f;
        DefaultAddControlValues(nullptr, nullptr, nullptr, this);
    }
}

// Adds a float curve without looking for one of the same name; callers check first, as
// DefaultAddControlValues does. Returns null when the animation refuses the value.
AnimationValueInterfaceBase* ChoreResource::AddControlValue(const Symbol& name, int32_t kind)
{
    auto* pValue = new KeyframedValue<float>();
    pValue->mName = name;
    pValue->SetKind(kind);
    pValue->mFlags |= kTransientProperty;
    DCArray<Ptr<AnimationValueInterfaceBase>>& values = mControlAnimation.mValues;
    if (values.GetSize() == values.GetCapacity())
        values.Reserve(values.GetCapacity() + std::max(10, values.GetCapacity()));
    // Until the animation accepts the value it belongs to this method, so a refusal has to free it
    // here.
    if (!mControlAnimation.AddValue(pValue))
    {
        delete pValue;
        return nullptr;
    }
    return pValue;
}

Ptr<AnimationValueInterfaceBase> ChoreResource::FindControlValue(const Symbol& name, MetaClassDescription* pType) const
{
    return mControlAnimation.FindValue(name, pType, 0, 0);
}

float ChoreResource::GetStartTime() const
{
    return mBlocks.GetSize() > 0 && mBlocks[0].mStartTime > 0.0f ? mBlocks[0].mStartTime : 0.0f;
}

bool ChoreResource::HasEnabledRule()
{
    return mResourceProperties.HasKey(ChoreKeys::kEnabledRule, true);
}

// Creates the rule on first use, so the caller gets a rule it can edit in place. Calling this may
// therefore add a property; HasEnabledRule asks the question without adding one.
Rule& ChoreResource::GetEnabledRule()
{
    Rule* pRule = mResourceProperties.GetKeyValuePointer<Rule>(ChoreKeys::kEnabledRule, true);
    if (!pRule)
    {
        mResourceProperties.SetKeyValue(ChoreKeys::kEnabledRule, Rule());
        // The temporary passed in above is gone after its statement, so the pointer has to be
        // fetched again from the property set.
        pRule = mResourceProperties.GetKeyValuePointer<Rule>(ChoreKeys::kEnabledRule, false);
    }
    pRule->mFlags.mFlags |= kRuleFlag;
    return *pRule;
}

// The flag decides, not the property: a filter that is stored while the flag is off is treated as
// absent.
PerAgentClipResourceFilter* ChoreResource::GetClipResourceFilter()
{
    if (!(mFlags.mFlags & eFlag_ClipFilter))
        return nullptr;
    return mResourceProperties.GetKeyValuePointer<PerAgentClipResourceFilter>(ChoreKeys::kClipResourceFilter, true);
}

// Hints when the object will be needed: a first block at 2.0 and a time of 3.0 give 5.0. Embedded
// objects are left out because they were read together with the resource.
void ChoreResource::Preload(float time)
{
    HandleObjectInfo* pInfo = mhObject.GetHandleObjectInfo();
    if (!mbEnabled || mbEmbedded || !pInfo)
        return;
    pInfo->PreloadHint(GetStartTime() + time);
}

// Gets the object and hands the operation on to its type. For a nested chore that leads to
// ChoreLoadDependents, which comes back here for each of its resources, so a whole tree is loaded.
// A disabled resource ends its branch.
void ChoreResource::LoadDependentResources()
{
    if (!mbEnabled || mhObject.IsEmpty())
        return;
    void* pObject = mhObject.GetObject();
    if (!pObject)
        return;
    Meta::PerformOperation(pObject, mhObject.GetTypeDescription(), eMetaOpLoadDependentResources, nullptr);
}

// Stores the described members, and for an embedded object appends the symbol of its real type,
// the symbol of the type its handle uses, and its data. Reading takes the same steps in the same
// order, then registers the new object in the handle table so that mhObject can refer to it.
int32_t ChoreResource::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                               void* pUserData)
{
    auto* pResource = static_cast<ChoreResource*>(pObj);
    auto* pStream = static_cast<MetaStream*>(pUserData);
    if (!pResource || !pStream)
        return eMetaOp_Fail;
    MetaStream& stream = *pStream;
    void* pEmbedded = nullptr;
    MetaClassDescription* pEmbeddedType = nullptr;
    if (stream.IsWrite())
    {
        // Set before the members go out, because the reader uses the stored version to choose the
        // form of the type names and the handling of old look-at data.
        pResource->mVersion = 2;
        if (pResource->mbEmbedded)
        {
            pEmbedded = pResource->mhObject.IsEmpty() ? nullptr : pResource->mhObject.GetObject();
            pEmbeddedType = pEmbedded ? pResource->mhObject.GetTypeDescription() : nullptr;
            // With the flag left on and no object to write, the reader would take the bytes of the
            // next record for type names. Clearing it has to happen before the members are
            // written.
            if (!pEmbedded || !pEmbeddedType)
                pResource->mbEmbedded = false;
        }
    }
    // On reading, this fills mVersion, mFlags, mResName, mbEmbedded and mbIsAgentResource, which
    // decide all that follows.
    int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    if (result != eMetaOp_Succeed)
        return result;

    if (stream.IsWrite())
    {
        if (pEmbedded)
        {
            MetaClassDescription* pConcrete = pEmbeddedType;
            void* pConcreteObj = pEmbedded;
            // The handle may see the object through a base type. The cast finds the real type and
            // the matching address, so the whole object is written and not just its base part.
            pEmbeddedType->CastToConcreteObject(&pConcreteObj, &pConcrete);
            Symbol objectType = pConcrete->GetSymbol(), handleType = pEmbeddedType->GetSymbol();
            stream.SerializeSymbol(&objectType);
            stream.SerializeSymbol(&handleType);
            result = Meta::PerformSerialize(pConcreteObj, pConcrete, nullptr, stream);
            if (result != eMetaOp_Succeed)
                return result;
        }
        return eMetaOp_Succeed;
    }

    if (pResource->mbEmbedded)
    {
        // Drops the handle that came in with the members; the embedded object takes its place.
        pResource->mhObject.Clear();
        const Symbol objectTypeName = ReadTypeSymbol(stream, pResource->mVersion);
        const Symbol handleTypeName = ReadTypeSymbol(stream, pResource->mVersion);
        if (tEmbeddedDepth >= kMaxEmbeddedDepth)
        {
            ConsoleLogf(0, kChannel, "Chore resource %s: embedded objects nest deeper than %d\n",
                        pResource->mResName.AsDecimalText(), kMaxEmbeddedDepth);
            return eMetaOp_Fail;
        }
        // Raised only after the test, so depths 0 to 63 pass: 64 levels can nest and the next one
        // fails. It stays raised while the object is read, since an embedded chore brings its own
        // resources back through this method.
        const EmbeddedDepthScope depth;
        MetaClassDescription* pObjectType = MetaClassDescription::FindBySymbol(objectTypeName);
        MetaClassDescription* pHandleType = MetaClassDescription::FindBySymbol(handleTypeName);
        void* pObject = pObjectType ? pObjectType->New() : nullptr;
        if (!pObject || !pHandleType)
        {
            // The object may exist although its handle type is unknown. It is in no table yet, so
            // it is deleted here through the type that made it.
            if (pObject)
                pObjectType->Delete(pObject);
            ConsoleLogf(0, kChannel, "Chore resource %s: cannot make its embedded object\n",
                        pResource->mResName.AsDecimalText());
            return eMetaOp_OutOfMemory;
        }
        // Records of this type before version 2 carry the data of an Animation. It is read into a
        // throwaway object to bring the stream to the right place, and the new object keeps its
        // default values. The stream is then marked as converted.
        if (pResource->mVersion < 2 && std::string_view(pObjectType->GetName()) == "Procedural_LookAt")
        {
            Animation discarded;
            result = Meta::PerformSerialize(&discarded, GetMetaClassDescription<Animation>(), nullptr, stream);
            stream.SetFlags(eMetaStreamFlag_Converted);
        }
        else
        {
            result = Meta::PerformSerialize(pObject, pObjectType, nullptr, stream);
        }
        // Up to the registration further down, nothing but this method knows the object, so each
        // failure on the way has to delete it.
        if (result != eMetaOp_Succeed)
        {
            pObjectType->Delete(pObject);
            return result;
        }
        // With multiple inheritance the base part can lie at another address than the object, so
        // the handle must be given the pointer this cast returns.
        void* pViewed = pObjectType->CastToBase(pObject, pHandleType);
        if (!pViewed)
        {
            // A handle type the object is not (a damaged file): it is registered as what it is.
            pHandleType = pObjectType;
            pViewed = pObject;
        }
        HandleObjectInfoTable* pTable = HandleObjectInfoTable::Get();
        if (!pTable)
        {
            pObjectType->Delete(pObject);
            return eMetaOp_Fail;
        }
        // A cut is registered under its resource name so that it can be found by it; other
        // embedded objects pass an empty address instead of a name.
        if (pResource->mFlags.mFlags & eFlag_CutChore)
        {
            if (pObjectType == GetMetaClassDescription<Chore>())
                static_cast<Chore*>(pObject)->SetParentChore(Ptr<Chore>(pResource->mpChore));
            // A record of that name that already holds an object, or is of another type (two cuts
            // of one name in a damaged file), would take this object in place of its own or view
            // it as the wrong type: the cut then gets a run-time name of its own.
            HandleBase existing = pTable->Find(ResourceAddress(pResource->mResName, eResourceScheme_KrCache));
            HandleObjectInfo* pExisting = existing.GetHandleObjectInfo();
            const bool nameTaken = pExisting &&
                                   (pExisting->GetObjectPointer() || pExisting->GetType() != pHandleType);
            pResource->mhObject = pTable->AddRuntimeObject(
                pHandleType, pViewed, true,
                nameTaken ? ResourceAddress() : ResourceAddress(pResource->mResName, eResourceScheme_Locator));
        }
        else
        {
            pResource->mhObject = pTable->AddRuntimeObject(pHandleType, pViewed, true, ResourceAddress());
        }
        if (HandleObjectInfo* pInfo = pResource->mhObject.GetHandleObjectInfo())
        {
            // One lock and the purge protection hold the object for as long as the resource has
            // it. ReleaseObject takes back exactly these two, so a change here needs the same
            // change there.
            pInfo->AdjustLockCount(1);
            pInfo->SetNonPurgeable(true);
        }
    }
    // Agent resources have no object of their own, so a handle that came from the stream is
    // dropped.
    if (pResource->mbIsAgentResource)
        pResource->mhObject.Clear();
    return eMetaOp_Succeed;
}

// ---- Agents ----

ChoreAgent::ChoreAgent()
{
    // The same flag that GetEnabledRule puts on the rule of a resource.
    mAgentEnabledRule.mFlags.mFlags |= kRuleFlag;
}

// Renames the agent together with its resources: going from "Bob" to "Rob" also turns "Bob
// blocking" into "Rob blocking" and "Bob path blocking" into "Rob path blocking". A resource that
// does not exist is not created for this. An agent that had no name yet has nothing to rename.
void ChoreAgent::SetAgentName(const String& name)
{
    if (!mAgentName.empty())
    {
        if (ChoreResource* pOwn = GetAgentResource())
            pOwn->SetResource(Symbol(name), nullptr, false);
        if (ChoreResource* pBlocking = GetBlockingResource(false))
            pBlocking->SetResource(Symbol(name + " blocking"), nullptr, false);
        if (ChoreResource* pPath = GetPathBlockingResource(false))
            pPath->SetResource(Symbol(name + " path blocking"), nullptr, false);
    }
    // Has to come last, because the lookups above build the resource names from the old mAgentName
    // and would miss them after the change.
    mAgentName = name;
}

// The index refers to the resource array of the chore. An index already listed is not added again,
// so each resource appears once at most.
void ChoreAgent::AddResource(int32_t index)
{
    for (int32_t listed : mResources)
        if (listed == index)
            return;
    Append(mResources, index);
}

// Follows the removal of one element from the chore's array. Removing 2 from the list 0, 2, 3, 5
// leaves 0, 2, 4: the entry itself goes and the higher ones step down. It must run exactly once
// per removal, or the list points at the wrong resources.
void ChoreAgent::OnResourceRemoved(int32_t index)
{
    int32_t out = 0;
    for (int32_t i = 0; i < mResources.GetSize(); ++i)
    {
        const int32_t listed = mResources[i];
        if (listed == index)
            continue;
        // Compacts the list in place. The write position never passes the read position, so no
        // unread entry is overwritten.
        mResources[out++] = listed > index ? listed - 1 : listed;
    }
    mResources.SetSize(out);
}

// Finds the resource that stands for the agent itself by its name, which equals the agent's; the
// first match in the chore's array is taken. An agent not yet attached to a chore gets null.
ChoreResource* ChoreAgent::GetAgentResource() const
{
    if (!mpChore)
        return nullptr;
    const Symbol name(mAgentName);
    for (int32_t i = 0; i < mpChore->GetNumResources(); ++i)
        if (mpChore->mResources[i]->mResName == name)
            return mpChore->mResources[i].Get();
    return nullptr;
}

// Finds or makes a companion resource named after the agent, such as "Bob" with " blocking"; the
// space is part of the suffix. One that exists is returned as it is, and priority and flag apply
// only to a new one. Null means it is missing and create is false, that there is no chore, or that
// the array could not grow.
ChoreResource* ChoreAgent::GetSpecialResource(const char* suffix, int32_t priority, uint32_t flag, bool create)
{
    if (!mpChore)
        return nullptr;
    const Symbol name(mAgentName + suffix);
    DArray<int32_t> found;
    if (mpChore->FindResourcesByName(name, found))
        return mpChore->GetResource(found[0]);
    if (!create)
        return nullptr;
    // Created as an agent resource, so SetResource attaches no object to it.
    const int32_t index = mpChore->FindOrCreateResource(name, nullptr, Chore::eCreate_AgentResource);
    ChoreResource* pResource = mpChore->GetResource(index);
    if (!pResource)
        return nullptr;
    // A new companion starts without control curves.
    pResource->mControlAnimation.ClearValues();
    pResource->mPriority = priority;
    pResource->mFlags.mFlags |= flag;
    // Without this entry the chore would have the resource but the agent would not list it.
    AddResource(index);
    return pResource;
}

ChoreResource* ChoreAgent::GetBlockingResource(bool create)
{
    return GetSpecialResource(" blocking", 100000, ChoreResource::eFlag_Blocking, create);
}

ChoreResource* ChoreAgent::GetPathBlockingResource(bool create)
{
    return GetSpecialResource(" path blocking", 90000, ChoreResource::eFlag_PathBlocking, create);
}

// ---- Chores ----

Chore::Chore()
{
    (void)kChoreDescriptionHooked;
    mFlags.mFlags = eFlag_BackgroundLoop;
}

Chore::~Chore()
{
    // A cut held elsewhere (a playing instance keeps its record) outlives this chore: it no longer
    // has a base chore to point at.
    for (int32_t i = 0; i < mCutResources.GetSize(); ++i)
        if (Chore* pCut = CutChoreOf(mCutResources[i].Get()); pCut && pCut->mpBaseChore == this)
            pCut->mpBaseChore = nullptr;
    // This list points at resources that mResources holds too. It only lets go of them, and the
    // loop below deletes each one once.
    mCutResources.Clear();
    for (int32_t i = mResources.GetSize() - 1; i >= 0; --i)
        delete mResources[i].Get();
    mResources.Clear();
    for (int32_t i = mAgents.GetSize() - 1; i >= 0; --i)
        delete mAgents[i].Get();
    mAgents.Clear();
}

// Gives null for an index out of range, so the -1 that FindOrCreateResource returns on failure can
// be passed straight in, as GetSpecialResource does.
ChoreResource* Chore::GetResource(int32_t index) const
{
    return index >= 0 && index < mResources.GetSize() ? mResources[index].Get() : nullptr;
}

// Names may repeat, so all matches are collected in array order, and out[0] is the earliest. The
// previous content of out is dropped, even when nothing is found.
bool Chore::FindResourcesByName(const Symbol& name, DArray<int32_t>& out) const
{
    out.Clear();
    for (int32_t i = 0; i < mResources.GetSize(); ++i)
        if (mResources[i]->mResName == name)
            out.Add(i);
    return out.GetSize() > 0;
}

ChoreAgent* Chore::GetAgent(int32_t index) const
{
    return index >= 0 && index < mAgents.GetSize() ? mAgents[index].Get() : nullptr;
}

// Hashes the current agent name for each comparison, so a rename needs no second value kept in
// step. Gives the first match or -1.
int32_t Chore::FindAgent(const Symbol& name) const
{
    for (int32_t i = 0; i < mAgents.GetSize(); ++i)
        if (Symbol(mAgents[i]->mAgentName) == name)
            return i;
    return -1;
}

int32_t Chore::FindOwnAgent() const
{
    for (int32_t i = 0; i < mAgents.GetSize(); ++i)
        if (mAgents[i]->mFlags.mFlags & ChoreAgent::eFlag_OwnAgent)
            return i;
    return -1;
}

// Adds to whatever out already holds. The return value counts the agents of this chore, not the
// entries of out.
int32_t Chore::GetAgentNames(DCArray<String>& out) const
{
    for (int32_t i = 0; i < mAgents.GetSize(); ++i)
        Append(out, mAgents[i]->mAgentName);
    return mAgents.GetSize();
}

// An agent that already has the name is returned instead of a second one, so names stay unique
// among agents added this way. Gives -1 when the array cannot grow.
int32_t Chore::AddAgent(const String& name)
{
    const int32_t found = FindAgent(Symbol(name));
    if (found >= 0)
        return found;
    auto* pAgent = new ChoreAgent();
    if (!Append(mAgents, Ptr<ChoreAgent>(pAgent)))
    {
        delete pAgent;
        return -1;
    }
    pAgent->SetChore(this);
    pAgent->SetAgentName(name);
    // The count is a stored member beside the array and is brought up to date after each change.
    mNumAgents = mAgents.GetSize();
    return mAgents.GetSize() - 1;
}

// Removes the agent alone; the resources it listed stay in the chore. The pointer is fetched
// first, because the array no longer has it by the time it is deleted.
void Chore::RemoveAgent(int32_t index)
{
    ChoreAgent* pAgent = GetAgent(index);
    if (!pAgent)
        return;
    mAgents.RemoveElement(index);
    mNumAgents = mAgents.GetSize();
    delete pAgent;
}

// Takes the resource out of the places that refer to it and deletes it last. The cut list goes
// first, then the array, then the agents' lists, which must follow the array's new numbering.
void Chore::RemoveResource(int32_t index)
{
    ChoreResource* pResource = GetResource(index);
    if (!pResource)
        return;
    if (pResource->mFlags.mFlags & ChoreResource::eFlag_CutChore)
    {
        for (int32_t i = 0; i < mCutResources.GetSize(); ++i)
            if (mCutResources[i].Get() == pResource)
            {
                mCutResources.RemoveElement(i);
                break;
            }
    }
    mResources.RemoveElement(index);
    // All agents are told, not just those that list the resource, because the indices above it
    // have shifted for each of them.
    for (int32_t i = 0; i < mAgents.GetSize(); ++i)
        mAgents[i]->OnResourceRemoved(index);
    delete pResource;
    mNumResources = mResources.GetSize();
}

// With eCreate_Reuse the first resource of that name is used; without it a new one is added even
// if the name is taken. For a nested chore the flags can also copy its agents into this chore and
// list the resource with the agents of the same names. Returns the index, or -1 when the array
// cannot grow.
int32_t Chore::FindOrCreateResource(const Symbol& name, MetaClassDescription* pType, int32_t flags)
{
    DArray<int32_t> found;
    int32_t index = FindResourcesByName(name, found) ? found[0] : -1;
    if (index < 0 || !(flags & eCreate_Reuse))
    {
        auto* pResource = new ChoreResource();
        if (!Append(mResources, Ptr<ChoreResource>(pResource)))
        {
            delete pResource;
            return -1;
        }
        mNumResources = mResources.GetSize();
        index = mResources.GetSize() - 1;
        // The chore and the agent mark have to be in place before SetResource runs, since the mark
        // decides whether an object is attached at all.
        pResource->SetChore(this);
        pResource->mbIsAgentResource = (flags & eCreate_AgentResource) != 0;
        pResource->SetResource(name, pType, false);
    }
    if ((flags & (eCreate_AddAgents | eCreate_AddToAgents)) && pType == GetMetaClassDescription<Chore>())
    {
        // Needs the nested chore itself to read its agents. If it cannot be had, this step is
        // skipped and the resource still stands.
        Handle<Chore> hChore(name);
        Chore* pNested = hChore.GetObject();
        if (pNested)
        {
            for (int32_t i = 0; i < pNested->GetNumAgents(); ++i)
            {
                const String& agentName = pNested->mAgents[i]->mAgentName;
                if (flags & eCreate_AddAgents)
                {
                    // The agent "default", in any case, is carried over only on request. The
                    // FindAgent test leaves agents this chore already has alone.
                    const bool isDefault = ChoreEqualsNoCase(agentName, "default");
                    if ((!isDefault || (flags & eCreate_IncludeDefault)) && FindAgent(Symbol(agentName)) < 0)
                        AddAgent(agentName);
                }
                // Comes after the adding step, so with both flags set an agent created a moment
                // ago is found here and gets the resource too.
                if (flags & eCreate_AddToAgents)
                {
                    const int32_t own = FindAgent(Symbol(agentName));
                    if (own >= 0)
                        mAgents[own]->AddResource(index);
                }
            }
        }
    }
    return index;
}

// Gives the latest end among the enabled resources. A last block ending at 4.0 and a last key at
// 5.5 give 5.5; a chore without enabled resources gives 0.
float Chore::ComputeLength() const
{
    float length = 0.0f;
    for (int32_t i = 0; i < mResources.GetSize(); ++i)
    {
        const ChoreResource& resource = *mResources[i];
        if (!resource.mbEnabled)
            continue;
        // Reads only the last block, which relies on the blocks being in time order, as
        // GetStartTime does with the first.
        if (resource.mBlocks.GetSize() > 0)
            length = std::max(length, resource.mBlocks[resource.mBlocks.GetSize() - 1].mEndTime);
        const DCArray<Ptr<AnimationValueInterfaceBase>>& values = resource.mControlAnimation.mValues;
        for (int32_t v = 0; v < values.GetSize(); ++v)
            if (values[v])
                length = std::max(length, values[v]->GetLastKeyTime());
    }
    return length;
}

// A positive length is taken as it is; zero or less asks for a length worked out from the content.
// The value -2 also forbids shrinking: with an old length of 10 and content of 7, -2 keeps 10
// while -1 gives 7.
void Chore::SetLength(float length)
{
    if (length > 0.0f)
    {
        mLength = length;
        return;
    }
    const float old = mLength;
    mLength = ComputeLength();
    if (length == -2.0f && old > mLength)
        mLength = old;
}

// For a cut this can be null, since the destructor of the base chore and Clear both reset the
// pointer. Other chores answer with themselves.
Chore* Chore::GetBaseChore()
{
    return (mFlags.mFlags & eFlag_Cut) ? mpBaseChore : this;
}

// A cut passes the question to its base, and so on up to a chore that is no cut or has no base.
// That chore takes its first cut marked as master that really holds a chore, and answers with
// itself when there is none.
Chore* Chore::GetMasterCut()
{
    if ((mFlags.mFlags & eFlag_Cut) && mpBaseChore)
        return mpBaseChore->GetMasterCut();
    for (int32_t i = 0; i < mCutResources.GetSize(); ++i)
    {
        ChoreResource* pResource = mCutResources[i].Get();
        if (!(pResource->mFlags.mFlags & ChoreResource::eFlag_MasterCut))
            continue;
        if (Chore* pCut = CutChoreOf(pResource))
            return pCut;
    }
    return this;
}

// Empties the chore but keeps the object. The embedded cuts are cleared first, while their
// resources still hold them, and the cut list is emptied before the resources are deleted.
void Chore::Clear()
{
    mpBaseChore = nullptr;
    for (int32_t i = 0; i < mCutResources.GetSize(); ++i)
    {
        Chore* pCut = CutChoreOf(mCutResources[i].Get());
        // Leaves out a cut that turns out to be this very chore, which would otherwise call Clear
        // on itself without end.
        if (pCut && pCut != this)
            pCut->Clear();
    }
    mCutResources.Clear();
    // Going through RemoveResource keeps the agents' lists and the count right after every step,
    // so no agent is left with an index to a deleted resource.
    while (mResources.GetSize() > 0)
        RemoveResource(0);
    while (mAgents.GetSize() > 0)
        RemoveAgent(0);
}

// Notes the record under which the chore is registered; ChoreLoadDependents locks it while it
// works.
void Chore::SetRuntimeHandle(Handle<Chore> handle)
{
    mpHandleObjectInfo = handle.GetHandleObjectInfo();
}

// The resources and agents are not described members, so they are stored here by hand behind the
// members, resources first. When a read fails halfway, what was read so far stays in the chore's
// arrays and is freed with the chore.
int32_t Chore::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                       void* pUserData)
{
    auto* pChore = static_cast<Chore*>(pObj);
    auto* pStream = static_cast<MetaStream*>(pUserData);
    if (!pChore || !pStream)
        return eMetaOp_Fail;
    MetaStream& stream = *pStream;
    const bool reading = stream.IsRead();
    if (!reading)
    {
        // The counts are written as members, so they must match the arrays before the member step;
        // the loops below run on them as well.
        pChore->mNumResources = pChore->mResources.GetSize();
        pChore->mNumAgents = pChore->mAgents.GetSize();
    }
    int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    if (result != eMetaOp_Succeed)
        return result;

    // Counts come from the file: one that cannot fit what is left of it (or below zero) cannot be
    // right and fails the load.
    const int32_t resourceCount = pChore->mNumResources;
    if (reading)
    {
        if (!MetaStreamCountFits(stream, resourceCount))
        {
            ConsoleLogf(0, kChannel, "Chore %s: %d resources do not fit the file\n", pChore->mName.c_str(), resourceCount);
            return eMetaOp_Fail;
        }
        // Room for all resources is made at once, so the appends in the loop need not grow the
        // array.
        if (!pChore->mResources.Reserve(pChore->mResources.GetSize() + resourceCount))
            return eMetaOp_OutOfMemory;
    }
    MetaClassDescription* pResourceDesc = GetMetaClassDescription<ChoreResource>();
    for (int32_t k = 0; k < resourceCount; ++k)
    {
        ChoreResource* pResource = nullptr;
        if (reading)
        {
            pResource = new ChoreResource();
            if (!Append(pChore->mResources, Ptr<ChoreResource>(pResource)))
            {
                delete pResource;
                return eMetaOp_OutOfMemory;
            }
            // Has to come before the resource is read, because an embedded cut is given this
            // pointer as its parent during that read.
            pResource->SetChore(pChore);
        }
        else
        {
            pResource = pChore->mResources[k].Get();
        }
        result = Meta::PerformSerialize(pResource, pResourceDesc, nullptr, stream);
        if (result != eMetaOp_Succeed)
            return result;
        // The cut list is not stored but rebuilt from the flag. It points at the same resource
        // objects as mResources.
        if (reading && (pResource->mFlags.mFlags & ChoreResource::eFlag_CutChore))
            Append(pChore->mCutResources, Ptr<ChoreResource>(pResource));
    }
    if (reading)
        pChore->mNumResources = pChore->mResources.GetSize();

    const int32_t agentCount = pChore->mNumAgents;
    if (reading)
    {
        if (!MetaStreamCountFits(stream, agentCount))
        {
            ConsoleLogf(0, kChannel, "Chore %s: %d agents do not fit the file\n", pChore->mName.c_str(), agentCount);
            return eMetaOp_Fail;
        }
        if (!pChore->mAgents.Reserve(pChore->mAgents.GetSize() + agentCount))
            return eMetaOp_OutOfMemory;
    }
    MetaClassDescription* pAgentDesc = GetMetaClassDescription<ChoreAgent>();
    for (int32_t i = 0; i < agentCount; ++i)
    {
        ChoreAgent* pAgent = nullptr;
        if (reading)
        {
            pAgent = new ChoreAgent();
            if (!Append(pChore->mAgents, Ptr<ChoreAgent>(pAgent)))
            {
                delete pAgent;
                return eMetaOp_OutOfMemory;
            }
        }
        else
        {
            pAgent = pChore->mAgents[i].Get();
        }
        result = Meta::PerformSerialize(pAgent, pAgentDesc, nullptr, stream);
        if (result != eMetaOp_Succeed)
            return result;
        // The pointer to the chore is described as not serialized, so it has to be set here.
        pAgent->SetChore(pChore);
        // All resources are in place by now, so the check is final: with three resources, index 2
        // passes and index 3 fails the load.
        if (reading)
        {
            // Agents name resources by index only: an index outside the array is a broken file.
            for (int32_t index : pAgent->mResources)
                if (index < 0 || index >= pChore->mResources.GetSize())
                {
                    ConsoleLogf(0, kChannel, "Chore %s: agent %s names resource %d of %d\n", pChore->mName.c_str(),
                                pAgent->mAgentName.c_str(), index, pChore->mResources.GetSize());
                    return eMetaOp_Fail;
                }
        }
    }
    if (reading)
        pChore->mNumAgents = pChore->mAgents.GetSize();
    return eMetaOp_Succeed;
}

namespace
{
// Reports the stored length and does not work it out again, so a change to the content shows only
// after SetLength.
int32_t ChoreGetLength(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (pObj && pUserData)
        *static_cast<float*>(pUserData) = static_cast<Chore*>(pObj)->mLength;
    return eMetaOp_Succeed;
}

int32_t ChoreLoadDependents(void* pObj, MetaClassDescription*, MetaMemberDescription*, void*)
{
    auto* pChore = static_cast<Chore*>(pObj);
    if (!pChore)
        return eMetaOp_Fail;
    // The record stays locked while the resources load further objects, and the same lock is given
    // back after the loop. A chore without a record does the same work without it.
    HandleObjectInfo* pInfo = pChore->mpHandleObjectInfo;
    if (pInfo)
        pInfo->AdjustLockCount(1);
    for (int32_t i = 0; i < pChore->GetNumResources(); ++i)
        pChore->mResources[i]->LoadDependentResources();
    if (pInfo)
        pInfo->AdjustLockCount(-1);
    return eMetaOp_Succeed;
}

int32_t ChoreSetName(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (pObj && pUserData)
        static_cast<Chore*>(pObj)->mName = *static_cast<const String*>(pUserData);
    return eMetaOp_Succeed;
}

// The general checksum sees only described members, and for the resources and agents that means
// just their counts. Their content is added here in array order to the same running value. A
// failure is kept in the result, but the rest is still visited.
int32_t ChoreStateCrc(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    int32_t result = Meta::MetaOperation_StateCrc(pObj, pDesc, pMember, pUserData);
    auto* pChore = static_cast<Chore*>(pObj);
    if (!pChore)
        return result;
    for (int32_t i = 0; i < pChore->GetNumResources(); ++i)
        if (Meta::PerformOperation(pChore->mResources[i].Get(), GetMetaClassDescription<ChoreResource>(), nullptr,
                                   eMetaOpStateCrc, &Meta::MetaOperation_StateCrc, pUserData) == eMetaOp_Fail)
            result = eMetaOp_Fail;
    for (int32_t i = 0; i < pChore->GetNumAgents(); ++i)
        if (Meta::PerformOperation(pChore->mAgents[i].Get(), GetMetaClassDescription<ChoreAgent>(), nullptr,
                                   eMetaOpStateCrc, &Meta::MetaOperation_StateCrc, pUserData) == eMetaOp_Fail)
            result = eMetaOp_Fail;
    return result;
}

// Reaches the resources and agents by hand, as the checksum does, because no described member
// leads to them. Only the result for the chore itself is returned.
int32_t ChoreCollect(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    int32_t result = CollectObjectsOfType(pObj, pDesc, pMember, pUserData);
    auto* pChore = static_cast<Chore*>(pObj);
    if (!pChore)
        return result;
    for (int32_t i = 0; i < pChore->GetNumResources(); ++i)
        Meta::PerformOperation(pChore->mResources[i].Get(), GetMetaClassDescription<ChoreResource>(), nullptr,
                               eMetaOpCollectObjectsOfType, &CollectObjectsOfType, pUserData);
    for (int32_t i = 0; i < pChore->GetNumAgents(); ++i)
        Meta::PerformOperation(pChore->mAgents[i].Get(), GetMetaClassDescription<ChoreAgent>(), nullptr,
                               eMetaOpCollectObjectsOfType, &CollectObjectsOfType, pUserData);
    return result;
}

int32_t ChorePreload(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* pChore = static_cast<Chore*>(pObj);
    // A missing time counts as 0. Each resource then adds its own start time to it.
    const float time = pUserData ? *static_cast<const float*>(pUserData) : 0.0f;
    for (int32_t i = 0; pChore && i < pChore->GetNumResources(); ++i)
        pChore->mResources[i]->Preload(time);
    return eMetaOp_Succeed;
}

// A scene played by a chore lasts a second.
int32_t SceneGetLength(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (pUserData)
        *static_cast<float*>(pUserData) = 1.0f;
    return eMetaOp_Succeed;
}

// The user data is the record the chore is being registered under. It is noted only after the
// general step has succeeded, so a failed registration leaves the pointer as it was.
int32_t ChoreRegisterEmbedded(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    const int32_t result = Meta::MetaOperation_RegisterEmbedded(pObj, pDesc, pMember, pUserData);
    if (result == eMetaOp_Succeed && pObj)
        static_cast<Chore*>(pObj)->mpHandleObjectInfo = static_cast<HandleObjectInfo*>(pUserData);
    return result;
}
} // namespace

// The chore is not const because writing changes it: the counts are refreshed, and each resource
// gets the current version and may lose its embedded mark.
bool WriteChore(MetaStream& stream, Chore& chore)
{
    return MetaSerialize::SerializeObject(stream, &chore, GetMetaClassDescription<Chore>()) == eMetaOp_Succeed;
}

void RegisterChoreTypes()
{
    // These answer for types without an operation of their own. SetResource relies on the first
    // and the last: a plain type still gets its two curves, and a length of 0.
    Meta::SetDefaultOperation(eMetaOp2, &DefaultAddControlValues);
    Meta::SetDefaultOperation(eMetaOp3, &DefaultAddToChoreInst);
    Meta::SetDefaultOperation(eMetaOp8, &DefaultCreateKeyframedValue);
    Meta::SetDefaultOperation(eMetaOp11, &DefaultGetLength);
    // The results of these calls are dropped; they are made for their effect of setting up the
    // descriptions. The loader looks up embedded types by symbol and fails the resource when it
    // finds no description.
    GetMetaClassDescription<Chore>();
    GetMetaClassDescription<Handle<Chore>>();
    GetMetaClassDescription<ChoreResource>();
    GetMetaClassDescription<ChoreAgent>();
    GetMetaClassDescription<Chore::EnumExtentsMode>();
    GetMetaClassDescription<WalkPath>();
    GetMetaClassDescription<Map<Symbol, WalkPath>>();
    GetMetaClassDescription<TransitionMap>();
    GetMetaClassDescription<Handle<TransitionMap>>();
    GetMetaClassDescription<PerAgentClipResourceFilter>();
    GetMetaClassDescription<ResourceGroupInfo>();
    AnimationMixing::RegisterHandleMixer<TransitionMap>();
    AnimationMixing::RegisterHandleMixer<ResourceGroupInfo>();
    GetMetaClassDescription<ActingOverridablePropOwner>();
    GetMetaClassDescription<ResourceGroups>();
    GetMetaClassDescription<StyleGuide>();
    GetMetaClassDescription<Handle<StyleGuide>>();
    GetMetaClassDescription<ActingPaletteClass>();
    GetMetaClassDescription<ActingPalette>();
    GetMetaClassDescription<ActingResource>();
    GetMetaClassDescription<ActingPaletteGroup>();
    GetMetaClassDescription<List<ActingPaletteGroup::ActingPaletteTransition>>();
    GetMetaClassDescription<DCArray<Ptr<ActingResource>>>();
    GetMetaClassDescription<ActorAgentMapper>();
    AnimationMixing::RegisterHandleMixer<ActorAgentMapper>();
    GetMetaClassDescription<Style>();
    MetaClassDescription* pScene = GetMetaClassDescription<Scene>();
    // A scene thus gets no time or contribution curve when SetResource points at it, and the next
    // line gives it a fixed length.
    RegisterNoControlValueType(pScene);
    pScene->AddOperation(eMetaOp11, &SceneGetLength);
    ChoreInstance::Install();
}

// Gives the type an operation 2 of its own that succeeds without adding curves, in place of the
// default. A null type is ignored.
void RegisterNoControlValueType(MetaClassDescription* pType)
{
    if (pType)
        pType->AddOperation(eMetaOp2, &AddNoControlValues);
}

// ---- Descriptions ----

META_DESCRIBE(ActorAgentBinding)
{
    b.Name("ActorAgentBinding");
    b.Member("mActorName", &ActorAgentBinding::mActorName);
}

META_DESCRIBE(ChoreResource::Block)
{
    b.Name("ChoreResource::Block");
    b.Member("mStartTime", &ChoreResource::Block::mStartTime);
    b.Member("mEndTime", &ChoreResource::Block::mEndTime);
    b.Member("mbLoopingBlock", &ChoreResource::Block::mbLoopingBlock);
    b.Member("mScale", &ChoreResource::Block::mScale);
    b.Member("mbSelected", &ChoreResource::Block::mbSelected, MemberFlag_NotSerialized);
}

META_DESCRIBE(ChoreResource)
{
    using R = ChoreResource;
    b.Name("ChoreResource");
    // The back pointer is described but not stored; the chore sets it on each resource it creates
    // or reads.
    b.MemberAt("mpChore", MetaMemberOffset(&R::mpChore), GetMetaClassDescription<Ptr<PtrBase>>(), MemberFlag_NotSerialized);
    b.Member("mVersion", &R::mVersion);
    b.Member("mResName", &R::mResName);
    b.Member("mResLength", &R::mResLength);
    b.Member("mPriority", &R::mPriority);
    b.Member("mFlags", &R::mFlags);
    b.Member("mResourceGroup", &R::mResourceGroup);
    b.Member("mhObject", &R::mhObject);
    b.Member("mControlAnimation", &R::mControlAnimation);
    b.Member("mBlocks", &R::mBlocks);
    b.Member("mbNoPose", &R::mbNoPose);
    b.Member("mbEmbedded", &R::mbEmbedded);
    b.Member("mbEnabled", &R::mbEnabled);
    b.Member("mbIsAgentResource", &R::mbIsAgentResource);
    b.Member("mbViewGraphs", &R::mbViewGraphs);
    b.Member("mbViewEmptyGraphs", &R::mbViewEmptyGraphs);
    b.Member("mbViewProperties", &R::mbViewProperties);
    b.Member("mbViewResourceGroups", &R::mbViewResourceGroups);
    b.Member("mResourceProperties", &R::mResourceProperties);
    b.Member("mResourceGroupInclude", &R::mResourceGroupInclude);
    b.Member("mAAStatus", &R::mAAStatus, MemberFlag_EnumInt);
    // Replaces the general serialization, so that the data of an embedded object can follow the
    // members.
    b.Operation(eMetaOpSerialize, &R::MetaOperation_Serialize);
}

META_DESCRIBE(ChoreAgent::Attachment)
{
    using A = ChoreAgent::Attachment;
    b.Name("ChoreAgent::Attachment");
    b.Member("mbDoAttach", &A::mbDoAttach);
    b.Member("mAttachTo", &A::mAttachTo, MemberFlag_0x1000);
    b.Member("mAttachToNode", &A::mAttachToNode);
    b.Member("mAttachPos", &A::mAttachPos);
    b.Member("mAttachQuat", &A::mAttachQuat);
    b.Member("mbAttachPreserveWorldPos", &A::mbAttachPreserveWorldPos);
    b.Member("mbLeaveAttachedWhenComplete", &A::mbLeaveAttachedWhenComplete);
}

META_DESCRIBE(ChoreAgent)
{
    using A = ChoreAgent;
    b.Name("ChoreAgent");
    b.MemberAt("mpChore", MetaMemberOffset(&A::mpChore), GetMetaClassDescription<Ptr<PtrBase>>(), MemberFlag_NotSerialized);
    b.Member("mAgentName", &A::mAgentName);
    b.Member("mFlags", &A::mFlags);
    b.Member("mResources", &A::mResources);
    b.Member("mAttachment", &A::mAttachment);
    b.Member("mAABinding", &A::mAABinding);
    b.Member("mAgentEnabledRule", &A::mAgentEnabledRule);
    b.Operation(eMetaOpSerialize, &Meta::MetaOperation_Serialize);
    b.Operation(eMetaOpLoadDependentResources, &ReturnOne);
}

META_DESCRIBE(Chore::EnumExtentsMode)
{
    DescribeEnumWrapper(b, "Chore::EnumExtentsMode", kChoreExtentsModeValues);
}

// The arrays of resources, agents and cuts are not listed here. Serialization, checksum,
// collecting and preloading therefore reach them through the chore's own operations, and a new
// owned array would need the same care in each. Members marked NoStateCrc, such as the editor
// properties, are meant to stay out of the checksum.
void MetaDescriber<Chore>::Describe(MetaBuilder<Chore>& b)
{
    b.Name("Chore");
    b.Extension("chore");
    b.Member("mName", &Chore::mName);
    b.Member("mFlags", &Chore::mFlags);
    b.Member("mLength", &Chore::mLength);
    b.Member("mNumResources", &Chore::mNumResources);
    b.Member("mNumAgents", &Chore::mNumAgents);
    b.Member("mEditorProps", &Chore::mEditorProps, MemberFlag_NoStateCrc);
    b.Member("mChoreSceneFile", &Chore::mChoreSceneFile);
    b.Member("mRenderDelay", &Chore::mRenderDelay, MemberFlag_NoStateCrc);
    b.Member("mSynchronizedToLocalization", &Chore::mSynchronizedToLocalization);
    b.Member("mDependencies", &Chore::mDependencies, MemberFlag_NoStateCrc);
    b.Member("mToolProps", &Chore::mToolProps, MemberFlag_NoStateCrc | MemberFlag_0x20);
    b.Member("mWalkPaths", &Chore::mWalkPaths);
    b.Operation(eMetaOp11, &ChoreGetLength);
    b.Operation(eMetaOp3, &ChoreAddToChoreInst);
    b.Operation(eMetaOpLoadDependentResources, &ChoreLoadDependents);
    b.Operation(eMetaOp22, &ChoreSetName);
    b.Operation(eMetaOpStateCrc, &ChoreStateCrc);
    b.Operation(eMetaOpSerialize, &Chore::MetaOperation_Serialize);
    b.Operation(eMetaOpSerializeFinish, &Meta::MetaOperation_SerializeFinish);
    b.Operation(eMetaOpRegisterEmbedded, &ChoreRegisterEmbedded);
    b.Operation(eMetaOpCollectObjectsOfType, &ChoreCollect);
    b.Operation(eMetaOp54, &ChorePreload);
}
