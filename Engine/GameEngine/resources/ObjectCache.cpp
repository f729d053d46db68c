/*
 * Fronts the record table with the rules for keeping, unloading, copying and deleting resource
 * objects. Lookups and additions go on to the table; without one they give an empty handle or
 * false. Bulk work is done by visitors handed to the table's ForEach, which may unload an object
 * and answer whether its record goes too. Handle counts steer this: 1 means that the table alone
 * holds a record. The constructor publishes the instance and installs the hooks through which
 * embedded parts are registered; the destructor flushes before it withdraws them.
 */
#include "resources/ObjectCache.h"

#include <atomic>

#include "core/ConsoleText.h"
#include "core/Seams.h"
#include "core/String.h"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"
#include "resources/HandleObjectInfo.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ParsedResourceAddress.h"
#include "resources/ResourceLoad.h"
#include "streams/DataStream.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceConcreteLocation.h"

namespace {

std::atomic<ObjectCache*> sObjectCacheInstance{nullptr};
std::atomic<ResourceDeleteHook> sDeleteHook{nullptr};
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sObjectCacheSeams("ObjectCache", {
    SEAM_VARIABLE("SetResourceDeleteHook", sDeleteHook.load()),
});

// Null before the table is created and after it is destroyed, so callers test it.
HandleObjectInfoTable* Table()
{
    return HandleObjectInfoTable::Get();
}

// Tells whether the object may be unloaded, not whether nobody refers to it: the handle count is
// not looked at. An object whose last render frame is the current one stays.
bool IsUnused(const HandleObjectInfo* pInfo)
{
    return !pInfo->HasFlag(HandleObjectInfo::eFlag_NonPurgeable | HandleObjectInfo::eFlag_AutoRelease |
                           HandleObjectInfo::eFlag_Loading) &&
           pInfo->GetLockCount() <= 0 && pInfo->GetObjectPointer() &&
           pInfo->mLastRenderFrame != ResourceClock::GetRenderFrame();
}

// A null type or location means no filter. mUnloaded counts objects unloaded, not records removed.
struct UnloadContext
{
    MetaClassDescription* mpType = nullptr;
    const ResourceAddress* mpLocation = nullptr;
    int32_t mUnloaded = 0;
};

// Unloads the object where allowed, then lets the record go if only the table holds it. The held
// test matters only while there is an object to protect.
HandleObjectInfoTable::VisitResult UnloadUnusedVisitor(HandleObjectInfo* pInfo, void* pContext)
{
    UnloadContext* pUnload = static_cast<UnloadContext*>(pContext);
    if (pUnload->mpLocation && pInfo->GetLocationAddress() != *pUnload->mpLocation)
        return HandleObjectInfoTable::eVisit_Continue;
    if (pUnload->mpType && pInfo->GetType() != pUnload->mpType)
        return HandleObjectInfoTable::eVisit_Continue;
    bool held = pInfo->HasFlag(HandleObjectInfo::eFlag_NonPurgeable | HandleObjectInfo::eFlag_AutoRelease |
                               HandleObjectInfo::eFlag_Loading) ||
                pInfo->GetLockCount() > 0;
    if (held && pInfo->GetObjectPointer())
        return HandleObjectInfoTable::eVisit_Continue;
    if (pInfo->GetObjectPointer())
    {
        if (pInfo->mLastRenderFrame != ResourceClock::GetRenderFrame() && pInfo->Unload())
            ++pUnload->mUnloaded;
        // Still present here means that it was used in this render frame or that Unload left it in
        // place; the record then stays as well.
        if (pInfo->GetObjectPointer())
            return HandleObjectInfoTable::eVisit_Continue;
    }
    return pInfo->GetHandleCount() == 1 ? HandleObjectInfoTable::eVisit_Remove : HandleObjectInfoTable::eVisit_Continue;
}

HandleObjectInfoTable::VisitResult DropUnreferencedVisitor(HandleObjectInfo* pInfo, void* pContext)
{
    if (!pInfo->GetObjectPointer() && pInfo->GetHandleCount() == 1)
    {
        ++*static_cast<int32_t*>(pContext);
        return HandleObjectInfoTable::eVisit_Remove;
    }
    return HandleObjectInfoTable::eVisit_Continue;
}

int32_t UnloadUnused(MetaClassDescription* pType, const ResourceAddress* pLocation)
{
    HandleObjectInfoTable* pTable = Table();
    if (!pTable)
        return 0;
    UnloadContext context;
    context.mpType = pType;
    context.mpLocation = pLocation;
    pTable->ForEach(&UnloadUnusedVisitor, &context);
    return context.mUnloaded;
}

// The default of RegisterEmbedded names embedded parts after their owner's record.
Symbol OwnerName(void* pOwnerInfo)
{
    return static_cast<HandleObjectInfo*>(pOwnerInfo)->GetObjectName();
}

void AttachEmbedded(Symbol name, void* pObject, MetaClassDescription* pType)
{
    if (ObjectCache* pCache = ObjectCache::Get())
        pCache->RegisterEmbeddedObject(ResourceAddress(name, eResourceScheme_Locator), pObject, pType);
}

int32_t UnregisterEmbeddedDefault(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Succeed;
}

// A missing object or type counts as success, as there is nothing to destroy.
int32_t DestroyCachedObjectDefault(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription*, void*)
{
    if (pObj && pDesc)
        pDesc->Delete(pObj);
    return eMetaOp_Succeed;
}

} // namespace

