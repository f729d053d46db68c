/*
 * Loads resources in the background: a request is created under one lock, a job reads and
 * deserialises it, and Update finishes it and hands the object to its record. A request completes
 * when its pending count reaches zero; that count covers its own read plus the requests it waits
 * for. Completed requests queue in a front slot backed by a heap ordered by key. Finishing one
 * releases its waiters, which can complete further requests within the same Update. The queue's
 * state must exist before requests are accepted, and Destroy drains it before freeing it.
 */
#include "resources/AsyncLoadQueue.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/Seams.h"
#include "core/CriticalSection.h"
#include "core/JobScheduler.h"
#include "core/Thread.h"
#include "meta/Meta.h"
#include "resources/Handle.h"
#include "resources/HandleObjectInfo.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/ResourceLoad.h"
#include "core/ConsoleText.h"
#include "streams/DataStream.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/ResourceConcreteLocation.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// QueueHandle refuses a type that carries this flag and Preload passes it to the sound hook
// instead. Enqueue itself does not look at the flag.
constexpr uint32_t kNeverAsync = 0x2000000;

// The request's MetaStream, so serialise routines that queue dependencies find their request.
class AsyncLoadMetaStream : public MetaStream
{
public:
    // Set by Enqueue before the job starts, so QueueDependency can get from the stream being read
    // back to the request that becomes the parent.
    AsyncLoadInfo* mpRequest = nullptr;
};

} // namespace

// One load on its way from Enqueue to FreeRequest. The key, the priority and the waiter set are
// guarded by the queue's lock once the request is reachable from its record.
struct AsyncLoadInfo
{
    // The record being loaded; Enqueue adds one to its handle count and FreeRequest gives that
    // back.
    HandleObjectInfo* mpInfo = nullptr;
    // Empty when no scheduler took the read, in which case Enqueue runs ReadJob itself.
    JobHandle mJob;
    Ptr<DataStream> mpStream;
    AsyncLoadMetaStream mStream;
    int32_t mPriority = 0;
    // The time the object is wanted; a smaller key is more urgent. It can only go down after
    // creation.
    float mKey = 0.0f;
    // Belongs to the request until Update or DropCompleted takes it, even when deserialising
    // failed halfway.
    void* mpObject = nullptr;
    // The requests that wait for this one, created when the first waiter arrives. The set does not
    // own them.
    std::set<AsyncLoadInfo*>* mpWaiters = nullptr;
    // Starts at 1 for the request's own read, and each dependency adds 1. With two dependencies it
    // is 3, and whoever takes it from 1 to 0 pushes the request as completed.
    std::atomic<int32_t> mPending{1};
    int32_t mResult = AsyncLoadQueue::eResult_Failed;
    std::string mFailure; // what is wrong with a file whose read failed

    ~AsyncLoadInfo() { delete mpWaiters; }
};

// The state shared by the workers and the main thread. Everything but the atomic completed count
// is used under the lock.
struct AsyncLoadQueue::State
{
    CriticalSection mLock;
    // Requests created but not yet pushed as completed; a request whose read is done still counts
    // here while it waits for dependencies.
    int32_t mInFlight = 0;
    // The next request to finish, kept outside the heap; null means that nothing has completed,
    // since PopCompleted refills it from the heap.
    AsyncLoadInfo* mpFront = nullptr;
    std::atomic<int32_t> mCompleted{0};
    // A binary heap on mKey, where the children of element i are at 2i + 1 and 2i + 2.
    std::vector<AsyncLoadInfo*> mHeap;
};

