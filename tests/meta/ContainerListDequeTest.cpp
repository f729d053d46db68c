/*
 * Drives List and Deque through the container interface that reflection uses: void pointers for
 * values, int positions and an external iterator. The tests change a container by position, then
 * compare its contents through both position access and the iterator, so the two views must agree.
 * Out-of-range positions, negative positions and null values are exercised on purpose, and the two
 * containers answer some of them differently. Tracked elements count constructions against
 * destructions through a shared static counter, which a test resets to zero before using it.
 */
#include <gtest/gtest.h>

#include "meta/Deque.h"
#include "meta/List.h"
#include "meta/ContainerTestUtil.h"

using namespace containertest;

namespace
{
// Builds through push_back rather than AddElement, so the starting contents do not depend on the
// interface calls under test.
List<int> ListOf(std::initializer_list<int> values)
{
    List<int> l;
    for (int v : values)
        l.push_back(v);
    return l;
}
} // namespace

TEST(ContainerList, EmptyList)
{
    List<int> l;
    EXPECT_EQ(l.GetSize(), 0);
    // Position 0 is already past the end of an empty list, so the answer is null rather than an
    // element.
    EXPECT_EQ(l.GetElement(0), nullptr);
    ContainerIterator it;
    l.IteratorBegin(it);
    EXPECT_TRUE(l.IteratorAtEnd(it));
    EXPECT_FALSE(l.IteratorNext(it));
    EXPECT_EQ(l.IteratorGetElement(it), nullptr);
    // The iterator's state belongs to whoever called IteratorBegin, and has to be given back
    // through the iterator's own deleter, even when there was nothing to visit.
    it.mpDeleter(it.mpState);
    l.RemoveElement(0);
    int w = 5;
    l.SetElement(0, nullptr, &w, nullptr);
    EXPECT_EQ(l.GetSize(), 0);
    // The name is just the position written as text. It is not checked against the size, so an
    // empty list still names position 7.
    EXPECT_EQ(l.GetElementName(7), "7");
}

// Each row is one operation on a fresh list, with 9 as the new value or null to ask for the
// default, 0. A negative index acts on the first node for add and remove: adding at -4 to {1, 2}
// gives {9, 1, 2}. At or past the end, add appends while set and remove change nothing.
TEST(ContainerList, PositionalChanges)
{
    struct Case
    {
        const char* op;
        std::initializer_list<int> before;
        int index;
        bool nullValue;
        std::vector<int> after;
    };
    const Case cases[] = {
        {"add", {1, 2}, 5, false, {1, 2, 9}},   // past the end appends
        {"add", {1, 2}, 0, false, {9, 1, 2}},
        {"add", {1, 2}, 1, false, {1, 9, 2}},
        {"add", {1, 2}, -4, false, {9, 1, 2}},
        {"add", {1, 2}, 1, true, {1, 0, 2}},
        {"set", {1, 2, 3}, 1, false, {1, 9, 3}},
        {"set", {1, 2, 3}, 1, true, {1, 0, 3}},
        {"set", {1, 2, 3}, 0, false, {9, 2, 3}},
        {"set", {1, 2, 3}, 3, false, {1, 2, 3}}, // past the end: refused
        {"remove", {1, 2, 3}, 2, false, {1, 2}},
        {"remove", {1, 2, 3}, 0, false, {2, 3}},
        {"remove", {1, 2, 3}, 3, false, {1, 2, 3}},
        {"remove", {1, 2, 3}, -1, false, {2, 3}}, // a negative index is the first node
    };
    for (const Case& c : cases)
    {
        List<int> l = ListOf(c.before);
        int nine = 9;
        const void* value = c.nullValue ? nullptr : &nine;
        if (String(c.op) == "add")
            l.AddElement(c.index, nullptr, value, nullptr);
        else if (String(c.op) == "set")
            l.SetElement(c.index, nullptr, value, nullptr);
        else
            l.RemoveElement(c.index);
        // Position access and iteration are checked separately, since a bad link could show in one
        // and not in the other.
        EXPECT_EQ(ByPosition<int>(l), c.after) << c.op << " at " << c.index;
        EXPECT_EQ(ByIterator<int>(l), c.after) << c.op << " at " << c.index;
    }
}

