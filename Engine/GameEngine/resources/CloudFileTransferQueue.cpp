/*
 * Runs one cloud file transfer at a time from a list of waiting requests. Update takes a request
 * and Start fills the single shared CloudFileTransfer and queues TransferBody on the thread pool,
 * which calls the service table and sets mbDone under the lock. A later Update sees the flag, lets
 * Complete check the file and call the requester back, then clears the transfer for the next
 * request. While a body runs, the transfer's fields belong to it and the other methods leave them
 * alone. The static helpers hash, copy and delete files and keep the object cache in step.
 */
#include "resources/CloudFileTransferQueue.h"

#include "core/Seams.h"
#include <cstdio>

#include "core/Md5.h"
#include "meta/Meta.h"
#include "core/Thread.h"
#include "core/ThreadPool.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ObjectCache.h"
#include "streams/DataStream.h"
#include "streams/ResourceAddress.h"
#include "streams/ResourceConcreteLocation.h"

CloudFileTransferQueue* CloudFileTransferQueue::spInstance = nullptr;

// Described by name only: engine code keeps these records, nothing serialises them.
META_DESCRIBE(CloudFileInfo) { b.Name("NetworkCloudSyncFileManager::CloudFileInfo"); }

namespace
{
// One table for the whole process, empty until SetTransferServices copies one in. The code here
// tests each entry for null before it calls it.
CloudTransferServices sServices;
// The slots of the table, for the list of seams start-up fills.
const Seams::Table sCloudTransferServicesSeams("CloudTransferServices", {
    SEAM_MEMBER(sServices, BuildHeaders),
    SEAM_MEMBER(sServices, Upload),
    SEAM_MEMBER(sServices, Download),
    SEAM_MEMBER(sServices, DerivedLocalName),
    SEAM_MEMBER(sServices, IsHttpShuttingDown),
});

// A null location counts as type 0, which keeps the file's own name. TransferBody and Complete
// both ask this, so that the check after a download opens the file that was written.
bool UsesDerivedName(const CloudTransferTarget* pCloudLocation)
{
    const int32_t kind = pCloudLocation ? pCloudLocation->mType : 0;
    return kind == 1 || kind == 3 || kind == 5;
}

String DerivedName(const CloudFileInfo& info)
{
    return sServices.DerivedLocalName ? sServices.DerivedLocalName(info) : String();
}

// A record with no object loaded has nothing to unload (the cache's unload answers false then).
bool UnloadRecord(ObjectCache* pCache, const HandleBase& handle)
{
    return !handle.GetHandleObjectInfo()->GetObjectPointer() || pCache->UnloadHandle(handle);
}

// Gives an empty handle when there is no cache or no name; callers test its HandleObjectInfo
// before they use it.
HandleBase CachedHandle(const String& name)
{
    ObjectCache* pCache = ObjectCache::Get();
    if (!pCache || name.empty())
        return HandleBase();
    return pCache->FindHandle(ResourceAddress(Symbol(name), eResourceScheme_Locator));
}
} // namespace

CloudFileTransfer::CloudFileTransfer() { mResponse.reserve(32768); }

// Call it only when no body is running: TransferBody reads these fields without the lock.
void CloudFileTransfer::Reset()
{
    mResponse.clear();
    mStatus.clear();
    mHeaders.clear();
    mpCompletion = nullptr;
    mpProgress = nullptr;
    mpUserData = nullptr;
    mpInfo = nullptr;
    mpCloudLocation = nullptr;
    mpLocation = nullptr;
    mbDone = false;
    mbSucceeded = false;
}

void CloudFileTransferQueue::SetTransferServices(const CloudTransferServices& services) { sServices = services; }

// May be called again: the instance and its waiting requests stay, and the user space is looked up
// anew, with "<User>/" as the fallback.
void CloudFileTransferQueue::Initialize()
{
    if (!spInstance)
        spInstance = new CloudFileTransferQueue();
    CloudFileTransferQueue& queue = *spInstance;
    ScopedCriticalSection lock(queue.mLock);
    queue.mpUserSpace = ResourceConcreteLocation::Find(Symbol("<CloudUserSpace>/"));
    if (!queue.mpUserSpace)
        queue.mpUserSpace = ResourceConcreteLocation::Find(Symbol("<User>/"));
    // A running body still uses the transfer, so it is cleared only when the queue is idle.
    if (!queue.mbBusy)
        queue.mTransfer.Reset();
}

void CloudFileTransferQueue::Shutdown()
{
    delete spInstance;
    spInstance = nullptr;
}

