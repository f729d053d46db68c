#pragma once
// The values that drive whole skeletons: keyframed poses, compounds of single-bone transform
// tracks, and the skeleton-pose mixer that blends them by priority, contribution, per-bone
// weights and additive layering into one pose.
#include <cstdint>

#include "animation/AnimationMixer.h"
#include "animation/AnimationValueInterface.h"
#include "animation/SkeletonPose.h"
#include "core/MemoryPool.h"
#include "core/Transform.h"
#include "meta/DCArray.h"

class Skeleton;
template <class T>
class CompressedBlockKeys;

class SkeletonPoseValue : public AnimationValueInterfaceBase
{
public:
    struct BoneEntry
    {
        Symbol mName;
        uint32_t mFlags = 0;
        int32_t mSkeletonIndex = -1; // not stored
    };
    struct Sample
    {
        float mTime = 0.0f;
        float mRecipTimeToNextSample = 1.0f;
        DCArray<Transform> mValues;
        DCArray<int32_t> mTangents;
    };

    void CollectNames(Set<Symbol>& names) const override;
    MetaClassDescription* GetValueMetaClassDescription() const override;
    MetaClassDescription* GetMetaClassDescription() const override;
    void ComputeValue(void* pOut, PlaybackController* pController, float time, const float* pWeights) override;

    DCArray<BoneEntry> mBones;
    DCArray<Sample> mSamples;
    Skeleton* mpSkeleton = nullptr; // the skeleton the indices were resolved for

private:
    void Resolve(Skeleton* pSkeleton);
};

class SkeletonPoseCompoundValue : public AnimationValueInterfaceBase
{
public:
    ENGINE_POOLED_CLASS(SkeletonPoseCompoundValue);

    struct Entry
    {
        AnimationValueInterfaceBase* mpValue = nullptr;
        float mWeight = 0.0f;
        int32_t mSkeletonIndex = -1;
        // The value again when it is block-coded transform keys (they are called directly).
        CompressedBlockKeys<Transform>* mpBlockKeys = nullptr;
    };

    SkeletonPoseCompoundValue() = default;
    SkeletonPoseCompoundValue(const SkeletonPoseCompoundValue&) = delete;
    SkeletonPoseCompoundValue& operator=(const SkeletonPoseCompoundValue&) = delete;
    ~SkeletonPoseCompoundValue() override;

    void CollectNames(Set<Symbol>& names) const override;
    MetaClassDescription* GetValueMetaClassDescription() const override;
    MetaClassDescription* GetMetaClassDescription() const override;
    void ComputeValue(void* pOut, PlaybackController* pController, float time, const float* pWeights) override;

    // Adds one bone's transform value; false (nothing added) for a null value or one without
    // the homogeneous bit.
    bool AddEntry(AnimationValueInterfaceBase* pValue, float weight);

    DCArray<Entry> mEntries;
    DCArray<Entry> mAdditiveEntries;
    Skeleton* mpSkeleton = nullptr;
    bool mbMirrored = false;

private:
    void Resolve(Skeleton* pSkeleton, bool mirrored);
};

// The skeleton-pose mixer.
template <>
class AnimationMixer<SkeletonPose> final : public AnimationMixerBase
{
public:
    AnimationMixer() = default;
    AnimationMixer(const AnimationMixer& other) : AnimationMixerBase(other) {}

    void CollectNames(Set<Symbol>& names) const override;
    MetaClassDescription* GetValueMetaClassDescription() const override;
    void ComputeValue(void* pOut, PlaybackController* pController, float time, const float* pContributions) override;
    void AddValue(PlaybackController* pController, AnimationValueInterfaceBase* pValue, const HandleBase* pTransitionMap,
                  const float* pContribution, int32_t flags) override;
    MetaClassDescription* GetMetaClassDescription() const override;
};

// The blend steps of the mix, on whole groups of four bones.
namespace SkeletonPoseMixing
{
// Averages the counted value poses of one layer into Y (allocated) by their share of the
// per-slot layer total L.
void BlendLayer(ComputedValue<SkeletonPose>* const* ppV, int32_t count, ComputedValue<SkeletonPose>& Y, const float* L);
// Lays closed layers (highest priority first) over each other from the lowest up into out's
// main block, by each layer's weight over out's weights.
void ComposeLayers(ComputedValue<SkeletonPose>& out, ComputedValue<SkeletonPose>* layers, int32_t n);
} // namespace SkeletonPoseMixing

// Registers operation 7 (a skeleton-pose mixer) on SkeletonPose and the value descriptions.
void RegisterSkeletonPoseTypes();

META_DESCRIBED(SkeletonPoseValue::BoneEntry);
META_DESCRIBED(SkeletonPoseValue::Sample);
META_DESCRIBED(SkeletonPoseValue);
META_DESCRIBED(SkeletonPoseCompoundValue);
