// Procedural eyes: the eye rotation toward a point within its limits, the weights of its three
// values, and what a missing agent or reference node gives.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "AnimationTestUtil.h"
#include "SkeletonSceneTestUtil.h"
#include "animation/PlaybackController.h"
#include "animation/ProceduralEyes.h"
#include "animation/ProceduralLookAt.h"
#include "animation/SkeletonPoseValues.h"
#include "core/FastTempStack.h"
#include "meta/ComputedValueTransform.h"
#include "scene/Node.h"
#include "scene/Skeleton.h"

namespace
{
// Angles are in radians: ax is pitch, ay is yaw, roll stays zero. With the expected values below,
// positive yaw turns toward +x and positive pitch turns down.
Quaternion Euler(float ax, float ay)
{
    Quaternion q;
    q.SetEuler(ax, ay, 0.0f);
    return q;
}

// Builds a three-bone chain, root to head to eye, on one agent and starts the eyes on it, so each
// test begins with a started resource. mpInstance is a plain pointer that this fixture never
// deletes.
class ProceduralEyesTest : public SkeletonSceneFixture
{
protected:
    void SetUp() override
    {
        SkeletonSceneFixture::SetUp();
        mAgent = AddAgent("hero");
        // The second argument is the parent's index, -1 for the root, so bones must be added in
        // this order, and before MakeInstance builds the skeleton instance from them.
        Bone("root", -1, Vector3(0, 0, 0));
        Bone("head", 0, Vector3(0, 1, 0));
        Bone("eye", 1, Vector3(0, 0.1f, 0.1f));
        mpInstance = MakeInstance(mAgent.Get());
        ASSERT_NE(mpInstance, nullptr);
        mController = Ptr<PlaybackController>(new PlaybackController());
        mEyes = std::make_unique<ProceduralEyes>();
        // The name is looked up when a rotation is computed, not fixed at the start: a later test
        // renames it on started eyes and the result changes.
        mEyes->mpSecondValue->mName = Symbol("eye"); // the reference node
        ProceduralStartInfo info;
        info.mpAgent = mAgent.Get();
        info.mpController = mController.Get();
        EXPECT_EQ(mEyes->StartOnAgent(info), 1);
    }
    void TearDown() override
    {
        // The eyes go first, then the controller and the agent they were started with, and the
        // base fixture's scene last.
        mEyes.reset();
        mController = nullptr;
        mAgent = nullptr;
        SkeletonSceneFixture::TearDown();
    }
    static void ExpectRotation(const Quaternion& got, const Quaternion& want)
    {
        // q and -q are the same rotation, hence the absolute value. For unit quaternions the dot
        // product is the cosine of half the angle between them, so this bound allows about 0.16
        // degrees.
        EXPECT_GT(std::fabs(Dot(got, want)), 0.999999f) << got.x << " " << got.y << " " << got.z << " " << got.w;
    }

    Ptr<Agent> mAgent;
    SkeletonInstance* mpInstance = nullptr;
    Ptr<PlaybackController> mController;
    std::unique_ptr<ProceduralEyes> mEyes;
};
} // namespace

TEST_F(ProceduralEyesTest, TheEyesTurnWithinTheirLimits)
{
    // Global position of the eye bone, the sum of the chain's offsets: y = 0 + 1 + 0.1, z = 0 + 0
    // + 0.1.
    const Vector3 eye(0.0f, 1.1f, 0.1f);
    struct Case
    {
        // Relative to the eye bone, not the world. (0, 100, 1) lies about 89.4 degrees up, well
        // past the 35 degree limit.
        Vector3 mOffset;
        Quaternion mWant;
    } cases[] = {
        {Vector3(0, 0, 5), Quaternion::Identity()},
        {Vector3(5, 0, 0), Euler(0.0f, 0.6981317f)},   // 90 degrees aside: 40
        {Vector3(-5, 0, 0), Euler(0.0f, -0.6981317f)}, // negative on -x
        {Vector3(0, 100, 1), Euler(-0.6108652f, 0.0f)}, // far above: pitch 35
        {Vector3(0, -100, 1), Euler(0.3490659f, 0.0f)}, // far below: -20
    };
    for (const Case& c : cases)
        ExpectRotation(mEyes->ComputeEyeRotationAt(eye + c.mOffset), c.mWant);
    // A direction inside the limits is followed exactly: 20 degrees to +x.
    ExpectRotation(mEyes->ComputeEyeRotationAt(eye + Vector3(std::sin(0.349f), 0, std::cos(0.349f))), Euler(0.0f, 0.349f));
}