TEST(ContainerList, IteratorNamesAndSetWithOwnElement)
{
    List<int> l = ListOf({10, 20, 30});
    ContainerIterator it;
    l.IteratorBegin(it);
    // Two steps from the first node reach position 2, which is why the name is "2" and the value
    // 30.
    l.IteratorNext(it);
    l.IteratorNext(it);
    EXPECT_EQ(l.IteratorGetElementName(it), "2");
    EXPECT_EQ(*static_cast<int*>(l.IteratorGetElement(it)), 30);
    // A list has no keys, so the key is null even on a valid element.
    EXPECT_EQ(l.IteratorGetKey(it), nullptr);
    // Reset takes the same iterator back to the first node without a new IteratorBegin, so there
    // is still one state to delete.
    l.IteratorReset(it);
    EXPECT_EQ(*static_cast<int*>(l.IteratorGetElement(it)), 10);
    it.mpDeleter(it.mpState);

    // Setting an element to its own value keeps it.
    l.SetElement(1, nullptr, l.GetElement(1), nullptr);
    EXPECT_EQ(ByPosition<int>(l), (std::vector<int>{10, 20, 30}));
    l.Clear();
    EXPECT_EQ(l.GetSize(), 0);
}

TEST(ContainerList, OwnedElementsAndMetaOperations)
{
    // The counter is static and shared by every test that uses Tracked, so it starts from zero
    // here.
    Tracked::sLive = 0;
    {
        List<Tracked> l;
        for (int i = 0; i < 5; ++i)
            l.AddElement(i, nullptr, nullptr, nullptr);
        EXPECT_EQ(Tracked::sLive, 5);
        // Setting leaves the count at 5, removing brings it to 4, and copying the list adds 4
        // more, which makes the 8 expected below. Leaving the block must destroy both lists'
        // elements.
        l.SetElement(2, nullptr, l.GetElement(3), nullptr);
        l.RemoveElement(0);
        List<Tracked> copy(l);
        EXPECT_EQ(Tracked::sLive, 8);
    }
    EXPECT_EQ(Tracked::sLive, 0);

    MetaClassDescription* d = GetMetaClassDescription<List<int>>();
    EXPECT_STREQ(d->GetName(), "List<int>");
    EXPECT_TRUE(d->HasFlag(TypeFlag_Container));
    EXPECT_STREQ(d->mpFirstMember->mpName, "Baseclass_ContainerInterface");
    EXPECT_EQ(d->mpFirstMember->mpNextMember, nullptr);

    List<int> a = ListOf({1, 2}), b = ListOf({1, 2}), c = ListOf({1, 3});
    ExpectMetaEqual(d, &a, &b, true);
    ExpectMetaEqual(d, &a, &c, false);

    // StateCrc counts nothing of its own: only the elements' CRCs.
    MetaStateCrcInfo empty;
    // A non-zero start shows that an empty list leaves the running CRC alone; starting from 0
    // could not tell that apart from a reset.
    empty.mCrc = 77;
    List<int> none;
    EXPECT_EQ(d->GetOperation(eMetaOpStateCrc)(&none, d, nullptr, &empty), eMetaOp_Succeed);
    EXPECT_EQ(empty.mCrc, 77u);
    MetaClassDescription* intDesc = GetMetaClassDescription<int>();
    MetaStateCrcInfo expect, got;
    for (int v : {1, 2})
        intDesc->GetOperation(eMetaOpStateCrc)(&v, intDesc, nullptr, &expect);
    d->GetOperation(eMetaOpStateCrc)(&a, d, nullptr, &got);
    EXPECT_EQ(got.mCrc, expect.mCrc);
}

