#include "core/JobScheduler.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>

#include "Host/os/HostThread.h"
#include "core/Heap.h"
#include "core/Thread.h"

namespace
{
std::atomic<float> sEngineElapsedTime{0.0f};

void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Gaps between small jobs are short: an idle worker looks for its next assignment a little
// while before it sleeps, so a submit then hands the job over without a wake-up.
void AwaitAssignment(Semaphore& semaphore)
{
    constexpr int kChecks = 32;
    constexpr int kPausesPerCheck = 64;
    for (int check = 0; check < kChecks; ++check)
    {
        for (int p = 0; p < kPausesPerCheck; ++p)
            CpuRelax();
        if (semaphore.TryWait())
            return;
    }
    semaphore.Wait();
}
// Parking (JobScheduler::MayPark): a job that ran for less than this is tiny; a parked worker
// stays parked while the others finish a job at least this often, and looks again after this long.
constexpr int64_t kTinyJobNs = 500;
constexpr int64_t kKeepUpNs = 1000;
constexpr uint32_t kHeldUpSteps = 16;
constexpr uint32_t kParkCheckMicroseconds = 50;

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::atomic<JobScheduler*> sScheduler{nullptr};
CriticalSection sSchedulerLifeLock;

// Every line of a job record (a generic job's, the common kind), for writing.
void PrefetchJobRecord(const Job* job)
{
    const uintptr_t first = reinterpret_cast<uintptr_t>(job) & ~uintptr_t(63);
    const uintptr_t end = reinterpret_cast<uintptr_t>(job) + sizeof(GenericJob);
    for (uintptr_t line = first; line < end; line += 64)
        __builtin_prefetch(reinterpret_cast<const void*>(line), 1);
}

// Binary heaps whose top runs first. Sifting stops only when the parent strictly precedes
// the child, so equal keys are swapped. Every move records the element's new position.
template <class T, class Less>
void SiftUp(std::vector<T*>& heap, int32_t pos, Less less)
{
    while (pos > 0)
    {
        int32_t parent = (pos - 1) / 2;
        if (less(heap[parent], heap[pos]))
            break;
        std::swap(heap[parent], heap[pos]);
        heap[parent]->mHeapPosition = parent;
        heap[pos]->mHeapPosition = pos;
        pos = parent;
    }
}

template <class T, class Less>
void SiftDown(std::vector<T*>& heap, int32_t pos, Less less)
{
    const int32_t n = static_cast<int32_t>(heap.size());
    for (;;)
    {
        int32_t child = pos * 2 + 1;
        if (child >= n)
            break;
        if (child + 1 < n && less(heap[child + 1], heap[child]))
            ++child;
        if (less(heap[pos], heap[child]))
            break;
        std::swap(heap[child], heap[pos]);
        heap[child]->mHeapPosition = child;
        heap[pos]->mHeapPosition = pos;
        pos = child;
    }
}

template <class T, class Less>
void HeapPush(std::vector<T*>& heap, T* item, Less less)
{
    heap.push_back(item);
    item->mHeapPosition = static_cast<int32_t>(heap.size() - 1);
    SiftUp(heap, item->mHeapPosition, less);
}

template <class T, class Less>
void HeapRemove(std::vector<T*>& heap, T* item, Less less)
{
    int32_t pos = item->mHeapPosition;
    if (pos < 0 || pos >= static_cast<int32_t>(heap.size()) || heap[pos] != item)
        return;
    heap[pos] = heap.back();
    heap[pos]->mHeapPosition = pos;
    heap.pop_back();
    if (pos < static_cast<int32_t>(heap.size()))
    {
        SiftUp(heap, pos, less);
        SiftDown(heap, heap[pos] == item ? pos : heap[pos]->mHeapPosition, less);
    }
    item->mHeapPosition = -1;
}
} // namespace

JobHeap::Entry JobHeap::EntryOf(Job* job)
{
    return Entry{job->GetPriority(), job->GetSubmitTime(), job->GetOrderKey(), job};
}

// CompareJob over the entries' copies of the keys.
bool JobHeap::Less(const Entry& a, const Entry& b)
{
    if (a.mPriority != b.mPriority)
        return a.mPriority > b.mPriority;
    if (a.mSubmitTime < b.mSubmitTime)
        return true;
    if (!(a.mSubmitTime == b.mSubmitTime))
        return false; // later, or unordered: neither precedes
    return a.mOrderKey < b.mOrderKey;
}

// Sifting stops only when the parent strictly precedes the child, so equal keys are swapped.
// kRecord: every move records the job's new position (off while replaying, where jobs already
// popped may be gone).
template <bool kRecord>
void JobHeap::SiftUp(std::vector<Entry>& entries, int32_t pos)
{
    const Entry moving = entries[size_t(pos)];
    while (pos > 0)
    {
        const int32_t parent = (pos - 1) / 2;
        if (Less(entries[size_t(parent)], moving))
            break;
        entries[size_t(pos)] = entries[size_t(parent)];
        if constexpr (kRecord)
            entries[size_t(pos)].mpJob->mHeapPosition = pos;
        pos = parent;
    }
    entries[size_t(pos)] = moving;
    if constexpr (kRecord)
        moving.mpJob->mHeapPosition = pos;
}

template <bool kRecord>
void JobHeap::SiftDown(std::vector<Entry>& entries, int32_t pos)
{
    const int32_t n = static_cast<int32_t>(entries.size());
    const Entry moving = entries[size_t(pos)];
    for (;;)
    {
        int32_t child = pos * 2 + 1;
        if (child >= n)
            break;
        // A deep heap misses the cache at every level: ask for the next level's entries early.
        const int32_t grandchild = child * 2 + 1;
        if (grandchild < n)
        {
            __builtin_prefetch(&entries[size_t(grandchild)]);
            __builtin_prefetch(&entries[size_t(std::min(grandchild + 3, n - 1))]);
        }
        if (child + 1 < n && Less(entries[size_t(child + 1)], entries[size_t(child)]))
            ++child;
        if (Less(moving, entries[size_t(child)]))
            break;
        entries[size_t(pos)] = entries[size_t(child)];
        if constexpr (kRecord)
            entries[size_t(pos)].mpJob->mHeapPosition = pos;
        pos = child;
    }
    entries[size_t(pos)] = moving;
    if constexpr (kRecord)
        moving.mpJob->mHeapPosition = pos;
}

void JobHeap::PushToHeap(const Entry& e)
{
    mEntries.push_back(e);
    SiftUp<true>(mEntries, static_cast<int32_t>(mEntries.size() - 1));
}

void JobHeap::LeaveRun()
{
    // The same pushes and pops, in the same order, on the binary heap.
    mEntries.clear();
    size_t pushed = 0;
    for (const uint32_t mark : mPopMarks)
    {
        for (; pushed < mark; ++pushed)
        {
            mEntries.push_back(mRun[pushed]);
            SiftUp<false>(mEntries, static_cast<int32_t>(mEntries.size() - 1));
        }
        mEntries.front() = mEntries.back();
        mEntries.pop_back();
        if (!mEntries.empty())
            SiftDown<false>(mEntries, 0);
    }
    for (; pushed < mRun.size(); ++pushed)
    {
        mEntries.push_back(mRun[pushed]);
        SiftUp<false>(mEntries, static_cast<int32_t>(mEntries.size() - 1));
    }
    for (size_t i = 0; i < mEntries.size(); ++i)
        mEntries[i].mpJob->mHeapPosition = static_cast<int32_t>(i);
    mRun.clear();
    mRunHead = 0;
    mPopMarks.clear();
    mInRun = false;
}

void JobHeap::Reserve(size_t jobs)
{
    mRun.reserve(jobs);
    mPopMarks.reserve(jobs);
    mEntries.reserve(jobs);
}

void JobHeap::Push(Job* job)
{
    PushEntry(EntryOf(job));
}

void JobHeap::PushEntry(const Entry& e)
{
    if (mInRun)
    {
        // A job strictly after the last one keeps the run; so does the first of an empty heap,
        // unless its time is unordered (no job would strictly precede or follow it).
        const bool follows = mRun.size() == mRunHead ? e.mSubmitTime == e.mSubmitTime : Less(mRun.back(), e);
        // The history is kept until the heap is empty again; a queue that never runs dry
        // goes back to the binary heap once it is long.
        if (follows && mRun.size() < kMostRunHistory)
        {
            mRun.push_back(e);
            return;
        }
        LeaveRun();
    }
    PushToHeap(e);
}

