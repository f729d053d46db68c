#include "core/MemoryPool.h"

#include <cstring>

#include "core/Heap.h"
#include "core/MemoryCategory.h"
#include "core/NeverDestroyed.h"

namespace
{
// The registry of every pool (oldest to newest) and the size-ordered list of general block pools.
// Both change only when pools are made or destroyed; one lock keeps such changes apart.
constinit NeverDestroyed<CriticalSection> sRegistryLock{CriticalSection::kDefaultSpinCount};
constinit MemoryPool* sOldest = nullptr;
constinit MemoryPool* sNewest = nullptr;
constinit int32_t sPoolCount = 0;
constinit MemoryPool* sFirstBlockPool = nullptr;
// Set on the thread making the general block pools while it makes them (they are the first of the size list).
thread_local bool tMakingBlockPools = false;
thread_local int32_t tMakingBlockPoolIndex = -1;

int32_t StrideFor(int32_t elementSize)
{
    const int32_t minimum = 2 * int32_t(sizeof(uint32_t));
    const int32_t size = elementSize < minimum ? minimum : elementSize;
    return (size + int32_t(MemoryPool::kBlockAlignment) - 1) & ~(int32_t(MemoryPool::kBlockAlignment) - 1);
}

uint32_t ReadWord(const char* block, int word)
{
    uint32_t value;
    std::memcpy(&value, block + word * sizeof(uint32_t), sizeof(value));
    return value;
}

void WriteWord(char* block, int word, uint32_t value)
{
    std::memcpy(block + word * sizeof(uint32_t), &value, sizeof(value));
}

// Asks for the cache lines of a block (its first 256 bytes), for writing.
void PrefetchBlock(const void* block, int32_t stride)
{
    const uintptr_t first = reinterpret_cast<uintptr_t>(block) & ~uintptr_t(63);
    const uintptr_t end = reinterpret_cast<uintptr_t>(block) + uintptr_t(stride < 256 ? stride : 256);
    for (uintptr_t line = first; line < end; line += 64)
        __builtin_prefetch(reinterpret_cast<const void*>(line), 1);
}

struct BlockPoolSpec
{
    const char* name;
    int32_t size;
    int32_t initial;
    int32_t growth;
};

constexpr BlockPoolSpec kBlockPools[] = {
    {"Block8", 8, 256, 128},       {"Block12", 12, 32768, 8192}, {"Block20", 20, 8192, 2048},
    {"Block24", 24, 8192, 2048},   {"Block32", 32, 4096, 1024},  {"Block40", 40, 16384, 4096},
    {"Block48", 48, 8192, 2048},   {"Block64", 64, 4096, 1024},  {"Block80", 80, 1024, 512},
    {"Block128", 128, 1024, 512},  {"Block160", 160, 4096, 1024}, {"Block256", 256, 4096, 1024},
    {"Block512", 512, 32, 16},
};
// Chunk storage starts on a cache line, so blocks of a stride that is a multiple of 64 (job
// records among them) each sit on whole lines of their own.
constexpr size_t kStorageAlignment = 64;
constexpr int kBlockPoolCount = int(sizeof(kBlockPools) / sizeof(kBlockPools[0]));
constinit MemoryPool* sBlockPools[kBlockPoolCount] = {};
// Pools other than the general block pools in the size list; while there are none, FindForSize
// needs no lock.
constinit std::atomic<int32_t> sOtherSizeListPools{0};
constexpr int kCacheRanges = 4;
// Bytes of free blocks one thread keeps per pool, and the bounds on the block count.
constexpr int32_t kCacheBytes = 32768;
constexpr int32_t kCacheMinBlocks = 16;
constexpr int32_t kCacheMaxBlocks = 128;

// Blocks a thread's cache gives back when it overflows, kept as whole lists (under the pool's
// lock) for the next thread whose cache runs dry. Blocks usually go from the threads that free
// them to another that allocates (job records: made by the submitter, freed by workers), and
// handing over a list is one step where threading each block back into its chunk, and taking it
// out again, is a cache miss per block under the lock. Depot blocks are free in the counts; a
// trim puts them back into their chunks first. A list's first block holds the next list at
// byte 8 and its block count at byte 16, so pools of blocks under 24 bytes keep no depot.
constexpr int32_t kDepotMinStride = 24;
struct PoolDepot
{
    char* mpTop = nullptr;
    char* mpBottom = nullptr;
    int32_t mBlocks = 0;
};

// Lists go out oldest first: a list given back lately is still in the cache of the processor
// that freed it, and the thread taking it would pull every block's lines from there.
void PushDepotList(PoolDepot& depot, char* list, int32_t count)
{
    char* none = nullptr;
    std::memcpy(list + 8, &none, sizeof(char*));
    std::memcpy(list + 16, &count, sizeof(count));
    if (depot.mpBottom)
        std::memcpy(depot.mpBottom + 8, &list, sizeof(char*));
    else
        depot.mpTop = list;
    depot.mpBottom = list;
    depot.mBlocks += count;
}

char* PopDepotList(PoolDepot& depot, int32_t* count)
{
    char* list = depot.mpTop;
    if (!list)
        return nullptr;
    std::memcpy(&depot.mpTop, list + 8, sizeof(char*));
    if (!depot.mpTop)
        depot.mpBottom = nullptr;
    std::memcpy(count, list + 16, sizeof(*count));
    depot.mBlocks -= *count;
    return list;
}
constinit PoolDepot sDepots[kBlockPoolCount] = {};

// The storage ranges of a general pool's chunks in address order, read without the pool's lock:
// a thread freeing a block of a chunk it has not seen lately finds the chunk here instead of
// walking the chain under the lock (a pool grown to a hundred chunks sends most frees there).
// Changed only under the pool's lock, inside an odd sequence count; a reader tries again when
// the count moved. Every store inside the count is a release and every read an acquire, so a
// reader that saw one of them also sees the odd count when it looks again (and a grown array's
// contents, through its pointer). An outgrown array is kept (linked from its successor) while the pool lives,
// so a reader never touches freed memory; arrays double, so the kept ones take less room than
// the live one. A chunk missing from the table (its array could not grow) is found the old way.
struct ChunkRange
{
    std::atomic<uintptr_t> mStart;
    std::atomic<uintptr_t> mEnd;
    std::atomic<MemoryPool::Chunk*> mChunk;
};
struct ChunkRangeArray
{
    ChunkRangeArray* mpOutgrown;
    int32_t mCapacity;
    ChunkRange* Ranges() { return reinterpret_cast<ChunkRange*>(this + 1); }
};
struct ChunkTable
{
    std::atomic<uint32_t> mSequence{0};
    std::atomic<ChunkRangeArray*> mpArray{nullptr};
    std::atomic<int32_t> mCount{0};
};
constinit ChunkTable sChunkTables[kBlockPoolCount] = {};

// The index of the last range starting at or below p, or -1.
int32_t FindRange(ChunkRange* ranges, int32_t count, uintptr_t p)
{
    int32_t lo = 0, hi = count;
    while (lo < hi)
    {
        const int32_t mid = (lo + hi) / 2;
        if (ranges[mid].mStart.load(std::memory_order_acquire) <= p)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo - 1;
}

// Under the pool's lock.
void TableInsert(ChunkTable& table, MemoryPool::Chunk* chunk, int32_t category)
{
    const uintptr_t start = reinterpret_cast<uintptr_t>(chunk->mpStorage);
    if (!start)
        return;
    ChunkRangeArray* array = table.mpArray.load(std::memory_order_relaxed);
    const int32_t count = table.mCount.load(std::memory_order_relaxed);
    if (!array || count == array->mCapacity)
    {
        const int32_t capacity = array ? array->mCapacity * 2 : 16;
        void* memory = Heap::Allocate(category, sizeof(ChunkRangeArray) + size_t(capacity) * sizeof(ChunkRange),
                                      alignof(ChunkRangeArray));
        if (!memory)
            return;
        ChunkRangeArray* grown = new (memory) ChunkRangeArray{array, capacity};
        for (int32_t i = 0; i < capacity; ++i)
        {
            ChunkRange* r = new (&grown->Ranges()[i]) ChunkRange;
            const bool copy = i < count;
            r->mStart.store(copy ? array->Ranges()[i].mStart.load(std::memory_order_relaxed) : 0, std::memory_order_relaxed);
            r->mEnd.store(copy ? array->Ranges()[i].mEnd.load(std::memory_order_relaxed) : 0, std::memory_order_relaxed);
            r->mChunk.store(copy ? array->Ranges()[i].mChunk.load(std::memory_order_relaxed) : nullptr,
                            std::memory_order_relaxed);
        }
        array = grown;
    }
    const uint32_t sequence = table.mSequence.load(std::memory_order_relaxed);
    table.mSequence.store(sequence + 1, std::memory_order_relaxed);
    ChunkRange* ranges = array->Ranges();
    const int32_t at = FindRange(ranges, count, start) + 1;
    for (int32_t i = count; i > at; --i)
    {
        ranges[i].mStart.store(ranges[i - 1].mStart.load(std::memory_order_relaxed), std::memory_order_release);
        ranges[i].mEnd.store(ranges[i - 1].mEnd.load(std::memory_order_relaxed), std::memory_order_release);
        ranges[i].mChunk.store(ranges[i - 1].mChunk.load(std::memory_order_relaxed), std::memory_order_release);
    }
    ranges[at].mStart.store(start, std::memory_order_release);
    ranges[at].mEnd.store(start + chunk->GetSize(), std::memory_order_release);
    ranges[at].mChunk.store(chunk, std::memory_order_release);
    table.mpArray.store(array, std::memory_order_release);
    table.mCount.store(count + 1, std::memory_order_release);
    table.mSequence.store(sequence + 2, std::memory_order_release);
}

// Under the pool's lock, before the chunk's storage goes.
void TableRemove(ChunkTable& table, MemoryPool::Chunk* chunk)
{
    ChunkRangeArray* array = table.mpArray.load(std::memory_order_relaxed);
    const int32_t count = table.mCount.load(std::memory_order_relaxed);
    if (!array)
        return;
    ChunkRange* ranges = array->Ranges();
    const int32_t at = FindRange(ranges, count, reinterpret_cast<uintptr_t>(chunk->mpStorage));
    if (at < 0 || ranges[at].mChunk.load(std::memory_order_relaxed) != chunk)
        return;
    const uint32_t sequence = table.mSequence.load(std::memory_order_relaxed);
    table.mSequence.store(sequence + 1, std::memory_order_relaxed);
    for (int32_t i = at; i + 1 < count; ++i)
    {
        ranges[i].mStart.store(ranges[i + 1].mStart.load(std::memory_order_relaxed), std::memory_order_release);
        ranges[i].mEnd.store(ranges[i + 1].mEnd.load(std::memory_order_relaxed), std::memory_order_release);
        ranges[i].mChunk.store(ranges[i + 1].mChunk.load(std::memory_order_relaxed), std::memory_order_release);
    }
    table.mCount.store(count - 1, std::memory_order_release);
    table.mSequence.store(sequence + 2, std::memory_order_release);
}

// Under the pool's lock.
MemoryPool::Chunk* TableOwner(ChunkTable& table, const void* block)
{
    ChunkRangeArray* array = table.mpArray.load(std::memory_order_relaxed);
    if (!array)
        return nullptr;
    const uintptr_t p = reinterpret_cast<uintptr_t>(block);
    const int32_t at = FindRange(array->Ranges(), table.mCount.load(std::memory_order_relaxed), p);
    if (at < 0 || p >= array->Ranges()[at].mEnd.load(std::memory_order_relaxed))
        return nullptr;
    return array->Ranges()[at].mChunk.load(std::memory_order_relaxed);
}

// Without the lock: the storage range holding the block; false when none (or the table kept
// changing: the caller then looks under the lock).
bool TableFind(const ChunkTable& table, const void* block, uintptr_t* start, uintptr_t* end)
{
    const uintptr_t p = reinterpret_cast<uintptr_t>(block);
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        const uint32_t sequence = table.mSequence.load(std::memory_order_acquire);
        if (sequence & 1)
            continue;
        ChunkRangeArray* array = table.mpArray.load(std::memory_order_acquire);
        const int32_t count = table.mCount.load(std::memory_order_acquire);
        uintptr_t foundStart = 0, foundEnd = 0;
        if (array && count <= array->mCapacity)
        {
            const int32_t at = FindRange(array->Ranges(), count, p);
            if (at >= 0)
            {
                foundStart = array->Ranges()[at].mStart.load(std::memory_order_acquire);
                foundEnd = array->Ranges()[at].mEnd.load(std::memory_order_acquire);
            }
        }
        if (table.mSequence.load(std::memory_order_relaxed) != sequence)
            continue;
        if (!foundStart || p >= foundEnd)
            return false;
        *start = foundStart;
        *end = foundEnd;
        return true;
    }
    return false;
}
} // namespace

