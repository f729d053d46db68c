// Template bodies of DCArray<T>; included by DCArray.h.
#include "meta/MetaOperations.h"

template <class T>
DCArray<T>::DCArray(const DCArray& other) : ContainerInterface(other)
{
    int32_t capacity = other.mCapacity > 0 ? other.mCapacity : 0;
    if (capacity == 0)
        return;
    mpStorage = AllocateSlots(capacity);
    if (!mpStorage)
        return;
    mCapacity = capacity;
    for (int32_t i = 0; i < other.mSize; ++i)
        new (mpStorage + i) T(other.mpStorage[i]);
    mSize = other.mSize;
}

template <class T>
DCArray<T>& DCArray<T>::operator=(const DCArray& other)
{
    if (this == &other)
        return *this;
    DestroyAll();
    // The larger capacity is kept and a large enough block is reused.
    if (mpStorage && mCapacity < other.mCapacity)
    {
        Heap::Free(mpStorage);
        mpStorage = nullptr;
    }
    int32_t capacity = mCapacity > other.mCapacity ? mCapacity : other.mCapacity;
    if (capacity > 0 && !mpStorage)
        mpStorage = AllocateSlots(capacity);
    if (!mpStorage)
    {
        mCapacity = 0;
        return *this;
    }
    mCapacity = capacity;
    for (int32_t i = 0; i < other.mSize; ++i)
        new (mpStorage + i) T(other.mpStorage[i]);
    mSize = other.mSize;
    return *this;
}

template <class T>
DCArray<T>::~DCArray()
{
    DestroyAll();
    Heap::Free(mpStorage);
    mpStorage = nullptr;
    mCapacity = 0;
}

template <class T>
void DCArray<T>::DestroyAll()
{
    TellEnding(0, mSize);
    if constexpr (!std::is_trivially_destructible_v<T>)
    {
        for (int32_t i = 0; i < mSize; ++i)
            mpStorage[i].~T();
    }
    mSize = 0;
}

template <class T>
void DCArray<T>::MoveInto(T* pDest)
{
    // The elements take new addresses: what pointed at the old ones lets go.
    TellEnding(0, mSize);
    if constexpr (kRelocatable)
    {
        // Plain values and counted pointers move by their bytes: a moved Ptr keeps its count.
        if (mSize > 0)
            std::memcpy(static_cast<void*>(pDest), static_cast<const void*>(mpStorage), size_t(mSize) * sizeof(T));
    }
    else
    {
        for (int32_t i = 0; i < mSize; ++i)
            new (pDest + i) T(std::move(mpStorage[i]));
        for (int32_t i = 0; i < mSize; ++i)
            mpStorage[i].~T();
    }
}

template <class T>
bool DCArray<T>::Reallocate(int32_t newCapacity)
{
    if (newCapacity < mSize)
        newCapacity = mSize;
    if (newCapacity == mCapacity)
        return true;
    T* pNew = AllocateSlots(newCapacity);
    if (newCapacity > 0 && !pNew)
        return false;
    MoveInto(pNew);
    Heap::Free(mpStorage);
    mpStorage = pNew;
    mCapacity = newCapacity;
    return true;
}

template <class T>
bool DCArray<T>::Add(const T& value)
{
    if (mSize < mCapacity)
    {
        new (mpStorage + mSize) T(value);
        ++mSize;
        return true;
    }
    // The value may live in this array: copy it into the new block before the old one goes.
    int32_t capacity = GrowthFor(10);
    T* pNew = AllocateSlots(capacity);
    if (!pNew)
        return false;
    new (pNew + mSize) T(value);
    MoveInto(pNew);
    Heap::Free(mpStorage);
    mpStorage = pNew;
    mCapacity = capacity;
    ++mSize;
    return true;
}

template <class T>
T* DCArray<T>::AddDefault()
{
    if (mSize == mCapacity && !Reallocate(GrowthFor(4)))
        return nullptr;
    T* pSlot = new (mpStorage + mSize) T();
    ++mSize;
    return pSlot;
}

template <class T>
bool DCArray<T>::Reserve(int32_t n)
{
    return mCapacity >= n || Reallocate(n);
}

template <class T>
bool DCArray<T>::SetSize(int32_t n)
{
    if (n < 0)
        return false;
    if (n < mSize)
    {
        TellEnding(n, mSize);
        if constexpr (!std::is_trivially_destructible_v<T>)
        {
            for (int32_t i = n; i < mSize; ++i)
                mpStorage[i].~T();
        }
        mSize = n;
        return true;
    }
    if (n > mSize && !Reserve(n))
        return false;
    for (int32_t i = mSize; i < n; ++i)
        new (mpStorage + i) T();
    mSize = n;
    return true;
}

