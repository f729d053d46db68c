#include "animation/AnimatedValueTypes.h"

#include "animation/AnimationMixer.h"

#include "meta/ValueTypes.h"

PhonemeKey::PhonemeKey() : PhonemeKey(Default()) {}

const PhonemeKey& PhonemeKey::Default()
{
    static const PhonemeKey sDefault(Symbol("Neutral"));
    return sDefault;
}

int32_t SoundEventNameBase::MetaOperation_Equals(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    MetaEqualsInfo* pInfo = static_cast<MetaEqualsInfo*>(pUserData);
    const SoundEventNameBase* pOther = static_cast<const SoundEventNameBase*>(pInfo->mpOther);
    pInfo->mbEqual = pOther && static_cast<const SoundEventNameBase*>(pObj)->mEventGuid == pOther->mEventGuid;
    return eMetaOp_Succeed;
}

template <int N>
int32_t SoundEventName<N>::MetaOperation_Equals(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    MetaEqualsInfo* pInfo = static_cast<MetaEqualsInfo*>(pUserData);
    const SoundEventNameBase* pOther = static_cast<const SoundEventNameBase*>(pInfo->mpOther);
    pInfo->mbEqual = pOther && static_cast<const SoundEventNameBase*>(pObj)->mEventName == pOther->mEventName;
    return eMetaOp_Succeed;
}

META_DESCRIBE(PhonemeKey)
{
    b.Name("PhonemeKey");
    b.Member("mPhoneme", &PhonemeKey::mPhoneme);
    b.Member("mFadeInTime", &PhonemeKey::mFadeInTime);
    b.Member("mHoldTime", &PhonemeKey::mHoldTime);
    b.Member("mFadeOutTime", &PhonemeKey::mFadeOutTime);
    b.Member("mTargetContribution", &PhonemeKey::mTargetContribution);
}

META_DESCRIBE(SoundEventNameBase)
{
    b.Name("SoundEventNameBase");
    b.Member("mEventGuid", &SoundEventNameBase::mEventGuid);
    b.Operation(eMetaOpEquals, &SoundEventNameBase::MetaOperation_Equals);
}

namespace
{
template <int N>
void DescribeSoundEventName(MetaBuilder<SoundEventName<N>>& b, const char* name)
{
    b.Name(name);
    b.template Base<SoundEventNameBase>();
    b.Operation(eMetaOpEquals, &SoundEventName<N>::MetaOperation_Equals);
}
} // namespace

META_DESCRIBE(SoundEventName<0>)
{
    DescribeSoundEventName<0>(b, "SoundEventName<0>");
}

META_DESCRIBE(SoundEventName<1>)
{
    DescribeSoundEventName<1>(b, "SoundEventName<1>");
}

META_DESCRIBE(SoundEventName<2>)
{
    DescribeSoundEventName<2>(b, "SoundEventName<2>");
}

META_DESCRIBE(ScriptEnum)
{
    b.Name("ScriptEnum");
    b.Member("mCurValue", &ScriptEnum::mCurValue);
    b.Operation(eMetaOpCreateAnimationMixer, &ScriptEnumOperations::CreateMixer);
    b.Operation(eMetaOpCreateComputedValue, &ScriptEnumOperations::CreateComputedValue);
    b.Operation(eMetaOpEquals, &ScriptEnumOperations::Equals);
    b.Operation(eMetaOpToString, &ScriptEnumOperations::ToString);
    b.Operation(eMetaOpFromString, &ScriptEnumOperations::FromString);
}

META_DESCRIBE(CompressedPathInfoKey)
{
    using Key = CompressedPathInfoKey;
    b.Name("CompressedPathBlockingValue::CompressedPathInfoKey");
    b.Member("mFocusAgentName", &Key::mFocusAgentName);
    b.Member("mFocusAgentBoneName", &Key::mFocusAgentBoneName);
    b.Member("mFocusAgentOffset", &Key::mFocusAgentOffset);
    b.Member("mfDampingFactor", &Key::mfDampingFactor);
}

namespace
{
void (*gpSoundDataBuilder)(MetaClassDescription*) = nullptr;
void (*gpSoundEventDataBuilder)(MetaClassDescription*) = nullptr;
void (*gpSoundEventSnapshotDataBuilder)(MetaClassDescription*) = nullptr;
} // namespace

void SetSoundResourceDescriptionBuilders(void (*soundData)(MetaClassDescription*),
                                         void (*eventData)(MetaClassDescription*),
                                         void (*snapshotData)(MetaClassDescription*))
{
    gpSoundDataBuilder = soundData;
    gpSoundEventDataBuilder = eventData;
    gpSoundEventSnapshotDataBuilder = snapshotData;
}

void MetaDescriber<SoundData>::Build(MetaClassDescription* pDescription)
{
    if (gpSoundDataBuilder)
        return gpSoundDataBuilder(pDescription);
    MetaBuilderBase b(pDescription);
    b.Name("SoundData");
    b.Extension("wav");
    b.ClassSize(1);
}
void MetaDescriber<SoundEventData>::Build(MetaClassDescription* pDescription)
{
    if (gpSoundEventDataBuilder)
        return gpSoundEventDataBuilder(pDescription);
    MetaBuilderBase b(pDescription);
    b.Name("SoundEventData");
    b.ClassSize(1);
}
void MetaDescriber<SoundEventSnapshotData>::Build(MetaClassDescription* pDescription)
{
    if (gpSoundEventSnapshotDataBuilder)
        return gpSoundEventSnapshotDataBuilder(pDescription);
    MetaBuilderBase b(pDescription);
    b.Name("SoundEventSnapshotData");
    b.ClassSize(1);
}
META_DESCRIBE(SoundAmbience::EventContext)
{
    using C = SoundAmbience::EventContext;
    b.Name("SoundAmbience::EventContext");
    b.Member("mEventname", &C::mEventname);
    b.Member("mPlayChance", &C::mPlayChance);
    b.Member("mSilentTimeRange", &C::mSilentTimeRange);
    b.Member("mPlayTimeRange", &C::mPlayTimeRange);
    b.Member("mVolumeRangedB", &C::mVolumeRangedB);
    b.Member("mVolumeFadeTimeRange", &C::mVolumeFadeTimeRange);
}

META_DESCRIBE(SoundAmbience::AmbienceDefinition)
{
    b.Name("SoundAmbience::AmbienceDefinition");
    b.Extension("ambience");
    b.Member("mEvents", &SoundAmbience::AmbienceDefinition::mEvents);
}

int32_t SoundAmbience::PtrAdjustRefCount(AmbienceDefinition* pDefinition, int delta)
{
    const int32_t previous = pDefinition->mRefCount.fetch_add(delta, std::memory_order_acq_rel);
    if (previous + delta == 0)
        delete pDefinition;
    return previous;
}
