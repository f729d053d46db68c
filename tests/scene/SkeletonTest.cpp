// Skeleton records: bone defaults and their stored layout, node records that keep their own
// node across growth and insertion, skeleton-instance copies, and the small bone helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SceneTestUtil.h"
#include "scene/Skeleton.h"

namespace
{
using scenetest::MemberNames;

constexpr float kPi32 = 3.1415927f;

TEST(SkeletonTest, ANewBoneHasTheDocumentedDefaults)
{
    Skeleton::Entry bone;
    EXPECT_EQ(bone.mMirrorBoneIndex, -1);
    EXPECT_EQ(bone.mBoneLength, 1.0f);
    EXPECT_EQ(bone.mLocalQuat, Quaternion());
    EXPECT_EQ(bone.mRestXform, Transform());
    EXPECT_EQ(bone.mGlobalTranslationScale, Vector3(1, 1, 1));
    EXPECT_EQ(bone.mLocalTranslationScale, Vector3(1, 1, 1));
    EXPECT_EQ(bone.mAnimTranslationScale, Vector3(1, 1, 1));
    EXPECT_TRUE(bone.mResourceGroupMembership.empty());
    EXPECT_EQ(bone.mFlags.mFlags, 0u);
    EXPECT_EQ(bone.mConstraints.mBoneType, BoneContraints::eBoneType_Ball);
    EXPECT_EQ(bone.mConstraints.mHingeAxis, Vector3(0, 1, 0));
    for (const TRange<float>& range : bone.mConstraints.mAxisRange)
    {
        EXPECT_EQ(range.min, -kPi32);
        EXPECT_EQ(range.max, kPi32);
    }
}

TEST(SkeletonTest, DescriptionsFixTheStoredLayout)
{
    EXPECT_EQ(MemberNames(GetMetaClassDescription<Skeleton::Entry>()),
              (std::vector<std::string>{"mJointName", "mParentName", "mParentIndex", "mMirrorBoneName", "mMirrorBoneIndex",
                                        "mBoneLength", "mLocalPos", "mLocalQuat", "mRestXform", "mGlobalTranslationScale",
                                        "mLocalTranslationScale", "mAnimTranslationScale", "mResourceGroupMembership",
                                        "mConstraints", "mFlags"}));
    EXPECT_EQ(GetMetaClassDescription<Skeleton::Entry>()->GetMemberDescription("mBoneLength")->mFlags,
              uint32_t(MemberFlag_NotSerialized));
    EXPECT_EQ(MemberNames(GetMetaClassDescription<BoneContraints>()),
              (std::vector<std::string>{"mBoneType", "mHingeAxis", "mAxisRange"}));
    EXPECT_EQ(MemberNames(GetMetaClassDescription<Skeleton>()), (std::vector<std::string>{"mEntries"}));
    EXPECT_STREQ(GetMetaClassDescription<Skeleton>()->mpExt, "skl");
    EXPECT_EQ(MemberNames(GetMetaClassDescription<SkeletonInstance>()),
              (std::vector<std::string>{"mpAgent", "mhSkeleton", "mNodes"}));
    EXPECT_EQ(MemberNames(GetMetaClassDescription<SklNodeData>()), (std::vector<std::string>{"mNode"}));
    // The bone type's names, last registered first.
    MetaEnumDescription* pEnum = GetMetaClassDescription<BoneContraints>()->GetMemberDescription("mBoneType")->mpEnumDescriptions;
    ASSERT_NE(pEnum, nullptr);
    EXPECT_STREQ(pEnum->mpEnumName, "eBoneType_Ball");
    ASSERT_NE(pEnum->mpNext, nullptr);
    EXPECT_STREQ(pEnum->mpNext->mpEnumName, "eBoneType_Hinge");
}

TEST(SkeletonTest, ASkeletonRoundTripsExceptTheBoneLength)
{
    Skeleton source;
    Skeleton::Entry root;
    root.mJointName = Symbol("root");
    root.mBoneLength = 7.0f;
    root.mLocalPos = Vector3(1, 2, 3);
    root.mResourceGroupMembership[String("body")] = 0.5f;
    root.mConstraints.mBoneType = BoneContraints::eBoneType_Hinge;
    root.mConstraints.mAxisRange[2] = TRange<float>(-1.0f, 2.0f);
    root.mFlags.mFlags = 0x80000001u;
    source.mEntries.Add(root);
    Skeleton::Entry child;
    child.mJointName = Symbol("arm");
    child.mParentName = Symbol("root");
    child.mParentIndex = 0;
    child.mMirrorBoneIndex = 3;
    source.mEntries.Add(child);

    const std::string image = scenetest::WriteImage(&source, GetMetaClassDescription<Skeleton>());
    ASSERT_FALSE(image.empty());
    Skeleton read;
    ASSERT_TRUE(testsupport::ReadImage(image, &read, GetMetaClassDescription<Skeleton>()));
    ASSERT_EQ(read.mEntries.GetSize(), 2);
    const Skeleton::Entry& r = read.mEntries[0];
    EXPECT_EQ(r.mJointName, Symbol("root"));
    EXPECT_EQ(r.mBoneLength, 1.0f); // never stored
    EXPECT_EQ(r.mLocalPos, Vector3(1, 2, 3));
    EXPECT_EQ(r.mResourceGroupMembership.at(String("body")), 0.5f);
    EXPECT_EQ(r.mConstraints.mBoneType, BoneContraints::eBoneType_Hinge);
    EXPECT_EQ(r.mConstraints.mAxisRange[2].max, 2.0f);
    EXPECT_EQ(r.mFlags.mFlags, 0x80000001u);
    EXPECT_EQ(read.mEntries[1].mParentIndex, 0);
    EXPECT_EQ(read.mEntries[1].mMirrorBoneIndex, 3);

    // Parent lookups, in and out of range.
    EXPECT_EQ(read.GetParentIndex(-1), -1);
    EXPECT_EQ(read.GetParentIndex(2), -1);
    EXPECT_EQ(read.GetParentIndex(0), -1);
    EXPECT_EQ(read.GetParentIndex(1), 0);

    // Truncated skeletons fail without reading past their bytes.
    for (size_t cut = 1; cut < image.size(); cut += 7)
    {
        Skeleton damaged;
        testsupport::ReadImage(image.substr(0, cut), &damaged, GetMetaClassDescription<Skeleton>());
        EXPECT_LE(damaged.mEntries.GetSize(), 2);
    }
}

TEST(SkeletonTest, ACopiedBoneOwnsItsGroupMap)
{
    Skeleton::Entry source;
    source.mResourceGroupMembership[String("a")] = 1.0f;
    Skeleton::Entry copy(source);
    copy.mResourceGroupMembership[String("a")] = 2.0f;
    copy.mResourceGroupMembership[String("b")] = 3.0f;
    EXPECT_EQ(source.mResourceGroupMembership.size(), 1u);
    EXPECT_EQ(source.mResourceGroupMembership.at(String("a")), 1.0f);
}

TEST(SkeletonTest, NodeRecordsKeepTheirOwnNodeThroughGrowthAndInsertion)
{
    DCArray<SklNodeData> records;
    for (int i = 0; i < 3; ++i)
    {
        SklNodeData* pRecord = records.AddDefault();
        ASSERT_NE(pRecord, nullptr);
        pRecord->mPoseFlags = uint32_t(10 + i);
        pRecord->mNode.mName = Symbol("kept");
    }
    // Growth: every record is copied with its fields and a fresh node of its own.
    ASSERT_TRUE(records.Reserve(64));
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(records[i].mPoseFlags, uint32_t(10 + i));
        EXPECT_EQ(records[i].mNode.GetRefCount(), 1);
        EXPECT_EQ(records[i].mNode.mName, Symbol());
        EXPECT_EQ(records[i].mNode.GetParent(), nullptr);
    }
    // A counted reference taken and dropped never frees an embedded node.
    {
        Ptr<Node> counted(&records[1].mNode);
        EXPECT_EQ(records[1].mNode.GetRefCount(), 2);
    }
    EXPECT_EQ(records[1].mNode.GetRefCount(), 1);

