/*
 * Keeps one palette of gestures: its timing defaults, the resources it owns, a random pick that
 * avoids repeats, copying, and stream loading and saving. AddResource creates each resource with
 * the palette's own property values as parent, and the palette frees it again. ChooseResource only
 * proposes an index; nothing is recorded until MarkResourceUsed is given that index and sets the
 * played flag and last choice which the next pick reads. On loading, MetaOperation_Serialize fills
 * the palette and MetaOperation_SerializeFinish then links the resources to its property values.
 */
#include "chore/ActingPalette.h"

#include "streams/MetaStreamCounts.h"
#include "core/Console.h"
#include "core/XorShift128.h"
#include "meta/EnumWrapper.inl"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"
#include "meta/SmallEngineTypes.h"
#include "platform/EngineLife.h"
#include "resources/HandleObjectInfo.h"
#include "resources/PropertySet.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/ResourceAddress.h"

namespace
{
// The numbers must stay equal to the enumerators in the class. Each enum's describe block passes
// the row count as a literal 3, so a new row needs that count raised too.
const MetaEnumValue kActiveDuringValues[] = {{"always", 1}, {"talking", 2}, {"listening", 3}};
const MetaEnumValue kEndRelativeToValues[] = {{"beginning", 1}, {"end", 2}, {"transition", 3}};
const MetaEnumValue kEndOffsetRelativeToValues[] = {{"langres", 1}, {"mood", 2}, {"both", 3}};

// Reads a first-gesture delay pair; a missing key gives 0.
void ReadDelayPair(const char* minKey, const char* maxKey, TRange<float>& out)
{
    PropertySet* pPrefs = GameEngine::GetPrefsSet();
    if (!pPrefs)
        return;
    float minimum = 0.0f, maximum = 0.0f;
    pPrefs->GetKeyValue(Symbol(minKey), minimum, true);
    pPrefs->GetKeyValue(Symbol(maxKey), maximum, true);
    out.min = minimum;
    out.max = maximum;
}

String AnimOrChoreText(AnimOrChore& value)
{
    String text;
    Meta::PerformOperation(&value, GetMetaClassDescription<AnimOrChore>(), eMetaOpToString, &text);
    return text;
}

} // namespace

void ReportFailedDependants(const char* name)
{
    ConsolePrintf("\"%s\": Failed to load all dependant resources.\n", name);
}

void ReportFailedDependantsIfNamed(void* pObj, MetaClassDescription* pDesc)
{
    // Three sources are tried in order: the type's own name operation, the meta system's default
    // for it, and finally ObjectToStringDefault. A null description goes straight to the second.
    MetaOperation nameOf = pDesc ? pDesc->GetOperation(eMetaOpGetObjectName) : nullptr;
    if (!nameOf)
        nameOf = Meta::GetDefaultOperation(eMetaOpGetObjectName);
    if (!nameOf)
        nameOf = &ObjectToStringDefault;
    String name;
    if (nameOf(pObj, pDesc, nullptr, &name) != eMetaOp_Fail)
        ReportFailedDependants(name.c_str());
}

// ---- ActingResource ----

MetaClassDescription* ActingResource::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<ActingResource>();
}

// Copies the overridden values and the gesture reference. mRuntimeFlags stays as the destination
// has it, so a freshly added copy counts as not yet played.
void ActingResource::CopyInto(ActingResource& destination, const Handle<PropertySet>& hNewParent) const
{
    CopyOverridesTo(destination, hNewParent);
    destination.mResource = mResource;
}

// ---- ActingPalette ----

ActingPalette::ActingPalette()
{
    SetDefaults();
}

ActingPalette::ActingPalette(int32_t groupUID)
{
    SetDefaults();
    mGroupMembershipUID = groupUID;
}

ActingPalette::~ActingPalette()
{
    RemoveAllResources();
}

MetaClassDescription* ActingPalette::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<ActingPalette>();
}

