#pragma once
// Small value records that animated values carry and whose owning areas come later (lip sync,
// sound, path blocking, script enumerations), kept to what those areas' records hold. The
// resource types that animated handles name are empty stand-ins until their areas arrive.
#include <atomic>
#include <cstdint>

#include "core/String.h"
#include "core/TRange.h"
#include "core/Vector.h"
#include "meta/Meta.h"
#include "meta/Symbol.h"
#include "render/objects/D3DMeshFwd.h"
#include "render/device/RenderResourceTypes.h"
#include "scene/SoundRecords.h"
#include "scene/WalkBoxes.h"

// One lip-sync key: which phoneme, and how it fades in, holds and fades out.
struct PhonemeKey
{
    PhonemeKey();
    explicit PhonemeKey(const Symbol& phoneme) : mPhoneme(phoneme) {}

    // The shared default key: "Neutral", no fades, full contribution.
    static const PhonemeKey& Default();

    Symbol mPhoneme;
    float mFadeInTime = 0.0f;
    float mHoldTime = 0.0f;
    float mFadeOutTime = 0.0f;
    float mTargetContribution = 1.0f;

    bool operator==(const PhonemeKey& o) const
    {
        return mPhoneme == o.mPhoneme && mFadeInTime == o.mFadeInTime && mHoldTime == o.mHoldTime &&
               mFadeOutTime == o.mFadeOutTime && mTargetContribution == o.mTargetContribution;
    }

    // Text "name fade-in hold fade-out target"; missing numbers keep 0, 0, 0 and 1. Fails
    // without a name. A key is never written as text.
    static int32_t MetaOperation_FromString(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_ToString(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Equals(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
};

// A sound event by GUID and name, of kind 0, 1 or 2.
struct SoundEventNameBase
{
    SoundEventNameBase() = default;
    explicit SoundEventNameBase(int32_t kind) : mKind(kind) {}

    // Only the two names travel; the kind belongs to the holder.
    void AssignNames(const SoundEventNameBase& o)
    {
        mEventGuid = o.mEventGuid;
        mEventName = o.mEventName;
    }
    bool operator==(const SoundEventNameBase& o) const { return mEventGuid == o.mEventGuid && mEventName == o.mEventName; }

    static int32_t MetaOperation_Equals(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    Symbol mEventGuid;
    Symbol mEventName;
    int32_t mKind = 0;
};

template <int N>
struct SoundEventName : SoundEventNameBase
{
    SoundEventName() : SoundEventNameBase(N) {}
    SoundEventName(const SoundEventName& o) : SoundEventNameBase(N) { AssignNames(o); }
    SoundEventName& operator=(const SoundEventName& o)
    {
        AssignNames(o);
        return *this;
    }

    // Two names are equal by their event names alone.
    static int32_t MetaOperation_Equals(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);
};

// A value of a script-defined enumeration, held as its text.
struct ScriptEnum
{
    String mCurValue;

    bool operator==(const ScriptEnum& o) const { return mCurValue == o.mCurValue; }
};

// Whom a path-blocking value watches, and how strongly it damps toward them. The path-blocking
// value (animation/CompressedPathBlockingValue.h) names it as its nested
// CompressedPathBlockingValue::CompressedPathInfoKey.
struct CompressedPathInfoKey
{
    Symbol mFocusAgentName;
    Symbol mFocusAgentBoneName;
    Vector3 mFocusAgentOffset;
    float mfDampingFactor = 12.5f;

    bool operator==(const CompressedPathInfoKey& o) const
    {
        return mFocusAgentName == o.mFocusAgentName && mFocusAgentBoneName == o.mFocusAgentBoneName &&
               mFocusAgentOffset == o.mFocusAgentOffset && mfDampingFactor == o.mfDampingFactor;
    }
};

META_DESCRIBED(PhonemeKey);
META_DESCRIBED(SoundEventNameBase);
META_DESCRIBED(SoundEventName<0>);
META_DESCRIBED(SoundEventName<1>);
META_DESCRIBED(SoundEventName<2>);
META_DESCRIBED(ScriptEnum);
META_DESCRIBED(CompressedPathInfoKey);

// Resource types named by animated handles; their areas replace these. D3DMesh is described
// with its records by the render area.
// The node-graph dialog resource and the chore stand-in are declared with the render
// resources (overlays name them by handle).
// The phoneme table record lives in animation/PhonemeTable.h.
class PhonemeTable;
// The sound resources belong to the sound area, above this one; like Dlg, their descriptions
// are built by the routines that area installs.
class SoundData;
class SoundEventData;
class SoundEventSnapshotData;
void SetSoundResourceDescriptionBuilders(void (*soundData)(MetaClassDescription*),
                                         void (*eventData)(MetaClassDescription*),
                                         void (*snapshotData)(MetaClassDescription*));
namespace SoundAmbience
{
// One event of an ambience: how likely each roll plays it, how long it plays or stays silent
// (seconds), how loud (dB) and how long its volume changes take.
struct EventContext
{
    SoundEventName<0> mEventname;
    float mPlayChance = 100.0f;
    TRange<float> mSilentTimeRange{10.0f, 15.0f};
    TRange<float> mPlayTimeRange{10.0f, 15.0f};
    TRange<float> mVolumeRangedB{0.0f, 0.0f};
    TRange<float> mVolumeFadeTimeRange{0.0f, 0.0f};
};

// An ambience ("ambience"). The count is for the copies the audio thread holds; a copy starts
// uncounted.
class AmbienceDefinition
{
public:
    AmbienceDefinition() = default;
    AmbienceDefinition(const AmbienceDefinition& other) : mEvents(other.mEvents) {}
    AmbienceDefinition& operator=(const AmbienceDefinition& other)
    {
        mEvents = other.mEvents;
        return *this;
    }

    std::atomic<int32_t> mRefCount{0};
    DCArray<EventContext> mEvents;
};
// The last release deletes the definition.
int32_t PtrAdjustRefCount(AmbienceDefinition* pDefinition, int delta);
} // namespace SoundAmbience

META_DESCRIBED(PhonemeTable);
META_DESCRIBED(SoundData);
META_DESCRIBED(SoundEventData);
META_DESCRIBED(SoundEventSnapshotData);
META_DESCRIBED(SoundAmbience::AmbienceDefinition);
META_DESCRIBED(SoundAmbience::EventContext);
