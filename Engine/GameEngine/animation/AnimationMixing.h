#pragma once
// The layered mixing procedure shared by every mixer, and what each value type puts into it:
// the empty value and additive identity of its records, how a layer's records become the layer
// value, how a higher layer is laid over the result, and whether additive offsets add up.
// Included by the mixer sources only.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <new>

#include "animation/AnimatedValueTypes.h"
#include "animation/AnimationMixer.h"
#include "animation/PlaybackController.h"
#include "core/Color.h"
#include "core/Quaternion.h"
#include "core/String.h"
#include "core/Transform.h"
#include "core/Vector.h"
#include "meta/ComputedValueTransform.h"
#include "meta/Polar.h"
#include "meta/ValueTypes.h"
#include "meta/Symbol.h"
#include "scene/AnimOrChore.h"
#include "scene/LocationInfo.h"

namespace AnimationMixing
{

// A float cut toward zero into int32, wrapping outside its range (NaN and infinities give 0).
inline int32_t TruncateWrapped(float f)
{
    if (f > -2147483648.0f && f < 2147483648.0f)
        return int32_t(f);
    const double d = std::trunc(double(f));
    if (!std::isfinite(d))
        return 0;
    double m = std::fmod(d, 4294967296.0);
    if (m < 0.0)
        m += 4294967296.0;
    return int32_t(uint32_t(m));
}

inline int32_t AddWrapped(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) + uint32_t(b));
}

// Divides by the length, or gives the identity for a (near) zero quaternion.
inline void NormalizeRotation(Quaternion& q)
{
    const float lengthSq = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (lengthSq - 1e-20f >= 0.0f)
    {
        const float length = std::sqrt(lengthSq);
        q = Quaternion(q.x / length, q.y / length, q.z / length, q.w / length);
    }
    else
    {
        q = Quaternion::Identity();
    }
}

inline Quaternion Scaled(const Quaternion& q, float s)
{
    return Quaternion(q.x * s, q.y * s, q.z * s, q.w * s);
}

inline Quaternion Add(const Quaternion& a, const Quaternion& b)
{
    return Quaternion(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w);
}

// Adds q to the running sum, turned to the sum's side (an exact 0 keeps it).
inline void AddAligned(Quaternion& sum, Quaternion q)
{
    if (Dot(q, sum) < 0.0f)
        q = -q;
    sum = Add(sum, q);
}

// Scratch records on the stack for the usual handful of entries, from the heap beyond that.
template <class Record>
class ScratchRecords
{
public:
    static constexpr int32_t kInline = 16;
    explicit ScratchRecords(int32_t count)
    {
        if (count > kInline)
        {
            mpHeap.reset(new unsigned char[sizeof(Record) * size_t(count)]);
            mpData = reinterpret_cast<Record*>(mpHeap.get());
        }
        else
        {
            mpData = reinterpret_cast<Record*>(mInline);
        }
    }
    ~ScratchRecords() { DestroyFrom(0); }
    ScratchRecords(const ScratchRecords&) = delete;
    ScratchRecords& operator=(const ScratchRecords&) = delete;

    Record& Construct(int32_t index)
    {
        Record* p = new (mpData + index) Record();
        // Only records that need destroying are counted.
        if constexpr (!std::is_trivially_destructible_v<Record>)
            if (index >= mBuilt)
                mBuilt = index + 1;
        return *p;
    }
    // Destroys the records from index on (they were built in order).
    void DestroyFrom(int32_t index)
    {
        if constexpr (!std::is_trivially_destructible_v<Record>)
        {
            for (int32_t i = mBuilt - 1; i >= index; --i)
                mpData[i].~Record();
            if (index < mBuilt)
                mBuilt = index;
        }
    }
    Record* Data() { return mpData; }

private:
    alignas(Record) unsigned char mInline[sizeof(Record) * kInline];
    std::unique_ptr<unsigned char[]> mpHeap;
    Record* mpData = nullptr;
    int32_t mBuilt = 0;
};

// ---- per-type rules ----

