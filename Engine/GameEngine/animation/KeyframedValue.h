#pragma once
// An animated value made of samples: time-ordered keys, each with a value and a tangent mode,
// evaluated by stepping, blending or a uniform Catmull-Rom curve between the keys around a time.
// Instances exist for the animated value types of AnimatedValueTypeList.h; their bodies are
// compiled once, in KeyframedValue.cpp.
#include <cstdint>
#include <memory>

#include "animation/AnimatedValueRules.h"
#include "animation/KeyframedCursor.h"
#include "animation/AnimationValueInterface.h"
#include "meta/DCArray.h"

// One key of a KeyframedValue<T> (KeyframedValue<T>::Sample).
template <class T>
struct KeyframedSample
{
    float mTime = 0.0f;
    // 1 / (next key's time − this time) when that gap exceeds 0.0001, else 0; 1 on the last key.
    float mRecipTimeToNextSample = 1.0f;
    bool mbInterpolateToNextKey = true;
    int32_t mTangentMode = eTangentUnknown;
    T mValue = AnimatedValueRules<T>::Default();
};

// What the rotation blend between two neighbouring keys computes from them alone (the angle
// and its sine), kept with the dot product it came from: a segment whose keys changed since is
// not matched and computes afresh, so a stale entry never changes a result.
struct KeyframedRotationSegment
{
    float mDot = 0.0f;
    float mAngle = 0.0f;
    float mSinAngle = 0.0f;
};

// Per-segment constants of the keyframed evaluation; only rotations keep any.
template <class T>
struct KeyframedSegmentCache
{
    void Rebuild(const KeyframedSample<T>*, int32_t) {}
};

template <>
struct KeyframedSegmentCache<Quaternion>
{
    KeyframedSegmentCache() = default;
    KeyframedSegmentCache(const KeyframedSegmentCache&) = delete;
    KeyframedSegmentCache& operator=(const KeyframedSegmentCache&) = delete;
    // Rebuilt from the samples (left empty when no memory can be had).
    void Rebuild(const KeyframedSample<Quaternion>* pSamples, int32_t count);
    // The segment from key i to i + 1, or null when there is none.
    const KeyframedRotationSegment* Find(int32_t i) const { return i < mCount ? &mpSegments[i] : nullptr; }

    std::unique_ptr<KeyframedRotationSegment[]> mpSegments;
    int32_t mCount = 0;
};

template <class T>
class KeyframedValue : public KeyframedValueInterface, public AnimatedValueInterface<T>
{
public:
    using Sample = KeyframedSample<T>;

    KeyframedValue();
    KeyframedValue(const KeyframedValue& other);
    KeyframedValue& operator=(const KeyframedValue& other);
    ~KeyframedValue() override;

    // Animated value
    AnimationValueInterfaceBase* Clone() const override;
    float GetFirstKeyTime() const override { return mSamples.mSize > 0 ? mSamples[0].mTime : 1000000.0f; }
    float GetLastKeyTime() const override { return mSamples.mSize > 0 ? mSamples[mSamples.mSize - 1].mTime : 0.0f; }
    MetaClassDescription* GetValueMetaClassDescription() const override;
    void ComputeValue(void* pOut, PlaybackController* pController, float time, const float* pContribution) override;
    bool IsConstant() const override { return mSamples.mSize < 2; }
    bool IsEmpty() const override { return mSamples.mSize == 0; }
    int32_t GetSampleValues(float* pTimes, int32_t* pTangentModes, void* pValues) const override;
    MetaClassDescription* GetMetaClassDescription() const override;
    void* GetMetaObjectPointer() const override
    {
        return const_cast<KeyframedValueInterface*>(static_cast<const KeyframedValueInterface*>(this));
    }

    // Key access
    Symbol& GetName(Symbol& out) const override
    {
        out = this->mName;
        return out;
    }
    int32_t GetNumKeys() const override { return mSamples.mSize; }
    void* GetKey(int32_t index) const override;
    MetaClassDescription* GetSampleMetaClassDescription() const override;
    void* GetKeyValue(int32_t index) const override;
    bool TestFlags(uint32_t mask) const override { return (this->mFlags & mask) != 0; }
    void SetFlags(uint32_t mask) override { this->mFlags |= mask; }
    void ClearFlags(uint32_t mask) override { this->mFlags &= ~mask; }
    int32_t GetKind() const override { return AnimationValueInterfaceBase::GetKind(); }

    // Recomputes the reciprocal times and resolves unknown tangent modes; run after keys change.
    virtual void FinaliseSamples();
    void UpdateKeys() { FinaliseSamples(); }
    int32_t GetKeyArrays(float* pTimes, int32_t* pTangentModes, T* pValues) const
    {
        return GetSampleValues(pTimes, pTangentModes, pValues);
    }
    // Adds a key (mode 0 stores a knot), sorts by time and finalises. False when the array
    // could not grow.
    bool AddKey(float time, const T& value, int32_t tangentMode);

    // Operation 74: the member-wise serialiser, except that a binary read of the current
    // layout reads the samples in place.
    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                           void* pUserData);

    T mMinVal;
    T mMaxVal;
    DCArray<Sample> mSamples;

private:
    // Each sample's reciprocal time to the next from the times (1.0 on the last).
    void UpdateReciprocals();
    // Also restarts the cursor, enabled only on keys in ascending time.
    void RebuildSegmentCache();

    // Not part of the described state: rebuilt whenever the samples are finalised, read or copied.
    [[no_unique_address]] KeyframedSegmentCache<T> mSegmentCache;
    KeyframedCursor mCursor;
};

// The key at or before a time: the first key whose time is not below it when that is equal or
// the first key, else the key before; the last key when all lie before. Null without keys.
void* GetKeyAtOrBefore(float time, KeyframedValueInterface* pValue);

template <class T>
struct MetaDescriber<KeyframedSample<T>>
{
    static void Describe(MetaBuilder<KeyframedSample<T>>& b);
};

template <class T>
struct MetaDescriber<KeyframedValue<T>>
{
    static void Describe(MetaBuilder<KeyframedValue<T>>& b);
};

#include "animation/AnimatedValueTypeList.h"

#define KEYFRAMED_VALUE_EXTERN(T)                              \
    extern template class KeyframedValue<T>;                   \
    extern template struct MetaDescriber<KeyframedSample<T>>; \
    extern template struct MetaDescriber<KeyframedValue<T>>;
ANIMATED_VALUE_TYPES(KEYFRAMED_VALUE_EXTERN)
KEYFRAMED_VALUE_EXTERN(Handle<Chore>)
#undef KEYFRAMED_VALUE_EXTERN
