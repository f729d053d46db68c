/*
 * Keeps acting settings in a lazily created property set and reads them through the chain of
 * parent sets. Nearly every accessor first makes sure the set exists and is linked to the parent
 * handle, then works on it by key. Scalar getters return a fallback without storing it, while the
 * range and resource-group getters return references and create a key that is found nowhere in the
 * chain. Copying and serialization move only the overrides: parent links are taken off and put
 * back around them, so the stored handle and the set's actual parent must be kept in step.
 */
#include "chore/ActingOverridablePropOwner.h"

#include <vector>

#include "meta/Enumerations.h"
#include "meta/Meta.h"
#include "resources/PropertySet.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

namespace ActingKeys
{
// These strings are the lookup keys themselves, turned into symbols at each access. Changing one
// means values stored under the old text are no longer found.
const char* const kPriority = "Priority";
const char* const kFadeTime = "Fade Time";
const char* const kPreDelay = "Pre-Delay";
const char* const kPostDelay = "Post-Delay";
const char* const kBlending = "Blending";
const char* const kResourceGroups = "Resource Groups";
const char* const kScaleRange = "Scale Range";
const char* const kContributionRange = "Contribution Range";
const char* const kTimeBetweenActionsMultiplierRange =
    "Act Tuning Play Anim Or Chore- Intensity- Time Between Actions Multiplier Range";
const char* const kContributionMultiplierRange = "Act Tuning Play Anim Or Chore- Intensity- Contribution Multiplier Range";
const char* const kScaleMultiplierRange = "Act Tuning Play Anim Or Chore- Intensity- Scale Multiplier Range";
const char* const kValidityRange = "Act Tuning Play Anim Or Chore- Intensity- Validity Range";
} // namespace ActingKeys

namespace
{
// Looks the key up in the set and its parents, starting from the fallback. The result of the
// lookup is not checked: an absent key simply leaves the fallback in place. Nothing is written to
// the set, so a later change in a parent still shows through.
template <class T>
T ReadWithParents(PropertySet* pSet, const char* key, T fallback)
{
    T value = fallback;
    if (pSet)
        pSet->GetKeyValue(Symbol(key), value, true);
    return value;
}
} // namespace

// The copy shares the source's parent handle but gets a property set of its own, and only if the
// source has one. Otherwise the set stays null until an accessor needs it.
ActingOverridablePropOwner::ActingOverridablePropOwner(const ActingOverridablePropOwner& other) : mhParent(other.mhParent)
{
    if (other.mpOverridableValues)
    {
        CreateOverridableValuesPropertySet(true);
        mpOverridableValues->ImportKeyValues(*other.mpOverridableValues, false, false, Handle<PropertySet>(), true);
    }
}

ActingOverridablePropOwner& ActingOverridablePropOwner::operator=(const ActingOverridablePropOwner& other)
{
    // The self check matters because the copy clears the destination's set before importing, which
    // would wipe the source if both were the same object. The empty handle asks for the
    // destination's present parent to be kept.
    if (this != &other)
        other.CopyOverridesTo(*this, Handle<PropertySet>());
    return *this;
}

// Declared pure virtual to make the class abstract, yet it still needs this body because every
// derived destructor calls it.
ActingOverridablePropOwner::~ActingOverridablePropOwner()
{
    DestroySet();
}

MetaClassDescription* ActingOverridablePropOwner::GetMetaClassDescription() const
{
    // The leading :: picks the global template; without it the name would resolve to this member
    // function.
    return ::GetMetaClassDescription<ActingOverridablePropOwner>();
}

// The owner holds its set by raw pointer and deletes it here. Resetting the pointer lets the set
// be created again later and makes a second call harmless.
void ActingOverridablePropOwner::DestroySet()
{
    delete mpOverridableValues;
    mpOverridableValues = nullptr;
}

// Can be called any number of times: an existing set is kept, and the parent is added only if it
// is not already in the chain. Passing false leaves the set unlinked, as reading from a stream
// requires.
void ActingOverridablePropOwner::CreateOverridableValuesPropertySet(bool addParent)
{
    if (!mpOverridableValues)
        mpOverridableValues = new PropertySet();
    if (addParent && !mhParent.IsEmpty() && !mpOverridableValues->HasParent(mhParent, true))
        mpOverridableValues->AddParent(mhParent);
}

Handle<PropertySet> ActingOverridablePropOwner::GetOverridableValues()
{
    CreateOverridableValuesPropertySet(true);
    return mpOverridableValues->GetHandle();
}