CloudFileTransferQueue::~CloudFileTransferQueue()
{
    // A body still on the pool writes into this transfer: let it end first (the HTTP client's
    // own shutdown, which comes earlier, makes it abort).
    for (;;)
    {
        {
            // The lock is let go before each sleep, because the body needs it to set mbDone. A
            // transfer that ends here gets no completion call.
            ScopedCriticalSection lock(mLock);
            if (!mbBusy || mTransfer.mbDone)
                break;
        }
        Thread::Sleep(1);
    }
    mTransfer.Reset();
    mpUserSpace = nullptr;
}

// Only the pointers are stored, so the file record, the cloud location and the user data must live
// until the completion call.
void CloudFileTransferQueue::Enqueue(CloudFileInfo* pInfo, CloudTransferTarget* pCloudLocation, const Symbol& locationName,
                                     CloudTransferCompletion completion, CloudTransferProgress progress, void* pUserData)
{
    ScopedCriticalSection lock(mLock);
    mRequests.push_back({pInfo, pCloudLocation, locationName, completion, progress, pUserData});
}

int32_t CloudFileTransferQueue::GetWaitingCount()
{
    ScopedCriticalSection lock(mLock);
    return static_cast<int32_t>(mRequests.size());
}

// Holds mLock from start to end, so completion callbacks run with the lock held.
void CloudFileTransferQueue::Update()
{
    ScopedCriticalSection lock(mLock);
    if (mbBusy)
    {
        if (!mTransfer.mbDone)
            return;
        Complete();
        mTransfer.Reset();
        mbBusy = false;
    }
    // The newest request goes first: after A, B and C are enqueued, C starts, then B, then A. A
    // request that cannot start is completed as failed at once and the loop tries the next; it
    // stops when one is running or none are left.
    while (!mRequests.empty())
    {
        const CloudFileTransferRequest request = mRequests.back();
        mRequests.pop_back();
        mbBusy = Start(request);
        if (!mbBusy)
        {
            Complete();
            mTransfer.Reset();
        }
        else
            break;
    }
}

bool CloudFileTransferQueue::Start(const CloudFileTransferRequest& request)
{
    // The transfer is filled before the checks, so that Complete can still reach the requester's
    // callback when this answers false.
    mTransfer.mbDone = false;
    mTransfer.mbSucceeded = false;
    mTransfer.mpLocation = ResourceConcreteLocation::Find(request.mLocationName);
    mTransfer.mpInfo = request.mpInfo;
    mTransfer.mpCloudLocation = request.mpCloudLocation;
    mTransfer.mpCompletion = request.mpCompletion;
    mTransfer.mpProgress = request.mpProgress;
    mTransfer.mpUserData = request.mpUserData;
    if (!mTransfer.mpLocation || !request.mpInfo ||
        (request.mpCloudLocation && (request.mpCloudLocation->mFlags & CloudTransferTarget::eFlag_NoTransfer)))
        return false;
    ThreadPool* pPool = ThreadPool::Get(0);
    // Update still holds mLock here, so a body that starts at once waits at its first lock until
    // mbBusy is set.
    return pPool && pPool->QueueWorkItem(&CloudFileTransferQueue::TransferBody, this);
}

int32_t CloudFileTransferQueue::HttpProgress(void* pContext, uint64_t a, uint64_t b, uint64_t c, uint64_t d)
{
    auto* pTransfer = static_cast<CloudFileTransfer*>(pContext);
    if (sServices.IsHttpShuttingDown && sServices.IsHttpShuttingDown())
        return 1;
    // The requester hears nothing while the last two counts are both zero: (100, 20, 0, 0) goes on
    // without a call, (100, 20, 50, 0) is passed along.
    if ((c != 0 || d != 0) && pTransfer->mpProgress)
        return pTransfer->mpProgress(pTransfer->mpInfo, a, b, c, d, pTransfer->mpUserData);
    return 0;
}

