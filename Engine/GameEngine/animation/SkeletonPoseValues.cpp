/*
 * Evaluates whole-skeleton poses and mixes them by priority. Keyframed values and compounds of
 * single-bone tracks fill a pose record with bones and one contribution per slot. The mixer walks
 * its entries from the highest priority down, blends those of equal priority into a layer, and
 * lays the closed layers over each other from the lowest up. Additive poses are gathered beside
 * this, scaled by what higher layers let through. Temporary poses live in the scope the mixer
 * opens, and the caller's record must be allocated, hence zeroed, beforehand.
 */
#include "animation/SkeletonPoseValues.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "animation/AnimatedValueRules.h"
#include "animation/AnimationMixing.h"
#include "animation/CompressedKeyStreams.h"
#include "animation/PlaybackController.h"
#include "animation/TransitionMapHooks.h"
#include "core/Console.h"
#include "core/FastTempStack.h"
#include "meta/ComputedValueTransform.h"
#include "scene/Skeleton.h"

ENGINE_DEFINE_POOLED_CLASS(SkeletonPoseCompoundValue, "SkeletonPoseCompoundValue", 64, 64, -1)

namespace
{
// Below a squared length of 1e-20 there is no usable direction, and dividing by zero would spread
// NaN through the pose, so identity is returned.
Quaternion NormalizeOrIdentity(const Quaternion& q)
{
    const float len2 = Dot(q, q);
    if (len2 < 1e-20f)
        return Quaternion::Identity();
    // Each component divided by the length (not times its reciprocal: other bits).
    const float length = std::sqrt(len2);
    return Quaternion(q.x / length, q.y / length, q.z / length, q.w / length);
}

Quaternion SkeletonPoseValuesSlerpOf(const Quaternion& a, const Quaternion& b, float u)
{
    Quaternion out;
    a.Slerp(b, u, out);
    return out;
}

float Floor6(float v)
{
    return v > 1e-6f ? v : 1e-6f;
}

// The rule for one bone set written into a result (keyframed and other whole-pose values).
void StoreBone(ComputedValue<SkeletonPose>& out, bool additive, int32_t i, Transform t, float w, float& sum)
{
    t.mRot = NormalizeOrIdentity(t.mRot);
    if (additive)
    {
        // An additive bone stores no contribution, so its weight goes into the transform: at w =
        // 0.25 a translation of 4 becomes 1 and the rotation goes a quarter of the way from
        // identity.
        if (out.mAdditiveValue.mpBlock)
            out.mAdditiveValue.SetBone(i, Transform(SkeletonPoseValuesSlerpOf(Quaternion::Identity(), t.mRot, w), t.mTrans * w));
        return;
    }
    // A plain bone is stored at full strength with its weight beside it. BlendLayer does the
    // scaling; doing it here too would count the weight twice.
    out.mValue.SetBone(i, t);
    out.mpContributions[i] = w;
    sum += w;
}

// Classes the record by the sum StoreBone gathered. Spare slots and untouched bones add nothing,
// so 5 weights of 1 in 8 slots give a partial pose. A sum near zero leaves the state as the caller
// set it.
void FinishStore(ComputedValue<SkeletonPose>& out, bool additive, float sum)
{
    if (additive)
    {
        out.mContributionState = eSkeletonPoseState_None;
        return;
    }
    if (double(sum) >= double(out.mBoneCount) - 1e-6)
        out.mContributionState = eSkeletonPoseState_Full;
    else if (sum > 1e-6f)
        out.mContributionState = eSkeletonPoseState_Partial;
}

// A bone of a mirrored controller: across the x plane.
void MirrorBone(Transform& xf)
{
    // A reflection in x = 0 reverses turns about y and z and keeps those about x: 30 degrees about
    // z become -30, and a translation of (2, 1, 0) becomes (-2, 1, 0).
    xf.mTrans.x = -xf.mTrans.x;
    xf.mRot.y = -xf.mRot.y;
    xf.mRot.z = -xf.mRot.z;
}
} // namespace

// ---- keyframed poses ----

void SkeletonPoseValue::CollectNames(Set<Symbol>& names) const
{
    for (int32_t i = 0; i < mBones.GetSize(); ++i)
        if (!(mBones[i].mFlags & eAnimValue_NoNameCollection))
            names.insert(mBones[i].mName);
}

MetaClassDescription* SkeletonPoseValue::GetValueMetaClassDescription() const
{
    return GetMetaMemberTypeDescription<SkeletonPose>();
}

MetaClassDescription* SkeletonPoseValue::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<SkeletonPoseValue>();
}

// Looks the bone names up once per skeleton and keeps the indices. The pointer alone is the key,
// so reordering the entries of the same skeleton does not refresh them. Without a skeleton each
// bone gets -1, which ComputeValue skips.
void SkeletonPoseValue::Resolve(Skeleton* pSkeleton)
{
    if (pSkeleton == mpSkeleton)
        return;
    for (int32_t i = 0; i < mBones.GetSize(); ++i)
        mBones[i].mSkeletonIndex = pSkeleton ? pSkeleton->FindEntryIndex(mBones[i].mName) : -1;
    mpSkeleton = pSkeleton;
}

