// Compressed skeleton poses: key and delta frames decoded four bones at a time into a pose,
// per-controller contexts rebuilt when the mirror flag the stream last used differs, mirroring,
// extrapolation and hostile streams.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "../../tools/AnimationEncoder.h"
#include "AnimationTestUtil.h"
#include "animation/CompressedSkeletonPoseKeys.h"
#include "animation/PlaybackController.h"
#include "animation/SkeletonPose.h"
#include "core/FastTempStack.h"
#include "scene/Skeleton.h"

namespace
{
using AnimationEncoder::PutF32;
using AnimationEncoder::PutU32;

// root, l_arm, r_arm, l_leg, r_leg: arms and legs mirror each other.
Skeleton MakeSkeleton()
{
    // The mirror table pairs bones by index: 1 with 2, 3 with 4, and the root with itself. The
    // skeleton has five entries, while poses and streams round up to eight slots in groups of
    // four.
    Skeleton skeleton;
    const char* names[5] = {"root", "l_arm", "r_arm", "l_leg", "r_leg"};
    const int32_t mirrors[5] = {0, 2, 1, 4, 3};
    for (int i = 0; i < 5; ++i)
    {
        Skeleton::Entry* pEntry = skeleton.mEntries.AddDefault();
        pEntry->mJointName = Symbol(names[i]);
        pEntry->mMirrorBoneIndex = mirrors[i];
    }
    return skeleton;
}

// The factor pi / 360 gives the half angle in radians, so 40 degrees has w = cos(20 degrees) =
// 0.9397. The axis must have unit length, or the quaternion won't.
Transform Turn(float degrees, Vector3 axis, Vector3 t)
{
    const float h = degrees * 3.14159265f / 360.0f;
    return Transform(Quaternion(axis.x * std::sin(h), axis.y * std::sin(h), axis.z * std::sin(h), std::cos(h)), t);
}

// Compares quaternions component by component, so q and -q count as different although they are
// the same rotation. Expected values need the sign that the decoder produces.
void CompressedSkeletonPoseKeysExpectNear(const Transform& a, const Transform& b, float tolerance)
{
    EXPECT_NEAR(a.mRot.x, b.mRot.x, tolerance);
    EXPECT_NEAR(a.mRot.y, b.mRot.y, tolerance);
    EXPECT_NEAR(a.mRot.z, b.mRot.z, tolerance);
    EXPECT_NEAR(a.mRot.w, b.mRot.w, tolerance);
    EXPECT_NEAR(a.mTrans.x, b.mTrans.x, tolerance);
    EXPECT_NEAR(a.mTrans.y, b.mTrans.y, tolerance);
    EXPECT_NEAR(a.mTrans.z, b.mTrans.z, tolerance);
}

class CompressedSkeletonPoseKeysTest : public AnimationFixture
{
protected:
    void SetUp() override
    {
        AnimationFixture::SetUp();
        // The stack is made only if there is none yet, because it isn't taken down afterwards and
        // a later test finds it still there.
        if (!FastTempStack::HasStack())
            FastTempStack::Create(1 << 20);
    }
    void TearDown() override
    {
        PlaybackController::KillAll();
        AnimationFixture::TearDown();
    }

    // Stores the stream as a 32-bit byte count followed by the bytes, writes that into an image
    // and reads it back through Serialize. The count here matches the stream, so a refusal comes
    // from the stream's own contents. A failed attach also gives false.
    bool Load(CompressedSkeletonPoseKeys& value, const AnimationEncoder::Bytes& stream)
    {
        AnimationEncoder::Bytes stored;
        PutU32(stored, uint32_t(stream.size()));
        stored.insert(stored.end(), stream.begin(), stream.end());
        const Bytes image = WriteAnimationImage([&](MetaStream& s) { s.SerializeBytes(stored.data(), uint32_t(stored.size())); });
        MetaStream r;
        if (!r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr))
            return false;
        ScratchAllocator context{&r, mScratch, sizeof(mScratch), 0};
        return value.Serialize(context, 0) == eMetaOp_Succeed;
    }

    // The counts B, F, K and L, four zero words, then the names of one group of four bones: the
    // root and three empty lanes.
    static void PutCountsAndRootGroup(AnimationEncoder::Bytes& s, uint32_t b, uint32_t f, uint32_t k, uint32_t l)
    {
        // These words follow 96 bytes of ranges, so B sits at byte 96, F at 100, K at 104 and L at
        // 108. With the four zero words the names begin at byte 128.
        PutU32(s, b), PutU32(s, f), PutU32(s, k), PutU32(s, l);
        for (int i = 0; i < 4; ++i)
            PutU32(s, 0);
        const Symbol root("root");
        // A name is stored as its 64-bit CRC with the low word first. A lane without a bone holds
        // zero in both words.
        PutU32(s, uint32_t(root.GetCRC())), PutU32(s, uint32_t(root.GetCRC() >> 32));
        for (int i = 0; i < 3; ++i)
            PutU32(s, 0), PutU32(s, 0);
    }