void SetResourceDeleteHook(ResourceDeleteHook hook)
{
    sDeleteHook.store(hook);
}

ObjectCache::ObjectCache() : mQueue(*this, 0.15f, ObjectCacheEvictionQueue::eMode_All)
{
    // Published before the hooks are set, because AttachEmbedded reaches the cache through Get().
    sObjectCacheInstance.store(this);
    CreateEmptyHandleObjectInfo();
    ResourceLoad::Install();
    Meta::EmbeddedResourceHooks hooks;
    hooks.GetOwnerName = &OwnerName;
    hooks.AttachObject = &AttachEmbedded;
    Meta::SetEmbeddedResourceHooks(hooks);
    // An operation that is already set wins; these two only fill empty slots.
    if (!Meta::GetDefaultOperation(eMetaOpUnregisterEmbedded))
        Meta::SetDefaultOperation(eMetaOpUnregisterEmbedded, &UnregisterEmbeddedDefault);
    if (!Meta::GetDefaultOperation(eMetaOp76))
        Meta::SetDefaultOperation(eMetaOp76, &DestroyCachedObjectDefault);
}

// The order matters. Moving the render frame on, say from 100 to 101, lets objects last used in
// 100 count as unused. Pins come off before the flush, which passes over pinned objects. The hooks
// and the instance go last, so they still answer while objects are being unloaded.
ObjectCache::~ObjectCache()
{
    ResourceClock::AdvanceRenderFrame();
    ReleaseEmptyHandleObjectInfo();
    ReleaseAllPins();
    FlushUnused();
    Meta::SetEmbeddedResourceHooks(Meta::EmbeddedResourceHooks());
    sObjectCacheInstance.store(nullptr);
}

ObjectCache* ObjectCache::Get()
{
    return sObjectCacheInstance.load(std::memory_order_acquire);
}

HandleBase ObjectCache::FindHandle(const ResourceAddress& address)
{
    HandleObjectInfoTable* pTable = Table();
    return pTable ? pTable->Find(address) : HandleBase();
}

HandleBase ObjectCache::FindOrCreateHandle(const ResourceAddress& address, MetaClassDescription* pType)
{
    HandleObjectInfoTable* pTable = Table();
    return pTable ? pTable->FindOrCreate(address, pType) : HandleBase();
}

// Object and type change places in the table's call. A matching record's former object is
// destroyed when a different one is added.
HandleBase ObjectCache::AddObject(const ResourceAddress& address, void* pObject, MetaClassDescription* pType)
{
    HandleObjectInfoTable* pTable = Table();
    return pTable ? pTable->AddObject(address, pType, pObject) : HandleBase();
}

bool ObjectCache::HasHandleObjectInfo(const ResourceAddress& address)
{
    HandleObjectInfoTable* pTable = Table();
    return pTable && pTable->Contains(address);
}

bool ObjectCache::RenameEntry(const ResourceAddress& address, const Symbol& newName)
{
    HandleObjectInfoTable* pTable = Table();
    return pTable && pTable->Rename(address, newName);
}

