/*
 * Finds, creates, renames and removes shared resource records by the CRC of their name, spread
 * over separately locked stripes. Address lookups turn the address into a name, lock that name's
 * stripe and let Match choose among records of equal name by the kind of address; CreateOrAttach
 * builds or refills a record under the same lock. The table holds one handle reference per record,
 * so a count of 1 means nobody else holds it. The visiting loops call back with a stripe lock
 * held. Get answers null until Create has run and again after Destroy.
 */
#include "resources/HandleObjectInfoTable.h"

#include <atomic>
#include <map>

#include "core/CriticalSection.h"
#include "core/String.h"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"
#include "resources/HandleObjectInfo.h"

// Records of equal names are kept in insertion order (a multimap inserts after equal keys).
struct HandleObjectInfoStripe
{
    CriticalSection mLock;
    // Keyed by the name's CRC. Names may repeat: one name can have a cached record and others at
    // different locations.
    std::multimap<uint64_t, HandleObjectInfo*> mRecords;

    // Searches by pointer, since an equal key alone does not tell which entry is pInfo's. Needs
    // the stripe lock; gives end() when the record is not under that name here.
    std::multimap<uint64_t, HandleObjectInfo*>::iterator Locate(HandleObjectInfo* pInfo, uint64_t name)
    {
        auto range = mRecords.equal_range(name);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == pInfo)
                return it;
        return mRecords.end();
    }
};

namespace {

std::atomic<HandleObjectInfoTable*> sTable{nullptr};
std::atomic<uint64_t> sRecordsChanged{0};

// Entered with the old stripe's lock held; leaves holding none. The record goes under its new
// name, which may belong to another stripe.
void MoveRecord(HandleObjectInfoStripe* pStripes, HandleObjectInfoStripe* pStripe,
                std::multimap<uint64_t, HandleObjectInfo*>::iterator it, HandleObjectInfo* pInfo, const Symbol& newName)
{
    pStripe->mRecords.erase(it);
    sRecordsChanged.fetch_add(1, std::memory_order_relaxed);
    pInfo->SetObjectName(newName);
    pInfo->SetFlag(HandleObjectInfo::eFlag_Runtime, false);
    HandleObjectInfoStripe* pNew = &pStripes[HandleObjectInfoTable::StripeOf(newName)];
    // The old lock is given up before the new one is taken, so renames in opposite directions do
    // not wait on each other here. CRCs ending in hex 2D and 35 both give stripe 5 (0x2D & 7 = 5,
    // 0x35 & 7 = 5), and then the one lock is kept throughout.
    if (pNew != pStripe)
    {
        pStripe->mLock.Leave();
        pNew->mLock.Enter();
    }
    // The key must be the CRC of the name just set, because Match and Locate search by the current
    // name.
    pNew->mRecords.emplace(newName.GetCRC(), pInfo);
    pNew->mLock.Leave();
}
HandleBase* sEmptyHandle = nullptr;

// Takes the record out of its stripe's tree and drops the table's reference. The caller holds
// the stripe lock; the record may be destroyed by the drop.
void DropFromTable(HandleObjectInfo* pInfo)
{
    // Callers have already erased the tree entry. The flag is cleared before the reference goes,
    // as pInfo may not exist afterwards.
    sRecordsChanged.fetch_add(1, std::memory_order_relaxed);
    pInfo->SetInTable(false);
    pInfo->AdjustHandleCount(-1);
}

} // namespace

void CreateEmptyHandleObjectInfo()
{
    // Repeated calls keep the first record.
    if (sEmptyHandle)
        return;
    HandleObjectInfo* pInfo = HandleObjectInfo::Create(ResourceAddress(), nullptr, nullptr);
    if (!pInfo)
        return;
    pInfo->SetFlags(HandleObjectInfo::eFlag_NonPurgeable | HandleObjectInfo::eFlag_LoadFailed);
    sEmptyHandle = new HandleBase(pInfo);
}

void ReleaseEmptyHandleObjectInfo()
{
    if (!sEmptyHandle)
        return;
    // The record is reached through the handle, so the pin comes off before the delete. Nulling
    // the pointer lets a later create call build a new one.
    if (HandleObjectInfo* pInfo = sEmptyHandle->GetHandleObjectInfo())
        pInfo->SetNonPurgeable(false);
    delete sEmptyHandle;
    sEmptyHandle = nullptr;
}

