#pragma once
// A whole-skeleton track stored as quantised frames: key frames hold every bone absolutely,
// delta frames relative to the frame before. The stream is shared and read-only; each playback
// controller keeps its own decoding context (bone mapping, four decoded frames, position); the
// mirror flag that rebuilds a context is remembered on the stream.
#include <cstdint>

#include "animation/AnimationValueInterface.h"
#include "core/MemoryPool.h"

class Skeleton;

class CompressedSkeletonPoseContext
{
public:
    ENGINE_POOLED_CLASS(CompressedSkeletonPoseContext);

    CompressedSkeletonPoseContext() = default;
    // Contexts are never copied (a copy would share the three blocks).
    CompressedSkeletonPoseContext(const CompressedSkeletonPoseContext&) = delete;
    CompressedSkeletonPoseContext& operator=(const CompressedSkeletonPoseContext&) = delete;
    // Virtual so that its owner list deletes it through the pool it came from.
    virtual ~CompressedSkeletonPoseContext() { FreeBlocks(); }

    static constexpr int32_t kNothingDecoded = 0xFFFFFF;

    // Maps the stream's bones onto the skeleton (mirror bones when mirrored); groups with no
    // mapped bone of positive input weight stay out. Allocation failure leaves no group.
    void Build(const uint64_t* pBoneNames, int32_t boneCount, const Skeleton* pSkeleton, const float* pInputWeights,
               bool mirrored);
    void FreeBlocks();

    int16_t* mpBoneTable = nullptr;
    uint16_t* mpGroupList = nullptr;
    float* mpRing = nullptr;
    int32_t mActiveBoneCount = 0;
    int32_t mCurrentFrame = kNothingDecoded;
    int32_t mRingPos = 0;
    int32_t mKeyFramesDecoded = 0;
    int32_t mNextKeyFrame = 0;
    int32_t mDeltaFramesLeft = 0;
    int32_t mNextDeltaFrame = 0;
};

class CompressedSkeletonPoseKeys : public AnimationValueInterfaceBase
{
public:
    CompressedSkeletonPoseKeys() = default;
    CompressedSkeletonPoseKeys(const CompressedSkeletonPoseKeys& other);
    CompressedSkeletonPoseKeys& operator=(const CompressedSkeletonPoseKeys&) = delete;
    ~CompressedSkeletonPoseKeys() override;

    MetaClassDescription* GetValueMetaClassDescription() const override;
    MetaClassDescription* GetMetaClassDescription() const override;
    int32_t Serialize(ScratchAllocator& context, int32_t typeTag) override;
    // out is a prepared ComputedValue<SkeletonPose>; the last argument one weight per bone.
    void ComputeValue(void* pOut, PlaybackController* pController, float time, const float* pWeights) override;

    // Points at stored bytes the caller keeps alive; false (nothing kept) when the counts,
    // schedule or sizes do not fit the bytes.
    bool AttachStream(const uint8_t* pData, uint32_t byteCount);

    int32_t GetBoneCount() const { return mBoneCount; }
    int32_t GetFrameCount() const { return mFrameCount; }

    const uint8_t* mpStream = nullptr;
    uint32_t mStreamSize = 0;
    // The mirror flag of the last context built or rebuilt, shared by every controller: a context
    // evaluated with the other flag is rebuilt (mapping from the current input weights, cursor reset).
    bool mbLastMirrored = false;

private:
    CompressedSkeletonPoseContext* FindContext(PlaybackController* pController, bool mirrored, const void* pResult);

    int32_t mBoneCount = 0;
    int32_t mFrameCount = 0;
    int32_t mKeyFrameCount = 0;
    int32_t mScheduleLength = 0;
    // The context of evaluations without a controller.
    CompressedSkeletonPoseContext* mpOwnContext = nullptr;
};

META_DESCRIBED(CompressedSkeletonPoseContext);
META_DESCRIBED(CompressedSkeletonPoseKeys);
