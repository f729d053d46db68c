#pragma once
// Work finished on job worker threads, completed on a chosen consumer thread: a callback bound
// to a job handle is queued for queue 0 (main thread) or 1 (render thread) once every job of
// the handle has finished, and runs when that thread drains its queue. A thread that cannot go
// on without the result waits for the jobs and runs the callback itself.
#include <atomic>
#include <cstdint>

#include "core/CriticalSection.h"
#include "core/Job.h"
#include "core/Ptr.h"

class JobCallback
{
public:
    using Function = void (*)(uint32_t userData);

    JobCallback(const JobHandle& jobs, Function function, uint32_t userData);
    JobCallback(const JobCallback&) = delete;
    JobCallback& operator=(const JobCallback&) = delete;

    JobCallback* mpPrev = nullptr;
    JobCallback* mpNext = nullptr;
    Function mpFunction = nullptr;
    uint32_t mUserData = 0;
    JobHandle mJobs;
    int32_t mQueue = -1;
    bool mbQueued = false;
    // 0 pending, 1 done, else the address of a waiting thread's event.
    std::atomic<uintptr_t> mState{0};
    // Consumer threads only.
    int32_t mRefCount = 0;
};

void PtrAdjustRefCount(JobCallback* pCallback, int delta);

class JobCallbackQueues
{
public:
    static constexpr int kQueueCount = 2;

    static void Create();
    // Callbacks still queued are dropped without running.
    static void Destroy();
    static JobCallbackQueues* Get();

    // Makes the record; for queue 0 or 1 it is queued there once the jobs have finished (at once
    // when they already have). Any other queue makes a record that is never queued.
    void CreateCallback(Ptr<JobCallback>& reference, const JobHandle& jobs, JobCallback::Function function,
                        uint32_t userData, int queue);
    // Runs every callback queued so far on the queue (and those queued meanwhile).
    void RunCallbacks(int queue);
    // Blocks until the jobs have finished, then runs the callback on this thread.
    void WaitAndRun(const Ptr<JobCallback>& reference, int queue);
    void WaitAndRunIfSet(const Ptr<JobCallback>& reference, int queue);
    int32_t GetCount(int queue);

    JobCallbackQueues() = default;
    ~JobCallbackQueues();
    JobCallbackQueues(const JobCallbackQueues&) = delete;
    JobCallbackQueues& operator=(const JobCallbackQueues&) = delete;

private:
    struct Queue
    {
        CriticalSection mLock;
        int32_t mCount = 0;
        JobCallback* mpHead = nullptr;
        JobCallback* mpTail = nullptr;
    };

    static Job* OnJobsDone(void* userData, int32_t result);
    void Complete(JobCallback* pCallback);
    static void RunOne(JobCallback* pCallback);
    void Unlink(Queue& queue, JobCallback* pCallback);

    Queue mQueues[kQueueCount];
};
