/*
 * Serves aligned blocks from one private system heap and keeps a running count of the bytes in
 * use. A request is padded, passed to the system heap and given a header by PlaceHeader; later
 * calls find the raw pointer through that header. The tracked functions call EnsureCreated first
 * and then hold the system heap's lock around both the block operation and the change to sTotal.
 * The untracked ones do neither, so a block must be released through the same family that made it,
 * or the total drifts.
 */
#include "core/Heap.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "Host/os/HostHeap.h"
#include "core/MemoryCategory.h"
#include "core/NeverDestroyed.h"
#include "Host/os/HostMemoryStatus.h"

namespace
{
// Constant-initialised: the heap works before any static constructor, and is never torn down
// (blocks are still freed by exit-time destructors).
constinit NeverDestroyed<Host::PrivateHeap> sSystemHeapHolder;
Host::PrivateHeap& sSystemHeap = sSystemHeapHolder.mValue;
// A plain integer: read and written only under the heap lock.
constinit uint64_t sTotal = 0;
constinit std::atomic<uint64_t> sBudget{0};
constinit std::atomic<bool> sCreated{false};

size_t HeapEffectiveAlignment(size_t align)
{
    if (align < Heap::kMinAlignment)
        return Heap::kMinAlignment;
    // A request that is not a power of two takes the next one up.
    if (align & (align - 1))
    {
        size_t p = Heap::kMinAlignment;
        // 48 becomes 64. A value above the highest power of two shifts p out to 0, which
        // RawSizeFits then refuses.
        while (p < align && p != 0)
            p <<= 1;
        return p;
    }
    return align;
}

// No block may be larger than the largest object size.
bool RawSizeFits(size_t size, size_t align)
{
    constexpr size_t kLargest = size_t(PTRDIFF_MAX);
    // The bound on align comes first so that the subtraction cannot wrap; GetRawSize's sum cannot
    // overflow once this has passed.
    return align != 0 && align <= kLargest && size <= kLargest - align - Heap::kHeaderSize;
}

size_t CountedSize(const void* raw)
{
    // Uses the size the system reports, not the size requested, so adding and subtracting a block
    // must both go through here to cancel out.
    return Host::PrivateHeap::BlockSize(raw) + Heap::kHeaderSize;
}
} // namespace

uint64_t Heap::ComputeBudget(const Host::MemoryStatus* status)
{
    uint64_t value = kBudgetFallback;
    if (status)
        value = status->mTotalPhysical < status->mTotalVirtual ? status->mTotalPhysical : status->mTotalVirtual;
    if (value > 0xFFFFFFFFull)
        value = 0xFFFFFFFFull;
    // Checked before the subtraction, which would wrap below zero. 2 GB gives 1.5 GB, 8 GB is
    // capped twice and ends at 3 GB, and the fallback of 1 GB drops to 512 MB and is raised back
    // to 1 GB.
    if (value < kBudgetReserve)
        return kBudgetMin;
    value -= kBudgetReserve;
    if (value < kBudgetMin)
        return kBudgetMin;
    if (value > kBudgetMax)
        return kBudgetMax;
    return value;
}

void Heap::EnsureCreated()
{
    // Pairs with the release store below: a thread that sees true here also sees the created heap
    // and the stored budget without taking the lock.
    if (sCreated.load(std::memory_order_acquire))
        return;
    sSystemHeap.Lock();
    // Another thread may have finished the creation while this one waited for the lock.
    if (!sCreated.load(std::memory_order_relaxed))
    {
        Host::MemoryStatus status;
        const bool ok = Host::GetMemoryStatus(&status);
        sBudget.store(ComputeBudget(ok ? &status : nullptr), std::memory_order_relaxed);
        sSystemHeap.Create();
        sCreated.store(true, std::memory_order_release);
    }
    sSystemHeap.Unlock();
}

void Heap::Lock()
{
    sSystemHeap.Lock();
}

void Heap::Unlock()
{
    sSystemHeap.Unlock();
}

void* Heap::PlaceHeader(void* raw, size_t align, size_t rawSize)
{
    if (!raw)
        return nullptr;
    // Rounds up past the header to the next multiple of align, which must be a power of two. With
    // a 32-byte header and align 16, raw 0x1008 gives block 0x1030 and header 0x1010. The shift is
    // at most align + kHeaderSize - 1, exactly the padding GetRawSize adds.
    const uintptr_t block = (reinterpret_cast<uintptr_t>(raw) + align + kHeaderSize - 1) & ~uintptr_t(align - 1);
    Header* header = reinterpret_cast<Header*>(block - kHeaderSize);
    header->mpRaw = raw;
    header->mAlignment = align;
    header->mRawSize = rawSize;
    header->mReserved = 0;
    header->mMarker = kMarker;
    return reinterpret_cast<void*>(block);
}

