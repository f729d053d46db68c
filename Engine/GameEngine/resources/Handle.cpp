/*
 * Binds untyped handles to the shared records that the table finds or makes for an address and a
 * type, and forwards object access, saving and address queries to that record, with an empty
 * answer when there is none. GetObject is the path that loads on demand. The meta operations let
 * the description system parse, convert, compare, hash and preload handles. The functions in
 * HandleDetail hold the bodies behind the header's templates, with the type passed as a
 * description. Whenever a handle changes its target, the new record is held before the old one is
 * let go, so a record common to both sides survives the switch.
 */
#include "resources/Handle.h"
#include "resources/ParsedResourceAddress.h"


#include "core/Checksum.h"
#include "core/String.h"
#include "meta/MetaOperations.h"
#include "resources/HandleObjectInfoTable.h"

// Holds no record, so its destruction at exit releases nothing.
const HandleBase HandleBase::kEmptyHandle;


namespace {
// The leading space belongs to the text: the parsers compare the whole string, so a text without
// it does not count as the empty handle.
const char kEmptyText[] = " (empty)";
} // namespace

// FindOrCreateCounted hands back a record whose count already includes this handle. The pointer is
// therefore stored directly; going through SetHandleObjectInfo would add a second reference that
// no Clear gives back.
void HandleBase::SetObject(const ResourceAddress& address, MetaClassDescription* pType)
{
    HandleObjectInfoTable* pTable = HandleObjectInfoTable::Get();
    if (!pTable)
    {
        // Without a table the handle ends up empty; it does not keep its former target.
        Clear();
        return;
    }
    HandleObjectInfo* pInfo = pTable->FindOrCreateCounted(address, pType);
    HandleObjectInfo* pOld = mpHandleObjectInfo;
    mpHandleObjectInfo = pInfo;
    // Released last: if the lookup returned the record already held, its count goes up by one and
    // back down, never through zero.
    if (pOld)
        pOld->AdjustHandleCount(-1);
}

// Returns null for an empty handle and for a record whose load failed. The call may block while
// the object is read, and off the main thread it waits for the main thread to do that.
void* HandleBase::GetObject() const
{
    HandleObjectInfo* pInfo = mpHandleObjectInfo;
    if (!pInfo)
        return nullptr;
    // Stamped on each access, also when the object is already there, so that the record counts as
    // recently used.
    pInfo->mLastUsedFrame = ResourceClock::GetFrameNumber();
    // A record without a name is not tried. A failed record is not read again on each access
    // either, because Load returns at once while eFlag_LoadFailed is set.
    if (!pInfo->mpObject && !pInfo->GetObjectName().IsEmpty())
        pInfo->EnsureIsLoadedIfPending();
    return pInfo->mpObject;
}

bool HandleBase::IsLoaded() const
{
    return mpHandleObjectInfo && mpHandleObjectInfo->IsLoaded();
}

Symbol HandleBase::GetObjectName() const
{
    return mpHandleObjectInfo ? mpHandleObjectInfo->GetObjectName() : Symbol();
}

MetaClassDescription* HandleBase::GetTypeDescription() const
{
    return mpHandleObjectInfo ? mpHandleObjectInfo->GetType() : nullptr;
}

bool HandleBase::Save() const
{
    return mpHandleObjectInfo && mpHandleObjectInfo->Save();
}

bool HandleBase::Revert(Blowfish* pCipher) const
{
    return mpHandleObjectInfo && mpHandleObjectInfo->Revert(pCipher);
}

LocationRef HandleBase::GetConcreteLocation() const
{
    return mpHandleObjectInfo ? mpHandleObjectInfo->GetConcreteLocation() : LocationRef();
}

ResourceAddress HandleBase::GetLocationAddress() const
{
    return mpHandleObjectInfo ? mpHandleObjectInfo->GetLocationAddress() : ResourceAddress();
}

// The address of the resource itself, its name under the location as parent, while
// GetLocationAddress gives just the location's own address.
ResourceAddress HandleBase::GetResourceAddress() const
{
    return mpHandleObjectInfo ? mpHandleObjectInfo->GetResourceAddress() : ResourceAddress();
}

bool HandleBase::IsRuntime() const
{
    return mpHandleObjectInfo && mpHandleObjectInfo->IsRuntime();
}