// Samples the keyframes at time and stores one transform per resolved bone. Outside the key range
// the first or last sample is held; inside it, each bone is interpolated by its own tangent modes.
// Samples must be in ascending time order. With no samples or no pose block the record is left
// untouched.
void SkeletonPoseValue::ComputeValue(void* pOut, PlaybackController*, float time, const float* pWeights)
{
    auto& out = *static_cast<ComputedValue<SkeletonPose>*>(pOut);
    const int32_t count = mSamples.GetSize();
    if (count == 0 || !out.mValue.mpBlock)
        return;
    Resolve(out.mpSkeleton);
    const bool additive = (mFlags & eAnimValue_Additive) != 0;
    const int32_t bones = mBones.GetSize();
    float sum = 0.0f;
    auto weightOf = [&](int32_t i) { return pWeights ? pWeights[i] : 1.0f; };
    auto usable = [&](int32_t f, int32_t i) { return i >= 0 && i < out.mBoneCount && f < bones; };
    if (count == 1 || time < mSamples[0].mTime || time >= mSamples[count - 1].mTime)
    {
        const Sample& s = (count == 1 || time < mSamples[0].mTime) ? mSamples[0] : mSamples[count - 1];
        for (int32_t f = 0; f < bones && f < s.mValues.GetSize(); ++f)
        {
            const int32_t i = mBones[f].mSkeletonIndex;
            if (usable(f, i))
                StoreBone(out, additive, i, s.mValues[f], weightOf(i), sum);
        }
        FinishStore(out, additive, sum);
        return;
    }
    // Keeps mSamples[lo].mTime <= time < mSamples[hi].mTime until the two are neighbours. With
    // keys at 0, 1, 2 and 4 and time 1.5, mid 1 moves lo to 1, then mid 2 moves hi to 2.
    int32_t lo = 0, hi = count - 1;
    while (hi - lo > 1)
    {
        const int32_t mid = (lo + hi) / 2;
        if (time >= mSamples[mid].mTime)
            lo = mid;
        else
            hi = mid;
    }
    const Sample& a = mSamples[lo];
    const Sample& b = mSamples[hi];
    // Fraction of the way from a to b: for keys at 1 and 3 the reciprocal is 0.5, so time 2.5
    // gives 0.75.
    const float u = (time - a.mTime) * a.mRecipTimeToNextSample;
    auto modeOf = [](const Sample& s, int32_t f) {
        const int32_t m = f < s.mTangents.GetSize() ? s.mTangents[f] : 0;
        return m >= eTangentStepped && m <= eTangentFlat ? m : int32_t(eTangentUnknown);
    };
    for (int32_t f = 0; f < bones; ++f)
    {
        const int32_t i = mBones[f].mSkeletonIndex;
        if (!usable(f, i) || f >= a.mValues.GetSize() || f >= b.mValues.GetSize())
            continue;
        const Transform& A = a.mValues[f];
        const Transform& B = b.mValues[f];
        const int32_t ma = modeOf(a, f), mb = modeOf(b, f);
        Transform v;
        if (ma == eTangentKnot && mb == eTangentKnot)
        {
            v = Transform(SkeletonPoseValuesSlerpOf(A.mRot, B.mRot, u), A.mTrans + (B.mTrans - A.mTrans) * u);
        }
        else if (ma == eTangentStepped)
        {
            v = A;
        }
        else
        {
            // The curve needs a point before A and one after B. Flat uses the opposite key, smooth
            // the neighbouring sample or, at the ends, the key itself. Other modes extend the
            // segment in a straight line: with A = 3 and B = 5, p0 is 5 + (3 - 5) * 2 = 1 and p3
            // is 3 + (5 - 3) * 2 = 7.
            Transform p0, p3;
            if (ma == eTangentFlat)
                p0 = B;
            else if (ma == eTangentSmooth)
                p0 = lo > 0 && f < mSamples[lo - 1].mValues.GetSize() ? mSamples[lo - 1].mValues[f] : A;
            else
                p0 = Transform(SkeletonPoseValuesSlerpOf(B.mRot, A.mRot, 2.0f), B.mTrans + (A.mTrans - B.mTrans) * 2.0f);
            if (mb == eTangentFlat)
                p3 = A;
            else if (mb == eTangentSmooth)
                p3 = hi + 1 < count && f < mSamples[hi + 1].mValues.GetSize() ? mSamples[hi + 1].mValues[f] : B;
            else
                p3 = Transform(SkeletonPoseValuesSlerpOf(A.mRot, B.mRot, 2.0f), A.mTrans + (B.mTrans - A.mTrans) * 2.0f);
            AnimatedValueRules<Transform>::Curve(v, p0, A, B, p3, AnimatedValueMath::ClampCurveParameter(u));
        }
        StoreBone(out, additive, i, v, weightOf(i), sum);
    }
    FinishStore(out, additive, sum);
}

// ---- compounds ----

SkeletonPoseCompoundValue::~SkeletonPoseCompoundValue()
{
    // A mixer among the values has its parent link cleared first, because it may outlive this
    // compound. Values without the owned flag belong to someone else and are left alive.
    for (DCArray<Entry>* pList : {&mEntries, &mAdditiveEntries})
        for (int32_t i = 0; i < pList->GetSize(); ++i)
        {
            AnimationValueInterfaceBase* pValue = (*pList)[i].mpValue;
            if (!pValue)
                continue;
            if (AnimationMixerBase* pMixer = pValue->GetMixer())
                pMixer->mpParentMixer = nullptr;
            if (pValue->mFlags & eAnimValue_OwnedByMixer)
                delete pValue;
        }
}

void SkeletonPoseCompoundValue::CollectNames(Set<Symbol>& names) const
{
    for (const DCArray<Entry>* pList : {&mEntries, &mAdditiveEntries})
        for (int32_t i = 0; i < pList->GetSize(); ++i)
            if ((*pList)[i].mpValue)
                (*pList)[i].mpValue->CollectNames(names);
}

MetaClassDescription* SkeletonPoseCompoundValue::GetValueMetaClassDescription() const
{
    return GetMetaMemberTypeDescription<SkeletonPose>();
}

MetaClassDescription* SkeletonPoseCompoundValue::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<SkeletonPoseCompoundValue>();
}