TEST_F(ProceduralEyesTest, AnglesAreMeasuredWithoutTheReferenceNodesOwnRotation)
{
    Node& node = mpInstance->FindNode(Symbol("eye"))->mNode;
    // Half angle 0.4, so a turn of 0.8 radians, about 46 degrees, about Y. If it counted, a target
    // straight ahead would give a yaw at the limit instead of the identity.
    const Quaternion turned(0.0f, std::sin(0.4f), 0.0f, std::cos(0.4f));
    node.mLocalXform.mRot = turned;
    node.Invalidate();
    ExpectRotation(mEyes->ComputeEyeRotationAt(Vector3(0.0f, 1.1f, 5.1f)), Quaternion::Identity());
    // The computation must also leave the node's own rotation exactly as it was.
    EXPECT_EQ(node.mLocalXform.mRot, turned);
}

TEST_F(ProceduralEyesTest, ValueWeightsFollowTheContribution)
{
    struct Case
    {
        // At 0.05 the first two values give only half of the contribution; at 0.1 and 1 they pass
        // it whole. The third gives a tenth throughout, from its own weight of 0.1.
        float mContribution, mScaled, mThird;
    } cases[] = {{0.05f, 0.025f, 0.005f}, {1.0f, 1.0f, 0.1f}, {0.1f, 0.1f, 0.01f}};
    for (const Case& c : cases)
    {
        ComputedValue<Transform> first, second, third;
        mEyes->mpFirstValue->ComputeValue(&first, nullptr, 0.0f, &c.mContribution);
        mEyes->mpSecondValue->ComputeValue(&second, nullptr, 0.0f, &c.mContribution);
        mEyes->mpThirdValue->ComputeValue(&third, nullptr, 0.0f, &c.mContribution);
        EXPECT_NEAR(first.mRotContribution, c.mScaled, 1e-7f);
        EXPECT_NEAR(second.mRotContribution, c.mScaled, 1e-7f);
        EXPECT_NEAR(third.mRotContribution, c.mThird, 1e-7f);
        // Eyes only rotate: the translation weight stays exactly zero.
        EXPECT_EQ(first.mTransContribution, 0.0f);
    }
}

TEST_F(ProceduralEyesTest, NoAgentOrNoReferenceNodeGivesTheIdentity)
{
    // Never started, so it has no agent.
    ProceduralEyes lone;
    EXPECT_EQ(lone.ComputeEyeRotation(), Quaternion::Identity());
    EXPECT_EQ(lone.mValues.GetSize(), 3);
    EXPECT_EQ(lone.mLength, 1.0f);
    mEyes->mpSecondValue->mName = Symbol("nose");
    // The point is well off to the side, so the identity can only come from the unknown node name,
    // not from looking straight ahead.
    EXPECT_EQ(mEyes->ComputeEyeRotationAt(Vector3(5, 0, 0)), Quaternion::Identity());
    // Starts at zero so that the 1 checked below must have been written by the operation.
    float length = 0.0f;
    MetaClassDescription* pDesc = GetMetaClassDescription<ProceduralEyes>();
    EXPECT_EQ(Meta::PerformOperation(&lone, pDesc, eMetaOp11, &length), eMetaOp_Succeed);
    EXPECT_EQ(length, 1.0f);
}

// The resource makes its three values in order with no name, kind 0 and no flag set; the third
// takes its own weight at the start. They answer the look-at value's description.
TEST_F(ProceduralEyesTest, TheThreeValuesAsTheResourceMakesThem)
{
    ProceduralEyes fresh;
    Procedural_Eyes_Value* values[3] = {fresh.mpFirstValue, fresh.mpSecondValue, fresh.mpThirdValue};
    ASSERT_EQ(fresh.mValues.GetSize(), 3);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(fresh.mValues[i].Get(), values[i]) << i;
        EXPECT_EQ(values[i]->mName, Symbol()) << i;
        EXPECT_EQ(values[i]->GetKind(), 0) << i;
        EXPECT_EQ(values[i]->mFlags, 0u) << i;
        // Only the first two scale their weight with the contribution.
        EXPECT_EQ(values[i]->mbScaleWeight, i < 2) << i;
        EXPECT_EQ(values[i]->mpEyes, &fresh) << i;
        EXPECT_EQ(values[i]->GetValueMetaClassDescription(), GetMetaClassDescription<Transform>()) << i;
        EXPECT_EQ(values[i]->GetMetaClassDescription(), GetMetaClassDescription<Procedural_LookAt_Value>()) << i;
    }
    // Checked on the started eyes, since the fresh ones have not been through StartOnAgent.
    EXPECT_EQ(mEyes->mpThirdValue->mOwnWeight, 0.1f);
    EXPECT_EQ(mEyes->mpThirdValue->mFlags, 0u);
}