Job* JobHeap::Pop()
{
    if (mInRun)
    {
        if (mRunHead == mRun.size())
            return nullptr;
        Job* top = mRun[mRunHead].mpJob;
        // The popped job is marked now and read by its worker (mostly the thread popping it)
        // right after; the next pop does the same with the following one. Both were written on
        // other processors: asked for together, the lines arrive at once.
        PrefetchJobRecord(top);
        if (mRunHead + 4 < mRun.size())
            PrefetchJobRecord(mRun[mRunHead + 4].mpJob);
        top->mHeapPosition = -1;
        if (++mRunHead == mRun.size())
        {
            // Empty: the history starts again.
            mRun.clear();
            mRunHead = 0;
            mPopMarks.clear();
        }
        else
        {
            mPopMarks.push_back(static_cast<uint32_t>(mRun.size()));
        }
        return top;
    }
    if (mEntries.empty())
        return nullptr;
    Job* top = mEntries.front().mpJob;
    mEntries.front() = mEntries.back();
    mEntries.pop_back();
    if (!mEntries.empty())
        SiftDown<true>(mEntries, 0);
    else
        mInRun = true; // empty: arrivals in order go to a run again
    top->mHeapPosition = -1;
    return top;
}

void JobHeap::Raise(Job* job)
{
    if (mInRun)
    {
        // No positions in the run: look for the job (once; the heap leaves the run).
        size_t i = mRunHead;
        while (i < mRun.size() && mRun[i].mpJob != job)
            ++i;
        if (i == mRun.size())
            return;
        LeaveRun();
    }
    const int32_t pos = job->mHeapPosition;
    if (pos < 0 || pos >= static_cast<int32_t>(mEntries.size()) || mEntries[size_t(pos)].mpJob != job)
        return;
    mEntries[size_t(pos)] = EntryOf(job);
    SiftUp<true>(mEntries, pos);
}

float GetEngineElapsedTime()
{
    return sEngineElapsedTime.load(std::memory_order_relaxed);
}

void SetEngineElapsedTime(float seconds)
{
    sEngineElapsedTime.store(seconds, std::memory_order_relaxed);
}

class JobScheduler::StaticJob : public Job
{
public:
    StaticJob(int32_t result, float time) : Job(1, 0, JobPriority{0, time}, 0)
    {
        SetResult(result);
        mCompletion.store(1, std::memory_order_release);
        // Only the scheduler's own reference is left: no completion share.
        mRefWord.store(1, std::memory_order_relaxed);
    }
    Job* Run(JobThread*) override { return nullptr; }
    void* GetOutput() override { return nullptr; }
};

class JobScheduler::PauseJob : public Job
{
public:
    PauseJob(int32_t queue, PauseRecord* record)
        : Job(queue, eJobFlag_NotCounted, JobPriority{1, 0.0f}, 0), mRecord(record)
    {
    }
    Job* Run(JobThread*) override
    {
        if (mRecord->mRemaining.fetch_sub(1, std::memory_order_acq_rel) == 1)
            mRecord->mAllPaused.Set();
        mRecord->mResume.Wait();
        SetResult(eJobResult_Success);
        return nullptr;
    }
    void* GetOutput() override { return nullptr; }

private:
    PauseRecord* mRecord;
};

// ---------------------------------------------------------------------------------------------
// The lock

class JobScheduler::LockScope
{
public:
    explicit LockScope(JobScheduler& s) : mScheduler(s) { mScheduler.EnterLock(); }
    ~LockScope() { mScheduler.LeaveLock(); }
    LockScope(const LockScope&) = delete;
    LockScope& operator=(const LockScope&) = delete;

private:
    JobScheduler& mScheduler;
};

// The state the locked steps read was usually last written on another processor: asked for at
// once when the lock is taken, the misses overlap instead of coming one after another.
void JobScheduler::PrefetchLockedState()
{
    const uintptr_t from = reinterpret_cast<uintptr_t>(&mRunning) & ~uintptr_t(63);
    const uintptr_t to = reinterpret_cast<uintptr_t>(&mpWakeList) + sizeof(mpWakeList);
    for (uintptr_t line = from; line < to; line += 64)
        __builtin_prefetch(reinterpret_cast<const void*>(line), 1);
    __builtin_prefetch(&mSubmitHead, 1);
    __builtin_prefetch(&mAfterRuns, 1);
}

bool JobScheduler::TryLock()
{
    if (!mLock.TryEnter())
        return false;
    PrefetchLockedState();
    return true;
}

void JobScheduler::EnterLock()
{
    mLock.Enter();
    PrefetchLockedState();
    TakeSubmitted();
    ServeAfterRuns();
}

void JobScheduler::LeaveLock()
{
    for (;;)
    {
        // Written only when set: the line is read by every holder and stays shared.
        JobThread* wake = mpWakeList;
        if (wake)
            mpWakeList = nullptr;
        mLock.Leave();
        while (wake)
        {
            // Unlinked before the post: once woken, the worker may be given out again.
            JobThread* next = wake->mpNextWake;
            wake->mpNextWake = nullptr;
            wake->mSemaphore.Post(1);
            wake = next;
        }
        // A submit that found the lock held left its job to the holder. The letting go and these
        // looks are sequentially consistent, as are the submit's store and its try of the lock:
        // either this look sees the job, or that submit sees the lock free. Workers' after-run
        // steps listed meanwhile are served too (their workers also try the lock).
        if (!HasSubmitted() && !mAfterRuns.load(std::memory_order_seq_cst))
            return;
        if (!TryLock())
            return;
        TakeSubmitted();
        ServeAfterRuns();
    }
}

bool JobScheduler::HasSubmitted() const
{
    const uint64_t head = mSubmitHead.load(std::memory_order_acquire);
    return mSubmitSlots[head % kSubmitRing].mJob.load(std::memory_order_seq_cst) != nullptr;
}

void JobScheduler::TakeSubmitted()
{
    uint64_t head = mSubmitHead.load(std::memory_order_relaxed);
    const uint64_t first = head;
    // In the order the slots were taken; a slot taken but not yet written ends the batch (its
    // submit looks for the lock after writing it).
    for (;;)
    {
        SubmitSlot& slot = mSubmitSlots[head % kSubmitRing];
        Job* job = slot.mJob.load(std::memory_order_acquire);
        if (!job)
            break;
        const SubmitKeys keys = slot.mKeys; // read before the slot is free again
        slot.mJob.store(nullptr, std::memory_order_relaxed);
        ++head;
        if (JobThread* w = SubmitLocked(job, keys, true, nullptr))
        {
            w->mpNextWake = mpWakeList;
            mpWakeList = w;
        }
    }
    if (head != first)
        mSubmitHead.store(head, std::memory_order_release);
}

// ---------------------------------------------------------------------------------------------
// Life

void JobScheduler::Initialize()
{
    ScopedCriticalSection life(sSchedulerLifeLock);
    if (!sScheduler.load())
        sScheduler.store(new JobScheduler);
}

void JobScheduler::Shutdown()
{
    ScopedCriticalSection life(sSchedulerLifeLock);
    delete sScheduler.load();
    sScheduler.store(nullptr);
}

JobScheduler* JobScheduler::Get()
{
    return sScheduler.load(std::memory_order_acquire);
}

bool JobScheduler::Exists()
{
    return sScheduler.load(std::memory_order_acquire) != nullptr;
}