// Without a set only the handle is stored, and the link is made when the set is first created.
// With one, the old parents are removed first, so that keys of the former parent stop showing
// through.
void ActingOverridablePropOwner::SetParent(const Handle<PropertySet>& hParent)
{
    if (mpOverridableValues)
        mpOverridableValues->ClearParents(0);
    mhParent = hParent;
    if (mpOverridableValues && !mhParent.IsEmpty() && !mpOverridableValues->HasParent(mhParent, true))
        mpOverridableValues->AddParent(mhParent);
}

// Replaces the destination's overrides with this owner's. The parent to keep is chosen before
// anything is changed, since the steps below clear the very list it is read from: a loaded new
// parent wins, then the parents of the destination's set, then its stored handle.
void ActingOverridablePropOwner::CopyOverridesTo(ActingOverridablePropOwner& destination,
                                                 const Handle<PropertySet>& hNewParent) const
{
    std::vector<Handle<PropertySet>> keep;
    if (!hNewParent.IsEmpty() && hNewParent.IsLoaded())
        keep.push_back(hNewParent);
    else if (destination.mpOverridableValues)
        for (const PropertySet::ParentInfo& parent : destination.mpOverridableValues->GetParentList())
            keep.push_back(parent.mhParent);
    else if (!destination.mhParent.IsEmpty())
        keep.push_back(destination.mhParent);

    if (mpOverridableValues)
    {
        destination.CreateOverridableValuesPropertySet(true);
        destination.mpOverridableValues->Clear(0);
        destination.mpOverridableValues->ImportKeyValues(*mpOverridableValues, false, false, Handle<PropertySet>(), true);
        destination.mpOverridableValues->ClearParents(0);
    }
    else
    {
        // A source without a set has no overrides, so the destination must lose its own as well.
        destination.DestroySet();
    }
    // The handle is reset first, so it stays empty unless exactly one parent was kept; SetParent
    // then restores both the handle and the link.
    destination.mhParent = Handle<PropertySet>();
    if (keep.size() == 1)
        destination.SetParent(keep.front());
}

// Finds the value in the set or its parents and returns a reference to it. Only when the whole
// chain lacks the key is one created locally with the type's description and looked up again, this
// time in the own set.
template <class T>
T& ActingOverridablePropOwner::Reference(const char* key)
{
    CreateOverridableValuesPropertySet(true);
    const Symbol symbol(key);
    if (T* pValue = mpOverridableValues->GetKeyValuePointer<T>(symbol, true))
        return *pValue;
    mpOverridableValues->CreateKey(symbol, ::GetMetaClassDescription<T>());
    if (T* pValue = mpOverridableValues->GetKeyValuePointer<T>(symbol, false))
        return *pValue;
    // A key held under another type cannot be read as this one.
    static thread_local T sFallback{};
    // The fallback is shared by all calls for the same type on a thread, so it is reset to keep a
    // caller from seeing what an earlier one wrote into it.
    sFallback = T{};
    return sFallback;
}

// Gives the set its own key for each acting property, so reads find these keys rather than the
// parent's values or the getters' fallbacks. Only the validity range is then assigned an explicit
// value.
void ActingOverridablePropOwner::CreateDefaultKeys()
{
    CreateOverridableValuesPropertySet(true);
    PropertySet& set = *mpOverridableValues;
    set.CreateKey(Symbol(ActingKeys::kPriority), ::GetMetaClassDescription<int32_t>());
    set.CreateKey(Symbol(ActingKeys::kFadeTime), ::GetMetaClassDescription<float>());
    set.CreateKey(Symbol(ActingKeys::kPreDelay), ::GetMetaClassDescription<float>());
    set.CreateKey(Symbol(ActingKeys::kPostDelay), ::GetMetaClassDescription<float>());
    set.CreateKey(Symbol(ActingKeys::kScaleRange), ::GetMetaClassDescription<TRange<float>>());
    set.CreateKey(Symbol(ActingKeys::kBlending), ::GetMetaClassDescription<EnumeTangentModes>());
    set.CreateKey(Symbol(ActingKeys::kContributionRange), ::GetMetaClassDescription<TRange<float>>());
    set.CreateKey(Symbol(ActingKeys::kResourceGroups), ::GetMetaClassDescription<ResourceGroups>());
    set.CreateKey(Symbol(ActingKeys::kTimeBetweenActionsMultiplierRange), ::GetMetaClassDescription<TRange<float>>());
    set.CreateKey(Symbol(ActingKeys::kContributionMultiplierRange), ::GetMetaClassDescription<TRange<float>>());
    set.CreateKey(Symbol(ActingKeys::kScaleMultiplierRange), ::GetMetaClassDescription<TRange<float>>());
    set.CreateKey(Symbol(ActingKeys::kValidityRange), ::GetMetaClassDescription<TRange<float>>());
    SetValidityRange(TRange<float>(0.0f, 2.0f));
}

