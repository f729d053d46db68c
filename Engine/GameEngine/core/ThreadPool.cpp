/*
 * Runs queued function calls on worker threads, with one semaphore driving them. An item is linked
 * into the queue under mLock and then one unit is posted to mWake; a worker that gets a unit
 * either parks for a pause, takes the front item, or checks whether it may leave. Pause and
 * shutdown post extra units so that idle workers wake too. Finished items go to a store shared by
 * the pools, or back to the heap when it refuses them.
 */
#include "core/ThreadPool.h"

#include <cstdio>
#include <new>

#include "core/Heap.h"
#include "core/Thread.h"

namespace
{
// Guarded by sPoolsLock; the code here fills only slot 0.
ThreadPool* sPools[ThreadPool::kMaxPools] = {};
CriticalSection sPoolsLock;
const char* const sDefaultPoolName = "HTTP";
} // namespace

// Does nothing when slot 0 is already taken, so a second call keeps the running pool and its
// settings.
void ThreadPool::CreateDefault()
{
    ThreadPool* pool = nullptr;
    {
        ScopedCriticalSection lock(sPoolsLock);
        if (sPools[0])
            return;
        pool = new ThreadPool_Default(sDefaultPoolName);
        sPools[0] = pool;
    }
    // Must come before SetThreadCount, which copies the temp stack size into each thread's
    // description as it creates the thread.
    pool->SetTempStackSize(0x4000);
    pool->SetThreadCount(2, 0);
}

void ThreadPool::DestroyDefault()
{
    ThreadPool* pool;
    {
        ScopedCriticalSection lock(sPoolsLock);
        pool = sPools[0];
        sPools[0] = nullptr;
    }
    // Deleted outside the lock: the destructor joins the workers, and an item still running may
    // call Get, which needs sPoolsLock.
    delete pool;
}

ThreadPool* ThreadPool::Get(int index)
{
    if (index < 0 || index >= kMaxPools)
        return nullptr;
    ScopedCriticalSection lock(sPoolsLock);
    return sPools[index];
}

ThreadPool_Default::ThreadPool_Default(const char* name) : mName(name ? name : "")
{
    // Starts with no units, so workers sleep until something is queued, paused or shut down.
    mWake.Create(0);
    mPauseAck.Create(false);
    mResumeEvent.Create(false);
}

ThreadPool_Default::~ThreadPool_Default()
{
    // Threads take the items that are left before they leave, and none leaves while another
    // still runs an item that may queue more, so nothing queued is dropped.
    mShuttingDown.store(true, std::memory_order_release);
    // Wakes the workers to see the flag. One that finds the queue empty but another thread busy
    // goes back to waiting, and is woken again by the post that follows the running item.
    mWake.Post(static_cast<int32_t>(mThreads.size()) > 0 ? static_cast<int32_t>(mThreads.size()) : 1);
    for (Thread* t : mThreads)
    {
        t->Join();
        delete t;
    }
    mThreads.clear();
    // With no thread started, items still queued are freed here without being called.
    ThreadPoolWorkItem* item = mFront;
    while (item)
    {
        ThreadPoolWorkItem* next = item->mNext;
        FreeItem(item);
        item = next;
    }
    mFront = mBack = nullptr;
    mPendingCount = 0;
}

namespace
{
struct Store
{
    ThreadPoolWorkItem* mpFree = nullptr; // linked through mNext
    int32_t mCount = 0;
};
// The store's lock also guards its existence: a pool thread handing an item back never meets a
// store being destroyed.
std::atomic<Store*> sStore{nullptr};
CriticalSection sStoreLock(4000);

void FreeToHeap(ThreadPoolWorkItem* item)
{
    // Items are built by placement new in Heap memory, so the destructor call and the release are
    // separate steps; delete would not match.
    item->~ThreadPoolWorkItem();
    Heap::Free(item);
}
} // namespace

void ThreadPoolStore::Create()
{
    ScopedCriticalSection lock(sStoreLock);
    if (!sStore.load())
        sStore.store(new Store);
}

void ThreadPoolStore::Destroy()
{
    Store* store;
    {
        ScopedCriticalSection lock(sStoreLock);
        // Once the pointer is swapped out under the lock, KeepItem and TakeItem find no store, so
        // the list below belongs to this call alone and can be freed without the lock.
        store = sStore.exchange(nullptr);
    }
    if (!store)
        return;
    ThreadPoolWorkItem* item = store->mpFree;
    while (item)
    {
        ThreadPoolWorkItem* next = item->mNext;
        FreeToHeap(item);
        item = next;
    }
    delete store;
}

bool ThreadPoolStore::Exists()
{
    // Read without the lock, so the answer may be out of date by the time the caller uses it.
    return sStore.load() != nullptr;
}

