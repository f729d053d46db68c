// Procedural look-at: the angles toward a target and how constraints, the turn-speed limit and a
// forced constraint choose among them, what names the camera, the private node above the host
// bone, the value the pose mixing sees, the axis items scrubbed by the weights and the module
// defaults.
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sys/stat.h>

#include "AnimationTestUtil.h"
#include "SkeletonSceneTestUtil.h"
#include "animation/InverseKinematics.h"
#include "animation/PlaybackController.h"
#include "animation/ProceduralEyes.h"
#include "animation/ProceduralLookAt.h"
#include "animation/SkeletonPoseValues.h"
#include "core/Checksum.h"
#include "core/FastTempStack.h"
#include "meta/ComputedValueTransform.h"
#include "platform/EngineLife.h"
#include "resources/PropertySet.h"
#include "scene/Camera.h"
#include "scene/Node.h"
#include "scene/Skeleton.h"
#include "scene/WalkAnimator.h"
#include "streams/SerializedVersionInfo.h"
#include "support/ObjectImage.h"

namespace
{
using Constraint = Procedural_LookAt::Constraint;

// Seeds of fuzz/ProceduralResources.cpp (a kind byte, then the resource's image); written into
// the source tree only on request (ENGINE_WRITE_FUZZ_SEEDS set), never by an ordinary run.
void WriteFuzzSeed(const char* name, char kind, const std::string& bytes, const std::string& tail = std::string())
{
    if (!std::getenv("ENGINE_WRITE_FUZZ_SEEDS") || bytes.empty())
        return;
    const std::string folder = std::string(ENGINE_SOURCE_DIR) + "/fuzz/corpus/ProceduralResources";
    ::mkdir(folder.c_str(), 0755);
    std::ofstream out(folder + "/" + name, std::ios::binary);
    out.put(kind);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.write(tail.data(), std::streamsize(tail.size()));
}

Constraint Limits(float minLR, float maxLR, float minUD, float maxUD, float offLR = 0.0f, float offUD = 0.0f)
{
    Constraint c;
    c.mMinLeftRight = minLR;
    c.mMaxLeftRight = maxLR;
    c.mMinUp = minUD;
    c.mMaxUp = maxUD;
    c.mLeftRightFixedOffsset = offLR;
    c.mUpDownFixedOffsset = offUD;
    return c;
}

// A direction at a left-right angle (degrees, toward +x) in the horizontal plane.
Vector3 Around(float degrees)
{
    const float r = degrees * 0.017453292f;
    return Vector3(std::sin(r), 0.0f, std::cos(r)) * 4.0f;
}

class ProceduralLookAtTest : public SkeletonSceneFixture
{
protected:
    void SetUp() override
    {
        SkeletonSceneFixture::SetUp();
        mHero = AddAgent("hero");
        mTarget = AddAgent("target");
        Bone("root", -1, Vector3(0, 0, 0));
        Bone("neck", 0, Vector3(0, 1.5f, 0));
        Bone("head", 1, Vector3(0, 0.2f, 0));
        mpInstance = MakeInstance(mHero.Get());
        ASSERT_NE(mpInstance, nullptr);
        mController = Ptr<PlaybackController>(new PlaybackController());
        mController->mFlags |= PlaybackController::eFlagActive;
        mController->mMixContribution = 1.0f;
        mLook = std::make_unique<Procedural_LookAt>();
    }
    void TearDown() override
    {
        mLook.reset();
        mController = nullptr;
        mHero = nullptr;
        mTarget = nullptr;
        SkeletonSceneFixture::TearDown();
    }
    void AfterControllersEnd() override
    {
        PlaybackController::DeleteUnreferenced();
        for (Handle<Animation>& h : mHandles)
            h.GetHandleObjectInfo()->SetObject(nullptr);
        mHandles.clear();
        mAnimations.clear();
    }
    // Starts the look-at on the hero from module defaults with these changes.
    Procedural_LookAt_InstanceData* Start(bool privateNode, std::initializer_list<Constraint> constraints,
                                          const char* target = "target")
    {
        mProps = std::make_unique<PropertySet>();
        Procedural_LookAt::WriteModuleDefaults(*mProps);
        mProps->SetKeyValue(Symbol("Host Agent Node"), String("head"));
        mProps->SetKeyValue(Symbol("Target Agent"), String(target));
        mProps->SetKeyValue(Symbol("Target Agent Node"), String(""));
        mProps->SetKeyValue(Symbol("Use Private Node"), privateNode);
        DCArray<Constraint> array;
        for (const Constraint& c : constraints)
            *array.AddDefault() = c;
        mProps->SetKeyValue(Symbol("Constraints"), array);
        ProceduralStartInfo info;
        info.mpAgent = mHero.Get();
        info.mpController = mController.Get();
        info.mpResourceProps = mProps.get();
        EXPECT_EQ(mLook->StartOnAgent(info), 1);
        return Procedural_LookAt_InstanceData::Find(mController.Get());
    }
    // Puts the target at an offset from the node the angles are measured from: the private node
    // hangs at the neck (or the head bone without one, turning about its own origin).
    void PlaceTarget(const Vector3& offset, float height = 1.5f)
    {
        mTarget->mpNode->mLocalXform.mTrans = Vector3(0, height, 0) + offset;
        mTarget->mpNode->Invalidate();
    }
    Procedural_LookAt::Angles AnglesToward(Procedural_LookAt_InstanceData* pData, const Vector3& offset)
    {
        PlaceTarget(offset);
        Procedural_LookAt::Angles angles;
        EXPECT_TRUE(mLook->ComputeAngles(*pData, angles));
        return angles;
    }
    HandleLock<Animation> Lock(Animation* pAnimation)
    {
        Handle<Animation> h(Symbol("lookaxis" + std::to_string(mHandles.size()) + ".anm"));
        h.GetHandleObjectInfo()->SetObject(pAnimation);
        mHandles.push_back(h);
        return HandleLock<Animation>(h);
    }

