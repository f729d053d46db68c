// Inverse kinematics on a skeleton instance: module defaults, chains and their values, goals
// from a target animation or an attach node, the solve pass, and what a completing controller
// takes away.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "AnimationTestUtil.h"
#include "SkeletonSceneTestUtil.h"
#include "animation/InverseKinematics.h"
#include "animation/PlaybackController.h"
#include "animation/SkeletonPoseValues.h"
#include "core/FastTempStack.h"
#include "resources/PropertySet.h"
#include "scene/Node.h"
#include "scene/Skeleton.h"

namespace
{
float Distance(const Vector3& a, const Vector3& b) { return std::sqrt((a - b).LengthSquared()); }

Quaternion AboutZ(float angle) { return Quaternion(0.0f, 0.0f, std::sin(angle * 0.5f), std::cos(angle * 0.5f)); }

class InverseKinematicsTest : public SkeletonSceneFixture
{
protected:
    void SetUp() override
    {
        SkeletonSceneFixture::SetUp();
        mAgent = AddAgent("hero");
        Bone("root", -1, Vector3(0, 0, 0));
        Bone("shoulder", 0, Vector3(0, 1, 0));
        Bone("elbow", 1, Vector3(1, 0, 0));
        Bone("hand", 2, Vector3(1, 0, 0));
        mpInstance = MakeInstance(mAgent.Get());
        ASSERT_NE(mpInstance, nullptr);
        mController = Ptr<PlaybackController>(new PlaybackController());
        mController->mFlags |= PlaybackController::eFlagActive;
        mController->mContribution = 1.0f;
        mController->mMixContribution = 1.0f;
    }
    void TearDown() override
    {
        mResources.clear();
        for (Handle<Animation>& h : mHandles)
            h.GetHandleObjectInfo()->SetObject(nullptr);
        mHandles.clear();
        mTargets.clear();
        mController = nullptr;
        mAgent = nullptr;
        SkeletonSceneFixture::TearDown();
    }

    // A one-key target animation posing every bone as at rest, but with these rotations.
    Animation* Target(const Quaternion& shoulder, const Quaternion& elbow, const Quaternion& hand = Quaternion())
    {
        auto anim = std::make_unique<Animation>();
        const Quaternion rots[4] = {Quaternion(), shoulder, elbow, hand};
        for (int i = 0; i < 4; ++i)
        {
            const SklNodeData& node = mpInstance->mNodes[i];
            auto* pValue = new KeyframedValue<Transform>(
                MakeKeyframed<Transform>({{0.0f, Transform(rots[i], node.mAnimXform.mTrans), eTangentKnot}}));
            pValue->mName = node.mNode.GetName();
            pValue->SetKind(3);
            anim->AddValue(pValue);
        }
        anim->mLength = 2.5f;
        mTargets.push_back(std::move(anim));
        return mTargets.back().get();
    }

    // The hand's world position when the target animation poses the arm.
    Transform TargetHand(const Quaternion& shoulder, const Quaternion& elbow, const Quaternion& hand = Quaternion())
    {
        Transform t(Quaternion(), Vector3(0, 0, 0));
        t = Transform(t.mRot * shoulder, t.mTrans + Vector3(0, 1, 0) * t.mRot);
        t = Transform(t.mRot * elbow, t.mTrans + Vector3(1, 0, 0) * t.mRot);
        t = Transform(t.mRot * hand, t.mTrans + Vector3(1, 0, 0) * t.mRot);
        return t;
    }

    InverseKinematics* StartIK(Animation* pTarget, int32_t chainLength, bool matchRotation)
    {
        auto ik = std::make_unique<InverseKinematics>();
        if (pTarget)
            ik->mhTargetAnimation = Lock(pTarget);
        mProps = std::make_unique<PropertySet>();
        InverseKinematics::WriteModuleDefaults(*mProps);
        mProps->SetKeyValue(Symbol("Target Node"), Symbol("hand"));
        mProps->SetKeyValue(Symbol("Chain Length"), chainLength);
        mProps->SetKeyValue(Symbol("Match Rotation"), matchRotation);
        EXPECT_EQ(ik->StartOnAgent(StartInfo(mProps.get())), 1);
        mResources.push_back(std::move(ik));
        return static_cast<InverseKinematics*>(mResources.back().get());
    }

