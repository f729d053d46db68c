#include "meta/ComputedValue.h"

#include "core/Heap.h"
#include "core/MemoryPool.h"

namespace ComputedValueDetail
{

MemoryPool* FindPool(size_t size)
{
    return MemoryPool::FindForSize(size);
}

void* AllocateHolder(MemoryPool* pPool, size_t size)
{
    if (pPool)
        return pPool->Allocate(size, "ComputedValueDerived");
    return Heap::Allocate(size, alignof(std::max_align_t));
}

void FreeHolder(MemoryPool* pPool, void* pBlock)
{
    if (!pBlock)
        return;
    if (!pPool || !pPool->Free(pBlock))
        Heap::Free(pBlock);
}

} // namespace ComputedValueDetail