JobScheduler::JobScheduler()
{
    for (auto& p : mPause)
    {
        p.mAllPaused.Create(false);
        p.mResume.Create(false);
    }
    const int n = std::max(1, Host::GetLogicalProcessorCount());
    mLimit[0] = 1;
    mLimit[1] = n;
    mLimit[2] = 1;
    mPerGroupLimit = 2 * n;
    mGlobalLimit = 0;
    mGroupCount = static_cast<uint32_t>(n);
    mGroups = new JobThreadGroup[mGroupCount];

    ScopedCriticalSection lock(mLock);
    for (uint32_t i = 0; i < mGroupCount; ++i)
    {
        JobThreadGroup& g = mGroups[i];
        g.mIndex = i;
        g.mScheduler = this;
        for (int q = 0; q < kQueueCount; ++q)
        {
            // Room for every worker of the group: which waits first hangs on timing.
            g.mWaiting[q].reserve(JobThreadGroup::kWorkers);
            mFreeGroups[q].push_back(&g);
            g.mPauseBlocks[q] = Heap::Allocate(sizeof(PauseJob), 8);
        }
        PushIdleGroup(&g);
        for (int b = 0; b < JobThreadGroup::kWorkers; ++b)
        {
            JobThread& w = g.mWorkers[b];
            w.mGroup = &g;
            w.mSemaphore.Create(0);
            g.mIdleWorkers.push_back(&w);
            char name[32];
            const char letter[2] = {static_cast<char>('a' + b), 0};
            std::snprintf(name, sizeof(name), "JobSched%u%s", i, letter);
            ThreadDescription d;
            d.mName = name;
            d.mEntry = &JobScheduler::WorkerMain;
            d.mArgument = &w;
            d.mStackSize = 0x20000;
            d.mTempStackSize = 0x63000;
            d.mPlatformWordA = 2;
            d.mPlatformWordB = static_cast<int32_t>(i);
            d.mContextId = eThreadContext_Other;
            w.mThread = Thread::Create(d);
        }
    }
    const float now = GetEngineElapsedTime();
    for (int r = 0; r < 3; ++r)
        mStaticJobs[r] = new StaticJob(r, now);
    // Waiters outside the workers (main, render, audio, loaders) fit in these: the first waits of
    // the frames do not grow the pool.
    mEventPool.Reserve(kReservedWaitEventBlocks);
    for (JobHeap* heap : {&mHeaps[0], &mHeaps[1], &mHeaps[2], &mPerGroupHeap, &mGlobalHeap})
        heap->Reserve(kReservedQueuedJobs);
}

JobScheduler::~JobScheduler()
{
    {
        LockScope lock(*this);
        mShuttingDown.store(true);
    }
    // Queued work is dropped before the workers are told to stop: a running job that waits for
    // some of it is resumed by the dropped job's completion and can end.
    DropQueuedJobs();
    // Not under the lock: a worker finishing its job takes it once more before it ends.
    for (uint32_t i = 0; i < mGroupCount; ++i)
    {
        JobThreadGroup& g = mGroups[i];
        for (auto& w : g.mWorkers)
        {
            w.mSemaphore.Post(1);
            if (w.mThread)
            {
                w.mThread->Join();
                delete w.mThread;
                w.mThread = nullptr;
            }
        }
        g.mIdleWorkers.clear();
        for (auto& block : g.mPauseBlocks)
        {
            Heap::Free(block);
            block = nullptr;
        }
    }
    // What the last running jobs queued (continuations, new submits) goes the same way.
    DropQueuedJobs();
    mIdleGroups.clear();
    delete[] mGroups;
    mGroups = nullptr;
    for (auto& s : mStaticJobs)
    {
        s->Release();
        s = nullptr;
    }
}

// Cancels queued work one job at a time, in the order it would have run (across every heap):
// the job finishes with result 2 without running, so its waiters fire (a job that waited for it
// is queued in turn, or failed at once, and this loop drops it too) and its record goes with its
// last handle. No lock is held while a job completes.
void JobScheduler::DropQueuedJobs()
{
    for (;;)
    {
        Job* job = nullptr;
        {
            LockScope lock(*this);
            JobHeap* best = nullptr;
            for (JobHeap* heap : {&mHeaps[0], &mHeaps[1], &mHeaps[2], &mPerGroupHeap, &mGlobalHeap})
                if (!heap->empty() && (!best || CompareJob(heap->front(), best->front())))
                    best = heap;
            if (best)
                job = PopHeap(*best);
        }
        if (!job)
            return;
        CancelJob(job);
    }
}

// ---------------------------------------------------------------------------------------------
// Bookkeeping (under mLock)

int32_t JobScheduler::SlotQueue(const Job* job)
{
    // Per-group-limited jobs always hold a queue-1 slot.
    return (job->mFlags & eJobFlag_PerGroupLimit) ? 1 : job->mQueue;
}

JobHeap& JobScheduler::HeapOf(uint32_t flags, int32_t queue)
{
    if (flags & eJobFlag_PerGroupLimit)
        return mPerGroupHeap;
    if (flags & eJobFlag_GlobalLimit)
        return mGlobalHeap;
    return mHeaps[queue];
}

void JobScheduler::QueueJob(Job* job)
{
    SetState(job, job->GetState() | 8);
    HeapOf(job).Push(job);
}

Job* JobScheduler::PopHeap(JobHeap& heap)
{
    Job* j = heap.Pop();
    if (j)
        SetState(j, j->GetState() & ~8u);
    return j;
}

void JobScheduler::PushIdleGroup(JobThreadGroup* g)
{
    if (g->mInIdleGroups)
        return;
    g->mInIdleGroups = true;
    mIdleGroups.push_back(g);
}

void JobScheduler::RemoveIdleGroup(JobThreadGroup* g)
{
    if (!g->mInIdleGroups)
        return;
    g->mInIdleGroups = false;
    mIdleGroups.erase(std::find(mIdleGroups.begin(), mIdleGroups.end(), g));
}

void JobScheduler::AppendFree(int32_t q, JobThreadGroup* g)
{
    auto& list = mFreeGroups[q];
    if (std::find(list.begin(), list.end(), g) == list.end())
        list.push_back(g);
}

void JobScheduler::RemoveFree(int32_t q, JobThreadGroup* g)
{
    auto& list = mFreeGroups[q];
    list.erase(std::remove(list.begin(), list.end(), g), list.end());
}

bool JobScheduler::BusyAnywhere(const JobThreadGroup* g)
{
    return g->mBusy[0] || g->mBusy[1] || g->mBusy[2];
}

void JobScheduler::CountFlags(JobThreadGroup* g, uint32_t flags)
{
    if (flags & eJobFlag_PerGroupLimit)
    {
        g->mPerGroupCount++;
        mPerGroupRunning++;
    }
    if (flags & eJobFlag_GlobalLimit)
        mGlobalRunning++;
}

void JobScheduler::UncountFlags(JobThreadGroup* g, uint32_t flags)
{
    if (flags & eJobFlag_PerGroupLimit)
    {
        g->mPerGroupCount--;
        mPerGroupRunning--;
    }
    if (flags & eJobFlag_GlobalLimit)
        mGlobalRunning--;
}

void JobScheduler::Assign(JobThread* w, Job* job, int32_t q)
{
    JobThreadGroup* g = w->mGroup;
    RemoveIdleGroup(g);
    g->mBusy[q] = true;
    RemoveFree(q, g);
    AddRunning(q, 1);
    w->mJob = job;
    w->mQueue = q;
    SetState(job, job->GetState() | 0x10);
    CountFlags(g, job->mFlags);
    w->mFlags = job->mFlags & 3;
}

void JobScheduler::Reassign(JobThread* w, Job* job, int32_t q)
{
    if (q != w->mQueue)
    {
        ReleaseWorker(w);
        Assign(w, job, q);
        return;
    }
    UncountFlags(w->mGroup, w->mFlags);
    w->mJob = job;
    SetState(job, job->GetState() | 0x10);
    CountFlags(w->mGroup, job->mFlags);
    w->mFlags = job->mFlags & 3;
}

void JobScheduler::ReleaseWorker(JobThread* w)
{
    JobThreadGroup* g = w->mGroup;
    const int32_t q = w->mQueue;
    if (q >= 0)
    {
        g->mBusy[q] = false;
        AppendFree(q, g);
        AddRunning(q, -1);
    }
    UncountFlags(g, w->mFlags);
    w->mFlags = 0;
    w->mQueue = -1;
    w->mJob = nullptr;
}

// A group can be chosen only while one of its workers is idle: workers that wait for jobs
// give their slots away, so a group may be free in a queue with no worker to run there.
JobThread* JobScheduler::FindIdleWorker(int32_t q)
{
    for (auto it = mIdleGroups.rbegin(); it != mIdleGroups.rend(); ++it)
        if (!(*it)->mIdleWorkers.empty())
            return (*it)->mIdleWorkers.back();
    for (JobThreadGroup* g : mFreeGroups[q])
        if (!g->mIdleWorkers.empty())
            return g->mIdleWorkers.back();
    return nullptr;
}