namespace {

std::atomic<AsyncLoadQueue::State*> sState{nullptr};
std::atomic<AsyncLoadQueue::SleepFn> sSleep{nullptr};
std::atomic<AsyncLoadQueue::SoundPreloadFn> sSoundPreload{nullptr};
std::atomic<AsyncLoadQueue::SoundWaitFn> sSoundWait{nullptr};
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sAsyncLoadQueueSeams("AsyncLoadQueue", {
    SEAM_VARIABLE("SetSoundHooks", sSoundPreload.load()),
});
// Combined into the flags of each read job when it starts, so a change does not reach jobs already
// started.
std::atomic<uint32_t> sExtraJobFlags{0};

void SleepFor(uint32_t ms)
{
    if (AsyncLoadQueue::SleepFn fn = sSleep.load())
        fn(ms);
    else
        Thread::Sleep(ms);
}

void WaitBackoff(int32_t tries)
{
    switch (AsyncLoadQueue::BackoffFor(tries))
    {
    case AsyncLoadQueue::eBackoff_Pause:
#if defined(__x86_64__) || defined(__i386__)
        // On other processors this stage does nothing, so the first tries are a plain spin.
        _mm_pause();
#endif
        break;
    case AsyncLoadQueue::eBackoff_Yield:
        std::this_thread::yield();
        break;
    case AsyncLoadQueue::eBackoff_Sleep0:
        SleepFor(0);
        break;
    case AsyncLoadQueue::eBackoff_Sleep1:
        SleepFor(1);
        break;
    }
}

float Now()
{
    return GetEngineElapsedTime();
}

// Refuses null and the empty record too, so Enqueue can use the record without checking it again.
bool IsEligible(const HandleObjectInfo* pInfo)
{
    return pInfo && pInfo != GetEmptyHandleObjectInfo() &&
           !pInfo->HasFlag(HandleObjectInfo::eFlag_Loaded | HandleObjectInfo::eFlag_LoadFailed |
                           HandleObjectInfo::eFlag_CacheOnly);
}

AsyncLoadInfo* RequestOf(const HandleObjectInfo* pInfo)
{
    return static_cast<AsyncLoadInfo*>(pInfo->mpPendingAsyncLoad);
}

// Under the lock.
void PushCompleted(AsyncLoadQueue::State& s, AsyncLoadInfo* pRequest)
{
    // The request leaves the in-flight count here, before Update has finished it, so zero in
    // flight can still leave completed requests to handle.
    --s.mInFlight;
    s.mCompleted.fetch_add(1);
    if (!s.mpFront)
    {
        s.mpFront = pRequest;
        return;
    }
    std::vector<AsyncLoadInfo*>& heap = s.mHeap;
    heap.push_back(pRequest);
    size_t i = heap.size() - 1;
    while (i > 0)
    {
        // Moves the new request up while its parent has a larger key; equal keys stay put. Pushing
        // 2 onto keys [3, 5, 4] puts it at index 3, swaps it with 5 at index 1, then with 3 at
        // index 0, giving [2, 3, 4, 5].
        size_t parent = (i - 1) / 2;
        if (!(heap[parent]->mKey > heap[i]->mKey))
            break;
        std::swap(heap[parent], heap[i]);
        i = parent;
    }
}

// Under the lock: the next completed request moves to the front.
void PopCompleted(AsyncLoadQueue::State& s)
{
    // The caller must already have taken mpFront, because it is overwritten below.
    s.mCompleted.fetch_sub(1);
    std::vector<AsyncLoadInfo*>& heap = s.mHeap;
    if (heap.empty())
    {
        s.mpFront = nullptr;
        return;
    }
    s.mpFront = heap[0];
    // The last element fills the root and sinks. From [2, 3, 4, 5], 2 goes to the front slot, 5
    // becomes the root of [5, 3, 4] and swaps with the smaller child, giving [3, 5, 4]. With one
    // element the heap simply ends up empty.
    heap[0] = heap.back();
    heap.pop_back();
    size_t i = 0;
    const size_t n = heap.size();
    for (;;)
    {
        size_t left = 2 * i + 1;
        if (left >= n)
            break;
        size_t child = left;
        if (left + 1 < n && heap[left + 1]->mKey < heap[left]->mKey)
            child = left + 1;
        if (!(heap[i]->mKey > heap[child]->mKey))
            break;
        std::swap(heap[i], heap[child]);
        i = child;
    }
}

// Under the lock: every request waiting for this one has one thing less to wait for.
void ReleaseWaiters(AsyncLoadQueue::State& s, AsyncLoadInfo* pRequest)
{
    if (!pRequest->mpWaiters)
        return;
    for (AsyncLoadInfo* pWaiter : *pRequest->mpWaiters)
    {
        // Only the decrement that takes the count from 1 to 0 pushes the waiter, so it is pushed
        // once even when its own read ends at the same moment on a worker.
        if (pWaiter->mPending.fetch_sub(1) == 1)
            PushCompleted(s, pWaiter);
    }
    pRequest->mpWaiters->clear();
}

// Under the lock: true when pFrom waits, directly or through others, for pTarget... seen from
// the waiter sets: pTarget is reachable from pFrom by following waiters.
bool ReachesThroughWaiters(AsyncLoadInfo* pFrom, AsyncLoadInfo* pTarget, int32_t depth)
{
    if (pFrom == pTarget)
        return true;
    // A chain deeper than 64 counts as reaching the target. Enqueue then leaves the link out,
    // which bounds the recursion and means the parent does not wait for that dependency.
    if (!pFrom->mpWaiters || depth > 64)
        return depth > 64;
    for (AsyncLoadInfo* pWaiter : *pFrom->mpWaiters)
    {
        if (ReachesThroughWaiters(pWaiter, pTarget, depth + 1))
            return true;
    }
    return false;
}

// Runs on a worker, or on the calling thread when there is no job. Each outcome, failures
// included, ends in the same count decrement, so waiters are released whatever happened to the
// file.
void ReadJob(void* pUserData, JobThread*)
{
    AsyncLoadInfo* pRequest = static_cast<AsyncLoadInfo*>(pUserData);
    AsyncLoadQueue::State* pState = sState.load();
    int32_t result = AsyncLoadQueue::eResult_Failed;
    if (pRequest->mpStream)
    {
        {
            // Enqueue and WaitFor may change the priority and key from other threads while the job
            // starts, so both are copied under the lock.
            ScopedCriticalSection lock(pState->mLock);
            pRequest->mStream.mReadPriority = pRequest->mPriority;
            pRequest->mStream.mReadTime = pRequest->mKey;
        }
        if (pRequest->mStream.Attach(pRequest->mpStream, eMetaStreamMode_Read, nullptr))
        {
            // Cleared only after a successful attach, because the failure branch still needs the
            // stream to describe what is wrong with the header.
            pRequest->mpStream = nullptr;
            MetaClassDescription* pType = pRequest->mpInfo->GetType();
            void* pObject = pType ? pType->New() : nullptr;
            if (!pObject)
            {
                // Having no object to read into is deferred and not failed, so Update does not
                // mark the record as failed.
                result = AsyncLoadQueue::eResult_Deferred;
            }
            else
            {
                // Stored before deserialising, so that a partly read object is still found and
                // destroyed later.
                pRequest->mpObject = pObject;
                int32_t rc = Meta::PerformSerialize(pObject, pType, nullptr, pRequest->mStream);
                result = rc == eMetaOp_Succeed     ? AsyncLoadQueue::eResult_Read
                         : rc == eMetaOp_OutOfMemory ? AsyncLoadQueue::eResult_Deferred
                                                     : AsyncLoadQueue::eResult_Failed;
                if (result == AsyncLoadQueue::eResult_Failed)
                    pRequest->mFailure = ResourceLoad::DataFailure(pType);
            }
        }
        else
        {
            pRequest->mFailure = ResourceLoad::HeaderFailure(pRequest->mpStream, pRequest->mpInfo->GetType(), nullptr);
        }
    }
    else
    {
        pRequest->mFailure = "the file cannot be opened";
    }
    // The result must be in place before the decrement. If dependencies remain, another thread may
    // complete and free the request right after it, so nothing here touches the request again
    // unless this was the last count.
    pRequest->mResult = result;
    if (pRequest->mPending.fetch_sub(1) == 1)
    {
        ScopedCriticalSection lock(pState->mLock);
        PushCompleted(*pState, pRequest);
    }
}

// The request's last steps: its record forgets it and the record's count goes.
void FreeRequest(AsyncLoadInfo* pRequest)
{
    // Callers clear the record's pending pointer under the lock first, so no lookup can still
    // reach the request. The record is read out before the delete, and its count goes last because
    // the steps before may still need it.
    HandleObjectInfo* pInfo = pRequest->mpInfo;
    pRequest->mStream.Close();
    pRequest->mpStream = nullptr;
    pRequest->mJob.Clear();
    delete pRequest;
    pInfo->AdjustHandleCount(-1);
}

// Drops everything that completed: used by the shutdown drain.
void DropCompleted(AsyncLoadQueue::State& s)
{
    std::vector<AsyncLoadInfo*> dropped;
    {
        ScopedCriticalSection lock(s.mLock);
        // Releasing waiters may push a parent into the front slot, and this loop then drops that
        // parent in the same pass.
        while (AsyncLoadInfo* pRequest = s.mpFront)
        {
            PopCompleted(s);
            DestroyCachedObject(pRequest->mpObject, pRequest->mpInfo->GetType());
            pRequest->mpObject = nullptr;
            // A parent that still waits for this one must be released too, or it never
            // completes and the drain waits for ever.
            ReleaseWaiters(s, pRequest);
            pRequest->mpInfo->mpPendingAsyncLoad = nullptr;
            dropped.push_back(pRequest);
        }
    }
    for (AsyncLoadInfo* pRequest : dropped)
        FreeRequest(pRequest);
}

} // namespace

