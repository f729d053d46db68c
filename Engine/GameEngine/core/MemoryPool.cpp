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
constexpr int kBlockPoolCount = int(sizeof(kBlockPools) / sizeof(kBlockPools[0]));
} // namespace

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
        mpStorage = count > 0 ? static_cast<char*>(Heap::Allocate(mCategory, size_t(count) * size_t(mBlockSize), 32)) : nullptr;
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
    return true;
}

void* MemoryPool::Chunk::Allocate(const char*)
{
    char* block = static_cast<char*>(BlockAt(mFreeHead));
    if (!block)
        return nullptr;
    mFreeHead = int32_t(ReadWord(block, 0));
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
    for (int32_t i = 0; i < mCapacity; ++i)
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
    }
    UnlockRegistry();

    ScopedCriticalSection hold(mLock);
    // Without memory for the first chunk the pool starts with none and grows (or falls back) later.
    if (void* memory = Heap::Allocate(mCategory, sizeof(Chunk), alignof(Chunk)))
    {
        Chunk* first = new (memory) Chunk(mBlockStride, mCategory);
        if (mInitialCount > 0)
            first->Init(mInitialCount);
        mpChunks = first;
        mChunkCount.store(1, std::memory_order_relaxed);
    }
}

MemoryPool::~MemoryPool()
{
    mLock.Enter();
    Chunk* chunk = mpChunks;
    mpChunks = nullptr;
    while (chunk)
    {
        Chunk* next = chunk->mpNext;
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
    }
    UnlockRegistry();
}

MemoryPool::Chunk* MemoryPool::MakeChunk(int32_t count)
{
    void* memory = Heap::Allocate(mCategory, sizeof(Chunk), alignof(Chunk));
    if (!memory)
        return nullptr;
    Chunk* chunk = new (memory) Chunk(mBlockStride, mCategory);
    if (!chunk->Init(count))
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
    ScopedCriticalSection hold(mLock);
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
    }
}

bool MemoryPool::Free(void* block)
{
    if (!block)
        return false;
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
    ScopedCriticalSection hold(mLock);
    if (!mpChunks)
        return;
    Chunk* prev = mpChunks;
    Chunk* chunk = prev->mpNext;
    while (chunk)
    {
        Chunk* next = chunk->mpNext;
        if (chunk->mFreeCount == chunk->mCapacity)
        {
            prev->mpNext = next;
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
    ScopedCriticalSection hold(mLock);
    size_t total = 0;
    for (Chunk* chunk = mpChunks; chunk; chunk = chunk->mpNext)
        total += chunk->GetUsedSize();
    return total;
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
            new (storage[i]) MemoryPool(true, pool.name, pool.size, pool.initial, pool.growth, ePoolCategory);
        }
        tMakingBlockPools = false;
        return true;
    }();
    (void)sMade;
}

MemoryPool* MemoryPool::FindForSize(size_t size)
{
    InitializeBlockPools();
    LockRegistry();
    MemoryPool* pool = sFirstBlockPool;
    while (pool && size_t(pool->mElementSize) < size)
        pool = pool->mpSizeNext;
    UnlockRegistry();
    return pool;
}