// Takes one bone track into the plain or the additive list. True also covers a track left out on
// purpose, because its weight is negligible or its bone name is already present. The first track
// for a name wins across both lists.
bool SkeletonPoseCompoundValue::AddEntry(AnimationValueInterfaceBase* pValue, float weight)
{
    // Only homogeneous bone tracks (translations relative to the bone) are gathered.
    if (!pValue || !(pValue->mFlags & eAnimValue_NoNameCollection))
        return false;
    if (mEntries.IsEmpty() && mAdditiveEntries.IsEmpty())
    {
        mFlags |= eAnimValue_NoNameCollection;
    }
    else if (!(mFlags & eAnimValue_NoNameCollection))
    {
        ConsolePrintf("Animation %s: Attempt to mix homogenous and non homogenous data in skeleton for bone %s\n",
                      mName.AsDecimalText(), pValue->mName.AsDecimalText());
        return false;
    }
    if (!(weight > 1e-5f))
        return true;
    for (const DCArray<Entry>* pList : {&mEntries, &mAdditiveEntries})
        for (int32_t i = 0; i < pList->GetSize(); ++i)
            if ((*pList)[i].mpValue && (*pList)[i].mpValue->mName == pValue->mName)
                return true;
    if (AnimationMixerBase* pMixer = pValue->GetMixer())
        if (pMixer->mFlags & eAnimValue_NeedsSort)
            pMixer->SortValues();
    DCArray<Entry>& list = (pValue->mFlags & eAnimValue_Additive) ? mAdditiveEntries : mEntries;
    if (pValue->mFlags & eAnimValue_Additive)
        mFlags |= eAnimValue_Additive;
    if (list.GetSize() == list.GetCapacity() && !list.Reserve(list.GetCapacity() + std::max(4, list.GetCapacity())))
        return false;
    Entry entry{pValue, weight, -1};
    // The class is compared once here, so the evaluation loop can choose its short path by testing
    // a pointer.
    if (pValue->GetMetaClassDescription() == ::GetMetaClassDescription<CompressedTransformKeys>())
        entry.mpBlockKeys = static_cast<CompressedTransformKeys*>(pValue);
    if (!list.Add(entry))
        return false;
    // Makes the next Resolve look up the new entry too. With the old pointer kept, Resolve would
    // return early and the entry would stay at -1.
    mpSkeleton = nullptr;
    return true;
}

void SkeletonPoseCompoundValue::Resolve(Skeleton* pSkeleton, bool mirrored)
{
    if (pSkeleton == mpSkeleton && mirrored == mbMirrored)
        return;
    for (DCArray<Entry>* pList : {&mEntries, &mAdditiveEntries})
        for (int32_t i = 0; i < pList->GetSize(); ++i)
        {
            Entry& e = (*pList)[i];
            int32_t index = pSkeleton && e.mpValue ? pSkeleton->FindEntryIndex(e.mpValue->mName) : -1;
            // A mirrored track drives the counterpart of the bone it is named after; MirrorBone
            // later reflects the transform itself.
            if (mirrored && index >= 0)
                index = pSkeleton->mEntries[index].mMirrorBoneIndex;
            e.mSkeletonIndex = pSkeleton && index < pSkeleton->mEntries.GetSize() ? index : -1;
        }
    mpSkeleton = pSkeleton;
    mbMirrored = mirrored;
}

// Evaluates the tracks bone by bone into the pose record, plain ones in the first pass and
// additive ones in the second. The caller's slot weight times the weight given to AddEntry goes
// into the track, and the resulting contribution is stored for the slot. Slots that no track
// reaches keep what the record held.
void SkeletonPoseCompoundValue::ComputeValue(void* pOut, PlaybackController* pController, float time, const float* pWeights)
{
    auto& out = *static_cast<ComputedValue<SkeletonPose>*>(pOut);
    if (!out.mValue.mpBlock)
        return;
    const bool mirrored = pController && (pController->mFlags & PlaybackController::eFlagMirrored);
    Resolve(out.mpSkeleton, mirrored);
    float sum = 0.0f;
    for (int pass = 0; pass < 2; ++pass)
    {
        const DCArray<Entry>& list = pass == 0 ? mEntries : mAdditiveEntries;
        for (int32_t k = 0; k < list.GetSize(); ++k)
        {
            const Entry& e = list[k];
            const int32_t i = e.mSkeletonIndex;
            if (i < 0 || i >= out.mBoneCount || !e.mpValue)
                continue;
            const float w = pWeights ? pWeights[i] : 1.0f;
            if (!(w > 1e-5f))
                continue;
            if (pass == 0 && e.mpBlockKeys && !(e.mpValue->mFlags & eAnimValue_Additive))
            {
                // What the record would carry, without filling and reading one back.
                union Bone
                {
                    // A union member is not constructed by itself, so no default transform is
                    // written just to be overwritten by ComputePlain.
                    Transform mXf;
                    Bone() {}
                } v;
                const float c = e.mpBlockKeys->ComputePlain(time, w * e.mWeight, v.mXf);
                if (mirrored)
                    MirrorBone(v.mXf);
                out.mValue.SetBone(i, v.mXf);
                out.mpContributions[i] = c;
                sum += c;
                continue;
            }
            ComputedValue<Transform> scratch;
            // The plain part starts as zeros, not identity, so a track that writes just the
            // additive part leaves the slot like one in a freshly allocated pose.
            scratch.mValue = Transform(Quaternion(0.0f, 0.0f, 0.0f, 0.0f), Vector3());
            scratch.mAdditiveValue = Transform();
            float weight = w * e.mWeight;
            e.mpValue->ComputeValue(&scratch, pController, time, &weight);
            Transform& mirroredPart = pass == 0 ? scratch.mValue : scratch.mAdditiveValue;
            if (mirrored)
                MirrorBone(mirroredPart);
            if (pass == 1 && out.mAdditiveValue.mpBlock)
                out.mAdditiveValue.SetBone(i, scratch.mAdditiveValue);
            out.mValue.SetBone(i, scratch.mValue);
            const float c = ComputedValueContribution(scratch);
            out.mpContributions[i] = c;
            sum += c;
        }
    }
    if (double(sum) >= double(out.mBoneCount) - 1e-6)
        out.mContributionState = eSkeletonPoseState_Full;
    else if (sum > 1e-6f)
        out.mContributionState = eSkeletonPoseState_Partial;
}

// ---- the mixer ----

void AnimationMixer<SkeletonPose>::CollectNames(Set<Symbol>& names) const
{
    for (const AnimationMixerValueList* pList : {&mActiveValues, &mInactiveValues})
        for (const AnimationMixerValueInfo* p = pList->mpHead; p; p = p->mpNext)
            if (p->mpValue)
                p->mpValue->CollectNames(names);
}

MetaClassDescription* AnimationMixer<SkeletonPose>::GetValueMetaClassDescription() const
{
    return GetMetaMemberTypeDescription<SkeletonPose>();
}

MetaClassDescription* AnimationMixer<SkeletonPose>::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<AnimationMixer<SkeletonPose>>();
}

