/*
 * Stores a track of timed keys for one value type and plays it back by handing a view of the keys
 * to AnimatedValueEvaluate::Compute. Keys arrive through AddKey or through
 * MetaOperation_Serialize, which reads matching streams field by field and leaves the rest to the
 * generic serialiser. Two kinds of derived state hang off the samples: reciprocals of the time
 * gaps, and the segment cache with its cursor. Code that changes the samples must refresh both,
 * through UpdateReciprocals and RebuildSegmentCache or through FinaliseSamples, which calls the
 * two. The untyped functions at the end reach keys through the common start of the sample types.
 */
#include "animation/KeyframedValue.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

#include "animation/AnimatedValueEvaluate.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/SerializedVersionInfo.h"

namespace
{
// Keys of a keyframed value as the evaluation reads them.
template <class T>
struct SampleKeys
{
    const KeyframedSample<T>* mpSamples;
    int32_t mCount;
    KeyframedCursor* mpCursor;

    int32_t Count() const { return mCount; }
    float Time(int32_t i) const { return mpSamples[i].mTime; }
    float Recip(int32_t i) const { return mpSamples[i].mRecipTimeToNextSample; }
    // The modes of key i and the key after it.
    void Modes(int32_t i, int32_t& a, int32_t& b) const
    {
        a = mpSamples[i].mTangentMode;
        b = mpSamples[i + 1].mTangentMode;
    }
    // Average number of segments per unit of time: 5 keys spanning 2.0 give 2. Needs at least two
    // keys, with different first and last times.
    float SpanFactor() const { return float(mCount - 1) / (mpSamples[mCount - 1].mTime - mpSamples[0].mTime); }
    const T& Value(int32_t i) const { return mpSamples[i].mValue; }
    KeyframedCursor* Cursor() const { return mpCursor; }
};

// Rotation keys also reach the segment constants, so the blend of two knots skips the angle's
// arc cosine and sine when the keys are those the constants were made from. Same operations in
// the same order as Quaternion::Slerp, so the same bits.
struct RotationSampleKeys : SampleKeys<Quaternion>
{
    const KeyframedSegmentCache<Quaternion>* mpCache;

    [[gnu::always_inline]] void Blend(int32_t i, Quaternion& out, const Quaternion& a, const Quaternion& b, float t) const
    {
        Quaternion q1 = b;
        float d = Dot(a, q1);
        const KeyframedRotationSegment* pSegment = mpCache->Find(i);
        // The cached angle is used only if the dot product matches bit for bit, which shows that
        // it came from an equal input. A missing segment, or knots other than the cached pair,
        // falls back to acos and sin. The comparison comes before the sign flip because the cache
        // keeps the signed dot.
        const bool known = pSegment && std::memcmp(&pSegment->mDot, &d, sizeof d) == 0;
        if (d < 0.0f)
        {
            // q and -q are the same rotation, so negating one end takes the shorter arc. A dot of
            // -0.8 becomes 0.8, and the cached angle was made from that absolute value too.
            q1 = -q1;
            d = -d;
        }
        float s0, s1;
        // For nearly equal rotations sinOmega approaches 0, so plain linear weights replace the
        // division. A dot that rounding pushed above 1 also goes that way and does not reach acos.
        if (1.0f - d > 1e-6f)
        {
            const float omega = known ? pSegment->mAngle : std::acos(d);
            const float sinOmega = known ? pSegment->mSinAngle : std::sin(omega);
            s0 = std::sin((1.0f - t) * omega) / sinOmega;
            s1 = std::sin(t * omega) / sinOmega;
        }
        else
        {
            s0 = 1.0f - t;
            s1 = t;
        }
        out = Quaternion(s0 * a.x + s1 * q1.x, s0 * a.y + s1 * q1.y, s0 * a.z + s1 * q1.z, s0 * a.w + s1 * q1.w);
    }
};

bool IsBlocked(MetaClassDescription* pType)
{
    return !pType->HasFlag(TypeFlag_NoBlock);
}

// The binary stream holds this type in its current layout.
bool StoredLayoutMatches(MetaStream& stream, MetaClassDescription* pDesc)
{
    if (stream.GetFlags() & eMetaStreamFlag_VersionsMatch)
        return true;
    // If either version record is missing the layout counts as different, which sends the caller
    // to the generic serialiser.
    const MetaVersionInfo* pStored = stream.GetStreamVersion(pDesc);
    const SerializedVersionInfo* pOwn = SerializedVersionInfo::GetForDescription(pDesc);
    return pStored && pOwn && pStored->mVersionCrc == pOwn->mVersionCrc;
}

int32_t ReadBlockedValue(MetaStream& stream, void* pValue, MetaClassDescription* pType)
{
    bool blocked = IsBlocked(pType);
    if (blocked)
        stream.BeginBlock();
    int32_t result = Meta::PerformSerialize(pValue, pType, nullptr, stream);
    // Closed even when the read failed, so block begins and ends stay paired.
    if (blocked)
        stream.EndBlock();
    return result;
}
} // namespace

