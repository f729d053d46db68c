#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

class Job;
class JobThread;
struct JobSet;

enum JobFlags : uint32_t
{
    eJobFlag_PerGroupLimit = 0x1,   // at most two per group, twice the group count overall
    eJobFlag_GlobalLimit = 0x2,     // at most the global limit at once
    eJobFlag_KeepDependency = 0x4,  // the dependency is released only with the job
    eJobFlag_StoreDependency = 0x8, // a handle waited for becomes the dependency
    eJobFlag_NotCounted = 0x10,     // never deleted by the scheduler; its owner destroys it
};

enum JobResult : int32_t
{
    eJobResult_Pending = -1,
    eJobResult_Success = 1,
    eJobResult_Failed = 2,
};

struct JobPriority
{
    int32_t mPriority = 0;
    float mSubmitTime = 0.0f;
};

// Names zero, one or several jobs. Copies hold their own references; a set is shared and
// counted. The value 1 is the conventional "nothing to wait for".
class JobHandle
{
public:
    JobHandle() = default;
    // Takes a new reference on the job.
    explicit JobHandle(Job* job);
    JobHandle(const JobHandle& other);
    JobHandle(JobHandle&& other) noexcept : mValue(other.mValue) { other.mValue = 0; }
    JobHandle& operator=(const JobHandle& other);
    JobHandle& operator=(JobHandle&& other) noexcept;
    ~JobHandle() { Clear(); }

    // Takes over the creator's first reference instead of adding one.
    static JobHandle Adopt(Job* job);
    static JobHandle AdoptSet(JobSet* set);
    static JobHandle None();

    void Clear();
    bool IsEmpty() const { return GetCount() == 0; }
    bool IsSet() const { return (mValue & 3) == 2; }
    uint32_t GetCount() const;
    Job* GetJob(uint32_t index) const;
    // The job array of the handle (a set's members, or the one job).
    Job* const* GetJobs() const;
    uintptr_t GetValue() const { return mValue; }
    bool operator==(const JobHandle& other) const { return mValue == other.mValue; }

private:
    void AddRefValue() const;
    uintptr_t mValue = 0;
};

// Small blocks for job sets and wait records, from a reserve set aside once. How many jobs a
// handle or a wait names hangs on timing (finished jobs drop out, one job needs no block), so
// taking these from the heap would make the heap's traffic differ from run to run.
namespace JobBlocks
{
inline constexpr size_t kBlockSize = 256;
inline constexpr uint32_t kBlockCount = 512;
// Past the reserve, or for more than a block holds, the heap serves; null when it fails too.
void* Allocate(size_t bytes);
// Takes blocks from either source.
void Free(void* block);
// Blocks of the reserve in use (for tests).
uint32_t GetReserveInUse();
} // namespace JobBlocks

struct JobSet
{
    std::atomic<int32_t> mRefCount{1};
    uint32_t mCount = 0;
    Job* mJobs[1];

    static JobSet* Create(uint32_t count);
    static void Destroy(JobSet* set);
};

struct JobWaiter;
struct JobWaiterNode
{
    JobWaiter* mWaiter = nullptr;
    JobWaiterNode* mNext = nullptr;
};

// Called once, by whoever sees the last watched job finish; may hand back a job to run.
using JobWaiterCallback = Job* (*)(void* userData, int32_t result);

struct JobWaiter
{
    std::atomic<int32_t> mRemaining{0};
    std::atomic<int32_t> mCombined{1}; // first result other than 1 among the watched jobs
    JobWaiterCallback mCallback = nullptr;
    void* mUserData = nullptr;
    // The node array, freed by the thread that fires the waiter, with kHeapRecord in the low bit
    // when the record itself is freed after firing (a flag of its own would take 8 bytes of
    // every job record).
    uintptr_t mNodesWord = 0;
    static constexpr uintptr_t kHeapRecord = 1;
    JobWaiterNode* Nodes() const { return reinterpret_cast<JobWaiterNode*>(mNodesWord & ~kHeapRecord); }
    bool IsHeapRecord() const { return (mNodesWord & kHeapRecord) != 0; }
    void SetNodes(JobWaiterNode* nodes, bool heapRecord)
    {
        mNodesWord = reinterpret_cast<uintptr_t>(nodes) | (heapRecord ? kHeapRecord : 0);
    }
};