    // A start on the hero under our controller, with these resource keys.
    ProceduralStartInfo StartInfo(PropertySet* pProps)
    {
        ProceduralStartInfo info;
        info.mpAgent = mAgent.Get();
        info.mpController = mController.Get();
        info.mpResourceProps = pProps;
        return info;
    }

    // An attach resource for the hand started on the hero, its keys (this chain length, and the
    // attach node when one is named) in mProps.
    std::unique_ptr<InverseKinematicsAttach> StartAttach(int32_t chainLength, const char* attachNode = nullptr)
    {
        auto attach = std::make_unique<InverseKinematicsAttach>();
        mProps = std::make_unique<PropertySet>();
        InverseKinematicsAttach::WriteModuleDefaults(*mProps);
        mProps->SetKeyValue(Symbol("Target Node"), Symbol("hand"));
        mProps->SetKeyValue(Symbol("Chain Length"), chainLength);
        if (attachNode)
            mProps->SetKeyValue(Symbol("Attach Node"), Symbol(attachNode));
        attach->StartOnAgent(StartInfo(mProps.get()));
        return attach;
    }

    // A handle of our own on the in-memory animation (let go in TearDown).
    HandleLock<Animation> Lock(Animation* pAnimation)
    {
        Handle<Animation> h(Symbol("iktarget" + std::to_string(mHandles.size()) + ".anm"));
        h.GetHandleObjectInfo()->SetObject(pAnimation);
        mHandles.push_back(h);
        return HandleLock<Animation>(h);
    }

    Vector3 HandWorld() { return mpInstance->FindNode(Symbol("hand"))->mNode.GetGlobalTransform().mTrans; }

    std::unique_ptr<PropertySet> mProps;
    Ptr<Agent> mAgent;
    SkeletonInstance* mpInstance = nullptr;
    Ptr<PlaybackController> mController;
    std::vector<std::unique_ptr<Animation>> mTargets;
    std::vector<Handle<Animation>> mHandles;
    std::vector<std::unique_ptr<InverseKinematicsBase>> mResources;
};
} // namespace

TEST(InverseKinematicsDefaults, ModuleFilesCarryTheirKeys)
{
    PropertySet ik, attach;
    InverseKinematics::WriteModuleDefaults(ik);
    InverseKinematicsAttach::WriteModuleDefaults(attach);
    Symbol s;
    int32_t n = 0;
    bool b = true;
    ASSERT_TRUE(ik.GetKeyValue(Symbol("Target Node"), s));
    EXPECT_EQ(s, Symbol("root"));
    ASSERT_TRUE(ik.GetKeyValue(Symbol("Chain Length"), n));
    EXPECT_EQ(n, 1);
    ASSERT_TRUE(ik.GetKeyValue(Symbol("Match Rotation"), b));
    EXPECT_FALSE(b);
    ASSERT_TRUE(attach.GetKeyValue(Symbol("Target Node"), s));
    EXPECT_EQ(s, Symbol("root"));
    ASSERT_TRUE(attach.GetKeyValue(Symbol("Chain Length"), n));
    EXPECT_EQ(n, 1);
    ASSERT_TRUE(attach.GetKeyValue(Symbol("Attach Agent"), s));
    EXPECT_EQ(s, Symbol("default"));
    ASSERT_TRUE(attach.GetKeyValue(Symbol("Attach Node"), s));
    EXPECT_EQ(s, Symbol("default"));
    EXPECT_FALSE(attach.GetKeyValue(Symbol("Match Rotation"), b));
}

