/*
 * Implements the heap calls on top of malloc, with one process-wide atomic count of failures to
 * inject that is used up before the allocator is asked.
 */
#include "Host/os/HostHeap.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>

namespace Host
{

namespace
{
constinit std::atomic<int> sFailuresToInject{0};

bool TakeInjectedFailure()
{
    int pending = sFailuresToInject.load(std::memory_order_relaxed);
    while (pending > 0)
    {
        // A failed exchange reloads pending, so the loop checks it again and threads never take
        // more failures than were asked for.
        if (sFailuresToInject.compare_exchange_weak(pending, pending - 1, std::memory_order_relaxed))
            return true;
    }
    return false;
}
} // namespace

void HeapFailNext(int count)
{
    sFailuresToInject.store(count > 0 ? count : 0, std::memory_order_relaxed);
}

void* PrivateHeap::Allocate(size_t bytes)
{
    if (TakeInjectedFailure())
        return nullptr;
    // malloc(0) may answer null, which callers would read as a failure, so one byte is asked for.
    return std::malloc(bytes ? bytes : 1);
}

void* PrivateHeap::Reallocate(void* block, size_t bytes)
{
    if (TakeInjectedFailure())
        return nullptr;
    // A size of zero could free the block here, so it too becomes one byte.
    return std::realloc(block, bytes ? bytes : 1);
}

void PrivateHeap::Free(void* block)
{
    std::free(block);
}

size_t PrivateHeap::BlockSize(const void* block)
{
    return block ? malloc_usable_size(const_cast<void*>(block)) : 0;
}

} // namespace Host