// Resets timing, name and switches and forgets the last choice. The resource list, the group
// membership and mFlags are not touched, so calling this on a filled palette keeps its gestures.
void ActingPalette::SetDefaults()
{
    mTimeBetweenActions = TRange<float>(2.0f, 10.0f);
    mName.assign("please enter palette name");
    mFirstActionDelayRange = TRange<float>(0.0f, 0.0f);
    mSpilloutBufPreRange = TRange<float>(0.0f, 0.0f);
    mSpilloutBufPostRange = TRange<float>(0.0f, 0.0f);
    mLatestStartOffsetRange = TRange<float>(0.0f, 0.0f);
    mFirstActionEndRel.mVal = EnumEndRelativeTo::beginning;
    mEndOffsetRel.mVal = EnumEndOffsetRelativeTo::langres;
    mLatestStartOffsetRel.mVal = EnumEndOffsetRelativeTo::langres;
    mActiveDuring.mVal = EnumActiveDuring::talking;
    mOverrunAllowed = 1;
    mMoodOverrunAllowed = 1;
    mDisableAct = 0;
    mJunket = 1;
    mLastChosen = -1;
    // The range was zeroed above, so without a preference set the first delay is 0 to 0. The
    // talking keys match the mActiveDuring value just set.
    if (GameEngine::GetPrefsSet())
    {
        PropertySet* pPrefs = GameEngine::GetPrefsSet();
        pPrefs->GetKeyValue(Symbol("Default min delay for first talking gesture"), mFirstActionDelayRange.min, true);
        pPrefs->GetKeyValue(Symbol("Default max delay for first talking gesture"), mFirstActionDelayRange.max, true);
    }
}

// Replaces only the delay range; mActiveDuring is not changed, so a caller that switches it must
// set it separately. Values outside 1 to 3 give 0 to 0.
void ActingPalette::SetDefaultFirstActionDelay(int32_t activeDuring)
{
    if (!GameEngine::GetPrefsSet())
        return;
    switch (activeDuring)
    {
    case EnumActiveDuring::always:
        ReadDelayPair("Default min delay for first always gesture", "Default max delay for first always gesture",
                      mFirstActionDelayRange);
        break;
    case EnumActiveDuring::talking:
        ReadDelayPair("Default min delay for first talking gesture", "Default max delay for first talking gesture",
                      mFirstActionDelayRange);
        break;
    case EnumActiveDuring::listening:
        ReadDelayPair("Default min delay for first listening gesture", "Default max delay for first listening gesture",
                      mFirstActionDelayRange);
        break;
    default:
        mFirstActionDelayRange = TRange<float>(0.0f, 0.0f);
        break;
    }
}

// Appends a new resource chained to this palette's property values. The palette owns the result:
// callers must not delete it, and the pointer dangles once the resource is removed. Null means the
// array did not take it.
ActingResource* ActingPalette::AddResource(const Symbol& name, MetaClassDescription* pType)
{
    auto* pResource = new ActingResource(GetOverridableValues());
    if (!mResourcePtrs.Add(Ptr<ActingResource>(pResource)))
    {
        delete pResource;
        return nullptr;
    }
    // With a null type the reference is left unset. MetaOperation_Serialize uses this to get a
    // blank entry that it then fills from the stream.
    if (pType)
        pResource->mResource.SetFromName(ResourceAddress(name, eResourceScheme_Locator), pType);
    return pResource;
}

// Removes every resource with this name, not just the first. The index advances only when nothing
// was removed, because the next element slides into the gap: after removing slot 1 of 3, the old
// slot 2 is tested as slot 1.
void ActingPalette::RemoveResource(const Symbol& name)
{
    for (int32_t i = 0; i < mResourcePtrs.GetSize();)
    {
        ActingResource* pResource = mResourcePtrs[i].Get();
        if (pResource && pResource->mResource.GetName() == name)
        {
            delete pResource;
            // The element still holds the freed address at this point. That works because
            // PtrAdjustRefCount for this type is empty and does not reach through the pointer.
            mResourcePtrs.RemoveElement(i);
            if (mLastChosen >= mResourcePtrs.GetSize())
                mLastChosen = -1;
        }
        else
        {
            ++i;
        }
    }
}

void ActingPalette::RemoveAllResources()
{
    for (Ptr<ActingResource>& p : mResourcePtrs)
        delete p.Get();
    mResourcePtrs.Clear();
    mLastChosen = -1;
}

ActingResource* ActingPalette::FindResource(const Symbol& name) const
{
    for (const Ptr<ActingResource>& p : mResourcePtrs)
        if (p && p->mResource.GetName() == name)
            return p.Get();
    return nullptr;
}