    // Insertion shifts the records' own fields; nodes stay at their index.
    records[0].mNode.mName = Symbol("n0");
    records[1].mNode.mName = Symbol("n1");
    records[2].mNode.mName = Symbol("n2");
    SklNodeData inserted;
    inserted.mPoseFlags = 99;
    records.AddElement(1, nullptr, &inserted, GetMetaClassDescription<SklNodeData>());
    ASSERT_EQ(records.GetSize(), 4);
    EXPECT_EQ(records[0].mPoseFlags, 10u);
    EXPECT_EQ(records[1].mPoseFlags, 99u);
    EXPECT_EQ(records[2].mPoseFlags, 11u);
    EXPECT_EQ(records[3].mPoseFlags, 12u);
    EXPECT_EQ(records[1].mNode.mName, Symbol("n1"));
    EXPECT_EQ(records[2].mNode.mName, Symbol("n2"));
    // Removing shifts them back down.
    records.RemoveElement(1);
    ASSERT_EQ(records.GetSize(), 3);
    EXPECT_EQ(records[1].mPoseFlags, 11u);
    EXPECT_EQ(records[1].mNode.mName, Symbol("n1"));
}

TEST(SkeletonTest, ANodeRecordInAHierarchyLeavesItCleanly)
{
    Ptr<Node> parent;
    Node::Create(parent);
    {
        SklNodeData record;
        AttachNode(&record.mNode, parent.Get(), false);
        EXPECT_EQ(record.mNode.GetRefCount(), 2);
        EXPECT_EQ(parent->GetFirstChild(), &record.mNode);
    }
    // The destroyed record's node is gone from its parent, and nothing freed it twice.
    EXPECT_EQ(parent->GetFirstChild(), nullptr);
}

