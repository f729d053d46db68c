/*
 * Checks the allocator behind String buffers, which serves requests from one shared TLSF arena and
 * turns to the heap when the arena cannot. The arena, its byte counters and its lock are shared by
 * the whole process, so the tests compare against readings taken at their start instead of
 * assuming an unused arena. Each test returns what it took, and most finish with tlsf_check, which
 * returns 0 when the arena's block lists are consistent.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/CriticalSection.h"
#include "core/Heap.h"
#include "core/String.h"
#include "core/StringAllocator.h"
#include "core/Tlsf.h"

namespace
{
// Returns the number of free blocks and stores the size of the largest. The walker is a plain
// function pointer, so the lambda captures nothing and reaches the counters through the user
// pointer. The arena must already exist.
size_t CountFreeBlocks(size_t* largest)
{
    struct Counts
    {
        size_t free = 0;
        size_t largest = 0;
    } counts;
    tlsf_walk_pool(
        tlsf_get_pool(StringAllocator::GetArenaTlsf()),
        [](void*, size_t size, int used, void* user) {
            auto* c = static_cast<Counts*>(user);
            if (!used)
            {
                ++c->free;
                if (size > c->largest)
                    c->largest = size;
            }
        },
        &counts);
    *largest = counts.largest;
    return counts.free;
}

// The TLSF control structure and the pool overhead live inside the arena, so even an unused arena
// offers less than kArenaSize in one block.
size_t WholeArenaBlock()
{
    return StringAllocator::kArenaSize - tlsf_size() - tlsf_pool_overhead();
}
} // namespace

TEST(StringArena, FirstBufferCreatesTheArenaAndEverythingComesBack)
{
    void* first = StringAllocator::Allocate(17);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(StringAllocator::GetArenaTlsf(), nullptr);
    EXPECT_TRUE(StringAllocator::ArenaContains(first));
    // Block sizes are multiples of 8, so 17 bytes occupy 24.
    EXPECT_EQ(tlsf_block_size(first), 24u);
    // Strings that were alive before this test are counted here, so only the test's own blocks
    // affect the comparisons.
    const uint64_t baseline = StringAllocator::GetBytesInUse() - tlsf_block_size(first);

    std::vector<void*> buffers;
    uint64_t expected = baseline + tlsf_block_size(first);
    for (size_t size = 1; size < 2000; size += 37)
    {
        void* p = StringAllocator::Allocate(size);
        ASSERT_TRUE(StringAllocator::ArenaContains(p));
        // Usage is counted in real block sizes, not in requested ones.
        expected += tlsf_block_size(p);
        buffers.push_back(p);
    }
    EXPECT_EQ(StringAllocator::GetBytesInUse(), expected);
    const uint64_t peak = StringAllocator::GetPeakBytesInUse();
    // Earlier tests may have pushed the peak higher, so equality cannot be expected.
    EXPECT_GE(peak, expected);
    // The size passed to Free is 0 here, yet the counter must still fall by the full block size.
    for (void* p : buffers)
        StringAllocator::Free(p, 0);
    StringAllocator::Free(first, 17);
    EXPECT_EQ(StringAllocator::GetBytesInUse(), baseline);
    EXPECT_EQ(StringAllocator::GetPeakBytesInUse(), peak);
    // Only when nothing else was alive can the freed neighbours merge into a single block that
    // spans the arena.
    if (baseline == 0)
    {
        size_t largest = 0;
        EXPECT_EQ(CountFreeBlocks(&largest), 1u);
        EXPECT_EQ(largest, WholeArenaBlock());
    }
    EXPECT_EQ(tlsf_check(StringAllocator::GetArenaTlsf()), 0);
}

TEST(StringArena, WhatTheArenaCannotServeComesFromTheHeap)
{
    // Makes sure the arena exists before the readings, so that setting it up cannot disturb them.
    StringAllocator::Free(StringAllocator::Allocate(8), 8);
    const uint64_t inUse = StringAllocator::GetBytesInUse();
    const uint64_t heapBefore = Heap::GetTotalAllocated();
    // A request for kArenaSize cannot fit beside the bookkeeping, and TLSF returns null for size
    // 0. Both must still give a usable pointer without changing the arena's counter.
    for (size_t size : {StringAllocator::kArenaSize, StringAllocator::kArenaSize * 3, size_t(0)})
    {
        void* p = StringAllocator::Allocate(size);
        ASSERT_NE(p, nullptr) << size;
        EXPECT_FALSE(StringAllocator::ArenaContains(p)) << size;
        EXPECT_EQ(StringAllocator::GetBytesInUse(), inUse) << size;
        EXPECT_GT(Heap::GetTotalAllocated(), heapBefore) << size;
        StringAllocator::Free(p, size);
        EXPECT_EQ(StringAllocator::GetBytesInUse(), inUse) << size;
        EXPECT_EQ(Heap::GetTotalAllocated(), heapBefore) << size;
    }
    StringAllocator::Free(nullptr, 0);
}

TEST(StringArena, FullArenaOverflowsToTheHeapAndRecovers)
{
    std::vector<void*> buffers;
    // Fill the arena with 4 KB buffers until a buffer comes from the heap.
    for (int i = 0; i < 1000; ++i)
    {
        void* p = StringAllocator::Allocate(4096);
        ASSERT_NE(p, nullptr);
        buffers.push_back(p);
        if (!StringAllocator::ArenaContains(p))
            break;
    }
    // Confirms that the loop ended through an overflow and not by reaching its limit of 1000
    // buffers.
    ASSERT_FALSE(StringAllocator::ArenaContains(buffers.back()));
    // The list mixes arena and heap blocks; Free has to tell them apart by address.
    for (void* p : buffers)
        StringAllocator::Free(p);
    void* again = StringAllocator::Allocate(4096);
    EXPECT_TRUE(StringAllocator::ArenaContains(again));
    StringAllocator::Free(again);
    EXPECT_EQ(tlsf_check(StringAllocator::GetArenaTlsf()), 0);
}

TEST(StringArena, LockIsTheSameRecursiveSection)
{
    CriticalSection& lock = StringAllocator::GetLock();
    EXPECT_EQ(&lock, &StringAllocator::GetLock());
    EXPECT_EQ(lock.GetSpinCount(), 4000u);
    // Allocate and Free take this lock themselves, so with a non-recursive lock the test would
    // deadlock.
    ScopedCriticalSection hold(lock);
    // Allocation while holding the lock re-enters it.
    void* p = StringAllocator::Allocate(40);
    StringAllocator::Free(p);
}

TEST(StringArena, StringsFromManyThreads)
{
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            std::vector<String> texts;
            for (int i = 0; i < 2000; ++i)
            {
                // Lengths run from 16 to 315, too long for the short inline text. Each thread
                // fills with its own letter, so a block handed to two threads shows up as a wrong
                // character.
                texts.emplace_back(size_t(16 + (i * 13 + t) % 300), char('a' + t));
                if (texts.size() > 50)
                    texts.erase(texts.begin(), texts.begin() + 25);
            }
            for (const String& text : texts)
                for (char c : text)
                    ASSERT_EQ(c, char('a' + t));
        });
    for (auto& thread : threads)
        thread.join();
    // Checked only after all threads have joined, since the walk must not meet a change in
    // progress.
    EXPECT_EQ(tlsf_check(StringAllocator::GetArenaTlsf()), 0);
}