// Runs on a pool thread. It works on the transfer without the lock, which holds because Update
// returns early until mbDone is set.
void CloudFileTransferQueue::TransferBody(void* pArgument)
{
    auto* pQueue = static_cast<CloudFileTransferQueue*>(pArgument);
    CloudFileTransfer& t = pQueue->mTransfer;
    Ptr<ResourceConcreteLocation> userSpace;
    {
        // Initialize may replace the user space meanwhile, so the body takes its own reference
        // under the lock and keeps the location alive.
        ScopedCriticalSection lock(pQueue->mLock);
        userSpace = pQueue->mpUserSpace;
    }
    CloudFileInfo& info = *t.mpInfo;
    bool succeeded = false;
    if (info.mAction == CloudFileInfo::eAction_Upload)
    {
        if (sServices.BuildHeaders)
            sServices.BuildHeaders(t, t.mHeaders);
        succeeded = sServices.Upload &&
                    sServices.Upload(t, t.mpLocation.Get(), info.mFileName, info.mUploadUrl, &HttpProgress, &t);
    }
    else if (info.mAction == CloudFileInfo::eAction_Download)
    {
        if (sServices.BuildHeaders)
            sServices.BuildHeaders(t, t.mHeaders);
        const int32_t kind = t.mpCloudLocation ? t.mpCloudLocation->mType : 0;
        // Stays null for a type that is neither 4 nor a derived-name type, and the download then
        // fails without calling the service.
        ResourceConcreteLocation* pTarget = nullptr;
        String name;
        if (kind == 4)
        {
            name = info.mFileName;
            pTarget = t.mpLocation.Get();
        }
        else if (UsesDerivedName(t.mpCloudLocation))
        {
            name = DerivedName(info);
            pTarget = userSpace.Get();
        }
        if (pTarget && !name.empty() && sServices.Download)
        {
            succeeded = sServices.Download(t, pTarget, name, info.mDownloadUrl, &HttpProgress, &t);
            // One more try when the service's digest of what came differs from the expected one.
            if (succeeded && t.mResponse != info.mServerHash)
            {
                // The rejected file is removed before the second try. The second digest is not
                // compared here; Complete does that through mHash.
                pTarget->DeleteResource(Symbol(name));
                succeeded = sServices.Download(t, pTarget, name, info.mDownloadUrl, &HttpProgress, &t);
            }
            if (succeeded)
                info.mHash = t.mResponse;
        }
    }
    // The result and the flag change under one lock, so Update never sees mbDone without its
    // outcome.
    ScopedCriticalSection lock(pQueue->mLock);
    t.mbSucceeded = succeeded;
    t.mbDone = true;
}

// Runs inside Update with mLock held, for finished transfers and for requests that never started.
// A success reported by the service can still turn into a failure here when the local file does
// not bear it out.
void CloudFileTransferQueue::Complete()
{
    CloudFileTransfer& t = mTransfer;
    CloudFileInfo* pInfo = t.mpInfo;
    if (t.mbSucceeded && pInfo && pInfo->mAction == CloudFileInfo::eAction_Download)
    {
        const bool derived = UsesDerivedName(t.mpCloudLocation);
        ResourceConcreteLocation* pLocation = derived ? mpUserSpace.Get() : t.mpLocation.Get();
        const String name = derived ? DerivedName(*pInfo) : pInfo->mFileName;
        Ptr<DataStream> stream = pLocation ? pLocation->OpenStream(Symbol(name), eResourceStream_Read, 0) : nullptr;
        const uint64_t size = stream ? stream->GetSize() : 0;
        if (!stream)
        {
            t.mbSucceeded = false;
            t.mStatus = "ParseError";
        }
        else if (size == 0)
        {
            t.mbSucceeded = false;
            // An empty file is refused even when the service gives a size of 0.
            t.mStatus = "FileMissing";
        }
        else if (int64_t(size) == pInfo->mServerSize && pInfo->mHash == pInfo->mServerHash)
        {
            pInfo->mPrevHash = pInfo->mHash;
            pInfo->mSize = size;
        }
        else
        {
            t.mbSucceeded = false;
            t.mStatus = "DownloadError";
        }
    }
    else if (t.mbSucceeded && pInfo && pInfo->mAction == CloudFileInfo::eAction_Upload)
    {
        // The service now holds the local content, so all three hashes agree and the next
        // UpdateFileState finds the file unchanged unless it is edited.
        pInfo->mServerHash = pInfo->mHash;
        pInfo->mPrevHash = pInfo->mHash;
    }
    if (t.mpCompletion)
        t.mpCompletion(pInfo, t.mbSucceeded ? String() : t.mStatus, &t, t.mpUserData);
}

String CloudFileTransferQueue::ComputeMD5(const CloudFileInfo& info, ResourceConcreteLocation* pLocation)
{
    Ptr<DataStream> stream = pLocation ? pLocation->OpenStream(Symbol(info.mFileName), eResourceStream_Read, 0) : nullptr;
    if (!stream)
        return String();
    const uint64_t size = stream->GetSize();
    Md5Context context;
    Md5Init(&context);
    uint8_t block[1024];
    // Reads in blocks of at most 1024 bytes: a file of 2500 bytes takes 1024, 1024 and 452. An
    // empty file skips the loop and still gets a digest text, which keeps it apart from a file
    // that cannot be opened.
    for (uint64_t done = 0; done < size;)
    {
        DataStreamOp op;
        op.mpBuffer = block;
        op.mSize = static_cast<uint32_t>(size - done < sizeof(block) ? size - done : sizeof(block));
        op.mOffset = done;
        if (!stream->Read(op) || op.mCompleted == 0)
            break;
        Md5Update(&context, block, op.mCompleted);
        done += op.mCompleted;
    }
    uint8_t digest[kMd5DigestSize];
    Md5Final(digest, &context);
    char text[kMd5DigestSize * 2 + 1];
    for (size_t i = 0; i < kMd5DigestSize; ++i)
        std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return String(text);
}

