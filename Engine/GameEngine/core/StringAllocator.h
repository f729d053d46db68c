#pragma once
#include <cstddef>

// Allocator of String buffers: a TLSF-managed string arena, with the engine heap behind it.
struct StringAllocator
{
    static void* Allocate(size_t bytes);
    static void Free(void* buffer, size_t bytes);
};

// Standard-library adaptor so that String's buffers come from StringAllocator.
template <class T>
struct StringStdAllocator
{
    using value_type = T;
    StringStdAllocator() noexcept = default;
    template <class U>
    StringStdAllocator(const StringStdAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(StringAllocator::Allocate(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { StringAllocator::Free(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const StringStdAllocator<U>&) const noexcept { return true; }
};
