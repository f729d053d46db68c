/*
 * Holds a setting that names an animation or a chore, and lets the meta system store, compare,
 * convert and print it. Text or an address is resolved to a resource type, the object cache
 * supplies a handle, and the handle goes into the slot of its type. Readers try the animation slot
 * first and the chore slot second. Lock counts sit on the handles while the value remembers
 * whether it added them, so a change of handle must come after Unlock. The resource types are
 * looked up when needed, because they may be described later than this class.
 */
#include "scene/AnimOrChore.h"

#include "core/Seams.h"
#include "core/Console.h"
#include "meta/Meta.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ObjectCache.h"
#include "resources/ParsedResourceAddress.h"
#include "streams/ResourceAddressRegistry.h"

namespace
{
// Null until SetLengthQuery is called; GetLength answers 0 for every value until then.
AnimOrChore::LengthQuery sLengthQuery = nullptr;
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sAnimOrChoreSeams("AnimOrChore", {
    SEAM_VARIABLE("SetLengthQuery", sLengthQuery),
});
// Types given through SetTypes. While one is null, its getter falls back to the lookup by name.
MetaClassDescription* spAnimationType = nullptr;
MetaClassDescription* spChoreType = nullptr;

// A handle yields an object when it is loaded, loading, or its resource can be found.
bool Yields(const HandleBase& handle)
{
    HandleObjectInfo* pInfo = handle.GetHandleObjectInfo();
    // A handle without a name is turned away before GetObject is called on it.
    if (!pInfo || pInfo->GetObjectName().IsEmpty())
        return false;
    return handle.GetObject() != nullptr;
}

// Answers from the handle's record alone and never calls GetObject, unlike Yields: loaded or load
// pending is enough, otherwise the resource must exist.
bool Available(const HandleBase& handle)
{
    HandleObjectInfo* pInfo = handle.GetHandleObjectInfo();
    if (!pInfo || pInfo->GetObjectName().IsEmpty())
        return false;
    if (pInfo->GetObjectPointer() || pInfo->HasFlag(HandleObjectInfo::eFlag_LoadPending))
        return true;
    return pInfo->ResourceExists();
}

void AdjustLock(const HandleBase& handle, int32_t delta)
{
    // An empty slot has no record and is passed over, so callers can adjust both slots without
    // asking which one is used.
    if (HandleObjectInfo* pInfo = handle.GetHandleObjectInfo())
        pInfo->AdjustLockCount(delta);
}

// Leaves the value untouched and answers eMetaOp_Invalid, which is distinct from a failure.
int32_t ScriptLockDefault(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Invalid;
}
} // namespace