// Lets single-bone tracks take part in whole-pose mixing. Transform values are gathered into a
// compound per controller, with plain and additive tracks kept apart, so that a controller's bones
// are evaluated as one entry. Values of other types go to the base class as they are.
void AnimationMixer<SkeletonPose>::AddValue(PlaybackController* pController, AnimationValueInterfaceBase* pValue,
                                            const HandleBase* pTransitionMap, const float* pContribution, int32_t flags)
{
    if (!pValue)
        return;
    if (pValue->GetValueMetaClassDescription() != GetMetaMemberTypeDescription<Transform>())
    {
        AnimationMixerBase::AddValue(pController, pValue, pTransitionMap, pContribution, flags);
        return;
    }
    if (AnimationMixerBase* pMixer = pValue->GetMixer())
        if (pMixer->mFlags & eAnimValue_NeedsSort)
            pMixer->SortValues();
    const bool additive = (pValue->mFlags & eAnimValue_Additive) != 0;
    const float weight = pContribution ? pContribution[0] : 1.0f;
    // Only a compound this mixer made for the controller takes further bones.
    if (AnimationMixerValueInfo* pEntry = FindValueInfo(pController, additive))
        if (pEntry->mpValue && (pEntry->mpValue->mFlags & eAnimValue_OwnedByMixer) &&
            pEntry->mpValue->GetMetaClassDescription() == ::GetMetaClassDescription<SkeletonPoseCompoundValue>())
        {
            static_cast<SkeletonPoseCompoundValue*>(pEntry->mpValue)->AddEntry(pValue, weight);
            return;
        }
    auto* pCompound = new SkeletonPoseCompoundValue();
    if (!pCompound)
        return;
    pCompound->mName = mName;
    pCompound->SetKind(8);
    pCompound->mFlags |= eAnimValue_OwnedByMixer | (additive ? uint32_t(eAnimValue_Additive) : 0u);
    pCompound->AddEntry(pValue, weight);
    // The track's weight is already held in the compound, so the entry gets unit weights. Passing
    // pContribution on would apply that weight a second time.
    AnimationMixerBase::AddValue(pController, pCompound, pTransitionMap, kContributionOnes, flags);
}

namespace
{
// The controller's weight k: its contribution while active.
float BaseFactor(const PlaybackController* pController)
{
    return (pController->mFlags & PlaybackController::eFlagActive) ? pController->mContribution : 0.0f;
}

// The bone factors of an entry whose transition map has an object: each bone's remap of k by its
// group of highest priority (spare slots and bones of no group take k). Null without a map:
// every slot takes k. The factors go to pFactors, taken from the open scope on first need.
const float* GetTransitionFactors(AnimationMixerValueInfo* pEntry, float k, const Skeleton* pSkeleton, int32_t slots,
                               float*& pFactors)
{
    // One buffer serves all entries of a mixer, so the returned factors hold until the next call
    // that finds a map and must be used up before then. If the buffer cannot be allocated, the
    // result is null and the entry falls back to k.
    const TransitionMapHooks& hooks = GetTransitionMapHooks();
    if (!pEntry->mhTransitionMap.GetHandleObjectInfo() || !hooks.mpGetBoneFactor)
        return nullptr;
    void* pMap = pEntry->mhTransitionMap.GetObject();
    if (!pMap)
        return nullptr;
    if (!pFactors)
        pFactors = static_cast<float*>(FastTempScope::Allocate(size_t(slots) * 4u, 16));
    if (!pFactors)
        return nullptr;
    const int32_t bones = pSkeleton ? pSkeleton->mEntries.GetSize() : 0;
    for (int32_t b = 0; b < slots; ++b)
        pFactors[b] = b < bones ? hooks.mpGetBoneFactor(pMap, pSkeleton->mEntries[b].mResourceGroupMembership, k) : k;
    return pFactors;
}

bool SkipPaused(const AnimationMixerBase& mixer, const PlaybackController* pController)
{
    return (mixer.mFlags & eAnimValue_MixerSkipPaused) && pController->IsPaused();
}

// Evaluates one entry's value into pose with its bone weights D, the pose bit set or cleared.
void ComputeEntry(AnimationMixerValueInfo* pEntry, ComputedValue<SkeletonPose>& pose, const float* pD, int poseBit)
{
    PlaybackController* c = pEntry->mpController.Get();
    // A negative poseBit leaves the bit alone. Just this bit is restored afterwards, so other
    // flags changed on the controller during evaluation survive. The value is evaluated at the
    // controller's own sync time, which may differ between entries.
    const uint32_t saved = c->mFlags & PlaybackController::eFlagPoseEvaluating;
    if (poseBit > 0)
        c->mFlags |= PlaybackController::eFlagPoseEvaluating;
    else if (poseBit == 0)
        c->mFlags &= ~uint32_t(PlaybackController::eFlagPoseEvaluating);
    pEntry->mpValue->ComputeValue(&pose, c, c->mSyncTime, pD);
    c->mFlags = (c->mFlags & ~uint32_t(PlaybackController::eFlagPoseEvaluating)) | saved;
}

} // namespace