// Components summed and blended one by one.
template <class T, int N>
struct ComponentRules
{
    static constexpr bool kAccumulates = false;
    static float* F(T& v) { return reinterpret_cast<float*>(&v); }
    static const float* F(const T& v) { return reinterpret_cast<const float*>(&v); }
    static void Empty(T& v)
    {
        for (int i = 0; i < N; ++i)
            F(v)[i] = 0.0f;
    }
    static void LayerValue(T& layer, ComputedValue<T>* kept, int32_t k, float inv)
    {
        Empty(layer);
        for (int32_t r = 0; r < k; ++r)
        {
            const float weight = kept[r].mContribution * inv;
            for (int i = 0; i < N; ++i)
                F(layer)[i] = F(layer)[i] + weight * F(kept[r].mValue)[i];
        }
    }
    static void Lay(T& out, const T& layer, float weight)
    {
        for (int i = 0; i < N; ++i)
            F(out)[i] = F(out)[i] + weight * (F(layer)[i] - F(out)[i]);
    }
    static void Finish(T&) {}
    static void Accumulate(T& acc, const T& add, float pass)
    {
        for (int i = 0; i < N; ++i)
            F(acc)[i] = F(add)[i] * pass + F(acc)[i];
    }
};

template <class T>
struct MixRules;

template <>
struct MixRules<float> : ComponentRules<float, 1>
{
    static constexpr bool kAccumulates = true;
    static void Identity(float& v) { v = 0.0f; }
};

template <>
struct MixRules<Vector3> : ComponentRules<Vector3, 3>
{
    static constexpr bool kAccumulates = true;
    static void Identity(Vector3& v) { v = Vector3(); }
};

template <>
struct MixRules<Color> : ComponentRules<Color, 4>
{
    static void Identity(Color& v) { v = Color{0.0f, 0.0f, 0.0f, 1.0f}; }
};

template <>
struct MixRules<Polar> : ComponentRules<Polar, 3>
{
    static void Identity(Polar& v) { v = Polar{1.0f, 0.0f, 0.0f}; }
};

template <>
struct MixRules<Quaternion>
{
    static constexpr bool kAccumulates = true;
    static void Empty(Quaternion& v) { v = Quaternion(0.0f, 0.0f, 0.0f, 0.0f); }
    static void Identity(Quaternion& v) { v = Quaternion::Identity(); }
    static void LayerValue(Quaternion& layer, ComputedValue<Quaternion>* kept, int32_t k, float inv)
    {
        Empty(layer);
        for (int32_t r = 0; r < k; ++r)
            AddAligned(layer, Scaled(kept[r].mValue, kept[r].mContribution * inv));
    }
    static void Lay(Quaternion& out, const Quaternion& layer, float weight)
    {
        const Quaternion from = out;
        from.Slerp(layer, weight, out);
    }
    static void Finish(Quaternion& out) { NormalizeRotation(out); }
    static void Accumulate(Quaternion& acc, Quaternion add, float pass)
    {
        if (double(pass) < 0.99999)
            Quaternion::Identity().Slerp(add, pass, add);
        acc = acc * add;
    }
};

// int: weighted sums and blends, cut toward zero, wrapping in int32.
template <>
struct MixRules<int32_t>
{
    static constexpr bool kAccumulates = false;
    static void Empty(int32_t& v) { v = 0; }
    static void Identity(int32_t& v) { v = 0; }
    static void LayerValue(int32_t& layer, ComputedValue<int32_t>* kept, int32_t k, float inv)
    {
        layer = 0;
        for (int32_t r = 0; r < k; ++r)
            layer = AddWrapped(layer, TruncateWrapped((kept[r].mContribution * inv) * float(kept[r].mValue)));
    }
    static void Lay(int32_t& out, const int32_t& layer, float weight)
    {
        const int32_t d = int32_t(uint32_t(layer) - uint32_t(out));
        out = AddWrapped(out, TruncateWrapped(weight * float(d)));
    }
    static void Finish(int32_t&) {}
    static void Accumulate(int32_t&, const int32_t&, float) {}
};

