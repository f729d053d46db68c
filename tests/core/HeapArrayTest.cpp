/*
 * Checks the byte array through what a caller can see: its data pointer, its size, its contents
 * and its effect on the heap's running total. One table allocates again over an array that already
 * holds bytes, and a scoped test follows a copy and its source through writes and frees. A last
 * table runs the copy routines on buffers longer than the record they copy.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/Heap.h"
#include "core/HeapArray.h"
#include "core/SharedRoutines.h"

namespace {

// True for an empty array: the loop body never runs, so a null data pointer is not read.
bool AllBytes(const HeapArray& a, unsigned char value)
{
    const unsigned char* p = static_cast<const unsigned char*>(a.GetData());
    for (int32_t i = 0; i < a.GetSize(); ++i)
        if (p[i] != value)
            return false;
    return true;
}

TEST(HeapArray, AllocateCases)
{
    const unsigned char source[5] = {1, 2, 3, 4, 5};
    struct Case
    {
        int32_t size;
        const void* source;
        bool result;
        int32_t size_after;
    };
    const Case cases[] = {
        {5, source, true, 5},   // a copy of the bytes
        {64, nullptr, true, 64}, // zero bytes
        {0, source, true, 0},   // frees the old block, succeeds
        {-3, source, false, 0}, // nothing to take: empty and false
    };
    for (const Case& c : cases)
    {
        HeapArray a;
        ASSERT_TRUE(a.Allocate(16, nullptr, 4));
        // The pattern makes leftovers visible: in the 64-byte row, an old 0xAB among the first 16
        // bytes would fail the zero check.
        std::memset(a.GetData(), 0xAB, 16);
        EXPECT_EQ(a.Allocate(c.size, c.source, 4), c.result) << c.size;
        EXPECT_EQ(a.GetSize(), c.size_after) << c.size;
        EXPECT_EQ(a.GetData() == nullptr, c.size_after == 0) << c.size;
        if (c.size_after > 0 && c.source)
            EXPECT_EQ(std::memcmp(a.GetData(), c.source, size_t(c.size_after)), 0);
        else
            EXPECT_TRUE(AllBytes(a, 0));
    }
}

TEST(HeapArray, CopyOwnsItsBytesAndFreeReturnsThem)
{
    const uint64_t before = Heap::GetTotalAllocated();
    {
        HeapArray a;
        // The array is 13 bytes with its terminator and 12 are stored, hence memcmp and not a
        // string compare.
        const char text[] = "twelve bytes";
        ASSERT_TRUE(a.Allocate(12, text, 8));
        HeapArray b(a);
        ASSERT_NE(b.GetData(), a.GetData());
        EXPECT_EQ(b.GetSize(), 12);
        EXPECT_EQ(std::memcmp(b.GetData(), text, 12), 0);
        static_cast<char*>(a.GetData())[0] = 'T';
        EXPECT_EQ(static_cast<char*>(b.GetData())[0], 't');

        a.Free();
        EXPECT_EQ(a.GetData(), nullptr);
        EXPECT_EQ(a.GetSize(), 0);
        a.Free(); // an empty array is left alone
        EXPECT_EQ(a.GetData(), nullptr);

        const HeapArray empty;
        const HeapArray copyOfEmpty(empty);
        EXPECT_EQ(copyOfEmpty.GetData(), nullptr);
        EXPECT_EQ(copyOfEmpty.GetSize(), 0);
    }
    // Read after the scope closes, so the destructor of b has run as well.
    EXPECT_EQ(Heap::GetTotalAllocated(), before);
}

} // namespace

// The shared copy routines move exactly their record's words and nothing past them.
TEST(SharedRoutinesTest, CopiesStopAtTheirRecordSize)
{
    struct Case
    {
        void* (*mpCopy)(void*, const void*);
        int mWords;
    };
    for (const Case& c : {Case{&CopyPod20, 5}, Case{&CopyFloat4, 4}})
    {
        // Six words leave at least one past the longer copy of five, where an overrun would
        // replace a zero.
        uint32_t source[6] = {1, 2, 3, 4, 5, 6};
        uint32_t dest[6] = {};
        EXPECT_EQ(c.mpCopy(dest, source), static_cast<void*>(dest));
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(dest[i], i < c.mWords ? source[i] : 0u) << "word " << i << " of a " << c.mWords << "-word copy";
    }
}
