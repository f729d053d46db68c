// The descriptions of the keyframed values and their samples, for every instance the engine
// makes (the values' own code is in KeyframedValue.cpp).
#include "animation/KeyframedValue.h"

// The header declares these instances extern, so code that includes it emits no body for them and
// relies on the explicit instances at the end of this source.
template <class T>
void MetaDescriber<KeyframedSample<T>>::Describe(MetaBuilder<KeyframedSample<T>>& b)
{
    using S = KeyframedSample<T>;
    b.Name(String("KeyframedValue<") + MetaTemplateArgName<T>() + ">::Sample");
    b.Member("mTime", &S::mTime);
    b.Member("mbInterpolateToNextKey", &S::mbInterpolateToNextKey, MemberFlag_NoStateCrc);
    b.Member("mTangentMode", &S::mTangentMode, MemberFlag_EnumInt)
        .Enum("eTangentUnknown", eTangentUnknown)
        .Enum("eTangentStepped", eTangentStepped)
        .Enum("eTangentKnot", eTangentKnot)
        .Enum("eTangentSmooth", eTangentSmooth)
        .Enum("eTangentFlat", eTangentFlat);
    b.Member("mValue", &S::mValue);
    // Derived from the key times, so it is kept out of the stream and the state checksum. Keys at
    // 2.0 and 2.5 give 1 / 0.5 = 2.0, which finalising the samples works out again.
    b.Member("mRecipTimeToNextSample", &S::mRecipTimeToNextSample,
             MemberFlag_NotSerialized | MemberFlag_0x20 | MemberFlag_NoStateCrc);
}

template <class T>
void MetaDescriber<KeyframedValue<T>>::Describe(MetaBuilder<KeyframedValue<T>>& b)
{
    using K = KeyframedValue<T>;
    b.Name(String("KeyframedValue<") + MetaTemplateArgName<T>() + ">");
    b.template Base<AnimatedValueInterface<T>>(0, "Baseclass_AnimatedValueInterface<T>");
    b.template Base<KeyframedValueInterface>();
    b.Member("mMinVal", &K::mMinVal);
    b.Member("mMaxVal", &K::mMaxVal);
    b.Member("mSamples", &K::mSamples);
    // Replaces the default serialiser for this type, so that binary sample arrays can be read in
    // place.
    b.Operation(eMetaOpSerialize, &K::MetaOperation_Serialize);
}

// A type needs an instance here for each extern declaration in the header, or its users fail to
// link.
#define KEYFRAMED_DESCRIPTION_INSTANCE(T)              \
    template struct MetaDescriber<KeyframedSample<T>>; \
    template struct MetaDescriber<KeyframedValue<T>>;
ANIMATED_VALUE_TYPES(KEYFRAMED_DESCRIPTION_INSTANCE)
KEYFRAMED_DESCRIPTION_INSTANCE(Handle<Chore>)
