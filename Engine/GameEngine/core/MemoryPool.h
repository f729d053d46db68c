#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "core/CriticalSection.h"
#include "core/Heap.h"
#include "core/MemoryCategory.h"

struct MemoryPoolCacheSlot;

// A pool of equal-sized blocks carved from chunks of heap storage. Grows by whole chunks and
// gives empty chunks back on request. The general block pools ("Block8" to "Block512") serve
// small requests by size through FindForSize; per-class pools serve one class each.
// Blocks are aligned to kBlockAlignment; types that need more must not live in a pool.
class MemoryPool
{
public:
    static constexpr uint32_t kFreeMarker = 0x12345678;
    static constexpr size_t kBlockAlignment = 8;

    // One piece of storage. The free list is threaded through the free blocks themselves:
    // word 0 holds the next free index (-1 ends it), word 1 the free marker; a handed-out block
    // has word 1 cleared. A chunk does no locking; its pool does.
    class Chunk
    {
    public:
        Chunk(int32_t blockSize, int32_t category);
        ~Chunk();
        Chunk(const Chunk&) = delete;
        Chunk& operator=(const Chunk&) = delete;

        // Takes storage for `count` blocks (unless it has some) and frees every block.
        bool Init(int32_t count);
        // Like Init, but writes no block: blocks never handed out are given in address order
        // after the free list, exactly as Init's list would give them, so storage is touched
        // only as it is used.
        bool InitUntouched(int32_t count);
        // Only on a chunk with a free block.
        void* Allocate(const char* tag = nullptr);
        void Free(void* block);
        bool Contains(const void* p) const;
        void* BlockAt(int32_t index) const;
        int32_t IndexOf(const void* block) const;
        size_t GetSize() const { return size_t(mCapacity) * size_t(mBlockSize); }
        size_t GetUsedSize() const { return size_t(mCapacity - mFreeCount) * size_t(mBlockSize); }
        // Returns every handed-out block to the free list; answers how many there were.
        int32_t FreeAll();

        Chunk* mpNext = nullptr;
        int32_t mFreeHead = -1;
        int32_t mBlockSize;
        int32_t mCategory;
        bool mOwnsStorage = true;
        int32_t mCapacity = 0;
        int32_t mFreeCount = 0;
        // Blocks from this index on were never handed out and are not on the free list.
        int32_t mUntouchedFrom = 0;
        char* mpStorage = nullptr;
    };

    // Builds the pool and its first chunk (filled when initialCount > 0). With sizeList the pool
    // joins the size-ordered list that FindForSize searches. growthCount 0: the pool never grows
    // and serves further requests from the heap.
    MemoryPool(bool sizeList, const char* name, int32_t elementSize, int32_t initialCount, int32_t growthCount,
               int32_t category);
    ~MemoryPool();
    MemoryPool(const MemoryPool&) = delete;
    MemoryPool& operator=(const MemoryPool&) = delete;

    // One block, or null when growth fails or `size` is larger than the pool's element.
    // A size of 0 means the element size.
    void* Allocate(size_t size = 0, const char* tag = nullptr);
    // False when the pool does not own the block (a pool that never grows sends it to the heap).
    bool Free(void* block);
    // Releases the empty chunks, except the first.
    void Trim();
    static void TrimAll();
    static void ReleaseEmptyBlocks() { TrimAll(); }

    int32_t GetChunkCount() const { return mChunkCount.load(std::memory_order_relaxed); }
    size_t GetCapacityBytes();
    size_t GetUsedBytes();
    int32_t GetElementSize() const { return mElementSize; }
    // The distance between blocks: the element size rounded up to the block alignment.
    int32_t GetBlockStride() const { return mBlockStride; }
    int32_t GetGrowthCount() const { return mGrowthCount; }
    const char* GetName() const { return mpName; }
    // Whether one of this pool's chunks holds the address.
    bool Owns(const void* p);

