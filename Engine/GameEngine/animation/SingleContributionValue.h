#pragma once
// A float fed by code with its own contribution weight: a contribution of 0 keeps it out of
// the mix whatever its value (the navigation camera switches its field of view this way).
#include <cstdint>

#include "animation/AnimationValueInterface.h"
#include "meta/MetaFwd.h"

template <class T>
class SingleContributionValue;

template <>
class SingleContributionValue<float> : public AnimationValueInterfaceBase
{
public:
    SingleContributionValue() = default;
    SingleContributionValue(const SingleContributionValue&) = default;
    SingleContributionValue& operator=(const SingleContributionValue&) = default;

    MetaClassDescription* GetValueMetaClassDescription() const override;
    void ComputeValue(void* pOut, PlaybackController* pController, float time, const float* pContribution) override;
    bool IsConstant() const override { return true; }
    MetaClassDescription* GetMetaClassDescription() const override;

    float mValue = 0.0f;
    float mContribution = 1.0f;
};

META_DESCRIBED(SingleContributionValue<float>);