// The head idle group, else the group free in queue 1 with the fewest per-group-limited jobs
// (the first on a tie); a group without an idle worker is passed over.
JobThread* JobScheduler::FindPerGroupWorker()
{
    if (!mIdleGroups.empty())
    {
        JobThreadGroup* head = mIdleGroups.back();
        if (head->mPerGroupCount < 2 && !head->mIdleWorkers.empty())
            return head->mIdleWorkers.back();
    }
    JobThreadGroup* best = nullptr;
    for (JobThreadGroup* g : mFreeGroups[1])
        if (g->mPerGroupCount < 2 && !g->mIdleWorkers.empty() && (!best || g->mPerGroupCount < best->mPerGroupCount))
            best = g;
    return best ? best->mIdleWorkers.back() : nullptr;
}

bool JobScheduler::PerGroupCanStart(int32_t q)
{
    if (q != 1 || mPerGroupRunning >= mPerGroupLimit)
        return false;
    for (JobThreadGroup* g : mFreeGroups[1])
        if (g->mPerGroupCount < 2 && !g->mIdleWorkers.empty())
            return true;
    return false;
}

bool JobScheduler::CompareWaiting(const JobThread* a, const JobThread* b)
{
    return CompareJob(a->mJob, b->mJob);
}

void JobScheduler::PushWaiting(JobThread* w)
{
    JobThreadGroup* g = w->mGroup;
    HeapPush(g->mWaiting[w->mQueue], w, [](const JobThread* a, const JobThread* b) { return CompareWaiting(a, b); });
    mWaitingCount[w->mQueue]++;
}

void JobScheduler::RemoveWaiting(JobThread* w)
{
    JobThreadGroup* g = w->mGroup;
    HeapRemove(g->mWaiting[w->mQueue], w, [](const JobThread* a, const JobThread* b) { return CompareWaiting(a, b); });
    mWaitingCount[w->mQueue]--;
}

// The waiting worker of queue q that goes first: g's own, and those of groups free in q.
JobThread* JobScheduler::BestWaiting(JobThreadGroup* g, int32_t q)
{
    if (mWaitingCount[q] == 0)
        return nullptr;
    JobThread* best = nullptr;
    auto consider = [&](JobThreadGroup* c) {
        if (!c->mWaiting[q].empty())
        {
            JobThread* top = c->mWaiting[q].front();
            if (!best || CompareWaiting(top, best))
                best = top;
        }
    };
    if (g)
        consider(g);
    for (JobThreadGroup* c : mFreeGroups[q])
        if (c != g)
            consider(c);
    return best;
}

JobScheduler::Selection JobScheduler::SelectBest(JobThreadGroup* g, int32_t q, uint32_t flags)
{
    Selection s;
    if (!mHeaps[q].empty())
    {
        s.mJob = mHeaps[q].front();
        s.mHeap = &mHeaps[q];
    }
    if (q == 1 && (flags & eJobFlag_PerGroupLimit) && !mPerGroupHeap.empty() &&
        (!s.mJob || !CompareJob(s.mJob, mPerGroupHeap.front())))
    {
        s.mJob = mPerGroupHeap.front();
        s.mHeap = &mPerGroupHeap;
    }
    if ((flags & eJobFlag_GlobalLimit) && !mGlobalHeap.empty() && mGlobalHeap.front()->mQueue == q &&
        (!s.mJob || !CompareJob(s.mJob, mGlobalHeap.front())))
    {
        s.mJob = mGlobalHeap.front();
        s.mHeap = &mGlobalHeap;
    }
    JobThread* h = BestWaiting(g, q);
    if (s.mJob && h)
    {
        // An exact tie goes to the waiting worker.
        if (CompareJob(s.mJob, h->mJob))
            h = nullptr;
        else
            s.mJob = nullptr;
    }
    if (!s.mJob)
        s.mHeap = nullptr;
    s.mWaiter = h;
    return s;
}

void JobScheduler::TakeSlotBack(JobThread* w)
{
    JobThreadGroup* g = w->mGroup;
    const int32_t q = w->mQueue;
    g->mBusy[q] = true;
    RemoveFree(q, g);
    RemoveIdleGroup(g);
    AddRunning(q, 1);
}

