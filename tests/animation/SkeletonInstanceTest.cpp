// Skeleton instances: bone nodes, pose modes, values reaching the bones, pose application,
// update dispatch within a frame and the corner-aware palette.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "AnimationTestUtil.h"
#include "animation/AnimationManager.h"
#include "animation/PlaybackController.h"
#include "animation/SkeletonPoseValues.h"
#include "core/FastTempStack.h"
#include "core/Matrix4.h"
#include "platform/FrameClock.h"
#include "resources/HandleObjectInfoTable.h"
#include "scene/Node.h"
#include "scene/SceneTestUtil.h"
#include "scene/Skeleton.h"

namespace
{
Skeleton::Entry& AddBone(Skeleton& skeleton, const Symbol& name, int32_t parent, Vector3 localPos)
{
    Skeleton::Entry* pEntry = skeleton.mEntries.AddDefault();
    pEntry->mJointName = name;
    pEntry->mParentIndex = parent;
    pEntry->mLocalPos = localPos;
    pEntry->mMirrorBoneIndex = skeleton.mEntries.GetSize() - 1;
    return *pEntry;
}

class SkeletonInstanceTest : public AnimationFixture
{
protected:
    void SetUp() override
    {
        AnimationFixture::SetUp();
        RegisterSkeletonPoseTypes();
        InitializeContributionOnes();
        if (!FastTempStack::HasStack())
            FastTempStack::Create(1 << 20);
        Node::Create(mpRoot);
        AddBone(mSkeleton, Symbol("root"), -1, Vector3(0, 1, 0));
        AddBone(mSkeleton, Symbol("spine"), 0, Vector3(0, 2, 0));
        AddBone(mSkeleton, Symbol("arm"), 1, Vector3(1, 0, 0));
        AddBone(mSkeleton, Symbol("hand"), 2, Vector3(0.5f, 0, 0));
        AddBone(mSkeleton, Symbol("tip"), 3, Vector3(0, 0, 0));
    }
    void TearDown() override
    {
        mInstance.reset();
        mValues.clear();
        mControllers.clear();
        PlaybackController::KillAll();
        mpRoot = nullptr;
        AnimationFixture::TearDown();
    }

    SkeletonInstance& Make()
    {
        SkeletonInstance::PrepareSkeleton(mSkeleton);
        mInstance.reset(SkeletonInstance::Create(&mSkeleton, nullptr, mpRoot.Get(), Handle<Skeleton>()));
        return *mInstance;
    }

    PlaybackController* Controller(float contribution)
    {
        auto* c = new PlaybackController();
        mControllers.push_back(Ptr<PlaybackController>(c));
        c->mFlags |= PlaybackController::eFlagActive;
        c->mContribution = contribution;
        c->mMixContribution = contribution;
        return c;
    }

    AnimationValueInterfaceBase* Track(const char* bone, const Transform& t, bool homogeneous, int32_t kind = 3)
    {
        auto* pValue = new KeyframedValue<Transform>(MakeKeyframed<Transform>({{0.0f, t, eTangentKnot}}));
        pValue->mName = Symbol(bone);
        pValue->SetKind(kind);
        if (homogeneous)
            pValue->mFlags |= eAnimValue_NoNameCollection;
        mValues.emplace_back(pValue);
        return pValue;
    }