HandleObjectInfo* GetEmptyHandleObjectInfo()
{
    return sEmptyHandle ? sEmptyHandle->GetHandleObjectInfo() : nullptr;
}

void HandleObjectInfoTable::Create()
{
    if (!sTable.load())
        sTable.store(new HandleObjectInfoTable());
}

void HandleObjectInfoTable::Destroy()
{
    // Swapped out before deletion, so Get answers null while the destructor drops the records.
    HandleObjectInfoTable* pTable = sTable.exchange(nullptr);
    delete pTable;
}

uint64_t HandleObjectInfoTable::GetRecordsChanged()
{
    return sRecordsChanged.load(std::memory_order_relaxed);
}

HandleObjectInfoTable* HandleObjectInfoTable::Get()
{
    // Acquire pairs with the store in Create: a thread that sees the pointer also sees the
    // finished stripe array.
    return sTable.load(std::memory_order_acquire);
}

HandleObjectInfoTable::HandleObjectInfoTable() : mpStripes(new HandleObjectInfoStripe[kStripeCount]) {}

HandleObjectInfoTable::~HandleObjectInfoTable()
{
    // Records still held elsewhere live on outside the table.
    for (int32_t i = 0; i < kStripeCount; ++i)
    {
        HandleObjectInfoStripe& stripe = mpStripes[i];
        ScopedCriticalSection lock(stripe.mLock);
        // begin() is taken afresh each round, so no iterator has to survive the drop of a record.
        while (!stripe.mRecords.empty())
        {
            HandleObjectInfo* pInfo = stripe.mRecords.begin()->second;
            stripe.mRecords.erase(stripe.mRecords.begin());
            pInfo->SetFlag(HandleObjectInfo::eFlag_AutoRelease, false);
            DropFromTable(pInfo);
        }
    }
    delete[] mpStripes;
}

// Needs the stripe lock. Cache addresses take the first record flagged CacheOnly, locator
// addresses the first flagged Relocatable, other schemes the one whose location address equals the
// concrete location asked for. Null means no fit, even when the name itself is present.
HandleObjectInfo* HandleObjectInfoTable::Match(HandleObjectInfoStripe& stripe, const ResourceAddress& address,
                                               const Symbol& name)
{
    auto range = stripe.mRecords.equal_range(name.GetCRC());
    if (range.first == range.second)
        return nullptr;
    switch (address.GetScheme())
    {
    case eResourceScheme_KrCache:
        for (auto it = range.first; it != range.second; ++it)
            if (it->second->HasFlag(HandleObjectInfo::eFlag_CacheOnly))
                return it->second;
        return nullptr;
    case eResourceScheme_Locator:
        for (auto it = range.first; it != range.second; ++it)
            if (it->second->HasFlag(HandleObjectInfo::eFlag_Relocatable))
                return it->second;
        return nullptr;
    default:
    {
        // Resolved once for the whole loop, and only after the name was found, so an unknown name
        // costs no location lookup.
        const ResourceLocationHooks& hooks = GetResourceLocationHooks();
        ResourceAddress wanted;
        if (hooks.GetConcreteLocation)
        {
            LocationRef location = LocationRef::Adopt(hooks.GetConcreteLocation(address));
            wanted = location.GetAddress();
        }
        for (auto it = range.first; it != range.second; ++it)
        {
            it->second->EnsureLocation();
            if (it->second->GetLocationAddress() == wanted)
                return it->second;
        }
        return nullptr;
    }
    }
}

