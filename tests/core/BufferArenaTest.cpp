/*
 * Tests a global arena that hands out aligned buffers from one fixed block and turns to the
 * general heap for what does not fit. A header right before each buffer records its raw allocation
 * and its owner list, which is how a buffer can be freed, or a whole list emptied, from a pointer
 * alone. The arena has to be initialized before use and shut down after, and the tests judge it
 * mostly by its byte counters, which must return to 0. The last test runs the underlying kind of
 * heap alone, on memory of its own.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "core/BufferArena.h"
#include "core/CriticalSection.h"
#include "core/Heap.h"
#include "core/Tlsf.h"
#include "core/TlsfHeap.h"

namespace
{
// Ties the global arena to a scope, so it is shut down even when a fatal assertion leaves the test
// early. It is declared first in a test so that it is destroyed after the other locals.
struct ArenaScope
{
    ArenaScope() { BufferArena::Initialize(); }
    ~ArenaScope() { BufferArena::Shutdown(); }
};
} // namespace

TEST(BufferArena, WithoutAnArenaAllocationsFailAndReleasesDoNothing)
{
    // Shutting down with no arena present is allowed, and it gives this test a known start
    // whatever ran before it.
    BufferArena::Shutdown();
    EXPECT_FALSE(BufferArena::IsInitialized());
    EXPECT_EQ(BufferArena::Allocate(64, 16), nullptr);
    BufferArena::OwnerList owner;
    EXPECT_EQ(BufferArena::AllocateOwned(&owner, 64, 16), nullptr);
    EXPECT_EQ(owner.GetCount(), 0);
    int local = 0;
    // The pointer leads to a plain int with no header before it, so a release without an arena
    // must return before it looks at one.
    void* fake = &local;
    BufferArena::Free(nullptr);
    BufferArena::FreeAt(&fake);
    BufferArena::FreeAll(&owner);
    EXPECT_EQ(BufferArena::GetHeapBytes(), 0u);

    // The arena can be started again after a shutdown, and allocations fail again once it is gone.
    BufferArena::Initialize();
    void* buffer = BufferArena::Allocate(64, 16);
    EXPECT_NE(buffer, nullptr);
    BufferArena::Free(buffer);
    BufferArena::Shutdown();
    EXPECT_EQ(BufferArena::Allocate(64, 16), nullptr);
}

TEST(BufferArena, BuffersAreAlignedWithTheHeaderRightBefore)
{
    ArenaScope arena;
    for (size_t alignment : {size_t(1), size_t(4), size_t(8), size_t(16), size_t(32), size_t(128), size_t(4096)})
    {
        void* buffer = BufferArena::Allocate(1000, alignment);
        ASSERT_NE(buffer, nullptr) << alignment;
        // Small alignments are raised to that of the header, since the header sits directly before
        // the buffer and must be aligned as well.
        const size_t expected = alignment < alignof(BufferArena::Header) ? alignof(BufferArena::Header) : alignment;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % expected, 0u) << alignment;
        const BufferArena::Header* header = BufferArena::GetHeader(buffer);
        EXPECT_EQ(reinterpret_cast<const char*>(header) + BufferArena::kHeaderSize, buffer);
        // The raw size covers the worst case: the header plus up to alignment - 1 bytes of
        // padding. For alignment 128 that is 1000 + 128 - 1 = 1127 bytes plus the header.
        EXPECT_EQ(header->mRawSize, 1000 + expected + BufferArena::kHeaderSize - 1) << alignment;
        EXPECT_LE(header->mpRaw, reinterpret_cast<const char*>(header));
        EXPECT_LE(static_cast<char*>(buffer) + 1000, header->mpRaw + header->mRawSize);
        EXPECT_TRUE(BufferArena::InArena(header->mpRaw));
        // Filling the whole buffer would damage neighbouring bookkeeping if the layout were wrong,
        // which the Check after the loop would report.
        std::memset(buffer, 0xCD, 1000);
        BufferArena::Free(buffer);
    }
    EXPECT_EQ(BufferArena::GetTlsfUsedBytes(), 0u);
    EXPECT_EQ(BufferArena::Check(), 0);
    // An alignment that is not a power of two is refused.
    EXPECT_EQ(BufferArena::Allocate(16, 3), nullptr);
}

TEST(BufferArena, OverflowComesFromTheHeapAndIsCounted)
{
    ArenaScope arena;
    // Read after the arena exists, so that the arena's own memory does not count in the
    // comparison.
    const uint64_t heapBefore = Heap::GetTotalAllocated();
    // A request as large as the block cannot fit in it once the header and padding are added.
    void* big = BufferArena::Allocate(BufferArena::kArenaSize, 16);
    ASSERT_NE(big, nullptr);
    EXPECT_FALSE(BufferArena::InArena(BufferArena::GetHeader(big)->mpRaw));
    const size_t total = BufferArena::GetHeader(big)->mRawSize;
    EXPECT_EQ(BufferArena::GetHeapBytes(), total);
    EXPECT_EQ(BufferArena::GetHeapPeakBytes(), total);
    EXPECT_GT(Heap::GetTotalAllocated(), heapBefore);
    BufferArena::Free(big);
    EXPECT_EQ(BufferArena::GetHeapBytes(), 0u);
    // The peak is a high-water mark and stays when the bytes are released.
    EXPECT_EQ(BufferArena::GetHeapPeakBytes(), total);
    EXPECT_EQ(Heap::GetTotalAllocated(), heapBefore);
}

TEST(BufferArena, FillingTheBlockSpillsToTheHeap)
{
    ArenaScope arena;
    std::vector<void*> buffers;
    for (int i = 0; i < 20; ++i)
        buffers.push_back(BufferArena::Allocate(1024 * 1024, 128));
    size_t inArena = 0;
    for (void* buffer : buffers)
    {
        ASSERT_NE(buffer, nullptr);
        inArena += BufferArena::InArena(BufferArena::GetHeader(buffer)->mpRaw) ? 1 : 0;
    }
    // Of 20 buffers of 1 MiB each, 6 or 7 may land in the block, so at least 13 go to the heap.
    EXPECT_GE(inArena, 6u);
    EXPECT_LT(inArena, 8u);
    EXPECT_GT(BufferArena::GetHeapBytes(), 0u);
    const size_t peak = BufferArena::GetTlsfPeakBytes();
    EXPECT_GE(peak, inArena * 1024 * 1024);
    for (void* buffer : buffers)
        BufferArena::FreeAt(&buffer);
    EXPECT_EQ(BufferArena::GetHeapBytes(), 0u);
    EXPECT_EQ(BufferArena::GetTlsfUsedBytes(), 0u);
    EXPECT_EQ(BufferArena::GetTlsfPeakBytes(), peak);
}

TEST(BufferArena, OwnerListsFreeTheirBuffersTogether)
{
    ArenaScope arena;
    BufferArena::OwnerList owner;
    void* a = BufferArena::AllocateOwned(&owner, 100, 16);
    // Twice the arena size forces this buffer onto the heap, so the list mixes both sources and
    // FreeAll has to release each to the right one.
    void* b = BufferArena::AllocateOwned(&owner, BufferArena::kArenaSize * 2, 16);
    void* c = BufferArena::AllocateOwned(&owner, 300, 32);
    void* loose = BufferArena::Allocate(50, 16);
    ASSERT_TRUE(a && b && c && loose);
    EXPECT_EQ(owner.GetCount(), 3);
    // New buffers are linked in at the head, so the last one allocated is found there.
    EXPECT_EQ(owner.GetHead(), BufferArena::GetHeader(c));
    EXPECT_EQ(BufferArena::GetHeader(a)->mpOwner, &owner);
    EXPECT_EQ(BufferArena::GetHeader(loose)->mpOwner, nullptr);
    // Freeing one buffer of the list unlinks it.
    BufferArena::Free(c);
    EXPECT_EQ(owner.GetCount(), 2);
    BufferArena::FreeAll(&owner);
    EXPECT_EQ(owner.GetCount(), 0);
    EXPECT_EQ(owner.GetHead(), nullptr);
    EXPECT_EQ(BufferArena::GetHeapBytes(), 0u);
    BufferArena::Free(loose);
    EXPECT_EQ(BufferArena::GetTlsfUsedBytes(), 0u);
    EXPECT_EQ(BufferArena::Check(), 0);
}

TEST(BufferArena, FreeAllOfAnEmptyListDoesNotTakeTheLock)
{
    ArenaScope arena;
    CriticalSection* lock = BufferArena::GetLock();
    ASSERT_NE(lock, nullptr);
    std::atomic<int> stage{0};
    // The thread holds the arena's lock from stage 1 until it sees stage 2. If either FreeAll
    // below took the lock, the test would hang, because stage 2 is set after them.
    std::thread holder([&] {
        lock->Enter();
        stage = 1;
        while (stage.load() != 2)
            std::this_thread::yield();
        lock->Leave();
    });
    while (stage.load() != 1)
        std::this_thread::yield();
    BufferArena::OwnerList empty;
    BufferArena::FreeAll(&empty);
    BufferArena::FreeAll(nullptr);
    stage = 2;
    holder.join();
}

TEST(BufferArena, SharedReferenceFreesOnTheLastRelease)
{
    ArenaScope arena;
    BufferRef ref;
    void* first = BufferRef::Assign(&ref, 256, 16);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ref.mRefCount.load(), 1);
    const size_t used = BufferArena::GetTlsfUsedBytes();
    // Assigning over a held buffer releases the first one and starts again at a count of 1. Had
    // the first been kept, the used bytes would not be 0 at the end.
    void* second = BufferRef::Assign(&ref, 512, 16);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(ref.mRefCount.load(), 1);
    EXPECT_GT(BufferArena::GetTlsfUsedBytes(), used);
    // The count goes from 1 to 2 and back to 1, which keeps the buffer; the next release reaches 0
    // and frees it.
    BufferRef::AddRef(&ref);
    BufferRef::Release(&ref);
    EXPECT_EQ(ref.mpBuffer, second);
    BufferRef::Release(&ref);
    EXPECT_EQ(ref.mpBuffer, nullptr);
    EXPECT_EQ(BufferArena::GetTlsfUsedBytes(), 0u);
}

TEST(BufferArena, EightThreadsShareTheArena)
{
    ArenaScope arena;
    std::atomic<long> errors{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // The list belongs to one thread; what the threads share is the arena.
            BufferArena::OwnerList owner;
            for (int i = 0; i < 500; ++i)
            {
                // Sizes run from 64 to 200063. For i = 1 and t = 1 the size is 64 + 977 + 131 =
                // 1172.
                const size_t size = 64 + size_t((i * 977 + t * 131) % 200000);
                // Every third buffer has no owner and is freed on its own below; the others wait
                // on the list until it holds more than 10.
                unsigned char* buffer = static_cast<unsigned char*>(BufferArena::AllocateOwned(i % 3 ? &owner : nullptr, size, 64));
                if (!buffer)
                {
                    ++errors;
                    continue;
                }
                std::memset(buffer, t, size);
                if (buffer[size - 1] != t)
                    ++errors;
                if (i % 3 == 0)
                    BufferArena::Free(buffer);
                if (owner.GetCount() > 10)
                    BufferArena::FreeAll(&owner);
            }
            BufferArena::FreeAll(&owner);
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(BufferArena::GetTlsfUsedBytes(), 0u);
    EXPECT_EQ(BufferArena::GetHeapBytes(), 0u);
    EXPECT_EQ(BufferArena::Check(), 0);
}

TEST(TlsfHeap, CountsBlocksAndKnowsItsRange)
{
    std::vector<uint64_t> memory(64 * 1024 / 8);
    TlsfHeap heap(7);
    // A heap without memory refuses to allocate, and 16 bytes are too few to create one.
    EXPECT_EQ(heap.Allocate(16), nullptr);
    EXPECT_FALSE(heap.Create(memory.data(), 16));
    ASSERT_TRUE(heap.Create(memory.data(), memory.size() * 8));
    EXPECT_EQ(heap.GetSize(), memory.size() * 8);
    EXPECT_EQ(heap.GetUsedBytes(), 0u);
    void* a = heap.Allocate(100);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(heap.Contains(a));
    EXPECT_EQ(heap.GetUsedBytes(), TlsfHeap::GetBlockSizeWithOverhead(a));
    EXPECT_EQ(TlsfHeap::GetBlockSizeWithOverhead(a), TlsfHeap::GetBlockSize(a) + tlsf_alloc_overhead());
    void* b = heap.AllocateAligned(256, 300);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 256, 0u);
    const size_t both = heap.GetUsedBytes();
    EXPECT_FLOAT_EQ(heap.GetUsageFraction(), float(double(both) / double(heap.GetSize())));
    // The block may move, so from here on the old pointer is dead and grown takes its place.
    void* grown = heap.Reallocate(a, 5000);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(heap.GetUsedBytes(), TlsfHeap::GetBlockSizeWithOverhead(grown) + TlsfHeap::GetBlockSizeWithOverhead(b));
    // 1 MiB cannot fit into 64 KiB. A failed reallocation returns null and leaves the old block
    // valid, as the unchanged byte count shows.
    EXPECT_EQ(heap.Reallocate(grown, 1 << 20), nullptr);
    EXPECT_EQ(heap.GetUsedBytes(), TlsfHeap::GetBlockSizeWithOverhead(grown) + TlsfHeap::GetBlockSizeWithOverhead(b));
    // Reallocating to size 0 frees the block and also returns null, so b is the one block left to
    // free.
    EXPECT_EQ(heap.Reallocate(grown, 0), nullptr);
    heap.Free(b);
    heap.Free(nullptr);
    EXPECT_EQ(heap.GetUsedBytes(), 0u);
    EXPECT_EQ(heap.Check(), 0);
    const char* start = reinterpret_cast<const char*>(memory.data());
    EXPECT_TRUE(heap.Contains(start));
    // The range is half open: the last byte belongs to the heap, the address one past it does not.
    EXPECT_TRUE(heap.Contains(start + memory.size() * 8 - 1));
    EXPECT_FALSE(heap.Contains(start + memory.size() * 8));
    EXPECT_FALSE(heap.Contains(start - 1));
}