    Skeleton mSkeleton;
    Ptr<Node> mpRoot;
    std::vector<std::unique_ptr<AnimationValueInterfaceBase>> mValues;
    std::unique_ptr<SkeletonInstance> mInstance;
    std::vector<Ptr<PlaybackController>> mControllers;
};

TEST_F(SkeletonInstanceTest, BonesHangInEntryOrderWithTheirPoseSpaces)
{
    SkeletonInstance& instance = Make();
    ASSERT_EQ(instance.mNodes.GetSize(), 5);
    EXPECT_EQ(instance.mpRootNode->GetName(), Symbol("Skeleton Instance"));
    EXPECT_EQ(instance.mpRootNode->GetParent(), mpRoot.Get());
    EXPECT_EQ(instance.mNodes[0].mNode.GetParent(), instance.mpRootNode.Get());
    EXPECT_EQ(instance.mNodes[3].mNode.GetParent(), &instance.mNodes[2].mNode);
    // The rest pose: global positions along the chain.
    EXPECT_NEAR(mSkeleton.mEntries[3].mRestXform.mTrans.x, 1.5f, 1e-6f);
    EXPECT_NEAR(mSkeleton.mEntries[3].mRestXform.mTrans.y, 3.0f, 1e-6f);
    EXPECT_EQ(mSkeleton.mEntries[1].mBoneLength, 2.0f);
    EXPECT_EQ(instance.mNodes[1].mTranslationScale, Vector3(2, 2, 2));
    // A bone of length 0 measures nothing.
    EXPECT_EQ(instance.mNodes[4].mTranslationScale, Vector3(1, 1, 1));
    EXPECT_EQ(instance.mNodes[4].mTranslationRotation, Quaternion::Identity());
    EXPECT_EQ(instance.mNodes[2].mPoseFlags, uint32_t(SklNodeData::eSklNodeBlendFromCurrent));
    // A homogeneous pose of a bone at rest is the unit vector along its offset.
    const Vector3 unit = instance.mNodes[1].mAnimXform.mTrans;
    EXPECT_NEAR(unit.LengthSquared(), 1.0f, 1e-5f);
}

TEST_F(SkeletonInstanceTest, ABonesFirstValueFixesItsMode)
{
    SkeletonInstance& instance = Make();
    PlaybackController* c = Controller(1.0f);
    EXPECT_TRUE(instance.AddAnimatedValue(c, Track("arm", Transform(), true)));
    EXPECT_FALSE(instance.AddAnimatedValue(c, Track("arm", Transform(), false)));
    EXPECT_TRUE(instance.mNodes[2].mPoseFlags & SklNodeData::eSklNodeHomogenous);
    EXPECT_FALSE(instance.mNodes[2].mPoseFlags & SklNodeData::eSklNodeAbsolute);
    EXPECT_FALSE(instance.AddAnimatedValue(c, Track("nobody", Transform(), true)));
    EXPECT_FALSE(instance.AddAnimatedValue(c, Track("arm", Transform(), true, 5)));

    // A pose naming one bone without the homogeneous flag: that bone absolute, the rest homogeneous.
    Make();
    SkeletonPoseValue pose;
    pose.SetKind(8);
    pose.mBones.AddDefault()->mName = Symbol("spine");
    EXPECT_TRUE(mInstance->AddAnimatedValue(c, &pose));
    EXPECT_TRUE(mInstance->mNodes[1].mPoseFlags & SklNodeData::eSklNodeAbsolute);
    for (int i : {0, 2, 3, 4})
        EXPECT_TRUE(mInstance->mNodes[i].mPoseFlags & SklNodeData::eSklNodeHomogenous) << i;
    mInstance.reset(); // its mixer goes before the pose it holds
}

// Resetting puts every joint's rest transform, flags and homogeneous space back on its node,
// whatever mode values gave it.
TEST_F(SkeletonInstanceTest, ResettingHomogenousInfoRestoresTheJointsState)
{
    SkeletonInstance& instance = Make();
    PlaybackController* c = Controller(1.0f);
    ASSERT_TRUE(instance.AddAnimatedValue(c, Track("spine", Transform(), false)));
    ASSERT_TRUE(instance.mNodes[1].mPoseFlags & SklNodeData::eSklNodeAbsolute);
    for (int32_t i = 0; i < instance.mNodes.GetSize(); ++i)
    {
        instance.mNodes[i].mRestXform = Transform(Quaternion(0, 1, 0, 0), Vector3(9, 9, 9));
        instance.mNodes[i].mTranslationScale = Vector3(7, 7, 7);
        instance.mNodes[i].mTranslationRotation = Quaternion(1, 0, 0, 0);
    }
    mSkeleton.mEntries[1].mFlags.mFlags = SklNodeData::eSklNodeHomogenous;

    instance.ResetHomogenousInfo(Handle<Skeleton>()); // no skeleton: nothing changes
    EXPECT_EQ(instance.mNodes[1].mTranslationScale, Vector3(7, 7, 7));

    Handle<Skeleton> hSkeleton(HandleObjectInfoTable::Get()->AddRuntimeObject(
        GetMetaClassDescription<Skeleton>(), &mSkeleton, true, ResourceAddress(Symbol("reset.skl"), eResourceScheme_Locator)));
    instance.ResetHomogenousInfo(hSkeleton);
    for (int32_t i = 0; i < instance.mNodes.GetSize(); ++i)
    {
        EXPECT_EQ(instance.mNodes[i].mRestXform.mTrans, mSkeleton.mEntries[i].mRestXform.mTrans) << i;
        EXPECT_EQ(instance.mNodes[i].mPoseFlags, mSkeleton.mEntries[i].mFlags.mFlags) << i;
    }
    EXPECT_EQ(instance.mNodes[1].mTranslationScale, Vector3(2, 2, 2));
    EXPECT_EQ(instance.mNodes[1].mTranslationRotation, mSkeleton.mEntries[1].mRuntimeQuat);
    EXPECT_EQ(instance.mNodes[4].mTranslationScale, Vector3(1, 1, 1)); // a bone of length 0
    EXPECT_EQ(instance.mNodes[4].mTranslationRotation, Quaternion::Identity());
}

TEST_F(SkeletonInstanceTest, HalfContributionMovesABoneHalfway)
{
    SkeletonInstance& instance = Make();
    PlaybackController* c = Controller(0.5f);
    ASSERT_TRUE(instance.AddAnimatedValue(c, Track("arm", Transform(Quaternion(), Vector3(3, 0, 0)), true)));
    const Vector3 before = instance.mNodes[2].mAnimXform.mTrans; // (1, 0, 0): the arm is 1 long
    instance.UpdatePose(false, true);
    EXPECT_NEAR(instance.mNodes[2].mAnimXform.mTrans.x, before.x + 0.5f * (3.0f - before.x), 1e-5f);
    EXPECT_NEAR(instance.mNodes[2].mNode.GetLocalTransform().mTrans.x, 2.0f, 1e-5f);
    // Weights persist: the next full update eases on from there.
    instance.UpdatePose(false, true);
    EXPECT_NEAR(instance.mNodes[2].mAnimXform.mTrans.x, 2.5f, 1e-5f);
    instance.RemoveController(c);
    instance.UpdatePose(false, true);
    EXPECT_NEAR(instance.mNodes[2].mAnimXform.mTrans.x, 2.5f, 1e-5f);
}

TEST_F(SkeletonInstanceTest, AReducedUpdateAfterAFullOneInAFrameDoesNothing)
{
    SkeletonInstance& instance = Make();
    PlaybackController* c = Controller(1.0f);
    ASSERT_TRUE(instance.AddAnimatedValue(c, Track("arm", Transform(Quaternion(), Vector3(3, 0, 0)), true)));
    instance.UpdatePose(false, false);
    EXPECT_TRUE(instance.mbLastUpdateWasFull);
    instance.mNodes[2].mAnimXform.mTrans.x = 99.0f;
    instance.UpdatePose(true, false);
    instance.UpdateOncePerFrame();
    EXPECT_EQ(instance.mNodes[2].mAnimXform.mTrans.x, 99.0f);
    EXPECT_TRUE(instance.mbLastUpdateWasFull);
    // A full update asked for after a reduced one in the same frame runs.
    instance.mbLastUpdateWasFull = false;
    instance.UpdatePose(false, false);
    EXPECT_NEAR(instance.mNodes[2].mAnimXform.mTrans.x, 3.0f, 1e-5f);
}

TEST_F(SkeletonInstanceTest, GetBoneIndexNamesTheBonesAndTheirPaletteRowsInEntryOrder)
{
    SkeletonInstance& instance = Make();
    const struct
    {
        const char* mpName;
        int32_t mIndex;
    } cases[] = {{"root", 0}, {"spine", 1}, {"arm", 2}, {"hand", 3}, {"tip", 4}, {"elbow", -1}, {"", -1}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(instance.GetBoneIndex(Symbol(c.mpName)), c.mIndex) << c.mpName;
        EXPECT_EQ(instance.FindNode(Symbol(c.mpName)), c.mIndex < 0 ? nullptr : &instance.mNodes[c.mIndex]) << c.mpName;
    }
    // The palette row of a bone is its index: the moved arm's row carries its offset.
    PlaybackController* c = Controller(1.0f);
    ASSERT_TRUE(instance.AddAnimatedValue(c, Track("arm", Transform(Quaternion(), Vector3(3, 0, 0)), true)));
    instance.UpdatePose(false, true);
    const Matrix4* palette = instance.GetPalette();
    ASSERT_NE(palette, nullptr);
    const int32_t arm = instance.GetBoneIndex(Symbol("arm"));
    EXPECT_NEAR(palette[arm].m[3][0], 2.0f, 1e-5f); // rest at x 1, now at x 3
    EXPECT_NEAR(palette[instance.GetBoneIndex(Symbol("spine"))].m[3][0], 0.0f, 1e-5f);
}

TEST_F(SkeletonInstanceTest, UpdatePoseRunsOncePerFrameUnlessForced)
{
    SkeletonInstance& instance = Make();
    PlaybackController* c = Controller(1.0f);
    ASSERT_TRUE(instance.AddAnimatedValue(c, Track("arm", Transform(Quaternion(), Vector3(3, 0, 0)), true)));
    FrameClock::Tick();
    instance.UpdatePose(false, false);
    EXPECT_EQ(instance.mLastUpdateFrame, FrameClock::GetFrameNumber());
    EXPECT_NEAR(instance.mNodes[2].mAnimXform.mTrans.x, 3.0f, 1e-5f);

    // Again in the same frame, full or root motion: nothing.
    instance.mNodes[2].mAnimXform.mTrans.x = 99.0f;
    instance.UpdatePose(false, false);
    instance.UpdatePose(true, false);
    EXPECT_EQ(instance.mNodes[2].mAnimXform.mTrans.x, 99.0f);
    // Forced: again.
    instance.UpdatePose(false, true);
    EXPECT_NEAR(instance.mNodes[2].mAnimXform.mTrans.x, 3.0f, 1e-5f);
    // The next frame: once more.
    instance.mNodes[2].mAnimXform.mTrans.x = 99.0f;
    FrameClock::Tick();
    instance.UpdatePose(false, false);
    EXPECT_NEAR(instance.mNodes[2].mAnimXform.mTrans.x, 3.0f, 1e-5f);
    EXPECT_EQ(instance.mLastUpdateFrame, FrameClock::GetFrameNumber());
}

TEST_F(SkeletonInstanceTest, ARightAngleCornerIsOffsetByHalfTheWidth)
{
    // K (root) → J (the knee) → E; the corner bone hangs on K.
    Skeleton legs;
    AddBone(legs, Symbol("hip"), -1, Vector3(0, 0, 0));
    AddBone(legs, Symbol(uint64_t(0xA86A43E612EFC4ABull)), 0, Vector3(1, 0, 0));
    AddBone(legs, Symbol("ankle"), 1, Vector3(0, 1, 0));
    AddBone(legs, Symbol(uint64_t(0x074266FA67C502D6ull)), 0, Vector3(0, 0, 0)); // +s corner
    AddBone(legs, Symbol(uint64_t(0x255695DDF374DB46ull)), 0, Vector3(0, 0, 0)); // −s corner
    std::unique_ptr<SkeletonInstance> instance(SkeletonInstance::Create(&legs, nullptr, mpRoot.Get(), Handle<Skeleton>()));
    ASSERT_TRUE(instance);
    instance->mbUseProceduralJointCorners = true;
    instance->mLegWidth = 0.4f;
    instance->UpdatePose(false, true);
    const Matrix4* palette = instance->GetPalette();
    ASSERT_NE(palette, nullptr);
    EXPECT_NEAR(palette[3].m[3][0], 1.0f + 0.2f, 1e-5f);
    EXPECT_NEAR(palette[4].m[3][0], 1.0f - 0.2f, 1e-5f);
    EXPECT_NEAR(palette[2].m[3][1], 1.0f, 1e-5f); // an ordinary bone: its global position

    // A straight limb gives no offset.
    legs.mEntries[2].mLocalPos = Vector3(1, 0, 0);
    std::unique_ptr<SkeletonInstance> straight(SkeletonInstance::Create(&legs, nullptr, mpRoot.Get(), Handle<Skeleton>()));
    straight->mbUseProceduralJointCorners = true;
    straight->UpdatePose(false, true);
    EXPECT_NEAR(straight->GetPalette()[3].m[3][0], 1.0f, 1e-5f);
}

// Additional nodes are ordered until no later node's walk (its subtree and the siblings after
// it) reaches an earlier one, however many moves that takes.
TEST_F(SkeletonInstanceTest, AdditionalNodesAreOrderedUntilNoLaterWalkReachesAnEarlierNode)
{
    struct Row
    {
        const char* mName;
        std::vector<int> mParents;   // per node: the node it hangs under, -1 for the holder
        std::vector<int> mListOrder; // the order the nodes are asked for in
        std::vector<int> mExpected;
    } const rows[] = {
        // 63 moves: more than 7 * 7 + 1.
        {"seven siblings, the last listed first", {-1, -1, -1, -1, -1, -1, -1}, {6, 0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5, 6}},
        {"siblings listed backwards", {-1, -1, -1, -1}, {3, 2, 1, 0}, {0, 1, 2, 3}},
        {"a chain listed from its tip", {-1, 0, 1}, {2, 1, 0}, {0, 1, 2}},
        {"a chain in order", {-1, 0, 1}, {0, 1, 2}, {0, 1, 2}},
    };
    for (const Row& row : rows)
    {
        SkeletonInstance& instance = Make();
        Ptr<Node> holder;
        Node::Create(holder);
        const int n = int(row.mParents.size());
        std::vector<SklAdditionalNode*> nodes(size_t(n), nullptr);
        for (int k : row.mListOrder)
            nodes[size_t(k)] = instance.GetAdditionalNode(Symbol(("extra" + std::to_string(k)).c_str()), true);
        // Siblings go in at the head of their parent's children: the highest number first leaves
        // the nodes in number order.
        for (int k = n - 1; k >= 0; --k)
            AttachNode(&nodes[size_t(k)]->mData.mNode,
                       row.mParents[size_t(k)] < 0 ? holder.Get() : &nodes[size_t(row.mParents[size_t(k)])]->mData.mNode, false);
        instance.SortAdditionalNodes();
        std::vector<int> order;
        for (SklAdditionalNode* p = instance.mpFirstAdditionalNode; p; p = p->mpNext)
            for (int k = 0; k < n; ++k)
                if (nodes[size_t(k)] == p)
                    order.push_back(k);
        EXPECT_EQ(order, row.mExpected) << row.mName;
        EXPECT_EQ(instance.mpLastAdditionalNode, nodes[size_t(row.mExpected.back())]) << row.mName;
        mInstance.reset();
    }
}

// A corner bone needs a knee under its parent and the knee's first child; without them it is
// skinned as an ordinary bone.
TEST_F(SkeletonInstanceTest, ACornerWithoutItsJointsIsAnOrdinaryBone)
{
    const Symbol knee(uint64_t(0xA86A43E612EFC4ABull)), corner(uint64_t(0x074266FA67C502D6ull));
    struct Row
    {
        const char* mName;
        bool mKnee;
    } const rows[] = {
        {"no knee", false},
        {"a knee without a child", true},
    };
    for (const Row& row : rows)
    {
        Skeleton legs;
        AddBone(legs, Symbol("hip"), -1, Vector3(0, 0, 0));
        AddBone(legs, corner, 0, Vector3(0, 0, 0.5f));
        if (row.mKnee)
            AddBone(legs, knee, 0, Vector3(1, 0, 0));
        SkeletonInstance::PrepareSkeleton(legs);
        std::unique_ptr<SkeletonInstance> instance(SkeletonInstance::Create(&legs, nullptr, mpRoot.Get(), Handle<Skeleton>()));
        ASSERT_TRUE(instance) << row.mName;
        instance->mbUseProceduralJointCorners = true;
        instance->mLegWidth = 0.4f;
        instance->UpdatePose(false, true);
        const Matrix4* palette = instance->GetPalette();
        ASSERT_NE(palette, nullptr) << row.mName;
        // At rest an ordinary bone's matrix is the identity (a corner's would be moved to the knee).
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(palette[1].m[r][k], r == k ? 1.0f : 0.0f, 1e-6f) << row.mName << " " << r << k;
    }
}

// An entry whose parent index names no other entry (past the entries, or itself) hangs under the
// root node as a parentless bone.
TEST_F(SkeletonInstanceTest, EntriesNamingNoOtherParentHangUnderTheRoot)
{
    Skeleton odd;
    AddBone(odd, Symbol("root"), -1, Vector3(0, 1, 0));
    AddBone(odd, Symbol("far"), 9, Vector3(0, 2, 0));
    AddBone(odd, Symbol("self"), 2, Vector3(3, 0, 0));
    AddBone(odd, Symbol("child"), 0, Vector3(0, 0, 1));
    SkeletonInstance::PrepareSkeleton(odd);
    std::unique_ptr<SkeletonInstance> instance(SkeletonInstance::Create(&odd, nullptr, mpRoot.Get(), Handle<Skeleton>()));
    ASSERT_TRUE(instance);
    EXPECT_EQ(instance->mNodes[1].mNode.GetParent(), instance->mpRootNode.Get());
    EXPECT_EQ(instance->mNodes[2].mNode.GetParent(), instance->mpRootNode.Get());
    EXPECT_EQ(instance->mNodes[3].mNode.GetParent(), &instance->mNodes[0].mNode);
    // Their rest transforms are their own offsets, as for any parentless bone.
    EXPECT_EQ(odd.mEntries[1].mRestXform.mTrans, Vector3(0, 2, 0));
    EXPECT_EQ(odd.mEntries[2].mRestXform.mTrans, Vector3(3, 0, 0));
    EXPECT_EQ(odd.mEntries[3].mRestXform.mTrans, Vector3(0, 1, 1));
}

TEST_F(SkeletonInstanceTest, MoreThanFiveHundredTwelveBoneSlotsMakeNoInstance)
{
    Skeleton huge;
    for (int i = 0; i < 513; ++i)
        AddBone(huge, Symbol(("b" + std::to_string(i)).c_str()), i - 1, Vector3(0, 1, 0));
    EXPECT_EQ(SkeletonInstance::Create(&huge, nullptr, mpRoot.Get(), Handle<Skeleton>()), nullptr);
    Skeleton fits;
    for (int i = 0; i < 512; ++i)
        AddBone(fits, Symbol(("b" + std::to_string(i)).c_str()), i - 1, Vector3(0, 1, 0));
    std::unique_ptr<SkeletonInstance> instance(SkeletonInstance::Create(&fits, nullptr, mpRoot.Get(), Handle<Skeleton>()));
    EXPECT_NE(instance, nullptr);
}
} // namespace

