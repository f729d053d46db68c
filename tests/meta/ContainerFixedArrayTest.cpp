/*
 * Checks the fixed-size SArray and the growing DArray, neither of which is flagged as a container
 * in its description. The SArray test covers construction, copying, layout and byte-wise equality.
 * The DArray test follows capacity through growth, copying, assignment and clearing, then compares
 * its CRC with one built from the element type's own operation.
 */
#include <gtest/gtest.h>

#include "meta/DArray.h"
#include "meta/SArray.h"
#include "meta/ContainerTestUtil.h"

using namespace containertest;

TEST(ContainerSArray, ElementsInPlaceAndDescription)
{
    // Nothing is assigned before the loop, so the zeros must come from construction.
    SArray<float, 9> zeros;
    for (float f : zeros)
        EXPECT_EQ(f, 0.0f);
    // The length lives in the type alone; a stored size or a virtual table would make the object
    // larger than its elements.
    static_assert(sizeof(SArray<int, 3>) == 3 * sizeof(int));

    Tracked::sLive = 0;
    {
        // All four elements exist from the start, and the copy constructs four more, giving 8
        // until the scope ends.
        SArray<Tracked, 4> t;
        EXPECT_EQ(Tracked::sLive, 4);
        SArray<Tracked, 4> copy(t);
        EXPECT_EQ(Tracked::sLive, 8);
    }
    EXPECT_EQ(Tracked::sLive, 0);

    SArray<DCArray<int>, 14> arrays;
    for (DCArray<int>& a : arrays)
        EXPECT_EQ(a.GetSize(), 0);

    MetaClassDescription* d = GetMetaClassDescription<SArray<int, 3>>();
    EXPECT_STREQ(d->GetName(), "SArray<int,3>");
    EXPECT_FALSE(d->HasFlag(TypeFlag_Container));
    EXPECT_FALSE(d->HasFlag(TypeFlag_NoBlock));
    EXPECT_EQ(d->mpFirstMember, nullptr);
    EXPECT_EQ(d->mClassSize, sizeof(SArray<int, 3>));

    // The default equality compares the bytes.
    SArray<int, 4> a, b;
    for (int i = 0; i < 4; ++i)
        a[i] = b[i] = i + 1;
    MetaClassDescription* d4 = GetMetaClassDescription<SArray<int, 4>>();
    EXPECT_TRUE(Meta::Equals(&a, &b, d4));
    b[2] = 0;
    EXPECT_FALSE(Meta::Equals(&a, &b, d4));
    void* made = d4->New();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ((*static_cast<SArray<int, 4>*>(made))[3], 0);
    d4->Delete(made);
}

TEST(ContainerDArray, GrowthCopiesAndAssignment)
{
    DArray<int> a;
    a.Add(1);
    // The first block holds 8 and growth doubles it: the 9th element gives 16, the 17th gives 32.
    EXPECT_EQ(a.GetCapacity(), 8);
    for (int i = 2; i <= 9; ++i)
        a.Add(i);
    EXPECT_EQ(a.GetCapacity(), 16);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(a[i], i + 1);
    // Eight more adds take the size from 9 to 17, so the last one grows the block from 16 while
    // its argument refers into the old one. The value 1 in a[16] shows it was read before that
    // block went away.
    for (int i = 10; i <= 17; ++i)
        a.Add(a[0]); // a value from the block that growth replaces
    EXPECT_EQ(a.GetCapacity(), 32);
    EXPECT_EQ(a[16], 1);

    DArray<int> emptyBig;
    emptyBig.Reserve(8);
    // An empty source gives a copy with no block at all, despite its reserve of 8. With one
    // element, as below, the copy takes the full capacity of 8.
    DArray<int> copyOfEmpty(emptyBig);
    EXPECT_EQ(copyOfEmpty.GetCapacity(), 0);
    EXPECT_EQ(copyOfEmpty.mpStorage, nullptr);

    DArray<int> one;
    one.Reserve(8);
    one.Add(4);
    DArray<int> copyOfOne(one);
    EXPECT_EQ(copyOfOne.GetCapacity(), 8);
    EXPECT_EQ(copyOfOne[0], 4);

    DArray<int> blockless;
    DArray<int> none;
    // Neither side has a block here, so the assignment must cope with null storage and allocate
    // nothing.
    blockless = none;
    EXPECT_EQ(blockless.GetCapacity(), 0);
    blockless = one;
    EXPECT_EQ(blockless.GetSize(), 1);
    EXPECT_EQ(blockless[0], 4);
    one.Clear();
    EXPECT_EQ(one.GetSize(), 0);
    EXPECT_EQ(one.GetCapacity(), 8);

    MetaClassDescription* d = GetMetaClassDescription<DArray<bool>>();
    EXPECT_STREQ(d->GetName(), "DArray<bool>");
    EXPECT_FALSE(d->HasFlag(TypeFlag_Container));
    ASSERT_NE(d->mpFirstMember, nullptr);
    EXPECT_STREQ(d->mpFirstMember->mpName, "mSize");
    EXPECT_STREQ(d->mpFirstMember->mpNextMember->mpName, "mCapacity");

    // StateCrc adds nothing between elements.
    DArray<bool> flags;
    flags.Add(true);
    flags.Add(false);
    MetaClassDescription* boolDesc = GetMetaClassDescription<bool>();
    MetaStateCrcInfo expect, got;
    // Unlike DCArray, the expected value is just the element CRCs chained one after another, with
    // no increment.
    for (bool v : {true, false})
        boolDesc->GetOperation(eMetaOpStateCrc)(&v, boolDesc, nullptr, &expect);
    EXPECT_EQ(d->GetOperation(eMetaOpStateCrc)(&flags, d, nullptr, &got), eMetaOp_Succeed);
    EXPECT_EQ(got.mCrc, expect.mCrc);
}