    std::unique_ptr<PropertySet> mProps;
    Ptr<Agent> mHero;
    Ptr<Agent> mTarget;
    SkeletonInstance* mpInstance = nullptr;
    Ptr<PlaybackController> mController;
    std::unique_ptr<Procedural_LookAt> mLook;
    std::vector<Handle<Animation>> mHandles;
    std::vector<std::unique_ptr<Animation>> mAnimations;
};
} // namespace

TEST_F(ProceduralLookAtTest, AnglesTowardTheTarget)
{
    Procedural_LookAt_InstanceData* pData = Start(true, {Limits(-180, 180, -90, 90)});
    ASSERT_NE(pData, nullptr);
    struct Case
    {
        Vector3 mOffset;
        float mLR, mUD;
    } cases[] = {
        {Vector3(0, 0, 3), 0.0f, 0.0f},    // straight ahead
        {Vector3(0, 0, -3), 0.0f, 0.0f},   // straight behind: sign(0) is 0
        {Vector3(0, 3, 0), 0.0f, 90.0f},   // straight above
        {Around(45.0f), 45.0f, 0.0f},      // toward +x is positive
        {Around(-120.0f), -120.0f, 0.0f},  // behind on the -x side
        {Vector3(0, -3, 3), 0.0f, -45.0f}, // down
    };
    for (const Case& c : cases)
    {
        const Procedural_LookAt::Angles a = AnglesToward(pData, c.mOffset);
        EXPECT_NEAR(a.mLR, c.mLR, 1e-3f) << c.mOffset.x << " " << c.mOffset.y << " " << c.mOffset.z;
        EXPECT_NEAR(a.mUD, c.mUD, 1e-3f) << c.mOffset.x << " " << c.mOffset.y << " " << c.mOffset.z;
    }
}