    alignas(32) uint8_t mScratch[1 << 16];
    // Built anew for each test, with slots 5 to 7 of its poses belonging to no bone.
    Skeleton mSkeleton = MakeSkeleton();
};

// Two key frames of the five bones (names in skeleton order).
struct TwoFrames
{
    // The source transforms of the frames at times 0 and 1, indexed by bone, beside the stream
    // encoded from them. Decoded values are checked against these, so they must stay in the order
    // of the names.
    std::vector<Transform> mA, mB;
    AnimationEncoder::Bytes mStream;
};

// Bone b turns 10 * b degrees in the first frame and 40 more in the second, while x and z each
// grow by 1. With the frames one second apart, the time is also the blend weight.
TwoFrames MakeTwoFrames()
{
    TwoFrames f;
    for (int b = 0; b < 5; ++b)
    {
        f.mA.push_back(Turn(10.0f * float(b), Vector3(0, 1, 0), Vector3(float(b), 0.5f, -0.25f)));
        f.mB.push_back(Turn(10.0f * float(b) + 40.0f, Vector3(0, 1, 0), Vector3(float(b) + 1.0f, 0.5f, 0.75f)));
    }
    // Five names fill one group of four and start another, so the stream carries eight bones, the
    // last three of them empty lanes.
    f.mStream = AnimationEncoder::EncodeSkeletonPose(
        {Symbol("root"), Symbol("l_arm"), Symbol("r_arm"), Symbol("l_leg"), Symbol("r_leg")}, {0.0f, 1.0f}, {f.mA, f.mB});
    return f;
}

Transform Lerp(const Transform& a, const Transform& b, float u)
{
    Quaternion r(a.mRot.x + (b.mRot.x - a.mRot.x) * u, a.mRot.y + (b.mRot.y - a.mRot.y) * u,
                 a.mRot.z + (b.mRot.z - a.mRot.z) * u, a.mRot.w + (b.mRot.w - a.mRot.w) * u);
    const float inv = 1.0f / std::sqrt(Dot(r, r));
    return Transform(Quaternion(r.x * inv, r.y * inv, r.z * inv, r.w * inv), a.mTrans + (b.mTrans - a.mTrans) * u);
}

TEST_F(CompressedSkeletonPoseKeysTest, KeyFramesBlendExtrapolateAndRewind)
{
    const TwoFrames f = MakeTwoFrames();
    CompressedSkeletonPoseKeys value;
    ASSERT_TRUE(Load(value, f.mStream));
    EXPECT_EQ(value.GetBoneCount(), 8);
    FastTempScope scope;
    // The same value is evaluated at each time in turn. 1.5 lies past the last key and extends the
    // motion, 0.25 makes the decoder go back, and the final 1.0 makes it go forward again.
    for (float t : {0.0f, 0.5f, 1.0f, 1.5f, 0.25f, 1.0f})
    {
        ComputedValue<SkeletonPose> pose(&mSkeleton);
        ASSERT_TRUE(pose.Allocate(false));
        EXPECT_EQ(pose.mBoneCount, 8);
        value.ComputeValue(&pose, nullptr, t, kContributionOnes);
        for (int b = 0; b < 5; ++b)
        {
            CompressedSkeletonPoseKeysExpectNear(pose.mValue.GetBone(b), Lerp(f.mA[b], f.mB[b], t), 2e-4f);
            EXPECT_EQ(pose.mpContributions[b], 1.0f);
        }
        // Slot 5 is padding without a bone, so it gets no contribution. The weights then sum to 5
        // of 8, which makes the state partial.
        EXPECT_EQ(pose.mpContributions[5], 0.0f);
        EXPECT_EQ(pose.mContributionState, eSkeletonPoseState_Partial); // 5 of 8 slots
    }
}