// A true answer does not bind HandleObjectInfo::Unload, which also refuses records flagged as
// failed or pending.
bool HandleBase::CanUnload() const
{
    HandleObjectInfo* pInfo = mpHandleObjectInfo;
    if (!pInfo)
        return false;
    // The last test holds back an object used in the current render frame: with mLastRenderFrame 7
    // and render frame 7 the answer is false, and once AdvanceRenderFrame has made it 8 this test
    // no longer stands in the way.
    return !pInfo->HasFlag(HandleObjectInfo::eFlag_Loading | HandleObjectInfo::eFlag_AutoRelease |
                           HandleObjectInfo::eFlag_NonPurgeable) &&
           pInfo->GetLockCount() <= 0 && pInfo->mpObject && pInfo->mLastRenderFrame != ResourceClock::GetRenderFrame();
}

// The sort key of the ordering operators. Two handles on different records of one name are neither
// less nor greater than each other, even where operator== calls them different.
uint64_t HandleBase::NameValue() const
{
    return mpHandleObjectInfo ? mpHandleObjectInfo->GetObjectName().GetCRC() : 0;
}

bool operator==(const HandleBase& a, const HandleBase& b)
{
    HandleObjectInfo* pA = a.mpHandleObjectInfo;
    HandleObjectInfo* pB = b.mpHandleObjectInfo;
    // With a null on either side the handles are equal only if both are null.
    if (!pA || !pB)
        return pA == pB;
    // Two records may point at one object, which makes their handles equal. If just one side has
    // its object in memory, the records decide.
    if (pA->mpObject && pB->mpObject)
        return pA->mpObject == pB->mpObject;
    return pA == pB;
}

// ---- operations shared by every handle ----

int32_t HandleBase::MetaOperation_FromString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    // An empty text goes on with a null type, the empty marker clears the handle, and other texts
    // need an extension that names a known type.
    HandleBase* pHandle = static_cast<HandleBase*>(pObj);
    const String& text = *static_cast<const String*>(pUserData);
    if (text == kEmptyText)
    {
        pHandle->Clear();
        return eMetaOp_Succeed;
    }
    MetaClassDescription* pType = nullptr;
    String extension = text.Extension();
    if (!extension.empty())
        pType = MetaClassDescription::FindByExtension(extension.c_str());
    // Fails before the handle is touched, so a text such as "hero", which has no extension, leaves
    // the former target in place.
    if (!pType && !text.empty())
        return eMetaOp_Fail;
    pHandle->SetObject(ParseResourceAddress(text), pType);
    // The lookup may answer with the dedicated empty record. It is turned into a null pointer
    // here, since IsEmpty tests for nothing else.
    if (pHandle->mpHandleObjectInfo && pHandle->mpHandleObjectInfo == GetEmptyHandleObjectInfo())
        pHandle->Clear();
    return eMetaOp_Succeed;
}

int32_t HandleBase::MetaOperation_ConvertFrom(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                              void* pUserData)
{
    MetaConvertFromInfo* pInfo = static_cast<MetaConvertFromInfo*>(pUserData);
    // An untyped handle shares the source's record as it is, whatever its type; ConvertFromTyped
    // instead looks the name up again under its own type.
    if (pInfo->mpFromDescription && pInfo->mpFromDescription->HasFlag(TypeFlag_Handle))
    {
        static_cast<HandleBase*>(pObj)->SetHandleObjectInfo(
            static_cast<const HandleBase*>(pInfo->mpFrom)->GetHandleObjectInfo());
        return eMetaOp_Succeed;
    }
    return Meta::MetaOperation_ConvertFrom(pObj, pDesc, pMember, pUserData);
}

int32_t HandleBase::MetaOperation_Equals(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    MetaEqualsInfo* pInfo = static_cast<MetaEqualsInfo*>(pUserData);
    // The verdict goes into mbEqual; the return value just says that the comparison ran.
    pInfo->mbEqual = *static_cast<const HandleBase*>(pObj) == *static_cast<const HandleBase*>(pInfo->mpOther);
    return eMetaOp_Succeed;
}

