// The engine's xorshift128 generator: the standard sequence, seeding, and value copies.
#include <gtest/gtest.h>

#include "core/XorShift128.h"

namespace
{
TEST(XorShift128Test, DefaultSequenceIsTheStandardOne)
{
    XorShift128 random;
    EXPECT_EQ(random.Next(), 3701687786u);
    EXPECT_EQ(random.Next(), 458299110u);
    EXPECT_EQ(random.Next(), 2500872618u);
}

// A zero word after the first becomes the word before it times the first word: 2, 0, 7, 0 gives 2
// * 2 = 4, keeps 7, then 7 * 2 = 14. Nonzero words stay as given.
TEST(XorShift128Test, SeedingDerivesZeroWordsFromTheFirst)
{
    const struct
    {
        uint32_t p, q, r, s;
        uint32_t x, y, z, w;
    } rows[] = {
        {3, 0, 0, 0, 3, 9, 27, 81},
        {3, 5, 0, 0, 3, 5, 15, 45},
        {2, 0, 7, 0, 2, 4, 7, 14},
        {1, 2, 3, 4, 1, 2, 3, 4},
        {0x10000, 0, 0, 0, 0x10000, 0, 0, 0}, // products wrap
    };
    for (const auto& row : rows)
    {
        XorShift128 random(row.p, row.q, row.r, row.s);
        EXPECT_EQ(random.x, row.x) << row.p;
        EXPECT_EQ(random.y, row.y) << row.p;
        EXPECT_EQ(random.z, row.z) << row.p;
        EXPECT_EQ(random.w, row.w) << row.p;
    }
}

// Zero times zero is zero, so seeding cannot repair this state, and shifts and xors of zeros never
// leave it.
TEST(XorShift128Test, AllZeroSeedStaysZero)
{
    XorShift128 random;
    random.Seed(0, 0, 0, 0);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(random.Next(), 0u) << i;
}

TEST(XorShift128Test, CopiesProduceTheSameSequence)
{
    XorShift128 random(12345, 0, 0, 0);
    // Advances once before copying, so the copies must carry the current state and not just the
    // seed.
    random.Next();
    XorShift128 copy = random;
    XorShift128 assigned;
    assigned = random;
    for (int i = 0; i < 50; ++i)
    {
        const uint32_t value = random.Next();
        EXPECT_EQ(copy.Next(), value);
        EXPECT_EQ(assigned.Next(), value);
    }
}
} // namespace
