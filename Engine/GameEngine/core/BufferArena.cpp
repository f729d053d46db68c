/*
 * Hands out aligned buffers from one fixed block managed by a TLSF allocator, and turns to the
 * engine heap when that block cannot serve. Each buffer is preceded by a header recording its raw
 * allocation and optional owner list, which is how a bare pointer can be freed and an owner's
 * buffers released together. One lock covers the allocator, the counters and the list changes made
 * here. Initialize must come first, and buffers must be freed before Shutdown, because Free does
 * nothing without an arena. BufferRef and BufferArenaBlock add use counts on top.
 */
#include "core/BufferArena.h"

#include <cstring>
#include <new>

#include "core/CriticalSection.h"
#include "core/Heap.h"
#include "core/MemoryCategory.h"
#include "core/TlsfHeap.h"

namespace
{
// The counters are guarded by mLock. mHeapBytes counts whole raw allocations, header and padding
// included, not the sizes callers asked for.
struct Arena
{
    CriticalSection mLock{CriticalSection::kDefaultSpinCount};
    TlsfHeap mTlsf;
    void* mpBlock = nullptr;
    size_t mTlsfPeak = 0;
    size_t mHeapBytes = 0;
    size_t mHeapPeak = 0;
};

// Constant initialization makes this null before any dynamic initializer runs, so early callers
// simply find no arena.
constinit std::atomic<Arena*> sArena{nullptr};

size_t EffectiveAlignment(size_t alignment)
{
    // The header needs its own alignment too. Both values are powers of two, so the larger one
    // satisfies both.
    return alignment < alignof(BufferArena::Header) ? alignof(BufferArena::Header) : alignment;
}

// Releases one buffer; the caller holds the lock and has unlinked it from its owner list.
void ReleaseLocked(Arena* arena, BufferArena::Header* header)
{
    // Read out before freeing, since the header lives inside the memory being released.
    char* raw = header->mpRaw;
    const size_t rawSize = header->mRawSize;
    // The address alone tells the source: inside the block it goes back to the TLSF allocator,
    // otherwise to the heap.
    if (arena->mTlsf.Contains(raw))
    {
        arena->mTlsf.Free(raw);
    }
    else
    {
        arena->mHeapBytes -= rawSize;
        Heap::Free(raw);
    }
}
} // namespace

void BufferArena::Initialize()
{
    if (sArena.load(std::memory_order_acquire))
        return;
    // The arena object itself comes from the heap and is built in place, so Shutdown must call its
    // destructor by hand before freeing it.
    void* memory = Heap::Allocate(sizeof(Arena), alignof(Arena));
    if (!memory)
        return;
    Arena* arena = new (memory) Arena;
    arena->mpBlock = Heap::Allocate(eGraphicsAlloc, kArenaSize, 32);
    // Without the block the arena still works, every buffer then coming from the heap.
    if (arena->mpBlock && !arena->mTlsf.Create(arena->mpBlock, kArenaSize))
    {
        Heap::Free(arena->mpBlock);
        arena->mpBlock = nullptr;
    }
    // Published last with release order, so a thread that sees the pointer also sees a fully built
    // arena.
    sArena.store(arena, std::memory_order_release);
}

void BufferArena::Shutdown()
{
    // The exchange lets only one caller obtain the pointer, so a repeated Shutdown finds null and
    // returns.
    Arena* arena = sArena.exchange(nullptr, std::memory_order_acq_rel);
    if (!arena)
        return;
    Heap::Free(arena->mpBlock);
    arena->~Arena();
    Heap::Free(arena);
}

bool BufferArena::IsInitialized()
{
    return sArena.load(std::memory_order_acquire) != nullptr;
}

void* BufferArena::Allocate(size_t size, size_t alignment)
{
    return AllocateOwned(nullptr, size, alignment);
}

