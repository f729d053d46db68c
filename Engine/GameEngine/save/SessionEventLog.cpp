/*
 * Sets up the "session" event log at start-up, or reopens it when the file manager is already
 * active. Initialize takes one of those two paths, opens the store with the same key set for both
 * key arguments, and on a full set-up also logs the session id. A flag remembers which path the
 * last call took.
 */
#include "save/SessionEventLog.h"

#include <vector>

#include "meta/EventLogger.h"
#include "platform/EngineLife.h"
#include "platform/KRPlatform.h"
#include "save/EventLogFileManager.h"
#include "save/EventLogStore.h"
#include "streams/ResourceConcreteLocation.h"

namespace
{
Set<Symbol> SessionKeys()
{
    static const char* const kSessionKeys[] = {
        "New Game",           "Loading",         "Saving",         "Scene Open",        "Executing Dialog Node",
        "Time",               "Engine Shutdown", "Http URL",       "Http Method",       "Http Elapsed Time",
        "Http Response Code", "Http Curl Error", "Http File Push", "Http File Request", "Achievement",
    };
    Set<Symbol> keys;
    for (const char* key : kSessionKeys)
        keys.insert(Symbol(key));
    return keys;
}
} // namespace

namespace
{
bool sSetUpByLastInitialize = false;
} // namespace

bool SessionEventLog::WasSetUpByLastInitialize() { return sSetUpByLastInitialize; }

void SessionEventLog::Initialize()
{
    // Cleared ahead of every early return, so it reads true only when the latest call reached the
    // full set-up below.
    sSetUpByLastInitialize = false;
    EventLogFileManager* manager = EventLogFileManager::Get();
    if (!manager)
        return;
    if (manager->IsActive())
    {
        // A restart: the same session log, reopened in the new object cache.
        if (manager->Reattach())
            EventLogStoreRegistry::OpenStore(String(kStoreName), SessionKeys(), SessionKeys());
        return;
    }
    // Without a "<User>/" location there is no place for the log's storage, so no store is opened.
    if (!ResourceConcreteLocation::Find(Symbol("<User>/")))
        return;
    KRPlatform* platform = KRPlatform::Get();
    if (!platform || !platform->SupportsEventLogs())
        return;
    const String store(kStoreName);
    // The manager gets its disk limit, store list and log name before the purge and before the
    // store is opened.
    manager->Initialize(kDiskLimit, std::vector<String>{store}, MakeSessionEventLogName(store));
    sSetUpByLastInitialize = true;
    manager->PurgeUploadedFiles();

    EventLogStoreRegistry::OpenStore(store, SessionKeys(), SessionKeys());

    static const Symbol kTimeOnBoot("Time On Boot");
    EventLogger::BeginEvent(__FILE__, __LINE__);
    EventLogger::AddData(kTimeOnBoot, int64_t(GameEngine::GetSessionID()), eEventSeverity_Info, eEventDataMode_Add);
    EventLogger::EndEvent();
}