HandleBase ObjectCache::FindHandleForObject(const void* pObject)
{
    HandleObjectInfoTable* pTable = Table();
    return pTable ? pTable->FindByObject(pObject) : HandleBase();
}

HandleBase ObjectCache::GetHandleForName(const String& name)
{
    // The text is an address ("krcache:x.prop" names x.prop in the cache): the type comes from
    // the extension of its resource name, and the entry is made under that address.
    const ResourceAddress address = ParseResourceAddress(std::string_view(name.data(), name.size()));
    const String resourceName = ResourceAddressRegistry::GetNameText(ResourceAddressName(address));
    // The last dot counts: in x.prop it is at 1 and the extension starts at 2; in a.b.prop it is
    // at 3, which gives prop as well. No dot or an unknown extension gives an empty handle and
    // makes no record.
    const size_t dot = resourceName.rfind('.');
    if (dot == String::npos)
        return HandleBase();
    MetaClassDescription* pType = MetaClassDescription::FindByExtension(resourceName.c_str() + dot + 1);
    if (!pType)
        return HandleBase();
    return FindOrCreateHandle(address, pType);
}

bool ObjectCache::UnloadHandle(const HandleBase& handle)
{
    return UnloadEntry(handle.GetHandleObjectInfo());
}

bool ObjectCache::UnloadEntry(HandleObjectInfo* pInfo)
{
    return pInfo && pInfo->Unload();
}

// Empties the handle and removes the record if that was the last outside reference. With one
// handle and the table the count is 2; the temporary reference makes it 3 and Clear brings it back
// to 2, so only the table and this function remain. Dropping the temporary one leaves the 1 that
// Remove demands. With a second handle the count is 3 after Clear and the record stays.
bool ObjectCache::ReleaseHandle(HandleBase& handle)
{
    HandleObjectInfo* pInfo = handle.GetHandleObjectInfo();
    if (!pInfo)
        return false;
    // Keep the record readable while the handle's reference goes.
    pInfo->AdjustHandleCount(1);
    handle.Clear();
    ResourceLogf(2, nullptr, "Releasing %s\n", ConsoleSafeText(pInfo->GetNameText()).c_str());
    bool removed = false;
    if (pInfo->GetHandleCount() == 2)
    {
        pInfo->AdjustHandleCount(-1);
        HandleObjectInfoTable* pTable = Table();
        return pTable && pTable->Remove(pInfo);
    }
    pInfo->AdjustHandleCount(-1);
    return removed;
}

// Beyond the log line this has an effect only at a handle count of 1, so a caller gives up its own
// handle first.
void ObjectCache::RemoveEntry(HandleObjectInfo* pInfo)
{
    if (!pInfo)
        return;
    ResourceLogf(2, nullptr, "Removing %s\n", ConsoleSafeText(pInfo->GetNameText()).c_str());
    if (HandleObjectInfoTable* pTable = Table())
        pTable->Remove(pInfo);
}

bool ObjectCache::IsUnreferenced(const HandleObjectInfo* pInfo)
{
    return pInfo && !pInfo->GetObjectPointer() && pInfo->GetHandleCount() == 1;
}

// Registers a part that lives inside another object. An unknown name gets a new cache record; a
// known record that is not loaded takes pObject; a loaded one keeps the object it has. In each of
// these cases the record is pinned and its lock count raised, which ReleaseEmbeddedEntry undoes.
HandleBase ObjectCache::RegisterEmbeddedObject(const ResourceAddress& address, void* pObject, MetaClassDescription* pType)
{
    Symbol name = ResourceAddressName(address);
    HandleBase handle = FindHandle(ResourceAddress(name, eResourceScheme_Locator));
    HandleObjectInfo* pInfo = handle.GetHandleObjectInfo();
    if (!pInfo)
    {
        handle = AddObject(ResourceAddress(name, eResourceScheme_KrCache), pObject, pType);
        pInfo = handle.GetHandleObjectInfo();
        if (!pInfo)
            return HandleBase();
        pInfo->SetFlag(HandleObjectInfo::eFlag_Loaded, true);
    }
    else if (!pInfo->IsLoaded())
    {
        pInfo->SetLoadPending();
        // The load state is replaced as a whole, so no pending or failed state stays beside
        // Loaded. CacheOnly is what the table tests for cache addresses, and
        // UnregisterEmbeddedObject looks the record up by such an address.
        pInfo->SetFlags((pInfo->GetFlags() & ~HandleObjectInfo::eLoadStateMask) | HandleObjectInfo::eFlag_Loaded |
                        HandleObjectInfo::eFlag_CacheOnly);
        pInfo->SetObject(pObject);
    }
    pInfo->SetNonPurgeable(true);
    pInfo->AdjustLockCount(1);
    return handle;
}

