/*
 * Supplies the out-of-line half of the computed-value holders: where their memory comes from and
 * how the interpolating types move a target. A holder's Blend casts the target and calls the
 * ComputedValueBlend routine for its type, which scales the record's contribution by the caller's
 * weight and uses the product as the step. That step is not clamped here, so a product above 1
 * overshoots the value.
 */
#include "meta/ComputedValue.h"

#include <cmath>

#include "core/Color.h"
#include "core/Quaternion.h"
#include "meta/ComputedValueTransform.h"
#include "meta/Polar.h"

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
    // A pool that is out of blocks gives null with no second try on the heap; Create then reports
    // a null result.
    if (pPool)
        return pPool->Allocate(size, "ComputedValueDerived");
    return Heap::Allocate(size, alignof(std::max_align_t));
}

void FreeHolder(MemoryPool* pPool, void* pBlock)
{
    if (!pBlock)
        return;
    // The heap takes the block when there was no pool, matching AllocateHolder, or when the pool's
    // Free returns false.
    if (!pPool || !pPool->Free(pBlock))
        Heap::Free(pBlock);
}

} // namespace ComputedValueDetail

namespace
{
// A float cut toward zero and wrapped into int32 (NaN and infinities give 0): blends of far
// apart values must not overflow.
int32_t TruncateWrapped(float f)
{
    const double d = std::trunc(double(f));
    if (!std::isfinite(d))
        return 0;
    // Reduces modulo 2^32 first, because casting an out-of-range double to an integer is
    // undefined. For example -3.7 truncates to -3, becomes 4294967293 and ends as -3 again, while
    // 3e9 ends as -1294967296.
    double m = std::fmod(d, 4294967296.0);
    if (m < 0.0)
        m += 4294967296.0;
    return int32_t(uint32_t(m));
}

template <class T, int N>
void BlendComponents(T& target, const T& value, float f)
{
    // Guards the float-pointer view below: a type with padding or an extra field would be walked
    // wrongly.
    static_assert(sizeof(T) == sizeof(float) * N);
    float* t = reinterpret_cast<float*>(&target);
    const float* v = reinterpret_cast<const float*>(&value);
    for (int i = 0; i < N; ++i)
        t[i] = t[i] + f * (v[i] - t[i]);
}
} // namespace

void ComputedValueBlend<float>::Blend(float& target, const ComputedValue<float>& value, float weight)
{
    const float f = value.mContribution * weight;
    target = f * (value.mValue - target) + target;
}

void ComputedValueBlend<int32_t>::Blend(int32_t& target, const ComputedValue<int32_t>& value, float weight)
{
    const float f = value.mContribution * weight;
    // Subtracts as unsigned, since signed overflow is undefined. With target 10, value 20 and f
    // 0.25 the step 2.5 is cut to 2, giving 12; a step smaller than 1 leaves the target unchanged.
    const int32_t d = int32_t(uint32_t(value.mValue) - uint32_t(target));
    target = int32_t(uint32_t(target) + uint32_t(TruncateWrapped(f * float(d))));
}

void ComputedValueBlend<Vector3>::Blend(Vector3& target, const ComputedValue<Vector3>& value, float weight)
{
    BlendComponents<Vector3, 3>(target, value.mValue, value.mContribution * weight);
}

void ComputedValueBlend<Color>::Blend(Color& target, const ComputedValue<Color>& value, float weight)
{
    BlendComponents<Color, 4>(target, value.mValue, value.mContribution * weight);
}

void ComputedValueBlend<Polar>::Blend(Polar& target, const ComputedValue<Polar>& value, float weight)
{
    BlendComponents<Polar, 3>(target, value.mValue, value.mContribution * weight);
}

void ComputedValueBlend<Quaternion>::Blend(Quaternion& target, const ComputedValue<Quaternion>& value, float weight)
{
    // The copy keeps the starting rotation apart from target, which receives the result.
    const Quaternion from = target;
    from.Slerp(value.mValue, value.mContribution * weight, target);
}

void ComputedValueBlend<Transform>::Blend(Transform& target, const ComputedValue<Transform>& value, float weight)
{
    const float ft = value.mTransContribution * weight;
    target.mTrans = target.mTrans + ft * (value.mValue.mTrans - target.mTrans);
    const Quaternion from = target.mRot;
    from.Slerp(value.mValue.mRot, value.mRotContribution * weight, target.mRot);
}
