/*
 * Implements counted jobs, the handles that name them and the storage both use. A handle is a
 * single tagged word: 0 and 1 name nothing, low bits of 2 mark a JobSet, and anything else is a
 * Job pointer. A job starts with one handle reference plus a completion share in the same atomic
 * word, and whichever is dropped last deletes it. Sets come from JobBlocks, generic jobs from a
 * memory pool, and both fall back to the engine heap.
 */
#include "core/Job.h"

#include <new>

#include "core/CriticalSection.h"
#include "core/Heap.h"
#include "core/MemoryPool.h"
#include "core/NeverDestroyed.h"

JobHandle::JobHandle(Job* job) : mValue(reinterpret_cast<uintptr_t>(job))
{
    AddRefValue();
}

JobHandle::JobHandle(const JobHandle& other) : mValue(other.mValue)
{
    AddRefValue();
}

JobHandle& JobHandle::operator=(const JobHandle& other)
{
    if (this != &other)
    {
        other.AddRefValue();
        Clear();
        mValue = other.mValue;
    }
    return *this;
}

JobHandle& JobHandle::operator=(JobHandle&& other) noexcept
{
    if (this != &other)
    {
        Clear();
        mValue = other.mValue;
        other.mValue = 0;
    }
    return *this;
}

JobHandle JobHandle::Adopt(Job* job)
{
    // No reference is added: a new job is born with one, and wrapping it with the counting
    // constructor would leave that one outstanding.
    JobHandle h;
    h.mValue = reinterpret_cast<uintptr_t>(job);
    return h;
}

JobHandle JobHandle::AdoptSet(JobSet* set)
{
    JobHandle h;
    // The tag fits because a set's alignment leaves its low two bits clear. Null is left untagged,
    // as it would otherwise read as a set.
    if (set)
        h.mValue = reinterpret_cast<uintptr_t>(set) | 2;
    return h;
}

JobHandle JobHandle::None()
{
    JobHandle h;
    // Differs from a default handle under ==, yet both have a count of 0 and are empty.
    h.mValue = 1;
    return h;
}

void JobHandle::AddRefValue() const
{
    if (mValue <= 1)
        return;
    if ((mValue & 3) == 2)
        reinterpret_cast<JobSet*>(mValue & ~uintptr_t(3))->mRefCount.fetch_add(1, std::memory_order_relaxed);
    else
        reinterpret_cast<Job*>(mValue)->AddRef();
}