// Shared core of the adding calls; the caller holds the lock of the stripe that the address's name
// belongs to. Without a match a new record is made; a match is refilled if replace is set and
// returned untouched otherwise. pType serves only a new record. An unnamed address or a failed
// creation gives the empty record.
HandleObjectInfo* HandleObjectInfoTable::CreateOrAttach(HandleObjectInfoStripe& stripe, const ResourceAddress& address,
                                                        MetaClassDescription* pType, void* pObject, uint32_t extraFlags,
                                                        bool replace)
{
    Symbol name = ResourceAddressName(address);
    if (name.IsEmpty())
        return GetEmptyHandleObjectInfo();
    HandleObjectInfo* pInfo = Match(stripe, address, name);
    bool created = false;
    if (!pInfo)
    {
        pInfo = HandleObjectInfo::Create(address, pType, pObject);
        if (!pInfo)
            return GetEmptyHandleObjectInfo();
        if (pInfo->GetObjectName().IsEmpty())
        {
            // A nameless record could not be found again, so it is not entered. Raising the count
            // to 1 and dropping it to 0 disposes of it by the usual reference path.
            pInfo->AdjustHandleCount(1);
            pInfo->AdjustHandleCount(-1);
            return GetEmptyHandleObjectInfo();
        }
        pInfo->SetInTable(true);
        stripe.mRecords.emplace(pInfo->GetObjectName().GetCRC(), pInfo);
        // The table's own reference, given back by DropFromTable.
        pInfo->AdjustHandleCount(1);
        created = true;
    }
    else if (replace)
    {
        // The entry owns the object it held: destroy it as an unload would, or it is lost.
        void* pOld = pInfo->GetObjectPointer();
        // Adding the object already held must not destroy it. Otherwise the record is emptied
        // first, so it does not point at an object under destruction.
        if (pOld && pOld != pObject)
        {
            pInfo->SetObject(nullptr);
            DestroyCachedObject(pOld, pInfo->GetType());
        }
        pInfo->SetObject(pObject);
    }
    else
    {
        return pInfo;
    }
    // Flags are only added: passing 0 for an existing record leaves its AutoRelease or Runtime
    // flag as it was.
    pInfo->SetFlag(extraFlags, true);
    if (pInfo->GetObjectPointer())
    {
        // A record made with its object has not registered the object's embedded parts yet;
        // an attached one did so in SetObject.
        pInfo->SetFlag(HandleObjectInfo::eFlag_Loaded, true);
        if (created && pInfo->GetType())
            Meta::PerformOperation(pInfo->GetObjectPointer(), pInfo->GetType(), nullptr, eMetaOpRegisterEmbedded,
                                   Meta::GetDefaultOperation(eMetaOpRegisterEmbedded), pInfo);
    }
    else
    {
        pInfo->SetFlag(HandleObjectInfo::eFlag_LoadPending, true);
    }
    return pInfo;
}

HandleBase HandleObjectInfoTable::Find(const ResourceAddress& address)
{
    Symbol name = ResourceAddressName(address);
    if (name.IsEmpty() || address.GetScheme() == eResourceScheme_None)
        return HandleBase();
    HandleObjectInfoStripe& stripe = mpStripes[StripeOf(name)];
    ScopedCriticalSection lock(stripe.mLock);
    // The handle is built while the lock is still held, since a return value is made before locals
    // are destroyed.
    return HandleBase(Match(stripe, address, name));
}

bool HandleObjectInfoTable::Contains(const ResourceAddress& address)
{
    return !Find(address).IsEmpty();
}

HandleBase HandleObjectInfoTable::FindOrCreate(const ResourceAddress& address, MetaClassDescription* pType)
{
    Symbol name = ResourceAddressName(address);
    if (name.IsEmpty())
        return HandleBase();
    HandleObjectInfoStripe& stripe = mpStripes[StripeOf(name)];
    ScopedCriticalSection lock(stripe.mLock);
    HandleObjectInfo* pInfo = Match(stripe, address, name);
    if (pInfo)
    {
        // A differing type gives an empty handle instead of a record of the wrong type; a null
        // pType accepts whatever is there.
        if (pType && pInfo->GetType() != pType)
            return HandleBase();
        return HandleBase(pInfo);
    }
    return HandleBase(CreateOrAttach(stripe, address, pType, nullptr, 0, false));
}

HandleObjectInfo* HandleObjectInfoTable::FindOrCreateCounted(const ResourceAddress& address, MetaClassDescription* pType)
{
    HandleBase handle = FindOrCreate(address, pType);
    HandleObjectInfo* pInfo = handle.GetHandleObjectInfo();
    // Also reached when the type differs, so the caller then gets the empty record, counted like
    // any other.
    if (!pInfo)
        pInfo = GetEmptyHandleObjectInfo();
    if (pInfo)
        pInfo->AdjustHandleCount(1);
    return pInfo;
}

HandleBase HandleObjectInfoTable::AddObject(const ResourceAddress& address, MetaClassDescription* pType, void* pObject)
{
    Symbol name = ResourceAddressName(address);
    if (name.IsEmpty())
        return HandleBase();
    HandleObjectInfoStripe& stripe = mpStripes[StripeOf(name)];
    ScopedCriticalSection lock(stripe.mLock);
    return HandleBase(CreateOrAttach(stripe, address, pType, pObject, 0, true));
}