// Tries 0 to 999 pause, 1000 to 1009 yield, 1010 to 1019 sleep 0 ms and later ones sleep 1 ms. Try
// 1005, for example, yields. Short waits stay quick and long ones stop burning a core.
AsyncLoadQueue::Backoff AsyncLoadQueue::BackoffFor(int32_t tries)
{
    if (tries < 1000)
        return eBackoff_Pause;
    if (tries < 1010)
        return eBackoff_Yield;
    if (tries < 1020)
        return eBackoff_Sleep0;
    return eBackoff_Sleep1;
}

// A second call keeps the existing state and its requests.
void AsyncLoadQueue::Create()
{
    if (!sState.load())
        sState.store(new State);
}

void AsyncLoadQueue::Destroy()
{
    State* pState = sState.load();
    if (!pState)
        return;
    for (;;)
    {
        int32_t inFlight;
        {
            ScopedCriticalSection lock(pState->mLock);
            inFlight = pState->mInFlight;
        }
        if (inFlight == 0)
            break;
        // Dropping has to happen inside the loop: a parent stays in flight until its dependencies
        // have been dropped.
        SleepFor(50);
        DropCompleted(*pState);
    }
    // Zero in flight only means that all requests have been pushed, so the last ones are dropped
    // here before the state goes.
    DropCompleted(*pState);
    sState.store(nullptr);
    delete pState;
}