template <class T>
KeyframedValue<T>::KeyframedValue() : mMinVal(AnimatedValueRules<T>::Default()), mMaxVal(AnimatedValueRules<T>::Default())
{
}

template <class T>
KeyframedValue<T>::KeyframedValue(const KeyframedValue& other)
    : KeyframedValueInterface(other), AnimatedValueInterface<T>(other), mMinVal(other.mMinVal), mMaxVal(other.mMaxVal),
      mSamples(other.mSamples)
{
    // The cache and cursor are not in the initialiser list: they are derived from this object's
    // own samples.
    RebuildSegmentCache();
}

template <class T>
KeyframedValue<T>& KeyframedValue<T>::operator=(const KeyframedValue& other)
{
    if (this == &other)
        return *this;
    this->mName = other.mName;
    this->mFlags = other.mFlags;
    mMinVal = other.mMinVal;
    mMaxVal = other.mMaxVal;
    mSamples = other.mSamples;
    RebuildSegmentCache();
    return *this;
}

template <class T>
KeyframedValue<T>::~KeyframedValue() = default;

template <class T>
void KeyframedValue<T>::RebuildSegmentCache()
{
    mSegmentCache.Rebuild(mSamples.mpStorage, mSamples.mSize);
    // Equal times still count as ascending. An empty or single-key track does too, so its cursor
    // starts at 0.
    bool ascending = true;
    for (int32_t i = 0; i + 1 < mSamples.mSize && ascending; ++i)
        ascending = mSamples[i].mTime <= mSamples[i + 1].mTime; // false for NaN too
    mCursor.mSegment.store(ascending ? 0 : -1, std::memory_order_relaxed);
}

template <class T>
AnimationValueInterfaceBase* KeyframedValue<T>::Clone() const
{
    // Copies by assignment, which rebuilds the clone's own segment cache. Returns null if the
    // object cannot be allocated; otherwise the caller owns it.
    KeyframedValue<T>* pClone = new (std::nothrow) KeyframedValue<T>();
    if (!pClone)
        return nullptr;
    *pClone = *this;
    return static_cast<AnimatedValueInterface<T>*>(pClone);
}

template <class T>
MetaClassDescription* KeyframedValue<T>::GetValueMetaClassDescription() const
{
    return GetMetaMemberTypeDescription<T>();
}

template <class T>
void KeyframedValue<T>::ComputeValue(void* pOut, PlaybackController*, float time, const float* pContribution)
{
    if constexpr (std::is_same_v<T, Quaternion>)
    {
        RotationSampleKeys keys{{mSamples.mpStorage, mSamples.mSize, &mCursor}, &mSegmentCache};
        AnimatedValueEvaluate::Compute<T, true>(keys, this->mFlags, pOut, time, pContribution);
    }
    else
    {
        SampleKeys<T> keys{mSamples.mpStorage, mSamples.mSize, &mCursor};
        AnimatedValueEvaluate::Compute<T, true>(keys, this->mFlags, pOut, time, pContribution);
    }
}

template <class T>
int32_t KeyframedValue<T>::GetSampleValues(float* pTimes, int32_t* pTangentModes, void* pValues) const
{
    // A null output pointer skips that array, so a call with three nulls just returns the count.
    // Arrays passed in must have room for that many entries, and pValues must point to objects of
    // type T.
    T* pTyped = static_cast<T*>(pValues);
    for (int32_t i = 0; i < mSamples.mSize; ++i)
    {
        if (pTimes)
            pTimes[i] = mSamples[i].mTime;
        if (pTangentModes)
            pTangentModes[i] = mSamples[i].mTangentMode;
        if (pTyped)
            pTyped[i] = mSamples[i].mValue;
    }
    return mSamples.mSize;
}

template <class T>
MetaClassDescription* KeyframedValue<T>::GetMetaClassDescription() const
{
    // The leading :: is needed because the member function of the same name hides the global
    // template here.
    return ::GetMetaClassDescription<KeyframedValue<T>>();
}