namespace
{
class SkeletonInstanceKeysTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        RegisterAnimationGameTypes();
        RegisterSkeletonPoseTypes();
        InitializeContributionOnes();
        AddBone(mSkeleton, Symbol("hip"), -1, Vector3(0, 1, 0));
        AddBone(mSkeleton, Symbol("knee"), 0, Vector3(0, -0.5f, 0));
        mpClassProps = std::make_unique<PropertySet>();
        mpScene = std::make_unique<Scene>();
        mpScene->mName = "room";
        mAgent = mpScene->CreateAgent("hero", mpClassProps->GetHandle(), Vector3(), Quaternion(), false, false);
    }
    void TearDown() override
    {
        mAgent = nullptr;
        mpScene.reset();
        mpClassProps.reset();
        SceneFixture::TearDown();
    }

    Skeleton mSkeleton;
    std::unique_ptr<PropertySet> mpClassProps;
    std::unique_ptr<Scene> mpScene;
    Ptr<Agent> mAgent;
};
} // namespace

TEST_F(SkeletonInstanceKeysTest, TheAgentsSkeletonKeysDriveCornersAndWidthsUntilTheInstanceGoes)
{
    PropertySet* pProps = mAgent->GetAgentProps();
    pProps->SetKeyValue(Symbol("Skeleton Use Procedural Joint Corners"), true);
    pProps->SetKeyValue(Symbol("Skeleton Leg Width"), 0.4f);
    PropertySet::RunDeferredCallbacks();
    Node* pNode = mAgent->mpNode.Get();
    SkeletonInstance::PrepareSkeleton(mSkeleton);
    SkeletonInstance* pInstance = SkeletonInstance::Create(&mSkeleton, mAgent.Get(), pNode, Handle<Skeleton>());
    ASSERT_NE(pInstance, nullptr);
    // Called once at creation with the current values.
    EXPECT_TRUE(pInstance->mbUseProceduralJointCorners);
    EXPECT_EQ(pInstance->mLegWidth, 0.4f);
    EXPECT_EQ(pInstance->mArmWidth, 0.25f);

    pProps->SetKeyValue(Symbol("Skeleton Arm Width"), 0.6f);
    pProps->SetKeyValue(Symbol("Skeleton Use Procedural Joint Corners"), false);
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(pInstance->mArmWidth, 0.6f);
    EXPECT_FALSE(pInstance->mbUseProceduralJointCorners);
    // A key of another type is not read as the setter's type.
    pProps->SetKeyValue(Symbol("Skeleton Leg Width"), int32_t(7));
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(pInstance->mLegWidth, 0.4f);

    ASSERT_TRUE(pNode->RemoveObjData(pInstance));
    delete pInstance;
    EXPECT_FALSE(pProps->RemoveAllCallbacks(pInstance)); // the instance took its callbacks along
    pProps->SetKeyValue(Symbol("Skeleton Arm Width"), 0.1f);
    PropertySet::RunDeferredCallbacks();
}