bool ActingPalette::AnyResourceLoaded() const
{
    for (const Ptr<ActingResource>& p : mResourcePtrs)
        if (p && p->mResource.EnsureLoaded())
            return true;
    return false;
}

// Picks at random among the resources whose played flag is clear. The pick itself is not marked,
// so two calls with no MarkResourceUsed between them draw from the same candidates.
int32_t ActingPalette::ChooseResource()
{
    const int32_t count = mResourcePtrs.GetSize();
    // Without resources there is nothing to offer (and no remainder to take).
    if (count == 0)
        return -1;
    for (int pass = 0; pass < 2; ++pass)
    {
        // Example: with 3 resources all played and a last choice of 2, pass 0 finds no candidate
        // and resets the flags; pass 1 finds 0, 1 and 2, drops 2 and picks 0 or 1. A lone resource
        // is exempt, since dropping it would leave nothing to pick.
        DCArray<int32_t> candidates;
        candidates.Reserve(count);
        for (int32_t i = 0; i < count; ++i)
            if (!(mResourcePtrs[i]->mRuntimeFlags & ActingResource::kPlayed))
                candidates.Add(i);
        // A new cycle never starts with the gesture that ended the last one.
        if (candidates.GetSize() == count && count > 1)
            for (int32_t k = 0; k < candidates.GetSize(); ++k)
                if (candidates[k] == mLastChosen)
                {
                    candidates.RemoveElement(k);
                    break;
                }
        if (candidates.GetSize() == 0)
        {
            ResetResourceUsage();
            continue;
        }
        const uint32_t r = XorShift128::Shared().Next();
        return candidates[int32_t(r % uint32_t(candidates.GetSize()))];
    }
    return -1;
}

// Records a pick: the flag takes the resource out of the rest of this cycle, and the index keeps
// it from opening the next. An index out of range, including the -1 ChooseResource gives for an
// empty palette, returns null and changes nothing.
ActingResource* ActingPalette::MarkResourceUsed(int32_t index)
{
    if (index < 0 || index >= mResourcePtrs.GetSize())
        return nullptr;
    ActingResource* pResource = mResourcePtrs[index].Get();
    pResource->mRuntimeFlags |= ActingResource::kPlayed;
    mLastChosen = index;
    return pResource;
}

// mLastChosen is kept, because ChooseResource needs it to avoid a repeat across the cycle
// boundary.
void ActingPalette::ResetResourceUsage()
{
    for (Ptr<ActingResource>& p : mResourcePtrs)
        p->mRuntimeFlags &= ~ActingResource::kPlayed;
}

// Gives the destination its own resource objects and a new ID from the generator; a caller that
// wants the source's ID must write it back afterwards, as ActingPaletteClass does. The destination
// must be a different object, because its resources are deleted before the source's are read.
void ActingPalette::CopyInto(ActingPalette& destination, UID::Generator& generator, const Handle<PropertySet>& hNewParent) const
{
    CopyOverridesTo(destination, hNewParent);
    destination.miUniqueID = generator.GetNextID(true);
    destination.mName = mName;
    destination.mTimeBetweenActions = mTimeBetweenActions;
    destination.mFirstActionDelayRange = mFirstActionDelayRange;
    destination.mActiveDuring = mActiveDuring;
    destination.mGroupMembershipUID = mGroupMembershipUID;
    destination.mSpilloutBufPreRange = mSpilloutBufPreRange;
    destination.mSpilloutBufPostRange = mSpilloutBufPostRange;
    destination.mLatestStartOffsetRange = mLatestStartOffsetRange;
    destination.mFirstActionEndRel = mFirstActionEndRel;
    destination.mEndOffsetRel = mEndOffsetRel;
    destination.mLatestStartOffsetRel = mLatestStartOffsetRel;
    destination.mMoodOverrunAllowed = mMoodOverrunAllowed;
    destination.mOverrunAllowed = mOverrunAllowed;
    destination.RemoveAllResources();
    // Taken after the old resources went, which forgets the destination's own choice.
    destination.mLastChosen = mLastChosen;
    for (const Ptr<ActingResource>& p : mResourcePtrs)
    {
        // Asked of the record as it is: duplicating a palette loads none of its gestures.
        HandleObjectInfo* pAnim = p->mResource.mhAnim.GetHandleObjectInfo();
        // The type only sets up the new entry, since p->CopyInto below replaces the whole
        // reference. An animation handle without an object pointer passes as a chore until then.
        MetaClassDescription* pType =
            pAnim && pAnim->GetObjectPointer() ? AnimOrChore::GetAnimationType() : AnimOrChore::GetChoreType();
        ActingResource* pCopy = destination.AddResource(p->mResource.GetName(), pType);
        if (pCopy)
            p->CopyInto(*pCopy, destination.GetOverridableValues());
    }
    // The copy keeps the index only when it still names a resource.
    if (destination.mLastChosen >= destination.mResourcePtrs.GetSize())
        destination.mLastChosen = -1;
}

