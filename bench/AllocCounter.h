#pragma once
// Counts the heap allocations of the whole bench program by interposing malloc, calloc and
// realloc. Include it in exactly one source of a bench executable; read sAllocations around the
// work to be counted.
#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* block, size_t size);

namespace
{
std::atomic<uint64_t> sAllocations{0};
}

extern "C" void* malloc(size_t size)
{
    sAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size)
{
    sAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, size_t size)
{
    sAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}