int32_t HandleBase::MetaOperation_LoadDependentResources(void* pObj, MetaClassDescription*, MetaMemberDescription*,
                                                         void* pUserData)
{
    HandleObjectInfo* pInfo = static_cast<HandleBase*>(pObj)->GetHandleObjectInfo();
    // Load also answers false for a record that is in the middle of loading, and that is reported
    // as a failure here.
    if (!pInfo || !pInfo->Load(nullptr))
        return eMetaOp_Fail;
    HandleBase keep(pInfo);
    // Loading the dependencies can make the cache free memory. The lock stops Unload from taking
    // this object meanwhile, and keep holds the record itself.
    pInfo->AdjustLockCount(1);
    int32_t result = eMetaOp_Fail;
    if (void* pObject = keep.GetObject())
        result = Meta::PerformOperation(pObject, pInfo->GetType(), nullptr, eMetaOpLoadDependentResources,
                                        Meta::GetDefaultOperation(eMetaOpLoadDependentResources), pUserData);
    pInfo->AdjustLockCount(-1);
    return result == eMetaOp_Succeed ? eMetaOp_Succeed : eMetaOp_Fail;
}

int32_t HandleBase::MetaOperation_StateCrc(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    HandleBase* pHandle = static_cast<HandleBase*>(pObj);
    if (pHandle->IsEmpty())
        return eMetaOp_Succeed;
    uint64_t name = pHandle->GetObjectName().GetCRC();
    uint8_t bytes[8];
    // Lowest byte first by shifting, so the checksum does not depend on the machine's byte order:
    // 0x0102030405060708 is fed as 08 07 06 and so on down to 01. An empty handle leaves the
    // checksum unchanged.
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(name >> (8 * i));
    MetaStateCrcInfo* pCrc = static_cast<MetaStateCrcInfo*>(pUserData);
    pCrc->mCrc = Crc32Update(pCrc->mCrc, bytes, sizeof(bytes));
    return eMetaOp_Succeed;
}

int32_t HandleBase::MetaOperation_GetObjectName(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    HandleBase* pHandle = static_cast<HandleBase*>(pObj);
    // For an empty handle the caller's string stays as it was, and the operation still succeeds.
    if (!pHandle->IsEmpty())
        *static_cast<String*>(pUserData) = pHandle->GetObjectName().AsDecimalString();
    return eMetaOp_Succeed;
}

// Succeeds when the handle has a record, whether or not its object is loaded.
int32_t HandleBase::MetaOperation_Operation54(void* pObj, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return static_cast<HandleBase*>(pObj)->IsEmpty() ? eMetaOp_Fail : eMetaOp_Succeed;
}

META_DESCRIBE(HandleBase)
{
    b.Name("HandleBase");
    b.Operation(eMetaOpSerialize, &HandleBase::MetaOperation_Serialize);
    b.Operation(eMetaOpFromString, &HandleBase::MetaOperation_FromString);
    b.Operation(eMetaOpConvertFrom, &HandleBase::MetaOperation_ConvertFrom);
    b.Operation(eMetaOpEquals, &HandleBase::MetaOperation_Equals);
    b.Operation(eMetaOpLoadDependentResources, &HandleBase::MetaOperation_LoadDependentResources);
    b.Operation(eMetaOpStateCrc, &HandleBase::MetaOperation_StateCrc);
    b.Operation(eMetaOpGetObjectName, &HandleBase::MetaOperation_GetObjectName);
    b.Operation(eMetaOp54, &HandleBase::MetaOperation_Operation54);
}

// ---- typed handles ----

