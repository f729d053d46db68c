/*
 * Checks that LocalizationRegistry hands out flag indices 0 to 23, keeps its two maps in step and
 * gives a new flag the lowest free index. Each test fills its own empty registry through AddFlag
 * or AddFlags, then looks at the results and the maps.
 */
#include <gtest/gtest.h>

#include <string>

#include "meta/LocalizationRegistry.h"

namespace {

Symbol Flag(int i)
{
    return Symbol(("flag" + std::to_string(i)).c_str());
}

} // namespace

TEST(LocalizationRegistry, TwentyFourFlagsThenNoMore)
{
    LocalizationRegistry registry;
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(registry.AddFlag(Flag(i)), i);
    EXPECT_EQ(registry.AddFlag(Flag(24)), -1);
    EXPECT_EQ(registry.mFlagIndexMap.size(), 24u);
    EXPECT_EQ(registry.mFlagIndexMapReverse.size(), 24u);
    EXPECT_FALSE(registry.Contains(Flag(24)));
    EXPECT_EQ(registry.GetIndex(Flag(7)), 7);
    EXPECT_EQ(registry.GetFlagName(7), Flag(7));
    EXPECT_EQ(registry.GetIndex(Flag(99)), -1);
    EXPECT_TRUE(registry.GetFlagName(24).IsEmpty());
}

TEST(LocalizationRegistry, ReusesTheLowestFreeIndex)
{
    LocalizationRegistry registry;
    for (int i = 0; i < 8; ++i)
        registry.AddFlag(Flag(i));
    registry.RemoveIndex(5);
    EXPECT_FALSE(registry.Contains(Flag(5)));
    EXPECT_TRUE(registry.GetFlagName(5).IsEmpty());
    registry.RemoveIndex(2);
    // Indices 5 and 2 were freed in that order, yet 2 is reused first. With both gaps filled, the
    // next index is 8, after 0 to 7.
    EXPECT_EQ(registry.AddFlag(Symbol("new")), 2);
    EXPECT_EQ(registry.AddFlag(Symbol("newer")), 5);
    EXPECT_EQ(registry.AddFlag(Symbol("newest")), 8);
    registry.RemoveIndex(40); // unknown: nothing happens
    EXPECT_EQ(registry.mFlagIndexMap.size(), 9u);
}

TEST(LocalizationRegistry, AddFlagsReportsAddedAndFailure)
{
    LocalizationRegistry registry;
    // Starts as true, so the call has to clear it when it adds nothing.
    bool added = true;
    EXPECT_TRUE(registry.AddFlags(Set<Symbol>(), added));
    EXPECT_FALSE(added);
    Set<Symbol> two;
    two.insert(Flag(0));
    two.insert(Flag(1));
    EXPECT_TRUE(registry.AddFlags(two, added));
    EXPECT_TRUE(added);
    Set<Symbol> one;
    one.insert(Flag(0));
    EXPECT_TRUE(registry.AddFlags(one, added));
    EXPECT_FALSE(added); // already present
    Set<Symbol> many;
    for (int i = 0; i < 30; ++i)
        many.insert(Flag(i));
    // Flags 0 and 1 are present already, so 22 of the 30 fit and 6 do not. The call fails, but
    // what fitted stays and added is true.
    EXPECT_FALSE(registry.AddFlags(many, added));
    EXPECT_TRUE(added);
    EXPECT_EQ(registry.mFlagIndexMap.size(), 24u);
    registry.Clear();
    EXPECT_TRUE(registry.mFlagIndexMap.empty());
    EXPECT_TRUE(registry.mFlagIndexMapReverse.empty());
}
