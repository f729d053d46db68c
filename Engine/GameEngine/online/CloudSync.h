#pragma once
// Cloud locations kept in step with the "cloudsync" service: the location record, its files, the
// location document exchanged with the service and kept as the ".mft" manifest in
// "<CloudUser>/", and the manager that runs a location's request cycle.
#include <cstdint>

#include "core/CriticalSection.h"
#include "core/Ptr.h"
#include "core/String.h"
#include "meta/Map.h"
#include "meta/MetaFwd.h"
#include "meta/Set.h"
#include "meta/Symbol.h"
#include "resources/CloudFileTransferQueue.h"

class ResourceDirectory;
class ResourceDirectory_CloudSync;

enum CloudSyncAction : int32_t
{
    eCloudSyncAction_Invalid = 0,
    eCloudSyncAction_NoAction = 1,
    eCloudSyncAction_Upload = 2,
    eCloudSyncAction_Download = 3,
    eCloudSyncAction_Delete = 4,
    eCloudSyncAction_Conflict = 5,
    eCloudSyncAction_DeleteOnServer = 6,
    eCloudSyncAction_Deleted = 7,
    eCloudSyncAction_Error = 8,
};

enum CloudLocationType : int32_t
{
    eCloudLocation_Undefined = 0,
    eCloudLocation_UserDataSync = 1,
    eCloudLocation_UserDataStore = 2,
    eCloudLocation_ContentPatch = 3,
    eCloudLocation_ContentDlc = 4,
    eCloudLocation_ToolSync = 5,
};

enum CloudSyncRequest : int32_t
{
    eCloudSyncRequest_None = 0,
    eCloudSyncRequest_Sync = 1,
    eCloudSyncRequest_Resync = 2,
    eCloudSyncRequest_Commit = 3,
};

const char* CloudSyncActionName(int32_t action);
int32_t CloudSyncActionFromName(const char* name);
const char* CloudFileStateName(int32_t state);
const char* CloudLocationTypeName(int32_t type);
const char* CloudSyncRequestName(int32_t mode);

// (location, finished, bytes done, bytes total, user data)
using CloudSyncStatusFunction = void (*)(const String& location, int32_t finished, int64_t done, int64_t total,
                                         void* pUserData);
// (location, session flag, server code seen, cancelled, content changed, conflict, failed, error, user data)
using CloudSyncDoneFunction = void (*)(const String& location, bool session, bool serverCode, bool cancelled,
                                       bool changed, bool conflict, bool failed, const String& error, void* pUserData);

struct CloudSyncCallbacks
{
    CloudSyncStatusFunction mStatusCallback = nullptr;
    void* mStatusUserData = nullptr;
    CloudSyncDoneFunction mDoneCallback = nullptr;
    void* mDoneUserData = nullptr;
};
META_DESCRIBED(CloudSyncCallbacks);

struct CloudLocation : CloudTransferTarget
{
    enum : uint32_t
    {
        eFlag_Accepted = 0x1,
        eFlag_TransfersPending = 0x2,
        eFlag_Error = 0x4,
        eFlag_TransfersRunning = 0x8,
        eFlag_TransferFailed = 0x10,
        // A request of the cycle is on its way (or waits to be posted again): the cycle has not reported yet.
        eFlag_RequestPending = 0x20,
    };

    bool WriteDocument(String& out) const;
    bool BuildRequestBody(String& out) const;
    void SaveManifest(const String& document);
    void ApplyCommittedFiles();
    void PrepareManifest();
    void ResetForSync(bool session);
    void SaveHashesForSync();
    void PrepareCommit();
    void ClearDeletedServerHashes();
    bool ResolveConflicts(bool keepLocal);
    bool AnyFileWithAction(int32_t action) const;

    String mName;
    Symbol mContentLocation;
    int32_t mErrorCount = 0;
    int32_t mConflictCount = 0;
    int32_t mCommitAttempts = 0;
    Map<String, CloudFileInfo> mFiles;
    String mErrorText;
    int32_t mRequestMode = eCloudSyncRequest_None;
    ResourceDirectory_CloudSync* mpDirectory = nullptr;
    bool mbMounted = false;
    bool mbServerCodeSeen = false;
    bool mbContentChanged = false;
    bool mbStartSyncSession = false;
    bool mbSessionRequested = false;
    CloudSyncCallbacks mCallbacks;
    int32_t mTransfersInFlight = 0;
    int64_t mBytesTotal = 0;
    int64_t mBytesDone = 0;
    String mRequestBody;
};
META_DESCRIBED(CloudLocation);

// Tests shorten the wait before a refused Commit is posted again (1,000 ms).
void CloudSyncSetRetryDelayMilliseconds(uint32_t milliseconds);

// Conflict resolution of one file; true when it changed.
bool ResolveFileConflict(CloudFileInfo& file, bool keepLocal);

class NetworkCloudSyncFileManager
{
public:
    using CloudFileInfo = ::CloudFileInfo;

    static void Create();
    static void Destroy();
    static NetworkCloudSyncFileManager* Get();
    void Update() {}

    bool DefineLocation(const String& name, int32_t type, const Set<String>& patterns);
    bool HasLocation(const String& name);
    bool StartSync(const String& name, bool session, bool autoContinue, CloudSyncDoneFunction done, void* doneData,
                   CloudSyncStatusFunction status, void* statusData);
    bool SendRequest(const String& name, int32_t mode, bool autoContinue, const CloudSyncCallbacks& callbacks);
    bool ResolveConflict(const String& name, bool keepLocal, CloudSyncDoneFunction done, void* doneData);
    bool Erase(const String& name);
    void Mount(const String& name);
    void MountAll();
    int64_t GetLocalSize(const String& name);
    String GetPatchPath();
    CloudLocation* FindLocation(const String& name);
    bool RefreshLocalFiles(CloudLocation& location, bool skipHashing);

    // The accepting rules of a document from the service or from a manifest.
    static bool ParseLocationDocument(CloudLocation& location, const String& text, bool fromManifest);
    static bool ReadManifest(const String& name, String& out);
    // The "code" member of a service's answer (a refused document, a failed transfer's body); 0 without one.
    static int32_t ServiceCodeOf(const String& document);
    static bool WriteManifest(const String& name, const String& text);

    // The manager's lock: locations, their files and the pending callbacks change under it on
    // the main thread and the pool threads; callbacks run outside it.
    CriticalSection& GetLock() { return mLock; }

    // Raised by scripts to stop running transfers (their progress answers it); cleared when a
    // sync starts.
    static void SetCancelled(bool cancelled);
    static bool IsCancelled();

private:
    friend class CloudSyncSteps;
    NetworkCloudSyncFileManager() = default;
    ~NetworkCloudSyncFileManager();
    void Initialize();
    // Forgets the location (its files, manifest and directory); the lock is held.
    void EraseLocked(Map<String, CloudLocation>::iterator it);

    Map<String, CloudLocation> mLocations;
    String mUserSpacePath;
    Ptr<ResourceDirectory> mpCloudUserDirectory;
    Ptr<ResourceDirectory> mpCloudUserSpaceDirectory;
    Map<String, CloudSyncCallbacks> mPendingCallbacks;
    CriticalSection mLock{4000};
};
