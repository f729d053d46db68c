/*
 * Tests the Tlsf allocator on memory supplied by the caller. An arena holds the allocator's
 * control structure at its start and the pool directly behind it. The tests take, resize and free
 * blocks, list them through the pool walker and run the allocator's own two checks, which return 0
 * when its lists and the pool agree. Many tests end by freeing everything and expecting a single
 * block in the walk, which shows that neighbours were merged and no piece was lost.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <random>
#include <vector>

#include "core/Tlsf.h"

namespace
{
// Backing store made of 64-bit words, so its start is aligned for them. The extra word covers
// sizes that do not divide evenly: 65536 bytes give 8193 words, or 65544 bytes.
struct Arena
{
    explicit Arena(size_t bytes) : mMemory(bytes / sizeof(uint64_t) + 1) {}
    void* Data() { return mMemory.data(); }
    std::vector<uint64_t> mMemory;
};

struct Block
{
    void* ptr;
    size_t size;
    int used;
};

// Lists the blocks of a pool, free and used, in address order. The callback is a plain function
// pointer and cannot capture, so the vector travels through the user argument.
std::vector<Block> Walk(pool_t pool)
{
    std::vector<Block> blocks;
    tlsf_walk_pool(
        pool, [](void* ptr, size_t size, int used, void* user) { static_cast<std::vector<Block>*>(user)->push_back({ptr, size, used}); },
        &blocks);
    return blocks;
}

// Needs a power of two, since the mask is align - 1: for 64 it tests the low six bits.
bool TlsfIsAligned(const void* p, size_t align)
{
    return (reinterpret_cast<uintptr_t>(p) & (align - 1)) == 0;
}

constexpr size_t kArenaBytes = 64 * 1024;
} // namespace

// With 8-byte words a used block costs 8 bytes and a pool 16. The minimum block size must leave
// room for two pointers, because a free block keeps its list links in its own user area.
TEST(Tlsf, ConstantsDescribeTheLayout)
{
    EXPECT_EQ(tlsf_align_size(), sizeof(void*));
    EXPECT_EQ(tlsf_alloc_overhead(), sizeof(size_t));
    EXPECT_EQ(tlsf_pool_overhead(), 2 * tlsf_alloc_overhead());
    EXPECT_EQ(tlsf_block_size_max(), size_t(1) << 30);
    EXPECT_EQ(tlsf_block_size_min() % tlsf_align_size(), 0u);
    EXPECT_GE(tlsf_block_size_min(), 2 * sizeof(void*));
    EXPECT_GT(tlsf_size(), 0u);
}

TEST(Tlsf, FreshPoolIsOneFreeBlock)
{
    Arena arena(kArenaBytes);
    tlsf_t tlsf = tlsf_create_with_pool(arena.Data(), kArenaBytes);
    ASSERT_NE(tlsf, nullptr);
    EXPECT_EQ(tlsf_get_pool(tlsf), static_cast<char*>(arena.Data()) + tlsf_size());
    const std::vector<Block> blocks = Walk(tlsf_get_pool(tlsf));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].used, 0);
    // What remains of the arena after the control structure and two size words, one for the block
    // and one for the end marker of the pool.
    EXPECT_EQ(blocks[0].size, kArenaBytes - tlsf_size() - tlsf_pool_overhead());
    // The first block's user area starts one size word after the pool start.
    EXPECT_EQ(blocks[0].ptr, static_cast<char*>(tlsf_get_pool(tlsf)) + tlsf_alloc_overhead());
    EXPECT_EQ(tlsf_check(tlsf), 0);
    EXPECT_EQ(tlsf_check_pool(tlsf_get_pool(tlsf)), 0);
}

TEST(Tlsf, BlockSizesRoundUpToTheAlignmentAndTheMinimum)
{
    Arena arena(kArenaBytes);
    tlsf_t tlsf = tlsf_create_with_pool(arena.Data(), kArenaBytes);
    EXPECT_EQ(tlsf_block_size(nullptr), 0u);
    for (size_t request : {size_t(1), size_t(4), size_t(12), size_t(17), size_t(24), size_t(25), size_t(100), size_t(255),
                           size_t(256), size_t(1000), size_t(4097)})
    {
        void* p = tlsf_malloc(tlsf, request);
        ASSERT_NE(p, nullptr) << request;
        const size_t size = tlsf_block_size(p);
        EXPECT_GE(size, request) << request;
        EXPECT_GE(size, tlsf_block_size_min()) << request;
        EXPECT_EQ(size % tlsf_align_size(), 0u) << request;
        // Together with the checks above this fixes the size exactly. With 8-byte alignment a
        // request of 4097 must give 4104, the one multiple of 8 from 4097 up to 4104.
        EXPECT_LT(size, (request < tlsf_block_size_min() ? tlsf_block_size_min() : request) + tlsf_align_size()) << request;
        EXPECT_TRUE(TlsfIsAligned(p, tlsf_align_size())) << request;
        tlsf_free(tlsf, p);
        EXPECT_EQ(tlsf_check(tlsf), 0) << request;
    }
}

TEST(Tlsf, ZeroAndOversizedRequestsFail)
{
    Arena arena(kArenaBytes);
    tlsf_t tlsf = tlsf_create_with_pool(arena.Data(), kArenaBytes);
    EXPECT_EQ(tlsf_malloc(tlsf, 0), nullptr);
    EXPECT_EQ(tlsf_malloc(tlsf, tlsf_block_size_max()), nullptr);
    // Rounded up to the alignment this reaches the maximum, which is itself refused.
    EXPECT_EQ(tlsf_malloc(tlsf, tlsf_block_size_max() - 1), nullptr);
    // Rounding this up would wrap round to a tiny size, so it has to be caught before it is used.
    EXPECT_EQ(tlsf_malloc(tlsf, SIZE_MAX), nullptr);
    // Just below the largest block: the search rounding steps past the last list and must stop there.
    EXPECT_EQ(tlsf_malloc(tlsf, tlsf_block_size_max() - (size_t(1) << 24)), nullptr);
    EXPECT_EQ(tlsf_malloc(tlsf, tlsf_block_size_max() - 4096), nullptr);
    // The pool is smaller than the arena, as the control structure and the pool's own words are
    // taken from it.
    EXPECT_EQ(tlsf_malloc(tlsf, kArenaBytes), nullptr);
    EXPECT_EQ(tlsf_memalign(tlsf, 64, 0), nullptr);
    // The request alone is below the maximum, but with the extra room needed for aligning it no
    // longer fits.
    EXPECT_EQ(tlsf_memalign(tlsf, 64, tlsf_block_size_max() - 100), nullptr);
    EXPECT_EQ(tlsf_memalign(tlsf, 48, 16), nullptr);
    EXPECT_EQ(tlsf_check(tlsf), 0);
    EXPECT_EQ(Walk(tlsf_get_pool(tlsf)).size(), 1u);
}

TEST(Tlsf, FreeMergesNeighboursBackIntoOneBlock)
{
    Arena arena(kArenaBytes);
    tlsf_t tlsf = tlsf_create_with_pool(arena.Data(), kArenaBytes);
    const size_t whole = Walk(tlsf_get_pool(tlsf))[0].size;
    void* a = tlsf_malloc(tlsf, 100);
    void* b = tlsf_malloc(tlsf, 200);
    void* c = tlsf_malloc(tlsf, 300);
    ASSERT_TRUE(a && b && c);
    // Three used blocks and the free remainder.
    EXPECT_EQ(Walk(tlsf_get_pool(tlsf)).size(), 4u);
    // Freed in an order that merges with the next, then the previous, then both.
    tlsf_free(tlsf, b);
    EXPECT_EQ(tlsf_check(tlsf), 0);
    // a joins b, which is already free right behind it; c still keeps them apart from the
    // remainder.
    tlsf_free(tlsf, a);
    EXPECT_EQ(tlsf_check(tlsf), 0);
    EXPECT_EQ(tlsf_check_pool(tlsf_get_pool(tlsf)), 0);
    // c lies between the free a and b and the free remainder, so it has to merge on both sides.
    tlsf_free(tlsf, c);
    EXPECT_EQ(tlsf_check(tlsf), 0);
    const std::vector<Block> blocks = Walk(tlsf_get_pool(tlsf));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].size, whole);
    // Freeing null does nothing.
    tlsf_free(tlsf, nullptr);
}

// A run is blocks of one size side by side, each freed on its own like any other block; a run
// no free block can hold takes nothing.
TEST(Tlsf, RunsAreNeighbouringBlocksFreedOneByOne)
{
    Arena arena(kArenaBytes);
    tlsf_t tlsf = tlsf_create_with_pool(arena.Data(), kArenaBytes);
    const size_t whole = Walk(tlsf_get_pool(tlsf))[0].size;
    struct Row
    {
        size_t bytes;
        size_t count;
    } rows[] = {{40, 16}, {1, 5}, {56, 1}, {128, 3}};
    std::vector<void*> all;
    for (const Row& row : rows)
    {
        std::vector<void*> run(row.count, nullptr);
        ASSERT_EQ(tlsf_malloc_run(tlsf, row.bytes, row.count, run.data()), row.count) << row.bytes;
        const size_t size = tlsf_block_size(run[0]);
        // 40, 56 and 128 are already multiples of the alignment and come back unchanged, while 1
        // is raised to the minimum size.
        EXPECT_EQ(size, row.bytes < tlsf_block_size_min() ? tlsf_block_size_min() : row.bytes) << row.bytes;
        for (size_t i = 0; i < row.count; ++i)
        {
            EXPECT_EQ(tlsf_block_size(run[i]), size) << row.bytes << " " << i;
            EXPECT_TRUE(TlsfIsAligned(run[i], tlsf_align_size()));
            if (i > 0)
            {
                // Each block is followed by the size word of the next: with 8-byte words, blocks
                // of 40 start 48 bytes apart.
                EXPECT_EQ(static_cast<char*>(run[i]) - static_cast<char*>(run[i - 1]), ptrdiff_t(size + tlsf_alloc_overhead()));
            }
            // Each block gets its own value, for the comparison after all runs have been taken.
            std::memset(run[i], int(i + 1), row.bytes);
        }
        EXPECT_EQ(tlsf_check(tlsf), 0) << row.bytes;
        all.insert(all.end(), run.begin(), run.end());
    }
    // Contents stay apart: no block overlaps a neighbour.
    size_t at = 0;
    // Walks the blocks in the order they were collected and reads the last requested byte, the one
    // closest to the next block.
    for (const Row& row : rows)
        for (size_t i = 0; i < row.count; ++i, ++at)
            EXPECT_EQ(static_cast<unsigned char*>(all[at])[row.bytes - 1], i + 1) << row.bytes << " " << i;
    // Every other block first, then the rest: the pool merges back into one block.
    for (size_t i = 0; i < all.size(); i += 2)
        tlsf_free(tlsf, all[i]);
    // Checked while free and used blocks alternate, before the second pass closes the gaps.
    EXPECT_EQ(tlsf_check(tlsf), 0);
    for (size_t i = 1; i < all.size(); i += 2)
        tlsf_free(tlsf, all[i]);
    EXPECT_EQ(tlsf_check(tlsf), 0);
    ASSERT_EQ(Walk(tlsf_get_pool(tlsf)).size(), 1u);
    EXPECT_EQ(Walk(tlsf_get_pool(tlsf))[0].size, whole);

    void* none[4] = {};
    // Four blocks of 32768 bytes need 131072, twice the arena.
    EXPECT_EQ(tlsf_malloc_run(tlsf, kArenaBytes / 2, 4, none), 0u) << "no free block holds the run";
    EXPECT_EQ(none[0], nullptr);
    EXPECT_EQ(tlsf_malloc_run(tlsf, 0, 4, none), 0u);
    EXPECT_EQ(tlsf_malloc_run(tlsf, 64, 0, none), 0u);
    // The total overflows size_t, so it must be refused and not wrapped to a small number that
    // would fit.
    EXPECT_EQ(tlsf_malloc_run(tlsf, SIZE_MAX / 2, 4, none), 0u);
    EXPECT_EQ(Walk(tlsf_get_pool(tlsf)).size(), 1u) << "a refused run takes nothing";
}

TEST(Tlsf, DoubleFreeIsIgnored)
{
    Arena arena(kArenaBytes);
    tlsf_t tlsf = tlsf_create_with_pool(arena.Data(), kArenaBytes);
    void* a = tlsf_malloc(tlsf, 64);
    void* b = tlsf_malloc(tlsf, 64);
    tlsf_free(tlsf, a);
    // b is still in use behind it, so a is a separate free block at this point. Linking it into
    // the free list a second time would corrupt the list.
    tlsf_free(tlsf, a);
    EXPECT_EQ(tlsf_check(tlsf), 0);
    EXPECT_EQ(tlsf_check_pool(tlsf_get_pool(tlsf)), 0);
    tlsf_free(tlsf, b);
    EXPECT_EQ(Walk(tlsf_get_pool(tlsf)).size(), 1u);
}

// Tries 30 pairs of alignment and leading block, each in a fresh arena. Space skipped to reach an
// aligned address becomes a free block of its own, so it must be at least the minimum size; where
// it would be smaller, a later aligned address has to be used.
TEST(Tlsf, MemalignGivesAlignedBlocksWithoutTinyGaps)
{
    for (size_t align : {size_t(16), size_t(32), size_t(64), size_t(128), size_t(4096)})
    {
        for (size_t lead : {size_t(0), size_t(8), size_t(16), size_t(24), size_t(40), size_t(56)})
        {
            Arena arena(kArenaBytes);
            tlsf_t tlsf = tlsf_create_with_pool(arena.Data(), kArenaBytes);
            // A leading block shifts where the free space starts relative to the alignment.
            void* pad = lead ? tlsf_malloc(tlsf, lead) : nullptr;
            void* p = tlsf_memalign(tlsf, align, 40);
            ASSERT_NE(p, nullptr) << align << " lead " << lead;
            EXPECT_TRUE(TlsfIsAligned(p, align)) << align << " lead " << lead;
            EXPECT_GE(tlsf_block_size(p), 40u);
            // Any block before the aligned one is either used or big enough to be a free block.
            for (const Block& block : Walk(tlsf_get_pool(tlsf)))
                EXPECT_GE(block.size, tlsf_block_size_min()) << align << " lead " << lead;
            EXPECT_EQ(tlsf_check(tlsf), 0) << align << " lead " << lead;
            EXPECT_EQ(tlsf_check_pool(tlsf_get_pool(tlsf)), 0) << align << " lead " << lead;
            std::memset(p, 0x5A, 40);
            tlsf_free(tlsf, p);
            // pad is null when there is no leading block, which tlsf_free accepts.
            tlsf_free(tlsf, pad);
            EXPECT_EQ(Walk(tlsf_get_pool(tlsf)).size(), 1u);
        }
    }
    Arena arena(kArenaBytes);
    tlsf_t tlsf = tlsf_create_with_pool(arena.Data(), kArenaBytes);
    // An alignment below the allocator's own still gives its normal alignment.
    void* small = tlsf_memalign(tlsf, 4, 10);
    EXPECT_TRUE(TlsfIsAligned(small, tlsf_align_size()));
    tlsf_free(tlsf, small);
}

// Rounding address 8 up to 24 with a mask gives (8 + 23) & ~23 = 8, which is no multiple of 24, so
// such alignments are refused. The last value is a power of two and fails for its size instead.
TEST(Tlsf, MemalignRefusesAnAlignmentThatIsNotAPowerOfTwo)
{
    Arena arena(kArenaBytes);
    tlsf_t tlsf = tlsf_create_with_pool(arena.Data(), kArenaBytes);
    // The aligned search rounds with a mask: 24 or 48 would give addresses that are not multiples of them.
    for (size_t align : {size_t(24), size_t(48), size_t(100), tlsf_block_size_max()})
        EXPECT_EQ(tlsf_memalign(tlsf, align, 40), nullptr) << align;
    EXPECT_EQ(Walk(tlsf_get_pool(tlsf)).size(), 1u);
    EXPECT_EQ(tlsf_check(tlsf), 0);
}

TEST(Tlsf, ReallocGrowsInPlaceShrinksAndMoves)
{
    Arena arena(kArenaBytes);
    tlsf_t tlsf = tlsf_create_with_pool(arena.Data(), kArenaBytes);
    // Resizing null allocates.
    char* a = static_cast<char*>(tlsf_realloc(tlsf, nullptr, 100));
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 100; ++i)
        a[i] = char(i);
    // The next block is free: growth absorbs it in place.
    char* grown = static_cast<char*>(tlsf_realloc(tlsf, a, 1000));
    EXPECT_EQ(grown, a);
    EXPECT_GE(tlsf_block_size(grown), 1000u);
    char* shrunk = static_cast<char*>(tlsf_realloc(tlsf, grown, 50));
    EXPECT_EQ(shrunk, a);
    // The cut-off tail went back to the free space behind the block.
    EXPECT_LT(tlsf_block_size(shrunk), 100u);
    EXPECT_EQ(tlsf_check(tlsf), 0);
    // A used neighbour forces a move that keeps the contents.
    void* blocker = tlsf_malloc(tlsf, 64);
    ASSERT_NE(blocker, nullptr);
    char* moved = static_cast<char*>(tlsf_realloc(tlsf, shrunk, 2000));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, shrunk);
    // Just 50 bytes are compared, as the shrink to 50 gave up the rest.
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(moved[i], char(i));
    EXPECT_EQ(tlsf_check(tlsf), 0);
    // Size 0 frees.
    EXPECT_EQ(tlsf_realloc(tlsf, moved, 0), nullptr);
    tlsf_free(tlsf, blocker);
    // One block is left, so the resize to 0 really freed its block.
    EXPECT_EQ(Walk(tlsf_get_pool(tlsf)).size(), 1u);
    EXPECT_EQ(tlsf_check(tlsf), 0);
}

// A failed resize returns null and leaves the old block owned by the caller, with its contents and
// size unchanged, so the old pointer must be kept until the result is known.
TEST(Tlsf, ReallocThatCannotGrowLeavesTheBlockIntact)
{
    Arena arena(kArenaBytes);
    tlsf_t tlsf = tlsf_create_with_pool(arena.Data(), kArenaBytes);
    char* a = static_cast<char*>(tlsf_malloc(tlsf, 64));
    std::strcpy(a, "still here");
    const size_t before = tlsf_block_size(a);
    EXPECT_EQ(tlsf_realloc(tlsf, a, kArenaBytes * 2), nullptr);
    EXPECT_EQ(tlsf_realloc(tlsf, a, tlsf_block_size_max()), nullptr);
    EXPECT_EQ(tlsf_realloc(tlsf, a, SIZE_MAX), nullptr);
    EXPECT_STREQ(a, "still here");
    EXPECT_EQ(tlsf_block_size(a), before);
    EXPECT_EQ(tlsf_check(tlsf), 0);
    EXPECT_EQ(tlsf_check_pool(tlsf_get_pool(tlsf)), 0);
}

TEST(Tlsf, MisuseIsRefused)
{
    Arena arena(kArenaBytes);
    char* base = static_cast<char*>(arena.Data());
    EXPECT_EQ(tlsf_create(base + 1), nullptr);
    // Creates the control structure alone; there is nothing to allocate from until a pool is
    // added.
    tlsf_t tlsf = tlsf_create(base);
    ASSERT_NE(tlsf, nullptr);
    char* poolMemory = base + tlsf_size();
    EXPECT_EQ(tlsf_add_pool(tlsf, poolMemory + 1, 4096), nullptr);
    // Less than the 16 bytes of pool overhead plus a minimum block.
    EXPECT_EQ(tlsf_add_pool(tlsf, poolMemory, 19), nullptr);
    EXPECT_EQ(tlsf_add_pool(tlsf, poolMemory, tlsf_pool_overhead() + tlsf_block_size_min() - 1), nullptr);
    // Subtracting the overhead from 0 would wrap to a huge size, so this must not pass as a large
    // pool.
    EXPECT_EQ(tlsf_add_pool(tlsf, poolMemory, 0), nullptr);
    EXPECT_EQ(tlsf_add_pool(tlsf, poolMemory, tlsf_pool_overhead() + tlsf_block_size_max()), nullptr);
    // Nothing was added: the allocator has no memory.
    EXPECT_EQ(tlsf_malloc(tlsf, 8), nullptr);
    EXPECT_EQ(tlsf_check(tlsf), 0);
    // The smallest pool works.
    pool_t pool = tlsf_add_pool(tlsf, poolMemory, tlsf_pool_overhead() + tlsf_block_size_min());
    // The pool handle is the address of the memory that was handed in.
    ASSERT_EQ(pool, poolMemory);
    void* p = tlsf_malloc(tlsf, 1);
    EXPECT_NE(p, nullptr);
    // The one block the pool can hold is taken.
    EXPECT_EQ(tlsf_malloc(tlsf, 1), nullptr);
    // Freed first, since a pool may be removed once it is a single free block again.
    tlsf_free(tlsf, p);
    tlsf_remove_pool(tlsf, pool);
    EXPECT_EQ(tlsf_malloc(tlsf, 1), nullptr);
    EXPECT_EQ(tlsf_check(tlsf), 0);
}

// Misuse and the default walker write to standard output, not to the engine console.
TEST(Tlsf, MisuseLinesGoToStandardOutput)
{
    Arena arena(kArenaBytes);
    char* base = static_cast<char*>(arena.Data());
    const std::string align = std::to_string(tlsf_align_size());
    const std::string lowest = std::to_string(tlsf_pool_overhead() + tlsf_block_size_min());
    // The largest block size is exclusive, so the limit is one alignment step lower: with 8-byte
    // words 16 + 1073741824 - 8 = 1073741832.
    const std::string highest = std::to_string(tlsf_pool_overhead() + tlsf_block_size_max() - tlsf_align_size());

    testing::internal::CaptureStdout();
    EXPECT_EQ(tlsf_create(base + 1), nullptr);
    // Pushes buffered text out before the capture is read.
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tlsf_create: Memory must be aligned to " + align + " bytes.\n");

    tlsf_t tlsf = tlsf_create(base);
    ASSERT_NE(tlsf, nullptr);
    char* poolMemory = base + tlsf_size();
    testing::internal::CaptureStdout();
    EXPECT_EQ(tlsf_add_pool(tlsf, poolMemory + 1, 4096), nullptr);
    EXPECT_EQ(tlsf_add_pool(tlsf, poolMemory, 19), nullptr);
    std::fflush(stdout);
    // Both messages must appear in call order. Address and size are reported by different
    // messages, so each call breaks just one rule.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tlsf_add_pool: Memory must be aligned by " + align + " bytes.\n" +
                  "tlsf_add_pool: Memory size must be between " + lowest + " and " + highest + " bytes.\n");
}

// With a null callback the walker prints one line for each block: here the used block and the free
// remainder, so two lines.
TEST(Tlsf, TheDefaultWalkerPrintsEachBlockToStandardOutput)
{
    Arena arena(kArenaBytes);
    tlsf_t tlsf = tlsf_create_with_pool(arena.Data(), kArenaBytes);
    ASSERT_NE(tlsf, nullptr);
    void* used = tlsf_malloc(tlsf, 64);
    ASSERT_NE(used, nullptr);
    testing::internal::CaptureStdout();
    tlsf_walk_pool(tlsf_get_pool(tlsf), nullptr, nullptr);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("\t", 0), 0u);
    EXPECT_NE(out.find(" used size: " ), std::string::npos);
    EXPECT_NE(out.find(" free size: "), std::string::npos);
    size_t lines = 0;
    for (char c : out)
        lines += c == '\n';
    EXPECT_EQ(lines, 2u);
    tlsf_free(tlsf, used);
}

TEST(Tlsf, SeveralPoolsServeOneAllocator)
{
    Arena arena(3 * kArenaBytes);
    char* base = static_cast<char*>(arena.Data());
    tlsf_t tlsf = tlsf_create_with_pool(base, kArenaBytes);
    // The second pool starts right where the first ends. Each must still come back as its own
    // single block below, so merging may not cross from one to the other.
    pool_t second = tlsf_add_pool(tlsf, base + kArenaBytes, kArenaBytes);
    ASSERT_NE(second, nullptr);
    std::vector<void*> blocks;
    while (void* p = tlsf_malloc(tlsf, 1000))
        blocks.push_back(p);
    // The bound is 2 * 65 - 8 = 122. One pool of 65536 bytes holds at most 65 blocks of 1000, so
    // passing it takes both pools. The 8 leaves room for the control structure and the size words.
    EXPECT_GT(blocks.size(), 2 * (kArenaBytes / 1000) - 8);
    EXPECT_EQ(tlsf_check(tlsf), 0);
    for (void* p : blocks)
        tlsf_free(tlsf, p);
    EXPECT_EQ(Walk(tlsf_get_pool(tlsf)).size(), 1u);
    EXPECT_EQ(Walk(second).size(), 1u);
    // Possible here because all its blocks have been freed.
    tlsf_remove_pool(tlsf, second);
    EXPECT_EQ(tlsf_check(tlsf), 0);
}

// Runs 20000 random steps from a fixed seed, so a failure can be repeated. Every live block is
// filled with the low byte of its size; if two blocks overlapped or the allocator wrote into one,
// the pattern would no longer match.
TEST(Tlsf, RandomMixStaysConsistent)
{
    Arena arena(256 * 1024);
    tlsf_t tlsf = tlsf_create_with_pool(arena.Data(), 256 * 1024);
    std::mt19937 random(1234);
    std::vector<std::pair<unsigned char*, size_t>> live;
    for (int step = 0; step < 20000; ++step)
    {
        const unsigned op = random() % 4;
        // Values 0 and 1 allocate, 2 frees and 3 resizes. With nothing live every value allocates,
        // and all but 0 then take the aligned form.
        if (op < 2 || live.empty())
        {
            const size_t size = 1 + random() % (op == 0 ? 64 : 3000);
            // The alignment is one of 16, 32, 64, 128 or 256.
            unsigned char* p = static_cast<unsigned char*>(op == 0 ? tlsf_malloc(tlsf, size) : tlsf_memalign(tlsf, size_t(16) << (random() % 5), size));
            if (p)
            {
                std::memset(p, int(size & 0xFF), size);
                live.push_back({p, size});
            }
        }
        else
        {
            const size_t index = random() % live.size();
            // Copies of the pointer and size, so the entry can be overwritten below.
            auto [p, size] = live[index];
            for (size_t i = 0; i < size; ++i)
                ASSERT_EQ(p[i], static_cast<unsigned char>(size & 0xFF)) << "step " << step;
            if (op == 2)
            {
                tlsf_free(tlsf, p);
                // The last entry fills the gap; the order of the list has no meaning.
                live[index] = live.back();
                live.pop_back();
            }
            else
            {
                const size_t newSize = 1 + random() % 4000;
                unsigned char* q = static_cast<unsigned char*>(tlsf_realloc(tlsf, p, newSize));
                // On failure the old block stays valid, so its entry is kept as it was.
                if (q)
                {
                    // Refilled because the pattern depends on the size, which has changed.
                    std::memset(q, int(newSize & 0xFF), newSize);
                    live[index] = {q, newSize};
                }
            }
        }
        // Checks the whole pool at intervals, 207 times in all, instead of after each step.
        if (step % 97 == 0)
        {
            ASSERT_EQ(tlsf_check(tlsf), 0) << "step " << step;
            ASSERT_EQ(tlsf_check_pool(tlsf_get_pool(tlsf)), 0) << "step " << step;
        }
    }
    for (auto& entry : live)
        tlsf_free(tlsf, entry.first);
    EXPECT_EQ(Walk(tlsf_get_pool(tlsf)).size(), 1u);
}
