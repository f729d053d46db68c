#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/LinkedList.h"

class CriticalSection;

// The I/O buffer arena: large temporary buffers from one 8 MB TLSF-managed block, with the engine
// heap behind it when the block is full. Exists between Initialize and Shutdown; at other times
// allocations fail and releases do nothing. Buffers can belong to an owner list so a client
// frees all of its buffers at once.
class BufferArena
{
public:
    static constexpr size_t kArenaSize = 0x800000;

    // Sits right before every buffer handed out.
    struct Header : LinkedListNode<Header>
    {
        LinkedList<Header>* mpOwner;
        char* mpRaw;
        size_t mRawSize;
    };
    using OwnerList = LinkedList<Header>;
    static constexpr size_t kHeaderSize = sizeof(Header);

    static void Initialize();
    static void Shutdown();
    static bool IsInitialized();

    // `alignment` is a power of two; smaller than a pointer is raised to it.
    static void* Allocate(size_t size, size_t alignment = 16);
    static void* AllocateOwned(OwnerList* owner, size_t size, size_t alignment = 16);
    static void Free(void* buffer);
    // Frees the pointed-to buffer; the pointer itself is left as it is.
    static void FreeAt(void** buffer);
    // Frees every buffer of the list and empties it.
    static void FreeAll(OwnerList* owner);

    static Header* GetHeader(void* buffer) { return reinterpret_cast<Header*>(static_cast<char*>(buffer) - kHeaderSize); }
    // Statistics (0 without an arena).
    static size_t GetTlsfUsedBytes();
    static size_t GetTlsfPeakBytes();
    static size_t GetHeapBytes();
    static size_t GetHeapPeakBytes();
    static bool InArena(const void* p);
    // The arena's lock; null without an arena.
    static CriticalSection* GetLock();
    static int Check();
};

// One buffer shared by several holders; whoever drops the last reference frees it.
struct BufferRef
{
    void* mpBuffer = nullptr;
    std::atomic<int32_t> mRefCount{0};

    // Frees the buffer held (if any), then takes a new one with one reference.
    static void* Assign(BufferRef* ref, size_t size, size_t alignment);
    static void AddRef(BufferRef* ref);
    static void Release(BufferRef* ref);
};

// A handle on one block of the arena with a use count: the CPU copies of vertex and index
// buffers live in such blocks, so a lock keeps a copy alive after its owner let it go. Without
// an arena (tools, tests that never start one) the block comes from the heap.
class BufferArenaBlock
{
public:
    BufferArenaBlock() = default;
    BufferArenaBlock(const BufferArenaBlock&) = delete;
    BufferArenaBlock& operator=(const BufferArenaBlock&) = delete;
    ~BufferArenaBlock() { Free(); }

    // Frees the current block, then takes one of that size with one use (zero-filled); null
    // when no memory is left.
    void* Allocate(size_t size, size_t alignment);
    // One more use; the data.
    void* Acquire();
    // One use less; the block goes with the last.
    void Release();
    // The block goes whatever its uses (owners' destructors).
    void Free();
    void* GetData() const { return mpData; }
    size_t GetSize() const { return mpData ? mSize : 0; }
    int32_t GetUseCount() const { return mUses.load(std::memory_order_acquire); }

private:
    void* mpData = nullptr;
    size_t mSize = 0;
    size_t mAlignment = 0;
    bool mbHeap = false;
    std::atomic<int32_t> mUses{0};
};
