/*
 * Backs the engine containers with the parts that need no element type: the installed stream
 * operations, element operations, index names, the case-blind ordering and node memory. Node
 * allocation and release share a pool cache passed in by the caller, which the first pooled
 * allocation fills and the release reads. A node must therefore be released with the same count
 * and cache it was allocated with.
 */
#include "meta/DCArray.h"

#include <cstdio>

#include "core/MemoryPool.h"

META_DESCRIBE(Ptr<PtrBase>)
{
    b.Name("Ptr<PtrBase>");
    b.Flags(TypeFlag_NotSerialized);
}

namespace
{
constinit std::atomic<const ContainerStreamOps*> sContainerStreamOps{nullptr};
} // namespace

void SetContainerStreamOps(const ContainerStreamOps* pOps)
{
    // Only the pointer is kept, so the table must outlive its use. The release store pairs with
    // the acquire load in the getter: a thread that sees the pointer also sees the table as filled
    // before this call.
    sContainerStreamOps.store(pOps, std::memory_order_release);
}

const ContainerStreamOps* GetContainerStreamOps()
{
    return sContainerStreamOps.load(std::memory_order_acquire);
}

int32_t ContainerElementOperation(void* pElement, MetaClassDescription* pDesc, int32_t id, void* pUserData)
{
    if (!pDesc)
        return eMetaOp_Fail;
    return Meta::PerformOperation(pElement, pDesc, nullptr, id, Meta::GetDefaultOperation(id), pUserData);
}

String ContainerIndexName(int32_t index)
{
    char text[16];
    // The longest result, "-2147483648", needs 11 characters and a terminator, so it fits the 16
    // bytes.
    std::snprintf(text, sizeof(text), "%d", index);
    return String(text);
}

namespace
{
inline unsigned char LowerAscii(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}
} // namespace

bool StringCompareCaseInsensitive::operator()(const String& a, const String& b) const
{
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i)
    {
        unsigned char x = LowerAscii(static_cast<unsigned char>(a[i]));
        unsigned char y = LowerAscii(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y;
    }
    // When the common part is equal the shorter text comes first: "ab" sorts before "ABC".
    return a.size() < b.size();
}

namespace
{
MemoryPool* PoolFor(size_t bytes, std::atomic<MemoryPool*>& poolCache)
{
    MemoryPool* pool = poolCache.load(std::memory_order_acquire);
    if (!pool)
    {
        // Concurrent first uses all find and store the same pool.
        pool = MemoryPool::FindForSize(bytes);
        poolCache.store(pool, std::memory_order_release);
    }
    return pool;
}
} // namespace

void* ContainerNodeAllocate(size_t bytes, size_t alignment, size_t count, std::atomic<MemoryPool*>& poolCache)
{
    // Dividing instead of multiplying keeps bytes * count from wrapping round to a block that is
    // too small.
    if (count == 0 || bytes > SIZE_MAX / count)
        return nullptr;
    if (count == 1 && alignment <= MemoryPool::kBlockAlignment)
    {
        if (MemoryPool* pool = PoolFor(bytes, poolCache))
        {
            if (void* block = pool->Allocate(bytes, nullptr))
                return block;
        }
    }
    return Heap::Allocate(bytes * count, alignment < Heap::kMinAlignment ? Heap::kMinAlignment : alignment);
}

void ContainerNodeFree(void* block, size_t count, std::atomic<MemoryPool*>& poolCache)
{
    if (!block)
        return;
    // A pooled size may still have come from the heap when its pool was exhausted.
    MemoryPool* pool = count == 1 ? poolCache.load(std::memory_order_acquire) : nullptr;
    if (pool && pool->Free(block))
        return;
    Heap::Free(block);
}

void* ContainerIteratorAllocate(size_t bytes)
{
    return Heap::Allocate(bytes, Heap::kMinAlignment);
}

void ContainerIteratorFree(void* pState)
{
    Heap::Free(pState);
}
