/*
 * Turns event storages into JSON temporaries and queues them for upload, remembering by file name
 * what this run has already sent. UploadAll goes through the registered prefixes,
 * UploadStoresWithPrefix finds the matching store files, UploadStorage queues their pages, and
 * OnUploadComplete marks a sent file as done. Queuing and starting are separate steps: the inner
 * calls pass dontStart as true, so the outermost call starts the queue once. mLock guards the
 * prefixes and states and is not held while pages are written or queued. UploadEventStorage does
 * the same conversion without that memory.
 */
#include "online/EventLogUploadTracker.h"

#include <atomic>

#include "meta/EventLogger.h"
#include "meta/Meta.h"
#include "online/NetworkDocumentList.h"
#include "online/NetworkResourceManager.h"
#include "platform/KRPlatform.h"
#include "resources/ObjectCache.h"
#include "save/EventLogFileManager.h"
#include "save/EventLogStore.h"
#include "save/EventStorage.h"
#include "streams/DataStream.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream_JSON.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceConcreteLocation.h"

namespace
{
// Null before Create and after Destroy. OnUploadComplete tests it, so an upload that ends after
// Destroy only frees its name string.
EventLogUploadTracker* spTracker = nullptr;

bool PlatformReachable()
{
    KRPlatform* platform = KRPlatform::Get();
    return platform && platform->IsConnectedToInternet();
}
// Never null, because SetReachableSource puts PlatformReachable in place of a null source;
// UploadAll can therefore call it unchecked.
std::atomic<EventLogUploadTracker::ReachableSource> sReachable{&PlatformReachable};

// Leaves the critical section on every way out of a scope, including the continue inside the page
// loop of UploadStorage.
class Lock
{
public:
    explicit Lock(CriticalSection& lock) : mLock(lock) { mLock.Enter(); }
    ~Lock() { mLock.Leave(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    CriticalSection& mLock;
};

// One page as JSON in the temporary; false when it could not be written whole.
bool WritePageJson(const Ptr<ResourceConcreteLocation>& temp, const String& fileName, EventStoragePage* page)
{
    Ptr<DataStream> stream = temp->CreateStream(fileName, eResourceStream_Write);
    if (!stream || !page)
        return false;
    MetaStream_JSON meta(0);
    if (!meta.Attach(stream, eMetaStreamMode_Write, nullptr))
        return false;
    MetaClassDescription* type = GetMetaClassDescription<EventStoragePage>();
    bool ok = Meta::PerformSerialize(page, type, nullptr, meta) == 1;
    if (ok)
        ok = Meta::PerformSerializeFinish(page, type, nullptr, nullptr) == 1;
    // The stream is closed even after a failed serialize, and a failed close alone is enough to
    // make the page count as not written.
    if (meta.Close() == kMetaStreamCloseFailed)
        ok = false;
    return ok;
}

String UploadName(const String& name)
{
    String upload = "elog_" + name;
    upload.ToLower();
    return upload;
}

// The decimal CRC of the storage's name keeps the temporaries of different storages apart. For a
// CRC of 42 the pages go to "42_0.tmp", "42_1.tmp" and so on, and the current page to "42.tmp".
String TempBase(const Handle<EventStorage>& storage)
{
    String base = String::Format("%llu", (unsigned long long)storage.GetObjectName().GetCRC());
    base.ToLower();
    return base;
}

void HandToFileManager(const String& fileName)
{
    if (EventLogFileManager* manager = EventLogFileManager::Get())
        manager->AddUploadedName(fileName);
}

// With dontStart set this returns true without touching the manager, so callers report the files
// as queued. Otherwise a missing manager or a refused start gives false.
bool StartQueue(bool dontStart)
{
    NetworkResourceManager* manager = NetworkResourceManager::Get();
    return dontStart || (manager && manager->UploadPendingObjects(nullptr, nullptr));
}
} // namespace

void EventLogUploadTracker::Create()
{
    if (!spTracker)
        spTracker = new EventLogUploadTracker();
}

void EventLogUploadTracker::Destroy()
{
    delete spTracker;
    spTracker = nullptr;
}

EventLogUploadTracker* EventLogUploadTracker::Get()
{
    return spTracker;
}

void EventLogUploadTracker::SetReachableSource(ReachableSource source)
{
    sReachable.store(source ? source : &PlatformReachable);
}

bool EventLogUploadTracker::RegisterPrefix(const String& prefix)
{
    Lock lock(mLock);
    mPrefixes.insert(prefix);
    return true;
}

// Looks the name up without adding it. An entry made here would make UploadStorage skip the file,
// as that tests only whether a name is present.
int32_t EventLogUploadTracker::GetState(const String& fileName)
{
    Lock lock(mLock);
    auto it = mStates.find(fileName);
    return it == mStates.end() ? int32_t(eNotSent) : it->second;
}

void EventLogUploadTracker::SetState(const String& fileName, int32_t state)
{
    Lock lock(mLock);
    mStates[fileName] = state;
}

bool EventLogUploadTracker::UploadAll(bool dontStart)
{
    if (!mbEnabled || !sReachable.load()())
        return false;
    std::set<String> prefixes;
    {
        // The loop works on a copy, so the lock is free while stores load and UploadStorage takes
        // it again. A prefix registered meanwhile is picked up by the next call.
        Lock lock(mLock);
        prefixes = mPrefixes;
    }
    bool queued = false;
    // The call stands left of the ||, so each prefix is handled even after an earlier one has
    // queued something.
    for (const String& prefix : prefixes)
        queued = UploadStoresWithPrefix(prefix, true) || queued;
    if (queued && !dontStart)
        StartQueue(false);
    return queued;
}

bool EventLogUploadTracker::UploadStoresWithPrefix(const String& prefix, bool dontStart)
{
    // The loads below must not log into the stores being read.
    EventLoggerSuppressScope suppress;
    Ptr<ResourceConcreteLocation> user = ResourceConcreteLocation::Find(Symbol("<User>/"));
    ObjectCache* cache = ObjectCache::Get();
    if (!user || !cache)
        return false;
    ResourceNameSet names;
    // A prefix "session" matches "session.estore" and "session_2.estore" alike.
    const String mask = prefix + "*.estore";
    user->GetResourceNames(names, &mask);
    bool queued = false;
    for (const String& file : names)
    {
        String storeName = file;
        storeName.RemoveExtension();
        // A store still in the registry may receive more events, so only its written pages go now
        // and its current page is skipped.
        const bool live = static_cast<bool>(EventLogStoreRegistry::Find(storeName));
        const ResourceAddress address =
            ResourceAddressMakeChild(user->GetAddress(), ResourceAddressRegistry::NameSymbol(std::string_view(file)));
        Handle<EventStorage> handle = cache->FindOrCreateHandle(address, GetMetaClassDescription<EventStorage>());
        // The prefix is passed as the name, not the store's own, so all stores of one prefix
        // upload under the same "elog_" name.
        if (handle.GetObject())
            queued = UploadStorage(prefix, handle, live, true) || queued;
        else
        {
            // A storage that no longer loads is taken as sent: the next run deletes it.
            SetState(file, eDone);
            HandToFileManager(file);
        }
    }
    if (queued && !dontStart)
        StartQueue(false);
    return queued;
}

// Queues the pages this run has not seen yet. The result is false when nothing new was found, when
// the temporary location, the storage or the manager is missing, and when the queue did not start.
bool EventLogUploadTracker::UploadStorage(const String& name, const Handle<EventStorage>& handle, bool skipCurrentPage,
                                          bool dontStart)
{
    Ptr<ResourceConcreteLocation> temp = FindTempLocation();
    EventStorage* storage = handle.GetObject();
    NetworkResourceManager* manager = NetworkResourceManager::Get();
    if (!temp || !storage || !manager)
        return false;
    const String upload = UploadName(name);
    const String base = TempBase(handle);
    bool queued = false;
    for (int32_t i = 0; i < storage->mPages.GetSize(); ++i)
    {
        EventStoragePage* page = storage->mPages[i].mhPage.GetObject();
        if (!page)
            continue;
        const String fileName = page->mFlushedNameOnDisk;
        {
            Lock lock(mLock);
            // Any entry counts, whatever its state. An upload that failed stays at eSent, so it is
            // not repeated in this run, and its file is not handed over for deletion.
            if (mStates.count(fileName))
                continue;
        }
        const String tempName = base + "_" + String(i) + ".tmp";
        WritePageJson(temp, tempName, page);
        // The completion callback receives the name as an integer and owns the string from here
        // on; OnUploadComplete deletes it.
        manager->UploadFile(temp, tempName, upload, true, &EventLogUploadTracker::OnUploadComplete,
                            reinterpret_cast<uintptr_t>(new String(fileName)));
        SetState(fileName, eSent);
        queued = true;
    }
    if (!skipCurrentPage)
    {
        // The storage's own file name: handed to the file manager once sent, it is the file
        // the next start deletes (a name made from the hash would match no file, and the
        // storage would go again in every run).
        String key = ResourceAddressRegistry::GetNameText(handle.GetObjectName());
        // Without a registered name the map still needs a key, so a CRC of 42 gives "42.estore".
        if (key.empty())
            key = base + ".estore";
        bool known;
        {
            Lock lock(mLock);
            known = mStates.count(key) != 0;
        }
        if (!known)
        {
            Ptr<EventStoragePage> current = storage->GetCurrentPage();
            if (current)
            {
                const String tempName = base + ".tmp";
                WritePageJson(temp, tempName, current.Get());
                manager->UploadFile(temp, tempName, upload, true, &EventLogUploadTracker::OnUploadComplete,
                                    reinterpret_cast<uintptr_t>(new String(key)));
                SetState(key, eSent);
                queued = true;
            }
            else
            {
                // With no current page there is nothing to wait for, so the storage file is done
                // at once, with no upload to report it.
                SetState(key, eDone);
                HandToFileManager(key);
            }
        }
    }
    if (!queued)
        return false;
    return StartQueue(dontStart);
}

// Frees the name on success and failure alike. Only an empty error moves the file to eDone and on
// to the file manager; otherwise it stays on disk for a later run.
void EventLogUploadTracker::OnUploadComplete(NetworkResourceInfo*, const String& error, uintptr_t user)
{
    String* fileName = reinterpret_cast<String*>(user);
    if (error.empty() && spTracker)
    {
        spTracker->SetState(*fileName, eDone);
        HandToFileManager(*fileName);
    }
    delete fileName;
}

// Keeps no states, so a second call queues the same pages again. With no completion callback, the
// file manager never learns of these files and they are not deleted on its account.
bool UploadEventStorage(const String& name, const Handle<EventStorage>& handle, bool skipCurrentPage, bool dontStart)
{
    Ptr<ResourceConcreteLocation> temp = FindTempLocation();
    EventStorage* storage = handle.GetObject();
    NetworkResourceManager* manager = NetworkResourceManager::Get();
    if (!temp || !storage || !manager)
        return false;
    const String upload = UploadName(name);
    const String base = TempBase(handle);
    bool queued = false;
    for (int32_t i = 0; i < storage->mPages.GetSize(); ++i)
    {
        EventStoragePage* page = storage->mPages[i].mhPage.GetObject();
        if (!page)
            continue;
        const String tempName = base + "_" + String(i) + ".tmp";
        WritePageJson(temp, tempName, page);
        manager->UploadFile(temp, tempName, upload, true, nullptr, 0);
        queued = true;
    }
    if (!skipCurrentPage)
        if (Ptr<EventStoragePage> current = storage->GetCurrentPage())
        {
            WritePageJson(temp, base + ".tmp", current.Get());
            manager->UploadFile(temp, base + ".tmp", upload, true, nullptr, 0);
            queued = true;
        }
    if (!queued)
        return false;
    return StartQueue(dontStart);
}
