#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/CriticalSection.h"
#include "core/Job.h"
#include "core/JobWaitEventPool.h"
#include "core/Semaphore.h"
#include "core/ThreadEvent.h"

class Thread;
class JobThreadGroup;
class JobScheduler;

// The seconds of game time the frame clock has advanced; jobs take it as their submit time.
float GetEngineElapsedTime();
void SetEngineElapsedTime(float seconds);

// One worker thread of the scheduler. A line of its own: the lock's holder writes a worker's
// fields while the worker (often on another processor) reads its own.
class alignas(64) JobThread
{
public:
    JobThreadGroup* GetGroup() const { return mGroup; }
    Thread* GetThread() const { return mThread; }

    // Scheduler bookkeeping: index in its group's waiting-worker heap, -1 when in none.
    int32_t mHeapPosition = -1;

private:
    friend class JobScheduler;
    JobThreadGroup* mGroup = nullptr;
    Thread* mThread = nullptr;
    Semaphore mSemaphore;
    Job* mJob = nullptr;
    int32_t mQueue = -1;
    uint32_t mFlags = 0;
    std::atomic<bool> mResumed{false};
    JobThread* mpNextWake = nullptr; // in the scheduler's list of workers to wake after unlocking
    // The worker's after-run step, listed for the lock's holder to run (see RequestAfterRun).
    std::atomic<uint32_t> mAfterRunState{0};
    Job* mAfterRunNext = nullptr;
    JobThread* mpNextAfterRun = nullptr;
    // Parking (see JobScheduler::MayPark), under the lock: whether the worker holds its slot
    // without a job, and its queue's after-run count and the time when it last looked.
    bool mParked = false;
    uint32_t mSeenSteps = 0;
    int64_t mSeenNs = 0;
    // Whether the worker times its next job (written under the lock, read by the worker after its
    // after-run step), and how long its last one ran (-1: not timed; read under the lock).
    bool mTimeJob = false;
    int64_t mRunNs = -1;
};

// The workers of one logical processor: five threads that run at most one job per queue at a
// time, plus up to two per-group-limited jobs.
class alignas(64) JobThreadGroup
{
public:
    static constexpr int kWorkers = 5;
    uint32_t GetIndex() const { return mIndex; }
    JobThread& GetWorker(int i) { return mWorkers[i]; }

private:
    friend class JobScheduler;
    JobScheduler* mScheduler = nullptr;
    uint32_t mIndex = 0;
    bool mBusy[3] = {};
    bool mInIdleGroups = false;
    int32_t mPerGroupCount = 0;
    std::vector<JobThread*> mIdleWorkers; // back is the head
    std::vector<JobThread*> mWaiting[3];  // heaps of workers whose jobs wait, per queue
    JobThread mWorkers[kWorkers];
    void* mPauseBlocks[3] = {};
};