// Key frame f's bone b as stored (translation and rotation before any blend).
Transform StoredKeyBone(const AnimationEncoder::Bytes& stream, int32_t boneCount, int32_t f, int32_t b)
{
    // Copies the four bytes out instead of casting the pointer, so the read needs no alignment and
    // breaks no aliasing rule.
    auto word = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, stream.data() + at, 4);
        return v;
    };
    auto real = [&](size_t at) {
        float v;
        std::memcpy(&v, stream.data() + at, 4);
        return v;
    };
    // 128 bytes of header come first, then 8 per name, then 16 per bone for each key frame, with
    // 64 bytes to a group. For 8 bones, frame 1 and bone 4 this gives 128 + 64 + 128 + 64 = 384.
    const size_t group = 128 + 8 * size_t(boneCount) + 16 * size_t(boneCount) * size_t(f) + 64 * size_t(b / 4);
    // A group holds four rows of 16 bytes, two for translation and two for rotation, and each bone
    // owns one word in every row. Bone 3 therefore reads 12 bytes into each row.
    const size_t lane = 4 * size_t(b % 4);
    const uint32_t p0 = word(group + lane), p1 = word(group + 16 + lane), r0 = word(group + 32 + lane),
                   r1 = word(group + 48 + lane);
    // Each component is split between two words: 10 low and 10 high bits for x, 11 and 11 for y
    // and z. The full codes run to 1048575 and 4194303 and are scaled to 0..1. The exact
    // comparison that uses this needs the scale as a rounded float factor, since a division could
    // round differently.
    const float tx = float((p0 & 0x3FF) | ((p1 & 0x3FF) << 10)) * float(1.0 / 1048575.0);
    const float ty = float(((p0 >> 10) & 0x7FF) | (((p1 >> 10) & 0x7FF) << 11)) * float(1.0 / 4194303.0);
    const float tz = float(((p0 >> 21) & 0x7FF) | (((p1 >> 21) & 0x7FF) << 11)) * float(1.0 / 4194303.0);
    // Rotation codes spread over -1..1 instead of 0..1, so a code near the middle stands for about
    // zero.
    const float x = float((r0 & 0x3FF) | ((r1 & 0x3FF) << 10)) * float(2.0 / 1048575.0) - 1.0f;
    const float y = float(((r0 >> 10) & 0x7FF) | (((r1 >> 10) & 0x7FF) << 11)) * float(2.0 / 4194303.0) - 1.0f;
    const float z = float(((r0 >> 21) & 0x7FF) | (((r1 >> 21) & 0x7FF) << 11)) * float(2.0 / 4194303.0) - 1.0f;
    // Only x, y and z are stored; w follows from unit length. It comes out non-negative, and a
    // remainder that rounding pushed below zero is taken as 0 before the square root.
    const float m = 1.0f - x * x - y * y - z * z;
    // The key translation's minimum begins at byte 64 and its range at byte 80, so a code of 0
    // gives the minimum and a full code gives minimum plus range.
    return Transform(Quaternion(x, y, z, std::sqrt(m > 0.0f ? m : 0.0f)),
                     Vector3(real(64) + tx * real(80), real(68) + ty * real(84), real(72) + tz * real(88)));
}

TEST_F(CompressedSkeletonPoseKeysTest, BlendedRotationsAreDividedByTheirLength)
{
    // Between two key frames every bone's rotation is the weighted sum divided by its length,
    // component by component, to the bit.
    const TwoFrames f = MakeTwoFrames();
    CompressedSkeletonPoseKeys value;
    ASSERT_TRUE(Load(value, f.mStream));
    const int32_t B = value.GetBoneCount();
    FastTempScope scope;
    // The weights stay strictly between the keys, where both frames take part in the sum.
    for (const float u : {0.25f, 0.5f, 0.75f, 0.9f})
    {
        ComputedValue<SkeletonPose> pose(&mSkeleton);
        ASSERT_TRUE(pose.Allocate(false));
        value.ComputeValue(&pose, nullptr, u, kContributionOnes);
        for (int32_t b = 0; b < 5; ++b)
        {
            // Starts from the stored codes and not from f.mA and f.mB, because quantisation has
            // already moved those values and an exact comparison would fail.
            const Quaternion a = StoredKeyBone(f.mStream, B, 0, b).mRot, c = StoredKeyBone(f.mStream, B, 1, b).mRot;
            // When the two quaternions point into opposite halves, the second one's weight is
            // negated so the blend takes the shorter way round. At u = 0.25 the weights are then
            // 0.75 and -0.25.
            const float s = a.x * c.x + a.y * c.y + a.z * c.z + a.w * c.w >= 0.0f ? u : -u;
            const Quaternion r(a.x * (1.0f - u) + c.x * s, a.y * (1.0f - u) + c.y * s, a.z * (1.0f - u) + c.z * s,
                               a.w * (1.0f - u) + c.w * s);
            // Each component must be divided by this length. Multiplying by 1 / length can differ
            // in the last bit, which EXPECT_EQ would report.
            const float length = std::sqrt(Dot(r, r));
            const Quaternion got = pose.mValue.GetBone(b).mRot;
            EXPECT_EQ(got.x, r.x / length) << "bone " << b << " at " << u;
            EXPECT_EQ(got.y, r.y / length) << "bone " << b << " at " << u;
            EXPECT_EQ(got.z, r.z / length) << "bone " << b << " at " << u;
            EXPECT_EQ(got.w, r.w / length) << "bone " << b << " at " << u;
        }
    }
}