JobThread* JobScheduler::DispatchFreedSlot(int32_t q, JobThreadGroup* g, uint32_t flags)
{
    Selection s;
    if (mShuttingDown.load(std::memory_order_relaxed))
    {
        // No new work starts; a worker waiting inside its job still gets a slot to finish it.
        s.mWaiter = BestWaiting(g, q);
    }
    else
    {
        if (PerGroupCanStart(q))
            flags |= eJobFlag_PerGroupLimit;
        if (mGlobalRunning < mGlobalLimit)
            flags |= eJobFlag_GlobalLimit;
        s = SelectBest(g, q, flags);
    }
    if (s.mJob)
    {
        const bool perGroup = (s.mJob->mFlags & eJobFlag_PerGroupLimit) != 0;
        JobThread* w = perGroup ? FindPerGroupWorker() : FindIdleWorker(q);
        if (!w)
            return nullptr; // the job stays queued until a worker of a free group is idle
        Job* j = PopHeap(*s.mHeap);
        w->mGroup->mIdleWorkers.pop_back();
        Assign(w, j, perGroup ? 1 : q);
        return w;
    }
    if (s.mWaiter)
    {
        JobThread* h = s.mWaiter;
        RemoveWaiting(h);
        TakeSlotBack(h);
        h->mResumed.store(true, std::memory_order_release);
        return h;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Submitting and running

JobScheduler::SubmitKeys JobScheduler::KeysOf(const Job* job)
{
    return SubmitKeys{job->mPriority, job->mSubmitTime, job->mOrderKey, job->mFlags, job->mQueue};
}

JobThread* JobScheduler::SubmitLocked(Job* job, const SubmitKeys& keys, bool dispatch, bool* reserved)
{
    const uint32_t f = keys.mFlags;
    const int32_t q = (f & eJobFlag_PerGroupLimit) ? 1 : keys.mQueue;
    // A listed job was marked queued by its submit, so queuing it touches no record.
    auto queue = [&] {
        if (!dispatch)
            SetState(job, job->GetState() | 8);
        HeapOf(f, keys.mQueue).Push(job, keys.mPriority, keys.mSubmitTime, keys.mOrderKey);
    };
    if (Running(q) >= mLimit[q] || ((f & eJobFlag_PerGroupLimit) && mPerGroupRunning >= mPerGroupLimit) ||
        ((f & eJobFlag_GlobalLimit) && mGlobalRunning >= mGlobalLimit) || mShuttingDown.load(std::memory_order_relaxed))
    {
        queue();
        return nullptr;
    }
    if (!dispatch)
    {
        AddRunning(q, 1);
        *reserved = true;
        return nullptr;
    }
    JobThread* w = (f & eJobFlag_PerGroupLimit) ? FindPerGroupWorker() : FindIdleWorker(q);
    if (!w)
    {
        queue();
        return nullptr;
    }
    w->mGroup->mIdleWorkers.pop_back();
    SetState(job, job->GetState() & ~8u); // a listed job's mark
    Assign(w, job, q);
    return w;
}

bool JobScheduler::Submit(Job* job, bool dispatch)
{
    if (!dispatch)
    {
        // The answer (a reserved slot or not) is needed now.
        bool reserved = false;
        JobThread* wake = nullptr;
        {
            LockScope lock(*this);
            wake = SubmitLocked(job, KeysOf(job), false, &reserved);
        }
        if (wake)
            wake->mSemaphore.Post(1);
        return reserved;
    }
    // With dispatch the answer is always false, so the job need not wait for the lock: it goes
    // in the submitted ring, and whoever holds the lock takes it in before anything else (its
    // submit steps then run under the lock, in submission order). A lock held by another thread
    // is left alone: its holder takes the job in when it lets go. So is a queue whose slots are
    // all taken, where the job can only be queued: a slot is freed only under the lock, and
    // whoever frees it looks at the ring after letting go (the slot's store and the look at the
    // queue after it here, the freeing store and the look after letting go there, are sequentially
    // consistent: either that look sees the job, or this look sees the slot free). The job is read
    // before it is listed: once listed it may run and be gone. Slots are taken in submission order.
    // The slot carries the keys, so taking the job in reads no record. The job is marked queued
    // now (as a submit under the lock would leave it when no worker takes it; a worker given it
    // at take-in clears the mark): a raise of a job marked but not yet taken in changes the
    // record and not the listed keys, like one that comes before the mark. Released, so that a
    // raise that sees the mark writes the keys after they were read here.
    const SubmitKeys keys = KeysOf(job);
    const int32_t q = (keys.mFlags & eJobFlag_PerGroupLimit) ? 1 : keys.mQueue;
    job->mState.store(static_cast<uint8_t>(job->GetState() | 8), std::memory_order_release);
    // Seen full now, the job can only be queued: whoever frees a slot takes it in.
    const bool full = Running(q) >= mLimit[q];
    uint64_t tail = mSubmitTail.load(std::memory_order_relaxed);
    for (;;)
    {
        if (tail - mSubmitHeadSeen.load(std::memory_order_acquire) >= kSubmitRing)
        {
            // Release/acquire through the seen head too: the slot's clearing comes before its reuse.
            const uint64_t head = mSubmitHead.load(std::memory_order_acquire);
            mSubmitHeadSeen.store(head, std::memory_order_release);
            if (tail - head >= kSubmitRing)
            {
                // No slot free: taking the lock takes the listed jobs in.
                {
                    LockScope lock(*this);
                }
                tail = mSubmitTail.load(std::memory_order_relaxed);
                continue;
            }
        }
        if (mSubmitTail.compare_exchange_weak(tail, tail + 1, std::memory_order_relaxed, std::memory_order_relaxed))
            break;
    }
    SubmitSlot& slot = mSubmitSlots[tail % kSubmitRing];
    slot.mKeys = keys;
    // Sequentially consistent, as the try of the lock and the second look at a full queue after
    // it: pairs with the holder's look after letting go (LeaveLock).
    slot.mJob.store(job, std::memory_order_seq_cst);
    if (!full || mRunning[q].load(std::memory_order_seq_cst) < mLimit[q])
    {
        if (TryLock())
        {
            TakeSubmitted();
            LeaveLock();
        }
    }
    return false;
}

void JobScheduler::ReleaseReservedSlot(int32_t slotQueue, uint32_t flags)
{
    JobThread* wake = nullptr;
    {
        LockScope lock(*this);
        AddRunning(slotQueue, -1);
        wake = DispatchFreedSlot(slotQueue, nullptr, flags & 3);
    }
    if (wake)
        wake->mSemaphore.Post(1);
}

JobHandle JobScheduler::StartGenericJob(GenericJob::Function function, void* userData, int32_t queue,
                                        JobPriority priority, uint64_t orderKey, uint32_t flags)
{
    GenericJob* job = new GenericJob(function, userData, queue, priority, orderKey, flags);
    JobHandle handle = JobHandle::Adopt(job);
    Submit(job, true);
    return handle;
}

JobHandle JobScheduler::StartGenericJobWithDependencies(GenericJob::Function function, void* userData,
                                                        int32_t queue, JobPriority priority, uint64_t orderKey,
                                                        uint32_t flags, const JobHandle& dependencies,
                                                        bool onlyIfSucceeded)
{
    GenericJob* job = new GenericJob(function, userData, queue, priority, orderKey, flags);
    JobHandle handle = JobHandle::Adopt(job);
    const bool store = (flags & eJobFlag_StoreDependency) != 0;
    if (onlyIfSucceeded)
        SubmitAfterIfSucceeded(job, dependencies, store);
    else
        SubmitAfter(job, dependencies, store);
    return handle;
}

JobHandle JobScheduler::StartGenericJobAfter(GenericJob::Function function, void* userData, int32_t queue,
                                             JobPriority priority, uint64_t orderKey, uint32_t flags,
                                             const JobHandle& dependencies)
{
    return StartGenericJobWithDependencies(function, userData, queue, priority, orderKey, flags, dependencies,
                                           true);
}

JobHandle JobScheduler::StartGenericJobAfterAll(GenericJob::Function function, void* userData, int32_t queue,
                                                JobPriority priority, uint64_t orderKey, uint32_t flags,
                                                const JobHandle& dependencies)
{
    return StartGenericJobWithDependencies(function, userData, queue, priority, orderKey, flags, dependencies,
                                           false);
}

JobHandle JobScheduler::GetFinishedJob(int32_t result)
{
    if (result < 0 || result > 2)
        return JobHandle();
    return JobHandle(mStaticJobs[result]);
}

void JobScheduler::SetGlobalLimit(uint32_t limit)
{
    LockScope lock(*this);
    mGlobalLimit = static_cast<int32_t>(std::min(std::max(limit, 1u), mGroupCount));
}

void JobScheduler::WorkerMain(void* argument)
{
    JobThread* w = static_cast<JobThread*>(argument);
    JobScheduler* s = w->mGroup->mScheduler;
    w->mSemaphore.Wait();
    // The job was given under the scheduler lock before the semaphore was posted, and nobody
    // else writes an idle worker's job: the post orders that write before this read.
    bool hasJob = w->mJob != nullptr;
    while (hasJob)
    {
        Job* job = w->mJob;
        // Timed only while another worker of the queue keeps finishing jobs (see MayPark).
        const int64_t start = w->mTimeJob ? NowNs() : 0;
        Job* next = job->Run(w);
        w->mRunNs = start ? NowNs() - start : -1;
        if (next != job)
            next = s->CompleteJob(job, next, true);
        uint32_t answer = s->RequestAfterRun(w, next);
        while (answer == kAfterRunParked)
        {
            // Nothing posts a parked worker but shutdown: it looks again when the time is up.
            w->mSemaphore.WaitForMicroseconds(kParkCheckMicroseconds);
            answer = s->RequestAfterRun(w, nullptr);
        }
        hasJob = answer == kAfterRunGotJob;
        if (!hasJob)
        {
            // Once shutdown has begun no job is given out, so the worker ends here: the post
            // meant to wake it may have been taken by a wait inside its last job.
            if (s->mShuttingDown.load(std::memory_order_acquire))
                return;
            AwaitAssignment(w->mSemaphore);
            hasJob = w->mJob != nullptr;
        }
    }
}

// The after-run step is handed to whoever holds the lock: the worker lists its request and
// takes the lock only when it is free, so one holder runs the steps of every worker that
// finished meanwhile, in the order they were listed, each under the lock as the step requires
// (the scheduler's state stays in one processor's cache instead of moving with every step).
uint32_t JobScheduler::RequestAfterRun(JobThread* w, Job* next)
{
    w->mAfterRunNext = next;
    // A free lock is taken at once: the steps listed before run first, then this one, as they
    // would with this one listed last; the list's line is not written.
    if (TryLock())
    {
        TakeSubmitted();
        ServeAfterRuns();
        const uint32_t answer = ServeAfterRun(w);
        LeaveLock();
        return answer;
    }
    w->mAfterRunState.store(kAfterRunListed, std::memory_order_relaxed);
    JobThread* head = mAfterRuns.load(std::memory_order_relaxed);
    do
    {
        w->mpNextAfterRun = head;
    } while (!mAfterRuns.compare_exchange_weak(head, w, std::memory_order_seq_cst, std::memory_order_relaxed));
    // Holding the lock serves every listed request, this one included. The first try after
    // listing settles who serves it (the listing and the try are sequentially consistent, as are
    // the holder's letting go and its look after it: either that look sees the request, or this
    // try finds the lock free), so the worker then waits on its own word and leaves the lock's
    // line to the holder, trying it only now and then. A holder that is slow to come round is
    // waited for in the lock itself.
    constexpr int kTries = 2048;
    constexpr int kTryEvery = 64;
    for (int tries = 0;; ++tries)
    {
        const uint32_t state = w->mAfterRunState.load(std::memory_order_acquire);
        if (state != kAfterRunListed)
            return state;
        if (tries >= kTries)
        {
            LockScope lock(*this);
            continue;
        }
        if (tries % kTryEvery == 0 && TryLock())
        {
            TakeSubmitted();
            ServeAfterRuns();
            LeaveLock();
            continue;
        }
        CpuRelax();
    }
}

void JobScheduler::ServeAfterRuns()
{
    while (mAfterRuns.load(std::memory_order_relaxed))
    {
        JobThread* list = mAfterRuns.exchange(nullptr, std::memory_order_acquire);
        // Newest first: turned around, the steps run in the order they were listed.
        JobThread* ordered = nullptr;
        while (list)
        {
            __builtin_prefetch(list->mGroup, 1);
            JobThread* next = list->mpNextAfterRun;
            list->mpNextAfterRun = ordered;
            ordered = list;
            list = next;
        }
        while (ordered)
        {
            JobThread* w = ordered;
            // Read before the answer: once answered, the worker may list itself again.
            ordered = w->mpNextAfterRun;
            w->mpNextAfterRun = nullptr;
            w->mAfterRunState.store(ServeAfterRun(w), std::memory_order_release);
        }
    }
}

uint32_t JobScheduler::ServeAfterRun(JobThread* w)
{
    TakeSubmitted();
    JobThread* wake[4];
    int wakeCount = 0;
    const uint32_t answer = AfterRun(w, w->mAfterRunNext, wake, &wakeCount);
    for (int i = 0; i < wakeCount; ++i)
    {
        wake[i]->mpNextWake = mpWakeList;
        mpWakeList = wake[i];
    }
    w->mAfterRunNext = nullptr;
    return answer;
}

// Tiny jobs on several processors: workers of one queue that each take the next job move the
// lock, the heap and the job records between their caches with every job, and together finish
// fewer jobs than one of them alone. So a worker whose own job was tiny, while another worker of
// its queue finished one meanwhile, parks instead of taking the next one: it keeps its slot
// (counted running, so the limits and the submits see the queue as before) without a job, and
// looks again a moment later with another after-run step. It stays parked only while the others
// finish at least one job per tiny job's time, so a long job, a worker held up or preempted, or a
// worker waiting for the slot (which the look then selects) bring it back within that moment.
bool JobScheduler::MayPark(JobThread* w, int32_t q, bool wasParked)
{
    // Another worker of the queue holds a slot and is not parked.
    if (Running(q) - mParkedCount[q] < 2 || mShuttingDown.load(std::memory_order_relaxed))
    {
        w->mTimeJob = false;
        return false;
    }
    const uint32_t steps = mAfterRunSteps[q];
    if (!wasParked)
    {
        // The others' steps since the worker's last (this one is counted). With one, its next
        // job is timed, and it parks after a tiny one. With many, it was held up (its processor
        // is shared, or its job was long) while they kept up without it.
        const uint32_t others = steps - w->mSeenSteps - 1;
        w->mSeenSteps = steps;
        w->mTimeJob = others >= 1;
        const bool tiny = others >= 1 && w->mRunNs >= 0 && w->mRunNs < kTinyJobNs;
        if (!tiny && others < kHeldUpSteps)
            return false;
        w->mSeenNs = NowNs();
        return true;
    }
    // At least one step per kKeepUpNs from each other worker running in the queue.
    const int64_t now = NowNs();
    const int64_t running = std::max<int64_t>(1, Running(q) - mParkedCount[q] - 1);
    const bool keepsUp = int64_t(steps - w->mSeenSteps) * kKeepUpNs >= (now - w->mSeenNs) * running;
    w->mSeenSteps = steps;
    w->mSeenNs = now;
    if (!keepsUp)
        w->mTimeJob = false;
    return keepsUp;
}

uint32_t JobScheduler::AfterRun(JobThread* w, Job* next, JobThread** wake, int* wakeCount)
{
    JobThreadGroup* g = w->mGroup;
    const int32_t wq = w->mQueue;
    const uint32_t wf = w->mFlags;
    w->mJob = nullptr;
    const bool wasParked = w->mParked;
    if (wasParked)
    {
        w->mParked = false;
        mParkedCount[wq]--;
    }
    else
    {
        mAfterRunSteps[wq]++;
    }
    // A step with nothing but the queue's next job to take may park.
    const bool plainStep = !next && wf == 0;
    auto remember = [&](JobThread* x) {
        if (x)
            wake[(*wakeCount)++] = x;
    };

    if (next && mShuttingDown.load(std::memory_order_relaxed))
    {
        QueueJob(next); // queued work is not run once shutdown has begun
        next = nullptr;
    }
    if (next)
    {
        const int32_t nq = SlotQueue(next);
        const uint32_t nf = next->mFlags;
        if ((nf & eJobFlag_GlobalLimit) && !(wf & eJobFlag_GlobalLimit) && mGlobalRunning >= mGlobalLimit)
        {
            // The continuation obeys the global limit like any submitted job.
            QueueJob(next);
        }
        else if (nq == wq && (!(nf & eJobFlag_PerGroupLimit) || (wf & eJobFlag_PerGroupLimit) || g->mPerGroupCount < 2))
        {
            Reassign(w, next, wq);
        }
        else if (nf & eJobFlag_PerGroupLimit)
        {
            if (!PerGroupCanStart(nq) && !(g->mPerGroupCount < 2 && !g->mBusy[1] && mPerGroupRunning < mPerGroupLimit))
            {
                QueueJob(next);
            }
            else if (!g->mBusy[nq] && g->mPerGroupCount < 2)
            {
                Reassign(w, next, nq);
                remember(DispatchFreedSlot(wq, g, ~nf & wf));
            }
            else if (JobThread* x = FindPerGroupWorker())
            {
                x->mGroup->mIdleWorkers.pop_back();
                Assign(x, next, 1);
                remember(x);
            }
            else
            {
                QueueJob(next);
            }
        }
        else if (Running(nq) >= mLimit[nq])
        {
            QueueJob(next);
        }
        else if (g->mBusy[nq])
        {
            if (JobThread* x = FindIdleWorker(nq))
            {
                x->mGroup->mIdleWorkers.pop_back();
                Assign(x, next, nq);
                remember(x);
            }
            else
            {
                QueueJob(next);
            }
        }
        else
        {
            Reassign(w, next, nq);
            remember(DispatchFreedSlot(wq, g, ~nf & wf));
        }
    }

    bool slotTaken = false;
    if (!w->mJob)
    {
        Selection s;
        if (mShuttingDown.load(std::memory_order_relaxed))
        {
            // Only a waiting worker takes the slot over: it finishes the job it is inside.
            s.mWaiter = BestWaiting(g, wq);
        }
        else
        {
            uint32_t f = wf;
            if (g->mPerGroupCount < 2)
                f |= eJobFlag_PerGroupLimit;
            if (mGlobalRunning < mGlobalLimit)
                f |= eJobFlag_GlobalLimit;
            s = SelectBest(g, wq, f);
        }
        if (s.mJob)
        {
            if (plainStep && s.mHeap == &mHeaps[wq] && MayPark(w, wq, wasParked))
            {
                w->mParked = true;
                mParkedCount[wq]++;
                return kAfterRunParked;
            }
            Job* j = PopHeap(*s.mHeap);
            Reassign(w, j, wq);
        }
        else if (s.mWaiter)
        {
            JobThread* h = s.mWaiter;
            ReleaseWorker(w);
            RemoveWaiting(h);
            TakeSlotBack(h);
            h->mResumed.store(true, std::memory_order_release);
            remember(h);
            slotTaken = true;
        }
    }
    if (!w->mJob)
    {
        if (!slotTaken)
            ReleaseWorker(w);
        if (!BusyAnywhere(g))
            PushIdleGroup(g);
        g->mIdleWorkers.push_back(w);
        return kAfterRunIdle;
    }
    return kAfterRunGotJob;
}

// ---------------------------------------------------------------------------------------------
// Completion

Job* JobScheduler::CompleteJob(Job* job, Job* preferred, bool keepBest)
{
    const uint32_t flags = job->mFlags;
    if (!(flags & eJobFlag_KeepDependency) && job->mDependency.GetValue() > 1)
    {
        JobHandle dropped; // released after the lock
        {
            // Priority raising walks dependencies under the lock.
            LockScope lock(*this);
            dropped = std::move(job->mDependency);
            job->mDependency = JobHandle::None();
        }
    }
    const int32_t result = job->GetResult();
    const uintptr_t old = job->mCompletion.fetch_or(1, std::memory_order_acq_rel);
    if (!(flags & eJobFlag_NotCounted))
        job->DropCompletionShare(); // the job may be gone from here on
    JobWaiterNode* node = reinterpret_cast<JobWaiterNode*>(old & ~uintptr_t(3));
    while (node)
    {
        JobWaiterNode* next = node->mNext; // read first: the node may be freed once counted
        JobWaiter* w = node->mWaiter;
        if (result != eJobResult_Success)
        {
            int32_t expected = eJobResult_Success;
            w->mCombined.compare_exchange_strong(expected, result, std::memory_order_acq_rel);
        }
        if (w->mRemaining.fetch_sub(1, std::memory_order_acq_rel) == 1)
        {
            // The record may belong to a job that the callback completes and deletes, or to a
            // waiter's stack: take what is needed before calling.
            JobWaiterCallback callback = w->mCallback;
            void* userData = w->mUserData;
            JobWaiterNode* nodes = w->Nodes();
            const bool heapRecord = w->IsHeapRecord();
            Job* k = callback(userData, result);
            if (nodes)
                JobBlocks::Free(nodes);
            if (heapRecord)
                JobBlocks::Free(w);
            if (k)
            {
                if (!keepBest)
                    Submit(k, true);
                else if (!preferred)
                    preferred = k;
                else
                {
                    bool keepPreferred;
                    {
                        LockScope lock(*this);
                        keepPreferred = CompareJob(preferred, k);
                    }
                    if (keepPreferred)
                        Submit(k, true);
                    else
                    {
                        Submit(preferred, true);
                        preferred = k;
                    }
                }
            }
        }
        node = next;
    }
    return preferred;
}

Job* JobScheduler::CancelJob(Job* job)
{
    job->SetResult(eJobResult_Failed);
    return CompleteJob(job, nullptr, false);
}

bool JobScheduler::Attach(JobWaiter* waiter, Job* const* jobs, uint32_t count, JobWaiterNode* nodes)
{
    // One extra count held by the attaching thread until every node is placed, so that a
    // finishing thread cannot fire the waiter while the loop still runs.
    waiter->mRemaining.store(static_cast<int32_t>(count) + 1, std::memory_order_relaxed);
    waiter->mCombined.store(eJobResult_Success, std::memory_order_relaxed);
    for (uint32_t i = 0; i < count; ++i)
    {
        Job* job = jobs[i];
        JobWaiterNode* node = &nodes[i];
        node->mWaiter = waiter;
        uintptr_t cur = job->mCompletion.load(std::memory_order_acquire);
        for (;;)
        {
            if (cur & 3)
            {
                const int32_t r = job->GetResult();
                if (r != eJobResult_Success)
                {
                    int32_t expected = eJobResult_Success;
                    waiter->mCombined.compare_exchange_strong(expected, r, std::memory_order_acq_rel);
                }
                waiter->mRemaining.fetch_sub(1, std::memory_order_acq_rel);
                break;
            }
            node->mNext = reinterpret_cast<JobWaiterNode*>(cur);
            if (job->mCompletion.compare_exchange_weak(cur, reinterpret_cast<uintptr_t>(node), std::memory_order_acq_rel,
                                                       std::memory_order_acquire))
                break;
        }
    }
    return waiter->mRemaining.fetch_sub(1, std::memory_order_acq_rel) != 1;
}

Job* JobScheduler::ContinueAlways(void* userData, int32_t)
{
    return static_cast<Job*>(userData);
}

Job* JobScheduler::ContinueIfSucceeded(void* userData, int32_t)
{
    Job* job = static_cast<Job*>(userData);
    // Every dependency counts, not only the one that finished last.
    if (job->mWaiter.mCombined.load(std::memory_order_acquire) == eJobResult_Success)
        return job;
    job->SetResult(eJobResult_Failed);
    Get()->CompleteJob(job, nullptr, false);
    return nullptr;
}

bool JobScheduler::MakeWaitFor(Job* job, const JobHandle& handle, JobWaiterCallback callback, bool store)
{
    if (store)
    {
        LockScope lock(*this);
        job->mDependency = handle;
    }
    const uint32_t n = handle.GetCount();
    if (n == 0)
        return false;
    JobWaiterNode* nodes = &job->mWaitNode;
    if (n > 1)
    {
        nodes = static_cast<JobWaiterNode*>(JobBlocks::Allocate(sizeof(JobWaiterNode) * n));
        for (uint32_t i = 0; i < n; ++i)
            new (&nodes[i]) JobWaiterNode;
    }
    JobWaiter* w = &job->mWaiter;
    w->mCallback = callback;
    w->mUserData = job;
    w->SetNodes(n > 1 ? nodes : nullptr, false);
    const bool pending = Attach(w, handle.GetJobs(), n, nodes);
    if (!pending && n > 1)
        JobBlocks::Free(nodes);
    return pending;
}

void JobScheduler::SubmitAfter(Job* job, const JobHandle& dependencies, bool store)
{
    if (!MakeWaitFor(job, dependencies, &JobScheduler::ContinueAlways, store))
        Submit(job, true);
}

JobHandle JobScheduler::StartJobAfter(Job* job, const JobHandle& dependencies)
{
    JobHandle handle = JobHandle::Adopt(job);
    SubmitAfter(job, dependencies, (job->GetFlags() & eJobFlag_StoreDependency) != 0);
    return handle;
}

void JobScheduler::SubmitAfterIfSucceeded(Job* job, const JobHandle& dependencies, bool store)
{
    if (MakeWaitFor(job, dependencies, &JobScheduler::ContinueIfSucceeded, store))
        return;
    if (GetResult(dependencies) == eJobResult_Success)
        Submit(job, true);
    else
    {
        job->SetResult(eJobResult_Failed);
        CompleteJob(job, nullptr, false);
    }
}

// ---------------------------------------------------------------------------------------------
// Waiting

int32_t JobScheduler::CombinedResult(Job* const* jobs, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        const int32_t r = jobs[i]->GetResult();
        if (r != eJobResult_Success)
            return r;
    }
    return eJobResult_Success;
}

Job* JobScheduler::SetEventCallback(void* userData, int32_t)
{
    static_cast<ThreadEvent*>(userData)->Set();
    return nullptr;
}

int32_t JobScheduler::WaitForJobs(Job* const* jobs, uint32_t count)
{
    if (count == 0)
        return eJobResult_Success;
    JobWaitEventPool::Name name = mEventPool.Acquire();
    ThreadEvent* event = mEventPool.Get(name);
    ThreadEvent own;
    if (!event)
    {
        own.Create(false);
        event = &own;
    }
    JobWaiterNode single;
    JobWaiterNode* nodes = &single;
    if (count > 1)
        nodes = static_cast<JobWaiterNode*>(JobBlocks::Allocate(sizeof(JobWaiterNode) * count));
    JobWaiter waiter;
    waiter.mCallback = &JobScheduler::SetEventCallback;
    waiter.mUserData = event;
    // The nodes stay the waiter's: the firing thread touches nothing after setting the event.
    waiter.SetNodes(nullptr, false);
    if (Attach(&waiter, jobs, count, nodes))
    {
        // Once shutdown has begun nothing queued runs: a wait for it would never end.
        if (mShuttingDown.load(std::memory_order_acquire))
            DropQueuedJobs();
        event->Wait();
    }
    if (count > 1)
        JobBlocks::Free(nodes);
    mEventPool.Release(name);
    return CombinedResult(jobs, count);
}

Job* JobScheduler::ResumeWorker(void* userData, int32_t)
{
    JobThread* w = static_cast<JobThread*>(userData);
    JobScheduler* s = w->mGroup->mScheduler;
    bool post = false;
    {
        LockScope lock(*s);
        JobThreadGroup* g = w->mGroup;
        // The queue's limit holds for a returning worker too.
        if (!g->mBusy[w->mQueue] && s->Running(w->mQueue) < s->mLimit[w->mQueue])
        {
            s->TakeSlotBack(w);
            w->mResumed.store(true, std::memory_order_release);
            post = true;
        }
        else
        {
            s->PushWaiting(w);
        }
    }
    if (post)
        w->mSemaphore.Post(1);
    return nullptr;
}

int32_t JobScheduler::WaitAsWorker(Job* const* jobs, uint32_t count, JobThread* w)
{
    if (count == 0)
        return eJobResult_Success;
    JobThread* wake = nullptr;
    {
        LockScope lock(*this);
        JobThreadGroup* g = w->mGroup;
        const int32_t wq = w->mQueue;
        g->mBusy[wq] = false;
        AppendFree(wq, g);
        AddRunning(wq, -1);
        if (!BusyAnywhere(g))
            PushIdleGroup(g);
        w->mResumed.store(false, std::memory_order_relaxed);
        // The freed slot is offered in the worker's own queue.
        wake = DispatchFreedSlot(wq, g, 0);
    }
    if (wake)
        wake->mSemaphore.Post(1);

    JobWaiterNode single;
    JobWaiterNode* nodes = &single;
    if (count > 1)
        nodes = static_cast<JobWaiterNode*>(JobBlocks::Allocate(sizeof(JobWaiterNode) * count));
    JobWaiter waiter;
    waiter.mCallback = &JobScheduler::ResumeWorker;
    waiter.mUserData = w;
    waiter.SetNodes(nullptr, false);
    if (!Attach(&waiter, jobs, count, nodes))
    {
        bool post = false;
        {
            LockScope lock(*this);
            if (!w->mGroup->mBusy[w->mQueue] && Running(w->mQueue) < mLimit[w->mQueue])
            {
                TakeSlotBack(w);
                w->mResumed.store(true, std::memory_order_release);
                post = true;
            }
            else
            {
                PushWaiting(w);
            }
        }
        if (post)
            w->mSemaphore.Post(1);
    }
    else if (mShuttingDown.load(std::memory_order_acquire))
    {
        // Once shutdown has begun nothing queued runs: a wait for it would never end.
        DropQueuedJobs();
    }
    // Every resume comes with one post of the semaphore; a post without a resume is not ours.
    do
    {
        w->mSemaphore.Wait();
    } while (!w->mResumed.load(std::memory_order_acquire));
    if (count > 1)
        JobBlocks::Free(nodes);
    return CombinedResult(jobs, count);
}

int32_t JobScheduler::Wait(const JobHandle& handle, JobThread* worker)
{
    const uint32_t n = handle.GetCount();
    if (n == 0)
        return eJobResult_Success;
    if (worker)
        return WaitAsWorker(handle.GetJobs(), n, worker);
    return WaitForJobs(handle.GetJobs(), n);
}

int32_t JobScheduler::RunJobAndWait(Job* job, JobThread* worker)
{
    JobHandle keep(job); // the result is read after the job has completed
    if (worker)
    {
        Submit(job, true);
        return WaitAsWorker(&job, 1, worker);
    }
    if (!Submit(job, false))
        return WaitForJobs(&job, 1);
    const int32_t q = SlotQueue(job);
    const uint32_t flags = job->mFlags & 3;
    Job* next = job->Run(nullptr);
    Job* back = job;
    if (next != job)
        back = CompleteJob(job, next, true);
    ReleaseReservedSlot(q, flags);
    if (back)
    {
        Submit(back, true);
        if (back == job)
            WaitForJobs(&job, 1);
    }
    return job->GetResult();
}

Job* JobScheduler::WhenAllDone(const JobHandle& handle, JobWaiterCallback callback, void* userData)
{
    const uint32_t n = handle.GetCount();
    if (n == 0)
        return callback(userData, GetResult(handle));
    JobWaiterNode* nodes = static_cast<JobWaiterNode*>(JobBlocks::Allocate(sizeof(JobWaiterNode) * n));
    for (uint32_t i = 0; i < n; ++i)
        new (&nodes[i]) JobWaiterNode;
    JobWaiter* w = new (JobBlocks::Allocate(sizeof(JobWaiter))) JobWaiter;
    w->mCallback = callback;
    w->mUserData = userData;
    w->SetNodes(nodes, true);
    if (Attach(w, handle.GetJobs(), n, nodes))
        return nullptr;
    JobBlocks::Free(nodes);
    JobBlocks::Free(w);
    return callback(userData, GetResult(handle));
}

// ---------------------------------------------------------------------------------------------
// Handles and results

int32_t JobScheduler::GetResult(const JobHandle& handle)
{
    return CombinedResult(handle.GetJobs(), handle.GetCount());
}

bool JobScheduler::IsDone(const JobHandle& handle)
{
    const uint32_t n = handle.GetCount();
    Job* const* jobs = handle.GetJobs();
    for (uint32_t i = 0; i < n; ++i)
        if (!jobs[i]->IsDone())
            return false;
    return true;
}

void* JobScheduler::GetJobOutput(const JobHandle& handle)
{
    return handle.GetCount() == 1 ? handle.GetJob(0)->GetOutput() : nullptr;
}

JobHandle JobScheduler::MakeHandle(const JobHandle* handles, uint32_t count)
{
    uint32_t total = 0;
    for (uint32_t i = 0; i < count; ++i)
        total += handles[i].GetCount();
    if (total == 0)
        return JobHandle();
    if (total == 1)
    {
        for (uint32_t i = 0; i < count; ++i)
            if (handles[i].GetCount() == 1)
                return JobHandle(handles[i].GetJob(0));
    }
    JobSet* set = JobSet::Create(total);
    if (!set)
        return JobHandle();
    uint32_t k = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t n = handles[i].GetCount();
        Job* const* jobs = handles[i].GetJobs();
        for (uint32_t j = 0; j < n; ++j)
        {
            jobs[j]->AddRef();
            set->mJobs[k++] = jobs[j];
        }
    }
    return JobHandle::AdoptSet(set);
}

