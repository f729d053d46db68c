/*
 * Drives the heap through its public calls and checks three things: the header below each block,
 * the running total, and the budget derived from the host's memory status. The total is shared by
 * the whole process, so tests that check it read it first and compare against that reading, not
 * against zero. Each block is freed before the final comparison. The host layer supplies injected
 * allocation failures and a replaceable memory status; an injected failure is used up by the next
 * call, while a status override has to be cleared by the test that set it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "Host/os/HostHeap.h"
#include "Host/os/HostMemoryStatus.h"
#include "core/Heap.h"
#include "core/MemoryCategory.h"

namespace
{
constexpr uint64_t MB = 1024ull * 1024ull;
constexpr uint64_t GB = 1024ull * MB;

// Works only for a power of two, where align - 1 is a mask of the low bits: for 32 the mask is 31,
// so an address ending in 0x40 passes and one ending in 0x50 leaves 16 and fails.
bool IsAligned(const void* p, size_t align)
{
    return (reinterpret_cast<uintptr_t>(p) & (align - 1)) == 0;
}
} // namespace

TEST(Heap, NullIsIgnoredByFreeAndSizeQuery)
{
    const uint64_t before = Heap::GetTotalAllocated();
    Heap::Free(nullptr);
    EXPECT_EQ(Heap::GetBlockSize(nullptr), 0u);
    EXPECT_EQ(Heap::GetTotalAllocated(), before);
}

TEST(Heap, BlocksAreAlignedWithTheHeaderBelowThem)
{
    const struct
    {
        size_t size;
        size_t align;
        // The alignment really used: requests of 0 and 4 are raised to the minimum, and 48 goes up
        // to the next power of two, 64.
        size_t expectedAlign;
    } rows[] = {
        {1, 4, Heap::kMinAlignment},   {13, 16, 16},       {100, 32, 32},   {0, 32, 32},
        {4096, 64, 64},                {7, 128, 128},      {1000, 4096, 4096},
        {24, 0, Heap::kMinAlignment},  {24, 48, 64},
    };
    for (const auto& row : rows)
    {
        void* block = Heap::Allocate(row.size, row.align);
        ASSERT_NE(block, nullptr) << "size " << row.size << " align " << row.align;
        EXPECT_TRUE(IsAligned(block, row.expectedAlign)) << "size " << row.size << " align " << row.align;
        const Heap::Header* header = Heap::GetHeader(block);
        EXPECT_EQ(reinterpret_cast<const char*>(header) + Heap::kHeaderSize, block);
        EXPECT_EQ(header->mMarker, Heap::kMarker);
        EXPECT_EQ(header->mAlignment, row.expectedAlign);
        EXPECT_EQ(header->mRawSize, Heap::GetRawSize(row.size, row.expectedAlign));
        // Spells out the sum so that GetRawSize is not only checked against itself. Size 100 at
        // alignment 32 needs 100 + 32 - 1 = 131 bytes plus the header: rounding up can skip at
        // most 31 bytes once the header has its room.
        EXPECT_EQ(header->mRawSize, row.size + row.expectedAlign + Heap::kHeaderSize - 1);
        // The header and the whole block lie inside the raw block.
        const char* raw = static_cast<const char*>(header->mpRaw);
        EXPECT_LE(raw, reinterpret_cast<const char*>(header));
        EXPECT_LE(static_cast<const char*>(block) + row.size, raw + header->mRawSize);
        // The marker is the last word below the block.
        uint32_t marker;
        std::memcpy(&marker, static_cast<const char*>(block) - 4, 4);
        // Compared with the literal, so a changed kMarker fails here even though the header check
        // above would follow it.
        EXPECT_EQ(marker, 0x8912FEDCu);
        std::memset(block, 0xAB, row.size);
        Heap::Free(block);
    }
}

TEST(Heap, RunningTotalFollowsAllocationAndRelease)
{
    const uint64_t before = Heap::GetTotalAllocated();
    void* a = Heap::Allocate(100, 32);
    void* b = Heap::Allocate(eMiscAlloc, 5000, 16);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The sizes are taken while the blocks live, since they are needed after the frees. The total
    // moves by these reported sizes, not by the 100 and 5000 asked for.
    const size_t sizeA = Heap::GetBlockSize(a);
    const size_t sizeB = Heap::GetBlockSize(b);
    EXPECT_GE(sizeA, Heap::GetRawSize(100, 32) + Heap::kHeaderSize);
    EXPECT_EQ(Heap::GetTotalAllocated(), before + sizeA + sizeB);
    EXPECT_EQ(Heap::GetUsed(-1), Heap::GetTotalAllocated(7));
    Heap::Free(a);
    EXPECT_EQ(Heap::GetTotalAllocated(), before + sizeB);
    Heap::Free(b);
    EXPECT_EQ(Heap::GetTotalAllocated(), before);
}

TEST(Heap, ReallocateOfNullAllocatesADefaultAlignedBlock)
{
    const uint64_t before = Heap::GetTotalAllocated();
    void* block = Heap::Reallocate(nullptr, 40);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(IsAligned(block, Heap::kDefaultAlignment));
    // A null block has no header to take an alignment from, so the default one enters the raw
    // size.
    EXPECT_EQ(Heap::GetHeader(block)->mRawSize, 40 + Heap::kDefaultAlignment + Heap::kHeaderSize - 1);
    EXPECT_EQ(Heap::GetHeader(block)->mMarker, Heap::kMarker);
    EXPECT_EQ(Heap::GetTotalAllocated(), before + Heap::GetBlockSize(block));
    Heap::Free(block);
    EXPECT_EQ(Heap::GetTotalAllocated(), before);
}

TEST(Heap, ReallocateKeepsContentsAlignmentAndTotal)
{
    // Mixes growing and shrinking, starting from 33 bytes. When a raw block lands at another
    // distance from the alignment, the contents must move to stay at the block's start. The byte
    // pattern i * 7 + 1 repeats only after 256 bytes, so a shift by anything but a multiple of 256
    // shows.
    const size_t sizes[] = {1, 64, 3000, 200000, 17, 5, 1 << 20, 100};
    for (size_t align : {size_t(16), size_t(32), size_t(256), size_t(4096)})
    {
        const uint64_t before = Heap::GetTotalAllocated();
        size_t size = 33;
        unsigned char* block = static_cast<unsigned char*>(Heap::Allocate(size, align));
        ASSERT_NE(block, nullptr);
        for (size_t i = 0; i < size; ++i)
            block[i] = static_cast<unsigned char>(i * 7 + 1);
        for (size_t next : sizes)
        {
            unsigned char* grown = static_cast<unsigned char*>(Heap::Reallocate(block, next));
            ASSERT_NE(grown, nullptr) << "align " << align << " to " << next;
            EXPECT_TRUE(IsAligned(grown, align)) << "align " << align << " to " << next;
            EXPECT_EQ(Heap::GetHeader(grown)->mAlignment, align);
            EXPECT_EQ(Heap::GetHeader(grown)->mMarker, Heap::kMarker);
            EXPECT_EQ(Heap::GetHeader(grown)->mRawSize, Heap::GetRawSize(next, align));
            // Going from 33 to 1 keeps one byte; going on to 64 again checks just that byte, and
            // the loop after it fills bytes 1 to 63 so that the next step knows all its contents.
            const size_t kept = size < next ? size : next;
            for (size_t i = 0; i < kept; ++i)
                ASSERT_EQ(grown[i], static_cast<unsigned char>(i * 7 + 1)) << "byte " << i << " align " << align << " to " << next;
            for (size_t i = kept; i < next; ++i)
                grown[i] = static_cast<unsigned char>(i * 7 + 1);
            block = grown;
            size = next;
            EXPECT_EQ(Heap::GetTotalAllocated(), before + Heap::GetBlockSize(block));
        }
        Heap::Free(block);
        EXPECT_EQ(Heap::GetTotalAllocated(), before);
    }
}

TEST(Heap, ExhaustionReturnsNullAndLeavesTotalAndBlockAlone)
{
    const uint64_t before = Heap::GetTotalAllocated();
    // Consumed by the Allocate right after it; the Allocate(64, 32) further down has to succeed.
    Host::HeapFailNext(1);
    EXPECT_EQ(Heap::Allocate(64, 16), nullptr);
    EXPECT_EQ(Heap::GetTotalAllocated(), before);

    char* block = static_cast<char*>(Heap::Allocate(64, 32));
    ASSERT_NE(block, nullptr);
    // Eight bytes include the terminator, which the later string comparison relies on.
    std::memcpy(block, "keep me", 8);
    const uint64_t withBlock = Heap::GetTotalAllocated();
    Host::HeapFailNext(1);
    // The result is not assigned to block: after a failure the old block still belongs to the
    // caller, who needs the pointer to free it.
    EXPECT_EQ(Heap::Reallocate(block, 100000), nullptr);
    EXPECT_STREQ(block, "keep me");
    EXPECT_EQ(Heap::GetHeader(block)->mRawSize, Heap::GetRawSize(64, 32));
    EXPECT_EQ(Heap::GetTotalAllocated(), withBlock);
    Heap::Free(block);
    EXPECT_EQ(Heap::GetTotalAllocated(), before);
}

TEST(Heap, ImpossibleSizesFailWithoutWrapping)
{
    const uint64_t before = Heap::GetTotalAllocated();
    // Wrapped, the sum SIZE_MAX - 8 + 16 + header - 1 would come out as the header size plus 6,
    // and a tiny block would pass for a huge one.
    EXPECT_EQ(Heap::Allocate(SIZE_MAX - 8, 16), nullptr);
    // This alignment is one above the highest power of two a size_t can hold, so there is nothing
    // to round it up to.
    EXPECT_EQ(Heap::Allocate(100, SIZE_MAX / 2 + 2), nullptr);
    void* block = Heap::Allocate(8, 16);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(Heap::Reallocate(block, SIZE_MAX - 4), nullptr);
    Heap::Free(block);
    EXPECT_EQ(Heap::GetTotalAllocated(), before);
}

TEST(Heap, UntrackedPrimitivesLeaveTheTotalAlone)
{
    const uint64_t before = Heap::GetTotalAllocated();
    Heap::Lock();
    void* block = Heap::AllocateUntracked(50, 32);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(IsAligned(block, 32));
    EXPECT_EQ(Heap::GetHeader(block)->mMarker, Heap::kMarker);
    // No alignment is passed: the 32 expected below has to come from the block's own header.
    block = Heap::ReallocateUntracked(block, 5000);
    ASSERT_NE(block, nullptr);
    EXPECT_GE(Heap::BlockSizeUntracked(block), Heap::GetRawSize(5000, 32) + Heap::kHeaderSize);
    // The lock is recursive: a tracked query inside it works.
    EXPECT_EQ(Heap::GetTotalAllocated(), before);
    Heap::FreeUntracked(block);
    Heap::FreeUntracked(nullptr);
    Heap::Unlock();
    EXPECT_EQ(Heap::BlockSizeUntracked(nullptr), 0u);
    EXPECT_EQ(Heap::GetTotalAllocated(), before);
}

TEST(Heap, PlaceHeaderPutsTheBlockOnTheAlignmentBelowTheSlack)
{
    // Aligning the buffer to 64 fixes its address modulo 32 at zero, so each offset below is a
    // known misalignment.
    alignas(64) unsigned char raw[512];
    EXPECT_EQ(Heap::PlaceHeader(nullptr, 32, 100), nullptr);
    for (size_t offset : {size_t(0), size_t(1), size_t(8), size_t(31), size_t(33)})
    {
        void* rawBlock = raw + offset;
        void* block = Heap::PlaceHeader(rawBlock, 32, 200);
        // The first multiple of 32 at or above rawBlock plus the header: adding 31 and clearing
        // the low five bits rounds up, and an address already on a multiple stays put.
        const uintptr_t expected = (reinterpret_cast<uintptr_t>(rawBlock) + 32 + Heap::kHeaderSize - 1) & ~uintptr_t(31);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block), expected) << "offset " << offset;
        EXPECT_GE(reinterpret_cast<uintptr_t>(block) - reinterpret_cast<uintptr_t>(rawBlock), Heap::kHeaderSize);
        EXPECT_EQ(Heap::GetHeader(block)->mpRaw, rawBlock);
        EXPECT_EQ(Heap::GetHeader(block)->mRawSize, 200u);
    }
    EXPECT_EQ(Heap::GetHeader(nullptr), nullptr);
}

// The rows follow one rule: the smaller of the two totals less 512 MB, held between 1 GB and 3 GB.
// With 2 GB physical that is 2048 - 512 = 1536 MB; with 256 MB the subtraction would go below
// zero, and the lower bound applies.
TEST(Heap, BudgetFollowsTheMemoryStatus)
{
    const struct
    {
        const char* name;
        bool queryOk;
        uint64_t physical;
        uint64_t virtualTotal;
        uint64_t budget;
    } rows[] = {
        {"16 GB physical, address space just under 2 GB", true, 16 * GB, 2 * GB - 128 * 1024, 2 * GB - 128 * 1024 - 512 * MB},
        {"1.2 GB physical", true, 1229 * MB, 128 * 1024 * GB, 1 * GB},
        {"both at 3.5 GB", true, 3584 * MB, 3584 * MB, 3 * GB},
        {"both far above 4 GB", true, 64 * GB, 128 * 1024 * GB, 0xC0000000ull},
        {"exactly 4 GB saturates", true, 4 * GB, 4 * GB, 0xC0000000ull},
        {"below 512 MB", true, 256 * MB, 4 * GB, 1 * GB},
        {"exactly 512 MB", true, 512 * MB, 4 * GB, 1 * GB},
        {"2 GB physical", true, 2 * GB, 128 * 1024 * GB, 1536 * MB},
        {"address space smaller than physical", true, 8 * GB, 3 * GB, 2560 * MB},
        {"zero totals", true, 0, 0, 1 * GB},
        {"failed query", false, 0, 0, 1 * GB},
    };
    for (const auto& row : rows)
    {
        Host::MemoryStatus status;
        status.mTotalPhysical = row.physical;
        status.mTotalVirtual = row.virtualTotal;
        EXPECT_EQ(Heap::ComputeBudget(row.queryOk ? &status : nullptr), row.budget) << row.name;

        // The same answer through the host layer's injectable status.
        Host::SetMemoryStatusOverride(status, row.queryOk);
        Host::MemoryStatus seen;
        const bool ok = Host::GetMemoryStatus(&seen);
        // Cleared before the checks, so the override does not reach later rows or tests.
        Host::ClearMemoryStatusOverride();
        EXPECT_EQ(ok, row.queryOk) << row.name;
        EXPECT_EQ(Heap::ComputeBudget(ok ? &seen : nullptr), row.budget) << row.name;
    }
}

TEST(Heap, BudgetIsFixedFromTheHostStatusAndSameForEveryCategory)
{
    Host::MemoryStatus status;
    const bool ok = Host::GetMemoryStatus(&status);
    const uint64_t budget = Heap::GetBudget(-1);
    // An override left in force by another test could make these two differ.
    EXPECT_EQ(budget, Heap::ComputeBudget(ok ? &status : nullptr));
    EXPECT_GE(budget, Heap::kBudgetMin);
    EXPECT_LE(budget, Heap::kBudgetMax);
    // Negative numbers are included: the category changes neither the budget nor the total.
    for (int32_t category = -3; category <= 23; ++category)
    {
        EXPECT_EQ(Heap::GetBudget(category), budget) << category;
        EXPECT_EQ(Heap::GetTotalAllocated(category), Heap::GetTotalAllocated(-1)) << category;
    }
}

TEST(Heap, LibraryHooksAndOperatorBackingUseTheTrackedHeap)
{
    const uint64_t before = Heap::GetTotalAllocated();
    int context = 0;
    char* block = static_cast<char*>(Heap::HookAllocate(&context, 10));
    ASSERT_NE(block, nullptr);
    // Nine digits and the terminator fill the 10-byte block exactly.
    std::memcpy(block, "123456789", 10);
    block = static_cast<char*>(Heap::HookReallocate(&context, block, 5000));
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block, "123456789");
    EXPECT_EQ(Heap::GetTotalAllocated(), before + Heap::GetBlockSize(block));
    Heap::HookFree(&context, block);
    Heap::HookFree(nullptr, nullptr);

    void* aligned = Heap::OperatorNew(24, 64);
    ASSERT_NE(aligned, nullptr);
    EXPECT_TRUE(IsAligned(aligned, 64));
    Heap::OperatorDelete(aligned);
    Heap::OperatorDelete(nullptr);
    EXPECT_EQ(Heap::GetTotalAllocated(), before);
}