TEST_F(InverseKinematicsTest, ChainLengthOneMakesOneValueButLinksUpToTheRoot)
{
    InverseKinematics* ik = StartIK(Target(Quaternion(), AboutZ(0.5f)), 1, false);
    ASSERT_EQ(ik->mAnimation.mValues.GetSize(), 1);
    AnimationValueInterfaceBase* v = ik->mAnimation.mValues[0].Get();
    EXPECT_EQ(v->mName, Symbol("hand"));
    EXPECT_EQ(v->GetKind(), 3);
    EXPECT_TRUE(v->mFlags & eAnimValue_NoNameCollection);
    ASSERT_EQ(ik->mTargetLinks.GetSize(), 4); // hand, elbow, shoulder, root
    EXPECT_EQ(ik->mTargetLinks[0].mpNode, mpInstance->FindNode(Symbol("hand")));
    EXPECT_EQ(ik->mTargetLinks[3].mpNode, mpInstance->FindNode(Symbol("root")));
    EXPECT_EQ(mpInstance->mIKAttachmentCount, 1);
    EXPECT_TRUE(mpInstance->FindNode(Symbol("hand"))->mPoseFlags & SklNodeData::eSklNodeIK);
    EXPECT_FALSE(mpInstance->FindNode(Symbol("elbow"))->mPoseFlags & SklNodeData::eSklNodeIK);
    float length = 0.0f;
    EXPECT_EQ(InverseKinematics::MetaOperation_GetLength(ik, nullptr, nullptr, &length), eMetaOp_Succeed);
    EXPECT_EQ(length, 2.5f);
}

TEST_F(InverseKinematicsTest, TheHandReachesTheTargetAnimationsHand)
{
    const Quaternion shoulder = AboutZ(0.4f), elbow = AboutZ(1.1f);
    InverseKinematics* ik = StartIK(Target(shoulder, elbow), 3, false);
    EXPECT_EQ(ik->mAnimation.mValues.GetSize(), 3);
    const Vector3 goal = TargetHand(shoulder, elbow).mTrans;
    ASSERT_GT(Distance(HandWorld(), goal), 0.5f);
    mpInstance->UpdatePose(false, true);
    // The solver gets within 0.001; the last √1e-5 is closed exactly.
    EXPECT_LT(Distance(HandWorld(), goal), 1e-4f);
    EXPECT_FALSE(mpInstance->mbIKNeedsSolving);
    // The solution is read once per update and cleared after the IK pass.
    for (int32_t i = 0; i < ik->mAnimation.mValues.GetSize(); ++i)
        EXPECT_EQ(static_cast<IKAnimatedValue*>(ik->mAnimation.mValues[i].Get())->mSolvedWeight, 0.0f);
    // The next frame solves again and stays on the goal.
    mpInstance->UpdatePose(false, true);
    EXPECT_LT(Distance(HandWorld(), goal), 1e-4f);
}

TEST_F(InverseKinematicsTest, MatchRotationGivesTheEndTheGoalsWorldRotation)
{
    const Quaternion shoulder = AboutZ(0.3f), elbow = AboutZ(0.9f), hand = AboutZ(-0.7f);
    for (bool match : {false, true})
    {
        StartIK(Target(shoulder, elbow, hand), 3, match);
        mpInstance->UpdatePose(false, true);
        const Quaternion want = TargetHand(shoulder, elbow, hand).mRot;
        const Quaternion got = mpInstance->FindNode(Symbol("hand"))->mNode.GetGlobalTransform().mRot;
        const float dot = std::fabs(Dot(want, got));
        if (match)
            EXPECT_GT(dot, 0.99999f);
        else
            EXPECT_LT(dot, 0.999f); // left as the solver and the hand's own pose make it
        mResources.clear();
    }
}