TEST(SkeletonTest, ACopiedInstanceSharesItsSourcesReferencesAndGetsFreshNodes)
{
    HandleObjectInfoTable::Create();
    {
        SkeletonInstance source;
        Node::Create(source.mpRootNode);
        ResourceAddressRegistry::NameSymbol("hero.skl");
        source.mhSkeleton = Handle<Skeleton>(Symbol("hero.skl"));
        SklNodeData* pRecord = source.mNodes.AddDefault();
        ASSERT_NE(pRecord, nullptr);
        pRecord->mPoseFlags = 2;
        pRecord->mNode.mName = Symbol("bone");
        source.mArmWidth = 0.4f;
        HandleObjectInfo* pInfo = source.mhSkeleton.GetHandleObjectInfo();
        ASSERT_NE(pInfo, nullptr);
        const int32_t handles = pInfo->GetHandleCount();
        const int32_t locks = pInfo->GetLockCount();
        const int32_t rootCount = source.mpRootNode->GetRefCount();
        {
            SkeletonInstance copy(source);
            EXPECT_EQ(copy.mpRootNode.Get(), source.mpRootNode.Get());
            EXPECT_EQ(source.mpRootNode->GetRefCount(), rootCount + 1);
            EXPECT_EQ(pInfo->GetHandleCount(), handles + 1);
            EXPECT_EQ(pInfo->GetLockCount(), locks + 1);
            ASSERT_EQ(copy.mNodes.GetSize(), 1);
            EXPECT_EQ(copy.mNodes[0].mPoseFlags, 2u);
            EXPECT_NE(&copy.mNodes[0].mNode, &source.mNodes[0].mNode);
            EXPECT_EQ(copy.mNodes[0].mNode.mName, Symbol());
            EXPECT_EQ(copy.mArmWidth, 0.4f);
            EXPECT_EQ(copy.mLegWidth, 0.25f);
        }
        EXPECT_EQ(source.mpRootNode->GetRefCount(), rootCount);
        EXPECT_EQ(pInfo->GetLockCount(), locks);
    }
    HandleObjectInfoTable::Destroy();
}

TEST(SkeletonTest, CollectingResourcesAddsTheSkeletonsRecordOnce)
{
    HandleObjectInfoTable::Create();
    {
        MetaClassDescription* pDesc = GetMetaClassDescription<SkeletonInstance>();
        SkeletonInstance empty, bound, sameSkeleton;
        ResourceAddressRegistry::NameSymbol("walker.skl");
        bound.mhSkeleton = Handle<Skeleton>(Symbol("walker.skl"));
        sameSkeleton.mhSkeleton = bound.mhSkeleton;
        Set<HandleObjectInfo*> found;
        for (SkeletonInstance* pInstance : {&empty, &bound, &sameSkeleton})
            EXPECT_EQ(Meta::PerformOperation(pInstance, pDesc, eMetaOpCollectResources, &found), eMetaOp_Succeed);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(*found.begin(), bound.mhSkeleton.GetHandleObjectInfo());
        EXPECT_EQ(Meta::PerformOperation(&bound, pDesc, eMetaOpCollectResources, nullptr), eMetaOp_Fail)
            << "nowhere to put the record";
    }
    HandleObjectInfoTable::Destroy();
}

TEST(SkeletonTest, AFreshInstanceHasTheDocumentedFields)
{
    SkeletonInstance instance;
    EXPECT_EQ(instance.mLastUpdateFrame, -1);
    EXPECT_EQ(instance.mArmWidth, 0.25f);
    EXPECT_EQ(instance.mLegWidth, 0.25f);
    EXPECT_FALSE(instance.mbUseProceduralJointCorners);
    EXPECT_TRUE(instance.mhSkeleton.IsEmpty());
    instance.SetArmWidth(0.4f);
    EXPECT_EQ(instance.mArmWidth, 0.4f);
    EXPECT_EQ(instance.mLegWidth, 0.25f);
    // Operation 54 without a skeleton answers 1 and does nothing.
    float value = 1.0f;
    EXPECT_EQ(Meta::PerformOperation(&instance, GetMetaClassDescription<SkeletonInstance>(), eMetaOp54, &value),
              eMetaOp_Succeed);
}

TEST(SkeletonTest, OnlyTheFirstJointOfEachReversePairIsReverseBend)
{
    struct Case
    {
        uint64_t name;
        bool expected;
    };
    for (const Case& c : {Case{0x255695DDF374DB46ull, true}, Case{0x1DDF843A228606EEull, true},
                          Case{0x074266FA67C502D6ull, false}, Case{0x3FCB771DB637DF7Eull, false}, Case{0, false}})
    {
        Node node;
        node.mName = Symbol(c.name);
        EXPECT_EQ(IsReverseBendJoint(&node), c.expected) << std::hex << c.name;
    }
    EXPECT_FALSE(IsReverseBendJoint(nullptr));
}
} // namespace