int32_t ThreadPoolStore::GetKeptCount()
{
    ScopedCriticalSection lock(sStoreLock);
    Store* store = sStore.load();
    if (!store)
        return 0;
    return store->mCount;
}

// Null when the store does not exist or holds nothing; NewItem then turns to the heap.
ThreadPoolWorkItem* ThreadPoolStore::TakeItem()
{
    ScopedCriticalSection lock(sStoreLock);
    Store* store = sStore.load();
    if (!store)
        return nullptr;
    ThreadPoolWorkItem* item = store->mpFree;
    if (item)
    {
        // Must be read before the item is reset to defaults, which clears its links along with the
        // old function and argument.
        store->mpFree = item->mNext;
        --store->mCount;
        *item = ThreadPoolWorkItem();
    }
    return item;
}

bool ThreadPoolStore::KeepItem(ThreadPoolWorkItem* item)
{
    ScopedCriticalSection lock(sStoreLock);
    Store* store = sStore.load();
    if (!store || !item)
        return false;
    // With 256 items kept, the next one is refused and FreeItem returns it to the heap.
    if (store->mCount >= kMaxKeptItems)
        return false;
    item->mPrev = nullptr;
    item->mNext = store->mpFree;
    store->mpFree = item;
    ++store->mCount;
    return true;
}

// Gives an unlinked item, or null when neither the store nor the heap can supply one; the queueing
// methods then return false.
ThreadPoolWorkItem* ThreadPool_Default::NewItem(Function function, void* argument)
{
    ThreadPoolWorkItem* item = ThreadPoolStore::TakeItem();
    if (!item)
    {
        void* p = Heap::Allocate(sizeof(ThreadPoolWorkItem), alignof(ThreadPoolWorkItem) < 8 ? 8 : alignof(ThreadPoolWorkItem));
        if (!p)
            return nullptr;
        item = new (p) ThreadPoolWorkItem;
    }
    item->mFunction = function;
    item->mArgument = argument;
    return item;
}

void ThreadPool_Default::FreeItem(ThreadPoolWorkItem* item)
{
    if (!ThreadPoolStore::KeepItem(item))
        FreeToHeap(item);
}

int32_t ThreadPool_Default::GetIdleThreadCount()
{
    // Counts against the target, not the started threads; mBusy covers only workers inside an
    // item's function.
    return mThreadCountTarget - mBusy.load(std::memory_order_acquire);
}

bool ThreadPool_Default::SetSetting(int32_t value)
{
    mSetting = value;
    return true;
}

bool ThreadPool_Default::SetThreadCount(int32_t count, uint32_t contextFlags)
{
    mThreadCountTarget = count;
    // Lowering the target stops no thread.
    while (static_cast<int32_t>(mThreads.size()) < mThreadCountTarget)
    {
        if (mShuttingDown.load(std::memory_order_acquire))
            return true;
        const int32_t index = static_cast<int32_t>(mThreads.size());
        char name[64];
        // The index continues from the threads already started, so the default pool's two are
        // named ThreadPool_HTTP_0 and ThreadPool_HTTP_1.
        std::snprintf(name, sizeof(name), "ThreadPool_%s_%d", mName.c_str(), index);
        ThreadDescription d;
        d.mName = name;
        d.mEntry = &ThreadPool_Default::WorkerLoop;
        d.mArgument = this;
        d.mStackSize = 0x20000;
        d.mTempStackSize = mTempStackSize;
        d.mContextFlags = contextFlags;
        d.mPlatformWordA = 2;
        d.mPlatformWordB = index;
        Thread* t = Thread::Create(d);
        if (!t)
            break;
        mThreads.push_back(t);
    }
    return true;
}

// Takes no pool lock: the batch is the caller's own until QueueBatch, so one thread at a time may
// fill it.
bool ThreadPool_Default::AddToBatch(ThreadPoolBatch& batch, Function function, void* argument)
{
    ThreadPoolWorkItem* item = NewItem(function, argument);
    if (!item)
        return false;
    item->mPrev = batch.mBack;
    if (batch.mBack)
        batch.mBack->mNext = item;
    else
        batch.mFront = item;
    batch.mBack = item;
    batch.mCount++;
    return true;
}

bool ThreadPool_Default::QueueWorkItem(Function function, void* argument)
{
    ThreadPoolWorkItem* item = NewItem(function, argument);
    if (!item)
        return false;
    {
        ScopedCriticalSection lock(mLock);
        item->mPrev = mBack;
        if (mBack)
            mBack->mNext = item;
        else
            mFront = item;
        mBack = item;
        mPendingCount++;
    }
    // Posted after linking, so a worker woken by this unit can already find the item.
    mWake.Post(1);
    return true;
}