void ObjectCache::UnregisterEmbeddedObject(const ResourceAddress& address)
{
    HandleBase handle = FindHandle(ResourceAddress(ResourceAddressName(address), eResourceScheme_KrCache));
    ReleaseEmbeddedEntry(handle.GetHandleObjectInfo());
}

// Takes back one registration: pin, lock and loaded state. The object is let go but not destroyed
// here, because it is part of its owner. The record itself stays in the table, marked as waiting
// for a load.
void ObjectCache::ReleaseEmbeddedEntry(HandleObjectInfo* pInfo)
{
    if (!pInfo)
        return;
    pInfo->SetNonPurgeable(false);
    pInfo->AdjustLockCount(-1);
    pInfo->SetFlag(HandleObjectInfo::eFlag_Loaded, false);
    pInfo->SetFlag(HandleObjectInfo::eFlag_LoadPending | HandleObjectInfo::eFlag_Unloaded, true);
    pInfo->SetObject(nullptr);
}

// Passes the delete on to the installed hook. It fails when the request or its location is
// missing, when no hook is set, or when the hook answers false.
int32_t ObjectCache::MetaOperation_Operation71(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    ResourceDeleteRequest* pRequest = static_cast<ResourceDeleteRequest*>(pUserData);
    if (!pRequest || !pRequest->mLocation)
        return eMetaOp_Fail;
    ResourceDeleteHook hook = sDeleteHook.load();
    return hook && hook(pRequest->mLocation.Get(), pRequest->mName) ? eMetaOp_Succeed : eMetaOp_Fail;
}

// Deletes the stored resource and then unloads the cached object. A record without a concrete
// location has nothing stored to delete, so only the cache side is done. True does not mean that
// the record is gone: other handles keep it in the table.
bool ObjectCache::DeleteResource(HandleBase& handle)
{
    HandleObjectInfo* pInfo = handle.GetHandleObjectInfo();
    if (!pInfo)
        return false;
    // Holds the record while the caller's handle is emptied; that handle stays empty whatever the
    // outcome.
    HandleBase keep(pInfo);
    handle.Clear();
    if (pInfo->GetConcreteLocation())
    {
        ResourceDeleteRequest request;
        request.mpInfo = pInfo;
        request.mName = pInfo->GetObjectName();
        request.mLocation = pInfo->GetConcreteLocation();
        if (Meta::PerformOperation(pInfo->GetObjectPointer(), pInfo->GetType(), nullptr, eMetaOp71,
                                   &ObjectCache::MetaOperation_Operation71, &request) != eMetaOp_Succeed)
            return false;
    }
    // Deleted: scripts no longer reach the object through its script object, nor the record
    // through the script object that stands for it.
    if (void* pObject = pInfo->GetObjectPointer())
        if (GetEnvironment().DetachScriptObject)
            GetEnvironment().DetachScriptObject(pObject);
    if (GetEnvironment().ReleaseEntryScriptObject)
        GetEnvironment().ReleaseEntryScriptObject(pInfo);
    pInfo->SetNonPurgeable(false);
    pInfo->Unload();
    // 2 stands for the table and keep. Clearing keep leaves 1, which the removal demands; the
    // table's reference keeps pInfo valid in between.
    if (!pInfo->GetObjectPointer() && pInfo->GetHandleCount() == 2)
    {
        keep.Clear();
        RemoveEntry(pInfo);
    }
    return true;
}

