/*
 * Checks DCArray<T> as a growable array, as an untyped container that takes values through void
 * pointers, and as a described type. Table-driven tests build a fresh array per row, apply one
 * kind of call and compare size, capacity and contents. Ownership tests watch a live-object
 * counter or a stream's reference count while elements are added, moved, copied and dropped. The
 * description tests fetch a MetaClassDescription and call its operations by id, comparing the
 * results with values worked out from the element type.
 */
#include <gtest/gtest.h>

#include "core/Color.h"
#include "meta/DCArray.h"
#include "meta/MetaOperations.h"
#include "streams/DataStream.h"
#include "streams/DataStreamMemory.h"
#include "meta/ContainerTestUtil.h"

using namespace containertest;

// Capacity depends on which call grows the array. Add starts at 10 and doubles, so the 11th
// element gives 20, the 21st 40 and the 41st 80. AddElement and AddDefault start at 4 and double,
// so the 5th gives 8, the 9th 16 and the 17th 32. With no adds the capacity stays 0.
TEST(ContainerDCArray, CapacitiesAfterAdds)
{
    struct Case
    {
        const char* path;
        int adds;
        int capacity;
    };
    const Case cases[] = {
        {"Add", 1, 10},         {"Add", 10, 10},        {"Add", 11, 20},        {"Add", 21, 40},
        {"Add", 41, 80},        {"AddElement", 1, 4},   {"AddElement", 4, 4},   {"AddElement", 5, 8},
        {"AddElement", 9, 16},  {"AddDefault", 1, 4},   {"AddDefault", 17, 32}, {"Add", 0, 0},
    };
    for (const Case& c : cases)
    {
        DCArray<int> a;
        for (int i = 0; i < c.adds; ++i)
        {
            // The path is a C string, so it is wrapped in String to compare text; == on the bare
            // pointers would compare addresses.
            if (String(c.path) == "Add")
                a.Add(i);
            else if (String(c.path) == "AddElement")
                a.AddElement(a.GetSize(), nullptr, &i, nullptr);
            else
                *a.AddDefault() = i;
        }
        EXPECT_EQ(a.GetCapacity(), c.capacity) << c.path << " x" << c.adds;
        EXPECT_EQ(a.mSize, c.adds) << c.path;
        // Reading each value back shows that growth carried the earlier elements into the new
        // block in their old order.
        for (int i = 0; i < c.adds; ++i)
            EXPECT_EQ(a[i], i) << c.path << " element " << i;
    }
}

TEST(ContainerDCArray, InsertAndRemovePositions)
{
    struct Case
    {
        const char* op;
        std::vector<int> before;
        int index;
        std::vector<int> after;
    };
    // Each row is one call on a small array; 9 is the value that add and set write. A negative
    // index is not treated alike: add at -3 puts the value first, while remove and set at -1 leave
    // the array as it was.
    const Case cases[] = {
        {"add", {1, 2}, 0, {9, 1, 2}},
        {"add", {1, 2}, 1, {1, 9, 2}},
        {"add", {1, 2}, 2, {1, 2, 9}},
        {"add", {1, 2}, 7, {1, 2, 9}},   // past the end appends
        {"add", {1, 2}, -3, {9, 1, 2}},  // before the start prepends
        {"add", {}, 0, {9}},
        {"remove", {1, 2, 3}, 0, {2, 3}},
        {"remove", {1, 2, 3}, 1, {1, 3}},
        {"remove", {1, 2, 3}, 2, {1, 2}},
        {"remove", {1, 2, 3}, 5, {1, 2}}, // at or past the last removes the last
        {"remove", {1, 2, 3}, -1, {1, 2, 3}},
        {"remove", {}, 0, {}},
        {"set", {1, 2, 3}, 1, {1, 9, 3}},
        {"set", {1, 2, 3}, 3, {1, 2, 3}}, // outside the array changes nothing
        {"set", {1, 2, 3}, -1, {1, 2, 3}},
    };
    for (const Case& c : cases)
    {
        DCArray<int> a;
        for (int v : c.before)
            a.Add(v);
        // Taken after filling and before the call under test, so a remove row can compare the two.
        // Three Adds give 10, and it must still be 10 with two elements left.
        int capacity = a.GetCapacity();
        // AddElement and SetElement take the value by address, so it needs a variable of its own.
        int nine = 9;
        if (String(c.op) == "add")
            a.AddElement(c.index, nullptr, &nine, nullptr);
        else if (String(c.op) == "remove")
            a.RemoveElement(c.index);
        else
            a.SetElement(c.index, nullptr, &nine, nullptr);
        EXPECT_EQ(ByPosition<int>(a), c.after) << c.op << " at " << c.index;
        EXPECT_EQ(ByIterator<int>(a), c.after) << c.op << " at " << c.index;
        if (String(c.op) == "remove")
        {
            EXPECT_EQ(a.GetCapacity(), capacity) << "removal keeps the block";
        }
    }
}