// When a record matches, pObject is not stored, even if that record has no object; the returned
// handle then stands for the record as it was.
HandleBase HandleObjectInfoTable::AddObjectIfMissing(const ResourceAddress& address, MetaClassDescription* pType,
                                                     void* pObject)
{
    Symbol name = ResourceAddressName(address);
    if (name.IsEmpty())
        return HandleBase();
    HandleObjectInfoStripe& stripe = mpStripes[StripeOf(name)];
    ScopedCriticalSection lock(stripe.mLock);
    return HandleBase(CreateOrAttach(stripe, address, pType, pObject, 0, false));
}

// Only the name of the address is used; the record goes under the cache scheme. With keep false
// and an unnamed address the name is generated and the flags are AutoRelease plus Runtime; with
// keep true and a name they are 0.
HandleBase HandleObjectInfoTable::AddRuntimeObject(MetaClassDescription* pType, void* pObject, bool keep,
                                                   const ResourceAddress& address)
{
    Symbol name = ResourceAddressName(address);
    uint32_t flags = keep ? 0u : uint32_t(HandleObjectInfo::eFlag_AutoRelease);
    if (name.IsEmpty())
    {
        name = Symbol(MakeRuntimeObjectName(pObject, pType));
        flags |= HandleObjectInfo::eFlag_Runtime;
    }
    ResourceAddress cacheAddress(name, eResourceScheme_KrCache);
    HandleObjectInfoStripe& stripe = mpStripes[StripeOf(name)];
    ScopedCriticalSection lock(stripe.mLock);
    return HandleBase(CreateOrAttach(stripe, cacheAddress, pType, pObject, flags, true));
}

bool HandleObjectInfoTable::Rename(const ResourceAddress& address, const Symbol& newName)
{
    Symbol name = ResourceAddressName(address);
    if (name.IsEmpty())
        return false;
    HandleObjectInfoStripe* pStripe = &mpStripes[StripeOf(name)];
    // Locked by hand because MoveRecord ends the lock and may switch to another stripe's.
    pStripe->mLock.Enter();
    HandleObjectInfo* pInfo = Match(*pStripe, address, name);
    if (!pInfo)
    {
        pStripe->mLock.Leave();
        return false;
    }
    // Match found pInfo under this same lock, so Locate cannot give end(), which must not be
    // erased.
    MoveRecord(mpStripes, pStripe, pStripe->Locate(pInfo, name.GetCRC()), pInfo, newName);
    return true;
}

bool HandleObjectInfoTable::RenameRecord(HandleObjectInfo* pInfo, const Symbol& newName)
{
    if (!pInfo)
        return false;
    Symbol name = pInfo->GetObjectName();
    HandleObjectInfoStripe* pStripe = &mpStripes[StripeOf(name)];
    pStripe->mLock.Enter();
    auto it = pStripe->Locate(pInfo, name.GetCRC());
    if (it == pStripe->mRecords.end())
    {
        // A record outside the table still takes the new name and loses Runtime; false says only
        // that no table entry was moved.
        pStripe->mLock.Leave();
        pInfo->SetObjectName(newName);
        pInfo->SetFlag(HandleObjectInfo::eFlag_Runtime, false);
        return false;
    }
    MoveRecord(mpStripes, pStripe, it, pInfo, newName);
    return true;
}

HandleBase HandleObjectInfoTable::FindByObject(const void* pObject)
{
    // Records without an object hold null, so a search for null would match one of them.
    if (!pObject)
        return HandleBase();
    for (int32_t i = 0; i < kStripeCount; ++i)
    {
        HandleObjectInfoStripe& stripe = mpStripes[i];
        ScopedCriticalSection lock(stripe.mLock);
        for (auto& entry : stripe.mRecords)
            if (entry.second->GetObjectPointer() == pObject)
                return HandleBase(entry.second);
    }
    return HandleBase();
}

int32_t HandleObjectInfoTable::Count()
{
    // Stripes are locked in turn, so the sum is not a snapshot of one moment while other threads
    // add or remove.
    int32_t count = 0;
    for (int32_t i = 0; i < kStripeCount; ++i)
    {
        HandleObjectInfoStripe& stripe = mpStripes[i];
        ScopedCriticalSection lock(stripe.mLock);
        count += static_cast<int32_t>(stripe.mRecords.size());
    }
    return count;
}