TEST_F(InverseKinematicsTest, GoalsComposeTheTargetsRotationsAsEvaluated)
{
    // The target animation's rotations enter the goal as its values give them, not normalised.
    struct Row
    {
        Quaternion mShoulder, mElbow;
    } rows[] = {
        {AboutZ(0.4f), AboutZ(1.1f)},
        {Quaternion(0.0f, 0.0f, 0.5f, 0.5f), AboutZ(0.3f)},
        {AboutZ(-0.2f), Quaternion(0.0f, 0.0f, 0.3f, 1.2f)},
    };
    for (const Row& row : rows)
    {
        InverseKinematics* ik = StartIK(Target(row.mShoulder, row.mElbow), 3, false);
        auto* chain = static_cast<IKChain_OpenTissue*>(ik->GetChain());
        ASSERT_NE(chain, nullptr);
        ik->UpdateChainGoal();
        const Transform want = TargetHand(row.mShoulder, row.mElbow);
        EXPECT_LT(Distance(chain->mGoal.mTrans, want.mTrans), 1e-5f);
        EXPECT_NEAR(chain->mGoal.mRot.z, want.mRot.z, 1e-5f);
        EXPECT_NEAR(chain->mGoal.mRot.w, want.mRot.w, 1e-5f);
        mResources.clear();
    }
}

TEST_F(InverseKinematicsTest, AnEndOutOfReachIsLeftWhereTheSolverPutIt)
{
    // The target pose stretches the arm 3 units away: the chain of two unit bones cannot get there.
    auto* pTarget = Target(Quaternion(), Quaternion());
    static_cast<KeyframedValue<Transform>*>(pTarget->mValues[1].Get())->mSamples[0].mValue.mTrans =
        mpInstance->mNodes[1].mAnimXform.mTrans * 3.0f;
    StartIK(pTarget, 3, false);
    mpInstance->UpdatePose(false, true);
    const Vector3 goal(2.0f, 3.0f, 0.0f);
    EXPECT_GT(Distance(HandWorld(), goal), 0.5f);
}

TEST_F(InverseKinematicsTest, TimeGoingBackResetsTheChain)
{
    InverseKinematics* ik = StartIK(Target(AboutZ(0.2f), AboutZ(0.6f)), 3, false);
    auto* chain = static_cast<IKChain_OpenTissue*>(ik->GetChain());
    ASSERT_NE(chain, nullptr);
    mController->mTime = 1.0f;
    ik->PrepareSolve();
    EXPECT_FALSE(chain->mbReset);
    mController->mTime = 1.5f;
    ik->PrepareSolve();
    EXPECT_FALSE(chain->mbReset);
    mController->mTime = 0.25f;
    ik->PrepareSolve();
    EXPECT_TRUE(chain->mbReset);
    EXPECT_EQ(ik->mLastTime, 0.25f);
}

TEST_F(InverseKinematicsTest, AttachGoalIsTheAttachNodeInTheSkeletonRootsSpace)
{
    Ptr<Agent> prop = AddAgent("prop");
    ASSERT_TRUE(prop);
    prop->mpNode->SetLocalTransform(Transform(Quaternion(), Vector3(1.5f, 1.0f, 0.25f)));
    prop->mpNode->Invalidate();
    std::unique_ptr<InverseKinematicsAttach> attach = StartAttach(3);
    auto* chain = static_cast<IKChain_OpenTissue*>(attach->GetChain());
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(attach->mAnimation.mValues.GetSize(), 3);
    EXPECT_FALSE(chain->mbMatchRotation);
    // "default"/"default": the character's own node, the identity in its skeleton root's space.
    attach->UpdateChainGoal();
    EXPECT_LT(chain->mGoal.mTrans.LengthSquared(), 1e-12f);
    // Another agent's node: the hand goes there.
    mProps->SetKeyValue(Symbol("Attach Agent"), Symbol("prop"));
    mProps->CallAllCallbacks(attach.get());
    attach->UpdateChainGoal();
    EXPECT_LT(Distance(chain->mGoal.mTrans, Vector3(1.5f, 1.0f, 0.25f)), 1e-6f);
    mpInstance->UpdatePose(false, true);
    EXPECT_LT(Distance(HandWorld(), Vector3(1.5f, 1.0f, 0.25f)), 1e-4f);
    // A missing agent leaves the goal as it was.
    mProps->SetKeyValue(Symbol("Attach Agent"), Symbol("nobody"));
    mProps->CallAllCallbacks(attach.get());
    attach->UpdateChainGoal();
    EXPECT_LT(Distance(chain->mGoal.mTrans, Vector3(1.5f, 1.0f, 0.25f)), 1e-6f);
    mResources.push_back(std::move(attach));
}

