#include "online/OnlineEngineSteps.h"

#include "meta/EventLogger.h"
#include "online/CloudSync.h"
#include "online/CloudTransferServices.h"
#include "online/SyncFs.h"
#include "online/EventLogUploadTracker.h"
#include "online/HttpClientService.h"
#include "online/NetworkResourceManager.h"
#include "online/ServiceHeaders.h"
#include "platform/EngineLife.h"
#include "platform/GameLoop.h"
#include "resources/CloudFileTransferQueue.h"
#include "save/EventLogFileManager.h"
#include "save/EventLogStore.h"
#include "save/SessionEventLog.h"
#include "script/ScriptManager.h"

namespace
{
OnlineAccountData* spAccount = nullptr;

// One request, one event: URL and resource name as Symbols, never as text.
void RecordHttpEvent(const HttpEventRecord& record)
{
    constexpr int8_t kSeverity = 10;
    EventLogger::BeginEvent(__FILE__, __LINE__);
    EventLogger::AddData(Symbol("Http URL"), Symbol(record.mUrlCrc), kSeverity, eEventDataMode_Append);
    if (record.mKind == HttpEventRecord::eFileRequest)
        EventLogger::AddData(Symbol("Http File Request"), Symbol(record.mNameCrc), kSeverity, eEventDataMode_Append);
    else if (record.mKind == HttpEventRecord::eFilePush)
        EventLogger::AddData(Symbol("Http File Push"), Symbol(record.mNameCrc), kSeverity, eEventDataMode_Append);
    else
        EventLogger::AddData(Symbol("Http Method"), int64_t(record.mMethod), kSeverity, eEventDataMode_Add);
    EventLogger::AddData(Symbol("Http Elapsed Time"), record.mElapsedSeconds, kSeverity, eEventDataMode_Add);
    EventLogger::AddData(Symbol(record.mbCurlError ? "Http Curl Error" : "Http Response Code"), record.mCode,
                         kSeverity, eEventDataMode_Add);
    EventLogger::EndEvent();
}

void UploadEventLogsBeforeBoot()
{
    if (EventLogUploadTracker* tracker = EventLogUploadTracker::Get())
        tracker->UploadAll(false);
}
} // namespace

void OnlineAccountData::Create()
{
    if (!spAccount)
        spAccount = new OnlineAccountData();
}

void OnlineAccountData::Destroy()
{
    delete spAccount;
    spAccount = nullptr;
}

OnlineAccountData* OnlineAccountData::Get()
{
    return spAccount;
}

void InstallOnlineEngineSteps()
{
    SetHttpEventRecorder(&RecordHttpEvent);
    ScriptManager::SetBeforePendingScriptHook(&UploadEventLogsBeforeBoot);
    EngineStepTable& init = GameEngine::GetInitializeSteps();
    init.SetAction("Http Client Service", [] { HttpClientService::Create(); });
    init.SetAction("Cloud Sync File Maps", [] { CloudSyncFileMaps::Create(); });
    init.SetAction("Cloud Sync Manager", [] {
        NetworkCloudSyncFileManager::Create();
        SyncFs::Manager::Get().Mount();
    });
    init.SetAction("Cloud Sync State", [] { EngineFeatureLevel::Set(); });
    init.SetAction("Online Account", [] { OnlineAccountData::Create(); });
    init.SetAction("Network Resources", [] {
        NetworkResourceManager::Initialize();
        EventLogUploadTracker::Create();
        EventLogStoreRegistry::SetStorageUploader(&UploadEventStorage);
    });
    // The session log's stores are uploaded by their name, and uploads are on once the session
    // log is set up (a run without "<User>/" or event logs keeps them off, and so does a restart
    // in the same process: it keeps the first log and sets nothing up).
    init.SetAction("Event Log Uploads", [] {
        EventLogUploadTracker* tracker = EventLogUploadTracker::Get();
        EventLogFileManager* files = EventLogFileManager::Get();
        if (!tracker || !files || !files->IsActive() || !SessionEventLog::WasSetUpByLastInitialize())
            return;
        tracker->RegisterPrefix(String(SessionEventLog::kStoreName));
        tracker->SetEnabled(true);
    });
    EngineStepTable& shutdown = GameEngine::GetShutdownSteps();
    // Requests in flight finish first: their completions still reach the resource manager.
    shutdown.SetAction("Http Client Service", [] {
        HttpClientService::Destroy();
        ClearServiceHeaders();
    });
    shutdown.SetAction("Online Account", [] { OnlineAccountData::Destroy(); });
    shutdown.SetAction("Cloud Sync File Maps", [] { CloudSyncFileMaps::Destroy(); });
    // After the HTTP client service and the transfer queue: nothing completes into it any more.
    shutdown.SetAction("Cloud Sync Manager", [] {
        NetworkCloudSyncFileManager::Destroy();
        SyncFs::Manager::Get().Reset();
    });
    // Finished transfers complete and queued SyncFs refreshes start on the main thread.
    GameLoop::Get().GetUpdateSteps().SetAction("Cloud Transfers", [] {
        if (CloudFileTransferQueue* pQueue = CloudFileTransferQueue::Get())
            pQueue->Update();
        SyncFs::Manager::Get().Update();
    });
    shutdown.SetAction("Network Resources", [] {
        NetworkResourceManager::Shutdown();
        EventLogUploadTracker::Destroy();
    });
}