// One thread's free blocks of one general block pool, linked through their first word, and the
// chunk ranges the thread has seen the pool own (valid while the pool's release epoch holds).
struct MemoryPoolCacheSlot
{
    void* mpHead = nullptr;
    // Written by the owning thread only; read by others for the pool's counts.
    std::atomic<int32_t> mCount{0};
    uint32_t mEpoch = 0;
    int32_t mRangeCount = 0;
    int32_t mNextRange = 0;
    const char* mpRangeStart[kCacheRanges] = {};
    const char* mpRangeEnd[kCacheRanges] = {};
};

struct MemoryPoolThreadCache
{
    MemoryPoolCacheSlot mSlots[kBlockPoolCount];
    MemoryPoolThreadCache* mpNext = nullptr;
    MemoryPoolThreadCache* mpPrev = nullptr;
    bool mRegistered = false;
    bool mClosed = false; // the thread is ending: its blocks go straight to the pools

    // Only when the thread runs exit-time destructors: blocks freed after it take the lock.
    static void Close();
};

namespace
{
constinit NeverDestroyed<CriticalSection> sCacheListLock{CriticalSection::kDefaultSpinCount};
constinit MemoryPoolThreadCache* sCaches = nullptr;
constinit thread_local MemoryPoolThreadCache tCache;

// Gives the thread's blocks back when it ends; armed by the thread's first cached block.
struct ThreadCacheCloser
{
    bool mArmed = false;
    ~ThreadCacheCloser()
    {
        if (mArmed)
            MemoryPoolThreadCache::Close();
    }
};
thread_local ThreadCacheCloser tCacheCloser;

// Null when the thread's cache is closed.
MemoryPoolThreadCache* ThreadCache()
{
    MemoryPoolThreadCache* cache = &tCache;
    if (cache->mRegistered)
        return cache;
    if (cache->mClosed)
        return nullptr;
    tCacheCloser.mArmed = true;
    ScopedCriticalSection hold(*sCacheListLock);
    cache->mpNext = sCaches;
    if (sCaches)
        sCaches->mpPrev = cache;
    sCaches = cache;
    cache->mRegistered = true;
    return cache;
}
} // namespace