TEST_F(InverseKinematicsTest, ACompletedControllerTakesItsAttachmentsAndTheIKSkeleton)
{
    InverseKinematics* ik = StartIK(Target(AboutZ(0.2f), AboutZ(0.6f)), 2, false);
    ASSERT_NE(mpInstance->mpIKSkeleton, nullptr);
    mController->Kill();
    EXPECT_EQ(mpInstance->mIKAttachmentCount, 0);
    EXPECT_EQ(mpInstance->mpIKSkeleton, nullptr);
    EXPECT_FALSE(ik->IsAttached());
    EXPECT_EQ(ik->GetChain(), nullptr);
    for (int32_t i = 0; i < mpInstance->mNodes.GetSize(); ++i)
        EXPECT_FALSE(mpInstance->mNodes[i].mPoseFlags & SklNodeData::eSklNodeIK);
}

// A resource started again while an earlier playback still holds its values: that playback lets
// go of them before they are made anew, and a start on another agent's skeleton leaves the list
// of the first (an attachment sits in one instance's list at a time).
TEST_F(InverseKinematicsTest, AStartedAgainResourceLeavesItsEarlierPlayback)
{
    Ptr<Agent> twin = AddAgent("twin");
    SkeletonInstance* pTwin = MakeInstance(twin.Get());
    ASSERT_NE(pTwin, nullptr);
    const struct
    {
        bool mbOtherAgent, mbOtherController;
    } rows[] = {{false, true}, {true, false}, {true, true}};
    for (const auto& row : rows)
    {
        InverseKinematics* ik = StartIK(Target(AboutZ(0.2f), AboutZ(0.6f)), 2, false);
        ASSERT_EQ(mpInstance->mIKAttachmentCount, 1);
        ASSERT_GT(mController->GetMixerEntryCount(), 0);
        Ptr<PlaybackController> other(new PlaybackController());
        other->mFlags |= PlaybackController::eFlagActive;
        SkeletonInstance* pNext = row.mbOtherAgent ? pTwin : mpInstance;
        ProceduralStartInfo info;
        info.mpAgent = row.mbOtherAgent ? twin.Get() : mAgent.Get();
        info.mpController = row.mbOtherController ? other.Get() : mController.Get();
        info.mpResourceProps = mProps.get();
        EXPECT_EQ(ik->StartOnAgent(info), 1);
        if (row.mbOtherController)
        {
            EXPECT_EQ(mController->GetMixerEntryCount(), 0) << row.mbOtherAgent;
        }
        EXPECT_GT(info.mpController->GetMixerEntryCount(), 0) << row.mbOtherAgent;
        EXPECT_EQ(ik->GetController(), info.mpController);
        EXPECT_EQ(ik->GetSkeletonInstance(), pNext);
        EXPECT_EQ(pNext->mIKAttachmentCount, 1) << row.mbOtherAgent;
        EXPECT_EQ(pNext->mpFirstIKAttachment, ik);
        EXPECT_TRUE(pNext->FindNode(Symbol("hand"))->mPoseFlags & SklNodeData::eSklNodeIK);
        if (row.mbOtherAgent)
        {
            EXPECT_EQ(mpInstance->mIKAttachmentCount, 0);
            EXPECT_EQ(mpInstance->mpIKSkeleton, nullptr);
            EXPECT_FALSE(mpInstance->FindNode(Symbol("hand"))->mPoseFlags & SklNodeData::eSklNodeIK);
        }
        mpInstance->UpdatePose(false, true);
        pTwin->UpdatePose(false, true);
        mResources.clear();
        EXPECT_EQ(pNext->mIKAttachmentCount, 0);
        other->Kill();
    }
    twin = nullptr;
}

