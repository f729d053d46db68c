/*
 * Holds one zeroed or copied byte buffer, dropping the old block before making a new one.
 */
#include "core/HeapArray.h"

#include <cstring>

#include "core/Heap.h"

HeapArray::HeapArray(const HeapArray& other)
{
    // If the heap is exhausted, the copy is left empty without any signal.
    Allocate(other.mSize, other.mpData, 4);
}

void HeapArray::Free()
{
    if (!mpData)
        return;
    Heap::Free(mpData);
    mpData = nullptr;
    mSize = 0;
}

bool HeapArray::Allocate(int32_t size, const void* source, int32_t alignment)
{
    // The old block goes first, so source must not point into it.
    Free();
    if (size == 0)
        return true;
    if (size < 0)
        return false;
    if (alignment <= 0 || (alignment & (alignment - 1)) != 0)
        alignment = 1;
    void* block = Heap::Allocate(-1, static_cast<size_t>(size), static_cast<size_t>(alignment));
    if (!block)
        return false;
    if (source)
        std::memcpy(block, source, static_cast<size_t>(size));
    else
        std::memset(block, 0, static_cast<size_t>(size));
    mpData = block;
    mSize = size;
    return true;
}
