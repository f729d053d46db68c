/*
 * Sizes and lays out the pose records that the mixers blend. PoseBoneCount turns a skeleton into a
 * slot count, the constructor stores it, and Allocate must run before the block pointers are used.
 * A separate helper classes a row of weights as none, partial or full.
 */
#include "animation/SkeletonPose.h"

#include <cstring>

#include "core/FastTempStack.h"
#include "scene/Skeleton.h"

int32_t PoseContributionState(const float* pWeights, int32_t boneCount)
{
    float sum = 0.0f;
    for (int32_t i = 0; i < boneCount; ++i)
        sum += pWeights[i];
    return PoseContributionStateOfSum(double(sum), boneCount);
}

int32_t PoseBoneCount(const Skeleton* pSkeleton)
{
    // Whole groups of four: 5 entries give (5 + 3) & ~3 = 8 slots.
    return pSkeleton ? (pSkeleton->mEntries.GetSize() + 3) & ~3 : 0;
}

ComputedValue<SkeletonPose>::ComputedValue(Skeleton* pSkeleton) : mBoneCount(PoseBoneCount(pSkeleton)), mpSkeleton(pSkeleton)
{
}

bool ComputedValue<SkeletonPose>::Allocate(bool withAdditive)
{
    mValue.mpBlock = nullptr;
    mAdditiveValue.mpBlock = nullptr;
    mpContributions = nullptr;
    mpAdditiveContributions = nullptr;
    if (mBoneCount < 0 || mBoneCount > kMaxPoseBones)
        return false;
    // 32 bytes a slot: seven floats of transform and one of contribution. 8 slots take 256 bytes,
    // with the contributions starting at float 56.
    const size_t half = (size_t(mBoneCount) * 32u + 15u) & ~size_t(15);
    auto* pBlock = static_cast<float*>(FastTempScope::Allocate(withAdditive ? 2 * half : (half ? half : 16), 16));
    if (!pBlock)
        return false;
    std::memset(pBlock, 0, half);
    mValue.mpBlock = pBlock;
    mpContributions = pBlock + 7 * mBoneCount;
    if (withAdditive)
    {
        float* pAdd = pBlock + half / sizeof(float);
        std::memset(pAdd, 0, half);
        for (int32_t g = 0; g < mBoneCount / 4; ++g)
            for (int32_t lane = 0; lane < 4; ++lane)
                pAdd[28 * g + 24 + lane] = 1.0f;
        mAdditiveValue.mpBlock = pAdd;
        mpAdditiveContributions = pAdd + 7 * mBoneCount;
        for (int32_t i = 0; i < mBoneCount; ++i)
            mpAdditiveContributions[i] = 1.0f;
    }
    return true;
}

META_DESCRIBE(SkeletonPose)
{
    b.Name("SkeletonPose");
}