TEST(ContainerDCArray, DefaultsForNullValues)
{
    DCArray<Color> colours;
    // A null value means a default-constructed element, not zeroed memory: a default Color has r 0
    // but alpha 1, so a zero fill would fail the alpha check.
    colours.AddElement(0, nullptr, nullptr, nullptr);
    ASSERT_EQ(colours.GetSize(), 1);
    EXPECT_EQ(colours[0].r, 0.0f);
    EXPECT_EQ(colours[0].a, 1.0f);

    DCArray<String> texts;
    String a("a");
    texts.Add(a);
    // Null replaces the stored "a" with an empty String; it does not mean "leave the element
    // alone".
    texts.SetElement(0, nullptr, nullptr, nullptr);
    EXPECT_TRUE(texts[0].empty());

    DCArray<float> floats;
    // Resize makes exactly the room asked for, 3 here, instead of following the 4 or 10 steps of
    // the adding calls. Zero and negative arguments are refused with false.
    EXPECT_TRUE(floats.Resize(3));
    EXPECT_EQ(floats.mSize, 3);
    EXPECT_EQ(floats.GetCapacity(), 3);
    EXPECT_FALSE(floats.Resize(0));
    EXPECT_FALSE(floats.Resize(-2));
}

TEST(ContainerDCArray, CopiesKeepCapacityAndAssignmentReusesTheBlock)
{
    DCArray<int> two;
    two.Add(1);
    two.Add(2);
    // The source holds two elements in a block of 10, and the copy gets 10 as well, not a block
    // trimmed to 2.
    DCArray<int> copy(two);
    EXPECT_EQ(copy.GetCapacity(), 10);
    EXPECT_EQ(ByPosition<int>(copy), (std::vector<int>{1, 2}));

    DCArray<int> three;
    three.Reserve(4);
    for (int v : {7, 8, 9})
        three.Add(v);
    DCArray<int> target;
    // Capacity 8 against the source's 4 tells the two outcomes apart: keeping 8 and the same data
    // pointer means the three elements were copied into the block already there.
    target.Reserve(8);
    int* block = target.GetData();
    target = three;
    EXPECT_EQ(target.GetCapacity(), 8);
    EXPECT_EQ(target.GetData(), block);
    EXPECT_EQ(ByPosition<int>(target), (std::vector<int>{7, 8, 9}));

    DCArray<int> small;
    // Room for 2 cannot take three elements, so this assignment needs a new block, and its size is
    // the source's capacity of 8, not its length of 3.
    small.Reserve(2);
    small = target;
    EXPECT_EQ(small.GetCapacity(), 8);
    // Self-assignment must leave the three elements in place; destroying the target's elements
    // before copying would lose the source too.
    target = target;
    EXPECT_EQ(target.GetSize(), 3);
}