// Types chosen rather than averaged: the last kept record of a layer, a higher layer when its
// weight reaches one half.
template <class T>
struct SelectRules
{
    static constexpr bool kAccumulates = false;
    static void Empty(T& v) { v = T(); }
    static void Identity(T& v) { v = T(); }
    static void LayerValue(T& layer, ComputedValue<T>* kept, int32_t k, float)
    {
        if (k > 0)
            layer = kept[k - 1].mValue;
    }
    static void Lay(T& out, const T& layer, float weight)
    {
        if (weight >= 0.5f)
            out = layer;
    }
    static void Finish(T&) {}
    static void Accumulate(T&, const T&, float) {}
};

template <>
struct MixRules<bool> : SelectRules<bool>
{
    static void LayerValue(bool& layer, ComputedValue<bool>* kept, int32_t k, float)
    {
        if (k > 0)
        {
            // A stored byte other than 0 counts as true.
            unsigned char byte = 0;
            std::memcpy(&byte, &kept[k - 1].mValue, 1);
            layer = byte != 0;
        }
    }
};
template <>
struct MixRules<Symbol> : SelectRules<Symbol>
{
};
template <>
struct MixRules<String> : SelectRules<String>
{
};
template <>
struct MixRules<ScriptEnum> : SelectRules<ScriptEnum>
{
};
template <>
struct MixRules<AnimOrChore> : SelectRules<AnimOrChore>
{
    static void Empty(AnimOrChore& v) { v.Clear(); }
    static void Identity(AnimOrChore& v) { v.Clear(); }
};
template <int N>
struct MixRules<SoundEventName<N>> : SelectRules<SoundEventName<N>>
{
};

// Phoneme keys: the lowest evaluated layer's key stays.
template <>
struct MixRules<PhonemeKey> : SelectRules<PhonemeKey>
{
    static void Empty(PhonemeKey& v) { v = PhonemeKey::Default(); }
    static void Identity(PhonemeKey& v) { v = PhonemeKey::Default(); }
    static void Lay(PhonemeKey&, const PhonemeKey&, float) {}
};

// Handles: the last kept entry of a layer, and always the higher layer.
template <class X>
struct MixRules<Handle<X>> : SelectRules<Handle<X>>
{
    static void Empty(Handle<X>& v) { v.Clear(); }
    static void Identity(Handle<X>& v) { v.Clear(); }
    static void Lay(Handle<X>& out, const Handle<X>& layer, float) { out = layer; }
};

// An attachment: the layer is the last kept record, its transform scaled by its share; layers
// blend in world space and go back into the lowest layer's attachment.
template <>
struct MixRules<LocationInfo>
{
    static constexpr bool kAccumulates = false;
    static void Empty(LocationInfo& v) { v = LocationInfo(); }
    static void Identity(LocationInfo& v) { v = LocationInfo(); }
    static void LayerValue(LocationInfo& layer, ComputedValue<LocationInfo>* kept, int32_t k, float inv)
    {
        for (int32_t r = 0; r < k; ++r)
        {
            const float s = kept[r].mContribution * inv;
            layer = kept[r].mValue;
            Transform& t = layer.mInitialLocalTransform;
            t.mRot = Scaled(t.mRot, s);
            t.mTrans = t.mTrans * s;
        }
    }
    static void Lay(LocationInfo& out, const LocationInfo& layer, float weight)
    {
        Transform a = out.GetWorldTransform();
        const Transform b = layer.GetWorldTransform();
        const Quaternion from = a.mRot;
        from.Slerp(b.mRot, weight, a.mRot);
        a.mTrans = a.mTrans + weight * (b.mTrans - a.mTrans);
        StoreWorld(out, a);
    }
    static void Finish(LocationInfo&) {}
    static void Accumulate(LocationInfo&, const LocationInfo&, float) {}
    // Expresses a world transform in the location's node (or keeps it without one).
    static void StoreWorld(LocationInfo& location, const Transform& world);
};

// ---- the procedure ----

// One entry's weight: its factor, the controller's contribution while active, the scale.
inline float EntryWeight(const AnimationMixerValueInfo* pEntry, const PlaybackController* c, float scale)
{
    const float q = c->IsActive() ? c->mContribution : 0.0f;
    return pEntry->mpContribution[0] * q * scale;
}