void MemoryPoolThreadCache::Close()
{
    MemoryPool::FlushThreadCache();
    MemoryPoolThreadCache* cache = &tCache;
    ScopedCriticalSection hold(*sCacheListLock);
    if (cache->mRegistered)
    {
        if (cache->mpPrev)
            cache->mpPrev->mpNext = cache->mpNext;
        else
            sCaches = cache->mpNext;
        if (cache->mpNext)
            cache->mpNext->mpPrev = cache->mpPrev;
        cache->mpNext = cache->mpPrev = nullptr;
        cache->mRegistered = false;
    }
    cache->mClosed = true;
}

MemoryPool::Chunk::Chunk(int32_t blockSize, int32_t category) : mBlockSize(blockSize), mCategory(category) {}

MemoryPool::Chunk::~Chunk()
{
    FreeAll();
    if (mOwnsStorage && mpStorage)
        Heap::Free(mpStorage);
    mpStorage = nullptr;
}

bool MemoryPool::Chunk::Init(int32_t count)
{
    mCapacity = count;
    if (!mpStorage)
    {
        mpStorage = count > 0 ? static_cast<char*>(Heap::Allocate(mCategory, size_t(count) * size_t(mBlockSize), kStorageAlignment)) : nullptr;
        if (!mpStorage)
        {
            mCapacity = 0;
            mFreeCount = 0;
            mFreeHead = -1;
            return false;
        }
    }
    for (int32_t i = 0; i < count; ++i)
    {
        char* block = mpStorage + size_t(i) * size_t(mBlockSize);
        WriteWord(block, 0, i + 1 < count ? uint32_t(i + 1) : uint32_t(-1));
        WriteWord(block, 1, kFreeMarker);
    }
    mFreeHead = count > 0 ? 0 : -1;
    mFreeCount = count;
    mUntouchedFrom = count;
    return true;
}

