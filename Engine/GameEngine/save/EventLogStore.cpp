/*
 * Holds the named event stores and passes finished events into their storages. OpenStore finds or
 * makes the storage file of this session and CreateStore wraps it in a store; from then on
 * OnEventEnd filters each finished event into it. A store holds a lock count on its storage's
 * handle for as long as it uses it. The registry owns the stores, so removing one or shutting down
 * deletes it even if a Ptr to it is still held elsewhere.
 */
#include "save/EventLogStore.h"

#include <cstdio>

#include "core/Seams.h"
#include "platform/EngineLife.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ObjectCache.h"
#include "save/EventLogFileManager.h"
#include "save/EventStorage.h"
#include "streams/DataStream.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceConcreteLocation.h"

namespace
{
std::map<String, Ptr<EventLog_Store>>* sStores = nullptr;

const Symbol kTimeOnBoot("Time On Boot");

EventLogStoreRegistry::StorageUploader sUploader = nullptr;
const Seams::Table sEventLogStoreSeams("EventLogStoreRegistry", {
    SEAM_VARIABLE("SetStorageUploader", sUploader),
});

void DeleteStore(Ptr<EventLog_Store>& store)
{
    // The pointer is emptied while the store still exists, so giving up its count does not touch
    // freed memory.
    EventLog_Store* raw = store.Get();
    store = nullptr;
    delete raw;
}
} // namespace

EventLog_Store::EventLog_Store() = default;

EventLog_Store::~EventLog_Store()
{
    // Setting an empty handle gives back the lock count on the last storage.
    SetStorage(Handle<EventStorage>());
}

void EventLog_Store::SetStorage(const Handle<EventStorage>& storage)
{
    // The new storage is locked before the old one is released, so setting the same storage again
    // never drops its count in between.
    if (HandleObjectInfo* info = storage.GetHandleObjectInfo())
        info->AdjustLockCount(1);
    if (HandleObjectInfo* old = mhStorage.GetHandleObjectInfo())
        old->AdjustLockCount(-1);
    mhStorage = storage;
}

int32_t EventLog_Store::OnImmediateData(EventLoggerEvent*, EventLoggerEvent::Entry*)
{
    return 1;
}

int32_t EventLog_Store::OnEventEnd(EventLoggerEvent* pEvent)
{
    if (!pEvent || mhStorage.IsEmpty())
        return 1;
    EventStorage* storage = mhStorage.GetObject();
    if (!storage)
        return 1;
    if (mEventFilter.AcceptsEvent(*pEvent))
        storage->AddEvent(mValueFilter, *pEvent);
    // Done for rejected events too: a child event may have reserved an id for this one, and the
    // mapping is of no use once the event has ended.
    storage->ForgetEventID(*pEvent);
    return 1;
}

String MakeSessionEventLogName(const String& name)
{
    // Room enough: an underscore, at most 20 digits and the ending zero take 22 bytes. With
    // session 42, "log" becomes "log_42".
    char number[32];
    std::snprintf(number, sizeof(number), "_%llu", static_cast<unsigned long long>(GameEngine::GetSessionID()));
    String full = name;
    full += number;
    return full;
}

void EventLogStoreRegistry::Initialize()
{
    if (!sStores)
        sStores = new std::map<String, Ptr<EventLog_Store>>();
}

bool EventLogStoreRegistry::Exists()
{
    return sStores != nullptr;
}

void EventLogStoreRegistry::SaveAll()
{
    if (!sStores)
        return;
    for (auto& [name, store] : *sStores)
        if (!store->GetStorage().IsEmpty())
            store->GetStorage().Save();
}

void EventLogStoreRegistry::Shutdown()
{
    if (!sStores)
        return;
    for (auto& [name, store] : *sStores)
    {
        if (!store->GetStorage().IsEmpty())
        {
            store->GetStorage().Save();
            // The save may still be running when Save returns, so it is waited for before the
            // store lets go of the storage.
            if (EventStorage* storage = store->GetStorage().GetObject())
                storage->FinishPendingSave();
        }
        DeleteStore(store);
    }
    delete sStores;
    sStores = nullptr;
}

Ptr<EventLog_Store> EventLogStoreRegistry::Find(const String& name)
{
    if (!sStores)
        return nullptr;
    auto it = sStores->find(name);
    return it == sStores->end() ? nullptr : it->second;
}

