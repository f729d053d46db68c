#pragma once
// Skeleton poses: bone transforms stored four bones to a group, seven rows of four lanes
// (translation x, y, z, rotation x, y, z, w), followed by one contribution per bone. Blocks come
// from the caller's fast temporary scope and die with it.
#include <cstdint>

#include "core/Quaternion.h"
#include "core/Transform.h"
#include "meta/ComputedValue.h"
#include "meta/Meta.h"

class Skeleton;

// At most this many bone slots (the unit weights hold one float per slot).
inline constexpr int32_t kMaxPoseBones = 512;

// The unit weights of pose mixing (512 ones, filled at start-up).
extern float kContributionOnes[512];

enum SkeletonPoseState : int32_t
{
    eSkeletonPoseState_None = 0,
    eSkeletonPoseState_Full = 1,
    eSkeletonPoseState_Partial = 2,
};

struct SkeletonPose
{
    float* mpBlock = nullptr;

    static float* Row(float* pBlock, int32_t bone, int32_t row) { return pBlock + 28 * (bone >> 2) + 4 * row + (bone & 3); }
    // Inline: the mixers and the skeleton read and write every bone of every pose each frame.
    Transform GetBone(int32_t bone) const
    {
        const float* p = mpBlock + 28 * (bone >> 2) + (bone & 3);
        return Transform(Quaternion(p[12], p[16], p[20], p[24]), Vector3(p[0], p[4], p[8]));
    }
    void SetBone(int32_t bone, const Transform& value)
    {
        float* p = mpBlock + 28 * (bone >> 2) + (bone & 3);
        p[0] = value.mTrans.x;
        p[4] = value.mTrans.y;
        p[8] = value.mTrans.z;
        p[12] = value.mRot.x;
        p[16] = value.mRot.y;
        p[20] = value.mRot.z;
        p[24] = value.mRot.w;
    }
};

// Full, partial or none of boneCount per-slot weights.
int32_t PoseContributionState(const float* pWeights, int32_t boneCount);
inline int32_t PoseContributionStateOfSum(double sum, int32_t boneCount)
{
    if (sum >= double(boneCount) - 1e-6)
        return eSkeletonPoseState_Full;
    return sum > 1e-6 ? eSkeletonPoseState_Partial : eSkeletonPoseState_None;
}

template <>
struct ComputedValue<SkeletonPose>
{
    ComputedValue() = default;
    explicit ComputedValue(Skeleton* pSkeleton);

    // Blocks from the current fast temporary scope: value only (all zero) or with the additive
    // half (identity bones, contribution 1). False when there are more slots than unit weights
    // or no memory; the record then has no blocks.
    bool Allocate(bool withAdditive);

    SkeletonPose mValue;
    SkeletonPose mAdditiveValue;
    const float* mpInputWeights = kContributionOnes;
    float* mpContributions = nullptr;
    float* mpAdditiveContributions = nullptr;
    int32_t mBoneCount = 0;
    int32_t mContributionState = eSkeletonPoseState_None;
    int32_t mAdditiveContributionState = eSkeletonPoseState_Full;
    Skeleton* mpSkeleton = nullptr;
};

// The skeleton's entry count rounded up to four (0 without one).
int32_t PoseBoneCount(const Skeleton* pSkeleton);

META_DESCRIBED(SkeletonPose);