namespace SkeletonPoseMixing
{
// Blends the counted value poses of one layer into Y by their share of the layer's total L.
void BlendLayer(ComputedValue<SkeletonPose>* const* ppV, int32_t count, ComputedValue<SkeletonPose>& Y, const float* L)
{
    // Forms a weighted average per slot: contributions of 0.6 and 0.2 make L 0.8 and the shares
    // 0.75 and 0.25. The layer's own contribution is the larger one, 0.6, not the sum. There must
    // be at least one pose, and L must sum exactly the poses passed in.
    const int32_t n = Y.mBoneCount;
    const ComputedValue<SkeletonPose>& V1 = *ppV[0];
    bool full = V1.mContributionState == eSkeletonPoseState_Full;
    for (int32_t g = 0; g < n / 4; ++g)
    {
        // Seven rows of four lanes make 28 floats a group. Bone 6 is lane 2 of group 1, so its
        // rotation y, row 4, sits at 28 + 16 + 2 = 46.
        float* y = Y.mValue.mpBlock + 28 * g;
        const float* v = V1.mValue.mpBlock + 28 * g;
        for (int lane = 0; lane < 4; ++lane)
        {
            const int32_t b = 4 * g + lane;
            // Where no pose contributes, L is 0, and the floor makes the share 0 * 1e6 = 0 instead
            // of NaN.
            const float f1 = V1.mpContributions[b] * (1.0f / Floor6(L[b]));
            for (int row = 0; row < 7; ++row)
                y[4 * row + lane] = v[4 * row + lane] * f1;
            Y.mpContributions[b] = V1.mpContributions[b];
        }
    }
    for (int32_t j = 1; j < count; ++j)
    {
        const ComputedValue<SkeletonPose>& V = *ppV[j];
        full = full && V.mContributionState == eSkeletonPoseState_Full;
        for (int32_t g = 0; g < n / 4; ++g)
        {
            float* y = Y.mValue.mpBlock + 28 * g;
            const float* v = V.mValue.mpBlock + 28 * g;
            for (int lane = 0; lane < 4; ++lane)
            {
                const int32_t b = 4 * g + lane;
                const float f = V.mpContributions[b] * (1.0f / Floor6(L[b]));
                for (int row = 0; row < 3; ++row)
                    y[4 * row + lane] += v[4 * row + lane] * f;
                Y.mpContributions[b] = std::max(Y.mpContributions[b], V.mpContributions[b]);
                float qf[4], dot = 0.0f;
                for (int row = 0; row < 4; ++row)
                {
                    qf[row] = v[4 * (3 + row) + lane] * f;
                    dot += y[4 * (3 + row) + lane] * qf[row];
                }
                // q and -q are the same rotation. A pose on the opposite side of the running sum
                // is negated, or two nearly equal rotations could cancel out.
                const float s = dot >= 0.0f ? 1.0f : -1.0f;
                for (int row = 0; row < 4; ++row)
                    y[4 * (3 + row) + lane] += s * qf[row];
            }
        }
    }
    // One partial pose makes the whole layer partial, and the mixer then does not stop at it but
    // goes on to lower layers.
    Y.mContributionState = full ? eSkeletonPoseState_Full : eSkeletonPoseState_Partial;
}

// Lays the closed layers (highest priority first) over each other from the lowest up.
namespace
{
// Four lanes of one row; the compiler's vector type, so each step is one four-wide operation.
using Lanes = float __attribute__((vector_size(16)));
using Bits = int32_t __attribute__((vector_size(16)));

Lanes LoadLanes(const float* p)
{
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void StoreLanes(float* p, Lanes v)
{
    std::memcpy(p, &v, sizeof v);
}

// In both branches a NaN lane becomes the floor, as the comparison with it is false.
Lanes FloorLanes(Lanes v, float floor)
{
    const Lanes f = {floor, floor, floor, floor};
#if defined(__SSE__)
    return _mm_max_ps(v, f); // v > f ? v : f, lane by lane, in one instruction
#else
    return v > f ? v : f;
#endif
}

// Four correctly rounded square roots, as std::sqrt gives each.
Lanes SqrtLanes(Lanes v)
{
#if defined(__SSE__)
    return _mm_sqrt_ps(v);
#else
    return Lanes{std::sqrt(v[0]), std::sqrt(v[1]), std::sqrt(v[2]), std::sqrt(v[3])};
#endif
}

// Lays one layer Y over a group of four bones: src holds the group as composed so far (the
// lowest layer's on the first pass), dst receives it. Per element the operations and their order
// are those of layering whole poses one after the other. Each group is a chain of dependent steps
// ending in a square root and a divide; a pass runs over many groups, one layer at a time, so the
// chains of neighbouring groups overlap instead of one group going through every layer in turn.
void LayerGroup(const float* src, float* dst, const ComputedValue<SkeletonPose>& Y, Lanes invW, int32_t g)
{
    const Lanes one = {1.0f, 1.0f, 1.0f, 1.0f}, zero = {0.0f, 0.0f, 0.0f, 0.0f};
    const Bits signBit = {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
    Lanes o[7], yr[7];
    const float* y = Y.mValue.mpBlock + 28 * g;
#pragma GCC unroll 7
    // The whole group is read before anything is stored, because src and dst are the same block
    // from the second layer on.
    for (int r = 0; r < 7; ++r)
    {
        o[r] = LoadLanes(src + 28 * g + 4 * r);
        yr[r] = LoadLanes(y + 4 * r);
    }
    // The layer's share of each bone.
    const Lanes F = LoadLanes(Y.mpContributions + 4 * g) * invW;
    // The sign that keeps the rotations on one side: multiplying by -1 only flips the sign bit,
    // so where the dot is not >= 0 the bit is flipped directly (the same values, without a
    // select and four multiplies).
    const Lanes dot = o[3] * yr[3] + o[4] * yr[4] + o[5] * yr[5] + o[6] * yr[6];
    const Bits flip = ~(dot >= zero) & signBit;
#pragma GCC unroll 3
    // F is this layer's contribution over the largest of the layers. Over a base at 1, a layer at
    // 0.25 moves the bone a quarter of the way. Where no other layer touches the bone, the largest
    // is 0.25 too, so F is 1 and the layer is taken whole.
    for (int r = 0; r < 3; ++r)
        o[r] = o[r] + (yr[r] - o[r]) * F;
#pragma GCC unroll 4
    for (int r = 3; r < 7; ++r)
    {
        const Lanes cur = Lanes(Bits(o[r]) ^ flip);
        o[r] = cur + (yr[r] - cur) * F;
    }
    // Summed from the first square, not from zero: 0 + x is x for any square (never -0).
    const Lanes len2 = o[3] * o[3] + o[4] * o[4] + o[5] * o[5] + o[6] * o[6];
    // Blending in a straight line shortens a rotation, so it is brought back to unit length. The
    // floor keeps an all-zero rotation, as in a spare slot, at zero instead of NaN.
    const Lanes inv = one / SqrtLanes(FloorLanes(len2, 1e-6f));
#pragma GCC unroll 4
    for (int r = 3; r < 7; ++r)
        o[r] = o[r] * inv;
    float* d = dst + 28 * g;
#pragma GCC unroll 7
    for (int r = 0; r < 7; ++r)
        StoreLanes(d + 4 * r, o[r]);
}
} // namespace

void ComposeLayers(ComputedValue<SkeletonPose>& out, ComputedValue<SkeletonPose>* layers, int32_t n)
{
    // layers[0] has the highest priority and layers[n - 1] is the base, with n at least 1. The
    // contributions in out must already hold the largest value per slot, since the inverses come
    // from them; just the transforms are written here.
    const int32_t slots = out.mBoneCount;
    const int32_t groups = slots / 4;
    // Slots past the last whole group (none when the count is rounded up to four) take the
    // lowest layer as they are.
    if (slots > 4 * groups)
        std::memcpy(out.mValue.mpBlock + 28 * groups, layers[n - 1].mValue.mpBlock + 28 * groups,
                    size_t(slots) * 28u - size_t(groups) * 112u);
    if (groups == 0)
        return;
    const float* lowest = layers[n - 1].mValue.mpBlock;
    float* o = out.mValue.mpBlock;
    if (n == 1)
    {
        if (o != lowest)
            std::memcpy(o, lowest, size_t(groups) * 112u);
        return;
    }
    // A block of groups at a time: their weights' inverses stay at hand for every layer.
    constexpr int32_t kBlockGroups = 32;
    const Lanes one = {1.0f, 1.0f, 1.0f, 1.0f};
    Lanes invW[kBlockGroups];
    for (int32_t first = 0; first < groups; first += kBlockGroups)
    {
        const int32_t last = std::min(groups, first + kBlockGroups);
        for (int32_t g = first; g < last; ++g)
            invW[g - first] = one / FloorLanes(LoadLanes(out.mpContributions + 4 * g), 1e-6f);
        // Each block starts again from the lowest layer; after one pass the result so far is in o.
        const float* src = lowest;
        for (int32_t j = n - 2; j >= 0; --j)
        {
            for (int32_t g = first; g < last; ++g)
                LayerGroup(src, o, layers[j], invW[g - first], g);
            src = o;
        }
    }
}

} // namespace SkeletonPoseMixing

namespace
{
using SkeletonPoseMixing::BlendLayer;
using SkeletonPoseMixing::ComposeLayers;

Vector3 Rotate(const Quaternion& Q, const Vector3& t)
{
    // Turns t by a unit quaternion. For a quarter turn about z and t = (1, 0, 0), u is (0, 1.414,
    // 0), u * Q.w is (0, 1, 0) and Cross(q, u) is (-1, 0, 0), which sums to (0, 1, 0).
    const Vector3 q(Q.x, Q.y, Q.z);
    const Vector3 u = Cross(q, t) * 2.0f;
    return t + u * Q.w + Cross(q, u);
}
} // namespace

// Mixes the active entries into pOut. A single entry is evaluated straight into the caller's
// record. Otherwise a change of priority closes a layer, and the walk ends early once nothing
// below could show. The time argument is ignored, as each controller brings its own. The walk
// relies on list order, hence the sort first.
void AnimationMixer<SkeletonPose>::ComputeValue(void* pOut, PlaybackController*, float, const float* pContributions)
{
    auto& out = *static_cast<ComputedValue<SkeletonPose>*>(pOut);
    if (mFlags & eAnimValue_NeedsSort)
        SortValues();
    const int32_t activeCount = mActiveValues.mCount;
    const int32_t slots = out.mBoneCount;
    // The unit weights have 512 elements and may be read for all slots, which sets the upper
    // bound.
    if (activeCount == 0 || !out.mValue.mpBlock || slots <= 0 || slots > kMaxPoseBones)
        return;
    const float* contributions = pContributions ? pContributions : kContributionOnes;
    // D is the weight an entry is evaluated with per slot: a caller weight of 0.5, an own weight
    // of 1 and k = 0.5 give 0.25.
    auto fillD = [&](AnimationMixerValueInfo* pEntry, float k, const float* F, float* D) {
        const float* own = pEntry->mpContribution ? pEntry->mpContribution : kContributionOnes;
        // Four slots at a time, each lane (contribution * own) * factor as one slot alone.
        int32_t b = 0;
#if defined(__SSE__)
        const __m128 k4 = _mm_set1_ps(k);
        for (; b + 4 <= slots; b += 4)
            _mm_storeu_ps(D + b, _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(contributions + b), _mm_loadu_ps(own + b)),
                                            F ? _mm_loadu_ps(F + b) : k4));
#endif
        for (; b < slots; ++b)
            D[b] = contributions[b] * own[b] * (F ? F[b] : k);
    };

