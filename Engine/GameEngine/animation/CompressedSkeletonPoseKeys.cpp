/*
 * Decodes a byte stream of quantised skeleton frames and writes an interpolated pose for a
 * playback time. AttachStream checks the counts against the byte size, and ComputeValue relies on
 * that check when it works out its table offsets. FindContext supplies a decoding context, whose
 * Build picks the groups of four bones worth decoding. ComputeValue then steps that context
 * forward frame by frame through a ring of four slots and blends the two frames around the
 * requested time. Because a frame can depend on the one before it, going back to an earlier
 * interval restarts from the first frame.
 */
#include "animation/CompressedSkeletonPoseKeys.h"

#include <cmath>
#include <cstring>

#include "animation/PlaybackController.h"
#include "animation/SkeletonPose.h"
#include "core/Heap.h"
#include "scene/Skeleton.h"
#include "streams/MetaStream.h"

ENGINE_DEFINE_POOLED_CLASS(CompressedSkeletonPoseContext, "CompressedSkeletonPoseContext", 16, 16, -1)

namespace
{
// The bone name table starts right after these bytes: six vectors at 16-byte spacing fill the
// first 96, and four counts follow at 96, 100, 104 and 108.
constexpr uint32_t kHeaderBytes = 128;
constexpr float k1Over1023 = float(1.0 / 1023.0);
constexpr float k1Over2047 = float(1.0 / 2047.0);
constexpr float k1Over20Bits = float(1.0 / 1048575.0);
constexpr float k1Over22Bits = float(1.0 / 4194303.0);
constexpr float k2Over20Bits = float(2.0 / 1048575.0);
constexpr float k2Over22Bits = float(2.0 / 4194303.0);

int32_t ReadInt(const uint8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint32_t ReadWord(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
float ReadFloatAt(const uint8_t* p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}
Vector3 ReadVector(const uint8_t* p)
{
    return Vector3(ReadFloatAt(p), ReadFloatAt(p + 4), ReadFloatAt(p + 8));
}

// One ring slot of the active groups: 28 floats per group.
float* Slot(CompressedSkeletonPoseContext& c, int32_t slot)
{
    // A group's 28 floats are seven rows of four lanes: translation x, y, z, then rotation x, y,
    // z, w. The w of lane 2 is therefore at 24 + 2 = 26.
    return c.mpRing + size_t(slot) * size_t(c.mActiveBoneCount / 4) * 28u;
}
} // namespace

void CompressedSkeletonPoseContext::FreeBlocks()
{
    Heap::Free(mpBoneTable);
    Heap::Free(mpGroupList);
    Heap::Free(mpRing);
    mpBoneTable = nullptr;
    mpGroupList = nullptr;
    mpRing = nullptr;
    mActiveBoneCount = 0;
}

// Goes over the groups twice with the same test: the first pass counts, the second fills blocks
// sized by that count, so the two must go on agreeing. A group is kept whole if one of its four
// bones is usable.
void CompressedSkeletonPoseContext::Build(const uint64_t* pBoneNames, int32_t boneCount, const Skeleton* pSkeleton,
                                          const float* pInputWeights, bool mirrored)
{
    FreeBlocks();
    // Larger than a normal target frame, so the next ComputeValue takes its restart path and sets
    // up the ring and the other cursor fields, which are left alone here.
    mCurrentFrame = kNothingDecoded;
    if (!pSkeleton || boneCount <= 0)
        return;
    const int32_t groups = boneCount / 4;
    const int32_t entries = pSkeleton->mEntries.GetSize();
    auto mapped = [&](int32_t b) -> int32_t {
        uint64_t name;
        std::memcpy(&name, pBoneNames + b, 8);
        int32_t i = pSkeleton->FindEntryIndex(Symbol(name));
        if (mirrored && i >= 0)
            i = pSkeleton->mEntries[i].mMirrorBoneIndex;
        // The comparison is negated so that a NaN weight is rejected too.
        if (i < 0 || i >= entries || i >= kMaxPoseBones || !(pInputWeights[i] > 0.0f))
            return -1;
        return i;
    };
    int32_t active = 0;
    for (int32_t g = 0; g < groups; ++g)
        for (int32_t lane = 0; lane < 4; ++lane)
            if (mapped(4 * g + lane) >= 0)
            {
                ++active;
                break;
            }
    if (active == 0)
        return;
    // Per active group: 2 bytes for the first bone index, 8 for four int16 skeleton indices, and
    // 448 for the ring, which is 4 slots of 28 floats of 4 bytes. Three active groups take 6, 24
    // and 1344 bytes.
    mpGroupList = static_cast<uint16_t*>(Heap::Allocate(-1, size_t(active) * 2u, 16));
    mpBoneTable = static_cast<int16_t*>(Heap::Allocate(-1, size_t(active) * 8u, 16));
    mpRing = static_cast<float*>(Heap::Allocate(-1, size_t(active) * 448u, 32));
    if (!mpGroupList || !mpBoneTable || !mpRing)
    {
        FreeBlocks();
        return;
    }
    std::memset(mpRing, 0, size_t(active) * 448u);
    int32_t k = 0;
    for (int32_t g = 0; g < groups; ++g)
    {
        int16_t lanes[4];
        bool any = false;
        for (int32_t lane = 0; lane < 4; ++lane)
        {
            lanes[lane] = int16_t(mapped(4 * g + lane));
            any = any || lanes[lane] >= 0;
        }
        if (!any)
            continue;
        // Keeps the index of the group's first bone, not the group number, so the decoder can
        // multiply it by bytes per bone: group 5 is stored as 20, which is 320 bytes into a key
        // frame at 16 bytes a bone.
        mpGroupList[k] = uint16_t(4 * g);
        std::memcpy(mpBoneTable + 4 * k, lanes, sizeof lanes);
        ++k;
    }
    mActiveBoneCount = 4 * active;
}

// The copy points at the same stream bytes but leaves mpOwnContext null, so it builds its own
// context on first use and the two destructors do not delete one object twice.
CompressedSkeletonPoseKeys::CompressedSkeletonPoseKeys(const CompressedSkeletonPoseKeys& other)
    : AnimationValueInterfaceBase(other), mpStream(other.mpStream), mStreamSize(other.mStreamSize),
      mbLastMirrored(other.mbLastMirrored), mBoneCount(other.mBoneCount), mFrameCount(other.mFrameCount), mKeyFrameCount(other.mKeyFrameCount),
      mScheduleLength(other.mScheduleLength)
{
}

CompressedSkeletonPoseKeys::~CompressedSkeletonPoseKeys()
{
    delete mpOwnContext;
}

MetaClassDescription* CompressedSkeletonPoseKeys::GetValueMetaClassDescription() const
{
    return GetMetaMemberTypeDescription<SkeletonPose>();
}

MetaClassDescription* CompressedSkeletonPoseKeys::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<CompressedSkeletonPoseKeys>();
}

bool CompressedSkeletonPoseKeys::AttachStream(const uint8_t* pData, uint32_t byteCount)
{
    mpStream = nullptr;
    mStreamSize = 0;
    mBoneCount = mFrameCount = mKeyFrameCount = mScheduleLength = 0;
    if (!pData || byteCount < kHeaderBytes)
        return false;
    const int32_t B = ReadInt(pData + 96), F = ReadInt(pData + 100), K = ReadInt(pData + 104), L = ReadInt(pData + 108);
    if (B < 0 || (B & 3) || B > kMaxPoseBones * 64 || F < 0 || K < 0 || K > F || L < 0)
        return false;
    // Summed in 64 bits so that large counts do not wrap as they would in 32. With B = 4, F = 3, K
    // = 1 and L = 2 the need is 128 + 32 + 64 + 64 + 12 + 8 = 308 bytes.
    const uint64_t need = kHeaderBytes + 8ull * uint64_t(B) + 16ull * uint64_t(K) * uint64_t(B) +
                          8ull * uint64_t(F - K) * uint64_t(B) + 4ull * uint64_t(F) + 4ull * uint64_t(L);
    if (need > byteCount)
        return false;
    mpStream = pData;
    mStreamSize = byteCount;
    mBoneCount = B;
    mFrameCount = F;
    mKeyFrameCount = K;
    mScheduleLength = L;
    return true;
}

int32_t CompressedSkeletonPoseKeys::Serialize(ScratchAllocator& context, int32_t)
{
    MetaStream* pStream = context.mpStream;
    if (!pStream)
        return eMetaOp_Fail;
    const uint64_t size = pStream->GetSize(), pos = pStream->GetPos();
    const uint64_t left = size > pos ? size - pos : 0;
    uint32_t n = 0;
    if (left < 4)
        return eMetaOp_Fail;
    pStream->SerializeUInt32(&n);
    // The length comes from the data itself, so it is held against the remaining bytes before it
    // sizes an allocation or a read.
    if (uint64_t(n) > left - 4)
        return eMetaOp_Fail;
    auto* pData = static_cast<uint8_t*>(context.Allocate((n + 31u) & ~31u));
    if (!pData)
        return eMetaOp_Fail;
    pStream->SerializeBytes(pData, n);
    return AttachStream(pData, n) ? eMetaOp_Succeed : eMetaOp_Fail;
}

CompressedSkeletonPoseContext* CompressedSkeletonPoseKeys::FindContext(PlaybackController* pController, bool mirrored,
                                                                       const void* pResult)
{
    const auto& result = *static_cast<const ComputedValue<SkeletonPose>*>(pResult);
    const auto* pNames = reinterpret_cast<const uint64_t*>(mpStream + kHeaderBytes);
    MetaClassDescription* pType = ::GetMetaClassDescription<CompressedSkeletonPoseContext>();
    // The object's address serves as the name, so one controller can hold separate contexts for
    // the different stream objects it plays.
    const Symbol name{static_cast<uint64_t>(reinterpret_cast<intptr_t>(this))};
    CompressedSkeletonPoseContext* pContext =
        pController ? static_cast<CompressedSkeletonPoseContext*>(pController->GetObjData(pType, name)) : mpOwnContext;
    if (!pContext)
    {
        pContext = new CompressedSkeletonPoseContext();
        if (!pContext)
            return nullptr;
        pContext->Build(pNames, mBoneCount, result.mpSkeleton, result.mpInputWeights, mirrored);
        if (pController)
            pController->AddObjData(pContext, pType, name);
        else
            mpOwnContext = pContext;
        mbLastMirrored = mirrored;
    }
    else if (mbLastMirrored != mirrored)
    {
        pContext->Build(pNames, mBoneCount, result.mpSkeleton, result.mpInputWeights, mirrored);
        mbLastMirrored = mirrored;
    }
    return pContext;
}

void CompressedSkeletonPoseKeys::ComputeValue(void* pOut, PlaybackController* pController, float time, const float* pWeights)
{
    auto& result = *static_cast<ComputedValue<SkeletonPose>*>(pOut);
    if (mFrameCount == 0 || !mpStream || !result.mValue.mpBlock)
        return;
    const bool mirrored = pController && (pController->mFlags & PlaybackController::eFlagMirrored);
    CompressedSkeletonPoseContext* pContext = FindContext(pController, mirrored, pOut);
    if (!pContext || pContext->mActiveBoneCount == 0)
        return;
    CompressedSkeletonPoseContext& c = *pContext;
    const int32_t B = mBoneCount, F = mFrameCount, K = mKeyFrameCount, L = mScheduleLength;
    const uint8_t* pKeyFrames = mpStream + kHeaderBytes + 8u * uint32_t(B);
    const uint8_t* pDeltaFrames = pKeyFrames + 16ull * uint64_t(K) * uint64_t(B);
    const uint8_t* pTimes = pDeltaFrames + 8ull * uint64_t(F - K) * uint64_t(B);
    const uint8_t* pSchedule = pTimes + 4ull * uint64_t(F);
    auto timeAt = [&](int32_t i) { return ReadFloatAt(pTimes + 4 * i); };
    // Entry j is the number of delta frames after the j-th key frame, and entry 0 the number
    // before the first. Entries 0, 2, 1 give the order key, delta, delta, key, delta. A missing or
    // negative entry counts as 0.
    auto schedule = [&](int32_t j) {
        const int32_t v = j < L ? ReadInt(pSchedule + 4 * j) : 0;
        return v > 0 ? v : 0;
    };

    // Halves the range until lo and hi are neighbours. With times 0, 1, 2, 3 and time 1.5, mid 1
    // moves lo to 1, then mid 2 moves hi to 2. A single frame ends after one round with lo = hi =
    // 0.
    int32_t lo = 0, hi = F - 1;
    do
    {
        const int32_t mid = (lo + hi) / 2;
        if (time >= timeAt(mid))
            lo = mid;
        else
            hi = mid;
    } while (hi - lo > 1);
    // Decoding goes one frame past hi, so hi and the frame before it sit one and two slots behind
    // the ring position. When hi is the last frame the target is F, which has no data and is
    // filled by repetition.
    const int32_t target = hi + 1 < F ? hi + 1 : F;
    const int32_t groups = c.mActiveBoneCount / 4;

    // Decoding runs forward, so an earlier target means starting over; a freshly built context
    // also lands here. Slot 0 becomes the identity pose (w row 1, the rest 0), the base for delta
    // frames that come before a key frame.
    if (c.mCurrentFrame > target)
    {
        c.mCurrentFrame = -1;
        c.mRingPos = 0;
        c.mKeyFramesDecoded = 0;
        c.mNextKeyFrame = 0;
        c.mNextDeltaFrame = 0;
        c.mDeltaFramesLeft = schedule(0);
        float* pSlot = Slot(c, 0);
        std::memset(pSlot, 0, size_t(groups) * 112u);
        for (int32_t g = 0; g < groups; ++g)
            for (int32_t lane = 0; lane < 4; ++lane)
                pSlot[28 * g + 24 + lane] = 1.0f;
    }

    const Vector3 dtMin = ReadVector(mpStream), dtRange = ReadVector(mpStream + 16);
    const Vector3 drMin = ReadVector(mpStream + 32), drRange = ReadVector(mpStream + 48);
    const Vector3 ktMin = ReadVector(mpStream + 64), ktRange = ReadVector(mpStream + 80);
    while (c.mCurrentFrame < target)
    {
        ++c.mCurrentFrame;
        const float* pPrev = Slot(c, c.mRingPos);
        c.mRingPos = (c.mRingPos + 1) & 3;
        float* pNew = Slot(c, c.mRingPos);
        const bool delta = c.mDeltaFramesLeft > 0;
        // Frames the schedule points past (a stream whose schedule overstates its frames)
        // repeat the previous frame.
        if (c.mCurrentFrame >= F || (delta && c.mNextDeltaFrame >= F - K) || (!delta && c.mNextKeyFrame >= K))
        {
            std::memmove(pNew, pPrev, size_t(groups) * 112u);
            // The cursors move on although nothing was decoded, so the schedule's order of key and
            // delta frames stays in step. Past the last frame they are left alone.
            if (c.mCurrentFrame < F)
            {
                if (delta)
                {
                    ++c.mNextDeltaFrame;
                    --c.mDeltaFramesLeft;
                }
                else
                {
                    ++c.mKeyFramesDecoded;
                    ++c.mNextKeyFrame;
                    c.mDeltaFramesLeft = c.mKeyFramesDecoded < L ? schedule(c.mKeyFramesDecoded) : 0;
                }
            }
        }
        else if (delta)
        {
            const uint8_t* pFrame = pDeltaFrames + 8ull * uint64_t(B) * uint64_t(c.mNextDeltaFrame);
            for (int32_t k = 0; k < groups; ++k)
            {
                const uint8_t* pGroup = pFrame + 8u * c.mpGroupList[k];
                const float* p = pPrev + 28 * k;
                float* o = pNew + 28 * k;
                for (int32_t lane = 0; lane < 4; ++lane)
                {
                    const uint32_t dt = ReadWord(pGroup + 4 * lane), dr = ReadWord(pGroup + 16 + 4 * lane);
                    // The word holds x in bits 0-9, y in 10-20 and z in 21-31. With a minimum of
                    // -1 and a range of 2, an x field of 1023 adds -1 + 2 = 1 to the previous x.
                    o[0 + lane] = p[0 + lane] + (dtMin.x + float(dt & 0x3FF) * k1Over1023 * dtRange.x);
                    o[4 + lane] = p[4 + lane] + (dtMin.y + float((dt >> 10) & 0x7FF) * k1Over2047 * dtRange.y);
                    o[8 + lane] = p[8 + lane] + (dtMin.z + float(dt >> 21) * k1Over2047 * dtRange.z);
                    const float P = drMin.x + float(dr & 0x3FF) * k1Over1023 * drRange.x;
                    const float Q = drMin.y + float((dr >> 10) & 0x7FF) * k1Over2047 * drRange.y;
                    const float R = drMin.z + float(dr >> 21) * k1Over2047 * drRange.z;
                    // The fourth component is not stored: it is the non-negative root that
                    // completes unit length. Quantising can push the sum of squares just above 1,
                    // so the remainder is clamped to 0; the root of a negative number would be
                    // NaN.
                    const float m = 1.0f - P * P - Q * Q - R * R;
                    const float S = std::sqrt(m > 0.0f ? m : 0.0f);
                    const float x = p[12 + lane], y = p[16 + lane], z = p[20 + lane], w = p[24 + lane];
                    o[12 + lane] = S * x + P * w + R * y - Q * z;
                    o[16 + lane] = S * y + Q * w + P * z - R * x;
                    o[20 + lane] = S * z + R * w + Q * x - P * y;
                    o[24 + lane] = S * w + P * x + Q * y - R * z;
                }
            }
            ++c.mNextDeltaFrame;
            --c.mDeltaFramesLeft;
        }
        else
        {
            const uint8_t* pFrame = pKeyFrames + 16ull * uint64_t(B) * uint64_t(c.mNextKeyFrame);
            for (int32_t k = 0; k < groups; ++k)
            {
                const uint8_t* pGroup = pFrame + 16u * c.mpGroupList[k];
                float* o = pNew + 28 * k;
                for (int32_t lane = 0; lane < 4; ++lane)
                {
                    const uint32_t p0 = ReadWord(pGroup + 4 * lane), p1 = ReadWord(pGroup + 16 + 4 * lane);
                    const uint32_t r0 = ReadWord(pGroup + 32 + 4 * lane), r1 = ReadWord(pGroup + 48 + 4 * lane);
                    // A component is split over two words, low bits in the first and high bits in
                    // the second, for 20, 22 and 22 bits. If the x parts are 5 and 2, tx is 5 + 2
                    // * 1024 = 2053.
                    const uint32_t tx = (p0 & 0x3FF) | ((p1 & 0x3FF) << 10);
                    const uint32_t ty = ((p0 >> 10) & 0x7FF) | (((p1 >> 10) & 0x7FF) << 11);
                    const uint32_t tz = ((p0 >> 21) & 0x7FF) | (((p1 >> 21) & 0x7FF) << 11);
                    const uint32_t rx = (r0 & 0x3FF) | ((r1 & 0x3FF) << 10);
                    const uint32_t ry = ((r0 >> 10) & 0x7FF) | (((r1 >> 10) & 0x7FF) << 11);
                    const uint32_t rz = ((r0 >> 21) & 0x7FF) | (((r1 >> 21) & 0x7FF) << 11);
                    o[0 + lane] = ktMin.x + float(tx) * k1Over20Bits * ktRange.x;
                    o[4 + lane] = ktMin.y + float(ty) * k1Over22Bits * ktRange.y;
                    o[8 + lane] = ktMin.z + float(tz) * k1Over22Bits * ktRange.z;
                    const float x = float(rx) * k2Over20Bits - 1.0f;
                    const float y = float(ry) * k2Over22Bits - 1.0f;
                    const float z = float(rz) * k2Over22Bits - 1.0f;
                    const float m = 1.0f - x * x - y * y - z * z;
                    o[12 + lane] = x;
                    o[16 + lane] = y;
                    o[20 + lane] = z;
                    o[24 + lane] = std::sqrt(m > 0.0f ? m : 0.0f);
                }
            }
            ++c.mKeyFramesDecoded;
            ++c.mNextKeyFrame;
            if (c.mKeyFramesDecoded < L)
                c.mDeltaFramesLeft = schedule(c.mKeyFramesDecoded);
        }
        // The first frame fills the whole ring, so the slot before it holds a real pose. With F =
        // 1 the frame goes to slot 1 and its repeat to slot 2, and pA below reads slot 0; without
        // this copy that would still be the identity pose.
        if (c.mCurrentFrame == 0)
            for (int32_t s = 0; s < 4; ++s)
                if (s != c.mRingPos)
                    std::memcpy(Slot(c, s), pNew, size_t(groups) * 112u);
    }

    const float span = timeAt(hi) - timeAt(lo);
    const float u = span >= 1e-6f ? (time - timeAt(lo)) / span : 0.0f;
    // Adding 3 and 2 modulo 4 steps back one and two slots: with the position at 0, these are
    // slots 3 and 2.
    const float* pB = Slot(c, (c.mRingPos + 3) & 3);
    const float* pA = Slot(c, (c.mRingPos + 2) & 3);
    const bool additive = (mFlags & eAnimValue_Additive) != 0;
    float weightSum = 0.0f;
    for (int32_t k = 0; k < groups; ++k)
    {
        const float* a = pA + 28 * k;
        const float* b = pB + 28 * k;
        for (int32_t lane = 0; lane < 4; ++lane)
        {
            const int32_t i = c.mpBoneTable[4 * k + lane];
            if (i < 0 || i >= result.mBoneCount)
                continue;
            Vector3 t(a[lane] + u * (b[lane] - a[lane]), a[4 + lane] + u * (b[4 + lane] - a[4 + lane]),
                      a[8 + lane] + u * (b[8 + lane] - a[8 + lane]));
            const float dot = a[12 + lane] * b[12 + lane] + a[16 + lane] * b[16 + lane] + a[20 + lane] * b[20 + lane] +
                              a[24 + lane] * b[24 + lane];
            // q and -q are the same rotation, so b is negated when the two point apart; otherwise
            // the blend would go the long way round and could pass close to zero.
            const float s = dot >= 0.0f ? u : -u;
            Quaternion r(a[12 + lane] * (1.0f - u) + b[12 + lane] * s, a[16 + lane] * (1.0f - u) + b[16 + lane] * s,
                         a[20 + lane] * (1.0f - u) + b[20 + lane] * s, a[24 + lane] * (1.0f - u) + b[24 + lane] * s);
            const float len2 = Dot(r, r);
            if (len2 - 1e-20f >= 0.0f)
            {
                // Divided by the length, component by component (a reciprocal gives other bits).
                const float length = std::sqrt(len2);
                r = Quaternion(r.x / length, r.y / length, r.z / length, r.w / length);
            }
            else
            {
                r = Quaternion::Identity();
            }
            if (mirrored)
            {
                // Reflects the pose across the x = 0 plane: rotation about x keeps its sense,
                // while rotation about y and z is reversed. The bone index was already swapped in
                // Build.
                t.x = -t.x;
                r.y = -r.y;
                r.z = -r.z;
            }
            const float w = pWeights ? pWeights[i] : 1.0f;
            if (additive)
            {
                if (!result.mAdditiveValue.mpBlock)
                    continue;
                Quaternion weighted;
                Quaternion::Identity().Slerp(r, w, weighted);
                result.mAdditiveValue.SetBone(i, Transform(weighted, t * w));
            }
            else
            {
                result.mValue.SetBone(i, Transform(r, t));
                result.mpContributions[i] = w;
                weightSum += w;
            }
        }
    }
    // A full pose needs a weight sum equal to the bone count, so 60 bones need 60 within 1e-6. The
    // comparison is in double because 60 - 1e-6 rounds back to 60 in float. A sum of almost zero
    // leaves the state as it came in.
    if (additive)
    {
        result.mContributionState = eSkeletonPoseState_None;
    }
    else if (double(weightSum) >= double(result.mBoneCount) - 1e-6)
    {
        result.mContributionState = eSkeletonPoseState_Full;
    }
    else if (weightSum > 1e-6f)
    {
        result.mContributionState = eSkeletonPoseState_Partial;
    }
}

META_DESCRIBE(CompressedSkeletonPoseContext)
{
    b.Name("CompressedSkeletonPoseContext");
}

META_DESCRIBE(CompressedSkeletonPoseKeys)
{
    b.Name("CompressedSkeletonPoseKeys");
    b.Base<AnimationValueInterfaceBase>();
}