bool MemoryPool::Chunk::InitUntouched(int32_t count)
{
    if (mpStorage)
        return Init(count);
    mCapacity = count;
    mpStorage = count > 0 ? static_cast<char*>(Heap::Allocate(mCategory, size_t(count) * size_t(mBlockSize), kStorageAlignment)) : nullptr;
    if (!mpStorage)
    {
        mCapacity = 0;
        mFreeCount = 0;
        mFreeHead = -1;
        mUntouchedFrom = 0;
        return false;
    }
    mFreeHead = -1;
    mFreeCount = count;
    mUntouchedFrom = 0;
    return true;
}

void* MemoryPool::Chunk::Allocate(const char*)
{
    char* block = static_cast<char*>(BlockAt(mFreeHead));
    if (block)
        mFreeHead = int32_t(ReadWord(block, 0));
    else if (mUntouchedFrom < mCapacity)
        block = mpStorage + size_t(mUntouchedFrom++) * size_t(mBlockSize);
    else
        return nullptr;
    WriteWord(block, 1, 0);
    --mFreeCount;
    return block;
}

void MemoryPool::Chunk::Free(void* p)
{
    char* block = static_cast<char*>(p);
    WriteWord(block, 0, uint32_t(mFreeHead));
    WriteWord(block, 1, kFreeMarker);
    mFreeHead = IndexOf(block);
    ++mFreeCount;
}