bool HandleObjectInfoTable::Remove(HandleObjectInfo* pInfo)
{
    // A caller that still owns a handle makes the count 2 and gets false, so it must let go first.
    if (!pInfo || pInfo->GetHandleCount() != 1 || !pInfo->HasFlag(HandleObjectInfo::eFlag_InTable))
        return false;
    // Auto-release records refuse Unload: their object belongs to whoever registered it.
    pInfo->Unload();
    HandleObjectInfoStripe& stripe = mpStripes[StripeOf(pInfo->GetObjectName())];
    ScopedCriticalSection lock(stripe.mLock);
    auto it = stripe.Locate(pInfo, pInfo->GetObjectName().GetCRC());
    if (it == stripe.mRecords.end())
        return false;
    stripe.mRecords.erase(it);
    DropFromTable(pInfo);
    return true;
}

// The visitor runs under the stripe lock. If it answers Continue it must have left the visited
// entry in the tree, because the same iterator is advanced; changes to other entries do not
// disturb it. Remove drops only the table's reference, so visitors test the handle count
// themselves.
void HandleObjectInfoTable::ForEach(Visitor visitor, void* pContext)
{
    for (int32_t i = 0; i < kStripeCount; ++i)
    {
        HandleObjectInfoStripe& stripe = mpStripes[i];
        ScopedCriticalSection lock(stripe.mLock);
        for (auto it = stripe.mRecords.begin(); it != stripe.mRecords.end();)
        {
            HandleObjectInfo* pInfo = it->second;
            // Saved because the entry may be gone after the call. Names 8, 16 and 24 share stripe
            // 0; if 16 is renamed to 17 during its visit it now belongs to stripe 1, and
            // upper_bound(16) goes on with 24.
            const uint64_t visited = it->first;
            VisitResult result = visitor(pInfo, pContext);
            if (result == eVisit_Remove || result == eVisit_RemoveAndStop)
            {
                // The visitor may have changed the tree (re-entrant calls); find the record again.
                auto at = stripe.Locate(pInfo, pInfo->GetObjectName().GetCRC());
                if (at != stripe.mRecords.end())
                {
                    it = stripe.mRecords.erase(at);
                    DropFromTable(pInfo);
                }
                else
                {
                    // Renamed away meanwhile: go on after the name visited, not after its new one.
                    it = stripe.mRecords.upper_bound(visited);
                }
                if (result == eVisit_RemoveAndStop)
                    return;
                continue;
            }
            if (result == eVisit_Stop)
                return;
            ++it;
        }
    }
}

// Answers false when the visitor stopped and true once the last stripe is done. A finished cursor
// stays past the last stripe, so using it again answers true at once; a fresh one starts over.
bool HandleObjectInfoTable::ForEachResumable(Cursor& cursor, Visitor visitor, void* pContext)
{
    while (cursor.mStripe < kStripeCount)
    {
        HandleObjectInfoStripe& stripe = mpStripes[cursor.mStripe];
        ScopedCriticalSection lock(stripe.mLock);
        // The cursor keeps a name, not an iterator, because the lock is released between calls. 0
        // means the start of the stripe; after a stop at 16 the next call begins with the first
        // name above 16.
        auto it = cursor.mName == 0 ? stripe.mRecords.begin() : stripe.mRecords.upper_bound(cursor.mName);
        while (it != stripe.mRecords.end())
        {
            HandleObjectInfo* pInfo = it->second;
            cursor.mName = it->first;
            VisitResult result = visitor(pInfo, pContext);
            if (result == eVisit_Remove || result == eVisit_RemoveAndStop)
            {
                auto at = stripe.Locate(pInfo, pInfo->GetObjectName().GetCRC());
                if (at != stripe.mRecords.end())
                {
                    it = stripe.mRecords.erase(at);
                    DropFromTable(pInfo);
                }
                else
                {
                    it = stripe.mRecords.upper_bound(cursor.mName);
                }
                if (result == eVisit_RemoveAndStop)
                    return false;
                continue;
            }
            if (result == eVisit_Stop)
                return false;
            ++it;
        }
        // Without this reset the next stripe would skip its names up to the last one visited here.
        cursor.mName = 0;
        ++cursor.mStripe;
    }
    return true;
}
