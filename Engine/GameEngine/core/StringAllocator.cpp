/*
 * Serves string buffers from one arena managed by the TLSF allocator, and falls back to the
 * general heap when the arena is missing or cannot satisfy a request. The first Allocate tries to
 * create the arena; Free tells the two kinds of buffer apart by address. One lock guards the TLSF
 * state and byte counters, while the arena address is atomic so the range test needs no lock.
 */
#include "core/StringAllocator.h"

#include <atomic>

#include "core/CriticalSection.h"
#include "core/Heap.h"
#include "core/NeverDestroyed.h"
#include "core/MemoryCategory.h"
#include "core/Tlsf.h"

namespace
{
// Never destroyed: strings owned by exit-time destructors still give their buffers back.
constinit NeverDestroyed<CriticalSection> sLockHolder{CriticalSection::kDefaultSpinCount};
CriticalSection& sLock = sLockHolder.mValue;
// Written once under the lock; read without it by the range test on release.
constinit std::atomic<char*> sStringAllocatorArena{nullptr};
constinit tlsf_t sTlsf = nullptr;
constinit bool sArenaTried = false;
constinit uint64_t sBytesInUse = 0;
constinit uint64_t sPeakBytesInUse = 0;
} // namespace

CriticalSection& StringAllocator::GetLock()
{
    return sLock;
}

void* StringAllocator::Allocate(size_t bytes)
{
    sLock.Enter();
    if (!sArenaTried)
    {
        // Set before the attempt, so a failed creation is not repeated and later requests go to
        // the heap.
        sArenaTried = true;
        if (void* block = Heap::Allocate(eGraphicsAlloc, kArenaSize, 32))
        {
            sTlsf = tlsf_create_with_pool(block, kArenaSize);
            if (sTlsf)
                sStringAllocatorArena.store(static_cast<char*>(block), std::memory_order_release);
            else
                Heap::Free(block);
        }
    }
    if (sTlsf)
    {
        if (void* buffer = tlsf_malloc(sTlsf, bytes))
        {
            // Counts the block size TLSF actually gave, not the request, so Free can subtract the
            // same figure.
            sBytesInUse += tlsf_block_size(buffer);
            if (sBytesInUse > sPeakBytesInUse)
                sPeakBytesInUse = sBytesInUse;
            sLock.Leave();
            return buffer;
        }
    }
    sLock.Leave();
    return Heap::Allocate(ePoolCategory, bytes, 4);
}

void StringAllocator::Free(void* buffer, size_t)
{
    if (!buffer)
        return;
    if (!ArenaContains(buffer))
    {
        Heap::Free(buffer);
        return;
    }
    sLock.Enter();
    sBytesInUse -= tlsf_block_size(buffer);
    tlsf_free(sTlsf, buffer);
    sLock.Leave();
}

bool StringAllocator::ArenaContains(const void* buffer)
{
    const char* arena = sStringAllocatorArena.load(std::memory_order_acquire);
    const char* p = static_cast<const char*>(buffer);
    return arena && p >= arena && p < arena + kArenaSize;
}

uint64_t StringAllocator::GetBytesInUse()
{
    ScopedCriticalSection lock(sLock);
    return sBytesInUse;
}

uint64_t StringAllocator::GetPeakBytesInUse()
{
    ScopedCriticalSection lock(sLock);
    return sPeakBytesInUse;
}

// Null until an Allocate has created the arena. The lock is released on return, so using the
// handle requires holding GetLock().
void* StringAllocator::GetArenaTlsf()
{
    ScopedCriticalSection lock(sLock);
    return sTlsf;
}