    if (activeCount == 1)
    {
        AnimationMixerValueInfo* pEntry = mActiveValues.mpHead;
        PlaybackController* c = pEntry->mpController.Get();
        if (SkipPaused(*this, c))
            return;
        FastTempScope scope;
        const float k = BaseFactor(c);
        float* pFactors = nullptr;
        const float* F = GetTransitionFactors(pEntry, k, out.mpSkeleton, slots, pFactors);
        // Ones everywhere times ones at a whole weight are the ones themselves (1 * 1 * 1 is 1):
        // the entry reads them where they are, and a one-entry mixer below it does the same.
        const float* D = kContributionOnes;
        if (!(contributions == kContributionOnes && (!pEntry->mpContribution || pEntry->mpContribution == kContributionOnes) &&
              !F && k == 1.0f))
        {
            auto* pD = static_cast<float*>(FastTempScope::Allocate(size_t(slots) * 4u, 16));
            if (!pD)
                return;
            fillD(pEntry, k, F, pD);
            D = pD;
        }
        // The entry's own weights: a value that mixes its own entries re-points the pose's.
        const float* own = pEntry->mpContribution ? pEntry->mpContribution : kContributionOnes;
        out.mpInputWeights = own;
        ComputeEntry(pEntry, out, D, 1);
        // With contributions of 1 everywhere and a mix of 1, the formula below would give 1 again.
        if (out.mpAdditiveContributions &&
            (out.mAdditiveContributionState != eSkeletonPoseState_Full || !(c->mAdditiveMix == 1.0f)))
        {
            // Fades by the entry's weight: weight 0 gives 1, weight 1 gives the value's own
            // contribution times the mix. With weight 0.5, contribution 1 and mix 0.5 the result
            // is 1 + 0.5 * (0.5 - 1) = 0.75.
            for (int32_t b = 0; b < slots; ++b)
                out.mpAdditiveContributions[b] =
                    1.0f + (own[b] * (F ? F[b] : k)) * (out.mpAdditiveContributions[b] * c->mAdditiveMix - 1.0f);
            out.mAdditiveContributionState = PoseContributionState(out.mpAdditiveContributions, slots);
        }
        return;
    }

