/*
 * Hands the result of finished jobs to a consumer thread through two locked, doubly linked queues.
 * CreateCallback makes a counted record and has the scheduler report to OnJobsDone, which passes
 * it to Complete; RunCallbacks later pops and runs it, while WaitAndRun blocks for one record and
 * runs it itself. The two sides settle who delivers through mState, which leaves 0 at most once:
 * to 1 by Complete, or to an event's address by the waiter.
 */
#include "script/JobCallbackQueues.h"

#include "core/JobScheduler.h"
#include "core/ThreadEvent.h"

namespace {

JobCallbackQueues* spQueues = nullptr;

} // namespace

JobCallback::JobCallback(const JobHandle& jobs, Function function, uint32_t userData)
    : mpFunction(function), mUserData(userData), mJobs(jobs)
{
}

void PtrAdjustRefCount(JobCallback* pCallback, int delta)
{
    pCallback->mRefCount += delta;
    if (pCallback->mRefCount <= 0)
        delete pCallback;
}

void JobCallbackQueues::Create()
{
    if (!spQueues)
        spQueues = new JobCallbackQueues();
}

void JobCallbackQueues::Destroy()
{
    delete spQueues;
    spQueues = nullptr;
}

JobCallbackQueues::~JobCallbackQueues()
{
    // The queue's count of each record still waiting goes with the queue.
    for (Queue& queue : mQueues)
    {
        while (JobCallback* pCallback = queue.mpHead)
        {
            Unlink(queue, pCallback);
            pCallback->mbQueued = false;
            // Whoever still holds the record finds no function in it, which RunOne takes as
            // already run.
            pCallback->mpFunction = nullptr;
            PtrAdjustRefCount(pCallback, -1);
        }
    }
}

JobCallbackQueues* JobCallbackQueues::Get()
{
    return spQueues;
}

void JobCallbackQueues::CreateCallback(Ptr<JobCallback>& reference, const JobHandle& jobs, JobCallback::Function function,
                                       uint32_t userData, int queue)
{
    JobCallback* pCallback = new JobCallback(jobs, function, userData);
    pCallback->mQueue = queue;
    // One count for the queue (dropped when the callback runs), one for the reference. A record
    // for no queue is never run, so the reference alone holds it.
    const bool queued = queue >= 0 && queue < kQueueCount;
    // Set before the reference takes its count, which a later assignment would wipe out, and
    // before the scheduler can complete the record. A queued record goes 1, then 2 with the
    // reference, back to 1 in RunOne, and is deleted when the reference lets go.
    pCallback->mRefCount = queued ? 1 : 0;
    reference = pCallback;
    if (!queued)
        return;
    JobScheduler* scheduler = JobScheduler::Get();
    if (scheduler && !jobs.IsEmpty())
        scheduler->WhenAllDone(jobs, &JobCallbackQueues::OnJobsDone, pCallback);
    else
        Complete(pCallback);
}

Job* JobCallbackQueues::OnJobsDone(void* userData, int32_t)
{
    if (spQueues)
        spQueues->Complete(static_cast<JobCallback*>(userData));
    return nullptr;
}

void JobCallbackQueues::Complete(JobCallback* pCallback)
{
    Queue& queue = mQueues[pCallback->mQueue];
    uintptr_t state = pCallback->mState.load(std::memory_order_acquire);
    bool locked = false;
    while (state < 4)
    {
        if (!locked)
        {
            // The lock is taken before the state turns 1 and held until the record is linked. A
            // waiter that reads 1 then sees mbQueued set, and its own Enter in WaitAndRun holds it
            // back until there is a link to remove.
            queue.mLock.Enter();
            locked = true;
            pCallback->mbQueued = true;
        }
        if (pCallback->mState.compare_exchange_weak(state, 1, std::memory_order_acq_rel))
            break;
    }
    // A waiter can put its event in mState after the lock was taken. The record is then linked and
    // the event set as well, and the woken waiter unlinks it because mbQueued is true.
    if (locked)
    {
        pCallback->mpPrev = queue.mpTail;
        pCallback->mpNext = nullptr;
        if (queue.mpTail)
            queue.mpTail->mpNext = pCallback;
        else
            queue.mpHead = pCallback;
        queue.mpTail = pCallback;
        ++queue.mCount;
        queue.mLock.Leave();
    }
    if (state >= 4)
        reinterpret_cast<ThreadEvent*>(state)->Set();
}

