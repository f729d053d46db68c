/*
 * Describes small value records (lip-sync keys, sound event names, script enumerations, path focus
 * keys, ambiences) to the meta system, so that generic code can handle them. The operations get
 * the object and their argument as untyped pointers; equality answers go back through a
 * MetaEqualsInfo, while the return code only says whether the operation ran. The three sound
 * resources forward to builders installed at run time and fall back to a minimal description.
 * Ambience definitions are also reference counted here.
 */
#include "animation/AnimatedValueTypes.h"

#include "animation/AnimationMixer.h"

#include "meta/ValueTypes.h"

#include <cstdio>

// Default() makes its key with the Symbol constructor, not this one, so the two do not call each
// other without end.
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
    // Compares GUIDs only, unlike operator==, which also needs equal event names. A missing other
    // object means "not equal", and the operation still succeeds.
    pInfo->mbEqual = pOther && static_cast<const SoundEventNameBase*>(pObj)->mEventGuid == pOther->mEventGuid;
    return eMetaOp_Succeed;
}

template <int N>
int32_t SoundEventName<N>::MetaOperation_Equals(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    MetaEqualsInfo* pInfo = static_cast<MetaEqualsInfo*>(pUserData);
    const SoundEventNameBase* pOther = static_cast<const SoundEventNameBase*>(pInfo->mpOther);
    // Two events with different GUIDs but the same name are equal here. The describers below
    // instantiate this template for N = 0, 1 and 2; its use with another N needs an instantiation
    // in this file to link.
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
    b.Operation(eMetaOpFromString, &PhonemeKey::MetaOperation_FromString);
    b.Operation(eMetaOpToString, &PhonemeKey::MetaOperation_ToString);
    b.Operation(eMetaOpEquals, &PhonemeKey::MetaOperation_Equals);
    b.Operation(eMetaOpSerialize, &PhonemeKey::MetaOperation_Serialize);
}

int32_t PhonemeKey::MetaOperation_FromString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    const auto* pText = static_cast<const String*>(pUserData);
    if (!pObj || !pText)
        return eMetaOp_Fail;
    // Parsing fills locals first, so text that fails leaves the key untouched. The width 255 in
    // the format keeps the last byte for the terminator.
    char name[256] = {};
    float fadeIn = 0.0f, hold = 0.0f, fadeOut = 0.0f, target = 1.0f;
    // Counts the fields filled and stops at the first that does not parse: "AA 0.1 0.2" returns 3
    // and leaves fade-out at 0 and target at 1. Empty text returns EOF, which is negative and so
    // also fails.
    if (std::sscanf(pText->c_str(), "%255s %f %f %f %f", name, &fadeIn, &hold, &fadeOut, &target) < 1)
        return eMetaOp_Fail;
    auto* pKey = static_cast<PhonemeKey*>(pObj);
    pKey->mPhoneme = Symbol(name);
    pKey->mFadeInTime = fadeIn;
    pKey->mHoldTime = hold;
    pKey->mFadeOutTime = fadeOut;
    pKey->mTargetContribution = target;
    return eMetaOp_Succeed;
}

int32_t PhonemeKey::MetaOperation_ToString(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Fail;
}

int32_t PhonemeKey::MetaOperation_Equals(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* pInfo = static_cast<MetaEqualsInfo*>(pUserData);
    if (!pInfo)
        return eMetaOp_Fail;
    const auto* pOther = static_cast<const PhonemeKey*>(pInfo->mpOther);
    // Floats are compared exactly, and a null on either side makes the keys unequal, even when
    // both are null.
    pInfo->mbEqual = pObj && pOther && *static_cast<const PhonemeKey*>(pObj) == *pOther;
    return eMetaOp_Succeed;
}

int32_t PhonemeKey::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    MetaOperation serialize = Meta::GetDefaultOperation(eMetaOpSerialize);
    // Narrows the default serialiser's answer: a missing default, or any result but success,
    // becomes eMetaOp_Fail.
    return serialize && serialize(pObj, pDesc, pMember, pUserData) == eMetaOp_Succeed ? eMetaOp_Succeed : eMetaOp_Fail;
}

META_DESCRIBE(SoundEventNameBase)
{
    b.Name("SoundEventNameBase");
    b.Member("mEventGuid", &SoundEventNameBase::mEventGuid);
    b.Operation(eMetaOpEquals, &SoundEventNameBase::MetaOperation_Equals);
}

namespace
{
// Shared body of the three describers, which differ only in N and the registered name. Each
// registers the equality by event name in place of the base's equality by GUID.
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
// Each Build below reads its pointer when it runs, so a builder must be installed before the
// description it is meant to fill is built.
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
    b.Flags(0x2000000);
    // The class is only declared here, so sizeof cannot be used and a size is given by hand.
    b.ClassSize(1);
}
void MetaDescriber<SoundEventData>::Build(MetaClassDescription* pDescription)
{
    if (gpSoundEventDataBuilder)
        return gpSoundEventDataBuilder(pDescription);
    MetaBuilderBase b(pDescription);
    b.Name("SoundEventData");
    b.Flags(0x1000000 | 0x2000000);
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
    // fetch_add returns the count before the change: a count of 1 with delta -1 gives 1 + -1 = 0
    // and deletes. Acquire-release order lets the deleting thread see what other threads wrote
    // before they released theirs.
    const int32_t previous = pDefinition->mRefCount.fetch_add(delta, std::memory_order_acq_rel);
    if (previous + delta == 0)
        delete pDefinition;
    return previous;
}