template <class T>
void* KeyframedValue<T>::GetKey(int32_t index) const
{
    // The pointer leads into the live array. Changing a time through it leaves the reciprocals and
    // the cursor as they were until FinaliseSamples runs.
    return index >= 0 && index < mSamples.mSize ? const_cast<Sample*>(&mSamples[index]) : nullptr;
}

template <class T>
MetaClassDescription* KeyframedValue<T>::GetSampleMetaClassDescription() const
{
    return ::GetMetaClassDescription<Sample>();
}

template <class T>
void* KeyframedValue<T>::GetKeyValue(int32_t index) const
{
    return index >= 0 && index < mSamples.mSize ? const_cast<T*>(&mSamples[index].mValue) : nullptr;
}

template <class T>
void KeyframedValue<T>::UpdateReciprocals()
{
    const int32_t n = mSamples.mSize;
    if (n == 0)
        return;
    for (int32_t i = 0; i + 1 < n; ++i)
    {
        float gap = mSamples[i + 1].mTime - mSamples[i].mTime;
        // A gap of 0.0001 or less, or a negative one, gets 0 instead of a huge or infinite
        // reciprocal. Times 0, 0.5 and 0.5 give 2, 0 and, for the last key, 1.
        mSamples[i].mRecipTimeToNextSample = gap > 0.0001f ? 1.0f / gap : 0.0f;
    }
    mSamples[n - 1].mRecipTimeToNextSample = 1.0f;
}

template <class T>
void KeyframedValue<T>::FinaliseSamples()
{
    const int32_t n = mSamples.mSize;
    if (n == 0)
        return;
    UpdateReciprocals();
    RebuildSegmentCache();
    for (int32_t i = 0; i < n; ++i)
    {
        Sample& s = mSamples[i];
        // A bool cannot be blended, so its mode is forced. For other types an explicit mode is
        // kept, and only eTangentUnknown is resolved, from the interpolation flag or to stepped
        // for strings.
        if constexpr (std::is_same_v<T, bool>)
            s.mTangentMode = eTangentStepped;
        if (s.mTangentMode == eTangentUnknown)
        {
            if constexpr (std::is_same_v<T, String>)
                s.mTangentMode = eTangentStepped;
            else
                s.mTangentMode = s.mbInterpolateToNextKey ? eTangentKnot : eTangentStepped;
        }
    }
}

template <class T>
bool KeyframedValue<T>::AddKey(float time, const T& value, int32_t tangentMode)
{
    Sample* pSample = mSamples.AddDefault();
    if (!pSample)
        return false;
    pSample->mTime = time;
    pSample->mValue = value;
    // Resolved here so that FinaliseSamples does not fall back on the new sample's interpolation
    // flag.
    pSample->mTangentMode = tangentMode == eTangentUnknown ? int32_t(eTangentKnot) : tangentMode;
    // Sorted by time, a time that is not a number after every number: ordered by < alone, such a
    // time would break the sort (undefined behaviour). Keys of one time keep the order they were
    // added in. Keys already in order take the new one by a search: a sort per key made adding n
    // keys cost n^2 log n.
    const auto earlier = [](float a, float b) { return a < b || (!std::isnan(a) && std::isnan(b)); };
    const auto earlierKey = [&](const Sample& a, const Sample& b) { return earlier(a.mTime, b.mTime); };
    Sample* pFirst = mSamples.begin();
    // pLast is the key just appended, so the sorted check and the search cover the older keys
    // alone.
    Sample* pLast = pFirst + (mSamples.GetSize() - 1);
    if (std::is_sorted(pFirst, pLast, earlierKey))
    {
        // upper_bound gives the place after keys of the same time, and the rotate moves the new
        // key there while shifting the later ones up by one. Adding time 1 to keys at 0, 1, 1 and
        // 2 puts it at index 3.
        Sample* pAt = std::upper_bound(pFirst, pLast, time, [&](float t, const Sample& s) { return earlier(t, s.mTime); });
        std::rotate(pAt, pLast, pLast + 1);
    }
    else
    {
        std::stable_sort(pFirst, pLast + 1, earlierKey);
    }
    FinaliseSamples();
    return true;
}

