#pragma once
// Computed values: the record an animated value or mixer fills (a value, an additive part and
// their weights) and the typed holder that code knowing a type only by its description asks
// for through meta operation 48. The animation mixer blends through the holder's interface.
#include <cstddef>
#include <cstdint>
#include <new>

class MemoryPool;

class ComputedValueBase
{
public:
    virtual ~ComputedValueBase() = default;
    virtual void* GetValue() = 0;
    virtual const void* GetValueConst() const = 0;
    // 0 or less: nothing to apply; 1 or more: take the value as it is; between: blend.
    virtual float GetContributionState() const = 0;
    virtual void Blend(void* pTarget, float weight) = 0;
    // Destroys the holder; with release the block goes back to the pool it came from (a holder
    // built in the caller's buffer is destroyed with release false).
    virtual void DestroyHolder(bool release) = 0;
};

// The user data of meta operation 48.
struct CreateComputedValueParams
{
    ComputedValueBase* mpResult = nullptr;
    const void* mpInitialValue = nullptr;
    void* mpBuffer = nullptr;
    uint32_t mBufferSize = 0;
};

template <class T>
struct ComputedValue
{
    T mValue{};
    T mAdditiveValue{};
    float mContribution = 0.0f;
    float mAdditiveMix = 1.0f;
};

namespace ComputedValueDetail
{
// The general block pool serving a holder size, looked up once per holder type.
MemoryPool* FindPool(size_t size);
// A block of that pool tagged "ComputedValueDerived" (the heap above the pools' sizes); null
// when none is left.
void* AllocateHolder(MemoryPool* pPool, size_t size);
void FreeHolder(MemoryPool* pPool, void* pBlock);
} // namespace ComputedValueDetail

// How a holder moves a target of its type toward its value. Types that cannot be interpolated
// take the value once the weighted contribution reaches one half; other types specialise this.
template <class T>
struct ComputedValueBlend
{
    static void Blend(T& target, const ComputedValue<T>& value, float weight)
    {
        if (value.mContribution * weight >= 0.5f)
            target = value.mValue;
    }
};

// The holder for one value type.
template <class T>
class ComputedValueDerived : public ComputedValueBase, public ComputedValue<T>
{
public:
    void* GetValue() override { return static_cast<ComputedValue<T>*>(this); }
    const void* GetValueConst() const override { return static_cast<const ComputedValue<T>*>(this); }
    float GetContributionState() const override { return this->mContribution == 0.0f ? 0.0f : 1.0f; }
    void Blend(void* pTarget, float weight) override
    {
        if (pTarget)
            ComputedValueBlend<T>::Blend(*static_cast<T*>(pTarget), *this, weight);
    }
    void DestroyHolder(bool release) override
    {
        this->~ComputedValueDerived();
        if (release)
            ComputedValueDetail::FreeHolder(Pool(), this);
    }

    // The routine of meta operation 48: builds the holder in the caller's buffer when it has
    // room, else in a pool block (null result when the pool gives nothing). Always answers 1.
    static int32_t Create(CreateComputedValueParams* pParams)
    {
        if (!pParams)
            return 1;
        void* pBlock = nullptr;
        if (pParams->mpBuffer && pParams->mBufferSize >= sizeof(ComputedValueDerived))
            pBlock = pParams->mpBuffer;
        else
            pBlock = ComputedValueDetail::AllocateHolder(Pool(), sizeof(ComputedValueDerived));
        if (!pBlock)
        {
            pParams->mpResult = nullptr;
            return 1;
        }
        ComputedValueDerived* pHolder = new (pBlock) ComputedValueDerived();
        pParams->mpResult = pHolder;
        return 1;
    }

private:
    static MemoryPool* Pool()
    {
        static MemoryPool* const sPool = ComputedValueDetail::FindPool(sizeof(ComputedValueDerived));
        return sPool;
    }
};
