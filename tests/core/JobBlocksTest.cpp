/*
 * Checks that job blocks come from a fixed reserve while they fit and from the heap otherwise, and
 * that one Free serves both. The count of reserve blocks in use is compared with its value at the
 * start, as other users may already hold some.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "core/Job.h"

namespace
{
TEST(JobBlocks, SmallBlocksComeFromTheReserveAndGoBack)
{
    const uint32_t before = JobBlocks::GetReserveInUse();
    void* small = JobBlocks::Allocate(16);
    void* whole = JobBlocks::Allocate(JobBlocks::kBlockSize);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(whole, nullptr);
    // The 16-byte request costs a whole reserve block, just like the full-sized one.
    EXPECT_EQ(JobBlocks::GetReserveInUse(), before + 2);
    // More than a block holds comes from the heap and leaves the reserve alone.
    void* large = JobBlocks::Allocate(JobBlocks::kBlockSize + 1);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(JobBlocks::GetReserveInUse(), before + 2);
    std::memset(whole, 0x5A, JobBlocks::kBlockSize);
    std::memset(large, 0xA5, JobBlocks::kBlockSize + 1);
    JobBlocks::Free(large);
    JobBlocks::Free(whole);
    JobBlocks::Free(small);
    JobBlocks::Free(nullptr);
    EXPECT_EQ(JobBlocks::GetReserveInUse(), before);
}

TEST(JobBlocks, PastTheReserveTheHeapServesAndEveryBlockIsItsOwn)
{
    const uint32_t before = JobBlocks::GetReserveInUse();
    const uint32_t room = JobBlocks::kBlockCount - before;
    std::vector<unsigned char*> taken;
    // The last eight requests find the reserve full.
    for (uint32_t i = 0; i < room + 8; ++i)
    {
        auto* p = static_cast<unsigned char*>(JobBlocks::Allocate(64));
        ASSERT_NE(p, nullptr);
        // The fill value repeats every 256 blocks, so the set of pointers below is what rules out
        // a block handed out twice.
        std::memset(p, int(i & 0xFF), 64);
        taken.push_back(p);
    }
    EXPECT_EQ(JobBlocks::GetReserveInUse(), JobBlocks::kBlockCount);
    EXPECT_EQ(std::set<unsigned char*>(taken.begin(), taken.end()).size(), taken.size());
    for (size_t i = 0; i < taken.size(); ++i)
        for (int b = 0; b < 64; ++b)
            ASSERT_EQ(taken[i][b], static_cast<unsigned char>(i & 0xFF)) << "block " << i;
    // Heap blocks are mixed in here; counting them as returned reserve blocks would break the
    // final comparison.
    for (unsigned char* p : taken)
        JobBlocks::Free(p);
    EXPECT_EQ(JobBlocks::GetReserveInUse(), before);
}
} // namespace