TEST(ContainerDCArray, OwnedElementsAreConstructedAndDestroyedOnce)
{
    Tracked::sLive = 0;
    {
        DCArray<Tracked> a;
        // Each temporary dies at the end of its statement, so 25 live objects means one per
        // element. The adds pass capacities 10 and 20 and end at 40, so moving to a larger block
        // must neither leak nor double-destroy an element.
        for (int i = 0; i < 25; ++i)
            a.Add(Tracked(i));
        EXPECT_EQ(Tracked::sLive, 25);
        a.Add(a[3]); // a value from the array itself, across a growth
        EXPECT_EQ(a[25].mValue, 3);
        // The value lies inside the array that is about to shift. Reading it after the shift would
        // find the old a[9], value 9, in that slot, so the expected 10 proves it was taken in
        // time.
        a.AddElement(0, nullptr, &a[10], nullptr);
        EXPECT_EQ(a[0].mValue, 10);
        a.RemoveElement(0);
        // The two extra adds made 27 elements and the removal left 26, so cutting to 5 must
        // destroy 21 of them.
        a.SetSize(5);
        EXPECT_EQ(Tracked::sLive, 5);
        DCArray<Tracked> b(a);
        EXPECT_EQ(Tracked::sLive, 10);
        // Assignment swaps five old elements for five new ones, so the count stays 10. Clear then
        // destroys the five in a, and the 5 still live belong to b.
        b = a;
        a.Clear();
        EXPECT_EQ(Tracked::sLive, 5);
        // The block of 40 reached during the adds outlives both SetSize and Clear.
        EXPECT_EQ(a.GetCapacity(), 40);
    }
    EXPECT_EQ(Tracked::sLive, 0);
}

TEST(ContainerDCArray, CountedPointersMoveWithoutTouchingCounts)
{
    Ptr<DataStream> stream = CreateNullStream(Symbol("x"));
    {
        DCArray<Ptr<DataStream>> a;
        for (int i = 0; i < 30; ++i)
            a.Add(stream);
        // One reference is held by the local variable and 30 by the elements. Growing the block on
        // the way must leave no extra reference behind and drop none.
        EXPECT_EQ(stream->GetRefCount(), 31);
        a.RemoveElement(0);
        EXPECT_EQ(stream->GetRefCount(), 30);
        // An array of Ptr<DataStream> reports its elements as Ptr<PtrBase>, so the description
        // does not tell which class is pointed to.
        EXPECT_EQ(a.GetElementMetaClassDescription(), GetMetaClassDescription<Ptr<PtrBase>>());
    }
    EXPECT_EQ(stream->GetRefCount(), 1);
}

TEST(ContainerDCArray, DescriptionAndMetaOperations)
{
    MetaClassDescription* d = GetMetaClassDescription<DCArray<int>>();
    EXPECT_STREQ(d->GetName(), "DCArray<int>");
    EXPECT_TRUE(d->HasFlag(TypeFlag_Container));
    ASSERT_NE(d->mpFirstMember, nullptr);
    // Members form a linked list whose order is checked: the base class first, then mSize, then
    // mCapacity.
    EXPECT_STREQ(d->mpFirstMember->mpName, "Baseclass_ContainerInterface");
    EXPECT_EQ(d->mpFirstMember->mFlags & MemberFlag_BaseClass, uint32_t(MemberFlag_BaseClass));
    ASSERT_NE(d->mpFirstMember->mpNextMember, nullptr);
    EXPECT_STREQ(d->mpFirstMember->mpNextMember->mpName, "mSize");
    EXPECT_STREQ(d->mpFirstMember->mpNextMember->mpNextMember->mpName, "mCapacity");
    for (int id : {eMetaOpStateCrc, eMetaOpEquals, eMetaOpFromString, eMetaOpToString, eMetaOp54})
        EXPECT_NE(d->GetOperation(id), nullptr) << id;

    // Equals: capacities do not matter, lengths do.
    DCArray<int> a, b, c;
    // Blocks of 2 and 8 with the same two values isolate capacity as the only difference between a
    // and b; c will differ in length.
    a.Reserve(2);
    b.Reserve(8);
    for (int v : {1, 2})
    {
        a.Add(v);
        b.Add(v);
        c.Add(v);
    }
    c.Add(3);
    ExpectMetaEqual(d, &a, &b, true);
    ExpectMetaEqual(d, &a, &c, false);

    // StateCrc: each element's own CRC, then one added per element; empty leaves it alone.
    MetaStateCrcInfo crc;
    // A nonzero start shows that an empty array leaves the running value alone instead of
    // resetting it.
    crc.mCrc = 1234;
    DCArray<int> empty;
    EXPECT_EQ(d->GetOperation(eMetaOpStateCrc)(&empty, d, nullptr, &crc), eMetaOp_Succeed);
    EXPECT_EQ(crc.mCrc, 1234u);
    MetaClassDescription* intDesc = GetMetaClassDescription<int>();
    MetaStateCrcInfo expect;
    for (int v : {1, 2})
    {
        intDesc->GetOperation(eMetaOpStateCrc)(&v, intDesc, nullptr, &expect);
        // The increment belongs inside the loop because the next element's CRC continues from the
        // raised value; adding 2 at the end would give another result.
        expect.mCrc += 1;
    }
    MetaStateCrcInfo got;
    d->GetOperation(eMetaOpStateCrc)(&a, d, nullptr, &got);
    EXPECT_EQ(got.mCrc, expect.mCrc);

    // New gives an empty array; FromString clears.
    void* made = d->New();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(static_cast<DCArray<int>*>(made)->GetSize(), 0);
    d->Delete(made);
    // The text is not parsed: c goes from three elements to none, not to 1 and 2.
    String text("1,2");
    d->GetOperation(eMetaOpFromString)(&c, d, nullptr, &text);
    EXPECT_EQ(c.GetSize(), 0);
}