namespace HandleDetail
{

// The prefix brings its own opening bracket: "Handle<" with an argument name of "Mesh" gives
// "Handle<Mesh>", and a null type gives "Handle<>".
String HandleTypeName(const char* prefix, MetaClassDescription* pType)
{
    String name(prefix);
    name += pType ? pType->GetTemplateArgName() : "";
    name += ">";
    return name;
}

int32_t ConvertFromTyped(HandleBase* pHandle, MetaClassDescription* pDesc, MetaClassDescription* pType,
                         MetaMemberDescription* pMember, void* pUserData)
{
    MetaConvertFromInfo* pInfo = static_cast<MetaConvertFromInfo*>(pUserData);
    if (pInfo->mpFromDescription == GetMetaClassDescription<String>())
    {
        // Holds a reference to the new record while the target is cleared. The type is fixed by
        // the caller, so no extension is asked for here.
        HandleBase temp;
        temp.SetObject(ParseResourceAddress(*static_cast<const String*>(pInfo->mpFrom)), pType);
        pHandle->Clear();
        pHandle->SetHandleObjectInfo(temp.GetHandleObjectInfo());
        return eMetaOp_Succeed;
    }
    if (!pInfo->mpFromDescription || !pInfo->mpFromDescription->HasFlag(TypeFlag_Handle))
        return Meta::MetaOperation_ConvertFrom(pHandle, pDesc, pMember, pUserData);
    // Copied out before the target is cleared, since source and target may be the same handle.
    // Just the name is taken over: the source's record may belong to another type.
    Symbol name = static_cast<const HandleBase*>(pInfo->mpFrom)->GetObjectName();
    if (name.IsEmpty())
    {
        pHandle->Clear();
        return eMetaOp_Succeed;
    }
    HandleBase temp;
    temp.SetObject(ResourceAddress(name, eResourceScheme_Locator), pType);
    pHandle->Clear();
    pHandle->SetHandleObjectInfo(temp.GetHandleObjectInfo());
    return eMetaOp_Succeed;
}

int32_t FromStringTyped(HandleBase* pHandle, MetaClassDescription* pType, void* pUserData)
{
    // The caller's own string is extended in place. The empty text and the empty marker are left
    // alone, because with an extension added FromString would no longer recognise them.
    String& text = *static_cast<String*>(pUserData);
    // A name without an extension of its own, "hero" or "hero.", takes the type's.
    if (pType && pType->mpExt && *pType->mpExt && !text.empty() && text.Extension().empty() && text != kEmptyText)
        text.SetExtension(pType->mpExt);
    return HandleBase::MetaOperation_FromString(pHandle, GetMetaClassDescription<HandleBase>(), nullptr, &text);
}

// Writes a number for an empty handle too, that of the empty Symbol, unlike
// MetaOperation_GetObjectName.
int32_t LockToString(HandleBase* pHandle, void* pUserData)
{
    *static_cast<String*>(pUserData) = pHandle->GetObjectName().AsDecimalString();
    return eMetaOp_Succeed;
}

namespace {

// Moves a lock from the handle's record to the given one, keeping the record alive meanwhile.
void MoveLock(HandleBase* pHandle, HandleObjectInfo* pNew)
{
    // The new record is locked first: if it is also the old one, its lock count goes from 1 to 2
    // and back, and never reaches 0, where Unload would be allowed.
    if (pNew)
        pNew->AdjustLockCount(1);
    if (HandleObjectInfo* pOld = pHandle->GetHandleObjectInfo())
        pOld->AdjustLockCount(-1);
    // This is HandleBase::Clear, which knows nothing of locks; they have been moved above. The
    // caller must hold its own reference to pNew across this call, as temp or the source handle
    // does.
    pHandle->Clear();
    pHandle->SetHandleObjectInfo(pNew);
}

} // namespace

// Takes the text as it stands, without adding the type's extension, and replaces the former target
// in every case.
int32_t LockFromString(HandleBase* pHandle, MetaClassDescription* pType, const String& text)
{
    HandleBase temp;
    temp.SetObject(ParseResourceAddress(text), pType);
    MoveLock(pHandle, temp.GetHandleObjectInfo());
    return eMetaOp_Succeed;
}

int32_t LockConvertFrom(HandleBase* pHandle, MetaClassDescription* pDesc, MetaClassDescription* pType,
                        MetaClassDescription* pHandleType, MetaMemberDescription* pMember, void* pUserData)
{
    MetaConvertFromInfo* pInfo = static_cast<MetaConvertFromInfo*>(pUserData);
    if (pInfo->mpFromDescription == GetMetaClassDescription<String>())
        return LockFromString(pHandle, pType, *static_cast<const String*>(pInfo->mpFrom));
    // A Handle<T> of the same T already points at a record of the right type, so the record is
    // shared without a new lookup.
    if (pInfo->mpFromDescription == pHandleType)
    {
        MoveLock(pHandle, static_cast<const HandleBase*>(pInfo->mpFrom)->GetHandleObjectInfo());
        return eMetaOp_Succeed;
    }
    return Meta::MetaOperation_ConvertFrom(pHandle, pDesc, pMember, pUserData);
}

} // namespace HandleDetail

void UnpinAndExpireHandle(const HandleBase& handle)
{
    HandleObjectInfo* pInfo = handle.GetHandleObjectInfo();
    if (!pInfo)
        return;
    pInfo->SetNonPurgeable(false);
    // Lasts until the next GetObject, which stamps the current frame again.
    pInfo->mLastUsedFrame = 0;
}
