#pragma once
#include <cstddef>
#include <cstdint>

namespace Host
{
struct MemoryStatus;
}

// The engine heap: every engine allocation ends here. Each block carries a header right below
// the address handed out, so any power-of-two alignment can be served and a block can be freed
// from its address alone; a running total of live bytes feeds the memory budget.
class Heap
{
public:
    // Header words below every block, lowest address first; the marker is the last word before
    // the block. It is written on every allocation and never checked.
    struct Header
    {
        void* mpRaw;        // what the system heap returned
        size_t mAlignment;  // the alignment the block was made with
        size_t mRawSize;    // bytes asked of the system heap: size + alignment + kHeaderSize - 1
        uint32_t mReserved;
        uint32_t mMarker;
    };
    static constexpr uint32_t kMarker = 0x8912FEDC;
    static constexpr size_t kHeaderSize = sizeof(Header);
    // Blocks are never aligned below this, so that any object can live in one.
    static constexpr size_t kMinAlignment = 16;
    static constexpr size_t kDefaultAlignment = kMinAlignment;

    static constexpr uint64_t kBudgetFallback = 0x40000000;  // 1 GB
    static constexpr uint64_t kBudgetReserve = 0x20000000;   // 512 MB kept back for the system
    static constexpr uint64_t kBudgetMin = 0x40000000;       // 1 GB
    static constexpr uint64_t kBudgetMax = 0xC0000000;       // 3 GB

    // Tracked operations: each runs under the heap lock and keeps the running total exact.
    // Null on exhaustion; the total is then unchanged.
    static void* Allocate(size_t size, size_t align = kDefaultAlignment);
    // The category is accepted and not kept.
    static void* Allocate(int32_t category, size_t size, size_t align);
    // Null allocates; on failure null is returned and the old block stays valid.
    static void* Reallocate(void* block, size_t size);
    static void Free(void* block);
    // System size of the raw block plus the header; 0 for null.
    static size_t GetBlockSize(const void* block);
    // The running total of all live blocks, the same for every category.
    static uint64_t GetTotalAllocated(int32_t category = -1);
    static uint64_t GetUsed(int32_t category = -1) { return GetTotalAllocated(category); }
    // The memory budget, fixed when the heap is first used; read without the lock.
    static uint64_t GetBudget(int32_t category = -1);
    static void Checkpoint(const char*) {}

    // The explicit lock; tracked operations may be called while holding it.
    static void Lock();
    static void Unlock();
    static void EnsureCreated();

    // Untracked primitives: no lock, no change of the total. Same block layout.
    static void* AllocateUntracked(size_t size, size_t align = kDefaultAlignment);
    static void* ReallocateUntracked(void* block, size_t size);
    static void FreeUntracked(void* block);
    static size_t BlockSizeUntracked(const void* block);

    // Layout helpers.
    static size_t GetRawSize(size_t size, size_t align) { return size + align + kHeaderSize - 1; }
    static void* PlaceHeader(void* raw, size_t align, size_t rawSize);
    static Header* GetHeader(const void* block)
    {
        return block ? reinterpret_cast<Header*>(reinterpret_cast<uintptr_t>(block) - kHeaderSize) : nullptr;
    }

    // The budget for a memory status; null means the status query failed.
    static uint64_t ComputeBudget(const Host::MemoryStatus* status);

    // Allocation hooks in the (context, ...) shape that outside libraries take; the context is unused.
    static void* HookAllocate(void* context, size_t size);
    static void* HookReallocate(void* context, void* block, size_t size);
    static void HookFree(void* context, void* block);

    // Backing of the global allocation operators, for a program that routes them here.
    static void* OperatorNew(size_t size, size_t align);
    static void OperatorDelete(void* block);
};
