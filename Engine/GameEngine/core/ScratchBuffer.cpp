/*
 * Tries the temp stack first and the heap second, and keeps in mMark which of the two Clear must
 * give the memory back to.
 */
#include "core/ScratchBuffer.h"

#include "core/FastTempStack.h"
#include "core/Heap.h"

void* ScratchBuffer::Allocate(int64_t size, size_t alignment)
{
    if (mpData || size <= 0)
        return nullptr;
    // Read before the push, so that freeing to it drops this block too; -1 stands for the heap.
    const int32_t mark = FastTempStack::GetMark();
    if (size <= FastTempStack::GetFreeBytes())
        if (void* data = FastTempStack::Allocate(static_cast<size_t>(size), alignment))
        {
            mpData = data;
            mSize = size;
            mMark = mark;
            return data;
        }
    mpData = Heap::Allocate(static_cast<size_t>(size), alignment);
    mSize = mpData ? size : 0;
    mMark = -1;
    return mpData;
}

void ScratchBuffer::Clear()
{
    if (!mpData)
        return;
    if (mMark >= 0)
        FastTempStack::FreeToMark(mMark);
    else
        Heap::Free(mpData);
    mpData = nullptr;
    mSize = 0;
    mMark = -1;
}