// Queued jobs in a binary heap whose top runs first. Entries carry the ordering keys, so
// sifting reads no job record; each job still learns its position.
//
// Jobs usually arrive in the order they run (rising order keys at one priority and time): while
// every job pushed since the heap was last empty came strictly after the one before, the heap
// keeps them as a run in arrival order and pops from its front, which is what the binary heap
// would pop too (no two keys equal, so no tie for its sifting to break). The run keeps every
// entry pushed since the heap was empty and where the pops fell, so the first push out of
// order, a raised job or a history grown long replays those steps into the binary heap it stands for,
// with the same shape the heap would have had (ties pushed later break the same way). While in
// the run no position is written (a push with the keys given then touches no job record): a
// raise finds the job in the run, and leaving the run writes every position.
//
// A line of its own, the run's fields first: every pop and take-in writes them, under the lock,
// from whichever processor holds it.
class alignas(64) JobHeap
{
public:
    bool empty() const { return size() == 0; }
    size_t size() const { return mInRun ? mRun.size() - mRunHead : mEntries.size(); }
    Job* front() const { return mInRun ? mRun[mRunHead].mpJob : mEntries.front().mpJob; }
    void Push(Job* job);
    // The same with the keys the job's record holds, as its submit copied them.
    void Push(Job* job, int32_t priority, float submitTime, uint64_t orderKey)
    {
        PushEntry(Entry{priority, submitTime, orderKey, job});
    }
    Job* Pop();
    // After the job's priority or submit time moved it earlier.
    void Raise(Job* job);
    template <class F>
    void ForEach(F&& visit) const
    {
        if (mInRun)
        {
            for (size_t i = mRunHead; i < mRun.size(); ++i)
                visit(mRun[i].mpJob);
            return;
        }
        for (const Entry& e : mEntries)
            visit(e.mpJob);
    }
    // Whether the jobs are held as a run (for tests).
    bool InRun() const { return mInRun; }
    // Room for this many queued jobs before any list grows.
    void Reserve(size_t jobs);

private:
    struct Entry
    {
        int32_t mPriority;
        float mSubmitTime;
        uint64_t mOrderKey;
        Job* mpJob;
    };
    static Entry EntryOf(Job* job);
    static bool Less(const Entry& a, const Entry& b);
    template <bool kRecord>
    static void SiftUp(std::vector<Entry>& entries, int32_t pos);
    template <bool kRecord>
    static void SiftDown(std::vector<Entry>& entries, int32_t pos);
    void PushEntry(const Entry& e);
    void PushToHeap(const Entry& e);
    // Rebuilds the binary heap from the run's history and leaves the run.
    void LeaveRun();

    static constexpr size_t kMostRunHistory = size_t(1) << 18;
    bool mInRun = true;
    // The run: every entry pushed since the heap was last empty, in order; the first mRunHead
    // were popped, the i-th pop after mPopMarks[i] pushes.
    std::vector<Entry> mRun;
    size_t mRunHead = 0;
    std::vector<uint32_t> mPopMarks;
    std::vector<Entry> mEntries; // the binary heap, while not in the run
};

// Runs jobs on five workers per logical processor, in three queues with their own running
// limits (0 and 2: one job at a time; 1: one per group). No lock is held while a job runs.
class JobScheduler
{
public:
    static constexpr int kQueueCount = 3;
    // Wait-event blocks made at start-up (eight events each).
    static constexpr uint32_t kReservedWaitEventBlocks = 4;
    // Queued jobs each heap holds without growing. Start-up queues the most (every shader
    // build at once); growing then would hang on how far the workers got.
    static constexpr size_t kReservedQueuedJobs = 512;

    static void Initialize();
    static void Shutdown();
    static JobScheduler* Get();
    static bool Exists();

    // With dispatch false a true answer reserves a running slot: the caller runs the job now
    // and frees the slot afterwards.
    bool Submit(Job* job, bool dispatch = true);
    // Frees the slot that Submit without dispatch reserved for the job, offering it to the
    // queued work. The job may be gone; only its queue and flags are read before the call.
    void ReleaseReservedSlot(int32_t slotQueue, uint32_t flags);
    static int32_t SlotQueue(const Job* job);
    JobHandle StartGenericJob(GenericJob::Function function, void* userData, int32_t queue, JobPriority priority,
                              uint64_t orderKey, uint32_t flags);
    // Runs after the dependencies succeed (else finished with result 2 without running).
    JobHandle StartGenericJobAfter(GenericJob::Function function, void* userData, int32_t queue,
                                   JobPriority priority, uint64_t orderKey, uint32_t flags,
                                   const JobHandle& dependencies);
    // Runs after the dependencies finish, whatever their results.
    JobHandle StartGenericJobAfterAll(GenericJob::Function function, void* userData, int32_t queue,
                                      JobPriority priority, uint64_t orderKey, uint32_t flags,
                                      const JobHandle& dependencies);
    JobHandle GetFinishedJob(int32_t result);
    void SetGlobalLimit(uint32_t limit);