// Stream layout: the described members, then a resource count, then each resource. The description
// keeps mResourcePtrs out of the member walk, so the array is stored here.
int32_t ActingPalette::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                               void* pUserData)
{
    auto* pPalette = static_cast<ActingPalette*>(pObj);
    auto* pStream = static_cast<MetaStream*>(pUserData);
    if (!pPalette || !pStream)
        return eMetaOp_Fail;
    MetaStream& stream = *pStream;
    // Set before the member walk so that the written mFlags holds the bit. Reading can replace
    // mFlags, hence the second setting after the walk.
    if (stream.IsWrite())
        pPalette->mFlags.mFlags |= 1;
    int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    if (result != eMetaOp_Succeed)
        return result;
    pPalette->mFlags.mFlags |= 1;

    int32_t count = pPalette->mResourcePtrs.GetSize();
    stream.SerializeInt32(&count);
    MetaClassDescription* pResourceDesc = ::GetMetaClassDescription<ActingResource>();
    if (stream.IsRead())
    {
        // The count comes from the stream, so it is checked before it drives any allocation.
        if (!MetaStreamCountFits(stream, count))
        {
            ConsoleLogf(0, "Acting", "Palette \"%s\": %d resources do not fit the file\n", pPalette->mName.c_str(), count);
            return eMetaOp_Fail;
        }
        for (int32_t i = 0; i < count; ++i)
        {
            ActingResource* pResource = pPalette->AddResource(Symbol(), nullptr);
            if (!pResource)
                return eMetaOp_OutOfMemory;
            result = Meta::PerformSerialize(pResource, pResourceDesc, nullptr, stream);
            if (result != eMetaOp_Succeed)
                return result;
        }
        return eMetaOp_Succeed;
    }
    for (int32_t i = 0; i < count; ++i)
    {
        result = Meta::PerformSerialize(pPalette->mResourcePtrs[i].Get(), pResourceDesc, nullptr, stream);
        if (result != eMetaOp_Succeed)
            return result;
    }
    return eMetaOp_Succeed;
}

// Finishes the base part, then each resource, and links each one to the palette's property values
// again. Only the base part's result is returned; those of the resources are dropped.
int32_t ActingPalette::MetaOperation_SerializeFinish(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* pPalette = static_cast<ActingPalette*>(pObj);
    if (!pPalette)
        return eMetaOp_Fail;
    // The cast matters because the operation takes a void pointer: it must receive the address of
    // the base part, which under multiple inheritance need not equal the palette's.
    int32_t result = ActingOverridablePropOwner::MetaOperation_SerializeFinish(
        static_cast<ActingOverridablePropOwner*>(pPalette), ::GetMetaClassDescription<ActingOverridablePropOwner>(), nullptr,
        pUserData);
    MetaClassDescription* pResourceDesc = ::GetMetaClassDescription<ActingResource>();
    for (Ptr<ActingResource>& p : pPalette->mResourcePtrs)
    {
        Meta::PerformSerializeFinish(p.Get(), pResourceDesc, nullptr, pUserData);
        p->SetParent(pPalette->GetOverridableValues());
    }
    return result;
}