// With skipHash the stored hash and state stay as they are and only the size is refreshed and the
// times cleared.
void CloudFileTransferQueue::UpdateFileState(CloudFileInfo& info, ResourceConcreteLocation* pLocation, bool skipHash)
{
    if (!skipHash)
    {
        info.mHash = ComputeMD5(info, pLocation);
        const bool stored = !info.mPrevHash.empty();
        const bool computed = !info.mHash.empty();
        if (!stored && computed)
            info.mState = CloudFileInfo::eState_New;
        else if (stored && !computed)
            info.mState = CloudFileInfo::eState_Deleted;
        else
            info.mState = info.mHash == info.mPrevHash ? CloudFileInfo::eState_Unchanged
                                                               : CloudFileInfo::eState_Changed;
    }
    Ptr<DataStream> stream = pLocation ? pLocation->OpenStream(Symbol(info.mFileName), eResourceStream_Read, 0) : nullptr;
    info.mSize = stream ? int64_t(stream->GetSize()) : 0;
    info.mPrevFileTime = 0;
    info.mFileTime = 0;
}

bool CloudFileTransferQueue::CopyResource(ResourceConcreteLocation* pSource, const String& name,
                                          ResourceConcreteLocation* pTarget, const String& targetName, bool move)
{
    if (!pSource || !pTarget)
        return false;
    Ptr<DataStream> source = pSource->OpenStream(Symbol(name), eResourceStream_Read, 0);
    if (!source)
        return false;
    Ptr<DataStream> target = pTarget->CreateStream(targetName, eResourceStream_Write);
    if (!target)
        return false;
    const uint64_t size = source->GetSize();
    DataStreamCopyOp op(target, 0, 0, size);
    // An empty source needs no copy, as creating the target was enough; otherwise a short copy is
    // a failure.
    const bool copied = size == 0 || (source->Copy(op) && op.mCompleted == size);
    // Both streams are released before the cache is told to unload and before a move deletes the
    // source.
    target = nullptr;
    source = nullptr;
    if (!copied)
        return false;

    bool result = true;
    // An object loaded under the target's name still shows the old content, so it is unloaded to
    // make the next load read the new file.
    HandleBase cached = CachedHandle(targetName);
    if (HandleObjectInfo* pInfo = cached.GetHandleObjectInfo())
    {
        ObjectCache* pCache = ObjectCache::Get();
        result = UnloadRecord(pCache, cached);
        // A record that others still hold finds the new file's location on its next load.
        if (result && !pCache->ReleaseHandle(cached))
        {
            pInfo->DropRelocatableLocation();
            pInfo->EnsureLocation();
        }
    }
    // The source goes only after the cached object was unloaded. If that fails, the answer is
    // false and both files remain.
    if (move && result)
        pSource->DeleteResource(Symbol(name));
    return result;
}

// Without a cache record the file is simply deleted. With one, the object must unload and the
// record must be released first, so a resource that others still hold keeps its file and the
// answer is false.
bool CloudFileTransferQueue::DeleteResource(ResourceConcreteLocation* pLocation, const String& name)
{
    HandleBase cached = CachedHandle(name);
    if (!cached.GetHandleObjectInfo())
        return pLocation && pLocation->DeleteResource(Symbol(name));
    ObjectCache* pCache = ObjectCache::Get();
    if (!UnloadRecord(pCache, cached) || !pCache->ReleaseHandle(cached))
        return false;
    // The record is gone: the file goes too (else the call would answer true and leave it).
    return pLocation && (!pLocation->HasResource(Symbol(name)) || pLocation->DeleteResource(Symbol(name)));
}

void CloudFileTransferQueue::DeleteAllResources(ResourceConcreteLocation* pLocation)
{
    if (!pLocation)
        return;
    // The names are gathered before the first delete, so the loop does not walk a listing that it
    // is changing. One failed delete does not stop the rest.
    ResourceNameSet names;
    pLocation->GetResourceNames(names, nullptr);
    for (const String& name : names)
        DeleteResource(pLocation, name);
}