void* Heap::AllocateUntracked(size_t size, size_t align)
{
    align = HeapEffectiveAlignment(align);
    if (!RawSizeFits(size, align))
        return nullptr;
    const size_t rawSize = GetRawSize(size, align);
    return PlaceHeader(sSystemHeap.Allocate(rawSize), align, rawSize);
}

void* Heap::ReallocateUntracked(void* block, size_t size)
{
    if (!block)
        return AllocateUntracked(size, kDefaultAlignment);
    // The header is read out before the system call, since the old raw block may be gone
    // afterwards. The block keeps its original alignment, and a size of 0 still yields a block
    // instead of freeing it.
    const Header* header = GetHeader(block);
    void* const oldRaw = header->mpRaw;
    const size_t align = header->mAlignment;
    const size_t oldRawSize = header->mRawSize;
    const size_t oldOffset = reinterpret_cast<uintptr_t>(block) - reinterpret_cast<uintptr_t>(oldRaw);
    if (!RawSizeFits(size, align))
        return nullptr;
    const size_t rawSize = GetRawSize(size, align);
    void* raw = sSystemHeap.Reallocate(oldRaw, rawSize);
    if (!raw)
        return nullptr;
    // The system keeps the bytes at the same offset in the new raw block; the aligned position
    // may differ there, so move the contents down to it.
    const size_t oldCapacity = oldRawSize - oldOffset;
    const size_t keep = oldCapacity < size ? oldCapacity : size;
    void* moved = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(raw) + align + kHeaderSize - 1) & ~uintptr_t(align - 1));
    const size_t newOffset = reinterpret_cast<uintptr_t>(moved) - reinterpret_cast<uintptr_t>(raw);
    // Must come before PlaceHeader: at a larger offset the new header would overwrite the start of
    // the contents. Raw addresses ending in 0x0 and 0x8 give offsets 32 and 40 at align 16, so the
    // ranges can overlap and memmove is required.
    if (newOffset != oldOffset)
        std::memmove(moved, static_cast<char*>(raw) + oldOffset, keep);
    return PlaceHeader(raw, align, rawSize);
}

void Heap::FreeUntracked(void* block)
{
    if (block)
        sSystemHeap.Free(GetHeader(block)->mpRaw);
}

size_t Heap::BlockSizeUntracked(const void* block)
{
    return block ? CountedSize(GetHeader(block)->mpRaw) : 0;
}

void* Heap::Allocate(size_t size, size_t align)
{
    EnsureCreated();
    sSystemHeap.Lock();
    void* block = AllocateUntracked(size, align);
    if (block)
        sTotal += CountedSize(GetHeader(block)->mpRaw);
    sSystemHeap.Unlock();
    return block;
}

void* Heap::Allocate(int32_t, size_t size, size_t align)
{
    return Allocate(size, align);
}

void* Heap::Reallocate(void* block, size_t size)
{
    EnsureCreated();
    sSystemHeap.Lock();
    // Measured before the call, because the old raw block is no longer valid once it succeeds.
    const size_t oldCounted = block ? CountedSize(GetHeader(block)->mpRaw) : 0;
    void* result = ReallocateUntracked(block, size);
    if (result)
        sTotal = sTotal - oldCounted + CountedSize(GetHeader(result)->mpRaw);
    sSystemHeap.Unlock();
    return result;
}

void Heap::Free(void* block)
{
    EnsureCreated();
    if (!block)
        return;
    sSystemHeap.Lock();
    void* raw = GetHeader(block)->mpRaw;
    // The size has to be taken off while the raw block still exists.
    sTotal -= CountedSize(raw);
    sSystemHeap.Free(raw);
    sSystemHeap.Unlock();
}

size_t Heap::GetBlockSize(const void* block)
{
    EnsureCreated();
    if (!block)
        return 0;
    sSystemHeap.Lock();
    const size_t size = CountedSize(GetHeader(block)->mpRaw);
    sSystemHeap.Unlock();
    return size;
}

uint64_t Heap::GetTotalAllocated(int32_t)
{
    EnsureCreated();
    sSystemHeap.Lock();
    const uint64_t total = sTotal;
    sSystemHeap.Unlock();
    return total;
}

uint64_t Heap::GetBudget(int32_t)
{
    EnsureCreated();
    return sBudget.load(std::memory_order_relaxed);
}

void* Heap::OperatorNew(size_t size, size_t align)
{
    // Returns null on exhaustion and does not throw, so a throwing operator new routed here must
    // test the result itself.
    return Allocate(size, align);
}

void Heap::OperatorDelete(void* block)
{
    Free(block);
}

void* Heap::HookAllocate(void*, size_t size)
{
    return Allocate(eErrorAlloc, size, kDefaultAlignment);
}

void* Heap::HookReallocate(void*, void* block, size_t size)
{
    return Reallocate(block, size);
}

void Heap::HookFree(void*, void* block)
{
    Free(block);
}