// The members are typed handles, "Handle<Animation>" and "Handle<Chore>", whatever this process
// described first: a typed handle stores its name alone (the member says the type), a plain one
// adds its type's symbol, so picking by what happened to be described made writer and reader
// disagree. The typed descriptions proper belong to the areas above; these stand-ins have their
// names, shape and routines (so the stored form and its version are the same) and find the
// resource types by name when they run. They are not registered: the real ones keep the names.
namespace
{
// Kept after the description is built, because MetaOperation_LoadDependentResources passes them on
// as the handle types.
MetaClassDescription* spAnimHandleStandIn = nullptr;
MetaClassDescription* spChoreHandleStandIn = nullptr;

template <MetaClassDescription* (*TypeOf)()>
int32_t SerializeAs(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    return HandleDetail::SerializeTyped(static_cast<HandleBase*>(pObj), TypeOf(), pUserData);
}

// Passes on the source description as well as the target type, since a conversion needs both.
template <MetaClassDescription* (*TypeOf)()>
int32_t ConvertFromAs(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    return HandleDetail::ConvertFromTyped(static_cast<HandleBase*>(pObj), pDesc, TypeOf(), pMember, pUserData);
}

template <MetaClassDescription* (*TypeOf)()>
int32_t FromStringAs(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    return HandleDetail::FromStringTyped(static_cast<HandleBase*>(pObj), TypeOf(), pUserData);
}

// Builds a handle description by hand under the given name: the HandleBase layout as its base
// class, the shared handle operations, and three operations bound to the type from TypeOf. The
// result is also left in pSlot for later use.
template <MetaClassDescription* (*TypeOf)()>
MetaClassDescription* MakeHandleStandIn(MetaClassDescription*& pSlot, const char* name)
{
    // A new build follows a release of every description: the old stand-in is no longer used.
    if (pSlot)
    {
        pSlot->ReleaseRecords();
        delete pSlot;
    }
    MetaClassDescription* pHandleBase = GetMetaClassDescription<HandleBase>();
    pSlot = Meta::CreateRuntimeDescription(name, TypeFlag_0x4 | TypeFlag_Handle, sizeof(HandleBase));
    // Without a new description the member is described as a plain handle, so the caller still
    // gets a usable type.
    if (!pSlot)
        return pHandleBase;
    // The object behind the member is a HandleBase, so the base's function table fits it
    // unchanged.
    pSlot->mpVTable = pHandleBase->mpVTable;
    MetaBuilderBase b(pSlot);
    String baseName("Baseclass_");
    baseName += pHandleBase->GetName();
    // The name is built in a local string that ends with this function, so the member gets a copy
    // made by the description.
    b.MemberAt(pSlot->CopyText(baseName.c_str()), 0, pHandleBase, MemberFlag_BaseClass);
    b.Operation(eMetaOpSerialize, &SerializeAs<TypeOf>);
    b.Operation(eMetaOpStateCrc, &HandleBase::MetaOperation_StateCrc);
    b.Operation(eMetaOpEquals, &HandleBase::MetaOperation_Equals);
    b.Operation(eMetaOpConvertFrom, &ConvertFromAs<TypeOf>);
    b.Operation(eMetaOpLoadDependentResources, &HandleBase::MetaOperation_LoadDependentResources);
    b.Operation(eMetaOpGetObjectName, &HandleBase::MetaOperation_GetObjectName);
    b.Operation(eMetaOpFromString, &FromStringAs<TypeOf>);
    b.Operation(eMetaOp54, &HandleBase::MetaOperation_Operation54);
    // Set last, once the base member and all the operations are in place.
    pSlot->OrFlags(TypeFlag_Initialized);
    return pSlot;
}
} // namespace

META_DESCRIBE(AnimOrChore)
{
    b.Name("AnimOrChore");
    b.Flags(TypeFlag_0x4);
    // The field is declared as a HandleBase, so its offset and its type are given separately here
    // instead of being taken from the field.
    b.MemberAt("mhAnim", MetaMemberOffset(&AnimOrChore::mhAnim),
               MakeHandleStandIn<&AnimOrChore::GetAnimationType>(spAnimHandleStandIn, "Handle<Animation>"));
    b.MemberAt("mhChore", MetaMemberOffset(&AnimOrChore::mhChore),
               MakeHandleStandIn<&AnimOrChore::GetChoreType>(spChoreHandleStandIn, "Handle<Chore>"));
    b.Operation(eMetaOpConvertFrom, &AnimOrChore::MetaOperation_ConvertFrom);
    b.Operation(eMetaOpEquals, &AnimOrChore::MetaOperation_Equals);
    b.Operation(eMetaOpFromString, &AnimOrChore::MetaOperation_FromString);
    b.Operation(eMetaOpLoadDependentResources, &AnimOrChore::MetaOperation_LoadDependentResources);
    b.Operation(eMetaOpToString, &AnimOrChore::MetaOperation_ToString);
    b.Operation(eMetaOp54, &AnimOrChore::MetaOperation_Operation54);
}

// A copy of a locked value adds its own count. With one locked value the count is 1, after the
// copy it is 2, and each destructor takes one off.
AnimOrChore::AnimOrChore(const AnimOrChore& other) : mhAnim(other.mhAnim), mhChore(other.mhChore)
{
    if (other.mbLocked)
    {
        AdjustLock(mhAnim, 1);
        AdjustLock(mhChore, 1);
        mbLocked = true;
    }
}

