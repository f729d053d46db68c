#pragma once
// The local side of the cloud user-space mirror: one transfer queue that moves a file at a time
// between the web service and the cloud user-space location on the default thread pool, checks
// downloads by size and MD5 text, and reports each finished transfer on the main thread. Also the
// small file operations the sync code needs on that location.
//
// The records of files and cloud locations, the request headers, the URLs, the derived local
// names and the HTTP transfers themselves belong to cloud sync: it fills CloudTransferServices.
// Without them every transfer completes as failed.
#include <cstdint>
#include <vector>

#include "core/CriticalSection.h"
#include "meta/Map.h"
#include "meta/MetaFwd.h"
#include "core/Ptr.h"
#include "core/String.h"
#include "meta/Symbol.h"

class ResourceConcreteLocation;
int32_t PtrAdjustRefCount(ResourceConcreteLocation* location, int delta);

// One file of a cloud location: the record cloud sync keeps, surveys and exchanges with the
// service. The transfers read and write the fields they need; cloud sync owns the rest.
struct CloudFileInfo
{
    enum Action : int32_t
    {
        eAction_Upload = 2,
        eAction_Download = 3,
    };
    enum State : int32_t
    {
        eState_New = 1,
        eState_Changed = 2,
        eState_Deleted = 3,
        eState_Unchanged = 4,
    };
    String mFileName;
    String mHash = "unknown";     // MD5 of the local file; empty when it is missing
    String mPrevHash = "unknown"; // at the last completed sync
    String mSavedHash = "unknown";
    int64_t mSize = 0; // while a transfer runs, its position
    int64_t mPrevFileTime = 0;
    int64_t mFileTime = 0;
    int32_t mState = 0;
    String mServerHash = "unknown";
    int64_t mServerFileTime = 0;
    int64_t mServerSize = 0;
    String mUploadUrl;
    String mDownloadUrl;
    String mHandlerId;
    int32_t mCommittedAction = 0;
    int32_t mAction = 0;
};
META_DESCRIBED(CloudFileInfo);

// What the transfers need of a cloud location; cloud sync's location record derives from it.
struct CloudTransferTarget
{
    enum : uint32_t
    {
        eFlag_NoTransfer = 0x10,
    };
    uint32_t mFlags = 0;
    // 1, 3, 5: files under derived names in the user space; 4: under their own names.
    int32_t mType = 0;
};

class CloudFileTransfer;
// (file, empty text on success or the status text, the transfer, user data)
using CloudTransferCompletion = void (*)(CloudFileInfo* pInfo, const String& status, CloudFileTransfer* pTransfer,
                                         void* pUserData);
// (file, four progress counts, user data) -> 1 to abort
using CloudTransferProgress = int32_t (*)(CloudFileInfo* pInfo, uint64_t a, uint64_t b, uint64_t c, uint64_t d,
                                          void* pUserData);
// What the HTTP client calls while it moves bytes: answers 1 to abort.
using CloudHttpProgress = int32_t (*)(void* pContext, uint64_t a, uint64_t b, uint64_t c, uint64_t d);

// Filled by cloud sync. Each may be null: a transfer that needs a missing one fails.
struct CloudTransferServices
{
    void (*BuildHeaders)(CloudFileTransfer& transfer, Map<String, String>& headers) = nullptr;
    bool (*Upload)(CloudFileTransfer& transfer, ResourceConcreteLocation* pLocation, const String& name,
                   const String& url, CloudHttpProgress progress, void* pContext) = nullptr;
    // Leaves in the transfer's response text what the service says of the file (its MD5 text).
    bool (*Download)(CloudFileTransfer& transfer, ResourceConcreteLocation* pLocation, const String& name,
                     const String& url, CloudHttpProgress progress, void* pContext) = nullptr;
    String (*DerivedLocalName)(const CloudFileInfo& info) = nullptr;
    bool (*IsHttpShuttingDown)() = nullptr;
};

struct CloudFileTransferRequest
{
    CloudFileInfo* mpInfo = nullptr;
    CloudTransferTarget* mpCloudLocation = nullptr;
    Symbol mLocationName;
    CloudTransferCompletion mpCompletion = nullptr;
    CloudTransferProgress mpProgress = nullptr;
    void* mpUserData = nullptr;
};

class CloudFileTransfer
{
public:
    CloudFileTransfer();
    void Reset();

    String mResponse;
    String mStatus;
    Map<String, String> mHeaders;
    CloudTransferCompletion mpCompletion = nullptr;
    CloudTransferProgress mpProgress = nullptr;
    void* mpUserData = nullptr;
    CloudFileInfo* mpInfo = nullptr;
    CloudTransferTarget* mpCloudLocation = nullptr;
    Ptr<ResourceConcreteLocation> mpLocation;
    bool mbDone = false;
    bool mbSucceeded = false;
};

class CloudFileTransferQueue
{
public:
    static void Initialize();
    static void Shutdown();
    static CloudFileTransferQueue* Get() { return spInstance; }
    static bool Exists() { return spInstance != nullptr; }
    static void SetTransferServices(const CloudTransferServices& services);

    void Enqueue(CloudFileInfo* pInfo, CloudTransferTarget* pCloudLocation, const Symbol& locationName,
                 CloudTransferCompletion completion, CloudTransferProgress progress, void* pUserData);
    // Main thread, once a frame: completes a finished transfer, starts the newest waiting one.
    void Update();
    Ptr<ResourceConcreteLocation> GetUserSpaceLocation() const { return mpUserSpace; }
    bool IsBusy() const { return mbBusy; }
    int32_t GetWaitingCount();

    // Hexadecimal MD5 text of the file at the location; empty when it cannot be opened.
    static String ComputeMD5(const CloudFileInfo& info, ResourceConcreteLocation* pLocation);
    static void UpdateFileState(CloudFileInfo& info, ResourceConcreteLocation* pLocation, bool skipHash);
    static bool CopyResource(ResourceConcreteLocation* pSource, const String& name, ResourceConcreteLocation* pTarget,
                             const String& targetName, bool move);
    static bool DeleteResource(ResourceConcreteLocation* pLocation, const String& name);
    static void DeleteAllResources(ResourceConcreteLocation* pLocation);

private:
    CloudFileTransferQueue() = default;
    ~CloudFileTransferQueue();
    bool Start(const CloudFileTransferRequest& request);
    void Complete();
    static void TransferBody(void* pArgument);
    static int32_t HttpProgress(void* pContext, uint64_t a, uint64_t b, uint64_t c, uint64_t d);

    bool mbBusy = false;
    std::vector<CloudFileTransferRequest> mRequests;
    CriticalSection mLock{4000};
    CloudFileTransfer mTransfer;
    Ptr<ResourceConcreteLocation> mpUserSpace;

    static CloudFileTransferQueue* spInstance;
};
