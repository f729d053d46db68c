/*
 * Hands out scratch memory by moving a mark up one heap block per thread. The static operations
 * look up the calling thread's record and do their work there; Push does the aligning and the
 * bounds check. Memory comes back by lowering the mark, through FreeToMark or the end of a
 * FastTempScope. While the free rest is borrowed, Push refuses requests.
 */
#include "core/FastTempStack.h"

#include "core/Heap.h"
#include "core/MemoryCategory.h"

namespace
{
thread_local FastTempStack* tThreadStack = nullptr;
} // namespace

FastTempStack* GetThreadFastTempStack()
{
    return tThreadStack;
}

void SetThreadFastTempStack(FastTempStack* stack)
{
    tThreadStack = stack;
}

bool FastTempStack::InitBuffer(int32_t size)
{
    // A stack that already exists is kept, whatever size is asked for.
    if (mpBase || size <= 0)
        return false;
    mpBase = static_cast<char*>(Heap::Allocate(eGraphicsAlloc, size_t(size), kBufferAlignment));
    if (!mpBase)
        return false;
    mSize = size;
    mMark = 0;
    mBorrowed = false;
    return true;
}

// The two counters are left as they are; only the buffer state is cleared.
void FastTempStack::ReleaseBuffer()
{
    Heap::Free(mpBase);
    mpBase = nullptr;
    mSize = 0;
    mMark = 0;
    mBorrowed = false;
}

void* FastTempStack::Push(size_t size, size_t alignment)
{
    if (!mpBase || mBorrowed)
        return nullptr;
    // The mask below works only for powers of two.
    if (alignment == 0 || (alignment & (alignment - 1)) != 0)
        return nullptr;
    // Aligning the address (not just the offset) also serves alignments above the buffer's own.
    const uintptr_t base = reinterpret_cast<uintptr_t>(mpBase);
    const uintptr_t top = base + uintptr_t(mMark);
    // With the base at 0x1000, a mark of 10 and alignment 16, the top 0x100A rounds up to 0x1010,
    // an offset of 16; a 20-byte request then moves the mark to 36.
    const size_t aligned = size_t(((top + alignment - 1) & ~uintptr_t(alignment - 1)) - base);
    // Checking aligned first keeps the subtraction from wrapping, and subtracting instead of
    // adding keeps a huge size from overflowing.
    if (aligned > size_t(mSize) || size > size_t(mSize) - aligned)
        return nullptr;
    mMark = int32_t(aligned + size);
    return mpBase + aligned;
}

void FastTempStack::Create(int32_t size)
{
    // InitBuffer's result is dropped here; HasStack tells whether there is a buffer.
    if (FastTempStack* stack = tThreadStack)
        stack->InitBuffer(size);
}

void FastTempStack::Destroy()
{
    if (FastTempStack* stack = tThreadStack)
        stack->ReleaseBuffer();
}

void* FastTempStack::Allocate(size_t size, size_t alignment)
{
    FastTempStack* stack = tThreadStack;
    return stack ? stack->Push(size, alignment) : nullptr;
}

int32_t FastTempStack::GetMark()
{
    FastTempStack* stack = tThreadStack;
    return stack ? stack->mMark : 0;
}

void FastTempStack::FreeToMark(int32_t mark)
{
    FastTempStack* stack = tThreadStack;
    // A mark from outside the stack would hand out memory past its end.
    if (stack && mark >= 0 && mark <= stack->mSize)
        stack->mMark = mark;
}

int32_t FastTempStack::GetFreeBytes()
{
    FastTempStack* stack = tThreadStack;
    return stack ? stack->FreeBytes() : 0;
}

void* FastTempStack::Borrow()
{
    FastTempStack* stack = tThreadStack;
    if (!stack || !stack->mpBase)
        return nullptr;
    // The mark stays put and GetFreeBytes answers 0 from here on, so a borrower that needs the
    // size must ask before borrowing.
    stack->mBorrowed = true;
    return stack->mpBase + stack->mMark;
}

void FastTempStack::Return()
{
    // The mark has not moved, so the next Allocate may reuse what the borrower wrote.
    if (FastTempStack* stack = tThreadStack)
        stack->mBorrowed = false;
}

bool FastTempStack::IsBorrowed()
{
    FastTempStack* stack = tThreadStack;
    return stack && stack->mBorrowed;
}

bool FastTempStack::HasStack()
{
    FastTempStack* stack = tThreadStack;
    return stack && stack->mpBase;
}

void* FastTempStack::GetTop()
{
    FastTempStack* stack = tThreadStack;
    return stack && stack->mpBase ? stack->mpBase + stack->mMark : nullptr;
}

void FastTempStack::AddToCounter(int index, int32_t value)
{
    FastTempStack* stack = tThreadStack;
    if (stack && index >= 0 && index < 2)
        stack->mCounters[index] += value;
}

int32_t FastTempStack::TakeCounter(int index)
{
    FastTempStack* stack = tThreadStack;
    if (!stack || index < 0 || index >= 2)
        return 0;
    const int32_t value = stack->mCounters[index];
    stack->mCounters[index] = 0;
    return value;
}

FastTempScope::FastTempScope() : mpStack(tThreadStack), mMark(mpStack ? mpStack->mMark : 0) {}

// Everything pushed since the scope began is given up at once, so no pointer from inside may be
// used after it.
FastTempScope::~FastTempScope()
{
    // The stack the scope began on, even if the thread's record changed meanwhile.
    if (mpStack)
        mpStack->mMark = mMark;
}