bool AsyncLoadQueue::Exists()
{
    return sState.load() != nullptr;
}

bool AsyncLoadQueue::Enqueue(AsyncLoadInfo* pParent, HandleObjectInfo* pInfo, int32_t priority, float key,
                             float deadline, int32_t batchOffset, void* pRequester)
{
    State* pState = sState.load();
    if (!pState || !IsEligible(pInfo))
        return false;
    bool runInline = false;
    AsyncLoadInfo* pRequest = nullptr;
    {
        ScopedCriticalSection lock(pState->mLock);
        // A dependency is made more urgent than its parent: with a parent key of 12.0 and an own
        // key of infinity it gets 11.999. An own key that is already smaller is kept.
        if (pParent)
            key = std::min(key, pParent->mKey - 0.001f);
        // A record has at most one request; asking again only makes the existing one more urgent.
        pRequest = RequestOf(pInfo);
        const bool isNew = pRequest == nullptr;
        // Callers pass -1 for no deadline, while the usage note is given 0 in that case.
        const float neededUntil = deadline == -1.0f ? 0.0f : deadline;
        if (isNew)
        {
            pRequest = new AsyncLoadInfo;
            pRequest->mpInfo = pInfo;
            pRequest->mPriority = priority;
            pRequest->mKey = key;
            pRequest->mStream.mpRequest = pRequest;
            pInfo->mpPendingAsyncLoad = pRequest;
            // Keeps the record alive while the request points to it, even if its last handle goes
            // in the meantime.
            pInfo->AdjustHandleCount(1);
            pInfo->NoteUsage(batchOffset, key, neededUntil, pRequester);
        }
        else
        {
            pInfo->NoteUsage(batchOffset, key, neededUntil, pRequester);
            if (pRequest->mKey > key || pRequest->mPriority < priority)
            {
                pRequest->mKey = std::min(pRequest->mKey, key);
                pRequest->mPriority = std::max(pRequest->mPriority, priority);
                if (!pRequest->mJob.IsEmpty() && JobScheduler::Exists())
                    JobScheduler::Get()->RaisePriority(pRequest->mJob, pRequest->mPriority, pRequest->mKey);
            }
        }
        // A parent never waits for itself or for a request that waits for it: hostile data
        // naming each other would otherwise hold both for ever.
        if (pParent && !ReachesThroughWaiters(pParent, pRequest, 0))
        {
            if (!pRequest->mpWaiters)
                pRequest->mpWaiters = new std::set<AsyncLoadInfo*>;
            // A parent that names the same resource twice is counted once, matching the single
            // decrement in ReleaseWaiters. The parent is still being read here, so its own count
            // keeps it from completing meanwhile.
            if (pRequest->mpWaiters->insert(pParent).second)
                pParent->mPending.fetch_add(1);
        }
        if (isNew)
        {
            ++pState->mInFlight;
            LocationRef location = pInfo->GetConcreteLocation();
            // The locate hook is asked only when the record has no location of its own and its
            // type can be located.
            if (!location && IsLocatableType(pInfo->GetType()) && GetResourceLocationHooks().LocateResource)
                location = LocationRef::Adopt(GetResourceLocationHooks().LocateResource(pInfo->GetObjectName()));
            if (location)
                pRequest->mpStream = location.Get()->OpenStream(pInfo->GetObjectName(), eResourceStream_Read, 0);
            // Without a stream the size is 0 and the job still starts, so the failure is recorded
            // by ReadJob and reported by Update like any other.
            uint64_t size = pRequest->mpStream ? pRequest->mpStream->GetSize() : 0;
            if (JobScheduler* pScheduler = JobScheduler::Get())
            {
                JobPriority jobPriority;
                jobPriority.mPriority = pRequest->mPriority;
                jobPriority.mSubmitTime = pRequest->mKey;
                // Started under the lock on purpose: a worker may run ReadJob at once, but it
                // cannot push the request as completed before the lock is released, so the request
                // cannot be freed before mJob is stored.
                pRequest->mJob = pScheduler->StartGenericJob(&ReadJob, pRequest, 1, jobPriority, size,
                                                             eJobFlag_PerGroupLimit | sExtraJobFlags.load());
            }
            runInline = pRequest->mJob.IsEmpty();
        }
    }
    // Without a scheduler the read runs here, outside the lock.
    if (runInline)
        ReadJob(pRequest, nullptr);
    return true;
}