    FastTempScope scope;
    // The head has the highest priority, so if it lies below the additive limit, no entry reaches
    // it and R and M are not needed.
    const bool withAdditive = mActiveValues.mpHead->mpController->mPriority >= mLowestAdditivePriority;
    auto* L = static_cast<float*>(FastTempScope::Allocate(size_t(slots) * 4u, 16));
    auto* D = static_cast<float*>(FastTempScope::Allocate(size_t(slots) * 4u, 16));
    float* pFactors = nullptr;
    auto* layers = static_cast<ComputedValue<SkeletonPose>*>(
        FastTempScope::Allocate(sizeof(ComputedValue<SkeletonPose>) * size_t(activeCount), 16));
    auto* values = static_cast<ComputedValue<SkeletonPose>*>(
        FastTempScope::Allocate(sizeof(ComputedValue<SkeletonPose>) * size_t(activeCount), 16));
    auto** counted = static_cast<ComputedValue<SkeletonPose>**>(
        FastTempScope::Allocate(sizeof(void*) * size_t(activeCount), 16));
    float* R = withAdditive ? static_cast<float*>(FastTempScope::Allocate(size_t(slots) * 4u, 16)) : nullptr;
    float* M = withAdditive ? static_cast<float*>(FastTempScope::Allocate(size_t(slots) * 4u, 16)) : nullptr;
    if (!L || !D || !layers || !values || !counted || (withAdditive && (!R || !M)))
        return;
    std::memset(L, 0, size_t(slots) * 4u);
    // R is the share of additive motion that higher layers let through to the current one. M
    // gathers the current layer's own factor and is folded into R when the priority changes.
    if (withAdditive)
        for (int32_t b = 0; b < slots; ++b)
            R[b] = M[b] = 1.0f;
    int32_t P = mActiveValues.mpHead->mpController->mPriority;
    int32_t closed = 0, countedEntries = 0;
    int32_t stateR = eSkeletonPoseState_Full, stateM = eSkeletonPoseState_Full;
    bool additiveStarted = false;
    bool additivePhase = withAdditive;

    // Closes the open layer; true when the closed layer covers every slot fully.
    auto closeLayer = [&]() {
        // The record is built in raw scope memory. If its block cannot be allocated, closed is not
        // raised and the layer is left out.
        ComputedValue<SkeletonPose>& Y = layers[closed];
        new (&Y) ComputedValue<SkeletonPose>(out.mpSkeleton);
        if (!Y.Allocate(false))
            return false;
        BlendLayer(counted, countedEntries, Y, L);
        ++closed;
        if (Y.mContributionState == eSkeletonPoseState_Full)
        {
            out.mContributionState = eSkeletonPoseState_Full;
            std::memcpy(out.mpContributions, Y.mpContributions, size_t(slots) * 4u);
            return true;
        }
        out.mContributionState = eSkeletonPoseState_Partial;
        for (int32_t b = 0; b < slots; ++b)
            out.mpContributions[b] = std::max(out.mpContributions[b], Y.mpContributions[b]);
        return false;
    };