TEST_F(CompressedSkeletonPoseKeysTest, EmptyStreamAndOneFrame)
{
    // A stream with a bone but no frames loads successfully, and evaluating it must leave the pose
    // alone. The state 7 and the translation of nines are marks that any write would replace.
    AnimationEncoder::Bytes empty = AnimationEncoder::EncodeSkeletonPose({Symbol("root")}, {}, {});
    CompressedSkeletonPoseKeys none;
    ASSERT_TRUE(Load(none, empty));
    FastTempScope scope;
    ComputedValue<SkeletonPose> pose(&mSkeleton);
    ASSERT_TRUE(pose.Allocate(false));
    pose.mContributionState = 7;
    pose.mValue.SetBone(0, Turn(33.0f, Vector3(1, 0, 0), Vector3(9, 9, 9)));
    none.ComputeValue(&pose, nullptr, 0.5f, kContributionOnes);
    EXPECT_EQ(pose.mContributionState, 7);
    EXPECT_EQ(pose.mValue.GetBone(0).mTrans, Vector3(9, 9, 9));

    const Transform only = Turn(30.0f, Vector3(0, 0, 1), Vector3(1, 2, 3));
    CompressedSkeletonPoseKeys one;
    // The single track is the first in the stream but lands on skeleton bone 3, because tracks are
    // matched by name. With one frame there is nothing to extrapolate from, so times before and
    // after it give the same transform.
    ASSERT_TRUE(Load(one, AnimationEncoder::EncodeSkeletonPose({Symbol("l_leg")}, {0.5f}, {{only}})));
    for (float t : {-3.0f, 0.5f, 8.0f})
    {
        ComputedValue<SkeletonPose> p(&mSkeleton);
        ASSERT_TRUE(p.Allocate(false));
        one.ComputeValue(&p, nullptr, t, kContributionOnes);
        CompressedSkeletonPoseKeysExpectNear(p.mValue.GetBone(3), only, 2e-4f);
        EXPECT_EQ(p.mpContributions[0], 0.0f);
    }
}

