#include <gtest/gtest.h>

#include <vector>

#include "core/LinkedList.h"

namespace
{
struct Item : LinkedListNode<Item>
{
    explicit Item(int value) : mValue(value) {}
    int mValue;
};

std::vector<int> Forward(const LinkedList<Item>& list)
{
    std::vector<int> values;
    for (Item* item = list.GetHead(); item; item = item->mpNext)
        values.push_back(item->mValue);
    return values;
}

std::vector<int> Backward(const LinkedList<Item>& list)
{
    std::vector<int> values;
    for (Item* item = list.GetTail(); item; item = item->mpPrev)
        values.insert(values.begin(), item->mValue);
    return values;
}

void ExpectList(const LinkedList<Item>& list, const std::vector<int>& expected, const char* what)
{
    EXPECT_EQ(Forward(list), expected) << what;
    EXPECT_EQ(Backward(list), expected) << what;
    EXPECT_EQ(list.GetCount(), int32_t(expected.size())) << what;
    EXPECT_EQ(list.IsEmpty(), expected.empty()) << what;
    if (list.GetHead())
    {
        EXPECT_EQ(list.GetHead()->mpPrev, nullptr) << what;
    }
    if (list.GetTail())
    {
        EXPECT_EQ(list.GetTail()->mpNext, nullptr) << what;
    }
}
} // namespace

TEST(LinkedList, AddsAndInsertsInPlace)
{
    Item a(1), b(2), c(3), d(4), e(5), f(6);
    LinkedList<Item> list;
    ExpectList(list, {}, "empty");
    list.AddTail(&b);
    list.AddHead(&a);
    list.AddTail(&d);
    ExpectList(list, {1, 2, 4}, "adds");
    list.InsertAfter(&b, &c);
    ExpectList(list, {1, 2, 3, 4}, "insert after middle");
    list.InsertBefore(&a, &e);
    ExpectList(list, {5, 1, 2, 3, 4}, "insert before head");
    list.InsertAfter(&d, &f);
    ExpectList(list, {5, 1, 2, 3, 4, 6}, "insert after tail");
    EXPECT_TRUE(list.Contains(&c));
    list.Clear();
    ExpectList(list, {}, "cleared");
}

TEST(LinkedList, RemoveFixesHeadTailAndCount)
{
    const struct
    {
        const char* name;
        int remove;
        std::vector<int> after;
    } rows[] = {
        {"head", 0, {2, 3, 4}},
        {"middle", 2, {1, 2, 4}},
        {"tail", 3, {1, 2, 3}},
    };
    for (const auto& row : rows)
    {
        Item items[] = {Item(1), Item(2), Item(3), Item(4)};
        LinkedList<Item> list;
        for (Item& item : items)
            list.AddTail(&item);
        EXPECT_TRUE(list.Remove(&items[row.remove])) << row.name;
        EXPECT_EQ(items[row.remove].mpPrev, nullptr) << row.name;
        EXPECT_EQ(items[row.remove].mpNext, nullptr) << row.name;
        ExpectList(list, row.after, row.name);
    }
}

TEST(LinkedList, RemovingTheOnlyNodeEmptiesTheList)
{
    Item only(1);
    LinkedList<Item> list;
    list.AddHead(&only);
    EXPECT_TRUE(list.Remove(&only));
    EXPECT_EQ(list.GetHead(), nullptr);
    EXPECT_EQ(list.GetTail(), nullptr);
    EXPECT_EQ(list.GetCount(), 0);
}

TEST(LinkedList, RemovingAnUnlinkedNodeFails)
{
    Item a(1), b(2), loose(3);
    LinkedList<Item> list;
    list.AddTail(&a);
    list.AddTail(&b);
    EXPECT_FALSE(list.Remove(&loose));
    EXPECT_FALSE(list.Remove(nullptr));
    ExpectList(list, {1, 2}, "unchanged");
    EXPECT_TRUE(list.Remove(&a));
    EXPECT_FALSE(list.Remove(&a));
    ExpectList(list, {2}, "removed once");
}

TEST(LinkedList, RemoveHeadAndTailDrainTheList)
{
    Item items[] = {Item(1), Item(2), Item(3)};
    LinkedList<Item> list;
    for (Item& item : items)
        list.AddTail(&item);
    EXPECT_EQ(list.RemoveHead()->mValue, 1);
    EXPECT_EQ(list.RemoveTail()->mValue, 3);
    EXPECT_EQ(list.RemoveTail()->mValue, 2);
    EXPECT_EQ(list.RemoveHead(), nullptr);
    ExpectList(list, {}, "drained");
    int visits = 0;
    list.ForEach([&](Item*) { ++visits; });
    EXPECT_EQ(visits, 0);
}