TEST_F(ProceduralLookAtTest, ConstraintsChooseAndWeighTheAngles)
{
    struct Case
    {
        std::vector<Constraint> mConstraints;
        int32_t mForced;
        float mDegrees;
        float mLR, mLRWeight;
    } cases[] = {
        {{Constraint()}, -1, 60.0f, 30.0f, 1.0f},   // the default constraint clamps to 30
        {{Constraint()}, -1, -45.0f, -30.0f, -1.0f}, // and to -30
        {{Constraint()}, -1, 15.0f, 15.0f, 0.5f},
        {{}, -1, 60.0f, 0.0f, 0.0f},                 // no constraints: nothing
        // min = max: that axis is skipped, the other constraint decides.
        {{Limits(10, 10, -20, 35), Limits(-50, 50, -20, 35)}, -1, 40.0f, 40.0f, 0.8f},
        // The closest constraint wins, its offset is added.
        {{Limits(-10, 10, -20, 35), Limits(70, 80, -20, 35, 5.0f)}, -1, 60.0f, 75.0f, 75.0f / 80.0f},
        // A forced constraint ignores the others.
        {{Limits(-50, 50, -20, 35), Limits(-20, 20, -20, 35)}, 1, 40.0f, 20.0f, 1.0f},
        // A forced index past the array reads no constraint: no angle, ranges of +-90.
        {{Limits(-50, 50, -20, 35)}, 3, 40.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        mLook->mConstraints.Clear();
        for (const Constraint& k : c.mConstraints)
            *mLook->mConstraints.AddDefault() = k;
        mLook->mForcedConstraintIndex = c.mForced;
        const Procedural_LookAt::Angles a = mLook->AnglesFromLocal(Around(c.mDegrees), false, 0.0f);
        EXPECT_NEAR(a.mLR, c.mLR, 1e-3f) << c.mDegrees << " forced " << c.mForced;
        EXPECT_NEAR(a.mLRWeight, c.mLRWeight, 1e-5f) << c.mDegrees << " forced " << c.mForced;
        EXPECT_EQ(mLook->mLastLRAngle, a.mLR);
        EXPECT_EQ(mLook->mLastLRWeight, a.mLRWeight);
    }
    mLook->mConstraints.Clear();
    mLook->mForcedConstraintIndex = -1;
    const Procedural_LookAt::Angles none = mLook->AnglesFromLocal(Vector3(3, 3, 1), false, 0.0f);
    EXPECT_EQ(none.mLR, 0.0f);
    EXPECT_EQ(none.mUD, 0.0f);
    EXPECT_EQ(none.mLRWeight, 0.0f);
    EXPECT_EQ(none.mUDWeight, 0.0f);
}

TEST_F(ProceduralLookAtTest, TurnSpeedIsLimitedOnlyInAnimatedMode)
{
    *mLook->mConstraints.AddDefault() = Limits(-170, 170, -80, 80, 50.0f);
    // 300 degrees a second over a 0.1 s frame: 30 at most per evaluation.
    Procedural_LookAt::Angles a = mLook->AnglesFromLocal(Around(100.0f), true, 300.0f * 0.1f);
    EXPECT_NEAR(a.mLR, 30.0f, 1e-4f);
    a = mLook->AnglesFromLocal(Around(100.0f), true, 30.0f);
    EXPECT_NEAR(a.mLR, 60.0f, 1e-4f);
    // The offset pushes past the range: animated weights clamp, plain ones do not.
    mLook->mLastLRAngle = 0.0f;
    a = mLook->AnglesFromLocal(Around(150.0f), false, 30.0f);
    EXPECT_NEAR(a.mLR, 200.0f, 1e-3f);
    EXPECT_GT(a.mLRWeight, 1.0f);
    mLook->mMaxPerSecondAngleIncrement = 0.0f; // 0: no limit
    a = mLook->AnglesFromLocal(Around(150.0f), true, 30.0f);
    EXPECT_NEAR(a.mLR, 200.0f, 1e-3f);
    EXPECT_EQ(a.mLRWeight, 1.0f);
}

// Without rotating its host, an animated look-at measures from the frame its compute stage
// gives: stage 0 from the pose the mixing wrote (the records' pose transforms), stage 2 from the
// host node as it stands; a stage that cannot give one, and the plain mode, take the host node.
TEST_F(ProceduralLookAtTest, AnimatedLookAtsMeasureFromTheFrameOfTheirComputeStage)
{
    GameEngine::CreatePrefs();
    PropertySet* pPrefs = GameEngine::GetPrefsSet();
    ASSERT_NE(pPrefs, nullptr);
    Procedural_LookAt_InstanceData* pData = Start(false, {Limits(-170, 170, -80, 80)});
    ASSERT_NE(pData, nullptr);
    mProps->SetKeyValue(Symbol("Rotate Host Node"), false);
    mProps->SetKeyValue(Symbol("Maximum Per Second Angle Increment"), 0.0f);
    // The neck stands turned a quarter about Y; the pose the mixing wrote has it straight.
    Node& neck = mpInstance->FindNode(Symbol("neck"))->mNode;
    neck.mLocalXform.mRot = Quaternion(0.0f, std::sin(0.7853982f), 0.0f, std::cos(0.7853982f));
    neck.Invalidate();
    const struct
    {
        bool mbAnimated;
        int32_t mStage;
        float mLR;
    } rows[] = {{true, 0, 0.0f}, {true, 2, -90.0f}, {true, 1, -90.0f}, {true, 7, -90.0f}, {false, 0, -90.0f}};
    for (const auto& row : rows)
    {
        pPrefs->SetKeyValue(Symbol("Animated Lookats Active"), row.mbAnimated);
        Procedural_LookAt::EnumLookAtComputeStage stage;
        stage.mVal = row.mStage;
        mProps->SetKeyValue(Symbol("Compute Stage"), stage);
        mProps->CallAllCallbacks(mLook.get());
        mTarget->mpNode->mLocalXform.mTrans = Vector3(0.0f, 1.7f, 4.0f); // straight ahead of the head
        mTarget->mpNode->Invalidate();
        Procedural_LookAt::Angles angles;
        ASSERT_TRUE(mLook->ComputeAngles(*pData, angles));
        EXPECT_NEAR(angles.mLR, row.mLR, 1e-3f) << row.mbAnimated << " stage " << row.mStage;
        EXPECT_NEAR(angles.mUD, 0.0f, 1e-3f) << row.mbAnimated << " stage " << row.mStage;
    }
    GameEngine::ReleasePrefs();
}

TEST_F(ProceduralLookAtTest, OnlyCamIsTheCamera)
{
    mpScene->mbActive = false; // opened: the bottom scene, with a camera layer
    mpScene->Open();
    mpScene->PushCameraLayer("room", 0);
    Ptr<Agent> camAgent = AddAgent("viewer");
    Ptr<Agent> named = AddAgent("camera");
    auto* pCamera = new Camera();
    pCamera->SetAgent(camAgent);
    camAgent->mpNode->AddObjData(pCamera, Symbol());
    mpScene->PushCamera(pCamera);
    ASSERT_EQ(mpScene->GetActiveCamera(), pCamera);
    camAgent->mpNode->mLocalXform.mTrans = Vector3(3, 1.5f, 3); // 45 degrees to +x
    named->mpNode->mLocalXform.mTrans = Vector3(-3, 1.5f, 3);   // 45 degrees to -x
    camAgent->mpNode->Invalidate();
    named->mpNode->Invalidate();

    Procedural_LookAt_InstanceData* pData = Start(true, {Limits(-90, 90, -90, 90)}, "cam");
    Procedural_LookAt::Angles a;
    ASSERT_TRUE(mLook->ComputeAngles(*pData, a));
    EXPECT_NEAR(a.mLR, 45.0f, 1e-3f);
    mLook->mTargetAgent = "camera";
    ASSERT_TRUE(mLook->ComputeAngles(*pData, a));
    EXPECT_NEAR(a.mLR, -45.0f, 1e-3f);
    mLook->mTargetAgent = "CAM"; // the camera only by the exact text
    EXPECT_FALSE(mLook->ComputeAngles(*pData, a));
    EXPECT_NEAR(mLook->mLastLRAngle, -45.0f, 1e-3f) << "a failed computation changes nothing";
    mpScene->RemoveCamera(pCamera);
}

TEST_F(ProceduralLookAtTest, ThePrivateNodeSitsAboveTheHostBoneAndCarriesTheRotation)
{
    Procedural_LookAt_InstanceData* pData = Start(true, {Constraint()});
    ASSERT_NE(pData, nullptr);
    Symbol privateName("head");
    privateName.Append(":procedural look");
    SklAdditionalNode* pPrivate = mpInstance->GetAdditionalNode(privateName, false);
    ASSERT_NE(pPrivate, nullptr);
    Node& head = mpInstance->FindNode(Symbol("head"))->mNode;
    Node& neck = mpInstance->FindNode(Symbol("neck"))->mNode;
    EXPECT_EQ(pPrivate->mData.mNode.GetParent(), &neck);
    EXPECT_EQ(head.GetParent(), &pPrivate->mData.mNode);
    EXPECT_EQ(pData->mHostChain.GetSize(), 3); // head, neck, root
    EXPECT_EQ(pData->mHostChain[0], 2);

    Procedural_LookAt_Value* pValue = mLook->GetLookAtValue();
    ASSERT_NE(pValue, nullptr);
    EXPECT_EQ(pValue->mName, privateName);
    EXPECT_EQ(pValue->GetKind(), 3);
    EXPECT_FALSE(pValue->mFlags & eAnimValue_NoNameCollection);

    // 20 degrees to +x: the private node turns by 20 about y after a full update.
    PlaceTarget(Around(20.0f));
    mpInstance->UpdatePose(false, true);
    const Transform world = head.GetGlobalTransform();
    const Vector3 forward = Vector3(0, 0, 1) * world.mRot;
    EXPECT_NEAR(std::atan2(forward.x, forward.z) * 57.29578f, 20.0f, 1e-3f);
    // A second start finds the node parented and leaves it.
    Start(true, {Constraint()});
    EXPECT_EQ(mpInstance->mAdditionalNodeCount, 1);
    EXPECT_EQ(head.GetParent(), &pPrivate->mData.mNode);
}

TEST_F(ProceduralLookAtTest, WithoutAPrivateNodeTheHostBoneOfThePoseTurns)
{
    Procedural_LookAt_InstanceData* pData = Start(false, {Constraint()});
    ASSERT_NE(pData, nullptr);
    Procedural_LookAt_Value* pValue = mLook->GetLookAtValue();
    ASSERT_NE(pValue, nullptr);
    EXPECT_EQ(pValue->GetKind(), 8);
    EXPECT_EQ(pValue->mBoneName, Symbol("head"));
    EXPECT_EQ(mpInstance->mAdditionalNodeCount, 0);
    PlaceTarget(Around(-25.0f), 1.7f);
    FastTempScope scope;
    ComputedValue<SkeletonPose> pose(&mSkeleton);
    ASSERT_TRUE(pose.Allocate(false));
    float weights[4] = {1.0f, 1.0f, 0.5f, 1.0f};
    pValue->ComputeValue(&pose, mController.Get(), 0.0f, weights);
    EXPECT_EQ(pose.mContributionState, eSkeletonPoseState_Partial);
    EXPECT_EQ(pose.mpContributions[2], 0.5f);
    EXPECT_EQ(pose.mpContributions[1], 0.0f);
    Quaternion want;
    want.SetEuler(0.0f, -25.0f * 0.017453292f, 0.0f);
    EXPECT_GT(std::fabs(Dot(pose.mValue.GetBone(2).mRot, want)), 0.999999f);
}

TEST_F(ProceduralLookAtTest, AxisWeightsScrubTheAxisControllers)
{
    AnimOrChore::SetTypes(GetMetaClassDescription<Animation>(), nullptr);
    AnimOrChore::SetLengthQuery([](void* pObject, MetaClassDescription*) {
        return pObject ? static_cast<Animation*>(pObject)->mLength : 0.0f;
    });
    // A one-bone axis animation of length 2 for left-right.
    auto anim = std::make_unique<Animation>();
    auto* pTrack = new KeyframedValue<Transform>(MakeKeyframed<Transform>(
        {{0.0f, Transform(), eTangentKnot}, {2.0f, Transform(Quaternion(0, 0.5f, 0, 0.8660254f), Vector3()), eTangentKnot}}));
    pTrack->mName = Symbol("neck");
    pTrack->SetKind(3);
    pTrack->mFlags |= eAnimValue_NoNameCollection; // homogeneous, as poses gather bone tracks
    anim->AddValue(pTrack);
    anim->mLength = 2.0f;
    Animation* pAnim = anim.get();
    mAnimations.push_back(std::move(anim));
    HandleLock<Animation> lock = Lock(pAnim);
    mProps = std::make_unique<PropertySet>();
    Procedural_LookAt::WriteModuleDefaults(*mProps);
    AnimOrChore axis;
    axis.SetAnimation(lock);
    mProps->SetKeyValue(Symbol("X Axis Chore"), axis);
    mProps->SetKeyValue(Symbol("Host Agent Node"), String("head"));
    mProps->SetKeyValue(Symbol("Target Agent"), String("target"));
    mProps->SetKeyValue(Symbol("Target Agent Node"), String(""));
    ProceduralStartInfo info;
    info.mpAgent = mHero.Get();
    info.mpController = mController.Get();
    info.mpResourceProps = mProps.get();
    mLook->StartOnAgent(info);
    Procedural_LookAt_InstanceData* pData = Procedural_LookAt_InstanceData::Find(mController.Get());
    ASSERT_NE(pData, nullptr);
    ASSERT_NE(pData->mpAnimatedValue, nullptr);
    Procedural_AnimatedLookAt_Value* pAxis = pData->mpAnimatedValue;
    // Its own description, naming only its animated-value base.
    MetaClassDescription* pType = pAxis->GetMetaClassDescription();
    ASSERT_NE(pType, nullptr);
    EXPECT_STREQ(pType->mpTypeInfoName, "Procedural_AnimatedLookAt_Value");
    ASSERT_NE(pType->mpFirstMember, nullptr);
    EXPECT_STREQ(pType->mpFirstMember->mpName, "Baseclass_AnimationValueInterfaceBase");
    EXPECT_EQ(pType->mpFirstMember->mpNextMember, nullptr);
    ASSERT_NE(pAxis->mpXAxisController.Get(), nullptr);
    EXPECT_EQ(pAxis->mpYAxisController.Get(), nullptr);
    PlaybackController* pX = pAxis->mpXAxisController.Get();
    EXPECT_EQ(pX->mLength, 2.0f);
    EXPECT_EQ(pX->GetParent(), mController.Get());

    struct Case
    {
        float mDegrees, mTime;
    } cases[] = {{-60.0f, 0.0f}, {60.0f, 2.0f}, {0.0f, 1.0f}, {15.0f, 1.5f}};
    for (const Case& c : cases)
    {
        PlaceTarget(Around(c.mDegrees));
        FastTempScope scope;
        ComputedValue<SkeletonPose> pose(&mSkeleton);
        ASSERT_TRUE(pose.Allocate(true));
        pAxis->ComputeValue(&pose, mController.Get(), 0.0f, kContributionOnes);
        EXPECT_NEAR(pX->mTime, c.mTime, 1e-4f) << c.mDegrees;
    }
    // The axis controller done: the mixer lets it go.
    pX->Kill();
    EXPECT_EQ(pAxis->mpXAxisController.Get(), nullptr);
}

TEST_F(ProceduralLookAtTest, ModuleDefaultsAndTheWalkAnimatorsConstraints)
{
    PropertySet set;
    Procedural_LookAt::WriteModuleDefaults(set);
    EXPECT_EQ(set.GetKeyCount(false), 11);
    String text;
    ASSERT_TRUE(set.GetKeyValue(Symbol("Target Agent Node"), text));
    EXPECT_EQ(text, String("LookHere"));
    float speed = 0.0f;
    ASSERT_TRUE(set.GetKeyValue(Symbol("Maximum Per Second Angle Increment"), speed));
    EXPECT_EQ(speed, 300.0f);
    Procedural_LookAt::EnumLookAtComputeStage stage;
    stage.mVal = 7;
    ASSERT_TRUE(set.GetKeyValue(Symbol("Compute Stage"), stage));
    EXPECT_EQ(stage.mVal, 1);
    DCArray<Constraint> constraints;
    ASSERT_TRUE(set.GetKeyValue(Symbol("Constraints"), constraints));
    ASSERT_EQ(constraints.GetSize(), 1);
    EXPECT_EQ(constraints[0].mMaxLeftRight, 30.0f);
    EXPECT_EQ(constraints[0].mMinUp, -20.0f);
    bool on = false;
    ASSERT_TRUE(set.GetKeyValue(Symbol("Use Private Node"), on));
    EXPECT_TRUE(on);
    ASSERT_TRUE(set.GetKeyValue(Symbol("Host Agent Node"), text));

    InstallProceduralLookAt();
    PropertySet autoAct;
    WalkAnimator::CreateAutoActLookAtProps(autoAct);
    ASSERT_TRUE(autoAct.GetKeyValue(Symbol("Constraints"), constraints, false));
    ASSERT_EQ(constraints.GetSize(), 1);
    EXPECT_EQ(constraints[0].mMaxLeftRight, 170.0f);
    EXPECT_EQ(constraints[0].mMinLeftRight, -170.0f);
    EXPECT_EQ(constraints[0].mMaxUp, 80.0f);
    EXPECT_EQ(constraints[0].mMinUp, -80.0f);
    EXPECT_NE(GetWalkAnimatorServices().mpGetAdditionalNode, nullptr);

    float length = 0.0f;
    EXPECT_EQ(Meta::PerformOperation(mLook.get(), GetMetaClassDescription<Procedural_LookAt>(), eMetaOp11, &length),
              eMetaOp_Succeed);
    EXPECT_EQ(length, 1.0f);
}

TEST_F(ProceduralLookAtTest, NoTargetAgentChangesNothingAndGivesTheIdentity)
{
    Procedural_LookAt_InstanceData* pData = Start(true, {Constraint()}, "nobody");
    mLook->mLastLRAngle = 12.0f;
    Procedural_LookAt::Angles a;
    EXPECT_FALSE(mLook->ComputeAngles(*pData, a));
    EXPECT_EQ(mLook->mLastLRAngle, 12.0f);
    const Transform look = mLook->ComputeLookTransform(*pData);
    EXPECT_EQ(look.mRot, Quaternion::Identity());
}

TEST_F(ProceduralLookAtTest, ALookAtStoresNothingOfItsMembers)
{
    mLook->mTargetAgent = "somebody";
    mLook->mMaxPerSecondAngleIncrement = 12.0f;
    mLook->mLastLRAngle = 7.0f;
    MetaClassDescription* pType = GetMetaClassDescription<Procedural_LookAt>();
    const std::string image = testsupport::WriteImage(mLook.get(), pType);
    ASSERT_FALSE(image.empty());
    Procedural_LookAt fresh;
    ASSERT_TRUE(testsupport::ReadImage(image, &fresh, pType));
    EXPECT_EQ(fresh.mTargetAgent, String(""));
    EXPECT_EQ(fresh.mMaxPerSecondAngleIncrement, 300.0f);
    EXPECT_EQ(fresh.mLastLRAngle, 0.0f);
    EXPECT_EQ(fresh.mLookAtComputeStage.mVal, 1);
    EXPECT_TRUE(fresh.mbUsePrivateNode);
    EXPECT_TRUE(fresh.mbRotateHostNode);
    EXPECT_EQ(fresh.mForcedConstraintIndex, -1);

    // Fuzz seeds: a look-at with a forced index past two constraints in its tail, an "ik"
    // naming a target animation, and eyes.
    std::string tail(2 * 6 * sizeof(float), '\0');
    const float limits[12] = {30, -30, 35, -20, 0, 0, 170, -170, 80, -80, 5, 0};
    std::memcpy(tail.data(), limits, sizeof(limits));
    tail += std::string("\x09\x02", 2);
    WriteFuzzSeed("look-forced-past-end", 0, image, tail);
    InverseKinematics ik;
    WriteFuzzSeed("ik-default", 1, testsupport::WriteImage(&ik, GetMetaClassDescription<InverseKinematics>()));
    ProceduralEyes eyes;
    WriteFuzzSeed("eyes-default", 2, testsupport::WriteImage(&eyes, GetMetaClassDescription<ProceduralEyes>()));
}

TEST_F(ProceduralLookAtTest, TheVersionRecordFollowsTheTypeNameAlone)
{
    MetaClassDescription* pType = GetMetaClassDescription<Procedural_LookAt>();
    const SerializedVersionInfo* pInfo = SerializedVersionInfo::GetForDescription(pType);
    ASSERT_NE(pInfo, nullptr);
    // Members (all unstored) leave no trace: the checksum is the type name's alone, so adding or
    // removing members never changes what a stream header says about a look-at.
    const char kName[] = "Procedural_LookAt";
    EXPECT_EQ(pInfo->mVersionCrc, Crc32Update(0, kName, sizeof(kName) - 1));
    EXPECT_TRUE(pInfo->mMembers.empty());
    EXPECT_TRUE(pInfo->mbBlocked);
    EXPECT_EQ(pInfo->mSize, pType->mClassSize);
    EXPECT_EQ(pInfo->mTypeSymbolCrc, pType->GetSymbol().GetCRC());

    // Reached through an unstored member, the type answers "not handled".
    MetaMemberDescription member;
    member.mFlags = MemberFlag_NotSerialized;
    SerializedVersionInfo through;
    EXPECT_EQ(Meta::PerformOperation(nullptr, pType, &member, eMetaOpGetSerializedVersionInfo, nullptr, &through), eMetaOp_Invalid);
    EXPECT_EQ(through.mVersionCrc, 0u);
}

// A target node names a node of the target's skeleton: an additional node of that name first,
// else the bone; a name it has neither of leaves the target agent's own node.
TEST_F(ProceduralLookAtTest, TheTargetNodeIsAnAdditionalNodeOrABoneOfTheTarget)
{
    SkeletonInstance* pTargetSkeleton = MakeInstance(mTarget.Get());
    ASSERT_NE(pTargetSkeleton, nullptr);
    mTarget->mpNode->mLocalXform.mTrans = Vector3(3, 0, 3);
    mTarget->mpNode->Invalidate();
    pTargetSkeleton->UpdatePose(false, true);
    Procedural_LookAt_InstanceData* pData = Start(true, {Limits(-180, 180, -90, 90)});
    ASSERT_NE(pData, nullptr);
    Procedural_LookAt::Angles a;
    ASSERT_TRUE(mLook->ComputeAngles(*pData, a));
    EXPECT_NEAR(a.mLR, 45.0f, 1e-3f);
    const float below = a.mUD;
    EXPECT_LT(below, -10.0f); // the agent's node lies on the floor
    mLook->mTargetNode = "neck"; // the bone, 1.5 up: level with the hero's neck
    ASSERT_TRUE(mLook->ComputeAngles(*pData, a));
    EXPECT_NEAR(a.mLR, 45.0f, 1e-3f);
    EXPECT_NEAR(a.mUD, 0.0f, 1e-3f);
    mLook->mTargetNode = "tail"; // neither: the agent's node
    ASSERT_TRUE(mLook->ComputeAngles(*pData, a));
    EXPECT_NEAR(a.mUD, below, 1e-3f);
    SklAdditionalNode* pExtra = pTargetSkeleton->GetAdditionalNode(Symbol("neck"), true);
    ASSERT_NE(pExtra, nullptr);
    pExtra->mData.mNode.SetLocalTransform(Transform(Quaternion(), Vector3(3, 3, 3))); // hangs on nothing
    mLook->mTargetNode = "neck"; // an additional node of the name comes before the bone
    ASSERT_TRUE(mLook->ComputeAngles(*pData, a));
    EXPECT_NEAR(a.mLR, 45.0f, 1e-3f);
    EXPECT_NEAR(a.mUD, std::atan(1.5f / std::sqrt(18.0f)) * 57.29578f, 1e-3f);
}

// "Dialog Chore Look At" reads the walk animator's stored additive pose bone by bone; a pose
// stored for another skeleton (its bones in that skeleton's order) counts as none, and the idle
// stage's chain is used.
TEST_F(ProceduralLookAtTest, TheDialogStageReadsOnlyAPoseOfTheHostsSkeleton)
{
    GameEngine::CreatePrefs();
    PropertySet* pPrefs = GameEngine::GetPrefsSet();
    ASSERT_NE(pPrefs, nullptr);
    pPrefs->SetKeyValue(Symbol("Animated Lookats Active"), true);
    Procedural_LookAt_InstanceData* pData = Start(false, {Limits(-170, 170, -80, 80)});
    ASSERT_NE(pData, nullptr);
    mProps->SetKeyValue(Symbol("Rotate Host Node"), false);
    mProps->SetKeyValue(Symbol("Maximum Per Second Angle Increment"), 0.0f);
    Procedural_LookAt::EnumLookAtComputeStage stage;
    stage.mVal = 1;
    mProps->SetKeyValue(Symbol("Compute Stage"), stage);
    mProps->CallAllCallbacks(mLook.get());
    auto* pWalk = new WalkAnimator();
    mHero->mpNode->AddObjData(pWalk, Symbol());
    ASSERT_EQ(WalkAnimator::Find(mHero.Get()), pWalk);
    // The additive pose turns the neck a quarter about Y.
    std::vector<float> values(28, 0.0f), additive(28, 0.0f);
    SkeletonPose pose{additive.data()}, plain{values.data()};
    for (int32_t b = 0; b < 4; ++b)
    {
        pose.SetBone(b, Transform());
        plain.SetBone(b, Transform());
    }
    pose.SetBone(1, Transform(Quaternion(0.0f, std::sin(0.7853982f), 0.0f, std::cos(0.7853982f)), Vector3()));
    const float* transforms[2] = {values.data(), additive.data()};
    const float* none[2] = {nullptr, nullptr};
    mTarget->mpNode->mLocalXform.mTrans = Vector3(0.0f, 1.7f, 4.0f); // straight ahead of the head
    mTarget->mpNode->Invalidate();
    const Skeleton other;
    const struct
    {
        const void* mpSkeleton;
        float mLR;
    } rows[] = {{mpInstance->mpSkeleton, -90.0f}, {&other, 0.0f}, {nullptr, 0.0f}};
    for (const auto& row : rows)
    {
        if (row.mpSkeleton)
            pWalk->StorePose(row.mpSkeleton, 3, transforms, none);
        else
            pWalk->ClearStoredPose();
        Procedural_LookAt::Angles angles;
        ASSERT_TRUE(mLook->ComputeAngles(*pData, angles));
        EXPECT_NEAR(angles.mLR, row.mLR, 1e-3f) << (row.mpSkeleton == &other ? "other skeleton" : row.mpSkeleton ? "host's" : "none");
    }
    GameEngine::ReleasePrefs();
}