TEST_F(CompressedSkeletonPoseKeysTest, MirroredControllersWriteMirrorBonesAndRebuildInTurn)
{
    const TwoFrames f = MakeTwoFrames();
    CompressedSkeletonPoseKeys value;
    ASSERT_TRUE(Load(value, f.mStream));
    Ptr<PlaybackController> plain(new PlaybackController());
    Ptr<PlaybackController> mirrored(new PlaybackController());
    mirrored->mFlags |= PlaybackController::eFlagMirrored;
    FastTempScope scope;
    // Each pose points at this array and doesn't copy it, so a change to an element here is seen
    // by the next call of evaluate.
    float inputs[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    auto evaluate = [&](PlaybackController* pController) {
        ComputedValue<SkeletonPose> pose(&mSkeleton);
        EXPECT_TRUE(pose.Allocate(false));
        pose.mpInputWeights = inputs;
        value.ComputeValue(&pose, pController, 0.0f, kContributionOnes);
        return pose;
    };
    // The mirrored controller goes first, which leaves the stream's remembered flag set. The plain
    // evaluation that follows therefore meets a flag that differs from its own.
    ComputedValue<SkeletonPose> pose = evaluate(mirrored.Get());
    EXPECT_TRUE(value.mbLastMirrored);
    // l_arm's track lands on r_arm with x translation and y, z rotation negated.
    Transform expect = f.mA[1];
    // This mirrors across the plane x = 0. Track l_arm at (1, 0.5, -0.25) with a 10 degree yaw
    // becomes (-1, 0.5, -0.25) with -10 degrees, and it is read from bone 2, the mirror of bone 1.
    expect.mTrans.x = -expect.mTrans.x;
    expect.mRot.y = -expect.mRot.y;
    expect.mRot.z = -expect.mRot.z;
    CompressedSkeletonPoseKeysExpectNear(pose.mValue.GetBone(2), expect, 2e-4f);

    MetaClassDescription* pType = GetMetaClassDescription<CompressedSkeletonPoseContext>();
    // A controller stores its context under a name made from the value's address, so one
    // controller can hold separate contexts for several values. The lookup has to build the same
    // name from the same object.
    const Symbol name{static_cast<uint64_t>(reinterpret_cast<intptr_t>(&value))};
    auto* pMirroredContext = static_cast<CompressedSkeletonPoseContext*>(mirrored->GetObjData(pType, name));
    ASSERT_NE(pMirroredContext, nullptr);

    // The plain controller starts with the legs' input weights at 0: their group stays out.
    inputs[3] = inputs[4] = 0.0f;
    EXPECT_EQ(evaluate(plain.Get()).mpContributions[3], 0.0f);
    EXPECT_FALSE(value.mbLastMirrored);
    auto* pPlainContext = static_cast<CompressedSkeletonPoseContext*>(plain->GetObjData(pType, name));
    ASSERT_NE(pPlainContext, nullptr);
    // In stream order the second group holds r_leg and three empty lanes. With r_leg's weight at 0
    // nothing in that group is wanted, which leaves the four bones of the first. The zero weight
    // of l_leg keeps its contribution at 0 even though it shares a group with the arms.
    EXPECT_EQ(pPlainContext->mActiveBoneCount, 4);

    // The stream remembers the last flag, so the mirrored controller's next evaluation rebuilds its
    // context from the weights of now, and the plain one's after it rebuilds again: the legs whose
    // input weight rose meanwhile are decoded for it.
    evaluate(mirrored.Get());
    EXPECT_TRUE(value.mbLastMirrored);
    // The context was first built with all weights at 1. Dropping to four active bones shows that
    // it was rebuilt, and the earlier pointer still reaches it because the rebuild happens in
    // place.
    EXPECT_EQ(pMirroredContext->mActiveBoneCount, 4);
    // Raising the weights alone doesn't rebuild a context. The next plain evaluation picks them up
    // because the mirrored one just before it left the other flag behind.
    inputs[3] = inputs[4] = 1.0f;
    ComputedValue<SkeletonPose> again = evaluate(plain.Get());
    EXPECT_FALSE(value.mbLastMirrored);
    EXPECT_EQ(pPlainContext->mActiveBoneCount, 8);
    EXPECT_EQ(again.mpContributions[3], 1.0f);
    // After the switch back, both an arm and a leg hold their own tracks again, with no mirrored
    // data left in either.
    CompressedSkeletonPoseKeysExpectNear(again.mValue.GetBone(3), f.mA[3], 2e-4f);
    CompressedSkeletonPoseKeysExpectNear(again.mValue.GetBone(1), f.mA[1], 2e-4f);
    // The same flag twice keeps the context and its decoded window.
    const int32_t decoded = pPlainContext->mCurrentFrame;
    evaluate(plain.Get());
    EXPECT_EQ(pPlainContext->mCurrentFrame, decoded);
}

TEST_F(CompressedSkeletonPoseKeysTest, ZeroInputWeightsAndAdditiveHalfWeights)
{
    const TwoFrames f = MakeTwoFrames();
    CompressedSkeletonPoseKeys value;
    ASSERT_TRUE(Load(value, f.mStream));
    FastTempScope scope;
    float inputs[8] = {1, 1, 1, 0, 0, 0, 0, 0}; // the legs' group is never decoded
    ComputedValue<SkeletonPose> pose(&mSkeleton);
    ASSERT_TRUE(pose.Allocate(false));
    // Input weights decide which bones are decoded at all, while the contributions passed to
    // ComputeValue weigh what was decoded.
    pose.mpInputWeights = inputs;
    value.ComputeValue(&pose, nullptr, 0.0f, kContributionOnes);
    EXPECT_EQ(pose.mpContributions[0], 1.0f);
    EXPECT_EQ(pose.mpContributions[3], 0.0f);
    // A skipped bone holds a rotation of all zeros, not the identity, so code that reads a pose
    // has to look at the contribution before it uses the bone.
    EXPECT_EQ(pose.mValue.GetBone(3), Transform(Quaternion(0, 0, 0, 0), Vector3()));

    CompressedSkeletonPoseKeys additive;
    ASSERT_TRUE(Load(additive, f.mStream));
    // The flag sends the result to the pose's additive arrays, which is why this pose is allocated
    // with true. The ordinary contribution state is set to none, replacing the 1 put there before
    // the call.
    additive.mFlags |= eAnimValue_Additive;
    ComputedValue<SkeletonPose> layered(&mSkeleton);
    ASSERT_TRUE(layered.Allocate(true));
    layered.mContributionState = 1;
    float halves[8];
    for (float& h : halves)
        h = 0.5f;
    additive.ComputeValue(&layered, nullptr, 0.0f, halves);
    EXPECT_EQ(layered.mContributionState, eSkeletonPoseState_None);
    EXPECT_EQ(layered.mpAdditiveContributions[4], 1.0f); // untouched
    // In the additive case the weight scales the transform itself: 40 degrees at one half becomes
    // 20, and the translation is halved. The additive contribution stays at 1, so the weight isn't
    // counted a second time.
    const Transform half = Turn(20.0f, Vector3(0, 1, 0), f.mA[4].mTrans * 0.5f); // bone 4 turns 40 degrees
    CompressedSkeletonPoseKeysExpectNear(layered.mAdditiveValue.GetBone(4), half, 2e-4f);
}

// A stream that feeds every bone slot of the skeleton covers it fully; one bone at half weight
// leaves the pose partial.
TEST_F(CompressedSkeletonPoseKeysTest, AStreamOverEverySlotGivesAFullPose)
{
    // Four entries fill exactly one group, so the pose has no padding slots and a full sum can be
    // reached, unlike with the five-bone skeleton.
    Skeleton four;
    const char* names[4] = {"root", "l_arm", "r_arm", "l_leg"};
    for (const char* name : names)
        four.mEntries.AddDefault()->mJointName = Symbol(name);
    std::vector<Transform> a, b;
    for (int i = 0; i < 4; ++i)
    {
        a.push_back(Turn(10.0f * float(i), Vector3(0, 1, 0), Vector3(float(i), 0, 0)));
        b.push_back(Turn(10.0f * float(i) + 20.0f, Vector3(0, 1, 0), Vector3(float(i) + 1.0f, 0, 0)));
    }
    const AnimationEncoder::Bytes stream = AnimationEncoder::EncodeSkeletonPose(
        {Symbol("root"), Symbol("l_arm"), Symbol("r_arm"), Symbol("l_leg")}, {0.0f, 1.0f}, {a, b});
    CompressedSkeletonPoseKeys value;
    ASSERT_TRUE(Load(value, stream));
    FastTempScope scope;
    float weights[4] = {1, 1, 1, 1};
    // The weights sum to 4 of 4 in the first round and to 3.5 of 4 in the second, so a single
    // lowered bone is enough to make the pose partial.
    for (float last : {1.0f, 0.5f})
    {
        weights[3] = last;
        ComputedValue<SkeletonPose> pose(&four);
        ASSERT_TRUE(pose.Allocate(false));
        EXPECT_EQ(pose.mBoneCount, 4);
        value.ComputeValue(&pose, nullptr, 0.5f, weights);
        EXPECT_EQ(pose.mpContributions[3], last);
        EXPECT_EQ(pose.mContributionState, last == 1.0f ? eSkeletonPoseState_Full : eSkeletonPoseState_Partial) << last;
        // Halfway between 20 and 40 degrees bone 2 turns 30 and stands at x = 2.5, in both rounds,
        // since only the last bone's weight changes.
        CompressedSkeletonPoseKeysExpectNear(pose.mValue.GetBone(2), Lerp(a[2], b[2], 0.5f), 2e-4f);
    }
}

// Delta frames before the first key frame decode on top of the identity pose.
TEST_F(CompressedSkeletonPoseKeysTest, ScheduledDeltasBeforeTheFirstKeyFrame)
{
    AnimationEncoder::Bytes s;
    // The ranges equal the largest 10-bit and 11-bit codes, so each code step is one unit: code 10
    // decodes to a translation of 10.
    for (float v : {0.0f, 0.0f, 0.0f, 0.0f, 1023.0f, 2047.0f, 2047.0f, 0.0f}) // delta translation min, range
        PutF32(s, v);
    for (float v : {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}) // delta rotation: none
        PutF32(s, v);
    for (float v : {0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f}) // key translation min, range
        PutF32(s, v);
    // Four bones and three frames, of which one is a key frame and two are deltas.
    PutCountsAndRootGroup(s, 4, 3, 1, 2);
    // The first eight words are translation and the last eight rotation. Setting just the top bit
    // of each component's high part gives x = 524288 * 2 / 1048575 - 1, about 0.000001, so w comes
    // out near 1.
    for (int i = 0; i < 16; ++i) // key frame: translation 0, rotation halfway codes: ~identity
        PutU32(s, i >= 12 ? 0x200u | (1024u << 10) | (1024u << 21) : 0u);
    // A delta takes one word per bone for translation and one for rotation, half the size of a
    // key. Its three components are packed in 10, 11 and 11 bits.
    for (int d = 0; d < 2; ++d) // two delta frames: +10 in x, +(3, 5) in y, z
    {
        for (int lane = 0; lane < 4; ++lane)
            PutU32(s, 10u | (3u << 10) | (5u << 21));
        for (int lane = 0; lane < 4; ++lane)
            PutU32(s, 0);
    }
    for (float t : {0.0f, 1.0f, 2.0f})
        PutF32(s, t);
    // The schedule has one more word than there are key frames: the deltas before the first key,
    // then the deltas after each key. Here that is two, then none.
    PutU32(s, 2), PutU32(s, 0); // two deltas, then the key frame
    CompressedSkeletonPoseKeys value;
    ASSERT_TRUE(Load(value, s));
    FastTempScope scope;
    // After the first delta x is 10, after the second y is 3 + 3 = 6, and the key frame then
    // replaces the sum with 0. Going back to 0 at the end must start over from the identity, or x
    // wouldn't be 10 again.
    for (float t : {0.0f, 1.0f, 2.0f, 0.0f})
    {
        ComputedValue<SkeletonPose> pose(&mSkeleton);
        ASSERT_TRUE(pose.Allocate(false));
        value.ComputeValue(&pose, nullptr, t, kContributionOnes);
        const Transform root0 = pose.mValue.GetBone(0);
        if (t == 0.0f)
            EXPECT_NEAR(root0.mTrans.x, 10.0f, 1e-3f);
        else if (t == 1.0f)
            EXPECT_NEAR(root0.mTrans.y, 6.0f, 1e-3f);
        else
            EXPECT_NEAR(root0.mTrans.x, 0.0f, 1e-3f);
        EXPECT_NEAR(root0.mRot.w, 1.0f, 1e-3f);
    }
}

// A blended rotation with no length to divide by (here a delta rotation that is not a number)
// gives the identity, not a bone of NaN.
TEST_F(CompressedSkeletonPoseKeysTest, ABlendWithNoLengthIsTheIdentity)
{
    const float nan = std::nanf("");
    AnimationEncoder::Bytes s;
    for (float v : {0.0f, 0.0f, 0.0f, 0.0f, 1023.0f, 2047.0f, 2047.0f, 0.0f}) // delta translation min, range
        PutF32(s, v);
    // With a minimum that is not a number, every decoded rotation delta is one too, whatever its
    // code. The blended length then fails any comparison with zero, so a check has to be written
    // to catch that case.
    for (float v : {nan, nan, nan, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}) // delta rotation min, range
        PutF32(s, v);
    for (int i = 0; i < 8; ++i) // key translation min, range
        PutF32(s, 0.0f);
    // No key frames at all: one frame, which is a delta. The key ranges are still present in the
    // header but aren't applied to anything, and the schedule shrinks to one word.
    PutCountsAndRootGroup(s, 4, 1, 0, 1);
    for (int lane = 0; lane < 4; ++lane) // one delta frame from the identity: +(10, 3, 5)
        PutU32(s, 10u | (3u << 10) | (5u << 21));
    for (int lane = 0; lane < 4; ++lane)
        PutU32(s, 0);
    PutF32(s, 0.0f);
    PutU32(s, 1); // the delta frame comes before any key frame
    CompressedSkeletonPoseKeys value;
    ASSERT_TRUE(Load(value, s));
    FastTempScope scope;
    ComputedValue<SkeletonPose> pose(&mSkeleton);
    ASSERT_TRUE(pose.Allocate(false));
    value.ComputeValue(&pose, nullptr, 0.0f, kContributionOnes);
    const Transform root0 = pose.mValue.GetBone(0);
    // Only the rotation falls back. The translation was decoded from finite ranges and keeps its
    // (10, 3, 5).
    EXPECT_EQ(root0.mRot, Quaternion::Identity());
    EXPECT_NEAR(root0.mTrans.x, 10.0f, 1e-3f);
    EXPECT_NEAR(root0.mTrans.y, 3.0f, 1e-3f);
    EXPECT_NEAR(root0.mTrans.z, 5.0f, 1e-3f);
}

TEST_F(CompressedSkeletonPoseKeysTest, StreamsThatOverstateTheirSizesAreRefused)
{
    const TwoFrames f = MakeTwoFrames();
    struct Case
    {
        size_t mOffset;
        uint32_t mValue;
    };
    // The stream holds 8 bones, 2 frames, 2 keys and no deltas. Six bones don't make whole groups,
    // 3 keys exceed the frames, and the large counts need more bytes than there are. Bone count
    // 0x80000000 is negative when signed, and times 8 it wraps to 0 in 32 bits, so size sums need
    // care with width and sign.
    const Case cases[] = {{96, 6}, {96, 4096}, {100, 100}, {104, 3}, {108, 1000000}, {96, 0x80000000u}};
    for (const Case& c : cases)
    {
        AnimationEncoder::Bytes bad = f.mStream;
        std::memcpy(bad.data() + c.mOffset, &c.mValue, 4);
        CompressedSkeletonPoseKeys value;
        EXPECT_FALSE(Load(value, bad)) << c.mOffset << " " << c.mValue;
    }
    // Load writes the shortened size as the count, so the stored value is consistent and it is the
    // stream that lacks its last schedule word.
    AnimationEncoder::Bytes cut(f.mStream.begin(), f.mStream.end() - 4);
    CompressedSkeletonPoseKeys value;
    EXPECT_FALSE(Load(value, cut));
    // A stored value cut inside its byte count, or whose count runs past the file's end, is
    // refused before anything is read into the scratch block.
    auto loadRaw = [&](AnimationEncoder::Bytes stored) {
        // Unlike Load, this writes the bytes as given, so each case supplies its own count, right
        // or wrong.
        const Bytes image = WriteAnimationImage([&](MetaStream& s) { s.SerializeBytes(stored.data(), uint32_t(stored.size())); });
        MetaStream r;
        // A failed attach returns true here, so a broken setup makes the refusal checks below fail
        // instead of passing for the wrong reason.
        if (!r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr))
            return true;
        ScratchAllocator context{&r, mScratch, sizeof(mScratch), 0};
        CompressedSkeletonPoseKeys raw;
        return raw.Serialize(context, 0) == eMetaOp_Succeed;
    };
    // With 0 to 3 bytes there isn't a whole 32-bit count to read.
    for (size_t n = 0; n < 4; ++n)
        EXPECT_FALSE(loadRaw(AnimationEncoder::Bytes(n, uint8_t(0x10)))) << n;
    AnimationEncoder::Bytes overlong;
    // The count promises one byte more than follows it.
    PutU32(overlong, uint32_t(f.mStream.size() + 1));
    overlong.insert(overlong.end(), f.mStream.begin(), f.mStream.end());
    EXPECT_FALSE(loadRaw(overlong));
    // The same bytes with the right count load, which shows that the refusals above come from the
    // count and not from the way loadRaw stores them.
    AnimationEncoder::Bytes exact;
    PutU32(exact, uint32_t(f.mStream.size()));
    exact.insert(exact.end(), f.mStream.begin(), f.mStream.end());
    EXPECT_TRUE(loadRaw(exact));
}
} // namespace