template <class T>
int32_t KeyframedValue<T>::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                   void* pUserData)
{
    MetaStream& stream = *static_cast<MetaStream*>(pUserData);
    KeyframedValue<T>* self = static_cast<KeyframedValue<T>*>(pObj);
    // Writes, stream types other than 0 and differing stored layouts take the generic path. The
    // direct read below is tied to the current field order.
    if (!stream.IsRead() || stream.GetStreamType() != 0 || !StoredLayoutMatches(stream, pDesc))
    {
        const int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
        if (stream.IsRead())
        {
            // The reciprocals are not stored: every sample read holds 1.0 until they are
            // worked out from the times, as the direct read below does.
            self->UpdateReciprocals();
            self->RebuildSegmentCache();
        }
        return result;
    }

    MetaClassDescription* pValueDesc = GetMetaMemberTypeDescription<T>();
    MetaClassDescription* pFloat = ::GetMetaClassDescription<float>();
    MetaClassDescription* pBool = ::GetMetaClassDescription<bool>();
    MetaClassDescription* pInt = ::GetMetaClassDescription<int32_t>();
    MetaClassDescription* pInterface = ::GetMetaClassDescription<AnimatedValueInterface<T>>();
    MetaClassDescription* pBase = ::GetMetaClassDescription<AnimationValueInterfaceBase>();
    AnimationValueInterfaceBase& base = *self;
    // The same blocks and fields the member-wise writer produced, read in place.
    bool interfaceBlocked = IsBlocked(pInterface), baseBlocked = IsBlocked(pBase);
    if (interfaceBlocked)
        stream.BeginBlock();
    if (baseBlocked)
        stream.BeginBlock();
    int32_t result = ReadBlockedValue(stream, &base.mName, ::GetMetaClassDescription<Symbol>());
    if (result == eMetaOp_Succeed)
        result = ReadBlockedValue(stream, &base.mFlags, pInt);
    // Blocks close in the reverse of the order they were opened: the base block lies inside the
    // interface block.
    if (baseBlocked)
        stream.EndBlock();
    if (interfaceBlocked)
        stream.EndBlock();
    if (result == eMetaOp_Succeed)
        result = ReadBlockedValue(stream, &self->mMinVal, pValueDesc);
    if (result == eMetaOp_Succeed)
        result = ReadBlockedValue(stream, &self->mMaxVal, pValueDesc);
    // mSamples has not been touched yet, so its cache and cursor still fit and need no rebuild.
    if (result != eMetaOp_Succeed)
        return result;

    bool samplesBlocked = IsBlocked(::GetMetaClassDescription<DCArray<Sample>>());
    if (samplesBlocked)
        stream.BeginBlock();
    int32_t count = 0;
    stream.SerializeInt(&count);
    // A stored sample takes at least six bytes; a larger count than that is corrupt. Reading
    // replaces whatever samples the value held.
    uint64_t size = stream.GetSize(), pos = stream.GetPos();
    uint64_t left = size > pos ? size - pos : 0;
    // The sign is tested first and the product is taken in 64 bits, so a huge count cannot wrap
    // round to a small one. With 30 bytes left, at most 5 samples pass.
    if (count < 0 || uint64_t(count) * 6u > left)
        result = eMetaOp_Fail;
    self->mSamples.Clear();
    // The loop uses AddDefault's result without a null check and depends on this reservation.
    if (result == eMetaOp_Succeed && count > 0 && !self->mSamples.Reserve(count))
        result = eMetaOp_OutOfMemory;
    for (int32_t i = 0; result == eMetaOp_Succeed && i < count; ++i)
    {
        Sample* pSample = self->mSamples.AddDefault();
        // The reading order must match the serialised members in
        // MetaDescriber<KeyframedSample<T>>::Describe: time, interpolation flag, tangent mode,
        // value. Change both together, or streams read and written will disagree.
        result = ReadBlockedValue(stream, &pSample->mTime, pFloat);
        if (result == eMetaOp_Succeed)
            result = ReadBlockedValue(stream, &pSample->mbInterpolateToNextKey, pBool);
        if (result == eMetaOp_Succeed)
            result = ReadBlockedValue(stream, &pSample->mTangentMode, pInt);
        if (result == eMetaOp_Succeed)
            result = ReadBlockedValue(stream, &pSample->mValue, pValueDesc);
        if (i > 0)
        {
            // A reciprocal needs the next key's time, so it is filled in one sample late, by the
            // same rule as UpdateReciprocals. The last sample read keeps 1.0.
            Sample& previous = self->mSamples[i - 1];
            float gap = pSample->mTime - previous.mTime;
            previous.mRecipTimeToNextSample = gap > 0.0001f ? 1.0f / gap : 0.0f;
        }
        pSample->mRecipTimeToNextSample = 1.0f;
    }
    if (samplesBlocked)
        stream.EndBlock();
    // Runs after a failed read as well, because the old samples have been cleared and some new
    // ones may be in place.
    self->RebuildSegmentCache();
    return result;
}