bool MemoryPool::Chunk::Contains(const void* p) const
{
    const char* c = static_cast<const char*>(p);
    return mpStorage && c >= mpStorage && c < mpStorage + GetSize();
}

void* MemoryPool::Chunk::BlockAt(int32_t index) const
{
    if (index < 0 || index >= mCapacity)
        return nullptr;
    return mpStorage + size_t(index) * size_t(mBlockSize);
}

int32_t MemoryPool::Chunk::IndexOf(const void* block) const
{
    return int32_t((static_cast<const char*>(block) - mpStorage) / mBlockSize);
}

int32_t MemoryPool::Chunk::FreeAll()
{
    int32_t count = 0;
    for (int32_t i = 0; i < mUntouchedFrom && i < mCapacity; ++i)
    {
        char* block = mpStorage + size_t(i) * size_t(mBlockSize);
        if (ReadWord(block, 1) != kFreeMarker)
        {
            Free(block);
            ++count;
        }
    }
    return count;
}

void MemoryPool::LockRegistry()
{
    sRegistryLock->Enter();
}

void MemoryPool::UnlockRegistry()
{
    sRegistryLock->Leave();
}

MemoryPool* MemoryPool::OldestPool()
{
    return sOldest;
}

MemoryPool::MemoryPool(bool sizeList, const char* name, int32_t elementSize, int32_t initialCount,
                       int32_t growthCount, int32_t category)
    : mLock(CriticalSection::kDefaultSpinCount),
      mpName(name),
      mElementSize(elementSize),
      mBlockStride(StrideFor(elementSize)),
      mInitialCount(initialCount < 0 ? 0 : initialCount),
      mGrowthCount(growthCount < 0 ? 0 : growthCount),
      mCategory(category)
{
    // The general block pools always come first in the size list, whatever was made before them.
    if (sizeList && !tMakingBlockPools)
        InitializeBlockPools();
    if (sizeList && tMakingBlockPools)
    {
        mCacheSlot = tMakingBlockPoolIndex;
        const int32_t blocks = kCacheBytes / mBlockStride;
        mCacheLimit = blocks < kCacheMinBlocks ? kCacheMinBlocks : blocks > kCacheMaxBlocks ? kCacheMaxBlocks : blocks;
    }
    LockRegistry();
    mpOlder = sNewest;
    if (sNewest)
        sNewest->mpNewer = this;
    else
        sOldest = this;
    sNewest = this;
    ++sPoolCount;
    if (sizeList)
    {
        // Before the first pool of strictly larger elements: equal sizes keep their order.
        MemoryPool* prev = nullptr;
        MemoryPool* next = sFirstBlockPool;
        while (next && next->mElementSize <= mElementSize)
        {
            prev = next;
            next = next->mpSizeNext;
        }
        mpSizePrev = prev;
        mpSizeNext = next;
        if (prev)
            prev->mpSizeNext = this;
        else
            sFirstBlockPool = this;
        if (next)
            next->mpSizePrev = this;
        mInSizeList = true;
        if (mCacheSlot < 0)
            sOtherSizeListPools.fetch_add(1, std::memory_order_acq_rel);
    }
    UnlockRegistry();

    ScopedCriticalSection hold(mLock);
    // Without memory for the first chunk the pool starts with none and grows (or falls back) later.
    if (void* memory = Heap::Allocate(mCategory, sizeof(Chunk), alignof(Chunk)))
    {
        Chunk* first = new (memory) Chunk(mBlockStride, mCategory);
        if (mInitialCount > 0)
            first->InitUntouched(mInitialCount);
        mpChunks = first;
        mChunkCount.store(1, std::memory_order_relaxed);
        if (mCacheSlot >= 0)
            TableInsert(sChunkTables[mCacheSlot], first, mCategory);
    }
}

MemoryPool::~MemoryPool()
{
    mLock.Enter();
    mReleaseEpoch.fetch_add(1, std::memory_order_release);
    Chunk* chunk = mpChunks;
    mpChunks = nullptr;
    while (chunk)
    {
        Chunk* next = chunk->mpNext;
        if (mCacheSlot >= 0)
            TableRemove(sChunkTables[mCacheSlot], chunk);
        DestroyChunk(chunk);
        chunk = next;
    }
    mChunkCount.store(0, std::memory_order_relaxed);
    mLock.Leave();

    LockRegistry();
    if (mpOlder)
        mpOlder->mpNewer = mpNewer;
    else
        sOldest = mpNewer;
    if (mpNewer)
        mpNewer->mpOlder = mpOlder;
    else
        sNewest = mpOlder;
    --sPoolCount;
    if (mInSizeList)
    {
        if (mpSizePrev)
            mpSizePrev->mpSizeNext = mpSizeNext;
        else
            sFirstBlockPool = mpSizeNext;
        if (mpSizeNext)
            mpSizeNext->mpSizePrev = mpSizePrev;
        if (mCacheSlot < 0)
            sOtherSizeListPools.fetch_sub(1, std::memory_order_acq_rel);
    }
    UnlockRegistry();
}