TEST_F(SkeletonInstanceKeysTest, TheAnimationManagersSkeletonBitUpdatesThePoseOncePerFrameUnlessHidden)
{
    SkeletonInstance::PrepareSkeleton(mSkeleton);
    SkeletonInstance* pInstance = SkeletonInstance::Create(&mSkeleton, mAgent.Get(), mAgent->mpNode.Get(), Handle<Skeleton>());
    ASSERT_NE(pInstance, nullptr);
    AnimationManager* pManager = AnimationManager::GetOrCreate(mAgent.Get());
    ASSERT_NE(pManager, nullptr);

    FrameClock::Tick();
    pManager->Update(AnimationManager::eMask_Skeleton);
    EXPECT_EQ(pInstance->mLastUpdateFrame, FrameClock::GetFrameNumber());
    EXPECT_NE(pInstance->GetPalette(), nullptr);
    const bool kind = pInstance->mbLastUpdateWasFull;
    pManager->Update(AnimationManager::eMask_Skeleton); // the same frame: the kind it had, once
    EXPECT_EQ(pInstance->mbLastUpdateWasFull, kind);

    // Other bits leave the skeleton alone; a hidden agent's skeleton waits.
    FrameClock::Tick();
    pManager->Update(AnimationManager::eMask_Properties);
    EXPECT_NE(pInstance->mLastUpdateFrame, FrameClock::GetFrameNumber());
    mAgent->mbHidden = true;
    pManager->Update(AnimationManager::eMask_Skeleton);
    EXPECT_NE(pInstance->mLastUpdateFrame, FrameClock::GetFrameNumber());
    mAgent->mbHidden = false;
    pManager->Update(AnimationManager::eMask_Skeleton);
    EXPECT_EQ(pInstance->mLastUpdateFrame, FrameClock::GetFrameNumber());
}