namespace {

// Registers a copied object under the destination, pinned.
void RegisterCopy(ObjectCache& cache, const ResourceAddress& destination, void* pObject, MetaClassDescription* pType)
{
    HandleBase existing = cache.FindHandle(destination);
    HandleObjectInfo* pInfo = existing.GetHandleObjectInfo();
    if (pInfo)
    {
        // CopyResource has already called Unload on a record found here.
        pInfo->SetObject(pObject);
    }
    else
    {
        existing = cache.AddObject(destination, pObject, pType);
        pInfo = existing.GetHandleObjectInfo();
    }
    if (pInfo)
        pInfo->SetNonPurgeable(true);
}

} // namespace

// Copies in one of two ways. For a cache destination a fresh object is read from the source's
// stream and registered; otherwise the copy operation works from location to location and may hand
// back an object to register. The source needs a type and a resolved location, and a destination
// outside the cache needs a location too.
bool ObjectCache::CopyResource(const HandleBase& source, const ResourceAddress& destination)
{
    HandleObjectInfo* pInfo = source.GetHandleObjectInfo();
    if (!pInfo || !pInfo->GetType())
        return false;
    // Keeps the record alive should the source handle be changed during the copy.
    HandleBase keep(pInfo);
    pInfo->EnsureLocation();
    LocationRef sourceLocation = pInfo->GetConcreteLocation();
    const ResourceLocationHooks& hooks = GetResourceLocationHooks();
    LocationRef destLocation;
    if (hooks.GetConcreteLocation)
        destLocation = LocationRef::Adopt(hooks.GetConcreteLocation(destination));
    bool toCache = destination.GetScheme() == eResourceScheme_KrCache;
    if (!sourceLocation || (!destLocation && !toCache))
        return false;
    Symbol destName = ResourceAddressName(destination);
    // Copying a resource onto itself is done already. Both parts must agree: the same location
    // with another name is a real copy.
    if (destLocation && destLocation.Get() == sourceLocation.Get() && destName == pInfo->GetObjectName())
        return true;
    HandleBase existing = FindHandle(destination);
    if (HandleObjectInfo* pExisting = existing.GetHandleObjectInfo())
        pExisting->Unload();
    MetaClassDescription* pType = pInfo->GetType();
    if (toCache)
    {
        Ptr<DataStream> stream = sourceLocation.Get()->OpenStream(pInfo->GetObjectName(), eResourceStream_Read, 0);
        void* pObject = stream ? ResourceLoad::ReadObject(stream, pType, nullptr, nullptr) : nullptr;
        // No stream or a failed read ends the copy before anything is registered.
        if (!pObject)
            return false;
        String name = ResourceAddressRegistry::GetNameText(destName);
        Meta::PerformOperation(pObject, pType, nullptr, eMetaOp22, Meta::GetDefaultOperation(eMetaOp22), &name);
        RegisterCopy(*this, destination, pObject, pType);
        return true;
    }
    ResourceCopyRequest request;
    request.mpSource = pInfo;
    request.mSourceName = pInfo->GetObjectName();
    request.mDestName = ResourceAddressRegistry::GetNameText(destName);
    request.mSourceLocation = sourceLocation;
    request.mDestLocation = destLocation;
    int32_t result = Meta::PerformOperation(pInfo->GetObjectPointer(), pType, nullptr, eMetaOp70,
                                            &ResourceLoad::MetaOperation_Copy, &request);
    if (result != eMetaOp_Succeed)
    {
        // After a failure, an object the operation left in the request belongs to nobody else, so
        // it is destroyed here.
        if (request.mpObject)
            pType->Delete(request.mpObject);
        return false;
    }
    if (request.mpObject)
        RegisterCopy(*this, destination, request.mpObject, pType);
    return true;
}

// Unloads what it can, then removes the empty records that only the table holds. The result counts
// just the records removed by the last pass, not the objects unloaded or the records removed along
// the way.
int32_t ObjectCache::FlushUnused()
{
    mQueue.Clear();
    HandleObjectInfoTable* pTable = Table();
    if (!pTable)
        return 0;
    // The work is in the condition. Unloading one object can free others that it held, so passes
    // repeat until one unloads nothing: with an owner and a part, the first may unload the owner,
    // the second the part, and the third gives 0.
    while (UnloadUnused(nullptr, nullptr) > 0)
    {
    }
    int32_t removed = 0;
    pTable->ForEach(&DropUnreferencedVisitor, &removed);
    if (GetEnvironment().ReleaseUnusedRenderResources)
        GetEnvironment().ReleaseUnusedRenderResources();
    return removed;
}

