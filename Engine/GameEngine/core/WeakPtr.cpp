/*
 * Creates and frees the shared slots, trying a pool first and the heap when the pool gives none. A
 * slot is freed by whichever ends last, its object or the final WeakPtr.
 */
#include "core/WeakPtr.h"

#include <new>

#include "core/MemoryPool.h"

namespace
{
MemoryPool& SlotPool()
{
    static MemoryPool* sPool = new (Heap::Allocate(sizeof(MemoryPool), alignof(MemoryPool)))
        MemoryPool(false, "WeakPointerSlot", int32_t(sizeof(WeakPointerSlot)), 512, 256, ePoolCategory);
    return *sPool;
}
} // namespace

WeakPointerSlot* WeakPointerSlot::Create(void* object)
{
    void* block = SlotPool().Allocate(sizeof(WeakPointerSlot), "WeakPointerSlot");
    if (!block)
        block = Heap::Allocate(sizeof(WeakPointerSlot), alignof(WeakPointerSlot));
    if (!block)
        return nullptr;
    WeakPointerSlot* slot = new (block) WeakPointerSlot;
    slot->mpObject = object;
    slot->mRefCount = 1;
    return slot;
}

void WeakPointerSlot::Destroy(WeakPointerSlot* slot)
{
    if (slot && !SlotPool().Free(slot))
        Heap::Free(slot);
}

WeakPointerID::~WeakPointerID()
{
    WeakPointerSlot* slot = mpWeakPointerSlot;
    mpWeakPointerSlot = nullptr;
    if (!slot)
        return;
    // No WeakPtr is left to free the slot; otherwise the last ReleaseSlot does it, once it sees
    // the null object.
    if (slot->mRefCount == 0)
        WeakPointerSlot::Destroy(slot);
    else
        slot->mpObject = nullptr;
}
