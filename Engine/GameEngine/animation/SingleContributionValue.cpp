/*
 * Delivers a held float with a weight of its own, multiplied by the caller's, and describes the
 * type to the meta system.
 */
#include "animation/SingleContributionValue.h"

#include "meta/ComputedValue.h"
#include "meta/Meta.h"

MetaClassDescription* SingleContributionValue<float>::GetValueMetaClassDescription() const
{
    return ::GetMetaClassDescription<float>();
}

void SingleContributionValue<float>::ComputeValue(void* pOut, PlaybackController*, float, const float* pContribution)
{
    ComputedValue<float>& out = *static_cast<ComputedValue<float>*>(pOut);
    // A null pContribution counts as 1. With mContribution 0.5 and an argument of 0.5, k is 0.25.
    const float k = mContribution * (pContribution ? *pContribution : 1.0f);
    if (mFlags & eAnimValue_Additive)
    {
        // An additive value carries its weight inside itself, so its contribution goes out as 0.
        out.mAdditiveValue = k < kAnimUnweightedContribution ? mValue * k : mValue;
        out.mContribution = 0.0f;
        return;
    }
    out.mValue = mValue;
    out.mContribution = k;
}

MetaClassDescription* SingleContributionValue<float>::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<SingleContributionValue<float>>();
}

META_DESCRIBE(SingleContributionValue<float>)
{
    b.Name("SingleContributionValue<float>");
    b.Base<AnimationValueInterfaceBase>();
}