template <class T>
bool DCArray<T>::Resize(int32_t delta)
{
    // Used to size an empty array for the caller to fill in place: capacity grows by delta and
    // the array holds delta elements, each with T's default value until written.
    if (delta < 1)
        return false;
    if (int64_t(mCapacity) + delta > INT32_MAX || !Reallocate(mCapacity + delta))
        return false;
    return SetSize(delta);
}

template <class T>
void DCArray<T>::Clear()
{
    DestroyAll();
}

template <class T>
void DCArray<T>::RemoveElement(int32_t index)
{
    if (index < 0 || mSize == 0)
        return;
    // The element goes and the later ones close up (past the end: the last one goes).
    TellEnding(index < mSize ? index : mSize - 1, mSize);
    for (int32_t j = index; j < mSize - 1; ++j)
        mpStorage[j] = mpStorage[j + 1];
    --mSize;
    mpStorage[mSize].~T();
}

template <class T>
void DCArray<T>::AddElement(int32_t index, const void* pKey, const void* pValue, MetaClassDescription* pValueDesc)
{
    if (index < 0)
        index = 0;
    if (index > mSize)
        index = mSize;
    // A value inside this array would move with the growth below.
    if (pValue && PointsInside(pValue))
    {
        T copy(*static_cast<const T*>(pValue));
        AddElement(index, pKey, &copy, pValueDesc);
        return;
    }
    if (mSize == mCapacity && !Reallocate(GrowthFor(4)))
        return;
    // The elements from index on move up one place.
    TellEnding(index, mSize);
    new (mpStorage + mSize) T();
    ++mSize;
    for (int32_t j = mSize - 1; j > index; --j)
        mpStorage[j] = mpStorage[j - 1];
    SetElement(index, pKey, pValue, pValueDesc);
}

template <class T>
void DCArray<T>::SetElement(int32_t index, const void*, const void* pValue, MetaClassDescription*)
{
    if (index < 0 || index >= mSize)
        return;
    if (pValue)
        mpStorage[index] = *static_cast<const T*>(pValue);
    else
        mpStorage[index] = T();
}

// Meta operations

namespace ContainerDetail
{
// Elements the stream may move in one go: bytes straight into and out of the storage.
template <class T>
inline constexpr bool kBulkElement = std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>;

template <class T>
int32_t SerializeInBulk(const ContainerStreamOps* ops, void* pStream, T* pFirst, int32_t count,
                        MetaClassDescription* pElementDesc)
{
    if constexpr (kBulkElement<T>)
    {
        if (ops->mpSerializeElements && pElementDesc && count > 0)
            return ops->mpSerializeElements(pStream, pFirst, count, uint32_t(sizeof(T)), pElementDesc);
    }
    return eMetaOp_Invalid;
}
} // namespace ContainerDetail

template <class T>
int32_t DCArray<T>::MetaOperation_Serialize(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    const ContainerStreamOps* ops = GetContainerStreamOps();
    if (!ops)
        return eMetaOp_Fail;
    DCArray<T>* self = static_cast<DCArray<T>*>(pObj);
    int32_t count = self->mSize;
    ops->mpSerializeInt(pUserData, &count);
    ops->mpBeginObject(pUserData, "DCArray");
    ops->mpSetObjectAsArrayType(pUserData);
    int32_t result = eMetaOp_Succeed;
    if (count >= 1)
    {
        MetaClassDescription* pElementDesc = self->GetElementMetaClassDescription();
        if (ops->mpGetMode(pUserData) == 2)
        {
            result = ContainerDetail::SerializeInBulk(ops, pUserData, self->mpStorage, self->mSize, pElementDesc);
            if (result == eMetaOp_Invalid)
            {
                result = eMetaOp_Succeed;
                for (int32_t i = 0; i < self->mSize; ++i)
                {
                    int32_t id = ops->mpBeginAnonObject(pUserData, self->mpStorage + i);
                    result = ContainerElementOperation(self->mpStorage + i, pElementDesc, eMetaOpSerialize, pUserData);
                    ops->mpEndAnonObject(pUserData, id);
                    if (result != eMetaOp_Succeed)
                        break;
                }
            }
        }
        else if (!ops->mpCountFits(pUserData, count))
        {
            result = eMetaOp_Fail;
        }
        else if (int64_t(self->mCapacity) + count > INT32_MAX || !self->Reallocate(self->mCapacity + count))
        {
            // The elements already held stay.
            result = eMetaOp_OutOfMemory;
        }
        else
        {
            result = eMetaOp_Invalid;
            if constexpr (ContainerDetail::kBulkElement<T>)
            {
                // Room for count was made above. Only the first slot is made here: the stream
                // makes the others from it and the data (none is made only to be overwritten),
                // unless it declines, when they are made one by one below.
                int32_t first = self->mSize;
                new (self->mpStorage + first) T();
                self->mSize += count;
                result = ContainerDetail::SerializeInBulk(ops, pUserData, self->mpStorage + first, count, pElementDesc);
                if (result == eMetaOp_Invalid)
                    self->mSize = first;
            }
            if (result == eMetaOp_Invalid)
            {
                result = eMetaOp_Succeed;
                for (int32_t i = 0; i < count; ++i)
                {
                    int32_t id = ops->mpBeginAnonObject(pUserData, nullptr);
                    T* pSlot = self->AddDefault();
                    result = pSlot ? ContainerElementOperation(pSlot, pElementDesc, eMetaOpSerialize, pUserData)
                                   : int32_t(eMetaOp_OutOfMemory);
                    ops->mpEndAnonObject(pUserData, id);
                    if (result != eMetaOp_Succeed)
                        break;
                }
            }
        }
    }
    ops->mpEndObject(pUserData, "DCArray");
    return result;
}