// Returns -9999 when neither the set nor a parent has the key. Not const, like the other getters,
// because reading may create the set.
int32_t ActingOverridablePropOwner::GetPriority()
{
    CreateOverridableValuesPropertySet(true);
    return ReadWithParents<int32_t>(mpOverridableValues, ActingKeys::kPriority, -9999);
}

// Writes into this owner's own set, which from then on hides the parent's value; the parent itself
// is unchanged. The other setters work the same way.
void ActingOverridablePropOwner::SetPriority(int32_t value)
{
    CreateOverridableValuesPropertySet(true);
    mpOverridableValues->SetKeyValue(Symbol(ActingKeys::kPriority), value);
}

float ActingOverridablePropOwner::GetFadeTime()
{
    CreateOverridableValuesPropertySet(true);
    return ReadWithParents<float>(mpOverridableValues, ActingKeys::kFadeTime, 0.25f);
}

void ActingOverridablePropOwner::SetFadeTime(float value)
{
    CreateOverridableValuesPropertySet(true);
    mpOverridableValues->SetKeyValue(Symbol(ActingKeys::kFadeTime), value);
}

float ActingOverridablePropOwner::GetPreDelay()
{
    CreateOverridableValuesPropertySet(true);
    return ReadWithParents<float>(mpOverridableValues, ActingKeys::kPreDelay, -9999.0f);
}

void ActingOverridablePropOwner::SetPreDelay(float value)
{
    CreateOverridableValuesPropertySet(true);
    mpOverridableValues->SetKeyValue(Symbol(ActingKeys::kPreDelay), value);
}

float ActingOverridablePropOwner::GetPostDelay()
{
    CreateOverridableValuesPropertySet(true);
    return ReadWithParents<float>(mpOverridableValues, ActingKeys::kPostDelay, -9999.0f);
}

void ActingOverridablePropOwner::SetPostDelay(float value)
{
    CreateOverridableValuesPropertySet(true);
    mpOverridableValues->SetKeyValue(Symbol(ActingKeys::kPostDelay), value);
}

EnumeTangentModes ActingOverridablePropOwner::GetBlending()
{
    CreateOverridableValuesPropertySet(true);
    EnumeTangentModes fallback;
    fallback.mVal = 4;
    return ReadWithParents<EnumeTangentModes>(mpOverridableValues, ActingKeys::kBlending, fallback);
}

void ActingOverridablePropOwner::SetBlending(const EnumeTangentModes& value)
{
    CreateOverridableValuesPropertySet(true);
    mpOverridableValues->SetKeyValue(Symbol(ActingKeys::kBlending), value);
}

ResourceGroups& ActingOverridablePropOwner::GetResourceGroups()
{
    return Reference<ResourceGroups>(ActingKeys::kResourceGroups);
}
TRange<float>& ActingOverridablePropOwner::GetScaleRange()
{
    return Reference<TRange<float>>(ActingKeys::kScaleRange);
}
TRange<float>& ActingOverridablePropOwner::GetContributionRange()
{
    return Reference<TRange<float>>(ActingKeys::kContributionRange);
}
TRange<float>& ActingOverridablePropOwner::GetTimeBetweenActionsMultiplierRange()
{
    return Reference<TRange<float>>(ActingKeys::kTimeBetweenActionsMultiplierRange);
}
TRange<float>& ActingOverridablePropOwner::GetContributionMultiplierRange()
{
    return Reference<TRange<float>>(ActingKeys::kContributionMultiplierRange);
}
TRange<float>& ActingOverridablePropOwner::GetScaleMultiplierRange()
{
    return Reference<TRange<float>>(ActingKeys::kScaleMultiplierRange);
}
TRange<float>& ActingOverridablePropOwner::GetValidityRange()
{
    // Unlike the other ranges, a validity range made on first read spans intensities 0 to 2.
    CreateOverridableValuesPropertySet(true);
    // The check includes parents, so an inherited range is not hidden by a local 0 to 2. It has to
    // come before Reference, which would create the missing key without that value.
    if (!mpOverridableValues->HasKey(Symbol(ActingKeys::kValidityRange), true))
        SetValidityRange(TRange<float>(0.0f, 2.0f));
    return Reference<TRange<float>>(ActingKeys::kValidityRange);
}