TEST(ContainerDeque, PositionalAccessAndChanges)
{
    Deque<int> q;
    EXPECT_EQ(q.GetSize(), 0);
    EXPECT_EQ(q.GetElement(0), nullptr);
    q.RemoveElement(0);
    for (int v : {1, 2, 3})
        q.AddElement(0, nullptr, &v, nullptr); // appends whatever the index
    EXPECT_EQ(*static_cast<int*>(q.GetElement(1)), 2);
    EXPECT_EQ(q.GetElementName(1), "1");
    EXPECT_EQ(ByIterator<int>(q), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(q.GetElement(3), nullptr);
    // Reading at a negative position gives the first element, yet removing at -1 further down
    // changes nothing. List differs there: its RemoveElement(-1) drops the first node.
    EXPECT_EQ(*static_cast<int*>(q.GetElement(-2)), 1);
    q.RemoveElement(0);
    EXPECT_EQ(ByPosition<int>(q), (std::vector<int>{2, 3}));
    q.AddElement(0, nullptr, nullptr, nullptr);
    EXPECT_EQ(ByPosition<int>(q), (std::vector<int>{2, 3, 0}));
    int nine = 9;
    q.SetElement(1, nullptr, &nine, nullptr);
    // Position 5 is past the three elements, so this one is ignored and only position 1 becomes 9.
    q.SetElement(5, nullptr, &nine, nullptr);
    EXPECT_EQ(ByPosition<int>(q), (std::vector<int>{2, 9, 0}));
    q.RemoveElement(7);
    q.RemoveElement(-1);
    EXPECT_EQ(q.GetSize(), 3);
    q.Clear();
    EXPECT_EQ(q.GetSize(), 0);

    Deque<int*> pointers;
    // A null value for a pointer element stores a null pointer. GetElement still returns the
    // address of that slot, hence the int** cast.
    pointers.AddElement(0, nullptr, nullptr, nullptr);
    EXPECT_EQ(*static_cast<int**>(pointers.GetElement(0)), nullptr);
    EXPECT_EQ(pointers.GetElementMetaClassDescription(), nullptr);

    Tracked::sLive = 0;
    {
        Deque<Tracked> t;
        for (int i = 0; i < 100; ++i)
            t.AddElement(0, nullptr, nullptr, nullptr);
        // Removing from the middle has to shift neighbours by assignment or copy, and exactly one
        // element may disappear from the count.
        t.RemoveElement(50);
        EXPECT_EQ(Tracked::sLive, 99);
    }
    EXPECT_EQ(Tracked::sLive, 0);
}

TEST(ContainerList, TextElementsThroughTheContainerInterface)
{
    // A list of texts as reflection edits it: null values store the empty text, an index at or
    // past the end appends (add) or changes nothing (set, remove).
    List<String> l;
    ContainerInterface& c = l;
    const String a("a"), b("b");
    // The list goes from {a} to {"", a} to {"", b, a}. The set and removes that follow use
    // positions 3 and 9, outside those three elements, so nothing changes.
    c.AddElement(3, nullptr, &a, nullptr);
    c.AddElement(0, nullptr, nullptr, nullptr);
    c.AddElement(1, nullptr, &b, nullptr);
    c.SetElement(3, nullptr, &b, nullptr);
    c.RemoveElement(3);
    c.RemoveElement(9);
    ASSERT_EQ(c.GetSize(), 3);
    EXPECT_EQ(*static_cast<String*>(c.GetElement(0)), String());
    EXPECT_EQ(*static_cast<String*>(c.GetElement(1)), b);
    EXPECT_EQ(*static_cast<String*>(c.GetElement(2)), a);
    c.SetElement(2, nullptr, nullptr, nullptr);
    EXPECT_EQ(*static_cast<String*>(c.GetElement(2)), String());
    c.RemoveElement(1);
    ASSERT_EQ(c.GetSize(), 2);
    EXPECT_EQ(*static_cast<String*>(c.GetElement(1)), String());
}