    Job* CompleteJob(Job* job, Job* preferred, bool keepBest);
    // Completes a job with the result already set on it (a trigger finished by its owner).
    Job* FinishJob(Job* job) { return CompleteJob(job, nullptr, false); }
    // Submits the job once the dependencies finished, whatever their results; the job's handle.
    JobHandle StartJobAfter(Job* job, const JobHandle& dependencies);
    Job* CancelJob(Job* job);
    void SubmitAfter(Job* job, const JobHandle& dependencies, bool store);
    void SubmitAfterIfSucceeded(Job* job, const JobHandle& dependencies, bool store);

    int32_t RunJobAndWait(Job* job, JobThread* worker = nullptr);
    int32_t Wait(const JobHandle& handle, JobThread* worker = nullptr);
    int32_t WaitForJobs(Job* const* jobs, uint32_t count);
    // Calls callback(userData, result) once every job has finished; at once (returning what
    // the callback returns) when none is pending.
    Job* WhenAllDone(const JobHandle& handle, JobWaiterCallback callback, void* userData);

    static int32_t GetResult(const JobHandle& handle);
    static bool IsDone(const JobHandle& handle);
    static void* GetJobOutput(const JobHandle& handle);
    static JobHandle MakeHandle(const JobHandle* handles, uint32_t count);
    // The same over an engine array of handles (DCArray<JobHandle>).
    template <class HandleArray>
    static JobHandle MakeHandleFromArray(const HandleArray& handles)
    {
        const int32_t size = handles.GetSize();
        return size > 0 ? MakeHandle(&handles[0], uint32_t(size)) : JobHandle();
    }

    void RaisePriority(const JobHandle& handle, int32_t priority, float submitTime);
    void PauseQueue(int32_t queue);
    void ResumeQueue(int32_t queue);

    // State for diagnostics and tests.
    uint32_t GetGroupCount() const { return mGroupCount; }
    JobThreadGroup& GetGroup(uint32_t i) { return mGroups[i]; }
    int32_t GetRunning(int32_t queue);
    int32_t GetLimit(int32_t queue) const { return mLimit[queue]; }
    int32_t GetPerGroupLimit() const { return mPerGroupLimit; }
    int32_t GetGlobalLimit();
    int32_t GetQueuedCount(int32_t queue);
    int32_t GetPauseCount(int32_t queue);
    JobWaitEventPool& GetWaitEventPool() { return mEventPool; }

private:
    JobHandle StartGenericJobWithDependencies(GenericJob::Function function, void* userData, int32_t queue,
                                              JobPriority priority, uint64_t orderKey, uint32_t flags,
                                              const JobHandle& dependencies, bool onlyIfSucceeded);
    struct PauseRecord
    {
        int32_t mPauseCount = 0;
        std::atomic<int32_t> mRemaining{0};
        ThreadEvent mAllPaused;
        ThreadEvent mResume;
        std::vector<Job*> mJobs;
    };
    class PauseJob;
    class StaticJob;
    struct Selection
    {
        Job* mJob = nullptr;
        JobHeap* mHeap = nullptr;
        JobThread* mWaiter = nullptr;
    };

    // The scheduler lock. Entering it first takes in the jobs submitted meanwhile (in their
    // order, as if each submit had taken the lock itself); leaving it wakes the workers those
    // were given, after the lock is released, and takes in what came while it was held.
    class LockScope;
    friend class LockScope;
    void EnterLock();
    void LeaveLock();
    // The lock taken without waiting; false when it is held.
    bool TryLock();
    void PrefetchLockedState();
    void TakeSubmitted();
    // Shutdown: queued jobs finish with result 2 without running (see the definition).
    void DropQueuedJobs();

    JobScheduler();
    ~JobScheduler();
    JobScheduler(const JobScheduler&) = delete;
    JobScheduler& operator=(const JobScheduler&) = delete;