TEST_F(SkeletonInstanceKeysTest, AnUpdateBringsTheSkeletonItHangsOnUpToDateFirst)
{
    Ptr<Agent> rider = mpScene->CreateAgent("rider", mpClassProps->GetHandle(), Vector3(), Quaternion(), false, false);
    rider->AttachToNode(mAgent->mpNode.Get(), false);
    SkeletonInstance::PrepareSkeleton(mSkeleton);
    SkeletonInstance* pHorse = SkeletonInstance::Create(&mSkeleton, mAgent.Get(), mAgent->mpNode.Get(), Handle<Skeleton>());
    SkeletonInstance* pRider = SkeletonInstance::Create(&mSkeleton, rider.Get(), rider->mpNode.Get(), Handle<Skeleton>());
    ASSERT_TRUE(pHorse && pRider);

    FrameClock::Tick();
    pRider->UpdatePose(false, false);
    EXPECT_EQ(pHorse->mLastUpdateFrame, FrameClock::GetFrameNumber());
    EXPECT_FALSE(pHorse->mbLastUpdateWasFull); // its last update was reduced: reduced again
    EXPECT_TRUE(pRider->mbLastUpdateWasFull);

    // The horse does not reach its rider.
    FrameClock::Tick();
    pHorse->UpdatePose(false, false);
    EXPECT_NE(pRider->mLastUpdateFrame, FrameClock::GetFrameNumber());
    // A reduced update brings the horse once per frame; a full one of the rider asks again.
    FrameClock::Tick();
    pRider->UpdatePose(true, false);
    EXPECT_EQ(pHorse->mLastUpdateFrame, FrameClock::GetFrameNumber());
    EXPECT_TRUE(pHorse->mbLastUpdateWasFull);
    rider = nullptr;
}

