/*
 * Checks a per-thread bump allocator and the scratch buffer that draws on it. A thread installs a
 * record through SetThreadFastTempStack, and the static FastTempStack calls then work on that
 * record: Create gives it a buffer, Allocate moves a mark upward, FreeToMark moves it back, and
 * Destroy releases the buffer. ScratchBuffer takes its memory from this stack when the request
 * fits and from the heap otherwise.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "core/FastTempStack.h"
#include "core/Heap.h"
#include "core/ScratchBuffer.h"

namespace
{
// Installs a record for the calling thread for the test's duration.
struct ThreadRecord
{
    explicit ThreadRecord(int32_t size)
    {
        // The record goes in before Create, which works on the calling thread's record and makes
        // nothing when there is none.
        SetThreadFastTempStack(&mRecord);
        FastTempStack::Create(size);
    }
    ~ThreadRecord()
    {
        // The order matters: Destroy needs the record still installed to find the buffer, and the
        // thread's pointer must be cleared before mRecord goes away with this object.
        FastTempStack::Destroy();
        SetThreadFastTempStack(nullptr);
    }
    FastTempStack mRecord;
};
} // namespace

TEST(FastTempStack, WithoutARecordEverythingAnswersNothing)
{
    SetThreadFastTempStack(nullptr);
    FastTempStack::Create(1024);
    EXPECT_FALSE(FastTempStack::HasStack());
    EXPECT_EQ(FastTempStack::Allocate(8, 8), nullptr);
    EXPECT_EQ(FastTempStack::GetMark(), 0);
    EXPECT_EQ(FastTempStack::GetFreeBytes(), 0);
    EXPECT_EQ(FastTempStack::Borrow(), nullptr);
    EXPECT_EQ(FastTempStack::GetTop(), nullptr);
    EXPECT_FALSE(FastTempStack::IsBorrowed());
    EXPECT_EQ(FastTempStack::TakeCounter(0), 0);
    FastTempStack::FreeToMark(0);
    FastTempStack::Return();
    FastTempStack::Destroy();
}

TEST(FastTempStack, CreateMakesAnAlignedBufferOnlyOnce)
{
    FastTempStack record;
    SetThreadFastTempStack(&record);
    FastTempStack::Create(0);
    EXPECT_FALSE(FastTempStack::HasStack());
    FastTempStack::Create(-5);
    EXPECT_FALSE(FastTempStack::HasStack());
    // Taken before the buffer exists, so the comparison at the end shows that Destroy gave back
    // what Create took from the heap.
    const uint64_t before = Heap::GetTotalAllocated();
    FastTempStack::Create(4096);
    ASSERT_TRUE(FastTempStack::HasStack());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(record.mpBase) % 32, 0u);
    EXPECT_EQ(record.mSize, 4096);
    char* base = record.mpBase;
    // A second Create neither grows nor replaces the buffer, so pointers into it stay valid.
    FastTempStack::Create(8192);
    EXPECT_EQ(record.mpBase, base);
    EXPECT_EQ(record.mSize, 4096);
    EXPECT_EQ(FastTempStack::GetFreeBytes(), 4096);
    FastTempStack::Destroy();
    EXPECT_EQ(record.mpBase, nullptr);
    EXPECT_EQ(record.mSize, 0);
    EXPECT_EQ(record.mMark, 0);
    EXPECT_EQ(Heap::GetTotalAllocated(), before);
    SetThreadFastTempStack(nullptr);
}

TEST(FastTempStack, AllocationAlignsTheMark)
{
    ThreadRecord stack(256);
    char* base = stack.mRecord.mpBase;
    ASSERT_NE(FastTempStack::Allocate(5, 1), nullptr);
    EXPECT_EQ(FastTempStack::GetMark(), 5);
    // The mark is rounded up first: 5 becomes 16, and 8 bytes more make 24. The request aligned to
    // 32 then starts at 32 and ends at 33.
    EXPECT_EQ(FastTempStack::Allocate(8, 16), base + 16);
    EXPECT_EQ(FastTempStack::GetMark(), 24);
    EXPECT_EQ(FastTempStack::GetTop(), base + 24);
    EXPECT_EQ(FastTempStack::Allocate(1, 32), base + 32);
    // Alignments above the buffer's own align the address, not just the offset.
    char* wide = static_cast<char*>(FastTempStack::Allocate(0, 64));
    // The buffer itself is only sure to be aligned to 32, so the offset depends on its address: 64
    // if base is a multiple of 64, otherwise 96.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(wide) % 64, 0u);
    EXPECT_GE(wide, base + 33);
    EXPECT_LT(wide, base + 33 + 64);
    const int32_t mark = FastTempStack::GetMark();
    EXPECT_EQ(mark, wide - base);
    EXPECT_EQ(FastTempStack::Allocate(4, 3), nullptr) << "alignment must be a power of two";
    EXPECT_EQ(FastTempStack::Allocate(4, 0), nullptr);
    EXPECT_EQ(FastTempStack::GetMark(), mark);
}

TEST(FastTempStack, RequestForExactlyTheFreeBytesFitsAndOneMoreDoesNot)
{
    ThreadRecord stack(256);
    ASSERT_NE(FastTempStack::Allocate(3, 1), nullptr);
    // Rounding 3 up to 8 costs 5 bytes and leaves 248. The refused request for 249 must not keep
    // that padding, so the mark stays at 3.
    const int32_t freeAfterAlignment = 256 - 8;
    EXPECT_EQ(FastTempStack::Allocate(size_t(freeAfterAlignment) + 1, 8), nullptr);
    EXPECT_EQ(FastTempStack::GetMark(), 3);
    EXPECT_NE(FastTempStack::Allocate(size_t(freeAfterAlignment), 8), nullptr);
    EXPECT_EQ(FastTempStack::GetFreeBytes(), 0);
    EXPECT_EQ(FastTempStack::Allocate(1, 1), nullptr);
    // With the mark at 256, adding SIZE_MAX in size_t arithmetic would wrap to 255 and seem to
    // fit.
    EXPECT_EQ(FastTempStack::Allocate(SIZE_MAX, 1), nullptr);
}

TEST(FastTempStack, MarksRollBackBursts)
{
    ThreadRecord stack(1024);
    void* first = FastTempStack::Allocate(100, 16);
    const int32_t mark = FastTempStack::GetMark();
    void* burst = FastTempStack::Allocate(300, 16);
    FastTempStack::Allocate(300, 16);
    // The two bursts take offsets 112 to 412 and 416 to 716. That leaves 308 bytes, less than 424
    // because of the first block and the padding.
    EXPECT_LT(FastTempStack::GetFreeBytes(), 1024 - 600);
    FastTempStack::FreeToMark(mark);
    EXPECT_EQ(FastTempStack::GetMark(), mark);
    EXPECT_EQ(FastTempStack::Allocate(300, 16), burst);
    const int32_t beforeScope = FastTempStack::GetMark();
    {
        // Remembers the mark, 412 here, and goes back to it when the block ends.
        FastTempScope scope;
        EXPECT_NE(FastTempScope::Allocate(200, 16), nullptr);
        EXPECT_GT(FastTempStack::GetMark(), mark + 300);
    }
    EXPECT_EQ(FastTempStack::GetMark(), beforeScope);
    FastTempStack::FreeToMark(0);
    EXPECT_EQ(FastTempStack::Allocate(100, 16), first);
    // A mark outside the stack is ignored.
    FastTempStack::FreeToMark(5000);
    FastTempStack::FreeToMark(-1);
    EXPECT_EQ(FastTempStack::GetMark(), 100);
}

TEST(FastTempStack, BorrowBlocksAllocationUntilReturned)
{
    ThreadRecord stack(512);
    FastTempStack::Allocate(10, 1);
    char* top = static_cast<char*>(FastTempStack::Borrow());
    EXPECT_EQ(top, stack.mRecord.mpBase + 10);
    EXPECT_TRUE(FastTempStack::IsBorrowed());
    EXPECT_EQ(FastTempStack::Allocate(1, 1), nullptr);
    EXPECT_EQ(FastTempStack::GetFreeBytes(), 0);
    FastTempStack::Return();
    EXPECT_FALSE(FastTempStack::IsBorrowed());
    // 512 - 10 = 502: borrowing lends out the space above the mark without moving it, so the next
    // allocation starts at the borrowed address.
    EXPECT_EQ(FastTempStack::GetFreeBytes(), 502);
    EXPECT_EQ(FastTempStack::Allocate(1, 1), top);
    EXPECT_EQ(FastTempStack::LockTop(), top + 1);
    EXPECT_EQ(FastTempStack::Allocate(1, 1), nullptr);
    FastTempStack::Unlock();
    EXPECT_NE(FastTempStack::Allocate(1, 1), nullptr);
}

TEST(FastTempStack, CountersAccumulateAndReset)
{
    ThreadRecord stack(64);
    FastTempStack::AddToCounter(1, 100);
    FastTempStack::AddToCounter(1, 23);
    FastTempStack::AddToCounter(0, 5);
    FastTempStack::AddToCounter(2, 5);
    EXPECT_EQ(FastTempStack::TakeCounter(1), 123);
    // Taking a counter returns its sum and sets it to 0, while index 0 keeps its own value until
    // it is taken.
    EXPECT_EQ(FastTempStack::TakeCounter(1), 0);
    EXPECT_EQ(FastTempStack::TakeCounter(0), 5);
    EXPECT_EQ(FastTempStack::TakeCounter(7), 0);
}

TEST(FastTempStack, EachThreadHasItsOwnRecord)
{
    ThreadRecord stack(128);
    FastTempStack::Allocate(40, 8);
    // Starting values that the thread must overwrite for the test to pass. The join has to come
    // before they are read.
    bool otherHadStack = true;
    int32_t otherMark = -1;
    std::thread other([&] {
        otherHadStack = FastTempStack::HasStack();
        FastTempStack own;
        SetThreadFastTempStack(&own);
        FastTempStack::Create(64);
        FastTempStack::Allocate(8, 8);
        otherMark = FastTempStack::GetMark();
        FastTempStack::Destroy();
        SetThreadFastTempStack(nullptr);
    });
    other.join();
    EXPECT_FALSE(otherHadStack);
    EXPECT_EQ(otherMark, 8);
    EXPECT_EQ(FastTempStack::GetMark(), 40);
}

TEST(ScratchBuffer, TakesTheTempStackWhenItFitsElseTheHeapAndGivesEitherBack)
{
    ThreadRecord record(1024);
    const int32_t mark = FastTempStack::GetMark();
    {
        ScratchBuffer small;
        void* data = small.Allocate(100, 16);
        ASSERT_NE(data, nullptr);
        EXPECT_TRUE(small.IsOnTempStack());
        EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
        EXPECT_GT(FastTempStack::GetMark(), mark);
        EXPECT_EQ(small.Allocate(10, 16), nullptr); // taken once
        ScratchBuffer large;
        ASSERT_NE(large.Allocate(4096, 16), nullptr);
        EXPECT_FALSE(large.IsOnTempStack());
        EXPECT_EQ(large.GetSize(), 4096);
        ScratchBuffer none;
        EXPECT_EQ(none.Allocate(0, 16), nullptr);
        EXPECT_EQ(none.Allocate(-5, 16), nullptr);
        // Only small holds stack space, so it can be cleared first although large was filled
        // later. Its destructor must then leave the mark alone.
        small.Clear();
        EXPECT_EQ(FastTempStack::GetMark(), mark);
        EXPECT_EQ(small.GetData(), nullptr);
    }
    EXPECT_EQ(FastTempStack::GetMark(), mark);
}