AnimOrChore& AnimOrChore::operator=(const AnimOrChore& other)
{
    // Without this test a locked value assigned to itself would lose its lock: Unlock clears
    // mbLocked, and the test of other.mbLocked below would then read that same cleared flag.
    if (this == &other)
        return *this;
    // The counts must come off the old handles before these are replaced. The lock state
    // afterwards is the one of the other value, not the one held before.
    Unlock();
    mhAnim = other.mhAnim;
    mhChore = other.mhChore;
    if (other.mbLocked)
    {
        AdjustLock(mhAnim, 1);
        AdjustLock(mhChore, 1);
        mbLocked = true;
    }
    return *this;
}

AnimOrChore::~AnimOrChore()
{
    Unlock();
}

// Takes back exactly what Lock or a copy added. The flag makes a second call harmless, and the
// handles must still be the ones that were locked.
void AnimOrChore::Unlock()
{
    if (!mbLocked)
        return;
    AdjustLock(mhAnim, -1);
    AdjustLock(mhChore, -1);
    mbLocked = false;
}

void AnimOrChore::Clear()
{
    Unlock();
    mhAnim.Clear();
    mhChore.Clear();
}

// Adds one count however often it is called, so it pairs with a single Unlock and is not a nesting
// lock.
void AnimOrChore::Lock()
{
    if (mbLocked)
        return;
    AdjustLock(mhAnim, 1);
    AdjustLock(mhChore, 1);
    mbLocked = true;
}

void AnimOrChore::SetAnimation(const HandleBase& animation)
{
    // A value that holds locks moves them to what it names now.
    const bool locked = mbLocked;
    Unlock();
    mhAnim.Clear();
    mhChore.Clear();
    mhAnim = animation;
    if (locked)
        Lock();
}

// Empties the animation slot so that at most one slot is used; otherwise the readers, which try
// the animation first, would never reach the new chore. Locks move over as in SetAnimation.
void AnimOrChore::SetChore(const HandleBase& chore)
{
    const bool locked = mbLocked;
    Unlock();
    mhAnim.Clear();
    mhChore = chore;
    if (locked)
        Lock();
}

// Looks at names only, so it also answers for a resource that is not loaded or cannot be found.
Symbol AnimOrChore::GetName() const
{
    if (!mhAnim.GetObjectName().IsEmpty())
        return mhAnim.GetObjectName();
    if (!mhChore.GetObjectName().IsEmpty())
        return mhChore.GetObjectName();
    return Symbol();
}

namespace
{
// A handle's address; one not located yet is known by its name.
ResourceAddress AddressOf(const HandleBase& handle)
{
    ResourceAddress address = handle.GetResourceAddress();
    if (address.IsEmpty())
        address = ResourceAddress(handle.GetObjectName(), eResourceScheme_Locator);
    return address;
}
} // namespace

ResourceAddress AnimOrChore::GetAddress() const
{
    if (!mhAnim.GetObjectName().IsEmpty())
        return AddressOf(mhAnim);
    if (!mhChore.GetObjectName().IsEmpty())
        return AddressOf(mhChore);
    return ResourceAddress();
}

bool AnimOrChore::EnsureLoaded() const
{
    // The chore is not asked at all when the animation yields an object.
    return Yields(mhAnim) || Yields(mhChore);
}

void* AnimOrChore::GetObject() const
{
    if (Yields(mhAnim))
        return mhAnim.GetObject();
    return Yields(mhChore) ? mhChore.GetObject() : nullptr;
}

// Falls back to the chore slot even when neither handle yields an object, so the reference is
// valid but may be to an empty handle.
const HandleBase& AnimOrChore::GetActiveHandle() const
{
    return Yields(mhAnim) ? mhAnim : mhChore;
}

float AnimOrChore::GetLength() const
{
    if (!sLengthQuery)
        return 0.0f;
    if (Yields(mhAnim))
        return sLengthQuery(mhAnim.GetObject(), GetAnimationType());
    if (Yields(mhChore))
        return sLengthQuery(mhChore.GetObject(), GetChoreType());
    return 0.0f;
}