// Makes a store over the storage and puts it under the name, deleting the store that had it. An
// empty key set leaves that filter's include set empty, which lets every key pass.
bool EventLogStoreRegistry::CreateStore(const String& name, const Handle<EventStorage>& storage,
                                        const Set<Symbol>& eventKeys, const Set<Symbol>& valueKeys)
{
    Initialize();
    auto* store = new EventLog_Store();
    store->SetStorage(storage);
    for (const Symbol& key : eventKeys)
        store->mEventFilter.AddInclude(key);
    for (const Symbol& key : valueKeys)
        store->mValueFilter.AddInclude(key);
    // The new store has locked its storage by now, so replacing a store over the same storage does
    // not release it in between.
    Ptr<EventLog_Store>& slot = (*sStores)[name];
    if (slot)
        DeleteStore(slot);
    slot = store;
    return true;
}

// Opens this session's store, making its file when needed. Calling it again for an open store
// succeeds but leaves that store's filters as they are; the new key sets are then ignored.
bool EventLogStoreRegistry::OpenStore(const String& name, const Set<Symbol>& eventKeys, const Set<Symbol>& valueKeys)
{
    Ptr<ResourceConcreteLocation> location = ResourceConcreteLocation::Find(Symbol("<User>/"));
    ObjectCache* cache = ObjectCache::Get();
    if (!location || !cache)
        return false;
    const String fullName = MakeSessionEventLogName(name);
    String fileName = fullName;
    fileName += ".estore";
    const Symbol fileSymbol = ResourceAddressRegistry::NameSymbol(std::string_view(fileName.c_str()));
    const ResourceAddress address = ResourceAddressMakeChild(location->GetAddress(), fileSymbol);
    // The cache is asked as well, because a storage whose first save is still running can be
    // loaded there without having a file yet.
    if (!location->HasResource(fileSymbol) && !cache->FindHandle(address).IsLoaded())
    {
        // Written beside the name and renamed once whole: a full disk leaves no empty store.
        auto* storage = new EventStorage(EventLogFileManager::GetActive());
        storage->SetPageSize(0x1400);
        String nameCopy = fileName;
        // The name is set before the save, since the storage books its size under it and builds
        // its page names from it.
        EventStorage::MetaOperation_SetName(storage, nullptr, nullptr, &nameCopy);
        HandleBase handle = cache->AddObject(address, storage, GetMetaClassDescription<EventStorage>());
        handle.Save();
    }
    Handle<EventStorage> handle = cache->FindOrCreateHandle(address, GetMetaClassDescription<EventStorage>());
    EventStorage* storage = handle.GetObject();
    if (!storage)
        return false;
    // A storage read from an earlier write was made without the budget's knowledge.
    storage->SetFileManager(EventLogFileManager::GetActive());
    if (!Find(fullName))
    {
        Set<Symbol> events = eventKeys;
        Set<Symbol> values = valueKeys;
        CreateStore(fullName, handle, events, values);
        Ptr<EventLog_Store> store = Find(fullName);
        store->mEventFilter.AddInclude(kTimeOnBoot);
        store->mValueFilter.AddInclude(kTimeOnBoot);
    }
    return true;
}

// Returns true for an unknown name as well: what counts is that no such store is left.
bool EventLogStoreRegistry::RemoveStore(const String& name)
{
    if (!sStores)
        return true;
    auto it = sStores->find(name);
    if (it == sStores->end())
        return true;
    EventLoggerSuppressScope suppress;
    Ptr<EventLog_Store> store = it->second;
    // The storage may be purged again once no store writes to it; this is done while the store
    // still gives access to the handle.
    if (HandleObjectInfo* info = store->GetStorage().GetHandleObjectInfo(); info && info->IsLoaded())
        info->SetNonPurgeable(false);
    sStores->erase(it);
    DeleteStore(store);
    return true;
}

void EventLogStoreRegistry::SetStorageUploader(StorageUploader uploader)
{
    sUploader = uploader;
}

bool EventLogStoreRegistry::UploadStore(const String& name, bool skipCurrentPage, bool dontStart)
{
    Ptr<EventLog_Store> store = Find(name);
    if (!store)
        return false;
    return UploadStorage(name, store->GetStorage(), skipCurrentPage, dontStart);
}

bool EventLogStoreRegistry::UploadStorage(const String& name, const Handle<EventStorage>& storage, bool skipCurrentPage,
                                          bool dontStart)
{
    // Without an installed uploader nothing is sent and the result is false.
    return sUploader && sUploader(name, storage, skipCurrentPage, dontStart);
}
