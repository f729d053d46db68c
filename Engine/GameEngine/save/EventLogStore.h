#pragma once
// Event stores: event logs that write the events they accept into a paged storage in the user
// folder, kept by name in a process-wide registry.
#include <cstdint>
#include <map>

#include "core/Ptr.h"
#include "core/String.h"
#include "meta/EventLogger.h"
#include "meta/Set.h"
#include "resources/Handle.h"
#include "save/EventLogFilter.h"

class EventStorage;

class EventLog_Store : public EventLog
{
public:
    EventLog_Store();
    ~EventLog_Store() override;

    void SetStorage(const Handle<EventStorage>& storage);
    const Handle<EventStorage>& GetStorage() const { return mhStorage; }

    int32_t OnImmediateData(EventLoggerEvent* pEvent, EventLoggerEvent::Entry* pEntry) override;
    int32_t OnEventEnd(EventLoggerEvent* pEvent) override;

    EventLogFilter mEventFilter;
    EventLogFilter mValueFilter;

private:
    Handle<EventStorage> mhStorage;
};

// name + "_" + the session id.
String MakeSessionEventLogName(const String& name);

class EventLogStoreRegistry
{
public:
    static void Initialize();
    static void Shutdown();
    static bool Exists();

    static Ptr<EventLog_Store> Find(const String& name);
    static bool CreateStore(const String& name, const Handle<EventStorage>& storage, const Set<Symbol>& eventKeys,
                            const Set<Symbol>& valueKeys);
    static bool OpenStore(const String& name, const Set<Symbol>& eventKeys, const Set<Symbol>& valueKeys);
    static bool RemoveStore(const String& name);
    // Every store's storage saved (the page being filled is part of the header).
    static void SaveAll();

    // Untracked uploads. The sending sits above this area (online); its start-up step installs it.
    using StorageUploader = bool (*)(const String& name, const Handle<EventStorage>& storage, bool skipCurrentPage,
                                     bool dontStart);
    static void SetStorageUploader(StorageUploader uploader);
    // False when no store has that name.
    static bool UploadStore(const String& name, bool skipCurrentPage, bool dontStart);
    static bool UploadStorage(const String& name, const Handle<EventStorage>& storage, bool skipCurrentPage,
                              bool dontStart);
};