void ActingOverridablePropOwner::SetValidityRange(const TRange<float>& value)
{
    CreateOverridableValuesPropertySet(true);
    mpOverridableValues->SetKeyValue(Symbol(ActingKeys::kValidityRange), value);
}

void ActingOverridablePropOwner::SetScaleRange(const TRange<float>& value)
{
    CreateOverridableValuesPropertySet(true);
    mpOverridableValues->SetKeyValue(Symbol(ActingKeys::kScaleRange), value);
}

void ActingOverridablePropOwner::SetContributionRange(const TRange<float>& value)
{
    CreateOverridableValuesPropertySet(true);
    mpOverridableValues->SetKeyValue(Symbol(ActingKeys::kContributionRange), value);
}

// Writes or reads a marker, the flags and then the property set, which is left out if there are no
// overrides. A null object or stream fails.
int32_t ActingOverridablePropOwner::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc,
                                                            MetaMemberDescription* pMember, void* pUserData)
{
    auto* pOwner = static_cast<ActingOverridablePropOwner*>(pObj);
    auto* pStream = static_cast<MetaStream*>(pUserData);
    if (!pOwner || !pStream)
        return eMetaOp_Fail;
    MetaStream& stream = *pStream;
    // Remembered so that a stream without the marker can be rewound.
    const uint64_t start = stream.GetPos();
    pOwner->mSerializationFlags.mFlags = 0;
    if (!pOwner->mpOverridableValues || pOwner->mpOverridableValues->GetKeyCount(false) == 0)
        pOwner->mSerializationFlags.mFlags |= kNoOverrides;

    // When writing, the marker goes out unchanged and the comparison below holds. When reading, it
    // is overwritten by the stream's first four bytes, which may already belong to a property set.
    uint32_t marker = kMarker;
    stream.SerializeUInt32(&marker);
    const bool marked = marker == kMarker;
    if (marked)
    {
        // The default operation handles the described member, the flags. On reading it replaces
        // the bits computed above with the stored ones.
        int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
        if (result != eMetaOp_Succeed)
            return result;
        // When writing, this also covers a null set, so the code below can use the pointer.
        if (pOwner->mSerializationFlags.mFlags & kNoOverrides)
            return eMetaOp_Succeed;
    }
    else
    {
        // An older stream: the property set starts where the marker was looked for.
        stream.SetPos(start);
    }

    // The set is read without a parent; the link is added in MetaOperation_SerializeFinish.
    if (stream.IsRead())
        pOwner->CreateOverridableValuesPropertySet(false);
    else
        pOwner->mpOverridableValues->ClearParents(0); // the parent is not part of the stored set
    int32_t result = Meta::PerformSerialize(pOwner->mpOverridableValues, ::GetMetaClassDescription<PropertySet>(), nullptr, stream);
    // Writing took the parent off the live set, so it is linked again whether or not the write
    // succeeded.
    if (stream.IsWrite())
        pOwner->SetParent(pOwner->mhParent);
    return result;
}

// Links the parent once reading is done, creating an empty set if the stream held no overrides. A
// missing stream is treated like a read, and after writing there is nothing to do.
int32_t ActingOverridablePropOwner::MetaOperation_SerializeFinish(void* pObj, MetaClassDescription*, MetaMemberDescription*,
                                                                  void* pUserData)
{
    auto* pOwner = static_cast<ActingOverridablePropOwner*>(pObj);
    auto* pStream = static_cast<MetaStream*>(pUserData);
    if (pOwner && (!pStream || pStream->IsRead()))
        pOwner->CreateOverridableValuesPropertySet(true);
    return eMetaOp_Succeed;
}

// Only the flags are described as a member. The override set goes through the custom serialize
// operation, and the parent handle is not stored at all.
META_DESCRIBE(ActingOverridablePropOwner)
{
    b.Name("ActingOverridablePropOwner");
    b.Lifecycle(&MetaLifecycleAbstract<ActingOverridablePropOwner>::kTable);
    b.Member("mSerializationFlags", &ActingOverridablePropOwner::mSerializationFlags);
    b.Operation(eMetaOpSerialize, &ActingOverridablePropOwner::MetaOperation_Serialize);
    b.Operation(eMetaOpSerializeFinish, &ActingOverridablePropOwner::MetaOperation_SerializeFinish);
}