void ThreadPool_Default::QueueBatch(ThreadPoolBatch& batch)
{
    const int32_t n = batch.mCount;
    if (n <= 0)
        return;
    {
        ScopedCriticalSection lock(mLock);
        // Splices the whole chain in one step, so a batch stays contiguous and in order even when
        // other threads are queueing.
        batch.mFront->mPrev = mBack;
        if (mBack)
            mBack->mNext = batch.mFront;
        else
            mFront = batch.mFront;
        mBack = batch.mBack;
        mPendingCount += n;
    }
    // Emptied because the workers own the items now; queueing the same batch again is a no-op.
    batch = ThreadPoolBatch();
    mWake.Post(n);
}

int32_t ThreadPool_Default::GetPendingCount()
{
    ScopedCriticalSection lock(mLock);
    return mPendingCount;
}

void ThreadPool_Default::Pause()
{
    if (mPauseNesting++ > 0)
        return;
    const int32_t threads = static_cast<int32_t>(mThreads.size());
    if (threads == 0)
        return;
    mParked.store(0, std::memory_order_relaxed);
    mParkTarget = threads;
    // Published last, with release order: a worker that sees a unit here also sees the reset
    // mParked and the new mParkTarget.
    mPauseCountdown.store(threads, std::memory_order_release);
    mWake.Post(threads);
    // Set by the worker that takes the last pause unit. A parked worker cannot take a second one,
    // so by then each worker has finished its item.
    mPauseAck.Wait();
    // The event is manual-reset and Resume waits on it too, so it must be cleared between uses.
    mPauseAck.Reset();
}

void ThreadPool_Default::Resume()
{
    if (mPauseNesting <= 0 || --mPauseNesting > 0)
        return;
    if (mThreads.empty())
        return;
    mResumeEvent.Set();
    // Waits until the last worker has passed mResumeEvent and reset it; otherwise a following
    // Pause could find the event still set and its workers would run straight through.
    mPauseAck.Wait();
    mPauseAck.Reset();
}

// Each wake-up uses one semaphore unit. Pausing is checked before the queue, so waiting items stay
// queued while the pool is paused.
void ThreadPool_Default::WorkerLoop(void* argument)
{
    ThreadPool_Default* pool = static_cast<ThreadPool_Default*>(argument);
    for (;;)
    {
        pool->mWake.Wait();

        // Take a pause unit only while one is left: the countdown never goes below zero.
        int32_t left = pool->mPauseCountdown.load(std::memory_order_acquire);
        bool parking = false;
        while (left > 0)
        {
            // On failure, left is reloaded with the current value and the loop tests it again.
            // With two workers, one succeeds with left 2 and the other with left 1.
            if (pool->mPauseCountdown.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel))
            {
                parking = true;
                break;
            }
        }
        if (parking)
        {
            // left still holds the value before the decrement, so 1 means this was the last worker
            // to park.
            if (left == 1)
                pool->mPauseAck.Set();
            pool->mResumeEvent.Wait();
            // Counted after the wait: with two workers the first makes it 1 and the second 2, the
            // target. Only then may the event be reset, as nobody still needs it.
            if (pool->mParked.fetch_add(1, std::memory_order_acq_rel) + 1 == pool->mParkTarget)
            {
                pool->mResumeEvent.Reset();
                pool->mPauseAck.Set();
            }
            // Units are interchangeable: if this one was posted for an item, the one Pause posted
            // is left over to fetch that item.
            continue;
        }

        ThreadPoolWorkItem* item = nullptr;
        bool leave = false;
        {
            ScopedCriticalSection lock(pool->mLock);
            item = pool->mFront;
            if (item)
            {
                pool->mFront = item->mNext;
                if (pool->mFront)
                    pool->mFront->mPrev = nullptr;
                else
                    pool->mBack = nullptr;
                pool->mPendingCount--;
                // Counted under the lock, so a thread deciding to leave sees it.
                if (item->mFunction)
                    pool->mBusy.fetch_add(1, std::memory_order_acq_rel);
            }
            else if (pool->mShuttingDown.load(std::memory_order_acquire))
            {
                // A running item may still queue more: stay while any thread is busy.
                leave = pool->mBusy.load(std::memory_order_acquire) == 0;
            }
        }
        if (leave)
        {
            pool->mWake.Post(1); // the next waiting thread checks too
            return;
        }
        if (!item)
            continue; // the wake-up's item was taken by another thread: wait again
        if (item->mFunction)
        {
            // Called without mLock, so the function may itself queue work on this pool.
            item->mFunction(item->mArgument);
            // Lowered before the shutdown check, so a thread woken by the post below can see the
            // count at zero.
            pool->mBusy.fetch_sub(1, std::memory_order_acq_rel);
            if (pool->mShuttingDown.load(std::memory_order_acquire))
                pool->mWake.Post(1); // threads waiting to leave check again
        }
        FreeItem(item);
    }
}
