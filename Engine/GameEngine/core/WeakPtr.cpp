#include "core/WeakPtr.h"

WeakPointerSlot* WeakPointerSlot::Create(void* object)
{
    WeakPointerSlot* slot = new WeakPointerSlot;
    slot->mpObject = object;
    slot->mRefCount = 1;
    return slot;
}

void WeakPointerSlot::Destroy(WeakPointerSlot* slot)
{
    delete slot;
}

WeakPointerID::~WeakPointerID()
{
    WeakPointerSlot* slot = mpWeakPointerSlot;
    mpWeakPointerSlot = nullptr;
    if (!slot)
        return;
    if (slot->mRefCount == 0)
        WeakPointerSlot::Destroy(slot);
    else
        slot->mpObject = nullptr;
}