class Job
{
public:
    // Handle references live in the low 32 bits; the completion share sits above them, so
    // no count of handles can reach it.
    static constexpr int64_t kCompletionShare = int64_t(1) << 32;

    Job(int32_t queue, uint32_t flags, JobPriority priority, uint64_t orderKey, const JobHandle& dependency);
    Job(int32_t queue, uint32_t flags, JobPriority priority, uint64_t orderKey);
    virtual ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // Null when done (result set); the job itself when it must be scheduled again; another
    // job to offer the same worker as a continuation.
    virtual Job* Run(JobThread* worker) = 0;
    virtual void* GetOutput() = 0;

    void AddRef(int32_t count = 1);
    void Release(int32_t count = 1);

    int32_t GetResult() const { return mResult.load(std::memory_order_acquire); }
    void SetResult(int32_t result) { mResult.store(result, std::memory_order_release); }
    bool IsDone() const { return (mCompletion.load(std::memory_order_acquire) & 3) != 0; }
    uint32_t GetFlags() const { return mFlags; }
    int32_t GetQueue() const { return mQueue; }
    int32_t GetPriority() const { return mPriority; }
    float GetSubmitTime() const { return mSubmitTime; }
    uint64_t GetOrderKey() const { return mOrderKey; }
    uint32_t GetState() const { return mState.load(std::memory_order_relaxed); }
    int64_t GetRefWord() const { return mRefWord.load(std::memory_order_acquire); }
    const JobHandle& GetDependency() const { return mDependency; }

    // Scheduler bookkeeping: the job's index in the heap that holds it, -1 when in none.
    int32_t mHeapPosition = -1;

protected:
    friend class JobScheduler;
    friend class JobHandle;

    void DropCompletionShare();

    // A small job's record moves between processors with every step (made by the submitter,
    // taken in and popped under the scheduler lock, run, completed and freed by a worker): what
    // those steps touch comes first and fills the first cache line; the waiter, used only by
    // jobs that wait for others, follows. A generic job is 128 bytes, two lines.
    uint32_t mFlags = 0;
    int32_t mPriority = 0;
    float mSubmitTime = 0.0f;
    std::atomic<int32_t> mResult{eJobResult_Pending};
    int16_t mQueue = 1; // 0 to 2
    // 8 waiting in a heap, 0x10 assigned to a worker. One writer at a time (the submitting thread
    // before it lists the job, then the scheduler's lock holder); read by anyone.
    std::atomic<uint8_t> mState{0};
    uint64_t mOrderKey = 0;
    std::atomic<int64_t> mRefWord{kCompletionShare + 1};
    std::atomic<uintptr_t> mCompletion{0};
    JobHandle mDependency;
    JobWaiterNode mWaitNode;
    JobWaiter mWaiter;
};

bool CompareJob(const Job* a, const Job* b);

// Calls a function with its user data and the worker (null when run by the submitter).
class GenericJob : public Job
{
public:
    using Function = void (*)(void* userData, JobThread* worker);
    GenericJob(Function function, void* userData, int32_t queue, JobPriority priority, uint64_t orderKey,
               uint32_t flags, const JobHandle& dependency = JobHandle::None());
    Job* Run(JobThread* worker) override;
    void* GetOutput() override { return nullptr; }

    // Records come from the general block pool of their size (a per-thread cache in front of
    // its lock); a larger derived record, or an exhausted pool, takes a heap block.
    static void* operator new(size_t size);
    static void operator delete(void* block) noexcept;

private:
    Function mFunction;
    void* mUserData;
};