inline bool SkipsEntry(const AnimationMixerBase& mixer, const PlaybackController* c)
{
    return (mixer.mFlags & eAnimValue_MixerSkipPaused) && c->IsPaused();
}

template <class T>
void MixValues(AnimationMixerBase& mixer, ComputedValue<T>& out, float scale)
{
    using R = MixRules<T>;
    using Record = ComputedValue<T>;
    if (mixer.mFlags & eAnimValue_NeedsSort)
        mixer.SortValues();
    AnimationMixerValueInfo* pEntry = mixer.mActiveValues.mpHead;
    const int32_t count = mixer.mActiveValues.mCount;
    if (!pEntry || count <= 0)
    {
        out.mContribution = 0.0f;
        return;
    }
    ScratchRecords<Record> layers(count);
    ScratchRecords<Record> kept(count);
    // Largest is the layer's largest kept contribution so far (kept ones are above zero, so
    // the running maximum is the maximum over the layer's records).
    float L = 1.0f, P = 1.0f, M = 0.0f, S = 0.0f, largest = 0.0f;
    T A;
    R::Identity(A);
    int32_t n = 0, k = 0;
    int32_t priority = pEntry->mpController->mPriority;
    bool additivePhase = priority >= mixer.mLowestAdditivePriority;

    // Inlined at both calls so the running sums stay in registers around the value calls.
    const auto closeLayer = [&]() __attribute__((always_inline)) {
        const float inv = 1.0f / std::max(S, kMixSumFloor);
        Record& layer = layers.Construct(n);
        R::Empty(layer.mValue);
        R::LayerValue(layer.mValue, kept.Data(), k, inv);
        layer.mContribution = largest;
        kept.DestroyFrom(0);
        M = std::max(M, largest);
        ++n;
        return largest > kMixOpaque && (!additivePhase || P < kMixKeepContribution);
    };

    bool stopped = false;
    for (; pEntry; pEntry = pEntry->mpNext)
    {
        PlaybackController* c = pEntry->mpController.Get();
        if (c->mPriority != priority)
        {
            if (additivePhase)
            {
                P = L * P;
                L = 1.0f;
            }
            if (k > 0 && closeLayer())
            {
                stopped = true;
                break;
            }
            priority = c->mPriority;
            k = 0;
            S = 0.0f;
            largest = 0.0f;
            if (priority < mixer.mLowestAdditivePriority)
                additivePhase = false;
        }
        float w = EntryWeight(pEntry, c, scale);
        if (SkipsEntry(mixer, c))
            continue;
        Record& record = kept.Construct(k);
        R::Empty(record.mValue);
        R::Identity(record.mAdditiveValue);
        record.mContribution = 0.0f;
        record.mAdditiveMix = 1.0f;
        pEntry->mpValue->ComputeValue(&record, c, c->mSyncTime, &w);
        const bool keep = record.mContribution > kMixKeepContribution;
        if (keep)
        {
            S += record.mContribution;
            largest = std::max(largest, record.mContribution);
        }
        if (additivePhase)
        {
            const float m = (record.mAdditiveMix * c->mAdditiveMix - 1.0f) * w + 1.0f;
            if (m <= L)
                L = m;
            if constexpr (R::kAccumulates)
                if (P > kMixKeepContribution)
                    R::Accumulate(A, record.mAdditiveValue, P);
        }
        if (keep)
            ++k;
        else
            kept.DestroyFrom(k);
    }
    if (!stopped && k > 0 && S > 0.0f)
        closeLayer();

    if (n > 0 && M > 0.0f)
    {
        Record* pLayers = layers.Data();
        out.mValue = pLayers[n - 1].mValue;
        const float inv = 1.0f / std::max(M, kMixSumFloor);
        for (int32_t i = n - 2; i >= 0; --i)
            R::Lay(out.mValue, pLayers[i].mValue, pLayers[i].mContribution * inv);
        R::Finish(out.mValue);
    }
    out.mContribution = M;
    out.mAdditiveValue = A;
    out.mAdditiveMix = L * P;
}