MemoryPool::Chunk* MemoryPool::MakeChunk(int32_t count)
{
    void* memory = Heap::Allocate(mCategory, sizeof(Chunk), alignof(Chunk));
    if (!memory)
        return nullptr;
    Chunk* chunk = new (memory) Chunk(mBlockStride, mCategory);
    if (!chunk->InitUntouched(count))
    {
        DestroyChunk(chunk);
        return nullptr;
    }
    return chunk;
}

void MemoryPool::DestroyChunk(Chunk* chunk)
{
    if (!chunk)
        return;
    chunk->~Chunk();
    Heap::Free(chunk);
}

void* MemoryPool::Allocate(size_t size, const char* tag)
{
    if (size > size_t(mElementSize))
        return nullptr;
    if (mCacheSlot >= 0)
        if (MemoryPoolThreadCache* cache = ThreadCache())
            return AllocateCached(cache->mSlots[mCacheSlot], tag);
    ScopedCriticalSection hold(mLock);
    return AllocateLocked(tag);
}

void* MemoryPool::AllocateLocked(const char* tag)
{
    for (;;)
    {
        for (Chunk* chunk = mpChunks; chunk; chunk = chunk->mpNext)
            if (chunk->mFreeCount > 0)
                return chunk->Allocate(tag);
        if (mGrowthCount == 0)
            return Heap::Allocate(mCategory, size_t(mElementSize), kBlockAlignment);
        Chunk* chunk = MakeChunk(mGrowthCount);
        if (!chunk)
            return nullptr;
        chunk->mpNext = mpChunks;
        mpChunks = chunk;
        mChunkCount.fetch_add(1, std::memory_order_relaxed);
        if (mCacheSlot >= 0)
            TableInsert(sChunkTables[mCacheSlot], chunk, mCategory);
    }
}

MemoryPool::Chunk* MemoryPool::OwnerLocked(const void* block) const
{
    if (mCacheSlot >= 0)
        if (Chunk* chunk = TableOwner(sChunkTables[mCacheSlot], block))
            return chunk;
    for (Chunk* chunk = mpChunks; chunk; chunk = chunk->mpNext)
        if (chunk->Contains(block))
            return chunk;
    return nullptr;
}

