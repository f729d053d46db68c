/*
 * Covers small memory helpers: category names, task ids, overlapping copies and a linear heap. The
 * heap hands out memory by bumping through pages, and its objects are destroyed together on Reset
 * or when the heap goes away, which the tests follow with a live-object counter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/LinearHeap.h"
#include "core/Heap.h"
#include "core/MemoryCategory.h"
#include "core/TaskOwner.h"

TEST(MemoryCategory, NamesFollowTheTable)
{
    // Known values run from -1 to 22. The rows just outside and the two extremes must take the
    // fallback name, so the index has to be checked before the table is read.
    const struct
    {
        int32_t category;
        const char* name;
    } rows[] = {
        {-3, "Unknown alloc type"}, {-2, "Unknown alloc type"}, {-1, "eErrorAlloc"}, {0, "eLuaAlloc"},
        {1, "eGraphicsAlloc"},      {7, "eStringAlloc"},        {8, "eUnknownCachedResource"},
        {14, "ePropertySet"},       {21, "eMiscAlloc"},         {22, "eOverhead"},  {23, "Unknown alloc type"},
        {INT32_MIN, "Unknown alloc type"}, {INT32_MAX, "Unknown alloc type"},
    };
    for (const auto& row : rows)
        EXPECT_STREQ(GetMemoryCategoryName(row.category), row.name) << row.category;
    EXPECT_EQ(eOverhead, 22);
    EXPECT_EQ(eErrorAlloc, -1);
}

TEST(TaskOwner, StartsAtZeroAndCopiesItsId)
{
    TaskOwner owner;
    EXPECT_EQ(owner.mTaskID, 0u);
    EXPECT_FALSE(owner.IsTaskActive());
    owner.mTaskID = 42;
    TaskOwner copy(owner);
    EXPECT_EQ(copy.mTaskID, 42u);
    TaskOwner assigned;
    assigned = owner;
    EXPECT_EQ(assigned.mTaskID, 42u);
}

TEST(CorePieces, NullPointerAndOverlappingCopies)
{
    int value = 5;
    // Starts non-null, so the null read below has to come from the call.
    void* slot = &value;
    EXPECT_EQ(ConstructNullPointer(&slot), &slot);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(ConstructNullPointer(nullptr), nullptr);
    EmptyFunction();

    char text[] = "abcdefgh";
    // Source and target overlap: "abcde" moves to index 2 and gives "ab" + "abcde" + "h". A plain
    // forward byte loop would reread its own output and give "abababah".
    CopyBytes(text + 2, text, 5);
    EXPECT_STREQ(text, "ababcdeh");
    // The same overlap the other way: "abcde" moves back to index 0 and "deh" stays behind it.
    CopyBytes(text, text + 2, 5);
    EXPECT_STREQ(text, "abcdedeh");
    // Null pointers are accepted when the length is 0.
    CopyBytes(nullptr, nullptr, 0);
}

namespace
{
// Counts live objects through an outside pointer. A copy would not add to the count but its
// destructor would subtract, so objects must be built in place.
struct Counted
{
    explicit Counted(int* counter) : mpCounter(counter) { ++*mpCounter; }
    ~Counted() { --*mpCounter; }
    int* mpCounter;
};
} // namespace

TEST(LinearHeap, PagesHaveAtLeastTheMinimumSizeAndCountUp)
{
    LinearHeap heap(1024, eMiscAlloc);
    LinearHeap::Page* first = heap.AllocatePage(10);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->mDataSize, 1024);
    EXPECT_EQ(first->mIndex, 0);
    LinearHeap::Page* second = heap.AllocatePage(5000);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->mDataSize, 5000);
    EXPECT_EQ(second->mIndex, 1);
    EXPECT_EQ(first->mpNext, second);
    EXPECT_EQ(heap.GetPageCount(), 2);
    // 1024 + 5000: the total covers the data sizes and leaves out page headers.
    EXPECT_EQ(heap.GetTotalPageBytes(), 6024u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(second->Data()) % 32, 0u);
}

TEST(LinearHeap, BumpsThroughPagesAndFreesEverythingAtOnce)
{
    // Read before the heap exists and compared after its scope ends, so a page that is not given
    // back shows up.
    const uint64_t before = Heap::GetTotalAllocated();
    // Declared outside the heap's scope because the heap's destructor still runs object
    // destructors that write to it.
    int live = 0;
    {
        LinearHeap heap(256);
        char* a = static_cast<char*>(heap.Allocate(3));
        char* b = static_cast<char*>(heap.Allocate(10));
        ASSERT_TRUE(a && b);
        EXPECT_EQ(b - a, 8) << "requests start on the allocation alignment";
        EXPECT_EQ(heap.GetPageCount(), 1);
        // Too big for the rest of the page: a new page.
        void* c = heap.Allocate(250);
        EXPECT_EQ(heap.GetPageCount(), 2);
        // Larger than the minimum: a page of its own size.
        void* d = heap.Allocate(1000);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(heap.GetPageCount(), 3);
        std::memset(c, 1, 250);
        std::memset(d, 2, 1000);
        Counted* objects[3];
        for (Counted*& object : objects)
            object = heap.New<Counted>(&live);
        EXPECT_EQ(live, 3);
        // Reset destroys the objects and reuses the pages.
        heap.Reset();
        EXPECT_EQ(live, 0);
        const int32_t pages = heap.GetPageCount();
        // After Reset the bump pointer is back at the start of the first page, so the first
        // request gets the same address as a.
        EXPECT_EQ(heap.Allocate(3), a);
        EXPECT_EQ(heap.GetPageCount(), pages);
        heap.New<Counted>(&live);
        EXPECT_EQ(live, 1);
        // An alignment of 3 is not a power of two, and the request gets null.
        EXPECT_EQ(heap.Allocate(16, 3), nullptr);
    }
    // The one object made after Reset was destroyed by the heap's destructor.
    EXPECT_EQ(live, 0);
    EXPECT_EQ(Heap::GetTotalAllocated(), before);
}