MetaClassDescription* AnimOrChore::GetResourceType() const
{
    // The chore type is also the answer for an empty value, so it does not prove that a chore is
    // set.
    return Yields(mhAnim) ? GetAnimationType() : GetChoreType();
}

void AnimOrChore::SetFromName(const ResourceAddress& address, MetaClassDescription* pType)
{
    // Clearing comes first, so every early return below leaves an empty, unlocked value and not
    // the previous one.
    Clear();
    if (!pType)
        return;
    ObjectCache* pCache = ObjectCache::Get();
    if (!pCache)
        return;
    HandleBase handle = pCache->FindOrCreateHandle(address, pType);
    if (handle.IsEmpty() || handle.GetObjectName().IsEmpty())
        return;
    // A handle of some other type matches neither test and is dropped, leaving the value empty. A
    // null type has already returned above, so it cannot match a type that is not described yet.
    if (pType == GetChoreType())
        mhChore = handle;
    else if (pType == GetAnimationType())
        mhAnim = handle;
}

void AnimOrChore::FromString(const String& text)
{
    // The text is an address ("walk.anm", "locator:walk.anm"); its resource name picks the type.
    const ParsedResourceAddress parsed(std::string_view(text.c_str(), text.size()));
    const String extension = parsed.GetResourceName().Extension();
    // A name without an extension gives no type, and SetFromName then only clears the value.
    MetaClassDescription* pType = extension.empty() ? nullptr : MetaClassDescription::FindByExtension(extension.c_str());
    SetFromName(parsed.ToAddress(), pType);
}

bool AnimOrChore::Operation54(float) const
{
    // The animation is chosen only when it is available; otherwise the chore slot decides by
    // having a name. A missing animation with an empty chore slot therefore answers false. The
    // float argument is not used.
    const HandleBase& active = Available(mhAnim) ? mhAnim : mhChore;
    return !active.IsEmpty() && !active.GetObjectName().IsEmpty();
}

MetaClassDescription* AnimOrChore::GetAnimationType()
{
    // The looked-up type is not stored, so a later rebuild of the descriptions cannot leave an old
    // pointer here.
    return spAnimationType ? spAnimationType : MetaClassDescription::FindByName("Animation");
}

MetaClassDescription* AnimOrChore::GetChoreType()
{
    return spChoreType ? spChoreType : MetaClassDescription::FindByName("Chore");
}

void AnimOrChore::SetTypes(MetaClassDescription* pAnimation, MetaClassDescription* pChore)
{
    spAnimationType = pAnimation;
    spChoreType = pChore;
}

void AnimOrChore::SetLengthQuery(LengthQuery query)
{
    sLengthQuery = query;
}

int32_t AnimOrChore::MetaOperation_ConvertFrom(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                               void* pUserData)
{
    AnimOrChore* pValue = static_cast<AnimOrChore*>(pObj);
    const MetaConvertFromInfo* pInfo = static_cast<const MetaConvertFromInfo*>(pUserData);
    // A source that is a handle is sorted by the type of resource it refers to; everything else
    // goes to the default conversion.
    if (pInfo && pInfo->mpFrom && pInfo->mpFromDescription && pInfo->mpFromDescription->HasFlag(TypeFlag_Handle))
    {
        const HandleBase& from = *static_cast<const HandleBase*>(pInfo->mpFrom);
        MetaClassDescription* pType = from.GetTypeDescription();
        // The null test matters because GetAnimationType may itself be null, and two nulls would
        // compare equal.
        if (pType && pType == GetAnimationType())
        {
            pValue->SetAnimation(from);
            return eMetaOp_Succeed;
        }
        if (pType && pType == GetChoreType())
        {
            pValue->SetChore(from);
            return eMetaOp_Succeed;
        }
    }
    if (MetaOperation fallback = Meta::GetDefaultOperation(eMetaOpConvertFrom))
        fallback(pObj, pDesc, pMember, pUserData);
    return eMetaOp_Succeed;
}