TEST_F(InverseKinematicsTest, NoTargetAnimationBuildsNoChainAndAnUnknownBoneNoValues)
{
    InverseKinematics* ik = StartIK(nullptr, 2, false);
    EXPECT_EQ(ik->mAnimation.mValues.GetSize(), 0);
    EXPECT_EQ(ik->mTargetLinks.GetSize(), 0);
    EXPECT_EQ(ik->GetChain(), nullptr);
    mProps.reset();
    auto other = std::make_unique<InverseKinematics>();
    other->mhTargetAnimation = Lock(Target(Quaternion(), Quaternion()));
    PropertySet props;
    InverseKinematics::WriteModuleDefaults(props);
    props.SetKeyValue(Symbol("Target Node"), Symbol("tail"));
    ProceduralStartInfo info;
    info.mpAgent = mAgent.Get();
    info.mpController = mController.Get();
    info.mpResourceProps = &props;
    other->StartOnAgent(info);
    EXPECT_EQ(other->mAnimation.mValues.GetSize(), 0);
    EXPECT_EQ(other->mTargetLinks.GetSize(), 0);
    EXPECT_NE(other->GetChain(), nullptr); // requested all the same; the kit finds no end for it
    mpInstance->UpdatePose(false, true);       // and solving it is harmless
    other.reset();
}

// Time going back flags the chain; the next solve re-reads the chain's bones from their nodes,
// clears the flag and still brings the hand onto the goal.
TEST_F(InverseKinematicsTest, AResetChainIsReadFromItsNodesAtTheNextSolve)
{
    const Quaternion shoulder = AboutZ(0.4f), elbow = AboutZ(1.1f);
    InverseKinematics* ik = StartIK(Target(shoulder, elbow), 3, false);
    auto* chain = static_cast<IKChain_OpenTissue*>(ik->GetChain());
    ASSERT_NE(chain, nullptr);
    const Vector3 goal = TargetHand(shoulder, elbow).mTrans;
    mController->mTime = 1.0f;
    mpInstance->UpdatePose(false, true);
    EXPECT_LT(Distance(HandWorld(), goal), 1e-4f);
    mController->mTime = 0.25f;
    mpInstance->UpdatePose(false, true);
    EXPECT_FALSE(chain->mbReset);
    EXPECT_EQ(ik->mLastTime, 0.25f);
    EXPECT_LT(Distance(HandWorld(), goal), 1e-4f);
}

// A skeleton instance destroyed while IK resources are attached (the agent goes while the chore
// still plays): every attachment is detached and its chain deleted, and the controller's
// completion no longer holds the instance's callback, so completing later calls into nothing.
TEST_F(InverseKinematicsTest, AnInstanceDestroyedWhileAttachedDetachesItsResources)
{
    const void* pInstance = mpInstance;
    auto boundToInstance = [&] {
        int32_t n = 0;
        const FunctionBase* first = mController->mCompleteCallbacks.GetFirst();
        for (const FunctionBase* f = first; f; f = f->mpNext == first ? nullptr : f->mpNext)
            n += f->GetTarget() == pInstance ? 1 : 0;
        return n;
    };
    InverseKinematics* ik = StartIK(Target(AboutZ(0.2f), AboutZ(0.6f)), 2, false);
    auto attach = std::make_unique<InverseKinematicsAttach>();
    PropertySet attachProps;
    InverseKinematicsAttach::WriteModuleDefaults(attachProps);
    attachProps.SetKeyValue(Symbol("Target Node"), Symbol("elbow"));
    EXPECT_EQ(attach->StartOnAgent(StartInfo(&attachProps)), 1);
    ASSERT_EQ(mpInstance->mIKAttachmentCount, 2);
    ASSERT_NE(mpInstance->mpIKSkeleton, nullptr);
    EXPECT_GE(boundToInstance(), 1);
    mpInstance->UpdatePose(false, true);

    ASSERT_TRUE(mAgent->mpNode->RemoveObjData(mpInstance));
    delete mpInstance;
    mpInstance = nullptr;
    for (InverseKinematicsBase* p : {static_cast<InverseKinematicsBase*>(ik), static_cast<InverseKinematicsBase*>(attach.get())})
    {
        EXPECT_FALSE(p->IsAttached());
        EXPECT_EQ(p->GetSkeletonInstance(), nullptr);
        EXPECT_EQ(p->GetController(), nullptr);
        EXPECT_EQ(p->GetChain(), nullptr);
    }
    EXPECT_EQ(ik->mTargetLinks.GetSize(), 0);
    EXPECT_EQ(boundToInstance(), 0);
    mController->Kill();
    EXPECT_TRUE(mController->IsDone());
    // The key callbacks went with the detach: a changed key reaches neither resource.
    attachProps.SetKeyValue(Symbol("Chain Length"), int32_t(3));
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(attach->mChainLength, 1);
    attach.reset();
}