bool AsyncLoadQueue::QueueHandle(HandleObjectInfo* pInfo, int32_t priority, float delay, float deadlineOffset,
                                 int32_t batchOffset)
{
    if (!pInfo || !pInfo->GetType() || pInfo->GetType()->HasFlag(kNeverAsync))
        return false;
    const float now = Now();
    // Both offsets count from now: at time 100, a delay of 2 and a deadline offset of 5 give key
    // 102 and deadline 105.
    const float deadline = deadlineOffset == -1.0f ? -1.0f : now + deadlineOffset;
    return Enqueue(nullptr, pInfo, priority, now + delay, deadline, batchOffset, nullptr);
}

bool AsyncLoadQueue::QueueDependency(MetaStream* pRequesting, HandleObjectInfo* pInfo)
{
    AsyncLoadMetaStream* pStream = dynamic_cast<AsyncLoadMetaStream*>(pRequesting);
    AsyncLoadInfo* pParent = pStream ? pStream->mpRequest : nullptr;
    const float inf = std::numeric_limits<float>::infinity();
    // The infinite key makes Enqueue take the parent's key less 1 ms. When the stream is not one
    // of the queue's own there is no parent, and the key stays infinite, behind all finite ones.
    return Enqueue(pParent, pInfo, -1, inf, inf, -1, nullptr);
}