template <class T>
int32_t DCArray<T>::MetaOperation_SerializeFinish(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    DCArray<T>* self = static_cast<DCArray<T>*>(pObj);
    MetaClassDescription* pElementDesc = self->GetElementMetaClassDescription();
    bool ok = true;
    for (int32_t i = 0; i < self->mSize; ++i)
        ok = ContainerElementOperation(self->mpStorage + i, pElementDesc, eMetaOpSerializeFinish, pUserData) ==
                 eMetaOp_Succeed && ok;
    return ok ? eMetaOp_Succeed : eMetaOp_Fail;
}

template <class T>
int32_t DCArray<T>::MetaOperation_StateCrc(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    DCArray<T>* self = static_cast<DCArray<T>*>(pObj);
    MetaStateCrcInfo* pInfo = static_cast<MetaStateCrcInfo*>(pUserData);
    MetaClassDescription* pElementDesc = self->GetElementMetaClassDescription();
    bool ok = true;
    for (int32_t i = 0; i < self->mSize; ++i)
    {
        int32_t r = Meta::PerformOperation(self->mpStorage + i, pElementDesc, nullptr, eMetaOpStateCrc,
                                           &Meta::MetaOperation_StateCrc, pUserData);
        // Each element also counts one into the accumulator, so that arrays of different
        // lengths differ even where their elements hash to nothing.
        pInfo->mCrc += 1;
        ok = ok && r == eMetaOp_Succeed;
    }
    return ok ? eMetaOp_Succeed : eMetaOp_Fail;
}

template <class T>
int32_t DCArray<T>::MetaOperation_Equals(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    DCArray<T>* self = static_cast<DCArray<T>*>(pObj);
    MetaEqualsInfo* pInfo = static_cast<MetaEqualsInfo*>(pUserData);
    const DCArray<T>* other = static_cast<const DCArray<T>*>(pInfo->mpOther);
    pInfo->mbEqual = false;
    if (!other || other->mSize != self->mSize)
        return eMetaOp_Succeed;
    MetaClassDescription* pElementDesc = self->GetElementMetaClassDescription();
    for (int32_t i = 0; i < self->mSize; ++i)
    {
        MetaEqualsInfo element;
        element.mpOther = other->mpStorage + i;
        Meta::PerformOperation(self->mpStorage + i, pElementDesc, nullptr, eMetaOpEquals, &Meta::MetaOperation_Equals,
                               &element);
        if (!element.mbEqual)
            return eMetaOp_Succeed;
    }
    pInfo->mbEqual = true;
    return eMetaOp_Succeed;
}

template <class T>
int32_t DCArray<T>::MetaOperation_Operation54(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    DCArray<T>* self = static_cast<DCArray<T>*>(pObj);
    MetaClassDescription* pElementDesc = self->GetElementMetaClassDescription();
    for (int32_t i = 0; i < self->mSize; ++i)
        Meta::PerformOperation(self->mpStorage + i, pElementDesc, nullptr, eMetaOp54, Meta::MetaOperation_Unknown54,
                               pUserData);
    return eMetaOp_Succeed;
}

// The described instances.
template <class T>
struct MetaDescriber<DCArray<T>>
{
    static void Describe(MetaBuilder<DCArray<T>>& b)
    {
        b.Name(String("DCArray<") + MetaTemplateArgName<T>() + ">");
        b.Flags(TypeFlag_Container);
        b.template Base<ContainerInterface>();
        b.Member("mSize", &DCArray<T>::mSize);
        b.Member("mCapacity", &DCArray<T>::mCapacity);
        b.Operation(eMetaOpSerialize, &DCArray<T>::MetaOperation_Serialize);
        b.Operation(eMetaOpSerializeFinish, &DCArray<T>::MetaOperation_SerializeFinish);
        b.Operation(eMetaOpStateCrc, &DCArray<T>::MetaOperation_StateCrc);
        b.Operation(eMetaOpEquals, &DCArray<T>::MetaOperation_Equals);
        b.Operation(eMetaOpFromString, &ContainerInterface::MetaOperation_FromString);
        b.Operation(eMetaOpToString, &ContainerInterface::MetaOperation_ToString);
        b.Operation(eMetaOp54, &DCArray<T>::MetaOperation_Operation54);
    }
};