    // The first general block pool whose element size is at least `size`; null above 512.
    static MemoryPool* FindForSize(size_t size);
    // Makes the general block pools (also done by the first FindForSize).
    static void InitializeBlockPools();
    // Gives the calling thread's cached free blocks back to their pools (also done by Trim,
    // TrimAll and when the thread ends).
    static void FlushThreadCache();
    // Sets up the calling thread's cache now rather than at its first pooled block: which
    // worker frees a block first hangs on timing, and setting up costs an allocation.
    static void PrepareThreadCache();
    // Visits every live pool, oldest first.
    template <class F>
    static void ForEach(F&& visit);

private:
    static void LockRegistry();
    static void UnlockRegistry();
    static MemoryPool* OldestPool();
    Chunk* MakeChunk(int32_t count);
    static void DestroyChunk(Chunk* chunk);
    // Under mLock.
    void* AllocateLocked(const char* tag);
    Chunk* OwnerLocked(const void* block) const;
    // The calling thread's cache of free blocks of the general block pools.
    void* AllocateCached(MemoryPoolCacheSlot& slot, const char* tag);
    bool FreeCached(MemoryPoolCacheSlot& slot, void* block);
    void FlushSlot(MemoryPoolCacheSlot& slot, int32_t keep);
    int32_t CachedBlockCount();
    friend struct MemoryPoolThreadCache;

    MemoryPool* mpOlder = nullptr;
    MemoryPool* mpNewer = nullptr;
    MemoryPool* mpSizePrev = nullptr;
    MemoryPool* mpSizeNext = nullptr;
    bool mInSizeList = false;
    CriticalSection mLock;
    // Guarded by mLock: every walk and every change of the chain happens under it.
    Chunk* mpChunks = nullptr;
    std::atomic<int32_t> mChunkCount{0};
    const char* mpName;
    int32_t mElementSize;
    int32_t mBlockStride;
    int32_t mInitialCount;
    int32_t mGrowthCount;
    int32_t mCategory;
    // General block pools put a per-thread cache of free blocks in front of the lock; -1 for
    // other pools. The epoch moves whenever a chunk is released, so ranges of chunks a thread
    // has seen are trusted only while it is unchanged.
    int32_t mCacheSlot = -1;
    int32_t mCacheLimit = 0;
    std::atomic<uint32_t> mReleaseEpoch{0};
};

template <class F>
void MemoryPool::ForEach(F&& visit)
{
    LockRegistry();
    for (MemoryPool* pool = OldestPool(); pool; pool = pool->mpNewer)
        visit(*pool);
    UnlockRegistry();
}

// Class-specific allocation from a pool of its own. In the class: ENGINE_POOLED_CLASS(Class);
// in one .cpp: ENGINE_DEFINE_POOLED_CLASS(Class, "Name", initial, growth, category).
// A larger derived object, or an exhausted pool, takes a heap block instead.
#define ENGINE_POOLED_CLASS(Class)                     \
    static MemoryPool& GetPool();                      \
    static void* operator new(size_t size);            \
    static void operator delete(void* block) noexcept; \
    static void* operator new(size_t, void* where) noexcept { return where; }

#define ENGINE_DEFINE_POOLED_CLASS(Class, Name, Initial, Growth, Category)                            \
    MemoryPool& Class::GetPool()                                                                      \
    {                                                                                                 \
        static_assert(alignof(Class) <= MemoryPool::kBlockAlignment, "over-aligned pooled class");   \
        static MemoryPool* sPool = new (Heap::Allocate(sizeof(MemoryPool), alignof(MemoryPool)))    \
            MemoryPool(false, Name, int32_t(sizeof(Class)), Initial, Growth, Category);               \
        return *sPool;                                                                                \
    }                                                                                                 \
    void* Class::operator new(size_t size)                                                            \
    {                                                                                                 \
        void* block = size <= sizeof(Class) ? GetPool().Allocate(size, Name) : nullptr;               \
        if (!block)                                                                                   \
            block = Heap::Allocate(ePoolCategory, size, alignof(Class));                              \
        if (!block)                                                                                   \
            throw std::bad_alloc();                                                                   \
        return block;                                                                                 \
    }                                                                                                 \
    void Class::operator delete(void* block) noexcept                                                 \
    {                                                                                                 \
        if (block && !GetPool().Free(block))                                                          \
            Heap::Free(block);                                                                        \
    }