void AsyncLoadQueue::Preload(std::vector<HandleBase>& preloaded, float timeBase, void* pRequester,
                             const ResourceAddress& address, MetaClassDescription* pType, int32_t priority,
                             float startOffset, float duration, int32_t batchOffset, bool noSound)
{
    // The deadline counts from the time base and not from the start offset: base 100, offset 2.5
    // and duration 10 give key 102.5 and deadline 110.
    const float deadline = duration == -1.0f ? -1.0f : timeBase + duration;
    if (pType && !pType->HasFlag(kNeverAsync))
    {
        HandleObjectInfoTable* pTable = HandleObjectInfoTable::Get();
        if (!pTable)
            return;
        HandleBase handle = pTable->FindOrCreate(address, pType);
        HandleObjectInfo* pInfo = handle.GetHandleObjectInfo();
        if (!pInfo || pInfo == GetEmptyHandleObjectInfo())
            return;
        // The handle is kept even when nothing gets queued, so an object that is already loaded is
        // held for the owner as well.
        preloaded.push_back(handle);
        const float key = timeBase + startOffset;
        // An object that is already loaded needs no request, but its use is still noted, as
        // Enqueue would have done.
        if (!Enqueue(nullptr, pInfo, priority, key, deadline, batchOffset, pRequester) && pInfo->IsLoaded())
        {
            pInfo->mLastUsedFrame = ResourceClock::GetFrameNumber();
            pInfo->NoteUsage(batchOffset, key, deadline == -1.0f ? 0.0f : deadline, pRequester);
        }
        return;
    }
    if (noSound)
        return;
    // The type may be null here, and the batch offset is turned into an absolute batch number for
    // the hook.
    if (SoundPreloadFn fn = sSoundPreload.load())
        fn(address, pType, ResourceClock::GetPreloadBatch() + batchOffset, timeBase + startOffset, deadline);
}

void AsyncLoadQueue::Update()
{
    State* pState = sState.load();
    if (!pState)
        return;
    for (;;)
    {
        AsyncLoadInfo* pRequest;
        {
            ScopedCriticalSection lock(pState->mLock);
            pRequest = pState->mpFront;
            if (!pRequest)
                return;
            // The request is taken out under the lock but finished outside it, so workers can go
            // on completing reads and the finish step can queue loads.
            PopCompleted(*pState);
        }
        HandleObjectInfo* pInfo = pRequest->mpInfo;
        MetaClassDescription* pType = pInfo->GetType();
        void* pObject = pRequest->mpObject;
        pRequest->mpObject = nullptr;
        if (pInfo->HasFlag(HandleObjectInfo::eFlag_Loaded | HandleObjectInfo::eFlag_Loading))
        {
            // A synchronous load got there first; it keeps its object.
            DestroyCachedObject(pObject, pType);
        }
        else
        {
            int32_t result = pRequest->mResult;
            if (result == eResult_Read)
            {
                pInfo->SetFlag(HandleObjectInfo::eFlag_Loading, true);
                // A failure in this step is turned into a failed result and handled by the branch
                // below, just like a failed read.
                if (Meta::PerformSerializeFinish(pObject, pType, nullptr, &pRequest->mStream) == eMetaOp_Succeed)
                {
                    // Objects read in the background count 0 KB in the cache.
                    pInfo->SetLoadedObject(pObject, 0);
                    pObject = nullptr;
                    pInfo->SetFlag(HandleObjectInfo::eFlag_Loading, false);
                }
                else
                {
                    result = eResult_Failed;
                    pRequest->mFailure = ResourceLoad::DataFailure(pType);
                }
            }
            if (result == eResult_Deferred)
            {
                // The record is not marked as failed, so it can be queued again once the cache has
                // had a chance to free memory.
                DestroyCachedObject(pObject, pType);
                if (ObjectCache* pCache = ObjectCache::Get())
                    pCache->UpdateMemoryPressure(0);
                pInfo->SetFlag(HandleObjectInfo::eFlag_Loading, false);
            }
            else if (result == eResult_Failed)
            {
                DestroyCachedObject(pObject, pType);
                pInfo->SetLoadFailed();
                pInfo->SetFlag(HandleObjectInfo::eFlag_Loading, false);
                // The one line a failed load gives, as a load on the main thread gives it.
                ResourceLogf(1, "Cache", "Failed to load %s: %s\n", ConsoleSafeText(pInfo->GetNameText()).c_str(),
                             ConsoleSafeText(pRequest->mFailure.empty() ? std::string("the file does not read")
                                                                        : pRequest->mFailure)
                                 .c_str());
            }
        }
        {
            ScopedCriticalSection lock(pState->mLock);
            // Releasing the waiters and clearing the pending pointer must share one locked
            // section. Otherwise Enqueue could attach a parent to this request after its waiters
            // were released, and that parent would never complete.
            ReleaseWaiters(*pState, pRequest);
            pInfo->mpPendingAsyncLoad = nullptr;
        }
        FreeRequest(pRequest);
    }
}