    bool stopped = false;
    for (AnimationMixerValueInfo* pEntry = mActiveValues.mpHead; pEntry && !stopped; pEntry = pEntry->mpNext)
    {
        PlaybackController* c = pEntry->mpController.Get();
        const int32_t priority = c->mPriority;
        if (additivePhase)
        {
            if (priority != P)
            {
                // The layer has ended, so M moves into R: factors of 0.75 and then 0.5 take R from
                // 1 to 0.75 to 0.375. An M of all ones changes nothing and needs no loop.
                if (stateM == eSkeletonPoseState_None)
                {
                    for (int32_t b = 0; b < slots; ++b)
                        R[b] = 0.0f, M[b] = 1.0f;
                    stateR = eSkeletonPoseState_None;
                }
                else if (stateM == eSkeletonPoseState_Partial)
                {
                    for (int32_t b = 0; b < slots; ++b)
                        R[b] *= M[b], M[b] = 1.0f;
                    stateR = PoseContributionState(R, slots);
                }
                stateM = eSkeletonPoseState_Full;
                // During the additive phase a full layer is not enough to stop. Lower entries may
                // still bring additive motion, so R must be zero everywhere as well.
                if (countedEntries > 0 && closeLayer() && stateR == eSkeletonPoseState_None)
                {
                    stopped = true;
                    break;
                }
                std::memset(L, 0, size_t(slots) * 4u);
                countedEntries = 0;
                P = priority;
                // P already equals the new priority, so the test below does not close the same
                // layer twice.
                if (P < mLowestAdditivePriority)
                    additivePhase = false;
            }
        }
        if (!additivePhase && priority != P)
        {
            // With the additive phase over, a full layer hides those below it, so the remaining
            // entries are not evaluated.
            if (countedEntries > 0 && closeLayer())
            {
                stopped = true;
                break;
            }
            std::memset(L, 0, size_t(slots) * 4u);
            countedEntries = 0;
            P = priority;
        }
        const float k = BaseFactor(c);
        if (SkipPaused(*this, c))
            continue;
        // Indexed by the poses kept so far, so a record that contributed nothing is overwritten by
        // the next entry. After closeLayer they can all be reused, as the blend has its own block.
        ComputedValue<SkeletonPose>& V = values[countedEntries];
        new (&V) ComputedValue<SkeletonPose>(out.mpSkeleton);
        if (!V.Allocate(additivePhase))
            continue;
        const float* own = pEntry->mpContribution ? pEntry->mpContribution : kContributionOnes;
        V.mpInputWeights = own;
        const float* F = GetTransitionFactors(pEntry, k, out.mpSkeleton, slots, pFactors);
        fillD(pEntry, k, F, D);
        // Once nothing additive gets through from above, the pose bit is cleared for the entry.
        // After the additive phase the bit is left as it is.
        ComputeEntry(pEntry, V, D, additivePhase ? (stateR != eSkeletonPoseState_None ? 1 : 0) : -1);
        if (V.mContributionState != eSkeletonPoseState_None)
        {
            for (int32_t b = 0; b < slots; ++b)
                L[b] += V.mpContributions[b];
            counted[countedEntries++] = &V;
        }
        if (!additivePhase)
            continue;
        const float m = c->mAdditiveMix;
        if (!((pEntry->mpValue->mFlags & eAnimValue_Additive) || !(m == 1.0f)))
            continue;
        for (int32_t b = 0; b < slots; ++b)
        {
            const float a = 1.0f + (own[b] * (F ? F[b] : k)) * (V.mpAdditiveContributions[b] * m - 1.0f);
            // Entries of one layer do not multiply their factors; the smallest is kept per bone.
            M[b] = additiveStarted ? std::min(a, M[b]) : a;
        }
        if (out.mAdditiveValue.mpBlock)
        {
            if (!additiveStarted)
            {
                // R needs no applying here: it is still 1 everywhere, since M has not been changed
                // by an earlier entry.
                std::memcpy(out.mAdditiveValue.mpBlock, V.mAdditiveValue.mpBlock, size_t(slots) * 28u);
            }
            else
            {
                for (int32_t b = 0; b < slots; ++b)
                {
                    Transform Y = out.mAdditiveValue.GetBone(b);
                    Transform v = V.mAdditiveValue.GetBone(b);
                    if (stateR != eSkeletonPoseState_Full)
                    {
                        // Scales the additive bone by r: the translation directly, the rotation in
                        // a straight line from identity, or from -identity when w is negative, to
                        // stay on the nearer side. At r = 0 this leaves no rotation.
                        const float r = R[b];
                        v.mTrans = v.mTrans * r;
                        const float s = v.mRot.w >= 0.0f ? 1.0f : -1.0f;
                        Quaternion q(r * v.mRot.x, r * v.mRot.y, r * v.mRot.z, s + r * (v.mRot.w - s));
                        const float len2 = Dot(q, q);
                        const float inv = 1.0f / std::sqrt(len2 > 1e-6f ? len2 : 1e-6f);
                        v.mRot = Quaternion(q.x * inv, q.y * inv, q.z * inv, q.w * inv);
                    }
                    // Additive poses are chained, not summed: v is applied within the frame of Y,
                    // so its translation is turned by Y first.
                    out.mAdditiveValue.SetBone(b, Transform(Y.mRot * v.mRot, Y.mTrans + Rotate(Y.mRot, v.mTrans)));
                }
            }
        }
        additiveStarted = true;
        stateM = PoseContributionState(M, slots);
    }
    if (!stopped && countedEntries > 0)
        closeLayer();
    if (closed > 0)
        ComposeLayers(out, layers, closed);
    if (withAdditive && out.mpAdditiveContributions)
    {
        // The last layer's M may not be folded into R yet; where it has been, M is 1 and changes
        // nothing.
        for (int32_t b = 0; b < slots; ++b)
            out.mpAdditiveContributions[b] = M[b] * R[b];
        out.mAdditiveContributionState = PoseContributionState(out.mpAdditiveContributions, slots);
    }
}

namespace
{
// Hands a new mixer back through pUserData. With mDontCreate set the caller gets null, and the
// operation still reports success.
int32_t CreateSkeletonPoseMixer(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* pParams = static_cast<CreateAnimationMixerParams*>(pUserData);
    if (pParams)
        pParams->mpMixer = pParams->mDontCreate ? nullptr : new AnimationMixer<SkeletonPose>();
    return eMetaOp_Succeed;
}
} // namespace

void RegisterSkeletonPoseTypes()
{
    // The operation is attached to the value type, so code that knows just a value's meta class
    // can ask for a matching mixer.
    GetMetaClassDescription<SkeletonPose>()->AddOperation(eMetaOpCreateAnimationMixer, &CreateSkeletonPoseMixer);
    GetMetaClassDescription<SkeletonPoseValue>();
    GetMetaClassDescription<SkeletonPoseCompoundValue>();
    GetMetaClassDescription<AnimationMixer<SkeletonPose>>();
}

META_DESCRIBE(SkeletonPoseValue::BoneEntry)
{
    // mSkeletonIndex is not described, because Resolve derives it from the name for each skeleton.
    b.Name("SkeletonPoseValue::BoneEntry");
    b.Member("mName", &SkeletonPoseValue::BoneEntry::mName);
    b.Member("mFlags", &SkeletonPoseValue::BoneEntry::mFlags);
}

META_DESCRIBE(SkeletonPoseValue::Sample)
{
    b.Name("SkeletonPoseValue::Sample");
    b.Member("mTime", &SkeletonPoseValue::Sample::mTime);
    b.Member("mRecipTimeToNextSample", &SkeletonPoseValue::Sample::mRecipTimeToNextSample);
    b.Member("mValues", &SkeletonPoseValue::Sample::mValues);
    b.Member("mTangents", &SkeletonPoseValue::Sample::mTangents);
}

META_DESCRIBE(SkeletonPoseValue)
{
    b.Name("SkeletonPoseValue");
    b.Base<AnimationValueInterfaceBase>();
    b.Member("mBones", &SkeletonPoseValue::mBones);
    b.Member("mSamples", &SkeletonPoseValue::mSamples);
}

META_DESCRIBE(SkeletonPoseCompoundValue)
{
    // Describes no entries: they arrive through AddEntry at run time, and Resolve finds their
    // indices.
    b.Name("SkeletonPoseCompoundValue");
    b.Base<AnimationValueInterfaceBase>();
}

template <>
void MetaDescriber<AnimationMixer<SkeletonPose>>::Describe(MetaBuilder<AnimationMixer<SkeletonPose>>& b)
{
    b.Name("AnimationMixer<SkeletonPose>");
    b.Lifecycle(&AnimationMixing::MixerLifecycle<AnimationMixer<SkeletonPose>>::kTable);
    b.Base<AnimationValueInterfaceBase>();
}
