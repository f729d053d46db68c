#include "core/StringAllocator.h"

#include <cstdlib>
#include <new>

// Placeholder until the string arena lands: plain heap buffers.
void* StringAllocator::Allocate(size_t bytes)
{
    void* p = std::malloc(bytes ? bytes : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void StringAllocator::Free(void* buffer, size_t)
{
    std::free(buffer);
}