TEST(PtrPtrBaseDescription, NotSerializedWithoutMembersOrOperations)
{
    MetaClassDescription* d = GetMetaClassDescription<Ptr<PtrBase>>();
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->GetName(), "Ptr<PtrBase>");
    // The whole low byte is compared, so no other flag within those eight bits may be set.
    EXPECT_EQ(d->mFlags.load() & 0xFFu, uint32_t(TypeFlag_NotSerialized));
    EXPECT_EQ(d->mpFirstMember, nullptr);
    EXPECT_EQ(d->mpFirstOperation.load(), nullptr);
    EXPECT_EQ(d->mClassSize, uint32_t(sizeof(void*)));
}

// An element whose operation 54 counts the calls that reach it.
struct Op54Element
{
    int32_t mValue = 0;
    // User data must point to a vector of int32_t. Storing the value, not just a count, lets the
    // test see the order of the calls too.
    static int32_t Operation54(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
    {
        static_cast<std::vector<int32_t>*>(pUserData)->push_back(static_cast<Op54Element*>(pObj)->mValue);
        return eMetaOp_Succeed;
    }
};
META_DESCRIBED(Op54Element);
META_DESCRIBE(Op54Element)
{
    b.Name("Op54Element");
    b.Operation(eMetaOp54, &Op54Element::Operation54);
    b.Member("mValue", &Op54Element::mValue);
}

// Operation 54 of an array runs the element type's operation on every element in order, with
// the caller's user data, and answers 1; elements without one take the default.
TEST(ContainerDCArray, OperationFiftyFourReachesEveryElement)
{
    DCArray<Op54Element> array;
    // The values are unsorted on purpose of the check: 3, 1, 2 can only come back in that order if
    // the walk follows positions.
    for (int32_t v : {3, 1, 2})
    {
        Op54Element e;
        e.mValue = v;
        array.Add(e);
    }
    MetaClassDescription* d = GetMetaClassDescription<DCArray<Op54Element>>();
    std::vector<int32_t> seen;
    EXPECT_EQ(Meta::PerformOperation(&array, d, eMetaOp54, &seen), eMetaOp_Succeed);
    EXPECT_EQ(seen, (std::vector<int32_t>{3, 1, 2}));
    DCArray<Op54Element> empty;
    // Emptied first, so that anything found afterwards would come from the empty array's call.
    seen.clear();
    EXPECT_EQ(Meta::PerformOperation(&empty, d, eMetaOp54, &seen), eMetaOp_Succeed);
    EXPECT_TRUE(seen.empty());
    DCArray<int> plain;
    plain.Add(5);
    EXPECT_EQ(Meta::PerformOperation(&plain, GetMetaClassDescription<DCArray<int>>(), eMetaOp54, nullptr),
              eMetaOp_Succeed);
}