void JobHandle::Clear()
{
    uintptr_t v = mValue;
    // Emptied before the release, so that a destructor reaching this handle again finds nothing to
    // drop.
    mValue = 0;
    if (v <= 1)
        return;
    if ((v & 3) == 2)
    {
        JobSet* set = reinterpret_cast<JobSet*>(v & ~uintptr_t(3));
        if (set->mRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            JobSet::Destroy(set);
    }
    else
    {
        reinterpret_cast<Job*>(v)->Release();
    }
}

uint32_t JobHandle::GetCount() const
{
    if (mValue <= 1)
        return 0;
    if ((mValue & 3) == 2)
        return reinterpret_cast<JobSet*>(mValue & ~uintptr_t(3))->mCount;
    return 1;
}

Job* JobHandle::GetJob(uint32_t index) const
{
    if (index >= GetCount())
        return nullptr;
    return GetJobs()[index];
}

Job* const* JobHandle::GetJobs() const
{
    if (mValue <= 1)
        return nullptr;
    if ((mValue & 3) == 2)
        return reinterpret_cast<JobSet*>(mValue & ~uintptr_t(3))->mJobs;
    // A single job is presented as an array of one by pointing at the handle's own word, so the
    // result is valid only while this handle lives unchanged.
    return reinterpret_cast<Job* const*>(&mValue);
}

namespace
{
struct alignas(16) JobBlock
{
    unsigned char mBytes[JobBlocks::kBlockSize] = {};
};
constinit JobBlock sJobBlocks[JobBlocks::kBlockCount];
// Never destroyed: jobs may end during exit-time destruction.
constinit NeverDestroyed<CriticalSection> sJobBlockLock{CriticalSection::kDefaultSpinCount};
// Free blocks are a stack of indices; the first use hands out the untouched ones in order.
constinit uint16_t sFreeJobBlocks[JobBlocks::kBlockCount] = {};
constinit uint32_t sFreeJobBlockCount = 0;
constinit uint32_t sUntouchedJobBlock = 0;
// Block indices are stored as uint16_t.
static_assert(JobBlocks::kBlockCount <= 0x10000);
} // namespace

void* JobBlocks::Allocate(size_t bytes)
{
    if (bytes <= kBlockSize)
    {
        ScopedCriticalSection lock(*sJobBlockLock);
        // The block freed last is reused first. After three allocations and the return of block 1,
        // the next call gets block 1 again and block 3 stays untouched.
        if (sFreeJobBlockCount > 0)
            return &sJobBlocks[sFreeJobBlocks[--sFreeJobBlockCount]];
        if (sUntouchedJobBlock < kBlockCount)
            return &sJobBlocks[sUntouchedJobBlock++];
    }
    return Heap::Allocate(bytes, 16);
}

void JobBlocks::Free(void* block)
{
    if (!block)
        return;
    const auto* b = static_cast<const JobBlock*>(block);
    // The address alone tells the reserve from the heap. Each block may be returned only once, or
    // its index would sit on the stack twice.
    if (b >= sJobBlocks && b < sJobBlocks + kBlockCount)
    {
        ScopedCriticalSection lock(*sJobBlockLock);
        sFreeJobBlocks[sFreeJobBlockCount++] = static_cast<uint16_t>(b - sJobBlocks);
        return;
    }
    Heap::Free(block);
}

uint32_t JobBlocks::GetReserveInUse()
{
    ScopedCriticalSection lock(*sJobBlockLock);
    return sUntouchedJobBlock - sFreeJobBlockCount;
}

JobSet* JobSet::Create(uint32_t count)
{
    // JobSet already contains one slot, so only count - 1 are added: with 8-byte pointers, 5 jobs
    // take 48 bytes and up to 31 fit in a reserve block.
    size_t bytes = sizeof(JobSet) + sizeof(Job*) * (count > 1 ? count - 1 : 0);
    void* p = JobBlocks::Allocate(bytes);
    if (!p)
        return nullptr;
    JobSet* set = new (p) JobSet;
    // The slots are still uninitialised. The creator must fill all of them with referenced jobs
    // before the set can be destroyed, because Destroy releases each one.
    set->mCount = count;
    return set;
}

void JobSet::Destroy(JobSet* set)
{
    for (uint32_t i = 0; i < set->mCount; ++i)
        set->mJobs[i]->Release();
    set->~JobSet();
    JobBlocks::Free(set);
}

Job::Job(int32_t queue, uint32_t flags, JobPriority priority, uint64_t orderKey, const JobHandle& dependency)
    : mFlags(flags), mPriority(priority.mPriority), mSubmitTime(priority.mSubmitTime),
      mQueue(static_cast<int16_t>(queue)), mOrderKey(orderKey), mDependency(dependency)
{
}

Job::Job(int32_t queue, uint32_t flags, JobPriority priority, uint64_t orderKey)
    : Job(queue, flags, priority, orderKey, JobHandle::None())
{
}

Job::~Job() = default;

void Job::AddRef(int32_t count)
{
    if (mFlags & eJobFlag_NotCounted)
        return;
    mRefWord.fetch_add(count, std::memory_order_relaxed);
}

void Job::Release(int32_t count)
{
    if (mFlags & eJobFlag_NotCounted)
        return;
    // fetch_sub returns the value before the subtraction, so equality means zero is left. While
    // the completion share is held, the word is at least 2^32 and releasing handles cannot delete
    // the job.
    if (mRefWord.fetch_sub(count, std::memory_order_acq_rel) == count)
        delete this;
}

void Job::DropCompletionShare()
{
    // From 2^32 + 1, dropping the share leaves 1 and the last handle deletes the job; if the
    // handle went first, the word is 2^32 and the job is deleted here.
    if (mRefWord.fetch_sub(kCompletionShare, std::memory_order_acq_rel) == kCompletionShare)
        delete this;
}

bool CompareJob(const Job* a, const Job* b)
{
    // Higher priority comes first, then earlier submission, then the smaller order key: at equal
    // priority and time, key 7 precedes key 9.
    if (a->GetPriority() != b->GetPriority())
        return a->GetPriority() > b->GetPriority();
    const float ta = a->GetSubmitTime();
    const float tb = b->GetSubmitTime();
    if (ta < tb)
        return true;
    if (!(ta == tb))
        return false; // later, or unordered: neither precedes
    return a->GetOrderKey() < b->GetOrderKey();
}

GenericJob::GenericJob(Function function, void* userData, int32_t queue, JobPriority priority, uint64_t orderKey,
                       uint32_t flags, const JobHandle& dependency)
    : Job(queue, flags, priority, orderKey, dependency), mFunction(function), mUserData(userData)
{
}

Job* GenericJob::Run(JobThread* worker)
{
    if (mFunction)
        mFunction(mUserData, worker);
    // Set after the function returns: the release store makes its writes visible to a thread that
    // reads the result. A null function also counts as success.
    SetResult(eJobResult_Success);
    return nullptr;
}

namespace
{
// Two cache lines (see Job).
static_assert(sizeof(GenericJob) <= 128 || sizeof(void*) != 8, "generic job record over two lines");

MemoryPool* GenericJobPool()
{
    static MemoryPool* const sPool = MemoryPool::FindForSize(sizeof(GenericJob));
    return sPool;
}
} // namespace

void* GenericJob::operator new(size_t size)
{
    MemoryPool* pool = GenericJobPool();
    // The pool is chosen for GenericJob's own size, so a larger derived record must skip it.
    void* block = pool && size <= size_t(pool->GetElementSize()) ? pool->Allocate(size, "GenericJob") : nullptr;
    if (!block)
        block = Heap::Allocate(size, alignof(GenericJob) < 16 ? 16 : alignof(GenericJob));
    // A throwing operator new may not return null, since the constructor would then run on it.
    if (!block)
        throw std::bad_alloc();
    return block;
}

void GenericJob::operator delete(void* block) noexcept
{
    if (!block)
        return;
    MemoryPool* pool = GenericJobPool();
    // A block the pool does not accept came from the heap fallback in operator new.
    if (!pool || !pool->Free(block))
        Heap::Free(block);
}