void* BufferArena::AllocateOwned(OwnerList* owner, size_t size, size_t alignment)
{
    Arena* arena = sArena.load(std::memory_order_acquire);
    // The mask used below works only for powers of two, so other alignments are refused with null.
    if (!arena || alignment == 0 || (alignment & (alignment - 1)) != 0)
        return nullptr;
    alignment = EffectiveAlignment(alignment);
    // Guards the sum for total against wrapping round to a small number.
    if (size > SIZE_MAX - alignment - kHeaderSize)
        return nullptr;
    // Room for the header plus the worst-case padding of alignment - 1 bytes.
    const size_t total = size + alignment + kHeaderSize - 1;

    ScopedCriticalSection hold(arena->mLock);
    char* raw = static_cast<char*>(arena->mTlsf.Allocate(total));
    if (raw)
    {
        // Use can only rise on allocation, so this is the one place the peak needs checking.
        if (arena->mTlsf.GetUsedBytes() > arena->mTlsfPeak)
            arena->mTlsfPeak = arena->mTlsf.GetUsedBytes();
    }
    else
    {
        raw = static_cast<char*>(Heap::Allocate(total, 16));
        if (!raw)
            return nullptr;
        arena->mHeapBytes += total;
        if (arena->mHeapBytes > arena->mHeapPeak)
            arena->mHeapPeak = arena->mHeapBytes;
    }
    // Skips past the header, then rounds to the alignment. If the header took 48 bytes, raw 1000
    // with alignment 16 would give 1063, masked to 1056: 56 bytes past raw, enough for the header,
    // and still within total.
    const uintptr_t address = (reinterpret_cast<uintptr_t>(raw) + alignment + kHeaderSize - 1) & ~uintptr_t(alignment - 1);
    void* buffer = reinterpret_cast<void*>(address);
    Header* header = GetHeader(buffer);
    header->mpPrev = nullptr;
    header->mpNext = nullptr;
    header->mpOwner = owner;
    header->mpRaw = raw;
    header->mRawSize = total;
    if (owner)
        owner->AddHead(header);
    return buffer;
}

void BufferArena::Free(void* buffer)
{
    Arena* arena = sArena.load(std::memory_order_acquire);
    if (!buffer || !arena)
        return;
    ScopedCriticalSection hold(arena->mLock);
    Header* header = GetHeader(buffer);
    // Unlinked first, while the links in the header are still readable; otherwise the owner's list
    // would point at freed memory.
    if (header->mpOwner)
        header->mpOwner->Remove(header);
    ReleaseLocked(arena, header);
}

void BufferArena::FreeAt(void** buffer)
{
    if (buffer)
        Free(*buffer);
}

// Holds the lock once for the whole list. RemoveHead has already unlinked each header, as
// ReleaseLocked requires.
void BufferArena::FreeAll(OwnerList* owner)
{
    Arena* arena = sArena.load(std::memory_order_acquire);
    if (!owner || owner->IsEmpty() || !arena)
        return;
    ScopedCriticalSection hold(arena->mLock);
    while (Header* header = owner->RemoveHead())
        ReleaseLocked(arena, header);
}

size_t BufferArena::GetTlsfUsedBytes()
{
    Arena* arena = sArena.load(std::memory_order_acquire);
    if (!arena)
        return 0;
    ScopedCriticalSection hold(arena->mLock);
    return arena->mTlsf.GetUsedBytes();
}

size_t BufferArena::GetTlsfPeakBytes()
{
    Arena* arena = sArena.load(std::memory_order_acquire);
    if (!arena)
        return 0;
    ScopedCriticalSection hold(arena->mLock);
    return arena->mTlsfPeak;
}

size_t BufferArena::GetHeapBytes()
{
    Arena* arena = sArena.load(std::memory_order_acquire);
    if (!arena)
        return 0;
    ScopedCriticalSection hold(arena->mLock);
    return arena->mHeapBytes;
}

