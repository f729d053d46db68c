/*
 * Hands out memory through three replaceable hooks and keeps running totals of the bytes
 * requested. AudioAlloc stores the size in front of the block and returns the address behind it,
 * so AudioRealloc and AudioFree must step back to the same start and accept only pointers from
 * this pair. The totals and the fault countdown are atomics.
 */
#include "Host/audio/AudioMemory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "Host/audio/AudioStudio.h"

namespace HostAudio
{
namespace
{
void* DefaultAlloc(uint32_t size, uint32_t, const char*) { return std::malloc(size); }
void* DefaultRealloc(void* block, uint32_t size, uint32_t, const char*) { return std::realloc(block, size); }
void DefaultFree(void* block, uint32_t, const char*) { std::free(block); }

MemoryAllocCallback sAlloc = DefaultAlloc;
MemoryReallocCallback sRealloc = DefaultRealloc;
MemoryFreeCallback sFree = DefaultFree;
std::atomic<int64_t> sCurrent{0};
std::atomic<int64_t> sMaximum{0};
std::atomic<int32_t> sFailCountdown{-1};

// Size header in front of every block: keeps 16-byte alignment of what we hand out.
constexpr size_t kHeader = 16;

// With a count of 2 two requests pass, the third fails and the countdown rests at -1, which means
// off. A failed exchange reloads n, so concurrent callers each take a different number.
bool ShouldFail()
{
    int32_t n = sFailCountdown.load();
    while (n >= 0)
    {
        if (sFailCountdown.compare_exchange_weak(n, n - 1))
            return n == 0;
    }
    return false;
}

// Raises the maximum only while this total is still above it, so a larger peak from another thread
// survives.
void Count(int64_t delta)
{
    const int64_t now = sCurrent.fetch_add(delta) + delta;
    int64_t max = sMaximum.load();
    while (now > max && !sMaximum.compare_exchange_weak(max, now))
    {
    }
}
} // namespace

Result Memory_Initialize(void*, int32_t, MemoryAllocCallback alloc, MemoryReallocCallback realloc,
                         MemoryFreeCallback free, uint32_t)
{
    // A block must be released by the hooks that made it, so install them before the first
    // allocation.
    sAlloc = alloc ? alloc : DefaultAlloc;
    sRealloc = realloc ? realloc : DefaultRealloc;
    sFree = free ? free : DefaultFree;
    return kOk;
}

Result Memory_GetStats(int32_t* current, int32_t* maximum, bool)
{
    if (current)
        *current = int32_t(sCurrent.load());
    if (maximum)
        *maximum = int32_t(sMaximum.load());
    return kOk;
}

void FailAllocationAfter(int32_t count) { sFailCountdown.store(count < 0 ? -1 : count); }

void* AudioAlloc(size_t size)
{
    // The bound keeps size plus header within the hooks' 32-bit size. Oversized requests do not
    // use up the countdown.
    if (size > 0x7FFFFFF0u - kHeader || ShouldFail())
        return nullptr;
    auto* raw = static_cast<uint8_t*>(sAlloc(uint32_t(size + kHeader), 0, "audio"));
    if (!raw)
        return nullptr;
    std::memcpy(raw, &size, sizeof(size));
    Count(int64_t(size));
    return raw + kHeader;
}

void* AudioRealloc(void* block, size_t size)
{
    if (!block)
        return AudioAlloc(size);
    if (size > 0x7FFFFFF0u - kHeader || ShouldFail())
        return nullptr;
    uint8_t* raw = static_cast<uint8_t*>(block) - kHeader;
    // The old size has to be read first, because the hook may move the block.
    size_t old = 0;
    std::memcpy(&old, raw, sizeof(old));
    auto* grown = static_cast<uint8_t*>(sRealloc(raw, uint32_t(size + kHeader), 0, "audio"));
    // The caller still owns the old block, and the totals are unchanged.
    if (!grown)
        return nullptr;
    std::memcpy(grown, &size, sizeof(size));
    Count(int64_t(size) - int64_t(old));
    return grown + kHeader;
}

void AudioFree(void* block)
{
    if (!block)
        return;
    uint8_t* raw = static_cast<uint8_t*>(block) - kHeader;
    size_t size = 0;
    std::memcpy(&size, raw, sizeof(size));
    Count(-int64_t(size));
    sFree(raw, 0, "audio");
}
} // namespace HostAudio