// Returns once the request is gone, whether it loaded, failed or was deferred, so the caller has
// to look at the record for the outcome.
void AsyncLoadQueue::WaitFor(HandleObjectInfo* pInfo)
{
    State* pState = sState.load();
    if (!pState || !pInfo)
        return;
    {
        ScopedCriticalSection lock(pState->mLock);
        AsyncLoadInfo* pRequest = RequestOf(pInfo);
        if (!pRequest)
            return;
        const float now = Now();
        // Only moves the key forward: with now at 100, a key of 130 becomes 100 and a key of 90
        // stays.
        if (pRequest->mKey > now)
            pRequest->mKey = now;
        pRequest->mPriority = std::max(pRequest->mPriority, 1);
        if (!pRequest->mJob.IsEmpty() && JobScheduler::Exists())
            JobScheduler::Get()->RaisePriority(pRequest->mJob, pRequest->mPriority, pRequest->mKey);
    }
    // Keep the record alive: completing its request drops the request's count.
    HandleBase keep(pInfo);
    Update();
    // The pending pointer is cleared by Update, so the loop must keep calling it; waiting alone
    // would never end.
    for (int32_t tries = 0; HasPendingAsyncLoad(pInfo); ++tries)
    {
        WaitBackoff(tries);
        Update();
    }
}

void AsyncLoadQueue::WaitForAll(const std::vector<HandleBase>& handles)
{
    State* pState = sState.load();
    if (!pState)
        return;
    // Lives on the stack and is never read, so its own count of 1 is never taken away and it is
    // never pushed as completed. The function must not return while a waiter set still holds its
    // address.
    AsyncLoadInfo waiter;
    waiter.mKey = Now();
    {
        ScopedCriticalSection lock(pState->mLock);
        for (const HandleBase& handle : handles)
        {
            HandleObjectInfo* pInfo = handle.GetHandleObjectInfo();
            AsyncLoadInfo* pRequest = pInfo ? RequestOf(pInfo) : nullptr;
            if (!pRequest)
                continue;
            if (!pRequest->mpWaiters)
                pRequest->mpWaiters = new std::set<AsyncLoadInfo*>;
            // Handles that share a record add only one to the count, and records without a request
            // add nothing.
            if (pRequest->mpWaiters->insert(&waiter).second)
                waiter.mPending.fetch_add(1);
        }
    }
    Update();
    // Back at 1 means that every request it was attached to has been finished and has released it.
    for (int32_t tries = 0; waiter.mPending.load() != 1; ++tries)
    {
        WaitBackoff(tries);
        Update();
    }
    if (SoundWaitFn fn = sSoundWait.load())
        fn();
    // Finishes whatever completed while the sound hook was waiting.
    Update();
}

bool AsyncLoadQueue::HasPendingAsyncLoad(const HandleObjectInfo* pInfo)
{
    State* pState = sState.load();
    if (!pState || !pInfo)
        return false;
    ScopedCriticalSection lock(pState->mLock);
    return pInfo->mpPendingAsyncLoad != nullptr;
}

void AsyncLoadQueue::SetSleepFunction(SleepFn fn)
{
    sSleep.store(fn);
}

void AsyncLoadQueue::SetSoundHooks(SoundPreloadFn preload, SoundWaitFn wait)
{
    sSoundPreload.store(preload);
    sSoundWait.store(wait);
}

void AsyncLoadQueue::SetExtraJobFlags(uint32_t flags)
{
    sExtraJobFlags.store(flags);
}

int32_t AsyncLoadQueue::GetInFlightCount()
{
    State* pState = sState.load();
    if (!pState)
        return 0;
    ScopedCriticalSection lock(pState->mLock);
    return pState->mInFlight;
}

int32_t AsyncLoadQueue::GetCompletedCount()
{
    State* pState = sState.load();
    // The count is atomic, so it is read without the lock and may be out of date by the time the
    // caller uses it.
    return pState ? pState->mCompleted.load() : 0;
}

bool AsyncLoadQueue::GetRequestKey(const HandleObjectInfo* pInfo, float& key, int32_t& priority)
{
    State* pState = sState.load();
    if (!pState || !pInfo)
        return false;
    ScopedCriticalSection lock(pState->mLock);
    // The key and priority are left untouched when the record has no request.
    AsyncLoadInfo* pRequest = RequestOf(pInfo);
    if (!pRequest)
        return false;
    key = pRequest->mKey;
    priority = pRequest->mPriority;
    return true;
}