size_t BufferArena::GetHeapPeakBytes()
{
    Arena* arena = sArena.load(std::memory_order_acquire);
    if (!arena)
        return 0;
    ScopedCriticalSection hold(arena->mLock);
    return arena->mHeapPeak;
}

bool BufferArena::InArena(const void* p)
{
    Arena* arena = sArena.load(std::memory_order_acquire);
    return arena && arena->mTlsf.Contains(p);
}

// This is the same lock the functions here take, so holding it holds up allocation and freeing on
// other threads. Null without an arena.
CriticalSection* BufferArena::GetLock()
{
    Arena* arena = sArena.load(std::memory_order_acquire);
    return arena ? &arena->mLock : nullptr;
}

int BufferArena::Check()
{
    Arena* arena = sArena.load(std::memory_order_acquire);
    if (!arena)
        return 0;
    ScopedCriticalSection hold(arena->mLock);
    return arena->mTlsf.Check();
}

// Gives ref a new buffer in place of its old one, with a count of 1, or a count of 0 and null when
// allocation fails.
void* BufferRef::Assign(BufferRef* ref, size_t size, size_t alignment)
{
    if (!ref)
        return nullptr;
    if (ref->mpBuffer)
        BufferArena::Free(ref->mpBuffer);
    ref->mpBuffer = BufferArena::Allocate(size, alignment);
    ref->mRefCount.store(ref->mpBuffer ? 1 : 0, std::memory_order_release);
    return ref->mpBuffer;
}

void BufferRef::AddRef(BufferRef* ref)
{
    // Relaxed order is enough because a caller adding a reference already holds one, so the buffer
    // cannot vanish meanwhile.
    if (ref)
        ref->mRefCount.fetch_add(1, std::memory_order_relaxed);
}

void BufferRef::Release(BufferRef* ref)
{
    if (!ref)
        return;
    // fetch_sub returns the value before the decrement, so 1 marks the last holder. The
    // acquire-release order makes other holders' writes complete before the buffer is freed.
    if (ref->mRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        BufferArena::Free(ref->mpBuffer);
        ref->mpBuffer = nullptr;
    }
}

// Drops any block held, then takes a zero-filled one with a use count of 1. An initialized arena
// that refuses is final: operator new is used only when there is no arena.
void* BufferArenaBlock::Allocate(size_t size, size_t alignment)
{
    Free();
    if (alignment == 0 || (alignment & (alignment - 1)) != 0)
        return nullptr;
    // A request for 0 bytes still yields a real pointer, while mSize stays 0.
    const size_t bytes = size ? size : 1;
    if (BufferArena::IsInitialized())
        mpData = BufferArena::Allocate(bytes, alignment);
    else
    {
        mpData = ::operator new(bytes, std::align_val_t(alignment), std::nothrow);
        // Remembers the source, since an arena may be set up later and Free must not hand it this
        // memory.
        mbHeap = mpData != nullptr;
    }
    if (!mpData)
        return nullptr;
    std::memset(mpData, 0, bytes);
    mSize = size;
    // Kept because aligned operator delete must be given the alignment used for the allocation.
    mAlignment = alignment;
    mUses.store(1, std::memory_order_release);
    return mpData;
}

// Adds a use to a block already held; it never allocates, so null means there is nothing to share.
void* BufferArenaBlock::Acquire()
{
    if (!mpData)
        return nullptr;
    mUses.fetch_add(1, std::memory_order_acq_rel);
    return mpData;
}

void BufferArenaBlock::Release()
{
    if (mpData && mUses.fetch_sub(1, std::memory_order_acq_rel) == 1)
        Free();
}

// Releases the memory whatever the use count says, then resets the fields, so that a second call
// does nothing.
void BufferArenaBlock::Free()
{
    if (mpData)
    {
        if (mbHeap)
            ::operator delete(mpData, std::align_val_t(mAlignment));
        else
            BufferArena::Free(mpData);
    }
    mpData = nullptr;
    mSize = 0;
    mbHeap = false;
    mUses.store(0, std::memory_order_release);
}