    static void WorkerMain(void* argument);
    // What the locked steps of a submit read of the job, copied by the submit (see SubmitSlot).
    struct SubmitKeys
    {
        int32_t mPriority;
        float mSubmitTime;
        uint64_t mOrderKey;
        uint32_t mFlags;
        int32_t mQueue;
    };
    static SubmitKeys KeysOf(const Job* job);
    // Submit's steps under the lock; the worker to wake, if any. With dispatch the job was
    // listed and its submit marked it queued.
    JobThread* SubmitLocked(Job* job, const SubmitKeys& keys, bool dispatch, bool* reserved);
    // The after-run step (under the lock); the workers it gave work to go into wake. Answers
    // like RequestAfterRun.
    uint32_t AfterRun(JobThread* worker, Job* next, JobThread** wake, int* wakeCount);
    // Lists the worker's after-run step and returns once a holder of the lock ran it: whether
    // the worker has a job to run next, is idle, or is parked.
    uint32_t RequestAfterRun(JobThread* worker, Job* next);
    void ServeAfterRuns();
    // One worker's step under the lock (the jobs submitted meanwhile taken in first): its answer.
    uint32_t ServeAfterRun(JobThread* worker);
    static constexpr uint32_t kAfterRunListed = 1;
    static constexpr uint32_t kAfterRunIdle = 2;
    static constexpr uint32_t kAfterRunGotJob = 3;
    // Keeps its slot without a job for now; looks again (another after-run step) a moment later.
    static constexpr uint32_t kAfterRunParked = 4;
    bool MayPark(JobThread* worker, int32_t queue, bool wasParked);

    // The job's state word, by its one writer of the moment.
    static void SetState(Job* job, uint32_t state) { job->mState.store(static_cast<uint8_t>(state), std::memory_order_relaxed); }

    // All below run under mLock.
    JobHeap& HeapOf(Job* job) { return HeapOf(job->mFlags, job->mQueue); }
    JobHeap& HeapOf(uint32_t flags, int32_t queue);
    void QueueJob(Job* job);
    Job* PopHeap(JobHeap& heap);
    void PushIdleGroup(JobThreadGroup* g);
    void RemoveIdleGroup(JobThreadGroup* g);
    void AppendFree(int32_t q, JobThreadGroup* g);
    void RemoveFree(int32_t q, JobThreadGroup* g);
    static bool BusyAnywhere(const JobThreadGroup* g);
    void CountFlags(JobThreadGroup* g, uint32_t flags);
    void UncountFlags(JobThreadGroup* g, uint32_t flags);
    void Assign(JobThread* w, Job* job, int32_t q);
    void Reassign(JobThread* w, Job* job, int32_t q);
    void ReleaseWorker(JobThread* w);
    JobThread* FindIdleWorker(int32_t q);
    JobThread* FindPerGroupWorker();
    bool PerGroupCanStart(int32_t q);
    Selection SelectBest(JobThreadGroup* g, int32_t q, uint32_t flags);
    JobThread* DispatchFreedSlot(int32_t q, JobThreadGroup* g, uint32_t flags);
    void TakeSlotBack(JobThread* w);
    void PushWaiting(JobThread* w);
    void RemoveWaiting(JobThread* w);
    JobThread* BestWaiting(JobThreadGroup* g, int32_t q);
    void RaisePriorityLocked(const JobHandle& handle, int32_t priority, float submitTime, int depth);

    int32_t WaitAsWorker(Job* const* jobs, uint32_t count, JobThread* worker);
    bool MakeWaitFor(Job* job, const JobHandle& handle, JobWaiterCallback callback, bool store);
    static bool Attach(JobWaiter* waiter, Job* const* jobs, uint32_t count, JobWaiterNode* nodes);
    static Job* ContinueAlways(void* userData, int32_t result);
    static Job* ContinueIfSucceeded(void* userData, int32_t result);
    static Job* ResumeWorker(void* userData, int32_t result);
    static Job* SetEventCallback(void* userData, int32_t result);
    static int32_t CombinedResult(Job* const* jobs, uint32_t count);
    static bool CompareWaiting(const JobThread* a, const JobThread* b);