// Tries every resource even after one has failed, so a single run reports all outright failures.
// Any result but success makes the palette fail; an empty palette succeeds.
int32_t ActingPalette::MetaOperation_LoadDependentResources(void* pObj, MetaClassDescription*, MetaMemberDescription*,
                                                            void* pUserData)
{
    auto* pPalette = static_cast<ActingPalette*>(pObj);
    if (!pPalette)
        return eMetaOp_Fail;
    bool all = true;
    for (Ptr<ActingResource>& p : pPalette->mResourcePtrs)
    {
        int32_t result = Meta::PerformOperation(&p->mResource, ::GetMetaClassDescription<AnimOrChore>(),
                                                eMetaOpLoadDependentResources, pUserData);
        if (result == eMetaOp_Fail)
            ReportFailedDependants(AnimOrChoreText(p->mResource).c_str());
        if (result != eMetaOp_Succeed)
            all = false;
    }
    return all ? eMetaOp_Succeed : eMetaOp_Fail;
}

// ---- Descriptions ----

// Owned pointers: described by name only, never serialised through the member walk.
META_DESCRIBE(Ptr<ActingResource>)
{
    b.Name("Ptr<ActingResource>");
    b.Flags(TypeFlag_NotSerialized);
}

META_DESCRIBE(Ptr<ActingPalette>)
{
    b.Name("Ptr<ActingPalette>");
    b.Flags(TypeFlag_NotSerialized);
}

META_DESCRIBE(ActingResource)
{
    b.Name("ActingResource");
    b.Base<ActingOverridablePropOwner>(MemberFlag_BaseClass);
    b.Member("mResource", &ActingResource::mResource);
}

META_DESCRIBE(ActingPalette::EnumActiveDuring)
{
    DescribeEnumWrapper(b, "ActingPalette::EnumActiveDuring", MetaEnumValues{kActiveDuringValues, 3});
}

META_DESCRIBE(ActingPalette::EnumEndRelativeTo)
{
    DescribeEnumWrapper(b, "ActingPalette::EnumEndRelativeTo", MetaEnumValues{kEndRelativeToValues, 3});
}

META_DESCRIBE(ActingPalette::EnumEndOffsetRelativeTo)
{
    DescribeEnumWrapper(b, "ActingPalette::EnumEndOffsetRelativeTo", MetaEnumValues{kEndOffsetRelativeToValues, 3});
}

META_DESCRIBE(ActingPalette)
{
    using P = ActingPalette;
    b.Name("ActingPalette");
    b.Base<ActingOverridablePropOwner>(MemberFlag_BaseClass);
    b.Base<UID::Owner>(MemberFlag_BaseClass);
    b.Member("mName", &P::mName);
    b.Member("mActiveDuring", &P::mActiveDuring);
    b.Member("mTimeBetweenActions", &P::mTimeBetweenActions);
    b.Member("mFirstActionDelayRange", &P::mFirstActionDelayRange);
    b.Member("mSpilloutBufPreRange", &P::mSpilloutBufPreRange);
    b.Member("mSpilloutBufPostRange", &P::mSpilloutBufPostRange);
    b.Member("mLatestStartOffsetRange", &P::mLatestStartOffsetRange);
    b.Member("mResourcePtrs", &P::mResourcePtrs, MemberFlag_NotSerialized);
    b.Member("mGroupMembershipUID", &P::mGroupMembershipUID);
    b.Member("mFlags", &P::mFlags);
    b.Member("mFirstActionEndRel", &P::mFirstActionEndRel);
    b.Member("mEndOffsetRel", &P::mEndOffsetRel);
    b.Member("mLatestStartOffsetRel", &P::mLatestStartOffsetRel);
    b.Member("mOverrunAllowed", &P::mOverrunAllowed);
    b.Member("mMoodOverrunAllowed", &P::mMoodOverrunAllowed);
    b.Member("mDisableAct", &P::mDisableAct);
    b.Member("mJunket", &P::mJunket);
    // mLastChosen and the resources' mRuntimeFlags have no member entries, so the state of the
    // random cycle is not saved.
    b.Operation(eMetaOpSerialize, &P::MetaOperation_Serialize);
    b.Operation(eMetaOpSerializeFinish, &P::MetaOperation_SerializeFinish);
    b.Operation(eMetaOpLoadDependentResources, &P::MetaOperation_LoadDependentResources);
    RegisterUIDOwnerType(typeid(ActingPalette), b.Description());
}
