/*
 * Tests MemoryPool at three levels: a single Chunk with its free list, a pool that grows and trims
 * a chain of chunks, and the general pools found by request size. Blocks taken with Allocate go
 * back through Free, which reports by its result whether it accepted the address, and many tests
 * watch the pool's byte and chunk counts around those calls. Host::HeapFailNext makes heap
 * requests fail on demand, and Heap::GetTotalAllocated shows whether storage was returned. The
 * general pools are shared by the whole process, so the tests that count their chunks trim first
 * and compare with a starting value. The threaded tests look for blocks handed out twice, wrong
 * counts and refused frees.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Host/os/HostHeap.h"
#include "core/Heap.h"
#include "core/MemoryCategory.h"
#include "core/MemoryPool.h"

namespace
{
// Copies the 32-bit word at byte offset index * 4 out of a block. Going through memcpy reads the
// raw bytes without pretending that a uint32_t object lives there. In a free block word 0 is the
// index of the next free block and word 1 is the marker.
uint32_t Word(const void* block, int index)
{
    uint32_t value;
    std::memcpy(&value, static_cast<const char*>(block) + index * 4, 4);
    return value;
}

// Converts the signed chunk count, so that comparing it with 1u or a size_t does not mix signed
// and unsigned values.
size_t ChunkCount(MemoryPool& pool)
{
    return size_t(pool.GetChunkCount());
}
} // namespace

TEST(MemoryPoolChunk, InitFreesEveryBlockWithTheMarker)
{
    // Construction only records the block size: no storage is taken and the free list is empty
    // (-1) until Init.
    MemoryPool::Chunk chunk(16, ePoolCategory);
    EXPECT_EQ(chunk.mCapacity, 0);
    EXPECT_EQ(chunk.mFreeHead, -1);
    EXPECT_TRUE(chunk.mOwnsStorage);
    // With no storage there are no blocks to link, so FreeAll has to cope with a capacity of 0 and
    // report that nothing was handed out.
    EXPECT_EQ(chunk.FreeAll(), 0);
    ASSERT_TRUE(chunk.Init(10));
    EXPECT_EQ(chunk.mFreeCount, chunk.mCapacity);
    EXPECT_EQ(chunk.mFreeHead, 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(chunk.mpStorage) % 32, 0u);
    for (int32_t i = 0; i < 10; ++i)
    {
        EXPECT_EQ(Word(chunk.BlockAt(i), 1), MemoryPool::kFreeMarker) << i;
        // The free list is threaded by index, not by pointer: block 0 holds 1, block 1 holds 2,
        // and block 9 holds -1 to end the list.
        EXPECT_EQ(int32_t(Word(chunk.BlockAt(i), 0)), i + 1 < 10 ? i + 1 : -1) << i;
    }
    // 10 blocks of 16 bytes. The links and markers live inside the free blocks, so they add
    // nothing to the size.
    EXPECT_EQ(chunk.GetSize(), 160u);
    EXPECT_EQ(chunk.GetUsedSize(), 0u);
}

TEST(MemoryPoolChunk, FreeListIsAStack)
{
    // Eight bytes is just enough for the two words a free block carries, the link and the marker.
    MemoryPool::Chunk chunk(8, ePoolCategory);
    ASSERT_TRUE(chunk.Init(4));
    void* blocks[4];
    for (int i = 0; i < 4; ++i)
    {
        blocks[i] = chunk.Allocate("test");
        // A fresh list runs from block 0 upwards, so the first pass hands blocks out in address
        // order.
        EXPECT_EQ(blocks[i], chunk.BlockAt(i));
        EXPECT_EQ(Word(blocks[i], 1), 0u) << "a handed-out block has its marker cleared";
    }
    EXPECT_EQ(chunk.mFreeCount, 0);
    EXPECT_EQ(chunk.mFreeHead, -1);
    // Each freed block becomes the new head. Freeing 1 and then 3 leaves the list 3 -> 1 -> end,
    // so the next two allocations return 3 and then 1.
    chunk.Free(blocks[1]);
    chunk.Free(blocks[3]);
    EXPECT_EQ(Word(blocks[3], 1), MemoryPool::kFreeMarker);
    EXPECT_EQ(chunk.Allocate(), blocks[3]);
    EXPECT_EQ(chunk.Allocate(), blocks[1]);
    EXPECT_EQ(chunk.GetUsedSize(), 32u);
}

TEST(MemoryPoolChunk, FreeAllCountsHandedOutBlocks)
{
    MemoryPool::Chunk chunk(24, ePoolCategory);
    ASSERT_TRUE(chunk.Init(4));
    chunk.Allocate();
    chunk.Allocate();
    // The result is the number of blocks that were still out: 4 in the chunk less 2 free gives 2.
    // All four are then free again, so a second call finds 0.
    EXPECT_EQ(chunk.FreeAll(), 2);
    EXPECT_EQ(chunk.mFreeCount, 4);
    EXPECT_EQ(chunk.FreeAll(), 0);
}

TEST(MemoryPoolChunk, BoundsAndFailedInit)
{
    MemoryPool::Chunk chunk(16, ePoolCategory);
    ASSERT_TRUE(chunk.Init(3));
    EXPECT_EQ(chunk.BlockAt(-1), nullptr);
    EXPECT_EQ(chunk.BlockAt(3), nullptr);
    EXPECT_TRUE(chunk.Contains(chunk.BlockAt(2)));
    // Three blocks of 16 bytes span offsets 0 to 47. Block 2 starts at 32, so adding 15 reaches
    // the last byte inside and adding 16 is the first byte outside.
    EXPECT_TRUE(chunk.Contains(static_cast<char*>(chunk.BlockAt(2)) + 15));
    EXPECT_FALSE(chunk.Contains(static_cast<char*>(chunk.BlockAt(2)) + 16));
    EXPECT_FALSE(chunk.Contains(static_cast<char*>(chunk.BlockAt(0)) - 1));

    MemoryPool::Chunk starved(16, ePoolCategory);
    // Arm the failure directly before Init: another heap request made in between would use it up.
    // A failed Init must leave the counts at zero, so that the chunk does not seem to have blocks.
    Host::HeapFailNext(1);
    EXPECT_FALSE(starved.Init(8));
    EXPECT_EQ(starved.mCapacity, 0);
    EXPECT_EQ(starved.mFreeCount, 0);
}

TEST(MemoryPool, FindForSizeGivesTheSmallestGeneralPoolThatFits)
{
    // The sizes sit on both sides of the pool limits, such as 8 and 9 or 512 and 513. Size 0 still
    // gets the smallest pool, and a null name marks sizes that no general pool can hold.
    const struct
    {
        size_t size;
        const char* pool;
    } rows[] = {
        {0, "Block8"},     {1, "Block8"},     {8, "Block8"},     {9, "Block12"},   {12, "Block12"},
        {13, "Block20"},   {20, "Block20"},   {21, "Block24"},   {25, "Block32"},  {33, "Block40"},
        {41, "Block48"},   {49, "Block64"},   {65, "Block80"},   {81, "Block128"}, {129, "Block160"},
        {161, "Block256"}, {257, "Block512"}, {512, "Block512"}, {513, nullptr},   {100000, nullptr},
    };
    for (const auto& row : rows)
    {
        MemoryPool* pool = MemoryPool::FindForSize(row.size);
        if (!row.pool)
        {
            EXPECT_EQ(pool, nullptr) << row.size;
            continue;
        }
        ASSERT_NE(pool, nullptr) << row.size;
        EXPECT_STREQ(pool->GetName(), row.pool) << row.size;
        EXPECT_GE(size_t(pool->GetElementSize()), row.size);
        // The stride is the distance between neighbouring blocks. It must cover the element and be
        // a multiple of the alignment, or the second block of a chunk would already be misaligned.
        EXPECT_GE(pool->GetBlockStride(), pool->GetElementSize());
        EXPECT_EQ(pool->GetBlockStride() % int32_t(MemoryPool::kBlockAlignment), 0);
    }
}

TEST(MemoryPool, GeneralPoolsHandOutAlignedDistinctBlocks)
{
    for (size_t size : {size_t(8), size_t(12), size_t(20), size_t(40), size_t(160), size_t(512)})
    {
        MemoryPool* pool = MemoryPool::FindForSize(size);
        ASSERT_NE(pool, nullptr);
        std::vector<void*> blocks;
        for (int i = 0; i < 100; ++i)
        {
            void* block = pool->Allocate(size, "test");
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % MemoryPool::kBlockAlignment, 0u);
            // Fill the whole requested size with the block's own number. If two blocks overlapped,
            // the later fill would destroy the earlier one, and the byte check below would find
            // it. The numbers 0 to 99 fit in a byte.
            std::memset(block, i, size);
            blocks.push_back(block);
        }
        EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), blocks.size());
        for (size_t i = 0; i < blocks.size(); ++i)
        {
            for (size_t b = 0; b < size; ++b)
                ASSERT_EQ(static_cast<unsigned char*>(blocks[i])[b], static_cast<unsigned char>(i));
            EXPECT_TRUE(pool->Free(blocks[i]));
        }
    }
}

TEST(MemoryPool, SizeListPoolsJoinInOrderAndLeaveOnDestruction)
{
    {
        // A listed pool of 100 bytes goes between Block80 and Block128. It takes over sizes 81 to
        // 100, while 101 still goes to Block128.
        MemoryPool between(true, "Between", 100, 4, 4, ePoolCategory);
        MemoryPool equal(true, "Equal20", 20, 4, 4, ePoolCategory);
        EXPECT_EQ(MemoryPool::FindForSize(81), &between);
        EXPECT_EQ(MemoryPool::FindForSize(100), &between);
        EXPECT_STREQ(MemoryPool::FindForSize(101)->GetName(), "Block128");
        // Equal sizes keep their order: the older pool is found first.
        EXPECT_STREQ(MemoryPool::FindForSize(13)->GetName(), "Block20");
        // The first argument decides whether the pool joins the size list. This one stays out, so
        // size 66 goes to Block80 although 70 would be the closer fit.
        MemoryPool unlisted(false, "Unlisted", 70, 4, 4, ePoolCategory);
        EXPECT_STREQ(MemoryPool::FindForSize(66)->GetName(), "Block80");
    }
    // Both listed pools were destroyed at the end of the scope. The lookup must no longer reach
    // them, or it would return a dangling pointer.
    EXPECT_STREQ(MemoryPool::FindForSize(81)->GetName(), "Block128");
}

TEST(MemoryPool, EmptyFirstChunkGrowsOnFirstAllocation)
{
    // The fourth argument is the block count of the first chunk and the fifth that of each later
    // one. Here the first chunk exists but holds nothing.
    MemoryPool pool(false, "Lazy", 32, 0, 8, ePoolCategory);
    EXPECT_EQ(ChunkCount(pool), 1u);
    EXPECT_EQ(pool.GetCapacityBytes(), 0u);
    void* block = pool.Allocate(32, "Lazy");
    ASSERT_NE(block, nullptr);
    // Growth adds a chunk of 8 blocks beside the empty one instead of filling that one, so the
    // count goes to 2 and the capacity to 8 * 32 = 256 bytes.
    EXPECT_EQ(ChunkCount(pool), 2u);
    EXPECT_EQ(pool.GetCapacityBytes(), 8u * 32u);
    EXPECT_EQ(pool.GetUsedBytes(), 32u);
    EXPECT_TRUE(pool.Free(block));
    EXPECT_EQ(pool.GetUsedBytes(), 0u);
}

TEST(MemoryPool, GrowsByWholeChunksAndTrimKeepsTheFirst)
{
    MemoryPool pool(false, "Growing", 24, 4, 3, ePoolCategory);
    std::vector<void*> blocks;
    // The chunk count expected after each allocation. The first chunk serves 4 blocks and each
    // later one 3, so the 5th, 8th and 11th allocations open a new chunk.
    const size_t expectedChunks[] = {1, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4};
    for (size_t expected : expectedChunks)
    {
        blocks.push_back(pool.Allocate());
        ASSERT_NE(blocks.back(), nullptr);
        EXPECT_EQ(ChunkCount(pool), expected) << blocks.size();
    }
    // Four chunks hold 4 + 9 = 13 blocks or 312 bytes, of which 11 blocks or 264 bytes are in use.
    EXPECT_EQ(pool.GetCapacityBytes(), size_t(4 + 3 * 3) * 24);
    EXPECT_EQ(pool.GetUsedBytes(), blocks.size() * 24);
    // Trimming with every chunk in use changes nothing.
    pool.Trim();
    EXPECT_EQ(ChunkCount(pool), 4u);
    for (void* block : blocks)
        EXPECT_TRUE(pool.Free(block));
    pool.Trim();
    EXPECT_EQ(ChunkCount(pool), 1u);
    EXPECT_EQ(pool.GetUsedBytes(), 0u);
    // The survivor is the newest chunk (the head of the chain), so later allocations still work.
    void* again = pool.Allocate();
    EXPECT_NE(again, nullptr);
    EXPECT_TRUE(pool.Free(again));
}

TEST(MemoryPool, TrimReleasesOnlyEmptyChunks)
{
    // Two blocks to a chunk puts allocations 0-1, 2-3, 4-5 and 6-7 in four separate chunks.
    MemoryPool pool(false, "Partial", 16, 2, 2, ePoolCategory);
    std::vector<void*> blocks;
    for (int i = 0; i < 8; ++i)
        blocks.push_back(pool.Allocate());
    EXPECT_EQ(ChunkCount(pool), 4u);
    // Empty the two middle chunks' blocks (allocated 3rd..6th) but keep one block in a chunk.
    for (int i = 2; i < 7; ++i)
        pool.Free(blocks[i]);
    // Blocks 2 to 6 are free by now. That empties the second and third chunks, but the fourth
    // still has block 7 out and must stay, as must the first with blocks 0 and 1.
    pool.Trim();
    EXPECT_EQ(ChunkCount(pool), 2u);
    EXPECT_EQ(pool.GetUsedBytes(), 3u * 16u);
    pool.Free(blocks[0]);
    pool.Free(blocks[1]);
    pool.Free(blocks[7]);
    // TrimAll has to reach this pool too, although it is not in the size list. One chunk stays
    // even when all are empty.
    MemoryPool::TrimAll();
    EXPECT_EQ(ChunkCount(pool), 1u);
}

TEST(MemoryPool, PoolWithoutGrowthFallsBackToTheHeap)
{
    // A growth count of 0 means no further chunks, so the third allocation has to come from the
    // heap.
    MemoryPool pool(false, "Fixed", 40, 2, 0, ePoolCategory);
    void* a = pool.Allocate();
    void* b = pool.Allocate();
    // Read after the pool has its chunk and before the fallback, so that the difference is due to
    // the third block alone.
    const uint64_t before = Heap::GetTotalAllocated();
    void* c = pool.Allocate();
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(pool.Owns(c));
    EXPECT_GT(Heap::GetTotalAllocated(), before);
    EXPECT_EQ(ChunkCount(pool), 1u);
    // The pool does not own this address, yet Free has to take it and pass it to the heap. The
    // total returning to its old value shows that it did.
    EXPECT_TRUE(pool.Free(c));
    EXPECT_EQ(Heap::GetTotalAllocated(), before);
    EXPECT_TRUE(pool.Free(a));
    EXPECT_TRUE(pool.Free(b));
}

TEST(MemoryPool, ForeignAddressesAreRefusedByAGrowingPool)
{
    MemoryPool pool(false, "Refuses", 32, 4, 4, ePoolCategory);
    void* block = pool.Allocate();
    const size_t used = pool.GetUsedBytes();
    int local = 0;
    // A real heap block, but not one handed out by this pool. Since the pool can grow, it refuses
    // the address, and the test must release the block itself.
    void* heapBlock = Heap::Allocate(32, 16);
    EXPECT_FALSE(pool.Free(&local));
    EXPECT_FALSE(pool.Free(heapBlock));
    EXPECT_FALSE(pool.Free(nullptr));
    // An address inside a block is not a block.
    EXPECT_FALSE(pool.Free(static_cast<char*>(block) + 4));
    // A refused address must not touch the counts or the free list.
    EXPECT_EQ(pool.GetUsedBytes(), used);
    EXPECT_EQ(ChunkCount(pool), 1u);
    Heap::Free(heapBlock);
    EXPECT_TRUE(pool.Free(block));
}

TEST(MemoryPool, RequestsLargerThanTheElementAreRefused)
{
    MemoryPool pool(false, "Small", 16, 4, 4, ePoolCategory);
    // One byte over the element size gives null although blocks are free. There is no fallback to
    // the heap for an oversized request.
    EXPECT_EQ(pool.Allocate(17), nullptr);
    void* block = pool.Allocate(16);
    EXPECT_NE(block, nullptr);
    pool.Free(block);
}

TEST(MemoryPool, FailedGrowthReturnsNullAndThePoolStaysUsable)
{
    // With a single block in the first chunk, the second allocation has to grow the pool, and that
    // is the request made to fail.
    MemoryPool pool(false, "Starved", 16, 1, 4, ePoolCategory);
    void* first = pool.Allocate();
    ASSERT_NE(first, nullptr);
    Host::HeapFailNext(1);
    EXPECT_EQ(pool.Allocate(), nullptr);
    EXPECT_EQ(ChunkCount(pool), 1u);
    // The failure covered one heap request, so the same call now succeeds and adds the chunk. The
    // failed attempt must not have left a half-made chunk in the chain.
    void* second = pool.Allocate();
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(ChunkCount(pool), 2u);
    pool.Free(first);
    pool.Free(second);
}

TEST(MemoryPool, ChunkStorageComesFromTheHeapAndGoesBack)
{
    const uint64_t before = Heap::GetTotalAllocated();
    {
        MemoryPool pool(false, "Counted", 64, 16, 16, ePoolCategory);
        // At least 16 * 64 = 1024 bytes are taken at construction. The comparison leaves room for
        // bookkeeping that the heap counts as well.
        EXPECT_GE(Heap::GetTotalAllocated(), before + 16 * 64);
        // Forty blocks need chunks of 16, 16 and 16, and none is given back. The destructor must
        // release all the storage even with blocks still out.
        for (int i = 0; i < 40; ++i)
            pool.Allocate();
    }
    EXPECT_EQ(Heap::GetTotalAllocated(), before);
}

TEST(MemoryPool, RegistryVisitsPoolsOldestFirst)
{
    MemoryPool older(false, "Older", 8, 1, 1, ePoolCategory);
    MemoryPool newer(false, "Newer", 8, 1, 1, ePoolCategory);
    std::vector<std::string> names;
    MemoryPool::ForEach([&](MemoryPool& pool) { names.push_back(pool.GetName()); });
    // The registry also lists the general pools and those of pooled classes, so only the last two
    // names can be relied on.
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[names.size() - 2], "Older");
    EXPECT_EQ(names.back(), "Newer");
}

namespace
{
// A small class whose objects live in its own pool. Its fields give the test a value to check
// after construction.
struct PooledThing
{
    // Gives the class GetPool() and sends its new and delete through that pool. The matching
    // definition after the class supplies the pool's name, counts and category.
    ENGINE_POOLED_CLASS(PooledThing)
    int64_t mValue = 7;
    void* mPointer = nullptr;
};
ENGINE_DEFINE_POOLED_CLASS(PooledThing, "PooledThing", 4, 4, ePoolCategory)

struct BiggerThing : PooledThing
{
    // Makes the derived object more than 200 bytes long, well beyond a block sized for
    // PooledThing, while it still inherits the pooled new.
    char mMore[200] = {};
};
} // namespace

TEST(MemoryPool, PooledClassesTakeTheirBlocksFromTheirPool)
{
    PooledThing* thing = new PooledThing;
    EXPECT_TRUE(PooledThing::GetPool().Owns(thing));
    EXPECT_EQ(thing->mValue, 7);
    EXPECT_STREQ(PooledThing::GetPool().GetName(), "PooledThing");
    // A larger derived object does not fit a block: it comes from the heap and goes back there.
    const uint64_t before = Heap::GetTotalAllocated();
    PooledThing* bigger = new BiggerThing;
    EXPECT_FALSE(PooledThing::GetPool().Owns(bigger));
    // Cast back before deleting: the base class shows no virtual destructor, so deleting through a
    // PooledThing pointer would be undefined.
    delete static_cast<BiggerThing*>(bigger);
    EXPECT_EQ(Heap::GetTotalAllocated(), before);
    delete thing;
    EXPECT_EQ(PooledThing::GetPool().GetUsedBytes(), 0u);
}

// Eight threads allocate and release through one pool while another keeps trimming it, so chunks
// are released while blocks of other chunks are being given back.
TEST(MemoryPool, ConcurrentUseWithTrimming)
{
    // With 8 threads holding up to 64 blocks each, 512 may be out at once. That is 32 chunks of
    // 16, so the pool keeps growing and shrinking throughout.
    MemoryPool pool(false, "Shared", 48, 16, 16, ePoolCategory);
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    constexpr int kBurst = 64;
    // Counts the workers that are done, which is how the trimming thread learns when to stop.
    std::atomic<int> finished{0};
    std::atomic<long> errors{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::vector<unsigned char*> blocks;
            for (int round = 0; round < kRounds; ++round)
            {
                for (int i = 0; i < kBurst; ++i)
                {
                    unsigned char* block = static_cast<unsigned char*>(pool.Allocate(48, "Shared"));
                    if (!block)
                    {
                        ++errors;
                        continue;
                    }
                    // Each thread stamps its own value, 1 to 8. If another thread were given the
                    // same block, its stamp would show up in the check before the free.
                    std::memset(block, t + 1, 48);
                    blocks.push_back(block);
                }
                for (unsigned char* block : blocks)
                {
                    for (int b = 0; b < 48; ++b)
                        if (block[b] != t + 1)
                        {
                            ++errors;
                            // One error per damaged block is enough. The break leaves only the
                            // byte loop, so the block is still freed.
                            break;
                        }
                    if (!pool.Free(block))
                        ++errors;
                }
                blocks.clear();
            }
            ++finished;
        });
    std::thread trimmer([&] {
        while (finished.load() < kThreads)
            pool.Trim();
    });
    // The workers are joined first because the trimmer loops until all eight have reported in.
    for (auto& thread : threads)
        thread.join();
    trimmer.join();
    EXPECT_EQ(errors.load(), 0);
    // Read once the threads have ended: a free lost between them would leave bytes in use here and
    // would also keep its chunk from being trimmed.
    EXPECT_EQ(pool.GetUsedBytes(), 0u);
    pool.Trim();
    EXPECT_EQ(ChunkCount(pool), 1u);
}

TEST(MemoryPool, GeneralPoolsFromEightThreads)
{
    constexpr int kThreads = 8;
    std::atomic<long> errors{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::vector<std::pair<MemoryPool*, unsigned char*>> blocks;
            for (int i = 0; i < 4000; ++i)
            {
                // The remainder is 0 to 499, so sizes run from 8 to 507 and a general pool is
                // always found. For example t = 1 and i = 20 give 627 % 500 = 127, so size 135,
                // which Block160 serves.
                const size_t size = 8 + size_t((i * 31 + t * 7) % 500);
                MemoryPool* pool = MemoryPool::FindForSize(size);
                unsigned char* block = static_cast<unsigned char*>(pool->Allocate(size));
                if (!block)
                {
                    ++errors;
                    continue;
                }
                // Mark both ends of the requested size. The first byte is compared again when the
                // batch is freed.
                block[0] = static_cast<unsigned char>(t);
                block[size - 1] = static_cast<unsigned char>(t);
                blocks.push_back({pool, block});
                // Up to 101 blocks from many pools are held at once and then freed together, each
                // to the pool stored beside it.
                if (blocks.size() > 100)
                {
                    for (auto& [owner, b] : blocks)
                    {
                        if (b[0] != t || !owner->Free(b))
                            ++errors;
                    }
                    blocks.clear();
                }
            }
            // Give back what is left of the last, incomplete batch.
            for (auto& [owner, b] : blocks)
                if (!owner->Free(b))
                    ++errors;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(errors.load(), 0);
}

TEST(MemoryPool, PoolMadeWithoutMemoryStillServesLater)
{
    Host::HeapFailNext(1);
    MemoryPool pool(false, "Late", 16, 8, 8, ePoolCategory);
    // The constructor's own chunk request failed, which leaves no chunk at all. This differs from
    // a pool asked to start with 0 blocks, which has one empty chunk.
    EXPECT_EQ(ChunkCount(pool), 0u);
    // Trimming keeps one chunk when it can, and here must cope with an empty chain.
    pool.Trim();
    void* block = pool.Allocate();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(ChunkCount(pool), 1u);
    EXPECT_TRUE(pool.Free(block));

    Host::HeapFailNext(1);
    // Without a first chunk and without growth, each block has to come from the heap, and Free
    // must still accept it.
    MemoryPool fixed(false, "LateFixed", 16, 8, 0, ePoolCategory);
    void* fallback = fixed.Allocate();
    ASSERT_NE(fallback, nullptr);
    EXPECT_FALSE(fixed.Owns(fallback));
    EXPECT_TRUE(fixed.Free(fallback));
}

// A chunk whose blocks are written only as they are used hands out the same addresses, in the
// same order, as one whose free list was threaded through every block up front.
TEST(MemoryPoolChunk, UntouchedChunkGivesBlocksInTheOrderOfAThreadedOne)
{
    MemoryPool::Chunk threaded(16, ePoolCategory);
    MemoryPool::Chunk untouched(16, ePoolCategory);
    ASSERT_TRUE(threaded.Init(6));
    // Builds a chunk with the same counts as Init but without writing a link into each block, so
    // the two can be compared step by step.
    ASSERT_TRUE(untouched.InitUntouched(6));
    EXPECT_EQ(untouched.mFreeCount, 6);
    EXPECT_EQ(untouched.GetUsedSize(), 0u);
    // The chunks have different storage, so block numbers are compared instead of addresses. Null
    // becomes -1, which lets running out of blocks be compared as well.
    auto index = [](MemoryPool::Chunk& c, void* p) { return p ? c.IndexOf(p) : -1; };
    // Take, give back out of order, take again past the end: both chunks must agree throughout.
    const char* steps = "aaaf1f0aaaaaf3aaaa";
    // Blocks still out, in the order they were taken. Both lists change together, so one position
    // names the matching block in each.
    std::vector<void*> heldThreaded, heldUntouched;
    for (const char* s = steps; *s; ++s)
    {
        if (*s == 'a')
        {
            void* a = threaded.Allocate();
            void* b = untouched.Allocate();
            EXPECT_EQ(index(threaded, a), index(untouched, b)) << (s - steps);
            heldThreaded.push_back(a);
            heldUntouched.push_back(b);
        }
        else
        {
            // The digit after f is a position in the held list, not a block number. After aaa the
            // list is 0, 1, 2; f1 frees block 1 and f0 frees block 0. The next five takes give 0,
            // 1, 3, 4, 5, so f3 then frees block 3. Of the last four takes the first returns 3 and
            // the others null.
            const size_t which = size_t(*++s - '0');
            ASSERT_LT(which, heldThreaded.size());
            threaded.Free(heldThreaded[which]);
            untouched.Free(heldUntouched[which]);
            heldThreaded.erase(heldThreaded.begin() + std::ptrdiff_t(which));
            heldUntouched.erase(heldUntouched.begin() + std::ptrdiff_t(which));
        }
        EXPECT_EQ(threaded.mFreeCount, untouched.mFreeCount);
    }
    EXPECT_EQ(threaded.FreeAll(), untouched.FreeAll());
    EXPECT_EQ(untouched.mFreeCount, 6);
}

// Blocks a thread gives back to a general pool are free in the pool's counts at once, though the
// thread keeps some of them at hand; a trim gives the emptied chunks back.
TEST(MemoryPool, GeneralPoolCountsSeeBlocksGivenBackOnAnyThread)
{
    MemoryPool* pool = MemoryPool::FindForSize(200);
    ASSERT_NE(pool, nullptr);
    MemoryPool::TrimAll();
    // Earlier tests and other users may hold blocks of this shared pool, so the checks compare
    // with the values found here and not with zero.
    const size_t usedBefore = pool->GetUsedBytes();
    const int32_t chunksBefore = pool->GetChunkCount();
    const size_t stride = size_t(pool->GetBlockStride());
    // More than the first chunk holds, so the pool grows.
    const size_t count = pool->GetCapacityBytes() / stride + 100;
    std::vector<void*> blocks;
    for (size_t i = 0; i < count; ++i)
        blocks.push_back(pool->Allocate(200));
    EXPECT_EQ(pool->GetUsedBytes(), usedBefore + count * stride);
    EXPECT_GT(pool->GetChunkCount(), chunksBefore);
    // Half go back on this thread, half on another that stays alive until it is checked.
    std::atomic<int> stage{0};
    // The second thread waits for stage 2 before ending. Otherwise its exit could hand back the
    // blocks it keeps, and the count below would no longer test a living thread.
    std::thread other([&] {
        for (size_t i = count / 2; i < count; ++i)
            EXPECT_TRUE(pool->Free(blocks[i]));
        stage = 1;
        while (stage.load() != 2)
            std::this_thread::yield();
    });
    for (size_t i = 0; i < count / 2; ++i)
        EXPECT_TRUE(pool->Free(blocks[i]));
    while (stage.load() != 1)
        std::this_thread::yield();
    // Both threads are alive and may keep freed blocks at hand, yet none of those may count as
    // used.
    EXPECT_EQ(pool->GetUsedBytes(), usedBefore);
    stage = 2;
    other.join();
    // Checked again after the thread has ended, since giving up its kept blocks must not count
    // them as freed a second time.
    EXPECT_EQ(pool->GetUsedBytes(), usedBefore);
    MemoryPool::TrimAll();
    // The chunk count can return to its start only if blocks kept by this thread do not hold their
    // chunks back.
    EXPECT_EQ(pool->GetChunkCount(), chunksBefore);
    // A foreign address and an address inside a block are still refused.
    void* block = pool->Allocate(200);
    int local = 0;
    EXPECT_FALSE(pool->Free(&local));
    EXPECT_FALSE(pool->Free(static_cast<char*>(block) + 8));
    EXPECT_TRUE(pool->Free(block));
}

// Blocks one thread frees and another allocates (job records: made by the submitter, freed by
// workers) pass between them in whole lists: none is handed out twice, the counts stay right,
// and a trim still gives the emptied chunks back. A thread that never freed to the pool checks
// addresses without the pool's lock, and still refuses foreign and interior ones.
TEST(MemoryPool, BlocksFreedOnOneThreadServeAnother)
{
    MemoryPool* pool = MemoryPool::FindForSize(100);
    ASSERT_NE(pool, nullptr);
    MemoryPool::TrimAll();
    const size_t usedBefore = pool->GetUsedBytes();
    const int32_t chunksBefore = pool->GetChunkCount();
    const size_t stride = size_t(pool->GetBlockStride());
    // More than the first chunk holds, so frees meet chunks the freeing thread has not seen.
    const size_t count = pool->GetCapacityBytes() / stride * 3;
    std::vector<void*> blocks;
    for (int round = 0; round < 3; ++round)
    {
        // A new set for each round, because an address may rightly come back in a later round.
        // Within a round a repeated address means two owners of one block.
        std::set<void*> distinct;
        for (size_t i = 0; i < count; ++i)
        {
            void* block = pool->Allocate(100);
            ASSERT_NE(block, nullptr);
            ASSERT_TRUE(distinct.insert(block).second) << "handed out twice, round " << round;
            // Overwrites the start of the block as well, where a free block may carry list data,
            // so that data must no longer be needed once the block is out.
            std::memset(block, round + 1, 100);
            blocks.push_back(block);
        }
        EXPECT_EQ(pool->GetUsedBytes(), usedBefore + count * stride) << round;
        // A new thread frees the whole batch and ends before the count is read. The next round's
        // allocations on this thread then have to find those blocks.
        std::thread freer([&] {
            for (void* block : blocks)
                EXPECT_TRUE(pool->Free(block));
        });
        freer.join();
        EXPECT_EQ(pool->GetUsedBytes(), usedBefore) << round;
        blocks.clear();
    }
    void* block = pool->Allocate(100);
    // A fresh thread that has freed nothing to this pool yet. The two refusals come before the
    // valid free, so they run in that state.
    std::thread checker([&] {
        int local = 0;
        EXPECT_FALSE(pool->Free(&local));
        EXPECT_FALSE(pool->Free(static_cast<char*>(block) + 8));
        EXPECT_TRUE(pool->Free(block));
    });
    checker.join();
    MemoryPool::TrimAll();
    EXPECT_EQ(pool->GetUsedBytes(), usedBefore);
    EXPECT_EQ(pool->GetChunkCount(), chunksBefore);
}