    JobWaitEventPool mEventPool;
    // The lock word and its owner on one line, shared with nothing else: it moves to every
    // thread that takes the lock.
    alignas(64) CriticalSection mLock;
    // Under mLock, on its line: after-run steps per queue (not counting a parked worker's looks),
    // and the workers parked per queue.
    uint32_t mAfterRunSteps[kQueueCount] = {};
    int32_t mParkedCount[kQueueCount] = {};
    // Written under mLock; a submit reads it without the lock to see a queue whose slots are
    // all taken (its job can then wait for whoever frees a slot to take it in).
    // With the limits on a line of their own (the other counts change with every step).
    alignas(64) std::atomic<int32_t> mRunning[kQueueCount] = {};
    int32_t mLimit[kQueueCount] = {};
    [[maybe_unused]] char mRunningPad[64 - sizeof(mRunning) - sizeof(mLimit)] = {};
    int32_t Running(int32_t q) const { return mRunning[q].load(std::memory_order_relaxed); }
    void AddRunning(int32_t q, int32_t d)
    {
        // A freed slot is stored sequentially consistent: it pairs with the look of a submit that
        // found the queue full (see Submit), as the letting go pairs with the try of the lock.
        mRunning[q].store(mRunning[q].load(std::memory_order_relaxed) + d,
                          d < 0 ? std::memory_order_seq_cst : std::memory_order_relaxed);
    }
    int32_t mPerGroupRunning = 0;
    int32_t mPerGroupLimit = 0;
    int32_t mGlobalRunning = 0;
    int32_t mGlobalLimit = 0;
    uint32_t mGroupCount = 0;
    JobThreadGroup* mGroups = nullptr;
    JobHeap mHeaps[kQueueCount];
    JobHeap mPerGroupHeap;
    JobHeap mGlobalHeap;
    PauseRecord mPause[kQueueCount];
    Job* mStaticJobs[3] = {};
    // Written under mLock; read without it by threads that wait while the scheduler shuts down.
    std::atomic<bool> mShuttingDown{false};
    std::vector<JobThreadGroup*> mIdleGroups; // back is the head
    std::vector<JobThreadGroup*> mFreeGroups[kQueueCount];
    int32_t mWaitingCount[kQueueCount] = {};
    JobThread* mpWakeList = nullptr; // under mLock: workers given jobs taken in from the ring
    // Jobs submitted with dispatch and not yet taken in under the lock: a ring of slots taken in
    // submission order (a submit takes the tail, then writes its job; the lock's holder takes
    // written slots in from the head). A ring rather than a list: taking in reads the slots in
    // a row instead of following links through each job record. Tail and head have cache lines
    // of their own (submitting threads write the tail while workers read the lock's lines).
    // A slot carries the job's keys too, so taking a job in reads no record: the record stays in
    // the submitter's cache until the worker that pops it asks for it.
    static constexpr uint64_t kSubmitRing = 4096;
    bool HasSubmitted() const;
    alignas(64) std::atomic<uint64_t> mSubmitTail{0};
    // The head as a submit last read it: the ring has at least this much room, so a submit reads
    // the holder's line only when this says the ring is full.
    std::atomic<uint64_t> mSubmitHeadSeen{0};
    [[maybe_unused]] char mSubmitTailPad[64 - 2 * sizeof(std::atomic<uint64_t>)] = {};
    alignas(64) std::atomic<uint64_t> mSubmitHead{0};
    [[maybe_unused]] char mSubmitHeadPad[64 - sizeof(std::atomic<uint64_t>)] = {};
    struct SubmitSlot
    {
        std::atomic<Job*> mJob{nullptr}; // written last (release), cleared when taken in
        SubmitKeys mKeys{};
    };
    alignas(64) SubmitSlot mSubmitSlots[kSubmitRing];
    // Workers whose after-run steps wait for the lock's holder (newest first).
    alignas(64) std::atomic<JobThread*> mAfterRuns{nullptr};
    [[maybe_unused]] char mAfterRunsPad[64 - sizeof(std::atomic<JobThread*>)] = {};
};