void JobScheduler::RaisePriority(const JobHandle& handle, int32_t priority, float submitTime)
{
    LockScope lock(*this);
    RaisePriorityLocked(handle, priority, submitTime, 0);
}

void JobScheduler::RaisePriorityLocked(const JobHandle& handle, int32_t priority, float submitTime, int depth)
{
    if (depth > 256)
        return; // dependency chains are short; a cycle must not recurse without end
    const uint32_t n = handle.GetCount();
    Job* const* jobs = handle.GetJobs();
    for (uint32_t i = 0; i < n; ++i)
    {
        Job* j = jobs[i];
        // Acquire: pairs with a listing submit's mark (its keys were read before it).
        const uint32_t state = j->mState.load(std::memory_order_acquire);
        if ((state & 0x10) || j->IsDone())
            continue;
        if (state & 8)
        {
            bool changed = false;
            if (priority > j->mPriority)
            {
                j->mPriority = priority;
                changed = true;
            }
            if (submitTime < j->mSubmitTime)
            {
                j->mSubmitTime = submitTime;
                changed = true;
            }
            if (changed)
                HeapOf(j).Raise(j);
        }
        else if (j->mDependency.GetValue() != 1)
        {
            RaisePriorityLocked(j->mDependency, priority, submitTime, depth + 1);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Pausing a queue

void JobScheduler::PauseQueue(int32_t queue)
{
    if (queue < 0 || queue >= kQueueCount)
        return;
    PauseRecord& r = mPause[queue];
    if (r.mPauseCount++ > 0)
        return;
    r.mAllPaused.Reset();
    r.mResume.Reset();
    const int32_t n = mLimit[queue];
    r.mRemaining.store(n, std::memory_order_release);
    r.mJobs.clear();
    for (int32_t i = 0; i < n; ++i)
    {
        void* block = mGroups[static_cast<uint32_t>(i) % mGroupCount].mPauseBlocks[queue];
        Job* j = new (block) PauseJob(queue, &r);
        r.mJobs.push_back(j);
    }
    for (Job* j : r.mJobs)
        Submit(j, true);
    r.mAllPaused.Wait();
}

void JobScheduler::ResumeQueue(int32_t queue)
{
    if (queue < 0 || queue >= kQueueCount)
        return;
    PauseRecord& r = mPause[queue];
    if (r.mPauseCount <= 0)
        return;
    if (--r.mPauseCount > 0)
        return;
    r.mRemaining.store(mLimit[queue], std::memory_order_release);
    r.mResume.Set();
    WaitForJobs(r.mJobs.data(), static_cast<uint32_t>(r.mJobs.size()));
    for (Job* j : r.mJobs)
        j->~Job();
    r.mJobs.clear();
}

// ---------------------------------------------------------------------------------------------
// Diagnostics

int32_t JobScheduler::GetRunning(int32_t queue)
{
    LockScope lock(*this);
    return Running(queue);
}

int32_t JobScheduler::GetGlobalLimit()
{
    LockScope lock(*this);
    return mGlobalLimit;
}

int32_t JobScheduler::GetQueuedCount(int32_t queue)
{
    LockScope lock(*this);
    int32_t n = static_cast<int32_t>(mHeaps[queue].size());
    mPerGroupHeap.ForEach([&](const Job* j) { n += SlotQueue(j) == queue; });
    mGlobalHeap.ForEach([&](const Job* j) { n += j->mQueue == queue; });
    return n;
}

int32_t JobScheduler::GetPauseCount(int32_t queue)
{
    return mPause[queue].mPauseCount;
}

