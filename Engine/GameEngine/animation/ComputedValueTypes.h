#pragma once
// How holders of the animation value records blend into their targets. Phoneme keys are left
// as they are (the animation manager only ever takes them whole); a location blends its world
// transform and keeps its attachment.
#include "animation/AnimatedValueTypes.h"
#include "meta/ComputedValue.h"
#include "scene/LocationInfo.h"

template <>
struct ComputedValueBlend<PhonemeKey>
{
    static void Blend(PhonemeKey&, const ComputedValue<PhonemeKey>&, float) {}
};

template <>
struct ComputedValueBlend<LocationInfo>
{
    static void Blend(LocationInfo& target, const ComputedValue<LocationInfo>& value, float weight);
};