// A target animation without a bone's transform value gets one made for it (a bone transform
// named after the bone), which the link then reads.
TEST_F(InverseKinematicsTest, ATargetWithoutABonesValueGetsOneMade)
{
    auto anim = std::make_unique<Animation>();
    anim->mLength = 1.0f;
    mTargets.push_back(std::move(anim));
    Animation* pTarget = mTargets.back().get();
    InverseKinematics* ik = StartIK(pTarget, 2, false);
    ASSERT_EQ(ik->mTargetLinks.GetSize(), 4);
    EXPECT_EQ(pTarget->mValues.GetSize(), 4);
    for (const char* bone : {"hand", "elbow", "shoulder", "root"})
    {
        Ptr<AnimationValueInterfaceBase> v = pTarget->FindValue(Symbol(bone), GetMetaClassDescription<Transform>(), 0, 0);
        ASSERT_TRUE(v) << bone;
        EXPECT_EQ(v->GetKind(), 3) << bone;
    }
    EXPECT_EQ(ik->mTargetLinks[0].mpValue, pTarget->FindValue(Symbol("hand"), GetMetaClassDescription<Transform>(), 0, 0).Get());
    EXPECT_NE(ik->GetChain(), nullptr);
}

// A named attach node is that node of the agent's skeleton, in the skeleton root's space; an
// attach resource's length is always 1.
TEST_F(InverseKinematicsTest, ANamedAttachNodeIsTheAgentsSkeletonNode)
{
    mpInstance->UpdatePose(false, true);
    std::unique_ptr<InverseKinematicsAttach> attach = StartAttach(2, "elbow");
    auto* chain = static_cast<IKChain_OpenTissue*>(attach->GetChain());
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(attach->mAnimation.mValues.GetSize(), 2);
    attach->UpdateChainGoal();
    const Transform root = mpInstance->mpRootNode->GetGlobalTransform();
    const Transform elbow = mpInstance->FindNode(Symbol("elbow"))->mNode.GetGlobalTransform();
    EXPECT_LT(Distance(chain->mGoal.mTrans, (elbow.mTrans - root.mTrans) * root.mRot.Conjugate()), 1e-5f);
    EXPECT_LT(Distance(chain->mGoal.mTrans, Vector3(1.0f, 1.0f, 0.0f)), 1e-5f);
    // A node the skeleton lacks leaves the goal as it was.
    mProps->SetKeyValue(Symbol("Attach Node"), Symbol("tail"));
    mProps->CallAllCallbacks(attach.get());
    attach->UpdateChainGoal();
    EXPECT_LT(Distance(chain->mGoal.mTrans, Vector3(1.0f, 1.0f, 0.0f)), 1e-5f);
    float length = 0.0f;
    EXPECT_EQ(InverseKinematicsAttach::MetaOperation_GetLength(attach.get(), nullptr, nullptr, &length), eMetaOp_Succeed);
    EXPECT_EQ(length, 1.0f);
    mResources.push_back(std::move(attach));
}
