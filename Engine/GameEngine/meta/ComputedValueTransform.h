#pragma once
// The computed-value record of a transform: its translation and rotation are weighted apart,
// and compute operations set both weights. Code that names ComputedValue<Transform> includes
// this header.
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