int32_t ObjectCache::UnloadUnusedOfType(MetaClassDescription* pType)
{
    return UnloadUnused(pType, nullptr);
}

int32_t ObjectCache::UnloadUnusedInLocation(const ResourceAddress& locationAddress)
{
    return UnloadUnused(nullptr, &locationAddress);
}

namespace {

// mFrames is the least age in frames for unloading; mbByBatch adds the preload batch test.
struct PurgeContext
{
    int32_t mFrames = 0;
    bool mbByBatch = false;
};

// Unloads an object that has gone unused for long enough, then removes the record if it is neither
// pinned nor loaded and only the table holds it. The second step also applies to records that were
// empty before.
HandleObjectInfoTable::VisitResult PurgeStaleVisitor(HandleObjectInfo* pInfo, void* pContext)
{
    PurgeContext* pPurge = static_cast<PurgeContext*>(pContext);
    static const Symbol kDlg("Dlg");
    // The in-use mark protects a record unless its type is Dlg, for which the mark is ignored.
    bool countedInUse = pInfo->HasFlag(HandleObjectInfo::eFlag_CountedAsInUse) &&
                        !(pInfo->GetType() && pInfo->GetType()->GetSymbol() == kDlg);
    // With mFrames 30 at frame 100, an object last used at 70 goes (30 >= 30) and one used at 71
    // stays (29). By batch, a record kept through batch 3 stays while the current batch is 3 and
    // may go from batch 4 on.
    if (!countedInUse && IsUnused(pInfo) &&
        ResourceClock::GetFrameNumber() - pInfo->mLastUsedFrame >= pPurge->mFrames &&
        (!pPurge->mbByBatch || pInfo->mKeepThroughBatch < ResourceClock::GetPreloadBatch()))
        pInfo->Unload();
    if (!pInfo->HasFlag(HandleObjectInfo::eFlag_NonPurgeable | HandleObjectInfo::eFlag_Loaded) &&
        pInfo->GetHandleCount() == 1)
        return HandleObjectInfoTable::eVisit_Remove;
    return HandleObjectInfoTable::eVisit_Continue;
}

// Removes the pin only. Lock counts stay, so locked objects, such as registered embedded parts,
// are still not unloaded.
HandleObjectInfoTable::VisitResult ReleasePinVisitor(HandleObjectInfo* pInfo, void*)
{
    pInfo->SetNonPurgeable(false);
    return HandleObjectInfoTable::eVisit_Continue;
}

// Only marks the record as pending; no load is started here. Records without a type are passed
// over.
HandleObjectInfoTable::VisitResult RetryFailedVisitor(HandleObjectInfo* pInfo, void*)
{
    if (pInfo->GetType() && pInfo->HasFlag(HandleObjectInfo::eFlag_LoadFailed))
        pInfo->SetLoadPending();
    return HandleObjectInfoTable::eVisit_Continue;
}

HandleObjectInfoTable::VisitResult LocateVisitor(HandleObjectInfo* pInfo, void*)
{
    pInfo->EnsureLocation();
    return HandleObjectInfoTable::eVisit_Continue;
}

} // namespace

// With frames 0 the age test passes for anything last used at or before the current frame; pins,
// locks and the other tests still hold.
void ObjectCache::PurgeStale(int32_t frames, bool byBatch)
{
    HandleObjectInfoTable* pTable = Table();
    if (!pTable)
        return;
    CollectAndReleaseFreeBlocks();
    PurgeContext context{frames, byBatch};
    pTable->ForEach(&PurgeStaleVisitor, &context);
}

void ObjectCache::ReleaseAllPins()
{
    // Moved on so that an object used in the frame just past is not held back from the next
    // unloading pass by its render frame.
    ResourceClock::AdvanceRenderFrame();
    if (HandleObjectInfoTable* pTable = Table())
        pTable->ForEach(&ReleasePinVisitor, nullptr);
}

void ObjectCache::RetryFailedLoads()
{
    if (HandleObjectInfoTable* pTable = Table())
        pTable->ForEach(&RetryFailedVisitor, nullptr);
}

void ObjectCache::LocateAll()
{
    if (HandleObjectInfoTable* pTable = Table())
        pTable->ForEach(&LocateVisitor, nullptr);
}


