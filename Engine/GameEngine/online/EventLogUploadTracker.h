#pragma once
// Event logs leave the machine through the bulk-resource uploads: every written page of a
// storage, and the unwritten current page of a storage no longer filled, goes as JSON in a
// "<Temp>/" file under "elog_" + the store name. The tracker sends no file twice in a run and
// hands the uploaded ones to the file manager, so the next run deletes them.
#include <cstdint>
#include <map>
#include <set>

#include "core/CriticalSection.h"
#include "core/String.h"
#include "resources/Handle.h"

class EventStorage;
struct NetworkResourceInfo;

class EventLogUploadTracker
{
public:
    enum : int32_t
    {
        eNotSent = 0,
        eSent = 1,
        eDone = 2,
    };

    static void Create();
    static void Destroy();
    static EventLogUploadTracker* Get();

    void SetEnabled(bool enabled) { mbEnabled = enabled; }
    bool IsEnabled() const { return mbEnabled; }
    bool RegisterPrefix(const String& prefix);
    int32_t GetState(const String& fileName);
    void SetState(const String& fileName, int32_t state);

    // Uploads every registered prefix; dontStart leaves the queue for a later start.
    bool UploadAll(bool dontStart);
    bool UploadStoresWithPrefix(const String& prefix, bool dontStart);
    bool UploadStorage(const String& name, const Handle<EventStorage>& storage, bool skipCurrentPage, bool dontStart);

    // The platform's answer to whether the internet is reachable (tests replace it).
    using ReachableSource = bool (*)();
    static void SetReachableSource(ReachableSource source);

private:
    static void OnUploadComplete(NetworkResourceInfo* info, const String& error, uintptr_t user);

    bool mbEnabled = false;
    std::set<String> mPrefixes;
    std::map<String, int32_t> mStates;
    CriticalSection mLock;
};

// The same conversion without the tracker: every page that loads and, unless skipped, the current page.
// Installed as the store registry's uploader (`EventLogStoreRegistry::UploadStorage`).
bool UploadEventStorage(const String& name, const Handle<EventStorage>& storage, bool skipCurrentPage, bool dontStart);