void KeyframedSegmentCache<Quaternion>::Rebuild(const KeyframedSample<Quaternion>* pSamples, int32_t count)
{
    const int32_t segments = count > 1 ? count - 1 : 0;
    // The array is reused while the segment count stays the same. If allocation fails mCount
    // becomes 0, so blending works out the angles itself and the next rebuild tries again.
    if (segments != mCount)
    {
        mpSegments.reset(segments > 0 ? new (std::nothrow) KeyframedRotationSegment[size_t(segments)] : nullptr);
        mCount = mpSegments ? segments : 0;
    }
    for (int32_t i = 0; i < mCount; ++i)
    {
        KeyframedRotationSegment& segment = mpSegments[i];
        segment.mDot = Dot(pSamples[i].mValue, pSamples[i + 1].mValue);
        const float d = segment.mDot < 0.0f ? -segment.mDot : segment.mDot;
        // Rounding can put d just above 1, where acos gives NaN. Blend takes its linear branch for
        // such a dot and does not use the stored angle.
        segment.mAngle = std::acos(d);
        segment.mSinAngle = std::sin(segment.mAngle);
    }
}

void* GetKeyAtOrBefore(float time, KeyframedValueInterface* pValue)
{
    int32_t n = pValue ? pValue->GetNumKeys() : 0;
    if (n <= 0)
        return nullptr;
    for (int32_t i = 0; i < n; ++i)
    {
        // Reads the time through a float pointer, so mTime must stay the first field of a sample.
        // The scan stops at the first key not before the given time. Keys at 0, 1 and 2 give key 1
        // for both 1.0 and 1.5, key 0 for -1 and key 2 for 9.
        const float* pTime = static_cast<const float*>(pValue->GetKey(i));
        if (!(*pTime < time))
            return *pTime == time || i == 0 ? pValue->GetKey(i) : pValue->GetKey(i - 1);
    }
    return pValue->GetKey(n - 1);
}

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
    // Not serialised, so both read paths have to work it out from the times.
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
    // The direct read in MetaOperation_Serialize takes these three members in this same order.
    b.Member("mMinVal", &K::mMinVal);
    b.Member("mMaxVal", &K::mMaxVal);
    b.Member("mSamples", &K::mSamples);
    b.Operation(eMetaOpSerialize, &K::MetaOperation_Serialize);
}

#define KEYFRAMED_VALUE_INSTANCE(T)                     \
    template class KeyframedValue<T>;                   \
    template struct MetaDescriber<KeyframedSample<T>>; \
    template struct MetaDescriber<KeyframedValue<T>>;
// The template bodies are in a .cpp, so other sources can link against a value type only if it is
// instantiated explicitly, as here.
ANIMATED_VALUE_TYPES(KEYFRAMED_VALUE_INSTANCE)
KEYFRAMED_VALUE_INSTANCE(Handle<Chore>)

// Every sample type starts with the same time, reciprocal, interpolation flag and tangent mode,
// so the untyped key reads those through any one instance.
using KeyHead = KeyframedSample<float>;
// The casts to KeyHead below are valid only while the shared fields sit at the same offsets.
// Putting a member whose size depends on T before mTangentMode would break that; these checks stop
// the build for the two types tested.
static_assert(offsetof(KeyframedSample<Transform>, mTangentMode) == offsetof(KeyHead, mTangentMode));
static_assert(offsetof(KeyframedSample<bool>, mTangentMode) == offsetof(KeyHead, mTangentMode));

float KeyframedValueInterface::GetKeyTime(int32_t index) const
{
    // A bad index gives 0.0, which looks the same as a key at time 0, so callers who need to tell
    // them apart must check the index against GetNumKeys.
    const void* pKey = (index >= 0 && index < GetNumKeys()) ? GetKey(index) : nullptr;
    return pKey ? static_cast<const KeyHead*>(pKey)->mTime : 0.0f;
}

int32_t KeyframedValueInterface::GetKeyTangentMode(int32_t index) const
{
    const void* pKey = (index >= 0 && index < GetNumKeys()) ? GetKey(index) : nullptr;
    return pKey ? static_cast<const KeyHead*>(pKey)->mTangentMode : 0;
}
