#pragma once
#include <cstdint>

// Weak references: an object derived from WeakPointerID gets a shared slot the first time a
// WeakPtr points at it; the object's destructor clears the slot's object, so every WeakPtr
// still holding the slot then reads null. Slot counts are plain: weak pointers to one object
// are taken and dropped on one thread at a time.
struct WeakPointerSlot
{
    void* mpObject = nullptr; // the WeakPointerID, or null once it is gone
    int32_t mRefCount = 0;

    static WeakPointerSlot* Create(void* object);
    static void Destroy(WeakPointerSlot* slot);
};

class WeakPointerID
{
public:
    WeakPointerID() = default;
    // A copy is another object: it has no weak references of its own.
    WeakPointerID(const WeakPointerID&) {}
    WeakPointerID& operator=(const WeakPointerID&) { return *this; }
    virtual ~WeakPointerID();

    WeakPointerSlot* mpWeakPointerSlot = nullptr;
};

template <class T>
class WeakPtr
{
public:
    WeakPtr() = default;
    WeakPtr(T* object) { Assign(object); }
    WeakPtr(const WeakPtr& other) : mpSlot(other.mpSlot)
    {
        if (mpSlot)
            ++mpSlot->mRefCount;
    }
    ~WeakPtr() { ReleaseSlot(mpSlot); }

    WeakPtr& operator=(const WeakPtr& other)
    {
        WeakPointerSlot* old = mpSlot;
        mpSlot = other.mpSlot;
        if (mpSlot)
            ++mpSlot->mRefCount;
        ReleaseSlot(old);
        return *this;
    }
    WeakPtr& operator=(T* object)
    {
        Assign(object);
        return *this;
    }

    T* Get() const
    {
        return mpSlot && mpSlot->mpObject ? static_cast<T*>(static_cast<WeakPointerID*>(mpSlot->mpObject)) : nullptr;
    }
    T* operator->() const { return Get(); }
    explicit operator bool() const { return Get() != nullptr; }

    void Clear()
    {
        ReleaseSlot(mpSlot);
        mpSlot = nullptr;
    }

private:
    void Assign(T* object)
    {
        WeakPointerSlot* old = mpSlot;
        mpSlot = nullptr;
        if (object)
        {
            WeakPointerID* id = object;
            if (!id->mpWeakPointerSlot)
                id->mpWeakPointerSlot = WeakPointerSlot::Create(id);
            else
                ++id->mpWeakPointerSlot->mRefCount;
            mpSlot = id->mpWeakPointerSlot; // null only when no slot could be had
        }
        ReleaseSlot(old);
    }

    static void ReleaseSlot(WeakPointerSlot* slot)
    {
        if (slot && --slot->mRefCount == 0 && !slot->mpObject)
            WeakPointerSlot::Destroy(slot);
    }

    WeakPointerSlot* mpSlot = nullptr;
};