// The reduced update places only node 0, from the kind-9 values of the root-node mixer, and
// writes palette row 0; the other bones keep what they had.
TEST_F(SkeletonInstanceTest, AReducedUpdatePlacesTheRootFromItsOwnMixer)
{
    SkeletonInstance& instance = Make();
    PlaybackController* c = Controller(1.0f);
    ASSERT_TRUE(instance.AddAnimatedValue(c, Track("root", Transform(Quaternion(), Vector3(0, 0, 4)), false, 9)));
    ASSERT_NE(instance.mpRootNodeMixer, nullptr);
    EXPECT_EQ(instance.mpRootNodeMixer->mName, Symbol("RootNodeSkeletonPose"));
    EXPECT_EQ(instance.mpPoseMixer, nullptr) << "a kind-9 value stays out of the pose";
    EXPECT_TRUE(instance.mNodes[0].mPoseFlags & SklNodeData::eSklNodeAbsolute);
    const Vector3 spineBefore = instance.mNodes[1].mNode.GetLocalTransform().mTrans;

    instance.UpdatePose(true, true);
    EXPECT_FALSE(instance.mbLastUpdateWasFull);
    EXPECT_NEAR(instance.mNodes[0].mNode.GetLocalTransform().mTrans.z, 4.0f, 1e-5f);
    EXPECT_EQ(instance.mNodes[1].mNode.GetLocalTransform().mTrans, spineBefore);
    ASSERT_NE(instance.GetPalette(), nullptr);
    // Row 0: the root moved by (0, -1, 4) from its rest place (0, 1, 0), in the last row.
    const Matrix4& row0 = instance.GetPalette()[0];
    EXPECT_NEAR(row0.m[3][0], 0.0f, 1e-5f);
    EXPECT_NEAR(row0.m[3][1], -1.0f, 1e-5f);
    EXPECT_NEAR(row0.m[3][2], 4.0f, 1e-5f);
}

