#pragma once
// The computed-value record of a transform: its translation and rotation are weighted apart,
// and compute operations set both weights. Code that names ComputedValue<Transform> includes
// this header; so does code that makes holders of the interpolating value types, whose blends
// are declared here.
#include "core/Transform.h"
#include "meta/ComputedValue.h"

template <>
struct ComputedValue<Transform>
{
    Transform mValue{};
    Transform mAdditiveValue{};
    float mTransContribution = 0.0f;
    float mRotContribution = 0.0f;
    float mAdditiveMix = 1.0f;
};

struct Color;
struct Polar;

// The interpolating types and int32 move the target by the weighted contribution.
#define COMPUTED_VALUE_BLEND(T)                                                    \
    template <>                                                                    \
    struct ComputedValueBlend<T>                                                   \
    {                                                                              \
        static void Blend(T& target, const ComputedValue<T>& value, float weight); \
    };
COMPUTED_VALUE_BLEND(float)
COMPUTED_VALUE_BLEND(int32_t)
COMPUTED_VALUE_BLEND(Vector3)
COMPUTED_VALUE_BLEND(Quaternion)
COMPUTED_VALUE_BLEND(Color)
COMPUTED_VALUE_BLEND(Polar)
COMPUTED_VALUE_BLEND(Transform)
#undef COMPUTED_VALUE_BLEND

// The larger weight; a NaN difference picks the rotation's.
template <>
inline float ComputedValueDerived<Transform>::GetContributionState() const
{
    return mTransContribution - mRotContribution >= 0.0f ? mTransContribution : mRotContribution;
}

// The weight a record's value enters a blend with (a transform's larger one), and its setter.
template <class T>
inline float ComputedValueContribution(const ComputedValue<T>& value)
{
    return value.mContribution;
}
inline float ComputedValueContribution(const ComputedValue<Transform>& value)
{
    return value.mTransContribution > value.mRotContribution ? value.mTransContribution : value.mRotContribution;
}
template <class T>
inline void SetComputedValueContribution(ComputedValue<T>& value, float contribution)
{
    value.mContribution = contribution;
}
inline void SetComputedValueContribution(ComputedValue<Transform>& value, float contribution)
{
    value.mTransContribution = contribution;
    value.mRotContribution = contribution;
}