// Weights summing to the pose's whole bone count (a skeleton of four bones fills its one group)
// make the pose full; less makes it partial; none leaves the state as it was.
TEST_F(CompressedSkeletonPoseKeysTest, WeightsOverEveryLaneMakeTheFullState)
{
    // Each entry's mirror index is its own position, taken from the size after the entry was
    // added.
    Skeleton four;
    for (const char* name : {"root", "l_arm", "r_arm", "l_leg"})
    {
        Skeleton::Entry* pEntry = four.mEntries.AddDefault();
        pEntry->mJointName = Symbol(name);
        pEntry->mMirrorBoneIndex = four.mEntries.GetSize() - 1;
    }
    // The stream has five tracks but this skeleton lacks r_leg, so that track finds no slot and
    // adds nothing to the sum.
    const TwoFrames f = MakeTwoFrames();
    const struct
    {
        float mWeight;
        int32_t mState;
    } rows[] = {{1.0f, eSkeletonPoseState_Full}, {0.5f, eSkeletonPoseState_Partial}, {0.0f, 7}};
    for (const auto& row : rows)
    {
        CompressedSkeletonPoseKeys value;
        ASSERT_TRUE(Load(value, f.mStream));
        FastTempScope scope;
        ComputedValue<SkeletonPose> pose(&four);
        ASSERT_TRUE(pose.Allocate(false));
        ASSERT_EQ(pose.mBoneCount, 4);
        pose.mContributionState = 7;
        float weights[4] = {row.mWeight, row.mWeight, row.mWeight, row.mWeight};
        value.ComputeValue(&pose, nullptr, 0.5f, weights);
        EXPECT_EQ(pose.mContributionState, row.mState) << row.mWeight;
        // The bone's value is the same in all three rows, even at weight 0: in a pose that isn't
        // additive the weight is recorded as a contribution and doesn't scale the transform.
        CompressedSkeletonPoseKeysExpectNear(pose.mValue.GetBone(3), Lerp(f.mA[3], f.mB[3], 0.5f), 2e-3f);
    }
}