// A rotation blend starts from the stored pose turned to the target's side: a start whose dot
// product with the target is negative is negated before the component-wise blend.
TEST_F(SkeletonInstanceTest, ABlendedTurnStartsOnTheTargetsSide)
{
    SkeletonInstance& instance = Make();
    const float h = std::sqrt(0.5f);
    const Quaternion target(0.0f, h, 0.0f, h); // a quarter turn about y
    PlaybackController* c = Controller(0.5f);
    ASSERT_TRUE(instance.AddAnimatedValue(c, Track("arm", Transform(target, Vector3(1, 0, 0)), true)));
    instance.mNodes[2].mAnimXform.mRot = Quaternion(0.0f, 0.0f, 0.0f, -1.0f); // the identity, other sign
    instance.UpdatePose(false, true);
    // Blend of (0, 0, 0, 1) toward the target by 0.5, normalised: an eighth turn about y.
    const Quaternion r = instance.mNodes[2].mAnimXform.mRot;
    const float y = 0.5f * h, w = 0.5f + 0.5f * h, len = std::sqrt(y * y + w * w);
    EXPECT_NEAR(r.x, 0.0f, 1e-6f);
    EXPECT_NEAR(r.y, y / len, 1e-6f);
    EXPECT_NEAR(r.z, 0.0f, 1e-6f);
    EXPECT_NEAR(r.w, w / len, 1e-6f);
    EXPECT_EQ(instance.mNodes[2].mNode.GetLocalTransform().mRot, r);
}