int32_t AnimOrChore::MetaOperation_Equals(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    MetaEqualsInfo* pInfo = static_cast<MetaEqualsInfo*>(pUserData);
    if (!pInfo || !pInfo->mpOther)
        return eMetaOp_Fail;
    // Two values are equal when their addresses are; the lock flag plays no part.
    pInfo->mbEqual = static_cast<AnimOrChore*>(pObj)->GetAddress() == static_cast<const AnimOrChore*>(pInfo->mpOther)->GetAddress();
    return eMetaOp_Succeed;
}

int32_t AnimOrChore::MetaOperation_FromString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (!pUserData)
        return eMetaOp_Fail;
    static_cast<AnimOrChore*>(pObj)->FromString(*static_cast<const String*>(pUserData));
    return eMetaOp_Succeed;
}

int32_t AnimOrChore::MetaOperation_LoadDependentResources(void* pObj, MetaClassDescription*, MetaMemberDescription*, void*)
{
    AnimOrChore* pValue = static_cast<AnimOrChore*>(pObj);
    // The slot is picked by name, not by whether it yields an object, and a value that names
    // nothing succeeds with no work done.
    if (!pValue->mhAnim.GetObjectName().IsEmpty())
        return LoadDependentResources(pValue->mhAnim, spAnimHandleStandIn);
    if (!pValue->mhChore.GetObjectName().IsEmpty())
        return LoadDependentResources(pValue->mhChore, spChoreHandleStandIn);
    return eMetaOp_Succeed;
}

int32_t AnimOrChore::MetaOperation_ToString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (!pUserData)
        return eMetaOp_Fail;
    const Symbol name = static_cast<AnimOrChore*>(pObj)->GetName();
    *static_cast<String*>(pUserData) = name.IsEmpty() ? String() : String(ResourceAddressRegistry::GetNameText(name));
    return eMetaOp_Succeed;
}

int32_t AnimOrChore::MetaOperation_Operation54(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    // A missing argument is read as 0.
    const float argument = pUserData ? *static_cast<const float*>(pUserData) : 0.0f;
    return static_cast<AnimOrChore*>(pObj)->Operation54(argument) ? eMetaOp_Succeed : eMetaOp_Fail;
}

// Writes a placeholder but still answers eMetaOp_Fail, so a caller can tell it from a real name.
int32_t ObjectToStringDefault(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (pUserData)
        *static_cast<String*>(pUserData) = "R3 Object";
    return eMetaOp_Fail;
}

int32_t LoadDependentResources(const HandleBase& handle, MetaClassDescription* pHandleType)
{
    // The operation takes a pointer it may write through, so it is given a copy and not the
    // caller's const handle.
    HandleBase copy = handle;
    const int32_t result = pHandleType ? Meta::PerformOperation(&copy, pHandleType, nullptr, eMetaOpLoadDependentResources,
                                                                nullptr, nullptr)
                                       : int32_t(eMetaOp_Invalid);
    // eMetaOp_Invalid, the answer for a null handle type, is passed on here without a message.
    if (result != eMetaOp_Fail)
        return result;
    String name;
    MetaOperation nameOf = pHandleType ? pHandleType->GetOperation(eMetaOpGetObjectName) : nullptr;
    if (!nameOf)
        nameOf = &ObjectToStringDefault;
    // The message is printed only when the handle type has its own name operation and that
    // succeeds; the placeholder routine answers eMetaOp_Fail.
    if (nameOf(&copy, pHandleType, nullptr, &name) != eMetaOp_Fail)
        ConsolePrintf("\"%s\": Failed to load all dependant resources.\n", name.c_str());
    return eMetaOp_Fail;
}

void InstallSceneDefaultOperations()
{
    // Lock and unlock can share one routine because it changes nothing.
    Meta::SetDefaultOperation(eMetaOpScriptLock, &ScriptLockDefault);
    Meta::SetDefaultOperation(eMetaOpScriptUnlock, &ScriptLockDefault);
    Meta::SetDefaultOperation(eMetaOpGetObjectName, &ObjectToStringDefault);
}