void JobCallbackQueues::Unlink(Queue& queue, JobCallback* pCallback)
{
    // A record with no predecessor that is not the head is in no list, which lets WaitAndRun ask
    // for the removal of one that RunCallbacks has already popped.
    if (pCallback->mpPrev)
        pCallback->mpPrev->mpNext = pCallback->mpNext;
    else if (queue.mpHead == pCallback)
        queue.mpHead = pCallback->mpNext;
    else
        return; // not in this queue
    if (pCallback->mpNext)
        pCallback->mpNext->mpPrev = pCallback->mpPrev;
    else
        queue.mpTail = pCallback->mpPrev;
    pCallback->mpPrev = pCallback->mpNext = nullptr;
    --queue.mCount;
}

void JobCallbackQueues::RunOne(JobCallback* pCallback)
{
    // Both values are copied out because dropping the queue's count may delete the record.
    // Clearing mpFunction first makes a second run through another path do nothing.
    JobCallback::Function function = pCallback->mpFunction;
    if (!function)
        return;
    const uint32_t userData = pCallback->mUserData;
    pCallback->mpFunction = nullptr;
    PtrAdjustRefCount(pCallback, -1);
    function(userData);
}

void JobCallbackQueues::RunCallbacks(int queueIndex)
{
    if (queueIndex < 0 || queueIndex >= kQueueCount)
        return;
    Queue& queue = mQueues[queueIndex];
    for (;;)
    {
        queue.mLock.Enter();
        JobCallback* pCallback = queue.mpHead;
        if (pCallback)
            Unlink(queue, pCallback);
        queue.mLock.Leave();
        if (!pCallback)
            return;
        // Run outside the lock, so the callback may itself queue or drain records.
        RunOne(pCallback);
    }
}

void JobCallbackQueues::WaitAndRun(const Ptr<JobCallback>& reference, int queueIndex)
{
    JobCallback* pCallback = reference.Get();
    if (!pCallback)
        return;
    uintptr_t state = pCallback->mState.load(std::memory_order_acquire);
    if ((state & 3) == 0 && state < 4)
    {
        // An event of the scheduler's reserve when there is one: whether the callback is still
        // pending hangs on timing, and making an event costs an allocation.
        JobWaitEventPool* pool = JobScheduler::Exists() ? &JobScheduler::Get()->GetWaitEventPool() : nullptr;
        JobWaitEventPool::Name name;
        ThreadEvent own;
        ThreadEvent* event = nullptr;
        if (pool)
        {
            name = pool->Acquire();
            event = pool->Get(name);
        }
        if (!event)
        {
            own.Create(false);
            event = &own;
        }
        const uintptr_t mine = reinterpret_cast<uintptr_t>(event);
        bool swapped = false;
        while (state == 0)
        {
            if (pCallback->mState.compare_exchange_weak(state, mine, std::memory_order_acq_rel))
            {
                swapped = true;
                break;
            }
        }
        // Waits only if its event got into mState. If Complete won the exchange, the state is 1
        // and nobody would set this event.
        if (swapped)
            event->Wait();
        if (pool)
            pool->Release(name);
    }
    if (pCallback->mbQueued && queueIndex >= 0 && queueIndex < kQueueCount)
    {
        Queue& queue = mQueues[queueIndex];
        queue.mLock.Enter();
        Unlink(queue, pCallback);
        queue.mLock.Leave();
    }
    RunOne(pCallback);
}

void JobCallbackQueues::WaitAndRunIfSet(const Ptr<JobCallback>& reference, int queue)
{
    if (reference)
        WaitAndRun(reference, queue);
}

int32_t JobCallbackQueues::GetCount(int queueIndex)
{
    if (queueIndex < 0 || queueIndex >= kQueueCount)
        return 0;
    Queue& queue = mQueues[queueIndex];
    queue.mLock.Enter();
    const int32_t count = queue.mCount;
    queue.mLock.Leave();
    return count;
}
