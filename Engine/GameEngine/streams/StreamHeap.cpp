/*
 * Small alignments go to malloc, larger ones to aligned_alloc with the size rounded up to a
 * multiple.
 */
#include "streams/StreamHeap.h"

#include <cstdlib>

void* StreamHeapAllocate(size_t size, size_t alignment)
{
    if (alignment < alignof(std::max_align_t))
        return std::malloc(size ? size : 1);
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void StreamHeapFree(void* block)
{
    std::free(block);
}
