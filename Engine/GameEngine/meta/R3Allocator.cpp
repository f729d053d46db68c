/*
 * Forwards requests to the engine heap or fast temp stack; a block must return to the allocator
 * kind that supplied it.
 */
#include "meta/R3Allocator.h"

#include "core/FastTempStack.h"
#include "core/Heap.h"

void* R3HeapAllocator::Allocate(size_t size) { return Heap::Allocate(size, 4); }

void R3HeapAllocator::Free(void* pBlock)
{
    if (pBlock)
        Heap::Free(pBlock);
}

void* R3FastTempAllocator::Allocate(size_t size) { return FastTempStack::Allocate(size, 4); }