// Floats: the procedure of MixValues<float> with the value calls of a layer made first and
// every sum formed afterwards, without a call in between (see AnimationMixer.cpp). Same
// operations in the same order, so the same bits.
void MixFloats(AnimationMixerBase& mixer, ComputedValue<float>& out, float scale);

// Rotations: MixValues<Quaternion> in the same arrangement (see AnimationMixer.cpp), the same bits.
void MixQuaternions(AnimationMixerBase& mixer, ComputedValue<Quaternion>& out, float scale);

// Transforms: translation and rotation weighted by their own contributions. MixTransforms
// makes a layer's value calls first and forms its sums afterwards (see AnimationMixer.cpp);
// MixTransformsPerEntry is the same procedure entry by entry, the same bits.
void MixTransforms(AnimationMixerBase& mixer, ComputedValue<Transform>& out, float scale);
void MixTransformsPerEntry(AnimationMixerBase& mixer, ComputedValue<Transform>& out, float scale);

} // namespace AnimationMixing

// ---- the mixer classes ----

template <class T>
void AnimationMixer<T>::ComputeValue(void* pOut, PlaybackController*, float, const float* pContribution)
{
    if (!pOut)
        return;
    const float scale = pContribution ? *pContribution : 1.0f;
    if constexpr (std::is_same_v<T, Transform>)
        AnimationMixing::MixTransforms(*this, *static_cast<ComputedValue<Transform>*>(pOut), scale);
    else if constexpr (std::is_same_v<T, float>)
        AnimationMixing::MixFloats(*this, *static_cast<ComputedValue<float>*>(pOut), scale);
    else if constexpr (std::is_same_v<T, Quaternion>)
        AnimationMixing::MixQuaternions(*this, *static_cast<ComputedValue<Quaternion>*>(pOut), scale);
    else
        AnimationMixing::MixValues<T>(*this, *static_cast<ComputedValue<T>*>(pOut), scale);
}

template <class T>
MetaClassDescription* AnimationMixer<T>::GetValueMetaClassDescription() const
{
    return GetMetaMemberTypeDescription<T>();
}

template <class T>
MetaClassDescription* AnimationMixer<T>::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<AnimationMixer<T>>();
}

namespace AnimationMixing
{
// New and Delete go through the mixer pool; Construct and CopyConstruct work in place.
template <class M>
struct MixerLifecycle
{
    static void* New() { return new M(); }
    static void Delete(void* p) { delete static_cast<M*>(p); }
    static void Construct(void* p)
    {
        if (p)
            new (p) M();
    }
    static void CopyConstruct(void* pDest, const void* pSrc)
    {
        if (pDest && pSrc)
            new (pDest) M(*static_cast<const M*>(pSrc));
    }
    static void Destroy(void* p) { static_cast<M*>(p)->~M(); }
    static constexpr MetaLifecycleTable kTable = {&New, &Delete, &Construct, &CopyConstruct, &Destroy,
                                                  MetaLifecycle<M>::kTable.CastToConcreteObject};
};

// Meta operation 7 of T: always 1; no mixer when asked not to create one.
template <class T>
int32_t CreateMixerOperation(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* pParams = static_cast<CreateAnimationMixerParams*>(pUserData);
    if (!pParams)
        return 1;
    pParams->mpMixer = pParams->mDontCreate ? nullptr : new AnimationMixer<T>();
    return 1;
}

// Adds operation 7 to Handle<X> (an operation 7 it has already stays).
template <class X>
void RegisterHandleMixer()
{
    GetMetaClassDescription<X>();
    GetMetaClassDescription<Handle<X>>()->AddOperation(eMetaOpCreateAnimationMixer, &CreateMixerOperation<Handle<X>>);
}
} // namespace AnimationMixing

template <class T>
void MetaDescriber<AnimationMixer<T>>::Describe(MetaBuilder<AnimationMixer<T>>& b)
{
    b.Name(String("AnimationMixer<") + MetaTemplateArgName<T>() + ">");
    b.Lifecycle(&AnimationMixing::MixerLifecycle<AnimationMixer<T>>::kTable);
    b.template Base<AnimationValueInterfaceBase>();
}