// A kind-9 value of the root bone goes to the root-node mixer: a reduced update places node 0
// from it (and its palette row) and leaves the other bones; the full update takes node 0 from the
// pose alone.
TEST_F(SkeletonInstanceTest, TheReducedUpdatePlacesTheRootFromItsOwnMixer)
{
    SkeletonInstance& instance = Make();
    PlaybackController* c = Controller(1.0f);
    const Quaternion turn(0.0f, 0.0f, std::sin(0.25f), std::cos(0.25f));
    ASSERT_TRUE(instance.AddAnimatedValue(c, Track("root", Transform(turn, Vector3(0, 4, 0)), true, 9)));
    ASSERT_NE(instance.mpRootNodeMixer, nullptr);
    EXPECT_EQ(instance.mpRootNodeMixer->mName, Symbol("RootNodeSkeletonPose"));
    EXPECT_EQ(instance.mpPoseMixer, nullptr);
    const Vector3 spine = instance.mNodes[1].mAnimXform.mTrans;
    instance.UpdatePose(true, true);
    EXPECT_FALSE(instance.mbLastUpdateWasFull);
    EXPECT_NEAR(instance.mNodes[0].mAnimXform.mTrans.y, 4.0f, 1e-5f);
    EXPECT_NEAR(instance.mNodes[0].mNode.GetLocalTransform().mRot.z, turn.z, 1e-5f);
    EXPECT_NEAR(instance.mNodes[0].mNode.GetLocalTransform().mRot.w, turn.w, 1e-5f);
    EXPECT_EQ(instance.mNodes[1].mAnimXform.mTrans.y, spine.y);
    ASSERT_NE(instance.GetPalette(), nullptr);
    // Palette row 0: the root's world transform after its rest inverse; the rest is 1 up, the
    // root now 4 up and turned, so the row moves the rest's origin to (0, 4, 0).
    const Matrix4& row = instance.GetPalette()[0];
    const Vector3 restOrigin = instance.mNodes[0].mRestXform.mTrans;
    const Vector3 moved = Vector3(row.m[0][0] * restOrigin.x + row.m[1][0] * restOrigin.y + row.m[2][0] * restOrigin.z + row.m[3][0],
                                  row.m[0][1] * restOrigin.x + row.m[1][1] * restOrigin.y + row.m[2][1] * restOrigin.z + row.m[3][1],
                                  row.m[0][2] * restOrigin.x + row.m[1][2] * restOrigin.y + row.m[2][2] * restOrigin.z + row.m[3][2]);
    EXPECT_NEAR(moved.x, 0.0f, 1e-4f);
    EXPECT_NEAR(moved.y, 4.0f, 1e-4f);
    // The full update mixes the pose (none here): node 0 stays where the reduced one left it.
    instance.mNodes[0].mAnimXform.mTrans.y = 7.0f;
    instance.UpdatePose(false, true);
    EXPECT_TRUE(instance.mbLastUpdateWasFull);
    EXPECT_EQ(instance.mNodes[0].mAnimXform.mTrans.y, 7.0f);
    instance.RemoveController(c);
    instance.UpdatePose(true, true);
    EXPECT_EQ(instance.mNodes[0].mAnimXform.mTrans.y, 7.0f);
}