void* MemoryPool::AllocateCached(MemoryPoolCacheSlot& slot, const char* tag)
{
    if (char* block = static_cast<char*>(slot.mpHead))
    {
        std::memcpy(&slot.mpHead, block, sizeof(void*));
        slot.mCount.store(slot.mCount.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
        WriteWord(block, 1, 0);
        // Cached blocks were often freed on another processor: ask for the next one's lines now,
        // so their transfer overlaps with the caller's use of this one.
        if (slot.mpHead)
            PrefetchBlock(slot.mpHead, mBlockStride);
        return block;
    }
    ScopedCriticalSection hold(mLock);
    int32_t listCount = 0;
    if (char* block = PopDepotList(sDepots[mCacheSlot], &listCount))
    {
        std::memcpy(&slot.mpHead, block, sizeof(void*));
        slot.mCount.store(slot.mCount.load(std::memory_order_relaxed) + listCount - 1, std::memory_order_relaxed);
        WriteWord(block, 1, 0);
        if (slot.mpHead)
            PrefetchBlock(slot.mpHead, mBlockStride);
        return block;
    }
    void* first = AllocateLocked(tag);
    if (!first)
        return nullptr;
    // A few more of the blocks already free, one lock for all; the cache never makes the pool grow.
    int32_t want = mCacheLimit / 2 - 1;
    int32_t taken = 0;
    for (Chunk* chunk = mpChunks; chunk && taken < want; chunk = chunk->mpNext)
        while (taken < want && chunk->mFreeCount > 0)
        {
            void* block = chunk->Allocate(tag);
            std::memcpy(block, &slot.mpHead, sizeof(void*));
            slot.mpHead = block;
            ++taken;
        }
    slot.mCount.store(slot.mCount.load(std::memory_order_relaxed) + taken, std::memory_order_relaxed);
    return first;
}

bool MemoryPool::FreeCached(MemoryPoolCacheSlot& slot, void* block)
{
    const char* p = static_cast<const char*>(block);
    bool known = false;
    if (slot.mEpoch == mReleaseEpoch.load(std::memory_order_acquire))
        for (int32_t r = 0; r < slot.mRangeCount; ++r)
            if (p >= slot.mpRangeStart[r] && p < slot.mpRangeEnd[r])
            {
                // An address inside a block (not at its start) would corrupt the free list.
                if ((p - slot.mpRangeStart[r]) % mBlockStride != 0)
                    return false;
                known = true;
                break;
            }
    if (!known)
    {
        // The epoch first: a chunk released after it was read makes the range untrusted at once.
        const uint32_t epoch = mReleaseEpoch.load(std::memory_order_acquire);
        uintptr_t start = 0, end = 0;
        if (!TableFind(sChunkTables[mCacheSlot], block, &start, &end))
        {
            ScopedCriticalSection hold(mLock);
            Chunk* owner = OwnerLocked(block);
            if (!owner)
                return false; // general block pools always grow, so never free heap blocks
            start = reinterpret_cast<uintptr_t>(owner->mpStorage);
            end = start + owner->GetSize();
        }
        if ((reinterpret_cast<uintptr_t>(p) - start) % uintptr_t(mBlockStride) != 0)
            return false;
        if (slot.mEpoch != epoch)
        {
            slot.mEpoch = epoch;
            slot.mRangeCount = 0;
            slot.mNextRange = 0;
        }
        int32_t r = slot.mRangeCount;
        if (r < kCacheRanges)
            ++slot.mRangeCount;
        else
        {
            r = slot.mNextRange;
            slot.mNextRange = (r + 1) % kCacheRanges;
        }
        slot.mpRangeStart[r] = reinterpret_cast<const char*>(start);
        slot.mpRangeEnd[r] = reinterpret_cast<const char*>(end);
    }
    std::memcpy(block, &slot.mpHead, sizeof(void*));
    slot.mpHead = block;
    const int32_t count = slot.mCount.load(std::memory_order_relaxed) + 1;
    slot.mCount.store(count, std::memory_order_relaxed);
    if (count > mCacheLimit)
        FlushSlot(slot, mCacheLimit / 2);
    return true;
}

void MemoryPool::FlushSlot(MemoryPoolCacheSlot& slot, int32_t keep)
{
    int32_t count = slot.mCount.load(std::memory_order_relaxed);
    if (count <= keep)
        return;
    if (keep > 0 && mBlockStride >= kDepotMinStride)
    {
        // An overflow: the older blocks go to the depot as one list (the newest, still in this
        // processor's cache, stay). Found outside the lock; the kept blocks are local lines.
        char* last = static_cast<char*>(slot.mpHead);
        for (int32_t i = 1; i < keep; ++i)
            std::memcpy(&last, last, sizeof(void*));
        char* rest;
        std::memcpy(&rest, last, sizeof(void*));
        void* none = nullptr;
        std::memcpy(last, &none, sizeof(void*));
        slot.mCount.store(keep, std::memory_order_relaxed);
        ScopedCriticalSection hold(mLock);
        PushDepotList(sDepots[mCacheSlot], rest, count - keep);
        return;
    }
    ScopedCriticalSection hold(mLock);
    while (count > keep && slot.mpHead)
    {
        char* block = static_cast<char*>(slot.mpHead);
        std::memcpy(&slot.mpHead, block, sizeof(void*));
        --count;
        if (Chunk* owner = OwnerLocked(block))
            owner->Free(block);
    }
    slot.mCount.store(count, std::memory_order_relaxed);
}

int32_t MemoryPool::CachedBlockCount()
{
    int32_t total = 0;
    ScopedCriticalSection hold(*sCacheListLock);
    for (MemoryPoolThreadCache* cache = sCaches; cache; cache = cache->mpNext)
        total += cache->mSlots[mCacheSlot].mCount.load(std::memory_order_relaxed);
    return total;
}

void MemoryPool::PrepareThreadCache()
{
    ThreadCache();
}

void MemoryPool::FlushThreadCache()
{
    MemoryPoolThreadCache* cache = &tCache;
    if (!cache->mRegistered)
        return;
    // Through the pools' one-time start: a thread that ends before any other made them must not
    // read the pool table while another thread fills it.
    InitializeBlockPools();
    for (int i = 0; i < kBlockPoolCount; ++i)
        if (sBlockPools[i])
            sBlockPools[i]->FlushSlot(cache->mSlots[i], 0);
}

bool MemoryPool::Free(void* block)
{
    if (!block)
        return false;
    if (mCacheSlot >= 0)
        if (MemoryPoolThreadCache* cache = ThreadCache())
            return FreeCached(cache->mSlots[mCacheSlot], block);
    {
        // The owning chunk is looked up under the lock, so Trim cannot release it meanwhile.
        ScopedCriticalSection hold(mLock);
        for (Chunk* chunk = mpChunks; chunk; chunk = chunk->mpNext)
        {
            if (!chunk->Contains(block))
                continue;
            // An address inside a block (not at its start) would corrupt the free list.
            if ((static_cast<char*>(block) - chunk->mpStorage) % chunk->mBlockSize != 0)
                return false;
            chunk->Free(block);
            return true;
        }
    }
    if (mGrowthCount == 0)
    {
        Heap::Free(block);
        return true;
    }
    return false;
}

bool MemoryPool::Owns(const void* p)
{
    ScopedCriticalSection hold(mLock);
    for (Chunk* chunk = mpChunks; chunk; chunk = chunk->mpNext)
        if (chunk->Contains(p))
            return true;
    return false;
}

void MemoryPool::Trim()
{
    if (mCacheSlot >= 0 && tCache.mRegistered)
        FlushSlot(tCache.mSlots[mCacheSlot], 0);
    ScopedCriticalSection hold(mLock);
    if (mCacheSlot >= 0)
    {
        int32_t listCount = 0;
        while (char* block = PopDepotList(sDepots[mCacheSlot], &listCount))
        {
            while (block)
            {
                char* next;
                std::memcpy(&next, block, sizeof(void*));
                if (Chunk* owner = OwnerLocked(block))
                    owner->Free(block);
                block = next;
            }
        }
    }
    if (!mpChunks)
        return;
    Chunk* prev = mpChunks;
    Chunk* chunk = prev->mpNext;
    while (chunk)
    {
        Chunk* next = chunk->mpNext;
        if (chunk->mFreeCount == chunk->mCapacity)
        {
            // Threads stop trusting the ranges they saw before the storage goes.
            mReleaseEpoch.fetch_add(1, std::memory_order_release);
            prev->mpNext = next;
            if (mCacheSlot >= 0)
                TableRemove(sChunkTables[mCacheSlot], chunk);
            DestroyChunk(chunk);
            mChunkCount.fetch_sub(1, std::memory_order_relaxed);
        }
        else
        {
            prev = chunk;
        }
        chunk = next;
    }
}

void MemoryPool::TrimAll()
{
    FlushThreadCache();
    ForEach([](MemoryPool& pool) { pool.Trim(); });
}

size_t MemoryPool::GetCapacityBytes()
{
    ScopedCriticalSection hold(mLock);
    size_t total = 0;
    for (Chunk* chunk = mpChunks; chunk; chunk = chunk->mpNext)
        total += chunk->GetSize();
    return total;
}

size_t MemoryPool::GetUsedBytes()
{
    // Blocks in threads' caches are free to the pool's users.
    size_t cached = mCacheSlot >= 0 ? size_t(CachedBlockCount()) * size_t(mBlockStride) : 0;
    ScopedCriticalSection hold(mLock);
    if (mCacheSlot >= 0)
        cached += size_t(sDepots[mCacheSlot].mBlocks) * size_t(mBlockStride);
    size_t total = 0;
    for (Chunk* chunk = mpChunks; chunk; chunk = chunk->mpNext)
        total += chunk->GetUsedSize();
    return total > cached ? total - cached : 0;
}

void MemoryPool::InitializeBlockPools()
{
    // Made once and never destroyed: blocks are still returned by exit-time destructors.
    static const bool sMade = [] {
        tMakingBlockPools = true;
        alignas(MemoryPool) static unsigned char storage[kBlockPoolCount][sizeof(MemoryPool)];
        for (int i = 0; i < kBlockPoolCount; ++i)
        {
            const BlockPoolSpec& pool = kBlockPools[i];
            tMakingBlockPoolIndex = i;
            sBlockPools[i] = new (storage[i]) MemoryPool(true, pool.name, pool.size, pool.initial, pool.growth, ePoolCategory);
        }
        tMakingBlockPoolIndex = -1;
        tMakingBlockPools = false;
        return true;
    }();
    (void)sMade;
}

MemoryPool* MemoryPool::FindForSize(size_t size)
{
    InitializeBlockPools();
    if (sOtherSizeListPools.load(std::memory_order_acquire) == 0)
    {
        for (MemoryPool* pool : sBlockPools)
            if (size_t(pool->mElementSize) >= size)
                return pool;
        return nullptr;
    }
    LockRegistry();
    MemoryPool* pool = sFirstBlockPool;
    while (pool && size_t(pool->mElementSize) < size)
        pool = pool->mpSizeNext;
    UnlockRegistry();
    return pool;
}
