/*
 * Keeps its elements in one block that is replaced by a larger one when full, and plugs into the
 * meta system through static operations that visit the elements in index order. Add, Reserve and
 * reading from a stream all grow through Reallocate, which invalidates pointers, references and
 * iterators into the old block. Allocation failure is reported or leaves an empty array.
 */
#pragma once
// A plain dynamic array of plain elements: a count, a capacity and one heap block, with no
// container interface. Elements move by their bytes and are not initialised when added.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "meta/DCArray.h"

template <class T>
class DArray
{
    // Everything below rests on this: elements are copied with memcpy, zeroed with memset and
    // dropped without running a destructor.
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>, "DArray holds plain elements");

public:
    DArray() = default;
    // An array with no element copies to one with no block.
    DArray(const DArray& other)
    {
        if (other.mSize <= 0)
            return;
        // Takes the other array's capacity, not just its size, so the copy has the same room to
        // grow.
        mpStorage = Allocate(other.mCapacity);
        if (!mpStorage)
            return;
        mCapacity = other.mCapacity;
        std::memcpy(static_cast<void*>(mpStorage), other.mpStorage, size_t(other.mSize) * sizeof(T));
        mSize = other.mSize;
    }
    // Reuses the present block when it is large enough. With capacity 16, assigning 5 elements
    // from an array of capacity 8 keeps the block and the 16; with capacity 4 the block is freed
    // and one of 8 slots is allocated.
    DArray& operator=(const DArray& other)
    {
        if (this == &other)
            return *this;
        // Emptied up front, so the array is already consistent if the allocation below fails.
        mSize = 0;
        if (mpStorage && mCapacity < other.mCapacity)
        {
            Heap::Free(mpStorage);
            mpStorage = nullptr;
        }
        int32_t capacity = mCapacity > other.mCapacity ? mCapacity : other.mCapacity;
        if (other.mSize > 0)
        {
            if (!mpStorage)
                mpStorage = Allocate(capacity);
            if (!mpStorage)
            {
                mCapacity = 0;
                return *this;
            }
            std::memcpy(static_cast<void*>(mpStorage), other.mpStorage, size_t(other.mSize) * sizeof(T));
            mSize = other.mSize;
        }
        // The block may have been freed with nothing to copy, when the other array is empty but
        // has a larger capacity; the capacity must then be 0, or Add would write through null.
        mCapacity = mpStorage ? capacity : 0;
        return *this;
    }
    ~DArray()
    {
        mSize = 0;
        Heap::Free(mpStorage);
    }

    // Appends (growth: capacity + (capacity, or 8)). False when the heap gave nothing.
    bool Add(const T& value)
    {
        const T copy = value; // the value may live in the block that growth replaces
        // Capacity goes 0, 8, 16, 32 and so on. On failure the old block and its elements stay as
        // they were.
        if (mSize == mCapacity && !Reallocate(mCapacity + (mCapacity ? mCapacity : 8)))
            return false;
        mpStorage[mSize++] = copy;
        return true;
    }
    // Keeps the block and capacity for reuse.
    void Clear() { mSize = 0; }
    // Exchanges two entries; false (nothing changes) unless both indices are in range.
    bool Swap(int32_t i, int32_t j)
    {
        if (i < 0 || j < 0 || i >= mSize || j >= mSize)
            return false;
        const T held = mpStorage[i];
        mpStorage[i] = mpStorage[j];
        mpStorage[j] = held;
        return true;
    }
    // At least n slots.
    bool Reserve(int32_t n) { return mCapacity >= n || Reallocate(n); }

    int32_t GetSize() const { return mSize; }
    int32_t GetCapacity() const { return mCapacity; }
    // The index is not checked, unlike in Swap; it must lie in 0 to mSize - 1.
    T& operator[](int32_t index) { return mpStorage[index]; }
    const T& operator[](int32_t index) const { return mpStorage[index]; }
    T* begin() { return mpStorage; }
    T* end() { return mpStorage + mSize; }
    const T* begin() const { return mpStorage; }
    const T* end() const { return mpStorage + mSize; }

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
    {
        const ContainerStreamOps* ops = GetContainerStreamOps();
        if (!ops)
            return eMetaOp_Fail;
        DArray* self = static_cast<DArray*>(pObj);
        // Starts as the present size and is passed by address, so the stream can replace it with a
        // count of its own.
        int32_t count = self->mSize;
        ops->mpSerializeInt(pUserData, &count);
        if (count <= 0)
            return eMetaOp_Succeed;
        // In this mode the existing elements are visited; in the others, count new elements are
        // appended after those already held.
        if (ops->mpGetMode(pUserData) == 2)
            return ForEach(pObj, eMetaOpSerialize, nullptr, pUserData);
        // Order matters: the count is tested before any memory is requested, and the 64-bit sum is
        // tested before the 32-bit one is formed. As mSize never exceeds mCapacity, the new block
        // surely has room: size 3, capacity 8 and count 5 give 13 slots, of which 3 to 7 are
        // filled.
        if (!ops->mpCountFits(pUserData, count) || int64_t(self->mCapacity) + count > INT32_MAX ||
            !self->Reallocate(self->mCapacity + count))
            return eMetaOp_Fail;
        MetaClassDescription* pElementDesc = GetContainerElementDescription<T>();
        bool ok = true;
        for (int32_t i = 0; i < count; ++i)
        {
            // Slots start zeroed, so an element type that reads nothing leaves a null or 0.
            T* pSlot = self->mpStorage + self->mSize++;
            std::memset(static_cast<void*>(pSlot), 0, sizeof(T));
            // The operation stands to the left of &&, so the remaining elements are still read
            // after one fails. The failed element stays in the array.
            ok = ContainerElementOperation(pSlot, pElementDesc, eMetaOpSerialize, pUserData) == eMetaOp_Succeed && ok;
        }
        return ok ? eMetaOp_Succeed : eMetaOp_Fail;
    }

    static int32_t MetaOperation_SerializeFinish(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
    {
        return ForEach(pObj, eMetaOpSerializeFinish, nullptr, pUserData);
    }

    // Nothing is added to the accumulator between elements.
    static int32_t MetaOperation_StateCrc(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
    {
        return ForEach(pObj, eMetaOpStateCrc, &Meta::MetaOperation_StateCrc, pUserData);
    }

    // The methods keep 0 <= mSize <= mCapacity, with mpStorage null exactly when mCapacity is 0.
    // Code that writes these public fields directly must keep that too.
    int32_t mSize = 0;
    int32_t mCapacity = 0;
    T* mpStorage = nullptr;

private:
    static T* Allocate(int32_t n)
    {
        return n > 0 ? static_cast<T*>(Heap::Allocate(-1, size_t(n) * sizeof(T), alignof(T))) : nullptr;
    }
    bool Reallocate(int32_t n)
    {
        // The new block is obtained before the old one is released, so a failure changes nothing.
        T* pNew = Allocate(n);
        if (!pNew)
            return false;
        int32_t keep = mSize < n ? mSize : n;
        if (keep > 0)
            std::memcpy(static_cast<void*>(pNew), mpStorage, size_t(keep) * sizeof(T));
        Heap::Free(mpStorage);
        mpStorage = pNew;
        mSize = keep;
        mCapacity = n;
        return true;
    }
    // With a fallback, elements go through Meta::PerformOperation, otherwise through
    // ContainerElementOperation. One failure makes the result a failure but does not stop the
    // loop.
    static int32_t ForEach(void* pObj, int32_t id, MetaOperation fallback, void* pUserData)
    {
        DArray* self = static_cast<DArray*>(pObj);
        MetaClassDescription* pElementDesc = GetContainerElementDescription<T>();
        bool ok = true;
        for (int32_t i = 0; i < self->mSize; ++i)
        {
            int32_t r = fallback ? Meta::PerformOperation(self->mpStorage + i, pElementDesc, nullptr, id, fallback, pUserData)
                                 : ContainerElementOperation(self->mpStorage + i, pElementDesc, id, pUserData);
            ok = r == eMetaOp_Succeed && ok;
        }
        return ok ? eMetaOp_Succeed : eMetaOp_Fail;
    }
};

// The name includes the element type's, which tells instantiations apart. mpStorage is not listed
// as a member; the elements are reached only through the three operations.
template <class T>
struct MetaDescriber<DArray<T>>
{
    static void Describe(MetaBuilder<DArray<T>>& b)
    {
        b.Name(String("DArray<") + MetaTemplateArgName<T>() + ">");
        b.Member("mSize", &DArray<T>::mSize);
        b.Member("mCapacity", &DArray<T>::mCapacity);
        b.Operation(eMetaOpSerialize, &DArray<T>::MetaOperation_Serialize);
        b.Operation(eMetaOpSerializeFinish, &DArray<T>::MetaOperation_SerializeFinish);
        b.Operation(eMetaOpStateCrc, &DArray<T>::MetaOperation_StateCrc);
    }
};
