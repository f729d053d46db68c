#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

class CriticalSection;

// Allocator of String buffers: a 1 MB TLSF-managed string arena made on first use, with the
// engine heap behind it for what the arena cannot serve. Buffers find their way back by address.
struct StringAllocator
{
    static constexpr size_t kArenaSize = 0x100000;

    // Null only when neither the arena nor the heap can give the bytes.
    static void* Allocate(size_t bytes);
    // The byte count is not needed; null does nothing.
    static void Free(void* buffer, size_t bytes = 0);
    // The arena's lock, made on first call.
    static CriticalSection& GetLock();

    // Bytes of arena blocks in use (their TLSF block sizes), and the highest that ever was.
    static uint64_t GetBytesInUse();
    static uint64_t GetPeakBytesInUse();
    // Whether the buffer lies in the arena (false before the arena exists).
    static bool ArenaContains(const void* buffer);
    // The arena's TLSF handle, null before first use or when the heap could not give it.
    static void* GetArenaTlsf();
};

// Standard-library adaptor so that String's buffers come from StringAllocator. The standard
// containers expect an allocation failure as the standard out-of-memory exception.
template <class T>
struct StringStdAllocator
{
    using value_type = T;
    StringStdAllocator() noexcept = default;
    template <class U>
    StringStdAllocator(const StringStdAllocator<U>&) noexcept {}
    T* allocate(size_t n)
    {
        void* p = StringAllocator::Allocate(n * sizeof(T));
        if (!p)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) noexcept { StringAllocator::Free(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const StringStdAllocator<U>&) const noexcept { return true; }
};
